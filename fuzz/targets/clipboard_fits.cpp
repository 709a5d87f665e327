// The clipboard's private FITS block, pasted: what pastes is no larger than
// the block holds; a block shorter than its header describes is refused with
// its reason before anything is allocated.
#include <cstring>

#include "shell/tavo.h"
#include "fuzz_target.h"
#include "image/clipfits.h"
#include "image/pixels.h"
#include "win/clipboard.h"
#include "win/memory.h"

namespace {

bool Put(const uint8_t* data, size_t size) {
  if (!appcore::CF_TAVO_FITS) appcore::CF_TAVO_FITS = RegisterClipboardFormatA(appcore::CFNAME_TAVO_FITS);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size ? size : 1);
  if (!block) return false;
  if (size) std::memcpy(GlobalLock(block), data, size);
  GlobalUnlock(block);
  if (!OpenClipboard(nullptr)) {
    GlobalFree(block);
    return false;
  }
  const bool ok = EmptyClipboard() && SetClipboardData(appcore::CF_TAVO_FITS, block);
  if (!ok) GlobalFree(block);
  CloseClipboard();
  return ok;
}

int FuzzClipboardFits(const uint8_t* data, size_t size) {
  if (!Put(data, size)) return 0;
  qimg::CPixels image;
  qimg::TFITSError why = qimg::TFITSError::ReadFailed;
  if (!qimg::PasteClipboardFITS(&image, &why)) {
    tavo_fuzz::Check(!image.HasPixels(), "clipboard: a refused block leaves no image");
    return 0;
  }
  tavo_fuzz::Check(why == qimg::TFITSError::None, "clipboard: a pasted block has no reason against it");
  const uint64_t planes = image.IsColor() ? 3 : 1;
  tavo_fuzz::Check(uint64_t(image.Width) * uint64_t(image.Depth) * image.BytesPerPixel * planes <= size,
                   "clipboard: no more pixels than the block holds");
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("clipboard_fits", FuzzClipboardFits)
