// Mini-batch training and the scalar back-propagation.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nnet_internal.h"
#include "numwork/nnet.h"
#include "win/windows.h"

namespace nnet {

using detail::Sigmoid;

namespace detail {

namespace {

// Gradient rows of one layer from its delta: dw[j][i] = delta[j] * a_prev[i],
// or added to the sums gw.
void SetGradients(CLayer* l, const float* delta, bool accumulate) {
  // delta must hold l->n values. The weight gradients pair them with the activations of the layer
  // before, so a_prev must still come from the same sample's forward pass.
  const int p = l->Prev->n;
  const float* ap = l->Prev->a;
  for (int j = 0; j < l->n; ++j) {
    const float d = delta[j];
    if (accumulate) {
      float* row = l->gw[j];
      for (int i = 0; i < p; ++i) row[i] += d * ap[i];
      // A bias acts like a weight on a constant input of 1, so its gradient is the delta itself.
      l->gb[j] += d;
    } else {
      float* row = l->dw[j];
      for (int i = 0; i < p; ++i) row[i] = d * ap[i];
      l->db[j] = d;
    }
  }
}

}  // namespace

// Runs one sample forward, then carries the deltas back from the output layer. Weights are only
// read here, so the deltas of every layer belong to the same weights; the change is left to
// UpdateWeights. d1 and d2 swap roles from layer to layer, so both should hold as many floats as
// the widest layer after the input.
void BackpropScalar(CNetwork& net, const float* in, const float* target, float* d1, float* d2, bool accumulate) {
  const int N = net.NLayers;
  CLayer* first = net.Layers[0];
  std::memcpy(first->a, in, sizeof(float) * static_cast<size_t>(first->n));
  for (int k = 1; k < N; ++k) net.Layers[k]->Forward();

  CLayer* out = net.Layers[N - 1];
  for (int j = 0; j < out->n; ++j) {
    const float s = Sigmoid(out->z[j]);
    // This is the derivative of half the squared error with respect to z. With a and s at 0.5 and
    // a target of 1, the delta is -0.5 * 0.25 = -0.125.
    d1[j] = (out->a[j] - target[j]) * s * (1.0f - s);
  }
  SetGradients(out, d1, accumulate);

  float* cur = d1;
  float* next = d2;
  // Stops at layer 1, because layer 0 only holds the input. With two layers the loop does not run
  // at all. After each swap cur holds the deltas just computed, which the next layer down needs as
  // its upper deltas.
  for (int k = N - 2; k >= 1; --k) {
    CLayer* l = net.Layers[k];
    const CLayer* up = net.Layers[k + 1];
    HiddenDeltasScalar(l, up, cur, next, 0);
    SetGradients(l, next, accumulate);
    float* t = cur;
    cur = next;
    next = t;
  }
}

void StepRowScalar(float* dst, const float* src, float eta, int n) {
  // The gradient is subtracted, so a positive eta moves towards a smaller error.
  for (int i = 0; i < n; ++i) dst[i] -= eta * src[i];
}

}  // namespace detail

bool CNetwork::CheckTrainingArgs(int nIn, int nOut) const {
  // The layer count is tested first, so the last layer is not looked up in an empty network. The
  // sizes must match exactly because the passes take their lengths from the layers, not from the
  // caller.
  return NLayers >= 2 && nIn == Layers[0]->n && nOut == Layers[NLayers - 1]->n;
}

// Leaves one sample's gradients in dw and db, replacing the earlier ones, and does not change the
// weights. On a size mismatch it returns false before anything is written.
bool CNetwork::Backpropagate(int nIn, const float* in, int nOut, const float* target, float* delta1, float* delta2) {
  if (!CheckTrainingArgs(nIn, nOut)) return false;
  for (int k = 1; k < NLayers; ++k) Layers[k]->AllocTraining();
  detail::BackpropScalar(*this, in, target, delta1, delta2, false);
  return true;
}

bool CNetwork::BackpropagateSSE(int nIn, const float* in, int nOut, const float* target, float* delta1,
                                float* delta2) {
  if (!CheckTrainingArgs(nIn, nOut)) return false;
  for (int k = 1; k < NLayers; ++k) Layers[k]->AllocTraining();
  // Level decides at run time, with the scalar pass as the fallback for processors without SSE3.
  if (detail::HaveSSE3(Level))
    detail::BackpropSSE(*this, in, target, delta1, delta2, false);
  else
    detail::BackpropScalar(*this, in, target, delta1, delta2, false);
  return true;
}

bool CNetwork::BackpropagateAVX(int nIn, const float* in, int nOut, const float* target, float* delta1,
                                float* delta2) {
  if (!CheckTrainingArgs(nIn, nOut)) return false;
  for (int k = 1; k < NLayers; ++k) Layers[k]->AllocTraining();
  // Tries the widest instruction set first; the order matters where a level satisfies both tests.
  if (detail::HaveAVX(Level))
    detail::BackpropAVX(*this, in, target, delta1, delta2, false);
  else if (detail::HaveSSE3(Level))
    detail::BackpropSSE(*this, in, target, delta1, delta2, false);
  else
    detail::BackpropScalar(*this, in, target, delta1, delta2, false);
  return true;
}

// Steps along the sums in gw and gb, not along dw and db, and does not clear them. The caller
// zeroes them before a batch and scales eta for the batch size.
void CNetwork::UpdateWeights(float eta) {
  const bool avx = detail::HaveAVX(Level), sse = detail::HaveSSE3(Level);
  auto step = avx ? detail::StepRowAVX : sse ? detail::StepRowSSE : detail::StepRowScalar;
  for (int k = 1; k < NLayers; ++k) {
    CLayer* l = Layers[k];
    const int p = l->Prev->n;
    for (int j = 0; j < l->n; ++j) step(l->w[j], l->gw[j], eta, p);
    step(l->b, l->gb, eta, l->n);
  }
}

// Trains for the given number of epochs, changing the weights after each batch. inputs and outputs
// must each hold a valid pointer for every sample. With iterations at zero or below it still
// allocates the training arrays and returns true with the weights unchanged.
bool CNetwork::Learn(int samples, int nIn, float** inputs, int nOut, float** outputs, int batch, float rate,
                     float regularisation, int iterations, void* window) {
  (void)regularisation;  // accepted for the callers' settings; has no effect
  if (!CheckTrainingArgs(nIn, nOut) || samples < 1 || batch < 1 || !inputs || !outputs) return false;

  int m = 0;
  for (int k = 1; k < NLayers; ++k) {
    Layers[k]->AllocTraining();
    // m becomes the width of the widest layer after the input, so either delta buffer can serve
    // any layer when the two swap roles.
    if (Layers[k]->n > m) m = Layers[k]->n;
  }
  if (iterations <= 0) return true;

  auto* d1 = static_cast<float*>(Alloc(static_cast<unsigned>(m) * sizeof(float)));
  auto* d2 = static_cast<float*>(Alloc(static_cast<unsigned>(m) * sizeof(float)));
  std::vector<uint32_t> order(static_cast<size_t>(samples));
  CRandomSource* rnd = RandomSource();

  // Each sample's gradients go straight into the sums.
  auto backprop = [this](const float* in, const float* target, float* a, float* b) {
    if (detail::HaveAVX(Level))
      detail::BackpropAVX(*this, in, target, a, b, true);
    else if (detail::HaveSSE3(Level))
      detail::BackpropSSE(*this, in, target, a, b, true);
    else
      detail::BackpropScalar(*this, in, target, a, b, true);
  };

  for (int e = 0; e < iterations; ++e) {
    DWORD t0 = window ? GetTickCount() : 0;
    // The order starts again from 0, 1, 2 and so on, so an epoch's order does not build on the one
    // before.
    for (int i = 0; i < samples; ++i) order[i] = static_cast<uint32_t>(i);
    for (int i = 0; i < samples; ++i) {
      uint32_t j = rnd->Random(static_cast<uint32_t>(samples));
      uint32_t t = order[i];
      order[i] = order[j];
      order[j] = t;
    }
    // Every sample takes part in each epoch; a short last batch is
    // averaged over its own size.
    for (int start = 0; start < samples; start += batch) {
      // Ten samples in batches of 4 give counts of 4, 4 and 2.
      const int count = samples - start < batch ? samples - start : batch;
      for (int k = 1; k < NLayers; ++k) {
        CLayer* l = Layers[k];
        const int p = l->Prev->n;
        // The passes add to the sums, so without this the gradients of earlier batches would be
        // applied again.
        for (int j = 0; j < l->n; ++j) std::memset(l->gw[j], 0, sizeof(float) * static_cast<size_t>(p));
        std::memset(l->gb, 0, sizeof(float) * static_cast<size_t>(l->n));
      }
      for (int s = start; s < start + count; ++s) {
        const uint32_t idx = order[s];
        backprop(inputs[idx], outputs[idx], d1, d2);
      }
      // Dividing by count turns the sum into a mean: a rate of 0.1 over 4 samples steps by 0.025
      // times the sum.
      UpdateWeights(rate / static_cast<float>(count));
    }
    if (window) {
      // The unsigned difference stays right when the tick counter wraps to zero during an epoch.
      DWORD ms = GetTickCount() - t0;
      // The message is posted, not sent, so training does not wait for the window to handle it. It
      // carries the zero-based epoch and its milliseconds.
      PostMessageA(static_cast<HWND>(window), WM_NNET_EPOCH, static_cast<WPARAM>(e), static_cast<LPARAM>(ms));
    }
  }

  Free(d1);
  Free(d2);
  return true;
}

}  // namespace nnet
