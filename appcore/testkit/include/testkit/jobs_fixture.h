// What the job tests share: an application object with its own swap and
// settings folders, collected message boxes, python fixtures and captures.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/message.h"
#include "shell/tavo.h"
#include "image/pixels.h"
#include "testsupport/testsupport.h"
#include "vtest/vtest.h"
#include "win/sync.h"

namespace jobtest {

inline std::vector<std::string>& Boxes() {
  static std::vector<std::string> boxes;
  return boxes;
}
inline void Collect(appcore::TMessageType type, uint32_t, const char* t1, uint32_t, const char* t2, uint32_t,
                    const char* t3) {
  Boxes().push_back(std::to_string(int(type)) + "|" + (t1 ? t1 : "") + "|" + (t2 ? t2 : "") + "|" + (t3 ? t3 : ""));
}

inline std::string DataFolder() { return std::string(TAVO_IMAGE_TEST_DATA) + "/../../../imagesets/tests/data"; }
inline const char* Python() { return "/usr/bin/python3"; }

// Runs a command; its output, or the exit status and output when it failed.
inline std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* f = popen((command + " 2>&1").c_str(), "r");
  if (!f) return "popen failed";
  char buf[512];
  while (fgets(buf, sizeof buf, f)) out += buf;
  const int rc = pclose(f);
  return rc == 0 ? out : "exit " + std::to_string(rc) + ": " + out;
}

// Captures go beside the build's other captures, to be looked at.
inline std::string CapturePath(const char* name) {
  return testsupport::CaptureFile(name);
}

class JobTest : public testing::Test {
 protected:
  appcore::CTAVO app;
  testsupport::CTempFolder folder{"tavo_jobs"};
  char base[64] = "";
  appcore::TMessageSink sink = nullptr;

  void SetUp() override {
    ASSERT_LT(folder.Path().size(), sizeof base);
    std::strcpy(base, folder.Path().c_str());
    ASSERT_TRUE(app.swap.Open(sizeof base, base));
    appcore::PTAVO = &app;
    app.settings.Volatile = TRUE;
    sink = appcore::SetMessageSink(Collect);
    Boxes().clear();
    vtest::ClearAnswers();
    // A main window closed by an earlier test ends every modal run at once.
    if (view::PBackground) view::PBackground->quitting = 0;
  }
  void TearDown() override {
    qimg::CPixels* p = nullptr;
    while (app.images.GetFirst(&p)) {
      p->RefCount = 1;
      app.FreePixels(&p, nullptr, TRUE);
    }
    app.settings.MRUList.DisposeList();
    appcore::SetMessageSink(sink);
    appcore::PTAVO = nullptr;
    app.swap.Close();
    vtest::ClearAnswers();
  }
  std::string File(const std::string& name) const { return std::string(base) + "/" + name; }
  // A 16-bit image of w x h with pixel (x, y) = seed + x + 7 y.
  qimg::CPixels* Ramp(int32_t w, int32_t h, uint32_t seed = 100) {
    qimg::CPixels* p = app.CreatePixels(w, h, 2);
    auto* d = static_cast<uint16_t*>(p->Data);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) d[y * w + x] = uint16_t(seed + x + 7 * y);
    p->CalculateNewProperties();
    return p;
  }
  // The recent files in order, numbers and all.
  std::vector<std::string> Recent() {
    std::vector<std::string> out;
    for (auto* e = static_cast<appcore::CTextListElem*>(app.settings.MRUList.first); e;
         e = static_cast<appcore::CTextListElem*>(e->next))
      out.push_back(e->text);
    return out;
  }
};

// A shown window's layout, captured for looking at.
inline void CheckShown(vwin::CWindow* w, const char* png) {
  vtest::PumpUntilIdle(500);
  EXPECT_EQ(vtest::LayoutReport(w), "") << png;
  EXPECT_TRUE(vtest::CaptureWindow(w, CapturePath(png).c_str()));
}

// Runs fn once the modal loop that follows is running.
class CLater : public view::CEventHandler {
 public:
  void (*fn)(void*);
  void* context;
  CLater(void (*f)(void*), void* c) : fn(f), context(c) { MakeEvent(vcore::evCommand, 1, nullptr); }
  void ReceiveEvent(vcore::TEvent* e) override {
    StopEvent(e);
    fn(context);
  }
};

// Asks fn at every dispatch until it answers true: a test's hand inside a
// modal run or a long open.
class CPoller : public view::CEventHandler {
 public:
  bool (*fn)(void*);
  void* context;
  bool done = false;
  CPoller(bool (*f)(void*), void* c) : fn(f), context(c) { MakeEvent(vcore::evCommand, 1, nullptr); }
  void ReceiveEvent(vcore::TEvent* e) override {
    StopEvent(e);
    if (done) return;
    if (fn(context)) {
      done = true;
      return;
    }
    Sleep(2);
    MakeEvent(vcore::evCommand, 1, nullptr);
  }
};

}  // namespace jobtest
