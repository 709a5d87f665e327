// File handles, raw I/O, names, directories, times and searches.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include "runlib/FIO.h"
#include "testsupport/testsupport.h"
#include "win/error.h"

namespace {

// Gives each test a temporary folder of its own and puts the working directory back afterwards,
// because a test may change it for the whole process. Files are prepared and checked with plain
// POSIX calls, so an error in the tested functions cannot hide itself.
class FioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty dir_ the helper P would build names directly under the root directory, so the
    // test must stop here.
    ASSERT_FALSE(dir_.empty());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
  }
  void TearDown() override {
    // TearDown runs before the members are destroyed, so the process has left the test folder by
    // the time folder_ goes away.
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
  }
  std::string P(const std::string& name) const { return dir_ + "/" + name; }
  // The ASSERTs return from this helper only; the calling test goes on, with the failure recorded.
  void Write(const std::string& path, const std::string& content) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
  }
  std::string Read(const std::string& path) {
    std::string s;
    const int fd = open(path.c_str(), O_RDONLY);
    // The marker keeps a missing file apart from an empty one, which gives "".
    if (fd < 0) return "<missing>";
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
  }
  static bool Exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
  }
  // The size serves as the high index, which is the position of the NUL behind c_str().
  static uint32_t H(const std::string& s) { return static_cast<uint32_t>(s.size()); }

  // Must stay declared before dir_, since members are initialised in declaration order and dir_ is
  // taken from folder_.
  testsupport::CTempFolder folder_{"fio"};
  std::string dir_ = folder_.Path();
  std::string cwd_;
};

using Opener = HANDLE (*)(uint32_t, const char*, uint32_t);

TEST_F(FioTest, OpeningModes) {
  struct Case {
    const char* what;
    Opener open;
    bool exists;
    bool opens;
    uint64_t sizeAfter;
    uint64_t posAfter;
    bool createdWhenMissing;
  };
  // Only Create makes a missing file, and it empties an existing one. Append requires the file to
  // exist and starts at its end, so the five bytes of "hello" give position 5.
  const Case cases[] = {
      {"Open existing", FIO::OpenA, true, true, 5, 0, false},
      {"Open missing", FIO::OpenA, false, false, 0, 0, false},
      {"OpenRead existing", FIO::OpenReadA, true, true, 5, 0, false},
      {"OpenRead missing", FIO::OpenReadA, false, false, 0, 0, false},
      {"Create existing", FIO::CreateA, true, true, 0, 0, false},
      {"Create missing", FIO::CreateA, false, true, 0, 0, true},
      {"Append existing", FIO::AppendA, true, true, 5, 5, false},
      {"Append missing", FIO::AppendA, false, false, 0, 0, false},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new name for each row keeps files made by earlier rows from turning a missing case into an
    // existing one.
    const std::string name = P("f" + std::to_string(i++));
    if (c.exists) Write(name, "hello");
    const HANDLE h = c.open(H(name), name.c_str(), 0);
    if (!c.opens) {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(FIO::IOresult(), ERROR_FILE_NOT_FOUND);
      EXPECT_FALSE(Exists(name)) << "a failed open must create nothing";
      continue;
    }
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(FIO::IOresult(), 0u);
    EXPECT_EQ(FIO::Size(h), c.sizeAfter);
    EXPECT_EQ(FIO::GetPos(h), c.posAfter);
    // The close-on-exec flag keeps the descriptor from leaking into programs started by this
    // process.
    const int flags = fcntl(winfile::FdFromHandle(h), F_GETFD);
    EXPECT_TRUE(flags & FD_CLOEXEC);
    FIO::Close(h);
    EXPECT_EQ(FIO::IOresult(), 0u);
  }
}

TEST_F(FioTest, AppendWritesAtTheEnd) {
  const std::string name = P("log");
  Write(name, "abc");
  const HANDLE h = FIO::AppendA(H(name), name.c_str(), 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The high is 2 because the literal has a NUL behind "de", while the count of 2 keeps that NUL
  // out of the file. No Seek comes first: the write relies on the position left by AppendA.
  FIO::WrBin(h, 2, "de", 2);
  EXPECT_EQ(FIO::IOresult(), 0u);
  FIO::Close(h);
  EXPECT_EQ(Read(name), "abcde");
}

TEST_F(FioTest, OpenReadRefusesWritesAndDirectories) {
  const std::string name = P("ro");
  Write(name, "x");
  HANDLE h = FIO::OpenReadA(H(name), name.c_str(), 1);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The buffer arguments are valid, so the error can come only from the read-only handle.
  FIO::WrBin(h, 0, "y", 1);
  EXPECT_NE(FIO::IOresult(), 0u);
  FIO::Close(h);
  EXPECT_EQ(Read(name), "x");
  // A plain POSIX open for reading succeeds on a directory, so this refusal needs a check of its
  // own.
  h = FIO::OpenReadA(H(dir_), dir_.c_str(), 1);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_NE(FIO::IOresult(), 0u);
}

// A name of `total` characters below the test folder.
std::string NameOfLength(const std::string& dir, size_t total) {
  // Common file systems limit one path component to 255 bytes, so a name this long is split over a
  // subfolder. A second call finds the subfolder already there, and the failing mkdir does no
  // harm.
  const std::string sub = dir + "/" + std::string(100, 'd');
  mkdir(sub.c_str(), 0755);
  // The 1 stands for the slash. With a 20-character dir, sub has 121 characters and a total of 259
  // leaves 137. The total must exceed sub.size() + 1, or the unsigned subtraction wraps.
  const size_t rest = total - sub.size() - 1;
  return sub + "/" + std::string(rest, 'n');
}

TEST_F(FioTest, NamesAtTheBufferLimit) {
  // 259 characters and a NUL make 260, the longest name accepted; one more character is refused
  // rather than shortened, since a cut name could denote another file.
  const std::string ok = NameOfLength(dir_, 259);
  const std::string tooLong = NameOfLength(dir_, 260);
  ASSERT_EQ(ok.size(), 259u);
  ASSERT_EQ(tooLong.size(), 260u);

  HANDLE h = FIO::CreateA(H(ok), ok.c_str(), 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FIO::Close(h);
  EXPECT_TRUE(FIO::ExistsA(H(ok), ok.c_str()));

  // The over-long name calls nothing: the error of the previous call stays.
  const std::string missing = P("missing");
  EXPECT_EQ(FIO::OpenA(H(missing), missing.c_str(), 0), INVALID_HANDLE_VALUE);
  // Reading the result does not clear it: the same value is expected again after the refused
  // CreateA below.
  ASSERT_EQ(FIO::IOresult(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FIO::CreateA(H(tooLong), tooLong.c_str(), 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(FIO::IOresult(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(Exists(tooLong));
  EXPECT_FALSE(FIO::ExistsA(H(tooLong), tooLong.c_str()));
  EXPECT_EQ(FIO::GetFileAttrA(H(tooLong), tooLong.c_str()), INVALID_FILE_ATTRIBUTES);

  // A buffer without NUL: HIGH bounds the name.
  char exact[259];
  std::memcpy(exact, ok.data(), 259);
  // 258 is the last index of the 259 bytes. Nothing terminates them, so reading further would add
  // stray characters to the name.
  h = FIO::OpenA(258, exact, 0);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  FIO::Close(h);

  // Copying bytes into UTF-16 units is right only while the folder path is plain ASCII.
  std::u16string wide(ok.begin(), ok.end());
  h = FIO::OpenW(H(ok), wide.c_str(), 0);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  FIO::Close(h);
  std::u16string wideLong(tooLong.begin(), tooLong.end());
  EXPECT_EQ(FIO::CreateW(H(tooLong), wideLong.c_str(), 0), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(Exists(tooLong));
}

TEST_F(FioTest, WideNamesConvertExactlyOrFail) {
  const std::string utf8 = P("\xC5\xBE\xC3\xA1"
                             "\xF0\x9F\x94\xAD.txt");  // "žá" and a four-byte character
  Write(utf8, "wide");
  std::u16string wide(dir_.begin(), dir_.end());
  // U+1F52D takes two UTF-16 units, 0xD83D and 0xDD2D, which must be joined into one four-byte
  // UTF-8 sequence. Converting each half by itself would give a different name.
  wide += u"/\u017E\u00E1\U0001F52D.txt";
  EXPECT_TRUE(FIO::ExistsW(static_cast<uint32_t>(wide.size()), wide.c_str()));
  HANDLE h = FIO::OpenReadW(static_cast<uint32_t>(wide.size()), wide.c_str(), 1);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[8] = {};
  EXPECT_EQ(FIO::RdBin(h, 7, buf, 4), 4u);
  EXPECT_STREQ(buf, "wide");
  FIO::Close(h);

  // A lone surrogate has no exact form: it must not turn into '?' (a
  // wildcard) or any other name.
  std::u16string bad(dir_.begin(), dir_.end());
  bad += u"/a";
  // 0xD800 is the first half of a pair, and the 'b' that follows cannot complete it.
  bad += static_cast<char16_t>(0xD800);
  bad += u"b";
  h = FIO::CreateW(static_cast<uint32_t>(bad.size()), bad.c_str(), 0);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(FIO::IOresult(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_FALSE(Exists(P("a?b")));
  // The three bytes are U+FFFD, the usual replacement character. The literal is split because 'b'
  // is a hex digit and would otherwise be read as part of the escape.
  EXPECT_FALSE(Exists(P("a\xEF\xBF\xBD"
                        "b")));
  EXPECT_FALSE(FIO::ExistsW(static_cast<uint32_t>(bad.size()), bad.c_str()));
}

TEST_F(FioTest, EndOfFileUsesFullPositions) {
  const std::string name = P("eof");
  HANDLE h = FIO::CreateA(H(name), name.c_str(), 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // In an empty file position 0 already equals size 0.
  EXPECT_TRUE(FIO::EndOfFile(h));
  FIO::WrBin(h, 9, "0123456789", 10);
  FIO::Seek(h, 9);
  EXPECT_FALSE(FIO::EndOfFile(h));
  FIO::Seek(h, 10);
  EXPECT_TRUE(FIO::EndOfFile(h));

  // A sparse file of 4 GiB + 10 bytes: at position 10 the low 32 bits of
  // position and size agree, yet the end is far away.
  const uint64_t big = (1ULL << 32) + 10;
  // ftruncate enlarges the file without moving the position, and the gap reads as zeros.
  ASSERT_EQ(ftruncate(winfile::FdFromHandle(h), static_cast<off_t>(big)), 0);
  EXPECT_EQ(FIO::Size(h), big);
  FIO::Seek(h, 10);
  EXPECT_FALSE(FIO::EndOfFile(h));
  FIO::Seek(h, big);
  // A position kept in 32 bits would come back as 10.
  EXPECT_EQ(FIO::GetPos(h), big);
  EXPECT_TRUE(FIO::EndOfFile(h));
  FIO::Close(h);
}

TEST_F(FioTest, RdBinAndWrBinCheckTheBuffer) {
  const std::string name = P("bin");
  HANDLE h = FIO::CreateA(H(name), name.c_str(), 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[4] = {'a', 'b', 'c', 'd'};
  FIO::WrBin(h, 3, buf, 5);  // one byte more than the buffer holds
  EXPECT_EQ(FIO::IOresult(), ERROR_INVALID_PARAMETER);
  // The oversized write is refused as a whole; the four bytes that were available are not written
  // either.
  EXPECT_EQ(FIO::Size(h), 0u);
  FIO::WrBin(h, 3, buf, 4);
  EXPECT_EQ(FIO::IOresult(), 0u);

  // The accepted write left the position at 4, so reading has to start over.
  FIO::Seek(h, 0);
  char in[4] = {};
  // A high of 2 means room for three bytes, one less than requested, although the real array is
  // larger. The check trusts the high it is given.
  EXPECT_EQ(FIO::RdBin(h, 2, in, 4), 0u);
  EXPECT_EQ(FIO::IOresult(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(FIO::GetPos(h), 0u) << "a refused read must not move";
  EXPECT_EQ(FIO::RdBin(h, 3, in, 4), 4u);
  EXPECT_EQ(std::string(in, 4), "abcd");
  // Reaching the end is no error: the count is 0 and the result stays 0, so the two together tell
  // it from a failed read.
  EXPECT_EQ(FIO::RdBin(h, 3, in, 4), 0u);  // at the end
  EXPECT_EQ(FIO::IOresult(), 0u);
  FIO::Close(h);
}

TEST_F(FioTest, FullDiskIsAnError) {
  // This Linux device opens normally but fails each write with "no space left". The high of 9 is
  // the index of the NUL behind the nine-character name.
  const HANDLE h = FIO::OpenA(9, "/dev/full", 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[100] = {};
  FIO::WrBin(h, 99, buf, 100);
  EXPECT_EQ(FIO::IOresult(), ERROR_DISK_FULL);
  FIO::Close(h);
}

TEST_F(FioTest, TruncateAtPosition) {
  const std::string name = P("t");
  HANDLE h = FIO::CreateA(H(name), name.c_str(), 0);
  FIO::WrBin(h, 9, "0123456789", 10);
  FIO::Seek(h, 4);
  // The cut is made at the current position, so the Seek to 4 decides that "0123" remains.
  FIO::Truncate(h);
  EXPECT_EQ(FIO::IOresult(), 0u);
  EXPECT_EQ(FIO::Size(h), 4u);
  FIO::Close(h);
  EXPECT_EQ(Read(name), "0123");
}

TEST_F(FioTest, BadHandles) {
  // All bits set signals failure, because 0 is a valid size and a valid position.
  EXPECT_EQ(FIO::Size(INVALID_HANDLE_VALUE), ~0ULL);
  EXPECT_EQ(FIO::IOresult(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(FIO::GetPos(INVALID_HANDLE_VALUE), ~0ULL);
  // False is also the answer for a bad handle, so a loop that waits for the end needs another way
  // to notice errors.
  EXPECT_FALSE(FIO::EndOfFile(INVALID_HANDLE_VALUE));
  char b;
  // One byte fits a high of 0, so the buffer check passes and the handle is what gets reported.
  EXPECT_EQ(FIO::RdBin(INVALID_HANDLE_VALUE, 0, &b, 1), 0u);
  EXPECT_EQ(FIO::IOresult(), ERROR_INVALID_HANDLE);
}

TEST_F(FioTest, RenameNeverReplaces) {
  const std::string a = P("a"), b = P("b"), c = P("c");
  Write(a, "first");
  Write(b, "second");
  // The POSIX rename would silently replace b, so the refusal has to be arranged separately. Both
  // contents are compared afterwards to show that neither file was touched.
  FIO::RenameA(H(a), a.c_str(), H(b), b.c_str());
  EXPECT_EQ(FIO::IOresult(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(Read(a), "first");
  EXPECT_EQ(Read(b), "second");

  FIO::RenameA(H(a), a.c_str(), H(c), c.c_str());
  EXPECT_EQ(FIO::IOresult(), 0u);
  EXPECT_FALSE(Exists(a));
  EXPECT_EQ(Read(c), "first");

  // Directories move too, and not onto an existing name either.
  const std::string d1 = P("d1"), d2 = P("d2");
  FIO::MkDirA(H(d1), d1.c_str());
  // Here the source is a folder and the taken name belongs to a file; the answer is the same as
  // between two files.
  FIO::RenameA(H(d1), d1.c_str(), H(b), b.c_str());
  EXPECT_EQ(FIO::IOresult(), ERROR_ALREADY_EXISTS);
  FIO::RenameA(H(d1), d1.c_str(), H(d2), d2.c_str());
  EXPECT_EQ(FIO::IOresult(), 0u);
  EXPECT_TRUE(FIO::ExistsDirA(H(d2), d2.c_str()));
}

TEST_F(FioTest, RenameAcrossFileSystems) {
  struct stat a, b;
  // Different st_dev values mean different file systems. Without such a pair a plain rename would
  // do and the cross-device path would go untested.
  if (stat("/dev/shm", &a) != 0 || stat(dir_.c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at hand";
  testsupport::CTempFolder shm("fio", "/dev/shm");
  ASSERT_FALSE(shm.Path().empty());
  const std::string other = shm.Path();
  const std::string from = other + "/moved", to = P("moved"), taken = P("taken");
  Write(from, "payload");
  Write(taken, "keep");
  // The rule against replacing also holds on the copying path, and a refused move must leave the
  // source in place.
  FIO::RenameA(H(from), from.c_str(), H(taken), taken.c_str());
  EXPECT_EQ(FIO::IOresult(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(Read(taken), "keep");
  EXPECT_EQ(Read(from), "payload");
  // A rename cannot cross file systems, so the content has to be copied and the source removed;
  // the checks below cover both halves.
  FIO::RenameA(H(from), from.c_str(), H(to), to.c_str());
  EXPECT_EQ(FIO::IOresult(), 0u);
  EXPECT_FALSE(Exists(from));
  EXPECT_EQ(Read(to), "payload");
}

// The replacing move of the platform layer, on which atomic saves stand.
TEST_F(FioTest, ReplacingMove) {
  const std::string tmp = P("settings.tmp"), target = P("settings");
  Write(target, "old");
  Write(tmp, "new");
  // After success the target has the new content and the temporary name is gone, which is what a
  // save through a temporary file needs.
  EXPECT_TRUE(MoveFileExA(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(Read(target), "new");
  EXPECT_FALSE(Exists(tmp));

  Write(tmp, "again");
  // Without the replace flag an existing target stops the move and keeps its content.
  EXPECT_FALSE(MoveFileExA(tmp.c_str(), target.c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(Read(target), "new");

  const std::string folder = P("folder");
  mkdir(folder.c_str(), 0755);
  // The replace flag covers files only: a folder under the target name survives.
  EXPECT_FALSE(MoveFileExA(tmp.c_str(), folder.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_TRUE(FIO::ExistsDirA(H(folder), folder.c_str()));

  struct stat a, b;
  // Returns instead of skipping, since the checks above have already run and should count.
  if (stat("/dev/shm", &a) != 0 || stat(dir_.c_str(), &b) != 0 || a.st_dev == b.st_dev) return;
  testsupport::CTempFolder shm("fio", "/dev/shm");
  ASSERT_FALSE(shm.Path().empty());
  const std::string other = shm.File("f");
  Write(other, "far");
  // Replacing alone does not permit a copy. Between file systems the move fails until
  // MOVEFILE_COPY_ALLOWED is added as well.
  EXPECT_FALSE(MoveFileExA(other.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  EXPECT_TRUE(MoveFileExA(other.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(Read(target), "far");
  EXPECT_FALSE(Exists(other));
}

TEST_F(FioTest, NamesAndAttributes) {
  Write(P("file"), "x");
  Write(P(".hidden"), "x");
  mkdir(P("dir").c_str(), 0755);
  struct Case {
    const char* name;
    bool exists;
    bool existsDir;
    uint32_t attributes;
  };
  // The two existence tests exclude each other: a folder is not an existing file, nor the reverse.
  // A leading dot adds the hidden bit, and a folder has no archive bit.
  const Case cases[] = {
      {"file", true, false, FILE_ATTRIBUTE_ARCHIVE},
      {".hidden", true, false, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN},
      {"dir", false, true, FILE_ATTRIBUTE_DIRECTORY},
      {"missing", false, false, INVALID_FILE_ATTRIBUTES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = P(c.name);
    EXPECT_EQ(FIO::ExistsA(H(n), n.c_str()), c.exists);
    EXPECT_EQ(FIO::ExistsDirA(H(n), n.c_str()), c.existsDir);
    EXPECT_EQ(FIO::GetFileAttrA(H(n), n.c_str()), c.attributes);
  }
  const std::string f = P("file");
  // Only the read-only bit is passed, yet the archive bit is still reported afterwards, because
  // each regular file here carries it. FILE_ATTRIBUTE_NORMAL then takes the read-only state away
  // again.
  FIO::SetFileAttrA(H(f), f.c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(FIO::GetFileAttrA(H(f), f.c_str()), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  FIO::SetFileAttrA(H(f), f.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(FIO::GetFileAttrA(H(f), f.c_str()), FILE_ATTRIBUTE_ARCHIVE);
}

TEST_F(FioTest, DirectoriesAndCurrentDirectory) {
  const std::string d = P("sub");
  FIO::MkDirA(H(d), d.c_str());
  EXPECT_EQ(FIO::IOresult(), 0u);
  FIO::MkDirA(H(d), d.c_str());
  EXPECT_EQ(FIO::IOresult(), ERROR_ALREADY_EXISTS);
  const std::string deep = P("no/such");
  // The parent "no" does not exist, and MkDirA creates only the last level of a path.
  FIO::MkDirA(H(deep), deep.c_str());
  EXPECT_NE(FIO::IOresult(), 0u);

  Write(d + "/f", "x");
  // RmDirA removes empty folders only, and DeleteA refuses folders altogether, so the file inside
  // has to go first.
  FIO::RmDirA(H(d), d.c_str());
  EXPECT_EQ(FIO::IOresult(), ERROR_DIR_NOT_EMPTY);
  FIO::DeleteA(H(d), d.c_str());
  EXPECT_NE(FIO::IOresult(), 0u);
  EXPECT_TRUE(FIO::ExistsDirA(H(d), d.c_str()));
  const std::string f = d + "/f";
  FIO::DeleteA(H(f), f.c_str());
  EXPECT_EQ(FIO::IOresult(), 0u);
  FIO::RmDirA(H(d), d.c_str());
  EXPECT_EQ(FIO::IOresult(), 0u);
  EXPECT_FALSE(Exists(d));

  // This changes the directory of the whole process; TearDown restores it.
  FIO::ChDirA(H(dir_), dir_.c_str());
  EXPECT_EQ(FIO::IOresult(), 0u);
  char cwd[300];
  FIO::GetDirA(0, sizeof cwd - 1, cwd);
  char real[4096];
  // The current directory is reported with symbolic links resolved, so dir_ goes through realpath
  // before the comparison.
  ASSERT_NE(realpath(dir_.c_str(), real), nullptr);
  EXPECT_STREQ(cwd, real);
  // Paths have no drives.
  EXPECT_EQ(FIO::GetDrive(), 0u);
  EXPECT_FALSE(FIO::SetDrive(0));
  // Drive 0 means the current directory. Any other number tried here, such as 3, gives an empty
  // string and an error.
  FIO::GetDirA(3, sizeof cwd - 1, cwd);
  EXPECT_STREQ(cwd, "");
  EXPECT_EQ(FIO::IOresult(), ERROR_INVALID_DRIVE);
  // A buffer too small is cut, and the error says so.
  char small[4];
  // A high of 3 leaves four characters, all filled with the start of the path and no NUL, so the
  // result is compared by length.
  FIO::GetDirA(0, 3, small);
  EXPECT_EQ(std::string(small, 4), std::string(real, 4));
  EXPECT_EQ(FIO::IOresult(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(FioTest, FileTimesInUtc) {
  const std::string name = P("times");
  const HANDLE h = FIO::CreateA(H(name), name.c_str(), 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A leap day in the last minute before March shows errors in the calendar arithmetic or a time
  // zone shift in several fields at once.
  FIO::SetFileTime2(h, 2020, 2, 29, 23, 59, 58, 789);
  uint32_t y, mo, d, hh, mi, s, ms;
  FIO::GetFileTime2(h, &y, &mo, &d, &hh, &mi, &s, &ms);
  EXPECT_EQ(y, 2020u);
  EXPECT_EQ(mo, 2u);
  EXPECT_EQ(d, 29u);
  EXPECT_EQ(hh, 23u);
  EXPECT_EQ(mi, 59u);
  EXPECT_EQ(s, 58u);
  EXPECT_EQ(ms, 789u);
  // 2020-02-29 23:59:58.789 UTC in 100 ns units since 1601.
  const uint64_t expected = (1583020798ULL * 10000000ULL) + 7890000ULL + 116444736000000000ULL;
  EXPECT_EQ(FIO::GetFileTime(h), expected);
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  // Reading the time through stat shows that the file itself carries UTC, not merely that setter
  // and getter agree.
  EXPECT_EQ(st.st_mtime, 1583020798);

  // 10000000 units of 100 ns are one second.
  FIO::SetFileTime(h, expected + 10000000ULL);
  EXPECT_EQ(FIO::GetFileTime(h), expected + 10000000ULL);

  // An impossible date sets nothing.
  FIO::SetFileTime2(h, 2021, 2, 29, 0, 0, 0, 0);
  EXPECT_EQ(FIO::IOresult(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(FIO::GetFileTime(h), expected + 10000000ULL);
  FIO::Close(h);

  const uint64_t now = (static_cast<uint64_t>(time(nullptr)) * 10000000ULL) + 116444736000000000ULL;
  const uint64_t current = FIO::GetCurrentFileTime();
  // The larger value comes first in the subtraction because unsigned results would wrap. The
  // allowance is 5 seconds.
  EXPECT_LT(current > now ? current - now : now - current, 50000000ULL);
}

std::set<std::string> Search(const std::string& pattern, uint32_t mask, FIO::DirEntryA* e) {
  std::set<std::string> names;
  // A true result means e->data holds an entry; its name is copied into the set before the next
  // call reuses the record. Running until false also ends the search, which the caller checks
  // through e->handle.
  for (bool more = FIO::ReadFirstEntryA(static_cast<uint32_t>(pattern.size()), pattern.c_str(), mask, e); more;
       more = FIO::ReadNextEntryA(e))
    names.insert(e->data.cFileName);
  return names;
}

TEST_F(FioTest, DirectorySearch) {
  Write(P("a.fit"), "1");
  Write(P("B.FIT"), "22");
  Write(P("c.txt"), "3");
  mkdir(P("sub.fit").c_str(), 0755);

  struct Case {
    const char* pattern;
    uint32_t mask;
    std::set<std::string> names;  // the system's order is not sorted
  };
  // Names match without regard to case, so "*.fit" finds "B.FIT". The mask 0x3FF7 contains both
  // the archive bit 0x20 and the directory bit 0x10, which lets "sub.fit" through as well.
  const Case cases[] = {
      {"*.fit", FILE_ATTRIBUTE_ARCHIVE, {"a.fit", "B.FIT"}},
      {"*.fit", 0x3FF7, {"a.fit", "B.FIT", "sub.fit"}},
      {"*", FILE_ATTRIBUTE_DIRECTORY, {".", "..", "sub.fit"}},
      {"*.*", FILE_ATTRIBUTE_ARCHIVE, {"a.fit", "B.FIT", "c.txt"}},
      {"*.*", 0x3FF7, {".", "..", "a.fit", "B.FIT", "c.txt", "sub.fit"}},
      {"?.txt", FILE_ATTRIBUTE_ARCHIVE, {"c.txt"}},
      {"c.txt", 0x3FF7, {"c.txt"}},
      {"*.none", 0x3FFF, {}},
      {"*", FILE_ATTRIBUTE_TEMPORARY, {}},  // no entry shares a bit with the mask
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    FIO::DirEntryA e;
    // The garbage shows that the first call sets the handle itself, even when nothing is found; a
    // leftover value would make the later close act on a handle that was never opened.
    std::memset(&e, 0x5A, sizeof e);
    EXPECT_EQ(Search(P(c.pattern), c.mask, &e), c.names);
    // Whatever the outcome, the search has ended and closing is harmless.
    EXPECT_EQ(e.handle, INVALID_HANDLE_VALUE);
    // Closing twice is deliberate: a record whose search has ended must accept any further close.
    FIO::CloseEntryA(&e);
    FIO::CloseEntryA(&e);
    EXPECT_EQ(e.handle, INVALID_HANDLE_VALUE);
  }

  FIO::DirEntryA e;
  const std::string pattern = P("B.*");
  // One match is read and ReadNextEntryA is not called, so the search stays open and its handle
  // valid until CloseEntryA. The size of 2 belongs to the content "22".
  ASSERT_TRUE(FIO::ReadFirstEntryA(H(pattern), pattern.c_str(), 0x3FFF, &e));
  EXPECT_EQ(e.data.nFileSizeLow, 2u);
  EXPECT_EQ(e.data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_NE(e.handle, INVALID_HANDLE_VALUE);
  FIO::CloseEntryA(&e);  // stopped early
  EXPECT_EQ(e.handle, INVALID_HANDLE_VALUE);

  const std::string missing = P("nodir/*");
  std::memset(&e, 0x5A, sizeof e);
  EXPECT_FALSE(FIO::ReadFirstEntryA(H(missing), missing.c_str(), 0x3FFF, &e));
  // A missing folder is reported as a bad path, unlike a missing file in an existing folder.
  EXPECT_EQ(FIO::IOresult(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(e.handle, INVALID_HANDLE_VALUE);
  FIO::CloseEntryA(&e);

  const std::string tooLong = NameOfLength(dir_, 260);
  std::memset(&e, 0x5A, sizeof e);
  // A pattern over the length limit fails as well, and the record must still be left closed
  // instead of keeping the garbage.
  EXPECT_FALSE(FIO::ReadFirstEntryA(H(tooLong), tooLong.c_str(), 0x3FFF, &e));
  EXPECT_EQ(e.handle, INVALID_HANDLE_VALUE);
  FIO::CloseEntryA(&e);
}

}  // namespace
