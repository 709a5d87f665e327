// The device chooser: the devices of one type that the Alpaca servers on the
// network offer, or an address typed by the user.

#include "chooser.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "alpaca.h"
#include "bridgeclr/dialog.h"
#include "discovery.h"
#include "views/vdlg.h"

namespace bridgeclr {

namespace {

// The command code that the Search button sends; ReceiveEvent tells the button from OK and Cancel
// by it.
constexpr uint32_t IdSearch = 1101;
constexpr int32_t ClientWidth = 420, ClientHeight = 262;

// Where the search asks; TAVO_ALPACA_DISCOVERY="address[,port[,waitMs]]"
// points it elsewhere (the tests' loopback responders).
struct TSearch {
  // Left empty until SearchSettings fills it from the environment or, failing that, with the
  // broadcast addresses.
  std::vector<std::string> addresses;
  uint16_t port = alpaca::DiscoveryPort;
  int waitMs = 1000;
};

// Each part of the variable is optional from the right, and a number out of range leaves its
// default. For example "h,70000,200" gives n = 3: the address h is taken, 70000 is refused so the
// discovery port stays, and the wait becomes 200 ms.
TSearch SearchSettings() {
  TSearch s;
  if (const char* t = std::getenv("TAVO_ALPACA_DISCOVERY")) {
    char address[64] = {};
    unsigned port = 0, wait = 0;
    int n = std::sscanf(t, "%63[^,],%u,%u", address, &port, &wait);
    if (n >= 1) s.addresses = {address};
    if (n >= 2 && port > 0 && port < 65536) s.port = static_cast<uint16_t>(port);
    if (n >= 3 && wait > 0 && wait < 60000) s.waitMs = static_cast<int>(wait);
  }
  // Reached with no address when the variable is unset or when sscanf matched nothing, as with an
  // empty text or a leading comma.
  if (s.addresses.empty()) s.addresses = alpaca::BroadcastAddresses();
  return s;
}

// The calls go Build, CreatePeerWindow, Search, RunModal. Search fills the list and found_ in
// step, so that list row n, counted from 1, is found_[n - 1]. The result stays in chosen, which is
// written only when Accept succeeds.
class CChooser : public bridgeplug::CDialog {
 public:
  explicit CChooser(std::string type) : type_(std::move(type)) {}
  std::string chosen;
  vcont::CListBox* list = nullptr;
  vcont::CEditBox* address = nullptr;
  vcont::CStaticText* status = nullptr;

  void Build() {
    InitClient(Rect(0, 0, ClientWidth, ClientHeight),
               vwin::wsCaption | vwin::wsCloseBox | vwin::wsKeepOnScreen | vwin::wsCentered | vwin::wsOwned,
               "Choose an Alpaca Device");
    Label(10, 10, 300, "Devices found on the network:");
    list = Keep(new vcont::CListBox);
    list->Init(Rect(10, 28, 300, 120), 0);
    Button(320, 28, 90, IdSearch, "Search");
    Label(10, 156, 400, "Address (host:port:type:number):");
    address = Edit(10, 174, 400, 255, "");
    status = Label(10, 200, 400, "");
    OkCancel(ClientWidth, 226);
    AdjustRectToSystemDPI();
  }

  // Runs on the calling thread and blocks it: first for the discovery wait, then for each server
  // in turn, under the default time-outs of TTimeouts. Build must have run, since list and status
  // are used unchecked.
  void Search() {
    list->Clear();
    found_.clear();
    TSearch s = SearchSettings();
    alpaca::TTimeouts t;
    for (const auto& server : alpaca::Discover(s.addresses, s.port, s.waitMs)) {
      std::vector<alpaca::TConfiguredDevice> devices;
      // A server that does not answer properly is passed over, so that one bad server does not
      // hide the devices of the others.
      if (!alpaca::ConfiguredDevices(server.host, server.port, t, &devices, nullptr)) continue;
      for (const auto& d : devices) {
        // The servers' spelling of the type may differ in case. The address is built from type_
        // instead of d.type, because Accept compares the type exactly.
        if (strcasecmp(d.type.c_str(), type_.c_str()) != 0) continue;
        alpaca::TAddress a{server.host, server.port, type_, d.number};
        found_.push_back(alpaca::FormatAddress(a));
        std::string row = d.name + " (" + found_.back() + ")";
        list->AddElem(uint32_t(row.size()), row.c_str(), nullptr, nullptr);
      }
    }
    std::string text = found_.empty() ? "No " + type_ + " found." : "";
    status->SetText(uint32_t(text.size()), text.c_str());
    // Take is called directly, so the edit field is filled whether or not SetSelected raises a
    // selection event.
    if (!found_.empty()) {
      list->SetSelected(1);
      Take(1);
    }
  }

  void ReceiveEvent(vcore::TEvent* e) override {
    if (!e->stopped && (e->type & vcore::evCommandMask) && e->code == IdSearch) {
      StopEvent(e);
      Search();
      return;
    }
    if (!e->stopped && e->code == vcont::ceSelChanged && list) Take(list->GetSelected());
    // A refused address stops the OK command before the base class sees it, so the dialog stays
    // open with the reason in the status line.
    if (!e->stopped && (e->type & vcore::evCommandMask) && e->code == view::cmOK && !Accept()) {
      StopEvent(e);
      return;
    }
    COKCancelDialog::ReceiveEvent(e);
  }

 private:
  // Row 0 or a row past the end leaves the edit field as it is, so a typed address survives an
  // empty selection.
  void Take(uint32_t row) {
    if (row < 1 || row > found_.size()) return;
    address->SetText(uint32_t(found_[row - 1].size()), found_[row - 1].c_str());
  }
  // "host:port" names device 0 of the type; anything else must be a whole address of it.
  bool Accept() {
    std::string text = address->Text();
    alpaca::TAddress a;
    // With type_ "camera", "obs:11111" is no full address, so "obs:11111:camera:0" is tried next.
    // "obs:11111:dome:0" does parse at once, but the type check below refuses it.
    if (!alpaca::ParseAddress(text, &a)) {
      alpaca::TAddress short_;
      if (alpaca::ParseAddress(text + ":" + type_ + ":0", &short_)) a = short_;
    }
    if (a.port == 0 || a.type != type_) {
      std::string why = "Not the address of a " + type_ + ": host:port:" + type_ + ":number";
      status->SetText(uint32_t(why.size()), why.c_str());
      return false;
    }
    chosen = alpaca::FormatAddress(a);
    return true;
  }
  std::string type_;
  std::vector<std::string> found_;
};

}  // namespace

// The first search has ended before the modal loop starts, so the dialog opens on its results. The
// chosen text is copied before Done, after which d is not touched.
std::string RunChooser(const std::string& type) {
  if (!vdlg::GetDialogBackend()) return "";  // headless: nothing to show
  auto* d = new CChooser(type);
  d->Build();
  d->CreatePeerWindow();
  d->Search();
  uint32_t answer = d->RunModal(1);
  std::string chosen = answer == view::cmOK ? d->chosen : "";
  d->Done();
  return chosen;
}

}  // namespace bridgeclr
