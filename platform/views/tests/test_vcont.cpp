// Controls in a real (headless) window: typing, clicking and the control events
// they send; a capture of a window with one of each, probed at a few pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "views/vbubble.h"
#include "views/vcolorcombo.h"
#include "views/vfont.h"
#include "views/vimage.h"
#include "views/vstream.h"
#include "views/vcont.h"
#include "views/vstock.h"
#include "views/vtab.h"
#include "views/vtool.h"
#include "views_fixture.h"
#include "vtest/vtest.h"

namespace {

// Receives the control events.
class CReceiver : public view::CEventHandler {
 public:
  // One recorded command. The tests compare data with the address of the control that sent it, so
  // it serves as the sender's identity.
  struct Seen {
    uint32_t type, code;
    void* data;
  };
  std::vector<Seen> seen;
  // Keeps only events whose type has a bit of evCommandMask and stops them there. Other events
  // pass through unrecorded and still running.
  void ReceiveEvent(vcore::TEvent* e) override {
    if (e->type & vcore::evCommandMask) {
      seen.push_back({e->type, e->code, e->data});
      StopEvent(e);
    }
  }
  // A null from matches every sender. Nothing ever clears seen, so the counts run from the
  // window's creation: a test that clicks twice expects 1 and then 2, or takes a baseline first.
  uint32_t Count(uint32_t code, void* from = nullptr) const {
    uint32_t n = 0;
    for (const Seen& s : seen)
      if (s.code == code && (!from || s.data == from)) ++n;
    return n;
  }
};

// A window holding one of each control, with its receiver. The controls keep the address of rx, so
// Drop must run before this struct goes away; the fixture does that in TearDown.
struct ControlWindow {
  vwin::CWindow* win = nullptr;
  CReceiver rx;
  vcont::CStaticText* label = nullptr;
  vcont::CSelectableText* caption = nullptr;
  vcont::CEditBox* edit = nullptr;
  vcont::CComboBox* combo = nullptr;
  vcont::CCheckBox* check = nullptr;
  vcont::CRadioGroup* radios = nullptr;
  vcont::CButton* button = nullptr;
  vcont::CIconButton* iconButton = nullptr;
  vcont::CIntegerCountBox* intBox = nullptr;
  vcont::CCardinalCountBox* cardBox = nullptr;
  vcont::CRealCountBox* realBox = nullptr;
  vcont::CShadedLine* line = nullptr;
  vcont::CListBox* list = nullptr;
  vcont::CSlider* slider = nullptr;
  vcont::CTreeViewer* tree = nullptr;
  vtab::CTab* tab = nullptr;
  vcont::CStaticText* page1 = nullptr;
  vcont::CStaticText* page2 = nullptr;
  vtool::CToolBox* tools = nullptr;
  vtool::CToolButton* toolButton = nullptr;
  // Only the addresses matter: they are handed to the combo as item data and compared when read
  // back.
  int colours[3] = {1, 2, 3};
  std::vector<view::CView*> made;  // the views are ours to release

  // Registers the view in the window and records it for Drop. It works before the view's Init, as
  // most of Make uses it, or after it, as for the edit box; tests also add views to the window
  // already shown.
  template <class T>
  T* Add(T* v) {
    win->Register(v);
    made.push_back(v);
    return v;
  }

  void Make() {
    win = new vwin::CWindow();
    win->Init(R(30, 30, 500, 340), vwin::wsCaption | vwin::wsCloseBox, "Controls");
    label = Add(new vcont::CStaticText);
    label->Init(R(8, 8, 200, 20), 40, "Static text: Filter Wheel");
    // The edit box must exist before the caption, whose Init takes it as the control to select,
    // yet it is registered after the caption. So creating it and adding it are two separate steps
    // here.
    edit = new vcont::CEditBox;
    edit->Init(R(72, 34, 150, 24), 12, "M31", 0);
    edit->SetRefusedChars("\"*/<>?|");
    edit->SetReceiver(&rx);
    caption = Add(new vcont::CSelectableText);
    caption->Init(R(8, 34, 60, 24), 10, "Name:", 0, edit);
    Add(edit);
    combo = Add(new vcont::CComboBox);
    combo->Init(R(240, 34, 150, 24), 63, 0);
    combo->AddItem(3, "Red", &colours[0]);
    combo->AddItem(5, "Green", &colours[1]);
    combo->AddItem(4, "Blue", &colours[2]);
    // Indexes count from one, so this is "Red". The selection is set before the receiver is
    // attached, so it can't show up in the event counts the tests compare exactly.
    combo->SetSelIndex(1);
    combo->SetReceiver(&rx);
    check = Add(new vcont::CCheckBox);
    check->Init(R(8, 64, 120, 22), 20, "Auto connect", 0, 0);
    check->SetReceiver(&rx);
    radios = Add(new vcont::CRadioGroup);
    radios->Init(R(140, 64, 240, 22), 1);
    radios->Add(4, "East", 0);
    radios->Add(4, "West", 0);
    radios->SetReceiver(&rx);
    button = Add(new vcont::CButton);
    button->Init(R(8, 94, 90, 26), 1234, 6, "Expose", 0, vcont::bsDefault);
    button->SetReceiver(&rx);
    iconButton = Add(new vcont::CIconButton);
    iconButton->Init(R(104, 94, 26, 26), 19000, vstock::piOpen, vstock::giOpen, 4, "Scan");
    iconButton->SetReceiver(&rx);
    intBox = Add(new vcont::CIntegerCountBox);
    // Value 5, step 2, range 0 to 10. The odd start makes the last step up a partial one: 5, 7, 9,
    // then 10 instead of 11.
    intBox->Init(R(140, 94, 90, 24), 5, 2, 0, 10);
    intBox->SetReceiver(&rx);
    cardBox = Add(new vcont::CCardinalCountBox);
    cardBox->Init(R(240, 94, 90, 24), 3, 1, 1, 9999999);
    cardBox->SetReceiver(&rx);
    realBox = Add(new vcont::CRealCountBox);
    // Value 1.5, step 0.25, range -2 to 2, shown with 2 decimals.
    realBox->Init(R(340, 94, 100, 24), 1.5, 0.25, -2, 2, 2);
    realBox->SetReceiver(&rx);
    line = Add(new vcont::CShadedLine);
    line->Init(R(8, 126, 470, 4));
    list = Add(new vcont::CListBox);
    // Seven rows are more than this height shows, which the End key test relies on when it expects
    // the list to scroll.
    list->Init(R(8, 136, 140, 110), vcont::lbMultiple);
    const char* names[] = {"m31.fits", "m42.fits", "ngc7000.fits", "dark.fits", "flat.fits",
                           "bias.fits", "m13.fits"};
    for (const char* n : names) list->AddElem(40, n, nullptr, nullptr);
    list->ListUpdated();
    list->SetReceiver(&rx);
    slider = Add(new vcont::CSlider);
    slider->Init(R(160, 136, 150, 26), 0, 0, 100, 25);
    slider->SetReceiver(&rx);
    tree = Add(new vcont::CTreeViewer);
    tree->Init(R(320, 136, 160, 110));
    // The number after the parent is the item's id, by which the tests find and recognise it: 1
    // and 2 at the top level, 11 and 12 under "Cameras".
    vcont::CTreeViewerTreeElem* cams = tree->AddText(nullptr, 1, 20, "Cameras", nullptr, nullptr, nullptr);
    tree->AddText(cams, 11, 20, "Simulated", nullptr, nullptr, nullptr);
    tree->AddText(cams, 12, 20, "USB camera", nullptr, nullptr, nullptr);
    tree->AddText(nullptr, 2, 20, "Mounts", nullptr, nullptr, nullptr);
    // Opens the branch, so the rows from the top are Cameras, Simulated, USB camera, Mounts. The
    // tree test clicks the second of them by its height.
    tree->Expand(cams, 0);
    tree->SetReceiver(&rx);
    tab = Add(new vtab::CTab);
    tab->Init(R(160, 168, 150, 78), 0, 16, 16);
    // The pages go straight into made and not through Add: they belong to the tab, which gets them
    // from AddPage, and must not be registered in the window as well. Their small rectangles are
    // only a start, since the tab places its pages.
    page1 = new vcont::CStaticText;
    made.push_back(page1);
    page1->Init(R(0, 0, 10, 10), 20, "Exposure page");
    page2 = new vcont::CStaticText;
    made.push_back(page2);
    page2->Init(R(0, 0, 10, 10), 20, "Filters page");
    tab->AddPage(8, "Exposure", nullptr, page1);
    tab->AddPage(7, "Filters", nullptr, page2);
    tab->SetReceiver(&rx);
    tools = Add(new vtool::CToolBox);
    tools->Init(R(8, 254, 300, 30), 0);
    tools->SetIconSize(20, 20);
    tools->AddButton(192, vstock::piNew, vstock::giNew, 3, "New");
    tools->AddButton(193, vstock::piOpen, vstock::giOpen, 4, "Open");
    tools->AddSeparator(8);
    tools->AddCheckButton(224, vstock::piFind, vstock::giFind, 4, "Find");
    // Disabled from the start: the tool box test first clicks it in vain and then enables it.
    tools->DisableCommand(193);
    tools->SetTarget(&rx);
    toolButton = Add(new vtool::CToolButton);
    toolButton->Init(R(320, 254, 26, 26), 11020, vstock::piOpen16, vstock::giOpen16, 6, "Browse");
    toolButton->SetReceiver(&rx);
    view::PBackground->Register(win);
    win->Show();
    win->Select();
    // Lets the showing, selecting and first painting finish, so each test starts from a settled
    // window.
    vtest::PumpUntilIdle();
  }

  // Finishes the window while the views registered in it still exist, then gives each view its
  // Done before deleting it. A view made by a test is released here too if it went through Add;
  // one that didn't must be released by the test.
  void Drop() {
    win->Done();
    for (view::CView* v : made) {
      v->Done();
      delete v;
    }
    made.clear();
    vtest::PumpUntilIdle(200);
  }
};

// Every test gets a new window and a new receiver, so selections, values and event counts start
// from what Make sets up.
class VCont : public ::testing::Test {
 protected:
  ControlWindow w;
  void SetUp() override { w.Make(); }
  void TearDown() override { w.Drop(); }
  // Sends one key per byte, with the key code and the character apart. A lower-case letter takes
  // its capital's code, so 'a' (97) goes as 65 with character 97; other bytes use their own value,
  // which is right for digits and the space. The queue is pumped once, after the whole text.
  void Type(view::CView* v, const char* text) {
    for (const char* p = text; *p; ++p) {
      char c = *p;
      uint32_t vk = (c >= 'a' && c <= 'z') ? uint32_t(c - 32) : uint32_t(uint8_t(c));
      vtest::Key(v, vk, 0, uint32_t(uint8_t(c)));
    }
    vtest::PumpUntilIdle();
  }
};

TEST_F(VCont, EditBoxTypingRefusesCharactersAndKeepsItsCapacity) {
  vtest::Click(w.edit, 140, 12);  // at the end of "M31"
  vtest::PumpUntilIdle();
  ASSERT_TRUE(w.edit->IsSelected());
  // Cursor and anchor together mean no selection. Setting both makes the typing start at the end
  // of the text whatever letter the click landed on.
  w.edit->cursor = w.edit->anchor = w.edit->length;
  Type(w.edit, " a*b?/c");
  EXPECT_STREQ(w.edit->Text(), "M31 abc");
  // Seven keys were sent, but '*', '?' and '/' are refused; the four accepted ones (space, a, b,
  // c) must each report a change.
  EXPECT_GE(w.rx.Count(vcont::ceValueChanged, w.edit), 4u);
  vtest::Key(w.edit, 0x08);  // Backspace
  vtest::Key(w.edit, 0x24);  // Home
  vtest::Key(w.edit, 0x2E);  // Delete
  vtest::PumpUntilIdle();
  EXPECT_STREQ(w.edit->Text(), "31 ab");
  // The caret stands at the start after Home and Delete, and 5 of the 12 places are taken. So 0 to
  // 6 go in before "31 ab" and 7, 8 and 9 find no room.
  Type(w.edit, "0123456789");
  EXPECT_EQ(w.edit->length, 12u);  // capacity 12
  EXPECT_STREQ(w.edit->Text(), "012345631 ab");
  // a UTF-8 character counts as one for the caret
  w.edit->SetText(12, "\xC3\xA9t\xC3\xA9");
  vtest::Key(w.edit, 0x24);
  vtest::Key(w.edit, 0x27);  // Right
  vtest::PumpUntilIdle();
  // The cursor is a byte offset, but it moves by whole characters: the first letter takes two
  // bytes, so one step right from 0 lands on 2, not 1.
  EXPECT_EQ(w.edit->cursor, 2u);
}

TEST_F(VCont, CaptionSelectsItsControl) {
  // Moves the selection to another control first, so that the edit box can only have got it from
  // the click on its caption.
  vtest::Click(w.check, 5, 5);
  vtest::PumpUntilIdle();
  vtest::Click(w.caption, 10, 10);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(w.edit->IsSelected());
}

TEST_F(VCont, ComboCountsFromOneAndKeepsItemData) {
  EXPECT_EQ(w.combo->GetSelIndex(), 1u);
  EXPECT_EQ(w.combo->GetItemData(2), &w.colours[1]);
  // With three items, 0 and 4 are the positions just outside the valid 1 to 3; both give null.
  EXPECT_EQ(w.combo->GetItemData(0), nullptr);
  EXPECT_EQ(w.combo->GetItemData(4), nullptr);
  w.combo->Select();
  vtest::Key(w.combo, 0x28);  // Down
  vtest::PumpUntilIdle();
  EXPECT_EQ(w.combo->GetSelIndex(), 2u);
  EXPECT_EQ(w.rx.Count(vcont::ceValueChanged, w.combo), 1u);
  // The search ignores case: "blue" finds "Blue".
  EXPECT_EQ(w.combo->FindItem("blue"), 3u);
  EXPECT_TRUE(w.combo->DeleteItem(1));
  // The selection follows the item, not the position: "Green" was second and is first once "Red"
  // is gone.
  EXPECT_EQ(w.combo->GetSelIndex(), 1u);  // "Green" moved up
  char t[16];
  w.combo->GetText(15, t);
  EXPECT_STREQ(t, "Green");
}

TEST_F(VCont, EditableComboTakesTypedText) {
  auto* c = new vcont::CComboBox;
  c->Init(R(240, 64, 150, 24), 31, vcont::cbEditable | vcont::cbTypedNames);
  c->AddItem(5, "Black", nullptr);
  c->AddItem(4, "Blue", nullptr);
  w.Add(c);
  c->SetReceiver(&w.rx);
  c->edit->Select();
  // With everything selected, the first typed letter replaces whatever the field held, so the text
  // becomes exactly "Blue".
  c->edit->SelectAll();
  Type(c->edit, "Blue");
  // The typed text is matched against the item names after each key; only the complete "Blue"
  // names the second item.
  EXPECT_EQ(c->GetSelIndex(), 2u);
  Type(c->edit, "x");
  EXPECT_EQ(c->GetSelIndex(), 0u);  // no such item; the text stays
  char t[32];
  c->GetText(31, t);
  EXPECT_STREQ(t, "Bluex");
  // Five keys, four for "Blue" and one for "x", each change the text and so must each be reported.
  EXPECT_GE(w.rx.Count(vcont::ceValueChanged, c), 5u);
}

// Per row of a captured list: how many pixels are red text, green text, and
// of a lightness far from the row's own background (any readable text),
// counted by numpy on the PNG.
std::string RowHues(const std::string& png, const std::vector<vcom::CRect>& rows) {
  // Each rectangle becomes one more argument of the script, as in " 4,20,120,18". The leading
  // space separates it from the one before, or from the file name.
  std::string boxes;
  for (const vcom::CRect& r : rows)
    boxes += " " + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.width) + "," +
             std::to_string(r.height);
  // cv2 loads the channels as blue, green, red, hence the order b, g, r. The conversion to int
  // keeps sums such as g + b from wrapping at 255. The median lightness stands for the row's
  // background, as text covers less than half of a row. Errors of the script join the output, so a
  // failed run shows up in the test's message.
  return testsupport::Run(
      "/usr/bin/python3 -c \"import sys, cv2, numpy as np\n"
      "img = cv2.imread(sys.argv[1]).astype(int)\n"
      "for box in sys.argv[2:]:\n"
      "  x, y, w, h = map(int, box.split(','))\n"
      "  p = img[y:y+h, x:x+w]; b, g, r = p[..., 0], p[..., 1], p[..., 2]\n"
      "  lum = (r + g + b) / 3; bg = np.median(lum)\n"
      "  print(int(((r > 150) & (g + b < 120)).sum()), int(((g > 150) & (r + b < 120)).sum()),\n"
      "        int((abs(lum - bg) > 80).sum()))\" " +
      testsupport::Quote(png) + boxes + " 2>&1");
}

// The rows of "red green plain" counts RowHues printed.
struct THues {
  int red = 0, green = 0, text = 0;
};
// Reads lines of three numbers until one doesn't fit; %n gives the length just read, by which the
// pointer moves on, and isn't part of sscanf's count of 3. "12 0 40\n0 9 33\n" gives two entries,
// while a script's error text gives none, which the callers' size checks catch.
std::vector<THues> ParseHues(const std::string& s) {
  std::vector<THues> out;
  const char* p = s.c_str();
  THues h;
  int used = 0;
  while (sscanf(p, "%d %d %d\n%n", &h.red, &h.green, &h.text, &used) == 3) {
    out.push_back(h);
    p += used;
  }
  return out;
}

// A combo's drop-down list, opened by a click: each item in its colour, the
// plain one and an ordinary combo's items in the list's own; the highlighted
// item's text stays readable on the highlight; the click on an item chooses it.
TEST_F(VCont, ComboDropDownShowsTheItemsColours) {
  auto* c = new vcont::CColorComboBox;
  c->Init(R(356, 256, 130, 24), 31, 0);
  // Colours are 0x00BBGGRR, so this is red and the next one green. The third item's 0 means no
  // colour of its own, not black.
  c->AddColorItem(3, "1:R", 0x000000FF);
  c->AddColorItem(3, "2:G", 0x0000FF00);
  c->AddColorItem(8, "3:Filter", 0);
  // Starts on the third item, before the receiver is attached, so that choosing the second is a
  // real change and the only one counted.
  c->SetSelIndex(3);
  w.Add(c);
  c->SetReceiver(&w.rx);
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::LayoutReport(w.win), "");

  // Carries data both ways between a test and the menu script: the file names and the answer go
  // in, the texts and rectangles come out. The answer is the item to choose, counted from one; the
  // default 0 chooses none.
  struct TOpen {
    std::string png, hoveredPng;
    std::vector<std::string> texts;
    std::vector<vcom::CRect> rows;
    uint32_t answer = 0;
  };
  // Runs while the list is open, the only time its items can be read and captured. It captures
  // nothing itself and gets its TOpen through context. The first picture must be taken before
  // pointing at item 1, because that highlights the row.
  auto script = [](void* context) -> uint32_t {
    auto* o = static_cast<TOpen*>(context);
    for (uint32_t i = 1; i <= vtest::OpenMenuItemCount(); ++i) {
      o->texts.push_back(vtest::OpenMenuItemText(i));
      o->rows.push_back(vtest::OpenMenuItemRect(i));
    }
    vtest::CaptureOpenMenu(o->png.c_str());
    vtest::PointOpenMenuItem(1);
    vtest::CaptureOpenMenu(o->hoveredPng.c_str());
    return o->answer;
  };
  TOpen open;
  open.png = testsupport::CaptureFile("combo_colour_list.png");
  open.hoveredPng = testsupport::CaptureFile("combo_colour_list_hovered.png");
  open.answer = 2;
  // The script must be in place before the click that opens the list, and it is taken away
  // afterwards so that it can't answer a later menu with a finished TOpen.
  vtest::SetMenuScript(script, &open);
  vtest::Click(c, 40, 12);
  vtest::PumpUntilIdle();
  vtest::SetMenuScript(nullptr, nullptr);
  ASSERT_EQ(open.texts, (std::vector<std::string>{"1:R", "2:G", "3:Filter"}));
  EXPECT_EQ(c->GetSelIndex(), 2u) << "the click on the second item did not choose it";
  EXPECT_EQ(w.rx.Count(vcont::ceValueChanged, c), 1u);
  std::vector<THues> h = ParseHues(RowHues(open.png, open.rows));
  // On a wrong count the script is run again just to put its output, perhaps an error, into the
  // message.
  ASSERT_EQ(h.size(), 3u) << RowHues(open.png, open.rows);
  EXPECT_GT(h[0].red, 10);
  EXPECT_EQ(h[0].green, 0);
  EXPECT_EQ(h[1].red, 0);
  EXPECT_GT(h[1].green, 10);
  EXPECT_EQ(h[2].red + h[2].green, 0);
  EXPECT_GT(h[2].text, 10);  // "3:Filter" in the list's own text colour
  // The highlighted red item: drawn in the highlight's text colour.
  std::vector<THues> hov = ParseHues(RowHues(open.hoveredPng, open.rows));
  ASSERT_EQ(hov.size(), 3u);
  // On the highlight the red must be gone while the row still holds text. The second row, not
  // pointed at, keeps its green.
  EXPECT_EQ(hov[0].red, 0);
  EXPECT_GT(hov[0].text, 10);
  EXPECT_GT(hov[1].green, 10);

  // An ordinary combo's list has no colours; Escape leaves it as it was.
  TOpen plain;
  plain.png = testsupport::CaptureFile("combo_plain_list.png");
  plain.hoveredPng = testsupport::CaptureFile("combo_plain_list_hovered.png");
  vtest::SetMenuScript(script, &plain);
  vtest::Click(w.combo, 40, 12);
  vtest::PumpUntilIdle();
  vtest::SetMenuScript(nullptr, nullptr);
  ASSERT_EQ(plain.texts, (std::vector<std::string>{"Red", "Green", "Blue"}));
  // The answer stayed 0, so the combo keeps the item it had before the list was opened.
  EXPECT_EQ(w.combo->GetSelIndex(), 1u);
  std::vector<THues> p = ParseHues(RowHues(plain.png, plain.rows));
  ASSERT_EQ(p.size(), 3u);
  for (const THues& row : p) {
    EXPECT_EQ(row.red + row.green, 0);
    EXPECT_GT(row.text, 10);
  }
}

TEST_F(VCont, CheckAndRadioButtonsReport) {
  vtest::Click(w.check, 6, 10);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(w.check->GetCheck());
  EXPECT_EQ(w.rx.Count(vcont::ceCheckChanged, w.check), 1u);
  vtest::Click(w.check, 6, 10);
  vtest::PumpUntilIdle();
  EXPECT_FALSE(w.check->GetCheck());
  EXPECT_EQ(w.rx.Count(vcont::ceCheckChanged, w.check), 2u);

  // The first button added is selected without any call for it.
  EXPECT_EQ(w.radios->GetSelected(), 1u);
  vtest::Click(w.radios, 130, 10);  // the second button
  vtest::PumpUntilIdle();
  EXPECT_EQ(w.radios->GetSelected(), 2u);
  // Choosing one button clears the other, and the group reports this as a single event with itself
  // as the sender.
  EXPECT_FALSE(w.radios->Button(1)->GetCheck());
  EXPECT_EQ(w.rx.Count(vcont::ceRadioChanged, w.radios), 1u);
}

TEST_F(VCont, ButtonSendsItsCommandOnlyWhenReleasedOverIt) {
  vtest::Click(w.button, 20, 10);
  vtest::PumpUntilIdle();
  EXPECT_EQ(w.rx.Count(1234, w.button), 1u);
  // Presses inside the button, which is 90 wide, drags to x = 200 and releases there. The command
  // count must stay at 1.
  vtest::MouseDown(w.button, 20, 10);
  vtest::MouseMove(w.button, 200, 10, vcore::mbLeft);
  vtest::MouseUp(w.button, 200, 10);
  vtest::PumpUntilIdle();
  EXPECT_EQ(w.rx.Count(1234, w.button), 1u);
  vtest::Click(w.iconButton, 10, 10);
  vtest::PumpUntilIdle();
  EXPECT_EQ(w.rx.Count(19000, w.iconButton), 1u);
  w.button->SetEnabled(0);
  vtest::Click(w.button, 20, 10);
  vtest::PumpUntilIdle();
  EXPECT_EQ(w.rx.Count(1234, w.button), 1u);
}

// A whole part of -0 (as in -0 degrees 30 minutes) keeps its sign, typed or set.
TEST_F(VCont, IntegerCountBoxKeepsTheSignOfZero) {
  w.intBox->SetRange(-90, 90);
  w.intBox->edit->Select();
  w.intBox->edit->SelectAll();
  // The baseline is taken after the range and the selection are set, so that only the typing
  // counts.
  const size_t events = w.rx.Count(vcont::ceValueChanged, w.intBox);
  Type(w.intBox->edit, "-");
  EXPECT_FALSE(w.intBox->IsNegative());  // not a number yet
  Type(w.intBox->edit, "0");
  EXPECT_EQ(w.intBox->GetValue(), 0);
  EXPECT_TRUE(w.intBox->IsNegative());
  EXPECT_EQ(w.rx.Count(vcont::ceValueChanged, w.intBox), events + 1);  // 5 -> -0
  EXPECT_STREQ(w.intBox->edit->Text(), "-0");
  w.intBox->SetRange(-45, 45);
  EXPECT_TRUE(w.intBox->IsNegative());
  EXPECT_STREQ(w.intBox->edit->Text(), "-0");
  // SetValue without a second argument means a plain zero and drops the sign; passing true asks
  // for -0.
  w.intBox->SetValue(0);
  EXPECT_FALSE(w.intBox->IsNegative());
  EXPECT_STREQ(w.intBox->edit->Text(), "0");
  w.intBox->SetValue(0, true);
  EXPECT_STREQ(w.intBox->edit->Text(), "-0");
  // The step is still 2 from Make, so -0 steps to 2, and the sign goes with the zero.
  w.intBox->StepBy(1);
  EXPECT_EQ(w.intBox->GetValue(), 2);
  EXPECT_FALSE(w.intBox->IsNegative());
  w.intBox->SetValue(-3);
  EXPECT_TRUE(w.intBox->IsNegative());
  w.intBox->SetRange(0, 10);  // no sign where no value is below zero
  w.intBox->SetValue(0, true);
  EXPECT_FALSE(w.intBox->IsNegative());
  EXPECT_STREQ(w.intBox->edit->Text(), "0");
}

TEST_F(VCont, CountBoxesStepClampAndParse) {
  // Four pixels in from the right edge lies the column of arrows: y = 4 hits the upper one and y =
  // 20 the lower one of a box 24 high.
  int32_t ax = w.intBox->rect.width - 4;
  vtest::Click(w.intBox, ax, 4);  // up: 7
  vtest::PumpUntilIdle();
  EXPECT_EQ(w.intBox->GetValue(), 7);
  EXPECT_EQ(w.rx.Count(vcont::ceCountUp, w.intBox), 1u);
  // The three clicks go from 7 to 9, then to 10 in a step cut short by the maximum, then nowhere.
  // Only a click that changes the value sends an event.
  for (int i = 0; i < 3; ++i) vtest::Click(w.intBox, ax, 4);
  vtest::PumpUntilIdle();
  EXPECT_EQ(w.intBox->GetValue(), 10);  // stops at the maximum
  EXPECT_EQ(w.rx.Count(vcont::ceCountUp, w.intBox), 3u);  // 9, 10, and no event at the end
  vtest::Click(w.intBox, ax, 20);  // down
  vtest::PumpUntilIdle();
  EXPECT_EQ(w.intBox->GetValue(), 8);
  w.intBox->edit->Select();
  w.intBox->edit->SelectAll();
  Type(w.intBox->edit, "3");
  EXPECT_EQ(w.intBox->GetValue(), 3);
  // The arrows send their own count events, not ceValueChanged, so the typed "3" is the first and
  // only change reported this way.
  EXPECT_EQ(w.rx.Count(vcont::ceValueChanged, w.intBox), 1u);
  Type(w.intBox->edit, "9");  // "39" is beyond the range: clamped
  EXPECT_EQ(w.intBox->GetValue(), 10);

  // Steps saturate even when the range spans the whole 64-bit type.
  w.intBox->SetRange(INT64_MIN, INT64_MAX);
  // With a step this large a plain sum would overflow, which is undefined for signed numbers. From
  // -5 the first step still fits (INT64_MAX - 5) and the second stops at the maximum; downwards
  // from 5 the second step stops at INT64_MIN.
  w.intBox->SetStep(INT64_MAX);
  w.intBox->SetValue(-5);
  w.intBox->StepBy(1);
  EXPECT_EQ(w.intBox->GetValue(), INT64_MAX - 5);
  w.intBox->StepBy(1);
  EXPECT_EQ(w.intBox->GetValue(), INT64_MAX);
  w.intBox->SetValue(5);
  w.intBox->StepBy(-1);
  EXPECT_EQ(w.intBox->GetValue(), 5 - INT64_MAX);
  w.intBox->StepBy(-1);
  EXPECT_EQ(w.intBox->GetValue(), INT64_MIN);

  // "-0" typed keeps its sign (the degrees of a declination above -1): the
  // change is reported, shown again as typed; a step or a set value drops it.
  w.intBox->SetRange(-89, 89);
  w.intBox->SetStep(1);
  w.intBox->SetValue(0);
  // The earlier typing in this test has already sent events, so the count is compared with this
  // baseline.
  const uint32_t before = w.rx.Count(vcont::ceValueChanged, w.intBox);
  w.intBox->edit->SelectAll();
  vtest::Key(w.intBox->edit, 0xBD, 0, '-');  // the minus key
  vtest::Key(w.intBox->edit, '0', 0, '0');
  vtest::PumpUntilIdle();
  EXPECT_EQ(w.intBox->GetValue(), 0);
  EXPECT_TRUE(w.intBox->IsNegative());
  EXPECT_EQ(w.rx.Count(vcont::ceValueChanged, w.intBox), before + 1);
  // Writes the field again from the stored value and sign, which proves that "-0" is remembered
  // and not merely left standing as typed.
  w.intBox->ShowValue();
  EXPECT_STREQ(w.intBox->edit->Text(), "-0");
  w.intBox->StepBy(1);
  EXPECT_EQ(w.intBox->GetValue(), 1);
  EXPECT_FALSE(w.intBox->IsNegative());
  w.intBox->SetValue(0, true);
  EXPECT_STREQ(w.intBox->edit->Text(), "-0");
  w.intBox->SetValue(0);
  EXPECT_FALSE(w.intBox->IsNegative());
  EXPECT_STREQ(w.intBox->edit->Text(), "0");
  w.intBox->SetValue(5, true);  // only a zero
  EXPECT_FALSE(w.intBox->IsNegative());

  w.cardBox->SetValue(0);
  EXPECT_EQ(w.cardBox->GetValue(), 1u);  // the minimum
  w.cardBox->edit->Select();
  w.cardBox->edit->SelectAll();
  Type(w.cardBox->edit, "-5");  // no sign in a cardinal box
  EXPECT_STREQ(w.cardBox->edit->Text(), "5");
  EXPECT_EQ(w.cardBox->GetValue(), 5u);

  // 1.9 plus the step 0.25 would be 2.15, beyond the maximum, so the box stops at 2 and shows it
  // with its two decimals.
  w.realBox->SetValue(1.9);
  w.realBox->StepBy(1);
  EXPECT_DOUBLE_EQ(w.realBox->GetValue(), 2.0);
  EXPECT_STREQ(w.realBox->edit->Text(), "2.00");
  // SetText puts the text in without any key, so TextTyped is called by hand to have it parsed. A
  // comma is accepted as the decimal sign.
  w.realBox->edit->SetText(31, "-1,5");
  w.realBox->TextTyped();
  EXPECT_DOUBLE_EQ(w.realBox->GetValue(), -1.5);
}

TEST_F(VCont, ListBoxMultipleSelection) {
  // Row n has its middle at 2 + (n - 1) * rh + rh / 2, the 2 being the frame above the first row.
  // This holds while the list isn't scrolled.
  int32_t rh = w.list->rowHeight;
  vtest::Click(w.list, 20, 2 + rh / 2);  // row 1
  vtest::PumpUntilIdle();
  EXPECT_EQ(w.list->GetSelected(), 1u);
  vtest::MouseDown(w.list, 20, 2 + 2 * rh + rh / 2);  // row 3 with Ctrl held
  vtest::PumpUntilIdle();
  vtest::MouseUp(w.list, 20, 2 + 2 * rh + rh / 2);
  vtest::PumpUntilIdle();
  // without modifier the click selects row 3 alone
  EXPECT_EQ(w.list->SelectedCount(), 1u);
  // Changes the status of this row alone: row 3 stays selected beside it, whereas a plain click
  // would have cleared it.
  w.list->SetSelectionStatus(1, 1);
  EXPECT_EQ(w.list->SelectedCount(), 2u);
  EXPECT_TRUE(w.list->GetSelectionStatus(3));
  EXPECT_GE(w.rx.Count(vcont::ceSelChanged, w.list), 2u);
  vtest::Key(w.list, 0x23);  // End
  vtest::PumpUntilIdle();
  EXPECT_EQ(w.list->current, 7u);
  EXPECT_TRUE(w.list->GetSelectionStatus(7));
  EXPECT_EQ(w.list->SelectedCount(), 1u);
  EXPECT_GT(w.list->top, 1u);  // scrolled to show it
  EXPECT_TRUE(w.list->RemoveElem(7));
  EXPECT_EQ(w.list->GetCount(), 6u);
  // The current row was the last one; when it is removed, the row now last becomes current.
  EXPECT_EQ(w.list->current, 6u);
  // Rows count from one, so 0 names no row and is refused.
  EXPECT_FALSE(w.list->RemoveElem(0));
}

// Shift with a moving key extends the selection from where it began, as the
// pick list's users select a run of images.
TEST_F(VCont, ListBoxShiftKeysExtendTheSelection) {
  const int32_t rh = w.list->rowHeight;
  // A click on start sets the fixed end of the selection, then the keys are sent with Shift. Rows
  // first to last must be selected and no others. In the last case the moving end goes 5, 4, 3
  // while 4 stays fixed, which leaves 3 to 4.
  struct Case {
    uint32_t start;
    std::vector<uint32_t> keys;
    uint32_t first, last;
  } cases[] = {
      {2, {0x23}, 2, 7},              // Shift+End
      {5, {0x24}, 1, 5},              // Shift+Home
      {2, {0x28, 0x28}, 2, 4},        // Shift+Down twice
      {4, {0x28, 0x26, 0x26}, 3, 4},  // down then back up past the start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    // The row's place on screen depends on the scroll position, top being the first row shown:
    // with top 1, row 5 lies 4 rows down. The assertion below catches a click that missed.
    vtest::Click(w.list, 20, 2 + int32_t(c.start - 1 - (w.list->top - 1)) * rh + rh / 2);
    vtest::PumpUntilIdle();
    ASSERT_EQ(w.list->current, c.start);
    for (uint32_t k : c.keys) vtest::Key(w.list, k, vcore::kShift);
    vtest::PumpUntilIdle();
    for (uint32_t row = 1; row <= w.list->GetCount(); ++row)
      EXPECT_EQ(bool(w.list->GetSelectionStatus(row)), row >= c.first && row <= c.last) << row;
    // Drops the extended selection and scrolls back up, so the next case starts clean with its
    // start row in view.
    vtest::Key(w.list, 0x24);  // Home alone: back to one row at the top
    vtest::PumpUntilIdle();
    EXPECT_EQ(w.list->SelectedCount(), 1u);
  }
}

TEST_F(VCont, TreeSelectionExpandAndIds) {
  int32_t rh = w.tree->rowHeight;
  // The second visible row; x = 80 is far enough right to hit the text and not the mark that opens
  // the branch.
  vtest::Click(w.tree, 80, 2 + rh + rh / 2);  // "Simulated"
  vtest::PumpUntilIdle();
  EXPECT_EQ(w.tree->GetSelectedId(), 11u);
  EXPECT_EQ(w.rx.Count(vcont::ceSelChanged, w.tree), 1u);
  vtest::Key(w.tree, 0x28);
  vtest::PumpUntilIdle();
  EXPECT_EQ(w.tree->GetSelectedId(), 12u);
  vcont::CTreeViewerTreeElem* cams = w.tree->FindItem(1);
  w.tree->Collapse(cams, 0);
  EXPECT_EQ(w.tree->GetSelectedId(), 1u);  // the selection moves out of the closed branch
  // With "Cameras" closed only the two top-level rows are left.
  EXPECT_EQ(w.tree->VisibleCount(), 2u);
  // Deleting an item takes its children with it. The selected item was this one, so nothing is
  // selected afterwards, which the tree reports as NoTreeId.
  w.tree->DeleteItem(cams);
  EXPECT_EQ(w.tree->FindItem(11), nullptr);
  EXPECT_EQ(w.tree->GetSelectedId(), vcont::NoTreeId);
}

TEST_F(VCont, TabStripShowsOnePage) {
  EXPECT_EQ(w.tab->GetSelected(), 1u);
  EXPECT_TRUE(w.page1->state & view::vsVisible);
  EXPECT_FALSE(w.page2->state & view::vsVisible);
  // The rectangle is relative to the tab, as the click's coordinates are, so it can be used
  // directly.
  vcom::CRect t2 = w.tab->TabRect(2);
  vtest::Click(w.tab, t2.left + 5, t2.top + 5);
  vtest::PumpUntilIdle();
  EXPECT_EQ(w.tab->GetSelected(), 2u);
  EXPECT_FALSE(w.page1->state & view::vsVisible);
  EXPECT_TRUE(w.page2->state & view::vsVisible);
  EXPECT_EQ(w.rx.Count(vtab::ceTabChanged, w.tab), 1u);

  // TabChanging is asked before a page changes, and returning 0 refuses it. Then SelectPage must
  // say so and page 1 must stay. This tab is never put in a window, so the test finishes and
  // deletes it itself.
  struct CKeepTab : vtab::CTab {
    BOOLEAN TabChanging(uint32_t) override { return 0; }
  };
  auto* keep = new CKeepTab;
  keep->Init(R(0, 0, 100, 60), 0, 16, 16);
  keep->AddPage(1, "A", nullptr, nullptr);
  keep->AddPage(1, "B", nullptr, nullptr);
  EXPECT_FALSE(keep->SelectPage(2));
  EXPECT_EQ(keep->GetSelected(), 1u);
  keep->Done();
  delete keep;
}

// 24 tabs on a strip far narrower than their row: they wrap onto rows inside
// the strip, the pages move below the last row, a click reaches the last tab
// and Ctrl+Tab goes through every one.
TEST(VContTabs, TabsThatDoNotFitWrapAndEveryOneIsReached) {
  auto* win = new vwin::CWindow();
  win->Init(R(30, 30, 320, 260), vwin::wsCaption | vwin::wsCloseBox, "Tabs");
  auto* tab = new vtab::CTab;
  tab->Init(R(0, 0, 300, 220), 0, 16, 16);
  // The tab fills the window's client area, so its final width comes from the window; the checks
  // below use its actual rectangle.
  tab->align = view::alClient;
  win->Register(tab);
  CReceiver rx;
  tab->SetReceiver(&rx);
  std::vector<vcont::CStaticText*> pages;
  for (int i = 1; i <= 24; ++i) {
    auto* p = new vcont::CStaticText;
    const std::string name = "image" + std::to_string(i) + ".fits";
    p->Init(R(0, 0, 10, 10), uint32_t(name.size()), name.c_str());
    pages.push_back(p);
    tab->AddPage(uint32_t(name.size()), name.c_str(), nullptr, p);
  }
  view::PBackground->Register(win);
  win->Show();
  tab->Select();
  vtest::PumpUntilIdle();
  // The lower edge of the lowest row of tabs. The page area, and the pages that started at 0, 0,
  // must begin at or below it.
  int32_t lowest = 0;
  for (uint32_t i = 1; i <= 24; ++i) {
    const vcom::CRect r = tab->TabRect(i);
    EXPECT_GE(r.left, 0) << i;
    EXPECT_LE(r.left + r.width, tab->rect.width) << i;
    lowest = std::max(lowest, r.top + r.height);
  }
  EXPECT_GT(lowest, 2 * tab->tabHeight);  // more than one row
  EXPECT_GE(tab->GetInterior().top, lowest);
  EXPECT_GE(pages[0]->rect.top, lowest);
  const vcom::CRect last = tab->TabRect(24);
  vtest::Click(tab, last.left + last.width / 2, last.top + last.height / 2);
  vtest::PumpUntilIdle();
  EXPECT_EQ(tab->GetSelected(), 24u);
  EXPECT_TRUE(pages[23]->state & view::vsVisible);
  std::vector<uint32_t> seen;
  // Starts at tab 24, so the first step wraps around to 1. After 24 steps the sorted visits must
  // be exactly 1 to 24: a tab skipped or visited twice would break the match.
  for (int k = 0; k < 24; ++k) {
    vtest::Key(tab, 0x09, vcore::kCtrl);
    vtest::PumpUntilIdle();
    seen.push_back(tab->GetSelected());
  }
  std::sort(seen.begin(), seen.end());
  for (uint32_t i = 1; i <= 24; ++i) EXPECT_EQ(seen[i - 1], i);
  EXPECT_EQ(tab->GetSelected(), 24u);
  EXPECT_EQ(vtest::LayoutReport(win), "");
  TCaptureFile shot;
  EXPECT_TRUE(shot.Take(win, "tabs-wrapped.png"));
  win->Done();
  tab->Done();
  delete tab;
  for (vcont::CStaticText* p : pages) {
    p->Done();
    delete p;
  }
  vtest::PumpUntilIdle(200);
}

TEST_F(VCont, ToolBoxButtonsCheckAndDisabledCommands) {
  vtool::TToolItem* find = w.tools->FindCommand(224);
  ASSERT_NE(find, nullptr);
  vtest::Click(w.tools, find->rect.left + 5, find->rect.top + 5);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(w.tools->IsCommandChecked(224));
  // Counts the command from any sender, as the filter is left out.
  EXPECT_EQ(w.rx.Count(224), 1u);
  vtool::TToolItem* open = w.tools->FindCommand(193);
  vtest::Click(w.tools, open->rect.left + 5, open->rect.top + 5);
  vtest::PumpUntilIdle();
  EXPECT_EQ(w.rx.Count(193), 0u);  // disabled
  w.tools->EnableCommand(193);
  // Presses the button without the mouse; once enabled, the command is sent like any other.
  EXPECT_TRUE(w.tools->PressCommand(193));
  EXPECT_EQ(w.rx.Count(193), 1u);
  EXPECT_STREQ(w.tools->HintAt(find->rect.left + 2, find->rect.top + 2), "Find");
  // The mouse resting on the item shows its hint as a help bubble just below
  // the pointer, as the desktop's tool tips are; a click closes it.
  vtest::MouseMove(w.tools, find->rect.left + 3, find->rect.top + 3);
  // The two waits, 200 and then 700 more, bracket the delay: no bubble after the first, one after
  // both.
  vtest::PumpFor(200);
  EXPECT_EQ(w.tools->hintBubble, nullptr);  // not yet: the mouse may be passing
  vtest::PumpFor(700);
  ASSERT_NE(w.tools->hintBubble, nullptr);
  EXPECT_STREQ(w.tools->hintBubble->text, "Find");
  // The pointer is 3 below the item's top. The bubble must start 10 to 30 below the pointer: low
  // enough not to lie under it, close enough to belong to it.
  EXPECT_GE(w.tools->hintBubble->rect.top, w.tools->rect.top + find->rect.top + 3 + 10);
  EXPECT_LE(w.tools->hintBubble->rect.top, w.tools->rect.top + find->rect.top + 3 + 30);
  EXPECT_LE(w.tools->hintBubble->rect.left, w.tools->rect.left + find->rect.left + 3 + 4);
  EXPECT_EQ(vtest::LayoutReport(w.win), "");
  // This click also presses the button again, hence the second 224 event below.
  vtest::Click(w.tools, find->rect.left + 5, find->rect.top + 5);
  vtest::PumpUntilIdle();
  EXPECT_EQ(w.tools->hintBubble, nullptr);
  EXPECT_EQ(w.rx.Count(224), 2u);
  // the separator makes a gap
  EXPECT_GE(find->rect.left - (open->rect.left + open->rect.width), 8);

  // a box made the way data views make theirs: no rectangle, then icons
  vtool::CToolBox bare;
  // This box lives on the stack and is never given Init; adding a button must make it tall enough
  // by itself, for an icon of 20 and at least 6 around it. Done is called before it goes out of
  // scope.
  bare.SetIconSize(20, 20);
  bare.AddButton(195, vstock::piSave, vstock::giSave, 4, "Save");
  EXPECT_GE(bare.rect.height, 26);
  bare.Done();

  vtest::Click(w.toolButton, 10, 10);
  vtest::PumpUntilIdle();
  ASSERT_EQ(w.rx.Count(11020, w.toolButton), 1u);
  // The last event recorded came from this click, and it must be a request, not just any command
  // type.
  EXPECT_EQ(w.rx.seen.back().type, vcore::evRequest);
}

TEST_F(VCont, SliderFollowsTheMouseAndKeys) {
  vtest::Click(w.slider, w.slider->rect.width - 5, 10);
  vtest::PumpUntilIdle();
  EXPECT_EQ(w.slider->GetValue(), 100);
  EXPECT_EQ(w.rx.Count(vcont::ceValueChanged, w.slider), 1u);
  vtest::Key(w.slider, 0x24);  // Home
  vtest::PumpUntilIdle();
  EXPECT_EQ(w.slider->GetValue(), 0);
}

TEST_F(VCont, BubbleClosesOnClickAndClearsItsHolder) {
  vbubble::CBubble* holder = new vbubble::CBubble;
  // The bubble is given the address of the very pointer the test holds. When it closes it sets
  // that pointer to null, so the test has nothing left to release.
  holder->holder = &holder;
  ASSERT_TRUE(holder->Init(w.label, 20, 20, 40, "Hint text\nsecond line", 0));
  vtest::PumpUntilIdle();
  // The text has a line break, so the bubble must be at least two text lines high.
  EXPECT_GT(holder->rect.height, 2 * vgr::GetTextD(vfont::DefaultFont) - 1);
  vtest::Click(holder, 5, 5);
  vtest::PumpUntilIdle();
  EXPECT_EQ(holder, nullptr);
}

// Colour distance of two 0x00BBGGRR values.
int Dist(uint32_t a, uint32_t b) {
  // Adds up the differences of the three channels, from 0 for equal colours to 765 for black
  // against white. The top byte is ignored, so At's value for a place outside the picture compares
  // as white.
  int d = 0;
  for (int s = 0; s < 24; s += 8) d += std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF));
  return d;
}

// The capture decoded once; colours as 0x00BBGGRR like vtest::PixelAt.
struct Capture {
  // Starts zeroed because the destructor frees it even when Load failed or was never called.
  vimage::TDecodedPicture pic{};
  // Where the client area begins in the picture. It must be set after Load, from
  // ClientOffsetInCapture; until then At reads from the picture's own corner.
  vcom::TPoint off{0, 0};
  // Accepts only 8-bit pictures with three channels, because At steps through the pixels three
  // bytes at a time.
  bool Load(const std::string& png) {
    vstream::CFileStream f;
    if (!f.Open(uint32_t(png.size()), png.c_str(), vstream::omRead)) return false;
    char err[256];
    bool ok = vimage::LoadPicture(&f, &pic, sizeof err - 1, err) && pic.bits == 8 && pic.channels == 3;
    f.Close();
    return ok;
  }
  ~Capture() { vimage::FreePicture(&pic); }
  // Red is the first byte and goes into the lowest one. In a picture 500 wide, x = 10, y = 2 is
  // pixel 1010, at byte 3030. A place outside gives 0xFFFFFFFF, which no colour can equal since a
  // colour's top byte is 0.
  uint32_t At(int32_t x, int32_t y) const {  // client coordinates
    x += off.x;
    y += off.y;
    if (x < 0 || y < 0 || uint32_t(x) >= pic.width || uint32_t(y) >= pic.height) return 0xFFFFFFFF;
    const uint8_t* p = pic.pixels + (uint64_t(y) * pic.width + uint32_t(x)) * 3;
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
  }
  // The start sum 766 is one above white's 765, so the first pixel already counts. A place outside
  // the picture sums like white and can win only over nothing darker.
  uint32_t Darkest(const vcom::CRect& r) const {
    uint32_t best = 0xFFFFFF;
    int bestSum = 3 * 255 + 1;
    for (int y = r.top; y < r.top + r.height; ++y)
      for (int x = r.left; x < r.left + r.width; ++x) {
        uint32_t c = At(x, y);
        int s = int(c & 0xFF) + int((c >> 8) & 0xFF) + int((c >> 16) & 0xFF);
        if (s < bestSum) {
          bestSum = s;
          best = c;
        }
      }
    return best;
  }
  // Starts at -1, so that even black counts. Places outside the picture must be skipped here, as
  // they would pass for white and win every time.
  uint32_t Lightest(const vcom::CRect& r) const {
    uint32_t best = 0;
    int bestSum = -1;
    for (int y = r.top; y < r.top + r.height; ++y)
      for (int x = r.left; x < r.left + r.width; ++x) {
        uint32_t c = At(x, y);
        if (c == 0xFFFFFFFF) continue;
        int s = int(c & 0xFF) + int((c >> 8) & 0xFF) + int((c >> 16) & 0xFF);
        if (s > bestSum) {
          bestSum = s;
          best = c;
        }
      }
    return best;
  }
};

// Brightness from 0 to 765. The tests write limits as three times a channel value: 3 * 90 means an
// average of 90 per channel.
int Sum(uint32_t c) { return int(c & 0xFF) + int((c >> 8) & 0xFF) + int((c >> 16) & 0xFF); }

// The dark look for one test; the light look is back afterwards whatever happens.
struct TDarkLook {
  TDarkLook() { Switch(0); }
  ~TDarkLook() { Switch(1); }
  // The mode must be set first, since the screen parameters and the look of the views are worked
  // out after it. Windows already open still need an InvalidateView to be painted anew.
  static void Switch(BOOLEAN light) {
    vcore::LightMode = light;
    vcore::InitScreenParams();
    vcore::CustomizeViewsLook();
    vtest::PumpUntilIdle();
  }
};

TEST_F(VCont, CaptureShowsEveryControlInItsPlace) {
  w.check->SetCheck(1);
  w.list->SetSelected(2);
  w.win->InvalidateView();
  vtest::PumpUntilIdle();
  TCaptureFile shot;
  ASSERT_TRUE(shot.Take(w.win, "controls.png"));
  Capture cap;
  ASSERT_TRUE(cap.Load(shot.png));
  cap.off = vtest::ClientOffsetInCapture(w.win);
  ASSERT_GE(cap.pic.width, 480u);
  ASSERT_GE(cap.pic.height, 300u);
  auto at = [&](const view::CView* v, int32_t x, int32_t y) { return cap.At(v->rect.left + x, v->rect.top + y); };
  // A spot near the label's right edge, beyond the end of its text, so it shows the ground only.
  uint32_t paper = at(w.label, w.label->rect.width - 2, 2);
  EXPECT_EQ(paper, cap.At(w.label->rect.left + w.label->rect.width + 4, 2));  // controls sit on the face
  // text is drawn: dark pixels in the label, the button and the edit box
  EXPECT_GT(Dist(cap.Darkest(w.label->rect), paper), 300);
  vcom::CRect editInner = w.edit->rect;
  editInner.Init(editInner.left + 4, editInner.top + 4, 30, editInner.height - 8);
  EXPECT_GT(Dist(cap.Darkest(editInner), 0xFFFFFF), 300);
  // the edit field is white inside, unlike the face around it
  uint32_t field = at(w.edit, w.edit->rect.width - 8, w.edit->rect.height / 2);
  EXPECT_LT(Dist(field, 0xFFFFFF), 20);
  EXPECT_GT(Dist(field, paper), 10);
  // the list's selected row is highlighted, its other rows are not
  int32_t rh = w.list->rowHeight;
  // Both probes lie 30 from the right edge, away from the short file names, so they compare the
  // rows' grounds and not letters.
  uint32_t row2 = at(w.list, w.list->rect.width - 30, 2 + rh + rh / 2);
  uint32_t row4 = at(w.list, w.list->rect.width - 30, 2 + 3 * rh + rh / 2);
  EXPECT_GT(Dist(row2, row4), 60);
  // the shaded line differs from the face on its line
  bool lineSeen = false;
  // Looks at all four rows of the control's height, as the line may be drawn on any of them.
  for (int y = 0; y < 4; ++y)
    if (Dist(at(w.line, 200, y), paper) > 30) lineSeen = true;
  EXPECT_TRUE(lineSeen);
  // the checked box has dark marks inside its square, the button its text
  vcom::CRect box = w.check->rect;
  // Only the left 18 pixels, so that the caption's dark letters can't pass for the mark.
  box.Init(box.left, box.top + 2, 18, box.height - 4);
  EXPECT_GT(Dist(cap.Darkest(box), paper), 250);
  vcom::CRect face = w.button->rect;
  face.Init(face.left + 4, face.top + 4, face.width - 8, face.height - 8);
  EXPECT_GT(Dist(cap.Darkest(face), paper), 300);
  // the tab titles are drawn above the page
  vcom::CRect t1 = w.tab->TabRect(1);
  // Tab rectangles are relative to the tab, while the capture is read in client coordinates.
  t1.Move(w.tab->rect.left, w.tab->rect.top);
  EXPECT_GT(Dist(cap.Darkest(t1), paper), 300);
}

TEST_F(VCont, DarkLookCaptureKeepsTextLegibleOnADarkFace) {
  w.check->SetCheck(1);
  w.list->SetSelected(2);
  TCaptureFile shot;
  {
    // Dark only for the capture. The probes read the saved picture, so they can run after the
    // light look is back.
    TDarkLook dark;
    w.win->InvalidateView();
    vtest::PumpUntilIdle();
    ASSERT_TRUE(shot.Take(w.win, "controls-dark.png"));
  }
  EXPECT_TRUE(vcore::LightMode);
  Capture cap;
  ASSERT_TRUE(cap.Load(shot.png));
  cap.off = vtest::ClientOffsetInCapture(w.win);
  auto inner = [](const view::CView* v, int32_t dx, int32_t dy, int32_t wd, int32_t ht) {
    vcom::CRect r;
    r.Init(v->rect.left + dx, v->rect.top + dy, wd, ht);
    return r;
  };
  // A spot beside the label where no control lies, so it gives the window's face.
  uint32_t face = cap.At(w.label->rect.left + w.label->rect.width + 4, 2);
  EXPECT_LT(Sum(face), 3 * 90) << std::hex << face;
  // Each place where text is drawn has a dark ground and light text on it.
  struct TProbe {
    const char* what;
    vcom::CRect r;
  } probes[] = {
      {"label", w.label->rect},
      {"edit", inner(w.edit, 4, 4, 30, w.edit->rect.height - 8)},
      {"combo", inner(w.combo, 4, 4, 50, w.combo->rect.height - 8)},
      {"check", inner(w.check, 22, 2, w.check->rect.width - 24, w.check->rect.height - 4)},
      {"button", inner(w.button, 4, 4, w.button->rect.width - 8, w.button->rect.height - 8)},
      {"count box", inner(w.intBox, 3, 3, 20, w.intBox->rect.height - 6)},
      {"list row", inner(w.list, 4, 2 + 3 * w.list->rowHeight, 60, w.list->rowHeight)},
      {"tree", inner(w.tree, 16, 2, 80, 16)},
  };
  // The magnifier's outline shows on the dark face too.
  vtool::TToolItem* find = w.tools->FindCommand(224);
  ASSERT_NE(find, nullptr);
  vcom::CRect icon = find->rect;
  icon.Move(w.tools->rect.left, w.tools->rect.top);
  for (const TProbe& p : probes) {
    // In the dark look the ground is the darkest colour of a region and the text the lightest, the
    // reverse of the light test.
    uint32_t ground = cap.Darkest(p.r), text = cap.Lightest(p.r);
    EXPECT_LT(Sum(ground), 3 * 90) << p.what << " ground " << std::hex << ground;
    EXPECT_GT(Sum(text), 3 * 170) << p.what << " text " << std::hex << text;
    EXPECT_GT(Dist(text, ground), 300) << p.what;
  }
  int inked = 0;
  for (int y = icon.top; y < icon.top + icon.height; ++y)
    for (int x = icon.left; x < icon.left + icon.width; ++x)
      if (Sum(cap.At(x, y)) > Sum(face) + 300) ++inked;
  EXPECT_GE(inked, 80) << inked;  // ring and handle, not only the glass
  // The inside of the edit field is dark too, not a light box on the face.
  uint32_t field = cap.At(w.edit->rect.left + w.edit->rect.width - 8, w.edit->rect.top + w.edit->rect.height / 2);
  EXPECT_LT(Sum(field), 3 * 90) << std::hex << field;
  // Back in the light look the face is light again.
  w.win->InvalidateView();
  vtest::PumpUntilIdle();
  EXPECT_GT(Sum(vtest::PixelAt(w.win, w.label->rect.left + w.label->rect.width + 4, 2)), 3 * 180);
}

// A disabled button, check box and combo box look disabled in both looks:
// their text stands out less from the face than it does enabled.
TEST_F(VCont, DisabledButtonsCheckBoxesAndCombosAreDrawnGreyedInBothLooks) {
  auto inner = [](const view::CView* v, int32_t dx, int32_t dy, int32_t wd, int32_t ht) {
    vcom::CRect r;
    r.Init(v->rect.left + dx, v->rect.top + dy, wd, ht);
    return r;
  };
  struct TKind {
    const char* what;
    view::CView* control;
    vcom::CRect text;  // where the caption is drawn
  } kinds[] = {
      {"button", w.button, inner(w.button, 4, 4, w.button->rect.width - 8, w.button->rect.height - 8)},
      {"check box", w.check, inner(w.check, 22, 2, w.check->rect.width - 24, w.check->rect.height - 4)},
      {"combo box", w.combo, inner(w.combo, 4, 4, 50, w.combo->rect.height - 8)},
  };
  // The strongest difference from the ground (the text region's corner) in the text.
  auto contrast = [](const Capture& cap, const vcom::CRect& r) {
    // Relies on each text region's top left corner being free of letters.
    const uint32_t ground = cap.At(r.left, r.top);
    int most = 0;
    for (int y = r.top; y < r.top + r.height; ++y)
      for (int x = r.left; x < r.left + r.width; ++x) most = std::max(most, Dist(cap.At(x, y), ground));
    return most;
  };
  for (BOOLEAN light : {1, 0}) {
    // Its constructor switches to dark, which the next line overrides as needed; what counts is
    // the destructor, which brings back the light look even when an assertion leaves the test
    // early.
    TDarkLook restore;  // the light look comes back at the end of each round
    TDarkLook::Switch(light);
    // Indexed by disabled (0 or 1) and then by the control's place in kinds.
    int seen[2][3] = {};
    for (int disabled = 0; disabled < 2; ++disabled) {
      for (const TKind& k : kinds) k.control->SetEnabled(!disabled);
      w.win->InvalidateView();
      vtest::PumpUntilIdle();
      TCaptureFile shot;
      const std::string name = std::string(disabled ? "controls-disabled" : "controls-enabled") + (light ? "" : "-dark");
      ASSERT_TRUE(shot.Take(w.win, (name + ".png").c_str()));
      Capture cap;
      ASSERT_TRUE(cap.Load(shot.png));
      cap.off = vtest::ClientOffsetInCapture(w.win);
      for (int i = 0; i < 3; ++i) seen[disabled][i] = contrast(cap, kinds[i].text);
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_GT(seen[0][i], 250) << kinds[i].what << (light ? " light" : " dark");
      // The disabled text may keep less than 70 percent of the enabled contrast, compared in whole
      // numbers: with 400 enabled, 279 passes and 280 doesn't.
      EXPECT_LT(seen[1][i] * 10, seen[0][i] * 7)
          << kinds[i].what << (light ? " light" : " dark") << ": enabled " << seen[0][i] << ", disabled " << seen[1][i];
    }
    // The second round starts by capturing the controls enabled, and later rounds must not inherit
    // the greyed state.
    for (const TKind& k : kinds) k.control->SetEnabled(TRUE);
  }
}

// A group frame over a background view with a check box inside it.
struct FramedGroup {
  vwin::CWindow* win = nullptr;
  CProbeView* back = nullptr;
  vcont::CGroupFrame* frame = nullptr;
  vcont::CCheckBox* check = nullptr;
  void Make() {
    win = new vwin::CWindow();
    win->Init(R(60, 60, 240, 120), vwin::wsCaption | vwin::wsCloseBox, "Group");
    // Registered first, so that it lies under the frame and the check box, and anything the frame
    // leaves unpainted shows this view.
    back = new CProbeView();
    back->Init(R(0, 0, 240, 100));
    win->Register(back);
    frame = new vcont::CGroupFrame;
    frame->Init(R(10, 10, 200, 60));
    win->Register(frame);
    check = new vcont::CCheckBox;
    check->Init(R(20, 24, 150, 22), 9, "Debayer", 0, 0);
    win->Register(check);
    view::PBackground->Register(win);
    win->Show();
    check->Select();
    vtest::PumpUntilIdle();
  }
  // The same order as ControlWindow's Drop: the window is finished first, then each view gets Done
  // and is deleted.
  void Drop() {
    win->Done();
    for (view::CView* v : {static_cast<view::CView*>(check), static_cast<view::CView*>(frame),
                           static_cast<view::CView*>(back)}) {
      v->Done();
      delete v;
    }
    vtest::PumpUntilIdle(200);
  }
};

TEST(GroupFrame, PaintsOnlyItsOutlineInBothLooks) {
  FramedGroup g;
  g.Make();
  auto probe = [&](const char* look) {
    SCOPED_TRACE(look);
    // The colour has to be read anew in each look. The mask drops the top byte, so that it can
    // equal a pixel exactly.
    g.back->paper = vcore::WindowsColor[15] & 0xFFFFFFu;
    g.check->SetCheck(1);
    g.win->InvalidateView();
    vtest::PumpUntilIdle();
    // A paint of the frame alone must leave the controls it encloses alone.
    g.frame->InvalidateView();
    vtest::PumpUntilIdle();
    const uint32_t face = g.back->paper;
    const vcom::TPoint o = vtest::ViewOrigin(g.frame);
    // The largest distance from the face within a rectangle relative to the frame. Above 24 means
    // something is drawn there; 0 means that every pixel is exactly the face colour.
    auto far = [&](int32_t x0, int32_t y0, int32_t w, int32_t h) {
      int most = 0;
      for (int32_t y = y0; y < y0 + h; ++y)
        for (int32_t x = x0; x < x0 + w; ++x) most = std::max(most, Dist(vtest::PixelAt(g.win, o.x + x, o.y + y), face));
      return most;
    };
    // The frame is 200 by 60, so the four strips are its outer three pixels: y from 57 is the
    // bottom and x from 197 the right side.
    EXPECT_GT(far(20, 0, 160, 3), 24);   // top
    EXPECT_GT(far(20, 57, 160, 3), 24);  // bottom
    EXPECT_GT(far(0, 10, 3, 40), 24);    // left
    EXPECT_GT(far(197, 10, 3, 40), 24);  // right
    // inside: the background as it was painted, and the check mark on top
    EXPECT_EQ(far(60, 5, 100, 8), 0);
    // To the right of the check box, which ends at x = 160 in the frame's coordinates; the area
    // checked before it ends just above the box.
    EXPECT_EQ(far(170, 40, 20, 12), 0);
    const vcom::TPoint c = vtest::ViewOrigin(g.check);
    int mark = 0;
    for (int32_t y = 4; y < 18; ++y)
      for (int32_t x = 1; x < 16; ++x) mark = std::max(mark, Dist(vtest::PixelAt(g.win, c.x + x, c.y + y), face));
    EXPECT_GT(mark, 200);
  };
  probe("light");
  {
    TDarkLook dark;
    probe("dark");
  }
  g.Drop();
}

TEST(GroupFrame, TakesNoClickNorFocusAndIsCheckedForControlsOnItsOutline) {
  FramedGroup g;
  g.Make();
  EXPECT_EQ(vtest::LayoutReport(g.win), "");
  // On the outline and in the empty inside the click reaches the view under it.
  const uint32_t downs = g.back->CountType(vcore::evButtonDown);
  // x = 1 is on the outline and 180, 50 in the empty inside. Both presses must be counted by the
  // view beneath.
  vtest::Click(g.frame, 1, 30);
  vtest::Click(g.frame, 180, 50);
  vtest::PumpUntilIdle();
  EXPECT_EQ(g.back->CountType(vcore::evButtonDown), downs + 2);
  EXPECT_FALSE(g.frame->IsSelected());
  // The enclosed control still gets its clicks; Tab never stops at the frame.
  vtest::Click(g.check, 8, 11);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(g.check->GetCheck());
  vtest::Key(g.check, 0x09);
  vtest::PumpUntilIdle();
  EXPECT_FALSE(g.frame->IsSelected());
  // A control lying on the outline hides part of it.
  g.check->NewRect(R(20, 0, 150, 22));
  // The check box now covers y 0 to 22 and the frame's top line is at y = 10, so the layout report
  // must name an overlap, though it was silent while the box lay wholly inside.
  EXPECT_NE(vtest::LayoutReport(g.win).find("overlap"), std::string::npos);
  g.Drop();
}

}  // namespace

// An edit box half scrolled out of its panel's view draws its text only in
// the part that shows: nothing below the scroller.
TEST(VContEdit, TextStaysInsideAScrollerThatShowsPartOfTheBox) {
  TViewsApp app;
  auto* w = new vwin::CWindow();
  w->InitClient(R(10, 10, 220, 100), vwin::wsCaption | vwin::wsCloseBox, "Scrolled edit");
  w->winFlags |= vwin::wfFitted;
  auto* panel = new view::CNodeView();
  panel->Init(R(0, 0, 200, 200));
  auto* edit = new vcont::CEditBox();
  edit->Init(R(0, 30, 150, 22), 40, "WWWWWWWWWWWW");
  panel->Register(edit);
  auto* scroller = new view::CScroller();
  // The scroller shows 40 pixels of a panel 200 high. The edit box covers y 30 to 52 of it, so
  // only its upper 10 pixels are in view.
  scroller->InitScroller(R(10, 10, 200, 40), panel, 2);
  w->Register(scroller);
  view::PBackground->Register(w);
  w->Show();
  vtest::PumpUntilIdle();
  // Typing repaints the box.
  vtest::Click(edit, 20, 4);
  vtest::Key(edit, 'W', 0, 'W');
  vtest::PumpUntilIdle();
  const vcom::TPoint o = vtest::ViewOrigin(scroller);
  // A spot well below the scroller gives the plain window background to compare with.
  const uint32_t background = vtest::PixelAt(w, o.x + 100, o.y + 70);
  uint32_t differing = 0;
  // Starts just below the scroller's 40 and passes the box's lower edge at 52, so it covers where
  // the hidden part would appear if it were painted.
  for (int32_t y = 41; y < 56; ++y)
    for (int32_t x = 4; x < 140; ++x)
      if (vtest::PixelAt(w, o.x + x, o.y + y) != background) ++differing;
  EXPECT_EQ(differing, 0u) << "text drawn below the scroller";
  // Takes the panel away from the scroller before the window is finished, as the test releases the
  // panel itself.
  scroller->content = nullptr;
  w->Done();
  view::Release(edit);
  view::Release(panel);
  view::Release(scroller);
  vtest::PumpUntilIdle();
}

namespace {

// The columns of a client rectangle that hold ink darker than the paper by
// far, and the reddest pixel's red excess over its green and blue.
struct TInk {
  // -1 means that no ink was found; callers test first for that.
  int32_t first = -1, last = -1;
  // The lowest excess possible, so the first pixel read always replaces it.
  int32_t red = -255;
};
// Goes column by column from the left, so first is set once and last keeps moving right. Ink is a
// channel sum below 300. The red excess is taken from all pixels: pure red gives 255 and any grey
// gives 0.
TInk InkIn(vwin::CWindow* w, const vcom::CRect& r) {
  TInk ink;
  for (int32_t x = r.left; x < r.left + r.width; ++x)
    for (int32_t y = r.top; y < r.top + r.height; ++y) {
      const uint32_t c = vtest::PixelAt(w, x, y);
      const int32_t red = int32_t(c & 0xFF), green = int32_t((c >> 8) & 0xFF), blue = int32_t((c >> 16) & 0xFF);
      ink.red = std::max(ink.red, red - std::max(green, blue));
      if (red + green + blue < 300) {
        if (ink.first < 0) ink.first = x;
        ink.last = x;
      }
    }
  return ink;
}

}  // namespace

TEST(VContLook, TreeItemsTakeTheirOwnColourAndFontAndIconButtonsShowTheirCaption) {
  TViewsApp app;
  auto* win = new vwin::CWindow();
  win->Init(R(30, 30, 360, 220), vwin::wsCaption | vwin::wsCloseBox, "Looks");
  auto* tree = new vcont::CTreeViewer;
  tree->Init(R(8, 8, 340, 110));
  win->Register(tree);
  // Two rows with the same text, so a difference in width can only come from the font.
  const char* same = "Camera: Rig Camera";
  vcont::CTreeViewerTreeElem* bold = tree->AddText(nullptr, 1, 40, same, nullptr, nullptr, nullptr);
  bold->font = vfont::CaptionFont;
  vcont::CTreeViewerTreeElem* plain = tree->AddText(nullptr, 2, 40, same, nullptr, nullptr, nullptr);
  vcont::CTreeViewerTreeElem* red = tree->AddText(nullptr, 3, 40, "R (offset 0)", nullptr, nullptr, nullptr);
  red->textColor = 0xFF0000FFu;  // opaque red
  vcont::CTreeViewerTreeElem* grey = tree->AddText(nullptr, 4, 40, "R (offset 0)", nullptr, nullptr, nullptr);
  // The font and the colour were written straight into the elements, so the tree is told of the
  // change here.
  tree->TreeChanged();
  auto* captioned = new vcont::CIconButton;
  captioned->Init(R(8, 130, 140, 26), 11046, vstock::piOpen, vstock::giOpen, 12, "Scan Cameras");
  // The caption comes from this call alone. Both buttons get the same words in Init, yet the one
  // without SetText must show just its icon.
  captioned->SetText(12, "Scan Cameras");
  win->Register(captioned);
  auto* bare = new vcont::CIconButton;
  bare->Init(R(160, 130, 140, 26), 11045, vstock::piOpen, vstock::giOpen, 12, "Scan Cameras");
  win->Register(bare);
  view::PBackground->Register(win);
  win->Show();
  vtest::PumpUntilIdle();
  EXPECT_EQ(vtest::LayoutReport(win), "");
  TCaptureFile shot;
  ASSERT_TRUE(shot.Take(win, "looks.png"));

  // Turns an element's rectangle from the tree's coordinates into the window's. It uses EXPECT
  // because an ASSERT can't stand in a function that returns a value.
  auto rowOf = [&](vcont::CTreeViewerTreeElem* e) {
    vcom::CRect r;
    EXPECT_TRUE(tree->GetItemRect(e, TRUE, &r));
    const vcom::TPoint o = vtest::ViewOrigin(tree);
    r.Move(o.x, o.y);
    return r;
  };
  const TInk b = InkIn(win, rowOf(bold)), p = InkIn(win, rowOf(plain));
  ASSERT_GE(b.first, 0);
  ASSERT_GE(p.first, 0);
  EXPECT_GT(b.last - b.first, p.last - p.first + 4) << "the caption font is bolder and wider";
  EXPECT_GT(InkIn(win, rowOf(red)).red, 120) << "drawn in its own colour";
  EXPECT_LT(InkIn(win, rowOf(grey)).red, 40) << "the tree's colour";

  // The caption stands right of the icon; without one the icon is alone.
  const int32_t iconRight = vcont::kIconCaptionGap + vstock::piOpen->width + vcont::kIconCaptionGap;
  // The area from the icon's right gap to 4 short of the button's edge, where only caption letters
  // can leave ink.
  auto rightOfIcon = [&](vcont::CIconButton* button) {
    const vcom::TPoint o = vtest::ViewOrigin(button);
    return R(o.x + iconRight, o.y + 4, button->rect.width - iconRight - 4, button->rect.height - 8);
  };
  const TInk c = InkIn(win, rightOfIcon(captioned));
  EXPECT_GT(c.last - c.first, 40) << "the caption's letters";
  const vcom::TPoint o = vtest::ViewOrigin(bare);
  // Without a caption the icon is centred, so its right edge is half the button plus half the
  // icon; 2 more keeps clear of its edge.
  const int32_t past = bare->rect.width / 2 + vstock::piOpen->width / 2 + 2;
  EXPECT_LT(InkIn(win, R(o.x + past, o.y + 4, bare->rect.width - past - 4, bare->rect.height - 8)).first, 0)
      << "no caption, only the centred icon";
  int32_t need = 0, high = 0;
  ASSERT_TRUE(vcont::NeededSize(captioned, &need, &high));
  EXPECT_GT(need, vstock::piOpen->width + vgr::GetPTextW(vfont::DefaultFont, 12, "Scan Cameras"));
  // A button without a caption has no needed size to report, so the call returns false.
  EXPECT_FALSE(vcont::NeededSize(bare, &need, &high));
  win->Done();
  for (view::CView* v : {static_cast<view::CView*>(tree), static_cast<view::CView*>(captioned),
                         static_cast<view::CView*>(bare)}) {
    v->Done();
    delete v;
  }
  vtest::PumpUntilIdle();
}
