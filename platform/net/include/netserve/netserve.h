// netserve: the HTTP and HTTPS server base classes on libmicrohttpd.
//
// A CHTTPServer listens with one daemon per address family and scheme (IPv4
// and IPv6, HTTP and HTTPS), each with its own thread pool. For every request
// it makes a data source (CreateDataSource) and drives it from its threads:
//   body pieces   OpenPost (announced length, content type), Post, ClosePost
//   the reply     OpenGet (path, request fields) -> status, then Get in chunks
//   completion    Reset, then the data source is deleted
// Status values of OpenGet: 0 the reply is ready (200), 2 refused (404 or the
// data source's httpStatus), 4 nothing to send (204). A body announced over
// MaxBody is answered 413 before anything of it is read. One address holds at
// most a quarter of the connections; a request that has not arrived whole
// within requestDeadline loses its connection.
//
// Log lines go to the server's peer window as message 1324 with an owned copy
// of the text in lParam (PostMessage: a request thread never waits for the
// GUI). The receiver frees it with FreeLogText; Done hands what is still
// queued to ReceiveMsg after joining the threads.
#pragma once

#include <cstdint>

#include "basetools/vlist.h"
#include "runlib/types.h"
#include "views/view.h"

namespace netserve {

constexpr UINT WM_NETSERVELOG = 1324;
constexpr uint32_t MaxBody = 64 * 1024;         // bytes of a request body
constexpr uint32_t MaxLogText = 256;            // characters of a log line
constexpr uint32_t DefaultIdleTimeout = 30;     // seconds without traffic
constexpr uint32_t DefaultRequestDeadline = 10; // seconds for a request to arrive whole

enum : uint32_t { dsReady = 0, dsRefused = 2, dsNothing = 4 };

void FreeLogText(LPARAM text);

// One response header line "Name:value" (at most 127 characters).
class CResponseFieldListElem : public vlist::CListElem {
 public:
  char text[128];
  CResponseFieldListElem() { text[0] = 0; }
};

// One request header, as the data source sees it: "Name:" and the value.
class CRequestFieldListElem : public vlist::CListElem {
 public:
  char name[128];   // with its colon
  char value[1024];
  CRequestFieldListElem() { name[0] = value[0] = 0; }
};

// What the library knows about the request besides path and header fields.
struct TRequestInfo {
  char method[16];
  char client[64];  // numeric address of the peer
  BOOLEAN https;
};

class CHTTPServer;

class CDataSource : public CLASS {
 public:
  CHTTPServer* httpServer;
  uint32_t httpStatus;  // set by a refusing data source: the HTTP status to send
  uint32_t retryAfter;  // seconds, with 429 and 503
  BOOLEAN challenge;    // with 401: send WWW-Authenticate: Bearer

  CDataSource();
  virtual ~CDataSource();
  virtual void Nothing();
  // TRUE: OpenGet of this path takes long (a log-in's hashing). It then runs
  // on one of the server's long-work threads while the request threads serve
  // others; with all of those busy the request is answered 503, Retry-After 1.
  virtual BOOLEAN RunsLong(uint32_t pathHigh, const char* path);
  // Builds the reply. info is valid during the call only.
  virtual uint32_t OpenGet(uint32_t pathHigh, const char* path, const TRequestInfo* info,
                           vlist::CList* requestFields, uint32_t* replyLength, vlist::CList* responseFields);
  // Copies up to size bytes of the reply; 1 when the whole reply is out.
  virtual uint32_t Get(void* buffer, uint32_t size, uint32_t* count);
  virtual void CloseGet();
  // length: the announced body length (never above MaxBody).
  virtual void OpenPost(uint32_t length, uint32_t typeHigh, const char* contentType);
  virtual void Post(const void* data, uint32_t size);
  virtual void ClosePost();
  virtual void OpenPut();
  virtual void Put();
  virtual void ClosePut();
  virtual void Reset();
  // Posts a log line to the server's window.
  virtual void LogMessage(uint32_t high, const char* text);
};

struct TDaemons;

class CHTTPServer : public view::CEventHandler {
 public:
  // Set: CreateDataSource answers the library's own data source (every
  // request refused), for servers that only redirect or test.
  BOOLEAN ownDataSource;
  uint32_t idleTimeout;    // seconds
  uint32_t threadsPerDaemon;
  // ms: refusals of one client and status, and library lines of one kind,
  // after the first of an interval are logged as one line with their count.
  uint32_t logInterval;
  // s: a request must arrive whole (header and body) within this time of the
  // connection's start or of the previous reply, or the connection is closed.
  uint32_t requestDeadline;
  // Long requests served at once (0: one for each processor).
  uint32_t longWorkers;

  CHTTPServer();
  ~CHTTPServer() override;
  // Log lines (1324) are freed; others as the framework's handler.
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  // Stops the daemons (joining their threads), then delivers the log lines
  // still queued and releases the peer window.
  void Done() override;

  // The PEM certificate file and its private key (readable by its owner only).
  void AddServerName(uint32_t high, const char* certificatePath);
  void AddServerKey(uint32_t high, const char* keyPath);

  // Starts listening. ipv4 in network order (0: any), ipv6 all zero for any,
  // port 0: a free port (BoundPort tells it). With redirect every HTTP
  // request is answered 308 to the same path on the HTTPS port. On failure
  // the error text (HIGH errHigh) says why and nothing listens.
  virtual BOOLEAN Init(uint32_t httpPort, BOOLEAN useHTTP, uint32_t httpsPort, BOOLEAN useHTTPS,
                       BOOLEAN redirect, uint32_t ipv4, BOOLEAN useIPv4, const uint8_t ipv6[16],
                       BOOLEAN useIPv6, uint32_t maxConnections, uint32_t high1, const char* text1,
                       uint32_t high2, const char* text2, uint32_t errHigh, char* error);
  virtual CDataSource* CreateDataSource();

  // The port a running listener took (0 when there is none).
  uint32_t BoundPort(BOOLEAN ipv6, BOOLEAN https) const;
  BOOLEAN Running() const;

  // Posts a log line to the peer window (any thread).
  void PostLog(const char* text);

 private:
  friend struct TDaemons;
  TDaemons* daemons_;
  char certPath_[260];
  char keyPath_[260];
};

}  // namespace netserve
