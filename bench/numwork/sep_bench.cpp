// Star detection on one thread on a sparse 4096 x 4096 16-bit field (500
// stars on noise) against sep's extract at 1.5 sigma on one thread, in one
// run; sep gets the frame as floats with its background subtracted (that
// work is not timed). Goal: detect_x_sep <= 1.0.
#include <benchmark/benchmark.h>

#ifdef TAVO_BENCH_SEP
extern "C" {
#include <sep.h>
}

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench_load.h"
#include "numwork/detect.h"

namespace {

constexpr int kW = 4096, kH = 4096;

std::vector<uint16_t> SparseField() {
  std::vector<uint16_t> v((size_t)kW * kH);
  uint32_t s = 2027;
  auto next = [&] { return s = s * 1664525u + 1013904223u; };
  // Roughly Gaussian noise of sigma 8 around 1000 (sum of four uniforms).
  for (auto& p : v) p = (uint16_t)(984 + (next() >> 28) + (next() >> 28) + (next() >> 28) + (next() >> 28) + 2);
  for (int i = 0; i < 500; ++i) {
    const double cx = 10 + (next() >> 8) % (kW - 20) + (next() >> 24) / 256.0;
    const double cy = 10 + (next() >> 8) % (kH - 20) + (next() >> 24) / 256.0;
    const double amp = 300 + (next() >> 16) % 20000, sig = 1.0 + (next() >> 24) / 256.0;
    for (int y = (int)cy - 6; y <= (int)cy + 6; ++y)
      for (int x = (int)cx - 6; x <= (int)cx + 6; ++x) {
        const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        const double value = v[(size_t)y * kW + x] + amp * std::exp(-d2 / (2 * sig * sig));
        v[(size_t)y * kW + x] = (uint16_t)std::min(value, 65535.0);
      }
  }
  return v;
}

void Count(void* ctx, int, int, double, double, double, uint32_t) { ++*static_cast<int*>(ctx); }

void DetectionAgainstSep(benchmark::State& state) {
  std::vector<uint16_t> field = SparseField();
  std::vector<float> data(field.begin(), field.end());
  sep_image image{};
  image.data = data.data();
  image.dtype = SEP_TFLOAT;
  image.w = kW;
  image.h = kH;
  sep_bkg* bkg = nullptr;
  if (sep_background(&image, 64, 64, 3, 3, 0.0, &bkg) != 0) {
    state.SkipWithError("sep_background");
    return;
  }
  sep_bkg_subarray(bkg, data.data(), SEP_TFLOAT);
  image.noiseval = sep_bkg_globalrms(bkg);
  image.noise_type = SEP_NOISE_STDDEV;
  sep_set_extract_pixstack(1000000);
  const float conv[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  std::vector<unsigned> mask(((size_t)kW * kH + 31) / 32);
  int ours = 0, theirs = 0;
  for (auto _ : state) {
    double t = 1e30, s = 1e30;
    for (int round = 0; round < 3; ++round) {
      t = std::min(t, tavo_bench::Best([&] {
        std::fill(mask.begin(), mask.end(), 0u);
        ours = 0;
        numwork::FindStars1C(5, 3.0, 2, 1032, field.data(), kW, kH, 2, mask.data(), &ours, Count);
      }, 1));
      s = std::min(s, tavo_bench::Best([&] {
        sep_catalog* catalog = nullptr;
        if (sep_extract(&image, 1.5f, SEP_THRESH_REL, 5, conv, 3, 3, SEP_FILTER_CONV, 32, 0.005, 1, 1.0,
                        &catalog) == 0) {
          theirs = catalog->nobj;
          sep_catalog_free(catalog);
        }
      }, 1));
    }
    state.counters["detect_ms"] = t * 1e3;
    state.counters["sep_ms"] = s * 1e3;
    state.counters["detect_x_sep"] = t / s;
    state.counters["stars"] = ours;
    state.counters["sep_objects"] = theirs;
  }
  sep_bkg_free(bkg);
  tavo_bench::ReportLoad(state);
}

}  // namespace

BENCHMARK(DetectionAgainstSep)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif
