// Star photometry and detection, as ratios in one run: the ten-aperture
// photometry of 1000 stars on a 4096 x 4096 frame on one thread beside sep's
// sum_circle of the same apertures on one thread (its peer) and photutils'
// exact apertures on the same frame and stars (target: at least 10x faster),
// detection per megapixel on sparse and crowded fields beside sep's
// extraction when python3-sep is installed (target: at most half its time),
// and the Gaussian width fit of 1000 star profiles.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifdef TAVO_BENCH_SEP
extern "C" {
#include <sep.h>
}
#endif

#include "bench_load.h"
#include "image/lmfit.h"
#include "image/starmeasure.h"

namespace {

constexpr int kSide = 4096;

// A square frame stored row by row, with the exact centres of the stars planted in it.
struct Field {
  std::vector<uint16_t> px;
  std::vector<std::pair<double, double>> stars;
};

Field MakeField(int count, uint32_t seed) {
  Field f;
  f.px.assign(static_cast<size_t>(kSide) * kSide, 0);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 10);
  for (auto& v : f.px) v = static_cast<uint16_t>(1000 + noise(rng));
  // The 40-pixel margin keeps the drawn box of 8 pixels and the photometry annulus of 12 inside
  // the frame, so no index needs a bounds check here.
  std::uniform_real_distribution<double> pos(40, kSide - 40), amp(500, 20000);
  for (int s = 0; s < count; s++) {
    const double cx = pos(rng), cy = pos(rng), a = amp(rng);
    f.stars.push_back({cx, cy});
    for (int y = static_cast<int>(cy) - 8; y <= static_cast<int>(cy) + 8; y++)
      for (int x = static_cast<int>(cx) - 8; x <= static_cast<int>(cx) + 8; x++) {
        // The divisor 4.5 is twice the square of sigma, so sigma is 1.5 pixels. At 8 pixels the
        // brightest star adds about 0.013 counts, so cutting the box there loses nothing visible.
        const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        const double v = f.px[static_cast<size_t>(y) * kSide + x] + a * std::exp(-r2 / 4.5);
        // The cap stays one below the 65535 that FrameOf passes on and stops overlapping stars
        // from wrapping around in 16 bits.
        f.px[static_cast<size_t>(y) * kSide + x] = static_cast<uint16_t>(std::min(65534.0, v));
      }
  }
  return f;
}

template <class F>
double Best(F f, int runs = 3) { return tavo_bench::Best(f, runs); }

// Runs a python timing script on the frame written to /dev/shm; the script
// prints its best time in seconds, or nothing when its module is missing.
double PythonSeconds(const Field& f, const std::string& script) {
  // Both scripts have these paths written into them, so a change here must be made there too.
  const std::string frame = "/dev/shm/tavo_bench_stars.raw",
                    stars = "/dev/shm/tavo_bench_stars.txt";
  FILE* fp = std::fopen(frame.c_str(), "wb");
  if (!fp) return 0;
  std::fwrite(f.px.data(), 2, f.px.size(), fp);
  std::fclose(fp);
  fp = std::fopen(stars.c_str(), "w");
  for (auto& s : f.stars) std::fprintf(fp, "%.4f %.4f\n", s.first, s.second);
  std::fclose(fp);
  // Here the script is in single quotes, so its text must use double quotes; a single quote in it
  // would end the argument early.
  const std::string cmd = "/usr/bin/python3 -c '" + script + "' 2>/dev/null";
  double t = 0;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%lf", &t) != 1) t = 0;
    pclose(p);
  }
  std::remove(frame.c_str());
  std::remove(stars.c_str());
  return t;
}

// Repeats the work of Photometry1000: range(2, 12) gives the radii 2 to 11, and the annulus runs
// from 8 to 12. Loading the files stays outside the timer. The 4096 in the reshape must follow
// kSide.
const char* kPhotutils =
    "import time, numpy as np\n"
    "from photutils.aperture import CircularAperture, CircularAnnulus, aperture_photometry\n"
    "d = np.fromfile(\"/dev/shm/tavo_bench_stars.raw\", dtype=np.uint16).reshape(4096, "
    "4096).astype(float)\n"
    "p = np.loadtxt(\"/dev/shm/tavo_bench_stars.txt\")\n"
    "best = 1e30\n"
    "for _ in range(3):\n"
    "    t = time.perf_counter()\n"
    "    aps = [CircularAperture(p, r=r) for r in range(2, 12)]\n"
    "    aperture_photometry(d, aps, method=\"exact\")\n"
    "    aperture_photometry(d, CircularAnnulus(p, 8, 12), method=\"center\")\n"
    "    best = min(best, time.perf_counter() - t)\n"
    "print(best)\n";

// The timed part covers the background estimate, its subtraction and the extraction at three times
// the global RMS; the conversion to float is done beforehand.
const char* kSep =
    "import time, numpy as np, sep\n"
    "d = np.fromfile(\"/dev/shm/tavo_bench_stars.raw\", dtype=np.uint16).reshape(4096, "
    "4096).astype(np.float32)\n"
    "best = 1e30\n"
    "for _ in range(3):\n"
    "    t = time.perf_counter()\n"
    "    b = sep.Background(d)\n"
    "    sep.extract(d - b, 3.0, err=b.globalrms)\n"
    "    best = min(best, time.perf_counter() - t)\n"
    "print(best)\n";

// The result points into the field's pixels and owns nothing, so the field must outlive it.
qimg::TStarFrame FrameOf(const Field& f) { return {f.px.data(), kSide, kSide, 2, 65535}; }

void Photometry1000(benchmark::State& state) {
  const Field f = MakeField(1000, 1);
  qimg::TPhotometrySettings s = {};
  s.InnerRadius = 8;
  s.OuterRadius = 12;
  // Radii 2 to 11, the same ten circles as in the two peers.
  for (int k = 0; k < 10; k++) s.ApertureRadius[k] = 2 + k;
  s.Aperture = 3;
  std::vector<uint32_t> mask(qimg::StarMaskWords(kSide, kSide), 0);
  qcat::CStarTree tree;
  // The tree is filled from the planted centres, so no detection enters the time. The integer keys
  // are the rounded centres, and two stars on one cell cannot both stay. The tree takes ownership
  // of the element even when it refuses it, so the element must not be used or deleted after the
  // call.
  for (auto& p : f.stars) {
    auto* e = new qcat::CStarTreeElem;
    e->X = p.first;
    e->Y = p.second;
    e->KeyX = static_cast<int32_t>(std::lround(p.first));
    e->KeyY = static_cast<int32_t>(std::lround(p.second));
    e->MaxPixel = 0;
    if (!tree.InsertUnique(e)) continue;
  }
  double ours = 1e30;
  [[maybe_unused]] double sepT = 1e30;
#ifdef TAVO_BENCH_SEP
  // sep's peer of the same work on one thread: the ten exact circles and
  // the 8..12 annulus of every star, from a float copy of the frame (not
  // timed).
  const std::vector<float> asFloat(f.px.begin(), f.px.end());
  // The empty braces null the noise, mask and segmentation pointers, so sep sums plain pixels.
  sep_image image{};
  image.data = asFloat.data();
  image.dtype = SEP_TFLOAT;
  image.w = kSide;
  image.h = kSide;
  double sink = 0;
  auto sepJob = [&] {
    for (auto& p : f.stars) {
      double sum, err, area;
      short flag;
      for (int k = 0; k < 10; k++) {
        sep_sum_circle(&image, p.first, p.second, 2 + k, 0, 0, 0, &sum, &err, &area, &flag);
        sink += sum;
      }
      // A subsampling of 1 counts a pixel by its centre, as the photutils annulus does with its
      // center method, while the 0 in the circles above asks for exact overlap.
      sep_sum_circann(&image, p.first, p.second, 8, 12, 0, 1, 0, &sum, &err, &area, &flag);
      sink += sum;
    }
  };
#endif
  // Ours and sep take turns, one run each per round, and the minimum of three rounds is kept. A
  // change in machine load then touches both sides and not just one.
  for (auto _ : state)
    for (int round = 0; round < 3; ++round) {
      ours = std::min(ours, Best([&] { qimg::MeasurePhotometry(FrameOf(f), tree, mask.data(), s); }, 1));
#ifdef TAVO_BENCH_SEP
      sepT = std::min(sepT, Best(sepJob, 1));
#endif
    }
  const double theirs = PythonSeconds(f, kPhotutils);
  state.counters["ours_s"] = ours;
  // The ratio appears just when photutils gave a time; a 0 means it did not run.
  if (theirs > 0) state.counters["photutils_over_ours"] = theirs / ours;
#ifdef TAVO_BENCH_SEP
  benchmark::DoNotOptimize(sink);
  state.counters["sep_s"] = sepT;
  state.counters["ours_x_sep"] = ours / sepT;
  state.counters["sep_threads"] = 1;
#endif
  state.counters["threads"] = 1;
  state.counters["stars"] = double(f.stars.size());
  state.counters["side"] = kSide;
  tavo_bench::ReportLoad(state);
  tree.DisposeTree();
}
BENCHMARK(Photometry1000)->Iterations(1)->Unit(benchmark::kMillisecond);

void DetectionPerMegapixel(benchmark::State& state) {
  const Field f = MakeField(static_cast<int>(state.range(0)), 2);
  std::vector<uint32_t> mask(qimg::StarMaskWords(kSide, kSide));
  size_t found = 0;
  double ours = 0;
  // Each run begins with an empty tree and a cleared mask, so marks from an earlier run cannot
  // hide stars. The clearing and the disposal are part of the measured time.
  for (auto _ : state)
    ours = Best([&] {
      qcat::CStarTree tree;
      std::fill(mask.begin(), mask.end(), 0);
      qimg::DetectStars(FrameOf(f), tree, mask.data(), 6, 3, 2, 0, true);
      found = tree.count;
      tree.DisposeTree();
    });
  // 4096 x 4096 is 16.78 megapixels, so a run of 1.678 s is stated as 0.1 s per megapixel.
  const double mp = kSide * static_cast<double>(kSide) / 1e6;
  state.counters["ours_s_per_MP"] = ours / mp;
  // A bare ratio of counts, without matching positions: blended stars lower it and false
  // detections raise it.
  state.counters["found_over_planted"] = static_cast<double>(found) / f.stars.size();
  const double sep = PythonSeconds(f, kSep);
  if (sep > 0) state.counters["ours_over_sep"] = ours / sep;
}
BENCHMARK(DetectionPerMegapixel)
    ->Arg(300)
    ->Arg(20000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void GaussianFit1000(benchmark::State& state) {
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0, 3);
  std::vector<std::vector<double>> profiles(1000, std::vector<double>(17));
  // Profiles of 17 samples with sigma 2 and the centre at 8.2, off the pixel grid, so the fit has
  // to move away from its starting centre of 8.
  for (auto& p : profiles)
    for (int i = 0; i < 17; i++) p[i] = 1000 * std::exp(-(i - 8.2) * (i - 8.2) / 8.0) + noise(rng);
  for (auto _ : state) {
    int ok = 0;
    for (auto& p : profiles) {
      // The fit gets the addresses of these values, so they are set anew for each profile;
      // otherwise one result could become the next one's starting point.
      double a = 1000, c = 8, s = 4;
      ok += qcat::FitGaussian(0, p.data(), 17, &a, &c, &s);
    }
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(GaussianFit1000)->Unit(benchmark::kMillisecond);

}  // namespace
