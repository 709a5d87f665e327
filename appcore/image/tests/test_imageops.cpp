// The image object's operations: where results go, colour planes, the
// header and the data a change of geometry makes wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "shell/message.h"
#include "shell/qmsg.h"
#include "shell/tavo.h"
#include "image/calibrate.h"
#include "fits/fitshead.h"
#include "image/pixels.h"
#include "recalculated.h"
#include "runlib/Storage.h"

namespace {

std::vector<std::string> messages;

// Each text is cut at the length given with it, so it need not end with a NUL inside that length.
// The second follows a "|" if there is one; the type and the third text are left out.
void Capture(appcore::TMessageType, uint32_t h1, const char* t1, uint32_t h2, const char* t2,
             uint32_t, const char*) {
  std::string m(t1 ? std::string(t1, strnlen(t1, h1)) : "");
  if (t2) m += "|" + std::string(t2, strnlen(t2, h2));
  messages.push_back(m);
}

// One application object serves all tests, while the images of a test are listed in `made` and
// freed at its end. An image from `Make` must not be freed by the test itself, and one that an
// operation creates has to be handed to `Keep`.
class ImageOps : public testing::Test {
 protected:
  void SetUp() override {
    if (!app) app = new appcore::CTAVO;
    appcore::PTAVO = app;
    previous = appcore::SetMessageSink(Capture);
    messages.clear();
  }
  void TearDown() override {
    // The images are freed while `PTAVO` still points to the application object; the pointer is
    // cleared last.
    appcore::SetMessageSink(previous);
    for (qimg::CPixels* p : made) app->FreePixels(&p, nullptr, TRUE);
    made.clear();
    appcore::PTAVO = nullptr;
  }
  // `pt` is the number of bytes per pixel, 2 or 4. `Fill` writes straight into the buffer, so the
  // statistics have to be computed after it. The same size and seed give the same pixels, which
  // lets tests build two equal images.
  qimg::CPixels* Make(int w, int h, int pt, uint32_t seed = 1) {
    qimg::CPixels* p = app->CreatePixels(w, h, pt);
    made.push_back(p);
    p->FillFITSBasicHead();
    Fill(p, seed);
    p->CalculateNewProperties();
    return p;
  }
  // The planes get the seeds 10, 17 and 24 and so differ from each other. The pixels `Make` put
  // into the image itself are replaced at the end by the luminance of the planes. `made` lists
  // just the outer image, not its planes.
  qimg::CPixels* MakeColor(int w, int h, int pt) {
    qimg::CPixels* p = Make(w, h, pt);
    p->InitRGB(w, h, pt);
    uint32_t s = 3;
    for (qimg::CPixels* c : {p->Red, p->Green, p->Blue}) {
      Fill(c, s += 7);
      c->CalculateNewProperties();
    }
    p->CalculateLuminance();
    return p;
  }
  // Registers a new image for freeing and passes the pointer on, null included, so a call can be
  // wrapped around an operation. An operation that worked in place returns an image already in the
  // list; keeping it again would free it twice.
  qimg::CPixels* Keep(qimg::CPixels* p) {
    if (p) made.push_back(p);
    return p;
  }
  // Values start at 100. With 16 bits they end at 30099, so two of them add up without passing
  // 65535. With 32 bits the 24 bits left by the shift are below the divisor, and the largest value
  // is 16777315.
  static void Fill(qimg::CPixels* p, uint32_t seed) {
    uint32_t x = seed * 2654435761u + 1;
    const uint32_t top = p->BytesPerPixel == 2 ? 60000 : 4000000000u;
    for (int i = 0; i < p->Width * p->Depth; ++i) {
      x = x * 1664525u + 1013904223u;
      Set(p, i, 100 + (x >> 8) % (top / 2));
    }
  }
  // Widened to 64 bits, so that sums of several 32-bit pixels in the checks don't overflow.
  static uint64_t At(const qimg::CPixels* p, size_t i) {
    return p->BytesPerPixel == 2 ? static_cast<const uint16_t*>(p->Data)[i]
                                 : static_cast<const uint32_t*>(p->Data)[i];
  }
  // The properties an operation handed over are those of its pixels: counted
  // here, and as CalculateNewProperties finds them afresh.
  static void ExpectPropertiesOfItsPixels(qimg::CPixels* q) {
    // The plane must have at least one pixel, as n is the divisor of the mean.
    const uint64_t n = uint64_t(q->Width) * q->Depth;
    uint64_t sum = 0, mn = ~0ull, mx = 0;
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t v = At(q, i);
      sum += v;
      mn = std::min(mn, v);
      mx = std::max(mx, v);
    }
    EXPECT_EQ(q->Minimum, mn);
    EXPECT_EQ(q->Maximum, mx);
    EXPECT_DOUBLE_EQ(q->Mean, double(sum) / double(n));
    uint64_t counted = 0;
    for (uint32_t b : q->Histogram) counted += b;
    EXPECT_EQ(counted, n);
    ExpectPropertiesAsRecounted(q);
  }
  // Keeps the low bits that fit the pixel: 70000 becomes 4464 in a 16-bit image. Callers have to
  // limit their values themselves.
  static void Set(qimg::CPixels* p, size_t i, uint64_t v) {
    if (p->BytesPerPixel == 2)
      static_cast<uint16_t*>(p->Data)[i] = uint16_t(v);
    else
      static_cast<uint32_t*>(p->Data)[i] = uint32_t(v);
  }
  // The luminance invariant of a colour image: same size and type as its
  // planes, each pixel the truncated mean of the three.
  static void ExpectLuminance(const qimg::CPixels* p, const std::string& what) {
    ASSERT_TRUE(p->IsColor()) << what;
    // Size and type are settled first, because the pixel loop reads all three planes with the
    // index range of the image itself.
    for (const qimg::CPixels* c : {p->Red, p->Green, p->Blue}) {
      ASSERT_EQ(c->Width, p->Width) << what;
      ASSERT_EQ(c->Depth, p->Depth) << what;
      ASSERT_EQ(c->BytesPerPixel, p->BytesPerPixel) << what;
    }
    // Integer division cuts the remainder off: planes of 10, 20 and 31 give 20.
    for (size_t i = 0; i < size_t(p->Width) * p->Depth; ++i)
      ASSERT_EQ(At(p, i), (At(p->Red, i) + At(p->Green, i) + At(p->Blue, i)) / 3) << what << " " << i;
  }
  // Builds the string from pointer and length, then gives the buffer back through `Storage::Free`.
  // A null buffer is replaced by an empty text.
  static std::string HeaderText(qimg::CPixels* p) {
    char* buf = nullptr;
    uint64_t size = 0;
    qimg::StoreFITSHead(&buf, &size, &p->Header);
    std::string s(buf ? buf : "", size);
    if (buf) Storage::Free(&buf);
    return s;
  }
  // Tests compare the result with 1, which catches a note written twice as well as one not
  // written. The search moves on by one character, so overlapping matches would count too.
  static size_t Count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
  }
  // Star mask, shifted copy and alignment as star matching leaves them.
  static void GiveGeometryData(qimg::CPixels* p) {
    // The mask has one bit per pixel in 32-bit words, rounded up: 24 x 20 = 480 pixels take 15
    // words, and 481 would take 16.
    const uint64_t words = (uint64_t(p->Width) * p->Depth + 31) / 32;
    Storage::Allocate(&p->StarMask, words * 4);
    std::memset(p->StarMask, 0xFF, words * 4);
    // Shifts other than identity, so that a reset can be told from a transform that was left
    // alone. Both buffers below pass to the image; nothing here frees them.
    p->ShiftTransform.C = 3;
    p->ShiftInverse.C = -3;
    p->ShiftedWidth = uint32_t(p->Width);
    p->ShiftedDepth = uint32_t(p->Depth);
    p->ShiftedDataSize = p->DataSize;
    Storage::Allocate(&p->ShiftedData, p->DataSize);
    std::memset(p->ShiftedData, 0, p->DataSize);
    p->Aligned = true;
    p->CatalogMatched = true;
  }
  // The counterpart of the setup above. Each of these describes the pixels in their old geometry
  // and would be wrong for the new one.
  static void ExpectGeometryDropped(const qimg::CPixels* p, const std::string& what) {
    EXPECT_EQ(p->StarMask, nullptr) << what;
    EXPECT_EQ(p->ShiftedData, nullptr) << what;
    EXPECT_TRUE(p->ShiftTransform.IsIdentity()) << what;
    EXPECT_TRUE(p->ShiftInverse.IsIdentity()) << what;
    EXPECT_FALSE(p->Aligned) << what;
    EXPECT_FALSE(p->CatalogMatched) << what;
  }

  // Created by the first test that needs it and kept for the rest, so the list of images and the
  // reusable pixel buffers live on from test to test.
  static appcore::CTAVO* app;
  appcore::TMessageSink previous = nullptr;
  std::vector<qimg::CPixels*> made;
};
appcore::CTAVO* ImageOps::app = nullptr;

TEST_F(ImageOps, SizeAndGeometryChangesDropStarMaskShiftedCopyAndAlignment) {
  struct Case {
    const char* what;
    // The lambdas capture nothing and so convert to plain function pointers, which lets one table
    // hold all the operations.
    void (*run)(qimg::CPixels*);
  } cases[] = {
      {"CropFrame", [](qimg::CPixels* p) { p->CropFrame(2, 3, 10, 9); }},
      {"Bin", [](qimg::CPixels* p) { p->Bin(2, 2); }},
      {"Resample", [](qimg::CPixels* p) { p->Resample(3, 2); }},
      {"Rotate90", [](qimg::CPixels* p) { p->Rotate90(); }},
      {"Rotate", [](qimg::CPixels* p) { p->Rotate(0.5); }},
      {"FlipVertical", [](qimg::CPixels* p) { p->FlipVertical(); }},
      {"Debayer", [](qimg::CPixels* p) { p->DebayerBilinear(false, false); }},
      {"Grouping", [](qimg::CPixels* p) { p->DebayerPixelGrouping(true, false); }},
      {"Chessboard", [](qimg::CPixels* p) { p->ChessboardTransform(5); }},
  };
  for (const auto& c : cases) {
    // Each operation gets a fresh image. 24 x 20 is large enough for the debayering to run; a
    // width of 5 makes it leave the image as it is.
    qimg::CPixels* p = Make(24, 20, 2);
    GiveGeometryData(p);
    c.run(p);
    ExpectGeometryDropped(p, c.what);
    // A mask of the right size can be made again and walked to its end.
    const uint64_t words = (uint64_t(p->Width) * p->Depth + 31) / 32;
    // Sized for the new geometry: after binning 2 x 2 the image has 12 x 10 pixels, so 4 words
    // instead of 15. Filling them all proves that the reported size and the buffer belong
    // together.
    Storage::Allocate(&p->StarMask, words * 4);
    std::memset(p->StarMask, 0, words * 4);
  }
}

TEST_F(ImageOps, ValueOperationsOnMonochromeAndColour) {
  qimg::CPixels* p = Make(8, 6, 2);
  // Cleared so that a mark found afterwards comes from the operation under test.
  p->Modified = false;
  qimg::CPixels* r = Keep(p->Add(-500, true));
  ASSERT_NE(r, p);
  EXPECT_TRUE(r->Modified);
  EXPECT_FALSE(p->Modified);
  EXPECT_STREQ(r->OperationNote, "added constant");
  EXPECT_EQ(Count(HeaderText(r), "Constant -500 added"), 1u);
  // A result below zero stops at 0 instead of wrapping: 400 becomes 0, and 700 becomes 200.
  for (size_t i = 0; i < 48; ++i) EXPECT_EQ(At(r, i), At(p, i) > 500 ? At(p, i) - 500 : 0);

  qimg::CPixels* c = MakeColor(9, 7, 4);
  c->Modified = false;
  // The list is evaluated from left to right, so the new image from `Mul` is made before `Add` and
  // `Cutoff` change `c`. Those two work in place and return `c`, which is why they are not given
  // to `Keep`; when the loop runs, both have been applied.
  for (auto* out : {Keep(c->Mul(0.5, true)), c->Add(100, false), c->Cutoff(1000000000u, false)}) {
    ASSERT_NE(out, nullptr);
    ExpectLuminance(out, "value op");
    EXPECT_TRUE(out->Red->Modified);
  }
  // The colour image itself is marked, or closing its window would ask nothing.
  EXPECT_TRUE(c->Modified);
  // The note holds the last operation, while the header keeps a line for each one.
  EXPECT_STREQ(c->OperationNote, "pixel value cutoff applied");
  EXPECT_EQ(Count(HeaderText(c), "Constant 100 added"), 1u);
  EXPECT_EQ(Count(HeaderText(c), "Cutoff at 1000000000 applied"), 1u);

  qimg::CPixels* other = MakeColor(9, 7, 4);
  ExpectLuminance(Keep(c->Sum(other, true)), "sum");
  ExpectLuminance(Keep(c->Interpolate(other, 0.25, true)), "interpolate");
  ExpectLuminance(Keep(c->Diff(other, true)), "diff");
  EXPECT_TRUE(messages.empty());
  // A monochrome 8 x 6 image against a colour 9 x 7 one: the result is null, and the reason
  // arrives as one message.
  EXPECT_EQ(c->Diff(p, true), nullptr);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Cannot subtract images of different size or pixel depth or color", 0), 0u);
}

TEST_F(ImageOps, SumDataMaximum) {
  qimg::CPixels* a = Make(4, 4, 2);
  qimg::CPixels* b = Make(4, 4, 2);
  a->DataMax = b->DataMax = 40000;
  // 40000 + 40000 = 80000 is more than a 16-bit pixel can hold, so the maximum stops at 65535. In
  // the 32-bit case 6000000000 would wrap to 1705032704 without the limit.
  EXPECT_EQ(Keep(a->Sum(b, true))->DataMax, 65535u);
  qimg::CPixels* c = Make(4, 4, 4);
  qimg::CPixels* d = Make(4, 4, 4);
  c->DataMax = d->DataMax = 3000000000u;
  EXPECT_EQ(Keep(c->Sum(d, true))->DataMax, 4294967295u);
}

TEST_F(ImageOps, BinCropAndConvert) {
  qimg::CPixels* p = Make(101, 51, 2);
  p->DataMax = 65535;
  std::vector<uint64_t> before(101 * 51);
  // Copied first, because `Bin` replaces the pixels of the image itself.
  for (size_t i = 0; i < before.size(); ++i) before[i] = At(p, i);
  p->Bin(2, 2);
  // Pixels that don't fill a whole bin are dropped: 101 x 51 gives 50 x 25. The type grows to 4
  // bytes since four samples can reach 262140.
  ASSERT_EQ(p->Width, 50);
  ASSERT_EQ(p->Depth, 25);
  ASSERT_EQ(p->BytesPerPixel, 4u);
  EXPECT_EQ(p->DataMax, 4u * 65535u);
  // Index 101 is the first pixel of the second row, so these are the four pixels of the top-left
  // bin.
  EXPECT_EQ(At(p, 0), before[0] + before[1] + before[101] + before[102]);
  EXPECT_NE(HeaderText(p).find("BITPIX  =                   32"), std::string::npos);
  qimg::CPixels* q = Make(20, 20, 2);
  q->Bin(20, 20);
  EXPECT_EQ(q->Width, 1);  // bins by 16 x 16

  qimg::CPixels* c = Make(10, 8, 2);
  const uint64_t last = At(c, 9);
  // The frame starts far to the right of a 10 pixel wide image. Its start is pulled back to the
  // last column, which leaves a width of 1.
  c->CropFrame(50, 0, 4, 2);
  ASSERT_EQ(c->Width, 1);
  EXPECT_EQ(At(c, 0), last);

  qimg::CPixels* w = Make(3, 1, 4);
  Set(w, 0, 131070), Set(w, 1, 3), Set(w, 2, 7);
  w->CalculateNewProperties();
  w->Maximum = 40000;  // stale statistics would keep 131070 as its low 16 bits
  w->Mean = -1;
  // The brightest pixel sets the scale: 131070 becomes 65535, a factor of one half, and 3 becomes
  // 1.5, cut to 1. The true maximum has to be found again, as a mean of -1 marks the statistics as
  // out of date.
  w->ConvertTo16();
  ASSERT_EQ(w->BytesPerPixel, 2u);
  EXPECT_EQ(At(w, 0), 65535u);
  EXPECT_EQ(At(w, 1), 1u);

  qimg::CPixels* col = MakeColor(12, 10, 2);
  // Clipped to the 12 x 10 image: columns -3 to 4 leave 0 to 4, so 5 remain, and the rows run from
  // 2 to the bottom edge.
  col->CropFrame(-3, 2, 8, 50);
  ExpectLuminance(col, "crop");
  EXPECT_EQ(col->Width, 5);
  col->Bin(2, 2);
  ExpectLuminance(col, "bin");
}

TEST_F(ImageOps, CalibrationResultsKeepHeaderAndNameBothSteps) {
  qimg::CPixels* img = Make(16, 12, 2, 5);
  img->ExposureTime = 30;
  std::snprintf(img->Filter, sizeof img->Filter, "Ha");
  qimg::CPixels* dark = Make(16, 12, 2, 6);
  qimg::CPixels* flat = Make(16, 12, 2, 7);
  // A null result pointer asks for a new image, which then has to be kept. Further down the
  // pointer leads to an existing image, and the result goes into that one.
  qimg::CPixels* r = nullptr;
  ASSERT_EQ(qimg::Dark(img, dark, &r), 1);
  Keep(r);
  ASSERT_NE(r, img);
  EXPECT_EQ(r->ExposureTime, 30);
  EXPECT_STREQ(r->Filter, "Ha");
  std::string h = HeaderText(r);
  EXPECT_NE(h.find("NAXIS1  =                   16"), std::string::npos);
  EXPECT_EQ(Count(h, "Dark-Frame subtracted"), 1u);
  EXPECT_STREQ(r->OperationNote, "dark frame subtracted");
  EXPECT_TRUE(r->Modified);

  qimg::CPixels* r2 = nullptr;
  // Dark and flat are each given twice, yet the header must name each step once.
  ASSERT_EQ(qimg::DarkFLat2(img, dark, dark, flat, flat, &r2, 4000), 1);
  Keep(r2);
  h = HeaderText(r2);
  EXPECT_EQ(Count(h, "Dark-Frame subtracted"), 1u);
  EXPECT_EQ(Count(h, "Flat-Field applied"), 1u);

  // In place, and into another image of a different size.
  qimg::CPixels* self = img;
  ASSERT_TRUE(qimg::Flat(img, flat, &self));
  EXPECT_EQ(self, img);
  EXPECT_EQ(Count(HeaderText(img), "Flat-Field applied"), 1u);
  qimg::CPixels* other = Make(3, 3, 4);
  // The target was 3 x 3 with 32 bits and takes over the size and type of the source. `Make` has
  // already registered it, so it is not kept again.
  ASSERT_EQ(qimg::Dark(img, dark, &other), 1);
  EXPECT_EQ(other->Width, 16);
  EXPECT_EQ(other->BytesPerPixel, 2u);
  EXPECT_TRUE(messages.empty());
}

TEST_F(ImageOps, CalibrationRefusals) {
  qimg::CPixels* img16 = Make(8, 8, 2);
  qimg::CPixels* img32 = Make(8, 8, 4);
  qimg::CPixels* small = Make(4, 8, 2);
  qimg::CPixels* color = MakeColor(8, 8, 2);
  qimg::CPixels* r = nullptr;
  // The operations run while the table is being filled, in the order of its rows, so message i
  // belongs to case i.
  struct Case {
    const char* what;
    bool ok;
    const char* text;
  } cases[] = {
      {"colour", bool(qimg::Dark(color, img16, &r)), qmsg::NoDarkColor},
      {"32-bit dual", bool(qimg::Dark2(img32, img16, img16, &r, 4000)), qmsg::DualDark16bitOnly},
      {"32-bit flat", bool(qimg::DarkFLat2(img16, img16, img16, img32, img16, &r, 4000)),
       qmsg::DualFlat16bitOnly},
      {"size", bool(qimg::Dark(img16, small, &r)),
       "Cannot subtract images of different size or pixel depth or color"},
      {"depth", bool(qimg::Dark(img16, img32, &r)),
       "Cannot subtract images of different size or pixel depth or color"},
      {"flat colour", qimg::Flat(color, img16, &r), qmsg::NoFlatColor},
      {"flat size", qimg::Flat2(img16, img16, small, &r, 100), qmsg::CannotFlat},
  };
  // Stops the test if a case sent no message or more than one, since the loop would otherwise pair
  // texts with the wrong cases or read past the end.
  ASSERT_EQ(messages.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_FALSE(cases[i].ok) << cases[i].what;
    EXPECT_EQ(messages[i].rfind(cases[i].text, 0), 0u) << cases[i].what << ": " << messages[i];
  }
  // The same pointer went through all the calls; none of the refusals may leave an image in it.
  EXPECT_EQ(r, nullptr);
  char name[81];
  img32->GetName2(80, name, 80);
  EXPECT_NE(messages[1].find(name), std::string::npos);  // names the 32-bit image
}

TEST_F(ImageOps, DebayerMakesAColourImageWithItsLuminance) {
  for (bool grouping : {false, true}) {
    qimg::CPixels* p = Make(100, 80, 2);
    if (grouping)
      p->DebayerPixelGrouping(false, false);
    else
      p->DebayerBilinear(false, false);
    // Bilinear interpolation loses 2 pixels on each side and grouping 3, so 100 x 80 gives 96 x 76
    // or 94 x 74.
    EXPECT_EQ(p->Width, grouping ? 94 : 96);
    EXPECT_EQ(p->Depth, grouping ? 74 : 76);
    ExpectLuminance(p, "debayer");
    EXPECT_NE(HeaderText(p).find("NAXIS3"), std::string::npos);
  }
  qimg::CPixels* tiny = Make(5, 100, 2);
  // Five columns are too few: the image stays monochrome and keeps its size.
  tiny->DebayerBilinear(true, true);
  EXPECT_FALSE(tiny->IsColor());
  EXPECT_EQ(tiny->Width, 5);
}

TEST_F(ImageOps, DenoiseSmoothsEveryPlaneAndKeeps32Bits) {
  qimg::CPixels* c = MakeColor(12, 10, 2);
  const uint64_t red = At(c->Red, 5 * 12 + 5);
  qimg::CPixels* r = Keep(c->Denoise(nullptr, nullptr, 3, true));
  ASSERT_NE(r, nullptr);
  ExpectLuminance(r, "denoise");
  EXPECT_NE(At(r->Red, 5 * 12 + 5), red);

  qimg::CPixels* w = Make(6, 5, 4);
  // Values next to the top of the 32-bit range, 3 apart. Single precision steps by 256 there, so a
  // detour through float would not bring them back unchanged.
  for (int i = 0; i < 30; ++i) Set(w, i, 4294967295u - 3u * i);
  qimg::CPixels* same = w->Denoise(nullptr, nullptr, 0, false);
  ASSERT_EQ(same, w);
  EXPECT_TRUE(w->Modified);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(At(w, i), 4294967295u - 3u * i);

  // Set before the filter starts, so that the run ends as cancelled.
  std::atomic<bool> cancel{true};
  // Counts the images before `g` is made, which is why one more is expected at the end. The list
  // belongs to the shared application object.
  const size_t images = [&] {
    size_t n = 0;
    qimg::CPixels* q = nullptr;
    for (bool more = app->images.GetFirst(&q); more; more = app->images.GetNext(&q)) ++n;
    return n;
  }();
  qimg::CPixels* g = Make(8, 8, 2);
  std::vector<uint64_t> before(64);
  for (size_t i = 0; i < 64; ++i) before[i] = At(g, i);
  EXPECT_EQ(g->Denoise(nullptr, &cancel, 2, true), nullptr);
  // Cancelled while working in place: the result is null and the image must still have its old
  // pixels, not partly filtered ones.
  EXPECT_EQ(g->Denoise(nullptr, &cancel, 2, false), nullptr);
  for (size_t i = 0; i < 64; ++i) EXPECT_EQ(At(g, i), before[i]);
  size_t after = 0;
  qimg::CPixels* q = nullptr;
  for (bool more = app->images.GetFirst(&q); more; more = app->images.GetNext(&q)) ++after;
  EXPECT_EQ(after, images + 1);  // only g: a cancelled run leaves no image behind
}

TEST_F(ImageOps, FiltersOnColourAndMedianAfterRotate) {
  qimg::CPixels* c = MakeColor(10, 9, 2);
  // Nine equal weights that add up to 1, a plain 3 x 3 mean.
  std::vector<double> k(9, 1.0 / 9);
  ExpectLuminance(Keep(c->RKernel(nullptr, nullptr, 1, 1, k.data(), true)), "rkernel");
  qimg::CPixels* u = Keep(c->GaussianBlur(nullptr, nullptr, 1, true, true));
  ASSERT_NE(u, nullptr);
  ExpectLuminance(u, "unsharp");
  EXPECT_EQ(Count(HeaderText(u), "Gaussian Unsharp Mask filter applied"), 1u);
  // Both 0 and 5 are outside the accepted range for this argument; each gives null instead of an
  // image.
  EXPECT_EQ(c->GaussianBlur(nullptr, nullptr, 0, false, true), nullptr);
  EXPECT_EQ(c->GaussianBlur(nullptr, nullptr, 5, false, true), nullptr);
  ExpectLuminance(Keep(c->ReduceNoise(50, true)), "reduce");
  ExpectLuminance(Keep(c->RemoveExtremes(nullptr, nullptr, 10.0, true)), "extremes");

  // 32-bit values far above the statistics of an earlier state, which an
  // operation left stale (mean -1).
  qimg::CPixels* m = Make(12, 12, 4);
  // The statistics are computed for values from 30000 to 30006, then the pixels are replaced by
  // values around 4000000000. A median that trusted the old range would miss them all.
  for (int i = 0; i < 144; ++i) Set(m, i, 30000 + i % 7);
  m->CalculateNewProperties();
  for (int i = 0; i < 144; ++i) Set(m, i, 4000000000u + uint32_t(i % 5) * 1000u);
  m->Mean = -1;
  qimg::CPixels* med = Keep(m->Median(nullptr, nullptr, 1, 0, 1000, false, true));
  ASSERT_NE(med, nullptr);
  // Compares the inner pixels alone, those with a complete 3 x 3 window. The fifth of the nine
  // sorted values is the median.
  for (int y = 1; y < 11; ++y)
    for (int x = 1; x < 11; ++x) {
      std::vector<uint64_t> win;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) win.push_back(At(m, size_t(y + dy) * 12 + x + dx));
      std::sort(win.begin(), win.end());
      ASSERT_EQ(At(med, size_t(y) * 12 + x), win[4]) << x << "," << y;
    }
  qimg::CPixels* flat2 = Make(5, 2, 2);
  // Two rows cannot hold a 3 x 3 window, so there is no result.
  EXPECT_EQ(flat2->Median(nullptr, nullptr, 1, 0, 1000, false, true), nullptr);
}

// A median result's statistics, which the filter counts as it writes the
// pixels, are those of its pixels: the same as counted from them afresh.
TEST_F(ImageOps, MedianResultsCarryTheStatisticsOfTheirPixels) {
  struct Case {
    const char* what;
    // `r` is the radius: 1 stands for a 3 x 3 window, 2 for 5 x 5 and 4 for 9 x 9. The flat patch
    // below covers 20 rows, so h must not be smaller than that.
    int w, h, pt, r;
    bool color, newImage;
  } cases[] = {{"3x3 new", 301, 257, 2, 1, false, true},  {"5x5 in place", 129, 67, 2, 2, false, false},
               {"3x3 colour", 64, 40, 2, 1, true, true},   {"3x3 32-bit", 77, 31, 4, 1, false, true},
               {"9x9 new", 90, 50, 2, 4, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qimg::CPixels* src = c.color ? MakeColor(c.w, c.h, c.pt) : Make(c.w, c.h, c.pt, 9);
    // A flat patch gives the histogram one full bin, the mode a place to be.
    for (qimg::CPixels* p : {src, src->Red, src->Green, src->Blue})
      if (p)
        for (int i = 0; i < 20 * c.w; ++i) Set(p, size_t(i), 1234);
    // The pixels were written past the image object, so the statistics of each plane and of the
    // image are brought up to date before the filter reads them.
    for (qimg::CPixels* p : {src->Red, src->Green, src->Blue, src})
      if (p) p->CalculateNewProperties();
    qimg::CPixels* med = src->Median(nullptr, nullptr, c.r, 0, 1000, false, c.newImage);
    ASSERT_NE(med, nullptr);
    if (c.newImage) Keep(med);
    // For a colour result just the three planes are checked; for a monochrome one the planes are
    // null and skipped.
    for (qimg::CPixels* q : {med->Red, med->Green, med->Blue, c.color ? nullptr : med}) {
      if (!q) continue;
      ExpectPropertiesOfItsPixels(q);
    }
  }
}

// Binned and resampled images gather their statistics while the result is
// made: the same as counting the finished pixels, for ranges that give the
// histogram every shift the gathering handles (and blocks it leaves alone).
TEST_F(ImageOps, BinnedAndResampledResultsCarryTheStatisticsOfTheirPixels) {
  struct Case {
    const char* what;
    int w, h, pt;
    // For 16-bit images low + span must not pass 65536. The rows near saturation use it up: 60000
    // + 5535 = 65535, and eight such pixels in a 4 x 2 bin add up to 524280.
    uint32_t low, span;  // pixel values low .. low + span - 1
    int fx, fy;
    bool bin, color;
  } cases[] = {
      {"bin 2x2 odd", 301, 257, 2, 100, 30000, 2, 2, true, false},
      {"bin 2x2 dark", 65, 33, 2, 0, 1000, 2, 2, true, false},
      {"bin 2x2 near saturation", 99, 41, 2, 60000, 5536, 2, 2, true, false},
      {"bin 4x2 near saturation", 131, 19, 2, 60000, 5536, 4, 2, true, false},
      {"bin 3x1", 100, 7, 2, 0, 65536, 3, 1, true, false},
      {"bin 3x3 (counted after)", 50, 50, 2, 0, 65536, 3, 3, true, false},
      {"bin 2x2 all zero", 16, 9, 2, 0, 1, 2, 2, true, false},
      {"bin 2x2 colour", 64, 40, 2, 100, 30000, 2, 2, true, true},
      {"bin 2x2 32-bit", 77, 31, 4, 100, 2000000000u, 2, 2, true, false},
      {"resample 2x2 odd", 131, 67, 2, 100, 30000, 2, 2, false, false},
      {"resample 2x2 dark", 57, 31, 2, 0, 1000, 2, 2, false, false},
      {"resample 3x1", 41, 23, 2, 0, 65536, 3, 1, false, false},
      {"resample 1x3", 41, 23, 2, 0, 65536, 1, 3, false, false},
      {"resample 2x2 one row", 37, 1, 2, 0, 65536, 2, 2, false, false},
      {"resample 2x2 colour", 40, 30, 2, 100, 30000, 2, 2, false, true},
      {"resample 2x2 32-bit", 33, 17, 4, 100, 2000000000u, 2, 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qimg::CPixels* src = c.color ? MakeColor(c.w, c.h, c.pt) : Make(c.w, c.h, c.pt, 5);
    for (qimg::CPixels* p : {src, src->Red, src->Green, src->Blue}) {
      if (!p) continue;
      const size_t n = size_t(p->Width) * p->Depth;
      // Multiplies in 64 bits to spread the old values, then folds them into the range of the
      // case. With a span of 1 each pixel becomes `low`.
      for (size_t i = 0; i < n; ++i) Set(p, i, c.low + At(p, i) * 2654435761u % c.span);
      // A flat patch gives the histogram one full bin, the mode a place to be.
      for (size_t i = 0; i < std::min<size_t>(n, 3 * size_t(p->Width)); ++i) Set(p, i, c.low);
    }
    for (qimg::CPixels* p : {src->Red, src->Green, src->Blue, src})
      if (p) p->CalculateNewProperties();
    if (c.bin)
      src->Bin(c.fx, c.fy);
    else
      src->Resample(c.fx, c.fy);
    for (qimg::CPixels* q : {src->Red, src->Green, src->Blue, c.color ? nullptr : src}) {
      if (!q) continue;
      ExpectPropertiesOfItsPixels(q);
    }
  }
}

TEST_F(ImageOps, ReplacedPixelsServeTheNextResultOfTheirSize) {
  // Two images with equal pixels. The first goes through reused buffers, the second has its
  // results made in new images, and the two are compared byte by byte.
  qimg::CPixels* p = Make(37, 23, 2, 5);
  qimg::CPixels* same = Make(37, 23, 2, 5);
  const std::vector<uint8_t> original(static_cast<uint8_t*>(p->Data), static_cast<uint8_t*>(p->Data) + p->DataSize);
  void* first = p->Data;
  // The flip writes into another buffer and sets the old one aside. The next result of the same
  // size takes that one, so two flips lead back to the first address.
  p->FlipVertical();
  void* second = p->Data;
  p->FlipVertical();
  EXPECT_EQ(p->Data, first);  // the pixels the first flip replaced
  // 23 x 37 needs as many bytes as 37 x 23, so the turned image fits the buffer that was set
  // aside.
  p->Rotate90();
  EXPECT_EQ(p->Data, second);
  // With the one above these make four quarter turns, and the two flips cancel out, so the
  // original pixels must be back.
  for (int i = 0; i < 3; ++i) p->Rotate90();
  EXPECT_EQ(std::memcmp(p->Data, original.data(), original.size()), 0);
  // A filter working in replaced pixels gives what it gives in fresh ones,
  // the border it leaves out included.
  ASSERT_NE(p->Median(nullptr, nullptr, 2, 0, 1000, false, false), nullptr);
  qimg::CPixels* fresh = Keep(same->Median(nullptr, nullptr, 2, 0, 1000, false, true));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(std::memcmp(p->Data, fresh->Data, p->DataSize), 0);
  p->FlipVertical();  // leaves stale pixels for the next filter
  p->FlipVertical();
  ASSERT_NE(p->ReduceNoise(50, false), nullptr);
  qimg::CPixels* reduced = Keep(fresh->ReduceNoise(50, true));  // from the same pixels
  ASSERT_NE(reduced, nullptr);
  EXPECT_EQ(std::memcmp(p->Data, reduced->Data, p->DataSize), 0);
}

// A closed image's pixels serve the next image of their size, which still
// starts zeroed, and an operation's result of their size; not an image of
// more than twice their size or of less than half.
TEST_F(ImageOps, AClosedImagesPixelsServeTheNextImageOfTheirSize) {
  qimg::CPixels* p = app->CreatePixels(61, 47, 2);
  // Marks each byte, so that a reused block that was not cleared would be noticed in the check for
  // zeros.
  std::memset(p->Data, 0x5A, p->DataSize);
  void* const block = p->Data;
  app->FreePixels(&p, nullptr, TRUE);
  qimg::CPixels* q = Keep(app->CreatePixels(61, 47, 2));
  EXPECT_EQ(q->Data, block);
  EXPECT_TRUE(std::all_of(static_cast<uint8_t*>(q->Data), static_cast<uint8_t*>(q->Data) + q->DataSize,
                          [](uint8_t b) { return b == 0; }));
  // Given up again, it is not taken by an image four times or a third its size.
  app->FreePixels(&q, nullptr, TRUE);
  // The image was freed by hand just above and is the last one registered. Left in the list, it
  // would be freed again at the end of the test.
  made.pop_back();
  qimg::CPixels* big = Keep(app->CreatePixels(61, 47, 4));
  // 122 x 47 pixels of 4 bytes need 22936 bytes, four times the 5734 of the block, while the 1880
  // bytes of the small image further down are about a third.
  big->ClearData(122, 47, 4);
  EXPECT_NE(big->Data, block);
  qimg::CPixels* small = Keep(app->CreatePixels(20, 47, 2));
  EXPECT_NE(small->Data, block);
  // An operation's result of its size takes it, and the frame flipped into
  // it is whole.
  qimg::CPixels* r = Make(20, 47, 2, 7);
  const std::vector<uint8_t> before(static_cast<uint8_t*>(r->Data), static_cast<uint8_t*>(r->Data) + r->DataSize);
  // Three times as wide gives 60 x 47 pixels or 5640 bytes, close enough to 5734 for the block to
  // be used.
  r->Resample(3, 1);
  EXPECT_EQ(r->Data, block);
  // Each third column of the result holds a source pixel unchanged, which shows that nothing was
  // overwritten while the wider rows were made.
  for (int y = 0; y < 47; ++y)
    for (int x = 0; x < 20; ++x)
      ASSERT_EQ(static_cast<uint16_t*>(r->Data)[size_t(y) * 60 + size_t(x) * 3],
                reinterpret_cast<const uint16_t*>(before.data())[size_t(y) * 20 + x]);
}

TEST_F(ImageOps, TransformsAndColourPlanes) {
  qimg::CPixels* p = Make(3, 2, 2);
  std::vector<uint64_t> v(6);
  for (size_t i = 0; i < 6; ++i) v[i] = At(p, i);
  p->Rotate90();
  ASSERT_EQ(p->Width, 2);
  ASSERT_EQ(p->Depth, 3);
  // A turn to the left: rows 0 1 2 and 3 4 5 become 2 5, then 1 4, then 0 3.
  EXPECT_EQ(At(p, 0), v[2]);  // the old last column, top to bottom
  EXPECT_EQ(At(p, 1), v[5]);
  p->Rotate270();
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(At(p, i), v[i]);

  qimg::CPixels* one = Make(1, 4, 2);
  one->Modified = false;
  one->FlipHorizontal();
  // Flipping a single column moves no pixel, yet the image still counts as modified.
  EXPECT_TRUE(one->Modified);

  qimg::CPixels* still = Make(8, 8, 2);
  GiveGeometryData(still);
  still->Modified = false;
  still->Rotate(0);
  EXPECT_EQ(still->ShiftedData, nullptr);
  EXPECT_NE(still->StarMask, nullptr);  // only the shifted copy goes
  EXPECT_FALSE(still->Modified);

  qimg::CPixels* big = Make(100, 100, 2);
  // The frame grows to hold the turned square, whose diagonal is about 141.4 pixels. Its corners
  // have no source pixel and are 0.
  big->Rotate(M_PI / 4);
  EXPECT_EQ(big->Width, 143);
  EXPECT_EQ(big->Depth, 142);
  EXPECT_EQ(At(big, 0), 0u);

  qimg::CPixels* r = Make(10, 10, 2);
  r->Modified = false;
  r->Resample(1, 1);
  EXPECT_FALSE(r->Modified);
  r->Resample(2, 3);
  EXPECT_EQ(r->Width, 20);
  EXPECT_EQ(r->Depth, 30);
  r->Resample(0, -2);  // factors below 1 act as 1
  EXPECT_EQ(r->Width, 20);

  qimg::CPixels* t = Make(6, 4, 2);
  t->Transform(10, 8);
  ASSERT_NE(t->ShiftedData, nullptr);
  const auto* sh = static_cast<uint16_t*>(t->ShiftedData);
  EXPECT_EQ(sh[0], At(t, 0));  // the image at the frame's top-left corner
  EXPECT_EQ(sh[4], At(t, 4));
  EXPECT_EQ(sh[5], 0u);  // the last column has no right neighbour
  EXPECT_EQ(sh[9], 0u);
  // Identity transform and the image's own size: a copy would equal the image, so none is kept,
  // and the earlier one is dropped.
  t->Transform(6, 4);
  EXPECT_EQ(t->ShiftedData, nullptr);

  // Whole-pixel and sub-pixel shifts by (2, 1) into a larger frame.
  qimg::CPixels* s = Make(6, 4, 2);
  s->ShiftTransform.C = 1.5, s->ShiftTransform.F = 0.5;  // rounds to (2, 1)
  s->Shift(10, 8);
  ASSERT_NE(s->ShiftedData, nullptr);
  const auto* whole = static_cast<uint16_t*>(s->ShiftedData);
  // Row 1, column 2 of a frame 10 pixels wide: the place where the image's first pixel lands after
  // the shift.
  EXPECT_EQ(whole[1 * 10 + 2], At(s, 0));
  EXPECT_EQ(whole[0], 0u);
  qimg::CPixels* sp = Make(6, 4, 2);
  sp->ShiftTransform.C = 1;
  sp->ShiftInverse.C = -1.5;  // the copy reads half a pixel to the left
  sp->SubPixelShift(1000, 8, 4);
  const auto* half = static_cast<uint16_t*>(sp->ShiftedData);
  // Column 2 of the copy reads the source at 2 - 1.5 = 0.5, halfway between the first two pixels,
  // and so gets their mean, cut to an integer.
  EXPECT_EQ(half[2], (At(sp, 0) + At(sp, 1)) / 2);

  qimg::CPixels* c = MakeColor(14, 11, 2);
  // The plus sign turns each lambda into a function pointer, which gives the list one common type.
  // The operations run one after the other on the same image, so each starts from the result of
  // the one before.
  for (auto op : {+[](qimg::CPixels* x) { x->Rotate90(); }, +[](qimg::CPixels* x) { x->Rotate180(); },
                  +[](qimg::CPixels* x) { x->FlipVertical(); }, +[](qimg::CPixels* x) { x->FlipHorizontal(); },
                  +[](qimg::CPixels* x) { x->Resample(2, 2); }, +[](qimg::CPixels* x) { x->ApplyLuminance(); },
                  +[](qimg::CPixels* x) { x->FillFrameRGB(-2, -2, 5, 5, 10, 20, 30); }}) {
    op(c);
    ExpectLuminance(c, "transform");
  }
  // Arbitrary rotation turns the planes exactly as the luminance.
  qimg::CPixels* d = MakeColor(14, 11, 2);
  d->Rotate(0.7);
  for (qimg::CPixels* pl : {d->Red, d->Green, d->Blue}) {
    EXPECT_EQ(pl->Width, d->Width);
    EXPECT_EQ(pl->Depth, d->Depth);
  }
}

TEST_F(ImageOps, CloneAndCopy) {
  qimg::CPixels* c = MakeColor(7, 5, 4);
  c->ExposureTime = 12;
  auto* star = new qcat::CStarTreeElem;
  // The tree is searched by whole-number keys, while the exact position is stored apart from them,
  // here 3.25 and 2.5 under the keys 3 and 2.
  star->KeyX = 3;
  star->KeyY = 2;
  star->X = 3.25;
  star->Y = 2.5;
  c->Stars.Insert(star);
  qimg::CPixels* k = Keep(c->Clone());
  ASSERT_NE(k, nullptr);
  EXPECT_FALSE(k->Modified);
  EXPECT_EQ(k->ExposureTime, 12);
  // The clone has the stars too, as copies of its own.
  ASSERT_EQ(k->Stars.count, 1u);
  qcat::CStarTreeElem* found = nullptr;
  ASSERT_TRUE(k->Stars.SearchXY(3, 2, 1, &found));
  // A shared element would tie the clone to the life of the original, so its address must differ
  // while the position is the same.
  EXPECT_NE(found, star);
  EXPECT_DOUBLE_EQ(found->X, 3.25);
  ExpectLuminance(k, "clone");
  for (size_t i = 0; i < 35; ++i) EXPECT_EQ(At(k->Blue, i), At(c->Blue, i));
  qimg::CPixels* m = Make(3, 3, 2);
  // The target is smaller, monochrome and 16-bit; it has to take size, type and planes from the
  // source.
  m->Copy(c);
  ASSERT_EQ(m->Width, 7);
  ASSERT_EQ(m->BytesPerPixel, 4u);
  ExpectLuminance(m, "copy");
  qimg::CPixels* mono = Make(7, 5, 4, 11);
  // Now the other way round: a monochrome source must remove the planes left from the colour copy.
  m->Copy(mono);
  EXPECT_FALSE(m->IsColor());
  for (size_t i = 0; i < 35; ++i) EXPECT_EQ(At(m, i), At(mono, i));
}

TEST_F(ImageOps, MergeAndFill) {
  qimg::CPixels* dst = Make(30, 30, 2);
  qimg::CPixels* src = Make(20, 20, 2, 9);
  // The source starts 10 pixels outside at the left and the top, so its pixel (10, 10), index 210,
  // lands on the first one of the target.
  dst->Merge(src, -10, -10);
  EXPECT_EQ(At(dst, 0), At(src, 10 * 20 + 10));
  dst->Modified = false;
  // Column 30 is the first one outside a 30 pixel wide image. Nothing overlaps, so the target must
  // not be marked as changed.
  dst->Merge(src, 30, 0);
  EXPECT_FALSE(dst->Modified);
  qimg::CPixels* src32 = Make(4, 4, 4);
  // A 32-bit source doesn't go into a 16-bit target: the call is refused with a message instead of
  // cutting the values.
  dst->Merge(src32, 0, 0);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind(qmsg::CannotMerge, 0), 0u);
  // The frame covers columns and rows from -5 to 1. The value is stored with its low 16 bits,
  // 70000 - 65536 = 4464.
  dst->FillFrame(-5, -5, 7, 7, 70000);
  EXPECT_EQ(At(dst, 0), 70000u & 0xFFFF);
  EXPECT_EQ(At(dst, 1), 70000u & 0xFFFF);  // clipped to the 2 x 2 inside the frame
  EXPECT_NE(At(dst, 2), 70000u & 0xFFFF);
  EXPECT_NE(At(dst, 2 * 30), 70000u & 0xFFFF);
}

}  // namespace
