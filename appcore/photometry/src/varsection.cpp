// The variability section of the photometry pane: its tool box, pane and
// split bar made and removed together, and the tool box's commands.
#include <cstring>

#include "shell/icons.h"
#include "shell/tavo.h"
#include "internal.h"
#include "numwork/nnet.h"
#include "imagesets/splitview.h"
#include "photometry/lightcurve.h"
#include "photometry/photometry.h"

namespace qpmtool {

namespace {

// The flag picks between a button that keeps a checked state and a plain one; everything else is
// passed on unchanged.
void Button(vtool::CToolBox* b, uint32_t command, vgr::TIcon* icon, vgr::TIcon* grey, const char* tip, bool check) {
  if (check)
    b->AddCheckButton(command, icon, grey, uint32_t(std::strlen(tip)), tip);
  else
    b->AddButton(command, icon, grey, uint32_t(std::strlen(tip)), tip);
}

}  // namespace

// VarPane tells whether the section exists, so asking for the state already present does nothing.
// Tool box, pane and split bar are created and released as a set, and each change ends with a new
// layout and a repaint.
void CPhotometryPane::SetVariability(BOOLEAN shown) {
  appcore::CTAVO* app = appcore::PTAVO;
  if (!app) return;
  appcore::TPhotometrySettings& s = app->settings.Photometry;
  if (!shown) {
    if (!VarPane) return;
    view::Release(VarTools);
    view::Release(VarPane);
    view::Release(VarSplit);
    // The first position is -1 here, where the other branch passes VerticalSplitPosition1a; the
    // remaining positions stay as stored.
    Layout(-1, s.VerticalSplitPosition1b, s.HorizontalSplitPosition, s.VerticalSplitPosition2a,
           s.VerticalSplitPosition2b, FALSE, FALSE);
    InvalidateView();
    return;
  }
  if (VarPane) return;
  using namespace appcore;
  auto* box = new vtool::CToolBox;
  box->Init(Rect(0, 0, 100, 0), vtool::tbWrap);
  box->SetIconSize(ToolIconSize, ToolIconSize);
  // Directs the box's commands to this pane, where VariabilityEvent handles them.
  box->SetTarget(this);
  Button(box, cmVarHigher, iconFindVarVDISigmaUp, giconFindVarVDISigmaUp,
         "Select star with higher Variability Index (Up or Left Arrow)", false);
  Button(box, cmVarLower, iconFindVarVDISigmaDown, giconFindVarVDISigmaDown,
         "Select star with lower Variability Index (Down or Roght Arrow)", false);
  Button(box, cmVarUnknownHigher, iconFindVarVDIUnknUp, giconFindVarVDIUnknUp,
         "Select unknown star with higher Variability Index (Shift+Up or Left Arrow)", false);
  Button(box, cmVarUnknownLower, iconFindVarVDIUnknDown, giconFindVarVDIUnknDown,
         "Select unknown star with lower Variability Index (Shift+Down or Roght Arrow)", false);
  box->AddSeparator(8);
  Button(box, cmUseRMS, iconFindVarUseRMS, giconFindVarUseRMS, "Use Standard Deviation Index", true);
  Button(box, cmUseVDI, iconFindVarUseVDI, giconFindVarUseVDI, "Use Variablility Detection Index", true);
  Button(box, cmUseNET, iconFindVarUseNET, giconFindVarUseNET, "Use Neural Network Index", true);
  box->AddSeparator(8);
  Button(box, cmUseLogScale, iconFindVarUseLog, giconFindVarUseLog, "Show vertical axis VDI/RMS in logarithmic scale",
         true);
  // Relies on cmUseRMS, cmUseVDI and cmUseNET having consecutive codes: a stored 1 checks
  // cmUseVDI. A value above 2 leaves all three up, without touching some other command.
  if (s.VariabilityDetection <= 2) box->SetCommandChecked(cmUseRMS + s.VariabilityDetection, TRUE);
  box->SetCommandChecked(cmUseLogScale, s.UseLogScale);
  VarTools = box;
  Register(box);
  auto* pane = new CFindVarPane;
  pane->ImageView = ImageView;
  pane->Init(Rect(0, 0, 100, 100));
  VarPane = pane;
  Register(pane);
  auto* split = new qaddtool::CSplitView;
  split->orientation = 0;
  split->Init(Rect(0, 0, qaddtool::SplitWidth, qaddtool::SplitWidth));
  VarSplit = split;
  Register(split);
  const int32_t w = Scroller->rect.width, h = Scroller->rect.height;
  // Computed anew each time the section is shown, replacing the stored position. With w 1600 and h
  // 600 it is 1000, which leaves a part as wide as the height; with w 1000 it is 840 - S.
  s.VerticalSplitPosition1a = w < 2 * h ? w - S - 160 : w - h;
  Layout(s.VerticalSplitPosition1a, s.VerticalSplitPosition1b, s.HorizontalSplitPosition, s.VerticalSplitPosition2a,
         s.VerticalSplitPosition2b, FALSE, FALSE);
  if (s.NeuralNetworkFindVariablesPath[0]) {
    char error[80] = {};
    // Quietly: a network that cannot be read or used is no network.
    if (!LoadCurveNetwork(s.NeuralNetworkFindVariablesPath, 79, error)) ReleaseCurveNetworkOnly();
  }
  // Runs after the network has been loaded or dropped, so the pane is updated with that already
  // settled.
  List->UpdateVariabilityPane();
  // Views made while the pane is hidden are not shown here, only laid out.
  if (IsVisible()) {
    box->Show();
    pane->Show();
    split->Show();
  }
  InvalidateView();
}

// Deletes the network and leaves everything else alone. The pointer is reset, so a second call
// does nothing.
void CPhotometryPane::ReleaseCurveNetworkOnly() {
  delete Network;
  Network = nullptr;
}

// FALSE means the event is not for this section. Any command from cmVarHigher to cmUseLogScale is
// consumed, even when the section is absent and nothing can be done, so these codes must form one
// unbroken range.
BOOLEAN CPhotometryPane::VariabilityEvent(vcore::TEvent* e) {
  if (!(e->type & vcore::evCommandMask) || e->code < cmVarHigher || e->code > cmUseLogScale) return FALSE;
  StopEvent(e);
  auto* pane = dynamic_cast<CFindVarPane*>(VarPane);
  if (!pane || !VarTools) return TRUE;
  appcore::CTAVO* app = appcore::PTAVO;
  if (!app) return TRUE;
  appcore::TPhotometrySettings& s = app->settings.Photometry;
  auto* box = static_cast<vtool::CToolBox*>(VarTools);
  const uint32_t code = e->code;
  if (code <= cmVarUnknownLower) {
    // The four step buttons are turned into key events for the pane, so buttons and keyboard share
    // one path. The table follows the order of the command codes, which must stay consecutive for
    // the index to remain within 0 to 3.
    static const uint32_t keys[4] = {0x2600, 0x2800, 0x12600, 0x12800};
    vcore::TEvent k;
    vcore::InitEvent(&k, vcore::evKey, keys[code - cmVarHigher], nullptr);
    pane->ReceiveEvent(&k);
    return TRUE;
  }
  if (code == cmUseLogScale) {
    // The button's own state is the source here, and the setting is copied from it.
    s.UseLogScale = box->IsCommandChecked(cmUseLogScale) ? 1 : 0;
  } else {
    // Radio buttons: the one pressed stays down, the others come up.
    s.VariabilityDetection = code - cmUseRMS;
    for (uint32_t c = cmUseRMS; c <= cmUseNET; ++c) box->SetCommandChecked(c, c == code);
    // Choosing the network index also ends the logarithmic scale, in the setting and on the button
    // alike.
    if (code == cmUseNET) {
      s.UseLogScale = 0;
      box->SetCommandChecked(cmUseLogScale, FALSE);
    }
  }
  // Reached after either kind of change, so the pane is updated only once the settings are
  // complete.
  List->UpdateVariabilityPane();
  return TRUE;
}

}  // namespace qpmtool
