// The filter configuration program: per camera the names, colours and focusing
// offsets of the filter wheel's filters, kept in the registry where the camera
// drivers read them.
#pragma once

#include <cstdint>

#include "basetools/vlist.h"
#include "sheetdoc/sheetdoc.h"
#include "views/vcont.h"
#include "views/vdata.h"
#include "views/vwin.h"
#include "win/registry.h"

namespace filtcfg {

// The key below HKEY_CURRENT_USER; cameras other than the default one have a
// subkey named by their decimal id.
extern const char FilterKey[];
constexpr uint32_t DefaultCamera = 0xFFFFFFFFu;

class CFilterListElem : public vlist::CBListElem {
 public:
  char name[32];
  uint32_t color;  // 0x00BBGGRR
  int32_t offset;
  CFilterListElem();
  virtual ~CFilterListElem() {}
};

class CCameraListElem : public vlist::CListElem {
 public:
  uint32_t id;
  vlist::CBList filters;
  BOOLEAN micrometer;
  CCameraListElem();
  virtual ~CCameraListElem() {}
  void DisposeFilters();
};

// Colour text as written (the name for the 16 table values, else decimal) and
// as read (a decimal number first, else a name, else black).
void ColorText(uint32_t color, uint32_t high, char* text);
uint32_t ReadColor(const char* text);
// One filter value: "name,colour,offset".
void FilterValue(const CFilterListElem* f, uint32_t high, char* text);
void ParseFilterValue(const char* text, CFilterListElem* f);

// The camera list from the registry, the default camera first.
void LoadCameras(vlist::CList* cameras);
// Rewrites the whole key in one step; ERROR_SUCCESS or why not (then nothing
// was changed).
LSTATUS SaveCameras(vlist::CList* cameras);
void DisposeCameras(vlist::CList* cameras);

class CZeltoFwCf;

class CFilterSheet : public sheetdoc::CSheetDataView {
 public:
  vlist::CBList* filters;  // the shown camera's, null when none
  CZeltoFwCf* window;

  CFilterSheet();
  CFilterListElem* Filter(uint32_t row);
  void ReceiveEvent(vcore::TEvent* event) override;
  void DS_Notify(uint32_t code, uint64_t table, uint32_t row, uint32_t column) override;
  uint32_t DS_ReadRowsCount(uint64_t table) override;
  BOOLEAN DS_ReadDataString(uint64_t table, uint32_t row, uint32_t column, uint32_t high, char* text,
                            uint32_t* attribute, uint32_t* color) override;
  BOOLEAN DS_CreateCellEditor(uint64_t table, uint32_t row, uint32_t column, view::CView** editor) override;
  void DS_DoneCellEditor(uint64_t table, uint32_t row, uint32_t column, view::CView** editor,
                         BOOLEAN cancel) override;
};

class CAddCameraDialog : public vwin::COKCancelDialog {
 public:
  vcont::CCardinalCountBox* number;
  vcont::CSelectableText* label;
  CAddCameraDialog();
  void Build();
  void Done() override;
};

class CZeltoFwCf : public vwin::CWindow {
 public:
  vlist::CList cameras;
  BOOLEAN modified;
  vcont::CListBox* cameraList;
  CFilterSheet* sheet;
  vdata::CDataContainer* container;
  vcont::CCheckBox* check;
  CCameraListElem* shown;

  CZeltoFwCf();
  void Build();
  void CreateInterior() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void Done() override;

  void FillCameraList();
  void ShowCamera(CCameraListElem* camera);
  CCameraListElem* CameraAt(uint32_t line);
  // The commands, also reachable from tests as the menu would send them.
  void Reload();
  void SaveConfiguration();
  void AddCamera(uint32_t id);
  void DeleteCamera();
  void AddFilter();
  void InsertFilter();
  void DeleteFilter();
  void MoveFilter(int32_t by);
  void About();
};

// Starts the framework modules, the sheet library and the background object.
void InitModules();
// Builds, registers and shows the main window.
CZeltoFwCf* BuildMainWindow(int32_t showCommand);
vgr::TIcon* ProgramIcon(uint32_t id, int32_t size, BOOLEAN grey);

}  // namespace filtcfg
