// Exposure timing of a simulated camera over the 32-bit millisecond uptime.
// The state is kept apart from the start time, so that every uptime (0 and
// 0xFFFFFFFF included) is a valid start, and the elapsed time is taken modulo 2^32,
// so that an exposure running across the counter's wrap ends on time.
#pragma once

#include <cmath>
#include <cstdint>

namespace simcam {

class CExposure {
 public:
  enum EState : uint8_t { None, Running, Finished };

  EState State() const { return state_; }
  uint32_t Length() const { return length_; }

  // Exposure length in milliseconds, seconds x 1000 rounded; false for a value
  // that is not a number, negative or beyond the counter (about 49.7 days).
  static bool LengthOf(double seconds, uint32_t* ms) {
    if (!(seconds >= 0.0)) return false;
    double v = std::round(seconds * 1000.0);
    if (!(v <= 4294967295.0)) return false;
    *ms = uint32_t(v);
    return true;
  }

  void Reset() { state_ = None; }
  bool Elapsed(uint32_t now) const { return uint32_t(now - start_) >= length_; }
  // False while an exposure runs and has not yet elapsed.
  bool Start(uint32_t now, uint32_t lengthMs) {
    if (state_ == Running && !Elapsed(now)) return false;
    state_ = Running;
    start_ = now;
    length_ = lengthMs;
    return true;
  }
  bool Ready(uint32_t now) {
    if (state_ == Running && Elapsed(now)) state_ = Finished;
    return state_ == Finished;
  }
  void Abort() { state_ = Finished; }

 private:
  EState state_ = None;
  uint32_t start_ = 0;
  uint32_t length_ = 0;
};

}  // namespace simcam
