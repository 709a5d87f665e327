// The editor window: start position and size, font, the question about unsaved
// text on closing and the data-view protocol with its view.
#include "editor_window.h"

#include <cstring>

#include "basetools/vcom_sys.h"
#include "basetools/vscan.h"
#include "runlib/Str.h"
#include "views/vcore.h"
#include "views/vdlg.h"
#include "views/vfont.h"
#include "views/vstock.h"

// Runs the editor window from its stored settings to their saving at the end. BuildEditor creates
// the view, then its menu, tool box and status bar, and reads place and font from the registry
// before the window is initialised; Done writes them back under the same key from EditorKey. An
// event passes the window's own handling first, where a close can be held back for unsaved text,
// then the base class and last the view. The window owns the view, the container and the font it
// loaded.
CEditor::CEditor() : view(nullptr), titleLocked(0), container(nullptr), font(nullptr) { options |= 0x800; }

// high is the last valid index of key. The root is copied with a bound of at most 34, so that in a
// 256-byte buffer it cannot use up the room needed for the editor's name.
void EditorKey(uint32_t high, char* key) {
  Str::CopyA(high < 34 ? high : 34, key, 63, vcore::RegistryIniRoot);
  Str::AppendA(high, key, 255, textdoc::rnTextEditor);
}

void CEditor::CreateInterior() {
  if (!container) container = vdata::CreateDataInterior(this, view);
}

void CEditor::ReceiveEvent(vcore::TEvent* e) {
  BOOLEAN command = (e->type & vcore::evCommandMask) != 0;
  if (!e->stopped && view && !view->IsSaved() &&
      ((command && e->code == view::cmClose) || (e->type == vcore::evNotification && e->code == 1))) {
    const char* name = view->fileName[0] ? view->fileName : vdata_::_Untitled;
    uint32_t a = vdlg::DoMessageBox(view, 2, vdlg::mbYesNoCancel, 3, 4, view->dataName, vdata_::_NotSaved, name,
                                    vdata_::_SaveIt, vstock::piQMarkBlue32);
    if (a == vdlg::anCancel) {
      StopEvent(e);
      return;
    }
    if (a == vdlg::anYes) {
      // Send reports nothing that is used here; whether the save worked is read from the view's
      // saved state afterwards.
      view->Send(vcore::evCommand, vdata::cmFileSave, nullptr);
      // A save that failed or was cancelled keeps the window and the text.
      if (!view->IsSaved()) {
        StopEvent(e);
        return;
      }
    } else {
      // The answer No marks the text as saved without writing it, so a further close event does
      // not ask again.
      view->SetSaved(1);
    }
  }
  if (command && !e->stopped) {
    switch (e->code) {
      case vdata::cmTitleChanged:
        if (e->data == view && !titleLocked && view) {
          const char* t = view->title[0] ? view->title : view->dataName;
          SetWinTitle(uint32_t(std::strlen(t)), t);
        }
        break;
      case vdata::cmLockTitle:
        titleLocked = 1;
        StopEvent(e);
        return;
      case vdata::cmUnlockTitle:
        titleLocked = 0;
        StopEvent(e);
        return;
      case vdata::cmResizeWindow:
        if (e->data) Recreate(*static_cast<const vcom::CRect*>(e->data));
        break;
      case vdata::cmExchangeView:
        if (container) {
          // The reply travels in the same event: its code becomes cmViewReturned and its data the
          // old view, which the sender gets back. The cast leaves view null when the new one is
          // not a text view, so users of view must test it.
          vdata::CDataView* old = container->ExchangeView(static_cast<vdata::CDataView*>(e->data));
          view = dynamic_cast<textdoc::CTextView*>(container->dataView);
          e->code = vdata::cmViewReturned;
          e->data = old;
        }
        return;
    }
  }
  // Worked out before the base class handles the event, so that the test after it reads neither
  // the window nor the event.
  BOOLEAN closing = command && e->code == view::cmClose;
  vwin::CWindow::ReceiveEvent(e);
  if (closing) return;  // the window may be gone
  // Commands that came up from the view itself are not handed back to it.
  if (view && !e->stopped && !vcore::RoutedThrough(e, view) &&
      (command || (e->type == vcore::evNotification && (state & 2))))
    view->ReceiveEvent(e);
  if (e->type == vcore::evDrop && (state & 2)) StopEvent(e);
}

// The window made anew at its place with the size asked, its title and bars
// kept.
void CEditor::Recreate(const vcom::CRect& size) {
  vcom::CRect r = rect;
  r.width = size.width;
  r.height = size.height;
  // Noted before the old window goes, so that selection is given back only to a window that had
  // it.
  BOOLEAN wasSel = IsSelected();
  Hide();
  DeletePeerWindow();
  style |= 0x200;
  NewRect(r);
  CreatePeerWindow();
  Show();
  if (wasSel) Select();
}

void CEditor::Done() {
  char key[256];
  EditorKey(HIGH(key), key);
  vscan::CRegScannerA reg;
  if (reg.Create(0, "", HIGH(key), key, HKEY_CURRENT_USER)) {
    // For a maximized or minimized window the restore rectangle is stored, so the next start gets
    // the normal size and place.
    vcom::CRect r = (IsMaximized() || IsMinimized()) ? restoreRect : rect;
    if (reg.CreateSection(6, "Window") && reg.SetSection(6, "Window")) {
      reg.SetKeyInt(1, "x", r.left);
      reg.SetKeyInt(1, "y", r.top);
      reg.SetKeyInt(1, "w", r.width);
      reg.SetKeyInt(1, "d", r.height);
    }
    if (view && view->gc && view->gc->font) {
      char text[256];
      vfont::FontToString(view->gc->font, HIGH(text), text);
      // Back to the root first; otherwise the font section would be looked up from inside
      // "Window", where BuildEditor does not search for it.
      reg.SetRootSection();
      if (reg.CreateSection(4, "Font") && reg.SetSection(4, "Font")) reg.SetKeyStr(0, "", HIGH(text), text);
    }
  }
  reg.Done();
  // The bars leave the window before the view releases them.
  SetToolBox(nullptr);
  SetStatusBar(nullptr);
  SetMenuBar(nullptr);
  if (view) view->DoneFriendWinViews();
  // The container and the view are ours to release.
  view::Release(container);
  if (view) {
    view->Done();
    delete view;
    view = nullptr;
  }
  // The font is released last, after the view and the base window that may still use it. The local
  // copy keeps the pointer while the member is already cleared.
  vfont::TFont* f = font;
  font = nullptr;
  vwin::CWindow::Done();
  if (f) vfont::ReleaseFont(f);
}

void InitEditorModules() {
  textdoc::Init_();
  if (!view::PBackground) {
    // The object is not stored here: the guard above and the later uses of PBackground rely on
    // Init to set that pointer.
    auto* b = new view::CBackground;
    b->Init();
  }
}

CEditor* BuildEditor(int argc, char** argv) {
  auto* v = new textdoc::CTextView();
  v->CTextDoc::options |= textdoc::toEditorSettings | textdoc::toRecentFiles;
  vcom::CRect r;
  r.Init(20, 20, 480, 384);
  v->Init(r);
  auto* w = new CEditor();
  w->options |= 0xC0000000u;
  w->view = v;
  view::CMenuBar* menu = v->InitFriendMenu();
  vtool::CToolBox* box = v->InitFriendToolBox();
  view::CView* status = v->InitFriendStatusBar();
  char key[256];
  EditorKey(HIGH(key), key);
  vscan::CRegScannerA reg;
  if (reg.Init(0, "", HIGH(key), key, HKEY_CURRENT_USER)) {
    int32_t x;
    if (reg.SetSection(6, "Window")) {
      // A value that is not in the registry leaves its default from r.Init in place, so a partly
      // filled section still works.
      if (reg.GetKeyInt(1, "x", &x)) r.left = x;
      if (reg.GetKeyInt(1, "y", &x)) r.top = x;
      // A size of 0 or less would give a window that cannot be seen or grabbed.
      if (reg.GetKeyInt(1, "w", &x) && x > 0) r.width = x;
      if (reg.GetKeyInt(1, "d", &x) && x > 0) r.height = x;
    }
    reg.SetRootSection();
    char text[256];
    if (reg.SetSection(4, "Font") && reg.GetKeyStr(0, "", HIGH(text), text) && text[0]) {
      w->font = vfont::StringToFont(text);
      if (w->font) v->SetFont(w->font);
    }
  }
  reg.Done();
  char title[80];
  Str::CopyA(79, title, HIGH(v->dataName), v->dataName);
  w->Init(r, 0x8000001Fu, title, menu, box, status);
  w->SetWinIcon(DefaultIcon(32), DefaultIcon(16));
  if (view::PBackground) view::PBackground->Register(w);
  if (argc > 1 && argv[1] && argv[1][0]) {
    char path[sizeof v->fileName], err[128];
    // A name too long for the view is refused whole, never cut to another name.
    if (strnlen(argv[1], sizeof path) >= sizeof path) {
      vcom::GetErrorMessageA(ERROR_FILENAME_EXCED_RANGE, HIGH(err), err);
      vdlg::DoMessageBox(v, 2, vdlg::mbOK, 1, 4, textdoc_::_Title, vdata_::_OpenFailed, argv[1], err,
                         vstock::piInfo32);
    } else {
      Str::CopyA(HIGH(path), path, HIGH(path), argv[1]);
      if (!v->Open(HIGH(path), path, HIGH(err), err))
        vdlg::DoMessageBox(v, 2, vdlg::mbOK, 1, 4, textdoc_::_Title, vdata_::_OpenFailed, path, err,
                           vstock::piInfo32);
    }
  }
  w->Select();
  w->Show();
  v->Select();
  return w;
}
