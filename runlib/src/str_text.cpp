// Fixed-buffer string operations, 8-bit and UTF-16 forms from one template.
#include <algorithm>
#include <cstring>

#include "runlib/Str.h"

namespace Str {
namespace {

// Length up to the first NUL, or HIGH + 1 when the buffer is full and has none. With HIGH 3, "abc"
// gives 3 and "abcd" gives 4. The callers rely on this: a length above HIGH means that no
// terminator is present.
template <class C>
inline uint32_t Len(uint32_t high, const C* s) {
  uint64_t n = uint64_t(high) + 1;
  uint64_t i = 0;
  while (i < n && s[i] != 0) ++i;
  return uint32_t(i);
}

// The same result for 8-bit text through memchr, which searches faster than a loop by character.
template <>
inline uint32_t Len<char>(uint32_t high, const char* s) {
  const void* z = std::memchr(s, 0, uint64_t(high) + 1);
  return z ? uint32_t(static_cast<const char*>(z) - s) : uint32_t(uint64_t(high) + 1);
}

// Buffer size in characters (HIGH + 1) without 32-bit overflow.
inline uint64_t Cap(uint32_t high) { return uint64_t(high) + 1; }

// Counts characters, not bytes. It uses memmove because several callers shift text within one
// buffer.
template <class C>
inline void MoveChars(C* dst, const C* src, uint64_t n) {
  if (n) std::memmove(dst, src, n * sizeof(C));
}

// Where char is signed, byte 0xE9 would be negative and sort before 'A'; going through unsigned
// char makes it 233.
template <class C>
inline unsigned UVal(C ch) {
  if constexpr (sizeof(C) == 1)
    return static_cast<unsigned char>(ch);
  else
    return static_cast<unsigned>(ch);
}

// Cuts the text to the buffer and adds a NUL only if an element is left. With dh 3, "hello" is
// stored as "hell" without a terminator.
template <class C>
void Copy(uint32_t dh, C* d, uint32_t sh, const C* s) {
  const uint64_t n = std::min<uint64_t>(Len(sh, s), Cap(dh));
  MoveChars(d, s, n);
  if (n <= dh) d[n] = 0;
}

template <class C>
void Append(uint32_t dh, C* d, uint32_t sh, const C* s) {
  // Both lengths are taken before anything is written, since the copy overwrites the old NUL of d.
  const uint64_t dl = Len(dh, d);
  if (dl > dh) return;  // already full
  const uint64_t n = std::min<uint64_t>(Len(sh, s), Cap(dh) - dl);
  MoveChars(d + dl, s, n);
  if (dl + n <= dh) d[dl + n] = 0;
}

// The old text is shifted right before s goes into the gap, and what no longer fits is lost at the
// end. With dh 5, putting "XY" before "abcd" moves 4 of the 5 elements, giving "XYabcd" without a
// NUL.
template <class C>
void Prepend(uint32_t dh, C* d, uint32_t sh, const C* s) {
  const uint64_t sl = Len(sh, s);
  if (sl <= dh) {
    const uint64_t dl = Len(dh, d);
    uint64_t keep = dl + (dl <= dh ? 1 : 0);  // the text with its NUL
    keep = std::min<uint64_t>(keep, Cap(dh) - sl);
    MoveChars(d + sl, d, keep);
    MoveChars(d, s, sl);
  } else {
    // s alone fills the whole buffer, so nothing of the old text survives and there is no
    // terminator.
    MoveChars(d, s, Cap(dh));
  }
}

// a has priority and b gets the room that is left: with dh 4, "abc" and "def" give "abcde" without
// a NUL.
template <class C>
void Concat(uint32_t dh, C* d, uint32_t ah, const C* a, uint32_t bh, const C* b) {
  const uint64_t bl = Len(bh, b);
  const uint64_t n1 = std::min<uint64_t>(Len(ah, a), Cap(dh));
  MoveChars(d, a, n1);
  const uint64_t n2 = std::min<uint64_t>(bl, Cap(dh) - n1);
  MoveChars(d + n1, b, n2);
  if (n1 + n2 <= dh) d[n1 + n2] = 0;
}

// A position past the end is taken as the end, so the call then appends. The tail moves first,
// together with its NUL: "cd" into "abef" at 2 with dh 7 moves three elements to index 4 and gives
// "abcdef".
template <class C>
void Insert(uint32_t dh, C* d, uint32_t sh, const C* s, uint32_t pos) {
  const uint64_t dl = Len(dh, d);
  const uint64_t p = std::min<uint64_t>(pos, dl);
  const uint64_t sl = Len(sh, s);
  const uint64_t cap = Cap(dh);
  // When s reaches the end of the buffer no tail can remain, and the subtraction below would have
  // nothing to leave room for.
  if (p + sl < cap) {
    uint64_t tail = dl - p + (dl <= dh ? 1 : 0);
    tail = std::min<uint64_t>(tail, cap - (p + sl));
    MoveChars(d + p + sl, d + p, tail);
  }
  MoveChars(d + p, s, std::min<uint64_t>(sl, cap - p));
}

template <class C>
void Delete(uint32_t h, C* s, uint32_t pos, uint32_t count) {
  const uint64_t l = Len(h, s);
  if (count == 0 || pos >= l) return;
  // Summed in 64 bits, so a huge count such as 0xFFFFFFFF means "to the end" and does not wrap.
  if (uint64_t(pos) + count >= l) {
    s[pos] = 0;
    return;
  }
  MoveChars(s + pos, s + pos + count, l - pos - count);
  // count is at least 1 here, so this index is inside the buffer even if the text had no NUL.
  // Deleting 2 at 1 from "abcdef" moves "def" down and ends the text at 4, giving "adef".
  s[l - count] = 0;
}

// The number of characters is the smallest of count, what the source has left after start, and the
// size of d. A start at or past the end gives an empty text.
template <class C>
void Slice(uint32_t dh, C* d, uint32_t sh, const C* s, uint32_t start, uint32_t count) {
  const uint64_t l = Len(sh, s);
  if (start >= l) {
    d[0] = 0;
    return;
  }
  uint64_t n = std::min<uint64_t>(count, l - start);
  n = std::min<uint64_t>(n, Cap(dh));
  MoveChars(d, s + start, n);
  if (n <= dh) d[n] = 0;
}

// First occurrence of p in s at or after start; the text s has length sl.
template <class C>
uint32_t Find(const C* s, uint64_t sl, const C* p, uint64_t pl, uint64_t start) {
  // This comes before the test for an empty pattern, so nothing is found in an empty text, not
  // even the empty pattern.
  if (start >= sl) return NotFound;
  if (pl == 0) return uint32_t(start);
  if (pl > sl) return NotFound;
  for (uint64_t i = start; i + pl <= sl; ++i) {
    // The first character is a cheap filter before memcmp. Only equality is asked for, so
    // comparing bytes is right for both character widths.
    if (s[i] == p[0] && std::memcmp(s + i, p, pl * sizeof(C)) == 0) return uint32_t(i);
  }
  return NotFound;
}

template <class C>
uint32_t Pos(uint32_t sh, const C* s, uint32_t ph, const C* p) {
  return Find(s, Len(sh, s), p, Len(ph, p), 0);
}

template <class C>
uint32_t NextPos(uint32_t sh, const C* s, uint32_t ph, const C* p, uint32_t start) {
  if (start > sh) return NotFound;
  return Find(s, Len(sh, s), p, Len(ph, p), start);
}

// Replaces the first occurrence only. An empty o is found at 0 in a non-empty text, so Delete does
// nothing and n goes in front. If the result grows past the buffer, Insert cuts its end.
template <class C>
void Subst(uint32_t h, C* s, uint32_t oh, const C* o, uint32_t nh, const C* n) {
  const uint32_t i = Pos(h, s, oh, o);
  if (i == NotFound) return;
  Delete(h, s, i, Len(oh, o));
  Insert(h, s, nh, n, i);
}

// A NUL is the terminator and not part of the text, so searching for it finds nothing.
template <class C>
uint32_t CharPos(uint32_t h, const C* s, C ch, uint32_t start) {
  if (ch == 0 || start > h) return NotFound;
  const uint32_t l = Len(h, s);
  for (uint32_t i = start; i < l; ++i)
    if (s[i] == ch) return i;
  return NotFound;
}

template <class C>
uint32_t RCharPos(uint32_t h, const C* s, C ch) {
  if (ch == 0) return NotFound;
  // i stays one above the index examined, so the unsigned counter can stop at 0 without wrapping.
  for (uint32_t i = Len(h, s); i > 0; --i)
    if (s[i - 1] == ch) return i - 1;
  return NotFound;
}

template <class C>
uint32_t Count(uint32_t h, const C* s, C ch) {
  if (ch == 0) return 0;
  const uint32_t l = Len(h, s);
  uint32_t n = 0;
  for (uint32_t i = 0; i < l; ++i) n += s[i] == ch;
  return n;
}

// Orders by character code, and a text that is the beginning of the other sorts first: "ab"
// against "abc" gives -1. Reading element 0 is valid even for empty text, as a buffer has HIGH + 1
// elements. UTF-16 is compared by unit, so a surrogate pair sorts before U+FFFD.
template <class C>
int32_t Compare(uint32_t ah, const C* a, uint32_t bh, const C* b) {
  // The first characters decide most comparisons.
  if (UVal(a[0]) != UVal(b[0])) return UVal(a[0]) < UVal(b[0]) ? -1 : 1;
  const uint32_t al = Len(ah, a), bl = Len(bh, b);
  const uint32_t m = std::min(al, bl);
  for (uint32_t i = 0; i < m; ++i)
    if (a[i] != b[i]) return UVal(a[i]) < UVal(b[i]) ? -1 : 1;
  return al < bl ? -1 : (al > bl ? 1 : 0);
}

template <class C>
inline bool IsBlank(C ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

template <class C>
void LTrim(uint32_t h, C* s) {
  const uint32_t l = Len(h, s);
  uint32_t b = 0;
  while (b < l && IsBlank(s[b])) ++b;
  // Besides saving work, this keeps the store below in range: a full buffer without blanks has l
  // equal to HIGH + 1, and s[l] would lie outside it.
  if (b == 0) return;
  MoveChars(s, s + b, l - b);
  s[l - b] = 0;
}

template <class C>
void RTrim(uint32_t h, C* s) {
  const uint32_t l = Len(h, s);
  uint32_t e = l;
  while (e > 0 && IsBlank(s[e - 1])) --e;
  // Without a trailing blank e equals l, which may be one past the last element, so nothing is
  // written then.
  if (e < l) s[e] = 0;
}

// Pads on the left up to width, limited to the buffer size. "42" to width 5 with '0' and h 9
// shifts three elements, the NUL included, by 3 and gives "00042". If the padded text fills the
// buffer exactly, the NUL is dropped.
template <class C>
void LPadCh(uint32_t h, C* s, uint32_t width, C ch) {
  if (ch == 0) return;
  const uint64_t target = std::min<uint64_t>(width, Cap(h));
  const uint64_t l = Len(h, s);
  if (l >= target) return;
  const uint64_t k = target - l;
  const uint64_t keep = std::min<uint64_t>(l + (l <= h ? 1 : 0), Cap(h) - k);
  MoveChars(s + k, s, keep);
  for (uint64_t i = 0; i < k; ++i) s[i] = ch;
}

template <class C>
void RPadCh(uint32_t h, C* s, uint32_t width, C ch) {
  // Padding with NUL would put a terminator inside the text, so such a request is ignored.
  if (ch == 0) return;
  const uint64_t target = std::min<uint64_t>(width, Cap(h));
  const uint64_t l = Len(h, s);
  if (l >= target) return;
  for (uint64_t i = l; i < target; ++i) s[i] = ch;
  if (target <= h) s[target] = 0;
}

// TRUE promises a terminated copy. On FALSE dst holds the first HIGH + 1 characters without a NUL:
// with dh 3, "abc" succeeds and "abcd" does not.
template <class C>
BOOLEAN StrToC(uint32_t sh, const C* src, uint32_t dh, C* dst) {
  const uint32_t l = Len(sh, src);
  if (l <= dh) {
    MoveChars(dst, src, l);
    dst[l] = 0;
    return TRUE;
  }
  MoveChars(dst, src, Cap(dh));
  return FALSE;
}

// Stores the length in element 0 and the text from element 1, with no NUL. The length must stay
// below HIGH, so dh 10 accepts at most 9 characters. On refusal just the count is written, as 0.
template <class C>
BOOLEAN StrToPas(uint32_t sh, const C* src, uint32_t dh, C* dst) {
  const uint32_t l = Len(sh, src);
  // The count must fit its one element; a longer text would wrap.
  constexpr uint32_t kMaxCount = sizeof(C) == 1 ? 0xFFu : 0xFFFFu;
  if (dh == 0 || l >= dh || l > kMaxCount) {
    dst[0] = 0;
    return FALSE;
  }
  MoveChars(dst + 1, src, l);
  dst[0] = static_cast<C>(l);
  return TRUE;
}

// Bytes above 0x7F pass unchanged, so multi-byte UTF-8 sequences stay intact and the length does
// not change.
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

// Returns HIGH + 1 when the buffer has no NUL, so callers must not use the result as an index
// without checking it.
uint32_t LengthA(uint32_t high, const char* s) { return Len(high, s); }
uint32_t LengthW(uint32_t high, const WCHAR* s) { return Len(high, s); }

void CopyA(uint32_t dh, char* d, uint32_t sh, const char* s) { Copy(dh, d, sh, s); }
void CopyW(uint32_t dh, WCHAR* d, uint32_t sh, const WCHAR* s) { Copy(dh, d, sh, s); }
void AppendA(uint32_t dh, char* d, uint32_t sh, const char* s) { Append(dh, d, sh, s); }
void AppendW(uint32_t dh, WCHAR* d, uint32_t sh, const WCHAR* s) { Append(dh, d, sh, s); }
void PrependA(uint32_t dh, char* d, uint32_t sh, const char* s) { Prepend(dh, d, sh, s); }
void PrependW(uint32_t dh, WCHAR* d, uint32_t sh, const WCHAR* s) { Prepend(dh, d, sh, s); }
void ConcatA(uint32_t dh, char* d, uint32_t ah, const char* a, uint32_t bh, const char* b) {
  Concat(dh, d, ah, a, bh, b);
}
void ConcatW(uint32_t dh, WCHAR* d, uint32_t ah, const WCHAR* a, uint32_t bh, const WCHAR* b) {
  Concat(dh, d, ah, a, bh, b);
}
void InsertA(uint32_t dh, char* d, uint32_t sh, const char* s, uint32_t pos) { Insert(dh, d, sh, s, pos); }
void InsertW(uint32_t dh, WCHAR* d, uint32_t sh, const WCHAR* s, uint32_t pos) { Insert(dh, d, sh, s, pos); }
void DeleteA(uint32_t h, char* s, uint32_t pos, uint32_t count) { Delete(h, s, pos, count); }
void DeleteW(uint32_t h, WCHAR* s, uint32_t pos, uint32_t count) { Delete(h, s, pos, count); }
void SliceA(uint32_t dh, char* d, uint32_t sh, const char* s, uint32_t start, uint32_t count) {
  Slice(dh, d, sh, s, start, count);
}
void SliceW(uint32_t dh, WCHAR* d, uint32_t sh, const WCHAR* s, uint32_t start, uint32_t count) {
  Slice(dh, d, sh, s, start, count);
}
void SubstA(uint32_t h, char* s, uint32_t oh, const char* o, uint32_t nh, const char* n) {
  Subst(h, s, oh, o, nh, n);
}
void SubstW(uint32_t h, WCHAR* s, uint32_t oh, const WCHAR* o, uint32_t nh, const WCHAR* n) {
  Subst(h, s, oh, o, nh, n);
}

uint32_t PosA(uint32_t sh, const char* s, uint32_t ph, const char* p) { return Pos(sh, s, ph, p); }
uint32_t PosW(uint32_t sh, const WCHAR* s, uint32_t ph, const WCHAR* p) { return Pos(sh, s, ph, p); }
uint32_t NextPosA(uint32_t sh, const char* s, uint32_t ph, const char* p, uint32_t start) {
  return NextPos(sh, s, ph, p, start);
}
uint32_t NextPosW(uint32_t sh, const WCHAR* s, uint32_t ph, const WCHAR* p, uint32_t start) {
  return NextPos(sh, s, ph, p, start);
}
uint32_t CharPosA(uint32_t h, const char* s, char ch) { return CharPos(h, s, ch, 0); }
uint32_t CharPosW(uint32_t h, const WCHAR* s, WCHAR ch) { return CharPos(h, s, ch, 0); }
uint32_t NextCharPosA(uint32_t h, const char* s, char ch, uint32_t start) { return CharPos(h, s, ch, start); }
uint32_t NextCharPosW(uint32_t h, const WCHAR* s, WCHAR ch, uint32_t start) { return CharPos(h, s, ch, start); }
uint32_t RCharPosA(uint32_t h, const char* s, char ch) { return RCharPos(h, s, ch); }
uint32_t RCharPosW(uint32_t h, const WCHAR* s, WCHAR ch) { return RCharPos(h, s, ch); }
uint32_t CountA(uint32_t h, const char* s, char ch) { return Count(h, s, ch); }
uint32_t CountW(uint32_t h, const WCHAR* s, WCHAR ch) { return Count(h, s, ch); }

int32_t CompareA(uint32_t ah, const char* a, uint32_t bh, const char* b) { return Compare(ah, a, bh, b); }
int32_t CompareW(uint32_t ah, const WCHAR* a, uint32_t bh, const WCHAR* b) { return Compare(ah, a, bh, b); }
BOOLEAN SameA(uint32_t ah, const char* a, uint32_t bh, const char* b) {
  return Compare(ah, a, bh, b) == 0 ? TRUE : FALSE;
}
BOOLEAN SameW(uint32_t ah, const WCHAR* a, uint32_t bh, const WCHAR* b) {
  return Compare(ah, a, bh, b) == 0 ? TRUE : FALSE;
}

char CapA(char ch) { return AsciiUpper(ch); }
char LowA(char ch) { return AsciiLower(ch); }
void CapsA(uint32_t h, char* s) {
  const uint32_t l = Len(h, s);
  for (uint32_t i = 0; i < l; ++i) s[i] = AsciiUpper(s[i]);
}
void LowsA(uint32_t h, char* s) {
  const uint32_t l = Len(h, s);
  for (uint32_t i = 0; i < l; ++i) s[i] = AsciiLower(s[i]);
}

void TrimA(uint32_t h, char* s) {
  LTrim(h, s);
  RTrim(h, s);
}
void TrimW(uint32_t h, WCHAR* s) {
  LTrim(h, s);
  RTrim(h, s);
}
void LTrimA(uint32_t h, char* s) { LTrim(h, s); }
void LTrimW(uint32_t h, WCHAR* s) { LTrim(h, s); }
void RTrimA(uint32_t h, char* s) { RTrim(h, s); }
void RTrimW(uint32_t h, WCHAR* s) { RTrim(h, s); }
void LPadChA(uint32_t h, char* s, uint32_t width, char ch) { LPadCh(h, s, width, ch); }
void LPadChW(uint32_t h, WCHAR* s, uint32_t width, WCHAR ch) { LPadCh(h, s, width, ch); }
void RPadChA(uint32_t h, char* s, uint32_t width, char ch) { RPadCh(h, s, width, ch); }
void RPadChW(uint32_t h, WCHAR* s, uint32_t width, WCHAR ch) { RPadCh(h, s, width, ch); }

// The source precedes the destination here, the reverse of CopyA and its relatives.
BOOLEAN StrToCA(uint32_t sh, const char* src, uint32_t dh, char* dst) { return StrToC(sh, src, dh, dst); }
BOOLEAN StrToCW(uint32_t sh, const WCHAR* src, uint32_t dh, WCHAR* dst) { return StrToC(sh, src, dh, dst); }
BOOLEAN StrToPasA(uint32_t sh, const char* src, uint32_t dh, char* dst) { return StrToPas(sh, src, dh, dst); }
BOOLEAN StrToPasW(uint32_t sh, const WCHAR* src, uint32_t dh, WCHAR* dst) {
  return StrToPas(sh, src, dh, dst);
}

}  // namespace Str
