// Tab strips of the views framework: a row of tabs over a page area; each page
// is a view that the strip shows while its tab is selected.
#pragma once

#include <cstdint>

#include "runlib/types.h"
#include "views/vgr.h"
#include "views/view.h"

namespace vtab {

// Strip flags.
constexpr uint32_t tfBottom = 0x1;       // tabs under the pages
constexpr uint32_t tfCloseButtons = 0x2; // a close mark on each tab (command 33 with the page)
constexpr uint32_t tfNoFrame = 0x4000;   // pages without the framed area
constexpr uint32_t tfOwnerSize = 0x10;   // pages follow the strip's size

struct TTabPage {
  char text[128];
  vgr::TIcon* icon;
  view::CView* page;
  void* data;
  int32_t width;  // tab width, measured
};

constexpr uint32_t ceTabChanged = 75;  // {0x1000, 75, strip}: another tab was selected

class CTab : public view::CNodeView {
 public:
  TTabPage* pages;
  uint32_t count;
  uint32_t capacity;
  uint32_t current;  // 1-based, 0 none
  uint32_t tabFlags;
  int32_t iconWidth;
  int32_t iconHeight;
  int32_t tabHeight;
  view::CEventHandler* receiver;

  CTab();
  void Init(const vcom::CRect& r, uint32_t flags, int32_t iconWidth, int32_t iconHeight);
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void PaintView(vgr::CDeviceContext* dc) override;
  void NewRect(const vcom::CRect& r) override;
  vcom::CRect GetInterior() const override;

  // Called before another tab is selected; false keeps the current one.
  virtual BOOLEAN TabChanging(uint32_t newIndex);
  virtual void TabChanged();

  // The page (may be null) is registered in the strip and sized to the page area.
  uint32_t AddPage(uint32_t high, const char* text, vgr::TIcon* icon, view::CView* page);
  uint32_t InsertPage(uint32_t index, uint32_t high, const char* text, vgr::TIcon* icon,
                      view::CView* page);
  // The page view is forgotten and handed back, not destroyed.
  view::CView* RemovePage(uint32_t index);
  void SetPageText(uint32_t index, uint32_t high, const char* text);
  void SetPageIcon(uint32_t index, vgr::TIcon* icon);
  void SetPageData(uint32_t index, void* data);
  void* GetPageData(uint32_t index) const;
  view::CView* GetPage(uint32_t index) const;
  uint32_t FindPage(const view::CView* page) const;
  uint32_t GetCount() const { return count; }
  uint32_t GetSelected() const { return current; }
  // As the user: asks TabChanging, shows the page, sends 75.
  BOOLEAN SelectPage(uint32_t index);
  // Without asking and without an event.
  void SetSelected(uint32_t index);
  uint32_t TabAt(int32_t x, int32_t y) const;
  vcom::CRect TabRect(uint32_t index) const;
  // The close mark of a tab (strips with tfCloseButtons); empty without one.
  vcom::CRect CloseRect(uint32_t index) const;
  void SetReceiver(view::CEventHandler* r) { receiver = r; }

 private:
  void Measure();
  int32_t CloseMarkSize() const;
};

void Init_();

}  // namespace vtab
