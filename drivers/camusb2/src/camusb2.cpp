// camusb2: the Marvo USB cameras (sensor variants 1 and 2).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "basetools/vscan.h"
#include "drivers/camera.h"
#include "drivers/exports.h"
#include "drivers/filters.h"
#include "drivers/usbcore.h"
#include "frame.h"
#include "runlib/os.h"

using qdrv::THandle;
using qdrv::TResult;
namespace cam = qdrv::cam;
using usbcore::Get16;
using usbcore::Put16;
using usbcore::Put32;

namespace camusb2 {

constexpr const char* ClassGuid = "{4833EE92-1978-4A02-85AF-94396406C32E}";
constexpr const char* Unsupported = "Camera does not support this feature";
constexpr const char* InvalidSize = "Invalid image size required";
constexpr const char* Corrupted = "GPS packet corrupted";
constexpr uint32_t IdReplySize = 62;

int64_t RoundUp(int64_t v, int64_t m) { return (v + m - 1) / m * m; }

class CCamera : public usbcore::CUsbCamera {
 public:
  CCamera() : CUsbCamera(true) {}

  // Information record.
  uint32_t recId = 0;
  uint8_t recFlags = 0, recFilters = 0;
  uint16_t W = 0, H = 0, pixelW = 0, pixelH = 0;
  char description[15] = {}, serial[15] = {}, chip[15] = {};
  uint8_t v1High = 0, v1Low = 0, v2High = 0, v2Low = 0;
  uint16_t v3 = 0, v4 = 0;
  int variant = 0, model = 0;
  uint32_t hwBinX = 1, hwBinY = 1, swBinX = 1, swBinY = 1;
  uint32_t readModeIndex = 0, cameraReadMode = 0, gain = 0;
  // Exposure frame.
  int32_t xOff = 0, yOff = 0, outW = 0, outH = 0, readW = 0, readH = 0;
  int32_t gainFactor = 21703, gainOffset = -1899;
  bool started = false;
  bool hwBinning = false, binningSum = false, binningSaturate = false, overscanOpt = false, bothGains = false;
  std::vector<qdrvcom::TFilter> filters;
  usbcore::CBuffer imageBuffer;

  bool HwActive() const {
    return hwBinning && ((variant == 1 && v1Low >= 3) || (variant == 2 && v1Low >= 7));
  }
  int32_t Overscan() const { return model >= 2 ? 48 : 24; }

  void CreatePeerWindow() override {
    CEventHandler::CreatePeerWindow();
    OpenDevice();
    Subscribe({ClassGuid});
  }
  void DeletePeerWindow() override {
    CloseDevice(true);
    UnsubscribeAll();
    CEventHandler::DeletePeerWindow();
  }
  void Destroy() {
    filters.clear();
    CloseDevice(true);
    DeletePeerWindow();
    imageBuffer.Free();
  }

  void OpenDevice() override {
    if (device) return;
    CloseDevice(false);
    std::string path;
    device = usbcore::FindDevice({ClassGuid, IdReplySize}, nullptr, int64_t(cameraId), &path, false);
    if (!device) {
      kind = 0;
      flags &= ~1u;
      return;
    }
    devicePath = path;
    kind = 1;
    uint8_t desc[usbcam::DescriptorSize];
    if (device->Descriptor(desc)) {
      uint16_t p = Get16(desc + 10);
      variant = model = 0;
      if (p == 3120 || p == 3121) variant = 1, model = 1;
      else if (p == 3136 || p == 3137 || p == 3138) variant = 2, model = 2;
      else if (p == 3152) variant = 1, model = 3;
      else if (p == 3153) variant = 1, model = 4;
      else if (p == 3232) variant = 1, model = 0;
      if (Get16(desc + 2) == 0x0200) singleReadLimit = usbcore::Usb2SingleReadLimit;
    }
    if (!OpenPipes()) return;
    flags |= 1;
    GetCameraInfo();
    GetVersions();
    PostState();
    readModeIndex = 0;
    cameraReadMode = 0;
    hwBinX = hwBinY = 1;
  }

  void GetCameraInfo() {
    uint8_t r[62] = {};
    if (!Exchange({0}, r, 62, "", "")) return;
    const uint8_t* p = r + 1;
    recId = usbcore::Get32(p);
    recFlags = p[4];
    recFilters = p[5];
    W = Get16(p + 8);
    H = Get16(p + 10);
    pixelW = Get16(p + 12);
    pixelH = Get16(p + 14);
    std::memcpy(description, p + 16, 15);
    std::memcpy(serial, p + 31, 15);
    std::memcpy(chip, p + 46, 15);
    std::vector<uint8_t> cmd{18};
    Put32(cmd, 0x0003FF60);
    cmd.push_back(8);
    uint8_t m[9] = {};
    if (!Exchange(cmd, m, 9, "", "")) return;
    uint16_t w1 = Get16(m + 3), w3 = Get16(m + 7);
    if (w1 != 0 && w1 != 0xFFFF && w3 != 0 && w3 != 0xFFFF) {
      gainFactor = w3;
      gainOffset = int16_t(w1);
    }
  }

  void GetVersions() {
    for (int i = 0; i < 4; i++) {
      uint8_t r[3] = {};
      bool ok = Exchange({15, uint8_t(0x80 + i)}, r, 3, "", "", false) && r[0] == 0x80;
      switch (i) {
        case 0: v1High = ok ? r[2] : 0, v1Low = ok ? r[1] : 0; break;
        case 1: v2High = ok ? r[2] : 0, v2Low = ok ? r[1] : 0; break;
        case 2: v3 = ok ? Get16(r + 1) : 0; break;
        default: v4 = ok ? Get16(r + 1) : 0; break;
      }
    }
  }

  bool Status(const std::vector<uint8_t>& cmd, uint32_t replySize = 1) {
    uint8_t r[8] = {};
    return Exchange(cmd, r, replySize, "", "");
  }

  void ReadConfiguration() {
    std::string ini = qdrvcom::FindCameraIni(usbcore::Module.module, cameraId);
    bool um = false;
    filters = qdrvcom::LoadFilters({cameraId, recFilters, ini, qdrvcom::TFilterPadding::Always}, &um);
    if (um) flags |= 2;
    vscan::CTextScanner s;
    if (!ini.empty() && s.Init(uint32_t(ini.size()), ini.c_str()) && s.SetSection(HIGH("driver"), "driver")) {
      auto flag = [&](const char* key) { return qdrvcom::IniSwitch(s, key); };
      if (qdrvcom::IniMicrometres(s)) flags |= 2;
      hwBinning = flag("HWBinning") > 0;
      binningSum = flag("BinningSum") > 0;
      binningSaturate = flag("BinningSaturate") > 0;
      overscanOpt = flag("R5Overscan") > 0;
      bothGains = flag("R5BothGains") > 0;
      uint32_t mb = 0;
      if (s.GetKeyCard(HIGH("SingleReadLimitMB"), "SingleReadLimitMB", &mb))
        singleReadLimit = std::clamp<uint32_t>(mb, 1, 32) << 20;
    }
    s.Done();
    if (Connected() && !hwBinning) Status({1, 1, 1, 0});
  }

  // Variant 1 read-frame alignment, camera coordinates.
  void Align(int64_t* x, int64_t* y, int64_t* w, int64_t* h) const {
    bool hw = HwActive() && hwBinX > 1, wide = W % 8 == 0, tall = H % 4 == 0;
    int64_t X = *x, Y = *y, Wd = *w, Ht = *h, xa, wa, ya, ha;
    int64_t step = (hw && wide) ? 8 : (hw && !wide && !tall) ? 16 : 4;
    xa = v1Low >= 4 ? X / 4 * 4 : X / step * step;
    wa = RoundUp(Wd + X - xa, step);
    if (Y < 25 || Y + Ht == H) {
      ya = 0;
      ha = H;
    } else {
      ya = 25 + (Y - 25) / 2 * 2;
      int64_t rstep = (hw && tall && wide) ? 4 : (hw && tall) ? 8 : 2;
      ha = RoundUp(Ht + Y - ya, rstep);
      if (ya + ha > H) {
        if (ya == 25) {
          ya = 0;
          ha = H;
        } else {
          ya -= RoundUp(ya + ha - H, 2);
          if (ya < 0) ya = 0;
        }
      }
    }
    *x = xa;
    *y = ya;
    *w = wa;
    *h = ha;
  }

  bool StartExposure(double seconds, uint8_t flag, int32_t x, int32_t y, int32_t w, int32_t d) {
    if (x < 0 || y < 0 || w < 1 || d < 1) {
      Fail(InvalidSize);
      return false;
    }
    int64_t camX = 0, camY = 0, sendW = 0, sendH = 0;
    uint32_t time = 0;
    if (variant == 1) {
      int64_t bx = HwActive() ? hwBinX : swBinX, by = HwActive() ? hwBinY : swBinY;
      const int64_t os = Overscan();
      // The frame must lie on the binned sensor (its overscan columns excluded).
      if ((int64_t(x) + w) * bx > W - os || (int64_t(y) + d) * by > H) {
        Fail(InvalidSize);
        return false;
      }
      int64_t rw = w * bx, rh = d * by;
      int64_t xc = model == 0 ? W - bx * (x + w) - 24 : x * bx;
      int64_t yc = model == 0 ? y * by : H - by * (y + d);
      int64_t xa = xc, ya = yc, wa = rw, ha = rh;
      Align(&xa, &ya, &wa, &ha);
      xOff = int32_t((xc - xa) / bx);
      yOff = int32_t((yc - ya) / by);
      camX = xa;
      camY = ya;
      sendW = wa + os;
      sendH = ha;
      readW = int32_t(sendW);
      readH = int32_t(sendH);
      time = uint32_t(std::llround(std::clamp(seconds, 0.0, 429496.0) * 10000));
    } else if (variant == 2) {
      const int64_t sensorW = overscanOpt ? W : W - 64;
      int64_t b = HwActive() ? hwBinX : swBinX, bY = HwActive() ? hwBinY : swBinY;
      if ((int64_t(x) + w) * b > sensorW || (int64_t(y) + d) * bY > H) {
        Fail(InvalidSize);
        return false;
      }
      xOff = x;
      int64_t r;
      if (HwActive()) {
        readW = int32_t(W / hwBinX);
        readH = int32_t(RoundUp(d, 8));
        r = H / hwBinY - readH - y;
      } else {
        readW = W;
        if (v1Low < 4) {
          readH = H;
          r = 0;
          yOff = y;
        } else {
          readH = int32_t(RoundUp(int64_t(d) * swBinY, 8));
          r = H - int64_t(y) * swBinY - readH;
        }
      }
      if (HwActive() || v1Low >= 4) {
        if (r < 0) {
          yOff = int32_t(-r);
          camY = 0;
        } else {
          yOff = 0;
          camY = r;
        }
      }
      camX = 0;
      sendW = W / (HwActive() ? hwBinX : 1);
      sendH = readH;
      time = uint32_t(std::llround(std::clamp(seconds, 0.0, 88648.0) * 48449.61240310078));
    } else {
      return false;
    }
    outW = w;
    outH = d;
    std::vector<uint8_t> cmd{36, flag};
    Put16(cmd, uint32_t(std::clamp<int64_t>(camX, 0, 65535)));
    Put16(cmd, uint32_t(std::clamp<int64_t>(camY, 0, 65535)));
    Put16(cmd, uint32_t(std::clamp<int64_t>(sendW, 0, 65535)));
    Put16(cmd, uint32_t(std::clamp<int64_t>(sendH, 0, 65535)));
    Put32(cmd, time);
    if (!Status(cmd)) return false;
    started = true;
    return true;
  }

  bool ReadImage(uint8_t code, uint32_t size, uint16_t* out) {
    if (!started) {
      Fail("Exposure not started");
      return false;
    }
    started = false;
    int32_t ow = outW, oh = outH, rw = readW, rh = readH, xo = xOff, yo = yOff;
    // The full-width frame of variant 2 is the sensor without its overscan.
    if (variant == 2 && !overscanOpt && !bothGains && xo == 0 && ow == rw) ow = std::min<int32_t>(4096, rw);
    if (!out || uint64_t(size) < uint64_t(ow) * uint64_t(oh) * 2) {
      Fail("Buffer too small");
      return false;
    }
    const bool hwBinned = variant == 1 && HwActive() && (hwBinX > 1 || hwBinY > 1);
    const bool sw = swBinX > 1 || swBinY > 1;
    uint64_t bytes = uint64_t(rw) * uint64_t(rh) * 2;
    bool combine = false, scale = false;
    if (hwBinned) {
      bytes /= hwBinX * hwBinY;
    } else if (variant == 2 && bothGains) {
      rh *= 2;
      bytes *= 2;
    } else if (variant == 2) {
      if (cameraReadMode == 0) {
        bytes *= 2;
        combine = true;
      } else if (readModeIndex == 3) {
        scale = true;
      }
    }
    uint8_t* raw = imageBuffer.Get(bytes);
    if (!Exchange({code}, nullptr, 0, "", "")) return false;
    if (BlockRead(raw, bytes, 30000 + 0, "") != 0) {
      Fail("Failed to read image data");
      return false;
    }
    uint8_t status = 0;
    uint32_t n = 0;
    if (!replyPipe->Read(&status, 1, &n, usbcore::ReplyTimeoutMs) || n != 1) {
      Fail("Failed to read reply pipe OK");
      return false;
    }
    if (status != 0x80) {
      Fail(usbcore::ReplyText(status, true).c_str());
      return false;
    }
    if (hwBinned) {
      rw /= int32_t(hwBinX);
      rh /= int32_t(hwBinY);
    }
    int32_t os = variant == 1 ? Overscan() / (hwBinned ? int32_t(hwBinX) : 1) : 0;
    int32_t bx = sw ? int32_t(swBinX) : 1, by = sw ? int32_t(swBinY) : 1;
    // Every block stays inside the raw frame (one plane when combining).
    int32_t fw = std::max(0, (rw - os) / bx), fh = rh / by;
    if (fw < 1 || fh < 1) {
      Fail("Failed to read image data");
      return false;
    }
    xo = std::clamp(xo, 0, fw - 1);
    yo = std::clamp(yo, 0, fh - 1);
    ow = std::min(ow, fw - xo);
    oh = std::min(oh, fh - yo);
    const uint16_t* src = reinterpret_cast<const uint16_t*>(raw);
    if (variant == 1) {
      if (sw) {
        if (model == 0)
          camusb2c::FlattenBinIX(src, out, rw, rh, bx, by, xo, yo, ow, oh, os, binningSum, binningSaturate);
        else
          camusb2c::FlattenBinIY(src, out, rw, rh, bx, by, xo, yo, ow, oh, os, binningSum, binningSaturate);
      } else if (model == 0) {
        camusb2c::FlattenIX(src, out, rw, rh, xo, yo, ow, oh, os);
      } else {
        camusb2c::FlattenIY(src, out, rw, rh, xo, yo, ow, oh, os);
      }
    } else if (combine) {
      if (sw)
        camusb2c::CombineWordsToWordBinI(src, out, rw, rh, bx, by, xo, yo, ow, oh, 3600, gainFactor, gainOffset);
      else
        camusb2c::CombineWordsToWordCropI(src, out, rw, rh, xo, yo, ow, oh, 3600, gainFactor, gainOffset);
    } else if (scale) {
      if (sw)
        camusb2c::ScaledBin(src, out, rw, rh, bx, by, xo, yo, ow, oh, gainFactor, gainOffset);
      else
        camusb2c::ScaledCopy(src, out, rw, rh, xo, yo, ow, oh, gainFactor, gainOffset);
    } else if (sw) {
      camusb2c::PlainBin(src, out, rw, rh, bx, by, xo, yo, ow, oh);
    } else {
      camusb2c::PlainCopy(src, out, rw, rh, xo, yo, ow, oh);
    }
    return true;
  }

  // Time record of code 42 or 43.
  bool TimeRecord(uint8_t code, int32_t* year, int32_t* month, int32_t* day, int32_t* hour, int32_t* minute,
                  double* seconds) {
    uint8_t r[64] = {};
    uint32_t n = 0;
    if (!Connected()) {
      Fail(usbcore::NotConnectedText);
      return false;
    }
    uint32_t written = 0;
    if (!commandPipe->Write(&code, 1, &written, usbcore::ReplyTimeoutMs) || written != 1 ||
        !replyPipe->Read(r, 64, &n, usbcore::ReplyTimeoutMs) || n < 20) {
      Fail(Corrupted);
      return false;
    }
    if (r[0] != 0x80) {
      Fail(usbcore::ReplyText(r[0], true).c_str());
      return false;
    }
    uint32_t ticks = usbcore::Get32(r + 1), whole = usbcore::Get32(r + 5);
    uint32_t len = r[9];
    // The text must lie within what arrived.
    if (len < 11 || len > 54 || 10 + len > n) {
      Fail(Corrupted);
      return false;
    }
    std::string text(reinterpret_cast<const char*>(r + 10), len);
    double t = 0;
    int32_t dd = 0, mm = 0, yy = 0;
    char* end = nullptr;
    const char* p = text.c_str();
    t = std::strtod(p, &end);
    if (end == p || *end != ',') return Fail(Corrupted), false;
    p = end + 1;
    dd = int32_t(std::strtol(p, &end, 10));
    if (end == p || *end != ',') return Fail(Corrupted), false;
    p = end + 1;
    mm = int32_t(std::strtol(p, &end, 10));
    if (end == p || *end != ',') return Fail(Corrupted), false;
    p = end + 1;
    yy = int32_t(std::strtol(p, &end, 10));
    if (end == p) return Fail(Corrupted), false;
    int32_t hh = int32_t(t / 10000);
    int32_t mi = int32_t((t - hh * 10000.0) / 100);
    double ss = t - hh * 10000.0 - mi * 100.0;
    if (t < 0 || hh > 23 || mi > 59 || ss >= 61 || dd < 1 || dd > 31 || mm < 1 || mm > 12 || yy < 1 || yy > 9999) {
      Fail(Corrupted);
      return false;
    }
    if (ticks >= 72760400u) {
      Fail("Waiting for GPS fix");
      return false;
    }
    double offset = ticks * 1.38811771238201e-8 + whole;
    double jd = os::JD(yy, mm, dd, (hh + (mi + ss / 60) / 60) / 24) + offset / 86400;
    double frac = 0;
    os::iJD(jd, year, month, day, &frac);
    double secs = frac * 86400;
    *hour = int32_t(secs / 3600);
    *minute = int32_t((secs - *hour * 3600.0) / 60);
    *seconds = secs - *hour * 3600.0 - *minute * 60.0;
    return true;
  }

  bool Position(double* lat, double* lon, double* alt, int32_t* sats, uint8_t* valid) {
    uint8_t r[64] = {};
    uint32_t n = 0, written = 0;
    uint8_t code = 44;
    if (!commandPipe->Write(&code, 1, &written, usbcore::ReplyTimeoutMs) || written != 1 ||
        !replyPipe->Read(r, 64, &n, usbcore::ReplyTimeoutMs) || n <= 9) {
      Fail(Corrupted);
      return false;
    }
    uint32_t len = r[1];
    if (len < 11 || len > 62 || 2 + len > n) {
      Fail(Corrupted);
      return false;
    }
    std::string text(reinterpret_cast<const char*>(r + 2), len);
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
      size_t comma = text.find(',', start);
      f.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (f.size() < 9) return Fail(Corrupted), false;
    auto number = [](const std::string& s, double* v) {
      char* end = nullptr;
      *v = std::strtod(s.c_str(), &end);
      return !s.empty() && end && *end == 0 && std::isfinite(*v);
    };
    double la = 0, lo = 0, al = 0, sv = 0;
    if (!number(f[1], &la) || !number(f[3], &lo) || !number(f[6], &sv) || !number(f[8], &al) || f[2].empty() ||
        f[4].empty())
      return Fail(Corrupted), false;
    auto degrees = [](double v) {
      double whole = std::floor(v / 100);
      return whole + (v - whole * 100) / 60;
    };
    la = degrees(la);
    lo = degrees(lo);
    if (la > 90 || lo > 180 || la < 0 || lo < 0 || sv < 0 || sv > 255) return Fail(Corrupted), false;
    if (f[2][0] == 'S') la = -la;
    if (f[4][0] == 'W') lo = -lo;
    *lat = la;
    *lon = lo;
    *alt = al;
    *sats = int32_t(sv);
    *valid = !f[5].empty() && f[5][0] == 'A';
    return true;
  }

  bool IntegerParameter(uint32_t index, int32_t* value);
  bool BooleanParameter(uint32_t index, uint8_t* value);
};

constexpr auto Of = qdrvcam::CameraOf<CCamera>;

bool CCamera::IntegerParameter(uint32_t index, int32_t* v) {
  const int32_t S = int32_t(swBinX * swBinY);
  switch (index) {
    case cam::IntCameraId: *v = int32_t(cameraId); return true;
    case cam::IntPixelWidth: *v = pixelW; return true;
    case cam::IntPixelDepth: *v = pixelH; return true;
    case cam::IntFilters: *v = recFilters; return true;
    case cam::IntConnectReadMode: *v = 0; return true;
    case cam::IntMaxWindowHeating: *v = 100; return true;
    case cam::IntFirmwareMajor: *v = v1High; return true;
    case cam::IntFirmwareMinor: *v = v1Low; return true;
    case cam::IntFirmwareBuild: *v = v2High; return true;
    case cam::IntDriverMajor: *v = usbcore::Module.version.Major; return true;
    case cam::IntDriverMinor: *v = usbcore::Module.version.Minor; return true;
    case cam::IntDriverBuild: *v = usbcore::Module.version.Build; return true;
    case cam::IntFlashMajor: *v = v3; return true;
    case cam::IntFlashMinor: *v = v4; return true;
    case cam::IntFlashBuild: *v = 0; return true;
    default: break;
  }
  if (variant == 0) return false;
  const bool v1 = variant == 1;
  switch (index) {
    case cam::IntWidth: *v = v1 ? W - (model >= 2 ? 48 : 24) : (overscanOpt ? W : W - 64); return true;
    case cam::IntDepth: *v = (!v1 && bothGains) ? 2 * H : H; return true;
    case cam::IntMaxBinX:
    case cam::IntMaxBinY: *v = HwActive() ? 2 : 4; return true;
    case cam::IntReadModes: *v = v1 ? 1 : (bothGains ? 1 : 4); return true;
    case cam::IntMinExposure: {
      if (!v1) {
        *v = 21;
        return true;
      }
      int32_t c = W == 9600 ? 2810 : W == 11712 ? 2948 : W == 14256 ? 3300 : 2496;
      *v = int32_t(std::lround((c / 2 - 2) / 72000000.0 * 1000000.0));
      return true;
    }
    case cam::IntMaxExposure: *v = v1 ? 429496 : 88648; return true;
    case cam::IntWindowChoice: *v = v1 ? 0 : (bothGains ? 0 : 1); return true;
    case cam::IntMaxGain:
      if (!v1) return false;
      *v = 4030;
      return true;
    case cam::IntSaturation:
      *v = (!v1 && (bothGains || readModeIndex == 1 || readModeIndex == 2)) ? 4095 * S : 65535;
      return true;
    case cam::IntGainFactor:
    case cam::IntGainOffset:
      if (v1) return false;
      *v = index == cam::IntGainFactor ? gainFactor : gainOffset;
      return true;
    default: return false;
  }
}

bool CCamera::BooleanParameter(uint32_t index, uint8_t* v) {
  switch (index) {
    case cam::BoolConnected: *v = Connected(); return true;
    case cam::BoolSubFrames: *v = !(variant == 2 && bothGains); return true;
    case cam::BoolReadModes: *v = variant == 2 && !bothGains; return true;
    case cam::BoolShutter:
    case cam::BoolWindowHeating: *v = model != 0; return true;
    case cam::BoolCooler:
    case cam::BoolReserved12:
    case cam::BoolNoCloseNeeded:
    case cam::BoolHexVersions: *v = 1; return true;
    case cam::BoolFan:
    case cam::BoolGuidePort:
    case cam::BoolReserved129:
    case cam::BoolReserved130:
    case cam::BoolReserved256: *v = 0; return true;
    case cam::BoolFilterWheel: *v = recFilters != 0; return true;
    case cam::BoolPreflash: *v = variant == 2; return true;
    case cam::BoolReserved10: *v = !HwActive(); return true;
    case cam::BoolFilterOffsetsMicrometres: *v = (flags & 2) != 0; return true;
    case cam::BoolGain: *v = variant == 1; return true;
    case cam::BoolReserved16: *v = (recFlags & 4) != 0; return true;
    case cam::BoolColourSensor: *v = recFlags & 1; return true;
    case cam::BoolColourPhaseX:
    case cam::BoolColourPhaseY:
      if (variant != 1) return false;
      *v = index == cam::BoolColourPhaseY;
      return true;
    default: return false;
  }
}

std::vector<qdrvcam::TReadMode> ReadModes(const CCamera& c) {
  if (c.variant == 1) return {{"16 bit", 0}};
  if (c.variant == 2 && c.bothGains) return {{"12b hi+lo", 0}};
  if (c.variant == 2) return {{"HDR 16b", 0}, {"HiGain 12b", 1}, {"LoGain 12b", 2}, {"LoGain \"16b\"", 2}};
  return {};
}

void LibraryLoad(HMODULE module) { usbcore::ModuleLoad(module, "tavoMarvoUSBDriverPeerWindow", "Global\\MARVO-"); }
void LibraryUnload() { usbcore::ModuleUnload(); }

template <class Fn>
TResult Connected(THandle h, Fn&& fn) {
  return qdrvcam::Connected<CCamera>(h, std::forward<Fn>(fn));
}

}  // namespace camusb2

QDRV_LIBRARY_STEPS(camusb2::LibraryLoad, camusb2::LibraryUnload)

using camusb2::CCamera;
using camusb2::Connected;
using camusb2::Of;

QDRV_EXPORT void Enumerate(qdrv::TEnumerateCallback callback) {
  if (callback) usbcore::FindDevice({camusb2::ClassGuid, camusb2::IdReplySize}, callback, -1, nullptr, false);
}

QDRV_EXPORT THandle Initialize(uint32_t id) {
  auto* c = new CCamera;
  c->cameraId = id;
  c->handle = THandle(reinterpret_cast<uintptr_t>(c));
  c->CreatePeerWindow();
  c->ReadConfiguration();
  return c->handle;
}

QDRV_CAMERA_LIFECYCLE_EXPORTS(CCamera)

QDRV_EXPORT TResult GetStringParameter(THandle h, uint32_t index, uint32_t high, char* text) {
  CCamera* c = Of(h);
  if (!c) return 0;
  auto t = [](const char* s) { return std::string(s, strnlen(s, 14)); };
  switch (index) {
    case cam::StrDescription: qdrvcom::CopyText(high, text, t(c->description).c_str()); return 1;
    case cam::StrManufacturer: qdrvcom::CopyText(high, text, "Quorvane Zuvuzozavov"); return 1;
    case cam::StrSerial: qdrvcom::CopyText(high, text, t(c->serial).c_str()); return 1;
    case cam::StrSensor: qdrvcom::CopyText(high, text, t(c->chip).c_str()); return 1;
    default: return 0;
  }
}

QDRV_EXPORT TResult GetValue(THandle h, uint32_t index, float* value) {
  CCamera* c = Of(h);
  if (!c || !value) return 0;
  if (!c->Connected()) {
    *value = 0;
    c->Fail(usbcore::NotConnectedText);
    return 0;
  }
  uint8_t r[5] = {};
  switch (index) {
    case 0:
    case 1:
    case 2:
    case 3:
      if (!c->Exchange({15, uint8_t(index == 0 ? 0 : 1)}, r, 3, "", "")) return 0;
      *value = float(Get16(r + 1) * 0.0021972957 - 85.79743);
      return 1;
    case 10:
      if (!c->Exchange({15, 2}, r, 3, "", "")) return 0;
      *value = float(Get16(r + 1) * 18.125 / 65536);
      return 1;
    case 11: {
      if (!c->Exchange({17, 0}, r, 5, "", "")) return 0;
      uint16_t b = Get16(r + 3);
      *value = b == 0 ? -1.0f : float(double(Get16(r + 1)) / b);
      return 1;
    }
    case 20:
      if (c->variant == 1) {
        *value = float(0.78 * (1 - std::min<uint32_t>(c->gain, 4030) / 4095.0) * (c->swBinX * c->swBinY));
        return 1;
      }
      if (c->variant == 2) {
        *value = c->readModeIndex == 2 ? 18.69f : 0.82f;
        return 1;
      }
      return 0;
    default:
      c->Fail(qdrv::cam::UnsupportedValueText);
      return 0;
  }
}

QDRV_EXPORT TResult ClearSensor(THandle h) {
  return Connected(h, [](CCamera& c) { return c.Command(4); });
}
QDRV_EXPORT TResult Open(THandle h) {
  return Connected(h, [](CCamera& c) { return c.Command(5); });
}
QDRV_EXPORT TResult Close(THandle h) {
  return Connected(h, [](CCamera& c) { return c.Command(6); });
}

QDRV_EXPORT TResult StartExposure(THandle h, double seconds, uint8_t flag, int32_t x, int32_t y, int32_t w,
                                  int32_t d) {
  return Connected(h, [&](CCamera& c) { return c.StartExposure(seconds, flag, x, y, w, d); });
}

QDRV_EXPORT TResult ImageReady(THandle h, uint8_t* ready) {
  return Connected(h, [ready](CCamera& c) {
    uint8_t r[2] = {};
    if (!c.Exchange({37}, r, 2, "", "")) return false;
    if (ready) *ready = r[1];
    return true;
  });
}

QDRV_EXPORT TResult AbortExposure(THandle h, uint8_t flag) {
  return Connected(h, [flag](CCamera& c) {
    if (!c.started) {
      c.Fail("Exposure not started");
      return false;
    }
    uint8_t r[2] = {};
    if (!c.Exchange({38, flag}, r, 2, "", "")) return false;
    if (flag == 0) c.started = false;
    return true;
  });
}

QDRV_EXPORT TResult ReadImage(THandle h, uint32_t size, void* buffer) {
  return Connected(h, [&](CCamera& c) { return c.ReadImage(39, size, static_cast<uint16_t*>(buffer)); });
}
QDRV_EXPORT TResult ReadImageExposure(THandle h, uint32_t size, void* buffer) {
  return Connected(h, [&](CCamera& c) { return c.ReadImage(40, size, static_cast<uint16_t*>(buffer)); });
}

QDRV_EXPORT TResult AdjustSubFrame(THandle h, int32_t* x, int32_t* y, int32_t* w, int32_t* d) {
  CCamera* c = Of(h);
  if (!c || !x || !y || !w || !d || c->variant != 1) return 0;
  const int64_t os = c->Overscan(), W = c->W, H = c->H;
  int64_t X = *x, Y = *y, Wd = *w, Ht = *d;
  if (c->model == 0)
    X = W - os - X - Wd;
  else
    Y = H - Y - Ht;
  bool hw = c->HwActive() && c->hwBinX > 1, wide = W % 8 == 0, tall = H % 4 == 0;
  int64_t step = (hw && wide) ? 8 : (hw && !wide && !tall) ? 16 : 4;
  int64_t xa = c->v1Low >= 4 ? X / 4 * 4 : X / step * step;
  int64_t wa = camusb2::RoundUp(Wd + X - xa, step);
  int64_t ya = Y < 25 ? 25 : 25 + (Y - 25) / 2 * 2;
  int64_t rstep = (hw && tall && wide) ? 4 : (hw && tall) ? 8 : 2;
  int64_t ha = camusb2::RoundUp(Ht + Y - ya, rstep);
  if (ya + ha > H) ha = (H - ya) / 2 * 2;
  if (c->model == 0)
    xa = W - os - wa - xa;
  else
    ya = H - ha - ya;
  *x = int32_t(xa);
  *y = int32_t(ya);
  *w = int32_t(wa);
  *d = int32_t(ha);
  return 1;
}

QDRV_EXPORT TResult SetBinning(THandle h, uint32_t x, uint32_t y) {
  return Connected(h, [x, y](CCamera& c) {
    if (!c.HwActive()) {
      if (x < 1 || x > 4 || y < 1 || y > 4) {
        c.Fail("Invalid binning");
        return false;
      }
      c.swBinX = x;
      c.swBinY = y;
      return true;
    }
    if (!((x == 1 && y == 1) || (x == 2 && y == 2))) {
      c.Fail("Invalid binning");
      return false;
    }
    if (c.hwBinX == x && c.hwBinY == y) return true;
    uint8_t flags = 0;
    if (x == 2 && c.variant == 1 && c.v1Low >= 5) flags = uint8_t((c.binningSaturate ? 1 : 0) | (c.binningSum ? 2 : 0));
    if (!c.Status({1, uint8_t(x), uint8_t(y), flags})) return false;
    c.hwBinX = x;
    c.hwBinY = y;
    return true;
  });
}

QDRV_EXPORT TResult EnumerateReadModes(THandle h, uint32_t index, uint32_t high, char* text) {
  CCamera* c = Of(h);
  return c ? qdrvcam::GiveReadModeName(camusb2::ReadModes(*c), index, high, text) : 0;
}

QDRV_EXPORT TResult SetReadMode(THandle h, uint32_t index) {
  return Connected(h, [index](CCamera& c) {
    auto modes = camusb2::ReadModes(c);
    if (modes.empty()) return false;
    const qdrvcam::TReadMode* chosen = qdrvcam::ChosenReadMode(c, modes, index);
    if (!chosen) return false;
    c.readModeIndex = index;
    c.cameraReadMode = chosen->value;
    return c.ByteCommand(3, chosen->value);
  });
}

QDRV_EXPORT TResult SetGain(THandle h, uint32_t gain) {
  return Connected(h, [gain](CCamera& c) {
    if (c.variant != 1) {
      c.Fail(camusb2::Unsupported);
      return false;
    }
    uint32_t g = std::min<uint32_t>(gain, 4030);
    if (!c.Status({23, 0, uint8_t(g), uint8_t(g >> 8)})) return false;
    c.gain = g;
    return true;
  });
}

QDRV_EXPORT TResult ConvertGain(THandle h, uint32_t gain, double* decibels, double* factor) {
  CCamera* c = Of(h);
  if (!c) return 0;
  if (c->variant != 1) {
    c->Fail(camusb2::Unsupported);
    return 0;
  }
  double g = std::min<uint32_t>(gain, 4030);
  double db = -20 * std::log10(1 - g / 4095);
  if (decibels) *decibels = db;
  if (factor) *factor = std::pow(10.0, db / 20);
  return 1;
}

QDRV_EXPORT TResult SetTemperature(THandle h, float celsius) {
  return Connected(h, [celsius](CCamera& c) {
    double raw = std::clamp(celsius * 455.10486 + 39046.83 + 0.5, 0.0, 65535.0);
    return c.WordCommand(12, uint16_t(raw));
  });
}

QDRV_EXPORT TResult SetWindowHeating(THandle h, uint8_t level) {
  return Connected(h, [level](CCamera& c) { return c.ByteCommand(14, level); });
}

QDRV_EXPORT TResult SetPreflash(THandle h, double seconds, uint32_t clears) {
  return Connected(h, [seconds, clears](CCamera& c) {
    if (c.variant != 2) {
      c.Fail(camusb2::Unsupported);
      return false;
    }
    double ms = std::floor(seconds * 1000 + 0.5);
    uint16_t m = ms >= 65535 ? 65535 : uint16_t(std::max(0.0, ms));
    return c.Status({21, uint8_t(std::min<uint32_t>(clears, 16)), uint8_t(m), uint8_t(m >> 8)});
  });
}

QDRV_EXPORT TResult SetFilter(THandle h, uint32_t position) {
  return Connected(h, [position](CCamera& c) { return c.ByteCommand(16, uint8_t(position)); });
}

QDRV_EXPORT TResult ReinitFilterWheel(THandle h) {
  return Connected(h, [](CCamera& c) {
    uint8_t r[2] = {};
    if (!c.Exchange({35}, r, 2, "", "")) return false;
    c.recFilters = r[1];
    bool um = false;
    c.filters = qdrvcom::LoadFilters({c.cameraId, c.recFilters, qdrvcom::FindCameraIni(usbcore::Module.module, c.cameraId),
                                      qdrvcom::TFilterPadding::Always},
                                     &um);
    if (um) c.flags |= 2;
    return true;
  });
}

QDRV_EXPORT TResult EnumerateFilters2(THandle h, uint32_t index, uint32_t high, char* name, uint32_t* colour,
                                      int32_t* offset) {
  CCamera* c = Of(h);
  return c && qdrvcom::FilterAt(c->filters, index, high, name, colour, offset) ? 1 : 0;
}

QDRV_EXPORT TResult EnumerateFilters(THandle h, uint32_t index, uint32_t high, char* name, uint32_t* colour) {
  return EnumerateFilters2(h, index, high, name, colour, nullptr);
}

QDRV_EXPORT TResult GetImageTimeStamp(THandle h, int32_t* year, int32_t* month, int32_t* day, int32_t* hour,
                                      int32_t* minute, double* seconds) {
  CCamera* c = Of(h);
  if (!c || !year || !month || !day || !hour || !minute || !seconds) return 0;
  return c->TimeRecord(42, year, month, day, hour, minute, seconds) ? 1 : 0;
}

QDRV_EXPORT TResult GetGPSData(THandle h, double* lat, double* lon, double* alt, int32_t* year, int32_t* month,
                               int32_t* day, int32_t* hour, int32_t* minute, double* seconds, int32_t* satellites,
                               uint8_t* valid) {
  CCamera* c = Of(h);
  if (!c || !lat || !lon || !alt || !year || !month || !day || !hour || !minute || !seconds || !satellites || !valid)
    return 0;
  if (!c->Connected()) {
    c->Fail(usbcore::NotConnectedText);
    return 0;
  }
  if (!c->TimeRecord(43, year, month, day, hour, minute, seconds)) {
    *year = *month = *day = *hour = *minute = 0;
    *seconds = 0;
  }
  return c->Position(lat, lon, alt, satellites, valid) ? 1 : 0;
}
