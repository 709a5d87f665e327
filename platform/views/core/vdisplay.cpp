// Display images: premultiplied pixels a view keeps from paint to paint, and
// the renderer-neutral way of drawing them.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "views/vgr.h"

namespace vgr {

namespace {
// 1 GiB of pixels at most: beyond that a display image is refused, not made.
constexpr uint64_t kMaxDisplayBytes = uint64_t(1) << 30;

// Scales each colour by alpha/255, rounded: 0x80FF0000 becomes 0x80800000, since (255 * 128 + 127)
// / 255 is 128. Alpha 0 drops the colour for good.
uint32_t Premultiply(uint32_t c) {
  uint32_t a = c >> 24;
  if (a == 255) return c;
  if (a == 0) return 0;
  auto mul = [a](uint32_t v) { return (v * a + 127) / 255; };
  return (a << 24) | (mul((c >> 16) & 0xFF) << 16) | (mul((c >> 8) & 0xFF) << 8) | mul(c & 0xFF);
}

// Undoes Premultiply up to rounding. The clamp is for channels larger than their alpha: 200 at
// alpha 128 would give 398 and spill into the neighbouring channel.
uint32_t Unpremultiply(uint32_t c) {
  uint32_t a = c >> 24;
  if (a == 255 || a == 0) return c;
  auto div = [a](uint32_t v) {
    uint32_t r = (v * 255 + a / 2) / a;
    return r > 255 ? 255u : r;
  };
  return (a << 24) | (div((c >> 16) & 0xFF) << 16) | (div((c >> 8) & 0xFF) << 8) | div(c & 0xFF);
}
}  // namespace

CDisplayImage::CDisplayImage() : width(0), height(0), stride(0), bits(nullptr) {}
CDisplayImage::~CDisplayImage() { Release(); }

// The old pixels go first, so a refused or failed call leaves the image empty. A new image starts
// as all zero pixels, fully transparent.
BOOLEAN CDisplayImage::Create(int32_t w, int32_t h) {
  Release();
  if (w <= 0 || h <= 0) return 0;
  uint64_t bytes = uint64_t(w) * uint64_t(h) * 4;
  if (bytes > kMaxDisplayBytes) return 0;
  // Rows start on 64-byte lines for the scaling loops.
  uint32_t s = (uint32_t(w) + 15u) & ~15u;
  // The stride is a multiple of 16 pixels, so the size is a multiple of 64 as aligned_alloc
  // requires: width 17 gives stride 32, or 128 bytes a row.
  void* p = std::aligned_alloc(64, size_t(s) * size_t(h) * 4);
  if (!p) return 0;
  std::memset(p, 0, size_t(s) * size_t(h) * 4);
  bits = static_cast<uint32_t*>(p);
  width = w;
  height = h;
  stride = s;
  return 1;
}

void CDisplayImage::Release() {
  std::free(bits);
  bits = nullptr;
  width = height = 0;
  stride = 0;
}

// Takes pixels with straight alpha and stores them premultiplied. pixelStride counts pixels, not
// bytes. A part outside the image is clipped: x = -3 with w = 10 skips three source columns and
// writes seven from column 0.
void CDisplayImage::SetARGB(int32_t x, int32_t y, int32_t w, int32_t h, const uint32_t* pixels,
                            uint32_t pixelStride) {
  if (!bits || !pixels) return;
  int32_t sx = 0, sy = 0;
  if (x < 0) {
    sx = -x;
    w += x;
    x = 0;
  }
  if (y < 0) {
    sy = -y;
    h += y;
    y = 0;
  }
  // An x or y past the far edge makes the size negative here, which the next test catches.
  if (x + w > width) w = width - x;
  if (y + h > height) h = height - y;
  if (w <= 0 || h <= 0) return;
  for (int32_t r = 0; r < h; ++r) {
    const uint32_t* in = pixels + size_t(sy + r) * pixelStride + sx;
    uint32_t* out = Row(y + r) + x;
    for (int32_t c = 0; c < w; ++c) out[c] = Premultiply(in[c]);
  }
}

// Scales by picking the nearest lower source pixel, and works out only the part of dst inside
// clip.
void CDeviceContext::PutDisplayImage(const CDisplayImage* image, const vcom::CRect& src, const vcom::CRect& dst,
                                     BOOLEAN) {
  // Renderers without their own form: picked pixels, handed over as a bitmap.
  if (!image || !image->bits || src.width <= 0 || src.height <= 0 || dst.width <= 0 || dst.height <= 0) return;
  int32_t x0 = dst.left > clip.left ? dst.left : clip.left;
  int32_t y0 = dst.top > clip.top ? dst.top : clip.top;
  int32_t x1 = dst.left + dst.width < clip.left + clip.width ? dst.left + dst.width : clip.left + clip.width;
  int32_t y1 = dst.top + dst.height < clip.top + clip.height ? dst.top + dst.height : clip.top + clip.height;
  if (x1 <= x0 || y1 <= y0) return;
  int32_t w = x1 - x0;
  std::vector<uint32_t> row(static_cast<size_t>(w));
  for (int32_t y = y0; y < y1; ++y) {
    // Measured from dst, not from the clipped start, so clipping does not shift the picture: with
    // 10 source rows on 20, row 5 shows source row 2. Rows outside the image are skipped, while
    // columns outside become transparent pixels.
    int64_t iy = src.top + (int64_t(y - dst.top) * src.height) / dst.height;
    if (iy < 0 || iy >= image->height) continue;
    const uint32_t* in = image->Row(int32_t(iy));
    for (int32_t x = x0; x < x1; ++x) {
      int64_t ix = src.left + (int64_t(x - dst.left) * src.width) / dst.width;
      row[size_t(x - x0)] = (ix >= 0 && ix < image->width) ? Unpremultiply(in[ix]) : 0;
    }
    // Source and target sizes are equal, so PutBitmap has no scaling left to do.
    PutBitmap(x0, y, w, 1, w, 1, row.data(), uint32_t(w));
  }
}

}  // namespace vgr
