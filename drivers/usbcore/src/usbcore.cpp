/*
 * Finds USB cameras, claims each by a lock on its path and talks to it over three pipes: 0 for
 * commands, 1 for replies, 2 for image data. ModuleLoad has to run before a path is locked, since
 * it stores the prefix of the lock's event name. FindDevice hands over a device with its path
 * still locked, and CloseDevice gives that lock back. Bit 0 of flags is the connected state,
 * without which Exchange sends nothing. The marvo_ flag decides whether a failed transfer closes
 * the device or only sets an error text.
 */
#include "drivers/usbcore.h"

#include <cstring>
#include <mutex>

#include "win/debug.h"
#include "win/error.h"
#include "win/message.h"
#include "win/sync.h"

namespace usbcore {

TModule Module;

namespace {

struct TLocked {
  std::string path;
  HANDLE event;
};
std::mutex listLock;
// Each entry's open handle keeps its event alive for other processes to find. listLock guards
// every access, and a path appears at most once.
std::vector<TLocked> openList;

void Debug(const char* line) {
  std::string s = std::string(line) + "\n";
  OutputDebugStringA(s.c_str());
}

std::string EventName(const std::string& path) {
  std::string name = Module.eventPrefix;
  for (char ch : path) name += (ch == ':' || ch == '?' || ch == '\\' || ch == '/') ? '_' : ch;
  return name;
}

}  // namespace

void ModuleLoad(HMODULE module, const char* peerClassPrefix, const char* eventPrefix) {
  Module.module = module;
  Module.eventPrefix = eventPrefix;
  qdrvcom::ReadFileVersion(module, &Module.version);
  qdrvcom::PeerClass.Register(module, peerClassPrefix);
}

void ModuleUnload() {
  std::lock_guard<std::mutex> hold(listLock);
  for (TLocked& l : openList) CloseHandle(l.event);
  openList.clear();
  qdrvcom::PeerClass.Unregister();
}

bool LockDevicePath(const std::string& path) {
  std::lock_guard<std::mutex> hold(listLock);
  for (const TLocked& l : openList)
    if (l.path == path) return false;
  // The event is never signalled; its existence is the lock. CreateEventA also succeeds when the
  // name exists already, and only the last error tells the two cases apart.
  SetLastError(0);
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, EventName(path).c_str());
  if (!e) return false;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Keeping this handle would hold the name alive after the real owner lets go.
    CloseHandle(e);
    return false;
  }
  openList.push_back({path, e});
  return true;
}

void UnlockDevicePath(const std::string& path) {
  std::lock_guard<std::mutex> hold(listLock);
  for (size_t i = 0; i < openList.size(); i++)
    if (openList[i].path == path) {
      // The event vanishes with its last handle, so a process that dies leaves no path locked
      // either.
      CloseHandle(openList[i].event);
      openList.erase(openList.begin() + long(i));
      return;
    }
}

std::string ReplyText(uint8_t reply, bool marvo) {
  const char* t;
  switch (reply) {
    case 0x81: t = "Invalid index"; break;
    case 0x82: t = "Invalid parameter"; break;
    case 0x83: t = "Unknown instruction"; break;
    case 0x84: t = marvo ? "Command failed" : "Unspecified instruction failure"; break;
    default: t = "Unknown return code"; break;
  }
  return std::string("Instruction failed: ") + t;
}

// The result has 64 bits so that -1 can mean failure while every 32-bit id stays valid. The hex
// reply 80 01 02 00 00 gives 0x201, which is 513. replySize may be at most 80, the size of buf; a
// shorter reply passes if it holds the status and the id, 5 bytes.
int64_t GetDeviceId(usbcam::IDevice& device, uint32_t replySize, bool debugLines) {
  std::unique_ptr<usbcam::IPipe> cmd = device.OpenPipe(0), reply = device.OpenPipe(1);
  if (!cmd || !reply) return -1;
  uint8_t zero = 0, buf[80] = {};
  uint32_t n = 0;
  if (!cmd->Write(&zero, 1, &n, ReplyTimeoutMs) || n != 1) {
    if (debugLines) Debug("GetDeviceId USB Write FAIL");
    return -1;
  }
  if (!reply->Read(buf, replySize, &n, ReplyTimeoutMs) || n < 5) {
    if (debugLines) Debug("GetDeviceId USB Read FAIL");
    return -1;
  }
  if (buf[0] != 0x80) return -1;
  return int64_t(Get32(buf + 1));
}

std::unique_ptr<usbcam::IDevice> FindDevice(const TClass& cls, qdrv::TEnumerateCallback callback, int64_t cameraId,
                                           std::string* path, bool debugLines) {
  usbcam::ITransport& t = usbcam::CameraTransport();
  for (const std::string& p : t.Present(cls.guid)) {
    std::string lower = p;
    // Locks and the removal check in ReceiveMsg compare paths in lower case, so the reported
    // spelling doesn't matter.
    for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    std::unique_ptr<usbcam::IDevice> d = t.Open(p);
    if (!d) continue;
    if (!LockDevicePath(lower)) continue;
    int64_t id = GetDeviceId(*d, cls.idReplySize, debugLines);
    if (!callback) {
      // With -1 wanted, a device whose id could not be read is taken too. The return skips the
      // unlock below, so the caller takes over the lock with the device.
      if (cameraId == -1 || id == cameraId) {
        if (path) *path = lower;
        return d;
      }
    } else if (id != -1) {
      callback(uint32_t(id));
    }
    UnlockDevicePath(lower);
  }
  if (path) path->clear();
  return nullptr;
}

CUsbCamera::~CUsbCamera() { UnsubscribeAll(); }

void CUsbCamera::PostState() {
  if (notifyWindow)
    PostMessageA(notifyWindow, Connected() ? qdrv::WmCameraConnected : qdrv::WmCameraDisconnected, 0,
                 LPARAM(handle));
}

// Posts the present state at once, so a new window need not wait for a change. Null turns the
// notices off.
qdrv::TResult CUsbCamera::RegisterNotify(HWND window) {
  notifyWindow = window;
  if (!window) return 0;
  return PostMessageA(window, Connected() ? qdrv::WmCameraConnected : qdrv::WmCameraDisconnected, 0,
                      LPARAM(handle))
             ? 1
             : 0;
}

// The flag is cleared before PostState reads it, so the notice says disconnected. Pipes go before
// the device that opened them. A repeated call has nothing left to unlock or close.
void CUsbCamera::CloseDevice(bool notify) {
  if (PeerWindow) KillTimer(PeerWindow, 1);
  flags &= ~1u;
  if (!devicePath.empty()) UnlockDevicePath(devicePath);
  devicePath.clear();
  commandPipe.reset();
  replyPipe.reset();
  imagePipe.reset();
  device.reset();
  if (notify) PostState();
}

bool CUsbCamera::OpenPipes() {
  commandPipe = device->OpenPipe(0);
  if (!commandPipe) {
    Fail("CameraInit failed, cannot open camera command pipe");
    CloseDevice(true);
    return false;
  }
  replyPipe = device->OpenPipe(1);
  if (!replyPipe) {
    Fail("CameraInit failed, cannot open camera reply pipe");
    CloseDevice(true);
    return false;
  }
  imagePipe = device->OpenPipe(2);
  if (!imagePipe) {
    Fail("CameraInit failed, cannot open camera image pipe");
    CloseDevice(true);
    return false;
  }
  return true;
}

void CUsbCamera::IoFailure(const char* line) {
  if (marvo_) return;  // camusb2 keeps the device; the caller fails
  Debug(line);
  CloseDevice(true);
}

// A short write or read counts as a failure. Without marvo_ it leaves the pipes null and the error
// text as it was. With replySize 0 no reply is read; with checkStatus false the reply is handed
// over unjudged.
bool CUsbCamera::Exchange(const std::vector<uint8_t>& command, uint8_t* reply, uint32_t replySize,
                          const char* writeFail, const char* readFail, bool checkStatus) {
  if (!Connected()) {
    Fail(NotConnectedText);
    return false;
  }
  uint32_t n = 0;
  if (!commandPipe->Write(command.data(), uint32_t(command.size()), &n, ReplyTimeoutMs) || n != command.size()) {
    IoFailure(writeFail);
    if (marvo_) Fail("Instruction failed: USB write failed");
    return false;
  }
  if (replySize == 0) return true;
  if (!replyPipe->Read(reply, replySize, &n, ReplyTimeoutMs) || n != replySize) {
    IoFailure(readFail);
    if (marvo_) Fail("Instruction failed: USB read returned fewer bytes than expected");
    return false;
  }
  if (checkStatus && reply[0] != 0x80) {
    Fail(ReplyText(reply[0], marvo_).c_str());
    return false;
  }
  return true;
}

namespace {
std::string Line(const char* name, uint8_t code) { return std::string(name) + std::to_string(code); }
}  // namespace

bool CUsbCamera::Command(uint8_t code) {
  uint8_t r = 0;
  return Exchange({code}, &r, 1, Line("Command Write FAIL ", code).c_str(), Line("Command Read FAIL ", code).c_str());
}

bool CUsbCamera::ByteCommand(uint8_t code, uint8_t value) {
  uint8_t r = 0;
  return Exchange({code, value}, &r, 1, Line("ByteCommand Write FAIL ", code).c_str(),
                  Line("ByteCommand Read FAIL ", code).c_str());
}

bool CUsbCamera::WordCommand(uint8_t code, uint16_t value) {
  uint8_t r = 0;
  // Low byte first: 0x1234 goes out as 0x34, 0x12.
  return Exchange({code, uint8_t(value), uint8_t(value >> 8)}, &r, 1, Line("WordCommand Write FAIL ", code).c_str(),
                  Line("WordCommand Read FAIL ", code).c_str());
}

int CUsbCamera::BlockRead(uint8_t* buffer, uint64_t size, uint32_t timeoutMs, const char* readFail, bool split) {
  uint64_t done = 0;
  while (done < size) {
    uint64_t piece = size - done;
    // At the default limit of 24 MiB, 60 MiB is read as 24, 24 and 12. An unsplit read is cut only
    // by the next line, which keeps a piece within 31 bits.
    if (split && piece > singleReadLimit) piece = singleReadLimit;
    if (piece > 0x7FFFFFFFu) piece = 0x7FFFFFFFu;
    uint32_t n = 0;
    if (!imagePipe || !imagePipe->Read(buffer + done, uint32_t(piece), &n, timeoutMs)) {
      IoFailure(readFail);
      if (marvo_) Fail("Camera returned less pixels");
      return 2;
    }
    if (n != piece) {
      Fail("Camera returned less pixels");
      return 1;
    }
    done += piece;
  }
  return 0;
}

bool CUsbCamera::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message != WM_DEVICECHANGE || !lParam) return false;
  auto* b = reinterpret_cast<const usbcam::TDeviceInterfaceBroadcast*>(lParam);
  if (b->deviceType != usbcam::DeviceTypeInterface) return false;
  if (wParam == usbcam::DeviceArrival) {
    // No path is compared here: any interface arrival calls OpenDevice, which isn't told which
    // device came.
    OpenDevice();
    *result = 0;
    return true;
  }
  if (wParam == usbcam::DeviceRemoveComplete) {
    std::string name(b->name, strnlen(b->name, usbcam::PathLength));
    for (char& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (!devicePath.empty() && name == devicePath) {
      CloseDevice(true);
      *result = 0;
      return true;
    }
  }
  return false;
}

void CUsbCamera::Subscribe(const std::vector<const char*>& classes) {
  if (!PeerWindow) return;
  for (const char* c : classes)
    if (uintptr_t h = usbcam::CameraTransport().Subscribe(c, PeerWindow)) subscriptions_.push_back(h);
}

void CUsbCamera::UnsubscribeAll() {
  for (uintptr_t h : subscriptions_) usbcam::CameraTransport().Unsubscribe(h);
  subscriptions_.clear();
}

}  // namespace usbcore
