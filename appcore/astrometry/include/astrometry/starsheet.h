// The sheet of the active image's detected stars, one row per star in flux
// order, with the catalogue partner of matched stars; names are editable.
#pragma once

#include <cstdint>

#include "sheetdoc/sheetdoc.h"

namespace qcat {
class CStarTreeElem;
}
namespace qimg {
class CPixels;
}

namespace qamtool {

constexpr uint32_t StarColumns = 11;

class CStarSheet : public sheetdoc::CSheetDataView {
 public:
  uint8_t echo;  // a row selection centres the image view on its star

  CStarSheet();
  // The sheet with its table and eleven columns.
  void Init(const vcom::CRect& r);
  void DS_Notify(uint32_t code, uint64_t table, uint32_t row, uint32_t column) override;
  uint32_t DS_ReadRowsCount(uint64_t table) override;
  BOOLEAN DS_ReadDataString(uint64_t table, uint32_t row, uint32_t column, uint32_t high, char* text,
                            uint32_t* attribute, uint32_t* color) override;
  BOOLEAN DS_CreateCellEditor(uint64_t table, uint32_t row, uint32_t column, view::CView** editor) override;
  void DS_DoneCellEditor(uint64_t table, uint32_t row, uint32_t column, view::CView** editor,
                         BOOLEAN cancel) override;

  // The star of row (from 1) of the active image, null when none.
  static qcat::CStarTreeElem* StarOfRow(uint32_t row);
};

// The cell text of a star (columns 1 to 11); FALSE for other columns. The
// caller holds the image's lock.
BOOLEAN StarCellText(qimg::CPixels* image, qcat::CStarTreeElem* star, uint32_t column, uint32_t high, char* text);
// Copies at most high bytes of text, never cutting a UTF-8 character.
void CopyUTF8(uint32_t high, char* out, const char* text);

}  // namespace qamtool
