// The photometry task file (.qpt): ini-style text of a task's folder, mask,
// frames and parameter overrides. Free of the window system, so that the
// reader can be fuzzed on its own.
#pragma once

#include <cstdint>

#include "runlib/types.h"

namespace qpmtool {

// What a task file holds, as read or to be written: the has* bytes tell which
// keys are present.
struct TTaskFile {
  char folder[260];
  char mask[260];
  uint8_t hasPath[4];  // dark frame, flat field, align reference, field description
  char path[4][260];
  uint8_t flag[8];     // in the order of the title section
  uint8_t section[7];  // star search, curvature, plate, catalogues, matching, HDR darks, HDR flats
  uint8_t hasAperture1, hasAperture2, hasSigma, hasPixels;
  int32_t aperture1, aperture2;
  double sigma;
  int32_t pixels;
  uint8_t hasCurvatureFile;
  char curvatureFile[260];
  uint8_t hasPlate[9];  // ra, dec, scale x, scale y, size x, size y, binning x, binning y, focal length
  double ra, dec, scaleX, scaleY, sizeX, sizeY;
  int32_t binX, binY;
  double focal;
  uint8_t hasType[2], hasCatalogFolder[2], hasLimit[2];
  int32_t catalogType[2];
  char catalogFolder[2][260];
  double limit[2];
  uint8_t hasMatch[5];  // image stars, catalogue stars, skipped, distance, span
  int32_t imageStars, catalogStars, skipped;
  double distance, span;
  uint8_t hasHDR[4];  // hi-gain dark, lo-gain dark, hi-gain flat, lo-gain flat
  char hdr[4][260];
};

// FALSE when the file cannot be read or has no title section.
BOOLEAN ReadTaskFile(const char* path, TTaskFile* task);
// Sections for the set flags, keys that are present; FALSE when the file
// could not be written (the old one stays).
BOOLEAN WriteTaskFile(const char* path, const TTaskFile& task);

}  // namespace qpmtool
