// Qt backend internals.
#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QRegion>

#include "views/vgr.h"
#include "views/vwin.h"

namespace vqt {

bool OnGuiThread();
void AfterRound();  // per loop round: deferred deletes, menu bar refreshes
void InstallMessageBoxHook();

QColor Color(uint32_t c);
// The palette of the layer's current look (light or dark).
QPalette LookPalette();
QFont* FontOf(vfont::TFont* f);  // never null
QImage IconImage(const vgr::TIcon* icon);

// A device context on a QImage (a window canvas or an off-screen image).
class CQtDC : public vgr::CDeviceContext {
 public:
  QImage* image;
  QImage own;       // off-screen contexts keep their image here
  QPainter painter;
  bool canvas;

  explicit CQtDC(QImage* target);
  ~CQtDC() override;
  vgr::TDCId GetId() override { return vgr::dcRaster; }
  void Done() override;

  void OutPTextXY(int32_t x, int32_t y, uint32_t count, const char* text) override;
  void OutPTextXYWD(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t count, const char* text,
                    int32_t underline) override;
  int32_t OutParagraph(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t high,
                       const char* text) override;
  void Plot(int32_t x, int32_t y) override;
  void Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) override;
  void GradientLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t c1, uint32_t c2) override;
  void Arc(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1, int32_t y1, int32_t x2,
           int32_t y2) override;
  void Pie(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1, int32_t y1, int32_t x2,
           int32_t y2) override;
  void PieFill(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1, int32_t y1, int32_t x2,
               int32_t y2, BOOLEAN outline) override;
  void Ellipse(int32_t cx, int32_t cy, int32_t rx, int32_t ry) override;
  void EllipseFill(int32_t cx, int32_t cy, int32_t rx, int32_t ry, BOOLEAN outline) override;
  void Polygon(uint32_t count, const int32_t* xs, const int32_t* ys) override;
  void PolygonFill(uint32_t count, const int32_t* xs, const int32_t* ys, BOOLEAN outline) override;
  void GradientRectangle(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c1, uint32_t c2,
                         BOOLEAN horizontal) override;
  void RoundedBox(int32_t x, int32_t y, int32_t w, int32_t h, int32_t r) override;
  void RoundedBoxFill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t r, BOOLEAN outline) override;
  void PutBitmap(int32_t x, int32_t y, int32_t w, int32_t h, int32_t srcWidth, int32_t srcHeight,
                 const uint32_t* pixels, uint32_t stride) override;
  void PutIconBitmap(const vgr::TIcon* icon, int32_t x, int32_t y, int32_t w, int32_t h, int32_t srcWidth,
                     int32_t srcHeight) override;
  BOOLEAN GetFrameBitmap(uint32_t** pixels, int32_t* width, int32_t* height) override;
  // A Qt image at (x, y) in view coordinates, at its own device pixel ratio.
  void PutQImage(int32_t x, int32_t y, const QImage& img);
  qreal PixelRatio() const { return image && !image->isNull() ? image->devicePixelRatio() : 1.0; }
  void PutDisplayImage(const vgr::CDisplayImage* image, const vcom::CRect& src, const vcom::CRect& dst,
                       BOOLEAN smooth) override;
  BOOLEAN GetAntialiasMode() override { return antialias; }
  void SetAntialiasMode(BOOLEAN on) override { antialias = on != 0; }

 protected:
  void FillBox(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) override;

 private:
  bool antialias = false;
  // What the painter was last set to: set again only when it changes.
  struct TApplied {
    bool valid = false;
    QRect clip;
    int32_t ox = 0, oy = 0;
    bool antialias = false;
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
  } applied;
  bool Begin();  // painter ready with origin, clip and raster operation; false: draw nothing
  QPen InkPen();
  QBrush PaperBrush(uint32_t color);
};

}  // namespace vqt
