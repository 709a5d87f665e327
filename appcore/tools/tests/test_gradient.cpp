// Gradient removal driven as a user: areas dragged on the tool's copy and
// added from the tool box, the gradient removed; the result held against
// numpy's least squares and against the known background.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool_test.h"
#include "shell/tavo.h"
#include "fits/fitshead.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "tools/gradient.h"
#include "vtest/vtest.h"

namespace {

using tooltest::CaptureDir;
using tooltest::DataDir;

using qtool::CGradientPane;
using qtool::CGradientWindow;

constexpr int32_t kW = 240, kH = 180;

double Background(int32_t x, int32_t y) {
  const double X = (x - kW / 2) / double(kW), Y = (y - kH / 2) / double(kW);
  return 2000 + 900 * X + 400 * Y + 1500 * X * X * X - 700 * X * Y * Y + 600 * Y * Y;
}

class GradientTool : public tooltest::ToolTest<qtool::GradientTool> {
 protected:
  CGradientWindow* w = nullptr;
  CGradientPane* pane = nullptr;

  void OpenTool() {
    // No menu item: other tools send the command.
    app->Send(vcore::evRequest, qtool::cmOpenTool + qtool::GradientTool, nullptr);
    vtest::PumpUntilIdle();
    w = dynamic_cast<CGradientWindow*>(app->tools[qtool::GradientTool]);
    ASSERT_NE(w, nullptr);
    pane = w->pane;
  }
  void Tool(uint32_t command) {
    vtool::TToolItem* it = w->box->FindCommand(command);
    ASSERT_NE(it, nullptr);
    vtest::Click(w->box, it->rect.left + it->rect.width / 2, it->rect.top + it->rect.height / 2);
    vtest::PumpUntilIdle();
  }
};

TEST_F(GradientTool, AKnownCubicComesOutFlatAndEqualsNumpy) {
  // A cubic background with noise and a few stars.
  qimg::CPixels* p = app->CreatePixels(kW, kH, 2);
  auto* d = static_cast<uint16_t*>(p->Data);
  uint32_t s = 3;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      s = s * 1103515245u + 12345u;
      d[y * kW + x] = uint16_t(Background(x, y) + double((s >> 16) % 21) - 10);
    }
  for (auto [sx, sy] : std::vector<std::pair<int, int>>{{37, 41}, {150, 90}, {200, 30}, {90, 150}})
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) d[(sy + dy) * kW + sx + dx] = 30000;
  p->FillFITSBasicHead();
  p->CalculateNewProperties();
  p->Zoom = 0;
  app->settings.Transform.ImageZoom = 0;
  auto* iw = new qimg::CImageWindow;
  vcom::CRect r;
  r.Init(10, 10, 260, 220);
  iw->Init(r, p);
  app->Register(iw);
  iw->Show();
  iw->Select();
  vtest::PumpUntilIdle();
  app->settings.Gradient.Window = {0, 0, 200, 40, 640, 420};
  OpenTool();
  ASSERT_NE(pane->image, nullptr);
  EXPECT_EQ(vtest::LayoutReport(w), "");

  // Too few areas, then no selection: the boxes say so.
  vtest::QueueAnswer(1, 4);
  Tool(qtool::cmRemoveGradient);
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  vtest::QueueAnswer(1, 4);
  Tool(qtool::cmAddArea);
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  EXPECT_EQ(pane->imageView->areas.count, 0u);

  // A grid of 4 x 4 areas of 12 x 12, dragged in the view (rows from the top).
  std::string input;
  for (int gy = 0; gy < 4; ++gy)
    for (int gx = 0; gx < 4; ++gx) {
      const int vx = 8 + gx * 60, vy = 8 + gy * 45;
      pane->imageView->CancelSelection();
      vtest::Drag(pane->imageView, vx, vy, vx + 11, vy + 11);
      vtest::PumpUntilIdle();
      Tool(qtool::cmAddArea);
    }
  ASSERT_EQ(pane->imageView->areas.count, 16u);
  ASSERT_EQ(pane->list->GetCount(), 16u);
  for (vlist::CListElem* e = pane->imageView->areas.first; e; e = e->next) {
    auto* a = static_cast<qtool::CAreaListElem*>(e);
    EXPECT_EQ(a->width, 12);
    EXPECT_EQ(a->centerX, a->x + 6);
    input += std::to_string(a->x) + " " + std::to_string(a->y) + " " + std::to_string(a->width) + " " +
             std::to_string(a->height) + " " + std::to_string(a->median) + "\n";
  }
  EXPECT_TRUE(vtest::CaptureWindow(w, (CaptureDir() + "/gradient_window.png").c_str()));
  // Removing the second line removes the second area.
  auto* second = static_cast<qtool::CAreaListElem*>(pane->imageView->areas.first->next);
  const std::string secondLine = pane->list->GetElem(2)->name;
  pane->list->SetSelected(2);
  Tool(qtool::cmRemoveArea);
  EXPECT_EQ(pane->imageView->areas.count, 15u);
  EXPECT_NE(std::string(pane->list->GetElem(2)->name), secondLine);
  // The reference uses the same rows.
  input.clear();
  for (vlist::CListElem* e = pane->imageView->areas.first; e; e = e->next) {
    auto* a = static_cast<qtool::CAreaListElem*>(e);
    ASSERT_NE(a, second);
    input += std::to_string(a->x) + " " + std::to_string(a->y) + " " + std::to_string(a->width) + " " +
             std::to_string(a->height) + " " + std::to_string(a->median) + "\n";
  }

  const uint32_t before = app->images.count;
  Tool(qtool::cmRemoveGradient);
  ASSERT_EQ(app->images.count, before + 1);
  auto* out = static_cast<qimg::CPixels*>(app->images.last);
  ASSERT_NE(out, p);
  ASSERT_NE(out->Window, nullptr);
  ASSERT_EQ(out->Width, kW);
  // Flat within the noise away from the stars.
  const auto* o = static_cast<const uint16_t*>(out->Data);
  double lo = 1e9, hi = -1e9;
  for (int32_t y = 10; y < kH - 10; y += 3)
    for (int32_t x = 10; x < kW - 10; x += 3) {
      bool star = false;
      for (auto [sx, sy] : std::vector<std::pair<int, int>>{{37, 41}, {150, 90}, {200, 30}, {90, 150}})
        star |= std::abs(x - sx) < 5 && std::abs(y - sy) < 5;
      if (star) continue;
      const double v = o[y * kW + x] - (d[y * kW + x] - Background(x, y));  // the fitted background left
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  EXPECT_LT(hi - lo, 12.0);
  // numpy's fit of the same rows, within 1 ADU.
  char raw[] = "/tmp/tavo_grad_XXXXXX", areas[] = "/tmp/tavo_grad_in_XXXXXX";
  const int fd = mkstemp(raw);
  ASSERT_EQ(write(fd, p->Data, size_t(kW) * kH * 2), ssize_t(size_t(kW) * kH * 2));
  close(fd);
  const int fa = mkstemp(areas);
  ASSERT_EQ(write(fa, input.data(), input.size()), ssize_t(input.size()));
  close(fa);
  const std::string result = std::string(raw) + ".out";
  const std::string cmd = "/usr/bin/python3 " + DataDir() + "/gradient_reference.py " + raw + " " +
                          std::to_string(kW) + " " + std::to_string(kH) + " " + result + " < " + areas;
  ASSERT_EQ(system(cmd.c_str()), 0) << "the reference needs /usr/bin/python3 with numpy";
  std::vector<uint16_t> ref(size_t(kW) * kH);
  FILE* f = fopen(result.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fread(ref.data(), 2, ref.size(), f), ref.size());
  fclose(f);
  int worst = 0;
  for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::abs(int(o[i]) - int(ref[i])));
  EXPECT_LE(worst, 1);
  unlink(raw);

  // The split bar, dragged 40 pixels to the left from its edge, moves the
  // line between image and list there, and the setting keeps it.
  const int32_t at = pane->splitPosition;
  vtest::Drag(pane->split, 0, 50, -40, 50);
  vtest::PumpUntilIdle();
  EXPECT_EQ(pane->splitPosition, at - 40);
  EXPECT_EQ(pane->split->rect.left, at - 40);
  EXPECT_EQ(pane->list->rect.left, at - 40 + qaddtool::SplitWidth);
  EXPECT_EQ(app->settings.Gradient.SplitPosition, at - 40);
  EXPECT_EQ(vtest::LayoutReport(w), "");
  unlink(areas);
  unlink(result.c_str());
  // The source's header and a history card.
  bool history = false;
  for (vlist::CListElem* e = out->Header.first; e; e = e->next) {
    auto* b = static_cast<qimg::CFITSHeadListElem*>(e);
    for (const auto& l : b->Lines)
      if (l.Code == qimg::fkHistory && std::string(l.Comment).find("Gradient removed") != std::string::npos)
        history = true;
  }
  EXPECT_TRUE(history);
  EXPECT_EQ(vtest::LayoutReport(w), "");
}

}  // namespace
