// The swap space of one running program: a subfolder of the shared swap folder
// that holds a lock file under flock for as long as the program runs, so a
// second instance never clears the pixels the first one swapped out.
#pragma once

#include <cstdint>

#include "runlib/types.h"

namespace appcore {

class CSwapSpace {
 public:
  char folder[260];  // our own subfolder with its trailing '/', empty when none
  int lockFd;

  CSwapSpace();
  ~CSwapSpace();
  CSwapSpace(const CSwapSpace&) = delete;
  CSwapSpace& operator=(const CSwapSpace&) = delete;

  // Under base (the shared swap folder, made when missing): removes the
  // subfolders whose lock can be taken (their program is gone), then makes and
  // locks our own. FALSE, with folder empty, when that fails.
  BOOLEAN Open(uint32_t high, const char* base);
  // Removes the swap files of our own subfolder (keeps it and its lock).
  void Clear();
  // Clear, then removes the subfolder and releases the lock.
  void Close();
};

// The shared swap folder: "<application data>/TAVO/SwapSpace/", made when
// missing; empty when the application-data folder is not known.
void SwapBaseFolder(uint32_t high, char* folder);

}  // namespace appcore
