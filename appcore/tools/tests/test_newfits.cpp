// The new FITS header window: toggled, typed and read back from the GPS and
// mount rigs; headers built from its values checked by fitsverify and astropy.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testkit/devhost_fixture.h"
#include "devices/driverlist.h"
#include "devices/gpsdrv.h"
#include "image/pixels.h"
#include "devices/teldrv.h"
#include "tools/newfits.h"
#include "runlib/os.h"
#include "tool_test.h"
#include "win/message.h"
#include "win/module.h"

namespace {

using qimg::CPixels;
using namespace qtool;
using tooltest::TypeInto;

using TRigSetReal = void (*)(const char*, double);
using TRigPost = int (*)(UINT);

// Exercises the FITS header window together with a GPS and a mount driver that the tests control.
// SetUp copies the two rig plugins into a temporary folder, loads them and writes a driver list
// naming them before the application starts. Tests then toggle and type in the window and compare
// with `app->settings.NewFITS`, or change values in a rig with Set() and announce them with
// Post(). Because posted messages are handled only while messages are pumped, each change is
// waited for before the next click.
class NewFITSWindowTest : public tooltest::ToolTest<NewFITSTool> {
 protected:
  testsupport::CTempFolder lists{"tavo_newfits"};
  HMODULE gpsRig = nullptr, mountRig = nullptr;

  void SetUp() override {
    const std::string base = lists.Path();
    ASSERT_TRUE(devtest::CopyPlugin("riggps", base + "/gps.so"));
    ASSERT_TRUE(devtest::CopyPlugin("rigmount", base + "/mount.so"));
    // Loaded from the same paths that the driver list names, so Set() and Post() reach the module
    // whose driver the application uses.
    gpsRig = LoadLibraryA((base + "/gps.so").c_str());
    mountRig = LoadLibraryA((base + "/mount.so").c_str());
    std::ofstream(base + "/tavo.ini") << "[GPS]\nRig GPS = " << base << "/gps.so\n[Telescope]\nRig Mount = " << base
                                      << "/mount.so\n";
    // Has to precede the base SetUp, after which Gps() and Mount() expect to find the drivers in
    // the application's lists.
    appcore::SetDriverListPath((base + "/tavo.ini").c_str());
    tooltest::ToolTest<NewFITSTool>::SetUp();
  }
  void TearDown() override {
    // The application goes first, as its drivers run code from these libraries; only then are the
    // handles released.
    tooltest::ToolTest<NewFITSTool>::TearDown();
    FreeLibrary(gpsRig);
    FreeLibrary(mountRig);
    appcore::SetDriverListPath(nullptr);
  }
  // Changes a value inside the rig only. The tests follow it with Post() and the matching message,
  // which is what carries the value to the driver.
  static void Set(HMODULE rig, const char* key, double v) { GetProcAddressAs<TRigSetReal>(rig, "RigSetReal")(key, v); }
  static void Post(HMODULE rig, UINT message) { ASSERT_TRUE(GetProcAddressAs<TRigPost>(rig, "RigPost")(message)); }
  // Takes the first instance of the first class, which is the rig because the list names just one
  // GPS. Null means that no class was found.
  qgpsdrv::CDriver* Gps() {
    auto* c = static_cast<qgpsdrv::CDriverClassListElem*>(app->gpsClasses.first);
    return c ? static_cast<qgpsdrv::CDriverInstanceListElem*>(c->Instances.first)->Driver : nullptr;
  }
  qteldrv::CDriver* Mount() {
    auto* c = static_cast<qteldrv::CDriverClassListElem*>(app->telescopeClasses.first);
    return c ? static_cast<qteldrv::CDriverInstanceListElem*>(c->Instances.first)->Driver : nullptr;
  }
  CNewFITSHeader* Open() {
    EXPECT_TRUE(vtest::ChooseMenuCommand(app, cmOpenTool + NewFITSTool));
    vtest::PumpUntilIdle();
    return dynamic_cast<CNewFITSHeader*>(app->tools[NewFITSTool]);
  }
  // Scrolls the row into view, as the observer would, before its box is used.
  static CNewFITSHeader::TRowControls* Reveal(CNewFITSHeader* w, const char* label) {
    CNewFITSHeader::TRowControls* r = w->Row(label);
    EXPECT_NE(r, nullptr) << label;
    // Leaves 20 pixels above the row and stops at 0 for rows near the top: a row at 12 would
    // otherwise ask for -8.
    w->scroller->ScrollTo(0, std::max(0, r->check->rect.top - 20));
    vtest::PumpUntilIdle();
    return r;
  }
  static void Toggle(CNewFITSHeader* w, const char* label) {
    vtest::Click(Reveal(w, label)->check, 6, 8);
    vtest::PumpUntilIdle();
  }
  // A row has either a plain text box or a number box with an edit inside it; a null `edit` means
  // the second.
  static void Type(CNewFITSHeader* w, const char* label, const char* text) {
    CNewFITSHeader::TRowControls* r = Reveal(w, label);
    TypeInto(r->edit ? r->edit : r->real->edit, text);
  }
};

TEST_F(NewFITSWindowTest, BoxesAreTheMasksAndValuesAndTheHeaderPassesFitsverify) {
  appcore::TNewFITSSettings& s = app->settings.NewFITS;
  // Bits 0 to 9, 20, 31 and 32. Set before the window opens, since its ticks are taken from this
  // mask.
  s.DefinedHeaders = 0x1801003FFull;
  CNewFITSHeader* w = Open();
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->title, "New FITS Header");
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_TRUE(vtest::CaptureWindow(w, (tooltest::CaptureDir() + "/new_fits_header.png").c_str()));
  EXPECT_TRUE(w->Row("EXPTIME")->check->GetCheck());
  EXPECT_TRUE(w->Row("YPIXSIZE")->check->GetCheck());
  EXPECT_FALSE(w->Row("OBJECT")->check->GetCheck());
  // 361 lies beyond any longitude and marks the value as unset, which the box shows as empty.
  EXPECT_STREQ(w->Row("LONG-OBS")->real->edit->Text(), "") << "361: not set";
  EXPECT_FALSE(w->gpsButton->IsEnabled());

  // Ticks rebuild both masks.
  Toggle(w, "EXPTIME");
  for (const char* k : {"OBJECT", "TELESCOP", "OBSERVER", "LONG-OBS", "LAT--OBS", "ELEV-OBS", "ORIGIN", "FOCALLEN"})
    Toggle(w, k);
  Toggle(w, "Origin from TAVO version");
  // The start value has lost bit 0, which the EXPTIME click turned off, and gained one bit for
  // each of the eight rows ticked in the loop. The automatic origin goes into the other mask,
  // there too as bit 25.
  EXPECT_EQ(s.DefinedHeaders, 0x1801003FEull | (1ull << 21) | (1ull << 22) | (1ull << 24) | (7ull << 27) |
                                  (1ull << 25) | (1ull << 30));
  EXPECT_EQ(s.AutoUpdateHeaders, 1ull << 25);

  // Typed values: degrees and radians, printable ASCII only.
  Type(w, "LONG-OBS", "15");
  EXPECT_EQ(s.LongitudeDeg, 15.0);
  // 15 degrees times pi / 180. One entry fills both fields, and the comparison is exact, not
  // within a tolerance.
  EXPECT_EQ(s.Longitude, 0.2617993877991494);
  Type(w, "LAT--OBS", "-33.5");
  Type(w, "ELEV-OBS", "1200");
  Type(w, "OBJECT", "M\xC3\xA9 31");  // the two bytes of an accented letter are refused
  EXPECT_STREQ(s.Object, "M 31");
  Type(w, "TELESCOP", "Newton 200/1000");
  Type(w, "OBSERVER", "Night owl");
  Type(w, "FOCALLEN", "1000");
  EXPECT_TRUE(vtest::CaptureWindow(w, (tooltest::CaptureDir() + "/new_fits_header_typed.png").c_str()));

  // A header built now: the window shows the refreshed origin, the file passes fitsverify.
  CPixels* p = app->CreatePixels(16, 12, 2);
  p->ImageType = qimg::itObject;
  // The mask decides which cards are wanted. ORIGIN was never typed; it is filled in here because
  // its automatic update is on, and the open window follows after the pump.
  p->FillFITSHead(s.DefinedHeaders);
  vtest::PumpUntilIdle();
  EXPECT_STREQ(w->Row("ORIGIN")->edit->Text(), "TAVO Version 3.35 64bit (x64)");
  const std::string file = dir + "/h.fit";
  ASSERT_TRUE(p->SaveFITS(uint32_t(file.size()), file.c_str()));
  // grep counts the lines that begin with the success text, so "1" and a newline stand for exactly
  // one verified file.
  EXPECT_EQ(testsupport::Run("fitsverify -q -e " + file + " | grep -c '^verification OK'"), "1\n");
  const std::string read = testsupport::Run(
      "/usr/bin/python3 -c \"from astropy.io import fits; h = fits.getheader('" + file +
      "'); print(h['OBJECT'], h['TELESCOP'], h['OBSERVER'], h['LONG-OBS'], h['LAT--OBS'], h['ELEV-OBS'], "
      "h['ORIGIN'], 'EXPTIME' in h)\"");
  // EXPTIME is absent because its bit was cleared above. The coordinates appear in degrees
  // although the settings also hold them in radians.
  EXPECT_EQ(read, "M 31 Newton 200/1000 Night owl 15.0 -33.5 1200.0 TAVO Version 3.35 64bit (x64) False\n");

  // Cleared, the longitude is not set again and no card is written.
  Type(w, "LONG-OBS", "");
  EXPECT_EQ(s.LongitudeDeg, 361.0);
  EXPECT_EQ(s.Longitude, 361.0);
  // The mask still asks for LONG-OBS, so the card is missing because of its unset value and not
  // because of a cleared tick.
  p->FillFITSHead(s.DefinedHeaders);
  ASSERT_TRUE(p->SaveFITS(uint32_t(file.size()), file.c_str()));
  EXPECT_EQ(testsupport::Run("/usr/bin/python3 -c \"from astropy.io import fits; print('LONG-OBS' in fits.getheader('" +
                             file + "'))\""),
            "False\n");

  // Closed and read again as at the next start: the masks and values come back.
  const uint64_t defined = s.DefinedHeaders;
  w->Done();
  vtest::PumpUntilIdle();
  app->settings.Save();
  auto next = std::make_unique<appcore::CWorkspace>();
  next->Load(10);
  // Both workspaces must use the same file, or the comparisons below would say nothing about what
  // was saved.
  ASSERT_STREQ(next->Path, app->settings.Path);
  EXPECT_EQ(next->NewFITS.DefinedHeaders, defined);
  EXPECT_EQ(next->NewFITS.AutoUpdateHeaders, 1ull << 25);
  EXPECT_STREQ(next->NewFITS.Object, "M 31");
  EXPECT_EQ(next->NewFITS.LongitudeDeg, 361.0);
  EXPECT_EQ(next->NewFITS.LatitudeDeg, -33.5);
  next->Done();
  w = Open();
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->Row("OBJECT")->edit->Text(), "M 31");
  EXPECT_STREQ(w->Row("LONG-OBS")->real->edit->Text(), "");
  EXPECT_TRUE(w->Row("Origin from TAVO version")->check->GetCheck());
}

TEST_F(NewFITSWindowTest, LocationsAreCopiedOnlyWhenKnown) {
  qgpsdrv::CDriver* g = Gps();
  qteldrv::CDriver* m = Mount();
  ASSERT_NE(g, nullptr);
  ASSERT_NE(m, nullptr);
  appcore::TNewFITSSettings& s = app->settings.NewFITS;
  // A recognisable value, so that the click without a fix would show if it overwrote the
  // elevation.
  s.Elevation = 250;
  CNewFITSHeader* w = Open();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->gpsButton->IsEnabled());
  EXPECT_FALSE(w->telescopeButton->IsEnabled());

  // Selected and connected, before any fix: the button enables, a click copies nothing.
  app->SelectGPSDriver(g);
  Post(gpsRig, qdrv::WmGPSConnected);
  ASSERT_TRUE(devtest::PumpUntil([&] { return w->gpsButton->IsEnabled() != 0; }));
  vtest::Click(w->gpsButton, 20, 10);
  vtest::PumpUntilIdle();
  // 361 and 91 are outside any longitude and latitude and stand for unset, so the click has left
  // both alone.
  EXPECT_EQ(s.Longitude, 361.0);
  EXPECT_EQ(s.Latitude, 91.0);
  EXPECT_EQ(s.Elevation, 250.0);
  // With a fix.
  Set(gpsRig, "lat", 0.8);
  Set(gpsRig, "lon", -0.3);
  Set(gpsRig, "alt", 420);
  Post(gpsRig, qdrv::WmGPSPosition);
  // Waits for the driver itself and not just for the message; a click made too early would repeat
  // the case without a fix.
  ASSERT_TRUE(devtest::PumpUntil([&] { return g->HasFix != 0; }));
  vtest::Click(w->gpsButton, 20, 10);
  vtest::PumpUntilIdle();
  EXPECT_EQ(s.Latitude, 0.8);
  EXPECT_EQ(s.Longitude, -0.3);
  // The rig gives radians; the degrees beside them are derived with 180 / pi, so 0.8 becomes about
  // 45.8366.
  EXPECT_EQ(s.LatitudeDeg, 0.8 * 57.29577951308232);
  EXPECT_EQ(s.Elevation, 420.0);
  // The box shows eight decimals, here 45.83662361, so the expected number is rounded the same way
  // before comparing.
  EXPECT_EQ(std::stod(w->Row("LAT--OBS")->real->edit->Text()), std::round(0.8 * 57.29577951308232 * 1e8) / 1e8);

  // The mount: its unknown marks are not a site; its own site is, the elevation stays.
  app->settings.Telescope.Driver.UseSelectedDriver = 0;
  app->SelectTelescopeDriver(m);
  Post(mountRig, qdrv::WmMountConnected);
  ASSERT_TRUE(devtest::PumpUntil([&] { return w->telescopeButton->IsEnabled() != 0; }));
  EXPECT_EQ(m->State.Longitude, qteldrv::UnknownLongitude);
  vtest::Click(w->telescopeButton, 20, 10);
  vtest::PumpUntilIdle();
  // Still the position copied from the GPS: a connected mount without a known site must not
  // replace it.
  EXPECT_EQ(s.Longitude, -0.3);
  EXPECT_EQ(s.Latitude, 0.8);
  Set(mountRig, "lon", 0.5);
  Set(mountRig, "lat", -0.4);
  Post(mountRig, qdrv::WmMountLocation);
  ASSERT_TRUE(devtest::PumpUntil([&] { return m->State.Latitude == -0.4; }));
  vtest::Click(w->telescopeButton, 20, 10);
  vtest::PumpUntilIdle();
  EXPECT_EQ(s.Longitude, 0.5);
  EXPECT_EQ(s.Latitude, -0.4);
  EXPECT_EQ(s.LongitudeDeg, 0.5 * 57.29577951308232);
  // This is the altitude from the GPS; the mount contributes only longitude and latitude.
  EXPECT_EQ(s.Elevation, 420.0);
  EXPECT_EQ(vtest::LayoutReport(w), "");

  // Lost: the button goes grey again.
  Post(gpsRig, qdrv::WmGPSLost);
  ASSERT_TRUE(devtest::PumpUntil([&] { return !w->gpsButton->IsEnabled(); }));
}

}  // namespace
