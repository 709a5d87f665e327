// The properties an image was handed (by the reader or an operation, gathered
// while its pixels were made) are those it gets when they are counted again
// from its pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/pixels.h"

inline void ExpectPropertiesAsRecounted(qimg::CPixels* q) {
  const double mean = q->Mean, sigma = q->Sigma;
  const uint32_t peak = q->HistogramPeak, mode = q->Mode, low = q->Low, high = q->High, bits = q->Bits;
  const std::vector<uint32_t> bins(q->Histogram, q->Histogram + 512);
  q->CalculateNewProperties();
  EXPECT_EQ(q->Mean, mean);
  EXPECT_EQ(q->Sigma, sigma);
  EXPECT_EQ(q->Bits, bits);
  EXPECT_EQ(q->HistogramPeak, peak);
  EXPECT_EQ(q->Mode, mode);
  EXPECT_EQ(q->Low, low);
  EXPECT_EQ(q->High, high);
  EXPECT_EQ(std::vector<uint32_t>(q->Histogram, q->Histogram + 512), bins);
}
