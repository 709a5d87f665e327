// The core's side of the GUI backend: calls go to the backend that registered
// itself; without one the core works headless.
#include "vbackend.h"

namespace vback {

namespace {
// Only the pointer is kept, so a registered table must stay alive for as long as it is installed.
// The functions below that forward to it test both this pointer and their own slot, so a table may
// leave entries null and still get the headless answer for those.
const TBackend* gBackend = nullptr;
// Separate from gBackend, so scripted answers work with or without a GUI.
TScriptHook gScript = nullptr;

// Metrics a headless program can lay out with.
BOOLEAN HeadlessFont(vfont::TFont* f) {
  if (!f) return 0;
  // The sign is dropped, so -12 and 12 both give a 12 pixel font.
  int32_t h = f->log.lfHeight < 0 ? -f->log.lfHeight : f->log.lfHeight;
  // A zero height asks for a default size. Without this step every metric derived below would
  // collapse to almost nothing.
  if (h == 0) h = 13;
  f->pixelSize = h;
  // Taking the same h / 5 from the ascent that the descent receives keeps ascent + descent equal
  // to h despite integer division. For h = 13 that is 11 + 2, and the line height is 15.
  f->ascent = h - h / 5;
  f->descent = h / 5;
  f->height = h + 2;
  // Six tenths of the height, rounded to nearest: h = 13 gives (78 + 5) / 10 = 8.
  f->avgWidth = (h * 6 + 5) / 10;
  // The low two bits hold the pitch, and the value 1 is Windows' FIXED_PITCH. The family bits
  // above them are masked off.
  f->fixedPitch = (f->log.lfPitchAndFamily & 3) == 1;
  f->backend = nullptr;
  return 1;
}
}  // namespace

// Replaces the previous table without calling into it. Null brings the headless answers back.
void SetBackend(const TBackend* backend) { gBackend = backend; }
const TBackend* Backend() { return gBackend; }

void SetScriptHook(TScriptHook hook) { gScript = hook; }
// A null request is answered with -1 here, so the hook can rely on a non-null pointer.
int32_t AskScript(TScriptRequest* request) { return gScript && request ? gScript(request) : -1; }

BOOLEAN EnsureApp() {
  if (gBackend && gBackend->EnsureApp) return gBackend->EnsureApp();
  return 0;
}

BOOLEAN IsGuiThread() {
  if (gBackend && gBackend->IsGuiThread) return gBackend->IsGuiThread();
  // Headless, whichever thread asks counts as the GUI thread, so thread checks pass.
  return 1;
}

BOOLEAN ProcessOnce(BOOLEAN wait, uint32_t ms) {
  if (gBackend && gBackend->ProcessOnce) return gBackend->ProcessOnce(wait, ms);
  // Without a backend this returns at once even when wait is set. Callers read 0 as quitting, so a
  // loop driven by this result ends instead of spinning.
  return 0;
}

void Wake() {
  if (gBackend && gBackend->Wake) gBackend->Wake();
}

void RequestQuit() {
  if (gBackend && gBackend->RequestQuit) gBackend->RequestQuit();
}

BOOLEAN Quitting() {
  if (gBackend && gBackend->Quitting) return gBackend->Quitting();
  // RequestQuit records nothing in the core, so without a backend this stays 0 even after a quit
  // was requested.
  return 0;
}

void* CreateTopWindow(vwin::CWindow* window) {
  if (gBackend && gBackend->CreateTopWindow) return gBackend->CreateTopWindow(window);
  // Headless windows get a null peer. The peer functions below accept it there because they never
  // look at it without a backend.
  return nullptr;
}

void DestroyTopWindow(void* peer) {
  if (gBackend && gBackend->DestroyTopWindow) gBackend->DestroyTopWindow(peer);
}

void ShowTopWindow(void* peer, BOOLEAN visible) {
  if (gBackend && gBackend->ShowTopWindow) gBackend->ShowTopWindow(peer, visible);
}

void SetTopWindowGeometry(void* peer, const vcom::CRect& client) {
  if (gBackend && gBackend->SetTopWindowGeometry) gBackend->SetTopWindowGeometry(peer, client);
}

void SetTopWindowTitle(void* peer, const char* title) {
  if (gBackend && gBackend->SetTopWindowTitle) gBackend->SetTopWindowTitle(peer, title);
}

void SetTopWindowIcon(void* peer, const vgr::TIcon* icon) {
  if (gBackend && gBackend->SetTopWindowIcon) gBackend->SetTopWindowIcon(peer, icon);
}

void SetTopWindowState(void* peer, uint32_t state) {
  if (gBackend && gBackend->SetTopWindowState) gBackend->SetTopWindowState(peer, state);
}

void SetTopWindowMinSize(void* peer, int32_t w, int32_t h) {
  if (gBackend && gBackend->SetTopWindowMinSize) gBackend->SetTopWindowMinSize(peer, w, h);
}

void SetTopWindowEnabled(void* peer, BOOLEAN enabled) {
  if (gBackend && gBackend->SetTopWindowEnabled) gBackend->SetTopWindowEnabled(peer, enabled);
}

void SetTopWindowOpacity(void* peer, double opacity) {
  if (gBackend && gBackend->SetTopWindowOpacity) gBackend->SetTopWindowOpacity(peer, opacity);
}

void ActivateTopWindow(void* peer) {
  if (gBackend && gBackend->ActivateTopWindow) gBackend->ActivateTopWindow(peer);
}

void SetTopWindowOwner(void* peer, void* ownerPeer) {
  if (gBackend && gBackend->SetTopWindowOwner) gBackend->SetTopWindowOwner(peer, ownerPeer);
}

void SetTopWindowTransient(void* peer, void* ownerPeer) {
  if (gBackend && gBackend->SetTopWindowTransient) gBackend->SetTopWindowTransient(peer, ownerPeer);
}

void UpdateTopWindowMenu(void* peer, view::CMenuBar* menu) {
  if (gBackend && gBackend->UpdateTopWindowMenu) gBackend->UpdateTopWindowMenu(peer, menu);
}

int32_t MenuBarHeight(void* peer) {
  if (gBackend && gBackend->MenuBarHeight) return gBackend->MenuBarHeight(peer);
  return 0;
}

void InvalidateTop(void* peer, const vcom::CRect& r) {
  if (gBackend && gBackend->InvalidateTop) gBackend->InvalidateTop(peer, r);
}

void FlushTop(void* peer, const vcom::CRect& r) {
  if (gBackend && gBackend->FlushTop) gBackend->FlushTop(peer, r);
}

void ScrollTop(void* peer, const vcom::CRect& r, int32_t dx, int32_t dy) {
  if (gBackend && gBackend->ScrollTop) gBackend->ScrollTop(peer, r, dx, dy);
}

vgr::CDeviceContext* CanvasDC(void* peer) {
  if (gBackend && gBackend->CanvasDC) return gBackend->CanvasDC(peer);
  // Callers must be ready for a null device context when no backend draws.
  return nullptr;
}

void CaptureMouse(void* peer, BOOLEAN on) {
  if (gBackend && gBackend->CaptureMouse) gBackend->CaptureMouse(peer, on);
}

void SetCursorShape(uint32_t cursor) {
  if (gBackend && gBackend->SetCursorShape) gBackend->SetCursorShape(cursor);
}

vcom::TPoint CanvasToScreen(void* peer, vcom::TPoint p) {
  if (gBackend && gBackend->CanvasToScreen) return gBackend->CanvasToScreen(peer, p);
  // Headless, canvas and screen coordinates are the same. ScreenToCanvas does likewise, so a round
  // trip still returns the starting point.
  return p;
}

vcom::TPoint ScreenToCanvas(void* peer, vcom::TPoint p) {
  if (gBackend && gBackend->ScreenToCanvas) return gBackend->ScreenToCanvas(peer, p);
  return p;
}

uint32_t PopUpMenu(view::CPopUpMenu* menu, int32_t x, int32_t y) {
  if (gBackend && gBackend->PopUpMenu) return gBackend->PopUpMenu(menu, x, y);
  return 0;
}

vgr::CDeviceContext* CreateRasterDC() {
  if (gBackend && gBackend->CreateRasterDC) return gBackend->CreateRasterDC();
  return nullptr;
}

vgr::CDeviceContext* CreateMemoryDC(int32_t width, int32_t height, const uint32_t** bits) {
  if (gBackend && gBackend->CreateMemoryDC) return gBackend->CreateMemoryDC(width, height, bits);
  // On this path bits is not written, so it may be read only after a non-null result.
  return nullptr;
}

BOOLEAN MakeFont(vfont::TFont* font) {
  if (gBackend && gBackend->MakeFont) return gBackend->MakeFont(font);
  // The metrics set here are what the width and height estimates below work from.
  return HeadlessFont(font);
}

void FreeFont(vfont::TFont* font) {
  // HeadlessFont allocates nothing, so there is nothing to release without a backend.
  if (gBackend && gBackend->FreeFont) gBackend->FreeFont(font);
}

int32_t TextWidth(vfont::TFont* font, uint32_t count, const char* text) {
  if (gBackend && gBackend->TextWidth) return gBackend->TextWidth(font, count, text);
  // Estimates count times the average width: 5 characters at avgWidth 8 give 40. The 7 covers a
  // font whose metrics were not filled in, and a null font or text measures 0.
  return font && text ? int32_t(count) * (font->avgWidth > 0 ? font->avgWidth : 7) : 0;
}

int32_t CharWidth(vfont::TFont* font, uint32_t character) {
  if (gBackend && gBackend->CharWidth) return gBackend->CharWidth(font, character);
  // Uses the same average and fallback as TextWidth, so the two estimates agree for a single
  // character.
  return font ? (font->avgWidth > 0 ? font->avgWidth : 7) : 0;
}

int32_t ParagraphHeight(vfont::TFont* font, int32_t width, uint32_t count, const char* text) {
  if (gBackend && gBackend->ParagraphHeight) return gBackend->ParagraphHeight(font, width, count, text);
  // The estimate is one line high, whatever the width, the text or its line breaks.
  return font ? font->height : 0;
}

BOOLEAN DecodePng(const unsigned char* data, uint32_t size, int32_t* w, int32_t* h, uint32_t** pixels) {
  if (gBackend && gBackend->DecodePng) return gBackend->DecodePng(data, size, w, h, pixels);
  return 0;
}

void ScreenInfo(int32_t* width, int32_t* height, int32_t* dpiX, int32_t* dpiY, uint32_t* colors) {
  // Without a backend the outputs keep their old contents, so callers must set defaults before the
  // call.
  if (gBackend && gBackend->ScreenInfo) gBackend->ScreenInfo(width, height, dpiX, dpiY, colors);
}

BOOLEAN MonitorRect(int32_t x, int32_t y, vcom::CRect* r) {
  if (gBackend && gBackend->MonitorRect) return gBackend->MonitorRect(x, y, r);
  return 0;
}

uint32_t MonitorCount() {
  if (gBackend && gBackend->MonitorCount) return gBackend->MonitorCount();
  // One monitor is reported even headless, although MonitorRect then has no rectangle to give for
  // it.
  return 1;
}

void SetMouseClip(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (gBackend && gBackend->SetMouseClip) gBackend->SetMouseClip(x, y, w, h);
}

}  // namespace vback

namespace vcorei {
// Nothing is remembered for later, so this has an effect only once SetBackend has installed a
// table.
void InstallHooks() {
  const vback::TBackend* b = vback::Backend();
  if (b && b->InstallHooks) b->InstallHooks();
}
}  // namespace vcorei
