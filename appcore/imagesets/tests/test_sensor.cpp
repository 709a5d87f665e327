// Sensor parameters against numpy: Poisson pairs with gain 1.5 e-/ADU and a
// read noise of 8 ADU, the pairing rules and frames that reach past the image.
#include <cmath>
#include <cstring>
#include <string>
#include <typeinfo>

#include "testkit/jobs_fixture.h"
#include "imagesets/sensor.h"
#include "views/vgr.h"
#include "views/vlayout.h"
#include "views/vwin.h"
#include "vtest/kit.h"

namespace {

using jobtest::JobTest;

double Number(const std::string& json, const char* key) {
  const size_t at = json.find(std::string("\"") + key + "\":");
  if (at == std::string::npos) return NAN;
  return std::strtod(json.c_str() + at + std::strlen(key) + 3, nullptr);
}

class Sensor : public JobTest {
 protected:
  std::string expected;
  qimg::CPixels* pairs[6][2] = {};
  void SetUp() override {
    JobTest::SetUp();
    int status = 0;
    testsupport::Run(std::string(jobtest::Python()) + " " + jobtest::DataFolder() + "/make_ptc.py " + base, &status);
    ASSERT_EQ(status, 0);
    expected = testsupport::Run(std::string("cat ") + base + "/expected.json");
    for (int k = 0; k < 6; ++k)
      for (int s = 0; s < 2; ++s) {
        const std::string path = File("pair_" + std::to_string(k) + "_" + (s ? "b" : "a") + ".fits");
        pairs[k][s] = app.OpenPixels(259, path.c_str(), nullptr);
        ASSERT_NE(pairs[k][s], nullptr) << path;
      }
  }
};

TEST_F(Sensor, GainReadNoiseAndFullWellMatchNumpy) {
  // Listed out of order: the curve is sorted by signal.
  qimg::CPixels* list[12];
  const int order[6] = {3, 0, 5, 1, 4, 2};
  for (int i = 0; i < 6; ++i) {
    list[2 * i] = pairs[order[i]][0];
    list[2 * i + 1] = pairs[order[i]][1];
  }
  qimgset::TSensorResults r;
  qimgset::CalculateSensorParameters(12, list, FALSE, 0, 0, 0, 0, &r);
  EXPECT_EQ(r.pairs, 6u);
  EXPECT_EQ(r.singles, 0u);
  EXPECT_NEAR(r.gain, Number(expected, "gain"), 1e-9 * r.gain);
  EXPECT_NEAR(r.gain, 1.5, 0.05);  // the camera's own
  EXPECT_NEAR(r.readNoiseADU, Number(expected, "read_noise_adu"), 1e-9);
  EXPECT_NEAR(r.readNoiseADU, 8.0, 0.3);
  EXPECT_NEAR(r.readNoiseE, r.readNoiseADU * r.gain, 1e-9);
  EXPECT_NEAR(r.fullWellADU, Number(expected, "full_well_adu"), 1e-9);
  EXPECT_NEAR(r.fullWellE, r.fullWellADU * r.gain, 1e-6);
}

TEST_F(Sensor, PairingAndFramesPastTheImage) {
  // Few pairs: no gain; the bias pair gives the noise, the brighter one the well.
  qimg::CPixels* two[4] = {pairs[0][0], pairs[3][0], pairs[0][1], pairs[3][1]};
  struct Case {
    const char* what;
    int32_t x, y, w, h;
    const char* noise;
    const char* signal;
  } cases[] = {{"x 90 w 20 on 100 columns", 90, 0, 20, 64, "x90_bias_noise", "x90_signal"},
               {"y beyond the last row", 10, 500, 20, 5, "lastrow_bias_noise", "lastrow_signal"}};
  for (const Case& c : cases) {
    qimgset::TSensorResults r;
    qimgset::CalculateSensorParameters(4, two, TRUE, c.x, c.y, c.w, c.h, &r);
    EXPECT_EQ(r.pairs, 2u) << c.what;
    EXPECT_EQ(r.gain, 0.0);
    EXPECT_NEAR(r.readNoiseADU, Number(expected, c.noise), 1e-9) << c.what;
    EXPECT_NEAR(r.fullWellADU, Number(expected, c.signal), 1e-9) << c.what;
  }
  // Equal exposure but another size pairs with nothing; three of one kind
  // give one pair and one single image.
  qimg::CPixels* small = Ramp(50, 64);
  small->ExposureTime = pairs[1][0]->ExposureTime;
  qimg::CPixels* mixed[5] = {pairs[1][0], small, pairs[1][1], pairs[2][0], pairs[1][0]};
  qimgset::TSensorResults r;
  qimgset::CalculateSensorParameters(5, mixed, FALSE, 0, 0, 0, 0, &r);
  EXPECT_EQ(r.pairs, 1u);
  EXPECT_EQ(r.singles, 3u);
  qimgset::CalculateSensorParameters(3, mixed, FALSE, 0, 0, 0, 0, &r);  // fewer than 4
  EXPECT_EQ(r.pairs, 0u);
  // Two saturated pairs of one signal are both points of the curve.
  qimg::CPixels* flat[4];
  for (int i = 0; i < 4; ++i) {
    flat[i] = Ramp(10, 10);
    flat[i]->ExposureTime = i < 2 ? 30 : 40;
    for (int k = 0; k < 100; ++k) static_cast<uint16_t*>(flat[i]->Data)[k] = 65535;
  }
  qimgset::CalculateSensorParameters(4, flat, FALSE, 0, 0, 0, 0, &r);
  EXPECT_EQ(r.pairs, 2u);
  EXPECT_EQ(r.singles, 0u);
}

// The control that has the keyboard: the end of the window's selected chain.
const view::CView* Focused(vwin::CWindow* w) {
  const view::CView* v = w;
  while (auto* n = dynamic_cast<const view::CNodeView*>(v)) {
    if (!n->selected) break;
    v = n->selected;
  }
  return v;
}

// Empty when the view, frame included, lies inside the part of the client the
// user sees: the scroller's visible part, or the client when nothing scrolls.
std::string OutOfSight(vwin::CWindow* w, const view::CView* v) {
  const view::CView* shown = w->scroller ? static_cast<const view::CView*>(w->scroller) : w->interior;
  const vcom::TPoint at = vtest::ViewOrigin(shown), o = vtest::ViewOrigin(v);
  const vcom::CRect vis = w->scroller ? w->scroller->GetVisibleRect() : shown->rect;
  if (o.x >= at.x && o.y >= at.y && o.x + v->rect.width <= at.x + vis.width &&
      o.y + v->rect.height <= at.y + vis.height)
    return "";
  char t[200];
  std::snprintf(t, sizeof t, "%s at %d,%d %dx%d outside %d,%d %dx%d\n", typeid(*v).name(), o.x, o.y, v->rect.width,
                v->rect.height, at.x, at.y, vis.width, vis.height);
  return t;
}

struct TDialogRun {
  qimgset::CSensorParametersDialog* dialog;
};

TEST_F(Sensor, TheDialogShowsTheResultsAndTakesATypedFullWell) {
  auto* d = new qimgset::CSensorParametersDialog;
  for (int k = 0; k < 6; ++k)
    for (int s = 0; s < 2; ++s) d->images.Add(pairs[k][s]);
  d->InitImages(nullptr);
  TDialogRun run{d};
  jobtest::CLater later(
      [](void* c) {
        auto* x = static_cast<TDialogRun*>(c)->dialog;
        jobtest::CheckShown(x, "sensor_dialog.png");
        EXPECT_STREQ(x->pairsBox->Text(), "6");
        char g[32];
        std::snprintf(g, sizeof g, "%.3f", x->results.gain);
        EXPECT_STREQ(x->gainBox->Text(), g);
        // The user types 600 over the full well of a camera with gain 1.5;
        // reached with Tab, which scrolls it into sight where the dialog is
        // taller than the screen (at 144 and 192 dpi on 800 px).
        x->results.gain = 1.5;
        for (int k = 0; k < 40 && !(x->fullWellADUBox->state & view::vsSelected); ++k) {
          vtest::Key(x->selected ? x->selected : x, 9, 0, 9);
          vtest::PumpUntilIdle(100);
        }
        ASSERT_TRUE(x->fullWellADUBox->state & view::vsSelected);
        EXPECT_EQ(OutOfSight(x, x->fullWellADUBox), "");
        // The box grows with the font.
        EXPECT_GE(x->fullWellADUBox->rect.height, vlayout::ScaleY(20));
        // Taller than the screen's area: it scrolls, and lies inside it.
        {
          vcom::CRect area;
          ASSERT_TRUE(vgr::GetMonitorRect(x->rect.left + x->rect.width / 2, x->rect.top + x->rect.height / 2, &area));
          if (x->interior->rect.height > area.height) {
            EXPECT_NE(x->scroller, nullptr);
          }
          EXPECT_LE(x->rect.top + x->rect.height, area.top + area.height);
          EXPECT_GE(x->rect.top, area.top);
        }
        EXPECT_EQ(vtest::LayoutReport(x), "");
        jobtest::CheckShown(x, "sensor_dialog_full_well.png");
        vtest::TypeOver(x->fullWellADUBox, "600", 0, 300);
        EXPECT_STREQ(x->fullWellEBox->Text(), "900.000");
        EXPECT_EQ(x->results.fullWellADU, 600.0);
        // Every control Tab reaches, down to the buttons at the bottom and
        // round to the top again, is scrolled whole into sight.
        {
          std::string report;
          bool close = false, recalculate = false;
          const view::CView* start = Focused(x);
          for (int k = 0; k < 40; ++k) {
            vtest::Key(x->selected ? x->selected : x, 9, 0, 9);
            vtest::PumpUntilIdle(100);
            const view::CView* f = Focused(x);
            if (f == start) break;
            report += OutOfSight(x, f);
            if (auto* b = dynamic_cast<const vcont::CButton*>(f)) {
              close = close || b->command == view::cmCancel;
              recalculate = recalculate || b->command == qimgset::CSensorParametersDialog::cmRecalculate;
            }
          }
          EXPECT_EQ(Focused(x), start);
          EXPECT_EQ(report, "");
          EXPECT_TRUE(close);
          EXPECT_TRUE(recalculate);
        }
        // A frame of one column: recalculated on the button.
        x->limitBox->SetCheck(TRUE);
        x->frame[2]->SetValue(0);  // refused: at least 1
        EXPECT_EQ(x->frame[2]->GetValue(), 1);
        x->Send(vcore::evCommand, qimgset::CSensorParametersDialog::cmRecalculate, nullptr);
        EXPECT_STREQ(x->pairsBox->Text(), "6");
        x->Send(vcore::evCommand, view::cmClose, nullptr);
      },
      &run);
  EXPECT_EQ(d->RunModal(2), view::cmCancel);
  d->Done();
  later.Done();
}

}  // namespace
