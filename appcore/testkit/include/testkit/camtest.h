// What the camera window tests share: the rig plug-ins' test calls, where
// captures go, and a person's clicks and typing.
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

// Every message box, answered with the answer; the file dialogs get the file
// (empty: cancelled).
struct TBoxes {
  std::vector<std::string> seen;
  int32_t answer = 4;
  std::string file;  // the answer of the file dialogs (empty: cancelled)
  static int32_t Script(void* self, vtest::TDialogRequest* r) {
    auto* b = static_cast<TBoxes*>(self);
    if (r->kind == 2 || r->kind == 3) {
      if (b->file.empty()) return 0;
      snprintf(r->resultText, size_t(r->resultHigh) + 1, "%s", b->file.c_str());
      return 1;
    }
    if (r->kind != 1) return -1;
    b->seen.push_back(std::string(r->title ? r->title : "") + "|" + (r->text ? r->text : ""));
    return b->answer;
  }
  std::string All() const {
    std::string a;
    for (const std::string& s : seen) a += s + "\n";
    return a;
  }
};

inline bool On(const view::CView* v) { return !(v->state & view::vsDisabled); }

// Clicks into the box and types over its text. Not vtest::TypeOver: with the
// boxes typed key by key the imager's runs do not end (not yet understood).
inline void Type(vcont::CEditBox* e, const char* text) {
  vtest::Click(e, 4, 6);
  e->SelectAll();
  e->DeleteSelection();
  e->TypeText(text);
  vtest::PumpUntilIdle();
}

// Not vtest::Press: a click in the middle of the imager's "guide between
// images" check box does not reach it (the dithering test then waits forever).
inline void Press(vcont::CButton* b) {
  vtest::Click(b, 8, 8);
  vtest::PumpUntilIdle();
}

}  // namespace camtest
