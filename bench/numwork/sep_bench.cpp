// The star search on one thread at the program's defaults (half-size 11,
// 3 sigma, 3 star pixels, no lower limit) against sep on one thread doing
// the same job from the same frame: its background (64 x 64 meshes, 3 x 3
// filter), the subtraction and extract at 3 sigma of the global noise, timed
// together. Sparse and crowded 16-bit fields of 512, 2048 and 4096 pixels
// a side, interleaved, best of five each. sep gets the frame as floats (the
// conversion is not timed; our search reads the 16-bit frame).
// Goal: detect_x_sep <= 1.0 at every size, the ratio flat across sizes
// (detect_x_sep_cpu: the same from the thread's CPU time).
#include <benchmark/benchmark.h>

#ifdef TAVO_BENCH_SEP
extern "C" {
#include <sep.h>
}

#include <time.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_load.h"
#include "numwork/detect.h"

namespace {

constexpr int kR = 11, kStarPixels = 3;
constexpr double kSigmas = 3.0;

// Noise of sigma 8 around 1000 (sum of four uniforms) with stars per
// megapixel: 30 sparse, 1500 crowded.
std::vector<uint16_t> StarField(int side, int perMegapixel, uint32_t seed) {
  std::vector<double> v((size_t)side * side);
  uint32_t s = seed;
  auto next = [&] { return s = s * 1664525u + 1013904223u; };
  for (auto& p : v) p = 984 + (next() >> 28) + (next() >> 28) + (next() >> 28) + (next() >> 28) + 2;
  const int stars = (int)((double)side * side * perMegapixel / 1e6);
  for (int i = 0; i < stars; ++i) {
    const double cx = 10 + (next() >> 8) % (side - 20) + (next() >> 24) / 256.0;
    const double cy = 10 + (next() >> 8) % (side - 20) + (next() >> 24) / 256.0;
    const double amp = 100 + (next() >> 16) % 20000, sig = 0.8 + (next() >> 24) / 200.0;
    for (int y = (int)cy - 7; y <= (int)cy + 7; ++y)
      for (int x = (int)cx - 7; x <= (int)cx + 7; ++x) {
        const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        v[(size_t)y * side + x] += amp * std::exp(-d2 / (2 * sig * sig));
      }
  }
  std::vector<uint16_t> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) out[i] = (uint16_t)std::min(v[i], 65535.0);
  return out;
}

// Best wall and calling-thread CPU seconds of one run of f: on a shared
// machine the CPU time of a one-thread job is the steadier figure.
struct Times {
  double wall = 1e30, cpu = 1e30;
};
template <class F>
void Time(Times& best, F&& f) {
  timespec c0, c1;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
  const double wall = tavo_bench::Best(f, 1);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
  best.wall = std::min(best.wall, wall);
  best.cpu = std::min(best.cpu, (double)(c1.tv_sec - c0.tv_sec) + (c1.tv_nsec - c0.tv_nsec) * 1e-9);
}

void Count(void* ctx, int, int, double, double, double, uint32_t) { ++*static_cast<int*>(ctx); }

// sep's whole job on a fresh float copy; its object count.
int SepJob(const std::vector<float>& frame, std::vector<float>& work, int side) {
  std::memcpy(work.data(), frame.data(), frame.size() * sizeof(float));
  sep_image image{};
  image.data = work.data();
  image.dtype = SEP_TFLOAT;
  image.w = side;
  image.h = side;
  sep_bkg* bkg = nullptr;
  if (sep_background(&image, 64, 64, 3, 3, 0.0, &bkg) != 0) return -1;
  sep_bkg_subarray(bkg, work.data(), SEP_TFLOAT);
  image.noiseval = sep_bkg_globalrms(bkg);
  image.noise_type = SEP_NOISE_STDDEV;
  const float conv[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  sep_catalog* catalog = nullptr;
  int n = -1;
  if (sep_extract(&image, (float)kSigmas, SEP_THRESH_REL, 5, conv, 3, 3, SEP_FILTER_CONV, 32, 0.005,
                  1, 1.0, &catalog) == 0) {
    n = catalog->nobj;
    sep_catalog_free(catalog);
  }
  sep_bkg_free(bkg);
  return n;
}

void DetectionAgainstSep(benchmark::State& state) {
  const int side = (int)state.range(0);
  const bool crowded = state.range(1) != 0;
  const std::vector<uint16_t> field = StarField(side, crowded ? 1500 : 30, 2027u + (uint32_t)side);
  const std::vector<float> asFloat(field.begin(), field.end());
  std::vector<float> work(asFloat.size());
  std::vector<unsigned> mask(((size_t)side * side + 31) / 32);
  int ours = 0, theirs = 0;
  for (auto _ : state) {
    Times t, s;
    for (int round = 0; round < 5; ++round) {
      Time(t, [&] {
        std::fill(mask.begin(), mask.end(), 0u);
        ours = 0;
        numwork::FindStars1C(kR, kSigmas, kStarPixels, 0, const_cast<uint16_t*>(field.data()), side,
                             side, 2, mask.data(), &ours, Count);
      });
      Time(s, [&] { theirs = SepJob(asFloat, work, side); });
    }
    state.counters["detect_ms"] = t.wall * 1e3;
    state.counters["sep_ms"] = s.wall * 1e3;
    state.counters["detect_x_sep"] = t.wall / s.wall;
    state.counters["detect_x_sep_cpu"] = t.cpu / s.cpu;
    state.counters["stars"] = ours;
    state.counters["sep_objects"] = theirs;
  }
  state.counters["side"] = side;
  state.counters["threads"] = 1;
  state.counters["sep_threads"] = 1;
  state.counters["half_size"] = kR;
  tavo_bench::ReportLoad(state);
}

}  // namespace

BENCHMARK(DetectionAgainstSep)
    ->ArgNames({"side", "crowded"})
    ->ArgsProduct({{512, 2048, 4096}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
#endif
