// The partial-sum and partial-median dialog.
#include "imagesets/partialsum.h"

#include <cstring>

#include "shell/tavo.h"
#include "imagesets/imageset.h"
#include "shell/toolwin.h"
#include "views/vlayout.h"

namespace qaddtool {

namespace {
constexpr uint32_t kDialogStyle = 2819;
}

// One dialog serves both operations; median records which one was asked for.
void CPartialSumParamDialog::Init(BOOLEAN sum) {
  median = !sum;
  vcom::CRect r;
  r.Init(0, 0, 340, 96);
  InitClient(r, kDialogStyle, sum ? "Partial sums of images" : "Partial Medians of images");
  qamtool::CDialogBuilder b(this, &owned);
  b.Label(10, 12, 168, sum ? "Image Set for partial sum:" : "Image Set for partial median:");
  setBox = new vcont::CComboBox;
  setBox->Init(vlayout::Scaled(180, 10, 150, 20), 259, 0);
  b.Add(setBox);
  if (appcore::PTAVO) appcore::PTAVO->FillSets(setBox);
  b.Label(10, 36, 168, sum ? "Num. of images in each sum:" : "Num. of images in each median:");
  // Read in the order CIntegerCountBox::Init takes them, the numbers are value, step, minimum and
  // maximum. The median thus goes 3, 5, 7 up to 999: an odd count has one middle value.
  countBox = sum ? b.Integer(180, 34, 80, 2, 1, 2, 999) : b.Integer(180, 34, 80, 3, 2, 3, 999);
  b.OKCancel(160, 250, 64, 80);
  AdjustRectToSystemDPI();
}

void CPartialSumParamDialog::ReceiveEvent(vcore::TEvent* e) {
  // The close box is Cancel.
  if (!e->stopped && (e->type & vcore::evCommandMask) && e->code == view::cmClose) {
    // The close event is stopped before cmCancel is raised in its place, so Exec gets an answer
    // that ends its loop.
    StopEvent(e);
    MakeEvent(vcore::evCommand, view::cmCancel, nullptr);
    return;
  }
  vwin::CWindow::ReceiveEvent(e);
}

void CPartialSumParamDialog::Done() {
  // The dialog's own controls go before the base class takes the window down.
  owned.Release();
  vwin::CWindow::Done();
}

// Repeats the modal run until OK or Cancel. Only OK writes set and count; chosen starts as null,
// so set can be null if the combo box supplies no address.
uint32_t CPartialSumParamDialog::Exec() {
  uint32_t r;
  do {
    r = vwin::CWindow::Exec();
  } while (r != view::cmOK && r != view::cmCancel);
  if (r == view::cmOK) {
    void* chosen = nullptr;
    qtool::GetAdrFromCombo(setBox, &chosen);
    set = static_cast<qimgset::CImageSet*>(chosen);
    count = uint32_t(countBox->GetValue());
  }
  return r;
}

}  // namespace qaddtool
