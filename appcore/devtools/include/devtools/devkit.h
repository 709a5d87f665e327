// What the device windows build their panes with: rectangles, the controls a
// pane owns, the pane base, the driver combo box over a kind's driver classes
// and the window's factory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "basetools/vcom.h"
#include "basetools/vlist.h"
#include "shell/toolwin.h"
#include "views/vcont.h"
#include "views/view.h"
#include "views/vlayout.h"
#include "views/vwin.h"

namespace qtool::devkit {

inline constexpr auto& R = vlayout::Rect;
// The panes are laid out in 96-dpi units: S places a control in screen pixels.
inline constexpr auto& S = vlayout::Scaled;
// A length in screen pixels in those units, so that offsets from a pane's
// edge (W - 30) are reckoned in one unit before they are scaled.
inline int32_t DesignX(int32_t px) {
  return int32_t((int64_t(px) * 96 * 2 + vcore::ScreenHDPI) / (2 * int64_t(vcore::ScreenHDPI)));
}
inline int32_t DesignY(int32_t px) {
  return int32_t((int64_t(px) * 96 * 2 + vcore::ScreenVDPI) / (2 * int64_t(vcore::ScreenVDPI)));
}
inline uint32_t H(const char* s) { return uint32_t(strlen(s)); }

// The controls of a pane: registered with the pane as their receiver, released
// (last first) when the pane is done.
class CControls {
 public:
  explicit CControls(view::CNodeView* pane) : pane_(pane) {}
  template <class T>
  T* Add(T* control) {
    made_.push_back(control);
    control->SetReceiver(pane_);
    pane_->Register(control);
    return control;
  }
  // Released with the others; registered by the caller.
  void Keep(view::CView* v) { made_.push_back(v); }
  // Places and sizes are in 96-dpi units.
  // A caption: selectable (focusing bound) when bound is given.
  void Label(int32_t x, int32_t y, int32_t w, const char* text, view::CView* bound = nullptr) {
    if (bound) {
      auto* t = new vcont::CSelectableText;
      t->Init(S(x, y, w, 18), H(text), text, -1, bound);
      Add(t);
    } else {
      auto* t = new vcont::CStaticText;
      t->Init(S(x, y, w, 18), H(text), text);
      Add(t);
    }
  }
  vcont::CEditBox* Text(int32_t x, int32_t y, int32_t w) {
    auto* e = Add(new vcont::CEditBox);
    e->Init(S(x, y, w, 20), 63, "", vcont::efEmpty | vcont::efReadOnly);
    return e;
  }
  void Line(int32_t y, int32_t width) {
    auto* l = Add(new vcont::CShadedLine);
    l->Init(S(8, y, width - 16, 2));
  }
  void ReleaseAll() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      view::CView* v = *it;
      view::Release(v);
    }
    made_.clear();
  }

 private:
  view::CNodeView* pane_;
  std::vector<view::CView*> made_;
};

// The pane of a device window: paint context 7, renderer 2, view option
// 0x4000, and the controls it owns, released when it is done.
class CDevicePane : public view::CDBNodeView {
 public:
  CDevicePane() : controls(this) {
    SetGContext(7);
    options |= 0x4000;
    dcId = vgr::dcRaster;
  }
  void Done() override {
    controls.ReleaseAll();
    view::CDBNodeView::Done();
  }

 protected:
  CControls controls;
};

// The pane over the whole interior, as the window's first child.
template <class TPane>
TPane* MakePane(vwin::CWindow* window) {
  window->vwin::CWindow::CreateInterior();
  const vcom::CRect in = window->GetInterior();
  auto* pane = new TPane;
  pane->Init(R(0, 0, in.width, in.height));
  window->RegisterFirst(pane);
  return pane;
}

// The tool table's factory of a window class: construct, then Init.
template <class TWindow>
CToolWindow* MakeWindow(uint32_t) {
  auto* w = new TWindow;
  w->Init();
  return w;
}

// Shown from its start: a long text keeps its beginning in view.
inline void ShowText(vcont::CEditBox* box, const char* text) {
  box->SetText(H(text), text);
  box->cursor = box->anchor = 0;
  box->scrollX = 0;
  box->InvalidateView();
}

// "<none>" and every instance of every class, in list order, each entry
// holding its instance. The selected device's entry (by description) is
// chosen; returns its driver, null when none matched.
template <class TClass, class TDriver>
TDriver* FillDriverCombo(vcont::CComboBox* combo, vlist::CBList* classes, TDriver* selected) {
  combo->Clear();
  combo->AddItem(6, "<none>", nullptr);
  uint32_t index = 1, chosen = 0;
  TDriver* chosenDriver = nullptr;
  for (vlist::CBListElem* c = classes ? classes->first : nullptr; c; c = c->next)
    for (vlist::CBListElem* p = static_cast<TClass*>(c)->Instances.first; p; p = p->next) {
      auto* i = static_cast<typename TClass::Instance*>(p);
      ++index;
      const char* d = i->Driver ? i->Driver->Description : "";
      combo->AddItem(uint32_t(strnlen(d, 63)), d, i);
      if (selected && i->Driver && strncmp(d, selected->Description, 63) == 0) {
        chosen = index;
        chosenDriver = i->Driver;
      }
    }
  combo->SetSelIndex(chosen ? chosen : 1);
  combo->InvalidateView();
  return chosenDriver;
}

// The driver of the chosen entry; null for "<none>".
template <class TClass, class TDriver>
TDriver* ChosenDriver(vcont::CComboBox* combo) {
  const uint32_t k = combo->GetSelIndex();
  auto* i = k > 1 ? static_cast<typename TClass::Instance*>(combo->GetItemData(k)) : nullptr;
  return i ? i->Driver : nullptr;
}

// The chosen entry's text and the remembered name become the description.
inline void RenameChosen(vcont::CComboBox* combo, const char* description, char (&remembered)[64]) {
  if (uint32_t k = combo->GetSelIndex(); k > 1)
    snprintf(combo->items[k - 1].text, sizeof combo->items[k - 1].text, "%.63s", description);
  snprintf(remembered, sizeof remembered, "%.63s", description);
  combo->InvalidateView();
}

}  // namespace qtool::devkit
