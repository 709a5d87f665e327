/*
 * Builds, loads and saves colour palettes, each a name with 256 colours, kept in a list with one
 * current element. StartPalettes joins the parts: it tries the file named in the settings and
 * falls back to the twelve computed palettes. A file is the magic text followed by records of
 * fixed size. LoadPalettes and SavePalettes use the same offsets and byte order, so a change to
 * one has to be made in the other.
 */
#include "shell/palette.h"

#include <cstring>
#include <string>

#include "shell/message.h"
#include "shell/qmsg.h"
#include "runlib/FIO.h"
#include "runlib/FIOReplace.h"
#include "runlib/Str.h"

namespace appcore {

// The extra place holds the closing NUL, which is neither written to a file nor compared.
const char PaletteMagic[PaletteMagicSize + 1] = "YBEX Palette Binary File Header$";

namespace {

constexpr uint32_t Color(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }

// Five bands of 51 indexes run from magenta through blue, cyan, green and yellow to red, with t
// going from 0 to 250. Index 60 is band 1 with t = 45, giving 0, 45, 255. Index 255 needs its own
// line: it would reach the default branch with t = 0 and come out yellow.
uint32_t Spectrum(uint32_t i) {
  if (i == 255) return Color(255, 0, 0);
  const uint32_t t = 5 * (i % 51);
  switch (i / 51) {
    case 0: return Color(255 - t, 0, 255);
    case 1: return Color(0, t, 255);
    case 2: return Color(0, 255, 255 - t);
    case 3: return Color(t, 255, 0);
    default: return Color(255, 255 - t, 0);
  }
}

// Seven bands of 36 indexes run from black through magenta, blue, cyan, green, yellow and red
// towards white, with 252 as the full value. Index 40 is band 1 with t = 28, giving 224, 0, 252.
// The bands use up 7 * 36 = 252 indexes, and the last four continue as greys up to 255.
uint32_t SpectrumBW(uint32_t i) {
  if (i >= 252) return Color(i, i, i);
  const uint32_t t = 7 * (i % 36);
  switch (i / 36) {
    case 0: return Color(t, 0, t);
    case 1: return Color(252 - t, 0, 252);
    case 2: return Color(0, t, 252);
    case 3: return Color(0, 252, 252 - t);
    case 4: return Color(t, 252, 0);
    case 5: return Color(252, 252 - t, 0);
    default: return Color(252, t, t);
  }
}

// Two-part ramps: black to the colour below 128, the colour to white from 128.
uint32_t Ramp(uint32_t which, uint32_t i) {
  const uint32_t d = 2 * i;  // lower half
  // Held at 0 for the lower half, where the unsigned i - 128 would wrap. For red, index 100 gives
  // 200, 0, 0 and index 200 gives 254, 144, 144.
  const uint32_t u = i >= 128 ? 2 * (i - 128) : 0;
  const bool low = i < 128;
  switch (which) {
    case 0: return low ? Color(d, 0, 0) : Color(254, u, u);            // red
    case 1: return low ? Color(d, d, 0) : Color(255, 254, u);          // yellow
    case 2: return low ? Color(0, d, 0) : Color(u, 255, u);            // green
    case 3: return low ? Color(0, d, d) : Color(u + 1, 255, 254);      // cyan
    case 4: return low ? Color(0, 0, d) : Color(u, u + 1, 254);        // blue
    default: return low ? Color(d, 0, d) : Color(254, u + 1, 254);     // magenta
  }
}

uint32_t Saturation(uint32_t i) {
  if (i == 0) return Color(0, 255, 0);
  if (i == 255) return Color(255, 0, 0);
  return Color(i, i, i);
}

// The position ties a name to its case in BuiltInColor, where 5 to 10 become ramps 0 to 5; reorder
// both together.
const char* const kNames[12] = {"Black & White",      "Negative",          "Night Vision",
                                "Spectrum",           "SpectrumBW",        "Black Red White",
                                "Black Yellow White", "Black Green White", "Black Cyan White",
                                "Black Blue White",   "Black Magenta White", "Saturation"};

uint32_t BuiltInColor(uint32_t palette, uint32_t i) {
  switch (palette) {
    case 0: return Color(i, i, i);
    case 1: return Color(255 - i, 255 - i, 255 - i);
    case 2: return Color(i, 0, 0);
    case 3: return Spectrum(i);
    case 4: return SpectrumBW(i);
    case 11: return Saturation(i);
    default: return Ramp(palette - 5, i);
  }
}

// Lowest byte first whatever the host's order: 0x00FF8000 is stored as 00 80 FF 00. The cast on
// the top byte keeps its shift out of the sign bit of an int.
uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace

// Raises only components that are exactly 0: 0x00FF00 becomes 0x9FFF9F, while 0x01FF01 stays as it
// is.
uint32_t Lighter(uint32_t color) {
  for (uint32_t shift = 0; shift < 24; shift += 8)
    if (((color >> shift) & 0xFF) == 0) color |= 0x9Fu << shift;
  return color;
}

// Makes the first palette whose name matches activeName current, or the first in the list when the
// name is null or unknown.
void InitPalettes(vlist::CList* list, uint32_t activeHigh, const char* activeName) {
  qimg::CPaletteListElem* active = nullptr;
  for (uint32_t p = 0; p < 12; ++p) {
    auto* e = new qimg::CPaletteListElem;
    Str::CopyA(63, e->name, 255, kNames[p]);
    for (uint32_t i = 0; i < 256; ++i) e->colors[i] = BuiltInColor(p, i);
    list->Append(e);
    if (!active && activeName && Str::CompareA(63, e->name, activeHigh < 63 ? activeHigh : 63, activeName) == 0)
      active = e;
  }
  if (active) {
    list->Find(active);
  } else {
    vlist::CListElem* first = nullptr;
    if (list->GetFirst(&first)) list->Find(first);
  }
}

BOOLEAN LoadPalettes(vlist::CList* list, uint32_t high, const char* path) {
  HANDLE h = FIO::OpenReadA(high, path, 1);
  if (h == INVALID_HANDLE_VALUE) {
    ShowMessage(mtError, qmsg::High(qmsg::CannotOpenFile), qmsg::CannotOpenFile, high, path);
    return FALSE;
  }
  char magic[PaletteMagicSize];
  if (FIO::RdBin(h, sizeof magic - 1, magic, sizeof magic) != sizeof magic ||
      memcmp(magic, PaletteMagic, sizeof magic) != 0) {
    FIO::Close(h);
    ShowMessage(mtWarning, qmsg::High(qmsg::WrongPaletteFile), qmsg::WrongPaletteFile, high, path);
    return FALSE;
  }
  // Collect the records first: a file without a complete one appends nothing.
  vlist::CList read;
  // A record is 64 bytes of name, then 256 colours of four bytes, so colour 10 starts at 104. A
  // short record at the end of the file stops the loop and is dropped.
  uint8_t record[PaletteRecordSize];
  while (FIO::RdBin(h, sizeof record - 1, record, sizeof record) == sizeof record) {
    auto* e = new qimg::CPaletteListElem;
    memcpy(e->name, record, 63);
    e->name[63] = 0;
    for (uint32_t i = 0; i < 256; ++i) e->colors[i] = Get32(record + 64 + 4 * i);
    read.Append(e);
  }
  FIO::Close(h);
  if (read.count == 0) {
    ShowMessage(mtWarning, qmsg::High(qmsg::WrongPaletteFile), qmsg::WrongPaletteFile, high, path);
    return FALSE;
  }
  list->AppendList(&read);
  vlist::CListElem* first = nullptr;
  if (list->GetFirst(&first)) list->Find(first);
  return TRUE;
}

BOOLEAN SavePalettes(vlist::CList* list, uint32_t high, const char* path) {
  std::string bytes(PaletteMagic, PaletteMagicSize);
  uint8_t record[PaletteRecordSize];
  for (vlist::CListElem* p = list->first; p; p = p->next) {
    auto* e = static_cast<qimg::CPaletteListElem*>(p);
    memset(record, 0, 64);  // nothing of the old buffer leaks after the NUL
    memcpy(record, e->name, Str::LengthA(62, e->name));
    for (uint32_t i = 0; i < 256; ++i) Put32(record + 64 + 4 * i, e->colors[i]);
    bytes.append(reinterpret_cast<const char*>(record), sizeof record);
  }
  if (!FIO::ReplaceFileA(high, path, bytes.size(), bytes.data())) {
    ShowMessage(mtError, qmsg::High(qmsg::CannotCreateFile), qmsg::CannotCreateFile, high, path);
    return FALSE;
  }
  return TRUE;
}

// A failed load has appended nothing, so the built-in palettes start from the list as it was. The
// path is cleared as well, so the settings no longer name a file that did not load.
void StartPalettes(vlist::CList* list, TPaletteSettings* settings) {
  char* path = settings->PaletteFilePath;
  if (path[0] && LoadPalettes(list, sizeof settings->PaletteFilePath - 1, path)) return;
  path[0] = 0;
  InitPalettes(list, sizeof settings->ActivePalette - 1, settings->ActivePalette);
}

}  // namespace appcore
