// Synthetic plate-solving fields made by data/solve_fields.py (astropy.wcs),
// a UCAC4 catalogue written from the same stars, and images that hold a
// field's found stars with its hinted centre and scale.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog_fixtures.h"
#include "fits/coords.h"
#include "image/pixels.h"
#include "image/starmeasure.h"
#include "runlib/Storage.h"
#include "testsupport/testsupport.h"

namespace solvefix {

constexpr double kDeg = catfix::kPi / 180.0;

struct FoundStar {
  double x, y, flux;
  double ra, dec;  // the true sky position of (x, y), degrees
};

struct Field {
  int w, h;
  double hintRA, hintDec, hintScale, trueRA, trueDec, trueScale;  // degrees, arcsec per pixel
  bool mirrored;
  std::vector<FoundStar> stars;
};

inline std::string Script() {
  return testsupport::SourceFolder(__FILE__) + "/data/solve_fields.py";
}

// Generates count fields into dir (size "W H" or "" for mixed sizes) and
// writes the catalogue to dir/ucac4/; FALSE when python3-astropy is missing.
inline bool MakeSet(const std::string& dir, int count, int seed, std::vector<Field>* fields,
                    const char* size = "") {
  const std::string cmd = "/usr/bin/python3 " + Script() + " " + dir + " " +
                          std::to_string(count) + " " + std::to_string(seed) + " " + size;
  if (std::system(cmd.c_str()) != 0) return false;
  std::vector<catfix::Star> cat;
  FILE* f = std::fopen((dir + "/catalog.txt").c_str(), "r");
  if (!f) return false;
  catfix::Star s;
  while (std::fscanf(f, "%lf %lf %lf", &s.raDeg, &s.decDeg, &s.mag) == 3) cat.push_back(s);
  std::fclose(f);
  catfix::Write(catfix::UCAC4, dir + "/ucac4/", cat);
  f = std::fopen((dir + "/fields.txt").c_str(), "r");
  if (!f) return false;
  char tag[16];
  Field fl;
  int mirrored, n;
  bool ok = true;
  while (ok && std::fscanf(f, "%15s %d %d %lf %lf %lf %lf %lf %lf %d %d", tag, &fl.w, &fl.h,
                           &fl.hintRA, &fl.hintDec, &fl.hintScale, &fl.trueRA, &fl.trueDec,
                           &fl.trueScale, &mirrored, &n) == 11) {
    fl.mirrored = mirrored != 0;
    fl.stars.resize(size_t(n));
    for (FoundStar& st : fl.stars) ok = ok && std::fscanf(f, "%lf %lf %lf %lf %lf", &st.x, &st.y, &st.flux, &st.ra, &st.dec) == 5;
    fields->push_back(fl);
  }
  std::fclose(f);
  return ok && !fields->empty();
}

// The image of a field: its found stars (keyed by their rounded position),
// a star mask, the hinted centre and scale.
inline void Prepare(qimg::CPixels& p, const Field& f) {
  p.Init(f.w, f.h, 2);
  p.FillFITSBasicHead();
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
    // Another star in the same pixel takes the next free serial.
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

}  // namespace solvefix
