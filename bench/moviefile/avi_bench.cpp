// AddFrame of a 2048 x 2048 display bitmap, uncompressed and Motion JPEG,
// against copying the same bytes with memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "moviefile/avifile.h"
#include "testsupport/testsupport.h"

namespace {

constexpr int kSide = 2048;

std::vector<uint8_t> Bitmap() {
  uint32_t stride = kSide * 3;
  std::vector<uint8_t> dib(40 + size_t(stride) * kSide);
  uint32_t head[] = {40, kSide, kSide};
  memcpy(dib.data(), head, 12);
  uint16_t planes = 1, bits = 24;
  memcpy(&dib[12], &planes, 2);
  memcpy(&dib[14], &bits, 2);
  for (size_t i = 40; i < dib.size(); i++) dib[i] = uint8_t((i / 3 % kSide) * 255 / kSide + (i % 3) * 40);
  return dib;
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> dib = Bitmap(), out(dib.size());
  for (auto _ : state) {
    memcpy(out.data(), dib.data(), dib.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dib.size()));
}

void BM_AddFrame(benchmark::State& state, uint32_t handler) {
  std::vector<uint8_t> dib = Bitmap();
  testsupport::CTempFolder tmp;
  std::string path = tmp.File("bench.avi");
  moviefile::CAVIFile file;
  file.Init();
  file.CreateFileA(path.c_str());
  file.StreamInfo.fccHandler = handler;
  for (auto _ : state) {
    if (file.AddFrame(dib.data()) != moviefile::errNone) state.SkipWithError("AddFrame failed");
    if (file.FrameCount() == 16) {  // keep the file small
      state.PauseTiming();
      file.CreateFileA(path.c_str());
      file.StreamInfo.fccHandler = handler;
      state.ResumeTiming();
    }
  }
  file.Done();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dib.size()));
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AddFrame, DIB, moviefile::kHandlerDIB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AddFrame, MJPG, moviefile::kHandlerMJPG)->Unit(benchmark::kMillisecond);
