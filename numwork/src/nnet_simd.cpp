// 4-wide and 8-wide back-propagation and row kernels. Each function carries
// its own target attribute, so the library runs on any x86-64 processor and
// these are reached only when the network's level says the unit is usable.
#include <cmath>
#include <cstring>

#include "nnet_internal.h"
#include "numwork/nnet.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Computes one training sample's gradients with SSE or AVX and applies gradient steps to weight
// rows. BackpropSSE and BackpropAVX run Forward to fill z and a in the layers, turn the output
// error into deltas, then walk back layer by layer, writing either per-sample gradients or running
// sums. Whole groups of 4 or 8 floats go through vector code and the remainder through scalar
// code. Layer data is loaded and stored unaligned, so the kernels do not depend on block
// alignment.
#define NNET_X86 1
#else
#define NNET_X86 0
#endif

namespace nnet::detail {

#if NNET_X86

bool HaveSSE3(TSIMDlevel level) { return level >= SIMD_SSE3; }
bool HaveAVX(TSIMDlevel level) { return level >= SIMD_AVX; }

namespace {

// exp of 4 floats: clamp, reduce by ln 2, degree-5 polynomial (Cephes expf).
// Plain SSE2, which every x86-64 processor has.
inline __m128 Exp4(__m128 x) {
  const __m128 one = _mm_set1_ps(1.0f);
  x = _mm_min_ps(x, _mm_set1_ps(88.3762626647949f));
  x = _mm_max_ps(x, _mm_set1_ps(-88.3762626647949f));

  // Splits x into n * ln 2 + r, with n = floor(x / ln 2 + 0.5). For x = 1 that is floor(1.94) = 1
  // and r = 0.3069.
  __m128 fx = _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(1.44269504088896341f)), _mm_set1_ps(0.5f));
  __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(fx));
  // Truncation rounds toward zero, so a negative fx can land one too high: -0.94 truncates to 0,
  // which exceeds it, and 1 is subtracted to give -1.
  fx = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, fx), one));  // floor

  // ln 2 is subtracted in two parts, 0.693359375 and -0.000212194440. The first has few
  // significant bits, so its product with n is exact and r keeps its low digits.
  x = _mm_sub_ps(x, _mm_mul_ps(fx, _mm_set1_ps(0.693359375f)));
  x = _mm_sub_ps(x, _mm_mul_ps(fx, _mm_set1_ps(-2.12194440e-4f)));
  __m128 z = _mm_mul_ps(x, x);

  __m128 y = _mm_set1_ps(1.9875691500e-4f);
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(1.3981999507e-3f));
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(8.3334519073e-3f));
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(4.1665795894e-2f));
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(1.6666665459e-1f));
  y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(5.0000001201e-1f));
  y = _mm_add_ps(_mm_mul_ps(y, z), x);
  y = _mm_add_ps(y, one);

  // Builds 2^n by putting n + 127 in the exponent field: n = 1 gives 128 << 23, the bits of 2.0.
  // For x = 1 the result is 1.3591 * 2 = 2.7183.
  __m128i e = _mm_add_epi32(_mm_cvttps_epi32(fx), _mm_set1_epi32(0x7f));
  e = _mm_slli_epi32(e, 23);
  return _mm_mul_ps(y, _mm_castsi128_ps(e));
}

// Output deltas: the sigmoid of whole groups of 4 from Exp4, the rest from
// the library exponential.
inline void OutputDeltas(CLayer* out, const float* target, float* d) {
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 zero = _mm_setzero_ps();
  int j = 0;
  for (int g = 0; g < out->n4; ++g, j += 4) {
    // Forward must have filled z and a. With s = a = 0.8 and target 1 the delta is -0.2 * 0.8 *
    // 0.2 = -0.032.
    __m128 e = Exp4(_mm_sub_ps(zero, _mm_loadu_ps(out->z + j)));
    __m128 s = _mm_div_ps(one, _mm_add_ps(e, one));
    __m128 diff = _mm_sub_ps(_mm_loadu_ps(out->a + j), _mm_loadu_ps(target + j));
    _mm_storeu_ps(d + j, _mm_mul_ps(_mm_mul_ps(diff, s), _mm_sub_ps(one, s)));
  }
  for (; j < out->n; ++j) {
    const float s = Sigmoid(out->z[j]);
    d[j] = (out->a[j] - target[j]) * s * (1.0f - s);
  }
}

inline void Forward(CNetwork& net, const float* in) {
  CLayer* first = net.Layers[0];
  std::memcpy(first->a, in, sizeof(float) * static_cast<size_t>(first->n));
  for (int k = 1; k < net.NLayers; ++k) net.Layers[k]->Forward();
}

// The gradient of weight i of neuron j is delta[j] * ap[i], and that of the bias is delta[j]
// itself. With accumulate, results add to whatever gw and gb hold, so a new sum needs them zeroed
// first; otherwise dw and db are overwritten. The arrays used must already be allocated.
__attribute__((target("sse3"))) void SetGradientsSSE(CLayer* l, const float* delta, bool accumulate) {
  const CLayer* prev = l->Prev;
  const int p = prev->n;
  const float* ap = prev->a;
  for (int j = 0; j < l->n; ++j) {
    const float d = delta[j];
    const __m128 dv = _mm_set1_ps(d);
    int i = 0;
    if (accumulate) {
      float* row = l->gw[j];
      for (int g = 0; g < prev->n4; ++g, i += 4)
        _mm_storeu_ps(row + i, _mm_add_ps(_mm_loadu_ps(row + i), _mm_mul_ps(dv, _mm_loadu_ps(ap + i))));
      for (; i < p; ++i) row[i] += d * ap[i];
      l->gb[j] += d;
    } else {
      float* row = l->dw[j];
      for (int g = 0; g < prev->n4; ++g, i += 4) _mm_storeu_ps(row + i, _mm_mul_ps(dv, _mm_loadu_ps(ap + i)));
      for (; i < p; ++i) row[i] = d * ap[i];
      l->db[j] = d;
    }
  }
}

__attribute__((target("avx"))) void SetGradientsAVX(CLayer* l, const float* delta, bool accumulate) {
  const CLayer* prev = l->Prev;
  const int p = prev->n;
  const float* ap = prev->a;
  for (int j = 0; j < l->n; ++j) {
    const float d = delta[j];
    const __m256 dv = _mm256_set1_ps(d);
    int i = 0;
    if (accumulate) {
      float* row = l->gw[j];
      for (int g = 0; g < prev->n8; ++g, i += 8)
        _mm256_storeu_ps(row + i,
                         _mm256_add_ps(_mm256_loadu_ps(row + i), _mm256_mul_ps(dv, _mm256_loadu_ps(ap + i))));
      // With p = 10 the vector loop covers inputs 0 to 7 and this one 8 and 9.
      for (; i < p; ++i) row[i] += d * ap[i];
      l->gb[j] += d;
    } else {
      float* row = l->dw[j];
      for (int g = 0; g < prev->n8; ++g, i += 8)
        _mm256_storeu_ps(row + i, _mm256_mul_ps(dv, _mm256_loadu_ps(ap + i)));
      for (; i < p; ++i) row[i] = d * ap[i];
      l->db[j] = d;
    }
  }
}

// Hidden deltas of layer l from the deltas cur of the layer above. The sums
// run over the upper neurons in order for every lane, as the scalar form does.
__attribute__((target("sse3"))) void HiddenDeltasSSE(CLayer* l, const CLayer* up, const float* cur,
                                                      float* next) {
  int m = 0;
  alignas(16) float acc[4];
  // Row j of the upper layer holds its weights from all of l, so one load at column m serves four
  // neighbouring neurons.
  for (; m + 4 <= l->n; m += 4) {
    __m128 sum = _mm_setzero_ps();
    for (int j = 0; j < up->n; ++j)
      sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(up->w[j] + m), _mm_set1_ps(cur[j])));
    _mm_store_ps(acc, sum);
    for (int q = 0; q < 4; ++q) {
      const float s = Sigmoid(l->z[m + q]);
      next[m + q] = s * (1.0f - s) * acc[q];
    }
  }
  HiddenDeltasScalar(l, up, cur, next, m);
}

__attribute__((target("avx"))) void HiddenDeltasAVX(CLayer* l, const CLayer* up, const float* cur,
                                                     float* next) {
  int m = 0;
  alignas(32) float acc[8];
  for (; m + 8 <= l->n; m += 8) {
    __m256 sum = _mm256_setzero_ps();
    for (int j = 0; j < up->n; ++j)
      sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(up->w[j] + m), _mm256_set1_ps(cur[j])));
    _mm256_store_ps(acc, sum);
    for (int q = 0; q < 8; ++q) {
      const float s = Sigmoid(l->z[m + q]);
      next[m + q] = s * (1.0f - s) * acc[q];
    }
  }
  HiddenDeltasScalar(l, up, cur, next, m);
}

}  // namespace

// Needs at least two layers, since layer 0 has no z. d1 and d2 must not overlap, and each needs
// room for the widest layer whose deltas it receives.
__attribute__((target("sse3"))) void BackpropSSE(CNetwork& net, const float* in, const float* target, float* d1,
                                                  float* d2, bool accumulate) {
  Forward(net, in);
  const int N = net.NLayers;
  CLayer* out = net.Layers[N - 1];
  OutputDeltas(out, target, d1);
  SetGradientsSSE(out, d1, accumulate);
  float* cur = d1;
  float* next = d2;
  for (int k = N - 2; k >= 1; --k) {
    HiddenDeltasSSE(net.Layers[k], net.Layers[k + 1], cur, next);
    SetGradientsSSE(net.Layers[k], next, accumulate);
    // Swapping spares a copy: with four layers, d1 holds the deltas of layer 3, d2 those of layer
    // 2, then d1 is overwritten with those of layer 1.
    float* t = cur;
    cur = next;
    next = t;
  }
}

__attribute__((target("avx"))) void BackpropAVX(CNetwork& net, const float* in, const float* target, float* d1,
                                                 float* d2, bool accumulate) {
  Forward(net, in);
  const int N = net.NLayers;
  CLayer* out = net.Layers[N - 1];
  OutputDeltas(out, target, d1);
  SetGradientsAVX(out, d1, accumulate);
  float* cur = d1;
  float* next = d2;
  // Stops at 1 because layer 0 has no weights. The walk changes no weights, so the deltas rest on
  // the same values Forward used.
  for (int k = N - 2; k >= 1; --k) {
    HiddenDeltasAVX(net.Layers[k], net.Layers[k + 1], cur, next);
    SetGradientsAVX(net.Layers[k], next, accumulate);
    float* t = cur;
    cur = next;
    next = t;
  }
}

__attribute__((target("sse3"))) void StepRowSSE(float* dst, const float* src, float eta, int n) {
  const __m128 e = _mm_set1_ps(eta);
  int i = 0;
  for (; i + 4 <= n; i += 4)
    _mm_storeu_ps(dst + i, _mm_sub_ps(_mm_loadu_ps(dst + i), _mm_mul_ps(e, _mm_loadu_ps(src + i))));
  for (; i < n; ++i) dst[i] -= eta * src[i];
}

// With eta = 0.1, a dst of 1.0 and a src of 0.5 become 0.95. For n below 8 only the scalar loop
// runs.
__attribute__((target("avx"))) void StepRowAVX(float* dst, const float* src, float eta, int n) {
  const __m256 e = _mm256_set1_ps(eta);
  int i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(dst + i, _mm256_sub_ps(_mm256_loadu_ps(dst + i), _mm256_mul_ps(e, _mm256_loadu_ps(src + i))));
  for (; i < n; ++i) dst[i] -= eta * src[i];
}

#else  // no x86 vector units: the vector names run the scalar code

// Answering false agrees with InitSIMDlevel, which finds no level above SIMD_NONE on these
// processors.
bool HaveSSE3(TSIMDlevel) { return false; }
bool HaveAVX(TSIMDlevel) { return false; }
void BackpropSSE(CNetwork& net, const float* in, const float* target, float* d1, float* d2, bool accumulate) {
  BackpropScalar(net, in, target, d1, d2, accumulate);
}
void BackpropAVX(CNetwork& net, const float* in, const float* target, float* d1, float* d2, bool accumulate) {
  BackpropScalar(net, in, target, d1, d2, accumulate);
}
void StepRowSSE(float* dst, const float* src, float eta, int n) { StepRowScalar(dst, src, eta, n); }
void StepRowAVX(float* dst, const float* src, float eta, int n) { StepRowScalar(dst, src, eta, n); }

#endif

}  // namespace nnet::detail
