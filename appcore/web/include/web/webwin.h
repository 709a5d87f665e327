// The web server's tool window: the pane with its buttons and log, the
// settings dialog, and the user list dialog with its sheet.
#pragma once

#include <cstdint>

#include "basetools/vlist_ex.h"
#include "server/rest.h"
#include "shell/toolwin.h"
#include "sheetdoc/sheetdoc.h"
#include "textdoc/textview.h"
#include "views/vcont.h"
#include "views/vdata.h"
#include "views/vtool.h"
#include "views/vwin.h"

namespace qhttpd {

constexpr uint32_t WebServerTool = 26;
enum : uint32_t {
  cmRunServer = 22000, cmStopServer = 22001, cmConfigureServer = 22002, cmEditUserList = 22003,
  cmSaveLog = 22004, cmClearLog = 22005,
  cmAddUser = 22010, cmInsertUser = 22011, cmDeleteUser = 22012,
};

class CWebServerPane : public view::CDBNodeView {
 public:
  CTAVOWebServer* server;
  vlist_ex::CSynchronizedList users;
  vcont::CButton* buttons[6];  // Run, Stop, Configure, Edit User List, Save Log, Clear Log
  vdata::CDataContainer* container;
  textdoc::CTextView* log;

  CWebServerPane();
  void Init(const vcom::CRect& r);
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void SetStopped();
  void SetRunning();
  void Run();
  void Stop();
  void Configure();
  void EditUserList();
  void SaveLog();
};

class CWebServerWindow : public qtool::CToolWindow {
 public:
  CWebServerPane* pane;

  CWebServerWindow();
  void Init();
  BOOLEAN CreatePeerWindow() override;
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void CreateInterior() override;
};

class CWebServerConfigurationDialog : public vwin::CWindow {
 public:
  vcont::CCheckBox *ipv4On, *ipv6On, *httpOn, *httpsOn, *redirect, *storageOn, *remoteAdmin;
  vcont::CEditBox *ipv4, *ipv6, *certificate, *keyFile;
  vcont::CCardinalCountBox *httpPort, *httpsPort, *maxConnections;
  qtool::CDirNameBox* folder;
  vcont::CComboBox* access;
  vcont::CButton *okButton, *cancelButton;
  uint32_t accessShown;  // the entry chosen at opening
  view::CView* made[48];  // every view of the dialog, released by Done
  uint32_t madeCount;

  CWebServerConfigurationDialog();
  void Init();
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  uint32_t Exec() override;
  // 1 when the box holds an address ("*" is any), 0 otherwise.
  BOOLEAN ReadIPv4(uint32_t* address);
  BOOLEAN ReadIPv6(uint8_t address[16]);
  void EnableBlocks();

 private:
  void Label(int32_t x, int32_t y, int32_t w, const char* text, view::CView* bound);
  void Keep(view::CView* v);
  void Complain(const char* text, BOOLEAN v6);
};

class CUserSheet : public sheetdoc::CSheetDataView {
 public:
  vlist_ex::CSynchronizedList* list;

  CUserSheet();
  void Init(const vcom::CRect& r, vlist_ex::CSynchronizedList* users);
  CUserListElem* User(uint32_t row);
  uint32_t DS_ReadRowsCount(uint64_t table) override;
  BOOLEAN DS_ReadDataString(uint64_t table, uint32_t row, uint32_t column, uint32_t high, char* text,
                            uint32_t* attribute, uint32_t* color) override;
  BOOLEAN DS_CreateCellEditor(uint64_t table, uint32_t row, uint32_t column, view::CView** editor) override;
  void DS_DoneCellEditor(uint64_t table, uint32_t row, uint32_t column, view::CView** editor,
                         BOOLEAN cancel) override;
};

class CUserListDialog : public vwin::CWindow {
 public:
  vlist_ex::CSynchronizedList users;
  vtool::CToolBox* toolBox;
  CUserSheet* sheet;
  vdata::CDataContainer* container;
  vcont::CButton *ok, *cancel;

  CUserListDialog();
  void Init(vlist_ex::CSynchronizedList* paneList);
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  uint32_t Exec() override;
  void RefreshSheet(uint32_t row);
};

// The four level names in level order, four entries high.
void FillAccessList(vcont::CComboBox* box);
// Every user of the pane's list from / to the users file (silently; a failed
// save is logged when the window has a log).
void LoadUserList(CWebServerPane* pane);
int SaveUserList(CWebServerPane* pane);

void Init_();

}  // namespace qhttpd
