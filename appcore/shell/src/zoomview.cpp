// The zoom control of the tool box.
#include <cstdio>
#include <cstring>

#include "shell/tavo.h"
#include "runlib/Str.h"
#include "views/vbubble.h"

namespace appcore {

// Zoom steps count away from 1:1 in both directions: 3 gives "4:1", -3 gives "1:4" and 0 gives
// "1:1". The text is built in a local buffer first, then copied with high passed on as the bound
// of the caller's array.
void ZoomToString(int32_t z, uint32_t high, char* text) {
  char t[16];
  if (z == 0) snprintf(t, sizeof t, "1:1");
  else if (z > 0) snprintf(t, sizeof t, "%d:1", z + 1);
  else snprintf(t, sizeof t, "1:%d", 1 - z);
  Str::CopyA(high, text, uint32_t(strlen(t)), t);
}

CZoomView::CZoomView() : zoom(0), slider(nullptr), helpText{}, bubbleState(0), countdown(0), bubble(nullptr), mouseInside(0) {
  SetGContext(7);
}

void CZoomView::Init(const vcom::CRect& r) {
  view::CNodeView::Init(r);
  const int32_t w = r.width, h = r.height;
  slider = new vcont::CSlider;
  vcom::CRect sr;
  sr.Init(0, h / 4, w, h - h / 8 - h / 4);
  // A SetZoom made before Init finds no slider and just stores the value, so the slider starts
  // from zoom, held within its range.
  slider->Init(sr, 0, -7, 7, zoom < -7 ? -7 : (zoom > 7 ? 7 : zoom));
  slider->controlFlags |= 3;
  slider->pageStep = 1;
  slider->SetReceiver(this);
  Register(slider);
  UpdateHelpText(slider->GetValue());
}

// Fifteen ticks span fourteen gaps, with about 6 pixels left free at both ends. At width 152 a gap
// is 10, so tick 0 falls at x = 6 and tick 14 at 146.
int32_t CZoomView::TickX(int32_t width, uint32_t i) {
  const float s = float(width - 12) / 14.0f;
  return int32_t(float(i) * s + 6.5f);
}

void CZoomView::PaintView(vgr::CDeviceContext* dc) {
  dc->Rectangle(0, 0, rect.width, rect.height);
  const int32_t bottom = (slider ? slider->rect.top : rect.height) - 1;
  for (uint32_t i = 0; i <= 14; ++i) {
    const int32_t x = TickX(rect.width, i);
    // Bits 0, 7 and 14 of the mask are set, so the ticks for -7, 0 and 7 start at the top edge and
    // the others 3 pixels lower.
    const int32_t y0 = ((0x4081u >> i) & 1) ? 0 : 3;
    dc->Line(x, y0, x, bottom);
  }
}

void CZoomView::SetZoom(int32_t z) {
  if (z < -7) z = -7;
  if (z > 7) z = 7;
  zoom = z;
  if (slider) slider->SetValue(z);
  InvalidateView();
  UpdateHelpText(z);
}

void CZoomView::UpdateHelpText(int32_t z) {
  char t[16];
  ZoomToString(z, 8, t);
  Str::CopyA(15, helpText, 6, "Zoom: ");
  Str::AppendA(15, helpText, uint32_t(strlen(t)), t);
}

// The mouse is over the control while the moves it last got were its own and
// the tool box, which sees the moves over its other items, has not moved on.
BOOLEAN CZoomView::MouseOver() const {
  if (!mouseInside) return 0;
  auto* box = dynamic_cast<vtool::CToolBox*>(owner);
  if (!box || box->hotItem < 0 || uint32_t(box->hotItem) >= box->count) return 1;
  return box->items[box->hotItem].view == this;
}

void CZoomView::CloseBubble() {
  if (bubble) bubble->Close();
  bubble = nullptr;
}

// bubbleState runs 0 idle, 1 waiting, 2 bubble shown, 3 closed but the mouse still here. The timer
// is registered on leaving 0 and forgotten on the return to 0. The wait takes 5 timer events and
// the bubble stays for 50.
void CZoomView::ReceiveEvent(vcore::TEvent* e) {
  // The slider's moves become the main window's zoom commands: 65 while it is
  // dragged, 64 when it settles.
  if ((e->type & vcore::evCommandMask) && e->code == vcont::ceValueChanged && e->data == slider && slider) {
    // Stored before the command goes out with this as its data, so a receiver that reads zoom gets
    // the new value.
    zoom = slider->GetValue();
    if (PTAVO) PTAVO->Send(vcore::evCommand, slider->dragging ? cmZoomTracked : cmZoomMoved, this);
    StopEvent(e);
    return;
  }
  if (e->type == vcore::evMouseMove) mouseInside = 1;
  else if (e->type == vcore::evMouseMoveOut) mouseInside = 0;
  if (helpText[0] && bubbleState == 0 &&
      (e->type == vcore::evMouseMove || ((e->type & vcore::evCommandMask) && e->code == 30))) {
    bubbleState = 1;
    view::RegisterTimerId(this, 100, TimerId);
    countdown = 5;
  } else if ((e->type & 48) && (bubbleState == 1 || bubbleState == 2)) {
    // State 3 keeps the timer running: the bubble can't open again until a timer event finds the
    // mouse gone and resets the state to 0.
    bubbleState = 3;
    CloseBubble();
  } else if (e->type == vcore::evViewTimer && e->code == TimerId) {
    if (!MouseOver()) {
      view::ForgetTimerId(this, TimerId);
      CloseBubble();
      bubbleState = 0;
      StopEvent(e);
      return;
    }
    if (bubbleState == 1) {
      if (countdown) --countdown;
      if (countdown == 0) {
        bubbleState = 2;
        countdown = 50;
        // Under the control, its top on the control's bottom edge less 2.
        vcom::TPoint at{rect.width / 2, rect.height};
        ConvertToAbs(&at);
        bubble = new vbubble::CBubble;
        bubble->holder = &bubble;
        if (!bubble->Init(this, at.x, at.y - 2, uint32_t(strlen(helpText)), helpText, 0)) {
          delete bubble;
          bubble = nullptr;
        }
      }
    } else if (bubbleState == 2) {
      if (countdown) --countdown;
      if (countdown == 0) {
        bubbleState = 3;
        CloseBubble();
      }
    }
    StopEvent(e);
    return;
  }
  view::CNodeView::ReceiveEvent(e);
}

void CZoomView::SetVisible(BOOLEAN visible) {
  if (!visible && bubble) {
    view::ForgetTimerId(this, TimerId);
    CloseBubble();
    bubbleState = 0;
  }
  view::CNodeView::SetVisible(visible);
}

void CZoomView::Done() {
  CloseBubble();
  if (bubbleState != 0) view::ForgetTimerId(this, TimerId);
  bubbleState = 0;
  if (slider) {
    vcont::CSlider* s = slider;
    // The member is cleared before the slider is taken down, because PaintView, SetZoom and
    // ReceiveEvent test it and must not reach a slider that is being freed.
    slider = nullptr;
    Forget(s);
    s->Done();
    delete s;
  }
  view::CNodeView::Done();
}

}  // namespace appcore
