/*
 * Exercises the palette list end to end: building the built-in palettes, saving them, loading them
 * back and choosing one at start-up. The fixture gives each test an empty list, a scratch
 * directory and a sink that records messages, so a test can check both the resulting list and what
 * the user would have been told. Files are also built or cut byte by byte to pin down the format:
 * a 32-byte header followed by 1088-byte records. The last test covers the colour helper and needs
 * no fixture.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/message.h"
#include "shell/palette.h"

namespace {

namespace fs = std::filesystem;
using qimg::CPaletteListElem;

struct Seen {
  int type;
  std::string line1, line2;
};
std::vector<Seen> g_messages;

void Record(appcore::TMessageType type, uint32_t h1, const char* t1, uint32_t h2, const char* t2,
            uint32_t, const char*) {
  // The second text may be null when a message has one line; it is then stored as an empty string,
  // so tests can compare it without a null check.
  g_messages.push_back({type, std::string(t1, strnlen(t1, h1 + 1)),
                        t2 ? std::string(t2, strnlen(t2, h2 + 1)) : std::string()});
}

class PaletteTest : public testing::Test {
 protected:
  void SetUp() override {
    g_messages.clear();
    previous_ = appcore::SetMessageSink(Record);
    // Process id and test name together keep the directories of tests running in parallel apart,
    // so one test's clean-up can't delete another's files.
    dir_ = fs::temp_directory_path() / ("tavo_palette_" + std::to_string(getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    appcore::SetMessageSink(previous_);
    list_.DisposeList();
    fs::remove_all(dir_);
  }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  // The second argument is a HIGH, the last index. Passing size() rather than size() - 1 takes in
  // the terminating NUL that c_str() guarantees.
  BOOLEAN Load(const std::string& p) { return appcore::LoadPalettes(&list_, uint32_t(p.size()), p.c_str()); }
  BOOLEAN Save(const std::string& p) { return appcore::SavePalettes(&list_, uint32_t(p.size()), p.c_str()); }
  static std::string Bytes(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  static void Write(const std::string& p, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on file before a
    // following Load opens it.
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // Walks index links from the head and yields null when the list is shorter, so a test should
  // check the count before dereferencing the result.
  CPaletteListElem* At(uint32_t index) {
    vlist::CListElem* e = list_.first;
    while (e && index--) e = e->next;
    return static_cast<CPaletteListElem*>(e);
  }
  CPaletteListElem* Active() { return static_cast<CPaletteListElem*>(list_.active); }

  vlist::CList list_;
  fs::path dir_;
  appcore::TMessageSink previous_ = nullptr;
};

// Packs a colour as 0x00RRGGBB, which a little-endian machine stores as blue, green, red, zero.
uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }

TEST_F(PaletteTest, BuiltInsHaveTheirNamesOrderAndColours) {
  appcore::InitPalettes(&list_, 0, "");
  ASSERT_EQ(list_.count, 12u);
  EXPECT_STREQ(At(0)->name, "Black & White");
  EXPECT_STREQ(At(4)->name, "SpectrumBW");
  EXPECT_STREQ(At(11)->name, "Saturation");
  EXPECT_EQ(Active(), At(0));
  // The samples sit where a ramp starts, ends or changes direction. In palette 3 the steps are 5:
  // red falls from 255 at index 0 to 0 at index 51, and green has reached 250 at index 101.
  // Palette 11 is grey at index 1 but has green and red at its two ends.
  struct {
    uint32_t palette, index, color;
  } cases[] = {
      {0, 200, Rgb(200, 200, 200)}, {1, 0, Rgb(255, 255, 255)},  {2, 77, Rgb(77, 0, 0)},
      {3, 0, Rgb(255, 0, 255)},     {3, 51, Rgb(0, 0, 255)},      {3, 101, Rgb(0, 250, 255)},
      {3, 254, Rgb(255, 5, 0)},     {3, 255, Rgb(255, 0, 0)},     {4, 35, Rgb(245, 0, 245)},
      {4, 251, Rgb(252, 245, 245)}, {4, 252, Rgb(252, 252, 252)}, {5, 127, Rgb(254, 0, 0)},
      {5, 128, Rgb(254, 0, 0)},     {5, 255, Rgb(254, 254, 254)}, {6, 255, Rgb(255, 254, 254)},
      {7, 128, Rgb(0, 255, 0)},     {8, 128, Rgb(1, 255, 254)},   {8, 255, Rgb(255, 255, 254)},
      {9, 255, Rgb(254, 255, 254)}, {10, 129, Rgb(254, 3, 254)},  {11, 0, Rgb(0, 255, 0)},
      {11, 1, Rgb(1, 1, 1)},        {11, 255, Rgb(255, 0, 0)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(At(c.palette)->colors[c.index], c.color) << At(c.palette)->name << " " << c.index;
  // The top byte is no part of the colour and must be zero in all 256 entries of the twelve
  // built-ins.
  for (uint32_t p = 0; p < 12; ++p)
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(At(p)->colors[i] >> 24, 0u);
}

TEST_F(PaletteTest, ActivePaletteSettingChoosesTheCursor) {
  // HIGH 11 covers the twelve letters without the NUL, so the name has to be matched by its bound
  // and not by a terminator.
  appcore::InitPalettes(&list_, 11, "Night Vision");
  EXPECT_EQ(Active(), At(2));
  list_.DisposeList();
  // A name that matches no palette leaves the cursor on the first one.
  appcore::InitPalettes(&list_, 6, "Unknown");
  EXPECT_EQ(Active(), At(0));
}

TEST_F(PaletteTest, SavedBuiltInsHaveTheDocumentedSizeAndLoadBackEqual) {
  appcore::InitPalettes(&list_, 0, "");
  const std::string p = Path("builtin.qpf");
  ASSERT_TRUE(Save(p));
  const std::string bytes = Bytes(p);
  // 32 header bytes plus 12 records of 64 name bytes and 256 four-byte colours: 32 + 12 * 1088 =
  // 13088.
  ASSERT_EQ(bytes.size(), 13088u);
  EXPECT_EQ(bytes.substr(0, 32), "YBEX Palette Binary File Header$");
  // Record 3 starts at 32 + 3 * 1088; its name and its colour 1 in file byte order.
  EXPECT_EQ(bytes.substr(32 + 3 * 1088, 9), std::string("Spectrum\0", 9));
  // Skips the 64 name bytes and colour 0. Colour 1 has red 250, green 0 and blue 255, hence FF 00
  // FA 00.
  EXPECT_EQ(bytes.substr(32 + 3 * 1088 + 64 + 4, 4), std::string("\xFF\x00\xFA\x00", 4));

  vlist::CList again;
  ASSERT_TRUE(appcore::LoadPalettes(&again, uint32_t(p.size()), p.c_str()));
  ASSERT_EQ(again.count, 12u);
  vlist::CListElem* b = again.first;
  // Both lists are walked in step; the count check above has to come first, since b is
  // dereferenced without a null test.
  for (vlist::CListElem* a = list_.first; a; a = a->next, b = b->next) {
    auto* x = static_cast<CPaletteListElem*>(a);
    auto* y = static_cast<CPaletteListElem*>(b);
    EXPECT_STREQ(x->name, y->name);
    EXPECT_EQ(memcmp(x->colors, y->colors, sizeof x->colors), 0) << x->name;
  }
  again.DisposeList();
  EXPECT_TRUE(g_messages.empty());
}

TEST_F(PaletteTest, LoadingAppendsAndPutsTheCursorOnTheFirstPalette) {
  appcore::InitPalettes(&list_, 11, "Night Vision");
  const std::string p = Path("twice.qpf");
  ASSERT_TRUE(Save(p));
  list_.DisposeList();
  ASSERT_TRUE(Load(p));
  ASSERT_TRUE(Load(p));
  EXPECT_EQ(list_.count, 24u);
  EXPECT_EQ(Active(), At(0));
  // The second load starts at index 12, so its copy of palette 2 is at 14.
  EXPECT_STREQ(At(14)->name, "Night Vision");
}

TEST_F(PaletteTest, BadFilesWarnAndLeaveTheListAlone) {
  appcore::InitPalettes(&list_, 0, "");
  const std::string good = Path("good.qpf");
  ASSERT_TRUE(Save(good));
  const std::string whole = Bytes(good);
  std::string wrongFirst = whole;
  wrongFirst[0] = 'X';
  // The cuts fall one byte short of the header, right after it, and 1000 bytes into the first
  // record. A file without one whole record is rejected, even when its header is right.
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"short.qpf", whole.substr(0, 31)},
      {"wrong.qpf", wrongFirst},
      {"magic_only.qpf", whole.substr(0, 32)},
      {"cut_record.qpf", whole.substr(0, 32 + 1000)},
  };
  for (const auto& c : cases) {
    // Cleared for each file, so the count of one below belongs to this load alone.
    g_messages.clear();
    const std::string p = Path(c.name);
    Write(p, c.bytes);
    EXPECT_FALSE(Load(p)) << c.name;
    EXPECT_EQ(list_.count, 12u) << c.name;
    ASSERT_EQ(g_messages.size(), 1u) << c.name;
    EXPECT_EQ(g_messages[0].type, appcore::mtWarning);
    EXPECT_EQ(g_messages[0].line1, "Corrupted palette file");
    EXPECT_EQ(g_messages[0].line2, p);
  }
  g_messages.clear();
  const std::string missing = Path("missing.qpf");
  EXPECT_FALSE(Load(missing));
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].type, appcore::mtError);
  EXPECT_EQ(g_messages[0].line1, "Cannot open file");
  EXPECT_EQ(list_.count, 12u);
}

TEST_F(PaletteTest, CutLastRecordIsDroppedAndLongNamesAreBounded) {
  std::string bytes = "YBEX Palette Binary File Header$";
  std::string record(1088, '\0');
  // Fills the whole name field. The loaded name keeps 63 characters because the last byte must
  // become the NUL, and saving writes that shortened name back.
  memset(&record[0], 'N', 64);  // 64 characters, no terminator
  record[64] = '\x11';          // colour 0: blue 0x11, fourth byte 0x7F kept
  record[67] = '\x7F';
  // 500 bytes are less than a record, so this tail is dropped, yet the load succeeds because one
  // whole record precedes it.
  bytes += record + std::string(500, '\x55');
  const std::string p = Path("cut.qpf");
  Write(p, bytes);
  ASSERT_TRUE(Load(p));
  ASSERT_EQ(list_.count, 1u);
  EXPECT_EQ(strnlen(At(0)->name, 64), 63u);
  EXPECT_EQ(At(0)->colors[0], 0x7F000011u);

  const std::string out = Path("out.qpf");
  ASSERT_TRUE(Save(out));
  const std::string written = Bytes(out);
  ASSERT_EQ(written.size(), 32u + 1088u);
  EXPECT_EQ(written.substr(32, 64), std::string(63, 'N') + std::string(1, '\0'));
  EXPECT_EQ(written.substr(96, 4), std::string("\x11\x00\x00\x7F", 4));
}

TEST_F(PaletteTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  appcore::InitPalettes(&list_, 0, "");
  const std::string p = Path("kept.qpf");
  Write(p, "old contents");
  // A file-size limit makes the writes fail the way a full disk does.
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  // Below the 13088 bytes a full save needs. Only the soft limit is lowered, so the process may
  // raise it again afterwards.
  small.rlim_cur = 4096;
  // By default SIGXFSZ ends the process; ignored, it lets the write return an error that the save
  // can handle.
  auto previousSignal = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  const BOOLEAN saved = Save(p);
  // Limit and signal handler go back before any assertion, because a failing ASSERT leaves the
  // test at once and would carry the small limit into later tests.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previousSignal);
  EXPECT_FALSE(saved);
  EXPECT_EQ(Bytes(p), "old contents");
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].type, appcore::mtError);
  EXPECT_EQ(g_messages[0].line1, "Cannot create file");
  // One directory entry means kept.qpf alone is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  g_messages.clear();
  EXPECT_FALSE(Save(Path("no/such/folder.qpf")));
  EXPECT_EQ(g_messages.size(), 1u);
}

TEST_F(PaletteTest, StartUpFallsBackToTheBuiltInsAndForgetsABadFile) {
  appcore::CWorkspace ws;
  strcpy(ws.Palette.ActivePalette, "Spectrum");
  const std::string bad = Path("bad.qpf");
  Write(bad, "not a palette file");
  strcpy(ws.Palette.PaletteFilePath, bad.c_str());
  appcore::StartPalettes(&list_, &ws.Palette);
  EXPECT_EQ(list_.count, 12u);
  EXPECT_STREQ(Active()->name, "Spectrum");
  // The path is emptied after the failed load, while the palette named in the settings still picks
  // the cursor among the built-ins.
  EXPECT_STREQ(ws.Palette.PaletteFilePath, "");
  EXPECT_EQ(g_messages.size(), 1u);

  // A good file is taken as it is; the cursor on its first palette.
  const std::string good = Path("good.qpf");
  ASSERT_TRUE(Save(good));
  list_.DisposeList();
  strcpy(ws.Palette.PaletteFilePath, good.c_str());
  appcore::StartPalettes(&list_, &ws.Palette);
  EXPECT_EQ(list_.count, 12u);
  // ActivePalette was set to Spectrum above, but after a successful load the cursor is on the
  // first palette regardless.
  EXPECT_EQ(Active(), At(0));
  EXPECT_EQ(ws.Palette.PaletteFilePath, good);
  ws.Done();
}

// The three colour bytes are treated separately: a zero becomes 9F and other values stay. The top
// byte is kept even when zero, so 0 gives 009F9F9F and 01000000 gives 019F9F9F.
TEST(Lighter, ZeroBytesBecome9F) {
  struct {
    uint32_t in, out;
  } cases[] = {{0x0000DF, 0x9F9FDF}, {0xDF00DF, 0xDF9FDF}, {0xFF7F7F7F, 0xFF7F7F7F},
               {0, 0x9F9F9F},        {0x01000000, 0x019F9F9F}};
  for (const auto& c : cases) EXPECT_EQ(appcore::Lighter(c.in), c.out) << std::hex << c.in;
}

}  // namespace
