// The master-frame dialog: the set arithmetic on one worker, started by
// "Create Image" and stopped by Cancel.
#include "tools/createimage.h"

#include <cstring>

#include "shell/tavo.h"
#include "image/pixels.h"
#include "imagesets/imageset.h"
#include "imagesets/pixelslist.h"
#include "tools/calibrate.h"
#include "shell/toolwin.h"
#include "toolkit.h"

namespace qtool {

namespace {

using kit::Rect;

constexpr uint32_t kStyle = 2819;

}  // namespace

// A null or empty set gives a null result, so callers must check it. The mean takes no level
// argument; both medians share one call, in which the third argument selects the mean of the
// median half.
qimg::CPixels* CreateMasterFrame(qimgset::CPixelsListBox* set, TMasterKind kind, BOOLEAN level, HWND job,
                                 const qimgset::TCancelByte* cancel) {
  if (!set || !set->Elements.count) return nullptr;
  if (kind == mkMean) return set->GetAveragePixels(job, cancel);
  return set->GetMedianPixels(job, cancel, kind == mkMedianHalf, level);
}

CBackgroundCreateImage::CBackgroundCreateImage() { startCommand = cmCreateImage; }

void CBackgroundCreateImage::Init() {
  InitClient(Rect(0, 0, 232, 240), kStyle, "Create Image");
  auto radio = [this](int32_t y, const char* text, BOOLEAN on) {
    auto* r = new vcont::CRadioButton;
    r->Init(Rect(8, y, 216, 20), uint32_t(std::strlen(text)), text, -1, 1, on);
    Register(r);
    return r;
  };
  meanRadio = radio(8, "Mean of image set", TRUE);
  medianRadio = radio(30, "Median of image set", FALSE);
  halfRadio = radio(52, "Mean of median half of image set", FALSE);
  // The box starts from the stored option, the same bit that ReceiveEvent writes back. Without an
  // application object it starts unchecked.
  const uint32_t o = appcore::PTAVO ? uint32_t(appcore::PTAVO->settings.Calibration.Options) : 0;
  levelBox = new vcont::CCheckBox;
  levelBox->Init(Rect(8, 80, 216, 20), 23, "Level image mean values", -1, (o & caLevelMeans) != 0);
  Register(levelBox);
  AddStatic(8, 110, 216, "Set of images:");
  setCombo = new vcont::CComboBox;
  setCombo->Init(Rect(8, 130, 216, 22), 80, 0);
  Register(setCombo);
  if (appcore::PTAVO) appcore::PTAVO->FillSets(setCombo);
  AddStatic(8, 160, 216, "Processing:");
  MakeBar(Rect(8, 180, 216, 20));
  startButton = AddButton(8, 208, 104, cmCreateImage, "Create Image");
  cancelButton = AddButton(120, 208, 104, view::cmCancel, "Cancel");
  AdjustRectToSystemDPI();
}

// Copies the choices into members, which Work reads instead of the controls. If no set is chosen,
// p stays null and CreateMasterFrame returns null.
void CBackgroundCreateImage::TakeControlValues() {
  void* p = nullptr;
  GetAdrFromCombo(setCombo, &p);
  set_ = static_cast<qimgset::CImageSet*>(p);
  // The half button is tested first, then the median; with neither checked the kind is the mean.
  kind_ = halfRadio->GetCheck() ? mkMedianHalf : (medianRadio->GetCheck() ? mkMedian : mkMean);
  level_ = levelBox->GetCheck();
}

// Clears the result of an earlier run before the job starts, so that a run that ends without an
// image cannot hand out the old pointer.
uint32_t CBackgroundCreateImage::Exec() {
  result = nullptr;
  return CJobWindow::Exec();
}

DWORD CBackgroundCreateImage::Work() {
  // Levelling applies only to the medians.
  result = CreateMasterFrame(set_, kind_, kind_ != mkMean && level_, jobWindow, &cancel);
  // Posted after result is assigned, so that whoever handles the message finds the final value. It
  // is posted for a null result too.
  qimgset::PostJobFinished(jobWindow);
  return 0;
}

void CBackgroundCreateImage::ReceiveEvent(vcore::TEvent* e) {
  // The test on data picks out the level box; the same code from another control goes on to the
  // base class.
  if ((e->type & vcore::evCommandMask) && e->code == 69 && e->data == levelBox && appcore::PTAVO) {
    int32_t& o = appcore::PTAVO->settings.Calibration.Options;
    // Changes the one bit and keeps the other calibration options as they are.
    o = levelBox->GetCheck() ? (o | int32_t(caLevelMeans)) : (o & ~int32_t(caLevelMeans));
    vcore::ClearEvent(e);
    return;
  }
  CJobWindow::ReceiveEvent(e);
}

}  // namespace qtool
