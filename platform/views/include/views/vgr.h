// Graphics of the views framework: graphics contexts, the device-context base
// class, text metrics, icons, stock cursors and monitors.
//
// Colours are 0xAABBGGRR (red in the lowest byte). The raster renderer draws a
// top byte of 0x00 or 0xFF opaque and blends other values; a paper colour of
// exactly 0xFFFFFFFF ("no paper") makes fills use the ink colour.
#pragma once

#include <cstdint>

#include "basetools/vcom.h"
#include "runlib/types.h"
#include "views/vfont.h"
#include "win/base.h"
#include "win/wingeom.h"

namespace view {
class CView;
}

#ifndef R2_BLACK
#define R2_BLACK 1
#define R2_NOTMERGEPEN 2
#define R2_MASKNOTPEN 3
#define R2_NOTCOPYPEN 4
#define R2_MASKPENNOT 5
#define R2_NOT 6
#define R2_XORPEN 7
#define R2_NOTMASKPEN 8
#define R2_MASKPEN 9
#define R2_NOTXORPEN 10
#define R2_NOP 11
#define R2_MERGENOTPEN 12
#define R2_COPYPEN 13
#define R2_MERGEPENNOT 14
#define R2_MERGEPEN 15
#define R2_WHITE 16
#endif

namespace vgr {

typedef uint32_t TDCId;
constexpr TDCId dcRaster = 2;    // the built-in renderer
constexpr TDCId dcPlugin = 3;    // loaded through CreateRendererInstance

constexpr uint32_t NoColor = 0xFFFFFFFFu;

// Write modes of the graphics context.
constexpr uint32_t wmCopy = 0;
constexpr uint32_t wmOr = 1;
constexpr uint32_t wmAnd = 2;
constexpr uint32_t wmXor = 3;      // an outline drawn twice erases itself
constexpr uint32_t wmPattern = 4;  // every other pixel (dotted connectors, halftone)

// Ink styles.
constexpr uint32_t isSolid = 0;
constexpr uint32_t isDash = 1;
constexpr uint32_t isDot = 2;
constexpr uint32_t isDashDot = 3;
constexpr uint32_t isDashDotDot = 4;

// Text justification bits.
constexpr uint32_t jLeft = 0x0;
constexpr uint32_t jHCenter = 0x1;
constexpr uint32_t jRight = 0x2;
constexpr uint32_t jTop = 0x0;
constexpr uint32_t jVCenter = 0x20;
constexpr uint32_t jBottom = 0x80;
constexpr uint32_t jEllipsis = 0x100;   // shorten with "..."
constexpr uint32_t jWordBreak = 0x200;  // paragraphs
constexpr uint32_t jOpaque = 0x400;     // text cells filled with the paper colour

#pragma pack(push, 1)
// A graphics context: 81 bytes; the last byte marks a copy owned by a view.
struct TGContext {
  vfont::TFont* font;
  uint32_t paperColor;
  uint32_t inkColor;
  uint32_t textColor;
  uint32_t lightColor;       // shaded frames: lit sides
  uint32_t shadowColor;      // shaded frames: shaded sides
  uint32_t lightColor2;      // inner lit line
  uint32_t shadowColor2;     // inner shaded line
  uint32_t paperColor2;      // second gradient colour
  int32_t inkWidth;
  uint32_t inkStyle;
  uint32_t writeMode;
  uint32_t justify;
  uint32_t textBack;         // 0 transparent, 1 paper behind text
  int32_t lineSpacing;
  uint32_t frameOptions;
  uint8_t reserved[12];
  uint8_t own;               // nonzero: the view's own copy
};
#pragma pack(pop)
static_assert(sizeof(TGContext) == 81, "graphics context record size");

constexpr uint32_t GContextCount = 48;
// The framework's numbered contexts (0 .. GContextCount - 1); null beyond.
TGContext* GetPGContext(uint32_t number);
void CopyGContext(TGContext* to, const TGContext* from);

struct TInk {
  uint32_t color;
  uint32_t style;
  int32_t width;
};

// An icon: 32-bit pixels 0xAARRGGBB, row by row, not premultiplied.
struct TIcon {
  int32_t width;
  int32_t height;
  uint32_t* pixels;
  int32_t refCount;
  uint32_t resourceId;
  BOOLEAN grey;
  void* backend;
  TIcon* detail;  // the same picture at twice the pixels for dense screens, or null; owned
};
typedef TIcon TIconElem;

// A module's icon resources: a table the module registers when it is loaded.
// Each entry is one image of an icon group: raw pixels or PNG bytes.
struct TIconResource {
  uint32_t id;
  int32_t width;   // for raw pixels
  int32_t height;
  const uint32_t* pixels;       // 0xAARRGGBB, or null
  const unsigned char* png;     // or PNG data
  uint32_t pngSize;
};
// anchor: any address inside the module (null: the program). Returns false when
// the table is empty.
BOOLEAN RegisterIconResources(const void* anchor, const TIconResource* table, uint32_t count);
void ForgetIconResources(const void* anchor);

// Icons from a module's table: the image of the group whose size is nearest to
// the one asked (largest without size). Null when missing.
TIcon* InitResIconNum(HMODULE module, uint32_t id);
TIcon* InitResIconNumWD(HMODULE module, uint32_t id, int32_t width, int32_t height);
TIcon* InitResGrayIconNum(HMODULE module, uint32_t id);
TIcon* InitResGrayIconNumWD(HMODULE module, uint32_t id, int32_t width, int32_t height);
// Normal and grey pair of one group.
BOOLEAN InitResIconsNumWD(HMODULE module, uint32_t id, TIcon** normal, TIcon** grey,
                          int32_t width, int32_t height);
TIcon* CreateIcon(int32_t width, int32_t height, const uint32_t* pixels);
TIcon* CreateGreyIcon(const TIcon* icon);
TIcon* ScaleIcon(const TIcon* icon, int32_t width, int32_t height);
void DoneIcon(TIcon* icon);  // null is fine

// A list of icon bitmaps that renderers share.
class CBitmapListElem : public CLASS {
 public:
  TIcon* icon;
  // Copies the icon's pixels scaled to width x height into buffer (width*height words).
  BOOLEAN GetIconBitmap(TIcon* icon, uint32_t flags, int32_t width, int32_t height,
                        uint32_t options, uint32_t* buffer);
};

// Text metrics on the display.
int32_t GetTextD(vfont::TFont* font);  // line height
int32_t GetTextA(vfont::TFont* font);  // ascent
int32_t GetTextW(vfont::TFont* font, uint32_t high, const char* text);
int32_t GetPTextW(vfont::TFont* font, uint32_t count, const char* text);
int32_t GetCharW(vfont::TFont* font, uint32_t character);
// x of character index `at` in the first count characters, laid out as painted
// (tabs expand to 8 spaces from start).
int32_t GetPosPTextW(vfont::TFont* font, uint32_t count, const char* text, uint32_t at);
// Character index at pixel x within count characters.
uint32_t GetPTextIndex(vfont::TFont* font, uint32_t count, const char* text, int32_t x);
int32_t GetParagraphD(vfont::TFont* font, int32_t width, uint32_t high, const char* text);
int32_t GetTextEscapement(vfont::TFont* font);  // tenths of a degree

// Colour i of n between main and alternate.
uint32_t Interpolate(uint32_t main, uint32_t alternate, uint32_t n, uint32_t i);
// Corrects a frame thickness for a w x h box and tells which sides are drawn.
void ShadowThicknessCorr(int32_t w, int32_t h, const TGContext* gc, uint32_t flags,
                         int32_t* thickness, BOOLEAN* top, BOOLEAN* bottom, BOOLEAN* left,
                         BOOLEAN* right);

// Stock mouse cursors: 0 arrow, 7 text beam, 11 wait, 12 cross, 13 hand,
// 14..22 sizing and moving (14 NW-SE, 15 N-S, 16 NE-SW, 17 W-E, 18 NW-SE,
// 19 split W-E, 20 split N-S, 21 W-E, 22 grab).
void SetStockMouse(uint32_t cursor);
uint32_t GetStockMouse();

// The rectangle of the monitor that holds the point (x, y, width, height).
BOOLEAN GetMonitorRect(int32_t x, int32_t y, vcom::CRect* r);
uint32_t GetMonitorCount();

// Window opacity (flag 2: alpha used).
BOOLEAN SetLayeredWindowAttributes(HWND hwnd, uint32_t colorKey, uint8_t alpha, uint32_t flags);

extern HDC hDispDC;  // the display context

// An image kept in the screen's own form (premultiplied 0xAARRGGBB) for a
// view that draws the same pixels many times (the image view): made once, its
// rows written by the owner, drawn scaled without conversion.
class CDisplayImage : public CLASS {
 public:
  int32_t width;
  int32_t height;
  uint32_t stride;  // pixels per row
  uint32_t* bits;   // premultiplied; null before Create

  CDisplayImage();
  ~CDisplayImage();
  CDisplayImage(const CDisplayImage&) = delete;
  CDisplayImage& operator=(const CDisplayImage&) = delete;
  // False (and no image) when the size is not positive or too large to hold.
  BOOLEAN Create(int32_t width, int32_t height);
  void Release();
  // Takes non-premultiplied 0xAARRGGBB pixels into the image at (x, y).
  void SetARGB(int32_t x, int32_t y, int32_t w, int32_t h, const uint32_t* pixels, uint32_t pixelStride);
  uint32_t* Row(int32_t y) const { return bits + static_cast<size_t>(y) * stride; }
};

// The drawing context. Coordinates are in the view being painted. The base class
// keeps the state and composes the compound operations from the primitives;
// renderers override the primitives.
class CDeviceContext : public CLASS {
 public:
  view::CView* view;
  uint32_t kind;        // renderer's own word
  TGContext gc;         // the current drawing state
  vcom::CRect rect;     // the view's rectangle in the target (InitRect)
  vcom::CRect clip;     // painting range, view coordinates
  int32_t originX;      // view origin in the target
  int32_t originY;
  uint32_t rop2;        // raster operation (R2_*), R2_COPYPEN normally
  BOOLEAN active;       // between InitHDC and DoneHDC
  BOOLEAN printing;
  HDC hdc;

  CDeviceContext();
  virtual ~CDeviceContext();

  virtual TDCId GetId();
  virtual BOOLEAN Init(view::CView* view);
  virtual void Done();
  virtual BOOLEAN InitHDC(HDC hdc);
  virtual void DoneHDC();
  virtual BOOLEAN InitBuildHDC(HDC hdc);
  virtual void DoneBuildHDC();
  virtual void InitRect(const vcom::CRect& r, view::CView* view);
  virtual void DoneRect();
  virtual void NewRect(const vcom::CRect& r);
  virtual HDC GetHandleDC();

  // State.
  virtual void SetGContext(const TGContext* context);
  virtual void SetInk(const TInk* ink);
  virtual void SetPaper(const uint32_t* color);
  virtual void SetGCInkColor(uint32_t color);
  virtual void SetGCInkStyle(uint32_t style);
  virtual void SetGCInkWidth(int32_t width);
  virtual void SetGCPaperColor(uint32_t color);
  virtual void SetGCFont(vfont::TFont* font);
  virtual void SetGCTextJustify(uint32_t justify);
  virtual void SetGCTextColor(uint32_t color);
  virtual void SetGCWriteMode(uint32_t mode);
  virtual uint32_t SetROP2(uint32_t rop);  // returns the previous one
  virtual uint32_t GetROP2();
  uint32_t GetGCInkColor() const { return gc.inkColor; }
  uint32_t GetGCPaperColor() const { return gc.paperColor; }
  uint32_t GetGCTextColor() const { return gc.textColor; }
  uint32_t GetGCWriteMode() const { return gc.writeMode; }
  virtual int32_t GetGCInkWidth();

  // Clip: the painting range in view coordinates (inclusive max).
  virtual void SetClipRect(const vcom::CRect& r);
  virtual int32_t GetMinX();
  virtual int32_t GetMinY();
  virtual int32_t GetMaxX();
  virtual int32_t GetMaxY();

  // Text.
  virtual int32_t GetCharW(vfont::TFont* font, uint32_t character);
  virtual int32_t GetTextD(vfont::TFont* font);
  virtual int32_t GetTextW(vfont::TFont* font, uint32_t high, const char* text);
  virtual int32_t GetPTextW(vfont::TFont* font, uint32_t count, const char* text);
  virtual void GetTextWidths(vfont::TFont* font, uint32_t count, const char* text,
                             int32_t* widths);
  // The text at (x, y) (top left of the line), text colour, current font.
  virtual void OutPTextXY(int32_t x, int32_t y, uint32_t count, const char* text);
  void OutTextXY(int32_t x, int32_t y, uint32_t high, const char* text);
  void OutTextXY(int32_t x, int32_t y, const char* text);
  // In the box, by the justification, cut at the box; underline: index of the
  // underlined character or -1.
  virtual void OutPTextXYWD(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t count,
                            const char* text, int32_t underline);
  void OutTextXYWD(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t high, const char* text);
  void OutTextUXYWD(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t high,
                    const char* text, int32_t underline);
  virtual void DrawTextXYWD(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags,
                            uint32_t high, const char* text, int32_t hotkey);
  virtual void DrawPTextXYWD(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags,
                             uint32_t count, const char* text, int32_t hotkey);
  // Word-wrapped paragraph in the box; returns the height used.
  virtual int32_t OutParagraph(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t high,
                               const char* text);

  // Shapes. Lines and outlines use the ink; fills the paper.
  virtual void Plot(int32_t x, int32_t y);
  virtual void Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  virtual void GradientLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t c1,
                            uint32_t c2);
  virtual void PolyLine(uint32_t count, const int32_t* xs, const int32_t* ys);
  virtual void PolyLine2(uint32_t count, const vcom::TPoint* points);
  virtual void Arc(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1, int32_t y1,
                   int32_t x2, int32_t y2);
  virtual void Pie(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1, int32_t y1,
                   int32_t x2, int32_t y2);
  virtual void PieFill(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1, int32_t y1,
                       int32_t x2, int32_t y2, BOOLEAN outline);
  virtual void Circle(int32_t cx, int32_t cy, int32_t r);
  virtual void CircleFill(int32_t cx, int32_t cy, int32_t r, BOOLEAN outline);
  virtual void Ellipse(int32_t cx, int32_t cy, int32_t rx, int32_t ry);
  virtual void EllipseFill(int32_t cx, int32_t cy, int32_t rx, int32_t ry, BOOLEAN outline);
  virtual void Ring(int32_t cx, int32_t cy, int32_t rx1, int32_t ry1, int32_t rx2, int32_t ry2);
  virtual void RingFill(int32_t cx, int32_t cy, int32_t rx1, int32_t ry1, int32_t rx2,
                        int32_t ry2, BOOLEAN outline);
  virtual void Bezier(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                      int32_t x4, int32_t y4);
  virtual void Polygon(uint32_t count, const int32_t* xs, const int32_t* ys);
  virtual void PolygonFill(uint32_t count, const int32_t* xs, const int32_t* ys,
                           BOOLEAN outline);
  virtual void Polygon2(uint32_t count, const vcom::TPoint* points);
  virtual void PolygonFill2(uint32_t count, const vcom::TPoint* points, BOOLEAN outline);
  // Fills the box with the paper colour (with the ink when there is no paper).
  virtual void Rectangle(int32_t x, int32_t y, int32_t w, int32_t h);
  virtual void GradientRectangle(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c1,
                                 uint32_t c2, BOOLEAN horizontal);
  // rotation 0..3: quarter turns of the gradient direction.
  virtual void GradientRectangleRotate(int32_t x, int32_t y, int32_t w, int32_t h,
                                       uint32_t rotation);
  virtual void GradientTriangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                                int32_t y3, uint32_t c1, uint32_t c2, uint32_t c3);
  virtual void Box(int32_t x, int32_t y, int32_t w, int32_t h);  // outline
  virtual void BoxFill(int32_t x, int32_t y, int32_t w, int32_t h, BOOLEAN outline);
  virtual void RoundedBox(int32_t x, int32_t y, int32_t w, int32_t h, int32_t r);
  virtual void RoundedBoxFill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t r,
                              BOOLEAN outline);
  // Frames.
  virtual void Frame(int32_t x, int32_t y, int32_t w, int32_t h, int32_t width);
  virtual void FrameFill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t width);
  // Raised for a positive thickness, sunken for a negative one.
  virtual void ShadedFrame(int32_t x, int32_t y, int32_t w, int32_t h, int32_t thickness);
  virtual void ShadedFrameFill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t thickness);
  virtual void ShadedFrameFillRotate(int32_t x, int32_t y, int32_t w, int32_t h,
                                     int32_t thickness, uint32_t rotation);
  virtual void WindowsFrame(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c1,
                            uint32_t c2, uint32_t c3, uint32_t c4);
  virtual void WindowsFrameFill(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c1,
                                uint32_t c2, uint32_t c3, uint32_t c4);
  virtual void BorderFrame(int32_t x, int32_t y, int32_t w, int32_t h, int32_t depth,
                           uint32_t flags);
  // Icons and bitmaps (0xAARRGGBB pixels, alpha blended).
  virtual void PutIcon(const TIcon* icon, int32_t x, int32_t y);
  virtual void PutIconWD(const TIcon* icon, int32_t x, int32_t y, int32_t w, int32_t h);
  virtual void PutIconBitmap(const TIcon* icon, int32_t x, int32_t y, int32_t w, int32_t h,
                             int32_t srcWidth, int32_t srcHeight);
  virtual void PutBitmap(int32_t x, int32_t y, int32_t w, int32_t h, int32_t srcWidth,
                         int32_t srcHeight, const uint32_t* pixels, uint32_t stride);
  // The painted pixels of the view (0xAARRGGBB, width x height), caller frees with
  // Storage::Free. False when the renderer keeps none.
  virtual BOOLEAN GetFrameBitmap(uint32_t** pixels, int32_t* width, int32_t* height);
  virtual BOOLEAN GetAntialiasMode();
  virtual void SetAntialiasMode(BOOLEAN on);

  // Operations of renderers with float coordinates and world transforms. The base
  // class draws them with the integer operations and keeps no transform.
  virtual void Chord(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1, int32_t y1,
                     int32_t x2, int32_t y2);
  virtual void ChordFill(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1, int32_t y1,
                         int32_t x2, int32_t y2, BOOLEAN outline);
  virtual void PolyBezier(uint32_t count, const int32_t* xs, const int32_t* ys);
  virtual void RoundedBox2(int32_t x, int32_t y, int32_t w, int32_t h, int32_t rx, int32_t ry);
  virtual void RoundedBoxFill2(int32_t x, int32_t y, int32_t w, int32_t h, int32_t rx, int32_t ry,
                               BOOLEAN outline);
  // Matrices are 16 floats, row-major 4 x 4; the 2D part is elements 0, 1, 4, 5, 12, 13.
  virtual void GetTransform(float* m);
  virtual void SetTransform(const float* m);
  virtual void TransformIdentity();
  virtual void TransformTranslate(float dx, float dy);
  virtual void TransformScale(float sx, float sy);
  virtual void TransformRotate(float degrees, float cx, float cy);
  virtual void TransformMatrix(const float* m);
  virtual void TransformPush();
  virtual void TransformPop();
  virtual void SetTextFormatAlignment();
  virtual void DrawTextXYWDF(float x, float y, float w, float h, uint32_t flags, uint32_t high,
                             const char* text, int32_t hotkey);
  virtual void DrawPTextXYWDF(float x, float y, float w, float h, uint32_t flags, uint32_t count,
                              const char* text, int32_t hotkey);
  virtual void FrameF(float x, float y, float w, float h, float width);
  virtual void FrameFillF(float x, float y, float w, float h, float width);
  virtual void ShadedFrameF(float x, float y, float w, float h, float thickness);
  virtual void ShadedFrameFillF(float x, float y, float w, float h, float thickness);

 protected:
  // Renderer primitives of the base compositions.
  virtual void FillBox(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color);

 public:
  // The part src of the image (image pixels) into the box dst (view
  // coordinates): enlarged as whole pixels, reduced smoothly when smooth is set
  // (else by picking pixels). The drawing state stays between calls of a paint.
  virtual void PutDisplayImage(const CDisplayImage* image, const vcom::CRect& src, const vcom::CRect& dst,
                               BOOLEAN smooth);
};

// A context drawing into an image of its own (off-screen), made by the GUI backend.
class CGDIMemoryContext : public CLASS {
 public:
  CDeviceContext* dc;
  int32_t width;
  int32_t height;
  CGDIMemoryContext();
  BOOLEAN Init(HDC screen, int32_t width, int32_t height, const TGContext* gc);
  void Done();
  // Pixels 0xAARRGGBB, width x height; valid until Done.
  const uint32_t* Bits();
};

// For renderers that draw into a back buffer of their own: copies the view's
// pixels (0xAARRGGBB, not premultiplied, alpha blended; width x height from the
// view's top left, stride in pixels) into the image of the view's window, within
// the part of the view that is being painted. False when the view has no window.
BOOLEAN CopyToWindow(view::CView* v, const uint32_t* pixels, int32_t width, int32_t height,
                     int32_t stride);

// A context of the given renderer (2 built-in; 3 from the plug-in renderer);
// falls back to 2 when the plug-in cannot be loaded. Caller calls Done, delete.
CDeviceContext* CreateDeviceContext(TDCId id);

void Init_();

}  // namespace vgr
