// Filter texts, the filter list from registry and ini, and the camera ini lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "basetools/vscan.h"
#include "drivers/filters.h"
#include "drivers/testhost.h"
#include "win/registry.h"

namespace {

using qdrvcom::TFilter;

// Each text is split at commas into name, colour and offset, with blanks around a part dropped.
// Colours hold red in the low byte, so LRED is 0x0000FF and plain red 0x00007F. An unknown colour
// name, a malformed number such as 12x or 4q, or a missing part reads as 0 and does not reject the
// line. The last case cuts a 40-character name to 31.
TEST(Filters, ParseFilterLine) {
  struct Case {
    const char* text;
    const char* name;
    uint32_t colour;
    int32_t offset;
  } const cases[] = {
      {"Ha, LRED, -120", "Ha", 0x0000FF, -120},
      {"Clear,16777215", "Clear", 0xFFFFFF, 0},
      {"  R ,red, 15 ", "R", 0x00007F, 15},
      {"G, lgreen, +7", "G", 0x00FF00, 7},
      {"X, PURPLE, 3", "X", 0, 3},
      {"Y, 12x, 4q", "Y", 0, 0},
      {"Z", "Z", 0, 0},
      {"", "", 0, 0},
      {"0123456789012345678901234567890123456789, WHITE, -1", "0123456789012345678901234567890", 0xFFFFFF, -1},
  };
  for (const Case& c : cases) {
    TFilter f = qdrvcom::ParseFilterLine(c.text);
    EXPECT_STREQ(f.name, c.name) << c.text;
    EXPECT_EQ(f.colour, c.colour) << c.text;
    EXPECT_EQ(f.offset, c.offset) << c.text;
  }
  // Every name of the table, in any case.
  const char* names[] = {"BLACK", "BLUE",  "GREEN", "CYAN",   "RED",   "MAGENTA",  "YELLOW",  "LGRAY",
                         "DGRAY", "LBLUE", "LGREEN", "LCYAN", "LRED",  "LMAGENTA", "LYELLOW", "WHITE"};
  // Paired with names by index, so an entry added or moved in one array must be added or moved in
  // the other.
  const uint32_t colours[] = {0x000000, 0x7F0000, 0x007F00, 0x7F7F00, 0x00007F, 0x7F007F, 0x007F7F, 0xBFBFBF,
                              0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  for (size_t i = 0; i < 16; i++) {
    std::string lower = names[i];
    for (char& ch : lower) ch = char(std::tolower(ch));
    // Starts at 1, a value no colour in the table has, so a lookup that returned true without
    // storing anything would fail even for BLACK, which is 0.
    uint32_t c = 1;
    EXPECT_TRUE(qdrvcom::ColourByName(lower.c_str(), &c)) << names[i];
    EXPECT_EQ(c, colours[i]) << names[i];
  }
}

class FilterList : public ::testing::Test {
 protected:

  // Writes the values under the subkey of this camera id, where a value's name is the filter's
  // position. With micrometre at -1 the flag is not written at all; 0 and 1 store it as false or
  // true.
  void Registry(uint32_t id, std::initializer_list<std::pair<const char*, const char*>> values,
                int micrometre = -1) {
    vscan::CRegScannerA reg;
    std::string key = std::string(qdrvcom::FilterRegistryKey) + "\\" + std::to_string(id);
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_TRUE(reg.Create(0, "", uint32_t(key.size()), key.c_str(), HKEY_CURRENT_USER));
    for (auto& v : values) reg.SetKeyStr(uint32_t(strlen(v.first)), v.first, uint32_t(strlen(v.second)), v.second);
    if (micrometre >= 0) reg.SetKeyBool(HIGH("MicrometerFilterOffset"), "MicrometerFilterOffset", BOOLEAN(micrometre));
    reg.Done();
  }
  std::string Ini(const std::string& name, const std::string& text) {
    std::string path = folder.File(name);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(qdrvtest::WriteFile(path, text));
    return path;
  }
  // Ends every name with a semicolon, so one string comparison checks count and order together; an
  // empty list gives an empty string.
  static std::string Names(const std::vector<TFilter>& list) {
    std::string s;
    for (const TFilter& f : list) s += std::string(f.name) + ";";
    return s;
  }

  testsupport::CPrivateSettings config;
  qdrvtest::CTempFolder folder;
};

TEST_F(FilterList, RegistryFirstThenIni) {
  using P = qdrvcom::TFilterPadding;
  // Six lines for a count of five: the nameless one takes position 2, B is the fifth and "extra"
  // is never reached. Four names remain, which Always fills up to five and IniLinesOnly does not.
  std::string ini = Ini("a.ini", "[filters]\nL, WHITE, 0=x\n=no name\nR,RED,5\nG\nB\nextra\n[driver]\nk=1\n");
  bool um = false;
  // No registry key: ini lines, the line without a name counts as a position but adds nothing.
  EXPECT_EQ(Names(qdrvcom::LoadFilters({7, 5, ini, P::Always}, &um)), "L;R;G;B;<undefined>;");
  EXPECT_EQ(Names(qdrvcom::LoadFilters({7, 5, ini, P::IniLinesOnly}, &um)), "L;R;G;B;");
  // Fewer lines than positions.
  std::string shortIni = Ini("b.ini", "[filters]\nL\nR\n");
  // IniLinesOnly still pads positions that have no line, here 3 and 4, but only when the section
  // has lines: without the section the list stays empty.
  EXPECT_EQ(Names(qdrvcom::LoadFilters({7, 4, shortIni, P::IniLinesOnly}, &um)), "L;R;<undefined>;<undefined>;");
  std::string noSection = Ini("c.ini", "[driver]\n");
  EXPECT_EQ(Names(qdrvcom::LoadFilters({7, 2, noSection, P::IniLinesOnly}, &um)), "");
  EXPECT_EQ(Names(qdrvcom::LoadFilters({7, 2, noSection, P::Always}, &um)), "<undefined>;<undefined>;");
  EXPECT_FALSE(um);

  // The registry takes the place of the ini; empty values are skipped, the
  // first missing number ends it, values past the count are not read.
  Registry(7, {{"1", "Ha, LRED, -120"}, {"2", ""}, {"3", "OIII,LCYAN,4"}, {"5", "never"}}, 1);
  // Value 2 is empty and passed over, value 4 is missing and stops the reading before 5.
  // IniLinesOnly adds no padding to a registry list, while Always below adds three entries to
  // reach five.
  std::vector<TFilter> list = qdrvcom::LoadFilters({7, 5, ini, P::IniLinesOnly}, &um);
  EXPECT_EQ(Names(list), "Ha;OIII;");
  EXPECT_EQ(list[0].colour, 0x0000FFu);
  EXPECT_EQ(list[0].offset, -120);
  EXPECT_TRUE(um);
  EXPECT_EQ(Names(qdrvcom::LoadFilters({7, 5, ini, P::Always}, &um)), "Ha;OIII;<undefined>;<undefined>;<undefined>;");
  EXPECT_EQ(Names(qdrvcom::LoadFilters({7, 1, ini, P::Always}, &um)), "Ha;");
  // Another camera id sees only its own subkey; count 0 reads nothing.
  EXPECT_EQ(Names(qdrvcom::LoadFilters({8, 2, shortIni, P::Always}, &um)), "L;R;");
  EXPECT_EQ(Names(qdrvcom::LoadFilters({7, 0, ini, P::Always}, &um)), "");
  // A false flag never clears it.
  Registry(9, {{"1", "A"}}, 0);
  // Still true from camera 7, so it is lowered first to show that a stored 0 does not raise it.
  um = false;
  qdrvcom::LoadFilters({9, 1, "", P::Always}, &um);
  EXPECT_FALSE(um);
}

// The lookup is tried against copies of a real plug-in under chosen names.
TEST(CameraIni, Order) {
  qdrvtest::CTempFolder dir;
  std::string simcam = qdrvtest::ProgramFolder() + "/simcam.so";
  struct Case {
    const char* library;
    std::vector<const char*> files;
    const char* expect;  // file name found, "" none
  } const cases[] = {
      {"camnet.so", {"camnet.12.ini", "camnet.ini", "camneta.12.ini"}, "camnet.12.ini"},
      {"camnet.so", {"camnet.ini", "camneta.12.ini"}, "camnet.ini"},
      {"camnet.so", {"camneta.12.ini", "camneta.ini"}, "camneta.12.ini"},
      {"camnet.so", {"camneta.ini"}, "camneta.ini"},
      {"CAMNET.so", {"camneta.ini", "camneta.12.ini"}, ""},
      {"CAMNET.so", {"CAMNET.ini"}, "CAMNET.ini"},
      {"camnet.so", {"camnet.13.ini"}, ""},
  };
  int n = 0;
  // Every case gets a numbered folder of its own, so no ini of an earlier case can be found.
  for (const Case& c : cases) {
    std::string sub = dir.Path() + "/" + std::to_string(n++);
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    std::string lib = sub + "/" + c.library;
    ASSERT_TRUE(qdrvtest::CopyFile(simcam, lib));
    for (const char* f : c.files) ASSERT_TRUE(qdrvtest::WriteFile(sub + "/" + f, "[driver]\n"));
    qdrvtest::CTestHost host;
    ASSERT_TRUE(host.Load(lib));
    // Files named after the library itself come first, the one with the camera id before the plain
    // one. The camneta names follow in the same order, but only if the library is called camnet.so
    // in exactly that case, which is why CAMNET.so finds none of them.
    std::string found = qdrvcom::FindCameraIni(host.Module(), 12, "camnet.so", "camneta");
    // The number printed on failure is already incremented, one above the folder's name.
    EXPECT_EQ(found, c.expect[0] ? sub + "/" + c.expect : std::string()) << c.library << " " << n;
    host.Unload();
    for (const char* f : c.files) unlink((sub + "/" + f).c_str());
    unlink(lib.c_str());
    // Removes only an empty folder, so the ini files and the library go first.
    rmdir(sub.c_str());
  }
}

}  // namespace
