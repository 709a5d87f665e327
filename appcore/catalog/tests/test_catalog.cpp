// The four catalogue readers against catalogues written at the record offsets
// by the fixture writer: box reads hold exactly the stars a brute-force
// selection of the same list gives, names read back through the look-up, and
// damaged indexes and accelerators give their errors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "catalog_fixtures.h"
#include "catalog/catalog.h"
#include "fits/coords.h"
#include "testsupport/testsupport.h"
#include "views/vcore.h"

namespace {

using catfix::Kind;
using catfix::Star;

// Writes star catalogues into a temporary folder, loads boxes of sky from them and compares the
// plate's star tree with answers worked out from the star list itself. Sky makes the list,
// catfix::Write puts it on disk, Load runs the reader, and Loaded turns the tree into a set of
// names to hold against Expected. Sky sets no zone or record number, so names and expectations are
// formed only after Write has been given the list. The parametrised tests run once per catalogue,
// while the others damage or hand-build single files. Boxes are in degrees until Load converts
// them to the radians the plate works in.
constexpr double kDeg = catfix::kPi / 180.0;


// Builds the name a loaded star must carry: zone, dash, record number, padded with zeros to 3 and
// 6 digits for UCAC and to 4 and 7 for USNO. Record 1 of zone 501 is "501-000001" in UCAC4.
std::string NameOf(Kind k, const Star& s) {
  char t[32];
  const bool ucac = k == catfix::UCAC4 || k == catfix::UCAC5;
  std::snprintf(t, sizeof t, ucac ? "%03d-%06llu" : "%04d-%07llu", s.zone,
                (unsigned long long)s.number);
  return t;
}

// Centre and full size, not corners. The width is a plain difference in right ascension with no
// cosine of the declination in it, so a box of fixed width gets narrower on the sky towards the
// poles.
struct Box {
  double ra, dec, width, height;  // degrees
};

// The positions as the catalogue stores them, in degrees.
double StoredRA(Kind k, const Star& s) {
  // UCAC counts milliarcseconds, 3600 * 1000 to the degree, and USNO counts hundredths of an
  // arcsecond, 3600 * 100. Going through the integer unit gives the same rounding as the file, so
  // stars close to a box edge fall on the same side here and in the reader.
  const double u = (k == catfix::UCAC4 || k == catfix::UCAC5) ? 3600000.0 : 360000.0;
  return double(catfix::RAUnit(k, s.raDeg)) / u;
}
// UCAC5 stores a signed declination; the other three store the distance from the south pole, so 90
// is added before rounding and taken off afterwards. For -30.05 UCAC4 holds 59.95 * 3600000 =
// 215820000.
double StoredDec(Kind k, const Star& s) {
  if (k == catfix::UCAC5) return double(std::llround(s.decDeg * 3600000.0)) / 3600000.0;
  if (k == catfix::UCAC4) return double(std::llround((s.decDeg + 90) * 3600000.0)) / 3600000.0 - 90;
  return double(std::llround((s.decDeg + 90) * 360000.0)) / 360000.0 - 90;
}

// The magnitude as the record holds it.
float StoredMag(Kind k, const Star& s) {
  // The steps are 0.1, 0.01 and 0.001 magnitude: 12.34 becomes 12.3 in USNO-A2.0 and stays 12.34
  // in the others. The result is a float because it is compared with a float limit, where a
  // different rounding could move a star across it.
  if (k == catfix::USNOA2) return float(std::lround(s.mag * 10)) * 0.1f;
  if (k == catfix::USNOB1) return float(std::lround(s.mag * 100)) * 0.01f;
  return float(std::lround(s.mag * 1000) / 1000.0);
}

// Selects by testing every star, with no index or zones, so it shares no shortcut with the reader.
// Box edges are inclusive while the magnitude limit is exclusive. For UCAC the limit is held at
// 20, and as Sky makes magnitudes up to 21, a limit of 100 still leaves some UCAC stars out.
std::set<std::string> Expected(Kind k, const std::vector<Star>& stars, const Box& b, double limit) {
  const bool ucac = k == catfix::UCAC4 || k == catfix::UCAC5;
  const float lim = float(ucac ? std::min(limit, 20.0) : limit);
  double a1 = b.ra - b.width / 2, a2 = b.ra + b.width / 2;
  // A box across 0h ends up with its west edge numerically above its east edge. Centre 0 and width
  // 1.2 give a1 = 359.4 and a2 = 0.6, and the test below then accepts ra >= 359.4 or ra <= 0.6.
  if (a1 < 0) a1 += 360;
  if (a2 >= 360) a2 -= 360;
  const double d1 = std::max(b.dec - b.height / 2, -90.0), d2 = std::min(b.dec + b.height / 2, 90.0);
  // A box that reaches a pole takes all right ascensions: at declination 89.5 with height 1.2,
  // 89.5 + 0.6 = 90.1, so only the declination from 88.9 to 90 counts.
  const bool pole = std::fabs(b.dec) + b.height / 2 >= 90;
  std::set<std::string> out;
  for (const Star& s : stars) {
    const double ra = StoredRA(k, s), dec = StoredDec(k, s);
    const bool inRA = pole || (a2 > a1 ? (ra >= a1 && ra <= a2) : (ra >= a1 || ra <= a2));
    if (inRA && dec >= d1 && dec <= d2 && StoredMag(k, s) < lim) out.insert(NameOf(k, s));
  }
  return out;
}

// Walks the tree in the order of its first key and collects the names. A set hides a star loaded
// twice, so tests that care about duplicates compare Stars.count as well.
std::set<std::string> Loaded(qcat::CCatalogPlate& p) {
  std::set<std::string> out;
  vtree::CAVLTreeElem2* e = nullptr;
  for (bool ok = p.Stars.GetFirst1(&e); ok; ok = p.Stars.GetNextElem1(e, &e))
    out.insert(static_cast<qcat::CStarTreeElem*>(e)->Name);
  return out;
}

// Clears the plate first, because one test loads 180 boxes through the same plate and each load
// must stand alone. The size given for the error text is one less than the buffer, which leaves
// room for the terminating zero. A null error pointer means the caller does not want the text.
uint8_t Load(qcat::CCatalogPlate& p, Kind k, const std::string& folder, const Box& b, float limit,
             std::string* error) {
  p.DeallocateData();
  p.CenterRA = b.ra * kDeg;
  p.CenterDec = b.dec * kDeg;
  p.Width = b.width * kDeg;
  p.Height = b.height * kDeg;
  char e[128] = {};
  const uint8_t ok = p.LoadCatalog(k, uint32_t(folder.size()), folder.c_str(), limit, sizeof e - 1, e);
  if (error) *error = e;
  return ok;
}

// Stars spread over a few fields: one near 0h, one at the north pole, one
// dense enough for more than 1000 records in a zone, one in the south.
std::vector<Star> Sky(uint32_t seed) {
  // A fixed seed makes the list the same on every run, so a failing box can be repeated.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<Star> s;
  // Scatters n stars evenly within rRA and rDec either side of a centre, in degrees.
  auto add = [&](double ra0, double dec0, double rRA, double rDec, int n) {
    for (int i = 0; i < n; i++) {
      Star st;
      // Adding 360 before fmod keeps the value from going negative: an offset of -0.5 from 0h
      // becomes 359.5.
      st.raDeg = std::fmod(ra0 + (u(rng) * 2 - 1) * rRA + 360.0, 360.0);
      // The polar field reaches 89.3 + 0.7 = 90, so the clamp keeps its stars just short of the
      // pole.
      st.decDeg = std::max(-89.9999, std::min(89.9999, dec0 + (u(rng) * 2 - 1) * rDec));
      st.mag = 8 + 13 * u(rng);
      // The list size at the time of the push makes each id different across all fields.
      st.id = 1000000000000ull + s.size();
      s.push_back(st);
    }
  };
  add(0.0, 10.0, 1.0, 0.5, 1500);     // across 0h
  add(120.0, 89.3, 180.0, 0.7, 900);  // around the north pole
  add(200.0, -30.05, 0.4, 0.08, 2600);  // one UCAC zone, more than 1000 records
  add(300.0, -60.0, 2.0, 2.0, 600);
  return s;
}

// Gives each parametrised test its own temporary folder. SetUp stops a test whose folder could not
// be made, before anything is written to a wrong path.
class Catalogues : public testing::TestWithParam<Kind> {
 protected:
  void SetUp() override { ASSERT_FALSE(folder.Path().empty()); }
  testsupport::CTempFolder folder{"tavo_cat"};
  // Initialised from folder, so it must stay declared after it: members are initialised in the
  // order of their declaration.
  std::string dir = folder.Path() + "/";
};

// Runs in two parts: box contents against the brute-force selection, then a look-up of loaded
// names in the same files. Between them they pass the folder both without and with its closing
// slash.
TEST_P(Catalogues, BoxesHoldExactlyTheirStarsAndNamesReadBack) {
  const Kind k = GetParam();
  // The catalogue number goes into the seed, so the four catalogues are tested with different
  // skies.
  std::vector<Star> stars = Sky(7 + k);
  catfix::Write(k, dir, stars);
  const struct {
    Box box;
    float limit;
  } cases[] = {
      {{0.0, 10.0, 1.2, 0.8}, 100.0f},     // both sides of 0h
      {{359.7, 10.2, 0.5, 0.3}, 100.0f},   // across 0h off centre
      {{120.0, 89.5, 10.0, 1.2}, 100.0f},  // the pole inside the box
      {{200.0, -30.05, 0.5, 0.1}, 100.0f}, // the dense zone
      {{200.1, -30.05, 0.3, 0.3}, 15.0f},  // a magnitude limit
      {{300.5, -60.5, 1.5, 1.1}, 100.0f},
      {{45.0, 0.0, 1.0, 1.0}, 100.0f},     // nothing there
  };
  // The folder without its '/' works the same.
  const std::string folder = dir.substr(0, dir.size() - 1);
  for (const auto& c : cases) {
    qcat::CCatalogPlate p;
    std::string error;
    ASSERT_TRUE(Load(p, k, folder, c.box, c.limit, &error)) << error;
    // Comparing whole sets shows missing stars and extra ones alike. The box at 45 degrees expects
    // an empty set, and its load must still succeed.
    EXPECT_EQ(Loaded(p), Expected(k, stars, c.box, c.limit))
        << "box at " << c.box.ra << " " << c.box.dec;
    EXPECT_EQ(p.CatalogType, k);
  }
  // Every loaded name is the record the look-up reads back, with its position.
  qcat::CCatalogPlate p;
  ASSERT_TRUE(Load(p, k, dir, cases[0].box, 100.0f, nullptr));
  int checked = 0;
  vtree::CAVLTreeElem2* e = nullptr;
  // The second key runs from the brightest star down, so this looks up the 40 brightest stars of
  // the box across 0h.
  for (bool ok = p.Stars.GetFirst2(&e); ok && checked < 40; ok = p.Stars.GetNextElem2(e, &e)) {
    auto* s = static_cast<qcat::CStarTreeElem*>(e);
    char text[2048];
    p.LookupStar(uint32_t(dir.size()), dir.c_str(), 63, s->Name, sizeof text - 1, text);
    const std::string t(text);
    ASSERT_NE(t.find(s->Name), std::string::npos) << t;
    char deg[32];
    // Stars east of 0h are held with a full turn added, while the look-up prints 0 to 360, so the
    // turn comes off first. Seven decimals match the format of the look-up text.
    std::snprintf(deg, sizeof deg, "%.7f", std::fmod(s->RA, 2 * catfix::kPi) / kDeg);
    EXPECT_NE(t.find(deg), std::string::npos) << s->Name << "\n" << t;
    checked++;
  }
  // Without this check a tree with few stars would end the loop early and still pass.
  EXPECT_EQ(checked, 40);
}

// A box across 0h is read in two passes, one on each side. The test checks that the plate places
// both halves side by side rather than a turn apart.
TEST_P(Catalogues, SecondPassAcrossZeroHoursKeepsCoordinatesContinuous) {
  const Kind k = GetParam();
  std::vector<Star> stars = Sky(11);
  catfix::Write(k, dir, stars);
  qcat::CCatalogPlate p;
  ASSERT_TRUE(Load(p, k, dir, {0.0, 10.0, 1.0, 0.6}, 100.0f, nullptr));
  // A full circle in stored units: 360 * 3600000 for UCAC and 360 * 360000 for USNO.
  const int64_t turn = (k == catfix::UCAC4 || k == catfix::UCAC5) ? 1296000000 : 129600000;
  int low = 0, high = 0;
  vtree::CAVLTreeElem2* e = nullptr;
  for (bool ok = p.Stars.GetFirst1(&e); ok; ok = p.Stars.GetNextElem1(e, &e)) {
    auto* s = static_cast<qcat::CStarTreeElem*>(e);
    // East of 0h the stars carry a full turn more, so the tangent plane is continuous.
    if (s->RA >= 2 * catfix::kPi) {
      high++;
      EXPECT_GE(s->KeyX, turn);
    } else {
      // The box is 1 degree wide about 0h, so its western half begins at 359.5 and must lie above
      // 359.
      low++;
      EXPECT_GT(s->RA, 359 * kDeg);
    }
    // The half width is 0.5 degree, so a tangent plane X beyond 0.66 would mean a star projected
    // from the wrong side. Flux is the negated magnitude, which makes a brighter star the larger
    // value.
    EXPECT_LT(std::fabs(s->X), 0.6 * kDeg * 1.1);
    EXPECT_FLOAT_EQ(float(s->Flux), -s->Mag);
  }
  // About half of the 1500 stars fall in the box's width and 0.6 of those in its height, some 450
  // before the magnitude limit. More than 50 on each side shows that both passes delivered.
  EXPECT_GT(low, 50);
  EXPECT_GT(high, 50);
}

// Names the test instances after their catalogue. The array is indexed by the Kind value, which
// starts at 1, hence the empty first entry. GoogleTest needs these names to be unique and made of
// letters, digits or underscores.
std::string KindName(const testing::TestParamInfo<Kind>& i) {
  static const char* const n[] = {"", "UCAC4", "USNOA2", "USNOB1", "UCAC5"};
  return n[i.param];
}

// A star exactly on a zone's lower edge is in that zone's file only: the
// zone's limits must take it there, in every box over it.
TEST_P(Catalogues, StarsOnZoneEdgesAreLoadedOnce) {
  const Kind k = GetParam();
  const bool ucac = k == catfix::UCAC4 || k == catfix::UCAC5;
  std::vector<Star> stars;
  // Gives 1799 stars from -89.9 to 89.9. The declinations are computed from whole stored units,
  // because 0.1 has no exact binary form and adding it up could drift off the edge. With 900 UCAC
  // zones of 0.2 degree, every second star is on a UCAC edge.
  for (int e = 1; e < 1800; e++) {
    Star s;
    // Whole 0.1 degree steps of the stored unit, far from the boxes' edges.
    s.decDeg = ucac ? (k == catfix::UCAC5 ? double(int64_t(e) * 360000 - 324000000) / 3600000.0
                                          : double(int64_t(e) * 360000) / 3600000.0 - 90.0)
                    : double(int64_t(e) * 36000) / 360000.0 - 90.0;
    // The sine keeps right ascension between 39.7 and 40.3, well inside the boxes, which run from
    // 39.5 to 40.5.
    s.raDeg = 40.0 + 0.3 * std::sin(e * 0.7);
    s.mag = 12;
    s.id = 5000000000000ull + e;
    stars.push_back(s);
  }
  catfix::Write(k, dir, stars);
  qcat::CCatalogPlate p;
  size_t seen = 0;
  for (int b = 0; b < 180; b++) {
    // Box b covers -89.93 + b to -88.97 + b, so its edges pass 0.03 degree from the nearest star.
    // The first box holds the ten stars from -89.9 to -89.0, and the last holds nine, from 89.1 to
    // 89.9.
    const Box box{40.0, -89.45 + b, 1.0, 0.96};
    std::string error;
    ASSERT_TRUE(Load(p, k, dir, box, 30, &error)) << b << ": " << error;
    const std::set<std::string> want = Expected(k, stars, box, 30);
    EXPECT_EQ(Loaded(p), want) << "box at " << box.dec;
    // The set of names would look right even if two adjoining zones both delivered the edge star;
    // the count would not.
    EXPECT_EQ(p.Stars.count, want.size()) << "box at " << box.dec;
    seen += want.size();
  }
  // 179 boxes of ten stars and one of nine make 1799, so the boxes together cover each star once.
  EXPECT_EQ(seen, stars.size());
}

INSTANTIATE_TEST_SUITE_P(AllFour, Catalogues,
                         testing::Values(catfix::UCAC4, catfix::USNOA2, catfix::USNOB1,
                                         catfix::UCAC5),
                         KindName);

// Collects the lines sent to the output sink. It stands outside the tests because the sink is a
// plain function and is registered with a null context, so it has no other way to reach the
// vector.
std::vector<std::string> diagnostics;
void Diagnostic(void*, const char* line) { diagnostics.emplace_back(line); }

// The same temporary folder set-up as Catalogues, for tests that choose their own catalogue
// instead of running for each of the four.
class CatalogueFiles : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder.Path().empty()); }
  testsupport::CTempFolder folder{"tavo_cat"};
  std::string dir = folder.Path() + "/";
};

// Duplicates are skipped by the key the star is stored under, in either pass.
TEST_F(CatalogueFiles, DuplicatesAreLoadedOnceAndReported) {
  for (Kind k : {catfix::UCAC5, catfix::USNOB1}) {
    std::vector<Star> stars;
    // Two positions lie west of 0h and two east of it, so each pass meets duplicates. The copies
    // share a position but differ in id and magnitude, which shows that neither of these makes a
    // star distinct.
    for (double ra : {359.8, 359.9, 0.1, 0.2})
      for (int copy = 0; copy < 2; copy++) {
        Star s;
        s.raDeg = ra;
        s.decDeg = 5.03;
        s.mag = 12 + copy;
        s.id = 77000 + uint64_t(ra * 10) * 2 + copy;
        stars.push_back(s);
      }
    const std::string folder = dir + std::to_string(k) + "/";
    catfix::Write(k, folder, stars);
    diagnostics.clear();
    vcore::SetOutputSink(Diagnostic, nullptr);
    qcat::CCatalogPlate p;
    std::string error;
    ASSERT_TRUE(Load(p, k, folder, {0.0, 5.0, 1.0, 0.2}, 100.0f, &error)) << error;
    vcore::SetOutputSink(nullptr, nullptr);
    // Eight stars are written at four positions: four stay in the tree and each of the other four
    // gives one line.
    EXPECT_EQ(p.Stars.count, 4u) << k;
    ASSERT_EQ(diagnostics.size(), 4u) << k;
    const char* prefix = k == catfix::UCAC5 ? "UCAC5 duplicated star id = " : "USNO-B1.0 duplicated star id = ";
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    for (const std::string& d : diagnostics) EXPECT_EQ(d.rfind(prefix, 0), 0u) << d;
  }
}

// Returns the whole file as bytes, read in blocks until nothing more comes. A file that cannot be
// opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> b;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return b;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
  std::fclose(f);
  return b;
}

// Changes one index entry at a time, always starting from the good copy, and loads a box that
// depends on that entry.
TEST_F(CatalogueFiles, DamagedUCACIndexes) {
  std::vector<Star> stars = Sky(3);
  catfix::Write(catfix::UCAC4, dir, stars);
  const std::string index = dir + "u4i/u4index.unf";
  const std::vector<uint8_t> good = ReadAll(index);
  const Box dense{200.0, -30.05, 0.5, 0.1};
  const int zone = catfix::ZoneOf(catfix::UCAC4, -30.05);
  // The index is ordered by right ascension bin, then zone, with four bins to a degree and 4 bytes
  // an entry. The box starts at 199.75, whose whole degree is 199, so the bin is 796. Declination
  // -30.05 is in zone 300, which gives (796 * 900 + 299) * 4 = 2866796.
  const size_t entry = (size_t(4 * 199) * 900 + size_t(zone - 1)) * 4;  // bin of 199 deg
  uint64_t records = 0;
  for (const Star& s : stars) records += s.zone == zone;
  const struct {
    const char* what;
    int64_t value;  // the entry written, or -2 for a truncated index
    bool ok;
  } cases[] = {
      {"entry 0 starts at record 1", 0, true},
      {"entry at the zone's end reads nothing more", int64_t(records) + 1, true},
      {"entry past the zone's end", int64_t(records) + 2, false},
      {"negative entry", -5, false},
      {"truncated index", -2, false},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> b = good;
    // Two bytes of the entry remain, so the file ends in the middle of the value the load needs.
    if (c.value == -2)
      b.resize(entry + 2);
    else
      catfix::Put32(b, entry, uint32_t(int32_t(c.value)));
    catfix::WriteFile(index, b);
    qcat::CCatalogPlate p;
    std::string error;
    const uint8_t ok = Load(p, catfix::UCAC4, dir, dense, 100.0f, &error);
    EXPECT_EQ(bool(ok), c.ok) << c.what << ": " << error;
    if (!c.ok) {
      EXPECT_EQ(error, "UCAC acceleration file corrupted") << c.what;
    }
    // Starting at record 1 loses nothing, because the stars of this zone begin near 199.6 and a
    // load from the top passes them all.
    if (c.ok && c.value == 0) {
      EXPECT_EQ(Loaded(p), Expected(catfix::UCAC4, stars, dense, 100)) << c.what;
    }
    // The box runs from -30.1 to -30.0, all of it zone 300, so an entry just behind that zone's
    // last record leaves no stars, and that is not an error.
    if (c.ok && c.value != 0) {
      EXPECT_EQ(p.Stars.count, 0u) << c.what;
    }
  }
}

// Does for the text accelerators of USNO what the previous test does for the binary UCAC index,
// then tries an empty zone file.
TEST_F(CatalogueFiles, USNOAcceleratorLines) {
  for (Kind k : {catfix::USNOA2, catfix::USNOB1}) {
    std::vector<Star> stars = Sky(5);
    const std::string folder = dir + std::to_string(k) + "/";
    catfix::Write(k, folder, stars);
    const Box box{300.5, -60.5, 1.5, 1.1};
    const int zone = catfix::ZoneOf(k, -60.5);
    char acc[64];
    // The zone number is in tenths of a degree from the south pole. USNO-B1.0 also groups files by
    // whole degree, so zone 1100 is 110/b1100.acc.
    if (k == catfix::USNOA2)
      std::snprintf(acc, sizeof acc, "zone%04d.acc", zone);
    else
      std::snprintf(acc, sizeof acc, "%03d/b%04d.acc", zone / 10, zone);
    const std::string path = folder + acc;
    const std::vector<uint8_t> good = ReadAll(path);
    const size_t line = size_t(std::floor(4 * 299.75 / 15.0)) * 30;
    const struct {
      const char* what;
      const char* text;  // the 29 characters of the line, or null to truncate
      bool ok;
    } cases[] = {
      {"first star past the zone's end: nothing from here on", "19.75     9999999           0", true},
      {"hours do not match", " 3.00           1           0", false},
      {"number below 1", "19.75           0           0", false},
      {"number not a number", "19.75         abc           0", false},
      {"truncated accelerator", nullptr, false},
    };
    for (const auto& c : cases) {
      std::vector<uint8_t> b = good;
      // Only 29 of the 30 bytes are replaced, so the line end stays and the following lines keep
      // their offsets.
      if (c.text)
        std::memcpy(b.data() + line, c.text, 29);
      else
        b.resize(line + 10);
      catfix::WriteFile(path, b);
      qcat::CCatalogPlate p;
      std::string error;
      const uint8_t ok = Load(p, k, folder, box, 100.0f, &error);
      EXPECT_EQ(bool(ok), c.ok) << k << " " << c.what << ": " << error;
      if (!c.ok) {
      EXPECT_EQ(error, "USNO ACC file corrupted") << c.what;
    }
    }
    // An empty zone file is a zone without stars.
    catfix::WriteFile(path, good);
    // The good accelerator has been put back, so the empty star file is the only thing changed in
    // this load.
    std::string cat = path;
    cat.replace(cat.size() - 4, 4, ".cat");
    catfix::WriteFile(cat, {});
    qcat::CCatalogPlate p;
    std::string error;
    EXPECT_TRUE(Load(p, k, folder, box, 100.0f, &error)) << error;
  }
}

// Sets the plate fields directly instead of through Load, so the angles in the table are radians:
// 1.6 is just beyond the pole at 1.5708. The folder holds UCAC4 files only, which is why types 4
// and 2 fail on opening their index.
TEST_F(CatalogueFiles, PlateAndFileErrors) {
  std::vector<Star> stars = Sky(9);
  catfix::Write(catfix::UCAC4, dir, stars);
  const struct {
    const char* what;
    int32_t type;
    double ra, dec, w, h;
    std::string folder;
    const char* error;
  } cases[] = {
      {"RA below 0", 1, -0.1, 0, 0.01, 0.01, dir, "Wrong plate parameters"},
      {"Dec beyond the pole", 1, 1, 1.6, 0.01, 0.01, dir, "Wrong plate parameters"},
      {"width unset", 1, 1, 0, -1.0, 0.01, dir, "Wrong plate parameters"},
      {"height unset", 1, 1, 0, 0.01, 91.0, dir, "Wrong plate parameters"},
      {"unknown type", 7, 1, 0, 0.01, 0.01, dir, "Undefined catalog type"},
      {"no index", 4, 1, 0, 0.01, 0.01, dir, "Cannot open UCAC acceleration file"},
      {"no USNO accelerator", 2, 1, 0, 0.01, 0.01, dir, "Cannot open USNO ACC file"},
  };
  for (const auto& c : cases) {
    qcat::CCatalogPlate p;
    p.CenterRA = c.ra;
    p.CenterDec = c.dec;
    p.Width = c.w;
    p.Height = c.h;
    char e[128] = {};
    EXPECT_FALSE(p.LoadCatalog(c.type, uint32_t(c.folder.size()), c.folder.c_str(), 100.0f,
                               sizeof e - 1, e))
        << c.what;
    EXPECT_STREQ(e, c.error) << c.what;
  }
  // A missing zone file ends the load; stars of earlier zones stay.
  unlink((dir + "u4b/z301").c_str());
  qcat::CCatalogPlate p;
  std::string error;
  EXPECT_FALSE(Load(p, catfix::UCAC4, dir, {200.0, -30.05, 0.5, 0.8}, 100.0f, &error));
  EXPECT_EQ(error, "Cannot open UCAC zone file");
  EXPECT_GT(p.Stars.count, 0u);
}

TEST_F(CatalogueFiles, MagnitudesAndColours) {
  // UCAC4: the smaller of the two magnitudes, colours, and no star at 20000.
  std::vector<Star> none;
  // Writing an empty list lays down the index and folders. The test then replaces a single zone
  // file with records of its own.
  catfix::Write(catfix::UCAC4, dir, none);
  std::vector<uint8_t> r(78 * 3, 0);
  // Fills a 78-byte record with a position and six magnitudes in thousandths. The records lie
  // 0.001 degree apart in right ascension; the declination is stored as 100.1, which is 10.1 plus
  // 90.
  auto rec = [&](int i, int magm, int maga, int b, int v, int j, int k) {
    std::vector<uint8_t> one(78, 0);
    catfix::Put32(one, 0, uint32_t(std::llround((10.0 + i * 0.001) * 3600000)));
    catfix::Put32(one, 4, uint32_t(std::llround(100.1 * 3600000)));
    catfix::Put16(one, 8, magm);
    catfix::Put16(one, 10, maga);
    catfix::Put16(one, 34, j);
    catfix::Put16(one, 38, k);
    catfix::Put16(one, 46, b);
    catfix::Put16(one, 48, v);
    std::copy(one.begin(), one.end(), r.begin() + 78 * i);
  };
  // Record 0 takes the smaller of 12.345 and 12.000, with colours 13.0 - 12.5 = 0.5 and 11.0 -
  // 10.4 = 0.6. Record 1 has 20000 in both magnitudes and is left out, so two stars remain. Record
  // 2 takes -0.5, and as 20000 and 0 count as missing, both its colours are 100.
  rec(0, 12345, 12000, 13000, 12500, 11000, 10400);
  rec(1, 20000, 20000, 20000, 12500, 0, 10400);
  rec(2, -500, 9000, 20000, 20000, 11000, 0);
  const int zone = catfix::ZoneOf(catfix::UCAC4, 10.1);
  char name[32];
  std::snprintf(name, sizeof name, "u4b/z%03d", zone);
  catfix::WriteFile(dir + name, r);
  qcat::CCatalogPlate p;
  std::string error;
  ASSERT_TRUE(Load(p, catfix::UCAC4, dir, {10.001, 10.1, 0.1, 0.1}, 100.0f, &error)) << error;
  ASSERT_EQ(p.Stars.count, 2u);
  vtree::CAVLTreeElem2* e = nullptr;
  ASSERT_TRUE(p.Stars.GetFirst2(&e));  // brightest first
  auto* a = static_cast<qcat::CStarTreeElem*>(e);
  EXPECT_FLOAT_EQ(a->Mag, -0.5f);
  EXPECT_FLOAT_EQ(a->BV, 100.0f);
  EXPECT_FLOAT_EQ(a->JK, 100.0f);
  ASSERT_TRUE(p.Stars.GetNextElem2(e, &e));
  auto* b = static_cast<qcat::CStarTreeElem*>(e);
  EXPECT_FLOAT_EQ(b->Mag, 12.0f);
  EXPECT_FLOAT_EQ(b->BV, 0.5f);
  EXPECT_FLOAT_EQ(b->JK, 0.6f);
  char expectedName[32];
  std::snprintf(expectedName, sizeof expectedName, "%03d-000001", zone);
  EXPECT_STREQ(b->Name, expectedName);
}

// Checks how blue and red are joined into one magnitude and a colour, with records built by hand
// for both USNO catalogues.
TEST_F(CatalogueFiles, USNOMagnitudeRules) {
  const struct {
    uint32_t field;  // A2: blue digits * 1000 + red digits
    float mag, bv;
  } a2[] = {
      {120u * 1000 + 100, 0.325f * 12.0f + 0.654f * 10.0f + 0.429f, 0.546f * (12.0f - 10.0f) + 0.235f},
      {251u * 1000 + 100, 10.0f, 100.0f},
      {120u * 1000 + 999, 12.0f, 100.0f},
  };
  std::vector<Star> none;
  catfix::Write(catfix::USNOA2, dir, none);
  std::vector<uint8_t> cat;
  // USNO-A2.0 records are three big-endian words, unlike the other catalogues here, so they need
  // Put32BE.
  for (size_t i = 0; i < 3; i++) {
    std::vector<uint8_t> one(12, 0);
    catfix::Put32BE(one, 0, uint32_t(std::llround((20.0 + i * 0.001) * 360000)));
    catfix::Put32BE(one, 4, uint32_t(std::llround(110.0 * 360000)));
    catfix::Put32BE(one, 8, a2[i].field);
    cat.insert(cat.end(), one.begin(), one.end());
  }
  catfix::WriteFile(dir + "zone1050.cat", cat);
  qcat::CCatalogPlate p;
  std::string error;
  ASSERT_TRUE(Load(p, catfix::USNOA2, dir, {20.001, 20.0, 0.1, 0.1}, 100.0f, &error)) << error;
  ASSERT_EQ(p.Stars.count, 3u);
  vtree::CAVLTreeElem2* e = nullptr;
  size_t i = 0;
  // The first key follows right ascension, so the stars come back in the order they were written
  // and i picks the matching row.
  for (bool ok = p.Stars.GetFirst1(&e); ok; ok = p.Stars.GetNextElem1(e, &e), i++) {
    auto* s = static_cast<qcat::CStarTreeElem*>(e);
    EXPECT_FLOAT_EQ(s->Mag, a2[i].mag) << i;
    EXPECT_FLOAT_EQ(s->BV, a2[i].bv) << i;
  }
  // USNO-B1.0: second-epoch red and blue mixed in single precision.
  const std::string b1 = dir + "b1/";
  catfix::Write(catfix::USNOB1, b1, none);
  std::vector<uint8_t> one(80, 0);
  catfix::Put32(one, 0, uint32_t(std::llround(20.0 * 360000)));
  catfix::Put32(one, 4, uint32_t(std::llround(110.05 * 360000)));
  // Hundredths of a magnitude: blue 12.34 and red 11.00 give 6.116 + 5.479 = 11.595, and a colour
  // of 12.34 - 11.595 = 0.745.
  catfix::Put32(one, 28, 1234);  // blue 2
  catfix::Put32(one, 32, 1100);  // red 2
  catfix::WriteFile(b1 + "110/b1100.cat", one);
  qcat::CCatalogPlate q;
  ASSERT_TRUE(Load(q, catfix::USNOB1, b1, {20.0, 20.05, 0.1, 0.05}, 100.0f, &error)) << error;
  ASSERT_EQ(q.Stars.count, 1u);
  ASSERT_TRUE(q.Stars.GetFirst1(&e));
  auto* s = static_cast<qcat::CStarTreeElem*>(e);
  const float mag = 0.556f * 11.0f + 0.444f * 12.34f;
  EXPECT_FLOAT_EQ(s->Mag, mag);
  EXPECT_FLOAT_EQ(s->BV, 12.34f - mag);
  EXPECT_STREQ(s->Name, "1100-0000001");
}

TEST_F(CatalogueFiles, LookupDescribesTheRecordAndKeepsTypedZonesOutOfPaths) {
  std::vector<Star> none;
  catfix::Write(catfix::UCAC4, dir, none);
  // Record 3 of zone 451.
  std::vector<uint8_t> z(78 * 3, 0);
  std::vector<uint8_t> r(78, 0);
  catfix::Put32(r, 0, uint32_t(std::llround((187.5 + 1.0 / 3600) * 3600000)));  // 12h30m00.24s
  catfix::Put32(r, 4, uint32_t(std::llround((90.0 + 0.1 + 15.0 / 3600) * 3600000)));
  catfix::Put16(r, 8, 11234);
  catfix::Put16(r, 10, 20000);
  r[12] = 99;
  // Proper motions are in tenths. The one in right ascension is stored with the cosine of the
  // declination in it, so the text shows 12.5 divided by that cosine.
  catfix::Put16(r, 24, 125);
  catfix::Put16(r, 26, -40);
  catfix::Put32(r, 30, 123456789);
  catfix::Put16(r, 34, 10001);
  catfix::Put16(r, 36, 0);
  catfix::Put16(r, 38, 9876);
  r[43] = 3;
  r[45] = 0;
  catfix::Put16(r, 46, 12000);
  catfix::Put16(r, 48, 20000);
  catfix::Put16(r, 50, 11500);
  catfix::Put16(r, 52, 11400);
  catfix::Put16(r, 54, 11300);
  r[56] = 5;
  std::copy(r.begin(), r.end(), z.begin() + 78 * 2);
  catfix::WriteFile(dir + "u4b/z451", z);
  qcat::CCatalogPlate p;
  // No load has run on this plate, so the type that tells the look-up which catalogue to read is
  // set by hand.
  p.CatalogType = qcat::ctUCAC4;
  char text[4096];
  // Text before the zone digits is accepted when a blank separates it from them.
  const char* name = "ucac4 451-3";
  p.LookupStar(uint32_t(dir.size()), dir.c_str(), uint32_t(std::strlen(name)), name, sizeof text - 1, text);
  const double dec = 0.1 + 15.0 / 3600;
  char pm[32];
  std::snprintf(pm, sizeof pm, "%.1f", 12.5 / std::cos(dec * kDeg));
  // One arcsecond of right ascension is 1/15 second of time, hence 00.067. Magnitudes of 20000 or
  // 0 and an error of 99 print as N/A. A 2MASS or APASS error is added in brackets only if it is
  // not zero, as with r[43] = 3 giving (0.03).
  const std::string expected = std::string() +
      "UCAC4 id.         451-3\r\n"
      "R.A. [H M S.s]    12 30 00.067\r\n"
      "Dec. [D M S.s]    +00 06 15.00\r\n"
      "R.A. [D.d]        187.5002778\r\n"
      "Dec. [D.d]        0.1041667\r\n"
      "Model fit mag.    11.234\r\n"
      "Aperture mag.     N/A\r\n"
      "Mag. error        N/A\r\n"
      "Prop. motion R.A. " + pm + "\r\n"
      "Prop. motion Dec. -4.0\r\n"
      "2MASS id.         123456789\r\n"
      "2MASS J mag.      10.001 (0.03)\r\n"
      "2MASS H mag.      N/A\r\n"
      "2MASS K_s mag.    9.876\r\n"
      "APASS B mag.      12.000 (0.05)\r\n"
      "APASS V mag.      N/A\r\n"
      "APASS g mag.      11.500\r\n"
      "APASS r mag.      11.400\r\n"
      "APASS i mag.      11.300\r\n";
  EXPECT_EQ(std::string(text), expected);
  // Names that must give an empty text: no dash, number 0, past the file,
  // zones that are not numbers in range (never a path).
  for (const char* bad : {"451 3", "451-0", "451-4", "../451-1", "45a-1", "901-1", "0-1", "451-x"}) {
    // The old content shows that a failed look-up clears the text rather than leaving it alone.
    std::strcpy(text, "previous");
    p.LookupStar(uint32_t(dir.size()), dir.c_str(), uint32_t(std::strlen(bad)), bad, sizeof text - 1, text);
    EXPECT_STREQ(text, "") << bad;
  }
  // USNO-A2.0 zone text 451 is no zone of that catalogue.
  qcat::CCatalogPlate a;
  a.CatalogType = qcat::ctUSNOA2;
  std::strcpy(text, "previous");
  a.LookupStar(uint32_t(dir.size()), dir.c_str(), 10, "451-012345", sizeof text - 1, text);
  EXPECT_STREQ(text, "");
  // An unknown type leaves the text as it is.
  qcat::CCatalogPlate u;
  std::strcpy(text, "kept");
  u.LookupStar(uint32_t(dir.size()), dir.c_str(), 5, "451-3", sizeof text - 1, text);
  EXPECT_STREQ(text, "kept");
}

// Re-keying gives the stars new cell keys for a display. Several stars may share a cell, so the
// count is compared after each change to show that none was dropped.
TEST_F(CatalogueFiles, ReKeying) {
  std::vector<Star> stars = Sky(13);
  catfix::Write(catfix::UCAC4, dir, stars);
  qcat::CCatalogPlate p;
  ASSERT_TRUE(Load(p, catfix::UCAC4, dir, {300.5, -60.5, 1.5, 1.1}, 100.0f, nullptr));
  const uint32_t n = p.Stars.count;
  ASSERT_GT(n, 20u);
  p.UpdateStarTreeToDisplay(400, 300);
  EXPECT_EQ(p.Stars.count, n);
  vtree::CAVLTreeElem2* e = nullptr;
  for (bool ok = p.Stars.GetFirst1(&e); ok; ok = p.Stars.GetNextElem1(e, &e)) {
    auto* s = static_cast<qcat::CStarTreeElem*>(e);
    // Both axes are reversed: the star at MinX gets KeyX 400 and the one at MaxX gets 0. Adding
    // 0.5 before floor rounds to the nearest cell.
    EXPECT_EQ(s->KeyX, 400 - int(std::floor((s->X - p.MinX) * 400 / (p.MaxX - p.MinX) + 0.5)));
    EXPECT_EQ(s->KeyY, 300 - int(std::floor((s->Y - p.MinY) * 300 / (p.MaxY - p.MinY) + 0.5)));
    EXPECT_EQ(p.Stars.AtCell(s->KeyX, s->KeyY) != nullptr, true);
  }
  // Through a transformation: zoom 1 doubles, rows from the bottom edge.
  qcat::CAstrometryData t;
  t.A = 20000; t.B = 10; t.C = 512;
  t.D = -5; t.E = 20000; t.F = 384;
  p.UpdateStarTreeToTransformation(t, 1024, 768, 1);
  EXPECT_EQ(p.Stars.count, n);
  std::set<std::pair<int, int>> seen;
  uint32_t serials = 0;
  for (bool ok = p.Stars.GetFirst1(&e); ok; ok = p.Stars.GetNextElem1(e, &e)) {
    auto* s = static_cast<qcat::CStarTreeElem*>(e);
    const double tx = t.A * s->X + t.B * s->Y + t.C, ty = t.D * s->X + t.E * s->Y + t.F;
    EXPECT_EQ(s->KeyX, qcat::Round(tx * 2));
    // A star at X = Y = 0 gets KeyX 1024 and KeyY 768 - 768 - 1 = -1. Such keys lie outside the
    // display, yet the star stays in the tree.
    EXPECT_EQ(s->KeyY, 768 - qcat::Round(ty * 2) - 1);
    serials += s->KeySerial > 0;
  }
  (void)serials;
  // All stars in one point: the display keys stay finite and in the middle.
  qcat::CCatalogPlate one;
  // KeyX differs per star so that InsertUnique takes all three, although their positions are the
  // same.
  for (int i = 0; i < 3; i++) {
    auto* s = new qcat::CStarTreeElem;
    s->X = s->Y = 0.001;
    s->KeyX = i;
    s->KeyY = 0;
    s->Flux = -10.0 - i;
    one.Stars.InsertUnique(s);
  }
  // With equal limits the scale would divide by zero. The expected keys are half the display
  // instead, 100 / 2 and 80 / 2.
  one.MinX = one.MaxX = one.MinY = one.MaxY = 0.001;
  one.UpdateStarTreeToDisplay(100, 80);
  ASSERT_EQ(one.Stars.count, 3u);
  for (bool ok = one.Stars.GetFirst1(&e); ok; ok = one.Stars.GetNextElem1(e, &e)) {
    auto* s = static_cast<qcat::CStarTreeElem*>(e);
    EXPECT_EQ(s->KeyX, 50);
    EXPECT_EQ(s->KeyY, 40);
  }
  std::set<int> serialSet;
  for (bool ok = one.Stars.GetFirst1(&e); ok; ok = one.Stars.GetNextElem1(e, &e))
    serialSet.insert(static_cast<qcat::CStarTreeElem*>(e)->KeySerial);
  // Three stars in one cell can only be told apart by their serial, which counts from 0.
  EXPECT_EQ(serialSet, (std::set<int>{0, 1, 2}));
}

}  // namespace
