// Training throughput (samples per second) of the two networks the system
// trains, at each vector level the machine offers.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "numwork/nnet.h"

namespace {

// Trains or runs small fully specified networks on fixed-seed random data and reports samples per
// second. Training takes the vector level from the benchmark argument, skips levels above what a
// default network reports, and feeds the same 64 samples in each iteration. Inference sets no
// limit and pushes one input through per iteration. Sample buffers come from the network's own
// allocator and go back to it while the network still exists.
void TrainEpochs(benchmark::State& state, int nIn, int hidden) {
  const auto level = static_cast<nnet::TSIMDlevel>(state.range(0));
  if (level > nnet::CNetwork().GetSIMDlevel()) {
    state.SkipWithError("vector level not available on this machine");
    return;
  }
  // The limit is static, not part of one network, so it is set just around the construction of
  // net. Raising it again straight away keeps a low level from holding back networks made later,
  // including the one the check above creates in the next run.
  nnet::CNetwork::LimitSIMDlevel(level);
  nnet::CNetwork net;
  nnet::CNetwork::LimitSIMDlevel(nnet::SIMD_AVX2);
  net.SetSeed(1);
  int sizes[] = {nIn, hidden, 1};
  net.Init(3, sizes);

  const int samples = 64, batch = 16;
  std::mt19937 gen(2);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float*> in, out;
  for (int s = 0; s < samples; ++s) {
    in.push_back(static_cast<float*>(net.Alloc(nIn * sizeof(float))));
    out.push_back(static_cast<float*>(net.Alloc(sizeof(float))));
    for (int i = 0; i < nIn; ++i) in.back()[i] = u(gen);
    // Targets alternate between -1 and 1, so both classes have 32 samples.
    out.back()[0] = s % 2 ? 1.0f : -1.0f;
  }
  for (auto _ : state) {
    net.Learn(samples, nIn, in.data(), 1, out.data(), batch, 0.01f, 0.0f, 1, nullptr);
    benchmark::ClobberMemory();
  }
  // Each iteration counts as 64 samples: 10 iterations in 2 timed seconds give 320 samples/s.
  state.counters["samples/s"] =
      benchmark::Counter(static_cast<double>(samples) * state.iterations(), benchmark::Counter::kIsRate);
  state.SetLabel(level == 0 ? "scalar" : level == 1 ? "SSE" : level == 2 ? "AVX" : "AVX2");
  for (int s = 0; s < samples; ++s) {
    net.Free(in[s]);
    net.Free(out[s]);
  }
}

void BM_Train_961_40_1(benchmark::State& state) { TrainEpochs(state, 961, 40); }
void BM_Train_512_256_1(benchmark::State& state) { TrainEpochs(state, 512, 256); }

void BM_Infer_961_40_1(benchmark::State& state) {
  nnet::CNetwork net;
  net.SetSeed(3);
  int sizes[] = {961, 40, 1};
  net.Init(3, sizes);
  auto* in = static_cast<float*>(net.Alloc(961 * sizeof(float)));
  float out;
  for (auto _ : state) {
    net.Infer(961, in, 1, &out);
    // Keeps the result in use, so the compiler cannot drop the work that produces it.
    benchmark::DoNotOptimize(out);
  }
  state.counters["samples/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  net.Free(in);
}

}  // namespace

BENCHMARK(BM_Train_961_40_1)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Train_512_256_1)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Infer_961_40_1)->Unit(benchmark::kMicrosecond);
