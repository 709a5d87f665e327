/*
 * Holds the program's settings and moves them to and from an ini file in the user's application
 * data folder. Tables describe each key by name, type, offset, default and limits, and
 * SetDefaults, LoadKey and SaveKey work through them, so most settings need no code of their own.
 * The constructor sets the defaults; Load comes next and also sets the Path that Save writes to.
 * The recent files are kept in a list beside the tables, which Done empties.
 */
#include "shell/workspace.h"

#include "shell/astro.h"

#include <arpa/inet.h>

#include <cmath>
#include <cstddef>
#include <cctype>
#include <cstring>
#include <string>

#include "shell/message.h"
#include "shell/palette.h"
#include "shell/qmsg.h"
#include "basetools/vscan.h"
#include "runlib/FIO.h"
#include "runlib/Str.h"
#include "workspace_keys.h"

namespace appcore {
namespace {

constexpr char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

uint32_t H(const char* s) { return uint32_t(strlen(s)); }

// Must agree with kSectionTables, which is indexed by the same section number. The recent files
// have no struct and give null, by which the constructor skips them; a new section needs a case
// here.
void* SectionBase(CWorkspace& w, uint32_t section) {
  switch (section) {
    case wsMain: return &w.Main;
    case wsHistogram: return &w.Histogram;
    case wsImager: return &w.Imager;
    case wsGuider: return &w.Guider;
    case wsContext: return &w.Context;
    case wsCalibration: return &w.Calibration;
    case wsFITSEditor: return &w.FITSEditor;
    case wsNewFITS: return &w.NewFITS;
    case wsMath: return &w.Math;
    case wsImageInfo: return &w.ImageInfo;
    case wsPalette: return &w.Palette;
    case wsProfile: return &w.Profile;
    case wsGradient: return &w.Gradient;
    case wsTransform: return &w.Transform;
    case wsNewTransform: return &w.NewTransform;
    case wsBlink: return &w.Blink;
    case wsImageAdd: return &w.ImageAdd;
    case wsRGBAdd: return &w.RGBAdd;
    case wsRGBCombine: return &w.RGBCombine;
    case wsAstrometry: return &w.Astrometry;
    case wsPhotometry: return &w.Photometry;
    case wsTelescope: return &w.Telescope;
    case wsDome: return &w.Dome;
    case wsGPS: return &w.GPS;
    case wsFocuser: return &w.Focuser;
    case wsFind: return &w.Find;
    case wsOCLEditor: return &w.OCLEditor;
    case wsWebServer: return &w.WebServer;
    default: return nullptr;
  }
}

// The offset is in bytes from the start of the section's struct. Nothing checks that F fits the
// field, so the type in the key table has to match the member.
template <class F>
F& Field(void* base, const TKey& k) {
  return *reinterpret_cast<F*>(static_cast<char*>(base) + k.offset);
}

// A listen address from its text: "*" is every address; a text that does
// not parse is kept and marked invalid.
void ParseAddress(TListenAddress& a, bool v6, const char* text) {
  // The text is kept even if it turns out invalid, so that AddressText can write the user's own
  // entry back to the file.
  Str::CopyA(sizeof(a.Text) - 1, a.Text, 127, text);
  memset(a.Bytes, 0, sizeof(a.Bytes));
  a.Any = 0;
  a.Valid = 0;
  if (strcmp(a.Text, "*") == 0) {
    a.Any = 1;
    a.Valid = 1;
    return;
  }
  if (inet_pton(v6 ? AF_INET6 : AF_INET, a.Text, a.Bytes) != 1) {
    // Bytes are all zero whenever the text is "*" or invalid, so look at Valid and Any before
    // using them.
    memset(a.Bytes, 0, sizeof(a.Bytes));
    return;
  }
  a.Valid = 1;
  a.Any = 1;
  for (uint8_t b : a.Bytes) a.Any &= uint8_t(b == 0);
}

void AddressText(const TListenAddress& a, bool v6, char (&out)[128]) {
  if (!a.Valid) {
    Str::CopyA(127, out, sizeof(a.Text) - 1, a.Text);
  } else if (a.Any || !inet_ntop(v6 ? AF_INET6 : AF_INET, a.Bytes, out, sizeof(out))) {
    strcpy(out, "*");
  }
}

// False for all other sections, so a key flagged kfCurvature is loaded and saved in the astrometry
// section only.
bool CurvatureDefined(uint32_t section, void* base) {
  return section == wsAstrometry && static_cast<TAstrometrySettings*>(base)->FieldCurvatureDefined;
}

void SetDefaults(void* base, const TSectionTable& t) {
  for (uint32_t i = 0; i < t.count; ++i) {
    const TKey& k = t.keys[i];
    // A constant key has no field to fill; its value stays in the table and SaveKey takes it from
    // there.
    if (k.flags & kfConst) continue;
    switch (k.type) {
      case ktBool: Field<uint8_t>(base, k) = uint8_t(k.def != 0); break;
      case ktInt: Field<int32_t>(base, k) = int32_t(k.def); break;
      case ktCard: Field<uint32_t>(base, k) = uint32_t(k.def); break;
      case ktCard64: Field<uint64_t>(base, k) = uint64_t(k.def); break;
      case ktReal:
      // The default of a ktMilli key is given in whole units, not in thousandths: only the file
      // holds 1500 for 1.5.
      case ktMilli: Field<double>(base, k) = k.def; break;
      case ktFloat: Field<float>(base, k) = float(k.def); break;
      case ktStr: Str::CopyA(k.high, &Field<char>(base, k), H(k.text), k.text); break;
      case ktAddr4:
      case ktAddr6: ParseAddress(Field<TListenAddress>(base, k), k.type == ktAddr6, k.text); break;
    }
  }
}

// A text value kept in quotes on disk.
bool Quoted(const std::string& v) { return v.size() >= 2 && v.front() == '"' && v.back() == '"'; }

// A number or address that the scanner cannot deliver leaves the field as it was, normally at its
// default. Texts differ: a missing one empties the field.
void LoadKey(vscan::CTextScanner& s, void* base, const TKey& k) {
  const uint32_t kh = H(k.name);
  switch (k.type) {
    case ktBool: {
      BOOLEAN b;
      if (s.GetKeyBool(kh, k.name, &b)) Field<uint8_t>(base, k) = b ? 1 : 0;
      break;
    }
    case ktInt: {
      int32_t v;
      if (!s.GetKeyInt(kh, k.name, &v)) break;
      // p1 is the bit mask here and the lower limit below, so a key should not combine kfClearBits
      // with the limit flags.
      if (k.flags & kfClearBits) v &= ~int32_t(k.p1);
      // Clamping moves a value to the nearest limit, whereas kfRange discards it: with limits 1
      // and 8, a 12 becomes 8 under kfClamp, but under kfRange the field keeps its earlier value.
      if (k.flags & kfClamp) v = v < k.p1 ? int32_t(k.p1) : v > k.p2 ? int32_t(k.p2) : v;
      if ((k.flags & kfRange) && (v < k.p1 || v > k.p2)) break;
      Field<int32_t>(base, k) = v;
      break;
    }
    case ktCard: {
      uint32_t v;
      if (!s.GetKeyCard(kh, k.name, &v)) break;
      if (k.flags & kfClearBits) v &= ~uint32_t(k.p1);
      // Widened to 64 bits, so that a value above 2147483647 is not compared as a negative number.
      if ((k.flags & kfRange) && (int64_t(v) < k.p1 || int64_t(v) > k.p2)) break;
      Field<uint32_t>(base, k) = v;
      break;
    }
    case ktCard64: {
      uint64_t v;
      if (!s.GetKeyCard64(kh, k.name, &v)) break;
      if (k.flags & kfClearBits) v &= ~uint64_t(k.p1);
      Field<uint64_t>(base, k) = v;
      break;
    }
    case ktReal: s.GetKeyReal(kh, k.name, &Field<double>(base, k)); break;
    case ktFloat: {
      double v;
      if (s.GetKeyReal(kh, k.name, &v)) Field<float>(base, k) = float(v);
      break;
    }
    case ktMilli: {
      int32_t v;
      if (s.GetKeyInt(kh, k.name, &v)) Field<double>(base, k) = v / 1000.0;
      break;
    }
    case ktStr: {
      // Room for the longest text, two quote marks and the terminator: 13 bytes for a high of 10.
      std::string v(size_t(k.high) + 3, '\0');
      s.GetKeyStr(kh, k.name, k.high + 2, v.data());  // a missing key reads empty
      v.resize(std::strlen(v.c_str()));
      if (Quoted(v)) v = v.substr(1, v.size() - 2);
      char* field = &Field<char>(base, k);
      // Cut only after the quotes are gone, so they do not count against the length. The field
      // must have high + 1 bytes, as the terminator may land at index high.
      const size_t n = v.size() < k.high ? v.size() : k.high;
      std::memcpy(field, v.data(), n);
      field[n] = 0;
      break;
    }
    case ktAddr4:
    case ktAddr6: {
      char text[128];
      if (s.GetKeyStr(kh, k.name, 127, text))
        ParseAddress(Field<TListenAddress>(base, k), k.type == ktAddr6, text);
      break;
    }
  }
}

// Thousandths, rounded to the nearest so that 1.001 comes back 1.001.
int32_t ToThousandths(double value) {
  const double t = std::round(value * 1000.0);
  // True only for NaN, which is stored as 0. This and the two limits below keep the final cast
  // within the range of int32_t, outside which its result would be undefined.
  if (!(t == t)) return 0;
  if (t >= 2147483647.0) return 2147483647;
  if (t <= -2147483648.0) return int32_t(-2147483647 - 1);
  return int32_t(t);
}

// The counterpart of LoadKey; a new key type needs a case in both and in SetDefaults.
void SaveKey(vscan::CTextScanner& s, void* base, const TKey& k) {
  const uint32_t kh = H(k.name);
  // Constant keys are written as a boolean whatever their type, and Load passes over them, so
  // editing one in the file has no effect.
  if (k.flags & kfConst) {
    s.SetKeyBool(kh, k.name, k.def != 0);
    return;
  }
  switch (k.type) {
    case ktBool: s.SetKeyBool(kh, k.name, Field<uint8_t>(base, k) != 0); break;
    case ktInt: s.SetKeyInt(kh, k.name, Field<int32_t>(base, k)); break;
    case ktCard: s.SetKeyCard(kh, k.name, Field<uint32_t>(base, k)); break;
    case ktCard64: s.SetKeyCard64(kh, k.name, Field<uint64_t>(base, k)); break;
    case ktReal: s.SetKeyReal(kh, k.name, Field<double>(base, k)); break;
    case ktFloat: s.SetKeyReal(kh, k.name, double(Field<float>(base, k))); break;
    case ktMilli: s.SetKeyInt(kh, k.name, ToThousandths(Field<double>(base, k))); break;
    case ktStr: {
      // The scanner trims a value: one with blanks at an end ("# ") goes in
      // quotes, as does one that is quoted itself, so that it reads back whole.
      std::string v = &Field<char>(base, k);
      if (!v.empty() && (std::isspace(static_cast<unsigned char>(v.front())) ||
                         std::isspace(static_cast<unsigned char>(v.back())) || Quoted(v)))
        v = '"' + v + '"';
      s.SetKeyStr(kh, k.name, uint32_t(v.size()), v.c_str());
      break;
    }
    case ktAddr4:
    case ktAddr6: {
      char text[128];
      AddressText(Field<TListenAddress>(base, k), k.type == ktAddr6, text);
      s.SetKeyStr(kh, k.name, 127, text);
      break;
    }
  }
}

// One character per entry: 0 to 9, then letters, so index 10 gives 'A'. Load asks for the first
// eight, 0 to 7.
char MRUKey(uint32_t index) { return index < 10 ? char('0' + index) : char('A' + (index - 10)); }

// The folder is left empty when the registry key cannot be opened; callers test its first
// character.
void AppDataFolder(uint32_t high, char* folder) {
  folder[0] = 0;
  vscan::CRegScannerA reg;
  if (reg.Init(0, "", H(kShellFolders), kShellFolders, HKEY_CURRENT_USER)) {
    reg.GetKeyStr(7, "AppData", high, folder);
    reg.Done();
  }
}

}  // namespace

CWorkspace::CWorkspace()
    : Main{}, Histogram{}, Imager{}, Guider{}, Context{}, Calibration{}, FITSEditor{}, NewFITS{},
      Math{}, ImageInfo{}, Palette{}, Profile{}, Gradient{}, Transform{}, NewTransform{}, Blink{},
      ImageAdd{}, RGBAdd{}, RGBCombine{}, Astrometry{}, Photometry{}, Telescope{}, Dome{}, GPS{},
      Focuser{}, Find{}, OCLEditor{}, WebServer{},
      ImagerCamera{512, 512, 4, 4, 1, 1, 0, 0, 512, 512},
      GuiderCamera{640, 480, 2, 2, 1, 1, 0, 0, 640, 480},
      ContextCamera{640, 480, 2, 2, 0, 0, 0, 0, 0, 0},
      Path{},
      Clean(0),
      Volatile(0) {
  for (uint32_t s = 0; s < wsSectionCount; ++s)
    if (void* base = SectionBase(*this, s)) SetDefaults(base, kSectionTables[s]);
  // The start-up replaces this with its own first rectangle before Load.
  Main.Rect.Init(64, 64, 512, 384);
  // The light colors are derived and not taken from the file. They have to be computed again
  // whenever a base color changes, as Load does at its end.
  Photometry.ColorVarLight = Lighter(Photometry.ColorVar);
  Photometry.ColorCmpLight = Lighter(Photometry.ColorCmp);
  Photometry.ColorChkLight = Lighter(Photometry.ColorChk);
}

// Leaves the path empty when there is no application data folder, and Load and Save then do
// nothing with the disk.
void CWorkspace::SettingsPath(uint32_t configuration, uint32_t high, char* path) {
  char folder[260];
  AppDataFolder(259, folder);
  path[0] = 0;
  if (!folder[0]) return;
  // Exactly large enough: configuration 3 gives "/TAVO/tavo3.ini", 15 characters and the
  // terminator. A configuration of 10 or more gets no digit and shares "/TAVO/tavo.ini".
  char name[16] = "/TAVO/tavo";
  if (configuration < 10) {
    const char digit[2] = {char('0' + configuration), 0};
    Str::AppendA(sizeof(name) - 1, name, 1, digit);
  }
  Str::AppendA(sizeof(name) - 1, name, 4, ".ini");
  // A folder that leaves no room for the whole name gives no path at all.
  if (Str::LengthA(259, folder) + Str::LengthA(15, name) > high) return;
  Str::ConcatA(high, path, 259, folder, 15, name);
}

void CWorkspace::Load(uint32_t configuration) {
  // Set before the test for Clean, so that a start without reading the file still has a path to
  // save to. Clean suppresses the reading, Volatile the writing.
  SettingsPath(configuration, sizeof(Path) - 1, Path);
  if (Clean || !Path[0]) return;
  vscan::CTextScanner s;
  if (!s.Init(sizeof(Path) - 1, Path)) {
    s.Done();
    return;
  }
  bool mainPresent = false;
  for (uint32_t sec = 0; sec < wsSectionCount; ++sec) {
    const TSectionTable& t = kSectionTables[sec];
    // The recent files are read only if the main section was found, so wsMain has to come before
    // wsMRU in the section order.
    if (sec == wsMRU && !mainPresent) continue;
    // A section missing from the file keeps the values it has.
    if (!s.SetSection(H(t.name), t.name)) continue;
    if (sec == wsMain) mainPresent = true;
    if (sec == wsMRU) {
      // Empties the list, so that loading twice does not show each file twice.
      Done();
      for (uint32_t i = 0; i < 8; ++i) {
        const char key[2] = {MRUKey(i), 0};
        // One character more than an entry holds tells a longer path, which
        // is refused rather than kept cut.
        char text[261];
        if (s.GetKeyStr(1, key, 260, text)) AddRecentFile(260, text);
      }
      continue;
    }
    void* base = SectionBase(*this, sec);
    for (uint32_t i = 0; i < t.count; ++i) {
      const TKey& k = t.keys[i];
      if (k.flags & kfConst) continue;
      // Depends on the order of the keys: the one that sets FieldCurvatureDefined must stand
      // before the curvature keys in the table, or they would be skipped.
      if ((k.flags & kfCurvature) && !CurvatureDefined(sec, base)) continue;
      LoadKey(s, base, k);
    }
  }
  s.Done();
  // A description whose size or terms make no sense is not one.
  if (Astrometry.FieldCurvatureDefined && !FieldCurvatureValid(Astrometry.FieldCurvature))
    Astrometry.FieldCurvatureDefined = 0;
  Photometry.ColorVarLight = Lighter(Photometry.ColorVar);
  Photometry.ColorCmpLight = Lighter(Photometry.ColorCmp);
  Photometry.ColorChkLight = Lighter(Photometry.ColorChk);
}

// Writes the whole file anew from memory, so Path must have been set by Load.
void CWorkspace::Save() {
  if (Volatile || !Path[0]) return;
  char folder[260];
  AppDataFolder(259, folder);
  if (folder[0]) {
    Str::AppendA(259, folder, 5, "/TAVO");
    // Every missing level: a new account may not have its config folder yet.
    for (uint32_t i = 1; folder[i - 1]; ++i) {
      // Stops at each slash after the first character and at the end: for "/a/b/TAVO" it checks
      // "/a", "/a/b" and "/a/b/TAVO". The text is cut at that point for the check, and the
      // character is put back afterwards.
      if (folder[i] != '/' && folder[i] != 0) continue;
      const char c = folder[i];
      folder[i] = 0;
      if (!FIO::ExistsDirA(259, folder)) FIO::MkDirA(259, folder);
      folder[i] = c;
    }
  }
  vscan::CTextScanner s;
  s.Create(4, "TAVO", sizeof(Path) - 1, Path);
  for (uint32_t sec = 0; sec < wsSectionCount; ++sec) {
    const TSectionTable& t = kSectionTables[sec];
    if (sec == wsMRU) {
      // An empty list writes no section at all.
      if (MRUList.count == 0) continue;
      s.CreateSection(H(t.name), t.name);
      uint32_t index = 0;
      for (CTextListElem* e = static_cast<CTextListElem*>(MRUList.first); e;
           e = static_cast<CTextListElem*>(e->next), ++index) {
        const char key[2] = {MRUKey(index), 0};
        s.SetKeyStr(1, key, 259, e->text);
      }
      continue;
    }
    s.CreateSection(H(t.name), t.name);
    void* base = SectionBase(*this, sec);
    for (uint32_t i = 0; i < t.count; ++i) {
      const TKey& k = t.keys[i];
      // While no curvature is defined its keys stay out of the file, matching the test in Load.
      if ((k.flags & kfCurvature) && !CurvatureDefined(sec, base)) continue;
      SaveKey(s, base, k);
    }
  }
  if (!s.SaveModified())
    ShowMessage(mtError, qmsg::High(qmsg::CannotCreateFile), qmsg::CannotCreateFile, sizeof(Path) - 1, Path);
  s.Done();
}

// Frees the recent files only; the settings themselves stay usable.
void CWorkspace::Done() { MRUList.DisposeList(); }

BOOLEAN CWorkspace::AddRecentFile(uint32_t high, const char* path) {
  if (!path) return FALSE;
  // Load passes a high of 260, so a path of 260 or more characters counts as 260 and is refused,
  // while one of 259 is taken whole.
  const uint32_t n = Str::LengthA(high, path);
  if (n == 0 || n > 259) return FALSE;
  auto* e = new CTextListElem();
  Str::CopyA(259, e->text, high, path);
  // The list takes over the entry, which Done later disposes of. Appending keeps the order of the
  // keys in the file.
  MRUList.Append(e);
  return TRUE;
}

// WindowKeys relies on every tool group struct beginning with its window keys.
static_assert(offsetof(THistogramSettings, Window) == 0 && offsetof(TImagerSettings, Window) == 0 &&
              offsetof(TGuiderSettings, Window) == 0 && offsetof(TContextSettings, Window) == 0 &&
              offsetof(TCalibrationSettings, Window) == 0 && offsetof(TWindowOnlySettings, Window) == 0 &&
              offsetof(TNewFITSSettings, Window) == 0 && offsetof(TImageInfoSettings, Window) == 0 &&
              offsetof(TPaletteSettings, Window) == 0 && offsetof(TProfileSettings, Window) == 0 &&
              offsetof(TGradientSettings, Window) == 0 && offsetof(TTransformSettings, Window) == 0 &&
              offsetof(TNewTransformSettings, Window) == 0 && offsetof(TBlinkSettings, Window) == 0 &&
              offsetof(TCombineSettings, Window) == 0 && offsetof(TAstrometrySettings, Window) == 0 &&
              offsetof(TPhotometrySettings, Window) == 0 && offsetof(TTelescopeSettings, Window) == 0 &&
              offsetof(TDomeSettings, Window) == 0 && offsetof(TGPSSettings, Window) == 0 &&
              offsetof(TFocuserSettings, Window) == 0 && offsetof(TWebServerSettings, Window) == 0);

// The pointer leads into the workspace itself, so what a tool window writes through it is what
// Save stores. The main section and the recent files have no such keys and give null.
TWindowKeys* CWorkspace::WindowKeys(uint32_t section) {
  if (section == wsMain || section == wsMRU || section >= wsSectionCount) return nullptr;
  // Every tool group struct begins with its window keys.
  return static_cast<TWindowKeys*>(SectionBase(*this, section));
}

// An unknown section gives an empty text and not null.
const char* CWorkspace::SectionName(uint32_t section) {
  return section < wsSectionCount ? kSectionTables[section].name : "";
}

bool CWorkspace::Sizeable(uint32_t section) {
  return section < wsSectionCount && section != wsMain && kSectionTables[section].sizeable;
}

}  // namespace appcore
