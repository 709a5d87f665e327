// Network model: layers, start values, forward pass, aligned blocks.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nnet_internal.h"
#include "numwork/nnet.h"

namespace nnet {

namespace {

// Builds a fully connected sigmoid network and runs it from input to output. A CNetwork owns an
// array of CLayer, and each layer points back to the one before, whose activations Forward reads,
// so layers are created and evaluated in ascending order. Layer 0 only holds the input and has no
// weights, biases or z. InitSIMDlevel must set Level before any layer exists, because layer
// storage is aligned by it. The cap held here is shared by every network in the process and is
// read only in InitSIMDlevel.
std::atomic<int32_t> g_levelCap{SIMD_AVX2};

[[noreturn]] void OutOfMemory() {
  std::fputs("Not enough memory\n", stderr);
  std::exit(-1);
}

size_t AlignmentOf(TSIMDlevel level) {
  switch (level) {
    case SIMD_SSE3:
      return 16;
    case SIMD_AVX:
    case SIMD_AVX2:
      return 32;
    default:
      return 0;
  }
}

// A size of 0 asks for 1 byte, so null can only mean failure, and failure ends the process;
// callers need no null check. Both branches give blocks that std::free accepts.
void* AllocRaw(TSIMDlevel level, size_t size) {
  size_t align = AlignmentOf(level);
  void* p = nullptr;
  if (align == 0) {
    p = std::malloc(size ? size : 1);
  } else if (posix_memalign(&p, align, size ? size : 1) != 0) {
    p = nullptr;
  }
  if (!p) OutOfMemory();
  return p;
}

float* AllocFloats(CNetwork* net, int n) {
  size_t bytes = static_cast<size_t>(n) * sizeof(float);
  void* p = AllocRaw(net->GetSIMDlevel(), bytes);
  std::memset(p, 0, bytes);
  return static_cast<float*>(p);
}

// Each row is its own zeroed block, so rows are not contiguous and FreeRows needs the same row
// count to release them.
float** AllocRows(CNetwork* net, int rows, int cols) {
  auto** t = static_cast<float**>(std::calloc(rows ? rows : 1, sizeof(float*)));
  if (!t) OutOfMemory();
  for (int j = 0; j < rows; ++j) t[j] = AllocFloats(net, cols);
  return t;
}

void FreeRows(CNetwork* net, float**& t, int rows) {
  if (!t) return;
  for (int j = 0; j < rows; ++j) net->Free(t[j]);
  std::free(t);
  t = nullptr;
}

void FreeFloats(CNetwork* net, float*& p) {
  if (p) net->Free(p);
  p = nullptr;
}

}  // namespace

// ---------------------------------------------------------------- CLayer

CLayer::CLayer(CNetwork* net, CLayer* prev, int neurons)
    : Net(net),
      Prev(prev),
      n(neurons),
      n4(neurons / 4),
      n8(neurons / 8),
      a(nullptr),
      z(nullptr),
      w(nullptr),
      b(nullptr),
      gw(nullptr),
      gb(nullptr),
      dw(nullptr),
      db(nullptr) {
  a = AllocFloats(net, n);
  if (prev) {
    z = AllocFloats(net, n);
    w = AllocRows(net, n, prev->n);
    b = AllocFloats(net, n);
  }
}

CLayer::~CLayer() {
  FreeFloats(Net, a);
  FreeFloats(Net, z);
  FreeRows(Net, w, n);
  FreeFloats(Net, b);
  FreeRows(Net, gw, n);
  FreeFloats(Net, gb);
  FreeRows(Net, dw, n);
  FreeFloats(Net, db);
}

void CLayer::InitValues(CRandomSource* rnd) {
  if (!Prev) return;
  const int p = Prev->n;
  // Scaling by 1/sqrt(p) keeps the spread of the weighted sum from growing with the number of
  // inputs: with p = 100 each weight has standard deviation 0.1. Biases stay unscaled.
  const float s = 1.0f / std::sqrt(static_cast<float>(p));
  const float twoPi = 6.2831855f;
  rnd->Reseed();
  // Box-Muller on u1 in (0, 1]: 1 - RAND never reaches 0, so ln u1 stays finite.
  auto draw = [rnd, twoPi]() {
    float u1 = static_cast<float>(1.0 - rnd->Rand());
    float u2 = static_cast<float>(rnd->Rand());
    return std::cos(twoPi * u2) * std::sqrt(-2.0f * std::log(u1));
  };
  // The draw order, a neuron's weights and then its bias, decides which number lands where;
  // changing it gives a different network for the same seed.
  for (int j = 0; j < n; ++j) {
    float* row = w[j];
    for (int i = 0; i < p; ++i) row[i] = draw() * s;
    b[j] = draw();
  }
}

void CLayer::AllocTraining() {
  if (!Prev) return;
  const int p = Prev->n;
  if (!gw) gw = AllocRows(Net, n, p);
  if (!gb) gb = AllocFloats(Net, n);
  if (!dw) dw = AllocRows(Net, n, p);
  if (!db) db = AllocFloats(Net, n);
}

void CLayer::Forward() {
  if (!Prev) return;
  const int p = Prev->n;
  const float* ap = Prev->a;
  int j = 0;
  // Eight neurons at a time: eight independent sums, each still taken in
  // order from i = 0, so the results are those of the plain loop below.
  for (; j + 8 <= n; j += 8) {
    const float *r0 = w[j], *r1 = w[j + 1], *r2 = w[j + 2], *r3 = w[j + 3];
    const float *r4 = w[j + 4], *r5 = w[j + 5], *r6 = w[j + 6], *r7 = w[j + 7];
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0;
    for (int i = 0; i < p; ++i) {
      const float x = ap[i];
      s0 += r0[i] * x;
      s1 += r1[i] * x;
      s2 += r2[i] * x;
      s3 += r3[i] * x;
      s4 += r4[i] * x;
      s5 += r5[i] * x;
      s6 += r6[i] * x;
      s7 += r7[i] * x;
    }
    const float s[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
    for (int q = 0; q < 8; ++q) {
      const float sum = s[q] + b[j + q];
      z[j + q] = sum;
      a[j + q] = 1.0f / (std::exp(-sum) + 1.0f);
    }
  }
  // Takes the n mod 8 neurons left over: with n = 19 the blocks cover 0 to 15 and this loop 16 to
  // 18.
  for (; j < n; ++j) {
    const float* row = w[j];
    float sum = 0.0f;
    for (int i = 0; i < p; ++i) sum += row[i] * ap[i];
    sum += b[j];
    z[j] = sum;
    a[j] = 1.0f / (std::exp(-sum) + 1.0f);
  }
}

// ---------------------------------------------------------------- CNetwork

CNetwork::CNetwork() : Level(SIMD_NONE), NLayers(0), Layers(nullptr) { InitSIMDlevel(); }

CNetwork::CNetwork(int layers, int* neurons) : Level(SIMD_NONE), NLayers(0), Layers(nullptr) {
  InitSIMDlevel();
  Init(layers, neurons);
}

CNetwork::~CNetwork() {
  Done();
  delete OwnRandom_;
}

void CNetwork::LimitSIMDlevel(TSIMDlevel highest) { g_levelCap.store(highest); }

void CNetwork::InitSIMDlevel() {
  TSIMDlevel level = SIMD_NONE;
#if defined(__x86_64__) || defined(__i386__)
  // The compiler's feature test also asks whether the OS saves the wide
  // registers, so a level found here never faults.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx"))
    level = SIMD_AVX2;
  else if (__builtin_cpu_supports("avx"))
    level = SIMD_AVX;
  else if (__builtin_cpu_supports("sse3"))
    level = SIMD_SSE3;
#endif
  int32_t cap = g_levelCap.load();
  // The lower of processor level and cap wins, and a negative cap counts as 0. A network built
  // before the cap changed keeps its Level until this runs again.
  if (level > cap) level = static_cast<TSIMDlevel>(cap < 0 ? 0 : cap);
  Level = level;
}

void* CNetwork::Alloc(unsigned size) {
  void* p = AllocRaw(Level, size);
  std::memset(p, 0, size);
  return p;
}

// realloc promises only malloc's alignment, so a block that comes back misaligned is copied into a
// fresh aligned one. Unlike in Alloc, bytes gained by growing are not zeroed.
void* CNetwork::ReAlloc(void* block, unsigned size) {
  if (!block) return Alloc(size);
  size_t align = AlignmentOf(Level);
  void* p = std::realloc(block, size ? size : 1);
  if (!p) OutOfMemory();
  if (align == 0 || reinterpret_cast<uintptr_t>(p) % align == 0) return p;
  void* q = AllocRaw(Level, size);
  std::memcpy(q, p, size);
  std::free(p);
  return q;
}

void CNetwork::Free(void* block) { std::free(block); }

void CNetwork::BuildLayers(int layers, const int* neurons, bool startValues) {
  Done();
  if (layers < 1 || !neurons) return;
  // Sizes are checked before anything is allocated but after Done, so neurons {3, 0, 2} leaves the
  // network empty, not with its old layers.
  for (int k = 0; k < layers; ++k)
    if (neurons[k] < 1) return;  // no layer without neurons
  Layers = static_cast<CLayer**>(std::calloc(layers, sizeof(CLayer*)));
  if (!Layers) OutOfMemory();
  NLayers = layers;
  for (int k = 0; k < layers; ++k) {
    Layers[k] = new CLayer(this, k ? Layers[k - 1] : nullptr, neurons[k]);
    if (startValues) Layers[k]->InitValues(RandomSource());
  }
}

void CNetwork::Init(int layers, int* neurons) { BuildLayers(layers, neurons, true); }

void CNetwork::Done() {
  if (Layers) {
    for (int k = 0; k < NLayers; ++k) delete Layers[k];
    std::free(Layers);
  }
  Layers = nullptr;
  NLayers = 0;
}

// Clearing the fields of other stops its destructor from deleting the moved layers. Net must be
// repointed because each layer frees its memory through it.
void CNetwork::AdoptLayers(CNetwork& other) {
  Done();
  Layers = other.Layers;
  NLayers = other.NLayers;
  other.Layers = nullptr;
  other.NLayers = 0;
  for (int k = 0; k < NLayers; ++k) Layers[k]->Net = this;
}

// Both sizes must match exactly, otherwise out stays untouched. Activations are stored in the
// layers, so a network can serve only one pass at a time.
bool CNetwork::Infer(int nIn, const float* in, int nOut, float* out) {
  if (NLayers < 1 || nIn != Layers[0]->n || nOut != Layers[NLayers - 1]->n) return false;
  std::memcpy(Layers[0]->a, in, sizeof(float) * static_cast<size_t>(nIn));
  for (int k = 1; k < NLayers; ++k) Layers[k]->Forward();
  std::memcpy(out, Layers[NLayers - 1]->a, sizeof(float) * static_cast<size_t>(nOut));
  return true;
}

// True means that no NaN was found; infinities pass. The walk starts at layer 1 because layer 0
// has no weight rows.
bool CNetwork::CheckNANs() {
  for (int k = 1; k < NLayers; ++k) {
    const CLayer* l = Layers[k];
    const int p = l->Prev->n;
    for (int j = 0; j < l->n; ++j) {
      if (std::isnan(static_cast<double>(l->b[j]))) return false;
      const float* row = l->w[j];
      for (int i = 0; i < p; ++i)
        if (std::isnan(static_cast<double>(row[i]))) return false;
    }
  }
  return true;
}

// The source is not owned: the destructor deletes only OwnRandom_. Passing null returns to the
// process-wide generator, even after SetSeed.
void CNetwork::SetRandom(CRandomSource* source) { Random_ = source; }

void CNetwork::SetSeed(uint64_t seed) {
  delete OwnRandom_;
  OwnRandom_ = new detail::CSeededRandom(seed);
  Random_ = OwnRandom_;
}

CRandomSource* CNetwork::RandomSource() { return Random_ ? Random_ : detail::ProcessRandom(); }

}  // namespace nnet
