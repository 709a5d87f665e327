// Renderer entry, the context's GDI+ resources and its drawing state.
#include <cmath>
#include <cstring>
#include <mutex>

#include "gdiplus/gdipflat.h"
#include "plusdraw/plusdraw.h"
#include "runlib/Storage.h"
#include "views/vcore.h"
#include "views/vfont.h"
#include "views/vimage.h"
#include "views/view.h"
#include "views/vwin.h"

using namespace gdip;

namespace plusdraw {

namespace {

// Starts GDI+ for the process, counts its users, and manages each context's back buffer, drawing
// objects and transform stack. InitHDC creates what is missing and saves the transform; DoneHDC
// restores it and copies the buffer into the window, while InitRect and DoneRect set and lift the
// clip in between. The setters write a value to the GDI+ object, to gc and to a shadow field, and
// Sync compares the last two to carry over values put straight into gc. Without a buffer, graphics
// is null and the methods here skip their GDI+ work or use the base class. Done frees everything
// and gives the context's GDI+ reference back.
std::mutex gStartLock;
uintptr_t gToken = 0;
uint32_t gUsers = 0;
// Stays 1 after the first successful start, even when gUsers falls back to 0.
BOOLEAN gStarted = 0;
BOOLEAN gExported = 0;  // the reference GdipInit holds
char gFaceName[32] = "DejaVu Sans";
int gInitCount = 0;

GpBrush* B(GpSolidFill* b) { return reinterpret_cast<GpBrush*>(b); }

}  // namespace

// A failed start leaves the count alone, so the next caller tries again. Each success needs one
// ReleaseGdiplus.
BOOLEAN AcquireGdiplus() {
  std::lock_guard<std::mutex> lock(gStartLock);
  if (!gStarted) {
    GdiplusStartupInput in{1, nullptr, 0, 0};
    if (GdiplusStartup(&gToken, &in, nullptr) != Ok) return 0;
    gStarted = 1;
  }
  ++gUsers;
  return 1;
}

void ReleaseGdiplus() {
  std::lock_guard<std::mutex> lock(gStartLock);
  // A surplus release is ignored; otherwise the unsigned count would wrap to its largest value.
  if (gUsers == 0) return;
  // The last user gone leaves GDI+ started: libgdiplus's GdiplusShutdown ends
  // fontconfig for the whole process (FcFini), which aborts while the GUI still
  // holds fontconfig objects. Starting again is then never needed.
  --gUsers;
}

// Holds at most one reference however often it is asked: after two GdipInit calls a single
// GdipDone gives it back. A failed start leaves gExported 0, so a later call can try again.
BOOLEAN HoldExportReference(BOOLEAN hold) {
  if (hold && !gExported) gExported = AcquireGdiplus();
  if (!hold && gExported) {
    gExported = 0;
    ReleaseGdiplus();
  }
  return gExported;
}

uint32_t GdiplusUsers() {
  std::lock_guard<std::mutex> lock(gStartLock);
  return gUsers;
}

// Red and blue change places and green stays. 0x80FF4020 becomes 0x802040FF with keepAlpha and
// 0xFF2040FF without it.
uint32_t ToArgb(uint32_t c, BOOLEAN keepAlpha) {
  uint32_t a = keepAlpha ? (c & 0xFF000000u) : 0xFF000000u;
  return a | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

const char* DefaultFaceName() { return gFaceName; }

void Init() {
  LOGFONTA log;
  // With no framework font, or one without a face name, the name held so far remains.
  if (vfont::DefaultFont && vfont::GetFontInfo(vfont::DefaultFont, &log) && log.lfFaceName[0]) {
    strncpy(gFaceName, log.lfFaceName, 31);
    // strncpy writes no terminator when the source has 31 characters or more.
    gFaceName[31] = 0;
  }
}

namespace {
// The library's entry on loading: the default face name, when the framework's font
// exists by then (Init_ reads it again).
__attribute__((constructor)) void LibraryAttach() { Init(); }
}  // namespace

void Init_() {
  // The count rises before the modules are initialised, so a call that comes back here from one of
  // them returns at once.
  if (gInitCount++) return;
  // view, vcore, vgr, vfont and vimage (the framework has no separate factory module).
  view::Init_();
  vcore::Init_();
  vgr::Init_();
  vfont::Init_();
  vimage::Init_();
  // Runs after vfont::Init_, so that a default font created there is picked up.
  Init();
}

// --- the context ----------------------------------------------------------------

CGDIPlusDeviceContext::CGDIPlusDeviceContext()
    : window(nullptr),
      handleDC(nullptr),
      graphics(nullptr),
      windowGraphics(0),
      buffer(nullptr),
      bufferWidth(0),
      bufferHeight(0),
      pen(nullptr),
      paperBrush(nullptr),
      lineBrush{nullptr, nullptr},
      pathBrush{nullptr, nullptr, nullptr, nullptr},
      textBrush(nullptr),
      font(nullptr),
      fontMadeFrom(nullptr),
      format(nullptr),
      path(nullptr),
      points(nullptr),
      pointCapacity(0),
      wide(nullptr),
      wideCapacity(0),
      top(-1),
      started(0),
      penColor(0),
      penStyle(0),
      paperArgb(0),
      textArgb(0),
      penWidth(-1) {
  kind = 39;
  memset(stack, 0, sizeof stack);
  iconList.icon = nullptr;
}

// Done may have run before: it clears what it frees, so a second run finds nothing left to
// release.
CGDIPlusDeviceContext::~CGDIPlusDeviceContext() { Done(); }

vgr::TDCId CGDIPlusDeviceContext::GetId() { return vgr::dcPlugin; }

void CGDIPlusDeviceContext::DropBuffer() {
  // The graphics object draws on the bitmap, so it is deleted first.
  if (graphics) GdipDeleteGraphics(graphics);
  if (buffer) GdipDisposeImage(reinterpret_cast<GpImage*>(buffer));
  graphics = nullptr;
  buffer = nullptr;
  windowGraphics = 0;
  bufferWidth = bufferHeight = 0;
}

BOOLEAN CGDIPlusDeviceContext::MakeBuffer(int32_t w, int32_t h) {
  DropBuffer();
  // A side of 0 or beyond what GDI+ handles gives no buffer: nothing is drawn.
  if (w <= 0 || h <= 0 || w > MaxBufferSide || h > MaxBufferSide) return 0;
  // Set before the bitmap exists, so it can be 1 without a buffer; the copy in DoneHDC and the
  // read in GetFrameBitmap depend on a test of buffer as well.
  windowGraphics = 1;
  // With no memory passed in, GDI+ allocates the pixels and owns them, so disposing of the image
  // frees them too.
  if (GdipCreateBitmapFromScan0(w, h, 0, PixelFormat32bppARGB, nullptr, &buffer) != Ok) {
    buffer = nullptr;
    return 0;
  }
  if (GdipGetImageGraphicsContext(reinterpret_cast<GpImage*>(buffer), &graphics) != Ok) {
    graphics = nullptr;
    DropBuffer();
    return 0;
  }
  // The size is recorded only once bitmap and graphics both exist, so a nonzero size implies a
  // usable buffer.
  bufferWidth = w;
  bufferHeight = h;
  GdipSetTextRenderingHint(graphics, TextRenderingHintAntiAlias);
  GdipSetSmoothingMode(graphics, SmoothingModeDefault);
  return 1;
}

// Creates only what is missing, so it can run at each paint. It returns 0 when GDI+ does not start
// or there is no view, but 1 even when no buffer could be made; drawing code must therefore still
// test graphics.
BOOLEAN CGDIPlusDeviceContext::InitDeviceResources(view::CView* v) {
  // CreateRendererInstance sets started beforehand, so its reference is not taken a second time
  // here.
  if (!started) {
    if (!AcquireGdiplus()) return 0;
    started = 1;
  }
  if (!v) return 0;
  this->view = v;
  // No window handles here: the view's window (or its window object) keys the buffer.
  vwin::CWindow* w = v->GetWindow();
  HWND h = v->GetWindowHandle();
  // Without a window handle the window object's address serves as the key; it is only compared.
  if (!h) h = reinterpret_cast<HWND>(w);
  if (h != window) DropBuffer();
  window = h;
  // An existing buffer is kept even if the view's size has changed; NewRect is what replaces it.
  if (!graphics) MakeBuffer(v->rect.width, v->rect.height);
  if (!pen) {
    GdipCreatePen1(0xFF000000u, 1.0f, UnitWorld, &pen);
    penColor = 0;
    penWidth = 1;
    penStyle = 0;
  }
  if (!paperBrush) {
    GdipCreateSolidFill(0xFF000000u, &paperBrush);
    // Despite the name, this holds the framework's 0xAABBGGRR value, as SetGCPaperColor stores it.
    // Opaque black reads the same in both orders.
    paperArgb = 0xFF000000u;
  }
  if (!textBrush) {
    GdipCreateSolidFill(0xFF000000u, &textBrush);
    textArgb = 0xFF000000u;
  }
  if (!format) {
    GpStringFormat* generic = nullptr;
    if (GdipStringFormatGetGenericTypographic(&generic) == Ok && generic) {
      // The generic format is shared, so the hot-key setting goes on a private copy.
      GdipCloneStringFormat(generic, &format);
      if (format) GdipSetStringFormatHotkeyPrefix(format, HotkeyPrefixHide);
    }
  }
  // Must come before the path gradients below, which are made from it.
  if (!path) GdipCreatePath(FillModeAlternate, &path);
  for (GpLineGradient*& b : lineBrush) {
    if (b) continue;
    RectF r{0, 0, 10, 1};
    if (GdipCreateLineBrushFromRect(&r, 0xFF000000u, 0xFF000000u, LinearGradientModeHorizontal,
                                    WrapModeTile, &b) != Ok)
      b = nullptr;
  }
  for (GpPathGradient*& b : pathBrush) {
    // An empty path gives no brush on this GDI+; the triangles make their own.
    if (!b && path && GdipCreatePathGradientFromPath(path, &b) != Ok) b = nullptr;
  }
  return 1;
}

BOOLEAN CGDIPlusDeviceContext::Init(view::CView* v) {
  CDeviceContext::Init(v);
  return InitDeviceResources(v);
}

// Frees the GDI+ objects and both caches while the reference is still held, because the cached
// elements dispose of GDI+ images too. The context can be initialised again afterwards: the
// pointers are null and started is 0, so InitDeviceResources builds everything anew.
void CGDIPlusDeviceContext::Done() {
  CDeviceContext::Done();
  Storage::Free(&points);
  Storage::Free(&wide);
  pointCapacity = wideCapacity = 0;
  if (pen) GdipDeletePen(pen);
  if (paperBrush) GdipDeleteBrush(B(paperBrush));
  if (textBrush) GdipDeleteBrush(B(textBrush));
  for (GpLineGradient*& b : lineBrush) {
    if (b) GdipDeleteBrush(reinterpret_cast<GpBrush*>(b));
    b = nullptr;
  }
  for (GpPathGradient*& b : pathBrush) {
    if (b) GdipDeleteBrush(reinterpret_cast<GpBrush*>(b));
    b = nullptr;
  }
  if (format) GdipDeleteStringFormat(format);
  if (font) GdipDeleteFont(font);
  if (path) GdipDeletePath(path);
  pen = nullptr;
  paperBrush = textBrush = nullptr;
  format = nullptr;
  font = nullptr;
  fontMadeFrom = nullptr;
  path = nullptr;
  DropBuffer();
  icons.Done();
  bitmaps.Done();
  window = nullptr;
  if (started) {
    started = 0;
    ReleaseGdiplus();
  }
}

// Answers 1 and pushes the transform even when the resources failed, so that the pop in DoneHDC
// has its partner.
BOOLEAN CGDIPlusDeviceContext::InitHDC(HDC h) {
  if (InitDeviceResources(this->view)) {
    handleDC = h;
    hdc = h;
    // A new buffer starts with default smoothing, so the mode is set again for each paint.
    SetAntialiasMode(1);
  }
  active = 1;
  TransformPush();
  return 1;
}

void CGDIPlusDeviceContext::DoneHDC() {
  // Takes back the push from InitHDC. Pushes and pops made during the paint must balance, or
  // another level is restored here.
  TransformPop();
  if (windowGraphics && buffer) {
    // The one copy of this paint into the window.
    BitmapData d;
    memset(&d, 0, sizeof d);
    // The whole buffer is copied, whatever clip was set during the paint.
    Rect r{0, 0, bufferWidth, bufferHeight};
    if (GdipBitmapLockBits(buffer, &r, ImageLockModeRead, PixelFormat32bppARGB, &d) == Ok) {
      // Stride counts bytes and the copy expects pixels: 400 bytes make 100 pixels. The locked
      // memory may be used only until the unlock.
      vgr::CopyToWindow(this->view, static_cast<const uint32_t*>(d.Scan0), bufferWidth, bufferHeight,
                        d.Stride / 4);
      GdipBitmapUnlockBits(buffer, &d);
    }
  }
  active = 0;
}

// Unlike InitHDC, this leaves transform and smoothing alone, so DoneBuildHDC has nothing to pop,
// and it copies nothing to the window.
BOOLEAN CGDIPlusDeviceContext::InitBuildHDC(HDC h) {
  if (InitDeviceResources(this->view)) {
    handleDC = h;
    hdc = h;
  }
  active = 1;
  return 1;
}

void CGDIPlusDeviceContext::DoneBuildHDC() { active = 0; }

void CGDIPlusDeviceContext::InitRect(const vcom::CRect& r, view::CView*) {
  rect = r;
  if (!graphics) return;
  // Replaces the previous clip instead of intersecting with it, and comes before the clear so that
  // the clear stays inside the rectangle.
  GdipSetClipRect(graphics, static_cast<REAL>(r.left), static_cast<REAL>(r.top),
                  static_cast<REAL>(r.width), static_cast<REAL>(r.height), CombineModeReplace);
  // The buffer is blended into the window: what an earlier paint left in this
  // rectangle would show through a transparent paper, so it goes first.
  GdipGraphicsClear(graphics, 0);
}

void CGDIPlusDeviceContext::DoneRect() {
  if (graphics) GdipResetClip(graphics);
  rect.Clear();
}

// Only the size of r counts. The old pixels are lost, and the new graphics object starts with the
// identity transform and default smoothing.
void CGDIPlusDeviceContext::NewRect(const vcom::CRect& r) { MakeBuffer(r.width, r.height); }

HDC CGDIPlusDeviceContext::GetHandleDC() { return handleDC; }

BOOLEAN CGDIPlusDeviceContext::ReadBuffer(uint32_t** out, int32_t* w, int32_t* h) {
  // Cleared first, so the caller sees null on the failures that follow.
  if (out) *out = nullptr;
  if (!buffer || !out) return 0;
  BitmapData d;
  memset(&d, 0, sizeof d);
  Rect r{0, 0, bufferWidth, bufferHeight};
  if (GdipBitmapLockBits(buffer, &r, ImageLockModeRead, PixelFormat32bppARGB, &d) != Ok) return 0;
  size_t n = static_cast<size_t>(bufferWidth) * static_cast<size_t>(bufferHeight);
  Storage::Allocate(out, n * 4);
  // Copies row by row because the locked rows are Stride bytes apart, while the result is packed:
  // in a buffer 100 pixels wide, row 2 starts at pixel 200.
  for (int32_t y = 0; y < bufferHeight; ++y)
    memcpy(*out + static_cast<size_t>(y) * bufferWidth,
           static_cast<const uint8_t*>(d.Scan0) + static_cast<ptrdiff_t>(y) * d.Stride,
           static_cast<size_t>(bufferWidth) * 4);
  GdipBitmapUnlockBits(buffer, &d);
  if (w) *w = bufferWidth;
  if (h) *h = bufferHeight;
  return 1;
}

BOOLEAN CGDIPlusDeviceContext::GetFrameBitmap(uint32_t** out, int32_t* w, int32_t* h) {
  if (out) *out = nullptr;
  if (!windowGraphics || !ReadBuffer(out, w, h)) return 0;
  // Over a white background, as a screen bitmap would show it.
  size_t n = static_cast<size_t>(bufferWidth) * static_cast<size_t>(bufferHeight);
  for (size_t i = 0; i < n; ++i) {
    uint32_t p = (*out)[i], a = p >> 24, o = 0xFF000000u;
    for (int s = 0; s < 24; s += 8) {
      uint32_t c = (p >> s) & 0xFF;
      // Adding 127 before the division rounds to the nearest value. Alpha 0 gives 255, plain
      // white; black at alpha 128 gives (255 * 127 + 127) / 255 = 127. The result's own alpha is
      // 255 throughout.
      o |= ((c * a + 255 * (255 - a) + 127) / 255) << s;
    }
    (*out)[i] = o;
  }
  return 1;
}

// The clip bounds come back in world coordinates, so the answer shifts with the current transform.
// The three methods below work likewise, and without graphics the base class answers.
int32_t CGDIPlusDeviceContext::GetMinX() {
  Rect r{0, 0, 0, 0};
  if (!graphics || GdipGetClipBoundsI(graphics, &r) != Ok) return CDeviceContext::GetMinX();
  return r.X;
}
int32_t CGDIPlusDeviceContext::GetMinY() {
  Rect r{0, 0, 0, 0};
  if (!graphics || GdipGetClipBoundsI(graphics, &r) != Ok) return CDeviceContext::GetMinY();
  return r.Y;
}
int32_t CGDIPlusDeviceContext::GetMaxX() {
  Rect r{0, 0, 0, 0};
  if (!graphics || GdipGetClipBoundsI(graphics, &r) != Ok) return CDeviceContext::GetMaxX();
  // This is the edge just past the last column: X 10 and Width 20 give 30.
  return r.X + r.Width;
}
int32_t CGDIPlusDeviceContext::GetMaxY() {
  Rect r{0, 0, 0, 0};
  if (!graphics || GdipGetClipBoundsI(graphics, &r) != Ok) return CDeviceContext::GetMaxY();
  return r.Y + r.Height;
}

// --- drawing state ----------------------------------------------------------------

namespace {
DashStyle ToDash(uint32_t style, BOOLEAN* known) {
  *known = 1;
  switch (style) {
    case 0: return DashStyleSolid;
    case 1: return DashStyleDash;
    case 2: return DashStyleDot;
    case 3: return DashStyleDashDot;
    case 4: return DashStyleDashDotDot;
    case 7: return DashStyleCustom;
    // Styles 5, 6 and those above 7 have no counterpart; known tells SetGCInkStyle to store 0 for
    // them.
    default: *known = 0; return DashStyleSolid;
  }
}
}  // namespace

// The colour's top byte is dropped, so ink is opaque. gc and penColor get the same value, which
// keeps Sync from setting it again.
void CGDIPlusDeviceContext::SetGCInkColor(uint32_t color) {
  if (!pen) GdipCreatePen1(0xFF000000u, static_cast<REAL>(gc.inkWidth > 0 ? gc.inkWidth : 1), UnitWorld, &pen);
  if (pen) GdipSetPenColor(pen, ToArgb(color, 0));
  gc.inkColor = color;
  penColor = color;
}

void CGDIPlusDeviceContext::SetGCInkStyle(uint32_t style) {
  BOOLEAN known;
  DashStyle d = ToDash(style, &known);
  // Storing the replaced value matters to Sync: a style 5 put straight into gc becomes 0 in both
  // fields and is not seen as a change again.
  if (!known) style = 0;
  if (pen) GdipSetPenDashStyle(pen, d);
  gc.inkStyle = style;
  penStyle = style;
}

void CGDIPlusDeviceContext::SetGCInkWidth(int32_t width) {
  if (!pen) {
    GdipCreatePen1(ToArgb(gc.inkColor, 0), static_cast<REAL>(width), UnitWorld, &pen);
    if (pen) GdipSetPenMiterLimit(pen, 1.0f);
  } else {
    GdipSetPenWidth(pen, static_cast<REAL>(width));
  }
  gc.inkWidth = width;
  penWidth = width;
}

void CGDIPlusDeviceContext::SetInk(const vgr::TInk* ink) {
  if (!ink) return;
  // Compares with gc, not with the pen. If the same ink was copied straight into gc, this returns
  // early and the pen follows at the next Sync.
  if (ink->color == gc.inkColor && ink->style == gc.inkStyle && ink->width == gc.inkWidth) return;
  SetGCInkColor(ink->color);
  SetGCInkWidth(ink->width);
  SetGCInkStyle(ink->style);
}

void CGDIPlusDeviceContext::SetGCPaperColor(uint32_t color) {
  // Paper keeps its alpha, unlike ink and text: 0x00FFFFFF is fully transparent, not white.
  if (paperBrush) GdipSetSolidFillColor(paperBrush, ToArgb(color, 1));
  gc.paperColor = color;
  paperArgb = color;
}

void CGDIPlusDeviceContext::SetPaper(const uint32_t* color) {
  if (color) SetGCPaperColor(*color);
}

void CGDIPlusDeviceContext::SetGCTextColor(uint32_t color) {
  if (textBrush) GdipSetSolidFillColor(textBrush, ToArgb(color, 0));
  gc.textColor = color;
  textArgb = color;
}

void CGDIPlusDeviceContext::SetGCWriteMode(uint32_t mode) { gc.writeMode = mode; }

int32_t CGDIPlusDeviceContext::GetGCInkWidth() { return gc.inkWidth; }

// Has to run before drawing with the pen or brushes whenever gc may have been written directly.
// Each setter also updates its shadow field, so a second call without changes does nothing.
void CGDIPlusDeviceContext::Sync() {
  // A negative penWidth means the pen's state was never recorded, so the colour is set even if it
  // seems equal. This is tested before the width call below, which overwrites the mark.
  if (pen && (gc.inkColor != penColor || penWidth < 0)) SetGCInkColor(gc.inkColor);
  if (pen && gc.inkWidth != penWidth) SetGCInkWidth(gc.inkWidth);
  if (pen && gc.inkStyle != penStyle) SetGCInkStyle(gc.inkStyle);
  if (paperBrush && gc.paperColor != paperArgb) SetGCPaperColor(gc.paperColor);
  if (textBrush && gc.textColor != textArgb) SetGCTextColor(gc.textColor);
}

// --- anti-aliasing and transforms ---------------------------------------------------

BOOLEAN CGDIPlusDeviceContext::GetAntialiasMode() {
  SmoothingMode m = SmoothingModeDefault;
  if (!graphics || GdipGetSmoothingMode(graphics, &m) != Ok) return 0;
  // GDI+ answers the anti-aliasing modes (4 and up) for HighQuality.
  return (m == SmoothingModeHighQuality || m > SmoothingModeNone) ? 1 : 0;
}

void CGDIPlusDeviceContext::SetAntialiasMode(BOOLEAN on) {
  if (graphics) GdipSetSmoothingMode(graphics, on ? SmoothingModeHighQuality : SmoothingModeDefault);
}

void CGDIPlusDeviceContext::GetTransform(float* m) {
  if (!m) return;
  // The base class fills the array first; only the six elements of the 2D transform are replaced
  // below, and the other ten keep what it wrote.
  CDeviceContext::GetTransform(m);
  if (!graphics) return;
  GpMatrix* mx = nullptr;
  if (GdipCreateMatrix(&mx) != Ok) return;
  REAL e[6];
  if (GdipGetWorldTransform(graphics, mx) == Ok && GdipGetMatrixElements(mx, e) == Ok) {
    // The array is a 4x4 matrix with the translation in 12 and 13: after a move by (5, 7) from the
    // identity, m[12] is 5 and m[13] is 7.
    m[0] = e[0];
    m[1] = e[1];
    m[4] = e[2];
    m[5] = e[3];
    m[12] = e[4];
    m[13] = e[5];
  }
  GdipDeleteMatrix(mx);
}

// Replaces the current transform, whereas TransformMatrix combines with it. Just the six elements
// that GetTransform fills from GDI+ are read.
void CGDIPlusDeviceContext::SetTransform(const float* m) {
  if (!m || !graphics) return;
  GpMatrix* mx = nullptr;
  if (GdipCreateMatrix2(m[0], m[1], m[4], m[5], m[12], m[13], &mx) != Ok) return;
  GdipSetWorldTransform(graphics, mx);
  GdipDeleteMatrix(mx);
}

void CGDIPlusDeviceContext::TransformIdentity() {
  if (graphics) GdipResetWorldTransform(graphics);
}

void CGDIPlusDeviceContext::TransformTranslate(float dx, float dy) {
  if (graphics) GdipTranslateWorldTransform(graphics, dx, dy, MatrixOrderPrepend);
}

void CGDIPlusDeviceContext::TransformScale(float sx, float sy) {
  // Prepending makes the newest step act on the coordinates first. After a translation by (10, 0),
  // scaling by 2 takes x = 3 to 3 * 2 + 10 = 16; appending would give 26.
  if (graphics) GdipScaleWorldTransform(graphics, sx, sy, MatrixOrderPrepend);
}

void CGDIPlusDeviceContext::TransformRotate(float degrees, float cx, float cy) {
  if (!graphics) return;
  if (cx != 0 || cy != 0) {
    // With prepending the last call acts first: move the centre to the origin, rotate, move back.
    // For centre (10, 0) and 90 degrees, (12, 0) becomes (2, 0), then (0, 2), then (10, 2).
    GdipTranslateWorldTransform(graphics, cx, cy, MatrixOrderPrepend);
    GdipRotateWorldTransform(graphics, degrees, MatrixOrderPrepend);
    GdipTranslateWorldTransform(graphics, -cx, -cy, MatrixOrderPrepend);
  } else {
    GdipRotateWorldTransform(graphics, degrees, MatrixOrderPrepend);
  }
}

void CGDIPlusDeviceContext::TransformMatrix(const float* m) {
  if (!m || !graphics) return;
  GpMatrix* mx = nullptr;
  if (GdipCreateMatrix2(m[0], m[1], m[4], m[5], m[12], m[13], &mx) != Ok) return;
  GdipMultiplyWorldTransform(graphics, mx, MatrixOrderPrepend);
  GdipDeleteMatrix(mx);
}

void CGDIPlusDeviceContext::TransformPush() {
  if (top >= TransformDepth - 1) return;  // a 65th push is ignored
  ++top;
  // top is the index of the newest saved transform, so it is raised before the store; the slots
  // run from 0 to 63.
  GetTransform(stack[top]);
}

void CGDIPlusDeviceContext::TransformPop() {
  // A pop on an empty stack leaves the transform as it is.
  if (top < 0) return;
  SetTransform(stack[top]);
  --top;
}

// --- scratch arrays -------------------------------------------------------------------

PointF* CGDIPlusDeviceContext::Points(uint32_t count) {
  // Counts come from callers: refuse absurd ones before the array grows.
  if (count == 0 || count > MaxPoints) return nullptr;
  // The one array serves all callers and never shrinks before Done: after 10 points, a request for
  // 4 reuses it. A later call overwrites the contents and may move the array, so two point lists
  // cannot be held at once.
  if (count > pointCapacity) {
    Storage::Reallocate(&points, static_cast<uint64_t>(count) * sizeof(PointF));
    pointCapacity = count;
  }
  return points;
}

PointF* CGDIPlusDeviceContext::FromXY(uint32_t count, const int32_t* xs, const int32_t* ys) {
  if (!xs || !ys) return nullptr;
  PointF* p = Points(count);
  if (!p) return nullptr;
  // A float holds whole numbers exactly up to 16777216; larger coordinates may be rounded.
  for (uint32_t i = 0; i < count; ++i) p[i] = {static_cast<REAL>(xs[i]), static_cast<REAL>(ys[i])};
  return p;
}

PointF* CGDIPlusDeviceContext::FromPoints(uint32_t count, const vcom::TPoint* pts) {
  if (!pts) return nullptr;
  PointF* p = Points(count);
  if (!p) return nullptr;
  for (uint32_t i = 0; i < count; ++i) p[i] = {static_cast<REAL>(pts[i].x), static_cast<REAL>(pts[i].y)};
  return p;
}

}  // namespace plusdraw

// --- exports ------------------------------------------------------------------------

extern "C" {

// Returns null when GDI+ does not start. Otherwise the caller owns the context, and its destructor
// gives the reference back through Done.
vgr::CDeviceContext* CreateRendererInstance() {
  if (!plusdraw::AcquireGdiplus()) return nullptr;
  auto* dc = new plusdraw::CGDIPlusDeviceContext();
  dc->started = 1;  // the context keeps the reference taken here
  return dc;
}

BOOLEAN GdipInit() { return plusdraw::HoldExportReference(1); }

void GdipDone() { plusdraw::HoldExportReference(0); }

}
