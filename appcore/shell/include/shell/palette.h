// The palette list of the application: the twelve built-in palettes, the
// palette file (.qpf) and the lighter companion colour of the marker colours.
//
// File: the 32-character magic text, then per palette 64 bytes of name (NUL
// within them) and 256 colour words of 4 bytes (blue, green, red, fourth byte),
// one after another to the end of the file.
#pragma once

#include <cstdint>

#include "shell/workspace.h"
#include "basetools/vlist.h"
#include "image/palette.h"
#include "runlib/types.h"

namespace appcore {

constexpr uint32_t PaletteMagicSize = 32;
constexpr uint32_t PaletteRecordSize = 64 + 256 * 4;
extern const char PaletteMagic[PaletteMagicSize + 1];  // "YBEX Palette Binary File Header$"

// Appends the built-in palettes in their order and puts the cursor on the one
// named activeName (compared as 63-character texts), else on the first.
void InitPalettes(vlist::CList* list, uint32_t activeHigh, const char* activeName);

// Appends the complete records of a palette file and moves the cursor to the
// first palette of the list. FALSE, with a message and nothing appended, when the
// file cannot be opened, its header is short or wrong, or it holds no complete
// record. A cut last record is dropped. Names are cut to 63 characters.
BOOLEAN LoadPalettes(vlist::CList* list, uint32_t high, const char* path);

// Writes every palette of the list, replacing the file only when all of it was
// written; FALSE with an error message otherwise (the old file stays).
BOOLEAN SavePalettes(vlist::CList* list, uint32_t high, const char* path);

// The palettes at start: the file named by "Palette File Path" when it loads,
// else (the setting then emptied) the built-in ones with "Active Palette".
void StartPalettes(vlist::CList* list, TPaletteSettings* settings);

// The colour with each of its three low bytes that is 0 replaced by 0x9F.
uint32_t Lighter(uint32_t color);

}  // namespace appcore
