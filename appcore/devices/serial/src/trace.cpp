// Trace lines of the serial ports to the debugger output.
#include "serial/qcom.h"
#include "runlib/Str.h"
#include "runlib/StrConv.h"
#include "win/debug.h"

namespace qcom {

namespace {

// Builds trace lines in a fixed buffer on the caller's stack and hands each to the debugger output
// in one call, so concurrent callers share no line state. Text lengths are passed as the highest
// index, one less than the character count.
constexpr uint32_t kLineHigh = 255;

// A line of at most 256 characters; the extra byte keeps a NUL behind a full one.
struct Line {
  char text[kLineHigh + 2] = {};
  void Add(uint32_t high, const char* s) { Str::AppendA(kLineHigh, text, high, s); }
  uint32_t Length() const { return Str::LengthA(kLineHigh, text); }
  void Write() {
    Add(1, "\r\n");
    text[kLineHigh + 1] = 0;
    OutputDebugStringA(text);
    // Emptied so that WrBuf can go on filling the same Line.
    text[0] = 0;
  }
};

int gInitCount = 0;

}  // namespace

void WrStr(uint32_t high, const char* text) {
  Line l;
  l.Add(high, text);
  l.Write();
}

void Wr2Str(uint32_t high1, const char* text1, uint32_t high2, const char* text2) {
  Line l;
  l.Add(high1, text1);
  l.Add(high2, text2);
  l.Write();
}

void Wr2StrL(uint32_t high1, const char* text1, uint32_t, const void* bytes, uint32_t count) {
  Line l;
  l.Add(high1, text1);
  const uint32_t n = count < kLineHigh ? count : kLineHigh;
  // With no bytes, n - 1 would wrap to 0xFFFFFFFF.
  if (n > 0) l.Add(n - 1, static_cast<const char*>(bytes));
  l.Write();
}

void WrCard(uint32_t high, const char* text, uint32_t value) {
  Line l;
  l.Add(high, text);
  char number[16];
  BOOLEAN ok = FALSE;
  Str::CardToStrA(value, HIGH(number), number, 10, &ok);
  l.Add(HIGH(number), number);
  l.Write();
}

void WrBuf(uint32_t high, const char* text, const void* bytes, uint32_t count) {
  if (count == 0) return;
  static const char kHex[] = "0123456789ABCDEF";
  const auto* b = static_cast<const uint8_t*>(bytes);
  Line l;
  l.Add(high, text);
  for (uint32_t i = 0; i < count; ++i) {
    const char cell[3] = {kHex[b[i] >> 4], kHex[b[i] & 15], ' '};
    l.Add(HIGH(cell), cell);
    // After a 4-character prefix the first line ends at 42 bytes (4 + 42 * 3 = 130); later lines
    // carry no prefix and end at 43 (129).
    if (l.Length() > 128) l.Write();
  }
  // Empty if the last byte has just ended a line.
  if (l.Length() > 0) l.Write();
}

void Init_() { ++gInitCount; }

}  // namespace qcom
