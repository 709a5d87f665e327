// The registry store and the clipboard store of the Windows-service layer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "testsupport/testsupport.h"
#include "win/clipboard.h"
#include "win/registry.h"

namespace {

// Checks the registry calls against the text file that backs them, then the clipboard calls
// against their in-process store. Each registry test gets a private settings folder from the
// fixture, makes keys with Make and looks at the saved file with StoreText. Several tests damage,
// replace or block that file and then check what the calls answer and what is left on disk.
// WinRegistrySetConfigFolder drops the cached state, so calls after it must read the file again.
// The clipboard test needs no fixture; it covers ownership between threads and a hook that fetches
// on open and publishes after a change.
class Registry : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  std::string StoreText() const { return testsupport::ReadFile(dir_ + "/TAVO/registry"); }
  static HKEY Make(const char* path) {
    HKEY k = nullptr;
    // EXPECT is used because the ASSERT macros need a function returning void. On failure the
    // caller gets the null handle; otherwise it must close the key.
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              LSTATUS(ERROR_SUCCESS));
    return k;
  }
  // Must stay declared before dir_, whose initializer calls Path(): members are built in
  // declaration order.
  testsupport::CPrivateSettings settings_;
  std::string dir_ = settings_.Path();
};

TEST_F(Registry, QuerySizesAndNamesIgnoringCase) {
  HKEY k = Make("Software\\Sizes");
  const char text[] = "twelve chars";
  // Sizes are in bytes and include the NUL: 12 characters are stored as 13 bytes.
  ASSERT_EQ(RegSetValueExA(k, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), 0);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExA(k, "TEXT", nullptr, &type, nullptr, &size), 0);  // size only
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, sizeof text);
  // Filled beforehand to show that a too small buffer is left untouched, while size is raised from
  // 4 to the 13 bytes needed.
  char small[4] = "abc";
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExA(k, "text", nullptr, &type, reinterpret_cast<BYTE*>(small), &size),
            LSTATUS(ERROR_MORE_DATA));
  EXPECT_EQ(size, sizeof text);
  EXPECT_STREQ(small, "abc");
  size = 0;
  EXPECT_EQ(RegQueryValueExA(k, "none", nullptr, &type, nullptr, &size), LSTATUS(ERROR_FILE_NOT_FOUND));

  // The W form sees UTF-16 text of twice the size.
  WCHAR wide[32];
  // The W form counts bytes too, not characters: 64 go in and 26 come back for 13 UTF-16 units.
  size = sizeof wide;
  ASSERT_EQ(RegQueryValueExW(k, u"Text", nullptr, &type, reinterpret_cast<BYTE*>(wide), &size), 0);
  EXPECT_EQ(size, 2 * sizeof text);
  EXPECT_EQ(std::u16string(wide), u"twelve chars");

  // The name keeps the case it was made with.
  ASSERT_EQ(RegSetValueExA(k, "TEXT", 0, REG_DWORD, reinterpret_cast<const BYTE*>("\1\0\0\0"), 4), 0);
  char name[16];
  DWORD nameSize = sizeof name;
  ASSERT_EQ(RegEnumValueA(k, 0, name, &nameSize, nullptr, &type, nullptr, nullptr), 0);
  EXPECT_STREQ(name, "Text");
  EXPECT_EQ(type, REG_DWORD);
  // Nothing at index 1 shows that setting "TEXT" replaced the value "Text", type included, and did
  // not add a second one.
  EXPECT_EQ(RegEnumValueA(k, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr), LSTATUS(ERROR_NO_MORE_ITEMS));
  EXPECT_EQ(RegCloseKey(k), 0);
  EXPECT_EQ(RegCloseKey(k), LSTATUS(ERROR_INVALID_HANDLE));
}

TEST_F(Registry, KeysDeletionAndAccess) {
  // "b" is made before "A", so the enumeration below can only give "A" first if it sorts. The
  // missing parent keys are made along the way.
  HKEY a = Make("Software\\T\\b");
  HKEY b = Make("Software\\T\\A\\deep");
  HKEY t = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\t", 0, KEY_READ, &t), 0);
  char name[8];
  DWORD n = sizeof name;
  ASSERT_EQ(RegEnumKeyExA(t, 0, name, &n, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(name, "A");  // in name order
  EXPECT_EQ(n, 1u);
  // The size is both input and output: room for one character cannot hold "b" and its NUL. It must
  // be set again before each call, as the last one may have changed it.
  n = 1;
  EXPECT_EQ(RegEnumKeyExA(t, 1, name, &n, nullptr, nullptr, nullptr, nullptr), LSTATUS(ERROR_MORE_DATA));
  n = sizeof name;
  ASSERT_EQ(RegEnumKeyExA(t, 1, name, &n, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(name, "b");
  EXPECT_EQ(RegEnumKeyExA(t, 2, name, &n, nullptr, nullptr, nullptr, nullptr), LSTATUS(ERROR_NO_MORE_ITEMS));

  // A read-only handle writes nothing.
  const DWORD one = 1;
  EXPECT_EQ(RegSetValueExA(t, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
            LSTATUS(ERROR_ACCESS_DENIED));
  // A key with subkeys stays; its handles die with it.
  EXPECT_EQ(RegDeleteKeyA(t, "A"), LSTATUS(ERROR_ACCESS_DENIED));
  // The path is relative to the open key t. "deep" has no subkeys, so it can go, although b is
  // still open on it.
  EXPECT_EQ(RegDeleteKeyA(t, "A\\deep"), 0);
  EXPECT_EQ(RegSetValueExA(b, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
            LSTATUS(ERROR_KEY_DELETED));
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\T\\A\\deep", 0, KEY_READ, &t), LSTATUS(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegConnectRegistryA("otherhost", HKEY_CURRENT_USER, &t), LSTATUS(ERROR_BAD_NETPATH));
  RegCloseKey(a);
  RegCloseKey(b);
}

TEST_F(Registry, StoreSurvivesReloadAndKeepsABrokenFileAside) {
  HKEY k = Make("Software\\Odd names");
  // The explicit length keeps the leading NUL. The bytes and the name below hold NUL, line break,
  // percent sign and a trailing space, which a line-based text file must escape to read back
  // unchanged.
  const std::string data("\0\1%\n", 4);
  const char* odd = "line\nbreak %41 and trailing ";
  ASSERT_EQ(RegSetValueExA(k, odd, 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()), 4), 0);
  ASSERT_EQ(RegSetValueExA(k, "", 0, REG_BINARY, nullptr, 0), 0);
  RegCloseKey(k);
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/TAVO/registry").c_str(), &st), 0);
  // The store is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  WinRegistrySetConfigFolder(dir_.c_str());  // drops everything cached
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Odd names", 0, KEY_READ, &k), 0);
  char buf[8];
  DWORD type = 0, size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(k, odd, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), 0);
  EXPECT_EQ(std::string(buf, size), data);
  size = sizeof buf;
  // A null name reads the value that was set under the empty name; its data is zero bytes long,
  // which is a success and not a missing value.
  ASSERT_EQ(RegQueryValueExA(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), 0);
  EXPECT_EQ(size, 0u);
  RegCloseKey(k);

  // Answered values are never written to the file.
  EXPECT_EQ(StoreText().find("AppData"), std::string::npos);

  // A cut-off store reads as empty and is kept aside on the next write.
  const std::string whole = StoreText();
  {
    // The inner block closes the file, so the shortened text is on disk before the next registry
    // call.
    std::ofstream f(dir_ + "/TAVO/registry", std::ios::binary | std::ios::trunc);
    f << whole.substr(0, whole.size() - 3);
  }
  // No call drops the cache here: the open itself must notice that the file has changed.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Odd names", 0, KEY_READ, &k), LSTATUS(ERROR_FILE_NOT_FOUND));
  // Making a key is the write that moves the broken file to registry.bad and starts a new store.
  k = Make("Software\\Fresh");
  RegCloseKey(k);
  std::ifstream bad(dir_ + "/TAVO/registry.bad", std::ios::binary);
  std::stringstream s;
  s << bad.rdbuf();
  EXPECT_EQ(s.str(), whole.substr(0, whole.size() - 3));
  EXPECT_NE(StoreText().find("Fresh"), std::string::npos);
}

// Key names the API could never open (a NUL or a backslash after
// unescaping) make the whole store unreadable, kept aside as registry.bad.
TEST_F(Registry, UnopenableNamesInTheStoreAreRefused) {
  // TAVO_TEST_DATA must be set, as a std::string cannot be built from a null pointer.
  std::ifstream repro(std::string(getenv("TAVO_TEST_DATA")) + "/reg_nul_keyname.registry", std::ios::binary);
  std::stringstream nul;
  nul << repro.rdbuf();
  // An unopened file would give an empty text, and an empty text would not test the NUL name.
  ASSERT_FALSE(nul.str().empty());
  // In the store %5C stands for a backslash and %00 for a NUL. The last case passes its length,
  // 40, because the constructor would otherwise stop at the raw NUL.
  const std::string cases[] = {
      nul.str(),
      "TAVO registry 1\nK HKCU\\Software\\A%5Cb\n",
      "TAVO registry 1\nK HKCU\\Software\\App\nV 1 41 a%00b\n",
      std::string("TAVO registry 1\nK HKCU\\Software\\App\\x\0y\n", 40),  // a raw NUL
  };
  // Nothing has been written yet in this test, so the folder must be made by hand before the file
  // can be planted.
  ASSERT_EQ(mkdir((dir_ + "/TAVO").c_str(), 0700), 0);
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    // The temporary stream is closed at the end of the statement, before the cache is dropped and
    // the file is read again.
    std::ofstream(dir_ + "/TAVO/registry", std::ios::binary | std::ios::trunc) << text;
    WinRegistrySetConfigFolder(dir_.c_str());
    HKEY k = nullptr;
    // The third case does hold a well-formed Software\App key. It is still not found, because one
    // bad value name refuses the whole store.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\App", 0, KEY_READ, &k), LSTATUS(ERROR_FILE_NOT_FOUND));
    k = Make("Software\\Fresh");
    RegCloseKey(k);
    std::ifstream bad(dir_ + "/TAVO/registry.bad", std::ios::binary);
    std::stringstream s;
    s << bad.rdbuf();
    // registry.bad must hold this round's text, so a copy left by the round before has to be
    // replaced.
    EXPECT_EQ(s.str(), text);
    EXPECT_NE(StoreText().find("Fresh"), std::string::npos);
  }
}

TEST_F(Registry, ConfigFolderFromTheEnvironment) {
  const std::string xdg = dir_ + "/xdg";
  setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  // A null folder means that the environment decides.
  WinRegistrySetConfigFolder(nullptr);
  char folder[512];
  WinRegistryGetConfigFolder(folder, sizeof folder);
  EXPECT_EQ(std::string(folder), xdg);
  HKEY k = Make("Software\\Env");
  RegCloseKey(k);
  struct stat st {};
  // The test never made the xdg folder, so saving the key must have created it and TAVO below it.
  EXPECT_EQ(stat((xdg + "/TAVO/registry").c_str(), &st), 0);

  HKEY sf = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                          0, KEY_READ, &sf),
            0);
  char path[512];
  DWORD size = sizeof path, type = 0;
  ASSERT_EQ(RegQueryValueExA(sf, "AppData", nullptr, &type, reinterpret_cast<BYTE*>(path), &size), 0);
  // AppData is answered from the current config folder; no test stored it.
  EXPECT_EQ(std::string(path), xdg);
  const char other[] = "/elsewhere";
  EXPECT_EQ(RegSetValueExA(sf, "AppData", 0, REG_SZ, reinterpret_cast<const BYTE*>(other), sizeof other),
            LSTATUS(ERROR_ACCESS_DENIED));
  RegCloseKey(sf);

  // Neither a usable XDG_CONFIG_HOME nor HOME: the store lives in memory only.
  setenv("XDG_CONFIG_HOME", "relative/path", 1);
  const char* home = getenv("HOME");
  // Copied before unsetenv, as the pointer from getenv need not stay valid after the environment
  // changes.
  const std::string savedHome = home ? home : "";
  unsetenv("HOME");
  WinRegistrySetConfigFolder(nullptr);
  // A length of 0 means there is no folder. A relative XDG_CONFIG_HOME does not count as one.
  EXPECT_EQ(WinRegistryGetConfigFolder(folder, sizeof folder), 0u);
  k = Make("Software\\Volatile");
  const DWORD one = 1;
  EXPECT_EQ(RegSetValueExA(k, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), 0);
  RegCloseKey(k);
  // With no config folder there is nothing to answer for AppData, so the whole key is missing.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                          0, KEY_READ, &sf),
            LSTATUS(ERROR_FILE_NOT_FOUND));
  // The environment belongs to the process, so later tests would run without HOME.
  if (!savedHome.empty()) setenv("HOME", savedHome.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  // A missing folder and an empty one both give an empty listing, so either passes.
  std::string cmd = "test -z \"$(ls -A '" + dir_ + "/TAVO' 2>/dev/null)\"";
  EXPECT_EQ(system(cmd.c_str()), 0);  // nothing saved in the test's folder
}

TEST_F(Registry, BatchWritesOnceAndAFailedCommitKeepsTheOldStore) {
  HKEY k = Make("Software\\Batch");
  const DWORD one = 1;
  ASSERT_EQ(RegSetValueExA(k, "Old", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), 0);
  const std::string before = StoreText();

  // Changes inside a batch stay off the store until the commit.
  ASSERT_EQ(WinRegistryBeginBatch(), 0);
  ASSERT_EQ(RegDeleteValueA(k, "Old"), 0);
  ASSERT_EQ(RegSetValueExA(k, "New", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), 0);
  EXPECT_EQ(StoreText(), before);
  ASSERT_EQ(WinRegistryCommitBatch(), 0);
  EXPECT_NE(StoreText().find("New"), std::string::npos);
  EXPECT_EQ(StoreText().find("Old"), std::string::npos);
  const std::string committed = StoreText();

  // A commit that cannot write answers the error, leaves the store as it was and
  // drops the changes.
  ASSERT_EQ(WinRegistryBeginBatch(), 0);
  ASSERT_EQ(RegDeleteValueA(k, "New"), 0);
  const std::string tavo = dir_ + "/TAVO";
  // A plain file where the folder should be makes the commit fail without relying on permissions,
  // which would not stop root.
  ASSERT_EQ(rename(tavo.c_str(), (tavo + ".keep").c_str()), 0);
  { std::ofstream blocker(tavo); }
  EXPECT_NE(WinRegistryCommitBatch(), 0);
  ASSERT_EQ(unlink(tavo.c_str()), 0);
  ASSERT_EQ(rename((tavo + ".keep").c_str(), tavo.c_str()), 0);
  EXPECT_EQ(StoreText(), committed);
  DWORD type = 0, size = 0;
  // The deletion is undone in memory as well as on disk, and the key handle opened before the
  // batch still works.
  EXPECT_EQ(RegQueryValueExA(k, "New", nullptr, &type, nullptr, &size), 0);
  RegCloseKey(k);
}

TEST(Clipboard, OwnershipFormatsAndHook) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  const UINT fits = RegisterClipboardFormatA("TAVO FITS image");
  // Registered formats get numbers from 0xC000 up, apart from predefined ones such as CF_TEXT.
  EXPECT_GE(fits, 0xC000u);
  EXPECT_EQ(RegisterClipboardFormatA("tavo fits IMAGE"), fits);
  char name[64];
  EXPECT_GT(GetClipboardFormatNameA(fits, name, sizeof name), 0);
  EXPECT_STREQ(name, "TAVO FITS image");
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 3);
  memcpy(GlobalLock(h), "abc", 3);
  GlobalUnlock(h);
  // On success the clipboard owns the block, so the test must not free h.
  EXPECT_EQ(SetClipboardData(fits, h), h);
  EXPECT_EQ(SetClipboardData(CF_TEXT, nullptr), nullptr);

  // Another thread cannot open it meanwhile.
  bool other = true;
  // Joined at once, so other can be read without a race. It starts as true, so only a refused open
  // makes it false.
  std::thread([&] { other = OpenClipboard(nullptr); }).join();
  EXPECT_FALSE(other);
  ASSERT_TRUE(CloseClipboard());
  EXPECT_FALSE(CloseClipboard());
  EXPECT_TRUE(IsClipboardFormatAvailable(fits));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));

  struct Seen {
    std::atomic<int> fetched{0}, published{0};
  } seen;
  // The first function runs on open and replaces the store with outside content; the second runs
  // on a close that follows a change. The 13 bytes are the 12 characters and the NUL.
  WinClipboardHook hook{&seen,
                        [](void* c) {
                          static_cast<Seen*>(c)->fetched++;
                          WinClipboardStoreClear();
                          WinClipboardStorePut(CF_TEXT, "from outside", 13);
                        },
                        [](void* c) { static_cast<Seen*>(c)->published++; }};
  EXPECT_EQ(WinSetClipboardHook(&hook), nullptr);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(seen.fetched, 1);
  // The block still belongs to the clipboard: lock, read and unlock it, but do not free it.
  HGLOBAL t = GetClipboardData(CF_TEXT);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(static_cast<const char*>(GlobalLock(t)), "from outside");
  GlobalUnlock(t);
  // The fetch cleared the store, so the format set before the hook is gone.
  EXPECT_FALSE(IsClipboardFormatAvailable(fits));
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(seen.published, 0);  // nothing changed here
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(seen.published, 1);
  // The second open fetched the text again, but the emptying came after it and wins.
  EXPECT_EQ(WinClipboardStoreCount(), 0u);
  // The hook is kept by address, so it must be removed before the locals hook and seen go out of
  // scope.
  EXPECT_EQ(WinSetClipboardHook(nullptr), &hook);
}

}  // namespace
