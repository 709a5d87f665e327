// Reading what a request brings: its path, its Authorization field and its
// media type.
#include <cstring>

#include "server/rest.h"

namespace qhttpd {

namespace {

// Turns the raw text of a request into values the server can act on: a version and route from the
// path, a 16-byte token from the bearer field, a yes or no on the media type. The parsers share
// one pattern: a length capped at high + 1 and an index kept below it. FindBearerToken picks the
// field and hands its value to ParseAuthorization; TokenToText does the reverse for the log-in
// reply. The order of these names is binding, since ParseRoute returns the index plus one and the
// server picks handler and lock by route - 1.
const char* const kRouteNames[RouteCount] = {"login", "logout", "control", "imager", "guider", "context", "storage"};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool EqualNoCase(const char* a, size_t n, const char* b) {
  if (strlen(b) != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void ParseRoute(uint32_t high, const char* path, uint32_t* version, TRoute* route) {
  *version = 0;
  *route = rtNone;
  // high is the highest index, so high + 1 characters may be read. A null path counts as empty and
  // leads to rtInfo.
  const size_t n = path ? strnlen(path, size_t(high) + 1) : 0;
  if (n == 0 || (n == 1 && path[0] == '/')) {
    *route = rtInfo;
    return;
  }
  if (n < 2 || path[0] != '/' || path[1] != 'v') return;
  size_t i = 2;
  uint32_t v = 0, digits = 0;
  while (i < n && path[i] >= '0' && path[i] <= '9') {
    // Ten digits would no longer fit: such a version names nothing.
    if (++digits > MaxVersionDigits) return;
    v = v * 10 + uint32_t(path[i] - '0');
    ++i;
  }
  if (digits == 0 || i >= n || path[i] != '/') return;
  *version = v;
  ++i;
  // In "/v1/login?x" the name starts at index 4 and is 5 long; entry 0 of the table gives route 1.
  // What follows a further '/' or '?' is ignored.
  const size_t start = i;
  while (i < n && path[i] != '/' && path[i] != '?') ++i;
  const size_t len = i - start;
  if (len == 0 || len > 64) return;
  for (uint32_t r = 0; r < RouteCount; ++r)
    if (strlen(kRouteNames[r]) == len && memcmp(kRouteNames[r], path + start, len) == 0) {
      *route = TRoute(r + 1);
      return;
    }
}

BOOLEAN ParseAuthorization(uint32_t high, const char* value, TToken* token) {
  const size_t n = value ? strnlen(value, size_t(high) + 1) : 0;
  size_t i = 0;
  while (i < n && Blank(value[i])) ++i;
  const size_t scheme = i;
  while (i < n && !Blank(value[i])) ++i;
  if (!EqualNoCase(value + scheme, i - scheme, "bearer")) return FALSE;
  while (i < n && Blank(value[i])) ++i;
  const size_t start = i;
  while (i < n && !Blank(value[i])) ++i;
  // Sixteen bytes take 32 hex digits, so the loop below stays inside the text.
  if (i - start != 32) return FALSE;
  while (i < n && Blank(value[i])) ++i;
  if (i != n) return FALSE;
  // Decoded into a local, so a bad digit leaves the caller's token untouched. "A7" gives 10 * 16 +
  // 7 = 167.
  TToken t;
  for (size_t k = 0; k < 16; ++k) {
    const int hi = HexDigit(value[start + 2 * k]), lo = HexDigit(value[start + 2 * k + 1]);
    if (hi < 0 || lo < 0) return FALSE;
    t.bytes[k] = uint8_t(hi * 16 + lo);
  }
  *token = t;
  return TRUE;
}

// The first Authorization field decides: if it does not parse, later ones are not tried.
BOOLEAN FindBearerToken(vlist::CList* fields, TToken* token) {
  vlist::CListElem* e = nullptr;
  for (BOOLEAN more = fields ? fields->GetFirst(&e) : FALSE; more; more = fields->GetNext(&e)) {
    auto* f = static_cast<netserve::CRequestFieldListElem*>(e);
    // Field names are not case-sensitive in HTTP.
    if (EqualNoCase(f->name, strlen(f->name), "authorization:"))
      return ParseAuthorization(sizeof f->value - 1, f->value, token);
  }
  return FALSE;
}

BOOLEAN TokenToText(const TToken& token, uint32_t high, char* text) {
  static const char hex[] = "0123456789ABCDEF";
  // 32 digits and the NUL need 33 characters, hence a highest index of at least 32.
  if (high < 32) {
    if (text) text[0] = 0;
    return FALSE;
  }
  for (size_t k = 0; k < 16; ++k) {
    text[2 * k] = hex[token.bytes[k] >> 4];
    text[2 * k + 1] = hex[token.bytes[k] & 15];
  }
  text[32] = 0;
  return TRUE;
}

// Accepts the bare type, or the type with a single charset parameter of utf-8. A trailing ';' or a
// second parameter fails.
BOOLEAN IsJSONMediaType(uint32_t high, const char* type) {
  const size_t n = type ? strnlen(type, size_t(high) + 1) : 0;
  size_t i = 0;
  while (i < n && Blank(type[i])) ++i;
  const size_t start = i;
  while (i < n && type[i] != ';' && !Blank(type[i])) ++i;
  if (!EqualNoCase(type + start, i - start, "application/json")) return FALSE;
  while (i < n && Blank(type[i])) ++i;
  if (i == n) return TRUE;
  if (type[i] != ';') return FALSE;
  ++i;
  while (i < n && Blank(type[i])) ++i;
  const size_t name = i;
  while (i < n && type[i] != '=' && !Blank(type[i])) ++i;
  if (!EqualNoCase(type + name, i - name, "charset") || i >= n || type[i] != '=') return FALSE;
  ++i;
  size_t v = i, vend;
  if (i < n && type[i] == '"') {
    v = ++i;
    while (i < n && type[i] != '"') ++i;
    if (i >= n) return FALSE;
    // vend rests on the closing quote and v just after the opening one, so the comparison sees the
    // bare value; i moves on to check for trailing text.
    vend = i++;
  } else {
    while (i < n && !Blank(type[i]) && type[i] != ';') ++i;
    vend = i;
  }
  while (i < n && Blank(type[i])) ++i;
  return i == n && EqualNoCase(type + v, vend - v, "utf-8");
}

}  // namespace qhttpd
