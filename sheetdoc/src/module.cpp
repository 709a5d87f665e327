// The sheetdoc module: start-up, icons, the data-view plug-in entry points,
// menus and bars, document ids, copying, the clipboard text, print paging and
// the columns dialog.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "basetools/vcom_sys.h"
#include "runlib/Str.h"
#include "sheetdoc/sheetdoc.h"
#include "views/vcore.h"
#include "views/vdlg.h"
#include "views/vfont.h"
#include "views/vmsg_.h"
#include "views/vstock.h"
#include "views/vtool.h"
#include "win/module.h"

namespace sheetdoc_ {
char _Title[] = "Sheet";
char _Modified[] = "Modified";
char _NoFileFormat[] = "Sheets have no file format of their own";
char _Columns[] = "Columns...";
char _WordWrap[] = "Word wrap";
char _CopyHeaders[] = "Copy with headers";
char _Filter[] = "Sheet DataView settings (*.sht)";

namespace {
// Separate from the counter of the same name in namespace sheetdoc; it guards only the Init_
// below.
int32_t InitCount = 0;
}
void Init_() {
  if (InitCount++ > 0) return;
  vgr::Init_();
}
}  // namespace sheetdoc_

namespace sheetdoc {

namespace {
int32_t InitCount = 0;
vgr::TIcon* ModuleIcon = nullptr;

// The module picture: a small grid with a blue title row, 32 x 32.
vgr::TIcon* DrawModuleIcon() {
  // Pixels carry alpha in the top byte, so those left at 0 around the grid are transparent.
  uint32_t px[32 * 32];
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      uint32_t c = 0;
      // The grid covers x 2 to 29 and y 4 to 27. Lines are drawn last, over the white and blue: at
      // y 4, 10, 16, 22 and 27 and at x 2, 12, 21 and 29, which leaves y 5 to 9 as the blue title
      // row.
      if (x >= 2 && x < 30 && y >= 4 && y < 28) {
        c = 0xFFFFFFFFu;
        if (y < 10) c = 0xFF3060B0u;
        if ((y - 4) % 6 == 0 || x == 2 || x == 29 || x == 12 || x == 21 || y == 27) c = 0xFF404040u;
      }
      px[y * 32 + x] = c;
    }
  return vgr::CreateIcon(32, 32, px);
}

// A null shortcut is passed on as an empty string, so callers can leave it out with nullptr.
void AddStd(view::CAbstractMenu* m, const char* text, const char* shortcut, int32_t access, uint32_t id) {
  m->AddItem(255, text, 47, shortcut ? shortcut : "", access, nullptr, nullptr, id);
}
}  // namespace

uint32_t MoveCursor() { return 18; }  // the framework's move pointer stands for the library's own

// Only the first call does the work; later ones just count. The picture is drawn at the end
// because DrawModuleIcon needs vgr to be started.
void Init_() {
  if (InitCount++ > 0) return;
  vfont::Init_();
  vgr::Init_();
  view::Init_();
  vcore::Init_();
  vtool::Init_();
  vcont::Init_();
  vdata::Init_();
  vwin::Init_();
  sheetdoc_::Init_();
  vdata_::Init_();
  vdlg::Init_();
  vstock::Init_();
  if (!ModuleIcon) ModuleIcon = DrawModuleIcon();
}

// Factory for the plug-in table; the caller receives a new view. The 640 by 480 rectangle is only
// a starting size.
vdata::CDataView* InitDataView() {
  auto* v = new CSheetDataView;
  vcom::CRect r;
  r.Init(0, 0, 640, 480);
  v->Init(r, 0, 5, "Sheet");
  return v;
}

void GetDataViewInfo(uint32_t high, char* name, vgr::TIcon** icon) {
  // The 5 covers the letters of "Sheet"; a longer title needs a larger bound here.
  Str::CopyA(high, name, 5, sheetdoc_::_Title);
  // Hands out the module's single shared picture, not a copy; it is null until Init_ has run.
  // Callers that want only the name pass a null `icon`.
  if (icon) *icon = ModuleIcon;
}

// An id is four raw bytes without a closing zero, so it is handled with memcpy and memcmp and not
// with string functions.
void ScanDataId(char* id) { std::memcpy(id, ".SHT", 4); }

// Steps through the ids: the nil id asks for the first and gets ".SHT", and ".SHT" gets the nil id
// back, which ends the list. Another id is left as it is.
void ScanOpenId(uint32_t, char* id) {
  if (vdata::IsNilId(id))
    std::memcpy(id, ".SHT", 4);
  else if (std::memcmp(id, ".SHT", 4) == 0)
    std::memcpy(id, vdata::NilId, 4);
}

void ScanPrependId(char* id) { std::memcpy(id, vdata::NilId, 4); }

uint32_t Version() { return 1024; }

namespace {
// The entries are matched by position, so their order must follow the fields of TDataViewPlugin.
// The table is static because its address is handed over at registration.
const vdata::TDataViewPlugin Plugin = {InitDataView, GetDataViewInfo, ScanDataId,
                                       ScanOpenId,   ScanPrependId,   Version};
}

// ---- menus and bars ----

void FillContextMenu(CSheetDataView* v, view::CPopUpMenu* m) {
  // The file commands appear only with vfFileMenu; the print commands are there in either case.
  auto* file = new view::CPopUpMenu;
  if (v->sheetFlags & vfFileMenu) {
    AddStd(file, vmsg_::_FileNew, "Ctrl+N", 0, 192);
    AddStd(file, vmsg_::_FileOpen, "Ctrl+O", 0, 193);
    AddStd(file, vmsg_::_FileSave, "Ctrl+S", 0, 195);
    AddStd(file, vmsg_::_FileSaveAs, "Ctrl+Shift+S", 5, 196);
    file->AddLine();
  }
  AddStd(file, vmsg_::_FilePrint, "Ctrl+P", 0, 197);
  AddStd(file, vmsg_::_FilePrinterSetup, nullptr, 4, 198);
  AddStd(file, vmsg_::_FilePageSetup, nullptr, 8, 199);
  m->AddMenu(255, vmsg_::_File, 0, file);
  m->AddLine();
  auto* opts = new view::CPopUpMenu;
  AddStd(opts, sheetdoc_::_Columns, nullptr, 1, 1022);
  // SetWordWrap sets the check mark through this number, 1023, in the context menu and the menu
  // bar alike.
  AddStd(opts, sheetdoc_::_WordWrap, nullptr, 0, 1023);
  m->AddMenu(255, vmsg_::_Options, 0, opts);
  m->AddLine();
  auto* edit = new view::CPopUpMenu;
  AddStd(edit, vmsg_::_EditCopy, "Ctrl+C", 0, 210);
  AddStd(edit, sheetdoc_::_CopyHeaders, "Ctrl+Shift+C", 1, 1035);
  m->AddMenu(255, vmsg_::_Edit, 0, edit);
  // Called after the submenus have been added, so that it covers the finished menu.
  m->InitItems();
}

view::CMenuBar* CSheetDataView::InitFriendMenu() {
  // Null means that the bar already exists, not that building failed; the first call alone returns
  // it. The view keeps the pointer and DoneFriendWinViews frees it. The same holds for the tool
  // box and the status bar.
  if (menuBar) return nullptr;
  menuBar = new view::CMenuBar;
  auto* file = new view::CPopUpMenu;
  AddStd(file, vmsg_::_FileNew, "Ctrl+N", 0, 192);
  AddStd(file, vmsg_::_FileOpen, "Ctrl+O", 0, 193);
  AddStd(file, vmsg_::_FileSave, "Ctrl+S", 0, 195);
  AddStd(file, vmsg_::_FileSaveAs, "Ctrl+Shift+S", 5, 196);
  file->AddLine();
  AddStd(file, vmsg_::_FilePrint, "Ctrl+P", 0, 197);
  AddStd(file, vmsg_::_FilePrinterSetup, nullptr, 4, 198);
  AddStd(file, vmsg_::_FilePageSetup, nullptr, 8, 199);
  file->AddLine();
  AddStd(file, vmsg_::_FileExit, nullptr, 1, 33);
  menuBar->AddMenu(255, vmsg_::_File, 0, file);
  auto* opts = new view::CPopUpMenu;
  AddStd(opts, sheetdoc_::_Columns, nullptr, 1, 1022);
  AddStd(opts, sheetdoc_::_WordWrap, nullptr, 0, 1023);
  menuBar->AddMenu(255, vmsg_::_Options, 0, opts);
  return menuBar;
}

vtool::CToolBox* CSheetDataView::InitFriendToolBox() {
  if (toolBox) return nullptr;
  toolBox = new vtool::CToolBox;
  vcom::CRect r;
  r.Init(0, 0, 200, 28);
  toolBox->Init(r, 0);
  // The buttons send the same command numbers as the menu entries, so one handler can serve both.
  toolBox->AddButton(192, vstock::piNew, vstock::giNew, 255, vmsg_::_FileNew);
  toolBox->AddButton(193, vstock::piOpen16, vstock::giOpen16, 255, vmsg_::_FileOpen);
  toolBox->AddButton(195, vstock::piSave16, vstock::giSave16, 255, vmsg_::_FileSave);
  toolBox->AddButton(197, vstock::piPrint16, vstock::giPrint16, 255, vmsg_::_FilePrint);
  return toolBox;
}

view::CView* CSheetDataView::InitFriendStatusBar() {
  if (statusBar) return nullptr;
  statusBar = new CStatusBar;
  vcom::CRect r;
  // One line of text with its frame and 4 pixels of air: text height 16 and a frame height of 1
  // give 22.
  r.Init(0, 0, rect.width, TextHeight() + 2 * vcore::HeightOfFrame + 4);
  statusBar->Init(r);
  // The bar points back to this view and so must not outlive it; DoneFriendWinViews ends it.
  statusBar->sheet = this;
  statusBar->options |= view::voStatusBar;
  statusBar->align = view::alBottomBar;
  return statusBar;
}

// Frees the bars made by the InitFriend methods. The pointers are reset to null, so a second call
// does nothing and the bars can be built again.
void CSheetDataView::DoneFriendWinViews() {
  if (menuBar) {
    menuBar->Done();
    delete menuBar;
    menuBar = nullptr;
  }
  if (toolBox) {
    // The owner must drop its reference before the delete, or it would keep a pointer to a freed
    // view.
    if (toolBox->owner) toolBox->owner->Forget(toolBox);
    toolBox->Done();
    delete toolBox;
    toolBox = nullptr;
  }
  if (statusBar) {
    if (statusBar->owner) statusBar->owner->Forget(statusBar);
    statusBar->Done();
    delete statusBar;
    statusBar = nullptr;
  }
}

// ---- ids, open and save ----

// The library stays loaded while one of its views lives (Done lets it go).
void CSheetDataView::LoadModule() {
  // Each successful LoadLibraryA adds a reference that needs its own release, so a view takes just
  // one. After a failure the pointer stays null and the next call tries again.
  if (!module) module = LoadLibraryA("sheetdoc.dll");
}

// Sheets have no file of their own: the ".SHT" id is neither opened nor saved.
BOOLEAN CSheetDataView::AbleOpen(uint32_t, char*) { return 0; }
BOOLEAN CSheetDataView::AbleSave(uint32_t, char*) { return 0; }

void CSheetDataView::GetOpenId(uint32_t, char* id, uint32_t descHigh, char* description) {
  // Works as an enumeration: the nil id is answered with this view's dataId and its file filter,
  // any other id with the nil id, which ends the list.
  if (vdata::IsNilId(id)) {
    std::memcpy(id, dataId, 4);
    Str::CopyA(descHigh, description, 255, sheetdoc_::_Filter);
  } else {
    std::memcpy(id, vdata::NilId, 4);
    // With descHigh 0 the description is not written to at all.
    if (descHigh) description[0] = 0;
  }
}

void CSheetDataView::GetSaveId(uint32_t high, char* id, uint32_t descHigh, char* description) {
  // Saving offers the same ids as opening.
  GetOpenId(high, id, descHigh, description);
}

BOOLEAN CSheetDataView::Open(uint32_t, char*, uint32_t errorHigh, char* errorText) {
  // The caller may pass a null errorText if it wants only the result.
  if (errorText) Str::CopyA(errorHigh, errorText, 255, sheetdoc_::_NoFileFormat);
  return 0;
}

BOOLEAN CSheetDataView::Save(uint32_t, char*, uint32_t errorHigh, char* errorText) {
  if (errorText) Str::CopyA(errorHigh, errorText, 255, sheetdoc_::_NoFileFormat);
  return 0;
}

void CSheetDataView::SetSaved(BOOLEAN s) {
  vdata::CDataView::SetSaved(s);
  char t[256];
  // Runs after the base call, so the title is built from the state that call has left in `saved`.
  // The title depends on fileName too, so a change of name must come before SetSaved.
  vwin::CreateTitleString(255, t, "", viewName, fileName, !saved);
  SetWinTitle(uint32_t(std::strlen(t)), t);
  if (statusBar) statusBar->InvalidateView();
}

// ---- copies ----

CSheetDataView* CSheetDataView::Copy() {
  // The caller gets a new view with the same rectangle, flags and name. Init must come before
  // CopyData, which works on a view that is already set up.
  auto* v = new CSheetDataView;
  v->Init(rect, sheetFlags, 79, viewName);
  v->CopyData(this);
  return v;
}

void CSheetDataView::CopyData(vdata::CDataView* source) {
  auto* src = dynamic_cast<CSheetDataView*>(source);
  // A null source, a view of another class or an incompatible id leaves this view as it was.
  if (!src || !DataCompatible(src->dataId)) return;
  if (src->gc) {
    // The graphics context is copied into this view's own one, so later font or colour changes in
    // one view do not reach the other.
    vgr::CopyGContext(&ownGc, src->gc);
    ownGc.own = 1;
    gc = &ownGc;
    if (src->gc->font) {
      char text[256];
      // The font goes through its text form, which gives this view a font it can release itself.
      // The old ownFont is released only once the new one exists, so a failed conversion leaves it
      // in place.
      vfont::FontToString(src->gc->font, 255, text);
      if (vfont::TFont* f = vfont::StringToFont(text)) {
        if (ownFont) vfont::ReleaseFont(ownFont);
        ownFont = f;
        gc->font = f;
      }
    }
  }
  lineFlags = src->lineFlags;
  Str::CopyA(127, tableListText, 127, src->tableListText);
  // Must come before the loop, which only carries settings over to tables already in this view's
  // list.
  SetData();
  tableHandle = src->tableHandle;
  for (auto* e = tables.first; e; e = e->next) {
    auto* t = static_cast<CTableListElem*>(e);
    CTableListElem* o;
    // Tables the source does not have keep their own settings.
    if (!src->GetPTable(t->handle, &o)) continue;
    t->flags = o->flags;
    t->selKind = o->selKind;
    t->rowDepthMode = o->rowDepthMode;
    t->rowDepth = o->rowDepth;
    t->totalWidth = o->totalWidth;
    // The settings need columns to land on, so a table without any has its list made first.
    if (!t->columns.first) CreateTableColumnsList(t->handle);
    auto* c = static_cast<CColumnListElem*>(t->columns.first);
    auto* oc = static_cast<CColumnListElem*>(o->columns.first);
    // Columns are paired by position, not by handle, and the shorter list ends the loop. Handle,
    // name and title icon stay as this view's data source gave them.
    for (; c && oc; c = static_cast<CColumnListElem*>(c->next), oc = static_cast<CColumnListElem*>(oc->next)) {
      c->x = oc->x;
      c->width = oc->width;
      c->widthMode = oc->widthMode;
      c->flags = oc->flags;
      c->state = oc->state;
      c->justify = oc->justify;
      c->iconPlace = oc->iconPlace;
      c->defaultWidth = oc->defaultWidth;
      c->optimalWidth = oc->optimalWidth;
      c->userWidth = oc->userWidth;
      c->characters = oc->characters;
      c->iconWidth = oc->iconWidth;
      c->iconHeight = oc->iconHeight;
      c->font = oc->font;
      c->color = oc->color;
    }
  }
  // Cleared before SetSaved, which puts the file name into the window title: the copy starts
  // unnamed and unmodified.
  fileName[0] = 0;
  SetSaved(1);
}

// ---- font and wrap ----

void CSheetDataView::SetFont(vfont::TFont* font, uint32_t textColor, BOOLEAN resetColumns) {
  // Set when a column had a font or colour of its own that was reset. The view must then be laid
  // out again even if its own font and colour stay the same, so the early return below is skipped.
  BOOLEAN own = 0;
  if (resetColumns && table)
    for (auto* e = table->columns.first; e; e = e->next) {
      auto* c = static_cast<CColumnListElem*>(e);
      if (c->font || c->color) own = 1;
      c->font = nullptr;
      c->color = 0;
    }
  if (!own && gc && gc->font == font && gc->textColor == textColor) return;
  // The view may still be using a context that is not its own. It switches to a private copy
  // before writing the font and colour, so other users of the first one are not affected.
  if (gc != &ownGc) {
    if (gc) vgr::CopyGContext(&ownGc, gc);
    ownGc.own = 1;
    gc = &ownGc;
  }
  gc->font = font;
  gc->textColor = textColor;
  if (table) {
    ApplyRowDepth(table->CalcRowDepth(this));
    table->CalcColumnsWidth(this, 0);
    // Horizontal units are margins, as in RecalcWidths, and must follow the new column widths.
    logDim = {table->totalWidth / margin, int32_t(RowCount())};
  }
  // Inside a data container the layout is refreshed through RefreshLayout; otherwise setting the
  // same rectangle again makes the view recalculate itself.
  if (dynamic_cast<vdata::CDataContainer*>(owner))
    RefreshLayout(0x1);
  else
    NewRect(rect);
  RepaintPanes();
}

// Bit 0x4 of lineFlags holds the setting, which CalcRowDepth reads in row depth mode 1. Both menus
// get the check mark, if they exist.
void CSheetDataView::SetWordWrap(BOOLEAN on) {
  if (on)
    lineFlags |= 0x4;
  else
    lineFlags &= ~0x4u;
  if (contextMenu) contextMenu->CheckItem(1023, on);
  if (menuBar) menuBar->CheckItem(1023, on);
  InvalidateView();
}

// ---- clipboard ----

void CSheetDataView::ClipCopy(BOOLEAN titles) {
  // Builds the text in `out` according to the kind of selection, tested in the order column, cell,
  // row. `built` records that there was something to copy.
  std::string out;
  BOOLEAN built = 0;
  if (table && DS_PrepareForRead(tableHandle)) {
    char text[4096];
    uint32_t attr, color;
    if (table->selKind & skColumn) {
      CColumnListElem* c = ColumnAtPos(selColumn);
      const uint32_t rows = DS_ReadRowsCount(tableHandle);
      if (c) {
        if (titles) {
          out += c->name;
          out += "\r\n";
        }
        for (uint32_t r = 1; r <= rows; ++r) {
          // A failed read ends the column, and the rows gathered so far are still copied.
          if (!DS_ReadRowData(tableHandle, r) || !ReadCell(r, c, 4095, text, &attr, &color)) break;
          // Line ends go between rows, not after the last: title "Name" and rows "a" and "b" give
          // "Name\r\na\r\nb".
          if (r > 1) out += "\r\n";
          out += text;
          built = 1;
        }
        // With titles asked for, a column without rows still yields its name.
        built = built || titles;
      }
    } else if (selRow && DS_ReadRowData(tableHandle, selRow)) {
      if (table->selKind & skCell) {
        if (CColumnListElem* c = ColumnAtPos(selColumn)) {
          if (titles) {
            out += c->name;
            out += "\r\n";
          }
          if (ReadCell(selRow, c, 4095, text, &attr, &color)) out += text;
          built = 1;
        }
      } else if (table->selKind & skRow) {
        if (titles) {
          // Neither this loop nor the one for the cells skips hidden columns, so titles and values
          // stay in step: "Name\tSize\r\nfoo\t12".
          for (auto* e = table->columns.first; e; e = e->next) {
            if (e != table->columns.first) out += '\t';
            out += static_cast<CColumnListElem*>(e)->name;
          }
          out += "\r\n";
        }
        for (auto* e = table->columns.first; e; e = e->next) {
          // A cell that cannot be read ends the line; the cells before it are kept.
          if (!ReadCell(selRow, static_cast<CColumnListElem*>(e), 4095, text, &attr, &color)) break;
          if (e != table->columns.first) out += '\t';
          out += text;
        }
        built = 1;
      }
    }
    // Reached from every branch once DS_PrepareForRead has succeeded, even if nothing was
    // selected.
    DS_FinishRead(tableHandle);
  }
  // Both tests are needed: copying an empty cell sets `built` but leaves `out` without text.
  if (built && !out.empty())
    vcom::TextClipCopyA(out.c_str(), uint32_t(out.size()));
  else
    vcom::StringClipCopyA(0, "");
}

// ---- printing ----

void CSheetDataView::SetDocumentPrinting(BOOLEAN on) {
  // Runs when printing starts and when it ends, so marks from one run do not reach the next. The
  // margin is also the horizontal logical unit, so the table is updated after it is set and before
  // the base class takes over.
  printRect.Init(0, 0, 0, 0);
  printColumn = nullptr;
  margin = 8;
  if (table) UpdateTable(tableHandle);
  vdata::CDataView::SetDocumentPrinting(on);
}

BOOLEAN CSheetDataView::FirstPrintPage() {
  // Starts at the top left corner; logSize becomes the number of logical units one page holds and
  // is the step for the two methods below.
  logPos = {0, 0};
  CalcLogSize(rect.width, rect.height, &logSize);
  return 1;
}

// Goes across first, then down. With logDim 25 by 100 and logSize 10 by 40, x runs through 0, 10,
// 20 for y 0, 40 and 80; at y 120 the result is 0 and printing ends.
BOOLEAN CSheetDataView::NextPrintPage() {
  if (logPos.x + logSize.x < logDim.x) {
    logPos.x += logSize.x;
    return 1;
  }
  logPos.x = 0;
  logPos.y += logSize.y;
  return logPos.y < logDim.y;
}

// The way back through the same pages; at the first page it returns 0 and changes nothing.
BOOLEAN CSheetDataView::PrevPrintPage() {
  if (logPos.x == 0 && logPos.y == 0) return 0;
  if (logPos.x == 0) {
    logPos.y = std::max(0, logPos.y - logSize.y);
    // Start of the last page in the band above: (25 - 1) / 10 * 10 = 20. Subtracting 1 keeps an
    // exact fit, such as 30 units, from giving an empty page at 30.
    logPos.x = logSize.x > 0 ? ((logDim.x - 1) / logSize.x) * logSize.x : 0;
    // Needed for an empty width: logDim.x 0 with logSize.x 1 gives -1.
    if (logPos.x < 0) logPos.x = 0;
  } else {
    logPos.x = std::max(0, logPos.x - logSize.x);
  }
  return 1;
}

BOOLEAN CSheetDataView::PrevPrintLogPos(vdata::TLogCoord*) { return PrevPrintPage(); }

namespace {
// Adds whole columns after `from` to the page while they fit; a first column
// wider than the page is cut. Returns the page width used.
int32_t TakeColumns(CSheetDataView* v, CColumnListElem* from, int32_t used, int32_t page) {
  // `used` is the width already taken on the page, and printWidth records how much of a column is
  // on paper. With page 100 and widths 40, 50 and 30 the result is 90, and the third column waits
  // for the next page.
  for (auto* e = static_cast<vlist::CBListElem*>(from); e; e = e->next) {
    auto* c = static_cast<CColumnListElem*>(e);
    if (c->Hidden()) continue;
    if (used + c->width <= page) {
      used += c->width;
      c->printWidth = c->width;
      continue;
    }
    // Only a column that starts on an empty page is cut. Width 150 on a page of 100 gets
    // printWidth 100, and NextPrintLogPos prints the other 50.
    if (used == 0) {
      c->printWidth = page;
      v->printColumn = c;
      return page;
    }
    // The column would fit on a page of its own, so it is moved whole instead of being split.
    break;
  }
  return used;
}

// printWidth below width means that part of the column is still to be printed. Null means that the
// present band of rows is complete.
CColumnListElem* FirstUnprinted(CTableListElem* t) {
  for (auto* e = t->columns.first; e; e = e->next) {
    auto* c = static_cast<CColumnListElem*>(e);
    if (!c->Hidden() && c->printWidth < c->width) return c;
  }
  return nullptr;
}
}  // namespace

BOOLEAN CSheetDataView::FirstPrintLogPos(vdata::TLogCoord* pos) {
  if (!table) return 0;
  const int32_t page = rect.width;
  // Marks left from an earlier run would make FirstUnprinted pass over columns, so they are
  // cleared first.
  for (auto* e = table->columns.first; e; e = e->next) static_cast<CColumnListElem*>(e)->printWidth = 0;
  printColumn = nullptr;
  printRect = rect;
  // printRect is narrowed to the columns taken, while rect.width stays the full page width for
  // later pages. logSize is calculated from the narrowed rectangle.
  printRect.width = TakeColumns(this, static_cast<CColumnListElem*>(table->columns.first), 0, page);
  CalcLogSize(printRect.width, printRect.height, &logSize);
  logPos = {0, 0};
  if (pos) *pos = logPos;
  return 1;
}

BOOLEAN CSheetDataView::NextPrintLogPos(vdata::TLogCoord* pos) {
  if (!table) return 0;
  // At least 1, so that a cut column still advances on a page without width.
  const int32_t page = std::max(1, rect.width);
  CColumnListElem* next = FirstUnprinted(table);
  // Holds for one page only; it is set again below when the page shows a slice of a column with
  // more to follow.
  sheetFlags &= ~vfSplitPage;
  if (!next) {
    // Every column is on paper: the next band of rows, from the first column.
    logPos.y += std::max(1, logSize.y);
    // Past the last row: printing is finished. The step above is at least 1, so this point is
    // always reached.
    if (logPos.y >= logDim.y) return 0;
    // The next band prints the columns again from the first, so their marks start over.
    for (auto* e = table->columns.first; e; e = e->next) static_cast<CColumnListElem*>(e)->printWidth = 0;
    printColumn = nullptr;
    printRect.width = TakeColumns(this, static_cast<CColumnListElem*>(table->columns.first), 0, page);
    logPos.x = 0;
    CalcLogSize(printRect.width, printRect.height, &logSize);
    if (pos) *pos = logPos;
    return 1;
  }
  int32_t used = 0;
  // Must be worked out before printWidth changes below. A column at x 0, width 250, on pages of
  // 100 starts its pages at 0, 100 and 200.
  int32_t startX = next->x + next->printWidth;
  if (next->printWidth > 0) {
    const int32_t rest = next->width - next->printWidth;
    // In that example the second page has 150 left, takes 100 and sets vfSplitPage. The third has
    // 50 left, finishes the column and fills the other 50 pixels with the columns that follow.
    if (rest > page) {
      next->printWidth += page;
      used = page;
      sheetFlags |= vfSplitPage;
    } else {
      next->printWidth = next->width;
      used = rest + (TakeColumns(this, static_cast<CColumnListElem*>(next->next), rest, page) - rest);
    }
  } else {
    used = TakeColumns(this, next, 0, page);
  }
  printRect.width = used;
  // Pixels to logical units, rounded down: 100 with margin 8 is 12.
  logPos.x = startX / margin;
  CalcLogSize(printRect.width, printRect.height, &logSize);
  if (pos) *pos = logPos;
  return 1;
}

// ---- columns dialog ----

namespace {
// Rows count from 1, like the selection in the list box. 0 or a number past the end gives null,
// which the dialog treats as "no column chosen".
CFormatInfoListElem* FormatAt(vlist::CBList* l, uint32_t row) {
  uint32_t i = 1;
  for (auto* e = l->first; e; e = e->next, ++i)
    if (i == row) return static_cast<CFormatInfoListElem*>(e);
  return nullptr;
}
}  // namespace

CColumnsBox::CColumnsBox()
    : sheet(nullptr), current(nullptr), show(nullptr), widthEdit(nullptr), widthGroup(nullptr),
      justifyGroup(nullptr), list(nullptr), okButton(nullptr), cancelButton(nullptr) {}

// Needs a sheet with a current table; RunColumnsDialog checks that beforehand.
void CColumnsBox::Build(CSheetDataView* s) {
  sheet = s;
  vcom::CRect r;
  r.Init(0, 0, 360, 225);
  InitClient(r, 2819, "Column list");
  kind = 11;
  list = new vcont::CListBox;
  r.Init(10, 10, 150, 205);
  list->Init(r, 0);
  list->SetReceiver(this);
  Register(list);
  // The dialog works on copies of the settings, so Cancel leaves the table as it was. Records,
  // list rows and table columns share one order, which ties them together by position.
  for (auto* e = s->table->columns.first; e; e = e->next) {
    auto* c = static_cast<CColumnListElem*>(e);
    auto* f = new CFormatInfoListElem;
    Str::CopyA(127, f->name, 127, c->name);
    f->userWidth = c->userWidth;
    f->widthMode = c->widthMode;
    f->state = c->state;
    f->justify = c->justify;
    f->font = c->font;
    f->color = c->color;
    formats.Append(f);
    list->AddElem(127, c->name, c->Hidden() ? nullptr : vstock::piCheckBoxChecked16, f);
  }
  show = new vcont::CCheckBox;
  r.Init(170, 10, 90, 20);
  show->Init(r, 4, "Show", -1, 1);
  show->SetReceiver(this);
  Register(show);
  // 22 is used if no button height is set. The width group is then 88 high, the edit box starts at
  // 35 + 88 + 2 = 125 and the justify group at 125 + 22 + 6 = 153.
  const int32_t bh = vcore::HeightOfButton > 0 ? vcore::HeightOfButton : 22;
  widthGroup = new vcont::CRadioGroup;
  r.Init(170, 35, 90, 4 * bh);
  widthGroup->Init(r, 0);
  for (const char* t : {"Default", "Optimal", "Maximal", "User"}) widthGroup->Add(15, t, -1);
  widthGroup->SetReceiver(this);
  Register(widthGroup);
  widthEdit = new vcont::CEditBox;
  r.Init(175, 35 + 4 * bh + 2, 80, bh);
  widthEdit->Init(r, 79, "", vcont::efNumeric);
  widthEdit->SetReceiver(this);
  Register(widthEdit);
  justifyGroup = new vcont::CRadioGroup;
  r.Init(170, widthEdit->rect.top + bh + 6, 90, 3 * bh);
  justifyGroup->Init(r, 0);
  for (const char* t : {"Left", "Center", "Right"}) justifyGroup->Add(15, t, -1);
  justifyGroup->SetReceiver(this);
  Register(justifyGroup);
  okButton = new vcont::CButton;
  r.Init(270, 10, 80, 24);
  okButton->Init(r, view::cmOK, 31, vmsg_::_OK, -1, vcont::bsDefault);
  Register(okButton);
  cancelButton = new vcont::CButton;
  r.Init(270, 40, 80, 24);
  cancelButton->Init(r, view::cmCancel, 31, vmsg_::_Cancel, -1);
  Register(cancelButton);
  // Done after the controls are placed, because the coordinates above are unscaled.
  AdjustRectToSystemDPI();
  current = FormatAt(&formats, 1);
  list->SetSelected(1);
  ShowRecord();
}

// Fills the controls from the chosen record. It also runs after a change of mode, so that the
// width field is enabled or disabled to match.
void CColumnsBox::ShowRecord() {
  if (!current) return;
  show->SetCheck((current->state & csHidden) == 0);
  // Width mode 2 (the default width) shows as "Default": the dialog cannot set it.
  const uint32_t item = current->widthMode == 1 ? 2 : current->widthMode == 3 ? 3 : current->widthMode == 4 ? 4 : 1;
  widthGroup->SetSelected(item);
  if (current->widthMode == 4) {
    char n[16] = "";
    // A user width of 0 or less is shown as an empty field.
    if (current->userWidth > 0) std::snprintf(n, sizeof n, "%d", current->userWidth);
    widthEdit->SetText(15, n);
    widthEdit->SetEnabled(1);
  } else {
    widthEdit->SetText(0, "");
    widthEdit->SetEnabled(0);
  }
  // Justify 8 is "Right", 4 is "Center" and other values are "Left". ReceiveEvent holds the
  // reverse table, and the two must be changed together.
  justifyGroup->SetSelected(current->justify == 8 ? 3 : current->justify == 4 ? 2 : 1);
}

void CColumnsBox::ReceiveEvent(vcore::TEvent* e) {
  // Each handled command is stopped and returns; the rest goes on to the window class at the end.
  // e->data tells which control sent it.
  if (!e->stopped && (e->type & vcore::evCommandMask)) {
    // Closing the window counts as Cancel, so the edits are dropped.
    if (e->code == view::cmClose) {
      StopEvent(e);
      EndModal(view::cmCancel);
      return;
    }
    if (e->code == view::cmOK || e->code == view::cmCancel) {
      StopEvent(e);
      EndModal(e->code);
      return;
    }
    if (current && e->data == show && e->code == vcont::ceCheckChanged) {
      const uint32_t row = list->GetSelected();
      if (show->GetCheck())
        current->state &= ~csHidden;
      else
        current->state |= csHidden;
      // The check mark in the list repeats the "Show" box for the selected row.
      if (vcont::CListBoxElem* le = list->GetElem(row)) le->icon = show->GetCheck() ? vstock::piCheckBoxChecked16 : nullptr;
      list->InvalidateView();
      StopEvent(e);
      return;
    }
    if (current && e->data == widthGroup && e->code == vcont::ceRadioChanged) {
      // Radio items count from 1, and slot 0 covers no selection: item 1 gives mode 0, 2 gives 1,
      // 3 gives 3 and 4 gives 4. The min keeps the index inside the table.
      static const uint32_t modes[5] = {0, 0, 1, 3, 4};
      current->widthMode = modes[std::min<uint32_t>(widthGroup->GetSelected(), 4)];
      ShowRecord();
      StopEvent(e);
      return;
    }
    if (current && e->data == justifyGroup && e->code == vcont::ceRadioChanged) {
      // Items 1 to 3 give 2, 4 and 8; no selection counts as "Left".
      static const uint32_t just[4] = {2, 2, 4, 8};
      current->justify = just[std::min<uint32_t>(justifyGroup->GetSelected(), 3)];
      StopEvent(e);
      return;
    }
    if (current && e->data == widthEdit && e->code == vcont::ceValueChanged) {
      // An empty field gives 0, because atoi returns 0 when it finds no number.
      current->userWidth = std::atoi(widthEdit->Text());
      StopEvent(e);
      return;
    }
    if (e->data == list && e->code == vcont::ceSelChanged) {
      // No test for `current` here, since this is where it is set; it becomes null if no row is
      // selected, and ShowRecord then does nothing.
      current = FormatAt(&formats, list->GetSelected());
      ShowRecord();
      StopEvent(e);
      return;
    }
    if (e->data == list && e->code == vcont::ceActivated && current) {
      // Activating a row toggles its visibility. ShowRecord then brings the "Show" box into line
      // with the list.
      current->state ^= csHidden;
      if (vcont::CListBoxElem* le = list->GetElem(list->GetSelected()))
        le->icon = (current->state & csHidden) ? nullptr : vstock::piCheckBoxChecked16;
      ShowRecord();
      list->InvalidateView();
      StopEvent(e);
      return;
    }
  }
  vwin::CWindow::ReceiveEvent(e);
}

uint32_t CColumnsBox::Exec() {
  // Any other result starts the window's loop again while it is visible, so an unrelated command
  // does not end the dialog. Once the window is hidden, the result is returned as it is.
  for (;;) {
    const uint32_t a = vwin::CWindow::Exec();
    if (a == view::cmOK || a == view::cmCancel || !(state & view::vsVisible)) return a;
  }
}

void CColumnsBox::Apply() {
  // Walks records and columns side by side and stops at the shorter list, or at once if the sheet
  // no longer has a table.
  auto* f = static_cast<CFormatInfoListElem*>(formats.first);
  for (auto* e = sheet->table ? sheet->table->columns.first : nullptr; e && f;
       e = e->next, f = static_cast<CFormatInfoListElem*>(f->next)) {
    auto* c = static_cast<CColumnListElem*>(e);
    c->userWidth = f->userWidth;
    c->widthMode = f->widthMode;
    // Only the hidden bit comes from the dialog; other state bits, such as csUserSized, stay as
    // the column has them.
    c->state = (c->state & ~csHidden) | (f->state & csHidden);
    c->justify = f->justify;
    c->font = f->font;
    c->color = f->color;
  }
}

// Frees the records, making each one active first because Remove works on the active element, and
// then releases the controls before the window itself is closed down.
void CColumnsBox::Done() {
  while (formats.first) {
    auto* f = static_cast<CFormatInfoListElem*>(formats.first);
    formats.active = f;
    formats.Remove();
    delete f;
  }
  formats.ClearList();
  view::Release(list);
  view::Release(show);
  view::Release(widthEdit);
  view::Release(widthGroup);
  view::Release(justifyGroup);
  view::Release(okButton);
  view::Release(cancelButton);
  vwin::CWindow::Done();
}

// Without a current table there is nothing to edit and no dialog opens.
void RunColumnsDialog(CSheetDataView* v) {
  if (!v->table) return;
  auto* box = new CColumnsBox;
  box->Build(v);
  if (box->RunModal(2) == view::cmOK) {
    box->Apply();
    // Apply changes only the stored settings; positions, the total width and the display follow
    // from this call.
    v->RecalcWidths();
  }
  box->Done();
}

}  // namespace sheetdoc

// Entry the framework calls after loading the library by name.
extern "C" __attribute__((visibility("default"))) BOOLEAN views_register_data_views() {
  // The module must be started before it is registered, so that the picture and the libraries the
  // views need exist when the framework first uses the plug-in table.
  sheetdoc::Init_();
  return vdata::RegisterDataViewPlugin(&sheetdoc::Plugin);
}
