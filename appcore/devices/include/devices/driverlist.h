// The driver list: the ini file beside the program that names the driver
// plug-ins per device kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace appcore {

// The program's path with the extension "ini", or the path set by
// SetDriverListPath (tests: a private folder). False when it does not fit.
bool DriverListPath(uint32_t high, char* path);
// Empty or null goes back to the file beside the program.
void SetDriverListPath(const char* path);

struct TDriverLine {
  std::string name, file;
};
// The lines of a section in file order. Lines whose name is longer than
// nameMax or whose file is longer than 259 bytes are skipped, never cut, and
// so are lines with an empty name or file.
std::vector<TDriverLine> ReadDriverList(const char* section, uint32_t nameMax);

}  // namespace appcore
