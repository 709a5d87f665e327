// The variable-star index answer: read from exactly the received bytes, with
// and without a limiting magnitude; every row's texts end within their fields.
#include <cstring>
#include <vector>

#include "fuzz_target.h"
#include "field/field.h"

namespace {

int FuzzVSXResults(const uint8_t* data, size_t size) {
  const std::vector<char> bytes(data, data + size);  // no slack after the answer
  for (double limit : {100.0, 12.0}) {
    vlist::CList list;
    qpmtool::ParseVSXResults(bytes.data(), bytes.size(), limit, &list);
    for (auto* e = list.first; e; e = e->next) {
      auto* s = static_cast<qpmtool::CVSXStar*>(e);
      tavo_fuzz::Check(strnlen(s->Name, 64) < 64 && strnlen(s->Type, 16) < 16 && strnlen(s->Period, 16) < 16,
                       "index answer: texts within their fields");
      char label[64];
      qpmtool::VSXLabel(*s, 63, label);
      double ra, dec;
      qpmtool::ParseCoordinates(s->Coordinates, &ra, &dec);
    }
    list.DisposeList();
  }
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("vsx_results", FuzzVSXResults)
