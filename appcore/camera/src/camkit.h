// Small helpers the camera windows share: sizes in dialog pixels scaled to
// the screen, and a driver's yes/no parameters (false when it cannot say).
#pragma once

#include <cstdint>

#include "shell/tavo.h"
#include "basetools/vcom.h"
#include "devices/camdrv.h"
#include "camera/interimage.h"
#include "fits/coords.h"
#include "views/vcont.h"
#include "views/vcore.h"
#include "views/vlayout.h"

namespace qcamtool {

inline constexpr auto& Sx = vlayout::ScaleX;
inline constexpr auto& Sy = vlayout::ScaleY;
// The camera windows' rectangles are given at 96 dpi.
inline constexpr auto& Rect = vlayout::Scaled;

// A declination (radians) into degree, minute and second boxes and back;
// between 0 and -1 degree the degree box shows "-0".
inline void DeclinationToBoxes(double radians, vcont::CIntegerCountBox* d, vcont::CIntegerCountBox* m,
                               vcont::CIntegerCountBox* s) {
  int32_t w = 0, mm = 0;
  double ss = 0;
  bool negative = false;
  qcat::To60(radians * 180.0 / 3.14159265358979323846, &w, &mm, &ss, &negative);
  if (d) d->SetValue(w, negative);
  if (m) m->SetValue(mm);
  if (s) s->SetValue(int32_t(ss));
}
inline double DeclinationFromBoxes(const vcont::CIntegerCountBox* d, const vcont::CIntegerCountBox* m,
                                   const vcont::CIntegerCountBox* s) {
  const auto v = [](const vcont::CIntegerCountBox* b) { return b ? int32_t(b->GetValue()) : 0; };
  return DeclinationDegrees(v(d), v(m), v(s), d && d->IsNegative()) * 3.14159265358979323846 / 180.0;
}

// The camera's pixel size, when it reports one, into the frame and its card.
void CameraPixelSize(qcamdrv::CDriver* d, qimg::CPixels* p);

// A recording whose path names no folder would land in whatever folder the
// program was started from: the user is asked where it goes. True with an
// absolute path in path; false when the user gave none.
bool AskRecordingPath(view::CView* owner, uint32_t high, char* path);
// Frames the imager read from its camera, by their serial (never reused):
// a file from disk is none of them.
void MarkCameraFrame(const qimg::CPixels* p);
bool IsCameraFrame(const qimg::CPixels* p);

inline uint8_t Bool(qcamdrv::CDriver* d, uint32_t index) {
  uint8_t v = 0;
  return d && d->GetBooleanParameter(index, &v) && v;
}

// Cuts a log line to at most high bytes without splitting a UTF-8 character.
inline uint32_t WholeCharacters(const char* text, uint32_t length, uint32_t high) {
  if (length <= high) return length;
  uint32_t n = high;
  while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// The speed is the shift over the pulse: a pulse of nothing measures nothing,
// so a calibration asked with one is refused, with a warning, before it starts.
inline bool CalibrationPulsesRefused(const appcore::TGuideParams& p) {
  if (p.CalibratePulseRA > 0 && p.CalibratePulseDec > 0) return false;
  appcore::PTAVO->Message(appcore::mtWarning, 33, "Cannot start guiding calibration.", 47,
                          "The calibration pulses must be longer than 0 s.", 0, nullptr);
  return true;
}

}  // namespace qcamtool
