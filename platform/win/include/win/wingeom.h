// Window geometry and display queries: frame metrics, AdjustWindowRectEx, the
// display device context's capabilities and the font record layout.
//
// This layer has no screen of its own; the GUI layer installs a provider that
// answers from its frame metrics and screen. Without one, fixed defaults hold
// (96 DPI, 1024 x 768, 4-pixel frames, 20-pixel captions).
#pragma once

#include "win/base.h"

struct HDC__;
typedef HDC__* HDC;
struct HFONT__;
typedef HFONT__* HFONT;

// Extended window styles (the window styles are in win/message.h).
#ifndef WS_CAPTION
#define WS_CAPTION 0x00C00000u
#endif
#ifndef WS_BORDER
#define WS_BORDER 0x00800000u
#endif
#ifndef WS_DLGFRAME
#define WS_DLGFRAME 0x00400000u
#endif
#ifndef WS_VSCROLL
#define WS_VSCROLL 0x00200000u
#endif
#ifndef WS_HSCROLL
#define WS_HSCROLL 0x00100000u
#endif
#ifndef WS_SYSMENU
#define WS_SYSMENU 0x00080000u
#endif
#ifndef WS_THICKFRAME
#define WS_THICKFRAME 0x00040000u
#endif
#ifndef WS_MINIMIZEBOX
#define WS_MINIMIZEBOX 0x00020000u
#endif
#ifndef WS_MAXIMIZEBOX
#define WS_MAXIMIZEBOX 0x00010000u
#endif
#ifndef WS_CLIPSIBLINGS
#define WS_CLIPSIBLINGS 0x04000000u
#endif
#ifndef WS_CLIPCHILDREN
#define WS_CLIPCHILDREN 0x02000000u
#endif
#define WS_EX_DLGMODALFRAME 0x00000001u
#define WS_EX_TOPMOST 0x00000008u
#define WS_EX_ACCEPTFILES 0x00000010u
#define WS_EX_TRANSPARENT 0x00000020u
#define WS_EX_MDICHILD 0x00000040u
#define WS_EX_TOOLWINDOW 0x00000080u
#define WS_EX_WINDOWEDGE 0x00000100u
#define WS_EX_CLIENTEDGE 0x00000200u
#define WS_EX_APPWINDOW 0x00040000u
#define WS_EX_LAYERED 0x00080000u

// GetSystemMetrics indexes.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CYMENU 15
#define SM_CXFULLSCREEN 16
#define SM_CYFULLSCREEN 17
#define SM_CXMIN 28
#define SM_CYMIN 29
#define SM_CXFRAME 32
#define SM_CYFRAME 33
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define SM_CYSMCAPTION 51
#define SM_CXICON 11
#define SM_CYICON 12

// GetDeviceCaps indexes.
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMCOLORS 24
#define LOGPIXELSX 88
#define LOGPIXELSY 90

#define LF_FACESIZE 32
// The font record; the views layer creates fonts from it.
struct LOGFONTA {
  LONG lfHeight;  // negative: character height in pixels; positive: cell height
  LONG lfWidth;
  LONG lfEscapement;  // tenths of a degree
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  CHAR lfFaceName[LF_FACESIZE];
};
typedef LOGFONTA LOGFONT;

// What the GUI layer answers. Frame sizes are per side, in pixels.
struct WinGeometryProvider {
  void* context;
  // Frame thickness of a window with these styles: left, top (below the caption),
  // right, bottom; caption height; menu bar height.
  void (*frameMetrics)(void* context, DWORD style, DWORD exStyle, LONG* left, LONG* top,
                       LONG* right, LONG* bottom, LONG* caption, LONG* menu);
  int (*systemMetric)(void* context, int index);  // < 0: use the default
  int (*deviceCaps)(void* context, int index);    // < 0: use the default
};
// Installs the provider (null restores the defaults); returns the previous one.
const WinGeometryProvider* SetWinGeometryProvider(const WinGeometryProvider* provider);

// Grows a client rectangle into the window rectangle for these styles.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle);
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu);
int GetSystemMetrics(int index);

// a * b / c rounded to nearest, in 64 bits; -1 when c is 0 or the result does not fit.
int MulDiv(int a, int b, int c);

// Only the display context ("DISPLAY") is known; it answers GetDeviceCaps.
HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR output, const void* initData);
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);
BOOL DeleteDC(HDC dc);
int GetDeviceCaps(HDC dc, int index);
