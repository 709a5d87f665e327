// Background jobs: a modal job window on the GUI thread and a worker thread
// that talks to it only by window messages and learns of a cancellation only
// through the job's cancel byte.
#pragma once

#include <atomic>
#include <cstdint>

#include "imagesets/barmeter.h"
#include "runlib/types.h"
#include "views/vcont.h"
#include "views/vwin.h"
#include "win/base.h"

namespace qimg {
class CPixels;
}
namespace qtool {
class CDirNameBox;
}

namespace qimgset {

class CSetWindow;

// Messages from a worker to its job window.
constexpr UINT WM_JOBFINISHED = 1124;  // posted: a worker ended
constexpr UINT WM_JOBPROGRESS = 1125;  // sent: wParam progress, lParam text
constexpr UINT WM_JOBLOG = 1126;       // sent: lParam a log line
constexpr UINT WM_JOBPIXELS = 1127;    // sent: wParam flag, lParam an image
constexpr UINT WM_JOBSETWINDOW = 1128; // sent: lParam a new set window
// Sent by the open worker: the recent-files list lives on the GUI thread.
// wParam 1 add, 0 remove; lParam the path.
constexpr UINT WM_JOBRECENTFILE = 1123;
// Sent by the open worker for a multipart file, whose set and set window are
// made on the GUI thread; lParam a TOpenRequest.
constexpr UINT WM_JOBOPENSET = 1122;
struct TOpenRequest {
  const char* path;
  void* slot;               // in and out, as OpenPixels takes it
  qimg::CPixels* image;     // out
};

constexpr uint32_t cmStartTransform = 9311;
constexpr uint32_t cmStartSaveAs = 9312;
constexpr uint32_t JobBarMaximum = 65535;

using TCancelByte = std::atomic<uint8_t>;

// Worker side: nothing is sent without a window.
void SendJobProgress(HWND job, uint32_t value, uint32_t high, const char* text);
void PostJobFinished(HWND job);

// A window that releases the views registered in it when it is done.
class COwningWindow : public vwin::CWindow {
 public:
  COwningWindow();
  ~COwningWindow() override;
  void Register(view::CView* child) override;
  void Done() override;

 private:
  view::CView** owned;
  uint32_t ownedCount;
};

// The protocol common to the single-thread jobs.
class CJobWindow : public COwningWindow {
 public:
  CBarMeter* bar;
  TCancelByte cancel;
  HWND jobWindow;          // what the worker sends to; null: it sends nothing
  uint32_t startCommand;   // 0: the worker starts at once
  vcont::CButton* startButton;
  HANDLE thread;
  // Counting jobs (their work split over batch threads): each thread posts
  // 1124 when done, and 1125 counts items rather than carrying progress.
  BOOLEAN counting;
  uint32_t threadsStarted;
  uint32_t threadsFinished;
  uint32_t itemsReported;
  uint32_t itemCount;  // the images of the list

  CJobWindow();
  uint32_t Exec() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  // The worker body (also callable directly, without a window).
  virtual DWORD Work() = 0;

  // The meter as the job windows make it: maximum 65535, empty caption.
  CBarMeter* MakeBar(const vcom::CRect& r);
  void AddStatic(int32_t x, int32_t y, int32_t w, const char* text);
  vcont::CButton* AddButton(int32_t x, int32_t y, int32_t w, uint32_t command, const char* text);

 protected:
  // GUI thread, before the worker starts: copy every control value it needs.
  virtual void TakeControlValues() {}
  // The nested dispatch loop until the worker has ended.
  void WaitForWorker();

 private:
  static DWORD ThreadBody(LPVOID job);
};

// Opens a list of files one after the other.
class CBackgroundOpen : public CJobWindow {
 public:
  static constexpr uint32_t NamesSize = 131072;
  char names[NamesSize];
  uint32_t firstName;
  CSetWindow* setWindow;
  vcont::CButton* cancelButton;

  CBackgroundOpen();
  void Init();
  uint32_t Exec() override;
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  DWORD Work() override;
  virtual void HandlePixels(qimg::CPixels* image);
  virtual void HandleSetWindow(CSetWindow* window);
  // The number of names in the buffer (0 for a bad offset).
  uint32_t CountNames() const;
};

class CPixelsListBox;

// Opens files into an image list: each opened image joins the list; a set
// window that a multipart file made is registered and shown.
class CBackgroundOpenSet : public CBackgroundOpen {
 public:
  CPixelsListBox* target;
  CBackgroundOpenSet();
  void HandlePixels(qimg::CPixels* image) override;
  void HandleSetWindow(CSetWindow* window) override;
};
// Registers and shows a set window that a job made (installed by the shell).
extern void (*ShowSetWindow)(CSetWindow* window);

// What the save-as loop needs, read from the window before the worker starts.
struct TSaveAsValues {
  char fileName[260];
  char folder[260];
  BOOLEAN appendDate;
  BOOLEAN appendFilter;
  BOOLEAN appendOrdinal;
  BOOLEAN overwrite;
  BOOLEAN compact;        // "Compact File Names" of the imaging camera
  uint32_t ordinalStart;
  uint32_t format;        // item of "Image format:", 1 FITS .. 7 16-bit TIFF
};
const char* SaveAsExtension(const TSaveAsValues& v);
// The path of image k (counted from 0); FALSE when it does not fit high.
BOOLEAN BuildSaveAsPath(const TSaveAsValues& v, const qimg::CPixels* image, uint32_t k,
                        uint32_t high, char* path);
// Writes every image; returns how many were written. Stops at an existing
// file (overwrite off), a failed write or a cancellation, and refuses the
// whole run when two images would get the same name; each is reported.
uint32_t SaveImagesAs(HWND job, const TCancelByte* cancel, const TSaveAsValues& v, uint32_t count,
                      qimg::CPixels* const* images);

// Transform option bits.
enum : uint32_t {
  toFlipH = 1, toFlipV = 2, toRotate90 = 4, toRotate180 = 8, toRotate270 = 16, toSoftBin = 64,
  toResample = 128, toDebayer = 0x100, toBayerXOdd = 0x200, toBayerYOdd = 0x400, toCrop = 0x1000,
};
struct TTransformValues {
  int32_t binX, binY, resampleX, resampleY;
  int32_t cropX, cropY, cropW, cropH;
  uint32_t options;
};
// Applies the options to every image, in the order of the option table.
// Sends 1127 (wParam 1 when size or colour changed) for images shown in a
// window and 1125 per image. Returns how many images were transformed.
uint32_t TransformImages(HWND job, const TCancelByte* cancel, const TTransformValues& v,
                         uint32_t count, qimg::CPixels* const* images);
// Whether the options change an image's size or colour.
BOOLEAN TransformChangesSize(uint32_t options);

// The images a job works on: each pinned while the job runs.
class CImageArray {
 public:
  qimg::CPixels** items;
  uint32_t count;
  CImageArray();
  ~CImageArray();
  CImageArray(const CImageArray&) = delete;
  CImageArray& operator=(const CImageArray&) = delete;
  void Add(qimg::CPixels* image);
  void Clear();
};

class CBackgroundSaveAs : public CJobWindow {
 public:
  CImageArray images;
  vcont::CEditBox* nameBox;
  qtool::CDirNameBox* folderBox;
  vcont::CCheckBox* dateBox;
  vcont::CCheckBox* filterBox;
  vcont::CCheckBox* ordinalBox;
  vcont::CIntegerCountBox* ordinalStart;
  vcont::CCheckBox* overwriteBox;
  vcont::CComboBox* formatBox;
  TSaveAsValues values;
  uint32_t written;

  CBackgroundSaveAs();
  void Init();
  DWORD Work() override;

 protected:
  void TakeControlValues() override;
};

class CBackgroundTransform : public CJobWindow {
 public:
  CImageArray images;
  vcont::CIntegerCountBox* crop[4];
  vcont::CIntegerCountBox* bin[2];
  vcont::CIntegerCountBox* resample[2];
  vcont::CCheckBox* checks[11];  // in the order of the window, top to bottom
  TTransformValues values;

  CBackgroundTransform();
  // The crop boxes start from the selection when the caller has one.
  void Init(const vcom::CRect* selection = nullptr);
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  DWORD Work() override;
  // A shown image changed under the worker: its window follows (GUI thread).
  static void (*refreshWindow)(qimg::CPixels* image, BOOLEAN sizeChanged);

 protected:
  void TakeControlValues() override;
};

}  // namespace qimgset
