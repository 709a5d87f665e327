// Assembly of the Marvo raw frame into the caller's image. Sizes and offsets
// in words; callers keep every block inside the raw frame.
#pragma once

#include <cstdint>

// Declares the routines that build the output image from a raw frame, in an exported group and a
// group for use inside the library. Each image routine reads src and fills outW * outH words at
// dst without row padding, so the caller owns both buffers and sizes dst beforehand. The macro
// keeps a symbol visible even when the library is compiled with hidden visibility.
#define CAMUSB2C_EXPORT __attribute__((visibility("default")))

namespace camusb2c {

// These have C++ linkage, so changing a parameter type also changes the exported symbol name.
CAMUSB2C_EXPORT void FlattenIX(const uint16_t* src, uint16_t* dst, int32_t readW, int32_t readH, int32_t xOff,
                               int32_t yOff, int32_t outW, int32_t outH, int32_t overscan);
CAMUSB2C_EXPORT void FlattenIY(const uint16_t* src, uint16_t* dst, int32_t readW, int32_t readH, int32_t xOff,
                               int32_t yOff, int32_t outW, int32_t outH, int32_t overscan);
// Any nonzero sum or saturate counts as true. A zero sum gives the block's average; a nonzero
// saturate makes a block with a 65535 pixel come out as 65535.
CAMUSB2C_EXPORT void FlattenBinIX(const uint16_t* src, uint16_t* dst, int32_t readW, int32_t readH, int32_t binX,
                                  int32_t binY, int32_t xOff, int32_t yOff, int32_t outW, int32_t outH,
                                  int32_t overscan, uint8_t sum, uint8_t saturate);
CAMUSB2C_EXPORT void FlattenBinIY(const uint16_t* src, uint16_t* dst, int32_t readW, int32_t readH, int32_t binX,
                                  int32_t binY, int32_t xOff, int32_t yOff, int32_t outW, int32_t outH,
                                  int32_t overscan, uint8_t sum, uint8_t saturate);
// src holds two planes of readW * readH words, high gain first. A factor of 1024 leaves low-gain
// values unscaled.
CAMUSB2C_EXPORT void CombineWordsToWordCropI(const uint16_t* src, uint16_t* dst, int32_t readW, int32_t readH,
                                             int32_t xOff, int32_t yOff, int32_t outW, int32_t outH,
                                             uint16_t threshold, int32_t factor, int32_t offset);
CAMUSB2C_EXPORT void CombineWordsToWordBinI(const uint16_t* src, uint16_t* dst, int32_t readW, int32_t readH,
                                            int32_t binX, int32_t binY, int32_t xOff, int32_t yOff, int32_t outW,
                                            int32_t outH, uint16_t threshold, int32_t factor, int32_t offset);
CAMUSB2C_EXPORT void OMPSetDynamic();

// The steps of variant 2 that are not exported (rows as CombineWordsToWordCropI).
void ScaledCopy(const uint16_t* src, uint16_t* dst, int32_t readW, int32_t readH, int32_t xOff, int32_t yOff,
                int32_t outW, int32_t outH, int32_t factor, int32_t offset);
// xOff and yOff count binned blocks here, not raw pixels.
void ScaledBin(const uint16_t* src, uint16_t* dst, int32_t readW, int32_t readH, int32_t binX, int32_t binY,
               int32_t xOff, int32_t yOff, int32_t outW, int32_t outH, int32_t factor, int32_t offset);
void PlainBin(const uint16_t* src, uint16_t* dst, int32_t readW, int32_t readH, int32_t binX, int32_t binY,
              int32_t xOff, int32_t yOff, int32_t outW, int32_t outH);
void PlainCopy(const uint16_t* src, uint16_t* dst, int32_t readW, int32_t readH, int32_t xOff, int32_t yOff,
               int32_t outW, int32_t outH);

}  // namespace camusb2c
