// A Zelto camera behind the fake transport: answers the information, version
// and status commands, and streams an image of the size the read command asks.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "usb/fakecam.h"

namespace qdrvtest {

class CFakeZelto : public usbcam::CFakeCamera {
 public:
  int family = 0;
  int kind = 17;
  uint32_t id = 1234;
  uint16_t width = 64, height = 48;
  uint16_t flagsA = 0;     // record A flags
  uint8_t flagsB = 0;      // record B flags
  uint8_t filters = 0;     // record B filter count
  bool subFrames = true;   // family 0: answer of [14, 0xFF]
  uint8_t version1Low = 7;
  uint8_t status = 0x80;   // first byte of every status reply
  uint16_t measured = 0;   // u16 of measured-value replies
  std::string description = "Fake", serial = "S123", chip = "CHIP";
  // Bytes of the image stream for a read command; default: byte i = i & 0xFF.
  std::function<std::vector<uint8_t>(const std::vector<uint8_t>&, size_t)> stream;
  size_t shortBy = 0;  // the next stream comes this many bytes short
  size_t replyShortBy = 0;  // the next reply likewise

  // Stream size the camera answers to a read command (0: not a read).
  size_t StreamSize(const std::vector<uint8_t>& c) const {
    auto u16 = [&](size_t i) { return size_t(c[i] | c[i + 1] << 8); };
    if (family == 0) {
      size_t mult = slowMode ? 2 : 1;
      if ((c[0] == 7 || c[0] == 8) && c.size() >= 9) return u16(5) * u16(7) * 2 * mult;
      if (c[0] == 4 || c[0] == 5) return (size_t(width) + (slowMode ? 2 : 4)) * (height + 4) * 2 * mult;
      return 0;
    }
    if (family == 1 && (c[0] == 11 || c[0] == 21) && c.size() >= 9) return u16(3) * u16(7) * (kind == 4 ? 8 : bytesPerPixel);
    if (family >= 2 && (c[0] == 9 || c[0] == 10) && c.size() >= 10) return u16(6) * u16(8) * bytesPerPixel;
    return 0;
  }
  bool slowMode = true;
  size_t bytesPerPixel = 2;  // families 1 to 4; the read-mode command sets it for 2 to 4

 protected:
  void Command(const std::vector<uint8_t>& c) override {
    if (c.empty()) return;
    if (replyShortBy) {
      std::vector<uint8_t> whole = Answer(c);
      whole.resize(whole.size() > replyShortBy ? whole.size() - replyShortBy : 0);
      replyShortBy = 0;
      Reply(whole);
      return;
    }
    Reply(Answer(c));
  }
  // The reply to a command, queueing its image stream.
  std::vector<uint8_t> Answer(const std::vector<uint8_t>& c) {
    if (c[0] == 0 && c.size() == 1) return Record();
    if (size_t n = StreamSize(c)) {
      std::vector<uint8_t> s = stream ? stream(c, n) : Counting(n);
      if (shortBy) {
        s.resize(s.size() > shortBy ? s.size() - shortBy : 0);
        shortBy = 0;
      }
      Image(s.data(), s.size());
      if (family >= 2) return {status};
      return {};
    }
    if (c[0] == 3 && c.size() == 2 && family >= 2) bytesPerPixel = (c[1] == 1 || c[1] == 3) ? 2 : 1;
    if (c[0] == (family == 0 ? 14 : 15) && c.size() == 2) {
      if (c[1] == 0xFF) return subFrames ? std::vector<uint8_t>{0x80, 0x80, 0x80} : std::vector<uint8_t>{0x80, 0x83, 0};
      if (c[1] >= 0x80) return {0x80, version1Low, 1};
      return {status, uint8_t(measured), uint8_t(measured >> 8)};
    }
    if (c[0] == 17 || c[0] == 25) return {status, 1, 0, 3, 0, 0};
    if (c[0] == 27 || c[0] == 35) return {status, filters};
    if (c[0] == 26 && family >= 2) return {status, 0, 0, 0, 0};
    return {status};
  }

 public:
  static std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> s(n);
    for (size_t i = 0; i < n; i++) s[i] = uint8_t(i);
    return s;
  }
  std::vector<uint8_t> Record() const {
    bool a = family == 0 || kind == 1 || kind == 2;
    std::vector<uint8_t> r(a ? 61 : 65, 0);
    r[0] = 0x80;
    uint8_t* p = r.data() + 1;
    std::memcpy(p, &id, 4);
    auto put16 = [&](size_t at, uint16_t v) { p[at] = uint8_t(v), p[at + 1] = uint8_t(v >> 8); };
    auto text = [&](size_t at, const std::string& t) { std::memcpy(p + at, t.data(), std::min<size_t>(t.size(), 15)); };
    if (a) {
      put16(4, flagsA);
      put16(6, width);
      put16(8, height);
      put16(10, 900);
      put16(12, 900);
      text(14, description);
      text(29, serial);
      text(44, chip);
    } else {
      p[4] = flagsB;
      p[5] = filters;
      put16(8, width);
      put16(10, height);
      put16(12, 540);
      put16(14, 540);
      text(16, description);
      text(31, serial);
      text(46, chip);
    }
    return r;
  }
};

}  // namespace qdrvtest
