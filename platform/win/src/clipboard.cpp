// The in-process clipboard store (see win/clipboard.h).
#include "win/clipboard.h"

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal.h"
#include "win/error.h"

namespace {

// Keeps one clipboard for the whole process as a list of global memory blocks, one per format,
// guarded by a recursive mutex. A thread opens it, empties, sets or reads it and closes it;
// emptying, setting, reading and enumerating fail unless the calling thread is the opener. A hook
// can bring in outside content on opening and is told to publish on closing if something was
// changed. The store functions at the end skip the opener check and do not mark a change, so a
// hook can use them to load or read entries. A missing text format is converted from the other one
// when asked for and kept until the next set.
struct Entry {
  UINT format;
  HGLOBAL mem;
  bool synthesized;  // made from the other text format
};

// The mutex is recursive because the hook's functions run with it held and may call back into the
// store on the same thread. It is held per call only; open and opener carry the claim on the
// clipboard from one call to the next.
struct Clip {
  std::recursive_mutex mutex;
  bool open = false;
  std::thread::id opener;
  HWND openOwner = nullptr;
  HWND owner = nullptr;
  bool changed = false;
  std::vector<Entry> entries;
  std::vector<std::string> names;  // registered formats from 0xC000
  const WinClipboardHook* hook = nullptr;
};

Clip& C() {
  static Clip* c = new Clip;  // never destroyed: blocks may be lent out at exit
  return *c;
}

bool OpenedByMe(Clip& c) { return c.open && c.opener == std::this_thread::get_id(); }

// The pointer goes into the vector, so it is good only until an entry is added or erased.
Entry* Find(Clip& c, UINT format) {
  for (Entry& e : c.entries)
    if (e.format == format) return &e;
  return nullptr;
}

void FreeAll(Clip& c) {
  for (Entry& e : c.entries) GlobalFree(e.mem);
  c.entries.clear();
}

// A size of 0 still allocates one byte, set to 0, so an empty value gets a real block. The caller
// owns the result until it is handed to PutEntry.
HGLOBAL CopyBlock(const void* data, SIZE_T size) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size ? size : 1);
  if (!h) return nullptr;
  void* p = GlobalLock(h);
  if (size) memcpy(p, data, size);
  else static_cast<char*>(p)[0] = 0;
  GlobalUnlock(h);
  return h;
}

// Takes over mem and keeps at most one entry per format, which Find and the enumeration rely on. A
// replaced format keeps its place in the order.
void PutEntry(Clip& c, UINT format, HGLOBAL mem, bool synthesized) {
  if (Entry* old = Find(c, format)) {
    // Setting the very handle that is already stored must not free it, or the entry would point to
    // a dead block.
    if (old->mem != mem) GlobalFree(old->mem);
    old->mem = mem;
    old->synthesized = synthesized;
    return;
  }
  c.entries.push_back(Entry{format, mem, synthesized});
}

// The other text format converted, as a new block.
HGLOBAL Synthesize(Clip& c, UINT format) {
  if (format == CF_TEXT || format == CF_OEMTEXT) {
    Entry* w = Find(c, CF_UNICODETEXT);
    if (!w) return nullptr;
    // The text ends at the first zero or at the end of the block, whichever comes first, so a
    // block without a terminator is not read past its end.
    const SIZE_T bytes = GlobalSize(w->mem);
    const WCHAR* s = static_cast<const WCHAR*>(GlobalLock(w->mem));
    size_t n = 0;
    while (n < bytes / 2 && s[n]) ++n;
    std::string a = winimpl::Utf16ToUtf8(s, n);
    GlobalUnlock(w->mem);
    // The size of a string leaves out its terminator; the + 1 copies it too.
    return CopyBlock(a.c_str(), a.size() + 1);
  }
  if (format == CF_UNICODETEXT) {
    // CF_TEXT is preferred over CF_OEMTEXT when both are stored.
    Entry* a = Find(c, CF_TEXT);
    if (!a) a = Find(c, CF_OEMTEXT);
    if (!a) return nullptr;
    const SIZE_T bytes = GlobalSize(a->mem);
    const char* s = static_cast<const char*>(GlobalLock(a->mem));
    size_t n = 0;
    while (n < bytes && s[n]) ++n;
    std::u16string w = winimpl::Utf8ToUtf16(s, n);
    GlobalUnlock(a->mem);
    return CopyBlock(w.c_str(), (w.size() + 1) * 2);
  }
  return nullptr;
}

// Must follow the same source rules as Synthesize: it promises a format without converting, and
// GetClipboardData makes it later.
bool CanSynthesize(Clip& c, UINT format) {
  if (format == CF_TEXT || format == CF_OEMTEXT) return Find(c, CF_UNICODETEXT) != nullptr;
  if (format == CF_UNICODETEXT) return Find(c, CF_TEXT) || Find(c, CF_OEMTEXT);
  return false;
}

// Folds only the ASCII letters, so "HTML Format" equals "html format", while other bytes must
// match exactly.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

BOOL OpenClipboard(HWND owner) {
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> g(c.mutex);
  // Only another thread is refused; the opener may open again, and a single close then ends it.
  if (c.open && c.opener != std::this_thread::get_id()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  c.open = true;
  c.opener = std::this_thread::get_id();
  c.openOwner = owner;
  c.changed = false;
  // Runs after changed was reset and with the clipboard already open to this thread.
  if (c.hook && c.hook->Fetch) c.hook->Fetch(c.hook->context);
  return TRUE;
}

BOOL CloseClipboard() {
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> g(c.mutex);
  if (!OpenedByMe(c)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  // Publish runs before open is cleared, so the clipboard still belongs to this thread while the
  // hook reads it.
  if (c.changed && c.hook && c.hook->Publish) c.hook->Publish(c.hook->context);
  c.open = false;
  c.changed = false;
  return TRUE;
}

BOOL EmptyClipboard() {
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> g(c.mutex);
  if (!OpenedByMe(c)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  FreeAll(c);
  // Ownership moves here, not on opening: a window that only opens the clipboard to read does not
  // become the owner.
  c.owner = c.openOwner;
  c.changed = true;
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE mem) {
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> g(c.mutex);
  if (!OpenedByMe(c)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (!mem || format == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // From here the store owns mem and frees it on replacing or clearing. On the failures above it
  // was not taken, so it stays with the caller.
  PutEntry(c, format, mem, false);
  // A stand-in made from the other text format is out of date now.
  for (size_t i = 0; i < c.entries.size(); ++i) {
    // With CF_TEXT stored and CF_UNICODETEXT made from it, a new CF_TEXT drops the made entry, and
    // the next read converts the new text. Handles got earlier for dropped entries are dead.
    if (c.entries[i].synthesized && c.entries[i].format != format) {
      GlobalFree(c.entries[i].mem);
      c.entries.erase(c.entries.begin() + long(i));
      // Erasing moves the next entry into slot i, so the index steps back to look at it; at 0 it
      // wraps and the loop's ++i brings it back to 0.
      --i;
    }
  }
  c.changed = true;
  return mem;
}

HANDLE GetClipboardData(UINT format) {
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> g(c.mutex);
  if (!OpenedByMe(c)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (Entry* e = Find(c, format)) return e->mem;
  HGLOBAL made = Synthesize(c, format);
  if (!made) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // Storing the converted block gives it an owner, and later reads return the same handle. It also
  // makes the format show up in counts and enumeration from now on.
  PutEntry(c, format, made, true);
  return made;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> g(c.mutex);
  return Find(c, format) || CanSynthesize(c, format);
}

int CountClipboardFormats() {
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> g(c.mutex);
  return int(c.entries.size());
}

UINT EnumClipboardFormats(UINT format) {
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> g(c.mutex);
  if (!OpenedByMe(c)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return 0;
  }
  // A return of 0 means both the end and a failure; clearing the error first lets the caller tell
  // them apart.
  SetLastError(ERROR_SUCCESS);
  // 0 starts the walk, and each later call passes the format it got last. The last format and an
  // unknown one both give 0.
  if (format == 0) return c.entries.empty() ? 0 : c.entries[0].format;
  for (size_t i = 0; i + 1 < c.entries.size(); ++i)
    if (c.entries[i].format == format) return c.entries[i + 1].format;
  return 0;
}

HWND GetClipboardOwner() {
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> g(c.mutex);
  return c.owner;
}

UINT RegisterClipboardFormatA(LPCSTR name) {
  if (!name || !name[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> g(c.mutex);
  for (size_t i = 0; i < c.names.size(); ++i)
    if (SameName(c.names[i], name)) return UINT(0xC000 + i);
  // Ids are 0xC000 plus the index, so this cap makes 0xFFFE the highest. Names are not removed,
  // which keeps the ids stable.
  if (c.names.size() >= 0x3FFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  c.names.push_back(name);
  return UINT(0xC000 + c.names.size() - 1);
}

UINT RegisterClipboardFormatW(LPCWSTR name) {
  // A null name becomes an empty string here, which the other function refuses.
  std::string n = winimpl::Utf16ToUtf8(name);
  return RegisterClipboardFormatA(n.c_str());
}

int GetClipboardFormatNameA(UINT format, LPSTR name, int size) {
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> g(c.mutex);
  if (format < 0xC000 || format - 0xC000 >= c.names.size() || !name || size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string& n = c.names[format - 0xC000];
  // Cuts the name to leave room for the terminator: with size 4, "HTML Format" gives "HTM" and
  // returns 3.
  const size_t k = n.size() < size_t(size) ? n.size() : size_t(size) - 1;
  memcpy(name, n.data(), k);
  name[k] = 0;
  return int(k);
}

const WinClipboardHook* WinSetClipboardHook(const WinClipboardHook* hook) {
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> g(c.mutex);
  return std::exchange(c.hook, hook);
}

void WinClipboardStoreClear() {
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> g(c.mutex);
  FreeAll(c);
}

// Copies the data, so the caller keeps its buffer, unlike SetClipboardData, which takes the block
// over.
BOOL WinClipboardStorePut(UINT format, const void* data, SIZE_T size) {
  if (format == 0 || (!data && size)) return FALSE;
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> g(c.mutex);
  HGLOBAL h = CopyBlock(data, size);
  if (!h) return FALSE;
  PutEntry(c, format, h, false);
  return TRUE;
}

UINT WinClipboardStoreCount() {
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> g(c.mutex);
  return UINT(c.entries.size());
}

// The data pointer refers to the store's own block, not a copy, and is dead once the entry is
// replaced or cleared. Each output may be null if not wanted.
BOOL WinClipboardStoreGet(UINT index, UINT* format, const void** data, SIZE_T* size) {
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> g(c.mutex);
  if (index >= c.entries.size()) return FALSE;
  const Entry& e = c.entries[index];
  if (format) *format = e.format;
  if (size) *size = GlobalSize(e.mem);
  if (data) *data = GlobalLock(e.mem);
  GlobalUnlock(e.mem);
  return TRUE;
}
