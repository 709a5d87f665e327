// What an Alpaca device answers, through the bridge's exports as the plug-ins
// call them. Byte 0 modulo 5 picks the device (camera, filter wheel,
// telescope, focuser, dome); the rest, split at 0x1E, are the reply bodies,
// one per request in the order the bridge makes them (a body starting with
// '!' goes out as application/imagebytes). A loopback server hands them out;
// past the last body it answers 500.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_target.h"
#include "hooks.h"
#include "win/base.h"

extern "C" {
// Turns one input into a queue of reply bodies, then drives one device kind through create, query
// and delete calls against a loopback server. The server is built on first use and serves every
// later input from its own thread, so the queue is the state both threads share, under a lock.
// Bodies are loaded before the driver is created, so any request made from then on finds them.
// Values the getters return are not checked; the run only exercises the calls.
void InitModule();
uint8_t CreateCameraDriver(uint32_t high, const char* name, int32_t* handle);
void DeleteCameraDriver(int32_t handle);
uint8_t GetValue(int32_t handle, int32_t index, double* value);
uint8_t GetStringParameter(int32_t handle, int32_t index, uint32_t high, char* value);
uint8_t GetIntegerParameter(int32_t handle, int32_t index, int32_t* value);
uint8_t GetBooleanParameter(int32_t handle, int32_t index, uint8_t* value);
uint8_t StartImageExposure(int32_t handle, double seconds, uint8_t shutter, int32_t x, int32_t y, int32_t w,
                           int32_t d);
uint8_t ImageReady(int32_t handle, uint8_t* ready);
uint8_t GetImage(int32_t handle, int32_t length, void* buffer);
uint8_t EnumerateReadModes(int32_t handle, int32_t index, uint32_t high, char* name);
void CreateFilterWheelDriver(uint32_t high, const char* name, int32_t* handle);
void DeleteFilterWheelDriver(int32_t handle);
void GetFilterWheelPosition(int32_t handle, int32_t* pos);
void GetFilterWheelCount(int32_t handle, int32_t* count);
uint8_t EnumFilterNames(int32_t handle, int32_t index, uint32_t high, char* name, uint32_t* colour,
                        int32_t* offset);
uint8_t CreateTeleDriver(uint32_t high, const char* name);
void DeleteTeleDriver();
uint8_t TeleGetValue(int32_t index, double* value);
uint8_t TeleGetIntegerParameter(int32_t index, int32_t* value);
uint8_t TeleGetBooleanParameter(int32_t index, uint8_t* value);
uint8_t TeleGetState(double* ra, double* dec, double* alt, double* az, double* lon, double* lat, SYSTEMTIME* st,
                     double* speed, double* tracking, double* pierSide, double* hemisphere);
uint8_t CreateFocuserDriver(uint32_t high, const char* name);
void DeleteFocuserDriver();
uint8_t FocuserGetValue(int32_t index, double* value);
uint8_t FocuserGetIntegerParameter(int32_t index, int32_t* value);
uint8_t FocuserGetBooleanParameter(int32_t index, uint8_t* value);
uint8_t FocuserGetStringParameter(int32_t index, uint32_t high, char* value);
uint8_t CreateDomeDriver(uint32_t high, const char* name);
void DeleteDomeDriver();
uint8_t DomeGetValue(int32_t index, double* value);
uint8_t DomeGetIntegerParameter(int32_t index, int32_t* value);
uint8_t DomeGetBooleanParameter(int32_t index, uint8_t* value);
uint8_t DomeGetStringParameter(int32_t index, uint32_t high, char* value);
}

namespace {

// Holds the listening socket and the bodies still to be sent. The detached thread keeps using this
// object and never ends, so an instance must live as long as the process.
class CServer {
 public:
  CServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address asks for port 0, which lets the system choose a free one; getsockname then
    // writes the chosen port back into the same structure.
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    port_ = ntohs(a.sin_port);
    // Started last, once the socket listens and the port is known, because Run uses the socket at
    // once.
    std::thread([this] { Run(); }).detach();
  }
  uint16_t Port() const { return port_; }
  // Replaces the whole queue rather than adding to it, so bodies an earlier input left unused
  // cannot answer this one.
  void Load(std::deque<std::string> bodies) {
    std::lock_guard<std::mutex> g(lock_);
    bodies_ = std::move(bodies);
  }

 private:
  void Run() {
    for (;;) {
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // Connections are served one after another, which hands the bodies out in the order
      // connections are accepted.
      Serve(c);
      close(c);
    }
  }
  // Reads one request whole (headers and the body they announce).
  static bool ReadRequest(int c) {
    std::string in;
    char buf[4096];
    // Stays npos until the blank line after the headers has arrived, then becomes the full request
    // size. With that blank line found at offset 120 and a Content-Length of 10, it is 120 + 4 +
    // 10 = 134.
    size_t need = std::string::npos;
    while (need == std::string::npos || in.size() < need) {
      pollfd p{c, POLLIN, 0};
      // Bounds each wait to two seconds, so a client that connects and falls silent cannot hold up
      // the single serving thread for good.
      if (poll(&p, 1, 2000) <= 0) return false;
      const ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) return false;
      in.append(buf, size_t(n));
      const size_t end = in.find("\r\n\r\n");
      if (need == std::string::npos && end != std::string::npos) {
        size_t length = 0;
        // A match counts only before the end of the headers, so the same words inside a request
        // body do not set the length.
        for (const char* key : {"Content-Length:", "content-length:"})
          if (const size_t at = in.find(key); at != std::string::npos && at < end)
            length = std::strtoul(in.c_str() + at + std::strlen(key), nullptr, 10);
        need = end + 4 + length;
      }
    }
    return true;
  }
  void Serve(int c) {
    // Returning here leaves the queue untouched: a request that never arrives whole uses up no
    // body.
    if (!ReadRequest(c)) return;
    std::string body;
    bool have = false;
    {
      // The lock covers only taking the body out; sending happens after it is released, so a slow
      // client does not block Load.
      std::lock_guard<std::mutex> g(lock_);
      if (!bodies_.empty()) {
        body = std::move(bodies_.front());
        bodies_.pop_front();
        // Tells an empty body, answered with 200 and length 0, from an exhausted queue, answered
        // with 500.
        have = true;
      }
    }
    const bool bytes = have && !body.empty() && body[0] == '!';
    // The marker goes before the length is counted: "!ab" is sent as imagebytes with
    // Content-Length 2.
    if (bytes) body.erase(0, 1);
    const std::string head = std::string(have ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 500 Gone\r\n") +
                             "Content-Type: " + (bytes ? "application/imagebytes" : "application/json") +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    const std::string out = head + body;
    for (size_t at = 0; at < out.size();) {
      // send may take only part of the data, hence the loop; MSG_NOSIGNAL turns a client that has
      // hung up into an error return instead of a SIGPIPE that would end the process.
      const ssize_t n = send(c, out.data() + at, out.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += size_t(n);
    }
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  std::mutex lock_;
  std::deque<std::string> bodies_;
};

// Sets up the bridge and its two-second transfer timeout once, before the first driver exists. The
// server is deliberately never deleted, since its thread still uses it.
CServer& Server() {
  static CServer* s = [] {
    InitModule();
    bridgeclr::SetTransferTimeoutMs(2000);
    return new CServer;
  }();
  return *s;
}

void Camera(const std::string& address) {
  int32_t h = 0;
  // Without a positive handle there is nothing to query or delete.
  if (!CreateCameraDriver(255, address.c_str(), &h) || h <= 0) return;
  char text[256];
  double v = 0;
  int32_t i = 0;
  uint8_t b = 0;
  // The order of these calls decides which body answers which request; changing it changes what
  // existing inputs exercise.
  for (int32_t k = 0; k < 16; ++k) {
    GetIntegerParameter(h, k, &i);
    GetValue(h, k, &v);
    GetBooleanParameter(h, k, &b);
    GetStringParameter(h, k, sizeof text - 1, text);
  }
  EnumerateReadModes(h, 0, sizeof text - 1, text);
  if (StartImageExposure(h, 0.01, 1, 0, 0, 8, 4)) {
    ImageReady(h, &b);
    // Matches the 8 by 4 exposure: 32 values of 16 bits, passed to GetImage as a length of 64
    // bytes. The image is asked for whatever ImageReady reported.
    std::vector<uint16_t> image(8 * 4);
    GetImage(h, int32_t(image.size() * 2), image.data());
  }
  DeleteCameraDriver(h);
}

void Wheel(const std::string& address) {
  int32_t h = 0;
  CreateFilterWheelDriver(255, address.c_str(), &h);
  if (h <= 0) return;
  int32_t pos = 0, count = 0;
  GetFilterWheelPosition(h, &pos);
  GetFilterWheelCount(h, &count);
  // Caps the rounds however large the reported count is: 100 gives 8 rounds, zero or a negative
  // count gives none.
  for (int32_t k = 0; k < (count < 8 ? count : 8); ++k) {
    char name[64];
    uint32_t colour = 0;
    int32_t offset = 0;
    EnumFilterNames(h, k, sizeof name - 1, name, &colour, &offset);
  }
  DeleteFilterWheelDriver(h);
}

// These exports take no handle, so the driver is deleted before returning and the next input can
// create its own.
void Telescope(const std::string& address) {
  if (!CreateTeleDriver(255, address.c_str())) return;
  double ra, dec, alt, az, lon, lat, speed, tracking, pier, hemisphere, v;
  SYSTEMTIME st{};
  TeleGetState(&ra, &dec, &alt, &az, &lon, &lat, &st, &speed, &tracking, &pier, &hemisphere);
  int32_t i = 0;
  uint8_t b = 0;
  for (int32_t k = 1001; k <= 1006; ++k) TeleGetValue(k, &v);
  for (int32_t k = 0; k < 8; ++k) {
    TeleGetIntegerParameter(k, &i);
    TeleGetBooleanParameter(k, &b);
  }
  DeleteTeleDriver();
}

void Focuser(const std::string& address) {
  if (!CreateFocuserDriver(255, address.c_str())) return;
  double v = 0;
  int32_t i = 0;
  uint8_t b = 0;
  char text[64];
  for (int32_t k = 0; k < 8; ++k) {
    FocuserGetIntegerParameter(k, &i);
    FocuserGetValue(k, &v);
    FocuserGetBooleanParameter(k, &b);
  }
  FocuserGetStringParameter(0, sizeof text - 1, text);
  DeleteFocuserDriver();
}

void Dome(const std::string& address) {
  if (!CreateDomeDriver(255, address.c_str())) return;
  double v = 0;
  int32_t i = 0;
  uint8_t b = 0;
  char text[64];
  for (int32_t k = 0; k < 16; ++k) {
    DomeGetValue(k, &v);
    DomeGetIntegerParameter(k, &i);
    DomeGetBooleanParameter(k, &b);
  }
  DomeGetStringParameter(0, sizeof text - 1, text);
  DeleteDomeDriver();
}

int FuzzAlpacaReplies(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  static const char* const kinds[] = {"camera", "filterwheel", "telescope", "focuser", "dome"};
  const int kind = data[0] % 5;
  std::deque<std::string> bodies;
  std::string body;
  // A separator ends a body and the last one is pushed after the loop, so there is at least one,
  // perhaps empty. Bytes 07 'a' 1E 'b' pick kind 7 % 5 = 2, the telescope, with bodies "a" and
  // "b".
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0x1E) {
      bodies.push_back(body);
      body.clear();
    } else {
      body.push_back(char(data[i]));
    }
  }
  bodies.push_back(body);
  CServer& server = Server();
  server.Load(std::move(bodies));
  const std::string address = "127.0.0.1:" + std::to_string(server.Port()) + ":" + kinds[kind] + ":0";
  switch (kind) {
    case 0: Camera(address); break;
    case 1: Wheel(address); break;
    case 2: Telescope(address); break;
    case 3: Focuser(address); break;
    default: Dome(address); break;
  }
  // Drops bodies nobody asked for, so a request arriving between inputs gets the 500 answer.
  server.Load({});
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("alpaca_replies", FuzzAlpacaReplies)
