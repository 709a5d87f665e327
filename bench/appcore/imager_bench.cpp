// A 4096 x 4096 16-bit camera frame from the read request to the FITS file on
// disk and the frame in its own window, through the imager window and the rig
// camera, against SaveFITS of the same image alone, cfitsio's write of the same
// pixels into the same folder and a memcpy of its bytes, in the same run.
// Reported: the ratios frame / SaveFITS, frame / cfitsio and frame / memcpy.
// The whole frame includes the rig camera's own fill and hand-over and the
// drawing of the window; handover_ms is the imager's part alone: from a frame
// handed over (the camera's pixels in a new image) to its file closed, as the
// imager passes a light frame on (statistics, its window, the FITS file). A
// saved file is made durable (written to a temporary file, synced, renamed,
// its folder synced); cfitsio_durable_ms is cfitsio's write followed by the
// same steps, cfitsio_write_ms its write alone.
// Goal: handover_x_cfitsio_durable <= 1.5 (and ratio_to_cfitsio_write).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/driverlist.h"
#include "shell/tavo.h"
#include "bench_load.h"
#include "camera/imager.h"
#include "camera/newpixels.h"
#include "cfitsio_io.h"
#include "image/pixels.h"
#include "numwork/team.h"
#include "testsupport/testsupport.h"
#include "views/view.h"
#include "vtest/vtest.h"
#include "win/module.h"

namespace {

constexpr uint32_t kSide = 4096;

std::string ProgramFolder() {
  char p[4096];
  DWORD n = GetModuleFileNameA(nullptr, p, sizeof p);
  std::string s(p, n);
  return s.substr(0, s.rfind('/'));
}

template <class F>
double Fastest(F f, int rounds = 3) { return tavo_bench::Best(f, rounds); }

void Sync(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// cfitsio's write made as durable as a saved image: a temporary file, synced,
// renamed over the target, the folder synced.
void DurableWrite(const std::string& folder, const std::string& path, void* pixels) {
  const std::string temp = path + ".part";
  cfitsio_io::Write(temp.c_str(), int(kSide), 2, pixels);
  Sync(temp);
  std::rename(temp.c_str(), path.c_str());
  Sync(folder);
}

void FrameReadSavedAndShown(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "bench_appcore";
  static char* argv[] = {name, nullptr};
  vtest::InitApp(&argc, argv);
  testsupport::CPrivateSettings settings;
  testsupport::CTempFolder folder{"bench_imager"};
  const std::string rig = folder.Path() + "/rigbench.so";
  testsupport::WriteFile(rig, testsupport::ReadFile(ProgramFolder() + "/rigcam.so"));
  HMODULE m = LoadLibraryA(rig.c_str());
  if (!m) {
    state.SkipWithError("rigcam.so is not built beside the benchmark");
    return;
  }
  auto set = GetProcAddressAs<void (*)(const char*, long long)>(m, "RigSet");
  set("width", kSide);
  set("depth", kSide);
  set("fill", 0x11);
  std::ofstream(folder.Path() + "/tavo.ini") << "[Camera]\nRig = " << rig << "\n";
  appcore::SetDriverListPath((folder.Path() + "/tavo.ini").c_str());
  appcore::Init_();
  if (!view::PBackground) {
    auto* b = new view::CBackground;
    view::PBackground = b;
    b->Init();
  }
  auto* app = new appcore::CTAVO;
  appcore::PTAVO = app;
  vcom::CRect r;
  r.Init(10, 10, 900, 700);
  const char* args[] = {"tavo", nullptr};
  app->Init(r, 1, args);
  view::PBackground->Register(app);
  view::PBackground->Show();
  vtest::PumpUntilIdle();
  appcore::TImagerSettings& s = app->settings.Imager;
  s.ExposureTime = 0;
  s.Light.Options = int32_t(qcamtool::foOpenWindow | qcamtool::foSave | qcamtool::foOverwrite);
  snprintf(s.Light.Directory, sizeof s.Light.Directory, "%s", folder.Path().c_str());
  snprintf(s.Light.FileName, sizeof s.Light.FileName, "frame");
  vtest::ChooseMenuCommand(app, 10100 + qcamtool::ImagerTool);
  vtest::PumpUntilIdle();
  auto* w = dynamic_cast<qcamtool::CImagerWindow*>(app->tools[qcamtool::ImagerTool]);
  if (!w || !app->imagerDriver) {
    state.SkipWithError("no imager window or camera");
    return;
  }
  // The time from the start to the frame saved and its window shown; the
  // window goes again afterwards, outside the time.
  auto frame = [&] {
    auto t0 = std::chrono::steady_clock::now();
    w->Send(vcore::evCommand, qcamtool::cmStartExposure, nullptr);
    while (w->IsExposureRunning()) {
      view::ProcessPending();
      std::this_thread::yield();
    }
    vtest::PumpUntilIdle();
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    app->CloseAllImages();
    vtest::PumpUntilIdle();
    return t;
  };
  frame();
  qimg::CPixels* alone = app->CreatePixels(kSide, kSide, 2);
  memset(alone->Data, 0x11, size_t(kSide) * kSide * 2);
  const std::string path = folder.Path() + "/alone.fits";
  const size_t bytes = size_t(kSide) * kSide * 2;
  std::vector<uint8_t> src(bytes, 0x11), dst(bytes);
  const std::string theirs = folder.Path() + "/cfitsio.fits";
  // A sky-like frame handed over by the camera; filling it is not timed.
  const std::vector<uint16_t> sky = tavo_bench::NoiseFrame(5, 1000, 400, int(kSide));
  const std::string handed = folder.Path() + "/handed.fits";
  auto handover = [&] {
    qimg::CPixels* image = app->CreatePixels(kSide, kSide, 2, false);
    memcpy(image->Data, sky.data(), bytes);
    const auto t0 = std::chrono::steady_clock::now();
    image->FillFITSDefaultHead();
    image->SetModified(true);
    qcamtool::HandleNewPixels(image, TRUE, FALSE, FALSE, nullptr, TRUE, uint32_t(handed.size()), handed.c_str(),
                              TRUE, TRUE, 0);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    app->FreePixels(&image, nullptr, TRUE);
    vtest::PumpUntilIdle();
    app->CloseAllImages();
    vtest::PumpUntilIdle();
    return t;
  };
  for (auto _ : state) {
    double whole = 1e30, cwrite = 1e30, hand = 1e30, durable = 1e30;
    // Interleaved: the frame, the hand-over, then cfitsio's writes of the pixels.
    for (int i = 0; i < 3; ++i) {
      whole = std::min(whole, frame());
      hand = std::min(hand, handover());
      cwrite = std::min(cwrite, Fastest([&] { cfitsio_io::Write(theirs.c_str(), int(kSide), 2, src.data()); }, 1));
      durable = std::min(durable, Fastest([&] { DurableWrite(folder.Path(), theirs, src.data()); }, 1));
    }
    const double save = Fastest([&] { alone->SaveFITS(uint32_t(path.size()), path.c_str()); });
    const double copy = Fastest([&] {
      memcpy(dst.data(), src.data(), bytes);
      benchmark::DoNotOptimize(dst.data());
    });
    state.counters["ratio_to_SaveFITS"] = whole / save;
    state.counters["ratio_to_cfitsio_write"] = whole / cwrite;
    state.counters["frame_ms"] = whole * 1e3;
    state.counters["cfitsio_write_ms"] = cwrite * 1e3;
    state.counters["ratio_to_memcpy"] = whole / copy;
    state.counters["handover_ms"] = hand * 1e3;
    state.counters["cfitsio_durable_ms"] = durable * 1e3;
    state.counters["handover_x_cfitsio_durable"] = hand / durable;
    state.counters["handover_x_cfitsio_write"] = hand / cwrite;
  }
  state.counters["side"] = kSide;
  state.counters["threads"] = numwork::CpuSetSize();
  tavo_bench::ReportLoad(state);
  app->FreePixels(&alone, nullptr, TRUE);
  w->Done();
  app->Send(vcore::evRequest, view::cmClose, nullptr);
  vtest::PumpUntilIdle();
  appcore::PTAVO = nullptr;
  appcore::SetDriverListPath(nullptr);
  FreeLibrary(m);
}

BENCHMARK(FrameReadSavedAndShown)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
