// The camera host: classes, enumeration, the wrapper's worker and requests,
// against the simulated camera and the rig camera.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "testkit/devhost_fixture.h"
#include "devices/camdrv.h"
#include "win/message.h"

using namespace devtest;

namespace {

using TRigSet = void (*)(const char*, long long);
using TRigLog = void (*)(uint32_t, char*);
using TRigRelease = void (*)();

class CamHost : public CHostTest {
 protected:
  qcamdrv::CDriverClassListElem* cls = nullptr;
  qcamdrv::TTimings saved = qcamdrv::Timings;

  void TearDown() override {
    if (cls) {
      cls->UnloadDriver();
      delete cls;
    }
    qcamdrv::Timings = saved;
    CHostTest::TearDown();
  }
  // Loads a copy of the plug-in; set runs on the library before it enumerates.
  bool Load(const std::string& plugin, const std::function<void(HMODULE)>& set = nullptr) {
    std::string path = Copy(plugin);
    if (set) {
      HMODULE m = LoadLibraryA(path.c_str());
      set(m);
      // The class's own load takes a second reference; ours goes at the end.
      held = m;
    }
    cls = new qcamdrv::CDriverClassListElem;
    return cls->LoadDriver(uint32_t(plugin.size()), plugin.c_str(), uint32_t(path.size()), path.c_str());
  }
  HMODULE held = nullptr;
  void Rig(const char* key, long long v) {
    GetProcAddressAs<TRigSet>(cls ? cls->Module : held, "RigSet")(key, v);
  }
  std::string Log() {
    static char buf[65536];
    GetProcAddressAs<TRigLog>(cls->Module, "RigLog")(sizeof buf - 1, buf);
    return buf;
  }
  qcamdrv::CDriverInstanceListElem* First() {
    return static_cast<qcamdrv::CDriverInstanceListElem*>(cls->Instances.first);
  }
  void Release() {
    if (held) FreeLibrary(held);
    held = nullptr;
  }
};

// The completion the receiver saw last, copied while it was handled.
struct TDone {
  uint32_t id = 0, code = 0;
  uint8_t result = 0, out = 0;
  int n = 0;
};

void Watch(CRecorder* r, qcamdrv::CDriver* d, TDone* done) {
  r->onEvent = [d, done](vcore::TEvent* e) {
    if (e->type == vcore::evRequest && e->code == 8000 && e->data == d && d->CurrentRequest) {
      done->id = d->CurrentRequest->RequestId;
      done->code = d->CurrentRequest->Code;
      done->result = d->CurrentRequest->Result;
      done->out = d->CurrentRequest->OutFlag;
      done->n++;
    }
  };
}

}  // namespace

TEST_F(CamHost, SimulatedCameraExposesThroughTheWorker) {
  ASSERT_TRUE(Load("simcam"));
  ASSERT_EQ(cls->Instances.count, 1u);
  qcamdrv::CDriver* d = First()->Driver;
  EXPECT_EQ(recorder->Count(8004, d), 1u);
  ASSERT_TRUE(d->Initialised) << "a claimed camera stays open";
  ASSERT_TRUE(PumpUntil([&] { return recorder->Count(8001, d) > 0; }));
  EXPECT_EQ(d->SensorWidth, 512);
  TDone done;
  Watch(recorder, d, &done);
  ASSERT_TRUE(d->StartExposure(recorder, 11, 0.2, 1, 0, 0, 512, 512));
  ASSERT_TRUE(PumpUntil([&] { return done.id == 11; }));
  EXPECT_EQ(done.result, 1);
  done.out = 0;
  auto t0 = std::chrono::steady_clock::now();
  while (!done.out && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
    int before = done.n;
    ASSERT_TRUE(d->ImageReady(recorder, 12));
    ASSERT_TRUE(PumpUntil([&] { return done.n > before; }));
  }
  ASSERT_EQ(done.out, 1);
  std::vector<uint16_t> px(512 * 512, 0);
  ASSERT_TRUE(d->ReadImage(recorder, 13, uint32_t(px.size() * 2), px.data()));
  ASSERT_TRUE(PumpUntil([&] { return done.id == 13; }));
  EXPECT_EQ(done.code, qcamdrv::rqReadImage);
  EXPECT_EQ(done.result, 1);
  EXPECT_GE(recorder->Count(8000, d), 3u);
  // Rows 0 to 39 hold no star: noise around 100.
  double sum = 0;
  for (size_t i = 0; i < 512 * 40; ++i) sum += px[i];
  EXPECT_NEAR(sum / (512 * 40), 100.0, 1.0);
  uint16_t peak = 0;
  for (int y = 40; y < 60; ++y)
    for (int x = 40; x < 60; ++x) peak = std::max(peak, px[size_t(y) * 512 + x]);
  EXPECT_GE(peak, 3000);
  EXPECT_LE(peak, 3001);
}

// A whole program can run against a scripted camera: the rig reads its
// starting keys from the ini file named in TAVO_RIGCAM_INI when it loads.
TEST_F(CamHost, ARigCameraTakesItsStartingKeysFromAnIniFile) {
  const std::string ini = dir + "/rigcam.ini";
  {
    std::ofstream f(ini);
    f << "[rigcam]\n# three cameras\ncameras = 3\nnot a key line\ndupe=1\n";
  }
  setenv("TAVO_RIGCAM_INI", ini.c_str(), 1);
  HMODULE m = LoadLibraryA(Copy("rigcam", "rigcam_ini").c_str());
  unsetenv("TAVO_RIGCAM_INI");
  ASSERT_NE(m, nullptr);
  static std::vector<uint32_t> ids;
  ids.clear();
  GetProcAddressAs<void (*)(qdrv::TEnumerateCallback)>(m, "Enumerate")([](uint32_t id) { ids.push_back(id); });
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 1, 2, 2, 3, 3}));
  FreeLibrary(m);
}

TEST_F(CamHost, EnumerationExportsDecideWhetherALibraryIsACameraDriver) {
  struct Case {
    const char* plugin;
    bool loads;
  } const cases[] = {{"rigcam", true}, {"rigcam_text", true}, {"rigcam_both", false}, {"rigcam_none", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    std::string path = Copy(c.plugin);
    qcamdrv::CDriverClassListElem k;
    EXPECT_EQ(k.LoadDriver(20, c.plugin, uint32_t(path.size()), path.c_str()), c.loads);
    EXPECT_EQ(k.Module != nullptr, c.loads);
    if (c.loads) {
      EXPECT_STREQ(k.FileName, (std::string(c.plugin) + ".so").c_str());
      EXPECT_STREQ(k.DriverName, c.plugin);
    }
    k.UnloadDriver();
    EXPECT_FALSE(Mapped(path)) << "a refused or unloaded library is unmapped";
  }
}

TEST_F(CamHost, RescanAnnouncesNewAndVanishedCamerasOnce) {
  ASSERT_TRUE(Load("rigcam", [](HMODULE m) {
    auto set = GetProcAddressAs<TRigSet>(m, "RigSet");
    set("cameras", 2);
    set("dupe", 1);
  }));
  Release();
  EXPECT_EQ(cls->Instances.count, 2u) << "an id reported twice is one camera";
  auto* second = static_cast<qcamdrv::CDriverInstanceListElem*>(cls->Instances.last);
  EXPECT_STREQ(second->DeviceText, "2");
  qcamdrv::CDriver* gone = second->Driver;
  Rig("cameras", 1);
  recorder->seen.clear();
  cls->EnumerateInstances();
  EXPECT_EQ(cls->Instances.count, 1u);
  EXPECT_EQ(recorder->Count(8003, gone), 1u);
  EXPECT_EQ(recorder->Count(8004), 1u);
  Rig("cameras", 3);
  recorder->seen.clear();
  cls->EnumerateInstances();
  EXPECT_EQ(cls->Instances.count, 3u);
  EXPECT_EQ(recorder->Count(8004), 3u);
  EXPECT_EQ(recorder->Count(8003), 0u);
}

TEST_F(CamHost, AnUnclaimedCameraIsClosedButStaysPresent) {
  recorder->claim = false;
  ASSERT_TRUE(Load("rigcam"));
  ASSERT_EQ(cls->Instances.count, 1u);
  EXPECT_TRUE(First()->Present);
  EXPECT_FALSE(First()->Driver->Initialised);
  EXPECT_FALSE(First()->Driver->HasHandle());
  EXPECT_NE(Log().find("Release 101"), std::string::npos) << Log();
  EXPECT_STREQ(First()->Driver->Description, "Rig Camera") << "read and trimmed before it closed";
}

TEST_F(CamHost, TextNamedCamerasKeepTheirNamesAndSkipOverlongOnes) {
  ASSERT_TRUE(Load("rigcam_text", [](HMODULE m) { GetProcAddressAs<TRigSet>(m, "RigSet")("cameras", 2); }));
  Release();
  ASSERT_EQ(cls->Instances.count, 2u);
  EXPECT_STREQ(First()->DeviceText, "RIG-1");
  EXPECT_EQ(First()->DeviceId, 0xFFFFFFFFu);
  EXPECT_TRUE(cls->ConfigureString != nullptr);
  EXPECT_TRUE(First()->Driver->Initialised);
  EXPECT_NE(Log().find("InitializeString RIG-2"), std::string::npos);
}

TEST_F(CamHost, OpeningFailuresLeaveNoCamera) {
  // 0 is a failure as much as -1: no role may go to an ended worker.
  for (long long init : {0LL, -1LL}) {
    SCOPED_TRACE(init);
    ASSERT_TRUE(Load("rigcam", [init](HMODULE m) { GetProcAddressAs<TRigSet>(m, "RigSet")("init", init); }));
    Release();
    EXPECT_EQ(cls->Instances.count, 0u);
    EXPECT_EQ(recorder->Count(8003), 1u) << "a camera that fails Init is treated as vanished";
    EXPECT_EQ(recorder->Count(8004), 0u);
    cls->UnloadDriver();
    delete cls;
    cls = nullptr;
    recorder->seen.clear();
  }
}

TEST_F(CamHost, AHangingOpeningTimesOutAndTheWorkerReleasesLater) {
  qcamdrv::Timings.openTimeoutMs = 200;
  std::string path = Copy("rigcam");
  HMODULE m = LoadLibraryA(path.c_str());
  GetProcAddressAs<TRigSet>(m, "RigSet")("hang", 1);
  auto* d = new qcamdrv::CDriver;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(d->Init(m, 1, 1, "1"), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_FALSE(d->Initialised);
  delete d;  // the worker must not touch it any more
  char buf[4096];
  // The library stays mapped while the worker is inside it, even after our reference goes.
  FreeLibrary(m);
  EXPECT_TRUE(Mapped(path));
  m = LoadLibraryA(path.c_str());
  GetProcAddressAs<TRigRelease>(m, "RigReleaseInitialize")();
  ASSERT_TRUE(PumpUntil([&] {
    GetProcAddressAs<TRigLog>(m, "RigLog")(sizeof buf - 1, buf);
    return strstr(buf, "Release 101") != nullptr;
  }));
  FreeLibrary(m);
  EXPECT_TRUE(PumpUntil([&] { return !Mapped(path); }));
}

TEST_F(CamHost, RequestsWithExtraRules) {
  ASSERT_TRUE(Load("rigcam", [](HMODULE m) { GetProcAddressAs<TRigSet>(m, "RigSet")("filters", 5); }));
  Release();
  qcamdrv::CDriver* d = First()->Driver;
  ASSERT_TRUE(PumpUntil([&] { return recorder->Count(8001, d) > 0; }));
  EXPECT_EQ(d->FilterCount, 5);
  ASSERT_NE(d->FilterOffsets, nullptr);
  EXPECT_EQ(d->FilterOffsets[4], 45);
  struct Filter {
    int32_t index;
    uint8_t ok;
    int32_t current;
  } const filters[] = {{9, 1, 4}, {2, 1, 2}, {-1, 0, 2}, {-2147483647 - 1, 0, 2}};
  for (const Filter& f : filters) {
    EXPECT_EQ(d->SetFilter(nullptr, 0, f.index), f.ok) << f.index;
    EXPECT_EQ(d->CurrentFilter, f.current) << f.index;
  }
  ASSERT_TRUE(PumpUntil([&] { return Log().find("SetFilter 4") != std::string::npos; }));
  struct Flash {
    double in;
    const char* logged;
    uint8_t on;
  } const flashes[] = {{100, "SetPreflash 65.535 3", 1}, {-1, "SetPreflash 0.000 3", 0}, {NAN, "SetPreflash 0.000 3", 0}};
  for (const Flash& f : flashes) {
    ASSERT_TRUE(d->SetPreflash(nullptr, 0, f.in, 3));
    EXPECT_EQ(d->PreflashOn, f.on);
    ASSERT_TRUE(PumpUntil([&] { return Log().find(f.logged) != std::string::npos; })) << f.logged;
    GetProcAddressAs<TRigRelease>(cls->Module, "RigClearLog")();
  }
  Rig("cooler", 0);
  EXPECT_EQ(d->SetTemperature(nullptr, 0, -20), 0);
  EXPECT_EQ(d->SetPointHistory[qcamdrv::HistoryLength - 1], -274.0f);
  Rig("cooler", 1);
  EXPECT_EQ(d->SetTemperature(nullptr, 0, -20), 1);
  EXPECT_EQ(d->SetPointHistory[qcamdrv::HistoryLength - 1], -20.0f);
}

TEST_F(CamHost, AForgottenReceiverGetsNoCompletionAndNoImage) {
  ASSERT_TRUE(Load("rigcam", [](HMODULE m) { GetProcAddressAs<TRigSet>(m, "RigSet")("fill", 0x11); }));
  Release();
  qcamdrv::CDriver* d = First()->Driver;
  ASSERT_TRUE(PumpUntil([&] { return recorder->Count(8001, d) > 0; }));
  PumpFor(50);
  recorder->seen.clear();
  std::vector<uint8_t> buf(64 * 48 * 2, 0x5A);
  ASSERT_TRUE(d->ReadImage(recorder, 1, uint32_t(buf.size()), buf.data()));
  d->ForgetReceiver(recorder);
  PumpFor(100);
  EXPECT_EQ(recorder->Count(8000), 0u);
  for (uint8_t b : buf) ASSERT_EQ(b, 0x5A);
  ASSERT_TRUE(d->ReadImage(recorder, 2, uint32_t(buf.size()), buf.data()));
  ASSERT_TRUE(PumpUntil([&] { return recorder->Count(8000) == 1; }));
  for (uint8_t b : buf) ASSERT_EQ(b, 0x11);
}

TEST_F(CamHost, ThePollFillsTheHistoryRings) {
  qcamdrv::Timings.valuePollMs = 20;
  ASSERT_TRUE(Load("rigcam"));
  qcamdrv::CDriver* d = First()->Driver;
  ASSERT_TRUE(PumpUntil([&] { return recorder->Count(8001, d) > 0; }));
  // Cooling 0.4 then 0.6 is smoothed to 0.5.
  const float last = qcamdrv::HistoryLength - 1;
  ASSERT_TRUE(PumpUntil([&] { return d->CoolingHistory[int(last)] > 0.39f; }));
  Rig("cooling", 600);
  ASSERT_TRUE(PumpUntil([&] { return std::fabs(d->CoolingHistory[int(last)] - 0.5f) < 1e-4f; }, 3000));
  Rig("cooling", -1000);
  ASSERT_TRUE(PumpUntil([&] { return d->CoolingHistory[int(last)] == -1.0f; }, 3000));
  EXPECT_EQ(d->SensorTemperatureHistory[int(last)], -10.0f);
  EXPECT_EQ(d->SensorTemperatureHistory[0], -274.0f) << "far older than the test";
  EXPECT_NE(Log().find("SetTemperature -10.000"), std::string::npos) << "the set point starts at the sensor";
}

// While the camera is away its history has gaps (no reading), not the last
// reading over and over; back again, the readings go on.
TEST_F(CamHost, ACameraAwayLeavesGapsInTheHistory) {
  qcamdrv::Timings.valuePollMs = 20;
  ASSERT_TRUE(Load("rigcam"));
  qcamdrv::CDriver* d = First()->Driver;
  ASSERT_TRUE(PumpUntil([&] { return recorder->Count(8001, d) > 0; }));
  const int last = int(qcamdrv::HistoryLength) - 1;
  ASSERT_TRUE(PumpUntil([&] { return d->SensorTemperatureHistory[last] == -10.0f; }, 3000));
  Rig("connected", 0);
  ASSERT_TRUE(GetProcAddressAs<int (*)()>(cls->Module, "RigNotify")());
  ASSERT_TRUE(PumpUntil([&] { return recorder->Count(8002, d) > 0; }, 3000));
  // Five polls later the five newest entries are gaps in every ring.
  PumpFor(200);
  for (int i = last - 4; i <= last; ++i) {
    EXPECT_EQ(d->SensorTemperatureHistory[i], -274.0f) << i;
    EXPECT_EQ(d->CameraTemperatureHistory[i], -274.0f) << i;
    EXPECT_EQ(d->SetPointHistory[i], -274.0f) << i;
    EXPECT_EQ(d->CoolingHistory[i], -1.0f) << i;
  }
  Rig("connected", 1);
  ASSERT_TRUE(GetProcAddressAs<int (*)()>(cls->Module, "RigNotify")());
  EXPECT_TRUE(PumpUntil([&] { return d->SensorTemperatureHistory[last] == -10.0f; }, 3000));
}

TEST_F(CamHost, RequestsAskedDuringABlockedEnumerationRunAfterIt) {
  std::string path = Copy("rigcam");
  HMODULE m = LoadLibraryA(path.c_str());
  GetProcAddressAs<TRigSet>(m, "RigSet")("block", 1);
  cls = new qcamdrv::CDriverClassListElem;
  std::vector<std::string> order;
  // A message that arrives during the wait asks for a second scan and a reload.
  struct TPoster : view::CEventHandler {
    std::function<void()> fn;
    BOOLEAN ReceiveMsg(UINT msg, WPARAM w, LPARAM l, LRESULT* r) override {
      if (msg == 2000) {
        fn();
        *r = 0;
        return 1;
      }
      return view::CEventHandler::ReceiveMsg(msg, w, l, r);
    }
  } poster;
  poster.CreatePeerWindow();
  poster.fn = [&] {
    order.push_back("asked");
    EXPECT_TRUE(qcamdrv::IsBusy());
    cls->EnumerateInstances();  // deferred
    qcamdrv::RunWhenIdle([](void* p) { static_cast<std::vector<std::string>*>(p)->push_back("reload"); }, &order);
    GetProcAddressAs<TRigSet>(cls->Module, "RigSet")("block", 0);
    GetProcAddressAs<TRigRelease>(cls->Module, "RigReleaseEnumerate")();
  };
  PostMessageA(poster.hwnd, 2000, 0, 0);
  ASSERT_TRUE(cls->LoadDriver(6, "rigcam", uint32_t(path.size()), path.c_str()));
  order.push_back("loaded");
  poster.Done();
  FreeLibrary(m);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], "asked");
  EXPECT_EQ(order[1], "reload") << "after the wait, before LoadDriver returned";
  EXPECT_EQ(order[2], "loaded");
  std::string log = Log();
  size_t first = log.find("Enumerate\n"), second = log.find("Enumerate\n", first + 1);
  EXPECT_NE(second, std::string::npos) << "the second scan ran after the first\n" << log;
  EXPECT_EQ(cls->Instances.count, 1u);
}

TEST_F(CamHost, WheelCountsOutOfRangeCountAsNone) {
  for (long long n : {300LL, -3LL}) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(Load("rigcam", [n](HMODULE m) { GetProcAddressAs<TRigSet>(m, "RigSet")("filters", n); }));
    Release();
    qcamdrv::CDriver* d = First()->Driver;
    EXPECT_EQ(d->FilterCount, 0);
    EXPECT_EQ(d->FilterOffsets, nullptr);
    EXPECT_EQ(d->SetFilter(nullptr, 0, 0), 0);
    cls->UnloadDriver();
    delete cls;
    cls = nullptr;
  }
}

TEST_F(CamHost, AReceiverMayCloseTheCameraFromItsCompletion) {
  ASSERT_TRUE(Load("rigcam"));
  qcamdrv::CDriver* d = First()->Driver;
  ASSERT_TRUE(PumpUntil([&] { return recorder->Count(8001, d) > 0; }));
  bool closed = false;
  recorder->onEvent = [&](vcore::TEvent* e) {
    if (e->type == vcore::evRequest && e->code == 8000 && e->data == d && !closed) {
      closed = true;
      d->Done();
    }
  };
  ASSERT_TRUE(d->ImageReady(recorder, 5));
  ASSERT_TRUE(PumpUntil([&] { return closed; }, 3000));
  EXPECT_FALSE(d->Initialised);
  EXPECT_NE(Log().find("Release 101"), std::string::npos);
}

// A stop queues its abort just before the camera goes: the abort still
// reaches the camera before Release, what else was queued is dropped. A
// camera whose last request failed (silent until its time-out) gets nothing
// more, so that Release waits no longer for it.
TEST_F(CamHost, AnAbortQueuedAtTheEndReachesTheCameraBeforeRelease) {
  struct Case {
    const char* name;
    long long failready;
    bool sent;
  } const cases[] = {{"answering", 0, true}, {"silent", 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Load("rigcam"));
    qcamdrv::CDriver* d = First()->Driver;
    ASSERT_TRUE(PumpUntil([&] { return recorder->Count(8001, d) > 0; }));
    TDone done;
    Watch(recorder, d, &done);
    struct Unwatch {
      CRecorder* r;
      ~Unwatch() { r->onEvent = nullptr; }
    } unwatch{recorder};
    ASSERT_TRUE(d->StartExposure(recorder, 1, 0.2, 1, 0, 0, 64, 48));
    ASSERT_TRUE(PumpUntil([&] { return done.id == 1; }));
    Rig("failready", c.failready);
    Rig("slowready", 300);
    // The worker is inside this poll while the rest waits in the queue.
    ASSERT_TRUE(d->ImageReady(recorder, 2));
    ASSERT_TRUE(PumpUntil([&] { return Log().find("ImageReady asked") != std::string::npos; }));
    ASSERT_TRUE(d->GetValue(recorder, 3, qdrv::cam::ValSupplyVoltage));
    ASSERT_TRUE(d->AbortExposure(recorder, 4, 0));
    ASSERT_TRUE(d->GetValue(recorder, 6, qdrv::cam::ValGain));
    d->Done();
    std::string log = Log();
    log = log.substr(log.rfind("StartExposure"));
    const size_t release = log.find("Release 101");
    ASSERT_NE(release, std::string::npos) << log;
    const size_t ready = log.find(c.failready ? "ImageReady failed" : "ImageReady 1");
    const size_t abort = log.find("AbortExposure");
    EXPECT_LT(ready, release) << log;
    if (c.sent) {
      EXPECT_LT(ready, abort) << log;
      EXPECT_LT(abort, release) << log;
    } else {
      EXPECT_EQ(abort, std::string::npos) << log;
    }
    EXPECT_EQ(log.find("GetValue 10"), std::string::npos) << log;
    EXPECT_EQ(log.find("GetValue 20"), std::string::npos) << log;
    cls->UnloadDriver();
    delete cls;
    cls = nullptr;
  }
}
