// A window's tool box that breaks into rows at the window's width, the
// window's menu bar in the light and the dark look, and the close marks of
// tab strips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "views/vcont.h"
#include "views/vcore.h"
#include "views/vfont.h"
#include "views/view.h"
#include "views/vstock.h"
#include "views/vtab.h"
#include "views/vtool.h"
#include "views/vwin.h"
#include "views_fixture.h"
#include "vtest/vtest.h"

namespace {

TViewsApp app;

class CCommands : public view::CEventHandler {
 public:
  std::vector<uint32_t> codes;
  std::vector<void*> pages;
  void ReceiveEvent(vcore::TEvent* e) override {
    if (e->type & vcore::evCommandMask) {
      codes.push_back(e->code);
      pages.push_back(e->data);
      StopEvent(e);
    }
  }
};

// Three groups of buttons, 26 pixels each, with 8-pixel gaps between them.
constexpr uint32_t kGroups[3] = {4, 6, 3};

struct ToolWindow {
  vwin::CWindow* win = nullptr;
  vtool::CToolBox* box = nullptr;
  view::CMenuBar* bar = nullptr;
  CCommands rx;

  void Make(int32_t width, bool menu) {
    box = new vtool::CToolBox;
    box->Init(R(0, 0, 0, 0), vtool::tbWrap);
    box->SetIconSize(20, 20);
    uint32_t command = 500;
    for (uint32_t g = 0; g < 3; ++g) {
      if (g) box->AddSeparator(8);
      for (uint32_t i = 0; i < kGroups[g]; ++i, ++command)
        box->AddButton(command, vstock::piOpen16, vstock::giOpen16, 4, "Tool");
    }
    box->SetTarget(&rx);
    if (menu) {
      bar = new view::CMenuBar;
      auto* file = new view::CPopUpMenu;
      file->AddItem(4, "Open", 0, "", 0, nullptr, nullptr, 193);
      file->InitItems();
      bar->AddMenu(4, "File", 0, file);
    }
    win = new vwin::CWindow();
    win->Init(R(40, 40, width, 200), vwin::wsCaption | vwin::wsSizeable, "Tools", bar, box);
    view::PBackground->Register(win);
    win->Show();
    vtest::PumpUntilIdle();
  }
  void Resize(int32_t width) {
    vcom::CRect r = win->rect;
    r.width = width;
    win->NewRect(r);
    vtest::PumpUntilIdle();
  }
  ~ToolWindow() {
    if (!win) return;
    win->SetMenuBar(nullptr);
    win->SetToolBox(nullptr);
    win->Done();
    box->Done();
    delete box;
    if (bar) {
      bar->Done();
      delete bar;
    }
    vtest::PumpUntilIdle(200);
  }
};

struct TButton {
  uint32_t group;
  vcom::CRect rect;
};

std::vector<TButton> Buttons(const vtool::CToolBox* box) {
  std::vector<TButton> out;
  uint32_t group = 0;
  for (uint32_t i = 0; i < box->count; ++i) {
    const vtool::TToolItem& it = box->items[i];
    if (it.kind == vtool::tkSeparator) ++group;
    else out.push_back({group, it.rect});
  }
  return out;
}

TEST(VTool, TheBoxBreaksIntoRowsAtItsWindowsWidthAndKeepsGroupsWhole) {
  ToolWindow w;
  w.Make(700, false);
  const int32_t rowHeight = w.box->NaturalHeight();
  // Wide enough for one row; the second and third groups together do not fit
  // beside the first; no two groups fit in one row; one group is wider than
  // the row.
  struct Case {
    int32_t width;
    uint32_t rows;
    bool groupsWhole;
  };
  const Case cases[] = {{700, 1, true}, {320, 2, true}, {200, 3, true}, {120, 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    w.Resize(c.width);
    EXPECT_EQ(vtest::LayoutReport(w.win), "");
    const std::vector<TButton> b = Buttons(w.box);
    ASSERT_EQ(b.size(), 13u);
    std::vector<int32_t> tops;
    for (size_t i = 0; i < b.size(); ++i) {
      const vcom::CRect& r = b[i].rect;
      EXPECT_LE(r.left + r.width, w.box->rect.width);
      if (tops.empty() || tops.back() != r.top) tops.push_back(r.top);
      // Reading order: left to right, then the next row down.
      if (i && r.top == b[i - 1].rect.top) {
        EXPECT_GT(r.left, b[i - 1].rect.left);
      }
      if (i && r.top != b[i - 1].rect.top) {
        EXPECT_GT(r.top, b[i - 1].rect.top);
        EXPECT_EQ(r.left, b[0].rect.left);  // no gap starts a row
        if (c.groupsWhole) {
          EXPECT_NE(b[i].group, b[i - 1].group);
        }
      }
    }
    EXPECT_EQ(tops.size(), c.rows);
    // The box is as high as its rows and the client area starts below it.
    EXPECT_GE(w.box->rect.height, int32_t(c.rows) * (b[0].rect.height + 2));
    EXPECT_EQ(w.win->GetInterior().top, w.box->rect.top + w.box->rect.height);
    EXPECT_EQ(w.box->NaturalWidth() > c.width, c.rows > 1);
    // The last button is reached where it is drawn.
    w.rx.codes.clear();
    const vcom::CRect& last = b.back().rect;
    vtest::Click(w.box, last.left + last.width / 2, last.top + last.height / 2);
    vtest::PumpUntilIdle();
    ASSERT_EQ(w.rx.codes.size(), 1u);
    EXPECT_EQ(w.rx.codes[0], 512u);
  }
  // Back to one row, as high as at the start.
  w.Resize(700);
  EXPECT_EQ(w.box->rect.height, rowHeight);
}

TEST(VTool, ABoxWithoutTheWrapFlagStaysOneRowAndTheCheckFindsWhatIsCut) {
  vtool::CToolBox box;
  box.Init(R(0, 0, 60, 30), 0);
  box.SetIconSize(20, 20);
  for (uint32_t i = 0; i < 4; ++i) box.AddButton(600 + i, vstock::piOpen16, vstock::giOpen16, 4, "Tool");
  EXPECT_EQ(box.rect.height, 30);
  EXPECT_GT(box.items[3].rect.left + box.items[3].rect.width, 60);
  EXPECT_EQ(box.items[3].rect.top, box.items[0].rect.top);
  box.Done();

  vwin::CWindow* win = new vwin::CWindow();
  auto* cut = new vtool::CToolBox;
  cut->Init(R(0, 0, 0, 0), 0);
  cut->SetIconSize(20, 20);
  for (uint32_t i = 0; i < 8; ++i) cut->AddButton(700 + i, vstock::piOpen16, vstock::giOpen16, 4, "Tool");
  win->Init(R(40, 40, 150, 120), vwin::wsCaption, "Cut", nullptr, cut);
  view::PBackground->Register(win);
  win->Show();
  vtest::PumpUntilIdle();
  const std::string report = vtest::LayoutReport(win);
  EXPECT_NE(report.find("tool-box button beyond its box"), std::string::npos) << report;
  EXPECT_NE(report.find(" 707 "), std::string::npos) << report;
  EXPECT_EQ(report.find(" 700 "), std::string::npos) << report;
  win->SetToolBox(nullptr);
  win->Done();
  cut->Done();
  delete cut;
}

TEST(VTool, AButtonWithAWideIconTakesItsWidthAndTheRestFollow) {
  vtool::CToolBox box;
  box.Init(R(0, 0, 400, 0), 0);
  box.SetIconSize(20, 20);
  for (uint32_t i = 0; i < 3; ++i) box.AddButton(800 + i, vstock::piOpen16, vstock::giOpen16, 4, "Tool");
  const int32_t square = box.items[0].rect.width;
  box.SetItemIconWidth(801, 40);
  EXPECT_EQ(box.items[1].rect.width, square + 20);
  EXPECT_EQ(box.items[2].rect.left, box.items[1].rect.left + square + 20 + 1);
  EXPECT_EQ(box.items[0].rect.width, square);
  // Back to the box's size.
  box.SetItemIconWidth(801, 0);
  EXPECT_EQ(box.items[1].rect.width, square);
  box.Done();
}

// A count box in the box shows the widest value of its range whole (the
// sizes a program gives are too narrow in this system's fonts); what follows
// it moves along.
TEST(VTool, ACountBoxInTheBoxHoldsItsWidestValue) {
  auto* box = new vtool::CToolBox;
  box->Init(R(0, 0, 600, 0), 0);
  box->SetIconSize(20, 20);
  box->AddButton(800, vstock::piOpen16, vstock::giOpen16, 4, "Tool");
  auto* count = new vcont::CCardinalCountBox;
  count->Init(R(0, 0, 24, 22), 500, 100, 100, 100000);
  box->AddView(count);
  box->AddButton(801, vstock::piOpen16, vstock::giOpen16, 4, "Tool");
  auto* w = new vwin::CWindow;
  w->Init(R(20, 20, 620, 200), vwin::wsCaption | vwin::wsCloseBox | vwin::wsSizeable, "Box", nullptr, box);
  view::PBackground->Register(w);
  w->Show();
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_EQ(vtest::TextFitReport(w), "");
  EXPECT_GT(count->rect.width, 24);
  EXPECT_EQ(count->GetValue(), 500u);  // measuring kept the value and its text
  char shown[16];
  count->edit->GetText(15, shown);
  EXPECT_STREQ(shown, "500");
  EXPECT_GE(box->FindCommand(801)->rect.left, count->rect.left + count->rect.width);
  w->SetToolBox(nullptr);
  w->Done();
  box->Done();
  delete box;
  vtest::PumpUntilIdle(200);
}

int Sum(uint32_t c) { return int(c & 0xFF) + int((c >> 8) & 0xFF) + int((c >> 16) & 0xFF); }

TEST(VTool, TheMenuBarFollowsTheLook) {
  ToolWindow w;
  w.Make(400, true);
  auto menuBarPaper = [&](const char* name) {
    TCaptureFile shot;
    EXPECT_TRUE(shot.Take(w.win, name));
    const vcom::TPoint off = vtest::ClientOffsetInCapture(w.win);
    int32_t width = 0, height = 0;
    // Right of the titles, half-way down the bar above the canvas.
    return vtest::PngPixel(shot.png.c_str(), 380, off.y / 2, &width, &height);
  };
  auto look = [](BOOLEAN light) {
    vcore::LightMode = light;
    vcore::InitScreenParams();
    vcore::CustomizeViewsLook();
    vtest::PumpUntilIdle();
  };
  ASSERT_GT(vtest::ClientOffsetInCapture(w.win).y, 8);
  const uint32_t light = menuBarPaper("menu_light.png");
  look(0);
  const uint32_t dark = menuBarPaper("menu_dark.png");
  const uint32_t canvasDark = vtest::PixelAt(w.win, 390, w.box->rect.top + w.box->rect.height + 20);
  look(1);
  const uint32_t lightAgain = menuBarPaper("menu_light_again.png");
  EXPECT_GT(Sum(light), 600);
  EXPECT_LT(Sum(dark), 300);
  // The bar takes the window's own dark face, not some other dark.
  EXPECT_LT(std::abs(Sum(dark) - Sum(canvasDark)), 60);
  EXPECT_EQ(lightAgain, light);
}

TEST(VTool, ATabsCloseMarkSelectsItsTabAndAsksToCloseItsPage) {
  vwin::CWindow* win = new vwin::CWindow();
  win->Init(R(40, 40, 420, 200), vwin::wsCaption, "Tabs");
  CCommands rx;
  auto* tabs = new vtab::CTab;
  tabs->Init(R(0, 0, 400, 160), vtab::tfCloseButtons | vtab::tfNoFrame, 16, 16);
  tabs->SetReceiver(&rx);
  view::CView* pages[3];
  const char* names[3] = {"m31.fits", "Image [1] *", "a much longer image name.fits"};
  for (int i = 0; i < 3; ++i) {
    pages[i] = new view::CView;
    pages[i]->Init(R(0, 0, 10, 10));
    tabs->AddPage(uint32_t(strlen(names[i])), names[i], nullptr, pages[i]);
  }
  win->Register(tabs);
  view::PBackground->Register(win);
  win->Show();
  vtest::PumpUntilIdle();
  for (uint32_t t = 1; t <= 3; ++t) {
    SCOPED_TRACE(t);
    const vcom::CRect tab = tabs->TabRect(t), mark = tabs->CloseRect(t);
    // The mark lies inside its tab, right of the name.
    EXPECT_GT(mark.width, 0);
    vfont::TFont* font = tabs->gc && tabs->gc->font ? tabs->gc->font : vfont::DefaultFont;
    EXPECT_GE(mark.left, tab.left + vgr::GetPTextW(font, uint32_t(strlen(names[t - 1])), names[t - 1]));
    EXPECT_LE(mark.left + mark.width, tab.left + tab.width);
    EXPECT_GE(mark.top, tab.top);
    EXPECT_LE(mark.top + mark.height, tab.top + tab.height);
  }
  // A click on the name only selects; a click on another tab's mark selects
  // that tab and asks to close its page.
  vcom::CRect t2 = tabs->TabRect(2);
  vtest::Click(tabs, t2.left + 4, t2.top + t2.height / 2);
  vtest::PumpUntilIdle();
  EXPECT_EQ(tabs->GetSelected(), 2u);
  EXPECT_EQ(std::count(rx.codes.begin(), rx.codes.end(), view::cmClose), 0);
  vcom::CRect m3 = tabs->CloseRect(3);
  vtest::Click(tabs, m3.left + m3.width / 2, m3.top + m3.height / 2);
  vtest::PumpUntilIdle();
  EXPECT_EQ(tabs->GetSelected(), 3u);
  ASSERT_EQ(rx.codes.back(), view::cmClose);
  EXPECT_EQ(rx.pages.back(), pages[2]);
  // Without the flag there is no mark.
  vtab::CTab plain;
  plain.Init(R(0, 0, 200, 60), 0, 16, 16);
  plain.AddPage(1, "A", nullptr, nullptr);
  EXPECT_EQ(plain.CloseRect(1).width, 0);
  plain.Done();
  win->Done();
  tabs->Done();
  delete tabs;
  for (view::CView* p : pages) {
    p->Done();
    delete p;
  }
  vtest::PumpUntilIdle(200);
}

}  // namespace
