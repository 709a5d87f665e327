// The raster renderer (id 2): a QPainter on the window's canvas image, so that
// raster operations such as XOR work on the pixels.
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPolygon>
#include <QTextLayout>

#include <cmath>
#include <cstring>
#include <vector>

#include "qtinternal.h"
#include "runlib/Storage.h"
#include "vbackend.h"

namespace vqt {

// Draws shapes, text and pictures with a QPainter on a QImage. Drawing methods check their
// arguments and then call Begin, which opens the painter when needed and brings clip, origin,
// antialiasing and composition mode up to date; after that they take pen, brush and font from gc.
// The painter stays open from call to call, with the applied settings remembered, until Done or
// the destructor ends it. The functions at the end make contexts without an image or with one of
// their own, and decode PNG data into a plain pixel buffer.
QColor Color(uint32_t c) {
  uint32_t a = c >> 24;
  if (a == 0) a = 255;  // plain 0x00BBGGRR values are opaque
  // Red is the lowest byte: 0x00FF8000 becomes red 0, green 128, blue 255, opaque. Since alpha 0
  // counts as opaque, a fully transparent colour cannot be expressed.
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                static_cast<int>((c >> 16) & 0xFF), static_cast<int>(a));
}

QImage IconImage(const vgr::TIcon* icon) {
  if (!icon || !icon->pixels) return QImage();
  QImage img(reinterpret_cast<const uchar*>(icon->pixels), icon->width, icon->height,
             icon->width * 4, QImage::Format_ARGB32);
  // The QImage above only wraps the icon's pixels; the deep copy lets the result outlive the icon.
  return img.copy();
}

// The target is pointed at, not owned, so it must stay alive while this context paints on it. A
// null target is accepted, and Begin then refuses to draw.
CQtDC::CQtDC(QImage* target) : image(target), canvas(true) {}

// The painter must end before the image it paints on goes away. The body runs before the members
// are destroyed, so this also holds for a context that paints on its own image.
CQtDC::~CQtDC() {
  if (painter.isActive()) painter.end();
}

// Releases the image but keeps the pointer to it, so a later drawing call simply opens the painter
// again.
void CQtDC::Done() {
  if (painter.isActive()) painter.end();
}

// False means there is nothing to draw on or nothing to change, and the callers then return
// without touching the painter. They test it last in their conditions, so that useless arguments
// do not open the painter.
bool CQtDC::Begin() {
  if (!image || image->isNull()) return false;
  if (rop2 == R2_NOP) return false;
  if (clip.width <= 0 || clip.height <= 0) return false;
  if (!painter.isActive()) {
    // Qt allows one active painter per image; while another one holds it, the drawing call is
    // dropped.
    if (image->paintingActive()) return false;
    if (!painter.begin(image)) return false;
    // A fresh painter has Qt's default state, so nothing remembered from the previous one holds.
    applied.valid = false;
  }
  QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
  // rop2 goes first; gc.writeMode counts only when rop2 is none of the cases listed here. R2_BLACK
  // and R2_WHITE also reach the default, and InkPen and PaperBrush serve them by fixing the
  // colour.
  switch (rop2) {
    case R2_NOT: mode = QPainter::RasterOp_NotDestination; break;
    case R2_XORPEN: mode = QPainter::RasterOp_SourceXorDestination; break;
    case R2_NOTXORPEN: mode = QPainter::RasterOp_NotSourceXorDestination; break;
    case R2_MASKPEN: mode = QPainter::RasterOp_SourceAndDestination; break;
    case R2_MERGEPEN: mode = QPainter::RasterOp_SourceOrDestination; break;
    case R2_NOTCOPYPEN: mode = QPainter::RasterOp_NotSource; break;
    default:
      switch (gc.writeMode) {
        case vgr::wmXor: mode = QPainter::RasterOp_SourceXorDestination; break;
        case vgr::wmOr: mode = QPainter::RasterOp_SourceOrDestination; break;
        case vgr::wmAnd: mode = QPainter::RasterOp_SourceAndDestination; break;
        default: break;
      }
  }
  // Raster operations work on opaque pixels only.
  bool aa = antialias && mode == QPainter::CompositionMode_SourceOver;
  // The clip is kept relative to the origin: with clip.left 10 and originX 100 it starts at column
  // 110 of the image, just where a shape drawn at x 10 lands.
  QRect c(clip.left + originX, clip.top + originY, clip.width, clip.height);
  // The painter keeps its state between the calls of one paint; only what
  // changed is set again (setting the clip and transform each call is costly).
  if (!applied.valid || applied.clip != c || applied.ox != originX || applied.oy != originY) {
    // The clip already includes the origin, so it has to be set before the translation; afterwards
    // the origin would be added twice.
    painter.resetTransform();
    painter.setClipRect(c);
    painter.translate(originX, originY);
    applied.clip = c;
    applied.ox = originX;
    applied.oy = originY;
  }
  if (!applied.valid || applied.antialias != aa) {
    painter.setRenderHint(QPainter::Antialiasing, aa);
    applied.antialias = aa;
  }
  if (!applied.valid || applied.mode != mode) {
    painter.setCompositionMode(mode);
    applied.mode = mode;
  }
  // Set last, because the three tests above still need the old value to force a full setup after
  // the painter was opened.
  applied.valid = true;
  return true;
}

void CQtDC::PutQImage(int32_t x, int32_t y, const QImage& img) {
  if (img.isNull() || !Begin()) return;
  painter.drawImage(QPointF(x, y), img);
}

void CQtDC::PutDisplayImage(const vgr::CDisplayImage* im, const vcom::CRect& src, const vcom::CRect& dst,
                            BOOLEAN smooth) {
  if (!im || !im->bits || src.width <= 0 || src.height <= 0 || dst.width <= 0 || dst.height <= 0 || !Begin())
    return;
  // The pixels are used where they are: no copy, no conversion.
  QImage img(reinterpret_cast<const uchar*>(im->bits), im->width, im->height,
             static_cast<qsizetype>(im->stride) * 4, QImage::Format_ARGB32_Premultiplied);
  // One shrinking side is enough: 100 by 100 drawn as 200 by 50 is smoothed if asked for, while a
  // pure enlargement keeps hard pixel edges.
  bool reduce = dst.width < src.width || dst.height < src.height;
  painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth && reduce);
  painter.drawImage(QRectF(dst.left, dst.top, dst.width, dst.height), img,
                    QRectF(src.left, src.top, src.width, src.height));
  // Begin does not manage this hint, so left on it would carry over into later calls on the open
  // painter.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
}

QPen CQtDC::InkPen() {
  QColor c = rop2 == R2_BLACK ? QColor(0, 0, 0) : (rop2 == R2_WHITE ? QColor(255, 255, 255) : Color(gc.inkColor));
  // Inverting takes its result from the pixels already there; the pen only has to cover them.
  if (rop2 == R2_NOT) c = QColor(255, 255, 255);
  QPen pen(c);
  // Width 0 is Qt's cosmetic pen, one pixel wide under any transform; widths of 1 and less end up
  // here.
  pen.setWidth(gc.inkWidth > 1 ? gc.inkWidth : 0);
  pen.setCapStyle(Qt::FlatCap);
  uint32_t style = gc.writeMode == vgr::wmPattern ? vgr::isDot : gc.inkStyle;
  switch (style) {
    // Dash lengths count in pen widths: at width 3 this pattern gives 12 pixels on and 6 off.
    case vgr::isDash: pen.setDashPattern({4, 2}); break;
    case vgr::isDot: pen.setDashPattern({1, 1}); break;
    case vgr::isDashDot: pen.setDashPattern({4, 2, 1, 2}); break;
    case vgr::isDashDotDot: pen.setDashPattern({4, 2, 1, 2, 1, 2}); break;
    default: pen.setStyle(Qt::SolidLine); break;
  }
  return pen;
}

QBrush CQtDC::PaperBrush(uint32_t color) {
  QColor c = Color(color);
  if (rop2 == R2_BLACK) c = QColor(0, 0, 0);
  if (rop2 == R2_WHITE) c = QColor(255, 255, 255);
  if (rop2 == R2_NOT) c = QColor(255, 255, 255);
  // The pattern covers about half of the pixels and leaves those between as they were.
  if (gc.writeMode == vgr::wmPattern) return QBrush(c, Qt::Dense4Pattern);
  return QBrush(c);
}

void CQtDC::FillBox(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) {
  if (w <= 0 || h <= 0 || !Begin()) return;
  painter.fillRect(QRect(x, y, w, h), PaperBrush(color));
}

void CQtDC::Plot(int32_t x, int32_t y) { FillBox(x, y, 1, 1, gc.inkColor); }

void CQtDC::Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  uint32_t style = gc.writeMode == vgr::wmPattern ? vgr::isDot : gc.inkStyle;
  // Dashed and slanted lines need the painter's own line drawing; only solid horizontal and
  // vertical ones can be filled as boxes.
  if (style == vgr::isSolid && (x1 == x2 || y1 == y2)) {
    // Exact pixels for straight lines: both ends included.
    int32_t w = gc.inkWidth > 1 ? gc.inkWidth : 1;
    // An even width puts its extra pixel below or to the right: at y 10, width 3 fills rows 9 to
    // 11 and width 4 rows 9 to 12.
    int32_t off = (w - 1) / 2;
    if (y1 == y2) {
      // The ends may come in either order: x1 5 and x2 2 give a box from 2 that is 4 wide, columns
      // 2 to 5. A single point also takes this branch.
      FillBox((x1 < x2 ? x1 : x2), y1 - off, (x1 < x2 ? x2 - x1 : x1 - x2) + 1, w, gc.inkColor);
    } else {
      FillBox(x1 - off, (y1 < y2 ? y1 : y2), w, (y1 < y2 ? y2 - y1 : y1 - y2) + 1, gc.inkColor);
    }
    return;
  }
  if (!Begin()) return;
  painter.setPen(InkPen());
  painter.drawLine(x1, y1, x2, y2);
  // Covers the end pixel, which a flat cap can leave out, so that these lines include both ends as
  // the straight ones do.
  if (x1 != x2 || y1 != y2) painter.drawPoint(x2, y2);
}

// The pen is built from the gradient instead of InkPen, so the ink style and the fixed black and
// white of rop2 have no effect here.
void CQtDC::GradientLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t c1, uint32_t c2) {
  if (!Begin()) return;
  QLinearGradient g(x1, y1, x2, y2);
  g.setColorAt(0, Color(c1));
  g.setColorAt(1, Color(c2));
  QPen pen(QBrush(g), gc.inkWidth > 1 ? gc.inkWidth : 0);
  painter.setPen(pen);
  painter.drawLine(x1, y1, x2, y2);
}

namespace {
// Degrees counter-clockwise from three o'clock, as Qt counts them. Screen y grows downwards, hence
// the minus: from centre (50,50) the point (50,20) is at 90.
double AngleOf(int32_t cx, int32_t cy, int32_t x, int32_t y) {
  return std::atan2(-(y - cy), x - cx) * 180.0 / M_PI;
}
// The counter-clockwise sweep from a1 to a2 in Qt's sixteenths of a degree. From 90 to 0 it is
// -90, raised to 270, so 4320; equal angles give a full turn, 5760.
int Span(double a1, double a2) {
  double d = a2 - a1;
  while (d <= 0) d += 360.0;
  return static_cast<int>(d * 16);
}
}  // namespace

// The two points only give directions from the centre, so they need not lie on the ellipse; their
// distance does not matter. The arc runs counter-clockwise from the first to the second.
void CQtDC::Arc(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1, int32_t y1, int32_t x2,
                int32_t y2) {
  if (!Begin()) return;
  painter.setPen(InkPen());
  painter.setBrush(Qt::NoBrush);
  double a1 = AngleOf(cx, cy, x1, y1), a2 = AngleOf(cx, cy, x2, y2);
  painter.drawArc(QRect(cx - rx, cy - ry, 2 * rx, 2 * ry), static_cast<int>(a1 * 16), Span(a1, a2));
}

void CQtDC::Pie(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1, int32_t y1, int32_t x2,
                int32_t y2) {
  if (!Begin()) return;
  painter.setPen(InkPen());
  painter.setBrush(Qt::NoBrush);
  double a1 = AngleOf(cx, cy, x1, y1), a2 = AngleOf(cx, cy, x2, y2);
  painter.drawPie(QRect(cx - rx, cy - ry, 2 * rx, 2 * ry), static_cast<int>(a1 * 16), Span(a1, a2));
}

void CQtDC::PieFill(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1, int32_t y1,
                    int32_t x2, int32_t y2, BOOLEAN outline) {
  if (!Begin()) return;
  // Without an outline the pen must be switched off explicitly, because the painter still holds
  // the one from an earlier call.
  painter.setPen(outline ? InkPen() : QPen(Qt::NoPen));
  painter.setBrush(PaperBrush(gc.paperColor));
  double a1 = AngleOf(cx, cy, x1, y1), a2 = AngleOf(cx, cy, x2, y2);
  painter.drawPie(QRect(cx - rx, cy - ry, 2 * rx, 2 * ry), static_cast<int>(a1 * 16), Span(a1, a2));
}

void CQtDC::Ellipse(int32_t cx, int32_t cy, int32_t rx, int32_t ry) {
  if (!Begin()) return;
  painter.setPen(InkPen());
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(QPoint(cx, cy), rx, ry);
}

void CQtDC::EllipseFill(int32_t cx, int32_t cy, int32_t rx, int32_t ry, BOOLEAN outline) {
  if (!Begin()) return;
  painter.setPen(outline ? InkPen() : QPen(Qt::NoPen));
  // With no paper colour set the shape is filled with the ink colour.
  painter.setBrush(PaperBrush(gc.paperColor == vgr::NoColor ? gc.inkColor : gc.paperColor));
  painter.drawEllipse(QPoint(cx, cy), rx, ry);
}

void CQtDC::Polygon(uint32_t count, const int32_t* xs, const int32_t* ys) {
  // Fewer than three points enclose no area and draw nothing. The painter joins the last point to
  // the first, so callers need not repeat it.
  if (count < 3 || !xs || !ys || !Begin()) return;
  QPolygon p;
  for (uint32_t i = 0; i < count; ++i) p << QPoint(xs[i], ys[i]);
  painter.setPen(InkPen());
  painter.setBrush(Qt::NoBrush);
  painter.drawPolygon(p);
}

void CQtDC::PolygonFill(uint32_t count, const int32_t* xs, const int32_t* ys, BOOLEAN outline) {
  if (count < 3 || !xs || !ys || !Begin()) return;
  QPolygon p;
  for (uint32_t i = 0; i < count; ++i) p << QPoint(xs[i], ys[i]);
  painter.setPen(outline ? InkPen() : QPen(Qt::NoPen));
  painter.setBrush(PaperBrush(gc.paperColor == vgr::NoColor ? gc.inkColor : gc.paperColor));
  // Where an outline crosses itself, areas enclosed twice stay empty, such as the middle of a
  // five-pointed star drawn in one stroke.
  painter.drawPolygon(p, Qt::OddEvenFill);
}

void CQtDC::GradientRectangle(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c1, uint32_t c2,
                              BOOLEAN horizontal) {
  if (w <= 0 || h <= 0 || !Begin()) return;
  // The colours run from c1 at the left or top edge towards c2 at the opposite one; across the
  // other direction they stay constant.
  QLinearGradient g(x, y, horizontal ? x + w : x, horizontal ? y : y + h);
  g.setColorAt(0, Color(c1));
  g.setColorAt(1, Color(c2));
  painter.fillRect(QRect(x, y, w, h), QBrush(g));
}

void CQtDC::RoundedBox(int32_t x, int32_t y, int32_t w, int32_t h, int32_t r) {
  if (!Begin()) return;
  painter.setPen(InkPen());
  painter.setBrush(Qt::NoBrush);
  // Qt's one-pixel outline reaches one pixel beyond the rectangle's size, hence the minus 1: x 5
  // and w 20 cover columns 5 to 24.
  painter.drawRoundedRect(QRect(x, y, w - 1, h - 1), r, r);
}

void CQtDC::RoundedBoxFill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t r, BOOLEAN outline) {
  if (!Begin()) return;
  painter.setPen(outline ? InkPen() : QPen(Qt::NoPen));
  painter.setBrush(PaperBrush(gc.paperColor));
  painter.drawRoundedRect(QRect(x, y, w - 1, h - 1), r, r);
}

void CQtDC::PutBitmap(int32_t x, int32_t y, int32_t w, int32_t h, int32_t srcWidth,
                      int32_t srcHeight, const uint32_t* pixels, uint32_t stride) {
  if (!pixels || srcWidth <= 0 || srcHeight <= 0 || w <= 0 || h <= 0 || !Begin()) return;
  // The stride counts pixels, not bytes; 0 or any value below the width means rows without gaps.
  if (stride < static_cast<uint32_t>(srcWidth)) stride = static_cast<uint32_t>(srcWidth);
  QImage img(reinterpret_cast<const uchar*>(pixels), srcWidth, srcHeight,
             static_cast<qsizetype>(stride) * 4, QImage::Format_ARGB32);
  // At equal size the pixels go over one to one; any scaling, enlargement included, is smoothed.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, w != srcWidth || h != srcHeight);
  painter.drawImage(QRect(x, y, w, h), img, QRect(0, 0, srcWidth, srcHeight));
}

void CQtDC::PutIconBitmap(const vgr::TIcon* icon, int32_t x, int32_t y, int32_t w, int32_t h, int32_t srcWidth,
                          int32_t srcHeight) {
  // On a screen of two device pixels per pixel the icon's own finer picture,
  // when it has one, rather than its pixels enlarged.
  const vgr::TIcon* d = icon ? icon->detail : nullptr;
  // Only a request for the whole icon qualifies, since a part of it would have to be converted to
  // the size of the finer picture. A ratio of 2 passes, 1.25 does not.
  if (d && d->pixels && image && image->devicePixelRatio() > 1.5 && srcWidth == icon->width &&
      srcHeight == icon->height) {
    PutBitmap(x, y, w, h, d->width, d->height, d->pixels, static_cast<uint32_t>(d->width));
    return;
  }
  vgr::CDeviceContext::PutIconBitmap(icon, x, y, w, h, srcWidth, srcHeight);
}

BOOLEAN CQtDC::GetFrameBitmap(uint32_t** pixels, int32_t* width, int32_t* height) {
  // Cleared first, so that a caller sees null after a failure.
  if (pixels) *pixels = nullptr;
  if (!image || image->isNull() || !pixels) return 0;
  QImage c = image->convertToFormat(QImage::Format_ARGB32);
  size_t n = static_cast<size_t>(c.width()) * static_cast<size_t>(c.height());
  void* p = nullptr;
  // The copy is separate from the canvas and no pointer to it is kept here, so the buffer is the
  // caller's to release.
  Storage::Allocate(&p, n > 0 ? n * 4 : 4);
  for (int yy = 0; yy < c.height(); ++yy)
    memcpy(static_cast<uint32_t*>(p) + static_cast<size_t>(yy) * c.width(), c.constScanLine(yy),
           static_cast<size_t>(c.width()) * 4);
  *pixels = static_cast<uint32_t*>(p);
  if (width) *width = c.width();
  if (height) *height = c.height();
  return 1;
}

void CQtDC::OutPTextXY(int32_t x, int32_t y, uint32_t count, const char* text) {
  if (!text || !count || !Begin()) return;
  QFont* f = FontOf(gc.font);
  // count is in bytes of UTF-8, and a NUL before it ends the text earlier.
  QString s = QString::fromUtf8(text, static_cast<qsizetype>(strnlen(text, count)));
  // Tabs advance to the next multiple of eight spaces, as the metrics count them.
  QFontMetrics fm(*f);
  painter.setFont(*f);
  painter.setPen(Color(rop2 == R2_NOT ? 0xFFFFFF : gc.textColor));
  int esc = gc.font ? gc.font->log.lfEscapement : 0;
  if (esc) {
    painter.translate(x, y);
    // lfEscapement is in tenths of a degree counter-clockwise, while Qt turns clockwise: 900
    // becomes -90 and the text runs upwards.
    painter.rotate(-esc / 10.0);
    x = 0;
    y = 0;
  }
  int32_t cx = x;
  int32_t tab = fm.horizontalAdvance(QLatin1Char(' ')) * 8;
  if (gc.font && gc.font->fixedPitch) {
    // One cell per character, as the metrics count them.
    int32_t cell = tab / 8;
    for (int i = 0; i < s.size(); ++i) {
      // The second half of a surrogate pair was already drawn together with the first, so the pair
      // takes one cell.
      if (s[i].isLowSurrogate()) continue;
      if (s[i] == QLatin1Char('\t')) {
        // Stops are counted from the start of the text: with x 10 and a tab of 40, cx 73 moves to
        // 90. Exactly on a stop it goes on to the next one.
        if (tab > 0) cx = x + ((cx - x) / tab + 1) * tab;
        continue;
      }
      QString one = s.mid(i, s[i].isHighSurrogate() ? 2 : 1);
      if (gc.textBack == 1 && gc.paperColor != vgr::NoColor)
        painter.fillRect(QRect(cx, y, cell, fm.height()), PaperBrush(gc.paperColor));
      // y is the top of the line, but Qt places text by its baseline, so the ascent is added.
      painter.drawText(cx, y + fm.ascent(), one);
      cx += cell;
    }
    return;
  }
  int start = 0;
  // One step past the last character, so that the run after the last tab is drawn too; the end
  // test comes first and keeps s[i] in range.
  for (int i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == QLatin1Char('\t')) {
      QString run = s.mid(start, i - start);
      if (!run.isEmpty()) {
        int w = fm.horizontalAdvance(run);
        if (gc.textBack == 1 && gc.paperColor != vgr::NoColor)
          painter.fillRect(QRect(cx, y, w, fm.height()), PaperBrush(gc.paperColor));
        painter.drawText(cx, y + fm.ascent(), run);
        cx += w;
      }
      // Only a real tab moves on to a stop, not the end of the text.
      if (i < s.size() && tab > 0) cx = x + ((cx - x) / tab + 1) * tab;
      start = i + 1;
    }
  }
}

void CQtDC::OutPTextXYWD(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t count,
                         const char* text, int32_t underline) {
  if (!text || w <= 0 || h <= 0 || !Begin()) return;
  QFont* f = FontOf(gc.font);
  QFontMetrics fm(*f);
  QString s = QString::fromUtf8(text, static_cast<qsizetype>(strnlen(text, count)));
  // Shortened before the layout, so that alignment works with the width that is really drawn.
  if ((gc.justify & vgr::jEllipsis) && fm.horizontalAdvance(s) > w) s = fm.elidedText(s, Qt::ElideRight, w);
  int flags = 0;
  // Centring wins when both bits are set, and left is the default; the vertical bits below work
  // the same way.
  flags |= (gc.justify & vgr::jHCenter) ? Qt::AlignHCenter : ((gc.justify & vgr::jRight) ? Qt::AlignRight : Qt::AlignLeft);
  flags |= (gc.justify & vgr::jVCenter) ? Qt::AlignVCenter : ((gc.justify & vgr::jBottom) ? Qt::AlignBottom : Qt::AlignTop);
  painter.setFont(*f);
  painter.setPen(Color(gc.textColor));
  QRect box(x, y, w, h);
  // The box narrows the clip behind Begin's back. Without the restore below, Begin would find its
  // remembered clip unchanged and later calls would stay cut to this box.
  painter.save();
  painter.setClipRect(box, Qt::IntersectClip);
  QRect used;
  painter.drawText(box, flags | Qt::TextSingleLine, s, &used);
  // A negative index means no underline, and one beyond the text, perhaps after shortening, is
  // ignored.
  if (underline >= 0 && underline < s.size()) {
    // used tells where the aligned text landed; the width of the characters before the marked one
    // leads to its left edge.
    int ux = used.left() + fm.horizontalAdvance(s.left(underline));
    int uw = fm.horizontalAdvance(s.mid(underline, 1));
    int uy = used.top() + fm.ascent() + 1;
    painter.fillRect(QRect(ux, uy, uw, 1), Color(gc.textColor));
  }
  painter.restore();
}

int32_t CQtDC::OutParagraph(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t high, const char* text) {
  if (!text || w <= 0 || !Begin()) return 0;
  QFont* f = FontOf(gc.font);
  // high is the last index, not a count: 4 allows up to 5 bytes.
  QString s = QString::fromUtf8(text, static_cast<qsizetype>(strnlen(text, static_cast<size_t>(high) + 1)));
  painter.setFont(*f);
  painter.setPen(Color(gc.textColor));
  int flags = Qt::TextWordWrap;
  flags |= (gc.justify & vgr::jHCenter) ? Qt::AlignHCenter : ((gc.justify & vgr::jRight) ? Qt::AlignRight : Qt::AlignLeft);
  QRect used;
  painter.drawText(QRect(x, y, w, h), flags, s, &used);
  // The height the whole wrapped text needs, which may exceed h.
  return used.height();
}

}  // namespace vqt

namespace vbackqt {

// Without an image Begin refuses, so this context draws nothing until it is given one.
vgr::CDeviceContext* CreateRasterDC() { return new vqt::CQtDC(nullptr); }

vgr::CDeviceContext* CreateMemoryDC(int32_t width, int32_t height, const uint32_t** bits) {
  if (width <= 0 || height <= 0 || width > 32768 || height > 32768) return nullptr;
  auto* dc = new vqt::CQtDC(nullptr);
  dc->own = QImage(width, height, QImage::Format_ARGB32);
  // A size within the limits can still be too much memory; Qt then gives a null image.
  if (dc->own.isNull()) {
    delete dc;
    return nullptr;
  }
  dc->own.fill(0xFFFFFFFFu);
  dc->image = &dc->own;
  dc->canvas = false;
  // Begin draws nothing with an empty clip, so the whole image is opened for drawing.
  dc->clip.Init(0, 0, width, height);
  // The caller sees the live pixels, later drawing included, for as long as the context and its
  // image exist.
  if (bits) *bits = reinterpret_cast<const uint32_t*>(dc->own.constBits());
  return dc;
}

// The outputs are written only on success, and must then not be null. The pixel buffer comes from
// Storage and passes to the caller.
BOOLEAN DecodePng(const unsigned char* data, uint32_t size, int32_t* w, int32_t* h, uint32_t** pixels) {
  if (!data || !size) return 0;
  QImage img = QImage::fromData(data, static_cast<int>(size), "PNG");
  if (img.isNull()) return 0;
  // Palette, grey and other PNG formats all end up as 32 bits per pixel, which the size and the
  // row copies below rely on.
  img = img.convertToFormat(QImage::Format_ARGB32);
  size_t n = static_cast<size_t>(img.width()) * static_cast<size_t>(img.height());
  void* p = nullptr;
  Storage::Allocate(&p, n * 4);
  for (int y = 0; y < img.height(); ++y)
    memcpy(static_cast<uint32_t*>(p) + static_cast<size_t>(y) * img.width(), img.constScanLine(y),
           static_cast<size_t>(img.width()) * 4);
  *w = img.width();
  *h = img.height();
  *pixels = static_cast<uint32_t*>(p);
  return 1;
}

}  // namespace vbackqt
