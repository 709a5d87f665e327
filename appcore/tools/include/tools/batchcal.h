// Batch calibration: one image or every image of a set calibrated by the
// calibration settings on one worker per batch, in place or into new images
// that go to windows, a set or files.
#pragma once

#include <atomic>
#include <cstdint>

#include "shell/batches.h"
#include "runlib/types.h"
#include "views/vcont.h"
#include "views/vwin.h"
#include "win/base.h"

namespace qimg {
class CPixels;
}
namespace qimgset {
class CBarMeter;
class CPixelsListBox;
}

namespace qtool {

class CCalibrate;

// The save path of a calibrated image from its source's file path: the
// "Save Folder" in place of the source's folder when set, the "Save Name
// Suffix" before the extension. FALSE (nothing built) for a source without a
// file and for a path that does not fit high characters.
BOOLEAN BuildCalibratedPath(const char* source, const char* folder, const char* suffix, uint32_t high,
                            char* path);

class CBackgroundCalibrate : public vwin::CWindow {
 public:
  CCalibrate* owner = nullptr;
  qimgset::CPixelsListBox* sourceSet = nullptr;
  uint8_t setMode = 0;
  uint8_t inSitu = 0;
  TBackgroundBatch* batches = nullptr;
  uint32_t batchCount = 0;
  qimgset::CBarMeter* bar = nullptr;
  uint32_t finished = 0;
  uint32_t progress = 0;
  uint32_t imageCount = 0;
  std::atomic<uint8_t> cancel{0};  // polled by the workers between images

  CBackgroundCalibrate();
  void Init();
  void Done() override;
  void CreateInterior() override;
  uint32_t Exec() override;
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void ReceiveEvent(vcore::TEvent* event) override;

 private:
  vcont::CStaticText* label_ = nullptr;
  vcont::CButton* cancelButton_ = nullptr;
};

struct TCalibrateWork {
  TBackgroundBatch* batch;
  uint8_t inSitu;
  const std::atomic<uint8_t>* cancel;
  uint8_t* written;  // one per image of the batch
};
DWORD BackgroundCalibrateThread(LPVOID work);

}  // namespace qtool
