// The table tree pane beside or above the sheet, and the sheet's tree operations.
#include <algorithm>
#include <cstring>

#include "runlib/Str.h"
#include "sheetdoc/sheetdoc.h"
#include "views/vcore.h"

namespace sheetdoc {

// Runs the pane that holds a title strip, a tree viewer and a draggable split bar, and gives the
// sheet its operations on that tree. Init creates the viewer, and Layout then places bar and
// viewer from the pane's rectangle, the title height and the sheet's orientation, so it runs again
// whenever one of these changes. Viewer notifications go to the sheet as commands, while a drag of
// the bar resizes the pane and sends the sheet a request. The sheet's methods keep node data in
// its table records where a table has the id, then pass the change to the viewer's item.
CTableTree::CTableTree()
    : treeHeight(-1), splitWidth(6), titleHeight(0), sheet(nullptr), viewer(nullptr), dragging(0), paneSize(150) {}

// Expects treeHeight to be set beforehand if the viewer's own default is not wanted, since -1
// skips the call. The title height must be known before Layout runs at the end.
void CTableTree::Init(const vcom::CRect& r, CSheetDataView* s) {
  view::CNodeView::Init(r);
  sheet = s;
  gcNum = 1;
  gc = vgr::GetPGContext(1);
  if (s->sheetFlags & vfTreeTitle) {
    // The strip fits the taller of text and icon plus 4 pixels: text 13 and icon 16 give 20.
    int32_t h = vgr::GetTextD(vfont::DefaultFont);
    if (s->treeTitleIcon) h = std::max(h, s->treeTitleIcon->height);
    titleHeight = h + 4;
  }
  viewer = new vcont::CTreeViewer;
  vcom::CRect v;
  // A placeholder size; Layout sets the real one below.
  v.Init(0, 0, 10, 10);
  viewer->Init(v);
  if (treeHeight != -1) viewer->SetTreeHeight(treeHeight);
  viewer->drawOptions |= 0x80;
  viewer->SetReceiver(this);
  Register(viewer);
  viewer->DeleteAll();
  Layout();
}

// The viewer is unregistered before it is destroyed, so the pane does not keep a dangling child.
// Clearing the pointer makes a repeated call skip this block and lets the sheet-side methods see
// that no viewer exists.
void CTableTree::Done() {
  if (viewer) {
    Forget(viewer);
    viewer->Done();
    delete viewer;
    viewer = nullptr;
  }
  view::CNodeView::Done();
}

// The bar takes the right edge when the tree is beside the sheet and the bottom edge when it is
// above. With a 150 by 400 pane, a bar of 6 and a title of 20, the bar starts at x 144 and the
// viewer gets 144 by 380. Clamping at 0 keeps a tiny pane from giving the viewer a negative size.
void CTableTree::Layout() {
  const BOOLEAN above = sheet && sheet->splitOrientation;
  if (!above)
    splitRect.Init(rect.width - splitWidth, 0, splitWidth, rect.height);
  else
    splitRect.Init(0, rect.height - splitWidth, rect.width, splitWidth);
  if (viewer) {
    vcom::CRect v;
    if (!above)
      v.Init(0, titleHeight, std::max(0, rect.width - splitWidth), std::max(0, rect.height - titleHeight));
    else
      v.Init(0, titleHeight, rect.width, std::max(0, rect.height - titleHeight - splitWidth));
    viewer->NewRect(v);
  }
}

void CTableTree::NewRect(const vcom::CRect& r) {
  view::CNodeView::NewRect(r);
  Layout();
}

void CTableTree::PaintView(vgr::CDeviceContext* dc) {
  vgr::TGContext* g = vgr::GetPGContext(1);
  const uint32_t paper = g ? g->paperColor : 0xD0D0D0u;
  if (titleHeight > 0) {
    // Beside the sheet, the bar runs the full height of the pane, so the title stops short of it.
    const int32_t w = sheet->splitOrientation ? rect.width : rect.width - splitWidth;
    dc->SetGCPaperColor(paper);
    dc->ShadedFrameFill(0, 0, w, titleHeight, 1);
    int32_t x = sheet->margin;
    if (sheet->treeTitleIcon) {
      dc->PutIcon(sheet->treeTitleIcon, x, (titleHeight - sheet->treeTitleIcon->height) / 2);
      x += sheet->treeTitleIcon->width + 4;
    }
    dc->SetGCFont(vfont::DefaultFont);
    dc->SetGCTextColor(g ? g->textColor : 0);
    dc->SetGCTextJustify(vgr::jLeft | vgr::jVCenter);
    dc->OutTextXYWD(x, 0, w - x - 2, titleHeight, 79, sheet->treeTitle);
  }
  dc->SetGCPaperColor(paper);
  dc->ShadedFrameFill(splitRect.left, splitRect.top, splitRect.width, splitRect.height, 1);
  view::PaintStripes(dc, splitRect, 3, sheet->splitOrientation ? 0 : 1, 1);
}

void CTableTree::ReceiveEvent(vcore::TEvent* e) {
  const BOOLEAN above = sheet->splitOrientation;
  if (e->type & vcore::evMouseMask) {
    const int32_t x = int32_t(e->code), y = e->y;
    const BOOLEAN onBar = x >= splitRect.left && x < splitRect.left + splitRect.width && y >= splitRect.top &&
                          y < splitRect.top + splitRect.height;
    // Capturing the mouse keeps moves and the release coming here once the pointer has left the
    // narrow bar.
    if (e->type == vcore::evButtonDown && (e->button & vcore::mbLeft) && onBar) {
      dragging = 1;
      BeginCaptureMouse();
      StopEvent(e);
      return;
    }
    if (dragging && (e->type & (vcore::evMouseMove | vcore::evMouseMoveOut))) {
      // The pointer is not confined on this desktop: the size is clamped to the
      // parent less the bar here.
      vcom::CRect r = rect;
      const int32_t limitW = owner ? owner->rect.width - splitWidth : rect.width;
      const int32_t limitH = owner ? owner->rect.height - splitWidth : rect.height;
      // Adding half the bar centres it on the pointer: x 200 with a bar of 6 gives width 203, so
      // the bar starts at 197. The inner max keeps the upper bound from falling below the lower
      // one, which std::clamp requires.
      if (!above)
        r.width = std::clamp(x + splitWidth / 2, splitWidth, std::max(splitWidth, limitW));
      else
        r.height = std::clamp(y + splitWidth / 2, splitWidth, std::max(splitWidth, limitH));
      // Moves that leave the size unchanged cause no relayout and no request to the sheet.
      if (r.width != rect.width || r.height != rect.height) {
        paneSize = above ? r.height : r.width;
        NewRect(r);
        InvalidateView();
        sheet->Send(vcore::evRequest, 1072, this);
      }
      StopEvent(e);
      return;
    }
    if (dragging && e->type == vcore::evButtonUp) {
      dragging = 0;
      EndCaptureMouse();
      StopEvent(e);
      return;
    }
    if (e->type == vcore::evMouseMove && onBar) {
      vgr::SetStockMouse(above ? 24u : 23u);
      StopEvent(e);
      return;
    }
  }
  if ((e->type & vcore::evKeyMask) && e->code == 0x0909) {
    sheet->Select();
    StopEvent(e);
    return;
  }
  // Comparing data with viewer accepts notifications from this pane's own tree only. The selected
  // id travels in the event's pointer field. With nothing selected no command is sent, yet the
  // event is still consumed.
  if ((e->type & vcore::evCommandMask) && e->data == viewer &&
      (e->code == vcont::ceSelChanged || e->code == vcont::ceActivated || e->code == vcont::ceExpanded)) {
    const uint32_t cmd = e->code == vcont::ceSelChanged ? 1070 : e->code == vcont::ceActivated ? 1071 : 1073;
    if (viewer->GetSelected()) {
      vcore::TEvent c;
      vcore::InitEvent(&c, vcore::evCommand, cmd, reinterpret_cast<void*>(uintptr_t(viewer->GetSelectedId())));
      sheet->ReceiveEvent(&c);
    }
    StopEvent(e);
    return;
  }
  view::CNodeView::ReceiveEvent(e);
}

// ---- sheet side ----

namespace {
// Zero v1 or null data leaves the item's present value alone, whereas both icons are overwritten
// even with null. An id without an item is ignored.
void UpdateItem(CTableTree* tree, uint64_t id, const char* text, vgr::TIcon* icon, vgr::TIcon* icon2,
                void* data, uint32_t v1) {
  if (!tree || !tree->viewer) return;
  vcont::CTreeViewerTreeElem* item = tree->viewer->FindItem(id);
  if (!item) return;
  item->SetText(127, text);
  if (v1) item->value = v1;
  if (data) item->data = data;
  item->icon = icon;
  item->openIcon = icon2;
  tree->viewer->TreeChanged();
}
}  // namespace

void CSheetDataView::AddTreeNode(uint64_t parentId, uint64_t id, uint32_t high, const char* text,
                                 vgr::TIcon* icon, vgr::TIcon* icon2, void* data, uint32_t v1, uint32_t) {
  if (!tree || !tree->viewer) return;
  // NoTable asks for a node without a parent; a parent id that is not found also ends up as null
  // here.
  vcont::CTreeViewerTreeElem* parent = parentId == NoTable ? nullptr : tree->viewer->FindItem(parentId);
  auto* item = new vcont::CTreeViewerTreeElem;
  item->id = id;
  item->SetText(std::min<uint32_t>(high, 127), text);
  item->icon = icon;
  item->openIcon = icon2;
  item->data = data;
  item->value = v1;
  tree->viewer->AddItem(parent, item);
  tree->viewer->TreeChanged();
}

// For a table's id the record is updated first and the item is filled from it. Other ids have no
// record, so only the item changes and v2 is dropped.
void CSheetDataView::ChangeTreeNode(uint64_t id, uint32_t high, const char* text, vgr::TIcon* icon,
                                    vgr::TIcon* icon2, void* data, uint32_t v1, uint32_t v2) {
  CTableListElem* t;
  if (GetPTable(id, &t)) {
    Str::CopyA(127, t->tree.text, high, text);
    t->tree.icon = icon;
    t->tree.icon2 = icon2;
    t->tree.userData = data;
    t->tree.value1 = v1;
    t->tree.value2 = v2;
    UpdateItem(tree, id, t->tree.text, icon, icon2, data, v1);
    return;
  }
  char copy[128];
  // UpdateItem takes no length and reads up to 127 characters, so the caller's limit has to be
  // applied in this copy.
  Str::CopyA(127, copy, high, text);
  UpdateItem(tree, id, copy, icon, icon2, data, v1);
}

void CSheetDataView::ChangeTreeText(uint64_t id, uint32_t high, const char* text) {
  CTableListElem* t;
  if (GetPTable(id, &t)) {
    Str::CopyA(127, t->tree.text, high, text);
    // Passing the stored icons, data and value back keeps them unchanged while the text is
    // replaced.
    UpdateItem(tree, id, t->tree.text, t->tree.icon, t->tree.icon2, t->tree.userData, t->tree.value1);
    return;
  }
  if (!tree || !tree->viewer) return;
  if (vcont::CTreeViewerTreeElem* item = tree->viewer->FindItem(id)) {
    item->SetText(std::min<uint32_t>(high, 127), text);
    tree->viewer->InvalidateView();
  }
}

void CSheetDataView::ChangeTreeIcons(uint64_t id, vgr::TIcon* icon, vgr::TIcon* icon2) {
  CTableListElem* t;
  if (GetPTable(id, &t)) {
    t->tree.icon = icon;
    t->tree.icon2 = icon2;
    UpdateItem(tree, id, t->tree.text, icon, icon2, t->tree.userData, t->tree.value1);
    return;
  }
  if (!tree || !tree->viewer) return;
  if (vcont::CTreeViewerTreeElem* item = tree->viewer->FindItem(id)) {
    item->icon = icon;
    item->openIcon = icon2;
    tree->viewer->InvalidateView();
  }
}

namespace {
vcont::CTreeViewerTreeElem* Item(CTableTree* t, uint64_t id) {
  return t && t->viewer ? t->viewer->FindItem(id) : nullptr;
}
}  // namespace

void CSheetDataView::ExpandBranch(uint64_t id) {
  if (auto* i = Item(tree, id)) tree->viewer->Expand(i, 0);
}
void CSheetDataView::ExpandTree(uint64_t id) {
  if (auto* i = Item(tree, id)) tree->viewer->Expand(i, 1);
}
void CSheetDataView::CollapseBranch(uint64_t id) {
  if (auto* i = Item(tree, id)) tree->viewer->Collapse(i, 0);
}
void CSheetDataView::CollapseTree(uint64_t id) {
  if (auto* i = Item(tree, id)) tree->viewer->Collapse(i, 1);
}

uint64_t CSheetDataView::GetSelTreeItemId() {
  return tree && tree->viewer ? tree->viewer->GetSelectedId() : NoTable;
}

// The result is relative to the pane, not the viewer. An unknown id, or an item the viewer gives
// no rectangle for, yields an empty one.
void CSheetDataView::GetTreeItemRect(uint64_t id, BOOLEAN flag, vcom::CRect* r) {
  r->Init(0, 0, 0, 0);
  vcont::CTreeViewerTreeElem* i = Item(tree, id);
  if (!i || !tree->viewer->GetItemRect(i, flag, r)) {
    r->Init(0, 0, 0, 0);
    return;
  }
  // The viewer sits at x 0 just below the title, so only top needs shifting.
  r->top += tree->titleHeight;
}

// Text and icon are stored even without a pane, and Init later sizes the strip from that icon.
// With a pane, the height is recomputed as in Init and must be set before Layout.
void CSheetDataView::SetTreeTitle(uint32_t high, const char* text, vgr::TIcon* icon) {
  Str::CopyA(79, treeTitle, high, text);
  treeTitleIcon = icon;
  if (!tree) return;
  if (sheetFlags & vfTreeTitle) {
    int32_t h = vgr::GetTextD(vfont::DefaultFont);
    if (icon) h = std::max(h, icon->height);
    tree->titleHeight = h + 4;
  }
  tree->Layout();
  tree->InvalidateView();
}

void CSheetDataView::SetTableTreeHeight(int32_t height) {
  treeHeight = height;
  if (!tree) return;
  tree->treeHeight = height;
  if (tree->viewer) tree->viewer->SetTreeHeight(height);
}

// The sheet keeps -1 as given, while the pane turns it into 6 pixels. The pane's own size stays,
// so a wider bar takes its room from the viewer.
void CSheetDataView::SetTableTreeSplitBarWidth(int32_t width) {
  splitWidth = width;
  if (!tree) return;
  tree->splitWidth = width == -1 ? 6 : width;
  tree->Layout();
  tree->InvalidateView();
}

// Does nothing if the orientation is already set, no pane exists or the owner is not a data
// container.
void CSheetDataView::SetSplitOrientation(BOOLEAN above) {
  auto* container = dynamic_cast<vdata::CDataContainer*>(owner);
  if (uint8_t(above ? 1 : 0) == splitOrientation || !tree || !container) return;
  // Must be set before NewRect, because Layout reads it to choose the bar's edge.
  splitOrientation = above ? 1 : 0;
  const vcom::CRect p = container->GetInterior();
  vcom::CRect r = tree->rect;
  if (above) {
    // Keeps the pane's share of the container: width 150 of 900 becomes height 100 of 600, capped
    // at a third, here 200. The 64-bit product avoids overflow, and the test avoids dividing by
    // zero.
    const int32_t h = p.width > 0 ? int32_t(int64_t(p.height) * tree->rect.width / p.width) : 0;
    r.Init(0, 0, p.width, std::min(h, p.height / 3));
  } else {
    const int32_t w = p.height > 0 ? int32_t(int64_t(p.width) * tree->rect.height / p.height) : 0;
    r.Init(0, 0, std::min(w, p.width / 3), p.height);
  }
  // paneSize holds the extent across the split, so its meaning changes from width to height with
  // the orientation.
  tree->paneSize = above ? r.height : r.width;
  tree->NewRect(r);
  RefreshLayout(7);
}

}  // namespace sheetdoc
