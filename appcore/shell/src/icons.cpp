/*
 * Draws the program's icons in memory, registers them as icon resources and fills the global icon
 * pointers from them. The list in icons_table.inc is expanded several times with different ICON
 * and ICONX macros, so the pointers, the drawing table and the load list share one order.
 * DrawPicture paints an entry on a CCanvas, with a vector glyph from Shapes or with the letters of
 * its label. Resources and ResourcesAt keep the canvases in static storage, because the registered
 * tables point into their pixels. LoadIcons registers pictures before it asks for icons; DoneIcons
 * gives the icons back but leaves the pictures registered for the next LoadIcons.
 */
#include "shell/icons.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "views/vcore.h"
#include "views/vlayout.h"
#include "win/module.h"

namespace appcore {

// An ICON entry has a normal and a grey pointer, an ICONX entry only the normal one. Both macros
// must be defined before each include of the table, and both take the same six arguments.
#define ICON(id, name, label, group, style, tint) \
  vgr::TIcon* icon##name = nullptr;               \
  vgr::TIcon* gicon##name = nullptr;
#define ICONX(id, name, label, group, style, tint) vgr::TIcon* icon##name = nullptr;
#include "shell/icons_table.inc"
#undef ICON
#undef ICONX

vgr::TIcon* iconTAVO = nullptr;
vgr::TIcon* wiconSmallImage = nullptr;
vgr::TIcon* wiconBigImage = nullptr;
vgr::TIcon* wiconSmallSet = nullptr;
vgr::TIcon* wiconBigSet = nullptr;
vgr::TIcon* wiconSmallReport = nullptr;
vgr::TIcon* wiconBigReport = nullptr;
vgr::TIcon* wiconBigTAVO = nullptr;
vgr::TIcon* wiconSmallTAVO = nullptr;
// The cursors are plain numbers, not pointers: 0 means not loaded, and DoneIcons has nothing to
// release for them.
uint32_t wcursorCross = 0;
uint32_t wcursorHand = 0;

namespace {

// A tile is a rounded square with a glyph or letters, check and uncheck are a box with and without
// a tick, and a mark is a disc with an optional label.
enum TStyle { tile, check, uncheck, mark };

struct TPicture {
  uint32_t id;
  const char* label;
  // Used unchecked as an index into kGroupColor when tint is 0, so it must stay below 14 unless a
  // colour is added there too.
  uint32_t group;
  TStyle style;
  // Because 0 selects the group's colour, pure black cannot be asked for as a tint.
  uint32_t tint;  // 0xRRGGBB, 0: the group's colour
};

const TPicture kPictures[] = {
#define ICON(id, name, label, group, style, tint) {id, label, group, style, tint},
#define ICONX(id, name, label, group, style, tint) {id, label, group, style, tint},
#include "shell/icons_table.inc"
#undef ICON
#undef ICONX
};

// Holds the addresses of the pointers, not their values, so that LoadIcons and DoneIcons can set
// and clear all table icons in one loop. The grey address is null for ICONX entries and must be
// tested before use.
const TIconInfo kList[] = {
#define ICON(id, name, label, group, style, tint) {id, #name, &icon##name, &gicon##name},
#define ICONX(id, name, label, group, style, tint) {id, #name, &icon##name, nullptr},
#include "shell/icons_table.inc"
#undef ICON
#undef ICONX
};
// IconList reports IconCount as the length of kList, so a count larger than the table would send
// its callers past the end. The build stops when an entry is added without raising the count.
static_assert(sizeof kList / sizeof kList[0] == IconCount, "icon count");

// One colour per group of the list, in the list's order (0xRRGGBB).
const uint32_t kGroupColor[] = {
    0x3A6EA5,  // main window commands
    0x2E7D4F,  // tool windows
    0x8A5A2B,  // sound
    0x5A5F73,  // camera selection
    0x4F6D7A,  // camera information
    0x7A4FA0,  // image transforms
    0x9A6A10,  // header and palette entries
    0x2F7F8F,  // image sets, blink and combine
    0x606060,  // image list entries
    0x1F4E8C,  // astrometry
    0xA0452A,  // photometry
    0x3D6B3D,  // file lists
    0x8C2F5A,  // image math
    0x4B3F8F,  // network and light-curve classes
};

// A 3 x 5 pixel font, row by row from the top.
const char* Glyph(char c) {
  // Each string holds 15 characters, three per row: 'L' is "#..#..#..#..###", read as four rows of
  // "#.." and a last row of "###". Label indexes it as row * 3 + col, so a shorter string would be
  // read past its end.
  static const struct {
    char c;
    const char* rows;
  } kFont[] = {
      {'A', ".#.#.#####.##.#"}, {'B', "##.#.###.#.###."}, {'C', ".###..#..#...##"},
      {'D', "##.#.##.##.###."}, {'E', "####..##.#..###"}, {'F', "####..##.#..#.."},
      {'G', ".###..#.##.#.##"}, {'H', "#.##.#####.##.#"}, {'I', "###.#..#..#.###"},
      {'J', "..#..#..##.#.#."}, {'K', "#.##.###.#.##.#"}, {'L', "#..#..#..#..###"},
      {'M', "#.########.##.#"}, {'N', "##.#.##.##.##.#"}, {'O', ".#.#.##.##.#.#."},
      {'P', "##.#.###.#..#.."}, {'Q', ".#.#.##.###..##"}, {'R', "##.#.###.#.##.#"},
      {'S', ".###...#...###."}, {'T', "###.#..#..#..#."}, {'U', "#.##.##.##.####"},
      {'V', "#.##.##.##.#.#."}, {'W', "#.##.########.#"}, {'X', "#.##.#.#.#.##.#"},
      {'Y', "#.##.#.#..#..#."}, {'Z', "###..#.#.#..###"}, {'0', "####.##.##.####"},
      {'1', ".#.##..#..#.###"}, {'2', "##...#.#.#..###"}, {'3', "##...#.#...###."},
      {'4', "#.##.####..#..#"}, {'5', "####..##...###."}, {'6', ".###..####.####"},
      {'7', "###..#.#..#..#."}, {'8', "####.#####.####"}, {'9', "####.####..###."},
      {'+', "....#.###.#...."}, {'-', "......###......"},
  };
  for (const auto& g : kFont)
    if (g.c == c) return g.rows;
  // A character without an entry, such as a lower-case letter, becomes an empty cell; the letters
  // after it keep their places.
  return "...............";
}

class CCanvas {
 public:
  int32_t w, h;
  std::vector<uint32_t> px;  // 0xAARRGGBB
  // Pixels start at 0, fully transparent, so whatever is not drawn stays see-through. The widening
  // to size_t comes before the product, which therefore does not overflow in 32 bits.
  CCanvas(int32_t width, int32_t height) : w(width), h(height), px(size_t(width) * height, 0) {}
  // Clips to the canvas, so the drawing methods built on it may run over the edges. The pixel is
  // replaced, not blended.
  void Put(int32_t x, int32_t y, uint32_t argb) {
    if (x >= 0 && y >= 0 && x < w && y < h) px[size_t(y) * w + x] = argb;
  }
  // x1 and y1 are exclusive; an empty or reversed range draws nothing.
  void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t argb) {
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) Put(x, y, argb);
  }
  // A filled rectangle with rounded corners of radius r and a one-pixel border.
  void Tile(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t r, uint32_t fill, uint32_t border) {
    // In a corner, dx and dy count how far the pixel lies from the corner's inner square, and are
    // 0 elsewhere. With r = 3 the corner pixel has 9 + 9 = 18 and its direct neighbours on the
    // edge 4 + 9 = 13, both over the limit 3 * 3 + 3 = 12, so three pixels are cut from each
    // corner. With r = 0 the corners stay square.
    auto inside = [&](int32_t x, int32_t y) {
      if (x < x0 || y < y0 || x >= x1 || y >= y1) return false;
      const int32_t dx = x < x0 + r ? x0 + r - x : (x >= x1 - r ? x - (x1 - r - 1) : 0);
      const int32_t dy = y < y0 + r ? y0 + r - y : (y >= y1 - r ? y - (y1 - r - 1) : 0);
      return dx * dx + dy * dy <= r * r + r;
    };
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) {
        if (!inside(x, y)) continue;
        // A pixel belongs to the border when one of its four direct neighbours is outside;
        // diagonal neighbours are not asked, which keeps the border thin around the corners.
        const bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
        Put(x, y, edge ? border : fill);
      }
  }
  void Disc(double cx, double cy, double r, uint32_t fill, uint32_t border) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        // Distances are taken from the pixel's centre, hence the 0.5. Pixels within the last unit
        // of the radius get the border colour, and there is no smoothing.
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        if (d <= r) Put(x, y, d > r - 1.0 ? border : fill);
      }
  }
  // The label centred, at twice the size when it is short enough.
  void Label(const char* text, uint32_t argb) {
    const int32_t n = int32_t(strlen(text));
    if (!n) return;
    // The factor enlarges each font pixel to a 2 x 2 square. Two letters then need 14 x 10 pixels,
    // which fits a 16-pixel canvas; three would need 22, so they stay at 11 x 5.
    int32_t s = n <= 2 && w >= 16 ? 2 : 1;
    // Each letter takes three columns and one of spacing, and the spacing after the last letter is
    // left off so that the text is centred by its visible width.
    const int32_t width = (4 * n - 1) * s, height = 5 * s;
    // The + 1 puts an odd remaining row above the text: 5 rows on a 16-pixel canvas start at row 6
    // and leave 5 below.
    const int32_t x0 = (w - width) / 2, y0 = (h - height + 1) / 2;
    for (int32_t i = 0; i < n; ++i) {
      const char* g = Glyph(text[i]);
      for (int32_t row = 0; row < 5; ++row)
        for (int32_t col = 0; col < 3; ++col)
          if (g[row * 3 + col] == '#')
            Fill(x0 + (4 * i + col) * s, y0 + row * s, x0 + (4 * i + col + 1) * s, y0 + (row + 1) * s, argb);
    }
  }
};


// Vector glyphs: shapes in a unit square, drawn at the size asked with 4 x 4
// samples per pixel, so that every size is drawn rather than scaled.
struct TShape {
  enum TKind { line, disc, ring, ellipse, box, frame, tri, arc } kind;
  // Positions run from 0 to 1 across the canvas, with y growing downwards; widths and radii use
  // the same unit.
  double a, b, c, d, e, f, g;  // the kind's numbers, see Inside
  // Besides 0, the value kCut is special; other values are drawn as given, their alpha byte being
  // ignored by DrawGlyph.
  uint32_t argb;               // 0: the glyph's ink
};

// Tests one sample point; DrawGlyph calls it 16 times per pixel and shape and turns the number of
// hits into coverage.
bool Inside(const TShape& s, double x, double y) {
  switch (s.kind) {
    case TShape::line: {  // a-b to c-d, width e, round ends
      const double dx = s.c - s.a, dy = s.d - s.b, l2 = dx * dx + dy * dy;
      // t is the position of the nearest point along the line, 0 at its start and 1 at its end. A
      // line of zero length takes t = 0, which avoids the division and leaves a round dot.
      double t = l2 > 0 ? ((x - s.a) * dx + (y - s.b) * dy) / l2 : 0;
      // Keeping t within 0 and 1 measures points beyond an end from the end itself, which makes
      // the ends round.
      t = t < 0 ? 0 : (t > 1 ? 1 : t);
      return std::hypot(x - s.a - t * dx, y - s.b - t * dy) <= s.e / 2;
    }
    case TShape::disc: return std::hypot(x - s.a, y - s.b) <= s.c;
    case TShape::ring: return std::fabs(std::hypot(x - s.a, y - s.b) - s.c) <= s.d / 2;
    case TShape::ellipse: {  // centre a-b, radii c-d, width e
      // In these scaled coordinates the ellipse is the circle r = 1. The scale is the ellipse's
      // real radius in the direction of the point, so the result is the distance to the curve
      // along that ray, not the shortest one. With radii 0.38 and 0.22, a point 0.25 above the
      // centre has r = 1.136 and scale 0.22, giving 0.03, which a stroke of width 0.08 covers.
      const double u = (x - s.a) / s.c, v = (y - s.b) / s.d, r = std::hypot(u, v);
      const double scale = std::hypot(u * s.c, v * s.d) / (r > 0 ? r : 1);
      return std::fabs(r - 1) * scale <= s.e / 2;
    }
    case TShape::box: return x >= s.a && x <= s.c && y >= s.b && y <= s.d;
    // The stroke is centred on the rectangle's sides: half of the width lies outside the given
    // corners and half inside, and the interior is left open.
    case TShape::frame:
      return x >= s.a - s.e / 2 && x <= s.c + s.e / 2 && y >= s.b - s.e / 2 && y <= s.d + s.e / 2 &&
             !(x > s.a + s.e / 2 && x < s.c - s.e / 2 && y > s.b + s.e / 2 && y < s.d - s.e / 2);
    case TShape::tri: {  // corners a-b, c-d, e-f
      // The sign tells on which side of an edge the point lies. The point is in the triangle
      // unless both signs occur, so the corners may be given in either direction, and points on an
      // edge count as inside.
      auto side = [&](double x0, double y0, double x1, double y1) {
        return (x1 - x0) * (y - y0) - (y1 - y0) * (x - x0);
      };
      const double d1 = side(s.a, s.b, s.c, s.d), d2 = side(s.c, s.d, s.e, s.f), d3 = side(s.e, s.f, s.a, s.b);
      return !((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0));
    }
    case TShape::arc: {  // ring a-b radius c width d, from angle e to f (degrees, clockwise from east)
      if (std::fabs(std::hypot(x - s.a, y - s.b) - s.c) > s.d / 2) return false;
      // atan2 gives -180 to 180, brought to 0 to 360 here; because y grows downwards, the angles
      // run clockwise.
      double t = std::atan2(y - s.b, x - s.a) * 180 / M_PI;
      if (t < 0) t += 360;
      // When the start is greater than the end, the arc passes through 0: from 200 to 110 it
      // covers 200 to 360 and 0 to 110, three quarters of the ring.
      return s.e <= s.f ? t >= s.e && t <= s.f : t >= s.e || t <= s.f;
    }
  }
  return false;
}

// These one-letter helpers fill TShape by position, so the order of the numbers must agree with
// what Inside reads: a line's width lands in e, a ring's in d. A colour of 0 leaves the shape in
// the glyph's ink.
TShape L(double x0, double y0, double x1, double y1, double w = 0.09, uint32_t c = 0) {
  return {TShape::line, x0, y0, x1, y1, w, 0, 0, c};
}
TShape D(double x, double y, double r, uint32_t c = 0) { return {TShape::disc, x, y, r, 0, 0, 0, 0, c}; }
TShape R(double x, double y, double r, double w = 0.09, uint32_t c = 0) {
  return {TShape::ring, x, y, r, w, 0, 0, 0, c};
}
TShape E(double x, double y, double rx, double ry, double w = 0.07) {
  return {TShape::ellipse, x, y, rx, ry, w, 0, 0, 0};
}
TShape B(double x0, double y0, double x1, double y1, uint32_t c = 0) {
  return {TShape::box, x0, y0, x1, y1, 0, 0, 0, c};
}
TShape F(double x0, double y0, double x1, double y1, double w = 0.08, uint32_t c = 0) {
  return {TShape::frame, x0, y0, x1, y1, w, 0, 0, c};
}
TShape T(double x0, double y0, double x1, double y1, double x2, double y2, uint32_t c = 0) {
  return {TShape::tri, x0, y0, x1, y1, x2, y2, 0, c};
}
// Takes the angles before the width, though the fields hold the width first: radius goes to c,
// width to d, and the angles to e and f.
TShape A(double x, double y, double r, double from, double to, double w = 0.09) {
  return {TShape::arc, x, y, r, w, from, to, 0, 0};
}

// DrawGlyph compares a shape's colour with this value, so 1 cannot serve as a real colour. A cut
// has no effect on shapes that follow it in the list, which makes the order within a glyph matter.
constexpr uint32_t kCut = 1;  // the tile's own colour: cuts into shapes drawn before

// The glyph of an icon, empty for those that keep their letters.
std::vector<TShape> Shapes(uint32_t id) {
  const std::vector<TShape> page = {F(0.28, 0.18, 0.72, 0.82, 0.08)};
  // Takes the first list by value, so the shared pieces stay unchanged; the added shapes come last
  // and are therefore drawn on top.
  auto with = [](std::vector<TShape> a, std::initializer_list<TShape> b) {
    a.insert(a.end(), b);
    return a;
  };
  // Begins by clearing the lower right corner, so it has to be joined after the picture it marks;
  // otherwise the clearing would come too early and the picture would run through the plus.
  const std::vector<TShape> plus = {B(0.56, 0.56, 0.94, 0.94, kCut), L(0.75, 0.62, 0.75, 0.88, 0.1),
                                    L(0.62, 0.75, 0.88, 0.75, 0.1)};
  const std::vector<TShape> cross = {B(0.56, 0.56, 0.94, 0.94, kCut), L(0.65, 0.65, 0.85, 0.85, 0.1),
                                     L(0.85, 0.65, 0.65, 0.85, 0.1)};
  const std::vector<TShape> image = {F(0.16, 0.2, 0.74, 0.7), D(0.34, 0.38, 0.05), D(0.55, 0.5, 0.07)};
  // Back to front: the rear frame, a cut where the front frame will stand, then the front frame.
  // Without the cut the rear frame would show through the front one.
  const std::vector<TShape> set = {F(0.3, 0.14, 0.84, 0.56), B(0.14, 0.3, 0.7, 0.76, kCut),
                                   F(0.16, 0.32, 0.68, 0.74), D(0.42, 0.53, 0.07)};
  auto join = [](std::vector<TShape> a, const std::vector<TShape>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<TShape> camera = {B(0.14, 0.32, 0.86, 0.78), B(0.34, 0.22, 0.56, 0.34),
                                      D(0.5, 0.55, 0.17, kCut), R(0.5, 0.55, 0.1, 0.07)};
  // Three quarters of a ring, with the arrowhead below its start at 200 degrees, near (0.22,
  // 0.40), pointing down.
  const std::vector<TShape> turn = {A(0.5, 0.5, 0.3, 200, 110, 0.09), T(0.1, 0.48, 0.34, 0.48, 0.22, 0.66)};
  // The cases are the ids of the table; an id given a new meaning there needs its case changed
  // here as well.
  switch (id) {
    case 1001: return join(image, plus);
    case 1002: return join(set, plus);
    case 1003: return join(image, cross);
    case 1004: return join(set, cross);
    case 1010:  // fill: a bucket pouring
      return {T(0.2, 0.45, 0.5, 0.15, 0.8, 0.45), B(0.2, 0.45, 0.8, 0.5), F(0.28, 0.5, 0.72, 0.82),
              D(0.82, 0.7, 0.08)};
    case 1011:  // crop: two corners
      return {L(0.3, 0.12, 0.3, 0.7, 0.1), L(0.3, 0.7, 0.88, 0.7, 0.1), L(0.12, 0.3, 0.7, 0.3, 0.1),
              L(0.7, 0.3, 0.7, 0.88, 0.1)};
    case 1021: return {F(0.16, 0.16, 0.84, 0.84, 0.06), L(0.5, 0.28, 0.5, 0.72), L(0.28, 0.5, 0.72, 0.5)};
    case 1022:  // skin: light and dark halves
      // An arc with radius 0.16 and width 0.32 reaches from the centre out to 0.32, so from 90 to
      // 270 degrees it is a filled left half disc rather than a stroke.
      return {R(0.5, 0.5, 0.32, 0.08), {TShape::arc, 0.5, 0.5, 0.16, 0.32, 90, 270, 0, 0}};
    case 1030:
      // Each further frame first cuts its own area out of those before it, so the three must stay
      // in order from back to front.
      return {F(0.12, 0.12, 0.56, 0.48, 0.07), B(0.26, 0.26, 0.74, 0.66, kCut), F(0.28, 0.28, 0.72, 0.64, 0.07),
              B(0.42, 0.42, 0.9, 0.82, kCut), F(0.44, 0.44, 0.88, 0.8, 0.07)};
    case 1031: return {F(0.14, 0.18, 0.86, 0.82, 0.08), L(0.5, 0.18, 0.5, 0.82, 0.08)};
    case 1032: return {F(0.14, 0.18, 0.86, 0.82, 0.08), L(0.14, 0.5, 0.86, 0.5, 0.08)};
    case 1033: return {F(0.14, 0.34, 0.86, 0.82, 0.08), B(0.1, 0.18, 0.44, 0.38), B(0.52, 0.22, 0.8, 0.3)};
    case 1501: return camera;
    case 1502:  // guider: a crosshair on a star
      return {R(0.5, 0.5, 0.3, 0.08), L(0.5, 0.08, 0.5, 0.32, 0.08), L(0.5, 0.68, 0.5, 0.92, 0.08),
              L(0.08, 0.5, 0.32, 0.5, 0.08), L(0.68, 0.5, 0.92, 0.5, 0.08), D(0.5, 0.5, 0.07)};
    case 1503:  // context: a small camera in a wide field
      return {F(0.1, 0.1, 0.9, 0.9, 0.06), B(0.3, 0.42, 0.7, 0.72), B(0.42, 0.34, 0.54, 0.42),
              D(0.5, 0.57, 0.09, kCut)};
    case 1504:  // histogram
      return {B(0.14, 0.7, 0.26, 0.82), B(0.3, 0.4, 0.42, 0.82), B(0.46, 0.18, 0.58, 0.82),
              B(0.62, 0.48, 0.74, 0.82), B(0.78, 0.66, 0.88, 0.82)};
    case 1505:
      return join(with(page, {L(0.38, 0.34, 0.62, 0.34, 0.06), L(0.38, 0.48, 0.56, 0.48, 0.06)}), plus);
    case 1506:  // math: the four operations
      return {L(0.28, 0.14, 0.28, 0.42, 0.08), L(0.14, 0.28, 0.42, 0.28, 0.08), L(0.58, 0.28, 0.86, 0.28, 0.08),
              L(0.16, 0.6, 0.4, 0.84, 0.08), L(0.4, 0.6, 0.16, 0.84, 0.08), L(0.58, 0.72, 0.86, 0.72, 0.08),
              D(0.72, 0.6, 0.05), D(0.72, 0.85, 0.05)};
    case 1507:  // calibration: a dark frame and a flat one
      return {B(0.12, 0.22, 0.48, 0.78), F(0.56, 0.22, 0.88, 0.78, 0.07), D(0.72, 0.5, 0.06)};
    case 1508: return {R(0.5, 0.5, 0.34, 0.08), D(0.5, 0.32, 0.06), L(0.5, 0.46, 0.5, 0.72, 0.1)};
    case 1509:
      return with(page, {L(0.38, 0.32, 0.62, 0.32, 0.06), L(0.38, 0.45, 0.62, 0.45, 0.06),
                         L(0.38, 0.58, 0.62, 0.58, 0.06), L(0.38, 0.7, 0.54, 0.7, 0.06)});
    case 1510:  // blink: an eye
      return {E(0.5, 0.5, 0.38, 0.22, 0.08), D(0.5, 0.5, 0.13)};
    case 1511: return with(turn, {F(0.38, 0.38, 0.62, 0.62, 0.07)});
    case 1512:  // combine: frames into one
      return {F(0.1, 0.14, 0.4, 0.42, 0.07), F(0.1, 0.58, 0.4, 0.86, 0.07), L(0.44, 0.3, 0.6, 0.46, 0.07),
              L(0.44, 0.7, 0.6, 0.54, 0.07), B(0.6, 0.34, 0.9, 0.66)};
    case 1513:
      return join({D(0.36, 0.38, 0.2, 0xFFE04040u), D(0.54, 0.38, 0.2, 0xFF40C040u), D(0.45, 0.56, 0.2, 0xFF4070FFu)},
                  plus);
    case 1514:
      // Where the discs overlap the later one covers the earlier; colours are not mixed apart from
      // the smoothing at the edges.
      return {D(0.38, 0.38, 0.22, 0xFFE04040u), D(0.62, 0.38, 0.22, 0xFF40C040u), D(0.5, 0.6, 0.22, 0xFF4070FFu)};
    case 1515:  // astrometry: a plate with a grid and stars
      return {F(0.12, 0.12, 0.88, 0.88, 0.07), L(0.12, 0.5, 0.88, 0.5, 0.04), L(0.5, 0.12, 0.5, 0.88, 0.04),
              D(0.3, 0.32, 0.07), D(0.7, 0.28, 0.05), D(0.66, 0.7, 0.08), D(0.3, 0.72, 0.04)};
    case 1516:  // photometry: a light curve
      return {L(0.12, 0.84, 0.88, 0.84, 0.06), L(0.12, 0.14, 0.12, 0.84, 0.06), L(0.2, 0.36, 0.38, 0.3, 0.07),
              L(0.38, 0.3, 0.54, 0.66, 0.07), L(0.54, 0.66, 0.7, 0.3, 0.07), L(0.7, 0.3, 0.86, 0.34, 0.07),
              D(0.38, 0.3, 0.07), D(0.54, 0.66, 0.07), D(0.7, 0.3, 0.07)};
    case 1517: return {R(0.42, 0.42, 0.24, 0.09), L(0.6, 0.6, 0.86, 0.86, 0.13)};
    case 1518:  // telescope on its tripod
      return {L(0.16, 0.56, 0.76, 0.2, 0.16), L(0.8, 0.16, 0.88, 0.11, 0.2), L(0.5, 0.44, 0.28, 0.88, 0.07),
              L(0.5, 0.44, 0.72, 0.88, 0.07), L(0.5, 0.44, 0.5, 0.88, 0.07)};
    case 1519:  // GPS: a place pin
      // Disc and triangle melt into one outline because both use the ink; the hole is cut last so
      // that neither fills it again.
      return {D(0.5, 0.38, 0.26), T(0.27, 0.5, 0.73, 0.5, 0.5, 0.9), D(0.5, 0.38, 0.1, kCut)};
    case 1520:  // profile: a star's curve over its base
      return {L(0.1, 0.84, 0.9, 0.84, 0.06), L(0.14, 0.78, 0.34, 0.7, 0.07), L(0.34, 0.7, 0.44, 0.2, 0.07),
              L(0.44, 0.2, 0.56, 0.2, 0.07), L(0.56, 0.2, 0.66, 0.7, 0.07), L(0.66, 0.7, 0.86, 0.78, 0.07)};
    case 1521:  // gradient: a ramp
      return {F(0.12, 0.24, 0.88, 0.76, 0.06), T(0.16, 0.72, 0.84, 0.72, 0.84, 0.28)};
    case 1522:
      return {D(0.5, 0.5, 0.36), D(0.34, 0.4, 0.07, 0xFFE04040u), D(0.5, 0.3, 0.07, 0xFF40C040u),
              D(0.66, 0.4, 0.07, 0xFF4070FFu), D(0.58, 0.66, 0.09, kCut)};
    case 1523: return join(with(turn, {F(0.38, 0.38, 0.6, 0.6, 0.07)}), plus);
    case 1524:  // dome with its slit
      return {{TShape::arc, 0.5, 0.62, 0.19, 0.38, 180, 360, 0, 0}, B(0.12, 0.62, 0.88, 0.86),
              B(0.45, 0.22, 0.55, 0.62, kCut)};
    case 1525:  // focuser: arrows onto a plane
      return {L(0.5, 0.12, 0.5, 0.88, 0.07), T(0.1, 0.32, 0.1, 0.68, 0.4, 0.5), T(0.9, 0.32, 0.9, 0.68, 0.6, 0.5)};
    case 1526: return with(page, {L(0.5, 0.7, 0.88, 0.32, 0.12), L(0.38, 0.34, 0.56, 0.34, 0.06)});
    case 1527:  // web server: a globe
      return {R(0.5, 0.5, 0.34, 0.07), E(0.5, 0.5, 0.14, 0.34, 0.06), L(0.16, 0.5, 0.84, 0.5, 0.06),
              L(0.22, 0.32, 0.78, 0.32, 0.05), L(0.22, 0.68, 0.78, 0.68, 0.05)};
    case 1600:  // mute: a speaker, struck
      return {B(0.14, 0.38, 0.32, 0.62), T(0.2, 0.5, 0.52, 0.16, 0.52, 0.84), L(0.64, 0.36, 0.88, 0.64, 0.08),
              L(0.88, 0.36, 0.64, 0.64, 0.08)};
    default: return {};
  }
}

// Blends the shapes in list order over what the canvas already holds. The result is made opaque
// whatever was there, so the canvas has to be filled with the background first, as DrawPicture
// does.
void DrawGlyph(CCanvas& c, const std::vector<TShape>& shapes, uint32_t ink, uint32_t cut) {
  constexpr int32_t n = 4;
  for (int32_t y = 0; y < c.h; ++y)
    for (int32_t x = 0; x < c.w; ++x)
      for (const TShape& s : shapes) {
        int32_t hits = 0;
        for (int32_t j = 0; j < n; ++j)
          for (int32_t i = 0; i < n; ++i)
            hits += Inside(s, (x + (i + 0.5) / n) / c.w, (y + (j + 0.5) / n) / c.h);
        if (!hits) continue;
        const uint32_t src = s.argb == kCut ? cut : (s.argb ? s.argb : ink);
        uint32_t& d = c.px[size_t(y) * c.w + x];
        uint32_t out = 0xFF000000u;
        for (int32_t k = 0; k < 24; k += 8) {
          const uint32_t a = (src >> k) & 0xFF, b = (d >> k) & 0xFF;
          // Weights shape and background by hits out of 16 for each of the three colour bytes:
          // white with 8 hits over a byte of 64 gives (255 * 8 + 64 * 8) / 16 = 159. With 16 hits
          // the shape replaces the background completely.
          out |= ((a * hits + b * (n * n - hits)) / (n * n)) << k;
        }
        d = out;
      }
}

// The table's colours carry no alpha byte, and without one they would count as transparent on the
// canvas.
uint32_t Opaque(uint32_t rgb) { return 0xFF000000u | rgb; }
// Three fifths of each channel, rounded down, with full alpha: 0x3A6EA5 becomes 0xFF224263. Serves
// for the borders.
uint32_t Darker(uint32_t rgb) {
  return 0xFF000000u | (((rgb >> 16 & 0xFF) * 3 / 5) << 16) | (((rgb >> 8 & 0xFF) * 3 / 5) << 8) |
         ((rgb & 0xFF) * 3 / 5);
}

CCanvas DrawPicture(const TPicture& p, int32_t size) {
  CCanvas c(size, size);
  const uint32_t color = p.tint ? p.tint : kGroupColor[p.group];
  switch (p.style) {
    case tile: {
      c.Tile(0, 0, size, size, size / 6, Opaque(color), Darker(color));
      const std::vector<TShape> g = Shapes(p.id);
      if (g.empty()) {
        c.Label(p.label, 0xFFFFFFFFu);
      } else {
        // Inside the border, so that the tile's edge stays its own.
        CCanvas in(size - 2, size - 2);
        for (uint32_t& v : in.px) v = Opaque(color);
        DrawGlyph(in, g, 0xFFFFFFFFu, Opaque(color));
        // The glyph canvas sits one pixel in from the tile's edge. Only tile pixels that still
        // have the plain fill colour are replaced, so the darker border at the rounded corners and
        // the transparent pixels beyond them survive.
        for (int32_t y = 0; y < in.h; ++y)
          for (int32_t x = 0; x < in.w; ++x)
            if (c.px[size_t(y + 1) * c.w + x + 1] == Opaque(color)) c.Put(x + 1, y + 1, in.px[size_t(y) * in.w + x]);
      }
      break;
    }
    case check:
    case uncheck: {
      // The box keeps a fifth of the size free on each side: at 20 pixels it spans 4 to 16.
      const int32_t m = size / 5;
      c.Tile(m, m, size - m, size - m, 1, 0xFFFFFFFFu, Darker(color));
      if (p.style == check) {
        // A tick in the colour.
        for (int32_t i = 0; i < size; ++i) {
          // t runs along the tick from left to right. The short stroke goes down until t = 0.4 and
          // the long one rises from there; at size 20 both formulas give y = 14 at the turn, so
          // the strokes meet.
          const double t = double(i) / size;
          const int32_t x = m + 2 + int32_t(t * (size - 2 * m - 4));
          const double y = t < 0.4 ? size / 2.0 + t * size * 0.5 : size / 2.0 + 0.2 * size - (t - 0.4) * size * 0.8;
          c.Fill(x, int32_t(y) - 1, x + 2, int32_t(y) + 1, Opaque(color));
        }
      }
      break;
    }
    case mark:
      // A mark without letters is drawn two pixels smaller in radius, 7.5 instead of 9.5 at size
      // 20. The label must not be null, as its first character is read here.
      c.Disc(size / 2.0, size / 2.0, p.label[0] ? size / 2.0 - 0.5 : size / 2.0 - 2.5, Opaque(color),
             Darker(color == 0xFFFFFF ? 0xA0A0A0 : color));
      // White letters would vanish on the two light colours, so these get black ones.
      c.Label(p.label, color == 0xFFFFFF || color == 0xB0B0B0 ? 0xFF000000u : 0xFFFFFFFFu);
      break;
  }
  return c;
}

// The program's picture: a star over the night sky in a ring.
CCanvas DrawTAVO(int32_t size) {
  CCanvas c(size, size);
  // The disc comes first, since the star is then put over its pixels.
  c.Disc(size / 2.0, size / 2.0, size / 2.0 - 0.5, 0xFF10204Au, 0xFF8FA8D8u);
  const double cx = size / 2.0, cy = size / 2.0, R = size * 0.36, r = size * 0.15;
  for (int32_t y = 0; y < size; ++y)
    for (int32_t x = 0; x < size; ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      // A quarter turn is added so that angle 0 points up and one tip of the star stands upright.
      const double a = std::atan2(dy, dx) + M_PI / 2;
      // k runs from 0 to 1 within each fifth of the turn. The absolute value is needed because
      // fmod keeps the sign, and a negative k would push the edge beyond R.
      const double k = std::fmod(std::fabs(a) * 5 / (2 * M_PI), 1.0);
      // The edge falls in a straight line over the angle from R at a tip to r halfway to the next:
      // at size 48 from 17.28 at 0 degrees to 7.2 at 36 degrees, then back again.
      const double edge = r + (R - r) * std::fabs(1 - 2 * k);
      if (std::hypot(dx, dy) <= edge) c.Put(x, y, 0xFFFFD43Au);
    }
  return c;
}

// Image windows: a framed frame with stars; set windows: frames stacked.
CCanvas DrawWindowIcon(bool set, int32_t size) {
  CCanvas c(size, size);
  // Measures are in sixteenths of the size, so this expects 16 or a multiple of it; a smaller size
  // would give 0.
  const int32_t s = size / 16;
  auto frame = [&](int32_t o) {
    // In a set each frame is four units smaller than the icon and moved by o. At 32 pixels the
    // three span 0 to 24, 4 to 28 and 8 to 32, so the last one ends at the icon's edge.
    c.Tile(o, o, size - (set ? 4 * s : 0) + o - (set ? 0 : 0), size - (set ? 4 * s : 0) + o, 0,
           0xFF101828u, 0xFFB0B8C8u);
    c.Put(o + 4 * s, o + 4 * s, 0xFFFFFFFFu);
    // The extra pixel above size 16 keeps the large star square with a middle: 3 x 3 at 32 pixels,
    // a single pixel at 16.
    c.Fill(o + 7 * s, o + 6 * s, o + 8 * s + (s > 1), o + 7 * s + (s > 1), 0xFFFFFFFFu);
    c.Put(o + 5 * s, o + 9 * s, 0xFFE0E0A0u);
  };
  if (set) {
    frame(0);
    frame(2 * s);
    frame(4 * s);
  } else {
    frame(0);
  }
  return c;
}

struct TResources {
  std::vector<CCanvas> canvases;
  // The entries point into the pixels of canvases, so both vectors have to stay alive and
  // unchanged once the table is registered.
  std::vector<vgr::TIconResource> table;
};

// A page with lines of text.
CCanvas DrawReportIcon(int32_t size) {
  CCanvas c(size, size);
  const int32_t s = size / 16;
  c.Tile(2 * s, 0, size - 2 * s, size, 0, 0xFFFFFFFFu, 0xFF606060u);
  // At 16 pixels the lines fall on rows 3, 6, 9 and 12; those on multiples of 6 end two pixels
  // earlier, like ragged text.
  for (int32_t y = 3 * s; y + s <= size - 2 * s; y += 3 * s)
    c.Fill(4 * s, y, size - 4 * s - (y % (6 * s) == 0 ? 2 * s : 0), y + s, 0xFF303848u);
  return c;
}

TResources& Resources() {
  // Built on the first call and kept until the program ends, because the registered table refers
  // to it.
  static TResources r = [] {
    TResources res;
    // Two sizes of each table picture and the seven window pictures added below. Reserving them
    // avoids moving canvases while the table collects pointers to their pixels.
    res.canvases.reserve(IconCount * 2 + 7);
    auto add = [&](uint32_t id, CCanvas&& c) {
      res.canvases.push_back(std::move(c));
      const CCanvas& k = res.canvases.back();
      res.table.push_back({id, k.w, k.h, k.px.data(), nullptr, 0});
    };
    for (const TPicture& p : kPictures) {
      // The same id is entered once per size; the two entries differ only in measures and pixels.
      add(p.id, DrawPicture(p, 20));
      add(p.id, DrawPicture(p, 16));
    }
    add(TAVOIconId, DrawTAVO(48));
    add(ImageWindowIconId, DrawWindowIcon(false, 16));
    add(ImageWindowIconId, DrawWindowIcon(false, 32));
    add(SetWindowIconId, DrawWindowIcon(true, 16));
    add(SetWindowIconId, DrawWindowIcon(true, 32));
    add(ReportWindowIconId, DrawReportIcon(16));
    add(ReportWindowIconId, DrawReportIcon(32));
    return res;
  }();
  return r;
}

// The pictures at the tool box's size, drawn once per size rather than scaled.
TResources& ResourcesAt(int32_t size) {
  // Each set is held by pointer, so returned references stay valid when the vector grows. Sets are
  // not dropped, so every new size asked for adds one for the rest of the run.
  static std::vector<std::pair<int32_t, std::unique_ptr<TResources>>> sizes;
  for (auto& s : sizes)
    if (s.first == size) return *s.second;
  auto res = std::make_unique<TResources>();
  res->canvases.reserve(IconCount);
  for (const TPicture& p : kPictures) {
    res->canvases.push_back(DrawPicture(p, size));
    const CCanvas& k = res->canvases.back();
    res->table.push_back({p.id, k.w, k.h, k.px.data(), nullptr, 0});
  }
  // Reached once per size, as a size already drawn returns above; the same size is therefore not
  // registered twice.
  vgr::RegisterIconResources(kList, res->table.data(), uint32_t(res->table.size()));
  sizes.emplace_back(size, std::move(res));
  return *sizes.back().second;
}

// Guards LoadIcons against a second run and is cleared by DoneIcons. The registration has its own
// flag, which outlives that.
bool gLoaded = false;

}  // namespace

// Read at loading time only: after a change of scale the icons keep their old size until DoneIcons
// and LoadIcons have run.
int32_t IconSizeForScreen() {
  return vlayout::ScaleX(24);
}

const TIconInfo* IconList(uint32_t* count) {
  // Callers that need only the list may pass null for the count.
  if (count) *count = IconCount;
  return kList;
}

void LoadIcons() {
  if (gLoaded) return;
  gLoaded = true;
  // Survives DoneIcons, so a reload does not register the basic pictures again; if registering
  // reported failure, the next load tries once more.
  static bool registered = false;
  if (!registered) {
    TResources& r = Resources();
    // The anchor names the module: any address inside this library.
    registered = vgr::RegisterIconResources(kList, r.table.data(), uint32_t(r.table.size()));
  }
  const int32_t size = IconSizeForScreen();
  // Up to 20 pixels the pictures from Resources have to do. For a size of 24, sets of 24 and 48
  // pixels are drawn and registered here, before the icons are requested below.
  if (size > 20) ResourcesAt(size);
  ResourcesAt(2 * size);
  HMODULE module = GetModuleHandleA("appcore.dll");
  for (const TIconInfo& i : kList) {
    // At the tool box's size, with the picture at twice that for dense screens.
    *i.icon = vgr::InitResIconNumWD(module, i.id, size, size);
    // The double-size picture hangs on the icon itself, so it is requested only when that icon
    // exists.
    if (*i.icon) (*i.icon)->detail = vgr::InitResIconNumWD(module, i.id, 2 * size, 2 * size);
    if (i.grey) {
      *i.grey = vgr::InitResGrayIconNumWD(module, i.id, size, size);
      if (*i.grey) (*i.grey)->detail = vgr::InitResGrayIconNumWD(module, i.id, 2 * size, 2 * size);
    }
  }
  // These ask for the fixed sizes drawn in Resources, 48, 16 and 32, and do not follow the
  // screen's scale.
  iconTAVO = vgr::InitResIconNumWD(module, TAVOIconId, 48, 48);
  wiconSmallImage = vgr::InitResIconNumWD(module, ImageWindowIconId, 16, 16);
  wiconBigImage = vgr::InitResIconNumWD(module, ImageWindowIconId, 32, 32);
  wiconSmallSet = vgr::InitResIconNumWD(module, SetWindowIconId, 16, 16);
  wiconBigSet = vgr::InitResIconNumWD(module, SetWindowIconId, 32, 32);
  wiconSmallReport = vgr::InitResIconNumWD(module, ReportWindowIconId, 16, 16);
  wiconBigReport = vgr::InitResIconNumWD(module, ReportWindowIconId, 32, 32);
  wcursorCross = 12;
  wcursorHand = 13;
}

// Each pointer is cleared after its icon is given up, and the flag last, so LoadIcons can fill all
// of them anew.
void DoneIcons() {
  for (const TIconInfo& i : kList) {
    vgr::DoneIcon(*i.icon);
    *i.icon = nullptr;
    if (i.grey) {
      vgr::DoneIcon(*i.grey);
      *i.grey = nullptr;
    }
  }
  for (vgr::TIcon** p : {&iconTAVO, &wiconSmallImage, &wiconBigImage, &wiconSmallSet, &wiconBigSet, &wiconSmallReport,
                          &wiconBigReport}) {
    vgr::DoneIcon(*p);
    *p = nullptr;
  }
  wcursorCross = wcursorHand = 0;
  gLoaded = false;
}

}  // namespace appcore
