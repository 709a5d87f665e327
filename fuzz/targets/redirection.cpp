// Redirection files: any file reads into a table that answers look-ups.
#include "fuzz_target.h"
#include "runlib/FIOR.h"

namespace {

int FuzzRedirection(const uint8_t* data, size_t size) {
  const std::string path = tavo_fuzz::WriteScratch("paths.red", data, size);
  FIOR::CRed1A red;
  red.Init(uint32_t(path.size()), path.c_str());
  // The empty body is enough: following each next pointer to its null end makes a bad link crash
  // and a circular one hang.
  for (FIOR::CRed1A::Entry* e = red.list; e; e = e->next)
    for (FIOR::CRed1A::DirItem* d = e->dirs; d; d = d->next) {
    }
  char out[260];
  // A bare name, one with a folder, one in upper case and an absolute path. The results are
  // ignored, since found and not found are both valid.
  for (const char* name : {"a.txt", "data/x.fits", "UPPER.CFG", "/abs/name"}) {
    red.FindPath(259, name, HIGH(out), out);
    red.FindNewPath(259, name, HIGH(out), out);
  }
  red.Done();
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("redirection", FuzzRedirection)
