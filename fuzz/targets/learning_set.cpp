// The light-curve learning set: every input ends in a set or a fault text; a
// set read writes a text that reads to the same curves and writes the same
// bytes again.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "photometry/lcsetfile.h"

namespace {

using Curves = std::vector<qpmtool::TLearningCurve>;

void Add(void* context, const qpmtool::TLearningCurve& c) { static_cast<Curves*>(context)->push_back(c); }

std::string Write(const Curves& curves) {
  std::string text;
  qpmtool::WriteLearningSetHeader(&text);
  for (const qpmtool::TLearningCurve& c : curves) qpmtool::WriteLearningCurve(c, &text);
  return text;
}

int FuzzLearningSet(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  Curves curves;
  std::string fault;
  const bool ok = qpmtool::ReadLearningSet(reinterpret_cast<const char*>(data), size, Add, &curves, &fault);
  tavo_fuzz::Check(ok || !fault.empty(), "learning set: a failure names its fault");
  const bool header = qpmtool::CheckLearningSetHeader(reinterpret_cast<const char*>(data), size, &fault);
  tavo_fuzz::Check(header || curves.empty(), "learning set: no curve without a sound header");
  if (curves.empty()) return 0;
  const std::string once = Write(curves);
  Curves again;
  tavo_fuzz::Check(qpmtool::ReadLearningSet(once.data(), once.size(), Add, &again, &fault),
                   "learning set: what it wrote reads");
  tavo_fuzz::Check(again.size() == curves.size(), "learning set: every curve read back");
  tavo_fuzz::Check(Write(again) == once, "learning set: the same bytes twice");
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("learning_set", FuzzLearningSet)
