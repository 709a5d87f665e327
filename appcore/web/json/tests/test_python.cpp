// The reader and writer held against python's json module: a table of
// documents with python's verdict (fixtures.inc, made by data/make_fixtures.py),
// and, where python3 is installed, python reading what the writer wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "describe.h"
#include "json/qjson.h"
#include "runlib/Str.h"
#include "testsupport/testsupport.h"

using namespace qjson;
using jsontest::Describe;
using jsontest::LoadText;
using jsontest::Written;

namespace {

// The explicit length lets an input hold NUL bytes. For a document python rejects, only valid is
// compared and description is left unused.
struct Fixture {
  const char* input;
  uint32_t length;
  bool valid;
  const char* description;
};

const Fixture kFixtures[] = {
#include "fixtures.inc"
};

struct Result {
  bool ok;
  std::string tree;
  uint32_t end;  // the reader's position afterwards
  std::string error;
};

// The one path from bytes to a comparable result. LoadText puts the bytes in a block of exactly n
// bytes, and everything kept in Result is copied out before Clear and FreeText release the tree
// and the text. The tree is described even after a failed parse, so it means something only
// together with ok.
Result ParseBytes(const char* data, size_t n) {
  TJSONText r;
  LoadText(&r, data, n);
  CJSONDocument d;
  Result out;
  out.ok = d.Parse(&r);
  out.tree = Describe(&d.root);
  out.end = r.position;
  // The error field is a fixed array that a long message may fill without a NUL, so the length is
  // bounded by its size.
  out.error.assign(r.error, strnlen(r.error, sizeof r.error));
  d.Clear();
  FreeText(&r);
  return out;
}

// Writes with the settings of InitWriter: a separator after names and CR LF after lines. The text
// has to be copied before ClearWriter frees the buffer and zeroes the length.
std::string Serialize(CJSONDocument* d) {
  TJSONWriter w;
  InitWriter(&w);
  EXPECT_TRUE(d->Serialize(&w));
  std::string s = Written(w);
  ClearWriter(&w);
  return s;
}

// Parses and writes back in one step. It is meant for texts the reader accepts, as a failed parse
// is itself a test failure here.
std::string SerializeParsed(const char* data, size_t n) {
  TJSONText r;
  LoadText(&r, data, n);
  CJSONDocument d;
  EXPECT_TRUE(d.Parse(&r));
  std::string s = Serialize(&d);
  d.Clear();
  FreeText(&r);
  return s;
}

// python's descriptions of the documents, one each ("INVALID" for those it
// rejects); empty when python3 cannot be run.
std::vector<std::string> PythonVerdicts(const std::vector<std::string>& docs) {
  testsupport::CTempFolder folder("qjson_test");
  if (folder.Path().empty()) return {};
  std::string command = "python3 " QJSON_TEST_DATA "/describe.py";
  // One file per document, named by its index and passed in the same order, so that output line i
  // belongs to docs[i].
  for (size_t i = 0; i < docs.size(); ++i) {
    const std::string path = folder.File(std::to_string(i) + ".json");
    if (!testsupport::WriteFile(path, docs[i])) return {};
    command += " " + path;
  }
  int status = -1;
  const std::string out = testsupport::Run(command + " 2>/dev/null", &status);
  std::vector<std::string> lines;
  if (status == 0)
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(out.substr(at, end - at));
  // Fewer or more lines than documents would shift the pairing, so a partial answer counts as
  // none; 59 lines for 60 documents give an empty list, and the size check in the calling test
  // then fails.
  if (lines.size() != docs.size()) lines.clear();
  return lines;
}

bool HavePython() { return std::system("python3 -c 'import json' >/dev/null 2>&1") == 0; }

// ---- random trees built with the builders ----

std::string RandomText(std::mt19937_64& rnd, size_t limit, bool nul) {
  // Characters beyond ASCII are stored as whole UTF-8 sequences, so no mixture of pieces can form
  // invalid UTF-8. The others cover quotes, escapes, control characters and JSON punctuation.
  static const char* pool[] = {"a", "Z", " ", "\"", "\\", "/", "\n", "\r", "\t", "\b", "\f", "\x01", "\x1f", "\x7f",
                               "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "{", "]", ":", ","};
  std::string s;
  // A target of 0 to limit - 1 bytes. The last piece may pass it: at 18 of 19 bytes a four-byte
  // character still goes in, giving 22.
  const size_t n = rnd() % limit;
  while (s.size() < n) {
    s += pool[rnd() % (sizeof pool / sizeof *pool)];
    if (nul && rnd() % 20 == 0) s += '\0';
  }
  return s;
}

double RandomReal(std::mt19937_64& rnd) {
  // 1e-300 to 1e300, random mantissa and sign
  const double exponent = double(rnd() % 600001) / 1000.0 - 300.0;
  // The magnitude stays below 2e300, inside the range of a double, so no infinity arises and the
  // tree can be compared without turning reals into null.
  const double v = std::pow(10.0, exponent) * (1.0 + double(rnd() % 1000000) / 1e6);
  return rnd() % 2 ? v : -v;
}

// Adds up to five random members to the container that is open in d, and recurses for nested ones.
// Names may be empty or repeat.
void BuildRandom(CJSONDocument* d, std::mt19937_64& rnd, int depth) {
  const int members = int(rnd() % 6);
  for (int i = 0; i < members; ++i) {
    const std::string name = RandomText(rnd, 20, false);
    const char* nm = name.c_str();
    // The builders take the highest index rather than the length. An empty name passes 0, whose
    // only character is the terminator of c_str.
    const uint32_t nh = uint32_t(name.size() ? name.size() - 1 : 0);
    // Results 7 and 8 open a container. From depth 5 on only 0 to 6 can come up, which ends the
    // recursion.
    switch (rnd() % (depth < 5 ? 9 : 7)) {
      case 0: d->AddBool(nh, nm, rnd() % 2, FALSE); break;
      case 1: d->AddInteger(nh, nm, int64_t(rnd()), FALSE); break;
      case 2: d->AddInteger(nh, nm, rnd() % 2 ? INT64_MIN : INT64_MAX, FALSE); break;
      case 3:
      case 4: d->AddReal(nh, nm, RandomReal(rnd), FALSE); break;
      case 5: {
        const std::string t = RandomText(rnd, 100, false);
        d->AddText(nh, nm, uint32_t(t.size() ? t.size() - 1 : 0), t.c_str(), FALSE);
        break;
      }
      case 6: {
        // Only this case asks for NUL characters, because the string is built from a pointer and a
        // length; the forms given c_str would end at the first NUL.
        const std::string t = RandomText(rnd, 100, true);
        vdstr::TDStringA* s = nullptr;
        vdstr::CopyBufferToDStrA(&s, t.data(), uint32_t(t.size()));
        d->AddString(nh, nm, s, FALSE);
        // The tree is described and written long after this, so the round trip also fails if a
        // node still depends on s.
        Storage::Free(&s);
        break;
      }
      case 7:
        // Members added before the matching Leave belong to the new record. Without it the next
        // siblings would land inside.
        d->BeginRecord(nh, nm, FALSE);
        BuildRandom(d, rnd, depth + 1);
        d->Leave();
        break;
      default:
        d->BeginArray(nh, nm, FALSE);
        BuildRandom(d, rnd, depth + 1);
        d->Leave();
        break;
    }
  }
}

}  // namespace

TEST(JsonPython, ReaderAgreesWithPythonOnTheFixtures) {
  for (const Fixture& f : kFixtures) {
    const std::string input(f.input, f.length);
    const Result r = ParseBytes(f.input, f.length);
    EXPECT_EQ(r.ok, f.valid) << input << " " << r.error;
    if (f.valid) {
      EXPECT_EQ(r.tree, f.description) << input;
      // The reader must also have consumed the whole document, not just a valid beginning.
      EXPECT_EQ(r.end, f.length) << input;
    }
  }
}

// Infinities are written as null (JSON has none).
std::string InfinitiesAsNull(std::string d) {
  for (const char* inf : {"r7ff0000000000000", "rfff0000000000000"})
    for (size_t at; (at = d.find(inf)) != std::string::npos;) d.replace(at, 17, 1, 'n');
  return d;
}

TEST(JsonPython, WrittenFixturesReadBackTheSame) {
  std::vector<std::string> written, expected;
  for (const Fixture& f : kFixtures) {
    if (!f.valid) continue;
    const std::string text = SerializeParsed(f.input, f.length);
    const Result again = ParseBytes(text.data(), text.size());
    EXPECT_TRUE(again.ok) << text;
    EXPECT_EQ(again.tree, InfinitiesAsNull(f.description)) << text;
    written.push_back(text);
    expected.push_back(InfinitiesAsNull(f.description));
  }
  // Our own reader has already checked the texts by now, so without python only the second opinion
  // is skipped.
  if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
  const std::vector<std::string> python = PythonVerdicts(written);
  // Must be an ASSERT: the loop below indexes python by the same i.
  ASSERT_EQ(python.size(), written.size());
  for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(python[i], expected[i]) << written[i];
}

TEST(JsonPython, BuiltTreesRoundTrip) {
  // A fixed seed gives the same number sequence on each run, so a failing tree comes back.
  std::mt19937_64 rnd(20261217);
  std::vector<std::string> written, expected;
  for (int i = 0; i < 60; ++i) {
    CJSONDocument d;
    d.Reset(i % 3 == 0);
    BuildRandom(&d, rnd, 0);
    // Described before Clear, as the comparison needs the tree as it was built.
    const std::string tree = Describe(&d.root);
    const std::string text = Serialize(&d);
    d.Clear();
    const Result back = ParseBytes(text.data(), text.size());
    EXPECT_TRUE(back.ok) << text << back.error;
    EXPECT_EQ(back.tree, tree) << text;
    written.push_back(text);
    expected.push_back(tree);
  }
  if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
  const std::vector<std::string> python = PythonVerdicts(written);
  ASSERT_EQ(python.size(), written.size());
  for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(python[i], expected[i]) << written[i];
}

TEST(JsonPython, EveryTruncationFailsCleanly) {
  for (const Fixture& f : kFixtures) {
    // A document is parsed once per prefix, so the work grows with the square of its length; the
    // limit keeps long fixtures out.
    if (!f.valid || f.length > 3000) continue;
    for (uint32_t n = 0; n < f.length; ++n) {
      const Result r = ParseBytes(f.input, n);  // a block of exactly n bytes
      // This asks that no proper prefix of a valid fixture be valid itself. A fixture with white
      // space after its closing bracket would break that.
      EXPECT_FALSE(r.ok) << std::string(f.input, n);
      EXPECT_LE(r.end, n);
    }
  }
}

TEST(JsonPython, MutatedDocumentsGetPythonsVerdict) {
  // Ours accepts: python accepts the text up to where the reader stopped and
  // reads the same value. Ours rejects: python rejects the whole text.
  if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
  static const char* pieces[] = {"\"", "\\", "{", "}", "[", "]", ",", ":", "0", "-", "+", ".", "e", "E", "1",
                                 " ", "t", "f", "n", "u", "\\u", "\\ud800", "\x01", "\xC3\xA9", "00", "\"\""};
  std::mt19937_64 rnd(4711);
  std::vector<std::string> docs, ours;
  for (int i = 0; i < 1500; ++i) {
    const Fixture* f;
    // Empty fixtures are passed over because the modulo by s.size() below needs at least one byte.
    // The edits keep it so: a replaced byte gives way to a piece of one byte or more.
    do f = &kFixtures[rnd() % (sizeof kFixtures / sizeof *kFixtures)];
    while (!f->valid || f->length == 0);
    std::string s(f->input, f->length);
    for (int k = 1 + int(rnd() % 3); k > 0; --k) {
      const size_t at = rnd() % s.size();
      const std::string piece = pieces[rnd() % (sizeof pieces / sizeof *pieces)];
      // Half of the edits overwrite a byte and half insert before it. Overwriting can split a
      // multi-byte character, which the UTF-8 check then drops.
      if (rnd() % 2) s.replace(at, 1, piece);
      else s.insert(at, piece);
    }
    if (!Str::IsUTF8(s.data(), s.size())) continue;  // python decodes first; we take 8-bit text
    const Result r = ParseBytes(s.data(), s.size());
    // An accepted text is cut where the reader stopped: if [1]] is accepted with end 3, python is
    // asked about [1] alone.
    docs.push_back(r.ok ? s.substr(0, r.end) : s);
    ours.push_back(r.ok ? r.tree : "INVALID");
  }
  const std::vector<std::string> python = PythonVerdicts(docs);
  ASSERT_EQ(python.size(), docs.size());
  for (size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(ours[i], python[i]) << docs[i];
}
