#include "firmware.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "basetools/vscan.h"
#include "library.h"
#include "net/httpget.h"
#include "views/vdlg.h"
#include "win/message.h"

namespace camneta {

namespace {

std::atomic<bool> running{false};  // one check at a time per process
std::atomic<bool> cancel{false};
std::atomic<bool> balloonShown{false};  // a notice of ours may still be in the tray
std::thread worker;

std::string AdapterText(const char* name) {
  vscan::CRegScannerA reg;
  char buf[256] = {};
  if (reg.Init(0, "", uint32_t(std::strlen(AdapterKey)), AdapterKey, HKEY_CURRENT_USER)) {
    if (!reg.GetKeyStr(uint32_t(std::strlen(name)), name, 255, buf)) buf[0] = 0;
    reg.Done();
  }
  buf[255] = 0;
  return buf;
}

// A host[:port] that cannot change what the request asks of whom.
bool PlainHost(const std::string& h) {
  return !h.empty() && h.size() <= 255 &&
         h.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.:[]") ==
             std::string::npos;
}

void Run(HWND window, std::string url) {
  setpriority(PRIO_PROCESS, uint32_t(gettid()), 5);  // below normal
  net::TGetRequest r;
  r.url = std::move(url);
  r.userAgent = "camneta";
  r.connectTimeoutMs = 5000;
  r.totalTimeoutMs = 15000;
  r.maxBytes = 256;
  r.cancel = &cancel;
  std::string body;
  const uint32_t published = net::HttpGet(r, &body) ? PublishedVersion(body) : 0;
  running.store(false);  // the next camera opened checks again
  PostMessageA(window, MsgFirmwareChecked, WPARAM(published), 0);
}

}  // namespace

uint32_t PublishedVersion(const std::string& text) {
  uint64_t v = 0;
  for (size_t i = 0; i < text.size() && i < 256 && text[i] >= '0' && text[i] <= '9'; i++) {
    v = v * 10 + uint64_t(text[i] - '0');
    if (v > 0xFFFFFFFFu) return 0;
  }
  return uint32_t(v);
}

bool StartFirmwareCheck(HWND window) {
  if (!Library.adapterFound.load()) return false;
  const std::string host = AdapterText("Update host");
  if (!PlainHost(host)) return false;  // empty by default: no network at all
  if (running.exchange(true)) return false;
  if (worker.joinable()) worker.join();  // a finished check's thread
  cancel.store(false);
  std::string url = "http://" + host +
                    (Library.processor.load() ? "/camneta/version_arm.txt" : "/camneta/version.txt");
  worker = std::thread(Run, window, std::move(url));
  return true;
}

std::string FirmwareNotice(uint32_t firmware, uint32_t published, const std::string& downloadAddress) {
  return "Adapter firmware version: " + (firmware == 0 ? std::string("Unknown") : std::to_string(firmware)) +
         "\r\nVersion " + std::to_string(published) + " is available at\r\n" + downloadAddress;
}

void CompareFirmware(WPARAM wParam) {
  if (!Library.adapterFound.load()) return;
  const uint32_t published = uint32_t(wParam);
  const uint32_t firmware = Library.firmware.load();
  if (firmware >= published) return;  // unknown (0xFFFFFFFF) never gives a notice
  if (vdlg::ShowTrayBalloon("New Zelto Camera Ethernet Adapter firmware available",
                            FirmwareNotice(firmware, published, AdapterText("Download address")).c_str(), 1,
                            20000))
    balloonShown.store(true);
}

void StopFirmwareCheck() {
  cancel.store(true);
  if (worker.joinable()) worker.join();
  // The entry is ours only while we are loaded.
  if (balloonShown.exchange(false)) vdlg::RemoveTrayEntry();
}

}  // namespace camneta
