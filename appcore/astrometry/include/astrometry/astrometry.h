// The astrometry window (tool 16): star search, plate solving automatic and
// by hand, the matched-star sheet and report, the field-curvature model and
// the star-finding network, all on the image of the active image view.
#pragma once

#include <cstdint>

#include "shell/workspace.h"
#include "astrometry/dialogs.h"
#include "shell/toolwin.h"
#include "views/vcont.h"
#include "views/vtool.h"

namespace nnet {
class CNetwork;
}
namespace qcat {
class CStarTreeElem;
}
namespace qimg {
class CPixels;
class CImageView;
}

namespace qamtool {

constexpr uint32_t AstrometryTool = 16;

// Commands of the window.
enum : uint32_t {
  cmFindStars = 16000, cmClearStars = 16001, cmSearchParams = 12120, cmPlateParams = 16002,
  cmCatalogParams = 16003, cmMatchParams = 16004, cmSolvePlate = 16005, cmHandSolve = 16008,
  cmCurvatureToImage = 16010, cmCalcCurvature = 16011, cmDeleteCurvature = 16012,
  cmLoadCurvature = 16013, cmSaveCurvature = 16014, cmShowOffsetMap = 16015, cmShowXMap = 16016,
  cmShowYMap = 16017, cmCopyToTelescope = 16020, cmSyncTelescope = 16021, cmTextReport = 16101,
  cmOpenNetwork = 16400, cmSaveNetwork = 16401, cmTrainNetwork = 16402, cmTestNetwork = 16403,
  cmToggleStars = 16510, cmToggleCatalog = 16511,
};
constexpr uint32_t WM_TRAININGPASS = 13369;
constexpr uint32_t ntFieldCurvature = 9019;
// The shell's mount driver connected or released.
constexpr uint32_t ntMountConnected = 8200, ntMountReleased = 8201;

class CStarSheet;

// One line of text under the window, "Image not solved" at first.
class CStatusBar : public view::CView {
 public:
  char text[128];
  CStatusBar();
  void Init();
  void SetText(const char* t);
  void ReceiveEvent(vcore::TEvent* event) override;
  void PaintView(vgr::CDeviceContext* dc) override;
};

class CAstrometryWindow : public qtool::CToolWindow {
 public:
  CStarSheet* sheet;
  vcont::CStaticText* nameLabel;
  char name[128];
  nnet::CNetwork* network;
  vtool::CToolBox* tools;
  CStatusBar* bar;
  vwin::CWindow* report;  // the last report window made

  CAstrometryWindow();
  void Init();
  BOOLEAN CreatePeerWindow() override;
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void NewRect(const vcom::CRect& r) override;

  void Update();
  void SelectStar(uint32_t row);
  void SolvePlate();
  void HandSolvePlate();
  void CreateTextReport();
  void CalculateFieldCurvature();
  void TrainNetwork(TNetworkParameters& parameters);
  void FindStars();

  // The active image view and its image (null when none).
  static qimg::CImageView* ActiveView();
  static qimg::CPixels* ActiveImage();

 private:
  void BuildTitle(uint32_t high, char* title) const;
  void Layout();
  void SetCurvatureCommands();
  void Highlight(uint32_t command);
  void SyncHighlightButtons();
  void CopyHighlightToView(qimg::CImageView* v);
  void TelescopeLink(uint32_t command);
  void NetworkCommand(uint32_t command);
  void CurvatureCommand(uint32_t command);
  void ShowCurvatureMap(uint32_t command);
};

// The description fitted from a solved image's primary pairs (at least 4),
// constant terms 0; FALSE leaves nothing usable in out.
BOOLEAN FitFieldCurvature(qimg::CPixels* image, appcore::TFieldCurvature* out);

// Inputs of the star-finding network: a 31 x 31 pixel patch.
constexpr int PatchInputs = 31 * 31;
// The patch centred on (x, y) (15 to width - 16, 15 to depth - 16) spread
// over -1 .. +1, row by row; a patch of one value gives zeros and false.
bool SubFrameToVector(const qimg::CPixels* image, int32_t x, int32_t y, float* out);

// The report's date: the middle of the exposure as "YYYY MM DD.ddddd",
// all zeros when the start or the end has no date.
void ReportDate(const qimg::CPixels* image, uint32_t high, char* text);
// One report line of a named star.
void ReportLine(const qcat::CStarTreeElem* star, const char* date, uint32_t high, char* line);

// The window of the application (null when it is closed).
CAstrometryWindow* Window();
// Makes the tool factory of the astrometry window known to the application object.
void InstallAstrometryWindow();

}  // namespace qamtool
