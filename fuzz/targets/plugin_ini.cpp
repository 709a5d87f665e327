// A camera plug-in's ini file: the "filters" section's lines and the
// switches, as the plug-ins read them when the registry names no filter.
#include <string>

#include "drivers/filters.h"
#include "fuzz_target.h"

namespace {

int FuzzPluginIni(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte holds the options and only the rest becomes the ini file.
  const std::string path = tavo_fuzz::WriteScratch("camera.ini", data + 1, size - 1);
  qdrvcom::TFilterSource source;
  source.cameraId = 0x7FFFFFF0u;  // no such registry key
  // Gives 0 to 16 positions. The same byte's top bit picks the padding below: 0x85 is 133, which
  // gives 14 positions with IniLinesOnly.
  source.count = data[0] % 17;
  source.iniPath = path;
  source.padding = data[0] & 0x80 ? qdrvcom::TFilterPadding::IniLinesOnly : qdrvcom::TFilterPadding::Always;
  bool micrometres = false;
  const std::vector<qdrvcom::TFilter> list = qdrvcom::LoadFilters(source, &micrometres);
  // The list's length is tied to count only under Always; under IniLinesOnly it isn't checked.
  if (source.padding == qdrvcom::TFilterPadding::Always)
    tavo_fuzz::Check(list.size() == source.count, "plug-in ini: one filter per position");
  for (uint32_t i = 0; i < list.size(); ++i) {
    tavo_fuzz::Check(std::char_traits<char>::length(list[i].name) <= qdrvcom::FilterNameLength,
                     "plug-in ini: a name within its length");
    char name[qdrvcom::FilterNameLength + 1];
    uint32_t colour = 0;
    int32_t offset = 0;
    // FilterAt gets the highest index of name, not its size; the array has one char more than the
    // longest name, for the terminator.
    tavo_fuzz::Check(qdrvcom::FilterAt(list, i, sizeof name - 1, name, &colour, &offset), "plug-in ini: each entry");
  }
  vscan::CTextScanner ini;
  if (ini.Init(uint32_t(path.size()), path.c_str())) {
    // A section the file lacks is skipped, and the switches are read from the section SetSection
    // has just chosen.
    for (const char* section : {"filters", "camera", "settings"})
      if (ini.SetSection(uint32_t(std::char_traits<char>::length(section)), section)) {
        const int on = qdrvcom::IniSwitch(ini, "Cooler");
        tavo_fuzz::Check(on >= -1 && on <= 1, "plug-in ini: a switch is on, off or absent");
        qdrvcom::IniMicrometres(ini);
      }
  }
  ini.Done();
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("plugin_ini", FuzzPluginIni)
