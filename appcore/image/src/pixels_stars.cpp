// The star operations of the image: they run the frame-level measurements of
// starmeasure.cpp on the image's pixels with the user's settings, under the
// image lock where they touch the star data.
#include <cstring>

#include "shell/tavo.h"
#include "catalog/catalog.h"
#include "image/pixels.h"
#include "image/starmeasure.h"
#include "runlib/Storage.h"

namespace qimg {

namespace {

// Holds the critical section for the length of a scope, so that an early return still leaves it.
struct Locked {
  CRITICAL_SECTION* cs;
  explicit Locked(CRITICAL_SECTION* c) : cs(c) { EnterCriticalSection(cs); }
  ~Locked() { LeaveCriticalSection(cs); }
};

// Null while appcore::PTAVO is not set, so a caller needs a fallback or has to give up.
const appcore::CWorkspace* Settings() {
  return appcore::PTAVO ? &appcore::PTAVO->settings : nullptr;
}

}  // namespace

TStarFrame CPixels::StarFrame() const { return {Data, Width, Depth, BytesPerPixel, DataMax}; }

uint8_t CPixels::Centroid(int32_t x, int32_t y, int32_t r, double k, unsigned n, double* xc,
                          double* yc, double* flux, unsigned* peak, unsigned capacity,
                          unsigned char* region) {
  // There is no SwapIn here: when HasPixels is false the result is 0 and the outputs stay
  // unwritten.
  if (!HasPixels()) return 0;
  return qimg::Centroid(StarFrame(), x, y, r, k, n, xc, yc, flux, peak, capacity, region);
}

void CPixels::CalculateFlux() {
  if (Stars.count == 0) return;
  SwapIn();
  if (!HasPixels()) return;
  const appcore::CWorkspace* s = Settings();
  // Without settings the radius is 0, for which SimpleFlux gives a star flux and background -1 and
  // deviation 0.
  const int32_t r = s ? s->Main.Aperture : 0;
  Locked lock(&Lock);
  qimg::CalculateFlux(StarFrame(), Stars, r);
}

// Photometry and SelectedStar point at elements of the star tree, so they are dropped before the
// tree is disposed of. With updateAstrometry set the notification goes out even if there were no
// stars.
void CPixels::EmptyStars(bool updateAstrometry) {
  if (StarMask) Storage::Free(&StarMask);
  delete Photometry;
  Photometry = nullptr;
  SelectedStar = nullptr;
  {
    // The pairs and the plates' stars go before the stars that point at them.
    Locked lock(&Lock);
    Triangles.DisposeList();
    if (CatalogData) {
      CatalogData->Done();
      delete CatalogData;
      CatalogData = nullptr;
    }
  }
  if (Stars.count) {
    {
      Locked lock(&Lock);
      Marks.DisposeList();
      Stars.DisposeTree();
    }
    HighlightedStar = nullptr;
    Aligned = false;
    CatalogMatched = false;
    PhotometryMeasured = false;
  }
  if (updateAstrometry) NotifyStarsChanged(this);
}

namespace {
TStarsChanged starsChanged = nullptr;
}

// Returns the hook that was set before, so that a caller can put it back; null turns the
// notification off.
TStarsChanged SetStarsChangedHook(TStarsChanged hook) {
  TStarsChanged old = starsChanged;
  starsChanged = hook;
  return old;
}

void NotifyStarsChanged(CPixels* image) {
  if (starsChanged) starsChanged(image);
}

void CPixels::ClearMatchedStars() {
  Locked lock(&Lock);
  vtree::CAVLTreeElem2* e = nullptr;
  for (bool ok = Stars.GetFirst2(&e); ok; ok = Stars.GetNextElem2(e, &e))
    static_cast<qcat::CStarTreeElem*>(e)->CatalogStar = nullptr;
}

// The old stars go first, so a null source, or one with another width, depth or pixel size, leaves
// this image without stars.
void CPixels::CopyStarTree(CPixels* source) {
  EmptyStars(false);
  if (!source || source == this || source->Width != Width || source->Depth != Depth ||
      source->BytesPerPixel != BytesPerPixel)
    return;
  vtree::CAVLTreeElem2* e = nullptr;
  for (bool ok = source->Stars.GetFirst1(&e); ok; ok = source->Stars.GetNextElem1(e, &e)) {
    auto* from = static_cast<qcat::CStarTreeElem*>(e);
    auto* s = new qcat::CStarTreeElem;
    s->X = from->X;
    s->Y = from->Y;
    s->KeyX = from->KeyX;
    s->KeyY = from->KeyY;
    s->Flux = from->Flux;
    s->FluxSerial = from->FluxSerial;
    // The fluxes are copied into a new object, so that the two trees do not share one.
    if (from->Fluxes) s->Fluxes = new qcat::CFluxes(*from->Fluxes);
    Stars.Insert(s);
  }
}

namespace {

void Detect(CPixels* p, int32_t r, double k, int32_t n, bool useMean, bool keepMask, bool add,
            bool parallel) {
  p->SwapIn();
  if (!p->HasPixels()) return;
  // A critical section can be entered again by the thread that holds it, which lets EmptyStars
  // take it a second time below.
  EnterCriticalSection(&p->Lock);
  if (!add) p->EmptyStars(false);
  uint32_t lower = 0;
  if (useMean) {
    // A negative Mean counts as not yet calculated. The lower limit is the mean cut to a whole
    // number, and 0 when useMean is off.
    if (p->Mean < 0) p->CalculateStatistics();
    lower = p->Mean > 0 ? static_cast<uint32_t>(p->Mean) : 0;
  }
  p->StarMaskRefined = false;
  p->PhotometryMeasured = false;
  const uint32_t words = StarMaskWords(p->Width, p->Depth);
  // An added search goes on with the mask it finds; otherwise a zeroed one is made, as the bits
  // are only ever set one by one.
  if (!add || !p->StarMask) {
    if (p->StarMask) Storage::Free(&p->StarMask);
    Storage::Allocate(reinterpret_cast<void**>(&p->StarMask), sizeof(uint32_t) * words);
    std::memset(p->StarMask, 0, sizeof(uint32_t) * words);
  }
  DetectStars(p->StarFrame(), p->Stars, p->StarMask, r, k, n, lower, parallel);
  // RefineStarBitMask and CalculatePhotometry return at once without a mask, so a search meant for
  // photometry has to keep it.
  if (!keepMask) Storage::Free(&p->StarMask);
  LeaveCriticalSection(&p->Lock);
}

}  // namespace

void CPixels::FindStars(int32_t r, double k, int32_t n, bool useMean, bool keepMask, bool add) {
  // Detect has left the lock by now, so the hook runs outside it. It is called even when Detect
  // found no pixels to search.
  Detect(this, r, k, n, useMean, keepMask, add, true);
  NotifyStarsChanged(this);
}

void CPixels::FindStars1C(int32_t r, double k, int32_t n, bool useMean, bool keepMask, bool add) {
  Detect(this, r, k, n, useMean, keepMask, add, false);
  NotifyStarsChanged(this);
}

void CPixels::FindStarsNN(nnet::CNetwork* net, int32_t r, float threshold, bool keepMask) {
  SwapIn();
  if (!HasPixels() || !net) return;
  Locked lock(&Lock);
  EmptyStars(false);
  StarMaskRefined = false;
  PhotometryMeasured = false;
  const uint32_t words = StarMaskWords(Width, Depth);
  // EmptyStars has just freed the old mask, so nothing is lost by overwriting the pointer.
  Storage::Allocate(reinterpret_cast<void**>(&StarMask), sizeof(uint32_t) * words);
  std::memset(StarMask, 0, sizeof(uint32_t) * words);
  DetectStarsNN(StarFrame(), Stars, StarMask, net, r, threshold);
  if (!keepMask) Storage::Free(&StarMask);
  // Here the hook runs while this thread still holds the lock, unlike in FindStars.
  NotifyStarsChanged(this);
}

void CPixels::RefineStarBitMask() {
  if (Stars.count == 0 || !StarMask) return;
  SwapIn();
  if (!HasPixels()) return;
  // Used when there are no settings: inner radius 20, outer radius 30, RMS limit 2 and minimal
  // radius 2.
  TRefineSettings rs{20, 30, 2, 2};
  if (const appcore::CWorkspace* s = Settings())
    rs = {s->Photometry.InnerRadius, s->Photometry.OuterRadius, s->Photometry.AutoRadiusRMSLimit,
          s->Photometry.MinimalAutoRadius};
  Locked lock(&Lock);
  qimg::RefineStarBitMask(StarFrame(), Stars, StarMask, rs);
  StarMaskRefined = true;
}

void CPixels::CalculatePhotometry() {
  if (Stars.count == 0 || !StarMask) return;
  SwapIn();
  if (!HasPixels()) return;
  const appcore::CWorkspace* ws = Settings();
  if (!ws) return;
  const appcore::TPhotometrySettings& ps = ws->Photometry;
  // Each round reads the background around a star with the mask left by the round before, so the
  // rounds build on each other. The first one sets StarMaskRefined, which keeps a later call from
  // refining again.
  if (!StarMaskRefined)
    for (int32_t i = 0; i < ps.StarMaskIterations; i++) RefineStarBitMask();
  if (!Photometry) Photometry = new CPhotometryData;
  // The radii are stored with the results, so a later change of the settings does not alter what
  // these were measured with.
  Photometry->InnerRadius = ps.InnerRadius;
  Photometry->OuterRadius = ps.OuterRadius;
  std::memcpy(Photometry->ApertureRadius, ps.ApertureRadius, sizeof ps.ApertureRadius);
  qimg::TPhotometrySettings s = {};
  s.InnerRadius = ps.InnerRadius;
  s.OuterRadius = ps.OuterRadius;
  std::memcpy(s.ApertureRadius, ps.ApertureRadius, sizeof s.ApertureRadius);
  s.Aperture = ws->Main.Aperture;
  s.FrameKeepOutBorder = ps.FrameKeepOutBorder;
  s.RobustMean = ps.RobustMean != 0;
  s.Gain = Gain;
  {
    Locked lock(&Lock);
    MeasurePhotometry(StarFrame(), Stars, StarMask, s);
  }
  PhotometryMeasured = true;
}

}  // namespace qimg
