// The catalogue record of the star sheet's selected star in a small window of
// its own; one such window at most.
#include <cstring>

#include "shell/tavo.h"
#include "internal.h"
#include "catalog/catalog.h"
#include "image/stars.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "photometry/sheets.h"
#include "textdoc/textview.h"
#include "views/vmsg_.h"

namespace qpmtool {

namespace {

constexpr uint32_t kLookupStyle = 2383;

// CreateInterior makes the text box and the button and sets these pointers after the node's own
// Init, so a resize may arrive while either is still null; Layout then does nothing.
class CLookupInterior : public view::CNodeView {
 public:
  vdata::CDataContainer* Box = nullptr;
  vcont::CButton* Close = nullptr;
  void NewRect(const vcom::CRect& r) override {
    view::CNodeView::NewRect(r);
    Layout();
  }
  // Where ScaleX returns its argument and the node is 200 high, the box runs from 4 to 168 and the
  // button from 174 to 196. A node lower than 36 gives the box height 0, not a negative one.
  void Layout() {
    if (!Box || !Close) return;
    const int32_t w = rect.width, h = rect.height;
    Box->NewRect(Rect(0, ScaleX(4), w, h - ScaleX(36) > 0 ? h - ScaleX(36) : 0));
    Close->NewRect(Rect(w - ScaleX(88), h - ScaleX(26), ScaleX(80), ScaleX(22)));
  }
};

}  // namespace

CCatalogLookupWindow::CCatalogLookupWindow() : Text(nullptr) {}

// The text view comes first because the window's own Init is handed the status bar that the text
// view makes.
void CCatalogLookupWindow::Init() {
  appcore::CTAVO* app = appcore::PTAVO;
  const appcore::TPhotometrySettings& s = app->settings.Photometry;
  Text = new textdoc::CTextView;
  Text->Init(Rect(0, 0, 100, 100));
  view::CView* status = Text->InitFriendStatusBar();
  vwin::CWindow::Init(ToolRect(s.CatalogLookupX, s.CatalogLookupY, s.CatalogLookupW, s.CatalogLookupD),
                      kLookupStyle, "Selected star catalog data", nullptr, nullptr, status);
}

void CCatalogLookupWindow::CreateInterior() {
  if (interior || !Text) return;
  const vcom::CRect in = GetInterior();
  auto* node = new CLookupInterior;
  node->options &= ~view::voSelectable;
  node->align = view::alGrowW | view::alGrowH;
  node->Init(in);
  view::CNodeView::RegisterFirst(node);
  interior = node;
  node->Box = new vdata::CDataContainer;
  // This rectangle and the button's are placeholders; the Layout call at the end sets the real
  // ones from the node's size.
  node->Box->Init(Rect(0, 0, 100, 100), Text);
  node->Register(node->Box);
  node->Close = new vcont::CButton;
  node->Close->Init(Rect(0, 0, 80, 22), view::cmClose, uint32_t(std::strlen(vmsg_::_Close)), vmsg_::_Close, -1);
  node->Register(node->Close);
  node->Layout();
}

BOOLEAN CCatalogLookupWindow::CreatePeerWindow() {
  const BOOLEAN ok = CToolWindow::CreatePeerWindow();
  if (appcore::PTAVO && appcore::PTAVO->settings.Photometry.CatalogLookupMaximized) Maximize();
  return ok;
}

// Takes things down from the outside in: the status bar and box that depend on the text view go
// before it is deleted, and the window's place is read before the base class ends the window.
void CCatalogLookupWindow::Done() {
  SetStatusBar(nullptr);
  if (Text) Text->DoneFriendWinViews();
  if (auto* node = dynamic_cast<CLookupInterior*>(interior)) {
    view::Release(node->Close);
    view::Release(node->Box);
  }
  if (Text) {
    Text->Done();
    delete Text;
    Text = nullptr;
  }
  if (appcore::CTAVO* app = appcore::PTAVO) {
    appcore::TPhotometrySettings& s = app->settings.Photometry;
    BOOLEAN max = FALSE;
    SavePlace(&s.CatalogLookupX, &s.CatalogLookupY, &s.CatalogLookupW, &s.CatalogLookupD, &max);
    s.CatalogLookupMaximized = max;
    // Clears the slot only if it holds this window, so the next lookup builds a new one instead of
    // using a deleted pointer.
    if (app->tools[appcore::ToolCount] == this) app->tools[appcore::ToolCount] = nullptr;
  }
  CToolWindow::Done();
}

void CStarSheet::LookupCatalog() {
  qimg::CPixels* p = Owner ? Owner->Pixels : nullptr;
  if (!p) return;
  uint32_t row = 0, column = 0;
  GetSelCellNumber(&row, &column);
  qcat::CStarTreeElem* s = StarOfRow(row);
  if (!s || !s->CatalogStar || !s->CatalogStar->Name[0] || !p->CatalogData) return;
  appcore::CTAVO* app = appcore::PTAVO;
  const appcore::TAstrometrySettings& a = app->settings.Astrometry;
  // The plate, the catalogue type and the folder must come from the same side, primary or
  // secondary.
  const bool primary = s->FromPrimary != 0;
  qcat::CCatalogPlate* plate = primary ? p->CatalogData->Primary : p->CatalogData->Secondary;
  if (!plate) return;
  const int32_t type = primary ? a.CatalogType : a.CatalogType2;
  const char* folder = primary ? a.CatalogPath : a.CatalogPath2;
  // The folder comes from the present settings, so it suits the plate only while both name the
  // same catalogue type.
  if (plate->CatalogType != type) {
    const char* l1 = "Cannot lookup catalog, used catalog differs from default one.";
    const char* l2 = "Either the default catalog configuration was changed";
    const char* l3 = "or other that default catalog was used in Photometry Task.";
    app->Message(appcore::mtInfo, uint32_t(std::strlen(l1)), l1, uint32_t(std::strlen(l2)), l2,
                 uint32_t(std::strlen(l3)), l3);
    return;
  }
  // LookupStar is told 4095, which keeps the last zero byte as the terminator; a lookup that
  // writes nothing leaves the text empty, and no window opens.
  char text[4096] = {};
  plate->LookupStar(uint32_t(std::strlen(folder)), folder, uint32_t(std::strlen(s->CatalogStar->Name)),
                    s->CatalogStar->Name, 4095, text);
  if (!text[0]) return;
  // The cast is unchecked, so this slot must hold nothing but a lookup window.
  auto* w = static_cast<CCatalogLookupWindow*>(app->tools[appcore::ToolCount]);
  if (!w) {
    w = new CCatalogLookupWindow;
    w->Init();
    app->tools[appcore::ToolCount] = w;
    if (view::PBackground) view::PBackground->Register(w);
    w->Show();
  }
  w->Select();
  // An open window is used again, so the previous star's record has to go first.
  w->Text->Clear();
  w->Text->SetSaved(TRUE);
  w->Text->InsertText(text, std::strlen(text));
}

}  // namespace qpmtool
