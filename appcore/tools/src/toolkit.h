// What the tool windows of this folder build their windows with.
#pragma once

#include <cstdint>

#include "appcore/tavo.h"
#include "basetools/vcom.h"
#include "qtool/toolwin.h"
#include "views/vcore.h"
#include "views/view.h"

namespace qtool::kit {

inline vcom::CRect Rect(int32_t x, int32_t y, int32_t w, int32_t h) {
  vcom::CRect r;
  r.Init(x, y, w, h);
  return r;
}

// Sizes at 96 dpi on this screen.
inline int32_t ScaleX(int32_t v) { return v * vcore::ScreenHDPI / 96; }
inline int32_t ScaleY(int32_t v) { return v * vcore::ScreenVDPI / 96; }

using view::Release;

// Releases every view registered in the node (the node itself stays).
inline void ReleaseChildren(view::CNodeView* n) {
  while (n && n->childCount) {
    view::CView* c = n->children[n->childCount - 1];
    Release(c);
  }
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
