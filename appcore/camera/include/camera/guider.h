// The guider window (tool 1): guide-camera frames, darks, the four-frame
// calibration and the guiding loop that turns each frame's star offset into
// R.A. and Dec. pulses; the pulse executor and dithering it shares with the
// imager; its panes (parameters, image, history plot, log).
//
// Threads: everything runs on the GUI thread except the timing thread, which
// only waits on the stop event and posts 1030 when the exposure time is over.
#pragma once

#include <cstdint>
#include <vector>

#include "shell/workspace.h"
#include "camera/imager.h"
#include "shell/toolwin.h"
#include "runlib/types.h"
#include "views/vcont.h"
#include "views/view.h"
#include "views/vtab.h"
#include "views/vwin.h"
#include "win/base.h"

namespace qcamdrv {
class CDriver;
}
namespace qimg {
class CPixels;
class CImageView;
}
namespace qaddtool {
class CSplitView;
}
namespace vtool {
class CToolBox;
}
namespace vdata {
class CDataContainer;
}
namespace textdoc {
class CTextView;
}

namespace qcamtool {

constexpr uint32_t GuiderTool = 1;

enum TGuiderExp : uint32_t {
  geIdle = 0, geLight = 1, geDark = 2, geGuide = 3, geGuideIdle = 4,
  geCalRARef = 5, geCalRA = 6, geCalDecRef = 7, geCalDec = 8,
};

// Commands of the guider.
enum : uint32_t {
  cmGuiderCalibrate = 11060, cmStartGuiding = 11061, cmStopGuiding = 11062, cmTakeDark = 11063,
  cmLoadDark = 11064, cmClearDark = 11065, cmGuiderSelFrame = 11066, cmGuiderFullFrame = 11067,
  cmGuiderStartExp = 11068, cmGuiderStopExp = 11069, cmNewDec = 11070, cmTogglePane = 11071,
  cmSaveLog = 11072, cmClearLog = 11073, cmStarSearch = 12120,
};

constexpr UINT WM_GUIDEREXPOSED = 1030;
// View timers of the guider window: next light frame, the four calibration
// pulse tests, the guide pulse test, the settle time.
enum : uint32_t {
  gtNextLight = 10, gtCalibrate1 = 11, gtCalibrate2 = 12, gtCalibrate3 = 13, gtCalibrate4 = 14,
  gtGuidePulse = 15, gtSettle = 16,
};
// The request id of a guide-port pulse: its completion tells whether the
// camera took it.
constexpr uint32_t PulseRequestId = 48;
// The most one guide-port command carries (signed 16-bit milliseconds).
constexpr int32_t MaxPortPulseMs = 32767;

// Milliseconds of a pulse in seconds, rounded half away from zero.
int32_t PulseMilliseconds(double seconds);

// Sends one pulse pair through the guide port (device 1) or the mount (2),
// with backlash on a reversal; arms the receiver's view timer for the pulse.
// A guide step (timer 15) is capped at 32 s per axis, and no guide-port
// command exceeds 32767 ms: what is left goes into *remainRA / *remainDec
// for the caller's pulse test to send. Guide-port pulses are queued to the
// receiver with PulseRequestId, so a refused one is seen. FALSE when the
// device does not take the pulse (nothing armed).
BOOLEAN MoveTelescope(double ra, double dec, uint32_t timer, uint32_t device, double backlashRA,
                      double backlashDec, view::CEventHandler* receiver, double* remainRA, double* remainDec,
                      uint8_t* positiveRA, uint8_t* positiveDec);

// The next dither offsets: 2 rows then columns, 3 columns then rows, 4 random.
void CalculateDitherOffsets(uint32_t method, int32_t range, int32_t step, int32_t* x, int32_t* y);

// SplitBinning (a requested binning against the camera's maximum) is in
// camera/context.h, shared with the context camera.

// The axis errors (px) and pulses (s) that take a star offset (dx, dy) back:
// a pulse is e / scale x aggressivity, 0 under 1 ms or on an axis of scale 0,
// turned by 180 degrees when the pier side differs from the calibration's.
void GuidePulses(double dx, double dy, const appcore::TGuideParams& p, double* eR, double* eD, double* pR,
                 double* pD);

class CGuiderWindow;

// The guide-star offset of image against reference (see the guide step);
// FALSE, with 0, 0 and the reasons logged, when it cannot be measured.
BOOLEAN FindGuideStarOffset(CGuiderWindow* window, qimg::CPixels* reference, qimg::CPixels* image,
                            BOOLEAN toCoordinates, double* dx, double* dy);

constexpr int32_t HistorySamples = 200;

// The history plot: the last 200 R.A. and Dec. errors against time.
class CGuiderHistoryView : public view::CView {
 public:
  double ra[HistorySamples] = {}, dec[HistorySamples] = {};
  uint32_t times[HistorySamples] = {};
  int32_t newest = HistorySamples - 1;
  int32_t samples = 0;  // held since the last Clear; cleared slots are not drawn
  int32_t px[HistorySamples] = {}, pyRA[HistorySamples] = {}, pyDec[HistorySamples] = {};
  int32_t width = 0, height = 0;
  int32_t history = 480, range = 3;

  void Init(const vcom::CRect& r);
  void NewRect(const vcom::CRect& r) override;
  void PaintView(vgr::CDeviceContext* dc) override;
  void Clear();
  void AddSample(double raValue, double decValue);
  void UpdatePoints();
  void UpdatePoints(uint32_t now);
  // Points drawn: counted from the newest while x >= 0, at most 200.
  int32_t PointCount() const;
  // The grid: x of each vertical line and y of each horizontal one.
  void GridLines(int32_t* xs, int32_t* nx, int32_t maxX, int32_t* ys, int32_t* ny, int32_t maxY) const;
};

class CGuiderHistoryLegend : public view::CView {
 public:
  void PaintView(vgr::CDeviceContext* dc) override;
};

// The history plot with its two boxes; the imager form lays the boxes side by
// side and keeps its values in the imager's settings.
class CGuiderHistoryPane : public view::CDBNodeView {
 public:
  vcont::CIntegerCountBox *historyBox = nullptr, *rangeBox = nullptr;
  CGuiderHistoryView* plot = nullptr;
  CGuiderHistoryLegend* legend = nullptr;
  vcont::CStaticText *historyLabel = nullptr, *rangeLabel = nullptr;
  BOOLEAN imagerForm = FALSE;

  void Init(const vcom::CRect& r, BOOLEAN imager);
  void Done() override;
  void NewRect(const vcom::CRect& r) override;
  void ReceiveEvent(vcore::TEvent* event) override;

 private:
  void Layout();
};

class CGuiderParamsPane : public view::CDBNodeView {
 public:
  CGuiderWindow* window = nullptr;
  vcont::CEditBox *cameraText = nullptr, *statusText = nullptr, *calDecText = nullptr;
  vcont::CIconButton* selectButton = nullptr;
  vtab::CTab* tab = nullptr;
  // Guiding page.
  vcont::CComboBox *readModeCombo = nullptr, *deviceCombo = nullptr, *methodCombo = nullptr;
  vcont::CCardinalCountBox* gainBox = nullptr;
  vcont::CIntegerCountBox *binXBox = nullptr, *binYBox = nullptr, *frameXBox = nullptr, *frameYBox = nullptr,
                          *frameWBox = nullptr, *frameDBox = nullptr, *starLostBox = nullptr,
                          *longPulseBox = nullptr;
  vcont::CRealCountBox *expBox = nullptr, *settleBox = nullptr;
  vcont::CButton *starSearchButton = nullptr, *fullFrameButton = nullptr, *selFrameButton = nullptr,
                 *startExpButton = nullptr, *stopExpButton = nullptr, *startGuidingButton = nullptr,
                 *stopGuidingButton = nullptr;
  vcont::CCheckBox *starLostCheck = nullptr, *longPulseCheck = nullptr;
  qtool::CSoundFilePathBox* soundBox = nullptr;
  // Calibration page.
  vcont::CButton *takeDarkButton = nullptr, *loadDarkButton = nullptr, *clearDarkButton = nullptr,
                 *calibrateButton = nullptr, *newDecButton = nullptr;
  vcont::CRealCountBox *speedRABox = nullptr, *speedDecBox = nullptr, *angleRABox = nullptr,
                       *angleDecBox = nullptr, *backlashRABox = nullptr, *backlashDecBox = nullptr,
                       *minRABox = nullptr, *minDecBox = nullptr, *maxRABox = nullptr, *maxDecBox = nullptr,
                       *coordXBox = nullptr, *coordYBox = nullptr;
  vcont::CIntegerCountBox *aggressivityBox = nullptr, *decDegBox = nullptr, *decMinBox = nullptr,
                          *decSecBox = nullptr, *ditherRangeBox = nullptr, *ditherStepBox = nullptr;
  vcont::CCheckBox *pierFlipCheck = nullptr, *keepCheck = nullptr;
  vcont::CComboBox* ditherCombo = nullptr;
  vcont::CButton* paneButton = nullptr;

  void Init(const vcom::CRect& r);
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void UpdateControlStates(TControlsUpdate what, CGuiderWindow* w);
  void StoreCalibration();
  void NewDeclination();
  void ShowTelescopeDec();
  // The declination of the "New Dec.:" boxes in radians.
  double BoxDeclination() const;
  // Shows the guide frame in the four boxes with the ranges of the binned chip.
  void ShowFrame();
  // A camera took the role: binning, frame and guide-star boxes with the
  // ranges of its chip and the kept values.
  void ShowCameraGeometry();
  void ShowCalibrationDec();
  int32_t NeededWidth() const;
  // Lays the strip, the pane button and the camera row out to the pane's size.
  void Fit(int32_t width, int32_t height);
};

class CGuiderPane : public view::CNodeView {
 public:
  CGuiderParamsPane* params = nullptr;
  view::CScroller* scroller = nullptr;
  qimg::CImageView* imageView = nullptr;
  CGuiderHistoryPane* history = nullptr;
  vtool::CToolBox* toolbox = nullptr;
  vdata::CDataContainer* logContainer = nullptr;
  textdoc::CTextView* log = nullptr;
  qaddtool::CSplitView *bar1 = nullptr, *bar2 = nullptr;
  int32_t paramsW = 256, paramsH = 472;
  char lastLine[256] = {};

  void Init(const vcom::CRect& r, CGuiderWindow* w);
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void NewRect(const vcom::CRect& r) override;
  void ArrangeViews(BOOLEAN visible, int32_t split1, int32_t split2, BOOLEAN dragged, BOOLEAN force);
  void ShowImage();
  void GuiderMessage(uint32_t length, const char* text);
  void FullFrame();
  void SelectedFrame();
};

// The calibration dialog: the two pulse lengths, Yes or No.
class CGuiderGuidingCalibrate : public vwin::CWindow {
 public:
  vcont::CRealCountBox *raBox = nullptr, *decBox = nullptr;
  std::vector<view::CView*> made;  // the dialog's views, ours to free
  void Init();
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  uint32_t Exec() override;
};

class CGuiderWindow : public qtool::CToolWindow {
 public:
  HANDLE timingThread = nullptr;
  HANDLE stopEvent = nullptr;  // auto reset
  double expTime = 0;
  qimg::CPixels *guideFrame = nullptr, *reference = nullptr, *dark = nullptr;
  qimg::CPixels* pending = nullptr;  // the last processed frame while the image pane is hidden
  int32_t hwBinX = 1, hwBinY = 1, swBinX = 1, swBinY = 1;
  TGuiderExp kind = geIdle, previousKind = geIdle;
  uint32_t style = 0;
  double remainRA = 0, remainDec = 0;
  // Pulse tests (ids 43 to 47) and port pulses (PulseRequestId) queued and
  // not answered yet; those queued before a stop are dropped when they answer.
  uint32_t pollsPending = 0, pulsesPending = 0, pollsDropped = 0, pulsesDropped = 0;
  int32_t ditherX = 0, ditherY = 0;
  int32_t starLost = 0, longPulses = 0;
  uint8_t guiding = 0, positiveRA = 0, positiveDec = 0, keepBefore = 0, movingToCoordinates = 0,
          ditherPending = 0;
  // The step now settling measured against the pending dither offsets.
  uint8_t ditherMoved = 0;
  CGuiderPane* pane = nullptr;

  CGuiderWindow();
  void Init();
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void SetSelect(BOOLEAN selected) override;
  void CreateInterior() override;
  void Show() override;
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  void GuiderStart(TGuiderExp k);
  void GuiderStop();
  void GuiderStop2();
  void GuiderSurpriseStop();
  void HandleAsyncDriverCommand(qcamdrv::CDriver* d);
  void ReadGuiderImage(uint32_t id, qimg::CPixels** slot, BOOLEAN light);
  void ProcessGuiderImage(qimg::CPixels* image, qimg::CPixels* darkFrame, BOOLEAN search);
  BOOLEAN MoveTelescope(double ra, double dec, uint32_t timer);
  void NextDitherOffsets();
  BOOLEAN IsExposureRunning() const { return guiding != 0; }
  void UpdateGuiderControlStates(TControlsUpdate what);
  void UpdateWindowTitle();
  void StopGuiderThread();
  uint32_t CheckGuidingStart();
  void CheckDarkFrame();
  void LoadDarkFrame();
  void Log(const char* text);
  void Logf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  qcamdrv::CDriver* Camera() const;

 private:
  void StartSettle();
  void FirstFrame();
  void GuideStep();
  void StopRun();
  void CalibrationFrame(uint32_t id);
  void CalibrationFailed();
  void PulseFailed(BOOLEAN logged);
  void PulseTest(uint32_t timer);
  void PulseOver(uint32_t timer);
  void StartGuiding();
  void Calibrate();
  void ClearDark();
  void StarSearchDialog();
  void PlaySound(const char* path);
  void RequestedFrame(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
};

// The guider window when it is open.
CGuiderWindow* Guider();

}  // namespace qcamtool
