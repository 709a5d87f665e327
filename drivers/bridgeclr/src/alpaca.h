#pragma once
// The Alpaca device API client: one device at host:port, of a type and number.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace alpaca {

struct TAddress {
  std::string host;
  uint16_t port = 0;
  std::string type;  // lower case: camera, filterwheel, telescope, focuser, dome
  uint32_t number = 0;
};

// "host:port:type:number"; false for anything else (and for '/').
bool ParseAddress(const std::string& text, TAddress* address);
std::string FormatAddress(const TAddress& address);

struct TTimeouts {
  long connectMs = 2000;
  long transferMs = 10000;
};

// Caps on what a reply may hold; a longer body ends the call with an error.
inline constexpr size_t JsonReplyCap = 1u << 20;

struct TReply {
  bool ok = false;
  std::string error;      // why ok is false
  std::string body;       // the JSON text of a good reply
  int64_t errorNumber = 0;
  std::string message;    // the server's ErrorMessage of an Alpaca error
};

// At most max bytes of text, cut at a character's start, with every byte that
// is not part of valid UTF-8 and every control character made '?'.
std::string SafeText(const std::string& text, size_t max);

struct TImage {
  uint32_t width = 0;   // Alpaca dimension 1 (x)
  uint32_t height = 0;  // dimension 2 (y)
  std::vector<int32_t> pixels;  // row by row: pixels[y * width + x]
};

class CClient {
 public:
  explicit CClient(TAddress address) : address_(std::move(address)) {}
  ~CClient();
  CClient(const CClient&) = delete;
  CClient& operator=(const CClient&) = delete;
  const TAddress& Address() const { return address_; }
  TTimeouts timeouts;
  // Set from any thread: the request in flight ends at once and every later
  // one fails (a device being closed is not waited for). Owned by the caller.
  const std::atomic<bool>* cancel = nullptr;
  // Why the last call that failed did: the server's own message when it gave
  // one, else what went wrong on the way (at most 255 bytes, valid UTF-8).
  std::string lastError;

  // member is lower case, as in the URL; query and form are name=value pairs.
  TReply Get(const std::string& member, const std::vector<std::pair<std::string, std::string>>& query = {});
  TReply Put(const std::string& member, const std::vector<std::pair<std::string, std::string>>& form = {});

  bool GetBool(const std::string& member, bool* value, std::string* error);
  bool GetNumber(const std::string& member, double* value, std::string* error);
  bool GetText(const std::string& member, std::string* value, std::string* error);
  bool GetTexts(const std::string& member, std::vector<std::string>* value, std::string* error);
  bool GetNumbers(const std::string& member, std::vector<double>* value, std::string* error);
  // Value is a list of records: the number named field of each.
  bool GetRecordNumbers(const std::string& member, const std::vector<std::pair<std::string, std::string>>& query,
                        const char* field, std::vector<double>* value, std::string* error);
  bool Put(const std::string& member, const std::vector<std::pair<std::string, std::string>>& form,
           std::string* error);

  // The last image, by ImageBytes when the server offers them, else JSON,
  // into rows of 16-bit pixels, clamped; it must be width x height.
  bool GetImage16(uint32_t width, uint32_t height, uint16_t* out, std::string* error);

 private:
  TReply Call(bool put, const std::string& member,
              const std::vector<std::pair<std::string, std::string>>& fields, bool imageBytes, size_t cap,
              std::string* contentType);
  TAddress address_;
  void* curl_ = nullptr;   // kept, so that the connection to the device is reused
  void* multi_ = nullptr;  // the transfers' loop, which holds that connection
};

// A raw HTTP GET of a management path (no device part); the same checks.
TReply ManagementGet(const std::string& host, uint16_t port, const std::string& path, const TTimeouts& t);

struct TConfiguredDevice {
  std::string name, type, uniqueId;
  uint32_t number = 0;
};
bool ConfiguredDevices(const std::string& host, uint16_t port, const TTimeouts& t,
                       std::vector<TConfiguredDevice>* devices, std::string* error);

// Decoding helpers, public for the tests.
bool DecodeImageBytes(const std::string& body, uint32_t expectTransaction, uint64_t maxPixels, TImage* image,
                      std::string* error);
bool DecodeJsonImage(const std::string& body, uint64_t maxPixels, TImage* image, std::string* error);

uint32_t ClientId();

// A reply's real as an int32, truncated; false for NaN and what int32 cannot
// hold (the cast would be undefined).
inline bool ToInt32(double v, int32_t* out) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

}  // namespace alpaca
