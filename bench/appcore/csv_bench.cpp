// The photometry tables of 20 images x 50,000 stars with every column, as
// ratios in one run: the tables' writer beside a plain snprintf-and-fwrite
// writer of the same text (target: not slower), and beside a memcpy of the
// bytes (stated).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_load.h"
#include "fits/coords.h"
#include "image/stars.h"
#include "image/pixels.h"
#include "photometry/dialogs.h"
#include "testsupport/testsupport.h"

namespace {

constexpr int kImages = 20;
// Also the star limit handed to WriteCSVTables, so every star of an image gets its row.
constexpr int kStars = 50000;

// The catalogue stars the image's stars point at: the image does not own them.
qimg::CPixels* MakeImage(uint32_t seed, std::vector<qcat::CStarTreeElem>* catalog) {
  // The caller deletes the image. It keeps pointers into catalog, which must hold at least kStars
  // elements and must not be resized while the image is in use.
  auto* p = new qimg::CPixels;
  p->Width = 4096;
  p->Depth = 4096;
  p->RA = 1.2;
  p->Dec = 0.4;
  p->SecPixX = p->SecPixY = 1.5;
  p->ExposureTime = 60;
  std::snprintf(p->Filter, sizeof p->Filter, "V");
  // A fixed seed gives the same stars on every run, so runs stay comparable.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> pos(10, 4086), flux(100, 1e6);
  for (int i = 0; i < kStars; ++i) {
    auto* s = new qcat::CStarTreeElem;
    s->X = pos(rng);
    s->Y = pos(rng);
    // The keys are the position cut to whole pixels, 123.7 becoming 123, so two stars can share
    // both; the serial differs for each star of the image. All three are set before the star
    // enters the tree.
    s->KeyX = int32_t(s->X);
    s->KeyY = int32_t(s->Y);
    s->KeySerial = i;
    s->Flux = flux(rng);
    s->MaxPixel = 1000;
    s->RA = 1.2 + s->X * 1e-5;
    s->Dec = 0.4 + s->Y * 1e-5;
    std::snprintf(s->Name, sizeof s->Name, "S%d", i);
    s->Fluxes = new qcat::CFluxes;
    s->Fluxes->Background = 1000.5;
    s->Fluxes->BackgroundDev = 10.25;
    // The factors run from 0.5 for aperture 0 to 0.95 for aperture 9, so the ten columns hold
    // different numbers.
    for (int a = 0; a < 10; ++a) s->Fluxes->ApertureFlux[a] = s->Flux * (0.5 + a * 0.05);
    s->Fluxes->AutoFlux = s->Flux * 0.9;
    s->CatalogStar = &(*catalog)[size_t(i)];
    std::snprintf(s->CatalogStar->Name, sizeof s->CatalogStar->Name, "UCAC4 %06d", i);
    s->CatalogStar->RA = s->RA;
    s->CatalogStar->Dec = s->Dec;
    s->CatalogStar->Mag = 12.5f;
    s->CatalogStar->BV = 0.5f;
    s->CatalogStar->JK = 0.25f;
    p->Stars.InsertUnique(s);
  }
  return p;
}

// The same rows written field by field with snprintf into a stdio stream.
void PlainRows(qimg::CPixels* p, FILE* f) {
  vtree::CAVLTreeElem2* e = nullptr;
  char ra[32], dec[32], cra[32], cdec[32];
  // Rows come out in tree order, and an empty tree writes none. Each star needs its CatalogStar
  // and Fluxes, which are read without a check; MakeImage sets both.
  for (bool ok = p->Stars.GetFirst2(&e); ok; ok = p->Stars.GetNextElem2(e, &e)) {
    auto* s = static_cast<qcat::CStarTreeElem*>(e);
    qcat::CStarTreeElem* c = s->CatalogStar;
    qcat::RAToStr(s->RA, 31, ra, qcat::cfBlanks);
    qcat::DecToStr(s->Dec, 31, dec, qcat::cfBlanks);
    qcat::RAToStr(c->RA, 31, cra, qcat::cfBlanks);
    qcat::DecToStr(c->Dec, 31, cdec, qcat::cfBlanks);
    const qcat::CFluxes* x = s->Fluxes;
    char line[1024];
    // The 26 columns, their order and their decimals must match the tables' writer, as the files
    // are compared byte for byte. snprintf returns the length of the full text, so a row has to
    // stay below 1024 characters for n to fit the buffer.
    const int n = std::snprintf(
        line, sizeof line,
        "%s;%.2f;%.2f;%.0f;%s;%s;undefined;%s;%s;%s;%.2f;%.2f;%.2f;%.3f;%.3f;%.3f;%.3f;%.3f;%.3f;%.3f;%.3f;%.3f;%.3f;"
        "%.3f;%.3f;%.3f\r\n",
        s->Name, s->X, s->Y, s->Flux, ra, dec, c->Name, cra, cdec, double(c->Mag), double(c->BV), double(c->JK),
        x->Background, x->BackgroundDev, x->AutoFlux, x->ApertureFlux[0], x->ApertureFlux[1], x->ApertureFlux[2],
        x->ApertureFlux[3], x->ApertureFlux[4], x->ApertureFlux[5], x->ApertureFlux[6], x->ApertureFlux[7],
        x->ApertureFlux[8], x->ApertureFlux[9]);
    std::fwrite(line, 1, size_t(n), f);
  }
}

template <class F>
double Best(F f, int runs = 3) { return tavo_bench::Best(f, runs); }

// Times the tables' writer, then the plain one, then a memcpy of the files the first has written;
// the order matters because the later steps read those files back.
void PhotometryTables(benchmark::State& state) {
  std::vector<qimg::CPixels*> images;
  std::vector<double> mids;
  // Outlives the images, which are deleted at the end of this function and point into these
  // vectors.
  std::vector<std::vector<qcat::CStarTreeElem>> catalogs(kImages);
  for (int i = 0; i < kImages; ++i) {
    catalogs[size_t(i)] = std::vector<qcat::CStarTreeElem>(kStars);
    images.push_back(MakeImage(uint32_t(i + 1), &catalogs[size_t(i)]));
    mids.push_back(2460223.4 + i * 0.01);
  }
  testsupport::CTempFolder dir("tavo_csv_bench");
  const std::string folder = dir.Path() + "/";
  double ours = 0, plain = 0, copy = 0;
  for (auto _ : state) {
    ours = Best([&] {
      qpmtool::WriteCSVTables(kImages, images.data(), mids.data(), folder.c_str(), "ours", kStars, 0x1FF, TRUE);
    });
    // The plain writer's header is ours, so that both write the same bytes.
    std::vector<std::string> headers(kImages);
    const double ra = images[0]->RA, dec = images[0]->Dec;
    const double helio[5] = {std::sin(ra), std::cos(ra), std::sin(dec), std::cos(dec), std::tan(dec)};
    // An RA of -1 or a Dec of 91 counts as no position. MakeImage gives every image 1.2 and 0.4,
    // so this is true here, and the values of image 0 serve for all.
    const BOOLEAN known = ra != -1.0 && dec != 91.0;
    for (int i = 0; i < kImages; ++i) {
      // Passes 0 where the timed call passes kStars, since PlainRows adds the star rows. The
      // column mask has to be the same in both calls.
      qpmtool::FormatPhotometryCSV(images[size_t(i)], mids[size_t(i)], known, helio, 0, 0x1FF, &headers[size_t(i)]);
    }
    plain = Best([&] {
      for (int i = 0; i < kImages; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "plain_%04d.csv", i);
        // Binary mode keeps the \r\n of the rows as written. Opening, writing and the flush in
        // fclose all count in the plain time.
        FILE* f = std::fopen((folder + name).c_str(), "wb");
        std::fwrite(headers[size_t(i)].data(), 1, headers[size_t(i)].size(), f);
        PlainRows(images[size_t(i)], f);
        std::fclose(f);
      }
    });
    std::vector<std::string> texts(kImages);
    for (int i = 0; i < kImages; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "ours_%04d.csv", i);
      texts[size_t(i)] = testsupport::ReadFile(folder + name);
    }
    // Allocated and filled before the clock starts, so the copy seldom has to grow it; 64 bytes
    // allow for small differences in length.
    std::string target(texts[0].size() + 64, 0);
    copy = Best([&] {
      for (const std::string& t : texts) {
        if (target.size() < t.size()) target.resize(t.size());
        std::memcpy(&target[0], t.data(), t.size());
        benchmark::DoNotOptimize(target.data());
      }
    });
    char name[64];
    std::snprintf(name, sizeof name, "plain_%04d.csv", kImages - 1);
    // Compares the last image only, number 19; a difference marks the benchmark as failed.
    if (testsupport::ReadFile(folder + name) != texts.back()) state.SkipWithError("the two writers differ");
  }
  state.counters["ours_s"] = ours;
  // Above 1 the tables' writer is faster: 3 s plain against 2 s ours gives 1.5.
  state.counters["plain_over_ours"] = plain / ours;
  state.counters["memcpy_over_ours"] = copy / ours;
  for (qimg::CPixels* p : images) delete p;
}

// One iteration is enough, as Best repeats each measurement itself.
BENCHMARK(PhotometryTables)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
