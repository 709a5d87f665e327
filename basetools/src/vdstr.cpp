// Dynamic strings. Each operation is written once over the character type;
// the A and W entry points below are thin instantiations.
#include "basetools/vdstr.h"

#include <cstring>
#include <type_traits>

#include "sets/sets.h"
#include "runlib/Lib.h"
#include "runlib/Storage.h"
#include "runlib/Str.h"
#include "runlib/StrConv.h"

namespace vdstr {

namespace {

// Ties a character type to its record type, its unsigned form for comparing, and the runlib calls
// for its width, so that the templates below need no case for A or W.
template <class C>
struct Chars;

template <>
struct Chars<char> {
  using Rec = TDStringA;
  using Unsigned = unsigned char;
  // A null text counts as empty. Here and below, high is the last index of the caller's text or
  // buffer, not its size.
  static uint32_t Length(uint32_t high, const char* s) { return s ? Str::LengthA(high, s) : 0; }
  // The count is in characters. Nothing is called for zero, so a null pointer may come with an
  // empty text. Splice shifts text within one record, so the underlying move must cope with
  // overlapping ranges.
  static void Move(const char* s, char* d, uint64_t n) {
    if (n) Lib::Move(s, d, n);
  }
};

template <>
struct Chars<WCHAR> {
  using Rec = TDStringW;
  using Unsigned = uint16_t;
  static uint32_t Length(uint32_t high, const WCHAR* s) { return s ? Str::LengthW(high, s) : 0; }
  static void Move(const WCHAR* s, WCHAR* d, uint64_t n) {
    if (n) Lib::WordMove(s, d, n);
  }
};

// Reads the character type off the record's chars member, so helpers that are given only a record
// need no second template argument.
template <class R>
using CharOf = std::remove_cv_t<std::remove_extent_t<decltype(R::chars)>>;

// Computed in 64 bits, because a large 32-bit capacity of two-byte characters would overflow 32
// bits.
template <class R>
uint64_t RecordBytes(uint64_t capacity) {
  return sizeof(R) + capacity * sizeof(CharOf<R>);
}

template <class R>
void Alloc(R** v, uint32_t capacity) {
  Storage::Allocate(v, RecordBytes<R>(capacity));
  (*v)->capacity = capacity;
  (*v)->length = 0;
}

// Leaves length alone, so a caller that shrinks must keep capacity at or above it. The record may
// move; pointers into the old one are then stale.
template <class R>
void Resize(R** v, uint32_t capacity) {
  Storage::Reallocate(v, RecordBytes<R>(capacity));
  (*v)->capacity = capacity;
}

// Room for exactly `need` characters (a record is made when there is none).
template <class R>
bool Grow(R** v, uint64_t need) {
  // Capacity is 32 bits wide, so a larger need is refused before anything is touched. An existing
  // record is never shrunk, and a need of 0 still creates a missing one.
  if (need > UINT32_MAX) return false;
  if (!*v)
    Alloc(v, uint32_t(need));
  else if (need > (*v)->capacity)
    Resize(v, uint32_t(need));
  return true;
}

// A missing record and an empty one both have length 0; most operations rely on this instead of
// testing for null.
template <class R>
uint32_t Len(const R* r) {
  return r ? r->length : 0;
}

// Tests against the whole capacity, not just the used length. The addresses are compared as
// integers, since the language gives no dependable order to pointers into different objects.
template <class R, class C>
bool Inside(const R* r, const C* p) {
  if (!r || !p) return false;
  const auto a = reinterpret_cast<uintptr_t>(r->chars), x = reinterpret_cast<uintptr_t>(p);
  return x >= a && x < a + uint64_t(r->capacity) * sizeof(C);
}

// text := text[0, pos) + src[0, len) + text[pos + del, length). The caller
// ensures pos + del <= length. src may lie inside the record itself.
template <class R, class C>
void Splice(R** v, uint32_t pos, uint32_t del, const C* src, uint32_t len) {
  using T = Chars<C>;
  const uint32_t L = Len(*v);
  // For "hello" with pos 1, del 3 and one new character, need is 5 - 3 + 1 = 3. The sum is 64 bits
  // wide, so a text that would get too long is noticed and the record stays as it was.
  const uint64_t need = uint64_t(L) - del + len;
  if (need > UINT32_MAX) return;
  C* copy = nullptr;
  // Growing may move the record and shifting the tail may overwrite src, so a source within the
  // record is saved first. This is what allows a string to be appended to or inserted into itself.
  if (len && Inside(*v, src)) {
    Storage::Allocate(&copy, uint64_t(len) * sizeof(C));
    T::Move(src, copy, len);
    src = copy;
  }
  Grow(v, need);
  // Read only after Grow, which may have replaced the record.
  R* r = *v;
  // The tail has to move before the new text goes in; with len greater than del the new text would
  // otherwise overwrite its start.
  T::Move(r->chars + pos + del, r->chars + pos + len, uint64_t(L) - pos - del);
  T::Move(src, r->chars + pos, len);
  r->length = uint32_t(need);
  Storage::Free(&copy);
}

// Copies what fits and adds a zero only if there is room left. With high = 3, "abc" gets its zero
// at index 3, while "abcde" becomes the four characters "abcd" with no zero, so readers must
// respect high.
template <class C>
void ToBuffer(uint32_t high, C* buffer, const C* src, uint64_t n) {
  if (!buffer) return;
  // Widened before adding 1, so that the largest high does not wrap to a room of 0.
  const uint64_t room = uint64_t(high) + 1;
  if (n > room) n = room;
  Chars<C>::Move(src, buffer, n);
  if (n < room) buffer[n] = 0;
}

// Orders by character code, and a text that is a prefix of the other comes first: "ab" against
// "abc" gives -1. Either pointer may be null when its length is 0.
template <class C>
int32_t CompareTexts(const C* a, uint32_t al, const C* b, uint32_t bl) {
  using U = typename Chars<C>::Unsigned;
  if (al == 0) return bl == 0 ? 0 : -1;
  if (bl == 0) return 1;
  const uint32_t m = al < bl ? al : bl;
  for (uint32_t i = 0; i < m; ++i) {
    // Plain char may be signed; without the cast, codes from 128 up could sort before ASCII.
    // UTF-16 is compared by code unit.
    const U x = U(a[i]), y = U(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return al == bl ? 0 : (al < bl ? -1 : 1);
}

template <class C>
uint32_t Search(const C* t, uint32_t tl, const C* p, uint32_t pl, uint32_t start) {
  // The index is 64 bits wide so that i + pl cannot wrap. For a text of 5 and a pattern of 3 the
  // starts tried are 0, 1 and 2; a pattern longer than the text gives none.
  for (uint64_t i = start; i + pl <= tl; ++i)
    if (std::memcmp(t + i, p, uint64_t(pl) * sizeof(C)) == 0) return uint32_t(i);
  return NotFound;
}

// Start and length of field n: leading separators are skipped, runs of
// separators count as one, a field beyond the last is empty.
template <class C, class IsSep>
void FindField(const C* s, uint32_t L, uint32_t n, IsSep isSep, uint32_t* start, uint32_t* len) {
  // For ",,a,b" with n = 1: the two commas are skipped, "a" is passed and n drops to 0, the next
  // comma is skipped, and the result is start 4, length 1.
  uint32_t i = 0;
  for (;;) {
    while (i < L && isSep(s[i])) ++i;
    // Running out of text ends the search whatever n still is, with start at L and length 0.
    if (n == 0 || i >= L) {
      uint32_t j = i;
      while (j < L && !isSep(s[j])) ++j;
      *start = i;
      *len = j - i;
      return;
    }
    --n;
    while (i < L && !isSep(s[i])) ++i;
  }
}

// Separator tests: a 256-bit set for 8-bit text, a scan of the separator
// text for UTF-16.
struct SepSetA {
  // Holds its own copy of the separators as bits, so the text it was built from may change
  // afterwards.
  uint8_t set[32];
  SepSetA(const char* seps, uint32_t n) {
    static const uint8_t kEmpty[32] = {};
    SetCopy(set, kEmpty, 32);
    // The cast maps a negative char to 128..255, within the 256 bits of the set.
    for (uint32_t i = 0; i < n; ++i) SetIncl(set, uint8_t(seps[i]), 32);
  }
  bool operator()(char c) const { return SetIn(uint8_t(c), set, 32) != 0; }
};

// Only borrows the separator text, which must stay unchanged for as long as the test is in use.
struct SepScanW {
  const WCHAR* seps;
  uint32_t n;
  bool operator()(WCHAR c) const {
    for (uint32_t i = 0; i < n; ++i)
      if (seps[i] == c) return true;
    return false;
  }
};

// ---- operations over either character type ----

template <class R>
void tAllocCopy(R** v, const R* source) {
  if (!source) {
    *v = nullptr;
    return;
  }
  // The copy gets the source's capacity as well, so spare room is kept. Only the used characters
  // are moved.
  Alloc(v, source->capacity);
  (*v)->length = source->length;
  Chars<CharOf<R>>::Move(source->chars, (*v)->chars, source->length);
}

// May shrink the record, but never below its text: with length 10, a request for 4 gives a
// capacity of 10.
template <class R>
void tReAlloc(R** v, uint32_t capacity) {
  if (!*v)
    Alloc(v, capacity);
  else
    Resize(v, capacity < (*v)->length ? (*v)->length : capacity);
}

// Makes room without changing length, so a caller that writes more characters through the address
// has to set the length itself. The address holds only until the record next moves.
template <class R, class C>
void tEnsureLen(R** v, uint32_t capacity, C** address, uint32_t* length) {
  Grow(v, capacity);
  *address = (*v)->chars;
  *length = (*v)->length;
}

template <class R, class C>
void tEnsureZeroEnd(R** v, C** address, uint32_t* length) {
  // The closing zero needs one character of capacity beyond the text but is not counted in length,
  // so a later append overwrites it. At the largest possible length there is no room for it, and
  // it is left out.
  if (!*v)
    Alloc(v, 1);
  else if ((*v)->length == (*v)->capacity && (*v)->length < UINT32_MAX)
    Resize(v, (*v)->length + 1);
  R* r = *v;
  if (r->length < r->capacity) r->chars[r->length] = 0;
  *address = r->chars;
  *length = r->length;
}

template <class R, class C>
void tAddrLen(R* r, C** address, uint32_t* length) {
  *address = r ? r->chars : nullptr;
  *length = Len(r);
}

template <class R, class C>
uint32_t tCount(const R* r, C ch) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < Len(r); ++i)
    if (r->chars[i] == ch) ++n;
  return n;
}

// A null or empty s leaves an empty record, created if need be. This differs from tCopyBuffer and
// tCopyDStr, where a null source frees the target.
template <class R, class C>
void tCopyStr(R** v, uint32_t high, const C* s) {
  Splice(v, 0, Len(*v), s, Chars<C>::Length(high, s));
}

template <class R, class C>
void tCopyBuffer(R** v, const C* buffer, uint32_t n) {
  if (!buffer) {
    Storage::Free(v);
    return;
  }
  Splice(v, 0, Len(*v), buffer, n);
}

template <class R>
void tCopyDStr(R** v, const R* source) {
  if (!source) {
    Storage::Free(v);
    return;
  }
  // The text is already in place.
  if (source == *v) return;
  Splice(v, 0, Len(*v), source->chars, source->length);
}

template <class R, class C>
void tCopyToStr(uint32_t high, C* buffer, const R* source) {
  ToBuffer(high, buffer, source ? source->chars : nullptr, Len(source));
}

template <class R, class C>
void tInsert(R** v, const C* s, uint32_t len, uint32_t pos) {
  // A position beyond the end is ignored, not clamped; a position equal to the length appends.
  // Inserting nothing does not create a record.
  if (len == 0 || pos > Len(*v)) return;
  Splice(v, pos, 0, s, len);
}

template <class R>
void tDelete(R** v, uint32_t pos, uint32_t n) {
  R* r = *v;
  if (!r || r->length == 0 || pos >= r->length) return;
  const uint32_t rest = r->length - pos;
  // Clamps the count to the text behind pos: length 5, pos 3 and n = 10 delete 2. A count with its
  // top bit set, such as a converted -1, means up to the end however long the text is. Capacity
  // stays as it is.
  if (n > 0x7FFFFFFFu || n > rest) n = rest;
  Chars<CharOf<R>>::Move(r->chars + pos + n, r->chars + pos, rest - n);
  r->length -= n;
}

template <class R, class C>
void tReplace(R** v, const C* s, uint32_t len, uint32_t pos, uint32_t n) {
  // Replacing by nothing is a plain deletion, which leaves a missing record missing.
  if (len == 0) {
    tDelete(v, pos, n);
    return;
  }
  const uint32_t L = Len(*v);
  if (pos > L) return;
  // Guarantees Splice's condition that pos + del stays within the text. It compares with L - pos
  // because pos + n could overflow.
  if (n > L - pos) n = L - pos;
  Splice(v, pos, n, s, len);
}

template <class R>
void tSlice(const R* source, R** v, uint32_t pos, uint32_t n) {
  const uint32_t L = Len(source);  // before the target (maybe the source) is cut
  // The target is emptied before the range is checked, so a range outside the source yields an
  // empty text, not the old one. A missing target stays missing in that case.
  if (*v) (*v)->length = 0;
  if (!source || pos >= L) return;
  if (n > L - pos) n = L - pos;
  if (n == 0) return;
  using T = Chars<CharOf<R>>;
  // Slicing a string into itself moves the part down to the front. It cannot need more capacity,
  // so there is no growth that might move the source away.
  if (source == *v) {
    T::Move(source->chars + pos, (*v)->chars, n);
  } else {
    Grow(v, n);
    T::Move(source->chars + pos, (*v)->chars, n);
  }
  (*v)->length = n;
}

template <class R, class C>
void tSliceToStr(const R* source, uint32_t high, C* buffer, uint32_t pos, uint32_t n) {
  // Cleared first, so that a null source or a start beyond its end gives an empty string. ToBuffer
  // then applies its usual cut to a longer slice.
  if (buffer) buffer[0] = 0;
  const uint32_t L = Len(source);
  if (!source || pos >= L) return;
  if (n > L - pos) n = L - pos;
  ToBuffer(high, buffer, source->chars + pos, n);
}

template <class R>
uint32_t tPosDStr(const R* text, const R* pattern, uint32_t start) {
  // An empty pattern is not found here, whereas tPosStr below reports it at start. The start index
  // is absolute, and so is the position returned.
  if (!Len(text) || !Len(pattern) || start >= text->length) return NotFound;
  return Search(text->chars, text->length, pattern->chars, pattern->length, start);
}

template <class R, class C>
uint32_t tPosStr(const R* text, uint32_t high, const C* pattern, uint32_t start) {
  if (!Len(text) || start >= text->length) return NotFound;
  const uint32_t pl = Chars<C>::Length(high, pattern);
  // An empty pattern matches at once, provided start lies within the text.
  if (pl == 0) return start;
  return Search(text->chars, text->length, pattern, pl, start);
}

template <class R, class IsSep>
void tItemToDStr(const R* source, R** v, IsSep isSep, bool haveSeps, uint32_t n) {
  // Taken before the target's length is zeroed, since source and target may be the same record.
  // Its characters stay in place, so the field can still be found and moved to the front.
  const uint32_t L = Len(source);
  if (*v) (*v)->length = 0;
  // Without separators there is no field at all, not one field holding the whole text.
  if (!source || !haveSeps) return;
  uint32_t start = 0, len = 0;
  FindField(source->chars, L, n, isSep, &start, &len);
  if (!*v) Alloc(v, 64);
  if (len > (*v)->capacity) {
    // Capacity grows in steps of 64: from 64, a field of 130 gives 192. If the rounding would pass
    // the 32-bit limit, the exact length is used.
    uint64_t cap = (*v)->capacity;
    while (cap < len) cap += 64;
    Resize(v, uint32_t(cap > UINT32_MAX ? len : cap));
  }
  Chars<CharOf<R>>::Move(source->chars + start, (*v)->chars, len);
  (*v)->length = len;
}

template <class R, class C, class IsSep>
void tItemToStr(const R* source, uint32_t high, C* buffer, IsSep isSep, bool haveSeps, uint32_t n) {
  if (buffer) buffer[0] = 0;
  if (!source || !haveSeps) return;
  uint32_t start = 0, len = 0;
  FindField(source->chars, source->length, n, isSep, &start, &len);
  ToBuffer(high, buffer, source->chars + start, len);
}

// UTF-16 text as UTF-8 in a Storage block (null for an empty result).
char* Narrow(const TDStringW* w, uint32_t* length) {
  *length = 0;
  if (!Len(w)) return nullptr;
  uint32_t count = 0;
  // The first call, without an output buffer, only yields the size; the second converts into a
  // block of that size. The caller has to free the block.
  Str::U2AP(w->chars, w->length, nullptr, &count);
  if (count == 0) return nullptr;
  char* p = nullptr;
  Storage::Allocate(&p, count);
  Str::U2AP(w->chars, w->length, p, &count);
  *length = count;
  return p;
}

// The lengths are passed on as last indices, so empty texts are settled first: 0 - 1 would wrap to
// the largest index.
int32_t LocaleOrder(const char* a, uint32_t al, const char* b, uint32_t bl, bool ignoreCase) {
  if (al == 0) return bl == 0 ? 0 : -1;
  if (bl == 0) return 1;
  return ignoreCase ? Str::LocaleCompareCaseInsensitiveA(al - 1, a, bl - 1, b)
                    : Str::LocaleCompareA(al - 1, a, bl - 1, b);
}

int32_t LocaleOrderW(const TDStringW* a, const TDStringW* b, bool ignoreCase) {
  // Decided before any conversion, so no blocks are made when either text is empty.
  if (!Len(a)) return Len(b) ? -1 : 0;
  if (!Len(b)) return 1;
  uint32_t al = 0, bl = 0;
  char* x = Narrow(a, &al);
  char* y = Narrow(b, &bl);
  const int32_t r = LocaleOrder(x, al, y, bl, ignoreCase);
  Storage::Free(&x);
  Storage::Free(&y);
  return r;
}

}  // namespace

// ---- storage and access ----

void AllocDStrA(TDStringA** v, uint32_t capacity) { Alloc(v, capacity); }
void AllocDStrW(TDStringW** v, uint32_t capacity) { Alloc(v, capacity); }
void AllocDStrCopyA(TDStringA** v, const TDStringA* source) { tAllocCopy(v, source); }
void AllocDStrCopyW(TDStringW** v, const TDStringW* source) { tAllocCopy(v, source); }
void ReAllocDStrA(TDStringA** v, uint32_t capacity) { tReAlloc(v, capacity); }
void ReAllocDStrW(TDStringW** v, uint32_t capacity) { tReAlloc(v, capacity); }
void EnsureDStrLenA(TDStringA** v, uint32_t capacity, char** address, uint32_t* length) {
  tEnsureLen(v, capacity, address, length);
}
void EnsureDStrLenW(TDStringW** v, uint32_t capacity, WCHAR** address, uint32_t* length) {
  tEnsureLen(v, capacity, address, length);
}
void EnsureDStrZeroEndA(TDStringA** v, char** address, uint32_t* length) { tEnsureZeroEnd(v, address, length); }
void EnsureDStrZeroEndW(TDStringW** v, WCHAR** address, uint32_t* length) { tEnsureZeroEnd(v, address, length); }
void GetDStrAddrLenA(TDStringA* r, char** address, uint32_t* length) { tAddrLen(r, address, length); }
void GetDStrAddrLenW(TDStringW* r, WCHAR** address, uint32_t* length) { tAddrLen(r, address, length); }
// True for a missing record as well as for one of length 0.
BOOLEAN EmptyDStrA(TDStringA* const* v) { return Len(*v) == 0; }
BOOLEAN EmptyDStrW(TDStringW* const* v) { return Len(*v) == 0; }
uint32_t CountA(const TDStringA* r, char ch) { return tCount(r, ch); }
uint32_t CountW(const TDStringW* r, WCHAR ch) { return tCount(r, ch); }

// ---- copying, joining, editing ----

void CopyStrToDStrA(TDStringA** v, uint32_t high, const char* s) { tCopyStr(v, high, s); }
void CopyStrToDStrW(TDStringW** v, uint32_t high, const WCHAR* s) { tCopyStr(v, high, s); }
void CopyBufferToDStrA(TDStringA** v, const char* buffer, uint32_t n) { tCopyBuffer(v, buffer, n); }
void CopyBufferToDStrW(TDStringW** v, const WCHAR* buffer, uint32_t n) { tCopyBuffer(v, buffer, n); }
void CopyDStrToDStrA(TDStringA** v, const TDStringA* source) { tCopyDStr(v, source); }
void CopyDStrToDStrW(TDStringW** v, const TDStringW* source) { tCopyDStr(v, source); }
void CopyDStrToStrA(uint32_t high, char* buffer, const TDStringA* source) { tCopyToStr(high, buffer, source); }
void CopyDStrToStrW(uint32_t high, WCHAR* buffer, const TDStringW* source) { tCopyToStr(high, buffer, source); }

void AppendStrToDStrA(TDStringA** v, uint32_t high, const char* s) {
  tInsert(v, s, Chars<char>::Length(high, s), Len(*v));
}
void AppendStrToDStrW(TDStringW** v, uint32_t high, const WCHAR* s) {
  tInsert(v, s, Chars<WCHAR>::Length(high, s), Len(*v));
}
void AppendDStrToDStrA(TDStringA** v, const TDStringA* source) {
  // The source may be *v itself; Splice then works from a private copy of it, so the text is
  // doubled.
  if (source) tInsert(v, source->chars, source->length, Len(*v));
}
void AppendDStrToDStrW(TDStringW** v, const TDStringW* source) {
  if (source) tInsert(v, source->chars, source->length, Len(*v));
}
void PrependStrToDStrA(TDStringA** v, uint32_t high, const char* s) {
  tInsert(v, s, Chars<char>::Length(high, s), 0);
}
void PrependStrToDStrW(TDStringW** v, uint32_t high, const WCHAR* s) {
  tInsert(v, s, Chars<WCHAR>::Length(high, s), 0);
}
void PrependDStrToDStrA(TDStringA** v, const TDStringA* source) {
  if (source) tInsert(v, source->chars, source->length, 0);
}
void PrependDStrToDStrW(TDStringW** v, const TDStringW* source) {
  // Position 0 is always valid, so this also works on a missing target, which then gets a record.
  if (source) tInsert(v, source->chars, source->length, 0);
}
void InsertStrToDStrA(TDStringA** v, uint32_t high, const char* s, uint32_t pos) {
  tInsert(v, s, Chars<char>::Length(high, s), pos);
}
void InsertStrToDStrW(TDStringW** v, uint32_t high, const WCHAR* s, uint32_t pos) {
  tInsert(v, s, Chars<WCHAR>::Length(high, s), pos);
}
void InsertDStrToDStrA(TDStringA** v, const TDStringA* source, uint32_t pos) {
  if (source) tInsert(v, source->chars, source->length, pos);
}
void InsertDStrToDStrW(TDStringW** v, const TDStringW* source, uint32_t pos) {
  if (source) tInsert(v, source->chars, source->length, pos);
}
void DeleteDStrRangeA(TDStringA** v, uint32_t pos, uint32_t n) { tDelete(v, pos, n); }
void DeleteDStrRangeW(TDStringW** v, uint32_t pos, uint32_t n) { tDelete(v, pos, n); }
void ReplaceStrInDStrA(TDStringA** v, uint32_t high, const char* s, uint32_t pos, uint32_t n) {
  tReplace(v, s, Chars<char>::Length(high, s), pos, n);
}
void ReplaceStrInDStrW(TDStringW** v, uint32_t high, const WCHAR* s, uint32_t pos, uint32_t n) {
  tReplace(v, s, Chars<WCHAR>::Length(high, s), pos, n);
}
void ReplaceDStrInDStrA(TDStringA** v, const TDStringA* source, uint32_t pos, uint32_t n) {
  // A null source counts as an empty replacement, so the range is deleted.
  tReplace(v, source ? source->chars : nullptr, Len(source), pos, n);
}
void ReplaceDStrInDStrW(TDStringW** v, const TDStringW* source, uint32_t pos, uint32_t n) {
  tReplace(v, source ? source->chars : nullptr, Len(source), pos, n);
}
void SliceDStrToDStrA(const TDStringA* source, TDStringA** v, uint32_t pos, uint32_t n) {
  tSlice(source, v, pos, n);
}
void SliceDStrToDStrW(const TDStringW* source, TDStringW** v, uint32_t pos, uint32_t n) {
  tSlice(source, v, pos, n);
}
void SliceDStrToStrA(const TDStringA* source, uint32_t high, char* buffer, uint32_t pos, uint32_t n) {
  tSliceToStr(source, high, buffer, pos, n);
}
void SliceDStrToStrW(const TDStringW* source, uint32_t high, WCHAR* buffer, uint32_t pos, uint32_t n) {
  tSliceToStr(source, high, buffer, pos, n);
}

// ---- comparing and searching ----

int32_t CompareDStrToDStrA(TDStringA* const* a, TDStringA* const* b) {
  // Takes the addresses of the string variables, unlike the locale comparisons, which take the
  // records. A null record compares equal to an empty one.
  return CompareTexts(*a ? (*a)->chars : nullptr, Len(*a), *b ? (*b)->chars : nullptr, Len(*b));
}
int32_t CompareDStrToDStrW(TDStringW* const* a, TDStringW* const* b) {
  return CompareTexts(*a ? (*a)->chars : nullptr, Len(*a), *b ? (*b)->chars : nullptr, Len(*b));
}
int32_t CompareDStrToStrA(const TDStringA* r, uint32_t high, const char* s) {
  return CompareTexts(r ? r->chars : nullptr, Len(r), s, Chars<char>::Length(high, s));
}
int32_t CompareDStrToStrW(const TDStringW* r, uint32_t high, const WCHAR* s) {
  return CompareTexts(r ? r->chars : nullptr, Len(r), s, Chars<WCHAR>::Length(high, s));
}

int32_t LocaleCompareA(const TDStringA* a, const TDStringA* b) {
  return LocaleOrder(a ? a->chars : nullptr, Len(a), b ? b->chars : nullptr, Len(b), false);
}
int32_t LocaleCompareCaseInsensitiveA(const TDStringA* a, const TDStringA* b) {
  return LocaleOrder(a ? a->chars : nullptr, Len(a), b ? b->chars : nullptr, Len(b), true);
}
// UTF-16 texts are compared in the same collation through their UTF-8 form.
int32_t LocaleCompareW(const TDStringW* a, const TDStringW* b) { return LocaleOrderW(a, b, false); }
int32_t LocaleCompareCaseInsensitiveW(const TDStringW* a, const TDStringW* b) {
  return LocaleOrderW(a, b, true);
}

uint32_t PosDStrInDStrA(const TDStringA* text, const TDStringA* pattern) { return tPosDStr(text, pattern, 0); }
uint32_t PosDStrInDStrW(const TDStringW* text, const TDStringW* pattern) { return tPosDStr(text, pattern, 0); }
uint32_t NextPosDStrInDStrA(const TDStringA* text, const TDStringA* pattern, uint32_t start) {
  return tPosDStr(text, pattern, start);
}
uint32_t NextPosDStrInDStrW(const TDStringW* text, const TDStringW* pattern, uint32_t start) {
  return tPosDStr(text, pattern, start);
}
uint32_t PosStrInDStrA(const TDStringA* text, uint32_t high, const char* pattern) {
  return tPosStr(text, high, pattern, 0);
}
uint32_t PosStrInDStrW(const TDStringW* text, uint32_t high, const WCHAR* pattern) {
  return tPosStr(text, high, pattern, 0);
}
uint32_t NextPosStrInDStrA(const TDStringA* text, uint32_t high, const char* pattern, uint32_t start) {
  return tPosStr(text, high, pattern, start);
}
uint32_t NextPosStrInDStrW(const TDStringW* text, uint32_t high, const WCHAR* pattern, uint32_t start) {
  return tPosStr(text, high, pattern, start);
}

// ---- fields, numbers, conversions ----

void ItemSDStrToDStrA(const TDStringA* source, TDStringA** v, const TDStringA* separators, uint32_t n) {
  // The set is built first: the separators may be the target itself.
  const uint32_t sl = Len(separators);
  const SepSetA isSep(sl ? separators->chars : nullptr, sl);
  tItemToDStr(source, v, isSep, sl > 0, n);
}

void ItemSDStrToDStrW(const TDStringW* source, TDStringW** v, const TDStringW* separators, uint32_t n) {
  const uint32_t sl = Len(separators);
  WCHAR* own = nullptr;  // the separators outlive a change of the target
  if (sl) {
    Storage::Allocate(&own, uint64_t(sl) * sizeof(WCHAR));
    Lib::WordMove(separators->chars, own, sl);
  }
  // The scan runs after the target has been emptied, and possibly over the target's own old
  // characters, hence the private copy.
  tItemToDStr(source, v, SepScanW{own, sl}, sl > 0, n);
  Storage::Free(&own);
}

void ItemSDStrToStrA(const TDStringA* source, uint32_t high, char* buffer, uint32_t sepHigh,
                     const char* separators, uint32_t n) {
  const uint32_t sl = Chars<char>::Length(sepHigh, separators);
  tItemToStr(source, high, buffer, SepSetA(separators, sl), sl > 0, n);
}

void ItemSDStrToStrW(const TDStringW* source, uint32_t high, WCHAR* buffer, uint32_t sepHigh,
                     const WCHAR* separators, uint32_t n) {
  const uint32_t sl = Chars<WCHAR>::Length(sepHigh, separators);
  // The caller's separators are used directly here, so they must not lie in buffer, whose first
  // character is cleared before the scan.
  tItemToStr(source, high, buffer, SepScanW{separators, sl}, sl > 0, n);
}

double DStrToLongRealA(const TDStringA* r) {
  char buf[32];
  // Only the first 32 characters count. A text of 32 or more fills the array without a closing
  // zero, so the parser is given the last index 31 as its bound.
  ToBuffer(31, buf, r ? r->chars : nullptr, Len(r));
  BOOLEAN ok = FALSE;
  const double v = Str::StrToRealA(31, buf, &ok);
  return ok ? v : 0.0;
}

double DStrToLongRealW(const TDStringW* r) {
  WCHAR buf[32];
  ToBuffer(31, buf, r ? r->chars : nullptr, Len(r));
  BOOLEAN ok = FALSE;
  const double v = Str::StrToRealW(31, buf, &ok);
  // Text that is no number gives 0.0, which a caller cannot tell from a real zero.
  return ok ? v : 0.0;
}

void LongRealToDStrA(double value, TDStringA** v) {
  char buf[32] = {};
  BOOLEAN ok = FALSE;
  Str::CorrectedRealToStrA(value, 15, FALSE, 31, buf, &ok);
  // A failed conversion frees the target, so the result is null and not an old or empty text.
  if (ok)
    tCopyStr(v, 31, buf);
  else
    Storage::Free(v);
}

void LongRealToDStrW(double value, TDStringW** v) {
  WCHAR buf[32] = {};
  BOOLEAN ok = FALSE;
  Str::CorrectedRealToStrW(value, 15, FALSE, 31, buf, &ok);
  if (ok)
    tCopyStr(v, 31, buf);
  else
    Storage::Free(v);
}

void A2U(const TDStringA* a, TDStringW** w) {
  uint32_t count = 0;
  if (Len(a)) Str::A2UP(a->chars, a->length, nullptr, &count);
  // An empty source or result ends with a null target, not an empty record. The count is tested
  // first so that Grow does not create a record for nothing.
  if (count == 0 || !Grow(w, count)) {
    Storage::Free(w);
    return;
  }
  // Goes in as the room available, which may exceed count when the record is reused, and comes
  // back as the number of characters stored.
  uint32_t written = (*w)->capacity;
  Str::A2UP(a->chars, a->length, (*w)->chars, &written);
  (*w)->length = written;
  if (written == 0) Storage::Free(w);
}

void U2A(const TDStringW* w, TDStringA** a) {
  uint32_t count = 0;
  if (Len(w)) Str::U2AP(w->chars, w->length, nullptr, &count);
  if (count == 0 || !Grow(a, count)) {
    Storage::Free(a);
    return;
  }
  uint32_t written = (*a)->capacity;
  Str::U2AP(w->chars, w->length, (*a)->chars, &written);
  (*a)->length = written;
  if (written == 0) Storage::Free(a);
}

// A record already in *w is reused or freed, so *w must be null or valid on entry. FALSE means
// there was no text to convert.
BOOLEAN CreateUFromTA(TDStringW** w, const TDStringA* a) {
  A2U(a, w);
  return *w != nullptr;
}

BOOLEAN CreateTFromUA(TDStringA** a, const TDStringW* w) {
  U2A(w, a);
  return *a != nullptr;
}

// Nothing is converted: *v becomes a second pointer to r, and FALSE says that no new record was
// made. Freeing both would release one block twice.
BOOLEAN CreateAFromTA(TDStringA** v, TDStringA* r) {
  *v = r;
  return FALSE;
}

BOOLEAN CreateTFromAA(TDStringA** v, TDStringA* r) {
  *v = r;
  return FALSE;
}

}  // namespace vdstr
