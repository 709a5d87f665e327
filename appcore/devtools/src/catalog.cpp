#include "devtools/catalog.h"

#include <cstring>

#include "runlib/FIO.h"
#include "runlib/Str.h"
#include "runlib/StrConv.h"
#include "win/module.h"

namespace qteltool {

namespace {

constexpr uint32_t kLineBytes = 256;
constexpr uint32_t kNumberField = 16;

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Length of at most max bytes of s that ends on a character boundary.
size_t Utf8Prefix(const char* s, size_t length, size_t max) {
  if (length <= max) return length;
  size_t n = max;
  while (n > 0 && IsContinuation(s[n])) --n;
  return n;
}

void CopyCut(char* dst, size_t size, const char* src, size_t length) {
  const size_t n = Utf8Prefix(src, length, size - 1);
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

// The next field of p: its start and length; p moves past it.
size_t NextField(const char** p, const char** start) {
  const char* s = SkipBlanks(*p);
  const char* e = s;
  while (*e && !IsBlank(*e)) ++e;
  *start = s;
  *p = e;
  return static_cast<size_t>(e - s);
}

// The leading number of a field (first 16 characters): its sign and digits,
// for reals also a fraction and an exponent. Nothing numeric gives 0.
size_t NumberPrefix(const char* s, size_t length, bool real) {
  if (length > kNumberField) length = kNumberField;
  size_t i = 0;
  if (i < length && (s[i] == '+' || s[i] == '-')) ++i;
  const size_t digitsFrom = i;
  while (i < length && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == digitsFrom) return 0;
  if (!real) return i;
  if (i + 1 < length && s[i] == '.' && s[i + 1] >= '0' && s[i + 1] <= '9') {
    i += 2;
    while (i < length && s[i] >= '0' && s[i] <= '9') ++i;
  }
  if (i < length && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < length && (s[j] == '+' || s[j] == '-')) ++j;
    const size_t expFrom = j;
    while (j < length && s[j] >= '0' && s[j] <= '9') ++j;
    if (j > expFrom) i = j;
  }
  return i;
}

// The field's leading number as a text of its own; false when it has none.
bool NumberText(const char* s, size_t length, bool real, char (&buf)[kNumberField + 1]) {
  const size_t n = NumberPrefix(s, length, real);
  std::memcpy(buf, s, n);
  buf[n] = 0;
  return n > 0;
}

int32_t FieldInt(const char* s, size_t length) {
  char buf[kNumberField + 1];
  BOOLEAN ok = FALSE;
  const int32_t v = NumberText(s, length, false, buf) ? Str::StrToIntA(kNumberField, buf, 10, &ok) : 0;
  return ok ? v : 0;
}

double FieldReal(const char* s, size_t length) {
  char buf[kNumberField + 1];
  BOOLEAN ok = FALSE;
  const double v = NumberText(s, length, true, buf) ? Str::StrToRealA(kNumberField, buf, &ok) : 0;
  return ok ? v : 0;
}

void ParseObject(const char* line, CObjectListElem* o) {
  const char* p = line;
  const char* f = nullptr;
  size_t n = NextField(&p, &f);
  CopyCut(o->Name, sizeof o->Name, f, n);
  n = NextField(&p, &f);
  o->RAHours = FieldInt(f, n);
  n = NextField(&p, &f);
  o->RAMinutes = FieldInt(f, n);
  n = NextField(&p, &f);
  o->RASeconds = FieldReal(f, n);
  n = NextField(&p, &f);
  o->DecDegrees = FieldInt(f, n);
  o->DecNegative = n > 0 && f[0] == '-' && NumberPrefix(f, n, false) > 0;
  n = NextField(&p, &f);
  o->DecMinutes = FieldInt(f, n);
  n = NextField(&p, &f);
  o->DecSeconds = FieldReal(f, n);
  const char* d = SkipBlanks(p);
  CopyCut(o->Description, sizeof o->Description, d, std::strlen(d));
}

// One line of at most 256 bytes; a longer one is split, before a character
// that would not fit whole, and its rest comes as the next line.
bool ReadLine(HANDLE h, char* line) {
  if (FIO::EndOfFile(h)) return false;
  FIO::RdStrA(h, kLineBytes - 1, line);
  line[kLineBytes] = 0;
  if (std::strlen(line) < kLineBytes) return true;
  size_t start = kLineBytes - 1;
  while (start > 0 && IsContinuation(line[start])) --start;
  const unsigned char lead = static_cast<unsigned char>(line[start]);
  const size_t need = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (start + need > kLineBytes) {
    const uint64_t pos = FIO::GetPos(h);
    FIO::Seek(h, pos - (kLineBytes - start));
    line[start] = 0;
  }
  return true;
}

}  // namespace

CObjectListElem::CObjectListElem()
    : Name{},
      RAHours(0),
      RAMinutes(0),
      RASeconds(0),
      DecDegrees(0),
      DecNegative(false),
      DecMinutes(0),
      DecSeconds(0),
      Description{} {}

CCatalogListElem::CCatalogListElem() : Name{} {}

namespace {
char gCatalogPath[260] = "";
}  // namespace

void SetCatalogFilePath(const char* path) { Str::CopyA(sizeof gCatalogPath - 1, gCatalogPath, path ? 259 : 0, path ? path : ""); }

void CatalogFilePath(uint32_t high, char* path) {
  if (gCatalogPath[0]) {
    Str::CopyA(high, path, sizeof gCatalogPath - 1, gCatalogPath);
    return;
  }
  char exe[4096] = {};
  GetModuleFileNameA(nullptr, exe, sizeof exe);
  char* slash = std::strrchr(exe, '/');
  if (slash) slash[1] = 0;
  else exe[0] = 0;
  Str::CopyA(high, path, sizeof exe - 1, exe);
  Str::AppendA(high, path, 10, "catalog.ini");
}

void FreeCatalogList(vlist::CList* catalogs) {
  CCatalogListElem* c = nullptr;
  if (catalogs->GetFirst(&c)) {
    do c->Objects.DisposeList();
    while (catalogs->GetNext(&c));
  }
  catalogs->DisposeList();
}

bool ReadCatalogFile(const char* path, vlist::CList* catalogs) {
  HANDLE h = FIO::OpenReadA(static_cast<uint32_t>(std::strlen(path)), path, 1);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
  FreeCatalogList(catalogs);
  CCatalogListElem* current = nullptr;
  char line[kLineBytes + 1];
  while (ReadLine(h, line)) {
    Str::TrimA(kLineBytes, line);
    if (line[0] == '[') {
      current = new CCatalogListElem;
      const char* name = line + 1;
      const char* close = std::strchr(name, ']');
      CopyCut(current->Name, sizeof current->Name, name,
              close ? static_cast<size_t>(close - name) : std::strlen(name));
      catalogs->Append(current);
    } else if (line[0] && current) {
      auto* o = new CObjectListElem;
      ParseObject(line, o);
      current->Objects.Append(o);
    }
  }
  FIO::Close(h);
  return true;
}

double SexagesimalToRadians(bool negative, int32_t whole, int32_t minutes, double seconds,
                            double radiansPerUnit) {
  const double magnitude =
      (whole < 0 ? -static_cast<double>(whole) : whole) + minutes / 60.0 + seconds / 3600.0;
  return ((negative || whole < 0) ? -magnitude : magnitude) * radiansPerUnit;
}

}  // namespace qteltool
