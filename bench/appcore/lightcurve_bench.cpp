// The variability search and the light curve, as ratios in one run: the RMS
// and VDI indexes of 5000 stars over 200 images beside a numpy and scipy
// cKDTree form of the same computation (target: not slower), and the light
// curve with its layout over 2000 images as a multiple of one star-tree search
// per image (a role change stays interactive).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "shell/tavo.h"
#include "bench_load.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "image/starmeasure.h"
#include "photometry/lightcurve.h"
#include "photometry/photometry.h"

namespace {

template <class F>
double Best(F f, int runs = 3) { return tavo_bench::Best(f, runs); }

// 1.5 arcseconds in radians, at 206264.806 arcseconds to the radian: about 7.27e-6 per pixel.
constexpr double kScale = 1.5 / 206264.806;

// A series: every image the same field of stars, shifted, with fluxes; the
// first star holds the comparison role, its plate the shift at 1.5" a pixel.
struct TSeries {
  // The list elements point at the images, and the three vectors hold the same data as flat arrays
  // for the Python reference.
  qpmtool::CPhotometryListBox list;
  std::vector<qimg::CPixels*> images;
  std::vector<double> positions;  // image, star, x y
  std::vector<double> flux;       // image, star
  std::vector<double> shifts;     // image: dx dy

  TSeries(int count, int stars, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(20, 4000), amp(1e3, 1e6), shift(-4, 4);
    std::normal_distribution<double> noise(0, 0.01);
    std::vector<double> x0(stars), y0(stars), f0(stars);
    // The base field is drawn once, before the images, so a star keeps its index and mean flux
    // through the whole series.
    for (int s = 0; s < stars; ++s) {
      x0[s] = pos(rng);
      y0[s] = pos(rng);
      f0[s] = amp(rng);
    }
    for (int i = 0; i < count; ++i) {
      // A tiny pixel buffer is enough, although the stars lie at up to 4000: positions and fluxes
      // are planted in the star tree and not measured from pixels.
      auto* p = new qimg::CPixels;
      p->Init(16, 16, 2);
      const double dx = shift(rng), dy = shift(rng);
      shifts.push_back(dx);
      shifts.push_back(dy);
      p->Astrometry = new qcat::CAstrometryData;
      p->Astrometry->A = p->Astrometry->E = kScale;
      // The offset cancels the image's shift. A star with x0 = 2148 and dx = 3 sits at 2151, and
      // kScale * 2151 - kScale * 2051 gives 100 * kScale, the same plate position as in the other
      // images.
      p->Astrometry->C = -kScale * (2048 + dx);
      p->Astrometry->F = -kScale * (2048 + dy);
      p->RA = 2.6;
      p->Dec = 0.5;
      p->Photometry = new qimg::CPhotometryData;
      // The three roles use aperture 5, the same index at which the flux is stored below; the two
      // must change together.
      p->Photometry->VarAperture = p->Photometry->CmpAperture = p->Photometry->ChkAperture = 5;
      for (int s = 0; s < stars; ++s) {
        auto* e = new qcat::CStarTreeElem;
        e->X = x0[s] + dx;
        e->Y = y0[s] + dy;
        e->KeyX = int32_t(std::lround(e->X));
        e->KeyY = int32_t(std::lround(e->Y));
        e->MaxPixel = 0;
        // Star 1 is the variable, with a 30 percent sine of about 31 images per period; the others
        // carry just the 1 percent noise.
        const double f = f0[s] * (s == 1 ? 1 + 0.3 * std::sin(i * 0.2) : 1) * (1 + noise(rng));
        e->Flux = f;
        auto* fl = new qcat::CFluxes;
        fl->ApertureFlux[5] = f;
        e->Fluxes = fl;
        // Recorded before the insertion, so a star the tree refuses still fills its place. The
        // reference reshapes these arrays to count x stars and would fail on a gap.
        positions.push_back(e->X);
        positions.push_back(e->Y);
        flux.push_back(f);
        // A star on a taken cell is freed by the tree.
        if (!p->Stars.InsertUnique(e)) continue;
        // Star 0 goes into an empty tree, so its insertion cannot meet a taken cell and each image
        // gets its comparison star.
        if (s == 0) p->Photometry->AssignSelectedStar(qimg::snComparisonSet, e);
      }
      images.push_back(p);
      auto* elem = new qpmtool::CPhotometryListElem(p);
      // A step of 0.001 day puts the images 86.4 seconds apart.
      elem->MidTime = 2460000.5 + 0.001 * i;
      list.Elements.Append(elem);
    }
    // The comparison star was assigned on the images directly, so the list's own count and state
    // are set by hand to agree with it.
    list.ComparisonCount = 1;
    list.State = qpmtool::psPhotometry;
  }
  // Teardown goes from the users to the used: first the list elements that refer to the images,
  // then the photometry that refers to stars, then the stars, then the image. The photometry
  // pointer is nulled so the image's destructor does not meet a deleted object.
  ~TSeries() {
    while (!list.Elements.Empty()) {
      vlist::CBListElem* e = nullptr;
      list.Elements.GetLast(&e);
      list.Elements.Remove();
      delete static_cast<qpmtool::CPhotometryListElem*>(e);
    }
    for (qimg::CPixels* p : images) {
      delete p->Photometry;
      p->Photometry = nullptr;
      p->Stars.DisposeTree();
      delete p;
    }
  }
};

// The same computation in numpy with one cKDTree per image; its best time.
const char* kReference =
    "import time, sys, numpy as np\n"
    "from scipy.spatial import cKDTree\n"
    "n, s = int(sys.argv[1]), int(sys.argv[2])\n"
    "P = np.fromfile('/dev/shm/tavo_bench_lc_pos.raw').reshape(n, s, 2)\n"
    "F = np.fromfile('/dev/shm/tavo_bench_lc_flux.raw').reshape(n, s)\n"
    "D = np.fromfile('/dev/shm/tavo_bench_lc_shift.raw').reshape(n, 2)\n"
    "best = 1e30\n"
    "for _ in range(3):\n"
    "    t = time.perf_counter()\n"
    "    ref = np.rint(P[0] - D[0])\n"
    "    M = np.full((n, s), np.nan)\n"
    "    for i in range(n):\n"
    "        tree = cKDTree(np.rint(P[i]))\n"
    "        d, k = tree.query(np.rint(ref + D[i]), distance_upper_bound=2)\n"
    "        ok = d < 2\n"
    "        M[i, ok] = -2.5 * np.log10(F[i, k[ok]] / F[i, 0])\n"
    "    mean = np.nanmean(M, axis=0)\n"
    "    rms = np.sqrt(np.maximum(np.nanmean(M * M, axis=0) - mean * mean, 0))\n"
    "    R = M - mean\n"
    "    vdi = np.zeros(s)\n"
    "    for j in range(s):\n"
    "        r = R[:, j][~np.isnan(R[:, j])]\n"
    "        if len(r) < 2: continue\n"
    "        cut = np.flatnonzero(np.diff(r > 0)) + 1\n"
    "        vdi[j] = sum(np.sum(g) ** 2 for g in np.split(r, cut)) / len(r)\n"
    "    best = min(best, time.perf_counter() - t)\n"
    "print(best)\n";

// Returns the script's best time, or 0 when a file cannot be written or Python, numpy or scipy is
// missing; the caller then leaves out the comparison.
double ReferenceSeconds(const TSeries& s, int count, int stars) {
  // Raw doubles without a header, which is what np.fromfile reads by default. The paths are
  // repeated inside the script and must match it.
  auto put = [](const char* path, const std::vector<double>& v) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    std::fwrite(v.data(), sizeof(double), v.size(), f);
    std::fclose(f);
    return true;
  };
  if (!put("/dev/shm/tavo_bench_lc_pos.raw", s.positions) || !put("/dev/shm/tavo_bench_lc_flux.raw", s.flux) ||
      !put("/dev/shm/tavo_bench_lc_shift.raw", s.shifts))
    return 0;
  // The script sits in double quotes for the shell, so its text must use single quotes and hold no
  // dollar sign or backtick. The two numbers after it arrive as sys.argv[1] and sys.argv[2].
  const std::string cmd = "/usr/bin/python3 -c \"" + std::string(kReference) + "\" " + std::to_string(count) + " " +
                          std::to_string(stars) + " 2>/dev/null";
  double t = 0;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    // A script that fails prints nothing, since its errors are discarded, and the time stays 0.
    if (std::fscanf(p, "%lf", &t) != 1) t = 0;
    pclose(p);
  }
  for (const char* f : {"/dev/shm/tavo_bench_lc_pos.raw", "/dev/shm/tavo_bench_lc_flux.raw",
                        "/dev/shm/tavo_bench_lc_shift.raw"})
    std::remove(f);
  return t;
}

void VariabilityIndexes5000x200(benchmark::State& state) {
  constexpr int kImages = 200, kStars = 5000;
  TSeries s(kImages, kStars, 3);
  auto* ref = static_cast<qpmtool::CPhotometryListElem*>(s.list.Elements.first);
  qpmtool::TVariabilityRecord* records = nullptr;
  uint32_t count = 0;
  int32_t var = -1, chk = -1;
  double rms = 0, vdi = 0;
  for (auto _ : state) {
    // The two timings differ in the fourth argument: 0 for the RMS index here, 1 for VDI below.
    // Both pass the same record pointer and count through all their runs, and the buffer is freed
    // once after the loop.
    rms = Best([&] {
      qpmtool::CalculateVariabilityIndexes(&s.list, ref, nullptr, 0, false, kStars, &records, &count, &var, &chk);
    });
    vdi = Best([&] {
      qpmtool::CalculateVariabilityIndexes(&s.list, ref, nullptr, 1, false, kStars, &records, &count, &var, &chk);
    });
  }
  std::free(records);
  const double theirs = ReferenceSeconds(s, kImages, kStars);
  state.counters["rms_s"] = rms;
  state.counters["vdi_s"] = vdi;
  if (theirs > 0) {
    state.counters["numpy_s"] = theirs;
    // The script computes both indexes in one timed pass, so it is set against the sum of ours.
    // With 3 s there and 1 s for each index here the value is 1.5; above 1 means ours is faster.
    state.counters["numpy_over_rms_plus_vdi"] = theirs / (rms + vdi);
  }
}
BENCHMARK(VariabilityIndexes5000x200)->Iterations(1)->Unit(benchmark::kMillisecond);

void LightCurve2000(benchmark::State& state) {
  constexpr int kImages = 2000;
  TSeries s(kImages, 500, 4);
  // Variable and check stars are assigned before the timing starts. The casts hold because the
  // constructor put nothing but CStarTreeElem objects into these trees.
  for (qimg::CPixels* p : s.images) {
    qimg::CPhotometryData* ph = p->Photometry;
    vtree::CAVLTreeElem2* e = nullptr;
    p->Stars.GetElemOfOrder2(2, &e);
    ph->Variable = static_cast<qcat::CStarTreeElem*>(e);
    p->Stars.GetElemOfOrder2(3, &e);
    ph->Check = static_cast<qcat::CStarTreeElem*>(e);
  }
  qpmtool::CLightCurvePane pane;
  // The layout needs a plot area: left 60, top 16, 900 wide and 300 high. All curves are switched
  // on, so none is left out of the measured work.
  pane.Plot.Init(60, 16, 900, 300);
  for (uint32_t c = 0; c < qpmtool::scCount; ++c) pane.Show[c] = 1;
  double curve = 0, search = 0;
  uint32_t found = 0;
  for (auto _ : state) {
    curve = Best([&] { qpmtool::BuildLightCurve(&s.list, &pane, nullptr, false); });
    // The yardstick is one search of radius 3 near the middle of the field per image, 2000 in
    // total. The hits are summed and handed to DoNotOptimize so the compiler cannot drop the
    // searches.
    search = Best([&] {
      for (qimg::CPixels* p : s.images) {
        qcat::CStarTreeElem* star = nullptr;
        found += p->Stars.SearchXY(2000, 2000, 3, &star);
      }
    });
  }
  benchmark::DoNotOptimize(found);
  state.counters["points"] = pane.Count;
  state.counters["curve_s"] = curve;
  state.counters["curve_over_searches"] = curve / search;
  pane.Clear();
}
BENCHMARK(LightCurve2000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
