// The hands of the window tests: typing into a box, pressing a control and
// answering message boxes, each written once so that every test does them
// the same way a user does.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "views/vcont.h"
#include "vtest/vtest.h"

namespace vtest {

// The virtual key of a typed character (US layout): letters and digits are
// their capitals, punctuation has its own codes (as codes '.' would be Delete
// and '-' Insert); a character without a key of its own goes as text alone.
inline uint32_t KeyOf(char c) {
  if (c >= 'a' && c <= 'z') return uint32_t(c - 32);
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') return uint32_t(c);
  switch (c) {
    case '.': return 0xBE;
    case ',': return 0xBC;
    case '-': return 0xBD;
    case '/': return 0xBF;
    case ':': case ';': return 0xBA;
    case '=': case '+': return 0xBB;
    case '*': return 0x6A;
    default: return 0;
  }
}

constexpr uint32_t kTypeEnter = 13, kTypeTab = 9;

// Types text over what the box holds: a click into it, all selected and
// deleted, each character as its key; then Enter or Tab when endKey asks
// (kTypeEnter, kTypeTab; 0 none), and the queue runs until idle (at most
// pumpMs; 0 leaves it to the caller).
inline void TypeOver(vcont::CEditBox* edit, const std::string& text, uint32_t endKey = 0,
                     uint32_t pumpMs = 2000) {
  Click(edit, 4, edit->rect.height / 2);
  edit->SelectAll();
  Key(edit, 0x2E);  // Delete
  for (char c : text) Key(edit, KeyOf(c), 0, uint32_t(uint8_t(c)));
  if (endKey) Key(edit, endKey, 0, endKey);
  if (pumpMs) PumpUntilIdle(pumpMs);
}

// A button, box or any control clicked in its middle; the queue runs until
// idle (at most pumpMs; 0 leaves it to the caller, as inside a modal run).
inline void Press(view::CView* control, uint32_t pumpMs = 2000) {
  Click(control, control->rect.width / 2, control->rect.height / 2);
  if (pumpMs) PumpUntilIdle(pumpMs);
}

// Message boxes while it is installed: each is recorded (its text, its
// "title|text", its button set) and answered from the queue, then with
// `otherwise` (4 OK; -1 leaves the box to the other scripted answers).
// Other dialogs are not its business, but for the file dialogs when asked.
class CBoxScript {
 public:
  std::vector<std::string> texts, seen;
  std::vector<uint32_t> buttons;
  std::deque<int32_t> answers;
  int32_t otherwise = 4;
  // With answerFiles on, the open, save and folder dialogs get file (empty:
  // cancelled); off, they are not its business.
  bool answerFiles = false;
  std::string file;

  CBoxScript() = default;
  CBoxScript(const CBoxScript&) = delete;
  CBoxScript& operator=(const CBoxScript&) = delete;
  ~CBoxScript() { Remove(); }
  void Install() {
    SetDialogScript(Answer, this);
    installed = true;
  }
  void Remove() {
    if (installed) SetDialogScript(nullptr, nullptr);
    installed = false;
  }
  // "title|text" of each box, one a line.
  std::string All() const {
    std::string a;
    for (const std::string& s : seen) a += s + "\n";
    return a;
  }
  // Forgets the boxes seen so far; the answers not yet given stay.
  void Clear() {
    texts.clear();
    seen.clear();
    buttons.clear();
  }

 private:
  bool installed = false;
  static int32_t Answer(void* context, TDialogRequest* r) {
    auto* s = static_cast<CBoxScript*>(context);
    if (r->kind >= 2 && r->kind <= 4 && s->answerFiles) {
      if (s->file.empty()) return 0;
      if (r->resultText && r->resultHigh) {
        const size_t n = s->file.size() < r->resultHigh ? s->file.size() : r->resultHigh;
        s->file.copy(r->resultText, n);
        r->resultText[n] = 0;
      }
      return 1;
    }
    if (r->kind != 1) return -1;
    s->texts.push_back(r->text ? r->text : "");
    s->seen.push_back(std::string(r->title ? r->title : "") + "|" + s->texts.back());
    s->buttons.push_back(r->buttons);
    if (s->answers.empty()) return s->otherwise;
    const int32_t answer = s->answers.front();
    s->answers.pop_front();
    return answer;
  }
};

}  // namespace vtest
