// The imager window (tool 0): exposures of the imaging camera, taken one by
// one, repeated, stepped through a series or looped as focus frames, and what
// becomes of each frame read.
//
// Threads: everything runs on the GUI thread except the timing thread, which
// only waits on the stop event and posts 1025 when the exposure time is over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "camera/interimage.h"
#include "series/serieslist.h"
#include "shell/toolwin.h"
#include "runlib/types.h"
#include "views/vcalcon.h"
#include "views/vcont.h"
#include "views/vtab.h"
#include "win/base.h"

namespace qcamdrv {
class CDriver;
}
namespace qimg {
class CPixels;
class CImageView;
}
namespace qimgset {
class CBarMeter;
}
namespace moviefile {
class CAVIFile;
}
namespace tablegrid {
class CSheetScroller;
}
namespace textdoc {
class CTextView;
}
namespace vdata {
class CDataContainer;
}

namespace qcamtool {


constexpr uint32_t ImagerTool = 0;

// The kind of the exposure in progress; 0 idle.
enum TCameraExp : uint32_t {
  ceIdle = 0, ceSingle = 1, ceSeries = 2, ceFocus = 3,
  ceCalibrate1 = 4, ceCalibrate2 = 5, ceCalibrate3 = 6, ceCalibrate4 = 7,
};

enum TExpType : uint32_t { etLight = 1, etFlat = 2, etDark = 3, etBias = 4, etStream = 6 };

// The argument of UpdateImagerControlStates.
enum TControlsUpdate : uint32_t { cuCamera = 0, cuExposing = 1, cuReading = 2, cuIdle = 3 };

// Per-type option bits ("Light Options" ...).
enum : uint32_t {
  foOpenWindow = 0x001, foSave = 0x002, foAddToSet = 0x004, foOrdinal = 0x008, foFilter = 0x010,
  foDateTime = 0x020, foOverwrite = 0x040, foReplace = 0x080, foReadSound = 0x100,
};
// Global "Options" bits.
enum : uint32_t {
  ioSaveAborted = 0x001, ioReadAborted = 0x080, ioSeriesSound = 0x100, ioRefocus = 0x400,
};
// Frame option bits of the frame in progress.
enum : uint32_t { fbContinue = 1, fbAborted = 4, fbSave = 8 };

// Commands.
enum : uint32_t {
  cmStartExposure = 11000, cmStopExposure = 11001, cmStartFocus = 11010, cmStopFocus = 11011,
  cmStartAutofocus = 11012, cmStopAutofocus = 11013, cmFrameDragged = 11030, cmFullFrame = 11031,
  cmSelectedFrame = 11032, cmFocusFrame = 11033, cmAdjustFrame = 11034, cmSeriesStart = 11040,
  cmSeriesStop = 11041, cmSeriesLoad = 11042, cmSeriesSave = 11043, cmSelectImager = 11044,
  cmInitFilterWheel = 11047, cmSeriesTab = 11048, cmImagerCalibrate = 11060, cmImagerNewDec = 11070,
};

// Window messages and Win32 timers of the window.
constexpr UINT WM_EXPOSUREDONE = 1025;
constexpr UINT_PTR tmNextSingle = 1027, tmNextFocus = 1028, tmNextSeries = 1029;
// The first calibration frame, once no answer is pending and the mount is still.
constexpr UINT_PTR tmNextCalibrate = 1030;
// Focuser notices.
enum : uint32_t { ntFocuserConnected = 8400, ntFocuserDisconnected = 8401, ntFocuserState = 8402 };
// View timers.
enum : uint32_t {
  vtSingleProgress = 1, vtSeriesProgress = 2, vtCooling = 4, vtIdleClear = 5, vtShutter = 6, vtReadyPoll = 7,
};
// The pause between two ImageReady polls of a camera-timed frame.
constexpr uint32_t ReadyPollMs = 25;

// The autofocus state of the window.
enum TAutoFocusState : uint32_t { afOff = 0, afFocuserDisconnected = 1, afFindingSlope = 2, afFindingMaximum = 3 };
constexpr int32_t afLinearLimit = 9;  // samples of one direction test
constexpr int32_t afSlopeLimit = 18;  // more samples without a direction fail
constexpr int32_t afHistoryLen = 100;

// The means of three parts of the history: the whole split at n/3 and 2n/3,
// or (last) its newest 9 entries in threes.
void AutoFocusMeans(const double* history, int32_t n, BOOLEAN last, double means[3]);
// The move from the last sample back to the fitted mean (in history
// positions), signed as sent to the focuser.
int32_t AutoFocusCorrection(int32_t n, int32_t steps, double mean, BOOLEAN reversed);

// The one-call exposure is used up to this time (and for any time on a camera
// that offers nothing else).
constexpr double OneCallLimit = 0.25;

// The strip of the window: activating the series page asks the window to
// close the sheet's cell editor.
class CImagerTab : public vtab::CTab {
 public:
  BOOLEAN TabChanging(uint32_t newIndex) override;
};

// The timing thread's procedure (its parameter: the window).
DWORD TimingThread(LPVOID window);

class CSeriesSheet;
class CFrameView;
class CExpView;
class CTempHistoryView;
class CCameraInfoPane;
class CProfileView;
class CHistoryView;
class CBoldStaticText;
class CGuiderHistoryPane;

class CImagerWindow : public qtool::CToolWindow {
 public:
  // Timing.
  HANDLE timingThread = nullptr;
  HANDLE stopEvent = nullptr;  // auto reset
  uint32_t startTicks = 0;
  double expTime = 0, expDelay = 0;
  uint32_t shutterTicks0 = 0, shutterTicks1 = 0, shutterD1 = 0;
  double shutterDelay = 0;
  SYSTEMTIME startTime{}, endTime{};
  qimg::CPixels* image = nullptr;  // the frame being read, one reference
  uint32_t frameBits = 0;
  TCameraExp kind = ceIdle;
  uint32_t expType = etLight;
  uint32_t style = 0;  // 1 PC-timed, 2 one call, 3 camera-timed
  int32_t subX = 0, subY = 0, subW = 0, subD = 0;  // style 3, binned
  int32_t focusW = 192, focusD = 192;
  BOOLEAN lastItem = FALSE, light = FALSE, stopping = FALSE, stopAgain = FALSE, setPointRefused = FALSE;
  // The ordinal box: typed by the user since the last run started; this run
  // continues after the highest number already in the folder.
  BOOLEAN ordinalTyped = FALSE, ordinalScan = FALSE;
  // A failed read is told once a run; the run goes on.
  BOOLEAN readFailTold = FALSE;
  // The wait for a camera-timed frame: the poll id to send next (0: no
  // wait), since when ImageReady has failed without a break (0: it has not).
  uint32_t pollId = 0, pollFailTicks = 0;
  // How long ImageReady may keep failing beyond the exposure time.
  uint32_t readOutTimeoutMs = 60000;
  moviefile::CAVIFile* stream = nullptr;
  char streamPath[260] = {};
  CSeriesList* series = nullptr;
  char seriesStatus[128] = "Series stopped";
  qimg::CPixels* focusImage = nullptr;  // owned directly
  // Autofocus.
  TAutoFocusState AutoFocusState = afOff;
  double AutoFocusHistory[afHistoryLen] = {};
  int32_t AutoFocusHistoryIndex = 0;
  BOOLEAN autoFocusReversed = FALSE, autoFocusFinished = FALSE;
  int32_t autoFocusMoved = 0;  // steps moved since the run began: a failed run goes back
  char autoFocusMessage[128] = "Autofocus stopped";

  // Controls the engine reads (null until the interior is built).
  CImagerTab* tab = nullptr;
  vcont::CComboBox *typeCombo = nullptr, *modeCombo = nullptr, *filterCombo = nullptr, *setCombo = nullptr,
                   *codecCombo = nullptr;
  vcont::CRealCountBox *timeBox = nullptr, *preflashBox = nullptr;
  vcont::CIntegerCountBox *clearsBox = nullptr, *repeatBox = nullptr, *ordinalBox = nullptr,
                          *qualityBox = nullptr;
  vcont::CCardinalCountBox* gainBox = nullptr;
  vcont::CCheckBox *refocusBox = nullptr, *foreverBox = nullptr, *untilBox = nullptr;
  vcont::CCheckBox *openBox = nullptr, *replaceBox = nullptr, *addBox = nullptr, *saveBox = nullptr,
                   *dateBox = nullptr, *filterNameBox = nullptr, *ordinalCheck = nullptr, *overwriteBox = nullptr,
                   *soundBox = nullptr, *readAbortedBox = nullptr, *saveAbortedBox = nullptr;
  vcont::CEditBox* nameEdit = nullptr;
  qtool::CDirNameBox* folderBox = nullptr;
  qtool::CSoundFilePathBox* soundFileBox = nullptr;
  qimgset::CBarMeter *stateBar = nullptr, *seriesBar = nullptr;
  CExpView *expView = nullptr, *seriesExpView = nullptr;
  vcont::CStaticText* seriesText = nullptr;
  vcalcon::CDateTimePicker* untilPicker = nullptr;
  // Series page.
  CSeriesSheet* sheet = nullptr;
  tablegrid::CSheetScroller* sheetScroller = nullptr;
  vcont::CCheckBox* seriesSoundBox = nullptr;
  qtool::CSoundFilePathBox* seriesSoundFileBox = nullptr;
  vcont::CButton *seriesLoad = nullptr, *seriesSave = nullptr;
  vcont::CButton *startButton = nullptr, *stopButton = nullptr, *seriesStart = nullptr, *seriesStop = nullptr;
  vcont::CStaticText *codecLabel = nullptr, *qualityLabel = nullptr;
  // Frame page.
  vcont::CIntegerCountBox *binBox = nullptr, *binXBox = nullptr, *binYBox = nullptr;
  vcont::CIntegerCountBox *frameXBox = nullptr, *frameYBox = nullptr, *frameWBox = nullptr, *frameDBox = nullptr;
  vcont::CEditBox *sensorWEdit = nullptr, *sensorDEdit = nullptr;
  CFrameView* frameView = nullptr;
  // Cooling page.
  CTempHistoryView* tempView = nullptr;
  vcont::CSlider *tempSlider = nullptr, *heatingSlider = nullptr, *fanSlider = nullptr;
  vcont::CRealCountBox *setTempBox = nullptr, *maxDTBox = nullptr;
  vcont::CEditBox *sensorTempEdit = nullptr, *cameraTempEdit = nullptr, *voltageEdit = nullptr;
  qimgset::CBarMeter* coolingBar = nullptr;
  vcont::CIntegerCountBox *heatingBox = nullptr, *fanBox = nullptr;
  // Focus page.
  view::CScroller* focusScroller = nullptr;
  qimg::CImageView* focusView = nullptr;
  CProfileView* profileView = nullptr;
  CHistoryView* historyView = nullptr;
  CBoldStaticText* focusTexts[4] = {};
  vcont::CRadioButton *maxPixelRadio = nullptr, *fwhmRadio = nullptr;
  vcont::CRealCountBox* focusTimeBox = nullptr;
  vcont::CIntegerCountBox* focusStepsBox = nullptr;
  vcont::CButton *focusStart = nullptr, *focusStop = nullptr, *autofocusStart = nullptr, *autofocusStop = nullptr;
  vcont::CStaticText* autofocusText = nullptr;
  // Guiding page: the values of inter-image guiding.
  struct TGuideBox {
    vcont::CRealCountBox* box;
    double* value;
  };
  std::vector<TGuideBox> guideBoxes;
  vcont::CIntegerCountBox *aggressivityBox = nullptr, *starLostBox = nullptr, *longPulseBox = nullptr,
                          *ditherRangeBox = nullptr, *ditherStepBox = nullptr;
  vcont::CComboBox *guidingFrameCombo = nullptr, *ditherCombo = nullptr;
  vcont::CCheckBox *guideBetweenBox = nullptr, *pierFlipBox = nullptr, *starsMissingBox = nullptr,
                   *longPulseSoundBox = nullptr;
  vcont::CButton *calibrateButton = nullptr, *newDecButton = nullptr;
  vcont::CEditBox* calDecEdit = nullptr;
  vcont::CIntegerCountBox *newDecDegBox = nullptr, *newDecMinBox = nullptr, *newDecSecBox = nullptr;
  vcont::CRadioButton *showLogRadio = nullptr, *showHistoryRadio = nullptr;
  qtool::CSoundFilePathBox* guideSoundBox = nullptr;
  textdoc::CTextView* guideLogView = nullptr;
  vdata::CDataContainer* guideLogContainer = nullptr;
  CGuiderHistoryPane* guideHistory = nullptr;  // the inter-image guiding history
  // Inter-image guiding: the worker, the answer handling, the dither pair and
  // the pulse still to send; the log's lines, time-stamped.
  CInterImageWorker interImage;
  CInterImageGuide interGuide;
  BOOLEAN interGuiding = FALSE, interMoving = FALSE;
  // The calibration ended at an axis whose return pulse still runs.
  BOOLEAN calibrationOver = FALSE;
  int32_t interDitherX = 0, interDitherY = 0;
  double interRemainRA = 0, interRemainDec = 0;
  uint8_t interPositiveRA = 0, interPositiveDec = 0;
  std::vector<std::string> guideLog;
  void GuideBetweenToggled();
  BOOLEAN InterImagePreconditions();
  void StopInterImageGuiding();
  void InterImageLog(const char* text);
  void InterImageAnswer(BOOLEAN offsets);
  void InterImagePulseTest();
  BOOLEAN MoveTelescope(double ra, double dec, uint32_t timer);
  // The calibration: the dialog and the first frame, each frame read (ids
  // 13 to 16), the end of each pulse (timers 11 to 14).
  void StartInterImageCalibration();
  void CalibrationFrame(uint32_t id);
  void CalibrationTimer(uint32_t timer);
  void CalibrationFailed();
  BOOLEAN InterImageCalibrateStep(double* dx, double* dy);
  void SaveCalibrateRAScale();
  void NewDeclination();
  void TelescopeDecToNewDecControls();
  void ShowCalibrationDec();
  double NewDecRadians() const;
  void ShowGuideLog(BOOLEAN log);
  // Camera page.
  CCameraInfoPane* infoPane = nullptr;
  vcont::CIconButton *selectButton = nullptr, *filterWheelButton = nullptr;
  vgr::TIcon *selectIcon = nullptr, *selectGreyIcon = nullptr;  // the select button's, ours to free

  CImagerWindow();
  void Init();
  void Done() override;
  void CreateInterior() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  // The engine.
  void Start(TCameraExp k);
  void Stop(BOOLEAN lightFlag, BOOLEAN next, BOOLEAN aborted, BOOLEAN readAborted);
  void Stop2();
  void StopCommon();
  void ImagerSurpriseStop();
  void StopTimingThread();
  BOOLEAN TimeExpired();
  void ReadImagerImage(uint32_t id, qimg::CPixels** target, double seconds, BOOLEAN lightFlag);
  void HandleAsyncDriverCommand(qcamdrv::CDriver* driver);
  void MeasureShutterDelay();
  BOOLEAN IsExposureRunning() const { return kind != ceIdle; }
  void SetImagerBinning();
  static BOOLEAN GetNextSeriesItem(CSeriesList* list, uint32_t* type, double* seconds, uint32_t* filter,
                                   uint32_t* binX, uint32_t* binY, uint32_t high, char* status,
                                   BOOLEAN* last);

  // New frames.
  // The save path of the current frame; FALSE (with the message shown, the
  // path empty) when it does not fit.
  BOOLEAN CreateFilePath(uint32_t high, char* path);
  void PrepareFrame();
  // A run starts: unless the user typed a number, the ordinal continues after
  // the files already saved under the name; a failed read is told again.
  void RunStarts();
  void NewFrameFirstStep();
  void NewFrameLastStep();
  void FocusFrame();

  // Autofocus: one step after every focus frame while a run is on.
  void HandleAutoFocus(double value);
  void SetAutoFocusState(TAutoFocusState state);
  void SetAutoFocusMessage(uint32_t length, const char* text);
  BOOLEAN FitGaussian(double* amplitude, double* mean, double* sigma);
  BOOLEAN FocuserReady() const;

  // Commands and control states.
  void SetExpType(uint32_t type, BOOLEAN store);
  void UpdateBinning(int32_t x, int32_t y);
  void UpdateImagerControlStates(TControlsUpdate what);
  void ApplyControlStates(TControlsUpdate what);
  void UpdateWindowTitle();
  void FullFrame();
  void FrameBoxEdited();
  void ApplyOptionBox(vcont::CCheckBox* box);

  qcamdrv::CDriver* Camera() const;
  uint32_t FrameOptions() const;  // the per-type options of the current frame type
  int32_t* FrameOptionsField();

 private:
  BOOLEAN FrameUnused() const;
  BOOLEAN NextFrameWaits();
  void FailedRead(const char* reason = nullptr);
  void PollReady(uint32_t id);
  void ReadyAnswer(qcamdrv::CDriver* d, uint32_t id, BOOLEAN ok, BOOLEAN ready);
  void EndReadyWait();
  void ProgressTick(uint32_t timer);
  void IdleClear();
  void CoolingDone(qcamdrv::CDriver* d);
  void SelectFilter(int32_t filter, BOOLEAN lightFlag);
  void BuildExposurePage(view::CNodeView* page);
  void BuildFramePage(view::CNodeView* page);
  void BuildSeriesPage(view::CNodeView* page);
  void BuildCoolingPage(view::CNodeView* page);
  void BuildFocusPage(view::CNodeView* page);
  void BuildGuidingPage(view::CNodeView* page);
  void BuildCameraPage(view::CNodeView* page);
  void FrameDragged();
  void SelectImager();
  void UpdateTempHistory();
  void StartSeries();
  void LoadSeries();
  void SaveSeries();
  void SetExpText(uint32_t elapsed, uint32_t remaining);
};

// Builds the AVI codec list: "<uncompressed>" first, then the writer's codecs.
void FillCodecCombo(vcont::CComboBox* combo);
void FillFilterCombo(vcont::CComboBox* combo);
void FillReadModeCombo(vcont::CComboBox* combo, qcamdrv::CDriver* driver);

}  // namespace qcamtool
