// The image math window, its operation items and the evaluation job.
#include "tools/math.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "shell/message.h"
#include "shell/tavo.h"
#include "image/pixels.h"
#include "imagesets/barmeter.h"
#include "imagesets/imageset.h"
#include "imagesets/pixelslist.h"
#include "toolkit.h"
#include "views/vmsg_.h"
#include "win/message.h"
#include "win/sync.h"

namespace qtool {

namespace {

using kit::Rect;
using kit::ScaleX;
using kit::ScaleY;
using kit::Scaled;

constexpr uint32_t kStyle = 2915;
// The tree is wider than on a 96-dpi system font: the item names fit it here.
constexpr int32_t kTreeW = 200, kLabelX = kTreeW + 16, kControlX = kLabelX + 64, kControlW = 192, kFirstRow = 24,
                  kRowStep = 24;

const kit::TRegister gRegister(MathTool, kit::Make<CMathWindow>);

// Rows are in unscaled units; the callers pass the result through Scaled. Row 0 is at 24 and row 3
// at 96, and a control 22 high there ends at 118, just above the description at 124.
int32_t RowY(int32_t row) { return kFirstRow + row * kRowStep; }

// The name the progress window shows for an image.
void SendName(HWND progress, qimg::CPixels* image) {
  // Cut to 79 characters. The text lives on the stack of this function, so SendJobProgress must be
  // done with it by the time it returns.
  char name[80];
  image->GetName2(79, name, 32);
  qimgset::SendJobProgress(progress, 0, 79, name);
}

// A result made while the observer cancelled is dropped.
qimg::CPixels* Finish(qimg::CPixels* result, const TMathCancel* cancel) {
  // Each Evaluate that makes an image passes it through here. The result, the cancel object or
  // both may be null; an image is given up only if the flag was raised.
  if (result && cancel && cancel->Raised()) {
    appcore::PTAVO->FreePixels(&result, nullptr, TRUE);
    return nullptr;
  }
  return result;
}

// The text names the tree item and is also what CMathWindow::Operation searches for; the
// description is shown beside the tree while the item is selected.
struct TItem {
  const char* text;
  const char* description;
};

// The position in the table is the kind of the operation: the constructor reads the description by
// it and Evaluate switches on it. Reordering the entries without the switch would run another
// operation than the one named.
const TItem kSetItems[] = {
    {"Mean of Set", "Creates new image as mean of all images in the selected set."},
    {"Median of Set",
     "Creates new image with pixels in the middle of the pixels range of images in the selected set."},
    {"Mean of Median Half",
     "Creates new image as mean of the middle half of the pixels range of images in the selected set."},
    {"Sum of Set",
     "Creates new image as sum of all images in the selected set. This operation sums corresponding pixels only. "
     "To create sum of images aligned e.g. to some star, use \"Add Images\" tool."},
};
// Indexed by kind like the set table, in the order of the switch in CImageConstOpElem::Evaluate.
const TItem kConstItems[] = {
    {"Image Add", "Adds a number to all pixels of the image."},
    {"Image Subtract", "Subtracts a number from all pixels of the image."},
    {"Image Multiply", "Multiplies all pixels of the image by constant."},
    {"Image Divide", "Divides all pixels of the image by constant."},
    {"Pixel Value Cutoff", "Sets pixel values greater than given treshold to the treshold value"},
};
const TItem kImagesItems[] = {
    {"Add 2 Images",
     "Adds two images. This operation sums corresponding pixels only. To create sum of images aligned e.g. to some "
     "star, use \"Add Images\" tool."},
    {"Subtract 2 Images", "Subtracts two images."},
};
// Stands apart from the table above because this item has its own class with a ratio box. That
// class passes kind 2, one past the end of kImagesItems, and the constructor picks this entry for
// it.
const TItem kInterpolateItem = {
    "Interpolate 2 Images",
    "Creates new image with pixel values interpolated between pixels in two source images. Ratio parameter "
    "between 0.0 and 1.0 causes result image will be between source images."};
const TItem kAreaItems[] = {
    {"Median Filter", "Replaces each pixel with median of pixels in a surrounding square (2 * Radius + 1)^2."},
    {"Subtract Median",
     "Subtracts the the median of pixels in a surrounding square (2 * Radius + 1)^2 from the original pixel and adds "
     "the defined offset value."},
    {"Gaussian Blur", "Performs Gaussian kernel operation on the selected image."},
    {"Gaussian Unsharp Mask", "Performs Gaussian unsharp mask operation on the selected image."},
    {"Remove Extreme Pixels",
     "Replaces the pixel with mean of surrounding 3x3 pixels if it exceeds a defined multiply of standard "
     "deviations."},
    {"Reduce Noise",
     "Calculates a finite difference algorithm on the PDE given by du/dt = |grad(u)| Div(grad(u)/|grad(u)| where "
     "vector derivatives are not taken with respect to time, only x and y."},
};
// Upper limit of the radius box, parallel to kAreaItems. The last two kinds have no radius, so
// their zeros don't reach a control.
const int32_t kAreaRadius[] = {50, 50, 15, 15, 0, 0};

// Returns the element in its own type, so that it can be created, named and added in one
// expression.
template <class E>
E* Named(E* e, const TItem& item) {
  e->SetText(uint32_t(std::strlen(item.text)), item.text);
  return e;
}

}  // namespace

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. Adding, subtracting and the cutoff use
// the rounded number; multiplying and dividing keep the fraction.
int64_t MathConstant(double number) { return std::llround(number); }

// ------------------------------------------------------------------ the family

void COpElem::CreateControls(view::CNodeView*) {}

// Frees the controls in reverse order, each one after its owner has forgotten it. The description
// is one of them, so its pointer is just cleared. The derived versions call this first and then
// clear their own pointers, which TakeValues and the fill methods test for null.
void COpElem::DeleteControls() {
  while (controlCount_) {
    view::CView* c = controls_[--controlCount_];
    if (c->owner) c->owner->Forget(c);
    c->Done();
    delete c;
  }
  description = nullptr;
  window_ = nullptr;
}

qimg::CPixels* COpElem::Evaluate(HWND, TMathCancel*) { return nullptr; }

void COpElem::AddLabel(int32_t row, const char* text) {
  auto* s = new vcont::CStaticText;
  // The label sits 3 units lower than the control in its row, to bring its text level with the
  // text of the control.
  s->Init(Scaled(kLabelX, RowY(row) + 3, kControlX - kLabelX - 2, 16), uint32_t(std::strlen(text)), text);
  Keep(s);
}

vcont::CComboBox* COpElem::AddCombo(int32_t row) {
  auto* c = new vcont::CComboBox;
  c->Init(Scaled(kControlX, RowY(row), kControlW, 22), 80, 0);
  return Keep(c);
}

vcont::CRealCountBox* COpElem::AddReal(int32_t row, double value, double step, double lo, double hi,
                                       uint32_t decimals) {
  auto* b = new vcont::CRealCountBox;
  b->Init(Scaled(kControlX, RowY(row), kControlW, 22), value, step, lo, hi, decimals);
  return Keep(b);
}

vcont::CIntegerCountBox* COpElem::AddInteger(int32_t row, int64_t value, int64_t lo, int64_t hi) {
  auto* b = new vcont::CIntegerCountBox;
  b->Init(Scaled(kControlX, RowY(row), kControlW, 22), value, 1, lo, hi);
  return Keep(b);
}

void COpElem::CreateDescription() {
  // CreateControls makes this after the operation's own rows. The box spans 124 to 204 and so ends
  // above the Evaluate button, which starts at 208.
  description = new vcont::CStaticText;
  // Below the fourth row, down to the button: the longest descriptions take five lines.
  description->Init(Scaled(kLabelX, 124, 256, 80), uint32_t(std::strlen(descriptionText)), descriptionText,
                    vgr::jWordBreak);
  Keep(description);
}

// Yields null when there is no combo. The pointer also starts as null, in case the call leaves it
// unset.
qimg::CPixels* COpElem::ComboImage(vcont::CComboBox* combo) {
  void* p = nullptr;
  if (combo) GetAdrFromCombo(combo, &p);
  return static_cast<qimg::CPixels*>(p);
}

// Set functions.

CSetOpElem::CSetOpElem(uint32_t k) {
  kind = k;
  descriptionText = kSetItems[k].description;
}

// The rows are made first and the combo is filled last, since FillSetCombos does nothing while
// setCombo is null.
void CSetOpElem::CreateControls(view::CNodeView* w) {
  window_ = w;
  AddLabel(0, "Set:");
  setCombo = AddCombo(0);
  // Just the two median kinds can level the images. For the others levelBox stays null, and
  // TakeValues reads that as no levelling.
  if (kind == 1 || kind == 2) {
    levelBox = new vcont::CCheckBox;
    levelBox->Init(Scaled(kLabelX, RowY(1), 256, 20), 31, "Level mean values of all images", -1, TRUE);
    Keep(levelBox);
  }
  CreateDescription();
  FillSetCombos();
}

void CSetOpElem::DeleteControls() {
  COpElem::DeleteControls();
  setCombo = nullptr;
  levelBox = nullptr;
}

void CSetOpElem::FillSetCombos() {
  if (setCombo) appcore::PTAVO->FillSets(setCombo);
}

// Runs on the window's thread before the worker starts. Evaluate then works from these plain
// members and has no need to touch a control from another thread.
void CSetOpElem::TakeValues() {
  void* p = nullptr;
  if (setCombo) GetAdrFromCombo(setCombo, &p);
  set_ = static_cast<qimgset::CImageSet*>(p);
  level_ = levelBox && levelBox->GetCheck();
}

// A missing or empty set gives no result. The cancel object must exist here, since its address is
// taken apart for the calls below, although Finish would accept null.
qimg::CPixels* CSetOpElem::Evaluate(HWND progress, TMathCancel* cancel) {
  if (!set_ || !set_->Elements.count) return nullptr;
  qimg::CPixels* r = nullptr;
  switch (kind) {
    case 0: r = set_->GetAveragePixels(progress, &cancel->byte); break;
    // Kinds 1 and 2 share one method; the flag before level_ is what turns the median into the
    // mean of the middle half.
    case 1: r = set_->GetMedianPixels(progress, &cancel->byte, FALSE, level_); break;
    case 2: r = set_->GetMedianPixels(progress, &cancel->byte, TRUE, level_); break;
    default: r = set_->GetSumPixels(progress, &cancel->byte); break;
  }
  return Finish(r, cancel);
}

// Image with a number.

CImageConstOpElem::CImageConstOpElem(uint32_t k) {
  kind = k;
  descriptionText = kConstItems[k].description;
}

void CImageConstOpElem::CreateControls(view::CNodeView* w) {
  window_ = w;
  AddLabel(0, "Image:");
  imageCombo = AddCombo(0);
  AddLabel(1, "Number:");
  numberBox = AddReal(1, 1.0, 1.0, -4294967295.0, 4294967295.0, 5);
  CreateDescription();
  FillImageCombos();
}

void CImageConstOpElem::DeleteControls() {
  COpElem::DeleteControls();
  imageCombo = nullptr;
  numberBox = nullptr;
}

void CImageConstOpElem::FillImageCombos() {
  if (imageCombo) appcore::PTAVO->FillImages(imageCombo, 32);
}

void CImageConstOpElem::TakeValues() {
  image_ = ComboImage(imageCombo);
  // CBackgroundMath::Exec empties the pinned list before this call and again when the worker has
  // ended, so an image stays listed for the whole run.
  if (image_) pinned.Add(image_);
  number_ = numberBox ? numberBox->GetValue() : 1.0;
}

qimg::CPixels* CImageConstOpElem::Evaluate(HWND progress, TMathCancel* cancel) {
  if (!image_) return nullptr;
  SendName(progress, image_);
  // The number box holds at most 4294967295 either way, so the rounded value and its negation
  // below both fit easily in 64 bits.
  const int64_t n = MathConstant(number_);
  qimg::CPixels* r = nullptr;
  switch (kind) {
    case 0: r = image_->Add(n, true); break;
    // Subtracting is adding the negated number: 2.6 is rounded to 3 and added as -3.
    case 1: r = image_->Add(-n, true); break;
    case 2: r = image_->Mul(number_, true); break;
    case 3:
      // 0 x infinity is no pixel value.
      if (number_ == 0) {
        static const char kText[] = "Cannot divide image by zero";
        char name[81];
        image_->GetName2(80, name, 80);
        appcore::ShowMessage(appcore::mtError, sizeof kText - 1, kText, 80, name);
        return nullptr;
      }
      // Division is done as multiplication by the reciprocal: dividing by 4 multiplies by 0.25.
      r = image_->Mul(1.0 / number_, true);
      break;
    default:
      // The threshold is unsigned, while the box accepts negative numbers. Without the clamp -1
      // would wrap to 4294967295 and cut nothing; with it the threshold is 0.
      r = image_->Cutoff(uint32_t(std::clamp<int64_t>(n, 0, 0xFFFFFFFFll)), true);
      break;
  }
  return Finish(r, cancel);
}

// Image with image.

CImagesOpElem::CImagesOpElem(uint32_t k) {
  kind = k;
  // Kind 2 comes from CImagesConstOpElem and isn't in the table, hence the test before indexing.
  descriptionText = k < 2 ? kImagesItems[k].description : kInterpolateItem.description;
}

void CImagesOpElem::CreateControls(view::CNodeView* w) {
  window_ = w;
  AddLabel(0, "Image:");
  imageCombo = AddCombo(0);
  AddLabel(1, "Image 2:");
  image2Combo = AddCombo(1);
  CreateDescription();
  FillImageCombos();
}

void CImagesOpElem::DeleteControls() {
  COpElem::DeleteControls();
  imageCombo = image2Combo = nullptr;
}

void CImagesOpElem::FillImageCombos() {
  // Serves the derived class with the ratio box as well. Either combo may be null, as both are
  // after DeleteControls.
  for (vcont::CComboBox* c : {imageCombo, image2Combo})
    if (c) appcore::PTAVO->FillImages(c, 32);
}

void CImagesOpElem::TakeValues() {
  a_ = ComboImage(imageCombo);
  b_ = ComboImage(image2Combo);
  for (qimg::CPixels* p : {a_, b_})
    if (p) pinned.Add(p);
}

qimg::CPixels* CImagesOpElem::Evaluate(HWND progress, TMathCancel* cancel) {
  if (!a_ || !b_) return nullptr;
  SendName(progress, a_);
  // The first image is the one the method is called on and the second its argument, so for Diff
  // the order of the combos matters.
  return Finish(kind == 0 ? a_->Sum(b_, true) : a_->Diff(b_, true), cancel);
}

CImagesConstOpElem::CImagesConstOpElem() : CImagesOpElem(2) {}

void CImagesConstOpElem::CreateControls(view::CNodeView* w) {
  window_ = w;
  AddLabel(0, "Image:");
  imageCombo = AddCombo(0);
  AddLabel(1, "Image 2:");
  image2Combo = AddCombo(1);
  AddLabel(2, "Ratio:");
  // The box accepts ratios far outside 0 to 1, so the result isn't restricted to values between
  // the two images.
  ratioBox = AddReal(2, 0.5, 0.1, -100000.0, 100000.0, 5);
  CreateDescription();
  FillImageCombos();
}

void CImagesConstOpElem::DeleteControls() {
  CImagesOpElem::DeleteControls();
  ratioBox = nullptr;
}

void CImagesConstOpElem::TakeValues() {
  // The base call picks up and pins both images; just the ratio is added here.
  CImagesOpElem::TakeValues();
  ratio_ = ratioBox ? ratioBox->GetValue() : 0.5;
}

qimg::CPixels* CImagesConstOpElem::Evaluate(HWND progress, TMathCancel* cancel) {
  if (!a_ || !b_) return nullptr;
  SendName(progress, a_);
  return Finish(a_->Interpolate(b_, ratio_, true), cancel);
}

// Filters.

CImageAreaElem::CImageAreaElem(uint32_t k, int32_t largest) : maxRadius(largest) {
  kind = k;
  descriptionText = kAreaItems[k].description;
}

// The members are shared between kinds with different meanings. amountBox is the amount for kind 1
// and the number of deviations for kind 4; radiusBox is the radius for kinds 0 to 3 and the
// iteration count for kind 5.
void CImageAreaElem::CreateControls(view::CNodeView* w) {
  window_ = w;
  AddLabel(0, "Image:");
  imageCombo = AddCombo(0);
  if (kind <= 3) {
    AddLabel(1, "Radius:");
    radiusBox = AddInteger(1, 1, 1, maxRadius);
  }
  if (kind == 1) {
    AddLabel(2, "Offset:");
    offsetBox = AddInteger(2, 0, 0, 65535);
    AddLabel(3, "Amount:");
    amountBox = AddReal(3, 1.0, 0.1, 0.0, 1.0, 4);
  } else if (kind == 4) {
    AddLabel(1, "Number:");
    amountBox = AddReal(1, 1.5, 0.1, 0.1, 99.9, 4);
  } else if (kind == 5) {
    AddLabel(1, "Iterations:");
    radiusBox = AddInteger(1, 4, 1, 100);
  }
  CreateDescription();
  FillImageCombos();
}

void CImageAreaElem::DeleteControls() {
  COpElem::DeleteControls();
  imageCombo = nullptr;
  radiusBox = offsetBox = nullptr;
  amountBox = nullptr;
}

void CImageAreaElem::FillImageCombos() {
  if (imageCombo) appcore::PTAVO->FillImages(imageCombo, 32);
}

void CImageAreaElem::TakeValues() {
  image_ = ComboImage(imageCombo);
  if (image_) pinned.Add(image_);
  // A kind without a given box gets a fixed value instead: radius 1, offset 0, amount 1.0. Nothing
  // is left over from an earlier selection.
  radius_ = radiusBox ? int32_t(radiusBox->GetValue()) : 1;
  offset_ = offsetBox ? int32_t(offsetBox->GetValue()) : 0;
  amount_ = amountBox ? amountBox->GetValue() : 1.0;
}

qimg::CPixels* CImageAreaElem::Evaluate(HWND progress, TMathCancel* cancel) {
  if (!image_) return nullptr;
  qimg::CPixels* r = nullptr;
  switch (kind) {
    // The plain median and the subtracting one are the same call. This one passes offset 0, the
    // full amount of 1000 and false for subtraction.
    case 0: r = image_->Median(progress, &cancel->byte, radius_, 0, 1000, false, true); break;
    case 1:
      // The amount goes over in thousandths, and adding 0.5 rounds it: 0.25 gives 250, and 0.1236
      // gives 123.6 + 0.5, cut to 124.
      r = image_->Median(progress, &cancel->byte, radius_, offset_, int32_t(amount_ * 1000 + 0.5), true, true);
      break;
    // Kinds 2 and 3 differ in the flag after the radius, which selects the unsharp mask. These
    // filters take the cancel state as flag, the median calls as byte.
    case 2: r = image_->GaussianBlur(progress, &cancel->flag, radius_, false, true); break;
    case 3: r = image_->GaussianBlur(progress, &cancel->flag, radius_, true, true); break;
    case 4: r = image_->RemoveExtremes(progress, &cancel->flag, amount_, true); break;
    // For this kind radius_ carries the number of iterations, from 1 to 100.
    default: r = image_->Denoise(progress, &cancel->flag, radius_, true); break;
  }
  return Finish(r, cancel);
}

// ------------------------------------------------------------------- the job

void CBackgroundMath::Init() {
  // Wider than the layout's 240: the caption shows the title whole.
  InitClient(Rect(0, 0, 258, 90), 2819, "Image processing in progress");
  auto* label = new vcont::CStaticText;
  label->Init(Rect(8, 6, 242, 18), 11, "Processing:");
  Register(label);
  bar = new qimgset::CBarMeter;
  bar->view::CView::Init(Rect(8, 26, 242, 22));
  bar->CreateTaskbar();
  bar->SetValues(qimgset::JobBarMaximum, 0);
  bar->SetText(0, "");
  Register(bar);
  cancelButton = new vcont::CButton;
  cancelButton->Init(Rect(89, 58, 80, 24), view::cmCancel, 6, "Cancel", -1);
  Register(cancelButton);
  // Comes after the controls are registered, so that the window is adjusted together with its
  // contents.
  AdjustRectToSystemDPI();
}

// The worker thread. It stores the result before posting the message, so the window finds it
// complete when the message arrives. Posting doesn't wait for the window, and the message goes out
// even when the result is null.
DWORD BackgroundMathThread(LPVOID param) {
  auto* job = static_cast<CBackgroundMath*>(param);
  if (!job || !job->operation) return DWORD(-1);
  job->result = job->operation->Evaluate(job->hwnd, &job->cancel);
  PostMessageA(job->hwnd, qimgset::WM_JOBFINISHED, 0, 0);
  return 0;
}

// Runs one evaluation from start to end: takes the values, starts the worker, keeps the modal loop
// going until OK or Cancel, and doesn't return before the thread has ended. The operation, the
// cancel flag and this object are used by the thread, so leaving earlier would pull them away from
// under it.
uint32_t CBackgroundMath::Exec() {
  result = nullptr;
  if (!operation) return view::cmCancel;
  // The old pins go first, then the values are read, and the cancel flag is lowered last. All of
  // it must be done before CreateThread, as the worker reads these members without a lock.
  operation->pinned.Clear();
  operation->TakeValues();
  cancel.Clear();
  HANDLE thread = CreateThread(nullptr, 0, BackgroundMathThread, this, 0, nullptr);
  // TakeValues has already pinned the images, so they are released again when no thread could be
  // started.
  if (!thread) {
    operation->pinned.Clear();
    return view::cmCancel;
  }
  uint32_t r;
  // Other end codes just start the modal loop again; the finished job arrives as cmOK and the
  // button or a close as cmCancel.
  do {
    r = qimgset::COwningWindow::Exec();
  } while (r != view::cmOK && r != view::cmCancel);
  // The thread may still be running after Cancel, or just be on its way out after posting its
  // message. Raising the flag does no harm in the second case, because Evaluate has returned and
  // the result is already stored.
  if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) {
    cancel.Raise();
    view::EnterDispatchLoop();
    // Messages are dispatched during the wait because the worker may be sending progress to this
    // window. A plain wait would leave both threads waiting for each other if the worker were
    // blocked in such a send.
    while (MsgWaitForMultipleObjectsEx(1, &thread, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) != WAIT_OBJECT_0) {
      if (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) break;
      MSG m;
      while (view::VPeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) view::VDispatchMessage(&m);
    }
    view::LeaveDispatchLoop();
  }
  // The thread has ended on each path that gets here, so nothing uses the handle or the pinned
  // images any more.
  CloseHandle(thread);
  operation->pinned.Clear();
  // A result that came in as the observer cancelled is not shown either.
  if (r == view::cmCancel && result) appcore::PTAVO->FreePixels(&result, nullptr, TRUE);
  return r;
}

BOOLEAN CBackgroundMath::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* res) {
  switch (message) {
    case qimgset::WM_JOBPROGRESS:
      if (bar) {
        bar->SetValue(uint32_t(wParam));
        // lParam is a pointer to the sender's text, so it has to be used while the message is
        // being handled and not kept for later.
        bar->SetText(63, reinterpret_cast<const char*>(lParam));
      }
      break;
    case qimgset::WM_JOBFINISHED:
      // Turns the worker's message into the command that ends the loop in Exec with cmOK.
      MakeEvent(vcore::evCommand, view::cmOK, nullptr);
      break;
    default:
      return qimgset::COwningWindow::ReceiveMsg(message, wParam, lParam, res);
  }
  if (res) *res = 0;
  return TRUE;
}

void CBackgroundMath::ReceiveEvent(vcore::TEvent* e) {
  // Closing the window counts as Cancel. Exec waits for cmOK or cmCancel, and this way the worker
  // is stopped and its result freed just as with the button.
  if ((e->type & vcore::evCommandMask) && e->code == view::cmClose) {
    MakeEvent(vcore::evCommand, view::cmCancel, nullptr);
    StopEvent(e);
    return;
  }
  qimgset::COwningWindow::ReceiveEvent(e);
}

// ---------------------------------------------------------------- the window

void CMathWindow::Init() {
  const appcore::TWindowKeys& keys = appcore::PTAVO->settings.Math.Window;
  InitClient(ToolRect(keys, FALSE, ScaleX(kLabelX + 264), ScaleY(240)), kStyle, "Image Math and Filters");
}

// Builds the fixed part: the tree on the left and the button at the lower right. The space between
// is left free for the controls of the selected operation, which are added to the same node view.
void CMathWindow::CreateInterior() {
  if (interior) return;
  auto* n = new view::CNodeView;
  n->options &= ~view::voSelectable;
  n->Init(GetInterior());
  view::CNodeView::RegisterFirst(n);
  interior = n;
  auto* label = new vcont::CStaticText;
  label->Init(Scaled(8, 4, kTreeW, 16), 10, "Operation:");
  n->Register(label);
  tree = new vcont::CTreeViewer;
  tree->Init(Scaled(8, 24, kTreeW, 208));
  n->Register(tree);
  // Groups and operations draw from one counter. The first group gets 1 and its four operations 2
  // to 5, the second group 6, and so on up to 22 for the last filter.
  uint64_t id = 1;
  auto group = [&](const char* text) { return tree->AddText(nullptr, id++, uint32_t(std::strlen(text)), text, nullptr, nullptr, nullptr); };
  auto add = [&](vcont::CTreeViewerTreeElem* g, COpElem* e) {
    e->id = id++;
    tree->AddItem(g, e);
  };
  vcont::CTreeViewerTreeElem* g = group("Set Functions");
  // The loop limits here and below are written out and must match the length of their tables, as k
  // is both the kind and the index of the name.
  for (uint32_t k = 0; k < 4; ++k) add(g, Named(new CSetOpElem(k), kSetItems[k]));
  g = group("Image op scalar");
  for (uint32_t k = 0; k < 5; ++k) add(g, Named(new CImageConstOpElem(k), kConstItems[k]));
  g = group("Image op Image");
  for (uint32_t k = 0; k < 2; ++k) add(g, Named(new CImagesOpElem(k), kImagesItems[k]));
  add(g, Named(new CImagesConstOpElem, kInterpolateItem));
  g = group("Image Filters");
  for (uint32_t k = 0; k < 6; ++k) add(g, Named(new CImageAreaElem(k, kAreaRadius[k]), kAreaItems[k]));
  tree->Expand(tree->root, TRUE);
  tree->TreeChanged();
  evaluateButton = new vcont::CButton;
  evaluateButton->Init(Scaled(kLabelX, 208, 256, 24), cmEvaluate, 8, "Evaluate", -1);
  n->Register(evaluateButton);
}

COpElem* CMathWindow::Operation(const char* text) const {
  if (!tree) return nullptr;
  // Looks at the second level only, so the name of a group isn't found. The text must match
  // exactly, including case.
  for (vcont::CTreeViewerTreeElem* g = tree->root->firstChild; g; g = g->next)
    for (vcont::CTreeViewerTreeElem* e = g->firstChild; e; e = e->next)
      if (std::strcmp(e->text, text) == 0) return dynamic_cast<COpElem*>(e);
  return nullptr;
}

// Makes item the current operation, or none if it is null, as when a group heading is selected.
// The old controls go before the new ones are made, since both occupy the same rows of the
// interior.
void CMathWindow::Select(COpElem* item) {
  if (current) current->DeleteControls();
  current = item;
  if (current) current->CreateControls(static_cast<view::CNodeView*>(interior));
  if (interior) interior->InvalidateView();
}

void CMathWindow::Evaluate() {
  if (!current) return;
  auto* job = new CBackgroundMath;
  job->Init();
  job->operation = current;
  job->SetOwnerWindow(this);
  job->RunModal(2);
  // The result is read before Done, and the job isn't touched after it. A null image means there
  // was no input, a failure or a cancel, and then no window is opened.
  qimg::CPixels* image = job->result;
  job->Done();
  if (image) appcore::PTAVO->OpenImageWindow(image);
}

void CMathWindow::ReceiveEvent(vcore::TEvent* e) {
  if (e->type & vcore::evCommandMask) {
    if (e->code == vcont::ceSelChanged && e->data == tree) {
      vcore::ClearEvent(e);
      // The cast gives null for a group heading, and Select then just removes the controls.
      Select(dynamic_cast<COpElem*>(tree->GetSelected()));
      return;
    }
    if (e->code == cmEvaluate) {
      vcore::ClearEvent(e);
      Evaluate();
      return;
    }
  } else if (e->type == vcore::evNotification && current) {
    // The lists are filled anew when an image or set comes, goes or changes its name, so the
    // combos don't go on offering a freed object. The event isn't cleared and goes on to the base
    // class.
    switch (e->code) {
      case appcore::ntImageRegistered:
      case appcore::ntImageFreed:
      case appcore::ntImageSaved:
        current->FillImageCombos();
        break;
      case appcore::ntSetRegistered:
      case appcore::ntSetForgotten:
      case qimgset::ntSetRenamed:
        current->FillSetCombos();
        break;
      default:
        break;
    }
  }
  CToolWindow::ReceiveEvent(e);
}

void CMathWindow::Done() {
  // Has to come first: the operation's controls are children of the interior and must be removed
  // while the interior and the tree items still exist.
  Select(nullptr);
  if (appcore::PTAVO) SavePlace(&appcore::PTAVO->settings.Math.Window, FALSE);
  kit::Dismantle(this, MathTool);
  vwin::CWindow::Done();
}

}  // namespace qtool
