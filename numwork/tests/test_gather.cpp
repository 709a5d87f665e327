// The statistics operations gather of their results as they make them,
// against numpy's of the same result pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "numwork/frame.h"
#include "numwork/median.h"
#include "numwork/team.h"
#include "testsupport/testsupport.h"

using namespace numwork;

namespace {

// Checks the statistics gathered by GatherValues16, Bin, Resample and Median against a separate
// computation by numpy. Both sides are reduced to one line of text in the same field order: Text
// formats a ValueSums, while Numpy writes the pixels to a temporary folder, runs a script on them
// and returns what it prints. One string comparison thus covers the sums, the shift and the 512
// bins. The random frames use fixed seeds, so each run sees the same pixels.
std::string Decimal(unsigned __int128 v) {
  std::string s;
  do {
    // Digits come out lowest first, so each goes in at the front: 120 builds "0", "20", "120".
    // Testing v after the first digit makes zero print as "0" and not as an empty string.
    s.insert(s.begin(), char('0' + int(v % 10)));
    v /= 10;
  } while (v);
  return s;
}

// min, max, sum, sum of squares, the shift of the image's histogram and its
// 512 bins, as numpy counts them from the values.
std::string Numpy(const testsupport::CTempFolder& folder, const std::vector<uint32_t>& values) {
  const std::string raw = folder.Path() + "/values.u32", script = folder.Path() + "/sums.py";
  // The unnamed stream closes at the end of the statement, so the data is on disk before Python
  // opens it. The script reads the same layout back as little-endian 32-bit values.
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * 4));
  // Values are widened to 64 bits before squaring, which would overflow 32. The shift keeps the
  // largest value inside 512 bins: a maximum of 65535 has 16 bits, giving shift 7 and bin 511,
  // while a maximum of 5 is treated as 12 bits, giving shift 3. The values must not be empty,
  // since numpy's max raises an error on an empty array.
  std::ofstream(script) << "import sys, numpy as np\n"
                           "v = np.fromfile(sys.argv[1], dtype='<u4').astype(np.uint64)\n"
                           "mx = int(v.max())\n"
                           "shift = max(mx.bit_length(), 12) - 9\n"
                           "bins = np.bincount((v >> np.uint64(shift)).astype(np.int64), minlength=512)\n"
                           "print(int(v.min()), mx, int(v.sum()), int((v * v).sum()), shift,\n"
                           "      ' '.join(str(int(b)) for b in bins))\n";
  int rc = -1;
  // Error output is merged into the result, so a Python traceback appears in the failure message
  // below.
  std::string out = testsupport::Run("/usr/bin/python3 " + script + " " + raw + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The order and the single spaces must match the script's print call exactly, because the two
// texts are compared as whole strings.
std::string Text(const ValueSums& s) {
  std::ostringstream o;
  o << s.min << ' ' << s.max << ' ' << Decimal(s.sum) << ' ' << Decimal(s.squares) << ' ' << s.shift << ' ';
  for (int b = 0; b < 512; ++b) o << (b ? " " : "") << s.bins[b];
  return o.str();
}

// Values that grow row by row: the rows a thread takes first set a smaller
// histogram shift than the later ones, and the threads' shifts differ.
std::vector<uint16_t> Rising(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint16_t> f(size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    // The integer division steps the exponent from 4 up to at most 15. With 1000 rows, rows 0 to
    // 83 stay below 16 and the last ones below 32768.
    const uint32_t top = uint32_t(1) << (4 + (12 * y) / h);
    for (int x = 0; x < w; ++x) f[size_t(y) * w + x] = uint16_t(rng() % top);
  }
  return f;
}

// Numpy takes 32-bit values, so 16-bit frames and results are widened first; the values do not
// change.
std::vector<uint32_t> Wide(const std::vector<uint16_t>& v) { return std::vector<uint32_t>(v.begin(), v.end()); }

TEST(GatheredStatistics, WholeFramesGiveNumpysSumsAndBins) {
  testsupport::CTempFolder folder{"gather_frames"};
  struct Case {
    const char* what;
    int w, h;
    // A plain function pointer is enough because the lambdas capture nothing. Each frame is built
    // only when its case runs.
    std::vector<uint16_t> (*make)(int, int);
  };
  const Case cases[] = {
      {"rising, a team of threads", 1100, 1000, [](int w, int h) { return Rising(w, h, 1); }},
      {"rising, one thread and a short run", 1031, 7, [](int w, int h) { return Rising(w, h, 2); }},
      {"flat", 1000, 1100, [](int w, int h) { return std::vector<uint16_t>(size_t(w) * h, 1234); }},
      {"zeros", 7, 3, [](int w, int h) { return std::vector<uint16_t>(size_t(w) * h, 0); }},
      {"one pixel", 1, 1, [](int, int) { return std::vector<uint16_t>(1, 5); }},
      {"full range, brightest last", 1031, 1029,
       [](int w, int h) {
         std::mt19937 rng(3);
         std::vector<uint16_t> f(size_t(w) * h);
         // The remainder is at most 65534, so the 65535 stored in the last element is the only
         // one, and a scan that misses the end of the frame reports a wrong maximum.
         for (auto& v : f) v = uint16_t(rng() % 65535);
         f.back() = 65535;
         return f;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint16_t> f = c.make(c.w, c.h);
    ValueSums s;
    GatherValues16(f.data(), f.size(), &s);
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(Text(s), Numpy(folder, Wide(f)));
  }
  ValueSums none;
  // A null source with a nonzero count must leave the result marked as not valid.
  GatherValues16(nullptr, 5, &none);
  EXPECT_FALSE(none.valid);
}

// Bin, Resample and the median gather what numpy finds in the pixels they
// wrote, on a team and on one thread, and write the pixels they write without
// gathering; a subtracted median gathers nothing.
TEST(GatheredStatistics, OperationsGatherNumpysStatisticsOfTheirResults) {
  testsupport::CTempFolder folder{"gather_ops"};
  struct Case {
    const char* what;
    // The factors fx and fy are used by bin and resample only; the median cases leave them at 0
    // and take their window from op.
    int w, h, fx, fy, op;  // op: 0 bin, 1 resample, 2 median 3x3, 3 median 5x5
  };
  const Case cases[] = {
      {"bin 2x2 team", 1401, 1501, 2, 2, 0},   {"bin 4x2", 203, 77, 4, 2, 0},
      {"bin 1x3", 99, 50, 1, 3, 0},            {"bin 2x1, rows of more than a run", 2601, 300, 2, 1, 0},            {"resample 2x2 team", 701, 799, 2, 2, 1},
      {"resample 3x1", 61, 40, 3, 1, 1},       {"resample 1x3", 61, 40, 1, 3, 1},
      {"resample 2x2 narrower than a step", 5, 9, 2, 2, 1},
      {"median 3x3 team", 1100, 1000, 0, 0, 2}, {"median 5x5", 300, 200, 0, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint16_t> src = Rising(c.w, c.h, 7);
    ValueSums s;
    std::vector<uint32_t> result;
    if (c.op == 0) {
      // Integer division drops columns and rows that do not fill a whole cell: 1401 x 1501 binned
      // 2 x 2 gives 700 x 750. The output is 32 bits wide, unlike that of the other operations.
      std::vector<uint32_t> out(size_t(c.w / c.fx) * (c.h / c.fy)), plain(out.size());
      Bin(c.fx, c.fy, src.data(), out.data(), c.w, c.h, 2, &s);
      Bin(c.fx, c.fy, src.data(), plain.data(), c.w, c.h, 2);
      EXPECT_EQ(out, plain);
      result = out;
    } else if (c.op == 1) {
      std::vector<uint16_t> out(size_t(c.w) * c.fx * c.h * c.fy), plain(out.size());
      // The return value tells whether statistics were gathered, not whether pixels were written:
      // the same call without a ValueSums returns false and still has to fill plain identically.
      EXPECT_TRUE(Resample(c.fx, c.fy, src.data(), out.data(), c.w, c.h, 2, &s));
      EXPECT_FALSE(Resample(c.fx, c.fy, src.data(), plain.data(), c.w, c.h, 2));
      EXPECT_EQ(out, plain);
      result = Wide(out);
    } else {
      std::vector<uint16_t> out(src.size()), plain(src.size());
      // The radius is half the window without its centre: 1 for 3 x 3, 2 for 5 x 5.
      const int r = c.op == 2 ? 1 : 2;
      EXPECT_TRUE(Median(nullptr, nullptr, src.data(), out.data(), c.w, c.h, 2, 0, 65535, r, 0, 1000, 0, 1, &s));
      EXPECT_FALSE(Median(nullptr, nullptr, src.data(), plain.data(), c.w, c.h, 2, 0, 65535, r, 0, 1000, 0, 1));
      EXPECT_EQ(out, plain);
      result = Wide(out);
      // The subtracting call overwrites out, so it has to come after result was copied from it. It
      // uses its own ValueSums to keep s for the comparison below.
      ValueSums sub;
      EXPECT_FALSE(Median(nullptr, nullptr, src.data(), out.data(), c.w, c.h, 2, 0, 65535, r, 0, 1000, 1, 1, &sub));
      EXPECT_FALSE(sub.valid);
    }
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(Text(s), Numpy(folder, result));
  }
}

}  // namespace
