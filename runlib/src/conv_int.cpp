// Integer <-> text conversions.
#include <limits>
#include <type_traits>

#include "runlib/StrConv.h"

namespace Str {
namespace {

// Clamping keeps the divisor away from 0 and 1 (base 1 would never shrink the magnitude) and the
// digit index within the 16 characters of the digit table: 0 becomes 2, 36 becomes 16.
inline uint32_t ClampBase(uint32_t base) { return base < 2 ? 2 : (base > 16 ? 16 : base); }

// Shared core of all integer writers. It stores digits from the lowest up, then reverses them in
// place, so no scratch buffer is needed. The sign arrives separately because the magnitude is
// unsigned.
template <class C, class U>
void WriteInt(bool negative, U magnitude, uint32_t high, C* buf, uint32_t base, BOOLEAN* ok) {
  static const char kDigits[] = "0123456789ABCDEF";
  *ok = TRUE;
  base = ClampBase(base);
  // 64 bits wide, so that pos can pass high even when high is 0xFFFFFFFF.
  uint64_t pos = 0;
  if (negative) {
    buf[pos++] = C('-');
    // A one-character buffer is already full with the sign: it holds '-' without a NUL and no
    // digit follows.
    if (high == 0) {
      *ok = FALSE;
      return;
    }
  }
  const uint64_t first = pos;
  // The digit is written before the test for zero, so the value 0 gives "0".
  for (;;) {
    buf[pos++] = C(kDigits[magnitude % base]);
    magnitude /= base;
    if (magnitude == 0) break;
    // Reached only while digits remain. With 1234, base 10 and high 2, the buffer takes 4, 3, 2,
    // then pos is 3: ok turns FALSE and the reversal leaves "234" without a NUL.
    if (pos > high) {
      *ok = FALSE;
      break;
    }
  }
  if (pos <= high) buf[pos] = 0;
  // Starts behind the sign, which stays in front.
  for (uint64_t i = first, j = pos - 1; i < j; ++i, --j) {
    const C t = buf[i];
    buf[i] = buf[j];
    buf[j] = t;
  }
}

// Reads an optional sign and the digits; returns the magnitude.
template <class C, class U>
U ReadMagnitude(uint32_t high, const C* s, uint32_t base, bool* negative, BOOLEAN* ok) {
  *ok = TRUE;
  *negative = false;
  base = ClampBase(base);
  const uint64_t cap = uint64_t(high) + 1;
  uint64_t i = 0;
  if (s[0] == C('+') || s[0] == C('-')) {
    *negative = s[0] == C('-');
    i = 1;
  }
  // Catches the empty text and a lone sign. The bound is tested first, as a sign may fill the
  // whole buffer.
  if (i >= cap || s[i] == 0) {
    *ok = FALSE;
    return 0;
  }
  constexpr U kMax = std::numeric_limits<U>::max();
  U v = 0;
  for (; i < cap && s[i] != 0; ++i) {
    // Through the unsigned type, 8-bit characters above 0x7F become large values and fail the
    // range test instead of turning negative.
    unsigned c = static_cast<std::make_unsigned_t<C>>(s[i]);
    if (c >= 'a' && c <= 'f') c -= 'a' - 'A';
    // A character outside '0'..'F' ends the reading: "12x4" returns 12 with ok FALSE.
    if (c < '0' || c > 'F') {
      *ok = FALSE;
      break;
    }
    unsigned d;
    if (c <= '9') {
      d = c - '0';
    } else if (c >= 'A') {
      d = c - 'A' + 10;
    } else {
      *ok = FALSE;
      // Characters between '9' and 'A' are skipped, not ending the scan: "1:2" returns 12 with ok
      // FALSE.
      continue;
    }
    if (d >= base) {
      *ok = FALSE;
      // A digit too large for the base is skipped likewise: "189" in base 8 returns 1, ok FALSE.
      continue;
    }
    // Tests before multiplying, since v * base + d fits exactly when v is at most (kMax - d) /
    // base. After an overflow v wraps and reading goes on, but ok is never set back to TRUE.
    if (v > (kMax - d) / base) *ok = FALSE;
    v = U(v * base + d);
  }
  return v;
}

template <class C, class U>
U ReadCard(uint32_t high, const C* s, uint32_t base, BOOLEAN* ok) {
  bool negative;
  const U v = ReadMagnitude<C, U>(high, s, base, &negative, ok);
  // Any minus sign is refused, even "-0"; the magnitude is still returned.
  if (negative) *ok = FALSE;
  return v;
}

template <class C, class S>
S ReadInt(uint32_t high, const C* s, uint32_t base, BOOLEAN* ok) {
  using U = std::make_unsigned_t<S>;
  bool negative;
  const U v = ReadMagnitude<C, U>(high, s, base, &negative, ok);
  constexpr U kMaxPos = U(std::numeric_limits<S>::max());
  // The most negative value is written by the writers, so it reads back.
  if (v > kMaxPos + (negative ? 1u : 0u)) *ok = FALSE;
  // Negating in the unsigned type avoids signed overflow: for 32 bits, magnitude 2147483648 maps
  // to itself and converts to the most negative value.
  return S(negative ? U(0) - v : v);
}

template <class C, class S>
void WriteSigned(S value, uint32_t high, C* buf, uint32_t base, BOOLEAN* ok) {
  using U = std::make_unsigned_t<S>;
  const bool negative = value < 0;
  // Same unsigned negation, since -value would overflow for the most negative number.
  const U magnitude = negative ? U(0) - U(value) : U(value);
  WriteInt<C, U>(negative, magnitude, high, buf, base, ok);
}

}  // namespace

// The exported writers only choose character type and width; unsigned ones call WriteInt directly,
// signed ones go through WriteSigned.
void CardToStrA(uint32_t v, uint32_t h, char* b, uint32_t base, BOOLEAN* ok) { WriteInt<char, uint32_t>(false, v, h, b, base, ok); }
void CardToStrW(uint32_t v, uint32_t h, WCHAR* b, uint32_t base, BOOLEAN* ok) { WriteInt<WCHAR, uint32_t>(false, v, h, b, base, ok); }
void Card64ToStrA(uint64_t v, uint32_t h, char* b, uint32_t base, BOOLEAN* ok) { WriteInt<char, uint64_t>(false, v, h, b, base, ok); }
void Card64ToStrW(uint64_t v, uint32_t h, WCHAR* b, uint32_t base, BOOLEAN* ok) { WriteInt<WCHAR, uint64_t>(false, v, h, b, base, ok); }
void CardPtrToStrA(uintptr_t v, uint32_t h, char* b, uint32_t base, BOOLEAN* ok) { WriteInt<char, uintptr_t>(false, v, h, b, base, ok); }
void CardPtrToStrW(uintptr_t v, uint32_t h, WCHAR* b, uint32_t base, BOOLEAN* ok) { WriteInt<WCHAR, uintptr_t>(false, v, h, b, base, ok); }
void IntToStrA(int32_t v, uint32_t h, char* b, uint32_t base, BOOLEAN* ok) { WriteSigned<char, int32_t>(v, h, b, base, ok); }
void IntToStrW(int32_t v, uint32_t h, WCHAR* b, uint32_t base, BOOLEAN* ok) { WriteSigned<WCHAR, int32_t>(v, h, b, base, ok); }
void Int64ToStrA(int64_t v, uint32_t h, char* b, uint32_t base, BOOLEAN* ok) { WriteSigned<char, int64_t>(v, h, b, base, ok); }
void Int64ToStrW(int64_t v, uint32_t h, WCHAR* b, uint32_t base, BOOLEAN* ok) { WriteSigned<WCHAR, int64_t>(v, h, b, base, ok); }
void IntPtrToStrA(intptr_t v, uint32_t h, char* b, uint32_t base, BOOLEAN* ok) { WriteSigned<char, intptr_t>(v, h, b, base, ok); }
void IntPtrToStrW(intptr_t v, uint32_t h, WCHAR* b, uint32_t base, BOOLEAN* ok) { WriteSigned<WCHAR, intptr_t>(v, h, b, base, ok); }

// Readers return a value even when ok is FALSE, so callers must test ok first.
uint32_t StrToCardA(uint32_t h, const char* s, uint32_t base, BOOLEAN* ok) { return ReadCard<char, uint32_t>(h, s, base, ok); }
uint32_t StrToCardW(uint32_t h, const WCHAR* s, uint32_t base, BOOLEAN* ok) { return ReadCard<WCHAR, uint32_t>(h, s, base, ok); }
uint64_t StrToCard64A(uint32_t h, const char* s, uint32_t base, BOOLEAN* ok) { return ReadCard<char, uint64_t>(h, s, base, ok); }
uint64_t StrToCard64W(uint32_t h, const WCHAR* s, uint32_t base, BOOLEAN* ok) { return ReadCard<WCHAR, uint64_t>(h, s, base, ok); }
uintptr_t StrToCardPtrA(uint32_t h, const char* s, uint32_t base, BOOLEAN* ok) { return ReadCard<char, uintptr_t>(h, s, base, ok); }
uintptr_t StrToCardPtrW(uint32_t h, const WCHAR* s, uint32_t base, BOOLEAN* ok) { return ReadCard<WCHAR, uintptr_t>(h, s, base, ok); }
int32_t StrToIntA(uint32_t h, const char* s, uint32_t base, BOOLEAN* ok) { return ReadInt<char, int32_t>(h, s, base, ok); }
int32_t StrToIntW(uint32_t h, const WCHAR* s, uint32_t base, BOOLEAN* ok) { return ReadInt<WCHAR, int32_t>(h, s, base, ok); }
int64_t StrToInt64A(uint32_t h, const char* s, uint32_t base, BOOLEAN* ok) { return ReadInt<char, int64_t>(h, s, base, ok); }
int64_t StrToInt64W(uint32_t h, const WCHAR* s, uint32_t base, BOOLEAN* ok) { return ReadInt<WCHAR, int64_t>(h, s, base, ok); }
intptr_t StrToIntPtrA(uint32_t h, const char* s, uint32_t base, BOOLEAN* ok) { return ReadInt<char, intptr_t>(h, s, base, ok); }
intptr_t StrToIntPtrW(uint32_t h, const WCHAR* s, uint32_t base, BOOLEAN* ok) { return ReadInt<WCHAR, intptr_t>(h, s, base, ok); }

}  // namespace Str
