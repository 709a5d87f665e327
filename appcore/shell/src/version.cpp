/*
 * Asks a server for the newest version number and tells the user when it is higher than the
 * program's own. Start launches a thread that fetches a short text into reply and then posts
 * WM_VERSIONCHECKED; the window answers by calling Finished, which compares and shows the balloon.
 * The reply belongs to the thread until running is false, and Done cancels and joins it.
 */
#include "shell/version.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "shell/qmsg.h"
#include "net/httpget.h"
#include "runlib/Str.h"
#include "views/vdlg.h"
#include "win/message.h"

namespace appcore {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text between leading and trailing blanks, CR and LF.
std::string Trimmed(uint32_t high, const char* text) {
  size_t n = text ? strnlen(text, size_t(high) + 1) : 0;
  size_t b = 0;
  while (b < n && IsBlank(text[b])) ++b;
  while (n > b && IsBlank(text[n - 1])) --n;
  return std::string(text + b, n - b);
}

}  // namespace

// Reads up to four fields: "1.2" gives 1, 2, 0, 0. Repeated dots count as one, and fields after
// the fourth are checked but dropped. Callers must heed the result, as a failure may leave some
// fields filled.
BOOLEAN ParseVersion(uint32_t high, const char* text, TVersion* version) {
  *version = TVersion{};
  const std::string s = Trimmed(high, text);
  if (s.empty() || s.find_first_not_of("0123456789.") != std::string::npos) return FALSE;
  uint32_t field = 0;
  size_t i = 0;
  bool any = false;
  while (i < s.size()) {
    while (i < s.size() && s[i] == '.') ++i;
    if (i == s.size()) break;
    uint64_t value = 0;
    while (i < s.size() && s[i] != '.') {
      value = value * 10 + uint64_t(s[i++] - '0');
      // Tested after each digit, so the 64-bit value cannot overflow however long the number is.
      if (value > 0xFFFFFFFFu) return FALSE;
    }
    if (field < 4) version->field[field] = uint32_t(value);
    ++field;
    any = true;
  }
  return any;
}

int32_t CompareVersions(const TVersion& a, const TVersion& b) {
  for (int i = 0; i < 4; ++i)
    if (a.field[i] != b.field[i]) return a.field[i] < b.field[i] ? -1 : 1;
  return 0;
}

// A reply that is no version counts as not newer.
BOOLEAN IsNewerVersion(uint32_t replyHigh, const char* reply) {
  TVersion got, own;
  if (!ParseVersion(replyHigh, reply, &got)) return FALSE;
  ParseVersion(qmsg::High(qmsg::Version), qmsg::Version, &own);
  return CompareVersions(got, own) > 0;
}

void FormatNewVersionText(uint32_t replyHigh, const char* reply, uint32_t addressHigh,
                          const char* address, uint32_t high, char* text) {
  std::string s = "Working TAVO version is";
  s += qmsg::Version;
  s += ".\r\nVersion ";
  s += Trimmed(replyHigh, reply);
  s += qmsg::DownloadVersion;  // " is available at" CR LF
  if (address) s.append(address, strnlen(address, size_t(addressHigh) + 1));
  if (s.size() > 255) s.resize(255);
  Str::CopyA(high, text, uint32_t(s.size()), s.c_str());
}

// Accepts a name or a bracketed IPv6 address, each with an optional port from 1 to 65535, such as
// "[::1]:80". A slash, a blank or an "@" is refused, so the text cannot alter the rest of the URL
// that Start builds.
BOOLEAN IsPlainHost(uint32_t high, const char* host) {
  const size_t n = host ? strnlen(host, size_t(high) + 1) : 0;
  if (n == 0 || n > 255) return FALSE;
  const std::string h(host, n);
  size_t portAt = std::string::npos;
  if (h[0] == '[') {
    const size_t close = h.find(']');
    if (close == std::string::npos || close < 3) return FALSE;
    // The first character outside the set must be the closing bracket itself.
    if (h.find_first_not_of("0123456789abcdefABCDEF:.", 1) != close) return FALSE;
    if (close + 1 < n && h[close + 1] != ':') return FALSE;
    if (close + 1 < n) portAt = close + 1;
  } else {
    portAt = h.find(':');
    const std::string name = h.substr(0, portAt);
    if (name.empty() ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") !=
            std::string::npos ||
        name[0] == '-' || name[0] == '.')
      return FALSE;
  }
  if (portAt != std::string::npos) {
    const std::string port = h.substr(portAt + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(port) == 0 || std::stoul(port) > 65535)
      return FALSE;
  }
  return TRUE;
}

CVersionCheck::CVersionCheck()
    : reply{}, connectTimeoutMs(10000), transferTimeoutMs(30000), running(false), cancel(false),
      target(nullptr), url{} {}

CVersionCheck::~CVersionCheck() { Done(); }

BOOLEAN CVersionCheck::Start(HWND window, uint32_t hostHigh, const char* host) {
  if (running.load() || !IsPlainHost(hostHigh, host)) return FALSE;
  // An ended thread stays joinable, and assigning over a joinable std::thread would terminate the
  // program.
  if (thread.joinable()) thread.join();  // the last check has ended
  std::string u = "http://";
  u.append(host, strnlen(host, size_t(hostHigh) + 1));
  u += "/versions/tavo.txt";
  Str::CopyA(sizeof url - 1, url, uint32_t(u.size()), u.c_str());
  target = window;
  reply[0] = 0;
  cancel.store(false);
  running.store(true);
  thread = std::thread([this] { Run(); });
  return TRUE;
}

BOOLEAN CVersionCheck::StartFromSettings(HWND window, const TMainSettings& settings) {
  if (!settings.CheckVersion) return FALSE;
  return Start(window, sizeof settings.UpdateHost - 1, settings.UpdateHost);
}

void CVersionCheck::Run() {
  // Below normal: start-up never waits for the network.
  setpriority(PRIO_PROCESS, uint32_t(gettid()), 5);
  net::TGetRequest r;
  r.url = url;
  r.userAgent = "TAVO";
  r.connectTimeoutMs = connectTimeoutMs;
  r.totalTimeoutMs = transferTimeoutMs;
  r.maxBytes = VersionReplyHigh;
  r.cancel = &cancel;
  std::string body;
  // After a failure reply stays empty, as Start left it, and Finished then reports nothing.
  if (net::HttpGet(r, &body)) Str::CopyA(VersionReplyHigh, reply, uint32_t(body.size()), body.c_str());
  // Copied before running is cleared, since from then on another Start may set a new target.
  const HWND window = target;
  running.store(false);
  PostMessageA(window, WM_VERSIONCHECKED, 0, 0);
}

BOOLEAN CVersionCheck::Finished(uint32_t addressHigh, const char* downloadAddress) {
  if (!IsNewerVersion(VersionReplyHigh, reply)) return FALSE;
  char text[256];
  FormatNewVersionText(VersionReplyHigh, reply, addressHigh, downloadAddress, 255, text);
  vdlg::ShowTrayBalloon(qmsg::NewTAVOVerionAvailable, text, 1, 20000);
  return TRUE;
}

// Can be called repeatedly. The destructor calls it too, so the thread cannot outlive the object
// it uses.
void CVersionCheck::Done() {
  cancel.store(true);
  if (thread.joinable()) thread.join();
}

}  // namespace appcore
