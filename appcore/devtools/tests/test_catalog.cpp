/*
 * Writes small catalog texts to a temporary folder, reads them back with ReadCatalogFile, and
 * checks the nested list that comes out: catalogs, with their objects inside. Load does the
 * writing and reading, and Catalogs holds the list, finds entries by position and frees them at
 * the end of a test. The cases cover loose syntax, names cut to a fixed length, the sign of a
 * declination and a file that is absent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "devtools/catalog.h"
#include "testsupport/testsupport.h"

namespace {

using qteltool::CCatalogListElem;
using qteltool::CObjectListElem;

// Owns the list for one test. The destructor frees it even when an ASSERT leaves the test early,
// so pointers from At and Object must not outlive this struct.
struct Catalogs {
  vlist::CList list;
  ~Catalogs() { qteltool::FreeCatalogList(&list); }
  // Walks from the first element and returns null past the end. Callers that dereference the
  // result at once must assert the count first.
  CCatalogListElem* At(uint32_t i) {
    CCatalogListElem* c = nullptr;
    if (!list.GetFirst(&c)) return nullptr;
    while (i-- > 0)
      if (!list.GetNext(&c)) return nullptr;
    return c;
  }
  CObjectListElem* Object(uint32_t catalog, uint32_t i) {
    CCatalogListElem* c = At(catalog);
    CObjectListElem* o = nullptr;
    if (!c || !c->Objects.GetFirst(&o)) return nullptr;
    while (i-- > 0)
      if (!c->Objects.GetNext(&o)) return nullptr;
    return o;
  }
};

bool Load(testsupport::CTempFolder& dir, const std::string& text, Catalogs* c) {
  const std::string path = dir.File("catalog.ini");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before it is read. Binary mode keeps "\r\n" and "\n" exactly as the test spells them.
  std::ofstream(path, std::ios::binary) << text;
  return qteltool::ReadCatalogFile(path.c_str(), &c->list);
}

TEST(Catalog, ReadsSectionsAndObjectsAsWritten) {
  testsupport::CTempFolder dir;
  Catalogs c;
  ASSERT_TRUE(Load(dir,
                   "stray 1 2 3 4 5 6 before any section\r\n"
                   "[Messier]\r\n"
                   "M31 00 42 44.3 +41 16 09 Andromeda Galaxy\r\n"
                   "M2\t21  33 27.0 -00 49 00   Globular  in Aquarius \r\n"
                   "\r\n"
                   "[Bright\n"
                   "Vega 18 36 56.3 38 47 01 alpha Lyr\n"
                   "OnlyName\n"
                   "ABCDEFGHIJKLMNOPQRST 1x 2 3.5e1 -7y 8 9.25 " + std::string(40, 'd') + "\n"
                   "[]\n"
                   "[LongCatalogName] tail\n",
                   &c));
  // Four headers give four catalogs, the empty "[]" included; the stray line ahead of the first
  // header adds nothing.
  ASSERT_EQ(c.list.count, 4u);
  EXPECT_STREQ(c.At(0)->Name, "Messier");
  EXPECT_STREQ(c.At(1)->Name, "Bright");  // no closing bracket: the rest of the line
  EXPECT_STREQ(c.At(2)->Name, "");
  EXPECT_STREQ(c.At(3)->Name, "LongCata");
  ASSERT_EQ(c.At(0)->Objects.count, 2u);
  ASSERT_EQ(c.At(1)->Objects.count, 3u);

  struct Row {
    uint32_t catalog, index;
    const char* name;
    int32_t h, m;
    double s;
    int32_t d;
    bool negative;
    int32_t dm;
    double ds;
    const char* description;
  } rows[] = {
      {0, 0, "M31", 0, 42, 44.3, 41, false, 16, 9, "Andromeda Galaxy"},
      {0, 1, "M2", 21, 33, 27.0, 0, true, 49, 0, "Globular  in Aquarius"},
      {1, 0, "Vega", 18, 36, 56.3, 38, false, 47, 1, "alpha Lyr"},
      {1, 1, "OnlyName", 0, 0, 0, 0, false, 0, 0, ""},
      {1, 2, "ABCDEFGHIJKLMNOP", 1, 2, 35, -7, true, 8, 9.25, "dddddddddddddddddddddddddddddddd"},
  };
  // Numbers end at the first character that does not fit, so "1x" reads as 1 and "-7y" as -7,
  // while "3.5e1" is 35. Missing fields read as zero, and 40 letters of description are cut to 32.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CObjectListElem* o = c.Object(r.catalog, r.index);
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(o->Name, r.name);
    EXPECT_EQ(o->RAHours, r.h);
    EXPECT_EQ(o->RAMinutes, r.m);
    EXPECT_DOUBLE_EQ(o->RASeconds, r.s);
    EXPECT_EQ(o->DecDegrees, r.d);
    EXPECT_EQ(o->DecNegative, r.negative);
    EXPECT_EQ(o->DecMinutes, r.dm);
    EXPECT_DOUBLE_EQ(o->DecSeconds, r.ds);
    EXPECT_STREQ(o->Description, r.description);
  }
}

// The flag carries the sign that an integer 0 cannot. It must not flip degrees that are already
// negative: true with -45 stays -45, and false with -12 30 36 gives -(12 + 0.5 + 0.01) = -12.51.
TEST(Catalog, MinusZeroDegreesStaysSouth) {
  constexpr double kDeg = M_PI / 180;
  struct {
    bool negative;
    int32_t d, m;
    double s, degrees;
  } cases[] = {
      {true, 0, 49, 0, -49.0 / 60}, {false, 0, 30, 0, 0.5},   {true, -45, 0, 0, -45},
      {false, -12, 30, 36, -12.51}, {false, 41, 16, 9, 41.2691666666667},
  };
  for (const auto& k : cases)
    EXPECT_NEAR(qteltool::SexagesimalToRadians(k.negative, k.d, k.m, k.s, kDeg), k.degrees * kDeg,
                1e-12);
}

TEST(Catalog, CutsNeverSplitACharacter) {
  testsupport::CTempFolder dir;
  Catalogs c;
  // "é" is two bytes: the name's 16th byte and the header's 8th would split one.
  const std::string e = "\xC3\xA9";
  // The prefix is 14 bytes, so 14 + 241 = 255 and the two bytes of "é" are the 256th and 257th.
  const std::string longLine = "X 1 2 3 4 5 6 " + std::string(241, 'a') + e + "tail";
  ASSERT_EQ(longLine.size(), 14u + 241 + 2 + 4);
  ASSERT_TRUE(Load(dir, "[abcdefg" + e + "]\n" + "ABCDEFGHIJKLMNO" + e + "Z 1 2 3 4 5 6 x\n" +
                            longLine + "\n",
                   &c));
  ASSERT_EQ(c.list.count, 1u);
  EXPECT_STREQ(c.At(0)->Name, "abcdefg");
  EXPECT_STREQ(c.Object(0, 0)->Name, "ABCDEFGHIJKLMNO");
  // 256 bytes end inside "é": the line splits before it, and the rest is an object.
  ASSERT_EQ(c.At(0)->Objects.count, 3u);
  EXPECT_STREQ(c.Object(0, 2)->Name, (e + "tail").c_str());
}

TEST(Catalog, MissingFileKeepsTheList) {
  testsupport::CTempFolder dir;
  Catalogs c;
  ASSERT_TRUE(Load(dir, "[A]\nx 1 2 3 4 5 6\n", &c));
  // A failed read must return false and leave the catalog loaded above in place.
  EXPECT_FALSE(qteltool::ReadCatalogFile(dir.File("none.ini").c_str(), &c.list));
  EXPECT_EQ(c.list.count, 1u);
  char path[300];
  qteltool::CatalogFilePath(sizeof path - 1, path);
  const std::string p = path;
  // "/catalog.ini" is 12 characters long.
  EXPECT_EQ(p.substr(p.size() - 12), "/catalog.ini");
}

}  // namespace
