// The astrometry window: its tool box, status bar, name label and star
// sheet, the commands and notifications, and the refresh rules.
#include "astrometry/astrometry.h"

#include <cstdio>
#include <cstring>

#include "shell/icons.h"
#include "shell/tavo.h"
#include "numwork/nnet.h"
#include "astrometry/starsheet.h"
#include "catalog/catalog.h"
#include "fits/coords.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "devices/teldrv.h"
#include "devtools/telescope.h"
#include "views/vdlg.h"
#include "views/vgr.h"
#include "views/vlayout.h"
#include "views/vstock.h"

namespace qamtool {

namespace {

constexpr uint32_t kWindowStyle = vwin::wsCaption | vwin::wsCloseBox | vwin::wsSizeable | vwin::wsMaximizeBox |
                                  vwin::wsOwned;
// Set by Init and cleared by Done, so it is null while no window is open; users of Window have to
// test for that.
CAstrometryWindow* theWindow = nullptr;

constexpr auto& R = vlayout::Rect;

appcore::CWorkspace* Settings() { return appcore::PTAVO ? &appcore::PTAVO->settings : nullptr; }

qtool::CToolWindow* MakeWindow(uint32_t) {
  auto* w = new CAstrometryWindow;
  w->Init();
  return w;
}

// Called through the hook that InstallAstrometryWindow sets. A change to an image other than the
// active one is ignored, because the sheet shows the active image's stars.
void StarsChanged(qimg::CPixels* image) {
  if (theWindow && image && image == CAstrometryWindow::ActiveImage()) theWindow->Update();
}

qteldrv::CDriver* Mount() { return appcore::PTAVO ? appcore::PTAVO->telescopeDriver : nullptr; }
bool MountConnected() { return Mount() && Mount()->IsConnected(); }

uint32_t MatchedPairs(qimg::CPixels* p) {
  return p->CatalogData ? p->CatalogData->PrimaryPairs.count + p->CatalogData->SecondaryPairs.count : 0;
}

// One tool box entry; command 0 marks a separator. The icons are held by address, so the table
// does not depend on icons being loaded when it is built, and Init reads them when it makes the
// buttons.
struct TCommandRow {
  uint32_t command;
  vgr::TIcon** icon;
  vgr::TIcon** grey;
  bool check;
  const char* text;
};

const TCommandRow kCommands[] = {
    {cmFindStars, &appcore::iconFindStars, &appcore::giconFindStars, false, "Find stars"},
    {cmClearStars, &appcore::iconClearStars, &appcore::giconClearStars, false, "Clear detected stars"},
    {0, nullptr, nullptr, false, nullptr},
    {cmToggleStars, &appcore::iconToggleStars, &appcore::giconToggleStars, true,
     "Toggle detected stars highlighting"},
    {cmToggleCatalog, &appcore::iconToggleCatalog, &appcore::giconToggleCatalog, true,
     "Toggle catalog stars highlighting"},
    {0, nullptr, nullptr, false, nullptr},
    {cmSearchParams, &appcore::iconCpuFindStars1, &appcore::giconCpuFindStars1, false, "Parameters for star search"},
    {cmPlateParams, &appcore::iconPlateParams, &appcore::giconPlateParams, false, "Plate parameters"},
    {cmCatalogParams, &appcore::iconCatalogParams, &appcore::giconCatalogParams, false, "Catalog parameters"},
    {cmMatchParams, &appcore::iconMatchParams, &appcore::giconMatchParams, false, "Match parameters"},
    {0, nullptr, nullptr, false, nullptr},
    {cmSolvePlate, &appcore::iconCalcAstrometry, &appcore::giconCalcAstrometry, false, "Automatically solve plate"},
    {0, nullptr, nullptr, false, nullptr},
    {cmHandSolve, &appcore::iconHandMatch, &appcore::giconHandMatch, false,
     "Solve plate by manual marking of stars"},
    {0, nullptr, nullptr, false, nullptr},
    {cmCopyToTelescope, &appcore::iconSetTelescopeCoordinates, &appcore::giconSetTelescopeCoordinates, false,
     "Copy image center coordinates to the Telescope \"New RA/Dec\" fields"},
    {cmSyncTelescope, &appcore::iconSyncTelescopeCoordinates, &appcore::giconSyncTelescopeCoordinates, false,
     "Synchronize telescope with image center coordinates"},
    {0, nullptr, nullptr, false, nullptr},
    {cmTextReport, &appcore::iconTextReport, &appcore::giconTextReport, false, "Generate text report"},
    {0, nullptr, nullptr, false, nullptr},
    {cmCurvatureToImage, &appcore::iconFieldCurvatureToImage, &appcore::giconFieldCurvatureToImage, true,
     "Use actual field curvature to solve image"},
    {0, nullptr, nullptr, false, nullptr},
    {cmCalcCurvature, &appcore::iconCalculateFieldCurvature, &appcore::giconCalculateFieldCurvature, false,
     "Calculate field curvature from matched plate"},
    {cmDeleteCurvature, &appcore::iconDeleteFieldCurvature, &appcore::giconDeleteFieldCurvature, false,
     "Delete actual field curvature information"},
    {cmLoadCurvature, nullptr, nullptr, false, "Load actual field curvature information"},
    {cmSaveCurvature, nullptr, nullptr, false, "Save actual field curvature information"},
    {cmShowOffsetMap, &appcore::iconDisplayXYOffset, &appcore::giconDisplayXYOffset, false,
     "Show field curvature displacement"},
    {cmShowXMap, &appcore::iconDisplayXOffset, &appcore::giconDisplayXOffset, false,
     "Show field curvature in the X axis"},
    {cmShowYMap, &appcore::iconDisplayYOffset, &appcore::giconDisplayYOffset, false,
     "Show field curvature in the Y axis"},
};

// Kept apart because Init adds these rows just when the network setting is on. Switching the
// setting while the window is open changes no buttons, so ReceiveEvent and NetworkCommand test it
// as well.
const TCommandRow kNetworkCommands[] = {
    {cmOpenNetwork, nullptr, nullptr, false, "Open Neural Network"},
    {cmSaveNetwork, nullptr, nullptr, false, "Save Neural Network"},
    {cmTrainNetwork, &appcore::iconCpuFindStars, &appcore::giconCpuFindStars, false, "Train Neural Network"},
    {cmTestNetwork, &appcore::iconFindStars, &appcore::giconFindStars, false, "Test Neural Network"},
};

// The shell offers the tool once the library is loaded.
const struct TInstall {
  TInstall() { InstallAstrometryWindow(); }
} gInstall;

}  // namespace

CAstrometryWindow* Window() { return theWindow; }

// Gives the shell the maker of the window and the image code its hook for changed stars. The
// static gInstall calls this on loading, so nothing here may rely on settings or an open window.
void InstallAstrometryWindow() {
  appcore::SetToolFactory(AstrometryTool, MakeWindow);
  qimg::SetStarsChangedHook(StarsChanged);
}

// Status bar

CStatusBar::CStatusBar() : text{} {
  // The context is set before Init, which reads its font for the bar's height.
  SetGContext(7);
  // The bar takes no selection itself; ReceiveEvent selects the window on a click instead.
  options &= ~view::voSelectable;
  options |= view::voStatusBar;
  std::snprintf(text, sizeof text, "%s", "Image not solved");
}

void CStatusBar::Init() {
  vfont::TFont* font = gc ? gc->font : nullptr;
  // Text height plus 8 leaves 4 pixels above and below, matching the offset of 4 in PaintView.
  view::CView::Init(R(0, 0, 100, vgr::GetTextD(font) + 8));
  align = view::alBottomBar;
}

// The text is copied, so callers may pass a local buffer as Update does; what does not fit the
// bar's own buffer is cut.
void CStatusBar::SetText(const char* t) {
  std::snprintf(text, sizeof text, "%s", t);
  InvalidateView();
}

void CStatusBar::PaintView(vgr::CDeviceContext* dc) {
  dc->Rectangle(0, 0, rect.width, rect.height);
  if (vgr::TGContext* g = vgr::GetPGContext(19)) dc->SetGContext(g);
  dc->OutTextXY(4, 4, text);
  dc->ShadedFrame(0, 2, rect.width, rect.height - 4, 1);
}

void CStatusBar::ReceiveEvent(vcore::TEvent* e) {
  if (!e->stopped && e->type == vcore::evButtonDown) {
    vwin::CWindow* w = GetWindow();
    if (w && !(w->state & view::vsSelected)) w->Select();
  }
  view::CView::ReceiveEvent(e);
}

// Window

CAstrometryWindow::CAstrometryWindow()
    : sheet(nullptr), nameLabel(nullptr), name{}, network(nullptr), tools(nullptr), bar(nullptr), report(nullptr) {}

qimg::CImageView* CAstrometryWindow::ActiveView() {
  // The cast is unchecked: the shell's active view must be a CImageView.
  return appcore::PTAVO ? static_cast<qimg::CImageView*>(appcore::PTAVO->activeImageView) : nullptr;
}

qimg::CPixels* CAstrometryWindow::ActiveImage() {
  qimg::CImageView* v = ActiveView();
  return v ? v->Pixels : nullptr;
}

// high leaves out the ending zero, so title needs high + 1 bytes. With a curvature defined, the
// title is built in a larger buffer and cut by CopyUTF8 to at most 79 bytes, so a long file name
// loses the ON or OFF at the end rather than splitting a character.
void CAstrometryWindow::BuildTitle(uint32_t high, char* title) const {
  appcore::CWorkspace* s = Settings();
  if (!s || !s->Astrometry.FieldCurvatureDefined)
    std::snprintf(title, high + 1, "%s", "Astrometry");
  else {
    char t[320];
    std::snprintf(t, sizeof t, "Astrometry (Field Curvature: %s [%s])", s->Astrometry.FieldCurvatureFileName,
                  s->Astrometry.FieldCurvatureToImage ? "ON" : "OFF");
    CopyUTF8(high < 79 ? high : 79, title, t);
  }
}

// Makes the tool box and status bar first, since the base Init takes them, then the label and
// sheet, which are registered in the window. Layout and Update come last because they work on all
// of these.
void CAstrometryWindow::Init() {
  theWindow = this;
  appcore::CWorkspace* s = Settings();
  SetMinSize(256, 192);
  tools = new vtool::CToolBox;
  tools->Init(R(0, 0, 0, appcore::ToolIconSize + 8), vtool::tbWrap);
  tools->SetIconSize(appcore::ToolIconSize, appcore::ToolIconSize);
  tools->SetTarget(this);
  auto add = [&](const TCommandRow& c) {
    if (!c.command) {
      tools->AddSeparator(8);
      return;
    }
    // The icon variables are read at this point; a row without one gets a stock icon below if its
    // command is listed there.
    vgr::TIcon* icon = c.icon ? *c.icon : nullptr;
    vgr::TIcon* grey = c.grey ? *c.grey : nullptr;
    if (c.command == cmLoadCurvature) icon = vstock::piOpen, grey = vstock::giOpen;
    if (c.command == cmSaveCurvature || c.command == cmSaveNetwork) icon = vstock::piSave, grey = vstock::giSave;
    if (c.command == cmOpenNetwork) icon = vstock::piOpen, grey = vstock::giOpen;
    const uint32_t n = uint32_t(std::strlen(c.text));
    if (c.check)
      tools->AddCheckButton(c.command, icon, grey, n, c.text);
    else
      tools->AddButton(c.command, icon, grey, n, c.text);
  };
  for (const TCommandRow& c : kCommands) add(c);
  if (s && s->Astrometry.NeuralNetworkFindStars) {
    tools->AddSeparator(8);
    for (const TCommandRow& c : kNetworkCommands) add(c);
  }
  // The telescope links wait for a connected mount.
  tools->SetCommandEnabled(cmCopyToTelescope, MountConnected());
  tools->SetCommandEnabled(cmSyncTelescope, MountConnected());
  if (s) {
    tools->SetCommandChecked(cmCurvatureToImage, s->Astrometry.FieldCurvatureToImage != 0);
  }
  SyncHighlightButtons();
  bar = new CStatusBar;
  bar->Init();
  const appcore::TWindowKeys keys = s ? s->Astrometry.Window : appcore::TWindowKeys{};
  vcom::CRect r = ToolRect(keys, TRUE);
  char title[80];
  BuildTitle(79, title);
  vwin::CWindow::Init(r, kWindowStyle, title, nullptr, tools, bar);
  std::snprintf(name, sizeof name, "%s", "(No image selected)");
  nameLabel = new vcont::CStaticText;
  nameLabel->Init(R(4, 4, 200, 18), 127, name);
  Register(nameLabel);
  sheet = new CStarSheet;
  sheet->Init(R(0, 26, 200, 100));
  Register(sheet);
  Layout();
  Update();
}

BOOLEAN CAstrometryWindow::CreatePeerWindow() {
  const BOOLEAN ok = qtool::CToolWindow::CreatePeerWindow();
  appcore::CWorkspace* s = Settings();
  // Maximizing waits until the base class has made the system window.
  if (ok && s && s->Astrometry.Window.Maximized) Maximize();
  return ok;
}

// A 300 x 200 interior gives a label 292 wide at (4, 4) and a sheet from row 26, 300 x 174. Sizes
// stop at 1 when the window is too small. The null tests let NewRect call this before Init has
// made the label and sheet, or after Done has deleted them.
void CAstrometryWindow::Layout() {
  const vcom::CRect in = GetInterior();
  if (nameLabel) nameLabel->NewRect(R(4, 4, in.width > 8 ? in.width - 8 : 1, 18));
  const int32_t top = 4 + 18 + 4;
  if (sheet) sheet->NewRect(R(0, top, in.width > 0 ? in.width : 1, in.height > top ? in.height - top : 1));
}

void CAstrometryWindow::NewRect(const vcom::CRect& r) {
  qtool::CToolWindow::NewRect(r);
  Layout();
}

// Takes the window down in an order that matters: the place is saved while the window still
// stands, theWindow is cleared so that StarsChanged stops calling Update, and the parts are
// removed before the base Done runs.
void CAstrometryWindow::Done() {
  if (appcore::CWorkspace* s = Settings()) SavePlace(&s->Astrometry.Window, TRUE);
  ReportClosed(AstrometryTool);
  delete network;
  network = nullptr;
  if (theWindow == this) theWindow = nullptr;
  for (view::CView** v : {reinterpret_cast<view::CView**>(&nameLabel), reinterpret_cast<view::CView**>(&sheet)})
    if (*v) {
      // Leaving the owner first keeps it from reaching a deleted view.
      if ((*v)->owner) (*v)->owner->Forget(*v);
      (*v)->Done();
      delete *v;
      *v = nullptr;
    }
  if (bar) {
    // The window drops its pointer before the bar is deleted; the tool box below goes the same
    // way.
    SetStatusBar(nullptr);
    bar->Done();
    delete bar;
    bar = nullptr;
  }
  if (tools) {
    SetToolBox(nullptr);
    tools->Done();
    delete tools;
    tools = nullptr;
  }
  vwin::CWindow::Done();
}

// The buttons work in reverse: pressed means the marks are hidden, so a set paint bit gives an
// unpressed button. Without settings the options are taken as 73.
void CAstrometryWindow::SyncHighlightButtons() {
  appcore::CWorkspace* s = Settings();
  const uint32_t options = s ? uint32_t(s->Main.PaintOptions) : 73u;
  tools->SetCommandChecked(cmToggleStars, !(options & qimg::poStars));
  tools->SetCommandChecked(cmToggleCatalog, !(options & qimg::poCatalog));
}

// Brings one view into line with the buttons. Pairs follow the catalogue button, having none of
// their own. The view is redrawn if its bits really changed, so the call in each Update with an
// image costs no needless painting.
void CAstrometryWindow::CopyHighlightToView(qimg::CImageView* v) {
  if (!v) return;
  const uint32_t before = v->PaintOptions;
  if (tools->IsCommandChecked(cmToggleStars))
    v->PaintOptions &= ~qimg::poStars;
  else
    v->PaintOptions |= qimg::poStars;
  if (tools->IsCommandChecked(cmToggleCatalog))
    v->PaintOptions &= ~uint32_t(qimg::poCatalog | qimg::poPairs);
  else
    v->PaintOptions |= qimg::poCatalog | qimg::poPairs;
  if (v->PaintOptions != before) v->InvalidateView();
}

void CAstrometryWindow::Highlight(uint32_t command) {
  appcore::CWorkspace* s = Settings();
  if (!s) return;
  // The button's state is read as the wanted one, already switched when the command arrives:
  // pressed clears the bits, unpressed sets them.
  const BOOLEAN pressed = tools->IsCommandChecked(command);
  const uint32_t bits = command == cmToggleStars ? uint32_t(qimg::poStars) : uint32_t(qimg::poCatalog | qimg::poPairs);
  if (pressed)
    s->Main.PaintOptions &= ~int32_t(bits);
  else
    s->Main.PaintOptions |= int32_t(bits);
  // ReceiveEvent answers this notice by setting the buttons from the settings again.
  appcore::PTAVO->BroadcastNotification(nullptr, qimg::ntPaintOptions);
}

// Deleting, saving and the three maps need a defined curvature. Loading and calculating are left
// out, since they are ways to get one.
void CAstrometryWindow::SetCurvatureCommands() {
  appcore::CWorkspace* s = Settings();
  const BOOLEAN defined = s && s->Astrometry.FieldCurvatureDefined;
  for (uint32_t c : {cmDeleteCurvature, cmSaveCurvature, cmShowOffsetMap, cmShowXMap, cmShowYMap})
    tools->SetCommandEnabled(c, defined);
}

// Brings label, buttons, status bar and sheet into line with the active image, or with there being
// none. It reads the state afresh, so it can follow any change; Init must have made the tool box
// and bar, which are used untested.
void CAstrometryWindow::Update() {
  qimg::CImageView* v = ActiveView();
  qimg::CPixels* p = v ? v->Pixels : nullptr;
  if (p)
    p->GetName(sizeof name - 1, name);
  else
    std::snprintf(name, sizeof name, "%s", "(No image selected)");
  if (nameLabel) nameLabel->SetText(sizeof name - 1, name);
  if (v && p) {
    tools->SetCommandEnabled(cmSolvePlate, TRUE);
    tools->SetCommandEnabled(cmHandSolve, TRUE);
    tools->SetCommandEnabled(cmCalcCurvature, p->CatalogMatched);
    CopyHighlightToView(v);
    if (!p->CatalogMatched) {
      bar->SetText("Image not solved");
    } else {
      char ra[40], dec[40], rx[16] = "N/A", ry[16] = "N/A", t[160];
      qcat::RAToStr(p->RA, sizeof ra - 1, ra, qcat::cfUnits);
      qcat::DecToStr(p->Dec, sizeof dec - 1, dec, qcat::cfUnits);
      double dx = 0, dy = 0, dr = 0;
      if (p->CalculateResiduals(&dx, &dy, &dr)) {
        std::snprintf(rx, sizeof rx, "%.2f", dx);
        std::snprintf(ry, sizeof ry, "%.2f", dy);
      }
      std::snprintf(t, sizeof t, "Matched stars: %u Image center RA: %s Dec: %s Residuals RA: %s\" Dec: %s\"",
                    MatchedPairs(p), ra, dec, rx, ry);
      bar->SetText(t);
    }
  } else {
    tools->SetCommandEnabled(cmSolvePlate, FALSE);
    tools->SetCommandEnabled(cmHandSolve, FALSE);
    tools->SetCommandEnabled(cmCalcCurvature, FALSE);
    bar->SetText("");
  }
  SetCurvatureCommands();
  bar->InvalidateView();
  if (sheet) sheet->UpdateTable(1);
}

// Moves the sheet to a star picked in the image. With echo at 0, a DS_Notify raised by
// SelRowNumber still marks the star but does not centre the view, so picking a star does not make
// the image jump. Nothing is done while the window is closing.
void CAstrometryWindow::SelectStar(uint32_t row) {
  if (!sheet || (winFlags & vwin::wfClosing)) return;
  sheet->echo = 0;
  sheet->SelRowNumber(row);
  sheet->echo = 1;
}

void CAstrometryWindow::FindStars() {
  qimg::CImageView* v = ActiveView();
  qimg::CPixels* p = v ? v->Pixels : nullptr;
  appcore::CWorkspace* s = Settings();
  if (!p || !s) return;
  vgr::SetStockMouse(11);
  const appcore::TMainSettings& m = s->Main;
  p->FindStars(m.Aperture, m.DeviationCount, m.NumberOfStarPixels, false, true, false);
  // Bit 2 of the search options asks for a second pass with the other aperture; its last argument
  // differs from the first pass too. Flux is calculated once, after both.
  if (m.SearchOptions & 2) p->FindStars(m.Aperture2, m.DeviationCount, m.NumberOfStarPixels, false, true, true);
  p->CalculateFlux();
  vgr::SetStockMouse(0);
  v->InvalidateView();
  Update();
}

void CAstrometryWindow::SolvePlate() {
  qimg::CImageView* v = ActiveView();
  qimg::CPixels* p = v ? v->Pixels : nullptr;
  if (!p) return;
  vgr::SetStockMouse(11);
  // Written as not greater than 0, so a scale that is zero, negative or not a number asks for the
  // plate parameters. The values returned in the locals are not used further; SolvePlate is called
  // on the image alone.
  if (!(p->SecPixX > 0) || !(p->SecPixY > 0)) {
    double sx, sy, px, py, f, ra, dec;
    uint32_t bx, by;
    qimg::GetPlateParameters(p, &sx, &sy, &px, &py, &bx, &by, &f, &ra, &dec);
  }
  char text[65] = {};
  p->SolvePlate(false, 64, text);
  if (p->CatalogMatched) {
    Update();
    v->InvalidateView();
  }
  vgr::SetStockMouse(0);
}

BOOLEAN CAstrometryWindow::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  // wParam is the pass number and lParam its time in milliseconds: an lParam of 1500 prints as
  // 1.500s.
  if (message == WM_TRAININGPASS) {
    char line[64];
    std::snprintf(line, sizeof line, "  Pass: %2u Time: %.3fs", unsigned(wParam), double(lParam) / 1000.0);
    vcore::Output(line);
    if (result) *result = 0;
    return TRUE;
  }
  return qtool::CToolWindow::ReceiveMsg(message, wParam, lParam, result);
}

// Commands come first: one handled here is stopped and does not reach the base class.
// Notifications are acted on and then passed to the base class, so its own handling still runs.
void CAstrometryWindow::ReceiveEvent(vcore::TEvent* e) {
  if (!e->stopped && (e->type & vcore::evCommandMask)) {
    appcore::CWorkspace* s = Settings();
    // Taken as handled unless a case says otherwise, so a command without an image to work on is
    // still used up.
    bool handled = true;
    qimg::CImageView* v = ActiveView();
    switch (e->code) {
      case cmFindStars: FindStars(); break;
      case cmClearStars:
        if (v && v->Pixels) {
          v->Pixels->EmptyStars(true);
          v->InvalidateView();
          Update();
        }
        break;
      case cmToggleStars: case cmToggleCatalog: Highlight(e->code); break;
      case cmSearchParams: {
        auto* d = new CSearchParamsDialog;
        d->Init(0);
        RunAndDispose(d, 2);
        break;
      }
      case cmPlateParams:
        if (v && v->Pixels) {
          auto* d = new CPlateParamsDialog;
          d->Init(v->Pixels);
          RunAndDispose(d, 2);
        }
        break;
      case cmCatalogParams: {
        auto* d = new CCatalogParamsDialog;
        d->Init();
        RunAndDispose(d, 2);
        break;
      }
      case cmMatchParams: {
        auto* d = new CMatchParamsDialog;
        d->Init();
        RunAndDispose(d, 2);
        if (v && s) {
          v->PaintOptions = uint32_t(s->Main.PaintOptions);
          v->InvalidateView();
        }
        break;
      }
      case cmSolvePlate: SolvePlate(); break;
      case cmHandSolve: HandSolvePlate(); break;
      case cmTextReport: CreateTextReport(); break;
      case cmCalcCurvature: case cmDeleteCurvature: case cmLoadCurvature: case cmSaveCurvature:
      case cmShowOffsetMap: case cmShowXMap: case cmShowYMap:
        CurvatureCommand(e->code);
        break;
      case cmCopyToTelescope: case cmSyncTelescope: TelescopeLink(e->code); break;
      case cmOpenNetwork: case cmSaveNetwork: case cmTrainNetwork: case cmTestNetwork:
        // With the setting off the command counts as unknown and goes on to the base class.
        if (!s || !s->Astrometry.NeuralNetworkFindStars) {
          handled = false;
          break;
        }
        NetworkCommand(e->code);
        break;
      case cmCurvatureToImage:
        if (s) {
          // The button's new state becomes the setting, and the broadcast lets the
          // ntFieldCurvature case below renew the title's ON or OFF.
          s->Astrometry.FieldCurvatureToImage = tools->IsCommandChecked(cmCurvatureToImage) ? 1 : 0;
          appcore::PTAVO->BroadcastNotification(nullptr, ntFieldCurvature);
        }
        break;
      default: handled = false; break;
    }
    if (handled) {
      StopEvent(e);
      return;
    }
  }
  if (!e->stopped && e->type == vcore::evNotification) {
    switch (e->code) {
      case appcore::ntActiveViewLeft:
        // The view left behind stops picking stars; the event may carry no view.
        if (auto* left = static_cast<qimg::CImageView*>(e->data))
          left->Mode &= ~uint32_t(qimg::vmHoverStar | qimg::vmSelectStar);
        break;
      case appcore::ntActiveViewChanged: {
        qimg::CImageView* now = ActiveView();
        if (now && now->Pixels && now->Pixels->Stars.count) {
          now->Mode |= qimg::vmHoverStar | qimg::vmSelectStar;
          now->InvalidateView();
        }
        Update();
        break;
      }
      case qimg::ntPaintOptions: SyncHighlightButtons(); break;
      case ntMountConnected: case ntMountReleased:
        tools->SetCommandEnabled(cmCopyToTelescope, e->code == ntMountConnected);
        tools->SetCommandEnabled(cmSyncTelescope, e->code == ntMountConnected);
        break;
      case ntFieldCurvature: {
        char title[80];
        BuildTitle(79, title);
        SetWinTitle(uint32_t(std::strlen(title)), title);
        SetCurvatureCommands();
        break;
      }
      case qimg::snStarSelected: {
        // The row of the picked star in the sheet's order (by flux).
        qimg::CPixels* p = ActiveImage();
        uint32_t row = 0;
        // GetOrderOfElem2 is the reverse of the lookup in StarOfRow, so both must use the same
        // order; a star the tree does not find selects nothing.
        if (p && e->data &&
            p->Stars.GetOrderOfElem2(static_cast<qcat::CStarTreeElem*>(e->data), &row))
          SelectStar(row);
        break;
      }
      default: break;
    }
  }
  qtool::CToolWindow::ReceiveEvent(e);
}

void CAstrometryWindow::TelescopeLink(uint32_t command) {
  qimg::CPixels* p = ActiveImage();
  // An RA of -1 or a Dec of 91 lies outside the valid ranges and marks a centre that is not known;
  // either one stops both commands.
  if (!p || p->RA == -1.0 || p->Dec == 91.0) return;
  if (command == cmCopyToTelescope) {
    // Without an open telescope window the copy does nothing.
    if (qteltool::CTelescopeWindow* t = qteltool::Window()) t->SetNewEQ(p->RA, p->Dec);
    return;
  }
  qteldrv::CDriver* d = Mount();
  // The driver is asked again instead of trusting the button, because the connection may have
  // ended since the last notification.
  if (!d || !d->IsConnected()) return;
  if (vdlg::DoMessageBox(this, 2, 3, 2, 4, "Confirm Telescope Synchronization", "Telescope coordinates will be set",
                         "to defined R.A. and Dec. values.", nullptr, vstock::piQMarkBlue32) != vdlg::anOK)
    return;
  // A mount that refuses the coordinates is said so: it still points where
  // it believed it did.
  if (!d->Synchronize(p->RA, p->Dec)) {
    char error[256] = {};
    d->GetLastError(sizeof error - 1, error);
    // The 28 is the length of the title string and must follow any change to it.
    appcore::ShowMessage(appcore::mtError, 28, "Cannot synchronize telescope", uint32_t(std::strlen(error)), error);
  }
}

}  // namespace qamtool
