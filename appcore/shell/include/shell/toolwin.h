// The base of the tool windows with the tool protocol, and the small widgets
// many of them use: folder and file path boxes with a browse button and a push
// button that reports both press and release.
//
// Tool protocol (tool i of the tool table): the command {0x2000, 10100 + i}
// toggles the tool; its Init places the window from its settings section through
// ToolRect; its Done stores its place (SavePlace), reports {0x2000, 10200 + i} to
// the application object (ReportClosed) and ends with vwin::CWindow::Done.
#pragma once

#include <cstdint>

#include "shell/workspace.h"
#include "basetools/vcom.h"
#include "basetools/vlist.h"
#include "runlib/types.h"
#include "views/vcont.h"
#include "views/vsound.h"
#include "views/vtool.h"
#include "views/vwin.h"

namespace qtool {

constexpr uint32_t cmOpenTool = 10100;    // + tool number
constexpr uint32_t cmToolClosed = 10200;  // + tool number
// Request to the photometry tool's window: data is a new camera image, with a
// reference that the window takes over.
constexpr uint32_t rqCameraPixels = 10300;
constexpr uint32_t cmBrowseDir = 11020;
constexpr uint32_t cmBrowseFile = 11021;
constexpr int32_t BrowseButtonWidth = 26;  // at 96 dpi

// The wave player whose sound Esc in a tool window stops (the application's).
void SetWavePlayer(vsound::CWavePlayer* player);
vsound::CWavePlayer* GetWavePlayer();

class CToolWindow : public vwin::CWindow {
 public:
  CToolWindow();
  // Swallows the system command to minimise: tool windows stay up.
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  // Esc stops the wave player, then the window's own handling.
  void ReceiveEvent(vcore::TEvent* event) override;
  // The framework minimises through here rather than by a system command.
  void Minimize() override;

  // The window rectangle from a tool's settings, moved onto the monitor of its
  // top-left corner.
  static vcom::CRect ToolRect(int32_t x, int32_t y, int32_t width, int32_t height);
  // Writes left and top; with w and d the whole rectangle (the restored one when
  // maximised) and with maximized the maximised state.
  void SavePlace(int32_t* x, int32_t* y, int32_t* w = nullptr, int32_t* d = nullptr,
                 BOOLEAN* maximized = nullptr) const;
  // The same from a tool section's window keys: "Window w" and "Window d" for a
  // sizeable window, else the window's fixed size.
  static vcom::CRect ToolRect(const appcore::TWindowKeys& keys, BOOLEAN sizeable, int32_t fixedWidth = 0,
                              int32_t fixedHeight = 0);
  void SavePlace(appcore::TWindowKeys* keys, BOOLEAN sizeable) const;
  // AdjustRectToSystemDPI for a window placed by ToolRect: the size grows to
  // the screen's DPI, the place stays where SavePlace found it (screen pixels,
  // not 96-dpi units), moved back onto the screen if the larger window no
  // longer fits there.
  void AdjustSizeToSystemDPI();
  // Sends {0x2000, 10200 + tool, this} to the application object (the main window).
  void ReportClosed(uint32_t tool);
};

// Moves the rectangle into the monitor holding its top-left point: first left or
// up so that it ends inside, then right or down so that it starts inside.
void EnsureOnScreen(vcom::CRect* r);
// The same against a given monitor rectangle.
void EnsureOnMonitor(const vcom::CRect& monitor, vcom::CRect* r);

// The item data of the combo's selected item; null when nothing is selected.
void GetAdrFromCombo(vcont::CComboBox* combo, void** address);

// Characters refused when typing a folder or file name: " * < > ? | and the
// control characters ('/' must be typed on Linux).
const vcont::TCharSet& NameBadChars();

// One row: an edit box and, at its right end, a browse button.
class CNameBox : public vcont::CNodeViewControl {
 public:
  vcont::CEditBox* edit;
  vtool::CToolButton* button;
  int32_t buttonWidth;

  CNameBox();
  // The button keeps its width (scaled once, by the screen dpi), the edit box the rest.
  void NewRect(const vcom::CRect& r) override;
  void Done() override;
  // Scales the button width by the screen dpi over 96 and lays the row out again.
  void AdjustRectToDPI();
  BOOLEAN Built() const { return edit != nullptr; }

 protected:
  // Builds the row: the box takes the edit box's height.
  void Build(const vcom::CRect& r, uint32_t high, const char* text, uint32_t command, vgr::TIcon* icon,
             vgr::TIcon* grey);
  void Layout();
  // The edit box's text trimmed of blanks; empty when the box is not built.
  void GetTrimmed(uint32_t high, char* buffer) const;
  BOOLEAN IsBrowseTrigger(const vcore::TEvent* e, uint32_t command) const;
};

// Folder names; kind 0 .. 5 chooses the texts of the folder dialog.
class CDirNameBox : public CNameBox {
 public:
  uint32_t kind;

  CDirNameBox();
  void Init(const vcom::CRect& r, uint32_t high, const char* folder);
  void ReceiveEvent(vcore::TEvent* event) override;
  // Sets the text and sends {0x1000, 70, box} as if the user had edited it.
  virtual void SetDirName(uint32_t high, const char* text);
  virtual void GetDirName(uint32_t high, char* buffer);
  void SetHeight(int32_t height);
  void Browse();
};

class CFilePathBox : public CNameBox {
 public:
  char initialMask[260];
  BOOLEAN fileMustExist;  // FALSE: the dialog asks for a file to write

  CFilePathBox();
  void Init(const vcom::CRect& r, uint32_t high, const char* mask);
  void ReceiveEvent(vcore::TEvent* event) override;
  // The default mask and the dialog's masks (vdlg::CFileMaskElem elements).
  virtual void GetMask(uint32_t high, char* defaultMask, vlist::CList* masks);
  void GetFilePath(uint32_t high, char* buffer);
  // No event.
  void SetFilePath(uint32_t high, const char* text);
  void Browse();
};

class CSoundFilePathBox : public CFilePathBox {
 public:
  void GetMask(uint32_t high, char* defaultMask, vlist::CList* masks) override;
};

class CStreamFilePathBox : public CFilePathBox {
 public:
  CStreamFilePathBox();
  void GetMask(uint32_t high, char* defaultMask, vlist::CList* masks) override;
};

// A button that sends {0x1000, press code, button} when it goes down and
// {0x1000, release code, button} when it comes up, also when the mouse is let go
// outside it: every press is followed by one release (a mount moving while the
// button is held must stop).
class CButton2 : public vcont::CButton {
 public:
  uint32_t pressCode;
  uint32_t releaseCode;
  BOOLEAN held;  // the press went out, its release not yet

  CButton2();
  void Init(const vcom::CRect& r, uint32_t pressCode, uint32_t releaseCode, uint32_t high,
            const char* text, int32_t underline = -1, uint32_t style = 0);
  void ReceiveEvent(vcore::TEvent* event) override;
  void Press() override;
  void Release() override;
};

void Init_();

}  // namespace qtool
