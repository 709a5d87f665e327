// The editor's window icon: a sheet of paper with a folded corner and lines of
// text, drawn for the size asked so that it stays crisp at 16 and 32 pixels.
#include <cstdint>
#include <vector>

#include "editor_window.h"
#include "views/vgr.h"

namespace {

vgr::TIcon* Draw(int32_t n) {
  std::vector<uint32_t> px(size_t(n) * size_t(n), 0);
  const uint32_t edge = 0xFF404850, paper = 0xFFFAFAF4, fold = 0xFFC8CCD0, ink = 0xFF2A5CAA;
  const int32_t left = n / 8, right = n - 1 - n / 8, top = 0, bottom = n - 1;
  const int32_t corner = n / 4;
  auto at = [&](int32_t x, int32_t y) -> uint32_t& { return px[size_t(y) * size_t(n) + size_t(x)]; };
  // The sheet, its top right corner cut along the diagonal.
  for (int32_t y = top; y <= bottom; ++y)
    for (int32_t x = left; x <= right; ++x) {
      const int32_t dx = x - (right - corner), dy = y - top;
      if (dx > 0 && dy < dx) continue;
      const bool border = x == left || x == right || y == top || y == bottom || (dx > 0 && dy == dx);
      at(x, y) = border ? edge : paper;
    }
  // The folded-over flap below the cut.
  for (int32_t y = top; y <= top + corner; ++y)
    for (int32_t x = right - corner; x <= right - corner + (y - top); ++x)
      at(x, y) = (x == right - corner || y == top + corner || x == right - corner + (y - top)) ? edge : fold;
  // Lines of text, one every few pixels, shorter at the ends of paragraphs.
  const int32_t step = n >= 32 ? 4 : 3, thick = n >= 32 ? 2 : 1;
  int32_t line = 0;
  for (int32_t y = top + corner + step; y + thick <= bottom - 1; y += step, ++line) {
    const int32_t end = (line % 3 == 2) ? left + (right - left) * 2 / 3 : right - 2;
    for (int32_t t = 0; t < thick; ++t)
      for (int32_t x = left + 2; x <= end; ++x) at(x, y + t) = ink;
  }
  return vgr::CreateIcon(n, n, px.data());
}

}  // namespace

vgr::TIcon* DefaultIcon(int32_t size) {
  static vgr::TIcon* small = Draw(16);
  static vgr::TIcon* big = Draw(32);
  return size <= 16 ? small : big;
}
