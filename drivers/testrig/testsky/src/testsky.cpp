/*
 * Draws stars from a seed and renders them into 16-bit images. Creation takes each star's position
 * and flux from one running generator state; later calls may change the widths or append stars,
 * while rendering only reads the list. Plain and shifted rendering share one path, which sums
 * light in doubles per binned pixel and converts to integers last. The caller owns the sky until
 * TestSkyFree.
 */
#include "testsky/testsky.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

struct TestSky {
  uint32_t width, height;
  std::vector<TestSkyStar> stars;
};

namespace {

// splitmix64: small, fast and the same everywhere.
uint64_t Next(uint64_t* s) {
  uint64_t z = (*s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
// Keeps the top 53 bits, as many as a double holds exactly, and scales by 2^-53, so the result is
// at least 0 and below 1.
double Uniform(uint64_t* s) { return double(Next(s) >> 11) * (1.0 / 9007199254740992.0); }

// The share of a unit Gaussian's mass between a and b (in sigmas times sqrt 2).
double Mass(double a, double b) { return 0.5 * (std::erf(b) - std::erf(a)); }

}  // namespace

extern "C" {

TestSky* TestSkyCreate(uint64_t seed, uint32_t width, uint32_t height, uint32_t count, double minFlux,
                       double maxFlux, double sigma) {
  // The negated comparisons also reject NaN, which a plain minFlux <= 0 would let through.
  if (!width || !height || !(minFlux > 0) || !(maxFlux >= minFlux) || !(sigma > 0) || !std::isfinite(maxFlux) ||
      !std::isfinite(sigma))
    return nullptr;
  TestSky* sky = new (std::nothrow) TestSky;
  if (!sky) return nullptr;
  sky->width = width;
  sky->height = height;
  // Capped at half the shorter side so the range below can't turn negative: sigma 4 on a 10 x 10
  // sky gives 5, not 12, and puts every star at the centre.
  const double border = std::min(3 * sigma, std::min(width, height) / 2.0);
  uint64_t s = seed;
  for (uint32_t i = 0; i < count; i++) {
    TestSkyStar st;
    // The order of draws (x, y, flux) is part of what a seed means; reordering them changes every
    // sky.
    st.x = border + Uniform(&s) * (width - 2 * border);
    st.y = border + Uniform(&s) * (height - 2 * border);
    // With fluxes 100..10000, a draw of 0.5 gives 1000.
    st.flux = minFlux * std::pow(maxFlux / minFlux, Uniform(&s));
    st.sigma = sigma;
    sky->stars.push_back(st);
  }
  return sky;
}

void TestSkyFree(TestSky* sky) { delete sky; }

int TestSkySetSigma(TestSky* sky, double sigma) {
  if (!sky || !(sigma > 0) || !std::isfinite(sigma)) return 0;
  for (TestSkyStar& st : sky->stars) st.sigma = sigma;
  return 1;
}

int TestSkyAddStar(TestSky* sky, const TestSkyStar* star) {
  if (!sky || !star || !(star->flux > 0) || !(star->sigma > 0) || !std::isfinite(star->x) || !std::isfinite(star->y))
    return 0;
  sky->stars.push_back(*star);
  return 1;
}

uint32_t TestSkyStarCount(const TestSky* sky) { return sky ? uint32_t(sky->stars.size()) : 0; }

int TestSkyGetStar(const TestSky* sky, uint32_t index, TestSkyStar* star) {
  if (!sky || !star || index >= sky->stars.size()) return 0;
  *star = sky->stars[index];
  return 1;
}

int TestSkyRender(const TestSky* sky, double background, uint32_t binX, uint32_t binY, uint32_t x0,
                  uint32_t y0, uint32_t w, uint32_t h, uint16_t* pixels) {
  return TestSkyRenderShifted(sky, background, 0, 0, binX, binY, x0, y0, w, h, pixels);
}

int TestSkyRenderShifted(const TestSky* sky, double background, double dx, double dy, uint32_t binX,
                         uint32_t binY, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint16_t* pixels) {
  if (!sky || !pixels || !binX || !binY || !w || !h || !std::isfinite(background) || !std::isfinite(dx) ||
      !std::isfinite(dy))
    return 0;
  // Widened to 64 bits before multiplying, so a large offset can't wrap and pass the bounds check.
  const uint64_t ux0 = uint64_t(x0) * binX, uy0 = uint64_t(y0) * binY;
  const uint64_t uw = uint64_t(w) * binX, uh = uint64_t(h) * binY;
  if (ux0 + uw > sky->width || uy0 + uh > sky->height) return 0;
  std::vector<double> sum(size_t(w) * h, background * binX * binY);
  std::vector<double> mx(uw), my(uh);
  // A copy, so the shift leaves the stored star alone.
  for (TestSkyStar st : sky->stars) {
    st.x += dx;
    st.y += dy;
    // Separable: the mass of each column times the mass of each row, within
    // 8 sigma of the centre.
    const double k = 1.0 / (st.sigma * std::sqrt(2.0)), reach = 8 * st.sigma;
    const double lx = std::max(double(ux0), std::floor(st.x - reach)), hx = std::min(double(ux0 + uw), std::ceil(st.x + reach));
    const double ly = std::max(double(uy0), std::floor(st.y - reach)), hy = std::min(double(uy0 + uh), std::ceil(st.y + reach));
    if (lx >= hx || ly >= hy) continue;
    // Entries outside lx..hx keep an earlier star's values; the loops below stay within the same
    // limits.
    for (uint64_t x = uint64_t(lx); x < uint64_t(hx); x++) mx[x - ux0] = Mass((x - st.x) * k, (x + 1 - st.x) * k);
    for (uint64_t y = uint64_t(ly); y < uint64_t(hy); y++) my[y - uy0] = Mass((y - st.y) * k, (y + 1 - st.y) * k);
    for (uint64_t y = uint64_t(ly); y < uint64_t(hy); y++) {
      // With binY 2, unbinned rows 4 and 5 both add to output row 2.
      double* row = &sum[size_t((y - uy0) / binY) * w];
      const double fy = st.flux * my[y - uy0];
      for (uint64_t x = uint64_t(lx); x < uint64_t(hx); x++) row[(x - ux0) / binX] += fy * mx[x - ux0];
    }
  }
  for (size_t i = 0; i < sum.size(); i++) pixels[i] = uint16_t(std::clamp(std::round(sum[i]), 0.0, 65535.0));
  return 1;
}

}  // extern "C"
