// The date and time field.
#include "views/vcalcon.h"

#include <cstdio>
#include <cstring>

#include "runlib/os.h"
#include "vcont_util.h"
#include "win/clock.h"
#include "win/keys.h"

namespace vcalcon {

namespace {

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool Leap(uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, since it indexes the table directly. Valid tests the month before it
// calls this.
uint32_t DaysIn(uint32_t y, uint32_t m) {
  static const uint8_t d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && Leap(y) ? 29 : d[m - 1];
}

// Milliseconds and the day of the week are not checked.
bool Valid(const SYSTEMTIME& t) {
  return t.wYear >= 1601 && t.wYear <= 9999 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
         t.wDay <= DaysIn(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60;
}

}  // namespace

// high excludes the terminator, so text needs high + 1 bytes; longer output is cut. An invalid
// time yields an empty string, except that with high = 0 the buffer is left untouched.
BOOLEAN FormatDateTime(const SYSTEMTIME& t, uint32_t high, char* text) {
  if (!Valid(t)) {
    if (high) text[0] = 0;
    return FALSE;
  }
  char b[48];
  snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  snprintf(text, size_t(high) + 1, "%s", b);
  return TRUE;
}

BOOLEAN ParseDateTime(const char* text, SYSTEMTIME* out) {
  if (!text) return FALSE;
  while (*text == ' ') ++text;
  size_t n = strlen(text);
  while (n > 0 && text[n - 1] == ' ') --n;
  // Exactly the text form: "YYYY-MM-DD hh:mm:ss".
  static const char pattern[] = "dddd-dd-dd dd:dd:dd";
  // sizeof counts the terminator, so the trimmed text must be exactly 19 characters long.
  if (n != sizeof pattern - 1) return FALSE;
  // Checking each character first matters because sscanf alone would also take signs and blanks,
  // such as "+5" for a month.
  for (size_t i = 0; i < n; ++i)
    if (pattern[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != pattern[i]) return FALSE;
  unsigned y, mo, d, h, mi, s;
  if (sscanf(text, "%4u-%2u-%2u %2u:%2u:%2u", &y, &mo, &d, &h, &mi, &s) != 6) return FALSE;
  SYSTEMTIME t{};
  t.wYear = uint16_t(y), t.wMonth = uint16_t(mo), t.wDay = uint16_t(d);
  t.wHour = uint16_t(h), t.wMinute = uint16_t(mi), t.wSecond = uint16_t(s);
  if (!Valid(t)) return FALSE;
  // The day of the week follows the date.
  SYSTEMTIME w;
  // A round trip through the Julian date supplies the weekday, which the text does not contain.
  os::JDToSystemTime(os::SystemTimeToJD(t), &w);
  t.wDayOfWeek = w.wDayOfWeek;
  *out = t;
  return TRUE;
}

CDateTimePicker::CDateTimePicker() : edit(nullptr), time{} {}

void CDateTimePicker::Init(const vcom::CRect& r) {
  vcom::CRect rr = r;
  // A height of zero or less asks for one that fits the font.
  if (rr.height <= 0) rr.height = vcont::FontHeight(this) + 8;
  CView::Init(rr);
  edit = new vcont::CEditBox;
  vcom::CRect er;
  er.Init(0, 0, rr.width, rr.height);
  edit->Init(er, 31, "");
  // Makes the edit box report its changes to this control, where ReceiveEvent picks them up.
  edit->SetReceiver(this);
  Register(edit);
  GetLocalTime(&time);
  // The text form stops at seconds. Leftover milliseconds would make the memcmp in ReceiveEvent
  // see a change where there is none.
  time.wMilliseconds = 0;
  SetDateTime(time);
}

void CDateTimePicker::Done() {
  vcont::ReleaseChild(this, edit);
  CNodeViewControl::Done();
}

void CDateTimePicker::NewRect(const vcom::CRect& r) {
  CNodeViewControl::NewRect(r);
  // There is no edit box before Init has created it.
  if (edit) {
    vcom::CRect er;
    er.Init(0, 0, r.width, r.height);
    edit->NewRect(er);
  }
}

void CDateTimePicker::SetEnabled(BOOLEAN enabled) {
  CNodeViewControl::SetEnabled(enabled);
  if (edit) edit->SetEnabled(enabled);
}

void CDateTimePicker::SetDateTime(const SYSTEMTIME& t) {
  // An invalid time is ignored and the field keeps its old value.
  if (!Valid(t)) return;
  time = t;
  time.wMilliseconds = 0;
  char b[32];
  FormatDateTime(time, sizeof b - 1, b);
  if (edit) {
    // The cursor is put back after the text is replaced because Step uses it to choose the part;
    // repeated steps thus stay on the same part.
    const uint32_t at = edit->cursor;
    edit->SetText(uint32_t(strlen(b)), b);
    edit->cursor = edit->anchor = at < edit->length ? at : edit->length;
    edit->InvalidateView();
  }
}

void CDateTimePicker::GetDateTime(SYSTEMTIME* t) const { *t = time; }

uint32_t CDateTimePicker::GetTextString(uint32_t high, char* text) const {
  char b[32];
  FormatDateTime(time, sizeof b - 1, b);
  snprintf(text, size_t(high) + 1, "%s", b);
  return uint32_t(strlen(text));
}

void CDateTimePicker::Step(int32_t n) {
  // The part under the cursor: year 0-4, month 5-7, day 8-10, hour 11-13, minute 14-16, second 17-.
  const uint32_t c = edit ? edit->cursor : 0;
  const int part = c <= 4 ? 0 : c <= 7 ? 1 : c <= 10 ? 2 : c <= 13 ? 3 : c <= 16 ? 4 : 5;
  // Length of one step in days. The first two entries are unused, as years and months vary in
  // length and are handled separately.
  static const double unit[] = {0, 0, 1.0, 1.0 / 24, 1.0 / 1440, 1.0 / 86400};
  SYSTEMTIME t = time;
  if (part == 0 || part == 1) {
    // Months are counted from zero so that years carry over: January 2024 minus one is 24287,
    // which gives year 2023, remainder 11, so December.
    int32_t months = int32_t(t.wYear) * 12 + int32_t(t.wMonth) - 1 + (part == 0 ? 12 * n : n);
    t.wYear = uint16_t(months / 12);
    t.wMonth = uint16_t(months % 12 + 1);
    // The day is pulled back to the end of a shorter month, so 31 January 2024 plus one month
    // becomes 29 February.
    const uint32_t last = t.wYear >= 1 && t.wYear <= 9999 ? DaysIn(t.wYear, t.wMonth) : 28;
    if (t.wDay > last) t.wDay = uint16_t(last);
  } else {
    // The added half millisecond makes up for a floating-point result just below a full second,
    // which clearing the milliseconds would turn into the second before.
    os::JDToSystemTime(os::SystemTimeToJD(time) + n * unit[part] + 0.5 / 86400000.0, &t);
    t.wMilliseconds = 0;
  }
  // A step outside the years 1601 to 9999 changes nothing and raises no event.
  if (!Valid(t)) return;
  SetDateTime(t);
  MakeControlEvent(vcont::ceValueChanged);
}

void CDateTimePicker::ReceiveEvent(vcore::TEvent* e) {
  if ((e->type & vcore::evCommandMask) && e->code == vcont::ceValueChanged && e->data == edit) {
    StopEvent(e);
    SYSTEMTIME t;
    // While the typed text is incomplete or invalid, time keeps its last valid value and no event
    // goes out. The edit's own event is swallowed either way.
    if (ParseDateTime(edit->Text(), &t) && memcmp(&t, &time, sizeof t) != 0) {
      time = t;
      MakeControlEvent(vcont::ceValueChanged);
    }
    return;
  }
  if (!(state & view::vsDisabled) && vcont::IsKey(e)) {
    const uint32_t vk = vcont::KeyVK(e->code);
    if (vk == VK_UP || vk == VK_DOWN) {
      StopEvent(e);
      Step(vk == VK_UP ? 1 : -1);
      return;
    }
  }
  CNodeViewControl::ReceiveEvent(e);
}

}  // namespace vcalcon
