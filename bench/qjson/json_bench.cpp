// Parsing and serialising a 10 MB document (an array of records with
// strings, integers and reals) beside memcpy of the same bytes in the same
// run: "vs_memcpy" is the fraction of memcpy's speed. JSONRatios times the
// tree's parse and write of 10 and 100 MB documents against RapidJSON's DOM
// parse and pretty writer and simdjson's DOM parse, interleaved in one run,
// and the tree's memory against RapidJSON's document.
// Goals: parse_x_rapidjson <= 1.5, memory_x_rapidjson <= 2, write_x_rapidjson <= 1.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench_load.h"
#include "json/qjson.h"
#include "runlib/Storage.h"

#ifdef TAVO_BENCH_JSON_REFERENCES
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <simdjson.h>
#endif

namespace {

// Generates one synthetic document and holds it both as a tree and as the text that tree
// serialises to, so the parse runs take the text and the write runs take the tree. The BM_
// benchmarks share a single lazily built corpus and finish in Report, which sets their time
// against a cached memcpy time. The reference comparison builds its own corpus for each size and
// takes the minimum over alternating rounds.
constexpr size_t kTarget = 10u << 20;

struct Corpus {
  qjson::CJSONDocument tree;
  std::string text;
  explicit Corpus(size_t target = kTarget) {
    tree.Reset(TRUE);
    char name[64];
    // The size is checked only between batches of 1000 records, so the text ends at or somewhat
    // above the target. The tree keeps growing, and each pass serialises all of it and replaces
    // the text.
    for (int i = 0; text.size() < target; ++i) {
      for (int k = 0; k < 1000; ++k, ++i) {
        tree.BeginRecord(0, "", FALSE);
        tree.AddInteger(1, "id", i, FALSE);
        // Quotes, a tab, a backslash and a two-byte UTF-8 letter make the string code handle more
        // than plain ASCII. For i = 980 the numbers are 980, 3 (980 % 977) and 5 (980 % 13).
        std::snprintf(name, sizeof name, "star %d \"V%d\" \xC3\xA9\tcat\\%d", i, i % 977, i % 13);
        tree.AddText(3, "name", HIGH(name), name, FALSE);
        tree.AddReal(1, "ra", 123.456789 + i * 1e-4, FALSE);
        tree.AddReal(2, "dec", -12.3456789012345 + i * 1e-7, FALSE);
        tree.AddReal(2, "mag", 10.5 + (i % 1000) * 1e-3, FALSE);
        tree.AddBool(1, "ok", i % 2, FALSE);
        tree.BeginArray(4, "flux", FALSE);
        for (int j = 0; j < 4; ++j) tree.AddReal(0, "", 1e-9 * (i + j), FALSE);
        // The first Leave closes the flux array, the second the record around it.
        tree.Leave();
        tree.Leave();
      }
      qjson::TJSONWriter w;
      qjson::InitWriter(&w);
      tree.Serialize(&w);
      // Copies the bytes out, so the text does not depend on the writer's buffer once that is
      // cleared.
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
    // The vector is zero-filled here, so its pages are already touched before the first timed
    // copy.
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

// Call after the timing loop, when iterations() is the final count. The rate counter divides by
// the elapsed time: with a 1 ms memcpy, 100 iterations of 20 ms give 0.001 * 100 / 2 = 0.05.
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
    // Rewinds the shared text so that each iteration parses it from the start.
    r.position = 0;
    if (!d.Parse(&r)) state.SkipWithError(r.error);
    // Keeps the cost of freeing the tree out of the parse time.
    state.PauseTiming();
    d.Clear();
    state.ResumeTiming();
  }
  qjson::FreeText(&r);
  Report(state);
}

// Each iteration starts with a new writer, so growing and releasing the output buffer is part of
// the measured time.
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

#ifdef TAVO_BENCH_JSON_REFERENCES
namespace {

// Large blocks that malloc maps directly appear only in hblkhd, so both fields are needed to see a
// big tree.
size_t HeapInUse() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

// The caller releases the buffer with FreeText. The length is 32-bit, so the text must stay below
// 4 GiB.
void LoadText(qjson::TJSONText* r, const std::string& t) {
  qjson::InitText(r);
  Storage::Allocate(&r->text, t.size());
  std::memcpy(r->text, t.data(), t.size());
  r->length = uint32_t(t.size());
}

void JSONRatios(benchmark::State& state) {
  Corpus corpus(size_t(state.range(0)) << 20);
  const std::string& t = corpus.text;
  qjson::TJSONText r;
  LoadText(&r, t);
  simdjson::dom::parser simd;
  // A nonzero result is an error code. Reserving here keeps the parser's main allocation out of
  // the timed rounds.
  if (simd.allocate(t.size())) state.SkipWithError("simdjson cannot hold the text");
  const simdjson::padded_string padded(t);
  for (auto _ : state) {
    double ours = 1e30, rapid = 1e30, simdj = 1e30, write = 1e30, rapidWrite = 1e30;
    size_t oursMemory = 0, rapidMemory = 0;
    // Each round runs every contender once, so a change in machine load tends to touch them all
    // rather than one.
    for (int round = 0; round < 5; ++round) {
      {
        qjson::CJSONDocument d;
        const size_t before = HeapInUse();
        ours = std::min(ours, tavo_bench::Best([&] {
          r.position = 0;
          if (!d.Parse(&r)) state.SkipWithError(r.error);
        }, 1));
        // Read while the tree is still alive; after Clear the difference would no longer show its
        // size.
        oursMemory = HeapInUse() - before;
        d.Clear();
      }
      {
        const size_t before = HeapInUse();
        rapidjson::Document doc;
        rapid = std::min(rapid, tavo_bench::Best([&] { doc.Parse(t.data(), t.size()); }, 1));
        if (doc.HasParseError()) state.SkipWithError("rapidjson");
        // Taken before the output buffer exists, so only the document is counted.
        rapidMemory = HeapInUse() - before;
        rapidjson::StringBuffer out;
        rapidWrite = std::min(rapidWrite, tavo_bench::Best([&] {
          rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(out);
          doc.Accept(writer);
          benchmark::DoNotOptimize(out.GetString());
        }, 1));
      }
      simdj = std::min(simdj, tavo_bench::Best([&] {
        simdjson::dom::element e;
        if (simd.parse(padded).get(e)) state.SkipWithError("simdjson");
      }, 1));
      write = std::min(write, tavo_bench::Best([&] {
        qjson::TJSONWriter w;
        qjson::InitWriter(&w);
        corpus.tree.Serialize(&w);
        benchmark::DoNotOptimize(w.buffer);
        qjson::ClearWriter(&w);
      }, 1));
    }
    state.counters["parse_ms"] = ours * 1e3;
    state.counters["parse_x_rapidjson"] = ours / rapid;
    state.counters["parse_x_simdjson"] = ours / simdj;
    state.counters["memory_x_rapidjson"] = double(oursMemory) / double(rapidMemory);
    state.counters["tree_MiB"] = double(oursMemory) / double(1 << 20);
    state.counters["write_x_rapidjson"] = write / rapidWrite;
  }
  qjson::FreeText(&r);
  corpus.tree.Clear();
  tavo_bench::ReportLoad(state);
}

}  // namespace

// One iteration already holds five rounds, and a further one would just overwrite the counters.
BENCHMARK(JSONRatios)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond);
