/*
 * Shows the adapter's stored address and firmware-check mode in a modal window and writes them
 * back to the registry when it ends with OK. RunAdapterDialog reads the stored values, builds the
 * window from them, may start a firmware check that reports to it, and then runs the modal loop.
 * On OK the dialog copies what its boxes hold into chosenHost and chosenMode, and the caller
 * compares these with the values read at the start to get its result. The controls belong to the
 * dialog object, so its Done must run last, after the choice has been used.
 */
#include "dialog.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "basetools/vscan.h"
#include "firmware.h"
#include "library.h"
#include "views/vcont.h"
#include "views/vcore.h"
#include "views/vfont.h"
#include "views/vgr.h"
#include "views/vdlg.h"
#include "views/vwin.h"

namespace camneta {

namespace {

// Must differ from 1 and 2, the commands of OK and Cancel, which end the dialog.
constexpr uint32_t IdFind = 202;
// The order is fixed by the registry: the position here is the "CheckVersion" value, and the box's
// index is one higher.
constexpr const char* Modes[3] = {"Never", "On Configure Dialog", "On Driver Start"};

// Dialog units of the dialog's font in pixels (4 x 8 units per average character cell).
vcom::CRect Units(int32_t x, int32_t y, int32_t w, int32_t h) {
  // The factors are 6/4 and 13/8 pixels per unit, rounded down: Units(120, 70, 50, 16) gives 180,
  // 113, 75, 26.
  vcom::CRect r;
  r.Init(x * 3 / 2, y * 13 / 8, w * 3 / 2, h * 13 / 8);
  return r;
}

// The have flags tell a missing value from a stored one that equals the default; RunAdapterDialog
// counts a missing value as a change.
struct TStored {
  bool haveHost = false;
  std::string host;
  bool haveMode = false;
  uint32_t mode = 2;
};

TStored ReadStored() {
  TStored s;
  vscan::CRegScannerA reg;
  if (reg.Init(0, "", uint32_t(std::strlen(AdapterKey)), AdapterKey, HKEY_CURRENT_USER)) {
    char buf[256] = {};
    if (reg.GetKeyStr(HIGH("Host IP"), "Host IP", 255, buf)) {
      buf[255] = 0;
      s.haveHost = true;
      s.host = buf;
    }
    s.haveMode = reg.GetKeyCard(HIGH("CheckVersion"), "CheckVersion", &s.mode);
    reg.Done();
  }
  return s;
}

class CAdapterDialog : public vwin::COKCancelDialog {
 public:
  vcont::CComboBox* address = nullptr;
  vcont::CComboBox* mode = nullptr;
  camnet::TDiscovery discovery;
  std::vector<view::CView*> made;
  std::string chosenHost;  // what the boxes held when OK was pressed
  uint32_t chosenMode = 0;
  // The dialog's own font, Tahoma 8 (the font the dialog units are measured in).
  vfont::PFont font = nullptr;
  vgr::TGContext fontGC{};

  // The controls are ours to free: the window forgets them, not deletes them.
  template <class T>
  T* Keep(T* v) {
    Register(v);
    made.push_back(v);
    return v;
  }
  void Done() override {
    // Each control leaves its owner before it is deleted, so the window's own Done below meets no
    // dangling child.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      if ((*it)->owner) (*it)->owner->Forget(*it);
      (*it)->Done();
      delete *it;
    }
    made.clear();
    okButton = cancelButton = nullptr;
    vfont::ReleaseFont(font);  // only the controls, gone now, used it
    font = nullptr;
    COKCancelDialog::Done();
  }

  void UseFont(view::CView* v) {
    v->gc = &fontGC;
    // Goes down into nested views too, so that the field inside the address box gets the same
    // font.
    if (auto* n = dynamic_cast<view::CNodeView*>(v))
      for (uint32_t i = 0; i < n->childCount; ++i) UseFont(n->children[i]);
  }

  void SetDialogFont() {
    LOGFONTA lf{};
    // A negative height asks for the character height without internal leading: at 96 dpi, 8
    // points give -11.
    lf.lfHeight = -MulDiv(8, vcore::ScreenVDPI, 72);
    lf.lfWeight = 400;
    lf.lfCharSet = 1;
    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", "Tahoma");
    font = vfont::CreateFontA(&lf);
    if (!font || !gc) return;  // the framework's dialog font stays
    vgr::CopyGContext(&fontGC, gc);
    fontGC.font = font;
    // Reaches just the controls kept so far, so Build calls this after the last Keep.
    for (view::CView* v : made) UseFont(v);
  }

  void Build(const TStored& s) {
    vcom::CRect r = Units(10, 10, 180, 94);
    InitClient(r, vwin::wsCaption | vwin::wsCloseBox | vwin::wsCentered, "Zelto Camera ETH Adapter");
    auto* ok = new vcont::CButton;
    ok->Init(Units(60, 70, 50, 16), 1, HIGH("OK"), "OK", -1, vcont::bsDefault);
    Keep(ok);
    okButton = ok;
    auto* cancel = new vcont::CButton;
    cancel->Init(Units(120, 70, 50, 16), 2, HIGH("Cancel"), "Cancel", -1);
    Keep(cancel);
    cancelButton = cancel;
    auto* find = new vcont::CButton;
    find->Init(Units(120, 14, 50, 16), IdFind, HIGH("Find"), "Find", -1);
    Keep(find);
    auto* label = new vcont::CStaticText;
    label->Init(Units(8, 6, 100, 12), HIGH("Adapter IP address:"), "Adapter IP address:");
    Keep(label);
    // Drop-down boxes: the height given is that of the open list; the field is one line.
    address = new vcont::CComboBox;
    vcom::CRect a = Units(8, 18, 104, 14);
    address->Init(a, 127, vcont::cbEditable | vcont::cbTypedNames);
    Keep(address);
    label = new vcont::CStaticText;
    label->Init(Units(8, 38, 100, 12), HIGH("Check firmware version:"), "Check firmware version:");
    Keep(label);
    mode = new vcont::CComboBox;
    mode->Init(Units(8, 50, 104, 14), 127, 0);
    Keep(mode);
    const std::string host = s.haveHost ? s.host : "192.168.0.5";
    address->AddItem(uint32_t(host.size()), host.c_str(), nullptr);
    address->SetSelIndex(1);
    for (const char* m : Modes) mode->AddItem(uint32_t(std::strlen(m)), m, nullptr);
    // Box indexes start at 1, so modes 0 to 2 select 1 to 3. A larger stored value selects
    // nothing, and OK then keeps that value.
    mode->SetSelIndex(s.mode <= 2 ? s.mode + 1 : 0);
    SetDialogFont();
    AdjustRectToSystemDPI();
  }

  void Find() {
    for (const std::string& found : camnet::Discover(discovery)) {
      bool known = false;
      char text[128];
      address->GetText(sizeof text - 1, text);
      // The field is compared as well as the list, since a typed address need not be an item.
      if (strcasecmp(text, found.c_str()) == 0) known = true;
      for (uint32_t i = 1; i <= address->GetCount() && !known; i++)
        known = strcasecmp(address->GetItemText(i), found.c_str()) == 0;
      if (known) continue;
      // Each new address is selected as it is added, so the last new one ends up in the field.
      address->SetSelIndex(address->AddItem(uint32_t(found.size()), found.c_str(), nullptr));
    }
  }

  void ReceiveEvent(vcore::TEvent* e) override {
    if (!e->stopped && (e->type & vcore::evCommandMask) && e->code == IdFind) {
      StopEvent(e);
      Find();
      return;
    }
    // Copies the boxes and lets the event go on, because the base class still has to see OK.
    if (!e->stopped && (e->type & vcore::evCommandMask) && e->code == 1) {
      char text[128] = {};
      address->GetText(127, text);
      chosenHost = text;
      chosenMode = mode->GetSelIndex();
    }
    COKCancelDialog::ReceiveEvent(e);
  }
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    if (message == MsgFirmwareChecked) {
      CompareFirmware(wParam);
      *result = 0;
      return 1;
    }
    return COKCancelDialog::ReceiveMsg(message, wParam, lParam, result);
  }
  uint32_t Exec() override {
    for (;;) {
      const uint32_t a = CWindow::Exec();
      // Other results, such as one from a different command, restart the loop while the window is
      // visible; a hidden window ends it.
      if (a == 1 || a == 2 || a == view::cmOK || a == view::cmCancel || !(state & view::vsVisible)) return a;
    }
  }
};

}  // namespace

bool RunAdapterDialog(HWND, const camnet::TDiscovery& discovery) {
  if (!vdlg::GetDialogBackend()) return false;  // headless: nothing to show
  const TStored before = ReadStored();
  auto* d = new CAdapterDialog;
  d->discovery = discovery;
  d->Build(before);
  d->CreatePeerWindow();
  // The window must exist by now, as the worker thread posts its result to this handle.
  if (Library.checkMode == 1) StartFirmwareCheck(d->GetWindowHandle());
  const uint32_t answer = d->RunModal(1);
  bool changed = false;
  if (answer == 1) {
    const char* text = d->chosenHost.c_str();
    const uint32_t sel = d->chosenMode;
    const uint32_t newMode = sel ? sel - 1 : before.mode;
    // Accepting the defaults with nothing stored is a change too: both values are then written for
    // the first time.
    changed = !before.haveHost || before.host != text || !before.haveMode || before.mode != newMode;
    vscan::CRegScannerA reg;
    if (reg.Create(0, "", uint32_t(std::strlen(AdapterKey)), AdapterKey, HKEY_CURRENT_USER)) {
      reg.SetKeyStr(HIGH("Host IP"), "Host IP", uint32_t(std::strlen(text)), text);
      reg.SetKeyCard(HIGH("CheckVersion"), "CheckVersion", newMode);
      reg.Done();
    }
  }
  d->Done();
  return changed;
}

}  // namespace camneta
