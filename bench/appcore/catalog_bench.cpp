// Plate solving and catalogue reading: the median hinted solve of 20
// synthetic 1024 x 768 fields (made by the tests' astropy script) against a
// UCAC4 catalogue written from the same stars (the ratio to astrometry.net's
// solve-field is not measured here: the run says so rather than divide by a
// time from elsewhere), and catalogue box reads in stars per second and bytes read per
// star (from /proc/self/io).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../appcore/catalog/tests/solve_fields.h"
#include "shell/tavo.h"
#include "catalog/catalog.h"
#include "fits/coords.h"
#include "image/pixels.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

using solvefix::Field;

// The generated folder and its fields; ok holds the result of MakeSet, and both benchmarks skip
// with an error while it is false.
struct Set {
  std::string dir;
  std::vector<Field> fields;
  bool ok = false;
};

// Built on the first call and shared by both benchmarks, so the fields and the catalogue are
// generated once per process.
Set& TheSet() {
  static Set s = [] {
    Set s;
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char t[] = "/tmp/tavo_solve_bench_XXXXXX";
    s.dir = mkdtemp(t);
    s.ok = solvefix::MakeSet(s.dir, 20, 3, &s.fields, "1024 768");
    // The set outlives nothing at exit; its folder name does.
    static const std::string* folder = new std::string(s.dir);
    // atexit takes a plain function pointer, so the lambda cannot capture; it reaches the folder
    // name through the static pointer.
    std::atexit([] { (void)std::system(("rm -rf '" + *folder + "'").c_str()); });
    return s;
  }();
  return s;
}

// The object is made once and never deleted, while the settings are written again on each call.
// Asking for the catalogue path also builds the set if it does not exist yet.
appcore::CTAVO* App() {
  static appcore::CTAVO* app = new appcore::CTAVO;
  appcore::PTAVO = app;
  appcore::CWorkspace& s = app->settings;
  s.Astrometry.CatalogType = qcat::ctUCAC4;
  std::snprintf(s.Astrometry.CatalogPath, sizeof s.Astrometry.CatalogPath, "%s/ucac4",
                TheSet().dir.c_str());
  s.Astrometry.CatalogType2 = 0;
  s.Astrometry.FieldCurvatureToImage = 0;
  return app;
}

void NoNotice(uint32_t, qimg::CPixels*) {}

void BM_HintedSolve1024x768(benchmark::State& state) {
  Set& set = TheSet();
  if (!set.ok) {
    state.SkipWithError("the fields need /usr/bin/python3 with numpy and astropy");
    return;
  }
  App();
  qimg::SetNoticeSink(NoNotice);
  std::vector<double> times;
  int solved = 0;
  for (auto _ : state) {
    // Cleared on each pass, so the counters describe the last iteration only.
    times.clear();
    solved = 0;
    for (const Field& f : set.fields) {
      qimg::CPixels p;
      solvefix::Prepare(p, f);
      char text[256];
      // The clock starts after Prepare, so median_ms covers the solve alone, while the benchmark's
      // own time includes the preparation.
      const auto t0 = std::chrono::steady_clock::now();
      solved += p.SolvePlate(true, sizeof text - 1, text);
      times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  std::sort(times.begin(), times.end());
  // For 20 fields this averages sorted entries 9 and 10; for an odd count both indices are the
  // same middle entry.
  const double median = (times[times.size() / 2] + times[(times.size() - 1) / 2]) / 2;
  state.counters["median_ms"] = median * 1000;
  state.SetLabel(std::system("command -v solve-field >/dev/null 2>&1") == 0
                     ? "of_solve_field skipped: solve-field is not run by this benchmark"
                     : "of_solve_field skipped: solve-field is not installed");
  state.counters["solved"] = solved;
}
BENCHMARK(BM_HintedSolve1024x768)->Iterations(3)->Unit(benchmark::kMillisecond);

// rchar counts the bytes that read calls returned, including those served from the page cache, so
// the result does not depend on a cold disk. Returns 0 when the file cannot be opened.
uint64_t BytesRead() {
  FILE* f = std::fopen("/proc/self/io", "r");
  if (!f) return 0;
  char key[64];
  unsigned long long v;
  uint64_t r = 0;
  while (std::fscanf(f, "%63s %llu", key, &v) == 2)
    if (std::strcmp(key, "rchar:") == 0) r = v;
  std::fclose(f);
  return r;
}

void BM_CatalogBoxRead(benchmark::State& state) {
  Set& set = TheSet();
  if (!set.ok) {
    state.SkipWithError("the fields need /usr/bin/python3 with numpy and astropy");
    return;
  }
  const std::string folder = set.dir + "/ucac4";
  uint64_t stars = 0, bytes = 0;
  size_t i = 0;
  for (auto _ : state) {
    const Field& f = set.fields[i++ % set.fields.size()];
    qcat::CCatalogPlate p;
    // The field's diagonal in radians, from pixels and arcseconds per pixel: 1024 x 768 has a
    // diagonal of 1280 pixels, which at 1 arcsecond each is 0.356 degrees or 0.0062 radians.
    const double d = std::hypot(f.w, f.h) * f.trueScale / 3600 * kDeg;
    p.CenterRA = f.trueRA * kDeg;
    p.CenterDec = f.trueDec * kDeg;
    p.Height = d;
    // Right ascension circles shrink with the cosine of the declination, so the box widens to
    // cover the same sky: at 60 degrees it is 2d. The floor of 0.05 limits this to 20d near the
    // poles.
    p.Width = d / std::max(0.05, std::cos(p.CenterDec));
    char e[128];
    const uint64_t b0 = BytesRead();
    if (!p.LoadCatalog(qcat::ctUCAC4, uint32_t(folder.size()), folder.c_str(), 100.0f, sizeof e - 1, e)) {
      state.SkipWithError(e);
      return;
    }
    bytes += BytesRead() - b0;
    stars += p.Stars.count;
  }
  state.SetItemsProcessed(int64_t(stars));
  // Guards the division for boxes that held no stars.
  state.counters["bytes_per_star"] = stars ? double(bytes) / double(stars) : 0;
}
BENCHMARK(BM_CatalogBoxRead)->Unit(benchmark::kMillisecond);

}  // namespace
