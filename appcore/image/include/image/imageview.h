// The image view (one image at its zoom step with its overlays, turning the
// mouse into selections, star roles and pixel reports), the image window that
// holds it with its status bar, and the pixel pop-up beside the pointer.
#pragma once

#include <cstdint>

#include "basetools/vcom.h"
#include "image/stars.h"
#include "image/pixels.h"
#include "views/vgr.h"
#include "views/vimage.h"
#include "views/view.h"
#include "views/vwin.h"

namespace qcat {
class CCatalogPlate;
}

namespace qimg {

class CPixelPopUp;

// Mouse modes of an image view.
enum : uint32_t {
  vmPixelInfo = 0x01, vmHoverCentroid = 0x02, vmMark1 = 0x04, vmMark2 = 0x08, vmSelect = 0x10,
  vmDrag = 0x20, vmHoverStar = 0x40, vmSelectStar = 0x80, vmHoverCatalog = 0x100,
  vmSelectCatalog = 0x200, vmVariable = 0x400, vmComparison0 = 0x00100000, vmCheck = 0x40000000,
  vmPickStar = 0x7FF00480,
};

// Overlay bits of PaintOptions.
enum : uint32_t {
  poStars = 0x01, poGuiderStars = 0x04, poCatalog = 0x08, poTriangles = 0x10,
  poCatalogTriangles = 0x20, poPairs = 0x40, poLabels = 0x80,
};

// Star notices the view broadcasts at once, and what it receives.
enum : uint32_t {
  snStarSelected = 9110, snStarCleared = 9111, snCatalogSelected = 9112, snCatalogDeselected = 9113,
  snVariableSet = 9114, snVariableCleared = 9115, snComparisonSet = 9120, snComparisonCleared = 9130,
  snCheckSet = 9140, snCheckCleared = 9141,
  ntImageWindowCreated = 9003, ntImageWindowClosed = 9004, ntPaintOptions = 9012,
  rqPopUpGone = 9200, cmStarMarked = 12130,
};

// Overlay colours (0x00BBGGRR with the top byte as written).
constexpr uint32_t clStar = 0xFF007F00u;
constexpr uint32_t clSelectedGlyph = 0xFF00FF00u;
constexpr uint32_t clSelectedPhotometry = 0xFFFFFF00u;
constexpr uint32_t clMark = 0xFF0000FFu;
constexpr uint32_t clCatalog = 0xFF00007Fu;
constexpr uint32_t clLabel = 0x000080FFu;

// Marker radius of a catalogue star of magnitude m.
int32_t CatalogMarkRadius(float m);

// The pop-up's star read-out of a monochrome pixel: the percent a star-finding
// network gives the patch around (x, y), false when there is none (the
// astrometry tool installs it).
using TStarProbability = bool (*)(CPixels* image, int32_t x, int32_t y, uint32_t* percent);
TStarProbability SetStarProbabilityHook(TStarProbability hook);

// Cuts {left, top, width, height} (top counted from the top of the picture)
// out of an 8- or 24-bit packed DIB; the rectangle is clipped in place. Other
// bit counts give null. Free the result with Storage::Free.
void CreateSubDIB(const vimage::TBitmapInfoHeader* dib, vcom::CRect* r,
                  vimage::TBitmapInfoHeader** result);

class CImageView : public view::CView {
 public:
  CPixels* Pixels;
  // The device copy of the part BitmapRect (view coordinates) of DIB.
  vgr::CDisplayImage* Bitmap;
  int32_t BitmapWidth, BitmapDepth;
  vcom::CRect BitmapRect;
  vimage::TBitmapInfoHeader* DIB;  // the whole image at its zoom step
  view::CScroller* Scroller;
  uint32_t Mode;
  uint32_t PaintOptions;
  CPixelPopUp* PopUp;
  vcom::TPoint SelectAnchor, SelectCorner;
  vcom::TPoint LastMouse;
  double CentroidX, CentroidY;
  uint8_t Selected;
  uint8_t ShowShifted;
  // How often the DIB and the bitmap were built (the cache at work).
  uint32_t DIBBuilds, BitmapBuilds;

  CImageView();
  BOOLEAN ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void PaintView(vgr::CDeviceContext* dc) override;
  virtual void CreateDIB();
  virtual void CreateBitmap(uint8_t whole);
  virtual void DeleteBitmap();
  virtual void Refresh();
  virtual void RefreshLimits(uint32_t low, uint32_t high, TColorIndex plane);
  virtual void Zoom(int32_t step);

  void CancelSelection();
  void CenterStarInView(qcat::CStarTreeElem* star);
  void BroadcastEvent(uint32_t code, void* data);
  // The displayed image with the photometry marks as a picture file, through a
  // temporary file renamed over the target: a failed export keeps the old file.
  BOOLEAN ExportImage(uint32_t high, const char* path, int32_t zoom, vimage::TImageFormat format);

  void PaintSelectedStar(vgr::CDeviceContext* dc, qcat::CStarTreeElem* star, const vcom::CRect& clip,
                         int32_t zoom, int32_t aperture, uint32_t colour, uint32_t high, const char* text);
  void PaintLabeledStar(vgr::CDeviceContext* dc, qcat::CStarTreeElem* star, const vcom::CRect& clip,
                        int32_t zoom, uint32_t colour, uint32_t high, const char* text);
  void InvalidateStar(qcat::CStarTreeElem* star);
  void InvalidateCatalogStar(qcat::CStarTreeElem* star);
  void InvalidateStarPair(qcat::CStarTreeElem* star, qcat::CStarTreeElem* catalog);
  // One catalogue plate's stars, selected star, triangles and matched pairs.
  void PaintCatalogPlate(vgr::CDeviceContext* dc, qcat::CCatalogPlate* plate, vlist::CList* pairs,
                         const vcom::CRect& exposed);
  void MarkStar(double x, double y, uint32_t high, const char* text, uint32_t colour);
  void UnmarkStars();

  void SelectStar(qcat::CStarTreeElem* star, uint8_t reassign, uint8_t toggle);
  void SelectAll();
  void GetSelectImageRect(vcom::CRect* r) const;
  void GetSelectViewRect(vcom::CRect* r) const;
  void ImageRectToViewRect(vcom::CRect* r) const;
  void PixelsToView(int32_t* x, int32_t* y) const;
  void PointInWindow(vcom::TPoint* p) const;
  void ViewToPixels(int32_t* x, int32_t* y) const;

 private:
  const vcom::CRect* painting;  // the exposed area while PaintView runs
  void FreeBitmapOnly();
  vcom::CRect ExposedRect() const;
  void BuildBitmap(const vcom::CRect& part);
  void PaintOverlays(vgr::CDeviceContext* dc, const vcom::CRect& exposed);
  void PaintMark(vgr::CDeviceContext* dc, const CMarkStarListElem* mark, BOOLEAN withOffset);
  void RepaintNow(const vcom::CRect& r);
  void StarCentre(qcat::CStarTreeElem* star, int32_t zoom, int32_t* x, int32_t* y) const;
  int32_t HandleAt(int32_t x, int32_t y) const;
  void LeftDown(vcore::TEvent* e);
  BOOLEAN MergeHoverAt(int32_t x, int32_t y);
  void Pan(vcore::TEvent* e);
  void WheelZoom(vcore::TEvent* e);
  void MouseMove(vcore::TEvent* e);
  void HoverCentroid(int32_t x, int32_t y);
  void ReportPixel(int32_t x, int32_t y, BOOLEAN selectionDrag);
  void ReleaseRole(qcat::CStarTreeElem* star, BOOLEAN fromSelected, BOOLEAN fromVariable,
                   BOOLEAN fromCheck, int32_t keepSlot);
};

// The image status bar: colour swatch, pixel depth, size, span, stretch, zoom.
class CStatusBar : public view::CView {
 public:
  CPixels* Pixels;
  vcom::CRect SwatchRect, SizeRect, BitsRect, SpanRect, StretchRect, ZoomRect;

  CStatusBar();
  void Init(CPixels* image);
  void ReceiveEvent(vcore::TEvent* event) override;
  void PaintView(vgr::CDeviceContext* dc) override;
  // The text of a field (as painted).
  void FieldText(uint32_t field, uint32_t high, char* text) const;
};

// Coordinates and value of the pixel under the pointer, floating beside it.
class CPixelPopUp : public view::CView {
 public:
  CImageView* Owner;
  vcom::CRect HotRect;  // screen rectangle of the pixel
  char Line1[32], Line2[32], Line3[32], Line4[32], Line5[32];
  int32_t TextDepth;

  CPixelPopUp();
  void Init();
  void SetPixel(const vcom::CRect& r, int32_t x, int32_t y, uint32_t v1, uint32_t v2, uint32_t v3,
                uint32_t kind);
  void ReceiveEvent(vcore::TEvent* event) override;
  void SetVisible(BOOLEAN visible) override;
  void PaintView(vgr::CDeviceContext* dc) override;
};

// The image window's interior: a scroll moves the painted pixels and repaints
// only the strips that scrolled in (and whatever lies in front of them).
class CImageInterior : public view::CNodeView {
 public:
  vwin::CWindow* Window;
  explicit CImageInterior(vwin::CWindow* window);
  void NewRect(const vcom::CRect& r) override;
  void InvalidateView() override;

 private:
  bool quiet, skipNext;
  void RepaintFront(int32_t dx, int32_t dy);
};

class CImageWindow : public vwin::CWindow {
 public:
  CImageView* View;
  CImageView* HoverView;

  CImageWindow();
  // Builds the window for an image whose reference the view takes over; a
  // zero width or height takes the rendered image's.
  void Init(const vcom::CRect& r, CPixels* image);
  void Done() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void SetSelect(BOOLEAN selected) override;
  void NewRect(const vcom::CRect& r) override;
  void Maximize() override;
  void CreateInterior() override;
  void SetZoomRect(uint8_t show);
  void CreateTitle(uint32_t high, char* title) const;
  void SetHoverPixels(CPixels* image);
  void MergeHoverPixels();

  vcom::CRect cornerBox;  // the zoom box's square at the end of the status row

 private:
  void DropHover();
};

}  // namespace qimg
