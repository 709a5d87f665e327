// The HTTP server on libmicrohttpd (see netserve/netserve.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <cstdarg>
#include <deque>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "netserve/netserve.h"
#include "win/message.h"

namespace netserve {

namespace {

constexpr size_t kHeaderMemory = 32 * 1024;  // request line and header fields of one connection
constexpr size_t kMaxPemBytes = 1024 * 1024;
// TLS 1.2 and 1.3 only; no static RSA key exchange (no forward secrecy) and
// no CBC suites (with SHA-1 among them).
constexpr char kTlsPriorities[] =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-RSA:-AES-256-CBC:-AES-128-CBC:-CAMELLIA-256-CBC:"
    "-CAMELLIA-128-CBC:-3DES-CBC:-SHA1";

// One request's state between the library's calls.
struct TRequest {
  CDataSource* ds = nullptr;
  bool announced = false;
  // Long work (a log-in's hashing) runs on a worker while the connection
  // waits suspended; what it built is queued when the library resumes it.
  bool worked = false;
  uint32_t status = 0, length = 0;
  std::string url;
  TRequestInfo info{};
  vlist::CList fields, response;
};

// One connection as the deadline watch sees it: its own duplicate of the
// socket (never reused while the watch holds it) and the time by which the
// request under way must have arrived whole (0: none running).
struct TWatch {
  int fd = -1;
  std::atomic<uint64_t> deadline{0};
  char client[64] = "";
};

// The elements of one list to the end of another (which takes them over).
void MoveList(vlist::CList* from, vlist::CList* to) {
  vlist::CListElem* e = nullptr;
  while (from->GetFirst(&e)) {
    from->Remove();
    to->Append(e);
  }
}

uint64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

class CLogLimiter;
class CWorkPool;
class CDeadlines;

// The daemon a connection arrived on: what the access handler needs of it.
struct TListener {
  CHTTPServer* server = nullptr;
  CLogLimiter* limiter = nullptr;
  CWorkPool* work = nullptr;
  CDeadlines* deadlines = nullptr;
  uint32_t deadlineMs = 0;
  MHD_Daemon* daemon = nullptr;
  bool https = false;
  bool ipv6 = false;
  bool redirect = false;
  uint32_t httpsPort = 0;
  std::string host;  // the configured address for a redirect's Location; empty: any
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

std::string EscapePath(const char* url) {
  static const char hex[] = "0123456789ABCDEF";
  std::string r;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(url); *p; ++p) {
    if (isalnum(*p) || strchr("/-._~!$&'()*+,;=:@%", *p)) {
      r += char(*p);
    } else {
      r += '%';
      r += hex[*p >> 4];
      r += hex[*p & 15];
    }
  }
  return r;
}

// The Location of a redirect names the address the server was given, never
// what the request's Host field says; for any address, the one the
// connection arrived at.
MHD_Result Redirect(TListener* l, MHD_Connection* c, const char* url) {
  std::string host = l->host;
  if (host.empty()) {
    char text[64] = "";
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    const MHD_ConnectionInfo* ci = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (ci && getsockname(ci->connect_fd, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
      if (a.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&a)->sin_addr, text, sizeof text);
      else if (a.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr, text, sizeof text);
    }
    host = text[0] ? (a.ss_family == AF_INET6 ? "[" + std::string(text) + "]" : std::string(text))
                   : (l->ipv6 ? "[::1]" : "127.0.0.1");
  }
  const std::string location = "https://" + host + ":" + std::to_string(l->httpsPort) + EscapePath(url);
  MHD_Response* r = MHD_create_response_from_buffer(0, const_cast<char*>(""), MHD_RESPMEM_PERSISTENT);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, MHD_HTTP_HEADER_LOCATION, location.c_str());
  return Queue(c, 308, r);
}

// The path stays as it came (no unescaping by the library): routes are read
// from the raw text, and what an escape could hide is refused here.
size_t KeepEscapes(void*, MHD_Connection*, char* s) { return strlen(s); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An escaped slash, backslash or NUL, a broken escape, a control character
// or a "." or ".." segment (escaped or not) in the path before any query.
bool BadPath(const char* url) {
  std::string segment;
  for (const char* p = url;; ++p) {
    const char c = *p;
    if (c == 0 || c == '?' || c == '/') {
      if (segment == "." || segment == "..") return true;
      segment.clear();
      if (c != '/') return false;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    if (c == '%') {
      const int hi = HexValue(p[1]), lo = hi < 0 ? -1 : HexValue(p[2]);
      if (hi < 0 || lo < 0) return true;
      const char d = char(hi * 16 + lo);
      if (d == '/' || d == '\\' || d == 0) return true;
      segment += d;
      p += 2;
      continue;
    }
    segment += c;
  }
}

struct TLengths {
  unsigned count = 0;
  bool differ = false;
  std::string first;
};

MHD_Result CountLength(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* t = static_cast<TLengths*>(cls);
  if (!key || strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) != 0) return MHD_YES;
  const std::string v = value ? value : "";
  if (t->count++ == 0) t->first = v;
  else if (v != t->first) t->differ = true;
  return MHD_YES;
}

// Under a flood the log would take a line a request and the window would
// drown in them: the first line of a kind (client and status, or the
// library's message) is logged as it comes, the others of the same interval
// are counted and logged as one line at its end.
class CLogLimiter {
 public:
  void Start(CHTTPServer* server, uint32_t intervalMs) {
    server_ = server;
    interval_ = std::chrono::milliseconds(intervalMs ? intervalMs : 1);
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
  }
  // Ends the thread and logs what is still counted.
  void Stop() {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (!thread_.joinable()) return;
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    Flush(true);
  }
  // kind: what is counted together; who: the client (or "server") the
  // summary line names.
  void Line(const std::string& kind, const char* who, const char* line) {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (!server_) return;
      TEntry* e = Find(kind);
      if (e && e->count < UINT64_MAX) {
        ++e->count;
        e->last = line;
        return;
      }
      if (!e) {
        // A kind seen for the first time in a while: logged now.
        if (entries_.size() < kMaxKinds) entries_.push_back({kind, who, "", 0});
        else {
          overflow_.count++;
          overflow_.last = line;
          return;
        }
      }
    }
    server_->PostLog(line);
  }

 private:
  struct TEntry {
    std::string kind, who, last;
    uint64_t count;
  };
  static constexpr size_t kMaxKinds = 64;
  CHTTPServer* server_ = nullptr;
  std::chrono::milliseconds interval_{1000};
  std::mutex lock_;
  std::condition_variable wake_;
  std::thread thread_;
  bool stop_ = false;
  std::vector<TEntry> entries_;
  TEntry overflow_{"", "other clients", "", 0};

  TEntry* Find(const std::string& kind) {
    for (TEntry& e : entries_)
      if (e.kind == kind) return &e;
    return nullptr;
  }
  void Run() {
    std::unique_lock<std::mutex> g(lock_);
    while (!stop_) {
      wake_.wait_for(g, interval_, [this] { return stop_; });
      if (stop_) break;
      g.unlock();
      Flush(false);
      g.lock();
    }
  }
  // One line for each kind counted in the interval; kinds that were quiet
  // are forgotten, so that their next line is logged as it comes.
  void Flush(bool all) {
    std::vector<std::string> out;
    {
      std::lock_guard<std::mutex> g(lock_);
      const double seconds = double(interval_.count()) / 1000.0;
      auto summary = [&](const TEntry& e) {
        char line[MaxLogText];
        snprintf(line, sizeof line, "%s: %llu more like this in %s%.3g s; the last: %s", e.who.c_str(),
                 static_cast<unsigned long long>(e.count), all ? "up to " : "", seconds, e.last.c_str());
        out.emplace_back(line);
      };
      for (size_t i = 0; i < entries_.size();) {
        TEntry& e = entries_[i];
        if (e.count) {
          summary(e);
          e.count = 0;
          ++i;
        } else {
          entries_.erase(entries_.begin() + long(i));
        }
      }
      if (overflow_.count) {
        summary(overflow_);
        overflow_.count = 0;
      }
      if (all) entries_.clear();
    }
    for (const std::string& l : out) server_->PostLog(l.c_str());
  }
};

// At most a given number of long jobs at once, each on a thread of its own
// set; a job beyond that is refused at once instead of waiting.
class CWorkPool {
 public:
  void Start(uint32_t threads) {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = false;
    slots_ = threads ? threads : 1;
    for (uint32_t i = 0; i < slots_; ++i) threads_.emplace_back([this] { Run(); });
  }
  // A slot for one job, or false when all are taken.
  bool Reserve() {
    std::lock_guard<std::mutex> g(lock_);
    if (stop_ || threads_.empty() || busy_ >= slots_) return false;
    ++busy_;
    return true;
  }
  // The job of a reserved slot (run even when stopping).
  void Submit(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> g(lock_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }
  // Runs what was taken, then ends the threads.
  void Stop() {
    {
      std::lock_guard<std::mutex> g(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<std::thread> threads_;
  std::deque<std::function<void()>> jobs_;
  uint32_t slots_ = 0, busy_ = 0;
  bool stop_ = false;
  // A thread ends only when stopping with no slot reserved: a reserved job
  // always runs (its connection waits suspended for it).
  void Run() {
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
      wake_.wait(g, [this] { return (stop_ && busy_ == 0) || !jobs_.empty(); });
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      g.unlock();
      job();
      g.lock();
      if (--busy_ == 0 && stop_) wake_.notify_all();
    }
  }
};

// The library's time-out counts only silence: a client that sends a byte
// now and then would hold its connection for ever. A request must arrive
// whole within the deadline of its connection's start or the previous reply;
// then the socket is shut and the library closes the connection.
class CDeadlines {
 public:
  void Start(CLogLimiter* limiter) {
    limiter_ = limiter;
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (!thread_.joinable()) return;
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void Add(TWatch* w) {
    std::lock_guard<std::mutex> g(lock_);
    watches_.push_back(w);
  }
  void Remove(TWatch* w) {
    std::lock_guard<std::mutex> g(lock_);
    for (size_t i = 0; i < watches_.size(); ++i)
      if (watches_[i] == w) {
        watches_[i] = watches_.back();
        watches_.pop_back();
        break;
      }
  }

 private:
  CLogLimiter* limiter_ = nullptr;
  std::mutex lock_;
  std::condition_variable wake_;
  std::thread thread_;
  bool stop_ = false;
  std::vector<TWatch*> watches_;
  void Run();
};

void CDeadlines::Run() {
  std::unique_lock<std::mutex> g(lock_);
  while (!stop_) {
    wake_.wait_for(g, std::chrono::milliseconds(100), [this] { return stop_; });
    const uint64_t now = NowMs();
    for (TWatch* w : watches_) {
      uint64_t d = w->deadline.load();
      if (!d || now < d || !w->deadline.compare_exchange_strong(d, 0)) continue;
      shutdown(w->fd, SHUT_RDWR);
      char line[MaxLogText];
      snprintf(line, sizeof line, "%s request not complete in time: connection closed", w->client);
      limiter_->Line(std::string(w->client) + " deadline", w->client, line);
    }
  }
}

void LogRefusal(TListener* l, const TRequestInfo& info, const char* url, unsigned code) {
  char line[MaxLogText];
  snprintf(line, sizeof line, "%s %s %s %u", info.client, info.method, Printable(url, 160).c_str(), code);
  l->limiter->Line(std::string(info.client) + " " + std::to_string(code), info.client, line);
}

TWatch* WatchOf(MHD_Connection* c) {
  const MHD_ConnectionInfo* ci = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return ci ? static_cast<TWatch*>(ci->socket_context) : nullptr;
}

void NotifyConnection(void* cls, MHD_Connection* c, void** socketContext, MHD_ConnectionNotificationCode code) {
  auto* l = static_cast<TListener*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* ci = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!ci) return;
    const int fd = fcntl(ci->connect_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;
    auto* w = new TWatch;
    w->fd = fd;
    ClientAddress(c, w->client, sizeof w->client);
    w->deadline.store(NowMs() + l->deadlineMs);
    *socketContext = w;
    l->deadlines->Add(w);
  } else if (auto* w = static_cast<TWatch*>(*socketContext)) {
    l->deadlines->Remove(w);
    close(w->fd);
    delete w;
    *socketContext = nullptr;
  }
}

MHD_Result Access(void* cls, MHD_Connection* c, const char* url, const char* method, const char* version,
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
    // What any HTTP server refuses, before anything else looks at it.
    TLengths lengths;
    MHD_get_connection_values(c, MHD_HEADER_KIND, CountLength, &lengths);
    const bool noHost = version && strcmp(version, MHD_HTTP_VERSION_1_1) == 0 &&
                        !MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    if (BadPath(url) || lengths.differ || noHost) {
      LogRefusal(l, info, url, 400);
      return QueueEmpty(c, 400, true);
    }
    if (l->redirect) return Redirect(l, c, url);
    req->ds = s->CreateDataSource();
    if (!req->ds) return QueueEmpty(c, 503, true);
    req->ds->httpServer = s;
    const char* te = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
    const char* cl = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (te) {
      // Every client of this server can say how long its body is.
      LogRefusal(l, info, url, 411);
      return QueueEmpty(c, 411, true);
    }
    if (cl) {
      // The library has checked the digits; the value decides before a byte is read.
      char* end = nullptr;
      errno = 0;
      const unsigned long long n = strtoull(cl, &end, 10);
      if (errno || end == cl || n > MaxBody) {
        LogRefusal(l, info, url, 413);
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
  // The request has arrived whole: the deadline is met, whatever the reply takes.
  if (TWatch* w = WatchOf(c)) w->deadline.store(0);
  CDataSource* ds = req->ds;
  uint32_t status = 0, length = 0;
  vlist::CList response;
  if (req->worked) {
    status = req->status;
    length = req->length;
    MoveList(&req->response, &response);
  } else {
    if (req->announced) ds->ClosePost();
    vlist::CList fields;
    MHD_get_connection_values(c, MHD_HEADER_KIND, CollectField, &fields);
    ds->httpStatus = 0;
    const uint32_t pathLength = uint32_t(strnlen(url, 0xFFFF));
    if (ds->RunsLong(pathLength, url)) {
      // The request threads stay free for every other route meanwhile.
      req->url.assign(url, pathLength);
      req->info = info;
      MoveList(&fields, &req->fields);
      if (!l->work->Reserve()) {
        req->fields.DisposeList();
        LogRefusal(l, info, url, 503);
        MHD_Response* busy = MHD_create_response_from_buffer(0, const_cast<char*>(""), MHD_RESPMEM_PERSISTENT);
        if (!busy) return MHD_NO;
        MHD_add_response_header(busy, MHD_HTTP_HEADER_RETRY_AFTER, "1");
        return Queue(c, 503, busy);
      }
      // Suspended before the job can resume it.
      MHD_suspend_connection(c);
      l->work->Submit([req, c] {
        req->status = req->ds->OpenGet(uint32_t(req->url.size()), req->url.c_str(), &req->info, &req->fields,
                                       &req->length, &req->response);
        req->fields.DisposeList();
        req->worked = true;
        MHD_resume_connection(c);
      });
      return MHD_YES;
    }
    status = ds->OpenGet(pathLength, url, &info, &fields, &length, &response);
    fields.DisposeList();
  }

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
  if (code >= 400) LogRefusal(l, info, url, code);
  return Queue(c, code, r);
}

void Completed(void* cls, MHD_Connection* c, void** conCls, MHD_RequestTerminationCode) {
  // The next request on this connection has the whole deadline again.
  if (TWatch* w = WatchOf(c)) w->deadline.store(NowMs() + static_cast<TListener*>(cls)->deadlineMs);
  auto* req = static_cast<TRequest*>(*conCls);
  if (!req) return;
  req->fields.DisposeList();
  req->response.DisposeList();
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
  // Lines that differ only in their numbers (addresses, counts) are of a kind.
  std::string kind;
  for (const char* p = line; *p && kind.size() < 80; ++p)
    if (!(*p >= '0' && *p <= '9')) kind += *p;
  static_cast<CLogLimiter*>(cls)->Line("library " + kind, "server", Printable(line, MaxLogText - 1).c_str());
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
  CLogLimiter limiter;
  CWorkPool work;
  CDeadlines deadlines;

  void Stop() {
    // Every suspended connection is resumed before its daemon stops.
    work.Stop();
    for (TListener& l : listeners) {
      if (l.daemon) MHD_stop_daemon(l.daemon);
      l.daemon = nullptr;
    }
    // The request threads are gone: what they counted is logged now.
    deadlines.Stop();
    limiter.Stop();
    explicit_bzero(key.data(), key.size());
    key.clear();
  }
};

void FreeLogText(LPARAM text) { free(reinterpret_cast<void*>(text)); }

// ---------------------------------------------------------------------------

CDataSource::CDataSource() : httpServer(nullptr), httpStatus(0), retryAfter(0), challenge(FALSE) {}
CDataSource::~CDataSource() = default;
void CDataSource::Nothing() {}
BOOLEAN CDataSource::RunsLong(uint32_t, const char*) { return FALSE; }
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
    : ownDataSource(FALSE), idleTimeout(DefaultIdleTimeout), threadsPerDaemon(4), logInterval(1000),
      requestDeadline(DefaultRequestDeadline), longWorkers(0), daemons_(nullptr) {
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
  daemons_->limiter.Start(this, logInterval);
  daemons_->deadlines.Start(&daemons_->limiter);
  daemons_->work.Start(longWorkers ? longWorkers : std::max(1u, std::thread::hardware_concurrency()));
  if (useHTTPS) {
    std::string why;
    if (!certPath_[0]) return fail("HTTPS needs a certificate file");
    if (!keyPath_[0]) return fail("HTTPS needs a certificate key file");
    if (!ReadPem(certPath_, false, &daemons_->cert, &why) || !ReadPem(keyPath_, true, &daemons_->key, &why))
      return fail(why);
  }
  const unsigned limit = maxConnections ? maxConnections : 1;
  // One address never takes more than a quarter of the connections.
  const unsigned perAddress = std::max(1u, limit / 4);
  for (int family = 0; family < 2; ++family) {
    if (family == 0 ? !useIPv4 : !useIPv6) continue;
    // HTTPS first, so that a redirect knows the port HTTPS took.
    for (int tls = 1; tls >= 0; --tls) {
      if (tls ? !useHTTPS : !useHTTP) continue;
      TListener& l = daemons_->listeners[family * 2 + tls];
      l.server = this;
      l.limiter = &daemons_->limiter;
      l.work = &daemons_->work;
      l.deadlines = &daemons_->deadlines;
      l.deadlineMs = (requestDeadline ? requestDeadline : 1) * 1000;
      l.https = tls;
      l.ipv6 = family;
      l.redirect = !tls && useHTTPS && redirect;
      l.httpsPort = tls ? httpsPort : BoundPort(family, 1);
      l.host.clear();
      if (family == 0 && ipv4) {
        char text[64];
        inet_ntop(AF_INET, &ipv4, text, sizeof text);
        l.host = text;
      } else if (family == 1) {
        static const uint8_t zero[16] = {};
        char text[64];
        if (memcmp(ipv6, zero, 16) != 0 && inet_ntop(AF_INET6, ipv6, text, sizeof text))
          l.host = std::string("[") + text + "]";
      }
      const uint16_t port = uint16_t(tls ? httpsPort : httpPort);
      sockaddr_in a4{};
      sockaddr_in6 a6{};
      sockaddr* addr;
      unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ERROR_LOG | MHD_ALLOW_SUSPEND_RESUME;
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
          flags, port, nullptr, nullptr, Access, &l, MHD_OPTION_EXTERNAL_LOGGER, LibraryLog, &daemons_->limiter, MHD_OPTION_SOCK_ADDR, addr, MHD_OPTION_NOTIFY_COMPLETED,
          Completed, &l, MHD_OPTION_CONNECTION_LIMIT, limit, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
          perAddress, MHD_OPTION_NOTIFY_CONNECTION, NotifyConnection, &l,
          MHD_OPTION_UNESCAPE_CALLBACK, KeepEscapes, nullptr, MHD_OPTION_CONNECTION_TIMEOUT,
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
