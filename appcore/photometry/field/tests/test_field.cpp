// Named stars, the field description list and its file.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "field/field.h"
#include "testsupport/testsupport.h"
#include "win/atomicfile.h"

namespace {

using qpmtool::CFieldDescriptionElem;
using qpmtool::CNamedStarTreeElem;

// Checks the star tree and the description list by sending them through WriteFieldDescription and
// ReadFieldDescription in a temporary folder, and tests the helpers for copying, comparing,
// sorting and refusing names. Each Parts holds one tree and one list and disposes of both at its
// end, so the elements made by Star and Entry must not be freed by a test. The round trips fill
// one Parts, write it, read the file into a second one and write that again; equal bytes show that
// nothing was lost. Names and Vars give the resulting order as plain text.
struct Parts {
  vtree::CAVLTree named;
  vlist::CList list;
  ~Parts() {
    named.DisposeTree();
    list.DisposeList();
  }
  // The defaults -1.0 and 91.0 lie outside the range of a right ascension and a declination, so
  // they mark a star without a catalogue position; the writer leaves those fields empty.
  CNamedStarTreeElem* Star(const char* name, double ra, double dec, const char* designation = "",
                           double cra = -1.0, double cdec = 91.0) {
    auto* n = new CNamedStarTreeElem;
    qpmtool::CopyUTF8(63, n->Name, name);
    n->RA = ra;
    n->Dec = dec;
    qpmtool::CopyUTF8(63, n->Designation, designation);
    n->CatalogRA = cra;
    n->CatalogDec = cdec;
    named.Insert(n);
    return n;
  }
  // Each pair in cmp is a slot number from 0 to 9 and a name, so a test can leave gaps between the
  // comparison stars. Entries are appended, so the list keeps the order of the calls.
  CFieldDescriptionElem* Entry(const char* var, std::vector<std::pair<int, const char*>> cmp, const char* chk,
                               double ra = -1.0, double dec = 91.0) {
    auto* e = new CFieldDescriptionElem;
    qpmtool::CopyUTF8(63, e->Var, var);
    for (auto& c : cmp) qpmtool::CopyUTF8(63, e->Cmp[c.first], c.second);
    qpmtool::CopyUTF8(63, e->Chk, chk);
    e->RA = ra;
    e->Dec = dec;
    list.Append(e);
    return e;
  }
  // Gives the tree's own order, which is not that of CompareStarNames: the first test gets V2,
  // V10, Star A, while CompareStarNames puts Star A before V2.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    CNamedStarTreeElem* n = nullptr;
    for (bool m = named.GetFirst(&n); m; m = named.GetNextElem(n, &n)) out.push_back(n->Name);
    return out;
  }
  std::vector<std::string> Vars() {
    std::vector<std::string> out;
    for (auto* e = list.first; e; e = e->next) out.push_back(static_cast<CFieldDescriptionElem*>(e)->Var);
    return out;
  }
};

TEST(FieldDescription, WritesTheFileAndReadsItBackByteForByte) {
  testsupport::CTempFolder dir;
  const std::string path = dir.File("field.qfd");
  Parts a;
  a.Star("V10", 1.25, -0.5, "UCAC4 123-456789", 1.2500001, -0.5000002);
  a.Star("Star A", 3.0, 0.125);
  a.Star("V2", 0.001, 1.0e-7);
  a.Entry("V2", {{0, "C1"}, {2, "C3"}}, "");
  a.Entry("V10", {{0, "Star A"}}, "C3");
  ASSERT_TRUE(qpmtool::WriteFieldDescription(path.c_str(), &a.named, &a.list, 1));
  const std::string once = testsupport::ReadFile(path);
  // Stars come in tree order although V10 was inserted first; variables come in list order. Each
  // variable has eleven fields, ten comparison slots and then the check star, so C3 of V10 stands
  // behind nine empty slots. C1 and C3 need no line under Stars to be written.
  EXPECT_EQ(once,
            "[Description]\r\nversion = 1\r\ncatalog = UCAC4\r\n\r\n"
            "[Stars]\r\n"
            "V2 = 1E-3; 1E-7; ; ;\r\n"
            "V10 = 1.25E+0; -5E-1; UCAC4 123-456789; 1.2500001E+0; -5.000002E-1\r\n"
            "Star A = 3E+0; 1.25E-1; ; ;\r\n"
            "\r\n[Variables]\r\n"
            "V2 = C1; ; C3; ; ; ; ; ; ; ; \r\n"
            "V10 = Star A; ; ; ; ; ; ; ; ; ; C3\r\n");
  Parts b;
  ASSERT_TRUE(qpmtool::ReadFieldDescription(path.c_str(), &b.named, &b.list));
  EXPECT_EQ(b.Names(), (std::vector<std::string>{"V2", "V10", "Star A"}));
  // The search needs only the name; the key's other fields keep their defaults.
  CNamedStarTreeElem key;
  qpmtool::CopyUTF8(63, key.Name, "Star A");
  CNamedStarTreeElem* n = nullptr;
  ASSERT_TRUE(b.named.Search(&key, &n));
  // Empty catalogue fields must come back as the same out-of-range marks, or the second write
  // would put numbers where the first had none.
  EXPECT_EQ(n->CatalogRA, -1.0);
  EXPECT_EQ(n->CatalogDec, 91.0);
  EXPECT_EQ(n->Designation[0], 0);
  auto* e = static_cast<CFieldDescriptionElem*>(b.list.first);
  EXPECT_STREQ(e->Cmp[0], "C1");
  EXPECT_STREQ(e->Cmp[1], "");
  EXPECT_STREQ(e->Cmp[2], "C3");
  EXPECT_STREQ(e->Chk, "");
  // A variable's line carries no position, and reading does not fill it in from the star of the
  // same name: V2 has R.A. 0.001 in the tree, but its entry stays at -1.
  EXPECT_EQ(e->RA, -1.0);
  EXPECT_EQ(e->VarState, 0u);
  const std::string path2 = dir.File("again.qfd");
  ASSERT_TRUE(qpmtool::WriteFieldDescription(path2.c_str(), &b.named, &b.list, 1));
  EXPECT_EQ(testsupport::ReadFile(path2), once);
}

TEST(FieldDescription, AnEmptyFirstNameKeepsTheOthersInTheirPlaces) {
  testsupport::CTempFolder dir;
  const std::string path = dir.File("field.qfd");
  Parts a;
  a.Entry("V1", {{1, "C2"}, {9, "C10"}}, "K");
  a.Entry("V2", {}, "K");
  ASSERT_TRUE(qpmtool::WriteFieldDescription(path.c_str(), &a.named, &a.list, 1));
  const std::string once = testsupport::ReadFile(path);
  // Slot 0 is empty, slot 1 holds C2, slots 2 to 8 are empty, slot 9 holds C10, and K follows as
  // the check star. Dropping an empty field would shift all later names.
  EXPECT_NE(once.find("V1 = ; C2; ; ; ; ; ; ; ; C10; K\r\n"), std::string::npos) << once;
  Parts b;
  ASSERT_TRUE(qpmtool::ReadFieldDescription(path.c_str(), &b.named, &b.list));
  auto* e = static_cast<CFieldDescriptionElem*>(b.list.first);
  EXPECT_STREQ(e->Cmp[0], "");
  EXPECT_STREQ(e->Cmp[1], "C2");
  EXPECT_STREQ(e->Cmp[9], "C10");
  EXPECT_STREQ(e->Chk, "K");
  e = static_cast<CFieldDescriptionElem*>(e->next);
  for (const auto& c : e->Cmp) EXPECT_STREQ(c, "");
  EXPECT_STREQ(e->Chk, "K");
  // This overwrites the file just read; the comparison still means something because its first
  // text was kept in once.
  ASSERT_TRUE(qpmtool::WriteFieldDescription(path.c_str(), &b.named, &b.list, 1));
  EXPECT_EQ(testsupport::ReadFile(path), once);
}

TEST(FieldDescription, LongKeysAndNamesAreCutAndReadBackTheSame) {
  testsupport::CTempFolder dir;
  const std::string path = dir.File("long.qfd");
  // A key longer than the reader's buffer, a name whose cut at 63 bytes ends
  // on a blank, and a field of 300 characters.
  const std::string key(120, 'K');
  // 62 letters and the blank fill the 63 bytes exactly, so the blank must be removed after the
  // cut, not only before it.
  const std::string name = std::string(62, 'N') + " tail";
  const std::string field(300, 'F');
  ASSERT_TRUE(testsupport::WriteFile(path, "[Variables]\r\n" + key + " = C1\r\nV2 = " + name + "; " + field + "\r\n"));
  Parts a;
  ASSERT_TRUE(qpmtool::ReadFieldDescription(path.c_str(), &a.named, &a.list));
  ASSERT_EQ(a.list.count, 2u);
  auto* e = static_cast<CFieldDescriptionElem*>(a.list.first);
  EXPECT_EQ(std::string(e->Var), std::string(63, 'K'));
  e = static_cast<CFieldDescriptionElem*>(e->next);
  EXPECT_EQ(std::string(e->Cmp[0]), std::string(62, 'N')) << "no trailing blank";
  EXPECT_EQ(std::string(e->Cmp[1]), std::string(63, 'F'));
  const std::string again = dir.File("again.qfd");
  ASSERT_TRUE(qpmtool::WriteFieldDescription(again.c_str(), &a.named, &a.list, 1));
  Parts b;
  ASSERT_TRUE(qpmtool::ReadFieldDescription(again.c_str(), &b.named, &b.list));
  const std::string twice = dir.File("twice.qfd");
  ASSERT_TRUE(qpmtool::WriteFieldDescription(twice.c_str(), &b.named, &b.list, 1));
  // The hand-written file is no measure here, as the first reading shortens its names. From then
  // on the text must stay stable.
  EXPECT_EQ(testsupport::ReadFile(twice), testsupport::ReadFile(again));
}

TEST(FieldDescription, ReadingTakesOnlyTheSectionsPresentAndSkipsBadLines) {
  testsupport::CTempFolder dir;
  Parts p;
  // The tree and the list start filled, so that a section that replaces its part can be told from
  // one that is absent.
  p.Star("Kept", 1, 1);
  p.Entry("Old", {}, "");
  const std::string only = dir.File("vars.qfd");
  ASSERT_TRUE(testsupport::WriteFile(only, "[Variables]\nNew = A;B\n  Spaced  = ; ;X\n"));
  ASSERT_TRUE(qpmtool::ReadFieldDescription(only.c_str(), &p.named, &p.list));
  // Without a Stars section the tree keeps Kept, while the Variables section replaces Old. The
  // file also shows that bare line feeds and missing or extra blanks around names are accepted.
  EXPECT_EQ(p.Names(), (std::vector<std::string>{"Kept"}));
  EXPECT_EQ(p.Vars(), (std::vector<std::string>{"New", "Spaced"}));
  EXPECT_STREQ(static_cast<CFieldDescriptionElem*>(p.list.first)->Cmp[1], "B");

  const std::string stars = dir.File("stars.qfd");
  ASSERT_TRUE(testsupport::WriteFile(stars,
                                     "[Stars]\nGood = 1; 2; D; 3; x\nNoDec = 1\nBadRA = x; 2\n"
                                     "Good = 9; 9\n[Bracket = 1; 2\n"));
  ASSERT_TRUE(qpmtool::ReadFieldDescription(stars.c_str(), &p.named, &p.list));
  EXPECT_EQ(p.Names(), (std::vector<std::string>{"Good"}));
  // With one star left in the tree, the root is that star. Its R.A. of 1 shows that the first of
  // two lines with the same name wins over the later 9.
  auto* g = static_cast<CNamedStarTreeElem*>(p.named.root);
  EXPECT_EQ(g->RA, 1);
  EXPECT_EQ(g->CatalogRA, 3);
  EXPECT_EQ(g->CatalogDec, 91.0);  // "x" does not parse
  EXPECT_EQ(p.Vars().size(), 2u);   // no "Variables": the list stays

  // Unreadable: nothing changes.
  EXPECT_FALSE(qpmtool::ReadFieldDescription(dir.File("missing.qfd").c_str(), &p.named, &p.list));
  EXPECT_EQ(p.Names(), (std::vector<std::string>{"Good"}));
}

TEST(FieldDescription, SavingKeepsACopyAndAFailedSaveKeepsTheOldFile) {
  testsupport::CTempFolder dir;
  Parts p;
  p.Star("A", 1, 1);
  const std::string path = dir.File("f.qfd"), bak = dir.File("f.bak");
  ASSERT_TRUE(testsupport::WriteFile(path, "old"));
  ASSERT_TRUE(testsupport::WriteFile(bak, "older"));
  // The previous content moves to the .bak name and replaces the older backup there. The last
  // argument 0 writes the catalogue as undefined, where 1 gives UCAC4.
  ASSERT_TRUE(qpmtool::WriteFieldDescription(path.c_str(), &p.named, &p.list, 0));
  EXPECT_EQ(testsupport::ReadFile(bak), "old");
  const std::string written = testsupport::ReadFile(path);
  EXPECT_NE(written.find("catalog = undefined"), std::string::npos);

  // The write fails after the backup: the file keeps what it held.
  winfile::testing::FailNext(winfile::testing::Op::Write, ENOSPC, 1);
  p.Star("B", 2, 2);
  EXPECT_FALSE(qpmtool::WriteFieldDescription(path.c_str(), &p.named, &p.list, 0));
  winfile::testing::ClearFaults();
  EXPECT_EQ(testsupport::ReadFile(path), written);
  EXPECT_EQ(testsupport::ReadFile(bak), written);

  // A name ending in .bak is written in place, not deleted.
  const std::string self = dir.File("g.bak");
  ASSERT_TRUE(testsupport::WriteFile(self, "x"));
  ASSERT_TRUE(qpmtool::WriteFieldDescription(self.c_str(), &p.named, &p.list, 0));
  EXPECT_NE(testsupport::ReadFile(self).find("B = "), std::string::npos);
}

TEST(FieldDescription, NamesThatBreakTheFileOrTheReportsAreRefused) {
  // The literal is split before "eta" because a hex escape takes every hex digit that follows, and
  // e is one. A bracket is refused only at the start of a name, where it would look like a section
  // line.
  for (const char* ok : {"V1", "Star A", "SA 12", "\xC5\xBD" "eta", "a[b]"}) EXPECT_TRUE(qpmtool::StarNameAllowed(ok)) << ok;
  for (const char* bad : {"", "a;b", "a=b", "[x", "tab\there", "cr\r", "del\x7F"})
    EXPECT_FALSE(qpmtool::StarNameAllowed(bad)) << bad;
  char out[64];
  // The limit counts bytes without the ending zero: a, b and the two-byte letter make 4 and stay.
  // With a limit of 3 the letter is left out whole, not halved.
  qpmtool::CopyUTF8(4, out, "ab\xC5\xBD" "c");  // the two-byte letter does not fit whole
  EXPECT_STREQ(out, "ab\xC5\xBD");
  qpmtool::CopyUTF8(3, out, "ab\xC5\xBD" "c");
  EXPECT_STREQ(out, "ab");
  // Every slot filled with long names: the line does not fit the file.
  CFieldDescriptionElem e;
  for (auto& c : e.Cmp) qpmtool::CopyUTF8(63, c, "a-long-comparison-star-name");
  char value[1024];
  // Ten names of 27 bytes make 270 before any separator, and eight make 216. The buffer has room
  // for both, so the refusal comes from the limit on the line, not from the size passed in.
  EXPECT_FALSE(qpmtool::VariablesLine(e, 1023, value));
  e.Cmp[9][0] = 0;
  e.Cmp[8][0] = 0;
  EXPECT_TRUE(qpmtool::VariablesLine(e, 1023, value));
}

TEST(FieldDescription, NamesCompareByTheirNumbersAndEntriesSort) {
  // Digit runs compare by value, so V9 precedes V10 and V010 equals V10. The last pair is too long
  // for a 64-bit integer and must not overflow. Results are exactly -1, 0 or 1.
  struct Case {
    const char* a;
    const char* b;
    int32_t r;
  } cases[] = {{"V9", "V10", -1}, {"V10", "V9", 1}, {"SA 12", "SA 9", 1}, {"V010", "V10", 0}, {"", "A", -1},
               {"A1", "B1", -1}, {"V1", "V", 1},    {"Star A", "V2", -1}, {"1", "2", -1},
               {"V99999999999999999999999", "V100000000000000000000000", -1}};
  for (const Case& c : cases) EXPECT_EQ(qpmtool::CompareStarNames(c.a, c.b), c.r) << c.a << " " << c.b;

  Parts p;
  p.Entry("V10", {}, "", 2.0, 0.1);
  // V9 has no position; its marks -1 and 91 sort as ordinary numbers, below the other right
  // ascensions and above the other declinations.
  p.Entry("V9", {}, "", -1.0, 91.0);
  p.Entry("V1", {}, "", 1.0, -0.2);
  qpmtool::SortFieldDescription(&p.list, 0);
  EXPECT_EQ(p.Vars(), (std::vector<std::string>{"V1", "V9", "V10"}));
  qpmtool::SortFieldDescription(&p.list, 1);
  EXPECT_EQ(p.Vars(), (std::vector<std::string>{"V9", "V1", "V10"}));  // no R.A. first
  qpmtool::SortFieldDescription(&p.list, 2);
  EXPECT_EQ(p.Vars(), (std::vector<std::string>{"V1", "V10", "V9"}));  // no Dec. last
  // Sorting must neither lose nor duplicate an element, nor upset the count.
  EXPECT_EQ(p.list.count, 3u);
}

}  // namespace
