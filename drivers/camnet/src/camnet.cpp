// camnet: cameras behind the Ethernet adapter, one TCP connection per camera,
// reconnected every 30 s while closed and probed every 4750 ms while lost.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "adapter.h"
#include "dialog.h"
#include "firmware.h"
#include "library.h"
#include "basetools/vscan.h"
#include "drivers/camera.h"
#include "drivers/exports.h"
#include "drivers/filters.h"
#include "drivers/peer.h"
#include "win/message.h"

using qdrv::THandle;
using qdrv::TResult;
namespace cam = qdrv::cam;

namespace camneta {

constexpr const char* NotConnected = "Not connected";
constexpr const char* BufferTooShort = "Image buffer too short";
constexpr const char* Unsupported = "Camera does not support this feature";
constexpr const char* NoAddress = "Quorvane Camera ETH Adapter IP address not defined";
constexpr const char* InvalidSize = "Invalid image size required";
// A transport failure would otherwise leave an unrelated older text behind.
constexpr const char* ConnectionLost = "Connection to the adapter lost";

constexpr UINT TimerProbe = 4;
constexpr UINT TimerReconnect = 5;
constexpr UINT MsgSettings = 2028;
// Compared with the first four bytes of the record in the reply to command 2; when they match, the
// adapter has no such camera attached and the record is not decoded.
constexpr uint32_t NotAttached = 0xFFFFFFFFu;

// State shared by all cameras of the process: module and version, timer periods, check mode, and
// what the last adapter enumeration found. LibraryLoad fills it before a camera can use it.
TLibrary Library;

// Wire integers are little-endian whatever the host order: bytes 01 02 00 00 give 513. The top
// byte is widened to unsigned before its shift, because shifting a value of 128 or more by 24
// would overflow a signed int.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }
// Appends four bytes, lowest first, the inverse of Get32. Parameters have no tags or padding, so
// the order of the Put calls is the layout of the command.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; i++) v.push_back(uint8_t(x >> (8 * i)));
}
// Sends the bit pattern of the float. memcpy is the well-defined way to reinterpret it; a pointer
// cast would break the aliasing rules.
void PutF32(std::vector<uint8_t>& v, float f) {
  uint32_t x;
  std::memcpy(&x, &f, 4);
  Put32(v, x);
}
// Low word first, then high word, so the eight bytes come out as one little-endian 64-bit value,
// matching GetF64.
void PutF64(std::vector<uint8_t>& v, double d) {
  uint64_t x;
  std::memcpy(&x, &d, 8);
  Put32(v, uint32_t(x));
  Put32(v, uint32_t(x >> 32));
}
float GetF32(const uint8_t* p) {
  uint32_t x = Get32(p);
  float f;
  std::memcpy(&f, &x, 4);
  return f;
}
double GetF64(const uint8_t* p) {
  uint64_t x = uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32;
  double d;
  std::memcpy(&d, &x, 8);
  return d;
}

// Sorts camera types into groups that share most answers. A new type must be entered here first:
// with 0 both parameter queries answer nothing. It may also need an entry in TopDown,
// EnumerateReadModes and SettingsStep.
char GroupOf(uint16_t t) {
  if ((t >= 1026 && t <= 1030) || t == 1200 || t == 1201) return 'A';
  if (t >= 1041 && t <= 1045) return 'B';
  if (t == 3072 || t == 3089 || t == 3091 || t == 3092) return 'C';
  if (t == 3074 || (t >= 3105 && t <= 3109)) return 'D';
  if (t == 3120 || t == 3121 || t == 3232) return 'E';
  if (t == 3136 || t == 3137) return 'F';
  if (t == 3152 || t == 3153) return 'G';
  if (t >= 3216 && t <= 3221) return 'H';
  return 0;
}

// The entry of a group's column: A to H.
template <class T>
T ByGroup(char group, std::initializer_list<T> columns) {
  // The list must hold eight entries, since the index is not checked against its length. 'C' picks
  // entry 2; a character outside A to H falls back to the last column.
  return columns.begin()[group >= 'A' && group <= 'H' ? group - 'A' : 7];
}

// True for types whose rows already arrive in the caller's order. For the others StartExposure
// mirrors the y position and ReadImage reverses the rows, so both must ask this same function or
// the window and the picture would disagree.
bool TopDown(uint16_t t) {
  switch (t) {
    case 3072: case 3074: case 3089: case 3091: case 3092: case 3105: case 3106: case 3107: case 3108:
    case 3109: case 3120: case 3121: case 3136: case 3137: case 3216: case 3217: case 3219: case 3220:
    case 3232: return true;
    default: return false;
  }
}

std::string TrimRight(const std::string& s) {
  size_t n = s.size();
  while (n && (s[n - 1] == ' ' || s[n - 1] == '\t')) n--;
  return s.substr(0, n);
}

// Everything the parameter queries read. The worker replaces it under the lock
// (a new record as a whole), the GUI thread may read it at any time.
struct TState {
  bool connected = false;
  bool recordKnown = false;
  bool micrometres = false;
  camnet::TRecord record;
  // Camera values 128 to 131, read once per connect by OpenExchange. They hold the firmware and
  // flash versions, and some answers below depend on them; a value that could not be read is 0.
  int32_t v128 = 0, v129 = 0, v130 = 0, v131 = 0;
  // In unbinned pixels from the [crop] section; -1 means not set. StartExposure applies the crop
  // when all four are given.
  int32_t cropX = -1, cropY = -1, cropW = -1, cropD = -1;
  uint32_t readMode = 0, binX = 1, binY = 1;
  // Options from the [driver] section. Exchange turns an option off again when the camera does not
  // accept its command, so sizes and limits derived from it stay true.
  bool overscan = false, bothGains = false, hwBinning = false, binningSum = false, binningSaturate = false;
  std::vector<qdrvcom::TFilter> filters;

  // The low byte is the minor firmware number: v128 = 519 is 0x0207, so this gives 7. The hardware
  // binning and fast read mode tests are based on it.
  uint8_t FwLow() const { return uint8_t(v128 & 0xFF); }
  bool CropSet() const { return cropX >= 0 && cropY >= 0 && cropW >= 0 && cropD >= 0; }
  bool Bit(int n) const { return (record.flags >> n) & 1; }

  // Both queries return false and leave the value untouched when the camera type has no answer.
  // Neither takes the lock, so callers hold it or work on a snapshot.
  bool Boolean(uint32_t index, uint8_t* value) const;
  bool Integer(uint32_t index, int32_t* value) const;
};

bool TState::Boolean(uint32_t i, uint8_t* value) const {
  const uint16_t t = record.type;
  const char g = GroupOf(t);
  if (!g) return false;
  const bool filtersOn = record.filters != 0;
  int v = -1;  // -1: not answered
  // One argument per group, A to H in order. All eight are evaluated before one is picked, so they
  // must be harmless for types of other groups.
  auto by = [g](int a, int b, int c, int d, int e, int f, int gg, int h) {
    return ByGroup<int>(g, {a, b, c, d, e, f, gg, h});
  };
  // The ini option alone is not enough: groups E and G need minor firmware 3 and group F needs 7.
  // SettingsStep uses the same limits when it switches hardware binning on.
  const bool hwE = hwBinning && FwLow() >= 3, hwF = hwBinning && FwLow() >= 7;
  switch (i) {
    case cam::BoolConnected: v = connected; break;
    case cam::BoolSubFrames: v = by(1, 1, 1, 1, 1, !bothGains, 1, 1); break;
    case cam::BoolReadModes:
      v = by(1, 1, t == 3072 || t == 3091, t == 3074 || t == 3107, 0, !bothGains, 0, t == 3216 || t == 3219);
      break;
    case cam::BoolShutter: v = by(1, 0, 0, 1, t != 3232, 1, 1, 0); break;
    case cam::BoolCooler: v = by(1, 0, 0, 1, 1, 1, 1, 1); break;
    case cam::BoolFan:
    case cam::BoolGuidePort: v = by(0, 1, 1, 0, 0, 0, 0, 1); break;
    case cam::BoolFilterWheel: v = by(filtersOn, 0, 0, filtersOn, filtersOn, filtersOn, filtersOn, 1); break;
    case cam::BoolWindowHeating: v = by(t != 1026, 0, 0, 1, t != 3232, 1, 1, 0); break;
    case cam::BoolPreflash: {
      int a = 0;
      // The flag bit that reports preflash differs between types of group A: bit 5 for 1027 and
      // 1028, bit 1 for the later ones. Type 1026 matches neither branch and reports no preflash.
      if (t == 1027 || t == 1028) a = Bit(5);
      else if (t == 1029 || t == 1030 || t == 1200 || t == 1201) a = Bit(1);
      v = by(a, 0, 0, 0, 0, 1, 0, 0);
      break;
    }
    case cam::BoolReserved10: v = by(1, 0, 1, 1, !hwE, !hwF, !hwE, 1); break;
    case cam::BoolFilterOffsetsMicrometres: v = g == 'B' ? -1 : micrometres; break;
    case cam::BoolReserved12: v = by(1, 0, 0, 1, 1, 1, 1, 1); break;
    case cam::BoolGain: v = by(0, 0, 1, 1, 1, 0, 1, 1); break;
    case cam::BoolNoCloseNeeded: v = g == 'A' ? (t == 1027 || t == 1029) : 1; break;
    case cam::BoolReserved16: v = by(0, 0, 0, Bit(2), Bit(2), Bit(2), Bit(2), 0); break;
    case cam::BoolColourSensor: {
      int a = 0, b = 0;
      std::string d = TrimRight(record.description);
      // In group A colour is read from the description: a digit followed by a final C, so "16C"
      // counts as colour and "ABC" does not. The size test comes first because the character
      // before the last is read too.
      a = d.size() >= 2 && d.back() == 'C' && d[d.size() - 2] >= '0' && d[d.size() - 2] <= '9';
      std::string s = TrimRight(record.sensor);
      // Group B tells colour by the last letter of the sensor name, K for type 1041 and Q for the
      // rest. An empty name counts as monochrome and must not reach back().
      b = !s.empty() && s.back() == (t == 1041 ? 'K' : 'Q');
      v = by(a, b, Bit(0), Bit(0), Bit(0), 0, Bit(0), Bit(0));
      break;
    }
    case cam::BoolReserved129:
    case cam::BoolReserved130:
    case cam::BoolReserved256: v = 0; break;
    case cam::BoolColourPhaseX: v = g == 'A' ? -1 : g == 'B'; break;
    case cam::BoolColourPhaseY: v = g == 'A' ? -1 : by(0, t != 1042, 1, 1, 1, 0, 1, 1); break;
    case cam::BoolHexVersions: v = by(0, 0, 1, 1, 1, 1, 1, 1); break;
    default: break;
  }
  // -1 keeps "no answer" apart from a plain false, which is returned as an answer of 0.
  if (v < 0) return false;
  *value = uint8_t(v != 0);
  return true;
}

bool TState::Integer(uint32_t i, int32_t* value) const {
  const uint16_t t = record.type;
  const char g = GroupOf(t);
  if (!g) return false;
  const int32_t W = record.width, D = record.depth;
  const int32_t bxy = int32_t(binX * binY);
  // Outside the 32-bit range of real answers, so 0 and negative results remain valid answers and
  // are not mistaken for a missing one.
  constexpr int64_t No = INT64_MIN;
  int64_t v = No;
  auto by = [g](int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f, int64_t gg, int64_t h) {
    return ByGroup<int64_t>(g, {a, b, c, d, e, f, gg, h});
  };
  const bool hwE = hwBinning && FwLow() >= 3, hwF = hwBinning && FwLow() >= 7;
  const bool fast = FwLow() >= 2 && v131 >= 2;
  switch (i) {
    case cam::IntCameraId: v = int64_t(record.id); break;
    case cam::IntWidth: {
      // Group A reports the cropped width, provided the crop fits the sensor; an unset or
      // oversized value falls back to the full width.
      int64_t a = cropW >= 0 && cropW <= W ? cropW : W;
      // Some groups hide columns at the edge. With a record width of 9600, group E reports 9576,
      // group G 9552, and group F 9536, or the full 9600 with overscan on. StartExposure limits
      // its window to this width.
      v = by(a, W, W, W, W - 24, overscan ? W : W - 64, W - 48, W);
      break;
    }
    case cam::IntDepth: {
      int64_t a = cropD >= 0 && cropD <= D ? cropD : D;
      // With both gains on, group F delivers twice the rows. StartExposure takes its limit from
      // here, so the doubled depth also reaches the size of the window and of the image.
      v = by(a, D, D, D, D, bothGains ? 2 * D : D, D, D);
      break;
    }
    case cam::IntPixelWidth: v = record.pixelWidth; break;
    case cam::IntPixelDepth: v = record.pixelDepth; break;
    case cam::IntMaxBinX:
    // Hardware binning stops at 2 instead of 4. SetBinning clamps to this answer, so the limit
    // follows the option and the firmware.
    case cam::IntMaxBinY: v = by(4, 4, 4, 4, hwE ? 2 : 4, hwF ? 2 : 4, hwE ? 2 : 4, 4); break;
    case cam::IntReadModes: {
      int64_t c = (t == 3072 || t == 3091) ? (fast ? 4 : 2) : No;
      int64_t h = (t == 3216 || t == 3219) ? 4 : No;
      v = by(t == 1200 || t == 1201 ? 3 : 2, 2, c, No, 1, bothGains ? 1 : 4, 1, h);
      break;
    }
    case cam::IntFilters: {
      const int64_t n = record.filters;
      v = by(n, 0, 0, n, n, n, n, n);
      break;
    }
    case cam::IntMinExposure: {
      int64_t a = 100000;
      // For types 1027 and 1028 bit 2 selects the longer minimum and bit 6 then shortens it from
      // 250000 to 200000; bit 6 has no effect while bit 2 is clear.
      if (t == 1026) a = 250000;
      else if (t == 1027 || t == 1028) a = Bit(2) ? (Bit(6) ? 200000 : 250000) : 100000;
      else a = Bit(0) ? 200000 : 100000;
      int32_t L = 2496;
      if (record.width == 9600) L = 2810;
      else if (record.width == 6276) L = 2496;
      else if (record.width == 11712) L = 2948;
      else if (record.width == 14256) L = 3300;
      // Adding 0.5 before the cast rounds to the nearest integer. L = 2496 gives 1246 / 72 = 17.3
      // and so 17; L = 3300 gives 1648 / 72 = 22.9 and so 23. An unlisted width uses 2496.
      int64_t eg = int64_t((L / 2 - 2) / 72.0 + 0.5);
      v = by(a, 125, 125, 125, eg, 21, eg, 125);
      break;
    }
    case cam::IntMaxExposure: v = by(No, No, No, No, 429496, 88648, 429496, No); break;
    case cam::IntReserved11: v = by(No, 32767, 32767, No, No, No, No, 32767); break;
    case cam::IntConnectReadMode: v = g == 'B' ? 1 : 0; break;
    case cam::IntWindowChoice: v = by(t == 1200 || t == 1201 ? 2 : 1, 0, 0, 0, 0, bothGains ? 0 : 1, 0, 0); break;
    case cam::IntMaxWindowHeating: {
      int64_t a = (t == 1029 || t == 1030 || t == 1201) ? (Bit(3) ? 2 : 1) : 1;
      v = by(a, No, No, 100, 100, 100, 100, No);
      break;
    }
    case cam::IntMaxFan: v = by(No, 1, 1, No, No, No, No, 1); break;
    case cam::IntMaxGain: v = by(No, No, 240, 240, 4030, No, 4030, 240); break;
    case cam::IntSaturation: {
      // Modes 0 and 2 are the 8-bit ones, the others 12-bit. Binning adds pixels up, so the limit
      // grows with their number: at 2 x 2 it is 4 * 254 = 1016 in 8-bit and 4 * 4094 = 16376 in
      // 12-bit.
      int64_t c = (readMode == 0 || readMode == 2) ? 254 * bxy : 4094 * bxy;
      // In group F the 12-bit modes 1 and 2, and the combined mode with both gains, saturate at
      // 4095 per pixel times the binning; the 16-bit modes stay at 65535 however the pixels are
      // binned.
      int64_t f = (bothGains || readMode == 1 || readMode == 2) ? 4095 * bxy : 65535;
      v = by(65535, 65535, c, c, 65535, f, 65535, c);
      break;
    }
    // Major and minor are two bytes of one value: 519 = 0x0207 reads as 2 and 7. The build number
    // is the second byte of v129.
    case cam::IntFirmwareMajor: v = (v128 >> 8) & 0xFF; break;
    case cam::IntFirmwareMinor: v = v128 & 0xFF; break;
    case cam::IntFirmwareBuild: v = (v129 >> 8) & 0xFF; break;
    case cam::IntDriverMajor: v = Library.version.Major; break;
    case cam::IntDriverMinor: v = Library.version.Minor; break;
    case cam::IntDriverBuild: v = Library.version.Build; break;
    case cam::IntFlashMajor: v = g == 'B' ? No : v130; break;
    case cam::IntFlashMinor: v = g == 'B' ? No : v131; break;
    case cam::IntFlashBuild: v = g == 'B' ? No : 0; break;
    default: break;
  }
  if (v == No) return false;
  *value = int32_t(v);
  return true;
}

// One TCP connection to the adapter with a message window of its own.
class CNetwork : public qdrvcom::CEventHandler {
 public:
  // The connection goes first, so that OnClose still runs while the window exists.
  void Done() override {
    CloseConnection();
    DeletePeerWindow();
  }
  // True means the TCP connection is open, not that a camera answered: what OnConnect achieves is
  // not reported. Without an address it fails quietly and OnConnectFailed is not called.
  bool ConnectNow() {
    if (connection.Established()) return true;
    if (!haveAddress) return false;
    if (!connection.Connect(address, timeouts.connectMs)) {
      OnConnectFailed();
      return false;
    }
    OnConnect();
    return true;
  }
  // Does nothing on a closed connection, so it can be called repeatedly without running OnClose
  // again.
  void CloseConnection() {
    if (!connection.Established()) return;
    connection.Close();
    OnClose();
  }

  virtual void OnConnect() {}
  virtual void OnConnectFailed() {}
  virtual void OnClose() {}

  std::string addressText;
  // Valid only while haveAddress is true.
  sockaddr_in address{};
  bool haveAddress = false;
  camnet::CConnection connection;
  camnet::TTimeouts timeouts;
};

// A camera on its own connection. There are two levels of loss: the TCP connection is closed,
// which the reconnect timer repairs, or the connection stands but the camera is gone, which the
// probe timer watches. state.connected is false in both cases.
class CCamera : public CNetwork {
 public:
  bool ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  // The reconnect timer runs as long as the window does and finds nothing to do while the
  // connection is open. The firmware check needs the window too, as its result comes back as a
  // message.
  void CreatePeerWindow() override {
    CNetwork::CreatePeerWindow();
    if (PeerWindow) SetTimer(PeerWindow, TimerReconnect, Library.reconnectMs, nullptr);
    if (PeerWindow && Library.checkMode == 2) StartFirmwareCheck(PeerWindow);
  }
  // The timers belong to the window, so they are stopped while its handle is still valid.
  void DeletePeerWindow() override {
    if (PeerWindow) {
      KillTimer(PeerWindow, TimerProbe);
      KillTimer(PeerWindow, TimerReconnect);
    }
    CNetwork::DeletePeerWindow();
  }
  void OnConnect() override { OpenExchange(); }
  // Runs for a lost camera as well as for a closed connection. The old flag is fetched and cleared
  // under one lock, so repeated calls post a single disconnect message.
  void OnClose() override {
    bool was;
    {
      std::lock_guard<std::recursive_mutex> hold(lock);
      was = state.connected;
      state.connected = false;
    }
    if (was) Post(qdrv::WmCameraDisconnected);
  }
  void Destroy() {
    {
      std::lock_guard<std::recursive_mutex> hold(lock);
      state.filters.clear();
    }
    Done();
  }

  void Initialize(uint32_t id);
  void ReadConfiguration();
  void OpenExchange();
  void StartProbe();
  void Probe();
  void SettingsStep();
  void BecomeConnected();
  // Posts instead of sending, so the caller does not wait for the application's window and cannot
  // deadlock with it. Without a registered window the event is dropped; RegisterNotify makes up
  // for that by reporting the current state.
  void Post(UINT message) {
    if (notify) PostMessageA(notify, message, 0, LPARAM(handle));
  }
  bool Connected() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    return state.connected;
  }
  // A copy taken under the lock. The caller can compute with values that belong together while the
  // original changes, and need not hold the lock meanwhile.
  TState Snapshot() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    return state;
  }
  bool BooleanParameter(uint32_t index, uint8_t* value) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    return state.Boolean(index, value);
  }
  bool IntegerParameter(uint32_t index, int32_t* value) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    return state.Integer(index, value);
  }
  // Posts the present state at once, so a window registered after the connection was made still
  // learns of it. A null window ends the notifications.
  TResult RegisterNotify(HWND window) {
    notify = window;
    if (window) Post(Connected() ? qdrv::WmCameraConnected : qdrv::WmCameraDisconnected);
    return 1;
  }
  static constexpr const char* NotConnectedText = NotConnected;

  // One transaction; false with the error text set on every failure. A lost
  // camera (status 1) starts the probe and fails with "Not connected".
  bool Exchange(uint32_t command, const std::vector<uint8_t>& parameters, uint32_t replyLength,
                std::vector<uint8_t>* reply = nullptr, uint64_t announced = 0);

  THandle handle = qdrv::NoHandle;
  HWND notify = nullptr;
  uint32_t cameraId = 0;
  // -1 means not configured and fails the range tests in SettingsStep, so nothing is sent. 64 bits
  // hold both -1 and the full unsigned range of the ini values.
  int64_t clockOverlap = -1, clockDelay = -1;
  // Size in binned pixels of the window last requested by StartExposure. ReadImage computes the
  // byte count from it and refuses to read while it is -1.
  int64_t imageW = -1, imageD = -1;
  // Set when the adapter reports the camera as missing, and keeps OpenExchange from asking again.
  // The reconnect timer clears it before a new connection attempt.
  bool notAttached = false;
  std::string iniPath;
  qdrvcom::CErrorText error;
  // Guards state. The methods here release it before they start a transaction, so a parameter
  // query need not wait out a network timeout.
  std::recursive_mutex lock;
  TState state;
};

constexpr auto Of = qdrvcam::CameraOf<CCamera>;

bool CCamera::Exchange(uint32_t command, const std::vector<uint8_t>& parameters, uint32_t replyLength,
                       std::vector<uint8_t>* reply, uint64_t announced) {
  std::string text;
  camnet::TOutcome o = camnet::Transaction(connection, timeouts, command, parameters, replyLength, reply, &text, announced);
  if (o == camnet::TOutcome::Transport) {
    // Reports the disconnect; the reconnect timer opens a new connection once this one is no
    // longer established. The options below are not touched on this path, so SettingsStep can send
    // them again after the reconnect.
    OnClose();
    error.Set(ConnectionLost);
    return false;
  }
  if (o != camnet::TOutcome::Ok) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    // An option the camera did not accept must not shape later answers: overscan changes the
    // width, both gains the depth, hardware binning the largest binning.
    if (command == 24) state.overscan = false;
    if (command == 25) state.bothGains = false;
    if (command == 26 || command == 29) state.hwBinning = false;
  }
  if (o == camnet::TOutcome::Lost) {
    // The adapter still answers here, so the connection is kept and the camera is probed until it
    // returns.
    StartProbe();
    error.Set(NotConnected);
    return false;
  }
  if (o == camnet::TOutcome::Failed) {
    error.Set(text.c_str());
    return false;
  }
  return true;
}

// The flag is set before the message is posted, so an application that queries on receiving it
// already finds the camera connected.
void CCamera::BecomeConnected() {
  {
    std::lock_guard<std::recursive_mutex> hold(lock);
    state.connected = true;
  }
  if (PeerWindow) KillTimer(PeerWindow, TimerProbe);
  Post(qdrv::WmCameraConnected);
}

void CCamera::OpenExchange() {
  if (notAttached) return;
  std::vector<uint8_t> p, r;
  Put32(p, cameraId);
  std::string text;
  // The 86 bytes are 20 bytes before the data and 66 bytes of camera record.
  camnet::TOutcome o = camnet::Transaction(connection, timeouts, 2, p, 86, &r, &text);
  if (o == camnet::TOutcome::Transport) {
    OnClose();
    return;
  }
  // Tested ahead of the outcome, so a missing camera is recognised by its marker even when the
  // status is not Ok.
  const bool attached = Get32(r.data() + 20) != NotAttached;
  if (!attached) {
    notAttached = true;
  } else if (o == camnet::TOutcome::Ok) {
    bool was;
    {
      std::lock_guard<std::recursive_mutex> hold(lock);
      state.record = camnet::DecodeRecord(r.data() + 20);
      state.recordKnown = true;
      // A repeated open on a connected camera refreshes the record but neither posts another
      // message nor reads the values again.
      was = state.connected;
    }
    if (!was) {
      // Done before the values are read: if the camera is lost during the loop, Exchange finds the
      // flag set and OnClose reports the disconnect.
      BecomeConnected();
      int32_t values[4] = {};
      for (uint32_t i = 0; i < 4; i++) {
        std::vector<uint8_t> q, a;
        Put32(q, 128 + i);
        if (connection.Established() && Exchange(10, q, 24, &a)) {
          float f = GetF32(a.data() + 20);
          // Converting a float that is infinite, not a number or beyond the int range is
          // undefined, so such values become 0. The limit rounds to 2147483648 as a float, which
          // the strict comparison excludes.
          values[i] = std::isfinite(f) && std::fabs(f) < 2147483647.0f ? int32_t(f) : 0;
        }
      }
      std::lock_guard<std::recursive_mutex> hold(lock);
      state.v128 = values[0];
      state.v129 = values[1];
      // Keeps the low 16 bits as a signed number, so 65535 becomes -1.
      state.v130 = int16_t(values[2]);
      state.v131 = int16_t(values[3]);
    }
  } else if (o == camnet::TOutcome::Lost) {
    StartProbe();
  }
  // Posted because on the first connect Initialize reads the ini file after ConnectNow; a direct
  // call would send the settings before they are known.
  if (PeerWindow) PostMessageA(PeerWindow, MsgSettings, 0, 0);
}

void CCamera::StartProbe() {
  OnClose();
  // Setting a timer with the same id again replaces it, so repeated losses do not pile up timers.
  if (PeerWindow) SetTimer(PeerWindow, TimerProbe, Library.probeMs, nullptr);
}

void CCamera::Probe() {
  // A closed connection is left to the reconnect timer.
  if (!connection.Established()) return;
  std::vector<uint8_t> r;
  camnet::TOutcome o = camnet::Transaction(connection, timeouts, 16, {}, 20, &r, nullptr);
  if (o == camnet::TOutcome::Transport) {
    OnClose();
    return;
  }
  // The camera is still missing; the timer keeps running and the next tick asks again.
  if (o != camnet::TOutcome::Ok) return;
  if (PeerWindow) KillTimer(PeerWindow, TimerProbe);
  bool known;
  {
    std::lock_guard<std::recursive_mutex> hold(lock);
    known = state.recordKnown;
  }
  // The record from the first open is kept over a loss, so the camera can be marked connected at
  // once. Without one, the camera has yet to be opened.
  if (known)
    BecomeConnected();
  else
    OpenExchange();
}

void CCamera::SettingsStep() {
  TState s = Snapshot();
  if (!s.connected) return;
  const uint16_t t = s.record.type;
  std::vector<uint8_t> p;
  // Checks the connection before each command, since an earlier one may have lost the camera. The
  // buffer is cleared even when nothing was sent, otherwise its bytes would end up in front of the
  // next command's parameters.
  auto send = [&](uint32_t command) {
    if (Connected()) Exchange(command, p, 20);
    p.clear();
  };
  if (t == 1200 || t == 1201) {
    // Both values must be in range or neither is sent; the delay starts at 3 here but at 0 for
    // types 1029 and 1030, which get a fixed overlap of 0.
    if (clockOverlap >= 0 && clockOverlap <= 255 && clockDelay >= 3 && clockDelay <= 255) {
      Put32(p, uint32_t(clockOverlap));
      Put32(p, uint32_t(clockDelay));
      send(20);
    }
  } else if (t == 1029 || t == 1030) {
    if (clockDelay >= 0 && clockDelay <= 255) {
      Put32(p, 0);
      Put32(p, uint32_t(clockDelay));
      send(20);
    }
  }
  if (t == 3136 || t == 3137) {
    p.push_back(Snapshot().overscan);
    send(24);
    p.push_back(Snapshot().bothGains);
    send(25);
  }
  if (t == 3120 || t == 3121 || t == 3136 || t == 3137 || t == 3152 || t == 3153 || t == 3232) {
    {
      std::lock_guard<std::recursive_mutex> hold(lock);
      // Too old a firmware turns the option off in the state as well as in the command, so the
      // reported binning limit goes back to 4.
      if (state.FwLow() < ((t == 3136 || t == 3137) ? 7 : 3)) state.hwBinning = false;
      p.push_back(state.hwBinning);
    }
    send(26);
    TState now = Snapshot();
    p.push_back(now.binningSum);
    p.push_back(now.binningSaturate);
    send(29);
  }
}

// Returns false for foreign messages so that they get their usual handling. For its own it sets
// the result to 0.
bool CCamera::ReceiveMsg(UINT message, WPARAM wParam, LPARAM, LRESULT* result) {
  if (message == WM_TIMER && wParam == TimerReconnect) {
    if (!connection.Established()) {
      // Gives a camera that was missing before another chance on the new connection.
      notAttached = false;
      ConnectNow();
    }
  } else if (message == WM_TIMER && wParam == TimerProbe) {
    Probe();
  } else if (message == MsgSettings) {
    SettingsStep();
  } else if (message == MsgFirmwareChecked) {
    CompareFirmware(wParam);
  } else {
    return false;
  }
  *result = 0;
  return true;
}

// The address: the registry's "Host IP", else "host_ip" at the top of camnet.ini.
bool ReadAddress(std::string* text, sockaddr_in* address) {
  vscan::CRegScannerA reg;
  char buf[256] = {};
  bool ok = false;
  if (reg.Init(0, "", uint32_t(std::strlen(AdapterKey)), AdapterKey, HKEY_CURRENT_USER)) {
    if (reg.GetKeyStr(HIGH("Host IP"), "Host IP", 255, buf)) {
      buf[255] = 0;
      // A registry text that does not parse leaves ok false, and the ini file is tried next.
      ok = camnet::ParseAddress(buf, address);
    }
    reg.Done();
  }
  if (ok) {
    *text = buf;
    return true;
  }
  char path[4096];
  if (!qdrvcom::SiblingPath(Library.module, "ini", sizeof path - 1, path)) return false;
  vscan::CTextScanner ini;
  if (!ini.Init(uint32_t(std::strlen(path)), path)) return false;
  for (vlist::CListElem* p = ini.lines.first; p; p = p->next) {
    auto* e = static_cast<vscan::CDataListElem*>(p);
    // Only lines ahead of the first section count; a host_ip inside a section is ignored.
    if (e->isSection) break;
    if (std::strcmp(e->name, "host_ip") == 0) {
      const char* v = e->fullValue ? e->fullValue : e->value;
      ok = camnet::ParseAddress(v, address);
      // Copied before Done, while the scanner still holds the line. The first host_ip decides,
      // even if it does not parse.
      if (ok) *text = v;
      break;
    }
  }
  ini.Done();
  return ok;
}

// Without an address it stops before a window exists, so no timer runs and no later attempt is
// made; the error text tells why.
void CCamera::Initialize(uint32_t id) {
  cameraId = id;
  if (!ReadAddress(&addressText, &address)) {
    error.Set(NoAddress);
    return;
  }
  haveAddress = true;
  // The window comes before the connection, because OpenExchange and the probe timer need it.
  if (!PeerWindow) CreatePeerWindow();
  ConnectNow();
  {
    std::lock_guard<std::recursive_mutex> hold(lock);
    state.overscan = state.bothGains = state.hwBinning = state.binningSum = state.binningSaturate = false;
    state.cropX = state.cropY = state.cropW = state.cropD = -1;
    state.binX = state.binY = 1;
    state.filters.clear();
  }
  imageW = imageD = -1;
  // Comes after the connection attempt because the number of filters is taken from the camera's
  // record.
  ReadConfiguration();
}

// Reads the filter list and the ini file. A missing file leaves the defaults set by Initialize and
// the timeouts given by the caller.
void CCamera::ReadConfiguration() {
  iniPath = qdrvcom::FindCameraIni(Library.module, cameraId, "camnet.so", "camneta");
  int32_t count = 0;
  if (IntegerParameter(cam::IntFilters, &count) && count > 0) {
    bool um = false;
    auto list = qdrvcom::LoadFilters({cameraId, uint32_t(count), iniPath, qdrvcom::TFilterPadding::IniLinesOnly}, &um);
    std::lock_guard<std::recursive_mutex> hold(lock);
    state.filters = std::move(list);
    // Set by either source, the filter list or the [driver] section; neither clears what the other
    // found.
    if (um) state.micrometres = true;
  }
  vscan::CTextScanner ini;
  if (iniPath.empty() || !ini.Init(uint32_t(iniPath.size()), iniPath.c_str())) return;
  auto card = [&](const char* key, uint32_t* v) { return ini.GetKeyCard(uint32_t(std::strlen(key)), key, v) != 0; };
  auto integer = [&](const char* key, int32_t* v) { return ini.GetKeyInt(uint32_t(std::strlen(key)), key, v) != 0; };
  std::lock_guard<std::recursive_mutex> hold(lock);
  if (ini.SetSection(HIGH("driver"), "driver")) {
    if (qdrvcom::IniMicrometres(ini)) state.micrometres = true;
    auto option = [&](const char* key, bool* v) {
      int s = qdrvcom::IniSwitch(ini, key);
      // A negative result means the key gives no switch value, and the option keeps its default.
      if (s >= 0) *v = s > 0;
    };
    option("R5Overscan", &state.overscan);
    option("R5BothGains", &state.bothGains);
    option("HWBinning", &state.hwBinning);
    option("BinningSum", &state.binningSum);
    option("BinningSaturate", &state.binningSaturate);
    uint32_t v = 0;
    if (card("ClockOverlapDelay", &v)) clockOverlap = v;
    if (card("ClockDelay", &v)) clockDelay = v;
    // The second spelling is read when the first is absent. These timeouts apply from the next
    // operation on, as the first connect has already been tried.
    if (card("ConnectTimeout", &v) || card("ConnectionTimeout", &v)) timeouts.connectMs = v;
    if (card("SendTimeout", &v)) timeouts.sendMs = v;
    if (card("ReceiveTimeout", &v)) timeouts.receiveMs = v;
  }
  if (ini.SetSection(HIGH("crop"), "crop")) {
    int32_t v = 0;
    if (integer("x", &v)) state.cropX = v;
    if (integer("y", &v)) state.cropY = v;
    if (integer("w", &v)) state.cropW = v;
    // The depth may be written as h or d; h wins if both are present.
    if (integer("h", &v) || integer("d", &v)) state.cropD = v;
  }
  ini.Done();
}

// Returns a handle even when no address or camera was found: the reason is in the error text, and
// the reconnect timer may still bring the camera up later. The timeouts are stored first because
// Initialize already connects.
THandle Create(uint32_t id, const camnet::TTimeouts& t) {
  auto* c = new CCamera;
  c->handle = THandle(reinterpret_cast<uintptr_t>(c));
  c->timeouts = t;
  c->Initialize(id);
  return c->handle;
}

// Runs fn on a connected camera; "Not connected" otherwise.
template <class Fn>
TResult Connected(THandle h, Fn&& fn) {
  return qdrvcam::Connected<CCamera>(h, std::forward<Fn>(fn));
}

// A command without reply data.
TResult Simple(THandle h, uint32_t command, const std::vector<uint8_t>& p) {
  // 20 is the length of a reply without data; reply data elsewhere starts at that offset.
  return Connected(h, [&](CCamera& c) { return c.Exchange(command, p, 20); });
}

void ReadCheckMode();

// Where Find asks; TAVO_CAMNET_DISCOVERY="group,port,listenPort[,totalMs]" points it elsewhere for tests.
camnet::TDiscovery DiscoverySettings() {
  camnet::TDiscovery d;
  if (const char* t = std::getenv("TAVO_CAMNET_DISCOVERY")) {
    char group[64] = {};
    unsigned port = 0, listen = 0, total = 0;
    const int n = std::sscanf(t, "%63[^,],%u,%u,%u", group, &port, &listen, &total);
    // The first three fields are taken together or not at all, so a malformed text leaves the
    // defaults complete. The width 63 in the format leaves room for the terminator in group.
    if (n >= 3 && port && port < 65536 && listen && listen < 65536) {
      d.group = group;
      d.port = uint16_t(port);
      d.listenPort = uint16_t(listen);
      if (n == 4 && total) d.totalMs = total;
    }
  }
  return d;
}

// The module handle is stored first: the version and, later, the ini files beside the library are
// found through it.
void LibraryLoad(HMODULE module) {
  Library.module = module;
  qdrvcom::ReadFileVersion(module, &Library.version);
  qdrvcom::PeerClass.Register(module, "tavoZeltoETHAdapterDriver");
  if (const char* t = std::getenv("TAVO_CAMNET_TIMERS")) {
    unsigned probe = 0, reconnect = 0;
    // Both periods must be given and be non-zero, otherwise both defaults stay.
    if (std::sscanf(t, "%u,%u", &probe, &reconnect) == 2 && probe && reconnect) {
      Library.probeMs = probe;
      Library.reconnectMs = reconnect;
    }
  }
  ReadCheckMode();
  Library.adapterFound = false;
  Library.firmware = FirmwareUnknown;
  Library.processor = 0;
}

void ReadCheckMode() {
  // The mode when the registry key cannot be opened; 2 is the value that makes CreatePeerWindow
  // start the firmware check.
  uint32_t mode = 2;
  vscan::CRegScannerA reg;
  if (reg.Init(0, "", uint32_t(std::strlen(AdapterKey)), AdapterKey, HKEY_CURRENT_USER)) {
    reg.GetKeyCard(HIGH("CheckVersion"), "CheckVersion", &mode);
    reg.Done();
  }
  Library.checkMode = mode;
}
void LibraryUnload() {
  StopFirmwareCheck();  // its thread must not outlive the code it runs
  qdrvcom::PeerClass.Unregister();
}

}  // namespace camneta

QDRV_LIBRARY_STEPS(camneta::LibraryLoad, camneta::LibraryUnload)

using camneta::CCamera;
using camneta::Connected;
using camneta::Of;
using camneta::Put32;

QDRV_EXPORT void Enumerate(qdrv::TEnumerateCallback callback) {
  // Reset first, so that a failed enumeration does not leave the values of an earlier adapter
  // behind.
  camneta::Library.firmware = camneta::FirmwareUnknown;
  camneta::Library.processor = 0;
  std::string text;
  sockaddr_in a{};
  if (!camneta::ReadAddress(&text, &a)) return;
  camnet::TEnumeration e = camnet::Enumerate(a);
  if (!e.done) return;
  camneta::Library.firmware = e.firmware;
  camneta::Library.processor = e.processor;
  camneta::Library.adapterFound = true;
  if (callback)
    for (const auto& r : e.cameras) callback(r.id);
}

QDRV_EXPORT TResult Configure(uint32_t, HWND parent) {
  const bool changed = camneta::RunAdapterDialog(parent, camneta::DiscoverySettings());
  // Read again after the dialog, so cameras created later follow the registry as it is now. The
  // result tells whether the dialog changed anything.
  camneta::ReadCheckMode();
  return changed;
}

QDRV_EXPORT THandle Initialize(uint32_t id) { return camneta::Create(id, camnet::TTimeouts()); }
QDRV_EXPORT THandle InitializeTimeouts(uint32_t id, uint32_t connectMs, uint32_t sendMs, uint32_t receiveMs) {
  return camneta::Create(id, camnet::TTimeouts{connectMs, sendMs, receiveMs});
}

QDRV_CAMERA_LIFECYCLE_EXPORTS(CCamera)

QDRV_EXPORT TResult GetStringParameter(THandle h, uint32_t index, uint32_t high, char* text) {
  CCamera* c = Of(h);
  if (!c) return 0;
  camneta::TState s = c->Snapshot();
  if (!s.connected) return 0;
  switch (index) {
    case cam::StrDescription: qdrvcom::CopyText(high, text, s.record.description.c_str()); return 1;
    case cam::StrManufacturer: qdrvcom::CopyText(high, text, "Quorvane Zuvuzozavov"); return 1;
    case cam::StrSerial: qdrvcom::CopyText(high, text, s.record.serial.c_str()); return 1;
    case cam::StrSensor: qdrvcom::CopyText(high, text, s.record.sensor.c_str()); return 1;
    default: return 0;
  }
}

QDRV_EXPORT TResult GetValue(THandle h, uint32_t index, float* value) {
  return Connected(h, [&](CCamera& c) {
    std::vector<uint8_t> p, r;
    Put32(p, index);
    // A reply of 24 bytes: the float follows the first 20. The value is not written when the
    // exchange fails.
    if (!c.Exchange(10, p, 24, &r)) return false;
    if (value) *value = camneta::GetF32(r.data() + 20);
    return true;
  });
}

// Works from the last known record, so it does not ask for a live connection. The order of the
// names is the mode number SetReadMode sends and the saturation limits refer to.
QDRV_EXPORT TResult EnumerateReadModes(THandle h, uint32_t index, uint32_t high, char* text) {
  CCamera* c = Of(h);
  if (!c) return 0;
  camneta::TState s = c->Snapshot();
  const uint16_t t = s.record.type;
  std::vector<const char*> modes;
  if (t == 3072 || t == 3074 || t == 3091 || t == 3107 || t == 3216 || t == 3219) {
    // The same condition as in TState::Integer, so that the four names go with the count of four
    // given there.
    if (s.FwLow() >= 2 && s.v131 >= 2)
      modes = {"8-bit slow", "12-bit slow", "8-bit fast", "12-bit fast"};
    else
      modes = {"8-bit", "12-bit"};
  } else if (t >= 1026 && t <= 1030) {
    modes = {"Low Noise", "Preview"};
  } else if (t == 1200 || t == 1201) {
    modes = {"Ultra Low Noise", "Low Noise", "Preview"};
  } else if (t >= 1041 && t <= 1045) {
    modes = {"Fast read", "Slow read"};
  } else if (t == 3136 || t == 3137) {
    if (s.bothGains)
      modes = {"12b hi+lo"};
    else
      modes = {"HDR 16b", "HiGain 12b", "LoGain 12b", "LoGain \"16b\""};
  } else if (camneta::GroupOf(t)) {
    // A known type without a choice of modes gives an empty name along with 0, while an unknown
    // type leaves the text untouched.
    qdrvcom::CopyText(high, text, "");
    return 0;
  } else {
    return 0;
  }
  return qdrvcam::GiveReadModeName(modes, index, high, text);
}

QDRV_EXPORT TResult SetReadMode(THandle h, uint32_t mode) {
  return Connected(h, [&](CCamera& c) {
    uint8_t modes = 0;
    int32_t count = 0;
    if (!c.BooleanParameter(cam::BoolReadModes, &modes) || !modes ||
        !c.IntegerParameter(cam::IntReadModes, &count) || count <= 0)
      return false;
    // Too high a mode becomes the last one: with 4 modes, 9 becomes 3. The count was tested above,
    // as count - 1 would wrap around for 0.
    mode = std::min<uint32_t>(mode, uint32_t(count - 1));
    {
      std::lock_guard<std::recursive_mutex> hold(c.lock);
      c.state.readMode = mode;
    }
    std::vector<uint8_t> p;
    Put32(p, mode);
    return c.Exchange(5, p, 20);
  });
}

QDRV_EXPORT TResult SetBinning(THandle h, uint32_t x, uint32_t y) {
  return Connected(h, [&](CCamera& c) {
    int32_t mx = 0, my = 0;
    if (!c.IntegerParameter(cam::IntMaxBinX, &mx) || !c.IntegerParameter(cam::IntMaxBinY, &my)) return false;
    // Out-of-range factors are corrected, not refused: 0 becomes 1, and 8 becomes 4 where the
    // limit is 4. StartExposure divides by the stored factors, so they must not be 0.
    x = std::clamp<uint32_t>(x, 1, uint32_t(std::max(mx, 1)));
    y = std::clamp<uint32_t>(y, 1, uint32_t(std::max(my, 1)));
    {
      std::lock_guard<std::recursive_mutex> hold(c.lock);
      c.state.binX = x;
      c.state.binY = y;
    }
    std::vector<uint8_t> p;
    Put32(p, x);
    Put32(p, y);
    return c.Exchange(3, p, 20);
  });
}

QDRV_EXPORT TResult StartExposure(THandle h, double seconds, uint8_t light, int32_t x, int32_t y, int32_t w,
                                  int32_t d) {
  return Connected(h, [&](CCamera& c) {
    int32_t W = 0, D = 0;
    if (!c.IntegerParameter(cam::IntWidth, &W) || !c.IntegerParameter(cam::IntDepth, &D)) return false;
    // Position and size are in binned pixels. Negative positions and empty sizes are refused,
    // while windows reaching too far are cut to fit below.
    if (x < 0 || y < 0 || w < 1 || d < 1) {
      c.error.Set(camneta::InvalidSize);
      return false;
    }
    // One snapshot, so binning, crop and type belong together throughout the calculation.
    camneta::TState s = c.Snapshot();
    const int64_t bx = s.binX, by = s.binY;
    const int64_t Wb = W / bx, Db = D / by;
    if (Wb < 1 || Db < 1) {
      c.error.Set(camneta::InvalidSize);
      return false;
    }
    int64_t x0 = 0, y0 = 0, w0 = Wb, d0 = Db;
    // The crop is given unbinned and converted here. With W = 1000, binning 2, cropX = 100 and
    // cropW = 600, the usable range starts at 50 and is 300 wide.
    if (s.CropSet()) {
      x0 = std::clamp<int64_t>(s.cropX / bx, 0, Wb - 1);
      y0 = std::clamp<int64_t>(s.cropY / by, 0, Db - 1);
      w0 = std::min<int64_t>(s.cropW / bx, Wb - x0);
      d0 = std::min<int64_t>(s.cropD / by, Db - y0);
      if (w0 < 1 || d0 < 1) {
        c.error.Set(camneta::InvalidSize);
        return false;
      }
    }
    // The caller's position counts from the crop's corner. Continuing the example, x = 10 and w =
    // 400 give xs = 60 and ws = min(400, 50 + 300 - 60) = 290. A position past the edge moves to
    // the last pixel, so at least one pixel remains.
    int64_t xs = std::min<int64_t>(x0 + x, x0 + w0 - 1);
    int64_t ys = std::min<int64_t>(y0 + y, y0 + d0 - 1);
    int64_t ws = std::min<int64_t>(w, x0 + w0 - xs);
    int64_t ds = std::min<int64_t>(d, y0 + d0 - ys);
    // Counts the rows from the other end: with Db = 400, ys = 10 and ds = 100 it becomes 290.
    // ReadImage turns the rows round to match.
    if (!camneta::TopDown(s.record.type)) ys = Db - ys - ds;
    // The size after cutting, which can be smaller than requested; ReadImage must expect exactly
    // this many pixels.
    c.imageW = ws;
    c.imageD = ds;
    std::vector<uint8_t> p;
    camneta::PutF64(p, seconds);
    Put32(p, uint32_t(int32_t(xs)));
    Put32(p, uint32_t(int32_t(ys)));
    Put32(p, uint32_t(int32_t(ws)));
    Put32(p, uint32_t(int32_t(ds)));
    p.push_back(light);
    return c.Exchange(11, p, 20);
  });
}

QDRV_EXPORT TResult AbortExposure(THandle h, uint8_t flag) { return camneta::Simple(h, 12, {flag}); }

QDRV_EXPORT TResult ImageReady(THandle h, uint8_t* ready) {
  return Connected(h, [&](CCamera& c) {
    std::vector<uint8_t> r;
    if (!c.Exchange(13, {}, 21, &r)) return false;
    if (ready) *ready = r[20];
    return true;
  });
}

QDRV_EXPORT TResult ReadImage(THandle h, uint32_t size, void* buffer) {
  return Connected(h, [&](CCamera& c) {
    if (c.imageW < 1 || c.imageD < 1) {
      c.error.Set(camneta::InvalidSize);
      return false;
    }
    // Two bytes per pixel, computed in 64 bits so that large images do not overflow: 3000 x 2000
    // needs 12000000 bytes.
    const uint64_t bytes = 2 * uint64_t(c.imageW) * uint64_t(c.imageD);
    if (!buffer || size < bytes) {
      c.error.Set(camneta::BufferTooShort);
      return false;
    }
    // The reply announces its length in 32 bits.
    if (20 + bytes > 0xFFFFFFFFull) {
      c.error.Set(camneta::InvalidSize);
      return false;
    }
    // Takes just the first 20 bytes and announces the full length, so the pixels can be received
    // straight into the caller's buffer without a copy in between.
    if (!c.Exchange(14, {}, 20, nullptr, 20 + bytes)) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    if (!c.connection.Receive(out, size_t(bytes), c.timeouts.receiveMs)) {
      // Part of the image may still be on its way, and the next command would take it for its
      // reply. Closing the connection discards it.
      c.connection.Close();
      c.OnClose();
      c.error.Set(camneta::ConnectionLost);
      return false;
    }
    if (!camneta::TopDown(c.Snapshot().record.type)) {
      const size_t row = size_t(2 * c.imageW);
      std::vector<uint8_t> tmp(row);
      // Swaps rows from the outside in. Of 5 rows, 0 changes with 4 and 1 with 3; the middle row
      // stays.
      for (int64_t i = 0; i < c.imageD / 2; i++) {
        uint8_t* a = out + size_t(i) * row;
        uint8_t* b = out + size_t(c.imageD - 1 - i) * row;
        std::memcpy(tmp.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, tmp.data(), row);
      }
    }
    return true;
  });
}

QDRV_EXPORT TResult SetTemperature(THandle h, float celsius) {
  std::vector<uint8_t> p;
  camneta::PutF32(p, celsius);
  return camneta::Simple(h, 6, p);
}
QDRV_EXPORT TResult SetTemperatureRamp(THandle h, float value) {
  std::vector<uint8_t> p;
  camneta::PutF32(p, value);
  return camneta::Simple(h, 7, p);
}
QDRV_EXPORT TResult SetFan(THandle h, uint8_t level) { return camneta::Simple(h, 17, {level}); }
QDRV_EXPORT TResult SetWindowHeating(THandle h, uint8_t level) { return camneta::Simple(h, 8, {level}); }
QDRV_EXPORT TResult SetGain(THandle h, uint32_t gain) {
  std::vector<uint8_t> p;
  Put32(p, gain);
  return camneta::Simple(h, 22, p);
}

QDRV_EXPORT TResult ConvertGain(THandle h, uint32_t gain, double* decibels, double* factor) {
  CCamera* c = Of(h);
  if (!c) return 0;
  const char g = camneta::GroupOf(c->Snapshot().record.type);
  double db;
  // Groups C, D and H count in tenths of a decibel up to 24 dB. Groups E and G amplify by 4095 /
  // (4095 - gain): the largest gain 4030 gives 4095 / 65 = 63, about 36 dB. That cap also keeps
  // the logarithm's argument above 0.
  if (g == 'C' || g == 'D' || g == 'H')
    db = std::min<uint32_t>(gain, 240) / 10.0;
  else if (g == 'E' || g == 'G')
    db = -20 * std::log10(1 - std::min<uint32_t>(gain, 4030) / 4095.0);
  else {
    c->error.Set(camneta::Unsupported);
    return 0;
  }
  if (decibels) *decibels = db;
  // Decibels of an amplitude, hence 20 and not 10: 12 dB is a factor of about 3.98.
  if (factor) *factor = std::pow(10.0, db / 20);
  return 1;
}

QDRV_EXPORT TResult SetFilter(THandle h, uint32_t position) {
  return Connected(h, [&](CCamera& c) {
    int32_t count = 0;
    if (!c.IntegerParameter(cam::IntFilters, &count) || count <= 0) return false;
    std::vector<uint8_t> p;
    // A position past the end selects the last filter; a camera without filters was turned away
    // above.
    Put32(p, std::min<uint32_t>(position, uint32_t(count - 1)));
    return c.Exchange(4, p, 20);
  });
}

QDRV_EXPORT TResult ReinitFilterWheel(THandle h) {
  return Connected(h, [&](CCamera& c) {
    std::vector<uint8_t> r;
    if (!c.Exchange(23, {}, 24, &r)) return false;
    std::lock_guard<std::recursive_mutex> hold(c.lock);
    // The new filter count also changes the answers for the filter wheel and the limit in
    // SetFilter.
    c.state.record.filters = r[20];
    return true;
  });
}

QDRV_EXPORT TResult EnumerateFilters2(THandle h, uint32_t index, uint32_t high, char* name, uint32_t* colour,
                                      int32_t* offset) {
  CCamera* c = Of(h);
  if (!c) return 0;
  uint8_t wheel = 0;
  // Without a wheel nothing is listed, even if names were read from the ini file.
  if (!c->BooleanParameter(cam::BoolFilterWheel, &wheel) || !wheel) return 0;
  camneta::TState s = c->Snapshot();
  return qdrvcom::FilterAt(s.filters, index, high, name, colour, offset) ? 1 : 0;
}
QDRV_EXPORT TResult EnumerateFilters(THandle h, uint32_t index, uint32_t high, char* name, uint32_t* colour) {
  return EnumerateFilters2(h, index, high, name, colour, nullptr);
}

QDRV_EXPORT TResult MoveTelescope(THandle h, int16_t ra, int16_t dec) {
  std::vector<uint8_t> p;
  // Widened as a signed number first, so -1 is sent as FF FF FF FF and not as 65535.
  Put32(p, uint32_t(int32_t(ra)));
  Put32(p, uint32_t(int32_t(dec)));
  return camneta::Simple(h, 18, p);
}

QDRV_EXPORT TResult MoveInProgress(THandle h, uint8_t* moving) {
  return Connected(h, [&](CCamera& c) {
    std::vector<uint8_t> r;
    if (!c.Exchange(19, {}, 21, &r)) return false;
    if (moving) *moving = r[20];
    return true;
  });
}

QDRV_EXPORT TResult SetPreflash(THandle h, double seconds, uint32_t clears) {
  std::vector<uint8_t> p;
  camneta::PutF64(p, seconds);
  Put32(p, clears);
  return camneta::Simple(h, 9, p);
}

QDRV_EXPORT TResult GetImageTimeStamp(THandle h, int32_t* year, int32_t* month, int32_t* day, int32_t* hour,
                                      int32_t* minute, double* seconds) {
  return Connected(h, [&](CCamera& c) {
    std::vector<uint8_t> r;
    // 48 bytes: five integers at 20 to 39, then the seconds as a double at 40. Null pointers skip
    // their field.
    if (!c.Exchange(27, {}, 48, &r)) return false;
    int32_t* out[5] = {year, month, day, hour, minute};
    for (int i = 0; i < 5; i++)
      if (out[i]) *out[i] = int32_t(camneta::Get32(r.data() + 20 + 4 * i));
    if (seconds) *seconds = camneta::GetF64(r.data() + 40);
    return true;
  });
}

QDRV_EXPORT TResult GetGPSData(THandle h, double* latitude, double* longitude, double* altitude, int32_t* year,
                               int32_t* month, int32_t* day, int32_t* hour, int32_t* minute, double* seconds,
                               int32_t* satellites, uint8_t* fixValid) {
  return Connected(h, [&](CCamera& c) {
    std::vector<uint8_t> r;
    // 77 bytes: the time laid out as in GetImageTimeStamp, three doubles at 48, 56 and 64, the
    // satellite count at 72 and the fix flag in the last byte, 76.
    if (!c.Exchange(28, {}, 77, &r)) return false;
    int32_t* out[5] = {year, month, day, hour, minute};
    for (int i = 0; i < 5; i++)
      if (out[i]) *out[i] = int32_t(camneta::Get32(r.data() + 20 + 4 * i));
    if (seconds) *seconds = camneta::GetF64(r.data() + 40);
    if (latitude) *latitude = camneta::GetF64(r.data() + 48);
    if (longitude) *longitude = camneta::GetF64(r.data() + 56);
    if (altitude) *altitude = camneta::GetF64(r.data() + 64);
    if (satellites) *satellites = int32_t(camneta::Get32(r.data() + 72));
    if (fixValid) *fixValid = r[76];
    return true;
  });
}
