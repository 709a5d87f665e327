// What the astrometry tests share: the job tests' application object, typing
// into boxes and clicking at a dialog's own coordinates.
#pragma once

#include <string>

#include "testkit/jobs_fixture.h"
#include "views/vcont.h"
#include "views/vlayout.h"
#include "vtest/kit.h"

namespace astrotest {

using jobtest::CheckShown;
using jobtest::CLater;

// A control of a window that scrolls (taller than the screen at a high DPI):
// the wheel over the window until the control shows whole, as the user does.
inline void WheelIntoView(view::CView* v) {
  view::CScroller* sc = nullptr;
  for (view::CView* o = v->owner; o && !sc; o = o->owner) sc = dynamic_cast<view::CScroller*>(o);
  if (!sc || !sc->content) return;
  int32_t y = 0;
  const view::CView* c = v;
  for (; c && c != sc->content; c = c->owner) y += c->rect.top;
  if (c != sc->content) return;
  for (int turn = 0; turn < 200; ++turn) {
    const vcom::CRect vis = sc->GetVisibleRect();
    const int32_t delta = y < vis.top                                 ? view::WheelDelta
                          : y + v->rect.height > vis.top + vis.height ? -view::WheelDelta
                                                                      : 0;
    if (!delta) return;
    // Over the margin left of the controls: a box or list under the pointer
    // would take the wheel for its value.
    vtest::Wheel(sc, 2, vis.height / 2, delta);
    vtest::PumpUntilIdle(50);
    if (sc->GetVisibleRect().top == vis.top) return;  // at its end
  }
}

// Replaces the box's text by typing, as a user would.
inline void TypeInto(vcont::CEditBox* edit, const std::string& text) {
  WheelIntoView(edit);
  vtest::TypeOver(edit, text, 0, 300);
}

// Clicks the control at client point (x, y) of the window's 96-dpi layout:
// the point scaled to the screen's resolution finds the control, which is
// clicked in its middle (its texts may have widened it).
inline bool ClickAt(vwin::CWindow* w, int32_t x, int32_t y) {
  view::CView* v = vtest::FindViewAt(w, vlayout::ScaleX(x), vlayout::ScaleY(y));
  if (!v) return false;
  vtest::Click(v, v->rect.width / 2, v->rect.height / 2);
  vtest::PumpUntilIdle(300);
  return true;
}

// Runs a built dialog modally while fn plays the user.
template <class D>
uint32_t RunAsUser(D* d, void (*fn)(D*)) {
  struct TRun {
    D* d;
    void (*fn)(D*);
  } run{d, fn};
  CLater later([](void* c) { static_cast<TRun*>(c)->fn(static_cast<TRun*>(c)->d); }, &run);
  const uint32_t r = d->RunModal(2);
  d->Done();
  later.Done();
  return r;
}

}  // namespace astrotest
