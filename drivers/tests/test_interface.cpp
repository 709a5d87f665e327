// The interface header: record constructors, the contract helpers on made-up
// export sets, binding and the GPS record size checks.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "drivers/interface.h"

namespace {

// A library's export table, made up: every listed name resolves.
struct FakeLibrary {
  std::set<std::string> names;
  // The address just has to be non-null, as the helpers test for presence. It is not a function,
  // so nothing bound from this library may be called.
  void* operator()(const char* name) const {
    static char anything;
    return names.count(name) ? &anything : nullptr;
  }
};

// Starts from the required camera exports alone, which do not yet make a camera: a test adds the
// enumerate pair and an exposure style through extra. withRelease = false leaves one required
// export out.
FakeLibrary CameraWith(std::initializer_list<const char*> extra, bool withRelease = true) {
  FakeLibrary lib;
  for (const qdrv::TExport& e : qdrv::cam::Exports)
    if (e.need == qdrv::ENeed::Required && (withRelease || std::strcmp(e.name, "Release") != 0))
      lib.names.insert(e.name);
  for (const char* n : extra) lib.names.insert(n);
  return lib;
}

TEST(Records, ConstructorsAskForEverythingAndMarkUnknowns) {
  qteldrv::CTelescopeState s;
  unsigned char bytes[8];
  std::memcpy(bytes, &s, sizeof bytes);
  // The change flags 0x000B sit at offset 6 with the low byte first; the other bytes of a fresh
  // state are zero.
  const unsigned char fresh[8] = {0, 0, 0, 0, 0, 0, 0x0B, 0};
  EXPECT_EQ(0, std::memcmp(bytes, fresh, 8));

  qteldrv::CTelescopeStateEx x;
  // The defaults for right ascension, declination, longitude and latitude lie just outside their
  // valid ranges, so an unfilled field cannot pass for a real reading.
  EXPECT_EQ(x.State.Changes, 0x000B);
  EXPECT_EQ(x.RA, -1.0);
  EXPECT_EQ(x.Dec, 91.0);
  EXPECT_EQ(x.Longitude, 361.0);
  EXPECT_EQ(x.Latitude, 91.0);
  EXPECT_EQ(x.JD, 0.0);
  // Everything from offset 48 on starts at 0.
  unsigned char tail[56];
  // Offset 48 is past the 8-byte state and five doubles. The raw bytes are compared so that
  // reserved fields are covered too.
  std::memcpy(tail, reinterpret_cast<const unsigned char*>(&x) + 48, sizeof tail);
  for (unsigned char b : tail) EXPECT_EQ(b, 0);
}

// The size at the start of a record tells the two kinds apart, 64 for a position and 100 for
// satellites. Near misses such as 63 and 101 must be refused, and a null pointer must give false
// and not be read.
TEST(Records, GPSRecordsAreTakenOnlyWithTheirOwnSize) {
  struct Case {
    uint32_t size;
    bool position, satellites;
  } const cases[] = {{63, false, false}, {64, true, false}, {100, false, true}, {101, false, false}, {0, false, false}};
  for (const Case& c : cases) {
    // An odd address: the check must not assume alignment.
    unsigned char buf[128] = {};
    std::memcpy(buf + 1, &c.size, 4);
    EXPECT_EQ(qgpsdrv::IsPositionRecord(buf + 1), c.position) << c.size;
    EXPECT_EQ(qgpsdrv::IsSatellitesRecord(buf + 1), c.satellites) << c.size;
  }
  EXPECT_FALSE(qgpsdrv::IsPositionRecord(nullptr));
}

// A camera has exactly one complete pair, either Enumerate with Initialize or EnumerateString with
// InitializeString. Half a pair, or one pair plus a name from the other, is refused.
TEST(CameraContract, EnumeratePairDecidesWhetherItIsACamera) {
  struct Case {
    std::vector<const char*> extra;
    bool camera;
    bool textNamed;
  } const cases[] = {
      {{"Enumerate", "Initialize", "GetImageExposure"}, true, false},
      {{"EnumerateString", "InitializeString", "GetImageExposure"}, true, true},
      {{"Enumerate", "EnumerateString", "Initialize", "GetImageExposure"}, false, false},
      {{"Initialize", "GetImageExposure"}, false, false},
      {{"Enumerate", "GetImageExposure"}, false, false},
      {{"Enumerate", "Initialize", "InitializeString", "GetImageExposure"}, false, false},
  };
  for (const Case& c : cases) {
    FakeLibrary lib = CameraWith({});
    for (const char* n : c.extra) lib.names.insert(n);
    qdrv::cam::TCameraContract r = qdrv::cam::CheckCamera(lib);
    // missing may be null when the check passes, and a null char pointer must not be streamed.
    EXPECT_EQ(r.isCamera, c.camera) << (r.missing ? r.missing : "");
    if (c.camera) {
      EXPECT_EQ(r.textNamed, c.textNamed);
    }
    if (!c.camera) {
      EXPECT_NE(r.missing, nullptr);
    }
  }
}

// A style counts when its whole set of exports is there, and styles combine as bits. Start and
// poll without ReadImage gives 0, while GetImageExposure next to a full clear and read set gives
// both bits. With both clear names present, ClearSensor is preferred.
TEST(CameraContract, StylesAndTheClearCCDName) {
  struct Case {
    std::vector<const char*> extra;
    uint32_t styles;
    bool clearIsCCD;
  } const cases[] = {
      {{"ClearSensor", "Open", "Close", "GetImage"}, qdrv::cam::StyleClearAndRead, false},
      {{"ClearCCD", "Open", "Close", "GetImage"}, qdrv::cam::StyleClearAndRead, true},
      {{"ClearSensor", "ClearCCD", "Open", "Close", "GetImage"}, qdrv::cam::StyleClearAndRead, false},
      {{"Open", "Close", "GetImage"}, 0, false},
      {{"StartExposure", "AbortExposure", "ImageReady", "ReadImage"}, qdrv::cam::StyleStartAndPoll, false},
      {{"StartExposure", "AbortExposure", "ImageReady"}, 0, false},
      {{"GetImageExposure", "ClearCCD", "Open", "Close", "GetImage"},
       qdrv::cam::StyleSingleCall | qdrv::cam::StyleClearAndRead, true},
      {{"GetImageTrigger"}, 0, false},
  };
  for (const Case& c : cases) {
    FakeLibrary lib = CameraWith({"Enumerate", "Initialize"});
    for (const char* n : c.extra) lib.names.insert(n);
    qdrv::cam::TCameraContract r = qdrv::cam::CheckCamera(lib);
    EXPECT_EQ(r.styles, c.styles);
    // The enumerate pair is always present here, so the styles alone decide whether this is a
    // camera.
    EXPECT_EQ(r.isCamera, c.styles != 0);
    // clearIsCCD is compared just for this style, since the other styles do not use a clear call.
    if (c.styles & qdrv::cam::StyleClearAndRead) {
      EXPECT_EQ(r.clearIsCCD, c.clearIsCCD);
    }
    if (!c.styles) {
      EXPECT_STREQ(r.missing, "exposure style");
    }
  }
  // The clear entry binds to ClearCCD when ClearSensor is missing.
  FakeLibrary ccd = CameraWith({"ClearCCD"});
  // BindClear looks at the names alone; this library has neither an exposure style nor an
  // enumerate pair.
  EXPECT_NE(qdrv::cam::BindClear(ccd), nullptr);
  FakeLibrary none = CameraWith({});
  EXPECT_EQ(qdrv::cam::BindClear(none), nullptr);
}

TEST(CameraContract, EveryRequiredExportIsNeeded) {
  for (const qdrv::TExport& e : qdrv::cam::Exports) {
    if (e.need != qdrv::ENeed::Required) continue;
    FakeLibrary lib = CameraWith({"Enumerate", "Initialize", "GetImageExposure"});
    // Takes away one required export at a time from a library that would otherwise pass, so the
    // name reported must be the one removed.
    lib.names.erase(e.name);
    qdrv::cam::TCameraContract r = qdrv::cam::CheckCamera(lib);
    EXPECT_FALSE(r.isCamera) << e.name;
    EXPECT_STREQ(r.missing, e.name);
  }
  FakeLibrary noRelease = CameraWith({"Enumerate", "Initialize", "GetImageExposure"}, false);
  EXPECT_STREQ(qdrv::cam::CheckCamera(noRelease).missing, "Release");
}

TEST(OtherClasses, MissingRequiredNamesTheGapsInTableOrder) {
  FakeLibrary lib;
  for (const qdrv::TExport& e : qdrv::tel::Exports)
    if (e.need == qdrv::ENeed::Required) lib.names.insert(e.name);
  EXPECT_EQ(qdrv::MissingRequired(qdrv::EClass::Telescope, lib, nullptr, 0), 0u);
  // Erased in the opposite order to the one expected below: the names come back in the order of
  // the export table, where Release stands before GetJD.
  lib.names.erase("GetJD");
  lib.names.erase("Release");
  const char* names[4] = {};
  ASSERT_EQ(qdrv::MissingRequired(qdrv::EClass::Telescope, lib, names, 4), 2u);
  EXPECT_STREQ(names[0], "Release");
  EXPECT_STREQ(names[1], "GetJD");
  // Only one slot: the count is still the whole number.
  const char* one[1] = {};
  // The last argument limits how many names are written, not how many are counted, so a caller can
  // pass null and 0 to get just the number.
  EXPECT_EQ(qdrv::MissingRequired(qdrv::EClass::Telescope, lib, one, 1), 2u);
  EXPECT_STREQ(one[0], "Release");

  struct Case {
    qdrv::EClass cls;
    uint32_t required;
  } const counts[] = {{qdrv::EClass::GPS, 10}, {qdrv::EClass::Telescope, 27}, {qdrv::EClass::Dome, 10},
                      {qdrv::EClass::Focuser, 13}};
  FakeLibrary empty;
  for (const Case& c : counts) EXPECT_EQ(qdrv::MissingRequired(c.cls, empty, nullptr, 0), c.required);
  // Optional exports are never missing.
  FakeLibrary focuser;
  for (const qdrv::TExport& e : qdrv::focus::Exports)
    if (e.need == qdrv::ENeed::Required) focuser.names.insert(e.name);
  EXPECT_EQ(qdrv::MissingRequired(qdrv::EClass::Focuser, focuser, nullptr, 0), 0u);
}

TEST(Binding, ProcsTakeEachExportByItsName) {
  FakeLibrary lib;
  lib.names = {"Enumerate", "GetState", "Home"};
  qdrv::tel::TProcs p;
  // Exports the library lacks are left null, so a caller has to test a pointer before using it.
  p.Bind(lib);
  EXPECT_NE(p.Enumerate, nullptr);
  EXPECT_NE(p.GetState, nullptr);
  EXPECT_NE(p.Home, nullptr);
  EXPECT_EQ(p.Create, nullptr);
  EXPECT_EQ(p.Park, nullptr);
  // The enum values index the export tables, so both must keep the same order. An entry inserted
  // in one of them alone would shift the names after it.
  EXPECT_STREQ(qdrv::tel::Exports[qdrv::tel::eGetState].name, "GetState");
  EXPECT_STREQ(qdrv::cam::Exports[qdrv::cam::eClearCCD].name, "ClearCCD");
}

}  // namespace
