// Window geometry and display queries, answered by the GUI layer's provider.
#include "win/wingeom.h"

#include <atomic>
#include <cstring>
#include <strings.h>

namespace {

// Answers frame, metric and display queries from a registered provider, or from built-in defaults
// where it has no callback for the question. Each query loads the atomic pointer once, so its
// check and its call use the same provider. A negative metric or capability also falls back to the
// defaults, while frame sizes are taken as given. Device contexts are one shared dummy handle.
std::atomic<const WinGeometryProvider*> gProvider{nullptr};

// A thick frame outranks the thinner borders, and a caption needs both bits of WS_CAPTION. The
// menu height is filled in regardless; the caller decides whether it counts.
void DefaultFrame(DWORD style, DWORD exStyle, LONG* left, LONG* top, LONG* right,
                  LONG* bottom, LONG* caption, LONG* menu) {
  LONG b = 0;
  if (style & WS_THICKFRAME) {
    b = 4;
  } else if (style & (WS_BORDER | WS_DLGFRAME)) {
    b = (style & WS_DLGFRAME) ? 3 : 1;
  }
  if (exStyle & WS_EX_CLIENTEDGE) b += 2;
  *left = *top = *right = *bottom = b;
  *caption = ((style & WS_CAPTION) == WS_CAPTION) ? ((exStyle & WS_EX_TOOLWINDOW) ? 16 : 20) : 0;
  *menu = 20;
}

int DefaultMetric(int index) {
  switch (index) {
    case SM_CXSCREEN: return 1024;
    case SM_CYSCREEN: return 768;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return 16;
    case SM_CYCAPTION: return 20;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CYMENU: return 20;
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CXICON:
    case SM_CYICON: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CYSMCAPTION: return 16;
    case SM_CXMIN: return 112;
    case SM_CYMIN: return 27;
    case SM_CXFULLSCREEN: return 1024;
    // The screen height less the caption: 768 - 20.
    case SM_CYFULLSCREEN: return 748;
    default: return 0;
  }
}

int DefaultCaps(int index) {
  switch (index) {
    case HORZRES: return 1024;
    case VERTRES: return 768;
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    default: return 0;
  }
}

// The one display context handle; any other handle is unknown.
HDC__* DisplayDC() {
  // Only the address matters: it is unique and not null.
  static char tag;
  return reinterpret_cast<HDC__*>(&tag);
}

}  // namespace

// The provider is not copied, so it must outlive its use here. The previous one is returned, and
// null brings back the defaults.
const WinGeometryProvider* SetWinGeometryProvider(const WinGeometryProvider* provider) {
  return gProvider.exchange(provider);
}

BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle) {
  if (!rect) return FALSE;
  LONG l, t, r, b, caption, menuH;
  const WinGeometryProvider* p = gProvider.load();
  if (p && p->frameMetrics) {
    // The callback must set all six values, which start uninitialized.
    p->frameMetrics(p->context, style, exStyle, &l, &t, &r, &b, &caption, &menuH);
  } else {
    DefaultFrame(style, exStyle, &l, &t, &r, &b, &caption, &menuH);
  }
  rect->left -= l;
  rect->right += r;
  // With default sizes, WS_CAPTION and a menu move the top up by 3 + 20 + 20 = 43.
  rect->top -= t + caption + (menu ? menuH : 0);
  rect->bottom += b;
  return TRUE;
}

BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu) {
  return AdjustWindowRectEx(rect, style, menu, 0);
}

int GetSystemMetrics(int index) {
  const WinGeometryProvider* p = gProvider.load();
  if (p && p->systemMetric) {
    int v = p->systemMetric(p->context, index);
    if (v >= 0) return v;
  }
  return DefaultMetric(index);
}

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  int64_t n = static_cast<int64_t>(a) * b;
  int64_t d = c;
  // With the divisor positive, only the sign of n steers the rounding: 5 * 1 / -2 becomes -5 / 2
  // and gives -((5 + 1) / 2) = -3.
  if (d < 0) {
    n = -n;
    d = -d;
  }
  // Half away from zero.
  int64_t q = n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
  // A result of -1 can thus be a true quotient or a failure.
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return static_cast<int>(q);
}

HDC CreateDCA(LPCSTR driver, LPCSTR, LPCSTR, const void*) {
  if (!driver || strcasecmp(driver, "DISPLAY") != 0) return nullptr;
  return DisplayDC();
}

HDC GetDC(HWND) { return DisplayDC(); }
// Nothing is counted or freed, so the handle stays valid after release.
int ReleaseDC(HWND, HDC dc) { return dc == DisplayDC() ? 1 : 0; }
BOOL DeleteDC(HDC dc) { return dc == DisplayDC() ? TRUE : FALSE; }

int GetDeviceCaps(HDC dc, int index) {
  if (dc != DisplayDC()) return 0;
  const WinGeometryProvider* p = gProvider.load();
  if (p && p->deviceCaps) {
    int v = p->deviceCaps(p->context, index);
    if (v >= 0) return v;
  }
  return DefaultCaps(index);
}
