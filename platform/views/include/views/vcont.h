// Controls of the views framework. Every control is a lightweight view that
// paints through its device context (the GUI's style draws the parts when a
// control painter is installed) and reports to its receiver with control events
// {0x1000, code, the control}.
#pragma once

#include <cstdint>

#include "basetools/vcom.h"
#include "runlib/types.h"
#include "views/vgr.h"
#include "views/view.h"

namespace vcont {

class CEditBox;
class CCountBoxBase;

// Control event codes.
constexpr uint32_t ceRadioChanged = 68;
constexpr uint32_t ceCheckChanged = 69;
constexpr uint32_t ceValueChanged = 70;  // edit text, count box, combo, slider
constexpr uint32_t ceCountUp = 71;       // count box arrow up
constexpr uint32_t ceCountDown = 72;
constexpr uint32_t ceSelChanged = 73;    // list and tree selection
constexpr uint32_t ceActivated = 74;     // double click or Enter on an item
constexpr uint32_t ceExpanded = 93;      // a tree item opened or closed

// ---------------------------------------------------------------------------
// Painting of control parts: the GUI installs a painter that draws with its
// style; without one the device context draws a plain form.
enum TControlPart : uint32_t {
  cpButton = 1,
  cpCheckBox,
  cpRadioButton,
  cpEditFrame,    // sunken field of edit and count boxes
  cpComboBox,     // field with the drop-down arrow (text drawn by the painter)
  cpSpinButtons,  // up/down arrows of a count box
  cpSlider,
  cpListFrame,
  cpToolButton,
  cpTab,          // one tab of a strip
  cpTabFrame,     // the page frame under the tabs
  cpShadedLine,
  cpTreeBranch,   // expand/collapse sign
  cpItemBack,     // selected item background
  cpBubble,
  cpGroupFrame,   // etched outline of a group; the inside is left as it is
};
// Part state bits.
constexpr uint32_t psPressed = 0x1;
constexpr uint32_t psChecked = 0x2;  // also: tab selected, item selected
constexpr uint32_t psDisabled = 0x4;
constexpr uint32_t psFocused = 0x8;
constexpr uint32_t psHot = 0x10;
constexpr uint32_t psDefault = 0x20;
constexpr uint32_t psVertical = 0x40;
constexpr uint32_t psOpen = 0x80;      // tree branch expanded
constexpr uint32_t psUpPressed = 0x100;
constexpr uint32_t psDownPressed = 0x200;
constexpr uint32_t psFlat = 0x400;     // tool buttons: no frame unless hot or pressed

struct TControlLook {
  TControlPart part;
  uint32_t state;
  vcom::CRect rect;  // in the view
  const char* text;  // may be null
  int32_t underline; // index of the access character, -1 none
  vgr::TIcon* icon;
  int32_t value;     // slider
  int32_t minimum;
  int32_t maximum;
  vfont::TFont* font;
  uint32_t paper;    // background around the part (0xAABBGGRR)
  uint32_t textColor;
};
// A button with an icon and a text: the icon at the left, this far from the
// edge and from the text.
constexpr int32_t kIconCaptionGap = 4;
typedef BOOLEAN (*TControlPainter)(vgr::CDeviceContext* dc, const TControlLook* look);
void SetControlPainter(TControlPainter painter);
// Draws a part with the painter, else with the device context.
void PaintPart(vgr::CDeviceContext* dc, const TControlLook* look);
void InitLook(TControlLook* look, const view::CView* v, TControlPart part, const vcom::CRect& r);
// The size a part needs to show its text whole (the style's margins and marks
// included); the measure is set by the GUI backend.
typedef BOOLEAN (*TPartMeasure)(const TControlLook* look, int32_t* width, int32_t* height);
void SetPartMeasure(TPartMeasure measure);
void PartSizeForText(const TControlLook* look, int32_t* width, int32_t* height);
// What a text control (static text, button, check box, radio button) needs to
// show its text at its font, a count box to show the widest value of its
// range and a read-only edit box its text; false for other views and for
// empty texts.
BOOLEAN NeededSize(const view::CView* v, int32_t* width, int32_t* height);
// The room an edit box gives its text, and the width of the text.
int32_t EditTextRoom(const CEditBox* e);
int32_t EditTextWidth(const CEditBox* e);
// The widest text a count box shows: its value at either end of its range,
// written as the box writes it (the value stays as it was). width: that
// text's width.
void WidestCountText(CCountBoxBase* box, uint32_t high, char* text, int32_t* width);
// Widens v to what its text needs (NeededSize), for a control made after its
// window was first shown and fitted; returns how much it grew.
int32_t WidenToText(view::CView* v);
// Grows the controls of node (and of its nodes) whose texts do not fit; what
// lies beside a widened control in its rows, or below a heightened one, moves
// along, so neighbours keep their order and grouping. A column moves as one,
// by the largest push of its rows. Returns how much the node's content
// outgrew it.
void FitToTexts(view::CNodeView* node, int32_t* growW, int32_t* growH);

// The 256-bit character sets of the edit boxes.
struct TCharSet {
  uint8_t bits[32];
};
void ClearSet(TCharSet* s);
void IncludeChars(TCharSet* s, const char* chars);
inline BOOLEAN InSet(const TCharSet* s, uint8_t c) { return (s->bits[c >> 3] >> (c & 7)) & 1; }

// ---------------------------------------------------------------------------
// Common control behaviour: a receiver and control events.
class CControl : public view::CView {
 public:
  view::CEventHandler* receiver;  // null: the owner gets the events (queued)
  uint32_t controlFlags;
  int32_t accessIndex;           // underlined character, -1 none

  CControl();
  void SetReceiver(view::CEventHandler* r) { receiver = r; }
  // {0x1000, code, this}: handed to the receiver at once, else queued to the owner.
  void MakeControlEvent(uint32_t code);
  void MakeControlEventType(uint32_t type, uint32_t code);
  BOOLEAN IsEnabled() const { return (state & view::vsDisabled) == 0; }
  void SetEnabled(BOOLEAN enabled) override;
};

class CNodeViewControl : public view::CNodeView {
 public:
  view::CEventHandler* receiver;
  uint32_t controlFlags;

  CNodeViewControl();
  void SetReceiver(view::CEventHandler* r) { receiver = r; }
  void MakeControlEvent(uint32_t code);
  void MakeControlEventType(uint32_t type, uint32_t code);
};

// ---------------------------------------------------------------------------
class CStaticText : public CControl {
 public:
  char text[256];
  uint32_t justify;  // vgr::j* bits

  CStaticText();
  void Init(const vcom::CRect& r, uint32_t high, const char* text, uint32_t justify = 0);
  void SetText(uint32_t high, const char* text);
  void PaintView(vgr::CDeviceContext* dc) override;
};

// A caption bound to a control: a click or its access key selects the control.
class CSelectableText : public CStaticText {
 public:
  view::CView* bound;

  CSelectableText();
  void Init(const vcom::CRect& r, uint32_t high, const char* text, int32_t underline,
            view::CView* bound);
  void ReceiveEvent(vcore::TEvent* event) override;
  void PaintView(vgr::CDeviceContext* dc) override;
};

// An etched separator line; vertical when taller than wide.
class CShadedLine : public CControl {
 public:
  CShadedLine();
  void Init(const vcom::CRect& r);
  void PaintView(vgr::CDeviceContext* dc) override;
};

// The etched frame around a group of controls. Register it behind the
// controls it encloses: it paints only its outline, takes no focus and lets
// clicks through to what lies under it.
class CGroupFrame : public CControl {
 public:
  CGroupFrame();
  void Init(const vcom::CRect& r);
  view::CView* FindView(int32_t x, int32_t y) override;
  void PaintView(vgr::CDeviceContext* dc) override;
};

// ---------------------------------------------------------------------------
// Button styles.
constexpr uint32_t bsDefault = 0x1;  // Enter in the window presses it
constexpr uint32_t bsToggle = 0x2;   // stays down until pressed again
constexpr uint32_t bsFlat = 0x4;

class CButton : public CControl {
 public:
  char text[128];
  uint32_t command;      // sent when released over the button; 0xFFFFFFFF none
  uint32_t commandType;  // 0x1000 normally
  uint32_t style;
  BOOLEAN pressed;
  BOOLEAN down;          // toggle state

  CButton();
  void Init(const vcom::CRect& r, uint32_t command, uint32_t high, const char* text,
            int32_t underline, uint32_t style = 0);
  void SetText(uint32_t high, const char* text);
  void ReceiveEvent(vcore::TEvent* event) override;
  void PaintView(vgr::CDeviceContext* dc) override;
  virtual void Press();    // button went down
  virtual void Release();  // released over it: the command goes out
  virtual void PaintFace(vgr::CDeviceContext* dc);
};

class CIconButton : public CButton {
 public:
  vgr::TIcon* icon;
  vgr::TIcon* greyIcon;
  char hint[128];

  CIconButton();
  void Init(const vcom::CRect& r, uint32_t command, vgr::TIcon* icon, vgr::TIcon* greyIcon,
            uint32_t hintHigh, const char* hint, uint32_t style = 0);
  void PaintFace(vgr::CDeviceContext* dc) override;
};

class CCheckBox : public CButton {
 public:
  BOOLEAN checked;

  CCheckBox();
  void Init(const vcom::CRect& r, uint32_t high, const char* text, int32_t underline,
            BOOLEAN checked);
  BOOLEAN GetCheck() const { return checked; }
  void SetCheck(BOOLEAN on);  // no event
  void Release() override;    // toggles, then event 69
  void PaintFace(vgr::CDeviceContext* dc) override;
};

class CRadioButton : public CButton {
 public:
  BOOLEAN checked;
  uint32_t group;  // radio buttons of one owner and group exclude each other

  CRadioButton();
  void Init(const vcom::CRect& r, uint32_t high, const char* text, int32_t underline,
            uint32_t group, BOOLEAN checked);
  BOOLEAN GetCheck() const { return checked; }
  void SetCheck(BOOLEAN on);  // unchecks the group's others; no event
  void Release() override;    // checks it, then event 68
  void PaintFace(vgr::CDeviceContext* dc) override;
};

// A column or row of radio buttons; Selected counts from 1, 0 none.
class CRadioGroup : public CNodeViewControl {
 public:
  uint32_t count;
  BOOLEAN horizontal;

  CRadioGroup();
  void Init(const vcom::CRect& r, BOOLEAN horizontal);
  CRadioButton* Add(uint32_t high, const char* text, int32_t underline);
  uint32_t GetSelected() const;
  void SetSelected(uint32_t index);
  CRadioButton* Button(uint32_t index) const;  // from 1
  void ReceiveEvent(vcore::TEvent* event) override;
  void Done() override;  // releases its buttons
};

// A row of buttons of one width, right-aligned (OK, Cancel, ...).
class CButtonGroup : public CNodeViewControl {
 public:
  int32_t buttonWidth;
  int32_t gap;
  uint32_t count;

  CButtonGroup();
  void Init(const vcom::CRect& r, int32_t buttonWidth, int32_t gap);
  CButton* Add(uint32_t command, uint32_t high, const char* text, int32_t underline,
               uint32_t style);
  CButton* Button(uint32_t index) const;  // from 1
  void Done() override;  // releases its buttons
};

// ---------------------------------------------------------------------------
// Edit box flags.
constexpr uint32_t efReadOnly = 0x1;
constexpr uint32_t efPassword = 0x2;
constexpr uint32_t efNumeric = 0x4;    // digits only
constexpr uint32_t efUpperCase = 0x8;
constexpr uint32_t efNoFrame = 0x10;
constexpr uint32_t efEmpty = 0x20;     // built without text
constexpr uint32_t efRight = 0x40;     // right-justified text

// A single-line text field. Typing is handled here (UTF-8 sequences move as one
// character); refused characters are dropped. Every change sends 70.
class CEditBox : public CControl {
 public:
  char* text;          // capacity + 1 bytes
  uint32_t capacity;   // the HIGH given to Init
  uint32_t length;
  uint32_t cursor;     // byte index
  uint32_t anchor;     // selection from anchor to cursor
  int32_t scrollX;
  uint32_t editFlags;
  TCharSet refused;
  BOOLEAN caretOn;

  CEditBox();
  ~CEditBox() override;
  void Init(const vcom::CRect& r, uint32_t high, const char* text, uint32_t flags = 0);
  void Done() override;
  // Text without an event.
  void SetText(uint32_t high, const char* text);
  uint32_t GetText(uint32_t high, char* out) const;  // returns the length
  const char* Text() const { return text ? text : ""; }
  void SetRefusedChars(const char* chars);
  void SetRefusedSet(const TCharSet* set);
  void SetHeight(int32_t height);
  void SetReadOnly(BOOLEAN on);
  void SelectAll();
  // Typing as the user: inserts text at the cursor (refused characters dropped,
  // capacity kept); true when something changed (and 70 was sent).
  BOOLEAN TypeText(const char* text);
  void ReceiveEvent(vcore::TEvent* event) override;
  void PaintView(vgr::CDeviceContext* dc) override;
  void SetSelect(BOOLEAN selected) override;
  virtual void TextChanged();  // sends 70

  BOOLEAN DeleteSelection();
};

// ---------------------------------------------------------------------------
// Combo boxes: items count from 1; 0 is no selection.
constexpr uint32_t cbEditable = 0x1;  // the text can be typed
constexpr uint32_t cbSorted = 0x2;
constexpr uint32_t cbTypedNames = 0x10000;  // typed text need not be an item

struct TComboItem {
  char text[128];
  void* data;
};

class CComboBox : public CNodeViewControl {
 public:
  TComboItem* items;
  uint32_t count;
  uint32_t itemCapacity;
  uint32_t selected;  // 1-based, 0 none
  uint32_t comboFlags;
  CEditBox* edit;     // editable combos
  uint32_t textHigh;

  CComboBox();
  void Init(const vcom::CRect& r, uint32_t textHigh, uint32_t flags);
  void Done() override;
  uint32_t AddItem(uint32_t high, const char* text, void* data);  // its index
  uint32_t InsertItem(uint32_t index, uint32_t high, const char* text, void* data);
  BOOLEAN DeleteItem(uint32_t index);
  void Clear();
  uint32_t GetCount() const { return count; }
  uint32_t GetSelIndex() const { return selected; }
  // Selects (0: none) without an event; the text of an editable combo follows.
  void SetSelIndex(uint32_t index);
  void* GetItemData(uint32_t index) const;
  BOOLEAN SetItemData(uint32_t index, void* data);
  const char* GetItemText(uint32_t index) const;
  uint32_t FindItem(const char* text) const;  // 0 when none (case-insensitive)
  // The shown text: the edit text of an editable combo, else the selected item's.
  uint32_t GetText(uint32_t high, char* out) const;
  void SetText(uint32_t high, const char* text);
  // Selects as the user (event 70 when it changed).
  void ChooseItem(uint32_t index);
  void ReceiveEvent(vcore::TEvent* event) override;
  void PaintView(vgr::CDeviceContext* dc) override;
  void NewRect(const vcom::CRect& r) override;
  // Opens the drop-down list; returns the chosen index or 0.
  virtual uint32_t DropDown();
  // The colour of the item's text in the list (0: the list's own).
  virtual uint32_t ItemColor(uint32_t index) const;
};

// ---------------------------------------------------------------------------
// Count boxes: a number field with up/down arrows; typing or the arrows change
// the value within [minimum, maximum] by step; each change sends 70 (typed),
// 71 (up) or 72 (down).
class CCountBoxBase : public CNodeViewControl {
 public:
  CEditBox* edit;
  int32_t arrowWidth;
  uint32_t pressedArrow;  // 1 up, 2 down

  CCountBoxBase();
  void InitBase(const vcom::CRect& r);
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void PaintView(vgr::CDeviceContext* dc) override;
  void NewRect(const vcom::CRect& r) override;
  virtual void StepBy(int32_t direction) = 0;  // +1 / -1
  virtual void TextTyped() = 0;                // the edit text changed
  virtual void ShowValue() = 0;                // writes the value into the edit
  void SetHeight(int32_t height);
};

class CIntegerCountBox : public CCountBoxBase {
 public:
  int64_t value;
  int64_t step;
  int64_t minimum;
  int64_t maximum;
  bool negativeZero;  // "-0": a zero that carries a sign, shown and kept as typed

  CIntegerCountBox();
  void Init(const vcom::CRect& r, int64_t value, int64_t step, int64_t minimum, int64_t maximum);
  int64_t GetValue() const { return value; }
  // Below zero, or a zero typed or set as "-0" (a whole part of -0.5, say).
  bool IsNegative() const { return value < 0 || (value == 0 && negativeZero); }
  void SetValue(int64_t v, bool negative = false);  // clamped, no event
  void SetRange(int64_t minimum, int64_t maximum);
  void SetStep(int64_t s) { step = s; }
  void StepBy(int32_t direction) override;
  void TextTyped() override;
  void ShowValue() override;
};

class CCardinalCountBox : public CCountBoxBase {
 public:
  uint64_t value;
  uint64_t step;
  uint64_t minimum;
  uint64_t maximum;

  CCardinalCountBox();
  void Init(const vcom::CRect& r, uint64_t value, uint64_t step, uint64_t minimum,
            uint64_t maximum);
  uint64_t GetValue() const { return value; }
  void SetValue(uint64_t v);
  void SetRange(uint64_t minimum, uint64_t maximum);
  void SetStep(uint64_t s) { step = s; }
  void StepBy(int32_t direction) override;
  void TextTyped() override;
  void ShowValue() override;
};

class CRealCountBox : public CCountBoxBase {
 public:
  double value;
  double step;
  double minimum;
  double maximum;
  uint32_t decimals;  // shown after the point

  CRealCountBox();
  void Init(const vcom::CRect& r, double value, double step, double minimum, double maximum,
            uint32_t decimals);
  double GetValue() const { return value; }
  void SetValue(double v);
  void SetRange(double minimum, double maximum);
  void SetStep(double s) { step = s; }
  void StepBy(int32_t direction) override;
  void TextTyped() override;
  void ShowValue() override;
};

// ---------------------------------------------------------------------------
// List boxes: elements with a name, an icon and user data; rows count from 1.
class CListBoxElem : public CLASS {
 public:
  char name[260];
  vgr::TIcon* icon;
  void* data;
  BOOLEAN selected;
  CListBoxElem* next;

  CListBoxElem();
  virtual ~CListBoxElem();
};

constexpr uint32_t lbMultiple = 0x1;  // several rows may be selected
constexpr uint32_t lbNoFrame = 0x2;

class CListBox : public CNodeViewControl {
 public:
  CListBoxElem* first;
  CListBoxElem* last;
  uint32_t count;
  uint32_t current;   // cursor row, 0 none
  uint32_t top;       // first visible row (from 1)
  int32_t rowHeight;
  int32_t iconSize;
  uint32_t listFlags;
  view::CScrollBar* bar;

  CListBox();
  void Init(const vcom::CRect& r, uint32_t flags);
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void PaintView(vgr::CDeviceContext* dc) override;
  void NewRect(const vcom::CRect& r) override;

  // Elements are made by NewElem so that derived lists can add fields.
  virtual CListBoxElem* NewElem();
  virtual void PaintElem(vgr::CDeviceContext* dc, CListBoxElem* e, uint32_t row,
                         const vcom::CRect& r);
  // The list changed: the scroll range and the view follow.
  virtual void ListUpdated();

  CListBoxElem* AddElem(uint32_t high, const char* name, vgr::TIcon* icon, void* data);
  CListBoxElem* InsertElem(uint32_t row, uint32_t high, const char* name, vgr::TIcon* icon,
                           void* data);
  BOOLEAN RemoveElem(uint32_t row);
  void Clear();
  CListBoxElem* GetElem(uint32_t row) const;
  uint32_t GetRow(const CListBoxElem* e) const;  // 0 when not in the list
  uint32_t GetCount() const { return count; }
  // Single selection: the selected row (0 none). Multiple: the cursor row.
  uint32_t GetSelected() const;
  // Selects row alone (event 73 when user), scrolls it into view.
  void SetSelected(uint32_t row);
  void SetSelectionStatus(uint32_t row, BOOLEAN on);
  BOOLEAN GetSelectionStatus(uint32_t row) const;
  uint32_t SelectedCount() const;
  void ClearSelection();
  void ScrollIntoView(uint32_t row);
  uint32_t VisibleRows() const;
  uint32_t RowAt(int32_t y) const;  // 0 outside
};

// ---------------------------------------------------------------------------
class CSlider : public CControl {
 public:
  int32_t minimum;
  int32_t maximum;
  int32_t value;
  int32_t pageStep;
  BOOLEAN vertical;
  BOOLEAN inverted;  // vertical sliders: maximum at the top
  BOOLEAN dragging;

  CSlider();
  void Init(const vcom::CRect& r, BOOLEAN vertical, int32_t minimum, int32_t maximum,
            int32_t value);
  void SetRange(int32_t minimum, int32_t maximum);
  void SetValue(int32_t v);  // clamped, no event
  int32_t GetValue() const { return value; }
  int32_t ValueAt(int32_t x, int32_t y) const;
  void ReceiveEvent(vcore::TEvent* event) override;
  void PaintView(vgr::CDeviceContext* dc) override;
};

// ---------------------------------------------------------------------------
// Tree viewer. Items carry a 64-bit id, a text, two icons (closed, open), a
// value and user data; they own their children.
class CTreeViewerTreeElem : public CLASS {
 public:
  uint64_t id;
  char text[128];
  vgr::TIcon* icon;
  vgr::TIcon* openIcon;
  void* data;
  uint32_t value;
  BOOLEAN expanded;
  uint32_t textColor;   // 0xAABBGGRR; 0: the tree's own
  vfont::TFont* font;   // null: the tree's own
  CTreeViewerTreeElem* parent;
  CTreeViewerTreeElem* firstChild;
  CTreeViewerTreeElem* lastChild;
  CTreeViewerTreeElem* next;
  CTreeViewerTreeElem* prev;

  CTreeViewerTreeElem();
  virtual ~CTreeViewerTreeElem();
  void SetText(uint32_t high, const char* text);
  BOOLEAN HasChildren() const { return firstChild != nullptr; }
};

constexpr uint64_t NoTreeId = ~uint64_t(0);

class CTreeViewer : public CNodeViewControl {
 public:
  CTreeViewerTreeElem* root;  // invisible root
  CTreeViewerTreeElem* selected;
  int32_t rowHeight;  // -1: from the font
  int32_t indent;
  uint32_t top;       // first visible row
  uint32_t drawOptions;
  view::CScrollBar* bar;

  CTreeViewer();
  void Init(const vcom::CRect& r);
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void PaintView(vgr::CDeviceContext* dc) override;
  void NewRect(const vcom::CRect& r) override;

  // The item is owned by the viewer from then on; parent null: top level.
  void AddItem(CTreeViewerTreeElem* parent, CTreeViewerTreeElem* item);
  void InsertItemBefore(CTreeViewerTreeElem* sibling, CTreeViewerTreeElem* item);
  CTreeViewerTreeElem* AddText(CTreeViewerTreeElem* parent, uint64_t id, uint32_t high,
                               const char* text, vgr::TIcon* icon, vgr::TIcon* openIcon,
                               void* data);
  void DeleteItem(CTreeViewerTreeElem* item);
  void DeleteAll();
  CTreeViewerTreeElem* FindItem(uint64_t id) const;
  void SelectItem(CTreeViewerTreeElem* item);  // no event; opens its parents
  CTreeViewerTreeElem* GetSelected() const { return selected; }
  uint64_t GetSelectedId() const { return selected ? selected->id : NoTreeId; }
  void Expand(CTreeViewerTreeElem* item, BOOLEAN all);
  void Collapse(CTreeViewerTreeElem* item, BOOLEAN all);
  BOOLEAN GetItemRect(CTreeViewerTreeElem* item, BOOLEAN textOnly, vcom::CRect* r) const;
  void TreeChanged();   // rows changed: scroll range and repaint
  void SetTreeHeight(int32_t rowHeight);
  uint32_t VisibleCount() const;             // open rows
  CTreeViewerTreeElem* ItemAtRow(uint32_t row) const;  // from 1
  uint32_t RowOf(const CTreeViewerTreeElem* item) const;  // 0 when hidden
};

void Init_();

}  // namespace vcont
