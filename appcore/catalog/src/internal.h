// Helpers shared by the catalogue module's sources: record fields, the image
// lock as a scope, and the settings (their defaults without a shell).
#pragma once

#include <cstdint>

#include "shell/tavo.h"
#include "catfiles/catfiles.h"
#include "win/sync.h"

namespace qcat::detail {

using files::BE32;
using files::Deg;
using files::LE16;
using files::LE32;
using files::LE64;
using files::Pi;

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
