// The "Create Image" dialog: a master frame (mean, median or mean of the
// median half of an image set) made on one worker thread.
#pragma once

#include <cstdint>

#include "imagesets/jobs.h"
#include "runlib/types.h"
#include "views/vcont.h"

namespace qimg {
class CPixels;
}
namespace qimgset {
class CPixelsListBox;
}

namespace qtool {

constexpr uint32_t cmCreateImage = 14004;

// The three ways of combining the set, in the order of the radios.
enum TMasterKind : uint32_t { mkMean = 0, mkMedian = 1, mkMedianHalf = 2 };

// One set operation of the set arithmetic into a new image (null when the
// set is empty or the run was cancelled).
qimg::CPixels* CreateMasterFrame(qimgset::CPixelsListBox* set, TMasterKind kind, BOOLEAN level, HWND job,
                                 const qimgset::TCancelByte* cancel);

class CBackgroundCreateImage : public qimgset::CJobWindow {
 public:
  vcont::CRadioButton* meanRadio = nullptr;
  vcont::CRadioButton* medianRadio = nullptr;
  vcont::CRadioButton* halfRadio = nullptr;
  vcont::CCheckBox* levelBox = nullptr;
  vcont::CComboBox* setCombo = nullptr;
  vcont::CButton* cancelButton = nullptr;
  qimg::CPixels* result = nullptr;  // one reference for the caller

  CBackgroundCreateImage();
  void Init();
  uint32_t Exec() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  DWORD Work() override;

 protected:
  void TakeControlValues() override;

 private:
  qimgset::CPixelsListBox* set_ = nullptr;
  TMasterKind kind_ = mkMean;
  BOOLEAN level_ = FALSE;
};

}  // namespace qtool
