// The image list box that every set-like tool shows (image sets, blink and
// combine lists, photometry), its set arithmetic, and the pick list of open
// images. The list holds one reference to each listed image.
#pragma once

#include <atomic>
#include <cstdint>

#include "basetools/vlist.h"
#include "basetools/vtree.h"
#include "views/vcont.h"
#include "views/vtool.h"
#include "views/vwin.h"
#include "win/base.h"

namespace qimg {
class CPixels;
}

namespace qimgset {

class CSetWindow;
class CPixelsListBox;

// The cancel byte a job window sets and its workers poll.
using TCancelByte = std::atomic<uint8_t>;

// Commands of the list and its tool bar.
enum : uint32_t {
  cmAddFromFiles = 9300, cmAddOpened = 9301, cmRemoveSelected = 9302, cmRemoveAll = 9303,
  cmAlign = 9313, cmAlignAndClose = 9314,
};
// Option bits of the alignment.
enum : uint32_t {
  aoFluxCheck = 1, aoRotation = 2, aoMeanBackground = 4, aoKeepMask = 8, aoShift = 16,
  aoStarsOnly = 32,
};

class CPixelsListElem : public vlist::CBListElem {
 public:
  qimg::CPixels* Pixels;

  explicit CPixelsListElem(qimg::CPixels* pixels = nullptr) : Pixels(pixels) {}
  virtual ~CPixelsListElem() = default;
  // The image's name cut to 32 characters.
  virtual void GetName(uint32_t high, char* buffer);
  // iconImage when the image is shown in a window, else iconEmpty.
  virtual vgr::TIcon* GetIcon();
};

// The jobs a list starts (opening files into it, alignment) belong to the job
// module, which installs them; without one the command does nothing.
// It returns the job window's answer (5 when cancelled).
using TListJob = uint32_t (*)(CPixelsListBox* list, uint32_t command);
TListJob SetListJob(uint32_t command, TListJob job);

class CPixelsListBox : public vcont::CListBox {
 public:
  vlist::CBList Elements;    // in list order; the cursor is the active element
  uint32_t SubPixelSteps;    // alignment shift steps per pixel
  uint32_t Options;          // ao* bits
  CSetWindow* SetWindow;     // the set window holding this list, null elsewhere
  BOOLEAN AlignmentCancelled;

  CPixelsListBox();
  void Init(const vcom::CRect& r);
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;

  // Takes over one reference the caller obtained; FALSE (and the reference
  // dropped) when the image is listed already. The list is updated by the caller.
  virtual BOOLEAN AddPixels(qimg::CPixels* image);
  // Drops the selected lines (or all), asking about modified images unless quiet.
  virtual void RemovePixels(BOOLEAN all, BOOLEAN quiet);
  virtual void ClearPixelsStars();
  // After an image left the list; the image may be gone already.
  virtual void NotifyPixelsRemoved(qimg::CPixels* image);
  virtual CPixelsListElem* NewPPixelsListElem(qimg::CPixels* image);
  virtual vtool::CToolBox* InitToolBar();

  uint32_t ImageCount() const { return Elements.count; }
  // The element of a line (from 1), null outside.
  CPixelsListElem* ElemAt(uint32_t row) const;
  // TRUE when a listed image is modified and held only by this list.
  BOOLEAN ContainsModifiedImages();
  void SaveModified();
  // Rebuilds the lines' texts and icons from the elements.
  void RefreshLines();

  // Set arithmetic over the listed images, row by row; a new image with one
  // reference, or null (empty list, cancelled). Progress goes to the job window
  // as 1125 when one is given. Callable from a job thread while the list is held
  // still by the job window.
  // zeroed false: pixels left as allocated, for a caller that writes them all.
  qimg::CPixels* CreateMinPixels(bool zeroed = true);
  qimg::CPixels* GetSumPixels(HWND job, const TCancelByte* cancel);
  qimg::CPixels* GetAveragePixels(HWND job, const TCancelByte* cancel);
  qimg::CPixels* GetMedianPixels(HWND job, const TCancelByte* cancel, BOOLEAN medianHalf,
                                 BOOLEAN level);

 protected:
  void AddLine(CPixelsListElem* e);
};

// Distinct filters and exposures of the open images.
class CFiltersTreeElem final : public vtree::CAVLTreeElem {
 public:
  char Filter[32];
  int32_t Compare(vtree::CAVLTreeElem* other) override;
};
class CExposureTreeElem final : public vtree::CAVLTreeElem {
 public:
  uint64_t Milliseconds;
  int32_t Compare(vtree::CAVLTreeElem* other) override;
};

// An exposure in whole milliseconds, rounded to the nearest.
uint64_t ExposureMilliseconds(double seconds);

enum : uint32_t { cmPickAll = 9400, cmPickNone = 9401, cmPickSelect = 9404 };

// The modal window that picks open images: run with RunModal(1); on OK the
// lines selected in List name the chosen images (Images, in the shell's order).
class CPixelsPickList : public vwin::CWindow {
 public:
  vcont::CListBox* List;
  vlist::CBList Images;  // CPixelsListElem per open image (no reference held)
  vcont::CComboBox* FilterBox;
  vcont::CComboBox* ExposureBox;
  vcont::CStaticText* FilterLabel;
  vcont::CStaticText* ExposureLabel;
  vcont::CButton* AllButton;
  vcont::CButton* NoneButton;
  vcont::CButton* OKButton;
  vcont::CButton* CancelButton;
  vcont::CButton* SelectButton;

  CPixelsPickList();
  void Init(const vcom::CRect& r);
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  uint32_t Exec() override;
  void NewRect(const vcom::CRect& r) override;
  void UpdateButtons();
  // The images whose lines are selected, in list order (count returned).
  uint32_t Chosen(qimg::CPixels** out, uint32_t capacity);

 private:
  void SelectMatching();
  int32_t lastWidth;
};

void Init_();

}  // namespace qimgset
