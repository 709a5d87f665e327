// The blink and combine windows: panes, parameter strips, the commands the
// tool boxes send, and the shell's factories for tools 10 and 13 to 15.
#include "imagesets/addwindow.h"

#include <cmath>
#include <cstring>

#include "shell/icons.h"
#include "shell/tavo.h"
#include "imagesets/partialsum.h"
#include "astrometry/dialogs.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "imagesets/imageset.h"
#include "views/vcore.h"
#include "views/vfont.h"
#include "views/vgr.h"
#include "views/vlayout.h"

namespace qaddtool {


namespace {

// Assembles the windows for blinking and combining images and routes their commands. Each window
// holds one pane, and the pane holds a parameter strip above a scrolled preview, a splitter and
// the image list. Edits travel upward: the strip turns box events into commands, the pane applies
// them to the list, and the window handles what concerns tool box, status bar and settings. Tool
// box commands take the opposite way, from the window down to the list. Toggles are written
// straight into the application's settings, so the next window opens with them. A global object
// registers the window factories at program start.
constexpr uint32_t kToolStyle = 2383;
constexpr double kPi = 3.14159265358979323846;
// The order is fixed by arithmetic elsewhere: the one-based entry i stands for 1 << (7 - i) steps
// per pixel, so entry 3 is 16 steps, "1/16 px".
const char* const kSubPixel[7] = {"1/64 px", "1/32 px", "1/16 px", "1/8 px", "1/4 px", "1/2 px", "1 pixel"};

using vlayout::Rect;

// Without a default font it assumes 8 pixels a character, so "y:" counts as 16.
int32_t TextW(const char* t) { return vfont::DefaultFont ? vgr::GetTextW(vfont::DefaultFont, 63, t) : 8 * int32_t(std::strlen(t)); }

// Detaches the view from its owner before destroying it, so the owner keeps no dangling pointer.
// The caller's pointer is cleared, which makes a second call do nothing.
void Release(view::CView*& v) {
  if (!v) return;
  if (v->owner) v->owner->Forget(v);
  v->Done();
  delete v;
  v = nullptr;
}

template <class T>
void ReleaseAs(T*& v) {
  // A pointer to a derived class cannot bind to the reference Release takes, so a copy goes in and
  // the original is cleared here.
  view::CView* p = v;
  Release(p);
  v = nullptr;
}

}  // namespace

// Turns a wanted position p into the width of the left pane. With a splitter of 6, m is 125: at W
// = 800, p = 50 gives 125, p = 790 gives 675 and p = 300 stays. At W = 256 or less p is ignored
// and the space is halved, (256 - 6) / 2 = 125.
int32_t PaneSplit(int32_t W, int32_t p) {
  const int32_t S = SplitWidth, m = (256 - S) / 2;
  if (W > 256) return p < m ? m : (p > W - m ? W - m : p);
  return (W - S) / 2;
}

// --- the parameter strip -------------------------------------------------------

void CParamStrip::Own(view::CView* v) {
  // Only recorded views are released by Done, and there is room for 12. The strip makes 8, or 10
  // with the blink speed; a control beyond the twelfth would be registered but not released.
  Register(v);
  if (ownedCount < 12) owned[ownedCount++] = v;
}

void CParamStrip::Init(const vcom::CRect& r, BOOLEAN blink, vgr::TIcon* toolIcon) {
  view::CDBNodeView::Init(r);
  icon = toolIcon;
  // x is the left edge of the next label and moves right as the controls are placed.
  int32_t x = icon ? 4 + appcore::ToolIconSize + 4 : 4;
  auto label = [&](const char* t) {
    // Returns the label's width, since the box and everything to its right are placed from it.
    auto* s = new vcont::CStaticText;
    const int32_t w = TextW(t) + 2;
    s->Init(Rect(x, 7, w, 18), uint32_t(std::strlen(t)), t);
    Own(s);
    return w;
  };
  auto real = [&](int32_t at, int32_t width, double step, double lo, double hi, uint32_t decimals) {
    auto* b = new vcont::CRealCountBox;
    b->Init(Rect(at, 5, width, 20), 0, step, lo, hi, decimals);
    Own(b);
    return b;
  };
  // Only the arrow step differs between the windows; range and decimals are the same.
  const double offsetStep = blink ? 1 : 0.0625;
  // The offset boxes are wider than the layout's 80 so that "-10000.0000"
  // shows whole; the labels after them move along.
  constexpr int32_t kOffsetWidth = 104;
  int32_t w = label("Offset x:");
  offsetX = real(x + w + 8, kOffsetWidth, offsetStep, -10000, 10000, 4);
  // The 16 is 8 pixels between label and box and 8 more before the next label.
  x += w + kOffsetWidth + 16;
  w = label("y:");
  offsetY = real(x + w + 8, kOffsetWidth, offsetStep, -10000, 10000, 4);
  x += w + kOffsetWidth + 16;
  w = label("Angle:");
  angle = real(x + w + 8, 80, 0.1, -180, 180, 2);
  x += w + 96;
  w = label("Sub-pixel:");
  subPixel = new vcont::CComboBox;
  subPixel->Init(Rect(x + w + 8, 5, 64 + 24, 20), 15, 0);
  for (const char* t : kSubPixel) subPixel->AddItem(uint32_t(std::strlen(t)), t, nullptr);
  Own(subPixel);
  // In the combine windows speed stays unset, so code shared by both has to test it before use.
  if (blink) {
    x += w + 82 + 24;
    w = label("Blink speed (1-10Hz):");
    speed = new vcont::CSlider;
    speed->Init(Rect(x + w + 8, 8, 88, 16), FALSE, 1, 10, 1);
    Own(speed);
  }
}

// Releases the controls in reverse order of creation, before the base class closes the strip that
// owns them.
void CParamStrip::Done() {
  while (ownedCount) Release(owned[--ownedCount]);
  view::CDBNodeView::Done();
}

// Angle and sub-pixel step exclude each other: one of the two is enabled at a time.
void CParamStrip::ShowRotation(BOOLEAN allowed) {
  angle->SetEnabled(allowed);
  subPixel->SetEnabled(!allowed);
}

// Translates events of single controls into commands of the strip. The command carries no value;
// the receiver reads the boxes itself. Typing and both arrows are treated alike.
void CParamStrip::ReceiveEvent(vcore::TEvent* e) {
  if (!e->stopped && (e->type & vcore::evCommandMask) && owner) {
    const uint32_t c = e->code;
    const bool edit = c == vcont::ceValueChanged || c == vcont::ceCountUp || c == vcont::ceCountDown;
    if (edit && (e->data == offsetX || e->data == offsetY || e->data == angle)) {
      StopEvent(e);
      owner->Send(vcore::evCommand, cmShiftEdited, this);
      return;
    }
    if (edit && e->data == subPixel) {
      StopEvent(e);
      owner->Send(vcore::evCommand, cmSubPixel, this);
      return;
    }
    if (edit && speed && e->data == speed) {
      StopEvent(e);
      owner->Send(vcore::evCommand, cmSpeedChanged, this);
      return;
    }
  }
  view::CDBNodeView::ReceiveEvent(e);
}

void CParamStrip::PaintView(vgr::CDeviceContext* dc) {
  dc->Rectangle(0, 0, rect.width, rect.height);
  if (icon) dc->PutIcon(icon, 4, (rect.height - appcore::ToolIconSize) / 2);
  dc->SetGCInkColor(0xFFFFFFFFu);
  dc->Line(0, 1, rect.width, 1);
  dc->SetGCInkColor(0xFF808080u);
  dc->Line(0, 0, rect.width, 0);
  dc->Line(0, rect.height - 1, rect.width, rect.height - 1);
  // The children are painted last, on top of the background, the icon and the edge lines.
  view::CDBNodeView::PaintView(dc);
}

// --- the panes ---------------------------------------------------------------

void CImagePane::Build(const vcom::CRect& r, CImageListBox* l, BOOLEAN blink, vgr::TIcon* icon, int32_t* setting) {
  // Creates the parts with provisional sizes and links them: the scroller carries the preview, and
  // the list gets the preview before its own Init. The closing Layout gives all of them their real
  // places.
  splitSetting = setting;
  view::CDBNodeView::Init(r);
  strip = new CParamStrip;
  strip->Init(Rect(0, 0, 100, OPaneD), blink, icon);
  Register(strip);
  preview = new qimg::CImageView;
  // Hovering finds the star a click marks.
  preview->Mode = qimg::vmPixelInfo | qimg::vmHoverCentroid | qimg::vmMark1 | qimg::vmMark2;
  preview->Init(Rect(0, 0, 100, 100));
  scroller = new view::CScroller;
  scroller->InitScroller(Rect(0, OPaneD, 100, 100), preview, 3);
  scroller->trackMode = 1;
  preview->Scroller = scroller;
  Register(scroller);
  split = new CSplitView;
  split->Init(Rect(0, OPaneD, SplitWidth, 100));
  Register(split);
  list = l;
  list->Preview = preview;
  list->Init(Rect(0, OPaneD, 100, 100));
  Register(list);
  // The entry of the list's steps: 64 is "1/64 px", 1 is "1 pixel".
  uint32_t index = 7;
  // Each doubling moves one entry down from 7: for 16 steps the loop passes 1, 2, 4 and 8, so
  // index ends at 3, "1/16 px".
  for (uint32_t steps = 1; steps < list->SubPixelSteps && index > 1; steps *= 2) --index;
  strip->subPixel->SetSelIndex(index);
  Layout(setting ? *setting : 256);
}

// The strip takes the full width on top; below it left, splitter and right add up to W.
void CImagePane::Layout(int32_t p) {
  const int32_t W = rect.width, H = rect.height, S = SplitWidth, D = OPaneD;
  const int32_t left = PaneSplit(W, p), right = W - S - left;
  strip->NewRect(Rect(0, 0, W, D));
  scroller->NewRect(Rect(0, D, left, H - D));
  split->NewRect(Rect(left, D, S, H - D));
  list->NewRect(Rect(left + S, D, right, H - D));
  // The limited position is stored, not the requested one, so the setting holds what is on screen.
  if (splitSetting) *splitSetting = left;
}

void CImagePane::NewRect(const vcom::CRect& r) {
  view::CDBNodeView::NewRect(r);
  // Keeps the list's width and gives the change to the preview: with a list of 300 and a splitter
  // of 6, a new width of 1000 asks for 1000 - 300 - 6 = 694. Until Build has set the list there is
  // nothing to lay out.
  if (list) Layout(r.width - list->rect.width - SplitWidth);
}

// First cuts the links between the parts, then releases them. A list without Preview returns early
// from ShowPixels, so removing its images during the release does not touch the preview. The
// application must also drop the preview as its active view before it is deleted.
void CImagePane::Done() {
  if (appcore::PTAVO && appcore::PTAVO->activeImageView == preview) appcore::PTAVO->SetActiveImageView(nullptr);
  if (preview) {
    preview->Pixels = nullptr;
    preview->Scroller = nullptr;
  }
  if (list) list->Preview = nullptr;
  if (scroller) scroller->content = nullptr;
  ReleaseAs(list);
  ReleaseAs(split);
  ReleaseAs(scroller);
  ReleaseAs(preview);
  ReleaseAs(strip);
  view::CDBNodeView::Done();
}

// Elements hold the angle in radians and the box shows degrees: 0.5236 appears as 30. Without an
// active element all three boxes show 0.
void CImagePane::ShowShift() {
  CImageListElem* e = list->GetActiveElem();
  strip->offsetX->SetValue(e ? e->OffsetX : 0);
  strip->offsetY->SetValue(e ? e->OffsetY : 0);
  strip->angle->SetValue(e ? e->Angle * 180 / kPi : 0);
  strip->InvalidateView();
}

void CImagePane::ReceiveEvent(vcore::TEvent* e) {
  if (!e->stopped && (e->type & vcore::evCommandMask)) {
    switch (e->code) {
      case cmSplitMovedX:
        // The bar of another pane leaves the switch and goes on to the base class.
        if (e->data != split) break;
        StopEvent(e);
        Layout(int32_t(e->data2));
        InvalidateView();
        return;
      case cmShiftShown:
        StopEvent(e);
        ShowShift();
        return;
      case cmShiftEdited:
        StopEvent(e);
        // All three values go in together, whichever box was edited, with the angle turned back
        // into radians.
        list->SetShift(strip->offsetX->GetValue(), strip->offsetY->GetValue(), strip->angle->GetValue() * kPi / 180);
        list->ApplyShifts();
        // Shows the same image again because its shifted data, and with it the size of the view,
        // may have changed. The pointer is read after ApplyShifts, which in the combine list can
        // put a new sum into the preview.
        list->ShowPixels(preview->Pixels);
        return;
      case qimg::cmStarMarked: {
        StopEvent(e);
        auto* mark = static_cast<qimg::CMarkStarListElem*>(e->data);
        // An empty label or "1" sets the first star, another label the second.
        if (mark && mark->Label[0] && std::strcmp(mark->Label, "1") != 0) list->MarkStar2(mark->X, mark->Y);
        else if (mark) list->MarkStar1(mark->X, mark->Y);
        list->ApplyShifts();
        list->ShowPixels(preview->Pixels);
        // Passed on after the star is stored; with rotation allowed the window then switches to
        // the other star.
        if (owner) owner->Send(vcore::evCommand, qimg::cmStarMarked, e->data);
        return;
      }
      case cmSubPixel: {
        StopEvent(e);
        const uint32_t index = strip->subPixel->GetSelIndex();
        // Entries run from 1 to 7; anything else, such as no selection, would give a wrong shift
        // count below.
        if (index < 1 || index > 7) return;
        list->SubPixelSteps = 1u << (7 - index);
        const double step = 1.0 / list->SubPixelSteps;
        for (vcont::CRealCountBox* b : {strip->offsetX, strip->offsetY}) {
          b->SetStep(step);
          b->SetRange(-10000, 10000);
          const double v = b->GetValue(), whole = std::trunc(v);
          // Cuts the value toward zero to a multiple of the new step: with 4 steps, 2.70 becomes 2
          // + trunc(2.8) / 4 = 2.5, and -2.70 becomes -2.5.
          b->SetValue(whole + std::trunc((v - whole) * list->SubPixelSteps) / list->SubPixelSteps);
        }
        return;
      }
      default: break;
    }
  }
  view::CDBNodeView::ReceiveEvent(e);
}

void CAddPane::Init(const vcom::CRect& r, TAddMode m) {
  mode = m;
  vgr::TIcon* icon = m == amMono ? appcore::iconAddImages : (m == amColor ? appcore::iconAddRGBImages : appcore::iconRGB);
  // Passes the address of the mode's own setting, so each mode remembers its splitter position.
  Build(r, new CAddListBox(m), FALSE, icon, &GetAddToolSettings(m).SplitPosition);
}

void CBlinkPane::Init(const vcom::CRect& r) {
  // Without an application the setting is null: the split starts at 256 and is not stored.
  Build(r, new CBlinkListBox, TRUE, nullptr, appcore::PTAVO ? &appcore::PTAVO->settings.Blink.SplitPosition : nullptr);
}

// The cast holds because Init gives Build a CBlinkListBox.
CBlinkListBox* CBlinkPane::BlinkList() const { return static_cast<CBlinkListBox*>(list); }

void CBlinkPane::ReceiveEvent(vcore::TEvent* e) {
  if (!e->stopped && (e->type & vcore::evCommandMask) && e->code == cmSpeedChanged) {
    StopEvent(e);
    const int32_t v = strip->speed->GetValue();
    // Speed is in images a second and the period in ms, by whole division: 1 gives 1000, 3 gives
    // 333, 10 gives 100. A value below 1 counts as 1, which also avoids dividing by zero.
    BlinkList()->SetPeriod(uint32_t(1000 / (v < 1 ? 1 : v)));
    return;
  }
  if (!e->stopped && e->type == vcore::evKey) {
    // The virtual key sits in the second byte of the code: 0x2500 yields 0x25, Left.
    const uint32_t vk = (e->code >> 8) & 0xFF;
    if (vk == 0x21 || vk == 0x25 || vk == 0x22 || vk == 0x27) {  // Page Up, Left, Page Down, Right
      StopEvent(e);
      list->ShowNextImage(vk == 0x22 || vk == 0x27, FALSE);
      return;
    }
    if (vk == 0x26 || vk == 0x28) {  // Up, Down: every image
      StopEvent(e);
      list->ShowNextImage(vk == 0x28, TRUE);
      return;
    }
  }
  CImagePane::ReceiveEvent(e);
}

// --- the windows ---------------------------------------------------------------

void CImageToolWindow::SetSelect(BOOLEAN on) {
  qtool::CToolWindow::SetSelect(on);
  // A window that shows no image leaves the application's active view as it is.
  if (on && pane && pane->preview->Pixels && appcore::PTAVO) appcore::PTAVO->SetActiveImageView(pane->preview);
}

// Brings tool box, list options and strip in line with the stored settings. It needs box and pane,
// so both Init methods call it at their end.
void CImageToolWindow::ApplyToolStates() {
  const bool rotation = *AllowRotationSetting() != 0;
  box->SetCommandChecked(cmAllowRotation, rotation);
  box->SetCommandChecked(cmMarkStar1, rotation);
  box->SetCommandEnabled(cmMarkStar1, rotation);
  box->SetCommandEnabled(cmMarkStar2, rotation);
  if (rotation) pane->list->Options |= qimgset::aoRotation;
  else pane->list->Options &= ~uint32_t(qimgset::aoRotation);
  // Automatic and forwarded stretch exclude each other. If both were stored, the automatic one
  // stays and the other is cleared in the settings too.
  if (*AutoStretchSetting()) {
    box->SetCommandChecked(cmAutoStretch, TRUE);
    *ForwardStretchSetting() = 0;
    box->SetCommandEnabled(cmForwardStretch, FALSE);
  } else {
    box->SetCommandChecked(cmForwardStretch, *ForwardStretchSetting() != 0);
  }
  pane->strip->ShowRotation(rotation);
}

void CImageToolWindow::ReleaseBars() {
  // Local copies keep the pointers for the deletion below, after the window has been told to let
  // go of the bars.
  view::CView* bar = statusBar;
  view::CView* tools = toolBox;
  SetStatusBar(nullptr);
  SetToolBox(nullptr);
  for (view::CView* v : {bar, tools})
    if (v) {
      v->Done();
      delete v;
    }
}

// The list keeps the choice so that showing another image, which turns
// marking back on, marks the star the radio pair shows.
void CImageToolWindow::SetMarkMode(uint32_t bits) {
  pane->list->MarkMode = bits;
  // Changes the preview only while marking is on. When a sum is shown both bits are off and stay
  // off, and the choice waits in MarkMode.
  if (pane->preview->Mode & (qimg::vmMark1 | qimg::vmMark2))
    pane->preview->Mode = (pane->preview->Mode & ~uint32_t(qimg::vmMark1 | qimg::vmMark2)) | bits;
}

// Handles the commands common to blinking and combining. TRUE means the command is used up, even
// where it had no effect; FALSE lets the caller pass it on.
BOOLEAN CImageToolWindow::HandleShared(uint32_t code) {
  CImageListBox* list = pane ? pane->list : nullptr;
  if (!list) return FALSE;
  switch (code) {
    case cmImageShown:
      status->Pixels = pane->preview->Pixels;
      status->InvalidateView();
      return TRUE;
    case qimgset::cmAddFromFiles: case qimgset::cmAddOpened: case qimgset::cmRemoveSelected:
    case qimgset::cmRemoveAll: case qimgset::cmAlign: case cmShowNext: case cmShowPrev:
      // The list does the work itself; the window only forwards the command.
      list->Send(vcore::evCommand, code, nullptr);
      return TRUE;
    case cmClearShift: {
      for (vcont::CRealCountBox* b : {pane->strip->offsetX, pane->strip->offsetY, pane->strip->angle}) b->SetValue(0);
      // Takes the same way as a typed shift. The star positions are cleared only afterwards, so
      // the shift is then set and applied once more without them.
      pane->Send(vcore::evCommand, cmShiftEdited, pane->strip);
      if (CImageListElem* e = list->GetActiveElem()) e->Star1X = e->Star1Y = e->Star2X = e->Star2Y = 0;
      list->SetShift(0, 0, 0);
      list->ApplyShifts();
      pane->preview->UnmarkStars();
      list->ShowPixels(pane->preview->Pixels);
      return TRUE;
    }
    case cmClearShifts:
      for (vcont::CRealCountBox* b : {pane->strip->offsetX, pane->strip->offsetY, pane->strip->angle}) b->SetValue(0);
      list->ClearAllShifts();
      list->ApplyShifts();
      list->ShowPixels(pane->preview->Pixels);
      return TRUE;
    case cmStarSearch: {
      auto* d = new qamtool::CSearchParamsDialog;
      d->Init(0);
      d->RunModal(1);
      d->Done();
      // The dialog can change how stars are found, so the marks in the preview have to be drawn
      // again.
      pane->preview->InvalidateView();
      return TRUE;
    }
    case cmToggleStars:
      // Toggle commands carry no state; the button is asked for it.
      if (box->IsCommandChecked(cmToggleStars)) pane->preview->PaintOptions |= qimg::poStars;
      else pane->preview->PaintOptions &= ~uint32_t(qimg::poStars);
      pane->preview->InvalidateView();
      return TRUE;
    case cmAllowRotation: {
      const bool on = box->IsCommandChecked(cmAllowRotation);
      *AllowRotationSetting() = on;
      // Marking starts with star 1, and star 2 becomes available. The buttons, the strip and the
      // mark mode have to change together here.
      if (on) {
        list->Options |= qimgset::aoRotation;
        pane->strip->ShowRotation(TRUE);
        box->SetCommandEnabled(cmMarkStar1, TRUE);
        box->SetCommandEnabled(cmMarkStar2, TRUE);
        box->SetCommandChecked(cmMarkStar1, TRUE);
        box->SetCommandChecked(cmMarkStar2, FALSE);
        SetMarkMode(qimg::vmMark1);
      } else {
        list->Options &= ~uint32_t(qimgset::aoRotation);
        pane->strip->angle->SetValue(0);
        pane->strip->ShowRotation(FALSE);
        if (CImageListElem* e = list->GetActiveElem()) list->SetShift(e->OffsetX, e->OffsetY, 0);
        box->SetCommandChecked(cmMarkStar1, FALSE);
        box->SetCommandChecked(cmMarkStar2, FALSE);
        box->SetCommandEnabled(cmMarkStar1, FALSE);
        box->SetCommandEnabled(cmMarkStar2, FALSE);
        SetMarkMode(qimg::vmMark1 | qimg::vmMark2);  // without rotation only the first star counts
      }
      // Shifts found under the other rule are dropped in both directions, for all images.
      list->ClearAllShifts();
      list->ApplyShifts();
      return TRUE;
    }
    case cmMarkStar1: case cmMarkStar2:
      if (!*AllowRotationSetting()) return TRUE;
      // The two buttons work as a radio pair. Their state comes from the code and not from the
      // button, because ReceiveEvent also calls this without a click.
      box->SetCommandChecked(cmMarkStar1, code == cmMarkStar1);
      box->SetCommandChecked(cmMarkStar2, code == cmMarkStar2);
      SetMarkMode(code == cmMarkStar1 ? qimg::vmMark1 : qimg::vmMark2);
      return TRUE;
    case cmAutoStretch: {
      const bool on = box->IsCommandChecked(cmAutoStretch);
      *AutoStretchSetting() = on;
      if (on) {
        *ForwardStretchSetting() = 0;
        box->SetCommandChecked(cmForwardStretch, FALSE);
      }
      // Switching the automatic stretch off makes the forward button usable again but leaves it
      // unchecked, as its setting was cleared.
      box->SetCommandEnabled(cmForwardStretch, !on);
      return TRUE;
    }
    case cmForwardStretch:
      *ForwardStretchSetting() = box->IsCommandChecked(cmForwardStretch);
      return TRUE;
    default: return FALSE;
  }
}

void CImageToolWindow::ReceiveEvent(vcore::TEvent* e) {
  if (!e->stopped && (e->type & vcore::evCommandMask)) {
    // With rotation a shift needs two stars, so after star 1 the next click marks star 2, and
    // after star 2 it is star 1 again.
    if (e->code == qimg::cmStarMarked && *AllowRotationSetting()) {
      auto* mark = static_cast<qimg::CMarkStarListElem*>(e->data);
      if (mark && std::strcmp(mark->Label, "1") == 0) HandleShared(cmMarkStar2);
      else if (mark && std::strcmp(mark->Label, "2") == 0) HandleShared(cmMarkStar1);
      StopEvent(e);
      return;
    }
    if (HandleShared(e->code)) {
      StopEvent(e);
      return;
    }
  }
  qtool::CToolWindow::ReceiveEvent(e);
}

// The combine windows

uint8_t* CImageAddWindow::AllowRotationSetting() { return &GetAddToolSettings(mode).AllowRotation; }
// Returns an address inside the settings of this window's mode, so a write through it is stored at
// once.
uint8_t* CImageAddWindow::ForwardStretchSetting() { return &GetAddToolSettings(mode).ForwardStretchLimits; }
uint8_t* CImageAddWindow::AutoStretchSetting() { return &GetAddToolSettings(mode).AutomaticStretchLimits; }

void CImageAddWindow::Init(TAddMode m) {
  // Set first, because the settings, the title and the pane are all chosen by it.
  mode = m;
  appcore::TCombineSettings& s = GetAddToolSettings(m);
  SetMinSize(vlayout::ScaleX(256), vlayout::ScaleY(192));
  status = new qimg::CStatusBar;
  status->Init(nullptr);
  static const char* const kTitles[3] = {"Combine Monochrome Images", "Combine Color Images",
                                         "Create Color Image from (L)RGB Components"};
  vcom::CRect r = ToolRect(s.Window, TRUE);
  qtool::EnsureOnScreen(&r);
  vwin::CWindow::Init(r, kToolStyle, kTitles[m < 3 ? uint32_t(m) : 0u], nullptr, nullptr, status);
  CreateInterior();
  // The tool box comes from the list, so the interior has to exist by now. Its commands are aimed
  // at the window, which sorts them.
  box = pane->list->InitToolBar();
  box->SetTarget(this);
  SetToolBox(box);
  box->SetCommandChecked(cmForce32, s.Force32Bits);
  box->SetCommandChecked(cmAuto32, s.Auto32Bits);
  box->SetCommandChecked(cmCrop, s.CropResultingImage);
  box->SetCommandChecked(cmLevel, s.LevelAverage);
  ApplyToolStates();
}

BOOLEAN CImageAddWindow::CreatePeerWindow() {
  const BOOLEAN ok = CToolWindow::CreatePeerWindow();
  // Done after the peer window is created, since there is nothing to maximize earlier.
  if (GetAddToolSettings(mode).Window.Maximized) Maximize();
  return ok;
}

void CImageAddWindow::CreateInterior() {
  // Makes a repeated call harmless: there is one pane for the life of the window.
  if (interior) return;
  auto* p = new CAddPane;
  p->options &= ~view::voSelectable;
  p->Init(GetInterior(), mode);
  view::CNodeView::RegisterFirst(p);
  interior = p;
  pane = p;
}

void CImageAddWindow::Partial(BOOLEAN sum) {
  auto* d = new CPartialSumParamDialog;
  d->Init(sum);
  const uint32_t r = d->RunModal(1);
  // Set and count are read before Done closes the dialog that holds them.
  qimgset::CImageSet* set = d->set;
  const uint32_t count = d->count;
  d->Done();
  if (r != view::cmOK || !set) return;
  if (sum) List()->PartialSums(set, count);
  else List()->PartialMedians(set, count);
}

void CImageAddWindow::ReceiveEvent(vcore::TEvent* e) {
  CAddListBox* list = List();
  if (!e->stopped && (e->type & vcore::evCommandMask) && list) {
    appcore::TCombineSettings& s = GetAddToolSettings(mode);
    const uint32_t c = e->code;
    // 99 stands for no combine method and separates those commands from the others below.
    uint32_t method = 99;
    switch (c) {
      case cmMedian: method = cbMedian; break;
      case cmMaximum: method = cbMaximum; break;
      case cmMinimum: method = cbMinimum; break;
      case cmSumNoExtremes: method = cbSumNoExtremes; break;
      case cmMeanNonZero: method = cbMeanNonZero; break;
      default: break;
    }
    qimg::CPixels* result = nullptr;
    bool handled = true;
    if (method != 99 || c == cmSum || c == cmPartialSums || c == cmPartialMedians || c == cmSaveGIFs) {
      // With an empty list the command still counts as handled; it just yields nothing.
      if (list->ImageCount()) {
        if (c == cmSum) result = list->Sum(0, 2147483647, TRUE);
        else if (c == cmPartialSums && mode == amMono) Partial(TRUE);
        else if (c == cmPartialMedians && mode == amMono) Partial(FALSE);
        else if (c == cmSaveGIFs && mode == amMono) list->SaveGIFs();
        else if (method != 99)
          result = list->Combine(method, method == cbMeanNonZero ? FALSE : s.LevelAverage, 0, 2147483647, TRUE);
      }
    } else if (c == cmForce32) {
      s.Force32Bits = box->IsCommandChecked(cmForce32);
    } else if (c == cmAuto32) {
      s.Auto32Bits = box->IsCommandChecked(cmAuto32);
    } else if (c == cmLevel) {
      s.LevelAverage = box->IsCommandChecked(cmLevel);
    } else if (c == cmCrop) {
      s.CropResultingImage = box->IsCommandChecked(cmCrop);
    } else if (c >= cmMarkLuminance && c <= cmMarkBlue && mode == amLRGB) {
      // The distance from cmMarkLuminance is added to cmpLuminance, so the four commands and the
      // components must be numbered in the same order.
      list->MarkChannel(c - cmMarkLuminance + cmpLuminance);
    } else {
      handled = false;
    }
    if (handled) {
      StopEvent(e);
      // No window opens when result stayed null, as with a toggle, an empty list or a combination
      // that returned nothing.
      if (result && appcore::PTAVO) appcore::PTAVO->OpenImageWindow(result);
      return;
    }
  }
  CImageToolWindow::ReceiveEvent(e);
}

void CImageAddWindow::Done() {
  appcore::TCombineSettings& s = GetAddToolSettings(mode);
  // The place is saved first, while the window still has it.
  SavePlace(&s.Window, TRUE);
  static const uint32_t kTools[3] = {MonoCombineTool, ColorCombineTool, LRGBCombineTool};
  ReportClosed(kTools[mode < 3 ? uint32_t(mode) : 0u]);
  if (appcore::PTAVO && pane && appcore::PTAVO->activeImageView == pane->preview)
    appcore::PTAVO->SetActiveImageView(nullptr);
  // The bars are detached and deleted before the base class closes the window.
  ReleaseBars();
  vwin::CWindow::Done();
}

// The blink window

uint8_t* CBlinkWindow::AllowRotationSetting() {
  static uint8_t none = 0;
  return appcore::PTAVO ? &appcore::PTAVO->settings.Blink.AllowRotation : &none;
}
uint8_t* CBlinkWindow::ForwardStretchSetting() {
  static uint8_t none = 0;
  return appcore::PTAVO ? &appcore::PTAVO->settings.Blink.ForwardStretchLimits : &none;
}
uint8_t* CBlinkWindow::AutoStretchSetting() {
  static uint8_t none = 0;
  return appcore::PTAVO ? &appcore::PTAVO->settings.Blink.AutomaticStretchLimits : &none;
}

CBlinkListBox* CBlinkWindow::List() const { return pane ? static_cast<CBlinkListBox*>(pane->list) : nullptr; }

void CBlinkWindow::Init() {
  appcore::TWindowKeys keys = appcore::PTAVO ? appcore::PTAVO->settings.Blink.Window : appcore::TWindowKeys{};
  SetMinSize(vlayout::ScaleX(256), vlayout::ScaleY(192));
  status = new qimg::CStatusBar;
  status->Init(nullptr);
  vcom::CRect r = ToolRect(keys, TRUE);
  qtool::EnsureOnScreen(&r);
  vwin::CWindow::Init(r, kToolStyle, "Blink Images", nullptr, nullptr, status);
  CreateInterior();
  box = pane->list->InitToolBar();
  box->SetTarget(this);
  SetToolBox(box);
  // The tool box comes out of the saved rectangle, not on top of it: the
  // window keeps the size it was closed at.
  if (rect.height != r.height || rect.width != r.width) {
    // The position stays where the window is now; only width and height return to the saved ones.
    vcom::CRect kept = rect;
    kept.width = r.width;
    kept.height = r.height;
    NewRect(kept);
  }
  ApplyToolStates();
}

BOOLEAN CBlinkWindow::CreatePeerWindow() {
  const BOOLEAN ok = CToolWindow::CreatePeerWindow();
  if (appcore::PTAVO && appcore::PTAVO->settings.Blink.Window.Maximized) Maximize();
  return ok;
}

void CBlinkWindow::CreateInterior() {
  if (interior) return;
  auto* p = new CBlinkPane;
  p->options &= ~view::voSelectable;
  p->Init(GetInterior());
  view::CNodeView::RegisterFirst(p);
  interior = p;
  pane = p;
}

void CBlinkWindow::ReceiveEvent(vcore::TEvent* e) {
  if (!e->stopped && (e->type & vcore::evCommandMask) && e->code == cmBlink && List()) {
    StopEvent(e);
    // The button has already switched when the command arrives, so its state says whether to start
    // or stop.
    List()->SetBlinking(box->IsCommandChecked(cmBlink));
    return;
  }
  CImageToolWindow::ReceiveEvent(e);
}

void CBlinkWindow::Done() {
  // Blinking ends first, so no tick changes the preview while the window is being taken apart.
  if (CBlinkListBox* l = List()) l->SetBlinking(FALSE);
  if (appcore::PTAVO) SavePlace(&appcore::PTAVO->settings.Blink.Window, TRUE);
  ReportClosed(BlinkTool);
  if (appcore::PTAVO && pane && appcore::PTAVO->activeImageView == pane->preview)
    appcore::PTAVO->SetActiveImageView(nullptr);
  ReleaseBars();
  vwin::CWindow::Done();
}

namespace {

// The argument is unused; it is there to fit the signature the factories share.
qtool::CToolWindow* MakeBlink(uint32_t) {
  auto* w = new CBlinkWindow;
  w->Init();
  return w;
}

qtool::CToolWindow* MakeCombine(uint32_t mode) {
  auto* w = new CImageAddWindow;
  // An argument of 3 or more is treated as 0, so the mode stays within the tables indexed by it.
  w->Init(TAddMode(mode < 3 ? mode : 0));
  return w;
}

// The constructor of the global object runs during static initialization, so the tools are
// registered before main. SetToolFactory must therefore work that early.
struct TInstall {
  TInstall() {
    appcore::SetToolFactory(BlinkTool, MakeBlink);
    for (uint32_t t : {MonoCombineTool, LRGBCombineTool, ColorCombineTool}) appcore::SetToolFactory(t, MakeCombine);
  }
} gInstall;

}  // namespace

}  // namespace qaddtool
