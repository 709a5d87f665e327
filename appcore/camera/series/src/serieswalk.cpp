// The walk through a series list, one exposure item per call.
#include <cstdio>
#include <cstring>

#include "series/serieslist.h"
#include "runlib/os.h"
#include "win/clock.h"

namespace qcamtool {

namespace {

// high is the longest text allowed, not counting the terminator, so the buffer needs high + 1
// bytes. With high 30 and 28 characters present, only two of five new ones are taken; a text
// already at 30 stays as it is.
void Append(uint32_t high, char* text, const char* more) {
  size_t n = strlen(text), m = strlen(more);
  if (n >= high) return;
  if (m > high - n) m = high - n;
  // Never leave half a UTF-8 character at the end.
  while (m > 0 && m < strlen(more) && (uint8_t(more[m]) & 0xC0) == 0x80) --m;
  memcpy(text + n, more, m);
  text[n + m] = 0;
}

// repeatsDone counts finished passes, so the pass now running is one more. WalkSeries must
// therefore call this before it raises the counter.
void AppendCount(uint32_t high, char* text, const char* what, const CSeriesListElem* e) {
  char b[96];
  if (e->byCount)
    snprintf(b, sizeof b, "%s %u of %u", what, e->repeatsDone + 1, e->repeatCount);
  else
    snprintf(b, sizeof b, "%s %u until %s", what, e->repeatsDone + 1, e->untilText);
  Append(high, text, b);
}

const char* FrameName(uint32_t type) {
  switch (type) {
    case 2: return "Flat";
    case 3: return "Dark";
    case 4: return "Bias";
    default: return "Light";
  }
}

BOOLEAN UtcLaterThan(double jd) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  return os::SystemTimeToJD(now) > jd;
}

}  // namespace

// Only the first element of each level is reset on the way down. Later elements are reset by
// WalkSeries when it reaches them.
void RewindSeries(CSeriesList* list) {
  while (list) {
    list->active = list->first;
    list->activeRow = list->first ? 1 : 0;
    auto* e = static_cast<CSeriesListElem*>(list->first);
    if (!e) return;
    e->repeatsDone = 0;
    list = e->nested;
  }
}

// Positions start again at 1 in each nested list. WalkSeries only prints them, so this has to run
// after the list is built or changed and before the walk.
void NumberSeries(CSeriesList* list) {
  if (!list) return;
  uint32_t n = 0;
  for (vlist::CBListElem* p = list->first; p; p = p->next) {
    auto* e = static_cast<CSeriesListElem*>(p);
    e->position = ++n;
    NumberSeries(e->nested);
  }
}

// Recurses to the innermost active item, fills the outputs from it and counts repeats on the way
// back up. status is appended to, so it must hold a terminated string on entry. FALSE means
// nothing was active; finished means the item just returned was the last of this list.
BOOLEAN WalkSeries(CSeriesList* list, TFilterName filterName, void* context, uint32_t* type, double* seconds,
                   uint32_t* filter, uint32_t* binX, uint32_t* binY, uint32_t high, char* status,
                   BOOLEAN* finished) {
  *finished = FALSE;
  auto* e = static_cast<CSeriesListElem*>(list ? list->active : nullptr);
  if (!e) return FALSE;
  char b[96];
  snprintf(b, sizeof b, "Item %u of %u [ ", e->position, list->count);
  Append(high, status, b);
  BOOLEAN used = FALSE;
  if (e->nested) {
    AppendCount(high, status, "Series", e);
    Append(high, status, " [ ");
    BOOLEAN nestedDone = FALSE;
    if (!WalkSeries(e->nested, filterName, context, type, seconds, filter, binX, binY, high, status, &nestedDone))
      return FALSE;
    // Only a completed pass through the nested list counts as one repeat of its holder. That pass
    // left the nested list without an active element, so it is rewound for the next one.
    if (nestedDone) {
      RewindSeries(e->nested);
      used = TRUE;
    }
    Append(high, status, "]");
  } else {
    *type = e->expType;
    *seconds = e->expTime;
    *filter = e->filterIndex;
    *binX = e->binX;
    *binY = e->binY;
    AppendCount(high, status, "Exposure", e);
    char name[260] = "";
    if (filterName) filterName(context, e->filterIndex, sizeof name - 1, name);
    snprintf(b, sizeof b, " ( %s, ", FrameName(e->expType));
    Append(high, status, b);
    Append(high, status, name);
    snprintf(b, sizeof b, ", %ux%u, %.1f )", e->binX, e->binY, e->expTime);
    Append(high, status, b);
    used = TRUE;
  }
  if (used) {
    e->repeatsDone++;
    // The test follows the increment, so an item runs at least once: a repeatCount of 0 gives 1 >=
    // 0, and an until time already past ends after one exposure.
    const BOOLEAN done = e->byCount ? e->repeatsDone >= e->repeatCount : UtcLaterThan(e->repeatUntil);
    if (done) {
      auto* next = static_cast<CSeriesListElem*>(e->next);
      if (next) {
        list->active = next;
        list->activeRow++;
        // Both counters are cleared so that neither element carries old repeats into its next run.
        e->repeatsDone = 0;
        next->repeatsDone = 0;
        if (next->nested) RewindSeries(next->nested);
      } else {
        // With no active element the next call returns FALSE until RewindSeries is called.
        list->active = nullptr;
        *finished = TRUE;
      }
    }
  }
  Append(high, status, "]");
  return TRUE;
}

}  // namespace qcamtool
