/*
 * Lays out, paints and drives a strip of buttons, separators and embedded views, and also provides
 * a stand-alone button. Adding, removing or resizing items ends in Layout, which gives the items
 * the rectangles that painting and hit tests read later. A left press captures the mouse and marks
 * an item; a release over the same item becomes a command for the target or, without one, for the
 * innermost selected view of the window. A mouse resting on an item starts a timer, whose tick
 * opens the hint bubble. When Layout changes the height of the box, the window holding it is asked
 * to place its parts again.
 */
#include "views/vtool.h"

#include <cstring>

#include "vcont_util.h"
#include "views/vbubble.h"
#include "views/vcont.h"
#include "views/vwin.h"

namespace vtool {
namespace {
constexpr int32_t kPad = 3;
}

CToolBox::CToolBox()
    : items(nullptr), count(0), capacity(0), iconWidth(16), iconHeight(16), boxFlags(0),
      pressedItem(-1), hotItem(-1), target(nullptr), rowWidth(2), rows(1), hintBubble(nullptr), hintItem(-1),
      inNewRect(0),
      naturalHeight(1) {
  options &= ~view::voSelectable;
  options |= view::voFixedSize;
  gcNum = 0;
  gc = vgr::GetPGContext(0);
}

void CToolBox::Init(const vcom::CRect& r, uint32_t flags) {
  boxFlags = flags;
  // Recorded before Layout writes a computed height into rect, after which a height that was asked
  // for could no longer be told from a natural one.
  naturalHeight = r.height <= 0;
  CView::Init(r);
  Layout();
}

namespace {
constexpr uint32_t kHintTimer = 0x7401;
constexpr uint32_t kHintRest = 600;      // ms the mouse rests before the hint
constexpr uint32_t kHintShown = 5000;  // ms the hint stays
constexpr int32_t kHintBelowPointer = 20;  // the pointer's own height: the hint starts under it
// Where the pointer last moved over a tool box, in that box's coordinates
// (there is one pointer).
vcom::TPoint gPointer{0, 0};
}  // namespace

// Ends either stage of a hint: hintItem is 0 or more while the rest timer runs, and hintBubble is
// set while the bubble shows. Calling it with neither does nothing.
void CToolBox::CloseHint() {
  if (hintItem >= 0) view::ForgetTimerId(this, kHintTimer);
  hintItem = -1;
  if (hintBubble) hintBubble->Close();
  hintBubble = nullptr;
}

void CToolBox::Done() {
  CloseHint();
  // Must come before the array is deleted, since the embedded views are found through it.
  RemoveAll();
  delete[] items;
  items = nullptr;
  count = capacity = 0;
  CNodeView::Done();
}

void CToolBox::SetIconSize(int32_t w, int32_t h) {
  iconWidth = w > 0 ? w : 16;
  iconHeight = h > 0 ? h : 16;
  Layout();
}

// Appends a zeroed, enabled item. The zeros matter: an iconWidth of 0 means the width of the box's
// icons, and the texts start out empty.
static TToolItem* Grow(CToolBox* b) {
  vcont::GrowFull(b->items, b->capacity, b->count, 16);
  TToolItem* it = &b->items[b->count++];
  memset(static_cast<void*>(it), 0, sizeof *it);
  it->enabled = 1;
  return it;
}

void CToolBox::AddSeparator(int32_t width) {
  TToolItem* it = Grow(this);
  it->kind = tkSeparator;
  it->width = width > 0 ? width : 8;
  Layout();
}

// Hint and text are copied, but the icons are kept as bare pointers that the box does not delete,
// so they must outlive the item.
void CToolBox::AddTextButton(uint32_t command, vgr::TIcon* icon, vgr::TIcon* grey, uint32_t textLen,
                             const char* text, uint32_t hintLen, const char* hint, BOOLEAN check) {
  TToolItem* it = Grow(this);
  it->kind = check ? tkCheckButton : tkButton;
  it->command = command;
  it->icon = icon;
  it->greyIcon = grey;
  // lengths are counts of characters
  vcont::CopyText(it->hint, sizeof it->hint, hintLen, hint);
  vcont::CopyText(it->text, sizeof it->text, textLen, text);
  Layout();
}

void CToolBox::AddButton(uint32_t command, vgr::TIcon* icon, vgr::TIcon* grey, uint32_t hintLen,
                         const char* hint) {
  AddTextButton(command, icon, grey, 0, "", hintLen, hint, 0);
}

void CToolBox::AddCheckButton(uint32_t command, vgr::TIcon* icon, vgr::TIcon* grey,
                              uint32_t hintLen, const char* hint) {
  AddTextButton(command, icon, grey, 0, "", hintLen, hint, 1);
}

// The box takes over the view: RemoveAll calls its Done and deletes it. The width is read after
// WidenToText, which may change it.
void CToolBox::AddView(view::CView* v) {
  if (!v) return;
  TToolItem* it = Grow(this);
  it->kind = tkView;
  it->view = v;
  Register(v);
  // A count box or a label in the box shows its text whole in this system's
  // fonts (the box places its items once, by their widths).
  vcont::WidenToText(v);
  it->width = v->rect.width;
  Layout();
}

// Returns the first button with this command, so of two buttons sharing one command the later is
// never reached. Separators and views are skipped, as their command stays 0 and would match a
// search for 0.
TToolItem* CToolBox::FindCommand(uint32_t command) const {
  for (uint32_t i = 0; i < count; ++i)
    if ((items[i].kind == tkButton || items[i].kind == tkCheckButton) && items[i].command == command)
      return &items[i];
  return nullptr;
}

void CToolBox::SetCommandEnabled(uint32_t command, BOOLEAN on) {
  TToolItem* it = FindCommand(command);
  // Compares with on reduced to 0 or 1, so setting the same state again causes no repaint.
  if (it && it->enabled != (on ? 1 : 0)) {
    it->enabled = on ? 1 : 0;
    InvalidateRect(it->rect);
  }
}

void CToolBox::SetCommandChecked(uint32_t command, BOOLEAN on) {
  TToolItem* it = FindCommand(command);
  if (it && it->checked != (on ? 1 : 0)) {
    it->checked = on ? 1 : 0;
    InvalidateRect(it->rect);
  }
}

void CToolBox::EnableCommand(uint32_t command) { SetCommandEnabled(command, 1); }
void CToolBox::DisableCommand(uint32_t command) { SetCommandEnabled(command, 0); }
void CToolBox::CheckCommand(uint32_t command) { SetCommandChecked(command, 1); }
void CToolBox::UncheckCommand(uint32_t command) { SetCommandChecked(command, 0); }

// An unknown command counts as disabled.
BOOLEAN CToolBox::IsCommandEnabled(uint32_t command) const {
  TToolItem* it = FindCommand(command);
  return it ? it->enabled : 0;
}

BOOLEAN CToolBox::IsCommandChecked(uint32_t command) const {
  TToolItem* it = FindCommand(command);
  return it ? it->checked : 0;
}

// Takes each view out of the box before releasing it. The array itself stays allocated for items
// added later.
void CToolBox::RemoveAll() {
  for (uint32_t i = 0; i < count; ++i)
    if (items[i].kind == tkView && items[i].view) {
      Forget(items[i].view);
      items[i].view->Done();
      delete items[i].view;
    }
  count = 0;
  Layout();
}

// Gives the extent along the direction in which items are placed, which for a view in a vertical
// box is its height. A 16 wide icon gives 16 + 2 * 3 = 22; with texts shown, a 40 wide text raises
// that to 48.
int32_t CToolBox::ItemWidth(const TToolItem& it) const {
  const bool vert = boxFlags & tbVertical;
  if (it.kind == tkSeparator) return it.width;
  if (it.kind == tkView) return vert ? it.view->rect.height : it.view->rect.width;
  int32_t w = (it.iconWidth > 0 ? it.iconWidth : iconWidth) + 2 * kPad;
  if ((boxFlags & tbTexts) && it.text[0]) {
    int32_t tw = vgr::GetPTextW(vcont::Font(this), uint32_t(strlen(it.text)), it.text) + 8;
    if (tw > w) w = tw;
  }
  return w;
}

// Places the items one after another with a gap of 1, starting at 2. Two buttons of 22 in a row
// get left edges 2 and 25, and rowWidth ends at 48. rowWidth adds up the items as if they stood in
// one row, also when the box wraps.
void CToolBox::Layout() {
  const bool vert = boxFlags & tbVertical;
  const int32_t textH = (boxFlags & tbTexts) ? vcont::FontHeight(this) : 0;
  const int32_t bw = iconWidth + 2 * kPad, bh = iconHeight + 2 * kPad + textH;
  const bool wrap = !vert && (boxFlags & tbWrap) && rect.width > 0;
  const int32_t limit = rect.width - 2;  // the right edge a wrapped row keeps inside
  int32_t pos = 2, row = 0;
  rowWidth = 2;
  for (uint32_t i = 0; i < count; ++i) {
    TToolItem& it = items[i];
    int32_t w = ItemWidth(it);
    rowWidth += w + 1;
    // The first item of a row is never moved on, so an item wider than the box does not leave an
    // empty row behind.
    if (wrap && pos > 2) {
      bool next = false;
      if (it.kind == tkSeparator) {
        // A group goes to the next row whole when it fits there.
        int32_t group = 0;
        for (uint32_t j = i + 1; j < count && items[j].kind != tkSeparator; ++j) group += ItemWidth(items[j]) + 1;
        // group counts a gap after its last item, hence the - 1. With a box width of 100 the limit
        // is 98: a separator of 8 at 71 before two buttons of 22 gives 71 + 8 + 1 + 46 - 1 = 125,
        // too far, while 2 + 46 - 1 = 47 fits a new row, so it wraps.
        next = pos + w + 1 + group - 1 > limit && 2 + group - 1 <= limit;
      } else {
        next = pos + w > limit;  // a group wider than a row breaks inside
      }
      if (next) {
        ++row;
        pos = 2;
        // A row never starts with a gap.
        if (it.kind == tkSeparator) {
          // The separator stays in the array with width 0, by which PaintView knows to leave it
          // out.
          it.rect.Init(2, 2 + row * (bh + 2), 0, bh);
          continue;
        }
      }
    }
    const int32_t top = 2 + row * (bh + 2);
    if (vert) it.rect.Init(2, pos, bw, w);
    else it.rect.Init(pos, top, w, bh);
    // Views keep their own size; in a horizontal box they are centred in the row, so a view 16
    // high in a row of 22 starts 3 lower.
    if (it.kind == tkView) {
      vcom::CRect vr = it.view->rect;
      if (vert) vr.Init(2, pos, vr.width, vr.height);
      else vr.Init(pos, top + (bh - vr.height) / 2, vr.width, vr.height);
      it.view->NewRect(vr);
    }
    pos += w + 1;
  }
  rows = uint32_t(row) + 1;
  // A box made without a height takes its natural thickness, also after its
  // icons changed size: the window lays its tool box out by the box's
  // height. A wrapping box is as high as
  // its rows. The window hears of a change made outside its own layout.
  if (!vert && (naturalHeight || rect.height <= 0 || (boxFlags & tbWrap))) {
    const int32_t h = NaturalHeight();
    if (h != rect.height) {
      rect.height = h;
      // LayoutFriends calls NewRect on this box, which runs Layout again. The flag keeps that
      // inner run from calling the window back, which could otherwise recurse.
      if (!inNewRect)
        if (auto* w = dynamic_cast<vwin::CWindow*>(owner); w && w->toolBox == this) w->LayoutFriends();
    }
  }
  if (vert && rect.width <= 0) rect.width = NaturalWidth();
  InvalidateView();
}

// For a horizontal box this is the width that holds all items in one row, whether or not they wrap
// now.
int32_t CToolBox::NaturalWidth() const {
  if (boxFlags & tbVertical) return iconWidth + 2 * kPad + 4;
  return count ? rowWidth + 1 : 4;
}

// Relies on a finished Layout: rows comes from there, and a vertical box takes the bottom edge of
// its last item. With 16 high icons and no texts, two rows need 2 * (22 + 2) + 2 = 50.
int32_t CToolBox::NaturalHeight() const {
  int32_t textH = (boxFlags & tbTexts) ? vcont::FontHeight(this) : 0;
  const int32_t bh = iconHeight + 2 * kPad + textH;
  if (!(boxFlags & tbVertical)) return int32_t(rows ? rows : 1) * (bh + 2) + 2;
  int32_t h = 2;
  for (uint32_t i = 0; i < count; ++i) h = items[i].rect.top + items[i].rect.height;
  return h + 2;
}

void CToolBox::NewRect(const vcom::CRect& r) {
  CNodeView::NewRect(r);
  // The window placing this box reads its height afterwards.
  inNewRect = 1;
  Layout();
  inNewRect = 0;
}

// Finds buttons only; separators, views and gaps give -1.
int32_t CToolBox::ItemAt(int32_t x, int32_t y) const {
  for (uint32_t i = 0; i < count; ++i)
    if ((items[i].kind == tkButton || items[i].kind == tkCheckButton) &&
        items[i].rect.InRect(vcom::TPoint{x, y}))
      return int32_t(i);
  return -1;
}

const char* CToolBox::HintAt(int32_t x, int32_t y) const {
  int32_t i = ItemAt(x, y);
  return i >= 0 ? items[i].hint : nullptr;
}

// Delivers a command to the target if one is set. Otherwise it follows selected from the window
// downwards and stops at a view that has no selection, or whose selection is this box. Without a
// window the owner is asked to make the event.
static void SendCommand(CToolBox* b, uint32_t command) {
  if (b->target) {
    b->target->Send(vcore::evCommand, command, b);
    return;
  }
  // the window's selected view handles it, then its owners
  vwin::CWindow* w = b->GetWindow();
  view::CView* v = w;
  while (v) {
    auto* n = dynamic_cast<view::CNodeView*>(v);
    if (!n || !n->selected || n->selected == b) break;
    v = n->selected;
  }
  if (v) v->Send(vcore::evCommand, command, b);
  else if (b->owner) b->owner->MakeEvent(vcore::evCommand, command, b);
}

// A width of 0 or less returns the item to the icon width of the box.
void CToolBox::SetItemIconWidth(uint32_t command, int32_t width) {
  TToolItem* it = FindCommand(command);
  if (!it || it->kind == tkSeparator || it->kind == tkView) return;
  it->iconWidth = width > 0 ? width : 0;
  Layout();
}

// A check button flips before the command goes out, so the receiver already reads the new state.
// Returns 0 for an unknown or disabled command.
BOOLEAN CToolBox::PressCommand(uint32_t command) {
  TToolItem* it = FindCommand(command);
  if (!it || !it->enabled) return 0;
  if (it->kind == tkCheckButton) {
    it->checked = !it->checked;
    InvalidateRect(it->rect);
  }
  SendCommand(this, command);
  return 1;
}

void CToolBox::ReceiveEvent(vcore::TEvent* e) {
  if (e->type == vcore::evViewTimer && e->code == kHintTimer) {
    const int32_t i = hintItem;
    // Window timers repeat, so the timer is dropped on its first tick to act once.
    view::ForgetTimerId(this, kHintTimer);
    hintItem = -1;
    // The hint opens only if the mouse is still on the item it was timed for, no button is held
    // and no bubble is up.
    if (i >= 0 && uint32_t(i) < count && i == hotItem && pressedItem < 0 && !hintBubble) {
      // Beside the pointer, just below it, as the desktop's own tool tips are.
      vcom::TPoint at = gPointer;
      at.y += kHintBelowPointer - 2;
      ConvertToAbs(&at);
      hintBubble = new vbubble::CBubble;
      hintBubble->holder = &hintBubble;
      if (!hintBubble->Init(this, at.x, at.y + 2, uint32_t(strlen(items[i].hint)), items[i].hint, kHintShown)) {
        delete hintBubble;
        hintBubble = nullptr;
      }
    }
    StopEvent(e);
    return;
  }
  if (e->type == vcore::evButtonDown) CloseHint();
  if (e->type == vcore::evButtonDown && (e->button & vcore::mbLeft)) {
    int32_t i = ItemAt(int32_t(e->code), e->y);
    if (i >= 0 && items[i].enabled) {
      pressedItem = i;
      // With the mouse captured, the release is delivered here even when it happens outside the
      // box.
      BeginCaptureMouse();
      InvalidateRect(items[i].rect);
      StopEvent(e);
      return;
    }
  } else if (e->type == vcore::evButtonUp && pressedItem >= 0) {
    int32_t i = pressedItem;
    // Press state and capture end before the command is sent, so a receiver that runs its own
    // event loop finds the box idle. A release away from the pressed item sends nothing.
    pressedItem = -1;
    EndCaptureMouse();
    InvalidateRect(items[i].rect);
    StopEvent(e);
    if (ItemAt(int32_t(e->code), e->y) == i) PressCommand(items[i].command);
    return;
  } else if (e->type == vcore::evMouseMove) {
    int32_t i = ItemAt(int32_t(e->code), e->y);
    gPointer = vcom::TPoint{int32_t(e->code), e->y};
    // Acts on a change of item only, so small moves within one button do not restart the rest
    // time.
    if (i != hotItem) {
      if (hotItem >= 0 && uint32_t(hotItem) < count) InvalidateRect(items[hotItem].rect);
      hotItem = i;
      if (i >= 0) InvalidateRect(items[i].rect);
      // Must precede RegisterTimerId: it forgets the same timer id and would cancel the new timer.
      CloseHint();
      if (i >= 0 && items[i].kind != tkView && items[i].hint[0] &&
          view::RegisterTimerId(this, kHintRest, kHintTimer))
        hintItem = i;
    }
  }
  CNodeView::ReceiveEvent(e);
}

void CToolBox::PaintView(vgr::CDeviceContext* dc) {
  const vgr::TGContext* g = vcont::GC(this);
  dc->SetGCPaperColor(g->paperColor);
  dc->Rectangle(0, 0, rect.width, rect.height);
  bool vert = boxFlags & tbVertical;
  for (uint32_t i = 0; i < count; ++i) {
    TToolItem& it = items[i];
    if (it.kind == tkSeparator) {
      if (it.rect.width <= 0) continue;  // dropped at the start of a row
      vcom::CRect sr = it.rect;
      if (vert) sr.Init(it.rect.left + 2, it.rect.top, it.rect.width - 4, it.rect.height);
      else sr.Init(it.rect.left, it.rect.top + 2, it.rect.width, it.rect.height - 4);
      vcont::TControlLook l;
      vcont::InitLook(&l, this, vcont::cpShadedLine, sr);
      // the line runs across the box
      if (!vert) l.rect.Init(sr.left + sr.width / 2 - 1, sr.top, 2, sr.height);
      else l.rect.Init(sr.left, sr.top + sr.height / 2 - 1, sr.width, 2);
      vcont::PaintPart(dc, &l);
      continue;
    }
    if (it.kind == tkView) continue;
    vcont::TControlLook l;
    vcont::InitLook(&l, this, vcont::cpToolButton, it.rect);
    l.state |= vcont::psFlat;
    if (int32_t(i) == pressedItem) l.state |= vcont::psPressed;
    if (int32_t(i) == hotItem) l.state |= vcont::psHot;
    if (it.checked) l.state |= vcont::psChecked;
    if (!it.enabled) l.state |= vcont::psDisabled;
    vcont::PaintPart(dc, &l);
    // A disabled item without a grey icon shows its normal one.
    vgr::TIcon* icon = it.enabled ? it.icon : (it.greyIcon ? it.greyIcon : it.icon);
    int32_t textH = (boxFlags & tbTexts) ? vcont::FontHeight(this) : 0;
    if (icon) {
      const int32_t iw = it.iconWidth > 0 ? it.iconWidth : iconWidth;
      int32_t x = it.rect.left + (it.rect.width - iw) / 2;
      int32_t y = it.rect.top + kPad;
      dc->PutIconWD(icon, x, y, iw, iconHeight);
    }
    if (textH && it.text[0]) {
      dc->SetGCFont(vcont::Font(this));
      dc->SetGCTextColor(it.enabled ? g->textColor : 0xFF909090u);
      dc->SetGCTextJustify(vgr::jHCenter);
      dc->OutPTextXYWD(it.rect.left, it.rect.top + kPad + iconHeight + 1, it.rect.width, textH,
                       uint32_t(strlen(it.text)), it.text, -1);
    }
  }
}

// ---------------------------------------------------------------------------

CToolButton::CToolButton()
    : command(0), commandType(vcore::evRequest), icon(nullptr), greyIcon(nullptr), checkable(0),
      checked(0), pressed(0), receiver(nullptr) {
  hint[0] = 0;
  gcNum = 0;
  gc = vgr::GetPGContext(0);
}

void CToolButton::Init(const vcom::CRect& r, uint32_t cmd, vgr::TIcon* i, vgr::TIcon* g,
                       uint32_t hintLen, const char* h) {
  command = cmd;
  icon = i;
  greyIcon = g;
  vcont::CopyText(hint, sizeof hint, hintLen, h);
  CView::Init(r);
}

void CToolButton::SetChecked(BOOLEAN on) {
  if (checked != (on ? 1 : 0)) {
    checked = on ? 1 : 0;
    InvalidateView();
  }
}

// A checkable button flips first, so the receiver sees the new state in checked. The owner gets
// the event when no receiver is set.
void CToolButton::Click() {
  if (checkable) SetChecked(!checked);
  if (receiver) receiver->Send(commandType, command, this);
  else if (owner) owner->Send(commandType, command, this);
}

// Press and release work as a pair under mouse capture: the release clicks only inside the
// button's own area. A disabled button leaves both to the base class.
void CToolButton::ReceiveEvent(vcore::TEvent* e) {
  if (!(state & view::vsDisabled)) {
    if (e->type == vcore::evButtonDown && (e->button & vcore::mbLeft)) {
      pressed = 1;
      BeginCaptureMouse();
      InvalidateView();
      StopEvent(e);
      return;
    }
    if (e->type == vcore::evButtonUp && pressed) {
      pressed = 0;
      EndCaptureMouse();
      InvalidateView();
      StopEvent(e);
      if (int32_t(e->code) >= 0 && int32_t(e->code) < rect.width && e->y >= 0 && e->y < rect.height)
        Click();
      return;
    }
  }
  CView::ReceiveEvent(e);
}

void CToolButton::PaintView(vgr::CDeviceContext* dc) {
  const vgr::TGContext* g = vcont::GC(this);
  dc->SetGCPaperColor(g->paperColor);
  dc->Rectangle(0, 0, rect.width, rect.height);
  vcont::TControlLook l;
  vcont::InitLook(&l, this, vcont::cpToolButton, vcont::Local(this));
  if (pressed) l.state |= vcont::psPressed;
  if (checked) l.state |= vcont::psChecked;
  vcont::PaintPart(dc, &l);
  vgr::TIcon* i = (state & view::vsDisabled) && greyIcon ? greyIcon : icon;
  if (i) {
    // The icon is drawn square with a margin of 3 and never above its own width. In a 24 by 24
    // button a 32 wide icon is drawn at 18, and a 16 wide one at 16, starting at 4.
    int32_t s = rect.width - 6 < rect.height - 6 ? rect.width - 6 : rect.height - 6;
    if (s > i->width) s = i->width;
    dc->PutIconWD(i, (rect.width - s) / 2, (rect.height - s) / 2, s, s);
  }
}

void Init_() {}

}  // namespace vtool
