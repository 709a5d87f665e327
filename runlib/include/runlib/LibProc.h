// Process services of the Lib module: sorting through callbacks, the command
// line, starting processes, environment variables, the local clock, and the
// process-wide random-number generator.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "runlib/types.h"

namespace Lib {

// Sorts number elements 1..n; they are reached only through the callbacks.
typedef BOOLEAN (*LessProc)(uint32_t i, uint32_t j);
typedef void (*SwapProc)(uint32_t i, uint32_t j);
// The same with a caller context, for callers with state.
typedef BOOLEAN (*LessCtxProc)(void* ctx, uint32_t i, uint32_t j);
typedef void (*SwapCtxProc)(void* ctx, uint32_t i, uint32_t j);

void HSort(uint32_t n, LessProc less, SwapProc swap);
void QSort(uint32_t n, LessProc less, SwapProc swap);
void HSortCtx(uint32_t n, void* ctx, LessCtxProc less, SwapCtxProc swap);
void QSortCtx(uint32_t n, void* ctx, LessCtxProc less, SwapCtxProc swap);

namespace detail {
template <class L, class S>
struct SortPair {
  L* less;
  S* swap;
  static BOOLEAN Less(void* c, uint32_t i, uint32_t j) {
    return (*static_cast<SortPair*>(c)->less)(i, j) ? 1 : 0;
  }
  static void Swap(void* c, uint32_t i, uint32_t j) { (*static_cast<SortPair*>(c)->swap)(i, j); }
};
}  // namespace detail

// Any callables (lambdas with captures): less(i, j) -> bool, swap(i, j).
template <class L, class S>
inline void HSort(uint32_t n, L&& less, S&& swap) {
  detail::SortPair<std::remove_reference_t<L>, std::remove_reference_t<S>> p{&less, &swap};
  HSortCtx(n, &p, &decltype(p)::Less, &decltype(p)::Swap);
}
template <class L, class S>
inline void QSort(uint32_t n, L&& less, S&& swap) {
  detail::SortPair<std::remove_reference_t<L>, std::remove_reference_t<S>> p{&less, &swap};
  QSortCtx(n, &p, &decltype(p)::Less, &decltype(p)::Swap);
}

// Command line of this process (GetCommandLineA), split afresh at every call.
uint32_t ParamCount();
void ParamStrA(uint32_t high, char* buffer, uint32_t n);
// The same splitting rules applied to a given line (NUL-terminated).
uint32_t ParamCountOf(const char* line);
void ParamStrOfA(const char* line, uint32_t high, char* buffer, uint32_t n);

// Starts program with the command line; environment is a system environment
// block or null for ours. Does not wait; the caller owns *process.
BOOLEAN ExecA(uint32_t highProgram, const char* program, uint32_t highCommandLine,
              const char* commandLine, void* environment, HANDLE* process, DWORD* processId);

void GetEnvironmentStringA(uint32_t highName, const char* name, uint32_t highValue, char* value);
void SetEnvironmentStringA(uint32_t highName, const char* name, uint32_t highValue, const char* value);

// Day of the week as the system counts it.
enum DayType : uint8_t { Sunday, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday };

void GetDate(uint32_t* year, uint32_t* month, uint32_t* day, DayType* dayOfWeek);
void GetTime(uint32_t* hour, uint32_t* minute, uint32_t* second, uint32_t* millisecond);
BOOLEAN SetDate(uint32_t year, uint32_t month, uint32_t day);
BOOLEAN SetTime(uint32_t hour, uint32_t minute, uint32_t second, uint32_t millisecond);

void Delay(uint32_t milliseconds);
void Speaker(uint32_t frequency, uint32_t milliseconds);
void Sound(uint32_t frequency);
void NoSound();

// Random generator (additive lagged Fibonacci, 55 words); not for secrets.
// RandomLock is the generator's spin-lock word: 0 free, 1 held.
extern std::atomic<uint32_t> RandomLock;
uint32_t RANDOM(uint32_t n);
double RAND();
// Reseeds from the seed source: the monotonic nanosecond clock unless a
// source is installed.
void RANDOMIZE();
// Reseeds with a given seed, for reproducible sequences.
void SeedRandom(uint32_t seed);
// Replaces the seed source of RANDOMIZE (null: the clock again), so that code
// which reseeds itself gives reproducible results under test. Returns the
// previous source.
typedef uint32_t (*RandomSeedSource)();
RandomSeedSource SetRandomSeedSource(RandomSeedSource source);

}  // namespace Lib
