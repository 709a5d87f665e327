// Filter-wheel names shared by the camera plug-ins: one filter text is
// "name, colour, offset"; the names come from the filter configuration
// program's registry key, else from the driver's ini file. Also the lookup of a
// camera's own ini file beside the plug-in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "basetools/vscan.h"
#include "win/base.h"

namespace qdrvcom {

inline constexpr uint32_t FilterNameLength = 31;
inline constexpr uint32_t FilterTextLength = 79;
// Under HKEY_CURRENT_USER; one subkey per camera id in decimal.
inline constexpr const char* FilterRegistryKey = "Software\\Quorvane Zuvuzozavov\\Zelto Camera Filters";
inline constexpr const char* UndefinedFilterName = "<undefined>";

struct TFilter {
  char name[FilterNameLength + 1];
  uint32_t colour;  // 0x00BBGGRR
  int32_t offset;   // focusing offset, steps or micrometres
};

// The colour of one of the sixteen names (any letter case); false (colour 0)
// for any other text.
bool ColourByName(const char* name, uint32_t* colour);

// "Ha, LRED, -120": name (cut to 31 characters), colour as a decimal number or
// a name of the table (else 0), offset as a signed decimal number (else 0).
// Items are trimmed; missing items count as empty.
TFilter ParseFilterLine(const char* text);

// How positions without a configured name are filled.
enum class TFilterPadding {
  // The list always gets count entries, "<undefined>" where nothing was named.
  Always,
  // Registry names are not padded; from the ini file, positions past the
  // section's last line are padded, counted in lines taken.
  IniLinesOnly,
};

struct TFilterSource {
  uint32_t cameraId = 0;
  uint32_t count = 0;         // the wheel's positions
  std::string iniPath;        // empty: no ini file
  TFilterPadding padding = TFilterPadding::Always;
};

// Loads the filter list: the registry subkey of the camera id first ("1" to
// count, stopping at the first value that cannot be read, skipping empty
// ones); when it gave nothing, the lines of the ini file's section "filters".
// micrometres is set (never cleared) by a true "MicrometerFilterOffset".
std::vector<TFilter> LoadFilters(const TFilterSource& source, bool* micrometres);

// Entry index of the list into the export's outputs (each may be null); false
// past the end.
bool FilterAt(const std::vector<TFilter>& list, uint32_t index, uint32_t high, char* name, uint32_t* colour,
              int32_t* offset);

// A switch of the ini file's current section: 1 or 0 from a boolean or an
// unsigned value (non-zero is on), -1 when the key is absent.
int IniSwitch(vscan::CTextScanner& ini, const char* key);
// "MicrometerFilterOffsets", else "MicrometerFilterOffset": true when on.
bool IniMicrometres(vscan::CTextScanner& ini);

// The ini file of a camera beside the plug-in, the first that can be read of:
// <stem>.<id>.ini, <stem>.ini and, only when the plug-in's file name is exactly
// alternateFor (letter case counts), <folder>/<alternateStem>.<id>.ini and
// <folder>/<alternateStem>.ini. Empty when none can be read.
std::string FindCameraIni(HMODULE module, uint32_t cameraId, const char* alternateFor = nullptr,
                          const char* alternateStem = nullptr);

}  // namespace qdrvcom
