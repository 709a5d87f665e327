// The image transform window: each button changes the active image in place;
// the parameters are stored as they are edited.
#include "tools/transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "shell/icons.h"
#include "shell/tavo.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "imagesets/jobs.h"
#include "tools/histogram.h"
#include "tools/newtransform.h"
#include "toolkit.h"
#include "views/vdlg.h"

namespace qtool {

namespace {

using kit::Rect;
using kit::ScaleX;
using kit::ScaleY;
using kit::Scaled;
using kit::Label;
using kit::Count;
using kit::Check;

constexpr uint32_t kStyle = 2915;

// The object is not read afterwards. Its constructor alone puts the factory in the tool table, so
// removing it as unused would take this window's entry away.
const kit::TRegister gRegister(TransformTool, kit::Make<CTransformWindow>);

// Returns a reference, so writing through it changes the live settings. It dereferences PTAVO at
// once, which is why StoreParameters and Done test that pointer before they call it.
appcore::TTransformSettings& Settings() { return appcore::PTAVO->settings.Transform; }

// Any answer other than Yes counts as a refusal.
BOOLEAN Confirm(view::CView* owner, const char* line1, const char* line2) {
  return vdlg::DoMessageBox(owner, 2, vdlg::mbYesNo, 1, 0, "Warning", line1, line2, nullptr, nullptr) ==
         vdlg::anYes;
}

// The largest value of the image and of its colour planes.
uint32_t LargestValue(qimg::CPixels* image) {
  // Stays 0 when neither the image nor a plane holds 32-bit pixels; ConvertDepth then sees nothing
  // above 65535 and asks no question.
  uint32_t m = 0;
  for (qimg::CPixels* p : {image, image->Red, image->Green, image->Blue}) {
    if (!p || !p->HasPixels() || p->BytesPerPixel != 4) continue;
    const auto* d = static_cast<const uint32_t*>(p->Data);
    // The count is multiplied in size_t: 50000 by 50000 is 2500000000, more than a signed 32-bit
    // integer holds.
    m = std::max(m, *std::max_element(d, d + size_t(p->Width) * size_t(p->Depth)));
  }
  return m;
}

}  // namespace

// ---------------------------------------------------------------- the question

void CCutoffDialog::Init() {
  // Wider than the layout's 208: the caption shows the title whole.
  InitClient(Rect(0, 0, 280, 92), 2819, "Some pixels exceed 16-bit range");
  auto radio = [this](int32_t y, const char* text, BOOLEAN on) {
    auto* r = new vcont::CRadioButton;
    r->Init(Rect(8, y, 264, 20), uint32_t(std::strlen(text)), text, -1, 1, on);
    Register(r);
    return r;
  };
  // Scaling is preselected, so pressing OK at once leaves cutoff FALSE, and ConvertDepth calls
  // ConvertTo16 without Cutoff before it.
  scaleRadio = radio(6, "Scale all pixels to fit 16-bit range", TRUE);
  cutoffRadio = radio(30, "Cutoff pixels greater than 65535", FALSE);
  okButton = new vcont::CButton;
  okButton->Init(Rect(60, 60, 76, 24), view::cmOK, 2, "OK", -1);
  Register(okButton);
  cancelButton = new vcont::CButton;
  cancelButton->Init(Rect(144, 60, 76, 24), view::cmCancel, 6, "Cancel", -1);
  Register(cancelButton);
  // The rectangles above are plain 96 dpi numbers, not passed through Scaled as in
  // CTransformWindow::CreateInterior, so this adjustment comes last, once all the controls are
  // registered.
  AdjustRectToSystemDPI();
}

// Runs the modal loop again until it ends with OK or Cancel, so ConvertDepth has just these two
// results to tell apart. The choice is copied into cutoff here because Done deletes the radio
// buttons; after Cancel it is FALSE whatever radio is set.
uint32_t CCutoffDialog::Exec() {
  uint32_t r;
  do {
    r = vwin::CWindow::Exec();
  } while (r != view::cmOK && r != view::cmCancel);
  cutoff = r == view::cmOK && cutoffRadio->GetCheck();
  return r;
}

void CCutoffDialog::ReceiveEvent(vcore::TEvent* e) {
  if ((e->type & vcore::evCommandMask) && e->code == view::cmClose) {
    // Closing the dialog is turned into a Cancel command, which comes back through this method and
    // ends the modal loop in the branch below.
    MakeEvent(vcore::evCommand, view::cmCancel, nullptr);
    StopEvent(e);
    return;
  }
  if ((e->type & vcore::evCommandMask) && (e->code == view::cmOK || e->code == view::cmCancel)) {
    EndModal(e->code);
    StopEvent(e);
    return;
  }
  vwin::CWindow::ReceiveEvent(e);
}

void CCutoffDialog::Done() {
  for (vcont::CButton** b : {reinterpret_cast<vcont::CButton**>(&scaleRadio),
                             reinterpret_cast<vcont::CButton**>(&cutoffRadio), &okButton, &cancelButton})
    if (*b) {
      // A control leaves its owner's list before it is deleted, so the window's own Done does not
      // meet a dangling pointer. Setting the member to null afterwards makes a second pass skip
      // it.
      if ((*b)->owner) (*b)->owner->Forget(*b);
      (*b)->Done();
      delete *b;
      *b = nullptr;
    }
  vwin::CWindow::Done();
}

// ------------------------------------------------------------------ the window

void CTransformWindow::Init() {
  // The 256 by 210 leaves a margin round the layout of CreateInterior, whose controls end at 224 +
  // 24 = 248 across and 176 + 24 = 200 down. Both have to grow together.
  InitClient(ToolRect(Settings().Window, FALSE, ScaleX(256), ScaleY(210)), kStyle, "Image Transform");
}

void CTransformWindow::CreateInterior() {
  if (interior) return;
  // The controls start from the values CheckedTransformKeys returns, not from the raw settings;
  // Command passes its parameters through the same function.
  const appcore::TTransformKeys k = CheckedTransformKeys(Settings().Transform);
  auto* n = new view::CNodeView;
  n->options &= ~view::voSelectable;
  n->Init(GetInterior());
  view::CNodeView::RegisterFirst(n);
  interior = n;
  // Places a tool button whose command comes to this window. The slot in buttons is the command's
  // distance from cmFlipH, so cmFlipH must stay the lowest of these commands.
  auto button = [&](int32_t x, int32_t y, uint32_t command, vgr::TIcon* icon, const char* hint) {
    auto* b = new vtool::CToolButton;
    b->Init(Scaled(x, y, 24, 24), command, icon, nullptr, uint32_t(std::strlen(hint)), hint);
    b->SetReceiver(this);
    n->Register(b);
    buttons[command - cmFlipH] = b;
    return b;
  };
  button(6, 6, cmSoftBin, appcore::iconSoftBin, "Perform software binning");
  Label(n, 36, 7, 76, "Soft Bin X:");
  binX = Count(n, 112, 7, 56, k.SoftBinningX, 1, 1, 16);
  Label(n, 174, 7, 18, "Y:");
  binY = Count(n, 192, 7, 56, k.SoftBinningY, 1, 1, 16);

  button(6, 34, cmResample, appcore::iconResample, "Bilinear resample image");
  Label(n, 36, 35, 76, "Resample X:");
  resampleX = Count(n, 112, 35, 56, k.ResampleX, 1, 1, 16);
  Label(n, 174, 35, 18, "Y:");
  resampleY = Count(n, 192, 35, 56, k.ResampleY, 1, 1, 16);

  button(6, 62, cmDebayer, appcore::iconDebayer, "Debayer color image");
  const uint32_t o = uint32_t(k.ImageTransform);
  xOddBox = new vcont::CCheckBox;
  xOddBox->Init(Scaled(36, 64, 100, 20), 11, "Bayer X odd", -1, (o & itBayerXOdd) != 0);
  n->Register(xOddBox);
  yOddBox = new vcont::CCheckBox;
  yOddBox->Init(Scaled(144, 64, 100, 20), 11, "Bayer Y odd", -1, (o & itBayerYOdd) != 0);
  n->Register(yOddBox);

  Label(n, 36, 90, 104, "Debayer method:");
  methodCombo = new vcont::CComboBox;
  methodCombo->Init(Scaled(144, 90, 104, 22), 31, 0);
  methodCombo->AddItem(11, "Single-pass", nullptr);
  methodCombo->AddItem(10, "Multi-pass", nullptr);
  // Combo items count from 1. Method 1 selects "Single-pass" and any other stored value
  // "Multi-pass"; StoreParameters maps the index back the same way.
  methodCombo->SetSelIndex(k.DebayerMethod == 1 ? 1 : 2);
  n->Register(methodCombo);

  button(6, 116, cmChessboard, appcore::iconChessboard, "Crop image corners and center into new image");
  Label(n, 36, 117, 104, "Size of square:");
  squareBox = Count(n, 144, 117, 104, k.ChessboardBox, 10, 10, 1000);

  button(6, 144, cmRotateAngle, appcore::iconAllowRotation, "Rotate by defined angle");
  // The degree sign is given as its two UTF-8 bytes. A hex escape swallows every hex digit that
  // follows, so the next character must not be one.
  Label(n, 36, 145, 104, "Rotate angle [\xC2\xB0]:");
  angleBox = new vcont::CRealCountBox;
  // The angle starts at 0 each time the interior is built, because no setting keeps it. Command
  // does nothing while it is 0.
  angleBox->Init(Scaled(144, 145, 104, 22), 0, 1, -360, 360, 3);
  n->Register(angleBox);

  button(6, 176, cmFlipH, appcore::iconFlipHorizontal, "Flip horizontal");
  button(34, 176, cmFlipV, appcore::iconFlipVertical, "Flip vertical");
  button(62, 176, cmRotate90, appcore::iconRotate90, "Rotate 90\xC2\xB0 right");
  button(90, 176, cmRotate180, appcore::iconRotate180, "Rotate 180\xC2\xB0");
  button(118, 176, cmRotate270, appcore::iconRotate270, "Rotate 90\xC2\xB0 left");
  depthButton = button(196, 176, cmConvertDepth, appcore::iconConvertTo32, "Convert between 16 and 32 bits");
  depthButton->checkable = TRUE;
  button(224, 176, cmStretchPixels, appcore::iconStretch, "Recalculate pixel values according to stretch curve");
  UpdateDepthButton();
}

// Copies every control but the angle into the settings, whichever was edited. CreateInterior makes
// the controls together, so a null binX means there are none yet, as when Done runs on a window
// whose interior was never built.
void CTransformWindow::StoreParameters() {
  if (!binX || !appcore::PTAVO) return;
  appcore::TTransformKeys& k = Settings().Transform;
  k.SoftBinningX = int32_t(binX->GetValue());
  k.SoftBinningY = int32_t(binY->GetValue());
  k.ResampleX = int32_t(resampleX->GetValue());
  k.ResampleY = int32_t(resampleY->GetValue());
  k.ChessboardBox = int32_t(squareBox->GetValue());
  k.DebayerMethod = methodCombo->GetSelIndex() == 1 ? 1 : 2;
  // Just the two Bayer bits are rebuilt from the boxes; the other bits of ImageTransform keep
  // their stored values.
  uint32_t o = uint32_t(k.ImageTransform) & ~(itBayerXOdd | itBayerYOdd);
  if (xOddBox->GetCheck()) o |= itBayerXOdd;
  if (yOddBox->GetCheck()) o |= itBayerYOdd;
  k.ImageTransform = int32_t(o);
}

// Shows the active image's depth: checked for 4 bytes per pixel, unchecked for 2 and when no image
// is active.
void CTransformWindow::UpdateDepthButton() {
  appcore::CTAVO* app = appcore::PTAVO;
  auto* v = app ? static_cast<qimg::CImageView*>(app->activeImageView) : nullptr;
  if (depthButton) depthButton->SetChecked(v && v->Pixels && v->Pixels->BytesPerPixel == 4);
}

// Repaints through a function pointer that may be null, in which case nothing happens. Callers
// pass TRUE where the operation can change the width or height.
void CTransformWindow::RefreshActiveView(BOOLEAN resize) {
  appcore::CTAVO* app = appcore::PTAVO;
  auto* v = app ? static_cast<qimg::CImageView*>(app->activeImageView) : nullptr;
  if (v && v->Pixels && qimgset::CBackgroundTransform::refreshWindow)
    qimgset::CBackgroundTransform::refreshWindow(v->Pixels, resize);
}

// Widens a 16-bit image at once; any other is narrowed, with a question first if a value exceeds
// 65535. Command has already made sure that the application, image and window exist.
void CTransformWindow::ConvertDepth(qimg::CPixels* image, void* window) {
  appcore::CTAVO* app = appcore::PTAVO;
  if (image->BytesPerPixel == 2) {
    image->ConvertTo32();
  } else {
    BOOLEAN narrow = TRUE, cutoff = FALSE;
    if (LargestValue(image) > 65535) {
      auto* d = new CCutoffDialog;
      d->Init();
      narrow = d->RunModal(2) == view::cmOK;
      // Read before Done, which takes the dialog apart.
      cutoff = d->cutoff;
      d->Done();
    }
    if (narrow) {
      // Clipping has to come while the pixels are still 32-bit, since ConvertTo16 leaves no values
      // above 65535 to cut.
      if (cutoff) image->Cutoff(65535, false);
      image->ConvertTo16();
      RefreshActiveView(FALSE);
    }
  }
  // Runs after Cancel too, so the checkable button shows the real depth again and not the state
  // the click gave it.
  UpdateDepthButton();
  app->SetActiveImageWindow(window);
  image->NotifyWindow(qimg::inDepth);
}

void CTransformWindow::Command(uint32_t command) {
  appcore::CTAVO* app = appcore::PTAVO;
  auto* v = app ? static_cast<qimg::CImageView*>(app->activeImageView) : nullptr;
  // Noted before any question box opens, so the same window can be made active again afterwards.
  void* window = app ? app->activeImageWindow : nullptr;
  if (!v || !v->Pixels || !window) return;
  qimg::CPixels* image = v->Pixels;
  const appcore::TTransformKeys k = CheckedTransformKeys(Settings().Transform);
  const uint32_t o = uint32_t(k.ImageTransform);
  // Runs after the question whether or not the operation was carried out: the window is made
  // active again, then each notice is sent in the order listed.
  auto done = [&](std::initializer_list<uint32_t> notices) {
    app->SetActiveImageWindow(window);
    for (uint32_t n : notices) image->NotifyWindow(n);
  };
  switch (command) {
    case cmFlipH: image->FlipHorizontal(); return RefreshActiveView(FALSE);
    case cmFlipV: image->FlipVertical(); return RefreshActiveView(FALSE);
    // A quarter turn swaps width and height, so the view is resized; flips and the half turn keep
    // the size.
    case cmRotate90: image->Rotate90(); return RefreshActiveView(TRUE);
    case cmRotate180: image->Rotate180(); return RefreshActiveView(FALSE);
    case cmRotate270: image->Rotate270(); return RefreshActiveView(TRUE);
    case cmRotateAngle: {
      const double a = angleBox->GetValue();
      if (a == 0) return;
      // Whole quarter turns take the dedicated methods, with negative angles mapped to the same
      // position: -90 goes to Rotate270. Other angles are turned into radians, so 45 becomes about
      // 0.785.
      if (a == 90 || a == -270)
        image->Rotate90();
      else if (a == 180 || a == -180)
        image->Rotate180();
      else if (a == 270 || a == -90)
        image->Rotate270();
      else
        image->Rotate(a * M_PI / 180);
      return RefreshActiveView(TRUE);
    }
    case cmSoftBin:
      // The question comes first; the bin factors are checked against the image only after Yes,
      // and a failed check leaves the image as it is.
      if (Confirm(app, "Soft binning will reduce image information contents.",
                  "Are you sure you want to soft-bin image?") &&
          CheckBin(image, k.SoftBinningX, k.SoftBinningY)) {
        image->Bin(k.SoftBinningX, k.SoftBinningY);
        RefreshActiveView(TRUE);
      }
      return done({qimg::inDepth, qimg::inSize});
    case cmResample:
      if (Confirm(app, "Resampling will modify image information contents.",
                  "Are you sure you want to resample image?") &&
          CheckResample(image, k.ResampleX, k.ResampleY)) {
        image->Resample(k.ResampleX, k.ResampleY);
        RefreshActiveView(TRUE);
      }
      return done({qimg::inSize});
    case cmDebayer:
      if (Confirm(app, "Debayer will create color image from raw monochrome one.",
                  "Are you sure you want to Debayer image?")) {
        if (k.DebayerMethod == 2)
          image->DebayerPixelGrouping((o & itBayerXOdd) != 0, (o & itBayerYOdd) != 0);
        else
          image->DebayerBilinear((o & itBayerXOdd) != 0, (o & itBayerYOdd) != 0);
        RefreshActiveView(TRUE);
      }
      return done({qimg::inSize, qimg::inColor});
    case cmChessboard:
      if (Confirm(app, "This operation will cut 5 squares from the image.",
                  "Are you sure you want to perform this operation?") &&
          CheckChessboard(image, k.ChessboardBox)) {
        image->ChessboardTransform(k.ChessboardBox);
        RefreshActiveView(TRUE);
      }
      return done({qimg::inSize});
    case cmConvertDepth:
      return ConvertDepth(image, window);
    case cmStretchPixels:
      image->Stretch();
      // The stretch changed the pixel values, so the histogram window is told to look at the image
      // again; the entry is null when that window is not open.
      if (view::CView* h = app->tools[HistogramTool])
        h->MakeEvent(vcore::evNotification, appcore::ntActiveViewChanged, nullptr);
      return RefreshActiveView(FALSE);
    default:
      return;
  }
}

void CTransformWindow::ReceiveEvent(vcore::TEvent* e) {
  if (e->type & vcore::evCommandMask) {
    if (e->code >= cmFlipH && e->code <= cmChessboard && e->code != 15007) {
      // The code is copied out because the event is cleared before Command runs, and Command may
      // open a modal box that handles further events.
      const uint32_t c = e->code;
      vcore::ClearEvent(e);
      Command(c);
      return;
    }
    if (kit::IsValueEvent(e)) {
      // The angle is read when its button is pressed.
      if (e->data != angleBox) StoreParameters();
      vcore::ClearEvent(e);
      return;
    }
  } else if (e->type == vcore::evNotification && e->code == appcore::ntActiveViewChanged) {
    UpdateDepthButton();
  } else if (e->type == vcore::evNotification && e->code == appcore::ntImagerConnected) {
    // The Bayer boxes are set again from the stored bits when an imager connects. The event is not
    // cleared and still reaches CToolWindow.
    ShowBayerPhase(xOddBox, yOddBox, Settings().Transform.ImageTransform);
  }
  CToolWindow::ReceiveEvent(e);
}

// The order matters: StoreParameters reads the controls and SavePlace the window's position, so
// both come before Dismantle releases the controls.
void CTransformWindow::Done() {
  if (appcore::PTAVO) {
    StoreParameters();
    SavePlace(&Settings().Window, FALSE);
  }
  kit::Dismantle(this, TransformTool);
  vwin::CWindow::Done();
}

}  // namespace qtool
