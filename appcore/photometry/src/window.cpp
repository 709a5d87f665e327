// The photometry window: tool protocol, title, tool bar states, keys and the
// command table.
#include <cstdio>
#include <cstring>

#include "shell/tavo.h"
#include "internal.h"
#include "imagesets/splitview.h"
#include "astrometry/dialogs.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "image/starmeasure.h"
#include "photometry/dialogs.h"
#include "photometry/photometry.h"
#include "photometry/sheets.h"
#include "views/vdlg.h"
#include "views/vstock.h"

namespace qpmtool {

namespace {

// Commands, keys and notifications that reach the window are turned into work on its pane, its
// image list and its tool bar. ReceiveEvent first rewrites known keys as commands, then serves
// notifications and camera images, and finally switches on the command; what it does not stop goes
// on to CToolWindow. Switches are read from the tool bar's checked buttons, while the role a click
// on a star assigns is held in the image view's Mode bits, so the two must be changed together.
// Init builds the pane before the window because the tool box comes from the pane's list, and Done
// takes them apart again.
constexpr uint32_t kWindowStyle = 2383;

qtool::CToolWindow* MakeWindow(uint32_t) {
  auto* w = new CPhotometryWindow;
  w->Init();
  return w;
}

// The constructor of the one static object registers the factory during static initialisation,
// before the application can ask for the tool.
struct TRegister {
  TRegister() { appcore::SetToolFactory(PhotometryTool, MakeWindow); }
} gRegister;

// The window is looked up anew at each call, so the condition stays valid after it has closed: a
// null entry gives FALSE.
BOOLEAN FieldListModified(appcore::CTAVO* app) {
  auto* w = dynamic_cast<CPhotometryWindow*>(app->tools[PhotometryTool]);
  return w && w->IsModified();
}

struct TKey {
  uint32_t code, command;
};
// The whole event code must be equal to an entry, so a key with any other bits set is left as a
// key.
constexpr TKey kKeys[] = {{0x24101, cmUseAll},  {0x24404, cmFocusFieldSheet}, {0x24606, cmShowFirst},
                          {0x24b0b, cmCopyCoordinates}, {0x24c0c, cmShowLast}, {0x25212, cmReport},
                          {0x25515, cmUnuseHighlighted}};

// The length of at most high bytes of text that ends on a character boundary.
size_t CutUTF8(const char* text, size_t high) {
  size_t n = std::strlen(text);
  if (n <= high) return n;
  // If the cut falls inside a character, it moves back to that character's first byte: with high
  // 79 and a two-byte character at bytes 78 and 79, the result is 78.
  n = high;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

template <class D, class... A>
void RunDialog(vwin::CWindow* on, A... args) {
  auto* d = new D;
  d->Init(args...);
  d->RunModal(2);
  d->Done();
  (void)on;
}

}  // namespace

CPhotometryWindow::CPhotometryWindow() : Pane(nullptr) {}

void CPhotometryWindow::BuildTitle(const appcore::TAstrometrySettings& s, uint32_t high, char* title) {
  char t[600];
  if (!s.FieldCurvatureDefined)
    std::snprintf(t, sizeof t, "%s", txt::Photometry);
  else
    std::snprintf(t, sizeof t, "%s (Field Curvature: %s%s", txt::Photometry, s.FieldCurvatureFileName,
                  s.FieldCurvatureToImage ? " [ON])" : " [OFF])");
  // At most 79 bytes and the end mark are written, so a title buffer of 80 is enough whatever high
  // is. The file name may be longer than that.
  const size_t n = CutUTF8(t, high < 79 ? high : 79);
  std::memcpy(title, t, n);
  title[n] = 0;
}

vtool::CToolBox* CPhotometryWindow::ToolBar() const { return static_cast<vtool::CToolBox*>(toolBox); }

void CPhotometryWindow::Init() {
  appcore::CTAVO* app = appcore::PTAVO;
  // The condition is a plain function in a static table, which is why it takes the application and
  // not this window.
  appcore::CTAVO::closeConditions[2] = FieldListModified;
  const int32_t S = qaddtool::SplitWidth;
  SetMinSize(2 * S + 480, S + 320);
  auto* status = new qimg::CStatusBar;
  status->Init(nullptr);
  const vcom::CRect r = ToolRect(app->settings.Photometry.Window, TRUE);
  // The pane has to exist before CWindow::Init is called, since its list makes the tool box passed
  // there.
  Pane = new CPhotometryPane;
  // Above 200 the pane starts 120 lower than the window's height, so 700 gives 580; a height of
  // 200 or less is used whole.
  Pane->Init(Rect(0, 0, r.width, r.height > 200 ? r.height - 120 : r.height));
  vtool::CToolBox* box = Pane->List->InitToolBar();
  box->SetTarget(this);
  char title[80];
  BuildTitle(app->settings.Astrometry, 79, title);
  vwin::CWindow::Init(r, kWindowStyle, title, nullptr, box, status);
  UpdateToolBar();
}

BOOLEAN CPhotometryWindow::CreatePeerWindow() {
  const BOOLEAN ok = CToolWindow::CreatePeerWindow();
  // Maximizing waits until the peer window has been created.
  if (appcore::PTAVO && appcore::PTAVO->settings.Photometry.Window.Maximized) Maximize();
  return ok;
}

void CPhotometryWindow::Show() {
  // The panes lay themselves out for the window's size: fitting their texts
  // when it is first shown must not leave it larger than it was closed at (it
  // grew at every opening).
  const bool fitting = !(winFlags & vwin::wfFitted);
  const vcom::CRect was = rect;
  CToolWindow::Show();
  // A window closed at 900 by 600 and fitted to 940 by 600 goes back to 900 by 600, at the
  // position it has now. A maximized window is left alone, as is an old size below the minimum,
  // which could not be restored.
  if (fitting && !IsMaximized() && (rect.width > was.width || rect.height > was.height) &&
      was.width >= minTrackWidth && was.height >= minTrackHeight) {
    vcom::CRect r = rect;
    r.width = was.width;
    r.height = was.height;
    NewRect(r);
  }
}

void CPhotometryWindow::CreateInterior() {
  if (interior) return;
  // Init normally has made the pane already; this covers a window whose interior is created
  // without one.
  if (!Pane) {
    Pane = new CPhotometryPane;
    Pane->Init(GetInterior());
  }
  Pane->options &= ~view::voSelectable;
  Pane->align = view::alGrowW | view::alGrowH;
  view::CNodeView::RegisterFirst(Pane);
  interior = Pane;
}

void CPhotometryWindow::NewRect(const vcom::CRect& r) {
  // The mark is up just while the base class lays out the views, so the pane can tell a resize
  // caused by minimising from a real one.
  if (Pane) Pane->WindowMinimising = IsMinimized() ? 1 : 0;
  CToolWindow::NewRect(r);
  if (Pane) Pane->WindowMinimising = 0;
}

void CPhotometryWindow::SetSelect(BOOLEAN selected) {
  // A pane without an image does not take over as the active view; the previous one stays.
  if (selected && Pane && Pane->ImageView->Pixels && appcore::PTAVO)
    appcore::PTAVO->SetActiveImageView(Pane->ImageView);
  CToolWindow::SetSelect(selected);
}

BOOLEAN CPhotometryWindow::IsModified() const { return Pane && Pane->ListModified; }

void CPhotometryWindow::UpdateToolBar() {
  vtool::CToolBox* b = ToolBar();
  if (!b || !Pane) return;
  const uint32_t state = Pane->List->State;
  b->SetCommandEnabled(cmPhotometry, (state & (psAligned | psAstrometry)) != 0);
  const BOOLEAN measured = (state & psPhotometry) != 0;
  for (uint32_t c : {cmMarkVar, cmMarkCmp, cmMarkChk}) {
    if (!measured) b->SetCommandChecked(c, FALSE);
    b->SetCommandEnabled(c, measured);
  }
  // Unchecking the role buttons is not enough: the view would keep its role bits, so it is put
  // back to normal mode as well.
  if (!measured) {
    Pane->ImageView->Mode &= ~rmAllRoles;
    Pane->ImageView->Mode |= rmNormal;
  }
}

void CPhotometryWindow::DiscardPhotometry(BOOLEAN refresh) {
  if (!Pane) return;
  CPhotometryListBox* list = Pane->List;
  list->ClearPhotometry(refresh);
  for (CApertureComboBox* c : {list->VarAperture, list->CmpAperture, list->ChkAperture})
    if (c) {
      c->Clear();
      c->SetText(0, "");
      c->InvalidateView();
    }
}

void CPhotometryWindow::RoleMode(uint32_t command) {
  vtool::CToolBox* b = ToolBar();
  qimg::CImageView* v = Pane->ImageView;
  const uint32_t mine = command == cmMarkVar ? rmVariable : command == cmMarkCmp ? rmComparisonMask : rmCheck;
  // Whether this is a second press is judged by the view's mode, not by the button. For comparison
  // stars the whole mask is tested, so any slot counts as on.
  const BOOLEAN wasOn = (v->Mode & mine) != 0;
  for (uint32_t c : {cmMarkVar, cmMarkCmp, cmMarkChk})
    if (c != command) b->SetCommandChecked(c, FALSE);
  // The command's own bits stay for now; on a second press they are cleared below and normal mode
  // returns.
  v->Mode &= ~(rmNormal | (rmAllRoles & ~mine));
  if (wasOn) {
    b->SetCommandChecked(command, FALSE);
    v->Mode &= ~mine;
    v->Mode |= rmNormal;
    return;
  }
  b->SetCommandChecked(command, TRUE);
  if (command == cmMarkVar) v->Mode |= rmVariable;
  if (command == cmMarkCmp) {
    const uint32_t k = Pane->List->ComparisonSlot ? uint32_t(Pane->List->ComparisonSlot->GetValue()) : 0;
    // The slots occupy ten bits from bit 20 on: slot 1 sets bit 21. A value above 9, or a negative
    // one, which becomes huge as unsigned, falls back to slot 0.
    v->Mode |= 1u << (20 + (k > 9 ? 0 : k));
  }
  if (command == cmMarkChk) v->Mode |= rmCheck;
}

void CPhotometryWindow::PlateParameters() {
  CPhotometryListBox* list = Pane->List;
  if (!list->Elements.count) {
    appcore::PTAVO->Message(appcore::mtInfo, txt::High(txt::NoPlate), txt::NoPlate, txt::High(txt::NoPlate1),
                            txt::NoPlate1, 0, nullptr);
    return;
  }
  // Row 1 is selected first, so that the view's Pixels handed to the dialog below belong to the
  // first image.
  list->SelectImage(1, FALSE);
  list->Select();
  auto* d = new qamtool::CPlateParamsDialog;
  d->Init(Pane->ImageView->Pixels);
  d->RunModal(2);
  d->Done();
}

void CPhotometryWindow::ToggleHighlight(uint32_t command) {
  appcore::CTAVO* app = appcore::PTAVO;
  const BOOLEAN pressed = ToolBar()->IsCommandChecked(command);
  const int32_t bits = command == cmToggleStars ? 1 : (8 | 64);
  // The buttons work in reverse: pressed means hidden, so pressing clears the bits. ReceiveEvent
  // uses the same sense when it sets the buttons from the options.
  if (pressed)
    app->settings.Main.PaintOptions &= ~bits;
  else
    app->settings.Main.PaintOptions |= bits;
  app->BroadcastNotification(nullptr, qimg::ntPaintOptions);
}

void CPhotometryWindow::RebuildToolBar() {
  vtool::CToolBox* old = ToolBar();
  const vcom::CRect r = old ? old->rect : Rect(0, 0, 0, 0);
  const BOOLEAN hidden = old && !old->IsVisible();
  // The old box is detached before it is deleted, so the window never holds a pointer to a freed
  // one. Its place and visibility were saved above for the new box.
  SetToolBox(nullptr);
  if (old) {
    old->Done();
    delete old;
  }
  vtool::CToolBox* box = Pane->List->InitToolBar();
  box->SetTarget(this);
  box->NewRect(r);
  // The new box does not know which sections are open, so these two buttons are set from the panes
  // that exist.
  box->SetCommandChecked(cmShowVariability, Pane->VarPane != nullptr);
  box->SetCommandChecked(cmShowFieldTable, Pane->FieldSheet != nullptr);
  SetToolBox(box);
  // This must follow SetToolBox, because ToolBar() returns the box the window holds.
  UpdateToolBar();
  if (!hidden && IsVisible()) box->Show();
  LayoutFriends();
}

void CPhotometryWindow::AddAndProcessPixels(qimg::CPixels* image) {
  if (!Pane || !image) return;
  CPhotometryListBox* list = Pane->List;
  list->AddPixels(image);
  list->ListUpdated();
  list->InvalidateView();
  Send(vcore::evRequest, cmCameraImage, nullptr);
  qimg::CPixels* shown = Pane->ImageView->Pixels;
  if (!shown || !shown->Photometry) return;
  const qimg::CPhotometryData* ph = shown->Photometry;
  // The roles on the shown image are assigned once more now that the list includes the new image.
  // For comparison stars the slot is part of the code, snComparisonSet + i.
  if (ph->Variable) list->AssignSelectedStar(qimg::snVariableSet, ph->Variable);
  for (uint32_t i = 0; i < 10; ++i)
    if (ph->Comparison[i]) list->AssignSelectedStar(qimg::snComparisonSet + i, ph->Comparison[i]);
  if (ph->Check) list->AssignSelectedStar(qimg::snCheckSet, ph->Check);
}

void CPhotometryWindow::ReceiveEvent(vcore::TEvent* e) {
  if (e->stopped) {
    CToolWindow::ReceiveEvent(e);
    return;
  }
  if (e->type & vcore::evKeyMask) {
    for (const TKey& k : kKeys)
      if (e->code == k.code) {
        // The event is changed in place, so it runs through the command switch below just like a
        // press of the button.
        e->type = vcore::evCommand;
        e->code = k.command;
        e->data = nullptr;
        break;
      }
  }
  if (e->type == vcore::evNotification) {
    if (e->code == qimg::ntPaintOptions && ToolBar()) {
      const int32_t o = appcore::PTAVO->settings.Main.PaintOptions;
      ToolBar()->SetCommandChecked(cmToggleStars, !(o & 1));
      ToolBar()->SetCommandChecked(cmToggleCatalog, !(o & 8));
    } else if (e->code == 9019) {
      char title[80];
      BuildTitle(appcore::PTAVO->settings.Astrometry, 79, title);
      SetWinTitle(uint32_t(std::strlen(title)), title);
    }
    CToolWindow::ReceiveEvent(e);
    return;
  }
  if (e->type == vcore::evRequest && e->code == qtool::rqCameraPixels) {
    StopEvent(e);
    auto* image = static_cast<qimg::CPixels*>(e->data);
    // The image is handed over with the request: it goes to the list or, without a pane, is freed
    // here.
    if (Pane)
      AddAndProcessPixels(image);
    else
      appcore::PTAVO->FreePixels(&image, nullptr, TRUE);
    return;
  }
  if (!(e->type & vcore::evCommandMask) || !Pane) {
    CToolWindow::ReceiveEvent(e);
    // The letters are tried after the base class and only if it left the key unstopped, so a view
    // that consumed the key does not also trigger a learning command.
    if ((e->type & vcore::evKeyMask) && !e->stopped && appcore::PTAVO->settings.Photometry.NeuralNetworkLearning &&
        Pane) {
      const char c = char(e->code & 0xFF);
      uint32_t cmd = 0;
      if (c == 'Y' || c == 'y') cmd = cmLearnVar;
      if (c == 'N' || c == 'n') cmd = cmLearnNoVar;
      if (c == 'D' || c == 'd') cmd = cmLearnDelete;
      if (cmd) Pane->Send(vcore::evCommand, cmd, nullptr);
    }
    return;
  }
  appcore::CTAVO* app = appcore::PTAVO;
  appcore::TPhotometrySettings& ps = app->settings.Photometry;
  vtool::CToolBox* bar = ToolBar();
  CPhotometryListBox* list = Pane->List;
  const uint32_t code = e->code;
  auto pressed = [&](uint32_t c) -> uint8_t { return bar && bar->IsCommandChecked(c) ? 1 : 0; };
  switch (code) {
    case view::cmClose:
      // Only the answer No keeps the window open; any other lets the close go on to the base
      // class.
      if (IsModified() &&
          vdlg::DoMessageBox(this, 0, vdlg::mbYesNo, 1, 0, txt::FieldListModified, txt::FieldListModified1,
                             txt::FieldListModified2, txt::FieldListModified3, vstock::piQMarkBlue) == vdlg::anNo) {
        StopEvent(e);
        return;
      }
      break;
    case qimgset::cmAddFromFiles:
    case qimgset::cmAddOpened:
    case qimgset::cmRemoveSelected:
    case qimgset::cmRemoveAll:
      StopEvent(e);
      {
        // The list gets a copy with the stop mark cleared, while the original stays stopped and is
        // not handled a second time.
        vcore::TEvent again = *e;
        again.stopped = 0;
        list->ReceiveEvent(&again);
      }
      UpdateToolBar();
      return;
    case qimgset::cmAlign:
    case cmAstrometry:
    case cmAstrometryFirst:
    case cmPhotometry:
    case cmBatch:
    case cmCameraImage:
    case cmTaskRun:
      StopEvent(e);
      // Only cmTaskRun carries a task record. It is a member of the dialog that sent it, which is
      // closed as soon as Send returns.
      Chain(code, code == cmTaskRun ? static_cast<TPhotometryTask*>(e->data) : nullptr);
      return;
    case cmUseAll:
    case cmShowFirst:
    case cmShowLast:
    case cmUnuseHighlighted:
    case cmCopyCoordinates:
    case cmOpenNetwork:
    case cmSaveNetwork:
    case cmTrainNetwork:
    case cmTestNetwork:
    case cmOpenLearningSet:
    case cmSaveLearningSet:
    case cmLearnVar:
    case cmLearnNoVar:
    case cmLearnDelete:
      StopEvent(e);
      Pane->Send(vcore::evCommand, code, e->data);
      return;
    case cmShownImageChanged:
      StopEvent(e);
      if (auto* s = static_cast<qimg::CStatusBar*>(statusBar)) {
        s->Pixels = Pane->ImageView->Pixels;
        s->InvalidateView();
      }
      Pane->Info->SetPixels(Pane->ImageView->Pixels);
      return;
    case cmSearchParams:
      StopEvent(e);
      RunDialog<qamtool::CSearchParamsDialog>(this, uint8_t(0));
      Pane->ImageView->InvalidateView();
      return;
    case cmForwardStretch:
      StopEvent(e);
      ps.ForwardStretchLimits = pressed(cmForwardStretch);
      return;
    case cmAutoStretch:
      StopEvent(e);
      ps.AutomaticStretchLimits = pressed(cmAutoStretch);
      // Automatic limits exclude forwarded ones: switching them on clears that setting and its
      // button and disables the button. Switching them off enables it again but leaves it
      // unchecked.
      if (ps.AutomaticStretchLimits) {
        ps.ForwardStretchLimits = 0;
        bar->SetCommandChecked(cmForwardStretch, FALSE);
      }
      bar->SetCommandEnabled(cmForwardStretch, !ps.AutomaticStretchLimits);
      return;
    case cmFindStars:
    case cmFindStarsShown:
      StopEvent(e);
      FindStars(code == cmFindStarsShown);
      return;
    case cmPlateParams:
      StopEvent(e);
      PlateParameters();
      return;
    case cmCatalogParams:
      StopEvent(e);
      RunDialog<qamtool::CCatalogParamsDialog>(this);
      return;
    case cmMatchParams:
      StopEvent(e);
      RunDialog<qamtool::CMatchParamsDialog>(this);
      return;
    case cmForwardPlate:
      StopEvent(e);
      ps.ForwardPlateParameters = pressed(cmForwardPlate);
      return;
    case cmToggleStars:
    case cmToggleCatalog:
      StopEvent(e);
      ToggleHighlight(code);
      return;
    case cmMarkVar:
    case cmMarkCmp:
    case cmMarkChk:
      StopEvent(e);
      RoleMode(code);
      return;
    case cmOneAperture:
      StopEvent(e);
      // The setting is stored before the list gets the command, so the list already sees the new
      // value.
      ps.OneAperture = pressed(cmOneAperture);
      {
        vcore::TEvent again = *e;
        again.stopped = 0;
        list->ReceiveEvent(&again);
      }
      return;
    case cmAddCameraImages:
      StopEvent(e);
      ps.AddCameraImages = pressed(cmAddCameraImages);
      return;
    case cmRebuildToolBar:
      StopEvent(e);
      RebuildToolBar();
      return;
    case cmShowFieldTable:
      StopEvent(e);
      ShowFieldSection(Pane, pressed(cmShowFieldTable));
      return;
    case cmFocusFieldSheet:
      StopEvent(e);
      if (Pane->FieldSheet) Pane->FieldSheet->Select();
      return;
    case cmShowVariability:
      StopEvent(e);
      Pane->SetVariability(pressed(cmShowVariability));
      return;
    case cmCloseVariability:
      StopEvent(e);
      // This command does not come from the button, so the button has to be unchecked here to
      // agree with the closed pane.
      if (bar) bar->SetCommandChecked(cmShowVariability, FALSE);
      Pane->SetVariability(FALSE);
      return;
    default:
      if (RunWindowDialog(this, code)) {
        StopEvent(e);
        return;
      }
      break;
  }
  CToolWindow::ReceiveEvent(e);
}

void CPhotometryWindow::Done() {
  appcore::CTAVO* app = appcore::PTAVO;
  if (Pane) {
    CPhotometryListBox* list = Pane->List;
    // These controls belong to the tool box, which is deleted below; the list must not reach them
    // through old pointers.
    list->VarAperture = list->CmpAperture = list->ChkAperture = nullptr;
    list->ComparisonSlot = list->RMSStars = nullptr;
    list->ClearPhotometry(FALSE);
  }
  // The place is saved while the window still exists.
  if (app) SavePlace(&app->settings.Photometry.Window, TRUE);
  ReportClosed(PhotometryTool);
  // The application must not keep an active view that goes away with this window.
  if (app && Pane && app->activeImageView == Pane->ImageView) app->SetActiveImageView(nullptr);
  // The bars are kept in locals because the window's own pointers are cleared next. They are
  // detached before CWindow::Done and then released here, once each.
  view::CView* status = statusBar;
  view::CView* tools = toolBox;
  SetStatusBar(nullptr);
  SetToolBox(nullptr);
  vwin::CWindow::Done();
  for (view::CView* v : {status, tools})
    if (v) {
      v->Done();
      delete v;
    }
}

}  // namespace qpmtool
