// The exposure series file as the Load button reads it, from a file: what
// loads is no more than a series holds and saves to a file that loads again;
// a failed load says why and keeps the series.
#include <string>

#include "fuzz_target.h"
#include "series/serieslist.h"

namespace {

uint32_t Elements(const qcamtool::CSeriesList* list) {
  uint32_t n = 0;
  for (vlist::CBListElem* p = list->first; p; p = p->next) {
    ++n;
    if (auto* e = static_cast<qcamtool::CSeriesListElem*>(p); e->nested) n += Elements(e->nested);
  }
  return n;
}

int FuzzSeriesLoad(const uint8_t* data, size_t size) {
  const std::string path = tavo_fuzz::WriteScratch("series.qsf", data, size);
  qcamtool::CSeriesList list;
  list.Append(new qcamtool::CSeriesListElem);
  std::string message;
  if (!list.Load(path.c_str(), &message)) {
    tavo_fuzz::Check(list.count == 1, "series load: a failed load keeps the series");
    return 0;
  }
  tavo_fuzz::Check(Elements(&list) <= qcamtool::kMaxSeriesElements, "series load: no more elements than a series holds");
  const std::string again = tavo_fuzz::ScratchDir() + "/again.qsf";
  tavo_fuzz::Check(list.Save(again.c_str(), &message), "series load: what loaded saves");
  qcamtool::CSeriesList back;
  tavo_fuzz::Check(back.Load(again.c_str(), &message), "series load: what it saved loads");
  tavo_fuzz::Check(back.Format() == list.Format(), "series load: the same series twice");
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("series_load", FuzzSeriesLoad)
