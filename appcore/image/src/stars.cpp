/*
 * Orders stars by pixel cell and by falling brightness in one doubly indexed tree, writes their
 * values as text, and finds the star nearest to a pixel or sky position. The first order serves
 * the position searches, which all go through a single cell lookup that matches only serial 0; the
 * second order stays free of ties because insertion through InsertUnique first picks an unused
 * flux serial. The text getters write into a caller's buffer of a given size and leave an empty
 * string when a value is unset or does not fit. Measured data hangs off an optional Fluxes record
 * owned by the star, so its readers test for null first.
 */
#include "image/stars.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fits/coords.h"

namespace qcat {

// Indexes 0 to 9 are the fixed apertures and every higher index means the automatic one. A
// negative index yields -1.0, which GetApertureStr would show as saturation.
double CFluxes::Flux(int32_t i) const {
  if (i < 0) return -1.0;
  return i < 10 ? ApertureFlux[i] : AutoFlux;
}

double CFluxes::FluxDev(int32_t i) const {
  if (i < 0) return -1.0;
  return i < 10 ? ApertureFluxDev[i] : AutoFluxDev;
}

namespace {

// Comparing instead of subtracting avoids integer overflow and lets the same code order doubles.
template <class T>
int32_t Cmp(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Fixed decimals as printf writes them; to_chars skips the format parsing
// that dominates a photometry table of a million rows.
void Put(uint32_t high, char* text, int decimals, double v) {
  // A size of 0 leaves no room even for the terminator, and high - 1 below would wrap around.
  if (!high) return;
  const auto r = std::to_chars(text, text + (high - 1), v, std::chars_format::fixed, decimals);
  // A number that does not fit is dropped whole, since cut digits would read as a different value.
  if (r.ec != std::errc()) {
    text[0] = 0;
    return;
  }
  *r.ptr = 0;
}

void Empty(uint32_t high, char* text) {
  if (high) text[0] = 0;
}

}  // namespace

// Row first, then column, then serial, so stars sharing a cell can still be told apart.
int32_t CStarTreeElem::Compare1(vtree::CAVLTreeElem2* other) {
  auto* o = static_cast<CStarTreeElem*>(other);
  if (int32_t c = Cmp(KeyY, o->KeyY)) return c;
  if (int32_t c = Cmp(KeyX, o->KeyX)) return c;
  return Cmp(KeySerial, o->KeySerial);
}

int32_t CStarTreeElem::Compare2(vtree::CAVLTreeElem2* other) {
  auto* o = static_cast<CStarTreeElem*>(other);
  // The operands are swapped on purpose: the brighter star sorts first.
  if (int32_t c = Cmp(o->Flux, Flux)) return c;
  return Cmp(FluxSerial, o->FluxSerial);
}

void CStarTreeElem::Done() {
  // The star owns Fluxes. It is released and cleared before the base class does its own cleanup.
  delete Fluxes;
  Fluxes = nullptr;
  CAVLTreeElemO2::Done();
}

void CStarTreeElem::GetXStr(uint32_t high, char* text) { Put(high, text, 2, X); }
void CStarTreeElem::GetYStr(uint32_t high, char* text) { Put(high, text, 2, Y); }

void CStarTreeElem::GetFluxStr(uint32_t high, char* text) {
  // A measured flux of exactly 0 counts as absent, and the flux used as the sort key is shown
  // instead.
  Put(high, text, 0, MeasuredFlux != 0 ? MeasuredFlux : Flux);
}

void CStarTreeElem::GetMaxPixelStr(uint32_t high, char* text) {
  if (!high) return;
  const int n = std::snprintf(text, high, "%u", MaxPixel);
  if (n < 0 || static_cast<uint32_t>(n) >= high) text[0] = 0;
}

void CStarTreeElem::GetRAStr(uint32_t high, char* text) {
  // -1.0 marks an unset right ascension. The getters below use 91.0 for declination and 100 for
  // magnitude and colours in the same way, all compared exactly, so the marks must be stored
  // unchanged.
  if (RA == -1.0) return Empty(high, text);
  RAToStr(RA, high, text, cfBlanks);
}

void CStarTreeElem::GetDecStr(uint32_t high, char* text) {
  if (Dec == 91.0) return Empty(high, text);
  DecToStr(Dec, high, text, cfBlanks);
}

void CStarTreeElem::GetMagStr(uint32_t high, char* text) {
  if (Mag == 100.0f) return Empty(high, text);
  Put(high, text, 2, Mag);
}

void CStarTreeElem::GetB_VStr(uint32_t high, char* text) {
  if (BV == 100.0f) return Empty(high, text);
  Put(high, text, 2, BV);
}

void CStarTreeElem::GetJ_KStr(uint32_t high, char* text) {
  if (JK == 100.0f) return Empty(high, text);
  Put(high, text, 2, JK);
}

void CStarTreeElem::GetBackgroundStr(uint32_t high, char* text) {
  // Written as a negated test so that NaN also gives an empty string.
  if (!Fluxes || !(Fluxes->Background > 0)) return Empty(high, text);
  Put(high, text, 3, Fluxes->Background);
}

void CStarTreeElem::GetBackgroundDevStr(uint32_t high, char* text) {
  if (!Fluxes) return Empty(high, text);
  Put(high, text, 3, Fluxes->BackgroundDev);
}

void CStarTreeElem::GetApertureStr(uint32_t high, char* text, uint32_t aperture) {
  if (!Fluxes || aperture > 10) return Empty(high, text);
  const double v = Fluxes->Flux(static_cast<int32_t>(aperture));
  if (v < 0) {
    // The word takes 9 characters plus the terminator, so a buffer of 9 gets an empty string
    // instead.
    if (high > 9)
      std::strcpy(text, "saturated");
    else
      Empty(high, text);
    return;
  }
  Put(high, text, 3, v);
}

void CStarTreeElem::GetNameStr(uint32_t high, char* text) {
  if (!high) return;
  // Name may fill its array without a terminator, so the length is bounded by the array as well as
  // by the buffer. Longer names are cut, unlike numbers.
  const size_t n = std::min<size_t>(strnlen(Name, sizeof Name), high - 1);
  std::memcpy(text, Name, n);
  text[n] = 0;
}

void CStarTreeElem::GetCatalogIdStr(uint32_t high, char* text) {
  if (!CatalogStar) return Empty(high, text);
  CatalogStar->GetNameStr(high, text);
}

void CStarTreeElem::GetIntCenter(int32_t* x, int32_t* y) const {
  // A measured centre counts only when both coordinates are above 0. Adding 0.5 before the cast
  // rounds to the nearest pixel, so 12.6 becomes 13; otherwise the cell key is returned.
  if (Fluxes && Fluxes->CentreX > 0 && Fluxes->CentreY > 0) {
    *x = static_cast<int32_t>(Fluxes->CentreX + 0.5);
    *y = static_cast<int32_t>(Fluxes->CentreY + 0.5);
  } else {
    *x = KeyX;
    *y = KeyY;
  }
}

void CStarTreeElem::GetRealCenter(double* x, double* y) const {
  if (Fluxes && Fluxes->CentreX > 0 && Fluxes->CentreY > 0) {
    *x = Fluxes->CentreX;
    *y = Fluxes->CentreY;
  } else if (RefinedX == 1e6) {
    *x = X;
    *y = Y;
  } else {
    *x = RefinedX;
    *y = RefinedY;
  }
}

// Only the three keys read by Compare1 need setting in the probe.
CStarTreeElem* CStarTree::AtCell(int32_t x, int32_t y) {
  CStarTreeElem probe;
  probe.KeyX = x;
  probe.KeyY = y;
  probe.KeySerial = 0;
  vtree::CAVLTreeElem2* e = nullptr;
  if (!Search1(&probe, &e)) return nullptr;
  return static_cast<CStarTreeElem*>(e);
}

uint8_t CStarTree::SearchXY(int32_t x, int32_t y, int32_t r, CStarTreeElem** star) {
  *star = nullptr;
  if (CStarTreeElem* s = AtCell(x, y)) {
    *star = s;
    return 1;
  }
  // From here on best is the squared distance still to beat. A radius of 0 ends the search, as the
  // cell itself has already been tried.
  int64_t best = static_cast<int64_t>(r) * r;
  if (best < 1) return 0;
  auto visit = [&](int32_t cx, int32_t cy) {
    if (CStarTreeElem* s = AtCell(cx, cy)) {
      const int64_t dx = cx - x, dy = cy - y;
      const int64_t d2 = dx * dx + dy * dy;
      if (d2 < best) {
        best = d2;
        *star = s;
      }
    }
  };
  // Walks square rings outwards. No cell of ring d is nearer than d, so the loop can stop once d *
  // d exceeds best. With r = 3, a star at offset (2, 2) has squared distance 8 and is taken; ring
  // 3 is then skipped because 9 > 8. A star at (3, 0) alone gives 9, which is not below 9.
  for (int64_t d = 1; d * d <= best; d++) {
    const int32_t di = static_cast<int32_t>(d);
    for (int32_t cx = x - di; cx <= x + di; cx++) visit(cx, y - di);
    for (int32_t cx = x - di; cx <= x + di; cx++) visit(cx, y + di);
    // The columns leave out the corners, which the two rows have already visited.
    for (int32_t cy = y - di + 1; cy <= y + di - 1; cy++) visit(x - di, cy);
    for (int32_t cy = y - di + 1; cy <= y + di - 1; cy++) visit(x + di, cy);
  }
  return *star != nullptr;
}

uint8_t CStarTree::SearchRXRY(int32_t x, int32_t y, int32_t r, double X, double Y, double tolX,
                              double tolY, CStarTreeElem** star) {
  *star = nullptr;
  double best = 0;
  for (int32_t cy = y - r; cy <= y + r; cy++)
    for (int32_t cx = x - r; cx <= x + r; cx++) {
      CStarTreeElem* s = AtCell(cx, cy);
      if (!s) continue;
      const double dx = s->X - X, dy = s->Y - Y;
      // The tolerances apply to the exact position, while r only limits which cells are looked at.
      if (std::fabs(dx) > tolX || std::fabs(dy) > tolY) continue;
      const double d2 = dx * dx + dy * dy;
      if (!*star || d2 < best) {
        *star = s;
        best = d2;
      }
    }
  return *star != nullptr;
}

// Gnomonic projection onto the plane touching the sky at (ra0, dec0), with angles in radians. The
// divisor d is the cosine of the distance from that point and reaches 0 at 90 degrees.
void StandardCoordinates(double ra, double dec, double ra0, double dec0, double* xi, double* eta) {
  const double c = std::cos(ra - ra0);
  const double d = std::sin(dec) * std::sin(dec0) + std::cos(dec) * std::cos(dec0) * c;
  *xi = std::cos(dec) * std::sin(ra - ra0) / d;
  *eta = (std::sin(dec) * std::cos(dec0) - std::cos(dec) * std::sin(dec0) * c) / d;
}

uint8_t CStarTree::SearchRADec(int32_t x, int32_t y, int32_t r, double ra, double dec, double ra0,
                               double dec0, uint32_t nameHigh, const char* name, double tolX,
                               double tolY, CStarTreeElem** star) {
  *star = nullptr;
  double xi0, eta0;
  StandardCoordinates(ra, dec, ra0, dec0, &xi0, &eta0);
  // At most 64 characters of the designation are compared, fewer if the caller's buffer is
  // shorter.
  const size_t nameLen = nameHigh < 64 ? nameHigh : 64;
  double best = 0;
  for (int32_t cy = y - r; cy <= y + r; cy++)
    for (int32_t cx = x - r; cx <= x + r; cx++) {
      CStarTreeElem* s = AtCell(cx, cy);
      if (!s) continue;
      // No designation names no catalogue star: the nearest star decides.
      if (name && nameLen && name[0] && s->CatalogStar && std::strncmp(s->CatalogStar->Name, name, nameLen) == 0) {
        *star = s;
        // A name match ends the search at once, whatever the distance and even if a nearer star
        // was already found.
        return 1;
      }
      double xi, eta;
      StandardCoordinates(s->RA, s->Dec, ra0, dec0, &xi, &eta);
      const double dx = xi - xi0, dy = eta - eta0;
      // The negated form also rejects NaN coordinates, which would otherwise slip past the
      // tolerance.
      if (!(std::fabs(dx) <= tolX && std::fabs(dy) <= tolY)) continue;
      const double d2 = dx * dx + dy * dy;
      if (!*star || d2 < best) {
        *star = s;
        best = d2;
      }
    }
  return *star != nullptr;
}

BOOLEAN CStarTree::InsertUnique(CStarTreeElem* star) {
  CStarTreeElem probe;
  probe.Flux = star->Flux;
  vtree::CAVLTreeElem2* e = nullptr;
  // Tries serials from 0 until the pair of flux and serial is free. With two stars of flux 500
  // already holding 0 and 1, the next one gets 2. Each try is a tree search, so many equal fluxes
  // make insertion slower.
  for (probe.FluxSerial = 0; Search2(&probe, &e); probe.FluxSerial++) {
  }
  star->FluxSerial = probe.FluxSerial;
  return Insert(star);
}

}  // namespace qcat
