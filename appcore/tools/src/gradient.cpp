// The gradient removal window and the removal itself.
#include "tools/gradient.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "shell/icons.h"
#include "shell/tavo.h"
#include "numwork/surface.h"
#include "fits/fitshead.h"
#include "views/vcore.h"
#include "views/vlayout.h"
#include "toolkit.h"

namespace qtool {

namespace {

using kit::Rect;
using kit::Release;
using kit::ScaleX;
using kit::ScaleY;

constexpr uint32_t kGradientStyle = 2383;

const kit::TRegister gRegister(GradientTool, kit::Make<CGradientWindow>);

// The fitted excess surface of one plane from the areas' medians there.
bool Fit(qimg::CPixels* plane, vlist::CList* areas, bool measure, double c[10]) {
  // Positions are measured from the image centre and divided by S, the longer side, so both axes
  // share one scale. Subtract uses the same centre and the same S; a change to one must be made in
  // the other, or the coefficients no longer match the pixels.
  const int32_t W = plane->Width, H = plane->Depth, S = W > H ? W : H;
  std::vector<uint32_t> medians;
  for (vlist::CListElem* e = areas->first; e; e = e->next) {
    auto* a = static_cast<CAreaListElem*>(e);
    // With measure set, the median is taken afresh on this plane. An area stores a single median,
    // which cannot stand for three colour planes, so colour images go this way and the others
    // reuse the stored number.
    medians.push_back(measure ? plane->AreaMedian(a->x, a->y, a->width, a->height) : a->median);
  }
  if (medians.size() < 3) return false;
  // The smallest median is the zero level, so medians[k] - m below cannot wrap although both are
  // unsigned. The size check above also guarantees that there is an element to point at.
  const uint32_t m = *std::min_element(medians.begin(), medians.end());
  std::vector<double> rows;
  size_t k = 0;
  for (vlist::CListElem* e = areas->first; e; e = e->next, ++k) {
    auto* a = static_cast<CAreaListElem*>(e);
    const double xc = a->centerX, yc = a->centerY;
    // Each area gives two points: its centre, and the centre moved by the excess in x and by 1 in
    // y. For a 1000 x 800 image, a centre of (600, 400), a median of 1200 and a smallest median of
    // 1100, the row is 0.1, 0, 0.2, 0.001.
    rows.push_back((xc - W / 2) / S);
    rows.push_back((yc - H / 2) / S);
    rows.push_back((xc + double(medians[k] - m) - W / 2) / S);
    rows.push_back((yc + 1 - H / 2) / S);
  }
  // The ten coefficients asked for are those that Subtract evaluates; their order in c must stay
  // the same in both places. The ten null pointers decline the remaining results.
  numwork::FitSurface(rows.data(), unsigned(medians.size()), &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7],
                      &c[8], &c[9], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr);
  return true;
}

// out = round(in + S P(X, Y)), clamped: P is minus the excess over S.
template <class T>
void Subtract(const T* in, T* out, int32_t W, int32_t H, const double c[10]) {
  // T(~T(0)) is the largest value of the sample type, 65535 for 16 bits. The outer cast is needed
  // because ~ promotes a 16-bit operand to int and would give -1.
  const double S = W > H ? W : H, top = double(T(~T(0)));
#pragma omp parallel for schedule(static)
  for (int32_t y = 0; y < H; ++y) {
    // Y is constant along a row, so the ten-term cubic shrinks to four coefficients worked out
    // once per row. Rows share nothing but read-only data, which is what lets them run in
    // parallel.
    const double Y = double(y - H / 2) / S;
    // The polynomial in X for this row: a X^3 + b X^2 + d X + e.
    const double a = c[0], b = c[2] * Y + c[4], d = c[3] * Y * Y + c[6] * Y + c[7],
                 e = c[1] * Y * Y * Y + c[5] * Y * Y + c[8] * Y + c[9];
    const T* src = in + size_t(y) * size_t(W);
    T* dst = out + size_t(y) * size_t(W);
    for (int32_t x = 0; x < W; ++x) {
      const double X = double(x - W / 2) / S;
      // Rounded half up: positive values only reach the conversion.
      const double v = double(src[x]) + S * (((a * X + b) * X + d) * X + e) + 0.5;
      // Limits are tested before the conversion, since converting a double outside T's range is
      // undefined. The negated test also sends NaN to 0. With 1000 in, S = 1000 and P = -0.02, v
      // is 980.5 and 980 is stored.
      dst[x] = !(v >= 1) ? T(0) : (v >= top ? T(~T(0)) : T(v));
    }
  }
}

}  // namespace

// The sample type is chosen from the input alone: 2 bytes means 16-bit, any other size is handled
// as 32-bit. The output must therefore have the same sample size and at least the same dimensions.
void SubtractSurface(qimg::CPixels* in, qimg::CPixels* out, const double c[10]) {
  if (in->BytesPerPixel == 2)
    Subtract(static_cast<const uint16_t*>(in->Data), static_cast<uint16_t*>(out->Data), in->Width, in->Depth, c);
  else
    Subtract(static_cast<const uint32_t*>(in->Data), static_cast<uint32_t*>(out->Data), in->Width, in->Depth, c);
}

// Stores the rectangle in image coordinates together with its centre and median. The centre uses
// integer division, so left 10 and width 5 give 12. Without an image the median is 0.
void CAreaListElem::Measure(qimg::CPixels* image, const vcom::CRect& r) {
  x = r.left;
  y = r.top;
  width = r.width;
  height = r.height;
  centerX = width / 2 + x;
  centerY = height / 2 + y;
  median = image ? image->AreaMedian(x, y, width, height) : 0;
}

// Fits one surface per plane, then writes the corrected pixels into a new image that the caller
// owns. The source pixels are read, not changed. Null comes back for a missing argument, fewer
// than 3 areas, no pixels, no application object, a failed fit or a failed creation.
qimg::CPixels* RemoveGradient(qimg::CPixels* source, vlist::CList* areas) {
  appcore::CTAVO* app = appcore::PTAVO;
  if (!app || !source || !areas || areas->count < 3 || !source->HasPixels()) return nullptr;
  source->SwapIn();
  const bool colour = source->IsColor();
  // All fits are finished before the output is created, so a fit that fails has nothing to free.
  double c[3][10] = {};
  for (uint32_t k = 0; k < (colour ? 3u : 1u); ++k)
    if (!Fit(colour ? source->Plane(qimg::TColorIndex(k)) : source, areas, colour, c[k])) return nullptr;
  qimg::CPixels* out = colour ? app->CreateColorPixels(source->Width, source->Depth, source->BytesPerPixel)
                              : app->CreatePixels(source->Width, source->Depth, source->BytesPerPixel);
  if (!out) return nullptr;
  if (colour) {
    for (uint32_t k = 0; k < 3; ++k) {
      qimg::CPixels* p = out->Plane(qimg::TColorIndex(k));
      SubtractSurface(source->Plane(qimg::TColorIndex(k)), p, c[k]);
      p->CalculateNewProperties();
    }
    // Luminance combines the planes, so it waits until all three have been written.
    out->CalculateLuminance();
  } else {
    SubtractSurface(source, out, c[0]);
  }
  // The new image's own header list is dropped first, then the source's is copied and the history
  // line is added to the copy. The 16 is the length of that text.
  qimg::DisposeFITSHead(&out->Header);
  qimg::CopyFITSHeadList(&source->Header, &out->Header);
  qimg::AppendHistoryLine(&out->Header, 16, "Gradient removed");
  out->ImageType = source->ImageType;
  out->ExposureTime = source->ExposureTime;
  out->ExposureBegin = source->ExposureBegin;
  out->ExposureEnd = source->ExposureEnd;
  out->Temperature = source->Temperature;
  std::memcpy(out->Filter, source->Filter, sizeof out->Filter);
  out->Palette = source->Palette;
  out->CalculateNewProperties();
  out->SetModified(true);
  return out;
}

// ---------------------------------------------------------------------------
// The view and the pane

void CGradientImageView::Done() {
  // The view owns its area elements, so they go before the base class is torn down.
  areas.DisposeList();
  qimg::CImageView::Done();
}

void CGradientImageView::PaintView(vgr::CDeviceContext* dc) {
  qimg::CImageView::PaintView(dc);
  if (!Pixels) return;
  dc->SetGCInkColor(0xFF00FF00u);
  for (vlist::CListElem* e = areas.first; e; e = e->next) {
    auto* a = static_cast<CAreaListElem*>(e);
    vcom::CRect r;
    // Areas are kept in image pixels and converted on each paint, so the boxes follow the current
    // zoom. The conversion changes the local rectangle, not the stored area.
    r.Init(a->x, a->y, a->width, a->height);
    ImageRectToViewRect(&r);
    dc->Box(r.left, r.top, r.width, r.height);
  }
}

void CGradientPane::Init(const vcom::CRect& r) {
  options |= 128;
  view::CDBNodeView::Init(r);
  appcore::CTAVO* app = appcore::PTAVO;
  splitPosition = app ? app->settings.Gradient.SplitPosition : 240;
  std::snprintf(nameText, sizeof nameText, "(No image selected)");
  name = new vcont::CStaticText;
  name->Init(Rect(2, 2, r.width - 4, 18), 127, nameText);
  Register(name);
  imageView = new CGradientImageView;
  imageView->Mode = qimg::vmPixelInfo | qimg::vmSelect;
  if (app) {
    const uint32_t o = uint32_t(app->settings.Main.PaintOptions);
    // Bit 1 is carried over as it is, while bit 8 switches on both 8 and 64: a setting of 9 gives
    // 73, and other bits are ignored.
    imageView->PaintOptions = ((o & 1) ? 1u : 0u) | ((o & 8) ? 8u | 64u : 0u);
  }
  imageView->Init(Rect(0, 0, 100, 100));
  scroller = new view::CScroller;
  // The image view becomes the scroller's content and is not registered with the pane itself; the
  // pane still keeps the pointer and releases it in Done.
  scroller->InitScroller(Rect(2, 22, 100, 100), imageView, 3);
  scroller->trackMode = 1;
  imageView->Scroller = scroller;
  Register(scroller);
  split = new qaddtool::CSplitView;
  split->Init(Rect(0, 22, qaddtool::SplitWidth, 100));
  Register(split);
  list = new vcont::CListBox;
  list->Init(Rect(0, 22, 100, 100), 0);
  Register(list);
  Layout(splitPosition);
}

void CGradientPane::Done() {
  if (appcore::CTAVO* app = appcore::PTAVO) {
    app->settings.Gradient.SplitPosition = splitPosition;
    // The application must not keep pointing at a view that is about to be released.
    if (app->activeImageView == imageView) app->SetActiveImageView(nullptr);
  }
  if (imageView) {
    imageView->Pixels = nullptr;  // the copy is ours, not the registry's
    imageView->Scroller = nullptr;
  }
  // The links between scroller and view are cut in both directions, so neither can reach the other
  // while they are released one after the other.
  if (scroller) scroller->content = nullptr;
  Release(list);
  Release(split);
  Release(scroller);
  Release(imageView);
  Release(name);
  delete image;
  image = nullptr;
  view::CDBNodeView::Done();
}

// Places the children around a split at s and stores the position actually used, in the pane and
// in the settings.
void CGradientPane::Layout(int32_t s) {
  const int32_t P = vlayout::ScaleX(160), W = rect.width, H = rect.height;
  // Both sides keep at least P. With P = 160 and a width of 600, a request for 500 becomes 440 and
  // one for 100 becomes 160; a width of 300 has no room for both, so the split goes to the middle,
  // 150.
  if (W > 2 * P) s = s < P ? P : (s > W - P ? W - P : s);
  else s = W / 2;
  splitPosition = s;
  if (appcore::CTAVO* app = appcore::PTAVO) app->settings.Gradient.SplitPosition = s;
  const int32_t top = 22, rest = H - top - 2;
  name->NewRect(Rect(2, 2, W - 4, 18));
  scroller->NewRect(Rect(2, top, s - 2, rest));
  split->NewRect(Rect(s, top, qaddtool::SplitWidth, rest));
  list->NewRect(Rect(s + qaddtool::SplitWidth, top, W - s - qaddtool::SplitWidth - 2, rest));
  InvalidateView();
}

void CGradientPane::NewRect(const vcom::CRect& r) {
  // The old width has to be read before the base class replaces rect. Growing from 600 to 700 with
  // the split at 240 moves it to 340, which leaves 360 on the right as before.
  const int32_t oldWidth = rect.width;
  view::CDBNodeView::NewRect(r);
  // The list is the last child that Init creates. Until it exists, Layout would use null pointers.
  if (!list) return;
  // The list keeps its width: the split follows the right edge.
  Layout(oldWidth > 0 ? splitPosition + (rect.width - oldWidth) : splitPosition);
}

// Replaces the pane's private copy with the active view's image, or empties the pane if there is
// none. Working on a copy keeps the areas' measurements independent of later changes to the
// original.
void CGradientPane::TakeActiveImage() {
  appcore::CTAVO* app = appcore::PTAVO;
  auto* v = app ? static_cast<qimg::CImageView*>(app->activeImageView) : nullptr;
  // The old bitmap shows the old pixels, so it goes before they are replaced or deleted.
  imageView->DeleteBitmap();
  if (!v || !v->Pixels) {
    imageView->Pixels = nullptr;
    delete image;
    image = nullptr;
    imageView->NewRect(Rect(0, 0, 100, 100));
    scroller->SetContentSize(100, 100);
    std::snprintf(nameText, sizeof nameText, "(No image selected)");
  } else {
    if (!image) image = new qimg::CPixels;
    image->Copy(v->Pixels);
    image->Window = nullptr;
    imageView->Pixels = image;
    int32_t w, d, zw, zd;
    // When GetWD returns false, w and d serve as the view size in place of the zoomed one.
    if (!image->GetWD(FALSE, image->Zoom, &w, &d, &zw, &zd)) zw = w, zd = d;
    imageView->NewRect(Rect(0, 0, zw, zd));
    // The scroll position is read before the content size changes and set again afterwards, so
    // changing images does not lose the place.
    const int32_t x = scroller->posX, y = scroller->posY;
    scroller->SetContentSize(zw, zd);
    scroller->ScrollTo(x, y);
    imageView->CreateBitmap(0);
    v->Pixels->GetName(sizeof nameText, nameText);
  }
  name->SetText(uint32_t(std::strlen(nameText)), nameText);
  // This command makes CGradientWindow::ReceiveEvent refresh the window title.
  if (vwin::CWindow* w = GetWindow()) w->Send(vcore::evCommand, 17004, nullptr);
  Layout(splitPosition);
}

void CGradientPane::AddArea() {
  if (!imageView->Pixels) return;
  if (!imageView->Selected) {
    static const char l1[] = "No area selected on the image.", l2[] = "Select part of the image with mouse drag,",
                      l3[] = "median of this area will be used as single point.";
    if (appcore::CTAVO* app = appcore::PTAVO)
      app->Message(appcore::mtInfo, sizeof l1 - 1, l1, sizeof l2 - 1, l2, sizeof l3 - 1, l3);
    return;
  }
  vcom::CRect r;
  imageView->GetSelectImageRect(&r);
  auto* a = new CAreaListElem;
  // The median comes from the pane's copy, the same pixels RemoveGradient will later work on.
  a->Measure(image, r);
  imageView->areas.Append(a);
  char line[96];
  // With 32-bit numbers the longest line is 10 + 4 x 11 characters plus 9 fixed ones, 63 in all,
  // so it fits the buffer.
  std::snprintf(line, sizeof line, "%u [%d, %d, %d, %d]", a->median, a->x, a->y, a->width, a->height);
  list->AddElem(uint32_t(std::strlen(line)), line, nullptr, a);
  list->ListUpdated();
  list->InvalidateView();
  imageView->InvalidateView();
}

// Matches the selected row to its area by position, so the list box and the areas list must keep
// the same order. Rows count from 1, and 0 means that nothing is selected.
void CGradientPane::RemoveArea() {
  const uint32_t row = list->GetSelected();
  if (!row) return;
  uint32_t i = 1;
  for (vlist::CListElem* e = imageView->areas.first; e; e = e->next, ++i)
    if (i == row) {
      imageView->areas.Find(e);
      imageView->areas.Remove();
      delete static_cast<CAreaListElem*>(e);
      // The loop has to end here: its step would read next from the element just deleted.
      break;
    }
  list->RemoveElem(row);
  list->ListUpdated();
  list->InvalidateView();
  imageView->InvalidateView();
}

qimg::CPixels* CGradientPane::RemoveGradient() {
  if (!image) return nullptr;
  // The free function tests the count as well, but silently; testing here allows a message to the
  // user.
  if (imageView->areas.count < 3) {
    static const char l1[] = "Not enough points.", l2[] = "At least 3 areas have to be selected",
                      l3[] = "to remove gradient from image.";
    if (appcore::CTAVO* app = appcore::PTAVO)
      app->Message(appcore::mtError, sizeof l1 - 1, l1, sizeof l2 - 1, l2, sizeof l3 - 1, l3);
    return nullptr;
  }
  // The qualified name is required, because the member of the same name hides the free function
  // inside the class.
  return qtool::RemoveGradient(image, &imageView->areas);
}

void CGradientPane::ReceiveEvent(vcore::TEvent* e) {
  // The pane's own view can become the active one too. That change is ignored, or the pane would
  // copy its image onto itself.
  if (!e->stopped && e->type == vcore::evNotification && e->code == appcore::ntActiveViewChanged &&
      e->data != imageView)
    TakeActiveImage();
  if (!e->stopped && (e->type & vcore::evCommandMask)) {
    switch (e->code) {
      case qaddtool::cmSplitMovedX:
        if (e->data == split) {
          StopEvent(e);
          Layout(int32_t(e->data2));
          return;
        }
        break;
      case cmAddArea: StopEvent(e); AddArea(); return;
      case cmRemoveArea: StopEvent(e); RemoveArea(); return;
      case cmRemoveGradient: {
        StopEvent(e);
        // A result implies that the application object exists, since RemoveGradient returns null
        // without it; the inner test therefore drops no image.
        if (qimg::CPixels* out = RemoveGradient())
          if (appcore::CTAVO* app = appcore::PTAVO) app->OpenImageWindow(out);
        return;
      }
      default: break;
    }
  }
  view::CDBNodeView::ReceiveEvent(e);
}

// ---------------------------------------------------------------------------
// The window

void CGradientWindow::Init() {
  appcore::CTAVO* app = appcore::PTAVO;
  appcore::TWindowKeys keys = app ? app->settings.Gradient.Window : appcore::TWindowKeys{};
  // Missing or too small saved sizes are raised to the minimum, including the zeros used when
  // there is no application object.
  if (keys.w < 400) keys.w = 400;
  if (keys.d < 300) keys.d = 300;
  box = new vtool::CToolBox;
  box->Init(Rect(0, 0, 0, appcore::ToolIconSize + 8), vtool::tbWrap);
  box->SetIconSize(appcore::ToolIconSize, appcore::ToolIconSize);
  box->AddButton(cmRemoveGradient, appcore::iconStretch, appcore::giconStretch, 15, "Remove Gradient");
  box->AddSeparator(8);
  box->AddButton(cmAddArea, appcore::iconAddEntry, appcore::giconAddEntry, 17, "Add selected area");
  box->AddButton(cmRemoveArea, appcore::iconDelEntry, appcore::giconDelEntry, 16, "Remove area item");
  // Button commands arrive at the window, whose ReceiveEvent hands them to the pane.
  box->SetTarget(this);
  auto* bar = new qimg::CStatusBar;
  bar->Init(nullptr);
  SetMinSize(vlayout::ScaleX(400), vlayout::ScaleY(300));
  vwin::CWindow::Init(ToolRect(keys, TRUE), kGradientStyle, "Gradient Removal", nullptr, box, bar);
  if (pane) pane->TakeActiveImage();
}

BOOLEAN CGradientWindow::CreatePeerWindow() {
  const BOOLEAN ok = CToolWindow::CreatePeerWindow();
  if (appcore::CTAVO* app = appcore::PTAVO)
    if (app->settings.Gradient.Window.Maximized) Maximize();
  return ok;
}

void CGradientWindow::CreateInterior() {
  if (interior) return;
  pane = new CGradientPane;
  pane->options &= ~view::voSelectable;
  pane->Init(GetInterior());
  view::CNodeView::RegisterFirst(pane);
  interior = pane;
}

void CGradientWindow::ReceiveEvent(vcore::TEvent* e) {
  if (!e->stopped && (e->type & vcore::evCommandMask)) {
    if (e->code == 17004) {
      StopEvent(e);
      appcore::CTAVO* app = appcore::PTAVO;
      auto* v = app ? static_cast<qimg::CImageView*>(app->activeImageView) : nullptr;
      char t[96] = "Gradient Removal";
      // While the pane's own view is active the title is left alone, so it keeps naming the source
      // image. With no active image it falls back to the plain tool name.
      if (v && v->Pixels && pane && v != pane->imageView) v->Pixels->GetName(80, t);
      if (!(pane && v == pane->imageView && v)) SetWinTitle(uint32_t(std::strlen(t)), t);
      return;
    }
    // A command that has already come through the pane is not handed back to it, which would send
    // it round again.
    if ((e->code == cmAddArea || e->code == cmRemoveArea || e->code == cmRemoveGradient) && pane &&
        !vcore::RoutedThrough(e, pane)) {
      pane->ReceiveEvent(e);
      return;
    }
  }
  CToolWindow::ReceiveEvent(e);
}

void CGradientWindow::Done() {
  if (appcore::CTAVO* app = appcore::PTAVO) SavePlace(&app->settings.Gradient.Window, TRUE);
  ReportClosed(GradientTool);
  // Both bars are remembered, detached and freed after the base class is done, so the window no
  // longer refers to them during its own teardown.
  view::CView* bar = statusBar;
  view::CView* tools = toolBox;
  SetStatusBar(nullptr);
  SetToolBox(nullptr);
  vwin::CWindow::Done();
  for (view::CView* v : {bar, tools})
    if (v) {
      v->Done();
      delete v;
    }
}

}  // namespace qtool
