/*
 * Performs one GET through libcurl and reduces its outcome to one of the fetch results. Fetch sets
 * up an easy handle and drives it itself through the multi interface, while libcurl calls back
 * into Collect, which fills the caller's string, and Progress, which looks at the cancel flag.
 * Both callbacks reach their data through a TSink on Fetch's stack. Afterwards a cancel outranks
 * the size cap, the cap outranks a libcurl error, and Classify sorts the errors that have no HTTP
 * status to explain them.
 */
#include "net/fetch.h"

#include <curl/curl.h>

#include <mutex>

namespace net {

namespace {

// Borrows the caller's string and cancel flag for one transfer and owns neither.
struct TSink {
  std::string* body;
  size_t maxBytes;
  // Tells a stop at the cap from other write errors, which look the same in libcurl's result code.
  bool tooLong = false;
  const std::atomic<bool>* cancel;
};

size_t Collect(char* data, size_t size, size_t count, void* context) {
  auto* sink = static_cast<TSink*>(context);
  const size_t n = size * count;
  // Tested before appending, so the body never grows past the cap; a body of exactly maxBytes
  // passes.
  if (sink->body->size() + n > sink->maxBytes) {
    sink->tooLong = true;
    return 0;  // aborts the transfer
  }
  sink->body->append(data, n);
  return n;
}

// Called by libcurl several times a second while it waits.
int Progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which Fetch
  // reports as fetchCancelled.
  const auto* sink = static_cast<const TSink*>(context);
  return sink->cancel && sink->cancel->load() ? 1 : 0;
}

int Classify(CURLcode c, bool connected) {
  switch (c) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_NOT_BUILT_IN:
      return fetchSetup;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return fetchConnect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return fetchTLS;
    case CURLE_OPERATION_TIMEDOUT:
      // The same code covers every time-out. Before the TCP connection stands it means the host
      // was not reached; later, even during the TLS handshake, it counts as a failed read.
      return connected ? fetchRead : fetchConnect;
    default:
      return fetchRead;
  }
}

}  // namespace

int Fetch(const TFetchRequest& r, std::string* body, std::string* error) {
  body->clear();
  if (error) error->clear();
  static std::once_flag ready;
  // Worker threads may make their first call together; the flag lets one initialise libcurl while
  // the others wait.
  std::call_once(ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return fetchSetup;
  // Starts zeroed, so that an empty first character later shows that libcurl left no message.
  char words[CURL_ERROR_SIZE] = {};
  // libcurl does not copy this list, so it is freed only after the transfer.
  curl_slist* headers = curl_slist_append(nullptr, "Connection: close");
  headers = curl_slist_append(headers, ("Accept: " + r.accept).c_str());
  TSink sink{body, r.maxBytes, false, r.cancel};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, words);
  curl_easy_setopt(curl, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, r.allowHttp ? "http,https" : "https");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, r.userAgent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
  // Keeps libcurl from using signals for its time-outs, which would not suit a process with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!r.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, r.caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(r.connectTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(r.totalTimeoutMs));
  // Fewer than one byte a second over the stall time ends the transfer.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // libcurl takes whole seconds here, so the time is rounded up: 1500 ms becomes 2 s. Rounded
  // down, anything under 1000 ms would become 0, which turns the check off.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long((r.stallTimeoutMs + 999) / 1000));
  // Refuses a reply whose announced length is over the cap; Collect holds the cap when no length
  // is announced.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(r.maxBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  // Without this libcurl would not call Progress at all.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
  // The multi interface waits at most 50 ms at a time, so that a cancel ends
  // the transfer at once whatever the peer does.
  CURLcode c = CURLE_OK;
  // Leaving the loop on a cancel produces no result message and c stays CURLE_OK, so the cancel
  // needs a flag of its own.
  bool cancelled = false;
  CURLM* multi = curl_multi_init();
  if (!multi || curl_multi_add_handle(multi, curl) != CURLM_OK) {
    c = CURLE_FAILED_INIT;
  } else {
    int running = 1;
    while (running) {
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        c = CURLE_FAILED_INIT;
        break;
      }
      if (!running) break;
      if (r.cancel && r.cancel->load()) {
        cancelled = true;
        break;
      }
      curl_multi_poll(multi, nullptr, 0, 50, nullptr);
    }
    int left = 0;
    // The transfer's own result comes only through this message; curl_multi_perform reports just
    // the state of the multi handle. It must be read before the handle is removed.
    while (CURLMsg* m = curl_multi_info_read(multi, &left))
      if (m->msg == CURLMSG_DONE) c = m->data.result;
    curl_multi_remove_handle(multi, curl);
  }
  if (multi) curl_multi_cleanup(multi);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t connectTime = 0;
  curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectTime);
  // The order decides between causes that occur together. A 404 whose body breaks off is
  // fetchStatus, but a 404 with a body over the cap is fetchRead. A cancel set just as the
  // transfer finished still gives fetchCancelled.
  int result = fetchOK;
  if (cancelled || c == CURLE_ABORTED_BY_CALLBACK || (r.cancel && r.cancel->load()))
    result = fetchCancelled;
  else if (sink.tooLong || c == CURLE_FILESIZE_EXCEEDED)
    result = fetchRead;
  else if (c != CURLE_OK)
    result = status != 0 && status != 200 ? fetchStatus : Classify(c, connectTime > 0);
  else if (status != 200)
    result = fetchStatus;
  if (error && result != fetchOK) {
    if (result == fetchStatus)
      *error = "HTTP status " + std::to_string(status);
    else if (sink.tooLong)
      *error = "answer longer than " + std::to_string(r.maxBytes) + " bytes";
    else
      *error = words[0] ? words : curl_easy_strerror(c);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // A failed transfer may have left part of a body or an error page here.
  if (result != fetchOK) body->clear();
  return result;
}

}  // namespace net
