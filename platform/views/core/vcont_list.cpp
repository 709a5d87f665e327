// List boxes, sliders and the tree viewer.
#include <cstdio>
#include <cstring>

#include "vcont_util.h"
#include "views/vcont.h"
#include "win/keys.h"

namespace vcont {
namespace {

constexpr int32_t kBar = 16;

// Falls back to kBar while ScrollBarSize is zero or negative, so the bar and the row width worked
// out from it keep a usable size.
int32_t BarWidth() { return vcore::ScrollBarSize > 0 ? vcore::ScrollBarSize : kBar; }

// The list and the tree keep their scroll bar down the right inside the frame.
vcom::CRect BarRect(const vcom::CRect& r) {
  vcom::CRect br;
  // With r.width 100 and a 16 pixel bar the left edge is 82 and the right edge 98, which leaves 2
  // pixels for the frame. The height is held to at least 1 for very low controls.
  br.Init(r.width - BarWidth() - 2, 2, BarWidth(), r.height - 4 > 0 ? r.height - 4 : 1);
  return br;
}

// The bar starts in place and belongs to the owner.
view::CScrollBar* AddBar(view::CNodeView* owner, const vcom::CRect& r) {
  auto* bar = new view::CScrollBar;
  bar->InitBar(BarRect(r), 1);
  owner->Register(bar);
  return bar;
}

// A scroll from the control's own bar moves the first shown row.
bool FollowBar(const vcore::TEvent* e, const view::CScrollBar* bar, uint32_t& top) {
  // The sender is checked as well as the code, because the same scroll commands could come from a
  // different bar.
  if (!(e->type & vcore::evCommandMask) || e->data != bar ||
      (e->code != view::cmScrollV && e->code != view::cmScrollVTrack))
    return false;
  // Bar positions count from 0 and rows from 1, so position 0 means that row 1 is at the top.
  top = uint32_t(bar->position) + 1;
  return true;
}

// A mouse event at x = e->code that lands on the shown bar.
bool OnBar(const vcore::TEvent* e, const view::CScrollBar* bar) {
  // Only x is compared, since the bar takes up the right edge of the control. A hidden bar does
  // not count, and its strip then belongs to the rows.
  return bar && (bar->state & view::vsVisible) && int32_t(e->code) >= bar->rect.left;
}

// Keeps the first shown row within n rows of which v fit, and the bar in step.
void FitTop(view::CScrollBar* bar, uint32_t& top, uint32_t n, uint32_t v) {
  // The highest top still fills the view: with n = 10 and v = 4 it is 7, showing rows 7 to 10.
  // When everything fits it is 1.
  uint32_t maxTop = n > v ? n - v + 1 : 1;
  if (top > maxTop) top = maxTop;
  if (top < 1) top = 1;
  if (bar) {
    // The range is set before the position, so the position is given against the new limits. For n
    // = 10 and v = 4 the range ends at 6, one less than maxTop.
    bar->SetRange(int32_t(maxTop - 1), int32_t(v));
    bar->SetPosition(int32_t(top) - 1);
    if (n > v) bar->Show();
    else bar->Hide();
  }
}

// Moves the first shown row so that row is among the v shown (at least one), bar in step.
void ScrollRowIntoView(view::CScrollBar* bar, uint32_t& top, uint32_t row, uint32_t v) {
  if (v == 0) v = 1;
  // Row 0 means no row and leaves top alone. With top = 1 and v = 4, row 6 lies below the view and
  // top becomes 3, so that rows 3 to 6 show.
  if (row && row < top) top = row;
  else if (row >= top + v) top = row - v + 1;
  if (bar) bar->SetPosition(int32_t(top) - 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// CListBox

CListBoxElem::CListBoxElem() : icon(nullptr), data(nullptr), selected(0), next(nullptr) {
  name[0] = 0;
}
CListBoxElem::~CListBoxElem() = default;

// Rows are numbered from 1 and 0 stands for no row, so current starts at 0 and top at 1.
CListBox::CListBox()
    : first(nullptr), last(nullptr), count(0), current(0), top(1), rowHeight(0), iconSize(16),
      listFlags(0), bar(nullptr) {}

void CListBox::Init(const vcom::CRect& r, uint32_t flags) {
  listFlags = flags;
  rowHeight = FontHeight(this) + 4;
  // A row must hold the icon with a pixel above and below, even when the font is smaller than
  // that.
  if (rowHeight < iconSize + 2) rowHeight = iconSize + 2;
  CView::Init(r);
  bar = AddBar(this, r);
  // Comes last because fitting needs the row height, the rectangle and the bar.
  ListUpdated();
}

void CListBox::Done() {
  ReleaseChild(this, bar);
  Clear();
  CNodeViewControl::Done();
}

// InsertElem gets its elements here, and RemoveElem and Clear free them with delete, so whatever
// this returns must suit a plain delete.
CListBoxElem* CListBox::NewElem() { return new CListBoxElem; }

// Inserts in front of the given row, or appends when row is 0 or past the end. With three
// elements, row 3 puts the new one third and the old third becomes fourth. The list owns the
// element, and the bar is not refitted until ListUpdated runs.
CListBoxElem* CListBox::InsertElem(uint32_t row, uint32_t high, const char* name, vgr::TIcon* icon,
                                   void* data) {
  CListBoxElem* e = NewElem();
  CopyText(e->name, sizeof e->name, high, name);
  e->icon = icon;
  e->data = data;
  if (row < 1 || row > count) {
    if (last) last->next = e;
    else first = e;
    last = e;
  } else if (row == 1) {
    e->next = first;
    first = e;
    // The cursor follows its element, which has just moved down one row.
    if (current >= 1) ++current;
  } else {
    // Row is at least 2 here, so a predecessor exists. The new element goes in front of an
    // existing one, which is why last needs no change.
    CListBoxElem* p = GetElem(row - 1);
    e->next = p->next;
    p->next = e;
    if (current >= row) ++current;
  }
  ++count;
  return e;
}

CListBoxElem* CListBox::AddElem(uint32_t high, const char* name, vgr::TIcon* icon, void* data) {
  return InsertElem(0, high, name, icon, data);
}

BOOLEAN CListBox::RemoveElem(uint32_t row) {
  if (row < 1 || row > count) return 0;
  // The list is singly linked, so unlinking needs the predecessor. It is null for row 1, and then
  // first has to move instead.
  CListBoxElem* prev = row > 1 ? GetElem(row - 1) : nullptr;
  CListBoxElem* e = prev ? prev->next : first;
  if (prev) prev->next = e->next;
  else first = e->next;
  // For a sole element prev is null, so first and last both end up null and the next insert starts
  // a fresh list.
  if (last == e) last = prev;
  delete e;
  --count;
  // The cursor stays on the same row number, now held by the next element, or steps back at the
  // end: removing row 3 of 3 leaves it on 2, and removing the only row leaves 0. The new cursor
  // row does not become selected by this.
  if (current == row) current = row <= count ? row : count;
  else if (current > row) --current;
  return 1;
}

// Frees the elements and resets the counters but leaves the bar alone, so Done can call it after
// the bar has been released. For a list still on screen, ListUpdated brings the bar and the
// picture in step.
void CListBox::Clear() {
  while (first) {
    CListBoxElem* n = first->next;
    delete first;
    first = n;
  }
  last = nullptr;
  count = current = 0;
  top = 1;
}

// Walks from the start on each call, so code that goes through many rows does better to follow
// next, as PaintView does. Returns null for a row out of range.
CListBoxElem* CListBox::GetElem(uint32_t row) const {
  if (row < 1 || row > count) return nullptr;
  CListBoxElem* e = first;
  for (uint32_t i = 1; i < row; ++i) e = e->next;
  return e;
}

// Compares pointers only and never reads through x, so a null or unknown element simply gives 0.
uint32_t CListBox::GetRow(const CListBoxElem* x) const {
  uint32_t i = 1;
  for (CListBoxElem* e = first; e; e = e->next, ++i)
    if (e == x) return i;
  return 0;
}

// With lbMultiple this is the cursor row, which need not be selected itself. Otherwise it is the
// first row whose flag is set, or 0, because a flag can be switched off while current stays.
uint32_t CListBox::GetSelected() const {
  if (listFlags & lbMultiple) return current;
  uint32_t i = 1;
  for (CListBoxElem* e = first; e; e = e->next, ++i)
    if (e->selected) return i;
  return 0;
}

void CListBox::ClearSelection() {
  for (CListBoxElem* e = first; e; e = e->next) e->selected = 0;
}

// Makes row the only selected one and scrolls to it. A row out of range clears both selection and
// cursor. No control event is sent from here; ReceiveEvent does that for user input.
void CListBox::SetSelected(uint32_t row) {
  ClearSelection();
  CListBoxElem* e = GetElem(row);
  if (e) e->selected = 1;
  current = e ? row : 0;
  ScrollIntoView(current);
  InvalidateView();
}

void CListBox::SetSelectionStatus(uint32_t row, BOOLEAN on) {
  CListBoxElem* e = GetElem(row);
  if (!e) return;
  // Without lbMultiple at most one row may be selected, so the others are cleared before this one
  // is set.
  if (!(listFlags & lbMultiple) && on) ClearSelection();
  e->selected = on ? 1 : 0;
  // The cursor is only filled in when there was none. ReceiveEvent relies on this when it marks a
  // range and then places the cursor itself. Repainting is also left to the caller.
  if (on && !current) current = row;
}

BOOLEAN CListBox::GetSelectionStatus(uint32_t row) const {
  CListBoxElem* e = GetElem(row);
  return e ? e->selected : 0;
}

uint32_t CListBox::SelectedCount() const {
  uint32_t n = 0;
  for (CListBoxElem* e = first; e; e = e->next) n += e->selected ? 1 : 0;
  return n;
}

// Counts whole rows only, after 2 pixels of frame at top and bottom: height 104 with 20 pixel rows
// gives 5. It is 0 when not even one row fits.
uint32_t CListBox::VisibleRows() const {
  int32_t h = rect.height - 4;
  return rowHeight > 0 && h > 0 ? uint32_t(h / rowHeight) : 0;
}

void CListBox::ScrollIntoView(uint32_t row) {
  if (row < 1) return;
  ScrollRowIntoView(bar, top, row, VisibleRows());
}

uint32_t CListBox::RowAt(int32_t y) const {
  if (y < 2 || rowHeight <= 0) return 0;
  // With top = 5 and 20 pixel rows, y = 45 gives 43 / 20 = 2 and so row 7. Space below the last
  // element gives 0.
  uint32_t row = top + uint32_t((y - 2) / rowHeight);
  return row <= count ? row : 0;
}

// Needed after elements are added or removed, since those methods change the count without
// touching the bar or the view.
void CListBox::ListUpdated() {
  FitTop(bar, top, count, VisibleRows());
  InvalidateView();
}

void CListBox::NewRect(const vcom::CRect& r) {
  CNodeViewControl::NewRect(r);
  // The bar is null until Init has made it, so a new rectangle before then only reaches the base
  // class.
  if (bar) {
    bar->NewRect(BarRect(r));
    ListUpdated();
  }
}

void CListBox::PaintElem(vgr::CDeviceContext* dc, CListBoxElem* e, uint32_t row,
                         const vcom::CRect& r) {
  const vgr::TGContext* g = GC(this);
  if (e->selected) {
    TControlLook l;
    InitLook(&l, this, cpItemBack, r);
    if (IsSelected()) l.state |= psFocused;
    PaintPart(dc, &l);
  }
  int32_t x = r.left + 2;
  if (e->icon) {
    dc->PutIconWD(e->icon, x, r.top + (r.height - iconSize) / 2, iconSize, iconSize);
    x += iconSize + 4;
  }
  dc->SetGCFont(Font(this));
  // White text goes with the focused highlight only; a selected row in an unfocused list keeps the
  // normal text colour.
  dc->SetGCTextColor(e->selected && IsSelected() ? 0xFFFFFFFFu : g->textColor);
  dc->SetGCTextJustify(vgr::jVCenter | vgr::jEllipsis);
  dc->OutPTextXYWD(x, r.top, r.left + r.width - x - 2, r.height, uint32_t(strlen(e->name)),
                   e->name, -1);
  // With several rows selectable the cursor may sit on an unselected row, so it gets its own
  // dotted box. The ink style goes back to solid so that later drawing is not dotted.
  if (row == current && IsSelected() && (listFlags & lbMultiple)) {
    dc->SetGCInkColor(0xFF404040u);
    dc->SetGCInkStyle(vgr::isDot);
    dc->Box(r.left, r.top, r.width, r.height);
    dc->SetGCInkStyle(vgr::isSolid);
  }
}

void CListBox::PaintView(vgr::CDeviceContext* dc) {
  TControlLook l;
  InitLook(&l, this, cpListFrame, Local(this));
  if (!(listFlags & lbNoFrame)) PaintPart(dc, &l);
  else {
    dc->SetGCPaperColor(0xFFFFFFFFu);
    dc->Rectangle(0, 0, rect.width, rect.height);
  }
  int32_t w = rect.width - 4 - (bar && (bar->state & view::vsVisible) ? BarWidth() : 0);
  // One row more than fits is drawn, to fill the strip at the bottom. At height 110 with 20 pixel
  // rows, the sixth starts at 102 and is cut to 6 pixels below.
  uint32_t v = VisibleRows() + 1;
  CListBoxElem* e = GetElem(top);
  for (uint32_t i = 0; e && i < v; ++i, e = e->next) {
    vcom::CRect r;
    r.Init(2, 2 + int32_t(i) * rowHeight, w, rowHeight);
    if (r.top + r.height > rect.height - 2) r.height = rect.height - 2 - r.top;
    if (r.height <= 0) break;
    PaintElem(dc, e, top + i, r);
  }
}

void CListBox::ReceiveEvent(vcore::TEvent* e) {
  // Comes before the disabled check, so the rows keep following the bar even when the list is
  // disabled.
  if (FollowBar(e, bar, top)) {
    InvalidateView();
    StopEvent(e);
    return;
  }
  if (state & view::vsDisabled) {
    CNodeViewControl::ReceiveEvent(e);
    return;
  }
  if (e->type == vcore::evButtonDown && (e->button & vcore::mbLeft) &&
      !OnBar(e, bar)) {
    Select();
    uint32_t row = RowAt(e->y);
    StopEvent(e);
    if (!row) return;
    // Such a press moves the cursor and reports activation, leaving the selection flags as they
    // are.
    if (e->click) {
      current = row;
      MakeControlEvent(ceActivated);
      return;
    }
    if ((listFlags & lbMultiple) && (e->keyFlags & mkControl)) {
      SetSelectionStatus(row, !GetSelectionStatus(row));
      current = row;
    } else if ((listFlags & lbMultiple) && (e->keyFlags & mkShift) && current) {
      // The range runs from the old cursor to the clicked row in either direction: cursor 5 and a
      // click on 2 select rows 2 to 5. Both ends are read before current moves.
      uint32_t a = current < row ? current : row, b = current < row ? row : current;
      ClearSelection();
      for (uint32_t i = a; i <= b; ++i) SetSelectionStatus(i, 1);
      current = row;
    } else {
      SetSelected(row);
    }
    InvalidateView();
    MakeControlEvent(ceSelChanged);
    return;
  }
  if (e->type == vcore::evWheel) {
    int32_t rows = -(e->delta / view::WheelDelta) * 3;
    // A turn smaller than one WheelDelta divides to 0, so it is raised to one row in the direction
    // of the turn.
    if (rows == 0) rows = e->delta > 0 ? -1 : 1;
    // Signed 64 bit arithmetic lets the sum go below zero before it is clamped: top 2 less 3 rows
    // is -1, which becomes 1 instead of wrapping to a huge row.
    int64_t t = int64_t(top) + rows;
    uint32_t v = VisibleRows();
    int64_t maxTop = count > v ? count - v + 1 : 1;
    top = uint32_t(t < 1 ? 1 : (t > maxTop ? maxTop : t));
    if (bar) bar->SetPosition(int32_t(top) - 1);
    InvalidateView();
    StopEvent(e);
    return;
  }
  // An empty list passes its keys to the base class, so the code below can count on at least one
  // row.
  if (IsKey(e) && count) {
    uint32_t vk = KeyVK(e->code);
    uint32_t row = current ? current : 1, v = VisibleRows() ? VisibleRows() : 1;
    bool move = true;
    switch (vk) {
      case VK_UP: row = row > 1 ? row - 1 : 1; break;
      case VK_DOWN: row = row < count ? row + 1 : count; break;
      case VK_HOME: row = 1; break;
      case VK_END: row = count; break;
      case VK_PRIOR: row = row > v ? row - v : 1; break;
      case VK_NEXT: row = row + v < count ? row + v : count; break;
      case VK_RETURN:
        StopEvent(e);
        if (current) MakeControlEvent(ceActivated);
        return;
      // Space toggles the cursor row only when several rows can be selected; otherwise the key
      // goes on to the base class.
      case VK_SPACE:
        if (listFlags & lbMultiple) {
          StopEvent(e);
          SetSelectionStatus(row, !GetSelectionStatus(row));
          InvalidateView();
          MakeControlEvent(ceSelChanged);
          return;
        }
        move = false;
        break;
      default: move = false;
    }
    if (move) {
      StopEvent(e);
      if (listFlags & lbMultiple) {
        if ((KeyMods(e->code) & vcore::kShift) && current) {
          // Shift extends from the far end of the selected run the cursor is in.
          uint32_t anchor = current;
          if (GetSelectionStatus(current)) {
            uint32_t lo = current, hi = current;
            while (lo > 1 && GetSelectionStatus(lo - 1)) --lo;
            while (hi < count && GetSelectionStatus(hi + 1)) ++hi;
            // With rows 3 to 5 selected and the cursor on 5, the anchor is 3, so Shift+Up leaves 3
            // to 4. If the cursor is alone in its run, lo equals hi and it is its own anchor.
            anchor = current == lo ? hi : lo;
          }
          ClearSelection();
          for (uint32_t i = anchor < row ? anchor : row, b = anchor < row ? row : anchor; i <= b; ++i)
            SetSelectionStatus(i, 1);
        } else if (!(KeyMods(e->code) & vcore::kCtrl)) {
          ClearSelection();
          SetSelectionStatus(row, 1);
        }
        // With Ctrl and no Shift neither branch above runs, so the cursor moves while the
        // selection stays.
        current = row;
        ScrollIntoView(row);
      } else {
        SetSelected(row);
      }
      InvalidateView();
      // Sent for each handled move, even when the row was already at the end and nothing changed,
      // so a receiver must expect repeats.
      MakeControlEvent(ceSelChanged);
      return;
    }
  }
  CNodeViewControl::ReceiveEvent(e);
}

// ---------------------------------------------------------------------------
// CSlider

CSlider::CSlider() : minimum(0), maximum(100), value(0), pageStep(10), vertical(0), inverted(0), dragging(0) {}

void CSlider::Init(const vcom::CRect& r, BOOLEAN v, int32_t mn, int32_t mx, int32_t val) {
  vertical = v;
  // The limits may come in either order; they are sorted here because SetValue clamps on the basis
  // that minimum is not above maximum.
  minimum = mn <= mx ? mn : mx;
  maximum = mn <= mx ? mx : mn;
  // A page is a tenth of the range but at least 1, so a range of 0 to 5 still moves on Page Up.
  pageStep = (maximum - minimum) / 10 > 0 ? (maximum - minimum) / 10 : 1;
  CView::Init(r);
  SetValue(val);
}

void CSlider::SetRange(int32_t mn, int32_t mx) {
  minimum = mn <= mx ? mn : mx;
  maximum = mn <= mx ? mx : mn;
  // Setting the value to itself pulls it inside the new limits. If it already fits, SetValue does
  // nothing, not even a repaint.
  SetValue(value);
}

// Clamps first and compares afterwards, so callers may pass value + 1 at the maximum. No control
// event is sent; ReceiveEvent reports the changes made by the user.
void CSlider::SetValue(int32_t v) {
  int32_t nv = v < minimum ? minimum : (v > maximum ? maximum : v);
  if (nv != value) {
    value = nv;
    InvalidateView();
  }
}

// Maps a point to a value along a track with 5 pixels left free at each end. A vertical slider has
// its minimum at the bottom, or at the top when inverted.
int32_t CSlider::ValueAt(int32_t x, int32_t y) const {
  int32_t span = (vertical ? rect.height : rect.width) - 10;
  int32_t p = (vertical ? (rect.height - 5 - y) : (x - 5));
  if (vertical && inverted) p = y - 5;
  if (span <= 0) return minimum;
  // Half the span is added to round to the nearest value: width 60 gives span 50, and for range 0
  // to 10, x = 28 gives (230 + 25) / 50 = 5. The product is 64 bit so that wide ranges do not
  // overflow.
  int64_t v = minimum + (int64_t(p) * (int64_t(maximum) - minimum) + span / 2) / span;
  return int32_t(v < minimum ? minimum : (v > maximum ? maximum : v));
}

void CSlider::ReceiveEvent(vcore::TEvent* e) {
  if (state & view::vsDisabled) {
    CControl::ReceiveEvent(e);
    return;
  }
  int32_t old = value;
  bool handled = true;
  if (e->type == vcore::evButtonDown && (e->button & vcore::mbLeft)) {
    Select();
    dragging = 1;
    // Capture keeps the moves coming when the pointer leaves the slider. Points outside it are
    // clamped by ValueAt.
    BeginCaptureMouse();
    SetValue(ValueAt(int32_t(e->code), e->y));
  } else if ((e->type == vcore::evMouseMove || e->type == vcore::evMouseMoveOut) && dragging) {
    SetValue(ValueAt(int32_t(e->code), e->y));
  } else if (e->type == vcore::evButtonUp && dragging) {
    dragging = 0;
    EndCaptureMouse();
  } else if (e->type == vcore::evWheel) {
    SetValue(value + (e->delta > 0 ? 1 : -1));
  } else if (IsKey(e)) {
    switch (KeyVK(e->code)) {
      case VK_LEFT:
      case VK_DOWN: SetValue(value - 1); break;
      case VK_RIGHT:
      case VK_UP: SetValue(value + 1); break;
      case VK_PRIOR: SetValue(value + pageStep); break;
      case VK_NEXT: SetValue(value - pageStep); break;
      case VK_HOME: SetValue(minimum); break;
      case VK_END: SetValue(maximum); break;
      default: handled = false;
    }
  } else {
    handled = false;
  }
  if (!handled) {
    CControl::ReceiveEvent(e);
    return;
  }
  StopEvent(e);
  // Compares with the value before the event, so a key pressed at the limit is consumed without a
  // report.
  if (value != old) MakeControlEvent(ceValueChanged);
}

void CSlider::PaintView(vgr::CDeviceContext* dc) {
  TControlLook l;
  InitLook(&l, this, cpSlider, Local(this));
  if (vertical) l.state |= psVertical;
  // The value is mirrored for drawing to match the flipped axis in ValueAt: in 0 to 100, a value
  // of 30 is drawn as 70.
  l.value = vertical && inverted ? maximum - (value - minimum) : value;
  l.minimum = minimum;
  l.maximum = maximum;
  PaintPart(dc, &l);
}

// ---------------------------------------------------------------------------
// CTreeViewer

CTreeViewerTreeElem::CTreeViewerTreeElem()
    : id(NoTreeId), icon(nullptr), openIcon(nullptr), data(nullptr), value(0), expanded(0), textColor(0),
      font(nullptr), parent(nullptr), firstChild(nullptr), lastChild(nullptr), next(nullptr), prev(nullptr) {
  text[0] = 0;
}

// Frees the whole subtree, as each child's destructor does the same for its own children. It does
// not unlink the element from its parent, so DeleteItem does that first.
CTreeViewerTreeElem::~CTreeViewerTreeElem() {
  while (firstChild) {
    CTreeViewerTreeElem* n = firstChild->next;
    delete firstChild;
    firstChild = n;
  }
}

void CTreeViewerTreeElem::SetText(uint32_t high, const char* t) { CopyText(text, sizeof text, high, t); }

CTreeViewer::CTreeViewer()
    : root(nullptr), selected(nullptr), rowHeight(-1), indent(18), top(1), drawOptions(0), bar(nullptr) {}

void CTreeViewer::Init(const vcom::CRect& r) {
  // The root is a hidden holder for the top level items and has no row. It is marked expanded, and
  // it is the one linked element whose parent is null.
  root = new CTreeViewerTreeElem;
  root->expanded = 1;
  // The constructor leaves rowHeight at -1 as unset, so a height given through SetTreeHeight
  // before Init is kept.
  if (rowHeight <= 0) rowHeight = FontHeight(this) + 4 > 18 ? FontHeight(this) + 4 : 18;
  CView::Init(r);
  bar = AddBar(this, r);
  TreeChanged();
}

void CTreeViewer::Done() {
  ReleaseChild(this, bar);
  delete root;
  root = nullptr;
  selected = nullptr;
  CNodeViewControl::Done();
}

void CTreeViewer::SetTreeHeight(int32_t h) {
  rowHeight = h > 0 ? h : (FontHeight(this) + 4 > 18 ? FontHeight(this) + 4 : 18);
  TreeChanged();
}

// Puts item in front of before, or last when before is null. The item must not be linked
// elsewhere, since its old neighbours are not updated, and before must be a child of parent. From
// then on the item is freed with its parent.
static void Link(CTreeViewerTreeElem* parent, CTreeViewerTreeElem* item, CTreeViewerTreeElem* before) {
  item->parent = parent;
  if (!before) {
    item->prev = parent->lastChild;
    item->next = nullptr;
    if (parent->lastChild) parent->lastChild->next = item;
    else parent->firstChild = item;
    parent->lastChild = item;
  } else {
    item->next = before;
    item->prev = before->prev;
    if (before->prev) before->prev->next = item;
    else parent->firstChild = item;
    before->prev = item;
  }
}

// A null parent means the top level. The row count and bar are not refreshed here, so a batch of
// items can be added and followed by one TreeChanged.
void CTreeViewer::AddItem(CTreeViewerTreeElem* parent, CTreeViewerTreeElem* item) {
  if (!root || !item) return;
  Link(parent ? parent : root, item, nullptr);
}

void CTreeViewer::InsertItemBefore(CTreeViewerTreeElem* sibling, CTreeViewerTreeElem* item) {
  if (!root || !item) return;
  // Without a sibling, or with the root given as one, there is nothing to insert in front of, so
  // the item goes last at the top level.
  if (!sibling || !sibling->parent) {
    Link(root, item, nullptr);
    return;
  }
  Link(sibling->parent, item, sibling);
}

CTreeViewerTreeElem* CTreeViewer::AddText(CTreeViewerTreeElem* parent, uint64_t id, uint32_t high,
                                          const char* t, vgr::TIcon* icon, vgr::TIcon* openIcon,
                                          void* data) {
  auto* e = new CTreeViewerTreeElem;
  e->id = id;
  e->SetText(high, t);
  e->icon = icon;
  e->openIcon = openIcon;
  e->data = data;
  AddItem(parent, e);
  return e;
}

// True when a is b itself or one of its ancestors, found by climbing from b instead of searching
// below a.
static bool Contains(const CTreeViewerTreeElem* a, const CTreeViewerTreeElem* b) {
  for (; b; b = b->parent)
    if (a == b) return true;
  return false;
}

void CTreeViewer::DeleteItem(CTreeViewerTreeElem* item) {
  if (!item || item == root || !item->parent) return;
  // Must run before the delete, because the check climbs through the parents of the selected item,
  // which may be in the subtree about to be freed.
  if (selected && Contains(item, selected)) selected = nullptr;
  CTreeViewerTreeElem* p = item->parent;
  if (item->prev) item->prev->next = item->next;
  else p->firstChild = item->next;
  if (item->next) item->next->prev = item->prev;
  else p->lastChild = item->prev;
  delete item;
  TreeChanged();
}

void CTreeViewer::DeleteAll() {
  if (!root) return;
  while (root->firstChild) {
    CTreeViewerTreeElem* n = root->firstChild->next;
    delete root->firstChild;
    root->firstChild = n;
  }
  root->lastChild = nullptr;
  selected = nullptr;
  top = 1;
  TreeChanged();
}

// Searches depth first and ignores whether branches are open, so hidden items are found too. When
// an id occurs twice, the first in tree order wins.
static CTreeViewerTreeElem* FindIn(CTreeViewerTreeElem* e, uint64_t id) {
  for (CTreeViewerTreeElem* c = e->firstChild; c; c = c->next) {
    if (c->id == id) return c;
    if (CTreeViewerTreeElem* f = FindIn(c, id)) return f;
  }
  return nullptr;
}

CTreeViewerTreeElem* CTreeViewer::FindItem(uint64_t id) const { return root ? FindIn(root, id) : nullptr; }

// The next open row after e in display order.
static CTreeViewerTreeElem* NextRow(CTreeViewerTreeElem* e) {
  // The children of a closed item are skipped, which is what makes them hidden to row counting,
  // hit testing and painting.
  if (e->expanded && e->firstChild) return e->firstChild;
  // From the last child of a branch this climbs until an ancestor has a next sibling: after A2,
  // the last child of A, comes B. The root has no parent, so the climb ends there with null.
  for (; e && e->parent; e = e->parent)
    if (e->next) return e->next;
  return nullptr;
}

// Counts all rows in open branches, including those scrolled out of sight. The root is left out.
uint32_t CTreeViewer::VisibleCount() const {
  uint32_t n = 0;
  if (!root) return 0;
  for (CTreeViewerTreeElem* e = root->firstChild; e; e = NextRow(e)) ++n;
  return n;
}

CTreeViewerTreeElem* CTreeViewer::ItemAtRow(uint32_t row) const {
  if (!root || row < 1) return nullptr;
  uint32_t i = 1;
  for (CTreeViewerTreeElem* e = root->firstChild; e; e = NextRow(e), ++i)
    if (i == row) return e;
  return nullptr;
}

// Gives 0 for an item inside a closed branch, as it has no row until its ancestors are opened.
uint32_t CTreeViewer::RowOf(const CTreeViewerTreeElem* item) const {
  if (!root || !item) return 0;
  uint32_t i = 1;
  for (CTreeViewerTreeElem* e = root->firstChild; e; e = NextRow(e), ++i)
    if (e == item) return i;
  return 0;
}

void CTreeViewer::SelectItem(CTreeViewerTreeElem* item) {
  // The ancestors are opened first, since otherwise RowOf would find no row to scroll to.
  for (CTreeViewerTreeElem* p = item ? item->parent : nullptr; p && p != root; p = p->parent) p->expanded = 1;
  selected = item;
  // The bar has to learn the new row count before ScrollRowIntoView sets a position that may lie
  // in the newly opened rows.
  TreeChanged();
  uint32_t row = RowOf(item);
  uint32_t v = rowHeight > 0 && rect.height > 4 ? uint32_t((rect.height - 4) / rowHeight) : 1;
  ScrollRowIntoView(bar, top, row, v);
}

static void SetOpen(CTreeViewerTreeElem* e, BOOLEAN open, BOOLEAN all) {
  // Items without children are marked as well, so children added to one later show at once.
  e->expanded = open;
  if (all)
    for (CTreeViewerTreeElem* c = e->firstChild; c; c = c->next) SetOpen(c, open, all);
}

void CTreeViewer::Expand(CTreeViewerTreeElem* item, BOOLEAN all) {
  if (!item) return;
  SetOpen(item, 1, all);
  TreeChanged();
}

void CTreeViewer::Collapse(CTreeViewerTreeElem* item, BOOLEAN all) {
  if (!item) return;
  SetOpen(item, 0, all);
  // The selection would otherwise sit on a hidden item, so it moves up to the one being closed. No
  // ceSelChanged is sent for this.
  if (selected && selected != item && Contains(item, selected)) selected = item;
  TreeChanged();
}

static int32_t Depth(const CTreeViewerTreeElem* e) {
  int32_t d = 0;
  // The root is not counted: its children have depth 0 and their children depth 1.
  for (; e && e->parent && e->parent->parent; e = e->parent) ++d;
  return d;
}

BOOLEAN CTreeViewer::GetItemRect(CTreeViewerTreeElem* item, BOOLEAN textOnly, vcom::CRect* r) const {
  uint32_t row = RowOf(item);
  if (!r) return 0;
  // Items in closed branches or above the top row get an empty rectangle and 0. Those below the
  // bottom edge still get 1, with a y outside the view.
  if (!row || row < top) {
    r->Clear();
    return 0;
  }
  int32_t y = 2 + int32_t(row - top) * rowHeight;
  int32_t x = 2;
  // Matches the layout in PaintView. At depth 1 with an indent of 18 and an icon, x is 2 + 36 + 20
  // = 58.
  if (textOnly) x += (Depth(item) + 1) * indent + (item->icon ? 20 : 0);
  r->Init(x, y, rect.width - 4 - x, rowHeight);
  return 1;
}

// Refits top and the bar to the open rows and repaints. It also works before Init, when there is
// no root or bar yet and the count is 0.
void CTreeViewer::TreeChanged() {
  uint32_t v = rowHeight > 0 && rect.height > 4 ? uint32_t((rect.height - 4) / rowHeight) : 1;
  FitTop(bar, top, VisibleCount(), v);
  InvalidateView();
}

void CTreeViewer::NewRect(const vcom::CRect& r) {
  CNodeViewControl::NewRect(r);
  if (bar) {
    bar->NewRect(BarRect(r));
    TreeChanged();
  }
}

void CTreeViewer::PaintView(vgr::CDeviceContext* dc) {
  TControlLook l;
  InitLook(&l, this, cpListFrame, Local(this));
  PaintPart(dc, &l);
  if (!root) return;
  const vgr::TGContext* g = GC(this);
  int32_t w = rect.width - 4 - (bar && (bar->state & view::vsVisible) ? BarWidth() : 0);
  CTreeViewerTreeElem* e = ItemAtRow(top);
  for (int32_t y = 2; e && y < rect.height - 2; y += rowHeight, e = NextRow(e)) {
    int32_t x = 2 + Depth(e) * indent;
    if (e->firstChild) {
      vcom::CRect br;
      // Centres the 9 pixel mark in the indent column: 18 pixels leave an offset of 4.
      br.Init(x + (indent - 9) / 2, y + (rowHeight - 9) / 2, 9, 9);
      TControlLook b;
      InitLook(&b, this, cpTreeBranch, br);
      if (e->expanded) b.state |= psOpen;
      PaintPart(dc, &b);
    }
    x += indent;
    vgr::TIcon* icon = e->expanded && e->openIcon ? e->openIcon : e->icon;
    if (icon) {
      dc->PutIconWD(icon, x, y + (rowHeight - 16) / 2, 16, 16);
      x += 20;
    }
    vfont::TFont* font = e->font ? e->font : Font(this);
    int32_t tw = vgr::GetPTextW(font, uint32_t(strlen(e->text)), e->text) + 6;
    if (e == selected) {
      vcom::CRect sr;
      // The highlight fits the text but stops at the end of the row area when the text is longer.
      sr.Init(x - 2, y, tw < w - x + 2 ? tw : w - x + 2, rowHeight);
      TControlLook s;
      InitLook(&s, this, cpItemBack, sr);
      if (IsSelected()) s.state |= psFocused;
      PaintPart(dc, &s);
    }
    dc->SetGCFont(font);
    // A textColor of 0 means that the item has no colour of its own and takes the control's.
    dc->SetGCTextColor(e == selected && IsSelected() ? 0xFFFFFFFFu : e->textColor ? e->textColor : g->textColor);
    dc->SetGCTextJustify(vgr::jVCenter);
    dc->OutPTextXYWD(x + 1, y, w - x, rowHeight, uint32_t(strlen(e->text)), e->text, -1);
  }
}

void CTreeViewer::ReceiveEvent(vcore::TEvent* e) {
  if (FollowBar(e, bar, top)) {
    InvalidateView();
    StopEvent(e);
    return;
  }
  if (!root || (state & view::vsDisabled)) {
    CNodeViewControl::ReceiveEvent(e);
    return;
  }
  if (e->type == vcore::evButtonDown && (e->button & vcore::mbLeft) &&
      !OnBar(e, bar)) {
    Select();
    StopEvent(e);
    if (e->y < 2) return;
    uint32_t row = top + uint32_t((e->y - 2) / rowHeight);
    CTreeViewerTreeElem* it = ItemAtRow(row);
    if (!it) return;
    int32_t bx = 2 + Depth(it) * indent;
    // The whole indent column reacts, not just the small mark drawn in it. Opening or closing this
    // way leaves the selection alone unless Collapse has to move it.
    if (it->firstChild && int32_t(e->code) >= bx && int32_t(e->code) < bx + indent) {
      if (it->expanded) Collapse(it, 0);
      else Expand(it, 0);
      MakeControlEvent(ceExpanded);
      return;
    }
    if (e->click) {
      if (it->firstChild) {
        if (it->expanded) Collapse(it, 0);
        else Expand(it, 0);
        MakeControlEvent(ceExpanded);
      }
      MakeControlEvent(ceActivated);
      return;
    }
    if (it != selected) {
      // Set directly instead of through SelectItem, because a row that was clicked is already in
      // view and needs no scrolling.
      selected = it;
      InvalidateView();
      MakeControlEvent(ceSelChanged);
    }
    return;
  }
  if (e->type == vcore::evWheel) {
    int32_t rows = -(e->delta / view::WheelDelta) * 3;
    if (rows == 0) rows = e->delta > 0 ? -1 : 1;
    int64_t t = int64_t(top) + rows;
    // Only the lower limit is applied here; TreeChanged brings top back if it went past the last
    // full page.
    top = uint32_t(t < 1 ? 1 : t);
    TreeChanged();
    StopEvent(e);
    return;
  }
  if (IsKey(e)) {
    uint32_t vk = KeyVK(e->code);
    CTreeViewerTreeElem* s = selected;
    uint32_t row = RowOf(s);
    CTreeViewerTreeElem* to = nullptr;
    bool handled = true;
    switch (vk) {
      case VK_UP: to = row > 1 ? ItemAtRow(row - 1) : ItemAtRow(1); break;
      // On the last row this gives s itself, so the check at the end sees no change and sends
      // nothing.
      case VK_DOWN: to = row ? (ItemAtRow(row + 1) ? ItemAtRow(row + 1) : s) : ItemAtRow(1); break;
      case VK_HOME: to = ItemAtRow(1); break;
      case VK_END: to = ItemAtRow(VisibleCount()); break;
      case VK_RIGHT:
      case VK_ADD:
        // The first press opens a closed branch and the next one steps to its first child. On an
        // item without children the key is consumed with no effect.
        if (s && s->firstChild && !s->expanded) {
          Expand(s, 0);
          MakeControlEvent(ceExpanded);
        } else if (s && s->firstChild) {
          to = s->firstChild;
        }
        break;
      case VK_LEFT:
      case VK_SUBTRACT:
        if (s && s->expanded && s->firstChild) {
          Collapse(s, 0);
          MakeControlEvent(ceExpanded);
        } else if (s && s->parent && s->parent != root) {
          to = s->parent;
        }
        break;
      case VK_RETURN:
        if (s) MakeControlEvent(ceActivated);
        break;
      default: handled = false;
    }
    if (handled) {
      StopEvent(e);
      // In an empty tree to is null and the key is still consumed. The selection changes before
      // the event goes out, so a receiver sees the new item.
      if (to && to != selected) {
        SelectItem(to);
        MakeControlEvent(ceSelChanged);
      }
      return;
    }
  }
  CNodeViewControl::ReceiveEvent(e);
}

}  // namespace vcont
