/*
 * Checks that a series list survives being written as text and read back, that bad input is
 * refused without touching the list already held, and that the active row and the run copy behave.
 * Small builders make lists in memory or series texts as strings. The tests pass these through
 * Format, Save, Parse and Load and compare whole texts, messages and single fields. Files go into
 * a temporary folder made by the test that needs them, so the tests share no state.
 */
#include "series/serieslist.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"
#include "win/atomicfile.h"

namespace {

using qcamtool::CSeriesList;
using qcamtool::CSeriesListElem;

// Fields not passed keep the values of a new element. The expected texts below rely on these:
// filter 0, binning 1x1 and repeating by count.
CSeriesListElem* Add(CSeriesList* list, uint32_t type, double time, uint32_t repeat) {
  CSeriesListElem* e = new CSeriesListElem;
  e->expType = type;
  e->expTime = time;
  e->repeatCount = repeat;
  list->Append(e);
  return e;
}

// The holder keeps a new element's exposure fields, which matter only when its nested list stays
// empty.
CSeriesListElem* AddSub(CSeriesList* list) {
  CSeriesListElem* e = new CSeriesListElem;
  e->nested = new CSeriesList;
  list->Append(e);
  return e;
}

// Rows count from 1. A row past the end gives null, and so does row 0, because the decrement wraps
// and the loop runs off the list.
CSeriesListElem* At(CSeriesList* list, uint32_t row) {
  vlist::CBListElem* p = list->first;
  while (p && --row) p = p->next;
  return static_cast<CSeriesListElem*>(p);
}

// Each line, the last included, ends in CR LF, as in the saved file.
std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// One light item repeated 3 times, then a sub-series repeated until a date.
TEST(SeriesFile, ExampleByteForByteAndRoundTrip) {
  // The tree has three levels: a light item and a sub-series on top, a dark item and a second
  // sub-series inside, and one bias item innermost. Both ways of repeating a sub-series, by date
  // and by count, are thus covered.
  CSeriesList list;
  Add(&list, 1, 2.5, 3);
  CSeriesListElem* sub = AddSub(&list);
  sub->byCount = FALSE;
  // A quarter of a day has an exact binary form, so the value read back can be compared for
  // equality.
  sub->repeatUntil = 2461000.25;
  CSeriesListElem* dark = Add(sub->nested, 3, 30, 5);
  dark->filterIndex = 2;
  dark->binX = dark->binY = 2;
  CSeriesListElem* inner = AddSub(sub->nested);
  inner->repeatCount = 2;
  Add(inner->nested, 4, 0.001, 1);
  // Times are written with a short mantissa and an exponent: 2.5 becomes 2.5E+0, 30 becomes 3E+1
  // and 0.001 becomes 1E-3. The outermost list has no holder element, yet it still gets a
  // repeat_num line of 1.
  const std::string expected = Lines({
      "TAVO Exposure Series File",
      "list",
      "  repeat_num = 1",
      "  item",
      "    exp_type = light",
      "    exp_time = 2.5E+0",
      "    filter_index = 0",
      "    binning_x = 1",
      "    binning_y = 1",
      "    repeat_num = 3",
      "  end_item",
      "  list",
      "    repeat_until = 2461000.250000",
      "    item",
      "      exp_type = dark",
      "      exp_time = 3E+1",
      "      filter_index = 2",
      "      binning_x = 2",
      "      binning_y = 2",
      "      repeat_num = 5",
      "    end_item",
      "    list",
      "      repeat_num = 2",
      "      item",
      "        exp_type = bias",
      "        exp_time = 1E-3",
      "        filter_index = 0",
      "        binning_x = 1",
      "        binning_y = 1",
      "        repeat_num = 1",
      "      end_item",
      "    end_list",
      "  end_list",
      "end_list",
  });
  testsupport::CTempFolder tmp;
  const std::string path = tmp.File("series.qsf");
  // The text put in beforehand shows that a successful Save empties the message.
  std::string message = "x";
  ASSERT_TRUE(list.Save(path.c_str(), &message));
  EXPECT_EQ(message, "");
  EXPECT_EQ(testsupport::ReadFile(path), expected);

  CSeriesList back;
  ASSERT_TRUE(back.Load(path.c_str(), &message)) << message;
  // Formatting the loaded list again compares the whole tree at once; the checks after it look at
  // the fields themselves, in case reading and writing share a mistake.
  EXPECT_EQ(back.Format(), expected);
  ASSERT_EQ(back.count, 2u);
  CSeriesListElem* b2 = At(&back, 2);
  ASSERT_NE(b2->nested, nullptr);
  EXPECT_FALSE(b2->byCount);
  EXPECT_EQ(b2->repeatUntil, 2461000.25);
  // The test never sets untilText on the loaded element, so a text here shows that loading
  // supplies one along with the date.
  EXPECT_NE(b2->untilText[0], 0);
  CSeriesListElem* bd = At(b2->nested, 1);
  EXPECT_EQ(bd->expType, 3u);
  EXPECT_EQ(bd->filterIndex, 2u);
  EXPECT_EQ(At(b2->nested, 2)->repeatCount, 2u);
  EXPECT_EQ(At(At(b2->nested, 2)->nested, 1)->expTime, 0.001);
}

// Saving and reading are checked apart here, since a list without items has more than one accepted
// form: with list lines, with the header alone, and with a header that lacks its line end.
TEST(SeriesFile, EmptySeriesAndEmptySubSeries) {
  testsupport::CTempFolder tmp;
  const std::string path = tmp.File("empty.qsf");
  CSeriesList empty;
  std::string message;
  ASSERT_TRUE(empty.Save(path.c_str(), &message));
  EXPECT_EQ(testsupport::ReadFile(path),
            Lines({"TAVO Exposure Series File", "list", "  repeat_num = 1", "end_list"}));

  // Both that file and a header-only one (as once saved) load as empty,
  // replacing what the list held.
  for (const std::string& text : {testsupport::ReadFile(path), Lines({"TAVO Exposure Series File"}),
                                  std::string("TAVO Exposure Series File")}) {
    CSeriesList list;
    // The item added first makes a count of 0 meaningful: without it, a Parse that did nothing
    // would pass too.
    Add(&list, 1, 1, 1);
    ASSERT_TRUE(list.Parse(text.data(), text.size(), &message)) << message;
    EXPECT_EQ(list.count, 0u);
  }

  // A sub-series without items is saved as an item of the holder's fields.
  CSeriesList list;
  CSeriesListElem* sub = AddSub(&list);
  // The 4 reappears as repeat_num of a plain light item of one second, so the text no longer shows
  // that the element held a list.
  sub->repeatCount = 4;
  EXPECT_EQ(list.Format(), Lines({"TAVO Exposure Series File", "list", "  repeat_num = 1", "  item",
                                  "    exp_type = light", "    exp_time = 1E+0", "    filter_index = 0",
                                  "    binning_x = 1", "    binning_y = 1", "    repeat_num = 4", "  end_item",
                                  "end_list"}));
}

// Puts the given lines into a single item at row 1. Lines end in LF alone here, so these cases
// also show that the reader does not need CR LF.
std::string Item(const std::string& lines) {
  return "TAVO Exposure Series File\nlist\n  repeat_num = 1\n  item\n" + lines + "  end_item\nend_list\n";
}

// Opens depth lists inside the outermost one, hence the closing loop that runs once more.
// Nested(2) has three list lines and three end_list lines around one item.
std::string Nested(int depth) {
  std::string s = "TAVO Exposure Series File\nlist\n";
  for (int i = 0; i < depth; i++) s += "list\n";
  s += "item\nend_item\n";
  for (int i = 0; i <= depth; i++) s += "end_list\n";
  return s;
}

// A sub-series of count - 1 items: count elements.
std::string Elements(uint32_t count) {
  // The loop starts at 1 because the sub-series is itself an element, while the outermost list is
  // not counted. Elements(3) gives one sub-series and two items.
  std::string s = "TAVO Exposure Series File\nlist\nlist\n";
  for (uint32_t i = 1; i < count; i++) s += "item\nend_item\n";
  return s + "end_list\nend_list\n";
}

// One text to parse and the outcome expected. An empty message means the text is refused with no
// message at all; a message that does not begin with "Cannot" is given without the common first
// line, which the loop puts in front.
struct LoadCase {
  const char* what;
  std::string text;
  const char* message;  // null: loads
};

// Each case starts from a list holding one known item, so a refusal can be seen to leave it alone.
TEST(SeriesFile, ReadingRefusesBadFilesAndKeepsTheSeries) {
  const std::string err = "Cannot load series description\n";
  // The same key can be judged differently by place: repeat_period is accepted in an item but
  // unknown in a list. Where the text breaks off, the reader reports an empty line, as a missing =
  // inside an item and as an unknown keyword inside a list. The nesting and element limits are
  // each tried at the last accepted value and one above it.
  const LoadCase cases[] = {
      {"period in an item", Item("exp_time = 5\nrepeat_period = 5\n"), nullptr},
      {"unconvertible time ignored", Item("exp_time = abc\n"), nullptr},
      {"32 levels", Nested(32), nullptr},
      {"CR LF, blanks and tabs", "TAVO Exposure Series File \r\n\tlist\r\n item \r\n exp_time=2\r\nend_item\r\nend_list", nullptr},
      {"header", "TAVO Exposure Series\nlist\nend_list\n", "Cannot load series description\nFile header missing or corrupted\n"},
      {"second line", "TAVO Exposure Series File\nlists\nend_list\n", ""},
      {"period in a list", "TAVO Exposure Series File\nlist\nrepeat_period = 5\nend_list\n", "Unknown keyword:\nrepeat_period"},
      {"list line without =", "TAVO Exposure Series File\nlist\nrepeat_num 5\nend_list\n", "Unknown keyword:\nrepeat_num 5"},
      {"binning", Item("binning_x = abc\n"), "Wrong number\nbinning_x = abc"},
      {"type case", Item("exp_type = Light\n"), "Unknown keyword:\nLight"},
      {"key case", Item("Exp_type = light\n"), "Unknown keyword:\nExp_type"},
      {"no =", Item("exp_time 5\n"), "Missing =\nexp_time 5"},
      {"truncated", "TAVO Exposure Series File\nlist\n  item\n    exp_time = 5\n", "Missing =\n"},
      {"truncated list", "TAVO Exposure Series File\nlist\n  item\n  end_item\n", "Unknown keyword:\n"},
      {"repeat 0 in an item (it runs once)", Item("repeat_num = 0\n"), nullptr},
      {"repeat 0 in a list", "TAVO Exposure Series File\nlist\nlist\nrepeat_num = 0\nend_list\nend_list\n", nullptr},
      {"time over an hour", Item("exp_time = 3600.5\n"), nullptr},
      {"negative time", Item("exp_time = -1\n"), "Wrong number\nexp_time = -1"},
      {"huge until", Item("repeat_until = 1E+999\n"), "Wrong number\nrepeat_until = 1E+999"},
      {"until past any date", Item("repeat_until = 1E+300\n"), "Wrong number\nrepeat_until = 1E+300"},
      {"negative until", "TAVO Exposure Series File\nlist\nlist\nrepeat_until = -5\nend_list\nend_list\n", "Wrong number\nrepeat_until = -5"},
      {"33 levels", Nested(33), "Wrong number\nlist"},
      {"as many elements as a series holds", Elements(qcamtool::kMaxSeriesElements), nullptr},
      {"one element more", Elements(qcamtool::kMaxSeriesElements + 1), "Too many items\nitem"},
  };
  for (const LoadCase& c : cases) {
    CSeriesList list;
    // Type 2 differs from the light type of a new element, so the check after a refused text can
    // tell this item from a replacement.
    Add(&list, 2, 7, 9);
    // Filled beforehand so that the case expecting an empty message proves that Parse clears it.
    std::string message = "x";
    BOOLEAN ok = list.Parse(c.text.data(), c.text.size(), &message);
    if (!c.message) {
      EXPECT_TRUE(ok) << c.what << ": " << message;
      continue;
    }
    EXPECT_FALSE(ok) << c.what;
    // rfind with position 0 tests only the start of the text. The check of the first character
    // keeps an empty message from getting the common line.
    const std::string want = c.message[0] && std::string(c.message).rfind("Cannot", 0) != 0 ? err + c.message : c.message;
    EXPECT_EQ(message, want) << c.what;
    ASSERT_EQ(list.count, 1u) << c.what << ": a failed load changes nothing";
    EXPECT_EQ(At(&list, 1)->expType, 2u);
  }

  // What the item lines set.
  std::string text = Item("exp_type = flat\nexp_time = abc\nrepeat_period = 5\nfilter_index = 3\n"
                          "repeat_until = 2460000.5\n");
  CSeriesList list;
  std::string message;
  ASSERT_TRUE(list.Parse(text.data(), text.size(), &message));
  // The time that cannot be converted leaves the 1.0 of a new element, and repeat_until alone
  // switches the item from counting to a date. The lines after the bad time are still read, as the
  // filter shows.
  CSeriesListElem* e = At(&list, 1);
  EXPECT_EQ(e->expType, 2u);
  EXPECT_EQ(e->expTime, 1.0);
  EXPECT_EQ(e->filterIndex, 3u);
  EXPECT_FALSE(e->byCount);
  EXPECT_EQ(e->repeatUntil, 2460000.5);
}

// Load reads the first line first and no more than a series can fill: the
// largest series, each line 254 characters long (a longer one reads as two), loads; a longer file or a
// first line that is no header is refused without reading the rest.
TEST(SeriesFile, LoadReadsTheHeaderLineFirstAndNoMoreThanASeriesFills) {
  testsupport::CTempFolder tmp;
  // Blanks go in front, so the reader has to skip them even before the header. The line must not
  // exceed 254 characters, or the unsigned subtraction wraps to a huge count.
  auto padded = [](const std::string& line) { return std::string(254 - line.size(), ' ') + line + "\r\n"; };
  std::string item;
  for (const char* l : {"item", "exp_type = dark", "exp_time = 2", "filter_index = 1", "binning_x = 2",
                        "binning_y = 2", "repeat_num = 3", "repeat_period = 5", "end_item"})
    item += padded(l);
  std::string text = padded("TAVO Exposure Series File") + padded("list") + padded("repeat_num = 1");
  // Reserving the full size first avoids repeated copying of a very large string; the 300 leaves
  // room for the closing line of 256 bytes.
  text.reserve(text.size() + item.size() * qcamtool::kMaxSeriesElements + 300);
  for (uint32_t i = 0; i < qcamtool::kMaxSeriesElements; ++i) text += item;
  text += padded("end_list");
  const std::string largest = tmp.File("largest.qsf");
  ASSERT_TRUE(testsupport::WriteFile(largest, text));
  CSeriesList list;
  std::string message;
  ASSERT_TRUE(list.Load(largest.c_str(), &message)) << message;
  EXPECT_EQ(list.count, qcamtool::kMaxSeriesElements);
  EXPECT_EQ(At(&list, 1)->expType, 3u);

  // Files of 2 GB, sparse: one that fills them, one whose first line is a header.
  struct Case {
    const char* name;
    std::string start;
    const char* message;
    bool withPath;
  } cases[] = {
      {"one line.qsf", std::string(300, 'x'), "Cannot load series description\nFile header missing or corrupted\n",
       false},
      {"header.qsf", "TAVO Exposure Series File\r\nlist\r\n", "Cannot load series description\nFile too large\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp.File(c.name);
    ASSERT_TRUE(testsupport::WriteFile(path, c.start));
    // Extending with truncate makes the rest read as zeros without writing it. The cast comes
    // before the shift because 2 << 30 is 2147483648, one more than a 32-bit int can hold.
    ASSERT_EQ(truncate(path.c_str(), off_t(2) << 30), 0);
    CSeriesList keep;
    Add(&keep, 2, 7, 9);
    EXPECT_FALSE(keep.Load(path.c_str(), &message));
    // Only the size message ends with the path; a bad header is reported without it.
    EXPECT_EQ(message, c.message + (c.withPath ? path : std::string()));
    EXPECT_EQ(keep.count, 1u);
  }
}

// Covers a path that cannot be opened or created, then a write that fails halfway through an
// otherwise possible save.
TEST(SeriesFile, FailedOpenAndWrite) {
  testsupport::CTempFolder tmp;
  CSeriesList list;
  Add(&list, 1, 1, 1);
  std::string message;
  // The folder "none" is never made, so both reading and creating fail on the same path.
  const std::string missing = tmp.File("none/x.qsf");
  EXPECT_FALSE(list.Load(missing.c_str(), &message));
  EXPECT_EQ(message, "Cannot open file\n" + missing + "\n");
  EXPECT_EQ(list.count, 1u);
  EXPECT_FALSE(list.Save(missing.c_str(), &message));
  EXPECT_EQ(message, "Cannot create file\n" + missing + "\n\n");

  // A write that fails leaves the old file whole.
  const std::string path = tmp.File("keep.qsf");
  ASSERT_TRUE(list.Save(path.c_str(), &message));
  const std::string before = testsupport::ReadFile(path);
  // The second item makes the new text differ from the saved one; otherwise an overwritten file
  // would look the same as a kept one.
  Add(&list, 3, 5, 2);
  winfile::testing::FailNext(winfile::testing::Op::Write, ENOSPC);
  EXPECT_FALSE(list.Save(path.c_str(), &message));
  // The fault is cleared before the file is read back, so that it cannot reach later file work or
  // another test.
  winfile::testing::ClearFaults();
  EXPECT_EQ(message, "Cannot create file\n" + path + "\n\n");
  EXPECT_EQ(testsupport::ReadFile(path), before);
}

// The first part moves the active row about, the second copies the list for a run and checks that
// the two lists are independent.
TEST(SeriesList, ActiveRowAndRunCopy) {
  CSeriesList list;
  // An empty list has no row that could become active, so even row 1 is refused.
  EXPECT_FALSE(list.SetActiveRow(1));
  Add(&list, 1, 1, 1);
  AddSub(&list);  // empty: left out of the copy
  CSeriesListElem* sub = AddSub(&list);
  Add(sub->nested, 3, 4, 2);
  Add(&list, 2, 5, 1);
  // The steps run in order on one list. A row out of range is reported as not reached but still
  // leaves an active element: 9 ends on the last row, 4, and 0 ends on row 1.
  const struct {
    uint32_t row;
    bool reached;
    uint32_t activeRow;
  } steps[] = {{3, true, 3}, {1, true, 1}, {4, true, 4}, {9, false, 4}, {0, false, 1}, {2, true, 2}};
  for (const auto& s : steps) {
    EXPECT_EQ(bool(list.SetActiveRow(s.row)), s.reached) << s.row;
    EXPECT_EQ(list.activeRow, s.activeRow) << s.row;
    CSeriesListElem* active = nullptr;
    ASSERT_TRUE(list.GetActive(&active));
    EXPECT_EQ(active, At(&list, s.activeRow));
  }

  CSeriesList copy;
  // An item placed in the copy beforehand shows that CopyFrom replaces the contents: the count is
  // 3 and not 4. The empty sub-series at row 2 is dropped, so source rows 3 and 4 become rows 2
  // and 3.
  Add(&copy, 4, 1, 1);
  copy.CopyFrom(&list);
  ASSERT_EQ(copy.count, 3u);
  EXPECT_EQ(copy.activeRow, 1u);
  // The last step had made row 2 active, so this shows that copying also puts the source back to
  // its first element.
  EXPECT_EQ(list.active, list.first);
  CSeriesListElem* c2 = At(&copy, 2);
  ASSERT_NE(c2->nested, nullptr);
  EXPECT_NE(c2->nested, sub->nested);
  EXPECT_EQ(At(c2->nested, 1)->expTime, 4.0);
  // Changing the source after the copy proves that the nested items were duplicated: the source
  // now says 8 and the copy still says 4.
  At(sub->nested, 1)->expTime = 8;
  EXPECT_EQ(At(c2->nested, 1)->expTime, 4.0);
  EXPECT_EQ(At(&copy, 3)->expType, 2u);
}

}  // namespace
