// Fonts, text drawing and measuring with GDI+ strings (UTF-16).
#include <cmath>
#include <cstring>

#include "gdiplus/gdipflat.h"
#include "plusdraw/plusdraw.h"
#include "runlib/Storage.h"
#include "win/codepage.h"

using namespace gdip;

namespace plusdraw {

namespace {

// Draws and measures text with GDI+, turning framework fonts into GDI+ fonts and byte strings into
// UTF-16. The draw methods end in DrawPTextXYWDF, which brings the cached font and the shared
// string format up to date, widens the text and draws it. The measuring methods build a temporary
// TMeasure with its own graphics, format and font, so they work without a paint cycle. Both sides
// write the text into the same `wide` buffer, which holds one string at a time: the next Widen
// overwrites it.
GpFont* FontFromFace(const char* face, const vfont::TFont* f) {
  char16_t name[34];
  int n = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, face, -1, reinterpret_cast<LPWSTR>(name), 33);
  if (n <= 0) return nullptr;
  name[33] = 0;
  GpFontFamily* family = nullptr;
  if (GdipCreateFontFamilyFromName(name, nullptr, &family) != Ok || !family) return nullptr;
  const LOGFONTA& log = f->log;
  int32_t style = FontStyleRegular;
  // GDI+ styles know just bold or not bold, so the weight is cut at 600: 500 stays regular, 700
  // becomes bold.
  if (log.lfWeight >= 600) style |= FontStyleBold;
  if (log.lfItalic) style |= FontStyleItalic;
  if (log.lfUnderline) style |= FontStyleUnderline;
  if (log.lfStrikeOut) style |= FontStyleStrikeout;
  // pixelSize wins when positive; otherwise the size of lfHeight counts, whatever its sign: -36
  // gives 36, and zero falls to 12 below. UnitPixel takes the result as pixels.
  REAL em = static_cast<REAL>(f->pixelSize > 0 ? f->pixelSize : (log.lfHeight < 0 ? -log.lfHeight : log.lfHeight));
  if (em <= 0) em = 12;
  GpFont* font = nullptr;
  if (GdipCreateFont(family, em, style, UnitPixel, &font) != Ok) font = nullptr;
  GdipDeleteFontFamily(family);
  return font;
}

// The GDI+ font of a framework font; a face GDI+ cannot make falls back to the
// default face name with the same description.
GpFont* MakeFont(vfont::TFont* f) {
  if (!f) f = vfont::DefaultFont;
  if (!f) return nullptr;
  GpFont* font = FontFromFace(f->log.lfFaceName, f);
  if (font) return font;
  LOGFONTA log;
  if (!vfont::GetFontInfo(f, &log)) return nullptr;
  // strncpy adds no zero when the name fills all 31 places, hence the explicit one after it.
  strncpy(log.lfFaceName, DefaultFaceName(), 31);
  log.lfFaceName[31] = 0;
  vfont::TFont* other = vfont::CreateFontA(&log);
  if (!other) return nullptr;
  font = FontFromFace(other->log.lfFaceName, other);
  vfont::ReleaseFont(other);
  return font;
}

// A graphics for measuring: there is no device context here, so a 1 x 1 image.
struct TMeasure {
  GpBitmap* image = nullptr;
  GpGraphics* graphics = nullptr;
  GpStringFormat* format = nullptr;
  GpFont* font = nullptr;
  explicit TMeasure(vfont::TFont* f) {
    if (GdipCreateBitmapFromScan0(1, 1, 0, PixelFormat32bppARGB, nullptr, &image) != Ok) image = nullptr;
    if (image && GdipGetImageGraphicsContext(reinterpret_cast<GpImage*>(image), &graphics) != Ok)
      graphics = nullptr;
    // The generic typographic format is shared inside GDI+, so a clone takes the changes made here
    // and in SetStringFormat.
    GpStringFormat* generic = nullptr;
    if (GdipStringFormatGetGenericTypographic(&generic) == Ok && generic)
      GdipCloneStringFormat(generic, &format);
    font = MakeFont(f);
    if (graphics) {
      GdipSetTextRenderingHint(graphics, TextRenderingHintAntiAlias);
      GdipSetSmoothingMode(graphics, SmoothingModeDefault);
    }
    // Holds for height measuring alone: for widths Measure calls SetStringFormat, which with
    // hotkey -1 replaces it by HotkeyPrefixNone.
    if (format) GdipSetStringFormatHotkeyPrefix(format, HotkeyPrefixHide);
  }
  bool ok() const { return graphics && format && font; }
  ~TMeasure() {
    if (font) GdipDeleteFont(font);
    if (format) GdipDeleteStringFormat(format);
    if (graphics) GdipDeleteGraphics(graphics);
    if (image) GdipDisposeImage(reinterpret_cast<GpImage*>(image));
  }
};

}  // namespace

// Converts count bytes to UTF-16 in `wide`, ends them with a zero and returns the units before it.
// The two extra units are for '&' and that zero: "Open" with hotkey 2 fills 6 units, O p & e n 0.
// hotkey is a byte index and must fall on the start of a character, because the two halves are
// converted apart.
uint32_t CGDIPlusDeviceContext::Widen(uint32_t count, const char* text, int32_t hotkey) {
  uint32_t need = count + 2;
  if (need > wideCapacity) {
    Storage::Reallocate(&wide, static_cast<uint64_t>(need) * sizeof(char16_t));
    wideCapacity = need;
  }
  auto conv = [&](const char* s, uint32_t n, char16_t* to, uint32_t room) -> uint32_t {
    if (n == 0) return 0;
    int r = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, s, static_cast<int>(n), reinterpret_cast<LPWSTR>(to),
                                static_cast<int>(room));
    return r > 0 ? static_cast<uint32_t>(r) : 0;
  };
  uint32_t len = 0;
  if (hotkey >= 0 && static_cast<uint32_t>(hotkey) < count) {
    // '&' before the hot-key character: GDI+ underlines it.
    len = conv(text, static_cast<uint32_t>(hotkey), wide, wideCapacity - 1);
    wide[len++] = u'&';
    len += conv(text + hotkey, count - static_cast<uint32_t>(hotkey), wide + len, wideCapacity - 1 - len);
  } else {
    len = conv(text, count, wide, wideCapacity - 1);
  }
  wide[len] = 0;
  return len;
}

void CGDIPlusDeviceContext::ApplyJustify(uint32_t j) {
  if (!format) return;
  // Centre and far: the bits of this renderer (0x04, 0x08) and the framework's (0x01, 0x02).
  StringAlignment h = (j & 0x05) ? StringAlignmentCenter : ((j & 0x0A) ? StringAlignmentFar : StringAlignmentNear);
  // Centre wins when centre and far bits are both set. Vertically 0x60 centres and 0x80 means
  // bottom, so 0x24 centres both ways.
  StringAlignment v = (j & 0x60) ? StringAlignmentCenter : ((j & 0x80) ? StringAlignmentFar : StringAlignmentNear);
  GdipSetStringFormatAlign(format, h);
  GdipSetStringFormatLineAlign(format, v);
}

void CGDIPlusDeviceContext::SetGCFont(vfont::TFont* f) {
  if (!f) f = vfont::DefaultFont;
  // The pointers alone are compared. fontMadeFrom catches a gc.font that was set without this
  // method, and a null font from an earlier failure is tried again.
  if (f == gc.font && font && fontMadeFrom == f) return;
  gc.font = f;
  if (font) GdipDeleteFont(font);
  font = MakeFont(f);
  fontMadeFrom = f;
}

void CGDIPlusDeviceContext::SetGCTextJustify(uint32_t justify) {
  gc.justify = justify;
  ApplyJustify(justify);
}

void CGDIPlusDeviceContext::SetTextFormatAlignment() {
  vfont::TFont* f = gc.font;
  if (font) GdipDeleteFont(font);
  font = nullptr;
  fontMadeFrom = nullptr;
  SetGCFont(f);
}

// Sets flags, trimming, hot-key prefix and tab stop but leaves the alignment to the caller. Bits
// used: 0x10 trims at words, 0x20 keeps one line, 0x40 takes a tab width from the top byte, 0x100
// turns clipping off.
void CGDIPlusDeviceContext::SetStringFormat(GpStringFormat* f, vfont::TFont* tf, uint32_t flags,
                                            int32_t hotkey) {
  if (!f) return;
  int32_t ff = StringFormatFlagsMeasureTrailingSpaces;
  if (flags & 0x20) ff |= StringFormatFlagsNoWrap;
  if (flags & 0x100) ff |= StringFormatFlagsNoClip;
  GdipSetStringFormatFlags(f, ff);
  GdipSetStringFormatTrimming(f, (flags & 0x10) ? StringTrimmingWord : StringTrimmingNone);
  GdipSetStringFormatHotkeyPrefix(f, hotkey != -1 ? HotkeyPrefixShow : HotkeyPrefixNone);
  // With flags 0x08000040 and an average width of 7 the tab stop is 8 * 7 = 56; without 0x40 it is
  // 0.
  REAL n = (flags & 0x40) ? static_cast<REAL>(flags >> 24) : 0;
  if (!tf) tf = vfont::DefaultFont;
  REAL avg = tf && tf->avgWidth > 0
                 ? static_cast<REAL>(tf->avgWidth)
                 : static_cast<REAL>(vgr::GetTextW(tf, 51, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52;
  REAL stop = n * avg;
  GdipSetStringFormatTabStops(f, 0, 1, &stop);
}

void CGDIPlusDeviceContext::DrawTextXYWD(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags,
                                         uint32_t high, const char* text, int32_t hotkey) {
  DrawTextXYWDF(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h),
                flags, high, text, hotkey);
}

void CGDIPlusDeviceContext::DrawPTextXYWD(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags,
                                          uint32_t count, const char* text, int32_t hotkey) {
  if (count == 0) return;
  DrawPTextXYWDF(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                 static_cast<float>(h), flags, count, text, hotkey);
}

void CGDIPlusDeviceContext::DrawTextXYWDF(float x, float y, float w, float h, uint32_t flags,
                                          uint32_t high, const char* text, int32_t hotkey) {
  if (!text || !*text || !graphics) return;
  // high is the last index, so 4 admits 5 characters; widening to size_t before adding 1 keeps a
  // high of 0xFFFFFFFF from wrapping to 0 where size_t has 64 bits.
  DrawPTextXYWDF(x, y, w, h, flags, static_cast<uint32_t>(strnlen(text, static_cast<size_t>(high) + 1)),
                 text, hotkey);
}

void CGDIPlusDeviceContext::DrawPTextXYWDF(float x, float y, float w, float h, uint32_t flags,
                                           uint32_t count, const char* text, int32_t hotkey) {
  if (!text || !graphics) return;
  uint32_t n = static_cast<uint32_t>(strnlen(text, count));
  if (n == 0) return;
  Sync();
  // gc.font may have been set straight (SetGContext): the GDI+ font follows it.
  if (!font || fontMadeFrom != (gc.font ? gc.font : vfont::DefaultFont)) SetGCFont(gc.font);
  if (!font || !format) return;
  SetStringFormat(format, gc.font, flags, hotkey);
  ApplyJustify(gc.justify);
  int32_t esc = vgr::GetTextEscapement(gc.font);
  float saved[16];
  if (esc != 0) {
    GetTransform(saved);
    // Escapement counts tenths of a degree anticlockwise, while GDI+ turns clockwise for positive
    // angles: 900 becomes -90 and the text runs upwards from (x, y).
    TransformRotate(-static_cast<float>(esc) / 10.0f, x, y);
  }
  uint32_t len = Widen(n, text, hotkey);
  BOOLEAN clipped = 0;
  Rect oldClip{0, 0, 0, 0};
  float height = h;
  if (flags & 0x10) {
    // The paragraph is placed by moving y; the format's line alignment would move
    // it a second time (down to below the box for bottom justification).
    GdipSetStringFormatLineAlign(format, StringAlignmentNear);
    // With y = 0, h = 100 and a paragraph height of 20, centring gives py = 40 and bottom
    // justification 80.
    int32_t p = vgr::GetParagraphD(gc.font, static_cast<int32_t>(w), n, text);
    float py = y;
    if (gc.justify & 0x20) py = y + (h - static_cast<float>(p)) / 2;
    else if (gc.justify & 0x80) py = y + h - static_cast<float>(p);
    // A paragraph taller than its box starts above it: h = 100 and p = 140 with bottom
    // justification give py = y - 40. The clip starts at y, so these 40 pixels stay hidden, and
    // the layout grows to p to hold all lines.
    if ((gc.justify & 0xA0) && static_cast<float>(p) > h) {
      GdipGetClipBoundsI(graphics, &oldClip);
      GdipSetClipRect(graphics, x, y, w, static_cast<float>(p), CombineModeIntersect);
      clipped = 1;
      height = static_cast<float>(p);
    }
    y = py;
  }
  RectF layout{x, y, w, height};
  GdipDrawString(graphics, wide, static_cast<int32_t>(len), font, &layout, format,
                 reinterpret_cast<GpBrush*>(textBrush));
  // The line alignment was forced to near above; the shared format gets the justification back.
  if (flags & 0x10) ApplyJustify(gc.justify);
  // The bounds were read after the rotation, so they go back before the transform is restored.
  if (clipped) GdipSetClipRectI(graphics, oldClip.X, oldClip.Y, oldClip.Width, oldClip.Height, CombineModeReplace);
  if (esc != 0) SetTransform(saved);
}

int32_t CGDIPlusDeviceContext::Measure(vfont::TFont* f, uint32_t count, const char* text, BOOLEAN height) {
  TMeasure m(f);
  if (!m.ok()) return 0;
  if (!height) SetStringFormat(m.format, f ? f : vfont::DefaultFont, 0x20, -1);
  uint32_t len = Widen(count, text, -1);
  // A layout of zero width and height sets GDI+ no limit, so the text is neither wrapped nor cut.
  RectF layout{0, 0, 0, 0}, box{0, 0, 0, 0};
  if (GdipMeasureString(m.graphics, wide, static_cast<int32_t>(len), m.font, &layout, m.format, &box, nullptr,
                        nullptr) != Ok)
    return 0;
  return static_cast<int32_t>((height ? box.Height : box.Width) + 0.5f);
}

int32_t CGDIPlusDeviceContext::GetCharW(vfont::TFont* f, uint32_t character) {
  char s[5] = {0};
  // The character as text: one byte below 0x80, else its UTF-8 form.
  if (character < 0x80) {
    s[0] = static_cast<char>(character);
  } else {
    uint32_t c = character & 0xFFFF;
    if (c < 0x800) {
      s[0] = static_cast<char>(0xC0 | (c >> 6));
      s[1] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s[0] = static_cast<char>(0xE0 | (c >> 12));
      s[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s[2] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return Measure(f, static_cast<uint32_t>(strlen(s)), s, 0);
}

int32_t CGDIPlusDeviceContext::GetTextD(vfont::TFont* f) { return Measure(f, 1, "W", 1); }

int32_t CGDIPlusDeviceContext::GetTextW(vfont::TFont* f, uint32_t high, const char* text) {
  if (!text || !*text) return 0;
  return Measure(f, static_cast<uint32_t>(strnlen(text, static_cast<size_t>(high) + 1)), text, 0);
}

int32_t CGDIPlusDeviceContext::GetPTextW(vfont::TFont* f, uint32_t count, const char* text) {
  if (!text || count == 0) return 0;
  return Measure(f, static_cast<uint32_t>(strnlen(text, count)), text, 0);
}

// widths[i] receives the right edge of UTF-16 unit i, counted from the start of the text; entries
// past the text stay 0. The text goes through in blocks of 32, the most ranges GDI+ accepts in one
// call, and offset carries the end of one block into the next.
void CGDIPlusDeviceContext::GetTextWidths(vfont::TFont* f, uint32_t count, const char* text,
                                          int32_t* widths) {
  if (!text || !widths || count == 0) return;
  TMeasure m(f);
  uint32_t len = Widen(static_cast<uint32_t>(strnlen(text, count)), text, -1);
  for (uint32_t i = 0; i < count; ++i) widths[i] = 0;
  if (!m.ok() || len == 0) return;
  GdipSetStringFormatAlign(m.format, StringAlignmentNear);
  GdipSetStringFormatLineAlign(m.format, StringAlignmentNear);
  SetStringFormat(m.format, f ? f : vfont::DefaultFont, 0x20, -1);
  GpRegion* regions[32] = {nullptr};
  for (GpRegion*& r : regions)
    if (GdipCreateRegion(&r) != Ok) r = nullptr;
  RectF layout{0, 0, 30000, 100};
  float offset = 0;
  uint32_t out = len < count ? len : count;
  for (uint32_t start = 0; start < out; start += 32) {
    uint32_t n = out - start < 32 ? out - start : 32;
    CharacterRange ranges[32];
    for (uint32_t i = 0; i < n; ++i) ranges[i] = {static_cast<int32_t>(i), 1};
    GdipSetStringFormatMeasurableCharacterRanges(m.format, static_cast<int32_t>(n), ranges);
    float end = offset;
    if (GdipMeasureCharacterRanges(m.graphics, wide + start, static_cast<int32_t>(len - start), m.font, &layout,
                                   m.format, static_cast<int32_t>(n), regions) == Ok) {
      for (uint32_t i = 0; i < n; ++i) {
        RectF b{0, 0, 0, 0};
        if (regions[i]) GdipGetRegionBounds(regions[i], m.graphics, &b);
        uint32_t k = start + i;
        // A unit with no extent of its own repeats the edge before it. The first unit of a later
        // block is exempt, since its X is rightly 0 there: after a block ending at 224, a width of
        // 7 gives 231.
        if (k > 0 && (b.X <= 0 || b.Width <= 0) && !(start > 0 && i == 0 && b.Width > 0)) {
          widths[k] = widths[k - 1];
          continue;
        }
        end = b.X + b.Width + offset;
        widths[k] = static_cast<int32_t>(std::lround(end));
      }
    }
    offset = end;
  }
  for (GpRegion* r : regions)
    if (r) GdipDeleteRegion(r);
}

}  // namespace plusdraw
