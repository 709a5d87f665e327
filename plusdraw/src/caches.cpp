// The icon cache (GDI+ bitmaps made from framework icons) and the bitmap cache.
#include <cstdlib>
#include <cstring>

#include "gdiplus/gdipflat.h"
#include "plusdraw/plusdraw.h"
#include "runlib/Storage.h"

using namespace gdip;

namespace plusdraw {

// Caches icons as GDI+ bitmaps so that drawing one again skips the conversion, and keeps a second
// cache keyed by a plain id. Both caches are AVL trees: Find searches with a key element on the
// stack and, on a miss, inserts an empty element for the caller to fill. PutIconBitmap is the icon
// cache's user: it looks the icon up, builds pixels and bitmap where needed, then draws into the
// back buffer. Each element owns its bitmap together with the pixel block beneath it.
CIconTreeElem::CIconTreeElem()
    : list(nullptr), icon(nullptr), a(0), b(0), width(0), height(0), bitmap(nullptr), pixels(nullptr) {}

// Only the sign's consistency matters: -1 means the other key is smaller. The icon's address is
// not compared, so two icon objects with equal fields meet in one element.
int32_t CIconTreeElem::Compare(vtree::CAVLTreeElem* other) {
  auto* o = static_cast<CIconTreeElem*>(other);
  uintptr_t mine = reinterpret_cast<uintptr_t>(list), theirs = reinterpret_cast<uintptr_t>(o->list);
  if (mine != theirs) return theirs < mine ? -1 : 1;
  // One field after the other: keys that differ in two fields must still
  // compare opposite ways, or the tree loses what it holds.
  const int32_t mineKeys[4] = {b, height, a, width}, theirKeys[4] = {o->b, o->height, o->a, o->width};
  for (int i = 0; i < 4; ++i)
    if (mineKeys[i] != theirKeys[i]) return theirKeys[i] < mineKeys[i] ? -1 : 1;
  return 0;
}

void CIconTreeElem::Release() {
  // The bitmap was created over the pixel array and still reads from it, so it has to go before
  // that memory is freed.
  if (bitmap) GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
  bitmap = nullptr;
  Storage::Free(&pixels);
}

void CIconTreeElem::Done() {
  Release();
  vtree::CAVLTreeElem::Done();
}

BOOLEAN CIconManager::Find(const void* list, const vgr::TIcon* icon, CIconTreeElem** element) {
  *element = nullptr;
  if (!icon) return 0;
  CIconTreeElem key;
  key.list = list;
  key.a = static_cast<int32_t>(icon->resourceId);
  key.b = icon->grey ? 1 : 0;
  key.width = icon->width;
  key.height = icon->height;
  CIconTreeElem* found = nullptr;
  if (Search(&key, &found) && found) {
    *element = found;
    // A match can stem from another icon object, since its address is outside the key. The old
    // bitmap is then released, and 0 with the element set asks the caller to rebuild it.
    if (found->icon == icon && found->width == icon->width && found->height == icon->height) return 1;
    found->Release();
    return 0;
  }
  auto* e = new CIconTreeElem();
  e->list = list;
  e->icon = icon;
  e->a = key.a;
  e->b = key.b;
  e->width = key.width;
  e->height = key.height;
  // A null element together with 0 means there is nothing to fill, which PutIconBitmap takes as
  // the end of the call.
  if (!Insert(e)) return 0;
  *element = e;
  return 0;
}

void CIconManager::Done() { DisposeTree(); }

CBitmapTreeElem::CBitmapTreeElem() : id(0xFFFFFFFFu), bitmap(nullptr), pixels(nullptr) {}

int32_t CBitmapTreeElem::Compare(vtree::CAVLTreeElem* other) {
  uint32_t o = static_cast<CBitmapTreeElem*>(other)->id;
  if (o == id) return 0;
  return o < id ? -1 : 1;
}

void CBitmapTreeElem::Done() {
  if (bitmap) {
    GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
    bitmap = nullptr;
    Storage::Free(&pixels);
    id = 0xFFFFFFFFu;
  }
  vtree::CAVLTreeElem::Done();
}

BOOLEAN CBitmapManager::Find(uint32_t id, CBitmapTreeElem** element) {
  *element = nullptr;
  // This id marks an empty element, so it is refused as a key.
  if (id == 0xFFFFFFFFu) return 0;
  CBitmapTreeElem key;
  key.id = id;
  CBitmapTreeElem* found = nullptr;
  if (Search(&key, &found) && found) {
    *element = found;
    return 1;
  }
  auto* e = new CBitmapTreeElem();
  e->id = id;
  if (!Insert(e)) return 0;
  *element = e;
  return 0;
}

void CBitmapManager::Done() { DisposeTree(); }

void CGDIPlusDeviceContext::PutIconBitmap(const vgr::TIcon* icon, int32_t x, int32_t y, int32_t w,
                                          int32_t h, int32_t sw, int32_t sh) {
  CIconTreeElem* e = nullptr;
  if (!icons.Find(&iconList, icon, &e)) {
    if (!e) return;
    // The height may be negative; -32 gives 32 rows.
    int32_t ah = e->height < 0 ? -e->height : e->height;
    if (e->width > 0 && ah > 0 && e->width <= MaxBufferSide && ah <= MaxBufferSide) {
      // The product is taken in 64 bits: at the largest sides, 32767 * 32767 * 4 is beyond
      // int32_t.
      Storage::Allocate(&e->pixels, static_cast<uint64_t>(e->width) * static_cast<uint64_t>(ah) * 4);
      if (iconList.GetIconBitmap(const_cast<vgr::TIcon*>(icon), static_cast<uint32_t>(e->b), e->width, ah, 0,
                                 e->pixels)) {
        if (GdipCreateBitmapFromScan0(e->width, ah, e->width * 4, PixelFormat32bppARGB,
                                      reinterpret_cast<uint8_t*>(e->pixels), &e->bitmap) != Ok)
          e->bitmap = nullptr;
      }
    }
  }
  // An element whose build failed stays in the tree without a bitmap and is skipped here.
  if (!e || !e->bitmap || !graphics) return;
  GdipDrawImageRectRect(graphics, reinterpret_cast<GpImage*>(e->bitmap), static_cast<REAL>(x),
                        static_cast<REAL>(y), static_cast<REAL>(w), static_cast<REAL>(h), 0, 0,
                        static_cast<REAL>(sw), static_cast<REAL>(sh), UnitPixel, nullptr, nullptr, nullptr);
}

}  // namespace plusdraw
