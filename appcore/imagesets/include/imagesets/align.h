// The alignment job of an image list: stars and triangles of every image,
// each matched against the reference in batch threads, and optionally all
// resampled onto one canvas. One log line per image.
#pragma once

#include <cstdint>

#include "imagesets/jobs.h"
#include "imagesets/pixelslist.h"

namespace qimg {
class CPixels;
}

namespace qimgset {

// An image aligned against this reference (the reference itself included).
// The mark of an image aligned against another reference does not count.
bool IsAlignedTo(const qimg::CPixels* image, const qimg::CPixels* reference);
void MarkAlignedTo(qimg::CPixels* image, const qimg::CPixels* reference);

// The star search of the alignment with option bits o (batch threads use the
// single-threaded detector). FALSE when the cancel byte stopped it between
// the passes. Images that have their stars (and the mask when o asks for it)
// are not searched again; searched tells whether a search ran.
BOOLEAN AlignmentStarSearch(qimg::CPixels* image, uint32_t o, BOOLEAN singleThread,
                            const TCancelByte* cancel, BOOLEAN* searched);

class CBackgroundAlign : public CJobWindow {
 public:
  CPixelsListBox* list;
  vcont::CListBox* log;
  vcont::CButton* okButton;
  vcont::CButton* cancelButton;
  BOOLEAN closeAtEnd;  // 9314: no waiting for OK at the end
  DWORD workResult;    // the job thread's exit value (0 or -1)

  CBackgroundAlign();
  void Init();
  uint32_t Exec() override;
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  DWORD Work() override;

  // The log's lines, for callers that show or keep them.
  uint32_t LogCount() const;
  const char* LogLine(uint32_t row) const;  // from 1

 private:
  void ShiftOntoCanvas(uint32_t o);
};

// What the list's 9313 and 9314 run (installed with the job module).
uint32_t RunAlignment(CPixelsListBox* list, uint32_t command);

}  // namespace qimgset
