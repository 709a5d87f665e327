// Loads the USB camera plug-in as the program does, lets it look for its
// cameras through the transport beside this program (its usbcam.devices), and
// unloads it; a second load stays until the process exits. With a fake camera
// (built with FAKE_CAMERA) a camera found through the fake transport is opened
// and released between the two. Exit code 0: every step worked and nothing
// crashed on the way out.
#include <cstdio>
#include <string>

#include <unistd.h>

#include "drivers/testhost.h"
#include "win/module.h"
#ifdef FAKE_CAMERA
#include "fake_zelto.h"
#include "usb/fakecam.h"
#endif

namespace {

typedef void (*TEnumerate)(qdrv::TEnumerateCallback);
typedef qdrv::THandle (*TInitialize)(uint32_t);
typedef void (*TRelease)(qdrv::THandle);
typedef uint8_t (*TRegister)(qdrv::THandle, HWND);
typedef uint8_t (*TBool)(qdrv::THandle, uint32_t, uint8_t*);

int found = 0;
void Count(uint32_t) { found++; }

// Enumerate, then a camera opened by id with the host's window and released.
// Returns whether it connected, -1 when an entry point is missing.
int Cycle(HMODULE m, HWND window) {
  auto enumerate = GetProcAddressAs<TEnumerate>(m, "Enumerate");
  auto init = GetProcAddressAs<TInitialize>(m, "Initialize");
  auto release = GetProcAddressAs<TRelease>(m, "Release");
  auto notify = GetProcAddressAs<TRegister>(m, "RegisterNotifyHWND");
  auto get = GetProcAddressAs<TBool>(m, "GetBooleanParameter");
  if (!enumerate || !init || !release || !notify || !get) return -1;
  enumerate(Count);
  qdrv::THandle h = init(1234);
  if (h == qdrv::NoHandle) return 0;
  notify(h, window);
  uint8_t connected = 0;
  get(h, 0, &connected);
  release(h);
  return connected ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string plugin = std::string(argv[1]) + "/camusb.so";
  qdrvtest::CTestHost host;
  // The listed camera is absent: nothing found, and the unload ends the transport.
  if (!host.Load(plugin)) return 3;
  if (Cycle(host.Module(), host.Window()) != 0 || found != 0) return 4;
  host.Unload();
#ifdef FAKE_CAMERA
  {
    usbcam::CFakeTransport transport;
    usbcam::SetCameraTransport(&transport);
    auto camera = std::make_shared<qdrvtest::CFakeZelto>();
    transport.Plug("{D90AD342-6EAD-47B4-862E-7A2D50427E5F}", "fake-cycle-" + std::to_string(getpid()), camera);
    if (!host.Load(plugin)) return 5;
    if (Cycle(host.Module(), host.Window()) != 1 || found != 1) return 6;
    host.Unload();
    usbcam::SetCameraTransport(nullptr);
  }
#endif
  // Loaded again, and still loaded when the process exits.
  HMODULE m = LoadLibraryA(plugin.c_str());
  if (!m) return 7;
  found = 0;
  if (Cycle(m, host.Window()) != 0 || found != 0) return 8;
  std::fprintf(stderr, "cycle done\n");
  return 0;
}
