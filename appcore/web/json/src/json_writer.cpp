// The line writer: JSON text appended line by line with tab indentation.
// Quoted forms escape what RFC 8259 requires and are shortened only by whole
// characters, so every line written reads back as the same text.
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json_impl.h"
#include "runlib/Storage.h"
#include "runlib/Str.h"

namespace qjson {
namespace {

constexpr uint32_t QuotedMax = 4096;  // a quoted form
constexpr uint32_t LineMax = 1025;    // a named line

// Bytes of the UTF-8 sequence that starts at text[i]; 1 for a byte that
// starts none (it is then written as it is).
uint64_t SequenceLength(const unsigned char* s, uint64_t i, uint64_t n) {
  const unsigned c = s[i];
  uint64_t k = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1;
  if (c >= 0xF5) k = 1;
  if (k == 1 || i + k > n) return 1;
  for (uint64_t j = 1; j < k; ++j)
    if ((s[i + j] & 0xC0) != 0x80) return 1;
  return k;
}

// Room for need more bytes. The capacity at least doubles, so that a long
// text costs few reallocations; it stays a multiple of 4096.
char* Reserve(TJSONWriter* w, uint64_t need) {
  if (w->capacity - w->length < need) {
    uint64_t capacity = (w->length + need + 4095) / 4096 * 4096;
    if (capacity < 2 * w->capacity) capacity = 2 * w->capacity;
    Storage::Reallocate(&w->buffer, capacity);
    w->capacity = capacity;
  }
  return w->buffer + w->length;
}

// Room for the line and 16 bytes beyond it, so that a shallow indent goes
// out as one fixed store of tabs.
char* BeginLine(TJSONWriter* w, uint64_t n) {
  constexpr uint32_t kTabs = 16;
  char* d = Reserve(w, w->indent + n + 1 + (w->lineEnd ? 2 : 0) + kTabs);
  if (w->indent <= kTabs)
    std::memcpy(d, "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t", kTabs);
  else
    std::memset(d, 9, w->indent);
  return d + w->indent;
}

void EndLine(TJSONWriter* w, char* d, char trailing) {
  if (trailing) *d++ = trailing;
  if (w->lineEnd) {
    *d++ = 13;
    *d++ = 10;
  }
  w->length = uint64_t(d - w->buffer);
}

void Append(TJSONWriter* w, const char* text, uint32_t n, char trailing) {
  char* d = BeginLine(w, n);
  if (n) std::memcpy(d, text, n);
  EndLine(w, d + n, trailing);
}

// Bytes that stand for themselves inside a quoted form.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 256; ++c) t[size_t(c)] = c != '"' && c != '\\';
  return t;
}();

// The quoted form of n bytes, at most cap characters, always closed.
uint64_t QuoteUpTo(char* out, uint64_t cap, const char* text, uint64_t n) {
  if (cap < 2) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  if (!s) n = 0;
  const bool whole = cap >= 6 * n + 2;  // nothing is cut: runs go as they are
  uint64_t k = 0;
  out[k++] = '"';
  for (uint64_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (whole && kPlain[c]) {
      // Copied as they are checked: most runs are a few bytes.
      out[k++] = char(c);
      for (++i; i < n && kPlain[s[i]]; ++i) out[k++] = char(s[i]);
      continue;
    }
    char esc[6];
    uint32_t m = 0;
    uint64_t take = 1;
    switch (c) {
      case '"': esc[0] = '\\', esc[1] = '"', m = 2; break;
      case '\\': esc[0] = '\\', esc[1] = '\\', m = 2; break;
      case 8: esc[0] = '\\', esc[1] = 'b', m = 2; break;
      case 12: esc[0] = '\\', esc[1] = 'f', m = 2; break;
      case 10: esc[0] = '\\', esc[1] = 'n', m = 2; break;
      case 13: esc[0] = '\\', esc[1] = 'r', m = 2; break;
      case 9: esc[0] = '\\', esc[1] = 't', m = 2; break;
      default:
        if (c < 0x20) {
          static const char hex[] = "0123456789abcdef";
          esc[0] = '\\', esc[1] = 'u', esc[2] = '0', esc[3] = '0', esc[4] = hex[c >> 4], esc[5] = hex[c & 15];
          m = 6;
        } else {
          take = c < 0x80 ? 1 : SequenceLength(s, i, n);
        }
    }
    const uint64_t size = m ? m : take;
    if (k + size + 1 > cap) break;  // room for the closing quote stays
    // A few bytes: copied here rather than by a call.
    const char* from = m ? esc : reinterpret_cast<const char*>(s + i);
    for (uint64_t j = 0; j < size; ++j) out[k + j] = from[j];
    k += size;
    i += take;
  }
  out[k++] = '"';
  return k;
}

inline uint32_t Length(uint32_t high, const char* s) { return s ? Str::LengthA(high, s) : 0; }

// The line: the quoted name, the separator and the value, at most LineMax
// characters. The name is quoted whole into what the value leaves over.
uint32_t NamePart(const TJSONWriter* w, char* line, uint32_t nameLength, const char* name, uint32_t reserve) {
  const uint32_t sep = w->separator ? 2 : 0;
  uint32_t budget = LineMax;
  if (uint64_t(sep) + reserve + 2 <= LineMax) budget = LineMax - sep - reserve;
  uint32_t k = impl::Quote(line, budget, name, nameLength);
  if (w->separator && k + 2 <= LineMax) {
    line[k++] = ':';
    line[k++] = ' ';
  }
  return k;
}

}  // namespace

namespace impl {

uint32_t Quote(char* out, uint32_t cap, const char* text, uint32_t n) {
  return uint32_t(QuoteUpTo(out, cap > QuotedMax ? QuotedMax : cap, text, n));
}

uint32_t FormatReal(double value, char* out) {
  if (!std::isfinite(value)) {
    std::memcpy(out, "null", 4);
    return 4;
  }
  const auto r = std::to_chars(out, out + 32, value);
  uint32_t n = uint32_t(r.ptr - out);
  // Only a whole number can come out as digits alone: the shortest form of
  // any other would read back as an integer.
  bool real = value != std::trunc(value);
  for (uint32_t i = 0; i < n && !real; ++i) real = out[i] == '.' || out[i] == 'e';
  if (!real) {
    out[n++] = '.';  // stays a real when read back
    out[n++] = '0';
  }
  return n;
}

void WriteMember(TJSONWriter* w, bool named, const char* name, uint32_t nameLength, const char* value,
                 uint32_t valueLength, char trailing) {
  if (!named) {
    Append(w, value, valueLength, trailing);
    return;
  }
  char line[LineMax];
  uint32_t k = NamePart(w, line, nameLength, name, valueLength);
  const uint32_t m = valueLength < LineMax - k ? valueLength : LineMax - k;
  if (m) std::memcpy(line + k, value, m);
  Append(w, line, k + m, trailing);
}

void WriteMemberQuoted(TJSONWriter* w, bool named, const char* name, uint32_t nameLength, const char* text,
                       uint32_t n, char trailing) {
  if (!named) {
    char quoted[QuotedMax];
    Append(w, quoted, Quote(quoted, QuotedMax, text, n), trailing);
    return;
  }
  char line[LineMax];
  uint32_t k = NamePart(w, line, nameLength, name, 2);
  k += Quote(line + k, LineMax - k, text, n);
  Append(w, line, k, trailing);
}

char* BeginMember(TJSONWriter* w, bool named, const char* name, uint32_t nameLength, uint64_t valueRoom) {
  // Every byte of the name quotes to at most six characters.
  const uint64_t nameRoom = named ? 6 * uint64_t(nameLength) + 4 : 0;
  char* d = BeginLine(w, nameRoom + valueRoom);
  if (named) {
    d += QuoteUpTo(d, nameRoom, name, nameLength);
    if (w->separator) *d++ = ':', *d++ = ' ';
  }
  return d;
}

void EndMember(TJSONWriter* w, char* end, char trailing) { EndLine(w, end, trailing); }

void WriteMemberWhole(TJSONWriter* w, bool named, const char* name, uint32_t nameLength, const char* value,
                      uint32_t valueLength, char trailing) {
  char* d = BeginMember(w, named, name, nameLength, valueLength);
  if (valueLength == 1)
    *d = *value;  // a bracket: a store, not a call
  else if (valueLength)
    std::memcpy(d, value, valueLength);
  EndLine(w, d + valueLength, trailing);
}

void WriteMemberQuotedWhole(TJSONWriter* w, bool named, const char* name, uint32_t nameLength, const char* text,
                            uint64_t n, char trailing) {
  const uint64_t room = 6 * n + 2;
  char* d = BeginMember(w, named, name, nameLength, room);
  d += QuoteUpTo(d, room, text, n);
  EndLine(w, d, trailing);
}

}  // namespace impl

void InitWriter(TJSONWriter* w) {
  w->buffer = nullptr;
  w->capacity = 0;
  w->length = 0;
  w->indent = 0;
  w->separator = TRUE;
  w->lineEnd = TRUE;
}

void ClearWriter(TJSONWriter* w) {
  if (w->buffer) Storage::Free(&w->buffer);
  w->capacity = 0;
  w->length = 0;
  w->indent = 0;
}

void Indent(TJSONWriter* w) { ++w->indent; }

void Outdent(TJSONWriter* w) {
  if (w->indent) --w->indent;
}

void WriteLine(TJSONWriter* w, uint32_t high, const char* text, char trailing) {
  Append(w, text, Length(high, text), trailing);
}

void WriteNamedValue(TJSONWriter* w, uint32_t nameHigh, const char* name, uint32_t valueHigh, const char* value,
                     char trailing) {
  const uint32_t nameLength = Length(nameHigh, name);
  impl::WriteMember(w, nameLength > 0, name, nameLength, value, Length(valueHigh, value), trailing);
}

void WriteNamedBool(TJSONWriter* w, uint32_t nameHigh, const char* name, BOOLEAN value, char trailing) {
  if (value) WriteNamedValue(w, nameHigh, name, 3, "true", trailing);
  else WriteNamedValue(w, nameHigh, name, 4, "false", trailing);
}

void WriteNamedCardinal(TJSONWriter* w, uint32_t nameHigh, const char* name, uint64_t value, char trailing) {
  char digits[32];
  BOOLEAN ok;
  Str::Card64ToStrA(value, HIGH(digits), digits, 10, &ok);
  WriteNamedValue(w, nameHigh, name, HIGH(digits), digits, trailing);
}

void WriteNamedInteger(TJSONWriter* w, uint32_t nameHigh, const char* name, int64_t value, char trailing) {
  char digits[32];
  BOOLEAN ok;
  Str::Int64ToStrA(value, HIGH(digits), digits, 10, &ok);
  WriteNamedValue(w, nameHigh, name, HIGH(digits), digits, trailing);
}

void WriteNamedReal(TJSONWriter* w, uint32_t nameHigh, const char* name, double value, char trailing) {
  char text[40];
  const uint32_t n = impl::FormatReal(value, text);
  WriteNamedValue(w, nameHigh, name, n - 1, text, trailing);
}

void WriteNamedRealDecimals(TJSONWriter* w, uint32_t nameHigh, const char* name, double value, uint32_t decimals,
                            char trailing) {
  if (value == 0.0) {
    WriteNamedValue(w, nameHigh, name, 0, "0", trailing);
    return;
  }
  // One character more than a line takes, to see whether the text was cut.
  char text[34];
  BOOLEAN ok = FALSE;
  if (std::isfinite(value)) Str::FixRealToStrA(value, decimals, HIGH(text), text, &ok);
  if (!ok || Str::LengthA(HIGH(text), text) > 32) {
    WriteNamedReal(w, nameHigh, name, value, trailing);
    return;
  }
  WriteNamedValue(w, nameHigh, name, HIGH(text), text, trailing);
}

void WriteNamedString(TJSONWriter* w, uint32_t nameHigh, const char* name, const vdstr::TDStringA* value,
                      char trailing) {
  const uint32_t nameLength = Length(nameHigh, name);
  impl::WriteMemberQuoted(w, nameLength > 0, name, nameLength, value ? value->chars : nullptr,
                          value ? value->length : 0, trailing);
}

void WriteNamedText(TJSONWriter* w, uint32_t nameHigh, const char* name, uint32_t textHigh, const char* text,
                    char trailing) {
  const uint32_t nameLength = Length(nameHigh, name);
  impl::WriteMemberQuoted(w, nameLength > 0, name, nameLength, text, Length(textHigh, text), trailing);
}

void QuoteText(uint32_t high, char* out, uint32_t textHigh, const char* text) {
  if (high == 0) {
    out[0] = 0;
    return;
  }
  const uint64_t cap = uint64_t(high) + 1;
  const uint32_t k = impl::Quote(out, cap < QuotedMax ? uint32_t(cap) : QuotedMax, text, Length(textHigh, text));
  if (k < cap) out[k] = 0;
}

}  // namespace qjson
