/*
 * Reads and writes the clipboard and packs dropped file names into blocks. Clipboard operations
 * hold an Opened guard while they work, and the text readers go through GetData into a memory
 * stream. SetData adds a format beside those already present, so a caller replacing the contents
 * calls Empty first, while SetText empties by itself. A drop list is one allocation made by
 * CreateDropList, read by the query functions and released with DragFinish.
 */
#include "views/vclip.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "win/clipboard.h"
#include "win/memory.h"

namespace vclip {
namespace {

// Opens the clipboard for one operation (the store's hook fetches the desktop's
// contents on opening and publishes changes on closing).
struct Opened {
  // Remembers whether opening worked, so that a failed open is not followed by a close.
  bool ok;
  Opened() : ok(OpenClipboard(nullptr) != FALSE) {}
  ~Opened() {
    if (ok) CloseClipboard();
  }
};

// The caller must already hold the clipboard open.
bool Put(uint32_t format, const void* data, uint64_t size) {
  // Empty data still gets a one-byte block, so there is a real handle to lock and hand over.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, SIZE_T(size ? size : 1));
  if (!h) return false;
  void* p = GlobalLock(h);
  if (size) memcpy(p, data, size);
  GlobalUnlock(h);
  // On success the clipboard owns the block; it is freed here only when the handover failed.
  if (!SetClipboardData(format, h)) {
    GlobalFree(h);
    return false;
  }
  return true;
}

}  // namespace

uint32_t RegisterFormat(const char* name) {
  if (!name || !*name) return 0;
  return RegisterClipboardFormatA(name);
}

BOOLEAN GetFormatName(uint32_t format, uint32_t high, char* name) {
  const char* n = nullptr;
  // Predefined formats have no registered name, so theirs are given here.
  if (format == cfText) n = "CF_TEXT";
  else if (format == cfUnicodeText) n = "CF_UNICODETEXT";
  else if (format == cfHDrop) n = "CF_HDROP";
  if (n) {
    // A null name turns the call into a test whether the format is known, which SetData uses.
    if (name) snprintf(name, size_t(high) + 1, "%s", n);
    return 1;
  }
  char buf[256];
  int len = GetClipboardFormatNameA(format, buf, sizeof buf);
  if (len <= 0) return 0;
  if (name) snprintf(name, size_t(high) + 1, "%s", buf);
  return 1;
}

BOOLEAN GetFormatMime(uint32_t format, uint32_t high, char* mime) {
  char name[256];
  if (!mime) return 0;
  if (format == cfText) return snprintf(mime, size_t(high) + 1, "text/plain") >= 0;
  if (format == cfUnicodeText) return snprintf(mime, size_t(high) + 1, "text/x-utf16le") >= 0;
  if (format == cfHDrop) return snprintf(mime, size_t(high) + 1, "text/uri-list") >= 0;
  // Other formats below the private range have no MIME type here, and neither do private ones
  // without a name.
  if (format < cfFirstPrivate || !GetFormatName(format, sizeof name - 1, name)) return 0;
  // MIME subtypes take letters, digits and a few marks only.
  for (char* p = name; *p; ++p)
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
          *p == '.' || *p == '-' || *p == '+' || *p == '_'))
      *p = '_';
  // A format called "My Data" ends in My_Data. Different names can meet in one type, as "A B" and
  // "A_B" do.
  snprintf(mime, size_t(high) + 1, "application/x-tavo-%s", name);
  return 1;
}

BOOLEAN Empty() {
  Opened o;
  return o.ok && EmptyClipboard();
}

BOOLEAN SetData(uint32_t format, const void* data, uint64_t size) {
  // Null data is accepted only with size 0.
  if (format == 0 || (size && !data) || size > (uint64_t(1) << 32)) return 0;
  if (format >= cfFirstPrivate && !GetFormatName(format, 0, nullptr)) return 0;
  Opened o;
  return o.ok && Put(format, data, size);
}

BOOLEAN SetText(const char* text) {
  if (!text) text = "";
  Opened o;
  // The terminator is stored too, and emptying first removes other formats that would still hold
  // the old contents.
  return o.ok && EmptyClipboard() && Put(cfText, text, strlen(text) + 1);
}

BOOLEAN IsFormatAvailable(uint32_t format) {
  // Opening first lets the store fetch the desktop's current contents before the question is
  // asked.
  Opened o;
  return IsClipboardFormatAvailable(format) ? 1 : 0;
}

BOOLEAN GetData(uint32_t format, vstream::CStream* out) {
  Opened o;
  if (!o.ok) return 0;
  HANDLE h = GetClipboardData(format);
  if (!h) return 0;
  SIZE_T size = GlobalSize(h);
  const void* p = GlobalLock(h);
  // A null out only asks whether the data can be had. The handle stays the clipboard's, so it is
  // unlocked but not freed.
  bool ok = !out || out->WriteAll(vstream::smBinary, p, uint32_t(size));
  GlobalUnlock(h);
  return ok ? 1 : 0;
}

uint64_t GetDataSize(uint32_t format) {
  Opened o;
  if (!o.ok) return 0;
  HANDLE h = GetClipboardData(format);
  return h ? GlobalSize(h) : 0;
}

uint32_t GetText(uint32_t high, char* text) {
  if (!text) return 0;
  // Set first, so a failed read leaves an empty string. The buffer needs high + 1 bytes.
  text[0] = 0;
  vstream::CMemoryStream m;
  if (!GetData(cfText, &m)) return 0;
  uint64_t n = m.Size();
  const char* d = reinterpret_cast<const char*>(m.data);
  uint64_t len = 0;
  while (len < n && d[len]) ++len;  // up to the stored terminator
  if (len > high) len = high;
  if (len) memcpy(text, d, len);
  text[len] = 0;
  return uint32_t(len);
}

uint32_t GetTextCRLF(uint32_t high, char* text) {
  if (!text) return 0;
  vstream::CMemoryStream m;
  text[0] = 0;
  if (!GetData(cfText, &m)) return 0;
  const char* d = reinterpret_cast<const char*>(m.data);
  uint64_t n = m.Size();
  uint32_t o = 0;
  for (uint64_t i = 0; i < n && d[i]; ++i) {
    // Only a bare newline is expanded; an existing CR LF pair passes unchanged. "a\nb" becomes
    // four bytes.
    if (d[i] == '\n' && (i == 0 || d[i - 1] != '\r')) {
      // A pair is never split: with high = 2, "a\nb" yields just "a".
      if (o + 2 > high) break;
      text[o++] = '\r';
      text[o++] = '\n';
      continue;
    }
    if (o + 1 > high) break;
    text[o++] = d[i];
  }
  text[o] = 0;
  return o;
}

// ---------------------------------------------------------------------------
// Drop blocks: POINT, u32 count, u32 bytes of names, names.

namespace {
struct DropHead {
  POINT pt;
  uint32_t count;
  uint32_t bytes;
};
}  // namespace

HDROP CreateDropList(int32_t x, int32_t y, uint32_t count, const char* const* paths) {
  // Starts at 1 for the empty name that ends the list: "a" and "bc" need 1 + 2 + 3 = 6 bytes.
  uint64_t bytes = 1;
  for (uint32_t i = 0; i < count; ++i) bytes += strlen(paths[i] ? paths[i] : "") + 1;
  if (bytes > 0x7FFFFFFF) return nullptr;
  // The zeroed block supplies that final empty name and starts count at 0.
  auto* h = static_cast<DropHead*>(calloc(1, sizeof(DropHead) + bytes));
  if (!h) return nullptr;
  h->pt.x = x;
  h->pt.y = y;
  h->bytes = uint32_t(bytes);
  char* p = reinterpret_cast<char*>(h + 1);
  for (uint32_t i = 0; i < count; ++i) {
    const char* s = paths[i] ? paths[i] : "";
    if (!*s) continue;  // an empty name would end the list
    size_t n = strlen(s) + 1;
    memcpy(p, s, n);
    p += n;
    // Only copied names count, so indexes can differ from those in paths: "a", "", "b" gives a
    // count of 2 with "b" at index 1.
    ++h->count;
  }
  return h;
}

UINT DragQueryFileA(HDROP drop, UINT index, char* buffer, UINT size) {
  auto* h = static_cast<DropHead*>(drop);
  if (!h) return 0;
  // This index asks for the number of files, as in the Windows call of the same name.
  if (index == 0xFFFFFFFFu) return h->count;
  if (index >= h->count) return 0;
  const char* p = reinterpret_cast<const char*>(h + 1);
  for (UINT i = 0; i < index; ++i) p += strlen(p) + 1;
  UINT n = UINT(strlen(p));
  // Without a buffer the length comes back, not counting the terminator, so callers allocate one
  // more.
  if (!buffer) return n;
  if (size == 0) return 0;
  UINT c = n < size - 1 ? n : size - 1;
  memcpy(buffer, p, c);
  buffer[c] = 0;
  return c;
}

BOOLEAN DragQueryPoint(HDROP drop, POINT* point) {
  auto* h = static_cast<DropHead*>(drop);
  if (!h || !point) return 0;
  *point = h->pt;
  return 1;
}

// The block came from calloc in CreateDropList, so free is its match; null is harmless.
void DragFinish(HDROP drop) { free(drop); }

// The event's names are consecutive strings ended by an empty one, and its code field carries x.
// The vector only points into the event, but CreateDropList copies the names, so the result
// outlives it.
HDROP CreateDropFromEvent(const vcore::TEvent* e) {
  if (!e || e->type != vcore::evDrop || e->kind != vcore::dropFiles || !e->data) return nullptr;
  std::vector<const char*> names;
  for (const char* p = static_cast<const char*>(e->data); *p && names.size() < 100000; p += strlen(p) + 1)
    names.push_back(p);
  return CreateDropList(int32_t(e->code), e->y, uint32_t(names.size()), names.data());
}

// Points into the block, so it is valid only until DragFinish. The names follow one another up to
// an empty one.
const char* DropNames(HDROP drop) {
  auto* h = static_cast<DropHead*>(drop);
  return h ? reinterpret_cast<const char*>(h + 1) : nullptr;
}

void Init_() {}

}  // namespace vclip
