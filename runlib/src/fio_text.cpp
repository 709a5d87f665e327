// Typed text reading and writing over file handles, A (8-bit) and W (UTF-16LE).
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "sets/sets.h"
#include "runlib/FIO.h"
#include "runlib/Str.h"
#include "win/error.h"

// The wide writers pass WCHAR arrays to write as they lie in memory, so memory order has to be
// file order.
static_assert(std::endian::native == std::endian::little, "UTF-16 files are little-endian");

namespace FIO {

namespace {
// Constant copies of the defaults, from which InitModule restores the sets that callers may
// change.
const uint8_t kSeparatorsA[32] = {0x00, 0x26, 0x00, 0x04, 0x01};  // 9, 10, 13, 26, 32
const uint8_t kSeparatorsW[16] = {0x00, 0x26, 0x00, 0x04, 0x01};
}  // namespace

// From here to Eng stand settings shared by all handles and read at each call, so a change takes
// effect at once for every file. EOLA and EOLW end a line for RdStrA and RdStrW; WrLnA and WrLnW
// do not use them.
char EOLA = 10;
WCHAR EOLW = 10;
uint8_t SeparatorsA[32] = {0x00, 0x26, 0x00, 0x04, 0x01};
// 16 bytes are 128 bits, so only units below 128 can be wide separators.
uint8_t SeparatorsW[16] = {0x00, 0x26, 0x00, 0x04, 0x01};
char PrefixCharA = ' ';
WCHAR PrefixCharW = ' ';
char SuffixCharA = ' ';
WCHAR SuffixCharW = ' ';
// When set, WriteAdjusted puts question marks in place of a text that is wider than its field.
BOOLEAN ChopOff = FALSE;
BOOLEAN Eng = FALSE;

// Puts every setting back to its initial value. The sets are overwritten in place, so pointers to
// them stay valid.
void InitModule() {
  EOLA = 10;
  EOLW = 10;
  SetCopy(SeparatorsA, kSeparatorsA, sizeof SeparatorsA);
  SetCopy(SeparatorsW, kSeparatorsW, sizeof SeparatorsW);
  PrefixCharA = ' ';
  PrefixCharW = ' ';
  SuffixCharA = ' ';
  SuffixCharW = ' ';
  ChopOff = FALSE;
  Eng = FALSE;
}

namespace {

constexpr uint32_t kItemHigh = 79;  // typed values: 80-character items

// The helpers below do not clear the last error: an operation clears it once,
// and the first failure of its system calls stays.
int Fd(HANDLE h) {
  // The error is recorded here, so callers only test for a negative result.
  const int fd = winfile::FdFromHandle(h);
  if (fd < 0) SetLastError(ERROR_INVALID_HANDLE);
  return fd;
}

// Up to n bytes; fewer only at the end of the file or on an error.
size_t ReadRaw(int fd, void* p, size_t n) {
  // Unlike RdBin, this waits for all n bytes on a pipe or terminal too. Callers ask for one or two
  // bytes, so a wide unit split between two reads is still put together.
  size_t done = 0;
  while (done < n) {
    const ssize_t r = read(fd, static_cast<char*>(p) + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      break;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

// True only when all n bytes are written; after false a part of them may already be in the file.
bool WriteRaw(int fd, const void* p, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t w = write(fd, static_cast<const char*>(p) + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      return false;
    }
    if (w == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

// The byte holder is cleared first: 0 at the end of the file.
char Read1A(int fd, bool* got = nullptr) {
  unsigned char c = 0;
  // got tells a real 0 byte from the end of the file, which the result alone cannot.
  const size_t n = ReadRaw(fd, &c, 1);
  if (got) *got = n == 1;
  return static_cast<char>(c);
}

WCHAR Read1W(int fd, bool* got = nullptr) {
  unsigned char b[2] = {0, 0};
  const size_t n = ReadRaw(fd, b, 2);
  // A single byte left at the end counts as a unit with a high byte of 0: a last 0x41 gives
  // 0x0041, and the next read reports the end.
  if (got) *got = n > 0;
  return static_cast<WCHAR>(b[0] | (b[1] << 8));
}

// Writes in blocks, so that long padding does not cost one system call per character: a count of
// 200 with chunk 80 goes out as 80, 80 and 40. chunk counts characters and must be 1 to 160, as 0
// would never finish and more would overrun buf.
template <class C>
bool WriteRep(int fd, C ch, uint32_t count, uint32_t chunk) {
  C buf[160];
  for (uint32_t i = 0; i < chunk; ++i) buf[i] = ch;
  while (count > 0) {
    const uint32_t n = count < chunk ? count : chunk;
    if (!WriteRaw(fd, buf, n * sizeof(C))) return false;
    count -= n;
  }
  return true;
}

template <class C>
uint32_t Len(uint32_t high, const C* s) {
  uint32_t n = 0;
  while (n <= high && s[n] != 0) {
    ++n;
    // With high = UINT32_MAX the bound n <= high never fails, so the wrap to 0 has to end the
    // loop.
    if (n == 0) break;
  }
  return n;
}

// One line (see RdStrA). At the end of the file the text ends there: what
// follows would only be NULs.
template <class C, C (*Read1)(int, bool*)>
void ReadLine(HANDLE h, uint32_t high, C* buffer, C eol) {
  SetLastError(0);
  if (!buffer) return;
  const int fd = Fd(h);
  uint64_t n = 0;
  const uint64_t room = static_cast<uint64_t>(high) + 1;
  // A bad handle skips the loop and leaves an empty text.
  if (fd >= 0) {
    for (;;) {
      bool got = false;
      const C c = Read1(fd, &got);
      if (!got) break;
      // eol is tested before CR and LF are dropped. With the default 10, "ab\r\n" loses its CR and
      // ends at the LF; with 13 it ends at the CR, and the LF is dropped at the start of the next
      // line.
      if (c == 26 || c == eol) break;
      if (c != 13 && c != 10) buffer[n++] = c;
      // A full buffer gets no terminator, and the rest of the line stays for the next call.
      if (n == room) return;
    }
  }
  buffer[n] = 0;
}

// A set is indexed by the byte's value: a plain char from 128 up is negative.
inline bool IsSep(char c, const uint8_t* set, uint32_t length) {
  return SetIn(static_cast<unsigned char>(c), set, length) != 0;
}
inline bool IsSep(WCHAR c, const uint8_t* set, uint32_t length) {
  return SetIn(static_cast<uint32_t>(c), set, length) != 0;
}

// After a CR that ends an item: a following LF belongs to it, anything else
// stays for the next read. On a pipe nothing can be put back: the LF is left,
// a separator for the next item.
template <class C, C (*Read1)(int, bool*)>
void TakeLineFeed(int fd) {
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0) return;
  bool got = false;
  // The && makes Read1 run before got is tested. At the end of the file nothing was read, so there
  // is nothing to put back.
  if (Read1(fd, &got) != 10 && got) lseek(fd, at, SEEK_SET);
}

// One item (see RdItemA); returns false when it filled the buffer. A read of
// nothing is the end, on pipes as on files.
template <class C, C (*Read1)(int, bool*)>
bool ReadItem(HANDLE h, uint32_t high, C* buffer, const uint8_t* set, uint32_t setLength) {
  SetLastError(0);
  if (!buffer) return true;
  const int fd = Fd(h);
  if (fd < 0) {
    buffer[0] = 0;
    return true;
  }
  C c = 0;
  bool have = false, got = false;
  // Skips leading separators, across line ends too while CR and LF are in the set. If the file
  // ends first, have stays false and the text is empty.
  for (;;) {
    c = Read1(fd, &got);
    if (!got) break;
    if (!IsSep(c, set, setLength)) {
      have = true;
      break;
    }
  }
  uint64_t n = 0;
  const uint64_t room = static_cast<uint64_t>(high) + 1;
  if (have) {
    for (;;) {
      // Stored before the next character is read, so a full buffer returns with nothing consumed
      // beyond it. It has no terminator then.
      buffer[n++] = c;
      if (n == room) return false;
      c = Read1(fd, &got);
      // 26 and CR end an item even when the set does not contain them.
      if (!got || c == 26) break;
      if (c == 13) {
        TakeLineFeed<C, Read1>(fd);
        break;
      }
      if (IsSep(c, set, setLength)) break;
    }
  }
  buffer[n] = 0;
  return true;
}

// Reads the rest of an item that did not fit, so that its tail is not taken
// for the next value.
template <class C, C (*Read1)(int, bool*)>
void SkipItemRest(HANDLE h, const uint8_t* set, uint32_t setLength) {
  const int fd = winfile::FdFromHandle(h);
  if (fd < 0) return;
  for (;;) {
    bool got = false;
    const C c = Read1(fd, &got);
    if (!got) return;
    // The separator behind the item is consumed, as in ReadItem, so the next read starts at the
    // following text.
    if (c == 26 || IsSep(c, set, setLength)) {
      if (c == 13) TakeLineFeed<C, Read1>(fd);
      return;
    }
  }
}

// An item for a typed reader; false when it was longer than 80 characters.
// The buffer holds one character more, so that an item of exactly 80
// characters is told from a longer one.
bool ItemA(HANDLE h, char (&buf)[kItemHigh + 2]) {
  // A high of 80 gives room for 81 characters. An item of 80 ends with its separator and has its
  // NUL in buf[80]; one of 81 fills the buffer, and the rest of it is skipped.
  if (ReadItem<char, Read1A>(h, kItemHigh + 1, buf, SeparatorsA, 32)) return true;
  SkipItemRest<char, Read1A>(h, SeparatorsA, 32);
  return false;
}

bool ItemW(HANDLE h, WCHAR (&buf)[kItemHigh + 2]) {
  if (ReadItem<WCHAR, Read1W>(h, kItemHigh + 1, buf, SeparatorsW, 16)) return true;
  SkipItemRest<WCHAR, Read1W>(h, SeparatorsW, 16);
  return false;
}

// A positive width pads in front, a negative one behind: with blanks, "abc" at width 5 has two in
// front, and at -5 two behind. At most 256 characters of the text are written.
template <class C>
void WriteAdjusted(HANDLE h, uint32_t high, const C* s, int32_t width, C prefix, C suffix,
                   uint32_t chunk) {
  SetLastError(0);
  const int fd = Fd(h);
  if (fd < 0 || !s) return;
  C copy[256];
  uint32_t len = Len(high, s);
  if (len > 256) len = 256;
  std::memcpy(copy, s, len * sizeof(C));
  // Widened before the sign change, because -INT32_MIN does not fit in an int32_t.
  const int64_t field = width < 0 ? -static_cast<int64_t>(width) : width;
  int64_t pad = field - len;
  // Width 0 is the bare text: there is no field to chop to.
  if (pad < 0 && ChopOff && width != 0) {
    len = static_cast<uint32_t>(field);
    for (uint32_t i = 0; i < len; ++i) copy[i] = '?';
    pad = 0;
  }
  // A failed write ends the operation, so the text never follows incomplete padding.
  if (width > 0 && pad > 0 && !WriteRep(fd, prefix, static_cast<uint32_t>(pad), chunk)) return;
  if (!WriteRaw(fd, copy, len * sizeof(C))) return;
  if (width < 0 && pad > 0) WriteRep(fd, suffix, static_cast<uint32_t>(pad), chunk);
}

}  // namespace

char RdCharA(HANDLE h) {
  SetLastError(0);
  const int fd = Fd(h);
  // 0 at the end of the file looks the same as a NUL byte read, and the last error is 0 in both
  // cases.
  return fd < 0 ? 0 : Read1A(fd);
}

WCHAR RdCharW(HANDLE h) {
  SetLastError(0);
  const int fd = Fd(h);
  return fd < 0 ? 0 : Read1W(fd);
}

void WrCharA(HANDLE h, char ch) {
  SetLastError(0);
  const int fd = Fd(h);
  if (fd >= 0) WriteRaw(fd, &ch, 1);
}

void WrCharW(HANDLE h, WCHAR ch) {
  SetLastError(0);
  const int fd = Fd(h);
  if (fd >= 0) WriteRaw(fd, &ch, 2);
}

void WrCharRepA(HANDLE h, char ch, uint32_t count) {
  SetLastError(0);
  const int fd = Fd(h);
  if (fd >= 0) WriteRep(fd, ch, count, 80);
}

void WrCharRepW(HANDLE h, WCHAR ch, uint32_t count) {
  SetLastError(0);
  const int fd = Fd(h);
  // 160 is the full length of the buffer in WriteRep and must not grow without it.
  if (fd >= 0) WriteRep(fd, ch, count, 160);
}

void WrStrA(HANDLE h, uint32_t high, const char* s) {
  SetLastError(0);
  const int fd = Fd(h);
  // Stops at a NUL or after high + 1 characters; the NUL is not written.
  if (fd >= 0 && s) WriteRaw(fd, s, Len(high, s));
}

void WrStrW(HANDLE h, uint32_t high, const WCHAR* s) {
  SetLastError(0);
  const int fd = Fd(h);
  if (fd >= 0 && s) WriteRaw(fd, s, static_cast<size_t>(Len(high, s)) * 2);
}

void WrLnA(HANDLE h) {
  SetLastError(0);
  const int fd = Fd(h);
  // The line end is CR LF whatever EOLA holds; RdStrA drops the CR again.
  if (fd >= 0) WriteRaw(fd, "\r\n", 2);
}

void WrLnW(HANDLE h) {
  SetLastError(0);
  const int fd = Fd(h);
  static const WCHAR crlf[2] = {13, 10};
  if (fd >= 0) WriteRaw(fd, crlf, 4);
}

void RdStrA(HANDLE h, uint32_t high, char* buffer) { ReadLine<char, Read1A>(h, high, buffer, EOLA); }
void RdStrW(HANDLE h, uint32_t high, WCHAR* buffer) { ReadLine<WCHAR, Read1W>(h, high, buffer, EOLW); }

void RdItemA(HANDLE h, uint32_t high, char* buffer) {
  // The result is dropped: an item longer than the buffer comes in pieces, each call going on
  // where the last one stopped. The typed readers skip the rest instead.
  ReadItem<char, Read1A>(h, high, buffer, SeparatorsA, 32);
}
void RdItemW(HANDLE h, uint32_t high, WCHAR* buffer) {
  ReadItem<WCHAR, Read1W>(h, high, buffer, SeparatorsW, 16);
}

void WrStrAdjA(HANDLE h, uint32_t high, const char* s, int32_t width) {
  WriteAdjusted<char>(h, high, s, width, PrefixCharA, SuffixCharA, 80);
}
void WrStrAdjW(HANDLE h, uint32_t high, const WCHAR* s, int32_t width) {
  WriteAdjusted<WCHAR>(h, high, s, width, PrefixCharW, SuffixCharW, 160);
}

// Decides by the first two bytes and moves the position. After a byte order mark it stays behind
// the mark; otherwise it goes back to 0. A handle that cannot seek gives FALSE with the last error
// set.
BOOLEAN IsUnicodeFile(HANDLE h) {
  SetLastError(0);
  const int fd = Fd(h);
  if (fd < 0) return FALSE;
  if (lseek(fd, 0, SEEK_SET) < 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  unsigned char b[2] = {0, 0};
  const size_t n = ReadRaw(fd, b, 2);
  const uint32_t unit = b[0] | (b[1] << 8);
  if (n == 2 && unit == 0xFEFF) return TRUE;
  lseek(fd, 0, SEEK_SET);
  if (n < 2) return FALSE;
  // Without a mark the second byte decides: the bytes 41 00 give TRUE, 41 42 give FALSE. Wide text
  // that starts with a character above 255 therefore needs the mark to be recognised.
  return (unit >> 8) != 0 ? FALSE : TRUE;
}

// ---- Typed readers ----------------------------------------------------------

namespace {

// The case must match and nothing may follow: "TRUEX" fails at the final test, and "TR" at its
// NUL, before anything behind it is read.
template <class C>
bool SameText(const C* item, const char* word) {
  uint32_t i = 0;
  for (; word[i]; ++i)
    if (item[i] != static_cast<C>(word[i])) return false;
  return item[i] == 0;
}

// Converts to 32 bits first and then checks the range of the narrower type. An item that is too
// long is not converted and gives 0 with ok FALSE.
template <class T, class C>
T SignedItem(HANDLE h, BOOLEAN* ok, int64_t lo, int64_t hi) {
  C buf[kItemHigh + 2];
  BOOLEAN good = FALSE;
  int32_t v = 0;
  bool fits;
  if constexpr (sizeof(C) == 1) {
    fits = ItemA(h, buf);
    if (fits) v = Str::StrToIntA(kItemHigh, buf, 10, &good);
  } else {
    fits = ItemW(h, buf);
    if (fits) v = Str::StrToIntW(kItemHigh, buf, 10, &good);
  }
  const bool inRange = v >= lo && v <= hi;
  if (ok) *ok = (fits && good && inRange) ? TRUE : FALSE;
  // A value out of range is cut to the low bits: 300 read as int8_t gives 44 with ok FALSE, so the
  // result counts only together with ok.
  return static_cast<T>(v);
}

// Works like SignedItem, but needs only an upper bound because v is unsigned.
template <class T, class C>
T UnsignedItem(HANDLE h, BOOLEAN* ok, uint32_t base, uint64_t hi) {
  C buf[kItemHigh + 2];
  BOOLEAN good = FALSE;
  uint32_t v = 0;
  bool fits;
  if constexpr (sizeof(C) == 1) {
    fits = ItemA(h, buf);
    if (fits) v = Str::StrToCardA(kItemHigh, buf, base, &good);
  } else {
    fits = ItemW(h, buf);
    if (fits) v = Str::StrToCardW(kItemHigh, buf, base, &good);
  }
  if (ok) *ok = (fits && good && v <= hi) ? TRUE : FALSE;
  return static_cast<T>(v);
}

template <class C>
double RealItem(HANDLE h, BOOLEAN* ok) {
  C buf[kItemHigh + 2];
  BOOLEAN good = FALSE;
  double v = 0.0;
  bool fits;
  if constexpr (sizeof(C) == 1) {
    fits = ItemA(h, buf);
    if (fits) v = Str::StrToRealA(kItemHigh, buf, &good);
  } else {
    fits = ItemW(h, buf);
    if (fits) v = Str::StrToRealW(kItemHigh, buf, &good);
  }
  if (!fits) good = FALSE;
  if (ok) *ok = good;
  return v;
}

// Accepts just the upper-case words. Anything else returns FALSE as well, so only ok tells a FALSE
// that was read from a failure.
template <class C>
BOOLEAN BoolItem(HANDLE h, BOOLEAN* ok) {
  C buf[kItemHigh + 2];
  bool fits;
  if constexpr (sizeof(C) == 1)
    fits = ItemA(h, buf);
  else
    fits = ItemW(h, buf);
  if (fits && SameText(buf, "TRUE")) {
    if (ok) *ok = TRUE;
    return TRUE;
  }
  if (ok) *ok = (fits && SameText(buf, "FALSE")) ? TRUE : FALSE;
  return FALSE;
}

}  // namespace

int8_t RdInt8A(HANDLE h, BOOLEAN* ok) { return SignedItem<int8_t, char>(h, ok, -128, 127); }
int8_t RdInt8W(HANDLE h, BOOLEAN* ok) { return SignedItem<int8_t, WCHAR>(h, ok, -128, 127); }
int16_t RdInt16A(HANDLE h, BOOLEAN* ok) { return SignedItem<int16_t, char>(h, ok, -32768, 32767); }
int16_t RdInt16W(HANDLE h, BOOLEAN* ok) { return SignedItem<int16_t, WCHAR>(h, ok, -32768, 32767); }
// The limits are those of the 32-bit value itself, so the range test cannot fail here.
int32_t RdInt32A(HANDLE h, BOOLEAN* ok) { return SignedItem<int32_t, char>(h, ok, INT32_MIN, INT32_MAX); }
int32_t RdInt32W(HANDLE h, BOOLEAN* ok) { return SignedItem<int32_t, WCHAR>(h, ok, INT32_MIN, INT32_MAX); }
uint8_t RdCard8A(HANDLE h, BOOLEAN* ok) { return UnsignedItem<uint8_t, char>(h, ok, 10, 255); }
uint8_t RdCard8W(HANDLE h, BOOLEAN* ok) { return UnsignedItem<uint8_t, WCHAR>(h, ok, 10, 255); }
uint16_t RdCard16A(HANDLE h, BOOLEAN* ok) { return UnsignedItem<uint16_t, char>(h, ok, 10, 65535); }
uint16_t RdCard16W(HANDLE h, BOOLEAN* ok) { return UnsignedItem<uint16_t, WCHAR>(h, ok, 10, 65535); }
uint32_t RdCard32A(HANDLE h, BOOLEAN* ok) { return UnsignedItem<uint32_t, char>(h, ok, 10, UINT32_MAX); }
uint32_t RdCard32W(HANDLE h, BOOLEAN* ok) { return UnsignedItem<uint32_t, WCHAR>(h, ok, 10, UINT32_MAX); }
// The hex readers differ from the decimal ones only in the base: 1FF read as uint8_t is 511, over
// the limit, and gives 255 with ok FALSE.
uint8_t RdHex8A(HANDLE h, BOOLEAN* ok) { return UnsignedItem<uint8_t, char>(h, ok, 16, 255); }
uint8_t RdHex8W(HANDLE h, BOOLEAN* ok) { return UnsignedItem<uint8_t, WCHAR>(h, ok, 16, 255); }
uint16_t RdHex16A(HANDLE h, BOOLEAN* ok) { return UnsignedItem<uint16_t, char>(h, ok, 16, 65535); }
uint16_t RdHex16W(HANDLE h, BOOLEAN* ok) { return UnsignedItem<uint16_t, WCHAR>(h, ok, 16, 65535); }
uint32_t RdHex32A(HANDLE h, BOOLEAN* ok) { return UnsignedItem<uint32_t, char>(h, ok, 16, UINT32_MAX); }
uint32_t RdHex32W(HANDLE h, BOOLEAN* ok) { return UnsignedItem<uint32_t, WCHAR>(h, ok, 16, UINT32_MAX); }

namespace {
// The negated comparison also catches NaN, which compares false with everything. The limit lies
// just below the largest float, about 3.4028e38, so the cast cannot overflow. What is refused
// gives 0.
float ToFloat(double v, BOOLEAN* ok) {
  if (ok && *ok && !(std::fabs(v) <= 3.4e38)) *ok = FALSE;
  if (!(std::fabs(v) <= 3.4e38)) return 0.0f;
  return static_cast<float>(v);
}
}  // namespace

float RdRealA(HANDLE h, BOOLEAN* ok) {
  // The local good lets the range check work when the caller passes null for ok. RealItem has
  // finished before ToFloat looks at good.
  BOOLEAN good = FALSE;
  const float v = ToFloat(RealItem<char>(h, &good), &good);
  if (ok) *ok = good;
  return v;
}
float RdRealW(HANDLE h, BOOLEAN* ok) {
  BOOLEAN good = FALSE;
  const float v = ToFloat(RealItem<WCHAR>(h, &good), &good);
  if (ok) *ok = good;
  return v;
}
double RdLngRealA(HANDLE h, BOOLEAN* ok) { return RealItem<char>(h, ok); }
double RdLngRealW(HANDLE h, BOOLEAN* ok) { return RealItem<WCHAR>(h, ok); }
BOOLEAN RdBoolA(HANDLE h, BOOLEAN* ok) { return BoolItem<char>(h, ok); }
BOOLEAN RdBoolW(HANDLE h, BOOLEAN* ok) { return BoolItem<WCHAR>(h, ok); }

// ---- Typed writers ----------------------------------------------------------

namespace {

// The number writers end here or in PutW. After a failed conversion nothing is written; the last
// error is cleared here because WrStrAdjA, which clears it otherwise, is not called.
void PutA(HANDLE h, const char* buf, BOOLEAN ok, int32_t width) {
  if (ok) {
    WrStrAdjA(h, kItemHigh, buf, width);
  } else {
    SetLastError(0);
  }
}

void PutW(HANDLE h, const WCHAR* buf, BOOLEAN ok, int32_t width) {
  if (ok) {
    WrStrAdjW(h, kItemHigh, buf, width);
  } else {
    SetLastError(0);
  }
}

// The text goes out through WrStrAdjA, so the pad characters and ChopOff apply to numbers as well.
void IntA(HANDLE h, int32_t v, int32_t width) {
  char buf[kItemHigh + 1];
  BOOLEAN ok = FALSE;
  Str::IntToStrA(v, kItemHigh, buf, 10, &ok);
  PutA(h, buf, ok, width);
}

void IntW(HANDLE h, int32_t v, int32_t width) {
  WCHAR buf[kItemHigh + 1];
  BOOLEAN ok = FALSE;
  Str::IntToStrW(v, kItemHigh, buf, 10, &ok);
  PutW(h, buf, ok, width);
}

void CardA(HANDLE h, uint32_t v, uint32_t base, int32_t width) {
  char buf[kItemHigh + 1];
  BOOLEAN ok = FALSE;
  Str::CardToStrA(v, kItemHigh, buf, base, &ok);
  PutA(h, buf, ok, width);
}

void CardW(HANDLE h, uint32_t v, uint32_t base, int32_t width) {
  WCHAR buf[kItemHigh + 1];
  BOOLEAN ok = FALSE;
  Str::CardToStrW(v, kItemHigh, buf, base, &ok);
  PutW(h, buf, ok, width);
}

// Eng is read at the moment of the call; the fixed-point writers below do not use it.
void RealA(HANDLE h, double v, uint32_t digits, int32_t width) {
  char buf[kItemHigh + 1];
  BOOLEAN ok = FALSE;
  Str::RealToStrA(v, digits, Eng, kItemHigh, buf, &ok);
  PutA(h, buf, ok, width);
}

void RealW(HANDLE h, double v, uint32_t digits, int32_t width) {
  WCHAR buf[kItemHigh + 1];
  BOOLEAN ok = FALSE;
  Str::RealToStrW(v, digits, Eng, kItemHigh, buf, &ok);
  PutW(h, buf, ok, width);
}

void FixA(HANDLE h, double v, uint32_t places, int32_t width) {
  char buf[kItemHigh + 1];
  BOOLEAN ok = FALSE;
  Str::FixRealToStrA(v, places, kItemHigh, buf, &ok);
  PutA(h, buf, ok, width);
}

void FixW(HANDLE h, double v, uint32_t places, int32_t width) {
  WCHAR buf[kItemHigh + 1];
  BOOLEAN ok = FALSE;
  Str::FixRealToStrW(v, places, kItemHigh, buf, &ok);
  PutW(h, buf, ok, width);
}

}  // namespace

// The narrow types widen to 32 bits with value and sign unchanged, so one routine serves all three
// sizes.
void WrInt8A(HANDLE h, int8_t value, int32_t width) { IntA(h, value, width); }
void WrInt8W(HANDLE h, int8_t value, int32_t width) { IntW(h, value, width); }
void WrInt16A(HANDLE h, int16_t value, int32_t width) { IntA(h, value, width); }
void WrInt16W(HANDLE h, int16_t value, int32_t width) { IntW(h, value, width); }
void WrInt32A(HANDLE h, int32_t value, int32_t width) { IntA(h, value, width); }
void WrInt32W(HANDLE h, int32_t value, int32_t width) { IntW(h, value, width); }
void WrCard8A(HANDLE h, uint8_t value, int32_t width) { CardA(h, value, 10, width); }
void WrCard8W(HANDLE h, uint8_t value, int32_t width) { CardW(h, value, 10, width); }
void WrCard16A(HANDLE h, uint16_t value, int32_t width) { CardA(h, value, 10, width); }
void WrCard16W(HANDLE h, uint16_t value, int32_t width) { CardW(h, value, 10, width); }
void WrCard32A(HANDLE h, uint32_t value, int32_t width) { CardA(h, value, 10, width); }
void WrCard32W(HANDLE h, uint32_t value, int32_t width) { CardW(h, value, 10, width); }
// Unsigned values widen with zero bits: a uint8_t of 255 reaches CardA as 255, without high bits
// set.
void WrHex8A(HANDLE h, uint8_t value, int32_t width) { CardA(h, value, 16, width); }
void WrHex8W(HANDLE h, uint8_t value, int32_t width) { CardW(h, value, 16, width); }
void WrHex16A(HANDLE h, uint16_t value, int32_t width) { CardA(h, value, 16, width); }
void WrHex16W(HANDLE h, uint16_t value, int32_t width) { CardW(h, value, 16, width); }
void WrHex32A(HANDLE h, uint32_t value, int32_t width) { CardA(h, value, 16, width); }
void WrHex32W(HANDLE h, uint32_t value, int32_t width) { CardW(h, value, 16, width); }
// Widening a float to double is exact, so digits beyond the precision of a float show its stored
// value, not the decimal text it came from.
void WrRealA(HANDLE h, float value, uint32_t digits, int32_t width) { RealA(h, value, digits, width); }
void WrRealW(HANDLE h, float value, uint32_t digits, int32_t width) { RealW(h, value, digits, width); }
void WrLngRealA(HANDLE h, double value, uint32_t digits, int32_t width) { RealA(h, value, digits, width); }
void WrLngRealW(HANDLE h, double value, uint32_t digits, int32_t width) { RealW(h, value, digits, width); }
void WrFixRealA(HANDLE h, float value, uint32_t places, int32_t width) { FixA(h, value, places, width); }
void WrFixRealW(HANDLE h, float value, uint32_t places, int32_t width) { FixW(h, value, places, width); }
void WrFixLngRealA(HANDLE h, double value, uint32_t places, int32_t width) { FixA(h, value, places, width); }
void WrFixLngRealW(HANDLE h, double value, uint32_t places, int32_t width) { FixW(h, value, places, width); }

void WrBoolA(HANDLE h, BOOLEAN value, int32_t width) {
  WrStrAdjA(h, 5, value ? "TRUE" : "FALSE", width);
}
void WrBoolW(HANDLE h, BOOLEAN value, int32_t width) {
  static const WCHAR t[] = u"TRUE";
  static const WCHAR f[] = u"FALSE";
  WrStrAdjW(h, 5, value ? t : f, width);
}

}  // namespace FIO
