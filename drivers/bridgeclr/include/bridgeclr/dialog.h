#pragma once
// The bridge's dialogs on the views core: an OK/Cancel window that owns the
// controls it makes, laid out in pixels and then scaled to the system DPI.

#include <cstring>
#include <vector>

#include "views/vcont.h"
#include "views/vwin.h"

namespace bridgeplug {

class CDialog : public vwin::COKCancelDialog {
 public:
  // The controls are ours to free: the window forgets them, not deletes them.
  template <class T>
  T* Keep(T* v) {
    Register(v);
    made_.push_back(v);
    return v;
  }
  void Done() override {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      if ((*it)->owner) (*it)->owner->Forget(*it);
      (*it)->Done();
      delete *it;
    }
    made_.clear();
    okButton = cancelButton = nullptr;
    COKCancelDialog::Done();
  }

  static vcom::CRect Rect(int32_t x, int32_t y, int32_t w, int32_t h) {
    vcom::CRect r;
    r.Init(x, y, w, h);
    return r;
  }
  vcont::CStaticText* Label(int32_t x, int32_t y, int32_t w, const char* text) {
    auto* l = new vcont::CStaticText;
    l->Init(Rect(x, y, w, 16), uint32_t(std::strlen(text)), text);
    return Keep(l);
  }
  vcont::CButton* Button(int32_t x, int32_t y, int32_t w, uint32_t command, const char* text, uint32_t style = 0) {
    auto* b = new vcont::CButton;
    b->Init(Rect(x, y, w, 26), command, uint32_t(std::strlen(text)), text, -1, style);
    return Keep(b);
  }
  vcont::CEditBox* Edit(int32_t x, int32_t y, int32_t w, uint32_t high, const char* text) {
    auto* e = new vcont::CEditBox;
    e->Init(Rect(x, y, w, 22), high, text);
    return Keep(e);
  }
  // OK and Cancel, each a quarter of the client wide, at 1/8 and 5/8 of it.
  void OkCancel(int32_t clientWidth, int32_t y) {
    okButton = Button(clientWidth / 8, y, clientWidth / 4, view::cmOK, "OK", vcont::bsDefault);
    cancelButton = Button(5 * clientWidth / 8, y, clientWidth / 4, view::cmCancel, "Cancel");
  }

 private:
  std::vector<view::CView*> made_;
};

}  // namespace bridgeplug
