// File associations in the HKCR part of the registry, and command strings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "basetools/vassoc.h"
#include "basetools/vscan.h"
#include "testsupport/testsupport.h"

namespace {

class Assoc : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  // Returns void because the ASSERT macros need it. A failed one leaves only Put, not the calling
  // test.
  static void Put(const char* key, const char* value) {
    vscan::CRegScannerA r;
    ASSERT_TRUE(r.Create(0, "", uint32_t(strlen(key)), key, HKEY_CLASSES_ROOT));
    ASSERT_TRUE(r.SetKeyStr(0, "", uint32_t(strlen(value)), value));
    r.Done();
  }
  // Declared before dir_, whose initialiser calls settings_.Path(): members are built in
  // declaration order.
  testsupport::CPrivateSettings settings_;
  std::string dir_ = settings_.Path();
};

TEST_F(Assoc, CommandOfTheClassElseOfTheExtension) {
  Put(".fts", "FitsFile");
  Put("FitsFile\\shell\\Open\\command", "\"/usr/bin/viewer\" \"%1\"");
  Put(".qsf", "MissingClass");
  Put(".qsf\\shell\\Open\\command", "/usr/bin/editor %1");
  Put(".raw", "");
  char out[256];
  // The 3 is the index of the last character of ".fts", not its length of 4. The extension names
  // the class FitsFile, and that class supplies the command.
  ASSERT_TRUE(vscan::GetExecStrByExtA(3, ".fts", HIGH(out), out));
  EXPECT_STREQ(out, "\"/usr/bin/viewer\" \"%1\"");
  // No key is made for MissingClass, so the command comes from under .qsf itself; the upper-case
  // spelling has to find it too.
  ASSERT_TRUE(vscan::GetExecStrByExtA(3, ".QSF", HIGH(out), out));
  EXPECT_STREQ(out, "/usr/bin/editor %1");
  EXPECT_FALSE(vscan::GetExecStrByExtA(3, ".raw", HIGH(out), out));  // no command anywhere
  EXPECT_FALSE(vscan::GetExecStrByExtA(3, ".xyz", HIGH(out), out));
  char small[8];
  // The command for .qsf has 18 characters and cannot fit in 8, so the lookup must fail.
  EXPECT_FALSE(vscan::GetExecStrByExtA(3, ".qsf", HIGH(small), small));

  WCHAR wide[256];
  ASSERT_TRUE(vscan::GetExecStrByExtW(3, u".fts", HIGH(wide), wide));
  EXPECT_EQ(std::u16string(wide), u"\"/usr/bin/viewer\" \"%1\"");
}

TEST(CompleteExecStr, Placeholders) {
  const char* two[] = {"/data/a b.fts", "second"};
  // A null entry inside the count ends substitution just as a missing argument does: "run %1 %2
  // tail" stops at "run x ".
  const char* withNull[] = {"x", nullptr};
  struct Case {
    const char* templ;
    const char* const* args;
    uint32_t count;
    // One more than the number of substitutions, or 0 when there are none: two arguments put in
    // give 3.
    uint32_t result;
    const char* out;
  } cases[] = {
      {"\"/usr/bin/viewer\" \"%1\"", two, 1, 2, "\"/usr/bin/viewer\" \"/data/a b.fts\""},
      {"view %S and %S.", two, 2, 3, "view /data/a b.fts and second."},
      {"view %2 %1", two, 2, 3, "view second /data/a b.fts"},
      {"plain command", two, 2, 0, "plain command"},
      {"run %1 %L %*", two, 1, 2, "run /data/a b.fts %L %*"},  // not ours: left as they are
      {"run %%1!", two, 1, 2, "run /data/a b.fts!"},
      {"run %1 %2 tail", two, 1, 2, "run /data/a b.fts "},  // missing argument: substitution ends
      {"run %1 %2 tail", withNull, 2, 2, "run x "},
      {"%1 first", two, 1, 2, "/data/a b.fts first"},
  };
  for (const Case& c : cases) {
    // Filled afresh for each case, so output left by an earlier one cannot satisfy a check.
    char out[256] = "unchanged";
    EXPECT_EQ(vscan::CompleteExecStrA(out, c.templ, c.args, c.count), c.result) << c.templ;
    EXPECT_STREQ(out, c.out) << c.templ;
  }
  char out[256] = "unchanged";
  EXPECT_EQ(vscan::CompleteExecStrA(out, "", two, 2), 0xFFFFFFFFu);
  EXPECT_STREQ(out, "unchanged");

  // The result is cut at 256 characters.
  const std::string longArg(300, 'a');
  const char* big[] = {longArg.c_str()};
  char cut[256];
  EXPECT_EQ(vscan::CompleteExecStrA(cut, "x %1", big, 1), 2u);
  // Two characters plus 254 of the 300 fill all 256 places and leave no terminator, so the length
  // is given explicitly.
  EXPECT_EQ(std::string(cut, 256), "x " + longArg.substr(0, 254));

  const WCHAR* wideArgs[] = {u"\u010C.fts"};
  WCHAR wout[256];
  EXPECT_EQ(vscan::CompleteExecStrW(wout, u"open \"%1\"", wideArgs, 1), 2u);
  EXPECT_EQ(std::u16string(wout), u"open \"\u010C.fts\"");
}

}  // namespace
