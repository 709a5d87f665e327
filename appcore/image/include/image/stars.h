// Star records (detected or catalogue stars), their photometry record, and
// the star tree ordered by position and by brightness with ranks.
#pragma once

#include <cstdint>

#include "basetools/vlist.h"
#include "basetools/vtree_ex.h"

namespace qcat {

class CFluxes {
 public:
  // Only the centre has a meaning before the photometry; the rest starts at
  // zero so that no caller reads an unset value.
  double CentreX = -1.0, CentreY = -1.0;
  double Background = 0, BackgroundDev = 0;
  double ApertureFlux[10] = {};
  double ApertureFluxDev[10] = {};
  double AutoFlux = 0, AutoFluxDev = 0;
  double AutoRadius = 0;
  double MaskRadius = 0;

  // Apertures 0 to 9, the automatic one from 10 on; a negative index has no
  // result (-1).
  double Flux(int32_t i) const;
  double FluxDev(int32_t i) const;
};

class CStarTreeElem : public vtree_ex::CAVLTreeElemO2 {
 public:
  int32_t KeyX;
  int32_t KeyY;
  int32_t KeySerial = 0;
  double X, Y;
  double RefinedX = 1e6, RefinedY = 1e6;
  double Flux = 0;
  int32_t FluxSerial = 0;
  uint32_t MaxPixel;
  double RA = -1.0;
  double Dec = 91.0;
  float Mag = 100.0f;
  float BV = 100.0f;
  float JK = 100.0f;
  char Name[64] = {};
  double MeasuredFlux = 0;
  double RingBackground = 0, RingBackgroundDev = 0;
  CFluxes* Fluxes = nullptr;
  double FWHMX = -1.0, FWHMY = -1.0;
  CStarTreeElem* CatalogStar = nullptr;
  uint8_t FromPrimary = 1;

  int32_t Compare1(vtree::CAVLTreeElem2* other) override;
  int32_t Compare2(vtree::CAVLTreeElem2* other) override;
  void Done() override;
  virtual void GetXStr(uint32_t high, char* text);
  virtual void GetYStr(uint32_t high, char* text);
  virtual void GetFluxStr(uint32_t high, char* text);
  virtual void GetMaxPixelStr(uint32_t high, char* text);
  virtual void GetRAStr(uint32_t high, char* text);
  virtual void GetDecStr(uint32_t high, char* text);
  virtual void GetMagStr(uint32_t high, char* text);
  virtual void GetB_VStr(uint32_t high, char* text);
  virtual void GetJ_KStr(uint32_t high, char* text);
  virtual void GetBackgroundStr(uint32_t high, char* text);
  virtual void GetBackgroundDevStr(uint32_t high, char* text);
  virtual void GetApertureStr(uint32_t high, char* text, uint32_t aperture);
  virtual void GetNameStr(uint32_t high, char* text);
  virtual void GetCatalogIdStr(uint32_t high, char* text);

  // The photometric centre when the fluxes record has one, else the
  // position (refined when set), and that centre rounded.
  void GetIntCenter(int32_t* x, int32_t* y) const;
  void GetRealCenter(double* x, double* y) const;
};

class CStarTree : public vtree_ex::CAVLTreeO2 {
 public:
  // Nearest serial-0 star strictly inside radius r of the pixel (x, y).
  uint8_t SearchXY(int32_t x, int32_t y, int32_t r, CStarTreeElem** star);
  // Nearest star to (X, Y) within the tolerances among the cells around (x, y).
  uint8_t SearchRXRY(int32_t x, int32_t y, int32_t r, double X, double Y, double tolX,
                     double tolY, CStarTreeElem** star);
  // The star matched to the catalogue star called name, or the one nearest
  // on the sky to (ra, dec) in standard coordinates about (ra0, dec0).
  uint8_t SearchRADec(int32_t x, int32_t y, int32_t r, double ra, double dec, double ra0,
                      double dec0, uint32_t nameHigh, const char* name, double tolX, double tolY,
                      CStarTreeElem** star);
  // Star at the integer cell (x, y) with serial 0, or null.
  CStarTreeElem* AtCell(int32_t x, int32_t y);
  // Gives the star the first free FluxSerial for its Flux, then inserts it.
  BOOLEAN InsertUnique(CStarTreeElem* star);
};

class CStarPairListElem : public vlist::CListElem {
 public:
  CStarTreeElem* ImageStar = nullptr;
  CStarTreeElem* CatalogStar = nullptr;
};

// Gnomonic standard coordinates of (ra, dec) about the tangent point (ra0, dec0).
void StandardCoordinates(double ra, double dec, double ra0, double dec0, double* xi, double* eta);

}  // namespace qcat
