// The image view: the rendered image (DIB), its device copy around the exposed
// area, painting with the overlays, the star marks and the zoom.
#include "image/imageview.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "shell/message.h"
#include "shell/qmsg.h"
#include "shell/tavo.h"
#include "numwork/bitmap.h"
#include "numwork/team.h"
#include "catalog/catalog.h"
#include "fits/coords.h"
#include "catalog/geometry.h"
#include "image/export.h"
#include "image/starmeasure.h"
#include "tools/infowin.h"
#include "runlib/FIOReplace.h"
#include "runlib/Storage.h"
#include "views/vcore.h"
#include "views/vfont.h"
#include "views/vstream.h"
#include "views/vwin.h"
#include "win/sync.h"

namespace qimg {

namespace {

// Scoped lock: the constructor enters the critical section and the destructor leaves it, so an
// early return or break inside the scope still releases it. The section must outlive the object.
// The methods below open a block around it to keep the locked stretch short.
struct Locked {
  CRITICAL_SECTION* cs;
  explicit Locked(CRITICAL_SECTION* c) : cs(c) { EnterCriticalSection(cs); }
  ~Locked() { LeaveCriticalSection(cs); }
};

// Null while no application object exists, so each caller needs a fallback of its own, such as the
// default colours used when painting.
const appcore::CWorkspace* Settings() { return appcore::PTAVO ? &appcore::PTAVO->settings : nullptr; }

int32_t ApertureSetting() {
  const appcore::CWorkspace* s = Settings();
  return s ? s->Main.Aperture : 8;
}

// Sizes and allocates header, colour table and pixel rows as one block, then fills in the header.
// The pixels are not set here. The caller owns the block, must release it with Storage::Free, and
// must handle a null result.
vimage::TBitmapInfoHeader* AllocDIB(int32_t w, int32_t h, uint32_t bits) {
  vimage::TBitmapInfoHeader* dib = nullptr;
  Storage::Allocate(&dib, CalcDIBSize(w, h, bits));
  if (dib) InitBitmapInfo(dib, uint32_t(w), uint32_t(h), bits, FALSE);
  return dib;
}

// The right and bottom edges are exclusive: with left 10 and width 5, x from 10 to 14 is inside
// and 15 is outside. A rectangle of zero width or height contains nothing.
bool In(const vcom::CRect& c, int32_t x, int32_t y) {
  return x >= c.left && y >= c.top && x < c.left + c.width && y < c.top + c.height;
}

// Sets colour, style and width together, so a dotted style left by an earlier drawing step cannot
// carry over into the next one.
void SetInk(vgr::CDeviceContext* dc, uint32_t colour, uint32_t style = vgr::isSolid) {
  dc->SetGCInkColor(colour);
  dc->SetGCInkStyle(style);
  dc->SetGCInkWidth(1);
}

// A circle of radius R with ticks from the corners of its square toward the centre.
void SelectedGlyph(vgr::CDeviceContext* dc, int32_t x, int32_t y, int32_t R, uint32_t colour) {
  // With R = 8 the ticks are 4 long on each axis: the first runs from (x-8, y-8) to (x-4, y-4),
  // which is about 5.7 from the centre, so it crosses the circle and ends inside it.
  const int32_t t = R / 2;
  SetInk(dc, colour);
  dc->Line(x - R, y - R, x - R + t, y - R + t);
  dc->Line(x + R, y - R, x + R - t, y - R + t);
  dc->Line(x - R, y + R, x - R + t, y + R - t);
  dc->Line(x + R, y + R, x + R - t, y + R - t);
  dc->Circle(x, y, R);
}

}  // namespace

int32_t CatalogMarkRadius(float m) {
  if (m > 19) return 2;
  if (m > 17) return 3;
  if (m > 15) return 4;
  if (m > 13) return 5;
  if (m > 11) return 6;
  if (m > 9) return 7;
  if (m > 7) return 8;
  return 9;
}

// Renders the pixel data through the lookup tables into a new bottom-up DIB: 24 bits from the
// three planes of a colour image, otherwise 8 bits with a palette. The caller owns the result.
// Null means no usable data, a size that cannot be zoomed, or a failed allocation.
vimage::TBitmapInfoHeader* CPixels::CreateDIB(BOOLEAN useShift, int32_t zoom) {
  // Must come before the data pointers are read, since the tests below look at what is in memory
  // now. The colour planes get the same call in their loop.
  SwapIn();
  const bool shifted = useShift && ShiftedData;
  const void* source = shifted ? ShiftedData : Data;
  if (!source || Unusable) return nullptr;
  const int32_t w = shifted ? int32_t(ShiftedWidth) : Width;
  const int32_t h = shifted ? int32_t(ShiftedDepth) : Depth;
  int32_t W, H;
  if (w < 1 || h < 1 || !numwork::DIBSize(zoom, w, h, &W, &H)) return nullptr;
  if (IsColor()) {
    CPixels* p[3] = {Red, Green, Blue};
    void* planes[3];
    for (int i = 0; i < 3; ++i) {
      p[i]->SwapIn();
      planes[i] = shifted && p[i]->ShiftedData ? p[i]->ShiftedData : p[i]->Data;
      if (!planes[i] || p[i]->Unusable) return nullptr;
      // A table is computed only when it is missing. After a change of Low or High the table has
      // to be recalculated explicitly, as Refresh and RefreshLimits do, or the old one would be
      // used again.
      if (!p[i]->LookupTable) p[i]->CalculateLookupTable();
    }
    vimage::TBitmapInfoHeader* dib = AllocDIB(W, H, 24);
    if (!dib) return nullptr;
    numwork::CreateColorDIB(zoom, DIBBits(dib), w, h, int(BytesPerPixel), planes[0], p[0]->Low, p[0]->High,
                            p[0]->LookupShift, p[0]->LookupTable, planes[1], p[1]->Low, p[1]->High,
                            p[1]->LookupShift, p[1]->LookupTable, planes[2], p[2]->Low, p[2]->High,
                            p[2]->LookupShift, p[2]->LookupTable);
    return dib;
  }
  if (!LookupTable) CalculateLookupTable();
  vimage::TBitmapInfoHeader* dib = AllocDIB(W, H, 8);
  if (!dib) return nullptr;
  // The colour table follows the 40-byte header and holds 256 entries of 4 bytes, which makes the
  // 1024 bytes copied here.
  if (Palette) std::memcpy(reinterpret_cast<uint8_t*>(dib) + 40, Palette->colors, 1024);
  numwork::CreateMonoDIB(zoom, DIBBits(dib), w, h, int(BytesPerPixel), const_cast<void*>(source), Low, High,
                         LookupShift, LookupTable);
  return dib;
}

// Copies a rectangle, given in top-down view coordinates, into a new DIB of the same depth. The
// rectangle is clipped in place, so the caller gets back the size really copied. On failure
// *result stays null; on success the caller owns the block.
void CreateSubDIB(const vimage::TBitmapInfoHeader* dib, vcom::CRect* r, vimage::TBitmapInfoHeader** result) {
  if (result) *result = nullptr;
  if (!dib || !r || !result) return;
  const uint32_t bits = dib->biBitCount;
  if (bits != 8 && bits != 24) return;
  const int32_t dw = dib->biWidth, dh = dib->biHeight;
  // A start outside the picture is rejected, whereas an excess on the right or bottom is merely
  // cut off by the next two lines.
  if (r->left < 0 || r->top < 0 || r->left >= dw || r->top >= dh) return;
  if (r->left + r->width > dw) r->width = dw - r->left;
  if (r->top + r->height > dh) r->height = dh - r->top;
  if (r->width < 1 || r->height < 1) return;
  vimage::TBitmapInfoHeader* out = AllocDIB(r->width, r->height, bits);
  if (!out) return;
  const uint32_t bpp = bits / 8;
  const uint8_t* src = DIBBits(const_cast<vimage::TBitmapInfoHeader*>(dib));
  if (bits == 8) std::memcpy(reinterpret_cast<uint8_t*>(out) + 40, reinterpret_cast<const uint8_t*>(dib) + 40, 1024);
  // Source and copy have row strides of their own, because the stride follows from the width. That
  // is why the rows are copied one at a time.
  const size_t sstride = bits == 8 ? numwork::MonoDIBStride(dw) : numwork::ColorDIBStride(dw);
  const size_t ostride = bits == 8 ? numwork::MonoDIBStride(r->width) : numwork::ColorDIBStride(r->width);
  uint8_t* o = DIBBits(out);
  for (int32_t k = 0; k < r->height; ++k) {
    // DIB rows run bottom-up, so the first row written is the lowest one of the rectangle. With dh
    // = 100, top = 10 and height = 20, k = 0 reads row 70 and k = 19 reads row 89, which is view
    // row 10.
    const int32_t row = dh - r->top - r->height + k;
    std::memcpy(o + size_t(k) * ostride, src + size_t(row) * sstride + size_t(r->left) * bpp,
                size_t(r->width) * bpp);
  }
  *result = out;
}

CImageView::CImageView()
    : Pixels(nullptr), Bitmap(nullptr), BitmapWidth(0), BitmapDepth(0), DIB(nullptr), Scroller(nullptr),
      Mode(0), PaintOptions(0), PopUp(nullptr), SelectAnchor{0, 0}, SelectCorner{0, 0}, LastMouse{-1, -1},
      CentroidX(-1), CentroidY(-1), Selected(0), ShowShifted(0), DIBBuilds(0), BitmapBuilds(0), painting(nullptr) {
  BitmapRect.Clear();
  if (const appcore::CWorkspace* s = Settings()) PaintOptions = uint32_t(s->Main.PaintOptions);
  SetGContext(7);
  options |= 0x420;
}

// Replaces the rendered picture with one for the current zoom and shift setting. DIB stays null
// when there is no image or rendering fails, so callers test it afterwards. Bitmap is left alone:
// a caller that changes the look of the picture must drop it as well.
void CImageView::CreateDIB() {
  if (DIB) Storage::Free(&DIB);
  if (!Pixels) return;
  DIB = Pixels->CreateDIB(ShowShifted, Pixels->Zoom);
  if (DIB) ++DIBBuilds;
}

// Drops only the device copy and keeps the DIB, so another part of the picture can be cut out
// without rendering it again.
void CImageView::FreeBitmapOnly() {
  delete Bitmap;
  Bitmap = nullptr;
  BitmapWidth = BitmapDepth = 0;
  BitmapRect.Clear();
}

// Drops both stages. Use it when zoom, limits or data change; the next PaintView then rebuilds
// them through CreateBitmap.
void CImageView::DeleteBitmap() {
  if (DIB) Storage::Free(&DIB);
  FreeBitmapOnly();
}

// Finds the visible area in this view's coordinates from the most exact source at hand: the clip
// of the paint in progress, the clip of the view's own context, the scroller's visible part, the
// owner's size, and finally the main window or the view itself.
vcom::CRect CImageView::ExposedRect() const {
  vcom::CRect e;
  if (painting) return *painting;
  if (dc) return dc->clip;
  if (Scroller) {
    e = Scroller->GetVisibleRect();
    e.left -= rect.left;
    e.top -= rect.top;
    // When another view lies between this one and the scroller, its position and the scroll offset
    // have to be taken off too, to arrive at this view's own coordinates.
    if (owner && owner != Scroller) {
      e.left -= owner->rect.left + Scroller->posX;
      e.top -= owner->rect.top + Scroller->posY;
    }
    return e;
  }
  if (owner) {
    e.Init(0, 0, owner->rect.width, owner->rect.height);
    return e;
  }
  vwin::CWindow* main = vwin::MainWindow();
  e.Init(0, 0, main ? main->rect.width : rect.width, main ? main->rect.height : rect.height);
  return e;
}

// The device copy of part of the DIB, rows top-down in view order.
void CImageView::BuildBitmap(const vcom::CRect& part) {
  const int32_t dw = DIB->biWidth, dh = DIB->biHeight;
  auto* b = new vgr::CDisplayImage;
  if (!b->Create(part.width, part.height)) {
    delete b;
    return;
  }
  const uint8_t* bits = DIBBits(DIB);
  if (DIB->biBitCount == 8) {
    uint32_t table[256];
    const auto* ct = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(DIB) + 40);
    // Palette entries carry no alpha, so it is forced to opaque here once for 256 entries instead
    // of once for each pixel.
    for (int i = 0; i < 256; ++i) table[i] = 0xFF000000u | (ct[i] & 0xFFFFFFu);
    const size_t stride = numwork::MonoDIBStride(dw);
#pragma omp parallel for schedule(static) num_threads(numwork::TeamFor(uint64_t(part.width) * uint64_t(part.height)))
    // Each pass writes one output row and only reads the shared table and bits, so the rows can be
    // split among threads without a lock.
    for (int32_t y = 0; y < part.height; ++y) {
      // Turns a view row into a bottom-up DIB row: with dh = 100 and part.top = 10, y = 0 reads
      // DIB row 89.
      const uint8_t* s = bits + size_t(dh - 1 - (part.top + y)) * stride + part.left;
      uint32_t* o = b->Row(y);
      for (int32_t x = 0; x < part.width; ++x) o[x] = table[s[x]];
    }
  } else {
    const size_t stride = numwork::ColorDIBStride(dw);
#pragma omp parallel for schedule(static) num_threads(numwork::TeamFor(uint64_t(part.width) * uint64_t(part.height)))
    for (int32_t y = 0; y < part.height; ++y) {
      const uint8_t* s = bits + size_t(dh - 1 - (part.top + y)) * stride + size_t(part.left) * 3;
      uint32_t* o = b->Row(y);
      for (int32_t x = 0; x < part.width; ++x, s += 3)
        o[x] = 0xFF000000u | uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0];
    }
  }
  Bitmap = b;
  BitmapRect = part;
  BitmapWidth = part.width;
  BitmapDepth = part.height;
  ++BitmapBuilds;
}

// Makes sure a device copy exists. With whole set it must hold the full picture at zoom 0;
// otherwise it covers the exposed area plus a margin. An existing Bitmap is kept as it is, so the
// check that it covers enough belongs to the caller, as in PaintView.
void CImageView::CreateBitmap(uint8_t whole) {
  if (!Pixels) {
    DeleteBitmap();
    return;
  }
  // For a whole copy the present one is reusable only if it is unzoomed, starts at the origin and
  // spans the full image. Otherwise DIB and Bitmap both go, since the DIB may have been made at
  // another zoom.
  if (whole && Bitmap &&
      (Pixels->Zoom != 0 || BitmapRect.left != 0 || BitmapRect.top != 0 || BitmapRect.width < Pixels->Width ||
       BitmapRect.height < Pixels->Depth))
    DeleteBitmap();
  if (Bitmap) return;
  vcom::CRect part;
  if (whole) {
    if (Pixels->Zoom != 0 || !DIB) {
      const int32_t z = Pixels->Zoom;
      // CreateDIB takes its zoom from Pixels, so the value is set to 0 just for that call and then
      // put back. Afterwards DIB has the unzoomed size, whatever Pixels->Zoom says.
      Pixels->Zoom = 0;
      CreateDIB();
      Pixels->Zoom = z;
    }
    if (!DIB) return;
    part.Init(0, 0, DIB->biWidth, DIB->biHeight);
  } else {
    if (!DIB) CreateDIB();
    if (!DIB) return;
    part = ExposedRect();
    // Adds half the exposed size on each side, so short scrolls still find their area in the copy.
    // An exposed span from 100 to 300 becomes 0 to 400, and is then cut to the picture.
    part.left -= part.width / 2;
    part.width *= 2;
    part.top -= part.height / 2;
    part.height *= 2;
    vcom::CRect all;
    all.Init(0, 0, DIB->biWidth, DIB->biHeight);
    part.AndRect(&all);
    if (part.width < 1 || part.height < 1) return;
  }
  BuildBitmap(part);
}

void CImageView::ImageRectToViewRect(vcom::CRect* r) const {
  if (!Pixels) return;
  // Image rows count upward and view rows downward, so the bottom edge of the rectangle becomes
  // its top. This has to be done before scaling, while all values are image pixels: Depth 100, top
  // 10 and height 20 give 70.
  r->top = Pixels->Depth - r->top - r->height;
  r->left = Pixels->ZoomToView(r->left);
  r->top = Pixels->ZoomToView(r->top);
  r->width = Pixels->ZoomToView(r->width);
  r->height = Pixels->ZoomToView(r->height);
}

void CImageView::PixelsToView(int32_t* x, int32_t* y) const {
  if (Pixels) Pixels->PixelsToView(x, y, ShowShifted);
}

void CImageView::ViewToPixels(int32_t* x, int32_t* y) const {
  if (Pixels) Pixels->ViewToPixels(x, y, ShowShifted);
}

// The photometry centre of a star in view coordinates (never shifted).
void CImageView::StarCentre(qcat::CStarTreeElem* star, int32_t zoom, int32_t* x, int32_t* y) const {
  int32_t cx, cy;
  star->GetIntCenter(&cx, &cy);
  const int32_t h = ZoomValueToView(1, zoom) / 2;
  *x = ZoomValueToView(cx, zoom) + h;
  *y = ZoomValueToView(Pixels->Depth - cy - 1, zoom) + h;
}

// Draws a star that has a photometry role or is selected. With measured fluxes it gets the two
// background rings, the aperture and the label; without them just the plain glyph and no label. It
// takes no lock: PaintOverlays and ExportImage hold Pixels->Lock around the call.
void CImageView::PaintSelectedStar(vgr::CDeviceContext* dc, qcat::CStarTreeElem* star, const vcom::CRect& clip,
                                   int32_t zoom, int32_t aperture, uint32_t colour, uint32_t high,
                                   const char* text) {
  if (!star || !Pixels) return;
  int32_t x, y;
  StarCentre(star, zoom, &x, &y);
  // Only the centre is tested, so a caller has to widen the clip by the largest radius, or a ring
  // that reaches into the exposed area would be missing.
  if (!In(clip, x, y)) return;
  auto scaled = [zoom](double radius) {
    // Scaling 100 instead of 1 keeps two decimals of the zoom factor in integer arithmetic. If 100
    // maps to 200, a radius of 3.3 gives 6.6, and adding 0.5 before truncation rounds it to 7.
    return int32_t(std::trunc(ZoomValueToView(100, zoom) * radius / 100 + 0.5));
  };
  CPhotometryData* ph = Pixels->Photometry;
  if (star->Fluxes && ph) {
    const appcore::CWorkspace* s = Settings();
    SetInk(dc, s ? s->Photometry.ColorBackgroundRing : 0xFF808080u);
    dc->Circle(x, y, scaled(ph->OuterRadius));
    dc->Circle(x, y, scaled(ph->InnerRadius));
    SetInk(dc, colour);
    // A star that has no aperture yet (index -1) gets its rings only.
    int32_t ra = 0;
    // Indexes 0 to 9 pick a fixed radius from the table, while 10 stands for the star's own
    // automatic radius.
    if (aperture == 10) {
      ra = scaled(star->Fluxes->AutoRadius);
    } else if (aperture >= 0 && aperture < 10) {
      ra = scaled(ph->ApertureRadius[aperture]);
    }
    if (aperture >= 0 && aperture <= 10) dc->Circle(x, y, ra);
    if (text && text[0] && high) {
      dc->SetGCTextColor(colour);
      dc->OutTextXY(x - 2 + ra, y - 2 + ra, high, text);
    }
    return;
  }
  SelectedGlyph(dc, x, y, ZoomValueToView(ApertureSetting(), zoom), clSelectedGlyph);
}

// Draws a cross with an open centre, its arms running from half the outer radius to the full one,
// so the star itself stays visible. As with PaintSelectedStar, the caller holds the lock and
// passes a widened clip.
void CImageView::PaintLabeledStar(vgr::CDeviceContext* dc, qcat::CStarTreeElem* star, const vcom::CRect& clip,
                                  int32_t zoom, uint32_t colour, uint32_t high, const char* text) {
  if (!star || !Pixels || !Pixels->Photometry) return;
  int32_t x, y;
  StarCentre(star, zoom, &x, &y);
  if (!In(clip, x, y)) return;
  const int32_t L = int32_t(std::trunc(ZoomValueToView(100, zoom) * Pixels->Photometry->OuterRadius / 100 + 0.5));
  const int32_t g = L / 2;
  SetInk(dc, colour);
  dc->Line(x - L, y, x - g, y);
  dc->Line(x + g, y, x + L, y);
  dc->Line(x, y - L, x, y - g);
  dc->Line(x, y + g, x, y + L);
  if (text && text[0] && high) {
    dc->SetGCTextColor(colour);
    const int32_t t = dc->GetTextD(gc ? gc->font : nullptr);
    // A carriage return marks a label of several lines, which needs the paragraph call. The search
    // stops at the terminator or after high characters, whichever comes first.
    if (memchr(text, '\r', strnlen(text, high))) {
      dc->OutParagraph(x + g, y - 2 * t, 100000, 10000, high, text);
    } else {
      dc->OutTextXY(x + g, y - 2 * t, high, text);
    }
  }
}

void CImageView::PaintMark(vgr::CDeviceContext* dc, const CMarkStarListElem* m, BOOLEAN withOffset) {
  int32_t x = qcat::Round(m->X), y = qcat::Round(m->Y);
  // Marks are always converted with the shift applied, whatever ShowShifted says. MarkStar
  // computes its repaint rectangles in the same way, so the two must stay alike.
  Pixels->PixelsToView(&x, &y, 1);
  const int32_t R = Pixels->ZoomToView(ApertureSetting());
  const int32_t h = withOffset ? Pixels->ZoomToView(1) / 2 : 0;
  SetInk(dc, m->Colour);
  dc->Circle(x + h, y + h, R);
  if (m->Label[0]) {
    dc->SetGCFont(vfont::CaptionFont);
    dc->SetGCTextColor(m->Colour);
    dc->OutTextXY(x + R - 2, y + R - 2, 15, m->Label);
  }
}

// Draws everything that lies above the picture, later items covering earlier ones: stars,
// photometry roles, labels, selected and hovered star, marks, triangles, catalog, selection frame
// and centre cross. Pixels must not be null. E is the exposed area in view coordinates.
void CImageView::PaintOverlays(vgr::CDeviceContext* dc, const vcom::CRect& E) {
  const appcore::CWorkspace* s = Settings();
  const int32_t zoom = Pixels->Zoom;
  const int32_t h = Pixels->ZoomToView(1) / 2;
  const int32_t base = (PaintOptions & poStars) || !s ? ApertureSetting() : s->Main.GuiderAperture;
  const int32_t r = Pixels->ZoomToView(base);
  {
    Locked lock(&Pixels->Lock);
    CPhotometryData* ph = Pixels->Photometry;
    // The margin is the largest radius that may be drawn: the outer photometry ring if a star with
    // a role has fluxes, otherwise the plain star circle.
    const int32_t m = ph && ph->ExistsSelectedStarFluxes() ? Pixels->ZoomToView(int32_t(ph->OuterRadius + 1.0)) : r;
    vcom::CRect C;
    // Widens the exposed area by m on each side. If the left or top is clamped to 0 the size is
    // not reduced, so the area only becomes larger than needed: left 5 and m 20 start at 0 but
    // still add 41 to the width.
    C.Init(E.left - m > 0 ? E.left - m : 0, E.top - m > 0 ? E.top - m : 0, E.width + 2 * m + 1,
           E.height + 2 * m + 1);
    if ((PaintOptions & (poStars | poGuiderStars)) && Pixels->Stars.count) {
      SetInk(dc, clStar);
      vtree::CAVLTreeElem2* e = nullptr;
      for (bool ok = Pixels->Stars.GetFirst1(&e); ok; ok = Pixels->Stars.GetNextElem1(e, &e)) {
        auto* st = static_cast<qcat::CStarTreeElem*>(e);
        int32_t x = st->KeyX, y = st->KeyY;
        Pixels->PixelsToView(&x, &y, ShowShifted);
        if (In(C, x + h, y + h)) dc->Circle(x + h, y + h, r);
      }
    }
    if (ph) {
      const uint32_t cVar = s ? s->Photometry.ColorVar : 0xFF0000FFu;
      const uint32_t cCmp = s ? s->Photometry.ColorCmp : 0xFF00FF00u;
      const uint32_t cChk = s ? s->Photometry.ColorChk : 0xFFFF0000u;
      PaintSelectedStar(dc, ph->Variable, C, zoom, ph->VarAperture, cVar, 3, "VAR");
      for (int i = 0; i < 10; ++i) {
        char label[5] = {'C', 'M', 'P', char('0' + i), 0};
        PaintSelectedStar(dc, ph->Comparison[i], C, zoom, ph->CmpAperture, cCmp, 7, label);
      }
      PaintSelectedStar(dc, ph->Check, C, zoom, ph->ChkAperture, cChk, 3, "CHK");
      appcore::CTAVO* app = appcore::PTAVO;
      if ((PaintOptions & poLabels) && ph->Labelled && app && app->starLabels) {
        // The texts and the star pointers live in separate arrays, so the loop stops at the
        // shorter one. Each text takes a slot of 64 bytes, of which at most 63 are drawn.
        const uint32_t n = ph->LabelledCount < app->starLabelsSize ? ph->LabelledCount : app->starLabelsSize;
        for (uint32_t i = 0; i < n; ++i)
          if (ph->Labelled[i]) PaintLabeledStar(dc, ph->Labelled[i], C, zoom, clLabel, 63, app->starLabels + 64 * i);
      }
    }
    qcat::CStarTreeElem* sel = Pixels->SelectedStar;
    if (sel) PaintSelectedStar(dc, sel, C, zoom, ph ? ph->VarAperture : 0, clSelectedPhotometry, 0, nullptr);
    qcat::CStarTreeElem* hover = Pixels->HighlightedStar;
    // A hovered star that is selected or has a role was already drawn with its own glyph, so the
    // plain circle would only clutter it.
    if (hover && hover != sel && !(ph && ph->IsSelectedStar(hover))) {
      int32_t x = hover->KeyX, y = hover->KeyY;
      Pixels->PixelsToView(&x, &y, ShowShifted);
      if (In(C, x + h, y + h)) {
        SetInk(dc, clStar);
        dc->Circle(x + h, y + h, r);
      }
    }
    CMarkStarListElem* mark = nullptr;
    for (bool ok = Pixels->Marks.GetFirst(&mark); ok; ok = Pixels->Marks.GetNext(&mark)) {
      int32_t x = qcat::Round(mark->X), y = qcat::Round(mark->Y);
      Pixels->PixelsToView(&x, &y, 1);
      if (In(C, x, y)) PaintMark(dc, mark, TRUE);
    }
  }
  if (PaintOptions & poTriangles) {
    Locked lock(&Pixels->Lock);
    SetInk(dc, clStar);
    qcat::CTriangleListElem* t = nullptr;
    for (bool ok = Pixels->Triangles.GetFirst(&t); ok; ok = Pixels->Triangles.GetNext(&t)) {
      if (!t->P1 || !t->P2 || !t->P3) continue;
      int32_t x[3] = {t->P1->KeyX, t->P2->KeyX, t->P3->KeyX}, y[3] = {t->P1->KeyY, t->P2->KeyY, t->P3->KeyY};
      for (int i = 0; i < 3; ++i) Pixels->PixelsToView(&x[i], &y[i], ShowShifted);
      for (int i = 0; i < 3; ++i) dc->Line(x[i] + h, y[i] + h, x[(i + 1) % 3] + h, y[(i + 1) % 3] + h);
    }
  }
  if (Pixels->CatalogData && (PaintOptions & (poCatalog | poCatalogTriangles | poPairs))) {
    qcat::CCatalogData* cd = Pixels->CatalogData;
    if (cd->Primary) PaintCatalogPlate(dc, cd->Primary, &cd->PrimaryPairs, E);
    if (cd->Secondary) PaintCatalogPlate(dc, cd->Secondary, &cd->SecondaryPairs, E);
  }
  if (Selected) {
    vcom::CRect sr;
    GetSelectViewRect(&sr);
    if (sr.width > 0 && sr.height > 0) {
      // The last column and row inside the selection: left 10 and width 5 end at 14, so the frame
      // stays within the rectangle.
      const int32_t x1 = sr.left + sr.width - 1, y1 = sr.top + sr.height - 1;
      dc->SetGCWriteMode(vgr::wmCopy);
      // White solid lines come first and black dots go over them, which keeps the frame visible on
      // dark and bright parts of the image alike.
      for (int pass = 0; pass < 2; ++pass) {
        SetInk(dc, pass ? 0xFF000000u : 0xFFFFFFFFu, pass ? vgr::isDot : vgr::isSolid);
        dc->Line(sr.left, sr.top, x1, sr.top);
        dc->Line(sr.left, y1, x1, y1);
        dc->Line(sr.left, sr.top, sr.left, y1);
        dc->Line(x1, sr.top, x1, y1);
      }
    }
  }
  if (s && s->Main.ShowCenterCross && Pixels->Window) {
    SetInk(dc, 0xFFFFFFFFu);
    // Inverting the pixels keeps the cross visible on any brightness. The copy mode is restored
    // afterwards because the mode stays set in the context.
    dc->SetGCWriteMode(vgr::wmXor);
    const int32_t cx = rect.width / 2, cy = rect.height / 2;
    dc->Line(cx, 0, cx, cy - 4);
    dc->Line(cx, cy + 4, cx, rect.height - 1);
    dc->Line(0, cy, cx - 4, cy);
    dc->Line(cx + 4, cy, rect.width - 1, cy);
    dc->SetGCWriteMode(vgr::wmCopy);
  }
}

// Draws one catalog plate with its triangles and its pairs. The star tree is first brought to the
// current view size and transformation, since the drawing below uses KeyX and KeyY directly as
// view positions. Pairs may be null or empty.
void CImageView::PaintCatalogPlate(vgr::CDeviceContext* dc, qcat::CCatalogPlate* plate, vlist::CList* pairs,
                                   const vcom::CRect& E) {
  const int32_t zoom = Pixels->Zoom, h = Pixels->ZoomToView(1) / 2;
  const int32_t W = DIB ? DIB->biWidth : rect.width, D = DIB ? DIB->biHeight : rect.height;
  {
    Locked lock(&Pixels->Lock);
    qcat::CAstrometryData t;
    // A solved, invertible astrometry places the catalog stars over the image. Without one, or
    // with the identity, the plate is simply fitted to the display size.
    if (Pixels->Astrometry && !Pixels->Astrometry->IsIdentity() &&
        qcat::InverseTransformationToCorner(*Pixels->Astrometry, &t, Pixels->Width * 0.5, Pixels->Depth * 0.5)) {
      plate->UpdateStarTreeToTransformation(t, W, D, zoom);
    } else {
      plate->UpdateStarTreeToDisplay(W, D);
    }
  }
  if ((PaintOptions & poCatalog) && plate->Stars.count) {
    Locked lock(&Pixels->Lock);
    const int32_t m = Pixels->ZoomToView(9);
    vcom::CRect C;
    C.Init(E.left - m > 0 ? E.left - m : 0, E.top - m > 0 ? E.top - m : 0, E.width + 2 * m + 1, E.height + 2 * m + 1);
    SetInk(dc, clCatalog);
    vtree::CAVLTreeElem2* e = nullptr;
    for (bool ok = plate->Stars.GetFirst1(&e); ok; ok = plate->Stars.GetNextElem1(e, &e)) {
      auto* st = static_cast<qcat::CStarTreeElem*>(e);
      if (In(C, st->KeyX, st->KeyY)) dc->Circle(st->KeyX, st->KeyY, Pixels->ZoomToView(CatalogMarkRadius(st->Mag)));
    }
    if (qcat::CStarTreeElem* sel = plate->SelectedStar; sel && In(C, sel->KeyX, sel->KeyY)) {
      SelectedGlyph(dc, sel->KeyX, sel->KeyY, Pixels->ZoomToView(CatalogMarkRadius(sel->Mag)), clMark);
    }
  }
  if (PaintOptions & poCatalogTriangles) {
    Locked lock(&Pixels->Lock);
    SetInk(dc, clCatalog);
    qcat::CTriangleListElem* t = nullptr;
    // The plate's stars are keyed to view positions already.
    for (bool ok = plate->Triangles.GetFirst(&t); ok; ok = plate->Triangles.GetNext(&t)) {
      if (!t->P1 || !t->P2 || !t->P3) continue;
      const qcat::CStarTreeElem* p3[3] = {t->P1, t->P2, t->P3};
      for (int i = 0; i < 3; ++i) dc->Line(p3[i]->KeyX, p3[i]->KeyY, p3[(i + 1) % 3]->KeyX, p3[(i + 1) % 3]->KeyY);
    }
  }
  if ((PaintOptions & poPairs) && pairs && pairs->count) {
    Locked lock(&Pixels->Lock);
    SetInk(dc, clLabel);
    qcat::CStarPairListElem* pr = nullptr;
    for (bool ok = pairs->GetFirst(&pr); ok; ok = pairs->GetNext(&pr)) {
      if (!pr->ImageStar || !pr->CatalogStar) continue;
      // The two ends use different coordinates: the image star is still in image pixels and needs
      // conversion and the half-pixel offset, while the catalog star already has a view position.
      int32_t x = pr->ImageStar->KeyX, y = pr->ImageStar->KeyY;
      Pixels->PixelsToView(&x, &y, ShowShifted);
      dc->Line(x + h, y + h, pr->CatalogStar->KeyX, pr->CatalogStar->KeyY);
    }
  }
}

// Relies on the view position that the last PaintCatalogPlate stored in the star. The extra zoomed
// pixel on the right and bottom leaves room for rounding.
void CImageView::InvalidateCatalogStar(qcat::CStarTreeElem* star) {
  if (!star || !Pixels) return;
  const int32_t R = Pixels->ZoomToView(CatalogMarkRadius(star->Mag)), s1 = Pixels->ZoomToView(1);
  vcom::CRect r;
  r.Init(star->KeyX - R, star->KeyY - R, 2 * R + 1 + s1, 2 * R + 1 + s1);
  InvalidateRect(r);
}

void CImageView::InvalidateStarPair(qcat::CStarTreeElem* star, qcat::CStarTreeElem* catalog) {
  if (!star || !catalog || !Pixels) return;
  const int32_t h = Pixels->ZoomToView(1) / 2, s1 = Pixels->ZoomToView(1);
  int32_t x = qcat::Round(star->X), y = qcat::Round(star->Y);
  Pixels->PixelsToView(&x, &y, ShowShifted);
  const int32_t R1 = Pixels->ZoomToView(ApertureSetting());
  vcom::CRect a, b;
  a.Init(x - R1 + h, y - R1 + h, 2 * R1 + 1, 2 * R1 + 1);
  const int32_t R2 = Pixels->ZoomToView(CatalogMarkRadius(catalog->Mag));
  b.Init(catalog->KeyX - R2, catalog->KeyY - R2, 2 * R2 + 1 + s1, 2 * R2 + 1 + s1);
  // The line drawn for a pair joins the two centres, so the rectangle around both circles covers
  // the line as well.
  a.OrRect(&b);
  InvalidateRect(a);
}

// Paints in three steps: get a device copy that covers the exposed area, put it down with
// background around it, then draw the overlays on top. The copy is reused from paint to paint for
// as long as it covers what is needed.
void CImageView::PaintView(vgr::CDeviceContext* dc) {
  const vcom::CRect E = dc->clip;
  // What the DIB can show of the exposed area: beyond it lies background.
  vcom::CRect need = E;
  if (DIB) {
    vcom::CRect all;
    all.Init(0, 0, DIB->biWidth, DIB->biHeight);
    need.AndRect(&all);
  }
  // The workspace colour around and behind the picture.
  dc->SetGCPaperColor(vcore::WindowsColor[12]);
  // Compares with the part of the exposed area that the picture can fill. Using the raw area would
  // discard the copy at every paint as soon as the window is larger than the picture.
  if (Bitmap && need.width > 0 && need.height > 0 && !BitmapRect.Contains(&need)) FreeBitmapOnly();
  if (!Bitmap) {
    // Hands the clip of this paint to ExposedRect, called inside CreateBitmap. It points to a
    // local variable, so it must be cleared right after the call.
    painting = &E;
    CreateBitmap(0);
    painting = nullptr;
  }
  if (!Bitmap) {
    dc->Rectangle(0, 0, rect.width, rect.height);
    CentroidX = CentroidY = -1;
    return;
  }
  vcom::CRect src;
  src.Init(0, 0, BitmapWidth, BitmapDepth);
  dc->PutDisplayImage(Bitmap, src, BitmapRect, FALSE);
  const int32_t right = BitmapRect.left + BitmapRect.width, bottom = BitmapRect.top + BitmapRect.height;
  // Fills what the copy leaves free on the four sides. These strips may include picture area
  // beyond the copy, but that lies outside the exposed part, which the copy was made to cover.
  if (right < rect.width) dc->Rectangle(right, 0, rect.width - right, rect.height);
  if (bottom < rect.height) dc->Rectangle(0, bottom, right, rect.height - bottom);
  if (BitmapRect.left > 0) dc->Rectangle(0, 0, BitmapRect.left, rect.height);
  if (BitmapRect.top > 0) dc->Rectangle(0, 0, right, BitmapRect.top);
  if (Pixels) PaintOverlays(dc, E);
  CentroidX = CentroidY = -1;
}

void CImageView::RepaintNow(const vcom::CRect& r) {
  if (!IsVisible()) {
    InvalidateRect(r);
    return;
  }
  InvalidateRect(r);
}

void CImageView::InvalidateStar(qcat::CStarTreeElem* star) {
  if (!star || !Pixels) return;
  int32_t x = star->KeyX, y = star->KeyY;
  Pixels->PixelsToView(&x, &y, ShowShifted);
  CPhotometryData* ph = Pixels->Photometry;
  const int32_t base = star->Fluxes && ph ? int32_t(ph->OuterRadius + 0.5) : ApertureSetting();
  // One image pixel is added to the radius so that rounding at the edge of the circle leaves no
  // remains.
  const int32_t R = Pixels->ZoomToView(base + 1), h = Pixels->ZoomToView(1) / 2;
  vcom::CRect r;
  r.Init(x - R + h, y - R + h, 2 * R + 1, 2 * R + 1);
  // Role glyphs carry a label beside the circle.
  if (ph && ph->IsSelectedStar(star)) r.Init(r.left - R, r.top - R, 2 * r.width, 2 * r.height);
  InvalidateRect(r);
}

// Colour and label together identify a mark: a second call with the same pair moves the existing
// mark instead of adding another. A null text counts as an empty label. The old and the new place
// are both invalidated, and a command event then reports the mark.
void CImageView::MarkStar(double x, double y, uint32_t high, const char* text, uint32_t colour) {
  if (!Pixels) return;
  const int32_t R = Pixels->ZoomToView(ApertureSetting());
  CMarkStarListElem* mark = nullptr;
  CMarkStarListElem* found = nullptr;
  char label[16] = {};
  // At most 15 characters are copied into a zeroed array of 16, so the label always ends in a
  // zero.
  if (text) std::strncpy(label, text, high < 15 ? high : 15);
  {
    Locked lock(&Pixels->Lock);
    for (bool ok = Pixels->Marks.GetFirst(&mark); ok; ok = Pixels->Marks.GetNext(&mark))
      if (mark->Colour == colour && std::strncmp(mark->Label, label, 15) == 0) {
        found = mark;
        // Takes the mark off the list but keeps the object, which is changed while no painter can
        // reach it and then appended again. This lets the lock be released in between.
        Pixels->Marks.Remove();
        break;
      }
  }
  if (found) {
    int32_t mx = qcat::Round(found->X), my = qcat::Round(found->Y);
    Pixels->PixelsToView(&mx, &my, 1);
    const int32_t tw = vgr::GetTextW(vfont::CaptionFont, 15, found->Label);
    const int32_t td = vgr::GetTextD(vfont::CaptionFont);
    vcom::CRect old;
    old.Init(mx - R, my - R, tw + 1 + 2 * R, td + 1 + 2 * R);
    InvalidateRect(old);
  } else {
    found = new CMarkStarListElem;
    found->Image = Pixels;
    found->Colour = colour;
    std::memcpy(found->Label, label, sizeof label);
  }
  found->X = x;
  found->Y = y;
  {
    Locked lock(&Pixels->Lock);
    Pixels->Marks.Append(found);
  }
  int32_t mx = qcat::Round(x), my = qcat::Round(y);
  Pixels->PixelsToView(&mx, &my, 1);
  const int32_t tw = found->Label[0] ? vgr::GetTextW(vfont::CaptionFont, 15, found->Label) : 0;
  vcom::CRect now;
  now.Init(mx - R - 1, my - R - 1, 2 * R + tw + 3 + Pixels->ZoomToView(1),
           2 * R + vgr::GetTextD(vfont::CaptionFont) + 3 + Pixels->ZoomToView(1));
  InvalidateRect(now);
  MakeEvent(vcore::evCommand, cmStarMarked, found);
}

void CImageView::UnmarkStars() {
  if (!Pixels) return;
  {
    Locked lock(&Pixels->Lock);
    Pixels->Marks.DisposeList();
  }
  InvalidateView();
}

// Limits the step to the range from -7 to MaxZoom, so a request for -9 gives -7. Nothing is
// rebuilt if the result equals the current zoom. Pixels->Zoom must be set before CreateDIB, which
// reads it.
void CImageView::Zoom(int32_t step) {
  if (!Pixels) return;
  if (step < -7) step = -7;
  if (step > Pixels->MaxZoom) step = Pixels->MaxZoom;
  if (step == Pixels->Zoom) return;
  Pixels->Zoom = step;
  DeleteBitmap();
  CreateDIB();
  if (!DIB) return;
  vcom::CRect r;
  // The view takes its size from the rendered picture rather than from its own calculation, so the
  // frame and the DIB agree.
  r.Init(0, 0, DIB->biWidth, DIB->biHeight);
  NewRect(r);
  if (Scroller) {
    Scroller->SetContentSize(DIB->biWidth, DIB->biHeight);
    Pixels->NotifyWindow(inZoom);
    Scroller->InvalidateView();
  }
  InvalidateView();
  // Comes last because ExposedRect depends on the new view rectangle and the scroller's new
  // content size.
  CreateBitmap(0);
}

// Recalculates the lookup tables here because CreateDIB keeps a table that already exists. Both
// picture stages are then dropped, and the next paint renders them anew.
void CImageView::Refresh() {
  if (!Pixels) return;
  if (Pixels->IsColor()) {
    Pixels->Red->CalculateLookupTable();
    Pixels->Green->CalculateLookupTable();
    Pixels->Blue->CalculateLookupTable();
  } else {
    Pixels->CalculateLookupTable();
  }
  DeleteBitmap();
  InvalidateView();
}

// Sets the display limits of one plane of a colour image, or of the image itself when it is
// monochrome, where plane is ignored. A plane beyond blue is refused before anything changes.
void CImageView::RefreshLimits(uint32_t low, uint32_t high, TColorIndex plane) {
  if (!Pixels) return;
  CPixels* target = Pixels;
  if (Pixels->IsColor()) {
    if (plane > ciBlue) return;
    target = Pixels->Plane(plane);
  }
  target->Low = low;
  target->High = high;
  target->CalculateLookupTable();
  DeleteBitmap();
  InvalidateView();
}

void CImageView::CancelSelection() {
  if (!Selected) return;
  vcom::CRect r;
  GetSelectViewRect(&r);
  // The frame's area is invalidated while the selection is still in force; the controls and the
  // information window are updated only after Selected is cleared, so that they see the new state.
  InvalidateRect(r);
  Selected = 0;
  if (appcore::PTAVO) appcore::PTAVO->UpdateSelectControls();
  if (qtool::CInfoWindow* info = qtool::OpenInfoWindow()) info->Update();
}

void CImageView::CenterStarInView(qcat::CStarTreeElem* star) {
  if (!Scroller || !star || !Pixels) return;
  int32_t x = star->KeyX, y = star->KeyY;
  Pixels->PixelsToView(&x, &y, ShowShifted);
  const vcom::CRect v = Scroller->GetVisibleRect();
  // Puts the star in the middle of the visible part: at view position 500 with 300 visible, the
  // scroll target is 350.
  Scroller->ScrollTo(x - v.width / 2, y - v.height / 2);
}

void CImageView::BroadcastEvent(uint32_t code, void* data) {
  if (!view::PBackground) return;
  vcore::TEvent e;
  vcore::InitEvent(&e, vcore::evNotification, code, data);
  view::PBackground->Broadcast(&e);
}

void CImageView::Done() {
  // A second call returns at once, so the pop-up and the image are released a single time.
  if (state & view::vsDone) return;
  DeleteBitmap();
  if (PopUp) {
    CPixelPopUp* p = PopUp;
    // The member is cleared before the pop-up is taken down, so nothing called on the way can
    // reach the dying object through it.
    PopUp = nullptr;
    if (view::PBackground && p->owner) p->owner->Forget(p);
    p->Done();
    delete p;
  }
  if (Pixels) {
    // The image's link to its window is cut before the image is released, so that no notification
    // goes to a view that is closing.
    Pixels->Window = nullptr;
    if (appcore::PTAVO) {
      appcore::PTAVO->FreePixels(&Pixels, nullptr, TRUE);
    }
    Pixels = nullptr;
    BroadcastEvent(ntImageWindowClosed, Pixels);
    if (appcore::PTAVO && appcore::PTAVO->activeImageView == this) appcore::PTAVO->SetActiveImageView(nullptr);
  }
  view::CView::Done();
}

// Renders the unshifted image at the given zoom, independent of the screen, widens it to 32 bits,
// draws the photometry stars over it and writes the file. Other overlays, such as marks or the
// catalog, are not exported.
BOOLEAN CImageView::ExportImage(uint32_t high, const char* path, int32_t zoom, vimage::TImageFormat format) {
  char name[260];
  const size_t n = path ? strnlen(path, high < 259 ? high : 259) : 0;
  std::memcpy(name, path ? path : "", n);
  name[n] = 0;
  vimage::TBitmapInfoHeader* dib = nullptr;
  if (Pixels) {
    Pixels->SwapIn();
    dib = Pixels->CreateDIB(0, zoom);
  }
  // Nothing to write is an error: reporting success would leave the user
  // believing a picture was made.
  if (!dib) return ExportDIBToFile(nullptr, sizeof name, name, format, 75);
  const int32_t w = dib->biWidth, h = dib->biHeight;
  vimage::TBitmapInfoHeader* out = vimage::CreateDIB(w, h, 32);
  if (!out) {
    Storage::Free(&dib);
    return FALSE;
  }
  {
    const uint8_t* src = DIBBits(dib);
    auto* dst = reinterpret_cast<uint8_t*>(out) + vimage::DIBBitsOffset(out);
    const bool mono = dib->biBitCount == 8;
    const auto* ct = reinterpret_cast<const uint8_t*>(dib) + 40;
    const size_t stride = mono ? numwork::MonoDIBStride(w) : numwork::ColorDIBStride(w);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* s = src + size_t(y) * stride;
      uint8_t* o = dst + size_t(y) * 4 * size_t(w);
      for (int32_t x = 0; x < w; ++x, o += 4) {
        // Palette entries and 24-bit pixels both start with blue, green and red, so one pointer
        // serves both cases. Source and target rows run bottom-up, so no flip is needed here.
        const uint8_t* c = mono ? ct + 4 * s[x] : s + 3 * x;
        o[0] = c[0];
        o[1] = c[1];
        o[2] = c[2];
        o[3] = 255;
      }
    }
  }
  Storage::Free(&dib);
  CPhotometryData* ph = Pixels->Photometry;
  if (ph && (ph->Variable || ph->ComparisonCount || ph->Check)) {
    vgr::CGDIMemoryContext memory;
    // The overlays need a drawing context. If none can be set up, the picture is still exported,
    // just without the star rings.
    if (memory.Init(vgr::hDispDC, w, h, gc)) {
      // The picture goes in top-down; the DIB holds it bottom-up.
      std::vector<uint32_t> rows(size_t(w) * size_t(h));
      const auto* bits = reinterpret_cast<const uint32_t*>(reinterpret_cast<uint8_t*>(out) + vimage::DIBBitsOffset(out));
      for (int32_t y = 0; y < h; ++y) std::memcpy(&rows[size_t(y) * w], bits + size_t(h - 1 - y) * w, size_t(w) * 4);
      vgr::CDeviceContext* mdc = memory.dc;
      mdc->PutBitmap(0, 0, w, h, w, h, rows.data(), uint32_t(w));
      vcom::CRect all;
      all.Init(0, 0, w, h);
      const appcore::CWorkspace* s = Settings();
      // Held while the star pointers in the photometry data are read, as PaintSelectedStar does
      // not lock by itself. It is released at the end of this block, before the file is written.
      Locked lock(&Pixels->Lock);
      PaintSelectedStar(mdc, ph->Variable, all, zoom, ph->VarAperture, s ? s->Photometry.ColorVar : 0xFF0000FFu, 3,
                        "VAR");
      for (int i = 0; i < 10; ++i) {
        char label[5] = {'C', 'M', 'P', char('0' + i), 0};
        PaintSelectedStar(mdc, ph->Comparison[i], all, zoom, ph->CmpAperture,
                          s ? s->Photometry.ColorCmp : 0xFF00FF00u, 7, label);
      }
      PaintSelectedStar(mdc, ph->Check, all, zoom, ph->ChkAperture, s ? s->Photometry.ColorChk : 0xFFFF0000u, 3,
                        "CHK");
      // Brings the finished drawing back into the DIB. Without this the rings would exist only in
      // the memory context, which is closed next.
      vimage::CopyBits(out, memory.Bits(), uint32_t(w), uint32_t(h));
      memory.Done();
    }
  }
  // Encoded whole before it replaces the old file: a failed export keeps it.
  const BOOLEAN ok = ExportDIBToFile(out, sizeof name, name, format, 75);
  vimage::FreeDIB(out);
  return ok;
}

}  // namespace qimg
