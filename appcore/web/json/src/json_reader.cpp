// The streaming reader: tokens of RFC 8259 JSON taken from a text record.
// Nothing here reads at or beyond the text's length.
#include <charconv>
#include <cstring>

#include "json_impl.h"
#include "runlib/Storage.h"
#include "runlib/Str.h"

namespace qjson {
namespace {

// Turns JSON text into tokens and values through two layers over the same scanners. The silent
// functions take a text, a length and a position; the record functions hand them the fields of a
// TJSONText, and their expectations and value reads fill r->error on failure. The position is the
// state that links the calls: a successful read leaves it after what was taken, while PeekToken
// leaves it alone. A caller walks a record by expecting its beginning, then reading name, colon
// and value, until ExpectCommaOrRecordEnd answers with more unset. A null text is read as an empty
// one.
inline bool IsBlank(unsigned char c) { return c == 9 || c == 10 || c == 13 || c == 32; }
inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool IsIdentStart(unsigned char c) {
  return (c >= 'A' && c <= 'X') || (c >= 'a' && c <= 'x') || c == '_';
}
inline bool IsIdentChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '_';
}
// Bytes are compared as unsigned: where char is signed, a UTF-8 byte such as 0xC3 would be
// negative and pass for a control character in the tests against 0x20 and 32.
inline unsigned char At(const char* t, uint32_t i) { return static_cast<unsigned char>(t[i]); }

uint32_t SkipBlanks(const char* t, uint32_t len, uint32_t pos) {
  // A position beyond the text is pulled back to its end, so callers need only test the result
  // against len.
  if (pos > len) pos = len;
  while (pos < len && IsBlank(At(t, pos))) ++pos;
  return pos;
}

// The word of an error text: the run of characters above space at pos, at
// most 64 of them, never ending inside a UTF-8 sequence.
void Word(const char* t, uint32_t len, uint32_t pos, char (&out)[65]) {
  // Up to 64 bytes are taken, which leaves the 65th of out for the NUL.
  uint32_t n = 0;
  while (pos + n < len && n < 64 && At(t, pos + n) > 32) ++n;
  // When the limit falls inside a UTF-8 sequence, its bytes so far are dropped, trail bytes first
  // and then the lead. With 63 letters before C3 A9, n is 64 and the next byte is A9, so C3 goes
  // and 63 bytes remain.
  if (pos + n < len && n == 64 && (At(t, pos + n) & 0xC0) == 0x80) {
    while (n > 0 && (At(t, pos + n - 1) & 0xC0) == 0x80) --n;
    if (n > 0 && At(t, pos + n - 1) >= 0xC0) --n;
  }
  // With a null text n is 0; memcpy must not get a null source even for no bytes.
  if (n) std::memcpy(out, t + pos, n);
  out[n] = 0;
}

// The position moves past the blanks even on failure, so that an error text can start at the
// offending character.
BOOLEAN ExpectChar(const char* t, uint32_t len, uint32_t* pos, char c) {
  const uint32_t p = SkipBlanks(t, len, *pos);
  if (p < len && t[p] == c) {
    *pos = p + 1;
    return TRUE;
  }
  *pos = p;
  return FALSE;
}

// Takes either a comma, with *more TRUE, or the closing character, with *more FALSE. On failure
// *more is not written and the position rests on the character that did not fit.
BOOLEAN ExpectCommaOr(const char* t, uint32_t len, uint32_t* pos, char end, BOOLEAN* more) {
  const uint32_t p = SkipBlanks(t, len, *pos);
  *pos = p;
  if (p < len && (t[p] == ',' || t[p] == end)) {
    *more = t[p] == ',';
    *pos = p + 1;
    return TRUE;
  }
  return FALSE;
}

int HexValue(unsigned char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits of a \u escape whose backslash stands at p.
bool ReadHex4(const char* t, uint32_t len, uint32_t p, uint32_t* unit) {
  // The sum is made in 64 bits so that a position near the top of the 32-bit range cannot wrap and
  // pass the test. Six characters are needed: backslash, u and four digits.
  if (uint64_t(p) + 6 > len || t[p] != '\\' || t[p + 1] != 'u') return false;
  uint32_t v = 0;
  for (uint32_t i = 2; i < 6; ++i) {
    const int h = HexValue(At(t, p + i));
    if (h < 0) return false;
    v = v * 16 + uint32_t(h);
  }
  *unit = v;
  return true;
}

// Writes one to four bytes, so out needs room for four. The code point must be at most 0x10FFFF
// and no surrogate, which DecodeEscape ensures. For 0x20AC the three-byte branch gives E2 82 AC.
uint32_t EncodeUTF8(uint32_t cp, unsigned char* out) {
  if (cp < 0x80) {
    out[0] = uint8_t(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = uint8_t(0xC0 | (cp >> 6));
    out[1] = uint8_t(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = uint8_t(0xE0 | (cp >> 12));
    out[1] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
    out[2] = uint8_t(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = uint8_t(0xF0 | (cp >> 18));
  out[1] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
  out[2] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
  out[3] = uint8_t(0x80 | (cp & 0x3F));
  return 4;
}

// The escape whose backslash stands at p: its bytes and the input it takes.
bool DecodeEscape(const char* t, uint32_t len, uint32_t p, unsigned char* bytes, uint32_t* n, uint32_t* used) {
  // A backslash as the last character of the text has nothing to escape.
  if (uint64_t(p) + 1 >= len) return false;
  unsigned char c;
  switch (t[p + 1]) {
    case '"': c = '"'; break;
    case '\\': c = '\\'; break;
    case '/': c = '/'; break;
    case 'b': c = 8; break;
    case 'f': c = 12; break;
    case 'n': c = 10; break;
    case 'r': c = 13; break;
    case 't': c = 9; break;
    case 'u': {
      uint32_t u;
      if (!ReadHex4(t, len, p, &u)) return false;
      if (u >= 0xDC00 && u <= 0xDFFF) return false;  // a trail without its lead
      *used = 6;
      // A lead surrogate counts only with a trail escape directly after it. p + 6 cannot wrap,
      // since the first ReadHex4 found those six characters inside the text.
      if (u >= 0xD800 && u <= 0xDBFF) {
        uint32_t trail;
        if (!ReadHex4(t, len, p + 6, &trail) || trail < 0xDC00 || trail > 0xDFFF) return false;
        u = 0x10000 + ((u - 0xD800) << 10) + (trail - 0xDC00);
        *used = 12;
      }
      *n = EncodeUTF8(u, bytes);
      return true;
    }
    default:
      return false;
  }
  bytes[0] = c;
  *n = 1;
  *used = 2;
  return true;
}

// [-] (0 | [1-9] digits) [. digits] [(e|E) [+|-] digits]; FALSE with *pos where
// the literal stops fitting the grammar.
BOOLEAN ScanNumber(const char* t, uint32_t len, uint32_t* pos, double* value, BOOLEAN* isInteger, int64_t* integer) {
  const uint32_t start = SkipBlanks(t, len, *pos);
  uint32_t p = start;
  const bool negative = p < len && t[p] == '-';
  if (negative) ++p;
  if (p >= len || !IsDigit(At(t, p))) {
    *pos = p;
    return FALSE;
  }
  if (t[p] == '0') {
    ++p;
    // A leading zero stands alone: "01" fails with the position on the 1.
    if (p < len && IsDigit(At(t, p))) {
      *pos = p;
      return FALSE;
    }
  } else {
    while (p < len && IsDigit(At(t, p))) ++p;
  }
  // Marks the end of the integer digits. A fraction or exponent clears whole, so even "1.0" and
  // "1e2" are read as reals.
  const uint32_t intEnd = p;
  bool whole = true;
  if (p < len && t[p] == '.') {
    ++p;
    if (p >= len || !IsDigit(At(t, p))) {
      *pos = p;
      return FALSE;
    }
    while (p < len && IsDigit(At(t, p))) ++p;
    whole = false;
  }
  if (p < len && (t[p] == 'e' || t[p] == 'E')) {
    ++p;
    if (p < len && (t[p] == '+' || t[p] == '-')) ++p;
    if (p >= len || !IsDigit(At(t, p))) {
      *pos = p;
      return FALSE;
    }
    while (p < len && IsDigit(At(t, p))) ++p;
    whole = false;
  }
  if (whole) {
    // Exact in signed 64 bits, or a real when the literal is larger.
    uint64_t magnitude = 0;
    // The negative range reaches one further than the positive one, so -9223372036854775808 is
    // still an integer while the same digits without the sign become a real.
    const uint64_t limit = negative ? (uint64_t(1) << 63) : (uint64_t(1) << 63) - 1;
    for (uint32_t i = negative ? start + 1 : start; i < intEnd && whole; ++i) {
      const uint64_t d = At(t, i) - '0';
      // Tests before multiplying, so magnitude never passes limit. For 9223372036854775808 the
      // last digit finds 922337203685477580 above (limit - 8) / 10 = 922337203685477579, and the
      // literal goes on to be read as a real.
      if (magnitude > (limit - d) / 10) whole = false;
      else magnitude = magnitude * 10 + d;
    }
    if (whole) {
      // The negation is done unsigned, because 2^63 has no positive int64_t to negate.
      const int64_t v = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
      *value = double(v);
      *isInteger = TRUE;
      if (integer) *integer = v;
      *pos = p;
      return TRUE;
    }
  }
  // from_chars rounds correctly and needs no locale; beyond the range of a
  // double (it leaves the value alone) the runtime's reader gives ±inf or 0.
  BOOLEAN ok = FALSE;
  const auto r = std::from_chars(t + start, t + p, *value);
  // StrToRealA takes the index of the last character, not the length: for the five characters of
  // 1e400 it gets 4.
  if (r.ec == std::errc() && r.ptr == t + p) ok = TRUE;
  else *value = Str::StrToRealA(p - start - 1, t + start, &ok);
  *isInteger = FALSE;
  if (integer) *integer = 0;
  *pos = p;
  return ok;
}

}  // namespace

namespace impl {

// Decodes into out while n counts the bytes produced, which is also how a null out is measured
// against cap. A malformed string puts the position back on the opening quote and leaves *count at
// 0. A full buffer is no failure: the answer is TRUE, and *cut alone tells it from a complete
// string.
BOOLEAN ReadString(const char* t, uint32_t len, uint32_t* pos, char* out, uint64_t cap, uint32_t* count, bool* cut) {
  const uint32_t start = SkipBlanks(t, len, *pos);
  *cut = false;
  if (count) *count = 0;
  if (start >= len || t[start] != '"') {
    *pos = start;
    return FALSE;
  }
  uint32_t p = start + 1;
  uint64_t n = 0;
  for (;;) {
    // Tested before the closing quote is looked for, so a string of exactly cap bytes also counts
    // as cut and gets no NUL. With cap 4, "abcd" stores four bytes and stops on its closing quote,
    // while "abc" ends normally.
    if (n == cap) {  // full: stop inside the string, even before its closing quote
      *cut = true;
      break;
    }
    if (p >= len) {  // ends before its closing quote
      *pos = start;
      return FALSE;
    }
    const unsigned char c = At(t, p);
    if (c == '"') {
      // There is room for the NUL, because n is below cap once the test at the top of the loop has
      // passed.
      if (out) out[n] = 0;
      ++p;
      break;
    }
    // JSON allows control characters in a string only as escapes, so a raw line end or tab makes
    // it malformed.
    if (c < 0x20) {
      *pos = start;
      return FALSE;
    }
    if (c != '\\') {
      if (out) out[n] = char(c);
      ++n;
      ++p;
      continue;
    }
    unsigned char bytes[4];
    uint32_t k = 0, used = 0;
    if (!DecodeEscape(t, len, p, bytes, &k, &used)) {
      *pos = start;
      return FALSE;
    }
    // An escape can give up to four bytes, so it may overrun cap although n was below it. The
    // position then stays on its backslash and nothing of it is stored.
    if (n + k > cap) {  // the character does not fit whole
      if (out) out[n] = 0;
      *cut = true;
      break;
    }
    if (out) std::memcpy(out + n, bytes, k);
    n += k;
    p += used;
  }
  *pos = p;
  if (count) *count = uint32_t(n);
  return TRUE;
}

// Joins message and word. The longest message passed in this reader has 27 characters, which with
// 64 of the word makes 91, inside the 128 of r->error.
void SetError(TJSONText* r, const char* message, uint32_t from) {
  char word[65];
  Word(r->text, TextLength(r), from, word);
  Str::ConcatA(HIGH(r->error), r->error, uint32_t(std::strlen(message)), message, HIGH(word), word);
}

}  // namespace impl

// ---- record upkeep ----

void InitText(TJSONText* r) {
  // Overwrites the pointer without freeing it, so a record that already owns a text goes through
  // FreeText first.
  r->text = nullptr;
  r->length = 0;
  r->position = 0;
  r->error[0] = 0;
}

// Relies on r->text being null or a Storage block, so the record must have been through InitText.
// The error text is kept.
void FreeText(TJSONText* r) {
  if (r->text) Storage::Free(&r->text);
  r->length = 0;
  r->position = 0;
}

// ---- silent forms ----

BOOLEAN PeekToken(const char* t, uint32_t len, uint32_t* pos, TJSONToken* kind) {
  // Works on the local p and never writes *pos, so the same token can then be read. FALSE means
  // the text has ended; an unknown character answers TRUE with tkNone.
  if (!t) len = 0;
  uint32_t p = SkipBlanks(t, len, *pos);
  *kind = tkNone;
  if (p >= len) return FALSE;
  const unsigned char c = At(t, p);
  switch (c) {
    case '"': *kind = tkString; break;
    case '{': *kind = tkRecordBegin; break;
    case '}': *kind = tkRecordEnd; break;
    case '[': *kind = tkArrayBegin; break;
    case ']': *kind = tkArrayEnd; break;
    // Only the first character is judged. "+1" is announced as a number, and ScanNumber then
    // refuses it at the plus sign.
    case '+':
    case '-': *kind = tkNumber; break;
    case 't':
    case 'f':
    case 'n': {
      char id[64];
      // The whole identifier is compared, in lower case only, so "nullable" gives tkNone and not
      // tkNull.
      if (ReadIdentifier(t, len, &p, HIGH(id), id)) {
        if (Str::CompareA(HIGH(id), id, 4, "true") == 0) *kind = tkTrue;
        else if (Str::CompareA(HIGH(id), id, 5, "false") == 0) *kind = tkFalse;
        else if (Str::CompareA(HIGH(id), id, 4, "null") == 0) *kind = tkNull;
      }
      break;
    }
    default:
      if (IsDigit(c)) *kind = tkNumber;
  }
  return TRUE;
}

BOOLEAN ExpectRecordBegin(const char* t, uint32_t len, uint32_t* pos) { return ExpectChar(t, t ? len : 0, pos, '{'); }
BOOLEAN ExpectRecordEnd(const char* t, uint32_t len, uint32_t* pos) { return ExpectChar(t, t ? len : 0, pos, '}'); }
BOOLEAN ExpectArrayBegin(const char* t, uint32_t len, uint32_t* pos) { return ExpectChar(t, t ? len : 0, pos, '['); }
BOOLEAN ExpectArrayEnd(const char* t, uint32_t len, uint32_t* pos) { return ExpectChar(t, t ? len : 0, pos, ']'); }
BOOLEAN ExpectColon(const char* t, uint32_t len, uint32_t* pos) { return ExpectChar(t, t ? len : 0, pos, ':'); }
BOOLEAN ExpectCommaOrRecordEnd(const char* t, uint32_t len, uint32_t* pos, BOOLEAN* more) {
  return ExpectCommaOr(t, t ? len : 0, pos, '}', more);
}
BOOLEAN ExpectCommaOrArrayEnd(const char* t, uint32_t len, uint32_t* pos, BOOLEAN* more) {
  return ExpectCommaOr(t, t ? len : 0, pos, ']', more);
}

BOOLEAN ReadQuotedString(const char* t, uint32_t len, uint32_t* pos, uint32_t high, char* out, uint32_t* count) {
  bool cut;
  // The capacity is high + 1 in 64 bits, so the largest high does not wrap to a capacity of 0.
  return impl::ReadString(t, t ? len : 0, pos, out, uint64_t(high) + 1, count, &cut);
}

BOOLEAN ReadNumber(const char* t, uint32_t len, uint32_t* pos, double* value, BOOLEAN* isInteger, int64_t* integer) {
  return ScanNumber(t, t ? len : 0, pos, value, isInteger, integer);
}

BOOLEAN ReadIdentifier(const char* t, uint32_t len, uint32_t* pos, uint32_t high, char* out) {
  if (!t) len = 0;
  uint32_t p = SkipBlanks(t, len, *pos);
  if (p >= len || !IsIdentStart(At(t, p))) {
    *pos = p;
    return FALSE;
  }
  const uint64_t cap = uint64_t(high) + 1;
  uint64_t n = 0;
  while (n < cap && p < len && IsIdentChar(At(t, p))) out[n++] = t[p++];
  // An identifier that fills the buffer gets no NUL. If it is longer, the position stays inside it
  // and the rest is left for the next read.
  if (n < cap) out[n] = 0;
  *pos = p;
  return TRUE;
}

BOOLEAN ReadWord(const char* t, uint32_t len, uint32_t* pos, uint32_t high, char* out) {
  if (!t) len = 0;
  uint32_t p = SkipBlanks(t, len, *pos);
  *pos = p;
  if (p >= len) return FALSE;
  const uint64_t cap = uint64_t(high) + 1;
  uint64_t n = 0;
  while (n < cap && p < len && At(t, p) > 32) out[n++] = t[p++];
  if (n < cap) out[n] = 0;
  *pos = p;
  return TRUE;
}

BOOLEAN SkipString(const char* t, uint32_t len, uint32_t* pos) {
  bool cut;
  return impl::ReadString(t, t ? len : 0, pos, nullptr, 1024, nullptr, &cut);
}

// ---- record forms ----

BOOLEAN PeekToken(TJSONText* r, TJSONToken* kind) {
  // The silent form gets a copy of the position, and r->error is not touched at the end of the
  // text.
  uint32_t p = r->position;
  return PeekToken(r->text, impl::TextLength(r), &p, kind);
}

namespace {

// One-character expectations: on failure the message and the offending word.
BOOLEAN Expect(TJSONText* r, BOOLEAN (*op)(const char*, uint32_t, uint32_t*), const char* message) {
  if (op(r->text, impl::TextLength(r), &r->position)) return TRUE;
  impl::SetError(r, message, r->position);
  return FALSE;
}

// On failure the word at the start of the attempt goes to the error text and
// to the caller's buffer.
void FailWithWord(TJSONText* r, uint32_t start, const char* message, uint32_t high, char* out) {
  // Callers pass the position from before their attempt, blanks included; these are skipped here,
  // as the word would otherwise come out empty.
  start = SkipBlanks(r->text, impl::TextLength(r), start);
  impl::SetError(r, message, start);
  char word[65];
  Word(r->text, impl::TextLength(r), start, word);
  Str::CopyA(high, out, HIGH(word), word);
}

}  // namespace

BOOLEAN ExpectRecordBegin(TJSONText* r) { return Expect(r, ExpectRecordBegin, "Expected { instead of "); }
BOOLEAN ExpectRecordEnd(TJSONText* r) { return Expect(r, ExpectRecordEnd, "Expected } instead of "); }
BOOLEAN ExpectArrayBegin(TJSONText* r) { return Expect(r, ExpectArrayBegin, "Expected [ instead of "); }
BOOLEAN ExpectArrayEnd(TJSONText* r) { return Expect(r, ExpectArrayEnd, "Expected ] instead of "); }
BOOLEAN ExpectColon(TJSONText* r) { return Expect(r, ExpectColon, "Expected : instead of "); }

BOOLEAN ExpectCommaOrRecordEnd(TJSONText* r, BOOLEAN* more) {
  if (ExpectCommaOrRecordEnd(r->text, impl::TextLength(r), &r->position, more)) return TRUE;
  impl::SetError(r, "Expected , or } instead of ", r->position);
  return FALSE;
}

BOOLEAN ExpectCommaOrArrayEnd(TJSONText* r, BOOLEAN* more) {
  if (ExpectCommaOrArrayEnd(r->text, impl::TextLength(r), &r->position, more)) return TRUE;
  impl::SetError(r, "Expected , or ] instead of ", r->position);
  return FALSE;
}

BOOLEAN ReadQuotedString(TJSONText* r, uint32_t high, char* text) { return ReadQuotedString(r, high, text, nullptr); }

BOOLEAN ReadQuotedString(TJSONText* r, uint32_t high, char* text, uint32_t* count) {
  bool cut;
  return impl::ReadString(r, high, text, count, &cut);
}

namespace impl {

BOOLEAN ReadString(TJSONText* r, uint32_t high, char* out, uint32_t* count, bool* cut) {
  // Saved before the attempt, so that the error word is taken from where the string was expected.
  const uint32_t start = r->position;
  if (ReadString(r->text, TextLength(r), &r->position, out, uint64_t(high) + 1, count, cut)) return TRUE;
  FailWithWord(r, start, "Expected quoted string: ", high, out);
  return FALSE;
}

void FailHere(TJSONText* r, const char* message) {
  r->position = SkipBlanks(r->text, TextLength(r), r->position);
  SetError(r, message, r->position);
}

}  // namespace impl

BOOLEAN ReadNumber(TJSONText* r, double* value, BOOLEAN* isInteger) { return ReadNumber(r, value, isInteger, nullptr); }

BOOLEAN ReadNumber(TJSONText* r, double* value, BOOLEAN* isInteger, int64_t* integer) {
  // Kept because a failed scan leaves the position where the grammar broke. For "-x" the position
  // ends on the x, while the error text shows "-x".
  const uint32_t start = SkipBlanks(r->text, impl::TextLength(r), r->position);
  if (ReadNumber(r->text, impl::TextLength(r), &r->position, value, isInteger, integer)) return TRUE;
  impl::SetError(r, "Expected number: ", start);
  return FALSE;
}

BOOLEAN ReadIdentifier(TJSONText* r, uint32_t high, char* text) {
  const uint32_t start = r->position;
  if (ReadIdentifier(r->text, impl::TextLength(r), &r->position, high, text)) return TRUE;
  FailWithWord(r, start, "Expected identifier", high, text);
  return FALSE;
}

// Accepts any letter case, unlike PeekToken, by lowering the identifier first. The position moves
// past the word only when it matches; otherwise it stays at the word's start.
BOOLEAN ReadBool(TJSONText* r, BOOLEAN* value) {
  const uint32_t start = SkipBlanks(r->text, impl::TextLength(r), r->position);
  uint32_t p = start;
  // Eight characters are enough for both words: a longer identifier is cut to eight and still
  // differs from "true" and "false".
  char id[8];
  if (ReadIdentifier(r->text, impl::TextLength(r), &p, HIGH(id), id)) {
    Str::LowsA(HIGH(id), id);
    const bool isTrue = Str::CompareA(HIGH(id), id, 4, "true") == 0;
    if (isTrue || Str::CompareA(HIGH(id), id, 5, "false") == 0) {
      *value = isTrue ? TRUE : FALSE;
      r->position = p;
      return TRUE;
    }
  }
  r->position = start;
  impl::SetError(r, "Expected true or false", start);
  return FALSE;
}

BOOLEAN ReadWord(TJSONText* r, uint32_t high, char* text) {
  // The silent form fails only when nothing but blanks is left, so the message is fixed and no
  // word is added.
  if (ReadWord(r->text, impl::TextLength(r), &r->position, high, text)) return TRUE;
  static const char message[] = "Unexpected end off JSON file";
  Str::CopyA(HIGH(r->error), r->error, HIGH(message), message);
  return FALSE;
}

BOOLEAN SkipString(TJSONText* r) { return SkipString(r->text, impl::TextLength(r), &r->position); }

}  // namespace qjson
