// The scan of a FITS header into an image's properties (the structural values
// come from ScanFITSStructure) and the sexagesimal texts of its cards.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fits/fitshead.h"
#include "image/pixels.h"
#include "runlib/os.h"

namespace qimg {

namespace {

// Walks the lines of a FITS header and stores the value of each code it knows in the image's
// fields, converting units and texts where needed. The structural values are read first, because
// the END line uses the axis lengths for a default reference point. Exposure end, astrometry,
// field curvature and pixel scale are settled only at END, so they do not depend on the order of
// the cards. The small text parsers hand one pointer along and write a field only once its digits
// have been read.
constexpr double kPi = 3.14159265358979323846;

}  // namespace

namespace {

// Digits with an optional sign, separator, minutes, separator, seconds.
bool ParseAngle(const char* text, double* value) {
  const char* p = text;
  while (*p == ' ') ++p;
  if (!((*p >= '0' && *p <= '9') || *p == '+' || *p == '-')) return false;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  auto digits = [](const char*& q, double* v) {
    if (*q < '0' || *q > '9') return false;
    double r = 0;
    while (*q >= '0' && *q <= '9') r = r * 10 + (*q++ - '0');
    *v = r;
    return true;
  };
  double d, m, s;
  // One character must follow the digits, and whatever it is, it is skipped as the separator;
  // "12:30:36" and "12 30 36" read alike.
  if (!digits(p, &d) || !*p) return false;
  ++p;
  if (!digits(p, &m) || !*p) return false;
  ++p;
  if (!digits(p, &s)) return false;
  if (*p == '.') {
    ++p;
    double f = 0.1;
    while (*p >= '0' && *p <= '9') {
      s += (*p++ - '0') * f;
      f /= 10;
    }
  }
  // The sign is applied to the finished sum, so it survives zero degrees: "-00:30:00" gives -0.5,
  // and "-12:30:36" gives -(12 + 0.5 + 0.01) = -12.51.
  const double v = d + m / 60.0 + s / 3600.0;
  *value = negative ? -v : v;
  return true;
}

bool Digits(const char*& p, int32_t* v) {
  if (*p < '0' || *p > '9') return false;
  int64_t r = 0;
  while (*p >= '0' && *p <= '9') {
    r = r * 10 + (*p++ - '0');
    // Stopping here keeps a long run of digits from overflowing; the output is then left
    // unwritten.
    if (r > 1000000) return false;
  }
  *v = int32_t(r);
  return true;
}

// Three digit runs, each after one separator character, into the fields;
// stops at the first that does not start with a digit. TRUE when all three read.
bool ThreeFields(const char*& p, WORD* a, WORD* b, WORD* c) {
  WORD* fields[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    if (i) {
      if (!*p) return false;
      ++p;
    }
    int32_t v;
    // Fields read before the failure keep their new values: "2024-05" sets year and month and
    // leaves the day alone.
    if (!Digits(p, &v)) return false;
    *fields[i] = WORD(v);
  }
  return true;
}

// Hours, minutes, seconds with fraction into the time fields.
void ParseTime(const char*& p, SYSTEMTIME* t) {
  if (!ThreeFields(p, &t->wHour, &t->wMinute, &t->wSecond)) return;
  t->wMilliseconds = 0;
  if (*p == '.') {
    ++p;
    double f = 0, scale = 0.1;
    while (*p >= '0' && *p <= '9') {
      f += (*p++ - '0') * scale;
      scale /= 10;
    }
    // The small addend keeps a sum just below a whole millisecond from being cut to the one
    // before. Further digits are dropped: .1239 gives 123.
    t->wMilliseconds = WORD(int(f * 1000.0 + 1e-6));
  }
}

void ParseDate(const char* text, SYSTEMTIME* t) {
  const char* p = text;
  while (*p == ' ') ++p;
  if (!ThreeFields(p, &t->wYear, &t->wMonth, &t->wDay)) return;
  // Without a T straight after the day, the time fields stay as they were.
  if (*p == 'T') {
    ++p;
    ParseTime(p, t);
  }
}

}  // namespace

BOOLEAN ParseSexagesimal(double* value, uint32_t high, const char* text) {
  char buf[80];
  // The text need not be terminated: at most high characters are looked at, and never more than
  // the 79 that leave room for the zero.
  const uint32_t n = uint32_t(strnlen(text, high < sizeof buf - 1 ? high : sizeof buf - 1));
  std::memcpy(buf, text, n);
  buf[n] = 0;
  return ParseAngle(buf, value) ? TRUE : FALSE;
}

BOOLEAN ScanFITSHead(vlist::CList* header, TFITSStructure* s, CPixels* img) {
  if (!ScanFITSStructure(header, s)) return FALSE;
  double matrix[6] = {1, 0, 0, 0, 1, 0};
  // NAN marks a reference point the header did not give, since 0 is a possible coordinate.
  double x0 = NAN, y0 = NAN;
  double curvature[20] = {};
  if (img) {
    img->ExposureTime = 0;
    img->ExposureBegin = SYSTEMTIME{};
    img->ExposureEnd = SYSTEMTIME{};
    img->Temperature = -274;
    img->Filter[0] = 0;
    img->RA = -1;
    img->Dec = 91;
    img->ImageType = itUnknown;
    img->Gain = 0;
    img->DataMax = 65535;
    img->SecPixX = img->SecPixY = 0;
    img->XBinning = img->YBinning = 1;
  }
  // An exposure time of 0 is also the default, so a flag tells whether a card gave it.
  bool exposureRead = false;
  CFITSHeadListElem* e = nullptr;
  for (bool more = header->GetFirst(&e); more; more = header->GetNext(&e)) {
    for (TFITSHeadLine& l : e->Lines) {
      const uint32_t c = l.Code;
      const double r = l.Value.Real;
      const int32_t iv = l.Value.Integer;
      if (c == fkEnd) {
        if (img) {
          // The end is derived only if no card gave it and both begin and duration are known;
          // 43200 seconds add half a day.
          if (img->ExposureEnd.wYear == 0 && exposureRead && img->ExposureBegin.wYear != 0) {
            const double jd = os::SystemTimeToJD(img->ExposureBegin) + img->ExposureTime / 86400.0;
            os::JDToSystemTime(jd, &img->ExposureEnd);
          }
          // Exact comparison works because the defaults are exact. A header that spells out the
          // identity counts as one without a matrix.
          bool identity = matrix[0] == 1 && matrix[1] == 0 && matrix[2] == 0 && matrix[3] == 0 &&
                          matrix[4] == 1 && matrix[5] == 0;
          if (!identity) {
            if (!img->Astrometry) img->Astrometry = new qcat::CAstrometryData;
            qcat::CAstrometryData* a = img->Astrometry;
            // A missing reference point becomes the middle of the axis: 1024 pixels give 512.
            a->X0 = std::isnan(x0) ? (s->naxis1 > 0 ? s->naxis1 / 2.0 : 0) : x0;
            a->Y0 = std::isnan(y0) ? (s->naxis2 > 0 ? s->naxis2 / 2.0 : 0) : y0;
            a->A = matrix[0]; a->B = matrix[1]; a->C = matrix[2];
            a->D = matrix[3]; a->E = matrix[4]; a->F = matrix[5];
          }
          bool any = false;
          for (double v : curvature) any = any || v != 0;
          if (any) {
            if (!img->FieldCurvature) img->FieldCurvature = new CFieldCurvatureData;
            std::memcpy(img->FieldCurvature->Coef, curvature, sizeof curvature);
          }
          const double k = 180.0 / kPi * 3600.0;
          // A scale from a card wins; the negated test also catches NaN. Pixel size 9, binning 2
          // and focal length 1000 give atan2(0.018, 1000) * 206264.8, about 3.71 arc seconds.
          if (!(img->SecPixX > 0) && img->FocalLength > 0 && img->PixelSizeX > 0)
            img->SecPixX = std::atan2(img->XBinning * img->PixelSizeX * 0.001, img->FocalLength) * k;
          if (!(img->SecPixY > 0) && img->FocalLength > 0 && img->PixelSizeY > 0)
            img->SecPixY = std::atan2(img->YBinning * img->PixelSizeY * 0.001, img->FocalLength) * k;
        }
        return TRUE;
      }
      if (!img) continue;
      double angle;
      switch (c) {
        case 10: img->Gain = r; break;
        case 11: case 13: case 15: case 17: case 19: if (iv > 0) img->XBinning = uint32_t(iv); break;
        case 12: case 14: case 16: case 18: case 20: if (iv > 0) img->YBinning = uint32_t(iv); break;
        case 21:
          // The range is limited before the conversion, as a double too large for the integer type
          // has no defined result; 65534.6 rounds to 65535.
          img->DataMax = r <= 0 ? 0 : r >= 4294967295.0 ? 4294967295u : uint32_t(r + 0.5);
          break;
        case 22: case 25: case 28: img->SecPixX = img->SecPixY = r; break;
        case 23: case 26: case 29: img->SecPixX = r; break;
        case 24: case 27: case 30: img->SecPixY = r; break;
        case 31: img->FocalLength = r; break;
        case 32: case 34: img->PixelSizeX = r; break;
        case 33: case 35: img->PixelSizeY = r; break;
        case 36: case 37: img->ExposureTime = r; exposureRead = true; break;
        case 38: if (r > 0) os::JDToSystemTime(r, &img->ExposureBegin); break;
        case 39: img->Temperature = r; break;
        case 40: case 42: img->Azimuth = r * kPi / 180.0; break;
        case 41: case 43: img->Altitude = r * kPi / 180.0; break;
        case 44: img->Airmass = r; break;
        case 45: case 48: img->Longitude = r; break;
        case 46: case 49: img->Latitude = r; break;
        case 47: img->Elevation = r; break;
        case 59: x0 = r; break;
        case 60: y0 = r; break;
        case 87: {
          char t[33];
          const char* p = l.Value.Text;
          while (*p == ' ') ++p;
          std::snprintf(t, sizeof t, "%s", p);
          for (char* q = t; *q; ++q) *q = char(std::toupper(uint8_t(*q)));
          // Trailing blanks must go before the exact comparison below; a text that matches no
          // entry leaves itUnknown.
          for (size_t n = std::strlen(t); n && t[n - 1] == ' ';) t[--n] = 0;
          img->ImageType = itUnknown;
          for (uint32_t i = 1; i < 5; ++i)
            if (std::strcmp(t, ImageTypeTexts[i]) == 0) img->ImageType = TImageType(i);
          break;
        }
        case 94: case 96: case 98:
          // Right ascension texts are in hours, hence 12 and not 180: 6 hours give pi / 2. A text
          // that does not parse leaves the field alone.
          if (ParseAngle(l.Value.Text, &angle)) img->RA = angle * kPi / 12.0;
          break;
        case 95: case 97: case 99:
          if (ParseAngle(l.Value.Text, &angle)) img->Dec = angle * kPi / 180.0;
          break;
        case 100: case 102: case 104: img->RA = r * kPi / 180.0; break;
        case 101: case 103: case 105: img->Dec = r * kPi / 180.0; break;
        case 106: if (ParseAngle(l.Value.Text, &angle)) img->Latitude = angle; break;
        case 107: if (ParseAngle(l.Value.Text, &angle)) img->Longitude = angle; break;
        case 108: case 110: {
          const char* p = l.Value.Text;
          while (*p == ' ') ++p;
          // A text without T sets only the time fields, so a date from another card is kept,
          // whichever of the two comes first.
          if (std::strchr(p, 'T')) ParseDate(p, &img->ExposureBegin);
          else ParseTime(p, &img->ExposureBegin);
          break;
        }
        case 109: case 111: ParseDate(l.Value.Text, &img->ExposureBegin); break;
        case 112: ParseDate(l.Value.Text, &img->ExposureEnd); break;
        case 113: std::snprintf(img->Filter, sizeof img->Filter, "%s", l.Value.Text); break;
        default:
          // Codes 61 to 66 fill A to F in order, and 67 to 86 the twenty curvature coefficients.
          if (c >= 61 && c <= 66) matrix[c - 61] = r;
          else if (c >= 67 && c <= 86) curvature[c - 67] = r;
          break;
      }
    }
  }
  // The list ran out without an END line: fields already set stay set, but nothing was derived.
  return FALSE;
}

}  // namespace qimg
