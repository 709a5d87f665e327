// The series file: a header line, then one list block of items and nested
// lists, indented two spaces per level, lines ended by CR LF.
#include "series/serieslist.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <utility>

#include "runlib/Str.h"
#include "runlib/StrConv.h"
#include "win/atomicfile.h"

namespace qcamtool {
namespace {

// Format writes this line, and Load and Parse compare it whole with the trimmed first line, so a
// changed text makes every file saved before unreadable.
constexpr char kHeader[] = "TAVO Exposure Series File";
constexpr char kEol[] = "\r\n";
constexpr uint32_t kLineHigh = 255;  // a line is read in pieces of at most 255 characters
// Julian dates past any date the picker shows (year 20000 and more); their
// lines would also outgrow what the line reader takes.
constexpr double kMaxUntil = 1e7;

// What kMaxSeriesElements elements can fill: each block "list" or "item",
// five values, a repeat line, a "repeat_period" and its end, ten lines of
// 255 characters and CR LF; and the header.
constexpr uint64_t kMaxFileBytes = uint64_t(kMaxSeriesElements + 1) * 10 * (kLineHigh + 2);

bool UntilOk(double jd) { return std::isfinite(jd) && jd >= 0 && jd <= kMaxUntil; }

TUntilTextFormatter gFormatter = nullptr;

// Writer and reader share this table, so a name written is a name accepted. A type outside 1 to 4
// gives the empty string, which ReadItem refuses.
const char* TypeName(uint32_t type) {
  static const char* const names[] = {"light", "flat", "dark", "bias"};
  return type >= 1 && type <= 4 ? names[type - 1] : "";
}

std::string Card(uint32_t v) {
  char b[16];
  BOOLEAN ok;
  Str::CardToStrA(v, sizeof b - 1, b, 10, &ok);
  return b;
}

// The key itself records byCount: one of the two lines is written and the other value is lost on
// saving. Six decimals of a day resolve about 0.09 seconds.
void RepeatLine(std::string& out, const std::string& indent, uint32_t count, double until, BOOLEAN byCount) {
  if (byCount) {
    out += indent + "repeat_num = " + Card(count) + kEol;
  } else {
    char b[64];
    BOOLEAN ok;
    Str::FixRealToStrA(until, 6, sizeof b - 1, b, &ok);
    out += indent + "repeat_until = " + b + kEol;
  }
}

// Writes one list block and recurses for nested ones. The repeat values come as arguments because
// a list has none of its own: they belong to the element that holds it, and Format supplies them
// for the root. A list at indent 0 puts its items at 2 and their fields at 4.
void WriteList(CSeriesList* list, uint32_t count, double until, BOOLEAN byCount, const std::string& indent,
               std::string& out) {
  if (list->count == 0) return;
  out += indent + "list" + kEol;
  const std::string in = indent + "  ";
  RepeatLine(out, in, count, until, byCount);
  for (vlist::CBListElem* p = list->first; p; p = p->next) {
    CSeriesListElem* e = static_cast<CSeriesListElem*>(p);
    if (e->nested && e->nested->count) {
      WriteList(e->nested, e->repeatCount, e->repeatUntil, e->byCount, in, out);
      continue;
    }
    const std::string in2 = in + "  ";
    char time[64];
    BOOLEAN ok;
    Str::RealToStrA(e->expTime, 17, FALSE, sizeof time - 1, time, &ok);
    out += in + "item" + kEol;
    out += in2 + "exp_type = " + TypeName(e->expType) + kEol;
    out += in2 + "exp_time = " + time + kEol;
    out += in2 + "filter_index = " + Card(e->filterIndex) + kEol;
    out += in2 + "binning_x = " + Card(e->binX) + kEol;
    out += in2 + "binning_y = " + Card(e->binY) + kEol;
    RepeatLine(out, in2, e->repeatCount, e->repeatUntil, e->byCount);
    out += in + "end_item" + kEol;
  }
  out += indent + "end_list" + kEol;
}

// Lines as the runtime's line reader gives them: up to LF or Ctrl-Z, CR
// skipped, a long line in pieces; past the end, empty lines. Each is trimmed.
class CLineReader {
 public:
  // The bytes are not copied, so the buffer must outlive the reader.
  CLineReader(const char* data, size_t size) : p_(data), n_(size) {}
  bool AtEnd() const { return pos_ >= n_; }
  // A line of 300 characters comes back as 255 and then 45. Past the end the result is empty,
  // which is neither an end keyword nor a key with a value, so the loops of CSeriesReader fail on
  // a truncated file instead of running for ever.
  std::string Next() {
    char buf[kLineHigh + 1];
    uint32_t len = 0;
    while (pos_ < n_ && len < kLineHigh) {
      char c = p_[pos_++];
      if (c == '\n' || c == 0x1A) break;
      if (c == '\r') continue;
      buf[len++] = c;
    }
    buf[len] = 0;
    Str::TrimA(kLineHigh, buf);
    return buf;
  }

 private:
  const char* p_;
  size_t n_;
  size_t pos_ = 0;
};

// Where the repeat lines of a list are stored: in the element holding a nested list, or in locals
// of Parse for the top-level one.
struct TRepeat {
  uint32_t* count;
  double* until;
  char* text;
  uint32_t capacity;
  BOOLEAN* byCount;
};

// A recursive reader over one shared line source. Each block's opening keyword is consumed by the
// caller, its end keyword by the method that reads the block. The first failure writes the message
// and returns false through all levels, so it is not overwritten on the way out.
class CSeriesReader {
 public:
  CSeriesReader(CLineReader& lines, std::string* message) : lines_(lines), message_(message) {}

  // Parse starts at depth 0, so 32 levels can nest below the top-level list and the 33rd is
  // refused, which also bounds the recursion.
  bool ReadList(CSeriesList* list, const TRepeat& r, int depth) {
    std::string line = lines_.Next();
    while (line != "end_list") {
      // Counted before anything is allocated and over all levels together, since elements_ belongs
      // to the reader and not to one list.
      if ((line == "list" || line == "item") && ++elements_ > kMaxSeriesElements)
        return Fail("Too many items", line);
      if (line == "list") {
        if (depth + 1 > kMaxSeriesDepth) return Fail("Wrong number", line);
        CSeriesListElem* e = new CSeriesListElem;
        // Appended before it is filled: from here the list owns the element, so a failure further
        // in frees it together with the list Parse is building.
        list->Append(e);
        e->nested = new CSeriesList;
        TRepeat inner{&e->repeatCount, &e->repeatUntil, e->untilText, sizeof e->untilText, &e->byCount};
        if (!ReadList(e->nested, inner, depth + 1)) return false;
      } else if (line == "item") {
        CSeriesListElem* e = new CSeriesListElem;
        list->Append(e);
        if (!ReadItem(e)) return false;
      } else {
        std::string key, value;
        if (!Split(line, &key, &value)) return Fail("Unknown keyword:", line);
        BOOLEAN ok = FALSE;
        if (key == "repeat_num") {
          uint32_t v = Str::StrToCardA(uint32_t(value.size()), value.c_str(), 10, &ok);
          // A count that does not convert leaves the earlier values and reading goes on; in an
          // item the same key stops the load.
          if (ok) {
            *r.count = v;
            *r.byCount = TRUE;
          }
        } else if (key == "repeat_until") {
          double v = Str::StrToRealA(uint32_t(value.size()), value.c_str(), &ok);
          if (ok && !UntilOk(v)) return Fail("Wrong number", line);
          if (ok) {
            *r.until = v;
            FormUntilText(v, r.text, r.capacity);
            *r.byCount = FALSE;
          }
        } else {
          return Fail("Unknown keyword:", key);
        }
      }
      line = lines_.Next();
    }
    return true;
  }

 private:
  // Cuts at the first equals sign and trims both halves, so spaces around it do not matter and the
  // value may contain further equals signs.
  static bool Split(const std::string& line, std::string* key, std::string* value) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    *key = Trim(line.substr(0, eq));
    *value = Trim(line.substr(eq + 1));
    return true;
  }
  static std::string Trim(std::string s) {
    // TrimA works in place on a terminated buffer, so the copy carries its own terminator, and
    // returning through c_str drops what lies behind the trimmed end.
    std::string buf = s;
    buf.push_back(0);
    Str::TrimA(uint32_t(buf.size() - 1), buf.data());
    return buf.c_str();
  }

  // Keys may come in any order, and a missing one keeps the element's default, such as a light of
  // 1 second. A key given twice takes its last value. The key repeat_period is accepted and
  // ignored.
  bool ReadItem(CSeriesListElem* e) {
    for (std::string line = lines_.Next(); line != "end_item"; line = lines_.Next()) {
      std::string key, value;
      if (!Split(line, &key, &value)) return Fail("Missing =", line);
      const uint32_t high = uint32_t(value.size());
      BOOLEAN ok = FALSE;
      if (key == "exp_type") {
        uint32_t type = 0;
        for (uint32_t t = 1; t <= 4; t++)
          if (value == TypeName(t)) type = t;
        if (!type) return Fail("Unknown keyword:", value);
        e->expType = type;
      } else if (key == "exp_time") {
        double v = Str::StrToRealA(high, value.c_str(), &ok);
        // No time runs backwards or for ever.
        if (ok && !(std::isfinite(v) && v >= 0)) return Fail("Wrong number", line);
        if (ok) e->expTime = v;
      } else if (key == "filter_index" || key == "binning_x" || key == "binning_y" || key == "repeat_num") {
        uint32_t v = Str::StrToCardA(high, value.c_str(), 10, &ok);
        if (!ok) return Fail("Wrong number", line);
        if (key == "filter_index") e->filterIndex = v;
        else if (key == "binning_x") e->binX = v;
        else if (key == "binning_y") e->binY = v;
        else {
          e->repeatCount = v;
          e->byCount = TRUE;
        }
      } else if (key == "repeat_until") {
        double v = Str::StrToRealA(high, value.c_str(), &ok);
        if (!ok || !UntilOk(v)) return Fail("Wrong number", line);
        e->repeatUntil = v;
        FormUntilText(v, e->untilText, sizeof e->untilText);
        // The last repeat line decides: a repeat_num of 3 followed by a repeat_until keeps the 3
        // but repeats by date.
        e->byCount = FALSE;
      } else if (key != "repeat_period") {
        return Fail("Unknown keyword:", key);
      }
    }
    return true;
  }

  bool Fail(const char* reason, const std::string& text) {
    if (message_) *message_ = std::string("Cannot load series description\n") + reason + "\n" + text;
    return false;
  }

  CLineReader& lines_;
  std::string* message_;
  uint32_t elements_ = 0;
};

// Exchanges ownership of the elements without copying them. Parse relies on this: its local list
// leaves with the old elements and frees them in its destructor. A field added to the list must be
// swapped here too.
void Swap(CSeriesList* a, CSeriesList* b) {
  std::swap(a->first, b->first);
  std::swap(a->last, b->last);
  std::swap(a->active, b->active);
  std::swap(a->count, b->count);
  std::swap(a->activeRow, b->activeRow);
}

}  // namespace

void SetUntilTextFormatter(TUntilTextFormatter formatter) { gFormatter = formatter; }

// The text is emptied first, so a date that cannot be converted shows as nothing.
void FormUntilText(double jd, char* text, uint32_t capacity) {
  if (!text || capacity == 0) return;
  text[0] = 0;
  if (gFormatter) {
    gFormatter(jd, text, capacity);
    // Terminates the text even when the formatter filled the whole buffer.
    text[capacity - 1] = 0;
    return;
  }
  // 2440587.5 is the Julian date of 1970-01-01 00:00 UTC, so 2440588.5 gives 86400 seconds.
  double seconds = (jd - 2440587.5) * 86400.0;
  // Written as a negated comparison so that NaN is turned away too, before the conversion to
  // time_t.
  if (!(std::fabs(seconds) < 1e12)) return;
  // Rounded to the nearest second, because a day fraction held in a double may fall just short of
  // the whole second meant.
  time_t t = time_t(std::floor(seconds + 0.5));
  struct tm local;
  if (!localtime_r(&t, &local)) return;
  strftime(text, capacity, "%Y-%m-%d %H:%M:%S", &local);
}

void CSeriesList::Clear() {
  vlist::CBListElem* p = first;
  while (p) {
    CSeriesListElem* e = static_cast<CSeriesListElem*>(p);
    // The successor is read before the element is deleted. Deleting the nested list runs its
    // destructor, which calls Clear again one level down; the element does not free it itself.
    p = p->next;
    delete e->nested;
    delete e;
  }
  first = last = active = nullptr;
  count = 0;
  activeRow = 0;
}

// Walks from the cached pair active and activeRow, so code that moves one must move the other.
// From row 5, row 3 takes two steps back; asking for row 7 of 5 rests on row 5 and answers FALSE.
BOOLEAN CSeriesList::SetActiveRow(uint32_t row) {
  if (!first) return FALSE;
  if (!active || activeRow == 0) {
    active = first;
    activeRow = 1;
  }
  while (activeRow < row) {
    if (!active->next) return FALSE;
    active = active->next;
    activeRow++;
  }
  while (activeRow > row) {
    if (active == first) return FALSE;
    active = active->prev;
    activeRow--;
  }
  return TRUE;
}

// The source must be another list, as this one is cleared first. The source is not left untouched:
// its cursor returns to its first element.
void CSeriesList::CopyFrom(CSeriesList* source) {
  Clear();
  for (vlist::CBListElem* p = source->first; p; p = p->next) {
    CSeriesListElem* s = static_cast<CSeriesListElem*>(p);
    if (s->nested && s->nested->count == 0) continue;
    CSeriesListElem* d = new CSeriesListElem(*s);
    // The copied element still carries the source's links and nested pointer. They are reset so
    // that Append gets an unlinked element and no nested list ends up with two owners.
    d->next = d->prev = nullptr;
    d->nested = nullptr;
    if (s->nested) {
      d->nested = new CSeriesList;
      d->nested->CopyFrom(s->nested);
    }
    Append(d);
  }
  source->active = source->first;
  source->activeRow = source->first ? 1 : 0;
  active = first;
  activeRow = 1;
}

std::string CSeriesList::Format() {
  std::string out = std::string(kHeader) + kEol;
  if (count == 0) {
    // Not the header alone: that would not load again.
    out += std::string("list") + kEol + "  repeat_num = 1" + kEol + "end_list" + kEol;
  } else {
    WriteList(this, 1, 0.0, TRUE, "", out);
  }
  return out;
}

// Builds the new content in a separate list and swaps it in at the end, so each failing return
// leaves this list as it was.
BOOLEAN CSeriesList::Parse(const char* data, size_t size, std::string* message) {
  if (message) message->clear();
  CLineReader lines(data, size);
  if (lines.Next() != kHeader) {
    if (message) *message = "Cannot load series description\nFile header missing or corrupted\n";
    return FALSE;
  }
  std::string second = lines.Next();
  if (second.empty() && lines.AtEnd()) {
    // A header without a list, as older versions saved an empty series.
    CSeriesList empty;
    Swap(this, &empty);
    return TRUE;
  }
  if (second != "list") return FALSE;
  CSeriesList fresh;
  uint32_t count = 1;
  double until = 0.0;
  char text[32];
  BOOLEAN byCount = TRUE;
  // The top-level list's own repeat line is read and dropped.
  CSeriesReader reader(lines, message);
  if (!reader.ReadList(&fresh, TRepeat{&count, &until, text, sizeof text, &byCount}, 0)) return FALSE;
  Swap(this, &fresh);
  return TRUE;
}

// Reads in two stages with one loop: first up to 257 bytes to check the header, then the rest up
// to the size limit. A null path and a failed read both end in the "Cannot open file" message.
BOOLEAN CSeriesList::Load(const char* path, std::string* message) {
  int fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
  std::string data;
  bool ok = fd >= 0;
  // The first line alone (at most 255 characters and its end) decides
  // whether the rest is read; then no more than a series can fill.
  size_t want = kLineHigh + 2;
  for (bool header = true; ok;) {
    char buf[65536];
    const size_t room = std::min(sizeof buf, want - data.size());
    ssize_t n = room ? read(fd, buf, room) : 0;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n > 0) data.append(buf, size_t(n));
    // A read may return fewer bytes than asked for, so the stage goes on until its amount is
    // reached or the file ends.
    if (n > 0 && data.size() < want) continue;
    if (!ok || !header) break;
    header = false;
    if (CLineReader(data.data(), data.size()).Next() != kHeader) break;  // Parse says so
    if (n <= 0) break;  // the file ends within its first line
    // One byte more than allowed, so that a file over the limit can be told from one that just
    // fits.
    want = kMaxFileBytes + 1;
  }
  if (fd >= 0) close(fd);
  if (!ok) {
    if (message) *message = std::string("Cannot open file\n") + (path ? path : "") + "\n";
    return FALSE;
  }
  if (data.size() > kMaxFileBytes) {
    if (message) *message = std::string("Cannot load series description\nFile too large\n") + path;
    return FALSE;
  }
  return Parse(data.data(), data.size(), message);
}

// The whole text is formed before the file is touched, and a null path fails without a write.
BOOLEAN CSeriesList::Save(const char* path, std::string* message) {
  std::string text = Format();
  if (!path || winfile::WriteFileAtomic(path, text.data(), text.size()) != 0) {
    if (message) *message = std::string("Cannot create file\n") + (path ? path : "") + "\n\n";
    return FALSE;
  }
  if (message) message->clear();
  return TRUE;
}

}  // namespace qcamtool
