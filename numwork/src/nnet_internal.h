// Internal helpers shared by the network's source files.
#pragma once

#include <cstdint>

#include "numwork/nnet.h"

namespace nnet::detail {

// The runtime library's process-wide generator (reseeded from the clock).
CRandomSource* ProcessRandom();

// A repeatable generator (splitmix64); Reseed keeps the sequence going.
class CSeededRandom final : public CRandomSource {
 public:
  explicit CSeededRandom(uint64_t seed) : State(seed) {}
  void Reseed() override {}
  double Rand() override { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  uint32_t Random(uint32_t n) override {
    uint32_t v = static_cast<uint32_t>(Next() >> 32);
    return n ? v % n : v;
  }

 private:
  uint64_t Next() {
    uint64_t z = (State += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t State;
};

inline float Sigmoid(float z) { return 1.0f / (__builtin_expf(-z) + 1.0f); }

// Hidden deltas of layer l for neurons from..n-1, from the deltas cur of the
// layer above; the vector kernels use it for the lanes they leave over.
inline void HiddenDeltasScalar(const CLayer* l, const CLayer* up, const float* cur, float* next, int from) {
  for (int m = from; m < l->n; ++m) {
    float sum = 0.0f;
    for (int j = 0; j < up->n; ++j) sum += up->w[j][m] * cur[j];
    const float s = Sigmoid(l->z[m]);
    next[m] = s * (1.0f - s) * sum;
  }
}

// Vector kernels (nnet_simd.cpp), compiled for their instruction sets.
// Callers choose them by the network's level only.
bool HaveSSE3(TSIMDlevel level);
bool HaveAVX(TSIMDlevel level);

// dst[i] -= eta * src[i]
void StepRowScalar(float* dst, const float* src, float eta, int n);
void StepRowSSE(float* dst, const float* src, float eta, int n);
void StepRowAVX(float* dst, const float* src, float eta, int n);

// Back-propagation bodies; sizes and buffers already checked. They set the
// per-sample gradients, or with accumulate add them straight to the gradient
// sums (the same sums, one pass over memory less).
void BackpropScalar(CNetwork& net, const float* in, const float* target, float* d1, float* d2, bool accumulate);
void BackpropSSE(CNetwork& net, const float* in, const float* target, float* d1, float* d2, bool accumulate);
void BackpropAVX(CNetwork& net, const float* in, const float* target, float* d1, float* d2, bool accumulate);

}  // namespace nnet::detail
