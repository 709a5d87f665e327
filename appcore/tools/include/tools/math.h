// The "Image Math and Filters" window (tool 7): a tree of operations, each
// with its own parameter controls, evaluated into a new image on a worker
// under a modal progress window.
#pragma once

#include <atomic>
#include <cstdint>

#include "imagesets/jobs.h"
#include "shell/toolwin.h"
#include "runlib/types.h"
#include "views/vcont.h"

namespace qimg {
class CPixels;
}
namespace qimgset {
class CPixelsListBox;
}

namespace qtool {

constexpr uint32_t MathTool = 7;
constexpr uint32_t cmEvaluate = 13000;

// The cancel request in both forms the pixel operations poll.
struct TMathCancel {
  qimgset::TCancelByte byte{0};
  std::atomic<bool> flag{false};
  void Raise() {
    byte.store(1);
    flag.store(true);
  }
  void Clear() {
    byte.store(0);
    flag.store(false);
  }
  bool Raised() const { return byte.load() != 0; }
};

// A constant of the image-with-number operations as a whole number: rounded
// half away from zero, in 64 bits.
int64_t MathConstant(double number);

class COpElem : public vcont::CTreeViewerTreeElem {
 public:
  uint32_t kind = 0;
  vcont::CStaticText* description = nullptr;

  virtual void CreateControls(view::CNodeView* window);
  virtual void DeleteControls();
  // On the worker: only the values TakeValues copied are read.
  virtual qimg::CPixels* Evaluate(HWND progress, TMathCancel* cancel);
  virtual void FillImageCombos() {}
  virtual void FillSetCombos() {}
  // On the GUI thread before the worker starts: the values, and the images
  // pinned until the job has ended.
  virtual void TakeValues() {}
  qimgset::CImageArray pinned;

 protected:
  const char* descriptionText = "";
  view::CNodeView* window_ = nullptr;
  // Controls the item made, released by DeleteControls.
  view::CView* controls_[12] = {};
  uint32_t controlCount_ = 0;
  template <class C>
  C* Keep(C* c) {
    window_->Register(c);
    controls_[controlCount_++] = c;
    return c;
  }
  void AddLabel(int32_t row, const char* text);
  vcont::CComboBox* AddCombo(int32_t row);
  vcont::CRealCountBox* AddReal(int32_t row, double value, double step, double lo, double hi, uint32_t decimals);
  vcont::CIntegerCountBox* AddInteger(int32_t row, int64_t value, int64_t lo, int64_t hi);
  void CreateDescription();
  static qimg::CPixels* ComboImage(vcont::CComboBox* combo);
};

class CSetOpElem : public COpElem {
 public:
  vcont::CComboBox* setCombo = nullptr;
  vcont::CCheckBox* levelBox = nullptr;
  explicit CSetOpElem(uint32_t kind);
  void CreateControls(view::CNodeView* window) override;
  void DeleteControls() override;
  qimg::CPixels* Evaluate(HWND progress, TMathCancel* cancel) override;
  void FillSetCombos() override;
  void TakeValues() override;

 private:
  qimgset::CPixelsListBox* set_ = nullptr;
  BOOLEAN level_ = FALSE;
};

class CImageConstOpElem : public COpElem {
 public:
  vcont::CComboBox* imageCombo = nullptr;
  vcont::CRealCountBox* numberBox = nullptr;
  explicit CImageConstOpElem(uint32_t kind);
  void CreateControls(view::CNodeView* window) override;
  void DeleteControls() override;
  qimg::CPixels* Evaluate(HWND progress, TMathCancel* cancel) override;
  void FillImageCombos() override;
  void TakeValues() override;

 private:
  qimg::CPixels* image_ = nullptr;
  double number_ = 1.0;
};

class CImagesOpElem : public COpElem {
 public:
  vcont::CComboBox* imageCombo = nullptr;
  vcont::CComboBox* image2Combo = nullptr;
  explicit CImagesOpElem(uint32_t kind);
  void CreateControls(view::CNodeView* window) override;
  void DeleteControls() override;
  qimg::CPixels* Evaluate(HWND progress, TMathCancel* cancel) override;
  void FillImageCombos() override;
  void TakeValues() override;

 protected:
  qimg::CPixels* a_ = nullptr;
  qimg::CPixels* b_ = nullptr;
};

class CImagesConstOpElem : public CImagesOpElem {
 public:
  vcont::CRealCountBox* ratioBox = nullptr;
  CImagesConstOpElem();
  void CreateControls(view::CNodeView* window) override;
  void DeleteControls() override;
  qimg::CPixels* Evaluate(HWND progress, TMathCancel* cancel) override;
  void TakeValues() override;

 private:
  double ratio_ = 0.5;
};

class CImageAreaElem : public COpElem {
 public:
  vcont::CComboBox* imageCombo = nullptr;
  vcont::CIntegerCountBox* radiusBox = nullptr;  // or the iterations
  vcont::CIntegerCountBox* offsetBox = nullptr;
  vcont::CRealCountBox* amountBox = nullptr;     // or the factor
  int32_t maxRadius;
  CImageAreaElem(uint32_t kind, int32_t maxRadius);
  void CreateControls(view::CNodeView* window) override;
  void DeleteControls() override;
  qimg::CPixels* Evaluate(HWND progress, TMathCancel* cancel) override;
  void FillImageCombos() override;
  void TakeValues() override;

 private:
  qimg::CPixels* image_ = nullptr;
  int32_t radius_ = 1, offset_ = 0;
  double amount_ = 1.0;
};

// The job: one evaluation on one worker.
class CBackgroundMath : public qimgset::COwningWindow {
 public:
  qimgset::CBarMeter* bar = nullptr;
  vcont::CButton* cancelButton = nullptr;
  COpElem* operation = nullptr;
  qimg::CPixels* result = nullptr;
  TMathCancel cancel;

  void Init();
  uint32_t Exec() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};
DWORD BackgroundMathThread(LPVOID job);

class CMathWindow : public CToolWindow {
 public:
  vcont::CTreeViewer* tree = nullptr;
  vcont::CButton* evaluateButton = nullptr;
  COpElem* current = nullptr;

  void Init();
  void CreateInterior() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void Done() override;
  // The item of the tree by its text (null for a heading or an unknown text).
  COpElem* Operation(const char* text) const;
  void Evaluate();

 private:
  void Select(COpElem* item);
};

}  // namespace qtool
