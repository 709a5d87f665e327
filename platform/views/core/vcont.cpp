// Controls: painting of parts, common behaviour, texts and buttons.
#include "views/vcont.h"

#include <cstdio>
#include <cstring>

#include "vcont_util.h"
#include "win/keys.h"

namespace vcont {
namespace {
// Draws the parts of controls and turns mouse and key input into command events for labels, lines,
// frames, buttons, check boxes and radio groups. A control's paint method fills a TControlLook
// through InitLook, adds its own state bits and hands it to PaintPart, which tries the installed
// painter first and the plain drawing after it. Input ends in a Release method, which changes the
// state and then sends the event to the receiver or, without one, to the owner. The painter
// pointer is shared by all controls.
TControlPainter gPainter = nullptr;
}  // namespace

// Null is allowed and brings back the plain drawing. The painter answers nonzero when it has drawn
// the part.
void SetControlPainter(TControlPainter painter) { gPainter = painter; }

// Resets the whole look first, so callers set their own fields after this call; anything set
// earlier is lost.
void InitLook(TControlLook* look, const view::CView* v, TControlPart part, const vcom::CRect& r) {
  *look = TControlLook();
  look->part = part;
  look->rect = r;
  // No letter is underlined until the caller gives an index; 0 would mean the first letter.
  look->underline = -1;
  const vgr::TGContext* g = GC(v);
  // The view's context may be missing or have no font, so font and colours each have a default.
  look->font = g && g->font ? g->font : vfont::DefaultFont;
  look->paper = g ? g->paperColor : 0xFFF0F0F0u;
  look->textColor = g ? g->textColor : 0xFF000000u;
  if (v && (v->state & view::vsDisabled)) look->state |= psDisabled;
  // A selected view looks focused. Callers add further bits with |=, which keeps this one and the
  // disabled bit.
  if (v && (v->state & view::vsSelected)) look->state |= psFocused;
}

// The plain form, for a device context without the GUI's style.
static void PlainPart(vgr::CDeviceContext* dc, const TControlLook* l) {
  const vcom::CRect& r = l->rect;
  uint32_t face = 0xFFE8E8E8u, white = 0xFFFFFFFFu, dark = 0xFF808080u;
  uint32_t text = (l->state & psDisabled) ? 0xFF909090u : l->textColor;
  // Sets colour, font and justification anew for each caption, because the context keeps whatever
  // was set last. Empty text leaves the context untouched.
  auto label = [&](int32_t x, int32_t w, uint32_t justify) {
    if (!l->text || !*l->text) return;
    dc->SetGCTextColor(text);
    if (l->font) dc->SetGCFont(l->font);
    dc->SetGCTextJustify(justify | vgr::jVCenter);
    dc->OutPTextXYWD(x, r.top, w, r.height, uint32_t(strlen(l->text)), l->text, l->underline);
  };
  switch (l->part) {
    case cpButton:
    case cpToolButton: {
      // A flat button shows its raised edge only while hot, pressed or checked; otherwise it is a
      // bare rectangle.
      bool flat = (l->state & psFlat) && !(l->state & (psHot | psPressed | psChecked));
      dc->SetGCPaperColor((l->state & psChecked) ? 0xFFD8D8D8u : face);
      if (flat) dc->Rectangle(r.left, r.top, r.width, r.height);
      else dc->ShadedFrameFill(r.left, r.top, r.width, r.height,
                               (l->state & (psPressed | psChecked)) ? -1 : 1);
      // With a caption the icon stands at the left and the text is centred in what remains. With
      // an icon of width 16 the text starts 16 plus two gaps from the left edge.
      if (l->icon && l->text && l->text[0]) {
        const int32_t y = r.top + (r.height - l->icon->height) / 2, x = r.left + kIconCaptionGap;
        dc->PutIcon(l->icon, x, y);
        const int32_t after = kIconCaptionGap + l->icon->width + kIconCaptionGap;
        label(r.left + after, r.width - after - 2, vgr::jHCenter);
      } else if (l->icon) {
        int32_t x = r.left + (r.width - l->icon->width) / 2, y = r.top + (r.height - l->icon->height) / 2;
        dc->PutIcon(l->icon, x, y);
      } else {
        label(r.left + 2, r.width - 4, vgr::jHCenter);
      }
      break;
    }
    case cpCheckBox:
    case cpRadioButton: {
      // The mark is a 13 pixel square, centred in the height: in a row 21 high it starts 4 pixels
      // down.
      int32_t s = 13, y = r.top + (r.height - s) / 2;
      dc->SetGCPaperColor(l->paper);
      dc->Rectangle(r.left, r.top, r.width, r.height);
      dc->SetGCPaperColor(white);
      dc->SetGCInkColor(dark);
      if (l->part == cpCheckBox) dc->BoxFill(r.left, y, s, s, 1);
      else dc->CircleFill(r.left + s / 2, y + s / 2, s / 2, 1);
      if (l->state & psChecked) {
        dc->SetGCInkColor(0xFF000000u);
        dc->SetGCPaperColor(0xFF000000u);
        if (l->part == cpCheckBox) {
          dc->SetGCInkWidth(2);
          dc->Line(r.left + 3, y + 6, r.left + 5, y + 9);
          dc->Line(r.left + 5, y + 9, r.left + 10, y + 3);
          // The context keeps its ink width, so the tick's double width is taken back before
          // anything else is drawn.
          dc->SetGCInkWidth(1);
        } else {
          dc->CircleFill(r.left + s / 2, y + s / 2, 3, 0);
        }
      }
      label(r.left + s + 5, r.width - s - 5, vgr::jLeft);
      break;
    }
    case cpEditFrame:
    case cpListFrame:
      dc->SetGCPaperColor((l->state & psDisabled) ? face : white);
      dc->ShadedFrameFill(r.left, r.top, r.width, r.height, -1);
      break;
    case cpComboBox: {
      dc->SetGCPaperColor(white);
      dc->ShadedFrameFill(r.left, r.top, r.width, r.height, -1);
      // The arrow box is a square 4 pixels less than the height. At height 22 it is 18 wide and
      // starts 20 pixels from the right edge, the same place where an editable combo's text box
      // ends.
      int32_t a = r.height - 4;
      dc->SetGCPaperColor(face);
      dc->ShadedFrameFill(r.left + r.width - a - 2, r.top + 2, a, a, 1);
      int32_t cx = r.left + r.width - a / 2 - 2, cy = r.top + r.height / 2;
      int32_t xs[3] = {cx - 3, cx + 4, cx}, ys[3] = {cy - 1, cy - 1, cy + 3};
      dc->SetGCPaperColor(0xFF000000u);
      dc->SetGCInkColor(0xFF000000u);
      dc->PolygonFill(3, xs, ys, 1);
      label(r.left + 4, r.width - a - 8, vgr::jLeft);
      break;
    }
    case cpSpinButtons: {
      // The lower half takes the remainder of an odd height: 21 gives 10 above and 11 below, with
      // no gap.
      int32_t h = r.height / 2;
      dc->SetGCPaperColor(face);
      dc->ShadedFrameFill(r.left, r.top, r.width, h, (l->state & psUpPressed) ? -1 : 1);
      dc->ShadedFrameFill(r.left, r.top + h, r.width, r.height - h, (l->state & psDownPressed) ? -1 : 1);
      int32_t cx = r.left + r.width / 2;
      dc->SetGCPaperColor(0xFF000000u);
      dc->SetGCInkColor(0xFF000000u);
      int32_t xu[3] = {cx - 3, cx + 3, cx}, yu[3] = {r.top + h - 3, r.top + h - 3, r.top + 3};
      int32_t yd[3] = {r.top + h + 3, r.top + h + 3, r.top + r.height - 3};
      dc->PolygonFill(3, xu, yu, 1);
      dc->PolygonFill(3, xu, yd, 1);
      break;
    }
    case cpSlider: {
      dc->SetGCPaperColor(l->paper);
      dc->Rectangle(r.left, r.top, r.width, r.height);
      bool v = l->state & psVertical;
      // The knob is 10 pixels long, so its start travels over the length less 10. In a slider 110
      // wide with range 0 to 50, value 25 puts it at 25 * 100 / 50 = 50, and value 50 at 100,
      // flush with the end.
      int32_t span = (v ? r.height : r.width) - 10;
      int32_t range = l->maximum - l->minimum;
      // The product is taken in 64 bits, as value times span can exceed 32. An empty or reversed
      // range puts the knob at the start instead of dividing by zero.
      int32_t pos = range > 0 ? int32_t(int64_t(l->value - l->minimum) * span / range) : 0;
      dc->SetGCPaperColor(dark);
      if (v) {
        dc->ShadedFrameFill(r.left + r.width / 2 - 2, r.top + 5, 4, r.height - 10, -1);
        dc->SetGCPaperColor(face);
        // Screen y grows downwards, so the position is subtracted: the minimum lies at the bottom.
        dc->ShadedFrameFill(r.left + 1, r.top + r.height - 10 - pos, r.width - 2, 10, 1);
      } else {
        dc->ShadedFrameFill(r.left + 5, r.top + r.height / 2 - 2, r.width - 10, 4, -1);
        dc->SetGCPaperColor(face);
        dc->ShadedFrameFill(r.left + pos, r.top + 1, 10, r.height - 2, 1);
      }
      break;
    }
    case cpTab:
      dc->SetGCPaperColor((l->state & psChecked) ? face : 0xFFD4D4D4u);
      // The chosen tab reaches 2 pixels below its rectangle, so it runs into the page beneath it.
      dc->ShadedFrameFill(r.left, r.top, r.width, r.height + ((l->state & psChecked) ? 2 : 0), 1);
      if (l->icon) dc->PutIcon(l->icon, r.left + 4, r.top + (r.height - l->icon->height) / 2);
      label(r.left + (l->icon ? l->icon->width + 8 : 4), r.width - 8, vgr::jLeft);
      break;
    case cpTabFrame:
      dc->SetGCPaperColor(face);
      dc->ShadedFrameFill(r.left, r.top, r.width, r.height, 1);
      break;
    case cpShadedLine:
      dc->SetGCInkColor(dark);
      // The longer side decides the direction; a square counts as horizontal. The light line
      // beside the dark one gives the engraved look.
      if (r.height > r.width) {
        dc->Line(r.left + r.width / 2, r.top, r.left + r.width / 2, r.top + r.height - 1);
        dc->SetGCInkColor(white);
        dc->Line(r.left + r.width / 2 + 1, r.top, r.left + r.width / 2 + 1, r.top + r.height - 1);
      } else {
        dc->Line(r.left, r.top + r.height / 2, r.left + r.width - 1, r.top + r.height / 2);
        dc->SetGCInkColor(white);
        dc->Line(r.left, r.top + r.height / 2 + 1, r.left + r.width - 1, r.top + r.height / 2 + 1);
      }
      break;
    case cpTreeBranch: {
      dc->SetGCPaperColor(white);
      dc->SetGCInkColor(dark);
      dc->BoxFill(r.left, r.top, r.width, r.height, 1);
      dc->SetGCInkColor(0xFF000000u);
      int32_t cy = r.top + r.height / 2, cx = r.left + r.width / 2;
      dc->Line(r.left + 2, cy, r.left + r.width - 3, cy);
      // A closed branch gets the upright stroke and shows a plus; an open one keeps the minus.
      if (!(l->state & psOpen)) dc->Line(cx, r.top + 2, cx, r.top + r.height - 3);
      break;
    }
    case cpItemBack:
      dc->SetGCPaperColor((l->state & psFocused) ? 0xFFD77800u : 0xFFCCCCCCu);
      dc->Rectangle(r.left, r.top, r.width, r.height);
      break;
    case cpGroupFrame: {
      // dark line with a light one inside and below it: etched
      int32_t x1 = r.left + r.width - 2, y1 = r.top + r.height - 2;
      auto box = [&](int32_t x0, int32_t y0, int32_t xe, int32_t ye) {
        dc->Line(x0, y0, xe, y0);
        dc->Line(xe, y0, xe, ye);
        dc->Line(xe, ye, x0, ye);
        dc->Line(x0, ye, x0, y0);
      };
      // The light box crosses the dark one near two corners, so the dark box is drawn again on
      // top. At left 0 and width 100 the dark right edge is at 98 and the light one at 99, the
      // last pixel inside.
      dc->SetGCInkColor(dark);
      box(r.left, r.top, x1, y1);
      dc->SetGCInkColor(white);
      box(r.left + 1, r.top + 1, x1 + 1, y1 + 1);
      dc->SetGCInkColor(dark);
      box(r.left, r.top, x1, y1);
      break;
    }
    case cpBubble:
      dc->SetGCPaperColor(0xFFE1FFFFu);
      dc->SetGCInkColor(0xFF000000u);
      dc->BoxFill(r.left, r.top, r.width, r.height, 1);
      label(r.left + 4, r.width - 8, vgr::jLeft);
      break;
  }
}

// Null arguments and empty rectangles are dropped here, so neither painter has to deal with a
// width or height below 1.
void PaintPart(vgr::CDeviceContext* dc, const TControlLook* look) {
  if (!dc || !look || look->rect.width <= 0 || look->rect.height <= 0) return;
  // A zero answer means the installed painter does not handle this part, and the plain form is
  // drawn instead. A painter may therefore cover just some parts.
  if (gPainter && gPainter(dc, look)) return;
  PlainPart(dc, look);
}

void ClearSet(TCharSet* s) { memset(s->bits, 0, sizeof s->bits); }
void IncludeChars(TCharSet* s, const char* chars) {
  // One bit for each byte value, eight to a byte: '*' is 42, which is bit 2 of byte 5. The
  // unsigned pointer keeps values from 128 up from becoming negative indexes. Null adds nothing.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(chars); p && *p; ++p)
    s->bits[*p >> 3] |= uint8_t(1u << (*p & 7));
}

// ---------------------------------------------------------------------------

// Controls draw in the dialog face context, not the document one.
CControl::CControl() : receiver(nullptr), controlFlags(0), accessIndex(-1) {
  // The number and the pointer must name the same context, so they are set together.
  gcNum = 0;
  gc = vgr::GetPGContext(0);
}

void CControl::MakeControlEvent(uint32_t code) { MakeControlEventType(vcore::evCommand, code); }

// A receiver replaces the owner, it does not share the event with it. With neither set the event
// is dropped. The control itself goes along as the event's data, by which handlers tell senders
// apart.
void CControl::MakeControlEventType(uint32_t type, uint32_t code) {
  if (receiver) receiver->Send(type, code, this);
  else if (owner) owner->MakeEvent(type, code, this);
}

void CControl::SetEnabled(BOOLEAN enabled) {
  // The base class changes the state first, so the repaint already sees it and picks the grey or
  // normal look.
  CView::SetEnabled(enabled);
  InvalidateView();
}

CNodeViewControl::CNodeViewControl() : receiver(nullptr), controlFlags(0) {
  gcNum = 0;
  gc = vgr::GetPGContext(0);
}

void CNodeViewControl::MakeControlEvent(uint32_t code) { MakeControlEventType(vcore::evCommand, code); }

// The same routing as in CControl, repeated because this class has another base.
void CNodeViewControl::MakeControlEventType(uint32_t type, uint32_t code) {
  if (receiver) receiver->Send(type, code, this);
  else if (owner) owner->MakeEvent(type, code, this);
}

// ---------------------------------------------------------------------------

CStaticText::CStaticText() : justify(0) {
  text[0] = 0;
  // Taken out of selection, so the keyboard focus does not stop at a label.
  options &= ~view::voSelectable;
}

void CStaticText::Init(const vcom::CRect& r, uint32_t high, const char* t, uint32_t j) {
  CopyText(text, sizeof text, high, t);
  justify = j;
  CView::Init(r);
}

void CStaticText::SetText(uint32_t high, const char* t) {
  CopyText(text, sizeof text, high, t);
  InvalidateView();
}

void CStaticText::PaintView(vgr::CDeviceContext* dc) {
  const vgr::TGContext* g = GC(this);
  dc->SetGCPaperColor(g->paperColor);
  dc->Rectangle(0, 0, rect.width, rect.height);
  dc->SetGCFont(g->font ? g->font : vfont::DefaultFont);
  dc->SetGCTextColor((state & view::vsDisabled) ? 0xFF909090u : g->textColor);
  // Zero justification stands for vertical centring, which makes it the default of a plain label.
  dc->SetGCTextJustify(justify ? justify : vgr::jVCenter);
  // A paragraph: broken at blanks to the control's width.
  if (justify & vgr::jWordBreak) {
    // The paragraph form takes no underline index, so an access letter shows just in one-line
    // labels.
    dc->OutParagraph(0, 0, rect.width, rect.height, uint32_t(strlen(text)), text);
    return;
  }
  dc->OutPTextXYWD(0, 0, rect.width, rect.height, uint32_t(strlen(text)), text, accessIndex);
}

CSelectableText::CSelectableText() : bound(nullptr) {}

void CSelectableText::Init(const vcom::CRect& r, uint32_t high, const char* t, int32_t underline,
                           view::CView* b) {
  CStaticText::Init(r, high, t, vgr::jVCenter);
  accessIndex = underline;
  // The bound view is merely pointed at and not freed here; it has to live as long as this label
  // can be clicked.
  bound = b;
}

void CSelectableText::ReceiveEvent(vcore::TEvent* e) {
  // A click on the caption selects the control it describes. When that control is disabled or
  // absent, the click goes on to the base class.
  if (e->type == vcore::evButtonDown && bound && !(bound->state & view::vsDisabled)) {
    bound->Select();
    StopEvent(e);
    return;
  }
  CStaticText::ReceiveEvent(e);
}

void CSelectableText::PaintView(vgr::CDeviceContext* dc) { CStaticText::PaintView(dc); }

CShadedLine::CShadedLine() { options &= ~view::voSelectable; }
void CShadedLine::Init(const vcom::CRect& r) { CView::Init(r); }

void CShadedLine::PaintView(vgr::CDeviceContext* dc) {
  const vgr::TGContext* g = GC(this);
  dc->SetGCPaperColor(g->paperColor);
  dc->Rectangle(0, 0, rect.width, rect.height);
  TControlLook l;
  InitLook(&l, this, cpShadedLine, Local(this));
  PaintPart(dc, &l);
}

// Paints no background of its own, so controls inside the frame are not wiped out when it is
// drawn.
CGroupFrame::CGroupFrame() { options = (options & ~view::voSelectable) | view::voNoPaper; }
void CGroupFrame::Init(const vcom::CRect& r) { CView::Init(r); }
// Answers no view for any point, so the mouse never lands on the frame although it surrounds other
// controls.
view::CView* CGroupFrame::FindView(int32_t, int32_t) { return nullptr; }

void CGroupFrame::PaintView(vgr::CDeviceContext* dc) {
  TControlLook l;
  InitLook(&l, this, cpGroupFrame, Local(this));
  PaintPart(dc, &l);
}

// ---------------------------------------------------------------------------

CButton::CButton()
    : command(0xFFFFFFFFu), commandType(vcore::evCommand), style(0), pressed(0), down(0) {
  text[0] = 0;
}

void CButton::Init(const vcom::CRect& r, uint32_t cmd, uint32_t high, const char* t,
                   int32_t underline, uint32_t s) {
  command = cmd;
  style = s;
  accessIndex = underline;
  CopyText(text, sizeof text, high, t);
  CView::Init(r);
}

void CButton::SetText(uint32_t high, const char* t) {
  CopyText(text, sizeof text, high, t);
  InvalidateView();
}

// Does nothing here; derived buttons can act on the moment of pressing, before it is known whether
// Release follows.
void CButton::Press() {}

void CButton::Release() {
  // Flipped before the event goes out, so the handler reads the new state from down.
  if (style & bsToggle) down = !down;
  // The command 0xFFFFFFFF means that no event is sent.
  if (command != 0xFFFFFFFFu) MakeControlEventType(commandType, command);
}

void CButton::ReceiveEvent(vcore::TEvent* e) {
  if (!IsEnabled()) {
    CControl::ReceiveEvent(e);
    return;
  }
  switch (e->type) {
    case vcore::evButtonDown:
      if (e->button & vcore::mbLeft) {
        if (options & view::voSelectable) Select();
        pressed = 1;
        // With the mouse captured, moves and the release still arrive after the pointer has left
        // the button; without that it could stay pressed.
        BeginCaptureMouse();
        InvalidateView();
        Press();
        StopEvent(e);
        return;
      }
      break;
    case vcore::evMouseMove:
    case vcore::evMouseMoveOut:
      if (state & view::vsCaptured) {
        // While captured, the pointer may be left of or above the button. The cast to signed turns
        // such an x into a negative number; as unsigned, -3 would look like a huge position to the
        // right. At width 80, x 79 is inside and 80 is not.
        BOOLEAN inside = int32_t(e->code) >= 0 && int32_t(e->code) < rect.width && e->y >= 0 &&
                         e->y < rect.height;
        // Repaints on crossing the edge and not on each move. Dragging out lifts the button,
        // dragging back presses it again.
        if (inside != pressed) {
          pressed = inside;
          InvalidateView();
        }
        StopEvent(e);
        return;
      }
      break;
    case vcore::evButtonUp:
      if (state & view::vsCaptured) {
        EndCaptureMouse();
        // Read before it is cleared: a release outside the button finds 0 here and does nothing,
        // which is how a click is taken back.
        BOOLEAN was = pressed;
        pressed = 0;
        InvalidateView();
        StopEvent(e);
        // Comes last, when capture is over and the event is stopped, so the handler finds the
        // button at rest.
        if (was) Release();
        return;
      }
      break;
    case vcore::evKey:
    case vcore::evKeyRepeat: {
      // The virtual key sits in bits 8 to 15 and the modifiers in the upper half. Code 0x2020
      // gives key 0x20, the space bar, without modifiers.
      uint32_t vk = (e->code >> 8) & 0xFF, mods = e->code & 0xFFFF0000u;
      // Ctrl and Alt combinations are left to others; Shift makes no difference. The button must
      // be selected, as keys can also be offered to one that is not.
      if ((vk == VK_SPACE || vk == VK_RETURN) && (mods & (vcore::kCtrl | vcore::kAlt)) == 0 && IsSelected()) {
        Press();
        StopEvent(e);
        Release();
        return;
      }
      break;
    }
    default: break;
  }
  CControl::ReceiveEvent(e);
}

void CButton::PaintFace(vgr::CDeviceContext* dc) {
  TControlLook l;
  InitLook(&l, this, cpButton, Local(this));
  if (pressed) l.state |= psPressed;
  if (down) l.state |= psChecked;
  if (style & bsDefault) l.state |= psDefault;
  if (style & bsFlat) l.state |= psFlat;
  l.text = text;
  l.underline = accessIndex;
  PaintPart(dc, &l);
}

// Clears the background and leaves the rest to PaintFace, so derived buttons replace just that
// part.
void CButton::PaintView(vgr::CDeviceContext* dc) {
  const vgr::TGContext* g = GC(this);
  dc->SetGCPaperColor(g->paperColor);
  dc->Rectangle(0, 0, rect.width, rect.height);
  PaintFace(dc);
}

CIconButton::CIconButton() : icon(nullptr), greyIcon(nullptr) { hint[0] = 0; }

void CIconButton::Init(const vcom::CRect& r, uint32_t cmd, vgr::TIcon* i, vgr::TIcon* g,
                       uint32_t hintHigh, const char* h, uint32_t s) {
  // Starts without a caption; a later SetText gives one, and PaintFace then draws it beside the
  // icon.
  CButton::Init(r, cmd, 0, "", -1, s);
  icon = i;
  greyIcon = g;
  CopyText(hint, sizeof hint, hintHigh, h);
}

void CIconButton::PaintFace(vgr::CDeviceContext* dc) {
  TControlLook l;
  InitLook(&l, this, cpButton, Local(this));
  if (pressed) l.state |= psPressed;
  if (down) l.state |= psChecked;
  if (style & bsFlat) l.state |= psFlat;
  // A disabled button without a grey icon falls back to the normal one instead of showing nothing.
  l.icon = IsEnabled() ? icon : (greyIcon ? greyIcon : icon);
  // A caption, when the button has one, stands right of the icon.
  if (text[0]) {
    l.text = text;
    l.underline = accessIndex;
  }
  PaintPart(dc, &l);
}

// Check boxes and radio buttons draw alike but for the part.
static void PaintMarked(vgr::CDeviceContext* dc, const CButton* b, TControlPart part, BOOLEAN checked) {
  TControlLook l;
  InitLook(&l, b, part, Local(b));
  if (checked) l.state |= psChecked;
  if (b->pressed) l.state |= psPressed;
  l.text = b->text;
  l.underline = b->accessIndex;
  PaintPart(dc, &l);
}

CCheckBox::CCheckBox() : checked(0) {}

void CCheckBox::Init(const vcom::CRect& r, uint32_t high, const char* t, int32_t underline,
                     BOOLEAN c) {
  // No command is set, because Release is replaced and sends its own event; checked holds the
  // state, not down.
  CButton::Init(r, 0xFFFFFFFFu, high, t, underline, bsToggle);
  checked = c ? 1 : 0;
}

void CCheckBox::SetCheck(BOOLEAN on) {
  // Reduced to 0 or 1 first, otherwise 2 and 1 would compare as different. Setting the mark by
  // program sends no event.
  on = on ? 1 : 0;
  if (on == checked) return;
  checked = on;
  InvalidateView();
}

void CCheckBox::Release() {
  // Changed before the event, so the handler reads the new value.
  checked = !checked;
  InvalidateView();
  MakeControlEvent(ceCheckChanged);
}

void CCheckBox::PaintFace(vgr::CDeviceContext* dc) { PaintMarked(dc, this, cpCheckBox, checked); }

CRadioButton::CRadioButton() : checked(0), group(0) {}

void CRadioButton::Init(const vcom::CRect& r, uint32_t high, const char* t, int32_t underline,
                        uint32_t g, BOOLEAN c) {
  CButton::Init(r, 0xFFFFFFFFu, high, t, underline, 0);
  group = g;
  // Cleared first so that SetCheck sees a change, and so that it also clears the others if the
  // button already has an owner.
  checked = 0;
  if (c) SetCheck(1);
}

// Keeps at most one mark among the owner's direct children with the same group number. Buttons
// under another owner are not touched, even with an equal number. No event is sent.
void CRadioButton::SetCheck(BOOLEAN on) {
  if (on && owner) {
    for (uint32_t i = 0; i < owner->ChildCount(); ++i) {
      auto* o = dynamic_cast<CRadioButton*>(owner->ChildAt(i));
      if (o && o != this && o->group == group && o->checked) {
        o->checked = 0;
        o->InvalidateView();
      }
    }
  }
  if (checked != (on ? 1 : 0)) {
    checked = on ? 1 : 0;
    InvalidateView();
  }
}

void CRadioButton::Release() {
  // A click on the marked button changes nothing and sends nothing, so the user cannot leave the
  // group without a choice.
  if (checked) return;
  SetCheck(1);
  MakeControlEvent(ceRadioChanged);
}

void CRadioButton::PaintFace(vgr::CDeviceContext* dc) { PaintMarked(dc, this, cpRadioButton, checked); }

CRadioGroup::CRadioGroup() : count(0), horizontal(0) {}

void CRadioGroup::Init(const vcom::CRect& r, BOOLEAN h) {
  horizontal = h;
  CView::Init(r);
}

CRadioButton* CRadioGroup::Add(uint32_t high, const char* t, int32_t underline) {
  ++count;
  int32_t h = vcore::HeightOfButton > 0 ? vcore::HeightOfButton : 22;
  vcom::CRect r;
  if (horizontal) {
    // All buttons share the width equally. In a group 300 wide the third one makes w 100: the
    // earlier two move to 0 and 100 and the new one gets 200. Pixels left over by the division
    // stay free at the right.
    int32_t w = rect.width / int32_t(count);
    // re-space the earlier buttons evenly
    for (uint32_t i = 0; i + 1 < count; ++i) {
      vcom::CRect o;
      o.Init(int32_t(i) * w, 0, w, rect.height);
      ChildAt(i)->NewRect(o);
    }
    r.Init(int32_t(count - 1) * w, 0, w, rect.height);
  } else {
    r.Init(0, int32_t(count - 1) * h, rect.width, h);
  }
  auto* b = new CRadioButton;
  // The first button starts marked, so a filled group has a selection from the beginning. Group
  // number 0 serves every CRadioGroup, since each owns its buttons.
  b->Init(r, high, t, underline, 0, count == 1);
  // The button's event comes to the group, which passes it on under its own name.
  b->SetReceiver(this);
  Register(b);
  return b;
}

CRadioButton* CRadioGroup::Button(uint32_t index) const {
  // Indexes count from 1; 0 and anything past the end give null, which the callers test.
  if (index < 1 || index > ChildCount()) return nullptr;
  return dynamic_cast<CRadioButton*>(ChildAt(index - 1));
}

uint32_t CRadioGroup::GetSelected() const {
  for (uint32_t i = 1; i <= ChildCount(); ++i) {
    CRadioButton* b = Button(i);
    if (b && b->checked) return i;
  }
  // 0 stands for no marked button.
  return 0;
}

void CRadioGroup::SetSelected(uint32_t index) {
  CRadioButton* b = Button(index);
  // An index outside the group leaves the present choice as it is.
  if (b) b->SetCheck(1);
}

void CRadioGroup::ReceiveEvent(vcore::TEvent* e) {
  // The sender is compared so that the group does not take its own event for a button's and send
  // it again without end.
  if ((e->type & vcore::evCommandMask) && e->code == ceRadioChanged && e->data != this) {
    StopEvent(e);
    MakeControlEvent(ceRadioChanged);
    return;
  }
  CNodeViewControl::ReceiveEvent(e);
}

// Each child leaves the list before it is deleted, so the list never holds a dead pointer, and the
// loop ends because the list shrinks. Taking the last one first leaves the other indexes alone.
static void ReleaseAll(view::CNodeView* n) {
  while (n->ChildCount()) {
    view::CView* c = n->ChildAt(n->ChildCount() - 1);
    n->Forget(c);
    c->Done();
    delete c;
  }
}

void CRadioGroup::Done() {
  // The children go while the group is still whole; the base class is shut down after them. The
  // zeroed count keeps later positions right if buttons are added again.
  ReleaseAll(this);
  count = 0;
  CNodeViewControl::Done();
}

void CButtonGroup::Done() {
  ReleaseAll(this);
  count = 0;
  CNodeViewControl::Done();
}

CButtonGroup::CButtonGroup() : buttonWidth(80), gap(8), count(0) {}

void CButtonGroup::Init(const vcom::CRect& r, int32_t w, int32_t g) {
  buttonWidth = w;
  gap = g;
  CView::Init(r);
}

CButton* CButtonGroup::Add(uint32_t cmd, uint32_t high, const char* t, int32_t underline,
                           uint32_t s) {
  ++count;
  auto* b = new CButton;
  vcom::CRect r;
  r.Init(0, 0, buttonWidth, rect.height);
  // This position is provisional: the loop below places all buttons once the new one is
  // registered.
  b->Init(r, cmd, high, t, underline, s);
  Register(b);
  // right-aligned, in order
  for (uint32_t i = 0; i < count; ++i) {
    vcom::CRect o;
    // Counted back from the right edge. With width 300, buttons of 80 and gap 8, two buttons start
    // at 300 - 160 - 8 = 132 and 300 - 80 = 220. Each added button pushes the earlier ones left.
    o.Init(rect.width - int32_t(count - i) * buttonWidth - int32_t(count - 1 - i) * gap, 0,
           buttonWidth, rect.height);
    ChildAt(i)->NewRect(o);
  }
  return b;
}

CButton* CButtonGroup::Button(uint32_t index) const {
  if (index < 1 || index > ChildCount()) return nullptr;
  return dynamic_cast<CButton*>(ChildAt(index - 1));
}

void Init_() {}

}  // namespace vcont
