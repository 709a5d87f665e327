// Support code shared by the driver plug-ins: the library's load and unload steps,
// its own path and the files beside it, its file version, bounded text copies and
// the last-error text. Qt-free; linked statically into each plug-in.
#pragma once

#include <cstdint>
#include <mutex>

#include "drivers/interface.h"
#include "win/base.h"

namespace qdrvcom {

// The exported block of four u16 that the build stamps into every plug-in.
inline constexpr const char* FileVersionExport = "TavoFileVersion";

struct TFileVersion {
  uint16_t Major;
  uint16_t Minor;
  uint16_t Build;
  uint16_t Revision;
};

// The module that holds the address (the plug-in itself when given one of its own).
HMODULE ModuleOf(const void* address);

// The module's own file path; false when it cannot be told or does not fit.
bool ModulePath(HMODULE module, uint32_t high, char* path);
// The module's path with the extension of its file name replaced by extension
// ("ini": simcam.so -> simcam.ini; "1234.ini": camnet.so -> camnet.1234.ini). A
// name without extension gets it appended. Always beside the library, never
// relative to the current folder; false when the result would not fit (a cut path
// would name another file).
bool SiblingPath(HMODULE module, const char* extension, uint32_t high, char* path);

// Reads the stamped version block by its address; false (version zeroed) when the
// module has none.
bool ReadFileVersion(HMODULE module, TFileVersion* version);

// Copies text into a (HIGH, buffer) pair: at most HIGH + 1 bytes are written, the
// text is cut to fit. A null buffer is left alone.
void CopyText(uint32_t high, char* buffer, const char* text);
// Copies into a buffer given by its full size: at most size - 1 characters and a
// NUL (size 0: nothing is written).
void CopyTextSize(uint32_t size, char* buffer, const char* text);

// A plug-in's last error text, at most 128 characters, safe across threads.
class CErrorText {
 public:
  void Set(const char* text);
  void Get(uint32_t high, char* buffer);

 private:
  std::mutex lock_;
  char text_[qdrv::ErrorTextLength + 1] = {};
};

}  // namespace qdrvcom

// Runs load(module) when the plug-in is loaded and unload() when it is unloaded,
// the steps the system runs on library attach and detach. Use once per plug-in,
// at namespace scope.
#define QDRV_LIBRARY_STEPS(load, unload)                                         \
  namespace {                                                                    \
  __attribute__((constructor)) void QdrvLibraryLoad() {                          \
    load(qdrvcom::ModuleOf(reinterpret_cast<const void*>(&QdrvLibraryLoad)));    \
  }                                                                              \
  __attribute__((destructor)) void QdrvLibraryUnload() { unload(); }             \
  }
