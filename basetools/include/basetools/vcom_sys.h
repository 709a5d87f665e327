// System glue of the vcom module: error texts, module paths, resources, the
// clipboard as 8-bit text, quoted path items, the Central European code sets
// and string list elements. Strings are (HIGH, pointer) pairs as in Str.
#pragma once

#include <cstdint>

#include "basetools/vdstr.h"
#include "basetools/vlist.h"
#include "runlib/types.h"
#include "win/module.h"

namespace vcom {

// ---- string list elements ----

class CCommonStringListElem : public vlist::CListElem {
 public:
  uint64_t data1;
  uint64_t data2;
  uint32_t data3;
  BOOLEAN flag;
  CCommonStringListElem() : data1(0), data2(0), data3(0), flag(FALSE) {}
};

class CStringListElemA : public CCommonStringListElem {
 public:
  char text[80];
  CStringListElemA() { text[0] = 0; }
};

class CStringListElem255A : public CCommonStringListElem {
 public:
  char text[256];
  CStringListElem255A() { text[0] = 0; }
};

class CDStringListElemA : public CCommonStringListElem {
 public:
  vdstr::TDStringA* str;
  CDStringListElemA() : str(nullptr) {}
};

// ---- system texts and modules ----

// The system's text of an error code without its line end; empty when the
// code has none.
void GetErrorMessageA(uint32_t code, uint32_t high, char* buffer);
void GetErrorMessageW(uint32_t code, uint32_t high, WCHAR* buffer);
// Full path of a module already loaded in the process: TRUE. Otherwise (or
// when the path does not fit) the buffer gets the module name: FALSE.
BOOLEAN GetModulePathA(uint32_t nameHigh, const char* name, uint32_t high, char* buffer);
BOOLEAN GetModulePathW(uint32_t nameHigh, const WCHAR* name, uint32_t high, WCHAR* buffer);

// ---- resources ----
// A module's resources are the blocks registered for it with AddResourceA
// (a module does so from its start-up code). Names and types are texts
// (ASCII case ignored) or integer ids below 0x10000 passed as pointers.

// The data stay the caller's and must outlive the module.
void AddResourceA(HMODULE module, LPCSTR name, LPCSTR type, const void* data, uint32_t size);
// The resource's address and size; null and 0 when there is none.
void* GetResourceA(HMODULE module, LPCSTR name, LPCSTR type, uint32_t* size);
void* GetResourceByNameA(HMODULE module, uint32_t nameHigh, const char* name, uint32_t typeHigh,
                         const char* type, uint32_t* size);
void* GetResourceByRefA(HMODULE module, uint32_t id, uint32_t typeHigh, const char* type, uint32_t* size);

// ---- the clipboard as CF_TEXT ----

// Replaces the clipboard by count bytes of text (and a NUL).
void TextClipCopyA(const char* text, uint32_t count);
void StringClipCopyA(uint32_t high, const char* text);
// A new Storage block with the clipboard text (release with Storage::Free)
// and its length; null and 0 when there is none or it is empty.
void TextClipPasteA(char** text, uint32_t* count);
void StringClipPasteA(uint32_t high, char* buffer);

// ---- code sets ----
// 1 Windows 1250, 2 DOS 852, 3 Kamenicky (KEYBCS2), 4 KOI8-CS, 5 letters
// without diacritics (target only). Bytes below 128 never change.

void ConvertBuffer(void* buffer, uint32_t count, uint32_t source, uint32_t target);
void ConvertString(uint32_t high, char* text, uint32_t source, uint32_t target);

// ---- quoted path items ----

// Item number index (from 0) of a blank-separated list whose items may be
// in double quotes (returned without them). FALSE, with an empty buffer, when
// there is no such item or it does not fit.
BOOLEAN ParseLongPathNameA(uint32_t high, const char* text, uint32_t bufHigh, char* buffer, uint32_t index);
// "first" "second" (an empty path is left out with its blank); FALSE when the
// result does not fit (the buffer then holds its cut-off beginning).
BOOLEAN SliceLongPathsA(uint32_t high, char* buffer, uint32_t firstHigh, const char* first,
                        uint32_t secondHigh, const char* second);

}  // namespace vcom
