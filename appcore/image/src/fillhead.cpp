// The card set of a new or newly exposed image.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "shell/astro.h"
#include "shell/tavo.h"
#include "devices/camdrv.h"
#include "fits/coords.h"
#include "image/pixels.h"
#include "devices/teldrv.h"
#include "runlib/os.h"

namespace qimg {

// Rebuilds an image's FITS header from a bit mask that selects the optional cards. FillFITSHead
// first brings the image's fields up to date from the settings, the connected mount and the
// camera, then writes the cards in order through CCardWriter. The order matters, because several
// cards are written from NewHeaderTexts and the NewFITS settings, which the first phase may have
// just changed. These are shared by all images, so a refresh made for one image shows in the next
// header too; NewHeaderRefreshed tells a listener about it.
TNewHeaderTexts NewHeaderTexts = {};

namespace {

constexpr double kPi = 3.14159265358979323846;

class CCardWriter {
 public:
  // Empties the list at once, so no card of the old header survives, and starts a first block so
  // that Put has somewhere to write.
  explicit CCardWriter(vlist::CList* header) : header_(header) {
    header_->DisposeList();
    block_ = new CFITSHeadListElem;
    header_->Append(block_);
  }
  // Returns the zeroed card for the caller to fill in its value. A new block is begun when a
  // further card arrives, not when the last slot is used, so an exactly full block gets no empty
  // follower.
  TFITSHeadLine& Put(const char* keyword, uint32_t code, const char* comment = nullptr) {
    if (slot_ == FITSCardsPerBlock) {
      block_ = new CFITSHeadListElem;
      header_->Append(block_);
      slot_ = 0;
    }
    TFITSHeadLine& l = block_->Lines[slot_++];
    std::memset(&l, 0, sizeof l);
    // Keywords are padded with spaces to eight characters and carry no terminator: "BITPIX" is
    // followed by two spaces.
    std::memset(l.Keyword, ' ', 8);
    std::memcpy(l.Keyword, keyword, strnlen(keyword, 8));
    l.Code = code;
    if (comment) {
      std::snprintf(l.Comment, sizeof l.Comment, "%s", comment);
      l.CommentPos = 31;
    }
    return l;
  }
  void Real(const char* kw, uint32_t code, double v, const char* comment = nullptr) {
    Put(kw, code, comment).Value.Real = v;
  }
  void Integer(const char* kw, uint32_t code, int32_t v) { Put(kw, code).Value.Integer = v; }
  void Text(const char* kw, uint32_t code, const char* v, const char* comment = nullptr) {
    // The limit of 69 includes the terminator, so a text longer than 68 characters is cut.
    std::snprintf(Put(kw, code, comment).Value.Text, 69, "%s", v);
  }

 private:
  vlist::CList* header_;
  CFITSHeadListElem* block_;
  uint32_t slot_ = 0;
};

// Joins date and time with a T, the form FITS uses for date values. The buffer is emptied first
// because the helpers append to what it holds.
void DateTime(const SYSTEMTIME& t, char* out, uint32_t high) {
  out[0] = 0;
  AppendDateStr(high, out, t);
  const size_t n = std::strlen(out);
  std::snprintf(out + n, high - n, "T");
  AppendTimeStr(high, out, t);
}

// Splits degrees into whole degrees, minutes and seconds, with the sign moved into the side:
// 13.5125 as a longitude gives 13deg, then 0.5125 * 60 = 30.75 so 30min, then 0.0125 * 3600 =
// 45.00sec East. Zero counts as East or North.
void SiteComment(double v, bool longitude, char* out, size_t high) {
  const double a = std::fabs(v);
  const int32_t d = int32_t(a);
  const int32_t m = int32_t((a - d) * 60.0);
  const double s = (a - d - m / 60.0) * 3600.0;
  const char* side = longitude ? (v >= 0 ? "East" : "West") : (v >= 0 ? "North" : "South");
  std::snprintf(out, high, " %ddeg %dmin %.2fsec %s", d, m, s, side);
}

// A text from a device or a file name as a FITS value: printable ASCII, any
// other byte as '?'. Whether the text changed.
bool CopyASCII(char* to, size_t size, const char* from) {
  char t[128];
  size_t n = 0;
  for (; from[n] && n + 1 < size && n + 1 < sizeof t; ++n) {
    const unsigned char c = static_cast<unsigned char>(from[n]);
    t[n] = c >= 0x20 && c < 0x7F ? char(c) : '?';
  }
  t[n] = 0;
  // Compared after filtering and shortening, so the same device text arriving again counts as
  // unchanged even if it held replaced bytes. At most the smaller of size and 128, less one,
  // characters are kept.
  if (std::strcmp(to, t) == 0) return false;
  std::memcpy(to, t, n + 1);
  return true;
}

}  // namespace

void (*NewHeaderRefreshed)() = nullptr;

// Without the application object the mask is 0, which leaves just the cards written regardless of
// it.
void CPixels::FillFITSDefaultHead() {
  const appcore::CTAVO* app = appcore::PTAVO;
  FillFITSHead(app ? app->settings.NewFITS.DefinedHeaders : 0);
}

void CPixels::FillFITSHead(uint64_t mask) { FillFITSHead(mask, 0); }

// own uses the same bit numbers as mask and marks values the image already holds, which the
// settings must not overwrite: bit 31 keeps PixelSizeX. With a mask of 0 the update phase is
// skipped and the image's fields stay as they are.
void CPixels::FillFITSHead(uint64_t mask, uint64_t own) {
  appcore::CTAVO* app = appcore::PTAVO;
  auto mine = [&](int b) { return (own >> b) & 1u; };
  // The centre counts as the image's own only if both RA and Dec are, so one coordinate is not
  // paired with another source's.
  const bool ownCentre = mine(12) && mine(13);
  bool refreshed = false;
  if (app && mask) {
    appcore::TNewFITSSettings& nf = app->settings.NewFITS;
    double v;
    const uint64_t autoUpdate = nf.AutoUpdateHeaders;
    auto update = [&](int b) { return (autoUpdate >> b) & 1u; };
    qteldrv::CDriver* mount = app->telescopeDriver;
    qcamdrv::CDriver* camera = app->imagerDriver;
    // The centre comes from the image itself, else from a connected mount if automatic update is
    // on, else from the stored texts. The first two also rewrite the texts, since the RA and DEC
    // cards are written from those.
    if (ownCentre) {
      qcat::RAToStr(RA, sizeof NewHeaderTexts.RA - 1, NewHeaderTexts.RA, qcat::cfColons);
      qcat::DecToStr(Dec, sizeof NewHeaderTexts.Dec - 1, NewHeaderTexts.Dec, qcat::cfColons);
    } else if (update(12) && mount && mount->IsConnected()) {
      refreshed = true;
      // The connected mount tells where the image was taken.
      RA = mount->State.RA;
      Dec = mount->State.Dec;
      Azimuth = mount->State.Azimuth;
      Altitude = mount->State.Altitude;
      Airmass = appcore::AltToAirMass(Altitude);
      qcat::RAToStr(RA, sizeof NewHeaderTexts.RA - 1, NewHeaderTexts.RA, qcat::cfColons);
      qcat::DecToStr(Dec, sizeof NewHeaderTexts.Dec - 1, NewHeaderTexts.Dec, qcat::cfColons);
    } else {
      // The texts hold hours and degrees, the fields radians: 6 hours become 6 * pi / 12 = pi / 2.
      // A text that does not parse leaves the field alone.
      if (ParseSexagesimal(&v, sizeof NewHeaderTexts.RA, NewHeaderTexts.RA)) RA = v * kPi / 12.0;
      if (ParseSexagesimal(&v, sizeof NewHeaderTexts.Dec, NewHeaderTexts.Dec)) Dec = v * kPi / 180.0;
    }
    // A mount has already supplied its own altitude and azimuth. Otherwise they are computed for
    // the start of the exposure, provided that neither coordinates nor site hold their
    // out-of-range markers for unset and the start is known.
    if (!ownCentre && !(update(12) && mount && mount->IsConnected()) && RA != -1.0 && Dec != 91.0 &&
        nf.Latitude != 91.0 && nf.Longitude != 361.0 && ExposureBegin.wYear) {
      double ha, alt, az;
      appcore::RADecToAltAz(RA, Dec, nf.Longitude, std::sin(nf.Latitude), std::cos(nf.Latitude),
                            os::SystemTimeToJD(ExposureBegin), &ha, &alt, &az);
      Altitude = alt;
      Azimuth = az;
      Airmass = appcore::AltToAirMass(alt);
    }
    // Must run before PixelSizeX and PixelSizeY are taken from the settings below. A camera value
    // of 3760 is stored as 3.76.
    if (update(31) && camera) {
      refreshed = true;
      // The imaging camera's pixels, in micrometres, become the settings' too.
      nf.PixelWidth = camera->PixelWidth * 0.001;
      nf.PixelDepth = camera->PixelDepth * 0.001;
    }
    if (!mine(31)) PixelSizeX = nf.PixelWidth;
    if (!mine(32)) PixelSizeY = nf.PixelDepth;
    if (mask & (uint64_t(1) << 21) && ImageType == itObject && update(21))
      refreshed |= CopyASCII(nf.Object, sizeof nf.Object, app->settings.Imager.Light.FileName);
    if (mask & (uint64_t(1) << 23) && update(23) && camera)
      refreshed |= CopyASCII(nf.Instrument, 64, camera->Description);
    // These fields follow the settings even when the mask leaves their cards out, as long as some
    // bit of it is set.
    if (!mine(30)) FocalLength = nf.FocalLength;
    if (!mine(27)) Longitude = nf.LongitudeDeg;
    if (!mine(28)) Latitude = nf.LatitudeDeg;
    if (!mine(29)) Elevation = nf.Elevation;
    if (mask & (uint64_t(1) << 25) && nf.AutoUpdateHeaders & (uint64_t(1) << 25))
      refreshed |= CopyASCII(NewHeaderTexts.Origin, sizeof NewHeaderTexts.Origin, "TAVO Version 3.35 64bit (x64)");
  }
  CCardWriter w(&Header);
  const bool color = IsColor();
  const uint32_t bytes = BytesPerPixel == 4 ? 4 : 2;
  w.Put("SIMPLE", fkSimple).Value.Logical = 1;
  w.Integer("BITPIX", fkBitpix, int32_t(8 * bytes));
  w.Integer("NAXIS", fkNaxis, color ? 3 : 2);
  w.Integer("NAXIS1", fkNaxis1, Width);
  w.Integer("NAXIS2", fkNaxis2, Depth);
  if (color) w.Integer("NAXIS3", fkNaxis3, 3);
  // FITS integers are signed here, so the offset maps them to unsigned pixels: a stored -32768
  // reads as 0 and 32767 as 65535.
  w.Real("BZERO", fkBzero, bytes == 4 ? 2147483648.0 : 32768.0);
  w.Real("BSCALE", fkBscale, 1.0);
  w.Real("DATAMAX", fkDataMax, double(DataMax));
  auto bit = [&](int b) { return (mask >> b) & 1u; };
  char t[80];
  const bool begun = ExposureBegin.wYear != 0;  // an unknown start writes no date
  if (bit(0)) w.Real("EXPTIME", fkExpTime, ExposureTime, " seconds");
  if (bit(1)) w.Real("EXPOSURE", fkExposure, ExposureTime, " seconds");
  if (bit(4) && Gain > 0) w.Real("GAIN", fkGain, Gain, " e-/ADU");
  if (bit(2)) w.Integer("XBINNING", fkXBinning, int32_t(XBinning));
  if (bit(3)) w.Integer("YBINNING", fkYBinning, int32_t(YBinning));
  if (bit(5)) w.Text("FILTER", fkFilter, Filter);
  // -274 lies below absolute zero, so it can mark an unknown temperature.
  if (bit(6) && Temperature != -274.0) w.Real("CCD-TEMP", fkCcdTemp, Temperature, " deg. Celsius");
  if (bit(7) && begun) {
    t[0] = 0;
    AppendTimeStr(sizeof t, t, ExposureBegin);
    w.Text("UT", fkUT, t, " begin of exposure");
  }
  if (bit(8) && begun) {
    DateTime(ExposureBegin, t, sizeof t);
    w.Text("DATE-OBS", fkDateObs, t, " begin of exposure");
  }
  if (bit(9) && begun) w.Real("JD", fkJD, os::SystemTimeToJD(ExposureBegin), " begin of exposure");
  if (bit(10) && begun) {
    DateTime(ExposureBegin, t, sizeof t);
    w.Text("DATE-BEG", fkDateBeg, t);
  }
  if (bit(11) && ExposureEnd.wYear != 0) {
    DateTime(ExposureEnd, t, sizeof t);
    w.Text("DATE-END", fkDateEnd, t);
  }
  // The range test also guards the index into ImageTypeTexts.
  if (bit(20) && ImageType >= itObject && ImageType <= itBias)
    w.Text("IMAGETYP", fkImageTyp, ImageTypeTexts[ImageType]);
  if (bit(12)) w.Text("RA", fkRA, NewHeaderTexts.RA);
  if (bit(13)) w.Text("DEC", fkDec, NewHeaderTexts.Dec);
  if (bit(31) && PixelSizeX > 0) w.Real("XPIXSIZE", fkXPixSize, PixelSizeX);
  if (bit(32) && PixelSizeY > 0) w.Real("YPIXSIZE", fkYPixSize, PixelSizeY);
  if (bit(30) && FocalLength > 0) w.Real("FOCALLEN", fkFocalLen, FocalLength);
  // Without the application object the selected text cards are still written, with empty values.
  const appcore::TNewFITSSettings* nf = app ? &app->settings.NewFITS : nullptr;
  if (bit(21) && ImageType == itObject) w.Text("OBJECT", fkObject, nf ? nf->Object : "");
  if (bit(22)) w.Text("TELESCOP", fkTelescop, nf ? nf->Telescope : "");
  if (bit(23)) w.Text("INSTRUME", fkInstrume, nf ? nf->Instrument : "");
  if (bit(24)) w.Text("OBSERVER", fkObserver, nf ? nf->Observer : "");
  if (bit(25)) w.Text("ORIGIN", fkOrigin, NewHeaderTexts.Origin);
  if (bit(26)) w.Text("OBSERVAT", fkObservat, nf ? nf->Observatory : "");
  if (bit(27) && Longitude != 361.0) {
    SiteComment(Longitude, true, t, sizeof t);
    w.Real("LONG-OBS", fkLongObs, Longitude, t);
  }
  if (bit(28) && Latitude != 91.0) {
    SiteComment(Latitude, false, t, sizeof t);
    w.Real("LAT--OBS", fkLatObs, Latitude, t);
  }
  if (bit(29) && Elevation != -1.0) w.Real("ELEV-OBS", fkElevObs, Elevation, " meters above sea level");
  // Azimuth and Altitude are held in radians and converted here, so pi / 4 is written as 45;
  // Longitude and Latitude above are already in degrees.
  if (bit(33) && Azimuth != 361.0) w.Real("AZIMUTH", fkAzimuth, Azimuth * 180.0 / kPi);
  if (bit(34) && Altitude != 91.0) w.Real("ALTITUDE", fkAltitude, Altitude * 180.0 / kPi);
  if (bit(35) && Airmass > 0) w.Real("AIRMASS", fkAirmass, Airmass);
  w.Put("END", fkEnd);
  // Called last, when the header is complete, and at most once however many values changed.
  if (refreshed && NewHeaderRefreshed) NewHeaderRefreshed();
}

}  // namespace qimg
