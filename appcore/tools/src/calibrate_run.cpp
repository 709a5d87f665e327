// The calibration of one image by the calibration settings, and the question
// whether an image is one of the frames those settings use.
#include <cstdio>
#include <cstring>

#include "shell/tavo.h"
#include "image/calibrate.h"
#include "image/pixels.h"
#include "tools/calibrate.h"

namespace appcore {

namespace {

const char kNoDark[] = "Cannot calibrate image, dark frame image not defined";
const char kNoFlat[] = "Cannot calibrate image, no flat field image defined";

// A null target is accepted, so callers may pass *result unchecked. The text goes through "%s", so
// a percent sign in it stays plain text, and snprintf cuts it to the size of OperationNote with
// the ending zero kept.
void SetNote(qimg::CPixels* p, const char* text) {
  if (p) std::snprintf(p->OperationNote, sizeof p->OperationNote, "%s", text);
}

}  // namespace

// Runs the dark step, then the flat step on whatever the dark step left. On entry *result may be
// null, the image itself or another image, and the median branch treats these three cases
// differently.
void CTAVO::Calibrate(qimg::CPixels* image, qimg::CPixels** result) {
  if (!image || !result) return;
  const uint32_t o = uint32_t(settings.Calibration.Options);
  const bool dark = o & qtool::caDark, dark2 = o & qtool::caTwoDarks, flat = o & qtool::caFlat, flat2 = o & qtool::caTwoFlats;
  const uint16_t threshold = uint16_t(settings.Calibration.HDRThreshold);
  // Reporting does not end the run by itself: in the separate steps below, a missing dark frame is
  // reported and the flat step still goes ahead.
  auto error = [&](const char* text, uint32_t high) { Message(mtError, high, text, 0, nullptr, 0, nullptr); };

  // Both pairs of frames: one pass, whatever the median radio says.
  if (dark && dark2 && flat && flat2) {
    if (!darkFrame || !loGainDarkFrame) return error(kNoDark, sizeof kNoDark - 1);
    if (!flatFrame || !loGainFlatFrame) return error(kNoFlat, sizeof kNoFlat - 1);
    if (qimg::DarkFLat2(image, darkFrame, loGainDarkFrame, flatFrame, loGainFlatFrame, result, threshold))
      SetNote(*result, "calibrated");
    // Leaving here keeps the separate steps from correcting the same image a second time.
    return;
  }

  bool darkDone = false;
  if (dark) {
    uint8_t ok = 0;
    if (dark2) {
      if (darkFrame && loGainDarkFrame)
        ok = qimg::Dark2(image, darkFrame, loGainDarkFrame, result, threshold);
      else
        error(kNoDark, sizeof kNoDark - 1);
    } else if (darkFrame) {
      ok = qimg::Dark(image, darkFrame, result);
    } else {
      error(kNoDark, sizeof kNoDark - 1);
    }
    // Both parts are needed, because current is taken from *result and dereferenced in the median
    // branch.
    darkDone = ok && *result;
  }
  // A refused dark step leaves the flat step the image itself.
  qimg::CPixels* current = darkDone ? *result : image;

  const char* flatNote = nullptr;
  if (flat) {
    if (o & qtool::caMedian) {
      const int32_t r = settings.Calibration.MedianRadius, offset = settings.Calibration.MedianOffset;
      // The filter window is 2r + 1 pixels wide and must fit both ways: a radius of 5 needs at
      // least 11 columns and 11 rows. The 64-bit product keeps a huge radius from overflowing. A
      // radius that does not fit leaves the image unfiltered and the note unset.
      const bool fits = r >= 1 && 2 * int64_t(r) + 1 <= current->Width && 2 * int64_t(r) + 1 <= current->Depth;
      if (fits) {
        qimg::CPixels* done = nullptr;
        // Here current and *result are the same image, so the filter works in place and *result
        // needs no new value.
        if (darkDone || *result == image) {
          done = current->Median(nullptr, nullptr, r, offset, 1000, true, false);
        } else if (!*result) {
          done = image->Median(nullptr, nullptr, r, offset, 1000, true, true);
          *result = done;
        } else {
          // Another target takes a copy of the image and is filtered in place.
          // The target is an image of its own: it keeps its name, or saving it overwrites the source.
          char path[sizeof image->Path];
          std::memcpy(path, (*result)->Path, sizeof path);
          // Number and Path are both read before Copy and put back after it.
          const uint32_t number = (*result)->Number;
          (*result)->Copy(image);
          std::memcpy((*result)->Path, path, sizeof path);
          (*result)->Number = number;
          done = (*result)->Median(nullptr, nullptr, r, offset, 1000, true, false);
        }
        if (done) flatNote = "image median subtracted";
      }
    } else {
      // After a dark step, source and target are the same image, the one *result already names.
      // Without it the caller's own result is the target.
      qimg::CPixels** target = darkDone ? &current : result;
      bool ok = false;
      if (flat2) {
        if (flatFrame && loGainFlatFrame)
          ok = qimg::Flat2(current, flatFrame, loGainFlatFrame, target, threshold);
        else
          error(kNoFlat, sizeof kNoFlat - 1);
      } else if (flatFrame) {
        ok = qimg::Flat(current, flatFrame, target);
      } else {
        error(kNoFlat, sizeof kNoFlat - 1);
      }
      if (ok) flatNote = "flat field applied";
    }
  }
  // Only steps that succeeded count towards the note; if neither did, the old note stays.
  if (darkDone && flatNote)
    SetNote(*result, "calibrated");
  else if (darkDone)
    SetNote(*result, "dark frame subtracted");
  else if (flatNote)
    SetNote(*result, flatNote);
}

BOOLEAN CTAVO::PixelsInUse(qimg::CPixels* image) {
  // The controls are read first, so that the options tested below are those the calibration window
  // shows now. The cast gives null when there is no such window, and the stored settings then
  // decide.
  if (auto* w = dynamic_cast<qtool::CCalibrate*>(tools[qtool::CalibrationTool])) w->ReadControls();
  const uint32_t o = uint32_t(settings.Calibration.Options);
  if (!image || !(o & qtool::caCamera)) return FALSE;
  // A second frame counts only if its pair option is set as well: with caDark but without
  // caTwoDarks, loGainDarkFrame is not in use.
  if ((o & qtool::caDark) && (image == darkFrame || ((o & qtool::caTwoDarks) && image == loGainDarkFrame))) return TRUE;
  if ((o & qtool::caFlat) && (image == flatFrame || ((o & qtool::caTwoFlats) && image == loGainFlatFrame))) return TRUE;
  return FALSE;
}

}  // namespace appcore
