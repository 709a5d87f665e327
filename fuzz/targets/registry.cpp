// The registry store: any store file loads (or is kept aside), every key and
// value it holds can be opened through the API, and a store written and read
// again is written the same.
#include <sys/stat.h>

#include <string>

#include "basetools/vscan.h"
#include "fuzz_target.h"
#include "win/registry.h"

namespace {

void Walk(HKEY key, int depth) {
  if (depth > 64) return;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD size = sizeof name;
    if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY sub = nullptr;
    tavo_fuzz::Check(RegOpenKeyExA(key, name, 0, KEY_READ, &sub) == ERROR_SUCCESS,
                     "registry: an enumerated key opens");
    Walk(sub, depth + 1);
    RegCloseKey(sub);
  }
  for (DWORD i = 0;; ++i) {
    char name[16384];
    DWORD size = sizeof name, type = 0, dataSize = 0;
    if (RegEnumValueA(key, i, name, &size, nullptr, &type, nullptr, &dataSize) != ERROR_SUCCESS) break;
    DWORD querySize = 0;
    tavo_fuzz::Check(RegQueryValueExA(key, name, nullptr, &type, nullptr, &querySize) == ERROR_SUCCESS,
                     "registry: an enumerated value can be queried");
  }
}

// Loads the store, walks it and writes it once; the file's text afterwards.
std::string LoadWalkSave(const std::string& config, const std::string& store) {
  WinRegistrySetConfigFolder(config.c_str());
  Walk(HKEY_CURRENT_USER, 0);
  Walk(HKEY_CLASSES_ROOT, 0);
  HKEY probe = nullptr;
  tavo_fuzz::Check(RegCreateKeyExA(HKEY_CURRENT_USER, "FuzzProbe", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &probe,
                                   nullptr) == ERROR_SUCCESS,
                   "registry: a key can be made");
  RegCloseKey(probe);
  tavo_fuzz::Check(RegDeleteKeyA(HKEY_CURRENT_USER, "FuzzProbe") == ERROR_SUCCESS, "registry: a key can be removed");
  return tavo_fuzz::ReadWhole(store);
}

int FuzzRegistry(const uint8_t* data, size_t size) {
  const std::string config = tavo_fuzz::ScratchDir() + "/config";
  const std::string dir = config + "/TAVO";
  mkdir(config.c_str(), 0700);
  mkdir(dir.c_str(), 0700);
  const std::string store = dir + "/registry";
  std::remove((dir + "/registry.bad").c_str());
  tavo_fuzz::WriteScratch("config/TAVO/registry", data, size);
  const std::string first = LoadWalkSave(config, store);
  const std::string second = LoadWalkSave(config, store);
  tavo_fuzz::Check(first == second, "registry: written, read and written again, the store is the same");
  // Clearing the whole tree ends on any store.
  WinRegistrySetConfigFolder(config.c_str());
  vscan::CRegScannerA scanner;
  if (scanner.Init(0, "", 0, "", HKEY_CURRENT_USER)) scanner.ClearSection(0, "");
  scanner.Done();
  WinRegistrySetConfigFolder(nullptr);
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("registry", FuzzRegistry)
