// The HTTP server on libmicrohttpd (see netserve/netserve.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "netserve/netserve.h"
#include "win/message.h"

namespace netserve {

namespace {

constexpr size_t kHeaderMemory = 32 * 1024;  // request line and header fields of one connection
constexpr size_t kMaxPemBytes = 1024 * 1024;
constexpr uint32_t kPerAddressLimit = 64;
// TLS 1.2 and 1.3 only.
constexpr char kTlsPriorities[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

// One request's state between the library's calls.
struct TRequest {
  CDataSource* ds = nullptr;
  bool announced = false;
};

// The daemon a connection arrived on: what the access handler needs of it.
struct TListener {
  CHTTPServer* server = nullptr;
  MHD_Daemon* daemon = nullptr;
  bool https = false;
  bool ipv6 = false;
  bool redirect = false;
  uint32_t httpsPort = 0;
};

void CopyText(uint32_t high, char* out, const char* text) {
  if (!out) return;
  size_t n = text ? strlen(text) : 0;
  if (n > high) n = high;
  if (n) memcpy(out, text, n);
  out[n] = 0;
}

// Control characters of outside text are not written into the log.
std::string Printable(const char* s, size_t max) {
  std::string r;
  for (; s && *s && r.size() < max; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    r += (c < 0x20 || c == 0x7f) ? '?' : char(c);
  }
  return r;
}

void ClientAddress(MHD_Connection* c, char* out, size_t size) {
  out[0] = 0;
  const MHD_ConnectionInfo* ci = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!ci || !ci->client_addr) return;
  const sockaddr* a = ci->client_addr;
  if (a->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, out, socklen_t(size));
  else if (a->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, out, socklen_t(size));
}

MHD_Result CollectField(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* list = static_cast<vlist::CList*>(cls);
  auto* f = new CRequestFieldListElem;
  std::string name = key ? key : "";
  if (name.size() > sizeof f->name - 2) name.resize(sizeof f->name - 2);
  name += ':';
  CopyText(sizeof f->name - 1, f->name, name.c_str());
  CopyText(sizeof f->value - 1, f->value, value);
  list->Append(f);
  return MHD_YES;
}

MHD_Result Queue(MHD_Connection* c, unsigned code, MHD_Response* r) {
  const MHD_Result ok = MHD_queue_response(c, code, r);
  MHD_destroy_response(r);
  return ok;
}

MHD_Result QueueEmpty(MHD_Connection* c, unsigned code, bool close) {
  MHD_Response* r = MHD_create_response_from_buffer(0, const_cast<char*>(""), MHD_RESPMEM_PERSISTENT);
  if (!r) return MHD_NO;
  if (close) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
  return Queue(c, code, r);
}

ssize_t ReadReply(void* cls, uint64_t, char* buf, size_t max) {
  auto* ds = static_cast<CDataSource*>(cls);
  uint32_t count = 0;
  ds->Get(buf, max > 0x10000000 ? 0x10000000u : uint32_t(max), &count);
  if (count == 0) return MHD_CONTENT_READER_END_OF_STREAM;
  return ssize_t(count);
}

// Host names that may go into a Location field as they stand.
bool PlainHost(const std::string& h) {
  if (h.empty() || h.size() > 255) return false;
  for (char c : h)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']'))
      return false;
  return true;
}

std::string EscapePath(const char* url) {
  static const char hex[] = "0123456789ABCDEF";
  std::string r;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(url); *p; ++p) {
    if (isalnum(*p) || strchr("/-._~!$&'()*+,;=:@", *p)) {
      r += char(*p);
    } else {
      r += '%';
      r += hex[*p >> 4];
      r += hex[*p & 15];
    }
  }
  return r;
}

MHD_Result Redirect(TListener* l, MHD_Connection* c, const char* url) {
  std::string host;
  if (const char* h = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST)) host = h;
  // The port of the Host field goes; a bracketed IPv6 literal keeps its brackets.
  const size_t close = host.rfind(']');
  const size_t colon = host.rfind(':');
  if (colon != std::string::npos && (close == std::string::npos || colon > close)) host.resize(colon);
  if (!PlainHost(host)) host = l->ipv6 ? "[::1]" : "127.0.0.1";
  const std::string location = "https://" + host + ":" + std::to_string(l->httpsPort) + EscapePath(url);
  MHD_Response* r = MHD_create_response_from_buffer(0, const_cast<char*>(""), MHD_RESPMEM_PERSISTENT);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, MHD_HTTP_HEADER_LOCATION, location.c_str());
  return Queue(c, 308, r);
}

void LogRefusal(CHTTPServer* s, const TRequestInfo& info, const char* url, unsigned code) {
  char line[MaxLogText];
  snprintf(line, sizeof line, "%s %s %s %u", info.client, info.method, Printable(url, 160).c_str(), code);
  s->PostLog(line);
}

MHD_Result Access(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                  const char* upload, size_t* uploadSize, void** conCls) {
  auto* l = static_cast<TListener*>(cls);
  CHTTPServer* s = l->server;
  auto* req = static_cast<TRequest*>(*conCls);
  TRequestInfo info{};
  CopyText(sizeof info.method - 1, info.method, method);
  ClientAddress(c, info.client, sizeof info.client);
  info.https = l->https;

  if (!req) {
    req = new TRequest;
    *conCls = req;
    if (l->redirect) return Redirect(l, c, url);
    req->ds = s->CreateDataSource();
    if (!req->ds) return QueueEmpty(c, 503, true);
    req->ds->httpServer = s;
    const char* te = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
    const char* cl = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (te) {
      // Every client of this server can say how long its body is.
      LogRefusal(s, info, url, 411);
      return QueueEmpty(c, 411, true);
    }
    if (cl) {
      // The library has checked the digits; the value decides before a byte is read.
      char* end = nullptr;
      errno = 0;
      const unsigned long long n = strtoull(cl, &end, 10);
      if (errno || end == cl || n > MaxBody) {
        LogRefusal(s, info, url, 413);
        return QueueEmpty(c, 413, true);
      }
      const char* type = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
      const uint32_t typeLen = type ? uint32_t(strnlen(type, 255)) : 0;
      req->announced = true;
      req->ds->OpenPost(uint32_t(n), typeLen, type ? type : "");
    }
    return MHD_YES;
  }
  if (!req->ds) return MHD_NO;
  if (*uploadSize) {
    // Never more than the announced length arrives here; the library holds to it.
    req->ds->Post(upload, uint32_t(*uploadSize));
    *uploadSize = 0;
    return MHD_YES;
  }
  if (req->announced) req->ds->ClosePost();

  vlist::CList fields, response;
  MHD_get_connection_values(c, MHD_HEADER_KIND, CollectField, &fields);
  uint32_t length = 0;
  CDataSource* ds = req->ds;
  ds->httpStatus = 0;
  const uint32_t status = ds->OpenGet(uint32_t(strnlen(url, 0xFFFF)), url, &info, &fields, &length, &response);
  fields.DisposeList();

  MHD_Response* r = nullptr;
  unsigned code = 0;
  if (status == dsReady) {
    code = ds->httpStatus ? ds->httpStatus : 200;
    r = MHD_create_response_from_callback(length, 4096, ReadReply, ds, nullptr);
  } else {
    code = status == dsNothing ? 204 : (ds->httpStatus ? ds->httpStatus : 404);
    r = MHD_create_response_from_buffer(0, const_cast<char*>(""), MHD_RESPMEM_PERSISTENT);
  }
  if (!r) {
    response.DisposeList();
    return MHD_NO;
  }
  vlist::CListElem* e = nullptr;
  for (BOOLEAN more = response.GetFirst(&e); more; more = response.GetNext(&e)) {
    std::string line = static_cast<CResponseFieldListElem*>(e)->text;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    // The library refuses values with line breaks.
    MHD_add_response_header(r, line.substr(0, colon).c_str(), line.c_str() + colon + 1);
  }
  response.DisposeList();
  if (code == 401 && ds->challenge) MHD_add_response_header(r, MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer");
  if ((code == 429 || code == 503) && ds->retryAfter)
    MHD_add_response_header(r, MHD_HTTP_HEADER_RETRY_AFTER, std::to_string(ds->retryAfter).c_str());
  if (code >= 400) LogRefusal(s, info, url, code);
  return Queue(c, code, r);
}

void Completed(void*, MHD_Connection*, void** conCls, MHD_RequestTerminationCode) {
  auto* req = static_cast<TRequest*>(*conCls);
  if (!req) return;
  if (req->ds) {
    req->ds->Reset();
    delete req->ds;
  }
  delete req;
  *conCls = nullptr;
}

void LibraryLog(void* cls, const char* fmt, va_list ap) {
  char line[MaxLogText];
  vsnprintf(line, sizeof line, fmt, ap);
  size_t n = strlen(line);
  while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
  static_cast<CHTTPServer*>(cls)->PostLog(Printable(line, MaxLogText - 1).c_str());
}

// A PEM file of at most 1 MiB; a key must be readable by its owner only.
bool ReadPem(const char* path, bool secret, std::string* out, std::string* why) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::string("cannot open ") + path + ": " + strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && size_t(st.st_size) <= kMaxPemBytes;
  if (!ok) *why = std::string("not a PEM file of a sensible size: ") + path;
  if (ok && secret && (st.st_mode & 077)) {
    ok = false;
    *why = std::string("the key file may be read by others: ") + path;
  }
  if (ok) {
    out->resize(size_t(st.st_size));
    size_t got = 0;
    while (got < out->size()) {
      const ssize_t n = read(fd, &(*out)[got], out->size() - got);
      if (n <= 0) break;
      got += size_t(n);
    }
    out->resize(got);
    ok = got > 0;
    if (!ok) *why = std::string("cannot read ") + path;
  }
  close(fd);
  return ok;
}

}  // namespace

struct TDaemons {
  TListener listeners[4];  // IPv4 HTTP, IPv4 HTTPS, IPv6 HTTP, IPv6 HTTPS
  std::string cert, key;

  void Stop() {
    for (TListener& l : listeners) {
      if (l.daemon) MHD_stop_daemon(l.daemon);
      l.daemon = nullptr;
    }
    explicit_bzero(key.data(), key.size());
    key.clear();
  }
};

void FreeLogText(LPARAM text) { free(reinterpret_cast<void*>(text)); }

// ---------------------------------------------------------------------------

CDataSource::CDataSource() : httpServer(nullptr), httpStatus(0), retryAfter(0), challenge(FALSE) {}
CDataSource::~CDataSource() = default;
void CDataSource::Nothing() {}
uint32_t CDataSource::OpenGet(uint32_t, const char*, const TRequestInfo*, vlist::CList*, uint32_t* replyLength,
                              vlist::CList*) {
  if (replyLength) *replyLength = 0;
  return dsRefused;
}
uint32_t CDataSource::Get(void*, uint32_t, uint32_t* count) {
  if (count) *count = 0;
  return 1;
}
void CDataSource::CloseGet() {}
void CDataSource::OpenPost(uint32_t, uint32_t, const char*) {}
void CDataSource::Post(const void*, uint32_t) {}
void CDataSource::ClosePost() {}
void CDataSource::OpenPut() {}
void CDataSource::Put() {}
void CDataSource::ClosePut() {}
void CDataSource::Reset() {}
void CDataSource::LogMessage(uint32_t high, const char* text) {
  if (!httpServer) return;
  std::string t(text ? text : "", text ? strnlen(text, size_t(high) + 1) : 0);
  httpServer->PostLog(t.c_str());
}

// ---------------------------------------------------------------------------

CHTTPServer::CHTTPServer()
    : ownDataSource(FALSE), idleTimeout(DefaultIdleTimeout), threadsPerDaemon(4), daemons_(nullptr) {
  certPath_[0] = keyPath_[0] = 0;
}

CHTTPServer::~CHTTPServer() {
  if (daemons_) {
    daemons_->Stop();
    delete daemons_;
  }
}

void CHTTPServer::AddServerName(uint32_t high, const char* path) {
  CopyText(high < 259 ? high : 259, certPath_, path);
}
void CHTTPServer::AddServerKey(uint32_t high, const char* path) { CopyText(high < 259 ? high : 259, keyPath_, path); }

BOOLEAN CHTTPServer::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_NETSERVELOG) {
    FreeLogText(lParam);
    if (result) *result = 0;
    return 1;
  }
  return view::CEventHandler::ReceiveMsg(message, wParam, lParam, result);
}

void CHTTPServer::PostLog(const char* text) {
  if (!hwnd || !text) return;
  const size_t n = strnlen(text, MaxLogText);
  char* copy = static_cast<char*>(malloc(n + 1));
  if (!copy) return;
  memcpy(copy, text, n);
  copy[n] = 0;
  if (!PostMessage(hwnd, WM_NETSERVELOG, 0, reinterpret_cast<LPARAM>(copy))) free(copy);
}

CDataSource* CHTTPServer::CreateDataSource() { return new CDataSource; }

BOOLEAN CHTTPServer::Running() const {
  if (!daemons_) return FALSE;
  for (const TListener& l : daemons_->listeners)
    if (l.daemon) return TRUE;
  return FALSE;
}

uint32_t CHTTPServer::BoundPort(BOOLEAN ipv6, BOOLEAN https) const {
  if (!daemons_) return 0;
  const TListener& l = daemons_->listeners[(ipv6 ? 2 : 0) + (https ? 1 : 0)];
  if (!l.daemon) return 0;
  const MHD_DaemonInfo* di = MHD_get_daemon_info(l.daemon, MHD_DAEMON_INFO_BIND_PORT);
  return di ? di->port : 0;
}

BOOLEAN CHTTPServer::Init(uint32_t httpPort, BOOLEAN useHTTP, uint32_t httpsPort, BOOLEAN useHTTPS,
                          BOOLEAN redirect, uint32_t ipv4, BOOLEAN useIPv4, const uint8_t ipv6[16],
                          BOOLEAN useIPv6, uint32_t maxConnections, uint32_t, const char*, uint32_t, const char*,
                          uint32_t errHigh, char* error) {
  CopyText(errHigh, error, "");
  auto fail = [&](const std::string& why) -> BOOLEAN {
    CopyText(errHigh, error, why.c_str());
    if (daemons_) {
      daemons_->Stop();
      delete daemons_;
      daemons_ = nullptr;
    }
    return 0;
  };
  if (daemons_) return fail("the server is already running");
  if (!useHTTP && !useHTTPS) return fail("neither HTTP nor HTTPS is enabled");
  if (!useIPv4 && !useIPv6) return fail("neither IPv4 nor IPv6 is enabled");
  if (httpPort > 65535 || httpsPort > 65535) return fail("a port is above 65535");
  if (useHTTP && useHTTPS && httpPort && httpPort == httpsPort) return fail("HTTP and HTTPS need two ports");
  if (!hwnd && !CreatePeerWindow()) return fail("cannot create the log window");
  daemons_ = new TDaemons;
  if (useHTTPS) {
    std::string why;
    if (!certPath_[0]) return fail("HTTPS needs a certificate file");
    if (!keyPath_[0]) return fail("HTTPS needs a certificate key file");
    if (!ReadPem(certPath_, false, &daemons_->cert, &why) || !ReadPem(keyPath_, true, &daemons_->key, &why))
      return fail(why);
  }
  const unsigned limit = maxConnections ? maxConnections : 1;
  for (int family = 0; family < 2; ++family) {
    if (family == 0 ? !useIPv4 : !useIPv6) continue;
    // HTTPS first, so that a redirect knows the port HTTPS took.
    for (int tls = 1; tls >= 0; --tls) {
      if (tls ? !useHTTPS : !useHTTP) continue;
      TListener& l = daemons_->listeners[family * 2 + tls];
      l.server = this;
      l.https = tls;
      l.ipv6 = family;
      l.redirect = !tls && useHTTPS && redirect;
      l.httpsPort = tls ? httpsPort : BoundPort(family, 1);
      const uint16_t port = uint16_t(tls ? httpsPort : httpPort);
      sockaddr_in a4{};
      sockaddr_in6 a6{};
      sockaddr* addr;
      unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ERROR_LOG;
      if (family == 0) {
        a4.sin_family = AF_INET;
        a4.sin_port = htons(port);
        a4.sin_addr.s_addr = ipv4;
        addr = reinterpret_cast<sockaddr*>(&a4);
      } else {
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(port);
        memcpy(&a6.sin6_addr, ipv6, 16);
        addr = reinterpret_cast<sockaddr*>(&a6);
        flags |= MHD_USE_IPv6;  // without dual stack: the socket takes IPv6 only
      }
      if (tls) flags |= MHD_USE_TLS;
      MHD_OptionItem tlsOptions[] = {
          {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(daemons_->cert.c_str())},
          {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(daemons_->key.c_str())},
          {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(kTlsPriorities)},
          {MHD_OPTION_END, 0, nullptr}};
      MHD_OptionItem noOptions[] = {{MHD_OPTION_END, 0, nullptr}};
      l.daemon = MHD_start_daemon(
          flags, port, nullptr, nullptr, Access, &l, MHD_OPTION_EXTERNAL_LOGGER, LibraryLog, this, MHD_OPTION_SOCK_ADDR, addr, MHD_OPTION_NOTIFY_COMPLETED,
          Completed, nullptr, MHD_OPTION_CONNECTION_LIMIT, limit, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
          kPerAddressLimit < limit ? kPerAddressLimit : limit, MHD_OPTION_CONNECTION_TIMEOUT,
          unsigned(idleTimeout), MHD_OPTION_CONNECTION_MEMORY_LIMIT, kHeaderMemory, MHD_OPTION_THREAD_POOL_SIZE,
          unsigned(threadsPerDaemon ? threadsPerDaemon : 1),
          MHD_OPTION_ARRAY, tls ? tlsOptions : noOptions, MHD_OPTION_END);
      if (!l.daemon) {
        char text[64];
        std::string why = std::string("cannot listen on ") + (tls ? "HTTPS" : "HTTP") + " port " +
                          std::to_string(port) + " (" + (family ? "IPv6 " : "IPv4 ");
        if (family == 0) inet_ntop(AF_INET, &a4.sin_addr, text, sizeof text);
        else inet_ntop(AF_INET6, &a6.sin6_addr, text, sizeof text);
        why += text;
        why += ")";
        if (tls) why += "; the certificate and key must be PEM and match";
        else if (errno) why += std::string(": ") + strerror(errno);
        return fail(why);
      }
    }
  }
  return 1;
}

void CHTTPServer::Done() {
  if (daemons_) {
    daemons_->Stop();
    delete daemons_;
    daemons_ = nullptr;
  }
  // The threads are gone: the lines they posted are delivered now, not lost.
  if (hwnd) {
    MSG msg;
    while (PeekMessage(&msg, hwnd, WM_NETSERVELOG, WM_NETSERVELOG, PM_REMOVE)) {
      LRESULT r = 0;
      ReceiveMsg(msg.message, msg.wParam, msg.lParam, &r);
    }
  }
  view::CEventHandler::Done();
}

}  // namespace netserve
