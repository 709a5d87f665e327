// The astrometry window's tests inside a main window of their own: message
// boxes collected, the star search and solving settings fixed, an image shown
// in a window and the tool opened from the Tools menu.
#pragma once

#include <string>
#include <vector>

#include "testkit/main_window_fixture.h"
#include "shell/message.h"
#include "astrometry/astrometry.h"
#include "image/imageview.h"

namespace astrotest {

// Global because the sink is a plain function with no context argument. SetUp empties it, so
// entries from an earlier test don't carry over.
inline std::vector<std::string> boxes;
inline void Collect(appcore::TMessageType type, uint32_t, const char* t1, uint32_t, const char* t2, uint32_t,
             const char* t3) {
  // Joins the type's number and the three texts with bars and drops the three uint32_t arguments:
  // type 1 with only t1 = "a" gives "1|a||". A null text becomes an empty field, since appending a
  // null pointer to a std::string is undefined.
  boxes.push_back(std::to_string(int(type)) + "|" + (t1 ? t1 : "") + "|" + (t2 ? t2 : "") + "|" + (t3 ? t3 : ""));
}

class AstroWindow : public apptest::MainWindowTest {
 protected:
  appcore::TMessageSink sink = nullptr;
  void SetUp() override {
    apptest::MainWindowTest::SetUp();
    // Keeps the previous sink so that TearDown can put it back.
    sink = appcore::SetMessageSink(Collect);
    boxes.clear();
    appcore::CWorkspace& s = app->settings;
    s.Main.Aperture = 5;
    s.Main.Aperture2 = 10;
    s.Main.SearchOptions = 0;
    s.Main.DeviationCount = 3.0;
    s.Main.NumberOfStarPixels = 3;
    s.Main.FittedStars = 15;
    s.Main.FittedCatalogStars = 20;
    s.Main.SkippedCatalogStars = 0;
    s.Main.DistanceLimit = 0.005;
    s.Main.CatalogPlateSpan = 5.0;
    s.Main.PaintOptions = 73;
    s.Astrometry.CatalogType = 0;
    // A terminator in the first character makes the path an empty string.
    s.Astrometry.CatalogPath[0] = 0;
    s.Astrometry.CatalogType2 = 0;
    s.Astrometry.FieldCurvatureToImage = 0;
    s.Astrometry.FieldCurvatureDefined = 0;
  }
  void TearDown() override {
    // The tool closes before the sink is restored and the base fixture torn down, so a message
    // raised while closing still reaches Collect.
    if (qamtool::Window()) qamtool::Window()->Done();
    appcore::SetMessageSink(sink);
    apptest::MainWindowTest::TearDown();
  }
  qimg::CImageWindow* Open(qimg::CPixels* image) {
    image->Zoom = -1;
    auto* win = new qimg::CImageWindow;
    vcom::CRect r;
    r.Init(20, 20, 500, 400);
    win->Init(r, image);
    app->Register(win);
    win->Show();
    win->Select();
    vtest::PumpUntilIdle();
    return win;
  }
  qamtool::CAstrometryWindow* OpenTool() {
    // ASSERT_TRUE can't be used in a function that returns a value, so after a failure this runs
    // on and the caller should check the result for null.
    EXPECT_TRUE(vtest::ChooseMenuCommand(app, qtool::cmOpenTool + qamtool::AstrometryTool));
    vtest::PumpUntilIdle();
    return qamtool::Window();
  }
};

}  // namespace astrotest
