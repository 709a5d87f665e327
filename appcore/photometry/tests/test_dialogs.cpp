// The photometry parameters and star colours dialogs, and the real-number
// box, played as a user: values shown, typed, OK stores and Cancel or the
// close box does not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "testkit/astro_fixture.h"
#include "shell/tavo.h"
#include "photometry/dialogs.h"
#include "views/vlayout.h"

namespace {

using astrotest::ClickAt;
using astrotest::RunAsUser;
using astrotest::TypeInto;

class PhotometryDialogs : public jobtest::JobTest {};

// The layout, every box's widest value and the title whole, and a capture.
void CheckShown(vwin::CWindow* w, const char* png) {
  astrotest::CheckShown(w, png);
  EXPECT_EQ(vtest::TextFitReport(w), "") << png;
}

constexpr auto& R = vlayout::Rect;

// Counts the real box's accept events it is handed.
class CCounter : public view::CEventHandler {
 public:
  int accepted = 0;
  void ReceiveEvent(vcore::TEvent* e) override {
    if (e->code == qpmtool::ceRealAccepted) ++accepted;
  }
};

TEST_F(PhotometryDialogs, ParametersShowTheSettingsAndOnlyOKStoresThem) {
  appcore::TPhotometrySettings& ps = app.settings.Photometry;
  const double radii[10] = {2.0, 2.77, 3.664, 4.684, 5.828, 7.098, 8.493, 10.012, 11.657, 13.426};
  std::memcpy(ps.ApertureRadius, radii, sizeof radii);
  ps.AutoRadiusRMSLimit = 2.0;
  ps.MinimalAutoRadius = 2.0;
  ps.InnerRadius = 20;
  ps.OuterRadius = 30;
  ps.RobustMean = 0;
  ps.FrameKeepOutBorder = 2;
  ps.StarMaskIterations = 2;

  // The close box: typed values go nowhere.
  auto* d = new qpmtool::CPhotometryParamsDialog;
  d->Init();
  EXPECT_EQ(RunAsUser<qpmtool::CPhotometryParamsDialog>(d, [](qpmtool::CPhotometryParamsDialog* x) {
              TypeInto(x->inner->edit, "55");
              vtest::CloseBox(x);
            }),
            view::cmCancel);
  EXPECT_EQ(ps.InnerRadius, 20);

  d = new qpmtool::CPhotometryParamsDialog;
  d->Init();
  EXPECT_EQ(RunAsUser<qpmtool::CPhotometryParamsDialog>(d, [](qpmtool::CPhotometryParamsDialog* x) {
              CheckShown(x, "photometry_params.png");
              // Labels that widen to their texts by different amounts move
              // the boxes beside them as one column, once: the boxes line up
              // and the column's right edge keeps inside the window.
              const view::CView* column[] = {x->radius[1], x->radius[5], x->radius[9], x->autoLimit,
                                             x->minAuto,   x->inner,     x->outer,     x->border,
                                             x->iterations};
              for (const view::CView* b : column) EXPECT_EQ(b->rect.left, x->radius[0]->rect.left);
              EXPECT_LE(x->radius[0]->rect.left + x->radius[0]->rect.width, x->GetInterior().width);
              EXPECT_STREQ(x->labels[0], "Radius of aperture 1:");
              EXPECT_STREQ(x->labels[9], "Radius of aperture 10:");
              EXPECT_STREQ(x->radius[9]->edit->Text(), "13.426000");
              EXPECT_STREQ(x->autoLimit->edit->Text(), "2.000");
              TypeInto(x->radius[9]->edit, "14.5");
              TypeInto(x->inner->edit, "40");  // past the outer radius: kept as typed
              vtest::Click(x->robust, 4, 4);
              TypeInto(x->iterations->edit, "4");
              EXPECT_TRUE(ClickAt(x, 8 + 50, 470 + 10));  // OK
            }),
            view::cmOK);
  EXPECT_EQ(ps.ApertureRadius[9], 14.5);
  EXPECT_EQ(ps.ApertureRadius[0], 2.0);
  EXPECT_EQ(ps.InnerRadius, 40);
  EXPECT_EQ(ps.OuterRadius, 30);
  EXPECT_EQ(ps.RobustMean, 1);
  EXPECT_EQ(ps.StarMaskIterations, 4);
  EXPECT_EQ(ps.FrameKeepOutBorder, 2);
}

// Resting the pointer on the keep-out border's or the refine steps' row shows
// its hint beside the pointer, inside the dialog; leaving the row closes it.
TEST_F(PhotometryDialogs, TheBorderAndRefineRowsCarryTheirHints) {
  auto* d = new qpmtool::CPhotometryParamsDialog;
  d->Init();
  RunAsUser<qpmtool::CPhotometryParamsDialog>(d, [](qpmtool::CPhotometryParamsDialog* x) {
    struct Case {
      const char* row;
      view::CView* over;
      const char* hint;
    } const cases[] = {
        {"border label", x->hintRow[0][0],
         "Photometry skips area with defined width around the image edges. Such edges often contain noisy data, "
         "pixels with offset mean value and other artifacts, compromising the precision of the flux calculation."},
        {"refine steps box", x->iterations,
         "Star Mask is used to exclude pixels belonging to another star from background ring. Repeated refinement "
         "helps to properly determine star sizes, because background value is used to determine star pixels. One "
         "refinement is ok for sparse star fields (no other stars in the background ring), but 2 to 4 iterations "
         "increase photometry precision if any star(s) appear in the background ring of measured stars."},
        {"border box", x->border, nullptr},  // set below: the first row's text again
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.row);
      ASSERT_NE(c.over, nullptr);
      const char* want = c.hint ? c.hint : cases[0].hint;
      vtest::MouseMove(c.over, 12, 6);
      vtest::PumpFor(900);
      ASSERT_NE(x->hint, nullptr) << "no hint after resting";
      std::string shown = x->hint->text;
      for (char& ch : shown)
        if (ch == '\n') ch = ' ';
      EXPECT_EQ(shown, want);
      // Below the pointer and whole inside the dialog.
      const vcom::CRect in = x->GetInterior(), r = x->hint->rect;
      EXPECT_GE(r.left, 0);
      EXPECT_GE(r.top, 0);
      EXPECT_LE(r.left + r.width, in.width);
      EXPECT_LE(r.top + r.height, in.height);
      // Beside the pointer, never over it.
      vcom::TPoint pointer{12, 6};
      c.over->ConvertToAbs(&pointer);
      EXPECT_TRUE(r.top > pointer.y || r.top + r.height < pointer.y) << r.top << " " << r.height << " " << pointer.y;
      EXPECT_LE(r.left, pointer.x + 4);
      EXPECT_GE(r.left + r.width, pointer.x);
      CheckShown(x, c.hint == cases[1].hint ? "photometry_params_hint_steps.png" : "photometry_params_hint.png");
      vtest::MouseMove(x->inner->edit, 4, 4);  // another row
      vtest::PumpFor(900);
      EXPECT_EQ(x->hint, nullptr) << "the hint stays after the pointer left";
    }
    vtest::CloseBox(x);
  });
}

TEST_F(PhotometryDialogs, RealBoxTakesTextWithinItsRangeAndKeepsItsValueOtherwise) {
  // Hosted in the parameters dialog, typed and committed with Enter.
  auto* d = new qpmtool::CPhotometryParamsDialog;
  d->Init();
  RunAsUser<qpmtool::CPhotometryParamsDialog>(d, [](qpmtool::CPhotometryParamsDialog* x) {
    auto* box = new qpmtool::CRealBox;
    box->Init(R(130, 386, 100, 20), 31, "");
    box->minimum = -10.0;
    box->maximum = 30.0;
    box->decimals = 3;
    x->Register(box);
    x->owned.views.push_back(box);  // released with the dialog
    static CCounter counter;
    box->SetValue(12.5);
    EXPECT_STREQ(box->Text(), "12.500");
    struct Case {
      const char* text;
      bool accepted;
      double value;  // afterwards
    } cases[] = {{"30", true, 30},          {"30.0001", false, 30}, {"-10", true, -10},
                 {"-10.5", false, -10},     {"abc", false, -10},    {"12.5", true, 12.5}};
    for (const Case& c : cases) {
      TypeInto(box, c.text);
      vtest::Key(box, 0x0D);
      vtest::PumpUntilIdle(200);
      EXPECT_EQ(box->value, c.value) << c.text;
      // A refused text gives way to the last accepted one.
      EXPECT_STREQ(box->Text(), c.accepted ? c.text : box->accepted) << c.text;
    }
    // With a receiver only the receiver hears of a new value.
    box->SetReceiver(&counter);
    TypeInto(box, "7");
    vtest::Key(box, 0x0D);
    vtest::PumpUntilIdle(200);
    EXPECT_EQ(counter.accepted, 1);
    EXPECT_EQ(box->value, 7.0);
    box->SetReceiver(nullptr);
    vtest::CloseBox(x);
  });
}

TEST_F(PhotometryDialogs, ColoursDefaultThenCancelKeepsThemDefaultThenOKStoresThem) {
  appcore::TPhotometrySettings& ps = app.settings.Photometry;
  const uint32_t mine[5] = {0x00FFFFFF, 0x00000000, 0x40123456, 0xFF7F7F7F, 0x00102030};
  uint32_t* fields[5] = {&ps.ColorVar, &ps.ColorCmp, &ps.ColorChk, &ps.ColorStar, &ps.ColorBackgroundRing};
  for (int i = 0; i < 5; ++i) *fields[i] = mine[i];

  auto* d = new qpmtool::CSetColorsDialog;
  d->Init();
  RunAsUser<qpmtool::CSetColorsDialog>(d, [](qpmtool::CSetColorsDialog* x) {
    CheckShown(x, "photometry_colors.png");
    EXPECT_EQ(x->wells[2]->color, 0x40123456u);
    EXPECT_TRUE(ClickAt(x, 180 + 50, 106 + 12));  // Default colors
    for (int i = 0; i < 5; ++i) EXPECT_EQ(x->wells[i]->color, qpmtool::DefaultStarColors[i]);
    EXPECT_TRUE(ClickAt(x, 180 + 50, 40 + 12));  // Cancel
  });
  for (int i = 0; i < 5; ++i) EXPECT_EQ(*fields[i], mine[i]) << i;

  d = new qpmtool::CSetColorsDialog;
  d->Init();
  RunAsUser<qpmtool::CSetColorsDialog>(d, [](qpmtool::CSetColorsDialog* x) {
    EXPECT_TRUE(ClickAt(x, 180 + 50, 106 + 12));
    vtest::CloseBox(x);
  });
  EXPECT_EQ(ps.ColorVar, 0x00FFFFFFu);

  d = new qpmtool::CSetColorsDialog;
  d->Init();
  RunAsUser<qpmtool::CSetColorsDialog>(d, [](qpmtool::CSetColorsDialog* x) {
    EXPECT_TRUE(ClickAt(x, 180 + 50, 106 + 12));
    EXPECT_TRUE(ClickAt(x, 180 + 50, 10 + 12));  // OK
  });
  for (int i = 0; i < 5; ++i) EXPECT_EQ(*fields[i], qpmtool::DefaultStarColors[i]) << i;
  EXPECT_EQ(ps.ColorVarLight, 0x009F9FDFu);
  EXPECT_EQ(ps.ColorCmpLight, 0x009FDF9Fu);
  EXPECT_EQ(ps.ColorChkLight, 0x00DF9FDFu);

  // What the chooser hands back has no top byte: the well's own stays.
  ps.ColorVar = 0;
  ps.ColorStar = 0xFF7F7F7F;
  d = new qpmtool::CSetColorsDialog;
  d->Init();
  RunAsUser<qpmtool::CSetColorsDialog>(d, [](qpmtool::CSetColorsDialog* x) {
    x->wells[0]->color = 0x00FFFFFF;
    x->wells[3]->color = 0x00112233;
    EXPECT_TRUE(ClickAt(x, 180 + 50, 10 + 12));
  });
  EXPECT_EQ(ps.ColorVar, 0x00FFFFFFu);
  EXPECT_EQ(ps.ColorVarLight, 0x00FFFFFFu);
  EXPECT_EQ(ps.ColorStar, 0xFF112233u);
  EXPECT_EQ(ps.ColorCmpLight, 0x009FDF9Fu);
}

}  // namespace
