// The exposure series: a nested list of exposure items and its .qsf text file.
// Reading and writing need no GUI; they return a status and the message lines
// (separated by '\n') for the caller to show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "basetools/vlist.h"

namespace qcamtool {

class CSeriesList;

class CSeriesListElem final : public vlist::CBListElem {
 public:
  uint32_t expType = 1;  // 1 light, 2 flat, 3 dark, 4 bias
  double expTime = 1.0;  // seconds
  uint32_t filterIndex = 0;
  uint32_t binX = 1;
  uint32_t binY = 1;
  uint32_t repeatCount = 1;
  uint32_t repeatsDone = 0;  // run time
  double repeatUntil = 0.0;  // Julian date (UTC)
  char untilText[32] = {};   // repeatUntil as local time, for display
  BOOLEAN byCount = TRUE;    // FALSE: repeat until repeatUntil
  uint32_t position = 0;     // run time
  CSeriesList* nested = nullptr;  // owned: the element is a sub-series
};

class CSeriesList final : public vlist::CBList {
 public:
  uint32_t activeRow = 0;

  ~CSeriesList() { Clear(); }

  // Frees every element and, recursively, their nested lists.
  void Clear();
  // The cursor to the 1-based row, stepping from the active row; FALSE when
  // the row does not exist (the cursor then rests on the first or last).
  BOOLEAN SetActiveRow(uint32_t row);
  // A deep copy for a run; sub-series with empty nested lists are left out.
  void CopyFrom(CSeriesList* source);

  // The file as text; an empty series is an empty top-level list.
  std::string Format();
  // Reads a whole file's bytes into a new list that replaces this one only on
  // success; on failure the list is unchanged and message holds the lines of
  // the error (empty for a second line other than "list").
  BOOLEAN Parse(const char* data, size_t size, std::string* message);
  BOOLEAN Load(const char* path, std::string* message);
  // Written atomically: a failure leaves the old file.
  BOOLEAN Save(const char* path, std::string* message);
};

// Nesting deeper than this is refused when reading, as in the editor.
inline constexpr int kMaxSeriesDepth = 32;

// The until text of a Julian date (local date and time). The views layer puts
// the date-time picker's text in place; without it a plain local time is used.
using TUntilTextFormatter = void (*)(double jd, char* text, uint32_t capacity);
void SetUntilTextFormatter(TUntilTextFormatter formatter);
void FormUntilText(double jd, char* text, uint32_t capacity);

// The series walk, one exposure item per call: hands out the item's frame
// type, time, filter and binning and appends its description ("Item 1 of 2
// [ Exposure 1 of 3 ( Light, R, 1x1, 2.0 ) ]") to status. FALSE when the list
// has no current element. finished: the item handed out was the list's last
// (its cursor has run off the end). Every element runs at least once, also
// when its until time has passed. filterName (may be null) names a filter.
using TFilterName = void (*)(void* context, uint32_t index, uint32_t high, char* name);
BOOLEAN WalkSeries(CSeriesList* list, TFilterName filterName, void* context, uint32_t* type, double* seconds,
                   uint32_t* filter, uint32_t* binX, uint32_t* binY, uint32_t high, char* status,
                   BOOLEAN* finished);
// The cursor to the first element with its counter 0, down the first elements.
void RewindSeries(CSeriesList* list);
// Numbers the elements of every list from 1 (their ordinals in the walk).
void NumberSeries(CSeriesList* list);

}  // namespace qcamtool
