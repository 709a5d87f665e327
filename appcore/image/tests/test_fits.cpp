// FITS reading and writing held against astropy, cfitsio and fitsverify: the
// fixtures are written by tests/data/fits_fixtures.py into a fresh folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/message.h"
#include "image/pixels.h"
#include "recalculated.h"
#include "runlib/Storage.h"
#include "testsupport/testsupport.h"

namespace {

// Full path, so that a different python3 earlier on PATH is not the one that builds the fixtures
// and reads the saved files.
const char kPython[] = "/usr/bin/python3";

// The script lives in the source test data folder that the TAVO_IMAGE_TEST_DATA macro names; what
// it writes goes to the scratch folder in `dir`.
std::string Script() {
  return std::string(TAVO_IMAGE_TEST_DATA) + "/fits_fixtures.py";
}

// Reads the file in binary mode, so no byte is translated. A file that cannot be opened gives an
// empty vector, just as an empty file does.
std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Reinterprets the bytes as 32-bit words in the machine's own byte order. The division drops an
// incomplete last word: 10 bytes give 2 words. The copy through memcpy avoids reading a byte
// buffer through a pointer of another type.
std::vector<uint32_t> Words(const std::string& path) {
  const std::vector<uint8_t> b = Bytes(path);
  std::vector<uint32_t> w(b.size() / 4);
  std::memcpy(w.data(), b.data(), w.size() * 4);
  return w;
}

// Message boxes collected instead of shown.
std::vector<std::string> boxes;
// Joins the three texts with "|" and takes a null text as empty, so "a", null, "c" is stored as
// "a||c". The first text therefore starts at position 0, which the prefix checks below rely on.
// One call adds one entry, so `boxes.size()` is the number of messages sent.
void Collect(appcore::TMessageType, uint32_t, const char* t1, uint32_t, const char* t2, uint32_t,
             const char* t3) {
  boxes.push_back(std::string(t1 ? t1 : "") + "|" + (t2 ? t2 : "") + "|" + (t3 ? t3 : ""));
}

// The fixture files are made once for the whole suite and shared through the static members, while
// the message sink is swapped for each test. Tests also write into the same folder, so a new
// output name must not be that of a fixture another test reads; the saved copies use names such as
// "saved_u16.fits" for that reason.
class FITSFiles : public testing::Test {
 protected:
  static std::unique_ptr<testsupport::CTempFolder> folder;
  static std::string dir;
  static bool ready;

  // Googletest runs this once, before the first test of the suite. The outcome goes into `ready`
  // instead of being asserted here, so that each test's SetUp can stop with a message that tells
  // which packages are needed.
  static void SetUpTestSuite() {
    folder = std::make_unique<testsupport::CTempFolder>("tavo_fits");
    dir = folder->Path();
    // Starts as a failure, so the fixtures count as ready only once the script's exit code has
    // come back as 0.
    int rc = -1;
    testsupport::Run(std::string(kPython) + " " + Script() + " make " + dir + " 2>&1", &rc);
    ready = rc == 0;
  }
  // Gives up the folder's owner when the suite ends instead of at static destruction. `dir` is a
  // plain copy of the path and stays set.
  static void TearDownTestSuite() { folder.reset(); }

  // A failed assertion here keeps the test body from running, so no test works on half-made
  // fixtures. Clearing `boxes` matters because it is shared by all tests, and several of them
  // expect an exact number of messages.
  void SetUp() override {
    ASSERT_TRUE(ready) << "the fixtures need python3-astropy, python3-numpy and libcfitsio-bin";
    boxes.clear();
    previous = appcore::SetMessageSink(Collect);
  }
  // Puts back the sink that was active before the test, so that tests of other suites in the same
  // program don't write into `boxes`.
  void TearDown() override { appcore::SetMessageSink(previous); }

  std::string Path(const std::string& name) const { return dir + "/" + name; }

  // The pixels of the image (planes red, green, blue for colour) as words.
  static std::vector<uint32_t> Pixels(qimg::CPixels& p) {
    // Planes are appended whole, one after the other, each row by row from the top. An 11 x 9
    // colour image gives 297 words, with green starting at index 99 and blue at 198. The luminance
    // held by the colour image itself is left out.
    std::vector<uint32_t> v;
    std::vector<qimg::CPixels*> planes;
    if (p.IsColor()) planes = {p.Red, p.Green, p.Blue};
    else planes = {&p};
    for (qimg::CPixels* q : planes)
      for (int32_t y = 0; y < q->Depth; ++y)
        for (int32_t x = 0; x < q->Width; ++x) v.push_back(q->GetPixel(x, y));
    return v;
  }

  appcore::TMessageSink previous = nullptr;
};

std::unique_ptr<testsupport::CTempFolder> FITSFiles::folder;
std::string FITSFiles::dir;
bool FITSFiles::ready = false;

// Each fixture has a companion with ".expect" added to its name, holding the wanted pixels as
// 32-bit words in the order `Pixels` gives. That order alone can't tell 53 x 37 from 37 x 53, as
// both run through the same 1961 values, so width and depth are checked on their own.
TEST_F(FITSFiles, ForeignFilesGiveAstropysValuesUnderTheClampRule) {
  struct Case {
    const char* name;
    int32_t width, depth;
    // Bytes per pixel after reading. The float files are listed with 4 because they end up as
    // 32-bit integers.
    uint32_t bytes;
    bool color;
  };
  const Case cases[] = {
      {"u16.fits", 53, 37, 2, false},        {"u32.fits", 31, 20, 4, false},
      {"rgb.fits", 11, 9, 2, true},          {"u16_cfitsio.fits", 53, 37, 2, false},
      {"u32_cfitsio.fits", 31, 20, 4, false}, {"rgb_cfitsio.fits", 11, 9, 2, true},
      {"i16.fits", 4, 2, 2, false},          {"i16_half.fits", 4, 2, 2, false},
      {"i16_two.fits", 4, 2, 2, false},      {"i16_two_offset.fits", 4, 2, 2, false},
      {"f32.fits", 17, 13, 4, false},        {"u16_big.fits", 1031, 1033, 2, false},
      {"rgb32_big.fits", 809, 701, 4, true}, {"i16_two_big.fits", 1031, 1100, 2, false},
      // Valid files at the edges of the arithmetic.
      {"f32_tiny_range.fits", 4, 1, 4, false},  {"i16_bzero_huge.fits", 4, 1, 2, false},
      {"i16_bzero_minus_huge.fits", 4, 1, 2, false}, {"i16_bzero_int64_edge.fits", 4, 1, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qimg::CPixels p;
    const std::string path = Path(c.name);
    // The first argument is the length of the path with its terminating NUL, here and in the other
    // open and save calls: "a.fits" is passed as 7.
    ASSERT_TRUE(p.OpenFITS(uint32_t(path.size() + 1), path.c_str()));
    EXPECT_EQ(p.Width, c.width);
    EXPECT_EQ(p.Depth, c.depth);
    EXPECT_EQ(p.BytesPerPixel, c.bytes);
    EXPECT_EQ(p.IsColor(), c.color);
    EXPECT_EQ(Pixels(p), Words(path + ".expect"));
    EXPECT_STREQ(p.Path, path.c_str());
  }
}

// One object goes from colour to monochrome and back. The second read must get rid of the colour
// planes and the third must make them again; a plane left over would show in `IsColor` or in the
// pixels.
TEST_F(FITSFiles, AnImageReadAgainTakesTheFormOfTheNewFile) {
  qimg::CPixels p;
  const std::string rgb = Path("rgb.fits"), mono = Path("u16.fits");
  ASSERT_TRUE(p.OpenFITS(uint32_t(rgb.size() + 1), rgb.c_str()));
  ASSERT_TRUE(p.IsColor());
  ASSERT_TRUE(p.OpenFITS(uint32_t(mono.size() + 1), mono.c_str()));
  EXPECT_FALSE(p.IsColor());
  EXPECT_EQ(Pixels(p), Words(mono + ".expect"));
  ASSERT_TRUE(p.OpenFITS(uint32_t(rgb.size() + 1), rgb.c_str()));
  EXPECT_TRUE(p.IsColor());
  EXPECT_EQ(Pixels(p), Words(rgb + ".expect"));
}

TEST_F(FITSFiles, FloatFileWarnsAndBecomes32BitInteger) {
  qimg::CPixels p;
  const std::string path = Path("f32.fits");
  ASSERT_TRUE(p.OpenFITS(uint32_t(path.size() + 1), path.c_str()));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("32-bit floating point"), std::string::npos);
  qimg::TFITSStructure s;
  // Scans the header the image now carries, not the one in the file. BITPIX must have become 32,
  // as the pixels in memory are integers and a later save writes this header.
  ASSERT_TRUE(qimg::ScanFITSHead(&p.Header, &s, nullptr));
  EXPECT_EQ(s.bitpix, 32);
  EXPECT_EQ(p.DataMax, 4294967295u);
  EXPECT_EQ(p.GetPixel(0, 0), 0u);  // NaN
  EXPECT_EQ(p.Minimum, 0u);
}

// The statistics a plane of n samples of T carries are those a fresh count of
// its samples gives, the histogram counts every sample, and counting again
// changes nothing.
template <typename T>
void ExpectStatisticsOfItsPixels(qimg::CPixels* q, uint64_t n) {
  // T has to match the plane's BytesPerPixel, uint16_t for 2 and uint32_t for 4, or the loop walks
  // the buffer with the wrong step. n must be above 0, since it is a divisor below.
  const auto* px = static_cast<const T*>(q->Data);
  // An exact integer sum. Samples below 2^32, even 2^64 of them, stay below 2^96, so it cannot
  // overflow.
  unsigned __int128 sum = 0;
  uint32_t mn = std::numeric_limits<T>::max(), mx = 0;
  for (uint64_t i = 0; i < n; ++i) {
    sum += px[i];
    mn = px[i] < mn ? px[i] : mn;
    mx = px[i] > mx ? px[i] : mx;
  }
  long double dev = 0;
  const long double m = (long double)sum / n;
  // A second pass around the finished mean. The divisor is n and not n - 1, so this is the
  // deviation of the whole plane, not an estimate from a sample.
  for (uint64_t i = 0; i < n; ++i) dev += (px[i] - m) * (px[i] - m);
  EXPECT_EQ(q->Minimum, mn);
  EXPECT_EQ(q->Maximum, mx);
  // Compared for equality, not closeness: the plane's mean has to come from an exact sum divided
  // once. A running floating-point mean could differ in the last digits.
  EXPECT_EQ(q->Mean, double(sum) / double(n));
  // The tolerance has a relative and a fixed part. For a plane of one single value sigma is 0 and
  // the relative part vanishes, so the fixed 1e-9 is what is left to absorb rounding.
  EXPECT_NEAR(q->Sigma, double(std::sqrt(dev / n)), 1e-9 * q->Sigma + 1e-9);
  uint64_t counted = 0;
  for (uint32_t i = 0; i < 512; ++i) counted += q->Histogram[i];
  EXPECT_EQ(counted, n);
  ExpectPropertiesAsRecounted(q);
}

// Float planes are rescaled as numpy rescales them, and the statistics the
// reader gathers on the way are those of the pixels it made.
TEST_F(FITSFiles, FloatFilesGiveNumpysRescaleAndTheStatisticsOfTheirPixels) {
  struct Case {
    const char* name;
    int32_t width, depth;
    bool color;
  };
  const Case cases[] = {{"f32.fits", 17, 13, false},
                        {"f32_big.fits", 1031, 1033, false},
                        {"rgb_f32_big.fits", 613, 509, true},
                        {"f32_one_value.fits", 41, 37, false},
                        {"f32_tiny_range.fits", 4, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qimg::CPixels p;
    const std::string path = Path(c.name);
    ASSERT_TRUE(p.OpenFITS(uint32_t(path.size() + 1), path.c_str()));
    // These stop the test on a mismatch, because n below is computed from the table's size and the
    // statistics check reads n samples straight from `Data`. A smaller plane would be read past
    // its end.
    ASSERT_EQ(p.Width, c.width);
    ASSERT_EQ(p.Depth, c.depth);
    ASSERT_EQ(p.IsColor(), c.color);
    EXPECT_EQ(Pixels(p), Words(path + ".expect"));
    const uint64_t n = uint64_t(c.width) * uint64_t(c.depth);
    // For colour the image itself is checked after its three planes: its luminance is a plane with
    // statistics of its own. The samples are 32-bit in all of these cases, hence the uint32_t.
    for (qimg::CPixels* q : c.color ? std::vector<qimg::CPixels*>{p.Red, p.Green, p.Blue, &p}
                                    : std::vector<qimg::CPixels*>{&p}) {
      ExpectStatisticsOfItsPixels<uint32_t>(q, n);
    }
  }
}

// DATAMAX describes the samples in the file's units: rescaled float samples
// drop it, integer ones keep it, and a save and a second reading agree.
TEST_F(FITSFiles, DataMaxFollowsTheSamplesItDescribesThroughASave) {
  struct Case {
    const char* name;
    uint32_t dataMax;
    // Whether a DATAMAX card is still in the header after reading. Without one, `DataMax` is
    // expected at the top of the 32-bit range.
    bool card;
  };
  for (const Case& c : {Case{"f32_datamax.fits", 4294967295u, false}, Case{"u16_datamax.fits", 60000, true}}) {
    SCOPED_TRACE(c.name);
    qimg::CPixels p;
    const std::string path = Path(c.name), out = Path(std::string("saved_") + c.name);
    ASSERT_TRUE(p.OpenFITS(uint32_t(path.size() + 1), path.c_str()));
    EXPECT_EQ(p.DataMax, c.dataMax);
    EXPECT_EQ(qimg::FindHeadLine(&p.Header, qimg::fkDataMax) != nullptr, c.card);
    ASSERT_TRUE(p.SaveFITS(uint32_t(out.size() + 1), out.c_str()));
    qimg::CPixels back;
    // Reads the saved file into a second object, so the values checked come from the file and not
    // from what `p` still holds in memory.
    ASSERT_TRUE(back.OpenFITS(uint32_t(out.size() + 1), out.c_str()));
    EXPECT_EQ(back.DataMax, c.dataMax);
    EXPECT_EQ(Pixels(back), Pixels(p));
    // Only the brightest pixel reaches the maximum of a rescaled plane.
    uint32_t saturated = 0;
    // Adds 1 for each pixel at or above the maximum. The count is checked for the rescaled float
    // file alone, where just the brightest sample may land on 4294967295.
    for (uint32_t v : Pixels(back)) saturated += v >= back.DataMax;
    if (!c.card) {
      EXPECT_EQ(saturated, 1u);
    }
    // The trailing blanks astropy pads the string with are not the filter's name.
    EXPECT_STREQ(back.Filter, "R");
  }
}

// A card holding a NUL is kept whole as it came: its value is not read, and a
// save writes it back byte for byte instead of cutting it into a readable card.
TEST_F(FITSFiles, ACardWithANulIsKeptWholeAndStaysUnread) {
  const std::string path = std::string(TAVO_IMAGE_TEST_DATA) + "/nul_in_card.fits", out = Path("nul_saved.fits");
  const std::vector<uint8_t> in = Bytes(path);
  // Header cards are 80 bytes long, so card 6, counted from 0, covers bytes 480 to 559. Building
  // the string from iterators keeps the NUL inside it; a construction from a C string would stop
  // there.
  const std::string card(in.begin() + 6 * 80, in.begin() + 7 * 80);
  ASSERT_NE(card.find('\0'), std::string::npos);
  qimg::CPixels p;
  ASSERT_TRUE(p.OpenFITS(uint32_t(path.size() + 1), path.c_str()));
  // A declination lies between -90 and 90, so 91 cannot be mistaken for one that was read.
  EXPECT_EQ(p.Dec, 91);  // no declination read
  ASSERT_TRUE(p.SaveFITS(uint32_t(out.size() + 1), out.c_str()));
  const std::vector<uint8_t> b = Bytes(out);
  // Searches the whole file for the 80 bytes, since the card may stand at another place in the
  // saved header.
  EXPECT_NE(std::string(b.begin(), b.end()).find(card), std::string::npos);
  qimg::CPixels back;
  ASSERT_TRUE(back.OpenFITS(uint32_t(out.size() + 1), out.c_str()));
  EXPECT_EQ(back.Dec, 91);
}

// Dates a calendar cannot hold open as an unknown date, not as a wrapped one:
// the image itself opens (JD = 1E+20 once reached an int32 overflow).
TEST_F(FITSFiles, ADateOutsideTheCalendarOpensAsUnknown) {
  const std::string path = std::string(TAVO_IMAGE_TEST_DATA) + "/jd_1e20.fits";
  std::vector<uint8_t> in = Bytes(path);
  // Card 5 starts at byte 400. The check that follows makes sure the JD card really is there
  // before the loops below write over it by position.
  const std::string jd(reinterpret_cast<const char*>(in.data()) + 5 * 80, 30);
  ASSERT_EQ(jd, "JD      =                1E+20");
  for (const char* value : {"                1E+20", "               -1E+20", "            5373484.5", "            2460000.5"}) {
    SCOPED_TRACE(value);
    // Writes 21 characters behind the 9 of "JD      =", up to column 30, so each value in the list
    // must be padded to exactly 21. Of the four, 5373484.5 is midnight at the start of the year
    // 10000, one day past the last date with a four-digit year.
    std::memcpy(in.data() + 5 * 80 + 9, value, 21);
    const std::string file = Path("jd.fits");
    ASSERT_TRUE(testsupport::WriteFile(file, std::string(in.begin(), in.end())));
    qimg::CPixels p;
    ASSERT_TRUE(p.OpenFITS(uint32_t(file.size() + 1), file.c_str()));
    EXPECT_EQ(p.Width, 1);
    // 2460000.5 is 2023-02-25 00:00 (Python: date.fromordinal(2460000.5 - 1721424.5)).
    const bool known = std::string(value).find("2460000.5") != std::string::npos;
    EXPECT_EQ(p.ExposureBegin.wYear, known ? 2023 : 0);
    EXPECT_EQ(p.ExposureBegin.wMonth, known ? 2 : 0);
    EXPECT_EQ(p.ExposureBegin.wDay, known ? 25 : 0);
  }
  // A DATE-OBS text that is no date leaves the date unknown, not month 34.
  struct DateCase {
    const char* card;
    // The expected fields, with 0 throughout for an unknown date. In the valid case the seconds
    // are 5.25, which gives 250 milliseconds. In the last one, 67559 - 65536 = 2023 shows how a
    // cut to 16 bits would yield a believable year.
    WORD year, month, day, hour, ms;
  } dates[] = {
      {"DATE-OBS= '2026-12-17T22:10:05.25'", 2026, 12, 17, 22, 250},
      {"DATE-OBS= '12 34 56.7'", 0, 0, 0, 0, 0},
      {"DATE-OBS= '2026-13-01T00:00:00'", 0, 0, 0, 0, 0},
      {"DATE-OBS= '2026-12-17T25:00:00'", 0, 0, 0, 0, 0},
      {"DATE-OBS= '67559-01-01'", 0, 0, 0, 0, 0},  // 2023 once cut to 16 bits
  };
  for (const DateCase& d : dates) {
    SCOPED_TRACE(d.card);
    std::string card = d.card;
    // Padded with blanks to a full card, so that nothing of the JD card it replaces stays behind
    // its end, and the JD value is no longer there to supply a date.
    card.resize(80, ' ');
    std::memcpy(in.data() + 5 * 80, card.data(), 80);
    const std::string file = Path("date.fits");
    ASSERT_TRUE(testsupport::WriteFile(file, std::string(in.begin(), in.end())));
    qimg::CPixels p;
    ASSERT_TRUE(p.OpenFITS(uint32_t(file.size() + 1), file.c_str()));
    EXPECT_EQ(p.ExposureBegin.wYear, d.year);
    EXPECT_EQ(p.ExposureBegin.wMonth, d.month);
    EXPECT_EQ(p.ExposureBegin.wDay, d.day);
    EXPECT_EQ(p.ExposureBegin.wHour, d.hour);
    EXPECT_EQ(p.ExposureBegin.wMilliseconds, d.ms);
  }
}

TEST_F(FITSFiles, RefusedFilesSayWhyAndLeaveNoImage) {
  struct Case {
    const char* name;
    // An empty string means that no file is written, which is how the case of the file that does
    // not exist comes about. Any other text is written to disk first.
    const char* content;  // null: the fixture of that name
    const char* message;
  };
  // One header block: 2880 bytes, or 36 cards of 80, filled with blanks.
  std::string simpleF(2880, ' ');
  // Copies just the characters of the text and leaves the rest of the card as it was. "COMMENT no
  // second axis" over the 30 characters of the NAXIS2 card keeps that card's final "2", which does
  // no harm inside a comment.
  auto card = [](std::string& h, int i, const char* text) { std::memcpy(&h[size_t(i) * 80], text, strlen(text)); };
  card(simpleF, 0, "SIMPLE  =                    F");
  card(simpleF, 1, "BITPIX  =                   16");
  card(simpleF, 2, "NAXIS   =                    2");
  card(simpleF, 3, "NAXIS1  =                    2");
  card(simpleF, 4, "NAXIS2  =                    2");
  card(simpleF, 5, "END");
  // Each variant starts from the same valid layout and gets SIMPLE = T, so that one defect is left
  // and the message can be tied to it. For `huge`, 100000 x 100000 samples of 2 bytes are 20 GB,
  // and the file holds just the header, so the size has to be refused before pixels are read.
  std::string bits8 = simpleF, naxis1 = simpleF, bscale0 = simpleF, huge = simpleF, noEnd = simpleF;
  card(bits8, 0, "SIMPLE  =                    T");
  card(bits8, 1, "BITPIX  =                    8");
  card(naxis1, 0, "SIMPLE  =                    T");
  card(naxis1, 2, "NAXIS   =                    1");
  card(naxis1, 4, "COMMENT no second axis");
  card(bscale0, 0, "SIMPLE  =                    T");
  card(bscale0, 5, "BSCALE  =                  0.0");
  card(bscale0, 6, "END");
  card(huge, 0, "SIMPLE  =                    T");
  card(huge, 3, "NAXIS1  =               100000");
  card(huge, 4, "NAXIS2  =               100000");
  card(noEnd, 0, "SIMPLE  =                    T");
  card(noEnd, 5, "COMMENT no end");
  // The table keeps pointers from `c_str()`, so the strings above must not be changed or go away
  // while it is in use.
  const Case cases[] = {
      {"naxis3_4.fits", nullptr, "Monochrome FITS must have 2 axes"},
      {"simple_f.fits", simpleF.c_str(), "Only SIMPLE FITS allowed"},
      {"bits8.fits", bits8.c_str(), "Only 16 or 32 bits FITS supported"},
      {"naxis1.fits", naxis1.c_str(), "One or more FITS dimension(s) less or equal 0"},
      {"bscale0.fits", bscale0.c_str(), "FITS BSCALE must not be 0"},
      {"huge.fits", huge.c_str(), "FITS image too large (more than 4 GB per plane)"},
      {"noend.fits", noEnd.c_str(), "Cannot find FITS header END"},
      {"text.fits", "hello world, this is not FITS", "This is probably not a FITS file"},
      {"missing.fits", "", "File does not exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    if (c.content && c.content[0]) {
      std::ofstream f(path, std::ios::binary);
      f << c.content;
    }
    boxes.clear();
    qimg::CPixels p;
    EXPECT_FALSE(p.OpenFITS(uint32_t(path.size() + 1), path.c_str()));
    ASSERT_EQ(boxes.size(), 1u);
    // Compares the beginning alone, as `Collect` adds the separators and the other texts behind
    // the message.
    EXPECT_EQ(boxes[0].substr(0, strlen(c.message)), c.message);
    EXPECT_EQ(p.Data, nullptr);
    EXPECT_EQ(p.Width, 0);
  }
}

TEST_F(FITSFiles, UnreadableCardsAreReportedOncePerFileAndKept) {
  std::string h(2880, ' ');
  auto card = [&](int i, const char* text) { std::memcpy(&h[size_t(i) * 80], text, strlen(text)); };
  card(0, "SIMPLE  =                    T");
  card(1, "BITPIX  =                   16");
  card(2, "NAXIS   =                    2");
  card(3, "NAXIS1  =                    2");
  card(4, "NAXIS2  =                    1");
  card(5, "GAIN    = high");
  card(6, "FOCUS   = far away");
  card(7, "END");
  // The length is given because the literal contains NULs and would otherwise end at the first
  // byte. The four bytes are two big-endian samples, 7 and 5.
  h += std::string("\x00\x07\x00\x05", 4);
  h.resize(2880 * 2, '\0');
  const std::string path = Path("unreadable.fits");
  {
    // The block ends the stream's life, which flushes and closes the file before it is opened for
    // reading.
    std::ofstream f(path, std::ios::binary);
    f << h;
  }
  qimg::CPixels p;
  ASSERT_TRUE(p.OpenFITS(uint32_t(path.size() + 1), path.c_str()));
  // GAIN and FOCUS both hold text where a number belongs, yet one message is expected, and it
  // names the first of them.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].substr(0, 8), "GAIN    ");
  EXPECT_EQ(p.GetPixel(1, 0), 5u);  // no BZERO: signed samples
  const std::string out = Path("unreadable_saved.fits");
  ASSERT_TRUE(p.SaveFITS(uint32_t(out.size() + 1), out.c_str()));
  const std::vector<uint8_t> b = Bytes(out);
  const std::string saved(b.begin(), b.end());
  // The 14 characters and 66 blanks make up the full 80, so the card has to come back unchanged to
  // its last column.
  EXPECT_NE(saved.find(std::string("GAIN    = high") + std::string(66, ' ')), std::string::npos);
  EXPECT_NE(saved.find("FOCUS   = far away"), std::string::npos);
}

TEST_F(FITSFiles, TruncatedFilesGiveAMessageAndNoImage) {
  const std::vector<uint8_t> whole = Bytes(Path("rgb.fits"));
  ASSERT_EQ(whole.size() % 2880, 0u);
  std::vector<size_t> cuts;
  // A cut at each block edge below the full size, starting with the empty file. A cut at 2880
  // leaves the first block alone.
  for (size_t n = 0; n < whole.size(); n += 2880) cuts.push_back(n);
  // A plane of 11 x 9 samples has 198 bytes. Behind a header of one block these cuts fall after
  // the first data byte, 100 bytes into red, one byte into blue and one byte before the end of
  // blue.
  for (size_t n : {size_t(2881), size_t(2880 + 100), size_t(2880 + 11 * 9 * 2 * 2 + 1), size_t(2880 + 11 * 9 * 2 * 3 - 1)})
    cuts.push_back(n);
  const std::string path = Path("cut.fits");
  for (size_t n : cuts) {
    SCOPED_TRACE(n);
    {
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(whole.data()), std::streamsize(n));
    }
    boxes.clear();
    qimg::CPixels p;
    EXPECT_FALSE(p.OpenFITS(uint32_t(path.size() + 1), path.c_str()));
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(p.Data, nullptr);
    // Red and green may have been read completely before the data ran out; they must not stay
    // behind as a partly filled colour image.
    EXPECT_FALSE(p.IsColor());
  }
}

// 16-bit files are counted as they are read: the statistics, histogram, peak
// and mode are those a fresh count of the pixels gives, whether the data ends
// on a read block's edge (1024 x 1280), inside one, or fits in one block.
TEST_F(FITSFiles, StatisticsOfARead16BitFileAreThoseOfItsPixels) {
  struct Case {
    int32_t width, depth;
    bool color;
  };
  // 1024 x 1280 samples of 2 bytes are 2621440 bytes, exactly five read blocks of 524288. The next
  // size ends inside a block, 7 x 5 fits into one, and the last runs the counting over three
  // planes.
  const Case cases[] = {{1024, 1280, false}, {1031, 1033, false}, {7, 5, false}, {613, 509, true}};
  uint32_t seed = 4242;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.depth << (c.color ? " colour" : ""));
    qimg::CPixels made;
    if (c.color) made.InitRGB(c.width, c.depth, 2);
    else made.Init(c.width, c.depth, 2);
    const uint64_t n = uint64_t(c.width) * uint64_t(c.depth);
    for (qimg::CPixels* q : c.color ? std::vector<qimg::CPixels*>{made.Red, made.Green, made.Blue}
                                    : std::vector<qimg::CPixels*>{&made})
      for (uint64_t i = 0; i < n; ++i) {
        // A fixed seed and unsigned wrap-around give the same pixels on each run, so a failure can
        // be repeated.
        seed = seed * 1664525u + 1013904223u;
        // A sky of a few hundred levels with bright pixels up to the top.
        const uint32_t v = 900 + (seed >> 16) % 300u + ((seed >> 4) & 7 ? 0u : (seed >> 8) % 64636u);
        // The limit is needed: the largest sum is 900 + 299 + 64635 = 65834, which would wrap to
        // 298 in 16 bits.
        static_cast<uint16_t*>(q->Data)[i] = uint16_t(v > 65535 ? 65535 : v);
      }
    // The planes were filled directly through their buffers, so the luminance has to be computed
    // from them before the image is saved.
    if (c.color) made.CalculateLuminance();
    const std::string path = Path("stats.fits");
    ASSERT_TRUE(made.SaveFITS(uint32_t(path.size() + 1), path.c_str()));
    qimg::CPixels p;
    ASSERT_TRUE(p.OpenFITS(uint32_t(path.size() + 1), path.c_str()));
    for (qimg::CPixels* q : c.color ? std::vector<qimg::CPixels*>{p.Red, p.Green, p.Blue, &p}
                                    : std::vector<qimg::CPixels*>{&p}) {
      ExpectStatisticsOfItsPixels<uint16_t>(q, n);
    }
  }
  // A file of many read blocks cut short, at a block's edge or inside one.
  const std::string cut = Path("stats_cut.fits");
  qimg::CPixels big;
  big.Init(1024, 1280, 2);
  ASSERT_TRUE(big.SaveFITS(uint32_t(cut.size() + 1), cut.c_str()));
  const std::vector<uint8_t> file = Bytes(cut);
  // Behind a header of one block: after three whole read blocks, one byte before the end of the
  // fifth, and inside the second block at an odd byte, which splits a sample in two.
  for (size_t n : {size_t(2880 + 3 * 524288), size_t(2880 + 5 * 524288 - 1), size_t(2880 + 700001)}) {
    SCOPED_TRACE(n);
    {
      std::ofstream f(cut, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(file.data()), std::streamsize(n));
    }
    boxes.clear();
    qimg::CPixels p;
    EXPECT_FALSE(p.OpenFITS(uint32_t(cut.size() + 1), cut.c_str()));
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(p.Data, nullptr);
  }
}

// Saves, asks fitsverify and astropy, reads back and saves again.
void CheckSaved(qimg::CPixels& image, const std::string& path, const std::vector<uint32_t>& expected) {
  // A failed assertion leaves this helper but not the test that called it. The last message box is
  // added to the output, as it tells why the save was refused.
  ASSERT_TRUE(image.SaveFITS(uint32_t(path.size() + 1), path.c_str())) << (boxes.empty() ? "" : boxes.back());
  const std::string verify = testsupport::Run("fitsverify -q " + path + " 2>&1");
  // Either wording of fitsverify's result is accepted; on failure its full report is printed.
  EXPECT_TRUE(verify.find("verification OK") != std::string::npos || verify.find(" 0 error") != std::string::npos) << verify;
  int rc = -1;
  const std::string shape = testsupport::Run(std::string(kPython) + " " + Script() + " dump " + path + " " + path + ".astropy", &rc);
  // Checked before the comparison, so the words compared below come from a dump that succeeded.
  ASSERT_EQ(rc, 0) << shape;
  EXPECT_EQ(Words(path + ".astropy"), expected) << shape;
  qimg::CPixels again;
  ASSERT_TRUE(again.OpenFITS(uint32_t(path.size() + 1), path.c_str()));
  const std::string second = path + ".again.fits";
  ASSERT_TRUE(again.SaveFITS(uint32_t(second.size() + 1), second.c_str()));
  // Reading and saving again must reproduce the file exactly. Nothing that differs between two
  // saves, such as the file's name, may therefore get into its contents.
  EXPECT_EQ(Bytes(second), Bytes(path));
}

TEST_F(FITSFiles, SavedFilesPassFitsverifyAndAstropyAndRoundTrip) {
  // The big ones are written in several blocks, the last one partial.
  for (const char* name : {"u16.fits", "u32.fits", "rgb.fits", "cards.fits", "f32.fits", "i16_two.fits",
                           "u16_big.fits", "rgb32_big.fits"}) {
    SCOPED_TRACE(name);
    qimg::CPixels p;
    const std::string in = Path(name);
    ASSERT_TRUE(p.OpenFITS(uint32_t(in.size() + 1), in.c_str()));
    const std::string out = Path(std::string("saved_") + name);
    CheckSaved(p, out, Pixels(p));
    // The in-memory form is the file, byte for byte.
    char* buffer = nullptr;
    uint64_t size = 0;
    // The call hands over a buffer that the caller has to give back through `Storage::Free`. It
    // gets the same name as the save, so the two forms are made from the same inputs.
    ASSERT_TRUE(p.FormatFITS(uint32_t(out.size() + 1), out.c_str(), &buffer, &size));
    EXPECT_TRUE(std::vector<uint8_t>(buffer, buffer + size) == Bytes(out));
    Storage::Free(&buffer);
  }
}

TEST_F(FITSFiles, NewImagesGetTheBasicHeaderAndNoStaleAxes) {
  qimg::CPixels mono;
  mono.Init(7, 5, 2);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x) static_cast<uint16_t*>(mono.Data)[y * 7 + x] = uint16_t(1000 * y + x);
  CheckSaved(mono, Path("new_mono.fits"), Pixels(mono));
  EXPECT_FALSE(mono.Modified);

  // A monochrome image that carries a colour source's header.
  qimg::CPixels color;
  color.Init(7, 5, 4);
  color.InitRGB(7, 5, 4);
  color.FillFITSBasicHead();
  qimg::CPixels fromColor;
  fromColor.Init(7, 5, 2);
  // The copied cards describe 7 x 5 x 3 samples of 32 bits, while the image has one 16-bit plane.
  // The save has to rewrite them from the pixels: two axes, no NAXIS3 (reported as -1) and BITPIX
  // 16.
  qimg::CopyFITSHeadList(&color.Header, &fromColor.Header);
  CheckSaved(fromColor, Path("from_color.fits"), Pixels(fromColor));
  qimg::TFITSStructure s;
  ASSERT_TRUE(qimg::ScanFITSHead(&fromColor.Header, &s, nullptr));
  EXPECT_EQ(s.naxis, 2);
  EXPECT_EQ(s.naxis3, -1);
  EXPECT_EQ(s.bitpix, 16);
  // FITS stores 16-bit samples as signed numbers. With this offset the unsigned range fits: 0 is
  // stored as -32768 and 65535 as 32767.
  EXPECT_EQ(s.bzero, 32768);
}

TEST_F(FITSFiles, SaveRefusesAnImageWithoutPixelsAndReportsAFailedWrite) {
  qimg::CPixels empty;
  const std::string path = Path("empty.fits");
  EXPECT_FALSE(empty.SaveFITS(uint32_t(path.size() + 1), path.c_str()));
  EXPECT_EQ(boxes.size(), 1u);
  // The refusal has to come before the file is created, or an empty file would stay on the disk.
  EXPECT_NE(access(path.c_str(), F_OK), 0);

  qimg::CPixels p;
  p.Init(4, 4, 2);
  p.SetModified(true);
  const std::string bad = Path("no_such_folder/x.fits");
  boxes.clear();
  EXPECT_FALSE(p.SaveFITS(uint32_t(bad.size() + 1), bad.c_str()));
  EXPECT_EQ(boxes.size(), 1u);
  // The changes are still unsaved, so the mark must survive the failed write. The path stays empty
  // as well: the image doesn't take the name of a file that was not written.
  EXPECT_TRUE(p.Modified);
  EXPECT_EQ(p.Path[0], 0);
}

TEST_F(FITSFiles, HeaderCardsComeBackAndForeignCardsStayAsWritten) {
  qimg::CPixels p;
  const std::string in = Path("cards.fits");
  ASSERT_TRUE(p.OpenFITS(uint32_t(in.size() + 1), in.c_str()));
  EXPECT_TRUE(boxes.empty());
  ASSERT_NE(p.Astrometry, nullptr);
  EXPECT_DOUBLE_EQ(p.Astrometry->X0, 26.5);
  EXPECT_DOUBLE_EQ(p.Astrometry->Y0, 18.0);
  EXPECT_DOUBLE_EQ(p.Astrometry->A, 0.5);
  EXPECT_DOUBLE_EQ(p.Astrometry->C, 3.25);
  EXPECT_DOUBLE_EQ(p.Gain, 1.25);
  EXPECT_EQ(p.ExposureBegin.wHour, 22);
  EXPECT_EQ(p.ExposureBegin.wMilliseconds, 250);
  EXPECT_EQ(p.ExposureEnd.wMinute, 11);  // 60 s after the start
  const std::string out = Path("cards_saved.fits");
  ASSERT_TRUE(p.SaveFITS(uint32_t(out.size() + 1), out.c_str()));
  const std::vector<uint8_t> a = Bytes(in), b = Bytes(out);
  auto cards = [](const std::vector<uint8_t>& f, const char* prefix) {
    std::vector<std::string> v;
    // Steps through the file card by card and looks at the first two blocks at most, 72 cards.
    for (size_t i = 0; i + 80 <= f.size() && i < 2880 * 2; i += 80) {
      std::string c(reinterpret_cast<const char*>(&f[i]), 80);
      if (c.compare(0, strlen(prefix), prefix) == 0) v.push_back(c);
    }
    return v;
  };
  // Each prefix fills the eight columns of a keyword, which is why LONGSTR has a blank at its end.
  for (const char* prefix : {"HIERARCH", "CONTINUE", "LONGSTR "}) {
    SCOPED_TRACE(prefix);
    EXPECT_EQ(cards(a, prefix), cards(b, prefix));
    // Without this count, two empty lists would also compare as equal if the card had been lost on
    // both sides.
    EXPECT_EQ(cards(b, prefix).size(), 1u);
  }
}

// Another program's solved image, opened and saved: astropy reads every card
// with the value it had and the same celestial WCS (distortion terms too).
TEST_F(FITSFiles, OtherProgramsRealCardsSurviveOpenAndSave) {
  const std::string script = std::string(TAVO_IMAGE_TEST_DATA) + "/card_roundtrip.py";
  int rc = -1;
  testsupport::Run(std::string(kPython) + " " + script + " make " + Path("sip_in.fits"), &rc);
  ASSERT_EQ(rc, 0);
  // One input is made by the script just before, the other is a stored file. Both go through the
  // same open, save and compare.
  for (const std::string& in : {Path("sip_in.fits"), std::string(TAVO_IMAGE_TEST_DATA) + "/wcs_in.fits"}) {
    SCOPED_TRACE(in);
    qimg::CPixels p;
    ASSERT_TRUE(p.OpenFITS(uint32_t(in.size() + 1), in.c_str()));
    const std::string out = Path("roundtrip_out.fits");
    ASSERT_TRUE(p.SaveFITS(uint32_t(out.size() + 1), out.c_str()));
    const std::string said = testsupport::Run(std::string(kPython) + " " + script + " compare " + in + " " + out, &rc);
    EXPECT_EQ(rc, 0) << said;
    EXPECT_EQ(said.find("differs"), std::string::npos) << said;
  }
}

// Frames large enough to be split across threads decode, in place or not, to
// the byte-by-byte reading of big-endian samples with the usual offset.
TEST(FITSDecode, LargeUnsignedFramesMatchTheSampleBySampleReading) {
  const int32_t w = 1031, h = 977;
  const uint64_t n = uint64_t(w) * uint64_t(h);
  for (uint32_t bytes : {2u, 4u}) {
    std::vector<uint8_t> raw(n * bytes);
    uint32_t seed = 99;
    // Takes the top byte of each step, as the low bits of such a generator repeat after short
    // periods.
    for (auto& b : raw) {
      seed = seed * 1664525u + 1013904223u;
      b = uint8_t(seed >> 24);
    }
    std::vector<uint8_t> out(raw.size()), inPlace(raw);
    const int64_t bzero = bytes == 2 ? 32768 : 2147483648LL;
    // The first call writes to a separate buffer, the second uses one buffer as source and target.
    // Split work that overwrote samples not yet read would make the two results differ.
    ASSERT_TRUE(qimg::DecodeMatrix(raw.data(), out.data(), out.size(), w, h, bytes, 1.0, bzero, FALSE, TRUE));
    ASSERT_TRUE(qimg::DecodeMatrix(inPlace.data(), inPlace.data(), inPlace.size(), w, h, bytes, 1.0, bzero,
                                   FALSE, TRUE));
    EXPECT_EQ(out, inPlace) << bytes;
    for (uint64_t i = 0; i < n; ++i) {
      int64_t r = 0;
      // Puts the sample together from its most significant byte down; the next line turns it into
      // a signed number. The bytes 0x80 0x01 give 32769, then -32767, and with the offset of 32768
      // the pixel 1.
      for (uint32_t k = 0; k < bytes; ++k) r = r * 256 + raw[i * bytes + k];
      if (r >= (int64_t(1) << (8 * bytes - 1))) r -= int64_t(1) << (8 * bytes);
      const uint64_t want = uint64_t(r + bzero);
      uint64_t got = 0;
      if (bytes == 2) {
        uint16_t v;
        std::memcpy(&v, out.data() + 2 * i, 2);
        got = v;
      } else {
        uint32_t v;
        std::memcpy(&v, out.data() + 4 * i, 4);
        got = v;
      }
      if (got != want) {
        ADD_FAILURE() << bytes << " byte sample " << i << ": " << got << " != " << want;
        // One report for each sample size is enough; a wrong decoder would otherwise print about a
        // million lines.
        break;
      }
    }
  }
}

// A plane that comes through a pipe cannot be read in blocks at offsets: it
// is read whole, and still counted by value when asked.
TEST(FITSDecode, APipedPlaneIsDecodedAndCounted) {
  const int32_t w = 1031, h = 977;
  const uint64_t n = uint64_t(w) * uint64_t(h);
  std::vector<uint8_t> raw(n * 2);
  uint32_t seed = 7;
  for (auto& b : raw) {
    seed = seed * 1664525u + 1013904223u;
    b = uint8_t(seed >> 24);
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The writer needs a thread of its own. A pipe holds far less than the 2014574 bytes of this
  // plane, so writing it all before reading would block for good.
  std::thread writer([&] {
    size_t done = 0;
    while (done < raw.size()) {
      const ssize_t r = write(fds[1], raw.data() + done, raw.size() - done);
      // A write may take just part of the bytes, so the loop goes on from where it stopped.
      if (r <= 0) break;
      done += size_t(r);
    }
    close(fds[1]);
  });
  std::vector<uint16_t> out(n);
  // `counts` starts at 123 instead of 0, so the final comparison also proves that the reader
  // clears the table and doesn't add to what it finds there.
  std::vector<uint32_t> counts(65536, 123), want(65536, 0);
  const BOOLEAN ok =
      qimg::ReadMatrix(fds[0], out.data(), n * 2, w, h, 2, 1.0, 32768, FALSE, TRUE, counts.data());
  // Joined before the assertion that follows: leaving the test with a thread still joinable would
  // end the whole program.
  writer.join();
  close(fds[0]);
  ASSERT_TRUE(ok);
  for (uint64_t i = 0; i < n; ++i) {
    // Flipping the top bit equals adding 32768 in 16 bits: the bytes 0x80 0x01 become 0x8001 and
    // then 1.
    const uint16_t v = uint16_t(((raw[2 * i] << 8) | raw[2 * i + 1]) ^ 0x8000);
    ++want[v];
    if (out[i] != v) {
      ADD_FAILURE() << "pixel " << i << ": " << out[i] << " != " << v;
      break;
    }
  }
  EXPECT_EQ(counts, want);
}

}  // namespace
