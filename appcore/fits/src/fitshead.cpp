// FITS cards: parsing 80-character cards, the header blocks, the scan into an
// image's properties, formatting the blocks back and editing single cards.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <vector>

#include "fits/coords.h"
#include "fits/fitshead.h"
#include "runlib/Storage.h"
#include "runlib/StrConv.h"
#include "runlib/os.h"

namespace qimg {

// SetHeadImageType indexes this table with the numeric TImageType, so the order must follow that
// enum; a value above 4 uses entry 0.
const char* const ImageTypeTexts[5] = {"", "OBJECT", "DARK", "FLAT", "BIAS"};

// Zeroed records have Code 0, which marks an unused card: FormatCard writes it as blanks and
// Flatten stops there.
CFITSHeadListElem::CFITSHeadListElem() { std::memset(Lines, 0, sizeof Lines); }

// Evaluates two cubic polynomials over the same ten terms: Coef[0..9] give X and Coef[10..19] give
// Y. The term order is also the order of the TA_X_ and TA_Y_ cards, so it can't be changed here
// alone. With only Coef[7] and Coef[18] set to 1 the point comes back unchanged.
void CFieldCurvatureData::Transform(double x, double y, double* X, double* Y) const {
  const double t[10] = {x * x * x, y * y * y, x * x * y, x * y * y, x * x, y * y, x * y, x, y, 1};
  double a = 0, b = 0;
  for (int i = 0; i < 10; ++i) {
    a += Coef[i] * t[i];
    b += Coef[10 + i] * t[i];
  }
  *X = a;
  *Y = b;
}

namespace {

constexpr int kCard = 80;

// Selects the reader in ReadKind and the way FormatCard lays out the value.
enum TKind : uint8_t { kLogical, kInteger, kReal, kText };

struct TKey {
  const char* keyword;
  // Stored in the parsed line's Code. KindOfCode derives the kind again from this number when the
  // card is written, so its ranges must agree with the table below.
  uint32_t code;
  TKind kind;
  // When set, a value that can't be read makes ParseFITSCard fail instead of trying another kind
  // or keeping the card raw.
  bool stops;
};

// Known keywords in the order they are tried; RA, DEC and the OBJ pairs come
// twice, as text (hours or degrees) and as real degrees.
const TKey kKeys[] = {
    {"SIMPLE", 1, kLogical, true},     {"EXTEND", 2, kLogical, false},
    {"BITPIX", 3, kInteger, true},     {"NAXIS", 4, kInteger, true},
    {"NAXIS1", 5, kInteger, true},     {"NAXIS2", 6, kInteger, true},
    {"NAXIS3", 7, kInteger, false},    {"BZERO", 8, kReal, true},
    {"BSCALE", 9, kReal, true},        {"GAIN", 10, kReal, false},
    {"XBINNING", 11, kInteger, false}, {"YBINNING", 12, kInteger, false},
    {"XBIN", 13, kInteger, false},     {"YBIN", 14, kInteger, false},
    {"BINNINGX", 15, kInteger, false}, {"BINNINGY", 16, kInteger, false},
    {"BINX", 17, kInteger, false},     {"BINY", 18, kInteger, false},
    {"CCDXBIN", 19, kInteger, false},  {"CCDYBIN", 20, kInteger, false},
    {"DATAMAX", 21, kReal, false},     {"SECPIX", 22, kReal, false},
    {"SECPIX1", 23, kReal, false},     {"SECPIX2", 24, kReal, false},
    {"SECPPIX", 25, kReal, false},     {"SECPPIX1", 26, kReal, false},
    {"SECPPIX2", 27, kReal, false},    {"PIXSCALE", 28, kReal, false},
    {"PIXSCAL1", 29, kReal, false},    {"PIXSCAL2", 30, kReal, false},
    {"FOCALLEN", 31, kReal, false},    {"XPIXSIZE", 32, kReal, false},
    {"YPIXSIZE", 33, kReal, false},    {"XPIXSZ", 34, kReal, false},
    {"YPIXSZ", 35, kReal, false},      {"EXPTIME", 36, kReal, false},
    {"EXPOSURE", 37, kReal, false},    {"JD", 38, kReal, false},
    {"CCD-TEMP", 39, kReal, false},    {"AZIMUTH", 40, kReal, false},
    {"ALTITUDE", 41, kReal, false},    {"TELAZ", 42, kReal, false},
    {"TELALT", 43, kReal, false},      {"AIRMASS", 44, kReal, false},
    {"LONG-OBS", 45, kReal, false},    {"LAT--OBS", 46, kReal, false},
    {"ELEV-OBS", 47, kReal, false},    {"LONGITUD", 48, kReal, false},
    {"LATITUDE", 49, kReal, false},    {"HEIGHT", 50, kReal, false},
    {"TA_X0", 59, kReal, false},       {"TA_Y0", 60, kReal, false},
    {"TA_MAT_A", 61, kReal, false},    {"TA_MAT_B", 62, kReal, false},
    {"TA_MAT_C", 63, kReal, false},    {"TA_MAT_D", 64, kReal, false},
    {"TA_MAT_E", 65, kReal, false},    {"TA_MAT_F", 66, kReal, false},
    {"TA_X_X3", 67, kReal, false},     {"TA_X_Y3", 68, kReal, false},
    {"TA_X_X2Y", 69, kReal, false},    {"TA_X_XY2", 70, kReal, false},
    {"TA_X_X2", 71, kReal, false},     {"TA_X_Y2", 72, kReal, false},
    {"TA_X_XY", 73, kReal, false},     {"TA_X_X", 74, kReal, false},
    {"TA_X_Y", 75, kReal, false},      {"TA_X_C", 76, kReal, false},
    {"TA_Y_X3", 77, kReal, false},     {"TA_Y_Y3", 78, kReal, false},
    {"TA_Y_X2Y", 79, kReal, false},    {"TA_Y_XY2", 80, kReal, false},
    {"TA_Y_X2", 81, kReal, false},     {"TA_Y_Y2", 82, kReal, false},
    {"TA_Y_XY", 83, kReal, false},     {"TA_Y_X", 84, kReal, false},
    {"TA_Y_Y", 85, kReal, false},      {"TA_Y_C", 86, kReal, false},
    {"IMAGETYP", 87, kText, false},    {"OBJECT", 88, kText, false},
    {"TELESCOP", 89, kText, false},    {"INSTRUME", 90, kText, false},
    {"OBSERVER", 91, kText, false},    {"ORIGIN", 92, kText, false},
    {"OBSERVAT", 93, kText, false},    {"RA", 94, kText, false},
    {"DEC", 95, kText, false},         {"OBJRA", 96, kText, false},
    {"OBJDEC", 97, kText, false},      {"OBJCTRA", 98, kText, false},
    {"OBJCTDEC", 99, kText, false},    {"RA", 100, kReal, false},
    {"DEC", 101, kReal, false},        {"OBJRA", 102, kReal, false},
    {"OBJDEC", 103, kReal, false},     {"OBJCTRA", 104, kReal, false},
    {"OBJCTDEC", 105, kReal, false},   {"SITELAT", 106, kText, false},
    {"SITELONG", 107, kText, false},   {"UT", 108, kText, false},
    {"DATE-OBS", 109, kText, false},   {"TIME-OBS", 110, kText, false},
    {"DATE-BEG", 111, kText, false},   {"DATE-END", 112, kText, false},
    {"FILTER", 113, kText, false},
};

// Compares the whole blank-padded 8-character field, so "NAXIS" does not match a NAXIS1 card and
// an empty keyword matches a blank field. The keyword must not be longer than 8 characters, as it
// is copied into k without a check.
bool KeywordIs(const char* card, const char* keyword) {
  char k[8];
  std::memset(k, ' ', 8);
  std::memcpy(k, keyword, std::strlen(keyword));
  return std::memcmp(card, k, 8) == 0;
}

// Gives back the kind that kKeys assigns to a code, by ranges: 94 (RA as text) is kText while 100
// (RA in degrees) is kReal. Codes not listed here count as real, so a new logical, integer or text
// key needs its number added.
TKind KindOfCode(uint32_t code) {
  if (code == 1 || code == 2 || code == 116) return kLogical;
  if ((code >= 3 && code <= 7) || (code >= 11 && code <= 20) || code == 117) return kInteger;
  if ((code >= 87 && code <= 99) || (code >= 106 && code <= 113) || code == 119) return kText;
  return kReal;
}

bool IsBlankOrSlash(char c) { return c == ' ' || c == '/'; }

// After the value at position p: blanks to the end, or "/" and the comment.
bool ReadComment(const char* card, int p, TFITSHeadLine* line) {
  while (p < kCard && card[p] == ' ') ++p;
  line->CommentPos = 0;
  line->Comment[0] = 0;
  if (p >= kCard) return true;
  if (card[p] != '/') return false;
  // Columns are counted from 0 here. FormatCard uses the position to put the slash back where it
  // stood.
  line->CommentPos = uint32_t(p);
  // A slash in column 31 leaves 80 - 31 - 1 = 48 characters of comment.
  int n = kCard - p - 1;
  if (n > 72) n = 72;
  std::memcpy(line->Comment, card + p + 1, size_t(n));
  line->Comment[n] = 0;
  return true;
}

// CommentPos kRawWhole: the text holds a NUL and is all 72 characters, to be
// written back as it came rather than cut at the NUL.
constexpr uint32_t kRawWhole = 72;

// Keeps all that follows the keyword, columns 8 to 79, in Comment, so a card without a parsed
// value can be written back from there. CommentPos then holds no slash position but the marker for
// embedded NULs.
void KeepRaw(const char* card, TFITSHeadLine* line, uint32_t code) {
  line->Code = code;
  std::memcpy(line->Comment, card + 8, 72);
  line->Comment[72] = 0;
  line->CommentPos = std::memchr(card + 8, 0, 72) ? kRawWhole : 0;
}

// The readers set a general code such as fkInteger; for a known keyword ParseFITSCard replaces it
// with the code from the table.
bool ReadKind(TKind kind, const char* card, TFITSHeadLine* line) {
  switch (kind) {
    case kLogical: return ReadLogicalCard(card, line);
    case kInteger: return ReadIntegerCard(card, line);
    case kReal: return ReadRealCard(card, line);
    default: return ReadTextCard(card, line);
  }
}

}  // namespace

// The letter must stand in columns 10 to 29. As in the other readers, Value and Code are set only
// after the whole card has passed, so the caller can try another kind on the same line after a
// failure.
BOOLEAN ReadLogicalCard(const char* card, TFITSHeadLine* line) {
  int p = 10;
  while (p < 30 && card[p] == ' ') ++p;
  if (p >= 30 || (card[p] != 'T' && card[p] != 'F')) return FALSE;
  const uint8_t v = card[p] == 'T';
  ++p;
  // Refuses words such as TRUE, where more letters follow the first.
  if (p < kCard && !IsBlankOrSlash(card[p])) return FALSE;
  if (!ReadComment(card, p, line)) return FALSE;
  line->Value.Logical = v;
  line->Code = fkLogical;
  return TRUE;
}

// Accepts an optional minus and decimal digits that end at a blank or slash before the card does.
// A point, an exponent or a plus sign makes it fail, which leaves the card to the real reader when
// ParseFITSCard tries the kinds in turn.
BOOLEAN ReadIntegerCard(const char* card, TFITSHeadLine* line) {
  int p = 10;
  while (p < kCard && card[p] == ' ') ++p;
  if (p >= kCard) return FALSE;
  bool negative = false;
  if (card[p] == '-') {
    negative = true;
    ++p;
  }
  int64_t v = 0;
  int digits = 0;
  while (p < kCard && !IsBlankOrSlash(card[p])) {
    if (card[p] < '0' || card[p] > '9') return FALSE;
    v = v * 10 + (card[p] - '0');
    // Checked at each digit, so v can't overflow however long the number is. The bound lets
    // 2147483648 through because -2147483648 is a valid int32_t; without the minus it is refused
    // below.
    if (v > 2147483648LL) return FALSE;
    ++digits;
    ++p;
  }
  if (digits == 0 || p >= kCard) return FALSE;
  if (negative) v = -v;
  if (v > 2147483647LL) return FALSE;
  if (!ReadComment(card, p, line)) return FALSE;
  line->Value.Integer = int32_t(v);
  line->Code = fkInteger;
  return TRUE;
}

// Takes the characters up to the next blank or slash as the number, at most 32 of them, and
// refuses values that are not finite as well as a number that runs to the very end of the card.
BOOLEAN ReadRealCard(const char* card, TFITSHeadLine* line) {
  int p = 10;
  while (p < kCard && card[p] == ' ') ++p;
  const int start = p;
  while (p < kCard && !IsBlankOrSlash(card[p])) ++p;
  const int n = p - start;
  if (n == 0 || n > 32 || p >= kCard) return FALSE;
  char buf[33];
  std::memcpy(buf, card + start, size_t(n));
  buf[n] = 0;
  BOOLEAN ok = FALSE;
  const double v = Str::StrToRealA(sizeof buf, buf, &ok);
  if (!ok || !std::isfinite(v)) return FALSE;
  if (!ReadComment(card, p, line)) return FALSE;
  line->Value.Real = v;
  line->Code = fkReal;
  // The original spelling is kept so that FormatCard can write an unchanged value exactly as it
  // came. A longer text is not kept, and the value is then formatted anew.
  if (n < int(sizeof line->RealText)) std::memcpy(line->RealText, buf, size_t(n) + 1);
  return TRUE;
}

// Reads a quoted string. The opening quote must come no later than column 77, and a string without
// a closing quote is refused.
BOOLEAN ReadTextCard(const char* card, TFITSHeadLine* line) {
  int p = 10;
  while (p < kCard && card[p] == ' ') ++p;
  if (p >= 78 || card[p] != '\'') return FALSE;
  ++p;
  char text[80];
  int n = 0;
  for (;;) {
    if (p >= kCard) return FALSE;
    // Two quotes in a row stand for one in the text: 'it''s' is read as it's. FormatCard doubles
    // them again.
    if (card[p] == '\'') {
      if (p + 1 < kCard && card[p + 1] == '\'') {
        text[n++] = '\'';
        p += 2;
        continue;
      }
      ++p;  // past the closing quote
      break;
    }
    text[n++] = card[p++];
  }
  if (p < kCard && !IsBlankOrSlash(card[p])) return FALSE;
  if (!ReadComment(card, p, line)) return FALSE;
  // Trailing blanks are padding, not part of the string; leading ones are.
  while (n > 0 && text[n - 1] == ' ') --n;
  // Quotes in columns 10 and 79 leave room for exactly 68 characters between them.
  if (n > 68) n = 68;
  std::memcpy(line->Value.Text, text, size_t(n));
  line->Value.Text[n] = 0;
  line->Code = fkText;
  return TRUE;
}

// Sorts one 80-character card into a record. Commentary, END and blank cards are settled first, as
// they have no value; then come the known keywords, then any other "KEYWORD = value" card by the
// first kind that fits, and what is left stays raw. It returns FALSE only when a keyword marked as
// stopping has an unreadable value.
BOOLEAN ParseFITSCard(const char* card, TFITSHeadLine* line) {
  // The readers rely on this: RealText, for one, is only filled when the number's text fits and
  // must otherwise be empty.
  std::memset(line, 0, sizeof *line);
  std::memcpy(line->Keyword, card, 8);
  if (KeywordIs(card, "COMMENT")) return KeepRaw(card, line, fkComment), TRUE;
  if (KeywordIs(card, "HISTORY")) return KeepRaw(card, line, fkHistory), TRUE;
  if (KeywordIs(card, "HIERARCH")) return KeepRaw(card, line, fkHierarch), TRUE;
  if (KeywordIs(card, "END")) {
    line->Code = fkEnd;
    return TRUE;
  }
  if (KeywordIs(card, "")) return KeepRaw(card, line, fkBlank), TRUE;
  // Only "KEYWORD = value" cards carry a value; CONTINUE and the like stay raw.
  if (card[8] != '=' || card[9] != ' ') return KeepRaw(card, line, fkRaw), TRUE;
  // A NUL is no FITS character: a value read up to it would not be the card's.
  if (std::memchr(card + 10, 0, kCard - 10)) {
    // For a keyword the image can't be read without, keeping the card raw would hide the loss, so
    // the card is refused.
    for (const TKey& k : kKeys)
      if (k.stops && KeywordIs(card, k.keyword)) return FALSE;
    return KeepRaw(card, line, fkRaw), TRUE;
  }
  // For these cards the last letter gives the code directly: TA_MAT_C is 61 + 2 = 63.
  const bool matrix = std::memcmp(card, "TA_MAT_", 7) == 0 && card[7] >= 'A' && card[7] <= 'F';
  bool known = false;
  // The search goes on after a failed read because a keyword may be listed twice. RA = 123.4 has
  // no quote, so the text entry 94 fails and the real entry 100 takes it.
  for (const TKey& k : kKeys) {
    if (matrix ? k.code != uint32_t(61 + (card[7] - 'A')) : !KeywordIs(card, k.keyword)) continue;
    known = true;
    if (ReadKind(k.kind, card, line)) {
      line->Code = k.code;
      return TRUE;
    }
    if (k.stops) return FALSE;
  }
  (void)known;
  // Reached by unknown keywords and by known ones whose value is of another kind. Integer comes
  // before real, so 5 becomes an integer and 5.0 a real; FILTER = 3 is kept as a general integer,
  // not as a filter name.
  for (TKind kind : {kLogical, kInteger, kReal, kText})
    if (ReadKind(kind, card, line)) return TRUE;
  KeepRaw(card, line, fkRaw);
  return TRUE;
}

// Parses one header block into a new list element. The element is appended before parsing, so
// after a failure the list holds a partly filled block which the caller has to dispose of. Blocks
// must be passed in file order until endFound is set.
BOOLEAN LoadFITSHead(const char* block, vlist::CList* header, BOOLEAN* endFound, char* rawKeyword) {
  auto* e = new CFITSHeadListElem;
  header->Append(e);
  *endFound = FALSE;
  for (uint32_t i = 0; i < FITSCardsPerBlock; ++i) {
    const char* card = block + i * kCard;
    TFITSHeadLine* line = &e->Lines[i];
    if (!ParseFITSCard(card, line)) return FALSE;
    if (line->Code == fkEnd) {
      // Whatever follows END in the block is not parsed; these records stay empty and are written
      // back as blanks.
      for (uint32_t j = i + 1; j < FITSCardsPerBlock; ++j) std::memset(&e->Lines[j], 0, sizeof(TFITSHeadLine));
      *endFound = TRUE;
      return TRUE;
    }
    // Reports only the first card with an equals sign that had to stay raw. The caller provides at
    // least 9 characters and an empty string before the first block; as the text is kept from
    // block to block, later finds don't replace it.
    if (line->Code == fkRaw && card[8] == '=' && rawKeyword && !rawKeyword[0]) {
      std::memcpy(rawKeyword, card, 8);
      rawKeyword[8] = 0;
      if (!rawKeyword[0]) rawKeyword[0] = ' ';  // a keyword of NULs still counts as reported
    }
  }
  return TRUE;
}

// Looks through a single block without building a list. The flags for EXTEND and the axes are only
// ever set, not cleared, so the caller must initialise them; endFound is reset by each call.
void IsExtendFITSHead(const char* block, BOOLEAN* extend, BOOLEAN* naxis1, BOOLEAN* naxis2,
                      BOOLEAN* naxis3, BOOLEAN* endFound) {
  *endFound = FALSE;
  for (uint32_t i = 0; i < FITSCardsPerBlock; ++i) {
    const char* card = block + i * kCard;
    TFITSHeadLine line{};
    if (KeywordIs(card, "END")) {
      *endFound = TRUE;
      return;
    }
    if (card[8] != '=' || card[9] != ' ') continue;
    if (KeywordIs(card, "EXTEND") && ReadLogicalCard(card, &line)) *extend = TRUE;
    BOOLEAN* flag = KeywordIs(card, "NAXIS1") ? naxis1 : KeywordIs(card, "NAXIS2") ? naxis2
                                                     : KeywordIs(card, "NAXIS3") ? naxis3 : nullptr;
    // The scan ends at the first readable NAXIS1, NAXIS2 or NAXIS3 card, so one call sets at most
    // one of the three flags.
    if (flag && ReadIntegerCard(card, &line)) {
      *flag = TRUE;
      return;
    }
  }
}

// ---- ScanFITSStructure --------------------------------------------------------

BOOLEAN ScanFITSStructure(vlist::CList* header, TFITSStructure* s) {
  *s = TFITSStructure{};
  // Copies the structural values out of the parsed list. When a keyword occurs more than once the
  // last card before END wins, and values with no card keep the defaults of TFITSStructure.
  CFITSHeadListElem* e = nullptr;
  for (bool more = header->GetFirst(&e); more; more = header->GetNext(&e)) {
    for (const TFITSHeadLine& l : e->Lines) {
      const double r = l.Value.Real;
      const int32_t iv = l.Value.Integer;
      switch (l.Code) {
        case fkSimple: s->simple = l.Value.Logical; break;
        case fkExtend: s->extend = l.Value.Logical; break;
        case fkBitpix: s->bitpix = iv; break;
        case fkNaxis: s->naxis = iv; break;
        case fkNaxis1: s->naxis1 = iv; break;
        case fkNaxis2: s->naxis2 = iv; break;
        case fkNaxis3: s->naxis3 = iv; break;
        // Kept as a real: any finite BZERO has a defined meaning, however far
        // it lies outside the pixels' range.
        case fkBzero: s->bzero = std::floor(r + 0.5); break;
        case fkBscale: s->bscale = r; break;
        case fkEnd: return TRUE;
        default: break;
      }
    }
  }
  // Without an END card the header counts as incomplete, even if values were found.
  return FALSE;
}

// ---- StoreFITSHead ------------------------------------------------------------

namespace {

// Puts the text so that it ends in column 29, the end of the fixed value field: "16" lands in
// columns 28 and 29. Text beyond 20 characters is cut on the right, as it would otherwise run over
// the equals sign.
void RightAlign(char* card, const char* text) {
  size_t n = std::strlen(text);
  if (n > 20) n = 20;
  std::memcpy(card + 30 - n, text, n);
}

// Exact equality is intended: the callers want a text from which the same double is read again.
bool ReadsBackAs(const char* t, double v) {
  BOOLEAN ok = FALSE;
  const double r = Str::StrToRealA(uint32_t(std::strlen(t)) + 1, t, &ok);
  return ok && r == v;
}

// The shortest text of at most 20 characters that reads back as v, in the
// fixed form or the exponential one; with none, as many digits as fit.
void RoundTripReal(double v, char* out) {
  // Holds the most precise exponential text so far that fits in 20 characters, for values that no
  // short text reproduces.
  char last[48] = "";
  // p is the number of significant digits; 17 are enough to tell any two doubles apart. For 0.25,
  // one digit gives 0.2 and fails, then two digits give 0.25 and 2.5E-01, and the shorter fixed
  // form is taken.
  for (int p = 1; p <= 17; ++p) {
    char e[48], f[48] = "";
    std::snprintf(e, sizeof e, "%.*E", p - 1, v);
    char* ePos = std::strchr(e, 'E');
    if (!ePos) break;  // not a finite number
    // A single digit has no decimal point, so 2E-01 is turned into 2.0E-01, which keeps the number
    // recognisable as a real.
    if (!std::strchr(e, '.')) {
      std::memmove(ePos + 2, ePos, std::strlen(ePos) + 1);
      ePos[0] = '.';
      ePos[1] = '0';
      ePos += 2;
    }
    const int x = std::atoi(ePos + 1);
    // Dropping the exponent's plus sign and leading zero can save the characters that bring the
    // text down to 20.
    if (std::strlen(e) > 20) {
      // E-07 as E-7.
      std::snprintf(ePos + 1, sizeof e - size_t(ePos + 1 - e), "%s%d", x < 0 ? "-" : "", x < 0 ? -x : x);
    }
    // The fixed form needs p - 1 - x decimals for p digits, and at least one: with p = 2 and x =
    // -1 that is 2. Exponents outside this range would give long runs of zeros.
    if (x >= -5 && x < 18) std::snprintf(f, sizeof f, "%.*f", p - 1 - x > 1 ? p - 1 - x : 1, v);
    const bool fOk = f[0] && std::strlen(f) <= 20 && ReadsBackAs(f, v);
    const bool eOk = std::strlen(e) <= 20 && ReadsBackAs(e, v);
    if (fOk && (!eOk || std::strlen(f) <= std::strlen(e))) {
      std::snprintf(out, 21, "%s", f);
      return;
    }
    if (eOk) {
      std::snprintf(out, 21, "%s", e);
      return;
    }
    if (std::strlen(e) <= 20) std::snprintf(last, sizeof last, "%s", e);
  }
  std::snprintf(out, 21, "%s", last[0] ? last : "0.0");
}

// A real in 20 characters: the program's cards at 16 significant digits, the
// mantissa shortened when the text is longer; more digits when those do not
// read back as the value.
void ProgramReal(double v, char* out) {
  char t[48];
  BOOLEAN ok = FALSE;
  Str::RealToStrA(v, 16, FALSE, sizeof t - 1, t, &ok);
  if (!ok) std::snprintf(t, sizeof t, "%.15E", v);
  size_t n = std::strlen(t);
  char* ePos = std::strchr(t, 'E');
  if (n > 20) {
    // The digits just before the E are removed and the exponent is moved down over them, since
    // cutting at the end would change the magnitude. A 22-character text such as
    // -1.234567890123456E-05 becomes -1.2345678901234E-05.
    if (ePos) {
      const size_t cut = n - 20;
      std::memmove(ePos - cut, ePos, std::strlen(ePos) + 1);
    } else {
      t[20] = 0;
    }
  }
  // The shortening above may have lost digits that matter; the text is then replaced by the one
  // from RoundTripReal.
  if (!ReadsBackAs(t, v)) {
    RoundTripReal(v, out);
    return;
  }
  std::snprintf(out, 21, "%s", t);
}

// Writes one record as an 80-character card, the reverse of ParseFITSCard. The card is blanked
// first, so each branch only fills in its own columns, and no terminator is written.
void FormatCard(const TFITSHeadLine& l, char* card) {
  std::memset(card, ' ', kCard);
  if (l.Code == 0) return;
  std::memcpy(card, l.Keyword, 8);
  const uint32_t c = l.Code;
  // These records have their text in Comment from column 8 on. It normally ends at the first NUL
  // and the rest stays blank; only with the kRawWhole marker are all 72 characters copied.
  if (c == fkRaw || (c >= fkComment && c <= fkHierarch)) {
    std::memcpy(card + 8, l.Comment, l.CommentPos == kRawWhole ? 72 : strnlen(l.Comment, 72));
    return;
  }
  if (c == fkEnd) return;
  card[8] = '=';
  const TKind kind = KindOfCode(c);
  uint32_t commentPos = l.CommentPos;
  char t[48];
  BOOLEAN ok = FALSE;
  switch (kind) {
    case kLogical: card[29] = l.Value.Logical ? 'T' : 'F'; break;
    case kInteger:
      Str::IntToStrA(l.Value.Integer, sizeof t - 1, t, 10, &ok);
      RightAlign(card, t);
      break;
    // An unedited number keeps its original text. Otherwise codes 59 to 86 go through ProgramReal,
    // and the rest are written with 8 decimals if that fits in 20 characters and reads back
    // exactly, or else through RoundTripReal. Editing a value needs no reset of RealText, because
    // the old text no longer reads back as the new value.
    case kReal:
      if (l.RealText[0] && ReadsBackAs(l.RealText, l.Value.Real)) {
        std::snprintf(t, sizeof t, "%s", l.RealText);  // unchanged: as it was read
      } else if (c >= 59 && c <= 86) {
        ProgramReal(l.Value.Real, t);
      } else {
        Str::FixRealToStrA(l.Value.Real, 8, sizeof t - 1, t, &ok);
        if (!ok || std::strlen(t) > 20 || !ReadsBackAs(t, l.Value.Real)) RoundTripReal(l.Value.Real, t);
      }
      RightAlign(card, t);
      break;
    case kText: {
      char v[80];
      // Short strings are padded to 8 characters inside the quotes, so FK5 is written as 'FK5
      // '. ReadTextCard drops these blanks again.
      std::snprintf(v, sizeof v, "%-8s", l.Value.Text);
      char q[80];
      size_t n = 0;
      q[n++] = '\'';
      for (const char* p = v; *p && n < 68; ++p) {
        if (*p == '\'') {
          // A doubled quote must not be split at the limit, as a single one would end the string
          // early.
          if (n + 2 > 68) break;
          q[n++] = '\'';
        }
        q[n++] = *p;
      }
      q[n++] = '\'';
      std::memcpy(card + 10, q, n);
      // A slash that would fall inside the string moves to one blank after it. With 30 characters
      // of text n is 32, the closing quote stands in column 41, and a comment meant for column 31
      // starts at 43.
      if (commentPos <= n + 9) commentPos = uint32_t(n + 11);
      break;
    }
  }
  if (l.Comment[0] == 0) return;
  // Numbers and logicals end in column 29, so a slash position outside 31 to 78, including the 0
  // of a fresh record, becomes 31. After a string too long to leave room for a comment, the
  // comment is dropped.
  if (kind != kText) {
    if (commentPos < 31 || commentPos > 78) commentPos = 31;
  } else if (commentPos > 78) {
    return;
  }
  card[commentPos] = '/';
  size_t n = strnlen(l.Comment, 72);
  // The comment is clipped at the card's end; writing further would run into the next card of the
  // block.
  if (commentPos + 1 + n > size_t(kCard)) n = kCard - commentPos - 1;
  std::memcpy(card + commentPos + 1, l.Comment, n);
}

}  // namespace

// Formats the whole list into one buffer, block by block. The buffer comes from Storage::Allocate
// and passes to the caller, and it has no terminating NUL.
void StoreFITSHead(char** buffer, uint64_t* size, vlist::CList* header) {
  *buffer = nullptr;
  *size = 0;
  const uint64_t total = uint64_t(header->count) * FITSBlockSize;
  // An empty list still gets a buffer of one byte, while the reported size is 0.
  Storage::Allocate(buffer, total ? total : 1);
  CFITSHeadListElem* e = nullptr;
  char* out = *buffer;
  for (bool more = header->GetFirst(&e); more; more = header->GetNext(&e)) {
    for (uint32_t i = 0; i < FITSCardsPerBlock; ++i) FormatCard(e->Lines[i], out + i * kCard);
    out += FITSBlockSize;
  }
  *size = total;
}

void DisposeFITSHead(vlist::CList* header) { header->DisposeList(); }

// Copies the card records into new elements, so later edits of one list don't show in the other.
// The destination is emptied first and therefore must not be the source itself.
void CopyFITSHeadList(vlist::CList* source, vlist::CList* destination) {
  destination->DisposeList();
  CFITSHeadListElem* e = nullptr;
  for (bool more = source->GetFirst(&e); more; more = source->GetNext(&e)) {
    auto* c = new CFITSHeadListElem;
    std::memcpy(c->Lines, e->Lines, sizeof c->Lines);
    destination->Append(c);
  }
}

// ---- Flat editing ----------------------------------------------------------------

namespace {

// The cards up to and including END (stopping at an empty record).
std::vector<TFITSHeadLine> Flatten(vlist::CList* header) {
  // If an empty record comes before END, the result has no END. The editing functions test this
  // with HasEnd and then leave the header untouched instead of packing a shortened one.
  std::vector<TFITSHeadLine> v;
  CFITSHeadListElem* e = nullptr;
  for (bool more = header->GetFirst(&e); more; more = header->GetNext(&e))
    for (const TFITSHeadLine& l : e->Lines) {
      if (l.Code == 0) return v;
      v.push_back(l);
      if (l.Code == fkEnd) return v;
    }
  return v;
}

// Rebuilds the list with full blocks and leaves the rest of the last one empty. The old elements
// are disposed of, so a pointer obtained from FindHeadLine is no longer valid afterwards.
void Pack(const std::vector<TFITSHeadLine>& v, vlist::CList* header) {
  header->DisposeList();
  CFITSHeadListElem* e = nullptr;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i % FITSCardsPerBlock == 0) {
      e = new CFITSHeadListElem;
      header->Append(e);
    }
    e->Lines[i % FITSCardsPerBlock] = v[i];
  }
}

bool HasEnd(const std::vector<TFITSHeadLine>& v) { return !v.empty() && v.back().Code == fkEnd; }

// Makes a zeroed record with the keyword padded to 8 characters. Its empty RealText lets
// FormatCard format the number from the value.
TFITSHeadLine MakeLine(const char* keyword, uint32_t code) {
  TFITSHeadLine l{};
  std::memset(l.Keyword, ' ', 8);
  std::memcpy(l.Keyword, keyword, strnlen(keyword, 8));
  l.Code = code;
  return l;
}

}  // namespace

// Puts the card in END's place and moves END one record on. Only the last block is searched; if
// there is no END in it, the header stays as it is.
void AppendHeadLine(vlist::CList* header, const TFITSHeadLine& line) {
  // An END or an empty record in the middle would make Flatten stop early and lose the cards
  // behind it.
  if (line.Code == fkEnd || line.Code == 0) return;
  auto* last = static_cast<CFITSHeadListElem*>(header->last);
  if (!last) return;
  int endAt = -1;
  for (uint32_t i = 0; i < FITSCardsPerBlock; ++i)
    if (last->Lines[i].Code == fkEnd) endAt = int(i);
  if (endAt < 0) return;
  const TFITSHeadLine end = last->Lines[endAt];
  last->Lines[endAt] = line;
  // If END was in the block's last record, it moves to the first record of a new block, so the
  // header grows by one block.
  if (endAt + 1 < int(FITSCardsPerBlock)) {
    last->Lines[endAt + 1] = end;
  } else {
    auto* e = new CFITSHeadListElem;
    e->Lines[0] = end;
    header->Append(e);
  }
}

namespace {
// The text is cut at high or 72 characters, whichever is less, and is not wrapped onto further
// cards. It need not be terminated if it fills high characters.
void AppendTextLine(vlist::CList* header, const char* keyword, uint32_t code, uint32_t high,
                    const char* text) {
  TFITSHeadLine l = MakeLine(keyword, code);
  const size_t n = strnlen(text, high < 72 ? high : 72);
  std::memcpy(l.Comment, text, n);
  l.Comment[n] = 0;
  AppendHeadLine(header, l);
}
}  // namespace

void AppendCommentLine(vlist::CList* header, uint32_t high, const char* text) {
  AppendTextLine(header, "COMMENT", fkComment, high, text);
}

void AppendHistoryLine(vlist::CList* header, uint32_t high, const char* text) {
  AppendTextLine(header, "HISTORY", fkHistory, high, text);
}

// Returns the first record with this code, pointing into the list itself, so changes through it
// take effect at once. The pointer lasts only until the list is packed or disposed of.
TFITSHeadLine* FindHeadLine(vlist::CList* header, uint32_t code) {
  CFITSHeadListElem* e = nullptr;
  for (bool more = header->GetFirst(&e); more; more = header->GetNext(&e))
    for (TFITSHeadLine& l : e->Lines)
      if (l.Code == code) return &l;
  return nullptr;
}

// Removes every card with the keyword, which must be given as 8 characters with trailing blanks
// since all 8 are compared. END is kept in any case, and the list is rebuilt only if something was
// removed.
void RemoveHeadKeyword(vlist::CList* header, const char* keyword8) {
  std::vector<TFITSHeadLine> v = Flatten(header);
  if (!HasEnd(v)) return;
  std::vector<TFITSHeadLine> out;
  for (const TFITSHeadLine& l : v)
    if (l.Code == fkEnd || std::memcmp(l.Keyword, keyword8, 8) != 0) out.push_back(l);
  if (out.size() != v.size()) Pack(out, header);
}

// Makes a single-image header: the primary cards come first, then the extension's cards replace
// those with the same keyword or are added. The output list is emptied at the start, so it must be
// neither of the inputs.
void MergeFITSHeadLists(vlist::CList* primary, vlist::CList* extension, vlist::CList* out) {
  out->DisposeList();
  std::vector<TFITSHeadLine> flat;
  for (const TFITSHeadLine& l : Flatten(primary)) {
    if (l.Code == fkEnd) break;
    // The result describes one image without extensions, so a comment takes the place of the
    // EXTEND card.
    if (l.Code == fkExtend) {
      TFITSHeadLine c = MakeLine("COMMENT", fkComment);
      std::snprintf(c.Comment, sizeof c.Comment, "EXTEND  = T removed from Multipart FITS header");
      flat.push_back(c);
    } else {
      flat.push_back(l);
    }
  }
  auto find = [&](const char* kw) -> int {
    for (size_t i = 0; i < flat.size(); ++i)
      if (std::memcmp(flat[i].Keyword, kw, 8) == 0 && flat[i].Code != fkEnd) return int(i);
    return -1;
  };
  CFITSHeadListElem* e = nullptr;
  bool ended = false;
  for (bool more = extension->GetFirst(&e); more && !ended; more = extension->GetNext(&e)) {
    for (const TFITSHeadLine& l : e->Lines) {
      if (l.Code == 0) continue;
      // A primary header has no extension structure cards.
      if (KeywordIs(l.Keyword, "XTENSION") || KeywordIs(l.Keyword, "PCOUNT") ||
          KeywordIs(l.Keyword, "GCOUNT"))
        continue;
      if (l.Code == fkEnd) {
        flat.push_back(l);
        ended = true;
        break;
      }
      // Commentary keywords may repeat, so these cards are added each time; replacing by keyword
      // would leave just the last COMMENT.
      const bool commentary = l.Code >= fkComment && l.Code <= fkHierarch;
      const int at = commentary ? -1 : find(l.Keyword);
      if (at >= 0) {
        // The extension's value wins but takes the primary card's place, so the order of the
        // header is kept.
        flat[size_t(at)] = l;
        continue;
      }
      // FITS wants the axis cards directly after NAXIS. If the primary has NAXIS = 0 and no axis
      // cards, NAXIS1 is inserted after NAXIS, and NAXIS2 then finds NAXIS1 and goes behind it.
      const char* after = KeywordIs(l.Keyword, "NAXIS1")   ? "NAXIS   "
                          : KeywordIs(l.Keyword, "NAXIS2") ? "NAXIS1  "
                          : KeywordIs(l.Keyword, "NAXIS3") ? "NAXIS2  "
                                                           : nullptr;
      const int pred = after ? find(after) : -1;
      if (pred >= 0)
        flat.insert(flat.begin() + pred + 1, l);
      else
        flat.push_back(l);
    }
  }
  // The primary's END was left out above, so one is added when the extension list has none.
  if (!ended) flat.push_back(MakeLine("END", fkEnd));
  Pack(flat, out);
}

// Makes SIMPLE the first card, as a primary header requires. Nothing is changed if it is already
// there; an empty list or one without END gives FALSE.
BOOLEAN InsertSimple(vlist::CList* header) {
  auto* first = static_cast<CFITSHeadListElem*>(header->first);
  if (!first) return FALSE;
  if (first->Lines[0].Code == fkSimple) return TRUE;
  std::vector<TFITSHeadLine> v = Flatten(header);
  if (!HasEnd(v)) return FALSE;
  TFITSHeadLine s = MakeLine("SIMPLE", fkSimple);
  s.Value.Logical = 1;
  v.insert(v.begin(), s);
  Pack(v, header);
  return TRUE;
}

// ---- SetHead family --------------------------------------------------------------

namespace {

TFITSHeadLine RealLine(const char* keyword, uint32_t code, double v, const char* comment = nullptr) {
  TFITSHeadLine l = MakeLine(keyword, code);
  l.Value.Real = v;
  if (comment) {
    std::snprintf(l.Comment, sizeof l.Comment, "%s", comment);
    l.CommentPos = 31;
  }
  return l;
}

// Sets every card of the codes to the value; appends the first code's card when none.
template <class F>
bool SetAll(vlist::CList* header, std::initializer_list<uint32_t> codes, F set, bool firstOnly = false) {
  // Records are changed in place, so a card keeps its position and its comment. The result tells
  // the caller whether it still has to append a card.
  bool found = false;
  CFITSHeadListElem* e = nullptr;
  for (bool more = header->GetFirst(&e); more; more = header->GetNext(&e))
    for (TFITSHeadLine& l : e->Lines)
      for (uint32_t c : codes)
        if (l.Code == c) {
          set(l);
          found = true;
          if (firstOnly) return true;
        }
  return found;
}

// The first code in the list must belong to the keyword, because both are used for the new card
// when none is found. By default only the first matching card is changed.
void SetReal(vlist::CList* header, std::initializer_list<uint32_t> codes, const char* keyword,
             double v, bool firstOnly = true) {
  if (!SetAll(header, codes, [&](TFITSHeadLine& l) { l.Value.Real = v; }, firstOnly))
    AppendHeadLine(header, RealLine(keyword, *codes.begin(), v));
}

// With append false a missing card stays missing. That suits the structural keywords, whose place
// is at the start of the header, whereas a new card would go just before END.
void SetInteger(vlist::CList* header, std::initializer_list<uint32_t> codes, const char* keyword,
                int32_t v, bool append) {
  if (!SetAll(header, codes, [&](TFITSHeadLine& l) { l.Value.Integer = v; }) && append) {
    TFITSHeadLine l = MakeLine(keyword, *codes.begin());
    l.Value.Integer = v;
    AppendHeadLine(header, l);
  }
}

void SetText(vlist::CList* header, std::initializer_list<uint32_t> codes, const char* keyword,
             const char* text, bool firstOnly = true) {
  auto put = [&](TFITSHeadLine& l) { std::snprintf(l.Value.Text, sizeof l.Value.Text, "%s", text); };
  if (!SetAll(header, codes, put, firstOnly)) {
    TFITSHeadLine l = MakeLine(keyword, *codes.begin());
    put(l);
    AppendHeadLine(header, l);
  }
}

// Indexed by code - 59, so the order must match codes 59 to 86 in kKeys.
const char* const kTaKeys[28] = {
    "TA_X0", "TA_Y0", "TA_MAT_A", "TA_MAT_B", "TA_MAT_C", "TA_MAT_D", "TA_MAT_E", "TA_MAT_F",
    "TA_X_X3", "TA_X_Y3", "TA_X_X2Y", "TA_X_XY2", "TA_X_X2", "TA_X_Y2", "TA_X_XY", "TA_X_X",
    "TA_X_Y", "TA_X_C", "TA_Y_X3", "TA_Y_Y3", "TA_Y_X2Y", "TA_Y_XY2", "TA_Y_X2", "TA_Y_Y2",
    "TA_Y_XY", "TA_Y_X", "TA_Y_Y", "TA_Y_C"};

// Writes values[i] to the card with code firstCode + i, so the codes must stay within 59 to 86.
// The comment goes only to newly added cards; existing ones keep theirs.
void SetProgramCards(vlist::CList* header, uint32_t firstCode, const double* values, uint32_t n,
                     const char* comment) {
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t code = firstCode + i;
    if (!SetAll(header, {code}, [&](TFITSHeadLine& l) { l.Value.Real = values[i]; }, true))
      AppendHeadLine(header, RealLine(kTaKeys[code - 59], code, values[i], comment));
  }
}

}  // namespace

void SetHeadAstrometryData(vlist::CList* header, const qcat::CAstrometryData& a) {
  const double v[8] = {a.X0, a.Y0, a.A, a.B, a.C, a.D, a.E, a.F};
  SetProgramCards(header, 59, v, 8, " TAVO transformation matrix");
}

namespace {

// Padded to 8 characters as RemoveHeadKeyword needs them. SetHeadStandardWCS refers to the entries
// by index, so the order matters.
const char* const kWcsKeys[12] = {"CTYPE1  ", "CTYPE2  ", "CRVAL1  ", "CRVAL2  ", "CRPIX1  ", "CRPIX2  ",
                                  "CD1_1   ", "CD1_2   ", "CD2_1   ", "CD2_2   ", "RADESYS ", "EQUINOX "};

}  // namespace

void RemoveHeadStandardWCS(vlist::CList* header) {
  for (const char* k : kWcsKeys) RemoveHeadKeyword(header, k);
}

void SetHeadStandardWCS(vlist::CList* header, const qcat::CAstrometryData& a, double ra, double dec) {
  // Done before the checks below, so that no outdated solution stays in the header when the new
  // one can't be written.
  RemoveHeadStandardWCS(header);
  // Standard coordinates in radians: xi = A (x - X0) + B (y - Y0) + C; the
  // reference pixel is where xi and eta are 0, counted from 1.
  const double det = a.A * a.E - a.B * a.D;
  // A zero or non-finite determinant can't be inverted, and ra = -1 or dec = 91 is taken as having
  // no position. The header then ends up without these cards.
  if (!(std::fabs(det) > 0) || !std::isfinite(det) || ra == -1.0 || dec == 91.0) return;
  // Solves A dx + B dy = -C and D dx + E dy = -F for the pixel where both coordinates are 0. With
  // A = E = 0.001, B = D = 0, C = -0.5, F = -0.25 and X0 = Y0 = 0 this gives 500 and 250, written
  // as 501 and 251.
  const double px = a.X0 - (a.E * a.C - a.B * a.F) / det, py = a.Y0 - (a.A * a.F - a.D * a.C) / det;
  const double deg = 180.0 / 3.14159265358979323846;
  auto text = [&](int k, const char* value, const char* comment) {
    TFITSHeadLine l = MakeLine(kWcsKeys[k], fkText);
    std::snprintf(l.Value.Text, sizeof l.Value.Text, "%s", value);
    std::snprintf(l.Comment, sizeof l.Comment, "%s", comment);
    l.CommentPos = 31;
    AppendHeadLine(header, l);
  };
  auto real = [&](int k, double v, const char* comment) {
    AppendHeadLine(header, RealLine(kWcsKeys[k], fkReal, v, comment));
  };
  text(0, "RA---TAN", " gnomonic projection");
  text(1, "DEC--TAN", " gnomonic projection");
  real(2, ra * deg, " [deg] R.A. of the reference pixel");
  real(3, dec * deg, " [deg] Dec. of the reference pixel");
  real(4, px + 1, " reference pixel along x");
  // The matrix holds radians per pixel, whereas the CD cards are in degrees per pixel.
  real(5, py + 1, " reference pixel along y");
  real(6, a.A * deg, " [deg/pixel]");
  real(7, a.B * deg, " [deg/pixel]");
  real(8, a.D * deg, " [deg/pixel]");
  real(9, a.E * deg, " [deg/pixel]");
  text(10, "FK5", " reference frame of the catalogues");
  real(11, 2000.0, " equinox of the coordinates");
}

// The 20 coefficients fill codes 67 to 86, the ten for X first, in the term order of
// CFieldCurvatureData::Transform.
void SetHeadFieldCurvatureData(vlist::CList* header, const CFieldCurvatureData& f) {
  SetProgramCards(header, 67, f.Coef, 20, " TAVO field curvature polynoms");
}

// Cameras name the binning differently, so all spellings present are set to the same value;
// XBINNING and YBINNING are added only if none is there.
void SetHeadBinning(vlist::CList* header, int32_t x, int32_t y) {
  SetInteger(header, {11, 13, 15, 17, 19}, "XBINNING", x, true);
  SetInteger(header, {12, 14, 16, 18, 20}, "YBINNING", y, true);
}

void SetHeadBitpix(vlist::CList* header, int32_t bits) {
  SetInteger(header, {fkBitpix}, "BITPIX", bits, false);
  // FITS integers are signed, so unsigned pixels are stored with an offset of half their range:
  // 32768 for 16 bits, otherwise 2147483648. An existing BZERO is adapted to the new depth; a
  // missing one is not added.
  SetAll(header, {fkBzero}, [&](TFITSHeadLine& l) { l.Value.Real = bits == 16 ? 32768.0 : 2147483648.0; });
}

// All BZERO cards are changed, not just the first, because ScanFITSStructure uses the last one it
// meets.
void SetHeadBzero(vlist::CList* header, double bzero) { SetReal(header, {fkBzero}, "BZERO", bzero, false); }
void SetHeadBscale(vlist::CList* header, double bscale) { SetReal(header, {fkBscale}, "BSCALE", bscale, false); }
void SetHeadDataMax(vlist::CList* header, double value) { SetReal(header, {fkDataMax}, "DATAMAX", value); }
void SetHeadExpTime(vlist::CList* header, double seconds) {
  SetReal(header, {fkExpTime, fkExposure}, "EXPTIME", seconds, false);
}
// The copy gives SetText a terminated string even if text fills all high characters; at most 68
// are kept.
void SetHeadFilter(vlist::CList* header, uint32_t high, const char* text) {
  char t[69];
  const size_t n = strnlen(text, high < 68 ? high : 68);
  std::memcpy(t, text, n);
  t[n] = 0;
  SetText(header, {fkFilter}, "FILTER", t);
}
void SetHeadFocalLength(vlist::CList* header, double mm) { SetReal(header, {fkFocalLen}, "FOCALLEN", mm); }
void SetHeadGain(vlist::CList* header, double gain) { SetReal(header, {fkGain}, "GAIN", gain); }
void SetHeadImageType(vlist::CList* header, TImageType type) {
  // The unsigned cast turns negative values into large ones, so a single comparison keeps the
  // index within the table.
  SetText(header, {fkImageTyp}, "IMAGETYP", ImageTypeTexts[uint32_t(type) <= 4 ? uint32_t(type) : 0u]);
}
void SetHeadPixSize(vlist::CList* header, double x, double y) {
  SetReal(header, {fkXPixSize, fkXPixSz}, "XPIXSIZE", x, false);
  SetReal(header, {fkYPixSize, fkYPixSz}, "YPIXSIZE", y, false);
}
void SetHeadSecPix(vlist::CList* header, double x, double y) {
  SetReal(header, {fkSecPix1, fkSecPPix1, fkPixScal1}, "SECPIX1", x, false);
  SetReal(header, {fkSecPix2, fkSecPPix2, fkPixScal2}, "SECPIX2", y, false);
}
void SetHeadTemperature(vlist::CList* header, double degrees) {
  SetReal(header, {fkCcdTemp}, "CCD-TEMP", degrees);
}
void SetHeadWidthDepth(vlist::CList* header, int32_t width, int32_t depth) {
  SetInteger(header, {fkNaxis1}, "NAXIS1", width, false);
  SetInteger(header, {fkNaxis2}, "NAXIS2", depth, false);
}
// Both angles are in radians and are written as text, right ascension in hours and declination in
// degrees: π/2 and -π/6 give 06:00:00.000 and -30:00:00.00. Matching object coordinate cards are
// changed too, so they agree with the telescope's.
void SetHeadRADec(vlist::CList* header, double ra, double dec) {
  char t[40];
  qcat::RAToStr(ra, sizeof t, t, qcat::cfColons);
  SetText(header, {fkRA, fkObjRA, fkObjctRA}, "RA", t, false);
  qcat::DecToStr(dec, sizeof t, t, qcat::cfColons);
  SetText(header, {fkDec, fkObjDec, fkObjctDec}, "DEC", t, false);
}

void SetHeadNaxis(vlist::CList* header, int32_t naxis) {
  std::vector<TFITSHeadLine> v = Flatten(header);
  if (!HasEnd(v)) return;
  std::vector<TFITSHeadLine> out;
  for (size_t i = 0; i < v.size(); ++i) {
    TFITSHeadLine l = v[i];
    if (l.Code == fkNaxis) l.Value.Integer = naxis;
    // A header with fewer axes must not keep a third axis length.
    if (l.Code == fkNaxis3 && naxis != 3) continue;
    out.push_back(l);
    // The missing card is inserted directly behind NAXIS2, unless NAXIS3 already follows there.
    if (l.Code == fkNaxis2 && naxis == 3 && !(i + 1 < v.size() && v[i + 1].Code == fkNaxis3)) {
      TFITSHeadLine n3 = MakeLine("NAXIS3", fkNaxis3);
      n3.Value.Integer = 3;
      out.push_back(n3);
    }
  }
  // An existing NAXIS3 may have held another length; the third axis here is the three colour
  // planes.
  for (TFITSHeadLine& l : out)
    if (l.Code == fkNaxis3) l.Value.Integer = 3;
  Pack(out, header);
}

void SetHeadNaxis3(vlist::CList* header) { SetHeadNaxis(header, 3); }

// ---- Date and number texts ----------------------------------------------------------

namespace {
// Appends within a buffer of high characters in total, terminator included. The search stops at
// high - 1, so at least one character is left for the terminator even if the buffer was full.
void Cat(uint32_t high, char* text, const char* add) {
  if (!high) return;
  const size_t n = strnlen(text, high - 1);
  std::snprintf(text + n, high - n, "%s", add);
}
}  // namespace

void AppendDateStr(uint32_t high, char* text, const SYSTEMTIME& t) {
  char b[24];
  // The remainders limit each number to its field's width, so the date always has 10 characters
  // and fits in b.
  std::snprintf(b, sizeof b, "%04u-%02u-%02u", t.wYear % 10000u, t.wMonth % 100u, t.wDay % 100u);
  Cat(high, text, b);
}

void AppendTimeStr(uint32_t high, char* text, const SYSTEMTIME& t) {
  char b[24];
  // Milliseconds appear only when they aren't 0: 12:05:09 but 12:05:09.250.
  if (t.wMilliseconds)
    std::snprintf(b, sizeof b, "%02u:%02u:%02u.%03u", t.wHour % 100u, t.wMinute % 100u,
                  t.wSecond % 100u, t.wMilliseconds % 1000u);
  else
    std::snprintf(b, sizeof b, "%02u:%02u:%02u", t.wHour % 100u, t.wMinute % 100u, t.wSecond % 100u);
  Cat(high, text, b);
}

void AppendTimeFileStr(uint32_t high, char* text, const SYSTEMTIME& t) {
  char b[24];
  // Hyphens are used because a colon is not allowed in file names on every system.
  std::snprintf(b, sizeof b, "%02u-%02u-%02u", t.wHour % 100u, t.wMinute % 100u, t.wSecond % 100u);
  Cat(high, text, b);
}

// Unlike the Append functions this overwrites the text. Only the last two digits are kept: 7 gives
// 07 and 123 gives 23.
void Num2ToStr(uint32_t number, uint32_t high, char* text) {
  if (high) std::snprintf(text, high, "%02u", number % 100u);
}
void Num4ToStr(uint32_t number, uint32_t high, char* text) {
  if (high) std::snprintf(text, high, "%04u", number % 10000u);
}

// Both parts are cut toward zero and carry the sign of the value: -2.75 with denominator 60 gives
// -2 and -45.
void RealToFraction(double value, double denominator, int32_t* whole, int32_t* fraction) {
  const double w = std::trunc(value);
  *whole = int32_t(w);
  *fraction = int32_t(std::trunc((value - w) * denominator));
}

}  // namespace qimg
