// Set arithmetic of the image list against numpy: sums past the pixel range,
// means and medians in 64 bits, levelled medians held at the top, mixed sizes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/message.h"
#include "shell/tavo.h"
#include "image/pixels.h"
#include "imagesets/pixelslist.h"
#include "set_frames.h"
#include "testsupport/testsupport.h"
#include "views/view.h"
#include "vtest/vtest.h"

namespace fs = std::filesystem;

namespace {

// Holds the sum, mean and median of an image list against numpy and against values worked out by
// hand. The fixture owns the application object and a list box; tests put images in with Add,
// mostly write them with Fill, and CheckAllAgainstNumpy runs the operations and compares them with
// the files Reference has a Python script write. The later tests cover the empty list, the size
// and properties of the result, progress messages and cancelling. Each result belongs to the
// caller, who frees it through the application. Messages are swallowed by an empty sink meanwhile.
void Quiet(appcore::TMessageType, uint32_t, const char*, uint32_t, const char*, uint32_t, const char*) {}

// A linear congruential generator that wraps modulo 2^64. The shift drops the 29 low bits, which
// repeat with short periods, and leaves 35 bits, enough for any range of 32-bit pixels.
uint64_t Mix(uint64_t* s) {
  *s = *s * 6364136223846793005ull + 1442695040888963407ull;
  return *s >> 29;
}

// The application object with its registry, and a list box to fill.
class SetArithmetic : public testing::Test {
 protected:
  appcore::CTAVO app;
  qimgset::CPixelsListBox* list = nullptr;
  testsupport::CTempFolder folder{"tavo_setarith"};
  char base[64] = "";
  appcore::TMessageSink sink = nullptr;

  void SetUp() override {
    // Strictly less, so that the terminating zero also fits into base before the strcpy.
    ASSERT_LT(folder.Path().size(), sizeof base);
    std::strcpy(base, folder.Path().c_str());
    ASSERT_TRUE(app.swap.Open(sizeof base, base));
    // A global pointer to a member of this fixture; TearDown sets it back to null before the
    // object goes.
    appcore::PTAVO = &app;
    sink = appcore::SetMessageSink(Quiet);
    list = new qimgset::CPixelsListBox;
    vcom::CRect r;
    r.Init(0, 0, 200, 200);
    list->Init(r);
  }
  void TearDown() override {
    // The list box goes before the images it refers to are freed.
    list->Done();
    delete list;
    qimg::CPixels* p = nullptr;
    while (app.images.GetFirst(&p)) {
      // With the count forced to 1 a single FreePixels releases the image whoever else held it.
      // The loop asks for the first image each time, so it ends only because every call takes one
      // out of app.images.
      p->RefCount = 1;
      app.FreePixels(&p, nullptr, TRUE);
    }
    appcore::SetMessageSink(sink);
    appcore::PTAVO = nullptr;
    app.swap.Close();
  }

  // The image stays registered with the application, and TearDown frees it. The levelling test
  // adds one without filling it and counts on new pixel data being all 0.
  qimg::CPixels* Add(int32_t w, int32_t h, uint32_t bpp) {
    qimg::CPixels* p = app.CreatePixels(w, h, bpp);
    EXPECT_TRUE(list->AddPixels(p));
    return p;
  }
  // Both ends of the range are included: 0 to 65535 takes the remainder by 65536. The same seed
  // gives the same picture, so a failure can be repeated. Rows are taken to follow each other
  // without padding.
  static void Fill(qimg::CPixels* p, uint64_t seed, uint64_t lo, uint64_t hi) {
    uint64_t s = seed;
    const size_t n = size_t(p->Width) * p->Depth;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t v = lo + Mix(&s) % (hi - lo + 1);
      if (p->BytesPerPixel == 2)
        static_cast<uint16_t*>(p->Data)[i] = uint16_t(v);
      else
        static_cast<uint32_t*>(p->Data)[i] = uint32_t(v);
    }
    // The pixels were written directly, so a mean worked out earlier no longer holds; unsigned
    // pixels cannot have a mean of -1.
    p->Mean = -1;
  }
  // Widens both pixel sizes to 32 bits, so that one comparison serves either depth.
  static std::vector<uint32_t> Pixels(qimg::CPixels* p) {
    std::vector<uint32_t> v(size_t(p->Width) * p->Depth);
    for (size_t i = 0; i < v.size(); ++i)
      v[i] = p->BytesPerPixel == 2 ? static_cast<uint16_t*>(p->Data)[i] : static_cast<uint32_t*>(p->Data)[i];
    return v;
  }
  // numpy's results for the listed images, by operation name.
  std::vector<uint32_t> Reference(const char* op, uint32_t bpp, size_t count) {
    const fs::path dir = fs::path(base) / "ref";
    // The presence of sum.bin marks that the script has run. It runs once per test folder and
    // answers for all operations, so the list must not change between two calls in one test.
    if (!fs::exists(dir / "sum.bin")) {
      fs::create_directories(dir);
      std::ofstream manifest(dir / "manifest.txt");
      uint32_t i = 0;
      qimgset::CPixelsListElem* e = nullptr;
      for (bool more = list->Elements.GetFirst(&e); more; more = list->Elements.GetNext(&e), ++i) {
        qimg::CPixels* p = e->Pixels;
        const std::string name = "img" + std::to_string(i) + ".bin";
        std::ofstream(dir / name, std::ios::binary)
            .write(static_cast<const char*>(p->Data), std::streamsize(p->DataSize));
        manifest << name << " " << p->Width << " " << p->Depth << " " << p->BytesPerPixel << "\n";
      }
      // Closed by hand so that the buffered lines are on disk before the script reads them; the
      // image files close at the end of their own statements.
      manifest.close();
      const fs::path script = fs::path(testsupport::SourceFolder(__FILE__)) / "set_reference.py";
      const std::string cmd = "/usr/bin/python3 " + script.string() + " " + dir.string();
      EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    std::ifstream in(dir / (std::string(op) + ".bin"), std::ios::binary);
    std::vector<uint32_t> v(count);
    for (size_t i = 0; i < count; ++i) {
      // Cleared for each pixel, because with two bytes per pixel the read fills only the low half
      // on a little-endian machine.
      uint32_t x = 0;
      in.read(reinterpret_cast<char*>(&x), bpp);
      v[i] = x;
    }
    // A missing or short file leaves the stream failed, so zeros in v cannot pass for numpy's
    // values.
    EXPECT_TRUE(in.good()) << op;
    return v;
  }
  // The size and depth are those expected of the result, which need not be those of any single
  // image in the list.
  void CheckAllAgainstNumpy(int32_t w, int32_t h, uint32_t bpp) {
    // In the median calls the third argument switches from the plain median to the mean of the
    // middle half, and the fourth turns levelling on. Levelling does not show in the note, so the
    // l variants expect the same text.
    struct {
      const char* op;
      qimg::CPixels* (*run)(qimgset::CPixelsListBox*);
      const char* note;
    } ops[] = {
        {"sum", [](qimgset::CPixelsListBox* l) { return l->GetSumPixels(nullptr, nullptr); }, "sum of set"},
        {"mean", [](qimgset::CPixelsListBox* l) { return l->GetAveragePixels(nullptr, nullptr); }, "mean of set"},
        {"median", [](qimgset::CPixelsListBox* l) { return l->GetMedianPixels(nullptr, nullptr, 0, 0); },
         "median of set"},
        {"half", [](qimgset::CPixelsListBox* l) { return l->GetMedianPixels(nullptr, nullptr, 1, 0); },
         "mean of median half of set"},
        {"lmedian", [](qimgset::CPixelsListBox* l) { return l->GetMedianPixels(nullptr, nullptr, 0, 1); },
         "median of set"},
        {"lhalf", [](qimgset::CPixelsListBox* l) { return l->GetMedianPixels(nullptr, nullptr, 1, 1); },
         "mean of median half of set"},
    };
    for (auto& o : ops) {
      SCOPED_TRACE(o.op);
      qimg::CPixels* r = o.run(list);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->Width, w);
      EXPECT_EQ(r->Depth, h);
      EXPECT_EQ(r->BytesPerPixel, bpp);
      EXPECT_EQ(r->RefCount, 1u);
      EXPECT_TRUE(r->Modified);
      EXPECT_STREQ(r->OperationNote, o.note);
      EXPECT_EQ(r->PinCount.load(), 0u);
      const std::vector<uint32_t> got = Pixels(r), want = Reference(o.op, bpp, got.size());
      // Every differing pixel is counted, but only the first three are printed, so a wholly wrong
      // image does not flood the log.
      size_t bad = 0;
      for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i] && bad++ < 3) ADD_FAILURE() << "pixel " << i << ": " << got[i] << " != " << want[i];
      EXPECT_EQ(bad, 0u);
      // The properties of the new image are those of numpy's pixels, and its
      // histogram, peak and mode those a pass of their own over them gives.
      long double sum = 0, sq = 0;
      uint32_t lo = 0xFFFFFFFFu, hi = 0;
      for (uint32_t v : want) {
        sum += v;
        // The cast comes before the product; a 32-bit square would wrap from 65536 upwards.
        sq += (long double)v * v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      const long double mean = sum / want.size();
      EXPECT_NEAR(r->Mean, (double)mean, 1e-9 * (1 + (double)mean));
      // The variance is a small difference of two large numbers, so it gets a wider tolerance than
      // the mean.
      EXPECT_NEAR(r->Sigma, (double)std::sqrt(sq / want.size() - mean * mean), 1e-6 * (1 + (double)mean));
      EXPECT_EQ(r->Minimum, lo);
      EXPECT_EQ(r->Maximum, hi);
      // A second image with the same pixels computes its properties afresh. Both must agree
      // exactly, even in the floating-point values, so the two ways of computing them have to add
      // up alike.
      qimg::CPixels* again = app.CreatePixels(w, h, bpp);
      std::memcpy(again->Data, r->Data, r->DataSize);
      again->CalculateNewProperties();
      EXPECT_EQ(r->Mean, again->Mean);
      EXPECT_EQ(r->Sigma, again->Sigma);
      EXPECT_EQ(std::vector<uint32_t>(r->Histogram, r->Histogram + 512),
                std::vector<uint32_t>(again->Histogram, again->Histogram + 512));
      EXPECT_EQ(r->HistogramPeak, again->HistogramPeak);
      EXPECT_EQ(r->Mode, again->Mode);
      EXPECT_EQ(r->Bits, again->Bits);
      app.FreePixels(&again, nullptr, TRUE);
      app.FreePixels(&r, nullptr, TRUE);
    }
    qimgset::CPixelsListElem* e = nullptr;
    // The operations may pin the source images while they work, but none may stay pinned
    // afterwards.
    for (bool more = list->Elements.GetFirst(&e); more; more = list->Elements.GetNext(&e))
      EXPECT_EQ(e->Pixels->PinCount.load(), 0u);
  }
};

TEST_F(SetArithmetic, SixteenBitSumsSaturateAndMediansMatchNumpy) {
  // Three images can add up to 196605, so many sums pass 65535 and must be held there.
  for (uint64_t i = 0; i < 3; ++i) Fill(Add(37, 23, 2), 11 + i, 0, 65535);
  CheckAllAgainstNumpy(37, 23, 2);
}

TEST_F(SetArithmetic, MixedSizesAndDepthsGiveTheSmallestFrameInFourBytes) {
  Fill(Add(40, 30, 2), 1, 0, 65535);
  Fill(Add(33, 35, 4), 2, 0, 200000);
  Fill(Add(50, 20, 2), 3, 1000, 2000);
  Fill(Add(41, 41, 4), 4, 60000, 70000);
  // The width 33 comes from the second image and the depth 20 from the third, so no single image
  // has the result's size. Four bytes win as soon as one image has them.
  CheckAllAgainstNumpy(33, 20, 4);
}

TEST_F(SetArithmetic, ThirtyTwoBitSumsPastTwoToTheThirtyTwo) {
  // Every sum and every median half exceeds 2^32: the mean needs all 64 bits
  // and the sum holds at 4294967295.
  for (uint64_t i = 0; i < 5; ++i) Fill(Add(19, 17, 4), 40 + i, 3000000000ull, 4294967295ull);
  // Even the smallest possible sum, 5 times 3000000000, is 15000000000, so every pixel of the sum
  // image is held at the top.
  CheckAllAgainstNumpy(19, 17, 4);
}

TEST_F(SetArithmetic, LevellingKeepsAZeroImageAndHoldsSixteenBitsAtTheTop) {
  // One image is all 0: it keeps factor 1. The others scale by about 2, which
  // takes many levelled values past 65535.
  Add(21, 13, 2);
  Fill(Add(21, 13, 2), 7, 60000, 65535);
  Fill(Add(21, 13, 2), 8, 20000, 40000);
  Fill(Add(21, 13, 2), 9, 20000, 40000);
  Fill(Add(21, 13, 2), 10, 25000, 45000);
  CheckAllAgainstNumpy(21, 13, 2);
  // The check above has freed its own results, so the levelled median is made once more to count
  // its clamped pixels. Means near 62767 and 30000 differ by a factor of about 2.1, which would
  // carry a pixel of 40000 to some 83700.
  qimg::CPixels* r = list->GetMedianPixels(nullptr, nullptr, 0, 1);
  uint32_t top = 0;
  for (uint32_t v : Pixels(r)) top += v == 65535;
  EXPECT_GT(top, 10u);  // the clamp is exercised, not just allowed
  app.FreePixels(&r, nullptr, TRUE);
}

TEST_F(SetArithmetic, TheBenchmarkFramesMatchNumpy) {
  // The benchmark's generator at a smaller size: 20 frames, every operation.
  for (uint32_t i = 0; i < 20; ++i) setframes::Fill(static_cast<uint16_t*>(Add(64, 40, 2)->Data), 64, 40, i);
  // With an even count the median is the upper of the two middle values, here the eleventh of
  // twenty in order.
  CheckAllAgainstNumpy(64, 40, 2);
}

TEST_F(SetArithmetic, SmallSetsByHand) {
  // The half leaves out q values at each end. Two images have q = 0, so 30000 and 40000 both count
  // and give 35000, while their sum of 70000 is held at 65535.
  struct {
    std::vector<uint32_t> values;  // one constant image each
    uint32_t sum, mean, median, half;
  } cases[] = {
      {{1, 2}, 3, 1, 2, 1},                       // truncated mean; even n takes the upper middle
      {{10, 20, 30, 40}, 100, 25, 30, 25},        // q = 1: (20 + 30) / 2
      {{10, 20, 30, 40, 50}, 150, 30, 30, 30},    // q = 1: 20, 30, 40
      {{40000, 30000}, 65535, 35000, 40000, 35000},
      {{7}, 7, 7, 7, 7},
  };
  for (auto& c : cases) {
    // Empties the list, so that each case sees only its own images.
    list->RemovePixels(TRUE, TRUE);
    for (uint32_t v : c.values) {
      qimg::CPixels* p = Add(3, 2, 2);
      for (int i = 0; i < 6; ++i) static_cast<uint16_t*>(p->Data)[i] = uint16_t(v);
    }
    qimg::CPixels* r[4] = {list->GetSumPixels(nullptr, nullptr), list->GetAveragePixels(nullptr, nullptr),
                           list->GetMedianPixels(nullptr, nullptr, 0, 0), list->GetMedianPixels(nullptr, nullptr, 1, 0)};
    const uint32_t want[4] = {c.sum, c.mean, c.median, c.half};
    for (int k = 0; k < 4; ++k) {
      ASSERT_NE(r[k], nullptr);
      // Column 2 of row 1 is the last pixel of a 3 by 2 image, so a loop that stops early shows up
      // here.
      EXPECT_EQ(r[k]->GetPixel(2, 1), want[k]) << "op " << k << " of " << c.values.size() << " images";
      app.FreePixels(&r[k], nullptr, TRUE);
    }
  }
}

TEST_F(SetArithmetic, TheCanvasTakesItsPropertiesFromTheFirstImage) {
  // Without a first image there is neither a size nor properties to take, and the answer is null.
  EXPECT_EQ(list->GetSumPixels(nullptr, nullptr), nullptr);  // an empty list
  qimg::CPixels* a = Add(40000, 2, 2);
  a->ExposureTime = 32.3;
  std::strcpy(a->Filter, "R");
  a->RA = 1.25;
  a->Dec = 0.5;
  a->PixelSizeX = a->PixelSizeY = 3.8;
  // Narrow and tall where the first is wide and flat: the result takes its width and pixel size
  // from this image and its depth from the other, yet exposure and filter must still be those of
  // the first.
  qimg::CPixels* b = Add(30, 33000, 4);
  b->ExposureTime = 5;
  std::strcpy(b->Filter, "G");
  qimg::CPixels* r = list->CreateMinPixels();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Width, 30);
  EXPECT_EQ(r->Depth, 2);
  EXPECT_EQ(r->BytesPerPixel, 4u);
  EXPECT_EQ(r->ExposureTime, 32.3);
  EXPECT_STREQ(r->Filter, "R");
  EXPECT_EQ(r->RA, 1.25);
  app.FreePixels(&r, nullptr, TRUE);
  // No frame is ever wider than 32768.
  list->RemovePixels(TRUE, TRUE);
  // Alone in the list, so that no narrower image hides the limit on the width.
  Add(40000, 1, 2);
  r = list->CreateMinPixels();
  EXPECT_EQ(r->Width, 32768);
  app.FreePixels(&r, nullptr, TRUE);
}

// A job window's stand-in: records the progress messages sent to it.
class CProgressProbe : public view::CEventHandler {
 public:
  std::vector<std::pair<WPARAM, std::string>> steps;
  qimgset::TCancelByte* cancelAt = nullptr;
  size_t cancelAfter = 0;
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    // Records this one message and leaves all others to the base class.
    if (message != 1125) return view::CEventHandler::ReceiveMsg(message, wParam, lParam, result);
    // The text is copied, since the sender's buffer need not outlive the call.
    steps.emplace_back(wParam, reinterpret_cast<const char*>(lParam));
    // Sets the flag from inside the progress message, at exactly the chosen step. With cancelAt
    // null the operation runs to its end.
    if (cancelAt && steps.size() == cancelAfter) cancelAt->store(1);
    *result = 0;
    return TRUE;
  }
};

TEST_F(SetArithmetic, ProgressPerRowAndCancelLeavesNoImage) {
  for (uint64_t i = 0; i < 3; ++i) Fill(Add(8, 50, 2), i, 0, 100);
  CProgressProbe job;
  // Progress goes to a window handle, so the probe needs a real window before the first operation.
  ASSERT_TRUE(job.CreatePeerWindow());
  qimg::CPixels* r = list->GetAveragePixels(job.hwnd, nullptr);
  ASSERT_NE(r, nullptr);
  // One message per row, sent with the share already done: row 25 of 50 gives 65535 * 25 / 50 =
  // 32767 in whole numbers, and the last row reports 98 %, not 100.
  ASSERT_EQ(job.steps.size(), 50u);
  EXPECT_EQ(job.steps[0], std::make_pair(WPARAM(0), std::string("0 %")));
  EXPECT_EQ(job.steps[25], std::make_pair(WPARAM(65535 * 25 / 50), std::string("50 %")));
  EXPECT_EQ(job.steps[49].second, "98 %");
  app.FreePixels(&r, nullptr, TRUE);

  // Cancelled after ten rows: null, and the half-made result is gone.
  const uint32_t open = app.images.count;
  for (int op = 0; op < 3; ++op) {
    qimgset::TCancelByte cancel{0};
    // The probe compares the number of steps for equality, so leftovers from the round before
    // would keep the cancel from coming at step ten.
    job.steps.clear();
    job.cancelAt = &cancel;
    job.cancelAfter = 10;
    qimg::CPixels* c = op == 0   ? list->GetSumPixels(job.hwnd, &cancel)
                       : op == 1 ? list->GetAveragePixels(job.hwnd, &cancel)
                                 : list->GetMedianPixels(job.hwnd, &cancel, 1, 1);
    EXPECT_EQ(c, nullptr);
    // The flag set during the tenth message must be seen before an eleventh is sent.
    EXPECT_EQ(job.steps.size(), 10u);
    EXPECT_EQ(app.images.count, open);
  }
  qimgset::CPixelsListElem* e = nullptr;
  // The cancelled path must also let go of the source images.
  for (bool more = list->Elements.GetFirst(&e); more; more = list->Elements.GetNext(&e))
    EXPECT_EQ(e->Pixels->PinCount.load(), 0u);
  job.Done();
}

}  // namespace
