// Parsing and serialising a 10 MB document (an array of records with
// strings, integers and reals) beside memcpy of the same bytes in the same
// run: "vs_memcpy" is the fraction of memcpy's speed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "qjson/qjson.h"
#include "runlib/Storage.h"

namespace {

constexpr size_t kTarget = 10u << 20;

struct Corpus {
  qjson::CJSONDocument tree;
  std::string text;
  Corpus() {
    tree.Reset(TRUE);
    char name[64];
    for (int i = 0; text.size() < kTarget; ++i) {
      for (int k = 0; k < 1000; ++k, ++i) {
        tree.BeginRecord(0, "", FALSE);
        tree.AddInteger(1, "id", i, FALSE);
        std::snprintf(name, sizeof name, "star %d \"V%d\" \xC3\xA9\tcat\\%d", i, i % 977, i % 13);
        tree.AddText(3, "name", HIGH(name), name, FALSE);
        tree.AddReal(1, "ra", 123.456789 + i * 1e-4, FALSE);
        tree.AddReal(2, "dec", -12.3456789012345 + i * 1e-7, FALSE);
        tree.AddReal(2, "mag", 10.5 + (i % 1000) * 1e-3, FALSE);
        tree.AddBool(1, "ok", i % 2, FALSE);
        tree.BeginArray(4, "flux", FALSE);
        for (int j = 0; j < 4; ++j) tree.AddReal(0, "", 1e-9 * (i + j), FALSE);
        tree.Leave();
        tree.Leave();
      }
      qjson::TJSONWriter w;
      qjson::InitWriter(&w);
      tree.Serialize(&w);
      text.assign(w.buffer, w.length);
      qjson::ClearWriter(&w);
    }
  }
};

Corpus& Data() {
  static Corpus c;
  return c;
}

// Seconds memcpy takes for the document, measured once.
double MemcpySeconds() {
  static const double seconds = [] {
    const std::string& t = Data().text;
    std::vector<char> out(t.size());
    double best = 1e9;
    for (int r = 0; r < 20; ++r) {
      const auto a = std::chrono::steady_clock::now();
      std::memcpy(out.data(), t.data(), t.size());
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
    }
    return best;
  }();
  return seconds;
}

void Report(benchmark::State& state) {
  const double bytes = double(Data().text.size());
  state.SetBytesProcessed(int64_t(bytes) * state.iterations());
  state.counters["vs_memcpy"] =
      benchmark::Counter(MemcpySeconds() * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Memcpy(benchmark::State& state) {
  const std::string& t = Data().text;
  std::vector<char> out(t.size());
  for (auto _ : state) {
    std::memcpy(out.data(), t.data(), t.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  Report(state);
}

void BM_Parse(benchmark::State& state) {
  const std::string& t = Data().text;
  qjson::TJSONText r;
  qjson::InitText(&r);
  Storage::Allocate(&r.text, t.size());
  std::memcpy(r.text, t.data(), t.size());
  r.length = uint32_t(t.size());
  qjson::CJSONDocument d;
  for (auto _ : state) {
    r.position = 0;
    if (!d.Parse(&r)) state.SkipWithError(r.error);
    state.PauseTiming();
    d.Clear();
    state.ResumeTiming();
  }
  qjson::FreeText(&r);
  Report(state);
}

void BM_Serialize(benchmark::State& state) {
  for (auto _ : state) {
    qjson::TJSONWriter w;
    qjson::InitWriter(&w);
    Data().tree.Serialize(&w);
    benchmark::DoNotOptimize(w.buffer);
    qjson::ClearWriter(&w);
  }
  Report(state);
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond);
