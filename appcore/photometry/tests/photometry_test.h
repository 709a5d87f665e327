// What the photometry tests share: the window opened from the Tools command,
// tool-bar presses, the job windows answered from a timer, and the list's
// alignment while the image sets' own alignment job is not installed.
#pragma once

#include <gtest/gtest.h>

#include "testkit/script.h"
#include "../../tools/tests/tool_test.h"
#include "shell/tavo.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "imagesets/pixelslist.h"
#include "photometry/photometry.h"
#include "vtest/vtest.h"

namespace phototest {

// Stars found where there are none, then each image matched to the first:
// rotation and shift when the list asks for rotation, else the shift.
inline uint32_t MatchToFirst(qimgset::CPixelsListBox* list, uint32_t) {
  appcore::CTAVO* app = appcore::PTAVO;
  auto* ref = static_cast<qimgset::CPixelsListElem*>(list->Elements.first);
  for (auto* e = ref; e; e = static_cast<qimgset::CPixelsListElem*>(e->next)) {
    qimg::CPixels* p = e->Pixels;
    if (!p->Stars.count)
      p->FindStars(app->settings.Main.Aperture, app->settings.Main.DeviationCount,
                   app->settings.Main.NumberOfStarPixels, true, true, false);
    if (list->Options & qimgset::aoStarsOnly) continue;
    uint32_t count = 0;
    double ratio = 0;
    if (e != ref && (list->Options & qimgset::aoRotation))
      p->MatchPixelsRotation(ref->Pixels, false, &count, &ratio);
    else if (e != ref)
      p->MatchPixels(ref->Pixels, false, &count, &ratio);
    p->Aligned = true;
    p->MatchedCount = e == ref ? p->Stars.count : count;
  }
  return view::cmOK;
}

// Presses OK in the photometry job's window once its work is done.
inline void PressOKWhenMeasured(settest::CScript* script) {
  script->Then([]() {
    auto* job = static_cast<qpmtool::CBackgroundPhotometry*>(vtest::FindWindowByTitle("Calculating Photometry"));
    if (!job || !job->OKButton->IsEnabled()) return false;
    vtest::Click(job->OKButton, 5, 5);
    return true;
  });
}

class PhotometryTest : public tooltest::ToolTest<qpmtool::PhotometryTool> {
 protected:
  qpmtool::CPhotometryWindow* w = nullptr;
  qpmtool::CPhotometryListBox* list = nullptr;
  qimgset::TListJob saved[2] = {};

  void SetUp() override {
    tooltest::ToolTest<qpmtool::PhotometryTool>::SetUp();
    // The stand-in alignment, also where the real job is installed: its
    // window would wait for OK after 9313.
    for (int i = 0; i < 2; ++i)
      saved[i] = qimgset::SetListJob(i ? qimgset::cmAlignAndClose : qimgset::cmAlign, MatchToFirst);
  }
  void TearDown() override {
    for (int i = 0; i < 2; ++i) qimgset::SetListJob(i ? qimgset::cmAlignAndClose : qimgset::cmAlign, saved[i]);
    tooltest::ToolTest<qpmtool::PhotometryTool>::TearDown();
  }
  void Open() {
    app->Send(vcore::evRequest, qtool::cmOpenTool + qpmtool::PhotometryTool, nullptr);
    vtest::PumpUntilIdle();
    w = dynamic_cast<qpmtool::CPhotometryWindow*>(app->tools[qpmtool::PhotometryTool]);
    ASSERT_NE(w, nullptr);
    list = w->Pane->List;
  }
  void Press(uint32_t command) {
    ASSERT_TRUE(w->ToolBar()->PressCommand(command)) << command;
    vtest::PumpUntilIdle();
  }
  void ClickStar(qcat::CStarTreeElem* s) {
    // Scrolled into sight first, as the user would.
    w->Pane->ImageView->CenterStarInView(s);
    vtest::PumpUntilIdle();
    int32_t x = s->KeyX, y = s->KeyY;
    w->Pane->ImageView->PixelsToView(&x, &y);
    vtest::Click(w->Pane->ImageView, x, y);
    vtest::PumpUntilIdle();
  }
};

}  // namespace phototest
