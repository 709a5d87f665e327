// The name dialog of the set window.
#include "qimgset/getname.h"

#include <cstdio>
#include <cstring>

#include "ownviews.h"
#include "win/wingeom.h"

namespace qimgset {

namespace {
vcom::CRect R(int32_t l, int32_t t, int32_t w, int32_t h) {
  vcom::CRect r;
  r.Init(l, t, w, h);
  return r;
}
// MulDiv rounds to the nearest integer, so at 144 DPI S(8) gives 8 * 144 / 96 = 12.
int32_t S(int32_t v) { return MulDiv(v, vcore::ScreenHDPI, 96); }
}  // namespace

// Text starts empty; a caller that wants a preset name fills it between construction and Init,
// which hands it to the edit box.
CGetNameDialog::CGetNameDialog() : Label(nullptr), Edit(nullptr) { Text[0] = 0; }

void CGetNameDialog::Init(uint32_t titleHigh, const char* title) {
  char t[256];
  // The title comes with a byte count, so the precision stops the copy there, and the cap of 255
  // leaves room for the terminator in t.
  std::snprintf(t, sizeof t, "%.*s", int(titleHigh < 255 ? titleHigh : 255), title);
  const int32_t bh = vcore::HeightOfButton;
  InitClient(R(0, 0, S(300), S(16) + 2 * bh + S(24)), style, t);
  Label = new vcont::CStaticText;
  Label->Init(R(S(8), S(8), S(48), bh), 5, "Name:");
  Register(Label);
  Edit = new vcont::CEditBox;
  Edit->Init(R(S(60), S(8), S(232), bh), 63, Text);
  Register(Edit);
  auto* ok = new vcont::CButton;
  // At 96 DPI OK spans 124 to 204 and Cancel 212 to 292, which leaves gaps of 8 between them and
  // at the right edge.
  ok->Init(R(S(300) - 2 * S(88), S(16) + bh, S(80), bh), view::cmOK, 2, "OK", -1);
  Register(ok);
  okButton = ok;
  auto* cancel = new vcont::CButton;
  cancel->Init(R(S(300) - S(88), S(16) + bh, S(80), bh), view::cmCancel, 6, "Cancel", -1);
  Register(cancel);
  cancelButton = cancel;
  Edit->SelectAll();
  Edit->Select();
}

void CGetNameDialog::Done() {
  // A second call returns here, so the views are released once.
  if (state & view::vsDone) return;
  ReleaseOwnViews(this, true);
  okButton = cancelButton = nullptr;
  Label = nullptr;
  Edit = nullptr;
  vwin::COKCancelDialog::Done();
}

void CGetNameDialog::ReceiveEvent(vcore::TEvent* event) {
  // The text is taken before the answer ends the run.
  if ((event->type & vcore::evCommandMask) && event->code == view::cmOK && Edit)
    Edit->GetText(sizeof Text - 1, Text);
  vwin::COKCancelDialog::ReceiveEvent(event);
}

}  // namespace qimgset
