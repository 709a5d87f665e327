// The photometry tool (tool 17): the window over a series of images, its
// pane, the image list with its processing state, the background jobs that
// find, solve and measure the listed images, and the chain that runs them.
#pragma once

#include <cstdint>

#include "shell/workspace.h"
#include "basetools/vlist.h"
#include "basetools/vtree.h"
#include "imagesets/jobs.h"
#include "imagesets/pixelslist.h"
#include "shell/batches.h"
#include "tools/infowin.h"
#include "shell/toolwin.h"
#include "runlib/types.h"
#include "views/vcont.h"
#include "views/view.h"
#include "views/vtool.h"
#include "views/vwin.h"
#include "win/base.h"

namespace qimg {
class CPixels;
class CImageView;
class CStatusBar;
}
namespace qimgset {
class CBarMeter;
}
namespace qaddtool {
class CSplitView;
}
namespace nnet {
class CNetwork;
}
namespace qamtool {
struct TNetworkParameters;
}

namespace qpmtool {

constexpr uint32_t PhotometryTool = 17;

// Commands of the window, its tool bar, the list and the pane.
enum : uint32_t {
  cmUseAll = 9400, cmUseNone = 9401, cmShowFirst = 9402, cmShowLast = 9403, cmUseHighlighted = 9405,
  cmUnuseHighlighted = 9406,
  cmShownImageChanged = 12106, cmSearchParams = 12120, cmForwardStretch = 12140, cmAutoStretch = 12141,
  cmFindStars = 16000, cmPlateParams = 16002, cmCatalogParams = 16003, cmMatchParams = 16004,
  cmAstrometry = 16005, cmAstrometryAndClose = 16006, cmAstrometryFirst = 16007,
  cmFindStarsShown = 16500, cmForwardPlate = 16501, cmPhotometry = 16502, cmPhotometryParams = 16503,
  cmBatch = 16504, cmCameraImage = 16505, cmTaskDialog = 16506, cmTaskRun = 16507,
  cmToggleStars = 16510, cmToggleCatalog = 16511, cmMarkVar = 16512, cmMarkCmp = 16513, cmMarkChk = 16514,
  cmOneAperture = 16520, cmShowVariability = 16527, cmCloseVariability = 16528, cmFocusFieldSheet = 16544,
  cmReport = 16550, cmCSV = 16551, cmShowFieldTable = 16552, cmAddCameraImages = 16553,
  cmCopyCoordinates = 16554, cmSetColors = 16555, cmShownChanged = 16600, cmRebuildToolBar = 16606,
  cmOpenNetwork = 16900, cmSaveNetwork = 16901, cmTrainNetwork = 16902, cmTestNetwork = 16903,
  cmOpenLearningSet = 16904, cmSaveLearningSet = 16905, cmLearnVar = 16910, cmLearnNoVar = 16911,
  cmLearnDelete = 16990,
};

// Processing state of the list.
enum : uint32_t { psStars = 1, psAligned = 2, psAstrometry = 4, psPhotometry = 8 };

// Role-mode bits of the image view's mode word.
enum : uint32_t {
  rmNormal = 0x80, rmVariable = 0x400, rmComparisonMask = 0x3FF00000u, rmCheck = 0x40000000u,
  rmAllRoles = rmVariable | rmComparisonMask | rmCheck,
};

// A photometry task as the task dialog checked it; the run keeps in it the
// settings it replaces.
struct TPhotometryTask {
  char folder[260];
  char mask[260];
  char darkFrame[260];
  char flatField[260];
  char reference[260];
  char fieldDescription[260];
  int32_t aperture1;
  int32_t aperture2;
  double sigmaCount;
  int32_t starPixels;
  int32_t savedAperture, savedAperture2;
  double savedDeviationCount;
  int32_t savedStarPixels, savedSearchOptions;
  char curvatureFile[260];
  appcore::TFieldCurvature savedCurvature;
  double ra, dec;
  double pixelScaleX, pixelScaleY;
  double pixelSizeX, pixelSizeY;
  uint32_t binningX, binningY;
  double focalLength;
  uint32_t catalogType;
  char catalogFolder[260];
  double limitMagnitude;
  uint32_t catalogType2;
  char catalogFolder2[260];
  double limitMagnitude2;
  uint32_t savedCatalogType;
  char savedCatalogFolder[260];
  double savedLimitMagnitude;
  uint32_t savedCatalogType2;
  char savedCatalogFolder2[260];
  double savedLimitMagnitude2;
  int32_t imageStars, catalogStars, skippedStars;
  double distanceLimit, plateSpan;
  int32_t savedImageStars, savedCatalogStars, savedSkippedStars;
  double savedDistanceLimit, savedPlateSpan;
  char hiGainDark[260];
  char loGainDark[260];
  char hiGainFlat[260];
  char loGainFlat[260];
  uint8_t defineSearch;
  uint8_t defineCurvature;
  uint8_t savedCurvatureDefined, savedCurvatureToImage;
  uint8_t forwardPlate;
  uint8_t savedForward;
  uint8_t definePlate;
  uint8_t defineCatalogs;
  uint8_t defineMatch;
  uint8_t hdrDarks;
  uint8_t hdrFlats;
  // What the run replaced, so that the clean-up puts back exactly that.
  uint8_t replacedCurvatureModel;
};

// The aperture choice of the tool bar.
class CApertureComboBox : public vcont::CComboBox {};

class CPhotometryPane;
class CPhotometryWindow;
class CStarSheet;
class CStarSheetTools;
class CFieldSheet;
struct TVSXQuery;
class CLightCurvePane;
class CFindVarPane;
class CLightCurveLearningSet;

class CPhotometryListElem : public qimgset::CPixelsListElem {
 public:
  double MidTime;      // Julian date of mid-exposure
  uint8_t Use;         // enters the light curve and the tables
  uint8_t PointFlag;   // gave a light-curve point

  explicit CPhotometryListElem(qimg::CPixels* pixels);
  vgr::TIcon* GetIcon() override;
};

// The mid-exposure Julian date of an image.
double MidExposureJD(const qimg::CPixels* image);

class CPhotometryListBox : public qimgset::CPixelsListBox {
 public:
  CPhotometryPane* Pane;
  CApertureComboBox* VarAperture;
  CApertureComboBox* CmpAperture;
  CApertureComboBox* ChkAperture;
  vcont::CCardinalCountBox* ComparisonSlot;
  uint32_t ComparisonCount;  // the reference count of the light curve
  vcont::CCardinalCountBox* RMSStars;
  uint32_t State;            // ps* bits
  uint8_t RefreshLightCurve; // carried-over roles rebuild the light curve

  CPhotometryListBox();
  void ReceiveEvent(vcore::TEvent* event) override;
  BOOLEAN AddPixels(qimg::CPixels* image) override;
  void RemovePixels(BOOLEAN all, BOOLEAN quiet) override;
  qimgset::CPixelsListElem* NewPPixelsListElem(qimg::CPixels* image) override;
  vtool::CToolBox* InitToolBar() override;

  CPhotometryListElem* Elem(uint32_t row) const {
    return static_cast<CPhotometryListElem*>(ElemAt(row));
  }
  qimg::CImageView* View() const;
  qimg::CPixels* ShownImage() const;

  void ShowImage(qimg::CPixels* image);
  void SelectImage(int32_t n, BOOLEAN pointsOnly);
  void SelectNextImage(BOOLEAN forward, BOOLEAN all);
  CPhotometryListElem* FindShownElem() const;
  void ToggleUse();
  void SetUse(BOOLEAN all, BOOLEAN value);
  int32_t CurrentPointIndex() const;
  void RefreshIcons();
  void ClearAlignment(BOOLEAN refresh);
  void ClearAstrometry(BOOLEAN refresh);
  void ClearPhotometry(BOOLEAN refresh);
  void ClearAll();
  void SetApertureIndexes(int32_t var, int32_t cmp, int32_t chk);
  void FillApertureCombos();
  void CalculateAirMass();
  BOOLEAN RunPhotometryTask(vwin::CWindow* window, TPhotometryTask* task);
  // The light curve and the variability pane belong to their own panes; these
  // are where the list asks them to follow.
  void UpdateLightCurve();
  // Empties the light curve (no images, or their photometry discarded).
  void ClearLightCurve();
  void UpdateVariabilityPane();
  void AssignSelectedStar(uint32_t code, qcat::CStarTreeElem* star);
  void ClearSelectedStar(uint32_t code);

  // The row of an element (from 1), 0 when not listed.
  uint32_t RowOf(const CPhotometryListElem* e) const;

 private:
  void Astrometry(uint32_t command);
  void ApertureChoice(vcore::TEvent* event);
  void MakeCurrent(uint32_t row);
};

// --- background jobs ----------------------------------------------------------

// What every job window shares: its bar, and the close box as Cancel.
class CJob : public qimgset::COwningWindow {
 public:
  CPhotometryListBox* Owner;
  qimgset::CBarMeter* Bar;

  CJob();
  void ReceiveEvent(vcore::TEvent* event) override;

 protected:
  void Build(int32_t width, int32_t height, const char* title);
};

// What the three batch jobs share: one worker per batch, 1125 per image, 1124
// per finished worker.
class CBatchJob : public CJob {
 public:
  vcont::CButton* OKButton;
  vcont::CButton* CancelButton;
  uint32_t BatchCount;
  uint32_t Finished;
  uint32_t Progress;
  uint8_t CloseByItself;
  // The threads' state after the run, for callers that check it.
  uint32_t ThreadsStarted;

  CBatchJob();
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  uint32_t Exec() override;

 protected:
  using TWorker = DWORD (*)(LPVOID);
  TWorker worker;
  BOOLEAN waitForOK;   // the window waits for OK when its work finished
  BOOLEAN firstOnly;
  virtual void Completed() {}
  CPhotometryListBox* List() const;
};

class CBackgroundAstrometry : public CBatchJob {
 public:
  vcont::CListBox* Log;
  CBackgroundAstrometry();
  void Init(BOOLEAN firstImageOnly);
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 protected:
  void Completed() override;
 private:
  void AddLog(const char* text);
};

class CBackgroundPhotometry : public CBatchJob {
 public:
  CBackgroundPhotometry();
  void Init();

 protected:
  void Completed() override;
};

class CBackgroundRefineStarMask : public CBatchJob {
 public:
  CPhotometryPane* OwnerPane;
  CBackgroundRefineStarMask();
  void Init();
  uint32_t Exec() override;
};

class CBackgroundAutoAperture : public CJob {
 public:
  uint8_t Stop;  // read by the worker through an atomic view
  CPhotometryListElem* Reference;  // the shown image's element, chosen on the GUI thread

  CBackgroundAutoAperture();
  void Init();
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  uint32_t Exec() override;
  BOOLEAN Stopped() const;
};

DWORD AstrometryWorker(LPVOID batch);
DWORD PhotometryWorker(LPVOID batch);
DWORD RefineStarMaskWorker(LPVOID batch);
DWORD AutoApertureWorker(LPVOID job);

// --- panes ---------------------------------------------------------------------

class CImageInfoPane : public qtool::CInfoPane {
 public:
  int32_t ValueColumn;
  int32_t TopGap;
  int32_t LineHeight;
  char Name[82];
  char JD[32];
  char LocalDate[32];
  char Stars[32];
  char Aligned[32];
  char Matched[32];

  CImageInfoPane();
  void SetPixels(qimg::CPixels* image);
  void PaintView(vgr::CDeviceContext* dc) override;
};

// The texts of the information pane for an image (none: all empty).
void FillImageInfo(const qimg::CPixels* image, CImageInfoPane* pane);

class CPhotometryPane : public view::CNodeView {
 public:
  view::CScroller* Scroller;
  qimg::CImageView* ImageView;
  vtool::CToolBox* ListTools;
  CPhotometryListBox* List;
  CImageInfoPane* Info;
  vtool::CToolBox* CurveTools;
  CLightCurvePane* LightCurve;
  view::CView* SheetTools;   // the star-sheet tools' place
  view::CView* StarSheet;    // the star-sheet container's place
  view::CView* VarTools;     // optional sections: absent until their panes exist
  view::CView* VarPane;
  qaddtool::CSplitView* VarSplit;
  view::CView* FieldTools;
  view::CView* FieldTable;
  qaddtool::CSplitView* FieldSplit;
  qaddtool::CSplitView* ImageSplit;
  qaddtool::CSplitView* RowSplit;
  qaddtool::CSplitView* SheetSplit;
  char FieldPath[260];
  uint8_t ListModified;
  uint8_t WindowMinimising;
  // The light-curve network and its learning set, both made on first use.
  nnet::CNetwork* Network;
  CLightCurveLearningSet* LearningSet;

  // Layout constants.
  int32_t S, MW3, MH, M1, MW2, M2;
  // The star sheet, its tools and the field sheet (photometry/sheets.h); the
  // named stars and the field description list; the running index query.
  CStarSheet* Sheet;
  CStarSheetTools* Tools;
  CFieldSheet* FieldSheet;
  vtree::CAVLTree NamedStars;
  vlist::CList FieldList;
  TVSXQuery* Query;
  uint32_t QuerySerial;

  CPhotometryPane();
  void Init(const vcom::CRect& r);
  void Layout(int32_t p1a, int32_t p1b, int32_t h, int32_t p2a, int32_t p2b, BOOLEAN dragTop,
              BOOLEAN dragBottom);
  // Raises top and bottom to the heights the rows need under their tool
  // strips as they are wrapped now.
  void RowNeeds(int32_t* top, int32_t* bottom) const;
  void NewRect(const vcom::CRect& r) override;
  void ReceiveEvent(vcore::TEvent* event) override;
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void Done() override;
  CPhotometryWindow* Window() const;
  BOOLEAN SelectStarByName(const char* text, BOOLEAN centre);
  BOOLEAN SelectStarByDesignation(const char* text, BOOLEAN centre);
  // On failure the three lines (79 characters each) hold the message.
  BOOLEAN SelectStarByCoordinates(const char* text, BOOLEAN select, BOOLEAN centre, qcat::CStarTreeElem** found,
                                  char lines[3][80]);
  BOOLEAN MarkFieldEntries(const char* name, double ra, double dec, uint32_t state);
  // The arrow and page keys step through the images; FALSE for other keys.
  BOOLEAN StepKey(uint32_t code);
  // The light-curve tool box and the light-curve pane's reports; FALSE for
  // other events.
  BOOLEAN CurveEvent(vcore::TEvent* event);
  // The network and learning-set commands; FALSE for other events.
  BOOLEAN NetworkEvent(vcore::TEvent* event);
  void ReleaseNetwork();
  // The variability section made (TRUE) or removed; its tool box's commands.
  void SetVariability(BOOLEAN shown);
  BOOLEAN VariabilityEvent(vcore::TEvent* event);
  void ReleaseCurveNetworkOnly();
  void OpenNetwork();
  void SaveNetwork();
  void TrainNetwork(const qamtool::TNetworkParameters& parameters);
  void TestNetwork();
  // Replaces the pane's network by the file's when it is one of 512 inputs
  // and 1 output; otherwise the error text and the old network stay.
  bool LoadCurveNetwork(const char* path, uint32_t errorHigh, char* error);

 private:
  void LayoutFromSettings();
  BOOLEAN RoutesKeys() const;
};

class CPhotometryWindow : public qtool::CToolWindow {
 public:
  CPhotometryPane* Pane;

  CPhotometryWindow();
  BOOLEAN CreatePeerWindow() override;
  void Show() override;
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void SetSelect(BOOLEAN selected) override;
  void NewRect(const vcom::CRect& r) override;
  void CreateInterior() override;

  void Init();
  void UpdateToolBar();
  BOOLEAN IsModified() const;
  void AddAndProcessPixels(qimg::CPixels* image);
  void DiscardPhotometry(BOOLEAN refresh);
  vtool::CToolBox* ToolBar() const;
  // The window title for the field-curvature settings (at most 79 bytes,
  // never cut inside a UTF-8 character).
  static void BuildTitle(const appcore::TAstrometrySettings& s, uint32_t high, char* title);

 private:
  void Chain(uint32_t command, TPhotometryTask* task);
  BOOLEAN TaskRun(TPhotometryTask* task);
  void RestoreTask(TPhotometryTask* task);
  // A task's field description: loaded, applied to the shown image, its table shown.
  void LoadTaskField(TPhotometryTask* task);
  void FindStars(BOOLEAN shownOnly);
  BOOLEAN Ask(const char* l1, const char* l2, const char* l3, const char* l4);
  void RoleMode(uint32_t command);
  void PlateParameters();
  void ToggleHighlight(uint32_t command);
  void RebuildToolBar();
};

// Runs one modal job: Init is the caller's, Done follows.
uint32_t RunJob(vwin::CWindow* job, const view::CView* from);

}  // namespace qpmtool
