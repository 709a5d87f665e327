// Every fuzz target over every input of its corpus, as part of the normal
// tests: each input must pass the target's checks, end, and allocate no block
// over the cap (with the sanitizers' allocation hooks, where present).
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz_target.h"

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));

namespace tavo_fuzz {
void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }
}  // namespace tavo_fuzz

namespace {

// No corpus input is large: a block of more than this is a size taken from
// the input without a check.
constexpr size_t kLargestBlock = size_t(64) << 20;

std::atomic<size_t> g_largest{0};
void OnMalloc(const volatile void*, size_t size) {
  size_t seen = g_largest.load(std::memory_order_relaxed);
  while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
  }
}
void OnFree(const volatile void*) {}

std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

class Corpus : public testing::TestWithParam<tavo_fuzz::Target> {};

TEST_P(Corpus, EveryInputPasses) {
  const tavo_fuzz::Target& t = GetParam();
  const std::vector<std::string> files = Files(std::string(TAVO_FUZZ_CORPUS) + "/" + t.name);
  ASSERT_FALSE(files.empty()) << "no corpus for " << t.name;
  const bool hooked = __sanitizer_install_malloc_and_free_hooks &&
                      __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    const std::string bytes = tavo_fuzz::ReadWhole(f);
    g_largest = 0;
    EXPECT_EQ(t.fn(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    if (hooked) {
      EXPECT_LE(g_largest.load(), kLargestBlock) << "an allocation over the cap";
    }
  }
}

// The probe must see large blocks, or the check above would pass for nothing.
TEST(CorpusProbe, SeesALargeBlock) {
  if (!__sanitizer_install_malloc_and_free_hooks) GTEST_SKIP() << "no sanitizer allocation hooks";
  ASSERT_NE(__sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree), 0);
  g_largest = 0;
  std::vector<char>* big = new std::vector<char>(kLargestBlock + 1);
  delete big;
  EXPECT_GT(g_largest.load(), kLargestBlock);
}

std::vector<tavo_fuzz::Target> All() {
  std::vector<tavo_fuzz::Target> all = tavo_fuzz::Targets();
  std::sort(all.begin(), all.end(),
            [](const tavo_fuzz::Target& a, const tavo_fuzz::Target& b) { return std::string(a.name) < b.name; });
  return all;
}

INSTANTIATE_TEST_SUITE_P(Targets, Corpus, testing::ValuesIn(All()),
                         [](const testing::TestParamInfo<tavo_fuzz::Target>& i) { return std::string(i.param.name); });

}  // namespace
