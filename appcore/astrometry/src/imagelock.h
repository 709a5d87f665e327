// The image's lock for a scope: stars and pixels are read under it while
// other threads may change them.
#pragma once

#include "image/pixels.h"
#include "win/sync.h"

namespace qamtool {

struct TImageLock {
  CRITICAL_SECTION* cs;
  explicit TImageLock(qimg::CPixels* p) : cs(&p->Lock) { EnterCriticalSection(cs); }
  ~TImageLock() { LeaveCriticalSection(cs); }
  TImageLock(const TImageLock&) = delete;
  TImageLock& operator=(const TImageLock&) = delete;
};

}  // namespace qamtool
