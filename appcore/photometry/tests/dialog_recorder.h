// Message boxes and file dialogs of a test answered from a script: each
// message box is recorded as "caption|line 1\nline 2\nline 3" (empty lines
// left out) and answered OK unless an answer of its kind was queued.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "vtest/vtest.h"

namespace phototest {

class CDialogRecorder {
 public:
  struct TAnswer {
    uint32_t kind;  // 1 message box, 2 open file, 3 save file
    int32_t answer;
    std::string text;
  };
  std::vector<std::string> boxes;
  std::deque<TAnswer> answers;

  CDialogRecorder() { vtest::SetDialogScript(Script, this); }
  ~CDialogRecorder() { vtest::SetDialogScript(nullptr, nullptr); }
  CDialogRecorder(const CDialogRecorder&) = delete;
  CDialogRecorder& operator=(const CDialogRecorder&) = delete;
  void Answer(uint32_t kind, int32_t answer, const std::string& text = "") {
    answers.push_back({kind, answer, text});
  }

 private:
  static int32_t Script(void* context, vtest::TDialogRequest* r) {
    auto* self = static_cast<CDialogRecorder*>(context);
    if (r->kind == 1) self->boxes.push_back(std::string(r->title ? r->title : "") + "|" + (r->text ? r->text : ""));
    for (auto it = self->answers.begin(); it != self->answers.end(); ++it) {
      if (it->kind != r->kind) continue;
      const TAnswer a = *it;
      self->answers.erase(it);
      if (r->resultText && r->resultHigh) {
        const size_t n = a.text.size() < r->resultHigh ? a.text.size() : r->resultHigh;
        a.text.copy(r->resultText, n);
        r->resultText[n] = 0;
      }
      return a.answer;
    }
    return r->kind == 1 ? 4 : 0;
  }
};

}  // namespace phototest
