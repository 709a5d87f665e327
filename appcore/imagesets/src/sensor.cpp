// Sensor parameters from the photon transfer curve.
#include "imagesets/sensor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/pixels.h"
#include "runlib/Storage.h"
#include "views/vgr.h"
#include "views/vlayout.h"
#include "views/vmsg_.h"

namespace qimgset {

namespace {

// Estimates a sensor's gain, read noise and full well from pairs of equally exposed images, and
// shows them in a dialog. CalculateSensorParameters matches the images into pairs, MeasurePair
// turns each pair into a point of mean signal against noise variance, and a tree keeps the points
// sorted by signal. The gain comes from a line fitted through the points, the read noise from the
// lowest point and the full well from the highest. The dialog keeps one result set, which
// Calculate refills and ShowResults prints, so a new calculation shows only after both have run.
const char kTitle[] = "Sensor Parameters";
const char kIntro[] =
    "Sensor parameters are calculated from \"Photon Transfer Curve\". The set must contain pairs of evenly "
    "illuminated images of the same exposure. No Dark nor Bias frames should be subtracted! Exposure times are "
    "arbitrary, beside exposure must be the same for both images in every pair. Mean values of pairs should cover "
    "the whole sensor dynamic range.";
const char kHint[] =
    "Hint: Calculation could be limited e.g. to an equally illuminated sub-frame. Selected area on image opened "
    "from set is used as frame dimensions.";
const char kNoiseNote[] =
    "Calculation of Read Noise requires presence of a pair with zero exposure time (bias frames).";
const char kWellNote[] = "Calculation of Full Well capacity requires presence of a pair of saturated images.";

// Samples of 4 bytes are read as 32-bit, any other size as 16-bit. The index counts pixels, not
// bytes.
uint32_t Pixel(const qimg::CPixels* p, size_t i) {
  return p->BytesPerPixel == 4 ? static_cast<const uint32_t*>(p->Data)[i] : static_cast<const uint16_t*>(p->Data)[i];
}

// Appends a curve point for the pair over the frame.
void MeasurePair(qimg::CPixels* a, qimg::CPixels* b, BOOLEAN limit, int32_t x, int32_t y, int32_t w, int32_t h,
                 vtree::CAVLTree* tree, uint32_t order) {
  // The size is taken from the first image alone and serves for both, since the caller pairs only
  // images of equal width, depth and sample size.
  const int32_t width = a->Width, height = a->Depth;
  if (limit) {
    // The corner is pulled inside the image first, then the size is cut to what remains: with
    // width 100, x = 90 and w = 20, w becomes 10. The sums are made in 64 bits because x + w could
    // overflow 32.
    x = x < 0 ? 0 : (x > width - 1 ? width - 1 : x);
    y = y < 0 ? 0 : (y > height - 1 ? height - 1 : y);
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    if (int64_t(x) + w > width) w = width - x;
    if (int64_t(y) + h > height) h = height - y;
  } else {
    x = y = 0;
    w = width;
    h = height;
  }
  const double n = double(w) * double(h);
  double sa = 0, sb = 0;
  for (int32_t j = y; j < y + h; ++j)
    for (int32_t i = x; i < x + w; ++i) {
      const size_t k = size_t(j) * size_t(width) + size_t(i);
      sa += Pixel(a, k);
      sb += Pixel(b, k);
    }
  const double ma = sa / n, mb = sb / n;
  // Subtracting one image from the other cancels the fixed pixel pattern, and removing each mean
  // cancels a small difference in brightness. The difference of two independent images carries
  // twice the variance of one, hence the division by 2n below. Pixels 10, 14 and 12, 12 have means
  // of 12, differences of -2 and 2, a sum of squares of 8, and so a variance of 8 / 4 = 2.
  double v = 0;
  for (int32_t j = y; j < y + h; ++j)
    for (int32_t i = x; i < x + w; ++i) {
      const size_t k = size_t(j) * size_t(width) + size_t(i);
      const double d = (Pixel(a, k) - ma) - (Pixel(b, k) - mb);
      v += d * d;
    }
  auto* e = new CPTCTreeElem((ma + mb) * 0.5, v / (2 * n), a->ExposureTime, order);
  // Points of equal signal differ in order, so the tree takes every one.
  if (!tree->Insert(e)) {
    // The cast to void* yields the start of the complete object, whichever base the pointer refers
    // to, so that Free gets the address of the whole block.
    void* whole = dynamic_cast<void*>(e);
    Storage::Free(&whole);
  }
}

}  // namespace

// Sorts by rising signal, which is what makes the tree's first element the darkest pair and its
// last the brightest. The order number, the index of the pair's first image, only breaks ties.
int32_t CPTCTreeElem::Compare(vtree::CAVLTreeElem* other) {
  const auto* o = static_cast<CPTCTreeElem*>(other);
  if (signal > o->signal) return 1;
  if (signal < o->signal) return -1;
  return order > o->order ? 1 : (order < o->order ? -1 : 0);
}

void CalculateSensorParameters(uint32_t count, qimg::CPixels* const* images, BOOLEAN limit, int32_t x, int32_t y,
                               int32_t w, int32_t h, TSensorResults* out) {
  *out = TSensorResults{};
  // With fewer than four images the results stay as just reset, the count of singles included.
  if (count < 4) return;
  std::vector<bool> used(count, false);
  vtree::CAVLTree tree;
  for (uint32_t i = 0; i < count; ++i) {
    if (used[i]) continue;
    qimg::CPixels* a = images[i];
    // Each image takes the first later one, still free, of equal exposure, size and sample width.
    // Of exposures 1, 1, 1, 2 the first two make a pair and the others stay single.
    for (uint32_t j = i + 1; j < count; ++j) {
      qimg::CPixels* b = images[j];
      if (used[j] || b->ExposureTime != a->ExposureTime || b->Width != a->Width || b->Depth != a->Depth ||
          b->BytesPerPixel != a->BytesPerPixel)
        continue;
      // Marked before the pixels are known to be there: a pair that cannot be loaded is used up
      // all the same, adds no point, and its two images count as singles below.
      used[j] = true;
      a->SwapIn();
      b->SwapIn();
      if (a->HasPixels() && b->HasPixels()) MeasurePair(a, b, limit, x, y, w, h, &tree, i);
      break;
    }
  }
  out->pairs = tree.count;
  out->singles = count - 2 * out->pairs;
  CPTCTreeElem* first = nullptr;
  if (!tree.GetFirst(reinterpret_cast<vtree::CAVLTreeElem**>(&first))) {
    tree.DisposeTree();
    return;
  }
  // The line is fitted only from five pairs upwards; with fewer, the gain keeps its reset value
  // and the electron figures are multiplied by that.
  if (out->pairs > 4) {
    // The variance of the darkest pair, bias or not, is the floor: the fit ends at the first
    // brighter point that falls below it.
    const double limitV = first->variance;
    double sx = 0, sy = 0, sxy = 0, sxx = 0, n = 0;
    auto next = [&tree](vtree::CAVLTreeElem* c) -> vtree::CAVLTreeElem* {
      vtree::CAVLTreeElem* n = nullptr;
      return tree.GetNextElem(c, &n) ? n : nullptr;
    };
    // A bias pair is no point of the signal's curve.
    for (vtree::CAVLTreeElem* e = first->exposure == 0 ? next(first) : first; e; e = next(e)) {
      const auto* p = static_cast<CPTCTreeElem*>(e);
      if (p->variance < limitV) break;  // the curve turned over at saturation
      sx += p->signal;
      sy += p->variance;
      sxy += p->signal * p->variance;
      sxx += p->signal * p->signal;
      n += 1;
    }
    // Least squares: s / t is the slope of variance over signal, and the gain is its inverse. For
    // the two points (100, 50) and (200, 100), s = 50000 - 45000 = 5000 and t = 100000 - 90000 =
    // 10000, so the gain is 2 e-/ADU. The test keeps a flat line or a single point from dividing
    // by zero.
    const double s = n * sxy - sx * sy, t = n * sxx - sx * sx;
    if (s != 0 && t != 0) out->gain = t / s;
  }
  // A zero exposure holds no light, so its variance is the read noise squared: a variance of 16 at
  // gain 2 gives 4 ADU and 8 e-. The bias pair is looked for only at the lowest signal.
  if (first->exposure == 0) {
    out->readNoiseADU = std::sqrt(first->variance);
    out->readNoiseE = out->readNoiseADU * out->gain;
  }
  CPTCTreeElem* last = nullptr;
  // The tree is known to hold a point here, so last is set. Its signal is the sensor's full well
  // only if the brightest pair is saturated, as the dialog's note asks.
  tree.GetLast(reinterpret_cast<vtree::CAVLTreeElem**>(&last));
  out->fullWellADU = last->signal;
  out->fullWellE = out->fullWellADU * out->gain;
  tree.DisposeTree();
}

CParagraph::CParagraph() { SetGContext(0); }  // the controls' look

void CParagraph::Init(const vcom::CRect& r, const char* t) {
  view::CView::Init(r);
  text = t;
}

void CParagraph::PaintView(vgr::CDeviceContext* dc) {
  dc->OutParagraph(0, 0, rect.width, rect.height, uint32_t(text.size()), text.c_str());
}

// The boxes stay null until InitImages creates them, which is why ShowResults tests each one.
CSensorParametersDialog::CSensorParametersDialog()
    : results{}, setWindow(nullptr), pairsBox(nullptr), singlesBox(nullptr), limitBox(nullptr), frame{},
      gainBox(nullptr), noiseADUBox(nullptr), noiseEBox(nullptr), fullWellADUBox(nullptr), fullWellEBox(nullptr) {}

void CSensorParametersDialog::Calculate(BOOLEAN limit, int32_t x, int32_t y, int32_t w, int32_t h) {
  vgr::SetStockMouse(11);
  CalculateSensorParameters(images.count, images.items, limit, x, y, w, h, &results);
  vgr::SetStockMouse(0);
}

// The image list must be filled beforehand, as the first calculation runs here. A selection
// supplies the frame and switches the limit on; otherwise the frame boxes merely show the size of
// the active or first image, and the whole of each image is measured.
void CSensorParametersDialog::InitImages(const vcom::CRect* selection, const qimg::CPixels* active) {
  int32_t f[4] = {0, 0, 100, 100};
  const BOOLEAN limit = selection != nullptr;
  if (!active && images.count) active = images.items[0];
  if (selection) {
    f[0] = selection->left;
    f[1] = selection->top;
    f[2] = selection->width;
    f[3] = selection->height;
  } else if (active) {
    f[2] = active->Width;
    f[3] = active->Depth;
  }
  Calculate(limit, f[0], f[1], f[2], f[3]);
  vcom::CRect r;
  // A provisional height: the real one is known only when y has passed the last control, and
  // InitClient is then called again with it.
  r.Init(0, 0, vlayout::ScaleX(320), vlayout::ScaleY(256));
  InitClient(r, 2819, kTitle);
  // Places are reckoned in 96-dpi units and scaled to the screen, so that the
  // boxes grow with the fonts; a paragraph's height, measured in screen pixels
  // at its scaled width, is taken back into those units (rounded up).
  using vlayout::Scaled;
  vgr::TGContext* controls = vgr::GetPGContext(0);
  vfont::TFont* font = controls ? controls->font : nullptr;
  const int32_t dpi = vcore::ScreenVDPI > 0 ? vcore::ScreenVDPI : 96;
  int32_t y = 8;
  auto paragraph = [&](const char* t) {
    auto* p = new CParagraph;
    const int32_t px = vgr::GetParagraphD(font, vlayout::ScaleX(300), uint32_t(strlen(t)), t);
    // At 144 dpi a text 100 pixels high gives (9600 + 143) / 144 = 67 units, plus 4 to spare.
    // Rounding down could cut off the last line.
    const int32_t h = int32_t((int64_t(px) * 96 + dpi - 1) / dpi) + 4;
    p->Init(Scaled(10, y, 300, h), t);
    Register(p);
    y += h + 6;
  };
  // Leaves y alone, so that a box can follow on the same row; value() and the frame loop move it
  // on.
  auto label = [&](int32_t x, const char* t, int32_t w) {
    auto* s = new vcont::CStaticText;
    s->Init(Scaled(x, y + 2, w, 18), uint32_t(strlen(t)), t);
    Register(s);
  };
  auto value = [&](const char* t, BOOLEAN readOnly) {
    label(10, t, 176);
    auto* b = new vcont::CEditBox;
    b->Init(Scaled(192, y, 96, 20), 31, "", readOnly ? vcont::efReadOnly | vcont::efRight : vcont::efRight);
    Register(b);
    y += 24;
    return b;
  };
  paragraph(kIntro);
  pairsBox = value("Images in pairs:", TRUE);
  singlesBox = value("Single images:", TRUE);
  y += 4;
  paragraph(kHint);
  limitBox = new vcont::CCheckBox;
  limitBox->Init(Scaled(10, y, 300, 20), 26, "Limit calculation to frame", -1, limit);
  Register(limitBox);
  y += 26;
  const char* names[4] = {"Frame x:", "Frame y:", "Frame w:", "Frame h:"};
  for (uint32_t i = 0; i < 4; ++i) {
    // Two boxes to a row: even indices go left, odd ones right, and y advances only after the
    // right one.
    const int32_t x0 = (i & 1) ? 160 : 10;
    label(x0, names[i], 60);
    frame[i] = new vcont::CIntegerCountBox;
    // A frame of width or height 0 would divide by zero.
    frame[i]->Init(Scaled(x0 + 70, y, 64, 20), f[i], 1, i < 2 ? 0 : 1, 16384);
    Register(frame[i]);
    if (i & 1) y += 24;
  }
  y += 4;
  gainBox = value("Gain [e-/ADU]:", TRUE);
  y += 4;
  paragraph(kNoiseNote);
  noiseADUBox = value("Read noise [ADU] RMS:", TRUE);
  noiseEBox = value("Read noise [e-] RMS:", TRUE);
  y += 4;
  paragraph(kWellNote);
  // The one result that can be typed over, for a full well known from elsewhere; ReceiveEvent then
  // works out the electrons from it.
  fullWellADUBox = value("Full well [ADU]:", FALSE);
  fullWellEBox = value("Full well [e-]:", TRUE);
  y += 6;
  auto* recalc = new vcont::CButton;
  recalc->Init(Scaled(10, y, 110, 24), cmRecalculate, 11, "Recalculate", -1);
  Register(recalc);
  auto* close = new vcont::CButton;
  close->Init(Scaled(200, y, 110, 24), view::cmCancel, uint32_t(strlen(vmsg_::_Close)), vmsg_::_Close, -1);
  Register(close);
  y += 32;
  // The client in screen pixels: the frame is already sized for this DPI.
  r.Init(0, 0, vlayout::ScaleX(320), vlayout::ScaleY(y));
  InitClient(r, 2819, kTitle);
  ShowResults();
}

void CSensorParametersDialog::ShowResults() {
  char t[64];
  // All figures pass through the one buffer t, so each must be handed to its box before the next
  // is printed.
  auto real = [&](vcont::CEditBox* b, double v) {
    std::snprintf(t, sizeof t, "%.3f", v);
    if (b) b->SetText(sizeof t - 1, t);
  };
  std::snprintf(t, sizeof t, "%u", results.pairs);
  if (pairsBox) pairsBox->SetText(sizeof t - 1, t);
  std::snprintf(t, sizeof t, "%u", results.singles);
  if (singlesBox) singlesBox->SetText(sizeof t - 1, t);
  real(gainBox, results.gain);
  real(noiseADUBox, results.readNoiseADU);
  real(noiseEBox, results.readNoiseE);
  real(fullWellADUBox, results.fullWellADU);
  real(fullWellEBox, results.fullWellE);
}

void CSensorParametersDialog::ReceiveEvent(vcore::TEvent* e) {
  if (e->type & vcore::evCommandMask) {
    if (e->code == cmRecalculate) {
      // Replaces the whole result set, so a full well typed by hand gives way to the calculated
      // one.
      Calculate(limitBox->GetCheck(), int32_t(frame[0]->GetValue()), int32_t(frame[1]->GetValue()),
                int32_t(frame[2]->GetValue()), int32_t(frame[3]->GetValue()));
      ShowResults();
      StopEvent(e);
      return;
    }
    if (e->code == vcont::ceValueChanged && e->data == fullWellADUBox) {
      char* end = nullptr;
      const char* t = fullWellADUBox->Text();
      const double v = std::strtod(t, &end);
      // Takes only a complete positive number: empty text, "12x", 0 and negatives leave the
      // results as they were. With gain 2, typing 30000 shows 60000.000 e-. The ADU box itself is
      // not rewritten, so the user's typing is undisturbed.
      if (end != t && *end == 0 && v > 0) {
        results.fullWellADU = v;
        results.fullWellE = v * results.gain;
        char s[64];
        std::snprintf(s, sizeof s, "%.3f", results.fullWellE);
        fullWellEBox->SetText(sizeof s - 1, s);
      }
      StopEvent(e);
      return;
    }
    // Turned into cmCancel because that is the only result that ends the loop in Exec.
    if (e->code == view::cmClose) {
      MakeEvent(vcore::evCommand, view::cmCancel, nullptr);
      StopEvent(e);
      return;
    }
  }
  COwningWindow::ReceiveEvent(e);
}

uint32_t CSensorParametersDialog::Exec() {
  uint32_t r;
  // Any other result runs the window again, so the dialog stays up until it is cancelled.
  do {
    r = COwningWindow::Exec();
  } while (r != view::cmCancel);
  return r;
}

}  // namespace qimgset
