// Small fully connected feed-forward network of sigmoid units (single precision).
//
// Every vector handed to a network (inputs, targets, work vectors) is allocated
// with its Alloc and released with its Free, so that it has the alignment the
// vector routines of the network's level expect.
#pragma once

#include <cstdint>

namespace nnet {

// Vector level of the processor (and operating system) the network runs on.
enum TSIMDlevel : int32_t {
  SIMD_NONE = 0,  // no usable vector extension
  SIMD_SSE3 = 1,
  SIMD_AVX = 2,
  SIMD_AVX2 = 3,
};

// Window message posted once per training epoch: wParam the epoch from 0,
// lParam the epoch's duration in milliseconds.
constexpr unsigned WM_NNET_EPOCH = 13369;

class CNetwork;

// Source of the random draws for start values and the sample order. The
// default is the runtime library's process-wide generator; a network given a
// source of its own (CNetwork::SetRandom or SetSeed) draws only from it, which
// makes building and training repeatable.
class CRandomSource {
 public:
  virtual ~CRandomSource() = default;
  virtual void Reseed() = 0;                // called once per layer built
  virtual double Rand() = 0;                // [0, 1)
  virtual uint32_t Random(uint32_t n) = 0;  // 0 to n - 1; full 32 bits for n = 0
};

// One layer. Only layers 1 to N - 1 have sums, weights and biases. Every float
// array is aligned for the owning network's level; row tables are plain heap.
class CLayer final {
 public:
  CLayer(CNetwork* net, CLayer* prev, int neurons);
  ~CLayer();
  CLayer(const CLayer&) = delete;
  CLayer& operator=(const CLayer&) = delete;

  // Scalar forward pass: z = W·a_prev + b, a = sigmoid(z).
  virtual void Forward();

  // Draws the start values (normal weights with sd 1/sqrt(p), normal biases).
  void InitValues(CRandomSource* rnd);
  // Creates the four training buffers, zero-filled, when they are absent.
  void AllocTraining();

  CNetwork* Net;    // owning network
  CLayer* Prev;     // previous layer, null for the input layer
  int n;            // neuron count
  int n4;           // n / 4
  int n8;           // n / 8
  float* a;         // activations (n)
  float* z;         // weighted sums (n)
  float** w;        // n rows of p weights
  float* b;         // biases (n)
  float** gw;       // gradient sums, n rows of p
  float* gb;        // bias-gradient sums (n)
  float** dw;       // per-sample gradients, n rows of p
  float* db;        // per-sample bias gradients (n)
};

class CNetwork {
 public:
  CNetwork();
  CNetwork(int layers, int* neurons);
  ~CNetwork();
  CNetwork(const CNetwork&) = delete;
  CNetwork& operator=(const CNetwork&) = delete;

  // Builds the layers with random start values; neurons[i] is the size of
  // layer i. Sizes below 1 leave the network without layers.
  void Init(int layers, int* neurons);
  // Destroys every layer and the table; may be called again.
  void Done();

  void InitSIMDlevel();
  TSIMDlevel GetSIMDlevel() const { return Level; }

  // Blocks with the level's alignment (16 bytes at level 1, 32 at 2 and 3,
  // plain heap at level 0).
  void* Alloc(unsigned size);
  void* ReAlloc(void* block, unsigned size);
  void Free(void* block);

  // Forward pass of one input vector; false (nothing changed) when nIn or
  // nOut does not match the first or last layer.
  bool Infer(int nIn, const float* in, int nOut, float* out);
  // True when no weight or bias is NaN (infinities count as numbers).
  bool CheckNANs();

  // Mini-batch gradient descent on half the squared error. Posts
  // WM_NNET_EPOCH to window (when not null) after every epoch. False when the
  // arguments do not fit the network (sizes, batch < 1, no samples, fewer
  // than two layers); iterations = 0 is a success that changes nothing.
  bool Learn(int samples, int nIn, float** inputs, int nOut, float** outputs, int batch, float rate,
             float regularisation, int iterations, void* window);

  // Back-propagation of one sample into the per-sample gradients of layers
  // 1 to N - 1 (training buffers must exist, see Learn). delta1 and delta2
  // are work vectors of at least the largest layer size, from Alloc. The SSE
  // and AVX forms fall back to a narrower form when the level lacks them.
  bool Backpropagate(int nIn, const float* in, int nOut, const float* target, float* delta1, float* delta2);
  bool BackpropagateSSE(int nIn, const float* in, int nOut, const float* target, float* delta1, float* delta2);
  bool BackpropagateAVX(int nIn, const float* in, int nOut, const float* target, float* delta1, float* delta2);

  // Text file of layers, biases and weights. Names and messages are fixed
  // buffers: HIGH (capacity minus 1), pointer. On failure the message is
  // written into errorText; on success it is left alone.
  bool SaveNet(int fileNameHigh, const char* fileName, int errorHigh, char* errorText);
  bool LoadNet(int fileNameHigh, const char* fileName, int errorHigh, char* errorText);
  bool LoadNetParameters(int fileNameHigh, const char* fileName, int* layers, int neuronsHigh, int* neurons,
                         int errorHigh, char* errorText);

  // Repeatable runs: draw start values and sample orders from the given source
  // (not owned; null returns to the process-wide generator), or from a built-in
  // generator with the given seed.
  void SetRandom(CRandomSource* source);
  void SetSeed(uint64_t seed);

  // Caps the level that networks constructed afterwards detect (process-wide;
  // for comparing the vector routines). SIMD_AVX2 removes the cap.
  static void LimitSIMDlevel(TSIMDlevel highest);

  int GetLayerCount() const { return NLayers; }
  CLayer* GetLayer(int k) const { return Layers[k]; }

  TSIMDlevel Level;
  int NLayers;
  CLayer** Layers;

 private:
  friend class CLayer;
  CRandomSource* RandomSource();
  bool CheckTrainingArgs(int nIn, int nOut) const;
  void UpdateWeights(float eta);
  void AdoptLayers(CNetwork& other);
  void BuildLayers(int layers, const int* neurons, bool startValues);

  CRandomSource* Random_ = nullptr;
  CRandomSource* OwnRandom_ = nullptr;  // owned seeded source from SetSeed
};

}  // namespace nnet
