/*
 * Drives a CTextDoc through edits, cursor moves, clipboard calls and raw key codes, then compares
 * the resulting text or cursor state with literal values. GoogleTest builds a new fixture for each
 * test, and Load resets the document again wherever one test runs several cases. Many tests also
 * undo and redo, so they pin how many undo steps an edit takes as well as the text it leaves.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "textdoc/textdoc.h"
using namespace textdoc;
namespace {
// The empty document skips the copy because length - 1 would not be a valid position at zero.
std::string T(CTextDoc& d) { std::string s(d.length, '\0'); if (d.length) d.CopyText(s.data(), d.length - 1); return s; }
struct P : ::testing::Test {
  CTextDoc d;
  void SetUp() override { d.ClearDoc(); }
  void TearDown() override { d.DoneDoc(); }
  void Load(const std::string& s) { d.ClearDoc(); if (!s.empty()) d.InsertText(s.data(), s.size()); d.SetLineIndex(0, 0); d.SetSaved(1); }
  void Key(uint32_t code) { uint32_t type = 1; if (d.TranslateKey(&type, &code)) d.DoCommand(code); else if ((code & 0xFF) >= 32 || (code & 0xFF) == 9) d.TypeChar(uint8_t(code & 0xFF)); }
};
}
// Column 10 lies six past the end of "abcd", so typing fills the gap with six spaces. Padding and
// character share one undo step.
TEST_F(P, A_TypePastEnd) { Load("abcd"); d.SetLineIndex(0,10); d.InsertChar('x'); EXPECT_EQ(T(d), "abcd      x"); EXPECT_EQ(d.cursorColumn, 11u); d.Undo(); EXPECT_EQ(T(d), "abcd"); }
TEST_F(P, B_Overwrite) { Load("abc"); d.options &= ~toInsertMode; d.SetLineIndex(0,1); d.InsertChar('x'); EXPECT_EQ(T(d),"axc"); d.Undo(); EXPECT_EQ(T(d),"abc"); EXPECT_EQ(d.cursorOffset,1u); d.Redo(); EXPECT_EQ(T(d),"axc"); }
// The break drops the space before the cursor and repeats the four-space indent. At the end of a
// line the indent is only a cursor column: the spaces enter the text once 'z' is typed.
TEST_F(P, C_Enter) { Load("    foo bar"); d.SetLineIndex(0,8); d.NewLine(); EXPECT_EQ(T(d),"    foo\r\n    bar"); d.Undo(); EXPECT_EQ(T(d),"    foo bar"); d.Redo(); EXPECT_EQ(T(d),"    foo\r\n    bar");
  Load("    foo"); d.SetLineIndex(0,7); d.NewLine(); EXPECT_EQ(T(d),"    foo\r\n"); EXPECT_EQ(d.cursorColumn,4u); d.InsertChar('z'); EXPECT_EQ(T(d),"    foo\r\n    z"); }
// Removing 'c' leaves only trailing spaces, which go too, yet the cursor stays at column 5, beyond
// the text.
TEST_F(P, D_Backspace) { Load("ab   c"); d.SetLineIndex(0,6); d.BackspaceChar(); EXPECT_EQ(T(d),"ab"); EXPECT_EQ(d.cursorColumn,5u); d.Undo(); EXPECT_EQ(T(d),"ab   c"); }
TEST_F(P, E_BackspaceBareLF) { Load("ab\ncd"); d.SetLineIndex(1,0); d.BackspaceChar(); EXPECT_EQ(T(d),"abcd"); d.Undo(); EXPECT_EQ(T(d),"ab\ncd"); }
TEST_F(P, F_DelWord) { Load("foo.bar"); d.DeleteChar(1); EXPECT_EQ(T(d),".bar"); d.DeleteChar(1); EXPECT_EQ(T(d),"bar"); Load("   x"); d.DeleteChar(1); EXPECT_EQ(T(d),"x"); }
// Deleting the last line keeps the break before it, so an empty second line still counts.
TEST_F(P, G_DelLastLine) { Load("a\r\nbc"); d.SetLineIndex(1,1); d.DeleteLine(); EXPECT_EQ(T(d),"a\r\n"); EXPECT_EQ(d.LineCount(),2u); d.Undo(); EXPECT_EQ(T(d),"a\r\nbc");
  Load("a\r\nbc\r\nd"); d.SetLineIndex(1,1); d.DeleteLine(); EXPECT_EQ(T(d),"a\r\nd"); d.Undo(); EXPECT_EQ(T(d),"a\r\nbc\r\nd"); }
// Joining from column 5 pads "ab" with three spaces before "cd" arrives.
TEST_F(P, H_JoinPastEnd) { Load("ab\r\ncd"); d.SetLineIndex(0,5); d.DeleteChar(0); EXPECT_EQ(T(d),"ab   cd"); EXPECT_EQ(d.cursorColumn,5u); d.Undo(); EXPECT_EQ(T(d),"ab\r\ncd"); d.Redo(); EXPECT_EQ(T(d),"ab   cd"); }
// A tab at column 0 inserts five spaces, reaching the column where "main" starts on the line
// above.
TEST_F(P, I_SoftTab) { Load("int  main\r\n"); d.SetLineIndex(1,0); d.InsertChar('y'); d.SetLineIndex(1,0); d.InsertChar(9); EXPECT_EQ(T(d),"int  main\r\n     y"); }
TEST_F(P, J_CutSpaces) { Load("ab  cd"); d.SetLineIndex(0,4); d.anchorLine=0; d.anchorOffset=6; d.SetSelectActive(1); d.ClipCut(); EXPECT_EQ(T(d),"ab"); d.Undo(); EXPECT_EQ(T(d),"ab  cd"); }
// Pasting over a selection takes two undo steps: the first removes the pasted text, the second
// restores "cd".
TEST_F(P, K_PastePast) { Load("ab\r\ncd"); d.SetLineIndex(0,0); d.anchorLine=0; d.anchorOffset=1; d.SetSelectActive(1); d.ClipCopy(); d.SetSelectActive(0); d.SetLineIndex(0,7); d.ClipPaste(); EXPECT_EQ(T(d),"ab     a\r\ncd"); d.Undo(); EXPECT_EQ(T(d),"ab\r\ncd");
  d.SetLineIndex(1,0); d.anchorLine=1; d.anchorOffset=2; d.SetSelectActive(1); d.ClipPaste(); EXPECT_EQ(T(d),"ab\r\na"); d.Undo(); EXPECT_EQ(T(d),"ab\r\n"); d.Undo(); EXPECT_EQ(T(d),"ab\r\ncd"); }
TEST_F(P, L_Indent) { Load("0\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7"); d.SetLineIndex(6,0); d.anchorLine=3; d.anchorOffset=0; d.SetSelectActive(1); d.IndentBlock(2); EXPECT_EQ(T(d),"0\r\n1\r\n2\r\n  3\r\n  4\r\n  5\r\n6\r\n7"); d.Undo(); EXPECT_EQ(T(d),"0\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7");
  Load("\t  x\r\ny"); d.SetLineIndex(1,0); d.anchorLine=0; d.anchorOffset=0; d.SetSelectActive(1); d.IndentBlock(-4); EXPECT_EQ(T(d),"x\r\ny"); d.Undo(); EXPECT_EQ(T(d),"\t  x\r\ny"); }
TEST_F(P, M_Words) { Load("foo  bar"); d.NextWord(); EXPECT_EQ(d.cursorOffset,5u); Load("ab\r\n   cd"); d.SetLineIndex(0,2); d.NextWord(); EXPECT_EQ(d.cursorLine,1u); EXPECT_EQ(d.cursorOffset,3u);
  Load("(x"); d.SetLineIndex(0,2); d.PrevWord(); EXPECT_EQ(d.cursorOffset,1u); Load("ab\r\ncd"); d.SetLineIndex(1,0); d.PrevWord(); EXPECT_EQ(d.cursorLine,0u); EXPECT_EQ(d.cursorOffset,2u); }
TEST_F(P, N_KeysSelectAllType) { Load("ab\r\ncd"); Key(0x24101); Key(0x4141); EXPECT_EQ(T(d),"A"); d.Undo(); d.Undo(); EXPECT_EQ(T(d),"ab\r\ncd"); }
TEST_F(P, O_ShiftEndDelete) { Load("abc def"); d.SetLineIndex(0,3); Key(0x12300); EXPECT_TRUE(d.blockMarked); Key(0x2E00); EXPECT_EQ(T(d),"abc"); }
TEST_F(P, P_ShiftDownBackspace) { Load("abc\r\ndef\r\nghi"); d.SetLineIndex(0,1); Key(0x12800); Key(0x808); EXPECT_EQ(T(d),"aef\r\nghi"); d.Undo(); EXPECT_EQ(T(d),"abc\r\ndef\r\nghi"); }
TEST_F(P, Q_ShiftUp) { Load("abc\r\ndef\r\nghi"); d.SetLineIndex(2,1); Key(0x12600); Key(0x12600); Key(0x25818); EXPECT_EQ(T(d),"ahi"); d.Undo(); EXPECT_EQ(T(d),"abc\r\ndef\r\nghi"); }
// The selection stops at the start of the last line, so "ghi" survives the delete.
TEST_F(P, R_CtrlShiftEnd) { Load("abc\r\ndef\r\nghi"); d.SetLineIndex(0,1); Key(0x32300); EXPECT_TRUE(d.blockMarked); Key(0x2E00); EXPECT_EQ(T(d),"aghi"); }
TEST_F(P, S_OverwriteUndoMany) { Load("abcdef"); d.options &= ~toInsertMode; d.SetLineIndex(0,1); d.InsertChar('x'); d.InsertChar('y'); d.Undo(); EXPECT_EQ(T(d),"axcdef"); d.Undo(); EXPECT_EQ(T(d),"abcdef"); d.Redo(); d.Redo(); EXPECT_EQ(T(d),"axydef"); }
// The two-byte character is replaced whole, since a leftover byte would be broken UTF-8.
TEST_F(P, T_Utf8Overwrite) { Load("a\xC3\xA9z"); d.options &= ~toInsertMode; d.SetLineIndex(0,1); d.InsertChar('x'); EXPECT_EQ(T(d),"axz"); d.Undo(); EXPECT_EQ(T(d),"a\xC3\xA9z"); }
TEST_F(P, U_Utf8Backspace) { Load("a\xC3\xA9"); d.SetLineIndex(0,2); d.BackspaceChar(); EXPECT_EQ(T(d),"a"); d.Undo(); EXPECT_EQ(T(d),"a\xC3\xA9"); d.Redo(); EXPECT_EQ(T(d),"a"); }
TEST_F(P, V_DeleteUtf8) { Load("\xC3\xA9z"); d.DeleteChar(0); EXPECT_EQ(T(d),"z"); d.Undo(); EXPECT_EQ(T(d),"\xC3\xA9z"); d.Redo(); EXPECT_EQ(T(d),"z"); }
// The repeated key alternates between the first non-blank column, 4, and column 0.
TEST_F(P, W_HomeEnd) { Load("    text"); d.SetLineIndex(0,6); Key(0x2400); EXPECT_EQ(d.cursorColumn,4u); Key(0x2400); EXPECT_EQ(d.cursorColumn,0u); Key(0x2400); EXPECT_EQ(d.cursorColumn,4u); Key(0x2300); EXPECT_EQ(d.cursorColumn,8u);}
TEST_F(P, X_EnterOnSelection) { Load("abc def"); d.SetLineIndex(0,3); d.anchorLine=0; d.anchorOffset=4; d.SetSelectActive(1); Key(0xD0D); EXPECT_EQ(T(d),"abc\r\nef"); }
TEST_F(P, Y_DeleteLineMiddleBareLF) { Load("a\nb\nc"); d.SetLineIndex(1,0); d.DeleteLine(); EXPECT_EQ(T(d),"a\nc"); d.Undo(); EXPECT_EQ(T(d),"a\nb\nc"); }
// Adjacent typed characters are not merged: four edits need four undos.
TEST_F(P, Z_TypeInEmptyThenUndo) { Load(""); d.InsertChar('a'); d.InsertChar('b'); d.NewLine(); d.InsertChar('c'); EXPECT_EQ(T(d),"ab\r\nc"); d.Undo(); d.Undo(); d.Undo(); d.Undo(); EXPECT_EQ(T(d),""); d.Redo(); d.Redo(); d.Redo(); d.Redo(); EXPECT_EQ(T(d),"ab\r\nc"); }
