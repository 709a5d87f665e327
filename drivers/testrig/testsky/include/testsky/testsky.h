/* A seeded sky for test cameras: stars at sub-pixel positions with Gaussian
   profiles, the same stars for the same seed. Plain C, so that any plug-in
   can draw it. */
#ifndef TESTSKY_TESTSKY_H
#define TESTSKY_TESTSKY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TestSky TestSky;

typedef struct TestSkyStar {
  double x, y;   /* centre in unbinned pixels; pixel (0, 0) covers 0..1 */
  double flux;   /* total counts over the whole profile */
  double sigma;  /* Gaussian width in pixels */
} TestSkyStar;

/* count stars, uniformly over width x height (a border of 3 sigma kept free),
   fluxes log-uniform in minFlux..maxFlux, all of width sigma. Null on bad
   arguments (no size, minFlux > maxFlux or not positive, sigma not positive). */
TestSky* TestSkyCreate(uint64_t seed, uint32_t width, uint32_t height, uint32_t count, double minFlux,
                       double maxFlux, double sigma);
void TestSkyFree(TestSky* sky);
/* Gives every star the width sigma (pixels, above 0), each keeping its flux:
   the sky as a focuser moving through focus blurs it. 0 on bad arguments. */
int TestSkySetSigma(TestSky* sky, double sigma);
uint32_t TestSkyStarCount(const TestSky* sky);
/* 1 with the star, 0 past the last. */
int TestSkyGetStar(const TestSky* sky, uint32_t index, TestSkyStar* star);

/* Draws the sub-frame (x0, y0, w, h, in binned pixels) at binning binX x binY
   into pixels (w * h, rows top-down): each unbinned pixel holds background
   plus every star's flux integrated over the pixel's area; a binned pixel is
   the sum of its unbinned pixels, rounded and clamped to 0..65535. 0 when the
   sub-frame leaves the sky or an argument is bad, else 1. */
int TestSkyRender(const TestSky* sky, double background, uint32_t binX, uint32_t binY, uint32_t x0,
                  uint32_t y0, uint32_t w, uint32_t h, uint16_t* pixels);

/* Adds one star to the sky; 0 on bad arguments. */
int TestSkyAddStar(TestSky* sky, const TestSkyStar* star);

/* The same with every star moved by (dx, dy) unbinned pixels: the sky seen
   by a telescope that is off by that much. */
int TestSkyRenderShifted(const TestSky* sky, double background, double dx, double dy, uint32_t binX,
                         uint32_t binY, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint16_t* pixels);

#ifdef __cplusplus
}
#endif

#endif
