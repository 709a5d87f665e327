// The menu bar, the tool box and the services around them: their enabled and
// checked states, the switch between free and tabbed image windows, and the
// repaint of every window after the look changed.
#include <cstring>
#include <vector>

#include "shell/icons.h"
#include "shell/tavo.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "runlib/Str.h"
#include "views/vclip.h"
#include "views/vlayout.h"
#include "views/vmsg_.h"
#include "views/vstock.h"
#include "win/wingeom.h"

namespace appcore {
namespace {

// One row of a menu table. The icon fields hold the addresses of icon variables rather than icons,
// so the tables can be constant and Fill reads whatever the variables hold when a menu is built.
struct TItem {
  uint32_t command;  // 0: a line
  const char* text;  // null: the framework's own text (below)
  const char* shortcut;
  int32_t key;
  vgr::TIcon** icon;
  vgr::TIcon** grey;
};

// Fills both icon fields of a row by pasting the name: I(Crop) becomes &iconCrop, &giconCrop. Both
// variables must exist under those names.
#define I(name) &icon##name, &gicon##name
#define NOICON nullptr, nullptr
const TItem kLine = {0, nullptr, nullptr, 0, NOICON};

const TItem kEdit[] = {
    {cmCopy, nullptr, "Ctrl+C", 0, &vstock::piCopy16, &vstock::giCopy16},
    {cmPaste, nullptr, "Ctrl+V", 0, &vstock::piPaste16, &vstock::giPaste16},
    kLine,
    {cmSelectAll, "Select All", nullptr, 7, NOICON},
    kLine,
    {cmFill, "Fill", nullptr, 0, I(Fill)},
    {cmCrop, "Crop", nullptr, 0, I(Crop)},
};
const TItem kView[] = {
    {cmShowCross, "Show center cross", nullptr, 0, I(ShowCross)},
    {cmSwitchSkin, "Switch skin", nullptr, 1, I(ChangeSkin)},
};
const TItem kWindow[] = {
    {cmShowTabs, "Show images in tabs", nullptr, 0, I(ShowTabs)},
    kLine,
    {cmCascade, "Cascade windows", nullptr, 0, I(CascadeWindows)},
    {cmTileVertically, "Tile windows vertically", nullptr, 13, I(TileVertically)},
    {cmTileHorizontally, "Tile windows horizontally", nullptr, 13, I(TileHorizontally)},
};
// These command numbers are repeated by hand in BuildMenus for the tool box buttons. A number
// changed in one place must be changed in the other, since a button takes its text and icons from
// the row found here.
const TItem kDevices[] = {
    {10100, "Imaging Camera...", nullptr, 0, I(Camera)},
    {10101, "Guiding Camera...", nullptr, 0, I(Guider)},
    {10102, "Context Camera...", nullptr, 5, I(Context)},
    {10124, "Focuser...", nullptr, 0, I(Focuser)},
    {10119, "Telescope Control...", nullptr, 0, I(Telescope)},
    {10125, "Dome/Roof Control...", nullptr, 0, I(Dome)},
    {10120, "GPS...", nullptr, 0, I(GPS)},
};
const TItem kTools[] = {
    {10104, "Histogram and Stretch...", nullptr, 0, I(Histogram)},
    {10108, "Image and Pixel Info...", nullptr, 0, I(Info)},
    {10103, "Calibrate Image...", nullptr, 2, I(Calibrate)},
    {10123, "Color Palette...", nullptr, 1, I(Palette)},
    {10107, "Image Math and Filters...", nullptr, 6, I(Math)},
    {10112, "New Image Transform...", nullptr, 1, I(NewTransform)},
    {10111, "Image Transform...", nullptr, 11, I(Transform)},
    {10106, "New FITS Header...", nullptr, 0, I(NewFITSHeader)},
    {10105, "FITS Header Editor...", nullptr, 0, I(FITSHeader)},
    {10121, "Image Profile...", nullptr, 6, I(Profile)},
    {10110, "Blink Images...", nullptr, 0, I(Blink)},
    {10113, "Combine Monochrome Images...", nullptr, 14, I(AddImages)},
    {10115, "Combine Color Images...", nullptr, 19, I(AddRGBImages)},
    {10114, "Create Color Image...", nullptr, 9, I(RGB)},
    {10116, "Astrometry...", nullptr, 0, I(Astrometry)},
    {10117, "Photometry...", nullptr, 0, I(Photometry)},
    {10118, "Find...", nullptr, 1, I(Find)},
};
const TItem kHelp[] = {
    {cmHelpContents, "Contents...", nullptr, 0, NOICON},
    {cmCheckVersion, "Check version upon startup", nullptr, 0, NOICON},
    {cmAbout, "About TAVO...", nullptr, 0, NOICON},
};
const TItem kFile[] = {
    {cmOpen, nullptr, "Ctrl+O", 0, &vstock::piOpen16, &vstock::giOpen16},
    {cmSave, nullptr, "Ctrl+S", 0, &vstock::piSave16, &vstock::giSave16},
    {cmSaveAs, nullptr, nullptr, 5, NOICON},
    kLine,
    {cmImportRaw, "Import raw bitmap", nullptr, 7, NOICON},
    kLine,
    {cmExport8, "Export to 8-bit format", nullptr, 0, NOICON},
    {cmExport16, "Export to 16-bit format", nullptr, 1, NOICON},
    kLine,
    {cmNewImage, "New Image", "Ctrl+N", 4, I(NewImage)},
    {cmNewSet, "New Image Set", "Ctrl+L", 10, I(NewSet)},
    {cmCloseAllImages, "Close All Images", nullptr, 4, I(CloseImage)},
    {cmCloseAllSets, "Close All Sets", nullptr, 10, I(CloseSet)},
    kLine,
    {cmExit, nullptr, nullptr, 1, NOICON},
};
#undef I
#undef NOICON

// A row with a null text must have its command listed here. The result goes straight to strlen in
// Fill, which has no fallback for null.
const char* FrameworkText(uint32_t command) {
  switch (command) {
    case cmOpen: return vmsg_::_FileOpen;
    case cmSave: return vmsg_::_FileSave;
    case cmSaveAs: return vmsg_::_FileSaveAs;
    case cmExit: return vmsg_::_FileExit;
    case cmCopy: return vmsg_::_EditCopy;
    case cmPaste: return vmsg_::_EditPaste;
    default: return nullptr;
  }
}

// Null for kLine, so a caller has to sort out the separators first, as Fill does by testing the
// command.
const char* ItemText(const TItem& it) { return it.text ? it.text : FrameworkText(it.command); }

// The array is taken by reference so that its length comes with it; a row added to a table needs
// no count changed elsewhere.
template <size_t N>
void Fill(view::CAbstractMenu* m, const TItem (&items)[N]) {
  m->SetIconSize(ToolIconSize, ToolIconSize);
  for (const TItem& it : items) {
    if (!it.command) {
      m->AddLine();
      continue;
    }
    const char* t = ItemText(it);
    // The icon variables are read at this point, so they must have been set before the menus are
    // built. A missing shortcut goes in as an empty text of length 0, not as null.
    m->AddItem(uint32_t(strlen(t)), t, it.shortcut ? uint32_t(strlen(it.shortcut)) : 0,
               it.shortcut ? it.shortcut : "", it.key, it.icon ? *it.icon : nullptr,
               it.grey ? *it.grey : nullptr, it.command);
  }
}

// The caller receives a new menu that already went through InitItems. Whoever adds items
// afterwards calls InitItems again, as BuildMenus does for the recent files.
template <size_t N>
view::CPopUpMenu* Menu(const TItem (&items)[N]) {
  auto* m = new view::CPopUpMenu;
  Fill(m, items);
  m->InitItems();
  return m;
}

template <size_t N>
const TItem* Find(const TItem (&items)[N], uint32_t command) {
  for (const TItem& it : items)
    if (it.command == command) return &it;
  return nullptr;
}

// Searches one table after the other and stops at the first match, so a command should stand in
// one table only. The pointer refers to a constant table and needs no release.
const TItem* FindItem(uint32_t command) {
  const TItem* r = nullptr;
  if (!r) r = Find(kFile, command);
  if (!r) r = Find(kEdit, command);
  if (!r) r = Find(kView, command);
  if (!r) r = Find(kWindow, command);
  if (!r) r = Find(kDevices, command);
  if (!r) r = Find(kTools, command);
  if (!r) r = Find(kHelp, command);
  return r;
}

}  // namespace

// The mute command has a tool box button but no menu row, hence the text given here. Null means
// that the command is in none of the tables.
const char* CommandText(uint32_t command) {
  if (command == cmMute) return "Mute [Esc]";
  const TItem* it = FindItem(command);
  return it ? ItemText(*it) : nullptr;
}

view::CPopUpMenu* BuildFileMenu() { return Menu(kFile); }

// Builds the bar, then the tool box, and sets the states last: EnableCommand and CheckCommand skip
// a bar that is still null, and UpdateSelectControls does nothing until both exist.
void CTAVO::BuildMenus() {
  auto* bar = new view::CMenuBar;
  bar->SetIconSize(ToolIconSize, ToolIconSize);
  view::CPopUpMenu* file = BuildFileMenu();
  // The recent files follow the fixed items, numbered while shown.
  CTextListElem* e;
  // The index makes the command: the third recent file gets cmRecentFile + 2. It also decides on
  // the separating line, which is added before the first entry only, so an empty list leaves no
  // stray line.
  uint32_t index = 0;
  for (BOOLEAN ok = settings.MRUList.GetFirst(reinterpret_cast<vlist::CBListElem**>(&e)); ok;
       ok = settings.MRUList.GetNext(reinterpret_cast<vlist::CBListElem**>(&e)), ++index) {
    if (index == 0) file->AddLine();
    file->AddItem(uint32_t(strnlen(e->text, 259)), e->text, 0, "", 0, nullptr, nullptr, cmRecentFile + index);
  }
  // Second call for this menu, because entries may have been added since Menu made the first one.
  file->InitItems();
  bar->AddMenu(uint32_t(strlen(vmsg_::_File)), vmsg_::_File, 0, file);
  bar->AddMenu(uint32_t(strlen(vmsg_::_Edit)), vmsg_::_Edit, 0, Menu(kEdit));
  // The leading number is the length of the title and has to follow any change to it: "View" has 4
  // letters, "Devices" 7.
  bar->AddMenu(4, "View", 0, Menu(kView));
  bar->AddMenu(6, "Window", 0, Menu(kWindow));
  bar->AddMenu(7, "Devices", 0, Menu(kDevices));
  bar->AddMenu(5, "Tools", 0, Menu(kTools));
  bar->AddMenu(4, "Help", 0, Menu(kHelp));
  bar->target = this;
  menuBar = bar;

  auto* box = new vtool::CToolBox;
  vcom::CRect r;
  // One row while it is built; the window's width then breaks it into rows.
  r.Init(0, 0, 0, ToolIconSize + 8);
  box->Init(r, vtool::tbWrap);
  box->SetIconSize(ToolIconSize, ToolIconSize);
  box->SetTarget(this);
  // Adds one button. The command must be cmMute or have a row in the tables, because strlen is
  // taken of the text found for it. The check flag is true for the buttons that show a state, such
  // as tabs, cross and skin, and for the tools.
  auto add = [&](uint32_t command, bool check) {
    const TItem* it = FindItem(command);
    const char* t = CommandText(command);
    vgr::TIcon* icon = it && it->icon ? *it->icon : nullptr;
    vgr::TIcon* grey = it && it->grey ? *it->grey : nullptr;
    if (command == cmMute) {
      icon = iconMute;
      grey = giconMute;
    }
    box->AddTextButton(command, icon, grey, uint32_t(strlen(t)), t, uint32_t(strlen(t)), t, check);
  };
  for (uint32_t c : {cmOpen, cmSave}) add(c, false);
  box->AddSeparator(8);
  for (uint32_t c : {cmNewImage, cmNewSet, cmCloseAllImages, cmCloseAllSets}) add(c, false);
  box->AddSeparator(8);
  for (uint32_t c : {cmCopy, cmPaste, cmFill, cmCrop}) add(c, false);
  add(cmShowCross, true);
  box->AddSeparator(8);
  zoomView = new CZoomView;
  vcom::CRect zr;
  // As high as the box leaves inside its frame, never less than a slider needs.
  int32_t zh = box->NaturalHeight() - 2 * vcore::HeightOfMenu;
  // With a natural height of 40 and a HeightOfMenu of 10 the first try gives 20, which is too low,
  // so 40 - 4 = 36 is taken. At a natural height of 28 or less this branch gives 24.
  if (zh < 24) zh = box->NaturalHeight() > 28 ? box->NaturalHeight() - 4 : 24;
  zr.Init(0, 0, vlayout::ScaleX(82), zh);
  zoomView->zoom = settings.Transform.ImageZoom;
  zoomView->Init(zr);
  zoomView->options |= 32;
  box->AddView(zoomView);
  box->AddSeparator(8);
  add(cmShowTabs, true);
  for (uint32_t c : {cmCascade, cmTileVertically, cmTileHorizontally}) add(c, false);
  box->AddSeparator(8);
  // Same order as kDevices, and the list below follows kTools. A row added to a table appears in
  // the menu by itself, but gets a button only when its number is added here.
  for (uint32_t c : {10100u, 10101u, 10102u, 10124u, 10119u, 10125u, 10120u}) add(c, true);
  box->AddSeparator(8);
  for (uint32_t c : {10104u, 10108u, 10103u, 10123u, 10107u, 10112u, 10111u, 10106u, 10105u, 10121u,
                     10110u, 10113u, 10115u, 10114u, 10116u, 10117u, 10118u})
    add(c, true);
  box->AddSeparator(8);
  add(cmSwitchSkin, true);
  box->AddSeparator(8);
  add(cmMute, false);
  tools_box = box;

  // Initial states.
  for (uint32_t c : {cmCopy, cmPaste, cmFill, cmCrop, cmCloseAllImages, cmCloseAllSets}) EnableCommand(c, 0);
  // Runs after the loop that greys the commands, so copy, paste, fill and crop end up with their
  // real state, while the two Close All commands stay grey.
  UpdateSelectControls();
  // Cascading and tiling apply to free windows; in tabs each window fills its pane, so these
  // commands are greyed.
  if (settings.Main.ShowTabs) {
    CheckCommand(cmShowTabs, 1);
    for (uint32_t c : {cmCascade, cmTileVertically, cmTileHorizontally}) EnableCommand(c, 0);
  }
  if (settings.Main.ShowCenterCross) CheckCommand(cmShowCross, 1);
  if (settings.Main.DarkSkin) CheckCommand(cmSwitchSkin, 1);
  // Goes to the menu bar alone, as this command has no button in the tool box.
  if (settings.Main.CheckVersion) menuBar->Check(cmCheckVersion);
  // A tool whose window is not part of this build is offered but grey.
  for (uint32_t i = 0; i < ToolCount; ++i)
    if (ToolRow(i).menuItem && !GetToolFactory(i)) EnableCommand(qtool::cmOpenTool + i, 0);
  // The help command needs the help file beside the program.
  if (!helpFile[0]) menuBar->Disable(cmHelpContents);
}

// Keeps the menu item and the button of a command in the same state; change states through here
// rather than on one bar. Either bar may still be null.
void CTAVO::EnableCommand(uint32_t command, BOOLEAN on) {
  if (menuBar) menuBar->EnableItem(command, on);
  if (tools_box) tools_box->SetCommandEnabled(command, on);
}

void CTAVO::CheckCommand(uint32_t command, BOOLEAN on) {
  if (menuBar) menuBar->CheckItem(command, on);
  if (tools_box) tools_box->SetCommandChecked(command, on);
}

// Brings the edit and save commands in line with the active image view. Copy, fill and crop need a
// selection, saving and exporting need an image, and paste depends on the clipboard alone. The
// states are as of this call, so it has to be repeated when one of these changes.
void CTAVO::UpdateSelectControls() {
  // The image view's selection belongs to the image model; without an active
  // view there is none.
  BOOLEAN selection = activeImageView && static_cast<qimg::CImageView*>(activeImageView)->Selected;
  // The cast is unchecked: activeImageView must be null or point to a CImageView.
  const BOOLEAN image = activeImageView && static_cast<qimg::CImageView*>(activeImageView)->Pixels;
  if (menuBar && tools_box) {
    for (uint32_t c : {cmCopy, cmFill, cmCrop}) EnableCommand(c, selection);
    for (uint32_t c : {cmSave, cmSaveAs, cmExport8, cmExport16}) EnableCommand(c, image);
    EnableCommand(cmPaste, vclip::IsFormatAvailable(CF_TAVO_FITS));
  }
}

// True when the main window or one of its open tool windows is selected. ActivateImageWindow asks
// this to decide whether it may select a window outright.
BOOLEAN CTAVO::IsSelected() const {
  if (winFlags & vwin::wfSelected) return 1;
  for (uint32_t i = 0; i < ToolCount; ++i)
    if (tools[i] && (tools[i]->winFlags & vwin::wfSelected)) return 1;
  return 0;
}

void CTAVO::InvalidateTools() {
  InvalidateView();
  for (uint32_t i = 0; i < ToolCount; ++i)
    if (tools[i]) tools[i]->InvalidateView();
}

namespace {

// Null both for a null image and for an image that has no window, so callers need one test for the
// two cases.
vwin::CWindow* ImageWindowOf(const qimg::CPixels* image) {
  return image ? static_cast<vwin::CWindow*>(image->Window) : nullptr;
}

// A new last tab named after the image, with the pane that will hold its window.
view::CNodeView* NewImagePane(vtab::CTab* tabs, const qimg::CPixels* image) {
  // Room for 80 characters and the terminator, which is why the length below is counted up to 80.
  char name[81];
  image->GetTabName(sizeof name, name);
  auto* pane = new view::CNodeView;
  vcom::CRect r;
  // The pane starts with no size. FillPane therefore takes the client size from the tabs and not
  // from the pane.
  r.Init(0, 0, 0, 0);
  pane->Init(r);
  tabs->AddPage(uint32_t(strnlen(name, 80)), name, nullptr, pane);
  return pane;
}

// The window goes into the pane with its frame outside it, so that its client
// area fills the pane; it follows the pane's size.
void FillPane(view::CNodeView* pane, vwin::CWindow* w, const vcom::CRect& client) {
  // The old owner lets go first, so that the window is never a child of two owners at once.
  if (w->owner) w->owner->Forget(w);
  w->align = view::alClient;
  // Works out the outer rectangle from the wanted client area. If the frame takes 8 at the sides
  // and bottom and 31 at the top, a client of 800 by 600 gives left -8, top -31, width 816 and
  // height 639, which puts the client area exactly at the pane's origin.
  RECT rc{0, 0, client.width, client.height};
  uint32_t style = 0, exStyle = 0;
  w->GetPeerWindowStyle(&style, &exStyle);
  AdjustWindowRectEx(&rc, style, FALSE, exStyle);
  vcom::CRect wr;
  wr.Init(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
  pane->RegisterFirst(w);
  w->NewRect(wr);
}

}  // namespace

// Returns the number of the image's tab, counted from 1, or 0 when there are no tabs or the image
// has no window. A window that already has a tab gets no second one, and that tab is not selected
// either.
uint32_t CTAVO::AddImageTab(qimg::CPixels* image) {
  vwin::CWindow* w = ImageWindowOf(image);
  if (!tabs || !w) return 0;
  if (uint32_t tab = FindImageTab(w)) return tab;
  view::CNodeView* pane = NewImagePane(tabs, image);
  // Remembers the place of the free window; ChangeInterior puts the window back there when the
  // tabs are given up.
  w->restoreRect = w->rect;
  if (auto* iw = dynamic_cast<qimg::CImageWindow*>(w)) iw->SetZoomRect(0);
  FillPane(pane, w, tabs->GetInterior());
  w->Show();
  // Pages are appended, so the count is the number of the new tab.
  const uint32_t tab = tabs->GetCount();
  tabs->SetSelected(tab);
  tabs->InvalidateView();
  return tab;
}

// Gives the first child of the pane that is a window. Without tabs, for an index without a pane or
// for an empty pane the result is null.
vwin::CWindow* CTAVO::TabImageWindow(uint32_t index) const {
  auto* pane = tabs ? dynamic_cast<view::CNodeView*>(tabs->GetPage(index)) : nullptr;
  for (uint32_t i = 0; pane && i < pane->childCount; ++i)
    if (auto* w = dynamic_cast<vwin::CWindow*>(pane->children[i])) return w;
  return nullptr;
}

void CTAVO::ActivateImageWindow(vwin::CWindow* w) {
  if (!w) return;
  if (IsSelected()) {
    w->Select();
  } else {
    view::CView* child = w;
    // Nothing of the program is selected, so the window is only noted as the choice: each owner on
    // the way up to this window gets its child on that path as selected. For a window in a tab,
    // the pane points to the window and the tabs point to the pane.
    for (view::CNodeView* n = w->owner; n && child != this; child = n, n = n->owner) n->selected = child;
  }
  if (activeImageWindow != w) SetActiveImageWindow(w);
}

// A window sits in a tab when its owner is that tab's page. The result counts from 1, so 0 can
// stand for a free window.
uint32_t CTAVO::FindImageTab(const vwin::CWindow* window) const {
  if (!tabs || !window) return 0;
  for (uint32_t i = 1; i <= tabs->GetCount(); ++i)
    if (window->owner && tabs->GetPage(i) == window->owner) return i;
  return 0;
}

// RemovePage hands the pane over, and it is finished and deleted here. ChangeInterior moves the
// windows out of their panes before it calls this.
void CTAVO::RemoveImageTab(uint32_t index) {
  if (!tabs) return;
  view::CView* pane = tabs->RemovePage(index);
  if (!pane) return;
  pane->Done();
  delete pane;
}

// Makes the image windows fit the ShowTabs setting and can be called again at any time: with tabs
// on it adds only the windows that have no tab yet, and with tabs off and none left it just
// repaints.
void CTAVO::ChangeInterior() {
  if (!interior) return;
  if (settings.Main.ShowTabs) {
    if (!tabs) MakeTabs();
    // One tab per image window, in the order of the image list; each tab's
    // pane holds the window with its frame outside the pane, so that only
    // its client area shows.
    std::vector<vwin::CWindow*> windows;
    // Runs in step with windows: panes[k] is for windows[k]. All pages are added before any window
    // is placed, so that the interior is measured once, with the complete set of tabs and their
    // final size.
    std::vector<view::CNodeView*> panes;
    qimg::CPixels* p = nullptr;
    for (bool more = images.GetFirst(&p); more; more = images.GetNext(&p)) {
      vwin::CWindow* w = ImageWindowOf(p);
      if (!w || FindImageTab(w)) continue;
      windows.push_back(w);
      panes.push_back(NewImagePane(tabs, p));
    }
    vcom::CRect all;
    all.Init(0, 0, interior->rect.width, interior->rect.height);
    tabs->NewRect(all);
    const vcom::CRect client = tabs->GetInterior();
    for (size_t k = 0; k < windows.size(); ++k) {
      vwin::CWindow* w = windows[k];
      // A minimized window is restored first, so that the rectangle saved next is a usable one. A
      // maximized window is left out there and keeps the restoreRect it has.
      if (w->IsMinimized()) w->Restore();
      if (!w->IsMaximized() && !w->IsMinimized()) w->restoreRect = w->rect;
      if (auto* iw = dynamic_cast<qimg::CImageWindow*>(w)) iw->SetZoomRect(0);
      FillPane(panes[k], w, client);
    }
    tabs->Show();
  } else if (tabs) {
    for (uint32_t i = 1; i <= tabs->GetCount(); ++i) {
      auto* pane = static_cast<view::CNodeView*>(tabs->GetPage(i));
      // Forget takes child 0 out of the pane, so the next child moves up and the loop ends when
      // the pane is empty.
      while (pane && pane->childCount) {
        auto* w = dynamic_cast<vwin::CWindow*>(pane->children[0]);
        pane->Forget(pane->children[0]);
        if (!w) continue;
        // Undoes what FillPane and the tab set up: the alignment goes first, so that the window
        // stops following its owner, then the main window takes it over, and last it gets its
        // saved place.
        w->align = view::alNone;
        if (auto* iw = dynamic_cast<qimg::CImageWindow*>(w)) iw->SetZoomRect(1);
        Register(w);
        w->NewRect(w->restoreRect);
      }
    }
    while (tabs->GetCount()) RemoveImageTab(tabs->GetCount());
    // The member is cleared before the tabs are taken down, so that code reached meanwhile finds
    // no tabs instead of half-destroyed ones.
    vtab::CTab* t = tabs;
    tabs = nullptr;
    interior->Forget(t);
    t->Done();
    delete t;
  }
  interior->InvalidateView();
}

}  // namespace appcore
