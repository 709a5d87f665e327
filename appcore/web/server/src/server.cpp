// The REST server object, the data source of one request and the route handlers.
#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "server/rest.h"
#include "runlib/Storage.h"

namespace qhttpd {

namespace {

// Carries a request from the network library to a route handler and back, and manages the server's
// start and stop. CreateTAVODataSource makes a source bound to the server; OpenPost, Post and
// ClosePost collect its body, then OpenGet checks path, body and session in that order, runs the
// handler under its route's lock and leaves a reply that Get hands out in pieces. The handlers
// share the server's session table, back-off table and user list. Init must succeed before
// handlers exist, and Done stops the library before it deletes them. Buffers that held passwords
// or tokens are wiped before release.
std::atomic<TLogSink> g_logSink{nullptr};
const char* g_version = "";
const char* g_platform = "";
constexpr char kDashes[] = "--------------------------------";

uint32_t Len(const char* s) { return uint32_t(strlen(s)); }

void WriteRecordLine(qjson::TJSONWriter* w, const char* text) { qjson::WriteLine(w, Len(text), text, 0); }

void WriteMember(qjson::TJSONWriter* w, const char* name, const char* value, bool more) {
  qjson::WriteNamedText(w, Len(name), name, Len(value), value, more ? ',' : 0);
}

// Clears the writer first, so nothing written earlier mixes with the failure record. The log-in
// sends this as an ordinary ready reply; the outcome is in the status member, not in the HTTP
// status.
void FailureReply(qjson::TJSONWriter* w, const char* error) {
  qjson::ClearWriter(w);
  WriteRecordLine(w, "{");
  qjson::Indent(w);
  WriteMember(w, "status", "failure", true);
  WriteMember(w, "error", error, false);
  qjson::Outdent(w);
  WriteRecordLine(w, "}");
}

}  // namespace

// Keeps the pointers without copying, so both strings must outlive their use here. The info page
// prints them back to back, so a platform text has to bring its own leading space.
void SetProgramVersion(const char* version, const char* platform) {
  g_version = version ? version : "";
  g_platform = platform ? platform : "";
}

// Returns the previous sink, so that a caller can put it back.
TLogSink SetLogSink(TLogSink sink) { return g_logSink.exchange(sink); }

void AddResponseField(vlist::CList* list, uint32_t nameHigh, const char* name, uint32_t valueHigh,
                      const char* value) {
  auto* f = new netserve::CResponseFieldListElem;
  // Name and value are joined with nothing between them, so the name must bring its colon:
  // "Content-Type:" and "text/html" become "Content-Type:text/html".
  snprintf(f->text, sizeof f->text, "%.*s%.*s", int(strnlen(name, size_t(nameHigh) + 1)), name,
           int(strnlen(value, size_t(valueHigh) + 1)), value);
  list->Append(f);
}

// Overwrites text from its start, despite the name. The label is padded to 19 columns so that the
// answers line up.
void AppendYesNo(uint32_t high, char* text, uint32_t labelHigh, const char* label, BOOLEAN flag) {
  snprintf(text, size_t(high) + 1, "%-19.*s%s", int(strnlen(label, size_t(labelHigh) + 1)), label,
           flag ? "Yes" : "No");
}

// Gives the lowest level a route demands. Log-in yields 0, which makes OpenGet skip the session
// check, as no token can exist yet. Logout asks for acNone, the level to which OpenGet also
// reduces an unknown one, so such a session can still be closed.
uint32_t RouteAccess(TRoute route) {
  if (route == rtLogin) return 0;
  if (route == rtLogout) return acNone;
  return acView;
}

// ---------------------------------------------------------------------------

void CURLWrapper::Done() {}
uint32_t CURLWrapper::Serve(qjson::TJSONText*, qjson::TJSONWriter*, TRouteRequest*) { return netserve::dsNothing; }

uint32_t CLogoutWrapper::Serve(qjson::TJSONText*, qjson::TJSONWriter*, TRouteRequest* request) {
  // request->session points to the copy made in OpenGet, not into the table; the token finds the
  // entry again.
  if (server && request->session) server->sessions.Close(request->session->token);
  return netserve::dsNothing;
}

// Parses the body, asks the back-off, checks the password, then opens a session, in that order. A
// blocked caller is turned away before the costly hashing, and that attempt is not counted as a
// new failure. The exits after parsing wipe the password.
uint32_t CLoginWrapper::Serve(qjson::TJSONText* body, qjson::TJSONWriter* reply, TRouteRequest* request) {
  qjson::ClearWriter(reply);
  body->position = 0;
  // A highest index of 64 allows 65 characters and one of 127 allows 128, each with one more place
  // for the NUL. The explicit terminators below rely on these sizes.
  char user[66] = {}, password[129] = {}, name[129] = {};
  bool ok = qjson::ExpectRecordBegin(body) && qjson::ReadQuotedString(body, 127, name);
  while (ok) {
    name[128] = 0;
    if (strcmp(name, "user") == 0) {
      ok = qjson::ExpectColon(body) && qjson::ReadQuotedString(body, 64, user);
      user[65] = 0;
    } else if (strcmp(name, "password") == 0) {
      ok = qjson::ExpectColon(body) && qjson::ReadQuotedString(body, 127, password);
      password[128] = 0;
    } else {
      // Unknown members are skipped, and user and password may come in either order. A missing one
      // stays empty and fails later as wrong credentials.
      ok = qjson::ExpectColon(body) && qjson::SkipString(body);
    }
    BOOLEAN more = FALSE;
    if (ok) ok = qjson::ExpectCommaOrRecordEnd(body, &more);
    if (!ok || !more) break;
    ok = qjson::ReadQuotedString(body, 127, name);
  }
  if (!ok) {
    explicit_bzero(password, sizeof password);
    FailureReply(reply, "JSON syntax error");
    return netserve::dsReady;
  }
  const char* client = request->client ? request->client : "";
  // A wait other than zero is in whole seconds and travels through the request to the data source
  // as retryAfter, along with status 429.
  if (const uint32_t wait = server->backoff.Blocked(client, user)) {
    explicit_bzero(password, sizeof password);
    request->httpStatus = 429;
    request->retryAfter = wait;
    return netserve::dsRefused;
  }
  CUserListElem found;
  // found is a copy, so the checks below need no lock on the user list. An empty name is not
  // looked up at all.
  const bool known = user[0] && server->FindUserByName(64, user, &found);
  // An unknown name costs the same hashing as a known one.
  const bool match = CheckUserPassword(known ? &found : nullptr, 127, password) && known;
  explicit_bzero(password, sizeof password);
  if (!match) {
    server->backoff.Failed(client, user);
    FailureReply(reply, "Wrong credentials");
    return netserve::dsReady;
  }
  // Both counters are cleared, the one of the address and the one of the name, so earlier typing
  // errors do not count against the next log-in.
  server->backoff.Succeeded(client, user);
  TToken token;
  char tokenText[33];
  // The session takes its own copy of the access level. OpenGet judges later requests by that
  // copy, not by the user list.
  server->sessions.Open(found.loginName, found.access, &token);
  TokenToText(token, 32, tokenText);
  explicit_bzero(&token, sizeof token);
  WriteRecordLine(reply, "{");
  qjson::Indent(reply);
  WriteMember(reply, "status", "success", true);
  WriteMember(reply, "user_token", tokenText, true);
  WriteMember(reply, "user_name", found.fullName, true);
  WriteMember(reply, "access", AccessReply(found.access), false);
  qjson::Outdent(reply);
  WriteRecordLine(reply, "}");
  // The reply buffer still holds the token text at this point; CloseGet wipes it once the reply
  // has been sent.
  explicit_bzero(tokenText, sizeof tokenText);
  return netserve::dsReady;
}

// ---------------------------------------------------------------------------

CTAVODataSource::CTAVODataSource()
    : server(nullptr), route(rtNone), version(1), replyPosition(0), received(0), bodyAnnounced(FALSE),
      bodyTypeWrong(FALSE) {
  qjson::InitWriter(&reply);
  reply.separator = TRUE;
  reply.lineEnd = TRUE;
  qjson::InitText(&body);
}

CTAVODataSource::~CTAVODataSource() { Reset(); }

// Wipes the body before giving it back, since a log-in body carries a password. Afterwards a null
// text means "no usable body", which Post, ClosePost and OpenGet test, and a repeated call finds
// nothing to free.
void CTAVODataSource::FreeBody() {
  if (body.text) {
    explicit_bzero(body.text, body.length);
    Storage::Free(reinterpret_cast<void**>(&body.text));
  }
  body.text = nullptr;
  body.length = 0;
  body.position = 0;
  received = 0;
}

// Only notes what is wrong; the refusal comes later, in OpenGet. An announced body of length 0
// gets no buffer, so OpenGet answers it with 400, while a wrong media type gives 415.
void CTAVODataSource::OpenPost(uint32_t length, uint32_t typeHigh, const char* contentType) {
  bodyAnnounced = TRUE;
  FreeBody();
  bodyTypeWrong = !IsJSONMediaType(typeHigh, contentType);
  // The server refuses larger bodies before they arrive; this holds without it.
  if (bodyTypeWrong || length == 0 || length > netserve::MaxBody) return;
  void* p = nullptr;
  Storage::Allocate(&p, length);
  body.text = static_cast<char*>(p);
  body.length = length;
  received = 0;
}

void CTAVODataSource::Post(const void* data, uint32_t size) {
  if (!body.text) return;
  // received never exceeds body.length, so the subtraction cannot wrap. With length 10 and 8
  // received, a piece of 3 is larger than the 2 left: the whole body is dropped and later pieces
  // are ignored.
  if (size > body.length - received) {
    FreeBody();
    return;
  }
  memcpy(body.text + received, data, size);
  received += size;
}

void CTAVODataSource::ClosePost() {
  // A body shorter than announced is dropped whole, so that no handler parses a fragment.
  if (body.text && received != body.length) FreeBody();
}

// Decides the request and prepares the reply. The info page needs neither version nor session. An
// unknown route or version is refused first, then a bad body, then a missing session or level, and
// only then does a handler run.
uint32_t CTAVODataSource::OpenGet(uint32_t pathHigh, const char* path, const netserve::TRequestInfo* info,
                                  vlist::CList* requestFields, uint32_t* replyLength, vlist::CList* responseFields) {
  replyPosition = 0;
  *replyLength = 0;
  ParseRoute(pathHigh, path, &version, &route);
  if (route == rtInfo) {
    char page[256];
    snprintf(page, sizeof page,
             "<html><head><title>TAVO REST API Web Server</title></head><body><h2>TAVO REST API Web "
             "Server</h2><p>TAVO Version %s%s</p></body></html>",
             g_version, g_platform);
    qjson::ClearWriter(&reply);
    qjson::WriteLine(&reply, Len(page), page, 0);
    *replyLength = uint32_t(reply.length);
    AddResponseField(responseFields, 12, "Content-Type:", 8, "text/html");
    return netserve::dsReady;
  }
  if (route < rtLogin || route > rtStorage || version != 1) {
    httpStatus = 404;
    return netserve::dsRefused;
  }
  if (bodyAnnounced && (bodyTypeWrong || !body.text || received != body.length)) {
    httpStatus = bodyTypeWrong ? 415 : 400;
    FreeBody();
    return netserve::dsRefused;
  }
  TSession session{};
  TToken token{};
  // Find also renews the session's idle time, so a request with a valid token keeps it alive even
  // if its level is then refused. The token copy is wiped straight after.
  const bool hasSession = FindBearerToken(requestFields, &token) && server->sessions.Find(token, &session);
  explicit_bzero(&token, sizeof token);
  const uint32_t need = RouteAccess(route);
  if (need) {
    // A stored level outside the known range counts as acNone, so a strange value cannot pass as a
    // high one.
    const uint32_t level = session.access >= acNone && session.access <= acAdministration ? session.access : acNone;
    if (!hasSession || level < need) {
      // Without a session the answer is 401 with a challenge, as logging in could help. With a
      // session of too low a level it is 403.
      httpStatus = hasSession ? 403 : 401;
      challenge = !hasSession;
      FreeBody();
      return netserve::dsRefused;
    }
  }
  // The request borrows the local session, so a handler must not keep the pointer after Serve
  // returns.
  TRouteRequest request{hasSession ? &session : nullptr, info ? info->client : "", 0, 0};
  uint32_t status = netserve::dsNothing;
  CURLWrapper* handler = server->handlers[route - 1];
  if (handler) {
    // One lock per route: requests for the same route run one after another, those for different
    // routes side by side. A handler therefore needs its own locking for state that it shares with
    // other routes.
    EnterCriticalSection(&server->routeLocks[route - 1]);
    status = handler->Serve(&body, &reply, &request);
    LeaveCriticalSection(&server->routeLocks[route - 1]);
  }
  explicit_bzero(&session, sizeof session);
  FreeBody();
  // The handler's status and waiting time are passed on only here; a log-in under back-off brings
  // 429 and its seconds this way.
  if (status != netserve::dsReady) {
    httpStatus = request.httpStatus;
    retryAfter = request.retryAfter;
    return status;
  }
  AddResponseField(responseFields, 12, "Content-Type:", 15, "application/json");
  *replyLength = uint32_t(reply.length);
  // A handler that reports ready but wrote nothing is turned into dsNothing.
  return reply.buffer && reply.length ? netserve::dsReady : netserve::dsNothing;
}

// Returns 1 with the piece that completes the reply, otherwise 0. With 5000 bytes and a buffer of
// 4096 the calls give 4096 and 0, then 904 and 1. The reply is wiped at once after the last piece,
// so it cannot be read again.
uint32_t CTAVODataSource::Get(void* buffer, uint32_t size, uint32_t* count) {
  const uint64_t left = reply.length > replyPosition ? reply.length - replyPosition : 0;
  const uint32_t n = uint32_t(left < size ? left : size);
  if (n) memcpy(buffer, reply.buffer + replyPosition, n);
  replyPosition += n;
  *count = n;
  if (replyPosition >= reply.length) {
    CloseGet();
    return 1;
  }
  return 0;
}

void CTAVODataSource::CloseGet() {
  // The wipe needs the length, so it must come before the writer is cleared.
  if (reply.buffer) explicit_bzero(reply.buffer, size_t(reply.length));
  qjson::ClearWriter(&reply);
}

void CTAVODataSource::Reset() {
  CloseGet();
  FreeBody();
}

// ---------------------------------------------------------------------------

CTAVOWebServer::CTAVOWebServer()
    : userList(nullptr), logView(nullptr), handlers{}, routeLocks{}, started_(FALSE), locksReady_(FALSE) {}

CTAVOWebServer::~CTAVOWebServer() {
  // After a failed Init the locks may exist though the server never started, so either flag calls
  // for Done.
  if (locksReady_ || started_) Done();
}

BOOLEAN CTAVOWebServer::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == netserve::WM_NETSERVELOG) {
    const char* text = reinterpret_cast<const char*>(lParam);
    if (text) Log(uint32_t(strnlen(text, netserve::MaxLogText)), text);
    // The message brings a text that has to be released here, whether or not Log had a sink for
    // it.
    netserve::FreeLogText(lParam);
    if (result) *result = 0;
    return 1;
  }
  return netserve::CHTTPServer::ReceiveMsg(message, wParam, lParam, result);
}

void CTAVOWebServer::Log(uint32_t high, const char* text) {
  // Loaded once, so that a concurrent SetLogSink cannot change the pointer between the test and
  // the call.
  const TLogSink sink = g_logSink.load();
  if (!logView || !sink) return;
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char date[64], clock[64], line[321];
  strftime(date, sizeof date, "%Y-%m-%d", &local);
  strftime(clock, sizeof clock, "%H:%M:%S", &local);
  // Text too long for the line is cut by snprintf, which still sets the NUL.
  snprintf(line, sizeof line, "[%s %s] %.*s", date, clock, int(strnlen(text, size_t(high) + 1)), text);
  sink(logView, line);
}

// Logs the settings, readies the locks, empties both tables, starts the base server and then
// creates the handlers. Returns 0 if the base server fails; the locks then stay for the next Init
// or for Done.
BOOLEAN CTAVOWebServer::Init(uint32_t httpPort, BOOLEAN useHTTP, uint32_t httpsPort, BOOLEAN useHTTPS,
                             BOOLEAN redirect, uint32_t ipv4, BOOLEAN useIPv4, const uint8_t ipv6[16],
                             BOOLEAN useIPv6, uint32_t maxConnections, uint32_t high1, const char* text1,
                             uint32_t high2, const char* text2, uint32_t errHigh, char* error) {
  char line[256];
  Log(31, kDashes);
  snprintf(line, sizeof line, "START Web Server v%s", g_version);
  Log(255, line);
  const auto yesNo = [&](const char* label, BOOLEAN flag) {
    AppendYesNo(255, line, 19, label, flag);
    Log(255, line);
  };
  yesNo("  UseHTTP:         ", useHTTP);
  yesNo("  UseHTTPS:        ", useHTTPS);
  if (useHTTPS) yesNo("  RedirectToHTTPS: ", redirect);
  yesNo("  UseIPv4:         ", useIPv4);
  if (useIPv4) {
    char text[64] = "*";
    // The star stands for an address of all zeros, which means every local address.
    if (ipv4) inet_ntop(AF_INET, &ipv4, text, sizeof text);
    snprintf(line, sizeof line, "  IPv4 address:    %s", text);
    Log(255, line);
  }
  yesNo("  UseIPv6:         ", useIPv6);
  if (useIPv6) {
    static const uint8_t zero[16] = {};
    char text[64] = "*";
    if (memcmp(ipv6, zero, 16) != 0) inet_ntop(AF_INET6, ipv6, text, sizeof text);
    snprintf(line, sizeof line, "  IPv6 address:    %s", text);
    Log(255, line);
  }
  Log(31, kDashes);
  // The flag keeps a second Init after a failed one from initializing the same locks again.
  if (!locksReady_) {
    for (CRITICAL_SECTION& cs : routeLocks) InitializeCriticalSection(&cs);
    locksReady_ = TRUE;
  }
  sessions.Clear();
  backoff.Clear();
  if (!netserve::CHTTPServer::Init(httpPort, useHTTP, httpsPort, useHTTPS, redirect, ipv4, useIPv4, ipv6, useIPv6,
                                   maxConnections, high1, text1, high2, text2, errHigh, error))
    return 0;
  // The order must match the route names in ParseRoute, because OpenGet takes handlers[route - 1].
  handlers[0] = new CLoginWrapper;
  handlers[1] = new CLogoutWrapper;
  handlers[2] = new CControlWrapper;
  handlers[3] = new CImagerWrapper;
  handlers[4] = new CGuiderWrapper;
  handlers[5] = new CContextWrapper;
  handlers[6] = new CStorageWrapper;
  for (CURLWrapper* h : handlers) h->SetServer(this);
  started_ = TRUE;
  return 1;
}

// The base class supplies the source when ownDataSource is set; otherwise the source is one whose
// OpenGet reaches the route handlers.
netserve::CDataSource* CTAVOWebServer::CreateDataSource() {
  if (ownDataSource) return netserve::CHTTPServer::CreateDataSource();
  return CreateTAVODataSource();
}

CTAVODataSource* CTAVOWebServer::CreateTAVODataSource() {
  auto* ds = new CTAVODataSource;
  ds->server = this;
  return ds;
}

// Takes apart what Init built, also after an Init that failed halfway. Clearing the pointers and
// flags keeps a second call from deleting a lock or handler twice.
void CTAVOWebServer::Done() {
  // The library's threads end first: no request runs into freed handlers.
  netserve::CHTTPServer::Done();
  if (started_ || locksReady_) {
    Log(31, kDashes);
    Log(4, "STOP");
    Log(31, kDashes);
  }
  for (uint32_t i = 0; i < RouteCount; ++i) {
    if (locksReady_) DeleteCriticalSection(&routeLocks[i]);
    if (handlers[i]) {
      handlers[i]->Done();
      delete handlers[i];
      handlers[i] = nullptr;
    }
  }
  locksReady_ = FALSE;
  started_ = FALSE;
  // Every token ends with the server.
  sessions.Clear();
  backoff.Clear();
}

// Compares length and bytes, so upper and lower case differ. A name longer than high + 1
// characters is compared by its first high + 1.
BOOLEAN CTAVOWebServer::FindUserByName(uint32_t high, const char* name, CUserListElem* out) {
  if (!userList || !name) return FALSE;
  const size_t n = strnlen(name, size_t(high) + 1);
  BOOLEAN found = FALSE;
  userList->Enter();
  CUserListElem* u = nullptr;
  for (BOOLEAN more = userList->GetFirst(&u); more; more = userList->GetNext(&u)) {
    if (strnlen(u->loginName, sizeof u->loginName) == n && memcmp(u->loginName, name, n) == 0) {
      // Copied while the list is locked, because the element may change or go once the lock is
      // released.
      CopyUser(out, u);
      found = TRUE;
      break;
    }
  }
  userList->Leave();
  return found;
}

// Returns the first marked user in list order, or null when there is no list or no mark.
CUserListElem* CTAVOWebServer::FindFirstMarkedUser() {
  if (!userList) return nullptr;
  CUserListElem* r = nullptr;
  userList->Enter();
  CUserListElem* u = nullptr;
  for (BOOLEAN more = userList->GetFirst(&u); more; more = userList->GetNext(&u))
    if (u->marker) {
      r = u;
      break;
    }
  userList->Leave();
  return r;
}

}  // namespace qhttpd
