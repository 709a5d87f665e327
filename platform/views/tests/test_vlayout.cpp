// The layout check finds overlaps, clipped controls and texts that do not
// fit; fitting grows such controls and moves their neighbours along.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "views/vcont.h"
#include "views/vlayout.h"
#include "win/wingeom.h"
#include "views_fixture.h"

namespace {

vcont::CButton* Button(vwin::CWindow* w, vcom::CRect r, const char* text) {
  auto* b = new vcont::CButton();
  b->Init(r, 1300, uint32_t(strlen(text)), text, -1);
  w->Register(b);
  return b;
}

int Lines(const std::string& s, const char* what) {
  int n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// s without one copy of each of the given lines.
std::string WithoutLines(std::string s, const std::string& lines) {
  for (size_t b = 0, e; b < lines.size(); b = e + 1) {
    e = lines.find('\n', b);
    if (e == std::string::npos) e = lines.size();
    const std::string line = lines.substr(b, e - b + 1);
    const size_t at = s.find(line);
    if (at != std::string::npos) s.erase(at, line.size());
  }
  return s;
}

}  // namespace

TEST(VLayout, TheCheckNamesEachKindOfFault) {
  TViewsApp app;
  auto* w = new vwin::CWindow();
  w->Init(R(10, 10, 300, 160), vwin::wsCaption | vwin::wsCloseBox, "Faults");
  w->winFlags |= vwin::wfFitted;  // shown as made, not fitted
  vcont::CButton* a = Button(w, R(10, 10, 80, 24), "One");
  vcont::CButton* b = Button(w, R(60, 20, 80, 24), "Two");                   // over One
  vcont::CButton* c = Button(w, R(250, 100, 200, 24), "Three");              // past the edge
  vcont::CButton* d = Button(w, R(10, 60, 20, 24), "A long text for this");  // too narrow
  view::PBackground->Register(w);
  w->Show();
  std::string report = vtest::LayoutReport(w);
  EXPECT_EQ(Lines(report, "overlap:"), 1) << report;
  EXPECT_EQ(Lines(report, "clipped by its owner:"), 1) << report;
  EXPECT_EQ(Lines(report, "text does not fit:"), 1) << report;
  EXPECT_NE(report.find("\"Three\""), std::string::npos) << report;
  w->Done();
  for (auto* v : {a, b, c, d}) delete v;
  vtest::PumpUntilIdle();
}

// A view that is no control (a plot, a pane) is checked for the edges too: one
// past its window's edge, one inside a pane but past the pane's, one past the
// window inside a pane the window cuts off.
TEST(VLayout, TheCheckFindsViewsThatAreNoControlPastTheirEdges) {
  TViewsApp app;
  auto* w = new vwin::CWindow();
  w->Init(R(10, 10, 300, 160), vwin::wsCaption | vwin::wsCloseBox, "Views");
  w->winFlags |= vwin::wfFitted;
  auto view = [](view::CNodeView* owner, vcom::CRect r) {
    auto* v = new view::CView();
    v->Init(r);
    owner->Register(v);
    return v;
  };
  view::CView* inside = view(w, R(10, 10, 100, 40));
  view::CView* past = view(w, R(250, 10, 60, 40));  // 10 past the right edge
  auto* pane = new view::CNodeView();
  pane->Init(R(10, 60, 120, 60));
  w->Register(pane);
  view::CView* paneInside = view(pane, R(0, 0, 120, 20));
  view::CView* pastPane = view(pane, R(100, 30, 40, 20));  // past the pane
  auto* wide = new view::CNodeView();
  wide->Init(R(150, 60, 200, 60));  // itself past the window
  w->Register(wide);
  view::CView* cut = view(wide, R(120, 0, 60, 20));  // inside it, past the window
  view::PBackground->Register(w);
  w->Show();
  const std::string report = vtest::LayoutReport(w);
  EXPECT_EQ(Lines(report, "clipped by its owner:"), 3) << report;
  EXPECT_EQ(Lines(report, "cut off by the window:"), 1) << report;
  EXPECT_EQ(Lines(report, "(250,10 60x40)"), 1) << report;
  EXPECT_EQ(Lines(report, "(100,30 40x20)"), 1) << report;
  EXPECT_EQ(Lines(report, "(150,60 200x60)"), 1) << report;
  EXPECT_EQ(Lines(report, "cut off by the window: view::CView (120,0 60x20)"), 1) << report;
  EXPECT_EQ(Lines(report, "overlap:"), 0) << "views that are no controls may lie over each other\n" << report;
  w->Done();
  pane->Done();
  wide->Done();
  for (view::CView* v : {inside, past, paneInside, pastPane, cut}) delete v;
  delete pane;
  delete wide;
  vtest::PumpUntilIdle();
}

// Edit boxes are checked with the widest value they are meant to hold (a
// count box at either end of its range, "-90" and "-180.00"), a plain box with
// its text; a title the caption cannot show whole is named too. A path has no
// widest value: in a title the window manager cuts it, a box shows its end;
// nor has a device's name in its window's title.
TEST(VLayout, TheCheckFindsNarrowEditBoxesAndATitleWiderThanItsWindow) {
  TViewsApp app;
  const char* path = "/home/observer/Pictures/2026-12-18/m42_luminance";
  struct TCase {
    const char* title;
    int32_t windowWidth;
    int32_t width;      // of each count box's text
    int32_t editWidth;
    const char* edit;
    int texts;          // faults named
    int titles;
  } cases[] = {
      {"Confirm Telescope Slew to the Selected Catalogue Object", 160, 18, 136,
       "Searching maximum, maximum reached", 3, 1},
      {"Slew", 400, 120, 340, "Searching maximum, maximum reached", 0, 0},
      {"/tmp/tavo_sets_K0VIrV/a_long_multipart_file_name.fits", 160, 120, 136, path, 0, 0},
      {"Set (/tmp/tavo_sets_K0VIrV/three.fits) of the Selected Catalogue Object", 160, 120, 136, path, 0, 1},
      // A device's own name is of any length; the rest of the title must fit.
      {"Camera: An Observatory Camera With A Very Long Name (connected)", 240, 120, 136, path, 0, 0},
      {"Camera with a long fixed text: An Observatory Camera (unplugged)", 240, 120, 136, path, 0, 1},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.title);
    auto* w = new vwin::CWindow();
    w->Init(R(10, 10, k.windowWidth, 140), vwin::wsCaption | vwin::wsCloseBox, k.title);
    w->winFlags |= vwin::wfFitted;  // shown as made, not fitted
    auto* dec = new vcont::CIntegerCountBox;
    dec->Init(R(10, 10, k.width + 18, 24), 0, 1, -90, 90);  // shows 0 now, must hold -90
    w->Register(dec);
    auto* angle = new vcont::CRealCountBox;
    angle->Init(R(10, 40, k.width + 18, 24), 0, 0.01, -180, 180, 2);
    w->Register(angle);
    auto* edit = new vcont::CEditBox;
    edit->Init(R(10, 70, k.editWidth, 24), 63, k.edit);
    w->Register(edit);
    view::PBackground->Register(w);
    w->Show();
    const std::string report = vtest::TextFitReport(w);
    // Nothing else is wrong with the layout, whether or not its report also
    // names the texts.
    EXPECT_EQ(WithoutLines(vtest::LayoutReport(w), report), "");
    EXPECT_EQ(Lines(report, "text does not fit:"), k.texts) << report;
    EXPECT_EQ(Lines(report, "title does not fit:"), k.titles) << report;
    if (k.texts) {
      EXPECT_NE(report.find("\"-90\""), std::string::npos) << report;
      EXPECT_NE(report.find("\"-180.00\""), std::string::npos) << report;
    }
    EXPECT_EQ(dec->GetValue(), 0);  // the check leaves the values as they were
    EXPECT_EQ(angle->GetValue(), 0.0);
    char shown[16];
    dec->edit->GetText(15, shown);
    EXPECT_STREQ(shown, "0");
    w->Done();
    for (view::CView* v : {static_cast<view::CView*>(dec), static_cast<view::CView*>(angle),
                           static_cast<view::CView*>(edit)}) {
      v->Done();
      delete v;
    }
    vtest::PumpUntilIdle();
  }
}

TEST(VLayout, AControlTooNarrowForItsTextGrowsAndItsNeighboursMoveAlong) {
  TViewsApp app;
  auto* w = new vwin::CWindow();
  w->InitClient(R(10, 10, 200, 80), vwin::wsCaption | vwin::wsCloseBox, "Fit");
  vcom::CRect client = w->GetInterior();
  EXPECT_EQ(client.width, 200);
  EXPECT_EQ(client.height, 80);
  vcont::CButton* narrow = Button(w, R(10, 10, 30, 24), "Replace everything");
  vcont::CButton* right = Button(w, R(50, 10, 60, 24), "Next");
  vcont::CButton* below = Button(w, R(10, 44, 60, 24), "Close");
  view::PBackground->Register(w);
  w->Show();
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_GT(narrow->rect.width, 30);
  EXPECT_EQ(narrow->rect.left, 10);
  // Order and gaps stay: the neighbour on the right keeps its 10-pixel gap.
  EXPECT_EQ(right->rect.left, narrow->rect.left + narrow->rect.width + 10);
  EXPECT_EQ(below->rect.left, 10);
  EXPECT_EQ(below->rect.top, 44);
  EXPECT_GE(w->GetInterior().width, right->rect.left + right->rect.width);
  w->Done();
  for (auto* v : {narrow, right, below}) delete v;
  vtest::PumpUntilIdle();
}

TEST(VLayout, AGroupFrameGrowsWithTheControlItEncloses) {
  TViewsApp app;
  auto* w = new vwin::CWindow();
  w->InitClient(R(10, 10, 200, 110), vwin::wsCaption | vwin::wsCloseBox, "Group");
  auto* frame = new vcont::CGroupFrame();
  frame->Init(R(4, 4, 100, 40));
  w->Register(frame);
  vcont::CButton* inside = Button(w, R(10, 12, 30, 24), "Replace everything");
  vcont::CButton* below = Button(w, R(10, 60, 60, 24), "Close");
  view::PBackground->Register(w);
  w->Show();
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::LayoutReport(w), "");
  EXPECT_GT(inside->rect.width, 30);
  // the frame keeps its room on the right, its place and its height
  EXPECT_EQ(frame->rect.left + frame->rect.width, inside->rect.left + inside->rect.width + 64);
  EXPECT_EQ(frame->rect.left, 4);
  EXPECT_EQ(frame->rect.height, 40);
  EXPECT_EQ(below->rect.top, 60);
  w->Done();
  for (view::CView* v : {static_cast<view::CView*>(frame), static_cast<view::CView*>(inside),
                         static_cast<view::CView*>(below)})
    delete v;
  vtest::PumpUntilIdle();
}

namespace {

vcont::CStaticText* Label(view::CNodeView* n, vcom::CRect r, const char* text) {
  auto* s = new vcont::CStaticText();
  s->Init(r, uint32_t(strlen(text)), text);
  n->Register(s);
  return s;
}

int32_t Right(const view::CView* v) { return v->rect.left + v->rect.width; }

}  // namespace

// A form: a column of labels, a column of boxes beside them and a column of
// units. Labels that widen by different amounts move the boxes as one column,
// by the widest, not once per label above; a row whose controls widen pushes
// what lies beside it in that row only.
TEST(VLayout, WidenedLabelsMoveTheColumnBesideThemByTheWidestNotTheSum) {
  TViewsApp app;
  auto* w = new vwin::CWindow();
  w->InitClient(R(10, 10, 240, 170), vwin::wsCaption | vwin::wsCloseBox, "Form");
  const char* labels[] = {"Focal length in millimetres:", "Pixel size:", "Binning of the camera:", "Gain:"};
  std::vector<vcont::CStaticText*> label;
  std::vector<vcont::CButton*> box, unit;
  for (int i = 0; i < 4; ++i) {
    const int32_t y = 10 + 30 * i;
    label.push_back(Label(w, R(10, y, 30, 20), labels[i]));
    // the last row's box widens too: its unit moves on by that as well
    box.push_back(Button(w, R(50, y, 40, 20), i == 3 ? "Automatic gain control" : "1"));
    unit.push_back(Button(w, R(100, y, 40, 20), "mm"));
  }
  // A row of its own below, in no column of the form: nothing beside it widened.
  vcont::CButton* apart = Button(w, R(70, 130, 60, 24), "Apart");
  view::PBackground->Register(w);
  w->Show();
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::LayoutReport(w), "");
  int32_t widest = 0;
  for (auto* l : label) {
    EXPECT_EQ(l->rect.left, 10);
    widest = std::max(widest, Right(l));
  }
  ASSERT_GT(widest, 40) << "no label widened";
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(labels[i]);
    // The column keeps its 10-pixel gap from the widest label, in every row.
    EXPECT_EQ(box[i]->rect.left, widest + 10);
    EXPECT_GE(unit[i]->rect.left - Right(box[i]), 10);
    EXPECT_EQ(unit[i]->rect.top, 10 + 30 * i);
  }
  EXPECT_GT(box[3]->rect.width, 40);
  // The units stay one column too: the widened last box pushes all of them.
  EXPECT_EQ(unit[3]->rect.left - Right(box[3]), 10);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(unit[i]->rect.left, unit[3]->rect.left);
  EXPECT_EQ(apart->rect.left, 70);
  EXPECT_EQ(apart->rect.top, 130);
  w->Done();
  for (auto* v : label) delete v;
  for (auto* v : box) delete v;
  for (auto* v : unit) delete v;
  delete apart;
  vtest::PumpUntilIdle();
}

// A frame holding two rows whose labels widen grows by the wider one; what
// lies beside the frame moves by that much, and what it holds keeps its room.
TEST(VLayout, AGroupFrameGrowsByItsWidestRowAndPushesWhatLiesBesideIt) {
  TViewsApp app;
  auto* w = new vwin::CWindow();
  w->InitClient(R(10, 10, 200, 110), vwin::wsCaption | vwin::wsCloseBox, "Frame");
  auto* frame = new vcont::CGroupFrame();
  frame->Init(R(4, 4, 100, 70));
  w->Register(frame);
  vcont::CStaticText* first = Label(w, R(10, 12, 30, 20), "Focal length in millimetres:");
  vcont::CStaticText* second = Label(w, R(10, 40, 30, 20), "Binning of the camera:");
  vcont::CButton* box1 = Button(w, R(50, 12, 40, 20), "1");
  vcont::CButton* box2 = Button(w, R(50, 40, 40, 20), "2");
  vcont::CButton* next = Button(w, R(110, 12, 60, 24), "Next");
  vcont::CButton* below = Button(w, R(10, 80, 60, 24), "Close");
  view::PBackground->Register(w);
  w->Show();
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::LayoutReport(w), "");
  const int32_t widest = std::max(Right(first), Right(second));
  ASSERT_GT(widest, 40);
  EXPECT_EQ(box1->rect.left, widest + 10);
  EXPECT_EQ(box2->rect.left, widest + 10);
  EXPECT_EQ(frame->rect.left, 4);
  EXPECT_EQ(Right(frame) - Right(box1), 14);
  EXPECT_EQ(next->rect.left - Right(frame), 6);
  EXPECT_EQ(below->rect.left, 10);
  w->Done();
  for (view::CView* v : std::initializer_list<view::CView*>{frame, first, second, box1, box2, next, below}) delete v;
  vtest::PumpUntilIdle();
}

namespace {

vcont::CStaticText* Paragraph(view::CNodeView* n, vcom::CRect r, const char* text) {
  auto* s = new vcont::CStaticText();
  s->Init(r, uint32_t(strlen(text)), text, vgr::jWordBreak);
  n->Register(s);
  return s;
}

}  // namespace

TEST(VLayout, AParagraphIsMeasuredBrokenAtBlanksAndAScrollerIsNotGrownByItsContent) {
  TViewsApp app;
  auto* w = new vwin::CWindow();
  w->InitClient(R(10, 10, 260, 200), vwin::wsCaption | vwin::wsCloseBox, "Paragraphs");
  const char* text = "A paragraph of several words that runs on over more than one line of its box.";
  // Wide and tall enough once broken, though far too wide as one line.
  vcont::CStaticText* fits = Paragraph(w, R(10, 10, 200, 80), text);
  // One line high: it needs more lines.
  vcont::CStaticText* low = Paragraph(w, R(10, 100, 200, 16), text);
  // A tall panel in a short scroller: the scroller shows a part of it.
  auto* panel = new view::CNodeView();
  panel->Init(R(0, 0, 200, 600));
  vcont::CButton* inside = Button(w, R(0, 0, 10, 10), "x");
  w->Forget(inside);
  panel->Register(inside);
  auto* scroller = new view::CScroller();
  scroller->InitScroller(R(10, 130, 220, 60), panel, 2);
  w->Register(scroller);
  view::PBackground->Register(w);
  w->Show();
  // Fitting: the broken paragraph keeps its width and the short one grows in height only.
  EXPECT_EQ(fits->rect.width, 200);
  EXPECT_EQ(fits->rect.height, 80);
  EXPECT_EQ(low->rect.width, 200);
  EXPECT_GT(low->rect.height, 16);
  EXPECT_EQ(scroller->rect.height, 60) << "the scroller's content grew it";
  EXPECT_EQ(vtest::LayoutReport(w), "");
  scroller->content = nullptr;
  w->Done();
  view::Release(inside);
  view::Release(panel);
  view::Release(scroller);
  delete fits;
  delete low;
  vtest::PumpUntilIdle();
}

// Layout sizes given at 96 dpi become screen pixels by one rule: times the
// screen's DPI over 96, to the nearest pixel, halves away from zero; a
// rectangle by its edges. The table is worked by hand; the sweep holds it to
// the platform's MulDiv, by which the frames, buttons and fonts are sized, so
// that a layout lines up with them.
TEST(VLayout, SizesAtNinetySixDpiRoundToTheNearestPixelAsThePlatformsOwn) {
  const int32_t oldH = vcore::ScreenHDPI, oldV = vcore::ScreenVDPI;
  struct TCase {
    int32_t dpi, v, scaled;
  } cases[] = {
      {96, 1, 1},     {96, 22, 22},   {96, -7, -7},
      {120, 1, 1},    {120, 2, 3},    {120, 3, 4},    {120, 6, 8},   {120, 22, 28},  {120, 130, 163},
      {120, -2, -3},  {120, -1, -1},  {144, 1, 2},    {144, 3, 5},   {144, 5, 8},    {144, 22, 33},
      {144, 0, 0},    {144, -1, -2},  {144, -3, -5},  {192, 1, 2},   {192, 7, 14},   {192, -7, -14},
      {72, 1, 1},     {72, 2, 2},     {72, 3, 2},     {48, 1, 1},    {48, -1, -1},   {48, 3, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.v << " at " << c.dpi << " dpi");
    vcore::ScreenHDPI = c.dpi;
    vcore::ScreenVDPI = c.dpi;
    EXPECT_EQ(vlayout::ScaleX(c.v), c.scaled);
    EXPECT_EQ(vlayout::ScaleY(c.v), c.scaled);
  }
  // A rectangle by its edges, each axis by its own DPI: 2..24 across at 120
  // dpi is 3..30, 3..8 down at 144 is 5..12; a neighbour from 24 on starts
  // where the first ends.
  vcore::ScreenHDPI = 120;
  vcore::ScreenVDPI = 144;
  const vcom::CRect r = vlayout::Scaled(2, 3, 22, 5);
  EXPECT_EQ(r.left, 3);
  EXPECT_EQ(r.top, 5);
  EXPECT_EQ(r.width, 27);
  EXPECT_EQ(r.height, 7);
  for (int32_t dpi : {120, 144}) {
    vcore::ScreenHDPI = dpi;
    vcore::ScreenVDPI = dpi;
    for (int32_t x = 0; x < 40; ++x)
      for (int32_t w = 1; w < 40; ++w) {
        const vcom::CRect a = vlayout::Scaled(x, x, w, w), b = vlayout::Scaled(x + w, x + w, 10, 10);
        ASSERT_EQ(a.left + a.width, b.left) << x << "+" << w << " at " << dpi << " dpi";
        ASSERT_EQ(a.top + a.height, b.top) << x << "+" << w << " at " << dpi << " dpi";
      }
  }
  for (int32_t dpi : {96, 120, 144, 168, 192, 240, 288}) {
    vcore::ScreenHDPI = dpi;
    vcore::ScreenVDPI = dpi;
    int32_t differ = 0;
    for (int32_t v = -2000; v <= 2000; ++v) differ += vlayout::ScaleX(v) != MulDiv(v, dpi, 96);
    EXPECT_EQ(differ, 0) << dpi << " dpi";
  }
  vcore::ScreenHDPI = oldH;
  vcore::ScreenVDPI = oldV;
}
