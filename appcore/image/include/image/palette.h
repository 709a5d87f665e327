// The display palette element: a name and the 256 colours that the stretched
// pixel values 0 .. 255 are shown with.
#pragma once

#include <cstdint>

#include "basetools/vlist.h"

namespace qimg {

// Colours are 32-bit words: bits 0-7 blue, 8-15 green, 16-23 red, the top byte
// kept as read (0 in the built-in palettes); little-endian in files, the layout
// of a colour-table entry.
class CPaletteListElem : public vlist::CListElem {
 public:
  char name[64];  // at most 63 characters and a NUL
  uint32_t colors[256];

  CPaletteListElem() : name{}, colors{} {}
};

}  // namespace qimg
