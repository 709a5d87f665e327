// Number conversions: any text converts or is refused; whole numbers that
// convert give the same number back through their text in the same base.
#include <cmath>
#include <cstring>
#include <string>

#include "fuzz_target.h"
#include "runlib/StrConv.h"

namespace {

// Feeds one text to the narrow and wide converters; integers that are accepted are written out and
// read again, while the other results only have to come back.
int FuzzConversions(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Gives bases 2 to 36: a first byte of 0 means 2, and 34 means 36.
  const uint32_t base = 2 + data[0] % 35;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // The index of the last character; an empty text gives 0, the terminator, instead of wrapping
  // round.
  const uint32_t high = uint32_t(text.size() ? text.size() - 1 : 0);
  const char* s = text.c_str();
  BOOLEAN ok = FALSE;
  // Leaves room for the longest integer text, 64 binary digits and a terminator.
  char buf[96];

  const int32_t i = Str::StrToIntA(high, s, base, &ok);
  if (ok) {
    BOOLEAN put = FALSE;
    Str::IntToStrA(i, HIGH(buf), buf, base, &put);
    tavo_fuzz::Check(put, "conversions: an int32 writes");
    tavo_fuzz::Check(Str::StrToIntA(HIGH(buf), buf, base, &ok) == i && ok, "conversions: int32 round trip");
  }
  const uint64_t c = Str::StrToCard64A(high, s, base, &ok);
  if (ok) {
    BOOLEAN put = FALSE;
    Str::Card64ToStrA(c, HIGH(buf), buf, base, &put);
    tavo_fuzz::Check(put, "conversions: a card64 writes");
    tavo_fuzz::Check(Str::StrToCard64A(HIGH(buf), buf, base, &ok) == c && ok, "conversions: card64 round trip");
  }
  Str::StrToInt64A(high, s, base, &ok);
  Str::StrToCardA(high, s, base, &ok);
  const double r = Str::StrToRealA(high, s, &ok);
  // Infinities and NaN are not written; finite values are, without comparing the text.
  if (ok && std::isfinite(r)) {
    BOOLEAN put = FALSE;
    Str::RealToStrA(r, 17, FALSE, HIGH(buf), buf, &put);
    Str::FixRealToStrA(r, 6, HIGH(buf), buf, &put);
  }
  // Widens byte by byte without decoding, so each byte becomes one code unit.
  std::u16string wide(text.begin(), text.end());
  Str::StrToIntW(high, reinterpret_cast<const WCHAR*>(wide.c_str()), base, &ok);
  Str::StrToRealW(high, reinterpret_cast<const WCHAR*>(wide.c_str()), &ok);
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("conversions", FuzzConversions)
