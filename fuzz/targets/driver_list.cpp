// The driver list (the ini file beside the program naming the plug-ins of
// each device kind): every line taken is whole, within its lengths.
#include <cstring>

#include "devices/driverlist.h"
#include "fuzz_target.h"

namespace {

int FuzzDriverList(const uint8_t* data, size_t size) {
  const std::string path = tavo_fuzz::WriteScratch("tavo.ini", data, size);
  appcore::SetDriverListPath(path.c_str());
  for (const char* section : {"Camera", "Telescope", "Focuser", "Dome", "GPS"}) {
    for (const appcore::TDriverLine& line : appcore::ReadDriverList(section, 127)) {
      tavo_fuzz::Check(!line.name.empty() && line.name.size() <= 127 && !line.file.empty() && line.file.size() <= 259,
                       "driver list: names and files within their lengths");
      tavo_fuzz::Check(std::strlen(line.name.c_str()) == line.name.size(), "driver list: no NUL in a name");
    }
  }
  appcore::SetDriverListPath(nullptr);
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("driver_list", FuzzDriverList)
