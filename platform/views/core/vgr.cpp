// Graphics contexts, the device-context base class, icons and metrics.
#include "views/vgr.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "runlib/Storage.h"
#include "vbackend.h"
#include "vinternal.h"
#include "views/vcore.h"
#include "views/view.h"
#include "win/module.h"

namespace vgr {

// Null until the first Init_ call, which opens it for the whole display.
HDC hDispDC = nullptr;

namespace {

// Shared table of numbered contexts. GetPGContext hands out pointers into it and BuildGContexts
// rewrites the entries in place, so such a pointer stays valid and sees new colours, while a copy
// made by CopyGContext doesn't.
TGContext gContexts[GContextCount];
// The shape last sent to the backend, kept so that SetStockMouse can drop repeats. It starts at 0,
// so a first request for shape 0 sends nothing.
uint32_t gStockMouse = 0;

// One registered icon table. Only the pointer is kept, so the table must stay in place for as long
// as it is registered. The anchor gives the owning module and is also the key for removal.
struct TResTable {
  HMODULE module;
  const void* anchor;
  const TIconResource* table;
  uint32_t count;
};
// Guards gRes; registering, forgetting and searching all take it.
std::mutex gResLock;
std::vector<TResTable> gRes;

// Blends each of the four bytes on its own, so alpha is blended like the colours. Step 0 gives a
// and step n - 1 gives b. With n of 1 or 0 there is nothing to divide by, so a is returned. A byte
// going from 0 to 255 with n = 5 and i = 2 becomes 255 * 2 / 4 = 127.
uint32_t Lerp(uint32_t a, uint32_t b, uint32_t n, uint32_t i) {
  if (n <= 1) return a;
  uint32_t out = 0;
  for (int s = 0; s < 32; s += 8) {
    int32_t ca = static_cast<int32_t>((a >> s) & 0xFF), cb = static_cast<int32_t>((b >> s) & 0xFF);
    // Signed arithmetic is needed because cb - ca is negative when the byte falls. Multiplying
    // before dividing keeps the precision.
    int32_t c = ca + (cb - ca) * static_cast<int32_t>(i) / static_cast<int32_t>(n - 1);
    out |= static_cast<uint32_t>(c & 0xFF) << s;
  }
  return out;
}

// The weights add up to 100, so y stays within 0..255 before it is lightened into 128..255. Opaque
// red 0xFFFF0000 gives y = 76, then 128 + 38 = 166, and with alpha halved to 127 the result is
// 0x7FA6A6A6.
uint32_t Grey(uint32_t argb) {
  uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  uint32_t y = (r * 30 + g * 59 + b * 11) / 100;
  y = 128 + y / 2;  // lighter, as disabled icons are
  return ((a / 2) << 24) | (y << 16) | (y << 8) | y;
}

}  // namespace

// Returns the shared entry itself, not a copy, so writing through it changes the context for
// everyone who uses that number. A number out of range gives null.
TGContext* GetPGContext(uint32_t number) {
  if (number >= GContextCount) return nullptr;
  return &gContexts[number];
}

// A plain byte copy: the font pointer is shared afterwards, not duplicated. Copying onto itself is
// skipped because memcpy must not be given overlapping blocks.
void CopyGContext(TGContext* to, const TGContext* from) {
  if (to && from && to != from) memcpy(static_cast<void*>(to), from, sizeof(TGContext));
}

uint32_t Interpolate(uint32_t main, uint32_t alternate, uint32_t n, uint32_t i) {
  return Lerp(main, alternate, n, i);
}

// Limits the size of the thickness but keeps its sign, which ShadedFrame reads as raised or
// sunken. For -5 in an 8 by 6 box the limit is 6 / 2 = 3, so the thickness becomes -3. In a box
// one pixel high the limit is 0 and all four side flags are cleared. Any output pointer may be
// null.
void ShadowThicknessCorr(int32_t w, int32_t h, const TGContext*, uint32_t, int32_t* thickness,
                         BOOLEAN* top, BOOLEAN* bottom, BOOLEAN* left, BOOLEAN* right) {
  int32_t t = thickness ? *thickness : 0;
  int32_t a = t < 0 ? -t : t;
  // A frame never takes more than half the box.
  int32_t lim = (w < h ? w : h) / 2;
  if (a > lim) a = lim;
  if (thickness) *thickness = t < 0 ? -a : a;
  if (top) *top = h > 0 && a > 0;
  if (bottom) *bottom = h > 1 && a > 0;
  if (left) *left = w > 0 && a > 0;
  if (right) *right = w > 1 && a > 0;
}

// --- icons ---------------------------------------------------------------------

BOOLEAN RegisterIconResources(const void* anchor, const TIconResource* table, uint32_t count) {
  if (!table || !count) return 0;
  // Without an anchor the table is filed under a null module, so only a lookup with a null module
  // finds it.
  HMODULE m = anchor ? WinModuleFromAddress(anchor) : nullptr;
  std::lock_guard<std::mutex> lock(gResLock);
  gRes.push_back(TResTable{m, anchor, table, count});
  return 1;
}

// Removes every table registered with this anchor, so one call undoes repeated registrations.
void ForgetIconResources(const void* anchor) {
  std::lock_guard<std::mutex> lock(gResLock);
  // Walks backwards so that an erase moves only elements already visited and none is skipped.
  for (size_t i = gRes.size(); i-- > 0;)
    if (gRes[i].anchor == anchor) gRes.erase(gRes.begin() + static_cast<long>(i));
}

// Returns an icon with one reference, to be released with DoneIcon. The pixels are copied, so the
// caller keeps its own buffer; with null pixels the icon starts fully transparent. The size limit
// keeps the pixel block at or below 4096 * 4096 * 4 bytes, which is 64 MiB.
TIcon* CreateIcon(int32_t width, int32_t height, const uint32_t* pixels) {
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return nullptr;
  // Zeroed memory matters here: fields not set below, such as detail, must be null for DoneIcon.
  TIcon* icon = static_cast<TIcon*>(calloc(1, sizeof(TIcon)));
  if (!icon) return nullptr;
  uint64_t n = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  icon->pixels = static_cast<uint32_t*>(calloc(n, sizeof(uint32_t)));
  if (!icon->pixels) {
    free(icon);
    return nullptr;
  }
  if (pixels) memcpy(icon->pixels, pixels, n * sizeof(uint32_t));
  icon->width = width;
  icon->height = height;
  icon->refCount = 1;
  return icon;
}

// Works on a fresh copy, so the source is left as it was. The detail icon isn't carried over, only
// the resource id. Null in gives null out, which lets the resource functions pass a failed load
// straight through.
TIcon* CreateGreyIcon(const TIcon* icon) {
  if (!icon) return nullptr;
  TIcon* g = CreateIcon(icon->width, icon->height, icon->pixels);
  if (!g) return nullptr;
  uint64_t n = static_cast<uint64_t>(g->width) * static_cast<uint64_t>(g->height);
  for (uint64_t i = 0; i < n; ++i) g->pixels[i] = Grey(g->pixels[i]);
  g->grey = 1;
  g->resourceId = icon->resourceId;
  return g;
}

// Makes a new icon and leaves the source alone. CreateIcon refuses oversized targets before the
// loops start, which also keeps the coordinate products below within 32 bits.
TIcon* ScaleIcon(const TIcon* icon, int32_t width, int32_t height) {
  if (!icon || width <= 0 || height <= 0) return nullptr;
  TIcon* s = CreateIcon(width, height, nullptr);
  if (!s) return nullptr;
  // Box filter: each target pixel averages the source pixels it covers.
  for (int32_t y = 0; y < height; ++y) {
    // The rows of the source that this target row covers, with y1 excluded. Shrinking 3 rows to 2
    // gives row 0 the range 0..1 and row 1 the range 1..3, so ranges meet without gaps.
    int32_t y0 = y * icon->height / height, y1 = (y + 1) * icon->height / height;
    // When enlarging, a range can come out empty: 2 rows to 4 gives 0..0 for row 0. Forcing one
    // row, and one column below, means at least one source pixel is counted, so cnt is never 0 in
    // the division.
    if (y1 <= y0) y1 = y0 + 1;
    for (int32_t x = 0; x < width; ++x) {
      int32_t x0 = x * icon->width / width, x1 = (x + 1) * icon->width / width;
      if (x1 <= x0) x1 = x0 + 1;
      uint64_t sa = 0, sr = 0, sg = 0, sb = 0, cnt = 0;
      for (int32_t yy = y0; yy < y1 && yy < icon->height; ++yy) {
        for (int32_t xx = x0; xx < x1 && xx < icon->width; ++xx) {
          uint32_t p = icon->pixels[static_cast<size_t>(yy) * icon->width + xx];
          uint32_t a = p >> 24;
          sa += a;
          // Colours are weighted by alpha so that the hidden colour of transparent pixels doesn't
          // bleed into the edges.
          sr += ((p >> 16) & 0xFF) * a;
          sg += ((p >> 8) & 0xFF) * a;
          sb += (p & 0xFF) * a;
          ++cnt;
        }
      }
      uint32_t out = 0;
      // With no alpha at all the pixel stays 0, which also avoids dividing by sa = 0. One opaque
      // red and one clear pixel give sa = 255 and cnt = 2, so alpha is 127 while red stays at the
      // full 255.
      if (sa) {
        out = static_cast<uint32_t>((sa / cnt) << 24) | static_cast<uint32_t>((sr / sa) << 16) |
              static_cast<uint32_t>((sg / sa) << 8) | static_cast<uint32_t>(sb / sa);
      }
      s->pixels[static_cast<size_t>(y) * width + x] = out;
    }
  }
  s->resourceId = icon->resourceId;
  return s;
}

// Drops one reference and frees the icon with the last one. The icon holds a reference on its
// detail icon, which is dropped the same way; the null test ends that recursion.
void DoneIcon(TIcon* icon) {
  if (!icon) return;
  if (--icon->refCount > 0) return;
  DoneIcon(icon->detail);
  free(icon->pixels);
  free(icon);
}

namespace {

// Picks the best matching entry from the tables of this module, turns it into an icon of its own
// and scales that if a size was asked for. The caller owns the result. Null means no match, an
// undecodable image or no memory.
TIcon* FromResource(HMODULE module, uint32_t id, int32_t width, int32_t height) {
  const TIconResource* best = nullptr;
  {
    // The lock covers the search only, so decoding doesn't hold up other threads. best points into
    // the registered table and not into gRes, so later registrations can't move it, but the table
    // must stay in place until this call ends.
    std::lock_guard<std::mutex> lock(gResLock);
    int64_t bestScore = INT64_MAX;
    for (const TResTable& t : gRes) {
      if (t.module != module) continue;
      for (uint32_t i = 0; i < t.count; ++i) {
        const TIconResource& r = t.table[i];
        if (r.id != id) continue;
        int64_t score;
        if (width <= 0) {
          // The lowest score wins, so with no size given the negated width selects the widest
          // entry.
          score = -static_cast<int64_t>(r.width);
        } else {
          // Prefer the nearest size, larger ones over smaller.
          int64_t d = static_cast<int64_t>(r.width) - width;
          // A size that is too small costs four times its distance. For a request of 24, an entry
          // of 32 scores 8 and one of 16 scores 32, so 32 wins. For 17 they score 15 and 4, so the
          // slight enlargement of 16 wins. Height plays no part.
          score = d >= 0 ? d : -d * 4;
        }
        // The strict comparison lets the entry found first win a tie, so the order of registration
        // matters.
        if (score < bestScore) {
          bestScore = score;
          best = &r;
        }
      }
    }
  }
  if (!best) return nullptr;
  TIcon* icon = nullptr;
  if (best->pixels) {
    icon = CreateIcon(best->width, best->height, best->pixels);
  } else if (best->png) {
    int32_t w = 0, h = 0;
    uint32_t* px = nullptr;
    if (vback::DecodePng(best->png, best->pngSize, &w, &h, &px)) {
      icon = CreateIcon(w, h, px);
      // CreateIcon has made its own copy, so the decoder's buffer is released whether or not an
      // icon was made.
      Storage::Free(reinterpret_cast<void**>(&px));
    }
  }
  if (!icon) return nullptr;
  icon->resourceId = id;
  // Scaling needs both sizes; with only one given the icon keeps the size of its entry.
  if (width > 0 && height > 0 && (icon->width != width || icon->height != height)) {
    TIcon* s = ScaleIcon(icon, width, height);
    // The unscaled icon is released even if scaling failed, in which case the result is null.
    DoneIcon(icon);
    icon = s;
  }
  return icon;
}

}  // namespace

// Zero sizes mean the widest registered entry, unscaled.
TIcon* InitResIconNum(HMODULE module, uint32_t id) { return FromResource(module, id, 0, 0); }

TIcon* InitResIconNumWD(HMODULE module, uint32_t id, int32_t width, int32_t height) {
  return FromResource(module, id, width, height);
}

// The normal icon is only a step on the way and is released here. A failed load passes through
// both calls as null.
TIcon* InitResGrayIconNum(HMODULE module, uint32_t id) {
  TIcon* n = FromResource(module, id, 0, 0);
  TIcon* g = CreateGreyIcon(n);
  DoneIcon(n);
  return g;
}

TIcon* InitResGrayIconNumWD(HMODULE module, uint32_t id, int32_t width, int32_t height) {
  TIcon* n = FromResource(module, id, width, height);
  TIcon* g = CreateGreyIcon(n);
  DoneIcon(n);
  return g;
}

// Loads once and derives the grey icon from the same pixels. The result tells only whether the
// normal icon was loaded; a grey icon that couldn't be made shows up as null in *grey.
BOOLEAN InitResIconsNumWD(HMODULE module, uint32_t id, TIcon** normal, TIcon** grey,
                          int32_t width, int32_t height) {
  TIcon* n = FromResource(module, id, width, height);
  if (normal) *normal = n;
  if (grey) *grey = CreateGreyIcon(n);
  // When the caller doesn't take the normal icon, nobody else would release it. This has to come
  // after the grey icon has been made from it.
  if (!normal) DoneIcon(n);
  return n != nullptr;
}

// Falls back to the element's own icon when from is null. The buffer must have room for width *
// height pixels; rows are written without padding.
BOOLEAN CBitmapListElem::GetIconBitmap(TIcon* from, uint32_t, int32_t width, int32_t height,
                                       uint32_t, uint32_t* buffer) {
  TIcon* src = from ? from : icon;
  if (!src || !buffer || width <= 0 || height <= 0) return 0;
  TIcon* s = ScaleIcon(src, width, height);
  if (!s) return 0;
  memcpy(buffer, s->pixels, static_cast<size_t>(width) * height * sizeof(uint32_t));
  DoneIcon(s);
  return 1;
}

// --- metrics -------------------------------------------------------------------

namespace {
// DefaultFont may itself be null before the fonts are set up, so the result still needs a test.
// That is why the height and ascent below have fixed fallbacks.
vfont::TFont* Use(vfont::TFont* f) { return f ? f : vfont::DefaultFont; }
}  // namespace

int32_t GetTextD(vfont::TFont* font) {
  font = Use(font);
  return font ? font->height : 16;
}

int32_t GetTextA(vfont::TFont* font) {
  font = Use(font);
  return font ? font->ascent : 12;
}

int32_t GetPTextW(vfont::TFont* font, uint32_t count, const char* text) {
  if (!text || !count) return 0;
  return vback::TextWidth(Use(font), count, text);
}

// high is the last valid index of the text array, not its length, so up to high + 1 characters are
// read and a terminating zero ends the text sooner. An array of 80 characters is passed with high
// = 79. The same convention holds for the other methods with a high parameter.
int32_t GetTextW(vfont::TFont* font, uint32_t high, const char* text) {
  if (!text) return 0;
  return GetPTextW(font, static_cast<uint32_t>(strnlen(text, static_cast<size_t>(high) + 1)), text);
}

int32_t GetCharW(vfont::TFont* font, uint32_t character) {
  return vback::CharWidth(Use(font), character);
}

// Gives the x offset of the gap before character at. Text between tabs is measured as whole runs,
// and each tab then moves x to the next stop.
int32_t GetPosPTextW(vfont::TFont* font, uint32_t count, const char* text, uint32_t at) {
  if (!text) return 0;
  if (at > count) at = count;
  // Tabs go to the next multiple of eight spaces.
  int32_t space = GetCharW(font, ' ');
  int32_t x = 0;
  uint32_t runStart = 0;
  for (uint32_t i = 0; i < at; ++i) {
    if (text[i] == '\t') {
      x += GetPTextW(font, i - runStart, text + runStart);
      int32_t tab = space * 8;
      // Moves on by at least one pixel, even from a stop. With a tab of 32, x = 10 goes to 32 and
      // x = 32 goes to 64.
      if (tab > 0) x = (x / tab + 1) * tab;
      runStart = i + 1;
    }
  }
  return x + GetPTextW(font, at - runStart, text + runStart);
}

// Finds the gap between characters nearest to x, as needed for placing a caret from a click. Left
// of the text gives 0 and past its end gives count. Each step measures from the start of the text
// so that tabs count properly, which makes long lines costly.
uint32_t GetPTextIndex(vfont::TFont* font, uint32_t count, const char* text, int32_t x) {
  if (!text || x <= 0) return 0;
  for (uint32_t i = 1; i <= count; ++i) {
    int32_t a = GetPosPTextW(font, count, text, i - 1), b = GetPosPTextW(font, count, text, i);
    // The middle of the character, rounded up. For one spanning 10 to 17 it is 13 + 1 = 14, so x =
    // 13 picks the gap before it and x = 14 the gap after it.
    if (x < (a + b) / 2 + ((a + b) & 1)) return i - 1;
    if (x < b) return i;
  }
  return count;
}

int32_t GetParagraphD(vfont::TFont* font, int32_t width, uint32_t high, const char* text) {
  if (!text) return 0;
  uint32_t n = static_cast<uint32_t>(strnlen(text, static_cast<size_t>(high) + 1));
  return vback::ParagraphHeight(Use(font), width, n, text);
}

int32_t GetTextEscapement(vfont::TFont* font) {
  font = Use(font);
  return font ? font->log.lfEscapement : 0;
}

// The backend is called only on a change, so this can be called on every mouse move at little
// cost.
void SetStockMouse(uint32_t cursor) {
  if (gStockMouse == cursor) return;
  gStockMouse = cursor;
  vback::SetCursorShape(cursor);
}

uint32_t GetStockMouse() { return gStockMouse; }

// If the backend finds no monitor at this point, the whole screen is used, so the call fails only
// for a null r.
BOOLEAN GetMonitorRect(int32_t x, int32_t y, vcom::CRect* r) {
  if (!r) return 0;
  if (vback::MonitorRect(x, y, r)) return 1;
  r->Init(0, 0, vcore::ScreenWidth, vcore::ScreenHeight);
  return 1;
}

// Reports at least one monitor, so callers may divide by the count or loop over it.
uint32_t GetMonitorCount() {
  uint32_t n = vback::MonitorCount();
  return n ? n : 1;
}

BOOLEAN SetLayeredWindowAttributes(HWND hwnd, uint32_t, uint8_t alpha, uint32_t flags) {
  // Only bit 2, the alpha flag of the Win32 call, has an effect here. Without it the call reports
  // success and changes nothing.
  if (!(flags & 2)) return 1;
  vwin::CWindow* w = vcorei::WindowOfHandle(hwnd);
  if (!w || !w->peer) return 0;
  // Maps 0..255 to 0.0..1.0; an alpha of 51 becomes 0.2.
  vback::SetTopWindowOpacity(w->peer, alpha / 255.0);
  return 1;
}

// --- the device-context base ---------------------------------------------------

CDeviceContext::CDeviceContext()
    : view(nullptr), kind(0), originX(0), originY(0), rop2(R2_COPYPEN), active(0), printing(0),
      hdc(nullptr) {
  // Clears everything first, then sets the fields for which zero isn't a usable start.
  memset(static_cast<void*>(&gc), 0, sizeof gc);
  gc.inkWidth = 1;
  gc.paperColor = 0xFFFFFF;
  gc.font = vfont::DefaultFont;
  rect.Clear();
  // Practically unlimited, yet small enough that left + width - 1 in GetMaxX can't overflow a
  // 32-bit integer.
  clip.Init(0, 0, 0x3FFFFFFF, 0x3FFFFFFF);
}

CDeviceContext::~CDeviceContext() = default;

TDCId CDeviceContext::GetId() { return 0; }
// The view's context is copied, so later changes to it reach this object only through another
// SetGContext.
BOOLEAN CDeviceContext::Init(view::CView* v) {
  view = v;
  if (v && v->gc) SetGContext(v->gc);
  return 1;
}
void CDeviceContext::Done() {}
// The handle is only borrowed. DoneHDC clears the active mark but neither releases the handle nor
// forgets it, so GetHandleDC still returns it afterwards.
BOOLEAN CDeviceContext::InitHDC(HDC h) {
  hdc = h;
  active = 1;
  return 1;
}
void CDeviceContext::DoneHDC() { active = 0; }
BOOLEAN CDeviceContext::InitBuildHDC(HDC h) {
  hdc = h;
  active = 1;
  return 1;
}
void CDeviceContext::DoneBuildHDC() { active = 0; }
void CDeviceContext::InitRect(const vcom::CRect& r, view::CView* v) {
  rect = r;
  view = v;
}
void CDeviceContext::DoneRect() { rect.Clear(); }
void CDeviceContext::NewRect(const vcom::CRect& r) { rect = r; }
HDC CDeviceContext::GetHandleDC() { return hdc; }

// Repairs the copy after taking it over, so the drawing methods can count on an ink width of at
// least 1 and on the default font where none was given. A null context leaves the current one in
// force.
void CDeviceContext::SetGContext(const TGContext* context) {
  if (!context) return;
  CopyGContext(&gc, context);
  if (!gc.font) gc.font = vfont::DefaultFont;
  if (gc.inkWidth <= 0) gc.inkWidth = 1;
}
void CDeviceContext::SetInk(const TInk* ink) {
  if (!ink) return;
  SetGCInkColor(ink->color);
  SetGCInkStyle(ink->style);
  SetGCInkWidth(ink->width);
}
void CDeviceContext::SetPaper(const uint32_t* color) {
  if (color) SetGCPaperColor(*color);
}
void CDeviceContext::SetGCInkColor(uint32_t color) { gc.inkColor = color; }
// Styles above 4 fall back to 0.
void CDeviceContext::SetGCInkStyle(uint32_t style) { gc.inkStyle = style <= 4 ? style : 0; }
void CDeviceContext::SetGCInkWidth(int32_t width) { gc.inkWidth = width > 0 ? width : 1; }
void CDeviceContext::SetGCPaperColor(uint32_t color) { gc.paperColor = color; }
void CDeviceContext::SetGCFont(vfont::TFont* font) { gc.font = font ? font : vfont::DefaultFont; }
void CDeviceContext::SetGCTextJustify(uint32_t justify) { gc.justify = justify; }
void CDeviceContext::SetGCTextColor(uint32_t color) { gc.textColor = color; }
void CDeviceContext::SetGCWriteMode(uint32_t mode) { gc.writeMode = mode; }
// Accepts the Win32 raster operation codes 1 to 16 and turns others into R2_COPYPEN. The old code
// is returned so that the caller can put it back.
uint32_t CDeviceContext::SetROP2(uint32_t rop) {
  uint32_t old = rop2;
  rop2 = (rop >= 1 && rop <= 16) ? rop : R2_COPYPEN;
  return old;
}
uint32_t CDeviceContext::GetROP2() { return rop2; }
int32_t CDeviceContext::GetGCInkWidth() { return gc.inkWidth; }

// Replaces the clip instead of narrowing it; a caller that wants to stay inside the current one
// must intersect first, as OutPTextXYWD does.
void CDeviceContext::SetClipRect(const vcom::CRect& r) { clip = r; }
int32_t CDeviceContext::GetMinX() { return clip.left; }
int32_t CDeviceContext::GetMinY() { return clip.top; }
// The last column inside the clip, not the one after it: left 0 and width 100 give 99. An empty
// clip gives a maximum below the minimum.
int32_t CDeviceContext::GetMaxX() { return clip.left + clip.width - 1; }
int32_t CDeviceContext::GetMaxY() { return clip.top + clip.height - 1; }

int32_t CDeviceContext::GetCharW(vfont::TFont* font, uint32_t character) {
  return vgr::GetCharW(font, character);
}
int32_t CDeviceContext::GetTextD(vfont::TFont* font) { return vgr::GetTextD(font); }
int32_t CDeviceContext::GetTextW(vfont::TFont* font, uint32_t high, const char* text) {
  return vgr::GetTextW(font, high, text);
}
int32_t CDeviceContext::GetPTextW(vfont::TFont* font, uint32_t count, const char* text) {
  return vgr::GetPTextW(font, count, text);
}
// The widths are running totals: widths[i] covers characters 0 to i, not character i alone. The
// array must hold count entries.
void CDeviceContext::GetTextWidths(vfont::TFont* font, uint32_t count, const char* text,
                                   int32_t* widths) {
  if (!widths || !text) return;
  for (uint32_t i = 0; i < count; ++i) widths[i] = vgr::GetPTextW(font, i + 1, text);
}

// Empty in the base. The text methods below all end in this call, so a renderer that supplies it
// gets alignment, clipping and wrapping with it.
void CDeviceContext::OutPTextXY(int32_t, int32_t, uint32_t, const char*) {}

void CDeviceContext::OutTextXY(int32_t x, int32_t y, uint32_t high, const char* text) {
  if (!text) return;
  OutPTextXY(x, y, static_cast<uint32_t>(strnlen(text, static_cast<size_t>(high) + 1)), text);
}

void CDeviceContext::OutTextXY(int32_t x, int32_t y, const char* text) {
  if (text) OutPTextXY(x, y, static_cast<uint32_t>(strlen(text)), text);
}

// Aligns the text in the box by the bits in gc.justify and draws it clipped to the box. Centring
// wins if both the centre and the right or bottom bit are set. With w = 100 and a text width of 40
// the text starts at x + 30; a width of 140 gives x - 20, and the clip cuts both ends alike.
void CDeviceContext::OutPTextXYWD(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t count,
                                  const char* text, int32_t) {
  if (!text) return;
  int32_t tw = GetPTextW(gc.font, count, text), th = GetTextD(gc.font);
  int32_t tx = x, ty = y;
  if (gc.justify & jHCenter) tx = x + (w - tw) / 2;
  else if (gc.justify & jRight) tx = x + w - tw;
  if (gc.justify & jVCenter) ty = y + (h - th) / 2;
  else if (gc.justify & jBottom) ty = y + h - th;
  vcom::CRect old = clip;
  vcom::CRect c;
  c.Init(x, y, w, h);
  // Intersecting with the old clip means a box can only narrow what the caller allowed, never
  // widen it.
  c.AndRect(&old);
  SetClipRect(c);
  OutPTextXY(tx, ty, count, text);
  // The caller's clip must be put back, or later drawing would stay confined to this box.
  SetClipRect(old);
}

void CDeviceContext::OutTextXYWD(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t high,
                                 const char* text) {
  if (!text) return;
  OutPTextXYWD(x, y, w, h, static_cast<uint32_t>(strnlen(text, static_cast<size_t>(high) + 1)),
               text, -1);
}

void CDeviceContext::OutTextUXYWD(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t high,
                                  const char* text, int32_t underline) {
  if (!text) return;
  OutPTextXYWD(x, y, w, h, static_cast<uint32_t>(strnlen(text, static_cast<size_t>(high) + 1)),
               text, underline);
}

void CDeviceContext::DrawTextXYWD(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags,
                                  uint32_t high, const char* text, int32_t hotkey) {
  if (!text) return;
  DrawPTextXYWD(x, y, w, h, flags,
                static_cast<uint32_t>(strnlen(text, static_cast<size_t>(high) + 1)), text, hotkey);
}

// OutPTextXYWD reads its alignment from gc.justify, so the flags are lent to it for this one call
// and the old value is restored.
void CDeviceContext::DrawPTextXYWD(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags,
                                   uint32_t count, const char* text, int32_t hotkey) {
  uint32_t old = gc.justify;
  gc.justify = flags;
  OutPTextXYWD(x, y, w, h, count, text, hotkey);
  gc.justify = old;
}

// Draws as many whole lines as fit in h and returns the height used, so a caller can continue
// below. "one two" in a width of five characters stops at index 5, goes back to the space at 3,
// draws "one" and goes on with "two" at 4.
int32_t CDeviceContext::OutParagraph(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t high,
                                     const char* text) {
  if (!text) return 0;
  // Greedy word wrap; lines end at '\n' too.
  int32_t lh = GetTextD(gc.font), used = 0;
  size_t n = strnlen(text, static_cast<size_t>(high) + 1);
  size_t pos = 0;
  while (pos < n && used + lh <= h) {
    size_t end = pos, lastSpace = 0;
    BOOLEAN sawSpace = 0;
    while (end < n && text[end] != '\n') {
      // The test end > pos lets at least one character onto each line. Without it a character
      // wider than w would keep the loop at the same place for ever.
      if (GetPTextW(gc.font, static_cast<uint32_t>(end - pos + 1), text + pos) > w && end > pos) break;
      if (text[end] == ' ') {
        lastSpace = end;
        sawSpace = 1;
      }
      ++end;
    }
    // The line was cut by its width, so it goes back to the last space. A word with no space
    // before it on the line is split where it stops fitting.
    if (end < n && text[end] != '\n' && sawSpace) end = lastSpace;
    OutPTextXY(x, y + used, static_cast<uint32_t>(end - pos), text + pos);
    used += lh;
    pos = end;
    // Swallows the one space or newline that ended the line. Just one, so two newlines in a row
    // still give an empty line.
    if (pos < n && (text[pos] == ' ' || text[pos] == '\n')) ++pos;
  }
  return used;
}

// Empty in the base. The points, straight lines, boxes, frames and gradients here are all built
// from it, so it is the main method a renderer has to supply.
void CDeviceContext::FillBox(int32_t, int32_t, int32_t, int32_t, uint32_t) {}

void CDeviceContext::Plot(int32_t x, int32_t y) { FillBox(x, y, 1, 1, gc.inkColor); }

void CDeviceContext::Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // Horizontal and vertical only in the base; renderers draw the rest.
  if (y1 == y2) {
    // Both end points are drawn, hence the + 1: from 2 to 5 is 4 pixels. The ink width grows
    // downwards here and to the right for vertical lines.
    FillBox(x1 < x2 ? x1 : x2, y1, (x1 < x2 ? x2 - x1 : x1 - x2) + 1, gc.inkWidth, gc.inkColor);
  } else if (x1 == x2) {
    FillBox(x1, y1 < y2 ? y1 : y2, gc.inkWidth, (y1 < y2 ? y2 - y1 : y1 - y2) + 1, gc.inkColor);
  }
}

// The base uses only the first colour. Line takes its colour from the context, so the ink is
// swapped for the call and then restored.
void CDeviceContext::GradientLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t c1,
                                  uint32_t) {
  uint32_t old = gc.inkColor;
  gc.inkColor = c1;
  Line(x1, y1, x2, y2);
  gc.inkColor = old;
}

void CDeviceContext::PolyLine(uint32_t count, const int32_t* xs, const int32_t* ys) {
  if (count < 2 || !xs || !ys) return;
  for (uint32_t i = 1; i < count; ++i) Line(xs[i - 1], ys[i - 1], xs[i], ys[i]);
}

void CDeviceContext::PolyLine2(uint32_t count, const vcom::TPoint* p) {
  if (count < 2 || !p) return;
  for (uint32_t i = 1; i < count; ++i) Line(p[i - 1].x, p[i - 1].y, p[i].x, p[i].y);
}

void CDeviceContext::Arc(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void CDeviceContext::Pie(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void CDeviceContext::PieFill(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                             int32_t, BOOLEAN) {}
void CDeviceContext::Circle(int32_t cx, int32_t cy, int32_t r) { Ellipse(cx, cy, r, r); }
void CDeviceContext::CircleFill(int32_t cx, int32_t cy, int32_t r, BOOLEAN outline) {
  EllipseFill(cx, cy, r, r, outline);
}
void CDeviceContext::Ellipse(int32_t, int32_t, int32_t, int32_t) {}
void CDeviceContext::EllipseFill(int32_t, int32_t, int32_t, int32_t, BOOLEAN) {}
void CDeviceContext::Ring(int32_t cx, int32_t cy, int32_t rx1, int32_t ry1, int32_t rx2,
                          int32_t ry2) {
  Ellipse(cx, cy, rx1, ry1);
  Ellipse(cx, cy, rx2, ry2);
}
void CDeviceContext::RingFill(int32_t cx, int32_t cy, int32_t rx1, int32_t ry1, int32_t rx2,
                              int32_t ry2, BOOLEAN outline) {
  EllipseFill(cx, cy, rx1 > rx2 ? rx1 : rx2, ry1 > ry2 ? ry1 : ry2, outline);
}
void CDeviceContext::Bezier(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                            int32_t y3, int32_t x4, int32_t y4) {
  // 16 straight pieces.
  int32_t px = x1, py = y1;
  // Each point is computed afresh from t, so rounding errors don't add up. At i = 16 u is 0, and
  // the curve ends exactly on x4, y4.
  for (int i = 1; i <= 16; ++i) {
    double t = i / 16.0, u = 1 - t;
    double x = u * u * u * x1 + 3 * u * u * t * x2 + 3 * u * t * t * x3 + t * t * t * x4;
    double y = u * u * u * y1 + 3 * u * u * t * y2 + 3 * u * t * t * y3 + t * t * t * y4;
    int32_t nx = static_cast<int32_t>(lround(x)), ny = static_cast<int32_t>(lround(y));
    Line(px, py, nx, ny);
    // The next piece starts at the rounded end of this one, so the pieces join without gaps.
    px = nx;
    py = ny;
  }
}
// PolyLine leaves the shape open, so the last point is joined to the first here. Callers needn't
// repeat the first point.
void CDeviceContext::Polygon(uint32_t count, const int32_t* xs, const int32_t* ys) {
  if (count < 3 || !xs || !ys) return;
  PolyLine(count, xs, ys);
  Line(xs[count - 1], ys[count - 1], xs[0], ys[0]);
}
void CDeviceContext::PolygonFill(uint32_t count, const int32_t* xs, const int32_t* ys,
                                 BOOLEAN outline) {
  if (outline) Polygon(count, xs, ys);
}
void CDeviceContext::Polygon2(uint32_t count, const vcom::TPoint* p) {
  if (count < 3 || !p) return;
  PolyLine2(count, p);
  Line(p[count - 1].x, p[count - 1].y, p[0].x, p[0].y);
}
void CDeviceContext::PolygonFill2(uint32_t count, const vcom::TPoint* p, BOOLEAN outline) {
  if (count < 3 || !p) return;
  // Splits the points into separate x and y arrays so that PolygonFill is the one place where
  // filling is done.
  std::vector<int32_t> xs(count), ys(count);
  for (uint32_t i = 0; i < count; ++i) {
    xs[i] = p[i].x;
    ys[i] = p[i].y;
  }
  PolygonFill(count, xs.data(), ys.data(), outline);
}

void CDeviceContext::Rectangle(int32_t x, int32_t y, int32_t w, int32_t h) {
  FillBox(x, y, w, h, gc.paperColor == NoColor ? gc.inkColor : gc.paperColor);
}

// Draws one strip per pixel along the chosen direction; the first strip is exactly c1 and the last
// exactly c2. The size test at the top also guards the casts to unsigned below.
void CDeviceContext::GradientRectangle(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c1,
                                       uint32_t c2, BOOLEAN horizontal) {
  if (w <= 0 || h <= 0) return;
  int32_t n = horizontal ? w : h;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t c = Lerp(c1, c2, static_cast<uint32_t>(n), static_cast<uint32_t>(i));
    if (horizontal) {
      FillBox(x + i, y, 1, h, c);
    } else {
      FillBox(x, y + i, w, 1, c);
    }
  }
}

void CDeviceContext::GradientRectangleRotate(int32_t x, int32_t y, int32_t w, int32_t h,
                                             uint32_t rotation) {
  // A second paper colour of 0 counts as not set, and both ends then get the first colour.
  uint32_t a = gc.paperColor, b = gc.paperColor2 ? gc.paperColor2 : gc.paperColor;
  // Only the low two bits count: bit 0 makes the gradient run horizontally and bit 1 swaps its
  // ends. A rotation of 5 is the same as 1.
  switch (rotation & 3) {
    case 0: GradientRectangle(x, y, w, h, a, b, 0); break;
    case 1: GradientRectangle(x, y, w, h, a, b, 1); break;
    case 2: GradientRectangle(x, y, w, h, b, a, 0); break;
    default: GradientRectangle(x, y, w, h, b, a, 1); break;
  }
}

void CDeviceContext::GradientTriangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                                      int32_t y3, uint32_t c1, uint32_t, uint32_t) {
  uint32_t old = gc.paperColor;
  // PolygonFill gets no colour argument, so the first corner's colour is lent to it as paper and
  // the old paper is restored afterwards.
  gc.paperColor = c1;
  int32_t xs[3] = {x1, x2, x3}, ys[3] = {y1, y2, y3};
  PolygonFill(3, xs, ys, 0);
  gc.paperColor = old;
}

// A one-pixel outline lying inside the given box, whatever the ink width.
void CDeviceContext::Box(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return;
  uint32_t c = gc.inkColor;
  FillBox(x, y, w, 1, c);
  if (h > 1) FillBox(x, y + h - 1, w, 1, c);
  if (h > 2) {
    // The sides leave out the top and bottom rows, so corners aren't drawn twice, which would show
    // with translucent ink. A 5 by 4 box takes 5 + 5 + 2 + 2 = 14 pixels.
    FillBox(x, y + 1, 1, h - 2, c);
    if (w > 1) FillBox(x + w - 1, y + 1, 1, h - 2, c);
  }
}

void CDeviceContext::BoxFill(int32_t x, int32_t y, int32_t w, int32_t h, BOOLEAN outline) {
  // NoColor paper means that the background shows through. The outline comes second so that the
  // fill can't cover it.
  if (gc.paperColor != NoColor) FillBox(x, y, w, h, gc.paperColor);
  if (outline) Box(x, y, w, h);
}

void CDeviceContext::RoundedBox(int32_t x, int32_t y, int32_t w, int32_t h, int32_t) {
  Box(x, y, w, h);
}

void CDeviceContext::RoundedBoxFill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t,
                                    BOOLEAN outline) {
  BoxFill(x, y, w, h, outline);
}

void CDeviceContext::Frame(int32_t x, int32_t y, int32_t w, int32_t h, int32_t width) {
  // Nested one-pixel boxes, growing inwards. The loop ends once no box is left inside: 5 by 5 with
  // width 10 draws sizes 5, 3 and 1.
  for (int32_t i = 0; i < width && 2 * i < w && 2 * i < h; ++i) Box(x + i, y + i, w - 2 * i, h - 2 * i);
}

void CDeviceContext::FrameFill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t width) {
  if (gc.paperColor != NoColor) FillBox(x, y, w, h, gc.paperColor);
  Frame(x, y, w, h, width);
}

// Draws a raised edge for a positive thickness and a sunken one for a negative thickness, as
// nested one-pixel rings.
void CDeviceContext::ShadedFrame(int32_t x, int32_t y, int32_t w, int32_t h, int32_t thickness) {
  BOOLEAN t, b, l, r;
  int32_t n = thickness;
  ShadowThicknessCorr(w, h, &gc, 0, &n, &t, &b, &l, &r);
  // The sign has to be read after the correction, which keeps it, and before n is made positive
  // for the loop.
  BOOLEAN sunken = n < 0;
  if (sunken) n = -n;
  uint32_t lit = sunken ? gc.shadowColor : gc.lightColor;
  uint32_t dark = sunken ? gc.lightColor : gc.shadowColor;
  for (int32_t i = 0; i < n; ++i) {
    // With more than one ring the innermost uses the second pair of colours. A thickness of 2
    // draws ring 0 in lightColor and shadowColor and ring 1 in lightColor2 and shadowColor2.
    uint32_t li = (i == n - 1 && n > 1) ? (sunken ? gc.shadowColor2 : gc.lightColor2) : lit;
    uint32_t da = (i == n - 1 && n > 1) ? (sunken ? gc.lightColor2 : gc.shadowColor2) : dark;
    if (t) FillBox(x + i, y + i, w - 2 * i, 1, li);
    if (l) FillBox(x + i, y + i, 1, h - 2 * i, li);
    // Bottom and right come after top and left, so they own the corners where the two colours
    // meet.
    if (b) FillBox(x + i, y + h - 1 - i, w - 2 * i, 1, da);
    if (r) FillBox(x + w - 1 - i, y + i, 1, h - 2 * i, da);
  }
}

void CDeviceContext::ShadedFrameFill(int32_t x, int32_t y, int32_t w, int32_t h,
                                     int32_t thickness) {
  int32_t n = thickness < 0 ? -thickness : thickness;
  // The paper is inset by the size of the thickness, so it stays clear of the edge; the sign
  // matters only to ShadedFrame.
  if (gc.paperColor != NoColor) FillBox(x + n, y + n, w - 2 * n, h - 2 * n, gc.paperColor);
  ShadedFrame(x, y, w, h, thickness);
}

void CDeviceContext::ShadedFrameFillRotate(int32_t x, int32_t y, int32_t w, int32_t h,
                                           int32_t thickness, uint32_t rotation) {
  int32_t n = thickness < 0 ? -thickness : thickness;
  // A gradient is drawn only when there is a second colour that differs from the first. Otherwise
  // the flat fill is used, which also respects NoColor.
  if (gc.paperColor2 && gc.paperColor2 != gc.paperColor) {
    GradientRectangleRotate(x + n, y + n, w - 2 * n, h - 2 * n, rotation);
    ShadedFrame(x, y, w, h, thickness);
  } else {
    ShadedFrameFill(x, y, w, h, thickness);
  }
}

void CDeviceContext::WindowsFrame(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c1,
                                  uint32_t c2, uint32_t c3, uint32_t c4) {
  // Outer: c1 top-left, c2 bottom-right; inner: c3 top-left, c4 bottom-right.
  FillBox(x, y, w, 1, c1);
  FillBox(x, y, 1, h, c1);
  // Drawn after the c1 edges, so c2 owns the top-right and bottom-left corners. The inner ring
  // keeps the same order with c3 and c4.
  FillBox(x, y + h - 1, w, 1, c2);
  FillBox(x + w - 1, y, 1, h, c2);
  FillBox(x + 1, y + 1, w - 2, 1, c3);
  FillBox(x + 1, y + 1, 1, h - 2, c3);
  FillBox(x + 1, y + h - 2, w - 2, 1, c4);
  FillBox(x + w - 2, y + 1, 1, h - 2, c4);
}

void CDeviceContext::WindowsFrameFill(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c1,
                                      uint32_t c2, uint32_t c3, uint32_t c4) {
  WindowsFrame(x, y, w, h, c1, c2, c3, c4);
  // The frame is two pixels thick on each side, hence the inset of 2 and the size less 4.
  if (gc.paperColor != NoColor) FillBox(x + 2, y + 2, w - 4, h - 4, gc.paperColor);
}

void CDeviceContext::BorderFrame(int32_t x, int32_t y, int32_t w, int32_t h, int32_t depth,
                                 uint32_t flags) {
  // Bit 0 asks for a sunken border, which ShadedFrame expects as a negative thickness.
  ShadedFrame(x, y, w, h, (flags & 1) ? -depth : depth);
}

// The icon methods pass the call down, each filling in more arguments: PutIcon adds the size,
// PutIconWD the source size and PutIconBitmap the pixels. A renderer only has to supply PutBitmap.
void CDeviceContext::PutIcon(const TIcon* icon, int32_t x, int32_t y) {
  if (icon) PutIconWD(icon, x, y, icon->width, icon->height);
}

void CDeviceContext::PutIconWD(const TIcon* icon, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (icon) PutIconBitmap(icon, x, y, w, h, icon->width, icon->height);
}

void CDeviceContext::PutIconBitmap(const TIcon* icon, int32_t x, int32_t y, int32_t w, int32_t h,
                                   int32_t srcWidth, int32_t srcHeight) {
  if (icon && icon->pixels)
    PutBitmap(x, y, w, h, srcWidth, srcHeight, icon->pixels, static_cast<uint32_t>(icon->width));
}

void CDeviceContext::PutBitmap(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                               const uint32_t*, uint32_t) {}

// There is no frame bitmap in the base. The outputs are still cleared, so a caller that ignores
// the result sees null and zero sizes.
BOOLEAN CDeviceContext::GetFrameBitmap(uint32_t** pixels, int32_t* width, int32_t* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}

BOOLEAN CDeviceContext::GetAntialiasMode() { return 0; }
void CDeviceContext::SetAntialiasMode(BOOLEAN) {}

// --- float and transform operations (drawn with the integer ones) ---------------

namespace {
// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int32_t Round(float v) { return static_cast<int32_t>(lroundf(v)); }
}  // namespace

void CDeviceContext::Chord(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1,
                           int32_t y1, int32_t x2, int32_t y2) {
  Arc(cx, cy, rx, ry, x1, y1, x2, y2);
  Line(x1, y1, x2, y2);
}
void CDeviceContext::ChordFill(int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t x1,
                               int32_t y1, int32_t x2, int32_t y2, BOOLEAN outline) {
  PieFill(cx, cy, rx, ry, x1, y1, x2, y2, outline);
}
void CDeviceContext::PolyBezier(uint32_t count, const int32_t* xs, const int32_t* ys) {
  if (!xs || !ys) return;
  // Neighbouring curves share a point, so n curves take 3 * n + 1 points. With 7 points curves
  // start at 0 and 3; left-over points that don't complete a curve are ignored.
  for (uint32_t i = 0; i + 3 < count; i += 3)
    Bezier(xs[i], ys[i], xs[i + 1], ys[i + 1], xs[i + 2], ys[i + 2], xs[i + 3], ys[i + 3]);
}
void CDeviceContext::RoundedBox2(int32_t x, int32_t y, int32_t w, int32_t h, int32_t rx,
                                 int32_t ry) {
  // RoundedBox takes a single radius, so the smaller one is used for both directions.
  RoundedBox(x, y, w, h, rx < ry ? rx : ry);
}
void CDeviceContext::RoundedBoxFill2(int32_t x, int32_t y, int32_t w, int32_t h, int32_t rx,
                                     int32_t ry, BOOLEAN outline) {
  RoundedBoxFill(x, y, w, h, rx < ry ? rx : ry, outline);
}
void CDeviceContext::GetTransform(float* m) {
  if (!m) return;
  // A 4 by 4 identity matrix: the diagonal lies at 0, 5, 10 and 15. It stays correct for the base
  // because the transform methods below change nothing.
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}
void CDeviceContext::SetTransform(const float*) {}
void CDeviceContext::TransformIdentity() {}
void CDeviceContext::TransformTranslate(float, float) {}
void CDeviceContext::TransformScale(float, float) {}
void CDeviceContext::TransformRotate(float, float, float) {}
void CDeviceContext::TransformMatrix(const float*) {}
void CDeviceContext::TransformPush() {}
void CDeviceContext::TransformPop() {}
void CDeviceContext::SetTextFormatAlignment() {}
void CDeviceContext::DrawTextXYWDF(float x, float y, float w, float h, uint32_t flags,
                                   uint32_t high, const char* text, int32_t hotkey) {
  DrawTextXYWD(Round(x), Round(y), Round(w), Round(h), flags, high, text, hotkey);
}
void CDeviceContext::DrawPTextXYWDF(float x, float y, float w, float h, uint32_t flags,
                                    uint32_t count, const char* text, int32_t hotkey) {
  DrawPTextXYWD(Round(x), Round(y), Round(w), Round(h), flags, count, text, hotkey);
}
void CDeviceContext::FrameF(float x, float y, float w, float h, float width) {
  Frame(Round(x), Round(y), Round(w), Round(h), Round(width));
}
void CDeviceContext::FrameFillF(float x, float y, float w, float h, float width) {
  FrameFill(Round(x), Round(y), Round(w), Round(h), Round(width));
}
void CDeviceContext::ShadedFrameF(float x, float y, float w, float h, float thickness) {
  ShadedFrame(Round(x), Round(y), Round(w), Round(h), Round(thickness));
}
void CDeviceContext::ShadedFrameFillF(float x, float y, float w, float h, float thickness) {
  ShadedFrameFill(Round(x), Round(y), Round(w), Round(h), Round(thickness));
}

// --- memory contexts and renderers ---------------------------------------------

CGDIMemoryContext::CGDIMemoryContext() : dc(nullptr), width(0), height(0) {}

namespace {
std::mutex gMemLock;
// Maps a memory context to its pixel block. Guarded by gMemLock.
std::vector<std::pair<const CGDIMemoryContext*, const uint32_t*>> gMemBits;
// Updates the entry for this context or adds one. Clearing sets the pointer to null and leaves the
// entry in the list, where a later Init at the same address uses it again.
void SetBits(const CGDIMemoryContext* m, const uint32_t* bits) {
  std::lock_guard<std::mutex> lock(gMemLock);
  for (auto& e : gMemBits) {
    if (e.first == m) {
      e.second = bits;
      return;
    }
  }
  if (bits) gMemBits.emplace_back(m, bits);
}
}  // namespace

BOOLEAN CGDIMemoryContext::Init(HDC, int32_t w, int32_t h, const TGContext* context) {
  // Releases the drawing context of an earlier Init, so that calling Init again doesn't leak it.
  Done();
  const uint32_t* bits = nullptr;
  dc = vback::CreateMemoryDC(w, h, &bits);
  if (!dc) return 0;
  SetBits(this, bits);
  // The sizes are set only on success; after a failure dc is the field that tells there is nothing
  // to draw on.
  width = w;
  height = h;
  if (context) dc->SetGContext(context);
  return 1;
}

// May be called repeatedly, since dc is null after the first time.
void CGDIMemoryContext::Done() {
  if (!dc) return;
  // The pointer is withdrawn before dc is deleted, so that Bits stops handing it out first.
  SetBits(this, nullptr);
  dc->Done();
  delete dc;
  dc = nullptr;
}

const uint32_t* CGDIMemoryContext::Bits() {
  if (!dc) return nullptr;
  std::lock_guard<std::mutex> lock(gMemLock);
  for (auto& e : gMemBits)
    if (e.first == this) return e.second;
  return nullptr;
}

CDeviceContext* CreateDeviceContext(TDCId id) {
  if (id == dcPlugin) {
    typedef CDeviceContext* (*TCreate)();
    // The library is left loaded, because the code of the object it creates lives in it.
    HMODULE m = LoadLibraryA("plusdraw.dll");
    TCreate create = m ? GetProcAddressAs<TCreate>(m, "CreateRendererInstance") : nullptr;
    CDeviceContext* dc = create ? create() : nullptr;
    if (dc) return dc;
    // Static, so the message appears once per process however many contexts are requested.
    static BOOLEAN told = 0;
    if (!told) {
      vcore::Output("views: renderer 3 not available, drawing with renderer 2");
      told = 1;
    }
  }
  return vback::CreateRasterDC();
}

namespace {
// Counts the calls of Init_; only the one that finds 0 does the work.
int gInit = 0;

// Rebuilds the whole entry from zero, so earlier changes to it are lost. The edge colours are the
// same for all contexts; the other colours and the font come from the caller.
void SetCtx(uint32_t n, uint32_t paper, uint32_t ink, uint32_t text, vfont::TFont* font) {
  TGContext& c = gContexts[n];
  memset(static_cast<void*>(&c), 0, sizeof c);
  c.font = font;
  c.paperColor = paper;
  c.inkColor = ink;
  c.textColor = text;
  c.lightColor = vcore::WindowsColor[20];
  c.shadowColor = vcore::WindowsColor[16];
  c.lightColor2 = vcore::WindowsColor[22];
  c.shadowColor2 = vcore::WindowsColor[21];
  // Equal to the first paper, so the context fills flat until someone sets another second colour.
  c.paperColor2 = paper;
  c.inkWidth = 1;
}
}  // namespace

// Reads the colours and fonts as they are now, so they must be set up beforehand, and a change of
// either takes effect only when this is called again.
void BuildGContexts() {
  const uint32_t* W = vcore::WindowsColor;
  vfont::TFont* df = vfont::DefaultFont;
  // Gives every number a usable context first, including those not listed below.
  for (uint32_t i = 0; i < GContextCount; ++i) SetCtx(i, W[15], W[18], W[18], df);
  SetCtx(0, W[15], W[18], W[18], df);                   // dialog face
  SetCtx(1, W[5], W[8], W[8], df);                      // window
  SetCtx(2, W[15], W[18], W[18], df);                   // buttons
  SetCtx(3, W[3], W[19], W[19], vfont::CaptionFont);    // inactive title
  SetCtx(4, W[5], W[8], W[8], vfont::FixedFont);        // documents
  SetCtx(5, W[13], W[14], W[14], df);                   // selection with focus
  SetCtx(6, W[4], W[7], W[7], vfont::MenuFont);         // menus
  SetCtx(7, W[15], W[16], W[18], df);                   // status lines
  SetCtx(8, W[15], W[16], W[18], df);                   // headers, separators
  SetCtx(9, W[16], W[14], W[18], df);                   // selection without focus
  SetCtx(10, W[2], W[9], W[9], vfont::CaptionFont);     // active title
  // Must follow the SetCtx calls for 10 and 3, which reset the second paper. It gives both title
  // contexts a gradient to a second colour.
  gContexts[10].paperColor2 = W[27];
  gContexts[3].paperColor2 = W[28];
  SetCtx(11, W[24], W[23], W[23], df);                  // tips
  SetCtx(12, W[12], W[18], W[18], df);                  // workspace
  SetCtx(13, W[5], W[17], W[17], df);                   // disabled text
  SetCtx(19, W[5], W[16], W[8], df);                    // grids
  SetCtx(34, W[15], W[16], W[18], df);                  // grips
}

// May be called more than once. The contexts aren't filled by this function itself; BuildGContexts
// is a call of its own.
void Init_() {
  if (gInit++) return;
  vcore::Init_();
  hDispDC = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
}

}  // namespace vgr
