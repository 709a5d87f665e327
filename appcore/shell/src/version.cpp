#include "appcore/version.h"

#include <curl/curl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "appcore/qmsg.h"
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

struct TBody {
  char* buffer;
  size_t length;
  bool tooLong;
};

size_t Collect(char* data, size_t size, size_t count, void* context) {
  auto* body = static_cast<TBody*>(context);
  const size_t n = size * count;
  if (body->length + n > VersionReplyHigh) {
    body->tooLong = true;
    return 0;  // aborts the transfer
  }
  memcpy(body->buffer + body->length, data, n);
  body->length += n;
  return n;
}

// Checked by libcurl while it waits: a shutdown ends the transfer.
int Progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(context)->load() ? 1 : 0;
}

}  // namespace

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

BOOLEAN IsPlainHost(uint32_t high, const char* host) {
  const size_t n = host ? strnlen(host, size_t(high) + 1) : 0;
  if (n == 0 || n > 255) return FALSE;
  const std::string h(host, n);
  size_t portAt = std::string::npos;
  if (h[0] == '[') {
    const size_t close = h.find(']');
    if (close == std::string::npos || close < 3) return FALSE;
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
  if (thread.joinable()) thread.join();  // the last check has ended
  static std::once_flag curlReady;
  std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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
  char body[VersionReplyHigh + 1];
  TBody collected{body, 0, false};
  if (CURL* curl = curl_easy_init()) {
    curl_slist* headers = curl_slist_append(nullptr, "Connection: close");
    headers = curl_slist_append(headers, "Accept: text/*, */*");
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "TAVO");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(connectTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(transferTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE, long(VersionReplyHigh));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collected);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &cancel);
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK &&
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200 &&
        !collected.tooLong && collected.length > 0) {
      memcpy(reply, body, collected.length);
      reply[collected.length] = 0;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }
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

void CVersionCheck::Done() {
  cancel.store(true);
  if (thread.joinable()) thread.join();
}

}  // namespace appcore
