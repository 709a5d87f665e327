// What the camera window tests share: the rig plug-ins' test calls and where
// captures go; clicks, typing and message boxes are vtest's (vtest/kit.h).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"
#include "views/vcont.h"
#include "vtest/vtest.h"

namespace camtest {

using TRigSet = void (*)(const char*, long long);
using TRigLog = void (*)(uint32_t, char*);
using TRigClear = void (*)();

inline std::string Captures() {
  return testsupport::CaptureFolder();
}

inline bool On(const view::CView* v) { return !(v->state & view::vsDisabled); }

}  // namespace camtest
