// The combining engine against numpy: each per-pixel method on frames of
// mixed sizes and depths, levelled and shifted; the sum's 32-bit rule and
// saturation; the common header and the exposure middle read back by astropy
// and checked by fitsverify; crop and partial runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "testkit/jobs_fixture.h"
#include "imagesets/addlist.h"
#include "imagesets/partialsum.h"
#include "imagesets/imageset.h"
#include "catalog/geometry.h"
#include "image/pixels.h"
#include "testsupport/testsupport.h"
#include "views/vlayout.h"

namespace {

using jobtest::JobTest;

constexpr auto& R = vlayout::Rect;

using jobtest::RunCommand;

// The reference script lies beside this source file, so it is found whatever folder the test runs
// in.
std::string Script(const char* name) { return testsupport::SourceFolder(__FILE__) + "/" + name; }

// Writes the bytes as they lie in memory, without a header; size and depth have to travel
// separately, in cases.txt.
void WriteRaw(const std::string& path, const void* data, size_t bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(data), std::streamsize(bytes));
}

// Results are checked by a second implementation. A test combines its frames, Record writes the
// result and the inputs to the temporary folder with one description of the case, and Check runs
// the Python script over everything recorded.
class Combine : public JobTest {
 protected:
  qaddtool::CAddListBox* list = nullptr;
  // Opened by the first Record, so tests that compare by themselves leave no case file behind.
  std::ofstream cases;
  // Numbers the raw files across the whole test, so a later dump does not overwrite one that
  // cases.txt already names.
  int files = 0;

  void SetUp() override {
    JobTest::SetUp();
    list = new qaddtool::CAddListBox(qaddtool::amMono);
    list->Init(R(0, 0, 200, 200));
    app.settings.ImageAdd = appcore::TCombineSettings{};
    app.settings.ImageAdd.Auto32Bits = 1;
  }
  void TearDown() override {
    list->Done();
    delete list;
    JobTest::TearDown();
  }
  // Random values in [0, top]; a few at the ends of the range.
  qimg::CPixels* Frame(int32_t w, int32_t h, uint32_t bpp, uint32_t seed, uint32_t top) {
    qimg::CPixels* p = app.CreatePixels(w, h, bpp);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> u(0, top);
    for (int64_t i = 0; i < int64_t(w) * h; ++i) {
      uint32_t v = u(rng);
      // Plants both ends of the range at fixed places. Index 0 fits both conditions and the later
      // one wins, so the first pixel is top, not zero.
      if (i % 97 == 0) v = 0;
      if (i % 89 == 0) v = top;
      if (bpp == 4) static_cast<uint32_t*>(p->Data)[i] = v;
      else static_cast<uint16_t*>(p->Data)[i] = uint16_t(v);
    }
    p->CalculateNewProperties();
    list->AddPixels(p);
    list->ListUpdated();
    return p;
  }
  std::string Dump(const void* data, int32_t w, int32_t h, uint32_t bpp) {
    const std::string name = "f" + std::to_string(files++) + ".raw";
    WriteRaw(File(name), data, size_t(w) * h * bpp);
    return name;
  }
  // Writes one case line with the result, then one image line per row of the list. The dumps are
  // made at once, so the result may be freed and the list cleared afterwards, but the list must
  // still hold the images that were combined.
  void Record(const char* name, const char* method, bool level, qimg::CPixels* r) {
    ASSERT_NE(r, nullptr) << name;
    if (!cases.is_open()) cases.open(File("cases.txt"));
    cases << "case " << name << " " << method << " " << level << " "
          << Dump(r->Data, r->Width, r->Depth, r->BytesPerPixel) << " " << r->Width << " " << r->Depth << " "
          << r->BytesPerPixel << "\n";
    for (uint32_t row = 1; row <= list->ImageCount(); ++row) {
      qimg::CPixels* p = list->ElemAt(row)->Pixels;
      // Each image is described twice: by its own pixels and by what was combined. Without a
      // shifted copy the second dump repeats the first, in the same size.
      const bool s = p->ShiftedData != nullptr;
      const int32_t sw = s ? int32_t(p->ShiftedWidth) : p->Width, sh = s ? int32_t(p->ShiftedDepth) : p->Depth;
      cases << "image " << Dump(p->Data, p->Width, p->Depth, p->BytesPerPixel) << " "
            << Dump(s ? p->ShiftedData : p->Data, sw, sh, p->BytesPerPixel) << " " << p->Width << " "
            << p->Depth << " " << sw << " " << sh << " " << p->BytesPerPixel << "\n";
    }
  }
  // Closing comes first, so that buffered lines are on disk when the script reads them. Call it
  // once, after the last Record: another Record would open cases.txt again and empty it.
  std::string Check() {
    cases.close();
    return RunCommand(std::string(jobtest::Python()) + " " + Script("combine_reference.py") + " " + base);
  }
  void Clear() { list->RemovePixels(TRUE, TRUE); }
};

// Five sets of frames, each run through five methods, four of them also levelled: 45 cases in one
// run of the script. The sets cover equal and mixed sizes, a mix of 16 and 32 bits, frames with a
// very small range and one set of large frames.
TEST_F(Combine, EveryMethodMatchesNumpyOnMixedFrames) {
  struct Set {
    const char* what;
    std::vector<std::array<uint32_t, 4>> frames;  // w, h, bytes, top
  };
  const Set sets[] = {
      {"two 16-bit", {{23, 17, 2, 65535}, {23, 17, 2, 65535}}},
      {"three mixed sizes", {{31, 19, 2, 60000}, {24, 25, 2, 65535}, {29, 11, 2, 3000}}},
      {"four with 32-bit", {{20, 16, 4, 4294967295u}, {18, 20, 2, 65535}, {20, 16, 4, 100000}, {9, 9, 2, 50}}},
      {"eight 16-bit", {{16, 12, 2, 65535}, {16, 12, 2, 65535}, {16, 12, 2, 40000}, {16, 12, 2, 65535},
                        {16, 12, 2, 1000}, {16, 12, 2, 65535}, {16, 12, 2, 65535}, {16, 12, 2, 2}}},
      // Large enough for the rows to be shared among threads.
      {"four wide", {{1100, 300, 2, 65535}, {1100, 300, 2, 65535}, {1100, 290, 2, 20000}, {1000, 300, 2, 65535}}},
  };
  const struct {
    uint32_t mode;
    const char* method;
  } methods[] = {{qaddtool::cbMedian, "median"},     {qaddtool::cbMaximum, "maximum"},
                 {qaddtool::cbMinimum, "minimum"},   {qaddtool::cbSumNoExtremes, "noextremes"},
                 {qaddtool::cbMeanNonZero, "mean"}};
  // Goes up for each frame across all sets, so no two frames start from the same random sequence.
  uint32_t seed = 1;
  for (const Set& s : sets) {
    // The list must hold the frames of one set only, since both the combination and Record take
    // everything in it.
    Clear();
    for (const auto& f : s.frames) Frame(int32_t(f[0]), int32_t(f[1]), f[2], seed++, f[3]);
    for (const auto& m : methods)
      for (bool level : {false, true}) {
        // The mean is compared without levelling only. It ignores the flag: the small-count test
        // below passes TRUE and still gets 600 from 900 and 300.
        if (level && m.mode == qaddtool::cbMeanNonZero) continue;
        const std::string name = std::string(s.what) + "/" + m.method + (level ? "/levelled" : "");
        // The fields of a line in cases.txt are separated by blanks, so the name must have none:
        // "two 16-bit/median/levelled" becomes "two_16-bit_median_levelled".
        std::string id = name;
        for (char& c : id)
          if (c == ' ' || c == '/') c = '_';
        qimg::CPixels* r = list->Combine(m.mode, level, 0, 2147483647, FALSE);
        Record(id.c_str(), m.method, level, r);
        app.FreePixels(&r, nullptr, TRUE);
      }
  }
  const std::string out = Check();
  // The script reports through its output. The closing phrase shows that it ran to the end, which
  // matters because a script that died early would not print "differ" either.
  EXPECT_NE(out.find("cases checked"), std::string::npos) << out;
  EXPECT_EQ(out.find("differ"), std::string::npos) << out;
  EXPECT_EQ(out.find("result"), std::string::npos) << out;
}

TEST_F(Combine, ShiftedCopiesAreCombinedInsteadOfThePixels) {
  qimg::CPixels* a = Frame(30, 20, 2, 7, 20000);
  qimg::CPixels* b = Frame(30, 20, 2, 8, 20000);
  qimg::CPixels* c = Frame(30, 20, 2, 9, 20000);
  // Each frame moved onto a 33 x 22 canvas.
  const double moves[3][2] = {{0, 2}, {3, 0}, {1, 1}};
  // The canvas is the frame plus the largest move in each direction: 30 + 3 = 33 columns and 20 +
  // 2 = 22 rows.
  qimg::CPixels* imgs[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    imgs[i]->ShiftTransform.C = moves[i][0];
    imgs[i]->ShiftTransform.F = moves[i][1];
    // The forward transform was edited by hand, so its inverse is brought into step before Shift
    // makes the copy.
    qcat::InverseTransformationToCenter(imgs[i]->ShiftTransform, &imgs[i]->ShiftInverse);
    imgs[i]->Shift(33, 22);
    ASSERT_NE(imgs[i]->ShiftedData, nullptr);
  }
  for (uint32_t mode : {qaddtool::cbMedian, qaddtool::cbMeanNonZero}) {
    qimg::CPixels* r = list->Combine(mode, FALSE, 0, 2147483647, FALSE);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Width, 33);
    EXPECT_EQ(r->Depth, 22);
    // Uses the mode as a flag, which holds as long as cbMedian is 0 and cbMeanNonZero is not.
    Record(mode ? "shifted_mean" : "shifted_median", mode ? "mean" : "median", false, r);
    app.FreePixels(&r, nullptr, TRUE);
  }
  qimg::CPixels* s = list->Sum(0, 2147483647, FALSE);
  Record("shifted_sum", "sum", false, s);
  app.FreePixels(&s, nullptr, TRUE);
  const std::string out = Check();
  // Median, mean and sum. Naming the number makes the test fail if one of them was never recorded.
  EXPECT_NE(out.find("3 cases checked"), std::string::npos) << out;
  EXPECT_EQ(out.find("differ"), std::string::npos) << out;
}

TEST_F(Combine, SmallCountsAndTheMeanOfTheCoveringImageOnly) {
  // Two images: the median is the larger value, the sum without extremes black.
  qimg::CPixels* a = Frame(4, 3, 2, 1, 1000);
  qimg::CPixels* b = Frame(4, 3, 2, 2, 1000);
  // With an even count there is no middle value and the upper of the two is taken. Without
  // extremes, two images lose both their smallest and their largest value, so nothing is left to
  // add and the pixel is 0.
  qimg::CPixels* med = list->Combine(qaddtool::cbMedian, FALSE, 0, 2147483647, FALSE);
  qimg::CPixels* none = list->Combine(qaddtool::cbSumNoExtremes, FALSE, 0, 2147483647, FALSE);
  for (int i = 0; i < 12; ++i) {
    const uint16_t va = static_cast<uint16_t*>(a->Data)[i], vb = static_cast<uint16_t*>(b->Data)[i];
    EXPECT_EQ(static_cast<uint16_t*>(med->Data)[i], std::max(va, vb));
    EXPECT_EQ(static_cast<uint16_t*>(none->Data)[i], 0);
  }
  EXPECT_STREQ(med->OperationNote, "median of multiple images");
  app.FreePixels(&med, nullptr, TRUE);
  app.FreePixels(&none, nullptr, TRUE);
  // A wide short frame: where only it covers a pixel, the mean is its value.
  Clear();
  qimg::CPixels* wide = app.CreatePixels(6, 2, 2);
  std::fill_n(static_cast<uint16_t*>(wide->Data), 12, uint16_t(900));
  // Together with the 6 x 2 frame this makes a 6 x 3 result. The frames meet at their last rows,
  // so row 0 is covered by the small frame alone, and rows 1 and 2 by both in the first three
  // columns.
  qimg::CPixels* small = app.CreatePixels(3, 3, 2);
  std::fill_n(static_cast<uint16_t*>(small->Data), 9, uint16_t(300));
  for (qimg::CPixels* p : {wide, small}) {
    p->CalculateNewProperties();
    list->AddPixels(p);
  }
  // Levelling is asked for on purpose. If it were applied, the small frame would be raised by 600
  // to 900 and the values below could not come out as 300 and 600.
  qimg::CPixels* mean = list->Combine(qaddtool::cbMeanNonZero, TRUE, 0, 2147483647, FALSE);
  ASSERT_EQ(mean->Width, 6);
  ASSERT_EQ(mean->Depth, 3);
  const uint16_t* m = static_cast<uint16_t*>(mean->Data);
  EXPECT_EQ(m[0], 300);      // top row: only the small frame
  EXPECT_EQ(m[6 + 0], 600);  // both
  EXPECT_EQ(m[6 + 5], 900);  // only the wide one
  EXPECT_EQ(m[5], 0);        // neither
  app.FreePixels(&mean, nullptr, TRUE);
}

TEST_F(Combine, LevellingRaisesTheDarkerFrameAndSaturates) {
  // Means 654 and 1154: the first frame is raised by 500, its bright pixel
  // saturating at 65535.
  qimg::CPixels* a = app.CreatePixels(10, 10, 2);
  qimg::CPixels* b = app.CreatePixels(10, 10, 2);
  std::fill_n(static_cast<uint16_t*>(b->Data), 100, uint16_t(1154));
  // The single bright pixel among 100 gives the mean of 654, the others being zero. Raised by 1154
  // - 654 = 500, it would reach 65900 and stops at 65535, while the zeros become 500.
  static_cast<uint16_t*>(a->Data)[0] = 65400;
  for (qimg::CPixels* p : {a, b}) {
    p->CalculateNewProperties();
    // A negative mean marks the statistics as missing. Combine has to fill them in before it can
    // work out the level, which the check of 654 below confirms.
    p->Mean = -1;  // the statistics are computed when missing
    list->AddPixels(p);
  }
  qimg::CPixels* mx = list->Combine(qaddtool::cbMaximum, TRUE, 0, 2147483647, FALSE);
  qimg::CPixels* mn = list->Combine(qaddtool::cbMinimum, TRUE, 0, 2147483647, FALSE);
  qimg::CPixels* raw = list->Combine(qaddtool::cbMinimum, FALSE, 0, 2147483647, FALSE);
  EXPECT_DOUBLE_EQ(a->Mean, 654);
  EXPECT_EQ(static_cast<uint16_t*>(mx->Data)[0], 65535);
  // Pixel 1 is 500 against 1154 after levelling: the maximum takes 1154 and the minimum 500.
  // Without levelling the minimum stays at the raw 0.
  EXPECT_EQ(static_cast<uint16_t*>(mx->Data)[1], 1154);
  EXPECT_EQ(static_cast<uint16_t*>(mn->Data)[0], 1154);
  EXPECT_EQ(static_cast<uint16_t*>(mn->Data)[1], 500);
  EXPECT_EQ(static_cast<uint16_t*>(raw->Data)[1], 0);
  for (qimg::CPixels* r : {mx, mn, raw}) app.FreePixels(&r, nullptr, TRUE);
}

}  // namespace

namespace {

// A time on one fixed day; the fields not set here, such as the milliseconds, are zero.
SYSTEMTIME At(int h, int m, int s) {
  SYSTEMTIME t{};
  t.wYear = 2026;
  t.wMonth = 3;
  t.wDay = 1;
  t.wHour = WORD(h);
  t.wMinute = WORD(m);
  t.wSecond = WORD(s);
  return t;
}

TEST_F(Combine, TheSumCarriesTheCommonHeaderAndTheDatedExposuresMiddle) {
  qimg::CPixels* a = Frame(40, 30, 2, 21, 40000);
  qimg::CPixels* b = Frame(40, 30, 2, 22, 40000);
  qimg::CPixels* undated = Frame(36, 28, 2, 23, 500);
  // The middle is weighted by exposure. The first frame's middle is 30 s after 20:00:00 and the
  // second's 660 s, so (30 x 60 + 660 x 120) / 180 = 450 s, or 20:07:30. The undated frame still
  // counts in the total of 210 s; half of that, 105 s, taken off gives the start of 20:05:45 that
  // the script expects.
  a->ExposureTime = 60;
  a->ExposureBegin = At(20, 0, 0);
  b->ExposureTime = 120;
  b->ExposureBegin = At(20, 10, 0);
  undated->ExposureTime = 30;  // no start time: it cannot move the middle
  // Each is within 0.4 degrees of the first, close enough for the sum to keep a temperature. Near
  // the end one is moved 0.6 away and the sum drops it.
  const double temps[3] = {-10.0, -10.4, -9.8};
  qimg::CPixels* frames[3] = {a, b, undated};
  for (int i = 0; i < 3; ++i) {
    frames[i]->Temperature = temps[i];
    std::strcpy(frames[i]->Filter, "R");
    frames[i]->Gain = 1.5;
    frames[i]->Mean = -1;  // the 32-bit rule computes missing statistics
    // The telescope, the camera, the site and the field of the frames, which
    // the settings below contradict.
    frames[i]->FocalLength = 1456.75;
    frames[i]->PixelSizeX = 9.25;
    frames[i]->PixelSizeY = 9.5;
    frames[i]->Latitude = 49.2;
    frames[i]->Longitude = 16.6;
    frames[i]->Elevation = 310;
    frames[i]->RA = 150.25 * M_PI / 180;
    frames[i]->Dec = 30.5 * M_PI / 180;
  }
  appcore::TNewFITSSettings& nf = app.settings.NewFITS;
  nf.FocalLength = 500;
  nf.PixelWidth = nf.PixelDepth = 5.4;
  nf.LatitudeDeg = 10;
  nf.LongitudeDeg = 20;
  nf.Elevation = 99;
  // These texts are global and not part of the fixture's application, so they are saved here and
  // put back below; otherwise later tests would see the changed values.
  const qimg::TNewHeaderTexts texts = qimg::NewHeaderTexts;
  std::strcpy(qimg::NewHeaderTexts.RA, "01:02:03");
  std::strcpy(qimg::NewHeaderTexts.Dec, "+05:00:00");
  b->Gain = 2;  // differs: no GAIN card
  qimg::CPixels* wide = list->Sum(0, 2147483647, FALSE);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide->BytesPerPixel, 4u);  // maxima 40000 + 40000 exceed 16 bits
  EXPECT_DOUBLE_EQ(wide->ExposureTime, 210);
  EXPECT_STREQ(wide->OperationNote, "sum of multiple images");
  Record("sum32", "sum", false, wide);
  const std::string fits = File("sum.fits");
  ASSERT_TRUE(wide->SaveFITS(uint32_t(fits.size()), fits.c_str()));
  // Same frames, rule off: the sum stays at two bytes and saturates. Both versions go to the
  // script, which is told the depth of each.
  app.settings.ImageAdd.Auto32Bits = 0;
  qimg::CPixels* narrow = list->Sum(0, 2147483647, FALSE);
  EXPECT_EQ(narrow->BytesPerPixel, 2u);
  Record("sum16", "sum", false, narrow);
  const std::string out = Check();
  EXPECT_NE(out.find("2 cases checked"), std::string::npos) << out;
  EXPECT_EQ(out.find("differ"), std::string::npos) << out;
  // The message is evaluated only when the check fails, so the second run of fitsverify, without
  // the quiet option, costs nothing on success and gives its full report on failure.
  EXPECT_NE(RunCommand("fitsverify -q -e " + fits).find("OK"), std::string::npos)
      << RunCommand("fitsverify " + fits);
  // A second reader looks at the saved header. The script prints one labelled line per group of
  // cards, and the checks below search for those lines. START is the distance from the expected
  // time in seconds, so a correct header prints 0.0.
  const std::string py =
      "from astropy.io import fits\n"
      "from astropy.time import Time\n"
      "h = fits.getheader('" + fits + "')\n"
      "print('EXPTIME', h['EXPTIME'])\n"
      "t = Time(h['DATE-OBS'], format='isot', scale='utc')\n"
      "print('START', round((t - Time('2026-03-01T20:05:45', scale='utc')).sec, 2))\n"
      "print('TEMP', h.get('CCD-TEMP'), 'FILTER', h.get('FILTER'), 'GAIN', h.get('GAIN'))\n"
      "for c in h['COMMENT']: print('C|' + str(c))\n"
      "from astropy.coordinates import Angle\n"
      "print('FRAME', h['FOCALLEN'], h['XPIXSIZE'], h['YPIXSIZE'])\n"
      "print('SITE', round(h['LAT--OBS'], 6), round(h['LONG-OBS'], 6), h['ELEV-OBS'])\n"
      "print('CENTRE', round(Angle(h['RA'], unit='hourangle').deg, 3), round(Angle(h['DEC'], unit='deg').deg, 3))\n";
  // The unnamed stream is destroyed at the end of this statement, which closes the file before
  // Python opens it.
  std::ofstream(File("header.py")) << py;
  const std::string got = RunCommand(std::string(jobtest::Python()) + " " + File("header.py"));
  EXPECT_NE(got.find("EXPTIME 210.0"), std::string::npos) << got;
  // The middle of the dated exposures is 20:07:30; the start half the total before.
  EXPECT_NE(got.find("START 0.0"), std::string::npos) << got;
  // None is what the script prints for a card that is absent: the gains differ, 1.5 and 2, so no
  // common one is written.
  EXPECT_NE(got.find("TEMP -10.0 FILTER R GAIN None"), std::string::npos) << got;
  EXPECT_NE(got.find("C|Image created as sum of 3 images."), std::string::npos) << got;
  EXPECT_NE(got.find("C|  weighted by exposure time of each individual exposure."), std::string::npos) << got;
  // The comments also list the single exposures; the start and length looked for here are those of
  // the second frame.
  EXPECT_NE(got.find(": 2026-03-01 20:10:00"), std::string::npos) << got;
  EXPECT_NE(got.find(" 120.000"), std::string::npos) << got;
  // The frames' telescope, camera, site and centre, not the settings'.
  EXPECT_NE(got.find("FRAME 1456.75 9.25 9.5"), std::string::npos) << got;
  EXPECT_NE(got.find("SITE 49.2 16.6 310.0"), std::string::npos) << got;
  EXPECT_NE(got.find("CENTRE 150.25 30.5"), std::string::npos) << got;
  // Read back, the stack has a centre to solve from.
  qimg::CPixels* back = app.CreatePixels(1, 1, 2);
  // The 1 x 1 image is just a vessel for the open call; what is compared afterwards comes from the
  // file.
  ASSERT_TRUE(back->OpenFITS(uint32_t(fits.size() + 1), fits.c_str()));
  EXPECT_NEAR(back->RA * 180 / M_PI, 150.25, 1e-3);
  EXPECT_NEAR(back->Dec * 180 / M_PI, 30.5, 1e-3);
  EXPECT_DOUBLE_EQ(back->FocalLength, 1456.75);
  app.FreePixels(&back, nullptr, TRUE);
  qimg::NewHeaderTexts = texts;
  // A temperature 0.6 degrees off drops the card.
  b->Temperature = -10.6;
  qimg::CPixels* cold = list->Sum(0, 2147483647, FALSE);
  // A value below absolute zero, so it cannot be mistaken for a measured one; it stands for a sum
  // without a common temperature.
  EXPECT_EQ(cold->Temperature, -274.0);
  for (qimg::CPixels* r : {wide, narrow, cold}) app.FreePixels(&r, nullptr, TRUE);
}

// Frames of other programs name the camera and the field with their own cards
// (XPIXSZ, YPIXSZ, OBJCTRA, OBJCTDEC, SITELAT, SITELONG): what they all share
// reaches the stack, whatever the settings say, in the system's cards and the
// camera and field also in theirs; the reopened stack has the centre and the
// scale a plate solution starts from.
TEST_F(Combine, FramesOfOtherProgramsKeepTheirCameraAndFieldInTheStack) {
  // Writes three small 16-bit frames that carry the other programs' cards and none of the system's
  // own for pixel size, centre and site. The %d inside the path is left for Python, which puts the
  // frame number there. Pixels lie between 1000 and 1116, so the sum of three stays far from the
  // 16-bit limit.
  const std::string make =
      "import numpy as np\n"
      "from astropy.io import fits\n"
      "for k in range(3):\n"
      "  h = fits.Header()\n"
      "  h['EXPTIME'] = 30.0\n"
      "  h['DATE-OBS'] = '2026-03-01T20:%02d:00' % (5 * k)\n"
      "  h['XPIXSZ'] = 4.63\n"
      "  h['YPIXSZ'] = 4.63\n"
      "  h['FOCALLEN'] = 812.0\n"
      "  h['OBJCTRA'] = '10 01 02.40'\n"
      "  h['OBJCTDEC'] = '+30 30 18.0'\n"
      "  h['SITELAT'] = '+49 12 00'\n"
      "  h['SITELONG'] = '+16 36 00'\n"
      "  a = (np.arange(48 * 32).reshape(32, 48) % 97 + 1000 + 10 * k).astype(np.uint16)\n"
      "  fits.PrimaryHDU(a, h).writeto('" + File("other%d.fits") + "' % k, overwrite=True)\n";
  std::ofstream(File("make_other.py")) << make;
  // The script prints nothing when it succeeds, so any output is a failure and appears in the
  // message.
  ASSERT_EQ(RunCommand(std::string(jobtest::Python()) + " " + File("make_other.py")), "");
  // The settings contradict every one of them.
  appcore::TNewFITSSettings& nf = app.settings.NewFITS;
  nf.FocalLength = 500;
  nf.PixelWidth = nf.PixelDepth = 5.4;
  nf.LatitudeDeg = 10;
  nf.LongitudeDeg = 20;
  // Saved because the texts are global; the last statement of the test puts them back.
  const qimg::TNewHeaderTexts texts = qimg::NewHeaderTexts;
  std::strcpy(qimg::NewHeaderTexts.RA, "01:02:03");
  std::strcpy(qimg::NewHeaderTexts.Dec, "+05:00:00");
  for (int k = 0; k < 3; ++k) {
    const std::string path = File("other" + std::to_string(k) + ".fits");
    qimg::CPixels* p = app.CreatePixels(1, 1, 2);
    ASSERT_TRUE(p->OpenFITS(uint32_t(path.size() + 1), path.c_str())) << path;
    list->AddPixels(p);
  }
  list->ListUpdated();
  // One pass of the loop. With sum set, Sum is called and mode is ignored; otherwise mode chooses
  // the method for Combine. Both ways of stacking must treat the header alike.
  struct TRun {
    const char* what;
    bool sum;
    uint32_t mode;
  } const runs[] = {{"sum", true, 0}, {"median", false, qaddtool::cbMedian}};
  for (const TRun& run : runs) {
    SCOPED_TRACE(run.what);
    qimg::CPixels* r = run.sum ? list->Sum(0, 2147483647, FALSE) : list->Combine(run.mode, FALSE, 0, 2147483647, FALSE);
    ASSERT_NE(r, nullptr);
    // Named after the run, so the second stack does not overwrite the first.
    const std::string fits = File(std::string("stack_") + run.what + ".fits");
    ASSERT_TRUE(r->SaveFITS(uint32_t(fits.size()), fits.c_str()));
    // Released as soon as it is saved: the checks below rest on the file alone, not on values
    // still in memory.
    app.FreePixels(&r, nullptr, TRUE);
    EXPECT_NE(RunCommand("fitsverify -q -e " + fits).find("OK"), std::string::npos) << RunCommand("fitsverify " + fits);
    // FRAME, CENTRE and SITE accept either family of cards, the system's first. OWN and THEIRS
    // then ask for each family separately, so a stack that carries just one of them passes the
    // first three lines but fails here.
    const std::string py =
        "from astropy.io import fits\n"
        "from astropy.coordinates import Angle\n"
        "h = fits.getheader('" + fits + "')\n"
        "px = h.get('XPIXSIZE', h.get('XPIXSZ')); py = h.get('YPIXSIZE', h.get('YPIXSZ'))\n"
        "ra = h.get('RA', h.get('OBJCTRA')); dec = h.get('DEC', h.get('OBJCTDEC'))\n"
        "lat = h.get('LAT--OBS', h.get('SITELAT')); lon = h.get('LONG-OBS', h.get('SITELONG'))\n"
        "print('FRAME', h['FOCALLEN'], px, py)\n"
        "print('CENTRE', round(Angle(ra, unit='hourangle').deg, 4), round(Angle(dec, unit='deg').deg, 4))\n"
        "print('SITE', round(Angle(lat, unit='deg').deg, 4), round(Angle(lon, unit='deg').deg, 4))\n"
        "print('OWN', h.get('XPIXSIZE'), h.get('YPIXSIZE'), round(Angle(h['RA'], unit='hourangle').deg, 4))\n"
        "print('THEIRS', h.get('XPIXSZ'), h.get('YPIXSZ'), h.get('OBJCTRA'), h.get('OBJCTDEC'))\n";
    std::ofstream(File("other_header.py")) << py;
    const std::string got = RunCommand(std::string(jobtest::Python()) + " " + File("other_header.py"));
    EXPECT_NE(got.find("FRAME 812.0 4.63 4.63"), std::string::npos) << got;
    // 10h01m02.4s = 150.26 deg, +30 30 18 = 30.505 deg.
    EXPECT_NE(got.find("CENTRE 150.26 30.505"), std::string::npos) << got;
    EXPECT_NE(got.find("SITE 49.2 16.6"), std::string::npos) << got;
    // The system's own cards, and the frames' own cards for other programs.
    EXPECT_NE(got.find("OWN 4.63 4.63 150.26"), std::string::npos) << got;
    EXPECT_NE(got.find("THEIRS 4.63 4.63 10 01 02.40 +30 30 18.0"), std::string::npos) << got;
    // Reopened, the stack has the centre and the scale to solve from.
    qimg::CPixels* back = app.CreatePixels(1, 1, 2);
    ASSERT_TRUE(back->OpenFITS(uint32_t(fits.size() + 1), fits.c_str()));
    // The centre is held in radians and compared in degrees. The tolerance of a millionth of a
    // degree is 0.0036 seconds of arc, so the text form in the header may not round it visibly.
    EXPECT_NEAR(back->RA * 180 / M_PI, 150.26, 1e-6);
    EXPECT_NEAR(back->Dec * 180 / M_PI, 30.505, 1e-6);
    EXPECT_DOUBLE_EQ(back->PixelSizeX, 4.63);
    EXPECT_DOUBLE_EQ(back->FocalLength, 812.0);
    // 4.63 um at 812 mm: 1.1761" a pixel.
    EXPECT_NEAR(back->SecPixX, std::atan2(4.63e-3, 812.0) * 206264.806, 1e-4);
    app.FreePixels(&back, nullptr, TRUE);
  }
  qimg::NewHeaderTexts = texts;
}

TEST_F(Combine, CropAndPartialMedians) {
  app.settings.ImageAdd.CropResultingImage = 1;
  // Rows are stored bottom-up and the images aligned on their last row: the
  // crop keeps the rows both cover, every pixel the maximum of the two.
  qimg::CPixels* small = Frame(100, 80, 2, 31, 1000);
  qimg::CPixels* big = Frame(120, 90, 2, 32, 1000);
  // Reads a pixel of a 16-bit image by its stored row. The row product is taken in 64 bits.
  auto at = [](const qimg::CPixels* p, int32_t x, int32_t y) {
    return uint32_t(static_cast<const uint16_t*>(p->Data)[int64_t(y) * p->Width + x]);
  };
  qimg::CPixels* r = list->Combine(qaddtool::cbMaximum, FALSE, 0, 2147483647, FALSE);
  // The crop takes the common area, which is the whole of the smaller frame here.
  ASSERT_EQ(r->Width, 100);
  ASSERT_EQ(r->Depth, 80);
  // Mismatches are counted and reported once, instead of one message for each of up to 8000
  // pixels.
  int wrong = 0;
  // The last rows coincide, so the 80-row frame lies on rows 10 to 89 of the 90-row one: row y
  // faces row y + 10, and 79 faces 89. Columns start together at the left.
  for (int32_t y = 0; y < 80; ++y)
    for (int32_t x = 0; x < 100; ++x) wrong += at(r, x, y) != std::max(at(small, x, y), at(big, x, y + 10));
  EXPECT_EQ(wrong, 0) << "pixels that not both images cover";
  app.FreePixels(&r, nullptr, TRUE);
  // Shifted copies (7, 5) apart on a 107 x 85 canvas: the common part is
  // 93 x 75, not the smallest image's size.
  Clear();
  qimg::CPixels* a = Frame(100, 80, 2, 33, 1000);
  qimg::CPixels* b = Frame(100, 80, 2, 34, 1000);
  // This frame keeps the transform it was created with and lands at the canvas origin, covering
  // columns 0 to 99 and rows 0 to 79.
  a->Shift(107, 85);
  b->ShiftTransform.C = 7;
  b->ShiftTransform.F = 5;
  // For a pure shift the inverse is the same move with its signs changed, so it can be written by
  // hand.
  b->ShiftInverse.C = -7;
  b->ShiftInverse.F = -5;
  b->Shift(107, 85);
  ASSERT_NE(a->ShiftedData, nullptr);
  ASSERT_NE(b->ShiftedData, nullptr);
  r = list->Combine(qaddtool::cbMaximum, FALSE, 0, 2147483647, FALSE);
  // Columns 7 to 99 and rows 5 to 79 of the canvas are covered by both: 93 x 75.
  ASSERT_EQ(r->Width, 93);
  ASSERT_EQ(r->Depth, 75);
  // The result's first pixel is canvas pixel (7, 5). That is pixel (7, 5) of the unmoved frame and
  // pixel (0, 0) of the moved one, hence the offsets on the first frame only.
  wrong = 0;
  for (int32_t y = 0; y < 75; ++y)
    for (int32_t x = 0; x < 93; ++x) wrong += at(r, x, y) != std::max(at(a, x + 7, y + 5), at(b, x, y));
  EXPECT_EQ(wrong, 0);
  app.FreePixels(&r, nullptr, TRUE);
  app.settings.ImageAdd.CropResultingImage = 0;
  Clear();
  // Seven frames in groups of three leave groups of 3, 3 and 1, so the short last group is tested
  // as well.
  for (int i = 0; i < 7; ++i) Frame(8, 6, 2, 40 + uint32_t(i), 1000);
  // The receiving list lives on the stack, so it ends with Done and is not deleted.
  qimgset::CPixelsListBox set;
  set.Init(R(0, 0, 100, 100));
  list->PartialMedians(&set, 3);
  ASSERT_EQ(set.ImageCount(), 3u);
  const char* comments[3] = {"Image created as median of 3 images.", "Image created as median of 3 images.",
                             "Image created as median of 1 images."};
  for (uint32_t i = 0; i < 3; ++i) {
    qimg::CPixels* p = set.ElemAt(i + 1)->Pixels;
    bool found = false;
    qimg::CFITSHeadListElem* e = nullptr;
    // Goes through each element of the header and each line in it, as the comment may stand
    // anywhere among them.
    for (bool more = p->Header.GetFirst(&e); more; more = p->Header.GetNext(&e))
      for (const qimg::TFITSHeadLine& l : e->Lines)
        if (l.Code == qimg::fkComment && std::strcmp(l.Comment, comments[i]) == 0) found = true;
    EXPECT_TRUE(found) << i;
  }
  // The last group is the seventh frame alone.
  EXPECT_EQ(std::memcmp(set.ElemAt(3)->Pixels->Data, list->ElemAt(7)->Pixels->Data, 8 * 6 * 2), 0);
  set.Done();
}

TEST_F(Combine, SortValuesOrdersEveryShapeOfInput) {
  std::mt19937 rng(3);
  // Covers an empty input, one value, a swapped pair, equal values, a descending run and the ends
  // of the unsigned range. The largest value would sort before 0 if the comparison were signed.
  const std::vector<std::vector<uint32_t>> inputs = {
      {}, {5}, {2, 1}, {3, 3, 3, 3}, {9, 8, 7, 6, 5, 4, 3, 2, 1}, {0, 4294967295u, 0, 4294967295u, 1}};
  std::vector<std::vector<uint32_t>> all = inputs;
  std::vector<uint32_t> big(5000);
  // 5000 values below 100, so each occurs about fifty times: long runs of duplicates in one large
  // input.
  for (uint32_t& v : big) v = rng() % 100;
  all.push_back(big);
  std::vector<uint32_t> sorted(3000);
  for (uint32_t i = 0; i < sorted.size(); ++i) sorted[i] = i;  // the worst case for a first-element pivot
  all.push_back(sorted);
  // Taken by value, because the copy is sorted in place.
  for (std::vector<uint32_t> v : all) {
    std::vector<uint32_t> want = v;
    std::sort(want.begin(), want.end());
    // Both bounds are inclusive, so the last index is the size less one. An empty vector has no
    // valid index and is not passed on.
    if (!v.empty()) qaddtool::SortValues(v.data(), 0, int32_t(v.size()) - 1);
    EXPECT_EQ(v, want);
  }
}

}  // namespace

namespace {

// Handed to the delayed callback as its context: the dialog to work on and the way to leave it.
struct TDialogRun {
  qaddtool::CPartialSumParamDialog* dialog;
  bool cancel;
};

// Goes through the dialog for sums and for medians, confirmed and cancelled. RunModal holds the
// test until the dialog closes, so the user's part is played by a callback scheduled beforehand.
TEST_F(Combine, ThePartialDialogTakesTheChosenSetAndCount) {
  qimgset::CImageSet* sets[2];
  for (qimgset::CImageSet*& s : sets) {
    s = new qimgset::CImageSet;
    s->Init(R(0, 0, 100, 100));
    // The dialog offers the sets registered with the application, which is why its box must count
    // two.
    app.RegisterSet(s);
  }
  for (const bool sum : {true, false})
    for (const bool cancel : {false, true}) {
      auto* d = new qaddtool::CPartialSumParamDialog;
      d->Init(sum);
      // Sums start at 2 images per group, medians at 3.
      EXPECT_EQ(d->countBox->GetValue(), sum ? 2 : 3);
      EXPECT_EQ(d->setBox->GetCount(), 2u);
      TDialogRun run{d, cancel};
      jobtest::CLater later(
          [](void* c) {
            auto* r = static_cast<TDialogRun*>(c);
            jobtest::CheckShown(r->dialog, r->dialog->median ? "partial_median.png" : "partial_sum.png");
            // Rows count from 1, so this is the second set, sets[1] in the check below.
            r->dialog->setBox->SetSelIndex(2);
            // Up twice from the start: the step is 1 for sums, 2 for medians.
            for (int i = 0; i < 2; ++i) vtest::Key(r->dialog->countBox, 0x26);  // Up
            // The two ways out: the close box must act as Cancel, while the click on the view at
            // this position must give cmOK.
            if (r->cancel) vtest::CloseBox(r->dialog);
            else vtest::Click(vtest::FindViewAt(r->dialog, 200, 76), 10, 10);
          },
          &run);
      const uint32_t result = d->RunModal(1);
      EXPECT_EQ(result, cancel ? view::cmCancel : view::cmOK);
      // A cancelled dialog must leave the set null even though a row had been chosen in the box.
      EXPECT_EQ(d->set, cancel ? nullptr : sets[1]);
      if (!cancel) {
        // Two steps of 1 take the sum from 2 to 4; two steps of 2 take the median from 3 to 7, so
        // its count stays odd.
        EXPECT_EQ(d->count, sum ? 4u : 7u);
      }
      d->Done();
      later.Done();
    }
  for (qimgset::CImageSet* s : sets) {
    // Taken off the application's register first, so that no pointer to a deleted set stays
    // behind.
    app.ForgetSet(s);
    s->Done();
    delete s;
  }
}

}  // namespace
