// Text entry controls: edit boxes, combo boxes and count boxes.
#include <type_traits>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vcont_util.h"
#include "views/vclip.h"
#include "views/vcont.h"
#include "win/keys.h"

namespace vcont {
namespace {

// Lets the user enter text and numbers in one-line edit boxes, combo boxes and count boxes. The
// edit box keeps a zero-ended UTF-8 buffer with byte offsets for cursor and anchor, which are
// equal when nothing is selected. Combo and count boxes can hold an edit box as a child and make
// themselves its receiver, so its change event comes to them first and they send their own.
// Setting text by program sends no event, which keeps a box that rewrites its number from
// answering itself. Init must come before use, as it creates the buffer or child.
bool Cont(char c) { return (uint8_t(c) & 0xC0) == 0x80; }

}  // namespace

// ---------------------------------------------------------------------------
// CEditBox

CEditBox::CEditBox()
    : text(nullptr), capacity(0), length(0), cursor(0), anchor(0), scrollX(0), editFlags(0),
      caretOn(0) {
  ClearSet(&refused);
}

CEditBox::~CEditBox() { delete[] text; }

// May be called again: the old buffer is freed and replaced. One byte beyond the capacity is kept
// for the closing zero.
void CEditBox::Init(const vcom::CRect& r, uint32_t high, const char* t, uint32_t flags) {
  delete[] text;
  capacity = high;
  text = new char[size_t(high) + 1];
  text[0] = 0;
  editFlags = flags;
  length = cursor = anchor = 0;
  // With efEmpty the given text is ignored and the box starts blank.
  if (!(flags & efEmpty)) SetText(high, t);
  vcom::CRect rr = r;
  // A height of zero or less asks for the font's own height plus 8 pixels for the frame.
  if (rr.height <= 0) rr.height = FontHeight(this) + 8;
  CView::Init(rr);
}

void CEditBox::Done() {
  delete[] text;
  // The null pointer marks the box as finished: SetText, TypeText, painting and key handling test
  // it, and the destructor's delete does nothing with it.
  text = nullptr;
  capacity = length = cursor = anchor = 0;
  CControl::Done();
}

// Takes bytes up to the first of three limits: high, the capacity or the closing zero. Refused
// characters are not filtered here, and no event is sent; the caret goes to the end with nothing
// selected.
void CEditBox::SetText(uint32_t high, const char* t) {
  if (!text) return;
  uint32_t n = 0;
  while (t && n < high && n < capacity && t[n]) ++n;
  // never cut a UTF-8 sequence
  while (n > 0 && n < capacity && t[n] && Cont(t[n])) --n;
  if (n) memcpy(text, t, n);
  text[n] = 0;
  length = n;
  cursor = anchor = n;
  scrollX = 0;
  InvalidateView();
}

// Up to high bytes and a zero are written, so out must hold high + 1 bytes. The result is the
// count without the zero.
uint32_t CEditBox::GetText(uint32_t high, char* out) const {
  if (!out) return 0;
  uint32_t n = length < high ? length : high;
  if (n) memcpy(out, text, n);
  out[n] = 0;
  return n;
}

void CEditBox::SetRefusedChars(const char* chars) {
  // The new characters replace the former set, they are not added to it.
  ClearSet(&refused);
  IncludeChars(&refused, chars);
}

void CEditBox::SetRefusedSet(const TCharSet* set) {
  // Null stands for the empty set: nothing is refused.
  if (set) refused = *set;
  else ClearSet(&refused);
}

void CEditBox::SetHeight(int32_t height) {
  vcom::CRect r = rect;
  r.height = height;
  NewRect(r);
}

// Blocks typing, pasting and deleting by the user. SetText still works, and text can still be
// selected and copied.
void CEditBox::SetReadOnly(BOOLEAN on) {
  if (on) editFlags |= efReadOnly;
  else editFlags &= ~efReadOnly;
}

void CEditBox::SelectAll() {
  anchor = 0;
  cursor = length;
  InvalidateView();
}

void CEditBox::TextChanged() { MakeControlEvent(ceValueChanged); }

// Answers whether there was anything to delete. It neither repaints nor sends an event; that is
// left to the callers.
BOOLEAN CEditBox::DeleteSelection() {
  if (anchor == cursor) return 0;
  uint32_t a = anchor < cursor ? anchor : cursor, b = anchor < cursor ? cursor : anchor;
  // The extra byte carries the closing zero along. In "abcdef" with the range 1 to 3 the four
  // bytes "def" and zero move down, giving "adef" and length 4.
  memmove(text + a, text + b, length - b + 1);
  length -= b - a;
  cursor = anchor = a;
  return 1;
}

// Inserts at the cursor in place of the selection. Characters are tested one at a time and refused
// ones skipped, so the rest of a pasted text still gets in. However many go in, one event is sent.
BOOLEAN CEditBox::TypeText(const char* t) {
  if (!text || !t || (editFlags & efReadOnly)) return 0;
  BOOLEAN changed = DeleteSelection();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(t);
  while (*p) {
    // one character: a UTF-8 sequence
    uint32_t n = 1;
    // A first byte from 0xC0 up takes its following bytes along, four in all at most. The closing
    // zero is no following byte, so the scan cannot run past the end.
    if (*p >= 0xC0) {
      while (p[n] && (p[n] & 0xC0) == 0x80 && n < 4) ++n;
    }
    bool ok = !InSet(&refused, *p) && *p >= 0x20 && *p != 0x7F;
    // Here just the ten digits count as numeric; a sign or a point is refused as well.
    if (ok && (editFlags & efNumeric) && n == 1 && !(*p >= '0' && *p <= '9')) ok = false;
    // A character goes in whole or not at all. With one byte free a two-byte letter is skipped,
    // while a plain one after it still fits.
    if (ok && length + n <= capacity) {
      memmove(text + cursor + n, text + cursor, length - cursor + 1);
      for (uint32_t i = 0; i < n; ++i) {
        char c = char(p[i]);
        // Touches the letters a to z alone, so the bytes of longer sequences stay as they are.
        if ((editFlags & efUpperCase) && c >= 'a' && c <= 'z') c = char(c - 32);
        text[cursor + i] = c;
      }
      cursor += n;
      length += n;
      changed = 1;
    }
    p += n;
  }
  anchor = cursor;
  InvalidateView();
  // Sent last, when cursor, anchor and length agree again, because the handler may read the text.
  if (changed) TextChanged();
  return changed;
}

void CEditBox::SetSelect(BOOLEAN selected) {
  CControl::SetSelect(selected);
  caretOn = selected;
  // Arriving in the box selects its text, so typing replaces it. A read-only box keeps its cursor
  // and anchor.
  if (selected && !(editFlags & efReadOnly)) SelectAll();
  InvalidateView();
}

void CEditBox::ReceiveEvent(vcore::TEvent* e) {
  if (!text || !IsEnabled()) {
    CControl::ReceiveEvent(e);
    return;
  }
  if (e->type == vcore::evButtonDown && (e->button & vcore::mbLeft)) {
    // Must come before the caret is placed: becoming selected marks the whole text, and the click
    // position then overrides that.
    if (!IsSelected()) Select();
    // caret to the clicked character
    vfont::TFont* f = Font(this);
    // Undoes the painting offset: the text starts 4 pixels in, shifted left by scrollX. A click at
    // 54 with scrollX 20 means 70 pixels into the text.
    int32_t x = int32_t(e->code) - 4 + scrollX;
    uint32_t i = f ? vgr::GetPTextIndex(f, length, text, x) : length;
    if (i > length) i = length;
    while (i > 0 && i < length && Cont(text[i])) --i;
    cursor = i;
    // With Shift the anchor stays where it was, so the click extends the selection. The key
    // handling below treats Shift in the same way.
    if (!(e->keyFlags & mkShift)) anchor = cursor;
    if (e->click) SelectAll();
    InvalidateView();
    StopEvent(e);
    return;
  }
  if (!IsKey(e)) {
    CControl::ReceiveEvent(e);
    return;
  }
  uint32_t vk = KeyVK(e->code), ch = KeyChar(e->code), mods = KeyMods(e->code);
  bool shift = mods & vcore::kShift, ctrl = mods & vcore::kCtrl, alt = mods & vcore::kAlt;
  bool ro = editFlags & efReadOnly;
  bool changed = false, handled = true;
  // Steps over whole characters: from behind a two-byte letter at offset 2 it goes back to 0, not
  // to the middle at 1.
  auto left = [&](uint32_t i) {
    if (i == 0) return i;
    --i;
    while (i > 0 && Cont(text[i])) --i;
    return i;
  };
  auto right = [&](uint32_t i) {
    if (i >= length) return length;
    ++i;
    while (i < length && Cont(text[i])) ++i;
    return i;
  };
  if (alt) {
    // Alt combinations are passed on, so the owner can use them for access letters or for opening
    // a list.
    handled = false;
  } else if (vk == VK_LEFT) {
    cursor = ctrl ? 0 : left(cursor);
    if (!shift) anchor = cursor;
  } else if (vk == VK_RIGHT) {
    cursor = ctrl ? length : right(cursor);
    if (!shift) anchor = cursor;
  } else if (vk == VK_HOME) {
    cursor = 0;
    if (!shift) anchor = cursor;
  } else if (vk == VK_END) {
    cursor = length;
    if (!shift) anchor = cursor;
  } else if (vk == VK_BACK && !ro) {
    if (!DeleteSelection() && cursor > 0) {
      // Without a selection the character before the cursor is made one, and the same routine
      // removes it. Delete does likewise with the character after it.
      anchor = left(cursor);
      DeleteSelection();
    }
    changed = true;
  } else if (vk == VK_DELETE && !shift && !ro) {
    // With Shift held the key does not come here, as it then means cut and is taken below.
    if (!DeleteSelection() && cursor < length) {
      anchor = right(cursor);
      DeleteSelection();
    }
    changed = true;
  } else if (ctrl && (vk == 'A')) {
    SelectAll();
  } else if ((ctrl && (vk == 'C' || vk == VK_INSERT)) || (ctrl && vk == 'X') ||
             (shift && vk == VK_DELETE)) {
    // Text of a password box never reaches the clipboard. The key still counts as handled, so
    // nobody else acts on it.
    if (anchor != cursor && !(editFlags & efPassword)) {
      uint32_t a = anchor < cursor ? anchor : cursor, b = anchor < cursor ? cursor : anchor;
      char* part = new char[b - a + 1];
      memcpy(part, text + a, b - a);
      part[b - a] = 0;
      vclip::SetText(part);
      delete[] part;
      // Cutting from a read-only box ends up as copying.
      if (!ro && (vk == 'X' || vk == VK_DELETE)) {
        DeleteSelection();
        changed = true;
      }
    }
  } else if ((ctrl && vk == 'V') || (shift && vk == VK_INSERT)) {
    if (!ro) {
      // Reads one byte more than the box can hold at most; TypeText does the final limiting. The
      // buffer has a further byte for the closing zero.
      uint32_t cap = capacity + 1;
      char* clip = new char[cap + 1];
      vclip::GetText(cap, clip);
      // one line only
      for (char* q = clip; *q; ++q)
        if (*q == '\r' || *q == '\n') {
          *q = 0;
          break;
        }
      TypeText(clip);  // sends its own event
      delete[] clip;
    }
  } else if (!ctrl && ch >= 0x20 && ch != 0x7F && !ro) {
    char one[2] = {char(ch), 0};
    // Such a byte is inserted singly, since TypeText expects whole characters. A letter sent as
    // 0xC3 and 0xA9 takes two events, and between them the text holds half a character.
    if (uint8_t(ch) >= 0x80) {
      // bytes of a UTF-8 sequence arrive one by one
      if (DeleteSelection()) changed = true;
      if (!InSet(&refused, uint8_t(ch)) && length < capacity) {
        memmove(text + cursor + 1, text + cursor, length - cursor + 1);
        text[cursor++] = char(ch);
        ++length;
        anchor = cursor;
        changed = true;
      }
    } else {
      TypeText(one);
    }
  } else {
    handled = false;
  }
  if (!handled) {
    CControl::ReceiveEvent(e);
    return;
  }
  InvalidateView();
  // The event is closed before the change is announced, since the announcement may run the owner's
  // code.
  StopEvent(e);
  if (changed) TextChanged();
}

void CEditBox::PaintView(vgr::CDeviceContext* dc) {
  const vgr::TGContext* g = GC(this);
  TControlLook l;
  InitLook(&l, this, cpEditFrame, Local(this));
  dc->SetGCPaperColor(g->paperColor);
  dc->Rectangle(0, 0, rect.width, rect.height);
  if (!(editFlags & efNoFrame)) PaintPart(dc, &l);
  if (!text) return;
  vfont::TFont* f = Font(this);
  dc->SetGCFont(f);
  int32_t th = FontHeight(this);
  int32_t ty = (rect.height - th) / 2;
  int32_t inner = rect.width - 8;
  const char* shown = text;
  char* stars = nullptr;
  if (editFlags & efPassword) {
    // One star for each byte, not each letter, so cursor and anchor fit this string as they fit
    // the text.
    stars = new char[length + 1];
    memset(stars, '*', length);
    stars[length] = 0;
    shown = stars;
  }
  // keep the caret visible
  int32_t cx = f ? vgr::GetPosPTextW(f, length, shown, cursor) : 0;
  // Scrolls just as far as needed. At width 100 the inner width is 92; a caret at 120 with scrollX
  // 0 gives scrollX 28 and is drawn at 4 + 120 - 28 = 96. The next line handles a caret left of
  // the view.
  if (cx - scrollX > inner) scrollX = cx - inner;
  if (cx < scrollX) scrollX = cx;
  // The text stays inside the frame and inside what the owners show of the
  // box (a scrolled panel may show only part of it).
  vcom::CRect visible = dc->clip;
  vcom::CRect clip;
  clip.Init(3, 2, rect.width - 6, rect.height - 4);
  clip.AndRect(&visible);
  dc->SetClipRect(clip);
  if (anchor != cursor && IsSelected()) {
    uint32_t a = anchor < cursor ? anchor : cursor, b = anchor < cursor ? cursor : anchor;
    int32_t xa = vgr::GetPosPTextW(f, length, shown, a), xb = vgr::GetPosPTextW(f, length, shown, b);
    // The marked background is laid down before the text, which is then drawn over it.
    dc->SetGCPaperColor(0xFFF0C080u);
    dc->Rectangle(4 + xa - scrollX, ty, xb - xa, th);
  }
  dc->SetGCTextColor(IsEnabled() ? g->textColor : 0xFF909090u);
  dc->SetGCTextJustify(0);
  dc->OutPTextXY(4 - scrollX, ty, length, shown);
  if (caretOn && IsSelected() && !(editFlags & efReadOnly)) {
    dc->SetGCInkColor(g->textColor);
    dc->Line(4 + cx - scrollX, ty, 4 + cx - scrollX, ty + th - 1);
  }
  delete[] stars;
}

// ---------------------------------------------------------------------------
// CComboBox

CComboBox::CComboBox()
    : items(nullptr), count(0), itemCapacity(0), selected(0), comboFlags(0), edit(nullptr),
      textHigh(127) {}

void CComboBox::Init(const vcom::CRect& r, uint32_t high, uint32_t flags) {
  comboFlags = flags;
  // A limit of 0 asks for the default of 127 bytes.
  textHigh = high ? high : 127;
  vcom::CRect rr = r;
  if (rr.height <= 0) rr.height = FontHeight(this) + 8;
  CView::Init(rr);
  if (flags & (cbEditable | cbTypedNames)) {
    edit = new CEditBox;
    vcom::CRect er;
    // Leaves height - 2 pixels at the right for the arrow: in a combo of 120 by 22 the text box is
    // 100 wide.
    er.Init(0, 0, rr.width - (rr.height - 2), rr.height);
    edit->Init(er, textHigh, "", 0);
    // Brings typed changes to this combo, which looks for a matching item before telling its own
    // receiver.
    edit->SetReceiver(this);
    Register(edit);
    // The keys of a selected editable combo go to its text.
    view::CNodeView::selected = edit;
  }
}

void CComboBox::Done() {
  ReleaseChild(this, edit);
  delete[] items;
  items = nullptr;
  // With a count of zero the item lookups answer null, so the freed array is not read.
  count = itemCapacity = selected = 0;
  CNodeViewControl::Done();
}

void CComboBox::NewRect(const vcom::CRect& r) {
  CNodeViewControl::NewRect(r);
  if (edit) {
    // Uses the same formula as Init; the two must stay alike, or text box and arrow drift apart
    // after a resize.
    vcom::CRect er;
    er.Init(0, 0, r.width - (r.height - 2), r.height);
    edit->NewRect(er);
  }
}

uint32_t CComboBox::InsertItem(uint32_t index, uint32_t high, const char* t, void* data) {
  // Room is made before anything moves, because the shift below writes one place past the present
  // last item.
  GrowFull(items, itemCapacity, count, 16);
  // Positions count from 1. 0 or a place beyond the end means append.
  if (index < 1 || index > count + 1) index = count + 1;
  if (comboFlags & cbSorted) {
    // In a sorted combo the wanted place is ignored. The search ignores case and passes equal
    // texts, so a duplicate lands behind those already there.
    index = 1;
    while (index <= count && strcasecmp(items[index - 1].text, t ? t : "") <= 0) ++index;
  }
  // Opens a gap: inserting at 2 among three items moves the last two up by one.
  memmove(items + index, items + index - 1, sizeof(TComboItem) * (count - (index - 1)));
  CopyText(items[index - 1].text, sizeof items[0].text, high, t);
  items[index - 1].data = data;
  ++count;
  // Keeps the same item selected although its number changed: with 2 selected, an insertion at 2
  // makes it 3.
  if (selected >= index) ++selected;
  InvalidateView();
  return index;
}

uint32_t CComboBox::AddItem(uint32_t high, const char* t, void* data) {
  return InsertItem(count + 1, high, t, data);
}

BOOLEAN CComboBox::DeleteItem(uint32_t index) {
  if (index < 1 || index > count) return 0;
  memmove(items + index - 1, items + index, sizeof(TComboItem) * (count - index));
  --count;
  // Deleting the selected item leaves nothing selected; a later selection moves down with its
  // item. No event is sent.
  if (selected == index) selected = 0;
  else if (selected > index) --selected;
  InvalidateView();
  return 1;
}

void CComboBox::Clear() {
  // The array is kept for the next items; just the count is reset.
  count = 0;
  selected = 0;
  if (edit) edit->SetText(0, "");
  InvalidateView();
}

void CComboBox::SetSelIndex(uint32_t index) {
  // 0 means no selection, and an index past the end is taken as 0. No event is sent, in contrast
  // to ChooseItem.
  selected = index <= count ? index : 0;
  if (edit) edit->SetText(textHigh, selected ? items[selected - 1].text : "");
  InvalidateView();
}

void* CComboBox::GetItemData(uint32_t index) const {
  // Accepts 0 and too large an index and answers null, so callers can pass the selection without
  // testing it.
  return index >= 1 && index <= count ? items[index - 1].data : nullptr;
}

BOOLEAN CComboBox::SetItemData(uint32_t index, void* data) {
  if (index < 1 || index > count) return 0;
  items[index - 1].data = data;
  return 1;
}

const char* CComboBox::GetItemText(uint32_t index) const {
  return index >= 1 && index <= count ? items[index - 1].text : nullptr;
}

uint32_t CComboBox::FindItem(const char* t) const {
  for (uint32_t i = 0; t && i < count; ++i)
    if (strcasecmp(items[i].text, t) == 0) return i + 1;
  return 0;
}

uint32_t CComboBox::GetText(uint32_t high, char* out) const {
  if (edit) return edit->GetText(high, out);
  const char* t = selected ? items[selected - 1].text : "";
  // As with the edit box, out needs room for high + 1 bytes.
  CopyText(out, size_t(high) + 1, high, t);
  return uint32_t(strlen(out));
}

void CComboBox::SetText(uint32_t high, const char* t) {
  if (edit) {
    edit->SetText(high, t);
    // Looks up what the edit box really took, which can be shorter than t. Text that matches no
    // item stays in the box with selection 0.
    selected = FindItem(edit->Text());
  } else {
    selected = FindItem(t);
  }
  InvalidateView();
}

// The way a user's choice comes in. The text is set even for the item already selected, which
// replaces anything typed meanwhile, but the event is sent just for a new index.
void CComboBox::ChooseItem(uint32_t index) {
  if (index > count) return;
  bool changed = index != selected;
  SetSelIndex(index);
  if (changed) MakeControlEvent(ceValueChanged);
}

// Shows the items as a popup menu and returns the chosen number, or 0 when nothing was chosen. It
// does not change the selection itself.
uint32_t CComboBox::DropDown() {
  if (count == 0) return 0;
  view::CPopUpMenu menu;
  for (uint32_t i = 0; i < count; ++i) {
    // Menu commands are the item numbers from 1, so 0 stays free for no choice.
    menu.AddItem(uint32_t(strlen(items[i].text)), items[i].text, 0, "", -1, nullptr, nullptr, i + 1);
    if (uint32_t c = ItemColor(i + 1)) menu.SetItemColor(i + 1, c);
  }
  if (selected) menu.Check(selected);
  menu.InitItems();
  // The menu opens at the combo's lower left corner, given in screen coordinates.
  vcom::TPoint p{0, rect.height};
  ClientToScreen(&p);
  uint32_t chosen = menu.PopUp(p.x, p.y, nullptr);
  menu.Done();
  return chosen <= count ? chosen : 0;
}

uint32_t CComboBox::ItemColor(uint32_t) const { return 0; }

void CComboBox::ReceiveEvent(vcore::TEvent* e) {
  // the inner edit box's change: typed text
  if ((e->type & vcore::evCommandMask) && e->code == ceValueChanged && edit && e->data == edit) {
    StopEvent(e);
    // Typed text that equals an item, case aside, selects it; other text gives 0. The event then
    // goes out again with the combo as its sender.
    selected = FindItem(edit->Text());
    MakeControlEvent(ceValueChanged);
    return;
  }
  if (state & view::vsDisabled) {
    CNodeViewControl::ReceiveEvent(e);
    return;
  }
  if (e->type == vcore::evButtonDown && (e->button & vcore::mbLeft)) {
    int32_t arrowX = rect.width - rect.height;
    // Without a text box a click anywhere opens the list; with one, just the arrow at the right
    // does.
    if (!edit || int32_t(e->code) >= arrowX) {
      StopEvent(e);
      Select();
      uint32_t chosen = DropDown();
      if (chosen) ChooseItem(chosen);
      return;
    }
  }
  if (IsKey(e)) {
    uint32_t vk = KeyVK(e->code), mods = KeyMods(e->code);
    if ((vk == VK_DOWN || vk == VK_UP) && !(mods & vcore::kAlt)) {
      uint32_t n = selected;
      // Stops at both ends without wrapping. From no selection, Down picks the first item.
      if (vk == VK_DOWN && n < count) ++n;
      if (vk == VK_UP && n > 1) --n;
      StopEvent(e);
      ChooseItem(n);
      return;
    }
    if (vk == VK_F4 || (vk == VK_DOWN && (mods & vcore::kAlt))) {
      StopEvent(e);
      uint32_t chosen = DropDown();
      if (chosen) ChooseItem(chosen);
      return;
    }
  }
  CNodeViewControl::ReceiveEvent(e);
}

void CComboBox::PaintView(vgr::CDeviceContext* dc) {
  const vgr::TGContext* g = GC(this);
  dc->SetGCPaperColor(g->paperColor);
  dc->Rectangle(0, 0, rect.width, rect.height);
  TControlLook l;
  InitLook(&l, this, cpComboBox, Local(this));
  // With a text box the child draws its own text, so none is passed here.
  if (!edit) l.text = selected ? items[selected - 1].text : "";
  if (IsSelected()) l.state |= psFocused;
  PaintPart(dc, &l);
}

// ---------------------------------------------------------------------------
// Count boxes

CCountBoxBase::CCountBoxBase() : edit(nullptr), arrowWidth(16), pressedArrow(0) {}

// Has to run first in each Init, because setting the value writes into the edit box created here.
void CCountBoxBase::InitBase(const vcom::CRect& r) {
  vcom::CRect rr = r;
  if (rr.height <= 0) rr.height = FontHeight(this) + 8;
  if (rr.width <= 0) rr.width = 80;
  CView::Init(rr);
  edit = new CEditBox;
  vcom::CRect er;
  er.Init(0, 0, rr.width - arrowWidth, rr.height);
  // The 31 bytes match the limit ShowValue uses when it writes a number.
  edit->Init(er, 31, "", efRight);
  // Digits, signs, both decimal marks and the exponent letter stay allowed, as a real number needs
  // them.
  edit->SetRefusedChars("\"'*/\\<>?|;:=()[]{}!@#$%^&_~`");
  edit->SetReceiver(this);
  Register(edit);
}

void CCountBoxBase::Done() {
  ReleaseChild(this, edit);
  CNodeViewControl::Done();
}

void CCountBoxBase::NewRect(const vcom::CRect& r) {
  CNodeViewControl::NewRect(r);
  if (edit) {
    vcom::CRect er;
    er.Init(0, 0, r.width - arrowWidth, r.height);
    edit->NewRect(er);
  }
}

void CCountBoxBase::SetHeight(int32_t height) {
  vcom::CRect r = rect;
  r.height = height;
  NewRect(r);
}

void CCountBoxBase::ReceiveEvent(vcore::TEvent* e) {
  if ((e->type & vcore::evCommandMask) && e->code == ceValueChanged && e->data == edit) {
    StopEvent(e);
    // The derived class parses the text; it alone knows its number type.
    TextTyped();
    return;
  }
  if (!(state & view::vsDisabled)) {
    if (e->type == vcore::evButtonDown && (e->button & vcore::mbLeft) &&
        int32_t(e->code) >= rect.width - arrowWidth) {
      // The upper half of the arrows counts up, the lower half down.
      int32_t dir = e->y < rect.height / 2 ? 1 : -1;
      pressedArrow = dir > 0 ? 1 : 2;
      InvalidateView();
      StopEvent(e);
      // The step is taken on pressing; the release just lifts the arrow.
      StepBy(dir);
      return;
    }
    if (e->type == vcore::evButtonUp && pressedArrow) {
      pressedArrow = 0;
      InvalidateView();
      StopEvent(e);
      return;
    }
    if (IsKey(e)) {
      uint32_t vk = KeyVK(e->code);
      if (vk == VK_UP || vk == VK_DOWN || vk == VK_PRIOR || vk == VK_NEXT) {
        StopEvent(e);
        // The page keys make ten single steps, each clamped and with its own event: with step 5
        // the value moves by 50 unless it meets the end.
        int32_t n = (vk == VK_PRIOR || vk == VK_NEXT) ? 10 : 1;
        for (int32_t i = 0; i < n; ++i) StepBy((vk == VK_UP || vk == VK_PRIOR) ? 1 : -1);
        return;
      }
    }
    if (e->type == vcore::evWheel) {
      StopEvent(e);
      StepBy(e->delta > 0 ? 1 : -1);
      return;
    }
  }
  CNodeViewControl::ReceiveEvent(e);
}

void CCountBoxBase::PaintView(vgr::CDeviceContext* dc) {
  const vgr::TGContext* g = GC(this);
  dc->SetGCPaperColor(g->paperColor);
  dc->Rectangle(0, 0, rect.width, rect.height);
  vcom::CRect ar;
  ar.Init(rect.width - arrowWidth, 0, arrowWidth, rect.height);
  TControlLook l;
  InitLook(&l, this, cpSpinButtons, ar);
  if (pressedArrow == 1) l.state |= psUpPressed;
  if (pressedArrow == 2) l.state |= psDownPressed;
  PaintPart(dc, &l);
}

// Count boxes: the range handling they share

namespace {

// Expects lo not above hi, which OrderRange ensures for the count boxes.
template <class T>
T Clamped(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Either order of the ends gives the same range.
template <class Box>
void OrderRange(Box* b, decltype(Box::minimum) mn, decltype(Box::maximum) mx) {
  b->minimum = mn <= mx ? mn : mx;
  b->maximum = mn <= mx ? mx : mn;
}

template <class Box>
void InitWhole(Box* b, decltype(Box::value) v, decltype(Box::step) s, decltype(Box::minimum) mn,
               decltype(Box::maximum) mx) {
  // A step of 0 would make the arrows dead, so it becomes 1. The range is set before the value,
  // which is clamped against it.
  b->step = s ? s : 1;
  OrderRange(b, mn, mx);
  b->SetValue(v);
}

// Saturating: no overflow near the ends of the range.
template <class Box>
void StepWhole(Box* b, int32_t d) {
  using U = std::make_unsigned_t<std::remove_cv_t<decltype(b->value)>>;
  auto old = b->value;
  // Distances in the unsigned type: exact even when the range spans the whole type.
  const U step = static_cast<U>(b->step);
  // Just the sign of d counts. At value 7, maximum 10 and step 5 the distance 3 is less than the
  // step, so the result is 10; from 2 it is 7.
  if (d > 0)
    b->value = (b->value >= b->maximum || static_cast<U>(b->maximum) - static_cast<U>(b->value) < step)
                   ? b->maximum
                   : static_cast<decltype(b->value)>(static_cast<U>(b->value) + step);
  else
    b->value = (b->value <= b->minimum || static_cast<U>(b->value) - static_cast<U>(b->minimum) < step)
                   ? b->minimum
                   : static_cast<decltype(b->value)>(static_cast<U>(b->value) - step);
  // Writes the number even if it did not change, so half-typed text gives way to the real value.
  b->ShowValue();
  if (b->value != old) b->MakeControlEvent(d > 0 ? ceCountUp : ceCountDown);
}

// A number typed in full is taken, clamped to the range.
template <class Box>
void TakeTyped(Box* b, decltype(Box::value) v) {
  // The text is left as typed, so the user is not interrupted: with maximum 100, typing 250 gives
  // value 100 while the box still shows 250.
  auto nv = Clamped(v, b->minimum, b->maximum);
  if (nv != b->value) {
    b->value = nv;
    b->MakeControlEvent(ceValueChanged);
  }
}

}  // namespace

// Integer

CIntegerCountBox::CIntegerCountBox()
    : value(0), step(1), minimum(INT64_MIN), maximum(INT64_MAX), negativeZero(false) {}

void CIntegerCountBox::Init(const vcom::CRect& r, int64_t v, int64_t s, int64_t mn, int64_t mx) {
  InitBase(r);
  InitWhole(this, v, s, mn, mx);
}

void CIntegerCountBox::SetValue(int64_t v, bool negative) {
  value = Clamped(v, minimum, maximum);
  // The sign of zero is remembered just where negative numbers are possible; any other value
  // carries its own sign.
  negativeZero = negative && value == 0 && minimum < 0;
  ShowValue();
}

void CIntegerCountBox::SetRange(int64_t mn, int64_t mx) {
  OrderRange(this, mn, mx);
  // Setting the present value again clamps it to the new range and refreshes the text.
  SetValue(value, negativeZero);
}

void CIntegerCountBox::ShowValue() {
  char t[32];
  // A plain zero has no sign to print, so the minus is put in front by hand. The longest value
  // takes 20 characters.
  snprintf(t, sizeof t, "%s%" PRId64, IsNegative() && value == 0 ? "-" : "", value);
  if (edit) edit->SetText(31, t);
}

void CIntegerCountBox::StepBy(int32_t d) {
  negativeZero = false;
  StepWhole(this, d);
}

void CIntegerCountBox::TextTyped() {
  const char* t = edit->Text();
  char* end = nullptr;
  // strtoll reports overflow through errno and does not clear it, so an old error would reject a
  // good number.
  errno = 0;
  long long v = strtoll(t, &end, 10);
  // An empty text or a lone "-" leaves end at t, "12x" leaves a rest, and too many digits set
  // errno.
  if (end == t || *end || errno) return;  // not a number (yet): the value stays
  const bool wasNegative = IsNegative();
  negativeZero = v == 0 && t[0] == '-' && minimum < 0;
  const int64_t old = value;
  TakeTyped(this, int64_t(v));
  // Going from 0 to "-0" does not change the value, so TakeTyped stays silent and the new sign is
  // announced here.
  if (value == old && IsNegative() != wasNegative) MakeControlEvent(ceValueChanged);
}

// Cardinal

CCardinalCountBox::CCardinalCountBox() : value(0), step(1), minimum(0), maximum(UINT64_MAX) {}

void CCardinalCountBox::Init(const vcom::CRect& r, uint64_t v, uint64_t s, uint64_t mn, uint64_t mx) {
  InitBase(r);
  // Replaces the wider set from InitBase, so it must follow it: signs, decimal marks and exponents
  // have no place in a whole number without sign.
  edit->SetRefusedChars("-+\"'*/\\<>?|;:=()[]{}!@#$%^&_~`.,eE");
  InitWhole(this, v, s, mn, mx);
}

void CCardinalCountBox::SetValue(uint64_t v) {
  value = Clamped(v, minimum, maximum);
  ShowValue();
}

void CCardinalCountBox::SetRange(uint64_t mn, uint64_t mx) {
  OrderRange(this, mn, mx);
  SetValue(value);
}

void CCardinalCountBox::ShowValue() {
  char t[32];
  snprintf(t, sizeof t, "%" PRIu64, value);
  if (edit) edit->SetText(31, t);
}

void CCardinalCountBox::StepBy(int32_t d) { StepWhole(this, d); }

void CCardinalCountBox::TextTyped() {
  const char* t = edit->Text();
  // strtoull accepts a minus and wraps around, turning "-1" into the largest value, so a sign is
  // turned away first.
  if (!*t || *t == '-' || *t == '+') return;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(t, &end, 10);
  if (end == t || *end || errno) return;
  TakeTyped(this, uint64_t(v));
}

// Real

CRealCountBox::CRealCountBox() : value(0), step(1), minimum(-1e300), maximum(1e300), decimals(2) {}

void CRealCountBox::Init(const vcom::CRect& r, double v, double s, double mn, double mx,
                         uint32_t dec) {
  InitBase(r);
  // Zero, negative and NaN steps all fail this test and become 1.
  step = s > 0 ? s : 1;
  OrderRange(this, mn, mx);
  decimals = dec > 12 ? 12 : dec;
  SetValue(v);
}

void CRealCountBox::SetValue(double v) {
  // NaN fails both comparisons in Clamped and would pass through. It becomes 0 or the end nearest
  // to 0: range 5 to 10 gives 5, and -8 to -2 gives -2.
  if (std::isnan(v)) v = minimum > 0 ? minimum : (maximum < 0 ? maximum : 0);
  value = Clamped(v, minimum, maximum);
  ShowValue();
}

void CRealCountBox::SetRange(double mn, double mx) {
  OrderRange(this, mn, mx);
  SetValue(value);
}

void CRealCountBox::ShowValue() {
  char t[64];
  snprintf(t, sizeof t, "%.*f", int(decimals), value);
  if (edit) edit->SetText(31, t);
}

void CRealCountBox::StepBy(int32_t d) {
  double old = value;
  // SetValue clamps and shows the sum, so a step past the end stops there, and no event follows if
  // the value was already at it.
  SetValue(value + (d > 0 ? step : -step));
  if (value != old) MakeControlEvent(d > 0 ? ceCountUp : ceCountDown);
}

void CRealCountBox::TextTyped() {
  const char* t = edit->Text();
  char buf[40];
  // Works on a copy, so a typed comma stays in the box while the parser gets a point.
  CopyText(buf, sizeof buf, 39, t);
  for (char* p = buf; *p; ++p)
    if (*p == ',') *p = '.';  // either decimal mark
  char* end = nullptr;
  errno = 0;
  double v = strtod(buf, &end);
  // Also turns away "inf" and "nan", which strtod would accept, and "1e999", which overflows and
  // sets errno.
  if (end == buf || *end || errno || !std::isfinite(v)) return;
  TakeTyped(this, v);
}

}  // namespace vcont
