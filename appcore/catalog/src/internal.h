// Helpers shared by the catalogue module's sources: record fields, the image
// lock as a scope, and the settings (their defaults without a shell).
#pragma once

#include <cstdint>

#include "appcore/tavo.h"
#include "win/sync.h"

namespace qcat::detail {

constexpr double Pi = 3.14159265358979323846264338327950288;
constexpr double Deg = Pi / 180.0;

inline uint32_t LE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t BE32(const uint8_t* p) {
  return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}
inline int16_t LE16(const uint8_t* p) { return int16_t(uint16_t(p[0]) | uint16_t(p[1]) << 8); }
inline uint64_t LE64(const uint8_t* p) { return uint64_t(LE32(p)) | uint64_t(LE32(p + 4)) << 32; }

struct Locked {
  CRITICAL_SECTION* cs;
  explicit Locked(CRITICAL_SECTION* c) : cs(c) { EnterCriticalSection(cs); }
  ~Locked() { LeaveCriticalSection(cs); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

inline const appcore::CWorkspace& Settings() {
  static appcore::CWorkspace* defaults = new appcore::CWorkspace;
  return appcore::PTAVO ? appcore::PTAVO->settings : *defaults;
}

}  // namespace qcat::detail
