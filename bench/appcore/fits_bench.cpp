// ReadFITS and SaveFITS of 4096 x 4096 images from the page cache, as ratios
// to memcpy of the same bytes in the same run, beside cfitsio's read and write
// of the same files. Targets: 16-bit read within 3x memcpy, write within 5x.
// A float file (BITPIX -32) written by cfitsio is read on one thread within
// 1.5x cfitsio's fits_read_img of it on one thread.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shell/message.h"
#include "bench_load.h"
#include "cfitsio_io.h"
#include "fits/fitsdata.h"
#include "image/pixels.h"
#include "numwork/team.h"

namespace {

constexpr int32_t kSide = 4096;

std::string Folder() { return access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/"; }

template <class F>
double Best(F f, int runs = 5) { return tavo_bench::Best(f, runs); }

void Quiet(appcore::TMessageType, uint32_t, const char*, uint32_t, const char*, uint32_t, const char*) {}

void FITSRatios(benchmark::State& state) {
  const uint32_t bytes = uint32_t(state.range(0));
  appcore::SetMessageSink(Quiet);
  const std::string ours = Folder() + "tavo_bench_ours_" + std::to_string(bytes) + ".fits";
  const std::string theirs = Folder() + "tavo_bench_cfitsio_" + std::to_string(bytes) + ".fits";
  qimg::CPixels image;
  image.Init(kSide, kSide, bytes);
  auto* b = static_cast<uint8_t*>(image.Data);
  for (uint32_t i = 0; i < image.DataSize; ++i) b[i] = uint8_t(i * 2654435761u >> 13);
  image.SaveFITS(uint32_t(ours.size() + 1), ours.c_str());
  std::vector<uint8_t> src(image.DataSize), dst(image.DataSize);
  std::memcpy(src.data(), image.Data, image.DataSize);
  std::vector<uint8_t> cbuf(image.DataSize);
  for (auto _ : state) {
    const double copy = Best([&] {
      std::memcpy(dst.data(), src.data(), src.size());
      benchmark::DoNotOptimize(dst.data());
    });
    const double read = Best([&] {
      qimg::CPixels p;
      p.OpenFITS(uint32_t(ours.size() + 1), ours.c_str());
    });
    const double write = Best([&] { image.SaveFITS(uint32_t(ours.size() + 1), ours.c_str()); });
    const double cwrite = Best([&] { cfitsio_io::Write(theirs.c_str(), kSide, bytes, cbuf.data()); });
    const double cread = Best([&] { cfitsio_io::Read(theirs.c_str(), kSide, bytes, cbuf.data()); });
    state.counters["read_x_memcpy"] = read / copy;
    state.counters["write_x_memcpy"] = write / copy;
    state.counters["cfitsio_read_x_memcpy"] = cread / copy;
    state.counters["cfitsio_write_x_memcpy"] = cwrite / copy;
  }
  unlink(ours.c_str());
  unlink(theirs.c_str());
}

// The 16-bit read on 1, 2, 4 and 8 threads with fixed teams and, interleaved,
// with libgomp's dynamic teams; see teams_bench.cpp of numwork for the goal.
void FITSReadTeams(benchmark::State& state) {
  appcore::SetMessageSink(Quiet);
  const std::string path = Folder() + "tavo_bench_teams.fits";
  qimg::CPixels image;
  image.Init(kSide, kSide, 2);
  auto* b = static_cast<uint8_t*>(image.Data);
  for (uint32_t i = 0; i < image.DataSize; ++i) b[i] = uint8_t(i * 2654435761u >> 13);
  image.SaveFITS(uint32_t(path.size() + 1), path.c_str());
  tavo_bench::FixedAgainstDynamicTeams(state, [&] {
    qimg::CPixels p;
    p.OpenFITS(uint32_t(path.size() + 1), path.c_str());
  });
  unlink(path.c_str());
}

// One thread against cfitsio's one, interleaved, best of five each; the
// team of the CPU set beside it for what the user sees on a free machine.
// A read makes a new image, whose first touch of fresh pages cfitsio's read
// into a buffer in use does not pay: beside it cfitsio into a new buffer, and
// our reading and decoding with the statistics into a buffer in use.
void FloatFITSRatio(benchmark::State& state) {
  appcore::SetMessageSink(Quiet);
  const std::string path = Folder() + "tavo_bench_float.fits";
  std::vector<float> data(size_t(kSide) * kSide);
  for (size_t i = 0; i < data.size(); ++i) data[i] = float(uint32_t(i * 2654435761u) >> 8) * 1e-3f - 100.0f;
  cfitsio_io::WriteFloat(path.c_str(), kSide, data.data());
  const int team = numwork::CpuSetSize();
  auto read = [&] {
    qimg::CPixels p;
    p.OpenFITS(uint32_t(path.size() + 1), path.c_str());
  };
  std::vector<uint32_t> inUse(data.size());
  auto decode = [&] {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    vlist::CList header;
    qimg::TFITSLayout layout;
    qimg::TFITSStatus status;
    qimg::TPixelSums32 sums;
    if (qimg::ReadFITSHeader(fd, &header, FALSE, &layout, &status))
      qimg::ReadMatrix(fd, inUse.data(), inUse.size() * 4, kSide, kSide, 4, 1.0, 0.0, TRUE, TRUE, nullptr, &sums);
    header.DisposeList();
    close(fd);
    benchmark::DoNotOptimize(sums.bins);
  };
  auto fresh = [&] {
    std::unique_ptr<float[]> b(new float[data.size()]);
    cfitsio_io::ReadFloat(path.c_str(), kSide, b.get());
    benchmark::DoNotOptimize(b.get());
  };
  for (auto _ : state) {
    double one = 1e30, all = 1e30, theirs = 1e30, kernel = 1e30, theirsFresh = 1e30;
    for (int round = 0; round < 5; ++round) {
      numwork::SetTeams(1);
      one = std::min(one, Best(read, 1));
      theirs = std::min(theirs, Best([&] { cfitsio_io::ReadFloat(path.c_str(), kSide, data.data()); }, 1));
      kernel = std::min(kernel, Best(decode, 1));
      theirsFresh = std::min(theirsFresh, Best(fresh, 1));
      numwork::SetTeams(team);
      all = std::min(all, Best(read, 1));
    }
    state.counters["float_read_x_cfitsio"] = one / theirs;
    state.counters["float_read_team_x_cfitsio"] = all / theirs;
    state.counters["float_read_x_cfitsio_new_buffer"] = one / theirsFresh;
    state.counters["float_decode_x_cfitsio"] = kernel / theirs;
    state.counters["float_read_ms"] = one * 1e3;
    state.counters["float_decode_ms"] = kernel * 1e3;
    state.counters["cfitsio_ms"] = theirs * 1e3;
    state.counters["cfitsio_new_buffer_ms"] = theirsFresh * 1e3;
  }
  numwork::SetTeams(0);
  state.counters["threads"] = 1;
  state.counters["team_threads"] = team;
  state.counters["cfitsio_threads"] = 1;
  state.counters["side"] = kSide;
  tavo_bench::ReportLoad(state);
  unlink(path.c_str());
}

}  // namespace

BENCHMARK(FITSReadTeams)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FloatFITSRatio)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FITSRatios)->Arg(2)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);
