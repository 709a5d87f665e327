// Replacing whole files: the old file survives every failure.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "runlib/FIO.h"
#include "runlib/FIOReplace.h"
#include "testsupport/testsupport.h"
#include "win/error.h"

namespace {

namespace fs = std::filesystem;

// Checks whole-file replacement on real files in a temporary folder of the test's own. Replace
// hands path and content to FIO::ReplaceFileA with explicit lengths, Read fetches the bytes back,
// and Entries counts what the folder holds, so a leftover temporary file shows up as a wrong
// count. One test covers success, the other the failures and their error codes.
class ReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  std::string P(const char* name) const { return (dir_ / name).string(); }
  static std::string Read(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  static BOOLEAN Replace(const std::string& p, const std::string& bytes) {
    return FIO::ReplaceFileA(uint32_t(p.size()), p.c_str(), bytes.size(), bytes.data());
  }
  size_t Entries() const { return size_t(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())); }
  testsupport::CTempFolder folder_{"fio_replace"};
  fs::path dir_ = folder_.Path();
};

TEST_F(ReplaceTest, NewAndReplacedFilesKeepModeAndLinks) {
  const std::string a = P("a.bin");
  ASSERT_TRUE(Replace(a, "first"));
  EXPECT_EQ(Read(a), "first");
  chmod(a.c_str(), 0640);
  const std::string link = P("link.bin");
  fs::create_symlink(a, link);
  // The explicit length 7 keeps the trailing NUL, so content is proved to go by size and not to
  // stop at a NUL.
  ASSERT_TRUE(Replace(link, std::string("second\0", 7)));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Read(a), std::string("second\0", 7));
  struct stat st;
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The two entries are a.bin and link.bin.
  EXPECT_EQ(Entries(), 2u);  // no temporary left
  ASSERT_TRUE(Replace(a, ""));
  EXPECT_EQ(Read(a), "");
}

TEST_F(ReplaceTest, FailuresLeaveTheOldFileAndSayWhy) {
  const std::string folder = P("folder");
  fs::create_directory(folder);
  EXPECT_FALSE(Replace(folder, "x"));
  EXPECT_NE(FIO::IOresult(), 0u);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(Replace(P("missing/x.bin"), "x"));
  EXPECT_TRUE(FIO::IOresult() == ERROR_PATH_NOT_FOUND || FIO::IOresult() == ERROR_FILE_NOT_FOUND);
  // A name of 300 characters exceeds the 255 that usual Linux file systems allow.
  const std::string tooLong = "/tmp/" + std::string(300, 'n');
  EXPECT_FALSE(Replace(tooLong, "x"));
  EXPECT_EQ(FIO::IOresult(), uint32_t(ERROR_FILENAME_EXCED_RANGE));
  // Only the subfolder remains after the three failures.
  EXPECT_EQ(Entries(), 1u);
}

}  // namespace
