// The light curve: one point per used, measured image, with the three
// differential curves, and the resampler that turns a curve into what the
// light-curve network reads.
#include <algorithm>
#include <cmath>

#include "shell/tavo.h"
#include "numwork/nnet.h"
#include "image/pixels.h"
#include "image/starmeasure.h"
#include "photometry/lightcurve.h"
#include "photometry/photometry.h"

namespace qpmtool {

// Turns measured star fluxes into light-curve points, and a whole curve into one network index.
// BuildLightCurve walks the image list in order; for each used image MakeLightCurvePoint collects
// the variable, comparison and check fluxes, and Differential forms the three pairs, giving
// kMissing where either flux is not positive. ResampleLightCurve then fits the variable-comparison
// values to the network's input length. A row's PointFlag is set only when its point was added,
// which lets the list match rows to points by counting.
void Differential(double fa, double sa, double fb, double sb, bool flux, double* value, double* error) {
  if (!(fa > 0) || !(fb > 0)) {
    *value = kMissing;
    *error = kMissing;
    return;
  }
  if (flux) {
    // For fluxes 1000 with deviation 10 and 100 with deviation 2, the ratio is 10 and the error
    // (0.02 + 0.01) * 10 = 0.3.
    const double r = fa / fb;
    *value = r;
    *error = (sb / fb + sa / fa) * r;
    return;
  }
  // k, about 1.0857, turns a relative error into magnitudes. The same fluxes give -2.5 with an
  // error of 1.0857 * sqrt(0.0005), about 0.024.
  const double k = 2.5 / std::log(10.0);
  *value = -2.5 * std::log10(fa / fb);
  *error = k * std::sqrt((sb / fb) * (sb / fb) + (sa / fa) * (sa / fa));
}

namespace {

void StarFlux(const qcat::CStarTreeElem* star, int32_t aperture, double* flux, double* deviation) {
  *flux = -1;
  *deviation = 0;
  // The flux of -1 stands for no measurement; Differential rejects it and reports kMissing.
  if (!star || !star->Fluxes) return;
  *flux = star->Fluxes->Flux(aperture);
  *deviation = star->Fluxes->FluxDev(aperture);
}

}  // namespace

bool MakeLightCurvePoint(const qimg::CPhotometryData* ph, uint32_t refCount, bool flux, double time, double airMass,
                         TLightCurvePoint* p) {
  p->Time = time;
  StarFlux(ph->Variable, ph->VarAperture, &p->VarFlux, &p->VarFluxDev);
  // The record leaves the deviation alone when the set is incomplete.
  p->CmpFluxDev = 0;
  ph->GetCmpFlux(refCount, &p->CmpFlux, &p->CmpFluxDev);
  StarFlux(ph->Check, ph->ChkAperture, &p->ChkFlux, &p->ChkFluxDev);
  Differential(p->VarFlux, p->VarFluxDev, p->CmpFlux, p->CmpFluxDev, flux, &p->VarCmp, &p->VarCmpError);
  Differential(p->VarFlux, p->VarFluxDev, p->ChkFlux, p->ChkFluxDev, flux, &p->VarChk, &p->VarChkError);
  Differential(p->CmpFlux, p->CmpFluxDev, p->ChkFlux, p->ChkFluxDev, flux, &p->CmpChk, &p->CmpChkError);
  p->AirMass = airMass;
  p->FWHMX = ph->Variable ? ph->Variable->FWHMX : -1;
  p->FWHMY = ph->Variable ? ph->Variable->FWHMY : -1;
  // One valid pair is enough, so an accepted point can still have VarCmp missing; the resampler
  // has to test for that.
  return IsValid(p->VarCmp) || IsValid(p->VarChk) || IsValid(p->CmpChk);
}

// Samples the curve at equal time steps by linear interpolation and scales it to -1..1. The first
// and last VarCmp are used untested, so they must be valid. An empty, flat or zero-length curve
// gives all zeros.
void ResampleLightCurve(uint32_t n, const TLightCurvePoint* p, float* out) {
  std::fill(out, out + kCurveSamples, 0.0f);
  if (n == 0) return;
  double v[kCurveSamples];
  const double t0 = p[0].Time;
  v[0] = p[0].VarCmp;
  v[kCurveSamples - 1] = p[n - 1].VarCmp;
  double lo = std::min(v[0], v[kCurveSamples - 1]), hi = std::max(v[0], v[kCurveSamples - 1]);
  const double step = (p[n - 1].Time - t0) / double(kCurveSamples - 1);
  if (!(step > 0) && !(step < 0)) return;
  uint32_t end = 0;  // the current segment's end point
  double ts = t0, vs = v[0], slope = 0;
  for (uint32_t i = 1; i < kCurveSamples - 1; ++i) {
    const double T = t0 + double(i) * step;
    // Once T reaches the segment's end, the next segment runs from that end to the first valid
    // point later than T; missing points are bridged by the line.
    if (!(T < p[end].Time)) {
      for (uint32_t j = end + 1; j < n; ++j)
        if (IsValid(p[j].VarCmp) && p[j].Time > T) {
          ts = p[end].Time;
          vs = p[end].VarCmp;
          slope = (p[j].VarCmp - vs) / (p[j].Time - ts);
          end = j;
          break;
        }
    }
    v[i] = vs + (T - ts) * slope;
    if (v[i] < lo)
      lo = v[i];
    else if (v[i] > hi)
      hi = v[i];
  }
  if (!(hi > lo)) return;
  // The lowest sample maps to -1 and the highest to 1: between 10 and 14, f is 0.5 and a sample of
  // 11 becomes -0.5.
  const float a = float(lo), f = float(2.0 / (hi - lo));
  for (uint32_t i = 0; i < kCurveSamples; ++i) out[i] = (float(v[i]) - a) * f - 1.0f;
}

bool IsCurveNetwork(const nnet::CNetwork* net) {
  if (!net || net->NLayers < 2 || !net->Layers) return false;
  return net->Layers[0]->n == int(kCurveSamples) && net->Layers[net->NLayers - 1]->n == 1;
}

float NetworkIndex(nnet::CNetwork* net, uint32_t n, const TLightCurvePoint* points) {
  if (!net) return kNoIndex;
  float in[kCurveSamples];
  ResampleLightCurve(n, points, in);
  float out = kNoIndex;
  if (!net->Infer(int(kCurveSamples), in, 1, &out)) return kNoIndex;
  return out;
}

double TickStep(double range, int32_t extent, int32_t spacing) {
  if (extent < 1 || spacing < 1 || !(range > 0)) return 0;
  const int32_t n = extent / std::min(spacing, extent);
  const double raw = range / n;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  if (p == 0) return 0;
  // Some slack: a range of Julian dates carries their rounding (1e-10 d), and
  // 0.1 d over five ticks must still count as the 2 x 0.01 it is.
  const double f = raw / p * (1 - 1e-6);
  // A range of 7 over 300 pixels with spacing 100 gives n = 3, raw 2.33, p = 1 and so a step of 5.
  // Rounding upwards keeps the ticks from crowding closer than asked.
  return f <= 2 ? 2 * p : f <= 5 ? 5 * p : 10 * p;
}

// --- the list's side -------------------------------------------------------------

void BuildLightCurve(CPhotometryListBox* list, CLightCurvePane* pane, nnet::CNetwork* net, bool flux) {
  pane->Reset(list->Elements.count);
  for (auto* e = static_cast<CPhotometryListElem*>(list->Elements.first); e;
       e = static_cast<CPhotometryListElem*>(e->next)) {
    e->PointFlag = 0;
    const qimg::CPhotometryData* ph = e->Pixels ? e->Pixels->Photometry : nullptr;
    if (!e->Use || !ph) continue;
    TLightCurvePoint p;
    if (!MakeLightCurvePoint(ph, list->ComparisonCount, flux, e->MidTime, e->Pixels->Airmass, &p)) continue;
    pane->AddPoint(p);
    e->PointFlag = 1;
  }
  pane->NetIndex = kNoIndex;
  const uint32_t n = pane->Count;
  // The resampler takes both ends as they are, so they are tested here; fewer than 10 points get
  // no index.
  if (net && n >= 10 && IsValid(pane->Points[0].VarCmp) && IsValid(pane->Points[n - 1].VarCmp))
    pane->NetIndex = NetworkIndex(net, n, pane->Points);
  pane->Selected = -1;
  pane->Layout();
}

void CPhotometryListBox::UpdateLightCurve() {
  CLightCurvePane* pane = Pane ? Pane->LightCurve : nullptr;
  if (!pane) return;
  appcore::CTAVO* app = appcore::PTAVO;
  BuildLightCurve(this, pane, Pane->Network, app && app->settings.Photometry.UseFlux);
  pane->InvalidateView();
}

}  // namespace qpmtool
