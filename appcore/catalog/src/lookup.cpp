// Catalogue identifier look-up and the re-keying of a plate's stars for the
// image view and for matching.
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"
#include "catalog/catalog.h"
#include "fits/coords.h"
#include "runlib/FIO.h"

namespace qcat {

namespace {

using detail::BE32;
using detail::Deg;
using detail::LE16;
using detail::LE32;
using detail::LE64;
using detail::Pi;


std::string Fmt(const char* f, double v) {
  char t[64];
  std::snprintf(t, sizeof t, f, v);
  return t;
}

// A whole decimal number, nothing else; FALSE otherwise.
bool ParseNumber(const std::string& s, uint64_t* v) {
  // Eighteen digits stay below 2^64, so the loop needs no overflow check. Signs and blanks fail
  // too, and *v is set only on success.
  if (s.empty() || s.size() > 18) return false;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + uint64_t(c - '0');
  }
  *v = n;
  return true;
}

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) a++;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) b--;
  return s.substr(a, b - a);
}

// How one catalogue is looked up: its type code, the word to strip from a typed name, how many
// typed characters count, and the length of a record in bytes.
struct TLookup {
  int32_t type;
  const char* word;
  uint32_t nameChars;
  uint32_t record;
};

// Reads the record of the typed name; the zone-number text as typed and the
// record, or FALSE for an empty text.
bool ReadRecord(const TLookup& k, uint32_t folderHigh, const char* folderText, uint32_t nameHigh,
                const char* name, std::string* typed, std::vector<uint8_t>* record) {
  if (!name) return false;
  // Reads no further than the smaller of the two limits, so the name need not be terminated within
  // them.
  std::string n(name, strnlen(name, nameHigh < k.nameChars ? nameHigh : k.nameChars));
  // The catalogue words are in capitals, so this lets a name typed in small letters match. The
  // cast matters because toupper is undefined for negative char values.
  for (char& c : n) c = char(std::toupper(static_cast<unsigned char>(c)));
  const size_t w = n.find(k.word);
  // The word has to go before the dash is searched for, since "USNO-A2.0" holds a dash itself.
  // "usno-a2.0 0750-00000012" becomes "0750-00000012".
  if (w != std::string::npos) n.erase(w, std::strlen(k.word));
  n = Trim(n);
  const size_t dash = n.find('-');
  if (dash == std::string::npos) return false;
  *typed = n;
  // The zone is a number in the catalogue's range: the typed text never
  // becomes part of a path.
  uint64_t zone = 0, number = 0;
  if (!ParseNumber(Trim(n.substr(0, dash)), &zone) || !ParseNumber(Trim(n.substr(dash + 1)), &number))
    return false;
  // Stars are numbered from 1 within a zone, and zero would make the offset below wrap around.
  if (number == 0) return false;
  std::string folder(folderText ? std::string(folderText, strnlen(folderText, folderHigh)) : "");
  if (!folder.empty() && folder.back() != '/') folder += '/';
  char zt[8];
  std::string path;
  switch (k.type) {
    case ctUCAC4:
      // Zones run from 1 to 900 and are padded to three digits, so zone 7 opens u4b/z007 under the
      // folder.
      if (zone < 1 || zone > 900) return false;
      std::snprintf(zt, sizeof zt, "%03u", unsigned(zone));
      path = folder + "u4b/z" + zt;
      break;
    case ctUCAC5:
      if (zone < 1 || zone > 900) return false;
      std::snprintf(zt, sizeof zt, "%03u", unsigned(zone));
      path = folder + "z" + zt;
      break;
    case ctUSNOA2:
      // Zone names are multiples of 75 from 0 to 1725, so 750 opens zone0750.cat and 751 is
      // refused.
      if (zone > 1725 || zone % 75 != 0) return false;
      std::snprintf(zt, sizeof zt, "%04u", unsigned(zone));
      path = folder + "zone" + zt + ".cat";
      break;
    default:
      if (zone > 1799) return false;
      std::snprintf(zt, sizeof zt, "%04u", unsigned(zone));
      // The first three digits of the zone name the subfolder: zone 1234 is in 123/b1234.cat.
      path = folder + std::string(zt, 3) + "/b" + zt + ".cat";
      break;
  }
  HANDLE h = FIO::OpenReadA(uint32_t(path.size()), path.c_str(), 1);
  if (h == INVALID_HANDLE_VALUE) return false;
  const uint64_t size = FIO::Size(h);
  // All ones is the failure value of the size query. Dividing the size, rather than multiplying
  // the number, cannot overflow and ignores a cut-off last record: 200 bytes hold two 78-byte
  // records.
  bool ok = size != 0xFFFFFFFFFFFFFFFFull && number <= size / k.record;
  if (ok) {
    record->resize(k.record);
    // With 78-byte records, star 3 starts at byte 156.
    FIO::Seek(h, (number - 1) * k.record);
    ok = FIO::RdBin(h, k.record, record->data(), k.record) == k.record;
  }
  FIO::Close(h);
  return ok;
}

void Line(std::string& out, const char* label, const std::string& value) {
  out += label;
  out += value;
  out += "\r\n";
}

std::string RAText(double ra) {
  char t[48];
  RAToStr(ra, sizeof t - 1, t, cfBlanks);
  return t;
}
std::string DecText(double dec) {
  char t[48];
  DecToStr(dec, sizeof t - 1, t, cfBlanks);
  return t;
}

// Takes radians and writes four lines. The labels must come in this order: R.A. and Dec. in
// sexagesimal form, then both in decimal degrees.
void Positions(std::string& out, const char* const labels[4], double ra, double dec) {
  Line(out, labels[0], RAText(ra));
  Line(out, labels[1], DecText(dec));
  Line(out, labels[2], Fmt("%.7f", ra / Deg));
  Line(out, labels[3], Fmt("%.7f", dec / Deg));
}

// The raw integer is compared with the catalogue's "no value" marker before scaling, which keeps
// the test exact.
std::string MagOrNA(int v, int none, double scale, const char* f) {
  return v == none ? std::string("N/A") : Fmt(f, v * scale);
}

// The error is in hundredths, so 5 adds " (0.05)". Zero or a negative byte adds nothing.
std::string WithError(std::string mag, int8_t err) {
  if (err > 0) mag += " (" + Fmt("%.2f", err / 100.0) + ")";
  return mag;
}

std::string DescribeUCAC4(const std::string& typed, const uint8_t* r) {
  std::string o;
  Line(o, "UCAC4 id.         ", typed);
  // Angles are stored in milliarcseconds, 3600000 to the degree. The second one counts from the
  // south pole, so 324000000 is 90 degrees from it and gives declination 0.
  const double ra = int32_t(LE32(r)) / 3600000.0 * Deg;
  const double dec = int32_t(LE32(r + 4)) / 3600000.0 * Deg - Pi / 2;
  static const char* const pl[4] = {"R.A. [H M S.s]    ", "Dec. [D M S.s]    ",
                                    "R.A. [D.d]        ", "Dec. [D.d]        "};
  Positions(o, pl, ra, dec);
  Line(o, "Model fit mag.    ", MagOrNA(LE16(r + 8), 20000, 0.001, "%.3f"));
  Line(o, "Aperture mag.     ", MagOrNA(LE16(r + 10), 20000, 0.001, "%.3f"));
  Line(o, "Mag. error        ", MagOrNA(int8_t(r[12]), 99, 0.01, "%.2f"));
  // The stored motion is measured along the sky; dividing by cos(dec) turns it into a change of
  // right ascension. A stored 50 at declination 60 degrees prints as 10.0.
  Line(o, "Prop. motion R.A. ", Fmt("%.1f", LE16(r + 24) * 0.1 / std::cos(dec)));
  Line(o, "Prop. motion Dec. ", Fmt("%.1f", LE16(r + 26) * 0.1));
  Line(o, "2MASS id.         ", Fmt("%.0f", double(LE32(r + 30))));
  static const char* const tm[3] = {"2MASS J mag.      ", "2MASS H mag.      ",
                                    "2MASS K_s mag.    "};
  // The J, H and K_s magnitudes are 16-bit values from byte 34, with their error bytes from 43. A
  // missing one is marked by 0 here, but by 20000 in the APASS block below.
  for (int i = 0; i < 3; i++)
    Line(o, tm[i], WithError(MagOrNA(LE16(r + 34 + 2 * i), 0, 0.001, "%.3f"), int8_t(r[43 + i])));
  static const char* const ap[5] = {"APASS B mag.      ", "APASS V mag.      ",
                                    "APASS g mag.      ", "APASS r mag.      ",
                                    "APASS i mag.      "};
  for (int i = 0; i < 5; i++)
    Line(o, ap[i], WithError(MagOrNA(LE16(r + 46 + 2 * i), 20000, 0.001, "%.3f"), int8_t(r[56 + i])));
  return o;
}

std::string DescribeUCAC5(const std::string& typed, const uint8_t* r) {
  std::string o;
  Line(o, "UCAC5 ID            ", typed);
  char id[32];
  // Printed as an integer because a double, as used by Fmt, loses digits above 2^53.
  std::snprintf(id, sizeof id, "%" PRIu64, LE64(r));
  Line(o, "Gaia DR1 ID         ", id);
  const double ra = int32_t(LE32(r + 8)) / 3600000.0 * Deg;
  // Declination is signed from the equator in this catalogue, so no quarter turn is subtracted as
  // it is for UCAC4.
  const double dec = int32_t(LE32(r + 12)) / 3600000.0 * Deg;
  static const char* const pl[4] = {"Gaia R.A. [H M S.s] ", "Gaia Dec. [D M S.s] ",
                                    "Gaia R.A. [D.d]     ", "Gaia Dec. [D.d]     "};
  Positions(o, pl, ra, dec);
  Line(o, "Gaia R.A. err [mas] ", Fmt("%.1f", LE16(r + 16) * 0.1));
  Line(o, "Gaia Dec. err [mas] ", Fmt("%.1f", LE16(r + 18) * 0.1));
  const double c = std::cos(dec);
  // The bracketed figure is the error of the motion. Both are divided by cos(dec) so that they
  // stay comparable.
  Line(o, "Prop. motion R.A.   ",
       Fmt("%.1f", LE16(r + 32) * 0.1 / c) + " (" + Fmt("%.1f", LE16(r + 36) * 0.1 / c) + ")");
  Line(o, "Prop. motion Dec.   ",
       Fmt("%.1f", LE16(r + 34) * 0.1) + " (" + Fmt("%.1f", LE16(r + 38) * 0.1) + ")");
  static const char* const m[6] = {"Gaia DR1 G mag.     ", "UCAC model mag.     ",
                                   "NOMAD R mag.        ", "2MASS J mag.        ",
                                   "2MASS H mag.        ", "2MASS K_s mag.      "};
  for (int i = 0; i < 6; i++) Line(o, m[i], Fmt("%.3f", LE16(r + 40 + 2 * i) * 0.001));
  return o;
}

std::string DescribeUSNOA2(const std::string& typed, const uint8_t* r) {
  std::string o;
  Line(o, "USNO-A2.0 ID   ", typed);
  // This record is big-endian, unlike the other three. Angles are in hundredths of an arcsecond,
  // 360000 to the degree, and declination again counts from the south pole.
  const double ra = BE32(r) / 360000.0 * Deg;
  const double dec = BE32(r + 4) / 360000.0 * Deg - Pi / 2;
  static const char* const pl[4] = {"R.A. [H M S.s] ", "Dec. [D M S.s] ", "R.A. [D.d]     ",
                                    "Dec. [D.d]     "};
  Positions(o, pl, ra, dec);
  const uint32_t m = BE32(r + 8);
  // Both magnitudes are packed as decimal digits, in tenths. 1145132 gives red 132, printed 13.2,
  // and blue 145, printed 14.5; higher digits are ignored. Values from 251 up count as missing.
  const uint32_t red = m % 1000, blue = (m / 1000) % 1000;
  Line(o, "Red mag.       ", red >= 251 ? std::string("N/A") : Fmt("%.1f", red * 0.1));
  Line(o, "Blue mag.      ", blue >= 251 ? std::string("N/A") : Fmt("%.1f", blue * 0.1));
  return o;
}

std::string DescribeUSNOB1(const std::string& typed, const uint8_t* r) {
  std::string o;
  Line(o, "USNO-B1.0 ID      ", typed);
  const double ra = LE32(r) / 360000.0 * Deg;
  const double dec = LE32(r + 4) / 360000.0 * Deg - Pi / 2;
  static const char* const pl[4] = {"R.A. [H M S.s]    ", "Dec. [D M S.s]    ",
                                    "R.A. [D.d]        ", "Dec. [D.d]        "};
  Positions(o, pl, ra, dec);
  const uint32_t err = LE32(r + 16), pm = LE32(r + 8);
  Line(o, "R.A. err [mas]    ", Fmt("%.3f", (err % 1000) * 0.001));
  Line(o, "Dec. err [mas]    ", Fmt("%.3f", ((err / 1000) % 1000) * 0.001));
  // Each motion takes four decimal digits in steps of 0.002, offset by 10 so that negative motions
  // fit. For 50005100 the R.A. part 5100 gives 0.200 and the Dec. part 5000 gives 0.
  Line(o, "Prop. motion R.A. ", Fmt("%.3f", (pm % 10000) * 0.002 - 10));
  Line(o, "Prop. motion Dec. ", Fmt("%.3f", ((pm / 10000) % 10000) * 0.002 - 10));
  static const char* const m[5] = {"Red 1 mag.        ", "Blue 1 mag.       ",
                                   "Red 2 mag.        ", "Blue 2 mag.       ",
                                   "N mag.            "};
  // Byte offsets in the order of the labels above, which differs from the order in the record.
  // Both arrays must be changed together.
  static const int at[5] = {24, 20, 32, 28, 36};
  // The low four digits are the magnitude in hundredths, so a value ending in 1534 prints 15.34;
  // the digits above them are dropped.
  for (int i = 0; i < 5; i++) Line(o, m[i], Fmt("%.2f", (LE32(r + at[i]) % 10000) * 0.01));
  return o;
}

// Detaches every star (children first) and empties the tree.
std::vector<CStarTreeElem*> Detach(CStarTree& tree) {
  std::vector<CStarTreeElem*> out;
  out.reserve(tree.count);
  std::vector<vtree::CAVLTreeElem2*> stack;
  if (tree.root1) stack.push_back(tree.root1);
  // Post-order by a reversed pre-order (node, right, left) walk.
  std::vector<vtree::CAVLTreeElem2*> order;
  while (!stack.empty()) {
    vtree::CAVLTreeElem2* e = stack.back();
    stack.pop_back();
    order.push_back(e);
    // The left child is pushed first so that the right one is popped first. A root with children L
    // and R is visited as root, R, L, and reversed that gives L, R, root.
    if (e->left1) stack.push_back(e->left1);
    if (e->right1) stack.push_back(e->right1);
  }
  for (auto it = order.rbegin(); it != order.rend(); ++it) out.push_back(static_cast<CStarTreeElem*>(*it));
  // The tree lets go of its stars without deleting them. Until they are inserted again, the
  // returned vector holds the only pointers to them.
  tree.root1 = tree.root2 = nullptr;
  tree.count = 0;
  // Links, balances and subtree counts describe the old tree and have to be cleared before a star
  // can be inserted as a new node.
  for (CStarTreeElem* s : out) {
    s->left1 = s->right1 = s->left2 = s->right2 = nullptr;
    s->balance1 = s->balance2 = 0;
    s->descendants1 = s->descendants2 = 0;
  }
  return out;
}

// Gives a detached star new keys and puts it back. The star must not be in the tree, because
// changing keys in place would break the order.
void Reinsert(CStarTree& tree, CStarTreeElem* s, int32_t kx, int32_t ky) {
  s->KeyX = kx;
  s->KeyY = ky;
  int32_t serial = 0;
  CStarTreeElem probe;
  probe.KeyX = kx;
  probe.KeyY = ky;
  vtree::CAVLTreeElem2* e = nullptr;
  // Stars may share a pixel, so the serial tells them apart. The loop counts up to the first free
  // one: the third star on the same key pair gets serial 2.
  for (probe.KeySerial = 0; tree.Search1(&probe, &e); probe.KeySerial++) serial = probe.KeySerial + 1;
  s->KeySerial = serial;
  tree.Insert(s);
}

int32_t Clamp32(double v) {
  // Converting an out-of-range double to int32_t is undefined, so both ends are clamped first. The
  // negated comparison also sends NaN to INT32_MIN.
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return int32_t(v);
}

// Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
int32_t RoundKey(double v) {
  const double r = v > 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
  return Clamp32(r);
}

}  // namespace

// Finds the record of a typed star name in the plate's catalogue files and writes a readable
// description. A name that cannot be resolved gives an empty text, while a CatalogType outside 1
// to 4 leaves the buffer untouched.
void CCatalogPlate::LookupStar(uint32_t folderHigh, const char* folder, uint32_t nameHigh,
                               const char* name, uint32_t textHigh, char* text) {
  static const TLookup kinds[4] = {
      {ctUCAC4, "UCAC4", 16, 78}, {ctUSNOA2, "USNO-A2.0", 16, 12},
      {ctUSNOB1, "USNO-B1.0", 16, 80}, {ctUCAC5, "UCAC5", 24, 52}};
  if (CatalogType < 1 || CatalogType > 4) return;
  // The table is indexed by type, so its rows must stay in the order of the CatalogType values.
  const TLookup& k = kinds[CatalogType - 1];
  std::string typed, out;
  std::vector<uint8_t> r;
  if (ReadRecord(k, folderHigh, folder, nameHigh, name, &typed, &r)) {
    switch (CatalogType) {
      case ctUCAC4: out = DescribeUCAC4(typed, r.data()); break;
      case ctUCAC5: out = DescribeUCAC5(typed, r.data()); break;
      case ctUSNOA2: out = DescribeUSNOA2(typed, r.data()); break;
      default: out = DescribeUSNOB1(typed, r.data()); break;
    }
  }
  // textHigh is the highest index of the buffer, not its size, hence the + 1. A longer description
  // is cut and still terminated.
  if (text && textHigh) std::snprintf(text, textHigh + 1, "%s", out.c_str());
}

// Re-keys the stars to pixel positions in a view of w by h, so that a search by key finds the star
// under a point. Nothing is done if the keys already fit that size.
void CCatalogPlate::UpdateStarTreeToDisplay(int32_t w, int32_t h) {
  if (Stars.count == 0 || (uint32_t(w) == KeyedWidth && uint32_t(h) == KeyedHeight)) return;
  KeyedWidth = uint32_t(w);
  KeyedHeight = uint32_t(h);
  const double ex = MaxX - MinX, ey = MaxY - MinY;
  for (CStarTreeElem* s : Detach(Stars)) {
    // A box of zero extent puts its stars in the middle.
    const double fx = ex > 0 ? (s->X - MinX) * w / ex : w / 2.0;
    const double fy = ey > 0 ? (s->Y - MinY) * h / ey : h / 2.0;
    // Both axes are mirrored: a star at MinX gets key w and one at MaxX gets 0. With w = 800, the
    // middle of the box gets 400.
    Reinsert(Stars, s, Clamp32(w - std::floor(fx + 0.5)), Clamp32(h - std::floor(fy + 0.5)));
  }
}

// Re-keys the stars through an affine transform. A zero w or h asks for plain transformed
// coordinates, as matching needs, and skips the size check, so that call always re-keys a plate
// that has stars.
void CCatalogPlate::UpdateStarTreeToTransformation(const CAstrometryData& t, int32_t w, int32_t h,
                                                   int32_t zoom) {
  if (Stars.count == 0) return;
  if (w != 0 && h != 0 && uint32_t(w) == KeyedWidth && uint32_t(h) == KeyedHeight) return;
  KeyedWidth = uint32_t(w);
  KeyedHeight = uint32_t(h);
  // Zoom counts steps around 1:1. 0 gives 1, 3 gives 4 times, and -3 gives a quarter.
  const double scale = zoom == 0 ? 1.0 : (zoom > 0 ? zoom + 1.0 : 1.0 / (1.0 - zoom));
  for (CStarTreeElem* s : Detach(Stars)) {
    const double tx = t.A * s->X + t.B * s->Y + t.C, ty = t.D * s->X + t.E * s->Y + t.F;
    // In the view case rows are counted from the top, so y is flipped: with h = 600, a scaled y of
    // 0 gets row 599. X and Y themselves stay unchanged; only the keys move.
    if (w == 0 || h == 0)
      Reinsert(Stars, s, RoundKey(tx), RoundKey(ty));
    else
      Reinsert(Stars, s, RoundKey(tx * scale), Clamp32(double(h) - RoundKey(ty * scale) - 1));
  }
}

}  // namespace qcat
