#pragma once
// What the bridge plug-ins share: loading the bridge library, and the chosen
// device name kept in the registry between runs.

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bridgeclr/exports.h"
#include "win/module.h"
#include "win/registry.h"

namespace bridgeplug {

inline constexpr const char* RegistryKey = "Software\\Quorvane Zuvuzozavov\\TAVO\\ASCOM";
inline constexpr uint32_t NameHigh = 1023;

// The device name stored under the key's value (empty when absent).
inline void ReadName(const char* value, char (&name)[NameHigh + 1]) {
  name[0] = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, RegistryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  DWORD type = 0, size = sizeof name;  // the terminator counts: a name of NameHigh characters fits
  if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(name), &size) == ERROR_SUCCESS &&
      type == REG_SZ)
    name[std::min<DWORD>(size, NameHigh)] = 0;
  else
    name[0] = 0;
  RegCloseKey(key);
}

inline void WriteName(const char* value, const char* name) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, RegistryKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  RegSetValueExA(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(name),
                 static_cast<DWORD>(std::strlen(name) + 1));
  RegCloseKey(key);
}

// Loads the bridge beside the program and binds the entry points by name;
// when the bridge says its client is not ready, none stays bound.
template <class Procs>
bool Bind(HMODULE* module, Procs* procs) {
  if (!*module) *module = LoadLibraryA("bridgeclr.dll");
  if (!*module) return false;
  procs->Bind([&](const char* name) { return GetProcAddress(*module, name); });
  if (procs->TestAscom && !procs->TestAscom()) {
    *procs = Procs{};
    return false;
  }
  if (procs->InitModule) procs->InitModule();
  return true;
}

// Keeps the plug-in that holds the address loaded for good: a call of its
// worker outlived Release.
inline void KeepLoaded(const void* inside) {
  Dl_info info{};
  if (dladdr(inside, &info) && info.dli_fname) dlopen(info.dli_fname, RTLD_NOW | RTLD_NODELETE);
}

inline void Unload(HMODULE* module) {
  if (*module) FreeLibrary(*module);
  *module = nullptr;
}

// Index 0 names the device: the device name when the bridge gives none, and
// "ASCOM " in front of a text that lacks it.
inline void NameDescription(uint32_t high, char* text, const char* deviceName) {
  if (!text[0]) {
    std::strncpy(text, deviceName, high);
    text[high] = 0;
  }
  if (!std::strstr(text, "ASCOM")) {
    char was[NameHigh + 1];
    std::strncpy(was, text, NameHigh);
    was[NameHigh] = 0;
    std::snprintf(text, size_t(high) + 1, "ASCOM %s", was);
  }
}

}  // namespace bridgeplug
