// Date and time entry: a field showing a local date and time as
// "YYYY-MM-DD hh:mm:ss". Typing a complete, valid text sets the time; the
// Up and Down keys step the part under the cursor (with carries). Every
// change sends {0x1000, 70, picker} to the receiver.
#pragma once

#include <cstdint>

#include "views/vcont.h"
#include "win/base.h"

namespace vcalcon {

// The text form, 19 characters; FALSE for a time out of range.
BOOLEAN FormatDateTime(const SYSTEMTIME& time, uint32_t high, char* text);
// Reads the text form (blanks around it allowed); FALSE unless it is a valid date and time.
BOOLEAN ParseDateTime(const char* text, SYSTEMTIME* time);

class CDateTimePicker : public vcont::CNodeViewControl {
 public:
  vcont::CEditBox* edit;
  SYSTEMTIME time;  // local; milliseconds 0

  CDateTimePicker();
  void Init(const vcom::CRect& r);
  void Done() override;
  void NewRect(const vcom::CRect& r) override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void SetEnabled(BOOLEAN enabled) override;
  // No event.
  void SetDateTime(const SYSTEMTIME& t);
  void GetDateTime(SYSTEMTIME* t) const;
  uint32_t GetTextString(uint32_t high, char* text) const;
  // The part under the cursor (0 year ... 5 second) by n with carries.
  void Step(int32_t n);
};

}  // namespace vcalcon
