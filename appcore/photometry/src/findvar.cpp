// The variability search: the shown image's stars followed through every
// listed image by their sky position, ranked by the spread of their
// magnitudes (RMS), by runs of same-sign residuals (VDI) or by the light-curve
// network (NET), and drawn as index against magnitude.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "shell/tavo.h"
#include "internal.h"
#include "numwork/nnet.h"
#include "catalog/geometry.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "image/starmeasure.h"
#include "field/field.h"
#include "photometry/lightcurve.h"
#include "photometry/photometry.h"
#include "runlib/Storage.h"
#include "runlib/StrConv.h"
#include "views/vfont.h"
#include "views/vgr.h"
#include "win/wingeom.h"

namespace qpmtool {

namespace {

// The plate solution both ways: pixel to sky and sky back to pixel.
bool PixelToSky(const qimg::CPixels* p, double x, double y, double* ra, double* dec) {
  // An RA of -1.0 or a Dec of 91.0 marks an image without a known centre, for which plane
  // coordinates cannot be turned into a sky position.
  if (!p->Astrometry || p->Astrometry->Empty() || p->RA == -1.0 || p->Dec == 91.0) return false;
  double u, v;
  p->Astrometry->Transform(x, y, &u, &v);
  qcat::XYToRADec(u, v, p->RA, p->Dec, ra, dec);
  return true;
}

// Inverts the linear solution directly: with du = A*dx + B*dy and dv = D*dx + E*dy, the pixel
// offsets follow from the determinant. For A = 2, E = 4, B = D = C = F = 0 and X0 = Y0 = 100, the
// plane point (10, 8) has det = 8 and gives x = 100 + 40/8 = 105 and y = 100 + 16/8 = 102.
bool SkyToPixel(const qimg::CPixels* p, double ra, double dec, double* x, double* y) {
  const qcat::CAstrometryData* a = p->Astrometry;
  if (!a || a->Empty() || p->RA == -1.0 || p->Dec == 91.0) return false;
  double u, v;
  qcat::RADecToXY(ra, dec, p->RA, p->Dec, &u, &v);
  const double det = a->A * a->E - a->B * a->D;
  // A zero determinant means the two pixel axes fall on one line in the sky plane, so no single
  // pixel belongs to the position.
  if (det == 0 || !std::isfinite(det)) return false;
  const double du = u - a->C, dv = v - a->F;
  *x = a->X0 + (a->E * du - a->B * dv) / det;
  *y = a->Y0 + (a->A * dv - a->D * du) / det;
  return std::isfinite(*x) && std::isfinite(*y);
}

// The star's magnitude against the image's mean comparison flux; false when
// either is not positive.
bool Magnitude(const qimg::CPhotometryData* ph, const qcat::CStarTreeElem* s, uint32_t refCount, double* m) {
  if (!s->Fluxes) return false;
  const double f = s->Fluxes->Flux(ph->VarAperture);
  // The flux starts at -1, so a call that leaves it unset ends in the refusal below. The tests are
  // written as !(f > 0) so that NaN is refused too. With f = 50 and fc = 200 the magnitude is -2.5
  // * log10(0.25), about 1.505.
  double fc = -1, sc = 0;
  ph->GetCmpFlux(refCount, &fc, &sc);
  if (!(f > 0) || !(fc > 0)) return false;
  *m = -2.5 * std::log10(f / fc);
  return true;
}

}  // namespace

// Sums the residuals within each run of equal sign, squares the sums and divides their total by n.
// Residuals 1, 2, -1, -1, 1 form runs of 3, -2 and 1, so the index is (9 + 4 + 1) / 5 = 2.8. Slow
// changes build long runs and a large index, while scatter that keeps changing sign cancels little
// but stays small. n must not be 0.
double DetectionIndex(const double* m, uint32_t count, double mean, uint32_t n) {
  double q = 0, run = 0, prev = 0;
  bool first = true;
  for (uint32_t j = 0; j < count; ++j) {
    // A missing magnitude is passed over without ending the run, so a gap between two residuals of
    // the same sign does not split it.
    if (!IsValid(m[j])) continue;
    const double d = m[j] - mean;
    // A run ends where the residual changes between positive and not.
    if (first || (d > 0 && !(prev > 0)) || (!(d > 0) && prev > 0)) {
      if (run != 0) q += run * run;
      run = 0;
    }
    run += d;
    prev = d;
    first = false;
  }
  // The last run has no sign change after it to close it, so it is added here.
  if (run != 0) q += run * run;
  return q / n;
}

// Lists the reference image's stars, measures each one in all usable images and turns its series
// into an index: mode 0 is the RMS, 1 the run index, 2 the network. The record array is resized
// through the caller's pointer and stays the caller's. VarIndex and chkIndex are positions in that
// array, or -1.
void CalculateVariabilityIndexes(CPhotometryListBox* list, CPhotometryListElem* ref, nnet::CNetwork* net,
                                 uint32_t mode, bool logScale, uint32_t maxStars, TVariabilityRecord** records,
                                 uint32_t* count, int32_t* varIndex, int32_t* chkIndex) {
  *count = 0;
  *varIndex = *chkIndex = -1;
  const qimg::CPixels* refImage = ref ? ref->Pixels : nullptr;
  const qimg::CPhotometryData* refPh = refImage ? refImage->Photometry : nullptr;
  // Without photometry, stars or comparison stars there is nothing to rank. The old records are
  // freed, which matches the count of 0 already set.
  if (!(list->State & psPhotometry) || !refPh || !refImage->Stars.count || refPh->ComparisonCount == 0) {
    Storage::Free(records);
    return;
  }
  const uint32_t n = std::min(refImage->Stars.count, maxStars);
  Storage::Reallocate(records, uint64_t(n) * sizeof(TVariabilityRecord));
  // The same comparison count is passed for every image, so that the magnitudes of different
  // images are formed on the same terms.
  const uint32_t refCount = list->ComparisonCount;

  // Every image's mean comparison flux, once.
  struct TImage {
    CPhotometryListElem* Elem;
    double Cmp;  // not above 0: the image gives no magnitudes
  };
  std::vector<TImage> images;
  images.reserve(list->Elements.count);
  for (auto* e = static_cast<CPhotometryListElem*>(list->Elements.first); e;
       e = static_cast<CPhotometryListElem*>(e->next)) {
    const qimg::CPhotometryData* ph = e->Pixels ? e->Pixels->Photometry : nullptr;
    double fc = -1, sc = 0;
    // An image without photometry or comparison stars keeps -1 and is skipped later. It still gets
    // its place in the vector, so that column j always means the j-th list element.
    if (ph && ph->ComparisonCount != 0) ph->GetCmpFlux(refCount, &fc, &sc);
    images.push_back(TImage{e, fc});
  }
  const size_t J = images.size();

  // The stars to follow, with their sky positions.
  struct TStar {
    // The index into *records links the two arrays: this vector is sorted by position further
    // down, while the records keep the order of the tree.
    uint32_t Record;
    double RA, Dec;
    bool Sky;
    double Sum, SumSq;
    uint32_t K;
  };
  std::vector<TStar> stars;
  auto* tree = const_cast<qcat::CStarTree*>(&refImage->Stars);
  vtree::CAVLTreeElem2* cursor = nullptr;
  uint32_t i = 0;
  // i counts every star visited, also those skipped below, because each of them has a record. At
  // most n are taken.
  for (bool more = tree->GetFirst2(&cursor); more && i < n; more = tree->GetNextElem2(cursor, &cursor), ++i) {
    auto* star = static_cast<qcat::CStarTreeElem*>(cursor);
    TVariabilityRecord& r = (*records)[i];
    // The record is filled before any of the skips, so all counted records are initialised: no
    // magnitude, index 0, no role colour and no point.
    r = TVariabilityRecord{star, kMissing, 0, 0xFFFFFFFFu, nullptr};
    // Comparison stars define the zero point of the magnitudes and are not ranked. Their records
    // keep a missing magnitude, which keeps them out of the plot.
    if (refPh->IsSelectedCmp(star)) continue;
    if (star == refPh->Variable) *varIndex = int32_t(i);
    if (star == refPh->Check) *chkIndex = int32_t(i);
    double m0;
    if (!Magnitude(refPh, star, refCount, &m0)) continue;
    r.Magnitude = m0;
    TStar t{i, 0, 0, false, 0, 0, 0};
    // A star without a sky position can be measured in the reference image only, so it ends with
    // fewer than two values and drops out.
    t.Sky = PixelToSky(refImage, star->KeyX, star->KeyY, &t.RA, &t.Dec);
    stars.push_back(t);
  }
  *count = i;

  // Image by image over a block of stars at a time, the stars in the order of
  // their positions, so that one image's star tree stays in the cache while the
  // block is looked up in it and neighbouring look-ups share their paths; each
  // star still sums its magnitudes in list order.
  std::sort(stars.begin(), stars.end(), [&](const TStar& a, const TStar& b) {
    const qcat::CStarTreeElem* sa = (*records)[a.Record].Star;
    const qcat::CStarTreeElem* sb = (*records)[b.Record].Star;
    // X decides between stars of equal Y.
    return sa->KeyY != sb->KeyY ? sa->KeyY < sb->KeyY : sa->KeyX < sb->KeyX;
  });
  constexpr size_t kBlock = 1024;
  // One row per star of the block and one column per image: with 50 images, star 2 of the block in
  // image 7 is at 2 * 50 + 7 = 107. The RMS needs only running sums, so mode 0 allocates nothing.
  std::vector<double> m(mode == 0 ? 0 : std::min(kBlock, stars.size()) * J);
  std::vector<TLightCurvePoint> curve(mode == 2 ? J : 0);
  for (size_t b0 = 0; b0 < stars.size(); b0 += kBlock) {
    const size_t b1 = std::min(stars.size(), b0 + kBlock);
    // The rows are reused for each block, so values of the previous stars must be cleared or they
    // would show up wherever a star is not found.
    std::fill(m.begin(), m.end(), kMissing);
    for (size_t j = 0; j < J; ++j) {
      CPhotometryListElem* e = images[j].Elem;
      const double fc = images[j].Cmp;
      qimg::CPixels* p = e->Pixels;
      if (!p || !p->Photometry || !(fc > 0)) continue;
      // The reference image contributes even when it is not marked for use.
      if (e != ref && !e->Use) continue;
      const auto aperture = p->Photometry->VarAperture;
      for (size_t t = b0; t < b1; ++t) {
        TStar& st = stars[t];
        const qcat::CStarTreeElem* s = (*records)[st.Record].Star;
        // In the reference image the star itself is measured. In the others its sky position is
        // turned into a pixel and the star near it is taken; positions beyond 1e9 are dropped
        // because they would not fit the rounded integers.
        if (e != ref) {
          double x, y;
          if (!st.Sky || !SkyToPixel(p, st.RA, st.Dec, &x, &y) || std::fabs(x) > 1e9 || std::fabs(y) > 1e9) continue;
          qcat::CStarTreeElem* found = nullptr;
          if (!p->Stars.SearchXY(Round(x), Round(y), 2, &found)) continue;
          s = found;
        }
        if (!s->Fluxes) continue;
        const double f = s->Fluxes->Flux(aperture);
        if (!(f > 0)) continue;
        // The same formula as in Magnitude, with the image's comparison flux computed once
        // beforehand instead of for each star.
        const double v = -2.5 * std::log10(f / fc);
        st.Sum += v;
        ++st.K;
        if (mode == 0)
          st.SumSq += v * v;
        else
          m[(t - b0) * J + j] = v;
      }
    }
    for (size_t t = b0; t < b1; ++t) {
      const TStar& st = stars[t];
      TVariabilityRecord& r = (*records)[st.Record];
      // One value has no spread. Setting the magnitude to missing also takes away the one found in
      // the reference image, so the star is not drawn.
      if (st.K < 2) {
        r.Magnitude = kMissing;
        continue;
      }
      const double mean = st.Sum / st.K;
      const double* row = mode == 0 ? nullptr : &m[(t - b0) * J];
      // The RMS comes from the mean of the squares less the square of the mean: magnitudes 1 and 3
      // give 10/2 - 2*2 = 1, so the index is 1.
      if (mode == 0) {
        // A variance that rounds below 0 is 0.
        r.Index = std::sqrt(std::max(0.0, st.SumSq / st.K - mean * mean));
      } else if (mode == 1) {
        // The whole row is passed, missing values included, but the division is by the number of
        // values actually measured.
        r.Index = DetectionIndex(row, uint32_t(J), mean, st.K);
      } else {
        for (size_t j = 0; j < J; ++j) {
          curve[j] = TLightCurvePoint{};
          curve[j].Time = images[j].Elem->MidTime;
          curve[j].VarCmp = row[j];
        }
        // Missing points are cut from both ends of the curve but kept in the middle. With five
        // images and gaps at 0 and 4, a is 1 and b is 4, and the network gets three points.
        // Without a network the index stays 0.
        uint32_t a = 0, b = uint32_t(J);
        while (a < J && !IsValid(curve[a].VarCmp)) ++a;
        while (b > a && !IsValid(curve[b - 1].VarCmp)) --b;
        float index = 0;
        if (net && b > a) {
          index = NetworkIndex(net, b - a, &curve[a]);
          // A network that cannot take the curve ranks nothing.
          if (index == kNoIndex) index = 0;
        }
        r.Index = index;
      }
      // An index of 0 becomes minus infinity here, which Layout recognises and leaves out. Network
      // values are never put on the logarithmic scale.
      if (logScale && mode != 2) r.Index = std::log10(r.Index);
    }
  }
}

namespace {

// The colour of a star named in the field description: its role in the
// first entry that names it; 0xFFFFFFFF when none does.
uint32_t FieldColour(const vlist::CList& fields, const char* name, const appcore::TPhotometrySettings& s) {
  // Unused slots are empty and must not match, hence the test of the first character.
  const auto same = [name](const char* n) { return n[0] && std::strncmp(n, name, 64) == 0; };
  // Within one entry the variable goes before the comparisons and these before the check star; an
  // earlier entry goes before a later one.
  for (const vlist::CListElem* e = fields.first; e; e = e->next) {
    const auto* f = static_cast<const CFieldDescriptionElem*>(e);
    if (same(f->Var)) return s.ColorVar;
    for (const auto& c : f->Cmp)
      if (same(c)) return s.ColorCmp;
    if (same(f->Chk)) return s.ColorChk;
  }
  return 0xFFFFFFFFu;
}

}  // namespace

// Recomputes the records, colours the stars that the field description names, and rebuilds the
// plot. The old points still refer to records that the calculation may have moved or freed, so
// Layout has to follow before anything uses the points.
void CPhotometryListBox::UpdateVariabilityPane() {
  auto* pane = Pane ? dynamic_cast<CFindVarPane*>(Pane->VarPane) : nullptr;
  if (!pane) return;
  const appcore::TPhotometrySettings* s = Settings();
  // Without settings the run index is used on a linear scale, for at most 5000 stars.
  CalculateVariabilityIndexes(this, FindShownElem(), Pane->Network, s ? s->VariabilityDetection : 1, s && s->UseLogScale,
                              s ? s->RMSPaneNumStars : 5000, &pane->Records, &pane->Count, &pane->VarIndex,
                              &pane->ChkIndex);
  if (s && Pane->FieldList.count)
    for (uint32_t i = 0; i < pane->Count; ++i) {
      TVariabilityRecord& r = pane->Records[i];
      if (r.Star && r.Star->Name[0]) r.Colour = FieldColour(Pane->FieldList, r.Star->Name, *s);
    }
  pane->Layout();
  pane->InvalidateView();
}

// --- the point tree ------------------------------------------------------------

int32_t CRMSPointTreeElem::Compare(vtree::CAVLTreeElem* other) {
  // Orders by Y first, so walking the tree goes down the plot from the highest index to the
  // lowest; the keys in ReceiveEvent step in this order. Duplicate separates stars that share a
  // pixel.
  const auto* o = static_cast<const CRMSPointTreeElem*>(other);
  if (Y != o->Y) return Y < o->Y ? -1 : 1;
  if (X != o->X) return X < o->X ? -1 : 1;
  if (Duplicate != o->Duplicate) return Duplicate < o->Duplicate ? -1 : 1;
  return 0;
}

// Finds exactly one pixel and duplicate number by means of a temporary probe with the same three
// keys.
CRMSPointTreeElem* CRMSPointTree::At(int32_t x, int32_t y, int32_t duplicate) {
  CRMSPointTreeElem probe;
  probe.X = x;
  probe.Y = y;
  probe.Duplicate = duplicate;
  vtree::CAVLTreeElem* found = nullptr;
  return Search(&probe, &found) ? static_cast<CRMSPointTreeElem*>(found) : nullptr;
}

// Looks at the pixel itself, then at square rings of growing size, and stops at the first hit. For
// k = 1 that is three pixels above, three below and one on either side. Testing duplicate 0 is
// enough, because Layout numbers the points of a pixel from 0.
BOOLEAN CRMSPointTree::SearchAround(int32_t x, int32_t y, int32_t radius, CRMSPointTreeElem** found) {
  *found = At(x, y, 0);
  for (int32_t k = 1; !*found && k <= radius; ++k) {
    for (int32_t i = x - k; !*found && i <= x + k; ++i) *found = At(i, y - k, 0);
    for (int32_t i = x - k; !*found && i <= x + k; ++i) *found = At(i, y + k, 0);
    for (int32_t j = y - k + 1; !*found && j <= y + k - 1; ++j) *found = At(x - k, j, 0);
    for (int32_t j = y - k + 1; !*found && j <= y + k - 1; ++j) *found = At(x + k, j, 0);
  }
  return *found != nullptr;
}

// --- the pane ------------------------------------------------------------------

CFindVarPane::CFindVarPane()
    : ImageView(nullptr), Records(nullptr), Count(0), VarIndex(-1), ChkIndex(-1), VarPoint(nullptr),
      ChkPoint(nullptr), Plot{}, MagnitudeLow(0), IndexLow(0), XTickCount(0), YTickCount(0), XTickPos(nullptr),
      XTickValue(nullptr), YTickPos(nullptr), YTickValue(nullptr) {
  dcId = vgr::dcRaster;
  SetGContext(4);
}

// Points and records refer to each other, so both sides are cleared together. VarIndex and
// ChkIndex stay, which lets Layout find the marked points again.
void CFindVarPane::DisposePoints() {
  Points.DisposeTree();
  VarPoint = ChkPoint = nullptr;
  for (uint32_t i = 0; i < Count && Records; ++i) Records[i].Point = nullptr;
}

void CFindVarPane::Done() {
  // The points go first, because DisposePoints still writes into the records.
  DisposePoints();
  Storage::Free(&Records);
  Count = 0;
  Storage::Free(&XTickPos);
  Storage::Free(&XTickValue);
  Storage::Free(&YTickPos);
  Storage::Free(&YTickValue);
  view::CView::Done();
}

void CFindVarPane::NewRect(const vcom::CRect& r) {
  view::CView::NewRect(r);
  const int32_t left = SX(40), top = SX(24);
  // The margins leave room for the tick labels and captions. On a very small pane the width or
  // height can fall below 1, which Layout and PaintView both check.
  Plot.Init(left, top, rect.width - left - SX(30), rect.height - top - SX(40));
  Layout();
}

// The first pass finds the ranges of the valid records, the second places one point for each of
// them. Any earlier exit leaves the plot without points.
void CFindVarPane::Layout() {
  DisposePoints();
  if (Count < 2 || !Records) return;
  double mlo = 0, mhi = 0, ilo = 0, ihi = 0;
  bool any = false;
  for (uint32_t i = 0; i < Count; ++i) {
    const TVariabilityRecord& r = Records[i];
    // An index of 0 on the logarithmic scale has no place on the axis.
    if (!IsValid(r.Magnitude) || !std::isfinite(r.Index)) continue;
    if (!any) {
      mlo = mhi = r.Magnitude;
      ilo = ihi = r.Index;
      any = true;
    }
    mlo = std::min(mlo, r.Magnitude);
    mhi = std::max(mhi, r.Magnitude);
    ilo = std::min(ilo, r.Index);
    ihi = std::max(ihi, r.Index);
  }
  // Both axes need a range above 0, since the tick step and the scale are derived from it.
  if (!any || !(mhi > mlo) || !(ihi > ilo) || Plot.width < 1 || Plot.height < 1) return;
  // Widens the range to whole steps and places the ticks. From 0.3 to 2.2 with a step of 0.5, low
  // is 0 and the span 2.5; an extent of 500 pixels gives a scale of 200 and five ticks from 0 to
  // 2.0. The far end itself gets no tick.
  auto axis = [](double lo, double hi, int32_t extent, int32_t spacing, double* low, double* scale, uint32_t* n,
                 int32_t** pos, double** value, bool vertical, int32_t origin) {
    const double step = TickStep(hi - lo, extent, spacing);
    *low = std::floor(lo / step) * step;
    const double span = std::ceil(hi / step) * step - *low;
    *scale = extent / span;
    *n = uint32_t(std::max(0L, std::lround(span / step)));
    Storage::Reallocate(pos, uint64_t(*n) * sizeof(int32_t));
    Storage::Reallocate(value, uint64_t(*n) * sizeof(double));
    for (uint32_t i = 0; i < *n; ++i) {
      (*value)[i] = *low + i * step;
      (*pos)[i] = vertical ? origin - Round(i * step * *scale) : origin + Round(i * step * *scale);
    }
  };
  double ms = 0, is = 0;
  axis(mlo, mhi, Plot.width, SX(40), &MagnitudeLow, &ms, &XTickCount, &XTickPos, &XTickValue, false, Plot.left);
  // The origin is the bottom edge and positions are subtracted from it, because pixel rows grow
  // downwards while the index grows upwards.
  axis(ilo, ihi, Plot.height, SY(30), &IndexLow, &is, &YTickCount, &YTickPos, &YTickValue, true,
       Plot.top + Plot.height);
  for (uint32_t i = 0; i < Count; ++i) {
    TVariabilityRecord& r = Records[i];
    if (!IsValid(r.Magnitude) || !std::isfinite(r.Index)) continue;
    auto* p = new CRMSPointTreeElem;
    // The point holds the address of the record, so it is valid only until the record array is
    // next resized.
    p->Record = &r;
    p->X = Plot.left + Round((r.Magnitude - MagnitudeLow) * ms);
    p->Y = Plot.top + Plot.height - Round((r.Index - IndexLow) * is);
    // Stars on the same pixel get the numbers 0, 1, 2 and so on, so that each has its own key in
    // the tree.
    p->Duplicate = 0;
    while (Points.At(p->X, p->Y, p->Duplicate)) ++p->Duplicate;
    r.Point = p;
    Points.Insert(p);
    // Restores the marks from the indexes, as the old points were disposed of above.
    if (int32_t(i) == VarIndex)
      VarPoint = p;
    else if (int32_t(i) == ChkIndex)
      ChkPoint = p;
  }
}

// The rectangle encloses the ring of radius 2 * r with one pixel to spare: for r = 3 it starts 7
// pixels before the centre and is 15 wide.
void CFindVarPane::InvalidateMark(const CRMSPointTreeElem* p) {
  if (!p) return;
  const int32_t r = SX(3);
  vcom::CRect q;
  q.Init(p->X - 2 * r - 1, p->Y - 2 * r - 1, 4 * r + 3, 4 * r + 3);
  InvalidateRect(q);
}

// MarkVariable repaints only the new place, so this must be called before it for the old ring to
// be erased.
void CFindVarPane::InvalidateVariableMark() { InvalidateMark(VarPoint); }
void CFindVarPane::InvalidateCheckMark() { InvalidateMark(ChkPoint); }

// Moves the mark to the record of the given star. If the star is not listed or has no point, or
// star is null and no record matches, the mark is gone and the index stays -1.
void CFindVarPane::MarkVariable(qcat::CStarTreeElem* star) {
  VarIndex = -1;
  VarPoint = nullptr;
  for (uint32_t i = 0; i < Count && Records; ++i)
    if (Records[i].Star == star) {
      if (Records[i].Point) {
        VarIndex = int32_t(i);
        VarPoint = Records[i].Point;
        InvalidateMark(VarPoint);
      }
      break;
    }
}

// Does for the check star what MarkVariable does for the variable, with its own index and point.
void CFindVarPane::MarkCheck(qcat::CStarTreeElem* star) {
  ChkIndex = -1;
  ChkPoint = nullptr;
  for (uint32_t i = 0; i < Count && Records; ++i)
    if (Records[i].Star == star) {
      if (Records[i].Point) {
        ChkIndex = int32_t(i);
        ChkPoint = Records[i].Point;
        InvalidateMark(ChkPoint);
      }
      break;
    }
}

void CFindVarPane::PaintView(vgr::CDeviceContext* dc) {
  dc->SetGCPaperColor(0xFFFFFFFFu);
  dc->SetGCInkColor(0xFFFFFFFFu);
  dc->BoxFill(0, 0, rect.width, rect.height, FALSE);
  const int32_t L = Plot.left, T = Plot.top, W = Plot.width, H = Plot.height;
  if (W < 1 || H < 1) return;
  const appcore::TPhotometrySettings* s = Settings();
  vfont::TFont* font = dc->gc.font ? dc->gc.font : vfont::DefaultFont;
  const int32_t th = vgr::GetTextD(font), r = SX(3);
  dc->SetGCInkColor(0xFF000000u);
  dc->SetGCTextColor(0xFF000000u);
  dc->SetGCInkWidth(1);
  dc->Line(L, T, L, T + H);
  dc->Line(L, T + H, L + W, T + H);
  char t[64];
  // Writes into the shared buffer t, so each label must be drawn before the next number is
  // formatted.
  auto number = [&](double v) {
    BOOLEAN ok = TRUE;
    Str::FixRealToStrA(v, 2, sizeof t - 1, t, &ok);
    if (!ok) std::snprintf(t, sizeof t, "NaN");
  };
  // A label that would run into the one before it is left out (the marks stay):
  // on a narrow pane the 40-pixel tick spacing is shorter than a label.
  int32_t freeX = INT32_MIN;
  for (uint32_t i = 0; i < XTickCount; ++i) {
    dc->Line(XTickPos[i], T + H, XTickPos[i], T + H + 4);
    number(XTickValue[i]);
    // A skipped label does not move the limit. With ticks at 40, 80 and 120, labels 50 wide and a
    // gap of 4, the limit becomes 94: the label at 80 is left out and the one at 120 is drawn.
    if (XTickPos[i] < freeX) continue;
    dc->OutTextXY(XTickPos[i], T + H + th + 4, t);
    freeX = XTickPos[i] + vgr::GetTextW(font, uint32_t(std::strlen(t) - 1), t) + SX(4);
  }
  for (uint32_t i = 0; i < YTickCount; ++i) {
    dc->Line(L - 4, YTickPos[i], L, YTickPos[i]);
    number(YTickValue[i]);
    dc->OutTextXY(10, YTickPos[i] - th / 2, t);
  }
  const uint32_t mode = s ? s->VariabilityDetection : 1;
  const char* caption = mode == 0 ? "RMS" : mode == 1 ? "VDI" : "NET";
  dc->SetGCFont(vfont::CaptionFont);
  if (s && s->UseLogScale) {
    dc->OutTextXY(10, T - th, "Log");
    dc->OutTextXY(10, T, caption);
  } else {
    dc->OutTextXY(10, T - th, caption);
  }
  dc->OutTextXY(L + W, T + H + th + 4, "Mag");
  dc->SetGCFont(font);
  const uint32_t star = s ? s->ColorStar : 0xFF7F7F7Fu;
  // Stars without a role are drawn first, so that the coloured ones lie on top where points
  // overlap.
  for (int pass = 0; pass < 2; ++pass) {
    vtree::CAVLTreeElem* e = nullptr;
    for (bool more = Points.GetFirst(&e); more; more = Points.GetNextElem(e, &e)) {
      const auto* p = static_cast<const CRMSPointTreeElem*>(e);
      const uint32_t c = p->Record->Colour;
      if ((c == 0xFFFFFFFFu) != (pass == 0)) continue;
      const uint32_t colour = pass == 0 ? star : c;
      dc->SetGCPaperColor(colour);
      dc->SetGCInkColor(colour);
      dc->CircleFill(p->X, p->Y, r, FALSE);
    }
  }
  // The rings come after all points so that none covers them, and the variable's ring comes last,
  // above that of the check star.
  if (ChkPoint) {
    dc->SetGCInkColor(s ? s->ColorChk : 0xDF00DFu);
    dc->Circle(ChkPoint->X, ChkPoint->Y, 2 * r);
  }
  if (VarPoint) {
    dc->SetGCInkColor(s ? s->ColorVar : 0xDFu);
    dc->Circle(VarPoint->X, VarPoint->Y, 2 * r);
  }
}

// Shows the star in the image view and selects it there. A null point, as when a key steps past
// the end of the plot, does nothing.
void CFindVarPane::Pick(CRMSPointTreeElem* p) {
  if (!p || !ImageView || !ImageView->Pixels) return;
  ImageView->CenterStarInView(p->Record->Star);
  ImageView->SelectStar(p->Record->Star, FALSE, FALSE);
}

void CFindVarPane::ReceiveEvent(vcore::TEvent* e) {
  if (e->stopped) {
    view::CView::ReceiveEvent(e);
    return;
  }
  if (e->type == vcore::evButtonDown && (e->button & vcore::mbLeft)) {
    const vcom::TPoint pt{int32_t(e->code), e->y};
    CRMSPointTreeElem* p = nullptr;
    // A click counts inside the plot area only and takes the nearest ring's point within SX(3)
    // pixels. The event then goes on to the base class.
    if (Plot.InRect(pt) && Points.SearchAround(pt.x, pt.y, SX(3), &p)) Pick(p);
  } else if (e->type & vcore::evKeyMask) {
    // Drops the extension flag and the low byte, leaving the key code and the shift state for the
    // comparisons below.
    const uint32_t k = e->code & ~vcore::kExtended & 0xFFFF00u;
    const bool known = k == 0x2600 || k == 0x2500 || k == 0x2800 || k == 0x2700 || k == 0x12600 || k == 0x12500 ||
                       k == 0x12800 || k == 0x12700 || k == 0x2100 || k == 0x2200;
    if (known) {
      StopEvent(e);
      CRMSPointTreeElem* start = nullptr;
      // The keys move from the star whose role is being edited. If that star has no point the key
      // is still consumed, but nothing moves.
      const uint32_t mode = ImageView ? ImageView->Mode : 0;
      if ((mode & rmVariable) && VarPoint)
        start = VarPoint;
      else if ((mode & rmCheck) && ChkPoint)
        start = ChkPoint;
      if (!start) return;
      const bool back = k == 0x2600 || k == 0x2500 || k == 0x12600 || k == 0x12500 || k == 0x2100;
      // Gives the neighbour in tree order, or null at either end, which also ends the loops below.
      auto step = [&](CRMSPointTreeElem* from) -> CRMSPointTreeElem* {
        vtree::CAVLTreeElem* n = nullptr;
        const BOOLEAN ok = back ? Points.GetPrevElem(from, &n) : Points.GetNextElem(from, &n);
        return ok ? static_cast<CRMSPointTreeElem*>(n) : nullptr;
      };
      CRMSPointTreeElem* target = step(start);
      // With shift, stars that already have a role colour are passed over. The codes 0x2100 and
      // 0x2200 go on until a point lies left of the start, meaning a smaller magnitude than the
      // starting star's.
      if (k & vcore::kShift) {
        while (target && target->Record->Colour != 0xFFFFFFFFu) target = step(target);
      } else if (k == 0x2100 || k == 0x2200) {
        while (target && !(target->X < start->X)) target = step(target);
      }
      Pick(target);
      return;
    }
  }
  view::CView::ReceiveEvent(e);
}

}  // namespace qpmtool
