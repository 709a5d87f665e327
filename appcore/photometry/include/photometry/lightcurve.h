// Light curves of the photometry tool: the point table built from the image
// list, the pane that draws it, the resampler that feeds the light-curve
// network, the variability search over the field's stars and the learning
// set of classified curves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "basetools/vcom.h"
#include "basetools/vlist.h"
#include "basetools/vtree.h"
#include "runlib/types.h"
#include "views/view.h"

namespace qimg {
class CPhotometryData;
class CImageView;
}
namespace qcat {
class CStarTreeElem;
}
namespace nnet {
class CNetwork;
}

namespace qpmtool {

class CPhotometryListBox;
class CPhotometryListElem;
class CPhotometryPane;
class CLightCurvePane;

// The mark of a missing differential value (magnitude or flux ratio); every
// value at or above it counts as missing.
constexpr double kMissing = 100.0;
// The network index when there is none.
constexpr float kNoIndex = -2.0f;
// What the network and the learning set see of a curve.
constexpr uint32_t kCurveSamples = 512;

// One point of a light curve, in the image list's order.
struct TLightCurvePoint {
  double Time;  // Julian date of mid-exposure
  double VarFlux, VarFluxDev;  // -1: no VAR star with fluxes
  double CmpFlux, CmpFluxDev;  // -1: incomplete comparison set
  double ChkFlux, ChkFluxDev;  // -1: no CHK star with fluxes
  double VarCmp, VarCmpError;  // kMissing when missing
  double VarChk, VarChkError;
  double CmpChk, CmpChkError;
  double AirMass;              // not above 0: unknown
  double FWHMX, FWHMY;         // -1 without VAR star
};
static_assert(sizeof(TLightCurvePoint) == 16 * sizeof(double));

// Screen position of one point; a y of -1 is not drawn.
struct TLightCurvePos {
  int32_t X;
  int32_t VarCmpY, VarCmpE;
  int32_t VarChkY, VarChkE;
  int32_t CmpChkY, CmpChkE;
  int32_t AirMassY;
  int32_t FWHMXY, FWHMYY;
};

inline bool IsValid(double differential) { return differential < kMissing; }

// The differential value of a against b and its error, as magnitudes or as a
// flux ratio; both kMissing unless both fluxes are positive.
void Differential(double fa, double sa, double fb, double sb, bool flux, double* value, double* error);

// The point of one image: fluxes at the record's apertures, the comparison
// mean over refCount stars, the three differentials. False when none of the
// three is valid (the image gives no point).
bool MakeLightCurvePoint(const qimg::CPhotometryData* ph, uint32_t refCount, bool flux, double time, double airMass,
                         TLightCurvePoint* point);

// The var-cmp values of n points resampled to 512 values scaled to -1 .. 1.
// The value of point 0 holds until the first segment is found; a zero time
// step or constant values give all 0.
void ResampleLightCurve(uint32_t n, const TLightCurvePoint* points, float* out);

// The network's output on a stretch of points, kNoIndex when the network
// refuses it (other sizes than 512 inputs and 1 output).
float NetworkIndex(nnet::CNetwork* net, uint32_t n, const TLightCurvePoint* points);
// The table of the list's used, measured images, its network index and its
// layout (the pane is not repainted).
void BuildLightCurve(CPhotometryListBox* list, CLightCurvePane* pane, nnet::CNetwork* net, bool flux);
// Whether a network has the 512 inputs and 1 output the curves need.
bool IsCurveNetwork(const nnet::CNetwork* net);

// One step of an axis for a range over extent pixels with ticks about
// spacing pixels apart: 2, 5 or 10 times a power of ten; 0 for an empty range.
double TickStep(double range, int32_t extent, int32_t spacing);

// Shown curves of the pane.
enum : uint32_t { scVarCmp, scVarChk, scCmpChk, scAirMass, scFWHMX, scFWHMY, scCount };

struct TCurveStatistics {
  double Minimum, Maximum, Mean, MeanError;
};

// Commands of the light-curve tool box and the pane's reports to its owner.
enum : uint32_t {
  cmShowVarCmp = 16521, cmShowVarChk = 16522, cmShowCmpChk = 16523, cmShowAirMass = 16524, cmShowFWHMX = 16525,
  cmShowFWHMY = 16526, cmShowDeviation = 16541, cmShowLegend = 16542, cmUseFlux = 16543,
  cmPointSelected = 16601, cmPointToggled = 16602, cmPointInBand = 16603, cmPointOutOfBand = 16604,
  cmBandDone = 16605,
};

class CLightCurvePane : public view::CView {
 public:
  // The point table.
  uint32_t Capacity, Count;
  TLightCurvePoint* Points;
  TLightCurvePos* Positions;
  int32_t Selected;  // -1: none
  float NetIndex;    // kNoIndex: none

  // Statistics of the last layout.
  TCurveStatistics Statistics[3];
  double FWHMMinimum, FWHMMaximum, FWHMMean;
  double AirMassMinimum, AirMassMaximum;

  vcom::CRect Plot;
  int32_t LegendValueX;  // the legend's values, from the column's left
  uint8_t Show[scCount];
  uint32_t XTickCount, ValueTickCount, FWHMTickCount;
  int32_t* XTickPos;
  double* XTickValue;
  int32_t* ValueTickPos;
  double* ValueTickValue;
  int32_t* FWHMTickPos;
  double* FWHMTickValue;
  vcom::TPoint Anchor, Corner;
  uint8_t BandShown;
  view::CEventHandler* Target;  // gets the point and band reports

  CLightCurvePane();
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void NewRect(const vcom::CRect& r) override;
  void PaintView(vgr::CDeviceContext* dc) override;

  void Reset(uint32_t n);
  void AddPoint(const TLightCurvePoint& p);
  void Clear();
  double GetPointHigh(uint32_t i, bool withErrors) const;
  double GetPointLow(uint32_t i, bool withErrors) const;
  void Layout();
  void EraseBand();
  vcom::CRect GetBandRect() const;
  void SelectBandPoints();

 private:
  void Grow(uint32_t capacity);
  void ComputeStatistics();
  void SetTicks(uint32_t* count, int32_t** pos, double** value, uint32_t n);
  void Report(uint32_t code, intptr_t number);
};

}  // namespace qpmtool

namespace qpmtool {

// One curve of the learning set.
class CLightCurveElem final : public vlist::CBListElem {
 public:
  float Values[kCurveSamples];
  uint8_t IsVar;
};

// The curves the user classified while looking at light curves; its file
// name, once chosen by a successful load or save, makes later saves silent.
class CLightCurveLearningSet {
 public:
  char FileName[260];
  vlist::CBList Curves;
  uint32_t VarCount, NoVarCount;
  view::CView* Owner;

  CLightCurveLearningSet();
  void Add(uint32_t count, const TLightCurvePoint* points, bool isVar);
  void DeleteLast();
  void Load();
  void Save();
  void Dispose();
  // The file's text; the write itself goes through the atomic writer.
  bool WriteTo(const char* path, std::string* error) const;
  // Reads a file into the set; once the header is sound the set is emptied
  // first (replaced) and keeps the curves read before a faulty line.
  bool ReadFrom(const char* path, std::string* fault, bool* replaced);
};

}  // namespace qpmtool

namespace qpmtool {

class CRMSPointTreeElem;

// One examined star of the variability search, in the order of examination.
struct TVariabilityRecord {
  qcat::CStarTreeElem* Star;  // in the reference image
  double Magnitude;           // against the mean comparison flux; kMissing: not plotted
  double Index;
  uint32_t Colour;            // 0xFFFFFFFF: no field-description name
  CRMSPointTreeElem* Point;
};

class CRMSPointTreeElem : public vtree::CAVLTreeElem {
 public:
  TVariabilityRecord* Record;
  int32_t X, Y;
  int32_t Duplicate;
  int32_t Compare(vtree::CAVLTreeElem* other) override;
};

class CRMSPointTree : public vtree::CAVLTree {
 public:
  // The point at (x, y) with duplicate 0, else the first on the square rings
  // of half-size 1 to radius.
  BOOLEAN SearchAround(int32_t x, int32_t y, int32_t radius, CRMSPointTreeElem** found);
  CRMSPointTreeElem* At(int32_t x, int32_t y, int32_t duplicate);
};

// Commands of the variability tool box.
enum : uint32_t {
  cmVarHigher = 16529, cmVarLower = 16530, cmVarUnknownHigher = 16531, cmVarUnknownLower = 16532,
  cmUseRMS = 16533, cmUseVDI = 16534, cmUseNET = 16535, cmUseLogScale = 16536,
};

// The variability search: every examined star as a point of index against
// magnitude; a click or an arrow key picks a star in the image view.
class CFindVarPane : public view::CView {
 public:
  qimg::CImageView* ImageView;
  TVariabilityRecord* Records;
  uint32_t Count;
  int32_t VarIndex, ChkIndex;
  CRMSPointTree Points;
  CRMSPointTreeElem* VarPoint;
  CRMSPointTreeElem* ChkPoint;
  vcom::CRect Plot;
  double MagnitudeLow, IndexLow;
  uint32_t XTickCount, YTickCount;
  int32_t* XTickPos;
  double* XTickValue;
  int32_t* YTickPos;
  double* YTickValue;

  CFindVarPane();
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void NewRect(const vcom::CRect& r) override;
  void PaintView(vgr::CDeviceContext* dc) override;

  void Layout();
  void MarkVariable(qcat::CStarTreeElem* star);
  void MarkCheck(qcat::CStarTreeElem* star);
  void InvalidateVariableMark();
  void InvalidateCheckMark();

 private:
  void Pick(CRMSPointTreeElem* p);
  void InvalidateMark(const CRMSPointTreeElem* p);
  void DisposePoints();
};

// The detection index of the magnitudes m (kMissing entries passed over)
// about their mean: the squared sums of runs of same-sign residuals over n.
double DetectionIndex(const double* m, uint32_t count, double mean, uint32_t n);

// The variability indexes of the stars of the reference element's image (records
// reallocated; count 0 when there is nothing to examine). mode: 0 RMS, 1 VDI,
// 2 network (net may be null: index 0).
class CPhotometryListElem;
void CalculateVariabilityIndexes(CPhotometryListBox* list, CPhotometryListElem* ref, nnet::CNetwork* net,
                                 uint32_t mode, bool logScale,
                                 uint32_t maxStars, TVariabilityRecord** records, uint32_t* count,
                                 int32_t* varIndex, int32_t* chkIndex);

}  // namespace qpmtool
