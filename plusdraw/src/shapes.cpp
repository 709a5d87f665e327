// Lines, shapes, polygons and gradients into the back buffer.
#include <algorithm>
#include <cmath>

#include "runlib/Storage.h"

#include "gdiplus/gdipflat.h"
#include "fill_offset.h"
#include "plusdraw/plusdraw.h"
#include "runlib/MATHLIB.h"

using namespace gdip;

namespace plusdraw {

namespace {
GpBrush* B(GpSolidFill* b) { return reinterpret_cast<GpBrush*>(b); }
REAL F(int32_t v) { return static_cast<REAL>(v); }

// Angle of (x, y) around (cx, cy) in degrees, counter-clockwise on screen.
double PointAngle(int32_t cx, int32_t cy, int32_t x, int32_t y) {
  // Handled apart, since the division below would be by zero. Screen y grows downwards, so a
  // smaller y is above and gives 90; the centre itself also counts as 90.
  if (x == cx) return y <= cy ? 90.0 : 270.0;
  if (y == cy) return x >= cx ? 0.0 : 180.0;
  // The absolute values give an angle in the first quadrant, which the last two returns move to
  // the right one. Around (10, 10), the point (15, 5) keeps its 45, (5, 15) becomes 180 + 45 = 225
  // and (15, 15) becomes 360 - 45 = 315.
  double t = MATHLIB::ATan(std::fabs(static_cast<double>(cy - y)) / std::fabs(static_cast<double>(x - cx)));
  t = t * 180.0 / 3.1415927;
  if (y < cy) return x > cx ? t : 180.0 - t;
  return x < cx ? 180.0 + t : 360.0 - t;
}
}  // namespace

void CGDIPlusDeviceContext::FillPath(GpPath* p) {
  // libgdiplus grows a filled path by half a pixel all round (it strokes the edge
  // too); a polygon fill does not, so the path goes in as its flattened polygon.
  // Its figures meet at their start points, which even-odd filling leaves alone.
  int32_t n = 0;
  // Flattening changes p itself: curves become straight pieces and the caller's path stays that
  // way. Fewer than three points enclose nothing, so they are left undrawn.
  if (GdipFlattenPath(p, nullptr, 0.25f) != Ok || GdipGetPointCount(p, &n) != Ok || n < 3) return;
  PointF* pts = Points(static_cast<uint32_t>(n));
  if (!pts || GdipGetPathPoints(p, pts, n) != Ok) return;
  CFillOffset offset(graphics);
  // With two figures, as in a ring, the edge leading to the second one and the closing edge back
  // run over the same line and cancel out, so the inner figure stays a hole.
  GdipFillPolygon(graphics, B(paperBrush), pts, n, FillModeAlternate);
}

// GDI+ measures angles clockwise and PointAngle the other way, so the start is negated. The sweep
// is kept above -360 and at most 0, which runs counter-clockwise from the first point to the
// second. From the right (0) to the top (90) it is -90; from the top to the right it is 90 - 360 =
// -270. The points give only directions and need not lie on the ellipse.
void CGDIPlusDeviceContext::ArcGeometry(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1,
                                        int32_t y1, int32_t x2, int32_t y2, float* rect, float* start,
                                        float* sweep) {
  EllipseRect(cx, cy, rx, ry, 0, rect);
  double a1 = PointAngle(cx, cy, x1, y1), a2 = PointAngle(cx, cy, x2, y2);
  double s = a1 - a2;
  if (s > 0) s -= 360.0;
  *start = static_cast<float>(-a1);
  *sweep = static_cast<float>(s);
}

void CGDIPlusDeviceContext::EllipseRect(int32_t cx, int32_t cy, int32_t rx, int32_t ry, BOOLEAN shift,
                                        float* r) {
  float d = shift ? -0.5f : 0.0f;
  r[0] = F(cx - rx) + d;
  r[1] = F(cy - ry) + d;
  r[2] = F(2 * rx);
  r[3] = F(2 * ry);
}

void CGDIPlusDeviceContext::Plot(int32_t x, int32_t y) {
  if (!graphics) return;
  Sync();
  {
    CFillOffset offset(graphics);
    GdipFillRectangle(graphics, B(paperBrush), F(x) - 0.5f, F(y) - 0.5f, 1, 1);
  }
}

void CGDIPlusDeviceContext::Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!graphics) return;
  Sync();
  GdipDrawLine(graphics, pen, F(x1), F(y1), F(x2), F(y2));
}

void CGDIPlusDeviceContext::GradientLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t c1,
                                         uint32_t c2) {
  if (!graphics || !pen) return;
  Sync();
  PointF p1{F(x1), F(y1)}, p2{F(x2), F(y2)};
  GpLineGradient* g = nullptr;
  if (GdipCreateLineBrush(&p1, &p2, ToArgb(c1, 0), ToArgb(c2, 0), WrapModeTile, &g) != Ok) return;
  // A pen of the ink's width and style over the gradient: the context's pen keeps
  // its own solid fill.
  GpPen* gp = nullptr;
  if (GdipCreatePen2(reinterpret_cast<GpBrush*>(g), static_cast<REAL>(gc.inkWidth), UnitWorld, &gp) == Ok) {
    // Ink styles 1 to 5 are passed on as GDI+ dash styles of the same number; larger ones are
    // drawn solid.
    if (gc.inkStyle != 0) GdipSetPenDashStyle(gp, static_cast<DashStyle>(gc.inkStyle <= 5 ? gc.inkStyle : 0));
    GdipDrawLine(graphics, gp, F(x1), F(y1), F(x2), F(y2));
    GdipDeletePen(gp);
  }
  GdipDeleteBrush(reinterpret_cast<GpBrush*>(g));
}

void CGDIPlusDeviceContext::PolyLine(uint32_t count, const int32_t* xs, const int32_t* ys) {
  if (count < 2 || !graphics) return;
  PointF* p = FromXY(count, xs, ys);
  if (!p) return;
  Sync();
  GdipDrawLines(graphics, pen, p, static_cast<int32_t>(count));
}

void CGDIPlusDeviceContext::PolyLine2(uint32_t count, const vcom::TPoint* pts) {
  if (count < 3 || !graphics) return;
  PointF* p = FromPoints(count, pts);
  if (!p) return;
  Sync();
  GdipDrawLines(graphics, pen, p, static_cast<int32_t>(count));
}

void CGDIPlusDeviceContext::Arc(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1, int32_t y1,
                                int32_t x2, int32_t y2) {
  if (!graphics) return;
  Sync();
  float r[4], s, w;
  ArcGeometry(cx, cy, rx, ry, x1, y1, x2, y2, r, &s, &w);
  if (w == 0) return;  // equal points: nothing (this GDI+ would draw the whole ellipse)
  GdipDrawArc(graphics, pen, r[0], r[1], r[2], r[3], s, w);
}

void CGDIPlusDeviceContext::Pie(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1, int32_t y1,
                                int32_t x2, int32_t y2) {
  if (!graphics) return;
  Sync();
  float r[4], s, w;
  ArcGeometry(cx, cy, rx, ry, x1, y1, x2, y2, r, &s, &w);
  GdipDrawPie(graphics, pen, r[0], r[1], r[2], r[3], s, w);
}

void CGDIPlusDeviceContext::PieFill(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1,
                                    int32_t y1, int32_t x2, int32_t y2, BOOLEAN outline) {
  if (!graphics) return;
  Sync();
  float r[4], s, w;
  ArcGeometry(cx, cy, rx, ry, x1, y1, x2, y2, r, &s, &w);
  {
    // The block ends the offset before the outline is drawn. Otherwise the pen would run half a
    // pixel too far right and down. PolygonFill and ShapeRectangle keep to the same order.
    CFillOffset offset(graphics);
    GdipFillPie(graphics, B(paperBrush), r[0], r[1], r[2], r[3], s, w);
  }
  if (outline) GdipDrawPie(graphics, pen, r[0], r[1], r[2], r[3], s, w);
}

void CGDIPlusDeviceContext::ShapeChord(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1,
                                       int32_t y1, int32_t x2, int32_t y2, BOOLEAN fill,
                                       BOOLEAN outline) {
  if (!graphics) return;
  // Equal points would give a sweep of 0 in ArcGeometry and so an empty arc; here they stand for
  // the whole ellipse, whereas Arc draws nothing for them.
  if (x1 == x2 && y1 == y2) {
    ShapeEllipse(cx, cy, rx, ry, fill, outline);
    return;
  }
  Sync();
  float r[4], s, w;
  ArcGeometry(cx, cy, rx, ry, x1, y1, x2, y2, r, &s, &w);
  GpPath* p = nullptr;
  if (GdipCreatePath(FillModeAlternate, &p) != Ok) return;
  GdipAddPathArc(p, r[0], r[1], r[2], r[3], s, w);
  GdipClosePathFigure(p);
  if (fill) FillPath(p);  // flattened, which the outline can follow as well
  if (outline) GdipDrawPath(graphics, pen, p);
  GdipDeletePath(p);
}

void CGDIPlusDeviceContext::Chord(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1,
                                  int32_t y1, int32_t x2, int32_t y2) {
  ShapeChord(cx, cy, rx, ry, x1, y1, x2, y2, 0, 1);
}

void CGDIPlusDeviceContext::ChordFill(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1,
                                      int32_t y1, int32_t x2, int32_t y2, BOOLEAN outline) {
  ShapeChord(cx, cy, rx, ry, x1, y1, x2, y2, 1, outline);
}

void CGDIPlusDeviceContext::ShapeEllipse(int32_t cx, int32_t cy, int32_t rx, int32_t ry, BOOLEAN fill,
                                         BOOLEAN outline) {
  if (!graphics) return;
  Sync();
  float r[4];
  // Circles keep whole coordinates and other ellipses move up and left by half a pixel: around cx
  // = 10 with rx = 5, the left edge is 5 if ry is 5 and 4.5 if ry is 3. Fill and outline share the
  // rectangle, so they move together.
  EllipseRect(cx, cy, rx, ry, rx != ry, r);
  if (fill) {
    CFillOffset offset(graphics);
    GdipFillEllipse(graphics, B(paperBrush), r[0], r[1], r[2], r[3]);
  }
  if (outline) GdipDrawEllipse(graphics, pen, r[0], r[1], r[2], r[3]);
}

void CGDIPlusDeviceContext::Circle(int32_t cx, int32_t cy, int32_t r) {
  if (!graphics) return;
  Sync();
  GdipDrawEllipse(graphics, pen, F(cx - r), F(cy - r), F(2 * r), F(2 * r));
}

void CGDIPlusDeviceContext::CircleFill(int32_t cx, int32_t cy, int32_t r, BOOLEAN outline) {
  ShapeEllipse(cx, cy, r, r, 1, outline);
}

void CGDIPlusDeviceContext::Ellipse(int32_t cx, int32_t cy, int32_t rx, int32_t ry) {
  ShapeEllipse(cx, cy, rx, ry, 0, 1);
}

void CGDIPlusDeviceContext::EllipseFill(int32_t cx, int32_t cy, int32_t rx, int32_t ry, BOOLEAN outline) {
  ShapeEllipse(cx, cy, rx, ry, 1, outline);
}

void CGDIPlusDeviceContext::ShapeRing(int32_t cx, int32_t cy, int32_t rx1, int32_t ry1, int32_t rx2,
                                      int32_t ry2, BOOLEAN fill, BOOLEAN outline) {
  if (!graphics || !path) return;
  Sync();
  // The path belongs to the context and is used again by each call, so the ellipses of the
  // previous ring have to go first.
  GdipResetPath(path);
  GdipAddPathEllipse(path, F(cx - rx1), F(cy - ry1), F(2 * rx1), F(2 * ry1));
  GdipAddPathEllipse(path, F(cx - rx2), F(cy - ry2), F(2 * rx2), F(2 * ry2));
  GdipClosePathFigure(path);
  if (fill) {
    // Points inside both ellipses count as outside in even-odd filling, which leaves the hole. It
    // does not matter which pair of radii is the larger.
    GdipSetPathFillMode(path, FillModeAlternate);
    FillPath(path);
  }
  if (outline) GdipDrawPath(graphics, pen, path);
}

void CGDIPlusDeviceContext::Ring(int32_t cx, int32_t cy, int32_t rx1, int32_t ry1, int32_t rx2,
                                 int32_t ry2) {
  ShapeRing(cx, cy, rx1, ry1, rx2, ry2, 0, 1);
}

void CGDIPlusDeviceContext::RingFill(int32_t cx, int32_t cy, int32_t rx1, int32_t ry1, int32_t rx2,
                                     int32_t ry2, BOOLEAN outline) {
  ShapeRing(cx, cy, rx1, ry1, rx2, ry2, 1, outline);
}

void CGDIPlusDeviceContext::Bezier(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                                   int32_t y3, int32_t x4, int32_t y4) {
  if (!graphics) return;
  Sync();
  GdipDrawBezierI(graphics, pen, x1, y1, x2, y2, x3, y3, x4, y4);
}

void CGDIPlusDeviceContext::PolyBezier(uint32_t count, const int32_t* xs, const int32_t* ys) {
  if (!graphics) return;
  PointF* p = FromXY(count, xs, ys);
  if (!p) return;
  Sync();
  // The first curve takes four points and each further one three more, starting where the last
  // ended, so counts of 4, 7, 10 and so on fit.
  GdipDrawBeziers(graphics, pen, p, static_cast<int32_t>(count));
}

void CGDIPlusDeviceContext::Polygon(uint32_t count, const int32_t* xs, const int32_t* ys) {
  if (count < 3 || !graphics) return;
  PointF* p = FromXY(count, xs, ys);
  if (!p) return;
  Sync();
  GdipDrawPolygon(graphics, pen, p, static_cast<int32_t>(count));
}

void CGDIPlusDeviceContext::PolygonFill(uint32_t count, const int32_t* xs, const int32_t* ys,
                                        BOOLEAN outline) {
  if (count < 3 || !graphics) return;
  PointF* p = FromXY(count, xs, ys);
  if (!p) return;
  Sync();
  {
    CFillOffset offset(graphics);
    // Even-odd filling: where a polygon crosses itself, parts covered twice stay empty, such as
    // the middle of a five-pointed star drawn in one line.
    GdipFillPolygon(graphics, B(paperBrush), p, static_cast<int32_t>(count), FillModeAlternate);
  }
  if (outline) GdipDrawPolygon(graphics, pen, p, static_cast<int32_t>(count));
}

void CGDIPlusDeviceContext::Polygon2(uint32_t count, const vcom::TPoint* pts) {
  if (count < 3 || !graphics) return;
  PointF* p = FromPoints(count, pts);
  if (!p) return;
  Sync();
  GdipDrawPolygon(graphics, pen, p, static_cast<int32_t>(count));
}

void CGDIPlusDeviceContext::PolygonFill2(uint32_t count, const vcom::TPoint* pts, BOOLEAN outline) {
  if (count < 3 || !graphics) return;
  PointF* p = FromPoints(count, pts);
  if (!p) return;
  Sync();
  {
    CFillOffset offset(graphics);
    GdipFillPolygon(graphics, B(paperBrush), p, static_cast<int32_t>(count), FillModeAlternate);
  }
  if (outline) GdipDrawPolygon(graphics, pen, p, static_cast<int32_t>(count));
}

void CGDIPlusDeviceContext::Rectangle(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!graphics) return;
  Sync();
  {
    CFillOffset offset(graphics);
    GdipFillRectangle(graphics, B(paperBrush), F(x) - 0.5f, F(y) - 0.5f, F(w), F(h));
  }
}

void CGDIPlusDeviceContext::Box(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!graphics) return;
  Sync();
  // The pen's line runs through the middle of its pixels, so a rectangle of width w would touch w
  // + 1 columns. With x = 0 and w = 10 the lines lie on 0 and 9.
  GdipDrawRectangle(graphics, pen, F(x), F(y), F(w - 1), F(h - 1));
}

void CGDIPlusDeviceContext::ShapeRectangle(float x, float y, float w, float h, BOOLEAN fill,
                                           BOOLEAN outline) {
  if (!graphics) return;
  Sync();
  if (fill && !outline) {
    {
      CFillOffset offset(graphics);
      GdipFillRectangle(graphics, B(paperBrush), x - 0.5f, y - 0.5f, w, h);
    }
  } else if (fill) {
    // Only the fill goes without anti-aliasing; the old mode is back before the outline is
    // stroked. m starts as the default so that there is a defined value to restore if reading it
    // fails.
    SmoothingMode m = SmoothingModeDefault;
    GdipGetSmoothingMode(graphics, &m);
    GdipSetSmoothingMode(graphics, SmoothingModeDefault);
    {
      CFillOffset offset(graphics);
      GdipFillRectangle(graphics, B(paperBrush), x - 0.5f, y - 0.5f, w, h);
    }
    GdipSetSmoothingMode(graphics, m);
  }
  if (outline) GdipDrawRectangle(graphics, pen, x, y, w - 1, h - 1);
}

void CGDIPlusDeviceContext::BoxFill(int32_t x, int32_t y, int32_t w, int32_t h, BOOLEAN outline) {
  ShapeRectangle(F(x), F(y), F(w), F(h), 1, outline);
}

void CGDIPlusDeviceContext::ShapeRoundedBox(float x, float y, float w, float h, float rx, float ry,
                                            BOOLEAN fill, BOOLEAN outline) {
  if (!graphics) return;
  Sync();
  // A radius may not pass half the side, or the corner arcs would overlap: w = 10 with rx = 8 uses
  // ax = 5.
  float ax = std::fmin(w / 2, rx), ay = std::fmin(h / 2, ry);
  float R = x + w - 0.5f, Bt = y + h - 0.5f;
  GpPath* p = nullptr;
  if (GdipCreatePath(FillModeAlternate, &p) != Ok) return;
  // The path runs clockwise from the left side. Each arc is a quarter of an ellipse 2 * ax by 2 *
  // ay set into its corner, starting at -180 (left), -90 (top), 0 (right) and 90 (bottom), and
  // each line joins the end of one arc to the start of the next.
  GdipAddPathArc(p, x, y, 2 * ax, 2 * ay, -180, 90);
  GdipAddPathLine(p, x + ax, y, R - ax, y);
  GdipAddPathArc(p, R - 2 * ax, y, 2 * ax, 2 * ay, -90, 90);
  GdipAddPathLine(p, R, y + ay, R, Bt - ay);
  GdipAddPathArc(p, R - 2 * ax, Bt - 2 * ay, 2 * ax, 2 * ay, 0, 90);
  GdipAddPathLine(p, R - ax, Bt, x + ax, Bt);
  GdipAddPathArc(p, x, Bt - 2 * ay, 2 * ax, 2 * ay, 90, 90);
  GdipAddPathLine(p, x, Bt - ay, x, y + ay);
  GdipClosePathFigure(p);
  if (fill) FillPath(p);  // flattened, which the outline can follow as well
  if (outline) GdipDrawPath(graphics, pen, p);
  GdipDeletePath(p);
}

void CGDIPlusDeviceContext::RoundedBox(int32_t x, int32_t y, int32_t w, int32_t h, int32_t r) {
  ShapeRoundedBox(F(x), F(y), F(w), F(h), F(r), F(r), 0, 1);
}

void CGDIPlusDeviceContext::RoundedBoxFill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t r,
                                           BOOLEAN outline) {
  ShapeRoundedBox(F(x), F(y), F(w), F(h), F(r), F(r), 1, outline);
}

void CGDIPlusDeviceContext::RoundedBox2(int32_t x, int32_t y, int32_t w, int32_t h, int32_t rx,
                                        int32_t ry) {
  ShapeRoundedBox(F(x), F(y), F(w), F(h), F(rx), F(ry), 0, 1);
}

void CGDIPlusDeviceContext::RoundedBoxFill2(int32_t x, int32_t y, int32_t w, int32_t h, int32_t rx,
                                            int32_t ry, BOOLEAN outline) {
  ShapeRoundedBox(F(x), F(y), F(w), F(h), F(rx), F(ry), 1, outline);
}

void CGDIPlusDeviceContext::GradientRectangle(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c1,
                                              uint32_t c2, BOOLEAN horizontal) {
  if (!graphics || w <= 0 || h <= 0) return;
  // libgdiplus misplaces the colours of a 10 x 1 brush moved and scaled onto the box
  // (the far end stops short of c2), so the first brush is made on the box itself
  // each time; its transform is never touched.
  if (lineBrush[0]) GdipDeleteBrush(reinterpret_cast<GpBrush*>(lineBrush[0]));
  lineBrush[0] = nullptr;
  RectF r{F(x), F(y), F(w), F(h)};
  if (GdipCreateLineBrushFromRect(&r, ToArgb(c1, 0), ToArgb(c2, 0),
                                  horizontal ? LinearGradientModeHorizontal : LinearGradientModeVertical,
                                  WrapModeTileFlipX, &lineBrush[0]) != Ok) {
    lineBrush[0] = nullptr;
    return;
  }
  SmoothingMode m = SmoothingModeDefault;
  GdipGetSmoothingMode(graphics, &m);
  GdipSetSmoothingMode(graphics, SmoothingModeDefault);
  // No CFillOffset here: its half pixel and the usual - 0.5 cancel out when nothing is scaled, and
  // the fill has to lie on the very rectangle the brush was made for.
  GdipFillRectangle(graphics, reinterpret_cast<GpBrush*>(lineBrush[0]), F(x), F(y), F(w), F(h));
  GdipSetSmoothingMode(graphics, m);
}

void CGDIPlusDeviceContext::GradientTriangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                                             int32_t y3, uint32_t c1, uint32_t c2, uint32_t c3) {
  if (pathBrush[3]) GdipDeleteBrush(reinterpret_cast<GpBrush*>(pathBrush[3]));
  pathBrush[3] = nullptr;
  if (!graphics) return;
  // libgdiplus fills a three-point path gradient in its centre colour only, so the
  // colours are blended here (barycentric, as the surround colours run) into an
  // image of the triangle's box, drawn clipped to the triangle.
  int32_t minX = std::min({x1, x2, x3}), maxX = std::max({x1, x2, x3});
  int32_t minY = std::min({y1, y2, y3}), maxY = std::max({y1, y2, y3});
  // Both end pixels count, hence the + 1: x from 2 to 5 is 4 wide. The 64-bit sums keep corners
  // that are far apart from overflowing, and the side limit bounds the memory for the image.
  int64_t bw = static_cast<int64_t>(maxX) - minX + 1, bh = static_cast<int64_t>(maxY) - minY + 1;
  if (bw <= 0 || bh <= 0 || bw > MaxBufferSide || bh > MaxBufferSide) return;
  // Twice the signed area of the triangle, 16 for (0, 0), (4, 0), (0, 4). Zero means the corners
  // lie on one line, and the weights would divide by it. Either direction round the corners works,
  // as the sign cancels out.
  double det = static_cast<double>(y2 - y3) * (x1 - x3) + static_cast<double>(x3 - x2) * (y1 - y3);
  if (det == 0) return;
  uint32_t argb[3] = {ToArgb(c1, 1), ToArgb(c2, 1), ToArgb(c3, 1)};
  uint32_t* px = nullptr;
  Storage::Allocate(&px, static_cast<uint64_t>(bw * bh) * 4);
  for (int64_t j = 0; j < bh; ++j) {
    for (int64_t i = 0; i < bw; ++i) {
      double px0 = static_cast<double>(minX + i), py0 = static_cast<double>(minY + j);
      // Each weight is 1 at its own corner and 0 on the opposite side. In the triangle above,
      // pixel (1, 1) gets l1 = (-4 * 1 + -4 * -3) / 16 = 0.5, l2 = 4 * 1 / 16 = 0.25 and l3 =
      // 0.25.
      double l1 = ((y2 - y3) * (px0 - x3) + (x3 - x2) * (py0 - y3)) / det;
      double l2 = ((y3 - y1) * (px0 - x3) + (x1 - x3) * (py0 - y3)) / det;
      l1 = std::clamp(l1, 0.0, 1.0);
      // Pixels of the box outside the triangle have weights below 0 or above 1. The limits keep
      // all three in range and their sum at 1, so every pixel still gets a valid colour.
      l2 = std::clamp(l2, 0.0, 1.0 - l1);
      double l3 = 1.0 - l1 - l2;
      uint32_t out = 0;
      for (int s = 0; s < 32; s += 8) {
        double v = l1 * ((argb[0] >> s) & 0xFF) + l2 * ((argb[1] >> s) & 0xFF) + l3 * ((argb[2] >> s) & 0xFF);
        out |= static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 255.0))) << s;
      }
      px[j * bw + i] = out;
    }
  }
  GpBitmap* image = nullptr;
  // Rows follow each other without padding, so the stride is bw * 4. The bitmap uses px in place
  // and does not copy it.
  if (GdipCreateBitmapFromScan0(static_cast<int32_t>(bw), static_cast<int32_t>(bh), static_cast<int32_t>(bw * 4),
                                PixelFormat32bppARGB, reinterpret_cast<uint8_t*>(px), &image) == Ok) {
    GpPath* tri = nullptr;
    if (GdipCreatePath(FillModeAlternate, &tri) == Ok) {
      GdipAddPathLine(tri, F(x1), F(y1), F(x2), F(y2));
      GdipAddPathLine(tri, F(x2), F(y2), F(x3), F(y3));
      GdipClosePathFigure(tri);
      Rect saved{0, 0, 0, 0};
      GdipGetClipBoundsI(graphics, &saved);
      {
        CFillOffset offset(graphics);
        // Intersecting keeps the clip already set in force. The offset puts the clip's edge where
        // a polygon fill would have it, and it must end before the image is drawn, or the image
        // would move as well.
        GdipSetClipPath(graphics, tri, CombineModeIntersect);
      }
      GdipDrawImageRectRect(graphics, reinterpret_cast<GpImage*>(image), F(minX), F(minY),
                            static_cast<REAL>(bw), static_cast<REAL>(bh), 0, 0, static_cast<REAL>(bw),
                            static_cast<REAL>(bh), UnitPixel, nullptr, nullptr, nullptr);
      GdipSetClipRectI(graphics, saved.X, saved.Y, saved.Width, saved.Height, CombineModeReplace);
      GdipDeletePath(tri);
    }
    GdipDisposeImage(reinterpret_cast<GpImage*>(image));
  }
  // Only after the image is disposed of, since it still refers to this memory. No return lies
  // between the allocation and here, so it is freed on failure as well.
  Storage::Free(&px);
}

}  // namespace plusdraw
