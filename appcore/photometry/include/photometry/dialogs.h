// The photometry tool's dialogs and writers: the measurement parameters, the
// star colours, the task dialog with its task file, the per-image tables and
// the light-curve report.
#pragma once

#include <cfloat>
#include <cstdint>
#include <string>

#include "astrometry/dialogs.h"
#include "photometry/photometry.h"
#include "photometry/taskfile.h"
#include "tools/palettewin.h"
#include "shell/toolwin.h"
#include "views/vbubble.h"
#include "views/vcont.h"
#include "views/vtab.h"
#include "views/vwin.h"

namespace qcat {
class CStarTreeElem;
}

namespace qpmtool {

constexpr uint32_t ceRealAccepted = 9201;  // a real box took a new value
constexpr uint32_t cmLoadTask = 16508, cmSaveTask = 16509;
constexpr uint32_t cmDefaultColors = 16556;

// An edit box for one real number within [minimum, maximum]. Committed text
// (Enter, or the focus leaving) is checked; refused text is replaced by the
// last accepted text, so the box never shows what it does not hold.
class CRealBox : public vcont::CEditBox {
 public:
  double value = 0.0;
  double minimum = 0.0;
  double maximum = DBL_MAX;
  uint32_t decimals = 6;
  char accepted[32] = {};  // the text that matches value (may be empty)

  // FALSE for text that is no number or lies outside the range: the value stays.
  virtual BOOLEAN ValidateText();
  virtual void SetValue(double v);
  virtual void SetValueText(double v);
  void ReceiveEvent(vcore::TEvent* event) override;
  void SetSelect(BOOLEAN selected) override;
  // Checks the text when it differs from the accepted one.
  void Commit();
};

// --- parameters and colours -----------------------------------------------------

class CPhotometryParamsDialog : public qtool::CToolWindow {
 public:
  vcont::CRealCountBox* radius[10] = {};
  char labels[10][32] = {};
  vcont::CRealCountBox* autoLimit = nullptr;
  vcont::CRealCountBox* minAuto = nullptr;
  vcont::CRealCountBox* inner = nullptr;
  vcont::CRealCountBox* outer = nullptr;
  vcont::CCheckBox* robust = nullptr;
  vcont::CIntegerCountBox* border = nullptr;
  vcont::CIntegerCountBox* iterations = nullptr;
  qamtool::COwnedViews owned;
  // The keep-out border's and the refine steps' hints: the label and box of
  // each row, the row the pointer rests on and the hint shown.
  view::CView* hintRow[2][2] = {};
  int32_t hintAt = -1;
  int32_t hintX = 0, hintY = 0;
  vbubble::CBubble* hint = nullptr;

  void Init();
  void ReceiveEvent(vcore::TEvent* event) override;
  uint32_t Exec() override;
  void Done() override;
};

class CSetColorsDialog : public qtool::CToolWindow {
 public:
  qtool::CColorWell* wells[5] = {};  // VAR, CMP, CHK, other stars, background ring
  uint32_t top[5] = {};  // the top bytes, which the colour chooser does not carry
  qamtool::COwnedViews owned;

  void Init();
  void ReceiveEvent(vcore::TEvent* event) override;
  uint32_t Exec() override;
  void Done() override;
};

// The default star colours in the order of the wells.
extern const uint32_t DefaultStarColors[5];

// --- task ------------------------------------------------------------------------

class CFITSFilePathBox : public qtool::CFilePathBox {
 public:
  void GetMask(uint32_t high, char* defaultMask, vlist::CList* masks) override;
};
class CQFDFilePathBox : public qtool::CFilePathBox {
 public:
  void GetMask(uint32_t high, char* defaultMask, vlist::CList* masks) override;
};
class CQFCFilePathBox : public qtool::CFilePathBox {
 public:
  void GetMask(uint32_t high, char* defaultMask, vlist::CList* masks) override;
};

class CPhotometryTaskDialog : public qtool::CToolWindow {
 public:
  TPhotometryTask task = {};
  // Top rows.
  qtool::CDirNameBox* folder = nullptr;
  vcont::CEditBox* mask = nullptr;
  CFITSFilePathBox* dark = nullptr;
  CFITSFilePathBox* flat = nullptr;
  CFITSFilePathBox* reference = nullptr;
  CQFDFilePathBox* fieldDescription = nullptr;
  vtab::CTab* tabs = nullptr;
  // Star Search.
  vcont::CCheckBox* defineSearch = nullptr;
  vcont::CIntegerCountBox* aperture = nullptr;
  vcont::CCheckBox* useSecond = nullptr;
  vcont::CIntegerCountBox* aperture2 = nullptr;
  vcont::CRealCountBox* sigma = nullptr;
  vcont::CIntegerCountBox* pixels = nullptr;
  // Field Curvature.
  vcont::CCheckBox* defineCurvature = nullptr;
  CQFCFilePathBox* curvature = nullptr;
  // Plate Parameters.
  vcont::CCheckBox* forwardPlate = nullptr;
  vcont::CCheckBox* definePlate = nullptr;
  qamtool::TAngleBoxes raBoxes, decBoxes;
  vcont::CRealCountBox* scaleXBox = nullptr;
  vcont::CRealCountBox* scaleYBox = nullptr;
  vcont::CRealCountBox* pixelXBox = nullptr;
  vcont::CCardinalCountBox* binXBox = nullptr;
  vcont::CRealCountBox* pixelYBox = nullptr;
  vcont::CCardinalCountBox* binYBox = nullptr;
  vcont::CRealCountBox* focalBox = nullptr;
  // Catalogs.
  vcont::CCheckBox* defineCatalogs = nullptr;
  vcont::CComboBox* catalogType[2] = {};
  qtool::CDirNameBox* catalogFolder[2] = {};
  vcont::CRealCountBox* limit[2] = {};
  // Match Parameters.
  vcont::CCheckBox* defineMatch = nullptr;
  vcont::CIntegerCountBox* imageStars = nullptr;
  vcont::CIntegerCountBox* catalogStars = nullptr;
  vcont::CIntegerCountBox* skipped = nullptr;
  vcont::CRealCountBox* distance = nullptr;
  vcont::CRealCountBox* span = nullptr;
  // HDR Calibration.
  vcont::CCheckBox* hdrDarks = nullptr;
  CFITSFilePathBox* hiDark = nullptr;
  CFITSFilePathBox* loDark = nullptr;
  vcont::CCheckBox* hdrFlats = nullptr;
  CFITSFilePathBox* hiFlat = nullptr;
  CFITSFilePathBox* loFlat = nullptr;
  // The plate values the plate boxes show.
  double scaleX = 0, scaleY = 0, pixelX = 9.0, pixelY = 9.0;
  uint32_t binX = 1, binY = 1;
  double focal = 1000.0;
  view::CNodeView* pages[6] = {};
  qamtool::COwnedViews owned;

  void Init();
  void ReceiveEvent(vcore::TEvent* event) override;
  uint32_t Exec() override;
  void Done() override;
  void SetPhotometryFolder(uint32_t high, const char* folder);
  // The enabling of every group from its check boxes.
  void UpdateGroups();
  // The boxes of each group, for enabling them together.
  void EnableSearch(BOOLEAN on);
  void EnablePlate(BOOLEAN on);
  void EnableCatalogs(BOOLEAN on);
  void EnableMatch(BOOLEAN on);
  // Right ascension and declination in radians from the six angle boxes.
  double PlateRA() const;
  double PlateDec() const;
  // Shows the plate values in their boxes.
  void ShowPlate();

 private:
  void PlateChanged(const void* box);
};

// Asks for a name and writes the dialog's task; a write that fails is reported
// with the path and the old file stays.
void SavePhotometryTask(CPhotometryTaskDialog* dialog);
// Asks for a name and loads a task into the dialog.
void LoadPhotometryTask(CPhotometryTaskDialog* dialog);
// The file steps without the file dialogs: FALSE when nothing was written or
// the file could not be read as a task.
BOOLEAN WritePhotometryTask(CPhotometryTaskDialog* dialog, const char* path);
BOOLEAN ReadPhotometryTask(CPhotometryTaskDialog* dialog, const char* path);
// Fills the record from the dialog and checks it: 1 when the task may run.
uint8_t CheckPhotometryTask(CPhotometryTaskDialog* dialog, TPhotometryTask* task);

// --- tables and report -------------------------------------------------------------

// FALSE when the file exists and the user does not want it replaced.
BOOLEAN MayOverwrite(const char* path);
// "Cannot create file" with the path.
void ReportCannotCreate(const char* path);

// The heliocentric Julian date of a geocentric one for a star at (alpha, delta).
double GeocentricToHeliocentricJD(double jd, double sinA, double cosA, double sinD, double cosD,
                                  double tanD);

// The table name proposed for an image file: its name without the extension
// and without a final run of digits (and the underscore before it).
void ProposeCSVName(const char* path, uint32_t high, char* name);

class CPhotometryCSVDialog : public vwin::COKCancelDialog {
 public:
  CPhotometryPane* pane = nullptr;
  qtool::CDirNameBox* folder = nullptr;
  vcont::CEditBox* name = nullptr;
  vcont::CCheckBox* overwrite = nullptr;
  vcont::CCardinalCountBox* limit = nullptr;
  vcont::CCheckBox* include[9] = {};
  qamtool::COwnedViews owned;

  void Init(CPhotometryPane* pane);
  void ReceiveEvent(vcore::TEvent* event) override;
  uint32_t Exec() override;
  void Done() override;
};

// One table per listed image: folder + name + "_" + number + ".csv". FALSE
// when the export ended early (a refusal or a failed write, reported).
BOOLEAN WritePhotometryCSV(CPhotometryListBox* list, const char* folder, const char* name, uint32_t limit,
                           uint32_t options, BOOLEAN overwrite);
// The same for images with their mid-exposure dates, in this order.
BOOLEAN WriteCSVTables(uint32_t count, qimg::CPixels* const* images, const double* midJD, const char* folder,
                       const char* name, uint32_t limit, uint32_t options, BOOLEAN overwrite);
// The text of one image's table.
void FormatPhotometryCSV(qimg::CPixels* image, double midJD, BOOLEAN heliocentric, const double helio[5],
                         uint32_t limit, uint32_t options, std::string* out);

// The window's dialog commands; FALSE for other commands.
BOOLEAN RunWindowDialog(CPhotometryWindow* window, uint32_t command);

}  // namespace qpmtool
