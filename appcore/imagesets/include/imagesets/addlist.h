// The blink and combine lists: elements with shifts and star marks, the
// combine list's component marks, and the combining engine that the three
// combine tools share.
#pragma once

#include <cstdint>

#include "shell/workspace.h"
#include "imagesets/pixelslist.h"
#include "views/vtool.h"

namespace qimg {
class CPixels;
class CImageView;
}

namespace qaddtool {

enum TAddMode : uint32_t { amMono = 0, amColor = 1, amLRGB = 2 };

// Component marks of the (L)RGB tool.
enum : uint32_t { cmpNone = 0, cmpLuminance = 1, cmpRed = 2, cmpGreen = 3, cmpBlue = 4, cmpRGB = 5 };

// Per-pixel combine modes.
enum : uint32_t { cbMedian = 0, cbMaximum = 1, cbMinimum = 2, cbSumNoExtremes = 3, cbMeanNonZero = 4 };

// The settings section of a combine tool (the monochrome one for a bad mode).
appcore::TCombineSettings& GetAddToolSettings(TAddMode mode);

class CImageListElem : public qimgset::CPixelsListElem {
 public:
  double OffsetX = 0, OffsetY = 0;
  double Angle = 0;  // radians, in (-pi, pi]
  double Star1X = 0, Star1Y = 0;  // 0 or less: not marked
  double Star2X = 0, Star2Y = 0;
  uint8_t Flag = 0;
  using CPixelsListElem::CPixelsListElem;
};

class CAddListElem : public CImageListElem {
 public:
  uint32_t Component = cmpNone;
  using CImageListElem::CImageListElem;
  vgr::TIcon* GetIcon() override;
};

class CBlinkListElem : public CImageListElem {
 public:
  explicit CBlinkListElem(qimg::CPixels* p = nullptr) : CImageListElem(p) { Flag = 1; }
  vgr::TIcon* GetIcon() override;
};

class CImageListBox : public qimgset::CPixelsListBox {
 public:
  qimg::CImageView* Preview = nullptr;
  int32_t CanvasWidth = 0, CanvasHeight = 0;
  // The preview's star-marking bits while marking is on: which star the next
  // click marks, as the window's radio pair shows it.
  uint32_t MarkMode;

  CImageListBox();
  void ReceiveEvent(vcore::TEvent* event) override;
  void RemovePixels(BOOLEAN all, BOOLEAN quiet) override;
  void NotifyPixelsRemoved(qimg::CPixels* image) override;
  virtual BOOLEAN GetForwardStretch() { return FALSE; }
  virtual BOOLEAN GetAutoStretch() { return FALSE; }
  // The row-th listed image (from 1) in the preview.
  virtual void ShowImage(uint32_t row);
  // The preview shows the image (or nothing), carrying zoom and stretch.
  void ShowPixels(qimg::CPixels* image);
  // The next (or previous) element, wrapping; flagged ones only unless all.
  void ShowNextImage(BOOLEAN forward, BOOLEAN all);
  // The active element, else the one whose image the preview shows.
  CImageListElem* GetActiveElem() const;
  // On the active element: a typed shift (marks cleared), or a marked star
  // (shift cleared).
  void SetShift(double x, double y, double angle);
  void MarkStar1(double x, double y);
  void MarkStar2(double x, double y);
  void ClearAllShifts();
  // The automatic alignment's transforms become the elements' shifts.
  void TakeAlignment();
  // Shifts into transforms and shifted copies on one canvas. FALSE, with a
  // message and every old copy kept, when the copies would not fit in memory.
  virtual BOOLEAN ApplyShifts();
  CImageListElem* ImageElemAt(uint32_t row) const {
    return static_cast<CImageListElem*>(ElemAt(row));
  }
};

class CAddListBox : public CImageListBox {
 public:
  TAddMode Mode;
  qimg::CPixels* PartialSum;
  qimg::CPixels* PreviewSum;

  explicit CAddListBox(TAddMode mode = amMono);
  void Done() override;
  vtool::CToolBox* InitToolBar() override;
  BOOLEAN GetForwardStretch() override;
  BOOLEAN GetAutoStretch() override;
  void ShowImage(uint32_t row) override;
  void RemovePixels(BOOLEAN all, BOOLEAN quiet) override;
  BOOLEAN ApplyShifts() override;
  // The sum of the flagged images and the selected one, shown when it can be
  // made; else the active element's image. FALSE when there was nothing to sum.
  BOOLEAN ShowPreviewSum();
  // Refuses (and releases) what the mode does not take.
  BOOLEAN AddPixels(qimg::CPixels* image) override;
  qimgset::CPixelsListElem* NewPPixelsListElem(qimg::CPixels* image) override;

  // New images with one reference each; null for an empty list or range.
  qimg::CPixels* Combine(uint32_t mode, BOOLEAN level, int32_t first, int32_t last, BOOLEAN progress);
  qimg::CPixels* Sum(int32_t first, int32_t last, BOOLEAN progress);
  // One result per group of k consecutive images, added to the set's list.
  void PartialMedians(qimgset::CPixelsListBox* set, uint32_t k);
  void PartialSums(qimgset::CPixelsListBox* set, uint32_t k);
  // One GIF of the display rendering beside each listed image's file; the
  // number written (reported to the user as well).
  uint32_t SaveGIFs();
  // Every selected row gets the mark (a colour image always keeps 5).
  void MarkChannel(uint32_t component);

  CAddListElem* AddElemAt(uint32_t row) const { return static_cast<CAddListElem*>(ElemAt(row)); }
};

class CBlinkListBox : public CImageListBox {
 public:
  uint32_t Period = 1000;  // ms
  uint8_t Blinking = 0;

  CBlinkListBox();
  void Done() override;  // no tick outlives the list
  vtool::CToolBox* InitToolBar() override;
  qimgset::CPixelsListElem* NewPPixelsListElem(qimg::CPixels* image) override;
  BOOLEAN GetForwardStretch() override;
  BOOLEAN GetAutoStretch() override;
  // Starts or stops the ticks, or takes a new period while blinking.
  void SetBlinking(BOOLEAN on);
  void SetPeriod(uint32_t ms);
};

// Adds image b into the accumulator a, saturating, aligned on the last row
// and the first column; shifted copies are used where they exist.
void AddPixelsInto(qimg::CPixels* a, qimg::CPixels* b);
// Ascending, in place, v[lo] .. v[hi].
void SortValues(uint32_t* v, int32_t lo, int32_t hi);

}  // namespace qaddtool
