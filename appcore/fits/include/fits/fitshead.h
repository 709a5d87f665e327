// The FITS header model: a header is a vlist::CList of 36-card blocks
// (CFITSHeadListElem), each card parsed into a TFITSHeadLine.
#pragma once

#include <cstdint>

#include "basetools/vlist.h"
#include "fits/astrometry_data.h"
#include "runlib/types.h"
#include "win/base.h"

namespace qimg {

class CPixels;
class CFieldCurvatureData;

enum TImageType : uint32_t { itUnknown = 0, itObject = 1, itDark = 2, itFlat = 3, itBias = 4 };

// Keyword codes.
enum TFITSKeyCode : uint32_t {
  fkNone = 0, fkSimple = 1, fkExtend = 2, fkBitpix = 3, fkNaxis = 4, fkNaxis1 = 5, fkNaxis2 = 6,
  fkNaxis3 = 7, fkBzero = 8, fkBscale = 9, fkGain = 10, fkXBinning = 11, fkYBinning = 12,
  fkXBin = 13, fkYBin = 14, fkBinningX = 15, fkBinningY = 16, fkBinX = 17, fkBinY = 18,
  fkCcdXBin = 19, fkCcdYBin = 20, fkDataMax = 21, fkSecPix = 22, fkSecPix1 = 23, fkSecPix2 = 24,
  fkSecPPix = 25, fkSecPPix1 = 26, fkSecPPix2 = 27, fkPixScale = 28, fkPixScal1 = 29,
  fkPixScal2 = 30, fkFocalLen = 31, fkXPixSize = 32, fkYPixSize = 33, fkXPixSz = 34,
  fkYPixSz = 35, fkExpTime = 36, fkExposure = 37, fkJD = 38, fkCcdTemp = 39, fkAzimuth = 40,
  fkAltitude = 41, fkTelAz = 42, fkTelAlt = 43, fkAirmass = 44, fkLongObs = 45, fkLatObs = 46,
  fkElevObs = 47, fkLongitud = 48, fkLatitude = 49, fkHeight = 50,
  fkTaX0 = 59, fkTaY0 = 60, fkTaMatA = 61, fkTaMatF = 66, fkTaXFirst = 67, fkTaYLast = 86,
  fkImageTyp = 87, fkObject = 88, fkTelescop = 89, fkInstrume = 90, fkObserver = 91,
  fkOrigin = 92, fkObservat = 93, fkRA = 94, fkDec = 95, fkObjRA = 96, fkObjDec = 97,
  fkObjctRA = 98, fkObjctDec = 99, fkRARealDeg = 100, fkDecRealDeg = 101, fkObjRAReal = 102,
  fkObjDecReal = 103, fkObjctRAReal = 104, fkObjctDecReal = 105, fkSiteLat = 106,
  fkSiteLong = 107, fkUT = 108, fkDateObs = 109, fkTimeObs = 110, fkDateBeg = 111,
  fkDateEnd = 112, fkFilter = 113,
  fkLogical = 116, fkInteger = 117, fkReal = 118, fkText = 119, fkRaw = 120, fkComment = 121,
  fkBlank = 122, fkHistory = 123, fkHierarch = 124, fkEnd = 125,
};

struct TFITSHeadLine {
  char Keyword[8];  // blank-padded, no terminator
  uint32_t Code;    // 0: empty record
  union {
    uint8_t Logical;
    int32_t Integer;
    double Real;
    char Text[69];  // at most 68 characters and a NUL
  } Value;
  uint32_t CommentPos;  // 0-based column of the "/"; 0 places it by default
  char Comment[73];     // at most 72 characters and a NUL
  // A real's value text as read (empty when longer than 20 characters): written
  // back as it stands while it still reads as the value.
  char RealText[21];
};

constexpr uint32_t FITSCardsPerBlock = 36;
constexpr uint32_t FITSBlockSize = 2880;

class CFITSHeadListElem : public vlist::CListElem {
 public:
  TFITSHeadLine Lines[FITSCardsPerBlock];
  CFITSHeadListElem();
};

class CFITSHeadLineListElem : public vlist::CListElem {
 public:
  TFITSHeadLine Line;
  CFITSHeadLineListElem() : Line{} {}
};

// The field-curvature model: two cubic polynomials, coefficients x³, y³, x²y,
// xy², x², y², xy, x, y, 1 for X (0 to 9) and for Y (10 to 19).
class CFieldCurvatureData {
 public:
  double Coef[20];
  CFieldCurvatureData() : Coef{} {}
  // 1 when every coefficient is zero; a coefficient that is not a number is set.
  uint8_t Empty() const {
    for (double c : Coef)
      if (!(c == 0)) return 0;
    return 1;
  }
  void Transform(double x, double y, double* X, double* Y) const;
};

// The structural values a scan finds.
struct TFITSStructure {
  bool simple = false, extend = false;
  int32_t bitpix = -1, naxis = -1, naxis1 = -1, naxis2 = -1, naxis3 = -1;
  double bzero = 0;  // rounded to an integer
  double bscale = 1.0;
};

// A card parsed from 80 characters; the readers of one value kind (card is
// exactly 80 characters, not terminated). TRUE on success.
BOOLEAN ReadLogicalCard(const char* card, TFITSHeadLine* line);
BOOLEAN ReadIntegerCard(const char* card, TFITSHeadLine* line);
BOOLEAN ReadRealCard(const char* card, TFITSHeadLine* line);
BOOLEAN ReadTextCard(const char* card, TFITSHeadLine* line);
// Classifies and parses one card as a header block reader does; returns FALSE
// only for a card of a structural keyword whose value does not read.
BOOLEAN ParseFITSCard(const char* card, TFITSHeadLine* line);

// Parses one 2880-byte block and appends it to the list. rawKeyword (9
// characters, when given and still empty) gets the keyword of the first
// "KEYWORD = value" card whose value does not read and is kept raw; the caller
// tells the user.
BOOLEAN LoadFITSHead(const char* block, vlist::CList* header, BOOLEAN* endFound, char* rawKeyword = nullptr);
void IsExtendFITSHead(const char* block, BOOLEAN* extend, BOOLEAN* naxis1, BOOLEAN* naxis2,
                      BOOLEAN* naxis3, BOOLEAN* endFound);
// Structural values. FALSE without END.
BOOLEAN ScanFITSStructure(vlist::CList* header, TFITSStructure* s);
// Structural values, and with an image its properties (in appcore). FALSE without END.
BOOLEAN ScanFITSHead(vlist::CList* header, TFITSStructure* s, CPixels* image);
// The header as 2880-byte blocks, allocated (Storage::Free).
void StoreFITSHead(char** buffer, uint64_t* size, vlist::CList* header);
void DisposeFITSHead(vlist::CList* header);
void CopyFITSHeadList(vlist::CList* source, vlist::CList* destination);
void MergeFITSHeadLists(vlist::CList* primary, vlist::CList* extension, vlist::CList* out);
BOOLEAN InsertSimple(vlist::CList* header);
// Removes every card with this 8-character keyword (blank-padded) and packs the blocks.
void RemoveHeadKeyword(vlist::CList* header, const char* keyword8);

void AppendHeadLine(vlist::CList* header, const TFITSHeadLine& line);
void AppendCommentLine(vlist::CList* header, uint32_t high, const char* text);
void AppendHistoryLine(vlist::CList* header, uint32_t high, const char* text);
// Finds the first card of the code; null when none.
TFITSHeadLine* FindHeadLine(vlist::CList* header, uint32_t code);

void AppendDateStr(uint32_t high, char* text, const SYSTEMTIME& time);
void AppendTimeStr(uint32_t high, char* text, const SYSTEMTIME& time);
void AppendTimeFileStr(uint32_t high, char* text, const SYSTEMTIME& time);
void Num2ToStr(uint32_t number, uint32_t high, char* text);
void Num4ToStr(uint32_t number, uint32_t high, char* text);
void RealToFraction(double value, double denominator, int32_t* whole, int32_t* fraction);

// Sexagesimal text: sign, units, separator, minutes, separator, seconds.
BOOLEAN ParseSexagesimal(double* value, uint32_t high, const char* text);

// Editing single cards.
void SetHeadAstrometryData(vlist::CList* header, const qcat::CAstrometryData& a);
// The plate solution also as the standard TAN world coordinates (CTYPE,
// CRVAL, CRPIX, CD, RADESYS, EQUINOX) for other programs; ra and dec are the
// centre in radians. The program itself reads its own cards.
void SetHeadStandardWCS(vlist::CList* header, const qcat::CAstrometryData& a, double ra, double dec);
void RemoveHeadStandardWCS(vlist::CList* header);
void SetHeadFieldCurvatureData(vlist::CList* header, const CFieldCurvatureData& f);
void SetHeadBinning(vlist::CList* header, int32_t x, int32_t y);
void SetHeadBitpix(vlist::CList* header, int32_t bits);
void SetHeadBzero(vlist::CList* header, double bzero);
void SetHeadBscale(vlist::CList* header, double bscale);
void SetHeadDataMax(vlist::CList* header, double value);
void SetHeadExpTime(vlist::CList* header, double seconds);
void SetHeadFilter(vlist::CList* header, uint32_t high, const char* text);
void SetHeadFocalLength(vlist::CList* header, double mm);
void SetHeadGain(vlist::CList* header, double gain);
void SetHeadImageType(vlist::CList* header, TImageType type);
void SetHeadNaxis(vlist::CList* header, int32_t naxis);  // 2 removes NAXIS3, 3 adds it
void SetHeadNaxis3(vlist::CList* header);
void SetHeadPixSize(vlist::CList* header, double x, double y);
void SetHeadRADec(vlist::CList* header, double ra, double dec);
void SetHeadSecPix(vlist::CList* header, double x, double y);
void SetHeadTemperature(vlist::CList* header, double degrees);
void SetHeadWidthDepth(vlist::CList* header, int32_t width, int32_t depth);

extern const char* const ImageTypeTexts[5];

}  // namespace qimg
