// Reading and writing the learning-set text. Lines end at LF or Ctrl-Z; CR is
// not part of a line.
#include "photometry/lcsetfile.h"

#include <cstring>

#include "runlib/StrConv.h"

namespace qpmtool {

namespace {

// Walks over the caller's text without copying it, so that text must outlive the object.
class CLines {
 public:
  CLines(const char* data, size_t size) : p_(data), end_(data + size) {}
  // The next line without CR; false at the end of the text (or at Ctrl-Z).
  // A line longer than the limit is refused.
  bool Next(std::string* line, bool* tooLong) {
    line->clear();
    *tooLong = false;
    // Ctrl-Z is not consumed, so every later call also returns false.
    if (p_ >= end_ || *p_ == 26) return false;
    while (p_ < end_ && *p_ != '\n' && *p_ != 26) {
      if (*p_ != '\r') {
        // Excess characters are dropped but the line is still read to its end, so the next call
        // starts on a new line. A line of exactly the limit passes.
        if (line->size() >= kLearningSetLineMax) *tooLong = true;
        else line->push_back(*p_);
      }
      ++p_;
    }
    // A final LF yields no extra empty line, while two in a row yield one.
    if (p_ < end_ && *p_ == '\n') ++p_;
    return true;
  }

 private:
  const char* p_;
  const char* end_;
};

// Keeps a reference, so the line must not change while it is scanned. Each method skips blanks
// first and moves past what it accepts.
class CScanner {
 public:
  explicit CScanner(const std::string& s) : s_(s) {}
  void Blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  bool Keyword(const char* k) {
    Blanks();
    const size_t n = std::strlen(k);
    // Only a prefix is compared: "versions" passes here and fails at the semicolon.
    if (s_.compare(i_, n, k) != 0) return false;
    i_ += n;
    return true;
  }
  bool Semicolon() {
    Blanks();
    if (i_ >= s_.size() || s_[i_] != ';') return false;
    ++i_;
    return true;
  }
  // A run of decimal digits; the value saturates (it is only compared).
  bool Cardinal(uint64_t* v) {
    Blanks();
    if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') return false;
    *v = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      // Growth stops once the value reaches 2^40, so a long digit run can't wrap round to an
      // accepted number such as 512.
      if (*v < (1ull << 40)) *v = *v * 10 + uint64_t(s_[i_] - '0');
      ++i_;
    }
    return true;
  }
  // A float token: "+", "-", "." or a digit, then digits and points, at most
  // 31 characters, no exponent.
  bool Float(float* v, std::string* token) {
    Blanks();
    token->clear();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (!(c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'))) return false;
    token->push_back(c);
    ++i_;
    // Collects up to 32 characters, one more than allowed, so that the test below can detect a
    // token that is too long. An exponent ends the token: in "1e5" only 1 is read and the missing
    // semicolon is then reported.
    while (i_ < s_.size() && token->size() < 32 && (s_[i_] == '.' || (s_[i_] >= '0' && s_[i_] <= '9'))) {
      token->push_back(s_[i_]);
      ++i_;
    }
    if (token->size() > 31) return false;
    BOOLEAN ok = TRUE;
    const double d = Str::StrToRealA(uint32_t(token->size() - 1), token->c_str(), &ok);
    if (!ok) return false;
    *v = float(d);
    return true;
  }

 private:
  const std::string& s_;
  size_t i_ = 0;
};

// Checks one "keyword;number" line. Text after the number is not looked at.
bool KeyLine(const std::string& line, const char* keyword, uint64_t* value, std::string* fault) {
  CScanner s(line);
  if (!s.Keyword(keyword)) {
    *fault = std::string("Expected keyword \"") + keyword + "\"";
    return false;
  }
  if (!s.Semicolon()) {
    *fault = "Expected ;";
    return false;
  }
  if (!s.Cardinal(value)) {
    *fault = "Expected cardinal number";
    return false;
  }
  return true;
}

bool Header(CLines* lines, std::string* fault) {
  std::string line;
  bool tooLong = false;
  if (!lines->Next(&line, &tooLong) || tooLong || line != kLearningSetHeader) {
    *fault = std::string("Expected: ") + kLearningSetHeader;
    return false;
  }
  uint64_t v = 0;
  // The result can be ignored: at the end of the text the line is empty and KeyLine reports the
  // missing keyword.
  lines->Next(&line, &tooLong);
  if (!KeyLine(line, "version", &v, fault)) return false;
  if (v != 1) {
    *fault = "Only supported version 1";
    return false;
  }
  lines->Next(&line, &tooLong);
  if (!KeyLine(line, "points", &v, fault)) return false;
  if (v != 512) {
    *fault = "Different number of points per series";
    return false;
  }
  return true;
}

}  // namespace

bool CheckLearningSetHeader(const char* data, size_t size, std::string* fault) {
  CLines lines(data, size);
  return Header(&lines, fault);
}

// Each curve is handed over as soon as its line is read, so a fault further on returns false after
// earlier curves were already added. The same object is reused for every line, so add must copy
// what it keeps.
bool ReadLearningSet(const char* data, size_t size, void (*add)(void*, const TLearningCurve&), void* context,
                     std::string* fault) {
  CLines lines(data, size);
  if (!Header(&lines, fault)) return false;
  std::string line, token;
  bool tooLong = false;
  TLearningCurve curve;
  while (lines.Next(&line, &tooLong)) {
    if (tooLong) {
      *fault = "Line longer than 8192 characters";
      return false;
    }
    // An empty line ends the set; whatever follows is not read.
    if (line.empty()) break;
    CScanner s(line);
    uint64_t kind = 0;
    if (!s.Cardinal(&kind)) {
      *fault = "Expected cardinal number";
      return false;
    }
    if (!s.Semicolon()) {
      *fault = "Expected ;";
      return false;
    }
    // Every value needs its semicolon, the last one included, as WriteLearningCurve writes them.
    for (float& v : curve.Values) {
      if (!s.Float(&v, &token)) {
        *fault = "Expected float \"" + token + "\"";
        return false;
      }
      if (!s.Semicolon()) {
        *fault = "Expected ;";
        return false;
      }
    }
    // Any kind other than 0 counts as variable, though only 0 and 1 are written.
    curve.IsVar = kind != 0 ? 1 : 0;
    add(context, curve);
  }
  return true;
}

// Writes the three lines that Header requires, so a change here must be matched there.
void WriteLearningSetHeader(std::string* out) {
  *out += kLearningSetHeader;
  *out += "\r\nversion;1\r\npoints;512\r\n";
}

void WriteLearningCurve(const TLearningCurve& curve, std::string* out) {
  *out += curve.IsVar ? "1;" : "0;";
  char t[64];
  for (float v : curve.Values) {
    BOOLEAN ok = TRUE;
    Str::FixRealToStrA(double(v), 5, sizeof t - 1, t, &ok);
    // A value that cannot be written (not a number) would make the line unreadable.
    if (!ok) std::strcpy(t, "0.00000");
    *out += t;
    *out += ';';
  }
  *out += "\r\n";
}

}  // namespace qpmtool
