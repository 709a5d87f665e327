// Windows of this module make their controls with new; the framework only lets
// go of them, so each window releases its own before the window's Done.
#pragma once

#include "views/vwin.h"

namespace qimgset {

inline void ReleaseChildren(view::CNodeView* node) {
  while (node->ChildCount()) {
    view::CView* c = node->ChildAt(node->ChildCount() - 1);
    node->Forget(c);
    c->Done();
    delete c;
  }
}

// The window's own friends (tool box, status bar) and other children; with
// interiorToo also the controls registered into the framework's interior.
inline void ReleaseOwnViews(vwin::CWindow* w, bool interiorToo) {
  if (interiorToo && w->interior) ReleaseChildren(w->interior);
  for (uint32_t i = w->ChildCount(); i-- > 0;) {
    view::CView* c = w->ChildAt(i);
    if (c == w->interior || c == reinterpret_cast<view::CView*>(w->scroller) ||
        dynamic_cast<vwin::CWindow*>(c))
      continue;
    w->Forget(c);
    if (c == w->toolBox) w->toolBox = nullptr;
    if (c == w->statusBar) w->statusBar = nullptr;
    c->Done();
    delete c;
  }
}

}  // namespace qimgset
