// Guiding between the imager's own frames: the worker that measures each
// frame's shift against a reference by star triangles, the pulses that the
// shift asks for, and the arithmetic of the calibration.
//
// Threads: the worker reads the two images only between Submit and its
// answer (1134 or 1135 posted to the window); the GUI thread touches neither
// image while an answer is pending. Log lines go as 1129, sent, so that the
// text may live on the worker's stack.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "shell/workspace.h"
#include "win/base.h"

namespace qimg {
class CPixels;
}

namespace qcamtool {

constexpr UINT WM_GUIDELOG = 1129, WM_GUIDEOFFSETS = 1134, WM_GUIDENOOFFSETS = 1135;

// Keeps the centre of the image for "Guiding Frame" 2 to 4 (1/2, 1/4, 1/8 of
// each side) when it is at least 256 x 256 pixels.
void CropGuidingFrame(qimg::CPixels* image, uint32_t guidingFrame);

// The shift of current against reference (mean current minus reference of
// the matched stars). Finds what each image lacks of stars and triangles;
// log receives the failure lines. stop, when set, is polled between steps.
// A calibration step matches with the flux test and words its failures as
// the calibration does (what to lengthen or shorten).
using TGuideLog = void (*)(void* context, const char* text);
bool MeasureShift(qimg::CPixels* reference, qimg::CPixels* current, bool calibration, TGuideLog log,
                  void* context, HANDLE stop, double* dx, double* dy);

// The pulses (seconds) that correct a measured shift of (x, y) pixels, and
// the values the guide graph shows for them.
struct TGuidePulses {
  double ra, dec;
  double graphRA, graphDec;
};
TGuidePulses InterImagePulses(double x, double y, const appcore::TGuideParams& p, uint32_t options);

// What the window does with one worker answer: the correction to send (the
// pulse executor's), the sample for the guide graph, the sound. The counts of
// failed and skipped frames in a row are kept here.
struct TGuideStep {
  bool move = false;    // send ra, dec
  bool graph = false;   // add (graphRA, graphDec) to the guide graph
  bool sound = false;   // play the guide sound
  bool nextDither = false;  // draw the next dither pair
  TGuidePulses pulses{0, 0, 0, 0};
};
class CInterImageGuide {
 public:
  int32_t starLost = 0, longPulses = 0;
  // 1134: offsets (x, y) measured; dither, the current dither pair, is added
  // when dithering is on.
  TGuideStep Offsets(double x, double y, int32_t ditherX, int32_t ditherY, const appcore::TGuideParams& p,
                     uint32_t options, TGuideLog log, void* context);
  // 1135: no offsets for this frame.
  TGuideStep NoOffsets(const appcore::TGuideParams& p, uint32_t options);
};

// v cut to two decimals. A value a rounding error short of the next
// hundredth (3 computed as 2.9999999999) counts as that hundredth.
double Truncate2(double v);

// Speed (px/s) and angle (degrees) of an axis from the shift a calibration
// pulse of the given length made, each truncated to two decimals. FALSE for
// no shift, or for a pulse that is not longer than zero.
bool CalibrationAxis(double dx, double dy, double pulse, double* speed, double* angle);

// The least shift (px) a calibration pulse must give: the triangle match
// between two frames of a still mount differs by up to about 0.2 px with
// ordinary seeing, and at 0.5 px that noise still turns the measured angle
// by no more than about 20 degrees.
constexpr double kMinCalibrationShift = 0.5;

// Degrees from the three "New Dec.:" boxes; negative values through
// negative degrees.
// negative: the sign of a declination whose degrees are 0 (shown "-0").
double DeclinationDegrees(int32_t degrees, int32_t minutes, int32_t seconds, bool negative = false);

// The RA speed measured at one declination carried to another (radians).
double RAScaleAtDeclination(double scale, double calibrationDec, double newDec);

// The worker and the two images it compares. Start and Stop on the GUI
// thread; Done joins once and frees the images after.
class CInterImageWorker {
 public:
  qimg::CPixels* reference = nullptr;  // owned
  qimg::CPixels* current = nullptr;    // owned
  double offsetX = 0, offsetY = 0;     // written before 1134 is posted
  std::atomic<bool> pending{false};    // a frame was handed over, its answer not yet handled

  ~CInterImageWorker();
  bool Start(HWND window);
  // Waits for the worker while dispatching messages: it may be inside 1129.
  void Stop();
  bool Running() const { return thread != nullptr; }
  // Hands the current image over; FALSE (nothing signalled) while an answer
  // is pending or the worker is not running.
  bool Submit();
  // The answer was handled: the images are the GUI thread's again.
  void Answered() { pending = false; }
  // A light frame of the imager: the first becomes the reference, each later
  // one is copied and handed over, cut to the guiding frame. While an answer
  // is pending the frame is not used. The log lines go to log.
  void HandOff(qimg::CPixels* frame, uint32_t guidingFrame, TGuideLog log, void* context);
  // The next frame becomes the reference.
  void NewReference() { referenceTaken = false; }
  bool referenceTaken = false;
  void Done();

  HWND window = nullptr;
  HANDLE stopEvent = nullptr, workEvent = nullptr, thread = nullptr;
};

DWORD GuidingThread(LPVOID worker);

}  // namespace qcamtool

#include "views/vcont.h"
#include "views/vwin.h"

namespace qcamdrv {
class CDriver;
}

namespace qcamtool {

// The confirmation of a calibration run, with its exposure, read mode and
// pulse lengths. Exec answers 6 (Yes, the values stored) or 8 (No).
class CImagerGuidingCalibrate : public vwin::CWindow {
 public:
  vcont::CRealCountBox *timeBox = nullptr, *raBox = nullptr, *decBox = nullptr;
  vcont::CComboBox* modeCombo = nullptr;
  vcont::CButton *yesButton = nullptr, *noButton = nullptr;
  // The read mode chosen (selected entry - 1) for the calibration frames,
  // kept while the program runs.
  static int32_t readMode;

  void Init(qcamdrv::CDriver* camera);
  uint32_t Exec() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void Done() override;

 private:
  std::vector<view::CView*> made;
};

}  // namespace qcamtool
