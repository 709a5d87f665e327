// The anti-aliased renderer (renderer 3) of the views framework on GDI+: float
// coordinates, world transforms and a 32-bit ARGB back buffer per view, copied
// into the view's window once per paint.
#pragma once

#include <cstdint>

#include "basetools/vtree.h"
#include "views/vgr.h"

namespace gdip {
struct GpGraphics;
struct GpBitmap;
struct GpPen;
struct GpSolidFill;
struct GpLineGradient;
struct GpPathGradient;
struct GpFont;
struct GpStringFormat;
struct GpPath;
struct PointF;
}  // namespace gdip

namespace plusdraw {

constexpr int32_t TransformDepth = 64;
// Largest back buffer side; larger views get no buffer and draw nothing.
constexpr int32_t MaxBufferSide = 32767;
// Largest point list accepted from a caller.
constexpr uint32_t MaxPoints = 1u << 24;

class CIconTreeElem : public vtree::CAVLTreeElem {
 public:
  const void* list;
  const vgr::TIcon* icon;
  int32_t a;
  int32_t b;
  int32_t width;
  int32_t height;
  gdip::GpBitmap* bitmap;
  uint32_t* pixels;
  CIconTreeElem();
  int32_t Compare(vtree::CAVLTreeElem* other) override;
  void Done() override;
  void Release();  // bitmap and pixels only
};

class CIconManager : public vtree::CAVLTree {
 public:
  // True on a hit; false when the caller has to (re)build the element's bitmap.
  BOOLEAN Find(const void* list, const vgr::TIcon* icon, CIconTreeElem** element);
  void Done();
};

class CBitmapTreeElem : public vtree::CAVLTreeElem {
 public:
  uint32_t id;
  gdip::GpBitmap* bitmap;
  uint32_t* pixels;
  CBitmapTreeElem();
  int32_t Compare(vtree::CAVLTreeElem* other) override;
  void Done() override;
};

class CBitmapManager : public vtree::CAVLTree {
 public:
  BOOLEAN Find(uint32_t id, CBitmapTreeElem** element);
  void Done();
};

class CGDIPlusDeviceContext : public vgr::CDeviceContext {
 public:
  HWND window;                  // the window the buffer was built for
  HDC handleDC;
  gdip::GpGraphics* graphics;   // on the back buffer; all drawing goes here
  BOOLEAN windowGraphics;       // the copy into the window is possible
  gdip::GpBitmap* buffer;
  int32_t bufferWidth;
  int32_t bufferHeight;
  gdip::GpPen* pen;
  gdip::GpSolidFill* paperBrush;
  gdip::GpLineGradient* lineBrush[2];
  gdip::GpPathGradient* pathBrush[4];
  gdip::GpSolidFill* textBrush;
  gdip::GpFont* font;
  vfont::TFont* fontMadeFrom;   // the framework font `font` was made from
  gdip::GpStringFormat* format;
  gdip::GpPath* path;
  gdip::PointF* points;
  uint32_t pointCapacity;
  char16_t* wide;
  uint32_t wideCapacity;
  CIconManager icons;
  CBitmapManager bitmaps;
  int32_t top;                        // transform stack top, -1 when empty
  float stack[TransformDepth][16];
  BOOLEAN started;                    // holds one reference on GDI+
  // What the GDI+ objects were last set to, so that state copied straight into
  // gc (SetGContext, saved and restored fields) reaches them before drawing.
  uint32_t penColor, penStyle, paperArgb, textArgb;
  int32_t penWidth;
  vgr::CBitmapListElem iconList;

  CGDIPlusDeviceContext();
  ~CGDIPlusDeviceContext() override;

  vgr::TDCId GetId() override;
  BOOLEAN Init(view::CView* view) override;
  void Done() override;
  BOOLEAN InitHDC(HDC hdc) override;
  void DoneHDC() override;
  BOOLEAN InitBuildHDC(HDC hdc) override;
  void DoneBuildHDC() override;
  void InitRect(const vcom::CRect& r, view::CView* view) override;
  void DoneRect() override;
  void NewRect(const vcom::CRect& r) override;
  HDC GetHandleDC() override;

  void SetInk(const vgr::TInk* ink) override;
  void SetPaper(const uint32_t* color) override;
  void SetGCInkColor(uint32_t color) override;
  void SetGCInkStyle(uint32_t style) override;
  void SetGCInkWidth(int32_t width) override;
  void SetGCPaperColor(uint32_t color) override;
  void SetGCFont(vfont::TFont* font) override;
  void SetGCTextJustify(uint32_t justify) override;
  void SetGCTextColor(uint32_t color) override;
  void SetGCWriteMode(uint32_t mode) override;
  int32_t GetGCInkWidth() override;
  int32_t GetMinX() override;
  int32_t GetMinY() override;
  int32_t GetMaxX() override;
  int32_t GetMaxY() override;

  int32_t GetCharW(vfont::TFont* font, uint32_t character) override;
  int32_t GetTextD(vfont::TFont* font) override;
  int32_t GetTextW(vfont::TFont* font, uint32_t high, const char* text) override;
  int32_t GetPTextW(vfont::TFont* font, uint32_t count, const char* text) override;
  void GetTextWidths(vfont::TFont* font, uint32_t count, const char* text, int32_t* widths) override;
  void DrawTextXYWD(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags, uint32_t high,
                    const char* text, int32_t hotkey) override;
  void DrawPTextXYWD(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags, uint32_t count,
                     const char* text, int32_t hotkey) override;
  void SetTextFormatAlignment() override;
  void DrawTextXYWDF(float x, float y, float w, float h, uint32_t flags, uint32_t high,
                     const char* text, int32_t hotkey) override;
  void DrawPTextXYWDF(float x, float y, float w, float h, uint32_t flags, uint32_t count,
                      const char* text, int32_t hotkey) override;

  void Plot(int32_t x, int32_t y) override;
  void Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) override;
  void GradientLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t c1, uint32_t c2) override;
  void PolyLine(uint32_t count, const int32_t* xs, const int32_t* ys) override;
  void PolyLine2(uint32_t count, const vcom::TPoint* points) override;
  void Arc(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1, int32_t y1, int32_t x2,
           int32_t y2) override;
  void Pie(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1, int32_t y1, int32_t x2,
           int32_t y2) override;
  void PieFill(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1, int32_t y1, int32_t x2,
               int32_t y2, BOOLEAN outline) override;
  void Chord(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1, int32_t y1, int32_t x2,
             int32_t y2) override;
  void ChordFill(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1, int32_t y1, int32_t x2,
                 int32_t y2, BOOLEAN outline) override;
  void Circle(int32_t cx, int32_t cy, int32_t r) override;
  void CircleFill(int32_t cx, int32_t cy, int32_t r, BOOLEAN outline) override;
  void Ellipse(int32_t cx, int32_t cy, int32_t rx, int32_t ry) override;
  void EllipseFill(int32_t cx, int32_t cy, int32_t rx, int32_t ry, BOOLEAN outline) override;
  void Ring(int32_t cx, int32_t cy, int32_t rx1, int32_t ry1, int32_t rx2, int32_t ry2) override;
  void RingFill(int32_t cx, int32_t cy, int32_t rx1, int32_t ry1, int32_t rx2, int32_t ry2,
                BOOLEAN outline) override;
  void Bezier(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4,
              int32_t y4) override;
  void PolyBezier(uint32_t count, const int32_t* xs, const int32_t* ys) override;
  void Polygon(uint32_t count, const int32_t* xs, const int32_t* ys) override;
  void PolygonFill(uint32_t count, const int32_t* xs, const int32_t* ys, BOOLEAN outline) override;
  void Polygon2(uint32_t count, const vcom::TPoint* points) override;
  void PolygonFill2(uint32_t count, const vcom::TPoint* points, BOOLEAN outline) override;
  void Rectangle(int32_t x, int32_t y, int32_t w, int32_t h) override;
  void GradientRectangle(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c1, uint32_t c2,
                         BOOLEAN horizontal) override;
  void GradientTriangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                        uint32_t c1, uint32_t c2, uint32_t c3) override;
  void Box(int32_t x, int32_t y, int32_t w, int32_t h) override;
  void BoxFill(int32_t x, int32_t y, int32_t w, int32_t h, BOOLEAN outline) override;
  void RoundedBox(int32_t x, int32_t y, int32_t w, int32_t h, int32_t r) override;
  void RoundedBoxFill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t r, BOOLEAN outline) override;
  void RoundedBox2(int32_t x, int32_t y, int32_t w, int32_t h, int32_t rx, int32_t ry) override;
  void RoundedBoxFill2(int32_t x, int32_t y, int32_t w, int32_t h, int32_t rx, int32_t ry,
                       BOOLEAN outline) override;

  void Frame(int32_t x, int32_t y, int32_t w, int32_t h, int32_t width) override;
  void FrameFill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t width) override;
  void ShadedFrame(int32_t x, int32_t y, int32_t w, int32_t h, int32_t thickness) override;
  void ShadedFrameFill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t thickness) override;
  void ShadedFrameFillRotate(int32_t x, int32_t y, int32_t w, int32_t h, int32_t thickness,
                             uint32_t rotation) override;
  void WindowsFrame(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c1, uint32_t c2,
                    uint32_t c3, uint32_t c4) override;
  void WindowsFrameFill(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c1, uint32_t c2,
                        uint32_t c3, uint32_t c4) override;
  void BorderFrame(int32_t x, int32_t y, int32_t w, int32_t h, int32_t depth, uint32_t flags) override;
  void FrameF(float x, float y, float w, float h, float width) override;
  void FrameFillF(float x, float y, float w, float h, float width) override;
  void ShadedFrameF(float x, float y, float w, float h, float thickness) override;
  void ShadedFrameFillF(float x, float y, float w, float h, float thickness) override;

  void PutIconBitmap(const vgr::TIcon* icon, int32_t x, int32_t y, int32_t w, int32_t h,
                     int32_t srcWidth, int32_t srcHeight) override;

  void GetTransform(float* m) override;
  void SetTransform(const float* m) override;
  void TransformIdentity() override;
  void TransformTranslate(float dx, float dy) override;
  void TransformScale(float sx, float sy) override;
  void TransformRotate(float degrees, float cx, float cy) override;
  void TransformMatrix(const float* m) override;
  void TransformPush() override;
  void TransformPop() override;

  BOOLEAN GetFrameBitmap(uint32_t** pixels, int32_t* width, int32_t* height) override;
  BOOLEAN GetAntialiasMode() override;
  void SetAntialiasMode(BOOLEAN on) override;

  // Copies of the back buffer (0xAARRGGBB, not premultiplied); caller frees with
  // Storage::Free. False without a buffer.
  BOOLEAN ReadBuffer(uint32_t** pixels, int32_t* width, int32_t* height);
  // The first count characters into the wide scratch buffer, terminated, with '&'
  // before the hot-key character; the length written.
  uint32_t Widen(uint32_t count, const char* text, int32_t hotkey);

 protected:
  BOOLEAN InitDeviceResources(view::CView* view);
  void DropBuffer();
  BOOLEAN MakeBuffer(int32_t width, int32_t height);
  void Sync();  // gc fields to pen and brushes
  gdip::PointF* Points(uint32_t count);  // the scratch array, null when too large
  gdip::PointF* FromXY(uint32_t count, const int32_t* xs, const int32_t* ys);
  gdip::PointF* FromPoints(uint32_t count, const vcom::TPoint* p);
  // The ellipse rectangle and GDI+ start and sweep angles of the arc from (x1, y1) to (x2, y2).
  void ArcGeometry(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1, int32_t y1, int32_t x2,
                   int32_t y2, float* rect, float* start, float* sweep);
  void EllipseRect(int32_t cx, int32_t cy, int32_t rx, int32_t ry, BOOLEAN shift, float* r);
  void ShapeEllipse(int32_t cx, int32_t cy, int32_t rx, int32_t ry, BOOLEAN fill, BOOLEAN outline);
  void ShapeChord(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1, int32_t y1, int32_t x2,
                  int32_t y2, BOOLEAN fill, BOOLEAN outline);
  void ShapeRing(int32_t cx, int32_t cy, int32_t rx1, int32_t ry1, int32_t rx2, int32_t ry2,
                 BOOLEAN fill, BOOLEAN outline);
  void ShapeRectangle(float x, float y, float w, float h, BOOLEAN fill, BOOLEAN outline);
  void ShapeRoundedBox(float x, float y, float w, float h, float rx, float ry, BOOLEAN fill,
                       BOOLEAN outline);
  void ShapeShadedFrame(float x, float y, float w, float h, float thickness, BOOLEAN fill);
  void FillRect(float x, float y, float w, float h, uint32_t argb);
  void FillPath(gdip::GpPath* path);  // with the paper brush  // one opaque band
  void ApplyJustify(uint32_t justify);
  void SetStringFormat(gdip::GpStringFormat* f, vfont::TFont* font, uint32_t flags, int32_t hotkey);
  int32_t Measure(vfont::TFont* font, uint32_t count, const char* text, BOOLEAN height);
};

// GDI+ started once per process: every user holds a reference and the last one
// to go shuts it down.
BOOLEAN AcquireGdiplus();
void ReleaseGdiplus();
uint32_t GdiplusUsers();
// GdipInit's own reference: taken (true on success) or given back.
BOOLEAN HoldExportReference(BOOLEAN hold);

// Colour 0xAABBGGRR of the framework to 0xAARRGGBB of GDI+, with the given alpha
// or (keepAlpha) the colour's own top byte.
uint32_t ToArgb(uint32_t color, BOOLEAN keepAlpha);

// The default face name (at most 31 characters), read from the framework's font.
const char* DefaultFaceName();

void Init_();
void Init();

}  // namespace plusdraw

extern "C" {
vgr::CDeviceContext* CreateRendererInstance();
BOOLEAN GdipInit();
void GdipDone();
}
