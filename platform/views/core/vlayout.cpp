// What text controls need in the fonts of this system, and growing controls
// whose texts do not fit while their neighbours keep order and grouping.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "vbackend.h"
#include "vcont_util.h"
#include "views/vcont.h"
#include "views/vfont.h"
#include "views/vgr.h"
#include "views/view.h"
#include "views/vwin.h"

namespace vcont {

namespace {
TPartMeasure gMeasure = nullptr;

int32_t LineWidth(vfont::TFont* f, const char* text, size_t n) {
  return f ? vback::TextWidth(f, uint32_t(n), text) : int32_t(n) * 7;
}

// Widest line and number of lines.
void TextExtent(vfont::TFont* f, const char* text, int32_t* w, int32_t* lines) {
  *w = 0;
  *lines = 0;
  const char* p = text;
  for (;;) {
    const char* e = strchr(p, '\n');
    size_t n = e ? size_t(e - p) : strlen(p);
    int32_t lw = LineWidth(f, p, n);
    if (lw > *w) *w = lw;
    ++*lines;
    if (!e) break;
    p = e + 1;
  }
}
// A paragraph broken at blanks to fit width, as word-breaking text is drawn:
// the number of lines and the widest of them (a word wider than width stands
// alone on its line).
void WrappedExtent(vfont::TFont* f, const char* text, int32_t width, int32_t* w, int32_t* lines) {
  *w = 0;
  *lines = 0;
  for (const char* p = text;;) {
    const char* end = strchr(p, '\n');
    if (!end) end = p + strlen(p);
    const char* start = p;  // of the current line
    const char* last = p;   // end of its last whole word
    for (const char* q = p; q <= end; ++q) {
      if (q != end && *q != ' ') continue;
      if (last != start && LineWidth(f, start, size_t(q - start)) > width) {
        const int32_t lw = LineWidth(f, start, size_t(last - start));
        if (lw > *w) *w = lw;
        ++*lines;
        start = last;
        while (start < q && *start == ' ') ++start;
      }
      last = q;
    }
    const int32_t lw = LineWidth(f, start, size_t(end - start));
    if (lw > *w) *w = lw;
    ++*lines;
    if (!*end) break;
    p = end + 1;
  }
}
}  // namespace

void SetPartMeasure(TPartMeasure measure) { gMeasure = measure; }

void PartSizeForText(const TControlLook* look, int32_t* width, int32_t* height) {
  *width = *height = 0;
  if (!look || !look->text) return;
  if (gMeasure && gMeasure(look, width, height)) return;
  // The plain form's own margins (PlainPart).
  int32_t tw = 0, lines = 0;
  TextExtent(look->font, look->text, &tw, &lines);
  int32_t th = (look->font ? look->font->height : 14) * lines;
  switch (look->part) {
    case cpButton:
    case cpToolButton:
      *width = tw + 4;
      if (look->icon) *width += 2 * kIconCaptionGap + look->icon->width;
      *height = th + 2;
      break;
    case cpCheckBox:
    case cpRadioButton:
      *width = 13 + 5 + tw;
      *height = th > 13 ? th : 13;
      break;
    default:
      *width = tw;
      *height = th;
      break;
  }
}

int32_t EditTextRoom(const CEditBox* e) { return e->rect.width - 8; }

int32_t EditTextWidth(const CEditBox* e) {
  vfont::TFont* f = Font(e);
  return f && e->text ? vgr::GetPosPTextW(f, e->length, e->text, e->length) : 0;
}

void WidestCountText(CCountBoxBase* b, uint32_t high, char* text, int32_t* width) {
  *width = 0;
  if (high) text[0] = 0;
  CEditBox* e = b->edit;
  if (!e || !e->text) return;
  // What the box shows now (perhaps not its value: a blank) comes back as it was.
  const std::string shown(e->text, e->length);
  const uint32_t cursor = e->cursor, anchor = e->anchor;
  const int32_t scrollX = e->scrollX;
  auto take = [&] {
    const int32_t w = EditTextWidth(e);
    if (w > *width || (high && !text[0])) {
      *width = w;
      const uint32_t n = e->length < high ? e->length : high - 1;
      if (high) memcpy(text, e->text, n), text[n] = 0;
    }
  };
  auto measure = [&] {
    b->ShowValue();
    take();
  };
  take();
  if (auto* i = dynamic_cast<CIntegerCountBox*>(b)) {
    const int64_t was = i->value;
    const bool negative = i->negativeZero;
    for (int64_t v : {i->minimum, i->maximum}) i->value = v, i->negativeZero = false, measure();
    i->value = was;
    i->negativeZero = negative;
  } else if (auto* c = dynamic_cast<CCardinalCountBox*>(b)) {
    const uint64_t was = c->value;
    for (uint64_t v : {c->minimum, c->maximum}) c->value = v, measure();
    c->value = was;
  } else if (auto* r = dynamic_cast<CRealCountBox*>(b)) {
    const double was = r->value;
    for (double v : {r->minimum, r->maximum}) r->value = v, measure();
    r->value = was;
  }
  e->SetText(uint32_t(shown.size()), shown.c_str());
  e->cursor = cursor;
  e->anchor = anchor;
  e->scrollX = scrollX;
}

BOOLEAN NeededSize(const view::CView* v, int32_t* width, int32_t* height) {
  *width = *height = 0;
  TControlPart part;
  const char* text = nullptr;
  if (auto* box = dynamic_cast<const CCountBoxBase*>(v)) {
    if (!box->edit) return 0;
    int32_t w = 0;
    WidestCountText(const_cast<CCountBoxBase*>(box), 0, nullptr, &w);
    *width = w + (box->rect.width - EditTextRoom(box->edit));
    *height = box->rect.height;
    return 1;
  }
  if (auto* e = dynamic_cast<const CEditBox*>(v)) {
    // A box the user types in scrolls its text; one that only shows a value
    // must show it whole.
    if (!(e->editFlags & efReadOnly) || (e->editFlags & efPassword) || !e->length ||
        dynamic_cast<const CCountBoxBase*>(e->owner))
      return 0;
    *width = EditTextWidth(e) + 8;
    *height = e->rect.height;
    return 1;
  }
  if (auto* s = dynamic_cast<const CStaticText*>(v)) {
    text = s->text;
    part = TControlPart(0);
  } else if (auto* i = dynamic_cast<const CIconButton*>(v)) {
    // Only a captioned icon button has a text to fit.
    text = i->text;
    part = cpButton;
  } else if (auto* c = dynamic_cast<const CCheckBox*>(v)) {
    text = c->text;
    part = cpCheckBox;
  } else if (auto* r = dynamic_cast<const CRadioButton*>(v)) {
    text = r->text;
    part = cpRadioButton;
  } else if (auto* b = dynamic_cast<const CButton*>(v)) {
    text = b->text;
    part = cpButton;
  } else {
    return 0;
  }
  if (!text[0]) return 0;
  TControlLook l;
  vcom::CRect r;
  r.Init(0, 0, v->rect.width, v->rect.height);
  InitLook(&l, v, part, r);
  l.text = text;
  if (auto* i = dynamic_cast<const CIconButton*>(v)) l.icon = i->icon;
  if (part == TControlPart(0)) {
    int32_t tw = 0, lines = 0;
    const auto* s = static_cast<const CStaticText*>(v);
    if (s->justify & vgr::jWordBreak)
      WrappedExtent(l.font, text, v->rect.width, &tw, &lines);
    else
      TextExtent(l.font, text, &tw, &lines);
    *width = tw;
    *height = (l.font ? l.font->height : 14) * lines;
    return 1;
  }
  PartSizeForText(&l, width, height);
  return 1;
}

namespace {

BOOLEAN IsWindow(const view::CView* v) { return dynamic_cast<const vwin::CWindow*>(v) != nullptr; }

// Moves what starts at or beyond edge along by d (x or y).
void ShiftFrom(view::CNodeView* node, const view::CView* grown, BOOLEAN horizontal, int32_t edge, int32_t d) {
  for (uint32_t i = 0; i < node->childCount; ++i) {
    view::CView* s = node->children[i];
    if (s == grown || IsWindow(s)) continue;
    vcom::CRect r = s->rect;
    // A group frame across the edge grows: what it holds beyond the edge moves.
    const int32_t start = horizontal ? r.left : r.top, end = start + (horizontal ? r.width : r.height);
    if (dynamic_cast<const CGroupFrame*>(s) && start < edge && edge < end) {
      if (horizontal) r.width += d;
      else r.height += d;
      s->NewRect(r);
      continue;
    }
    if (horizontal ? r.left >= edge : r.top >= edge) {
      if (horizontal) r.left += d;
      else r.top += d;
      s->NewRect(r);
    }
  }
}

// Moves the children of node along after some of them widened by grow[i]
// (their widths already include it). A widened control pushes what lies
// beside it on its right in its row(s), the rows it overlaps, and that pushes
// what lies beside it in turn; what starts at the same x moves as one column,
// by the largest push of its rows rather than the sum of them. A group frame
// widens as far as what it holds reaches, and what it holds moves with it.
void MoveAlongRows(view::CNodeView* node, const std::vector<int32_t>& grow) {
  const uint32_t n = node->childCount;
  if (std::none_of(grow.begin(), grow.end(), [](int32_t g) { return g > 0; })) return;
  struct TOld {
    int32_t left, right, top, bottom;
    bool frame, skip;
  };
  std::vector<TOld> old(n);
  for (uint32_t i = 0; i < n; ++i) {
    const view::CView* v = node->children[i];
    const vcom::CRect& r = v->rect;
    old[i] = {r.left, r.left + r.width - grow[i], r.top, r.top + r.height,
              dynamic_cast<const CGroupFrame*>(v) != nullptr, IsWindow(v) != 0};
  }
  auto rows = [&](uint32_t a, uint32_t b) { return old[a].top < old[b].bottom && old[b].top < old[a].bottom; };
  auto holds = [&](uint32_t f, uint32_t i) {
    return old[f].frame && i != f && old[f].left <= old[i].left && old[i].right <= old[f].right &&
           old[f].top <= old[i].top && old[i].bottom <= old[f].bottom;
  };
  // shift: how far a child's left edge moves; reach: how far its right edge does.
  std::vector<int32_t> shift(n, 0), reach(grow);
  BOOLEAN changed = 1;
  // Each round carries the pushes one step further right; a chain is never
  // longer than the children are many.
  for (uint32_t round = 0; changed && round <= n + 1; ++round) {
    changed = 0;
    auto raise = [&](std::vector<int32_t>& of, uint32_t i, int32_t to) {
      if (to > of[i]) {
        of[i] = to;
        changed = 1;
      }
    };
    for (uint32_t s = 0; s < n; ++s) {
      if (old[s].skip) continue;
      for (uint32_t g = 0; g < n; ++g) {
        if (g == s || old[g].skip) continue;
        if (old[g].left < old[g].right && old[g].right <= old[s].left && rows(g, s)) raise(shift, s, reach[g]);
        if (old[g].left == old[s].left && !holds(g, s) && !holds(s, g)) raise(shift, s, shift[g]);
        if (holds(g, s)) raise(shift, s, shift[g]);
      }
    }
    for (uint32_t i = 0; i < n; ++i) {
      if (old[i].skip) continue;
      raise(reach, i, shift[i] + grow[i]);
      if (old[i].frame)
        for (uint32_t j = 0; j < n; ++j)
          if (!old[j].skip && holds(i, j)) raise(reach, i, reach[j]);
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    view::CView* v = node->children[i];
    const int32_t wider = reach[i] - shift[i] - grow[i];
    if (old[i].skip || (shift[i] <= 0 && wider <= 0)) continue;
    vcom::CRect r = v->rect;
    r.left += shift[i];
    if (wider > 0) r.width += wider;
    v->NewRect(r);
  }
}

}  // namespace

int32_t WidenToText(view::CView* v) {
  int32_t w = 0, h = 0;
  if (!v || !NeededSize(v, &w, &h) || w <= v->rect.width) return 0;
  vcom::CRect r = v->rect;
  const int32_t d = w - r.width;
  r.width = w;
  v->NewRect(r);
  return d;
}

void FitToTexts(view::CNodeView* node, int32_t* growW, int32_t* growH) {
  if (growW) *growW = 0;
  if (growH) *growH = 0;
  if (!node) return;
  std::vector<int32_t> widened(node->childCount, 0);
  for (uint32_t i = 0; i < node->childCount; ++i) {
    view::CView* c = node->children[i];
    if (IsWindow(c)) continue;
    if (auto* n = dynamic_cast<view::CNodeView*>(c)) {
      int32_t gw = 0, gh = 0;
      // A scroller shows a part of what it holds: its content never grows it.
      if (dynamic_cast<view::CScroller*>(c))
        FitToTexts(n, nullptr, nullptr);
      else
        FitToTexts(n, &gw, &gh);
      if (gw > 0 || gh > 0) {
        vcom::CRect r = c->rect;
        int32_t bottom = r.top + r.height;
        r.width += gw;
        r.height += gh;
        c->NewRect(r);
        if (gw > 0) widened[i] = gw;
        if (gh > 0) ShiftFrom(node, c, 0, bottom, gh);
      }
    }
    // Edit and count boxes keep the sizes they were given here: a pane laid
    // out from its window's saved size would grow again at every opening.
    if (dynamic_cast<CEditBox*>(c) || dynamic_cast<CCountBoxBase*>(c)) continue;
    int32_t w = 0, h = 0;
    if (!NeededSize(c, &w, &h)) continue;
    vcom::CRect r = c->rect;
    int32_t dw = w - r.width, dh = h - r.height;
    if (dw <= 0 && dh <= 0) continue;
    int32_t bottom = r.top + r.height;
    if (dw > 0) r.width = w;
    if (dh > 0) r.height = h;
    c->NewRect(r);
    if (dw > 0) widened[i] = dw;
    if (dh > 0) ShiftFrom(node, c, 0, bottom, dh);
  }
  MoveAlongRows(node, widened);
  // How far the content now reaches past the node's interior.
  vcom::CRect in = node->GetInterior();
  int32_t maxR = 0, maxB = 0;
  for (uint32_t i = 0; i < node->childCount; ++i) {
    const view::CView* c = node->children[i];
    if (IsWindow(c) || !(c->state & view::vsVisible) || c->align == view::alClient) continue;
    if (c->rect.left + c->rect.width > maxR) maxR = c->rect.left + c->rect.width;
    if (c->rect.top + c->rect.height > maxB) maxB = c->rect.top + c->rect.height;
  }
  if (growW && maxR > in.width) *growW = maxR - in.width;
  if (growH && maxB > in.height) *growH = maxB - in.height;
}

}  // namespace vcont
