// The draggable splitter bar of the divided panes. It never moves itself: while
// dragged it reports every new position to its parent, which lays out again.
#pragma once

#include <cstdint>

#include "views/view.h"

namespace qaddtool {

// Sent to the parent as {0x2000, code, bar} with the new position in data2, in
// the parent's coordinates: x for a vertical bar, y for a horizontal one.
constexpr uint32_t cmSplitMovedX = 12103;
constexpr uint32_t cmSplitMovedY = 12104;

class CSplitView : public view::CView {
 public:
  uint8_t orientation;  // 0 vertical (dragged along x), 1 horizontal (along y)

  CSplitView();
  void PaintView(vgr::CDeviceContext* dc) override;
  void ReceiveEvent(vcore::TEvent* event) override;

 private:
  void Track(vcore::TEvent* event);
};

// The width of a bar in pixels (6 at 96 dpi), set by the shell at start.
extern int32_t SplitWidth;

}  // namespace qaddtool
