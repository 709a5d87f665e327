// The walk through a series: which items come out, in which order, with which
// description, and when the series is over.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "series/serieslist.h"
#include "runlib/os.h"
#include "win/clock.h"

namespace {

using qcamtool::CSeriesList;
using qcamtool::CSeriesListElem;

// Repeats by count unless the caller clears byCount afterwards, as the until cases do.
CSeriesListElem* Item(CSeriesList* list, uint32_t type, double time, uint32_t repeat, uint32_t filter = 0) {
  auto* e = new CSeriesListElem;
  e->expType = type;
  e->expTime = time;
  e->repeatCount = repeat;
  e->filterIndex = filter;
  list->Append(e);
  return e;
}

// Returns the holder, so the caller adds items through its nested list.
CSeriesListElem* Sub(CSeriesList* list, uint32_t repeat) {
  auto* e = new CSeriesListElem;
  e->nested = new CSeriesList;
  e->repeatCount = repeat;
  list->Append(e);
  return e;
}

// high leaves out the terminator, as in the walk itself, so snprintf is given one more. Filters 0,
// 1 and 2 give R, G and B; a higher index gives a question mark.
void Names(void*, uint32_t index, uint32_t high, char* name) {
  static const char* n[] = {"R", "G", "B"};
  snprintf(name, high + 1, "%s", index < 3 ? n[index] : "?");
}

// The results of one WalkSeries call that the tests compare.
struct TStep {
  std::string status;
  uint32_t type;
  double seconds;
  bool finished;
};

// Walks until the walk gives nothing (at most 50 steps).
std::vector<TStep> Walk(CSeriesList* list) {
  // Both calls are needed before the first step: without numbers the texts show wrong positions,
  // and without the rewind no element need be active.
  qcamtool::NumberSeries(list);
  qcamtool::RewindSeries(list);
  std::vector<TStep> steps;
  // The limit also ends the walk of an item whose until time lies ahead, which would otherwise go
  // on for an hour.
  for (int i = 0; i < 50; ++i) {
    // Emptied for each step, because WalkSeries appends to what the buffer already holds.
    char status[128] = "";
    uint32_t type = 0, filter = 0, bx = 0, by = 0;
    double seconds = 0;
    BOOLEAN finished = FALSE;
    if (!qcamtool::WalkSeries(list, Names, nullptr, &type, &seconds, &filter, &bx, &by, sizeof status - 1, status,
                              &finished))
      break;
    steps.push_back({status, type, seconds, finished != 0});
  }
  return steps;
}

// A Julian date counts days, so seconds are divided by 86400: 3600 seconds move it by about
// 0.0417. A negative argument gives a time in the past.
double JDNow(double plusSeconds) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  return os::SystemTimeToJD(now) + plusSeconds / 86400.0;
}

// The number of steps is checked along with the texts, so an item too many or too few fails even
// when the others match.
TEST(SeriesWalk, ItemsComeOutInOrderAndTheLastIsMarked) {
  struct Case {
    const char* name;
    std::function<void(CSeriesList*)> build;
    std::vector<std::string> statuses;  // the walk's texts in order; finished only on the last
  } const cases[] = {
      {"two items repeated 2 and 1 times",
       [](CSeriesList* l) {
         Item(l, 1, 2.0, 2, 0);
         Item(l, 3, 10.0, 1, 1);
       },
       {"Item 1 of 2 [ Exposure 1 of 2 ( Light, R, 1x1, 2.0 )]",
        "Item 1 of 2 [ Exposure 2 of 2 ( Light, R, 1x1, 2.0 )]",
        "Item 2 of 2 [ Exposure 1 of 1 ( Dark, G, 1x1, 10.0 )]"}},
      {"a nested list of two items repeated 3 times",
       [](CSeriesList* l) {
         // Two items in three passes give six steps. The outer counter rises only after the second
         // item, when the nested list has ended and is rewound.
         CSeriesListElem* s = Sub(l, 3);
         Item(s->nested, 2, 1.0, 1, 2);
         Item(s->nested, 4, 0.0, 1, 0);
       },
       {"Item 1 of 1 [ Series 1 of 3 [ Item 1 of 2 [ Exposure 1 of 1 ( Flat, B, 1x1, 1.0 )]]]",
        "Item 1 of 1 [ Series 1 of 3 [ Item 2 of 2 [ Exposure 1 of 1 ( Bias, R, 1x1, 0.0 )]]]",
        "Item 1 of 1 [ Series 2 of 3 [ Item 1 of 2 [ Exposure 1 of 1 ( Flat, B, 1x1, 1.0 )]]]",
        "Item 1 of 1 [ Series 2 of 3 [ Item 2 of 2 [ Exposure 1 of 1 ( Bias, R, 1x1, 0.0 )]]]",
        "Item 1 of 1 [ Series 3 of 3 [ Item 1 of 2 [ Exposure 1 of 1 ( Flat, B, 1x1, 1.0 )]]]",
        "Item 1 of 1 [ Series 3 of 3 [ Item 2 of 2 [ Exposure 1 of 1 ( Bias, R, 1x1, 0.0 )]]]"}},
      {"an until time already past still runs once",
       [](CSeriesList* l) {
         CSeriesListElem* e = Item(l, 1, 5.0, 1, 0);
         e->byCount = FALSE;
         // An hour back is past at the first check, which comes after the exposure is counted. The
         // item thus runs once and the walk moves on to the second.
         e->repeatUntil = JDNow(-3600);
         snprintf(e->untilText, sizeof e->untilText, "yesterday");
         Item(l, 1, 1.0, 1, 1);
       },
       {"Item 1 of 2 [ Exposure 1 until yesterday ( Light, R, 1x1, 5.0 )]",
        "Item 2 of 2 [ Exposure 1 of 1 ( Light, G, 1x1, 1.0 )]"}},
      {"an until time ahead repeats the item", 
       [](CSeriesList* l) {
         CSeriesListElem* e = Item(l, 1, 5.0, 1, 0);
         e->byCount = FALSE;
         // An hour ahead is not reached during the test, so the 50 steps come from the limit in
         // Walk and none is marked finished.
         e->repeatUntil = JDNow(3600);
         snprintf(e->untilText, sizeof e->untilText, "later");
       },
       std::vector<std::string>(50, "Item 1 of 1 [ Exposure 1 until later ( Light, R, 1x1, 5.0 )]")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSeriesList list;
    c.build(&list);
    std::vector<TStep> steps = Walk(&list);
    ASSERT_EQ(steps.size(), c.statuses.size());
    for (size_t i = 0; i < steps.size(); ++i) {
      // The until item's counter grows; compare the texts without it.
      std::string got = steps[i].status;
      // The 9 is the length of "Exposure ", so just the number between it and " until" is replaced
      // by 1. The size of 50 picks out the one case that needs this.
      if (c.statuses.size() == 50) got.replace(got.find("Exposure ") + 9, got.find(" until") - got.find("Exposure ") - 9, "1");
      EXPECT_EQ(got, c.statuses[i]) << i;
      // The last step of a series that ends carries the mark; the endless case is excluded because
      // Walk stopped it.
      EXPECT_EQ(steps[i].finished, i + 1 == steps.size() && c.statuses.size() < 50) << i;
    }
  }
}

TEST(SeriesWalk, AnEmptyListGivesNothingAndTextsStayWithinTheirBuffer) {
  CSeriesList empty;
  EXPECT_TRUE(Walk(&empty).empty());
  // Deep nesting fills the text: it is cut, never past the buffer, never inside a character.
  CSeriesList list;
  CSeriesList* at = &list;
  // Each turn goes one list deeper, so the item lies under ten holders and its full description is
  // much longer than 30 characters.
  for (int i = 0; i < 10; ++i) at = Sub(at, 1)->nested;
  Item(at, 1, 1.0, 1, 0);
  qcamtool::NumberSeries(&list);
  qcamtool::RewindSeries(&list);
  char status[40];
  // The filler shows where writing stopped: 30 characters, the terminator at index 30, and index
  // 31 still untouched. The first byte is then cleared because the walk needs a terminated text to
  // append to.
  memset(status, 'x', sizeof status);
  status[0] = 0;
  uint32_t type, filter, bx, by;
  double seconds;
  BOOLEAN finished;
  ASSERT_TRUE(qcamtool::WalkSeries(&list, Names, nullptr, &type, &seconds, &filter, &bx, &by, 30, status, &finished));
  EXPECT_EQ(strlen(status), 30u);
  EXPECT_EQ(status[31], 'x');
  // Each level holds one element repeated once, so the end of the innermost list passes up through
  // all the holders in this single call, whether or not the text was cut.
  EXPECT_TRUE(finished);
}

}  // namespace
