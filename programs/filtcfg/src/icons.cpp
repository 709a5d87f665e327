// The program's pictures, drawn here at the size asked: the window icon
// ("DEFAULT_ICON", id 0 here), the About icon 1001 and the command icons 1002
// to 1010 with their grey forms.
#include <cmath>
#include <map>
#include <vector>

#include "filtcfg.h"
#include "views/vgr.h"

namespace filtcfg {

namespace {

struct TCanvas {
  int32_t n;
  std::vector<uint32_t> px;
  explicit TCanvas(int32_t size) : n(size), px(size_t(size) * size_t(size), 0) {}
  void Put(int32_t x, int32_t y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < n && y < n) px[size_t(y) * size_t(n) + size_t(x)] = c;
  }
  // In a 16-unit grid scaled to the size.
  void Box(double x0, double y0, double x1, double y1, uint32_t c) {
    const double s = n / 16.0;
    for (int32_t y = int32_t(y0 * s); y < int32_t(y1 * s); ++y)
      for (int32_t x = int32_t(x0 * s); x < int32_t(x1 * s); ++x) Put(x, y, c);
  }
  void Disc(double cx, double cy, double r, uint32_t c) {
    const double s = n / 16.0;
    for (int32_t y = 0; y < n; ++y)
      for (int32_t x = 0; x < n; ++x) {
        const double dx = (x + 0.5) / s - cx, dy = (y + 0.5) / s - cy;
        if (dx * dx + dy * dy <= r * r) Put(x, y, c);
      }
  }
  // Upward (dir -1) or downward (dir 1) triangle with its tip at (cx, tip).
  void Arrow(double cx, double tip, int dir, uint32_t c) {
    for (double d = 0; d < 5; d += 0.25) Box(cx - d, tip + dir * d, cx + d, tip + dir * d + 0.3, c);
  }
};

const uint32_t Ink = 0xFF303840, Blue = 0xFF2A5CAA, Green = 0xFF2E9A3A, Red = 0xFFC03030;

// A filter wheel: a dark disc holding four coloured filters.
void Wheel(TCanvas& c, double cx, double cy, double r) {
  c.Disc(cx, cy, r, Ink);
  const uint32_t colors[4] = {0xFFD03030, 0xFF30A040, 0xFF3060D0, 0xFFE0E0E0};
  for (int i = 0; i < 4; ++i) {
    const double a = i * 3.14159265 / 2 + 0.785;
    c.Disc(cx + std::cos(a) * r * 0.55, cy + std::sin(a) * r * 0.55, r * 0.3, colors[i]);
  }
  c.Disc(cx, cy, r * 0.12, 0xFF909090);
}

void Camera(TCanvas& c) {
  c.Box(1, 5, 11, 13, Ink);
  c.Box(4, 3, 8, 5, Ink);
  c.Disc(6, 9, 2.5, 0xFFB0C4DE);
}

void Sheet(TCanvas& c) {
  c.Box(1, 2, 12, 14, Ink);
  c.Box(2, 3, 11, 13, 0xFFFFFFFF);
  for (int y = 5; y < 13; y += 3) c.Box(2, double(y), 11, double(y) + 0.7, 0xFF909090);
}

vgr::TIcon* Draw(uint32_t id, int32_t size) {
  TCanvas c(size);
  switch (id) {
    case 0:
    case 1001:
      Wheel(c, 8, 8, 7.5);
      break;
    case 1002:  // reload: a round arrow
      for (double a = 0.6; a < 5.6; a += 0.05) c.Disc(8 + std::cos(a) * 5, 8 + std::sin(a) * 5, 1.1, Blue);
      c.Arrow(12.5, 3, 1, Blue);
      break;
    case 1003:  // save: a disk
      c.Box(2, 2, 14, 14, Blue);
      c.Box(4, 2, 12, 7, 0xFFFFFFFF);
      c.Box(5, 10, 11, 14, 0xFFD0D0D0);
      break;
    case 1004:  // add camera
      Camera(c);
      c.Box(12, 9, 16, 11, Green);
      c.Box(13, 8, 15, 12, Green);
      break;
    case 1005:  // delete camera
      Camera(c);
      for (double d = 0; d < 4; d += 0.25) {
        c.Box(12 + d, 8 + d, 12.8 + d, 8.8 + d, Red);
        c.Box(15.2 - d, 8 + d, 16 - d, 8.8 + d, Red);
      }
      break;
    case 1006:  // add filter
      Wheel(c, 6.5, 8, 5.5);
      c.Box(12, 7, 16, 9, Green);
      c.Box(13, 6, 15, 10, Green);
      break;
    case 1007:  // insert filter
      Sheet(c);
      c.Box(9, 7, 16, 9.5, Green);
      c.Arrow(9, 8.25, 0, Green);
      break;
    case 1008:  // delete filter
      Sheet(c);
      c.Box(8, 7, 16, 9.5, Red);
      break;
    case 1009:  // move up
      Sheet(c);
      c.Arrow(13, 2, 1, Blue);
      c.Box(12, 6, 14, 14, Blue);
      break;
    case 1010:  // move down
      Sheet(c);
      c.Box(12, 2, 14, 10, Blue);
      c.Arrow(13, 14, -1, Blue);
      break;
    default:
      return nullptr;
  }
  return vgr::CreateIcon(size, size, c.px.data());
}

}  // namespace

vgr::TIcon* ProgramIcon(uint32_t id, int32_t size, BOOLEAN grey) {
  // Made once per form and kept for the life of the program.
  static auto* made = new std::map<uint64_t, vgr::TIcon*>;
  const uint64_t key = (uint64_t(id) << 32) | (uint64_t(uint32_t(size)) << 1) | (grey ? 1 : 0);
  auto it = made->find(key);
  if (it != made->end()) return it->second;
  vgr::TIcon* icon = Draw(id, size);
  if (icon && grey) {
    vgr::TIcon* g = vgr::CreateGreyIcon(icon);
    vgr::DoneIcon(icon);
    icon = g;
  }
  (*made)[key] = icon;
  return icon;
}

}  // namespace filtcfg
