// The status line of a text view: position, modified flag, mode and name.
#include <cstdio>
#include <cstring>

#include "textdoc/textview.h"
#include "views/vcore.h"

namespace textdoc {

// Holds and paints the status line: position, modified mark, mode and name side by side. Other
// code writes the values and invalidates the field concerned, as the view does for the name;
// PaintView then redraws the fields that the clip touches. NewRect and PaintView both use the left
// edges 0, 100, 170 and 265, so these have to be changed together.
CStatusBar::CStatusBar() : line(1), column(1), mode(0), modified(0), ownerView(nullptr) {
  name[0] = 0;
  align = view::alBottomBar;
  view::CView::options &= ~view::voSelectable;
  SetGContext(7);
}

void CStatusBar::Init(const vcom::CRect& r) {
  vcom::CRect b = r;
  vfont::TFont* f = gc && gc->font ? gc->font : vfont::DefaultFont;
  // The height passed in is ignored: a text height of 16 and a frame of 1 give 16 + 2 + 4 = 22.
  b.height = vgr::GetTextD(f) + 2 * vcore::HeightOfFrame + 4;
  view::CView::Init(b);
  NewRect(b);
}

void CStatusBar::NewRect(const vcom::CRect& r) {
  view::CView::NewRect(r);
  int32_t h = r.height - 3;
  posField.Init(0, 3, 98, h);
  modField.Init(100, 3, 68, h);
  modeField.Init(170, 3, 93, h);
  nameField.Init(265, 3, r.width - 265, h);
}

void CStatusBar::ReceiveEvent(vcore::TEvent* e) {
  view::CView::ReceiveEvent(e);
  // The bar can't be selected itself, so a click hands the focus to the text.
  if (ownerView && e->type == vcore::evButtonDown && (e->button & 1)) ownerView->Select();
}

void CStatusBar::PaintView(vgr::CDeviceContext* dc) {
  dc->Rectangle(0, 0, rect.width, 2);
  dc->SetGContext(vgr::GetPGContext(8));
  int32_t lefts[3] = {100, 170, 265};
  // Fills the two-pixel gaps before the fields, at 98, 168 and 263.
  for (int32_t x : lefts) dc->Rectangle(x - 2, 2, 2, rect.height - 1);
  vfont::TFont* f = gc && gc->font ? gc->font : vfont::DefaultFont;
  int32_t ty = posField.top + (posField.height - vgr::GetTextD(f)) / 2;
  int32_t lo = dc->GetMinX(), hi = dc->GetMaxX();
  int32_t hf = vcore::HeightOfFrame;
  if (lo < 98) {
    dc->ShadedFrameFill(0, 2, 98, rect.height - 2, hf);
    char num[16];
    // The remainder keeps the number to 8 digits, so it fits the field and num.
    std::snprintf(num, sizeof(num), "%u", line % 100000000u);
    dc->OutTextXY(50, ty, ":");
    // The line number ends at 48, before the colon, and the column starts at 54, so the colon
    // stays in place as the numbers grow.
    dc->OutTextXY(48 - vgr::GetTextW(f, 15, num), ty, num);
    std::snprintf(num, sizeof(num), "%u", column % 100000000u);
    dc->OutTextXY(54, ty, num);
  }
  if (lo < 168 && hi >= 100) {
    dc->ShadedFrameFill(100, 2, 68, rect.height - 2, hf);
    if (modified) dc->OutTextXY(102 + hf, ty, textdoc_::_Modified);
  }
  if (lo < 263 && hi >= 170) {
    dc->ShadedFrameFill(170, 2, 93, rect.height - 2, hf);
    const char* t = mode == 0 ? textdoc_::_Insert : mode == 1 ? textdoc_::_Overwrite
                                                   : mode == 2 ? textdoc_::_ReadOnly : "";
    dc->OutTextXY(172 + hf, ty, t);
  }
  if (hi >= 265) {
    dc->ShadedFrameFill(265, 2, rect.width - 265, rect.height - 2, hf);
    dc->OutTextXY(267 + hf, ty, HIGH(name), name);
  }
}

}  // namespace textdoc
