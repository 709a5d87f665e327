// Scratch files and checks shared by the fuzz targets.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fuzz_target.h"

namespace tavo_fuzz {

std::vector<Target>& Targets() {
  // A local static exists from the first call on, so Registration objects in other files can add
  // to it during static initialization, whatever their order.
  static std::vector<Target> targets;
  return targets;
}

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

namespace {
std::string g_dir;
void RemoveScratch() {
  if (g_dir.empty()) return;
  const std::string cmd = "rm -rf '" + g_dir + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", g_dir.c_str());
}
}  // namespace

const std::string& ScratchDir() {
  if (g_dir.empty()) {
    char tmpl[] = "/tmp/tavo_fuzz_XXXXXX";
    // mkdtemp writes the chosen name over the Xs, so tmpl has to be a writable array.
    Check(mkdtemp(tmpl) != nullptr, "scratch folder");
    g_dir = tmpl;
    std::atexit(RemoveScratch);
  }
  return g_dir;
}

std::string WriteScratch(const char* name, const void* data, size_t size) {
  const std::string path = ScratchDir() + "/" + name;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), std::streamsize(size));
  // Closing before the check makes a failed flush count as a write failure too.
  f.close();
  Check(bool(f), "scratch file written");
  return path;
}

// A file that can't be opened reads as an empty string, with no failed Check.
std::string ReadWhole(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace tavo_fuzz
