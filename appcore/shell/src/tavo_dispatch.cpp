// The main window's event handling: the close check, keyboard shortcuts,
// notifications that concern the shell, the commands of its menus and tool
// box, and the opening and closing of the tool windows; and the shutdown.
#include <cstring>
#include <vector>

#include "shell/icons.h"
#include "shell/setlist.h"
#include "shell/tavo.h"
#include "devices/camdrv.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "imagesets/imageset.h"
#include "runlib/Str.h"
#include "views/vclip.h"
#include "views/vcore.h"
#include "views/vdlg.h"
#include "views/vgr.h"
#include "views/vstock.h"

namespace appcore {

const char ProductLongName[] = "Astronomical Imaging Suite";
const char MakerLine[] = "The TAVO developers";
const char VersionLine[] = "Version 3.35 64bit (x64)";

namespace {

struct THandlerSlot {
  uint32_t code;
  TCommandHandler handler;
};
THandlerSlot gHandlers[48];

struct TShortcut {
  uint32_t key;
  uint32_t command;
};
const TShortcut kShortcuts[] = {
    {0x24101, cmSelectAll}, {0x24303, cmCopy},  {0x24C0C, cmNewSet}, {0x24E0E, cmNewImage},
    {0x24F0F, cmOpen},      {0x25313, cmSave}, {0x25616, cmPaste},
};

// Commands whose work belongs to the image model, the image sets and the file
// handling; each installs its handler.
bool DelegatedCommand(uint32_t code) {
  switch (code) {
    case cmOpen: case cmImportRaw: case cmExport8: case cmExport16: case cmCopy: case cmPaste:
    case cmNewImage: case cmFill: case cmSelectAll: case cmRecentFile:
      return true;
    default:
      return false;
  }
}

// The window nearest to where an event started (a layer window inside the
// interior, or this window); null when it started nowhere in a view.
const vwin::CWindow* StartWindow(const vcore::TEvent* e) {
  for (auto* v = dynamic_cast<const view::CView*>(e->origin); v; v = v->owner)
    if (auto* w = dynamic_cast<const vwin::CWindow*>(v)) return w;
  return nullptr;
}

BOOLEAN Ask(CTAVO* app, const char* caption, const char* l1, const char* l2, const char* l3) {
  return vdlg::DoMessageBox(app, 2, nullptr, vdlg::mbYesNo, 1, 4, caption, l1, l2, l3,
                            vstock::piQMarkBlue32) == vdlg::anYes;
}

}  // namespace

TCommandHandler SetCommandHandler(uint32_t code, TCommandHandler handler) {
  if (code >= cmRecentFile) code = cmRecentFile;
  for (THandlerSlot& s : gHandlers)
    if (s.code == code) {
      TCommandHandler old = s.handler;
      s.handler = handler;
      return old;
    }
  for (THandlerSlot& s : gHandlers)
    if (!s.code) {
      s.code = code;
      s.handler = handler;
      return nullptr;
    }
  return nullptr;
}

static TCommandHandler HandlerOf(uint32_t code) {
  if (code >= cmRecentFile) code = cmRecentFile;
  for (const THandlerSlot& s : gHandlers)
    if (s.code == code) return s.handler;
  return nullptr;
}

BOOLEAN CTAVO::CloseCheck() {
  // Each question only while every earlier one was answered Yes.
  if (tools[0] && closeConditions[0] && closeConditions[0](this) &&
      !Ask(this, "Imager exposure running", "Imager Camera tool window close", "will terminate the exposure.",
           "Do you want to close the window?"))
    return 0;
  if (tools[1] && closeConditions[1] && closeConditions[1](this) &&
      !Ask(this, "Guiding in progress", "Guider Camera tool window close", "will terminate the guiding.",
           "Do you want to close the window?"))
    return 0;
  if (tools[17] && closeConditions[2] && closeConditions[2](this) &&
      !Ask(this, "Field Description List Modified", "Closing of the Photometry tool window",
           "will discard changes of the Field Description List.", "Do you want to close the Photometry window?"))
    return 0;
  // The script editor asks about its unsaved text as the editor program does.
  if (tools[9] && !tools[9]->CanClose()) return 0;
  if (closeConditions[3] && closeConditions[3](this) &&
      !Ask(this, "There are images not saved to files", "Closing TAVO will destroy images,",
           "which are not saved on disk.", "Do you want to close TAVO anyway?"))
    return 0;
  // Every modified image is asked about, as closing its window would; the
  // first Cancel keeps the program and every image.
  std::vector<qimg::CPixels*> modified;
  qimg::CPixels* p = nullptr;
  for (bool more = images.GetFirst(&p); more; more = images.GetNext(&p))
    if (p->Modified) modified.push_back(p);
  for (qimg::CPixels* m : modified) {
    BOOLEAN noForAll = modified.size() > 1;
    if (!AskSaveImage(m, nullptr, &noForAll)) return 0;
    if (noForAll) break;
  }
  return 1;
}

void CTAVO::CloseAllImages() {
  // The walk takes the next image before closing the current one's window,
  // which may free images, and ends when that next image is gone.
  uint32_t answer = 0;  // the one question of the walk: 0 not asked
  qimg::CPixels* p = nullptr;
  for (bool more = images.GetFirst(&p); more;) {
    qimg::CPixels* next = p;
    bool haveNext = images.GetNext(&next);
    auto* w = static_cast<vwin::CWindow*>(p->Window);
    bool close = w != nullptr;
    if (close && p->Modified && p->RefCount <= 1) {
      if (!answer)
        answer = Ask(this, "Warning", "At last one image is modified and not saved.",
                     "Closing it may cause loss of data.", "Do you want to close it anyway?")
                     ? vdlg::anYes
                     : vdlg::anNo;
      if (answer == vdlg::anYes) p->SetModified(false);
      else close = false;
    }
    if (close) {
      if (uint32_t tab = FindImageTab(w)) {
        w->owner->Forget(w);
        RemoveImageTab(tab);
      }
      w->Send(vcore::evRequest, view::cmClose, nullptr);
    }
    if (!haveNext || !images.Find(next)) break;
    p = next;
  }
  if (settings.Main.ShowTabs && tabs) {
    tabs->NewRect(tabs->rect);
    tabs->InvalidateView();
  }
}

void CTAVO::PlaceSetWindows() {
  const BOOLEAN floating = settings.Main.ShowTabs;
  if (!interior || !view::PBackground) return;
  CImageSetListElem* e = nullptr;
  for (bool more = imageSets.GetFirst(&e); more; more = imageSets.GetNext(&e)) {
    auto* w = e->Set ? dynamic_cast<qimgset::CSetWindow*>(e->Set->GetWindow()) : nullptr;
    if (!w || !w->owner || (w->state & view::vsDone) || floating == !w->IsLayer()) continue;
    if (floating && w->IsMaximized()) w->Restore();
    w->Hide();
    w->DeletePeerWindow();
    vcom::TPoint at{w->rect.left, w->rect.top};
    view::CNodeView* from = w->owner;
    if (floating) {
      from->ClientToScreen(&at);
      from->Forget(w);
      view::PBackground->Register(w);
    } else {
      interior->ScreenToClient(&at);
      from->Forget(w);
      Register(w);
    }
    vcom::CRect r = w->rect;
    r.left = at.x;
    r.top = at.y;
    w->NewRect(r);
    w->CreatePeerWindow();
    w->Show();
  }
}

void CTAVO::CloseAllSets() {
  // Walked as the images are: the next set is taken before the current one
  // closes, and the walk ends when that next set is gone.
  uint32_t answer = 0;
  CImageSetListElem* e = nullptr;
  for (bool more = imageSets.GetFirst(&e); more;) {
    CImageSetListElem* next = e;
    const bool haveNext = imageSets.GetNext(&next);
    qimgset::CImageSet* set = e->Set;
    bool close = set != nullptr;
    if (close && set->ContainsModifiedImages()) {
      if (!answer)
        answer = Ask(this, "Warning", "At last one set contains modified and unsaved images(s).",
                     "Closing it may cause loss of data.", "Do you want to close it anyway?")
                     ? vdlg::anYes
                     : vdlg::anNo;
      close = answer == vdlg::anYes;
    }
    auto* w = close ? dynamic_cast<qimgset::CSetWindow*>(set->GetWindow()) : nullptr;
    // Hidden set windows close too: what counts is that the window is up.
    if (w && w->owner && !(w->state & view::vsDone)) {
      set->RemovePixels(TRUE, TRUE);
      w->Send(vcore::evRequest, view::cmClose, nullptr);
    }
    if (!haveNext || !imageSets.Find(next)) break;
    e = next;
  }
}

void CTAVO::CropSelection() {
  auto* v = static_cast<qimg::CImageView*>(activeImageView);
  if (v && v->Pixels && v->Selected) {
    vcom::CRect r;
    v->GetSelectImageRect(&r);
    v->CancelSelection();
    qimg::CPixels* p = v->Pixels;
    p->CropFrame(r.left, r.top, r.width, r.height);
    v->DeleteBitmap();
    if (v->Scroller) v->Scroller->ScrollTo(0, 0);
    v->CreateBitmap(0);
    vcom::CRect vr;
    vr.Init(0, 0, v->DIB ? v->DIB->biWidth : p->ZoomToView(p->Width),
            v->DIB ? v->DIB->biHeight : p->ZoomToView(p->Depth));
    v->NewRect(vr);
    if (v->Scroller) v->Scroller->SetContentSize(vr.width, vr.height);
    p->NotifyWindow(qimg::inZoom);
    p->NotifyWindow(qimg::inSize);
    // The span of values is the cropped image's too; no notice names it.
    if (auto* w = static_cast<vwin::CWindow*>(p->Window); w && w->statusBar) w->statusBar->InvalidateView();
    if (v->Scroller) v->Scroller->InvalidateView();
  }
  BroadcastNotification(activeImageView, ntActiveViewChanged);
}

void CTAVO::CloseCurrentTab() {
  if (!tabs || !tabs->GetSelected()) return;
  const uint32_t tab = tabs->GetSelected();
  auto* pane = static_cast<view::CNodeView*>(tabs->GetPage(tab));
  qimg::CImageWindow* w = nullptr;
  for (uint32_t i = 0; pane && i < pane->childCount && !w; ++i)
    w = dynamic_cast<qimg::CImageWindow*>(pane->children[i]);
  if (w && w->View && w->View->Pixels) {
    qimg::CPixels* image = w->View->Pixels;
    const bool shared = image->RefCount > 1;
    qimg::CPixels* held = image;
    BOOLEAN noForAll = FALSE;
    if (!FreePixelsAskNoForAll(&held, nullptr, FALSE, &noForAll)) return;  // cancelled
    // The view's reference is gone: the window closes without releasing it again.
    w->View->Pixels = nullptr;
    if (shared) {
      image->Window = nullptr;
      BroadcastNotification(image, qimg::ntImageWindowClosed);
    }
  }
  if (w) w->Done();
  RemoveImageTab(tab);
  tabs->NewRect(tabs->rect);
  tabs->InvalidateView();
  // The strip shows another tab now: its image is the active one.
  ActivateImageWindow(TabImageWindow(tabs->GetSelected()));
}

void CTAVO::ToggleTool(uint32_t i, vcore::TEvent* e) {
  if (i >= ToolCount) return;
  if (tools[i]) {
    if (ToolRow(i).closeRequest) {
      tools[i]->Send(vcore::evRequest, view::cmClose, nullptr);
      if (e) StopEvent(e);
    } else {
      tools[i]->Done();
    }
    return;
  }
  TToolFactory make = GetToolFactory(i);
  if (!make) return;
  CheckCommand(qtool::cmOpenTool + i, 1);
  qtool::CToolWindow* w = make(ToolRow(i).mode);
  if (!w) {
    CheckCommand(qtool::cmOpenTool + i, 0);
    return;
  }
  tools[i] = w;
  // In front of the main window (not of other programs), even after a click on an image.
  w->SetOwnerWindow(this);
  // Kept inside the screen area of the background object.
  if (view::PBackground) {
    const vcom::CRect& a = view::PBackground->rect;
    vcom::CRect r = w->rect;
    if (r.left + r.width > a.left + a.width) r.left = a.left + a.width - r.width;
    if (r.left < a.left) r.left = a.left;
    if (r.top + r.height > a.top + a.height) r.top = a.top + a.height - r.height;
    if (r.top < a.top) r.top = a.top;
    if (r.left != w->rect.left || r.top != w->rect.top) w->NewRect(r);
    view::PBackground->RegisterFirst(w);
  }
  TWindowKeys* keys = settings.WindowKeys(ToolRow(i).section);
  if (ToolRow(i).maximizeAtOpening && keys && keys->Maximized) w->Maximize();
  // A sizeable tool opens at the size it was closed at: fitting its texts at
  // the first show grows it, and it would grow again at every opening (its
  // panes lay themselves out for the size it has).
  const vcom::CRect opened = w->rect;
  const bool fitting = !(w->winFlags & vwin::wfFitted);
  w->Show();
  if (fitting && (w->style & vwin::wsSizeable) && !w->IsMaximized() &&
      (w->rect.width > opened.width || w->rect.height > opened.height) && opened.width >= w->minTrackWidth &&
      opened.height >= w->minTrackHeight) {
    vcom::CRect r = w->rect;
    r.width = opened.width;
    r.height = opened.height;
    w->NewRect(r);
  }
  // Shown at its full size (its texts fitted): a fixed-size window larger
  // than the screen shrinks into it and scrolls, so that every control can be
  // reached; a sizeable one shrinks into it (its panes lay themselves out for
  // the size it gets); any that fits moves inside.
  if (!w->IsMaximized()) w->FitIntoScreen();
  w->Select();
  if (i == 4) BroadcastNotification(activeImageView, ntActiveViewChanged);
}

void CTAVO::HandleNotification(vcore::TEvent* e) {
  if (HandleCameraNotice(e)) return;
  switch (e->code) {
    case ntImageRegistered: EnableCommand(cmCloseAllImages, 1); break;
    case ntActiveViewChanged:
      // The zoom box follows the image of the view that became active.
      if (auto* v = static_cast<qimg::CImageView*>(e->data); v && v->Pixels) {
        settings.Transform.ImageZoom = v->Pixels->Zoom;
        if (zoomView) zoomView->SetZoom(v->Pixels->Zoom);
      }
      break;
    case qimg::inZoom:
      // The wheel zooms the active image: the zoom box and the zoom new
      // images open at follow it, as they follow the box.
      if (auto* v = static_cast<qimg::CImageView*>(activeImageView); v && v->Pixels && v->Pixels == e->data) {
        settings.Transform.ImageZoom = v->Pixels->Zoom;
        if (zoomView) zoomView->SetZoom(v->Pixels->Zoom);
      }
      break;
    case ntImageFreed:
      if (images.Empty()) EnableCommand(cmCloseAllImages, 0);
      // One image may serve in several roles: each one lets go of it.
      for (qimg::CPixels** frame : {&darkFrame, &loGainDarkFrame, &flatFrame, &loGainFlatFrame})
        if (e->data && *frame == e->data) *frame = nullptr;
      break;
    case ntSetRegistered: EnableCommand(cmCloseAllSets, 1); break;
    case ntSetForgotten:
      if (imageSets.Empty()) EnableCommand(cmCloseAllSets, 0);
      if (e->data && calibrationSet == e->data) calibrationSet = nullptr;
      break;
    case ntImageName: {
      // Posted notices arrive later: the image may be gone by now.
      auto* image = static_cast<qimg::CPixels*>(e->data);
      if (!settings.Main.ShowTabs || !tabs || !image || !images.Find(image)) break;
      if (uint32_t tab = FindImageTab(static_cast<vwin::CWindow*>(image->Window))) {
        char name[81];
        image->GetTabName(sizeof name, name);
        tabs->SetPageText(tab, uint32_t(strnlen(name, 80)), name);
        tabs->InvalidateView();
      }
      break;
    }
    default: break;
  }
}

BOOLEAN CTAVO::HandleCommand(vcore::TEvent* e) {
  const uint32_t code = e->code;
  if (code >= qtool::cmOpenTool && code < qtool::cmOpenTool + ToolCount) {
    ToggleTool(code - qtool::cmOpenTool, e);
    return 1;
  }
  if (code >= qtool::cmToolClosed && code < qtool::cmToolClosed + ToolCount) {
    uint32_t i = code - qtool::cmToolClosed;
    tools[i] = nullptr;
    CheckCommand(qtool::cmOpenTool + i, 0);
    return 1;
  }
  if (DelegatedCommand(code) || code >= cmRecentFile) {
    if (TCommandHandler h = HandlerOf(code)) h(this, e);
    if (code != cmCopy && code != cmPaste && code != cmFill && code != cmSelectAll) StopEvent(e);
    return 1;
  }
  switch (code) {
    case cmCloseAllImages:
      CloseAllImages();
      StopEvent(e);
      return 1;
    case cmSave:
    case cmSaveAs:
      // Nothing without an active view that shows an image.
      if (auto* v = static_cast<qimg::CImageView*>(activeImageView); v && v->Pixels) {
        if (code == cmSave) v->Pixels->Save();
        else v->Pixels->SaveAs();
      }
      StopEvent(e);
      return 1;
    case cmNewSet: RegisterSetWindow(NewSetWindow(FALSE)); StopEvent(e); return 1;
    case cmCloseAllSets: CloseAllSets(); StopEvent(e); return 1;
    case cmCrop: CropSelection(); StopEvent(e); return 1;
    case cmCloseTab: CloseCurrentTab(); StopEvent(e); return 1;
    case cmShowCross:
      settings.Main.ShowCenterCross = !settings.Main.ShowCenterCross;
      CheckCommand(cmShowCross, settings.Main.ShowCenterCross);
      if (interior) interior->InvalidateView();
      return 1;
    case cmSwitchSkin:
      settings.Main.DarkSkin = !settings.Main.DarkSkin;
      CheckCommand(cmSwitchSkin, settings.Main.DarkSkin);
      vcore::LightMode = !settings.Main.DarkSkin;
      vcore::InitScreenParams();
      vcore::CustomizeViewsLook();
      BroadcastNotification(nullptr, ntSkinChanged);
      InvalidateTools();
      return 1;
    case cmZoomMoved:
    case cmZoomTracked:
      if (zoomView) {
        settings.Transform.ImageZoom = zoomView->slider ? zoomView->slider->GetValue() : zoomView->zoom;
        zoomView->zoom = settings.Transform.ImageZoom;
        zoomView->UpdateHelpText(settings.Transform.ImageZoom);
        if (TCommandHandler h = HandlerOf(cmZoomMoved)) h(this, e);
      }
      StopEvent(e);
      return 1;
    case cmCascade: Cascade(); StopEvent(e); return 1;
    case cmTileVertically: Tile(1); StopEvent(e); return 1;
    case cmTileHorizontally: Tile(0); StopEvent(e); return 1;
    case cmShowTabs:
      settings.Main.ShowTabs = !settings.Main.ShowTabs;
      PlaceSetWindows();
      CheckCommand(cmShowTabs, settings.Main.ShowTabs);
      for (uint32_t c : {cmCascade, cmTileVertically, cmTileHorizontally}) EnableCommand(c, !settings.Main.ShowTabs);
      ChangeInterior();
      return 1;
    case cmHelpContents:
      if (helpFile[0]) help.Display(sizeof helpFile - 1, helpFile, 2);
      StopEvent(e);
      return 1;
    case cmCheckVersion:
      settings.Main.CheckVersion = !settings.Main.CheckVersion;
      if (menuBar) menuBar->CheckItem(cmCheckVersion, settings.Main.CheckVersion);
      StopEvent(e);
      return 1;
    case cmAbout:
      vdlg::DoMessageBox(this, 2, nullptr, vdlg::mbOK, 1, 4, "About TAVO...", ProductLongName, MakerLine,
                         VersionLine, iconTAVO);
      StopEvent(e);
      return 1;
    case cmMute:
      wavePlayer.Stop();
      StopEvent(e);
      return 1;
    default:
      return 0;
  }
}

void CTAVO::ReceiveEvent(vcore::TEvent* e) {
  const uint32_t t = e->type;
  const bool command = (t & vcore::evCommandMask) != 0;
  if ((t & vcore::evKeyMask) && (e->code & 0xFF) == 27) wavePlayer.Stop();
  // A close request that an image window inside the interior left unhandled
  // is that window's, not the application's.
  const vwin::CWindow* from = command ? StartWindow(e) : nullptr;
  if (command && e->code == view::cmClose && !e->stopped && (!from || from == this)) {
    // The close mark of a tab closes that tab's image, not the application.
    if (tabs && (e->data == tabs || (e->data && tabs->FindPage(static_cast<view::CView*>(e->data))))) {
      e->code = cmCloseTab;
      HandleCommand(e);
      StopEvent(e);
      return;
    }
    if (qcamdrv::IsBusy()) {
      // The device host waits for a plug-in: close once it is done.
      qcamdrv::RunWhenIdle([](void* app) { static_cast<CTAVO*>(app)->MakeEvent(vcore::evCommand, view::cmClose, nullptr); }, this);
      StopEvent(e);
      return;
    }
    if (!CloseCheck()) {
      StopEvent(e);
      return;
    }
    e->type = vcore::evRequest;
    vwin::CWindow::ReceiveEvent(e);  // closes the window: this object is gone
    return;
  }
  if (command && e->code == vtab::ceTabChanged && tabs && e->data == tabs) {
    // A tab chosen by click or Ctrl+Tab: its image becomes the active one.
    ActivateImageWindow(TabImageWindow(tabs->GetSelected()));
    StopEvent(e);
    return;
  }
  vwin::CWindow::ReceiveEvent(e);
  if (e->stopped) return;
  if (t & vcore::evKeyMask) {
    for (const TShortcut& s : kShortcuts)
      if (s.key == e->code) {
        e->type = vcore::evCommand;
        e->code = s.command;
        HandleCommand(e);
        StopEvent(e);
        return;
      }
    return;
  }
  if (t == vcore::evButtonDown && e->click) {
    e->type = vcore::evCommand;
    e->code = cmOpen;
    HandleCommand(e);
    return;
  }
  if (t == vcore::evDrop && e->kind == vcore::dropFiles) {
    if (vclip::HDROP d = vclip::CreateDropFromEvent(e)) {
      HandleDropNames(vclip::DropNames(d), int32_t(e->code), e->y);
      vclip::DragFinish(d);
    }
    StopEvent(e);
    return;
  }
  if (t == vcore::evNotification) {
    HandleNotification(e);
    return;
  }
  if (t == vcore::evTimer) {
    if (TCommandHandler h = HandlerOf(cmMountPoll)) h(this, e);
    return;
  }
  if (command) HandleCommand(e);
}

void CTAVO::Done() {
  if (state & view::vsDone) return;
  // 1. Tool windows, remembering which were open.
  for (uint32_t k = 0; k < ToolCount; ++k) {
    uint32_t i = ToolCloseOrder[k];
    TWindowKeys* keys = settings.WindowKeys(ToolRow(i).section);
    if (tools[i]) {
      qtool::CToolWindow* w = tools[i];
      w->Done();
      tools[i] = nullptr;
      if (keys) keys->Opened = 1;
    } else if (keys) {
      keys->Opened = 0;
    }
  }
  if (tools[ToolCount]) {
    tools[ToolCount]->Done();
    tools[ToolCount] = nullptr;
  }
  // 2. Driver classes.
  DoneCameraDrivers();
  DoneGPSDrivers();
  DoneTelescopeDrivers();
  DoneFocuserDrivers();
  DoneDomeDrivers();
  // 3. The recent files are stored without their numbers.
  UnnumberRecentFiles(&settings.MRUList);
  // 4.
  palettes.DisposeList();
  delete[] starLabels;
  starLabels = nullptr;
  starLabelsSize = 0;
  // 5. Placement.
  settings.Main.Rect = (IsMaximized() || IsMinimized()) ? restoreRect : rect;
  settings.Main.Maximized = IsMaximized();
  // 6.-7.
  settings.Save();
  settings.Done();
  // 8.
  swap.Close();
  swapFolder[0] = 0;
  versionCheck.Done();
  // 9. The image windows, free or on tabs, release their images while the
  // registry still answers; then the other windows of the interior.
  for (bool again = true; again;) {
    again = false;
    qimg::CPixels* p = nullptr;
    for (bool ok = images.GetFirst(&p); ok; ok = images.GetNext(&p))
      if (p->Window) {
        static_cast<vwin::CWindow*>(p->Window)->Done();
        again = true;
        break;
      }
  }
  // Set windows on tabs go as well, and the tabs' panes with them.
  for (uint32_t i = tabs ? tabs->GetCount() : 0; i; --i) {
    auto* pane = static_cast<view::CNodeView*>(tabs->GetPage(i));
    while (pane && pane->childCount) {
      view::CView* c = pane->children[pane->childCount - 1];
      const uint32_t before = pane->childCount;
      if (auto* w = dynamic_cast<vwin::CWindow*>(c)) w->Done();
      if (pane->childCount == before) pane->Forget(c);
    }
    RemoveImageTab(i);
  }
  for (uint32_t n = LayerCount(); n; --n) LayerAt(n - 1)->Done();
  // 9.-11. The bars and the zoom view are ours; the interior goes with the window.
  wavePlayer.Done();
  help.Done();
  view::CMenuBar* bar = menuBar;
  vtool::CToolBox* box = tools_box;
  SetMenuBar(nullptr);
  SetToolBox(nullptr);
  tools_box = nullptr;
  if (tabs) {
    while (tabs->GetCount()) RemoveImageTab(tabs->GetCount());  // the panes are ours
    vtab::CTab* t = tabs;
    tabs = nullptr;
    if (t->owner) t->owner->Forget(t);
    t->Done();
    delete t;
  }
  zoomView = nullptr;
  if (PTAVO == this) PTAVO = nullptr;
  SetMessageSink(nullptr);
  vwin::CWindow::Done();
  if (box) {
    box->Done();
    delete box;
  }
  if (bar) {
    bar->Done();
    delete bar;
  }
  DoneIcons();
}

}  // namespace appcore
