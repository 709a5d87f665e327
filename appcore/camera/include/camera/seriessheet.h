// The grid of the imager's "Series" page: the data source over the series
// list. Table 1 is the root list; any other table handle is the address of a
// nested list, shown as a sub-table under column 1 of its holder's row.
#pragma once

#include <cstdint>

#include "series/serieslist.h"
#include "tablegrid/tablegrid.h"

namespace qcamtool {

class CSeriesSheet : public tablegrid::CSheetView {
 public:
  CSeriesList root;

  CSeriesSheet();
  void Done() override;

  // Describes the list's table (handle 1 for the root, none for its owner) and
  // those of its nested lists.
  void DescribeSeriesTable(CSeriesList* list, uint64_t owner);
  void DescribeSubSeries(uint32_t row, CSeriesList* nested, uint64_t owner);
  // After the root list changed wholesale.
  void Rebuild();
  CSeriesList* ListOf(uint64_t table);

  uint32_t DS_ReadRowsCount(uint64_t table) override;
  BOOLEAN DS_EditableCell(uint64_t table, uint32_t row, uint32_t column) override;
  BOOLEAN DS_ReadCellData(uint64_t table, uint32_t row, uint32_t column, uint32_t textHigh, char* text,
                          vgr::TIcon** icon, vfont::TFont** font, uint32_t* textColor, uint32_t* paperColor) override;
  BOOLEAN DS_AppendRow(uint64_t table) override;
  BOOLEAN DS_InsertRowNumber(uint64_t table, uint32_t row) override;
  BOOLEAN DS_DeleteRowNumber(uint64_t table, uint32_t row) override;
  BOOLEAN DS_CreateCellEditor(uint64_t table, uint32_t row, uint32_t column, view::CView** editor) override;
  void DS_DoneCellEditor(uint64_t table, uint32_t row, uint32_t column, view::CView** editor,
                         BOOLEAN cancel) override;
};

// Julian date (UTC) and local time.
void JDToLocal(double jd, SYSTEMTIME* local);
double LocalToJD(const SYSTEMTIME& local);

}  // namespace qcamtool
