// The dialog of the partial sums and medians: the image set that receives
// the results and the number of images in each group.
#pragma once

#include <cstdint>

#include "astrometry/dialogs.h"
#include "views/vcont.h"
#include "views/vwin.h"

namespace qimgset {
class CImageSet;
}

namespace qaddtool {

class CPartialSumParamDialog : public vwin::CWindow {
 public:
  qamtool::COwnedViews owned;
  vcont::CComboBox* setBox = nullptr;
  vcont::CIntegerCountBox* countBox = nullptr;
  BOOLEAN median = FALSE;
  // On OK: the chosen set (null when none was chosen) and the group size.
  qimgset::CImageSet* set = nullptr;
  uint32_t count = 0;

  // sum TRUE: the partial-sum variant, else the partial-median one.
  void Init(BOOLEAN sum);
  void ReceiveEvent(vcore::TEvent* event) override;
  void Done() override;
  uint32_t Exec() override;
};

}  // namespace qaddtool
