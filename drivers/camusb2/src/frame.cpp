/*
 * Copies a window of a raw 16-bit frame into a tightly packed image, flipped on one axis and,
 * depending on the function, binned, scaled or merged from two gain planes. The Flatten functions
 * count yOff from the first raw row and skip overscan columns on the left; the others count it
 * from the last raw row and flip the rows. The image functions keep no state between calls.
 * OMPSetDynamic sets the team size for the parallel loops in FlattenBin and the two Combine
 * functions, so it has to run before them.
 */
#include "frame.h"

#include <omp.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>

namespace camusb2c {

namespace {

// Clamping comes before the cast: 70000 becomes 65535, where a bare cast would wrap it to 4464.
inline uint16_t Limit(int64_t v) { return uint16_t(std::clamp<int64_t>(v, 0, 65535)); }

// High gain up to the threshold, else the low gain on the high-gain scale.
inline int64_t Combined(uint16_t h, uint16_t l, uint16_t threshold, int32_t factor, int32_t offset) {
  if (h <= threshold) return h;
  // factor counts in 1/1024: a low value of 1000 with factor 16384 and offset -50 gives 16000 - 50
  // = 15950. The result may leave the 16-bit range, so callers limit it afterwards.
  return ((int64_t(l) * factor) >> 10) + offset;
}

uint16_t Block(const uint16_t* src, int64_t readW, int64_t row, int64_t col, int32_t bx, int32_t by, bool sum,
               bool saturate) {
  uint64_t s = 0;
  for (int32_t b = 0; b < by; b++) {
    const uint16_t* p = src + (row + b) * readW + col;
    for (int32_t a = 0; a < bx; a++) {
      // One full-scale pixel marks the whole block, even when averaging: 65535, 100, 100, 100
      // would otherwise average to an ordinary-looking 16458.
      if (saturate && p[a] == 65535) return 65535;
      s += p[a];
    }
  }
  if (sum) return uint16_t(std::min<uint64_t>(s, 65535));
  // The average drops the fraction, and both bin sizes must be at least 1 or this divides by zero.
  return uint16_t(s / uint64_t(bx * by));
}

void FlattenBin(const uint16_t* src, uint16_t* dst, int32_t readW, int32_t bx, int32_t by, int32_t xOff,
                int32_t yOff, int32_t outW, int32_t outH, int32_t overscan, bool sum, bool saturate, bool mirrorX) {
#pragma omp parallel for schedule(static)
  for (int32_t i = 0; i < outH; i++) {
    // Exactly one axis is reversed: mirrorX keeps the row order and reverses the columns,
    // otherwise the rows are reversed. Each pass writes its own output row, so the threads need no
    // lock.
    uint16_t* o = dst + int64_t(mirrorX ? i : outH - 1 - i) * outW;
    int64_t row = int64_t(yOff + i) * by;
    for (int32_t j = 0; j < outW; j++) {
      // xOff counts blocks but overscan counts raw columns, so only xOff is multiplied by bx.
      uint16_t v = Block(src, readW, row, overscan + int64_t(xOff + j) * bx, bx, by, sum, saturate);
      o[mirrorX ? outW - 1 - j : j] = v;
    }
  }
}

}  // namespace

void FlattenIX(const uint16_t* src, uint16_t* dst, int32_t readW, int32_t, int32_t xOff, int32_t yOff, int32_t outW,
               int32_t outH, int32_t overscan) {
  for (int32_t i = 0; i < outH; i++) {
    // The unnamed parameter is the raw height, not needed here because rows are counted from the
    // top.
    const uint16_t* s = src + int64_t(yOff + i) * readW + overscan + xOff;
    uint16_t* o = dst + int64_t(i) * outW;
    for (int32_t j = 0; j < outW; j++) o[outW - 1 - j] = s[j];
  }
}

void FlattenIY(const uint16_t* src, uint16_t* dst, int32_t readW, int32_t, int32_t xOff, int32_t yOff, int32_t outW,
               int32_t outH, int32_t overscan) {
  for (int32_t i = 0; i < outH; i++)
    std::copy_n(src + int64_t(yOff + i) * readW + overscan + xOff, outW, dst + int64_t(outH - 1 - i) * outW);
}

void FlattenBinIX(const uint16_t* src, uint16_t* dst, int32_t readW, int32_t, int32_t binX, int32_t binY,
                  int32_t xOff, int32_t yOff, int32_t outW, int32_t outH, int32_t overscan, uint8_t sum,
                  uint8_t saturate) {
  FlattenBin(src, dst, readW, binX, binY, xOff, yOff, outW, outH, overscan, sum, saturate, true);
}

void FlattenBinIY(const uint16_t* src, uint16_t* dst, int32_t readW, int32_t, int32_t binX, int32_t binY,
                  int32_t xOff, int32_t yOff, int32_t outW, int32_t outH, int32_t overscan, uint8_t sum,
                  uint8_t saturate) {
  FlattenBin(src, dst, readW, binX, binY, xOff, yOff, outW, outH, overscan, sum, saturate, false);
}

void CombineWordsToWordCropI(const uint16_t* src, uint16_t* dst, int32_t readW, int32_t readH, int32_t xOff,
                             int32_t yOff, int32_t outW, int32_t outH, uint16_t threshold, int32_t factor,
                             int32_t offset) {
  // The low-gain plane follows the high-gain one directly, so src must hold 2 * readW * readH
  // words.
  const uint16_t* low = src + int64_t(readW) * readH;
#pragma omp parallel for schedule(static)
  for (int32_t i = 0; i < outH; i++) {
    // With readH 100, yOff 10 and outH 50, raw rows 40 to 89 are read; row 89 lands in output row
    // 0 and row 40 in row 49.
    int64_t at = int64_t(readH - yOff - outH + i) * readW + xOff;
    uint16_t* o = dst + int64_t(outH - 1 - i) * outW;
    for (int32_t j = 0; j < outW; j++) o[j] = Limit(Combined(src[at + j], low[at + j], threshold, factor, offset));
  }
}

void CombineWordsToWordBinI(const uint16_t* src, uint16_t* dst, int32_t readW, int32_t readH, int32_t binX,
                            int32_t binY, int32_t xOff, int32_t yOff, int32_t outW, int32_t outH, uint16_t threshold,
                            int32_t factor, int32_t offset) {
  const uint16_t* low = src + int64_t(readW) * readH;
#pragma omp parallel for schedule(static)
  for (int32_t i = 0; i < outH; i++) {
    // Offsets count blocks from the bottom: readH 100, binY 4, yOff 2 and outH 10 start at raw row
    // 52 and leave out the last 8 rows.
    int64_t row = int64_t(readH) - int64_t(outH + yOff) * binY + int64_t(i) * binY;
    uint16_t* o = dst + int64_t(outH - 1 - i) * outW;
    for (int32_t j = 0; j < outW; j++) {
      int64_t s = 0;
      for (int32_t b = 0; b < binY; b++) {
        int64_t at = (row + b) * readW + int64_t(xOff + j) * binX;
        // The gain is chosen per pixel, so one block can mix both planes, and offset is added for
        // each low-gain pixel. Only the finished sum is limited.
        for (int32_t a = 0; a < binX; a++) s += Combined(src[at + a], low[at + a], threshold, factor, offset);
      }
      o[j] = Limit(s);
    }
  }
}

// Teams of the processors the plug-in's process may run on (its CPU set):
// libgomp's dynamic teams would shrink every team of the process by the
// 15-minute load average.
void OMPSetDynamic() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call fails if the kernel's mask does not fit cpu_set_t; the online processor count, then
  // 1, stands in, as OpenMP needs a positive team size.
  int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  if (n <= 0) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    n = online > 0 ? int(online) : 1;
  }
  omp_set_dynamic(0);
  // OpenMP keeps this setting per calling thread, so it governs the parallel loops that this
  // thread starts later.
  omp_set_num_threads(n);
}

void ScaledCopy(const uint16_t* src, uint16_t* dst, int32_t readW, int32_t readH, int32_t xOff, int32_t yOff,
                int32_t outW, int32_t outH, int32_t factor, int32_t offset) {
  for (int32_t i = 0; i < outH; i++) {
    const uint16_t* s = src + int64_t(readH - yOff - outH + i) * readW + xOff;
    uint16_t* o = dst + int64_t(outH - 1 - i) * outW;
    for (int32_t j = 0; j < outW; j++) o[j] = Limit(offset + ((int64_t(factor) * s[j]) >> 10));
  }
}

void ScaledBin(const uint16_t* src, uint16_t* dst, int32_t readW, int32_t readH, int32_t binX, int32_t binY,
               int32_t xOff, int32_t yOff, int32_t outW, int32_t outH, int32_t factor, int32_t offset) {
  for (int32_t i = 0; i < outH; i++) {
    int64_t row = int64_t(readH) - int64_t(outH + yOff) * binY + int64_t(i) * binY;
    uint16_t* o = dst + int64_t(outH - 1 - i) * outW;
    for (int32_t j = 0; j < outW; j++) {
      int64_t s = 0;
      for (int32_t b = 0; b < binY; b++)
        for (int32_t a = 0; a < binX; a++) s += src[(row + b) * readW + int64_t(xOff + j) * binX + a];
      // Scale and offset apply once to the block's sum: four pixels of 100 with factor 2048 and
      // offset 10 give 800 + 10 = 810.
      o[j] = Limit(offset + ((int64_t(factor) * s) >> 10));
    }
  }
}

void PlainBin(const uint16_t* src, uint16_t* dst, int32_t readW, int32_t readH, int32_t binX, int32_t binY,
              int32_t xOff, int32_t yOff, int32_t outW, int32_t outH) {
  for (int32_t i = 0; i < outH; i++) {
    int64_t row = int64_t(readH) - int64_t(outH + yOff) * binY + int64_t(i) * binY;
    uint16_t* o = dst + int64_t(outH - 1 - i) * outW;
    for (int32_t j = 0; j < outW; j++) {
      int64_t s = 0;
      for (int32_t b = 0; b < binY; b++)
        for (int32_t a = 0; a < binX; a++) s += src[(row + b) * readW + int64_t(xOff + j) * binX + a];
      // Always a sum, never an average: four pixels of 20000 make 80000, stored as 65535.
      o[j] = Limit(s);
    }
  }
}

void PlainCopy(const uint16_t* src, uint16_t* dst, int32_t readW, int32_t readH, int32_t xOff, int32_t yOff,
               int32_t outW, int32_t outH) {
  for (int32_t i = 0; i < outH; i++)
    std::copy_n(src + int64_t(readH - yOff - outH + i) * readW + xOff, outW, dst + int64_t(outH - 1 - i) * outW);
}

}  // namespace camusb2c
