// The transform job: debayering, cropping, soft binning, flips, rotations and
// resampling applied to every image of a set.
#include <cstring>

#include "shell/tavo.h"
#include "image/pixels.h"
#include "imagesets/jobs.h"
#include "views/vmsg_.h"
#include "win/message.h"
#include "win/sync.h"

namespace qimgset {

namespace {

const char kTransformTitle[] = "Transform all images in set";
// Flips and the 180° turn are left out because they keep width and height. One listed bit among
// the options is enough to count as a size change.
constexpr uint32_t kSizeChanging = toDebayer | toCrop | toSoftBin | toRotate90 | toRotate270 | toResample;

// The check boxes top to bottom with their option bits.
struct TCheckRow {
  int32_t x, y;
  const char* text;
  uint32_t bit;
};
// Rows and the checks array share one index: Init creates box i from row i and TakeControlValues
// reads box i back into the same bit. Adding or moving a row means adjusting both loops' count of
// 11 and the width rule in Init, which singles out row 1.
const TCheckRow kChecks[11] = {
    {8, 8, "Debayer set images", toDebayer},
    {8, 32, "Bayer X odd", toBayerXOdd},
    {108, 32, "Bayer Y odd", toBayerYOdd},
    {8, 68, "Crop set images", toCrop},
    {8, 152, "Soft bin set images", toSoftBin},
    {8, 212, "Flip set images horinzontally", toFlipH},
    {8, 236, "Flip set images vertically", toFlipV},
    {8, 260, "Rotate set images 90\xC2\xB0 right", toRotate90},
    {8, 284, "Rotate set images 180\xC2\xB0", toRotate180},
    {8, 308, "Rotate set images 90\xC2\xB0 left", toRotate270},
    {8, 332, "Resample set images", toResample},
};

// The frames around the groups (debayer, crop, soft bin, flips and rotations,
// resample), in the margins between the rows.
const int32_t kGroupFrames[5][2] = {{2, 56}, {62, 80}, {146, 56}, {206, 124}, {330, 52}};

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

void DefaultRefresh(qimg::CPixels* image, BOOLEAN sizeChanged) {
  if (sizeChanged) {
    image->NotifyWindow(9102);
    image->NotifyWindow(9103);
  } else {
    image->NotifyWindow(9101);
  }
}

}  // namespace

// The initialiser is a constant address, so it is in place before any constructor of a global
// object runs. A start-up object that installs another handler is therefore not overwritten by
// this default.
void (*CBackgroundTransform::refreshWindow)(qimg::CPixels*, BOOLEAN) = DefaultRefresh;

// Judges the option bits, not the resulting dimensions: toFlipH alone gives FALSE, toFlipH with
// toCrop gives TRUE, and a resample by 1 and 1 still gives TRUE.
BOOLEAN TransformChangesSize(uint32_t options) { return (options & kSizeChanging) != 0; }

// Changes the images in place, one after another, and returns how many were processed. Numbers are
// clamped here again, so callers that bypass the dialog's count boxes stay in the same ranges.
// Both job and cancel may be null: then nothing is reported and the run can't be stopped early.
uint32_t TransformImages(HWND job, const TCancelByte* cancel, const TTransformValues& v, uint32_t count,
                         qimg::CPixels* const* images) {
  const uint32_t o = v.options;
  if (!o || !count) return 0;
  uint32_t done = 0;
  for (uint32_t i = 1; i <= count; ++i) {
    qimg::CPixels* p = images[i - 1];
    // The lock is held across all steps of one image, so another thread that takes it sees the
    // image before or after the whole chain, not between two steps.
    EnterCriticalSection(&p->Lock);
    // Debayering comes first because it needs the sensor's original colour mosaic; cropping,
    // binning or turning beforehand would shift or mix the pattern that the X and Y odd flags
    // describe.
    if (o & toDebayer) p->DebayerBilinear((o & toBayerXOdd) != 0, (o & toBayerYOdd) != 0);
    // Cropping precedes binning, flips and turns, so x, y, w and h count pixels of the unbinned,
    // unturned image.
    if (o & toCrop)
      p->CropFrame(Clamp(v.cropX, 0, 16384), Clamp(v.cropY, 0, 16384), Clamp(v.cropW, 1, 16384),
                   Clamp(v.cropH, 1, 16384));
    if (o & toSoftBin) p->Bin(Clamp(v.binX, 1, 16), Clamp(v.binY, 1, 16));
    if (o & toFlipH) p->FlipHorizontal();
    if (o & toFlipV) p->FlipVertical();
    // The three turns are tested separately and add up: 90° and 180° together give 270°, and 90°
    // right with 90° left brings the picture back.
    if (o & toRotate90) p->Rotate90();
    if (o & toRotate180) p->Rotate180();
    if (o & toRotate270) p->Rotate270();
    // Resampling runs last and so uses the turned axes: after one quarter turn, resampleX acts on
    // what was the vertical direction. Binning above still used the original axes.
    if (o & toResample) p->Resample(Clamp(v.resampleX, 1, 16), Clamp(v.resampleY, 1, 16));
    LeaveCriticalSection(&p->Lock);
    ++done;
    // Sent only after the lock is released. SendMessageA waits for the window's thread, and if
    // that thread wanted the image's lock meanwhile, both would wait forever.
    if (p->Window && job) SendMessageA(job, WM_JOBPIXELS, TransformChangesSize(o) ? 1 : 0, reinterpret_cast<LPARAM>(p));
    if (job) {
      char name[300];
      p->GetName2(sizeof name, name, 32);
      // The 64-bit product keeps the multiplication from overflowing. With 4 images, the third
      // reports three quarters of JobBarMaximum and the last reports exactly the maximum.
      SendJobProgress(job, uint32_t(uint64_t(i) * JobBarMaximum / count), sizeof name - 1, name);
    }
    // Cancelling is looked at only between images, so none is left half transformed. Images
    // already done stay changed, and at least one is processed even if the byte was set
    // beforehand.
    if (cancel && cancel->load()) break;
  }
  return done;
}

CBackgroundTransform::CBackgroundTransform() : crop{}, bin{}, resample{}, checks{}, values{} {
  startCommand = cmStartTransform;
}

// The images array must be filled before this call, since without a selection the crop fields
// start from the first image's size. A null selection is allowed.
void CBackgroundTransform::Init(const vcom::CRect* selection) {
  vcom::CRect r;
  // Wider than the layout's 216: the caption shows the title whole.
  r.Init(0, 0, 244, 480);
  InitClient(r, 2819, kTransformTitle);
  const appcore::TTransformKeys* keys = appcore::PTAVO ? &appcore::PTAVO->settings.Transform.Transform : nullptr;
  const uint32_t bits = keys ? uint32_t(keys->ImageTransform) : 0;
  // Behind the controls, which are registered after them.
  for (const auto& f : kGroupFrames) {
    auto* g = new vcont::CGroupFrame;
    r.Init(2, f[0], 212, f[1]);
    g->Init(r);
    Register(g);
  }
  for (uint32_t i = 0; i < 11; ++i) {
    const TCheckRow& c = kChecks[i];
    auto* b = new vcont::CCheckBox;
    // Bayer X odd shares its line with Bayer Y odd at x 108, so it gets 96 instead of 200: 8 + 96
    // = 104 ends just before its neighbour.
    r.Init(c.x, c.y, c.x == 8 && i != 1 ? 200 : 96, 20);
    b->Init(r, uint32_t(strlen(c.text)), c.text, -1, (bits & c.bit) != 0);
    Register(b);
    checks[i] = b;
  }
  int32_t frame[4] = {0, 0, 100, 100};
  if (selection) {
    frame[0] = selection->left;
    frame[1] = selection->top;
    frame[2] = selection->width;
    frame[3] = selection->height;
  } else if (images.count) {
    frame[2] = images.items[0]->Width;
    frame[3] = images.items[0]->Depth;
  }
  const char* cropLabels[4] = {"x:", "y:", "w:", "h:"};
  const int32_t cropPos[4][2] = {{28, 92}, {136, 92}, {28, 116}, {136, 116}};
  for (uint32_t i = 0; i < 4; ++i) {
    AddStatic(cropPos[i][0] - 18, cropPos[i][1] + 2, 16, cropLabels[i]);
    crop[i] = new vcont::CIntegerCountBox;
    r.Init(cropPos[i][0], cropPos[i][1], 64, 20);
    // Width and height of 0 would make an empty image.
    crop[i]->Init(r, Clamp(frame[i], i < 2 ? 0 : 1, 16384), 1, i < 2 ? 0 : 1, 16384);
    Register(crop[i]);
  }
  // Builds one X and Y row of count boxes. Stored settings are clamped to 1..16, so a saved 0
  // shows as 1.
  auto pair = [&](vcont::CIntegerCountBox** boxes, int32_t y, const char* label, int32_t a, int32_t b) {
    AddStatic(28, y + 2, 50, label);
    AddStatic(128, y + 2, 14, "Y:");
    const int32_t values2[2] = {a, b};
    for (uint32_t i = 0; i < 2; ++i) {
      boxes[i] = new vcont::CIntegerCountBox;
      r.Init(i ? 144 : 80, y, 40, 20);
      boxes[i]->Init(r, Clamp(values2[i], 1, 16), 1, 1, 16);
      Register(boxes[i]);
    }
  };
  pair(bin, 176, "Soft Bin X:", keys ? keys->SoftBinningX : 1, keys ? keys->SoftBinningY : 1);
  pair(resample, 356, "Resample X:", keys ? keys->ResampleX : 1, keys ? keys->ResampleY : 1);
  AddStatic(8, 396, 200, "Processing:");
  r.Init(8, 414, 200, 20);
  MakeBar(r);
  startButton = AddButton(8, 442, 90, cmStartTransform, "Transform Set");
  AddButton(118, 442, 90, view::cmCancel, vmsg_::_Cancel);
  AdjustRectToSystemDPI();
}

// Copies the controls into plain numbers, which are all that Work reads, so it has to run before
// Work does. The options start from 0 so that boxes no longer checked drop out.
void CBackgroundTransform::TakeControlValues() {
  values.options = 0;
  for (uint32_t i = 0; i < 11; ++i)
    if (checks[i]->GetCheck()) values.options |= kChecks[i].bit;
  values.cropX = int32_t(crop[0]->GetValue());
  values.cropY = int32_t(crop[1]->GetValue());
  values.cropW = int32_t(crop[2]->GetValue());
  values.cropH = int32_t(crop[3]->GetValue());
  values.binX = int32_t(bin[0]->GetValue());
  values.binY = int32_t(bin[1]->GetValue());
  values.resampleX = int32_t(resample[0]->GetValue());
  values.resampleY = int32_t(resample[1]->GetValue());
}

// The finish message goes out after a full run, a cancelled one and one with no options alike, so
// the window learns of the end in each case.
DWORD CBackgroundTransform::Work() {
  TransformImages(jobWindow, &cancel, values, images.count, images.items);
  PostJobFinished(jobWindow);
  return 0;
}

// Receives the image and size flag that TransformImages sends. The worker is waiting in
// SendMessageA meanwhile, so it doesn't change pixels during the refresh.
BOOLEAN CBackgroundTransform::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_JOBPIXELS && lParam && refreshWindow)
    refreshWindow(reinterpret_cast<qimg::CPixels*>(lParam), wParam != 0);
  return CJobWindow::ReceiveMsg(message, wParam, lParam, result);
}

}  // namespace qimgset
