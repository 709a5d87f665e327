// Fonts of the views framework, made from LOGFONT records.
#pragma once

#include <cstdint>

#include "win/base.h"
#include "win/wingeom.h"

namespace vfont {

// A font handle. The record is the framework's; callers keep the pointer only.
struct TFont {
  LOGFONTA log;       // as requested
  int32_t pixelSize;  // character height in pixels at the screen's DPI
  int32_t ascent;
  int32_t descent;
  int32_t height;     // line height (ascent + descent + leading)
  int32_t avgWidth;
  int32_t refCount;
  BOOLEAN stock;      // the framework's own; ReleaseFont leaves it alone
  BOOLEAN fixedPitch;
  void* backend;      // the GUI backend's font object
};
typedef TFont* PFont;

extern PFont DefaultFont;  // dialog and control text
extern PFont FixedFont;    // monospace document text
extern PFont CaptionFont;  // bold captions
extern PFont MenuFont;
extern PFont SmallFont;

// Null when the record is unusable. "Courier" and "Courier New" give a monospace face.
PFont CreateFontA(const LOGFONTA* log);
// Same font, one more reference.
PFont DuplicateFont(PFont font);
// Drops a reference; the framework's stock fonts are never freed.
void ReleaseFont(PFont font);
// Copies the record the font was made from; false for a null font.
BOOLEAN GetFontInfo(PFont font, LOGFONTA* log);

// Text form: "face,height,weight,italic,underline,strikeout,charset,pitch".
// Returns the length written (at most high characters, NUL-terminated).
uint32_t FontToString(PFont font, uint32_t high, char* text);
// Null when the text is not a font description.
PFont StringToFont(const char* text);

// (Re)creates the stock fonts for the screen's DPI.
void InitStockFonts();

void Init_();

}  // namespace vfont
