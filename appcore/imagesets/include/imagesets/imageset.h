// Image sets: a named, numbered list of open images in a set window with a
// tool bar and a status bar; multipart FITS files open as sets of their own.
#pragma once

#include <cstdint>

#include "basetools/vlist.h"
#include "imagesets/pixelslist.h"
#include "views/view.h"
#include "views/vwin.h"

namespace qimg {
class CPixels;
}

namespace qimgset {

class CSetWindow;

// Commands of the set window.
enum : uint32_t {
  cmSaveModified = 195, cmSaveAllAs = 196, cmNameSet = 9304, cmTransformSet = 9305,
  cmSensorParameters = 9306, cmSetChanged = 9310, cmNewTitle = 17004,
};
// Notifications the sets react to or send.
enum : uint32_t {
  ntImageWindowOpened = 9003, ntImageWindowClosed = 9004, ntSetRenamed = 9009,
};

// Told after each image of a multipart open (GUI thread); FALSE cancels the
// open. The open job installs one to show its progress and hear its Cancel.
using TOpenProgress = BOOLEAN (*)(void* context, uint32_t done, uint32_t count);
struct TOpenProgressHook {
  TOpenProgress call;
  void* context;
};
extern TOpenProgressHook openProgress;

class CImageSet : public CPixelsListBox {
 public:
  uint32_t SetNumber;   // from RegisterSet; 0 before
  char Name[260];       // empty: the default display name
  uint32_t OpenedCount; // listed images shown in an image window
  vlist::CList PrimaryHeader;  // of the multipart file the set was read from
  uint8_t WithoutToolBar;

  CImageSet();
  void Init(const vcom::CRect& r);
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  BOOLEAN AddPixels(qimg::CPixels* image) override;
  void RemovePixels(BOOLEAN all, BOOLEAN quiet) override;
  vtool::CToolBox* InitToolBar() override;

  // The name, or "ImageSet [n]"; cut to the buffer, never inside a character.
  void GetName(uint32_t high, char* buffer) const;
  // Reads every image extension of a multipart FITS file into the set: all
  // of them, or none (an error or a cancellation adds nothing).
  BOOLEAN OpenMultipartFITS(uint32_t high, const char* path);
  // Counts the listed images shown in windows again.
  void RecountOpened();

 private:
  void SendToOwner(uint32_t code);
  void Activate();
};

// The status line of set windows: the image count and the opened count.
class CStatusBar : public view::CView {
 public:
  uint32_t Items;
  uint32_t Opened;
  int32_t ColumnWidth;

  CStatusBar();
  void ReceiveEvent(vcore::TEvent* event) override;
  void PaintView(vgr::CDeviceContext* dc) override;
};

class CSetWindow : public vwin::CWindow {
 public:
  CImageSet* Set;
  uint8_t Alive;
  uint8_t WithoutToolBar;  // stored before Init

  CSetWindow();
  void Init(const vcom::CRect& r);
  void CreateInterior() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void Done() override;
  // The files of a drop, as a NUL-separated list ending with an empty name.
  void DropFiles(const char* names);
};

// The jobs and dialogs a set window starts (save as, transform, sensor
// parameters) live in their own modules, which install them here; without
// one the command does nothing.
using TSetCommand = void (*)(CSetWindow* window, uint32_t command);
TSetCommand SetSetCommand(uint32_t command, TSetCommand handler);

// Shows an image in a new image window (the image view installs it); TRUE
// when shown. The image arrives with one reference for the window.
using TImageWindowOpener = BOOLEAN (*)(qimg::CPixels* image);
TImageWindowOpener SetImageWindowOpener(TImageWindowOpener opener);

// The recent-files list: the path taken off, and put first when adding
// (at most 8 entries).
void UpdateRecentFiles(uint32_t high, const char* path, BOOLEAN add);

}  // namespace qimgset
