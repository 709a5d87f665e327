// The per-user registry store (see win/registry.h).
//
// File format, one record a line:
//   TAVO registry 1
//   K HKCU\Software\Name       a key (components %XX-escaped)
//   V <type> <hex data|-> name  a value of the key above (name %XX-escaped)
#include "win/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "internal.h"
#include "win/atomicfile.h"
#include "win/error.h"

namespace {

// Keeps a registry tree for two roots in memory and mirrors it in one text file under the user's
// config folder. The exported functions turn names into UTF-8 and pass them to shared operations,
// which work on a single State under gMutex. A read first brings the tree up to date with the
// file. A change takes the lock file, refreshes, alters the tree and rewrites the whole file,
// unless a batch is open, in which case the rewrite waits for the outermost commit. Handles store
// a root and a path, not a node, because a refresh may rebuild the tree at any call.
constexpr DWORD kMaxKeyName = 255;
// Both name limits are compared with std::string sizes, so they count UTF-8 bytes, not characters:
// a key name of two-byte letters may hold 127 of them.
constexpr DWORD kMaxValueName = 16383;
// 256 MiB. A larger file fails to load and is handled like one that does not parse.
constexpr uint64_t kMaxStoreFile = 256ull << 20;
const char kHeader[] = "TAVO registry 1";
// Path below HKCU of the key that AddAnswers fills in, one element a level.
const char* const kShellFolders[] = {"Software", "Microsoft", "Windows", "CurrentVersion",
                                     "Explorer", "Shell Folders"};

// Lowers ASCII letters only, so names match without regard to case in A to Z, while the bytes of
// other UTF-8 characters must match exactly.
std::string Fold(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

// One named value. An empty name is valid and is stored and found like any other.
struct Value {
  std::string name;
  DWORD type = REG_NONE;
  std::string data;
  bool virt = false;  // answered, never saved
};

// One key and, through subs, the owner of everything below it. The map is keyed by the folded name
// while name keeps the spelling first used, so "Software" and "SOFTWARE" are one key.
struct Node {
  std::string name;
  std::map<std::string, std::unique_ptr<Node>> subs;  // by folded name
  std::vector<Value> values;
  bool virt = false;  // made only to hold answered values

  // Returns a pointer into the tree, valid only until the subkey is erased or the tree is cleared,
  // so it must not be kept after gMutex is released.
  Node* Sub(const std::string& n) {
    auto it = subs.find(Fold(n));
    return it == subs.end() ? nullptr : it->second.get();
  }
  // Linear search on folded names. The pointer goes stale once values grows or shrinks.
  Value* Val(const std::string& n) {
    const std::string f = Fold(n);
    for (Value& v : values)
      if (Fold(v.name) == f) return &v;
    return nullptr;
  }
};

// What an HKEY other than a root points to. The path is walked again on each use, so a handle
// outlives a rebuild of the tree and can report that its key has gone.
struct KeyHandle {
  int root;  // 0 HKCR, 1 HKCU
  std::vector<std::string> path;
  REGSAM access;
};

struct State {
  // False makes the next operation take the config folder from the environment;
  // WinRegistrySetConfigFolder sets it to bypass that.
  bool envRead = false;
  std::string config;  // empty: nothing saved
  // Indexed by KeyHandle::root: 0 for HKCR, 1 for HKCU.
  Node roots[2];
  bool loaded = false;
  // The file exists but could not be read or parsed. The tree then holds no saved keys, and
  // SaveNow moves the file aside before writing.
  bool corrupt = false;
  // Whether the last load or save saw a file; fileStat is compared only when this is true.
  bool haveFile = false;
  struct stat fileStat {};
  // The handles now open. An HKEY from a caller is looked up here before it is dereferenced.
  std::unordered_set<KeyHandle*> handles;
  // A batch holds the store's lock and keeps its changes in memory until the
  // commit writes them in one rewrite.
  int batchDepth = 0;
  // Set when a change inside the batch still has to be written; without it the commit leaves the
  // file alone.
  bool batchDirty = false;
  // Owned: created by the outermost begin and deleted by the outermost end. Writing "class" here
  // also declares WriteLock, which is defined further down.
  class WriteLock* batchLock = nullptr;
};

// Guards State and everything reachable from it. It is not recursive, so code that runs under it,
// such as the callbacks given to Change, must not call an operation that locks it again.
std::mutex gMutex;
State& S() {
  static State* s = new State;  // outlives every static destructor that might close keys
  return *s;
}

std::string StoreDir(State& s) { return s.config + "/TAVO"; }
std::string StoreFile(State& s) { return StoreDir(s) + "/registry"; }

// Takes XDG_CONFIG_HOME only if it is an absolute path, otherwise HOME plus "/.config". With
// neither, config stays empty and the registry lives in memory only. Trailing slashes are cut, but
// a lone "/" is kept.
void ReadEnvironment(State& s) {
  s.envRead = true;
  s.config.clear();
  const char* xdg = getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') {
    s.config = xdg;
  } else {
    const char* home = getenv("HOME");
    if (home && home[0]) s.config = std::string(home) + "/.config";
  }
  while (s.config.size() > 1 && s.config.back() == '/') s.config.pop_back();
}

// ---- text of the store ----

bool NeedsEscape(unsigned char c, bool key) {
  // Control characters would break the one-record-a-line format and '%' starts an escape. A
  // backslash separates key names, so it is escaped in keys but stays as it is in value names.
  return c < 0x20 || c == 0x7F || c == '%' || (key && c == '\\');
}

// Appends to out, which lets Serialize build a line in place. The name "a%b" becomes "a%25b";
// bytes from 0x80 up pass through unchanged.
void Escape(std::string& out, const std::string& s, bool key) {
  static const char hex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (NeedsEscape(c, key)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A key name holds no NUL and no backslash, a value name no NUL: the API
// could never open what holds them.
bool Unescape(const std::string& s, std::string& out, bool key) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == 0) return false;
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must be present: for "%4" the size is 2 and i + 2 is 2, so the text is refused.
    if (i + 2 >= s.size()) return false;
    const int h = HexDigit(s[i + 1]), l = HexDigit(s[i + 2]);
    if (h < 0 || l < 0) return false;
    const char c = char(h * 16 + l);
    if (c == 0 || (key && c == '\\')) return false;
    out += c;
    i += 2;
  }
  return true;
}

// Writes a key before its subkeys, depth first. The path handed down is already escaped, so only
// the child's own name is escaped at each level.
void Serialize(const Node& n, const std::string& path, std::string& out) {
  // A key that exists only for answered values gets no record of its own, but its subkeys are
  // still visited because a real key may lie below it.
  if (!n.virt) {
    out += "K ";
    out += path;
    out += '\n';
    static const char hex[] = "0123456789abcdef";
    for (const Value& v : n.values) {
      if (v.virt) continue;
      out += "V ";
      out += std::to_string(v.type);
      out += ' ';
      // The dash keeps the data field from being empty, so Parse can still split the line at its
      // spaces. The data bytes 48 69 00 are written as 486900.
      if (v.data.empty()) out += '-';
      for (unsigned char c : v.data) {
        out += hex[c >> 4];
        out += hex[c & 15];
      }
      out += ' ';
      Escape(out, v.name, false);
      out += '\n';
    }
  }
  for (const auto& [k, sub] : n.subs) {
    std::string p = path + "\\";
    Escape(p, sub->name, true);
    Serialize(*sub, p, out);
  }
}

// Fills the roots record by record and returns false at the first malformed one. The nodes added
// up to then remain, so the caller has to clear the tree on failure.
bool Parse(const std::string& text, Node roots[2]) {
  size_t pos = 0;
  bool first = true;
  Node* current = nullptr;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // Each record ends in a newline, so a last line without one means the file was truncated, and
    // the whole text is refused.
    if (end == std::string::npos) return false;  // cut off
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (first) {
      if (line != kHeader) return false;
      first = false;
      continue;
    }
    if (line.size() < 2 || line[1] != ' ') return false;
    if (line[0] == 'K') {
      std::string rest = line.substr(2);
      std::vector<std::string> parts;
      size_t p = 0;
      for (;;) {
        size_t q = rest.find('\\', p);
        std::string raw = rest.substr(p, q == std::string::npos ? std::string::npos : q - p), name;
        // Unescaping comes after the split at backslashes, and the length limit applies to the
        // unescaped name. An empty part, as in a doubled backslash, is an error here, whereas
        // SplitPath skips it.
        if (!Unescape(raw, name, true) || name.empty() || name.size() > kMaxKeyName) return false;
        parts.push_back(name);
        if (q == std::string::npos) break;
        p = q + 1;
      }
      int root;
      if (parts[0] == "HKCR") root = 0;
      else if (parts[0] == "HKCU") root = 1;
      else return false;
      current = &roots[root];
      for (size_t i = 1; i < parts.size(); ++i) {
        // Missing parents are created on the way, so a key's record need not follow one for its
        // parent, and a repeated key record just selects the same node again.
        Node* sub = current->Sub(parts[i]);
        if (!sub) {
          auto n = std::make_unique<Node>();
          n->name = parts[i];
          sub = n.get();
          current->subs[Fold(parts[i])] = std::move(n);
        }
        current = sub;
      }
    } else if (line[0] == 'V') {
      // A value belongs to the latest key record, so one that comes before any key is refused.
      if (!current) return false;
      size_t a = line.find(' ', 2);
      if (a == std::string::npos) return false;
      size_t b = line.find(' ', a + 1);
      if (b == std::string::npos) return false;
      const std::string typeText = line.substr(2, a - 2), hexText = line.substr(a + 1, b - a - 1);
      // At most ten digits are let through, so std::stoull can neither throw nor overflow;
      // 4294967296 has ten digits and is caught by the range check that follows.
      if (typeText.empty() || typeText.size() > 10 ||
          typeText.find_first_not_of("0123456789") != std::string::npos)
        return false;
      const unsigned long long type = std::stoull(typeText);
      if (type > 0xFFFFFFFFull) return false;
      Value v;
      v.type = DWORD(type);
      if (hexText != "-") {
        if (hexText.empty() || hexText.size() % 2) return false;
        v.data.reserve(hexText.size() / 2);
        for (size_t i = 0; i < hexText.size(); i += 2) {
          const int h = HexDigit(hexText[i]), l = HexDigit(hexText[i + 1]);
          if (h < 0 || l < 0) return false;
          v.data += char(h * 16 + l);
        }
      }
      // The name is everything after the third space, so it may itself contain spaces. It may also
      // be empty: the record then ends in that space, which must still be there.
      if (!Unescape(line.substr(b + 1), v.name, false) || v.name.size() > kMaxValueName) return false;
      // When names repeat without regard to case, the last record wins but keeps the first one's
      // position in the list.
      if (Value* old = current->Val(v.name)) *old = v;
      else current->values.push_back(std::move(v));
    } else {
      return false;
    }
  }
  // Still true for an empty text, which therefore counts as malformed because the header is
  // missing.
  return !first;
}

// ---- loading, answered values, saving ----

void Clear(State& s) {
  for (Node& r : s.roots) {
    r.subs.clear();
    r.values.clear();
  }
}

// Puts the config folder into the tree as the AppData value under HKCU's Shell Folders key, after
// each load. Keys that have to be made for it are marked virt so that they do not reach the file.
void AddAnswers(State& s) {
  if (s.config.empty()) return;
  Node* n = &s.roots[1];
  for (const char* part : kShellFolders) {
    Node* sub = n->Sub(part);
    if (!sub) {
      auto made = std::make_unique<Node>();
      made->name = part;
      made->virt = true;
      sub = made.get();
      n->subs[Fold(part)] = std::move(made);
    }
    n = sub;
  }
  Value v;
  v.name = "AppData";
  v.type = REG_SZ;
  // String data is stored with its terminating NUL, as a caller of the query functions would
  // expect it.
  v.data = s.config + std::string(1, '\0');
  v.virt = true;
  // The answer replaces a value of that name read from the file, and since it is virt, the next
  // save leaves that record out.
  if (Value* old = n->Val(v.name)) *old = v;
  else n->values.push_back(v);
}

// Compares inode, device, size and modification time to the nanosecond, so a store replaced by
// another process is noticed without reading it.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool ReadAll(int fd, std::string& out) {
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, size_t(n));
    // Checked after each block, so at most one 64 KiB block beyond the limit is held in memory.
    if (out.size() > kMaxStoreFile) return false;
  }
}

// Brings the in-memory tree up to date with the file.
void Refresh(State& s) {
  if (!s.envRead) ReadEnvironment(s);
  // With no folder there is nothing to reload: the tree is cleared once and then keeps its changes
  // for the life of the process or until the folder is set.
  if (s.config.empty()) {
    if (!s.loaded) {
      Clear(s);
      s.loaded = true;
    }
    return;
  }
  struct stat st {};
  const std::string file = StoreFile(s);
  if (stat(file.c_str(), &st) != 0) {
    // If a file was known and is now gone, its keys go too. If there was none before, the tree is
    // left alone, which preserves batch changes made before the first write.
    if (!s.loaded || s.haveFile) {
      Clear(s);
      s.haveFile = false;
      s.corrupt = false;
      s.loaded = true;
      AddAnswers(s);
    }
    return;
  }
  // An unchanged file leaves the tree untouched. Besides saving a parse, this keeps the unsaved
  // changes of an open batch, which exist only in memory.
  if (s.loaded && s.haveFile && SameFile(st, s.fileStat)) return;
  Clear(s);
  s.loaded = true;
  s.haveFile = true;
  s.corrupt = false;
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  std::string text;
  // fstat on the open descriptor replaces the earlier result, so the recorded state is that of the
  // file actually read, even if the path was replaced between stat and open.
  if (fd < 0 || fstat(fd, &st) != 0 || !ReadAll(fd, text) || !Parse(text, s.roots)) {
    Clear(s);
    s.corrupt = true;
  }
  if (fd >= 0) close(fd);
  // Recorded for an unreadable file as well, so the same bad file is not parsed again on every
  // call.
  s.fileStat = st;
  AddAnswers(s);
}

// Creates each prefix of the path in turn: for "/a/b" first "/a", then "/a/b". The search starts
// one past the last slash found, which skips the leading one. EEXIST is accepted even for a
// non-directory, so the final stat decides.
bool MakeDirs(const std::string& dir) {
  std::string part;
  size_t p = 0;
  while (p != std::string::npos) {
    p = dir.find('/', p + 1);
    part = dir.substr(0, p);
    if (part.empty()) continue;
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes the tree over the store; an errno value, 0 on success.
int SaveNow(State& s) {
  if (s.config.empty()) return 0;
  std::string text = std::string(kHeader) + "\n";
  Serialize(s.roots[0], "HKCR", text);
  Serialize(s.roots[1], "HKCU", text);
  const std::string file = StoreFile(s);
  // An unreadable store is renamed to registry.bad before the new one is written, so its contents
  // are kept; an older registry.bad is overwritten. If the rename fails, nothing is written.
  if (s.corrupt && s.haveFile) {
    const std::string bad = StoreDir(s) + "/registry.bad";
    if (rename(file.c_str(), bad.c_str()) != 0) return errno;
    s.corrupt = false;
  }
  if (const int err = winfile::WriteFileAtomic(file.c_str(), text.data(), text.size(), 0600)) return err;
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return errno;
  // Remembering the state of the file just written stops the next Refresh from reading it back.
  s.fileStat = st;
  s.haveFile = true;
  return 0;
}

// Inside a batch a change only marks the tree for the commit.
int Save(State& s) {
  if (s.batchDepth > 0) {
    s.batchDirty = true;
    return 0;
  }
  return SaveNow(s);
}

// Holds the store's lock file for one change (a batch holds it already).
class WriteLock {
 public:
  explicit WriteLock(State& s, bool forBatch = false) {
    // Inside a batch the lock is already held through another descriptor, and a second flock on a
    // new one would wait for it forever. Without a config folder there is no file to protect. In
    // both cases Error() is 0.
    if (s.config.empty() || (s.batchDepth > 0 && !forBatch)) return;
    if (!MakeDirs(StoreDir(s))) {
      err_ = errno ? errno : EACCES;
      return;
    }
    // A separate file is locked because the store itself gets replaced, and a flock belongs to the
    // opened file, not to its name.
    const std::string lock = StoreDir(s) + "/registry.lock";
    fd_ = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      err_ = errno;
      return;
    }
    // Blocks until other holders let go; a signal only restarts the wait. The callers hold gMutex
    // meanwhile, so other threads' operations wait too.
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        err_ = errno;
        return;
      }
    }
  }
  ~WriteLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }
  int Error() const { return err_; }

 private:
  int fd_ = -1;
  int err_ = 0;
};

// ---- handles and paths ----

bool SplitPath(const std::string& sub, std::vector<std::string>& parts) {
  size_t p = 0;
  while (p <= sub.size()) {
    size_t q = sub.find('\\', p);
    if (q == std::string::npos) q = sub.size();
    if (q > p) {
      if (q - p > kMaxKeyName) return false;
      parts.push_back(sub.substr(p, q - p));
    }
    p = q + 1;
  }
  return true;
}

// The handle's root and path; false for an unknown handle.
bool Resolve(State& s, HKEY key, KeyHandle& out) {
  if (key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER) {
    out.root = key == HKEY_CLASSES_ROOT ? 0 : 1;
    out.path.clear();
    out.access = KEY_ALL_ACCESS;
    return true;
  }
  auto* h = reinterpret_cast<KeyHandle*>(key);
  // The pointer is only compared with the set, not followed, until it is known to be an open
  // handle.
  if (!s.handles.count(h)) return false;
  out = *h;
  return true;
}

// Returns null as soon as a part is missing; an empty path gives the root itself, which always
// exists.
Node* Walk(State& s, int root, const std::vector<std::string>& path) {
  Node* n = &s.roots[root];
  for (const std::string& part : path) {
    n = n->Sub(part);
    if (!n) return nullptr;
  }
  return n;
}

bool StoreWritable(State& s) {
  if (s.config.empty()) return true;
  const std::string dir = StoreDir(s);
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) return access(dir.c_str(), W_OK) == 0;
  return true;  // made on the first write
}

LSTATUS FromErrno(int err) { return LSTATUS(WinErrorFromErrno(err)); }

HKEY NewHandle(State& s, int root, std::vector<std::string> path, REGSAM access) {
  auto* h = new KeyHandle{root, std::move(path), access};
  s.handles.insert(h);
  return reinterpret_cast<HKEY>(h);
}

// ---- the operations on UTF-8 names ----

LSTATUS OpenKey(HKEY key, const std::string& sub, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(gMutex);
  State& s = S();
  Refresh(s);
  KeyHandle base;
  if (!Resolve(s, key, base)) return ERROR_INVALID_HANDLE;
  std::vector<std::string> path = base.path;
  if (!SplitPath(sub, path)) return ERROR_INVALID_PARAMETER;
  // Tells a missing subkey from a handle whose own key has been deleted since it was opened. A
  // root cannot be deleted, so an empty base path skips the second walk.
  if (!Walk(s, base.root, path)) return base.path.empty() || Walk(s, base.root, base.path)
                                            ? ERROR_FILE_NOT_FOUND
                                            : ERROR_KEY_DELETED;
  // Write access is refused at opening, so a caller learns at once that the store's directory is
  // read-only and not at the first change.
  if ((access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) && !StoreWritable(s)) return ERROR_ACCESS_DENIED;
  *result = NewHandle(s, base.root, std::move(path), access);
  return ERROR_SUCCESS;
}

LSTATUS CreateKey(HKEY key, const std::string& sub, REGSAM access, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(gMutex);
  State& s = S();
  if (!s.envRead) ReadEnvironment(s);
  KeyHandle base;
  if (!Resolve(s, key, base)) return ERROR_INVALID_HANDLE;
  std::vector<std::string> path = base.path;
  if (!SplitPath(sub, path)) return ERROR_INVALID_PARAMETER;
  Refresh(s);
  // A real key that already exists is opened without taking the lock file. A virt one goes on
  // below, because it must be made real and saved.
  if (Node* n = Walk(s, base.root, path); n && !n->virt) {
    if ((access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) && !StoreWritable(s)) return ERROR_ACCESS_DENIED;
    *result = NewHandle(s, base.root, std::move(path), access);
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  }
  WriteLock lock(s);
  if (lock.Error()) return FromErrno(lock.Error());
  // Another process may have changed the store before the lock was obtained, so the tree is
  // refreshed again and the key looked up afresh.
  Refresh(s);
  if (!base.path.empty() && !Walk(s, base.root, base.path)) return ERROR_KEY_DELETED;
  Node* n = &s.roots[base.root];
  bool made = false;
  for (const std::string& part : path) {
    Node* sub2 = n->Sub(part);
    if (!sub2) {
      auto node = std::make_unique<Node>();
      node->name = part;
      sub2 = node.get();
      n->subs[Fold(part)] = std::move(node);
      made = true;
    } else if (sub2->virt) {
      // Turning an answered key into a real one changes the file, so it is saved and reported as
      // newly created.
      sub2->virt = false;
      made = true;
    }
    n = sub2;
  }
  if (made) {
    if (int err = Save(s)) {
      // The new nodes are already in the tree; clearing loaded makes the next Refresh rebuild it
      // from the file.
      s.loaded = false;  // drop the change
      return FromErrno(err);
    }
  }
  *result = NewHandle(s, base.root, std::move(path), access);
  if (disposition) *disposition = made ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

// Looks a value up: ERROR_SUCCESS with a copy, or the error.
LSTATUS FindValue(HKEY key, const std::string& name, Value& out) {
  std::lock_guard<std::mutex> g(gMutex);
  State& s = S();
  Refresh(s);
  KeyHandle h;
  if (!Resolve(s, key, h)) return ERROR_INVALID_HANDLE;
  Node* n = Walk(s, h.root, h.path);
  if (!n) return ERROR_KEY_DELETED;
  Value* v = n->Val(name);
  if (!v) return ERROR_FILE_NOT_FOUND;
  out = *v;
  return ERROR_SUCCESS;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Hands data out under the size rules of the query functions.
LSTATUS GiveData(const std::string& data, DWORD type, LPDWORD typeOut, LPBYTE buf, LPDWORD size) {
  if (buf && !size) return ERROR_INVALID_PARAMETER;
  if (typeOut) *typeOut = type;
  if (!size) return ERROR_SUCCESS;
  if (data.size() > 0xFFFFFFFFull) return ERROR_INVALID_DATA;
  const DWORD need = DWORD(data.size());
  // Without a buffer only the size is reported. With one too small the needed size is stored and
  // no data is copied: for 10 bytes and a size of 4, the caller gets 10 and ERROR_MORE_DATA.
  if (!buf) {
    *size = need;
    return ERROR_SUCCESS;
  }
  if (*size < need) {
    *size = need;
    return ERROR_MORE_DATA;
  }
  if (need) memcpy(buf, data.data(), need);
  *size = need;
  return ERROR_SUCCESS;
}

// Applies a change to the key of the handle under the lock, then saves.
template <class F>
LSTATUS Change(HKEY key, bool needSet, F&& apply) {
  // The handle and its access are checked before the lock file is touched. The refresh follows the
  // lock, so the change is applied to the latest contents and does not undo another process's
  // write. WriteLock is declared after the guard and so is released before gMutex.
  std::lock_guard<std::mutex> g(gMutex);
  State& s = S();
  if (!s.envRead) ReadEnvironment(s);
  KeyHandle h;
  if (!Resolve(s, key, h)) return ERROR_INVALID_HANDLE;
  if (needSet && !(h.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  WriteLock lock(s);
  if (lock.Error()) return FromErrno(lock.Error());
  Refresh(s);
  Node* n = Walk(s, h.root, h.path);
  if (!n) return h.path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  bool changed = false;
  // The callback must leave the tree as it was when it returns an error or leaves changed false,
  // since neither case saves or reloads.
  LSTATUS r = apply(s, h, n, changed);
  if (r != ERROR_SUCCESS || !changed) return r;
  if (int err = Save(s)) {
    s.loaded = false;
    return FromErrno(err);
  }
  return ERROR_SUCCESS;
}

LSTATUS SetValue(HKEY key, const std::string& name, DWORD type, std::string data) {
  if (name.size() > kMaxValueName) return ERROR_INVALID_PARAMETER;
  return Change(key, true, [&](State&, KeyHandle& h, Node* n, bool& changed) -> LSTATUS {
    Value* v = n->Val(name);
    // Answered values cannot be overwritten, as they are not saved and would return at the next
    // load.
    if (v && v->virt) return ERROR_ACCESS_DENIED;
    if (!v) {
      n->values.push_back(Value{name, type, std::string(), false});
      // Taken again from the vector because push_back may have moved its elements.
      v = &n->values.back();
    }
    v->type = type;
    v->data = std::move(data);
    // A key made only for answered values becomes a real one.
    State& s = S();
    // Every key on the path is made real, not only the last, so each gets its own record. Sub
    // cannot return null here: Change has just walked the same path.
    Node* p = &s.roots[h.root];
    for (const std::string& part : h.path) {
      p = p->Sub(part);
      p->virt = false;
    }
    changed = true;
    return ERROR_SUCCESS;
  });
}

LSTATUS DeleteValue(HKEY key, const std::string& name) {
  return Change(key, true, [&](State&, KeyHandle&, Node* n, bool& changed) -> LSTATUS {
    const std::string f = Fold(name);
    for (size_t i = 0; i < n->values.size(); ++i) {
      if (Fold(n->values[i].name) != f) continue;
      // Refused because AddAnswers would put the value back at the next load.
      if (n->values[i].virt) return ERROR_ACCESS_DENIED;
      n->values.erase(n->values.begin() + long(i));
      changed = true;
      return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

// Deletes the key named below the handle, or the handle's own key if sub has no parts. Open
// handles to it stay in the set and answer ERROR_KEY_DELETED when used later.
LSTATUS DeleteKey(HKEY key, const std::string& sub) {
  std::vector<std::string> rel;
  if (!SplitPath(sub, rel)) return ERROR_INVALID_PARAMETER;
  return Change(key, false, [&](State& s, KeyHandle& h, Node*, bool& changed) -> LSTATUS {
    std::vector<std::string> path = h.path;
    path.insert(path.end(), rel.begin(), rel.end());
    if (path.empty()) return ERROR_ACCESS_DENIED;  // a root
    std::vector<std::string> parentPath(path.begin(), path.end() - 1);
    Node* parent = Walk(s, h.root, parentPath);
    Node* n = parent ? parent->Sub(path.back()) : nullptr;
    if (!n) return ERROR_FILE_NOT_FOUND;
    // Only a key without subkeys can go, so callers must delete from the bottom up.
    if (!n->subs.empty()) return ERROR_ACCESS_DENIED;
    // The key that holds an answered value stays, and so do its parents, since they have a subkey.
    for (const Value& v : n->values)
      if (v.virt) return ERROR_ACCESS_DENIED;
    parent->subs.erase(Fold(path.back()));
    changed = true;
    return ERROR_SUCCESS;
  });
}

// Subkey (subkeys true) or value number index: its name, and for a value its copy.
LSTATUS EnumEntry(HKEY key, DWORD index, bool subkeys, std::string& name, Value* value) {
  std::lock_guard<std::mutex> g(gMutex);
  State& s = S();
  Refresh(s);
  KeyHandle h;
  if (!Resolve(s, key, h)) return ERROR_INVALID_HANDLE;
  Node* n = Walk(s, h.root, h.path);
  if (!n) return ERROR_KEY_DELETED;
  if (subkeys) {
    if (index >= n->subs.size()) return ERROR_NO_MORE_ITEMS;
    auto it = n->subs.begin();
    std::advance(it, long(index));
    name = it->second->name;
    return ERROR_SUCCESS;
  }
  if (index >= n->values.size()) return ERROR_NO_MORE_ITEMS;
  name = n->values[index].name;
  if (value) *value = n->values[index];
  return ERROR_SUCCESS;
}

template <class Ch>
LSTATUS GiveName(const std::basic_string<Ch>& name, Ch* buf, LPDWORD size) {
  if (!buf || !size) return ERROR_INVALID_PARAMETER;
  // The size counts characters and must include room for the NUL, but comes back without it:
  // "Name" needs at least 5 and returns 4. When the buffer is too small, the size is left as it
  // was.
  if (name.size() + 1 > *size) return ERROR_MORE_DATA;
  memcpy(buf, name.data(), name.size() * sizeof(Ch));
  buf[name.size()] = 0;
  *size = DWORD(name.size());
  return ERROR_SUCCESS;
}

// The A forms take their bytes as UTF-8 without conversion; a null name is the same as an empty
// one.
std::string N8(LPCSTR s) { return s ? std::string(s) : std::string(); }
std::string N16(LPCWSTR s) { return winimpl::Utf16ToUtf8(s); }

// String data in UTF-16 for the W forms.
std::string ToWideData(const std::string& d) {
  std::u16string w = winimpl::Utf8ToUtf16(d.data(), d.size());
  return std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2);
}
std::string FromWideData(const BYTE* data, DWORD size) {
  if (!data) return std::string();
  // An odd last byte is dropped: 7 bytes give 3 units, and 6 bytes are copied.
  std::u16string w(size / 2, u'\0');
  memcpy(w.data(), data, (size / 2) * 2);
  return winimpl::Utf16ToUtf8(w.data(), w.size());
}

// Only this machine can be reached, named by a null or empty string. The result is the predefined
// root itself, so nothing is allocated and closing it does nothing.
LSTATUS Connect(bool local, HKEY root, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  if (!local) return ERROR_BAD_NETPATH;
  if (root != HKEY_CURRENT_USER && root != HKEY_CLASSES_ROOT) return ERROR_INVALID_HANDLE;
  *result = root;
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegConnectRegistryA(LPCSTR machine, HKEY root, PHKEY result) {
  return Connect(!machine || !machine[0], root, result);
}
LSTATUS RegConnectRegistryW(LPCWSTR machine, HKEY root, PHKEY result) {
  return Connect(!machine || !machine[0], root, result);
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
  return OpenKey(key, N8(subKey), access, result);
}
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result) {
  return OpenKey(key, N16(subKey), access, result);
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access,
                        const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition) {
  return CreateKey(key, N8(subKey), access, result, disposition);
}
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access,
                        const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition) {
  return CreateKey(key, N16(subKey), access, result, disposition);
}

LSTATUS RegCloseKey(HKEY key) {
  if (key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> g(gMutex);
  auto* h = reinterpret_cast<KeyHandle*>(key);
  // Erasing from the set doubles as the check that the handle is open; only then is it deleted.
  if (!S().handles.erase(h)) return ERROR_INVALID_HANDLE;
  delete h;
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  Value v;
  LSTATUS r = FindValue(key, N8(name), v);
  if (r != ERROR_SUCCESS) return r;
  return GiveData(v.data, v.type, type, data, dataSize);
}
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  Value v;
  LSTATUS r = FindValue(key, N16(name), v);
  if (r != ERROR_SUCCESS) return r;
  // String types are stored as UTF-8 and converted here, so sizes are in bytes of UTF-16; other
  // types are passed on byte for byte.
  return GiveData(IsStringType(v.type) ? ToWideData(v.data) : v.data, v.type, type, data, dataSize);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  if (!data && dataSize) return ERROR_INVALID_PARAMETER;
  return SetValue(key, N8(name), type, data ? std::string(reinterpret_cast<const char*>(data), dataSize)
                                            : std::string());
}
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  if (!data && dataSize) return ERROR_INVALID_PARAMETER;
  // Strings are converted to UTF-8 so that the A and W forms share one stored value.
  std::string d = IsStringType(type) ? FromWideData(data, dataSize)
                  : data            ? std::string(reinterpret_cast<const char*>(data), dataSize)
                                    : std::string();
  return SetValue(key, N16(name), type, std::move(d));
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR name) { return DeleteValue(key, N8(name)); }
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) { return DeleteValue(key, N16(name)); }
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) { return DeleteKey(key, N8(subKey)); }
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) { return DeleteKey(key, N16(subKey)); }

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR keyClass,
                      LPDWORD classSize, FILETIME* lastWrite) {
  std::string n;
  LSTATUS r = EnumEntry(key, index, true, n, nullptr);
  if (r != ERROR_SUCCESS) return r;
  // Keys store no class and no write time, so these outputs are an empty string and zero. They are
  // filled in even if the name then proves too long for its buffer.
  if (keyClass && classSize && *classSize) keyClass[0] = 0;
  if (classSize) *classSize = 0;
  if (lastWrite) *lastWrite = FILETIME{0, 0};
  return GiveName(n, name, nameSize);
}
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD, LPWSTR keyClass,
                      LPDWORD classSize, FILETIME* lastWrite) {
  std::string n;
  LSTATUS r = EnumEntry(key, index, true, n, nullptr);
  if (r != ERROR_SUCCESS) return r;
  if (keyClass && classSize && *classSize) keyClass[0] = 0;
  if (classSize) *classSize = 0;
  if (lastWrite) *lastWrite = FILETIME{0, 0};
  return GiveName(winimpl::Utf8ToUtf16(n.data(), n.size()), name, nameSize);
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPDWORD type,
                      LPBYTE data, LPDWORD dataSize) {
  std::string n;
  Value v;
  LSTATUS r = EnumEntry(key, index, false, n, &v);
  if (r != ERROR_SUCCESS) return r;
  // The name goes first: if its buffer is too small, the type, data and data size are left
  // untouched.
  r = GiveName(n, name, nameSize);
  if (r != ERROR_SUCCESS) return r;
  return GiveData(v.data, v.type, type, data, dataSize);
}
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD, LPDWORD type,
                      LPBYTE data, LPDWORD dataSize) {
  std::string n;
  Value v;
  LSTATUS r = EnumEntry(key, index, false, n, &v);
  if (r != ERROR_SUCCESS) return r;
  r = GiveName(winimpl::Utf8ToUtf16(n.data(), n.size()), name, nameSize);
  if (r != ERROR_SUCCESS) return r;
  return GiveData(IsStringType(v.type) ? ToWideData(v.data) : v.data, v.type, type, data, dataSize);
}

// Switches the store to another folder, or back to the environment when folder is null; an empty
// string means nothing is saved. The tree is dropped and loads again at the next use. Open handles
// remain, and their paths are then looked up in the new store.
void WinRegistrySetConfigFolder(LPCSTR folder) {
  std::lock_guard<std::mutex> g(gMutex);
  State& s = S();
  if (folder) {
    s.envRead = true;
    s.config = folder;
    while (s.config.size() > 1 && s.config.back() == '/') s.config.pop_back();
  } else {
    s.envRead = false;
  }
  s.loaded = false;
  s.haveFile = false;
  s.corrupt = false;
  Clear(s);
}

LSTATUS WinRegistryBeginBatch() {
  std::lock_guard<std::mutex> g(gMutex);
  State& s = S();
  if (!s.envRead) ReadEnvironment(s);
  // Batches nest by counting; only the outermost takes the lock. The count belongs to the process,
  // so changes by other threads join the open batch.
  if (s.batchDepth > 0) {
    ++s.batchDepth;
    return ERROR_SUCCESS;
  }
  auto* lock = new WriteLock(s, true);
  if (const int err = lock->Error()) {
    delete lock;
    return FromErrno(err);
  }
  // Done under the lock, so the batch starts from the latest file, which no other holder of the
  // lock can change before the commit.
  Refresh(s);
  s.batchLock = lock;
  s.batchDepth = 1;
  s.batchDirty = false;
  return ERROR_SUCCESS;
}

namespace {
// Ends the outermost batch: writes (commit) or drops the changes.
LSTATUS EndBatch(bool commit) {
  std::lock_guard<std::mutex> g(gMutex);
  State& s = S();
  if (s.batchDepth == 0) return ERROR_INVALID_FUNCTION;
  // An inner end only lowers the count, whether it commits or aborts; the outermost one decides
  // for all the changes.
  if (--s.batchDepth > 0) return ERROR_SUCCESS;
  LSTATUS r = ERROR_SUCCESS;
  if (s.batchDirty) {
    // An abort uses ECANCELED merely to reach the branch that drops the tree; the caller still
    // gets ERROR_SUCCESS.
    const int err = commit ? SaveNow(s) : ECANCELED;
    if (err) {
      s.loaded = false;  // the store keeps what it had; re-read it
      s.haveFile = false;
      if (commit) r = FromErrno(err);
    }
  }
  s.batchDirty = false;
  // Released only after the write, so another process cannot get in between with a change that the
  // rewrite would lose.
  delete s.batchLock;
  s.batchLock = nullptr;
  return r;
}
}  // namespace

LSTATUS WinRegistryCommitBatch() { return EndBatch(true); }
void WinRegistryAbortBatch() { EndBatch(false); }

// Returns the full length without the NUL, even when the copy is cut. For "/home/u/.config" and a
// size of 8 the buffer gets "/home/u" and the result is 15, so a result not below size means it
// was truncated.
DWORD WinRegistryGetConfigFolder(LPSTR buffer, DWORD size) {
  std::lock_guard<std::mutex> g(gMutex);
  State& s = S();
  if (!s.envRead) ReadEnvironment(s);
  const DWORD n = DWORD(s.config.size());
  if (buffer && size) {
    const DWORD c = n < size ? n : size - 1;
    memcpy(buffer, s.config.data(), c);
    buffer[c] = 0;
  }
  return n;
}
