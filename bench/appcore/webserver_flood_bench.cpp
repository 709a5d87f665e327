// The web server window under a flood of refused requests (wrk, a bad bearer
// token, as fast as loopback goes) for the given seconds and for 10 s after:
// how long a click on the window takes to be handled (the click and the one
// round of pending work it waits behind), and the memory taken beyond the
// idle window. Reported: click_p99_ms and click_max_ms during and after the
// flood, rss_growth_mb (at most 20 is the goal, clicks under 100 ms), the
// requests wrk sent and the log's line count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "shell/tavo.h"
#include "bench_app.h"
#include "bench_load.h"
#include "web/webwin.h"
#include "testsupport/testsupport.h"
#include "views/view.h"
#include "vtest/vtest.h"

namespace {

double RssMb() {
  double kb = 0;
  if (FILE* f = fopen("/proc/self/status", "r")) {
    char line[256];
    while (fgets(line, sizeof line, f))
      if (strncmp(line, "VmRSS:", 6) == 0) kb = atof(line + 6);
    fclose(f);
  }
  return kb / 1024;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Clicks on the log for ms milliseconds, each timed with the round it waits behind.
std::vector<double> ClickFor(view::CView* target, uint32_t ms) {
  std::vector<double> times;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    const auto t0 = std::chrono::steady_clock::now();
    vtest::Click(target, 20, 20);
    vtest::PumpUntilIdle(0);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    vtest::PumpFor(50);
  }
  return times;
}

void WebServerWindowUnderAFlood(benchmark::State& state) {
  testsupport::CPrivateSettings settings;
  appcore::CTAVO* app = tavo_bench::MainWindow();
  app->settings.WebServer.HTTPPort = 0;
  const uint32_t seconds = uint32_t(state.range(0));
  for (auto _ : state) {
    app->Send(vcore::evCommand, qtool::cmOpenTool + qhttpd::WebServerTool, nullptr);
    vtest::PumpUntilIdle();
    auto* w = dynamic_cast<qhttpd::CWebServerWindow*>(app->tools[qhttpd::WebServerTool]);
    if (!w) {
      state.SkipWithError("no web server window");
      return;
    }
    qhttpd::CWebServerPane* pane = w->pane;
    vtest::Click(pane->buttons[0], 5, 5);
    vtest::PumpUntilIdle();
    if (!pane->server) {
      state.SkipWithError("the server did not start");
      return;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(pane->server->BoundPort(0, 0)) + "/v1/control";
    ClickFor(pane->log, 1000);
    const double idle = RssMb();
    std::atomic<bool> done{false};
    std::string wrk;
    std::thread flood([&] {
      wrk = testsupport::Run("wrk -t2 -c8 -d" + std::to_string(seconds) +
                             "s -H 'Authorization: Bearer 0123456789abcdef0123456789abcdef' '" + url + "' 2>&1");
      done = true;
    });
    std::vector<double> during;
    double peak = idle;
    while (!done) {
      std::vector<double> t = ClickFor(pane->log, 1000);
      during.insert(during.end(), t.begin(), t.end());
      peak = std::max(peak, RssMb());
    }
    flood.join();
    std::vector<double> after = ClickFor(pane->log, 10000);
    peak = std::max(peak, RssMb());
    size_t requests = 0;
    if (const char* p = strstr(wrk.c_str(), " requests in ")) {
      const char* q = p;
      while (q > wrk.c_str() && q[-1] >= '0' && q[-1] <= '9') --q;
      requests = size_t(atoll(q));
    }
    state.counters["click_p99_ms_during"] = Percentile(during, 0.99);
    state.counters["click_max_ms_during"] = Percentile(during, 1.0);
    state.counters["click_p99_ms_after"] = Percentile(after, 0.99);
    state.counters["click_max_ms_after"] = Percentile(after, 1.0);
    state.counters["rss_idle_mb"] = idle;
    state.counters["rss_growth_mb"] = peak - idle;
    state.counters["refused_requests"] = double(requests);
    state.counters["log_lines"] = double(pane->log->LineCount());
    tavo_bench::ReportLoad(state);
    app->Send(vcore::evCommand, qtool::cmOpenTool + qhttpd::WebServerTool, nullptr);
    vtest::PumpUntilIdle();
  }
}

BENCHMARK(WebServerWindowUnderAFlood)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
