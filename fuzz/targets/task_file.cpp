// The photometry task file: whatever reads writes, and what was written reads
// back to the same values and writes the same text again.
#include <cstring>

#include "fuzz_target.h"
#include "photometry/taskfile.h"

namespace {

int FuzzTaskFile(const uint8_t* data, size_t size) {
  const std::string in = tavo_fuzz::WriteScratch("task.qpt", data, size);
  const std::string out1 = tavo_fuzz::ScratchDir() + "/task1.qpt", out2 = tavo_fuzz::ScratchDir() + "/task2.qpt";
  qpmtool::TTaskFile t;
  if (!qpmtool::ReadTaskFile(in.c_str(), &t)) return 0;
  tavo_fuzz::Check(std::memchr(t.folder, 0, sizeof t.folder) && std::memchr(t.mask, 0, sizeof t.mask),
                   "task file: texts end inside their fields");
  tavo_fuzz::Check(qpmtool::WriteTaskFile(out1.c_str(), t), "task file: what reads writes");
  qpmtool::TTaskFile again;
  tavo_fuzz::Check(qpmtool::ReadTaskFile(out1.c_str(), &again), "task file: a written task reads");
  tavo_fuzz::Check(qpmtool::WriteTaskFile(out2.c_str(), again), "task file: and writes again");
  tavo_fuzz::Check(tavo_fuzz::ReadWhole(out1) == tavo_fuzz::ReadWhole(out2), "task file: the same text twice");
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("task_file", FuzzTaskFile)
