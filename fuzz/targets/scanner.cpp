// The settings scanner: any file loads; load, save, load, save writes the
// same file twice.
#include <cstring>

#include "basetools/vscan.h"
#include "fuzz_target.h"

namespace {

// Saves over the file it loaded, so a second call on the same path reads what the first wrote. The
// loaded flag tells a refused file from one that saved as empty text.
std::string LoadAndSave(const std::string& path, bool* loaded) {
  vscan::CTextScanner s;
  *loaded = s.Init(uint32_t(path.size()), path.c_str());
  if (!*loaded) return {};
  char name[128], value[300];
  for (BOOLEAN more = s.GetFirstLine(HIGH(name), name, HIGH(value), value); more;
       more = s.GetNextLine(HIGH(name), name, HIGH(value), value)) {
  }
  // The loop above only reads lines, so the flag is set by hand to have SaveModified write the
  // file.
  s.modified = TRUE;
  tavo_fuzz::Check(s.SaveModified(), "scanner: a loaded file saves");
  s.Done();
  return tavo_fuzz::ReadWhole(path);
}

int FuzzScanner(const uint8_t* data, size_t size) {
  const std::string path = tavo_fuzz::WriteScratch("settings.ini", data, size);
  bool loaded = false;
  // This is the text after one save, not the input, so the first save may still change how the
  // file is written.
  const std::string first = LoadAndSave(path, &loaded);
  if (!loaded) return 0;
  const std::string second = LoadAndSave(path, &loaded);
  tavo_fuzz::Check(loaded, "scanner: a saved file loads");
  tavo_fuzz::Check(first == second, "scanner: load, save, load, save gives the same file");
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("scanner", FuzzScanner)
