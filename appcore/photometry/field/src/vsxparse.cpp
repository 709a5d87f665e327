// The variable-star index answer: an HTML table read by its cell classes, and
// the request for one field. Every search starts where the previous one ended,
// so a whole answer is read in one pass.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "field/field.h"
#include "runlib/StrConv.h"

namespace qpmtool {

namespace {

constexpr double kDeg = 180.0 / 3.14159265358979323846;
constexpr char kRule[] = "\"indexrule\"";
constexpr char kData[] = "\"indexdata\"";

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// After the next n cell classes, the position behind the '>' of that cell.
bool NextCell(const char* b, size_t n, int64_t* pos, int cells) {
  for (int i = 0; i < cells; ++i) {
    const int64_t at = FindText(b, n, kData, *pos);
    if (at < 0) return false;
    *pos = at + int64_t(sizeof kData - 1);
  }
  const int64_t gt = FindText(b, n, ">", *pos);
  if (gt < 0) return false;
  *pos = gt + 1;
  return true;
}

// The cell text at pos: up to '<' or CR, at most high bytes, never cut inside
// a UTF-8 character; control characters become blanks.
bool CellText(const char* b, size_t n, int64_t* pos, uint32_t high, char* out) {
  out[0] = 0;
  // Tags are skipped only up to the end of this cell: an empty cell reads as
  // empty, not as the text of the next one.
  int64_t end = FindText(b, n, "</td", *pos);
  if (end < 0) end = int64_t(n);
  if (!SkipBlanksAndTags(b, size_t(end), pos)) return *pos >= end && end < int64_t(n);
  std::string t;
  int64_t p = *pos;
  while (p < int64_t(n) && b[p] != '<' && b[p] != '\r' && b[p] != 0 && t.size() < size_t(high) + 4) {
    const unsigned char c = static_cast<unsigned char>(b[p]);
    t += c < 0x20 || c == 0x7F ? ' ' : char(c);
    ++p;
  }
  *pos = p;
  CopyUTF8(high, out, t.c_str());
  return true;
}

}  // namespace

int64_t FindText(const char* buffer, size_t length, const char* pattern, int64_t start) {
  const size_t m = std::strlen(pattern);
  if (start < 0 || m == 0) return -1;
  for (size_t i = size_t(start); i + m <= length; ++i) {
    if (buffer[i] == 0) return -1;
    if (buffer[i] == pattern[0] && std::memcmp(buffer + i, pattern, m) == 0) return int64_t(i);
  }
  return -1;
}

bool SkipBlanksAndTags(const char* buffer, size_t length, int64_t* position) {
  int64_t p = *position;
  const int64_t n = int64_t(length);
  while (p < n && buffer[p]) {
    if (Blank(buffer[p])) {
      ++p;
    } else if (buffer[p] == '<') {
      const int64_t gt = FindText(buffer, length, ">", p);
      if (gt < 0) {
        *position = p;
        return false;
      }
      p = gt + 1;
    } else {
      *position = p;
      return true;
    }
  }
  *position = p;
  return false;
}

void ParseVSXResults(const char* buffer, size_t length, double limitMagnitude, vlist::CList* list) {
  if (!buffer || !length) return;
  const void* nul = std::memchr(buffer, 0, length);
  const size_t n = nul ? size_t(static_cast<const char*>(nul) - buffer) : length;
  int64_t pos = FindText(buffer, n, kRule, 0);
  if (pos < 0) return;
  pos += int64_t(sizeof kRule - 1);
  for (;;) {
    const int64_t row = FindText(buffer, n, "<tr", pos);
    if (row < 0) return;
    pos = row + 3;
    auto* e = new CVSXStar;
    char mag[16];
    const bool read = NextCell(buffer, n, &pos, 2) && CellText(buffer, n, &pos, 63, e->Name) &&
                      NextCell(buffer, n, &pos, 2) && CellText(buffer, n, &pos, 63, e->Coordinates) &&
                      NextCell(buffer, n, &pos, 2) && CellText(buffer, n, &pos, 15, e->Type) &&
                      NextCell(buffer, n, &pos, 1) && CellText(buffer, n, &pos, 15, e->Period) &&
                      (limitMagnitude == 100.0 || (NextCell(buffer, n, &pos, 1) && CellText(buffer, n, &pos, 15, mag)));
    if (!read) {
      delete e;
      return;
    }
    if (limitMagnitude != 100.0) {
      size_t k = 0;
      while (mag[k] && ((mag[k] >= '0' && mag[k] <= '9') || mag[k] == '.')) ++k;
      mag[k] = 0;
      double m = 0;
      if (mag[0]) {
        BOOLEAN ok = TRUE;
        m = Str::StrToRealA(15, mag, &ok);
        if (!ok) m = 0;
      }
      if (!(limitMagnitude > m)) {
        delete e;
        continue;
      }
    }
    list->Append(e);
  }
}

void VSXRequestPath(double ra, double dec, int32_t width, int32_t height, double secPixX, double secPixY,
                    uint32_t high, char* path) {
  const double sizeArcsec = width >= height ? width * secPixX : height * secPixY;
  const int64_t size = int64_t(sizeArcsec / 60.0 + 1.0);
  // Fixed notation with a point whatever the locale.
  char r[40], d[40], z[24];
  BOOLEAN ok = TRUE;
  Str::FixRealToStrA(ra * kDeg, 7, 39, r, &ok);
  const double decDeg = dec * kDeg;
  Str::FixRealToStrA(decDeg == 0 ? 0.0 : decDeg, 7, 39, d, &ok);
  std::snprintf(z, sizeof z, "%lld", static_cast<long long>(size));
  std::string t = "/vsx/index.php?view=results.get&geom=b&format=d&coords=";
  t += r;
  t += dec >= 0 ? "+%2B" : "+";
  t += d;
  t += "&size=";
  t += z;
  CopyUTF8(high < 255 ? high : 255, path, t.c_str());
}

void VSXLabel(const CVSXStar& star, uint32_t high, char* label) {
  std::string t = star.Name;
  if (star.Type[0] || star.Period[0]) {
    t += "\r\n";
    t += star.Type;
    if (star.Period[0] && star.Period[0] != '-') {
      t += " (";
      t += star.Period;
      t += "d)";
    }
  }
  CopyUTF8(high < 63 ? high : 63, label, t.c_str());
}

}  // namespace qpmtool
