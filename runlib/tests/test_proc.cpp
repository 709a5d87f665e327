/*
 * Exercises the Lib routines for sorting, command-line words, child processes, environment
 * variables, the clock and random numbers, and checks the results against fixed values, ranges or
 * independent calculations. Text buffers travel as a HIGH and a pointer, where HIGH is the index
 * of the last element. The sorts never see the data: they work through callbacks that take 1-based
 * indexes. Some tests change process-wide state (gData, the clock hook, the random table and its
 * seed source), so they set it up before use, and the hook and seed source are put back before the
 * test ends.
 */
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runlib/LibProc.h"
#include "win/clock.h"
#include "win/error.h"
#include "win/process.h"
#include "win/sync.h"

namespace {

// ---- sorting

struct Trace {
  std::vector<std::string> calls;
};

TEST(LibSort, SmallCountsAndCallOrder) {
  // With fewer than two elements there is nothing to order, so neither callback may run, not even
  // for index 1.
  for (uint32_t n : {0u, 1u}) {
    int calls = 0;
    Lib::HSort(n, [&](uint32_t, uint32_t) { ++calls; return false; }, [&](uint32_t, uint32_t) { ++calls; });
    Lib::QSort(n, [&](uint32_t, uint32_t) { ++calls; return false; }, [&](uint32_t, uint32_t) { ++calls; });
    EXPECT_EQ(calls, 0) << n;
  }
  // Two elements already in order: the heap sort's full sequence of calls.
  std::vector<int> v{0, 1, 2};
  Trace t;
  Lib::HSort(
      2,
      [&](uint32_t i, uint32_t j) {
        t.calls.push_back("less " + std::to_string(i) + "," + std::to_string(j));
        return v[i] < v[j];
      },
      [&](uint32_t i, uint32_t j) {
        t.calls.push_back("swap " + std::to_string(i) + "," + std::to_string(j));
        std::swap(v[i], v[j]);
      });
  // The first swap builds the heap (2 on top), the second moves that maximum back to place 2, and
  // the last swaps element 1 with itself. A swap callback must therefore cope with i equal to j.
  EXPECT_EQ(t.calls, (std::vector<std::string>{"less 1,2", "swap 1,2", "swap 1,2", "swap 1,1"}));
  EXPECT_EQ(v, (std::vector<int>{0, 1, 2}));
}

// Function-pointer callers keep their data in globals.
std::vector<int>* gData;
// Reads through gData, which must point at live data before a sort is started with this callback.
BOOLEAN GLess(uint32_t i, uint32_t j) { return (*gData)[i] < (*gData)[j]; }
void GSwap(uint32_t i, uint32_t j) { std::swap((*gData)[i], (*gData)[j]); }

TEST(LibSort, AgreeWithStdSort) {
  std::mt19937 rng(7);
  struct Shape {
    const char* name;
    int n;
    // The range controls how many ties occur: 1 makes every value 0, and 3 spreads 3000 elements
    // over just 0, 1 and 2.
    int range;  // values 0..range-1
    bool sorted;
  } shapes[] = {
      {"random", 3000, 1 << 30, false},   {"duplicates", 3000, 3, false}, {"all equal", 1500, 1, false},
      {"ascending", 1500, 1 << 30, true}, {"two", 2, 10, false},          {"odd small", 7, 4, false},
  };
  for (const Shape& s : shapes) {
    for (int algo = 0; algo < 4; ++algo) {
      SCOPED_TRACE(testing::Message() << s.name << " algo " << algo);
      // One slot more than n, because the sorts count from 1; slot 0 stays outside the sorted part
      // and is left out of the comparison.
      std::vector<int> data(s.n + 1);
      // The generator has a fixed seed and runs on from case to case, so each algorithm gets
      // different data but a rerun gets the same.
      for (int i = 1; i <= s.n; ++i) data[i] = static_cast<int>(rng() % s.range);
      if (s.sorted) std::sort(data.begin() + 1, data.end());
      std::vector<int> want(data.begin() + 1, data.end());
      std::sort(want.begin(), want.end());
      uint64_t bad = 0;
      auto less = [&](uint32_t i, uint32_t j) {
        // The indexes are unsigned, so "below 1" means 0. A counter is used instead of an
        // expectation to get one message, not thousands.
        if (i < 1 || j < 1 || i > uint32_t(s.n) || j > uint32_t(s.n)) ++bad;
        return data[i] < data[j];
      };
      auto swap = [&](uint32_t i, uint32_t j) {
        if (i < 1 || j < 1 || i > uint32_t(s.n) || j > uint32_t(s.n)) ++bad;
        std::swap(data[i], data[j]);
      };
      // Set anew on each pass, since the vector lives for one pass only; algorithms 2 and 3 reach
      // the data through it.
      gData = &data;
      switch (algo) {
        case 0: Lib::HSort(s.n, less, swap); break;
        case 1: Lib::QSort(s.n, less, swap); break;
        case 2: Lib::HSort(s.n, &GLess, &GSwap); break;
        case 3: Lib::QSort(s.n, &GLess, &GSwap); break;
      }
      EXPECT_EQ(bad, 0u) << "index outside 1..n";
      EXPECT_EQ(std::vector<int>(data.begin() + 1, data.end()), want);
    }
  }
}

// ---- command line

TEST(LibParams, SplittingTable) {
  const char* line = " prog  \"a b\"  c\"d e\"f \"g";
  // The four words are prog, a b, c"d e"f and g. Word 0 is the program and is not counted, which
  // leaves 3. Quotes inside a word protect its blank but stay in the text, and an unclosed quote
  // runs to the end of the line.
  EXPECT_EQ(Lib::ParamCountOf(line), 3u);
  struct Case {
    const char* line;
    // Last usable index of the buffer: HIGH 3 gives room for four characters, so "abcdef" comes
    // back as "abcd".
    uint32_t high;
    uint32_t n;
    const char* want;
  } cases[] = {
      {line, 63, 0, "prog"},
      {line, 63, 1, "a b"},
      {line, 63, 2, "c\"d e\"f"},
      {line, 63, 3, "g"},
      {line, 63, 4, ""},
      {"p \"ab\"cd", 63, 1, "abcd"},
      {"p \"ab\"cd", 2, 1, "ab"},
      {"p\tx\t\ty", 63, 2, "y"},
      {"p \"\"", 63, 1, ""},
      {"p abcdef", 3, 1, "abcd"},  // cut at the buffer, no NUL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '[' << c.line << "] #" << c.n << " HIGH " << c.high);
    char buf[64];
    // The filler makes a missing NUL visible. The strnlen below must be bounded by HIGH + 1,
    // because a cut word has no NUL of its own.
    std::memset(buf, 'Z', sizeof buf);
    Lib::ParamStrOfA(c.line, c.high, buf, c.n);
    EXPECT_EQ(std::string(buf, strnlen(buf, c.high + 1)), c.want);
  }
  EXPECT_EQ(Lib::ParamCountOf(""), 0u);
  EXPECT_EQ(Lib::ParamCountOf("   "), 0u);
  EXPECT_EQ(Lib::ParamCountOf("prog"), 0u);
}

TEST(LibParams, OwnCommandLine) {
  // The words this process was started with, as the kernel keeps them.
  std::vector<std::string> words;
  FILE* f = std::fopen("/proc/self/cmdline", "rb");
  ASSERT_NE(f, nullptr);
  std::string w;
  // The variable is an int so that EOF stays distinct from a byte 0xFF.
  for (int c; (c = std::fgetc(f)) != EOF;) {
    // The kernel ends each argument with a NUL, so an empty argument still yields a word here.
    if (c == 0) {
      words.push_back(w);
      w.clear();
    } else {
      w += static_cast<char>(c);
    }
  }
  std::fclose(f);
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(Lib::ParamCount(), words.size() - 1);
  for (uint32_t i = 0; i < words.size(); ++i) {
    char buf[1024];
    Lib::ParamStrA(HIGH(buf), buf, i);
    EXPECT_EQ(std::string(buf), words[i]) << i;
  }
  char beyond[16];
  // An index one past the last word gives the empty text, not an error.
  Lib::ParamStrA(HIGH(beyond), beyond, Lib::ParamCount() + 1);
  EXPECT_STREQ(beyond, "");
}

// ---- processes

TEST(LibExec, StartedProcessReportsItsExitCode) {
  HANDLE process = nullptr;
  DWORD pid = 0;
  const char program[] = "/bin/sh";
  // The quotes keep "exit 7" together as the single argument that follows -c.
  const char line[] = "sh -c \"exit 7\"";
  ASSERT_EQ(Lib::ExecA(HIGH(program), program, HIGH(line), line, nullptr, &process, &pid), 1);
  EXPECT_NE(pid, 0u);
  // The exit code is final only once the process has ended, so the wait comes first; its limit of
  // 20 seconds keeps a stuck child from hanging the run.
  ASSERT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(process, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(process);
}

TEST(LibExec, RefusesLongTextsAndMissingPrograms) {
  HANDLE process = nullptr;
  DWORD pid = 0;
  // One slash and 260 letters make 261 characters.
  std::string path = "/" + std::string(260, 'x');  // 261 characters
  EXPECT_EQ(Lib::ExecA(static_cast<uint32_t>(path.size()), path.c_str(), HIGH("x"), "x", nullptr, &process, &pid), 0);
  std::string line(261, 'y');
  // The program is an ordinary one here, so it is the 261-character command line that makes the
  // call return 0.
  EXPECT_EQ(Lib::ExecA(HIGH("/bin/true"), "/bin/true", static_cast<uint32_t>(line.size()), line.c_str(), nullptr,
                       &process, &pid),
            0);
  const char missing[] = "/nonexistent/tavo-no-such-program";
  EXPECT_EQ(Lib::ExecA(HIGH(missing), missing, HIGH("x"), "x", nullptr, &process, &pid), 0);
}

// ---- environment

TEST(LibEnvironment, ValueAtTheHighLimit) {
  const char name[] = "TAVO_RUNLIB_ENV_TEST";
  const std::string value(15, 'v');
  // Passing the length as HIGH makes it the index of the string's NUL, as with a literal.
  Lib::SetEnvironmentStringA(HIGH(name), name, static_cast<uint32_t>(value.size()), value.c_str());
  char exact[16];  // HIGH 15: fifteen characters fit
  Lib::GetEnvironmentStringA(HIGH(name), name, HIGH(exact), exact);
  EXPECT_EQ(std::string(exact), value);
  char shorter[15];  // HIGH 14: one too many
  // Fifteen places could hold the bare characters but not their NUL; the result is the empty text,
  // not a cut value. The filler proves that it was written.
  std::memset(shorter, 'Z', sizeof shorter);
  Lib::GetEnvironmentStringA(HIGH(name), name, HIGH(shorter), shorter);
  EXPECT_STREQ(shorter, "");
  char absent[8] = "Z";
  Lib::GetEnvironmentStringA(HIGH("TAVO_RUNLIB_NO_SUCH_VAR"), "TAVO_RUNLIB_NO_SUCH_VAR", HIGH(absent), absent);
  EXPECT_STREQ(absent, "");
}

TEST(LibEnvironment, UnterminatedTextsAreRefused) {
  const char name[] = "TAVO_RUNLIB_ENV_CUT";
  const char full[4] = {'a', 'b', 'c', 'd'};  // no NUL within HIGH 3
  // The variable must stay unset, which the empty answer below shows. Setting "ok" under the same
  // name then proves that the name itself works.
  Lib::SetEnvironmentStringA(HIGH(name), name, HIGH(full), full);
  char out[16];
  Lib::GetEnvironmentStringA(HIGH(name), name, HIGH(out), out);
  EXPECT_STREQ(out, "");
  Lib::SetEnvironmentStringA(HIGH(name), name, HIGH("ok"), "ok");
  Lib::GetEnvironmentStringA(HIGH(name), name, HIGH(out), out);
  EXPECT_STREQ(out, "ok");
  // A name cut by its HIGH is not looked up under a longer name.
  Lib::GetEnvironmentStringA(4, name, HIGH(out), out);
  EXPECT_STREQ(out, "");
}

// ---- clock (set through the injectable clock, never the real one)

struct ClockProbe {
  int calls = 0;
  // UTC as a FILETIME count of 100-nanosecond units, exactly as the hook received it.
  ULONGLONG utc = 0;
  // Value the hook gives back: 0 accepts the new time, an error code makes the Lib call return 0.
  DWORD answer = 0;
};

// The context is the pointer registered together with the hook, so the probe needs no global.
DWORD ProbeHook(void* context, ULONGLONG utcFileTime) {
  auto* p = static_cast<ClockProbe*>(context);
  ++p->calls;
  p->utc = utcFileTime;
  return p->answer;
}

// Goes from UTC to local time before splitting into fields, because SetDate and SetTime take local
// values while the hook is handed UTC.
SYSTEMTIME LocalOf(ULONGLONG utc) {
  FILETIME u = U64ToFileTime(utc), l;
  SYSTEMTIME st{};
  FileTimeToLocalFileTime(&u, &l);
  FileTimeToSystemTime(&l, &st);
  return st;
}

TEST(LibClock, SetDateAndTimeGoThroughTheClock) {
  ClockProbe probe;
  WinSetClockHook old = SetWinClockHook(&ProbeHook, &probe);
  uint32_t h0, mi0, s0, ms0;
  Lib::GetTime(&h0, &mi0, &s0, &ms0);
  EXPECT_EQ(Lib::SetDate(2031, 7, 9), 1);
  // An assertion, since the recorded time means nothing unless the hook ran exactly once.
  ASSERT_EQ(probe.calls, 1);
  SYSTEMTIME set = LocalOf(probe.utc);
  EXPECT_EQ(set.wYear, 2031);
  EXPECT_EQ(set.wMonth, 7);
  EXPECT_EQ(set.wDay, 9);

  EXPECT_EQ(Lib::SetTime(13, 14, 15, 160), 1);
  ASSERT_EQ(probe.calls, 2);
  set = LocalOf(probe.utc);
  EXPECT_EQ(set.wHour, 13);
  EXPECT_EQ(set.wMinute, 14);
  EXPECT_EQ(set.wSecond, 15);
  EXPECT_EQ(set.wMilliseconds, 160);

  probe.answer = ERROR_ACCESS_DENIED;  // the system refuses
  EXPECT_EQ(Lib::SetTime(1, 2, 3, 4), 0);
  // Accepting again matters: the zeros below must come from the bad arguments and not from the
  // hook.
  probe.answer = 0;
  EXPECT_EQ(Lib::SetDate(2031, 13, 1), 0);
  EXPECT_EQ(Lib::SetTime(25, 0, 0, 0), 0);
  // The year field has 16 bits; 70000 cut to them would be 4464, a valid-looking year, so it has
  // to be refused before narrowing.
  EXPECT_EQ(Lib::SetDate(70000, 1, 1), 0);
  // The probe is a local variable, so the hook must be detached before the test returns.
  SetWinClockHook(old, nullptr);

  uint32_t y, mo, d;
  Lib::DayType dow;
  Lib::GetDate(&y, &mo, &d, &dow);
  EXPECT_GE(y, 2024u);
  EXPECT_GE(mo, 1u);
  EXPECT_LE(mo, 12u);
  EXPECT_LE(static_cast<int>(dow), 6);
}

// ---- random numbers

TEST(LibRandom, SeedingAndDraws) {
  Lib::SeedRandom(1);
  // The first table word is 47936; the first step adds word 23 to word 53.
  std::vector<uint32_t> a;
  // A bound of 0 asks for the whole 32-bit word; any other bound n gives 0 to n - 1, so a bound of
  // 1 can only give 0.
  for (int i = 0; i < 200; ++i) a.push_back(Lib::RANDOM(0));
  Lib::SeedRandom(1);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(Lib::RANDOM(0), a[i]);
  bool high = false;
  for (uint32_t v : a) high |= v > 0xFFFFu;
  EXPECT_TRUE(high) << "full 32-bit words";
  for (int i = 0; i < 100; ++i) EXPECT_EQ(Lib::RANDOM(1), 0u);
  for (int i = 0; i < 1000; ++i) {
    const uint32_t r = Lib::RANDOM(6);
    EXPECT_LT(r, 6u);
    const double d = Lib::RAND();
    EXPECT_GE(d, 0.0);
    EXPECT_LT(d, 1.0 - 1.0 / 65536);
  }
}

TEST(LibRandom, FirstWordsOfSeedOne) {
  // Reference from the seeding and stepping rules, computed independently.
  uint32_t x[55];
  uint32_t v = 1;
  for (auto& w : x) {
    // Relies on unsigned wrap-around. For v = 1 it gives 17 - 1153374675 mod 2^32 = 3141592638,
    // whose upper 16 bits are 47936.
    v = 17u - v * 1153374675u;
    w = v >> 16;
  }
  EXPECT_EQ(x[0], 47936u);
  int j = 54, k = 23;
  Lib::SeedRandom(1);
  for (int i = 0; i < 120; ++i) {
    // Adding 54 modulo 55 steps back by one without going negative: 54 becomes 53, and 0 becomes
    // 54. The first step thus adds x[22] to x[53], and 120 steps take both indexes round the table
    // twice.
    j = (j + 54) % 55;
    k = (k + 54) % 55;
    x[j] += x[k];
    EXPECT_EQ(Lib::RANDOM(0), x[j]) << i;
  }
}

uint32_t FixedSeed() { return 12345; }

TEST(LibRandom, RandomizeDiffersAndHonoursTheSeedSource) {
  Lib::RANDOMIZE();
  const uint32_t a = Lib::RANDOM(0), a2 = Lib::RANDOM(0);
  Lib::RANDOMIZE();
  const uint32_t b = Lib::RANDOM(0), b2 = Lib::RANDOM(0);
  // Two draws are compared because a single pair could be equal by chance.
  EXPECT_FALSE(a == b && a2 == b2) << "two reseeds in a row gave the same state";

  EXPECT_EQ(Lib::SetRandomSeedSource(&FixedSeed), nullptr);
  Lib::RANDOMIZE();
  const uint32_t c = Lib::RANDOM(0);
  // Seeding directly with the source's value must lead to the same first draw as RANDOMIZE did.
  Lib::SeedRandom(12345);
  EXPECT_EQ(Lib::RANDOM(0), c);
  // Null removes the source and the old one is returned; left in place, it would fix the seed for
  // later RANDOMIZE calls.
  EXPECT_EQ(Lib::SetRandomSeedSource(nullptr), &FixedSeed);
}

TEST(LibRandom, ConcurrentDrawsNeverShareAStep) {
  const int perThread = 20000;
  Lib::SeedRandom(99);
  std::vector<uint32_t> want;
  for (int i = 0; i < 2 * perThread; ++i) want.push_back(Lib::RANDOM(0));
  EXPECT_EQ(Lib::RandomLock.load(), 0u);
  Lib::SeedRandom(99);
  // One vector for each thread, so the pushes need no lock; they are merged after both joins.
  std::vector<uint32_t> got1, got2;
  std::thread t1([&] {
    for (int i = 0; i < perThread; ++i) got1.push_back(Lib::RANDOM(0));
  });
  std::thread t2([&] {
    for (int i = 0; i < perThread; ++i) got2.push_back(Lib::RANDOM(0));
  });
  t1.join();
  t2.join();
  got1.insert(got1.end(), got2.begin(), got2.end());
  std::sort(got1.begin(), got1.end());
  std::sort(want.begin(), want.end());
  // The threads interleave freely, so only the sorted values can be compared. A step lost or
  // handed out twice would make the 40000 draws differ from the single-threaded ones.
  EXPECT_EQ(got1, want);
  EXPECT_EQ(Lib::RandomLock.load(), 0u);
}

}  // namespace
