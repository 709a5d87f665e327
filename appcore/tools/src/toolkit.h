// What the tool windows of this folder build their windows with.
#pragma once

#include <cstdint>
#include <cstring>

#include "shell/tavo.h"
#include "basetools/vcom.h"
#include "shell/toolwin.h"
#include "views/vcore.h"
#include "views/view.h"
#include "views/vlayout.h"

namespace qtool::kit {

using vlayout::Rect;

// Sizes at 96 dpi on this screen.
using vlayout::ScaleX;
using vlayout::ScaleY;

using view::Release;

// Releases every view registered in the node (the node itself stays).
inline void ReleaseChildren(view::CNodeView* n) {
  while (n && n->childCount) {
    view::CView* c = n->children[n->childCount - 1];
    Release(c);
  }
}

// A rectangle given at 96 dpi, scaled to the screen.
using vlayout::Scaled;

// The controls of a row, placed at 96 dpi and registered in the node.
inline vcont::CStaticText* Label(view::CNodeView* n, int32_t x, int32_t y, int32_t w, const char* text) {
  auto* s = new vcont::CStaticText;
  s->Init(Scaled(x, y + 3, w, 16), uint32_t(std::strlen(text)), text);
  n->Register(s);
  return s;
}
inline vcont::CIntegerCountBox* Count(view::CNodeView* n, int32_t x, int32_t y, int32_t w, int64_t value,
                                      int64_t step, int64_t lo, int64_t hi) {
  auto* b = new vcont::CIntegerCountBox;
  b->Init(Scaled(x, y, w, 22), value, step, lo, hi);
  n->Register(b);
  return b;
}
inline vcont::CCheckBox* Check(view::CNodeView* n, int32_t x, int32_t y, int32_t w, const char* text, BOOLEAN on) {
  auto* c = new vcont::CCheckBox;
  c->Init(Scaled(x, y, w, 20), uint32_t(std::strlen(text)), text, -1, on);
  n->Register(c);
  return c;
}

// A check box toggled or a box or combo given a new value.
inline bool IsValueEvent(const vcore::TEvent* e) {
  return (e->type & vcore::evCommandMask) && e->code >= 69 && e->code <= 72;
}

// The end of a tool window's Done: its closing reported and its controls
// released; the window's own Done follows.
inline void Dismantle(CToolWindow* w, uint32_t tool) {
  w->ReportClosed(tool);
  ReleaseChildren(dynamic_cast<view::CNodeView*>(w->interior));
}

// The tool table's factory of a window class: construct, then Init.
template <class W>
CToolWindow* Make(uint32_t) {
  auto* w = new W;
  w->Init();
  return w;
}

// Registers a window class in the tool table when the library loads.
struct TRegister {
  TRegister(uint32_t tool, appcore::TToolFactory factory) { appcore::SetToolFactory(tool, factory); }
};

}  // namespace qtool::kit
