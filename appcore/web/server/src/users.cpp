// Web users: password hashing and the users file.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "basetools/vcrypt.h"
#include "basetools/vscan.h"
#include "server/rest.h"
#include "win/atomicfile.h"
#include "win/registry.h"

namespace qhttpd {

// Hashes and checks the passwords of web users and moves the user list between memory and its
// file. The file starts with 32 characters that name its layout, followed by records of fixed
// size; FormatUserFile writes the current layout, ParseUserFile reads it and the older one,
// hashing the older one's passwords on the way. LoadUserFile and SaveUserFile add the disk access
// and the list lock. A user carries the salt and iteration count next to the hash, so a change of
// the default count leaves stored passwords usable.
const char UserFileMagic[33] = "TAVOWebServerUserListMagic v0002";
const char LegacyUserFileMagic[33] = "TAVOWebServerUserListMagic v0001";

namespace {

std::atomic<uint32_t> g_iterations{DefaultIterations};

// The key the old file format was enciphered under; it serves only to read
// such a file once.
const char kLegacyKey[] = "ZEB;QRT1;QRT2;QRT3;QRT4;QRT5;QRT6;QRT7;QRT8;QRT9;WYX";

constexpr uint32_t kFlagPassword = 1;
// The header plus the largest permitted number of records. The cast makes the product 64 bits
// wide.
constexpr uint64_t kMaxFileSize = 32 + uint64_t(MaxUsers) * UserRecordSize;
constexpr uint64_t kMaxLegacySize = 524288;

void Put32(uint8_t* p, uint32_t v) {
  // Lowest byte first, whatever the processor: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
// The top byte is widened before its shift, as a plain int shifted by 24 could run into the sign
// bit.
uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// A text field of the file: up to its first NUL, never past its size.
void GetText(const uint8_t* p, size_t size, char* out, size_t outSize) {
  size_t n = strnlen(reinterpret_cast<const char*>(p), size);
  if (n > outSize - 1) n = outSize - 1;
  memcpy(out, p, n);
  out[n] = 0;
}

// Zeroes the field first, so the rest of it is defined. A text that fills the field has no NUL,
// which GetText allows for.
void PutText(uint8_t* p, size_t size, const char* text) {
  memset(p, 0, size);
  memcpy(p, text, strnlen(text, size));
}

// PBKDF2 with HMAC-SHA-256. The result depends on salt and iteration count as well as on the
// password, so a check must use the values stored with the hash.
bool Derive(const char* password, size_t n, const uint8_t salt[16], uint32_t iterations, uint8_t out[32]) {
  return PKCS5_PBKDF2_HMAC(password, int(n), salt, 16, int(iterations), EVP_sha256(), 32, out) == 1;
}

}  // namespace

CUserListElem::CUserListElem()
    : loginName{}, fullName{}, access(acNone), spare(0), salt{}, hash{}, iterations(0), hasPassword(FALSE),
      marker(FALSE) {}

const char* AccessName(uint32_t level) {
  switch (level) {
    case acNone: return "No Access";
    case acView: return "View Only";
    case acControl: return "Full Control";
    case acAdministration: return "Administration";
    default: return "Undefined";
  }
}

// These words go to the client in the log-in reply. Both acNone and an unknown level become
// "none".
const char* AccessReply(uint32_t level) {
  switch (level) {
    case acView: return "view";
    case acControl: return "control";
    case acAdministration: return "administration";
    default: return "none";
  }
}

// Copies the account data but not marker, so the target keeps its own mark.
void CopyUser(CUserListElem* t, const CUserListElem* s) {
  memcpy(t->loginName, s->loginName, sizeof t->loginName);
  memcpy(t->fullName, s->fullName, sizeof t->fullName);
  t->access = s->access;
  t->spare = s->spare;
  memcpy(t->salt, s->salt, sizeof t->salt);
  memcpy(t->hash, s->hash, sizeof t->hash);
  t->iterations = s->iterations;
  t->hasPassword = s->hasPassword;
}

// Limits the count to 1 up to MaxIterations and returns the previous one. It applies to passwords
// set from now on.
uint32_t SetPasswordIterations(uint32_t iterations) {
  if (iterations < 1) iterations = 1;
  if (iterations > MaxIterations) iterations = MaxIterations;
  return g_iterations.exchange(iterations);
}
uint32_t PasswordIterations() { return g_iterations.load(); }

BOOLEAN SetUserPassword(CUserListElem* user, uint32_t high, const char* password) {
  const size_t n = password ? strnlen(password, size_t(high) + 1) : 0;
  // One character beyond high is read, so with high at MaxPassword an overlong password shows as
  // MaxPassword + 1 and is refused rather than cut.
  if (n < 1 || n > MaxPassword || n > high + 1u) return FALSE;
  uint8_t salt[16], hash[32];
  RandomBytes(salt, sizeof salt);
  const uint32_t iterations = PasswordIterations();
  if (!Derive(password, n, salt, iterations, hash)) return FALSE;
  // The user changes only after the hash was derived, so a failure leaves the old password in
  // force.
  memcpy(user->salt, salt, sizeof salt);
  memcpy(user->hash, hash, sizeof hash);
  user->iterations = iterations;
  user->hasPassword = TRUE;
  explicit_bzero(hash, sizeof hash);
  return TRUE;
}

BOOLEAN CheckUserPassword(const CUserListElem* user, uint32_t high, const char* password) {
  const size_t n = password ? strnlen(password, size_t(high) + 1) : 0;
  // Hashing happens whatever the outcome, so that the time tells nothing.
  static const uint8_t kNoSalt[16] = {};
  // Without a usable stored hash the derivation runs with the zero salt and the current count, and
  // usable then forces the answer to FALSE.
  const bool usable = user && user->hasPassword && user->iterations >= 1 && user->iterations <= MaxIterations;
  const uint8_t* salt = usable ? user->salt : kNoSalt;
  const uint32_t iterations = usable ? user->iterations : PasswordIterations();
  uint8_t hash[32];
  const bool derived = Derive(password ? password : "", n, salt, iterations, hash);
  const bool same = usable && derived && CRYPTO_memcmp(hash, user->hash, sizeof hash) == 0;
  explicit_bzero(hash, sizeof hash);
  return same && n >= 1 && n <= MaxPassword;
}

// Reads both layouts into a private list and appends it to users at the end, so a refused file
// adds nothing. ufLegacy tells the caller that the data came in the old layout.
TUserFileStatus ParseUserFile(const void* data, uint64_t size, vlist::CList* users) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (!p || size < 32) return ufInvalid;
  vlist::CList parsed;
  if (memcmp(p, UserFileMagic, 32) == 0) {
    const uint64_t body = size - 32;
    // The body must be a whole number of records. A bare header passes and yields no users.
    if (size > kMaxFileSize || body % UserRecordSize) return ufInvalid;
    for (uint64_t off = 32; off < size; off += UserRecordSize) {
      const uint8_t* r = p + off;
      const uint32_t iterations = Get32(r + 200), flags = Get32(r + 204);
      // Unknown flag bits refuse the file. The iteration count is checked where a password is set,
      // because it decides how long a log-in hashes.
      if ((flags & ~kFlagPassword) || ((flags & kFlagPassword) && (iterations < 1 || iterations > MaxIterations))) {
        parsed.DisposeList();
        return ufInvalid;
      }
      auto* u = new CUserListElem;
      // Record offsets: login name 0, full name 64, access 192, spare 196, iterations 200, flags
      // 204, salt 208, hash 224 to 255. FormatUserFile must use the same ones.
      GetText(r, 64, u->loginName, sizeof u->loginName);
      GetText(r + 64, 128, u->fullName, sizeof u->fullName);
      u->access = Get32(r + 192);
      u->spare = Get32(r + 196);
      u->iterations = iterations;
      u->hasPassword = (flags & kFlagPassword) != 0;
      memcpy(u->salt, r + 208, 16);
      memcpy(u->hash, r + 224, 32);
      parsed.Append(u);
    }
    users->AppendList(&parsed);
    return ufLoaded;
  }
  if (memcmp(p, LegacyUserFileMagic, 32) != 0) return ufInvalid;
  // The old layout: at least one record, none beyond the old size limit.
  const uint64_t body = size - 32;
  // The lower bound of 33 shuts out a bare header, whose body of 0 would pass the remainder test.
  if (size < 33 || size > kMaxLegacySize || body % LegacyRecordSize || body / LegacyRecordSize > MaxUsers)
    return ufInvalid;
  // Worked on as a copy, because deciphering happens in place and the caller's data is const.
  std::vector<uint8_t> block(p + 32, p + size);
  if (vcrypt::DBuffer(vcrypt::ctBlowfish, block.data(), uint32_t(block.size()), uint32_t(strlen(kLegacyKey)),
                      kLegacyKey, 0, nullptr) != vcrypt::stDone)
    return ufInvalid;
  for (size_t off = 0; off < block.size(); off += LegacyRecordSize) {
    const uint8_t* r = block.data() + off;
    auto* u = new CUserListElem;
    // Old offsets: login name 0, password 64, full name 256, access 384, spare 388.
    GetText(r, 64, u->loginName, sizeof u->loginName);
    GetText(r + 256, 128, u->fullName, sizeof u->fullName);
    u->access = Get32(r + 384);
    u->spare = Get32(r + 388);
    char password[193];
    GetText(r + 64, 192, password, sizeof password);
    // A password the log-in could never take (empty, or over 127) stays unset.
    SetUserPassword(u, MaxPassword, password);
    explicit_bzero(password, sizeof password);
    parsed.Append(u);
  }
  explicit_bzero(block.data(), block.size());
  users->AppendList(&parsed);
  return ufLegacy;
}

// The caller must keep the list unchanged during the call, since the buffer is sized from count
// before the walk fills it. The caller releases the buffer with free.
void FormatUserFile(vlist::CList* users, uint64_t* size, uint8_t** data) {
  const uint64_t n = users->count;
  *size = 32 + n * UserRecordSize;
  auto* out = static_cast<uint8_t*>(calloc(size_t(*size), 1));
  if (!out) abort();
  memcpy(out, UserFileMagic, 32);
  uint8_t* r = out + 32;
  vlist::CListElem* e = nullptr;
  for (BOOLEAN more = users->GetFirst(&e); more; more = users->GetNext(&e), r += UserRecordSize) {
    const auto* u = static_cast<const CUserListElem*>(e);
    PutText(r, 64, u->loginName);
    PutText(r + 64, 128, u->fullName);
    Put32(r + 192, u->access);
    Put32(r + 196, u->spare);
    // Without a password, count, flag, salt and hash are written as zeros, so leftovers in the
    // user do not reach the file.
    Put32(r + 200, u->hasPassword ? u->iterations : 0);
    Put32(r + 204, u->hasPassword ? kFlagPassword : 0);
    if (u->hasPassword) {
      memcpy(r + 208, u->salt, 16);
      memcpy(r + 224, u->hash, 32);
    }
  }
  *data = out;
}

// Replaces the users by those in the file. A file that cannot be opened gives ufMissing, an
// unreadable or malformed one ufInvalid; in both cases the present list stays.
TUserFileStatus LoadUserFile(const char* path, vlist_ex::CSynchronizedList* users) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ufMissing;
  struct stat st {};
  std::vector<uint8_t> bytes;
  // Limits the memory taken by the larger of the two layouts' maxima; ParseUserFile then applies
  // the limit of the layout it finds.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 32 &&
            uint64_t(st.st_size) <= (kMaxFileSize > kMaxLegacySize ? kMaxFileSize : kMaxLegacySize);
  if (ok) {
    bytes.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t r = read(fd, bytes.data() + got, bytes.size() - got);
      if (r < 0 && errno == EINTR) continue;
      // A result of 0 before the expected size means the file became shorter after fstat, which
      // the count check below refuses.
      if (r <= 0) break;
      got += size_t(r);
    }
    ok = got == bytes.size();
  }
  close(fd);
  if (!ok) return ufInvalid;
  vlist::CList parsed;
  const TUserFileStatus status = ParseUserFile(bytes.data(), bytes.size(), &parsed);
  explicit_bzero(bytes.data(), bytes.size());
  if (status != ufLoaded && status != ufLegacy) return status;
  // Reading and hashing are done by now, so the lock is held just for the exchange, and others see
  // either the old list or the new one.
  users->Enter();
  users->DisposeList();
  users->AppendList(&parsed);
  users->Leave();
  return status;
}

int SaveUserFile(const char* path, vlist_ex::CSynchronizedList* users) {
  uint64_t size = 0;
  uint8_t* data = nullptr;
  // The list is locked while it is turned into bytes, not while the disk is written.
  users->Enter();
  FormatUserFile(users, &size, &data);
  users->Leave();
  // Owner only from the first byte, whatever the old file allowed.
  const int err = winfile::WriteFileAtomic(path, data, size_t(size), 0600, true);
  free(data);
  return err;
}

// Builds the file's path from the user's AppData folder. path must hold high + 1 characters; on
// failure it is set to an empty string.
BOOLEAN UserFilePath(uint32_t high, char* path) {
  static const char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  char folder[260] = "";
  vscan::CRegScannerA reg;
  if (reg.Init(0, "", uint32_t(strlen(kShellFolders)), kShellFolders, HKEY_CURRENT_USER)) {
    reg.GetKeyStr(7, "AppData", 259, folder);
    reg.Done();
  }
  if (!folder[0]) {
    path[0] = 0;
    return FALSE;
  }
  const int n = snprintf(path, size_t(high) + 1, "%s/TAVO/web_server_users.dat", folder);
  // snprintf returns the length it needed. With high = 99 a path of 99 characters fits beside its
  // NUL, while one of 100 was cut and is refused.
  if (n < 0 || uint32_t(n) > high) {
    path[0] = 0;
    return FALSE;
  }
  return TRUE;
}

}  // namespace qhttpd
