// The exposure series file: what loads formats to a file that loads and
// formats to the same bytes again; a failed load leaves the series as it was.
#include <string>

#include "fuzz_target.h"
#include "series/serieslist.h"

namespace {

int FuzzSeriesFile(const uint8_t* data, size_t size) {
  qcamtool::CSeriesList list;
  list.Append(new qcamtool::CSeriesListElem);
  std::string message;
  if (!list.Parse(reinterpret_cast<const char*>(data), size, &message)) {
    tavo_fuzz::Check(list.count == 1, "series file: a failed load keeps the series");
    return 0;
  }
  const std::string once = list.Format();
  qcamtool::CSeriesList again;
  tavo_fuzz::Check(again.Parse(once.data(), once.size(), &message), "series file: what it wrote loads");
  tavo_fuzz::Check(again.Format() == once, "series file: the same bytes twice");
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("series_file", FuzzSeriesFile)
