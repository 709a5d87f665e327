// A combo box whose items carry a text colour, shown in the box as the
// selected item's text and as each item's text in the drop-down list (the
// filter lists of the camera windows).
#pragma once

#include <cstdint>

#include "views/vcont.h"

namespace vcont {

// The item data holds the item's colour (0xAABBGGRR; 0: the box's own).
class CColorComboBox : public CComboBox {
 public:
  uint32_t AddColorItem(uint32_t high, const char* text, uint32_t colour);
  uint32_t GetItemColour(uint32_t index) const;
  uint32_t ItemColor(uint32_t index) const override { return GetItemColour(index); }
  void PaintView(vgr::CDeviceContext* dc) override;
};

}  // namespace vcont
