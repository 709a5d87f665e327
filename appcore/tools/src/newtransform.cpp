// The "New Images Transform" window: the choices the imager applies to new
// frames, stored as they are made.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "shell/tavo.h"
#include "tools/newtransform.h"
#include "toolkit.h"

namespace qtool {

namespace {

using kit::Rect;
using kit::ScaleX;
using kit::ScaleY;
using kit::Scaled;
using kit::Label;
using kit::Count;
using kit::Check;

// The window edits the stored transform settings: one set of option bits plus the binning,
// resampling and square sizes. CreateInterior fills the controls from a range-checked copy, and
// each value event makes Apply write all of them back. No image is touched here. Apply needs the
// controls, so it does nothing until they exist, and Done calls it before dismantling them.
constexpr uint32_t kStyle = 2915;

const kit::TRegister gRegister(NewTransformTool, kit::Make<CNewTransformWindow>);

appcore::TNewTransformSettings& Settings() { return appcore::PTAVO->settings.NewTransform; }

void Group(view::CNodeView* n, int32_t y, int32_t h) {
  auto* g = new vcont::CGroupFrame;
  g->Init(Scaled(4, y, 248, h));
  n->Register(g);
}

}  // namespace

// Sets the two phase boxes from option bits and leaves the other controls alone. Missing boxes are
// accepted, so it can be called before the interior is built.
void ShowBayerPhase(vcont::CCheckBox* xOdd, vcont::CCheckBox* yOdd, int32_t options) {
  // A new imaging camera with a colour sensor brings its own phase.
  if (!xOdd || !yOdd) return;
  xOdd->SetCheck((uint32_t(options) & itBayerXOdd) != 0);
  yOdd->SetCheck((uint32_t(options) & itBayerYOdd) != 0);
}

void CNewTransformWindow::Init() {
  const appcore::TWindowKeys& keys = Settings().Window;
  InitClient(ToolRect(keys, FALSE, ScaleX(256), ScaleY(392)), kStyle, "New Images Transform");
}

void CNewTransformWindow::CreateInterior() {
  if (interior) return;
  // The checked copy brings stored numbers into the ranges the boxes accept: a binning factor of 0
  // is shown as 1.
  const appcore::TTransformKeys k = CheckedTransformKeys(Settings().Transform);
  const uint32_t o = uint32_t(k.ImageTransform);
  auto* n = new view::CNodeView;
  n->options &= ~view::voSelectable;
  n->Init(GetInterior());
  view::CNodeView::RegisterFirst(n);
  interior = n;

  Group(n, 4, 84);
  debayerBox = Check(n, 12, 10, 232, "Debayer new images", (o & itDebayer) != 0);
  xOddBox = Check(n, 28, 34, 104, "Bayer X odd", (o & itBayerXOdd) != 0);
  yOddBox = Check(n, 136, 34, 104, "Bayer Y odd", (o & itBayerYOdd) != 0);
  Label(n, 28, 58, 60, "Method:");
  methodCombo = new vcont::CComboBox;
  methodCombo->Init(Scaled(92, 58, 148, 22), 31, 0);
  methodCombo->AddItem(11, "Single-pass", nullptr);
  methodCombo->AddItem(10, "Multi-pass", nullptr);
  // Entries are counted from 1. Any stored method other than 1 selects "Multi-pass", and Apply
  // uses the same rule in reverse.
  methodCombo->SetSelIndex(k.DebayerMethod == 1 ? 1 : 2);
  n->Register(methodCombo);

  Group(n, 94, 58);
  binBox = Check(n, 12, 100, 232, "Soft bin new images", (o & itSoftBin) != 0);
  Label(n, 28, 124, 76, "Soft Bin X:");
  binX = Count(n, 104, 124, 56, k.SoftBinningX, 1, 1, 16);
  Label(n, 166, 124, 20, "Y:");
  binY = Count(n, 186, 124, 56, k.SoftBinningY, 1, 1, 16);

  flipHBox = Check(n, 12, 160, 240, "Flip new images horinzontally", (o & itFlipH) != 0);
  flipVBox = Check(n, 12, 182, 240, "Flip new images vertically", (o & itFlipV) != 0);
  rotate90Box = Check(n, 12, 204, 240, "Rotate new images 90\xC2\xB0 right", (o & itRotate90) != 0);
  rotate180Box = Check(n, 12, 226, 240, "Rotate new images 180\xC2\xB0", (o & itRotate180) != 0);
  rotate270Box = Check(n, 12, 248, 240, "Rotate new images 90\xC2\xB0 left", (o & itRotate270) != 0);

  Group(n, 274, 58);
  resampleBox = Check(n, 12, 280, 232, "Resample new images", (o & itResample) != 0);
  Label(n, 28, 304, 76, "Resample X:");
  resampleX = Count(n, 104, 304, 56, k.ResampleX, 1, 1, 16);
  Label(n, 166, 304, 20, "Y:");
  resampleY = Count(n, 186, 304, 56, k.ResampleY, 1, 1, 16);

  Group(n, 336, 52);
  chessboardBox = Check(n, 12, 340, 232, "Cut 5 squares", (o & itChessboard) != 0);
  Label(n, 28, 362, 100, "Size of square:");
  // The limits 10 and 1000 match those in CheckedTransformKeys and should change together with
  // them.
  squareBox = Count(n, 132, 362, 110, k.ChessboardBox, 10, 10, 1000);
}

void CNewTransformWindow::Apply() {
  // debayerBox stands for the whole interior: while it is null, none of the controls read below
  // has been made.
  if (!debayerBox || !appcore::PTAVO) return;
  appcore::TTransformKeys& k = Settings().Transform;
  k.DebayerMethod = methodCombo->GetSelIndex() == 1 ? 1 : 2;
  k.SoftBinningX = int32_t(binX->GetValue());
  k.SoftBinningY = int32_t(binY->GetValue());
  k.ResampleX = int32_t(resampleX->GetValue());
  k.ResampleY = int32_t(resampleY->GetValue());
  k.ChessboardBox = int32_t(squareBox->GetValue());
  // Starting from zero clears the bits of unchecked boxes, and also any stored bit that has no box
  // in the list.
  uint32_t o = 0;
  // The first pair is spelled out so that the list's element type can be deduced; the others
  // convert to it. Their order has no effect on the result, because the bits are simply combined.
  for (const auto& [box, bit] : {std::pair{flipHBox, itFlipH}, {flipVBox, itFlipV}, {rotate90Box, itRotate90},
                                 {rotate180Box, itRotate180}, {rotate270Box, itRotate270}, {binBox, itSoftBin},
                                 {resampleBox, itResample}, {debayerBox, itDebayer}, {xOddBox, itBayerXOdd},
                                 {yOddBox, itBayerYOdd}, {chessboardBox, itChessboard}})
    if (box->GetCheck()) o |= bit;
  k.ImageTransform = int32_t(o);
}

void CNewTransformWindow::ReceiveEvent(vcore::TEvent* e) {
  if (kit::IsValueEvent(e)) {
    Apply();
    vcore::ClearEvent(e);
    return;
  }
  // Shows the phase from the stored options, so these must already hold the new camera's bits when
  // the notification arrives. The event still goes on to the base class.
  if (e->type == vcore::evNotification && e->code == appcore::ntImagerConnected)
    ShowBayerPhase(xOddBox, yOddBox, Settings().Transform.ImageTransform);
  CToolWindow::ReceiveEvent(e);
}

void CNewTransformWindow::Done() {
  if (appcore::PTAVO) {
    // Reads the controls a last time, while they still exist.
    Apply();
    SavePlace(&Settings().Window, FALSE);
  }
  kit::Dismantle(this, NewTransformTool);
  vwin::CWindow::Done();
}

}  // namespace qtool
