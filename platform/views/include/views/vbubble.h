// Help bubbles of the views framework: a small note with text shown near a
// point of a window, closed by a click, a key or its timer.
#pragma once

#include <cstdint>

#include "runlib/types.h"
#include "views/view.h"

namespace vbubble {

class CBubble : public view::CView {
 public:
  char text[512];
  uint32_t timeout;  // ms, 0 stays until closed
  BOOLEAN closed;
  CBubble** holder;  // cleared when the bubble closes (the owner's pointer)

  CBubble();
  // Shows the bubble with its top-left corner at (x, y) of the window's client
  // area; it sizes itself to the text (lines separated by '\n').
  BOOLEAN Init(view::CView* anchor, int32_t x, int32_t y, uint32_t high, const char* text,
               uint32_t timeout);
  void ReceiveEvent(vcore::TEvent* event) override;
  void PaintView(vgr::CDeviceContext* dc) override;
  void Done() override;
  // Closes and deletes the bubble (its holder pointer becomes null).
  void Close();
};

void Init_();

}  // namespace vbubble
