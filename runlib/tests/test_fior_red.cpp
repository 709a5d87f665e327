// Path redirection through redirection files.
#include <fcntl.h>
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

uint32_t H(const std::string& s) { return static_cast<uint32_t>(s.size()); }

class RedirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
    for (const char* d : {"work", "conf", "conf/one", "conf/two", "abs"}) mkdir(P(d).c_str(), 0755);
    ASSERT_EQ(chdir(P("work").c_str()), 0);
  }
  void TearDown() override {
    FIOR::Done();
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
  }
  std::string P(const std::string& name) const { return dir_ + "/" + name; }
  static void Write(const std::string& path, const std::string& content) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
  }
  static bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  // Reads the redirection file conf/red with the given lines.
  void Rules(FIOR::CRed1A& red, const std::string& text) {
    const std::string file = P("conf/red");
    Write(file, text);
    red.Init(H(file), file.c_str());
  }
  std::string Find(FIOR::CRed1A& red, const std::string& name) {
    char out[260];
    if (!red.FindPath(H(name), name.c_str(), 259, out)) return "<none>";
    return out;
  }
  std::string FindNew(FIOR::CRed1A& red, const std::string& name) {
    char out[260];
    if (!red.FindNewPath(H(name), name.c_str(), 259, out)) return "<none>";
    return out;
  }

  testsupport::CTempFolder folder_{"fiored"};
  std::string dir_ = folder_.Path();
  std::string cwd_;
};

TEST_F(RedirectTest, EmptyTableUsesTheNameUnchanged) {
  Write(P("work/here.txt"), "x");
  HANDLE h = FIOR::OpenReadA(8, "here.txt", 1);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  FIO::Close(h);
  h = FIOR::CreateA(7, "new.txt", 0);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  FIO::Close(h);
  EXPECT_TRUE(Exists(P("work/new.txt")));
  char out[260];
  EXPECT_TRUE(FIOR::FindNewPathA(9, "a/../b.fit", 259, out));
  EXPECT_STREQ(out, "b.fit");  // normalised, still relative
  EXPECT_FALSE(FIOR::FindPathA(7, "nowhere", 259, out));
  EXPECT_EQ(FIOR::OpenReadA(7, "nowhere", 1), INVALID_HANDLE_VALUE);
  EXPECT_EQ(FIO::IOresult(), ERROR_FILE_NOT_FOUND);
}

TEST_F(RedirectTest, Lookups) {
  Write(P("conf/one/a.fit"), "1");
  Write(P("conf/two/a.fit"), "2");
  Write(P("conf/two/b.fit"), "2");
  Write(P("abs/c.fit"), "3");
  Write(P("work/d.fit"), "4");
  Write(P("conf/one/e.txt"), "5");
  FIOR::CRed1A red;
  Rules(red, "*.fit = one ; two\n"
             "\n"
             "*.FIT=" + P("abs") + "\r\n"
             "*.txt = ; one\n"
             "d.fit = two\n");
  EXPECT_EQ(std::string(red.baseDir), P("conf"));
  struct Case {
    const char* name;
    std::string found;
  };
  const Case cases[] = {
      {"a.fit", P("conf/one/a.fit")},   // first directory first
      {"b.fit", P("conf/two/b.fit")},   // then the next one
      {"c.fit", P("abs/c.fit")},        // then the next matching line
      {"d.fit", P("work/d.fit")},       // the current directory wins
      {"e.txt", "<none>"},              // a blank part ends the list
      {"none.fit", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Find(red, c.name), c.found);
  }
  // An absolute name is never looked up in the table.
  EXPECT_EQ(Find(red, P("abs/c.fit")), P("abs/c.fit"));
  EXPECT_EQ(Find(red, "/no/such/a.fit"), "<none>");

  // A new file goes to the first directory of the first matching rule,
  // whether or not it exists there.
  EXPECT_EQ(FindNew(red, "z.fit"), P("conf/one/z.fit"));
  EXPECT_EQ(FindNew(red, "a.fit"), P("conf/one/a.fit"));
  EXPECT_EQ(FindNew(red, "z.dat"), P("conf/z.dat"));  // against the base directory
  EXPECT_EQ(FindNew(red, "/x/../y.fit"), "/y.fit");

  HANDLE h = red.Open(5, "b.fit", 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char c = 0;
  FIO::RdBin(h, 0, &c, 1);
  EXPECT_EQ(c, '2');
  FIO::Close(h);
  h = red.Create(5, "n.fit", 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FIO::Close(h);
  EXPECT_TRUE(Exists(P("conf/one/n.fit")));
  red.Delete(5, "b.fit");
  EXPECT_FALSE(Exists(P("conf/two/b.fit")));

  red.Done();
  EXPECT_EQ(Find(red, "a.fit"), "<none>");
  EXPECT_EQ(std::string(red.baseDir), P("conf"));
}

TEST_F(RedirectTest, FileFormat) {
  Write(P("conf/one/a.fit"), "1");
  Write(P("conf/one/plain"), "1");
  FIOR::CRed1A red;
  // An over-long line is dropped whole: its cut rest must not become a rule.
  const std::string longLine = "*.fit=" + std::string(1100, 'x') + ";one\n";
  Rules(red, longLine + "plain\none\n*.fit=one");
  EXPECT_EQ(Find(red, "a.fit"), P("conf/one/a.fit"));
  ASSERT_NE(red.list, nullptr);
  EXPECT_STREQ(red.list->pattern, "plain");
  ASSERT_NE(red.list->dirs, nullptr);
  EXPECT_STREQ(red.list->dirs->dir, "plain");
  EXPECT_STREQ(red.list->next->pattern, "one");
  EXPECT_STREQ(red.list->next->next->pattern, "*.fit");  // the last line without LF
  EXPECT_EQ(red.list->next->next->next, nullptr);

  // UTF-16 redirection files, with and without the mark.
  for (bool mark : {true, false}) {
    SCOPED_TRACE(mark);
    std::u16string text = u"*.fit = one\r\n";
    if (mark) text = u"\uFEFF" + text;
    Rules(red, std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2));
    EXPECT_EQ(Find(red, "a.fit"), P("conf/one/a.fit"));
  }

  // A directory too long for its entry is not cut into another folder (the
  // first 260 characters of this one name conf/one, the whole conf/two), and
  // a UTF-16 line that does not convert exactly names no folder: both lines
  // are dropped.
  std::string longDir = "one/";
  for (int i = 0; i < 130; ++i) longDir += "./";
  longDir += "../two";
  Rules(red, "*.fit=" + longDir + "\nplain=one\n");
  EXPECT_EQ(Find(red, "a.fit"), "<none>");
  ASSERT_NE(red.list, nullptr);
  EXPECT_STREQ(red.list->pattern, "plain");
  EXPECT_EQ(red.list->next, nullptr);

  mkdir(P("conf/one\xEF\xBF\xBD").c_str(), 0755);
  Write(P("conf/one\xEF\xBF\xBD/a.fit"), "1");
  std::u16string lone = u"\uFEFF*.fit = one";
  lone += static_cast<char16_t>(0xD800);
  lone += u"\r\nplain=one\r\n";
  Rules(red, std::string(reinterpret_cast<const char*>(lone.data()), lone.size() * 2));
  EXPECT_EQ(Find(red, "a.fit"), "<none>");
  ASSERT_NE(red.list, nullptr);
  EXPECT_STREQ(red.list->pattern, "plain");
  EXPECT_EQ(red.list->next, nullptr);

  // A file that cannot be read leaves the table empty and the base as it was.
  red.Init(7, "/nofile");
  EXPECT_EQ(red.list, nullptr);
  EXPECT_EQ(std::string(red.baseDir), P("conf"));
}

TEST_F(RedirectTest, DefaultObjectAndOverride) {
  Write(P("conf/one/a.fit"), "1");
  const std::string file = P("conf/red");
  Write(file, "*.fit=one\n");
  FIOR::InitA(H(file), file.c_str());
  char out[260];
  EXPECT_TRUE(FIOR::FindPathA(5, "a.fit", 259, out));
  EXPECT_EQ(std::string(out), P("conf/one/a.fit"));
  HANDLE h = FIOR::OpenA(5, "a.fit", 0);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  FIO::Close(h);
  FIOR::DeleteA(5, "a.fit");
  EXPECT_FALSE(Exists(P("conf/one/a.fit")));

  // A derived lookup changes where Open, OpenRead and Delete go.
  struct Fixed : FIOR::CRed2A {
    std::string target;
    BOOLEAN FindPath2(uint32_t, const char*, uint32_t highOut, char* out) override {
      std::strncpy(out, target.c_str(), highOut);
      return TRUE;
    }
  } fixed;
  fixed.target = P("abs/t");
  Write(fixed.target, "t");
  h = fixed.OpenRead(3, "any", 1);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FIO::Close(h);
  fixed.Delete(3, "any");
  EXPECT_FALSE(Exists(fixed.target));
}

TEST_F(RedirectTest, TooLongPathsCreateNothing) {
  FIOR::CRed1A red;
  const std::string deep = std::string(200, 'd');
  Rules(red, "*.fit=" + deep + "\n");
  const std::string name = std::string(80, 'n') + ".fit";
  EXPECT_EQ(FindNew(red, name), "<none>");
  EXPECT_EQ(red.Create(H(name), name.c_str(), 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(FIO::IOresult(), ERROR_FILENAME_EXCED_RANGE);
}

}  // namespace
