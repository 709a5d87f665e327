// The registry scanner over the per-user store, including two processes
// sharing one store.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

#include "basetools/vscan.h"
#include "testsupport/testsupport.h"

namespace {

// Gives each test a private settings folder, so the scanners work on a store of their own.
class RegScan : public testing::Test {
 protected:
  // A failed assertion here keeps the test body from running without a private folder.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  // Create makes a missing key, while Init opens an existing one or fails. The number before a
  // string is the index of its last element; strlen points it at the NUL, which is accepted as the
  // end of the text.
  static bool Open(vscan::CRegScannerA& r, const char* path, bool create) {
    return create ? r.Create(0, "", uint32_t(strlen(path)), path, HKEY_CURRENT_USER)
                  : r.Init(0, "", uint32_t(strlen(path)), path, HKEY_CURRENT_USER);
  }
  testsupport::CPrivateSettings settings_;
  // Must stay below settings_, because members are initialised in order of declaration and this
  // one asks settings_ for its path.
  std::string dir_ = settings_.Path();
};

TEST_F(RegScan, OpenCreateAndSections) {
  vscan::CRegScannerA r;
  EXPECT_FALSE(Open(r, "Software\\Tavo\\Test", false));
  EXPECT_EQ(r.root, nullptr);
  ASSERT_TRUE(Open(r, "Software\\Tavo\\Test", true));
  r.Done();
  ASSERT_TRUE(Open(r, "software\\TAVO\\test", false));  // names ignore case

  // A missing section leaves the root selected.
  EXPECT_FALSE(r.SetSection(6, "Missing"));
  // Written right after the failed SetSection. Reading it back under SetRootSection further down
  // proves that it landed in the root.
  ASSERT_TRUE(r.SetKeyInt(4, "Level", -7));
  // Creates both levels of the path and selects the inner one, so Name is stored in One.
  ASSERT_TRUE(r.CreateSection(10, "Camera\\One"));
  ASSERT_TRUE(r.SetKeyStr(4, "Name", 3, "Luna"));
  ASSERT_TRUE(r.SetRootSection());
  int32_t level = 0;
  ASSERT_TRUE(r.GetKeyInt(4, "level", &level));
  EXPECT_EQ(level, -7);
  ASSERT_TRUE(r.SetSection(10, "CAMERA\\one"));
  char name[16];
  ASSERT_TRUE(r.GetKeyStr(4, "Name", HIGH(name), name));
  EXPECT_STREQ(name, "Luna");
  r.Done();
  EXPECT_EQ(r.root, nullptr);
  EXPECT_EQ(r.section, nullptr);
}

TEST_F(RegScan, TypedValuesCheckTypeAndSize) {
  vscan::CRegScannerA r;
  ASSERT_TRUE(Open(r, "Software\\Types", true));
  ASSERT_TRUE(r.SetKeyStr(4, "Text", 1, "42"));
  ASSERT_TRUE(r.SetKeyInt(4, "Dword", 2));
  ASSERT_TRUE(r.SetKeyCardPtr(4, "Qword", 0x0123456789ABCDEFull));
  const uint8_t three[3] = {1, 2, 3};
  ASSERT_TRUE(r.SetKeyBin(4, "Bin3", three, 3));

  // Every getter on the wrong type or size fails and leaves its output alone.
  int32_t i = 99;
  uint32_t c = 99;
  BOOLEAN b = 99;
  uint64_t q = 99;
  double d = 99.0;
  vcom::CRect rect;
  rect.Init(9, 9, 9, 9);
  char s[8] = "keep";
  EXPECT_FALSE(r.GetKeyInt(3, "Text", &i));
  EXPECT_FALSE(r.GetKeyCard(3, "Text", &c));
  EXPECT_FALSE(r.GetKeyBool(3, "Qword", &b));
  EXPECT_FALSE(r.GetKeyCardPtr(4, "Dword", &q));
  EXPECT_FALSE(r.GetKeyReal(3, "Bin3", &d));
  EXPECT_FALSE(r.GetKeyRect(3, "Bin3", &rect));
  EXPECT_FALSE(r.GetKeyStr(4, "Dword", HIGH(s), s));
  EXPECT_FALSE(r.GetKeyInt(4, "None", &i));
  EXPECT_EQ(i, 99);
  EXPECT_EQ(c, 99u);
  EXPECT_EQ(b, 99);
  EXPECT_EQ(q, 99u);
  EXPECT_EQ(d, 99.0);
  EXPECT_EQ(rect.left, 9);
  EXPECT_STREQ(s, "keep");

  int32_t parsed = 0;
  // Reads the string value as a number in the given base, where GetKeyInt refuses it for its type.
  EXPECT_TRUE(r.GetKeyIntS(3, "Text", &parsed, 10));
  EXPECT_EQ(parsed, 42);
  ASSERT_TRUE(r.SetKeyIntS(3, "Hex", -255, 16));
  ASSERT_TRUE(r.GetKeyIntS(2, "Hex", &parsed, 16));
  EXPECT_EQ(parsed, -255);
  ASSERT_TRUE(r.GetKeyBool(4, "Dword", &b));  // 2 reads as TRUE
  EXPECT_EQ(b, TRUE);
  ASSERT_TRUE(r.SetKeyBool(3, "Flag", TRUE));
  // The size goes in as the room in the buffer and comes back as the number of bytes stored, so it
  // must be set again before each call.
  uint32_t raw = 0, size = 4, type = 0;
  ASSERT_TRUE(r.GetKeyData(3, "Flag", &raw, &size, &type));
  EXPECT_EQ(raw, 1u);
  EXPECT_EQ(type, REG_DWORD);

  rect.Init(-3, 4, 500, 60);
  ASSERT_TRUE(r.SetKeyRect(3, "Rect", &rect));
  uint8_t bytes[32];
  size = sizeof bytes;
  ASSERT_TRUE(r.GetKeyData(3, "Rect", bytes, &size, &type));
  // Four 32-bit fields make 16 bytes.
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(type, REG_BINARY);
  vcom::CRect back;
  ASSERT_TRUE(r.GetKeyRect(3, "Rect", &back));
  EXPECT_TRUE(back.Equals(&rect));
  ASSERT_TRUE(r.SetKeyReal(3, "Real", -0.0));
  d = 1.0;
  ASSERT_TRUE(r.GetKeyReal(3, "Real", &d));
  // Since -0.0 == 0.0 holds, a plain comparison would not show a lost sign.
  EXPECT_TRUE(std::signbit(d));

  // A string of HIGH characters fits a buffer of HIGH + 1 bytes only with its NUL.
  char seven[8];
  ASSERT_TRUE(r.SetKeyStr(1, "S7", 6, "abcdefg"));
  ASSERT_TRUE(r.SetKeyStr(1, "S8", 7, "abcdefgh"));
  // The buffer has 8 bytes, so HIGH is 7: seven characters and the NUL fit exactly, while eight
  // characters would need a ninth byte. The second read then fails and leaves "old" in place.
  ASSERT_TRUE(r.GetKeyStr(1, "S7", HIGH(seven), seven));
  EXPECT_STREQ(seven, "abcdefg");
  strcpy(seven, "old");
  EXPECT_FALSE(r.GetKeyStr(1, "S8", HIGH(seven), seven));
  EXPECT_STREQ(seven, "old");
  ASSERT_TRUE(r.SetKeyStr(4, "Null", 0, ""));
  ASSERT_TRUE(r.GetKeyStr(4, "Null", HIGH(seven), seven));
  EXPECT_STREQ(seven, "");
  uint8_t bin[8];
  uint32_t binSize = sizeof bin;
  ASSERT_TRUE(r.GetKeyBin(3, "Bin3", bin, &binSize));
  EXPECT_EQ(binSize, 3u);
  // Room for 2 bytes is too little for the 3 stored, and the call fails instead of cutting the
  // data.
  binSize = 2;
  EXPECT_FALSE(r.GetKeyBin(3, "Bin3", bin, &binSize));
  r.Done();
}

TEST_F(RegScan, EnumerationAndRecursiveDelete) {
  vscan::CRegScannerA r;
  ASSERT_TRUE(Open(r, "Software\\Tree", true));
  // Paths count from the root even while another section is selected, so a and c do not end up
  // below b. The last one created stays selected for the write that follows.
  for (const char* s : {"b\\deep\\deeper", "a", "c\\x"}) ASSERT_TRUE(r.CreateSection(uint32_t(strlen(s)), s));
  ASSERT_TRUE(r.SetKeyInt(0, "v", 1));  // into c\x
  ASSERT_TRUE(r.SetRootSection());
  ASSERT_TRUE(r.SetKeyInt(1, "v2", 2));
  ASSERT_TRUE(r.SetKeyInt(1, "v1", 1));

  char name[32];
  std::string keys, values;
  uint32_t i = 0;
  while (r.EnumKey(HIGH(name), name, TRUE, i++)) keys += std::string(name) + ";";
  // Keys come out sorted although b was created first, whereas the values below come in the order
  // they were written.
  EXPECT_EQ(keys, "a;b;c;");
  // The call that ends the enumeration empties the name, unlike the typed getters, which leave
  // their output alone.
  EXPECT_STREQ(name, "");
  i = 0;
  while (r.EnumKey(HIGH(name), name, FALSE, i++)) values += std::string(name) + ";";
  EXPECT_EQ(values, "v2;v1;");
  char tiny[3];
  // The array could hold "v2" and its NUL, yet EnumKey refuses it: it wants one element more than
  // GetKeyStr does for a text of the same length.
  EXPECT_FALSE(r.EnumKey(HIGH(tiny), tiny, FALSE, 0));  // "v2" needs HIGH 3

  // Both sections have subkeys of their own, so the delete has to work through the whole tree
  // below them.
  ASSERT_TRUE(r.DeleteSection(1, "b"));
  ASSERT_TRUE(r.DeleteSection(1, "c"));
  EXPECT_FALSE(r.SetSection(6, "b\\deep"));
  keys.clear();
  i = 0;
  while (r.EnumKey(HIGH(name), name, TRUE, i++)) keys += std::string(name) + ";";
  EXPECT_EQ(keys, "a;");
  ASSERT_TRUE(r.ClearSection(0, ""));
  EXPECT_FALSE(r.EnumKey(HIGH(name), name, TRUE, 0));
  EXPECT_FALSE(r.EnumKey(HIGH(name), name, FALSE, 0));
  r.Done();
}

TEST_F(RegScan, TwoProcessesShareTheStore) {
  vscan::CRegScannerA r;
  ASSERT_TRUE(Open(r, "Software\\Shared", true));
  ASSERT_TRUE(r.SetKeyInt(5, "Parent", 1));

  // Both write their own values at the same time: none is lost.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens a scanner of its own instead of using the copy of r it got through fork.
    vscan::CRegScannerA c;
    bool ok = Open(c, "Software\\Shared", false);
    int32_t seen = 0;
    ok = ok && c.GetKeyInt(5, "Parent", &seen) && seen == 1;
    for (int i = 0; ok && i < 40; ++i) {
      const std::string n = "child" + std::to_string(i);
      ok = c.SetKeyInt(uint32_t(n.size() - 1), n.c_str(), i);
    }
    c.Done();
    // Ends the child at once, so it neither tears down its copy of the fixture nor goes on with
    // the remaining tests. Failed checks in the child would not reach the parent's report, so the
    // exit code carries the result.
    _exit(ok ? 0 : 1);
  }
  bool ok = true;
  for (int i = 0; ok && i < 40; ++i) {
    const std::string n = "parent" + std::to_string(i);
    ok = r.SetKeyInt(uint32_t(n.size() - 1), n.c_str(), i);
  }
  EXPECT_TRUE(ok);
  int status = 0;
  // The child must have finished before its values are read below.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // This process sees the other's writes without reopening.
  for (int i = 0; i < 40; ++i) {
    for (const char* who : {"child", "parent"}) {
      const std::string n = who + std::to_string(i);
      int32_t v = -1;
      EXPECT_TRUE(r.GetKeyInt(uint32_t(n.size() - 1), n.c_str(), &v)) << n;
      EXPECT_EQ(v, i) << n;
    }
  }
  r.Done();
}

TEST_F(RegScan, WideTwinAndShellFolders) {
  vscan::CRegScannerW w;
  const std::u16string path = u"Software\\\u017Dluv";
  ASSERT_TRUE(w.Create(0, u"", uint32_t(path.size() - 1), path.c_str(), HKEY_CURRENT_USER));
  ASSERT_TRUE(w.SetKeyStr(3, u"Name", 4, u"\u010Cesk\u00E1"));
  WCHAR buf[16];
  ASSERT_TRUE(w.GetKeyStr(3, u"name", HIGH(buf), buf));
  EXPECT_EQ(std::u16string(buf), u"\u010Cesk\u00E1");
  w.Done();
  // The A form reads the same value as UTF-8.
  vscan::CRegScannerA a;
  ASSERT_TRUE(Open(a, "Software\\\xC5\xBDluv", false));
  char text[16];
  ASSERT_TRUE(a.GetKeyStr(3, "Name", HIGH(text), text));
  // The literal is split because a hex escape takes as many hex digits as follow, and the "e" of
  // "esk" would be read as part of \x8C.
  EXPECT_STREQ(text, "\xC4\x8C" "esk\xC3\xA1");
  a.Done();

  vscan::CRegScannerA sf;
  // The test never creates this key, yet it opens without create, and its AppData value is the
  // private settings folder.
  ASSERT_TRUE(Open(sf, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", false));
  char appData[256];
  ASSERT_TRUE(sf.GetKeyStr(6, "AppData", HIGH(appData), appData));
  EXPECT_EQ(std::string(appData), dir_);
  sf.Done();

  // Without a config folder: defaults only, nothing saved.
  WinRegistrySetConfigFolder("");
  vscan::CRegScannerA none;
  EXPECT_FALSE(Open(none, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", false));
  EXPECT_FALSE(Open(none, "Software\\\xC5\xBDluv", false));
}

}  // namespace

namespace {

// The store that made ClearSection recurse for ever: a key "%00" below
// Software\App\Sec. It is refused as a whole, so clearing and deleting end.
TEST_F(RegScan, StoreWithAnUnopenableKeyEndsEveryClear) {
  const std::string store = dir_ + "/TAVO";
  // mkdir fails if the folder exists, so nothing in this test may touch the store before the data
  // file is in place.
  ASSERT_EQ(mkdir(store.c_str(), 0700), 0);
  // Needs TAVO_TEST_DATA to name the folder with the test data. The quotes keep paths with spaces
  // in one piece for the shell.
  const std::string copy = "cp '" + std::string(getenv("TAVO_TEST_DATA")) + "/reg_nul_keyname.registry' '" +
                           store + "/registry'";
  ASSERT_EQ(system(copy.c_str()), 0);
  WinRegistrySetConfigFolder(dir_.c_str());
  vscan::CRegScannerA r;
  // Because the file is refused as a whole, App cannot be opened even though the file contains it.
  // Create below then starts from an empty store.
  EXPECT_FALSE(Open(r, "Software\\App", false));
  ASSERT_TRUE(Open(r, "Software\\App", true));
  ASSERT_TRUE(r.CreateSection(9, "Sec\\Deep"));
  ASSERT_TRUE(r.ClearSection(2, "Sec"));
  ASSERT_TRUE(r.DeleteSection(2, "Sec"));
  EXPECT_FALSE(r.SetSection(2, "Sec"));
  r.Done();
  struct stat st {};
  // The refused file is kept under another name instead of being lost when the new store is
  // written.
  EXPECT_EQ(stat((store + "/registry.bad").c_str(), &st), 0);
}

}  // namespace
