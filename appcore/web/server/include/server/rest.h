// The REST server of the application: routes, the data source of one request,
// log-in sessions, back-off and the web users with their file. Qt-free, so
// that tests and fuzz targets reach the readers of outside input (paths,
// Authorization fields, request bodies, the users file) without the GUI; the
// window, pane and dialogs live in appcore's web module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "basetools/vlist.h"
#include "basetools/vlist_ex.h"
#include "netserve/netserve.h"
#include "json/qjson.h"
#include "runlib/types.h"
#include "win/sync.h"

namespace textdoc {
class CTextView;
}

namespace qhttpd {

// ---------------------------------------------------------------------------
// Routes

using TRoute = int32_t;
enum : TRoute {
  rtNone = -1, rtInfo = 0, rtLogin = 1, rtLogout = 2, rtControl = 3, rtImager = 4, rtGuider = 5,
  rtContext = 6, rtStorage = 7
};
constexpr uint32_t RouteCount = 7;
constexpr uint32_t MaxVersionDigits = 9;  // a tenth digit is no route (no wrap-around)

// The route and API version of a request path: "" and "/" the information
// page; "/v<digits>/<name>" a route, the name ending at '/', '?' or the end.
void ParseRoute(uint32_t high, const char* path, uint32_t* version, TRoute* route);

// A bearer token: 128 bits, written as 32 hexadecimal digits.
struct TToken {
  uint8_t bytes[16];
};
// The token of the first "Authorization:" field (name in any case): scheme
// "Bearer" in any case, blanks, then exactly 32 hexadecimal digits. FALSE
// when there is no such field or it does not read.
BOOLEAN ParseAuthorization(uint32_t high, const char* value, TToken* token);
BOOLEAN FindBearerToken(vlist::CList* requestFields, TToken* token);
// 32 upper-case digits and a NUL; FALSE (empty text) when high is below 32.
BOOLEAN TokenToText(const TToken& token, uint32_t high, char* text);
// "application/json" in any case, with at most the parameter charset=utf-8.
BOOLEAN IsJSONMediaType(uint32_t high, const char* type);

// ---------------------------------------------------------------------------
// Web users

enum : uint32_t { acNone = 1, acView = 2, acControl = 3, acAdministration = 4 };
const char* AccessName(uint32_t level);   // "No Access" ... "Undefined"
const char* AccessReply(uint32_t level);  // "none", "view", "control", "administration"

constexpr uint32_t MaxUsers = 1337;
constexpr uint32_t MaxPassword = 127;  // characters
constexpr uint32_t DefaultIterations = 600000;
constexpr uint32_t MaxIterations = 10000000;

class CUserListElem : public vlist::CListElem {
 public:
  char loginName[64];  // HIGH 63
  char fullName[128];  // HIGH 127
  uint32_t access;
  uint32_t spare;
  // The password only as PBKDF2-HMAC-SHA256 of its salt; hasPassword clear
  // means none is set and the user cannot log in.
  uint8_t salt[16];
  uint8_t hash[32];
  uint32_t iterations;
  BOOLEAN hasPassword;
  BOOLEAN marker;

  CUserListElem();
  virtual ~CUserListElem() {}
};

// Copies everything but the marker.
void CopyUser(CUserListElem* target, const CUserListElem* source);
// A fresh salt and the hash of the password (1 to 127 characters); FALSE for
// another length (the password is left as it was).
BOOLEAN SetUserPassword(CUserListElem* user, uint32_t high, const char* password);
// Whether the password is the user's, in a time that does not depend on where
// they differ. An empty password or a user without one never matches.
BOOLEAN CheckUserPassword(const CUserListElem* user, uint32_t high, const char* password);
// The iteration count new passwords get (tests lower it); returns the old one.
uint32_t SetPasswordIterations(uint32_t iterations);
uint32_t PasswordIterations();

// The users file: "TAVOWebServerUserListMagic v0002" and 256-byte records
// (login name 64, full name 128, access 4, spare 4, iterations 4, flags 4,
// salt 16, hash 32). A "v0001" file (Blowfish-enciphered clear passwords) is
// read and its passwords hashed; it is replaced at the next save.
constexpr uint32_t UserRecordSize = 256;
constexpr uint32_t LegacyRecordSize = 392;
extern const char UserFileMagic[33];
extern const char LegacyUserFileMagic[33];
enum TUserFileStatus : uint32_t { ufLoaded = 0, ufMissing = 1, ufInvalid = 2, ufLegacy = 3 };
// Parses the bytes into the list (appended); nothing is appended unless the
// whole file is valid. ufLegacy: a v0001 file was read.
TUserFileStatus ParseUserFile(const void* data, uint64_t size, vlist::CList* users);
// The bytes of a v0002 file for the list.
void FormatUserFile(vlist::CList* users, uint64_t* size, uint8_t** data);
// Reads the file into the list (its users replaced only when the file is valid).
TUserFileStatus LoadUserFile(const char* path, vlist_ex::CSynchronizedList* users);
// Writes the list (an empty list writes the magic alone) with mode 0600
// through the atomic writer: 0 or an errno value.
int SaveUserFile(const char* path, vlist_ex::CSynchronizedList* users);
// "<config>/TAVO/web_server_users.dat"; FALSE when there is no config folder.
BOOLEAN UserFilePath(uint32_t high, char* path);

// ---------------------------------------------------------------------------
// Sessions and back-off (times in ms of an injectable monotonic clock)

using TClock = uint64_t (*)();
TClock SetClock(TClock clock);  // null: the system's; returns the old one
uint64_t Now();
// Bytes from getrandom (tokens, salts).
void RandomBytes(void* out, size_t n);

constexpr uint32_t MaxSessions = 1024;
constexpr uint64_t SessionIdle = 3600ull * 1000;
constexpr uint64_t SessionLifetime = 12 * 3600ull * 1000;

struct TSession {
  TToken token;
  char loginName[64];
  uint32_t access;
  uint64_t created, used;
};

class CSessionTable {
 public:
  CSessionTable();
  // A new session for the user; the least recently used one goes when full.
  BOOLEAN Open(const char* loginName, uint32_t access, TToken* token);
  // The live session of the token (its idle time restarts), copied.
  BOOLEAN Find(const TToken& token, TSession* session);
  void Close(const TToken& token);
  void Clear();
  uint32_t Count();

 private:
  std::mutex lock_;
  TSession sessions_[MaxSessions];
  uint32_t count_;
  void Expire(uint64_t now);
};

constexpr uint32_t BackoffFreeFailures = 5;
constexpr uint32_t BackoffMaxSeconds = 60;

// Failed log-ins per client address and per login name: from the fifth on,
// each blocks further attempts for 1 s, doubling up to 60 s.
class CBackoff {
 public:
  CBackoff();
  // 0 when an attempt may go ahead, else the seconds to wait.
  uint32_t Blocked(const char* address, const char* name);
  void Failed(const char* address, const char* name);
  void Succeeded(const char* address, const char* name);
  void Clear();

 private:
  struct TEntry {
    char key[80];
    uint32_t failures;
    uint64_t until, last;
  };
  static constexpr uint32_t kEntries = 4096;
  std::mutex lock_;
  TEntry entries_[kEntries];
  uint32_t count_;
  TEntry* Lookup(const char* kind, const char* text, bool create);
};

// ---------------------------------------------------------------------------
// Server and routes

class CTAVOWebServer;

// What a handler gets besides the body and the reply.
struct TRouteRequest {
  const TSession* session;  // null: no valid token
  const char* client;       // numeric peer address
  uint32_t httpStatus;      // out: a refusal's status (with status 2)
  uint32_t retryAfter;      // out: seconds, with 429
};

class CURLWrapper : public CLASS {
 public:
  CTAVOWebServer* server;
  CURLWrapper() : server(nullptr) {}
  virtual ~CURLWrapper() = default;
  void SetServer(CTAVOWebServer* s) { server = s; }
  virtual void Done();
  virtual uint32_t Serve(qjson::TJSONText* body, qjson::TJSONWriter* reply, TRouteRequest* request);
};

class CLoginWrapper : public CURLWrapper {
 public:
  uint32_t Serve(qjson::TJSONText* body, qjson::TJSONWriter* reply, TRouteRequest* request) override;
};
class CLogoutWrapper : public CURLWrapper {
 public:
  uint32_t Serve(qjson::TJSONText* body, qjson::TJSONWriter* reply, TRouteRequest* request) override;
};
class CControlWrapper : public CURLWrapper {};
class CImagerWrapper : public CURLWrapper {};
class CGuiderWrapper : public CURLWrapper {};
class CContextWrapper : public CURLWrapper {};
class CStorageWrapper : public CURLWrapper {};

// The level a route needs of a session: 0 none (log-in), 1 any session (log-out).
uint32_t RouteAccess(TRoute route);

class CTAVODataSource : public netserve::CDataSource {
 public:
  CTAVOWebServer* server;
  TRoute route;
  uint32_t version;
  qjson::TJSONWriter reply;
  uint32_t replyPosition;
  qjson::TJSONText body;
  uint32_t received;
  BOOLEAN bodyAnnounced;
  BOOLEAN bodyTypeWrong;

  CTAVODataSource();
  ~CTAVODataSource() override;
  uint32_t OpenGet(uint32_t pathHigh, const char* path, const netserve::TRequestInfo* info,
                   vlist::CList* requestFields, uint32_t* replyLength, vlist::CList* responseFields) override;
  uint32_t Get(void* buffer, uint32_t size, uint32_t* count) override;
  void CloseGet() override;
  void OpenPost(uint32_t length, uint32_t typeHigh, const char* contentType) override;
  void Post(const void* data, uint32_t size) override;
  void ClosePost() override;
  void Reset() override;

 private:
  void FreeBody();
};

// Appends the field "name:value" (at most 127 characters).
void AddResponseField(vlist::CList* list, uint32_t nameHigh, const char* name, uint32_t valueHigh,
                      const char* value);
// label (19 characters) followed by "Yes" or "No".
void AppendYesNo(uint32_t high, char* text, uint32_t labelHigh, const char* label, BOOLEAN flag);

// The version texts of the information page and the start line (" 3.35",
// " 64bit (x64)"); the application sets them at start.
void SetProgramVersion(const char* version, const char* platform);

// Where log lines go: the window's text view (installed by the web module).
using TLogSink = void (*)(textdoc::CTextView* view, const char* line);
TLogSink SetLogSink(TLogSink sink);

class CTAVOWebServer : public netserve::CHTTPServer {
 public:
  vlist_ex::CSynchronizedList* userList;
  textdoc::CTextView* logView;
  CURLWrapper* handlers[RouteCount];
  CRITICAL_SECTION routeLocks[RouteCount];
  CSessionTable sessions;
  CBackoff backoff;

  CTAVOWebServer();
  ~CTAVOWebServer() override;
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void Done() override;
  BOOLEAN Init(uint32_t httpPort, BOOLEAN useHTTP, uint32_t httpsPort, BOOLEAN useHTTPS, BOOLEAN redirect,
               uint32_t ipv4, BOOLEAN useIPv4, const uint8_t ipv6[16], BOOLEAN useIPv6, uint32_t maxConnections,
               uint32_t high1, const char* text1, uint32_t high2, const char* text2, uint32_t errHigh,
               char* error) override;
  netserve::CDataSource* CreateDataSource() override;
  virtual CTAVODataSource* CreateTAVODataSource();

  // "[date time] text" as the last line of the log view (GUI thread).
  void Log(uint32_t high, const char* text);

  // Under the list's lock; the user is copied into out (FALSE: none).
  BOOLEAN FindUserByName(uint32_t high, const char* name, CUserListElem* out);
  CUserListElem* FindFirstMarkedUser();

 private:
  BOOLEAN started_;
  BOOLEAN locksReady_;
};

}  // namespace qhttpd
