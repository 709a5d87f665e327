// The atomic file writer: what it keeps, and what a failure leaves.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "testsupport/testsupport.h"
#include "win/atomicfile.h"

namespace {

using winfile::CAtomicFile;
using winfile::WriteFileAtomic;
namespace wt = winfile::testing;

class AtomicFile : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  void TearDown() override {
    wt::ClearFaults();
    wt::SetRandomSource(nullptr);
    chmod(dir_.c_str(), 0700);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    DIR* d = opendir(dir_.c_str());
    while (struct dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    closedir(d);
    return names;
  }
  static mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  testsupport::CTempFolder folder_{"tavo_atomic"};
  std::string dir_ = folder_.Path();
};

TEST_F(AtomicFile, NewFileGetsTheModeLessUmaskAndNothingElseIsLeft) {
  const mode_t old = umask(022);
  EXPECT_EQ(WriteFileAtomic(Path("a.ini").c_str(), "hello", 5), 0);
  EXPECT_EQ(WriteFileAtomic(Path("b.key").c_str(), "s", 1, 0600), 0);
  umask(old);
  EXPECT_EQ(Read(Path("a.ini")), "hello");
  EXPECT_EQ(ModeOf(Path("a.ini")), 0644u);
  EXPECT_EQ(ModeOf(Path("b.key")), 0600u);
  EXPECT_EQ(Names(), (std::set<std::string>{"a.ini", "b.key"}));
}

TEST_F(AtomicFile, ExistingModeAndSymbolicLinksAreKept) {
  Put(Path("real"), "old");
  ASSERT_EQ(chmod(Path("real").c_str(), 0640), 0);
  ASSERT_EQ(symlink("real", Path("link1").c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/link1").c_str(), Path("link2").c_str()), 0);  // absolute, to a link
  ASSERT_EQ(WriteFileAtomic(Path("link2").c_str(), "new content", 11), 0);
  EXPECT_EQ(Read(Path("real")), "new content");
  EXPECT_EQ(ModeOf(Path("real")), 0640u);
  struct stat st {};
  ASSERT_EQ(lstat(Path("link1").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(lstat(Path("link2").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // A dangling link is a link to a file yet to be made.
  ASSERT_EQ(symlink("later", Path("dangling").c_str()), 0);
  ASSERT_EQ(WriteFileAtomic(Path("dangling").c_str(), "x", 1), 0);
  EXPECT_EQ(Read(Path("later")), "x");
  ASSERT_EQ(lstat(Path("dangling").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Names(), (std::set<std::string>{"real", "link1", "link2", "dangling", "later"}));
}

TEST_F(AtomicFile, ExactModeHoldsFromTheFirstByteWhateverTheOldFileHad) {
  // A secret replacing a world-readable file, under a umask that would widen nothing.
  Put(Path("users.dat"), "old");
  ASSERT_EQ(chmod(Path("users.dat").c_str(), 0644), 0);
  const mode_t old = umask(0);
  CAtomicFile f;
  ASSERT_EQ(f.Begin(Path("users.dat").c_str(), 0600, true), 0);
  struct stat st {};
  ASSERT_EQ(fstat(f.Fd(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the temporary was wider before its first byte";
  ASSERT_EQ(f.Write("secret", 6), 0);
  ASSERT_EQ(f.Commit(), 0);
  // A new file, too, gets exactly the mode asked for.
  EXPECT_EQ(WriteFileAtomic(Path("fresh.dat").c_str(), "s", 1, 0600, true), 0);
  umask(old);
  EXPECT_EQ(Read(Path("users.dat")), "secret");
  EXPECT_EQ(ModeOf(Path("users.dat")), 0600u);
  EXPECT_EQ(ModeOf(Path("fresh.dat")), 0600u);
  EXPECT_EQ(Names(), (std::set<std::string>{"users.dat", "fresh.dat"}));
}

TEST_F(AtomicFile, OwnerAndGroupAreKeptWherePermitted) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  Put(Path("theirs"), "old");
  ASSERT_EQ(chown(Path("theirs").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(Path("theirs").c_str(), 06750), 0);  // set-id bits survive the change of owner
  ASSERT_EQ(WriteFileAtomic(Path("theirs").c_str(), "new", 3), 0);
  struct stat st {};
  ASSERT_EQ(stat(Path("theirs").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 06750u);
}

unsigned long long g_counter = 0;
unsigned long long Counter() { return g_counter++; }
unsigned long long Constant() { return 7; }

TEST_F(AtomicFile, PlantedLinksAtTheTemporaryNamesAreNeverFollowed) {
  Put(Path("victim"), "precious");
  Put(Path("doc.txt"), "old");
  // Learn the names a save would use, then plant a link at each of them.
  wt::SetRandomSource(Counter);
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    g_counter = i;
    CAtomicFile f;
    ASSERT_EQ(f.Begin(Path("doc.txt").c_str()), 0);
    std::set<std::string> now = Names();
    for (const std::string& n : now)
      if (n != "victim" && n != "doc.txt") names.insert(n);
    f.Abort();
  }
  ASSERT_EQ(names.size(), 3u);
  for (const std::string& n : names) ASSERT_EQ(symlink((dir_ + "/victim").c_str(), Path(n).c_str()), 0);
  g_counter = 0;
  ASSERT_EQ(WriteFileAtomic(Path("doc.txt").c_str(), "new", 3), 0);
  EXPECT_EQ(Read(Path("doc.txt")), "new");
  EXPECT_EQ(Read(Path("victim")), "precious");

  // Every name taken: the save fails and writes nothing anywhere.
  wt::SetRandomSource(Constant);
  std::string only;
  {
    CAtomicFile f;
    ASSERT_EQ(f.Begin(Path("doc.txt").c_str()), 0);
    for (const std::string& n : Names())
      if (n != "victim" && n != "doc.txt" && !names.count(n)) only = n;
  }
  ASSERT_FALSE(only.empty());
  ASSERT_EQ(symlink((dir_ + "/victim").c_str(), Path(only).c_str()), 0);
  EXPECT_EQ(WriteFileAtomic(Path("doc.txt").c_str(), "newer", 5), EEXIST);
  EXPECT_EQ(Read(Path("doc.txt")), "new");
  EXPECT_EQ(Read(Path("victim")), "precious");
}

TEST_F(AtomicFile, AnyFailingStepLeavesTheOldFileAndNoTemporaryFile) {
  struct Case {
    wt::Op op;
    int err;
    int after;
  } cases[] = {
      {wt::Op::Create, ENOSPC, 0}, {wt::Op::Write, ENOSPC, 0}, {wt::Op::Write, EIO, 1},
      {wt::Op::Fsync, EIO, 0},     {wt::Op::Close, EDQUOT, 0}, {wt::Op::Rename, EXDEV, 0},
  };
  for (const Case& c : cases) {
    Put(Path("set.ini"), "old");
    SCOPED_TRACE(testing::Message() << "op " << int(c.op) << " after " << c.after);
    wt::FailNext(c.op, c.err, c.after);
    CAtomicFile f;
    int err = f.Begin(Path("set.ini").c_str());
    if (!err) err = f.Write("new ", 4);
    if (!err) err = f.Write("text", 4);
    if (!err) err = f.Commit();
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(Read(Path("set.ini")), "old");
    EXPECT_EQ(Names(), std::set<std::string>{"set.ini"});
    wt::ClearFaults();
  }
  // A failed folder sync after the rename is still reported.
  wt::FailNext(wt::Op::FolderSync, EIO);
  EXPECT_EQ(WriteFileAtomic(Path("set.ini").c_str(), "new", 3), EIO);
  EXPECT_EQ(Names(), std::set<std::string>{"set.ini"});
}

TEST_F(AtomicFile, FileSizeLimitFailsTheSaveCleanly) {
  Put(Path("big.dat"), "old");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    std::string big(1 << 20, 'x');
    const int err = WriteFileAtomic(Path("big.dat").c_str(), big.data(), big.size());
    _exit(err == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read(Path("big.dat")), "old");
  EXPECT_EQ(Names(), std::set<std::string>{"big.dat"});
}

TEST_F(AtomicFile, WritableFileInAReadOnlyFolderIsWrittenInPlace) {
  Put(Path("conf"), "a much longer old content");
  // Folder permissions bind only a process that is not root: run as nobody.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(dir_.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(Path("conf").c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(dir_.c_str(), 0500), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    CAtomicFile f;
    if (f.Begin(Path("conf").c_str()) != 0 || !f.InPlace()) _exit(11);
    if (f.Write("short", 5) != 0 || f.Commit() != 0) _exit(12);
    if (Read(Path("conf")) != "short") _exit(13);
    // Neither the file nor the folder writable: refused, nothing changed.
    if (chmod(Path("conf").c_str(), 0400) != 0) _exit(14);
    if (WriteFileAtomic(Path("conf").c_str(), "x", 1) != EACCES) _exit(15);
    _exit(Read(Path("conf")) == "short" ? 0 : 16);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Names(), std::set<std::string>{"conf"});
}

TEST_F(AtomicFile, StaleTemporaryFilesOfTheTargetAreRemoved) {
  const std::string stale = ".notes.~abcdefghijkl", fresh = ".notes.~mnopqrstuvwx";
  const std::string other = ".other.~abcdefghijkl", unlike = ".notes.~abc";
  for (const std::string& n : {stale, fresh, other, unlike}) Put(Path(n), "left");
  const struct timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  for (const std::string& n : {stale, other, unlike}) ASSERT_EQ(utimensat(AT_FDCWD, Path(n).c_str(), old, 0), 0);
  ASSERT_EQ(WriteFileAtomic(Path("notes").c_str(), "n", 1), 0);
  EXPECT_EQ(Names(), (std::set<std::string>{"notes", fresh, other, unlike}));
}

// Without replace only a new file is made; a save of that kind killed half
// way leaves its temporary file, which the next save of the name removes.
TEST_F(AtomicFile, WithoutReplaceAnExistingFileStaysAndAKilledSaveIsCleanedUp) {
  EXPECT_EQ(WriteFileAtomic(Path("m31.fits").c_str(), "new", 3, 0666, false, false), 0);
  EXPECT_EQ(WriteFileAtomic(Path("m31.fits").c_str(), "other", 5, 0666, false, false), EEXIST);
  EXPECT_EQ(Read(Path("m31.fits")), "new");
  EXPECT_EQ(Names(), (std::set<std::string>{"m31.fits"}));
  const pid_t child = fork();
  if (child == 0) {
    CAtomicFile f;
    if (f.Begin(Path("m33.fits").c_str(), 0666, false, false) == 0 && f.Write("half", 4) == 0) kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::set<std::string> names = Names();
  ASSERT_EQ(names.size(), 2u);
  names.erase("m31.fits");
  const std::string left = *names.begin();
  EXPECT_EQ(left.rfind(".m33.fits.~", 0), 0u) << left;
  const struct timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path(left).c_str(), old, 0), 0);
  EXPECT_EQ(WriteFileAtomic(Path("m33.fits").c_str(), "whole", 5, 0666, false, false), 0);
  EXPECT_EQ(Names(), (std::set<std::string>{"m31.fits", "m33.fits"}));
  EXPECT_EQ(Read(Path("m33.fits")), "whole");
}

// A save killed at the write leaves a temporary that names its process; the
// next save of any file of the folder (or the start-up's sweep) removes it,
// while the temporaries of running processes stay.
TEST_F(AtomicFile, TemporariesOfKilledWritersGoWithTheNextSaveIntoTheFolder) {
  auto killedSave = [&](const std::string& name) {
    const pid_t child = fork();
    if (child == 0) {
      CAtomicFile f;
      if (f.Begin(Path(name).c_str()) == 0 && f.Write("half", 4) == 0) kill(getpid(), SIGKILL);
      _exit(1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    return child;
  };
  const pid_t first = killedSave("report.txt");
  std::set<std::string> names = Names();
  ASSERT_EQ(names.size(), 1u);
  const std::string left = *names.begin();
  EXPECT_EQ(left.rfind(".report.txt.~" + std::to_string(first) + "-", 0), 0u) << left;
  // The next save, of another name, takes it away: one temporary at a time.
  killedSave("table.csv");
  const pid_t third = killedSave("a.~b.fits");  // the name holds the mark itself
  names = Names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names.begin()->rfind(".a.~b.fits.~" + std::to_string(third) + "-", 0), 0u) << *names.begin();
  // A sleeping child runs while the saves below look; its temporary, ours and
  // names of other patterns stay.
  const pid_t alive = fork();
  if (alive == 0) {
    pause();
    _exit(0);
  }
  const std::string running = ".x.fits.~" + std::to_string(alive) + "-abcdefghijkl";
  const std::string mine = ".y.fits.~" + std::to_string(getpid()) + "-abcdefghijkl";
  const std::string unlike[] = {".z.~12-abc", ".z.~-abcdefghijkl", "z.~12-abcdefghijkl", ".z.~12abcdefghijkl"};
  for (const std::string& n : {running, mine}) Put(Path(n), "left");
  for (const std::string& n : unlike) Put(Path(n), "left");
  EXPECT_EQ(WriteFileAtomic(Path("new.txt").c_str(), "n", 1), 0);
  std::set<std::string> want{"new.txt", running, mine};
  want.insert(std::begin(unlike), std::end(unlike));
  EXPECT_EQ(Names(), want);
  // Once the child is gone, the sweep of the folder removes its file.
  kill(alive, SIGKILL);
  waitpid(alive, nullptr, 0);
  winfile::RemoveDeadTemporaries(dir_.c_str());
  want.erase(running);
  EXPECT_EQ(Names(), want);
  // Writers killed at any moment of their saves, many times over for a few
  // kinds of file: after the start-up's sweep no temporary is left, and every
  // file there is one whole save.
  for (const std::string& n : want) unlink(Path(n).c_str());
  struct Saver {
    const char* name;
    size_t size;
  } savers[] = {{"m31.ser", 300}, {"table.csv", 70000}, {"master.fits", 2880 * 400}};
  std::mt19937 random(64);
  for (const Saver& v : savers)
    for (int round = 0; round < 20; ++round) {
      const pid_t child = fork();
      if (child == 0) {
        for (char mark = 'a';; mark = mark == 'z' ? 'a' : char(mark + 1)) {
          const std::string data(v.size, mark);
          WriteFileAtomic(Path(v.name).c_str(), data.data(), data.size());
        }
      }
      usleep(useconds_t(random() % 4000));
      kill(child, SIGKILL);
      EXPECT_EQ(waitpid(child, nullptr, 0), child);
    }
  // One more killed inside its write: the sweep has at least that to take.
  killedSave("master.fits");
  size_t temporaries = 0;
  for (const std::string& n : Names()) temporaries += n.find(".~") != std::string::npos;
  EXPECT_GT(temporaries, 0u);
  winfile::RemoveDeadTemporaries(dir_.c_str());
  std::set<std::string> files;
  for (const Saver& v : savers) {
    const std::string got = Read(Path(v.name));
    if (got.empty()) continue;  // killed before its first save ended
    files.insert(v.name);
    EXPECT_EQ(got.size(), v.size) << v.name;
    EXPECT_EQ(got.find_first_not_of(got[0]), std::string::npos) << v.name;
  }
  EXPECT_EQ(Names(), files);
}

TEST_F(AtomicFile, RefusesWhatIsNoPlainFile) {
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0700), 0);
  EXPECT_EQ(WriteFileAtomic(Path("sub").c_str(), "x", 1), EISDIR);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  EXPECT_EQ(WriteFileAtomic(Path("fifo").c_str(), "x", 1), EINVAL);
  EXPECT_EQ(WriteFileAtomic(Path("nofolder/x").c_str(), "x", 1), ENOENT);
  EXPECT_EQ(Names(), (std::set<std::string>{"sub", "fifo"}));
}

}  // namespace
