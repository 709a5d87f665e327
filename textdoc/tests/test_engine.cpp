// The document engine without a window: buffer, editing, undo, search, files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"
#include "textdoc/textdoc.h"

using namespace textdoc;

namespace {

std::string Text(CTextDoc& d) {
  std::string s(d.length, '\0');
  if (d.length) d.CopyText(s.data(), d.length - 1);
  return s;
}

std::string Line(CTextDoc& d, uint32_t line) {
  char buf[1024];
  if (!d.GetLine(HIGH(buf), buf, line)) return "<none>";
  return buf;
}

void Load(CTextDoc& d, const std::string& s) {
  d.ClearDoc();
  if (!s.empty()) {
    d.InsertText(s.data(), s.size());
    d.SetLineIndex(0, 0);
  }
}

void Type(CTextDoc& d, const std::string& s) {
  for (char c : s) d.InsertChar(c);
}

// A memory stream; writes may be cut short to imitate a full disk.
class CMemStream : public CTextStream {
 public:
  std::vector<uint8_t> data;
  uint64_t pos = 0;
  uint64_t fakeSize = 0;     // reported size when set
  uint64_t writeLimit = ~0ull;
  uint32_t err = 0;
  uint64_t Size() override { return fakeSize ? fakeSize : data.size(); }
  uint64_t GetPos() override { return pos; }
  void SetPos(uint64_t p) override { pos = p; }
  uint64_t Read(uint32_t, void* b, uint64_t n) override {
    uint64_t k = pos < data.size() ? std::min<uint64_t>(n, data.size() - pos) : 0;
    if (k) std::memcpy(b, data.data() + pos, k);
    pos += k;
    return k;
  }
  uint64_t Write(uint32_t, const void* b, uint64_t n) override {
    uint64_t k = std::min(n, writeLimit);
    writeLimit -= k;
    const uint8_t* p = static_cast<const uint8_t*>(b);
    data.insert(data.end(), p, p + k);
    return k;
  }
  uint32_t LastError() override { return err; }
};

class Doc : public ::testing::Test {
 protected:
  CTextDoc d;
  void SetUp() override { d.ClearDoc(); }
  void TearDown() override { d.DoneDoc(); }
};

}  // namespace

TEST_F(Doc, EmptyDocumentHasOneLineAndOneUnit) {
  EXPECT_EQ(d.LineCount(), 1u);
  EXPECT_EQ(d.length, 0u);
  EXPECT_EQ(d.capacity, 4096u);
  EXPECT_EQ(Line(d, 0), "");
  EXPECT_EQ(Line(d, 1), "<none>");
  EXPECT_TRUE(d.IsSaved());
}

TEST_F(Doc, BufferGrowsAndShrinksAtUnitBoundaries) {
  std::string a(4095, 'a');
  ASSERT_TRUE(d.InsertText(a.data(), a.size()));
  EXPECT_EQ(d.capacity, 4096u);
  ASSERT_TRUE(d.InsertText("b", 1));
  EXPECT_EQ(d.capacity, 8192u);
  // Growth with text on both sides of the gap keeps both halves.
  d.SetLineIndex(0, 100);
  std::string mid(9000, 'm');
  ASSERT_TRUE(d.InsertText(mid.data(), mid.size()));
  EXPECT_EQ(d.capacity, ((4096 + 9000 + 4096) / 4096) * 4096u);
  std::string expect = std::string(100, 'a') + mid + std::string(3995, 'a') + "b";
  EXPECT_EQ(Text(d), expect);
  EXPECT_EQ(d.gapEnd - d.gapStart + 1, d.capacity - d.length);
  // Room to grow again is kept until only a quarter is used; then the buffer
  // goes back to twice what the text needs.
  d.DeleteText(9000, 0);
  EXPECT_EQ(d.capacity, 16384u);
  d.SetLineIndex(0, 4096);
  d.DeleteText(1, 0);
  EXPECT_EQ(d.capacity, 8192u);
  EXPECT_EQ(Text(d), std::string(4095, 'a'));
  EXPECT_EQ(d.gapEnd - d.gapStart + 1, d.capacity - d.length);
}

// A document that counts how often its buffer is moved to a larger block.
struct CCountingDoc : CTextDoc {
  uint32_t enlargements = 0;
  uint64_t copied = 0;
  BOOLEAN EnlargeBuffer(uint64_t o, uint64_t n) override {
    ++enlargements;
    copied += length;
    return CTextDoc::EnlargeBuffer(o, n);
  }
  BOOLEAN Append(const std::string& text) { return InsertTextInternal(text.data(), text.size()); }
};

TEST(Buffer, ALogBuiltLineByLineCopiesEachByteAFewTimesOnly) {
  CCountingDoc d;
  d.ClearDoc();
  const std::string line = std::string(70, 'r') + "\n";
  const uint32_t lines = 100000;  // 7.1 MB, 1734 units
  for (uint32_t i = 0; i < lines; ++i) ASSERT_TRUE(d.Append(line));
  const uint64_t total = uint64_t(lines) * line.size();
  EXPECT_EQ(d.length, total);
  EXPECT_EQ(d.gapEnd - d.gapStart + 1, d.capacity - d.length);
  // Growth by half of the buffer: about log1.5(1734) moves, each byte copied
  // at most three times over; a unit at a time would be 1733 moves.
  EXPECT_LE(d.enlargements, 25u);
  EXPECT_LE(d.copied, 3 * total);
  EXPECT_LE(d.capacity, total + total / 2 + 2 * d.unit);
  std::string expect;
  for (uint32_t i = 0; i < lines; ++i) expect += line;
  EXPECT_TRUE(Text(d) == expect);
  d.DoneDoc();
}

TEST(VMDoc, GrowsPastItsFirstRegionAndKeepsTheText) {
  CVMTextDoc d;
  d.reserveSize = 0x10000;
  d.ClearDoc();
  std::string head(5000, 'h'), tail(3000, 't');
  ASSERT_TRUE(d.InsertText(head.data(), head.size()));
  ASSERT_TRUE(d.InsertText(tail.data(), tail.size()));
  d.SetLineIndex(0, 5000);  // the gap between the two parts
  EXPECT_EQ(d.reserveSize, 0x10000u);
  std::string big(0x30000, 'x');
  ASSERT_TRUE(d.InsertText(big.data(), big.size()));
  uint64_t units = (head.size() + tail.size() + big.size() + d.unit) / d.unit;
  uint64_t oldUnits = (head.size() + tail.size() + d.unit) / d.unit;
  uint64_t grow = (units - oldUnits) * d.unit;
  EXPECT_EQ(d.reserveSize, 0x10000u + 0x1000000u + (grow & ~uint64_t(0xFFFFFF)));
  EXPECT_EQ(Text(d), head + big + tail);
  // Growing in place within the new region, then shrinking back.
  ASSERT_TRUE(d.InsertText("!", 1));
  d.DeleteText(big.size() + 1, 0);
  EXPECT_EQ(Text(d), head + tail);
  EXPECT_EQ(d.capacity, 2 * ((head.size() + tail.size() + d.unit) / d.unit) * d.unit);
  d.DoneDoc();
}

TEST_F(Doc, MixedLineEndsReadAndKept) {
  Load(d, "a\r\nb\nc\r\n\nd");
  ASSERT_EQ(d.LineCount(), 5u);
  const char* lines[] = {"a", "b", "c", "", "d"};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(Line(d, i), lines[i]) << i;
  // Editing a line leaves every line end as it was.
  d.SetLineIndex(1, 1);
  d.InsertChar('x');
  EXPECT_EQ(Text(d), "a\r\nbx\nc\r\n\nd");
  // Backspace at the start of the line after a bare LF removes only the LF.
  d.SetLineIndex(2, 0);
  d.BackspaceChar();
  EXPECT_EQ(Text(d), "a\r\nbxc\r\n\nd");
  EXPECT_EQ(d.cursorLine, 1u);
  EXPECT_EQ(d.cursorColumn, 2u);
  d.Undo();
  EXPECT_EQ(Text(d), "a\r\nbx\nc\r\n\nd");
  // A final CR is not part of the last line.
  Load(d, "ab\r");
  EXPECT_EQ(Line(d, 0), "ab");
}

TEST_F(Doc, UndoRingKeepsTheLast99OneRecordSteps) {
  struct Case {
    int typed;
    int undoable;
  } cases[] = {{99, 99}, {100, 99}, {150, 99}, {10, 10}};
  for (const Case& c : cases) {
    d.ClearDoc();
    std::string s;
    for (int i = 0; i < c.typed; ++i) s += char('A' + i % 26);
    Type(d, s);
    int n = 0;
    while (d.CanUndo()) {
      d.Undo();
      ++n;
    }
    EXPECT_EQ(n, c.undoable) << c.typed;
    EXPECT_EQ(Text(d), s.substr(0, c.typed - c.undoable)) << c.typed;
    EXPECT_FALSE(d.IsSaved());
  }
}

TEST_F(Doc, FullRingDropsExactlyTheOldestTwoRecordStep) {
  std::string orig(80, '.');
  Load(d, orig);
  d.options &= ~toInsertMode;  // overwrite: two records per character
  std::string typed;
  for (int i = 0; i < 60; ++i) typed += char('a' + i % 26);
  Type(d, typed);
  std::string now = typed + orig.substr(60);
  EXPECT_EQ(Text(d), now);
  // 60 steps of 2 records; the ring holds 99 records: 49 whole steps.
  int steps = 0;
  while (d.CanUndo()) {
    d.Undo();
    ++steps;
    // every undo step restores exactly one character: no half steps
    std::string t = Text(d);
    ASSERT_EQ(t.size(), orig.size());
  }
  EXPECT_EQ(steps, 49);
  EXPECT_EQ(Text(d), typed.substr(0, 11) + orig.substr(11));
}

TEST_F(Doc, OverwriteIsOneUndoAndOneRedoStep) {
  Load(d, "abc");
  d.options &= ~toInsertMode;
  d.SetLineIndex(0, 1);
  d.InsertChar('x');
  EXPECT_EQ(Text(d), "axc");
  d.Undo();
  EXPECT_EQ(Text(d), "abc");
  EXPECT_EQ(d.cursorOffset, 1u);
  EXPECT_FALSE(d.CanUndo());
  d.Redo();
  EXPECT_EQ(Text(d), "axc");
  EXPECT_FALSE(d.CanRedo());
  // Undo then a new change: nothing left to redo.
  d.Undo();
  d.InsertChar('y');
  EXPECT_FALSE(d.CanRedo());
  d.Redo();
  EXPECT_EQ(Text(d), "ayc");
}

TEST_F(Doc, TypingPastLineEndAndUtf8Characters) {
  Load(d, "abcd");
  d.SetLineIndex(0, 10);
  d.InsertChar(' ');  // a blank past the end only moves
  EXPECT_EQ(Text(d), "abcd");
  EXPECT_EQ(d.cursorColumn, 11u);
  d.SetLineIndex(0, 10);
  d.SetSaved(1);
  d.InsertChar('x');
  EXPECT_EQ(Text(d), "abcd      x");
  EXPECT_EQ(d.cursorColumn, 11u);
  d.Undo();
  EXPECT_EQ(Text(d), "abcd");
  // A UTF-8 sequence is one column for the cursor.
  Load(d, "a\xC3\xA9" "b");
  EXPECT_EQ(d.LineChars(), 3u);
  d.SetLineIndex(0, 2);
  EXPECT_EQ(d.cursorOffset, 3u);
  d.BackspaceChar();
  EXPECT_EQ(Text(d), "ab");
  EXPECT_EQ(d.cursorColumn, 1u);
  d.Undo();
  EXPECT_EQ(Text(d), "a\xC3\xA9" "b");
  d.SetLineIndex(0, 1);
  d.DeleteChar(0);
  EXPECT_EQ(Text(d), "ab");
  Load(d, "\xE2\x82\xAC\xE2\x82\xAC");
  d.SetLineIndex(0, 5);
  d.InsertChar('z');
  EXPECT_EQ(Text(d), "\xE2\x82\xAC\xE2\x82\xAC   z");
  EXPECT_EQ(d.cursorX, 6u * 8u);
}

TEST_F(Doc, EnterBackspaceAndWordDeletion) {
  Load(d, "    foo bar");
  d.SetLineIndex(0, 8);
  d.NewLine();
  EXPECT_EQ(Text(d), "    foo\r\n    bar");
  EXPECT_EQ(d.cursorColumn, 4u);
  d.Undo();
  EXPECT_EQ(Text(d), "    foo bar");
  d.SetLineIndex(0, 11);
  d.NewLine();
  EXPECT_EQ(Text(d), "    foo bar\r\n");
  EXPECT_EQ(d.cursorColumn, 4u);

  Load(d, "ab   c");
  d.SetLineIndex(0, 6);
  d.BackspaceChar();
  EXPECT_EQ(Text(d), "ab");
  EXPECT_EQ(d.cursorColumn, 5u);
  d.Undo();
  EXPECT_EQ(Text(d), "ab   c");

  struct {
    const char* text;
    const char* left;
  } words[] = {{"foo.bar", ".bar"}, {".bar", "bar"}, {"   x", "x"}};
  for (auto& w : words) {
    Load(d, w.text);
    d.DeleteChar(1);
    EXPECT_EQ(Text(d), w.left) << w.text;
  }
}

TEST_F(Doc, LineAccessAndMoveLineIndexAtTheEnd) {
  Load(d, "a\r\n");
  EXPECT_EQ(d.LineCount(), 2u);
  EXPECT_EQ(Line(d, 1), "");
  EXPECT_EQ(Line(d, 2), "<none>");
  // nothing after the cursor: MoveLineIndex forward must not move
  d.SetLineIndex(1, 0);
  d.MoveLineIndex(5, 1);
  EXPECT_EQ(d.cursorLine, 1u);
  EXPECT_EQ(d.CursorPos(), 3u);
  d.MoveLineIndex(2, 0);
  EXPECT_EQ(d.cursorLine, 0u);
  EXPECT_EQ(d.cursorOffset, 1u);
  // GetLine into a short buffer copies high + 1 bytes without NUL.
  Load(d, "hello");
  char small[4] = {'#', '#', '#', '#'};
  ASSERT_TRUE(d.GetLine(2, small, 0));
  EXPECT_EQ(std::string(small, 4), "hel#");
  ASSERT_TRUE(d.InsertLine(HIGH("xyz"), "xyz", 9));
  EXPECT_EQ(Text(d), "hello\r\nxyz\r\n");
  EXPECT_EQ(d.LineCount(), 3u);
  ASSERT_TRUE(d.SetLine(HIGH("abc\r\n"), "abc\r\n", 0));
  EXPECT_EQ(Line(d, 0), "abc");
}

TEST_F(Doc, MarksFollowInsertedAndDeletedLines) {
  Load(d, std::string(20, '\n'));
  d.SetMark(10, 1);
  d.SetMark(2, 1);
  d.SetMark(5, 1);
  d.ToggleMark(5, 1);
  d.ToggleMark(5, 1);
  d.SetMark(9, 1);
  d.SetMark(4, 1);
  d.SetMark(6, 1);
  std::vector<uint32_t> got;
  for (auto* e = d.marks.first; e; e = e->next) got.push_back(static_cast<CMarkListElem*>(e)->line);
  EXPECT_EQ(got, (std::vector<uint32_t>{2, 4, 5, 6, 9, 10}));
  d.UpdateMarksDelete(4, 3);
  got.clear();
  for (auto* e = d.marks.first; e; e = e->next) got.push_back(static_cast<CMarkListElem*>(e)->line);
  EXPECT_EQ(got, (std::vector<uint32_t>{2, 6, 7}));
  d.SetLineIndex(8, 0);
  d.NextMark();
  EXPECT_EQ(d.cursorLine, 2u);
  d.PrevMark();
  EXPECT_EQ(d.cursorLine, 7u);
}

// ---- Search ----

namespace {
std::vector<uint32_t> FindAll(CTextDoc& d, const char* what, uint32_t opts) {
  std::vector<uint32_t> at;
  char t[256];
  std::strcpy(t, what);
  uint32_t line = 0, off = 0;
  uint32_t n = uint32_t(std::strlen(t));
  if (!d.Find(t, n, opts, &line, &off)) return at;
  do {
    at.push_back(line * 1000 + off);
    std::strcpy(t, what);
  } while (d.ContinueFind(t, n, opts, &line, &off));
  return at;
}
}  // namespace

TEST_F(Doc, SearchCases) {
  struct Case {
    const char* text;
    uint32_t line, col;  // cursor
    const char* what;
    uint32_t opts;
    std::vector<uint32_t> found;
  } cases[] = {
      {"ababab", 0, 0, "ab", 0, {0, 2, 4}},
      {"abab", 0, 4, "ab", soUp, {2, 0}},
      {"a cat.", 0, 0, "cat", soWholeWords, {2}},
      {"concat cats", 0, 0, "cat", soWholeWords, {}},
      {"cat_1 $cat", 0, 0, "cat", soWholeWords, {}},
      {"hello HELLO HeLLo", 0, 0, "HeLLo", 0, {0, 6, 12}},
      {"hello HELLO HeLLo", 0, 0, "HeLLo", soMatchCase, {12}},
      {"x\r\nab\nxab", 0, 0, "ab", 0, {1000, 2001}},
      {"x\r\nab\nxab", 2, 3, "ab", soUp, {2001, 1000}},
  };
  for (const Case& c : cases) {
    Load(d, c.text);
    d.SetLineIndex(c.line, c.col);
    EXPECT_EQ(FindAll(d, c.what, c.opts), c.found) << c.text << " / " << c.what;
  }
}

TEST_F(Doc, SearchInsideTheSelectionStopsAtItsEnd) {
  Load(d, "ab ab ab ab");
  // selection from offset 3 to 8 ("ab ab"), made with the anchor after the cursor
  d.SetLineIndex(0, 3);
  d.anchorLine = 0;
  d.anchorOffset = 8;
  d.SetSelectActive(1);
  EXPECT_EQ(FindAll(d, "ab", soInSelection | soUp), (std::vector<uint32_t>{3, 6}));
  // anchor before the cursor: the search still covers only the selection
  d.SetLineIndex(0, 7);
  d.anchorOffset = 2;
  d.SetSelectActive(1);
  EXPECT_EQ(FindAll(d, "ab", soInSelection), (std::vector<uint32_t>{3}));
}

// ---- Files ----

namespace {
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
template <size_t N>
std::string S(const char (&lit)[N]) { return std::string(lit, N - 1); }
}  // namespace

TEST_F(Doc, TextFilesReadAndWritten) {
  struct Case {
    std::string in;
    BOOLEAN ok;
    std::string text;
    uint32_t lines;
    std::string out;  // bytes written back
  } cases[] = {
      {"", 1, "", 1, ""},
      {S("\xFF\xFE" "A\0\r\0\n\0"), 1, "A\r\n", 2, S("\xFF\xFE" "A\0\r\0\n\0")},
      {S("A\0B\0"), 1, "AB", 1, S("\xFF\xFE" "A\0B\0")},
      {S("\xFF\xFE"), 1, "", 1, S("\xFF\xFE")},
      {S("\xFF\xFE" "A\0B"), 0, "", 1, ""},
      {S("\xFF\xFE\xAC\x20"), 1, "\xE2\x82\xAC", 1, S("\xFF\xFE\xAC\x20")},
      {"text\x1A", 1, "text ", 1, "text "},
      {S("caf\xC3\xA9\r\nbad \xFF\xFE\x80 bytes\nend\n"), 1,
       S("caf\xC3\xA9\r\nbad \xFF\xFE\x80 bytes\nend\n"), 4,
       S("caf\xC3\xA9\r\nbad \xFF\xFE\x80 bytes\nend\n")},
  };
  for (const Case& c : cases) {
    CMemStream in;
    in.data = Bytes(c.in);
    char err[128] = "x";
    EXPECT_EQ(d.ReadText(&in, HIGH(err), err), c.ok) << c.in.size();
    if (!c.ok) {
      EXPECT_NE(err[0], 0);
    }
    EXPECT_EQ(Text(d), c.text);
    EXPECT_EQ(d.LineCount(), c.lines);
    EXPECT_TRUE(d.IsSaved());
    if (!c.ok) continue;
    CMemStream out;
    ASSERT_TRUE(d.WriteText(&out, HIGH(err), err));
    EXPECT_EQ(std::string(out.data.begin(), out.data.end()), c.out);
  }
}

TEST_F(Doc, AShortWriteIsNotASave) {
  Load(d, "some text");
  d.InsertChar('!');
  ASSERT_FALSE(d.IsSaved());
  CMemStream out;
  out.writeLimit = 4;
  char err[128] = "";
  EXPECT_FALSE(d.WriteText(&out, HIGH(err), err));
  EXPECT_NE(err[0], 0);
  EXPECT_FALSE(d.IsSaved());
  CMemStream full;
  full.err = 112;  // disk full reported by the stream
  EXPECT_FALSE(d.WriteText(&full, HIGH(err), err));
  EXPECT_FALSE(d.IsSaved());
}

TEST_F(Doc, OversizedInputFailsWithAMessage) {
  CMemStream in;
  in.data = Bytes("abc");
  in.fakeSize = uint64_t(1) << 50;
  char err[128] = "";
  EXPECT_FALSE(d.ReadText(&in, HIGH(err), err));
  EXPECT_NE(err[0], 0);
  EXPECT_EQ(d.length, 0u);
  // A file that ends before its size: the read fails, nothing half loaded.
  in.fakeSize = 10;
  err[0] = 0;
  EXPECT_FALSE(d.ReadText(&in, HIGH(err), err));
  EXPECT_NE(err[0], 0);
  EXPECT_EQ(d.length, 0u);
}

TEST_F(Doc, EmbeddedRecordRoundTripAndHugeLength) {
  Load(d, std::string(60, '\n') + "tail");
  d.ScrollTo(0, 20);
  CMemStream rec;
  ASSERT_TRUE(d.WriteDocRecord(&rec));
  EXPECT_EQ(rec.data.size(), d.DocSizeValue());
  CTextDoc e;
  e.ClearDoc();
  rec.pos = 0;
  ASSERT_TRUE(e.ReadDocRecord(&rec));
  EXPECT_EQ(Text(e), Text(d));
  EXPECT_EQ(e.logY, 20);
  // A record whose length exceeds what follows is refused, the document kept.
  CMemStream bad;
  bad.data = Bytes(S(".TXT\0\0\0\0\0\0\0\0\xFF\xFF\xFF\x7Fxyz"));
  EXPECT_FALSE(e.ReadDocRecord(&bad));
  EXPECT_EQ(Text(e), Text(d));
  CMemStream other;
  other.data = Bytes(S(".SHT\0\0\0\0\0\0\0\0\0\0\0\0"));
  EXPECT_FALSE(e.ReadDocRecord(&other));
  EXPECT_EQ(Text(e), Text(d));
  e.DoneDoc();
}

TEST_F(Doc, NewLinesFollowTheDocumentsLineEnds) {
  CMemStream in;
  in.data = Bytes("one\ntwo\n");
  char err[128];
  ASSERT_TRUE(d.ReadText(&in, HIGH(err), err));
  d.SetLineIndex(0, 3);
  d.NewLine();
  EXPECT_EQ(Text(d), "one\n\ntwo\n");
  CMemStream in2;
  in2.data = Bytes("one\r\ntwo");
  ASSERT_TRUE(d.ReadText(&in2, HIGH(err), err));
  d.SetLineIndex(0, 3);
  d.NewLine();
  EXPECT_EQ(Text(d), "one\r\n\r\ntwo");
}

// ---- Blocks ----

TEST_F(Doc, ClipboardAndIndentation) {
  Load(d, "abc   def\r\nxyz");
  // Cutting "def" removes the blanks before it; one undo restores both.
  d.SetLineIndex(0, 6);
  d.anchorLine = 0;
  d.anchorOffset = 9;
  d.SetSelectActive(1);
  d.ClipCut();
  EXPECT_EQ(Text(d), "abc\r\nxyz");
  d.Undo();
  EXPECT_EQ(Text(d), "abc   def\r\nxyz");
  // Paste five columns past the end of a line: blanks first, one undo removes both.
  d.SetLineIndex(1, 8);
  d.ClipPaste();
  EXPECT_EQ(Text(d), "abc   def\r\nxyz     def");
  d.Undo();
  EXPECT_EQ(Text(d), "abc   def\r\nxyz");
  // Paste over a selection: two undo steps.
  d.SetLineIndex(1, 0);
  d.anchorLine = 1;
  d.anchorOffset = 3;
  d.SetSelectActive(1);
  d.ClipPaste();
  EXPECT_EQ(Text(d), "abc   def\r\ndef");
  d.Undo();
  EXPECT_EQ(Text(d), "abc   def\r\n");
  d.Undo();
  EXPECT_EQ(Text(d), "abc   def\r\nxyz");

  Load(d, "0\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7");
  d.SetLineIndex(6, 0);
  d.anchorLine = 3;
  d.anchorOffset = 0;
  d.SetSelectActive(1);
  d.IndentBlock(2);
  EXPECT_EQ(Text(d), "0\r\n1\r\n2\r\n  3\r\n  4\r\n  5\r\n6\r\n7");
  d.Undo();
  EXPECT_EQ(Text(d), "0\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7");
  Load(d, "\t  x\r\ny");
  d.SetLineIndex(1, 0);
  d.anchorLine = 0;
  d.anchorOffset = 0;
  d.SetSelectActive(1);
  d.IndentBlock(-4);
  EXPECT_EQ(Text(d), "x\r\ny");
  void* p;
  uint64_t n;
  d.GetTextBlock(&p, &n);
  EXPECT_EQ(std::string(static_cast<char*>(p), n), "x\r\ny");
  EXPECT_EQ(d.CursorPos(), 0u);
}

// A character typed as several UTF-8 bytes is taken back and redone as one.
TEST_F(Doc, ATypedUtf8CharacterIsOneUndoStep) {
  struct {
    const char* text;
    uint32_t column;
    BOOLEAN overwrite;
    const char* typed;
    const char* withQ;  // after typing 'q'
    const char* after;  // after typing 'q' and the character
  } cases[] = {
      {"ab", 1, 0, "\xC3\xA9", "aqb", "aq\xC3\xA9" "b"},
      {"ab", 4, 0, "\xE2\x82\xAC", "ab  q", "ab  q\xE2\x82\xAC"},
      {"xyzw", 1, 1, "\xC3\xA9", "xqzw", "xq\xC3\xA9" "w"},
      {"", 0, 0, "\xC3\xA9", "q", "q\xC3\xA9"},
  };
  for (auto& c : cases) {
    Load(d, c.text);
    if (c.overwrite)
      d.options &= ~toInsertMode;
    else
      d.options |= toInsertMode;
    d.SetLineIndex(0, c.column);
    d.InsertChar('q');
    for (const char* p = c.typed; *p; ++p) d.InsertChar(*p);
    EXPECT_EQ(Text(d), c.after);
    d.Undo();
    EXPECT_EQ(Text(d), c.withQ) << c.text;
    d.Undo();
    EXPECT_EQ(Text(d), c.text);
    d.Redo();
    d.Redo();
    EXPECT_EQ(Text(d), c.after) << c.text;
  }
}

namespace {

std::string FileText(const std::string& path) {
  std::string s;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[256];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

// Saving goes through the atomic writer: a link planted at the name the old
// saver used is never followed, mode and links are kept, paths too long for
// the system's names are refused before anything is touched.
TEST_F(Doc, StoreFileReplacesTheFileSafely) {
  testsupport::CTempFolder tmp("tavo_store");
  ASSERT_FALSE(tmp.Path().empty());
  const std::string dir = tmp.Path(), target = dir + "/doc.txt", victim = dir + "/victim";
  std::FILE* v = std::fopen(victim.c_str(), "wb");
  std::fputs("precious", v);
  std::fclose(v);
  const std::string planted = target + ".~" + std::to_string(getpid());
  ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
  ASSERT_EQ(symlink("doc.txt", (dir + "/link.txt").c_str()), 0);

  Load(d, "first\r\nsecond");
  char err[256] = "";
  const std::string link = dir + "/link.txt";
  ASSERT_TRUE(d.StoreFile(uint32_t(link.size()), link.c_str(), HIGH(err), err)) << err;
  EXPECT_EQ(FileText(target), "first\r\nsecond");
  EXPECT_EQ(FileText(victim), "precious");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  Type(d, "!");
  ASSERT_TRUE(d.StoreFile(uint32_t(link.size()), link.c_str(), HIGH(err), err)) << err;
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(FileText(victim), "precious");

  // 260 characters and more: a message, no file, no read past the name.
  for (size_t n : {size_t(260), size_t(300), size_t(5000)}) {
    std::string longName = dir + "/" + std::string(n - dir.size() - 1, 'n');
    err[0] = 0;
    EXPECT_FALSE(d.StoreFile(uint32_t(longName.size()), longName.c_str(), HIGH(err), err));
    EXPECT_STREQ(err, "File name too long.");
  }
  const std::string missing = dir + "/no/such/doc.txt";
  err[0] = 0;
  EXPECT_FALSE(d.StoreFile(uint32_t(missing.size()), missing.c_str(), HIGH(err), err));
  EXPECT_NE(err[0], 0);
  EXPECT_EQ(FileText(target), "!first\r\nsecond");
  EXPECT_EQ(testsupport::ExitCode("test $(ls -A " + testsupport::Quote(dir) + " | wc -l) -eq 4"), 0)
      << "a temporary file was left";
}

}  // namespace
