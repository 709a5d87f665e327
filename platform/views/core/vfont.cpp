// Font records; the backend measures and draws them.
#include "views/vfont.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vbackend.h"
#include "views/vcore.h"
#include "win/wingeom.h"

namespace vfont {

// These stay null until InitStockFonts runs, and one is null again if its font could not be made.
PFont DefaultFont = nullptr;
PFont FixedFont = nullptr;
PFont CaptionFont = nullptr;
PFont MenuFont = nullptr;
PFont SmallFont = nullptr;

namespace {

int gInit = 0;

// Returns a font with one reference, or null with nothing left allocated.
PFont Make(const LOGFONTA* log, BOOLEAN stock) {
  if (!log) return nullptr;
  // Heights beyond any screen are not fonts.
  if (log->lfHeight > 2000 || log->lfHeight < -2000) return nullptr;
  PFont f = static_cast<PFont>(calloc(1, sizeof(TFont)));
  if (!f) return nullptr;
  f->log = *log;
  // The caller's face name may fill the whole field without a NUL.
  f->log.lfFaceName[LF_FACESIZE - 1] = 0;
  f->refCount = 1;
  f->stock = stock;
  if (!vback::MakeFont(f)) {
    free(f);
    return nullptr;
  }
  return f;
}

void Fill(LOGFONTA* log, int32_t points, int32_t weight, const char* face, BYTE pitch) {
  memset(log, 0, sizeof *log);
  // Points become pixels, 72 points to the inch: 9 points at 96 DPI give -12. A negative height
  // means character height, not cell height. ScreenVDPI must be set before this runs.
  log->lfHeight = -MulDiv(points, vcore::ScreenVDPI, 72);
  log->lfWeight = weight;
  log->lfCharSet = 1;
  log->lfQuality = 2;
  log->lfPitchAndFamily = pitch;
  snprintf(log->lfFaceName, LF_FACESIZE, "%s", face);
}

void Replace(PFont* slot, PFont f) {
  PFont old = *slot;
  *slot = f;
  if (old) {
    // ReleaseFont ignores stock fonts, so the mark has to go first. Holders of a further reference
    // keep the old font alive.
    old->stock = 0;
    ReleaseFont(old);
  }
}

}  // namespace

PFont CreateFontA(const LOGFONTA* log) { return Make(log, 0); }

// Returns the same record with one more reference, not a copy; each call needs its own
// ReleaseFont.
PFont DuplicateFont(PFont font) {
  if (!font) return nullptr;
  font->refCount++;
  return font;
}

void ReleaseFont(PFont font) {
  // Stock fonts ignore releases, so callers may treat them like their own fonts.
  if (!font || font->stock) return;
  if (--font->refCount > 0) return;
  vback::FreeFont(font);
  free(font);
}

BOOLEAN GetFontInfo(PFont font, LOGFONTA* log) {
  if (!font || !log) return 0;
  *log = font->log;
  return 1;
}

// Writes the face and seven numbers, such as "Courier New,-12,400,0,0,0,1,49". text needs high + 1
// bytes; a longer result is cut, and the return value is the length written.
uint32_t FontToString(PFont font, uint32_t high, char* text) {
  if (!text) return 0;
  text[0] = 0;
  if (!font) return 0;
  const LOGFONTA& l = font->log;
  char buf[128];
  // Commas cannot occur in the face part we write back: they end it.
  char face[LF_FACESIZE];
  size_t k = 0;
  for (size_t i = 0; i < LF_FACESIZE - 1 && l.lfFaceName[i]; ++i)
    if (l.lfFaceName[i] != ',') face[k++] = l.lfFaceName[i];
  face[k] = 0;
  snprintf(buf, sizeof buf, "%s,%d,%d,%u,%u,%u,%u,%u", face, static_cast<int>(l.lfHeight),
           static_cast<int>(l.lfWeight), l.lfItalic, l.lfUnderline, l.lfStrikeOut, l.lfCharSet,
           l.lfPitchAndFamily);
  size_t n = strlen(buf);
  if (n > high) n = high;
  memcpy(text, buf, n);
  text[n] = 0;
  return static_cast<uint32_t>(n);
}

// Reads the form FontToString writes and returns a font the caller must release, or null. Quality
// is not part of the text and is set anew.
PFont StringToFont(const char* text) {
  if (!text) return nullptr;
  const char* comma = strchr(text, ',');
  // The face must have 1 to 31 characters; the zeroed record then supplies its NUL.
  if (!comma || comma == text || static_cast<size_t>(comma - text) >= LF_FACESIZE) return nullptr;
  LOGFONTA l;
  memset(&l, 0, sizeof l);
  memcpy(l.lfFaceName, text, static_cast<size_t>(comma - text));
  int h, w;
  unsigned it, un, st, cs, pf;
  if (sscanf(comma + 1, "%d,%d,%u,%u,%u,%u,%u", &h, &w, &it, &un, &st, &cs, &pf) != 7) return nullptr;
  // Checked before the casts to BYTE, where 256 would turn into 0. Make checks the height.
  if (w < 0 || w > 1000 || it > 255 || un > 255 || st > 255 || cs > 255 || pf > 255) return nullptr;
  l.lfHeight = h;
  l.lfWeight = w;
  l.lfItalic = static_cast<BYTE>(it);
  l.lfUnderline = static_cast<BYTE>(un);
  l.lfStrikeOut = static_cast<BYTE>(st);
  l.lfCharSet = static_cast<BYTE>(cs);
  l.lfPitchAndFamily = static_cast<BYTE>(pf);
  l.lfQuality = 2;
  return CreateFontA(&l);
}

// A repeated call replaces all five fonts, so a pointer kept without DuplicateFont may dangle
// afterwards.
void InitStockFonts() {
  LOGFONTA l;
  Fill(&l, 9, 400, "DejaVu Sans", 0);
  Replace(&DefaultFont, Make(&l, 1));
  Fill(&l, 9, 400, "Courier New", 0x31);
  Replace(&FixedFont, Make(&l, 1));
  Fill(&l, 9, 700, "DejaVu Sans", 0);
  Replace(&CaptionFont, Make(&l, 1));
  Fill(&l, 9, 400, "DejaVu Sans", 0);
  Replace(&MenuFont, Make(&l, 1));
  Fill(&l, 7, 400, "DejaVu Sans", 0);
  Replace(&SmallFont, Make(&l, 1));
}

void Init_() {
  if (gInit++) return;
  // Must precede the stock fonts, whose heights depend on ScreenVDPI.
  vcore::Init_();
  if (!DefaultFont) InitStockFonts();
}

}  // namespace vfont
