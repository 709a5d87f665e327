// Tool boxes of the views framework: a row (or column) of icon buttons, check
// buttons, separators and hosted views; and the single tool button.
#pragma once

#include <cstdint>

#include "runlib/types.h"
#include "views/vgr.h"
#include "views/view.h"

namespace vbubble {
class CBubble;
}

namespace vtool {

enum TToolItemKind : uint32_t {
  tkButton = 1,
  tkCheckButton = 2,
  tkSeparator = 3,
  tkView = 4,
};

struct TToolItem {
  TToolItemKind kind;
  uint32_t command;
  vgr::TIcon* icon;
  vgr::TIcon* greyIcon;
  char hint[128];
  char text[64];     // shown under the icon when the box shows texts
  int32_t width;     // separators: the gap; views: their width
  view::CView* view; // hosted view
  BOOLEAN enabled;
  BOOLEAN checked;
  vcom::CRect rect;  // laid out
  int32_t iconWidth; // buttons with a wider icon than the box's; 0: the box's
};

// Box flags.
constexpr uint32_t tbVertical = 0x1;
constexpr uint32_t tbTexts = 0x2;  // item texts under the icons
// A horizontal box breaks into further rows where its width ends, between the
// groups that separators mark when it can, and grows as high as its rows.
constexpr uint32_t tbWrap = 0x4;

// Commands go out as {0x1000, command, box} to the target (the window's selected
// view when none is set).
class CToolBox : public view::CNodeView {
 public:
  TToolItem* items;
  uint32_t count;
  uint32_t capacity;
  int32_t iconWidth;
  int32_t iconHeight;
  uint32_t boxFlags;
  int32_t pressedItem;  // index, -1 none
  int32_t hotItem;
  view::CEventHandler* target;
  int32_t rowWidth;  // the items side by side in one row
  uint32_t rows;
  // The hint of the item the mouse rests on, shown as a help bubble.
  vbubble::CBubble* hintBubble;
  int32_t hintItem;

  CToolBox();
  void Init(const vcom::CRect& r, uint32_t flags);
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void PaintView(vgr::CDeviceContext* dc) override;
  void NewRect(const vcom::CRect& r) override;

  void SetIconSize(int32_t width, int32_t height);
  virtual void AddSeparator(int32_t width);
  virtual void AddButton(uint32_t command, vgr::TIcon* icon, vgr::TIcon* greyIcon,
                         uint32_t hintLen, const char* hint);
  virtual void AddCheckButton(uint32_t command, vgr::TIcon* icon, vgr::TIcon* greyIcon,
                              uint32_t hintLen, const char* hint);
  // A button with a text under its icon.
  virtual void AddTextButton(uint32_t command, vgr::TIcon* icon, vgr::TIcon* greyIcon,
                             uint32_t textLen, const char* text, uint32_t hintLen,
                             const char* hint, BOOLEAN check);
  // Hosts a view (a combo box, a count box); the box owns it.
  virtual void AddView(view::CView* v);
  virtual void EnableCommand(uint32_t command);
  virtual void DisableCommand(uint32_t command);
  virtual void CheckCommand(uint32_t command);
  virtual void UncheckCommand(uint32_t command);
  void SetCommandEnabled(uint32_t command, BOOLEAN on);
  void SetCommandChecked(uint32_t command, BOOLEAN on);
  BOOLEAN IsCommandEnabled(uint32_t command) const;
  BOOLEAN IsCommandChecked(uint32_t command) const;
  TToolItem* FindCommand(uint32_t command) const;
  void RemoveAll();
  // The natural size of the laid-out items; the width is that of one row.
  int32_t NaturalWidth() const;
  int32_t NaturalHeight() const;
  int32_t ItemAt(int32_t x, int32_t y) const;
  const char* HintAt(int32_t x, int32_t y) const;
  // As the user: a click on the item of the command (checks toggle).
  BOOLEAN PressCommand(uint32_t command);
  // A button whose icon is wider than the box's icon size (0: back to it).
  void SetItemIconWidth(uint32_t command, int32_t width);
  void SetTarget(view::CEventHandler* t) { target = t; }

  void Layout();

 private:
  void CloseHint();
  int32_t ItemWidth(const TToolItem& item) const;
  BOOLEAN inNewRect;
  BOOLEAN naturalHeight;  // made without a height: follows its items
};

// A single icon button that sends {0x2000, command, button} to its owner (or
// receiver).
class CToolButton : public view::CView {
 public:
  uint32_t command;
  uint32_t commandType;
  vgr::TIcon* icon;
  vgr::TIcon* greyIcon;
  char hint[128];
  BOOLEAN checkable;
  BOOLEAN checked;
  BOOLEAN pressed;
  view::CEventHandler* receiver;

  CToolButton();
  void Init(const vcom::CRect& r, uint32_t command, vgr::TIcon* icon, vgr::TIcon* greyIcon,
            uint32_t hintLen, const char* hint);
  void ReceiveEvent(vcore::TEvent* event) override;
  void PaintView(vgr::CDeviceContext* dc) override;
  void SetChecked(BOOLEAN on);
  void SetReceiver(view::CEventHandler* r) { receiver = r; }
  virtual void Click();
};

void Init_();

}  // namespace vtool
