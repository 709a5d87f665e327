// The gradient removal tool (tool 22): background areas marked on a private
// copy of the active image, a cubic surface fitted through their medians and
// a new image made without it.
#pragma once

#include <cstdint>

#include "basetools/vlist.h"
#include "imagesets/splitview.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "shell/toolwin.h"
#include "views/vcont.h"
#include "views/vtool.h"
#include "views/view.h"

namespace qtool {

constexpr uint32_t GradientTool = 22;
enum : uint32_t { cmAddArea = 17500, cmRemoveArea = 17501, cmRemoveGradient = 17502 };

class CAreaListElem final : public vlist::CListElem {
 public:
  int32_t x = 0, y = 0, width = 0, height = 0;  // image pixels
  int32_t centerX = 1, centerY = 1;
  uint32_t median = 1;
  // Takes the rectangle, its centre and the image's median over it.
  void Measure(qimg::CPixels* image, const vcom::CRect& r);
};

// The fitted gradient taken off a new image of the source's size and depth
// (registered, with the source's header and a HISTORY card): the excess over
// the smallest median is -S P(X, Y) with P the first fitted polynomial; each
// pixel becomes round(v - excess), clamped. A colour image is fitted per
// plane. Null with fewer than 3 areas.
qimg::CPixels* RemoveGradient(qimg::CPixels* source, vlist::CList* areas);
// The pixels of one plane with S P(X, Y) added (P in the fitter's terms),
// rounded and clamped, on all threads; out has in's size and depth.
void SubtractSurface(qimg::CPixels* in, qimg::CPixels* out, const double c[10]);

class CGradientImageView : public qimg::CImageView {
 public:
  vlist::CList areas;  // of CAreaListElem, owned
  void Done() override;
  void PaintView(vgr::CDeviceContext* dc) override;
};

class CGradientPane : public view::CDBNodeView {
 public:
  vcont::CStaticText* name = nullptr;
  char nameText[128] = {};
  view::CScroller* scroller = nullptr;
  CGradientImageView* imageView = nullptr;
  qaddtool::CSplitView* split = nullptr;
  vcont::CListBox* list = nullptr;
  qimg::CPixels* image = nullptr;  // the private copy
  int32_t splitPosition = 240;

  void Init(const vcom::CRect& r);
  void Done() override;
  void NewRect(const vcom::CRect& r) override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void TakeActiveImage();
  void AddArea();
  void RemoveArea();
  qimg::CPixels* RemoveGradient();

 private:
  void Layout(int32_t split);
};

class CGradientWindow : public CToolWindow {
 public:
  CGradientPane* pane = nullptr;
  vtool::CToolBox* box = nullptr;

  void Init();
  BOOLEAN CreatePeerWindow() override;
  void CreateInterior() override;
  void ReceiveEvent(vcore::TEvent* event) override;
  void Done() override;
};

}  // namespace qtool
