// The script editor window.
#include "tools/ocleditor.h"

#include <atomic>
#include <cstring>

#include "shell/qmsg.h"
#include "shell/tavo.h"
#include "textdoc/textdoc.h"
#include "views/vcore.h"
#include "views/vdlg.h"
#include "views/vlayout.h"
#include "views/vstock.h"
#include "views/vwin.h"

namespace qocltool {

namespace {

// A tool window around a text view, which also supplies its menu and status bar. Init creates the
// text before the window, and CreateInterior places it in a container that NewRect keeps fitted.
// Commands go to the window first and then to the text, and CanClose asks about unsaved text. Done
// takes these parts down in reverse order of dependence.
constexpr uint32_t kEditorStyle = 0x0B6F;
std::atomic<uint32_t> gInitCount{0};

using vlayout::ScaleY;

qtool::CToolWindow* MakeEditor(uint32_t) {
  Init_();
  auto* w = new COCLEditor;
  w->Init();
  return w;
}

const struct TInstall {
  TInstall() { appcore::SetToolFactory(OCLEditorTool, MakeEditor); }
} gInstall;

}  // namespace

void Init_() {
  // fetch_add returns the count before the increment, so the first caller gets 0 and goes on,
  // while later ones return.
  if (gInitCount.fetch_add(1) >= 1) return;
  textdoc::Init_();
  vcore::Init_();
  view::Init_();
  vdata::Init_();
  vwin::Init_();
  qtool::Init_();
  qmsg::Init_();
  appcore::Init_();
}

COCLEditor::COCLEditor() = default;

void COCLEditor::Init() {
  appcore::CTAVO* app = appcore::PTAVO;
  appcore::TWindowKeys keys = app ? app->settings.OCLEditor.Window : appcore::TWindowKeys{};
  // Raises missing or tiny stored sizes to 256 x 192, which also covers the empty keys used when
  // there is no application.
  if (keys.w < 256) keys.w = 256;
  if (keys.d < 192) keys.d = 192;
  text = new textdoc::CTextView;
  vcom::CRect r;
  r.Init(0, 0, keys.w, keys.d);
  text->Init(r);
  view::CMenuBar* menu = text->InitFriendMenu();
  view::CView* status = text->InitFriendStatusBar();
  SetMinSize(vlayout::ScaleX(256), ScaleY(192));
  const vcom::CRect place = ToolRect(keys, TRUE);
  vwin::CWindow::Init(place, kEditorStyle, "TAVO OCL Editor", menu, nullptr, status);
  // The framework may have changed the height while opening.
  if (rect.height != place.height) {
    vcom::CRect again = rect;
    again.height = place.height;
    NewRect(again);
  }
}

BOOLEAN COCLEditor::CreatePeerWindow() {
  const BOOLEAN ok = CToolWindow::CreatePeerWindow();
  if (appcore::CTAVO* app = appcore::PTAVO)
    if (app->settings.OCLEditor.Window.Maximized) Maximize();
  return ok;
}

void COCLEditor::CreateInterior() {
  if (interior) return;
  const vcom::CRect in = GetInterior();
  auto* node = new view::CNodeView;
  node->options &= ~view::voSelectable;
  node->Init(in);
  view::CNodeView::RegisterFirst(node);
  interior = node;
  container_ = new vdata::CDataContainer;
  vcom::CRect c;
  // Leaves a strip of 32 scaled units free below the text; NewRect must subtract the same amount.
  c.Init(0, 0, in.width, in.height - ScaleY(32));
  container_->Init(c, text);
  node->Register(container_);
}

void COCLEditor::NewRect(const vcom::CRect& r) {
  CToolWindow::NewRect(r);
  // Init can call NewRect before the interior exists, so both pointers are tested.
  if (interior && container_) {
    vcom::CRect c;
    c.Init(0, 0, interior->rect.width, interior->rect.height - ScaleY(32));
    container_->NewRect(c);
  }
}

BOOLEAN COCLEditor::CanClose() {
  if (!text || text->IsSaved()) return TRUE;
  const char* name = text->fileName[0] ? text->fileName : vdata_::_Untitled;
  const uint32_t a = vdlg::DoMessageBox(text, 2, vdlg::mbYesNoCancel, 3, 4, text->dataName, vdata_::_NotSaved,
                                        name, vdata_::_SaveIt, vstock::piQMarkBlue32);
  if (a == vdlg::anCancel) return FALSE;
  if (a == vdlg::anYes) {
    text->Send(vcore::evCommand, vdata::cmFileSave, nullptr);
    // A save that failed or was cancelled keeps the window and the text.
    return text->IsSaved();
  }
  // Answering No marks the text as saved, so another CanClose lets it go without asking again.
  text->SetSaved(1);
  return TRUE;
}

void COCLEditor::ReceiveEvent(vcore::TEvent* e) {
  // Both flags are read before the base class handles the event, because nothing of the window may
  // be used after a close.
  const bool command = (e->type & vcore::evCommandMask) != 0;
  const bool closing = command && e->code == view::cmClose;
  CToolWindow::ReceiveEvent(e);
  if (closing) return;  // the window may be gone
  // The text view's menu commands come through the window.
  if (text && !e->stopped && command && !vcore::RoutedThrough(e, text)) text->ReceiveEvent(e);
}

void COCLEditor::Done() {
  if (appcore::CTAVO* app = appcore::PTAVO) SavePlace(&app->settings.OCLEditor.Window, TRUE);
  ReportClosed(OCLEditorTool);
  // The bars come from the text view, so the window lets go of them before the text disposes of
  // them.
  SetStatusBar(nullptr);
  SetMenuBar(nullptr);
  if (text) text->DoneFriendWinViews();
  if (container_) {
    // Taken off its owner first, so that the interior no longer refers to the container deleted
    // here. The text it shows is deleted after it.
    if (container_->owner) container_->owner->Forget(container_);
    container_->Done();
    delete container_;
    container_ = nullptr;
  }
  if (text) {
    text->Done();
    delete text;
    text = nullptr;
  }
  vwin::CWindow::Done();
}

}  // namespace qocltool
