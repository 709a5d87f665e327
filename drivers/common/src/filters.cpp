/*
 * Builds a camera's filter list from text lines and finds the ini file those lines may come from.
 * LoadFilters reads the registry first and turns to the ini file when that gave no entry; both
 * feed their lines to ParseFilterLine, which cuts out the items and resolves the colour. The
 * padding mode then decides how missing positions are filled. FilterAt serves single entries of
 * the finished list, and the ini switches work on whatever section the caller has selected.
 * Nothing is kept between calls.
 */
#include "drivers/filters.h"

#include <cstring>
#include <unistd.h>

#include "basetools/vscan.h"
#include "drivers/common.h"
#include "runlib/Str.h"
#include "win/registry.h"

namespace qdrvcom {

namespace {

struct TNamedColour {
  const char* name;
  uint32_t colour;
};

// Values are 0x00BBGGRR, so LRED is 0x0000FF. Names must be in capitals, since ColourByName raises
// just the text it is asked for.
constexpr TNamedColour Colours[] = {
    {"BLACK", 0x000000},  {"BLUE", 0x7F0000},    {"GREEN", 0x007F00},   {"CYAN", 0x7F7F00},
    {"RED", 0x00007F},    {"MAGENTA", 0x7F007F}, {"YELLOW", 0x007F7F},  {"LGRAY", 0xBFBFBF},
    {"DGRAY", 0x7F7F7F},  {"LBLUE", 0xFF0000},   {"LGREEN", 0x00FF00},  {"LCYAN", 0xFFFF00},
    {"LRED", 0x0000FF},   {"LMAGENTA", 0xFF00FF}, {"LYELLOW", 0x00FFFF}, {"WHITE", 0xFFFFFF},
};

// The whole text as a decimal number (optional sign when signedOk); false when
// anything else is in it or it leaves 32 bits.
bool ParseDecimal(const char* s, bool signedOk, int64_t* value) {
  bool negative = false;
  if (signedOk && (*s == '+' || *s == '-')) negative = *s++ == '-';
  if (*s < '0' || *s > '9') return false;
  int64_t v = 0;
  for (; *s; s++) {
    if (*s < '0' || *s > '9') return false;
    v = v * 10 + (*s - '0');
    // Tested after each digit, so v stays far below the 64-bit limit however long the text is.
    if (v > 0xFFFFFFFFll) return false;
  }
  if (negative) v = -v;
  if (signedOk && (v < INT32_MIN || v > INT32_MAX)) return false;
  *value = v;
  return true;
}

// Item i of the comma-separated text, trimmed, cut to high characters.
void Item(const char* text, int index, uint32_t high, char* out) {
  // Set first, so that a text with too few commas gives an empty item. For "Ha, LRED, -120" and
  // index 2 the loop passes two commas and the trimming leaves "-120".
  out[0] = 0;
  const char* p = text;
  for (int i = 0; i < index; i++) {
    p = std::strchr(p, ',');
    if (!p) return;
    p++;
  }
  const char* end = std::strchr(p, ',');
  size_t n = end ? size_t(end - p) : std::strlen(p);
  // Trim before cutting, so that leading blanks do not take the name's room.
  while (n && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) p++, n--;
  while (n && (p[n - 1] == ' ' || p[n - 1] == '\t' || p[n - 1] == '\r' || p[n - 1] == '\n')) n--;
  if (n > high) n = high;
  std::memcpy(out, p, n);
  out[n] = 0;
}

TFilter Undefined() {
  TFilter f{};
  CopyText(FilterNameLength, f.name, UndefinedFilterName);
  return f;
}

bool Readable(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

}  // namespace

bool ColourByName(const char* name, uint32_t* colour) {
  *colour = 0;
  if (!name) return false;
  char up[16];
  CopyText(sizeof up - 1, up, name);
  if (std::strlen(name) >= sizeof up) return false;
  Str::CapsA(sizeof up - 1, up);
  for (const TNamedColour& c : Colours)
    if (std::strcmp(up, c.name) == 0) {
      *colour = c.colour;
      return true;
    }
  return false;
}

// "Ha, LRED, -120" gives the name Ha, colour 0x0000FF and offset -120. The colour is tried as a
// number first, so "255" gives the same red; a text that is neither number nor name ends as 0. An
// offset outside 32 bits, such as 3000000000, leaves the 0 from the initialiser.
TFilter ParseFilterLine(const char* text) {
  TFilter f{};
  if (!text) return f;
  Item(text, 0, FilterNameLength, f.name);
  char colour[16];
  Item(text, 1, sizeof colour - 1, colour);
  Str::CapsA(sizeof colour - 1, colour);
  int64_t v = 0;
  if (ParseDecimal(colour, false, &v))
    f.colour = uint32_t(v);
  else
    ColourByName(colour, &f.colour);
  char offset[FilterTextLength + 1];
  Item(text, 2, FilterTextLength, offset);
  if (ParseDecimal(offset, true, &v)) f.offset = int32_t(v);
  return f;
}

std::vector<TFilter> LoadFilters(const TFilterSource& source, bool* micrometres) {
  std::vector<TFilter> list;
  // With no positions neither source is opened, and micrometres stays as the caller set it.
  if (source.count == 0) return list;

  vscan::CRegScannerA reg;
  if (reg.Init(0, "", uint32_t(std::strlen(FilterRegistryKey)), FilterRegistryKey, HKEY_CURRENT_USER)) {
    char id[16];
    snprintf(id, sizeof id, "%u", source.cameraId);
    if (reg.SetSection(HIGH(id), id)) {
      BOOLEAN flag = 0;
      if (reg.GetKeyBool(HIGH("MicrometerFilterOffset"), "MicrometerFilterOffset", &flag) && flag && micrometres) *micrometres = true;
      for (uint32_t i = 1; i <= source.count; i++) {
        char name[16];
        char text[FilterTextLength + 1];
        snprintf(name, sizeof name, "%u", i);
        // A value that cannot be read ends the list, while an empty one is passed over and later
        // names move up. With "1" = Ha, "2" empty and "3" = OIII, OIII lands at index 1.
        if (!reg.GetKeyStr(HIGH(name), name, FilterTextLength, text)) break;
        text[FilterTextLength] = 0;
        if (text[0]) list.push_back(ParseFilterLine(text));
      }
    }
    reg.Done();
  }

  // Also reached when the subkey exists but held no filter text. The micrometre switch is not read
  // here; IniMicrometres does that for a caller with an open ini file.
  if (list.empty() && !source.iniPath.empty()) {
    vscan::CTextScanner ini;
    if (ini.Init(uint32_t(source.iniPath.size()), source.iniPath.c_str())) {
      if (ini.SetSection(HIGH("filters"), "filters")) {
        char key[FilterTextLength + 1];
        char value[8];
        uint32_t taken = 0;
        bool more = ini.GetFirstLine(FilterTextLength, key, HIGH(value), value);
        while (more && taken < source.count) {
          key[FilterTextLength] = 0;
          // Empty lines count as taken although they add no entry. With five positions and three
          // lines, one of them empty, the list gets two filters, and IniLinesOnly adds two
          // undefined ones for the lines not taken: four entries in all.
          taken++;
          if (key[0]) list.push_back(ParseFilterLine(key));
          more = ini.GetNextLine(FilterTextLength, key, HIGH(value), value);
        }
        if (source.padding == TFilterPadding::IniLinesOnly)
          for (; taken < source.count; taken++) list.push_back(Undefined());
      }
      ini.Done();
    }
  }

  // Runs after both sources, so in this mode a camera with no configuration at all still gets
  // count entries.
  if (source.padding == TFilterPadding::Always)
    while (list.size() < source.count) list.push_back(Undefined());
  if (list.size() > source.count) list.resize(source.count);
  return list;
}

bool FilterAt(const std::vector<TFilter>& list, uint32_t index, uint32_t high, char* name, uint32_t* colour,
              int32_t* offset) {
  if (index >= list.size()) return false;
  CopyText(high, name, list[index].name);
  if (colour) *colour = list[index].colour;
  if (offset) *offset = list[index].offset;
  return true;
}

int IniSwitch(vscan::CTextScanner& ini, const char* key) {
  BOOLEAN b = 0;
  uint32_t c = 0;
  uint32_t high = uint32_t(std::strlen(key));
  // The boolean form is tried before the number, so a value like 2 is read by the second call and
  // counts as on. The -1 needs both reads to fail.
  if (ini.GetKeyBool(high, key, &b)) return b ? 1 : 0;
  if (ini.GetKeyCard(high, key, &c)) return c ? 1 : 0;
  return -1;
}

bool IniMicrometres(vscan::CTextScanner& ini) {
  int m = IniSwitch(ini, "MicrometerFilterOffsets");
  // Falls back only when the first key gave -1. A first key that is off therefore wins over a
  // second one that is on.
  if (m < 0) m = IniSwitch(ini, "MicrometerFilterOffset");
  return m > 0;
}

// For /drv/cam.so and camera 2 the order is /drv/cam.2.ini, then /drv/cam.ini. The alternate names
// are tried after both, so a file named after the plug-in itself wins.
std::string FindCameraIni(HMODULE module, uint32_t cameraId, const char* alternateFor,
                          const char* alternateStem) {
  char path[MAX_PATH * 4];
  char ext[32];
  snprintf(ext, sizeof ext, "%u.ini", cameraId);
  if (SiblingPath(module, ext, sizeof path - 1, path) && Readable(path)) return path;
  if (SiblingPath(module, "ini", sizeof path - 1, path) && Readable(path)) return path;
  if (!alternateFor || !alternateStem || !ModulePath(module, sizeof path - 1, path)) return {};
  std::string self = path;
  size_t slash = self.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : self.substr(0, slash + 1);
  // The folder keeps its closing slash, so cutting off its length leaves the bare file name to
  // compare.
  if (self.substr(folder.size()) != alternateFor) return {};
  std::string perId = folder + alternateStem + "." + std::to_string(cameraId) + ".ini";
  if (Readable(perId)) return perId;
  std::string common = folder + alternateStem + ".ini";
  if (Readable(common)) return common;
  return {};
}

}  // namespace qdrvcom
