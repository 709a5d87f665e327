// Number <-> text conversions against their formats and against glibc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <locale.h>
#include <random>
#include <string>

#include "runlib/Str.h"
#include "testsupport/testsupport.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// In builds with AddressSanitizer these switch leak recording off and on for the current thread; a
// disable must be matched by an enable.
#define LSAN_DISABLE() __lsan_disable()
#define LSAN_ENABLE() __lsan_enable()
#else
#define LSAN_DISABLE()
#define LSAN_ENABLE()
#endif

namespace {

// Text written into a buffer of high + 1 characters, with or without NUL.
struct Out {
  // The characters before the NUL, or all HIGH + 1 of them when there is none.
  std::string text;
  // False means the text filled the buffer to its last element, which the writers may do and still
  // report success.
  bool nul;
  bool ok;
};

// Narrows each character to char, so one expected string serves both the 8-bit and the wide form.
// That is enough here because the numbers are written in ASCII.
template <class C>
Out Read(const C* b, uint32_t high, BOOLEAN ok) {
  Out o{"", false, ok != FALSE};
  uint32_t i = 0;
  for (; i <= high && b[i] != 0; ++i) o.text += char(b[i]);
  // The loop leaves i at high + 1 when it met no NUL: "12345" with high 4 ends at 5, so nul is
  // false.
  o.nul = i <= high;
  return o;
}

enum class IntOp { Card, Card64, Int, Int64, IntPtr, CardPtr };

// One call and its expected outcome. Signed operations take their value from sv and unsigned ones
// from uv; the other field is ignored.
struct IntWriteCase {
  IntOp op;
  int64_t sv;
  uint64_t uv;
  uint32_t high, base;
  const char* want;
  bool nul, ok;
};

template <class C>
Out WriteInt(const IntWriteCase& c) {
  // Room for 64 binary digits, a sign and the guard element checked below. A case must keep high
  // at 78 or less, or the guard would lie outside the array.
  C b[80];
  for (auto& x : b) x = C('#');
  // Neither TRUE nor FALSE, yet it counts as success in Read, so a case that expects failure
  // notices a writer that never stores its result.
  BOOLEAN ok = 7;
  constexpr bool A = sizeof(C) == 1;
  switch (c.op) {
    // if constexpr discards the call for the other character type, which would not compile with
    // this buffer.
    case IntOp::Card: if constexpr (A) Str::CardToStrA(uint32_t(c.uv), c.high, b, c.base, &ok); else Str::CardToStrW(uint32_t(c.uv), c.high, b, c.base, &ok); break;
    case IntOp::Card64: if constexpr (A) Str::Card64ToStrA(c.uv, c.high, b, c.base, &ok); else Str::Card64ToStrW(c.uv, c.high, b, c.base, &ok); break;
    case IntOp::CardPtr: if constexpr (A) Str::CardPtrToStrA(uintptr_t(c.uv), c.high, b, c.base, &ok); else Str::CardPtrToStrW(uintptr_t(c.uv), c.high, b, c.base, &ok); break;
    case IntOp::Int: if constexpr (A) Str::IntToStrA(int32_t(c.sv), c.high, b, c.base, &ok); else Str::IntToStrW(int32_t(c.sv), c.high, b, c.base, &ok); break;
    case IntOp::Int64: if constexpr (A) Str::Int64ToStrA(c.sv, c.high, b, c.base, &ok); else Str::Int64ToStrW(c.sv, c.high, b, c.base, &ok); break;
    case IntOp::IntPtr: if constexpr (A) Str::IntPtrToStrA(intptr_t(c.sv), c.high, b, c.base, &ok); else Str::IntPtrToStrW(intptr_t(c.sv), c.high, b, c.base, &ok); break;
  }
  EXPECT_EQ(b[c.high + 1], C('#')) << "wrote beyond HIGH";
  return Read(b, c.high, ok);
}

// Pins down digits, sign and truncation. A buffer too short keeps the low digits: 12345 with HIGH
// 2 leaves "345", and -123 leaves "-23" with the sign kept. Losing just the NUL still counts as
// success. Bases 1 and 99 are expected to behave as 2 and 16.
TEST(Conv, IntegerWritersTable) {
  // UINT64_MAX in binary. The case table keeps a pointer into this string, so it has to outlive
  // the loop.
  static const std::string ones64(64, '1');
  const IntWriteCase cases[] = {
      {IntOp::Card, 0, 255, 20, 16, "FF", true, true},
      {IntOp::Card, 0, 255, 20, 1, "11111111", true, true},
      {IntOp::Card, 0, 255, 20, 99, "FF", true, true},
      {IntOp::Card, 0, 12345, 2, 10, "345", false, false},
      {IntOp::Card, 0, 12345, 4, 10, "12345", false, true},
      {IntOp::Card, 0, 12345, 5, 10, "12345", true, true},
      {IntOp::Card, 0, 0, 0, 10, "0", false, true},
      {IntOp::Card, 0, 4294967295u, 20, 10, "4294967295", true, true},
      {IntOp::Card64, 0, UINT64_MAX, 30, 16, "FFFFFFFFFFFFFFFF", true, true},
      {IntOp::Card64, 0, UINT64_MAX, 70, 2, ones64.c_str(), true, true},
      {IntOp::CardPtr, 0, 0xDEADBEEFull, 20, 16, "DEADBEEF", true, true},
      {IntOp::Int, -2147483648LL, 0, 20, 10, "-2147483648", true, true},
      {IntOp::Int, -5, 0, 0, 10, "-", false, false},
      {IntOp::Int, -5, 0, 1, 10, "-5", false, true},
      {IntOp::Int, -123, 0, 2, 10, "-23", false, false},
      {IntOp::Int, 0, 0, 20, 10, "0", true, true},
      {IntOp::Int, 2147483647, 0, 20, 10, "2147483647", true, true},
      {IntOp::Int, -255, 0, 20, 16, "-FF", true, true},
      {IntOp::Int64, INT64_MIN, 0, 30, 10, "-9223372036854775808", true, true},
      {IntOp::Int64, INT64_MAX, 0, 30, 10, "9223372036854775807", true, true},
      {IntOp::IntPtr, -1, 0, 30, 10, "-1", true, true},
  };
  for (const auto& c : cases) {
    for (int w = 0; w < 2; ++w) {
      const Out o = w ? WriteInt<WCHAR>(c) : WriteInt<char>(c);
      EXPECT_EQ(o.text, c.want) << c.want << (w ? " W" : " A");
      EXPECT_EQ(o.nul, c.nul) << c.want;
      EXPECT_EQ(o.ok, c.ok) << c.want;
    }
  }
}

// Covers the limits of each width from both sides, stray characters and blanks, and digits outside
// the base. ':' follows '9' in ASCII, so "1:" in base 16 catches a digit test that is too wide.
TEST(Conv, IntegerReadersTable) {
  struct Case {
    const char* text;
    // The length as HIGH makes the terminating NUL the last element the reader may look at. An
    // explicit value stops earlier: "123456" with 2 reads 123.
    uint32_t high;  // 0: length of text
    uint32_t base;
    int kind;  // 0 Card, 1 Int, 2 Card64, 3 Int64, 4 CardPtr, 5 IntPtr
    // Compared only when ok is true, so the 5 in the refused "-5" row has no effect.
    int64_t want;  // for kind 2: as bits
    bool ok;
  };
  const Case cases[] = {
      {"ff", 0, 16, 0, 255, true},
      {"FF", 0, 16, 0, 255, true},
      {"-5", 0, 10, 0, 5, false},
      {"+5", 0, 10, 0, 5, true},
      {"4294967295", 0, 10, 0, 4294967295LL, true},
      {"4294967296", 0, 10, 0, 0, false},
      {" 5", 0, 10, 0, 0, false},
      {"5 ", 0, 10, 0, 0, false},
      {"", 0, 10, 0, 0, false},
      {"+", 0, 10, 0, 0, false},
      {"-", 0, 10, 1, 0, false},
      {"12x", 0, 10, 1, 0, false},
      {"1A", 0, 10, 1, 0, false},
      {"1:", 0, 16, 1, 0, false},
      {"101", 0, 2, 0, 5, true},
      {"102", 0, 2, 0, 0, false},
      {"123456", 2, 10, 0, 123, true},  // read up to index HIGH only
      {"-2147483647", 0, 10, 1, -2147483647LL, true},
      {"-2147483648", 0, 10, 1, INT32_MIN, true},
      {"2147483648", 0, 10, 1, 0, false},
      {"-2147483649", 0, 10, 1, 0, false},
      {"2147483647", 0, 10, 1, 2147483647, true},
      {"-9223372036854775808", 0, 10, 3, INT64_MIN, true},
      {"9223372036854775807", 0, 10, 3, INT64_MAX, true},
      {"9223372036854775808", 0, 10, 3, 0, false},
      {"-9223372036854775809", 0, 10, 3, 0, false},
      {"-8000000000000000", 0, 16, 5, INT64_MIN, true},
      {"18446744073709551615", 0, 10, 2, -1, true},
      {"18446744073709551616", 0, 10, 2, 0, false},
      {"ffffffffffffffff", 0, 16, 4, -1, true},
  };
  for (const auto& c : cases) {
    const uint32_t h = c.high ? c.high : uint32_t(std::strlen(c.text));
    // The texts are ASCII, so widening each character gives the UTF-16 form; c_str supplies the
    // NUL at index h.
    std::u16string w;
    for (const char* p = c.text; *p; ++p) w += char16_t(*p);
    BOOLEAN okA = 9, okW = 9;
    // 64 bits wide so that an unsigned 32-bit result such as 4294967295 stays positive in the
    // comparison.
    int64_t a = 0, b = 0;
    switch (c.kind) {
      case 0: a = Str::StrToCardA(h, c.text, c.base, &okA); b = Str::StrToCardW(h, w.c_str(), c.base, &okW); break;
      case 1: a = Str::StrToIntA(h, c.text, c.base, &okA); b = Str::StrToIntW(h, w.c_str(), c.base, &okW); break;
      case 2: a = int64_t(Str::StrToCard64A(h, c.text, c.base, &okA)); b = int64_t(Str::StrToCard64W(h, w.c_str(), c.base, &okW)); break;
      case 3: a = Str::StrToInt64A(h, c.text, c.base, &okA); b = Str::StrToInt64W(h, w.c_str(), c.base, &okW); break;
      case 4: a = int64_t(Str::StrToCardPtrA(h, c.text, c.base, &okA)); b = int64_t(Str::StrToCardPtrW(h, w.c_str(), c.base, &okW)); break;
      case 5: a = Str::StrToIntPtrA(h, c.text, c.base, &okA); b = Str::StrToIntPtrW(h, w.c_str(), c.base, &okW); break;
    }
    EXPECT_EQ(okA != 0, c.ok) << '"' << c.text << '"';
    EXPECT_EQ(okW != 0, c.ok) << '"' << c.text << "\" W";
    // Starting from 9, this shows that the 8-bit reader stored a proper BOOLEAN and not just some
    // non-zero value.
    EXPECT_TRUE(okA == TRUE || okA == FALSE);
    if (c.ok) {
      EXPECT_EQ(a, c.want) << c.text;
      EXPECT_EQ(b, c.want) << c.text;
    }
  }
}

// Every value written by the writers reads back, the extremes included.
TEST(Conv, IntegerRoundTrip) {
  // A fixed seed makes a failure repeat on the next run.
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 2000; ++i) {
    int64_t v = int64_t(rng());
    if (i == 0) v = INT64_MIN;
    if (i == 1) v = INT64_MAX;
    // Base 2 gives the longest text: INT64_MIN takes 64 digits and a sign, which fits in the 80
    // characters.
    for (uint32_t base : {2u, 10u, 16u}) {
      char b[80];
      BOOLEAN ok;
      Str::Int64ToStrA(v, HIGH(b), b, base, &ok);
      ASSERT_TRUE(ok);
      EXPECT_EQ(Str::StrToInt64A(HIGH(b), b, base, &ok), v);
      EXPECT_TRUE(ok) << b;
      // The upper half of v serves as the 32-bit sample. The first two rounds therefore give
      // INT32_MIN and INT32_MAX.
      const int32_t v32 = int32_t(v >> 32) | (i == 0 ? INT32_MIN : 0);
      Str::IntToStrA(v32, HIGH(b), b, base, &ok);
      EXPECT_EQ(Str::StrToIntA(HIGH(b), b, base, &ok), v32);
      EXPECT_TRUE(ok) << b;
    }
  }
}

// One call of a real-number writer and its expected outcome. n counts decimals for kinds 0 and 1
// and digits for kinds 2 and 3, and eng is passed on for the last two alone.
struct RealCase {
  int kind;  // 0 Fix, 1 CorrFix, 2 RealToStr, 3 CorrectedRealToStr
  double v;
  uint32_t n;  // decimals or digits
  bool eng;
  uint32_t high;
  const char* want;
  bool nul, ok;
};

template <class C>
Out WriteReal(const RealCase& c) {
  C b[400];
  for (auto& x : b) x = C('#');
  BOOLEAN ok = 7;
  constexpr bool A = sizeof(C) == 1;
  switch (c.kind) {
    case 0: if constexpr (A) Str::FixRealToStrA(c.v, c.n, c.high, b, &ok); else Str::FixRealToStrW(c.v, c.n, c.high, b, &ok); break;
    case 1: if constexpr (A) Str::CorrFixRealToStrA(c.v, c.n, c.high, b, &ok); else Str::CorrFixRealToStrW(c.v, c.n, c.high, b, &ok); break;
    case 2: if constexpr (A) Str::RealToStrA(c.v, c.n, c.eng, c.high, b, &ok); else Str::RealToStrW(c.v, c.n, c.eng, c.high, b, &ok); break;
    default: if constexpr (A) Str::CorrectedRealToStrA(c.v, c.n, c.eng, c.high, b, &ok); else Str::CorrectedRealToStrW(c.v, c.n, c.eng, c.high, b, &ok); break;
  }
  // The element after HIGH must keep its filler, whatever the length of the text.
  EXPECT_EQ(b[c.high + 1], C('#')) << "wrote beyond HIGH";
  return Read(b, c.high, ok);
}

// Sets the four writers side by side. The fixed forms may lose decimals and still succeed, but
// fail once integer digits are lost: 12345.678 fits as "12345" with HIGH 4 and fails with HIGH 3.
// Kind 2 is not cut; if it does not fit, the buffer is left empty. With eng set, the exponent is a
// multiple of three, as in 12.3457E+3.
TEST(Conv, RealWritersTable) {
  char pct0[32];
  // The expected text for this tie is taken from the C library, so the row asks for agreement with
  // printf.
  std::snprintf(pct0, sizeof pct0, "%.0f", 2.5);
  // 0.125 is an exact tie and separates the roundings: kind 0 goes to the even digit, 0.12, and
  // kind 1 away from zero, 0.13. 2.675 has no exact double and is stored slightly below, so both
  // give 2.67. For 123456 with n 6, kind 3 expects five digits, 1.2346E+5.
  const RealCase cases[] = {
      {0, 2.5, 0, false, 40, pct0, true, true},
      {0, 3.14159, 2, false, 40, "3.14", true, true},
      {0, 0.5, 17, false, 10, "0.500000000", false, true},
      {0, 1.0, 3, false, 40, "1.000", true, true},
      {0, -1.5, 0, false, 40, "-2", true, true},
      // Exact ties round to even, as printf does.
      {0, 0.125, 2, false, 40, "0.12", true, true},
      {0, 0.375, 2, false, 40, "0.38", true, true},
      {0, -0.5, 0, false, 40, "-0", true, true},
      {0, 2.675, 2, false, 40, "2.67", true, true},
      {0, 12345.678, 2, false, 7, "12345.68", false, true},
      {0, 12345.678, 2, false, 4, "12345", false, true},  // cut at the point
      {0, 12345.678, 2, false, 3, "1234", false, false},  // integer digits lost
      {0, 123456.0, 0, false, 2, "123", false, false},
      {0, 1e20, 1, false, 40, "100000000000000000000.0", true, true},
      {1, 2.675, 2, false, 40, "2.67", true, true},
      {1, 0.125, 2, false, 40, "0.13", true, true},
      {1, 9.96, 1, false, 40, "10.0", true, true},
      {1, -9.96, 1, false, 40, "-10.0", true, true},
      {1, 3.7, 0, false, 40, "4", true, true},
      {1, 99.5, 0, false, 40, "100", true, true},
      {1, 1.25, 5, false, 40, "1.25000", true, true},
      {1, 2.5, 20, false, 40, "2.50000000000000000", true, true},
      {1, 0.5, 17, false, 10, "0.500000000", false, true},
      {1, 12345.678, 2, false, 3, "1234", false, false},
      {1, 9.99, 1, false, 3, "10.0", false, true},
      {2, 12345.678, 6, false, 40, "1.23457E+4", true, true},
      {2, 12345.678, 6, true, 40, "12.3457E+3", true, true},
      {2, 1000, 6, false, 40, "1E+3", true, true},
      {2, 0.5, 6, false, 40, "5E-1", true, true},
      {2, 0, 6, false, 40, "0E+0", true, true},
      {2, 0.012345, 6, true, 40, "12.345E-3", true, true},
      {2, 123456.0, 6, true, 40, "123.456E+3", true, true},
      {2, 1.5e-300, 3, false, 40, "1.5E-300", true, true},
      {2, -2.5e10, 4, false, 40, "-2.5E+10", true, true},
      {2, 12345.678, 6, false, 9, "1.23457E+4", false, true},
      {2, 12345.678, 6, false, 8, "", true, false},
      {3, 0.5, 15, false, 40, "0.5", true, true},
      {3, 1234.5, 15, false, 40, "1234.5", true, true},
      {3, 1e-15, 15, false, 40, "1E-15", true, true},
      {3, 1.5e-15, 15, false, 40, "1.5E-15", true, true},
      {3, 2.5e20, 15, false, 40, "2.5E+20", true, true},
      {3, 123456.0, 6, false, 40, "1.2346E+5", true, true},
      {3, 0.5, 0, false, 40, "0.5", true, true},
      {3, 0.1, 0, false, 40, "0.1", true, true},
      {3, -0.25, 15, false, 40, "-0.25", true, true},
      {3, 12345.678, 6, true, 40, "12.3457E+3", true, true},
      {3, 100.0, 15, false, 40, "100", true, true},
      {3, 1.0 / 3, 15, false, 40, "0.333333333333333", true, true},
  };
  for (const auto& c : cases) {
    for (int w = 0; w < 2; ++w) {
      const Out o = w ? WriteReal<WCHAR>(c) : WriteReal<char>(c);
      const std::string what = std::to_string(c.kind) + ": " + std::to_string(c.v) + (w ? " W" : " A");
      EXPECT_EQ(o.text, c.want) << what;
      EXPECT_EQ(o.nul, c.nul) << what;
      EXPECT_EQ(o.ok, c.ok) << what;
    }
  }
}

// A NaN has no text form here: the call must report FALSE and write nothing, not even a NUL.
TEST(Conv, NaNLeavesBufferUntouched) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  char b[8] = "keep";
  WCHAR w[8] = u"keep";
  // Set back to TRUE before each call, so that a FALSE left by the previous one cannot hide a call
  // that stores no result.
  BOOLEAN ok = TRUE;
  Str::FixRealToStrA(nan, 2, HIGH(b), b, &ok);
  EXPECT_FALSE(ok);
  EXPECT_STREQ(b, "keep");
  ok = TRUE;
  Str::FixRealToStrW(nan, 2, HIGH(w), w, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(std::u16string(w), u"keep");
  ok = TRUE;
  Str::CorrFixRealToStrA(nan, 2, HIGH(b), b, &ok);
  EXPECT_FALSE(ok);
  ok = TRUE;
  Str::RealToStrA(nan, 6, FALSE, HIGH(b), b, &ok);
  EXPECT_FALSE(ok);
  ok = TRUE;
  Str::CorrectedRealToStrW(nan, 6, FALSE, HIGH(w), w, &ok);
  EXPECT_FALSE(ok);
  // Checked last, so it covers both of the wide calls made on this buffer.
  EXPECT_EQ(std::u16string(w), u"keep");
}

// The accepted grammar is narrower than that of strtod: blanks, hexadecimal, "inf" and "nan" are
// refused, and so is an exponent without digits. Values out of range are not errors: 1e400 reads
// as infinity and 1e-400 as 0, both with success.
TEST(Conv, RealReaderTable) {
  struct Case {
    const char* text;
    uint32_t high;  // 0: length
    double want;
    bool ok;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"1.5E3", 0, 1500, true},
      {"-2.5e-1", 0, -0.25, true},
      {".5", 0, 0.5, true},
      {"5.", 0, 5, true},
      {"+7", 0, 7, true},
      {"-12", 2, -12, true},
      {"-12345", 2, -12, true},
      {"1e400", 0, inf, true},
      {"-1e400", 0, -inf, true},
      {"1e-400", 0, 0.0, true},
      {"0.1", 0, 0.1, true},
      {"123456789012345678901234567890", 0, 1.2345678901234568e29, true},
      {"1E+2", 0, 100, true},
      {"1E", 0, 0, false},
      {"1E+", 0, 0, false},
      {"E5", 0, 0, false},
      {"-E5", 0, 0, false},
      {"1.2.3", 0, 0, false},
      {"", 0, 0, false},
      {"+", 0, 0, false},
      {"-", 0, 0, false},
      {".", 0, 0, false},
      {"-.", 0, 0, false},
      {".E1", 0, 0, false},
      {" 1", 0, 0, false},
      {"1 ", 0, 0, false},
      {"1,5", 0, 0, false},
      {"0x10", 0, 0, false},
      {"inf", 0, 0, false},
      {"nan", 0, 0, false},
      {"1e5x", 0, 0, false},
      {"1d5", 0, 0, false},
  };
  for (const auto& c : cases) {
    const uint32_t h = c.high ? c.high : uint32_t(std::strlen(c.text));
    std::u16string w;
    for (const char* p = c.text; *p; ++p) w += char16_t(*p);
    BOOLEAN okA = 9, okW = 9;
    const double a = Str::StrToRealA(h, c.text, &okA);
    const double b = Str::StrToRealW(h, w.c_str(), &okW);
    EXPECT_EQ(okA != 0, c.ok) << '"' << c.text << '"';
    EXPECT_EQ(okW != 0, c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(a, c.want) << c.text;
      EXPECT_EQ(b, c.want) << c.text;
    } else {
      // A refused text must also return 0 and not the part read so far.
      EXPECT_EQ(a, 0.0) << c.text;
    }
  }
  BOOLEAN ok;
  // -0.0 compares equal to 0.0, so the sign has to be tested by itself.
  EXPECT_TRUE(std::signbit(Str::StrToRealA(2, "-0", &ok)));
  // U+0661 is a decimal digit in Unicode but not in ASCII; the reader must not take it for a 1.
  const WCHAR nonAscii[] = {u'1', 0x0661, 0};
  Str::StrToRealW(HIGH(nonAscii), nonAscii, &ok);
  EXPECT_FALSE(ok);
}

// Random bits spread the values over the whole exponent range, from tiny to huge, instead of
// bunching them near one size. Only an exponent field of all ones gives infinity or NaN, about one
// draw in 2048, so the loop rarely repeats.
double RandomFinite(std::mt19937_64& rng) {
  for (;;) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, 8);
    if (std::isfinite(d)) return d;
  }
}

// 17 significant digits identify a double: writing and reading give it back.
TEST(Conv, SeventeenDigitsRoundTripExactly) {
  std::mt19937_64 rng(2026);
  for (int i = 0; i < 20000; ++i) {
    double v = RandomFinite(rng);
    if (i == 0) v = std::numeric_limits<double>::denorm_min();
    // The ends of the normal range: the largest finite double and, in the next round, the smallest
    // normal one with a minus sign.
    if (i == 1) v = std::numeric_limits<double>::max();
    if (i == 2) v = -std::numeric_limits<double>::min();
    // A 53-bit integer divided by a power of two up to 2^79. The scaling is exact, so
    // full-precision mantissas are tested at sizes below 2^53.
    if (i % 3 == 0) v = std::ldexp(double(rng() >> 11), -int(rng() % 80));  // ordinary magnitudes
    char b[40];
    BOOLEAN ok;
    Str::RealToStrA(v, 17, FALSE, HIGH(b), b, &ok);
    ASSERT_TRUE(ok) << v;
    const double back = Str::StrToRealA(HIGH(b), b, &ok);
    ASSERT_TRUE(ok) << b;
    // Comparing the bytes also tells -0.0 from 0.0, which == would not.
    ASSERT_EQ(std::memcmp(&back, &v, 8), 0) << b << " read back as " << back;

    // The exponent form of glibc reads the same as strtod reads it.
    char g[40];
    // One digit before the point and 16 after it make the same 17 significant digits.
    std::snprintf(g, sizeof g, "%.16E", v);
    EXPECT_EQ(Str::StrToRealA(HIGH(g), g, &ok), std::strtod(g, nullptr)) << g;
    EXPECT_TRUE(ok);

    // Fixed text matches printf's at every number of decimals; the general
    // form keeps 14 significant digits, or 15 decimals for small values.
    char f[400], pf[400];
    // Cycles through 0 to 21 decimals. The longest text has a sign, 309 integer digits, a point
    // and 21 decimals, 332 characters in all, so 400 are enough.
    const int decimals = i % 22;
    std::snprintf(pf, sizeof pf, decimals ? "%#.*f" : "%.*f", decimals, v);
    Str::FixRealToStrA(v, uint32_t(decimals), HIGH(f), f, &ok);
    if (std::strlen(pf) < sizeof f) {
      EXPECT_STREQ(f, pf);
      EXPECT_TRUE(ok);
    }
    Str::CorrectedRealToStrA(v, 15, FALSE, HIGH(b), b, &ok);
    ASSERT_TRUE(ok) << v;
    const double c = Str::StrToRealA(HIGH(b), b, &ok);
    ASSERT_TRUE(ok) << b;
    if (std::fabs(v) < 1e300) {
      // Rounding to 14 significant digits moves a value by at most 5e-14 of its size, inside the
      // relative bound. The absolute bound takes over for values below 0.01, where a fixed number
      // of decimals limits the precision.
      EXPECT_LE(std::fabs(c - v), std::max(std::fabs(v) * 1e-13, 1e-15)) << b;
    }
  }
}

// Random decimal texts read exactly as glibc's strtod reads them.
TEST(Conv, ReaderMatchesStrtod) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string t;
    if (rng() & 1) t += '-';
    // Up to 24 digits, more than a double can hold, so correct rounding of the surplus digits is
    // tested too.
    const int intDigits = int(rng() % 25);
    for (int k = 0; k < intDigits; ++k) t += char('0' + rng() % 10);
    if (rng() % 3) {
      t += '.';
      // Without integer digits at least one decimal is needed, because the reader refuses a lone
      // point.
      const int frac = int(rng() % 25) + (intDigits == 0 ? 1 : 0);
      for (int k = 0; k < frac; ++k) t += char('0' + rng() % 10);
    } else if (intDigits == 0) {
      // Keeps the text from being empty when neither integer digits nor a fraction were drawn.
      t += '7';
    }
    if (rng() % 2) {
      t += (rng() & 1) ? 'E' : 'e';
      const int r = int(rng() % 3);
      if (r == 1) t += '-';
      if (r == 2) t += '+';
      // Exponents up to 329 in both directions reach overflow to infinity and underflow to
      // subnormals and zero, which must match strtod as well.
      t += std::to_string(rng() % 330);
    }
    BOOLEAN ok;
    const double got = Str::StrToRealA(uint32_t(t.size()), t.c_str(), &ok);
    ASSERT_TRUE(ok) << t;
    // strtod follows LC_NUMERIC, which Str::InitModule sets to "C", so it expects a point here.
    const double want = std::strtod(t.c_str(), nullptr);
    ASSERT_EQ(std::memcmp(&got, &want, 8), 0) << t;
  }
}

// A locale with the decimal comma: an installed one, or one compiled into a
// fresh folder when the locale sources are present.

std::string CommaLocale() {
  const char* installed[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "cs_CZ.UTF-8", "nl_NL.UTF-8"};
  for (const char* l : installed) {
    // Opened just to see whether it exists. The caller needs the name, so the object is released
    // at once.
    locale_t t = newlocale(LC_NUMERIC_MASK, l, (locale_t)0);
    if (t) {
      freelocale(t);
      return l;
    }
  }
  // Static because the folder must outlast this function: the caller still uses the locale through
  // LOCPATH. It is created only when none of the installed names could be opened.
  static testsupport::CTempFolder dir("tavo-locale");  // the compiled locale, gone when the program ends
  if (dir.Path().empty()) return "";
  if (testsupport::ExitCode("localedef -c -i de_DE -f UTF-8 " + dir.File("de_DE.UTF-8") + " >/dev/null 2>&1") != 0)
    return "";
  // glibc looks for compiled locales in LOCPATH, so this must be set before newlocale can find the
  // new one.
  setenv("LOCPATH", dir.Path().c_str(), 1);
  locale_t t = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", (locale_t)0);
  if (!t) return "";
  freelocale(t);
  return "de_DE.UTF-8";
}

TEST(Conv, LocaleFixUsesUserSeparatorOnlyThere) {
  char b[32];
  BOOLEAN ok;
  // Only success is checked, as the separator depends on the environment the test was started in.
  // This call also comes before LC_ALL is set, so the "1,50" below shows that the locale is not
  // fixed by the first use.
  Str::LocaleFixRealToStrA(1.5, 2, HIGH(b), b, &ok);
  EXPECT_TRUE(ok);
  // glibc's newlocale leaks its search path while LOCPATH is set.
  LSAN_DISABLE();
  const std::string comma = CommaLocale();
  if (comma.empty()) {
    // GTEST_SKIP returns from the test, so leak recording has to be switched on again before it.
    LSAN_ENABLE();
    GTEST_SKIP() << "no locale with a decimal comma available";
  }
  // LC_ALL takes precedence over LC_NUMERIC and LANG when the user's locale is looked up, so other
  // settings in the environment do not matter.
  setenv("LC_ALL", comma.c_str(), 1);  // the user's choice
  Str::LocaleFixRealToStrA(1.5, 2, HIGH(b), b, &ok);
  EXPECT_TRUE(ok);
  EXPECT_STREQ(b, "1,50");
  WCHAR w[32];
  Str::LocaleFixRealToStrW(-0.25, 3, HIGH(w), w, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(std::u16string(w), u"-0,250");
  // Every other conversion keeps the point.
  Str::FixRealToStrA(1.5, 2, HIGH(b), b, &ok);
  EXPECT_STREQ(b, "1.50");
  Str::CorrectedRealToStrA(1.5, 0, FALSE, HIGH(b), b, &ok);
  EXPECT_STREQ(b, "1.5");
  EXPECT_EQ(Str::StrToRealA(3, "1.5", &ok), 1.5);
  EXPECT_TRUE(ok);
  // Both variables are removed so that the tests that follow do not run with the comma locale.
  unsetenv("LC_ALL");
  unsetenv("LOCPATH");
  LSAN_ENABLE();
}

TEST(Conv, LocaleFixDecimalsClampedAndTooSmallBuffer) {
  char b[32];
  BOOLEAN ok;
  Str::LocaleFixRealToStrA(2.0, 0, HIGH(b), b, &ok);  // decimals at least 1
  EXPECT_TRUE(ok);
  // One digit, the separator and one decimal; the length is checked instead of the text because
  // the separator may vary.
  EXPECT_EQ(std::strlen(b), 3u);
  Str::LocaleFixRealToStrA(2.0, 40, HIGH(b), b, &ok);  // at most 15
  // One digit, the separator and 15 decimals.
  EXPECT_EQ(std::strlen(b), 17u);
  char s[3];
  // The text needs seven elements with its NUL and s has three. Unlike the fixed writers above,
  // which keep what fits, this one must fail and leave an empty text.
  Str::LocaleFixRealToStrA(123.25, 2, HIGH(s), s, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(s[0], '\0');
  // A long text that fits the caller's buffer is written by both forms.
  char la[400];
  WCHAR lw[400];
  BOOLEAN okW = FALSE;
  Str::LocaleFixRealToStrA(1e300, 2, HIGH(la), la, &ok);
  Str::LocaleFixRealToStrW(1e300, 2, HIGH(lw), lw, &okW);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(okW);
  // 1e300 has 301 integer digits; the separator and two decimals bring it to 304.
  EXPECT_EQ(std::strlen(la), 304u);
  // Read narrows the wide text, so this compares the two forms character by character.
  EXPECT_EQ(Read(lw, HIGH(lw), okW).text, std::string(la));
}

}  // namespace
