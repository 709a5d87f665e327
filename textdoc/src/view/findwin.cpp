// The find and the find-and-replace window.
#include <cstring>

#include "runlib/Storage.h"
#include "runlib/Str.h"
#include "textdoc/textview.h"
#include "views/vcore.h"
#include "views/vmsg_.h"

namespace textdoc {

using namespace textdoc_;

// Builds the find or find-and-replace window and passes its settings and commands to the owner
// view. Init fills the controls from the owner's texts, histories and searchOptions. A find or
// replace command arrives in ReceiveEvent, which has TakeFindSettings write the controls back
// before the view gets the command. Done cuts the link to the owner, reports the closing and
// destroys the controls recorded in made. The check boxes and replace box that a mode lacks stay
// null, so they are tested before use.
CFindWindow::CFindWindow()
    : ownerView(nullptr), findBox(nullptr), replaceBox(nullptr), wholeWordsBox(nullptr),
      matchCaseBox(nullptr), searchUpBox(nullptr), inSelectionBox(nullptr), findMode(1), madeCount(0) {}

namespace {
vcom::CRect R(int32_t x, int32_t y, int32_t w, int32_t h) {
  vcom::CRect r;
  r.Init(x, y, w, h);
  return r;
}

vcont::CComboBox* History(vlist::CBList* list, const char* current) {
  auto* c = new vcont::CComboBox();
  c->Init(R(0, 0, 234, 22), 255, vcont::cbEditable | vcont::cbTypedNames);
  BOOLEAN first = 1;
  for (vlist::CBListElem* e = list->first; e; e = e->next) {
    const char* t = static_cast<CTextListElem*>(e)->text;
    if (first) c->SetText(259, t);
    c->AddItem(259, t, nullptr);
    first = 0;
  }
  // Replaces the text of the first history entry, which was put in the edit field during the loop.
  c->SetText(255, current);
  return c;
}
}  // namespace

void CFindWindow::Init(vcom::CRect place, CTextView* owner, BOOLEAN mode) {
  ownerView = owner;
  findMode = mode;
  options |= 0x10;
  place.width = 420;
  // The last button sets the height: with buttons 24 high it ends at 74 + 24 = 98 in find mode and
  // at 106 + 24 = 130 in replace mode.
  place.height = mode ? 107 : 138;
  // The sizes are those of the client area; the labels end where their fields
  // begin, and controls whose texts need more room grow when first shown.
  vwin::CWindow::InitClient(place, 2915, mode ? _FindTitle : _ReplaceTitle);
  // Registers a control and records it for Done to delete. Find mode makes 8 and replace mode 11,
  // within the 16 slots.
  auto Keep = [this](view::CView* c) {
    Register(c);
    if (madeCount < 16) made[madeCount++] = c;
  };
  int32_t bh = vcore::HeightOfButton > 0 ? vcore::HeightOfButton : 24;
  auto button = [&](int32_t y, uint32_t cmd, const char* text, int32_t under, uint32_t style = 0) {
    auto* b = new vcont::CButton();
    b->Init(R(330, y, 80, bh), cmd, uint32_t(std::strlen(text)), text, under, style);
    Keep(b);
  };
  button(10, cmFindNext, _FindNext, 0, vcont::bsDefault);
  if (mode) {
    button(42, cmMarkAll, _MarkAll, 0);
    button(74, 33, vmsg_::_Close, 0);
  } else {
    button(42, cmReplaceOne, _Replace, 0);
    button(74, cmReplaceAll, _ReplaceAll, 1);
    button(106, 33, vmsg_::_Close, 0);
  }
  findBox = History(&owner->findHistory, owner->findText);
  findBox->NewRect(R(86, 10, 234, 22));
  Keep(findBox);
  // The labels' access keys take the focus to their boxes.
  auto* l1 = new vcont::CSelectableText();
  l1->Init(R(10, 12, 72, 20), uint32_t(std::strlen(_FindText)), _FindText, 0, findBox);
  Keep(l1);
  // Top of the first check box, below the last text field. The rows follow 24 apart: 34, 58, 82,
  // or with the replace field 58, 82, 106.
  int32_t y0 = 34;
  if (!mode) {
    replaceBox = History(&owner->replaceHistory, owner->replaceText);
    replaceBox->NewRect(R(86, 34, 234, 22));
    Keep(replaceBox);
    auto* l2 = new vcont::CSelectableText();
    l2->Init(R(10, 36, 72, 20), uint32_t(std::strlen(_ReplaceText)), _ReplaceText, 8, replaceBox);
    Keep(l2);
    y0 = 58;
  }
  uint32_t o = owner->searchOptions;
  auto check = [&](int32_t y, const char* text, BOOLEAN on) {
    auto* c = new vcont::CCheckBox();
    c->Init(R(86, y, 230, 20), uint32_t(std::strlen(text)), text, 0, on);
    Keep(c);
    return c;
  };
  wholeWordsBox = check(y0, _WholeWords, (o & soWholeWords) != 0);
  matchCaseBox = check(y0 + 24, _MatchCase, (o & soMatchCase) != 0);
  if (mode)
    searchUpBox = check(y0 + 48, _SearchUp, (o & soUp) != 0);
  else
    inSelectionBox = check(y0 + 48, _InSelection, (o & soInSelection) != 0);
  findBox->Select();
}

// Empty texts are ignored, and a text already listed keeps its old place.
void CFindWindow::AddHistoryText(vlist::CBList* list, uint32_t high, const char* text) {
  if (Str::LengthA(high, text) == 0) return;
  for (vlist::CBListElem* e = list->first; e; e = e->next)
    if (Str::CompareA(259, static_cast<CTextListElem*>(e)->text, high, text) == 0) return;
  // Makes room before the insertion, so the list does not grow past HistoryMax. The element is
  // unlinked before its memory is freed.
  while (list->count >= HistoryMax) {
    vlist::CBListElem* last = list->last;
    list->Find(last);
    list->Remove();
    Storage::Free(&last);
  }
  CTextListElem* n = new CTextListElem();
  Str::CopyA(HIGH(n->text), n->text, high, text);
  if (list->first)
    list->InsertFirst(n);
  else
    list->Append(n);
}

void CFindWindow::TakeFindSettings() {
  if (!ownerView) return;
  // Starts from zero, so an option without a box in this mode is switched off: replacing clears
  // soUp, finding clears soInSelection.
  uint32_t o = 0;
  if (wholeWordsBox && wholeWordsBox->GetCheck()) o |= soWholeWords;
  if (matchCaseBox && matchCaseBox->GetCheck()) o |= soMatchCase;
  if (searchUpBox && searchUpBox->GetCheck()) o |= soUp;
  if (inSelectionBox && inSelectionBox->GetCheck()) o |= soInSelection;
  ownerView->searchOptions = o;
  findBox->GetText(255, ownerView->findText);
  AddHistoryText(&ownerView->findHistory, 255, ownerView->findText);
  if (replaceBox) {
    replaceBox->GetText(255, ownerView->replaceText);
    AddHistoryText(&ownerView->replaceHistory, 255, ownerView->replaceText);
  }
}

void CFindWindow::ReceiveEvent(vcore::TEvent* e) {
  // The test is a numeric range, so the ids between cmFindNext and cmReplaceAll must all be
  // commands for the view. The settings are taken first, so that the view works with what the
  // boxes show now.
  if ((e->type & vcore::evCommandMask) && e->code >= cmFindNext && e->code <= cmReplaceAll && ownerView) {
    TakeFindSettings();
    ownerView->ReceiveEvent(e);
    StopEvent(e);
  }
  vwin::CWindow::ReceiveEvent(e);
  // Keys the find window has no use for are the shortcuts of its text's window
  // (Ctrl+F again closes it).
  if (!e->stopped && (e->type & vcore::evKeyMask) && ownerView) {
    vwin::CWindow* text = vwin::TopWindowOf(ownerView);
    view::CMenuBar* bar = text ? text->menuBar : nullptr;
    uint32_t id = bar ? bar->FindShortcut(e->code) : 0;
    if (id) {
      // Stopped before the command runs, because that command may close this very window.
      StopEvent(e);
      vwin::ChooseCommand(text, id);
    }
  }
}

void CFindWindow::SetSelect(BOOLEAN selected) {
  // The selection in the text may have changed while this window was inactive, so the box is
  // brought up to date on each activation.
  if (!findMode && selected && ownerView && inSelectionBox) {
    BOOLEAN multi = ownerView->MultipleWordsSelected();
    if (!multi) inSelectionBox->SetCheck(0);
    inSelectionBox->SetEnabled(multi);
  }
  vwin::CWindow::SetSelect(selected);
}

void CFindWindow::Done() {
  CTextView* o = ownerView;
  // Cleared first, so that events during the closing no longer reach the view. A second call finds
  // no owner and no controls left.
  ownerView = nullptr;
  if (o && o->findWindow == this) {
    o->findWindow = nullptr;
    // ToFindWindow opens the next window at this position.
    o->findWindowX = rect.left;
    o->findWindowY = rect.top;
    o->Send(vcore::evRequest, findMode ? cmFindClosed : cmReplaceClosed, nullptr);
  }
  // Goes backwards, so a label is deleted before the box it points to. Each control leaves its
  // owner before it is deleted.
  for (uint32_t i = madeCount; i-- > 0;) {
    view::CView* c = made[i];
    if (c->owner) c->owner->Forget(c);
    c->Done();
    delete c;
  }
  madeCount = 0;
  vwin::CWindow::Done();
}

}  // namespace textdoc
