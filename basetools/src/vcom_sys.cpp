// System texts, module paths, resources, the CF_TEXT clipboard and quoted
// path items (see basetools/vcom_sys.h).
#include "basetools/vcom_sys.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "runlib/Storage.h"
#include "runlib/Str.h"
#include "win/clipboard.h"
#include "win/error.h"

namespace vcom {

namespace {

// Text, module path, clipboard and path item helpers that pass buffers together with their highest
// index, and a process-wide table of resources. AddResourceA fills the table and GetResourceA
// searches it, with the ByName and ByRef forms turning their arguments into its name and type
// pointers first. Both hold gResourceMutex while they touch the table. The clipboard calls each
// open the clipboard, work on a CF_TEXT block and close it again on each path that follows a
// successful open.
bool IsIntResource(LPCSTR p) { return (reinterpret_cast<uintptr_t>(p) >> 16) == 0; }

// A resource name or type: an integer id or a text.
struct ResName {
  bool isId = false;
  uint16_t id = 0;
  std::string text;  // ASCII upper case
  // A pointer value below 0x10000 is the id itself and is never dereferenced, so 5 cast to a
  // pointer gives id 5. The unused member keeps its default, which lets operator== compare all
  // three.
  static ResName From(LPCSTR p) {
    ResName r;
    if (IsIntResource(p)) {
      r.isId = true;
      r.id = uint16_t(reinterpret_cast<uintptr_t>(p));
    } else {
      r.text = p;
      // Names are folded both when stored and when looked up, so "icon" finds "ICON".
      for (char& c : r.text) c = Str::CapA(c);
    }
    return r;
  }
  bool operator==(const ResName& o) const { return isId == o.isId && id == o.id && text == o.text; }
};

// The data pointer is borrowed: the table stores it and lookups hand the same pointer out, so the
// bytes must stay valid as long as the entry can be found.
struct Resource {
  HMODULE module;
  ResName name;
  ResName type;
  const void* data;
  uint32_t size;
};

std::mutex gResourceMutex;
// Call this with gResourceMutex held. The vector is never deleted, so it outlives static
// destructors at process exit.
std::vector<Resource>& Resources() {
  static std::vector<Resource>* r = new std::vector<Resource>;
  return *r;
}

// The std::string supplies the ending zero that the system calls and GetResourceA rely on.
std::string Text(uint32_t high, const char* s) { return std::string(s, Str::LengthA(high, s)); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void GetErrorMessageA(uint32_t code, uint32_t high, char* buffer) {
  buffer[0] = 0;
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                 buffer, high, nullptr);
  if (n == 0) {
    buffer[0] = 0;
    return;
  }
  if (n < high) buffer[n] = 0;
  // Strips the line end that system messages carry: "Done.\r\n" has n = 7, positions 6 and 5
  // become zero, and the full stop ends the loop. Without the uint8_t cast, letters above 127
  // would be negative where char is signed and be stripped too.
  for (uint32_t i = n < high ? n : high; i > 0 && uint8_t(buffer[i - 1]) < 32; --i) buffer[i - 1] = 0;
}

void GetErrorMessageW(uint32_t code, uint32_t high, WCHAR* buffer) {
  char text[512];
  GetErrorMessageA(code, HIGH(text), text);
  buffer[0] = 0;
  Str::A2U(HIGH(text), text, high, buffer);
}

BOOLEAN GetModulePathA(uint32_t nameHigh, const char* name, uint32_t high, char* buffer) {
  const std::string n = Text(nameHigh, name);
  HMODULE m = GetModuleHandleA(n.c_str());
  if (m && high > 0) {
    const DWORD got = GetModuleFileNameA(m, buffer, high);
    if (got > 0 && got < high) return TRUE;  // a cut path is no path
  }
  // The caller gets the name back in place of a path, overwriting whatever a cut path left in the
  // buffer.
  Str::CopyA(high, buffer, nameHigh, name);
  return FALSE;
}

BOOLEAN GetModulePathW(uint32_t nameHigh, const WCHAR* name, uint32_t high, WCHAR* buffer) {
  char n[513];
  n[0] = 0;
  // An empty name skips the conversion and goes on as an empty n; a name that converts to nothing
  // skips the module lookup.
  if (Str::LengthW(nameHigh, name) == 0 || Str::U2A(nameHigh, name, 512, n) > 0) {
    HMODULE m = GetModuleHandleA(n);
    char path[512];
    if (m) {
      const DWORD got = GetModuleFileNameA(m, path, sizeof path - 1);
      if (got > 0 && got < sizeof path - 1) {
        path[got] = 0;
        if (Str::A2U(HIGH(path), path, high, buffer) > 0) return TRUE;
      }
    }
  }
  Str::CopyW(high, buffer, nameHigh, name);
  return FALSE;
}

void AddResourceA(HMODULE module, LPCSTR name, LPCSTR type, const void* data, uint32_t size) {
  // An id of 0 is the same as a null pointer, so it is refused here as well.
  if (!name || !type || !data) return;
  std::lock_guard<std::mutex> g(gResourceMutex);
  Resource r{module, ResName::From(name), ResName::From(type), data, size};
  for (Resource& old : Resources()) {
    if (old.module == module && old.name == r.name && old.type == r.type) {
      // Replacing the entry keeps each module, name and type combination unique, so the first
      // match in GetResourceA is the only one.
      old = r;
      return;
    }
  }
  Resources().push_back(r);
}

void* GetResourceA(HMODULE module, LPCSTR name, LPCSTR type, uint32_t* size) {
  *size = 0;
  if (!name || !type) return nullptr;
  const ResName n = ResName::From(name), t = ResName::From(type);
  std::lock_guard<std::mutex> g(gResourceMutex);
  for (const Resource& r : Resources()) {
    if (r.module == module && r.name == n && r.type == t) {
      *size = r.size;
      return const_cast<void*>(r.data);
    }
  }
  return nullptr;
}

void* GetResourceByNameA(HMODULE module, uint32_t nameHigh, const char* name, uint32_t typeHigh,
                         const char* type, uint32_t* size) {
  const std::string n = Text(nameHigh, name), t = Text(typeHigh, type);
  return GetResourceA(module, n.c_str(), t.c_str(), size);
}

void* GetResourceByRefA(HMODULE module, uint32_t id, uint32_t typeHigh, const char* type, uint32_t* size) {
  const std::string t = Text(typeHigh, type);
  // The mask keeps the value inside the id range that IsIntResource tests: 0x10005 looks up id 5.
  return GetResourceA(module, reinterpret_cast<LPCSTR>(uintptr_t(id & 0xFFFF)), t.c_str(), size);
}

void TextClipCopyA(const char* text, uint32_t count) {
  if (!OpenClipboard(nullptr)) return;
  if (!EmptyClipboard()) {
    CloseClipboard();
    return;
  }
  // Widening count before adding 1 keeps the largest 32-bit count from wrapping to 0 where SIZE_T
  // is 64 bits.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, SIZE_T(count) + 1);
  if (!h) {
    CloseClipboard();
    return;
  }
  char* p = static_cast<char*>(GlobalLock(h));
  if (count) memcpy(p, text, count);
  p[count] = 0;
  GlobalUnlock(h);
  // After a successful call the system owns the block, so it is freed only on failure.
  if (!SetClipboardData(CF_TEXT, h)) GlobalFree(h);
  CloseClipboard();
}

void StringClipCopyA(uint32_t high, const char* text) { TextClipCopyA(text, Str::LengthA(high, text)); }

void TextClipPasteA(char** text, uint32_t* count) {
  *text = nullptr;
  *count = 0;
  if (!IsClipboardFormatAvailable(CF_TEXT) || !OpenClipboard(nullptr)) return;
  if (HGLOBAL h = GetClipboardData(CF_TEXT)) {
    const SIZE_T size = GlobalSize(h);
    const char* p = static_cast<const char*>(GlobalLock(h));
    if (p) {
      SIZE_T n = 0;
      while (n < size && p[n]) ++n;
      // The upper limit makes n fit the 32-bit count. Empty text leaves a null pointer and a count
      // of 0, with nothing allocated.
      if (n > 0 && n < 0xFFFFFFFFu) {
        Storage::Allocate(text, uint64_t(n) + 1);
        memcpy(*text, p, n);
        (*text)[n] = 0;
        *count = uint32_t(n);
      }
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
}

void StringClipPasteA(uint32_t high, char* buffer) {
  buffer[0] = 0;
  if (!IsClipboardFormatAvailable(CF_TEXT) || !OpenClipboard(nullptr)) return;
  if (HGLOBAL h = GetClipboardData(CF_TEXT)) {
    const SIZE_T size = GlobalSize(h);
    const char* p = static_cast<const char*>(GlobalLock(h));
    if (p) {
      SIZE_T n = 0;
      while (n < size && p[n]) ++n;
      // CopyA takes the source's highest index, hence n - 1; for n = 0 an empty text stands in, as
      // the index cannot go below 0.
      Str::CopyA(high, buffer, uint32_t(n ? n - 1 : 0), n ? p : "");
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
}

// Finds item number index, counted from 0. In "a b" c with the quotes present, item 0 is a b and
// item 1 is c. An unclosed quote runs to the end of the text.
BOOLEAN ParseLongPathNameA(uint32_t high, const char* text, uint32_t bufHigh, char* buffer, uint32_t index) {
  buffer[0] = 0;
  const uint32_t len = Str::LengthA(high, text);
  uint32_t p = 0, k = 0;
  while (p < len) {
    while (p < len && IsBlank(text[p])) ++p;
    if (p >= len) return FALSE;
    uint32_t start, end;
    if (text[p] == '"') {
      start = p + 1;
      end = start;
      while (end < len && text[end] != '"') ++end;
    } else {
      start = p;
      end = p;
      while (end < len && !IsBlank(text[end])) ++end;
    }
    if (end == start) return FALSE;  // ""
    if (k == index) {
      const uint32_t n = end - start;
      if (n > bufHigh) return FALSE;  // does not fit: no success with an empty item
      memcpy(buffer, text + start, n);
      if (n < bufHigh + 1) buffer[n] = 0;
      return TRUE;
    }
    ++k;
    // Steps over the closing quote or the blank; at the end of the text it passes len and ends the
    // loop.
    p = end + 1;
  }
  return FALSE;
}

BOOLEAN SliceLongPathsA(uint32_t high, char* buffer, uint32_t firstHigh, const char* first, uint32_t secondHigh,
                        const char* second) {
  // Working on copies lets the output buffer be one of the inputs. The paths x y and z become "x
  // y" "z", which needs a high of at least 9.
  const std::string a = Text(firstHigh, first), b = Text(secondHigh, second);
  std::string r;
  if (!a.empty()) r = "\"" + a + "\"";
  if (!a.empty() && !b.empty()) r += ' ';
  if (!b.empty()) r += "\"" + b + "\"";
  buffer[0] = 0;
  Str::CopyA(high, buffer, uint32_t(r.size()), r.c_str());
  return r.size() <= high ? TRUE : FALSE;
}

}  // namespace vcom
