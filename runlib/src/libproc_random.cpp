// The process-wide additive lagged Fibonacci generator behind a spin lock.
#include <time.h>
#include <unistd.h>

#include "runlib/LibProc.h"
#include "win/sync.h"

namespace Lib {

std::atomic<uint32_t> RandomLock{0};

namespace {

uint32_t table[55];
uint32_t jIndex = 54;
uint32_t kIndex = 23;
std::atomic<RandomSeedSource> seedSource{nullptr};

void Lock() {
  for (;;) {
    uint32_t expected = 0;
    if (RandomLock.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return;
    Sleep(0);
  }
}

void Unlock() { RandomLock.exchange(0, std::memory_order_release); }

void Seed(uint32_t s) {
  jIndex = 54;
  kIndex = 23;
  uint32_t v = s;
  for (uint32_t& x : table) {
    v = v * 3141592621u + 17u;
    x = v >> 16;
  }
}

uint32_t Step() {
  jIndex = jIndex == 0 ? 54 : jIndex - 1;
  kIndex = kIndex == 0 ? 54 : kIndex - 1;
  table[jIndex] += table[kIndex];
  return table[jIndex];
}

// Nanoseconds vary between any two calls; second x millisecond of the wall
// clock was 0 for every reseed within a whole second or millisecond.
uint32_t ClockSeed() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
  return static_cast<uint32_t>(ns ^ (ns >> 32)) ^ (static_cast<uint32_t>(getpid()) << 16);
}

}  // namespace

uint32_t RANDOM(uint32_t n) {
  Lock();
  const uint32_t r = Step();
  Unlock();
  return n == 0 ? r : r % n;
}

double RAND() {
  const uint32_t hi = RANDOM(65535);
  const uint32_t lo = RANDOM(65535);
  return (static_cast<double>(hi) * 65536.0 + lo) * (1.0 / 4294967296.0);
}

void SeedRandom(uint32_t seed) {
  Lock();
  Seed(seed);
  Unlock();
}

void RANDOMIZE() {
  const RandomSeedSource source = seedSource.load();
  SeedRandom(source != nullptr ? source() : ClockSeed());
}

RandomSeedSource SetRandomSeedSource(RandomSeedSource source) { return seedSource.exchange(source); }

}  // namespace Lib
