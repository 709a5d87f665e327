/*
 * Shows a strip of tabs and one page view at a time below it, or above it when tfBottom is set.
 * LayTabs places the tabs in rows from the widths that Measure works out; TabRect and GetInterior
 * build on it, and so clicks and painting agree. Tab numbers run from 1, with 0 for none, while
 * the pages array starts at 0. A click or Ctrl+Tab goes through SelectPage, which asks
 * TabChanging, shows the page with SetSelected and reports through TabChanged.
 */
#include "views/vtab.h"

#include <cstring>

#include "vcont_util.h"
#include "views/vcont.h"

namespace vtab {

CTab::CTab()
    : pages(nullptr), count(0), capacity(0), current(0), tabFlags(0), iconWidth(16),
      iconHeight(16), tabHeight(24), receiver(nullptr) {
  gcNum = 0;
  gc = vgr::GetPGContext(0);
}

void CTab::Init(const vcom::CRect& r, uint32_t flags, int32_t iw, int32_t ih) {
  tabFlags = flags;
  iconWidth = iw > 0 ? iw : 16;
  iconHeight = ih > 0 ? ih : 16;
  int32_t th = vcont::FontHeight(this);
  tabHeight = (th > iconHeight ? th : iconHeight) + 8;
  CView::Init(r);
}

void CTab::Done() {
  delete[] pages;
  pages = nullptr;
  count = capacity = current = 0;
  CNodeView::Done();
}

namespace {
// Tabs that do not fit one row wrap onto further rows: every tab stays in
// reach. Calls fn(index, x, row) for each tab; returns the number of rows.
template <class F>
uint32_t LayTabs(const TTabPage* pages, uint32_t count, int32_t width, F fn) {
  int32_t x = 2;
  uint32_t row = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // The test x > 2 keeps a tab wider than the strip from leaving an empty row before it. With a
    // width of 200 and tabs of 80, the first two start at 2 and 82; the third would end at 242,
    // past 198, and starts row 1.
    if (x > 2 && x + pages[i].width > width - 2) {
      x = 2;
      ++row;
    }
    fn(i + 1, x, row);
    x += pages[i].width;
  }
  // An empty strip still counts as one row.
  return row + 1;
}
uint32_t RowsOf(const CTab* t) {
  return LayTabs(t->pages, t->count, t->rect.width, [](uint32_t, int32_t, uint32_t) {});
}
}  // namespace

vcom::CRect CTab::GetInterior() const {
  vcom::CRect r;
  int32_t f = (tabFlags & tfNoFrame) ? 0 : 2;
  const int32_t strip = tabHeight * int32_t(RowsOf(this));
  // For a view of 200 by 150 with one row of 24 and a frame, the page area is 196 by 122, at 2, 26
  // with the tabs on top.
  if (tabFlags & tfBottom) r.Init(f, f, rect.width - 2 * f, rect.height - strip - 2 * f);
  else r.Init(f, strip + f, rect.width - 2 * f, rect.height - strip - 2 * f);
  if (r.width < 0) r.width = 0;
  if (r.height < 0) r.height = 0;
  return r;
}

void CTab::Measure() {
  // Counted with the old widths, to compare once the new ones are set.
  const uint32_t rows = RowsOf(this);
  for (uint32_t i = 0; i < count; ++i) {
    // A text of 40 pixels with an icon of 16 and a close mark of 14 gives 40 + 16 + 20 + 18 = 94.
    int32_t w = vgr::GetPTextW(vcont::Font(this), uint32_t(strlen(pages[i].text)), pages[i].text) + 16;
    if (pages[i].icon) w += iconWidth + 4;
    if (tabFlags & tfCloseButtons) w += CloseMarkSize() + 4;
    pages[i].width = w;
  }
  // Another row of tabs moves the page area.
  if (RowsOf(this) != rows) {
    const vcom::CRect pr = GetInterior();
    for (uint32_t i = 0; i < count; ++i)
      if (pages[i].page) pages[i].page->NewRect(pr);
  }
}

vcom::CRect CTab::TabRect(uint32_t index) const {
  vcom::CRect r;
  if (index < 1 || index > count) return r;
  int32_t x = 2;
  uint32_t row = 0;
  const uint32_t rows = LayTabs(pages, count, rect.width, [&](uint32_t i, int32_t at, uint32_t in) {
    if (i == index) x = at, row = in;
  });
  // At the bottom, row 0 is the one next to the pages: with two rows of 24 in a height of 150, the
  // rows start at 102 and 126.
  int32_t y = (tabFlags & tfBottom) ? rect.height - tabHeight * int32_t(rows - row) : tabHeight * int32_t(row);
  r.Init(x, y, pages[index - 1].width, tabHeight);
  return r;
}

int32_t CTab::CloseMarkSize() const {
  int32_t s = tabHeight - 10;
  return s < 8 ? 8 : (s > 14 ? 14 : s);
}

vcom::CRect CTab::CloseRect(uint32_t index) const {
  vcom::CRect r;
  r.Init(0, 0, 0, 0);
  if (!(tabFlags & tfCloseButtons) || index < 1 || index > count) return r;
  const vcom::CRect t = TabRect(index);
  const int32_t s = CloseMarkSize();
  // Leaves 5 pixels at the right and sits one pixel below the middle.
  r.Init(t.left + t.width - s - 5, t.top + (t.height - s) / 2 + 1, s, s);
  return r;
}

uint32_t CTab::TabAt(int32_t x, int32_t y) const {
  for (uint32_t i = 1; i <= count; ++i) {
    vcom::CRect r = TabRect(i);
    if (r.InRect(vcom::TPoint{x, y})) return i;
  }
  return 0;
}

void CTab::NewRect(const vcom::CRect& r) {
  CNodeView::NewRect(r);
  // children sit in the strip's own coordinates: the page area is the interior
  vcom::CRect pr = GetInterior();
  for (uint32_t i = 0; i < count; ++i)
    if (pages[i].page) pages[i].page->NewRect(pr);
}

uint32_t CTab::InsertPage(uint32_t index, uint32_t high, const char* text, vgr::TIcon* icon,
                          view::CView* page) {
  vcont::GrowFull(pages, capacity, count, 8);
  // Any index out of range, 0 included, appends.
  if (index < 1 || index > count + 1) index = count + 1;
  memmove(pages + index, pages + index - 1, sizeof(TTabPage) * (count - (index - 1)));
  TTabPage& p = pages[index - 1];
  vcont::CopyText(p.text, sizeof p.text, high, text);
  p.icon = icon;
  p.page = page;
  p.data = nullptr;
  p.width = 0;
  ++count;
  // The selected page has moved up by one place, so its number follows.
  if (current >= index) ++current;
  if (page) {
    page->NewRect(GetInterior());
    page->align = view::alClient;
    Register(page);
  }
  Measure();
  // With nothing selected the new page is shown at once, without TabChanging or TabChanged;
  // otherwise it starts hidden.
  if (current == 0) SetSelected(index);
  else if (page) page->Hide();
  InvalidateView();
  return index;
}

uint32_t CTab::AddPage(uint32_t high, const char* text, vgr::TIcon* icon, view::CView* page) {
  return InsertPage(count + 1, high, text, icon, page);
}

// Hands the view back to the caller without deleting it.
view::CView* CTab::RemovePage(uint32_t index) {
  if (index < 1 || index > count) return nullptr;
  view::CView* v = pages[index - 1].page;
  if (v) Forget(v);
  memmove(pages + index - 1, pages + index, sizeof(TTabPage) * (count - index));
  --count;
  if (current == index) {
    current = 0;
    // Selects the tab that moved into the gap, or the new last one: of three tabs, removing 2
    // selects the old 3, and removing 3 selects 2. TabChanged is not called.
    if (count) SetSelected(index <= count ? index : count);
  } else if (current > index) {
    --current;
  }
  Measure();
  InvalidateView();
  return v;
}

void CTab::SetPageText(uint32_t index, uint32_t high, const char* text) {
  if (index < 1 || index > count) return;
  vcont::CopyText(pages[index - 1].text, sizeof pages[0].text, high, text);
  Measure();
  InvalidateView();
}

void CTab::SetPageIcon(uint32_t index, vgr::TIcon* icon) {
  if (index < 1 || index > count) return;
  pages[index - 1].icon = icon;
  Measure();
  InvalidateView();
}

void CTab::SetPageData(uint32_t index, void* data) {
  if (index >= 1 && index <= count) pages[index - 1].data = data;
}

void* CTab::GetPageData(uint32_t index) const {
  return index >= 1 && index <= count ? pages[index - 1].data : nullptr;
}

view::CView* CTab::GetPage(uint32_t index) const {
  return index >= 1 && index <= count ? pages[index - 1].page : nullptr;
}

// A null page finds the first tab without a view.
uint32_t CTab::FindPage(const view::CView* page) const {
  for (uint32_t i = 0; i < count; ++i)
    if (pages[i].page == page) return i + 1;
  return 0;
}

BOOLEAN CTab::TabChanging(uint32_t) { return 1; }

// The receiver comes before the owner; with neither, nothing is sent.
void CTab::TabChanged() {
  if (receiver) receiver->Send(vcore::evCommand, ceTabChanged, this);
  else if (owner) owner->MakeEvent(vcore::evCommand, ceTabChanged, this);
}

// Neither asks nor reports, unlike SelectPage. Index 0 hides all pages and leaves none selected.
void CTab::SetSelected(uint32_t index) {
  if (index > count) return;
  for (uint32_t i = 0; i < count; ++i) {
    view::CView* p = pages[i].page;
    if (!p) continue;
    if (i + 1 == index) p->Show();
    else p->Hide();
  }
  current = index;
  InvalidateView();
}

BOOLEAN CTab::SelectPage(uint32_t index) {
  if (index < 1 || index > count || index == current) return 0;
  if (!TabChanging(index)) return 0;
  SetSelected(index);
  TabChanged();
  return 1;
}

void CTab::ReceiveEvent(vcore::TEvent* e) {
  if (e->type == vcore::evButtonDown && (e->button & vcore::mbLeft)) {
    uint32_t t = TabAt(int32_t(e->code), e->y);
    if (t) {
      StopEvent(e);
      // The close mark closes its own tab: it becomes the current one first.
      const bool close = CloseRect(t).InRect(vcom::TPoint{int32_t(e->code), e->y});
      SelectPage(t);
      // Tests current rather than the result of SelectPage, which is 0 for a tab that was already
      // selected. If TabChanging refused, no close command is sent.
      if (close && current == t) {
        view::CView* page = pages[t - 1].page;
        if (receiver) receiver->Send(vcore::evCommand, view::cmClose, page);
        else if (owner) owner->MakeEvent(vcore::evCommand, view::cmClose, page);
      }
      return;
    }
  }
  if ((e->type & vcore::evKeyMask) && (vcont::KeyMods(e->code) & vcore::kCtrl) &&
      vcont::KeyVK(e->code) == 0x09 && count > 1) {
    StopEvent(e);
    bool back = vcont::KeyMods(e->code) & vcore::kShift;
    // Wraps at both ends: of three tabs, 3 goes on to 1, and with Shift 1 goes back to 3.
    uint32_t n = back ? (current > 1 ? current - 1 : count) : (current < count ? current + 1 : 1);
    SelectPage(n);
    return;
  }
  CNodeView::ReceiveEvent(e);
}

void CTab::PaintView(vgr::CDeviceContext* dc) {
  const vgr::TGContext* g = vcont::GC(this);
  dc->SetGCPaperColor(g->paperColor);
  dc->Rectangle(0, 0, rect.width, rect.height);
  if (!(tabFlags & tfNoFrame)) {
    vcom::CRect fr;
    const int32_t strip = tabHeight * int32_t(RowsOf(this));
    if (tabFlags & tfBottom) fr.Init(0, 0, rect.width, rect.height - strip);
    else fr.Init(0, strip, rect.width, rect.height - strip);
    vcont::TControlLook l;
    vcont::InitLook(&l, this, vcont::cpTabFrame, fr);
    vcont::PaintPart(dc, &l);
  }
  for (uint32_t i = 1; i <= count; ++i) {
    vcont::TControlLook l;
    vcom::CRect tr = TabRect(i);
    // The other tabs are 2 pixels shorter at the top, so the selected one stands out.
    if (i != current) {
      tr.top += 2;
      tr.height -= 2;
    }
    vcont::InitLook(&l, this, vcont::cpTab, tr);
    if (i == current) l.state |= vcont::psChecked;
    l.text = pages[i - 1].text;
    l.icon = pages[i - 1].icon;
    vcont::PaintPart(dc, &l);
    if (tabFlags & tfCloseButtons) {
      const vcom::CRect c = CloseRect(i);
      dc->SetGCInkColor(g->textColor);
      dc->Line(c.left + 2, c.top + 2, c.left + c.width - 3, c.top + c.height - 3);
      dc->Line(c.left + c.width - 3, c.top + 2, c.left + 2, c.top + c.height - 3);
    }
  }
}

void Init_() {}

}  // namespace vtab
