// The photometry pane's lower right: the star sheet with its tools (search
// box, find, catalogue lookup and variable-star index buttons), the field
// sheet of the field description list, the catalogue lookup window, and the
// pane operations behind them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "field/field.h"
#include "photometry/photometry.h"
#include "shell/toolwin.h"
#include "sheetdoc/sheetdoc.h"
#include "views/vcont.h"
#include "views/vdata.h"
#include "views/view.h"

namespace textdoc {
class CTextView;
}
namespace qcat {
class CStarTreeElem;
}

namespace qpmtool {

enum : uint32_t {
  cmFind = 16700, cmFindVar = 16701, cmFindCmp = 16702, cmFindChk = 16703, cmLookupCatalog = 16704,
  cmVSXQuery = 16705, cmVSXClear = 16706,
  evStarNamed = 16750, evStarUnnamed = 16751, evNameTaken = 16752, evNameRefused = 16753,
  cmFieldClear = 16800, cmFieldOpen = 16801, cmFieldSave = 16802, cmFieldSaveAs = 16803, cmFieldAdd = 16804,
  cmFieldInsert = 16805, cmFieldOverwrite = 16806, cmFieldDelete = 16807, cmFieldSortName = 16808,
  cmFieldSortRA = 16809, cmFieldSortDec = 16810,
};
constexpr UINT WM_VSXQUERY = 1228;

// An edit box whose Enter sends a command to its owner.
class CEnterEditBox : public vcont::CEditBox {
 public:
  uint32_t Command = 0;
  void ReceiveEvent(vcore::TEvent* event) override;
};

struct TNamingRecord {
  char Name[64];
  double RA, Dec;
  char Designation[64];
  double CatalogRA, CatalogDec;
};

class CStarSheet : public sheetdoc::CSheetDataView {
 public:
  qimg::CImageView* Owner;
  double Apertures[10];
  TNamingRecord Naming;
  char OldName[64];
  BOOLEAN Notify;

  CStarSheet();
  void Init(const vcom::CRect& r, qimg::CImageView* owner);
  void SetSelect(BOOLEAN selected) override;
  void DS_Notify(uint32_t code, uint64_t table, uint32_t row, uint32_t column) override;
  uint32_t DS_ReadRowsCount(uint64_t table) override;
  BOOLEAN DS_ReadDataString(uint64_t table, uint32_t row, uint32_t column, uint32_t high, char* text,
                            uint32_t* attribute, uint32_t* color) override;
  BOOLEAN DS_CreateCellEditor(uint64_t table, uint32_t row, uint32_t column, view::CView** editor) override;
  void DS_DoneCellEditor(uint64_t table, uint32_t row, uint32_t column, view::CView** editor,
                         BOOLEAN cancel) override;

  // The star of a row (from 1, brightest first); null when none.
  qcat::CStarTreeElem* StarOfRow(uint32_t row) const;
  void CopyCoordinates();
  void LookupCatalog();

 private:
  BOOLEAN inSelect;
  void Name(qcat::CStarTreeElem* star, const char* typed);
};

class CFieldSheet : public sheetdoc::CSheetDataView {
 public:
  CPhotometryPane* Pane;
  BOOLEAN Notify;

  CFieldSheet();
  void Init(const vcom::CRect& r, CPhotometryPane* pane);
  void SetSelect(BOOLEAN selected) override;
  void DS_Notify(uint32_t code, uint64_t table, uint32_t row, uint32_t column) override;
  uint32_t DS_ReadRowsCount(uint64_t table) override;
  BOOLEAN DS_ReadDataString(uint64_t table, uint32_t row, uint32_t column, uint32_t high, char* text,
                            uint32_t* attribute, uint32_t* color) override;
};

class CStarSheetTools : public view::CDBNodeView {
 public:
  CEnterEditBox* Search;
  vcont::CRadioButton* ByName;
  vcont::CRadioButton* ByCatalog;
  vcont::CRadioButton* ByRADec;
  vcont::CStaticText* LimitLabel;
  vcont::CRealCountBox* LimitMag;

  CStarSheetTools();
  void Init(const vcom::CRect& r, CPhotometryPane* pane);
  void PaintView(vgr::CDeviceContext* dc) override;
  void NewRect(const vcom::CRect& r) override;  // wraps its controls to the width
  void Done() override;  // releases its controls
};

class CCatalogLookupWindow : public qtool::CToolWindow {
 public:
  textdoc::CTextView* Text;

  CCatalogLookupWindow();
  void Init();
  BOOLEAN CreatePeerWindow() override;
  void CreateInterior() override;
  void Done() override;
};

// One query of the variable-star index: what the worker needs, built on the
// GUI thread, and what it hands back. The worker touches nothing else.
struct TVSXQuery {
  std::string Url;
  std::string CAFile;
  bool AllowHttp = false;
  std::atomic<bool> Cancel{false};
  std::string Answer;
  int Code = 0;
  std::string Error;
  HWND Window = nullptr;
  uint32_t Serial = 0;
  std::thread Thread;
};

// The worker's time-outs in milliseconds (tests shorten them).
struct TVSXTimeouts {
  uint32_t Connect = 10000, Stall = 30000, Total = 60000;
};
extern TVSXTimeouts VSXTimeouts;

// --- pane operations --------------------------------------------------------------

// Builds the star sheet tools and the star sheet in the pane's places for them.
void BuildStarSheet(CPhotometryPane* pane);
// The pane's routing for the sheets: true when the event was handled.
BOOLEAN SheetsReceiveEvent(CPhotometryPane* pane, vcore::TEvent* event);
BOOLEAN SheetsReceiveMsg(CPhotometryPane* pane, UINT message, WPARAM wParam, LPARAM lParam);
// Ends a running query (its worker joined) and frees the field description.
void DoneSheets(CPhotometryPane* pane);
// Adds or removes the field-description section (window command 16552).
void ShowFieldSection(CPhotometryPane* pane, BOOLEAN show);
// After photometry: a new star sheet when the aperture radii changed, else re-read.
void RefreshStarSheet(CPhotometryPane* pane);
// Re-reads the star sheet and, when shown, the field sheet.
void UpdateSheets(CPhotometryPane* pane);

void ApplyFieldDescription(CPhotometryPane* pane);
BOOLEAN LoadFieldDescription(CPhotometryPane* pane, const char* path);
BOOLEAN SaveFieldDescription(CPhotometryPane* pane, const char* path);
void OpenFieldDescription(CPhotometryPane* pane);
void SaveFieldDescriptionAs(CPhotometryPane* pane);
BOOLEAN CreateFieldDescriptionElem(CPhotometryPane* pane, CFieldDescriptionElem** entry);
void AddNamedStar(CPhotometryPane* pane, CStarSheet* sheet);
void RemoveNamedStar(CPhotometryPane* pane, CStarSheet* sheet);

void StartVSXQuery(CPhotometryPane* pane);
void VSXQueryThread(TVSXQuery* query);
void MarkVSXStars(CPhotometryListBox* list, vlist::CList* stars);
void ClearVSXStars(CPhotometryListBox* list);

}  // namespace qpmtool
