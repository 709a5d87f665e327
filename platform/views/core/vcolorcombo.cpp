// The combo box with coloured items.
#include "views/vcolorcombo.h"

#include "vcont_util.h"

namespace vcont {

// A colour travels in the item's data pointer: adding packs it there, reading unpacks it, and
// painting uses it as the text colour of the selected item.
uint32_t CColorComboBox::AddColorItem(uint32_t high, const char* text, uint32_t colour) {
  return AddItem(high, text, reinterpret_cast<void*>(uintptr_t(colour)));
}

uint32_t CColorComboBox::GetItemColour(uint32_t index) const {
  return uint32_t(reinterpret_cast<uintptr_t>(GetItemData(index)));
}

void CColorComboBox::PaintView(vgr::CDeviceContext* dc) {
  // Colour 0 means none, so an editable combo, an empty selection or a zero colour gets the base
  // class's painting.
  const uint32_t colour = edit ? 0 : GetItemColour(GetSelIndex());
  if (!colour) return CComboBox::PaintView(dc);
  const vgr::TGContext* g = GC(this);
  dc->SetGCPaperColor(g->paperColor);
  dc->Rectangle(0, 0, rect.width, rect.height);
  TControlLook l;
  InitLook(&l, this, cpComboBox, Local(this));
  l.text = GetItemText(GetSelIndex());
  l.textColor = colour;
  if (IsSelected()) l.state |= psFocused;
  PaintPart(dc, &l);
}

}  // namespace vcont
