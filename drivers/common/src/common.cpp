/*
 * Gives the drivers the paths beside their plug-in, its file version and zero-terminated text
 * copies. SiblingPath builds on ModulePath, and CErrorText goes through CopyText under its own
 * mutex, so one thread can set the text while another reads it. A length called high is the last
 * usable index, so the buffer needs high + 1 characters; CopyTextSize takes the whole size
 * instead.
 */
#include "drivers/common.h"

#include <cstring>

#include "runlib/Str.h"
#include "win/module.h"

namespace qdrvcom {

HMODULE ModuleOf(const void* address) { return WinModuleFromAddress(address); }

bool ModulePath(HMODULE module, uint32_t high, char* path) {
  if (!module || !path) return false;
  char buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(module, buf, sizeof buf);
  if (n == 0 || n >= sizeof buf) return false;
  if (n > high) return false;
  std::memcpy(path, buf, n + 1);
  return true;
}

bool SiblingPath(HMODULE module, const char* extension, uint32_t high, char* path) {
  char buf[MAX_PATH * 4];
  if (!extension || !path || !ModulePath(module, sizeof buf - 1, buf)) return false;
  size_t len = std::strlen(buf);
  const char* slash = std::strrchr(buf, '/');
  char* dot = std::strrchr(buf, '.');
  // A dot counts only after the last slash: /a.b/cam has none there, so the whole path is the stem
  // and "ini" gives /a.b/cam.ini.
  size_t stem = (dot && (!slash || dot > slash)) ? size_t(dot - buf) : len;
  size_t ext = std::strlen(extension);
  if (stem + 1 + ext > high) return false;
  std::memcpy(path, buf, stem);
  path[stem] = '.';
  std::memcpy(path + stem + 1, extension, ext + 1);
  return true;
}

// Reads the version as data behind an exported symbol, four 16-bit words in a row. A failed lookup
// leaves 0.0.0.0.
bool ReadFileVersion(HMODULE module, TFileVersion* version) {
  if (!version) return false;
  *version = TFileVersion{0, 0, 0, 0};
  if (!module) return false;
  FARPROC p = GetProcAddress(module, FileVersionExport);
  if (!p) return false;
  uint16_t words[4];
  std::memcpy(words, reinterpret_cast<const void*>(p), sizeof words);
  *version = TFileVersion{words[0], words[1], words[2], words[3]};
  return true;
}

void CopyText(uint32_t high, char* buffer, const char* text) {
  if (!buffer) return;
  if (!text) text = "";
  Str::CopyA(high, buffer, uint32_t(std::strlen(text)), text);
}

void CopyTextSize(uint32_t size, char* buffer, const char* text) {
  if (size == 0 || !buffer) return;
  CopyText(size - 1, buffer, text);
  buffer[size - 1] = 0;
}

void CErrorText::Set(const char* text) {
  std::lock_guard<std::mutex> hold(lock_);
  CopyText(qdrv::ErrorTextLength, text_, text);
  text_[qdrv::ErrorTextLength] = 0;
}

void CErrorText::Get(uint32_t high, char* buffer) {
  std::lock_guard<std::mutex> hold(lock_);
  CopyText(high, buffer, text_);
}

}  // namespace qdrvcom
