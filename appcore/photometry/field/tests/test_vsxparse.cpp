// The variable-star index answer and the request for a field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "field/field.h"
#include "vsx_answer.h"

namespace {

using qpmtool::CVSXStar;

// Feeds built answer pages to ParseVSXResults and compares the rows, then checks the labels, the
// request path and the two search helpers. A Parsed owns the rows of one answer: Parse appends to
// its list and returns plain pointers into it, which are valid only while that Parsed lives. Since
// the parser appends, each answer gets a fresh Parsed.
struct Parsed {
  vlist::CList list;
  ~Parsed() { list.DisposeList(); }
  std::vector<CVSXStar*> Rows() {
    std::vector<CVSXStar*> v;
    for (auto* e = list.first; e; e = e->next) v.push_back(static_cast<CVSXStar*>(e));
    return v;
  }
};

// The default limit of 100.0 is the exact value at which the parser skips the magnitude cell.
std::vector<CVSXStar*> Parse(Parsed* p, const std::string& text, double limit = 100.0) {
  qpmtool::ParseVSXResults(text.data(), text.size(), limit, &p->list);
  return p->Rows();
}

TEST(VSXAnswer, ReadsTheRowsAndTheirCells) {
  const std::string a = vsxfix::Answer({{"V0001 Vir", "12 30 00.00 -05 15 00.0", "EW", "0.3512", "12.0 V"},
                                        {"NSV 123", "12 31 00.00 -05 20 00.0", "", "-", "9.5 V"},
                                        {"ASASSN-V J1", "12 29 00 -05 10 00", "SR", "-", ""}});
  Parsed p;
  auto rows = Parse(&p, a);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_STREQ(rows[0]->Name, "V0001 Vir");
  EXPECT_STREQ(rows[0]->Coordinates, "12 30 00.00 -05 15 00.0");
  EXPECT_STREQ(rows[0]->Type, "EW");
  EXPECT_STREQ(rows[0]->Period, "0.3512");
  EXPECT_STREQ(rows[1]->Type, "");  // an empty cell, not the next one's text
  EXPECT_STREQ(rows[1]->Period, "-");
  // The labels beside the marks.
  char label[64];
  qpmtool::VSXLabel(*rows[0], 63, label);
  EXPECT_STREQ(label, "V0001 Vir\r\nEW (0.3512d)");
  qpmtool::VSXLabel(*rows[2], 63, label);
  // A period of "-" means none is known, so the brackets are left out and only the type follows
  // the name.
  EXPECT_STREQ(label, "ASASSN-V J1\r\nSR");
  CVSXStar bare;
  qpmtool::CopyUTF8(63, bare.Name, "Bare");
  qpmtool::VSXLabel(bare, 63, label);
  EXPECT_STREQ(label, "Bare");
}

TEST(VSXAnswer, LimitingMagnitudeDropsFainterRows) {
  const std::string a = vsxfix::Answer({{"A", "1 2", "EW", "1", "12.0 V"},
                                        {"B", "1 2", "EW", "1", "11.9 V"},
                                        {"C", "1 2", "EW", "1", "&lt;11.2 V"},
                                        {"D", "1 2", "EW", "1", "(13.5) V"}});
  Parsed all, limited;
  EXPECT_EQ(Parse(&all, a).size(), 4u);  // 100 reads no magnitude at all
  // A row stays only when the limit is greater than its magnitude: A at 12.0 equals the limit and
  // goes, B at 11.9 stays. The number ends at the blank before V.
  auto rows = Parse(&limited, a, 12.0);
  std::vector<std::string> names;
  for (auto* r : rows) names.push_back(r->Name);
  // "&lt;11.2" and "(13.5)" begin with a character that is no digit: they read as 0.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "C", "D"}));
}

TEST(VSXAnswer, DamagedAnswersEndTheListWithoutReadingPastTheBytes) {
  const std::string good = vsxfix::Answer({{"A", "1 2", "EW", "1", "9"}, {"B", "3 4", "EW", "1", "9"}});
  struct Case {
    const char* what;
    std::string text;
    size_t rows;
  };
  std::string nul = good;
  // The answer has no quoted B, so the zero replaces the '>' before the second name. The parser
  // treats the zero as the end and drops the unfinished row.
  nul[nul.find("\"B\"") == std::string::npos ? nul.find(">B<") : nul.find("\"B\"")] = '\0';
  // The cut falls inside the opening tag of the second row's coordinates cell. No '>' follows, so
  // NextCell fails and the row is deleted although its name was already read.
  std::string open = good.substr(0, good.find("3 4") - 3) + "<a href=\"unclosed";
  const std::vector<Case> cases = {
      {"no header", vsxfix::Answer({{"A", "1 2", "EW", "1", "9"}}, false), 0},
      {"no rows", vsxfix::Answer({}), 0},
      {"empty", "", 0},
      {"NUL inside the second row", nul, 1},
      {"a tag never closed", open, 1},
      {"cut in the middle", good.substr(0, good.size() / 2 + 40), 1},
  };
  for (const Case& c : cases) {
    // A copy of exactly the bytes, so that ASan sees any read past them.
    std::vector<char> bytes(c.text.begin(), c.text.end());
    Parsed p;
    // A limit other than 100 makes the parser read the magnitude cell too, so the damage is tested
    // on the longer path.
    qpmtool::ParseVSXResults(bytes.data(), bytes.size(), 20.0, &p.list);
    EXPECT_EQ(p.list.count, c.rows) << c.what;
  }
}

TEST(VSXAnswer, LongAndStrangeCellsAreCutWholeAndCleaned) {
  std::string longName;
  for (int i = 0; i < 100; ++i) longName += "\xC5\xBD";  // two bytes a letter
  std::string control = "Tab\there\x01";
  const std::string a = vsxfix::Answer({{longName, std::string(300, '1'), control, "\xFF\xFE", "9"}});
  Parsed p;
  auto rows = Parse(&p, a);
  ASSERT_EQ(rows.size(), 1u);
  // The name field holds 63 bytes, which would split the 32nd letter, so the cut falls back to 62.
  EXPECT_EQ(std::string(rows[0]->Name), longName.substr(0, 62));  // 31 whole letters
  EXPECT_EQ(std::string(rows[0]->Coordinates), std::string(63, '1'));
  EXPECT_STREQ(rows[0]->Type, "Tab here ");
  EXPECT_STREQ(rows[0]->Period, "\xFF\xFE");  // bytes that are not UTF-8 stay bytes
}

TEST(VSXAnswer, RequestPathForTheField) {
  constexpr double kRad = 3.14159265358979323846 / 180;
  char path[256];
  // 2000 pixels of 1.5 arcseconds are 3000, or 50 arcminutes; adding 1 gives 51.
  qpmtool::VSXRequestPath(187.5 * kRad, -5.25 * kRad, 2000, 1500, 1.5, 1.5, 255, path);
  EXPECT_STREQ(path, "/vsx/index.php?view=results.get&geom=b&format=d&coords=187.5000000+-5.2500000&size=51");
  // The side with more pixels sets the size: 400 times 3 is 1200 arcseconds, so 20 + 1.
  qpmtool::VSXRequestPath(10 * kRad, 0.0, 100, 400, 9.0, 3.0, 255, path);
  EXPECT_STREQ(path, "/vsx/index.php?view=results.get&geom=b&format=d&coords=10.0000000+%2B0.0000000&size=21");
  // Negative zero must give the plus sign and no minus before the digits. The size of 2.67 is cut
  // to 2.
  qpmtool::VSXRequestPath(10 * kRad, -0.0, 100, 100, 1.0, 1.0, 255, path);
  EXPECT_STREQ(path, "/vsx/index.php?view=results.get&geom=b&format=d&coords=10.0000000+%2B0.0000000&size=2");
}

TEST(VSXAnswer, SearchHelpers) {
  const char text[] = "ab<x>  <y> cd";
  EXPECT_EQ(qpmtool::FindText(text, sizeof text - 1, "cd", 0), 11);
  EXPECT_EQ(qpmtool::FindText(text, sizeof text - 1, "cd", 12), -1);
  // The c at 11 is within 12 bytes, but the d is not.
  EXPECT_EQ(qpmtool::FindText(text, 12, "cd", 0), -1);  // not within the length
  int64_t pos = 2;
  EXPECT_TRUE(qpmtool::SkipBlanksAndTags(text, sizeof text - 1, &pos));
  EXPECT_EQ(pos, 11);
  pos = 2;
  // The four bytes end before the '>' at index 4, so the tag counts as open.
  EXPECT_FALSE(qpmtool::SkipBlanksAndTags(text, 4, &pos));  // "<x" left open
}

}  // namespace
