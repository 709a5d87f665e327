// System texts, module paths, resources, the text clipboard, quoted path items
// and the library's start-up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>

#include "basetools/vcom_sys.h"
#include "basetools/vcrypt.h"
#include "runlib/Storage.h"
#include "win/clipboard.h"
#include "win/error.h"

namespace {

// The generator as the program found it before main (after the libraries'
// start-up, before any test drew from it).
struct StartState {
  // Both halves start at zero, so a capture that never happened would show up in
  // LoadingSeedsTheCipherGenerator, which expects a state that is not all zero.
  uint32_t w = 0;
  uint16_t h = 0;
  // Has to run from a namespace-scope object. Built inside a test, it could record a state that
  // earlier tests had already moved on.
  StartState() { vcrypt::GetRND(&w, &h); }
} gStart;

TEST(VcomSys, ErrorTextsLoseTheirLineEnd) {
  char text[256];
  vcom::GetErrorMessageA(ERROR_FILE_NOT_FOUND, HIGH(text), text);
  const size_t n = strlen(text);
  ASSERT_GT(n, 0u);
  // A leftover CR or LF would be below 32. The cast keeps bytes from 128 up from counting as
  // negative where char is signed.
  EXPECT_GE(uint8_t(text[n - 1]), 32);
  WCHAR wide[256];
  vcom::GetErrorMessageW(ERROR_FILE_NOT_FOUND, HIGH(wide), wide);
  EXPECT_EQ(std::char_traits<char16_t>::length(wide), n);  // ASCII text
  // The buffer still holds the previous message here, so the empty result shows that an unknown
  // code clears it.
  vcom::GetErrorMessageA(0x7FFFFFF0u, HIGH(text), text);
  EXPECT_STREQ(text, "");
  char tiny[4] = "xyz";
  vcom::GetErrorMessageA(ERROR_FILE_NOT_FOUND, HIGH(tiny), tiny);  // does not fit: empty
  EXPECT_STREQ(tiny, "");
}

// The 12 is the index of the last character of the 13-character names, not their length. HIGH
// passes the buffer size in the same way.
TEST(VcomSys, ModulePaths) {
  char path[512];
  EXPECT_FALSE(vcom::GetModulePathA(12, "notloaded.dll", HIGH(path), path));
  // A failed lookup still leaves the requested name in the buffer, so only the return value tells
  // it from a real path.
  EXPECT_STREQ(path, "notloaded.dll");
  WCHAR wpath[512];
  EXPECT_FALSE(vcom::GetModulePathW(12, u"notloaded.dll", HIGH(wpath), wpath));
  EXPECT_EQ(std::u16string(wpath), u"notloaded.dll");

  ASSERT_TRUE(vcom::GetModulePathA(12, "basetools.dll", HIGH(path), path));
  const std::string p = path;
  EXPECT_EQ(p.front(), '/');
  // The module is asked for by its .dll name but found as the Linux shared object.
  EXPECT_NE(p.find("libbasetools.so"), std::string::npos) << p;
  ASSERT_TRUE(vcom::GetModulePathW(12, u"basetools.dll", HIGH(wpath), wpath));
  // Widens the narrow path byte by byte, which matches only while the path is plain ASCII.
  EXPECT_EQ(std::u16string(wpath), std::u16string(p.begin(), p.end()));
  char small[8];
  EXPECT_FALSE(vcom::GetModulePathA(12, "basetools.dll", HIGH(small), small));  // a cut path is no path
}

TEST(VcomSys, Resources) {
  static const char data[] = "icon bytes";
  // A made-up handle: the resources are registered and looked up under this value without loading
  // a module.
  HMODULE m = reinterpret_cast<HMODULE>(uintptr_t(0x1000));
  vcom::AddResourceA(m, "Main", "ICON", data, sizeof data);
  // The name is the number 7 carried in a pointer, the Win32 form of an integer resource id, and
  // must not be read as a string.
  vcom::AddResourceA(m, reinterpret_cast<LPCSTR>(uintptr_t(7)), "RCDATA", data, 4);
  uint32_t size = 99;
  // Registered as "Main" and "ICON", so a match here means that case is ignored in both the name
  // and the type.
  EXPECT_EQ(vcom::GetResourceByNameA(m, 3, "MAIN", 3, "icon", &size), data);
  EXPECT_EQ(size, sizeof data);
  // Only the low 16 bits of the id count: 0x10007 finds resource 7.
  EXPECT_EQ(vcom::GetResourceByRefA(m, 0x10007, 5, "RCDATA", &size), data);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(vcom::GetResourceByRefA(m, 8, 5, "RCDATA", &size), nullptr);
  // A miss sets the size to zero instead of leaving the 4 from the lookup before.
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(vcom::GetResourceByNameA(nullptr, 3, "Main", 3, "ICON", &size), nullptr);
}

TEST(VcomSys, TextClipboard) {
  vcom::StringClipCopyA(4, "hello");
  char* text = nullptr;
  uint32_t count = 0;
  vcom::TextClipPasteA(&text, &count);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, count), "hello");
  // The paste hands over a block that the caller must release through Storage.
  Storage::Free(&text);

  char buf[4];
  vcom::StringClipPasteA(HIGH(buf), buf);  // cut to the buffer, without NUL
  EXPECT_EQ(std::string(buf, 4), "hell");

  // The CF_TEXT block stands in for UTF-16 text and the other way round.
  ASSERT_TRUE(OpenClipboard(nullptr));
  HGLOBAL w = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(w, nullptr);
  // The locked memory still belongs to the clipboard, so it is unlocked but not freed.
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(w))), u"hello");
  GlobalUnlock(w);
  ASSERT_TRUE(CloseClipboard());

  vcom::TextClipCopyA("", 0);
  vcom::TextClipPasteA(&text, &count);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(count, 0u);

  // While another thread holds the clipboard, copying does nothing.
  vcom::TextClipCopyA("kept", 4);
  // Handshake between the threads: 1 means the holder has the clipboard open, 2 means the copy
  // attempt is over and it may close.
  std::atomic<int> step{0};
  std::thread holder([&] {
    EXPECT_TRUE(OpenClipboard(nullptr));
    step = 1;
    while (step != 2) std::this_thread::yield();
    EXPECT_TRUE(CloseClipboard());
  });
  while (step != 1) std::this_thread::yield();
  vcom::TextClipCopyA("lost", 4);
  step = 2;
  holder.join();
  vcom::StringClipPasteA(HIGH(buf), buf);
  EXPECT_EQ(std::string(buf, 4), "kept");
}

TEST(VcomSys, QuotedPathItems) {
  // The index counts items from zero and bufHigh is the last usable index: 7 allows seven
  // characters and the NUL.
  struct Case {
    const char* text;
    uint32_t index;
    uint32_t bufHigh;
    bool ok;
    const char* item;
  } cases[] = {
      {"one two three", 2, 31, true, "three"},
      {"  one   two  ", 1, 31, true, "two"},
      {"\"/a b/c\" d", 0, 31, true, "/a b/c"},
      {"\"/a b/c\" d", 1, 31, true, "d"},
      {"\"unterminated item", 0, 31, true, "unterminated item"},
      {"one two", 2, 31, false, ""},
      {"", 0, 31, false, ""},
      {"   ", 0, 31, false, ""},
      {"\"\" x", 1, 31, false, ""},
      {"abcdefgh", 0, 7, false, ""},  // does not fit: no success with an empty item
      {"abcdefg", 0, 7, true, "abcdefg"},
  };
  for (const Case& c : cases) {
    // Starts as "junk" so that the failing cases prove the buffer is emptied.
    char buf[32] = "junk";
    EXPECT_EQ(bool(vcom::ParseLongPathNameA(uint32_t(strlen(c.text)), c.text, c.bufHigh, buf, c.index)), c.ok)
        << c.text << " #" << c.index;
    EXPECT_STREQ(buf, c.item) << c.text;
  }

  // Each path is put in quotes with a space between them, and an empty path is left out. Two
  // quoted two-character paths take 9 characters, so the NUL needs index 9.
  struct Slice {
    const char* a;
    const char* b;
    uint32_t high;
    bool ok;
    const char* out;
  } slices[] = {
      {"/x y", "/z", 63, true, "\"/x y\" \"/z\""},
      {"", "/z", 63, true, "\"/z\""},
      {"/x", "", 63, true, "\"/x\""},
      {"", "", 63, true, ""},
      {"/x", "/z", 7, false, "\"/x\" \"/z"},
      {"/x", "/z", 8, false, "\"/x\" \"/z\""},  // no room for the NUL
      {"/x", "/z", 9, true, "\"/x\" \"/z\""},
  };
  for (const Slice& s : slices) {
    char buf[64];
    EXPECT_EQ(bool(vcom::SliceLongPathsA(s.high, buf, uint32_t(strlen(s.a)), s.a, uint32_t(strlen(s.b)), s.b)),
              s.ok);
    // A failed join can fill the buffer without a NUL, so the length is bounded by the buffer.
    EXPECT_EQ(std::string(buf, strnlen(buf, s.high + 1)), s.out);
  }
}

TEST(VcomSys, LoadingSeedsTheCipherGenerator) {
  // The library's start-up ran InitModule: the state found before main is
  // the one InitModule sets.
  vcrypt::SetRND(0, 0);
  // The state was zeroed just before, so what is read next comes from this call alone.
  vcrypt::InitModule();
  uint32_t w = 0;
  uint16_t h = 0;
  vcrypt::GetRND(&w, &h);
  EXPECT_EQ(gStart.w, w);
  EXPECT_EQ(gStart.h, h);
  EXPECT_TRUE(w != 0 || h != 0);
}

}  // namespace
