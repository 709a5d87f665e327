// The image object: one plane of 16- or 32-bit unsigned pixels (row 0 first,
// the first FITS row), an optional colour form under a luminance parent, a
// shifted copy for alignment, the display mapping, the observation metadata
// and its FITS header.
#pragma once

#include <atomic>
#include <cstdint>

#include "basetools/vlist.h"
#include "fits/astrometry_data.h"
#include "image/stars.h"
#include "fits/fitsdata.h"
#include "fits/fitshead.h"
#include "image/palette.h"
#include "runlib/types.h"
#include "views/vimage.h"
#include "win/base.h"
#include "win/sync.h"

namespace nnet {
class CNetwork;
}
namespace numwork {
struct ValueSums;
}
namespace qcat {
class CCatalogData;
class CCatalogPlate;
}

namespace qimg {

enum TAutoHistogram : uint32_t {
  ahFullScale = 1, ahPixelRange = 2, ahStarField = 3, ahGalaxy = 4, ahNebula = 5, ahKeepCurrent = 6,
};
enum TColorIndex : uint32_t { ciRed = 0, ciGreen = 1, ciBlue = 2 };

// Notices posted with message 1224.
enum : uint32_t {
  inName = 9100, inDisplay = 9101, inZoom = 9102, inSize = 9103, inDepth = 9104, inColor = 9105,
};

extern const float CurveBases[6];

class CPixels;
class CPhotometryData;
struct TStarFrame;

// A labelled mark that image views draw over a star.
class CMarkStarListElem : public vlist::CListElem {
 public:
  CPixels* Image = nullptr;
  double X = 0, Y = 0;
  uint32_t Colour = 0xFFFFFFFFu;
  char Label[16] = {};
};

class CPixels final : public vlist::CListElem {
 public:
  uint32_t RefCount;
  char Path[260];
  uint32_t Number;
  uint32_t BytesPerPixel;
  int32_t Width, Depth;
  uint32_t DataSize;
  void* Data;
  qcat::CAstrometryData ShiftTransform;
  qcat::CAstrometryData ShiftInverse;
  uint32_t ShiftedWidth, ShiftedDepth;
  uint32_t ShiftedDataSize;
  void* ShiftedData;
  std::atomic<uint32_t> LastAccess;  // stamped by every thread that uses the image
  CPixels* Red;
  CPixels* Green;
  CPixels* Blue;
  uint8_t* LookupTable;
  uint64_t LookupTableSize;
  uint32_t LookupShift;
  uint32_t Histogram[512];
  uint32_t HistogramPeak;
  uint32_t Mode;
  uint32_t Minimum, Maximum;
  uint32_t DataMax;
  uint32_t Low, High;
  uint32_t Bits;
  int32_t Curve;
  double Mean;
  double Sigma;
  int32_t Zoom;
  int32_t MaxZoom;
  TImageType ImageType;
  double ExposureTime;
  SYSTEMTIME ExposureBegin;
  SYSTEMTIME ExposureEnd;
  uint32_t XBinning, YBinning;
  uint32_t FrameX, FrameY;
  uint32_t SensorWidth, SensorHeight;
  double Temperature;
  char Filter[32];
  double Gain;
  double SecPixX, SecPixY;
  double PixelSizeX, PixelSizeY;
  double FocalLength;
  vlist::CList Header;
  char OperationNote[40];
  CRITICAL_SECTION Lock;
  qcat::CStarTree Stars;
  qcat::CStarTreeElem* HighlightedStar = nullptr;
  vlist::CList Marks;
  qcat::CStarTreeElem* SelectedStar = nullptr;
  CPhotometryData* Photometry = nullptr;
  // Triangles of the brightest stars (qcat::CTriangleListElem) and the
  // catalogue match, both owned; the lock guards them with the stars.
  vlist::CList Triangles;
  qcat::CCatalogData* CatalogData = nullptr;
  double RA;
  double Dec;
  qcat::CAstrometryData* Astrometry;
  CFieldCurvatureData* FieldCurvature;
  uint32_t* StarMask;
  uint32_t MatchedCount;
  double Azimuth;
  double Altitude;
  double Airmass;
  double Latitude;   // degrees
  double Longitude;  // degrees
  double Elevation;
  void* Window;
  CPaletteListElem* Palette;
  bool Modified;
  bool Aligned;
  // Never reused while the program runs: what an aligned mark names as its
  // reference, since a freed image's address and number can come back.
  const uint64_t Serial;
  uint64_t AlignedTo;  // the reference's Serial while Aligned is set
  bool CatalogMatched;
  bool StarMaskRefined;
  bool PhotometryMeasured;
  bool Busy;
  // The pixels read differ from the file's values (floating point converted,
  // values clipped): a save over that file asks first.
  bool ConvertedOnRead;
  bool Held;
  // Read without a lock by every thread that uses the image.
  std::atomic<bool> SwappedOut;
  std::atomic<bool> ShiftedSwappedOut;
  // A swap-in failed: the pixels are gone and no operation or save may use them.
  bool Unusable;
  // Operations in progress; a pinned image is never swapped out.
  std::atomic<uint32_t> PinCount;

  CPixels();
  ~CPixels();
  CPixels(const CPixels&) = delete;
  CPixels& operator=(const CPixels&) = delete;

  void Init(int32_t width, int32_t depth, uint32_t bytesPerPixel);
  void ClearData(int32_t width, int32_t depth, uint32_t bytesPerPixel);
  // With zeroed false the new buffer is left as allocated: for callers that
  // fill every pixel next.
  void ClearData(int32_t width, int32_t depth, uint32_t bytesPerPixel, bool zeroed);
  void ClearShiftedData();
  void InitRGB(int32_t width, int32_t depth, uint32_t bytesPerPixel);
  bool IsColor() const { return Red && Green && Blue; }
  CPixels* Plane(TColorIndex i) const { return i == ciRed ? Red : (i == ciGreen ? Green : Blue); }

  uint32_t GetPixel(int32_t x, int32_t y);
  BOOLEAN GetWD(BOOLEAN shifted, int32_t zoom, int32_t* w, int32_t* d, int32_t* zw, int32_t* zd) const;

  void GetName2(uint32_t high, char* text, uint32_t width) const;
  void GetName(uint32_t high, char* text) const;
  void GetTabName(uint32_t high, char* text) const;
  void GetNameNoPath(uint32_t high, char* text) const;
  void UpdatePathIndex(uint32_t n);

  void SetModified(bool flag);
  void NotifyWindow(uint32_t code);

  // Swapping: SwapIn brings the pixels back (and stamps LastAccess); SwapOut
  // writes them to this process's swap folder and frees them only after the
  // whole file was written and closed.
  void SwapIn();
  void SwapOut();
  // The swap file of the pixels (shifted false) or of the shifted copy.
  void SwapFileName(bool shifted, uint32_t high, char* path) const;
  void Pin() { PinCount.fetch_add(1); }
  void Unpin() { PinCount.fetch_sub(1); }
  bool Pinned() const { return PinCount.load() != 0; }
  // The pixels may be read: a buffer of the image's size is present.
  bool HasPixels() const { return Data && Width > 0 && Depth > 0 && !Unusable; }

  // Statistics, histogram, stretch and lookup table.
  void CalculateAreaStatistics(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* min,
                               uint32_t* max, double* mean, double* sigma);
  void CalculateStatistics();
  void CalculateBitsRange();
  void CalculateHistogram();
  uint32_t AreaMedian(int32_t x, int32_t y, int32_t w, int32_t h);
  void CalculateStretch(TAutoHistogram preset);
  void CalculateStretch2(double contrast, double brightness);
  void CalculateLookupTable();
  void CalculateNewProperties();
  // The same from the counts of every 16-bit value (65536 of them) when the
  // pixels were counted as they were read; other pixels count themselves.
  void CalculateNewProperties(const uint32_t* counts16);
  // The same from the sums a float plane's reader gathered, when it did.
  void CalculateNewProperties(const TPixelSums32& sums32);
  // The same from what an operation gathered of 16-bit or 32-bit pixels as it
  // made them, when it did.
  void CalculateNewProperties(const numwork::ValueSums& sums);
  void CalculateTransformedMinMax(double* xmin, double* ymin, double* xmax, double* ymax) const;
  // The parent's pixels as the integer mean of the three planes, then its properties.
  void CalculateLuminance();

  // Display mapping.
  void PixelsToView(int32_t* x, int32_t* y, BOOLEAN useShift) const;
  void ViewToPixels(int32_t* x, int32_t* y, BOOLEAN useShift) const;
  int32_t ZoomToView(int32_t v) const;
  int32_t ZoomToImage(int32_t v) const;
  void SetMaxZoom();
  // The display rendering at a zoom step as a packed DIB (Storage::Free), or
  // null without pixels: 8 bits with the palette, or 24 bits for colour.
  vimage::TBitmapInfoHeader* CreateDIB(BOOLEAN useShift, int32_t zoom);
  uint8_t Lookup16(const uint16_t* v) const;
  uint8_t Lookup32(const uint32_t* v) const;
  void Stretch();

  // FITS files.
  BOOLEAN OpenFITS(uint32_t high, const char* path);
  // Reads from the file's current position; extension allows an XTENSION unit.
  // The first form tells the user what went wrong; the second only says it in
  // status, and leaves the path alone.
  BOOLEAN ReadFITS(int fd, uint32_t high, const char* fileName, BOOLEAN extension);
  BOOLEAN ReadFITS(int fd, BOOLEAN extension, TFITSStatus* status);
  BOOLEAN SaveFITS(uint32_t high, const char* path);
  // To the image's path, or through the save dialog for an untitled image.
  BOOLEAN Save();
  // Asks for a FITS file name (the folder is kept in "Last Save path").
  BOOLEAN SaveAs();
  // The header blocks and the data unit as SaveFITS writes them (Storage::Free).
  BOOLEAN FormatFITS(uint32_t high, const char* path, char** buffer, uint64_t* size);
  void FillFITSBasicHead();
  // Rebuilds the header: the mandatory cards and the optional cards of mask
  // (bit numbers of the New FITS Header table).
  void FillFITSHead(uint64_t mask);
  // The same where the bits of own (cards 12, 13, 27 to 35) hold values the
  // image already has (a combine's common values): the settings and the
  // devices fill only the others.
  void FillFITSHead(uint64_t mask, uint64_t own);
  void FillFITSDefaultHead();

  // The clipboard's private FITS block (appcore::CF_TAVO_FITS): the header
  // blocks, then each plane's rows of the rectangle, raw and little-endian.
  BOOLEAN CopyFITS(int32_t x, int32_t y, int32_t w, int32_t h);
  // Replaces this image with the clipboard's block; FALSE leaves it as it was.
  BOOLEAN PasteFITS();
  // The display rendering at the current zoom as PNG, JPEG, BMP, TIFF or GIF
  // (option as ExportOption).
  BOOLEAN Export8bit(uint32_t high, const char* path, vimage::TImageFormat format, uint32_t option);
  // The 16-bit samples as a 16-bit PNG or TIFF (colour as three planes).
  BOOLEAN Export16bit(uint32_t high, const char* path, vimage::TImageFormat format, uint32_t option);
  // Ask for a picture name ("Last export path"); its extension picks the format.
  BOOLEAN SaveAs8bit();
  BOOLEAN SaveAs16bit();

  // Operations (imageops.cpp). Those with newImage give a new registered
  // image (one reference for the caller) or change this one in place; a
  // colour image runs them on each plane and recomputes its luminance.
  CPixels* Add(int64_t constant, bool newImage);
  CPixels* Cutoff(uint32_t limit, bool newImage);
  CPixels* Diff(CPixels* subtrahend, bool newImage);
  CPixels* Mul(double factor, bool newImage);
  CPixels* Sum(CPixels* other, bool newImage);
  CPixels* Interpolate(CPixels* other, double factor, bool newImage);
  void Bin(int32_t bx, int32_t by);
  void CropFrame(int32_t x, int32_t y, int32_t w, int32_t h);
  CPixels* CloneFrame(int32_t x, int32_t y, int32_t w, int32_t h);
  CPixels* Clone();
  void Copy(CPixels* source);
  void CopyProperties(CPixels* source);
  void CopyRGB(CPixels* source);
  void ConvertTo16();
  void ConvertTo32();
  void ChessboardTransform(int32_t n);
  void ApplyLuminance();
  void FillFrame(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t value);
  void FillFrameRGB(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t red, uint32_t green,
                    uint32_t blue);
  void Merge(CPixels* source, int32_t x, int32_t y);
  void DebayerBilinear(bool xOdd, bool yOdd);
  void DebayerPixelGrouping(bool xOdd, bool yOdd);
  // Long operations: progress goes to the window (message 1125), a raised
  // cancel flag ends the run with null and leaves the image as it was.
  CPixels* Denoise(HWND progress, const std::atomic<bool>* cancel, int32_t iterations,
                   bool newImage);
  CPixels* RKernel(HWND progress, const std::atomic<bool>* cancel, int32_t rx, int32_t ry,
                   const double* kernel, bool newImage);
  CPixels* IKernel(HWND progress, const std::atomic<bool>* cancel, int32_t rx, int32_t ry,
                   const uint32_t* kernel, bool normalise, bool newImage);
  CPixels* GaussianBlur(HWND progress, const std::atomic<bool>* cancel, int32_t r, bool unsharp,
                        bool newImage);
  CPixels* Median(HWND progress, std::atomic<unsigned char>* cancel, int32_t r, int32_t offset,
                  int32_t perMille, bool subtract, bool newImage);
  CPixels* ReduceNoise(int32_t tolerance, bool newImage);
  CPixels* RemoveExtremes(HWND progress, const std::atomic<bool>* cancel, double factor,
                          bool newImage);
  void FlipHorizontal();
  void FlipVertical();
  void Rotate90();
  void Rotate180();
  void Rotate270();
  void Rotate(double angle);
  void Resample(int32_t fx, int32_t fy);
  // The shifted copy: whole pixels, 1/n pixel steps, or the affine transform.
  void Shift(int32_t frameWidth, int32_t frameDepth);
  void SubPixelShift(int32_t n, int32_t frameWidth, int32_t frameDepth);
  void Transform(int32_t frameWidth, int32_t frameDepth);
  // Drops what a change of size or geometry makes wrong: the shifted copy,
  // the alignment, the star mask and the star data.
  void DropGeometryData();

  // Stars (the image lock guards the star data, not the pixels).
  TStarFrame StarFrame() const;
  // The clicked-star measurement; capacity is the region buffer's size in bytes.
  uint8_t Centroid(int32_t x, int32_t y, int32_t r, double k, unsigned n, double* xc, double* yc,
                   double* flux, unsigned* peak, unsigned capacity, unsigned char* region);
  void CalculateFlux();
  void EmptyStars(bool updateAstrometry);
  void ClearMatchedStars();
  void CopyStarTree(CPixels* source);
  void FindStars(int32_t r, double k, int32_t n, bool useMean, bool keepMask, bool add);
  void FindStars1C(int32_t r, double k, int32_t n, bool useMean, bool keepMask, bool add);
  void FindStarsNN(nnet::CNetwork* net, int32_t r, float threshold, bool keepMask);
  void RefineStarBitMask();
  void CalculatePhotometry();

  // Plate solution (plate.cpp): triangles of the brightest stars, pairs under
  // a trial solution, the fit and what follows from it.
  void CreateTriangles(int32_t count, int32_t skip);
  void CreateStarPairList(vlist::CList* pairs, qcat::CCatalogPlate** plate, double rx, double ry,
                          const qcat::CAstrometryData& trial, int32_t maximum);
  // FALSE, with the image unchanged, when there is nothing to fit or the fit fails.
  uint8_t CalculatePlateParams();
  void CalculateCatalogXY(bool primary);
  void CalculateRADec();
  uint8_t CalculateResiduals(double* rx, double* ry, double* r);

  // Plate solving against the catalogues of the settings (solve.cpp).
  bool SolvePlate(bool quiet, uint32_t high, char* text);
  bool MatchCatalog(bool quiet, bool final, bool primary, int32_t skipped, uint32_t high, char* text);
  void MatchSecondaryCatalog();
  void UpdateMatchedStars(bool primary, bool overwrite);
  void InitCatalogData();
  int32_t GetCatalogType(bool primary);

  // Alignment to another image by star triangles (match.cpp).
  void MatchPixels(CPixels* other, bool similarFlux, uint32_t* count, double* ratio);
  void MatchPixelsRotation(CPixels* other, bool similarFlux, uint32_t* count, double* ratio);

 private:
  void FreeBuffers();
  bool SwapInBuffers();
  // The preset stretch and the lookup table once the statistics are new.
  void CalculateNewStretch();
};

// The text of a reader's error (line2 the second line or null; null for none),
// and the message boxes of a status: its notice, then its error.
const char* FITSErrorText(TFITSError error, const char** line2);
void ShowFITSStatus(const TFITSStatus& status, uint32_t high, const char* fileName);

int32_t ZoomValueToView(int32_t v, int32_t zoom);
int32_t ZoomValueToImage(int32_t v, int32_t zoom);
void ZoomToString(int32_t zoom, uint32_t high, char* text);

// Told after every star search, star clearing (EmptyStars with its flag) and
// plate solution: the astrometry window's refresh, which its tool installs.
using TStarsChanged = void (*)(CPixels* image);
TStarsChanged SetStarsChangedHook(TStarsChanged hook);
void NotifyStarsChanged(CPixels* image);

// Where notices go: by default message 1224 posted to the main window.
using TNoticeSink = void (*)(uint32_t code, CPixels* image);
TNoticeSink SetNoticeSink(TNoticeSink sink);

// Packed device-independent bitmaps: a 40-byte header, the colour table, the
// rows padded to 4 bytes.
extern const uint32_t GreyColorTable[256];
uint64_t DIBPaletteSize(const vimage::TBitmapInfoHeader* h);
uint8_t* DIBBits(vimage::TBitmapInfoHeader* h);
uint64_t DIBSize(const vimage::TBitmapInfoHeader* h);
uint64_t DIBImageSize(const vimage::TBitmapInfoHeader* h);
uint64_t CalcDIBSize(int32_t width, int32_t height, uint32_t bits);
void InitBitmapInfo(vimage::TBitmapInfoHeader* h, uint32_t width, uint32_t height, uint32_t bits,
                    BOOLEAN clear);

// The texts the New FITS Header tool keeps for new headers.
struct TNewHeaderTexts {
  char RA[32];
  char Dec[32];
  char Origin[68];
};
extern TNewHeaderTexts NewHeaderTexts;
// Called after building a header when an automatic refresh changed a value
// of the new-header settings or texts (the window that shows them installs it).
extern void (*NewHeaderRefreshed)();

// Optics of plate solving: missing scales, pixel sizes and focal length of an
// image filled from each other and from the settings.
void GetPlateParameters(CPixels* image, double* scaleX, double* scaleY, double* pixelX,
                        double* pixelY, uint32_t* binX, uint32_t* binY, double* focal, double* ra,
                        double* dec);
double GetScale(double pixelSize, uint32_t binning, double focalLength);
// 0 for a zero binning or a non-finite result.
double GetSize(double scale, uint32_t binning, double focalLength);
// 0 for a zero scale or a non-finite result.
double GetFocalLength(double pixelSize, double scale, uint32_t binning);
bool TestAccuracy(uint32_t n, double v);
// Pairs of this image's stars with the other's under t (list of qcat::CStarPairListElem).
void CollectStarPairs(CPixels* image, CPixels* other, const qcat::CAstrometryData& t,
                      vlist::CList* pairs);

// The image model's counted module initialiser: the framework modules it
// draws and asks with, then the core library's.
void Init_();

// The swap folder of this process (with its trailing '/'), empty when swapping is off.
const char* SwapFolder();

}  // namespace qimg
