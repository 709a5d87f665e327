/*
 * Checks how a CWorkspace record is filled with defaults, read from its settings file and written
 * back. The fixture points the settings at a private folder and swaps the message sink for a
 * recorder, so a test can assert on the file text, on the record and on reported errors. Dump and
 * Scramble walk the same key tables, kSectionTables, to compare or alter the stored fields without
 * naming them one by one. Typically a test writes a file or changes a record, calls Load or Save,
 * and then looks at the raw file or at a second record loaded from it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../src/workspace_keys.h"
#include "shell/message.h"
#include "shell/workspace.h"
#include "testsupport/testsupport.h"
#include "win/registry.h"

using appcore::CTextListElem;
using appcore::CWorkspace;

namespace {

// Shared by the whole process because the sink is a plain function without a context argument;
// SetUp empties it so that one test does not see another's messages.
std::vector<std::string> g_messages;

// h1 and h2 are the highest index of each text, so at most h + 1 characters are read even if no
// terminator comes first. The second text may be null and then counts as empty. A failed save is
// recorded as "1:Cannot create file|" followed by the path.
void RecordMessage(appcore::TMessageType type, uint32_t h1, const char* t1, uint32_t h2, const char* t2,
                   uint32_t, const char*) {
  g_messages.push_back(std::to_string(type) + ":" + std::string(t1, strnlen(t1, h1 + 1)) + "|" +
                       (t2 ? std::string(t2, strnlen(t2, h2 + 1)) : ""));
}

// Binary mode keeps the carriage returns, so comparing two results compares the files byte for
// byte. A file that cannot be opened gives an empty string, which is why callers check for
// emptiness where the file must exist.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The file's lines with LF endings, for searching.
std::string Lines(const std::string& path) {
  std::string t = ReadAll(path), out;
  for (char c : t)
    if (c != '\r') out += c;
  return out;
}

// Replaces whatever the file held. The folder must exist already, as a failed open is not reported
// here.
void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// True for a folder as well as for a file; the volatile test relies on this to look for the
// settings folder itself.
bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Follows the list from its first element and copies the texts in list order, so the result stays
// valid after the workspace's list is emptied.
std::vector<std::string> MRU(CWorkspace& w) {
  std::vector<std::string> out;
  for (auto* e = static_cast<CTextListElem*>(w.MRUList.first); e; e = static_cast<CTextListElem*>(e->next))
    out.push_back(e->text);
  return out;
}

// Every stored field of the record as key=value text, walked through the key
// tables, so two records compare field by field.
std::string Dump(CWorkspace& w);

// Members are initialised in the order they are declared: dir_ asks settings_ for its path and
// tavo_ extends dir_, so this order must be kept.
class Workspace : public testing::Test {
 protected:
  testsupport::CPrivateSettings settings_;
  std::string dir_ = settings_.Path();
  std::string tavo_ = dir_ + "/TAVO";
  appcore::TMessageSink before_ = nullptr;

  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    g_messages.clear();
    before_ = appcore::SetMessageSink(RecordMessage);
  }
  void TearDown() override {
    appcore::SetMessageSink(before_);
  }
  std::string File(const char* name = "tavo.ini") { return tavo_ + "/" + name; }
  // The result of mkdir is ignored on purpose: a test may call this more than once, and by then
  // the folder exists.
  void WriteSettings(const std::string& text, const char* name = "tavo.ini") {
    mkdir(tavo_.c_str(), 0700);
    WriteAll(File(name), text);
  }
};

}  // namespace

namespace {

using appcore::kSectionTables;
using appcore::TKey;

// Key offsets count from the start of a section's own block: Main for the main section, the tool's
// window keys for the others. The recent files have no such block and yield null, so no field may
// be reached through the base of that section.
void* Base(CWorkspace& w, uint32_t section) {
  if (section == appcore::wsMain) return &w.Main;
  return w.WindowKeys(section);
}

// Nothing checks F against the key, so the caller must pick it from k.type; a wrong type would
// read or overwrite neighbouring fields.
template <class F>
F& At(void* base, const TKey& k) {
  return *reinterpret_cast<F*>(static_cast<char*>(base) + k.offset);
}

std::string Dump(CWorkspace& w) {
  std::ostringstream o;
  // Seventeen significant digits tell any two different doubles apart, so a loss in the last bit
  // during a round trip shows up as a different dump.
  o.precision(17);
  for (uint32_t s = 0; s < appcore::wsSectionCount; ++s) {
    const auto& t = kSectionTables[s];
    void* base = Base(w, s);
    o << "[" << t.name << "]\n";
    for (uint32_t i = 0; i < t.count; ++i) {
      const TKey& k = t.keys[i];
      // Constant keys have no field of their own to compare, so their offset is not used.
      if (k.flags & appcore::kfConst) continue;
      o << k.name << "=";
      switch (k.type) {
        // Without the cast the byte would be printed as a character rather than as 0 or 1.
        case appcore::ktBool: o << int(At<uint8_t>(base, k)); break;
        case appcore::ktInt: o << At<int32_t>(base, k); break;
        case appcore::ktCard: o << At<uint32_t>(base, k); break;
        case appcore::ktCard64: o << At<uint64_t>(base, k); break;
        case appcore::ktReal:
        case appcore::ktMilli: o << At<double>(base, k); break;
        case appcore::ktFloat: o << At<float>(base, k); break;
        // Taking the address of the first character gives a C string, printed up to its
        // terminator.
        case appcore::ktStr: o << &At<char>(base, k); break;
        case appcore::ktAddr4:
        case appcore::ktAddr6: {
          auto& a = At<appcore::TListenAddress>(base, k);
          o << a.Text << "/" << int(a.Valid) << int(a.Any);
          for (uint8_t b : a.Bytes) o << "." << int(b);
          break;
        }
      }
      o << "\n";
    }
  }
  for (const auto& m : MRU(w)) o << "mru=" << m << "\n";
  return o.str();
}

// Gives every stored field a value unlike its default (and unlike its
// neighbours), within what its conversions keep.
void Scramble(CWorkspace& w) {
  // Runs on across all sections instead of restarting, so equal positions in two sections still
  // get different numbers.
  uint32_t n = 1;
  for (uint32_t s = 0; s < appcore::wsSectionCount; ++s) {
    const auto& t = kSectionTables[s];
    void* base = Base(w, s);
    // n advances in the loop header, so it also moves past constant keys that are skipped below.
    for (uint32_t i = 0; i < t.count; ++i, ++n) {
      const TKey& k = t.keys[i];
      if (k.flags & appcore::kfConst) continue;
      switch (k.type) {
        case appcore::ktBool: At<uint8_t>(base, k) = uint8_t(k.def == 0); break;
        case appcore::ktInt:
          // Values that loading would alter cannot round trip, so each kind of key gets one that
          // survives: p1 + 2 for a clamped key, the single bit 0x100 for a key with masked bits.
          // The rest become negative, for instance -21 when n is 3, which also exercises the sign.
          At<int32_t>(base, k) = (k.flags & appcore::kfClamp) ? int32_t(k.p1 + 2) : (k.flags & appcore::kfClearBits) ? 0x100 : -int32_t(n) * 7;
          break;
        // Ranged keys get a small value that is kept. The others get one above 2147483647, which
        // would be damaged if it passed through a signed 32-bit number.
        case appcore::ktCard: At<uint32_t>(base, k) = (k.flags & appcore::kfRange) ? 2 : 4000000000u - n; break;
        // Sets bits above the 32nd as well as the lowest two; n = 1 gives 0x10000000003. The bits
        // 0x3C000, which loading clears from the defined headers, stay untouched.
        case appcore::ktCard64: At<uint64_t>(base, k) = (uint64_t(n) << 40) | 0x3u; break;
        // Adding a third gives values without a short decimal form, so they come back equal only
        // if the file carries enough digits.
        case appcore::ktReal: At<double>(base, k) = n * 0.1 + 1.0 / 3.0; break;
        // Whole thousandths only, because that is all the file stores for this type: n = 1 gives
        // 1.002, written as 1002.
        case appcore::ktMilli: At<double>(base, k) = (1001.0 + n) / 1000.0; break;
        case appcore::ktFloat: At<float>(base, k) = float(n) * 0.25f; break;
        // k.high is the last index of the field, hence the size k.high + 1; longer text is cut and
        // still terminated. The equals sign, brackets and semicolon are characters with a meaning
        // in an ini file and must come back as plain text.
        case appcore::ktStr: snprintf(&At<char>(base, k), k.high + 1, "text %u = [x];y", n); break;
        // Left to the assignments below, since text, flags and bytes have to agree with each other
        // or the reloaded address would differ.
        case appcore::ktAddr4:
        case appcore::ktAddr6: break;
      }
    }
  }
  // While this is off, the field curvature keys are neither loaded nor saved, and the values
  // scrambled above would be lost.
  w.Astrometry.FieldCurvatureDefined = 1;
  // A description is kept only with a frame size that makes sense.
  w.Astrometry.FieldCurvature.FieldWidth = 3000;
  w.Astrometry.FieldCurvature.FieldDepth = 2000;
  w.WebServer.IPv4Address = {"192.168.1.20", 1, 0, {192, 168, 1, 20}};
  w.WebServer.IPv6Address = {"fe80::1", 1, 0, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
  // 259 is the highest index of the path text, not its length. The blank in the folder name checks
  // that paths are not split.
  w.AddRecentFile(259, "/data/night one/m31.fits");
  w.AddRecentFile(259, std::string(200, 'p').insert(0, "/").c_str());
}

}  // namespace

// The second pass starts from the file the first one left, loads those defaults and then scrambles
// them. Saving the reloaded record must reproduce the file exactly, which catches conversions that
// drift a little on each save.
TEST_F(Workspace, DefaultsAndChangedValuesRoundTripIntoIdenticalFiles) {
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed" : "defaults");
    CWorkspace a;
    a.Load(0xFFFFFFFFu);
    // A text with blanks at its ends goes in quotes and comes back whole:
    // the default "# ", and one with a blank in front.
    if (changed) Scramble(a);
    if (changed) strcpy(a.Photometry.AAVSOObsType, " CCD");
    a.Save();
    const std::string first = ReadAll(File());
    ASSERT_FALSE(first.empty());

    CWorkspace b;
    b.Load(0xFFFFFFFFu);
    EXPECT_EQ(Dump(b), Dump(a));
    if (!changed) {
      EXPECT_NE(first.find("Comment Prefix = \"# \""), std::string::npos);
      EXPECT_STREQ(b.Photometry.CommentPrefix, "# ");
    } else {
      EXPECT_STREQ(b.Photometry.AAVSOObsType, " CCD");
    }
    b.Save();
    EXPECT_EQ(ReadAll(File()), first);
    // Every section, in file order.
    size_t at = 0;
    // Each header must not come before the previous one. The recent files are left out for the
    // defaults, where the list is empty and no such section is written.
    for (uint32_t s = 0; s < appcore::wsSectionCount; ++s) {
      if (s == appcore::wsMRU && !changed) continue;
      const size_t p = first.find(std::string("[") + CWorkspace::SectionName(s) + "]");
      ASSERT_NE(p, std::string::npos) << CWorkspace::SectionName(s);
      EXPECT_GE(p, at);
      at = p;
    }
    EXPECT_EQ(first.find("[MRU Files]") != std::string::npos, changed);
    a.Done();
    b.Done();
  }
  EXPECT_TRUE(g_messages.empty());
}

// The sections of the file by their literal names, in the order they are
// written (the recent files only when there are some).
TEST_F(Workspace, TheFileHoldsItsSectionsByName) {
  // Spelled out here rather than taken from SectionName, so that a renamed section fails the test:
  // settings already saved under the old name would no longer be found.
  const char* const names[] = {
      "TAVO", "MRU Files", "Histogram Tool", "Imaging Camera Tool", "Guiding Camera Tool",
      "Context Camera Tool", "Calibration Tool", "FITS Header Editor Tool", "New FITS Parameters Tool",
      "Math Tool", "Image Info Tool", "Palette Tool", "Image Profile Tool", "Gradient Removal Tool",
      "Image Transform Tool", "New Image Transform Tool", "Image Blink Tool", "Image Add Tool",
      "RGB Add Tool", "RGB Combine Tool", "Astrometry Tool", "Photometry Tool", "Telescope Control Tool",
      "Dome Control Tool", "GPS Tool", "Focuser Tool", "Find Tool", "OCL Editor Tool", "Web Server Tool"};
  CWorkspace w;
  w.Load(0xFFFFFFFFu);
  ASSERT_TRUE(w.AddRecentFile(259, "/a.fits"));
  w.Save();
  const std::string text = ReadAll(File());
  std::vector<std::string> found;
  for (size_t at = text.find('['); at != std::string::npos; at = text.find('[', at + 1)) {
    // A bracket counts as a header only at the start of the file or of a line, so brackets inside
    // values are passed over.
    if (at && text[at - 1] != '\n') continue;
    found.push_back(text.substr(at + 1, text.find(']', at) - at - 1));
  }
  EXPECT_EQ(found, std::vector<std::string>(std::begin(names), std::end(names)));
  w.Done();
}

// Looks at a freshly constructed record with no Load, so these values come from the record itself
// and not from a file.
TEST_F(Workspace, DefaultsOfTheRecord) {
  CWorkspace w;
  EXPECT_EQ(w.Main.Rect.left, 64);
  EXPECT_EQ(w.Main.Rect.width, 512);
  EXPECT_EQ(w.Main.CheckVersion, 1);
  EXPECT_EQ(w.Main.MessageLevel, 3);
  EXPECT_EQ(w.Main.UpdateHost[0], 0);
  EXPECT_DOUBLE_EQ(w.Main.DeviationCount, 3.0);
  EXPECT_EQ(w.Guider.Window.w, 512);
  EXPECT_EQ(w.Guider.Window.d, 750);
  // Needs 33 bits, so the field and its conversions must stay 64 bits wide.
  EXPECT_EQ(w.NewFITS.DefinedHeaders, 0x1801003FFull);
  EXPECT_EQ(w.Photometry.ColorVarLight, 0x9F9FDFu);
  EXPECT_EQ(w.Photometry.ColorChkLight, 0xDF9FDFu);
  EXPECT_STREQ(w.Photometry.CommentPrefix, "# ");
  EXPECT_STREQ(w.Photometry.AAVSOObsType, "CCD");
  const double radii[10] = {2.0, 2.77, 3.664, 4.684, 5.828, 7.098, 8.493, 10.012, 11.657, 13.426};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(w.Photometry.ApertureRadius[i], radii[i]);
  EXPECT_FLOAT_EQ(w.Dome.GEMOffset, 0.1f);
  EXPECT_EQ(w.ImagerCamera.ChipW, 512);
  EXPECT_EQ(w.GuiderCamera.FrameD, 480);
  // The web server listens on loopback at unprivileged ports by default.
  EXPECT_EQ(w.WebServer.HTTPPort, 8080u);
  EXPECT_EQ(w.WebServer.HTTPSPort, 8443u);
  EXPECT_STREQ(w.WebServer.IPv4Address.Text, "127.0.0.1");
  EXPECT_TRUE(w.WebServer.IPv4Address.Valid);
  EXPECT_FALSE(w.WebServer.IPv4Address.Any);
  EXPECT_EQ(w.WebServer.IPv4Address.Bytes[0], 127);
  EXPECT_STREQ(w.WebServer.IPv6Address.Text, "::1");
  EXPECT_EQ(w.WebServer.IPv6Address.Bytes[15], 1);
}

TEST_F(Workspace, LoadAppliesTheConversionsOfTheKeyTables) {
  // Several values are deliberately malformed, out of range or in conflict with another key; the
  // expectations below show how each is converted, limited or dropped.
  WriteSettings(
      "[TAVO]\n"
      "Deviation count=2500\n"
      "Guider deviation count=abc\n"
      "Message level=1\n"
      "Check version=false\n"
      "Update host=updates.example.org\n"
      "[MRU Files]\n0=/a.fits\n2=/c.fits\n9=/j.fits\n"
      "[Guiding Camera Tool]\nOptions=15\nNoGoSizeW=100\nDoNotGuideWhenGuarding=TRUE\n"
      "[Context Camera Tool]\nBinningX=0\nBinningY=-3\nFrameW=320\n"
      "[Calibration Tool]\nOptions=513\n"
      "[New FITS Parameters Tool]\nMaximized=TRUE\nDefined Headers=4294967295\n"
      "[Image Transform Tool]\nImage Zoom=-12\nChessboard Box=7\n"
      "[New Image Transform Tool]\nChessboard Box=9\n"
      "[Photometry Tool]\nImage Format=5\nColor VAR=255\nAAVSO ObsType=VIS\n"
      "[Dome Control Tool]\nDome Radius=2.5\n"
      "[Web Server Tool]\nIPv4 Address=*\nIPv6 Address=fe80::zz\nHTTP Port=80\n"
      "[Astrometry Tool]\nField Curvature Defined=FALSE\nx_x3=5\nField Curvature File Name=/f.qfc\n");
  CWorkspace w;
  // A string key missing from a present section empties its field; an absent
  // section keeps its defaults.
  strcpy(w.Main.LastOpenPath, "/old");
  strcpy(w.Palette.ActivePalette, "Kept");
  // Numbers above 9 select the plain tavo.ini, which is the file just written.
  w.Load(99);
  // The file holds thousandths, so 2500 becomes 2.5. The guider's "abc" is no number and leaves
  // 2.0.
  EXPECT_DOUBLE_EQ(w.Main.DeviationCount, 2.5);
  EXPECT_DOUBLE_EQ(w.Main.GuiderDeviationCount, 2.0);
  EXPECT_EQ(w.Main.MessageLevel, 1);
  EXPECT_EQ(w.Main.CheckVersion, 0);
  EXPECT_STREQ(w.Main.UpdateHost, "updates.example.org");
  EXPECT_STREQ(w.Main.LastOpenPath, "");
  EXPECT_STREQ(w.Palette.ActivePalette, "Kept");
  // The gap at key 1 does not end the list, but the far-off key 9 is not picked up.
  EXPECT_EQ(MRU(w), (std::vector<std::string>{"/a.fits", "/c.fits"}));
  // Only the two lowest bits of 15 are kept, giving 3. In the calibration section below, 513 is
  // 512 + 1 and loses its lowest bit.
  EXPECT_EQ(w.Guider.Options, 3);
  EXPECT_EQ(w.Guider.NoGoSizeW, 100);
  EXPECT_EQ(w.Guider.DoNotGuideWhenGuarding, 1);
  // Both 0 and -3 are raised to the lower limit of 1.
  EXPECT_EQ(w.Context.BinningX, 1);
  EXPECT_EQ(w.Context.BinningY, 1);
  EXPECT_EQ(w.Context.FrameW, 320);
  EXPECT_EQ(w.Calibration.Options, 512);
  // This window never comes back maximized, whatever the file says; the save further down writes
  // FALSE in its place.
  EXPECT_EQ(w.NewFITS.Window.Maximized, 0);
  // Bits 14 to 17, the mask 0x3C000, are cleared on load; the other bits of the stored number
  // stay.
  EXPECT_EQ(w.NewFITS.DefinedHeaders, 0xFFFFFFFFull & ~0x3C000ull);
  // -12 is limited to -7 rather than replaced by a default.
  EXPECT_EQ(w.Transform.ImageZoom, -7);
  EXPECT_EQ(w.Transform.Transform.ChessboardBox, 7);
  EXPECT_EQ(w.NewTransform.Transform.ChessboardBox, 9);
  // Unlike a clamped key, a value outside the range falls back to 0 and not to the nearest limit.
  EXPECT_EQ(w.Photometry.ImageFormat, 0u);
  EXPECT_EQ(w.Photometry.ColorVar, 255u);
  // No key in the text sets the light shade; it is derived from the loaded colour. With 255 the
  // full low byte stays FF and the two zero bytes become 9F.
  EXPECT_EQ(w.Photometry.ColorVarLight, 0x9F9FFFu);
  EXPECT_STREQ(w.Photometry.AAVSOObsType, "VIS");
  EXPECT_STREQ(w.Photometry.CommentPrefix, "");
  EXPECT_FLOAT_EQ(w.Dome.DomeRadius, 2.5f);
  EXPECT_TRUE(w.WebServer.IPv4Address.Valid);
  EXPECT_TRUE(w.WebServer.IPv4Address.Any);
  EXPECT_EQ(w.WebServer.HTTPPort, 80u);
  // An address that does not parse is kept and refused, never "any".
  EXPECT_FALSE(w.WebServer.IPv6Address.Valid);
  EXPECT_FALSE(w.WebServer.IPv6Address.Any);
  EXPECT_STREQ(w.WebServer.IPv6Address.Text, "fe80::zz");
  // The curvature is marked as not defined, so x_x3=5 and the file name are ignored although both
  // are present.
  EXPECT_EQ(w.Astrometry.FieldCurvature.X[0], 0.0);
  EXPECT_STREQ(w.Astrometry.FieldCurvatureFileName, "");

  w.Save();
  const std::string saved = Lines(File());
  EXPECT_NE(saved.find("IPv4 Address = *"), std::string::npos) << saved;
  EXPECT_NE(saved.find("IPv6 Address = fe80::zz"), std::string::npos);
  // Undefined curvature is left out of the saved file entirely, so the ignored keys also vanish
  // from it.
  EXPECT_EQ(saved.find("x_x3"), std::string::npos);
  EXPECT_EQ(saved.find("Field Curvature File Name"), std::string::npos);
  EXPECT_NE(saved.find("[New FITS Parameters Tool]\nOpened = FALSE\nMaximized = FALSE"), std::string::npos);
  EXPECT_NE(saved.find("[TAVO]\nOpened = TRUE\n"), std::string::npos);
  EXPECT_NE(saved.find("Check version = FALSE\nUpdate host = updates.example.org\nDownload address = \n"),
            std::string::npos);
  w.Done();
}

// Cutting off digits instead of rounding would turn 2.9999 into 2999. The half in -1.0005 goes
// away from zero to -1001, and 1e12 is held at the largest signed 32-bit number instead of
// overflowing.
TEST_F(Workspace, ThousandthsRoundToTheNearest) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{1.001, "1001"}, {2.9999, "3000"}, {2.5, "2500"}, {-1.0005, "-1001"}, {0.0, "0"}, {1e12, "2147483647"}};
  for (const auto& c : cases) {
    CWorkspace w;
    w.Load(0xFFFFFFFFu);
    w.Main.DeviationCount = c.value;
    w.Save();
    EXPECT_NE(Lines(File()).find(std::string("Deviation count = ") + c.text + "\n"), std::string::npos)
        << c.value;
  }
  CWorkspace w;
  w.Load(0xFFFFFFFFu);
  w.Main.DeviationCount = 1.001;
  w.Save();
  CWorkspace r;
  r.Load(0xFFFFFFFFu);
  // Compared exactly on purpose: 1001 divided by 1000 gives the double nearest to 1.001, the same
  // as the literal, while multiplying by 0.001 could miss it by the last bit.
  EXPECT_EQ(r.Main.DeviationCount, 1.001);
}

TEST_F(Workspace, RecentFilesKeepWholePathsOnly) {
  // The leading slash counts, so the three paths are 200, 259 and 260 characters long: ordinary,
  // the longest that fits, and one too many.
  const std::string p200 = "/" + std::string(199, 'a');
  const std::string p259 = "/" + std::string(258, 'b');
  const std::string p260 = "/" + std::string(259, 'c');
  WriteSettings("[TAVO]\n[MRU Files]\n0=" + p200 + "\n1=" + p260 + "\n2=" + p259 + "\n3=/d.fits\n");
  CWorkspace w;
  w.Load(0xFFFFFFFFu);
  // A path longer than an entry holds is refused, not cut.
  EXPECT_EQ(MRU(w), (std::vector<std::string>{p200, p259, "/d.fits"}));
  EXPECT_FALSE(w.AddRecentFile(260, p260.c_str()));
  EXPECT_FALSE(w.AddRecentFile(0, ""));
  w.Save();
  const std::string saved = Lines(File());
  CWorkspace r;
  r.Load(0xFFFFFFFFu);
  // The longest entry comes back whole.
  EXPECT_EQ(MRU(r), (std::vector<std::string>{p200, p259, "/d.fits"}));
  EXPECT_NE(saved.find(p259 + "\n"), std::string::npos);
  w.Done();
  r.Done();

  // An empty list writes no section, and the next start keeps it empty.
  CWorkspace e;
  e.Load(0xFFFFFFFFu);
  // Load has just brought back the three paths saved above; Done empties the list, so the Save
  // after it has to drop the section from the file.
  e.Done();
  e.Save();
  CWorkspace e2;
  e2.Load(0xFFFFFFFFu);
  EXPECT_EQ(e2.MRUList.count, 0u);
  EXPECT_EQ(Lines(File()).find("[MRU Files]"), std::string::npos);

  // Keys beyond 9 are written from 'A'.
  CWorkspace many;
  many.Load(0xFFFFFFFFu);
  // The file no longer lists any recent files, so these twelve are entries 0 to 11. Entries 10 and
  // 11 are the first to need letters, A and B.
  for (int i = 0; i < 12; ++i) many.AddRecentFile(259, ("/f" + std::to_string(i)).c_str());
  many.Save();
  EXPECT_NE(Lines(File()).find("A = /f10\nB = /f11\n"), std::string::npos);
  many.Done();
}

TEST_F(Workspace, PathForEachConfiguration) {
  char path[260];
  // Configurations 0 to 9 each have a file with their digit in the name; larger numbers share
  // tavo.ini. 259 is the last index of the 260-character buffer.
  for (uint32_t n = 0; n < 10; ++n) {
    CWorkspace::SettingsPath(n, 259, path);
    EXPECT_EQ(std::string(path), tavo_ + "/tavo" + std::to_string(n) + ".ini");
  }
  for (uint32_t n : {10u, 12u, 0xFFFFFFFFu}) {
    CWorkspace::SettingsPath(n, 259, path);
    EXPECT_EQ(std::string(path), File());
  }
  WriteSettings("[TAVO]\nAperture=33\n", "tavo3.ini");
  CWorkspace w;
  w.Load(3);
  EXPECT_EQ(w.Main.Aperture, 33);
  EXPECT_EQ(std::string(w.Path), File("tavo3.ini"));

  // No application-data folder: no path, defaults, nothing written.
  WinRegistrySetConfigFolder("");
  CWorkspace none;
  none.Load(0xFFFFFFFFu);
  EXPECT_STREQ(none.Path, "");
  // With no path to write to, Save returns quietly; the missing folder is not reported as an
  // error.
  none.Save();
  EXPECT_TRUE(g_messages.empty());
}

TEST_F(Workspace, CleanReadsNothingAndVolatileWritesNothing) {
  WriteSettings("[TAVO]\nAperture=33\n");
  CWorkspace clean;
  // Clean must be set before Load. The path is still worked out, so the later Save replaces the
  // stored 33 with the default 11.
  clean.Clean = 1;
  clean.Load(0xFFFFFFFFu);
  EXPECT_EQ(clean.Main.Aperture, 11);
  EXPECT_EQ(std::string(clean.Path), File());
  clean.Save();
  EXPECT_NE(Lines(File()).find("Aperture = 11\n"), std::string::npos);

  // Written again because the clean workspace has just overwritten it. With both flags set, the
  // exact text must survive the Save.
  WriteSettings("[TAVO]\nAperture=33\n");
  CWorkspace both;
  both.Clean = 1;
  both.Volatile = 1;
  both.Load(0xFFFFFFFFu);
  both.Save();
  EXPECT_EQ(ReadAll(File()), "[TAVO]\nAperture=33\n");

  // Volatile never creates the folder either.
  WinRegistrySetConfigFolder((dir_ + "/fresh").c_str());
  // Only the outer folder is made here, so a TAVO folder appearing later can come only from Save.
  mkdir((dir_ + "/fresh").c_str(), 0700);
  CWorkspace v;
  v.Volatile = 1;
  v.Load(0xFFFFFFFFu);
  v.Save();
  EXPECT_FALSE(Exists(dir_ + "/fresh/TAVO"));
  // Without it the folder is made on the first save.
  CWorkspace first;
  first.Load(0xFFFFFFFFu);
  first.Save();
  EXPECT_TRUE(Exists(dir_ + "/fresh/TAVO/tavo.ini"));
}

TEST_F(Workspace, AFailedWriteIsReportedAndKeepsTheOldFile) {
  // A folder where the file should be: the atomic writer cannot replace it.
  mkdir(tavo_.c_str(), 0700);
  mkdir(File().c_str(), 0700);
  // A file inside makes the folder non-empty, so it can be neither overwritten by a rename nor
  // removed as an empty folder.
  WriteAll(File() + "/keep", "x");
  CWorkspace w;
  w.Load(0xFFFFFFFFu);
  w.Save();
  // Exactly one message after both calls, so Load must accept the unreadable path silently. This
  // is an ASSERT because the next line indexes the list.
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], "1:Cannot create file|" + File());
  EXPECT_EQ(ReadAll(File() + "/keep"), "x");
}

TEST_F(Workspace, AMissingConfigFolderIsMadeWithItsParents) {
  // A new account: not even the config folder exists yet.
  const std::string config = dir_ + "/home/.config";
  WinRegistrySetConfigFolder(config.c_str());
  CWorkspace w;
  w.Load(0xFFFFFFFFu);
  // Three levels are missing here, home, .config and TAVO, and all of them have to be created
  // before the file can be written.
  w.Save();
  EXPECT_TRUE(g_messages.empty());
  EXPECT_FALSE(ReadAll(config + "/TAVO/tavo.ini").empty());
  w.Done();
}

TEST_F(Workspace, WindowKeysOfEveryToolSection) {
  CWorkspace w;
  // Main and the recent files are not tool windows, and an index past the last section is answered
  // with null instead of a stray pointer.
  EXPECT_EQ(w.WindowKeys(appcore::wsMain), nullptr);
  EXPECT_EQ(w.WindowKeys(appcore::wsMRU), nullptr);
  EXPECT_EQ(w.WindowKeys(appcore::wsSectionCount), nullptr);
  // Compares addresses: the result points into the workspace's own record, so a change made
  // through it is what Save writes.
  EXPECT_EQ(w.WindowKeys(appcore::wsHistogram), &w.Histogram.Window);
  EXPECT_EQ(w.WindowKeys(appcore::wsWebServer), &w.WebServer.Window);
  EXPECT_EQ(w.WindowKeys(appcore::wsPhotometry)->w, 900);
  EXPECT_EQ(w.WindowKeys(appcore::wsGPS)->x, 500);
  EXPECT_EQ(w.WindowKeys(appcore::wsFocuser)->y, 260);
  EXPECT_TRUE(CWorkspace::Sizeable(appcore::wsOCLEditor));
  EXPECT_FALSE(CWorkspace::Sizeable(appcore::wsFind));
  EXPECT_STREQ(CWorkspace::SectionName(appcore::wsNewTransform), "New Image Transform Tool");
}
