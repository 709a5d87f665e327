// camusb: the Zelto USB camera families 0 to 4.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "basetools/vscan.h"
#include "drivers/exports.h"
#include "drivers/filters.h"
#include "drivers/usbcore.h"
#include "runlib/Str.h"
#include "win/debug.h"
#include "win/message.h"

using qdrv::THandle;
using qdrv::TResult;
using usbcore::Get16;
using usbcore::Put16;
using usbcore::Put32;

namespace camusb {

constexpr const char* Unsupported = "Camera does not support this feature";
constexpr const char* InvalidSize = "Invalid image size required";
constexpr const char* BufferTooSmall = "Buffer too small";
constexpr const char* LessPixels = "Camera returned less pixels";

struct TClassRow {
  const char* guid;
  int kind;
  int family;
};

// The order in which OpenDevice tries the classes.
constexpr TClassRow Classes[13] = {
    {"{A987BCF1-59F2-4E63-B063-AFE38A887A72}", 3, 1},  {"{3789B7D9-A441-4B8B-A959-EE19DB0B8002}", 6, 1},
    {"{AD8D593C-2B2D-4292-8A80-CD4DA13FB16A}", 9, 2},  {"{DA870690-8A10-4C3A-B49A-10CA2959458E}", 8, 1},
    {"{79349DC7-CF70-438E-BC10-F454F02D2067}", 1, 1},  {"{2BCDDA06-F3C9-4AE6-B257-219DEFA0ABCB}", 2, 1},
    {"{D90AD342-6EAD-47B4-862E-7A2D50427E5F}", 17, 0}, {"{A57C6A6D-EF84-4C6E-82E7-AB28A559453E}", 18, 0},
    {"{9D24BB0E-B834-4219-A9BD-7AD13F6E2E59}", 19, 0}, {"{DD49C9DF-9490-48DD-8C65-262DCBE35494}", 20, 0},
    {"{E38B3AC0-5D70-45A2-BA24-BA617B88E086}", 21, 0}, {"{435B18D1-61FE-4AFA-8779-55EF5BEF4DCE}", 4, 1},
    {"{593686CE-DFEB-4ED0-8169-2DFBBBAF8AA1}", 5, 1},
};
// Several camera kinds share this class, so a device found here gets its kind and family from its
// USB product id, through RefineByProduct.
constexpr const char* RefinedClass = "{AD8D593C-2B2D-4292-8A80-CD4DA13FB16A}";
// Enumerate searches this class but Classes does not hold it, so OpenDevice does not try it.
constexpr const char* ListedOnlyClass = "{D90D65CB-4ADB-41EC-90BB-7E2F958D8C76}";
// Enumerate's order: Classes indices, -1 for the class only listed.
constexpr int EnumerateOrder[14] = {2, 0, 1, 11, 12, 3, 4, 5, 6, -1, 7, 8, 9, 10};

// Families 1 to 4 answer the id with a 64-byte record.
uint32_t IdReplySize(int family) { return family >= 1 ? 65 : 61; }

// Two product ids lead to the same row: 0x0C90 and 0x0C93 both give kind 11, family 3. An id that
// matches no row keeps kind 9, family 2, the values of the class's own row in Classes.
void RefineByProduct(uint16_t product, int* kind, int* family) {
  struct {
    uint16_t a, b;
    int kind, family;
  } const rows[] = {{0x0C00, 0x0C13, 9, 2},  {0x0C11, 0x0C14, 10, 2}, {0x0C90, 0x0C93, 11, 3},
                    {0x0C91, 0x0C94, 12, 3}, {0x0C92, 0x0C95, 13, 3}, {0x0C02, 0x0C23, 14, 4},
                    {0x0C21, 0x0C24, 15, 4}, {0x0C22, 0x0C25, 16, 4}};
  *kind = 9;
  *family = 2;
  for (auto& r : rows)
    if (product == r.a || product == r.b) {
      *kind = r.kind;
      *family = r.family;
    }
}

// The record of family 0 and of kinds 1 and 2. GetCameraInfo fills it field by field from the
// reply bytes, so padding in the struct does not matter. The texts need not end in a zero and
// should be read through RecordText.
struct TRecordA {
  uint32_t id;
  uint16_t flags, width, height, pixelW, pixelH;
  char description[15], serial[15], chip[15];
};
// The record of the other kinds. It differs from TRecordA in having the filter count and the flags
// in bytes of their own, plus offset6.
struct TRecordB {
  uint32_t id;
  uint8_t flags, filters;
  int16_t offset6;
  uint16_t width, height, pixelW, pixelH;
  char description[15], serial[15], chip[15];
};

// The two low bits choose how the count is coded: 3 takes it from bits 8 to 11, 1 and 2 stand for
// fixed counts of 5 and 6, and 0 means none. So 0x0703 gives 7 and 0x0001 gives 5.
uint8_t FilterCountOfA(uint16_t f) {
  switch (f & 3) {
    case 3: return uint8_t((f >> 8) & 15);
    case 1: return 5;
    case 2: return 6;
    default: return 0;
  }
}

// Lets the rest of the code work with recB for all kinds, whichever record the camera sent.
TRecordB AToB(const TRecordA& a) {
  TRecordB b{};
  b.id = a.id;
  // Bit 2 of the A flags becomes bit 0 and bit 5 becomes bit 1, so 0x24 turns into 3.
  b.flags = uint8_t(((a.flags >> 2) & 1) | (((a.flags >> 5) & 1) << 1));
  b.filters = FilterCountOfA(a.flags);
  // The cast to int16_t before the shift makes the top four bits a signed number: 0xF000 gives -1
  // and 0x7000 gives 7.
  b.offset6 = int16_t(int16_t(a.flags) >> 12);
  b.width = a.width;
  b.height = a.height;
  b.pixelW = a.pixelW;
  b.pixelH = a.pixelH;
  std::memcpy(b.description, a.description, 15);
  std::memcpy(b.serial, a.serial, 15);
  std::memcpy(b.chip, a.chip, 15);
  return b;
}

// Two flag bits and the low four bits of the filter count carry over. offset6 has no place in the
// result, so recB remains the fuller record.
TRecordA BToA(const TRecordB& b) {
  TRecordA a{};
  a.id = b.id;
  a.flags = uint16_t(((b.flags & 1) ? 4 : 0) | ((b.flags & 2) ? 0x20 : 0) | ((b.filters & 15) << 8));
  a.width = b.width;
  a.height = b.height;
  a.pixelW = b.pixelW;
  a.pixelH = b.pixelH;
  std::memcpy(a.description, b.description, 15);
  std::memcpy(a.serial, b.serial, 15);
  std::memcpy(a.chip, b.chip, 15);
  return a;
}

// A text of a record: at most 14 characters.
std::string RecordText(const char* t) { return std::string(t, strnlen(t, 14)); }

// Converts seconds to steps of 1/8000 s, rounded to the nearest: 0.01 s gives 80. Times from about
// 8.19 s up saturate at 65535. With 0.0 as the first argument of std::max, negative times and NaN
// both become 0.
uint16_t Steps8000(double t) {
  double v = std::floor(t * 8000 + 0.5);
  return v >= 65535 ? 65535 : uint16_t(std::max(0.0, v));
}
// The same steps in 32 bits for families 2 to 4. Saturation stops at 0xFFFFFFFE, so 0xFFFFFFFF is
// never returned.
uint32_t Steps8000Long(double t) {
  double v = std::floor(t * 8000 + 0.5);
  if (v >= 4294967295.0) return 0xFFFFFFFEu;
  return uint32_t(std::max(0.0, v));
}
// Rounds to whole milliseconds and saturates at 65535, which is 65.535 s.
uint16_t Milliseconds(double t) {
  double v = std::floor(t * 1000 + 0.5);
  return v >= 65535 ? 65535 : uint16_t(std::max(0.0, v));
}
// In milliseconds: the exposure plus 30 s for the transfer, so 2.5 s gives 32500. The cap of one
// day keeps the product within 32 bits. A negative t, which stands for a read without exposure,
// gets the plain 30 s.
uint32_t ImageTimeout(double t) { return t > 0 ? uint32_t(std::min(t, 86400.0) * 1000) + 30000 : 30000; }

class CCamera : public usbcore::CUsbCamera {
 public:
  CCamera() : CUsbCamera(false) {}

  // Both records describe the same camera. GetCameraInfo fills the one the camera sends and
  // derives the other, so code that changes one has to renew the other.
  TRecordA recA{};
  TRecordB recB{};
  // Version numbers from GetVersions. v1Low and v4 decide which read modes exist, and v1Low also
  // decides whether families 2 to 4 can read sub-frames.
  uint8_t v1High = 0, v1Low = 0, v2High = 0, v2Low = 0;
  uint16_t v3 = 0, v4 = 0;
  // camBin is binning done by the camera and is set for family 1. swBin is binning done here by
  // summing pixels and is set for the other families. The pair not in use stays 1, so code may
  // divide by both.
  uint32_t camBinX = 1, camBinY = 1, swBinX = 1, swBinY = 1;
  // The mode byte last accepted by a camera of families 1 to 4, not the index in the list from
  // ReadModes. The read-outs derive the bytes per pixel from it.
  uint32_t readMode = 0;
  // The same for family 0, where 16 is the slow read with two samples per pixel.
  uint32_t readMode0 = 16;
  // x, y, width and height of the crop window in unbinned pixels. -1 means not configured, and
  // GetImage2 applies the window only when all four are set.
  int32_t crop[4] = {-1, -1, -1, -1};
  // Added to the samples of the four image quarters in GetImage4.
  int32_t quadOffset[4] = {0, 0, 0, 0};
  // Subtracted from the sum of the two centre rows in GetImage4.
  int32_t centreOffset = 0;
  bool timerEnable = true;
  // The last result of PollPower, -1 when there is none. GetValue returns it for kinds 1 and 2
  // without asking the camera.
  float powerCache = -1;
  std::vector<qdrvcom::TFilter> filters;
  usbcore::CBuffer imageBuffer, auxBuffer, binBuffer;
  std::string iniPath;

  // The window has to exist before OpenDevice, which attaches the power timer to it. Subscribe
  // comes last because the kind that OpenDevice finds decides the classes.
  void CreatePeerWindow() override {
    CEventHandler::CreatePeerWindow();
    OpenDevice();
    std::vector<const char*> classes;
    // Without a camera (kind 0) all classes are watched, otherwise just the one of the open
    // camera. Kinds 10 to 16 have no row of their own, so families 2 and up look for kind 9: kind
    // 12 subscribes to the class of row 9.
    for (const TClassRow& c : Classes)
      if (kind == 0 || c.kind == (family >= 2 ? 9 : kind)) classes.push_back(c.guid);
    Subscribe(classes);
  }
  void DeletePeerWindow() override {
    CloseDevice(true);
    UnsubscribeAll();
    CEventHandler::DeletePeerWindow();
  }
  // DeletePeerWindow closes the device once more, so CloseDevice has to accept a second call. The
  // buffers are freed after the device is closed, since the read-outs fill them from it.
  void Destroy() {
    filters.clear();
    CloseDevice(true);
    DeletePeerWindow();
    imageBuffer.Free();
    auxBuffer.Free();
    binBuffer.Free();
  }

  bool ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    // Timer 1 is the one OpenDevice starts for kinds 1 and 2.
    if (message == WM_TIMER && wParam == 1) {
      PollPower();
      return false;
    }
    return CUsbCamera::ReceiveMsg(message, wParam, lParam, result);
  }

  // Takes the first class in which the wanted camera is found, then opens the pipes, reads records
  // and versions, and sets the defaults that depend on kind and family. It does nothing while a
  // device is open. If no class has the camera, kind becomes 0 and bit 0 of flags is cleared.
  void OpenDevice() override {
    if (device) return;
    CloseDevice(false);
    for (const TClassRow& c : Classes) {
      std::string path;
      // The id is widened to int64_t because Enumerate passes -1 in its place, a value that no
      // 32-bit id can turn into.
      std::unique_ptr<usbcam::IDevice> d =
          usbcore::FindDevice({c.guid, IdReplySize(c.family)}, nullptr, int64_t(cameraId), &path, true);
      if (!d) continue;
      device = std::move(d);
      devicePath = path;
      kind = c.kind;
      family = c.family;
      if (std::strcmp(c.guid, RefinedClass) == 0) {
        uint8_t desc[usbcam::DescriptorSize];
        // In a USB device descriptor the product id is at offset 10 and the USB version at offset
        // 2, where 0x0200 means USB 2.0. If the descriptor cannot be read, kind 9, family 2 and
        // the present read limit stay.
        if (device->Descriptor(desc)) {
          RefineByProduct(Get16(desc + 10), &kind, &family);
          if (Get16(desc + 2) == 0x0200) singleReadLimit = usbcore::Usb2SingleReadLimit;
        }
      }
      break;
    }
    if (!device) {
      kind = 0;
      flags &= ~1u;
      return;
    }
    if (!OpenPipes()) return;
    flags |= 1;
    // A failed query ends the setup only if the connection went with it. Otherwise the camera
    // stays open with the values held so far. GetVersions is not tried once GetCameraInfo has
    // failed.
    if (!GetCameraInfo() || !GetVersions()) {
      if (!Connected()) return;
    }
    PostState();
    // Setup: recorded read modes, power polling, sub-frame ability.
    if (family == 0) {
      readMode0 = 16;
    } else if (family == 1) {
      // Records the first entry of the list in ReadModes without sending a command: Ultra Low
      // Noise for kind 8, Low Noise for the others.
      readMode = kind == 8 ? 2 : 1;
    } else {
      // The kinds given 3 have no list in ReadModes, so SetReadMode cannot change it and GetImage3
      // reads two bytes per pixel for them. Kinds 9, 11 and 14 start in the 8-bit mode 0.
      readMode = (kind == 10 || kind == 12 || kind == 13 || kind == 15 || kind == 16) ? 3 : 0;
    }
    // Polls the power every 10 seconds. Initialize2 turns this off through timerEnable.
    if ((kind == 1 || kind == 2) && timerEnable && PeerWindow) SetTimer(PeerWindow, 1, 10000, nullptr);
    if (family == 0) CanReadSubFrames();
  }

  bool UsesRecordA() const { return family == 0 || kind == 1 || kind == 2; }

  // Reads the camera's record with command 0. The first reply byte is the status, so the record
  // starts at r + 1 and the sizes 61 and 65 include that byte.
  bool GetCameraInfo() {
    uint8_t r[65] = {};
    uint32_t size = UsesRecordA() ? 61 : 65;
    if (!Exchange({0}, r, size, "GetCameraInfo USB Write FAIL", "GetCameraInfo USB Read FAIL")) return false;
    const uint8_t* p = r + 1;
    if (UsesRecordA()) {
      TRecordA a{};
      a.id = usbcore::Get32(p);
      a.flags = Get16(p + 4);
      a.width = Get16(p + 6);
      a.height = Get16(p + 8);
      a.pixelW = Get16(p + 10);
      a.pixelH = Get16(p + 12);
      std::memcpy(a.description, p + 14, 15);
      std::memcpy(a.serial, p + 29, 15);
      std::memcpy(a.chip, p + 44, 15);
      recA = a;
      recB = AToB(a);
    } else {
      TRecordB b{};
      b.id = usbcore::Get32(p);
      b.flags = p[4];
      b.filters = p[5];
      b.offset6 = int16_t(Get16(p + 6));
      b.width = Get16(p + 8);
      b.height = Get16(p + 10);
      b.pixelW = Get16(p + 12);
      b.pixelH = Get16(p + 14);
      std::memcpy(b.description, p + 16, 15);
      std::memcpy(b.serial, p + 31, 15);
      std::memcpy(b.chip, p + 46, 15);
      recB = b;
      recA = BToA(b);
    }
    return true;
  }

  // Asks for version words 0x80, 0x81 and so on, two for family 0 and four for the others. A word
  // answered with a status other than 0x80 is stored as 0, which the later comparisons take as too
  // old for the feature.
  bool GetVersions() {
    uint8_t code = family == 0 ? 14 : 15;
    int n = family == 0 ? 2 : 4;
    for (int i = 0; i < n; i++) {
      uint8_t r[3] = {};
      std::string w = "GetVersions USB Write" + std::to_string(i + 1) + " FAIL";
      std::string rd = "GetVersions USB Read" + std::to_string(i + 1) + " FAIL";
      if (!Exchange({code, uint8_t(0x80 + i)}, r, 3, w.c_str(), rd.c_str(), false)) return false;
      bool ok = r[0] == 0x80;
      switch (i) {
        // The low version byte comes first: a reply of 0x80, 7, 1 gives v1High 1 and v1Low 7.
        case 0: v1High = ok ? r[2] : 0, v1Low = ok ? r[1] : 0; break;
        case 1: v2High = ok ? r[2] : 0, v2Low = ok ? r[1] : 0; break;
        case 2: v3 = ok ? Get16(r + 1) : 0; break;
        default: v4 = ok ? Get16(r + 1) : 0; break;
      }
    }
    return true;
  }

  // Asked for family 0 only. Bit 2 of flags is set when all three reply bytes are 0x80 and cleared
  // by another reply. A failed exchange leaves it as it was.
  void CanReadSubFrames() {
    uint8_t r[3] = {};
    if (!Exchange({14, 0xFF}, r, 3, "CanReadSubFrames USB Write FAIL", "CanReadSubFrames USB Read FAIL", false))
      return;
    if (r[0] == 0x80 && r[1] == 0x80 && r[2] == 0x80)
      flags |= 4;
    else
      flags &= ~4u;
  }

  // An error reply stores -1, but an I/O failure that drops the connection keeps the last value
  // until the next poll finds the camera gone and stores -1.
  void PollPower() {
    if (!Connected()) {
      powerCache = -1;
      return;
    }
    float v = -1;
    int rc = PowerExchange(&v);
    if (rc != 2) powerCache = v;
  }

  // 0 success, 1 error reply, 2 I/O failure.
  int PowerExchange(float* value) {
    uint8_t r[5] = {};
    // Remembered so that result 2 means the connection was lost during this very exchange. An
    // exchange that fails with the connection intact gives 1.
    bool wasConnected = Connected();
    if (!Exchange({17}, r, 5, "ReadPowerUtilization USB Write FAIL", "ReadPowerUtilization USB Read FAIL", false))
      return wasConnected && !Connected() ? 2 : 1;
    if (r[0] != 0x80) {
      Fail(usbcore::ReplyText(r[0], false).c_str());
      *value = -1;
      return 1;
    }
    // The two counts form a ratio: on 300 and off 100 give 0.75. If both are 0 there is nothing to
    // divide by and the value is -1.
    uint32_t on = Get16(r + 1), off = Get16(r + 3);
    *value = (on + off) == 0 ? -1.0f : float(double(on) / double(on + off));
    return 0;
  }

  // ---- image read-out ----

  bool GetImage(double t, uint8_t flag, bool eight, int32_t x, int32_t y, int32_t w, int32_t d, uint32_t size,
                void* buffer) {
    if (!Connected()) {
      Fail(usbcore::NotConnectedText);
      return false;
    }
    if (!buffer) {
      Fail(BufferTooSmall);
      return false;
    }
    // A negative t asks for the image without an exposure and picks the shorter command in each
    // read-out. Kind 4 has its own read-out because its samples arrive for four quarters at once.
    // Families 0 and 1 ignore the 8-bit wish and write 16-bit pixels.
    switch (family) {
      case 0: return GetImage1(t, x, y, w, d, size, static_cast<uint16_t*>(buffer));
      case 1:
        if (kind == 4) return GetImage4(t, flag, x, y, w, d, size, static_cast<uint16_t*>(buffer));
        return GetImage2(t, flag, x, y, w, d, size, static_cast<uint16_t*>(buffer));
      case 2:
      case 3:
      case 4: return GetImage3(t, flag, eight, x, y, w, d, size, static_cast<uint8_t*>(buffer));
      default: return false;
    }
  }

  // Sums blocks of bx by by pixels of a count-wide image into out (w by d), limited.
  static void BinSum16(const uint16_t* in, uint64_t inWidth, uint16_t* out, uint64_t w, uint64_t d, uint32_t bx,
                       uint32_t by, uint32_t limit) {
    for (uint64_t j = 0; j < d; j++)
      for (uint64_t i = 0; i < w; i++) {
        // The sum is 64 bits wide so that it cannot wrap before the limit applies: four pixels of
        // 20000 make 80000 and are stored as 65535.
        uint64_t s = 0;
        for (uint32_t b = 0; b < by; b++)
          for (uint32_t a = 0; a < bx; a++) s += in[(j * by + b) * inWidth + i * bx + a];
        out[j * w + i] = uint16_t(std::min<uint64_t>(s, limit));
      }
  }

  // Family 0. Checks and limits the request, sends the command, reads the raw stream with its
  // extra words and rows, and decodes it upside down. With software binning the full-size pixels
  // go to binBuffer first and BinSum16 reduces them into out.
  bool GetImage1(double t, int32_t x, int32_t y, int32_t w, int32_t d, uint32_t size, uint16_t* out) {
    if (x < 0 || y < 0 || w < 1 || d < 1) {
      Fail(InvalidSize);
      return false;
    }
    int64_t cx = 0, cy = 0;
    bool sub = (flags & 4) != 0;
    if (sub) {
      // The chip size in binned pixels. Zero would leave no pixel to clamp to, so it is refused.
      int64_t T = recA.width / (swBinX * camBinX), M = recA.height / (swBinY * camBinY);
      if (T < 1 || M < 1) {
        Fail(InvalidSize);
        return false;
      }
      // A request that reaches past the chip is cut, not refused. The buffer check and the row
      // length in out follow the reduced size.
      x = int32_t(std::min<int64_t>(x, T - 1));
      y = int32_t(std::min<int64_t>(y, M - 1));
      w = int32_t(std::min<int64_t>(w, T - x));
      d = int32_t(std::min<int64_t>(d, M - y));
      cx = x;
      // The camera counts rows from the other end. With M = 1000, y = 100 and d = 200 the command
      // carries row 700.
      cy = M - y - d;
    } else if (x != 0 || y != 0 || w != int32_t(recA.width / camBinX) || d != int32_t(recA.height / camBinY)) {
      Fail(InvalidSize);
      return false;
    }
    bool binned = swBinX != 1 || swBinY != 1;
    uint64_t count = uint64_t(w) * swBinX, rows = uint64_t(d) * swBinY;
    if (binned) {
      // Up to here the origin is in binned pixels, while the camera wants chip pixels.
      cx *= swBinX;
      cy *= swBinY;
    }
    bool slow = readMode0 == 16;
    uint64_t line = count + (slow ? 2 : 4);
    if (uint64_t(size) < uint64_t(w) * uint64_t(d) * 2) {
      Fail(BufferTooSmall);
      return false;
    }
    // The command carries these numbers as 16-bit words, so larger ones would be cut off. The
    // limit also keeps the byte count below well inside 64 bits.
    if (line > 0xFFFF || rows + 4 > 0xFFFF || cx > 0xFFFF || cy > 0xFFFF) {
      Fail(InvalidSize);
      return false;
    }
    // All four extra rows are read from the pipe although the decoding loop does not use them. The
    // slow mode sends two samples per pixel, hence the factor 2.
    uint64_t bytes = line * (rows + 4) * 2 * (slow ? 2 : 1);
    std::vector<uint8_t> cmd;
    // Four commands: 4 and 5 read the full frame, 7 and 8 a sub-frame, the second of each pair
    // with an exposure time. The time follows the geometry words.
    if (t < 0) {
      cmd.push_back(sub ? 7 : 4);
    } else {
      cmd.push_back(sub ? 8 : 5);
    }
    if (sub) {
      Put16(cmd, uint32_t(cx));
      Put16(cmd, uint32_t(cy));
      Put16(cmd, uint32_t(line));
      Put16(cmd, uint32_t(rows + 4));
    }
    if (t >= 0) Put16(cmd, Steps8000(t));
    if (!Exchange(cmd, nullptr, 0, "GetImage1 USB Write FAIL", "")) return false;
    uint8_t* stream = imageBuffer.Get(bytes);
    int rc = BlockRead(stream, bytes, ImageTimeout(t), "GetImage1 USB Read FAIL", false);
    if (rc != 0) return false;
    uint16_t* target = binned ? reinterpret_cast<uint16_t*>(binBuffer.Get(count * rows * 2)) : out;
    // This has to agree with line above: for count = 100 the slow row is 102 * 4 = 408 bytes and
    // the fast one 104 * 2 = 208.
    uint64_t rowBytes = slow ? 4 * count + 8 : 2 * count + 8;
    for (uint64_t r = 0; r < rows; r++) {
      const uint8_t* s = stream + r * rowBytes;
      // The stream starts with the bottom row, so row 0 goes to the end of the target.
      uint16_t* o = target + (rows - 1 - r) * count;
      if (slow) {
        for (uint64_t i = 0; i < count; i++) {
          const uint8_t* b = s + 9 + 4 * i;
          // The mean of two samples with the high byte first: bytes 0x10, 0x00, 0x10, 0x02 give
          // (0x2000 + 2) / 2 = 0x1001. The sum is an int, so it does not overflow before the
          // halving.
          o[i] = uint16_t(((b[0] + b[2]) * 256 + b[1] + b[3]) / 2);
        }
      } else {
        for (uint64_t i = 0; i < count; i++) o[i] = uint16_t(s[8 + 2 * i] << 8 | s[9 + 2 * i]);
      }
    }
    if (binned) BinSum16(target, count, out, uint64_t(w), uint64_t(d), swBinX, swBinY, 65535);
    return true;
  }

  // Family 1 except kind 4. The camera bins by itself, so sizes here are in binned pixels. The
  // request is placed inside the crop window and cut to it. Rows in out are then fw pixels apart,
  // not w.
  bool GetImage2(double t, uint8_t flag, int32_t x, int32_t y, int32_t w, int32_t d, uint32_t size, uint16_t* out) {
    if (x < 0 || y < 0 || w < 1 || d < 1) {
      Fail(InvalidSize);
      return false;
    }
    int64_t bw = recB.width / camBinX, bh = recB.height / camBinY;
    if (bw < 1 || bh < 1) {
      Fail(InvalidSize);
      return false;
    }
    int64_t wx = 0, wy = 0, ww = bw, wh = bh;
    // The window is configured in chip pixels, so it is divided by the binning and then clamped to
    // leave at least one pixel inside the frame.
    if (crop[0] >= 0 && crop[1] >= 0 && crop[2] >= 0 && crop[3] >= 0) {
      wx = std::clamp<int64_t>(crop[0] / camBinX, 0, bw - 1);
      wy = std::clamp<int64_t>(crop[1] / camBinY, 0, bh - 1);
      ww = std::clamp<int64_t>(crop[2] / camBinX, 1, bw - wx);
      wh = std::clamp<int64_t>(crop[3] / camBinY, 1, bh - wy);
    }
    // x and y count from the corner of the crop window. With wx = 10, ww = 100, x = 20 and w = 200
    // the frame starts at 30 and is cut to 80 pixels.
    int64_t fx = std::min<int64_t>(x + wx, wx + ww - 1), fy = std::min<int64_t>(y + wy, wy + wh - 1);
    int64_t fw = std::min<int64_t>(w, wx + ww - fx), fd = std::min<int64_t>(d, wy + wh - fy);
    if (uint64_t(size) < uint64_t(fw * fd * 2)) {
      Fail(BufferTooSmall);
      return false;
    }
    // In Low Noise mode kinds 1 and 2 send each pixel twice, which doubles the stream. The command
    // does not tell the camera this, so readMode must match the mode it is really in.
    bool twoSample = (kind == 1 || kind == 2) && readMode == 1;
    uint64_t bpp = twoSample ? 4 : 2, bytes = uint64_t(fw) * bpp * uint64_t(fd);
    std::vector<uint8_t> cmd{uint8_t(t < 0 ? 11 : 21)};
    // The order is fixed: first row counted from the bottom, rows, first column, columns. The
    // exposure in milliseconds and the flag follow only with command 21.
    Put16(cmd, uint32_t(bh - fd - fy));
    Put16(cmd, uint32_t(fd));
    Put16(cmd, uint32_t(fx));
    Put16(cmd, uint32_t(fw));
    if (t >= 0) {
      Put16(cmd, Milliseconds(t));
      cmd.push_back(flag);
    }
    if (!Exchange(cmd, nullptr, 0, "GetImage2 USB Write FAIL", "")) return false;
    uint8_t* stream = imageBuffer.Get(bytes);
    if (BlockRead(stream, bytes, ImageTimeout(t), "GetImage2 USB Read1 FAIL") != 0) return false;
    // Kinds 1 and 2 send the high byte first, the other kinds use the order of Get16.
    bool bigEndian = kind == 1 || kind == 2;
    for (int64_t r = 0; r < fd; r++) {
      const uint8_t* s = stream + uint64_t(r) * uint64_t(fw) * bpp;
      uint16_t* o = out + uint64_t(fd - 1 - r) * uint64_t(fw);
      for (int64_t i = 0; i < fw; i++) {
        if (twoSample) {
          uint32_t s0 = s[4 * i] << 8 | s[4 * i + 1], s1 = s[4 * i + 2] << 8 | s[4 * i + 3];
          o[i] = uint16_t((s0 + s1) / 2);
        } else if (bigEndian) {
          o[i] = uint16_t(s[2 * i] << 8 | s[2 * i + 1]);
        } else {
          o[i] = Get16(s + 2 * i);
        }
      }
    }
    return true;
  }

  // Kind 4. Each of the g by h positions in the stream holds four samples, one for each quarter,
  // so the image is 2g by 2h. After sorting them into place the two centre rows are merged into
  // one.
  bool GetImage4(double t, uint8_t flag, int32_t x, int32_t y, int32_t w, int32_t d, uint32_t size, uint16_t* out) {
    int64_t g = recB.width / camBinX, h = recB.height / camBinY;
    // Only the full frame is accepted. IntegerParameter reports the doubled size for this kind, so
    // callers get matching numbers from it.
    if (x != 0 || y != 0 || w != 2 * g || d != 2 * h || g < 1 || h < 1) {
      Fail("Sub-frames not supported");
      return false;
    }
    if (uint64_t(size) < uint64_t(w) * uint64_t(d) * 2) {
      Fail(BufferTooSmall);
      return false;
    }
    std::vector<uint8_t> cmd{uint8_t(t < 0 ? 11 : 21)};
    Put16(cmd, 0);
    Put16(cmd, uint32_t(h));
    Put16(cmd, 0);
    Put16(cmd, uint32_t(g));
    if (t >= 0) {
      Put16(cmd, Milliseconds(t));
      cmd.push_back(flag);
    }
    if (!Exchange(cmd, nullptr, 0, "GetImage4 USB Write FAIL", "")) return false;
    uint64_t bytes = uint64_t(8 * g * h);
    uint8_t* stream = auxBuffer.Get(bytes);
    if (BlockRead(stream, bytes, ImageTimeout(t), "GetImage4 USB Read1 FAIL") != 0) return false;
    const int64_t W = 2 * g, H = 2 * h;
    // Clamps because an offset can push a value below 0 or above 65535.
    auto put = [&](int64_t row, int64_t col, int32_t v) {
      out[row * W + col] = uint16_t(std::clamp<int32_t>(v, 0, 65535));
    };
    for (int64_t k = 0; k < h; k++)
      for (int64_t j = 0; j < g; j++) {
        // The quarters run from the corners inwards. For k = 0 and j = 0 the last word goes to the
        // first row's left end, the third to the last row's left end, the second to the last row's
        // right end and the first to the first row's right end.
        const uint8_t* q = stream + (uint64_t(k * g + j)) * 8;
        put(k, j, Get16(q + 6) + quadOffset[3]);
        put(H - 1 - k, j, Get16(q + 4) + quadOffset[0]);
        put(H - 1 - k, W - 1 - j, Get16(q + 2) + quadOffset[1]);
        put(k, W - 1 - j, Get16(q) + quadOffset[2]);
      }
    for (int64_t c = 0; c < W; c++)
      put(h - 1, c, int32_t(out[(h - 1) * W + c]) + int32_t(out[h * W + c]) - centreOffset);
    // Closes the gap left by the merged row, with memmove because the ranges overlap. For h = 3,
    // rows 2 and 3 are summed into row 2, then rows 4 and 5 move to 3 and 4. The last row stays in
    // place and so repeats the one before it.
    std::memmove(out + h * W, out + (h + 1) * W, uint64_t((H - h - 1) * W) * 2);
    return true;
  }

  // Alignment of families 2 to 4; false when the camera cannot read sub-frames.
  bool Align(int64_t* x, int64_t* y, int64_t* w, int64_t* h) {
    if (family < 2 || family > 4 || v1Low < 7) return false;
    int64_t X = *x, Y = *y, Wd = *w, Ht = *h;
    int64_t xa, wa, ya, ha;
    if (kind == 13 || kind == 16) {
      // The start is rounded down and the size grows by what that added before being rounded up. X
      // = 10 and Wd = 20 become 8 and 24, which still covers pixels 10 to 29.
      xa = X / 8 * 8;
      wa = std::max<int64_t>((Wd + X - xa + 7) / 8 * 8, 8);
      ya = Y / 8 * 8;
      ha = std::max<int64_t>((Ht + Y - ya + 7) / 8 * 8, 8);
    } else {
      xa = X / 4 * 4;
      // These kinds also have a smallest width, larger in the 8-bit modes 0 and 2 than in the
      // 12-bit modes.
      wa = std::max<int64_t>((Wd + X - xa + 3) / 4 * 4, (readMode == 0 || readMode == 2) ? 516 : 260);
      ya = Y / 4 * 4;
      ha = std::max<int64_t>((Ht + Y - ya + 3) / 4 * 4, 4);
    }
    int64_t cw = recB.width, ch = recB.height;
    // Widening can push the frame over the right edge, so it is moved left. The final max and min
    // keep it on the chip if it is wider than that.
    if (xa + wa > cw) xa = cw - wa;
    if (Y + Ht > ch) ya -= Y + Ht - ch;
    *x = std::max<int64_t>(xa, 0);
    *y = std::max<int64_t>(ya, 0);
    *w = std::min<int64_t>(wa, cw);
    *h = std::min<int64_t>(ha, ch);
    return true;
  }

  // Families 2 to 4. The request is scaled to chip pixels, widened by Align to a frame the camera
  // can deliver, read, and then cut out and binned here. Bad input is refused before a command is
  // sent.
  bool GetImage3(double t, uint8_t flag, bool eight, int32_t x, int32_t y, int32_t w, int32_t d, uint32_t size,
                 uint8_t* out) {
    const uint64_t outBpp = eight ? 1 : 2;
    if (w >= 1 && d >= 1 && uint64_t(size) < uint64_t(w) * uint64_t(d) * outBpp) {
      Fail(BufferTooSmall);
      return false;
    }
    const uint32_t bx = swBinX, by = swBinY;
    // The sums are made in int64_t so that large x and w cannot overflow and slip past the check.
    if (x < 0 || y < 0 || w < 1 || d < 1 || (int64_t(x) + w) * bx > recB.width ||
        (int64_t(y) + d) * by > recB.height) {
      Fail(InvalidSize);
      return false;
    }
    // Modes 1 and 3 are the 12-bit ones with two bytes per pixel. The 8-bit modes can fill either
    // output, widened for 16 bits.
    const bool twoByte = readMode == 1 || readMode == 3;
    if (eight && twoByte) {
      Fail("Cannot return 8bit image in selected read mode");
      return false;
    }
    int64_t X = int64_t(x) * bx, Y = int64_t(y) * by, W = int64_t(w) * bx, H = int64_t(d) * by;
    int64_t Xa = X, Ya = Y, Wa = W, Ha = H, offX, offY, camX, camY;
    if (v1Low >= 7) {
      // The result can be ignored: Align refuses on the version tested just above or on a family
      // other than 2 to 4, and GetImage sends no other family here.
      Align(&Xa, &Ya, &Wa, &Ha);
      // Position of the request inside the read frame in binned pixels: X = 10, Xa = 8 and bx = 2
      // give 1.
      offX = (X - Xa) / bx;
      offY = (Y - Ya) / by;
      camX = Xa == 0 ? 0 : recB.width - Wa - Xa;
      camY = Ya;
    } else {
      // Older cameras send the whole chip and the request is cut out of that.
      Xa = Ya = 0;
      Wa = recB.width;
      Ha = recB.height;
      offX = x;
      offY = y;
      camX = camY = 0;
    }
    const uint64_t streamBpp = twoByte ? 2 : 1;
    const uint64_t bytes = uint64_t(Wa) * uint64_t(Ha) * streamBpp;
    const bool binned = bx != 1 || by != 1;
    const bool exact = Xa == X && Ya == Y && Wa == W && Ha == H;
    // The stream can go directly into the caller's buffer when it has the same frame and the same
    // bytes per pixel as the output. A two-byte stream with 8-bit output was refused earlier, so
    // either flag alone proves the widths match.
    const bool straight = !binned && exact && (twoByte || eight);
    std::vector<uint8_t> cmd{uint8_t(t < 0 ? 9 : 10), uint8_t(t < 0 ? 0 : flag)};
    Put16(cmd, uint32_t(std::max<int64_t>(camX, 0)));
    Put16(cmd, uint32_t(camY));
    Put16(cmd, uint32_t(Wa));
    Put16(cmd, uint32_t(Ha));
    if (t >= 0) Put32(cmd, Steps8000Long(t));
    if (!Exchange(cmd, nullptr, 0, "GetImage3 USB Write FAIL", "")) return false;
    uint8_t* stream = straight ? out : imageBuffer.Get(bytes);
    if (BlockRead(stream, bytes, ImageTimeout(t), "GetImage3 USB Read1 FAIL") != 0) return false;
    uint8_t status = 0;
    uint32_t n = 0;
    // After the pixels a status byte arrives on the reply pipe. It has to be taken off, or it
    // would sit in front of the next reply. In the straight case out is already filled when a bad
    // status makes the call fail.
    if (!replyPipe || !replyPipe->Read(&status, 1, &n, usbcore::ReplyTimeoutMs) || n != 1) {
      IoFailure("GetImage3 USB Read2 FAIL");
      return false;
    }
    if (status != 0x80) {
      Fail(usbcore::ReplyText(status, false).c_str());
      return false;
    }
    if (straight) return true;
    // The read frame in binned pixels; the request limited to it.
    const int64_t fw = Wa / bx, fh = Ha / by;
    // Pixels of the request that lie outside the read frame are not written, while rows in out
    // stay w apart.
    offX = std::clamp<int64_t>(offX, 0, fw);
    offY = std::clamp<int64_t>(offY, 0, fh);
    const int64_t ow = std::min<int64_t>(w, fw - offX), oh = std::min<int64_t>(d, fh - offY);
    auto sample = [&](int64_t col, int64_t row) -> uint32_t {
      // Rows of the stream are Wa pixels long, so col and row are chip pixels relative to the read
      // frame.
      uint64_t i = uint64_t(row) * uint64_t(Wa) + uint64_t(col);
      return twoByte ? Get16(stream + 2 * i) : stream[i];
    };
    for (int64_t j = 0; j < oh; j++)
      for (int64_t i = 0; i < ow; i++) {
        uint64_t s = 0;
        for (uint32_t b = 0; b < by; b++)
          for (uint32_t a = 0; a < bx; a++) s += sample((offX + i) * bx + a, (offY + j) * by + b);
        uint64_t o = uint64_t(j) * uint64_t(w) + uint64_t(i);
        // Binned 8-bit sums stop at 254: four pixels of 100 make 400 and are stored as 254. Single
        // pixels keep their full range.
        if (eight)
          out[o] = uint8_t(std::min<uint64_t>(s, binned ? 254 : 255));
        else
          reinterpret_cast<uint16_t*>(out)[o] = uint16_t(std::min<uint64_t>(s, 65535));
      }
    return true;
  }

  // ---- configuration ----

  void LoadFilters() {
    int32_t count = 0;
    IntegerParameter(8, &count);
    bool um = false;
    filters = qdrvcom::LoadFilters({cameraId, uint32_t(std::max(count, 0)), iniPath, qdrvcom::TFilterPadding::Always},
                                   &um);
    if (um) flags |= 2;
  }

  void ReadConfiguration();
  bool IntegerParameter(uint32_t index, int32_t* value);
  bool BooleanParameter(uint32_t index, uint8_t* value);
};

CCamera* Of(THandle h) { return qdrvcom::ObjectOf<CCamera>(h); }

// Runs once from Create, when the kind is known. The filters are loaded even if there is no ini
// file. The results of the two setting commands are not checked, so a camera that refuses them
// still gets its handle.
void CCamera::ReadConfiguration() {
  iniPath = qdrvcom::FindCameraIni(usbcore::Module.module, cameraId);
  LoadFilters();
  vscan::CTextScanner ini;
  if (iniPath.empty() || !ini.Init(uint32_t(iniPath.size()), iniPath.c_str())) return;
  auto card = [&](const char* key, uint32_t* v) { return ini.GetKeyCard(uint32_t(strlen(key)), key, v) != 0; };
  auto integer = [&](const char* key, int32_t* v) { return ini.GetKeyInt(uint32_t(strlen(key)), key, v) != 0; };
  // 256 does not fit into the byte the command has for it, so an unset value would fail the range
  // tests below.
  uint32_t overlap = 256, delay = 256;
  bool haveOverlap = false, haveDelay = false, anyParam = false;
  uint32_t params[4] = {0, 1, 2, 3};
  if (ini.SetSection(HIGH("driver"), "driver")) {
    if (qdrvcom::IniMicrometres(ini)) flags |= 2;
    uint32_t mb = 0;
    // Megabytes to bytes after limiting to 1 to 32, so 0 counts as 1. This replaces a limit that
    // OpenDevice set for USB 2.0.
    if (card("SingleReadLimitMB", &mb)) singleReadLimit = std::clamp<uint32_t>(mb, 1, 32) << 20;
    haveOverlap = card("ClockOverlapDelay", &overlap);
    haveDelay = card("ClockDelay", &delay);
    for (int i = 0; i < 4; i++) {
      char key[16];
      snprintf(key, sizeof key, "Parameter%d", i);
      // One key found is enough for all four parameters to be sent.
      if (card(key, &params[i])) anyParam = true;
    }
    for (int i = 0; i < 4; i++) {
      char key[16];
      snprintf(key, sizeof key, "Offset%d", i + 1);
      integer(key, &quadOffset[i]);
    }
    integer("OffsetCL", &centreOffset);
  }
  // Kind 4 reads full frames only, so it gets no crop window.
  if (kind != 4 && ini.SetSection(HIGH("crop"), "crop")) {
    uint32_t v = 0;
    // Without the limit a large number would turn negative and count as not configured.
    if (card("x", &v)) crop[0] = int32_t(std::min<uint32_t>(v, INT32_MAX));
    if (card("y", &v)) crop[1] = int32_t(std::min<uint32_t>(v, INT32_MAX));
    if (card("w", &v)) crop[2] = int32_t(std::min<uint32_t>(v, INT32_MAX));
    // The height may be given as h or, if that key is missing, as d.
    if (card("h", &v) || card("d", &v)) crop[3] = int32_t(std::min<uint32_t>(v, INT32_MAX));
  }
  ini.Done();
  uint8_t r[5] = {};
  // Kind 8 needs both delays in range and takes two bytes. Kinds 3 to 6 take the clock delay
  // alone.
  if (kind == 8 && haveOverlap && haveDelay && overlap <= 255 && delay >= 3 && delay <= 255)
    Exchange({25, uint8_t(overlap), uint8_t(delay)}, r, 1, "SetTiming USB Write FAIL", "SetTiming USB Read FAIL");
  else if (kind >= 3 && kind <= 6 && haveDelay && delay <= 255)
    Exchange({25, uint8_t(delay)}, r, 1, "SetTiming USB Write FAIL", "SetTiming USB Read FAIL");
  // Each parameter is cut to its low byte. Families 2 and up answer with five bytes, the others
  // with the status only.
  if (anyParam && (kind == 8 || kind == 3 || kind == 4 || kind == 5 || family >= 2))
    Exchange({26, uint8_t(params[0]), uint8_t(params[1]), uint8_t(params[2]), uint8_t(params[3])}, r,
             family >= 2 ? 5 : 1, "SetParameters USB Write FAIL", "SetParameters USB Read FAIL");
}

// Answers from the stored record, settings and versions without talking to the camera. A false
// result means that the index does not exist for this family or kind.
bool CCamera::IntegerParameter(uint32_t index, int32_t* value) {
  const int f = family;
  const int32_t S = int32_t(swBinX * swBinY);
  auto readModes = [&]() -> int32_t { return (v1Low < 2 || v4 < 2) ? 2 : 4; };
  auto cropped = [&](int i, uint16_t chip) -> int32_t {
    // The record of kind 4 describes one quarter, so both dimensions double.
    if (kind == 4) return 2 * chip;
    if (crop[i] >= 0 && crop[i] <= chip) return crop[i];
    return chip;
  };
  switch (index) {
    case 0: *value = int32_t(cameraId); return true;
    case 1: *value = f == 1 ? cropped(2, recB.width) : recB.width; return true;
    case 2: *value = f == 1 ? cropped(3, recB.height) : recB.height; return true;
    case 3: *value = recB.pixelW; return true;
    case 4: *value = recB.pixelH; return true;
    case 5: *value = f == 0 ? ((flags & 4) ? 4 : 1) : 4; return true;
    case 6: *value = f == 0 ? ((flags & 4) ? 4 : 1) : (kind == 4 ? 1 : 4); return true;
    // The number of read modes, which has to match the lists in ReadModes.
    case 7:
      if (f == 0) *value = 2;
      else if (f == 1) *value = kind == 8 ? 3 : 2;
      else if (kind == 9 || kind == 11 || kind == 14) *value = readModes();
      else return false;
      return true;
    case 8: *value = (f == 1 || f == 3 || f == 4) ? recB.filters : 0; return true;
    case 9:
      if (f == 1) {
        if (!(recB.flags & 1)) *value = 100000;
        else if (kind == 1 || kind == 2) *value = (recA.flags & 0x40) ? 200000 : 250000;
        else *value = 200000;
      } else {
        *value = 125;
      }
      return true;
    case 11:
      if (f == 1) return false;
      *value = 32767;
      return true;
    case 12: *value = f == 0 ? 1 : 0; return true;
    case 13: *value = (f == 1) ? (kind == 8 ? 2 : 1) : 0; return true;
    case 14:
      if (f == 1) *value = (kind == 3 || kind == 6 || kind == 8) ? ((recB.flags & 8) ? 2 : 1) : 1;
      else if (f == 4) *value = 100;
      else return false;
      return true;
    case 15:
      if (f == 1) return false;
      *value = 1;
      return true;
    case 16:
      if (f < 2) return false;
      *value = 240;
      return true;
    // The value at which a pixel counts as saturated grows with the number of summed pixels S. In
    // a 12-bit mode, 2 by 2 gives 16376, and the largest binning of 4 by 4 gives 65504, which
    // still fits 16 bits.
    case 17:
      if (f < 2) *value = 65535;
      else if (kind == 10) *value = 4094 * S;
      else *value = (readMode == 1 || readMode == 3) ? 4094 * S : 254 * S;
      return true;
    case 128: *value = v1High; return true;
    case 129: *value = v1Low; return true;
    case 130: *value = v2High; return true;
    case 131: *value = usbcore::Module.version.Major; return true;
    case 132: *value = usbcore::Module.version.Minor; return true;
    case 133: *value = usbcore::Module.version.Build; return true;
    case 134:
    case 135:
    case 136:
      if (f == 0) return false;
      *value = index == 134 ? v3 : index == 135 ? v4 : 0;
      return true;
    default: return false;
  }
}

bool CCamera::BooleanParameter(uint32_t index, uint8_t* value) {
  const int f = family;
  // The lists hold one entry per family from 0 to 4, read by position, so each needs exactly five.
  // The clamp keeps the index inside them.
  auto by = [&](std::initializer_list<int> perFamily) {
    *value = uint8_t(*(perFamily.begin() + std::clamp(f, 0, 4)));
    return true;
  };
  const int filterCount = recB.filters;
  switch (index) {
    case 0: *value = Connected(); return true;
    case 1: return by({(flags & 4) ? 1 : 0, kind != 4, 1, 1, 1});
    case 2: return by({1, 1, kind == 9, kind == 11, kind == 14});
    case 3: return by({0, 1, 0, 0, 1});
    case 4: return by({0, 1, 0, 1, 1});
    case 5: return by({1, 0, 1, 1, 0});
    case 6: return by({0, filterCount != 0, 0, 1, filterCount != 0});
    case 7: return by({1, 0, 1, 1, 0});
    case 8: return by({0, 1, 0, 0, 1});
    case 9: return by({0, (recB.flags & 2) != 0, 0, 0, 0});
    case 10:
      if (f == 0) return false;
      *value = 1;
      return true;
    case 11: return by({0, (flags & 2) != 0, 0, 0, (flags & 2) != 0});
    case 12: return by({0, 1, 0, 1, 1});
    case 13: return by({0, 0, 1, 1, 1});
    case 14: return by({1, kind == 2 || kind == 6, 1, 1, 1});
    case 16:
      if (f != 4) return false;
      *value = 0;
      return true;
    case 128: {
      if (f >= 2) {
        *value = recB.flags & 1;
        return true;
      }
      // The answer is read from the end of a text, after trailing blanks are removed. Family 0
      // looks at the last letter of the chip name, K for kind 18 and Q otherwise. Family 1 wants a
      // digit followed by C in the description, so "1603C" gives 1.
      std::string s = RecordText(f == 0 ? recA.chip : recB.description);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
      if (f == 0)
        *value = !s.empty() && s.back() == (kind == 18 ? 'K' : 'Q');
      else
        *value = s.size() >= 2 && s.back() == 'C' && s[s.size() - 2] >= '0' && s[s.size() - 2] <= '9';
      return true;
    }
    case 129:
    case 130:
    case 256: *value = 0; return true;
    case 131:
      if (f == 1) return false;
      *value = f == 0 ? kind != 19 : 0;
      return true;
    case 132:
      if (f == 1) return false;
      *value = f == 0 ? !(kind == 17 || kind == 19) : 1;
      return true;
    case 65536:
      if (f != 1) return false;
      *value = kind == 1 || kind == 2;
      return true;
    default: return false;
  }
}

// value is the byte sent to the camera, while callers use the position in the list.
struct TReadMode {
  const char* name;
  uint8_t value;
};

// The order is part of the interface, since EnumerateReadModes and SetReadMode index into it. An
// empty list means that the mode cannot be changed.
std::vector<TReadMode> ReadModes(const CCamera& c) {
  if (c.family == 0) return {{"Fast read", 2}, {"Slow read", 16}};
  if (c.family == 1) {
    if (c.kind == 8) return {{"Ultra Low Noise", 2}, {"Low Noise", 1}, {"Preview", 0}};
    return {{"Low Noise", 1}, {"Preview", 0}};
  }
  if (c.kind == 9 || c.kind == 11 || c.kind == 14) {
    // The same version test as in IntegerParameter case 7. The two have to change together.
    if (c.v1Low < 2 || c.v4 < 2) return {{"8-bit", 0}, {"12-bit", 1}};
    return {{"8-bit slow", 0}, {"12-bit slow", 1}, {"8-bit fast", 2}, {"12-bit fast", 3}};
  }
  return {};
}

void LibraryLoad(HMODULE module) {
  usbcore::ModuleLoad(module, "tavoZeltoUSBDriverPeerWindow", "Global\\ZELTO-");
}
void LibraryUnload() { usbcore::ModuleUnload(); }

// The handle is the object's address and is returned even when no camera was found.
// ReadConfiguration has to follow CreatePeerWindow, because kind and family are set while the
// device is opened.
THandle Create(uint32_t id, bool timer) {
  auto* c = new CCamera;
  c->cameraId = id;
  c->timerEnable = timer;
  c->handle = THandle(reinterpret_cast<uintptr_t>(c));
  c->CreatePeerWindow();
  if (c->family >= 1 && c->family <= 4) c->ReadConfiguration();
  return c->handle;
}

// The common frame of the exports that send commands. A bad handle gives 0 without a message, a
// missing connection gives 0 with one, and otherwise the bool of fn becomes the result.
template <class Fn>
TResult Connected(THandle h, Fn&& fn) {
  CCamera* c = Of(h);
  if (!c) return 0;
  if (!c->Connected()) {
    c->Fail(usbcore::NotConnectedText);
    return 0;
  }
  return fn(*c) ? 1 : 0;
}

// Returns false so that a lambda can report and fail in one statement.
bool Unsupported_(CCamera& c) {
  c.Fail(Unsupported);
  return false;
}

}  // namespace camusb

QDRV_LIBRARY_STEPS(camusb::LibraryLoad, camusb::LibraryUnload)

using camusb::CCamera;
using camusb::Connected;
using camusb::Of;
using camusb::Unsupported_;

// Passes -1 as the id because no particular camera is wanted. The entry -1 in the order stands for
// the class that is only listed, probed with the reply size of family 0.
QDRV_EXPORT void Enumerate(qdrv::TEnumerateCallback callback) {
  if (!callback) return;
  for (int i : camusb::EnumerateOrder) {
    const char* guid = i < 0 ? camusb::ListedOnlyClass : camusb::Classes[i].guid;
    int family = i < 0 ? 0 : camusb::Classes[i].family;
    usbcore::FindDevice({guid, camusb::IdReplySize(family)}, callback, -1, nullptr, true);
  }
}

QDRV_EXPORT THandle Initialize(uint32_t id) { return camusb::Create(id, true); }
// Without the timer powerCache stays -1 for kinds 1 and 2, and so does GetValue 11.
// ReadPowerUtilization still asks the camera.
QDRV_EXPORT THandle Initialize2(uint32_t id) { return camusb::Create(id, false); }

QDRV_CAMERA_HANDLE_EXPORTS(CCamera, Of)

QDRV_EXPORT TResult GetStringParameter(THandle h, uint32_t index, uint32_t high, char* text) {
  // No connection is needed, as the texts come from the stored record. recB serves all families
  // because GetCameraInfo fills both records.
  CCamera* c = Of(h);
  if (!c) return 0;
  switch (index) {
    case 0: qdrvcom::CopyText(high, text, camusb::RecordText(c->recB.description).c_str()); return 1;
    case 1: qdrvcom::CopyText(high, text, "Quorvane Zuvuzozavov"); return 1;
    case 2: qdrvcom::CopyText(high, text, camusb::RecordText(c->recB.serial).c_str()); return 1;
    case 3: qdrvcom::CopyText(high, text, camusb::RecordText(c->recB.chip).c_str()); return 1;
    default: return 0;
  }
}

// Each index is a measurement with a scale that depends on family and kind. A combination that
// does not exist breaks out of the switch to the common message at the end.
QDRV_EXPORT TResult GetValue(THandle h, uint32_t index, float* value) {
  CCamera* c = Of(h);
  if (!c || !value) return 0;
  if (!c->Connected()) {
    *value = 0;
    c->Fail(usbcore::NotConnectedText);
    return 0;
  }
  // Sends a code and a channel and takes the 16-bit word after the status byte.
  auto measure = [&](uint8_t code, uint8_t idx, const char* w, const char* r, uint16_t* raw) {
    uint8_t reply[3] = {};
    if (!c->Exchange({code, idx}, reply, 3, w, r)) return false;
    *raw = Get16(reply + 1);
    return true;
  };
  uint16_t raw = 0;
  const int f = c->family;
  const bool k12 = c->kind == 1 || c->kind == 2;
  switch (index) {
    case 0:
    case 1:
    case 2:
    case 3:
      if (f == 0) {
        if (index != 0) break;
        // Bit 1 of the record's flags tells which scale applies: signed sixteenths of a degree,
        // where 400 is 25 degrees, or a linear formula.
        if (!measure(14, 0, "GetValue USB Write1 FAIL", "GetValue USB Read1 FAIL", &raw)) return 0;
        *value = (c->recA.flags & 2) ? float(int16_t(raw) / 16.0) : float(raw * 0.0703134686 - 85.79743);
        return 1;
      }
      if (f == 2) {
        if (index != 0) break;
        // Signed 1/256 degrees: 0x1980 is 6528 and gives 25.5.
        if (!measure(15, 0, "GetValue USB Write2 FAIL", "GetValue USB Read2 FAIL", &raw)) return 0;
        *value = float(int16_t(raw) / 256.0);
        return 1;
      }
      // Indices 1 to 3 all read channel 1. The factor for kinds 1 and 2 is four times the other
      // one, and SetTemperature uses the inverse of both.
      if (!measure(15, index == 0 ? 0 : 1, "GetValue USB Write3 FAIL", "GetValue USB Read3 FAIL", &raw)) return 0;
      *value = float(raw * (k12 ? 0.0087891826 : 0.0021972957) - 85.79743);
      return 1;
    case 10:
      if (f == 0) {
        if (!measure(14, 2, "GetValue USB Write1 FAIL", "GetValue USB Read1 FAIL", &raw)) return 0;
        *value = float(raw * 17.9075 / 2048);
        return 1;
      }
      if (f == 2) break;
      // A raw value of 16384 on kinds 1 and 2 means the same as 65536 on the others, namely
      // 18.125.
      if (!measure(15, 2, "GetValue USB Write3 FAIL", "GetValue USB Read3 FAIL", &raw)) return 0;
      *value = float(raw * 18.125 / (k12 ? 16384 : 65536));
      return 1;
    case 11:
      if (f == 0 || f == 2) break;
      if (k12) {
        *value = c->powerCache;
        return 1;
      } else {
        // Here the second word is the whole, so the ratio is first over second, unlike
        // PowerExchange, which adds the two. A whole of 0 gives -1.
        uint8_t reply[5] = {};
        if (!c->Exchange({17, 0}, reply, 5, "GetValue USB Write3 FAIL", "GetValue USB Read3 FAIL")) return 0;
        uint16_t b = Get16(reply + 3);
        *value = b == 0 ? -1.0f : float(double(Get16(reply + 1)) / b);
        return 1;
      }
    case 20:
      if (f == 0) break;
      if (!measure(15, 3, "GetValue USB Write3 FAIL", "GetValue USB Read3 FAIL", &raw)) return 0;
      *value = float(raw / 1000.0);
      return 1;
    default: break;
  }
  c->Fail(qdrv::cam::UnsupportedValueText);
  return 0;
}

QDRV_EXPORT TResult ClearSensor(THandle h) {
  return Connected(h, [](CCamera& c) { return c.Command(c.family == 0 ? 3 : 4); });
}
QDRV_EXPORT TResult ClearCCD(THandle h) { return ClearSensor(h); }

QDRV_EXPORT TResult Open(THandle h) {
  return Connected(h, [](CCamera& c) {
    if (c.family == 1) return c.Command(12);
    if (c.family == 4) return c.Command(5);
    return Unsupported_(c);
  });
}

QDRV_EXPORT TResult Close(THandle h) {
  return Connected(h, [](CCamera& c) {
    if (c.family == 1) return c.Command(13);
    if (c.family == 4) return c.Command(6);
    return Unsupported_(c);
  });
}

// Families 2 and up do it in one command. Family 1 first gets the command of ClearSensor and then,
// if light is wanted, that of Open. If clearing fails, nothing is opened.
QDRV_EXPORT TResult BeginExposure(THandle h, uint8_t light) {
  return Connected(h, [light](CCamera& c) {
    if (c.family >= 2) return c.ByteCommand(7, light);
    if (c.family == 1) return c.Command(4) && (!light || c.Command(12));
    return Unsupported_(c);
  });
}

QDRV_EXPORT TResult EndExposure(THandle h, uint8_t a, uint8_t b) {
  return Connected(h, [a, b](CCamera& c) {
    if (c.family >= 2) {
      uint8_t r = 0;
      return c.Exchange({8, a, b}, &r, 1, "EndExposure USB Write FAIL", "EndExposure USB Read FAIL");
    }
    // Family 1 closes as Close does when a is set. Otherwise nothing is sent and the call
    // succeeds. b has no effect here.
    if (c.family == 1) return !a || c.Command(13);
    return Unsupported_(c);
  });
}

QDRV_EXPORT TResult GetImage16b(THandle h, int32_t x, int32_t y, int32_t w, int32_t d, uint32_t size, void* buf) {
  CCamera* c = Of(h);
  // The time -1 selects the commands without an exposure.
  return c && c->GetImage(-1, 0, false, x, y, w, d, size, buf) ? 1 : 0;
}
QDRV_EXPORT TResult GetImage(THandle h, int32_t x, int32_t y, int32_t w, int32_t d, uint32_t size, void* buf) {
  return GetImage16b(h, x, y, w, d, size, buf);
}
QDRV_EXPORT TResult GetImage8b(THandle h, int32_t x, int32_t y, int32_t w, int32_t d, uint32_t size, void* buf) {
  CCamera* c = Of(h);
  // Families 0 and 1 ignore the 8-bit request and still demand room for two bytes per pixel.
  return c && c->GetImage(-1, 0, true, x, y, w, d, size, buf) ? 1 : 0;
}
QDRV_EXPORT TResult GetImageExposure16b(THandle h, double t, uint8_t light, int32_t x, int32_t y, int32_t w,
                                        int32_t d, uint32_t size, void* buf) {
  CCamera* c = Of(h);
  // A negative time becomes 0, because GetImage would take it as a read without exposure.
  return c && c->GetImage(t < 0 ? 0 : t, light, false, x, y, w, d, size, buf) ? 1 : 0;
}
QDRV_EXPORT TResult GetImageExposure(THandle h, double t, uint8_t light, int32_t x, int32_t y, int32_t w, int32_t d,
                                     uint32_t size, void* buf) {
  return GetImageExposure16b(h, t, light, x, y, w, d, size, buf);
}
QDRV_EXPORT TResult GetImageExposure8b(THandle h, double t, uint8_t light, int32_t x, int32_t y, int32_t w,
                                       int32_t d, uint32_t size, void* buf) {
  CCamera* c = Of(h);
  return c && c->GetImage(t < 0 ? 0 : t, light, true, x, y, w, d, size, buf) ? 1 : 0;
}

// Family 0 answers whether it can read sub-frames, family 1 agrees except for kind 4, and both
// leave the numbers alone. The other families get them aligned, and they are written back only on
// success.
QDRV_EXPORT TResult AdjustSubFrame(THandle h, int32_t* x, int32_t* y, int32_t* w, int32_t* d) {
  CCamera* c = Of(h);
  if (!c || !x || !y || !w || !d) return 0;
  if (c->family == 0) return (c->flags & 4) ? 1 : 0;
  if (c->family == 1) return c->kind != 4;
  int64_t X = *x, Y = *y, W = *w, H = *d;
  if (!c->Align(&X, &Y, &W, &H)) return 0;
  *x = int32_t(X);
  *y = int32_t(Y);
  *w = int32_t(W);
  *d = int32_t(H);
  return 1;
}

QDRV_EXPORT TResult SetBinning(THandle h, uint32_t x, uint32_t y) {
  return Connected(h, [x, y](CCamera& c) {
    if (c.family == 1) {
      // The read-out divides by it; the command carries one byte.
      if (x < 1 || x > 255 || y < 1 || y > 255) {
        c.Fail("Invalid binning");
        return false;
      }
      if (!c.ByteCommand(1, uint8_t(x))) return false;
      // Each factor is stored once the camera has accepted it, as the read-out computes its frame
      // from it. If the second command fails, the new x binning stays in force.
      c.camBinX = x;
      if (!c.ByteCommand(2, uint8_t(y))) return false;
      c.camBinY = y;
      return true;
    }
    if (x < 1 || x > 4 || y < 1 || y > 4) {
      c.Fail("Invalid binning");
      return false;
    }
    // Nothing is sent: the read-outs sum the pixels themselves.
    c.swBinX = x;
    c.swBinY = y;
    return true;
  });
}

QDRV_EXPORT TResult EnumerateReadModes(THandle h, uint32_t index, uint32_t high, char* text) {
  CCamera* c = Of(h);
  if (!c) return 0;
  auto modes = camusb::ReadModes(*c);
  if (index >= modes.size()) return 0;
  qdrvcom::CopyText(high, text, modes[index].name);
  return 1;
}

// mode is an index into ReadModes, so 1 on family 0 sends 16. The byte is recorded only after the
// camera took it, because the decoding of the stream depends on it.
QDRV_EXPORT TResult SetReadMode(THandle h, uint32_t mode) {
  return Connected(h, [mode](CCamera& c) {
    auto modes = camusb::ReadModes(c);
    if (modes.empty()) return Unsupported_(c);
    if (mode >= modes.size()) {
      c.Fail("Invalid read mode");
      return false;
    }
    uint8_t v = modes[mode].value;
    if (!c.ByteCommand(c.family == 0 ? 2 : 3, v)) return false;
    if (c.family == 0)
      c.readMode0 = v;
    else
      c.readMode = v;
    return true;
  });
}

QDRV_EXPORT TResult SetGain(THandle h, uint32_t gain) {
  return Connected(h, [gain](CCamera& c) {
    if (c.family < 2) return Unsupported_(c);
    uint8_t r = 0;
    // The low 16 bits go out low byte first: 300 is sent as 0x2C, 0x01.
    return c.Exchange({23, 0, uint8_t(gain), uint8_t(gain >> 8)}, &r, 1, "SetGain USB Write FAIL",
                      "SetGain USB Read FAIL");
  });
}

// Gain counts tenths of a decibel up to 240, the limit reported by IntegerParameter 16. A gain of
// 60 is 6 dB or a factor of about 1.995. The handle is not used.
QDRV_EXPORT TResult ConvertGain(THandle, uint32_t gain, double* decibels, double* factor) {
  double db = std::min<uint32_t>(gain, 240) / 10.0;
  if (decibels) *decibels = db;
  if (factor) *factor = std::pow(10.0, db / 20);
  return 1;
}

QDRV_EXPORT TResult SetTemperature(THandle h, float celsius) {
  return Connected(h, [celsius](CCamera& c) {
    if (c.family != 1 && c.family != 3 && c.family != 4) return Unsupported_(c);
    bool k12 = c.kind == 1 || c.kind == 2;
    // The inverse of the formulas in GetValue. On kinds 1 and 2, 0 degrees becomes 9762, which
    // reads back as about 0.003. The clamp comes before the cast, which could not hold values
    // outside 16 bits.
    double raw = k12 ? celsius * 113.776215 + 9761.707 : celsius * 455.10486 + 39046.83;
    raw = std::clamp(raw + 0.5, 0.0, 65535.0);
    return c.WordCommand(c.family == 1 ? 16 : 12, uint16_t(raw));
  });
}

QDRV_EXPORT TResult SetFan(THandle h, uint8_t level) {
  return Connected(h, [level](CCamera& c) {
    if (c.family == 0) return c.ByteCommand(15, level);
    if (c.family == 2 || c.family == 3) return c.ByteCommand(13, level);
    return Unsupported_(c);
  });
}

// Command numbers belong to a family: 14 heats the window on family 4 but selects a filter on
// family 1, and 16 selects a filter on families 3 and 4 but sets the temperature on family 1.
QDRV_EXPORT TResult SetWindowHeating(THandle h, uint8_t level) {
  return Connected(h, [level](CCamera& c) {
    if (c.family == 1) return c.ByteCommand(23, level);
    if (c.family == 4) return c.ByteCommand(14, level);
    return Unsupported_(c);
  });
}

QDRV_EXPORT TResult SetFilter(THandle h, uint32_t index) {
  return Connected(h, [index](CCamera& c) {
    // The index is not compared with the number of filters and is cut to a byte, so 256 would
    // select 0.
    if (c.family == 1) return c.ByteCommand(14, uint8_t(index));
    if (c.family == 3 || c.family == 4) return c.ByteCommand(16, uint8_t(index));
    return Unsupported_(c);
  });
}

QDRV_EXPORT TResult ReinitFilterWheel(THandle h) {
  return Connected(h, [](CCamera& c) {
    if (c.family != 1 && c.family != 3 && c.family != 4) return Unsupported_(c);
    uint8_t r[2] = {};
    if (!c.Exchange({uint8_t(c.family == 1 ? 27 : 35)}, r, 2, "ReinitFilterWheel USB Write FAIL",
                    "ReinitFilterWheel USB Read FAIL"))
      return false;
    // The second reply byte is the new filter count. It has to be stored before LoadFilters, which
    // asks for it through IntegerParameter.
    c.recB.filters = r[1];
    c.recA = camusb::BToA(c.recB);
    c.LoadFilters();
    return true;
  });
}

QDRV_EXPORT TResult EnumerateFilters2(THandle h, uint32_t index, uint32_t high, char* name, uint32_t* colour,
                                      int32_t* offset) {
  CCamera* c = Of(h);
  if (!c) return 0;
  if (c->family != 1 && c->family != 3 && c->family != 4) {
    c->Fail(camusb::Unsupported);
    return 0;
  }
  // Reads the list loaded earlier, so no connection is needed.
  return qdrvcom::FilterAt(c->filters, index, high, name, colour, offset) ? 1 : 0;
}

QDRV_EXPORT TResult EnumerateFilters(THandle h, uint32_t index, uint32_t high, char* name, uint32_t* colour) {
  return EnumerateFilters2(h, index, high, name, colour, nullptr);
}

QDRV_EXPORT TResult SetPreflash(THandle h, double seconds, uint32_t clears) {
  return Connected(h, [seconds, clears](CCamera& c) {
    if (c.family != 1) return Unsupported_(c);
    uint8_t r = 0;
    // 0.5 s becomes 500 and is sent as 0xF4, 0x01. Longer times stop at 65.535 s and the number of
    // clears at 16.
    uint16_t ms = camusb::Milliseconds(seconds);
    return c.Exchange({24, uint8_t(ms), uint8_t(ms >> 8), uint8_t(std::min<uint32_t>(clears, 16))}, &r, 1,
                      "SetPreflash USB Write FAIL", "SetPreflash USB Read FAIL");
  });
}

QDRV_EXPORT TResult MoveTelescope(THandle h, int16_t ra, int16_t dec) {
  return Connected(h, [ra, dec](CCamera& c) {
    uint8_t r = 0;
    // Going through uint16_t keeps the two's complement bytes of a negative move: -2 is sent as
    // 0xFE, 0xFF.
    auto lo = [](int16_t v) { return uint8_t(uint16_t(v)); };
    auto hi = [](int16_t v) { return uint8_t(uint16_t(v) >> 8); };
    if (c.family == 0)
      return c.Exchange({16, lo(ra), hi(ra), lo(dec), hi(dec)}, &r, 1, "MoveTelescope USB Write1 FAIL",
                        "MoveTelescope USB Read1 FAIL");
    if (c.family == 2 || c.family == 3)
      return c.Exchange({24, 0, lo(ra), hi(ra), lo(dec), hi(dec)}, &r, 1, "MoveTelescope USB Write2 FAIL",
                        "MoveTelescope USB Read2 FAIL");
    return Unsupported_(c);
  });
}

QDRV_EXPORT TResult MoveInProgress(THandle h, uint8_t* moving) {
  return Connected(h, [moving](CCamera& c) {
    uint8_t r[6] = {};
    if (c.family == 0) {
      if (!c.Exchange({17}, r, 2, "MoveInProgress USB Write1 FAIL", "MoveInProgress USB Read1 FAIL")) return false;
      if (moving) *moving = r[1];
      return true;
    }
    if (c.family == 2 || c.family == 3) {
      if (!c.Exchange({25}, r, 6, "MoveInProgress USB Write2 FAIL", "MoveInProgress USB Read2 FAIL")) return false;
      // Families 2 and 3 return two words, and the telescope counts as moving while either is not
      // 0.
      if (moving) *moving = (Get16(r + 2) | Get16(r + 4)) != 0;
      return true;
    }
    return Unsupported_(c);
  });
}

QDRV_EXPORT TResult ReadPowerUtilization(THandle h, float* value) {
  CCamera* c = Of(h);
  if (!c || !value) return 0;
  // Other kinds are turned away without a message. They have their power value in GetValue 11.
  if (c->kind != 1 && c->kind != 2) return 0;
  if (!c->Connected()) {
    c->Fail(usbcore::NotConnectedText);
    return 0;
  }
  return c->PowerExchange(value) == 0 ? 1 : 0;
}
