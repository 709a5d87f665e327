// What the camera window tests share: the rig plug-ins' test calls, where
// captures go, and a person's clicks and typing.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "views/vcont.h"
#include "vtest/vtest.h"

namespace camtest {

using TRigSet = void (*)(const char*, long long);
using TRigLog = void (*)(uint32_t, char*);
using TRigClear = void (*)();

inline std::string Captures() {
  const char* keep = getenv("TAVO_CAPTURE_DIR");
  return keep ? keep : "/tmp";
}

inline bool On(const view::CView* v) { return !(v->state & view::vsDisabled); }

// Clicks into the box and types over its text.
inline void Type(vcont::CEditBox* e, const char* text) {
  vtest::Click(e, 4, 6);
  e->SelectAll();
  e->DeleteSelection();
  e->TypeText(text);
  vtest::PumpUntilIdle();
}

inline void Press(vcont::CButton* b) {
  vtest::Click(b, 8, 8);
  vtest::PumpUntilIdle();
}

}  // namespace camtest
