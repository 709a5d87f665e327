// Path names on POSIX paths.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runlib/FIO.h"
#include "runlib/FIOR.h"
#include "testsupport/testsupport.h"
#include "win/error.h"

namespace {

// The size of a string is also the index of its terminating NUL. That suits the FIOR calls, which
// take the highest index of a buffer rather than its length, such as 63 for a 64-byte array.
uint32_t H(const std::string& s) { return static_cast<uint32_t>(s.size()); }

// The split is at the last '/'. The separator goes into neither part, except at the root, where
// dropping it would leave an empty directory: "/img.fit" gives "/" and "img.fit", while a bare
// "img.fit" gives an empty directory.
TEST(FiorTest, SplitPath) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
  };
  const Case cases[] = {
      {"/data/m31/img.fit", "/data/m31", "img.fit"},
      {"/img.fit", "/", "img.fit"},
      {"img.fit", "", "img.fit"},
      {"m31/img.fit", "m31", "img.fit"},
      {"/data/m31/", "/data/m31", ""},
      {"/", "/", ""},
      {"", "", ""},
      {"a\\b.fit", "", "a\\b.fit"},  // a backslash is an ordinary character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char dir[64], name[64];
    FIOR::SplitPathA(H(c.path), c.path, 63, dir, 63, name);
    EXPECT_STREQ(dir, c.dir);
    EXPECT_STREQ(name, c.name);

    // Widening byte by byte gives valid UTF-16 because the paths in the table are plain ASCII.
    std::u16string wpath(c.path, c.path + std::strlen(c.path));
    WCHAR wdir[64], wname[64];
    FIOR::SplitPathW(H(c.path), wpath.c_str(), 63, wdir, 63, wname);
    EXPECT_EQ(std::u16string(wdir), std::u16string(c.dir, c.dir + std::strlen(c.dir)));
    EXPECT_EQ(std::u16string(wname), std::u16string(c.name, c.name + std::strlen(c.name)));
  }
  // Cut at the caller's buffers.
  char dir[4], name[3];
  // The highest indexes 3 and 2 leave room for four and three characters. Both parts are longer,
  // so they fill their buffers without a terminating NUL, and the checks have to build strings of
  // a fixed length.
  FIOR::SplitPathA(18, "/data/m31/img.fit", 3, dir, 2, name);
  EXPECT_EQ(std::string(dir, 4), "/dat");
  EXPECT_EQ(std::string(name, 3), "img");
}

// Unlike SplitPath, the directory keeps its trailing '/' and the extension keeps its dot, so
// joining the parts gives back the input. A dot in a directory such as "v1.2" starts no extension,
// and of several dots in the name the last one splits.
TEST(FiorTest, SplitAllPath) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
  };
  const Case cases[] = {
      {"/data/v1.2/readme", "/data/v1.2/", "readme", ""},
      {"/data/img.fit", "/data/", "img", ".fit"},
      {"img.tar.gz", "", "img.tar", ".gz"},
      {"a..", "", "a.", "."},
      {"C:img.fit", "", "C:img", ".fit"},  // no drives here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The drive starts as "x" so that an empty result shows the call has written it.
    char drive[8] = "x", dir[64], name[64], ext[64];
    FIOR::SplitAllPathA(H(c.path), c.path, 7, drive, 63, dir, 63, name, 63, ext);
    EXPECT_STREQ(drive, "");
    EXPECT_STREQ(dir, c.dir);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(ext, c.ext);
    char joined[64];
    FIOR::MakeAllPathA(63, joined, 7, drive, 63, dir, 63, name, 63, ext);
    EXPECT_STREQ(joined, c.path);
  }
  char out[64];
  // Missing separators are filled in: a '/' after "/tmp" and a dot before "fit".
  FIOR::MakeAllPathA(63, out, 0, "", 4, "/tmp", 3, "img", 3, "fit");
  EXPECT_STREQ(out, "/tmp/img.fit");
}

// The calls treat edge cases differently. With "/opt/tavo/", ChangeExtension replaces the trailing
// separator and gives "/opt/tavo.ini", while AddExtension keeps it and gives "/opt/tavo/.ini".
// AddExtension leaves a path alone that already has an extension. For ".hidden", GetExtension
// reports "hidden", but WildcardTail gives a plain "*".
TEST(FiorTest, Extensions) {
  struct Case {
    const char* path;
    const char* get;      // GetExtension
    const char* changed;  // ChangeExtension "ini"
    const char* added;    // AddExtension "ini"
    const char* removed;  // RemoveExtension
    const char* tail;     // WildcardTail
  };
  const Case cases[] = {
      {"/opt/tavo/tavo.exe", "exe", "/opt/tavo/tavo.ini", "/opt/tavo/tavo.exe", "/opt/tavo/tavo", "/opt/tavo/*.exe"},
      {"/opt/tavo/tavo", "", "/opt/tavo/tavo.ini", "/opt/tavo/tavo.ini", "/opt/tavo/tavo", "/opt/tavo/*"},
      {"/opt/tavo/", "", "/opt/tavo.ini", "/opt/tavo/.ini", "/opt/tavo/", "/opt/tavo/*"},
      {"/opt/v1.2/tavo", "", "/opt/v1.2/tavo.ini", "/opt/v1.2/tavo.ini", "/opt/v1.2/tavo", "/opt/v1.2/*"},
      {"img.tar.gz", "gz", "img.tar.ini", "img.tar.gz", "img.tar", "*.gz"},
      {"img", "", "img.ini", "img.ini", "img", "*"},
      {".hidden", "hidden", ".ini", ".hidden", "", "*"},
      {"", "", "", ".ini", "", "*"},
      {".", "", ".", ".", "", "*"},
      {"/", "", "/", "/.ini", "/", "/*"},
      {"/a/..", "", "/a/..", "/a/..", "/a/.", "/a/*."},
      {"/a/.", "", "/a/.", "/a/.", "/a/", "/a/*"},
      {"/a//", "", "/a//", "/a//.ini", "/a//", "/a//*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char buf[64];
    FIOR::GetExtensionA(H(c.path), c.path, 63, buf);
    EXPECT_STREQ(buf, c.get);
    // The remaining calls edit the buffer in place, so the path is copied in again before each of
    // them.
    std::strcpy(buf, c.path);
    FIOR::ChangeExtensionA(63, buf, 3, "ini");
    EXPECT_STREQ(buf, c.changed);
    std::strcpy(buf, c.path);
    FIOR::AddExtensionA(63, buf, 3, "ini");
    EXPECT_STREQ(buf, c.added);
    std::strcpy(buf, c.path);
    FIOR::RemoveExtensionA(63, buf);
    EXPECT_STREQ(buf, c.removed);
    std::strcpy(buf, c.path);
    FIOR::WildcardTailA(63, buf);
    EXPECT_STREQ(buf, c.tail);
  }
  // Letter case is ignored, but the whole extension of the last component must match.
  EXPECT_TRUE(FIOR::IsExtensionA(12, "/img/M31.FIT", 3, "fit"));
  EXPECT_TRUE(FIOR::IsExtensionA(12, "/img/m31.fit", 3, "FIT"));
  EXPECT_FALSE(FIOR::IsExtensionA(12, "/img/m31.fits", 3, "fit"));
  EXPECT_FALSE(FIOR::IsExtensionA(12, "/img.fit/m31", 3, "fit"));

  // No room for the '*' after the separator: unchanged.
  char full[5] = {'/', 'a', 'b', 'c', '/'};
  FIOR::WildcardTailA(4, full);
  EXPECT_EQ(std::string(full, 5), "/abc/");
  // Changing the extension cuts at the buffer like every string operation.
  char small[8] = "a.b";
  // "a." takes two of the eight bytes, which leaves room for the six letters "longer" and none for
  // a NUL.
  FIOR::ChangeExtensionA(7, small, 8, "longerext");
  EXPECT_EQ(std::string(small, 8), "a.longer");
}

// Runs each test with a temporary folder as the current directory, so that the absolute form of a
// relative path is known. The current directory belongs to the whole process, so TearDown has to
// restore it for the tests that follow.
class FiorPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
  }
  testsupport::CTempFolder folder_{"fior"};
  // Initialised from folder_, which must therefore stay declared before it.
  std::string dir_ = folder_.Path();
  std::string cwd_;
};

// Each ".." removes one component but keeps the separator before it, so "/a/b/.." becomes "/a/"
// and a lone ".." becomes the parent folder with a trailing '/'. At the root it removes nothing.
// Blanks around the path are dropped, and relative paths start from the current directory.
TEST_F(FiorPathTest, ExpandPath) {
  struct Case {
    std::string path;
    std::string expanded;
  };
  const Case cases[] = {
      {"/a/./b/../c", "/a/c"},
      {"/..", "/"},
      {"/../../x", "/x"},
      {"/a/b/../../../c", "/c"},
      {"/a/b/", "/a/b/"},
      {"/a/b/..", "/a/"},
      {"  /a/b  ", "/a/b"},
      {"/a//..", "/a/"},
      {"x", dir_ + "/x"},
      {"./x/../y", dir_ + "/y"},
      {"..", dir_.substr(0, dir_.rfind('/') + 1)},
      {"", dir_ + "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char out[260];
    EXPECT_TRUE(FIOR::ExpandPathA(H(c.path), c.path.c_str(), 259, out));
    EXPECT_EQ(std::string(out), c.expanded);
  }
  // With an empty base directory a relative path stays relative, normalised;
  // ".." never climbs above its start.
  FIOR::CRed1A red;
  const Case relative[] = {
      {"a/./b/../c", "a/c"},
      {"../a", "a"},
      {"a/../../b", "b"},
      {"/x/../y", "/y"},
  };
  for (const Case& c : relative) {
    SCOPED_TRACE(c.path);
    char out[260];
    EXPECT_TRUE(red.ExpandPath2(H(c.path), c.path.c_str(), 259, out, FALSE));
    EXPECT_EQ(std::string(out), c.expanded);
  }
  std::strcpy(red.baseDir, "/base/dir");
  char out[260];
  // Here the path starts from baseDir, not from the current directory: ".." takes "dir" off
  // "/base/dir", and "x/y" is appended.
  EXPECT_TRUE(red.ExpandPath2(7, "../x/y", 259, out, FALSE));
  EXPECT_STREQ(out, "/base/x/y");
}

TEST_F(FiorPathTest, ExpandFailsRatherThanCut) {
  char out[260];
  // 300 characters that shrink to a short path are fine.
  const std::string shrinking = "/" + std::string(150, 'a') + "/" + std::string(150, 'b') + "/../../c";
  EXPECT_TRUE(FIOR::ExpandPathA(H(shrinking), shrinking.c_str(), 259, out));
  EXPECT_STREQ(out, "/c");

  const std::string at259 = "/" + std::string(258, 'a');
  EXPECT_TRUE(FIOR::ExpandPathA(H(at259), at259.c_str(), 259, out));
  EXPECT_EQ(std::string(out), at259);

  // These 260 characters would exactly fill the buffer, which the four-byte case below is allowed
  // to do. The failure therefore comes from a separate limit of 259 characters on the path itself.
  const std::string at260 = "/" + std::string(259, 'a');
  // Filled with 'X' so that the empty string after the failure is known to come from the call.
  std::memset(out, 'X', sizeof out);
  EXPECT_FALSE(FIOR::ExpandPathA(H(at260), at260.c_str(), 259, out));
  EXPECT_STREQ(out, "");
  EXPECT_EQ(FIO::IOresult(), ERROR_FILENAME_EXCED_RANGE);

  // The caller's buffer is too small for the result.
  char small[8];
  EXPECT_FALSE(FIOR::ExpandPathA(11, "/abc/defghi", 7, small));
  EXPECT_STREQ(small, "");
  // Exactly filling the buffer is a whole (unterminated) path.
  char exact[4];
  EXPECT_TRUE(FIOR::ExpandPathA(4, "/a/b", 3, exact));
  EXPECT_EQ(std::string(exact, 4), "/a/b");

  // The joins fail the same way.
  const std::string dir = "/" + std::string(200, 'd');
  const std::string name = std::string(100, 'n');
  // The joined path would have 201 + 1 + 100 = 302 characters.
  EXPECT_FALSE(FIOR::MakePathA(259, out, H(dir), dir.c_str(), H(name), name.c_str()));
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(FIOR::JoinPathA(259, out, H(dir), dir.c_str(), H(name), name.c_str()));
  EXPECT_STREQ(out, "");
}

// MakePath makes the result absolute through the current directory, while JoinPath leaves a
// relative directory relative. That also decides how far ".." can climb: from "rel/dir", three of
// them take MakePath to the parent of the temporary folder, but JoinPath stops at its start and
// gives "x".
TEST_F(FiorPathTest, MakeAndJoin) {
  struct Case {
    const char* dir;
    const char* name;
    std::string made;    // MakePath
    std::string joined;  // JoinPath
  };
  const Case cases[] = {
      {"/data/", "img.fit", "/data/img.fit", "/data/img.fit"},
      {"/data", "img.fit", "/data/img.fit", "/data/img.fit"},
      {"/data", "/other/img.fit", "/other/img.fit", "/other/img.fit"},
      {"/data/m31", "../m42/./img.fit", "/data/m42/img.fit", "/data/m42/img.fit"},
      {"/data", "../../../x", "/x", "/x"},
      {"rel/dir", "../../../x", dir_.substr(0, dir_.rfind('/') + 1) + "x", "x"},
      {"rel", "x", dir_ + "/rel/x", "rel/x"},
      {"", "x", dir_ + "/x", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dir) + " + " + c.name);
    char out[260];
    EXPECT_TRUE(FIOR::MakePathA(259, out, H(c.dir), c.dir, H(c.name), c.name));
    EXPECT_EQ(std::string(out), c.made);
    EXPECT_TRUE(FIOR::JoinPathA(259, out, H(c.dir), c.dir, H(c.name), c.name));
    EXPECT_EQ(std::string(out), c.joined);
  }
  // Without a current directory there is no absolute path to make.
  const std::string gone = dir_ + "/gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
  // The process has to be inside the folder when it is removed, so that asking for the current
  // directory fails. TearDown can still leave, because cwd_ is an absolute path.
  ASSERT_EQ(chdir(gone.c_str()), 0);
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  char out[260];
  EXPECT_FALSE(FIOR::ExpandPathA(1, "x", 259, out));
  EXPECT_STREQ(out, "");
}

}  // namespace
