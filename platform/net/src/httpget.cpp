/*
 * Fetches a short text over plain HTTP in one blocking curl_easy_perform call and answers only
 * whether it worked. During that call libcurl hands the data to Collect, which appends it to the
 * caller's string up to the cap, and asks Progress whether to stop. The string is emptied at the
 * start and again on failure, so it never keeps a partial reply.
 */
#include "net/httpget.h"

#include <curl/curl.h>

#include <mutex>

namespace net {

namespace {

struct TBody {
  std::string* text;
  size_t maxBytes;
  bool tooLong;
};

size_t Collect(char* data, size_t size, size_t count, void* context) {
  auto* body = static_cast<TBody*>(context);
  const size_t n = size * count;
  // With the default cap of 256, 250 bytes held and 10 arriving make 260: the piece is dropped
  // whole and the transfer fails.
  if (body->text->size() + n > body->maxBytes) {
    body->tooLong = true;
    return 0;  // aborts the transfer
  }
  body->text->append(data, n);
  return n;
}

// Checked by libcurl while it waits.
int Progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // The context is the caller's flag itself; a null one means the request cannot be cancelled.
  const auto* cancel = static_cast<const std::atomic<bool>*>(context);
  return cancel && cancel->load() ? 1 : 0;
}

}  // namespace

bool HttpGet(const TGetRequest& r, std::string* body) {
  body->clear();
  static std::once_flag ready;
  std::call_once(ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  curl_slist* headers = curl_slist_append(nullptr, "Connection: close");
  headers = curl_slist_append(headers, "Accept: text/*, */*");
  TBody collected{body, r.maxBytes, false};
  curl_easy_setopt(curl, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, r.userAgent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(r.connectTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(r.totalTimeoutMs));
  // Stops a reply by its announced length; Collect catches one that announces none.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE, long(r.maxBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collected);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, static_cast<const void*>(r.cancel));
  long status = 0;
  // libcurl counts a 404 as a successful transfer, so the status is checked separately. It is read
  // only after the transfer has succeeded, and an empty body also counts as failure.
  const bool ok = curl_easy_perform(curl) == CURLE_OK &&
                  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200 &&
                  !collected.tooLong && !body->empty();
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (!ok) body->clear();
  return ok;
}

}  // namespace net
