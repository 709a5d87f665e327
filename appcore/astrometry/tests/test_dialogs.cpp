// The parameter dialogs played as a user: values shown, typed, stepped and
// what OK writes (Cancel and the close box write nothing).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "testkit/astro_fixture.h"
#include "astrometry/dialogs.h"
#include "fits/coords.h"
#include "fits/fitshead.h"

namespace {

using astrotest::ClickAt;
using astrotest::RunAsUser;
using astrotest::TypeInto;

class Dialogs : public jobtest::JobTest {};

// The layout, every box's widest value and the title whole, and a capture.
void CheckShown(vwin::CWindow* w, const char* png) {
  astrotest::CheckShown(w, png);
  EXPECT_EQ(vtest::TextFitReport(w), "") << png;
}

// The label with this text in the row of box.
const view::CView* LabelBeside(vwin::CWindow* w, const char* text, const view::CView* box) {
  const view::CNodeView* n = w->interior ? w->interior : w;
  for (uint32_t i = 0; i < n->childCount; ++i) {
    const auto* s = dynamic_cast<const vcont::CStaticText*>(n->children[i]);
    if (s && std::strcmp(s->text, text) == 0 && s->rect.top < box->rect.top + box->rect.height &&
        box->rect.top < s->rect.top + s->rect.height)
      return s;
  }
  return nullptr;
}

void ClickUp(vcont::CCountBoxBase* b) {
  vtest::Click(b, b->rect.width - 4, 4);
  vtest::PumpUntilIdle(200);
}

TEST_F(Dialogs, StarSearchShowsDiametersAndCouplesTheSecondAperture) {
  appcore::TMainSettings& m = app.settings.Main;
  m.Aperture = 11;
  m.Aperture2 = 14;
  m.SearchOptions = 2 | 4;
  m.DeviationCount = 3.0;
  m.NumberOfStarPixels = 3;
  auto* d = new qamtool::CSearchParamsDialog;
  d->Init(0);
  const uint32_t r = RunAsUser<qamtool::CSearchParamsDialog>(d, [](qamtool::CSearchParamsDialog* x) {
    CheckShown(x, "astro_search.png");
    EXPECT_EQ(vtest::TextFitReport(x), "");  // the caption shows the whole title
    EXPECT_STREQ(x->aperture->edit->Text(), "23");
    EXPECT_STREQ(x->aperture2->edit->Text(), "29");
    ClickUp(x->aperture);  // 25: the step is 2 from 3
    EXPECT_EQ(x->aperture->GetValue(), 25);
    TypeInto(x->aperture->edit, "31");  // past the second: it moves to 33
    EXPECT_EQ(x->aperture2->GetValue(), 33);
    EXPECT_EQ(x->aperture2->minimum, 33);
    vtest::Click(x->useSecond, 4, 4);  // cleared: the second box greys
    vtest::PumpUntilIdle(200);
    EXPECT_TRUE(x->aperture2->state & view::vsDisabled);
    TypeInto(x->deviation->edit, "2.5");
    EXPECT_TRUE(ClickAt(x, 362 + 40, 136 + 10));  // OK
  });
  EXPECT_EQ(r, view::cmOK);
  EXPECT_EQ(m.Aperture, 15);
  EXPECT_EQ(m.Aperture2, 16);  // kept although unused
  EXPECT_EQ(m.SearchOptions, 4);
  EXPECT_DOUBLE_EQ(m.DeviationCount, 2.5);

  // The guiding set: its own caption and keys; the close box changes nothing.
  m.GuiderAperture = 5;
  auto* g = new qamtool::CSearchParamsDialog;
  g->Init(1);
  EXPECT_STREQ(g->title, "Star search parameters for Guiding");
  EXPECT_EQ(g->useSecond, nullptr);
  const uint32_t r2 = RunAsUser<qamtool::CSearchParamsDialog>(g, [](qamtool::CSearchParamsDialog* x) {
    EXPECT_STREQ(x->aperture->edit->Text(), "11");
    ClickUp(x->aperture);
    vtest::CloseBox(x);
  });
  EXPECT_EQ(r2, view::cmCancel);
  EXPECT_EQ(m.GuiderAperture, 5);
}

TEST_F(Dialogs, CatalogueTypesFoldersAndLimits) {
  struct Case {
    const char* limit;
    double stored;
  };
  static const Case cases[] = {{"", 100.0}, {"99.5", 100.0}, {"98.5", 98.5}};
  for (const Case& c : cases) {
    appcore::TAstrometrySettings& a = app.settings.Astrometry;
    a.CatalogType = 3;
    std::strcpy(a.CatalogPath, "/data/usnob/");
    a.CatalogLimitMagnitude = 100;
    a.CatalogType2 = 9;  // unknown: nothing selected
    a.CatalogPath2[0] = 0;
    auto* d = new qamtool::CCatalogParamsDialog;
    d->Init();
    static const Case* now;
    now = &c;
    const uint32_t r = RunAsUser<qamtool::CCatalogParamsDialog>(d, [](qamtool::CCatalogParamsDialog* x) {
      if (now == &cases[0]) CheckShown(x, "astro_catalog.png");
      // The order of the list, and the stored type selected.
      const char* names[5] = {"undefined", "UCAC4", "UCAC5", "USNO-A2.0", "USNO-B1.0"};
      ASSERT_EQ(x->type[0]->GetCount(), 5u);
      for (uint32_t i = 0; i < 5; ++i) EXPECT_STREQ(x->type[0]->GetItemText(i + 1), names[i]);
      EXPECT_EQ(x->type[0]->GetSelIndex(), 5u);
      EXPECT_EQ(x->type[1]->GetSelIndex(), 0u);
      EXPECT_STREQ(x->limit[0]->edit->Text(), "");  // no limit shows empty
      x->type[0]->ChooseItem(2);                     // "UCAC4"
      TypeInto(x->folder[0]->edit, "/data/ucac4");
      TypeInto(x->limit[0]->edit, now->limit);
      x->type[1]->ChooseItem(3);  // "UCAC5", folder left empty
      EXPECT_TRUE(ClickAt(x, 150 + 40, 230 + 10));
    });
    EXPECT_EQ(r, view::cmOK);
    EXPECT_EQ(a.CatalogType, 1);
    EXPECT_STREQ(a.CatalogPath, "/data/ucac4/");
    EXPECT_EQ(a.CatalogLimitMagnitude, c.stored) << c.limit;
    EXPECT_EQ(a.CatalogType2, 4);
    EXPECT_STREQ(a.CatalogPath2, "");
  }
}

TEST_F(Dialogs, MatchingCountsTriangles) {
  EXPECT_EQ(qamtool::TriangleCount(3), 1u);
  EXPECT_EQ(qamtool::TriangleCount(15), 455u);
  EXPECT_EQ(qamtool::TriangleCount(50), 19600u);
  appcore::TMainSettings& m = app.settings.Main;
  m.FittedStars = 15;
  m.FittedCatalogStars = 20;
  m.SkippedCatalogStars = 0;
  m.DistanceLimit = 0.005;
  m.CatalogPlateSpan = 5;
  auto* d = new qamtool::CMatchParamsDialog;
  d->Init();
  const uint32_t r = RunAsUser<qamtool::CMatchParamsDialog>(d, [](qamtool::CMatchParamsDialog* x) {
    CheckShown(x, "astro_match.png");
    EXPECT_STREQ(x->imageTriangles->Text(), "455");
    EXPECT_STREQ(x->catalogTriangles->Text(), "1140");
    TypeInto(x->imageStars->edit, "3");
    EXPECT_STREQ(x->imageTriangles->Text(), "1");
    ClickUp(x->catalogStars);
    EXPECT_STREQ(x->catalogTriangles->Text(), "1330");
    TypeInto(x->distance->edit, "0.01");
    ClickUp(x->skipped);
    EXPECT_TRUE(ClickAt(x, 204 + 40, 180 + 10));
  });
  EXPECT_EQ(r, view::cmOK);
  EXPECT_EQ(m.FittedStars, 3);
  EXPECT_EQ(m.FittedCatalogStars, 21);
  EXPECT_EQ(m.SkippedCatalogStars, 1);
  EXPECT_DOUBLE_EQ(m.DistanceLimit, 0.01);
  EXPECT_EQ(m.CatalogPlateSpan, 5);
}

// Degrees typed as a user types them: "-0" keeps its sign.
TEST_F(Dialogs, PlateCentreTypedWithItsSignAndCoupledOptics) {
  struct Case {
    const char* deg;
    const char* min;
    const char* sec;
    double dec;  // degrees
  };
  static const Case cases[] = {
      {"-0", "30", "0", -0.5}, {"0", "30", "0", 0.5}, {"-1", "30", "0", -1.5}, {"-0", "0", "36", -0.01}};
  for (const Case& c : cases) {
    qimg::CPixels* p = Ramp(64, 48);
    p->FillFITSBasicHead();
    p->RA = 1.0;
    p->Dec = -0.5 * M_PI / 180;  // shown as -0 30'
    p->SecPixX = p->SecPixY = 2.0;
    p->PixelSizeX = p->PixelSizeY = 9.0;
    p->XBinning = p->YBinning = 1;
    p->FocalLength = 928.1916;
    p->SetModified(false);
    auto* d = new qamtool::CPlateParamsDialog;
    d->Init(p);
    static const Case* now;
    now = &c;
    const uint32_t r = RunAsUser<qamtool::CPlateParamsDialog>(d, [](qamtool::CPlateParamsDialog* x) {
      if (now == &cases[0]) {
        CheckShown(x, "astro_plate.png");
        // The labels widen to their texts by different amounts; the boxes
        // beside them move as one column, to the widest label (they abut at
        // any dpi), not once per label, and a unit stays by its box.
        const char* labels[] = {"X pixel scale:", "Y pixel scale:", "X pixel size:", "Y pixel size:",
                                "Focal length:"};
        const view::CView* boxes[] = {x->scaleXBox, x->scaleYBox, x->pixelXBox, x->pixelYBox, x->focalBox};
        int32_t widest = 0;
        for (uint32_t i = 0; i < 5; ++i) {
          const view::CView* l = LabelBeside(x, labels[i], boxes[i]);
          ASSERT_NE(l, nullptr) << labels[i];
          widest = std::max(widest, l->rect.left + l->rect.width);
        }
        for (const view::CView* b : boxes) EXPECT_EQ(b->rect.left, widest);
        const view::CView* arcsec = LabelBeside(x, "arcsec", x->scaleXBox);
        ASSERT_NE(arcsec, nullptr);
        // the layout's 4 pixels between them, at this dpi
        EXPECT_EQ(arcsec->rect.left - (x->scaleXBox->rect.left + x->scaleXBox->rect.width),
                  vlayout::ScaleX(176) - vlayout::ScaleX(172));
        EXPECT_STREQ(x->decBoxes.whole->edit->Text(), "-0");
        EXPECT_STREQ(x->decBoxes.minutes->edit->Text(), "30");
        // A focal length twice as long halves both scales (206264.8" a radian).
        TypeInto(x->focalBox->edit, "1856.3833");
        EXPECT_NEAR(x->scaleXBox->GetValue(), 1.0, 1e-4);
        EXPECT_NEAR(x->scaleYBox->GetValue(), 1.0, 1e-4);
        // A scale typed back gives the focal length that goes with it.
        TypeInto(x->scaleXBox->edit, "2");
        EXPECT_NEAR(x->focalBox->GetValue(), 928.1916, 0.01);
      }
      TypeInto(x->decBoxes.whole->edit, now->deg);
      TypeInto(x->decBoxes.minutes->edit, now->min);
      TypeInto(x->decBoxes.seconds->edit, now->sec);
      EXPECT_TRUE(ClickAt(x, 100 + 40, 302 + 10));  // "Update Image"
    });
    EXPECT_EQ(r, view::cmOK) << c.deg;
    EXPECT_NEAR(p->Dec * 180 / M_PI, c.dec, 1e-9) << c.deg << " " << c.min << " " << c.sec;
    EXPECT_TRUE(p->Modified);
    // The card says the same.
    const qimg::TFITSHeadLine* card = qimg::FindHeadLine(&p->Header, qimg::fkDec);
    ASSERT_NE(card, nullptr);
    char want[40];
    qcat::DecToStr(c.dec * M_PI / 180, sizeof want, want, qcat::cfColons);
    EXPECT_STREQ(card->Value.Text, want);
    EXPECT_EQ(card->Value.Text[0], c.dec < 0 ? '-' : '+');
  }
  // A centre a hair short of 24 h and of the pole shows as 0 h and 90 degrees,
  // not clamped to 23 h or 89 degrees, and "Update Image" keeps it so.
  {
    qimg::CPixels* p = Ramp(64, 48);
    p->FillFITSBasicHead();
    p->RA = (24.0 - 0.001 / 3600) * M_PI / 12;
    p->Dec = (90.0 - 0.001 / 3600) * M_PI / 180;
    p->SecPixX = p->SecPixY = 2.0;
    p->PixelSizeX = p->PixelSizeY = 9.0;
    p->XBinning = p->YBinning = 1;
    p->FocalLength = 928.1916;
    auto* d = new qamtool::CPlateParamsDialog;
    d->Init(p);
    const uint32_t r = RunAsUser<qamtool::CPlateParamsDialog>(d, [](qamtool::CPlateParamsDialog* x) {
      EXPECT_STREQ(x->raBoxes.whole->edit->Text(), "0");
      EXPECT_STREQ(x->raBoxes.minutes->edit->Text(), "0");
      EXPECT_STREQ(x->decBoxes.whole->edit->Text(), "90");
      EXPECT_STREQ(x->decBoxes.minutes->edit->Text(), "0");
      EXPECT_TRUE(ClickAt(x, 100 + 40, 302 + 10));  // "Update Image"
    });
    EXPECT_EQ(r, view::cmOK);
    EXPECT_NEAR(p->RA, 0.0, 1e-12);
    EXPECT_NEAR(p->Dec * 180 / M_PI, 90.0, 1e-12);
  }
  // Without an image the dialog answers Cancel at once.
  auto* none = new qamtool::CPlateParamsDialog;
  none->Init(nullptr);
  EXPECT_EQ(none->Exec(), view::cmCancel);
  none->Done();
}

TEST_F(Dialogs, LearningParametersComeBackFromTheBoxes) {
  qamtool::TNetworkParameters p{22, 30, 30, 0.1, 0.0};
  auto* d = new qamtool::CLearningParametersDialog;
  d->Init(p);
  static qamtool::TNetworkParameters got;
  got = qamtool::TNetworkParameters{7, 0, 0, 0, 0};
  const uint32_t r = RunAsUser<qamtool::CLearningParametersDialog>(d, [](qamtool::CLearningParametersDialog* x) {
    CheckShown(x, "astro_learning.png");
    EXPECT_EQ(vtest::TextFitReport(x), "");
    EXPECT_STREQ(x->items->Text(), "22");
    TypeInto(x->iterations->edit, "60");
    TypeInto(x->batchSize->edit, "10");
    TypeInto(x->learningRate->edit, "0.5");
    x->UpdateParameters(&got);
    EXPECT_TRUE(ClickAt(x, 17 + 40, 130 + 10));
  });
  EXPECT_EQ(r, view::cmOK);
  EXPECT_EQ(got.learningItems, 7u);  // not copied
  EXPECT_EQ(got.iterations, 60u);
  EXPECT_EQ(got.batchSize, 10u);
  EXPECT_DOUBLE_EQ(got.learningRate, 0.5);
  EXPECT_EQ(got.regularization, 0.0);
}

}  // namespace
