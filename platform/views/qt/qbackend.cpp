// The Qt backend's functions, handed to the core when this library is loaded.
#include "vbackend.h"

namespace vbackqt {
// Gathers the backend's free functions into one constant table and hands its address to
// vback::SetBackend from the constructor of a static object, so loading the library is enough to
// register it. The functions are declared here by hand, while their bodies sit in other sources of
// the backend such as qapp.cpp and qdc.cpp. A body whose parameters differ from its declaration
// here is another overload to C++ and leaves this one unresolved at link time. An exported
// variable gives programs a symbol to refer to.
BOOLEAN EnsureApp();
BOOLEAN IsGuiThread();
BOOLEAN ProcessOnce(BOOLEAN wait, uint32_t ms);
void Wake();
void RequestQuit();
BOOLEAN Quitting();
void* CreateTopWindow(vwin::CWindow* window);
void DestroyTopWindow(void* peer);
void ShowTopWindow(void* peer, BOOLEAN visible);
void SetTopWindowGeometry(void* peer, const vcom::CRect& client);
void SetTopWindowTitle(void* peer, const char* title);
void SetTopWindowIcon(void* peer, const vgr::TIcon* icon);
void SetTopWindowState(void* peer, uint32_t state);
void SetTopWindowMinSize(void* peer, int32_t w, int32_t h);
void SetTopWindowEnabled(void* peer, BOOLEAN enabled);
void SetTopWindowOpacity(void* peer, double opacity);
void ActivateTopWindow(void* peer);
void UpdateTopWindowMenu(void* peer, view::CMenuBar* menu);
int32_t MenuBarHeight(void* peer);
void InvalidateTop(void* peer, const vcom::CRect& r);
void FlushTop(void* peer, const vcom::CRect& r);
void ScrollTop(void* peer, const vcom::CRect& r, int32_t dx, int32_t dy);
vgr::CDeviceContext* CanvasDC(void* peer);
void CaptureMouse(void* peer, BOOLEAN on);
void SetCursorShape(uint32_t cursor);
vcom::TPoint CanvasToScreen(void* peer, vcom::TPoint p);
vcom::TPoint ScreenToCanvas(void* peer, vcom::TPoint p);
uint32_t PopUpMenu(view::CPopUpMenu* menu, int32_t x, int32_t y);
vgr::CDeviceContext* CreateRasterDC();
vgr::CDeviceContext* CreateMemoryDC(int32_t width, int32_t height, const uint32_t** bits);
BOOLEAN MakeFont(vfont::TFont* font);
void FreeFont(vfont::TFont* font);
int32_t TextWidth(vfont::TFont* font, uint32_t count, const char* text);
int32_t CharWidth(vfont::TFont* font, uint32_t character);
int32_t ParagraphHeight(vfont::TFont* font, int32_t width, uint32_t count, const char* text);
BOOLEAN DecodePng(const unsigned char* data, uint32_t size, int32_t* w, int32_t* h, uint32_t** pixels);
void ScreenInfo(int32_t* width, int32_t* height, int32_t* dpiX, int32_t* dpiY, uint32_t* colors);
BOOLEAN MonitorRect(int32_t x, int32_t y, vcom::CRect* r);
uint32_t MonitorCount();
void SetMouseClip(int32_t x, int32_t y, int32_t w, int32_t h);
void InstallHooks();
void SetTopWindowOwner(void* peer, void* ownerPeer);
void SetTopWindowTransient(void* peer, void* ownerPeer);
}  // namespace vbackqt

namespace {
// The entries are matched to the fields of TBackend by position, not by name, so their order must
// follow that struct. The compiler catches a swap only where the signatures differ:
// SetTopWindowOwner and SetTopWindowTransient, or InvalidateTop and FlushTop, could change places
// without an error.
const vback::TBackend kQtBackend = {
    vbackqt::EnsureApp,
    vbackqt::IsGuiThread,
    vbackqt::ProcessOnce,
    vbackqt::Wake,
    vbackqt::RequestQuit,
    vbackqt::Quitting,
    vbackqt::CreateTopWindow,
    vbackqt::DestroyTopWindow,
    vbackqt::ShowTopWindow,
    vbackqt::SetTopWindowGeometry,
    vbackqt::SetTopWindowTitle,
    vbackqt::SetTopWindowIcon,
    vbackqt::SetTopWindowState,
    vbackqt::SetTopWindowMinSize,
    vbackqt::SetTopWindowEnabled,
    vbackqt::SetTopWindowOpacity,
    vbackqt::ActivateTopWindow,
    vbackqt::UpdateTopWindowMenu,
    vbackqt::MenuBarHeight,
    vbackqt::InvalidateTop,
    vbackqt::FlushTop,
    vbackqt::ScrollTop,
    vbackqt::CanvasDC,
    vbackqt::CaptureMouse,
    vbackqt::SetCursorShape,
    vbackqt::CanvasToScreen,
    vbackqt::ScreenToCanvas,
    vbackqt::PopUpMenu,
    vbackqt::CreateRasterDC,
    vbackqt::CreateMemoryDC,
    vbackqt::MakeFont,
    vbackqt::FreeFont,
    vbackqt::TextWidth,
    vbackqt::CharWidth,
    vbackqt::ParagraphHeight,
    vbackqt::DecodePng,
    vbackqt::ScreenInfo,
    vbackqt::MonitorRect,
    vbackqt::MonitorCount,
    vbackqt::SetMouseClip,
    vbackqt::InstallHooks,
    vbackqt::SetTopWindowOwner,
    vbackqt::SetTopWindowTransient,
};

// The table is defined above in the same source, so it is ready when this constructor runs. The
// core receives its address, which stays valid as long as the library is loaded.
struct TRegister {
  TRegister() { vback::SetBackend(&kQtBackend); }
} gRegister;
}  // namespace

// Programs that link the views keep this library (see the views target).
extern "C" {
// C linkage keeps the name unmangled, as keep_backend.cpp declares it, and default visibility
// exports it even from a library built with hidden symbols. That file uses only the address, not
// the value.
__attribute__((visibility("default"))) int views_qt_backend = 1;
}
