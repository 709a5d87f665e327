// Code-page conversion, clocks and the settable clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "win/windows.h"

namespace {

// Checks text conversion between UTF-8 and UTF-16, the tick and calendar clocks, the hook that
// receives clock changes, and case mapping and comparison. ToWide converts in two passes: the
// first has no buffer and returns the number of units, the second fills a string of that size.
// That count goes to *rc; 0 means failure or empty input and returns before the second pass, so
// the last error stays for the caller. The clock tests compare times as 64-bit counts of 100 ns
// since 1601.
std::u16string ToWide(const std::string& s, DWORD flags = 0, int* rc = nullptr) {
  int n = MultiByteToWideChar(CP_UTF8, flags, s.data(), (int)s.size(), nullptr, 0);
  if (rc) *rc = n;
  if (n <= 0) return u"";
  std::u16string w((size_t)n, 0);
  MultiByteToWideChar(CP_UTF8, flags, s.data(), (int)s.size(), w.data(), n);
  return w;
}

TEST(CodePage, Utf8AndUtf16RoundTrip) {
  EXPECT_EQ(GetACP(), 65001u);
  // The characters take 1, 2, 3 and 4 bytes, ten in all, and become five UTF-16 units, as the last
  // needs a surrogate pair.
  const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // a é € 😀
  std::u16string w = ToWide(text);
  EXPECT_EQ(w, u"a\u00e9\u20ac\U0001F600");
  char back[32];
  // Starts as TRUE so that the FALSE checked below must come from the call.
  BOOL used = TRUE;
  int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(), (int)w.size(), back, sizeof back, nullptr, &used);
  ASSERT_EQ(n, (int)text.size());
  EXPECT_EQ(std::string(back, (size_t)n), text);
  EXPECT_FALSE(used);
  // -1: up to and with the NUL.
  WCHAR buf[8];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab", -1, buf, 8), 3);
  EXPECT_EQ(buf[2], 0);
}

TEST(CodePage, InvalidInput) {
  // The cut sequence E2 82 is a valid beginning and gives one U+FFFD. C0 and ED A0 can begin
  // nothing valid, so there each byte gets its own.
  struct Case {
    const char* bytes;
    const char16_t* replaced;
  } cases[] = {
      {"a\xff" "b", u"a\ufffdb"},             // a byte that never starts a sequence
      {"a\xc3", u"a\ufffd"},                  // cut sequence at the end
      {"\xe2\x82" "b", u"\ufffdb"},           // cut sequence before ASCII
      {"\xc0\xaf", u"\ufffd\ufffd"},          // overlong
      {"\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},  // an encoded surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToWide(c.bytes), c.replaced) << c.bytes;
    int rc = 1;
    ToWide(c.bytes, MB_ERR_INVALID_CHARS, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  }
  // A lone surrogate cannot be converted exactly.
  const char16_t lone[] = {u'x', 0xD800, u'y'};
  char out[16];
  BOOL used = FALSE;
  int n = WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, lone, 3, out, sizeof out, "?", &used);
  EXPECT_EQ(std::string(out, (size_t)n), "x?y");
  EXPECT_TRUE(used);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 3, out, sizeof out, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  // Too small a buffer, and unknown code pages.
  WCHAR small[2];
  // A too small buffer gives 0, not the number of units that did fit.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, small, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(MultiByteToWideChar(1250, 0, "abc", 3, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Clock, TicksAndPerformanceCounter) {
  LARGE_INTEGER f, a, b;
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  EXPECT_EQ(f.QuadPart, 10000000);
  QueryPerformanceCounter(&a);
  Sleep(10);
  QueryPerformanceCounter(&b);
  // At 10 MHz a sleep of 10 ms is 100000 counts; the limit leaves 1 ms of slack.
  EXPECT_GE(b.QuadPart - a.QuadPart, 90000);
  // The 32-bit count is the low half of the 64-bit one: read between two
  // 32-bit reads, the 64-bit value lies between them.
  DWORD before = GetTickCount();
  DWORD low = (DWORD)GetTickCount64();
  DWORD after = GetTickCount();
  // Unsigned differences wrap, so the check holds even if the 32-bit count passes zero between the
  // reads.
  EXPECT_LE(low - before, after - before);
}

TEST(Clock, SystemTimeAndFileTimeConvert) {
  struct Case {
    // The fields are year, month, weekday, day, then the time. The weekday is 0 for Sunday, so 29
    // February 2000 has 2, a Tuesday.
    SYSTEMTIME st;
    ULONGLONG ft;
  } cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, WIN_EPOCH_DIFF_100NS},
      {{2000, 2, 2, 29, 12, 30, 15, 250}, 125963010152500000ULL},
  };
  for (const Case& c : cases) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
    EXPECT_EQ(FileTimeToU64(ft), c.ft);
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    // SYSTEMTIME is eight 16-bit words without padding, so memcmp compares the fields alone,
    // weekday and milliseconds included.
    EXPECT_EQ(memcmp(&back, &c.st, sizeof back), 0) << c.st.wYear;
  }
  SYSTEMTIME bad = {2001, 2, 0, 29, 0, 0, 0, 0};  // not a leap year
  FILETIME ft;
  EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  SYSTEMTIME now;
  GetSystemTime(&now);
  FILETIME fnow;
  GetSystemTimeAsFileTime(&fnow);
  FILETIME fst;
  SystemTimeToFileTime(&now, &fst);
  // Under one second apart. The difference is unsigned, so a file time earlier than the system
  // time would wrap to a huge value and fail too.
  EXPECT_LT(FileTimeToU64(fnow) - FileTimeToU64(fst), 10000000ULL);
}

struct ClockRecord {
  int calls = 0;
  ULONGLONG last = 0;
  DWORD answer = ERROR_SUCCESS;
};

// Stands in for the real clock, so the tests do not change the machine's time. The returned code
// decides whether the set call succeeds.
DWORD RecordClock(void* ctx, ULONGLONG utc) {
  auto* r = static_cast<ClockRecord*>(ctx);
  ++r->calls;
  r->last = utc;
  return r->answer;
}

TEST(Clock, SettingGoesThroughTheHook) {
  ClockRecord rec;
  EXPECT_EQ(SetWinClockHook(RecordClock, &rec), nullptr);
  SYSTEMTIME st = {2024, 3, 0, 10, 20, 15, 30, 500};
  ASSERT_TRUE(SetSystemTime(&st));
  EXPECT_EQ(rec.calls, 1);
  FILETIME ft;
  SystemTimeToFileTime(&st, &ft);
  EXPECT_EQ(rec.last, FileTimeToU64(ft));

  // Local time is converted to UTC with the zone of the C library.
  ASSERT_TRUE(SetLocalTime(&st));
  // ft holds the same digits as st without any zone; here they are read as local time to get the
  // expected UTC.
  FILETIME local = ft, utc;
  LocalFileTimeToFileTime(&local, &utc);
  EXPECT_EQ(rec.last, FileTimeToU64(utc));

  rec.answer = ERROR_PRIVILEGE_NOT_HELD;
  EXPECT_FALSE(SetSystemTime(&st));
  EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
  SYSTEMTIME bad = st;
  bad.wMonth = 13;
  EXPECT_FALSE(SetSystemTime(&bad));
  // The three calls are the system time, the local time and the one the hook refused.
  EXPECT_EQ(rec.calls, 3);  // an invalid time never reaches the clock
  // Returns the hook it removes, which must go before rec, the record it writes to, leaves scope.
  EXPECT_EQ(SetWinClockHook(nullptr, nullptr), &RecordClock);
}

}  // namespace

namespace {

TEST(Text, CaseMappingTouchesAsciiOnlyAndComparisonOrders) {
  char s[] = "abc\xc3\xa9XYZ";
  EXPECT_EQ(CharUpperBuffA(s, (DWORD)strlen(s)), (DWORD)strlen(s));
  EXPECT_STREQ(s, "ABC\xc3\xa9XYZ");
  // The length limits the change to the first three bytes, so XYZ stays in upper case.
  CharLowerBuffA(s, 3);
  EXPECT_STREQ(s, "abc\xc3\xa9XYZ");
  char16_t w[] = u"a\u00e9";
  CharUpperBuffW(w, 2);
  EXPECT_EQ(w[0], u'A');
  struct Case {
    const char* a;
    const char* b;
    DWORD flags;
    int r;
  } cases[] = {{"abc", "abd", 0, CSTR_LESS_THAN}, {"abc", "abc", 0, CSTR_EQUAL}, {"b", "a", 0, CSTR_GREATER_THAN},
               {"ab", "abc", 0, CSTR_LESS_THAN}, {"ABC", "abc", NORM_IGNORECASE, CSTR_EQUAL}};
  // A length of -1 means that the string runs to its NUL.
  for (const Case& c : cases) EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, c.flags, c.a, -1, c.b, -1), c.r) << c.a;
  // Lengths count, NULs inside included.
  EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, 0, "ab\0c", 4, "ab\0d", 4), CSTR_LESS_THAN);
  // X and Y lie beyond the two characters compared.
  EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, 0, "abX", 2, "abY", 2), CSTR_EQUAL);
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"a", -1, u"b", -1), CSTR_LESS_THAN);
}

}  // namespace
