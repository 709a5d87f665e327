// The registry scanner (see basetools/vscan.h).
#include <cstring>
#include <string>

#include "basetools/vscan.h"
#include "runlib/Str.h"
#include "basetools/vscan_str.h"
#include "win/error.h"

namespace vscan {

namespace {

// DELETE is not among these rights: subkeys are removed by name through their parent's handle, not
// through their own.
constexpr REGSAM kReadWrite = 0x2001F;  // KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE
constexpr REGSAM kReadOnly = KEY_READ;

// The registry functions by character type; names as NUL-terminated strings.
struct RegA {
  typedef std::string S;
  // Copies the name into a string of its own, so that c_str() can give the registry functions the
  // terminator they expect even when s fills its field up to index h without one.
  static S Name(uint32_t h, const char* s) { return S(s, Str::LengthA(h, s)); }
  static LSTATUS Connect(const S& m, HKEY r, PHKEY out) { return RegConnectRegistryA(m.c_str(), r, out); }
  static LSTATUS Open(HKEY k, const S& sub, REGSAM a, PHKEY out) { return RegOpenKeyExA(k, sub.c_str(), 0, a, out); }
  // RegCreateKeyEx opens the key if it is already there, so this works for old and new keys alike
  // and leaves existing contents alone.
  static LSTATUS Create(HKEY k, const S& sub, PHKEY out) {
    return RegCreateKeyExA(k, sub.c_str(), 0, nullptr, 0, kReadWrite, nullptr, out, nullptr);
  }
  // size is in bytes, not characters: on entry the room in buf, on return the bytes of data. A
  // value larger than the room gives an error, not a cut result.
  static LSTATUS Query(HKEY k, const S& n, DWORD* type, void* buf, DWORD* size) {
    return RegQueryValueExA(k, n.c_str(), nullptr, type, static_cast<LPBYTE>(buf), size);
  }
  static LSTATUS Set(HKEY k, const S& n, DWORD type, const void* data, DWORD size) {
    return RegSetValueExA(k, n.c_str(), 0, type, static_cast<const BYTE*>(data), size);
  }
  static LSTATUS DelValue(HKEY k, const S& n) { return RegDeleteValueA(k, n.c_str()); }
  static LSTATUS DelKey(HKEY k, const S& n) { return RegDeleteKeyA(k, n.c_str()); }
  // size is in characters here. On entry it counts the room including the terminator, on return
  // the length without it, which is why ClearKey can build a string straight from name and size.
  static LSTATUS EnumKey(HKEY k, DWORD i, char* buf, DWORD* size) {
    return RegEnumKeyExA(k, i, buf, size, nullptr, nullptr, nullptr, nullptr);
  }
  static LSTATUS EnumValue(HKEY k, DWORD i, char* buf, DWORD* size) {
    return RegEnumValueA(k, i, buf, size, nullptr, nullptr, nullptr, nullptr);
  }
};

// Must offer the same members with the same meaning as RegA, since the templates below reach the
// registry only through R.
struct RegW {
  typedef std::u16string S;
  static S Name(uint32_t h, const WCHAR* s) { return S(s, Str::LengthW(h, s)); }
  static LSTATUS Connect(const S& m, HKEY r, PHKEY out) { return RegConnectRegistryW(m.c_str(), r, out); }
  static LSTATUS Open(HKEY k, const S& sub, REGSAM a, PHKEY out) { return RegOpenKeyExW(k, sub.c_str(), 0, a, out); }
  static LSTATUS Create(HKEY k, const S& sub, PHKEY out) {
    return RegCreateKeyExW(k, sub.c_str(), 0, nullptr, 0, kReadWrite, nullptr, out, nullptr);
  }
  static LSTATUS Query(HKEY k, const S& n, DWORD* type, void* buf, DWORD* size) {
    return RegQueryValueExW(k, n.c_str(), nullptr, type, static_cast<LPBYTE>(buf), size);
  }
  static LSTATUS Set(HKEY k, const S& n, DWORD type, const void* data, DWORD size) {
    return RegSetValueExW(k, n.c_str(), 0, type, static_cast<const BYTE*>(data), size);
  }
  static LSTATUS DelValue(HKEY k, const S& n) { return RegDeleteValueW(k, n.c_str()); }
  static LSTATUS DelKey(HKEY k, const S& n) { return RegDeleteKeyW(k, n.c_str()); }
  static LSTATUS EnumKey(HKEY k, DWORD i, WCHAR* buf, DWORD* size) {
    return RegEnumKeyExW(k, i, buf, size, nullptr, nullptr, nullptr, nullptr);
  }
  static LSTATUS EnumValue(HKEY k, DWORD i, WCHAR* buf, DWORD* size) {
    return RegEnumValueW(k, i, buf, size, nullptr, nullptr, nullptr, nullptr);
  }
};

// Picks the function set for a character type. The general template has no body, so any type other
// than char and WCHAR fails to compile.
template <class Ch>
struct RegOf;
template <>
struct RegOf<char> {
  typedef RegA T;
};
template <>
struct RegOf<WCHAR> {
  typedef RegW T;
};

// Opens a key for reading and writing, else for reading only.
template <class R>
HKEY OpenEither(HKEY base, const typename R::S& path) {
  // Falling back to read access lets settings be read from a key the user may not change; later
  // writes through that handle then fail on their own. The caller cannot tell from the result
  // which access it got, and closes the handle.
  HKEY k = nullptr;
  if (R::Open(base, path, kReadWrite, &k) == ERROR_SUCCESS) return k;
  if (R::Open(base, path, kReadOnly, &k) == ERROR_SUCCESS) return k;
  return nullptr;
}

// Deeper than any tree we write; a guard against a store that loops.
constexpr int kMaxDepth = 512;

// Depth first: every subkey (cleared first) and then every value. A subkey
// whose name cannot be opened as itself (empty, a NUL or a backslash in it)
// fails the clear instead of being taken for another key.
template <class R, class Ch>
bool ClearKey(HKEY key, int depth = 0) {
  // The top call has depth 0, so levels 0 to 512 are cleared and a key at level 513 makes the
  // whole clear fail.
  if (depth > kMaxDepth) return false;
  Ch name[128];
  // Index 0 is asked for each time because deleting a subkey moves the rest down; counting upwards
  // would skip every second one. The loop ends because each round either deletes one subkey or
  // returns.
  for (;;) {
    DWORD size = 128;
    const LSTATUS r = R::EnumKey(key, 0, name, &size);
    if (r != ERROR_SUCCESS) break;  // the end, or a name too long for the buffer
    const typename R::S sub(name, size);
    // An empty name would open this same key again and recurse into it, and a backslash would be
    // read as a path to a deeper key.
    if (sub.empty() || sub.find(Ch(0)) != R::S::npos || sub.find(Ch('\\')) != R::S::npos) return false;
    HKEY k = nullptr;
    if (R::Open(key, sub, kReadWrite, &k) != ERROR_SUCCESS) return false;
    // The subkey has to be emptied first, as RegDeleteKey refuses a key that still has subkeys.
    // Its handle is closed whether or not the clear worked, and a failure stops the work with the
    // keys deleted so far gone.
    const bool ok = ClearKey<R, Ch>(k, depth + 1);
    RegCloseKey(k);
    if (!ok || R::DelKey(key, sub) != ERROR_SUCCESS) return false;
  }
  // The same scheme for values: with values a, b and c, index 0 yields each in turn as the one
  // before it is deleted. An empty name is fine here, as it stands for the key's default value.
  for (;;) {
    DWORD size = 128;
    const LSTATUS r = R::EnumValue(key, 0, name, &size);
    if (r != ERROR_SUCCESS) break;
    if (R::DelValue(key, typename R::S(name, size)) != ERROR_SUCCESS) return false;
  }
  return true;
}

}  // namespace

// Makes the root current again. The rule the class keeps is that section is either the same handle
// as root or a second handle of its own, so it is closed here only when the two differ; otherwise
// root would be closed under its user.
template <class Ch>
void CRegScannerT<Ch>::CloseSection() {
  if (section && section != root) RegCloseKey(section);
  section = root;
}

// Opens an existing key as root, on another machine if computer is not empty. The old handles are
// closed first, so a failure leaves the scanner with no root and no section rather than with the
// previous ones.
template <class Ch>
BOOLEAN CRegScannerT<Ch>::vfInit(uint32_t computerHigh, const Ch* computer, uint32_t pathHigh, const Ch* path,
                                 HKEY predefined) {
  typedef typename RegOf<Ch>::T R;
  vfDone();
  HKEY base = predefined;
  const typename R::S machine = R::Name(computerHigh, computer);
  if (!machine.empty() && R::Connect(machine, predefined, &base) != ERROR_SUCCESS) return FALSE;
  // Bounds the path by a high index of 256, whatever larger bound the caller passes.
  const typename R::S p = R::Name(pathHigh < 256 ? pathHigh : 256, path);
  HKEY k = OpenEither<R>(base, p);
  // The connection handle is needed just to open the key, which stays usable without it. A
  // predefined root was not opened here and is left alone.
  if (base != predefined) RegCloseKey(base);
  if (!k) return FALSE;
  root = section = k;
  return TRUE;
}

// Works as vfInit does, but makes the key when it cannot be opened. Opening comes first, so an
// existing key that allows reading alone still becomes the root instead of failing in Create.
template <class Ch>
BOOLEAN CRegScannerT<Ch>::vfCreate(uint32_t computerHigh, const Ch* computer, uint32_t pathHigh, const Ch* path,
                                   HKEY predefined) {
  typedef typename RegOf<Ch>::T R;
  vfDone();
  HKEY base = predefined;
  const typename R::S machine = R::Name(computerHigh, computer);
  if (!machine.empty() && R::Connect(machine, predefined, &base) != ERROR_SUCCESS) return FALSE;
  const typename R::S p = R::Name(pathHigh < 256 ? pathHigh : 256, path);
  HKEY k = OpenEither<R>(base, p);
  if (!k && R::Create(base, p, &k) != ERROR_SUCCESS) k = nullptr;
  if (base != predefined) RegCloseKey(base);
  if (!k) return FALSE;
  root = section = k;
  return TRUE;
}

// Closes section before root, and section only if it is a handle of its own. Nulling both makes a
// second call harmless and makes the other methods report failure.
template <class Ch>
void CRegScannerT<Ch>::vfDone() {
  if (section && section != root) RegCloseKey(section);
  if (root) RegCloseKey(root);
  root = section = nullptr;
}

// Reports success even with no root open; section is then null and the calls that need it return
// FALSE.
template <class Ch>
BOOLEAN CRegScannerT<Ch>::SetRootSection() {
  CloseSection();
  return TRUE;
}

// Selects a section by its path from the root, not from the section selected before. When the key
// cannot be opened the result is FALSE and the root is current, so a caller that ignores the
// result goes on to read and write in the root.
template <class Ch>
BOOLEAN CRegScannerT<Ch>::SetSection(uint32_t high, const Ch* name) {
  typedef typename RegOf<Ch>::T R;
  CloseSection();
  const typename R::S n = R::Name(high, name);
  // Tested before root, so an empty name succeeds even when nothing is open; CreateSection tests
  // in the other order and fails in that case.
  if (n.empty()) return TRUE;
  if (!root) return FALSE;
  HKEY k = OpenEither<R>(root, n);
  if (!k) return FALSE;
  section = k;
  return TRUE;
}

// Needs read and write access, with no fallback to reading, because Create asks for both. On
// failure the root stays current, as in SetSection.
template <class Ch>
BOOLEAN CRegScannerT<Ch>::CreateSection(uint32_t high, const Ch* name) {
  typedef typename RegOf<Ch>::T R;
  CloseSection();
  if (!root) return FALSE;
  const typename R::S n = R::Name(high, name);
  if (n.empty()) return TRUE;
  HKEY k = nullptr;
  if (R::Create(root, n, &k) != ERROR_SUCCESS) return FALSE;
  section = k;
  return TRUE;
}

// Empties a key but keeps it, through a handle of its own, so the current section stays selected.
// An empty name opens the root and so clears the whole tree below it.
template <class Ch>
BOOLEAN CRegScannerT<Ch>::ClearSection(uint32_t high, const Ch* name) {
  typedef typename RegOf<Ch>::T R;
  if (!root) return FALSE;
  HKEY k = nullptr;
  if (R::Open(root, R::Name(high, name), kReadWrite, &k) != ERROR_SUCCESS) return FALSE;
  const bool ok = ClearKey<R, Ch>(k);
  RegCloseKey(k);
  return ok;
}

template <class Ch>
BOOLEAN CRegScannerT<Ch>::DeleteSection(uint32_t high, const Ch* name) {
  typedef typename RegOf<Ch>::T R;
  const typename R::S n = R::Name(high, name);
  if (n.empty()) return FALSE;  // never the root itself
  // ClearSection also fails when root is null, so DelKey below has a valid parent.
  if (!ClearSection(high, name)) return FALSE;
  return R::DelKey(root, n) == ERROR_SUCCESS;
}

// In this class a section is a registry key and a key is a registry value, so this deletes one
// value from the current section.
template <class Ch>
BOOLEAN CRegScannerT<Ch>::DeleteKey(uint32_t high, const Ch* name) {
  typedef typename RegOf<Ch>::T R;
  if (!section) return FALSE;
  return R::DelValue(section, R::Name(high, name)) == ERROR_SUCCESS;
}

template <class Ch>
BOOLEAN CRegScannerT<Ch>::TryBackupKey(uint32_t high, const Ch* name) {
  typedef typename RegOf<Ch>::T R;
  if (!section) return FALSE;
  const typename R::S n = R::Name(high, name);
  HKEY k = nullptr;
  const LSTATUS r = R::Open(section, n, kReadWrite, &k);
  if (r != ERROR_SUCCESS) return r == ERROR_ACCESS_DENIED ? FALSE : TRUE;
  RegCloseKey(k);
  uint8_t data[2048];
  DWORD size = sizeof data, type = 0;
  if (R::Query(section, n, &type, data, &size) != ERROR_SUCCESS) return FALSE;
  typename R::S backup;
  // Built character by character so that it works for both string types. TryRecoverKey builds the
  // same name the same way, and the two must stay alike for a backup to be found again.
  for (char c : std::string("BAK_")) backup += Ch(c);
  backup += n;
  // Names are cut to 64 characters, prefix included: a name of 70 gives 74 and loses its last 10,
  // so two names that share their first 60 characters share one backup.
  if (backup.size() > 64) backup.resize(64);
  return R::Set(section, backup, type, data, size) == ERROR_SUCCESS;
}

template <class Ch>
BOOLEAN CRegScannerT<Ch>::TryRecoverKey(uint32_t high, const Ch* name) {
  typedef typename RegOf<Ch>::T R;
  if (!section) return FALSE;
  const typename R::S n = R::Name(high, name);
  typename R::S backup;
  for (char c : std::string("BAK_")) backup += Ch(c);
  backup += n;
  if (backup.size() > 64) backup.resize(64);
  HKEY k = nullptr;
  if (R::Open(section, backup, kReadWrite, &k) != ERROR_SUCCESS) return FALSE;
  RegCloseKey(k);
  // Values over 2048 bytes make the query fail, and nothing is changed then.
  uint8_t data[2048];
  DWORD size = sizeof data, type = 0;
  if (R::Query(section, backup, &type, data, &size) != ERROR_SUCCESS) return FALSE;
  if (R::Set(section, n, type, data, size) != ERROR_SUCCESS) return FALSE;
  // The backup goes last, after the value has been written back, so a failed write leaves it in
  // place for another try.
  return R::DelValue(section, backup) == ERROR_SUCCESS;
}

// Reads raw data of whatever type the value has; the typed getters check the type themselves. size
// holds the room in bytes on entry and the length on return, and both it and type keep their old
// contents on failure. type may be null.
template <class Ch>
BOOLEAN CRegScannerT<Ch>::GetKeyData(uint32_t high, const Ch* name, void* buffer, uint32_t* size,
                                     uint32_t* type) {
  typedef typename RegOf<Ch>::T R;
  if (!section) return FALSE;
  DWORD s = *size, t = 0;
  const LSTATUS r = R::Query(section, R::Name(high, name), &t, buffer, &s);
  if (r != ERROR_SUCCESS) return FALSE;
  *size = s;
  if (type) *type = t;
  return TRUE;
}

template <class Ch>
BOOLEAN CRegScannerT<Ch>::SetKeyData(uint32_t high, const Ch* name, const void* data, uint32_t size,
                                     uint32_t type) {
  typedef typename RegOf<Ch>::T R;
  if (!section) return FALSE;
  return R::Set(section, R::Name(high, name), type, data, size) == ERROR_SUCCESS;
}

// Lists subkeys or values of the current section by index. FALSE may mean the end of the list or
// any other error, and buffer is then an empty string. high is passed as the room including the
// terminator, so names of up to high - 1 characters fit.
template <class Ch>
BOOLEAN CRegScannerT<Ch>::EnumKey(uint32_t high, Ch* buffer, BOOLEAN subkeys, uint32_t index) {
  typedef typename RegOf<Ch>::T R;
  buffer[0] = 0;
  if (!section) return FALSE;
  DWORD size = high;
  const LSTATUS r = subkeys ? R::EnumKey(section, index, buffer, &size) : R::EnumValue(section, index, buffer, &size);
  if (r != ERROR_SUCCESS) {
    buffer[0] = 0;
    return FALSE;
  }
  return TRUE;
}

// ---- typed values ----

template <class Ch>
BOOLEAN CRegScannerT<Ch>::GetExact(uint32_t high, const Ch* name, void* out, uint32_t size, uint32_t type) {
  // Big enough for the largest caller, the 16 bytes of a rectangle; size must not exceed it. A
  // longer value fails in GetKeyData for lack of room and a shorter one at the got test, so out is
  // written in full or not at all.
  uint8_t buf[16];
  uint32_t got = size, t = 0;
  if (!GetKeyData(high, name, buf, &got, &t) || t != type || got != size) return FALSE;
  memcpy(out, buf, size);
  return TRUE;
}

template <class Ch>
BOOLEAN CRegScannerT<Ch>::GetKeyStr(uint32_t high, const Ch* name, uint32_t bufHigh, Ch* buf) {
  // Reading into a copy keeps buf as it was when the value is missing or is not REG_SZ. bufHigh is
  // the last index: with 9 and two-byte characters, the room is 10 characters or 20 bytes.
  std::basic_string<Ch> tmp(size_t(bufHigh) + 1, Ch(0));
  uint32_t size = (bufHigh + 1) * uint32_t(sizeof(Ch)), type = 0;
  if (!GetKeyData(high, name, tmp.data(), &size, &type) || type != REG_SZ) return FALSE;
  const uint32_t units = size / uint32_t(sizeof(Ch));
  if (units) memcpy(buf, tmp.data(), units * sizeof(Ch));
  if (units <= bufHigh) buf[units] = 0;
  return TRUE;
}

// The stored size counts the terminator, so "abc" takes 4 bytes as char and 8 as WCHAR. The copy t
// supplies that terminator.
template <class Ch>
BOOLEAN CRegScannerT<Ch>::SetKeyStr(uint32_t high, const Ch* name, uint32_t textHigh, const Ch* text) {
  const uint32_t n = ScanStr<Ch>::Length(textHigh, text);
  std::basic_string<Ch> t(text, n);
  return SetKeyData(high, name, t.c_str(), (n + 1) * uint32_t(sizeof(Ch)), REG_SZ);
}

template <class Ch>
BOOLEAN CRegScannerT<Ch>::GetKeyInt(uint32_t high, const Ch* name, int32_t* value) {
  return GetExact(high, name, value, 4, REG_DWORD);
}
template <class Ch>
BOOLEAN CRegScannerT<Ch>::SetKeyInt(uint32_t high, const Ch* name, int32_t value) {
  return SetKeyData(high, name, &value, 4, REG_DWORD);
}
// Shares REG_DWORD with GetKeyInt, so the type does not tell them apart: -1 stored by SetKeyInt is
// read here as 4294967295.
template <class Ch>
BOOLEAN CRegScannerT<Ch>::GetKeyCard(uint32_t high, const Ch* name, uint32_t* value) {
  return GetExact(high, name, value, 4, REG_DWORD);
}
template <class Ch>
BOOLEAN CRegScannerT<Ch>::SetKeyCard(uint32_t high, const Ch* name, uint32_t value) {
  return SetKeyData(high, name, &value, 4, REG_DWORD);
}
// Any nonzero number counts as TRUE, though SetKeyBool writes just 0 and 1.
template <class Ch>
BOOLEAN CRegScannerT<Ch>::GetKeyBool(uint32_t high, const Ch* name, BOOLEAN* value) {
  uint32_t v = 0;
  if (!GetExact(high, name, &v, 4, REG_DWORD)) return FALSE;
  *value = v ? TRUE : FALSE;
  return TRUE;
}
template <class Ch>
BOOLEAN CRegScannerT<Ch>::SetKeyBool(uint32_t high, const Ch* name, BOOLEAN value) {
  const uint32_t v = value ? 1 : 0;
  return SetKeyData(high, name, &v, 4, REG_DWORD);
}
template <class Ch>
BOOLEAN CRegScannerT<Ch>::GetKeyCardPtr(uint32_t high, const Ch* name, uint64_t* value) {
  return GetExact(high, name, value, 8, REG_QWORD);
}
template <class Ch>
BOOLEAN CRegScannerT<Ch>::SetKeyCardPtr(uint32_t high, const Ch* name, uint64_t value) {
  return SetKeyData(high, name, &value, 8, REG_QWORD);
}
// The 8 bytes of the double are kept as they lie in memory, so a value comes back bit for bit.
template <class Ch>
BOOLEAN CRegScannerT<Ch>::GetKeyReal(uint32_t high, const Ch* name, double* value) {
  return GetExact(high, name, value, 8, REG_BINARY);
}
template <class Ch>
BOOLEAN CRegScannerT<Ch>::SetKeyReal(uint32_t high, const Ch* name, double value) {
  return SetKeyData(high, name, &value, 8, REG_BINARY);
}
// The order left, top, width, height is the stored format and must match SetKeyRect.
template <class Ch>
BOOLEAN CRegScannerT<Ch>::GetKeyRect(uint32_t high, const Ch* name, vcom::CRect* value) {
  int32_t v[4];
  if (!GetExact(high, name, v, 16, REG_BINARY)) return FALSE;
  value->Init(v[0], v[1], v[2], v[3]);
  return TRUE;
}
template <class Ch>
BOOLEAN CRegScannerT<Ch>::SetKeyRect(uint32_t high, const Ch* name, const vcom::CRect* value) {
  const int32_t v[4] = {value->left, value->top, value->width, value->height};
  return SetKeyData(high, name, v, 16, REG_BINARY);
}
template <class Ch>
BOOLEAN CRegScannerT<Ch>::GetKeyBin(uint32_t high, const Ch* name, void* buffer, uint32_t* size) {
  // At least one byte, so that tmp.data() points at real storage even when *size is 0. The
  // caller's buffer and *size change after the type check, not before.
  std::string tmp(*size ? *size : 1, '\0');
  uint32_t got = *size, type = 0;
  if (!GetKeyData(high, name, tmp.data(), &got, &type) || type != REG_BINARY) return FALSE;
  if (got) memcpy(buffer, tmp.data(), got);
  *size = got;
  return TRUE;
}
template <class Ch>
BOOLEAN CRegScannerT<Ch>::SetKeyBin(uint32_t high, const Ch* name, const void* data, uint32_t size) {
  return SetKeyData(high, name, data, size, REG_BINARY);
}
// Reads a number kept as text in the given base. *value is written even if the text does not
// parse, so the result has to be checked before it is used.
template <class Ch>
BOOLEAN CRegScannerT<Ch>::GetKeyIntS(uint32_t high, const Ch* name, int32_t* value, uint32_t base) {
  Ch buf[33];
  // Asks for at most 32 of the 33 characters, so there is room for the terminator set below: "255"
  // stored with its NUL gives 4 units and buf[4] is cleared, while a full 32 units end at buf[32].
  uint32_t size = 32 * uint32_t(sizeof(Ch)), type = 0;
  if (!GetKeyData(high, name, buf, &size, &type) || type != REG_SZ) return FALSE;
  const uint32_t units = size / uint32_t(sizeof(Ch));
  buf[units < 32 ? units : 32] = 0;
  BOOLEAN ok = FALSE;
  *value = ScanStr<Ch>::ToInt(HIGH(buf), buf, base, &ok);
  return ok;
}
template <class Ch>
BOOLEAN CRegScannerT<Ch>::SetKeyIntS(uint32_t high, const Ch* name, int32_t value, uint32_t base) {
  Ch buf[33];
  BOOLEAN ok = FALSE;
  ScanStr<Ch>::FromInt(value, HIGH(buf), buf, base, &ok);
  if (!ok) return FALSE;
  return SetKeyStr(high, name, HIGH(buf), buf);
}

// The member bodies live in this file, so these two instances are what other files can link to.
template class CRegScannerT<char>;
template class CRegScannerT<WCHAR>;

}  // namespace vscan
