// The ini-style text scanner: reading, editing, typed values and saving.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "basetools/vscan.h"
#include "testsupport/testsupport.h"

namespace {

// The helpers put dir_ in front of a bare file name, so a test stays in one temporary folder and
// can list what a save left there.
class TextScan : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream f(Path(name), std::ios::binary);
    f << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream f(Path(name), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> r;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = d ? readdir(d) : nullptr)
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) r.push_back(e->d_name);
    if (d) closedir(d);
    return r;
  }
  bool Init(vscan::CTextScanner& s, const std::string& name) const {
    const std::string p = Path(name);
    return s.Init(uint32_t(p.size()), p.c_str());
  }
  // The number passed with a text is its highest index: strlen(key) is the index of the closing
  // NUL, and HIGH(buf) is 255 here. A value of 256 characters or more fills buf with no NUL at the
  // end, so strnlen has to bound the copy.
  std::string Get(vscan::CTextScanner& s, const char* key) {
    char buf[256];
    if (!s.GetKeyStr(uint32_t(strlen(key)), key, HIGH(buf), buf)) return "<none>";
    return std::string(buf, strnlen(buf, sizeof buf));
  }
  bool Section(vscan::CTextScanner& s, const char* name) { return s.SetSection(uint32_t(strlen(name)), name); }
  void Set(vscan::CTextScanner& s, const char* key, const std::string& v) {
    s.SetKeyStr(uint32_t(strlen(key)), key, uint32_t(v.size()), v.c_str());
  }
  testsupport::CTempFolder folder_{"tavo_scan"};
  std::string dir_ = folder_.Path();
};

TEST_F(TextScan, BlanksAroundEqualsAndRepeatedNamesRoundTrip) {
  Write("a.ini",
        "[main]\n"
        "tight=1\r\n"
        "  loose   =    2   \n"
        "single = 3\n"
        "two==x=y\n"
        "dup = first\n"
        "dup = second\n"
        "\n\n\n"
        "[other]\n"
        "k = o1\n"
        "[main]\n"
        "k = hidden\n");
  vscan::CTextScanner s;
  ASSERT_TRUE(Init(s, "a.ini"));
  ASSERT_TRUE(Section(s, "main"));
  EXPECT_EQ(Get(s, "tight"), "1");
  EXPECT_EQ(Get(s, "loose"), "2");
  EXPECT_EQ(Get(s, "single"), "3");
  // Only the first = separates name and value, so "two==x=y" has the value "=x=y" and is saved as
  // "two = =x=y".
  EXPECT_EQ(Get(s, "two"), "=x=y");
  EXPECT_EQ(Get(s, "dup"), "first");
  EXPECT_EQ(Get(s, "k"), "<none>");  // only the first [main] is ever selected

  char buf[64];
  ASSERT_TRUE(s.GetFirstKeyStr(3, "dup", HIGH(buf), buf));
  EXPECT_STREQ(buf, "first");
  ASSERT_TRUE(s.GetNextKeyStr(3, "dup", HIGH(buf), buf));
  EXPECT_STREQ(buf, "second");
  // When no further "dup" is left the call also empties the buffer, so "second" from the call
  // before does not linger.
  EXPECT_FALSE(s.GetNextKeyStr(3, "dup", HIGH(buf), buf));
  EXPECT_STREQ(buf, "");

  // Replaces the first match only, which is why "dup = second" survives in the saved text below.
  Set(s, "dup", "replaced");
  Set(s, "added", "new");  // goes before [other], not to the end
  ASSERT_TRUE(s.SaveModified());
  // Saved lines end in CR LF, a name and its value are joined by " = ", and outer blanks are gone.
  // The three empty lines are not kept; one empty line is written before a header unless the
  // header opens the file.
  EXPECT_EQ(Read("a.ini"),
            "[main]\r\n"
            "tight = 1\r\n"
            "loose = 2\r\n"
            "single = 3\r\n"
            "two = =x=y\r\n"
            "dup = replaced\r\n"
            "dup = second\r\n"
            "added = new\r\n"
            "\r\n"
            "[other]\r\n"
            "k = o1\r\n"
            "\r\n"
            "[main]\r\n"
            "k = hidden\r\n");
  s.Done();
}

TEST_F(TextScan, HeadersKeysBeforeTheFirstSectionAndBrokenHeaders) {
  // "[x" has no closing bracket and is dropped as a line, "[ sp]" keeps the blank as part of its
  // name, and text after a closing bracket is lost.
  Write("b.ini",
        "lead = 1\n"
        "second = 2\n"
        "[x\n"
        "[ sp]\n"
        "a = spaced\n"
        "[sp] trailing text\n"
        "a = plain\n");
  vscan::CTextScanner s;
  ASSERT_TRUE(Init(s, "b.ini"));
  // The first line is the current section; its own key is not one of its keys.
  EXPECT_EQ(Get(s, "lead"), "<none>");
  char name[80], value[256];
  // GetFirstLine does return "lead": with no header in front, the walk begins at the first line
  // itself, while the key lookup above begins behind it.
  ASSERT_TRUE(s.GetFirstLine(HIGH(name), name, HIGH(value), value));
  EXPECT_STREQ(name, "lead");
  EXPECT_STREQ(value, "1");
  ASSERT_TRUE(s.GetNextLine(HIGH(name), name, HIGH(value), value));
  EXPECT_STREQ(name, "second");
  EXPECT_FALSE(s.GetNextLine(HIGH(name), name, HIGH(value), value));  // "[x" is gone; a header follows

  ASSERT_TRUE(Section(s, " sp"));
  EXPECT_EQ(Get(s, "a"), "spaced");
  ASSERT_TRUE(Section(s, "sp"));
  EXPECT_EQ(Get(s, "a"), "plain");
  EXPECT_FALSE(Section(s, "x"));

  // After the failed selection the first line is the section again.
  s.AddLine(1, "z", 1, "9");
  ASSERT_TRUE(s.SaveModified());
  EXPECT_EQ(Read("b.ini"),
            "lead = 1\r\nsecond = 2\r\nz = 9\r\n"
            "\r\n[ sp]\r\na = spaced\r\n"
            "\r\n[sp]\r\na = plain\r\n");
}

TEST_F(TextScan, ValueSetOnALineWithoutEqualsKeepsItsName) {
  const std::string longPlain(100, 'p');
  Write("q.ini", "[s]\nEnabled\n" + longPlain + "\nnext = 1\n");
  vscan::CTextScanner s;
  ASSERT_TRUE(Init(s, "q.ini"));
  ASSERT_TRUE(Section(s, "s"));
  // Without an = the whole line serves as name and as value.
  EXPECT_EQ(Get(s, "Enabled"), "Enabled");
  Set(s, "Enabled", "1");
  // The line has 100 letters but is looked up by its first 80. Setting a value must still keep the
  // full 100 as the name in the file.
  const std::string first80 = longPlain.substr(0, 80);
  Set(s, first80.c_str(), "2");
  char name[128], value[256];
  ASSERT_TRUE(s.GetFirstLine(HIGH(name), name, HIGH(value), value));
  EXPECT_STREQ(name, "Enabled");
  EXPECT_STREQ(value, "1");
  ASSERT_TRUE(s.SaveModified());
  EXPECT_EQ(Read("q.ini"), "[s]\r\nEnabled = 1\r\n" + longPlain + " = 2\r\nnext = 1\r\n");
  ASSERT_TRUE(Init(s, "q.ini"));
  ASSERT_TRUE(Section(s, "s"));
  EXPECT_EQ(Get(s, "Enabled"), "1");
  EXPECT_EQ(Get(s, first80.c_str()), "2");
}

TEST_F(TextScan, LongLinesAreNeitherSplitNorCut) {
  const std::string longValue(300 - 4, 'v');
  const std::string longPlain(100, 'p');
  const std::string longName(90, 'n');
  Write("c.ini", "[s]\nkey = " + longValue + "\n" + longPlain + "\n" + longName + " = short\n");
  vscan::CTextScanner s;
  ASSERT_TRUE(Init(s, "c.ini"));
  ASSERT_TRUE(Section(s, "s"));
  // The caller's buffer cuts; the line itself stays whole.
  EXPECT_EQ(Get(s, "key"), longValue.substr(0, 256));
  char name[80], value[256];
  ASSERT_TRUE(s.GetFirstLine(HIGH(name), name, HIGH(value), value));
  EXPECT_STREQ(name, "key");
  ASSERT_TRUE(s.GetNextLine(HIGH(name), name, HIGH(value), value));
  EXPECT_EQ(std::string(value, strnlen(value, 256)), longPlain);
  ASSERT_TRUE(s.GetNextLine(HIGH(name), name, HIGH(value), value));
  EXPECT_STREQ(value, "short");
  EXPECT_FALSE(s.GetNextLine(HIGH(name), name, HIGH(value), value));  // three lines, not four

  Set(s, "other", "x");
  ASSERT_TRUE(s.SaveModified());
  EXPECT_EQ(Read("c.ini"),
            "[s]\r\nkey = " + longValue + "\r\n" + longPlain + "\r\n" + longName + " = short\r\nother = x\r\n");

  // A long value that is set, new or replacing, is written whole too.
  const std::string path259 = "/" + std::string(258, 'q');
  Set(s, "other", path259);
  Set(s, "added", path259);
  ASSERT_TRUE(s.SaveModified());
  vscan::CTextScanner again;
  ASSERT_TRUE(Init(again, "c.ini"));
  ASSERT_TRUE(Section(again, "s"));
  char whole[300];
  ASSERT_TRUE(again.GetKeyStr(5, "other", HIGH(whole), whole));
  EXPECT_EQ(std::string(whole), path259);
  ASSERT_TRUE(again.GetKeyStr(5, "added", HIGH(whole), whole));
  EXPECT_EQ(std::string(whole), path259);
}

TEST_F(TextScan, DoublesReadBackExactly) {
  const double cases[] = {0.1,     1.0 / 3.0, 1e-300, DBL_MAX, -0.0, DBL_MIN, -2.5e-17, 123456789.125,
                          6.02214076e23, std::numeric_limits<double>::denorm_min()};
  vscan::CTextScanner s;
  const std::string p = Path("d.ini");
  // Create names the file and makes section "r" current without needing a file on disk, so keys
  // can be set at once and SaveModified writes the file.
  s.Create(1, "r", uint32_t(p.size()), p.c_str());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string key = "v" + std::to_string(i);
    ASSERT_TRUE(s.SetKeyReal(uint32_t(key.size()), key.c_str(), cases[i])) << i;
  }
  ASSERT_TRUE(s.SaveModified());
  s.Done();
  ASSERT_TRUE(Init(s, "d.ini"));
  ASSERT_TRUE(Section(s, "r"));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string key = "v" + std::to_string(i);
    // 42.0 is not among the cases, so a getter that reported success without storing would be
    // caught.
    double got = 42.0;
    ASSERT_TRUE(s.GetKeyReal(uint32_t(key.size()), key.c_str(), &got)) << Get(s, key.c_str());
    // Compares the bytes because == holds between -0.0 and 0.0 and would miss a lost sign.
    EXPECT_EQ(memcmp(&got, &cases[i], sizeof got), 0) << i << ": " << Get(s, key.c_str());
    const std::string text = Get(s, key.c_str());
    EXPECT_EQ(text.find(' '), std::string::npos) << text;
  }
}

TEST_F(TextScan, TypedValuesConvertOrLeaveTheVariableAlone) {
  Write("e.ini",
        "[t]\nb1 = true\nb2 = False\nb3 = 1\nb4 = 0\nb5 = yes\n"
        "r1 = 1, 2, 3, 4\nr2 = -5 6   7 8\nr3 = 9;10;11;12\nr4 = 1, 2, 3\n"
        "i1 = -2147483648\ni2 = 2147483648\ni3 = 12x\nc1 = 4294967295\n"
        "q1 = -9223372036854775808\nu1 = 18446744073709551615\n");
  vscan::CTextScanner s;
  ASSERT_TRUE(Init(s, "e.ini"));
  ASSERT_TRUE(Section(s, "t"));
  // 7 is neither TRUE nor FALSE, so it shows that a refused value ("yes") or a missing key leaves
  // the variable as it was.
  struct BoolCase {
    const char* key;
    bool ok;
    BOOLEAN value;
  } bools[] = {{"b1", true, TRUE}, {"b2", true, FALSE}, {"b3", true, TRUE}, {"b4", true, FALSE},
               {"b5", false, 7},   {"missing", false, 7}};
  for (const BoolCase& c : bools) {
    BOOLEAN v = 7;
    EXPECT_EQ(bool(s.GetKeyBool(uint32_t(strlen(c.key)), c.key, &v)), c.ok) << c.key;
    EXPECT_EQ(v, c.value) << c.key;
  }
  // Commas, blanks and semicolons all part the four numbers. "r4" has three, and the failed call
  // must leave the zeros from Init, not a half-filled rectangle.
  struct RectCase {
    const char* key;
    bool ok;
    int32_t l, t, w, h;
  } rects[] = {{"r1", true, 1, 2, 3, 4}, {"r2", true, -5, 6, 7, 8}, {"r3", true, 9, 10, 11, 12},
               {"r4", false, 0, 0, 0, 0}};
  for (const RectCase& c : rects) {
    vcom::CRect r;
    r.Init(0, 0, 0, 0);
    EXPECT_EQ(bool(s.GetKeyRect(2, c.key, &r)), c.ok) << c.key;
    EXPECT_EQ(r.left, c.l);
    EXPECT_EQ(r.top, c.t);
    EXPECT_EQ(r.width, c.w);
    EXPECT_EQ(r.height, c.h);
  }
  int32_t i = 5;
  EXPECT_TRUE(s.GetKeyInt(2, "i1", &i));
  EXPECT_EQ(i, INT32_MIN);
  i = 5;
  // 2147483648 is one more than INT32_MAX and "12x" has a letter after its digits; both calls fail
  // and i is still 5 after them.
  EXPECT_FALSE(s.GetKeyInt(2, "i2", &i));
  EXPECT_FALSE(s.GetKeyInt(2, "i3", &i));
  EXPECT_EQ(i, 5);
  uint32_t c = 0;
  EXPECT_TRUE(s.GetKeyCard(2, "c1", &c));
  EXPECT_EQ(c, UINT32_MAX);
  int64_t q = 0;
  EXPECT_TRUE(s.GetKeyInt64(2, "q1", &q));
  EXPECT_EQ(q, INT64_MIN);
  uint64_t u = 0;
  EXPECT_TRUE(s.GetKeyCard64(2, "u1", &u));
  EXPECT_EQ(u, UINT64_MAX);

  vcom::CRect r;
  r.Init(-1, 2, 300, 40);
  ASSERT_TRUE(s.SetKeyRect(2, "rw", &r));
  ASSERT_TRUE(s.SetKeyBool(2, "bw", TRUE));
  ASSERT_TRUE(s.SetKeyInt64(2, "qw", INT64_MIN));
  EXPECT_EQ(Get(s, "rw"), "-1, 2, 300, 40");
  EXPECT_EQ(Get(s, "bw"), "TRUE");
  EXPECT_EQ(Get(s, "qw"), "-9223372036854775808");
}

TEST_F(TextScan, Utf16FilesWithAndWithoutMark) {
  // "[u]", "name = Čas" in UTF-16LE.
  auto utf16 = [](const std::u16string& s) {
    std::string b;
    for (char16_t c : s) {
      b += char(c & 0xFF);
      b += char(c >> 8);
    }
    return b;
  };
  const std::u16string text = u"[u]\r\nname = \u010Cas\r\n";
  Write("m.ini", "\xFF\xFE" + utf16(text));
  Write("n.ini", utf16(text));
  for (const char* file : {"m.ini", "n.ini"}) {
    SCOPED_TRACE(file);
    vscan::CTextScanner a;
    ASSERT_TRUE(Init(a, file));
    ASSERT_TRUE(Section(a, "u"));
    // C4 8C is U+010C in UTF-8. The literal is split because an "a" right after \x8C would be read
    // as another hex digit.
    EXPECT_EQ(Get(a, "name"), "\xC4\x8C" "as");
    // Adding a section marks the scanner as modified; with nothing changed SaveModified would
    // leave the file alone.
    a.CreateSection(1, "v");
    ASSERT_TRUE(a.SaveModified());
    EXPECT_EQ(Read(file), "[u]\r\nname = \xC4\x8C" "as\r\n\r\n[v]\r\n");  // saved as ANSI

    // The narrow scanner has just rewritten the file in its own form, so the UTF-16 text is put
    // back for the wide one.
    Write(file, std::string(file) == "m.ini" ? "\xFF\xFE" + utf16(text) : utf16(text));
    vscan::CTextScannerW w;
    const std::string p = Path(file);
    std::u16string wp(p.begin(), p.end());
    ASSERT_TRUE(w.Init(uint32_t(wp.size()), wp.c_str()));
    EXPECT_TRUE(w.readUnicode);
    // 0 is the highest index of the one-letter u"u", as 3 is for u"name"; here the number stops at
    // the last letter, not at the NUL.
    ASSERT_TRUE(w.SetSection(0, u"u"));
    WCHAR buf[64];
    ASSERT_TRUE(w.GetKeyStr(3, u"name", HIGH(buf), buf));
    EXPECT_EQ(std::u16string(buf), u"\u010Cas");
    ASSERT_TRUE(w.SetKeyStr(3, u"name", 1, u"\u017D!"));
    ASSERT_TRUE(w.SaveModified());
    // The mark is written for both files, also for "n.ini", which came without one.
    EXPECT_EQ(Read(file), "\xFF\xFE" + utf16(u"[u]\r\nname = \u017D!\r\n"));
    w.Done();
  }
}

TEST_F(TextScan, WideScannerOnAnAnsiFile) {
  Write("w.ini", "[u]\nname = \xC4\x8C" "as\n");
  const std::string p = Path("w.ini");
  const std::u16string wp(p.begin(), p.end());
  vscan::CTextScannerW w;
  ASSERT_TRUE(w.Init(uint32_t(wp.size()), wp.c_str()));
  EXPECT_FALSE(w.readUnicode);
  ASSERT_TRUE(w.SetSection(0, u"u"));
  WCHAR buf[16];
  ASSERT_TRUE(w.GetKeyStr(3, u"name", HIGH(buf), buf));
  EXPECT_EQ(std::u16string(buf), u"\u010Cas");
  // Replacing a value keeps the file ANSI ...
  ASSERT_TRUE(w.SetKeyStr(3, u"name", 0, u"x"));
  ASSERT_TRUE(w.SaveModified());
  EXPECT_EQ(Read("w.ini"), "[u]\r\nname = x\r\n");
  // ... a new line makes it UTF-16.
  w.AddLine(0, u"y", 0, u"z");
  // The stored form follows the kind of edit, not the text: "z" would fit in ANSI as well.
  ASSERT_TRUE(w.SaveModified());
  const std::string saved = Read("w.ini");
  ASSERT_GE(saved.size(), 4u);
  EXPECT_EQ(saved.substr(0, 4), std::string("\xFF\xFE[\0", 4));
  w.Done();
  EXPECT_FALSE(w.saveUnicode);
}

TEST_F(TextScan, SavingIsAllOrNothing) {
  // Nothing to save: the file is not even touched.
  Write("keep.ini", "[a]\nx=1\n");
  vscan::CTextScanner s;
  ASSERT_TRUE(Init(s, "keep.ini"));
  // With the file gone, any write would bring it back and show up in Entries.
  ASSERT_EQ(unlink(Path("keep.ini").c_str()), 0);
  EXPECT_TRUE(s.SaveModified());
  EXPECT_TRUE(Entries().empty());

  // A missing folder: FALSE, lines and modified flag stay.
  const std::string missing = Path("no/such/dir/x.ini");
  vscan::CTextScanner m;
  m.Create(1, "a", uint32_t(missing.size()), missing.c_str());
  m.SetKeyStr(1, "k", 1, "v");
  EXPECT_FALSE(m.SaveModified());
  EXPECT_TRUE(m.modified);
  EXPECT_TRUE(Entries().empty());

  // A write that fails half way leaves the old file whole and no temporary file.
  const std::string old = "[a]\r\nx = 1\r\n";
  Write("big.ini", old);
  vscan::CTextScanner b;
  ASSERT_TRUE(Init(b, "big.ini"));
  ASSERT_TRUE(Section(b, "a"));
  // 200 values of 200 bytes come to more than 40000 bytes, about ten times the 4096 allowed below,
  // so the save must break off midway.
  for (int i = 0; i < 200; ++i) Set(b, ("k" + std::to_string(i)).c_str(), std::string(200, 'z'));
  rlimit lim {}, saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Passing the size limit raises SIGXFSZ, which ends the process by default; ignored, it turns
  // into a failed write that SaveModified can report.
  auto prev = signal(SIGXFSZ, SIG_IGN);
  lim.rlim_cur = 4096;
  // The hard limit stays as it was, because an ordinary process may lower it but not raise it
  // again.
  lim.rlim_max = saved.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  const BOOLEAN ok = b.SaveModified();
  // Limit and signal handler hold for the whole process, so both are restored before the result is
  // judged or files are written again.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, prev);
  EXPECT_FALSE(ok);
  EXPECT_EQ(Read("big.ini"), old);
  EXPECT_EQ(Entries(), std::vector<std::string>{"big.ini"});
  // Once the disk has room again the same scanner saves.
  EXPECT_TRUE(b.SaveModified());
  EXPECT_GT(Read("big.ini").size(), 40000u);
}

TEST_F(TextScan, SectionEditing) {
  Write("s.ini", "[a]\nx=1\n[b]\ny=2\nz=3\n[c]\nw=4\n");
  vscan::CTextScanner s;
  ASSERT_TRUE(Init(s, "s.ini"));
  // ClearSection takes the lines and keeps the header "[b]"; DeleteSection below takes the header
  // too.
  s.ClearSection(1, "b");
  ASSERT_TRUE(Section(s, "b"));
  EXPECT_EQ(Get(s, "y"), "<none>");
  s.DeleteSection(1, "a");
  EXPECT_FALSE(Section(s, "a"));
  EXPECT_EQ(Get(s, "y"), "<none>");  // the first line now is [b]
  // A new section goes to the end and becomes current, so "v" lands in it with no SetSection.
  s.CreateSection(1, "d");
  Set(s, "v", "5");
  // "c" exists already: the call selects it and adds nothing, as "w" and the single [c] in the
  // saved text show.
  s.CreateSection(1, "c");
  EXPECT_EQ(Get(s, "w"), "4");
  ASSERT_TRUE(s.SaveModified());
  EXPECT_EQ(Read("s.ini"), "[b]\r\n\r\n[c]\r\nw = 4\r\n\r\n[d]\r\nv = 5\r\n");
  // A failed Init also drops the old lines, so "b" can no longer be selected.
  EXPECT_FALSE(Init(s, "absent.ini"));
  EXPECT_FALSE(Section(s, "b"));
}

}  // namespace

namespace {

using namespace std::string_literals;

// What a save writes reads back as the same lines: a first line dropped on
// reading must not leave bytes FF FE at the start (read back as UTF-16), and a
// NUL ends its line's text in memory and in the file alike.
TEST_F(TextScan, SavedFileReadsBackAsItWasRead) {
  std::ifstream repro(std::string(getenv("TAVO_TEST_DATA")) + "/scan_saved_file_reread_as_utf16.ini",
                      std::ios::binary);
  std::stringstream bytes;
  bytes << repro.rdbuf();
  ASSERT_FALSE(bytes.str().empty());
  // want is the text after the first save. In the first case it opens with an empty line, so FF FE
  // is not at offset 0. In the second, "k=a\0b" keeps "a" and the line beginning with NUL
  // vanishes; the s suffix keeps the NULs in the literal.
  struct Case {
    std::string file, want;
  } cases[] = {
      {bytes.str(), "\r\n\xFF\xFE = 1\r\n\r\n[Main]\r\nk = v\r\nadded = 1\r\n"},
      {"[Main]\r\nk=a\0b\r\n\0tail\r\n"s, "[Main]\r\nk = a\r\nadded = 1\r\n"},
  };
  for (const Case& c : cases) {
    Write("s.ini", c.file);
    vscan::CTextScanner s;
    ASSERT_TRUE(Init(s, "s.ini"));
    ASSERT_TRUE(Section(s, "Main"));
    Set(s, "added", "1");
    ASSERT_TRUE(s.SaveModified());
    EXPECT_EQ(Read("s.ini"), c.want);
    vscan::CTextScanner again;
    ASSERT_TRUE(Init(again, "s.ini"));
    ASSERT_TRUE(Section(again, "Main"));
    EXPECT_EQ(Get(again, "k"), c.file.rfind("[Main]", 0) == 0 ? "a" : "v");
    EXPECT_EQ(Get(again, "added"), "1");
    again.SetKeyStr(5, "added", 1, "2");
    ASSERT_TRUE(again.SaveModified());
    std::string want = c.want;
    // The text ends in "1", CR, LF, so the third character from the end is the digit to change.
    want[want.size() - 3] = '2';
    EXPECT_EQ(Read("s.ini"), want);
  }
}

}  // namespace
