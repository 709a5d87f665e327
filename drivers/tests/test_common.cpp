// The plug-ins' support code: paths beside the library, bounded copies, the
// error text and the file-version block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "drivers/cmdqueue.h"
#include "drivers/common.h"
#include "drivers/testhost.h"

namespace {

// A buffer with canaries on both sides, to see that nothing is written past HIGH.
struct Guarded {
  std::vector<unsigned char> bytes;
  size_t size;
  explicit Guarded(size_t n) : bytes(n + 32, 0xA5), size(n) {}
  char* data() { return reinterpret_cast<char*>(bytes.data() + 16); }
  bool intact() const {
    for (size_t i = 0; i < 16; i++)
      if (bytes[i] != 0xA5 || bytes[16 + size + i] != 0xA5) return false;
    return true;
  }
};

TEST(Common, CopiesStayInsideTheBuffer) {
  struct Case {
    uint32_t high;
    const char* text;
    const char* expect;  // as the buffer reads with its HIGH
  } const cases[] = {{0, "abc", "a"}, {2, "abc", "abc"}, {3, "abc", "abc"}, {10, "", ""}, {4, "abcdefgh", "abcde"}};
  for (const Case& c : cases) {
    Guarded g(c.high + 1);
    qdrvcom::CopyText(c.high, g.data(), c.text);
    EXPECT_TRUE(g.intact()) << c.high << " " << c.text;
    EXPECT_EQ(std::string(g.data(), strnlen(g.data(), c.high + 1)), c.expect);
  }
  // Size form: size bytes at most, always NUL-terminated when size > 0.
  Guarded s(4);
  qdrvcom::CopyTextSize(4, s.data(), "abcdef");
  EXPECT_TRUE(s.intact());
  EXPECT_STREQ(s.data(), "abc");
  Guarded z(0);
  qdrvcom::CopyTextSize(0, z.data(), "abc");
  EXPECT_TRUE(z.intact());
  qdrvcom::CopyText(5, nullptr, "abc");  // a null buffer is left alone
}

TEST(Common, ErrorTextKeeps128CharactersAcrossThreads) {
  static qdrvcom::CErrorText error;
  std::string longText(300, 'x');
  error.Set(longText.c_str());
  Guarded g(200);
  error.Get(199, g.data());
  EXPECT_TRUE(g.intact());
  EXPECT_EQ(std::strlen(g.data()), 128u);
  Guarded small(8);
  error.Get(7, small.data());
  EXPECT_TRUE(small.intact());

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([t] {
      char buf[129];
      for (int i = 0; i < 500; i++) {
        error.Set(t % 2 ? "CCD camera not connected to USB" : "Camera does not support this feature");
        error.Get(128, buf);
        ASSERT_TRUE(!std::strcmp(buf, "CCD camera not connected to USB") ||
                    !std::strcmp(buf, "Camera does not support this feature"))
            << buf;
      }
    });
  for (auto& th : threads) th.join();
}

TEST(Common, PathsBesideTheModuleNeverTheCurrentFolder) {
  HMODULE self = qdrvcom::ModuleOf(reinterpret_cast<const void*>(&qdrvcom::CopyText));
  ASSERT_NE(self, nullptr);
  char path[4096];
  ASSERT_TRUE(qdrvcom::ModulePath(self, sizeof path - 1, path));
  std::string program = qdrvtest::ProgramFolder() + "/drivers_tests";
  EXPECT_EQ(std::string(path), program);
  // No extension: appended; an extension: replaced.
  char ini[4096];
  ASSERT_TRUE(qdrvcom::SiblingPath(self, "ini", sizeof ini - 1, ini));
  EXPECT_EQ(std::string(ini), program + ".ini");
  // A result that does not fit is refused rather than cut to another name.
  char tiny[8];
  EXPECT_FALSE(qdrvcom::SiblingPath(self, "ini", sizeof tiny - 1, tiny));
  size_t exact = program.size() + 4;
  std::vector<char> fits(exact + 1);
  EXPECT_TRUE(qdrvcom::SiblingPath(self, "ini", uint32_t(exact), fits.data()));
  EXPECT_FALSE(qdrvcom::SiblingPath(self, "ini", uint32_t(exact - 1), fits.data()));
  EXPECT_FALSE(qdrvcom::SiblingPath(nullptr, "ini", sizeof ini - 1, ini));
}

TEST(Common, FileVersionIsReadFromTheStampedBlock) {
  qdrvtest::CTempFolder dir;
  ASSERT_FALSE(dir.Path().empty());
  ASSERT_TRUE(qdrvtest::CopyFile(qdrvtest::ProgramFolder() + "/simcam.so", dir.File("simcam.so")));
  qdrvtest::CTestHost host;
  ASSERT_TRUE(host.Load(dir.File("simcam.so")));
  qdrvcom::TFileVersion v{9, 9, 9, 9};
  ASSERT_TRUE(qdrvcom::ReadFileVersion(host.Module(), &v));
  EXPECT_EQ(v.Major, TAVO_VERSION_MAJOR);
  EXPECT_EQ(v.Minor, TAVO_VERSION_MINOR);
  EXPECT_EQ(v.Build, TAVO_VERSION_PATCH);
  // The plug-in's sibling ini is in the private folder, by the module's own path.
  char ini[4096];
  ASSERT_TRUE(qdrvcom::SiblingPath(host.Module(), "7.ini", sizeof ini - 1, ini));
  EXPECT_EQ(std::string(ini), dir.File("simcam.7.ini"));
  // A module without the block reads as no version.
  HMODULE self = qdrvcom::ModuleOf(reinterpret_cast<const void*>(&qdrvcom::CopyText));
  v = {9, 9, 9, 9};
  EXPECT_FALSE(qdrvcom::ReadFileVersion(self, &v));
  EXPECT_EQ(v.Major + v.Minor + v.Build + v.Revision, 0);
  EXPECT_FALSE(qdrvcom::ReadFileVersion(nullptr, &v));
}

// Overtaking commands keep their own order among themselves, ahead of the rest.
TEST(CommandQueue, OvertakingCommandsKeepTheirOrder) {
  const struct {
    const char* what;
    std::vector<std::pair<int, bool>> puts;  // element, overtakes
    std::vector<int> run;                    // PutFirst run after the puts (may be empty)
    std::vector<int> want;
  } cases[] = {
      {"plain", {{1, false}, {2, false}}, {}, {1, 2}},
      {"stop then move after a go-to", {{1, false}, {2, false}, {8, true}, {9, true}}, {}, {8, 9, 1, 2}},
      {"on an empty queue", {{8, true}, {9, true}, {1, false}}, {}, {8, 9, 1}},
      {"a run behind a stop", {{1, false}, {8, true}}, {5, 6}, {8, 5, 6, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qdrvcom::CCommandQueue<int> q;
    for (const auto& [e, first] : c.puts) q.Put(e, first);
    if (!c.run.empty()) q.PutFirst(c.run.data(), c.run.size());
    std::vector<int> got;
    for (int e; q.Take(&e);) got.push_back(e);
    EXPECT_EQ(got, c.want);
  }
  // What was taken no longer overtakes: a later urgent command goes to the head.
  qdrvcom::CCommandQueue<int> q;
  q.Put(8, true);
  q.Put(1, false);
  int e = 0;
  ASSERT_TRUE(q.Take(&e));
  q.Put(9, true);
  ASSERT_TRUE(q.Take(&e));
  EXPECT_EQ(e, 9);
  q.Put(7, true);
  q.Clear();
  q.Put(2, false);
  q.Put(6, true);
  ASSERT_TRUE(q.Take(&e));
  EXPECT_EQ(e, 6);
}

}  // namespace
