// The context camera window (tool 2): a live view from the camera holding the
// context role, one frame after another with a pause between them, an
// exposure time that follows the frames' background level, a display stretch
// from three sliders and every frame optionally recorded into an AVI file.
//
// Threads: everything runs on the GUI thread except the timing thread, which
// only waits on the stop event and posts 1032 when the exposure time is over.
#pragma once

#include <cstdint>

#include "shell/toolwin.h"
#include "views/vcont.h"
#include "views/view.h"
#include "win/base.h"

namespace qcamdrv {
class CDriver;
}
namespace qimg {
class CPixels;
class CImageView;
}  // namespace qimg
namespace moviefile {
class CAVIFile;
}

namespace qcamtool {

constexpr uint32_t ContextTool = 2;
// The parameter pane's width at 96 dpi: its boxes hold their widest values.
constexpr int32_t kContextPaneWidth = 300;

enum TContextExp : uint32_t { cxNone = 0, cxLight = 1 };

constexpr UINT WM_CONTEXTDONE = 1032;
enum : uint32_t {
  cmContextSelect = 11044, cmContextSelFrame = 11100, cmContextFullFrame = 11101, cmContextParams = 11102,
  cmContextStart = 11103, cmContextStop = 11104, cmContextPane = 11105,
};
constexpr uint32_t vtContextNext = 20;
// A camera whose ImageReady failed is asked again after this timer.
constexpr uint32_t vtContextReadyAgain = 21;
constexpr uint32_t ReadyRetryMs = 250;

// Request ids of the context window.
enum : uint32_t {
  rqCtxStart = 60, rqCtxOpen = 61, rqCtxBegin = 62, rqCtxReady = 63, rqCtxReadyAgain = 64, rqCtxRead = 65,
};

// The hardware binning and the software factor that make the total binning
// on a camera binning at most max in hardware.
void SplitBinning(int32_t total, int32_t max, int32_t* hardware, int32_t* software);
// A frame of the old binning in the new one; the result fits w x h (the new
// binned sensor).
void RescaleFrame(int32_t oldBin, int32_t newBin, int32_t* x, int32_t* w, int32_t limit);

class CContextWindow;

class CContextParamsPane : public view::CDBNodeView {
 public:
  vcont::CEditBox* cameraEdit = nullptr;
  vcont::CIconButton* selectButton = nullptr;
  vcont::CRealCountBox *timeBox = nullptr, *delayBox = nullptr, *maxTimeBox = nullptr;
  vcont::CCheckBox* autoBox = nullptr;
  vcont::CStaticText* autoText = nullptr;
  vcont::CCardinalCountBox *meanBox = nullptr, *gainBox = nullptr;
  vcont::CButton *startButton = nullptr, *stopButton = nullptr;
  vcont::CSlider *brightnessSlider = nullptr, *contrastSlider = nullptr, *gammaSlider = nullptr;
  vcont::CCheckBox* aviBox = nullptr;
  qtool::CStreamFilePathBox* fileBox = nullptr;
  vcont::CComboBox *codecCombo = nullptr, *modeCombo = nullptr;
  vcont::CIntegerCountBox *qualityBox = nullptr, *binXBox = nullptr, *binYBox = nullptr;
  vcont::CIntegerCountBox *frameXBox = nullptr, *frameYBox = nullptr, *frameWBox = nullptr, *frameDBox = nullptr;
  vcont::CButton *fullButton = nullptr, *selButton = nullptr, *paneButton = nullptr;

  void Build(CContextWindow* window);
};

class CContextPane : public view::CNodeView {
 public:
  CContextWindow* window = nullptr;
  view::CScroller* scroller = nullptr;
  qimg::CImageView* live = nullptr;
  qimg::CPixels* liveImage = nullptr;  // owned
  CContextParamsPane* params = nullptr;

  void Build(CContextWindow* w);
  void Layout();
  void NewRect(const vcom::CRect& r) override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void Done() override;
  // Copies the frame into the live image and shows it.
  void ShowFrame(qimg::CPixels* frame);
  // The binned sensor W x H of the stored binning.
  void BinnedSize(int32_t* w, int32_t* h) const;
  void SetFrameBoxes();
  void BinningChanged();
  void FrameBoxEdited();
  void FullFrame();
  void SelectedFrame();
  void CameraParameters();
};

class CContextWindow : public qtool::CToolWindow {
 public:
  HANDLE timingThread = nullptr;
  HANDLE stopEvent = nullptr;  // auto reset
  TContextExp kind = cxNone;
  double expTime = 0, autoTime = 0;
  int32_t hwBinX = 1, hwBinY = 1, swBinX = 1, swBinY = 1;
  uint32_t mode = 0;  // 1 PC-timed, 2 one call, 3 camera-timed, 0 after an abort
  qimg::CPixels* frame = nullptr;  // owned, reused
  qimg::CPixels* kept = nullptr;   // the last frame (copied into the live image) while the pane is hidden
  moviefile::CAVIFile* stream = nullptr;
  char streamPath[260] = {};
  int32_t paneW = kContextPaneWidth, paneH = 496;
  CContextPane* pane = nullptr;
  // A read queued into the frame: the frame must not be re-initialised until
  // it is answered; a start meanwhile waits for the answer.
  BOOLEAN readPending = FALSE, startAfterRead = FALSE;
  BOOLEAN readFailShown = FALSE;  // "Cannot read image from camera" once per run

  void Init();
  void Done() override;
  void CreateInterior() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void SetSelect(BOOLEAN selected) override;
  void NewRect(const vcom::CRect& r) override;

  qcamdrv::CDriver* Camera() const;
  qimg::CPixels* LiveImage() const { return pane ? pane->liveImage : nullptr; }
  void ContextStart(TContextExp k);
  void ContextStop();
  void ContextStop2();
  void ContextSurpriseStop();
  void StopContextThread();
  void HandleAsyncDriverCommand(qcamdrv::CDriver* driver);
  void ReadContextImage(uint32_t id, qimg::CPixels** image);
  void ProcessContextImage(qimg::CPixels* image);
  void UpdateContextControlStates(uint32_t what);
  void UpdateWindowTitle();
  void ShowAutoTime();
  void TogglePane();
  void StartCommand();
  void StopCommand();

 private:
  void RequestFrame(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
  void CloseStream();
  void FrameRead(BOOLEAN ok);
  void SayCannotRead();
};

}  // namespace qcamtool
