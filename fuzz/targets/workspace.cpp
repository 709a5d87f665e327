// The settings file (tavo.ini) through the workspace's reader: every key of
// every section read into the record; the record saved reads back and saves
// to the same file.
#include <sys/stat.h>

#include "shell/message.h"
#include "shell/workspace.h"
#include "fuzz_target.h"
#include "win/registry.h"

namespace {

void Quiet(appcore::TMessageType, uint32_t, const char*, uint32_t, const char*, uint32_t, const char*) {}

int FuzzWorkspace(const uint8_t* data, size_t size) {
  appcore::SetMessageSink(Quiet);
  const std::string folder = tavo_fuzz::ScratchDir() + "/config";
  WinRegistrySetConfigFolder(folder.c_str());
  mkdir(folder.c_str(), 0700);
  mkdir((folder + "/TAVO").c_str(), 0700);
  const std::string ini = folder + "/TAVO/tavo.ini";
  tavo_fuzz::WriteScratch("config/TAVO/tavo.ini", data, size);
  // The first save writes the record read from the input; every save after
  // it reads back to the same file, blanks at a value's ends and all.
  std::string saved[3];
  for (std::string& text : saved) {
    auto* w = new appcore::CWorkspace;
    w->Load(0xFFFFFFFFu);
    tavo_fuzz::Check(w->Path == ini, "workspace: the settings file of the config folder");
    w->Save();
    w->Done();
    delete w;
    text = tavo_fuzz::ReadWhole(ini);
  }
  tavo_fuzz::Check(saved[0] == saved[1] && saved[1] == saved[2],
                   "workspace: saved settings read back to the same file");
  WinRegistrySetConfigFolder(nullptr);
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("workspace", FuzzWorkspace)
