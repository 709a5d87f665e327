// A modal dialog asking for a name: "Name:" and a 63-character edit box whose
// text the caller fills before and reads after the run (OK answers 4).
#pragma once

#include <cstdint>

#include "views/vcont.h"
#include "views/vwin.h"

namespace qimgset {

class CGetNameDialog : public vwin::COKCancelDialog {
 public:
  vcont::CStaticText* Label;
  vcont::CEditBox* Edit;
  char Text[64];

  CGetNameDialog();
  void Init(uint32_t titleHigh, const char* title);
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
};

}  // namespace qimgset
