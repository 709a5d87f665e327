// The clipboard's private FITS block: header blocks up to END, then the
// planes of the rectangle, raw little-endian samples without BZERO.
#include "image/clipfits.h"

#include <cstring>

#include "shell/tavo.h"
#include "image/pixels.h"
#include "runlib/Storage.h"
#include "views/vstream.h"
#include "win/clipboard.h"
#include "win/memory.h"

namespace qimg {

// Carries a rectangle of an image through a private clipboard format, as FITS header blocks
// followed by the raw planes. CopyFITS edits a copy of the image header, appends the clipped
// samples and hands the block to the clipboard. PasteFITS fetches it with ReadClipboardFITS, lets
// ParseClipboardFITS find the end of the header, and only then replaces the image. After a
// successful parse the caller must dispose of the header list; after a failed one it is already
// disposed.
BOOLEAN ParseClipboardFITS(const uint8_t* data, uint64_t size, vlist::CList* header,
                           TFITSStructure* s, uint64_t* headerBytes) {
  uint64_t at = 0;
  BOOLEAN end = FALSE;
  while (!end) {
    // The offset grows only after a whole block was present, so size - at cannot wrap; data that
    // runs out before END fails here.
    if (size - at < FITSBlockSize ||
        !LoadFITSHead(reinterpret_cast<const char*>(data + at), header, &end)) {
      DisposeFITSHead(header);
      return FALSE;
    }
    at += FITSBlockSize;
  }
  // Other depths are refused here, so PasteFITS may take bitpix / 8 as 2 or 4 bytes.
  if (!ScanFITSHead(header, s, nullptr) || (s->bitpix != 16 && s->bitpix != 32)) {
    DisposeFITSHead(header);
    return FALSE;
  }
  if (headerBytes) *headerBytes = at;
  return TRUE;
}

BOOLEAN ReadClipboardFITS(vstream::CMemoryStream* out) {
  if (!appcore::CF_TAVO_FITS || !IsClipboardFormatAvailable(appcore::CF_TAVO_FITS)) return FALSE;
  if (!OpenClipboard(nullptr)) return FALSE;
  BOOLEAN ok = FALSE;
  // The handle still belongs to the clipboard, so it is unlocked but not freed.
  if (HANDLE h = GetClipboardData(appcore::CF_TAVO_FITS)) {
    const SIZE_T size = GlobalSize(h);
    if (const void* p = GlobalLock(h)) {
      ok = out->Init(p, size);
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return ok;
}

BOOLEAN CPixels::CopyFITS(int32_t x, int32_t y, int32_t w, int32_t h) {
  SwapIn();
  const bool colour = IsColor();
  // A grey image is its own single plane; a colour one sends Red, Green and Blue in the order in
  // which PasteFITS fills them.
  CPixels* planes[3] = {colour ? Red : this, Green, Blue};
  const int count = colour ? 3 : 1;
  for (int k = 0; k < count; ++k)
    if (!planes[k]->HasPixels() || planes[k]->Width != Width || planes[k]->Depth != Depth) return FALSE;
  if (!appcore::CF_TAVO_FITS || Width < 1 || Depth < 1) return FALSE;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (x >= Width) x = Width - 1;
  if (y >= Depth) y = Depth - 1;
  // With Width 100, x 90 and w 20, w becomes 10.
  if (w > Width - x) w = Width - x;
  if (h > Depth - y) h = Depth - y;
  if (w < 1 || h < 1) return FALSE;

  vlist::CList head;
  CopyFITSHeadList(&Header, &head);
  SetHeadWidthDepth(&head, w, h);
  // The header must describe the samples that follow it.
  SetHeadBitpix(&head, int32_t(8 * BytesPerPixel));
  SetHeadNaxis(&head, colour ? 3 : 2);
  TFITSStructure s;
  if (!ScanFITSHead(&head, &s, nullptr) || !s.simple || (s.bitpix != 16 && s.bitpix != 32) ||
      s.naxis1 != w || s.naxis2 != h) {
    DisposeFITSHead(&head);
    return FALSE;
  }
  char* buffer = nullptr;
  uint64_t headSize = 0;
  StoreFITSHead(&buffer, &headSize, &head);
  DisposeFITSHead(&head);

  const uint64_t row = uint64_t(w) * BytesPerPixel;
  const uint64_t total = headSize + row * uint64_t(h) * uint64_t(count);
  // Made before the clipboard is emptied, so a failure keeps its contents.
  HGLOBAL block = total < (uint64_t(1) << 40) ? GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(total)) : nullptr;
  if (!block) {
    Storage::Free(&buffer);
    return FALSE;
  }
  uint8_t* d = static_cast<uint8_t*>(GlobalLock(block));
  std::memcpy(d, buffer, headSize);
  Storage::Free(&buffer);
  d += headSize;
  for (int k = 0; k < count; ++k) {
    const uint8_t* src = static_cast<const uint8_t*>(planes[k]->Data);
    // For Width 100, x 10, y 2 and 2-byte samples the first row starts at byte (2 * 100 + 10) * 2
    // = 420.
    for (int32_t r = 0; r < h; ++r, d += row)
      std::memcpy(d, src + (uint64_t(y + r) * uint64_t(Width) + uint64_t(x)) * BytesPerPixel, row);
  }
  GlobalUnlock(block);
  // The block is ours until SetClipboardData succeeds, so each failure from here on frees it;
  // afterwards the system owns it.
  if (!OpenClipboard(nullptr)) {
    GlobalFree(block);
    return FALSE;
  }
  if (!EmptyClipboard() || !SetClipboardData(appcore::CF_TAVO_FITS, block)) {
    GlobalFree(block);
    CloseClipboard();
    return FALSE;
  }
  CloseClipboard();
  return TRUE;
}

BOOLEAN CPixels::PasteFITS() {
  vstream::CMemoryStream m;
  if (!ReadClipboardFITS(&m)) return FALSE;
  vlist::CList head;
  TFITSStructure s;
  uint64_t at = 0;
  if (!ParseClipboardFITS(m.data, m.size, &head, &s, &at)) return FALSE;
  const bool colour = s.naxis == 3 && s.naxis3 == 3;
  const uint32_t bytes = uint32_t(s.bitpix / 8);
  // The byte size of a plane must fit 32 bits: 32768 x 32768 samples of 4 bytes are one byte too
  // many.
  if (s.naxis1 < 1 || s.naxis2 < 1 || (s.naxis != 2 && !colour) ||
      uint64_t(s.naxis1) * uint64_t(s.naxis2) * bytes > 0xFFFFFFFFull) {
    DisposeFITSHead(&head);
    return FALSE;
  }
  SwapIn();
  Bits = uint32_t(s.bitpix);
  const uint64_t plane = uint64_t(s.naxis1) * uint64_t(s.naxis2) * bytes;
  const uint64_t rest = m.size - at;
  // Each plane gets what the block holds of it; the rest stays zero.
  auto fill = [&](CPixels* p, int k) {
    // With planes of 1000 bytes and 1500 left, the first gets 1000, the second 500 and the third
    // none.
    const uint64_t from = uint64_t(k) * plane;
    if (from < rest) std::memcpy(p->Data, m.data + at + from, size_t(rest - from < plane ? rest - from : plane));
  };
  if (colour) {
    ClearData(0, 0, 0);
    InitRGB(s.naxis1, s.naxis2, bytes);
    int k = 0;
    for (CPixels* p : {Red, Green, Blue}) {
      fill(p, k++);
      p->CalculateNewProperties();
    }
    CalculateLuminance();
  } else {
    if (Red || Green || Blue) ClearData(0, 0, 0);
    Init(s.naxis1, s.naxis2, bytes);
    fill(this, 0);
  }
  CalculateNewProperties();
  DisposeFITSHead(&Header);
  // The elements move to Header, so head is emptied rather than disposed.
  Header.AppendList(&head);
  head.ClearList();
  SetModified(true);
  return TRUE;
}

}  // namespace qimg
