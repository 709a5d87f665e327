// Log-in sessions with random bearer tokens, and the back-off of failed log-ins.
#include <openssl/crypto.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "server/rest.h"

namespace qhttpd {

namespace {

// Keeps the open sessions and the failed log-ins in two fixed-size tables in memory, each behind
// its own mutex. Expire and Lookup take no lock and rely on their callers holding it, as a
// std::mutex cannot be taken twice by one thread. A log-in asks Blocked, reports Failed or
// Succeeded, and on success calls Open; Find then checks the token on later requests until Close,
// expiry or eviction ends it. Both tables read their time in milliseconds through Now, so SetClock
// replaces it for both.
std::atomic<TClock> g_clock{nullptr};

uint64_t SystemClock() {
  timespec ts{};
  // The boot clock does not jump when the date is set and goes on during suspend, so idle sessions
  // also age while the machine sleeps.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// The kernel's generator; it blocks only before it is seeded at boot.
void Random(void* out, size_t n) {
  uint8_t* p = static_cast<uint8_t*>(out);
  while (n) {
    // getrandom may return fewer bytes than asked for or be interrupted by a signal, hence the
    // loop.
    const ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      abort();  // no secure source: no token at all rather than a guessable one
    }
    p += got;
    n -= size_t(got);
  }
}

}  // namespace

TClock SetClock(TClock clock) { return g_clock.exchange(clock); }
uint64_t Now() {
  const TClock c = g_clock.load();
  return c ? c() : SystemClock();
}

void RandomBytes(void* out, size_t n) { Random(out, n); }

// ---------------------------------------------------------------------------

CSessionTable::CSessionTable() : sessions_{}, count_(0) {}

// Moves the live sessions to the front in their order and wipes the freed tail, so no old token
// stays in memory. Use renews the idle limit but not the lifetime, which counts from created.
void CSessionTable::Expire(uint64_t now) {
  uint32_t k = 0;
  for (uint32_t i = 0; i < count_; ++i) {
    const TSession& s = sessions_[i];
    if (now - s.used >= SessionIdle || now - s.created >= SessionLifetime) continue;
    sessions_[k++] = s;
  }
  for (uint32_t i = k; i < count_; ++i) explicit_bzero(&sessions_[i], sizeof(TSession));
  count_ = k;
}

BOOLEAN CSessionTable::Open(const char* loginName, uint32_t access, TToken* token) {
  std::lock_guard<std::mutex> g(lock_);
  const uint64_t now = Now();
  Expire(now);
  uint32_t slot = count_;
  // A full table does not refuse the log-in: the session unused for longest gives up its slot, and
  // its token stops working.
  if (count_ == MaxSessions) {
    slot = 0;
    for (uint32_t i = 1; i < count_; ++i)
      if (sessions_[i].used < sessions_[slot].used) slot = i;
  } else {
    ++count_;
  }
  TSession& s = sessions_[slot];
  Random(s.token.bytes, sizeof s.token.bytes);
  snprintf(s.loginName, sizeof s.loginName, "%s", loginName);
  s.access = access;
  s.created = s.used = now;
  *token = s.token;
  return TRUE;
}

// Expires before it searches, so an outdated token cannot match. A hit renews the idle time and
// copies the session out, so the caller needs no lock.
BOOLEAN CSessionTable::Find(const TToken& token, TSession* out) {
  std::lock_guard<std::mutex> g(lock_);
  const uint64_t now = Now();
  Expire(now);
  for (uint32_t i = 0; i < count_; ++i) {
    // Compares in constant time, so the duration does not show how many leading bytes agree.
    if (CRYPTO_memcmp(sessions_[i].token.bytes, token.bytes, sizeof token.bytes) != 0) continue;
    sessions_[i].used = now;
    *out = sessions_[i];
    return TRUE;
  }
  return FALSE;
}

void CSessionTable::Close(const TToken& token) {
  std::lock_guard<std::mutex> g(lock_);
  for (uint32_t i = 0; i < count_; ++i) {
    if (CRYPTO_memcmp(sessions_[i].token.bytes, token.bytes, sizeof token.bytes) != 0) continue;
    // The last session fills the gap, which keeps the entries contiguous; then its old slot is
    // wiped. If the closed one was the last, it is simply wiped.
    sessions_[i] = sessions_[count_ - 1];
    explicit_bzero(&sessions_[--count_], sizeof(TSession));
    return;
  }
}

void CSessionTable::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  explicit_bzero(sessions_, sizeof sessions_);
  count_ = 0;
}

uint32_t CSessionTable::Count() {
  std::lock_guard<std::mutex> g(lock_);
  Expire(Now());
  return count_;
}

// ---------------------------------------------------------------------------

namespace {
// A name or address that has not failed for this long starts afresh.
constexpr uint64_t kForgetMs = 15 * 60 * 1000;
}  // namespace

CBackoff::CBackoff() : entries_{}, count_(0) {}

// The prefix in kind keeps an address and a name with the same text apart. Without create, an
// unknown key gives null and the table stays as it is.
CBackoff::TEntry* CBackoff::Lookup(const char* kind, const char* text, bool create) {
  char key[sizeof entries_[0].key];
  snprintf(key, sizeof key, "%s%s", kind, text ? text : "");
  const uint64_t now = Now();
  for (uint32_t i = 0; i < count_; ++i) {
    TEntry& e = entries_[i];
    if (strcmp(e.key, key) != 0) continue;
    // An entry is forgiven only when its last failure is old enough and its block is over.
    if (now - e.last >= kForgetMs && now >= e.until) {
      e.failures = 0;
      e.until = 0;
    }
    return &e;
  }
  if (!create) return nullptr;
  uint32_t slot = count_;
  if (count_ == kEntries) {
    // The entry idle longest gives way.
    slot = 0;
    for (uint32_t i = 1; i < count_; ++i)
      if (entries_[i].last < entries_[slot].last) slot = i;
  } else {
    ++count_;
  }
  TEntry& e = entries_[slot];
  snprintf(e.key, sizeof e.key, "%s", key);
  e.failures = 0;
  e.until = 0;
  e.last = now;
  return &e;
}

uint32_t CBackoff::Blocked(const char* address, const char* name) {
  std::lock_guard<std::mutex> g(lock_);
  const uint64_t now = Now();
  uint64_t wait = 0;
  for (TEntry* e : {Lookup("a:", address, false), Lookup("n:", name, false)})
    if (e && e->until > now && e->until - now > wait) wait = e->until - now;
  // The longer of the two waits counts, rounded up: 1500 ms become 2 seconds, and even 1 ms gives
  // 1, since 0 means not blocked.
  return uint32_t((wait + 999) / 1000);
}

void CBackoff::Failed(const char* address, const char* name) {
  std::lock_guard<std::mutex> g(lock_);
  const uint64_t now = Now();
  for (TEntry* e : {Lookup("a:", address, true), Lookup("n:", name, true)}) {
    e->last = now;
    if (++e->failures < BackoffFreeFailures) continue;
    const uint32_t doublings = e->failures - BackoffFreeFailures;
    // The failure that reaches the free limit costs 1 second, the next ones 2, 4, 8, 16 and 32,
    // then the maximum applies. The test for 6 also keeps the shift small however long the count
    // grows.
    const uint64_t seconds = doublings >= 6 ? BackoffMaxSeconds : (1ull << doublings);
    e->until = now + (seconds > BackoffMaxSeconds ? BackoffMaxSeconds : seconds) * 1000;
  }
}

void CBackoff::Succeeded(const char* address, const char* name) {
  std::lock_guard<std::mutex> g(lock_);
  for (TEntry* e : {Lookup("a:", address, false), Lookup("n:", name, false)})
    if (e) {
      e->failures = 0;
      e->until = 0;
    }
}

void CBackoff::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  count_ = 0;
}

}  // namespace qhttpd
