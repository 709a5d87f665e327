// The date and time field: its text form, typing and stepping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testsupport/testsupport.h"
#include "views/vcalcon.h"
#include "views_fixture.h"
#include "vtest/vtest.h"

namespace {

// Counts value-changed commands, so a test can tell a change made by the user from one made by
// code.
class CCounter : public view::CEventHandler {
 public:
  int changes = 0;
  void ReceiveEvent(vcore::TEvent* e) override {
    // The type is tested first, so a code with the same number in an event of another kind isn't
    // counted.
    if ((e->type & vcore::evCommandMask) && e->code == vcont::ceValueChanged) {
      ++changes;
      StopEvent(e);
    }
  }
};

// Fields not named here, such as the weekday and milliseconds, stay zero from the empty
// initialiser.
SYSTEMTIME T(int y, int mo, int d, int h, int mi, int s) {
  SYSTEMTIME t{};
  t.wYear = uint16_t(y), t.wMonth = uint16_t(mo), t.wDay = uint16_t(d);
  t.wHour = uint16_t(h), t.wMinute = uint16_t(mi), t.wSecond = uint16_t(s);
  return t;
}

// One byte is held back for the ending zero, leaving 31 characters, ample for the 19 of a full
// date and time.
std::string Text(const vcalcon::CDateTimePicker* p) {
  char t[32];
  p->GetTextString(sizeof t - 1, t);
  return t;
}

TEST(DateTimeText, ReadsOnlyWholeValidDates) {
  struct Case {
    const char* text;
    bool ok;
    // For rejected texts this stays empty and is never compared, since the loop moves on before
    // formatting.
    const char* back;  // the text form of what was read
  } const cases[] = {
      {"2026-12-17 21:05:09", true, "2026-12-17 21:05:09"},
      {"  2024-02-29 00:00:00 ", true, "2024-02-29 00:00:00"},
      {"2023-02-29 00:00:00", false, ""},
      {"2026-13-01 00:00:00", false, ""},
      {"2026-12-17 24:00:00", false, ""},
      {"2026-12-17 21:05", false, ""},
      {"2026-12-17 21:05:09x", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SYSTEMTIME t{};
    EXPECT_EQ(bool(vcalcon::ParseDateTime(c.text, &t)), c.ok);
    if (!c.ok) continue;
    char b[32];
    // A failed format ends the test here, before b is read without having been filled.
    ASSERT_TRUE(vcalcon::FormatDateTime(t, sizeof b - 1, b));
    EXPECT_STREQ(b, c.back);
  }
  // Eight bytes hold seven characters and the ending zero, so the text stops after "2026-01" and
  // the call still reports success.
  char small[8];
  EXPECT_TRUE(vcalcon::FormatDateTime(T(2026, 1, 2, 3, 4, 5), sizeof small - 1, small));
  EXPECT_STREQ(small, "2026-01") << "cut to the buffer";
}

class Picker : public ::testing::Test {
 protected:
  TViewsApp app;
  vwin::CWindow* win = nullptr;
  vcalcon::CDateTimePicker* picker = nullptr;
  // As a fixture member it outlives the picker that sends to it, because TearDown deletes the
  // picker first.
  CCounter rx;
  void SetUp() override {
    win = new vwin::CWindow();
    vcom::CRect r;
    r.Init(30, 30, 260, 80);
    win->Init(r, vwin::wsCaption | vwin::wsCloseBox, "Until");
    picker = new vcalcon::CDateTimePicker;
    r.Init(8, 8, 180, 0);
    picker->Init(r);
    picker->SetReceiver(&rx);
    win->Register(picker);
    view::PBackground->Register(win);
    win->Show();
    win->Select();
    vtest::PumpUntilIdle();
  }
  void TearDown() override {
    // The layout is checked while the window and picker still exist; an empty report means nothing
    // was found.
    EXPECT_EQ(vtest::LayoutReport(win), "");
    win->Done();
    picker->Done();
    delete picker;
    vtest::PumpUntilIdle(200);
  }
};

TEST_F(Picker, TypedTextAndArrowKeysSetTheTime) {
  picker->SetDateTime(T(2026, 12, 31, 23, 59, 30));
  EXPECT_EQ(Text(picker), "2026-12-31 23:59:30");
  EXPECT_EQ(rx.changes, 0) << "setting is no change by the user";
  // Typing: only a whole valid text takes.
  vtest::Click(picker->edit, 6, 6);
  picker->edit->SelectAll();
  picker->edit->DeleteSelection();
  // These 18 characters are one short of a full text, so the old value stays and no change is
  // sent.
  picker->edit->TypeText("2027-01-15 08:00:0");
  vtest::PumpUntilIdle();
  EXPECT_EQ(Text(picker), "2026-12-31 23:59:30");
  EXPECT_EQ(rx.changes, 0);
  // The last digit completes the seconds as 07, and the whole typed text counts as one change.
  picker->edit->TypeText("7");
  vtest::PumpUntilIdle();
  EXPECT_EQ(Text(picker), "2027-01-15 08:00:07");
  EXPECT_EQ(rx.changes, 1);
  // Up and Down step the part under the cursor, with carries.
  struct Step {
    // An index into the text: 18 lies in the seconds, 15 in the minutes, 9 in the day, 6 in the
    // month and 2 in the year. Each step starts from the result of the one before, so their order
    // matters.
    uint32_t cursor;
    uint32_t vk;
    const char* want;
  } const steps[] = {
      {18, 0x28, "2027-01-15 08:00:06"},  // second down
      {15, 0x28, "2027-01-15 07:59:06"},  // minute down across the hour
      {9, 0x26, "2027-01-16 07:59:06"},   // day up
      {6, 0x28, "2026-12-16 07:59:06"},   // month down across the year
      {2, 0x26, "2027-12-16 07:59:06"},   // year up
  };
  for (const Step& s : steps) {
    // Cursor and anchor are set to the same place so that nothing is selected when the key
    // arrives.
    picker->edit->cursor = picker->edit->anchor = s.cursor;
    vtest::Key(picker->edit, s.vk);
    vtest::PumpUntilIdle();
    EXPECT_EQ(Text(picker), s.want);
  }
  // One change from typing plus five from the keys.
  EXPECT_EQ(rx.changes, 6);
  // The 31st stepped into a shorter month keeps to its last day.
  picker->SetDateTime(T(2027, 1, 31, 12, 0, 0));
  // Position 6 is in the month, so stepping up by 1 goes from January to February, where day 31
  // becomes 28 as 2027 is no leap year.
  picker->edit->cursor = picker->edit->anchor = 6;
  picker->Step(1);
  EXPECT_EQ(Text(picker), "2027-02-28 12:00:00");
  EXPECT_TRUE(vtest::CaptureWindow(win, testsupport::CaptureFile("datetime_picker.png").c_str()));
}

}  // namespace
