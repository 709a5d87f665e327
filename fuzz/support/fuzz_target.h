// One fuzz target per parser of outside input. A target is a function over
// one input; TAVO_FUZZ_TARGET makes it the libFuzzer entry when built as a
// fuzzer, and registers it by name for the corpus test otherwise, so that the
// normal test suite runs every target over its corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavo_fuzz {

using TargetFn = int (*)(const uint8_t* data, size_t size);

struct Target {
  const char* name;
  TargetFn fn;
};

std::vector<Target>& Targets();

struct Registration {
  Registration(const char* name, TargetFn fn) { Targets().push_back({name, fn}); }
};

// A property the target checks (a round trip): a report and abort when it fails.
void Check(bool ok, const char* what);

// A file of this process's scratch folder holding the bytes; its path.
std::string WriteScratch(const char* name, const void* data, size_t size);
// The scratch folder itself (made on first use, removed at exit).
const std::string& ScratchDir();
std::string ReadWhole(const std::string& path);

}  // namespace tavo_fuzz

#ifdef TAVO_FUZZ_ENTRY
#define TAVO_FUZZ_TARGET(name, fn) \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fn(data, size); }
#else
#define TAVO_FUZZ_TARGET(name, fn) static ::tavo_fuzz::Registration tavo_fuzz_registration_(name, fn);
#endif
