// The light-curve pane: the point table, its statistics and geometry, the
// drawing with legend and selected point, and the mouse (one point, or a band
// of points).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "shell/tavo.h"
#include "internal.h"
#include "photometry/lightcurve.h"
#include "runlib/Storage.h"
#include "runlib/StrConv.h"
#include "views/vfont.h"
#include "views/vgr.h"
#include "win/wingeom.h"

namespace qpmtool {

namespace {

// Without settings these three switches all read as off, so the pane falls back to magnitudes, no
// error bars and no legend column.
bool ShowDeviation() { return Settings() && Settings()->ShowDeviation; }
bool ShowLegend() { return Settings() && Settings()->ShowLegend; }
bool UseFlux() { return Settings() && Settings()->UseFlux; }

// Value and error of curve c of a point.
void CurveValue(const TLightCurvePoint& p, uint32_t c, double* v, double* e) {
  // Any other index falls through to the CMP/CHK pair, so callers pass only scVarCmp to scCmpChk
  // and never the air mass or width entries of Show.
  if (c == scVarCmp) {
    *v = p.VarCmp;
    *e = p.VarCmpError;
  } else if (c == scVarChk) {
    *v = p.VarChk;
    *e = p.VarChkError;
  } else {
    *v = p.CmpChk;
    *e = p.CmpChkError;
  }
}

// A failed conversion leaves the text NaN in the buffer, so callers can measure and print it
// without a test of their own.
void Number(double v, uint32_t decimals, char* out, size_t size) {
  BOOLEAN ok = TRUE;
  Str::FixRealToStrA(v, decimals, uint32_t(size - 1), out, &ok);
  if (!ok) std::snprintf(out, size, "NaN");
}

constexpr uint32_t kAirMassColour = 0xE1C87D, kFWHMXColour = 0x91ADEC, kFWHMYColour = 0xDF95BC;

}  // namespace

// Of the three value curves only VAR/CMP starts visible; the other two stay off until the tool box
// switches them on. Air mass and widths start as the settings say, or off without settings.
CLightCurvePane::CLightCurvePane()
    : Capacity(0), Count(0), Points(nullptr), Positions(nullptr), Selected(-1), NetIndex(kNoIndex), Statistics{},
      FWHMMinimum(0), FWHMMaximum(0), FWHMMean(0), AirMassMinimum(0), AirMassMaximum(0), Plot{}, LegendValueX(0),
      Show{},
      XTickCount(0), ValueTickCount(0), FWHMTickCount(0), XTickPos(nullptr), XTickValue(nullptr),
      ValueTickPos(nullptr), ValueTickValue(nullptr), FWHMTickPos(nullptr), FWHMTickValue(nullptr), Anchor{},
      Corner{}, BandShown(0), Target(nullptr) {
  dcId = vgr::dcRaster;
  SetGContext(4);
  Show[scVarCmp] = 1;
  if (const appcore::TPhotometrySettings* s = Settings()) {
    Show[scAirMass] = s->ShowAirMass ? 1 : 0;
    Show[scFWHMX] = s->ShowFWHMX ? 1 : 0;
    Show[scFWHMY] = s->ShowFWHMY ? 1 : 0;
  }
}

// Clear comes first because it may still invalidate the band's rectangle, which needs a working
// view.
void CLightCurvePane::Done() {
  Clear();
  view::CView::Done();
}

// Points and Positions are parallel arrays: entry i of one belongs to entry i of the other, so
// both must be resized together. Count is left alone; the caller keeps it within the new capacity.
void CLightCurvePane::Grow(uint32_t capacity) {
  Storage::Reallocate(&Points, uint64_t(capacity) * sizeof(TLightCurvePoint));
  Storage::Reallocate(&Positions, uint64_t(capacity) * sizeof(TLightCurvePos));
  Capacity = capacity;
}

// Makes room for n points and starts counting again at 0. Ticks, statistics and Selected keep
// their old values until Layout or a click renews them, which is why PaintView checks Selected
// against Count.
void CLightCurvePane::Reset(uint32_t n) {
  EraseBand();
  Grow(n);
  Count = 0;
}

void CLightCurvePane::AddPoint(const TLightCurvePoint& p) {
  // Growth is by ten: after Reset(25) the 26th point raises the capacity to 35. The arrays may
  // move here, so p must not refer to an element of Points itself.
  if (Count == Capacity) Grow(Capacity + 10);
  Points[Count] = p;
  TLightCurvePos& q = Positions[Count];
  // A coordinate of -1 means not placed, and painting and band selection skip such an entry; the
  // error heights start at 0. Real positions appear only when Layout runs after the last point is
  // added.
  q = TLightCurvePos{-1, -1, 0, -1, 0, -1, 0, -1, -1, -1};
  ++Count;
}

// Returns the pane to its empty state but keeps Show, Plot and NetIndex, so new points can be
// added with the same curves switched on.
void CLightCurvePane::Clear() {
  EraseBand();
  Selected = -1;
  Capacity = Count = 0;
  Storage::Free(&Points);
  Storage::Free(&Positions);
  SetTicks(&XTickCount, &XTickPos, &XTickValue, 0);
  SetTicks(&ValueTickCount, &ValueTickPos, &ValueTickValue, 0);
  SetTicks(&FWHMTickCount, &FWHMTickPos, &FWHMTickValue, 0);
  for (TCurveStatistics& s : Statistics) s = TCurveStatistics{};
  FWHMMinimum = FWHMMaximum = FWHMMean = AirMassMinimum = AirMassMaximum = 0;
}

// Count and both arrays change together, because the painting loops trust the count for both. The
// caller must fill all n positions and values afterwards.
void CLightCurvePane::SetTicks(uint32_t* count, int32_t** pos, double** value, uint32_t n) {
  *count = n;
  Storage::Reallocate(pos, uint64_t(n) * sizeof(int32_t));
  Storage::Reallocate(value, uint64_t(n) * sizeof(double));
}

// Takes the largest value among the shown curves of one point, or -kMissing if none is valid,
// which can't win the maximum in Layout. For 1.2 with error 0.1 and 0.9 with error 0.5 the result
// is 1.4 with errors and 1.2 without.
double CLightCurvePane::GetPointHigh(uint32_t i, bool withErrors) const {
  double best = -kMissing;
  for (uint32_t c = scVarCmp; c <= scCmpChk; ++c) {
    double v, e;
    CurveValue(Points[i], c, &v, &e);
    if (!Show[c] || !IsValid(v)) continue;
    best = std::max(best, withErrors ? v + e : v);
  }
  return best;
}

// Mirror of GetPointHigh: the errors are subtracted, and kMissing is returned when no shown curve
// has a valid value. The same two values give 0.4 with errors and 0.9 without.
double CLightCurvePane::GetPointLow(uint32_t i, bool withErrors) const {
  double best = kMissing;
  for (uint32_t c = scVarCmp; c <= scCmpChk; ++c) {
    double v, e;
    CurveValue(Points[i], c, &v, &e);
    if (!Show[c] || !IsValid(v)) continue;
    best = std::min(best, withErrors ? v - e : v);
  }
  return best;
}

// Works only on what is shown; a hidden curve keeps its earlier figures, so Layout must run again
// after a curve is switched on. Layout relies on the width and air mass limits set here for its
// scales.
void CLightCurvePane::ComputeStatistics() {
  for (uint32_t c = scVarCmp; c <= scCmpChk; ++c) {
    if (!Show[c]) continue;
    double lo = kMissing, hi = -kMissing, sum = 0, errors = 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i < Count; ++i) {
      double v, e;
      CurveValue(Points[i], c, &v, &e);
      // An invalid value also drops its error, so both means are divided by the same n.
      if (!IsValid(v)) continue;
      if (v < lo) lo = v;
      if (v > hi) hi = v;
      sum += v;
      errors += e;
      ++n;
    }
    // With no valid value all figures become 0 instead of a division by zero.
    Statistics[c] = n ? TCurveStatistics{lo, hi, sum / n, errors / n} : TCurveStatistics{};
  }
  if (Show[scFWHMX] || Show[scFWHMY]) {
    // Both directions go into one set of figures because they share one axis. Widths 2.0 and 2.4
    // in X and 2.2 in Y give minimum 2.0, maximum 2.4 and mean 2.2.
    double lo = 1e6, hi = 0, sum = 0;
    uint32_t n = 0;
    auto pool = [&](double f) {
      // Written as a negated comparison so that NaN is rejected together with zero and negative
      // widths.
      if (!(f > 0)) return;
      lo = std::min(lo, f);
      hi = std::max(hi, f);
      sum += f;
      ++n;
    };
    for (uint32_t i = 0; i < Count; ++i) {
      if (Show[scFWHMX]) pool(Points[i].FWHMX);
      if (Show[scFWHMY]) pool(Points[i].FWHMY);
    }
    FWHMMinimum = lo;
    // A maximum of 0 tells Layout that no width was measured, and it then builds no width axis.
    FWHMMaximum = hi;
    // No width measured: nothing to average.
    FWHMMean = n ? sum / n : 0;
  }
  if (Show[scAirMass]) {
    double lo = 1e6, hi = 0;
    for (uint32_t i = 0; i < Count; ++i)
      if (Points[i].AirMass > 0) {
        lo = std::min(lo, Points[i].AirMass);
        hi = std::max(hi, Points[i].AirMass);
      }
    // No air mass known: nothing to show either way.
    AirMassMinimum = hi > 0 ? lo : 0;
    AirMassMaximum = hi;
  }
}

// Derives the margins from the switches and the legend setting, so it must also be called with an
// unchanged rectangle when one of those changes. Layout comes last because every position depends
// on Plot.
void CLightCurvePane::NewRect(const vcom::CRect& r) {
  view::CView::NewRect(r);
  const bool fwhm = Show[scFWHMX] || Show[scFWHMY], legend = ShowLegend();
  // The left margin doubles to hold a second axis for the widths. Without the legend column the
  // names go in a row above the plot, which needs the higher top margin.
  const int32_t left = SX(fwhm ? 120 : 60), top = SX(legend ? 16 : 24), bottom = SX(40);
  int32_t right = SX(legend ? 120 : 16);
  if (legend) {
    // This system's fonts are wider than the column was made for: it grows to
    // hold its widest label and a value beside it.
    vfont::TFont* font = gc && gc->font ? gc->font : vfont::DefaultFont;
    int32_t label = 0;
    for (const char* t : {"Min air mass", "Max air mass", "Mean Flux", "Diff Mag.", "Mean dev.", "Mean FWHM",
                          "Magnitude", "Neural Net"})
      label = std::max(label, vgr::GetTextW(font, uint32_t(std::strlen(t) - 1), t));
    vfont::TFont* caption = vfont::CaptionFont ? vfont::CaptionFont : font;
    // GetTextW is given the length less one, hence 7 for the eight characters here and 13 for the
    // fourteen of the caption.
    const int32_t value = vgr::GetTextW(font, 7, "-000.000");
    const int32_t column = std::max(label + SX(8) + value, vgr::GetTextW(caption, 13, "Selected point")) + SX(4);
    right = std::max(right, 10 + column);
    // Values start at two thirds of the column, or further right if the widest label needs it.
    // With right 140, label 80 and a gap of 8, two thirds give 86 and the label 88, so 88 is used.
    LegendValueX = std::max((right - 10) / 3 * 2, label + SX(8));
  }
  Plot.Init(left, top, rect.width - left - right, rect.height - top - bottom);
  Layout();
}

// Turns times and values into pixel positions and ticks inside Plot. It must run after any change
// to the points, Plot, Show or the flux and deviation settings, since PaintView and the mouse code
// only read its results. The band goes first because it was drawn over the old positions.
void CLightCurvePane::Layout() {
  EraseBand();
  // One point spans no range to scale, so it gets neither ticks nor a position.
  if (Count < 2) {
    SetTicks(&XTickCount, &XTickPos, &XTickValue, 0);
    SetTicks(&ValueTickCount, &ValueTickPos, &ValueTickValue, 0);
    SetTicks(&FWHMTickCount, &FWHMTickPos, &FWHMTickValue, 0);
    return;
  }
  if (!Show[scVarCmp] && !Show[scVarChk] && !Show[scCmpChk]) return;
  const bool dev = ShowDeviation(), flux = UseFlux();
  // This inner margin keeps the first and last points clear of the plot's left and right edges.
  const int32_t m = SX(6);
  double tmin = Points[0].Time, tmax = Points[0].Time, lo = kMissing, hi = -kMissing;
  for (uint32_t i = 0; i < Count; ++i) {
    tmin = std::min(tmin, Points[i].Time);
    tmax = std::max(tmax, Points[i].Time);
    // With error bars shown the range includes them, so the bars also fit inside the plot.
    lo = std::min(lo, GetPointLow(i, dev));
    hi = std::max(hi, GetPointHigh(i, dev));
  }
  // The legend's figures hold also for a flat curve, which has no scale to draw.
  ComputeStatistics();
  // Also catches a set without any valid value, where lo is still kMissing and hi still -kMissing.
  // Past this test hi2 - lo2 can't be zero in the division below.
  if (!(lo < hi)) return;
  const int32_t L = Plot.left, T = Plot.top, W = Plot.width, H = Plot.height;
  // A pane smaller than its margins leaves no plot; PaintView makes the same test.
  if (W < 1 || H < 1) return;

  // Time axis. All images at one time: one tick, every point in the middle.
  const double xstep = TickStep(tmax - tmin, W, SX(80));
  if (xstep > 0) {
    // The scale puts tmin at L + m and tmax at L + W - m; the first tick is the first multiple of
    // the step not before tmin.
    const double first = std::ceil(tmin / xstep) * xstep, scale = (W - 2 * m) / (tmax - tmin);
    // For times 10.23 to 10.71 and step 0.1 the quotient 4.8 rounds to 5 ticks, 10.3 to 10.7.
    const uint32_t n = uint32_t(std::max(0L, std::lround((tmax - tmin) / xstep)));
    SetTicks(&XTickCount, &XTickPos, &XTickValue, n);
    for (uint32_t i = 0; i < n; ++i) {
      XTickValue[i] = first + i * xstep;
      XTickPos[i] = L + m + Round((i * xstep + first - tmin) * scale);
    }
    for (uint32_t i = 0; i < Count; ++i) Positions[i].X = L + m + Round((Points[i].Time - tmin) * scale);
  } else {
    SetTicks(&XTickCount, &XTickPos, &XTickValue, 1);
    XTickValue[0] = tmin;
    XTickPos[0] = L + W / 2;
    for (uint32_t i = 0; i < Count; ++i) Positions[i].X = L + W / 2;
  }

  // Value axis: larger fluxes higher, larger magnitudes lower.
  const double vstep = TickStep(hi - lo, H, SY(30));
  // The range is widened outwards to whole steps: 1.23 to 1.58 with step 0.1 becomes 1.2 to 1.6,
  // which gives four ticks. The topmost bound gets no tick.
  const double lo2 = std::floor(lo / vstep) * vstep, hi2 = std::ceil(hi / vstep) * vstep;
  const double vscale = H / (hi2 - lo2);
  const uint32_t nv = uint32_t(std::max(0L, std::lround((hi2 - lo2) / vstep)));
  SetTicks(&ValueTickCount, &ValueTickPos, &ValueTickValue, nv);
  // Ticks are placed from the bottom up, so magnitudes count down from hi2. With H 200 and the
  // range 1.2 to 1.6, tick 3 is 1.3 at T + 50, the same height the point formula below gives a
  // magnitude of 1.3.
  for (uint32_t i = 0; i < nv; ++i) {
    ValueTickPos[i] = T + H - Round(i * vstep * vscale);
    ValueTickValue[i] = flux ? lo2 + i * vstep : hi2 - i * vstep;
  }
  for (uint32_t i = 0; i < Count; ++i) {
    // The order of these pointers must match the indices scVarCmp, scVarChk and scCmpChk, as must
    // the member tables in PaintView.
    int32_t* ys[3] = {&Positions[i].VarCmpY, &Positions[i].VarChkY, &Positions[i].CmpChkY};
    int32_t* es[3] = {&Positions[i].VarCmpE, &Positions[i].VarChkE, &Positions[i].CmpChkE};
    for (uint32_t c = scVarCmp; c <= scCmpChk; ++c) {
      double v, e;
      CurveValue(Points[i], c, &v, &e);
      if (!Show[c] || !IsValid(v)) {
        *ys[c] = -1;
        *es[c] = 0;
        continue;
      }
      *ys[c] = flux ? T + H - Round((v - lo2) * vscale) : T + Round((v - lo2) * vscale);
      *es[c] = Round(vscale * e);
    }
  }

  // FWHM axis of its own; one width throughout sits in the middle.
  const bool fwhm = Show[scFWHMX] || Show[scFWHMY];
  // Emptied first, so that no old ticks remain when the widths are switched off or none was
  // measured.
  SetTicks(&FWHMTickCount, &FWHMTickPos, &FWHMTickValue, 0);
  double flo = 0, fscale = 0;
  bool fmiddle = false;
  if (fwhm && FWHMMaximum > 0) {
    const double fstep = TickStep(FWHMMaximum - FWHMMinimum, H, SY(30));
    if (fstep > 0) {
      // Rounded outwards like the value axis: widths 2.1 to 2.9 with step 0.2 give 2.0 to 3.0 and
      // five ticks.
      flo = std::floor(FWHMMinimum / fstep) * fstep;
      const double fhi = std::ceil(FWHMMaximum / fstep) * fstep;
      fscale = H / (fhi - flo);
      const uint32_t nf = uint32_t(std::max(0L, std::lround((fhi - flo) / fstep)));
      SetTicks(&FWHMTickCount, &FWHMTickPos, &FWHMTickValue, nf);
      for (uint32_t i = 0; i < nf; ++i) {
        FWHMTickPos[i] = T + H - Round(i * fstep * fscale);
        FWHMTickValue[i] = flo + i * fstep;
      }
    } else {
      fmiddle = true;
      SetTicks(&FWHMTickCount, &FWHMTickPos, &FWHMTickValue, 1);
      FWHMTickPos[0] = T + H / 2;
      FWHMTickValue[0] = FWHMMinimum;
    }
  }
  // Gives -1 for a hidden or unmeasured width, the mark that the painting skips; larger widths lie
  // higher.
  auto fy = [&](bool shown, double f) {
    if (!shown || !(f > 0) || !(FWHMMaximum > 0)) return -1;
    return fmiddle ? T + H / 2 : T + H - Round((f - flo) * fscale);
  };
  // Air mass 1 lies on the bottom line and the full height stands for at least 2. With H 200 and a
  // maximum of 1.5, the value 1.5 sits 100 pixels up; with a maximum of 3 the scale halves and 3
  // reaches the top. The floor of 2 also prevents a division by zero.
  const double ascale = H / (std::max(2.0, AirMassMaximum) - 1);
  for (uint32_t i = 0; i < Count; ++i) {
    Positions[i].FWHMXY = fy(Show[scFWHMX], Points[i].FWHMX);
    Positions[i].FWHMYY = fy(Show[scFWHMY], Points[i].FWHMY);
    Positions[i].AirMassY =
        Show[scAirMass] && Points[i].AirMass > 0 ? T + H - Round((Points[i].AirMass - 1) * ascale) : -1;
  }
}

// --- drawing --------------------------------------------------------------------

void CLightCurvePane::PaintView(vgr::CDeviceContext* dc) {
  // Later drawing covers earlier, so the order matters: grid, guides, air mass and widths, then
  // the curves, and the band on top of everything.
  dc->SetGCPaperColor(0xFFFFFFFFu);
  dc->SetGCInkColor(0xFFFFFFFFu);
  dc->BoxFill(0, 0, rect.width, rect.height, FALSE);
  const int32_t L = Plot.left, T = Plot.top, W = Plot.width, H = Plot.height;
  if (W < 1 || H < 1) return;
  const appcore::TPhotometrySettings* s = Settings();
  const bool flux = UseFlux(), dev = ShowDeviation(), legend = ShowLegend();
  const bool fwhm = Show[scFWHMX] || Show[scFWHMY];
  vfont::TFont* font = dc->gc.font ? dc->gc.font : vfont::DefaultFont;
  const int32_t th = vgr::GetTextD(font), r = SX(3);
  char t[64];
  dc->SetGCTextColor(0xFF000000u);
  dc->SetGCInkColor(0xFF000000u);
  dc->SetGCInkWidth(1);
  dc->SetGCInkStyle(0);

  // Axes and labels.
  dc->Line(L, T + H, L + W, T + H);
  // A date that would run into the one before it or past the pane's edge is
  // left out (the marks stay).
  int32_t freeX = INT32_MIN;
  // The first label always passes the left test because freeX starts at the smallest integer. A
  // label at 100 that is 50 wide, with a gap of 4, makes the next one wait until 154.
  for (uint32_t i = 0; i < XTickCount; ++i) {
    dc->Line(XTickPos[i], T + H, XTickPos[i], T + H + 4);
    // The large constant part is taken off to keep the labels short: 2450000.5 is printed as
    // 50000.5000.
    Number(XTickValue[i] - 2400000, 4, t, sizeof t);
    const int32_t tw = vgr::GetTextW(font, uint32_t(std::strlen(t) - 1), t);
    if (XTickPos[i] < freeX || XTickPos[i] + tw > rect.width) continue;
    dc->OutTextXY(XTickPos[i], T + H + th, t);
    freeX = XTickPos[i] + tw + SX(4);
  }
  // With widths shown their axis stands at L / 2 and their labels take the left half, so the value
  // labels move to the right of it.
  const int32_t valueX = fwhm ? L / 2 + 10 : 10;
  dc->Line(L, T, L, T + H);
  for (uint32_t i = 0; i < ValueTickCount; ++i) {
    dc->Line(L - 4, ValueTickPos[i], L, ValueTickPos[i]);
    Number(ValueTickValue[i], 3, t, sizeof t);
    dc->OutTextXY(valueX, ValueTickPos[i], t);
  }
  if (fwhm) {
    dc->Line(L / 2, T, L / 2, T + H);
    for (uint32_t i = 0; i < FWHMTickCount; ++i) {
      dc->Line(L / 2 - 4, FWHMTickPos[i], L / 2, FWHMTickPos[i]);
      Number(FWHMTickValue[i], 3, t, sizeof t);
      dc->OutTextXY(10, FWHMTickPos[i], t);
    }
  }
  dc->SetGCFont(vfont::CaptionFont);
  if (fwhm) dc->OutTextXY(10, T - th, "FWHM");
  dc->OutTextXY(valueX, T - th, flux ? "Flux" : "Mag");
  dc->OutTextXY(valueX, T + H + th, "JD");
  // The normal font must come back here, because the widths measured below are for text drawn in
  // it.
  dc->SetGCFont(font);

  // Grid crosses at the inner tick crossings.
  dc->SetGCInkColor(0xD8D8D8);
  // Both loops start at 1 and so leave out the first tick of each axis.
  for (uint32_t i = 1; i < XTickCount; ++i)
    for (uint32_t j = 1; j < ValueTickCount; ++j) {
      dc->Line(XTickPos[i] - 3, ValueTickPos[j], XTickPos[i] + 4, ValueTickPos[j]);
      dc->Line(XTickPos[i], ValueTickPos[j] - 3, XTickPos[i], ValueTickPos[j] + 4);
    }

  // The selected point's guides.
  const bool selected = Selected >= 0 && uint32_t(Selected) < Count;
  if (selected) {
    const TLightCurvePos& q = Positions[Selected];
    dc->SetGCInkColor(0xFFBFBFBFu);
    dc->SetGCInkStyle(vgr::isDot);
    dc->SetGCPaperColor(0xFFFFFFFFu);
    int32_t top = T + H - 4;
    // Draws from an axis to the point and remembers the highest y reached, which ends the vertical
    // guide below. The test for a negative y drops curves that are hidden or have no value.
    auto guide = [&](int32_t y, int32_t from) {
      if (y < 0) return;
      dc->Line(from, y, q.X - 4, y);
      top = std::min(top, y);
    };
    guide(q.VarCmpY, L + 4);
    guide(q.VarChkY, L + 4);
    guide(q.CmpChkY, L + 4);
    // Widths are read on their own axis, so their guides start there and not at the value axis.
    guide(q.FWHMXY, L / 2 + 4);
    guide(q.FWHMYY, L / 2 + 4);
    if (top < T + H - 4) dc->Line(q.X, T + H - 4, q.X, top + 4);
    dc->SetGCInkStyle(0);
  }

  // Air mass and widths under the curves.
  auto dots = [&](uint32_t colour, int32_t TLightCurvePos::*y) {
    dc->SetGCPaperColor(colour);
    dc->SetGCInkColor(colour);
    for (uint32_t i = 0; i < Count; ++i)
      if (Positions[i].*y != -1) dc->CircleFill(Positions[i].X, Positions[i].*y, r, FALSE);
  };
  if (Show[scAirMass]) dots(kAirMassColour, &TLightCurvePos::AirMassY);
  if (Show[scFWHMX]) dots(kFWHMXColour, &TLightCurvePos::FWHMXY);
  if (Show[scFWHMY]) dots(kFWHMYColour, &TLightCurvePos::FWHMYY);

  // The legend: a column right of the plot, or one row above it.
  const int32_t x0 = L + W + 10, w = std::max((rect.width - x0) / 3 * 2, LegendValueX);
  // One fixed step for all names keeps the row evenly spaced.
  const int32_t rowStep = vgr::GetTextW(font, 7, "AIR MASS") + 8 * r;
  int32_t ly = T, rowX = L;
  // Each call moves ly or rowX on, so the order of calls is the order on screen. The legend lines
  // and the selected point's items continue from the same two positions.
  auto entry = [&](const char* name, uint32_t colour) {
    dc->SetGCPaperColor(colour);
    dc->SetGCInkColor(colour);
    if (legend) {
      dc->CircleFill(x0, ly + th / 2, r, FALSE);
      dc->OutTextXY(x0 + 3 * r, ly, name);
      ly += th;
    } else {
      dc->CircleFill(rowX, T - th + th / 2, r, FALSE);
      dc->OutTextXY(rowX + 3 * r, T - th, name);
      rowX += rowStep;
    }
  };
  // Used only with the legend column. It overwrites the shared buffer t.
  auto line = [&](const char* label, double v) {
    Number(v, 3, t, sizeof t);
    dc->OutTextXY(x0, ly, label);
    dc->OutTextXY(x0 + w, ly, t);
    ly += th;
  };
  static const char* const kNames[3] = {"VAR/CMP", "VAR/CHK", "CMP/CHK"};
  const uint32_t colours[3] = {s ? s->ColorVar : 0xDFu, s ? s->ColorChk : 0xDF00DFu, s ? s->ColorCmp : 0xDF00u};
  const uint32_t lights[3] = {s ? s->ColorVarLight : 0xDFu, s ? s->ColorChkLight : 0xDF00DFu,
                              s ? s->ColorCmpLight : 0xDF00u};
  for (uint32_t c = scVarCmp; c <= scCmpChk; ++c) {
    if (!Show[c]) continue;
    entry(kNames[c], colours[c]);
    if (legend) {
      const TCurveStatistics& st = Statistics[c];
      line(flux ? "Mean Flux" : "Mean Mag.", st.Mean);
      line(flux ? "Min Flux" : "Min Mag.", st.Minimum);
      line(flux ? "Max Flux" : "Max Mag.", st.Maximum);
      line(flux ? "Diff Flux" : "Diff Mag.", st.Maximum - st.Minimum);
      line("Mean dev.", st.MeanError);
      ly += th;
    }
    dc->SetGCPaperColor(colours[c]);
    // Error bars are lines in the ink colour, so they take the curve's light colour while the
    // paper colour stays the full one.
    dc->SetGCInkColor(dev ? lights[c] : colours[c]);
    int32_t TLightCurvePos::*ys[3] = {&TLightCurvePos::VarCmpY, &TLightCurvePos::VarChkY, &TLightCurvePos::CmpChkY};
    int32_t TLightCurvePos::*es[3] = {&TLightCurvePos::VarCmpE, &TLightCurvePos::VarChkE, &TLightCurvePos::CmpChkE};
    for (uint32_t i = 0; i < Count; ++i) {
      // The error is already in pixels and is half the bar's height, measured from the point both
      // ways.
      const int32_t x = Positions[i].X, y = Positions[i].*ys[c], e = Positions[i].*es[c];
      if (y == -1) continue;
      if (dev) {
        dc->Line(x, y - e, x, y + e);
        dc->Line(x - r, y - e, x + r, y - e);
        dc->Line(x - r, y + e, x + r, y + e);
      }
      dc->CircleFill(x, y, r, FALSE);
    }
  }
  if (Show[scAirMass]) {
    entry("AIR MASS", kAirMassColour);
    if (legend) {
      line("Min air mass", AirMassMinimum);
      line("Max air mass", AirMassMaximum);
      ly += th;
    }
  }
  if (Show[scFWHMX]) entry("FWHM-X", kFWHMXColour);
  if (Show[scFWHMY]) entry("FWHM-Y", kFWHMYColour);
  if (fwhm && legend) {
    line("Min FWHM", FWHMMinimum);
    line("Max FWHM", FWHMMaximum);
    line("Mean FWHM", FWHMMean);
    ly += th;
  }

  // The selected point's values and the network's index.
  dc->SetGCTextColor(0xFF000000u);
  // The least distance between two items in the row above the plot: w 90 gives 120.
  const int32_t itemStep = 4 * w / 3;
  // With the legend an item is one more line of the column; without it, it follows the curve names
  // in the row above the plot.
  auto item = [&](const char* label, double v) {
    Number(v, 3, t, sizeof t);
    if (legend) {
      line(label, v);
      return;
    }
    char text[96];
    std::snprintf(text, sizeof text, "%s:  %s", label, t);
    dc->OutTextXY(rowX, T - th, text);
    // A long text widens its own step so that the next item doesn't overlap it: 130 pixels with r
    // 3 take 136 instead of 120.
    rowX += std::max(itemStep, vgr::GetTextW(font, uint32_t(std::strlen(text) - 1), text) + 2 * r);
  };
  if (selected) {
    const TLightCurvePoint& p = Points[Selected];
    if (legend) {
      dc->SetGCFont(vfont::CaptionFont);
      dc->OutTextXY(x0, ly, "Selected point");
      dc->SetGCFont(font);
      ly += th;
    }
    // The value and error are those of VAR/CMP, whichever curves are shown.
    item(flux ? "Flux" : "Magnitude", p.VarCmp);
    item("Error", p.VarCmpError);
    if (p.AirMass > 0) item("Air Mass", p.AirMass);
    if (p.FWHMX > 0) item("FWHM-x", p.FWHMX);
    if (p.FWHMY > 0) item("FWHM-y", p.FWHMY);
  }
  // Only an index from 0 to 1 is printed; anything else draws no item.
  if (NetIndex >= 0 && NetIndex <= 1) item("Neural Net", NetIndex);

  if (BandShown) {
    const vcom::CRect b = GetBandRect();
    const int32_t x1 = b.left + b.width - 1, y1 = b.top + b.height - 1;
    dc->SetGCInkWidth(1);
    dc->SetGCWriteMode(0);
    // A solid white frame lies under the dotted black one, so the band shows on dark and light
    // drawing alike.
    for (int pass = 0; pass < 2; ++pass) {
      dc->SetGCInkColor(pass ? 0xFF000000u : 0xFFFFFFFFu);
      dc->SetGCInkStyle(pass ? vgr::isDot : 0);
      dc->Line(b.left, b.top, x1, b.top);
      dc->Line(x1, b.top, x1, y1);
      dc->Line(x1, y1, b.left, y1);
      dc->Line(b.left, y1, b.left, b.top);
    }
    dc->SetGCInkStyle(0);
  }
}

// --- mouse ------------------------------------------------------------------------

vcom::CRect CLightCurvePane::GetBandRect() const {
  // The drag may go in any direction, so the smaller coordinates become the origin; the + 1 counts
  // both corner pixels. Anchor (40, 30) and corner (10, 50) give left 10, top 30, width 31, height
  // 21.
  vcom::CRect b;
  b.Init(std::min(Anchor.x, Corner.x), std::min(Anchor.y, Corner.y), std::abs(Anchor.x - Corner.x) + 1,
         std::abs(Anchor.y - Corner.y) + 1);
  return b;
}

// The rectangle must be invalidated while Anchor and Corner still describe the drawn band.
void CLightCurvePane::EraseBand() {
  if (!BandShown) return;
  InvalidateRect(GetBandRect());
  BandShown = 0;
}

// Sends to Target, or to the owner if none is set; with neither the report is dropped. The number
// goes in the data pointer and in data2, and CPhotometryPane::CurveEvent reads data2.
void CLightCurvePane::Report(uint32_t code, intptr_t number) {
  view::CEventHandler* to = Target ? Target : static_cast<view::CEventHandler*>(owner);
  if (!to) return;
  vcore::TEvent e;
  vcore::InitEvent(&e, vcore::evRequest, code, reinterpret_cast<void*>(number));
  e.data2 = number;
  to->ReceiveEvent(&e);
}

// Reports every point with a drawn VAR/CMP value as inside or outside, so a new band replaces the
// old selection for those points. Points without such a value are not reported. The closing
// cmBandDone lets the receiver refresh once.
void CLightCurvePane::SelectBandPoints() {
  if (!Count || !Positions || !Show[scVarCmp]) return;
  const vcom::CRect b = GetBandRect();
  for (uint32_t i = 0; i < Count; ++i) {
    const TLightCurvePos& q = Positions[i];
    if (q.VarCmpY == -1) continue;
    vcom::TPoint pt{q.X, q.VarCmpY};
    Report(b.InRect(pt) ? cmPointInBand : cmPointOutOfBand, intptr_t(i) + 1);
  }
  Report(cmBandDone, 0);
}

// Press, drag and release work together through Anchor, Corner and BandShown: the press sets the
// anchor, a move shows the band, the release reports its points. The band stays visible until the
// next press, Layout, Reset or Clear.
void CLightCurvePane::ReceiveEvent(vcore::TEvent* e) {
  if (!e->stopped) {
    const int32_t x = int32_t(e->code), y = e->y;
    if (e->type == vcore::evMouseMove && (e->button & vcore::mbLeft)) {
      // Invalidated before and after Corner moves, so that both the old and the new frame are
      // repainted.
      InvalidateRect(GetBandRect());
      Corner = {x, y};
      InvalidateRect(GetBandRect());
      BandShown = 1;
    } else if (e->type == vcore::evButtonUp && BandShown) {
      SelectBandPoints();
    } else if (e->type == vcore::evButtonDown && (e->button & vcore::mbLeft)) {
      // A press that selects nothing takes the old point's guides away too.
      if (Selected >= 0) InvalidateView();
      Selected = -1;
      vcom::TPoint pt{x, y};
      if (Plot.InRect(pt) && Count && Positions) {
        for (uint32_t i = 0; i < Count; ++i) {
          // Each point owns the strip up to the midpoints to its neighbours, which needs points in
          // rising X order. At X 10, 30 and 70 the middle one owns 20 to 50; a click at exactly 20
          // goes to the first point, as the loop stops at the first match.
          const int32_t from = i == 0 ? 0 : (Positions[i - 1].X + Positions[i].X) / 2;
          const int32_t to = i + 1 == Count ? rect.width - 1 : (Positions[i].X + Positions[i + 1].X) / 2;
          if (x >= from && x <= to) {
            // Must be set before the report, because the receiver reads Selected from this pane.
            Selected = int32_t(i);
            Report((e->keyFlags & 1) ? cmPointToggled : cmPointSelected, intptr_t(i) + 1);
            InvalidateView();
            break;
          }
        }
      }
      // The old band is invalidated before its corners are overwritten.
      if (BandShown) InvalidateRect(GetBandRect());
      Anchor = Corner = {x, y};
      BandShown = 0;
    }
  }
  view::CView::ReceiveEvent(e);
}

}  // namespace qpmtool
