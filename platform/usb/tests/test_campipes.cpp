// The camera transport: the fake's pipes and hot-plug, the libusb backend's table.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

#include "testsupport/testsupport.h"
#include "usb/campipes.h"
#include "usb/fakecam.h"
#include "win/message.h"

namespace {

const char* Cls = "{4833EE92-1978-4A02-85AF-94396406C32E}";

// Echoes each command on the reply pipe and sends its length in image bytes.
class CEcho : public usbcam::CFakeCamera {
 protected:
  void Command(const std::vector<uint8_t>& bytes) override {
    Reply(bytes);
    std::vector<uint8_t> image(bytes.size(), 0xEE);
    Image(image.data(), image.size());
  }
};

// Copies of what a broadcast held, since the record itself is valid only while the message is
// being handled.
struct TSeen {
  WPARAM event;
  std::string cls;
  std::string name;
};
// Needs no lock: the window procedure runs on the thread that created the window, which is the
// test's own.
std::vector<TSeen> seen;

LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_DEVICECHANGE) {
    auto* b = reinterpret_cast<const usbcam::TDeviceInterfaceBroadcast*>(l);
    EXPECT_EQ(b->deviceType, usbcam::DeviceTypeInterface);
    seen.push_back({w, b->interfaceClass, b->name});
    return 0;
  }
  return DefWindowProcA(h, m, w, l);
}

TEST(CameraTransport, FakePipesAndHotplug) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "usbcamTest";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND w = CreateWindowExA(0, "usbcamTest", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);

  usbcam::CFakeTransport t;
  usbcam::SetCameraTransport(&t);
  EXPECT_EQ(&usbcam::CameraTransport(), &t);
  uintptr_t sub = t.Subscribe(Cls, w);
  ASSERT_NE(sub, 0u);
  auto cam = std::make_shared<CEcho>();
  // Arrival sent from another thread is handled on the window's thread.
  std::thread plug([&] { t.Plug(Cls, "cam-a", cam); });
  // The plugging thread is blocked in its send until this thread handles the message, so joining
  // before this loop would deadlock. PeekMessageA also delivers messages sent from other threads,
  // even when it returns none itself.
  while (seen.empty()) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    usleep(1000);
  }
  plug.join();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event, usbcam::DeviceArrival);
  EXPECT_EQ(seen[0].name, "cam-a");
  EXPECT_EQ(seen[0].cls, Cls);
  EXPECT_EQ(t.Present(Cls), std::vector<std::string>{"cam-a"});
  EXPECT_TRUE(t.Present("{00000000-0000-0000-0000-000000000000}").empty());

  // Paths compare without regard to case, as in the libusb transport's Open.
  std::unique_ptr<usbcam::IDevice> d = t.Open("CAM-A");
  ASSERT_TRUE(d);
  EXPECT_EQ(t.OpenCount("cam-a"), 1);
  uint8_t desc[18];
  EXPECT_TRUE(d->Descriptor(desc));
  // The USB version is stored low byte first: 0x00 then 0x02 makes 0x0200.
  EXPECT_EQ(desc[2] | desc[3] << 8, 0x0200);
  auto p0 = d->OpenPipe(0), p1 = d->OpenPipe(1), p2 = d->OpenPipe(2);
  ASSERT_TRUE(p0 && p1 && p2);
  // There are only three pipes: commands out, replies in and images in.
  EXPECT_FALSE(d->OpenPipe(3));
  uint8_t cmd[3] = {7, 1, 2}, buf[8];
  uint32_t n = 0;
  EXPECT_TRUE(p0->Write(cmd, 3, &n, 100));
  EXPECT_EQ(n, 3u);
  // A short read gives what came; the next finds nothing.
  EXPECT_TRUE(p1->Read(buf, 8, &n, 100));
  EXPECT_EQ(n, 3u);
  EXPECT_FALSE(p1->Read(buf, 8, &n, 100));
  EXPECT_EQ(n, 0u);
  // The 3-byte command produced 3 image bytes; asking for 2 fills the buffer exactly.
  EXPECT_TRUE(p2->Read(buf, 2, &n, 100));
  EXPECT_EQ(n, 2u);
  // Pipe 0 is the OUT pipe, so reading from it must fail.
  EXPECT_FALSE(p0->Read(buf, 1, &n, 100));
  // The failure applies to one write only: the next succeeds. The failed one is not recorded,
  // which leaves two commands, of 3 bytes and 1 byte.
  cam->FailNext(0);
  EXPECT_FALSE(p0->Write(cmd, 1, &n, 100));
  EXPECT_TRUE(p0->Write(cmd, 1, &n, 100));
  EXPECT_EQ(cam->Commands().size(), 2u);

  t.Unplug("cam-a");  // sent on this thread: a direct call
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].event, usbcam::DeviceRemoveComplete);
  // A pipe opened before the removal must fail afterwards, not just new opens.
  EXPECT_FALSE(p0->Write(cmd, 1, &n, 100));
  EXPECT_TRUE(t.Present(Cls).empty());
  EXPECT_FALSE(t.Open("cam-a"));
  p0.reset();
  d.reset();
  // p1 and p2 still exist here, so the count must not depend on open pipes.
  EXPECT_EQ(t.OpenCount("cam-a"), 0);

  t.Unsubscribe(sub);
  t.Plug(Cls, "cam-a", cam);
  // Still 2: plugging the camera in again after Unsubscribe must not reach the window.
  EXPECT_EQ(seen.size(), 2u);
  t.RefuseOpen("cam-a", true);
  EXPECT_FALSE(t.Open("cam-a"));
  // The fake is a local of this test, so it must be uninstalled before it goes out of scope.
  usbcam::SetCameraTransport(nullptr);
  DestroyWindow(w);
}

// Without a table line for a class nothing is present, whatever is plugged in.
TEST(CameraTransport, LibusbTable) {
  testsupport::CTempFolder folder("usbcam");
  const std::string path = folder.File("usbcam.devices");
  // No line yields a pair: the first is a comment, the second has "zzzz", which is not
  // hexadecimal, and the third has no braced class. The outcome therefore does not depend on the
  // devices attached to the machine.
  ASSERT_TRUE(testsupport::WriteFile(
      path, "# vendor:product per class\n{4833EE92-1978-4A02-85AF-94396406C32E} zzzz:1\nbad line\n"));
  auto t = usbcam::CreateLibusbTransport(path);
  EXPECT_TRUE(t->Present(Cls).empty());
  EXPECT_FALSE(t->Open("usb-1.1-0000-0000"));
  // A table that cannot be opened reads as an empty one, not as an error.
  auto none = usbcam::CreateLibusbTransport("/nonexistent/usbcam.devices");
  EXPECT_TRUE(none->Present(Cls).empty());
}

}  // namespace
