// The pick list: a modal window listing the open images, with filter and
// exposure choices when the images differ in them.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "shell/qmsg.h"
#include "imagesets/texts.h"
#include "ownviews.h"
#include "shell/tavo.h"
#include "image/pixels.h"
#include "imagesets/pixelslist.h"
#include "win/wingeom.h"
#include "views/vlayout.h"

namespace qimgset {

namespace {

constexpr uint32_t kEscapeKey = 6939;
constexpr uint32_t kPickStyle = vwin::wsCaption | vwin::wsCloseBox | vwin::wsSizeable | vwin::wsCentered;

using vlayout::ScaleX;
using vlayout::ScaleY;

constexpr auto& R = vlayout::Rect;

// The position is a placeholder; UpdateButtons moves each button to its place later.
vcont::CButton* MakeButton(vwin::CWindow* w, uint32_t command, uint32_t high, const char* text) {
  auto* b = new vcont::CButton;
  b->Init(R(0, 0, 60, vcore::HeightOfButton), command, high, text, -1);
  w->Register(b);
  return b;
}

}  // namespace

// Rounds to the nearest millisecond, so 0.0126 s becomes 13. Exposures that differ by less than
// the rounding can then share one entry in the exposure box.
uint64_t ExposureMilliseconds(double seconds) {
  // Written as a negated comparison so that NaN ends up here too, along with zero and negative
  // times.
  if (!(seconds > 0)) return 0;
  const double ms = std::floor(seconds * 1000.0 + 0.5);
  // The limit lies just under 2^64, about 1.845e19, because converting a larger double to uint64_t
  // is undefined. Infinity takes this branch as well.
  return ms >= 1.8e19 ? UINT64_MAX : uint64_t(ms);
}

// Compares 31 characters, the length Init stores and SelectMatching tests, so the three agree on
// which filters are equal.
int32_t CFiltersTreeElem::Compare(vtree::CAVLTreeElem* other) {
  const int c = std::strncmp(Filter, static_cast<CFiltersTreeElem*>(other)->Filter, 31);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int32_t CExposureTreeElem::Compare(vtree::CAVLTreeElem* other) {
  const uint64_t o = static_cast<CExposureTreeElem*>(other)->Milliseconds;
  // Compared rather than subtracted: a difference of 64-bit unsigned values wouldn't fit the
  // int32_t result.
  return Milliseconds > o ? 1 : (Milliseconds == o ? 0 : -1);
}

// The null pointers matter, as UpdateButtons and NewRect test them to see which controls exist. A
// lastWidth of -1 matches no real width, so the layout counts as stale until UpdateButtons has
// run.
CPixelsPickList::CPixelsPickList()
    : List(nullptr), FilterBox(nullptr), ExposureBox(nullptr), FilterLabel(nullptr),
      ExposureLabel(nullptr), AllButton(nullptr), NoneButton(nullptr), OKButton(nullptr),
      CancelButton(nullptr), SelectButton(nullptr), lastWidth(-1) {}

// One pass over the open images fills the list and gathers the distinct filters and exposures in
// two temporary trees, which then decide whether a combo box is needed.
void CPixelsPickList::Init(const vcom::CRect& r) {
  InitClient(r, kPickStyle, txt::ChooseFromOpenedImages);
  const int32_t m = ScaleX(8);
  List = new vcont::CListBox;
  List->Init(R(m, ScaleY(8), r.width - 2 * m, r.height - ScaleY(8) - ScaleY(52)), vcont::lbMultiple);
  List->align = view::alClient;
  Register(List);

  vtree::CAVLTree filters, exposures;
  qimg::CPixels* p = nullptr;
  for (bool more = appcore::PTAVO->images.GetFirst(&p); more; more = appcore::PTAVO->images.GetNext(&p)) {
    auto* e = new CPixelsListElem(p);
    // Images holds the element while the list line points to the same one through its data; Chosen
    // and SelectMatching get from a row to its image that way.
    Images.Append(e);
    char name[64];
    e->GetName(sizeof name - 1, name);
    List->AddElem(uint32_t(std::strlen(name)), name, e->GetIcon(), e);
    // Images without a filter add no entry, so a set of unfiltered and red images has a count of 1
    // and gets no filter box.
    if (p->Filter[0]) {
      auto* f = new CFiltersTreeElem;
      std::snprintf(f->Filter, sizeof f->Filter, "%.31s", p->Filter);
      filters.Insert(f);  // the tree releases a duplicate
    }
    // Unlike an empty filter, an exposure of 0 is entered: images of 0 s and 2 s make two entries
    // and bring up the box.
    auto* x = new CExposureTreeElem;
    x->Milliseconds = ExposureMilliseconds(p->ExposureTime);
    exposures.Insert(x);
  }
  const int32_t row = ScaleY(28);
  auto addCombo = [&](vcont::CStaticText** label, vcont::CComboBox** box, uint32_t high, const char* text) {
    List->rect.height -= row;
    *label = new vcont::CStaticText;
    (*label)->Init(R(m, 0, ScaleX(56), vcore::HeightOfButton), high, text);
    Register(*label);
    *box = new vcont::CComboBox;
    (*box)->Init(R(m + ScaleX(60), 0, ScaleX(100), vcore::HeightOfButton), 63, 0);
    (*box)->AddItem(txt::High(txt::Ignore), txt::Ignore, nullptr);
    Register(*box);
  };
  if (filters.count > 1) {
    addCombo(&FilterLabel, &FilterBox, txt::High(txt::Filter), txt::Filter);
    vtree::CAVLTreeElem* t = nullptr;
    for (bool more = filters.GetFirst(&t); more; more = filters.GetNextElem(t, &t)) {
      const char* f = static_cast<CFiltersTreeElem*>(t)->Filter;
      FilterBox->AddItem(uint32_t(std::strlen(f)), f, nullptr);
    }
    // Index 1 is the Ignore item added first; SelectMatching takes only higher indexes as a real
    // choice.
    FilterBox->SetSelIndex(1);
  }
  if (exposures.count > 1) {
    addCombo(&ExposureLabel, &ExposureBox, txt::High(txt::TimeSeconds), txt::TimeSeconds);
    vtree::CAVLTreeElem* t = nullptr;
    for (bool more = exposures.GetFirst(&t); more; more = exposures.GetNextElem(t, &t)) {
      const uint64_t ms = static_cast<CExposureTreeElem*>(t)->Milliseconds;
      char text[40];
      // The remainder is padded to three digits, so 12345 ms reads "12.345 s" and 5 ms reads
      // "0.005 s".
      std::snprintf(text, sizeof text, "%llu.%03llu s", (unsigned long long)(ms / 1000),
                    (unsigned long long)(ms % 1000));
      // The item data is the exposure plus one, so 0 stays "no exposure".
      ExposureBox->AddItem(uint32_t(std::strlen(text)), text, reinterpret_cast<void*>(uintptr_t(ms + 1)));
    }
    ExposureBox->SetSelIndex(1);
  }
  filters.DisposeTree();
  exposures.DisposeTree();
  if (FilterBox || ExposureBox) SelectButton = MakeButton(this, cmPickSelect, txt::High(txt::Select), txt::Select);
  AllButton = MakeButton(this, cmPickAll, txt::High(txt::All), txt::All);
  NoneButton = MakeButton(this, cmPickNone, txt::High(txt::None), txt::None);
  OKButton = MakeButton(this, view::cmOK, txt::High(txt::OK), txt::OK);
  CancelButton = MakeButton(this, view::cmCancel, txt::High(txt::Cancel), txt::Cancel);
  // Has to follow the creation of all controls, as it places only those that exist.
  UpdateButtons();
  List->ListUpdated();
}

// Lays the window out from the bottom up: the button row, then the combo rows, and the list takes
// what is left. With a client width of 248 and a margin of 8, each button is (248 - 40) / 4 = 52
// wide, at x 8, 68, 128 and 188.
void CPixelsPickList::UpdateButtons() {
  const vcom::CRect client = GetInterior();
  lastWidth = client.width;
  const int32_t m = ScaleX(8);
  const int32_t w = (client.width - 5 * m) / 4;
  const int32_t bh = vcore::HeightOfButton;
  const int32_t row = ScaleY(28);
  const int32_t bottom = client.height - m - bh;
  vcont::CButton* buttons[4] = {AllButton, NoneButton, OKButton, CancelButton};
  for (int32_t i = 0; i < 4; ++i)
    if (buttons[i]) buttons[i]->NewRect(R(m + i * (w + m), bottom, w, bh));
  const int32_t rows = (FilterBox ? 1 : 0) + (ExposureBox ? 1 : 0);
  const int32_t listBottom = bottom - m - rows * row;
  if (List) List->NewRect(R(m, ScaleY(8), client.width - 2 * m, listBottom - ScaleY(8)));
  int32_t y = listBottom + (row - bh) / 2;
  // This is the right edge of the third button, 3 * (52 + 8) = 180 in the example above, which
  // leaves the fourth column to the Select button.
  const int32_t comboEnd = 3 * (w + m);
  for (auto [label, box] : {std::pair{FilterLabel, FilterBox}, std::pair{ExposureLabel, ExposureBox}}) {
    if (!box) continue;
    label->NewRect(R(m, y, ScaleX(56), bh));
    const int32_t left = m + ScaleX(60);
    // The floor of 20 keeps the box from getting a negative width in a very narrow window.
    box->NewRect(R(left, y, comboEnd - left > 20 ? comboEnd - left : 20, bh));
    y += row;
  }
  // Spans all combo rows less the gap between row and control, so with a single row its height is
  // just bh.
  if (SelectButton) SelectButton->NewRect(R(comboEnd + m, listBottom + (row - bh) / 2, w, rows * row - (row - bh)));
  InvalidateView();
}

void CPixelsPickList::NewRect(const vcom::CRect& r) {
  vwin::CWindow::NewRect(r);
  // The base class must have applied the rectangle first, or GetInterior would still give the old
  // width. List is null before Init creates it and after Done.
  if (List && GetInterior().width != lastWidth) UpdateButtons();
}

// A second call returns at once. The list lines point into Images, so Chosen must be called before
// this.
void CPixelsPickList::Done() {
  if (state & view::vsDone) return;
  Images.DisposeList();
  ReleaseOwnViews(this, true);
  // ReleaseOwnViews has deleted the list; the null keeps a late NewRect from laying it out.
  List = nullptr;
  vwin::CWindow::Done();
}

// Rows count from 1, and images come out in list order until capacity is reached. No reference is
// added, so a caller that keeps an image must raise its RefCount itself.
uint32_t CPixelsPickList::Chosen(qimg::CPixels** out, uint32_t capacity) {
  uint32_t n = 0;
  for (uint32_t row = 1; row <= List->GetCount() && n < capacity; ++row)
    if (List->GetSelectionStatus(row))
      out[n++] = static_cast<CPixelsListElem*>(List->GetElem(row)->data)->Pixels;
  return n;
}

// Replaces the current selection with the images that meet both choices. With both boxes on
// Ignore, or absent, nothing stays selected.
void CPixelsPickList::SelectMatching() {
  const char* filter = FilterBox && FilterBox->GetSelIndex() > 1 ? FilterBox->GetItemText(FilterBox->GetSelIndex()) : nullptr;
  const uintptr_t exposure =
      ExposureBox && ExposureBox->GetSelIndex() > 1 ? uintptr_t(ExposureBox->GetItemData(ExposureBox->GetSelIndex())) : 0;
  List->ClearSelection();
  if (filter || exposure) {
    for (uint32_t row = 1; row <= List->GetCount(); ++row) {
      const qimg::CPixels* p = static_cast<CPixelsListElem*>(List->GetElem(row)->data)->Pixels;
      const bool f = !filter || std::strncmp(p->Filter, filter, 31) == 0;
      // Applies the same rounding and plus one as the item data, so a row matches exactly when it
      // shares the chosen entry.
      const bool x = !exposure || ExposureMilliseconds(p->ExposureTime) + 1 == exposure;
      if (f && x) List->SetSelectionStatus(row, TRUE);
    }
  }
  List->InvalidateView();
  List->Select();
}

void CPixelsPickList::ReceiveEvent(vcore::TEvent* event) {
  if (event->type & vcore::evCommandMask) {
    switch (event->code) {
      case cmPickAll:
      case cmPickNone:
        StopEvent(event);
        for (uint32_t row = 1; row <= List->GetCount(); ++row)
          List->SetSelectionStatus(row, event->code == cmPickAll);
        List->InvalidateView();
        List->Select();
        return;
      case cmPickSelect:
        StopEvent(event);
        SelectMatching();
        return;
      case view::cmClose:
        StopEvent(event);
        // Closing the window ends the modal run as Cancel, one of the two answers Exec accepts.
        EndModal(view::cmCancel);
        return;
      default:
        break;
    }
  } else if ((event->type & vcore::evKeyMask) && (event->code & 0xFFFF) == kEscapeKey) {
    StopEvent(event);
    EndModal(view::cmCancel);
    return;
  }
  vwin::CWindow::ReceiveEvent(event);
}

uint32_t CPixelsPickList::Exec() {
  for (;;) {
    const uint32_t answer = vwin::CWindow::Exec();
    if (answer == view::cmOK || answer == view::cmCancel) return answer;
    // A window already taken down can't give another answer, so this ends the loop as Cancel
    // instead of running it again.
    if (state & view::vsDone) return view::cmCancel;
  }
}

}  // namespace qimgset
