// Command line, processes, environment, the local clock, pauses and the beeper.
#include <cstring>

#include "runlib/LibProc.h"
#include "win/clock.h"
#include "win/msgbox.h"
#include "win/process.h"
#include "win/sync.h"

namespace Lib {

namespace {

// Wraps the system's process, environment and clock calls for callers that pass text as a buffer
// plus its highest index, so a buffer holds high + 1 characters. Command line words are located by
// one scanner that counting and fetching share, which keeps their numbering in step. Text coming
// in is checked for a NUL within its buffer before a system call sees it. Failures show as 0, an
// empty string or no action.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Finds word n of the line: [*start, *end). Quoted sections do not split.
bool FindParam(const char* line, uint32_t n, size_t* start, size_t* end) {
  size_t pos = 0;
  uint32_t index = 0;
  for (;;) {
    while (line[pos] != 0 && IsBlank(line[pos])) ++pos;
    // Only blanks were left, so the line has fewer than n + 1 words.
    if (line[pos] == 0) return false;
    const size_t s = pos;
    bool quoted = false;
    while (line[pos] != 0) {
      if (line[pos] == '"') {
        // Quotes only toggle the state and stay in the word: in prog "a b" c, word 1 is "a b" with
        // both quotes. An unclosed quote carries the word to the end of the line.
        quoted = !quoted;
      } else if (!quoted && IsBlank(line[pos])) {
        break;
      }
      ++pos;
    }
    if (index == n) {
      *start = s;
      *end = pos;
      return true;
    }
    ++index;
  }
}

// NUL-terminated copy of at most max characters; false when the text is longer.
bool ToC(uint32_t high, const char* src, char* dst, size_t max) {
  // The sum is formed in 64 bits because a high of 0xFFFFFFFF would wrap to a room of 0.
  const uint64_t room = static_cast<uint64_t>(high) + 1;
  size_t n = 0;
  while (n < room && src[n] != 0) {
    // Reached only when a further character exists, so a text of exactly max characters passes.
    // dst therefore needs max + 1 bytes for the NUL.
    if (n == max) return false;
    dst[n] = src[n];
    ++n;
  }
  dst[n] = 0;
  return true;
}

// True when the text ends with a NUL within its buffer.
bool Terminated(uint32_t high, const char* s) {
  return std::memchr(s, 0, static_cast<size_t>(high) + 1) != nullptr;
}

}  // namespace

uint32_t ParamCountOf(const char* line) {
  uint32_t count = 0;
  size_t s, e;
  while (FindParam(line, count, &s, &e)) ++count;
  // Word 0 is the program itself and is not counted: prog a b gives 2, and an empty line gives 0
  // instead of wrapping below zero.
  return count == 0 ? 0 : count - 1;
}

void ParamStrOfA(const char* line, uint32_t high, char* buffer, uint32_t n) {
  size_t s, e;
  if (!FindParam(line, n, &s, &e)) {
    buffer[0] = 0;
    return;
  }
  const uint64_t room = static_cast<uint64_t>(high) + 1;
  size_t len = e - s;
  // A word that is too long is cut to the buffer without any report to the caller.
  if (len > room) len = static_cast<size_t>(room);
  std::memmove(buffer, line + s, len);
  // A word that fills the buffer exactly carries no NUL, so readers must also stop at high.
  if (len < room) buffer[len] = 0;
  if (len > 0 && buffer[0] == '"') {
    std::memmove(buffer, buffer + 1, len - 1);
    --len;
    // After the leading quote, only the last remaining one is removed, wherever it stands: "a b"c
    // becomes a bc. The test i-- > 0 lets the unsigned index reach 0 without wrapping.
    for (size_t i = len; i-- > 0;) {
      if (buffer[i] == '"') {
        std::memmove(buffer + i, buffer + i + 1, len - i - 1);
        --len;
        break;
      }
    }
    // Dropping the leading quote has freed at least one place, so this NUL fits even if the word
    // had filled the buffer.
    buffer[len] = 0;
  }
}

uint32_t ParamCount() { return ParamCountOf(GetCommandLineA()); }

void ParamStrA(uint32_t high, char* buffer, uint32_t n) { ParamStrOfA(GetCommandLineA(), high, buffer, n); }

BOOLEAN ExecA(uint32_t highProgram, const char* program, uint32_t highCommandLine, const char* commandLine,
              void* environment, HANDLE* process, DWORD* processId) {
  char path[261];
  char line[261];
  // Either text being longer than 260 characters fails the call before a process is started; the
  // outputs are then left unwritten.
  if (!ToC(highProgram, program, path, 260) || !ToC(highCommandLine, commandLine, line, 260)) return 0;
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  // The child starts with this process's own startup settings.
  GetStartupInfoA(&startup);
  PROCESS_INFORMATION info;
  std::memset(&info, 0, sizeof info);
  // On success the caller owns the process handle and has to close it.
  if (!CreateProcessA(path, line, nullptr, nullptr, FALSE, 0, environment, nullptr, &startup, &info)) return 0;
  // The thread handle is a second handle to the process; only the process
  // handle goes to the caller.
  if (info.hThread != nullptr) CloseHandle(info.hThread);
  *process = info.hProcess;
  *processId = info.dwProcessId;
  return 1;
}

void GetEnvironmentStringA(uint32_t highName, const char* name, uint32_t highValue, char* value) {
  value[0] = 0;
  if (!Terminated(highName, name)) return;
  const uint64_t room = static_cast<uint64_t>(highValue) + 1;
  // The largest high gives a room of 2^32, one more than a DWORD can hold, so the size is clamped.
  const DWORD size = room > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(room);
  const DWORD got = GetEnvironmentVariableA(name, value, size);
  // Too long: the call answers the size it needs and copies nothing; a value
  // of exactly HIGH characters fits with its NUL.
  if (got == 0 || got >= size) value[0] = 0;
}

void SetEnvironmentStringA(uint32_t highName, const char* name, uint32_t highValue, const char* value) {
  if (!Terminated(highName, name) || !Terminated(highValue, value)) return;
  SetEnvironmentVariableA(name, value);
}

void GetDate(uint32_t* year, uint32_t* month, uint32_t* day, DayType* dayOfWeek) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  *year = t.wYear;
  *month = t.wMonth;
  *day = t.wDay;
  *dayOfWeek = static_cast<DayType>(t.wDayOfWeek);
}

void GetTime(uint32_t* hour, uint32_t* minute, uint32_t* second, uint32_t* millisecond) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  *hour = t.wHour;
  *minute = t.wMinute;
  *second = t.wSecond;
  *millisecond = t.wMilliseconds;
}

BOOLEAN SetDate(uint32_t year, uint32_t month, uint32_t day) {
  // Checked before narrowing to WORD, where a month of 65537 would otherwise turn into 1.
  if (year > 0xFFFF || month > 0xFFFF || day > 0xFFFF) return 0;
  SYSTEMTIME t;
  // Starting from the current local time keeps the time of day while the date fields are replaced.
  GetLocalTime(&t);
  t.wYear = static_cast<WORD>(year);
  t.wMonth = static_cast<WORD>(month);
  t.wDay = static_cast<WORD>(day);
  return SetLocalTime(&t) ? 1 : 0;
}

BOOLEAN SetTime(uint32_t hour, uint32_t minute, uint32_t second, uint32_t millisecond) {
  if (hour > 0xFFFF || minute > 0xFFFF || second > 0xFFFF || millisecond > 0xFFFF) return 0;
  SYSTEMTIME t;
  // Supplies today's date, which SetLocalTime needs along with the new time.
  GetLocalTime(&t);
  t.wHour = static_cast<WORD>(hour);
  t.wMinute = static_cast<WORD>(minute);
  t.wSecond = static_cast<WORD>(second);
  t.wMilliseconds = static_cast<WORD>(millisecond);
  return SetLocalTime(&t) ? 1 : 0;
}

void Delay(uint32_t milliseconds) { Sleep(milliseconds); }

void Speaker(uint32_t frequency, uint32_t milliseconds) { Beep(frequency, milliseconds); }

void Sound(uint32_t) {}

void NoSound() {}

}  // namespace Lib
