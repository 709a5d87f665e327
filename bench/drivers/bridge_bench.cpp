// The bridge's image download against curl fetching the same ImageBytes
// from the same fake server, in one run: the ratio should stay within 1.5.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "fake.h"

extern "C" {
void InitModule();
uint8_t CreateCameraDriver(uint32_t high, const char* name, int32_t* handle);
uint8_t StartImageExposure(int32_t handle, double seconds, uint8_t shutter, int32_t x, int32_t y, int32_t w,
                           int32_t d);
uint8_t GetImage(int32_t handle, int32_t length, void* buffer);
}

namespace {

size_t Sink(char* d, size_t s, size_t n, void* u) {
  static_cast<std::string*>(u)->append(d, s * n);
  return s * n;
}

void BM_BridgeImageVsCurl(benchmark::State& state) {
  bridgetest::CFakeAlpaca fake;
  InitModule();
  int32_t h = 0;
  if (!CreateCameraDriver(1023, fake.Address("camera").c_str(), &h) ||
      !StartImageExposure(h, 0, 1, 0, 0, 4096, 4096)) {
    state.SkipWithError("the fake camera did not open");
    return;
  }
  std::vector<uint16_t> image(4096u * 4096u);
  std::string url = fake.Base() + "/api/v1/camera/0/imagearray?ClientID=1&ClientTransactionID=0";
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/imagebytes");
  double bridgeSeconds = 0, curlSeconds = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!GetImage(h, static_cast<int32_t>(image.size() * 2), image.data())) state.SkipWithError("GetImage failed");
    auto t1 = Clock::now();
    std::string body;
    body.reserve(image.size() * 2 + 64);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Sink);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(curl);
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(body.data());
    bridgeSeconds += std::chrono::duration<double>(t1 - t0).count();
    curlSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  state.counters["bridge_s"] = bridgeSeconds / static_cast<double>(state.iterations());
  state.counters["curl_s"] = curlSeconds / static_cast<double>(state.iterations());
  state.counters["ratio"] = curlSeconds > 0 ? bridgeSeconds / curlSeconds : 0;
}
BENCHMARK(BM_BridgeImageVsCurl)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
