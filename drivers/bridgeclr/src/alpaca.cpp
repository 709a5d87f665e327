/*
 * Sends requests to Alpaca devices over HTTP with libcurl and turns their replies into plain
 * values, texts, lists and images. A client's typed getters and Put go through CClient::Call,
 * which builds the request, runs Transfer and then checks the JSON envelope; image replies in
 * binary form skip that check and are checked by their own header. ManagementGet takes the same
 * steps without a client, on a handle of its own. Failures come back as text in the reply or the
 * error argument. One transaction counter serves the whole process, while each client keeps its
 * curl handles, so its connection can be reused.
 */
#include "alpaca.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "json/qjson.h"
#include "runlib/Storage.h"

namespace alpaca {

namespace {

// Shared by all clients and by ManagementGet, so requests running at the same time carry different
// ids. It is incremented before use: the first request sends 1.
std::atomic<uint32_t> transaction{0};

// Transfers may start on several threads. call_once makes the others wait until the first has
// finished curl's global set-up.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where Write puts a reply. The body belongs to the TReply in Transfer; overflow records that the
// cap ended the transfer, which curl itself would report as a plain write error.
struct TSink {
  std::string* body;
  size_t cap;
  CURL* curl = nullptr;
  bool overflow = false;
};

// Called by curl for each piece received. A piece is taken whole or not at all: with a cap of 100
// and 90 bytes held, a piece of 20 sets overflow and nothing of it is appended.
size_t Write(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<TSink*>(user);
  size_t n = size * count;
  if (sink->body->size() + n > sink->cap) {
    sink->overflow = true;
    return 0;  // ends the transfer
  }
  // On the first piece the headers are already in, so the announced length can size the body once.
  // It is -1 when unknown, and a length above the cap reserves nothing.
  if (sink->body->empty() && sink->curl) {
    curl_off_t announced = -1;
    curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0 && static_cast<uint64_t>(announced) <= sink->cap) sink->body->reserve(static_cast<size_t>(announced));
  }
  sink->body->append(data, n);
  return n;
}

// Percent-encodes one name or value. Given a length of 0, curl_easy_escape calls strlen, which
// gives 0 again for an empty string.
std::string Escape(CURL* curl, const std::string& s) {
  char* e = curl_easy_escape(curl, s.data(), static_cast<int>(s.size()));
  std::string out = e ? e : "";
  curl_free(e);
  return out;
}

// A parsed JSON reply. The text is copied into memory from Storage because FreeText releases it;
// the destructor frees both the text and the document, so whatever is read from it must be copied
// out first.
struct TDoc {
  qjson::CJSONDocument d;
  qjson::TJSONText r;
  bool ok = false;
  explicit TDoc(const std::string& s) {
    qjson::InitText(&r);
    if (!s.empty()) {
      Storage::Allocate(reinterpret_cast<void**>(&r.text), s.size());
      std::memcpy(r.text, s.data(), s.size());
    }
    r.length = static_cast<uint32_t>(s.size());
    // Text that parses but is not a record at its root, such as a bare array, counts as a failure
    // too.
    ok = d.Parse(&r) && d.root.type == qjson::jtRecord;
  }
  ~TDoc() {
    qjson::FreeText(&r);
    d.Clear();
  }
  // A real outside int64 (or NaN) sets *outOfRange and reads as missing.
  bool Integer(const char* name, int64_t* v, bool* outOfRange = nullptr) {
    double real = 0;
    if (d.GetInteger(UINT32_MAX, name, v)) return true;
    if (d.GetReal(UINT32_MAX, name, &real)) {
      // Written as a negated range test so that NaN, which fails every comparison, is caught too.
      // The upper bound is exclusive because 2^63 itself does not fit int64. Values inside the
      // range lose their fraction: 3.7 reads as 3.
      if (!(real >= -9223372036854775808.0 && real < 9223372036854775808.0)) {
        if (outOfRange) *outOfRange = true;
        return false;
      }
      *v = static_cast<int64_t>(real);
      return true;
    }
    return false;
  }
  // A device may write the same quantity as 20 or 20.5, so both JSON number kinds are accepted.
  bool Number(const char* name, double* v) {
    int64_t i = 0;
    if (d.GetReal(UINT32_MAX, name, v)) return true;
    if (d.GetInteger(UINT32_MAX, name, &i)) {
      *v = static_cast<double>(i);
      return true;
    }
    return false;
  }
  // Returns a copy and frees the string GetString handed out. A missing member and an empty text
  // both give "", so a caller that must tell them apart checks the type first, as GetText does.
  std::string Text(const char* name) {
    vdstr::TDStringA* s = nullptr;
    std::string out;
    if (d.GetString(UINT32_MAX, name, &s) && s) out.assign(s->chars, s->length);
    if (s) Storage::Free(reinterpret_cast<void**>(&s));
    return out;
  }
};

// The transaction checks every JSON reply shares; fills reply->error.
void CheckEnvelope(TReply* reply, uint32_t sent) {
  TDoc doc(reply->body);
  if (!doc.ok) {
    reply->error = "The Alpaca reply is not a JSON record";
    return;
  }
  int64_t id = 0;
  bool outOfRange = false;
  // A reply without the id is accepted; a different id is refused, since its values would belong
  // to another request.
  if (doc.Integer("ClientTransactionID", &id, &outOfRange) && id != static_cast<int64_t>(sent)) {
    reply->error = "The Alpaca reply answers another transaction";
    return;
  }
  // A missing ErrorNumber stays 0 and counts as success. Integer sets outOfRange but does not
  // clear it, so the one test below covers both members.
  int64_t number = 0;
  doc.Integer("ErrorNumber", &number, &outOfRange);
  if (outOfRange) {
    reply->error = "The Alpaca reply holds a transaction or error number out of range";
    return;
  }
  reply->errorNumber = number;
  if (number != 0) {
    char text[64];
    // Error 1025 gives "Alpaca error 0x401: " followed by the device's text. The bare text also
    // stays in message, which Call prefers for lastError.
    std::snprintf(text, sizeof text, "Alpaca error 0x%llX: ", static_cast<unsigned long long>(number));
    reply->message = doc.Text("ErrorMessage");
    reply->error = text + reply->message;
    return;
  }
  reply->ok = true;
}

// Runs the transfer on multi, looking at cancel between waits of at most
// CancelPollMs, so that a device being released is not waited for.
constexpr int CancelPollMs = 10;
CURLcode Perform(CURL* curl, CURLM* multi, const std::atomic<bool>* cancel, bool* cancelled) {
  *cancelled = false;
  // Without a multi handle the call blocks until the transfer ends or times out, and cancel is not
  // looked at.
  if (!multi) return curl_easy_perform(curl);
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode rc = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    // No running transfer means this one has ended, well or badly. Its result is found only in the
    // message queue, so the queue is read before leaving.
    if (!running) {
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left))
        if (m->msg == CURLMSG_DONE && m->easy_handle == curl) rc = m->data.result;
      break;
    }
    if (cancel && cancel->load()) {
      *cancelled = true;
      break;
    }
    // Sleeps until the socket has something to do, at most CancelPollMs. curl_multi_poll also
    // waits when there is no socket yet, where curl_multi_wait would return at once and make this
    // loop spin.
    curl_multi_poll(multi, nullptr, 0, CancelPollMs, nullptr);
  }
  // Done on every way out of the loop, since a handle must leave multi before it can be added
  // again. The open connection stays in multi's pool for the next request.
  curl_multi_remove_handle(multi, curl);
  return rc;
}

// kept: a handle to reuse (with its open connection, on multi), or null for
// one of this transfer's own.
TReply Transfer(CURL* kept, CURLM* multi, const std::atomic<bool>* cancel, const std::string& url, bool put,
                const std::string& form, bool imageBytes, size_t cap, const TTimeouts& t, std::string* contentType) {
  GlobalInit();
  TReply reply;
  CURL* curl = kept ? kept : curl_easy_init();
  // Clears the options of the previous request but keeps its connections. Otherwise a GET after a
  // PUT would still be sent as a PUT with the old form.
  if (kept) curl_easy_reset(kept);
  if (!curl) {
    reply.error = "Cannot start an HTTP transfer";
    return reply;
  }
  TSink sink{&reply.body, cap, curl};
  curl_slist* headers = nullptr;
  if (imageBytes) headers = curl_slist_append(headers, "Accept: application/imagebytes");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed; its 3xx status ends below as an error, like every status but 200.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for its time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, t.connectMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, t.transferMs);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  // Lets curl refuse a reply whose announced length is above the cap before reading it. Write
  // still counts the bytes for replies that announce none.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (put) {
    // POSTFIELDS supplies the body and CUSTOMREQUEST changes only the method name. curl does not
    // copy the form, so it must live until the transfer has ended.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
  }
  bool cancelled = false;
  // A request whose cancel is already set is not started at all. The flag is read again
  // afterwards, so even a transfer that completed meanwhile is reported as given up.
  CURLcode rc = cancel && cancel->load() ? CURLE_OK : Perform(curl, kept ? multi : nullptr, cancel, &cancelled);
  if (cancel && cancel->load()) cancelled = true;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  char* type = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
  // The string belongs to the curl handle and is lost with its clean-up or next transfer, hence
  // the copy.
  if (contentType) *contentType = type ? type : "";
  // The order matters: a cancelled transfer may leave any result code, and an overflow appears in
  // rc as a write error, so both are tested before the general failure.
  if (cancelled) {
    reply.error = "The Alpaca request was given up: the device is being closed";
  } else if (sink.overflow || rc == CURLE_FILESIZE_EXCEEDED) {
    reply.error = "The Alpaca reply is larger than allowed";
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    reply.error = "The Alpaca device did not answer in time";
  } else if (rc != CURLE_OK) {
    reply.error = std::string("Alpaca transfer failed: ") + curl_easy_strerror(rc);
  } else if (status != 200) {
    reply.error = "The Alpaca device answered HTTP " + std::to_string(status);
    if (!reply.body.empty() && reply.body.size() < 200) reply.error += ": " + reply.body;
  } else {
    reply.ok = true;
  }
  // A failed reply carries no partial body; a short one has already been copied into the error
  // text for HTTP failures.
  if (!reply.ok) reply.body.clear();
  // Freed only now because curl keeps the pointer without copying the list. A kept handle still
  // holds it until the reset at the start of its next transfer.
  curl_slist_free_all(headers);
  if (!kept) curl_easy_cleanup(curl);
  return reply;
}

std::string Base(const std::string& host, uint16_t port) {
  bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

uint32_t ClientId() {
  // Random per process, so that two programs on one host are told apart.
  static const uint32_t id = [] {
    std::random_device rd;
    // The remainder is 0 to 65534, so the id lies in 1 to 65535 and is not 0.
    return (rd() % 65535u) + 1u;
  }();
  return id;
}

// Reads host:port:type:number from the right, so that the colons of an IPv6 host stay in the host:
// "::1:8080:camera:0" gives host "::1", port 8080, type "camera" and number 0. The address is
// written only when every part is valid.
bool ParseAddress(const std::string& text, TAddress* a) {
  if (text.find('/') != std::string::npos || text.empty()) return false;
  size_t last = text.rfind(':');
  if (last == std::string::npos) return false;
  size_t typeAt = text.rfind(':', last - 1);
  if (typeAt == std::string::npos || typeAt == 0) return false;
  size_t portAt = text.rfind(':', typeAt - 1);
  if (portAt == std::string::npos || portAt == 0) return false;
  std::string host = text.substr(0, portAt), port = text.substr(portAt + 1, typeAt - portAt - 1);
  std::string type = text.substr(typeAt + 1, last - typeAt - 1), number = text.substr(last + 1);
  // At most nine digits, so the largest value is 999999999: stoul cannot overflow and the result
  // fits uint32_t.
  auto digits = [](const std::string& s) {
    return !s.empty() && s.size() <= 9 && s.find_first_not_of("0123456789") == std::string::npos;
  };
  if (host.empty() || !digits(port) || !digits(number) || type.empty()) return false;
  if (type.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) return false;
  // The host is stored without brackets; Base and FormatAddress put them back when it holds a
  // colon.
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // These characters would change how the URL built from the host is split, for example '@' into
  // user and host or '?' into path and query.
  if (host.find_first_of(" ?#@\\%") != std::string::npos) return false;
  unsigned long p = std::stoul(port);
  if (p == 0 || p > 65535) return false;
  a->host = host;
  a->port = static_cast<uint16_t>(p);
  a->type = type;
  a->number = static_cast<uint32_t>(std::stoul(number));
  return true;
}

// The reverse of ParseAddress. An IPv6 host always comes out in brackets, and parsing that gives
// the same address again.
std::string FormatAddress(const TAddress& a) {
  bool v6 = a.host.find(':') != std::string::npos;
  return (v6 ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port) + ":" + a.type + ":" +
         std::to_string(a.number);
}

CClient::~CClient() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

// Every request of a client passes here. The kept curl handle serves one transfer at a time and
// nothing here locks it, so calls on one client must not overlap. On return ok means the device
// accepted the request, and lastError is changed only on failure.
TReply CClient::Call(bool put, const std::string& member,
                     const std::vector<std::pair<std::string, std::string>>& fields, bool imageBytes, size_t cap,
                     std::string* contentType) {
  uint32_t id = ++transaction;
  CURL* esc = curl_easy_init();
  std::string params;
  // Each pair ends in '&', so the two ids can follow directly, with or without fields:
  // "Id=3&ClientID=...".
  for (const auto& [name, value] : fields) params += Escape(esc, name) + "=" + Escape(esc, value) + "&";
  curl_easy_cleanup(esc);
  params += "ClientID=" + std::to_string(ClientId()) + "&ClientTransactionID=" + std::to_string(id);
  std::string url = Base(address_.host, address_.port) + "/api/v1/" + address_.type + "/" +
                    std::to_string(address_.number) + "/" + member;
  // A GET carries the parameters in its URL; a PUT sends the same string as its form body.
  if (!put) url += "?" + params;
  std::string type;
  // Created at the first request and kept for the next ones. If the multi handle could not be
  // made, Perform falls back to the blocking call.
  if (!curl_) {
    GlobalInit();
    curl_ = curl_easy_init();
    multi_ = curl_multi_init();
  }
  TReply reply = Transfer(static_cast<CURL*>(curl_), static_cast<CURLM*>(multi_), cancel, url, put, params,
                          imageBytes, cap, timeouts, &type);
  if (contentType) *contentType = type;
  if (!reply.ok) {
    lastError = SafeText(reply.error, 255);
    return reply;
  }
  // A device may answer with JSON although imagebytes was asked for, so the reply's type decides.
  // Testing the prefix also accepts a type with parameters after it. The transaction id travels in
  // errorNumber, because the binary header holds the id to compare with.
  if (imageBytes && type.rfind("application/imagebytes", 0) == 0) {
    reply.errorNumber = static_cast<int64_t>(id);  // the caller checks the binary header
    return reply;
  }
  // Up to here ok only meant HTTP 200. It is withdrawn so that CheckEnvelope alone can grant it.
  reply.ok = false;
  CheckEnvelope(&reply, id);
  if (!reply.ok) {
    reply.body.clear();
    lastError = SafeText(reply.message.empty() ? reply.error : reply.message, 255);
  }
  return reply;
}

// Makes text from a device fit to show: the result is valid UTF-8 of at most max bytes without
// control characters, each offending byte replaced by '?'.
std::string SafeText(const std::string& text, size_t max) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte tells the sequence length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14, so
    // three; 0xF0 >> 3 is 30, so four. A stray continuation byte such as 0x80 gives 0 and is
    // invalid.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    bool valid = n > 0 && i + n <= text.size();
    for (size_t k = 1; valid && k < n; ++k) valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (valid && n > 1) {
      // Overlong forms, surrogates and code points beyond U+10FFFF are no text.
      uint32_t cp = b & (0x7F >> n);
      // For C3 A9 the mask 0x7F >> 2 leaves 3 of the lead byte, and 3 << 6 | 0x29 is 0xE9. The
      // table below is indexed by length: C0 80 decodes to 0, under the 0x80 that two bytes must
      // reach, and is refused.
      for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = cp >= least[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    // Only one byte is passed over, so reading picks up again at the next valid character.
    if (!valid) n = 1;
    // Stops before a character that would not fit whole: with max 255 and 254 bytes written, a
    // two-byte character is left out, not cut.
    if (out.size() + n > max) break;
    if (!valid || (n == 1 && (b < 0x20 || b == 0x7F)))
      out += '?';
    else
      out.append(text, i, n);
    i += n;
  }
  return out;
}

TReply CClient::Get(const std::string& member, const std::vector<std::pair<std::string, std::string>>& query) {
  return Call(false, member, query, false, JsonReplyCap, nullptr);
}

TReply CClient::Put(const std::string& member, const std::vector<std::pair<std::string, std::string>>& form) {
  return Call(true, member, form, false, JsonReplyCap, nullptr);
}

// The caller gets the full error with its code, while lastError holds the device's own message
// when there is one.
bool CClient::Put(const std::string& member, const std::vector<std::pair<std::string, std::string>>& form,
                  std::string* error) {
  TReply r = Put(member, form);
  if (!r.ok && error) *error = r.error;
  return r.ok;
}

// Parses the body a second time, as CheckEnvelope keeps no document. The value is written only on
// success; a reply without a boolean Value is an error even though the device reported none.
bool CClient::GetBool(const std::string& member, bool* value, std::string* error) {
  TReply r = Get(member);
  if (r.ok) {
    TDoc doc(r.body);
    BOOLEAN b = FALSE;
    if (doc.d.GetBool(UINT32_MAX, "Value", &b)) {
      *value = b != 0;
      return true;
    }
    r.error = "The Alpaca reply holds no truth value";
    lastError = r.error;
  }
  if (error) *error = r.error;
  return false;
}

bool CClient::GetNumber(const std::string& member, double* value, std::string* error) {
  TReply r = Get(member);
  if (r.ok) {
    TDoc doc(r.body);
    if (doc.Number("Value", value)) return true;
    r.error = "The Alpaca reply holds no number";
    lastError = r.error;
  }
  if (error) *error = r.error;
  return false;
}

bool CClient::GetText(const std::string& member, std::string* value, std::string* error) {
  TReply r = Get(member);
  if (r.ok) {
    TDoc doc(r.body);
    qjson::TJSONType type = qjson::jtNull;
    // The type is checked first because Text answers "" for a missing member as well; an empty
    // string from the device is a valid answer.
    if (doc.d.GetType(UINT32_MAX, "Value", &type) && type == qjson::jtString) {
      *value = doc.Text("Value");
      return true;
    }
    r.error = "The Alpaca reply holds no text";
  }
  if (error) *error = r.error;
  return false;
}

namespace {
// Enters the Value array and calls each with the document and the element's index. An empty array
// succeeds without a call, and the first false ends it. The document is gone on return, so each
// must copy what it keeps.
template <class Each>
bool ValueArray(const TReply& r, Each&& each) {
  TDoc doc(r.body);
  if (!doc.d.EnterArray(UINT32_MAX, "Value")) return false;
  uint32_t n = 0;
  doc.d.GetElementCount(&n);
  for (uint32_t i = 0; i < n; ++i)
    if (!each(doc.d, i)) return false;
  return true;
}
}  // namespace

// The list is cleared first. When an element is not a string the call fails, and the list may hold
// the texts before it.
bool CClient::GetTexts(const std::string& member, std::vector<std::string>* value, std::string* error) {
  TReply r = Get(member);
  value->clear();
  if (r.ok && ValueArray(r, [&](qjson::CJSONDocument& d, uint32_t i) {
        vdstr::TDStringA* s = nullptr;
        bool ok = d.GetStringAt(i, &s) && s;
        if (ok) value->emplace_back(s->chars, s->length);
        if (s) Storage::Free(reinterpret_cast<void**>(&s));
        return ok;
      }))
    return true;
  if (error) *error = r.ok ? "The Alpaca reply holds no list of texts" : r.error;
  return false;
}

bool CClient::GetNumbers(const std::string& member, std::vector<double>* value, std::string* error) {
  TReply r = Get(member);
  value->clear();
  if (r.ok && ValueArray(r, [&](qjson::CJSONDocument& d, uint32_t i) {
        double v = 0;
        int64_t n = 0;
        if (d.GetRealAt(i, &v)) {
          value->push_back(v);
          return true;
        }
        if (!d.GetIntegerAt(i, &n)) return false;
        value->push_back(static_cast<double>(n));
        return true;
      }))
    return true;
  if (error) *error = r.ok ? "The Alpaca reply holds no list of numbers" : r.error;
  return false;
}

// Takes one number from each record of the array; a record that lacks the field fails the whole
// call, so on success the list matches the records by position.
bool CClient::GetRecordNumbers(const std::string& member,
                               const std::vector<std::pair<std::string, std::string>>& query, const char* field,
                               std::vector<double>* value, std::string* error) {
  TReply r = Get(member, query);
  value->clear();
  if (r.ok && ValueArray(r, [&](qjson::CJSONDocument& d, uint32_t i) {
        if (!d.EnterRecordAt(i)) return false;
        double v = 0;
        int64_t n = 0;
        bool ok = d.GetReal(UINT32_MAX, field, &v);
        if (!ok && d.GetInteger(UINT32_MAX, field, &n)) {
          v = static_cast<double>(n);
          ok = true;
        }
        // Must run even when the field was missing: the next index counts within the array, not
        // within the record just entered.
        d.Leave();
        if (ok) value->push_back(v);
        return ok;
      }))
    return true;
  if (error) *error = r.ok ? "The Alpaca reply holds no list of records" : r.error;
  return false;
}

namespace {
// Copies the bytes because the offset need not be aligned for an int32. The caller makes sure that
// four bytes exist there.
int32_t Int32At(const std::string& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
}  // namespace

namespace {

// A view into the reply's body, not a copy: it is valid only while that string lives unchanged.
struct TImageBytes {
  const char* data = nullptr;
  int32_t transmission = 0;
  size_t element = 0;
  uint32_t width = 0, height = 0;
};

// Checks everything the conversion relies on, so that the loops after it need no bounds checks.
// The header is 44 bytes, eleven int32 fields, and start says where the pixels begin. The view is
// filled only on success.
bool CheckImageBytes(const std::string& b, uint32_t expect, uint64_t maxPixels, TImageBytes* out,
                     std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (b.size() < 44) return fail("The Alpaca image is shorter than its header");
  int32_t version = Int32At(b, 0), number = Int32At(b, 4);
  uint32_t id = static_cast<uint32_t>(Int32At(b, 8));
  int32_t start = Int32At(b, 16), transmission = Int32At(b, 24), rank = Int32At(b, 28);
  int32_t d1 = Int32At(b, 32), d2 = Int32At(b, 36);
  if (version != 1) return fail("The Alpaca image header has an unknown version");
  // An id of 0 passes as a reply that does not state its transaction.
  if (id != expect && id != 0) return fail("The Alpaca reply answers another transaction");
  if (number != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "Alpaca error 0x%X: ", static_cast<unsigned>(number));
    if (error) *error = text + b.substr(std::min<size_t>(b.size(), start < 44 ? 44 : start));
    return false;
  }
  if (rank != 2) return fail("The Alpaca image is not a plane");
  if (start < 44 || static_cast<size_t>(start) > b.size()) return fail("The Alpaca image header is damaged");
  // Both sides are positive int32 values, so their product fits uint64 and cannot wrap below
  // maxPixels.
  if (d1 <= 0 || d2 <= 0 || static_cast<uint64_t>(d1) * static_cast<uint64_t>(d2) > maxPixels)
    return fail("The Alpaca image is larger than the frame");
  size_t element = 0;
  switch (transmission) {
    case 1: case 8: element = 2; break;  // int16, uint16
    case 2: element = 4; break;          // int32
    case 6: element = 1; break;          // byte
    default: return fail("The Alpaca image has an element type not read here");
  }
  uint64_t n = static_cast<uint64_t>(d1) * static_cast<uint64_t>(d2);
  // Exact equality, so neither missing nor extra bytes pass: a 4 by 3 image of two-byte elements
  // with start 44 must be 44 + 24 = 68 bytes long. start was checked against the size above, so
  // the subtraction cannot wrap.
  if (b.size() - start != n * element) return fail("The Alpaca image does not hold its stated size");
  *out = {b.data() + start, transmission, element, static_cast<uint32_t>(d1), static_cast<uint32_t>(d2)};
  return true;
}

// TileX is also the unit in which ConvertAll divides the columns among its threads.
constexpr uint32_t TileX = 64, TileY = 8;

template <class T, class Convert>
void Transpose(const TImageBytes& in, T* out, Convert&& convert, uint32_t xBegin, uint32_t xEnd) {
  // Transmitted x-major ([x][y]); written row by row, in tiles of 64 columns
  // by 8 rows: the few rows a tile writes stay cached even when the width is
  // a power of two, where taller tiles evict each other.
  for (uint32_t x0 = xBegin; x0 < xEnd; x0 += TileX)
    for (uint32_t y0 = 0; y0 < in.height; y0 += TileY) {
      uint32_t x1 = std::min(xEnd, x0 + TileX), y1 = std::min(in.height, y0 + TileY);
      for (uint32_t x = x0; x < x1; ++x) {
        // Column x starts at element x * height. In an image 4 wide and 3 high, the pixel x = 2, y
        // = 1 is read from element 7 and written to out[6].
        const char* p = in.data + (static_cast<size_t>(x) * in.height + y0) * in.element;
        for (uint32_t y = y0; y < y1; ++y, p += in.element)
          out[static_cast<size_t>(y) * in.width + x] = convert(p);
      }
    }
}

// Chooses the element type once per band, so the pixel loop has no branch on it. The values are
// copied with memcpy because start may leave them unaligned.
template <class T, class Clamp>
void ConvertColumns(const TImageBytes& in, T* out, const Clamp& clamp, uint32_t xBegin, uint32_t xEnd) {
  switch (in.transmission) {
    case 1:
      Transpose(in, out, [&](const char* p) { int16_t v; std::memcpy(&v, p, 2); return clamp(v); }, xBegin, xEnd);
      break;
    case 8:
      Transpose(in, out, [&](const char* p) { uint16_t v; std::memcpy(&v, p, 2); return clamp(v); }, xBegin, xEnd);
      break;
    case 2:
      Transpose(in, out, [&](const char* p) { int32_t v; std::memcpy(&v, p, 4); return clamp(v); }, xBegin, xEnd);
      break;
    // Stands for type 6, the one other type CheckImageBytes lets through. The cast matters where
    // char is signed: byte 200 would otherwise become -56.
    default: Transpose(in, out, [&](const char* p) { return clamp(static_cast<uint8_t>(*p)); }, xBegin, xEnd); break;
  }
}

// A large image is converted by a few threads, each a band of whole tiles.
template <class T, class Clamp>
void ConvertAll(const TImageBytes& in, T* out, Clamp&& clamp) {
  uint64_t pixels = static_cast<uint64_t>(in.width) * in.height;
  // Below 1048576 pixels the calling thread does it alone. hardware_concurrency may answer 0 when
  // unknown, which the clamp turns into 1.
  uint32_t threads = pixels < (1u << 20) ? 1 : std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  uint32_t tiles = (in.width + TileX - 1) / TileX;
  // With no more threads than tiles, each band holds at least one tile.
  threads = std::min(threads, tiles);
  std::vector<std::thread> helpers;
  for (uint32_t i = 1; i < threads; ++i) {
    // Each band ends where the next begins, so no two threads write the same pixel. For a width of
    // 1000 there are 16 tiles, and four threads take columns 0-255, 256-511, 512-767 and 768-999,
    // the last cut to the width.
    uint32_t b = tiles * i / threads * TileX, e = std::min(in.width, tiles * (i + 1) / threads * TileX);
    helpers.emplace_back([&, b, e] { ConvertColumns(in, out, clamp, b, e); });
  }
  ConvertColumns(in, out, clamp, 0, std::min(in.width, tiles / threads * TileX));
  // The helpers use this call's arguments by reference, so they must end before it returns.
  for (auto& h : helpers) h.join();
}

}  // namespace

// Keeps the full int32 range, without the clamping GetImage16 does. The image is left alone when
// the header check fails.
bool DecodeImageBytes(const std::string& b, uint32_t expect, uint64_t maxPixels, TImage* image, std::string* error) {
  TImageBytes in;
  if (!CheckImageBytes(b, expect, maxPixels, &in, error)) return false;
  image->width = in.width;
  image->height = in.height;
  image->pixels.resize(static_cast<size_t>(in.width) * in.height);
  ConvertAll(in, image->pixels.data(), [](int32_t v) { return v; });
  return true;
}

bool CClient::GetImage16(uint32_t width, uint32_t height, uint16_t* out, std::string* error) {
  uint64_t pixels = static_cast<uint64_t>(width) * height;
  // Room for either form of reply: twelve bytes a pixel hold even "-2147483648" and its comma, and
  // 4096 more are left for the rest of the record. A frame of 1920 by 1080 may take 24887340
  // bytes.
  uint64_t cap = 44 + pixels * 12 + 4096;
  std::string type;
  TReply r = Call(false, "imagearray", {}, true, static_cast<size_t>(cap), &type);
  if (!r.ok) {
    if (error) *error = r.error;
    return false;
  }
  // Values outside 16 bits are held at the ends instead of wrapping: -5 becomes 0 and 70000
  // becomes 65535.
  auto clamp = [](int32_t v) { return static_cast<uint16_t>(std::clamp<int32_t>(v, 0, 65535)); };
  if (type.rfind("application/imagebytes", 0) == 0) {
    TImageBytes in;
    if (!CheckImageBytes(r.body, static_cast<uint32_t>(r.errorNumber), pixels, &in, error)) return false;
    // The pixel limit alone would let a 2000 by 3000 image pass for a 3000 by 2000 frame. Nothing
    // has been written to out yet when this fails.
    if (in.width != width || in.height != height) {
      if (error) *error = "The Alpaca image is not the exposed frame";
      return false;
    }
    ConvertAll(in, out, clamp);
    return true;
  }
  TImage image;
  if (!DecodeJsonImage(r.body, pixels, &image, error)) return false;
  if (image.width != width || image.height != height) {
    if (error) *error = "The Alpaca image is not the exposed frame";
    return false;
  }
  for (size_t i = 0; i < image.pixels.size(); ++i) out[i] = clamp(image.pixels[i]);
  return true;
}

// Reads the record token by token instead of through a document, collecting the columns as they
// come. Members may stand in any order, so ErrorNumber is judged after the loop, when an image may
// already have been read.
bool DecodeJsonImage(const std::string& body, uint64_t maxPixels, TImage* image, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  const char* t = body.data();
  uint32_t len = static_cast<uint32_t>(body.size()), pos = 0;
  if (body.size() > UINT32_MAX) return fail("The Alpaca image is larger than the frame");
  std::vector<std::vector<int32_t>> columns;
  int64_t errorNumber = 0;
  std::string message;
  bool sawValue = false;
  if (!qjson::ExpectRecordBegin(t, len, &pos)) return fail("The Alpaca reply is not a JSON record");
  BOOLEAN more = TRUE;
  qjson::TJSONToken kind;
  if (qjson::PeekToken(t, len, &pos, &kind) && kind == qjson::tkRecordEnd) more = FALSE;
  uint64_t total = 0;
  while (more) {
    char name[64];
    if (!qjson::ReadQuotedString(t, len, &pos, sizeof name - 1, name) || !qjson::ExpectColon(t, len, &pos))
      return fail("The Alpaca reply is not a JSON record");
    if (!qjson::PeekToken(t, len, &pos, &kind)) return fail("The Alpaca reply is not a JSON record");
    // A Value that is not an array falls to the branches below and is passed over, so the call
    // ends with "holds no image" unless an error number explains it.
    if (std::strcmp(name, "Value") == 0 && kind == qjson::tkArrayBegin) {
      sawValue = true;
      qjson::ExpectArrayBegin(t, len, &pos);
      BOOLEAN moreX = TRUE;
      if (qjson::PeekToken(t, len, &pos, &kind) && kind == qjson::tkArrayEnd) moreX = FALSE;
      while (moreX) {
        if (!qjson::ExpectArrayBegin(t, len, &pos)) return fail("The Alpaca image is not a plane");
        columns.emplace_back();
        BOOLEAN moreY = TRUE;
        if (qjson::PeekToken(t, len, &pos, &kind) && kind == qjson::tkArrayEnd) moreY = FALSE;
        while (moreY) {
          double v = 0;
          BOOLEAN isInteger = FALSE;
          if (!qjson::ReadNumber(t, len, &pos, &v, &isInteger)) return fail("The Alpaca image holds a non-number");
          // Counted before the value is stored, so a reply cannot make the columns grow past the
          // expected frame.
          if (++total > maxPixels) return fail("The Alpaca image is larger than the frame");
          // Limited before the cast, because converting a double outside int32 is undefined. A
          // fraction is cut off: 12.9 becomes 12.
          columns.back().push_back(static_cast<int32_t>(std::max(-2147483648.0, std::min(2147483647.0, v))));
          if (!qjson::ExpectCommaOrArrayEnd(t, len, &pos, &moreY)) return fail("The Alpaca image is damaged");
        }
        if (!qjson::ExpectCommaOrArrayEnd(t, len, &pos, &moreX)) return fail("The Alpaca image is damaged");
      }
    } else if (kind == qjson::tkString) {
      char text[256];
      uint32_t count = 0;
      if (!qjson::ReadQuotedString(t, len, &pos, sizeof text - 1, text, &count)) {
        // A string that does not fit the buffer is skipped instead of failing the image; an
        // ErrorMessage of that length leaves the message empty.
        if (!qjson::SkipString(t, len, &pos)) return fail("The Alpaca reply is damaged");
      } else if (std::strcmp(name, "ErrorMessage") == 0) {
        message = text;
      }
    } else if (kind == qjson::tkNumber) {
      double v = 0;
      BOOLEAN isInteger = FALSE;
      if (!qjson::ReadNumber(t, len, &pos, &v, &isInteger)) return fail("The Alpaca reply is damaged");
      if (std::strcmp(name, "ErrorNumber") == 0) errorNumber = static_cast<int64_t>(v);
    } else {
      char word[16];
      if (!qjson::ReadWord(t, len, &pos, sizeof word - 1, word)) return fail("The Alpaca reply is damaged");
    }
    if (!qjson::ExpectCommaOrRecordEnd(t, len, &pos, &more)) return fail("The Alpaca reply is damaged");
  }
  if (errorNumber != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "Alpaca error 0x%llX: ", static_cast<unsigned long long>(errorNumber));
    if (error) *error = text + message;
    return false;
  }
  if (!sawValue || columns.empty()) return fail("The Alpaca reply holds no image");
  size_t h = columns[0].size();
  // Every column must have the first one's height, and not be empty, because the copy below reads
  // h values from each.
  for (const auto& c : columns)
    if (c.size() != h || h == 0) return fail("The Alpaca image is not a plane");
  image->width = static_cast<uint32_t>(columns.size());
  image->height = static_cast<uint32_t>(h);
  image->pixels.resize(static_cast<size_t>(image->width) * h);
  // The outer JSON array runs over x, while the image is stored row by row, so the indexes are
  // exchanged here.
  for (uint32_t x = 0; x < image->width; ++x)
    for (size_t y = 0; y < h; ++y) image->pixels[y * image->width + x] = columns[x][y];
  return true;
}

// For requests that belong to no device. It uses a handle of its own and no cancel flag, so only
// the time-outs bound it. The path must not hold a query, since one is added here.
TReply ManagementGet(const std::string& host, uint16_t port, const std::string& path, const TTimeouts& t) {
  uint32_t id = ++transaction;
  std::string url = Base(host, port) + path + "?ClientID=" + std::to_string(ClientId()) +
                    "&ClientTransactionID=" + std::to_string(id);
  TReply r = Transfer(nullptr, nullptr, nullptr, url, false, "", false, JsonReplyCap, t, nullptr);
  if (!r.ok) return r;
  r.ok = false;
  CheckEnvelope(&r, id);
  if (!r.ok) r.body.clear();
  return r;
}

// Lists what a server offers. An entry that cannot be used is left out instead of failing the
// call, and an empty list is a success.
bool ConfiguredDevices(const std::string& host, uint16_t port, const TTimeouts& t,
                       std::vector<TConfiguredDevice>* devices, std::string* error) {
  TReply r = ManagementGet(host, port, "/management/v1/configureddevices", t);
  devices->clear();
  if (r.ok) {
    TDoc doc(r.body);
    if (doc.d.EnterArray(UINT32_MAX, "Value")) {
      uint32_t n = 0;
      doc.d.GetElementCount(&n);
      for (uint32_t i = 0; i < n; ++i) {
        if (!doc.d.EnterRecordAt(i)) continue;
        TConfiguredDevice dev;
        vdstr::TDStringA* s = nullptr;
        auto text = [&](const char* name) {
          std::string out;
          if (doc.d.GetString(UINT32_MAX, name, &s) && s) out.assign(s->chars, s->length);
          if (s) Storage::Free(reinterpret_cast<void**>(&s));
          return out;
        };
        dev.name = text("DeviceName");
        dev.type = text("DeviceType");
        dev.uniqueId = text("UniqueID");
        int64_t number = -1;
        // The number starts at -1, so an entry without one fails the range test; 0 to 999999 is
        // accepted.
        bool good = doc.d.GetInteger(UINT32_MAX, "DeviceNumber", &number) && number >= 0 && number < 1000000;
        // Lower case is what ParseAddress accepts and what goes into the URL: "Camera" becomes
        // "camera".
        for (char& c : dev.type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Leaves the record before the entry is judged, so that a skipped entry also returns to
        // the array for the next index.
        doc.d.Leave();
        if (!good || dev.type.empty() ||
            dev.type.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos)
          continue;
        dev.number = static_cast<uint32_t>(number);
        devices->push_back(dev);
      }
      return true;
    }
    r.error = "The Alpaca reply holds no device list";
  }
  if (error) *error = r.error;
  return false;
}

}  // namespace alpaca
