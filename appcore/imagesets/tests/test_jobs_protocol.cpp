// The progress meter and the job protocol: Cancel and the close box while a
// worker runs, a job whose worker has nothing to do, the taskbar mirror.
#include <atomic>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "testkit/jobs_fixture.h"
#include "imagesets/barmeter.h"
#include "imagesets/jobs.h"
#include "views/vcore.h"
#include "win/sync.h"

namespace {

using jobtest::JobTest;

// Records what the meter asks of the taskbar.
std::vector<std::string> taskbarCalls;
// Each call becomes one line of text in taskbarCalls, which outlives the recorder; the test clears
// it first and can still read it after the release.
class CRecorder : public qimgset::ITaskbarMirror {
 public:
  void SetProgressState(HWND, uint32_t state) override { taskbarCalls.push_back("state " + std::to_string(state)); }
  void SetProgressValue(HWND, uint64_t done, uint64_t total) override {
    taskbarCalls.push_back("value " + std::to_string(done) + "/" + std::to_string(total));
  }
  void Release() override {
    taskbarCalls.push_back("release");
    // MakeRecorder allocates with new and keeps no pointer, so the object ends itself here and
    // must not be used after Release.
    delete this;
  }
};
qimgset::ITaskbarMirror* MakeRecorder() { return new CRecorder; }

class BarMeter : public JobTest {};

TEST_F(BarMeter, MirrorsValuesOnTheTaskbarAndClearsItWhenDone) {
  taskbarCalls.clear();
  // The factory is replaced before the meter is constructed and put back before the plain meter
  // below, which therefore gets no taskbar object.
  qimgset::TTaskbarFactory old = qimgset::SetTaskbarFactory(MakeRecorder);
  auto* bar = new qimgset::CBarMeter;
  vcom::CRect r;
  r.Init(0, 0, 200, 20);
  bar->Init(r, TRUE);
  bar->SetValues(65535, 0);
  bar->SetValue(100);
  bar->IncValue();
  bar->SetValues(0, 5);  // no maximum: no progress shown
  bar->Done();
  delete bar;
  qimgset::SetTaskbarFactory(old);
  // A value of 0 or a maximum of 0 gives state 0 with no value call; anything else gives state 2
  // followed by the value. Done sets state 0 again before it releases the object.
  EXPECT_EQ(taskbarCalls, (std::vector<std::string>{"state 0", "state 0", "state 2", "value 100/65535", "state 2",
                                                   "value 101/65535", "state 0", "state 0", "release"}));
  // Without a taskbar object (this system's case) the meter works alone.
  auto* plain = new qimgset::CBarMeter;
  plain->Init(r, TRUE);
  EXPECT_EQ(plain->taskbar, nullptr);
  plain->SetValue(7);
  EXPECT_EQ(plain->value, 7u);
  plain->Done();
  delete plain;
}

TEST_F(BarMeter, CaptionIsCutWithoutSplittingACharacter) {
  qimgset::CBarMeter bar;
  std::string text(62, 'a');
  text += "\xC3\xA9\xC3\xA9";  // two-byte characters at bytes 62..65
  // The caption keeps at most 63 bytes. The first two-byte character fills bytes 62 and 63, so a
  // cut at 63 would keep only half of it; the text ends at 62 instead.
  bar.SetText(uint32_t(text.size()), text.c_str());
  EXPECT_EQ(std::string(bar.caption), std::string(62, 'a'));
  const std::string ascii(80, 'b');
  bar.SetText(uint32_t(ascii.size()), ascii.c_str());
  EXPECT_EQ(std::strlen(bar.caption), 63u);
}

// A window holding one meter, for looking at the paint.
struct TShownBar {
  vwin::CWindow* window;
  qimgset::CBarMeter* bar;
};
// The parameter y moves the window down, so that the four windows of one test stand at different
// heights while their pixels are read.
TShownBar ShowBar(int32_t y, uint32_t maximum, uint32_t value) {
  auto* w = new qimgset::COwningWindow;
  vcom::CRect r;
  r.Init(40, 40 + y, 220, 40);
  w->InitClient(r, vwin::wsCaption, "Meter");
  auto* bar = new qimgset::CBarMeter;
  r.Init(10, 10, 200, 20);
  bar->Init(r, FALSE);
  bar->SetValues(maximum, value);
  bar->SetText(4, "half");
  w->Register(bar);
  w->Show();
  // Painting happens while messages are pumped; the pixels and the clamped value can be checked
  // only after this.
  vtest::PumpUntilIdle(500);
  return {w, bar};
}

TEST_F(BarMeter, MaximumZeroPaintsFullAndAValueAboveIsClampedAndStored) {
  TShownBar empty = ShowBar(0, 100, 0);
  TShownBar full = ShowBar(60, 100, 100);
  TShownBar noMax = ShowBar(120, 0, 3);
  TShownBar over = ShowBar(180, 50, 80);
  jobtest::CheckShown(full.window, "barmeter_full.png");
  jobtest::CheckShown(over.window, "barmeter_over.png");
  EXPECT_EQ(over.bar->value, 50u);  // stored as painted
  // A point of the bar's inner part left of the caption.
  const int32_t x = 10 + 20, y = 10 + 10;
  const uint32_t paper = vtest::PixelAt(empty.window, x, y);
  EXPECT_NE(vtest::PixelAt(full.window, x, y), paper);
  EXPECT_EQ(vtest::PixelAt(noMax.window, x, y), vtest::PixelAt(full.window, x, y));
  EXPECT_EQ(vtest::PixelAt(over.window, x + 150, y), vtest::PixelAt(full.window, x + 150, y));
  for (TShownBar* b : {&empty, &full, &noMax, &over}) b->window->Done();
}

// A job whose worker reports until it is cancelled, then takes a moment
// more: the window must wait for it.
class CSlowJob : public qimgset::CJobWindow {
 public:
  // The worker writes these three while the GUI thread reads them, hence the atomics.
  std::atomic<int> reports{0};
  std::atomic<bool> sawCancel{false};
  std::atomic<bool> ended{false};
  vcont::CButton* cancelButton = nullptr;
  void Init() {
    vcom::CRect r;
    r.Init(0, 0, 240, 90);
    InitClient(r, 2819, "Slow job");
    r.Init(8, 26, 224, 20);
    MakeBar(r);
    cancelButton = AddButton(80, 56, 80, view::cmCancel, "Cancel");
  }
  DWORD Work() override {
    // The loop is bounded: 4000 rounds of at least 2 ms end after some 8 seconds even if Cancel
    // never arrives, and sawCancel then stays false.
    for (int i = 0; i < 4000; ++i) {
      qimgset::SendJobProgress(jobWindow, uint32_t(i), 5, "item\xC3\xA9");
      ++reports;
      if (cancel.load()) {
        sawCancel = true;
        break;
      }
      Sleep(2);
    }
    Sleep(100);
    // Set before the finished message is posted, so a run that ends on that message finds it
    // already true.
    ended = true;
    qimgset::PostJobFinished(jobWindow);
    return 0;
  }
};

// After three reports the values 0, 1 and 2 have been sent, which lets the test expect a bar value
// above 0.
BOOLEAN Reported(void* job) { return static_cast<CSlowJob*>(job)->reports.load() >= 3; }

TEST_F(BarMeter, CancelAndTheCloseBoxWaitForTheWorkerAndAnswerCancel) {
  for (int closeBox = 0; closeBox < 2; ++closeBox) {
    auto* job = new CSlowJob;
    job->Init();
    // RunModal returns only when the run is over, so the user's action is prepared beforehand as a
    // callback. The callback captures nothing and reaches the job through this local, which lives
    // until the end of the round.
    struct Ctx {
      CSlowJob* job;
      int closeBox;
    } ctx{job, closeBox};
    jobtest::CLater later(
        [](void* c) {
          auto* x = static_cast<Ctx*>(c);
          vtest::PumpUntil(Reported, x->job, 5000);
          jobtest::CheckShown(x->job, "job_running.png");
          if (x->closeBox) vtest::CloseBox(x->job);
          else vtest::Click(x->job->cancelButton, 10, 10);
        },
        &ctx);
    EXPECT_EQ(job->RunModal(2), view::cmCancel) << closeBox;
    EXPECT_TRUE(job->sawCancel.load());
    EXPECT_TRUE(job->ended.load());  // the window waited in its dispatch loop
    EXPECT_GT(job->bar->value, 0u);
    EXPECT_STREQ(job->bar->caption, "item\xC3\xA9");
    job->Done();
    later.Done();
  }
}

// A worker that ends at once answers 4; the progress messages reached the bar.
class CQuickJob : public qimgset::CJobWindow {
 public:
  DWORD Work() override {
    qimgset::SendJobProgress(jobWindow, 32768, 4, "half");
    qimgset::PostJobFinished(jobWindow);
    return 0;
  }
};

TEST_F(BarMeter, AFinishedWorkerEndsTheRunWithFour) {
  auto* job = new CQuickJob;
  vcom::CRect r;
  r.Init(0, 0, 240, 90);
  job->InitClient(r, 2819, "Quick job");
  r.Init(8, 26, 224, 20);
  qimgset::CBarMeter* bar = job->MakeBar(r);
  EXPECT_EQ(bar->maximum, 65535u);
  EXPECT_EQ(job->RunModal(2), view::cmOK);
  // The bar keeps the last value reported; finishing does not fill it up to the maximum.
  EXPECT_EQ(bar->value, 32768u);
  EXPECT_STREQ(bar->caption, "half");
  job->Done();
}

}  // namespace

namespace {

// Three batch threads of a counting job, ending one after the other.
class CCountingJob : public qimgset::CJobWindow {
 public:
  std::atomic<int> posted{0};
  // Copy of threadsFinished, taken as soon as the base Exec returns.
  uint32_t finishedAtEnd = 0;
  DWORD Work() override {
    std::vector<std::thread> batches;
    for (int b = 0; b < 3; ++b)
      batches.emplace_back([this, b] {
        // In a counting job the 1 is a number of items and not a position: three batches of two
        // reports make 6 items.
        for (int i = 0; i < 2; ++i) qimgset::SendJobProgress(jobWindow, 1, 3, "img");
        // The batches end about 40, 80 and 120 ms after their reports, so the first finished
        // message arrives while others still run. A window that closed on it would leave
        // finishedAtEnd below 3.
        Sleep(DWORD(40 * (b + 1)));
        ++posted;
        qimgset::PostJobFinished(jobWindow);
      });
    // The batches use this object through the captured pointer, and destroying a std::thread that
    // was not joined terminates the program.
    for (std::thread& t : batches) t.join();
    return 0;
  }
  uint32_t Exec() override {
    const uint32_t r = CJobWindow::Exec();
    finishedAtEnd = threadsFinished;
    return r;
  }
};

TEST_F(BarMeter, ACountingJobEndsOnlyWithItsLastThread) {
  auto* job = new CCountingJob;
  vcom::CRect r;
  r.Init(0, 0, 240, 90);
  job->InitClient(r, 2819, "Counting job");
  r.Init(8, 26, 224, 20);
  job->MakeBar(r);
  job->counting = TRUE;
  job->threadsStarted = 3;
  // Two more than the 6 items reported, so the bar stops short of full: 6 * 65536 / 8 = 49152.
  job->itemCount = 8;
  EXPECT_EQ(job->RunModal(2), view::cmOK);
  EXPECT_EQ(job->finishedAtEnd, 3u);
  EXPECT_EQ(job->itemsReported, 6u);
  EXPECT_EQ(job->bar->value, 6u * 65536 / 8);
  job->Done();
}

}  // namespace
