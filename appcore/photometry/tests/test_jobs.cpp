// The background jobs: a worker stopped between images keeps what it
// finished; the close box of a finished job counts as a cancel; camera
// images go through the chain one by one and take over the chosen roles.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "photometry_test.h"
#include "shell/tavo.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "image/starmeasure.h"
#include "imagesets/jobs.h"
#include "photometry/photometry.h"
#include "camera/newpixels.h"
#include "runlib/os.h"
#include "vtest/vtest.h"
#include "win/message.h"
#include "win/sync.h"

namespace {

using qimg::CPixels;

// A few bright stars on a flat sky, shifted by (dx, dy).
CPixels* StarFrame(appcore::CTAVO* app, double dx, double dy, double jd) {
  constexpr int32_t W = 120, H = 100;
  CPixels* p = app->CreatePixels(W, H, 2);
  auto* d = static_cast<uint16_t*>(p->Data);
  const double xs[] = {25.3, 80.2, 60.7, 30.9, 95.4}, ys[] = {20.6, 25.1, 60.3, 75.8, 80.2};
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      double v = 500 + ((x * 7 + y * 13) % 11);
      for (int k = 0; k < 5; ++k) {
        const double rx = x - xs[k] - dx, ry = y - ys[k] - dy;
        v += 20000 * std::exp(-(rx * rx + ry * ry) / (2 * 1.3 * 1.3));
      }
      d[y * W + x] = uint16_t(v);
    }
  p->FillFITSBasicHead();
  p->CalculateNewProperties();
  os::JDToSystemTime(jd - 10.0 / 86400, &p->ExposureBegin);
  os::JDToSystemTime(jd + 10.0 / 86400, &p->ExposureEnd);
  return p;
}

class PhotometryJobs : public phototest::PhotometryTest {
 protected:
  void SetUp() override {
    phototest::PhotometryTest::SetUp();
    Open();
  }
};

// Stops the batch when the worker announces its second image.
class CStopAtSecond : public view::CEventHandler {
 public:
  qtool::TBackgroundBatch* batch = nullptr;
  uint32_t progress = 0, finished = 0;
  BOOLEAN ReceiveMsg(UINT m, WPARAM, LPARAM, LRESULT* r) override {
    if (m == qimgset::WM_JOBPROGRESS && ++progress == 2) std::atomic_ref<uint8_t>(batch->stop).store(1);
    if (m == qimgset::WM_JOBFINISHED) ++finished;
    if (r) *r = 0;
    return TRUE;
  }
};

TEST_F(PhotometryJobs, AStoppedWorkerKeepsTheImagesItFinished) {
  CPixels* images[3];
  for (int i = 0; i < 3; ++i) {
    images[i] = StarFrame(app, i, 0, 2460000.5 + i);
    images[i]->FindStars(5, 3.0, 3, true, true, false);
    ASSERT_GT(images[i]->Stars.count, 0u);
  }
  CStopAtSecond owner;
  ASSERT_TRUE(owner.CreatePeerWindow());
  qtool::TBackgroundBatch batch{images, nullptr, 3, owner.hwnd, 0};
  owner.batch = &batch;
  HANDLE t = CreateThread(nullptr, 0, qpmtool::PhotometryWorker, &batch, 0, nullptr);
  ASSERT_NE(t, nullptr);
  while (MsgWaitForMultipleObjectsEx(1, &t, 5000, QS_ALLINPUT, MWMO_INPUTAVAILABLE) != WAIT_OBJECT_0) {
    MSG m;
    while (view::VPeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) view::VDispatchMessage(&m);
  }
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  CloseHandle(t);
  vtest::PumpUntilIdle();
  EXPECT_EQ(code, DWORD(-1));
  EXPECT_EQ(owner.progress, 2u);
  EXPECT_EQ(owner.finished, 0u);  // a stopped worker posts no end
  EXPECT_NE(images[0]->Photometry, nullptr);
  EXPECT_NE(images[1]->Photometry, nullptr);
  EXPECT_EQ(images[2]->Photometry, nullptr);
  owner.Done();
  // Without a window the worker runs through and sends nothing.
  qtool::TBackgroundBatch quiet{images, nullptr, 3, nullptr, 0};
  EXPECT_EQ(qpmtool::RefineStarMaskWorker(&quiet), 0u);
  for (CPixels* p : images) EXPECT_TRUE(p->StarMaskRefined);
  for (CPixels*& p : images) app->FreePixels(&p, nullptr, TRUE);
}

TEST_F(PhotometryJobs, ClosingTheFinishedAstrometryJobCountsAsACancel) {
  appcore::Cores = 4;
  for (int i = 0; i < 10; ++i) {
    CPixels* p = StarFrame(app, 0, 0, 2460000.5 + i / 100.0);
    p->RA = 2.0;
    p->Dec = 0.3;
    if (i != 3) p->SecPixX = p->SecPixY = 1.2;  // image 4 has no scale of its own
    p->FindStars(5, 3.0, 3, true, true, false);
    list->AddPixels(p);
  }
  settest::CScript script;
  uint32_t threads = 0, lines = 0;
  std::string last;
  script.Then([&]() {
    auto* job = static_cast<qpmtool::CBackgroundAstrometry*>(vtest::FindWindowByTitle("Calculating Astrometry"));
    if (!job || !job->OKButton->IsEnabled()) return false;
    threads = job->ThreadsStarted;
    lines = job->Log->GetCount();
    last = job->Log->GetElem(lines)->name;
    EXPECT_FALSE(job->CancelButton->IsEnabled());
    EXPECT_EQ(vtest::LayoutReport(job), "");
    EXPECT_TRUE(vtest::CaptureWindow(job, (tooltest::CaptureDir() + "/photometry_astrometry_job.png").c_str()));
    vtest::CloseBox(job);
    return true;
  });
  ASSERT_TRUE(w->ToolBar()->PressCommand(qpmtool::cmAstrometry));
  vtest::PumpUntilIdle();
  EXPECT_TRUE(script.steps.empty());
  EXPECT_EQ(threads, 4u);
  EXPECT_EQ(lines, 11u);  // one per image and the completion
  EXPECT_EQ(last, "List solution complete");
  EXPECT_TRUE(list->AlignmentCancelled);
  EXPECT_NE(list->State & qpmtool::psAstrometry, 0u);
  // The first image's scale went to the image without one.
  EXPECT_EQ(list->Elem(4)->Pixels->SecPixX, 1.2);
}

// The button of a window (anywhere in its view tree) that sends command.
vcont::CButton* ButtonOf(view::CNodeView* n, uint32_t command) {
  for (uint32_t i = 0; n && i < n->childCount; ++i) {
    view::CView* c = n->children[i];
    if (auto* b = dynamic_cast<vcont::CButton*>(c); b && b->command == command) return b;
    if (auto* b = ButtonOf(dynamic_cast<view::CNodeView*>(c), command)) return b;
  }
  return nullptr;
}

TEST_F(PhotometryJobs, CancelAndTheCloseBoxEndEachJobWindowAndKeepWhatWasFinished) {
  const uint32_t cores = appcore::Cores;
  appcore::Cores = 1;  // one batch: the images go in list order
  constexpr uint32_t kImages = 8, kHeld = 5;  // the worker waits at the sixth image
  enum TJob { jAstrometry, jStarMask, jApertures, jPhotometry };
  struct Case {
    TJob job;
    const char* title;
    bool closeBox;
  } const cases[] = {
      {jAstrometry, "Calculating Astrometry", false},  {jAstrometry, "Calculating Astrometry", true},
      {jStarMask, "Refining Star Mask", false},         {jStarMask, "Refining Star Mask", true},
      {jApertures, "Calculating Automatic Apertures", false}, {jApertures, "Calculating Automatic Apertures", true},
      {jPhotometry, "Calculating Photometry", false},   {jPhotometry, "Calculating Photometry", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title) + (c.closeBox ? ", close box" : ", Cancel"));
    list->RemovePixels(TRUE, TRUE);
    std::vector<CPixels*> images;
    for (uint32_t i = 0; i < kImages; ++i) {
      CPixels* p = StarFrame(app, 0, 0, 2460000.5 + i / 100.0);
      p->RA = 2.0;
      p->Dec = 0.3;
      p->SecPixX = p->SecPixY = 1.2;
      p->FindStars(5, 3.0, 3, true, true, false);
      list->AddPixels(p);
      images.push_back(p);
    }
    // The worker blocks on the held image's lock, so the job still runs when
    // the window is answered; the lock goes once the answer is given.
    list->ShowImage(images[0]);  // the apertures' reference comes first
    vtest::PumpUntilIdle();
    CPixels* held = images[kHeld];
    EnterCriticalSection(&held->Lock);
    bool answered = false, running = false;
    settest::CScript script;
    uint32_t ticks = 0;
    script.Then([&]() {
      auto* job = static_cast<qpmtool::CJob*>(vtest::FindWindowByTitle(c.title));
      if (++ticks > 500) {  // never hang on the held lock: the case fails instead
        LeaveCriticalSection(&held->Lock);
        if (job) vtest::CloseBox(job);
        return true;
      }
      if (!job) return false;
      if (auto* batch = dynamic_cast<qpmtool::CBatchJob*>(job)) {
        if (batch->Progress < kHeld + 1) return false;  // not yet at the held image
        running = !batch->OKButton || !batch->OKButton->IsEnabled();
      } else {
        // The apertures' worker says nothing until every image was seen: wait
        // until it has refined the masks before the held image.
        for (uint32_t i = 0; i < kHeld; ++i)
          if (!std::atomic_ref<bool>(images[i]->StarMaskRefined).load()) return false;
        running = true;
      }
      if (!c.closeBox) {
        EXPECT_EQ(vtest::LayoutReport(job), "");
        EXPECT_EQ(vtest::TextFitReport(job), "") << job->title;  // the caption holds the title
        const std::string name = std::string("/photometry_job_") + std::to_string(int(c.job)) + ".png";
        EXPECT_TRUE(vtest::CaptureWindow(job, (tooltest::CaptureDir() + name).c_str()));
        vcont::CButton* cancel = ButtonOf(job, view::cmCancel);
        EXPECT_NE(cancel, nullptr);
        if (cancel) vtest::Click(cancel, 5, 5);
      } else {
        vtest::CloseBox(job);
      }
      LeaveCriticalSection(&held->Lock);
      answered = true;
      return true;
    });
    uint32_t result = 0, logLines = 0;
    std::string lastLine;
    std::vector<std::string> log;
    switch (c.job) {
      case jAstrometry: {
        auto* job = new qpmtool::CBackgroundAstrometry;
        job->Owner = list;
        job->Init(FALSE);
        result = job->RunModal(2);
        logLines = job->Log->GetCount();
        lastLine = logLines ? job->Log->GetElem(logLines)->name : "";
        for (uint32_t k = 1; k <= logLines; ++k) log.push_back(job->Log->GetElem(k)->name);
        job->Done();
        break;
      }
      case jStarMask: {
        auto* job = new qpmtool::CBackgroundRefineStarMask;
        job->OwnerPane = w->Pane;
        job->Init();
        result = qpmtool::RunJob(job, list);
        break;
      }
      case jApertures: {
        auto* job = new qpmtool::CBackgroundAutoAperture;
        job->Owner = list;
        job->Init();
        result = qpmtool::RunJob(job, list);
        break;
      }
      case jPhotometry: {
        auto* job = new qpmtool::CBackgroundPhotometry;
        job->Owner = list;
        job->Init();
        result = qpmtool::RunJob(job, list);
        break;
      }
    }
    vtest::PumpUntilIdle();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(running) << "answered while the worker still had images";
    EXPECT_EQ(result, uint32_t(view::cmCancel));
    // What the worker finished before the answer stays, in list order; the
    // astrometry job keeps its log: a line per image it went through.
    auto logged = [&](size_t i) {
      char name[80];
      images[i]->GetNameNoPath(80, name);
      const std::string head = std::string(name) + ": ";
      return i < log.size() && log[i].compare(0, head.size(), head) == 0;
    };
    std::vector<bool> done;
    for (size_t i = 0; i < images.size(); ++i)
      done.push_back(c.job == jPhotometry ? images[i]->Photometry != nullptr
                     : c.job == jAstrometry ? logged(i)
                                            : images[i]->StarMaskRefined);
    for (uint32_t i = 0; i < kHeld; ++i) EXPECT_TRUE(done[i]) << "image " << i;
    for (uint32_t i = 1; i < kImages; ++i) EXPECT_FALSE(done[i] && !done[i - 1]) << "image " << i;
    if (c.job == jAstrometry) {
      EXPECT_GE(logLines, kHeld) << "a line per solved image";
      EXPECT_NE(lastLine, "List solution complete");
    }
  }
  list->RemovePixels(TRUE, TRUE);
  appcore::Cores = cores;
}

// The automatic aperture of a star is the second largest own radius among
// its matches, the reference star's counted twice: with the reference's stars
// the narrowest, neither the largest nor the reference's own radius.
TEST_F(PhotometryJobs, TheCommonApertureIsTheSecondLargestOwnRadiusOfTheMatches) {
  constexpr int32_t W = 120, H = 100;
  const double xs[] = {25.3, 80.2, 60.7, 30.9, 95.4}, ys[] = {20.6, 25.1, 60.3, 75.8, 80.2};
  const double sigmas[] = {1.3, 2.0, 1.8, 1.55};  // the first is the reference
  list->RemovePixels(TRUE, TRUE);
  std::vector<CPixels*> images;
  for (double sigma : sigmas) {
    CPixels* p = app->CreatePixels(W, H, 2);
    auto* d = static_cast<uint16_t*>(p->Data);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        double v = 500 + ((x * 7 + y * 13) % 11);
        for (int k = 0; k < 5; ++k) {
          const double rx = x - xs[k], ry = y - ys[k];
          v += 20000 * std::exp(-(rx * rx + ry * ry) / (2 * sigma * sigma));
        }
        d[y * W + x] = uint16_t(std::min(v, 65535.0));
      }
    p->FillFITSBasicHead();
    p->CalculateNewProperties();
    os::JDToSystemTime(2460000.5 + double(images.size()) / 100.0, &p->ExposureBegin);
    os::JDToSystemTime(2460000.5 + double(images.size()) / 100.0 + 1e-4, &p->ExposureEnd);
    p->FindStars(5, 3.0, 3, true, true, false);
    ASSERT_EQ(p->Stars.count, 5u) << "sigma " << sigma;
    list->AddPixels(p);
    images.push_back(p);
  }
  list->ShowImage(images[0]);
  vtest::PumpUntilIdle();
  auto* job = new qpmtool::CBackgroundAutoAperture;
  job->Owner = list;
  job->Init();
  EXPECT_EQ(qpmtool::RunJob(job, list), uint32_t(view::cmOK));
  vtest::PumpUntilIdle();
  uint32_t discriminating = 0;
  vtree::CAVLTreeElem2* t = nullptr;
  for (bool more = images[0]->Stars.GetFirst1(&t); more; more = images[0]->Stars.GetNextElem1(t, &t)) {
    auto* s = static_cast<qcat::CStarTreeElem*>(t);
    ASSERT_NE(s->Fluxes, nullptr);
    std::vector<double> own = {s->Fluxes->MaskRadius, s->Fluxes->MaskRadius};
    std::vector<qcat::CStarTreeElem*> matched = {s};
    for (size_t i = 1; i < images.size(); ++i) {
      qcat::CStarTreeElem* m = nullptr;
      ASSERT_TRUE(images[i]->Stars.SearchXY(int32_t(std::lround(s->X)), int32_t(std::lround(s->Y)), 3, &m));
      ASSERT_NE(m->Fluxes, nullptr);
      own.push_back(m->Fluxes->MaskRadius);
      matched.push_back(m);
    }
    std::vector<double> ranked = own;
    std::sort(ranked.begin(), ranked.end(), std::greater<double>());
    const double expected = ranked[1];
    discriminating += ranked[0] > expected && expected > s->Fluxes->MaskRadius;
    for (size_t i = 0; i < matched.size(); ++i)
      EXPECT_EQ(matched[i]->Fluxes->AutoRadius, expected) << "star at " << s->X << " " << s->Y << ", image " << i;
  }
  EXPECT_GT(discriminating, 0u) << "the frames' radii do not tell the rule from the largest or the reference's";
  list->RemovePixels(TRUE, TRUE);
}

// Frames through the shell's sink for new camera images, as the imager hands
// its light frames over (the rig camera's own run is in test_camera.cpp).
TEST_F(PhotometryJobs, CameraImagesAreMeasuredOneByOneAndTakeTheChosenRoles) {
  // The button up, or a frame that is no light frame: nothing reaches the list.
  CPixels* early = StarFrame(app, 0, 0, 2460000.49);
  EXPECT_TRUE(qcamtool::HandleNewPixels(early, FALSE, FALSE, FALSE, nullptr, FALSE, 0, "", FALSE, TRUE, 0));
  Press(qpmtool::cmAddCameraImages);
  ASSERT_EQ(app->settings.Photometry.AddCameraImages, 1);
  EXPECT_TRUE(qcamtool::HandleNewPixels(early, FALSE, FALSE, FALSE, nullptr, FALSE, 0, "", FALSE, FALSE, 0));
  vtest::PumpUntilIdle();
  EXPECT_EQ(list->GetCount(), 0u);
  app->FreePixels(&early, nullptr, TRUE);
  // No centre: alignment and photometry run, astrometry is skipped silently.
  uint32_t asked = 0;
  for (int i = 0; i < 5; ++i) {
    CPixels* p = StarFrame(app, 0.7 * i, -0.4 * i, 2460000.5 + i / 100.0);
    const uint32_t before = vtest::PendingAnswers();
    EXPECT_TRUE(qcamtool::HandleNewPixels(p, FALSE, FALSE, FALSE, nullptr, FALSE, 0, "", FALSE, TRUE, 0));
    CPixels* mine = p;
    app->FreePixels(&mine, nullptr, TRUE);  // the camera's reference; the list keeps its own
    vtest::PumpUntilIdle();
    asked += vtest::PendingAnswers() != before;
    ASSERT_EQ(list->GetCount(), uint32_t(i + 1));
    ASSERT_NE(p->Photometry, nullptr) << "frame " << i;
    EXPECT_FALSE(p->Modified);
    if (i == 0) {
      // Roles chosen on the first image.
      list->ShowImage(p);
      qcat::CStarTreeElem *v = nullptr, *c = nullptr;
      p->Stars.SearchXY(25, 21, 3, &v);
      p->Stars.SearchXY(61, 60, 3, &c);
      ASSERT_TRUE(v && c);
      w->Pane->ImageView->Mode = qpmtool::rmVariable;
      w->Pane->ImageView->SelectStar(v, 0, 0);
      w->Pane->ImageView->Mode = 1u << 21;
      w->Pane->ImageView->SelectStar(c, 0, 0);
      vtest::PumpUntilIdle();
    }
    if (i > 0) {
      // The new frame got the roles at its own shifted stars.
      ASSERT_NE(p->Photometry->Variable, nullptr);
      EXPECT_NEAR(p->Photometry->Variable->X, 25.3 + 0.7 * i, 0.5);
      ASSERT_NE(p->Photometry->Comparison[1], nullptr);
      EXPECT_NEAR(p->Photometry->Comparison[1]->Y, 60.3 - 0.4 * i, 0.5);
    }
  }
  EXPECT_EQ(asked, 0u);
  EXPECT_EQ(list->State & qpmtool::psAstrometry, 0u);
  // Every combo holds "Auto" and the ten radii, however often it was refilled.
  EXPECT_EQ(list->VarAperture->GetCount(), 11u);
  // Closing the window discards the results; the next 10117 opens an empty one.
  app->Send(vcore::evRequest, qtool::cmOpenTool + qpmtool::PhotometryTool, nullptr);
  vtest::PumpUntilIdle();
  EXPECT_EQ(app->tools[qpmtool::PhotometryTool], nullptr);
  app->Send(vcore::evRequest, qtool::cmOpenTool + qpmtool::PhotometryTool, nullptr);
  vtest::PumpUntilIdle();
  auto* again = dynamic_cast<qpmtool::CPhotometryWindow*>(app->tools[qpmtool::PhotometryTool]);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Pane->List->GetCount(), 0u);
}

}  // namespace
