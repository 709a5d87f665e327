// Plate solving and catalogue reading: the median hinted solve of 20
// synthetic 1024 x 768 fields (made by the tests' astropy script) against a
// UCAC4 catalogue written from the same stars, as a fraction of the 1.5 s that
// astrometry.net's solve-field needs with a hint on such fields (target: well
// under 0.2), and catalogue box reads in stars per second and bytes read per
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

#include "../../appcore/catalog/tests/catalog_fixtures.h"
#include "appcore/tavo.h"
#include "qcat/catalog.h"
#include "qcat/coords.h"
#include "qimg/pixels.h"
#include "qimg/starmeasure.h"
#include "runlib/Storage.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr double kSolveFieldSeconds = 1.5;

struct FoundStar {
  double x, y, flux;
};
struct Field {
  int w, h;
  double hintRA, hintDec, hintScale, trueRA, trueDec, trueScale;
  std::vector<FoundStar> stars;
};

struct Set {
  std::string dir;
  std::vector<Field> fields;
  bool ok = false;
};

std::string Script() {
  std::string f = __FILE__;
  return f.substr(0, f.rfind('/')) + "/../../appcore/catalog/tests/data/solve_fields.py";
}

Set& TheSet() {
  static Set s = [] {
    Set s;
    char t[] = "/tmp/tavo_solve_bench_XXXXXX";
    s.dir = mkdtemp(t);
    const std::string cmd = "/usr/bin/python3 " + Script() + " " + s.dir + " 20 3 1024 768";
    if (std::system(cmd.c_str()) != 0) return s;
    std::vector<catfix::Star> cat;
    FILE* f = std::fopen((s.dir + "/catalog.txt").c_str(), "r");
    if (!f) return s;
    catfix::Star st;
    while (std::fscanf(f, "%lf %lf %lf", &st.raDeg, &st.decDeg, &st.mag) == 3) cat.push_back(st);
    std::fclose(f);
    catfix::Write(catfix::UCAC4, s.dir + "/ucac4/", cat);
    f = std::fopen((s.dir + "/fields.txt").c_str(), "r");
    if (!f) return s;
    char tag[16];
    Field fl;
    int mirrored, n;
    while (std::fscanf(f, "%15s %d %d %lf %lf %lf %lf %lf %lf %d %d", tag, &fl.w, &fl.h, &fl.hintRA,
                       &fl.hintDec, &fl.hintScale, &fl.trueRA, &fl.trueDec, &fl.trueScale,
                       &mirrored, &n) == 11) {
      fl.stars.resize(size_t(n));
      for (FoundStar& x : fl.stars)
        if (std::fscanf(f, "%lf %lf %lf", &x.x, &x.y, &x.flux) != 3) break;
      s.fields.push_back(fl);
    }
    std::fclose(f);
    s.ok = !s.fields.empty();
    // The set outlives nothing at exit; its folder name does.
    static const std::string* folder = new std::string(s.dir);
    std::atexit([] { (void)std::system(("rm -rf '" + *folder + "'").c_str()); });
    return s;
  }();
  return s;
}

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

void Prepare(qimg::CPixels& p, const Field& f) {
  p.Init(f.w, f.h, 2);
  p.RA = f.hintRA * kDeg;
  p.Dec = f.hintDec * kDeg;
  p.SecPixX = p.SecPixY = f.hintScale;
  const uint32_t words = qimg::StarMaskWords(f.w, f.h);
  Storage::Allocate(reinterpret_cast<void**>(&p.StarMask), sizeof(uint32_t) * words);
  std::memset(p.StarMask, 0, sizeof(uint32_t) * words);
  for (const FoundStar& fs : f.stars) {
    auto* s = new qcat::CStarTreeElem;
    s->X = fs.x;
    s->Y = fs.y;
    s->Flux = fs.flux;
    s->KeyX = qcat::Round(fs.x);
    s->KeyY = qcat::Round(fs.y);
    qcat::CStarTreeElem probe;
    probe.KeyX = s->KeyX;
    probe.KeyY = s->KeyY;
    vtree::CAVLTreeElem2* e = nullptr;
    for (probe.KeySerial = 0; p.Stars.Search1(&probe, &e); probe.KeySerial++) {
    }
    s->KeySerial = probe.KeySerial;
    p.Stars.InsertUnique(s);
  }
}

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
    times.clear();
    solved = 0;
    for (const Field& f : set.fields) {
      qimg::CPixels p;
      Prepare(p, f);
      char text[256];
      const auto t0 = std::chrono::steady_clock::now();
      solved += p.SolvePlate(true, sizeof text - 1, text);
      times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  std::sort(times.begin(), times.end());
  const double median = (times[times.size() / 2] + times[(times.size() - 1) / 2]) / 2;
  state.counters["median_ms"] = median * 1000;
  state.counters["of_solve_field"] = median / kSolveFieldSeconds;
  state.counters["solved"] = solved;
}
BENCHMARK(BM_HintedSolve1024x768)->Iterations(3)->Unit(benchmark::kMillisecond);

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
    const double d = std::hypot(f.w, f.h) * f.trueScale / 3600 * kDeg;
    p.CenterRA = f.trueRA * kDeg;
    p.CenterDec = f.trueDec * kDeg;
    p.Height = d;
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
  state.counters["bytes_per_star"] = stars ? double(bytes) / double(stars) : 0;
}
BENCHMARK(BM_CatalogBoxRead)->Unit(benchmark::kMillisecond);

}  // namespace
