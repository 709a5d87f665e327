// The GDI+ flat calls the renderer uses, over Debian's libgdiplus. Only what the
// renderer calls is declared here; types and values follow the documented flat
// API (gdiplus.dll version 1).
#pragma once

#include <cstdint>

namespace gdip {

// Declares the C entry points through which a renderer draws shapes, images and text onto bitmaps,
// with the enums and records they exchange. GdiplusStartup comes before the other calls. Drawing
// then starts from a bitmap, takes a GpGraphics from it, and passes that with pens, brushes,
// paths, fonts and formats to the draw calls. The clip, world transform and smoothing mode live in
// the GpGraphics and affect later calls on it. New objects come back through a pointer-to-pointer
// argument and are released by the matching delete call, while the returned Status tells success
// or failure.
typedef float REAL;
typedef uint32_t ARGB;
typedef char16_t WCHAR;  // UTF-16 code unit
typedef int32_t PixelFormat;

// Ok is zero, so testing the value for nonzero detects failure. The int32_t base keeps the enum
// the size of the C enum the library returns.
enum Status : int32_t {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
};

// Bits 8 to 15 hold the bits per pixel: 0x20 is 32, so a row of 10 pixels takes 40 bytes.
constexpr PixelFormat PixelFormat32bppARGB = 0x26200A;

enum Unit : int32_t { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3 };
enum SmoothingMode : int32_t {
  SmoothingModeDefault = 0,
  SmoothingModeHighSpeed = 1,
  SmoothingModeHighQuality = 2,
  SmoothingModeNone = 3,
  SmoothingModeAntiAlias = 4,
};
enum TextRenderingHint : int32_t { TextRenderingHintAntiAlias = 4 };
enum DashStyle : int32_t {
  DashStyleSolid = 0,
  DashStyleDash = 1,
  DashStyleDot = 2,
  DashStyleDashDot = 3,
  DashStyleDashDotDot = 4,
  DashStyleCustom = 5,
};
// Where two outlines of one direction overlap, a point is enclosed twice: alternate counts 2 as
// even and leaves a hole, winding sees a nonzero total and fills it.
enum FillMode : int32_t { FillModeAlternate = 0, FillModeWinding = 1 };
enum WrapMode : int32_t {
  WrapModeTile = 0,
  WrapModeTileFlipX = 1,
  WrapModeTileFlipY = 2,
  WrapModeTileFlipXY = 3,
  WrapModeClamp = 4,
};
enum LinearGradientMode : int32_t { LinearGradientModeHorizontal = 0, LinearGradientModeVertical = 1 };
// With a scale of 2 already set, a prepended translation by 10 acts before the scale and moves
// output by 20; an appended one acts after it and moves output by 10.
enum MatrixOrder : int32_t { MatrixOrderPrepend = 0, MatrixOrderAppend = 1 };
enum CombineMode : int32_t { CombineModeReplace = 0, CombineModeIntersect = 1 };
enum StringAlignment : int32_t { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };
enum StringTrimming : int32_t { StringTrimmingNone = 0, StringTrimmingCharacter = 1, StringTrimmingWord = 2 };
enum HotkeyPrefix : int32_t { HotkeyPrefixNone = 0, HotkeyPrefixShow = 1, HotkeyPrefixHide = 2 };
// Bits that combine: bold and italic together are 3. This is why GdipCreateFont takes the style as
// a plain int32_t.
enum FontStyle : int32_t {
  FontStyleRegular = 0,
  FontStyleBold = 1,
  FontStyleItalic = 2,
  FontStyleUnderline = 4,
  FontStyleStrikeout = 8,
};
constexpr int32_t StringFormatFlagsNoWrap = 0x1000;
constexpr int32_t StringFormatFlagsMeasureTrailingSpaces = 0x800;
constexpr int32_t StringFormatFlagsNoClip = 0x4000;

struct PointF {
  REAL X;
  REAL Y;
};
struct RectF {
  REAL X;
  REAL Y;
  REAL Width;
  REAL Height;
};
struct Rect {
  int32_t X;
  int32_t Y;
  int32_t Width;
  int32_t Height;
};
// LockBits record. libgdiplus writes a longer record of its own (52 bytes past
// the documented fields in version 6.1), so room is kept behind them.
struct BitmapData {
  // With 8-byte pointers the documented fields end at byte 32 and the tail brings the record to
  // 160. A tail shorter than what the library writes would let GdipBitmapLockBits overrun the
  // caller's variable.
  uint32_t Width;
  uint32_t Height;
  int32_t Stride;
  PixelFormat Format;
  void* Scan0;
  uintptr_t Reserved;
  uint8_t libraryTail[128];
};
constexpr uint32_t ImageLockModeRead = 1;

struct CharacterRange {
  // Counted in UTF-16 code units, so a character outside the basic plane takes two.
  int32_t First;
  int32_t Length;
};

struct GdiplusStartupInput {
  uint32_t GdiplusVersion;
  void* DebugEventCallback;
  int32_t SuppressBackgroundThread;
  int32_t SuppressExternalCodecs;
};
struct GdiplusStartupOutput {
  void* NotificationHook;
  void* NotificationUnhook;
};

// Opaque objects of the library.
struct GpGraphics;
// C++ sees no relation between these incomplete types: passing a GpBitmap as a GpImage, or a
// GpSolidFill as a GpBrush, takes an explicit pointer cast.
struct GpImage;
struct GpBitmap;  // a GpImage
struct GpPen;
struct GpBrush;
struct GpSolidFill;     // a GpBrush
struct GpLineGradient;  // a GpBrush
struct GpPathGradient;  // a GpBrush
struct GpPath;
struct GpMatrix;
struct GpRegion;
struct GpFont;
struct GpFontFamily;
struct GpFontCollection;
struct GpStringFormat;
struct GpImageAttributes;

extern "C" {

Status GdiplusStartup(uintptr_t* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);

// Images and graphics.
Status GdipCreateBitmapFromScan0(int32_t width, int32_t height, int32_t stride, PixelFormat format,
                                 uint8_t* scan0, GpBitmap** bitmap);
Status GdipDisposeImage(GpImage* image);
// The graphics draws into the image's pixels, so the image has to stay alive while it is in use;
// GdipDeleteGraphics releases the graphics separately.
Status GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics);
Status GdipDeleteGraphics(GpGraphics* graphics);
// Scales the source rectangle to fill the destination: a 100 by 50 source drawn to 200 by 100 is
// doubled.
Status GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL dstx, REAL dsty, REAL dstw,
                             REAL dsth, REAL srcx, REAL srcy, REAL srcw, REAL srch, Unit srcUnit,
                             const GpImageAttributes* attributes, void* abortCallback,
                             void* callbackData);
// A successful lock has to be paired with GdipBitmapUnlockBits on the same record; Scan0 is usable
// only between the two.
Status GdipBitmapLockBits(GpBitmap* bitmap, const Rect* rect, uint32_t flags, PixelFormat format,
                          BitmapData* data);
Status GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* data);

Status GdipGraphicsClear(GpGraphics* graphics, ARGB color);  // within the clip

Status GdipSetSmoothingMode(GpGraphics* graphics, SmoothingMode mode);
// Reading the mode first lets a caller change it for one shape and put it back afterwards.
Status GdipGetSmoothingMode(GpGraphics* graphics, SmoothingMode* mode);
Status GdipSetTextRenderingHint(GpGraphics* graphics, TextRenderingHint hint);

// The rectangle is in world coordinates, so the transform in force at the call decides where the
// clip lands.
Status GdipSetClipRect(GpGraphics* graphics, REAL x, REAL y, REAL width, REAL height, CombineMode mode);
Status GdipSetClipRectI(GpGraphics* graphics, int32_t x, int32_t y, int32_t width, int32_t height,
                        CombineMode mode);
Status GdipSetClipPath(GpGraphics* graphics, GpPath* path, CombineMode mode);
Status GdipResetClip(GpGraphics* graphics);
Status GdipGetClipBoundsI(GpGraphics* graphics, Rect* rect);

// World transform.
Status GdipResetWorldTransform(GpGraphics* graphics);
Status GdipTranslateWorldTransform(GpGraphics* graphics, REAL dx, REAL dy, MatrixOrder order);
Status GdipScaleWorldTransform(GpGraphics* graphics, REAL sx, REAL sy, MatrixOrder order);
// The angle is in degrees, and positive turns look clockwise with y pointing down.
Status GdipRotateWorldTransform(GpGraphics* graphics, REAL angle, MatrixOrder order);
Status GdipMultiplyWorldTransform(GpGraphics* graphics, const GpMatrix* matrix, MatrixOrder order);
Status GdipSetWorldTransform(GpGraphics* graphics, GpMatrix* matrix);
Status GdipGetWorldTransform(GpGraphics* graphics, GpMatrix* matrix);

Status GdipCreateMatrix(GpMatrix** matrix);
// A point maps to (m11*x + m21*y + dx, m12*x + m22*y + dy): the elements 2, 0, 0, 3, 10, 20 take
// (1, 1) to (12, 23).
Status GdipCreateMatrix2(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy, GpMatrix** matrix);
Status GdipGetMatrixElements(const GpMatrix* matrix, REAL* elements);  // six values
Status GdipDeleteMatrix(GpMatrix* matrix);

// Pens and brushes.
Status GdipCreatePen1(ARGB color, REAL width, Unit unit, GpPen** pen);
Status GdipCreatePen2(GpBrush* brush, REAL width, Unit unit, GpPen** pen);
Status GdipDeletePen(GpPen* pen);
Status GdipSetPenColor(GpPen* pen, ARGB color);
Status GdipSetPenWidth(GpPen* pen, REAL width);
Status GdipSetPenDashStyle(GpPen* pen, DashStyle style);
Status GdipSetPenMiterLimit(GpPen* pen, REAL limit);

Status GdipCreateSolidFill(ARGB color, GpSolidFill** brush);
Status GdipSetSolidFillColor(GpSolidFill* brush, ARGB color);
// Solid, line and path gradient brushes all go through this call, cast to GpBrush.
Status GdipDeleteBrush(GpBrush* brush);

Status GdipCreateLineBrush(const PointF* p1, const PointF* p2, ARGB c1, ARGB c2, WrapMode wrap,
                           GpLineGradient** brush);
Status GdipCreateLineBrushFromRect(const RectF* rect, ARGB c1, ARGB c2, LinearGradientMode mode,
                                   WrapMode wrap, GpLineGradient** brush);

Status GdipCreatePathGradientFromPath(const GpPath* path, GpPathGradient** brush);

// Paths.
Status GdipCreatePath(FillMode mode, GpPath** path);
Status GdipDeletePath(GpPath* path);
Status GdipResetPath(GpPath* path);
Status GdipSetPathFillMode(GpPath* path, FillMode mode);
Status GdipAddPathEllipse(GpPath* path, REAL x, REAL y, REAL width, REAL height);
// The rectangle bounds the whole ellipse, not just the arc. Angles are degrees clockwise from the
// positive x axis: start 0 with sweep 90 runs from the rightmost point to the lowest.
Status GdipAddPathArc(GpPath* path, REAL x, REAL y, REAL width, REAL height, REAL start, REAL sweep);
Status GdipAddPathLine(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2);
Status GdipClosePathFigure(GpPath* path);
// Replaces curves by line segments; a smaller flatness gives a closer fit with more of them. It
// changes the number of points, so call it before GdipGetPointCount.
Status GdipFlattenPath(GpPath* path, GpMatrix* matrix, REAL flatness);
Status GdipGetPointCount(GpPath* path, int32_t* count);
// The array needs room for count points; take count from GdipGetPointCount, with no change to the
// path in between.
Status GdipGetPathPoints(GpPath* path, PointF* points, int32_t count);

// Drawing.
Status GdipDrawLine(GpGraphics* graphics, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
// Leaves the figure open: 4 points give 3 segments, where GdipDrawPolygon adds a fourth back to
// the start.
Status GdipDrawLines(GpGraphics* graphics, GpPen* pen, const PointF* points, int32_t count);
Status GdipDrawArc(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height,
                   REAL start, REAL sweep);
Status GdipDrawPie(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height,
                   REAL start, REAL sweep);
Status GdipFillPie(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height,
                   REAL start, REAL sweep);
Status GdipDrawEllipse(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height);
Status GdipFillEllipse(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height);
Status GdipDrawBezierI(GpGraphics* graphics, GpPen* pen, int32_t x1, int32_t y1, int32_t x2,
                       int32_t y2, int32_t x3, int32_t y3, int32_t x4, int32_t y4);
// The first curve takes four points and each further one three, starting at the previous end, so
// count is 3n + 1: 7 points make two curves.
Status GdipDrawBeziers(GpGraphics* graphics, GpPen* pen, const PointF* points, int32_t count);
Status GdipDrawPolygon(GpGraphics* graphics, GpPen* pen, const PointF* points, int32_t count);
Status GdipFillPolygon(GpGraphics* graphics, GpBrush* brush, const PointF* points, int32_t count,
                       FillMode mode);
Status GdipDrawRectangle(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height);
Status GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height);
Status GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path);

// Text.
Status GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection* collection,
                                    GpFontFamily** family);
Status GdipDeleteFontFamily(GpFontFamily* family);
// emSize is measured in unit: 12 in UnitPoint equals 16 pixels at 96 dpi, but 12 in UnitPixel
// stays 12.
Status GdipCreateFont(const GpFontFamily* family, REAL emSize, int32_t style, Unit unit, GpFont** font);
Status GdipDeleteFont(GpFont* font);

Status GdipStringFormatGetGenericTypographic(GpStringFormat** format);
// Gives the caller a format of its own to change, leaving the source format as it was; release it
// with GdipDeleteStringFormat.
Status GdipCloneStringFormat(const GpStringFormat* format, GpStringFormat** clone);
Status GdipDeleteStringFormat(GpStringFormat* format);
Status GdipSetStringFormatFlags(GpStringFormat* format, int32_t flags);
Status GdipSetStringFormatAlign(GpStringFormat* format, StringAlignment align);
Status GdipSetStringFormatLineAlign(GpStringFormat* format, StringAlignment align);
Status GdipSetStringFormatTrimming(GpStringFormat* format, StringTrimming trimming);
Status GdipSetStringFormatHotkeyPrefix(GpStringFormat* format, int32_t prefix);
Status GdipSetStringFormatTabStops(GpStringFormat* format, REAL firstTabOffset, int32_t count,
                                   const REAL* tabStops);
// Has to precede GdipMeasureCharacterRanges, which takes the ranges from the format.
Status GdipSetStringFormatMeasurableCharacterRanges(GpStringFormat* format, int32_t count,
                                                    const CharacterRange* ranges);

// length counts UTF-16 code units, or is -1 for zero-terminated text.
Status GdipDrawString(GpGraphics* graphics, const WCHAR* text, int32_t length, const GpFont* font,
                      const RectF* layout, const GpStringFormat* format, const GpBrush* brush);
Status GdipMeasureString(GpGraphics* graphics, const WCHAR* text, int32_t length, const GpFont* font,
                         const RectF* layout, const GpStringFormat* format, RectF* bounds,
                         int32_t* codepointsFitted, int32_t* linesFilled);
// Fills regions the caller has already made with GdipCreateRegion, one per range set on the
// format: 3 ranges need 3 regions. GdipGetRegionBounds then turns each into a rectangle.
Status GdipMeasureCharacterRanges(GpGraphics* graphics, const WCHAR* text, int32_t length,
                                  const GpFont* font, const RectF* layout,
                                  const GpStringFormat* format, int32_t regionCount,
                                  GpRegion** regions);
Status GdipCreateRegion(GpRegion** region);
Status GdipDeleteRegion(GpRegion* region);
Status GdipGetRegionBounds(GpRegion* region, GpGraphics* graphics, RectF* bounds);

}  // extern "C"

}  // namespace gdip
