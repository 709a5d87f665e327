// The critical section behind the locked lists and trees (internal).
#pragma once

#include "runlib/Storage.h"
#include "win/sync.h"

namespace vsection {

// Holds the section (if any) for the lifetime of one wrapped call.
class CLock {
 public:
  explicit CLock(CRITICAL_SECTION* cs) : cs_(cs) {
    if (cs_) EnterCriticalSection(cs_);
  }
  ~CLock() {
    if (cs_) LeaveCriticalSection(cs_);
  }
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;

 private:
  CRITICAL_SECTION* cs_;
};

// Takes the caller's section, or makes one of its own without one.
inline void InitSection(CRITICAL_SECTION* cs, CRITICAL_SECTION** section, BOOLEAN* own) {
  if (cs) {
    *section = cs;
    *own = FALSE;
    return;
  }
  CRITICAL_SECTION* s = nullptr;
  Storage::Allocate(&s, sizeof(CRITICAL_SECTION));
  InitializeCriticalSection(s);
  *section = s;
  *own = TRUE;
}

// Deletes only a section of its own; a caller's section stays alive.
inline void DoneSection(CRITICAL_SECTION** section, BOOLEAN* own) {
  if (*own && *section) {
    DeleteCriticalSection(*section);
    Storage::Free(section);
  }
  *own = FALSE;
  *section = nullptr;
}

}  // namespace vsection
