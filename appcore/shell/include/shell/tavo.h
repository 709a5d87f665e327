// The application object: the single main window of the system. It starts and
// stops the application, carries the menus and the tool box, the notification
// bus and the message boxes from any thread, and dispatches the commands to the
// tool windows.
#pragma once

#include <atomic>
#include <cstdint>

#include "shell/message.h"
#include "shell/swap.h"
#include "shell/version.h"
#include "shell/workspace.h"
#include "basetools/vlist.h"
#include "shell/toolwin.h"
#include "runlib/types.h"
#include "views/vcont.h"
#include "views/vhelp.h"
#include "views/vsound.h"
#include "views/vtab.h"
#include "views/vtool.h"
#include "views/vwin.h"
#include "win/base.h"

namespace vbubble {
class CBubble;
}
namespace qimg {
class CPixels;
}
namespace qimgset {
class CImageSet;
class CSetWindow;
}
namespace qcamdrv {
class CDriver;
class CDriverInstanceListElem;
}
namespace qgpsdrv {
class CDriver;
}
namespace qteldrv {
class CDriver;
}
namespace qdomedrv {
class CDriver;
}
namespace qfocusdrv {
class CDriver;
}

namespace appcore {

class CTAVO;
class CZoomView;

// Window messages of the main window.
constexpr UINT WM_TAVONOTICE = 1224;     // posted: {0x4000, wParam, lParam} queued
constexpr UINT WM_TAVOBROADCAST = 1225;  // sent from a worker: broadcast now
constexpr UINT WM_TAVOMESSAGE = 1226;    // sent from a worker: message box
constexpr uint32_t MessageTextSize = 256;  // each of the three texts that cross threads

// Commands of the main window.
enum : uint32_t {
  cmOpen = 193, cmSave = 195, cmSaveAs = 196, cmCopy = 210, cmPaste = 211, cmExit = 33,
  cmCloseTab = 89, cmZoomMoved = 64, cmZoomTracked = 65,
  cmImportRaw = 10000, cmExport8 = 10001, cmExport16 = 10002,
  cmNewImage = 10010, cmNewSet = 10011, cmCloseAllImages = 10012, cmCloseAllSets = 10013,
  cmFill = 10020, cmCrop = 10021, cmShowCross = 10023, cmSwitchSkin = 10024,
  cmCheckVersion = 10025, cmSelectAll = 10029, cmCascade = 10030, cmTileVertically = 10031,
  cmTileHorizontally = 10032, cmShowTabs = 10033, cmHelpContents = 10090, cmAbout = 10091,
  cmMute = 10500, cmRecentFile = 60000,
};

// Notification codes the shell itself reacts to or sends.
enum : uint32_t {
  ntSkinChanged = 256,
  ntCameraConnected = 8001, ntCameraDisconnected = 8002, ntCameraVanished = 8003,
  ntCameraFound = 8004,
  ntImagerConnected = 8010, ntImagerDisconnected = 8011, ntGuiderConnected = 8020,
  ntGuiderDisconnected = 8021, ntContextConnected = 8030, ntContextDisconnected = 8031,
  ntImageRegistered = 9001, ntImageFreed = 9002, ntImageSaved = 9005, ntSetRegistered = 9007,
  ntSetForgotten = 9008,
  ntActiveViewLeft = 9010, ntActiveViewChanged = 9011, ntImageName = 9100,
};

// The tool table: tool i opens and closes with 10100 + i and reports its
// closing with 10200 + i.
constexpr uint32_t ToolCount = 27;
using TToolFactory = qtool::CToolWindow* (*)(uint32_t mode);
struct TToolRow {
  const char* className;
  uint32_t section;       // of the settings (TSection)
  bool menuItem;          // has a menu item and a tool-box button
  bool maximizeAtOpening; // maximised when its "Maximized" flag is set
  bool closeRequest;      // a repeated command asks the tool to close itself
  uint32_t mode;          // handed to the combine tools' Init
};
const TToolRow& ToolRow(uint32_t tool);
// A tool window class registers how it is made; a tool without one keeps its
// menu item and button disabled. The factory constructs the window and runs its
// Init (with the row's mode). Returns the previous one.
TToolFactory SetToolFactory(uint32_t tool, TToolFactory factory);
TToolFactory GetToolFactory(uint32_t tool);
// The order in which start-up reopens and shutdown closes the tools.
extern const uint8_t ToolReopenOrder[ToolCount];
extern const uint8_t ToolCloseOrder[ToolCount];

// The commands whose work belongs to other parts of the system (the image
// model, the image sets, opening files, the mount poll on timer ticks) run
// through the handler each of them installs; without one they do nothing.
constexpr uint32_t cmMountPoll = 0x8000;  // the handler of the 2000 ms timer tick
using TCommandHandler = void (*)(CTAVO* app, vcore::TEvent* event);
TCommandHandler SetCommandHandler(uint32_t code, TCommandHandler handler);

// The About box's lines.
extern const char ProductLongName[];
extern const char MakerLine[];
extern const char VersionLine[];

// Opens a FITS file named on the command line or dropped on the window; the
// image model installs it. Without one, such files are not opened.
using TImageOpener = void (*)(uint32_t high, const char* path);
TImageOpener SetImageOpener(TImageOpener opener);

// The start switches read from the parameters (steps 2 of the start-up).
struct TStartSwitches {
  uint32_t configuration;  // 0xFFFFFFFF: no index given
  BOOLEAN clean;
  BOOLEAN volatile_;
};
// Parameters 1 to 19 of argv (argc of them) tested as switches.
void ParseStartSwitches(int argc, const char* const* argv, TStartSwitches* switches);
// TRUE when the parameter is one of the known switches (exactly as the
// switch scan takes it); every other parameter names a file.
BOOLEAN IsStartSwitch(const char* param);
// The FITS extension test ("FITS", "FIT", "FTS" in any case).
BOOLEAN HasFITSExtension(const char* path);
// The parameter as a file name: a leading and a trailing double quote removed
// and blanks trimmed. FALSE, with the buffer empty, when it does not fit high.
BOOLEAN FileParam(const char* param, uint32_t high, char* path);

// Copies a text that crosses threads into its 256-byte buffer: at most 255
// bytes, never cut inside a UTF-8 character.
void CopyMessageText(uint32_t high, const char* text, char* out);
// Takes the "N " numbers off the recent-files entries.
void UnnumberRecentFiles(vlist::CBList* list);
// Puts "N " (N from 1) before every entry.
void NumberRecentFiles(vlist::CBList* list);
// The application's recent-files list (openfiles.cpp): the path removed and,
// with add, put first, keeping at most 8 entries; the numbers are stripped
// (RemoveMRUNumbers) around every change and added again afterwards.
void UpdateMRUList(uint32_t high, const char* path, BOOLEAN add);
void AddMRUNumbers();
// Whether the file is a multipart FITS file (it opens as an image set).
BOOLEAN IsMultipartFITS(const char* path);
void RemoveMRUNumbers();

// The interior: fills the client area and holds the image and set windows.
class CTAVOInterior : public view::CNodeView {
 public:
  CTAVOInterior();
  void PaintView(vgr::CDeviceContext* dc) override;
};

// The zoom control of the tool box: a slider over the zoom steps -7 to 7 with
// tick marks and a help bubble.
class CZoomView : public view::CNodeView {
 public:
  int32_t zoom;
  vcont::CSlider* slider;
  char helpText[16];
  uint32_t bubbleState;  // 0 idle, 1 waiting, 2 shown, 3 finished
  uint32_t countdown;
  vbubble::CBubble* bubble;
  BOOLEAN mouseInside;

  static constexpr uint32_t TimerId = 4088;

  CZoomView();
  void Init(const vcom::CRect& r);
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void SetVisible(BOOLEAN visible) override;
  void PaintView(vgr::CDeviceContext* dc) override;
  void SetZoom(int32_t z);
  void UpdateHelpText(int32_t z);
  // The x of tick i (0 .. 14) for a control of the given width.
  static int32_t TickX(int32_t width, uint32_t i);

 private:
  void CloseBubble();
  BOOLEAN MouseOver() const;
};

// "1:1" for 0, "z+1:1" above, "1:1-z" below.
void ZoomToString(int32_t zoom, uint32_t high, char* text);

class CTAVO : public vwin::CWindow {
 public:
  CWorkspace settings;
  std::atomic<uint32_t> guiThread;  // recorded at Init, 0 before
  int32_t cascadeX, cascadeY;
  char swapFolder[260];  // with its trailing '/', empty when unknown
  CSwapSpace swap;
  vlist::CList images;     // open images (the image model's)
  vlist::CList imageSets;  // registered image sets
  vlist::CList palettes;
  void* activeImageView;
  void* activeImageWindow;
  // The calibration frames chosen in the calibration tool; null when none.
  qimg::CPixels* darkFrame;
  qimg::CPixels* loGainDarkFrame;
  qimg::CPixels* flatFrame;
  qimg::CPixels* loGainFlatFrame;
  qimgset::CImageSet* calibrationSet;  // the set the calibration writes to
  // Calibrates the image by the calibration settings into *result: null gives
  // a new image, the image itself works in place, another image is reused
  // (tools/calibrate_run.cpp). Missing frames are reported as errors.
  void Calibrate(qimg::CPixels* image, qimg::CPixels** result);
  // Whether the image is a calibration frame the current options use.
  BOOLEAN PixelsInUse(qimg::CPixels* image);
  char* starLabels;
  uint32_t starLabelsSize;
  CZoomView* zoomView;
  qtool::CToolWindow* tools[ToolCount + 1];  // the last: the catalogue lookup window
  vhelp::CDocControl help;
  vsound::CWavePlayer wavePlayer;
  vtool::CToolBox* tools_box;
  vtab::CTab* tabs;
  CVersionCheck versionCheck;
  uint32_t configuration;
  char helpFile[260];  // the help file beside the program; empty when none
  // The device host's driver classes and the cameras in their roles
  // (appcore/devices/src/tavo_drivers.cpp). A camera plays at most one role.
  vlist::CBList cameraClasses;  // of qcamdrv::CDriverClassListElem
  qcamdrv::CDriver* imagerDriver;
  qcamdrv::CDriver* guiderDriver;
  qcamdrv::CDriver* contextDriver;
  // One list of classes per kind, each followed by the kind's selected device.
  vlist::CBList gpsClasses;
  qgpsdrv::CDriver* gpsDriver;
  vlist::CBList telescopeClasses;
  qteldrv::CDriver* telescopeDriver;
  vlist::CBList domeClasses;
  qdomedrv::CDriver* domeDriver;
  vlist::CBList focuserClasses;
  qfocusdrv::CDriver* focuserDriver;

  CTAVO();
  CTAVO(const CTAVO&) = delete;
  CTAVO& operator=(const CTAVO&) = delete;

  // The start-up sequence with the parameters of the command line (argv[0]
  // the program). rect is used when no settings are read.
  void Init(const vcom::CRect& rect, int argc = 0, const char* const* argv = nullptr);

  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  BOOLEAN CreatePeerWindow() override;
  void DeletePeerWindow() override;
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void GetPeerWindowStyle(uint32_t* style, uint32_t* exStyle) override;
  void SetVisible(BOOLEAN visible) override;
  void CreateInterior() override;
  void StateChanged(uint32_t changed) override;

  // The camera classes from the driver list's "Camera" section; unless
  // noReselect, the remembered role cameras are selected again.
  void InitCameraDrivers(BOOLEAN noReselect);
  void DoneCameraDrivers();
  // Gives the role to the instance's camera (null frees the role, releasing nothing).
  void SelectImagerDriver(HMODULE module, qcamdrv::CDriverInstanceListElem* instance);
  void SelectGuiderDriver(HMODULE module, qcamdrv::CDriverInstanceListElem* instance);
  void SelectContextDriver(HMODULE module, qcamdrv::CDriverInstanceListElem* instance);
  qcamdrv::CDriverInstanceListElem* FindDriverInstanceListElem(qcamdrv::CDriver* driver);
  // The other kinds from their sections; the remembered device is selected
  // again when "Use Selected Driver" is on.
  void InitGPSDrivers();
  void InitTelescopeDrivers();
  void InitDomeDrivers();
  void InitFocuserDrivers();
  void DoneGPSDrivers();
  void DoneTelescopeDrivers();
  void DoneDomeDrivers();
  void DoneFocuserDrivers();
  // The old device is disconnected (its notice when it was connected), the new
  // one connected and remembered by its description; null selects none.
  void SelectGPSDriver(qgpsdrv::CDriver* driver);
  void SelectTelescopeDriver(qteldrv::CDriver* driver);
  void SelectDomeDriver(qdomedrv::CDriver* driver);
  void SelectFocuserDriver(qfocusdrv::CDriver* driver);
  // The role's camera parameters into the settings, when a camera takes the role.
  void ReadImagerParameters();
  void ReadGuiderParameters();
  void ReadContextParameters();
  // The role rules of the camera notices 8001 to 8004; TRUE when handled.
  BOOLEAN HandleCameraNotice(vcore::TEvent* event);

  // Any thread: a broadcast runs on the GUI thread and returns when every view saw it.
  void BroadcastNotification(void* data, uint32_t code);
  // Any thread: the message box, shown modal over the main window.
  void Message(TMessageType type, uint32_t h1, const char* t1, uint32_t h2, const char* t2,
               uint32_t h3, const char* t3);
  BOOLEAN OnGUIThread() const;

  // The image registry: every open image is counted here (registry.cpp).
  // zeroed false leaves the pixels as allocated, for callers that write every one.
  qimg::CPixels* CreatePixels(int32_t width, int32_t depth, uint32_t bytesPerPixel, bool zeroed = true);
  qimg::CPixels* CreateColorPixels(int32_t width, int32_t depth, uint32_t bytesPerPixel);
  qimg::CPixels* FindPixels(uint32_t high, const char* path);
  // setWindow: the set window of a multipart file (in/out), may be null.
  qimg::CPixels* OpenPixels(uint32_t high, const char* path, void** setWindow);
  BOOLEAN FreePixels(qimg::CPixels** image, view::CNodeView* parent, BOOLEAN noAsk);
  // The "Image not saved" question for a modified image, saving it on Yes;
  // false on Cancel or a save that failed. No-for-all as below.
  BOOLEAN AskSaveImage(qimg::CPixels* image, view::CNodeView* parent, BOOLEAN* noForAll);
  BOOLEAN FreePixelsAskNoForAll(qimg::CPixels** image, view::CNodeView* parent, BOOLEAN noAsk,
                                BOOLEAN* noForAll);
  // The names of all open images into the box (paths shortened to nameWidth,
  // 80 for 0 or 0xFFFFFFFF); TRUE when the old selection was found again.
  BOOLEAN FillImages(vcont::CComboBox* box, uint32_t nameWidth);
  // Makes the image view active (9010 for the old one, 9011 for the new one).
  void SetActiveImageView(void* view);
  // Makes the image window and its view active; null makes none active.
  void SetActiveImageWindow(void* window);
  // Makes the window the active image window as a click in its picture does:
  // selected in the view tree, with the notices its selection sends. While
  // another top-level window (a modal one) holds the selection, the path to it
  // is set so that it is the window selected when the main window is again.
  void ActivateImageWindow(vwin::CWindow* window);

  // The registered image sets (imageSets holds CImageSetListElem). A set is
  // numbered with the lowest free number from 1 and registered once.
  void RegisterSet(qimgset::CImageSet* set);
  void ForgetSet(qimgset::CImageSet* set);
  BOOLEAN FillSets(vcont::CComboBox* box);
  qimgset::CImageSet* FindSet(uint32_t high, const char* name, BOOLEAN withoutToolBarOnly);
  // A set window (without tool bar for multipart files) at the cascade place;
  // not yet shown.
  qimgset::CSetWindow* NewSetWindow(BOOLEAN withoutToolBar);
  // Registers a set window with the main window, selects and shows it. In the
  // tabbed image mode set windows float above the main window.
  void RegisterSetWindow(qimgset::CSetWindow* window);
  // Swaps out the least recently used images (never except, a held or a pinned
  // one) while memory is short.
  void TestMemoryUsage(qimg::CPixels* except = nullptr);
  // Deletes the swap files of this process's swap folder, in one pass.
  void ClearSwapSpace();
  // Available physical memory in bytes; FALSE when it cannot be read.
  using TMemoryProbe = BOOLEAN (*)(uint64_t* available);
  static TMemoryProbe memoryProbe;
  static uint64_t memoryLimit;  // memory counts as short below this many bytes

  // Menus and tool box.
  void ChangeInterior();
  // Moves the set windows out of the interior in the tabbed image mode (the
  // strip holds images only) and back into it otherwise.
  void PlaceSetWindows();
  // Tabbed image mode: the tab (from 1) whose pane holds the window, 0 when
  // none; removing a tab releases its pane, not the window in it.
  uint32_t FindImageTab(const vwin::CWindow* window) const;
  void RemoveImageTab(uint32_t index);
  // A new image window goes onto a new tab named after its image, which is
  // selected; returns the tab (0 outside the tabbed mode).
  uint32_t AddImageTab(qimg::CPixels* image);
  // The image window on the tab (from 1); null when none.
  vwin::CWindow* TabImageWindow(uint32_t index) const;
  BOOLEAN IsSelected() const;
  void InvalidateTools();
  void UpdateSelectControls();
  // Both the menu bar and the tool box.
  void EnableCommand(uint32_t command, BOOLEAN on);
  void CheckCommand(uint32_t command, BOOLEAN on);

  // Opens or closes tool i as its menu command does.
  void ToggleTool(uint32_t tool, vcore::TEvent* event);
  // The close questions; TRUE when the application may close.
  BOOLEAN CloseCheck();
  // Keeps the window inside the screen's available area.
  void FitOnScreen();
  // Closes the window of every open image (command 10012), asking once when
  // a modified image would be lost.
  void CloseAllImages();
  // Closes every set window (command 10013), asking once when a set holds
  // modified images.
  void CloseAllSets();
  // Crop on the active image view and the close mark of a tab.
  void CropSelection();
  void CloseCurrentTab();
  // Opens a file named on the command line or dropped (FITS only).
  void OpenFileParam(const char* param);
  // Rebuilds the File menu with the recent-file items.
  void MRUFilesToFileMenus();
  // Opens a file into a window, or shows the one that is open (openwindow.cpp).
  void Open(uint32_t high, const char* path);
  // A new window for an image that holds one reference for it; FALSE (and
  // the reference released) when the image has a window already.
  BOOLEAN OpenImageWindow(qimg::CPixels* image);

  // The conditions of the close check belong to the camera windows, the
  // photometry window and the image model; each installs its own (index 0
  // imager exposure, 1 guiding, 2 field list modified, 3 unsaved images).
  using TCloseCondition = BOOLEAN (*)(CTAVO* app);
  static TCloseCondition closeConditions[4];

 private:
  BOOLEAN peerMade;
  BOOLEAN toolsReopened;
  void BuildMenus();
  void MakeTabs();
  void HandleNotification(vcore::TEvent* e);
  BOOLEAN HandleCommand(vcore::TEvent* e);
  void HandleDropNames(const char* names, int32_t x, int32_t y);
};

extern CTAVO* PTAVO;

// A new pop-up menu with the fixed File items.
view::CPopUpMenu* BuildFileMenu();

// Sizes scaled to the screen's dpi at start-up.
extern int32_t ToolIconSize;
extern int32_t ToolIconSizeW;
extern int32_t ButtonIconSize;
extern uint32_t Cores;
extern uint32_t CF_TAVO_FITS;
extern const char CFNAME_TAVO_FITS[];

// The core library's module initialisation (counted).
void Init_();

// The menu and tool-box text of a command; null when it has none.
const char* CommandText(uint32_t command);

}  // namespace appcore

namespace qaddtool {
extern int32_t SplitWidth;
extern int32_t OPaneD;
}  // namespace qaddtool
