// Data views of the views framework: views that hold a document, read and write
// it through streams, scroll in logical coordinates, print page by page and
// live in data containers and data windows; and the data-view plug-ins.
#pragma once

#include <cstdint>

#include "runlib/types.h"
#include "views/vstream.h"
#include "views/view.h"
#include "views/vwin.h"
#include "win/base.h"

namespace vtool {
class CToolBox;
}

namespace vdata {

struct TLogCoord {
  int32_t x;
  int32_t y;
};

// The id that starts and ends the walks over data ids (4 characters).
extern const char NilId[5];
BOOLEAN IsNilId(const char* id);  // compares 4 characters
BOOLEAN SameId(const char* a, const char* b);

// File commands the data view handles.
constexpr uint32_t cmFileNew = 192;
constexpr uint32_t cmFileOpen = 193;
constexpr uint32_t cmFileOpenRead = 194;
constexpr uint32_t cmFileSave = 195;
constexpr uint32_t cmFileSaveAs = 196;
constexpr uint32_t cmFilePrint = 197;
constexpr uint32_t cmFilePrinterSetup = 198;
constexpr uint32_t cmFilePageSetup = 199;
constexpr uint32_t cmEditCut = 209;
constexpr uint32_t cmEditCopy = 210;
constexpr uint32_t cmEditPaste = 211;
constexpr uint32_t cmEditDelete = 212;
// Commands between a data view and its window ({0x1000, code, data}).
constexpr uint32_t cmResizeWindow = 560;   // data: vcom::CRect* with the new width and height
constexpr uint32_t cmTitleChanged = 581;   // data: the view
constexpr uint32_t cmLockTitle = 582;
constexpr uint32_t cmUnlockTitle = 583;
constexpr uint32_t cmViewReturned = 589;   // data: the previous view
constexpr uint32_t cmExchangeView = 590;   // data: the new view

class CDataView : public view::CNodeView {
 public:
  TLogCoord logPos;   // first visible unit and line
  TLogCoord logSize;  // page: visible units and lines
  TLogCoord logDim;   // document: width in units and line count
  BOOLEAN editable;
  BOOLEAN saved;
  BOOLEAN embedded;
  BOOLEAN readOnlyOpen;  // opened with "Open read-only"
  HMODULE module;
  char fileName[260];
  char dataName[80];
  char title[128];
  char lastError[256];
  view::CMenuBar* friendMenu;
  vtool::CToolBox* friendToolBox;
  view::CView* friendStatusBar;
  uint32_t dataFlags;
  uint32_t printPage;  // page being printed, from 1
  TLogCoord printPos;

  CDataView();
  // Flags and the data name (its length) are the kind's; r is the view rectangle.
  void Init(const vcom::CRect& r, uint32_t flags = 0, uint32_t nameLen = 0, const char* name = nullptr);
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void SetSelect(BOOLEAN selected) override;
  void SetPrinting(BOOLEAN on) override;
  void NewRect(const vcom::CRect& r) override;
  void PaintView(vgr::CDeviceContext* dc) override;

  // Slots of the data view.
  virtual void LoadModule();
  virtual void SetDocumentPrinting(BOOLEAN on);
  virtual void GetDataId(char* id);  // 4 characters, no NUL
  virtual void SetEditable(BOOLEAN on);
  virtual void SetEmbedded(BOOLEAN on);
  virtual BOOLEAN CalcPtDiff(TLogCoord a, TLogCoord b, int32_t* dx, int32_t* dy);
  virtual void CalcLogSize(int32_t width, int32_t height, TLogCoord* out);
  virtual void NewLogSize(TLogCoord size);
  virtual void NewLogPos(TLogCoord pos);
  virtual void NewLogDim(TLogCoord dim);
  virtual BOOLEAN FirstPrintPage();
  virtual BOOLEAN NextPrintPage();
  virtual BOOLEAN PrevPrintPage();
  virtual BOOLEAN FirstPrintLogPos(TLogCoord* pos);
  virtual BOOLEAN NextPrintLogPos(TLogCoord* pos);
  virtual BOOLEAN PrevPrintLogPos(TLogCoord* pos);
  virtual void CopyData(CDataView* source);
  virtual BOOLEAN DataCompatible(const char* id);
  virtual void Clear();
  virtual BOOLEAN DataEmpty();
  // Opens a file by name and reads it with OpenStream; the error text tells why not.
  virtual BOOLEAN Open(uint32_t high, char* path, uint32_t errorHigh, char* errorText);
  // Writes a temporary file beside the target with SaveStream and renames it over
  // the target, so a failed write leaves the old file; every write and the close
  // are checked.
  virtual BOOLEAN Save(uint32_t high, char* path, uint32_t errorHigh, char* errorText);
  virtual BOOLEAN OpenStream(vstream::CStream* stream, uint32_t errorHigh, char* errorText);
  virtual BOOLEAN SaveStream(vstream::CStream* stream, uint32_t errorHigh, char* errorText);
  virtual void SetSaved(BOOLEAN saved);
  virtual uint64_t DocSize();
  virtual BOOLEAN OpenDoc(vstream::CStream* stream);
  virtual BOOLEAN SaveDoc(vstream::CStream* stream);
  virtual BOOLEAN AbleOpen(uint32_t high, char* name);
  virtual BOOLEAN AbleSave(uint32_t high, char* name);
  // File-dialog filters: called from NilId until it comes back.
  virtual void GetOpenId(uint32_t high, char* id, uint32_t descHigh, char* description);
  virtual void GetSaveId(uint32_t high, char* id, uint32_t descHigh, char* description);
  // Friend views beside the data view in its container: called until null.
  virtual view::CView* InitFriendView(vcom::CRect* remaining);
  virtual void DoneFriendViews();
  virtual view::CMenuBar* InitFriendMenu();
  virtual vtool::CToolBox* InitFriendToolBox();
  virtual view::CView* InitFriendStatusBar();
  virtual void DoneFriendWinViews();

  // Not virtual.
  void SetWinTitle(uint32_t length, const char* text);
  BOOLEAN IsSaved() const { return saved; }
  BOOLEAN IsEditable() const { return editable; }
  // Asks whether to save a modified document (Yes saves); false when cancelled
  // or when saving failed.
  BOOLEAN QuerySave();
  // The file dialogs of the view (filters from GetOpenId / GetSaveId).
  BOOLEAN DoOpenDialog(BOOLEAN readOnly);
  BOOLEAN DoSaveAs();
  BOOLEAN DoSave();
  // Pages of a print run (FirstPrintPage ... NextPrintPage): the count.
  uint32_t CountPrintPages();
};

// Holds one data view and its friend views; both follow the container's size.
// The data view stays its owner's: Done lets go of it.
class CDataContainer : public view::CNodeView {
 public:
  CDataView* dataView;

  CDataContainer();
  void Init(const vcom::CRect& r, CDataView* view);
  void Done() override;
  void NewRect(const vcom::CRect& r) override;
  void ReceiveEvent(vcore::TEvent* event) override;
  // Lays out the friend views and the data view again.
  void LayoutFriends();
  // Exchanges the data view; returns the previous one (not destroyed).
  CDataView* ExchangeView(CDataView* view);
};
// The interior of a window around one data view: a node filling the window,
// registered behind the bars as the window's interior, with the view's
// container in it. Returns the container.
CDataContainer* CreateDataInterior(vwin::CWindow* window, CDataView* dataView);

// A window around a data container, with the view's friend menu, tool box and
// status bar; it answers the commands 560, 581 to 583, 589 and 590.
class CDataWindow : public vwin::CWindow {
 public:
  CDataContainer* container;
  CDataView* dataView;
  BOOLEAN titleLocked;
  BOOLEAN ownsView;  // Done releases the view (windows made by GetDataWindow)

  CDataWindow();
  void InitData(const vcom::CRect& r, uint32_t style, CDataView* view);
  void CreateInterior() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void Done() override;
};
// A data window for the view at r (screen coordinates); registered with the
// background object, not shown. The window owns the view from then on.
CDataWindow* GetDataWindow(CDataView* view, const vcom::CRect& r, uint32_t style);

// ---------------------------------------------------------------------------
// Data-view plug-ins: libraries that create views for data ids.
struct TDataViewPlugin {
  CDataView* (*InitDataView)();
  void (*GetDataViewInfo)(uint32_t high, char* name, vgr::TIcon** icon);
  void (*ScanDataId)(char* id);                   // 4 characters
  void (*ScanOpenId)(uint32_t high, char* id);    // walk from NilId
  void (*ScanPrependId)(char* id);
  uint32_t (*Version)();
};
// Registers a plug-in (the table is kept, not copied); false for an incomplete
// table or a data id already taken.
BOOLEAN RegisterDataViewPlugin(const TDataViewPlugin* plugin);
void ForgetDataViewPlugin(const TDataViewPlugin* plugin);
uint32_t DataViewPluginCount();
const TDataViewPlugin* DataViewPluginAt(uint32_t index);
const TDataViewPlugin* FindDataViewPlugin(const char* dataId);
// The plug-in whose open ids hold the file's extension (".txt" matches ".TXT").
const TDataViewPlugin* FindPluginForFile(const char* path);
// Loads a plug-in library beside the program (name "textdoc" gives
// libtextdoc.so) and calls its registration entry "views_register_data_views";
// false when it cannot be loaded.
BOOLEAN LoadDataViewLibrary(const char* name);
// Creates and initialises a view of the data id; null when none can.
CDataView* CreateDataView(const char* dataId);

// Printing: the GUI prints a data view page by page into a PDF file (path) or on
// the printer (path null). Without a backend printing reports failure.
struct TPrintBackend {
  BOOLEAN (*Print)(CDataView* view, const char* path, uint32_t errorHigh, char* errorText);
};
void SetPrintBackend(const TPrintBackend* backend);
BOOLEAN PrintDataView(CDataView* view, const char* path, uint32_t errorHigh, char* errorText);

void Init_();

}  // namespace vdata

// Texts of the data views.
namespace vdata_ {
extern char _AllFiles[];       // "All files (*.*)"
extern char _DataViewFiles[];  // "Data files (*"
extern char _NotSaved[];
extern char _SaveIt[];
extern char _OpenFailed[];
extern char _SaveFailed[];
extern char _Untitled[];
extern char _PrintFailed[];
void Init_();
}  // namespace vdata_
