// Star catalogues read from their distributed files into a catalogue plate,
// identifier look-up, re-keying for display and matching, and the catalogue
// match data of an image.
#pragma once

#include <cstdint>

#include "basetools/CLASS.h"
#include "basetools/vlist.h"
#include "fits/astrometry_data.h"
#include "catfiles/catfiles.h"
#include "catalog/geometry.h"
#include "image/stars.h"

namespace qcat {

class CCatalogPlate : public CLASS {
 public:
  int32_t CatalogType = 0;
  double CenterRA = -1.0, CenterDec = 91.0;
  double Width = -1.0, Height = 91.0;
  uint32_t KeyedWidth = 0xFFFFFFFFu, KeyedHeight = 0xFFFFFFFFu;
  CStarTree Stars;
  double MinX = 0, MaxX = 0, MinY = 0, MaxY = 0;
  // The catalogue stars the image view points at and has selected.
  CStarTreeElem* HoverStar = nullptr;
  CStarTreeElem* SelectedStar = nullptr;
  vlist::CList Triangles;

  CCatalogPlate() = default;
  CCatalogPlate(const CCatalogPlate&) = delete;
  CCatalogPlate& operator=(const CCatalogPlate&) = delete;
  virtual ~CCatalogPlate();

  // Adds the stars of the plate's box brighter than limit from the catalogue
  // in folder; FALSE with the reason in error (stars read so far stay).
  virtual uint8_t LoadCatalog(int32_t type, uint32_t folderHigh, const char* folder, float limit,
                              uint32_t errorHigh, char* error);
  virtual void Done();
  virtual void DeallocateData();
  // The description of the star called name read from its catalogue record;
  // an empty text when there is none.
  virtual void LookupStar(uint32_t folderHigh, const char* folder, uint32_t nameHigh,
                          const char* name, uint32_t textHigh, char* text);

  void UpdateStarTreeToDisplay(int32_t w, int32_t h);
  // t maps standard coordinates to pixels; w = 0 or h = 0 keys image pixels.
  void UpdateStarTreeToTransformation(const CAstrometryData& t, int32_t w, int32_t h, int32_t zoom);
  void CreateTriangles(int32_t n, int32_t s);
};

class CCatalogData : public CLASS {
 public:
  CCatalogPlate* Primary = nullptr;
  vlist::CList PrimaryPairs;
  CCatalogPlate* Secondary = nullptr;
  vlist::CList SecondaryPairs;

  CCatalogData() = default;
  CCatalogData(const CCatalogData&) = delete;
  CCatalogData& operator=(const CCatalogData&) = delete;
  virtual ~CCatalogData() { Done(); }
  virtual void Done();
};

// The counted module initialiser of the catalogue side.
void Init_();

}  // namespace qcat
