// The guider's panes: parameters on two pages, the guide image, the history
// plot with its legend, the log, and the two splitters between them.
#include <algorithm>
#include "camkit.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <utility>

#include "shell/icons.h"
#include "shell/tavo.h"
#include "imagesets/splitview.h"
#include "devices/camdrv.h"
#include "camera/guider.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "textdoc/textview.h"
#include "views/vcore.h"
#include "views/vdata.h"
#include "views/vgr.h"
#include "views/vtool.h"
#include "win/clock.h"

namespace qcamtool {

namespace {

// Gives the live record, not a copy: the tables in Init and ReceiveEvent keep addresses of its
// fields and write through them.
appcore::TGuiderSettings& Settings() { return appcore::PTAVO->settings.Guider; }
appcore::TCameraWork& Geometry() { return appcore::PTAVO->settings.GuiderCamera; }

vcom::CRect Box(int32_t x, int32_t y, int32_t w, int32_t h) {
  vcom::CRect r;
  r.Init(x, y, w, h);
  return r;
}

// Takes the same y as the box beside it; the 3 units added centre the 16-unit text on a box 22
// high.
vcont::CStaticText* Label(view::CNodeView* n, int32_t x, int32_t y, int32_t w, const char* text) {
  auto* s = new vcont::CStaticText;
  s->Init(Rect(x, y + 3, w, 16), uint32_t(strlen(text)), text);
  n->Register(s);
  return s;
}

// Callers give the range before the step, while the control's own Init wants the step first.
vcont::CIntegerCountBox* IntBox(view::CNodeView* n, int32_t x, int32_t y, int32_t w, int64_t v, int64_t lo,
                                int64_t hi, int64_t step = 1) {
  auto* b = new vcont::CIntegerCountBox;
  b->Init(Rect(x, y, w, 22), v, step, lo, hi);
  n->Register(b);
  return b;
}

vcont::CRealCountBox* RealBox(view::CNodeView* n, int32_t x, int32_t y, int32_t w, double v, double step, double lo,
                              double hi, uint32_t decimals = 3) {
  auto* b = new vcont::CRealCountBox;
  b->Init(Rect(x, y, w, 22), v, step, lo, hi, decimals);
  n->Register(b);
  return b;
}

vcont::CButton* Button(view::CNodeView* n, int32_t x, int32_t y, int32_t w, uint32_t command, const char* text) {
  auto* b = new vcont::CButton;
  b->Init(Rect(x, y, w, 24), command, uint32_t(strlen(text)), text, -1);
  n->Register(b);
  return b;
}

vcont::CCheckBox* Check(view::CNodeView* n, int32_t x, int32_t y, int32_t w, const char* text, BOOLEAN on) {
  auto* c = new vcont::CCheckBox;
  c->Init(Rect(x, y, w, 20), uint32_t(strlen(text)), text, -1, on);
  n->Register(c);
  return c;
}

// Entries count from 1. A selection of 0 or beyond the list leaves the combo without a choice, so
// a bad saved number does no harm here.
vcont::CComboBox* Combo(view::CNodeView* n, int32_t x, int32_t y, int32_t w,
                        std::initializer_list<const char*> items, uint32_t selected) {
  auto* c = new vcont::CComboBox;
  c->Init(Rect(x, y, w, 22), 127, 0);
  for (const char* t : items) c->AddItem(uint32_t(strlen(t)), t, nullptr);
  if (selected >= 1 && selected <= items.size()) c->SetSelIndex(selected);
  n->Register(c);
  return c;
}

vcont::CEditBox* Field(view::CNodeView* n, int32_t x, int32_t y, int32_t w) {
  auto* e = new vcont::CEditBox;
  e->Init(Rect(x, y, w, 22), 255, "", vcont::efReadOnly);
  n->Register(e);
  return e;
}

// Accepts a null box, so the frame can be shown before the controls have been made.
void Range(vcont::CIntegerCountBox* b, int64_t lo, int64_t hi) {
  if (b) b->SetRange(lo, hi);
}

// The node's children are ours: each is let go, done and deleted.
void ReleaseChildren(view::CNodeView* n) {
  // Takes the last child each time and depends on Forget to lower childCount. The child is
  // forgotten before it is deleted, so the node does not hold a dead pointer in between.
  while (n->childCount) {
    view::CView* c = n->children[n->childCount - 1];
    n->Forget(c);
    c->Done();
    delete c;
  }
}

}  // namespace

// History

void CGuiderHistoryView::Init(const vcom::CRect& r) {
  view::CView::Init(r);
  // The plot area leaves a border of 2 pixels on each side, which is why the drawing code adds 2
  // to its coordinates.
  width = r.width - 4, height = r.height - 4;
  Clear();
}

// The points are kept in pixels, so a new size makes them stale and they are worked out again.
void CGuiderHistoryView::NewRect(const vcom::CRect& r) {
  view::CView::NewRect(r);
  width = r.width - 4, height = r.height - 4;
  UpdatePoints();
}

void CGuiderHistoryView::Clear() {
  for (int32_t i = 0; i < HistorySamples; ++i) ra[i] = dec[i] = 0, times[i] = 0;
  // The newest index is set to the last slot so that the first AddSample wraps round and fills
  // slot 0.
  newest = HistorySamples - 1;
  samples = 0;
  UpdatePoints();
}

// The samples form a ring: newest moves on by one and wraps to 0, and once the ring is full each
// new sample overwrites the oldest. The tick count stored with it later gives its place along the
// time axis.
void CGuiderHistoryView::AddSample(double raValue, double decValue) {
  newest = newest + 1 >= HistorySamples ? 0 : newest + 1;
  ra[newest] = raValue, dec[newest] = decValue;
  times[newest] = GetTickCount();
  if (samples < HistorySamples) ++samples;
  UpdatePoints();
}

void CGuiderHistoryView::UpdatePoints() { UpdatePoints(GetTickCount()); }

// Turns the samples into points, newest first, with the age setting x. With a width of 600 and a
// history of 60 s, a sample 30 s old lies at 600 - 300 + 2 = 302. With a height of 200 and a range
// of 5, an offset of 2 lies at 40 + 100 + 2 = 142, so positive values go down.
void CGuiderHistoryView::UpdatePoints(uint32_t now) {
  // A negative x marks the end of the points, so every slot starts as one.
  for (int32_t i = 0; i < HistorySamples; ++i) px[i] = -1;
  // Guards the divisions below. All points stay at -1, so no curve is drawn.
  if (history < 1 || range < 1 || width < 1 || height < 1) return;
  const double kx = double(width) / (double(history) * 1000.0), ky = double(height) / (2.0 * range);
  int32_t at = newest;
  for (int32_t i = 0; i < samples; ++i) {
    // The unsigned difference stays right when the tick counter wraps past zero.
    const double age = double(uint32_t(now - times[at]));
    const double x = double(width) - std::trunc(age * kx + 0.5) + 2;
    // The limit keeps the conversion to int within range however old the sample is.
    px[i] = x < -1e6 ? -1000000 : int32_t(x);
    pyRA[i] = int32_t(std::trunc(ky * ra[at] + 0.5)) + height / 2 + 2;
    pyDec[i] = int32_t(std::trunc(ky * dec[at] + 0.5)) + height / 2 + 2;
    // Everything older lies still further left, so the walk ends here; this point's negative x
    // ends the curve.
    if (px[i] < 0) break;
    at = at == 0 ? HistorySamples - 1 : at - 1;
  }
}

// Counts the points up to the first negative x, the end mark that UpdatePoints leaves.
int32_t CGuiderHistoryView::PointCount() const {
  int32_t n = 0;
  while (n < HistorySamples && px[n] >= 0) ++n;
  return n;
}

void CGuiderHistoryView::GridLines(int32_t* xs, int32_t* nx, int32_t maxX, int32_t* ys, int32_t* ny,
                                   int32_t maxY) const {
  *nx = *ny = 0;
  // One vertical line for each minute back from the right edge. With a width of 600 and a history
  // of 300 s they are 120 pixels apart, at 482, 362, 242 and 122; the next would fall on the
  // border at 2 and is left out.
  if (history > 60 && width > 0) {
    const double spacing = double(width) / history * 60.0;
    // Under a pixel apart the lines would fill the plot (and never end).
    if (spacing >= 1.0)
      for (double x = width + 2 - spacing; x > 2 && *nx < maxX; x -= spacing) xs[(*nx)++] = int32_t(x);
  }
  if (range > 1) {
    // One horizontal line for each pixel of guiding error, in whole screen pixels. With a height
    // of 200 and a range of 5 the step is 102 / 5 = 20, giving pairs 20, 40, 60 and 80 above and
    // below the middle line.
    const int32_t s = (height / 2 + 2) / range;
    if (s >= 1)
      for (int32_t k = 1; k < range && *ny + 2 <= maxY; ++k) {
        // Lines are added in pairs, and the loop condition makes sure there is room for both.
        ys[(*ny)++] = height / 2 + 2 - k * s;
        ys[(*ny)++] = height / 2 + 2 + k * s;
      }
  }
}

// The context's paper, ink and line width are saved first and put back at the end, so that views
// painted after this one are not affected.
void CGuiderHistoryView::PaintView(vgr::CDeviceContext* dc) {
  const uint32_t paper = dc->GetGCPaperColor(), ink = dc->GetGCInkColor();
  const int32_t inkWidth = dc->GetGCInkWidth();
  dc->SetGCPaperColor(0xFF000000);
  dc->Rectangle(0, 0, rect.width, rect.height);
  const int32_t mid = height / 2 + 2;
  dc->SetGCInkWidth(Sx(1));
  dc->SetGCInkColor(0xFF007F00);
  dc->Line(2, mid, width + 2, mid);
  // Ample for the ranges the boxes allow: a history of 1200 s needs about 20 lines, and a range of
  // 15 needs 28.
  int32_t xs[512], ys[64], nx = 0, ny = 0;
  GridLines(xs, &nx, 512, ys, &ny, 64);
  dc->SetGCInkColor(0xFF004F00);
  for (int32_t i = 0; i < nx; ++i) dc->Line(xs[i], 2, xs[i], height + 2);
  for (int32_t i = 0; i < ny; ++i) dc->Line(2, ys[i], width + 2, ys[i]);
  const int32_t n = PointCount();
  if (n >= 1) {
    dc->SetGCInkWidth(Sx(2));
    // The two curve inks are repeated in the legend and have to be changed there as well.
    dc->SetGCInkColor(0xFF0000FF);
    dc->PolyLine(uint32_t(n), px, pyRA);
    dc->SetGCInkColor(0xFFFF0000);
    dc->PolyLine(uint32_t(n), px, pyDec);
  }
  dc->SetGCPaperColor(paper);
  dc->SetGCInkColor(ink);
  dc->SetGCInkWidth(inkWidth);
}

void CGuiderHistoryLegend::PaintView(vgr::CDeviceContext* dc) {
  const uint32_t ink = dc->GetGCInkColor();
  const int32_t inkWidth = dc->GetGCInkWidth();
  dc->Rectangle(0, 0, rect.width, rect.height);
  dc->OutTextXY(Sx(12), 0, "R.A.");
  dc->OutTextXY(Sx(46), 0, "Dec.");
  dc->SetGCInkWidth(Sx(2));
  // These inks must match those PaintView of the plot uses for the R.A. and Dec. curves.
  dc->SetGCInkColor(0xFF0000FF);
  dc->Line(0, Sy(8), Sx(8), Sy(8));
  dc->SetGCInkColor(0xFFFF0000);
  dc->Line(Sx(34), Sy(8), Sx(42), Sy(8));
  dc->SetGCInkColor(ink);
  dc->SetGCInkWidth(inkWidth);
}

// Serves both the guider and the imager. The flag chooses which guide settings are read and
// written and how Layout places the controls. Children are made at provisional places, and Layout
// at the end puts them right.
void CGuiderHistoryPane::Init(const vcom::CRect& r, BOOLEAN imager) {
  view::CDBNodeView::Init(r);
  imagerForm = imager;
  const appcore::TGuideParams& p = imager ? appcore::PTAVO->settings.Imager.Guide : Settings().Guide;
  historyLabel = Label(this, 0, 0, 76, "History [s]:");
  historyBox = IntBox(this, 0, 0, 64, p.GraphHistory, 10, 1200, 10);
  rangeLabel = Label(this, 0, 0, 76, "Range [px]:");
  rangeBox = IntBox(this, 0, 0, 64, p.GraphRange, 1, 15);
  legend = new CGuiderHistoryLegend;
  legend->view::CView::Init(Rect(0, 0, 80, 16));
  Register(legend);
  plot = new CGuiderHistoryView;
  // The plot keeps its own copies of both values; ReceiveEvent has to update them along with the
  // settings.
  plot->history = p.GraphHistory, plot->range = p.GraphRange;
  plot->Init(Rect(0, 0, 100, 60));
  Register(plot);
  Layout();
}

void CGuiderHistoryPane::Done() {
  ReleaseChildren(this);
  // With plot null, a later Layout returns at once instead of touching deleted controls.
  plot = nullptr, legend = nullptr, historyBox = rangeBox = nullptr;
  view::CDBNodeView::Done();
}

// A resize can come while there is no plot, so that is tested first. The imager's form puts the
// controls in one row above the plot; the guider's form stacks them in a column 84 units wide to
// its left.
void CGuiderHistoryPane::Layout() {
  if (!plot) return;
  const int32_t W = rect.width, H = rect.height;
  auto place = [](view::CView* v, int32_t x, int32_t y, int32_t w, int32_t h) {
    vcom::CRect r;
    // A size that would come out at zero or below is raised to 1 when the pane is very small.
    r.Init(x, y, w < 1 ? 1 : w, h < 1 ? 1 : h);
    v->NewRect(r);
  };
  if (imagerForm) {
    place(historyLabel, Sx(4), Sy(6), Sx(70), Sy(16));
    place(historyBox, Sx(76), Sy(3), Sx(64), Sy(22));
    place(rangeLabel, Sx(148), Sy(6), Sx(70), Sy(16));
    place(rangeBox, Sx(220), Sy(3), Sx(56), Sy(22));
    place(legend, Sx(286), Sy(6), Sx(80), Sy(16));
    place(plot, 0, Sy(28), W, H - Sy(28));
  } else {
    place(historyLabel, Sx(4), Sy(2), Sx(76), Sy(16));
    place(historyBox, Sx(4), Sy(20), Sx(72), Sy(22));
    place(rangeLabel, Sx(4), Sy(46), Sx(76), Sy(16));
    place(rangeBox, Sx(4), Sy(64), Sx(72), Sy(22));
    place(legend, Sx(4), Sy(92), Sx(76), Sy(16));
    place(plot, Sx(84), 0, W - Sx(84), H);
  }
}

void CGuiderHistoryPane::NewRect(const vcom::CRect& r) {
  view::CDBNodeView::NewRect(r);
  Layout();
}

void CGuiderHistoryPane::ReceiveEvent(vcore::TEvent* e) {
  // Takes only events that come from its own two boxes; everything else goes on to the base class.
  // The sample ring is not touched, only the points are recomputed for the new scale.
  if ((e->type & vcore::evCommandMask) && e->code >= 70 && e->code <= 72 && !e->stopped &&
      (e->data == historyBox || e->data == rangeBox)) {
    StopEvent(e);
    appcore::TGuideParams& p = imagerForm ? appcore::PTAVO->settings.Imager.Guide : Settings().Guide;
    if (e->data == historyBox) p.GraphHistory = plot->history = int32_t(historyBox->GetValue());
    if (e->data == rangeBox) p.GraphRange = plot->range = int32_t(rangeBox->GetValue());
    plot->UpdatePoints();
    plot->InvalidateView();
    return;
  }
  view::CDBNodeView::ReceiveEvent(e);
}

// Parameters

void CGuiderParamsPane::Init(const vcom::CRect& r) {
  view::CDBNodeView::Init(r);
  dcId = vgr::dcRaster;
  appcore::TGuiderSettings& s = Settings();
  appcore::TGuideParams& p = s.Guide;
  appcore::TCameraWork& g = Geometry();
  cameraText = Field(this, 8, 6, 204);
  selectButton = new vcont::CIconButton;
  selectButton->Init(Rect(218, 4, 30, 26), cmSelectImager, appcore::iconSelectedGuider, appcore::giconSelectedGuider,
                     13, "Select Guider");
  Register(selectButton);
  tab = new vtab::CTab;
  tab->Init(Rect(0, 34, 256, 404), vtab::tfNoFrame, 16, 16);
  Register(tab);
  view::CNodeView* pages[2];
  const char* names[] = {"Guiding", "Calibration"};
  for (int i = 0; i < 2; ++i) {
    pages[i] = new view::CNodeView;
    pages[i]->options &= ~view::voSelectable;
    pages[i]->Init(tab->GetInterior());
    tab->AddPage(uint32_t(strlen(names[i])), names[i], nullptr, pages[i]);
  }
  // Guiding page. Both pages keep one grid: labels, two boxes each wide
  // enough for the widest value of its range ("9999.000", "1000.00",
  // "-180.00"), a unit; lists and fields reach the grid's right edge.
  constexpr int32_t kLabelW = 98, kX1 = 108, kBoxW = 82, kX2 = 194, kUnit = 278, kRight = 302;
  // With kRight 302 the widths come to 194, 97 and 145. Three buttons then span 6 to 103, 105 to
  // 202 and 205 to 302, and two span 8 to 153 and 157 to 302. The grid is wider than the 256 units
  // the pane starts with; ArrangeViews widens the pane through NeededWidth.
  constexpr int32_t kWide = kRight - kX1, kThird = (kRight - 6 - 4) / 3, kHalf = (kRight - 8 - 4) / 2;
  view::CNodeView* n = pages[0];
  // Binning below 1 counts as 1, which also keeps the divisions valid. Frame positions and sizes
  // are in binned pixels: a chip 1280 wide at binning 2 allows x from 0 to 639 and a width from 1
  // to 640.
  const int32_t bx = g.BinX > 0 ? g.BinX : 1, by = g.BinY > 0 ? g.BinY : 1;
  const int32_t W = g.ChipW / bx, H = g.ChipD / by;
  Label(n, 8, 4, kLabelW, "Read mode:");
  // Empty for now, as the modes depend on the camera. UpdateControlStates fills the list and sets
  // the gain range when told of a camera.
  readModeCombo = Combo(n, kX1, 4, kWide, {}, 0);
  Label(n, 8, 28, kLabelW, "Gain:");
  gainBox = new vcont::CCardinalCountBox;
  gainBox->Init(Rect(kX1, 28, kBoxW, 22), 0, 1, 0, 100);
  n->Register(gainBox);
  Label(n, 8, 52, kLabelW, "Binning:");
  binXBox = IntBox(n, kX1, 52, kBoxW, bx, 1, 4);
  binYBox = IntBox(n, kX2, 52, kBoxW, by, 1, 4);
  Label(n, 8, 76, kLabelW, "Frame x, y:");
  frameXBox = IntBox(n, kX1, 76, kBoxW, g.FrameX, 0, W - 1);
  frameYBox = IntBox(n, kX2, 76, kBoxW, g.FrameY, 0, H - 1);
  Label(n, 8, 100, kLabelW, "Frame w, h:");
  frameWBox = IntBox(n, kX1, 100, kBoxW, g.FrameW, 1, W);
  frameDBox = IntBox(n, kX2, 100, kBoxW, g.FrameD, 1, H);
  starSearchButton = Button(n, 6, 126, kThird, cmStarSearch, "Star search");
  fullFrameButton = Button(n, 6 + kThird + 2, 126, kThird, cmGuiderFullFrame, "Full frame");
  selFrameButton = Button(n, kRight - kThird, 126, kThird, cmGuiderSelFrame, "Sel. frame");
  Label(n, 8, 154, kLabelW, "Guide using:");
  // The order of the entries is the stored number: CheckGuidingStart reads 1 as the camera port
  // and 2 as the telescope.
  deviceCombo = Combo(n, kX1, 154, kWide, {"Camera Autoguider port", "Telescope (pulse-guide)"}, s.GuiderDevice);
  Label(n, 8, 178, kLabelW, "Pos. detection:");
  methodCombo = Combo(n, kX1, 178, kWide, {"Brightest star", "Plate solution"}, s.GuiderMethod);
  Label(n, 8, 202, kLabelW, "Exp./settle time:");
  expBox = RealBox(n, kX1, 202, kBoxW, s.GuiderExposureTime, 1.0, 0, 60);
  settleBox = RealBox(n, kX2, 202, kBoxW, s.SettleTime, 0.5, 0, 10);
  Label(n, kUnit, 202, 12, "s");
  startExpButton = Button(n, 8, 228, kHalf, cmGuiderStartExp, "Start Exp.");
  stopExpButton = Button(n, kRight - kHalf, 228, kHalf, cmGuiderStopExp, "Stop Exp.");
  // Bit 0x200 holds the star-lost sound and bit 0x800 the long-pulse sound; ReceiveEvent sets the
  // same bits. Each count box can be used only while its check is on.
  const uint32_t o = uint32_t(s.Options);
  starLostCheck = Check(n, 8, 256, 210, "Sound on star lost N-times :", (o & 0x200) != 0);
  starLostBox = IntBox(n, kRight - 56, 254, 56, p.StarLostCount, 1, 99);
  starLostBox->SetEnabled(starLostCheck->GetCheck());
  longPulseCheck = Check(n, 8, 280, 210, "Sound on pulse>max N-times:", (o & 0x800) != 0);
  longPulseBox = IntBox(n, kRight - 56, 278, 56, p.LongPulseCount, 1, 99);
  longPulseBox->SetEnabled(longPulseCheck->GetCheck());
  Label(n, 8, 302, 70, "Sound file:");
  soundBox = new qtool::CSoundFilePathBox;
  soundBox->Init(Rect(80, 302, kRight - 80, 22), 259, p.GuideSoundFile);
  n->Register(soundBox);
  startGuidingButton = Button(n, 8, 328, kHalf, cmStartGuiding, "Start Guiding");
  stopGuidingButton = Button(n, kRight - kHalf, 328, kHalf, cmStopGuiding, "Stop Guiding");
  stopGuidingButton->SetEnabled(FALSE);
  // Shows the latest log line, which GuiderMessage writes here as well as into the log.
  statusText = Field(n, 8, 354, kRight - 8);
  // Calibration page.
  n = pages[1];
  takeDarkButton = Button(n, 6, 4, kThird, cmTakeDark, "Take dark");
  loadDarkButton = Button(n, 6 + kThird + 2, 4, kThird, cmLoadDark, "Load dark");
  clearDarkButton = Button(n, kRight - kThird, 4, kThird, cmClearDark, "Clear dark");
  // One row makes a pair of boxes. It holds the addresses of the member pointers to fill, the
  // addresses of the two settings to start from, and the step, range and unit that both boxes
  // share.
  struct TRow {
    const char* caption;
    vcont::CRealCountBox **ra, **dec;
    double *vr, *vd;
    double step, lo, hi;
    const char* unit;
  } const rows[] = {
      {"RA/Dec speed:", &speedRABox, &speedDecBox, &p.ScaleRA, &p.ScaleDec, 1.0, 0, 1000, "px/s"},
      {"RA/Dec angle:", &angleRABox, &angleDecBox, &p.AngleRA, &p.AngleDec, 1.0, -180, 360, "\xC2\xB0"},
      {"RA/Dec backl.:", &backlashRABox, &backlashDecBox, &p.BacklashRA, &p.BacklashDec, 0.5, 0, 10, "s"},
      {"RA/Dec min. p.:", &minRABox, &minDecBox, &p.MinPulseRA, &p.MinPulseDec, 0.1, 0, 99, "s"},
      {"RA/Dec max. p.:", &maxRABox, &maxDecBox, &p.MaxPulseRA, &p.MaxPulseDec, 1.0, 0, 99, "s"},
  };
  int32_t y = 32;
  for (const TRow& row : rows) {
    Label(n, 8, y, kLabelW, row.caption);
    // Two decimals, as the calibration writes them.
    *row.ra = RealBox(n, kX1, y, kBoxW, *row.vr, row.step, row.lo, row.hi, 2);
    *row.dec = RealBox(n, kX2, y, kBoxW, *row.vd, row.step, row.lo, row.hi, 2);
    Label(n, kUnit, y, 24, row.unit);
    y += 24;
    // Aggressivity is a single integer and does not fit the table, so its row is slipped in after
    // the backlash row, which is recognised by the member it fills. Six rows of 24 starting at 32
    // leave y at 176.
    if (row.ra == &backlashRABox) {
      Label(n, 8, y, kLabelW, "Aggressivity:");
      aggressivityBox = IntBox(n, kX1, y, kBoxW, p.Aggressivity, 10, 100, 10);
      Label(n, kX2, y, 20, "%");
      y += 24;
    }
  }
  calibrateButton = Button(n, 6, y + 2, kThird, cmGuiderCalibrate, "Calibrate");
  newDecButton = Button(n, 6 + kThird + 2, y + 2, kThird, cmNewDec, "New Dec.");
  pierFlipCheck = Check(n, kRight - kThird, y + 4, kThird, "Pier flip", p.GEMSwap);
  y += 30;
  Label(n, 8, y, kLabelW, "Calibration Dec:");
  calDecText = Field(n, kX1, y, kWide);
  y += 24;
  Label(n, 8, y, kLabelW, "New Dec.:");
  decDegBox = IntBox(n, kX1, y, 48, 0, -89, 89);
  Label(n, kX1 + 49, y, 8, "\xC2\xB0");
  decMinBox = IntBox(n, kX1 + 58, y, 44, 0, 0, 59);
  Label(n, kX1 + 103, y, 6, "'");
  decSecBox = IntBox(n, kX1 + 110, y, 44, 0, 0, 59);
  Label(n, kX1 + 155, y, 8, "\"");
  y += 24;
  Label(n, 8, y, kLabelW, "Dithering:");
  // The stored method is the place in this list, and StartGuiding relies on "Random" being the
  // fourth.
  ditherCombo = Combo(n, kX1, y, kWide, {"None", "Rows, then Columns", "Columns, then Rows", "Random"},
                      p.DitheringMethod);
  y += 24;
  Label(n, 8, y, kLabelW, "Range/step:");
  ditherRangeBox = IntBox(n, kX1, y, kBoxW, p.DitheringRange, 3, 100);
  ditherStepBox = IntBox(n, kX2, y, kBoxW, p.DitheringStep, 1, 20);
  Label(n, kUnit, y, 20, "px");
  y += 26;
  // Starts unchecked whatever was chosen before, and is available only with detection method 1,
  // "Brightest star".
  keepCheck = Check(n, 6, y, kRight - 6, "Keep guide star at specified coordinates", FALSE);
  keepCheck->SetEnabled(s.GuiderMethod == 1);
  y += 24;
  Label(n, 8, y, kLabelW, "Coordinates:");
  coordXBox = RealBox(n, kX1, y, kBoxW, s.GuideStarX, 1.0, 0, 9999);
  coordYBox = RealBox(n, kX2, y, kBoxW, s.GuideStarY, 1.0, 0, 9999);
  Label(n, kUnit, y, 20, "px");
  // Pages count from 1, so this opens the "Guiding" page.
  tab->SelectPage(1);
  paneButton = Button(this, 8, 442, 240, cmTogglePane, s.LeftPaneVisible ? ">>> Hide Pane" : "<<< Show Pane");
  // Both calls need the boxes made above, so they come last.
  ShowCalibrationDec();
  ShowTelescopeDec();
}

// The pages are taken out of the tab and freed here, each after its own controls. Only then are
// the pane's direct children released, the tab among them, so the tab is empty when it goes.
void CGuiderParamsPane::Done() {
  if (tab)
    while (tab->GetCount()) {
      auto* page = static_cast<view::CNodeView*>(tab->RemovePage(tab->GetCount()));
      if (!page) continue;
      ReleaseChildren(page);
      page->Done();
      delete page;
    }
  ReleaseChildren(this);
  tab = nullptr;
  view::CDBNodeView::Done();
}

// The width the controls take once they have grown to their texts.
int32_t CGuiderParamsPane::NeededWidth() const {
  int32_t right = 0;
  // Finds the rightmost edge among the controls standing directly on the tab's pages. The 6 units
  // added on return are the right margin.
  auto scan = [&right](const view::CNodeView* n) {
    for (uint32_t i = 0; i < n->childCount; ++i) {
      const view::CView* v = n->children[i];
      if (v->rect.left + v->rect.width > right) right = v->rect.left + v->rect.width;
    }
  };
  if (tab)
    for (uint32_t i = 1; i <= tab->GetCount(); ++i)
      if (auto* page = dynamic_cast<const view::CNodeView*>(tab->GetPage(i))) scan(page);
  return right + Sx(6);
}

// Stretches the pane's parts to a new size. The tab ends 36 units above the bottom; the 24-unit
// button starts 30 above it, which leaves 6 units free over and under the button.
void CGuiderParamsPane::Fit(int32_t width, int32_t height) {
  vcom::CRect r;
  if (tab) {
    r.Init(tab->rect.left, tab->rect.top, width, height - tab->rect.top - Sy(36));
    tab->NewRect(r);
    // The pages follow the tab because they take its interior, which has just changed.
    for (uint32_t i = 1; i <= tab->GetCount(); ++i)
      if (view::CView* page = tab->GetPage(i)) page->NewRect(tab->GetInterior());
  }
  if (paneButton) {
    r.Init(Sx(8), height - Sy(30), width - Sx(16), Sy(24));
    paneButton->NewRect(r);
  }
  if (cameraText && selectButton) {
    // The icon button goes to the right edge: at its initial 30 units it leaves a margin of 8. The
    // camera field is then stretched to end 8 units before it.
    r.Init(width - Sx(38), selectButton->rect.top, selectButton->rect.width, selectButton->rect.height);
    selectButton->NewRect(r);
    r.Init(cameraText->rect.left, cameraText->rect.top, width - Sx(46) - cameraText->rect.left, cameraText->rect.height);
    cameraText->NewRect(r);
  }
}

void CGuiderParamsPane::ShowFrame() {
  const appcore::TCameraWork& g = Geometry();
  const int32_t W = g.ChipW / (g.BinX > 0 ? g.BinX : 1), H = g.ChipD / (g.BinY > 0 ? g.BinY : 1);
  // The ranges are set before the values; otherwise a value valid at the present binning could be
  // held to the limits of the previous one.
  Range(frameXBox, 0, W - 1);
  Range(frameYBox, 0, H - 1);
  Range(frameWBox, 1, W);
  Range(frameDBox, 1, H);
  if (frameXBox) frameXBox->SetValue(g.FrameX);
  if (frameYBox) frameYBox->SetValue(g.FrameY);
  if (frameWBox) frameWBox->SetValue(g.FrameW);
  if (frameDBox) frameDBox->SetValue(g.FrameD);
}

void CGuiderParamsPane::ShowCameraGeometry() {
  const appcore::TCameraWork& g = Geometry();
  const int32_t bx = g.BinX > 0 ? g.BinX : 1, by = g.BinY > 0 ? g.BinY : 1;
  for (auto [box, v] : {std::pair{binXBox, bx}, std::pair{binYBox, by}}) {
    if (!box) continue;
    box->SetRange(1, 4);
    box->SetValue(v);
    box->InvalidateView();
  }
  ShowFrame();
  // The guide star is aimed at what the boxes show: a saved position off
  // this camera's chip is held at its edge.
  appcore::TGuiderSettings& s = Settings();
  const int32_t W = g.ChipW / bx, H = g.ChipD / by;
  for (auto [box, v, limit] : {std::tuple{coordXBox, &s.GuideStarX, W}, std::tuple{coordYBox, &s.GuideStarY, H}}) {
    if (!box) continue;
    // A saved x of 1500 on a chip 1280 wide is shown as 1279, and that value is read back into the
    // settings so that box and setting agree.
    box->SetRange(0, limit - 1);
    box->SetValue(*v);
    *v = box->GetValue();
    box->InvalidateView();
  }
}

// Sets what can be pressed from three things: the kind of update, the connection and the window's
// current exposure kind. The window must therefore have set its kind before it reports cuExposing,
// because the two stop buttons are told apart by it.
void CGuiderParamsPane::UpdateControlStates(TControlsUpdate what, CGuiderWindow* w) {
  qcamdrv::CDriver* d = w ? w->Camera() : nullptr;
  view::CView* camera[] = {startExpButton, stopExpButton, takeDarkButton, loadDarkButton, clearDarkButton,
                           selFrameButton, fullFrameButton, calibrateButton, startGuidingButton,
                           stopGuidingButton, newDecButton};
  auto set = [](view::CView* v, bool on) {
    if (v) v->SetEnabled(on);
  };
  // Without a connected camera all the listed buttons go off, the frame buttons included; those
  // two come back only with a cuCamera update.
  if (!d || !d->IsConnected()) {
    for (view::CView* v : camera) set(v, false);
    return;
  }
  const bool exposing = what == cuExposing, hasDark = w->dark != nullptr;
  set(startExpButton, !exposing);
  set(stopExpButton, exposing && w->kind == geLight);
  // Read from the boxes, not the settings. In an idle update guiding is offered only if both
  // speeds are non-zero, since a speed of 0 px/s cannot turn an offset into a pulse length.
  const bool speeds = speedRABox && speedDecBox && speedRABox->GetValue() != 0 && speedDecBox->GetValue() != 0;
  set(startGuidingButton, what == cuCamera || (what == cuIdle && speeds));
  set(stopGuidingButton, exposing && w->kind == geGuide);
  for (view::CView* v : {static_cast<view::CView*>(takeDarkButton), static_cast<view::CView*>(loadDarkButton),
                         static_cast<view::CView*>(calibrateButton), static_cast<view::CView*>(newDecButton)})
    set(v, !exposing);
  set(clearDarkButton, !exposing && hasDark);
  // What the camera can do is asked for only in this kind of update, so the read mode list and the
  // gain are not reset around every exposure.
  if (what == cuCamera) {
    set(selFrameButton, true);
    set(fullFrameButton, true);
    if (readModeCombo) {
      const bool modes = Bool(d, qdrv::cam::BoolReadModes);
      if (modes) FillReadModeCombo(readModeCombo, d);
      readModeCombo->SetEnabled(modes);
    }
    if (gainBox) {
      int32_t maxGain = 0;
      const bool gain = Bool(d, qdrv::cam::BoolGain);
      // A failed read counts as a maximum of 0.
      if (gain && !d->GetIntegerParameter(qdrv::cam::IntMaxGain, &maxGain)) maxGain = 0;
      // A negative maximum is raised to 0 before the cast, because as an unsigned number it would
      // become huge. Without gain support the range is nominal and the box is disabled.
      gainBox->SetRange(0, gain ? uint64_t(maxGain < 0 ? 0 : maxGain) : 100);
      gainBox->SetValue(0);
      gainBox->SetEnabled(gain);
    }
  }
}

void CGuiderParamsPane::ReceiveEvent(vcore::TEvent* e) {
  // Only control notifications with codes 69 to 72 are looked at; the sender is recognised by
  // comparing e->data with the control pointers. Each change goes straight into the settings, and
  // an event from an unknown sender is passed to the base class.
  if (!(e->type & vcore::evCommandMask) || e->stopped || e->code < 69 || e->code > 72) {
    view::CDBNodeView::ReceiveEvent(e);
    return;
  }
  appcore::TGuiderSettings& s = Settings();
  appcore::TGuideParams& p = s.Guide;
  appcore::TCameraWork& g = Geometry();
  void* c = e->data;
  if (c == starLostCheck || c == longPulseCheck) {
    // Sets or clears one bit and leaves the others alone: with Options at 0x200, checking the
    // long-pulse sound gives 0xA00.
    const uint32_t bit = c == starLostCheck ? 0x200 : 0x800;
    auto* box = static_cast<vcont::CCheckBox*>(c);
    s.Options = box->GetCheck() ? int32_t(uint32_t(s.Options) | bit) : int32_t(uint32_t(s.Options) & ~bit);
    (c == starLostCheck ? starLostBox : longPulseBox)->SetEnabled(box->GetCheck());
  } else if (c == pierFlipCheck) {
    p.GEMSwap = pierFlipCheck->GetCheck();
  } else if (c == keepCheck) {
    // Read at each guide frame.
  } else if (c == deviceCombo) {
    s.GuiderDevice = deviceCombo->GetSelIndex();
  } else if (c == methodCombo) {
    s.GuiderMethod = methodCombo->GetSelIndex();
    // Keeping the star at given coordinates works only with method 1, so the check is removed as
    // well as disabled for any other.
    if (s.GuiderMethod != 1) keepCheck->SetCheck(FALSE);
    keepCheck->SetEnabled(s.GuiderMethod == 1);
  } else if (c == ditherCombo) {
    p.DitheringMethod = ditherCombo->GetSelIndex();
  } else if (c == frameXBox || c == frameYBox || c == frameWBox || c == frameDBox) {
    const int32_t W = g.ChipW / (g.BinX > 0 ? g.BinX : 1), H = g.ChipD / (g.BinY > 0 ? g.BinY : 1);
    int32_t x = int32_t(frameXBox->GetValue()), y = int32_t(frameYBox->GetValue());
    int32_t w = int32_t(frameWBox->GetValue()), h = int32_t(frameDBox->GetValue());
    // The size is limited first and then the position is pulled back, so the whole frame stays on
    // the chip. With W 640, x 600 and a width of 100, x becomes 540.
    if (w > W) w = W;
    if (h > H) h = H;
    if (x + w > W) x = W - w;
    if (y + h > H) y = H - h;
    g.FrameX = x, g.FrameY = y, g.FrameW = w, g.FrameD = h;
    // Shows the corrected numbers, which may differ from what was typed in.
    ShowFrame();
  } else if (c == binXBox || c == binYBox) {
    const int32_t nbx = int32_t(binXBox->GetValue()), nby = int32_t(binYBox->GetValue());
    const int32_t obx = g.BinX > 0 ? g.BinX : 1, oby = g.BinY > 0 ? g.BinY : 1;
    if (nbx != obx || nby != oby) {
      // Converts the frame to the new pixel size so that it covers about the same part of the
      // chip: x 100 at binning 1 becomes 50 at binning 2.
      g.FrameX = g.FrameX * obx / nbx;
      g.FrameY = g.FrameY * oby / nby;
      // Rounded so that a full frame stays full. A width of 1280 at binning 1 becomes (1281 - 1) /
      // 2 = 640; back at binning 1 it is 641 * 2 - 1 = 1281, which the clipping below brings to
      // 1280.
      g.FrameW = ((g.FrameW + 1) * obx - 1) / nbx;
      g.FrameD = ((g.FrameD + 1) * oby - 1) / nby;
      const int32_t W = g.ChipW / nbx, H = g.ChipD / nby;
      if (g.FrameX + g.FrameW > W) g.FrameW = W - g.FrameX;
      if (g.FrameY + g.FrameD > H) g.FrameD = H - g.FrameY;
      // Must be stored before ShowFrame, which works out the box limits from the binning in the
      // settings.
      g.BinX = nbx, g.BinY = nby;
      ShowFrame();
      if (coordXBox) coordXBox->SetRange(0, W - 1);
      if (coordYBox) coordYBox->SetRange(0, H - 1);
    }
  } else if (c == speedRABox) {
    // A speed typed by hand becomes the new calibration record, tied to the declination now in the
    // boxes.
    p.ScaleRA = speedRABox->GetValue();
    StoreCalibration();
  } else if (c == ditherRangeBox) {
    p.DitheringRange = int32_t(ditherRangeBox->GetValue());
  } else if (c == ditherStepBox) {
    p.DitheringStep = int32_t(ditherStepBox->GetValue());
  } else if (c == aggressivityBox) {
    p.Aggressivity = int32_t(aggressivityBox->GetValue());
  } else if (c == starLostBox) {
    p.StarLostCount = int32_t(starLostBox->GetValue());
  } else if (c == longPulseBox) {
    p.LongPulseCount = int32_t(longPulseBox->GetValue());
  } else if (c == soundBox) {
    soundBox->GetFilePath(sizeof p.GuideSoundFile - 1, p.GuideSoundFile);
  } else {
    // The boxes whose value is simply copied to one setting. A new real box of that sort needs
    // only a line here; one with side effects, like the R.A. speed, needs its own branch above.
    struct TReal {
      vcont::CRealCountBox* box;
      double* value;
    } const reals[] = {{speedDecBox, &p.ScaleDec},   {angleRABox, &p.AngleRA},       {angleDecBox, &p.AngleDec},
                       {backlashRABox, &p.BacklashRA}, {backlashDecBox, &p.BacklashDec}, {minRABox, &p.MinPulseRA},
                       {minDecBox, &p.MinPulseDec},   {maxRABox, &p.MaxPulseRA},       {maxDecBox, &p.MaxPulseDec},
                       {expBox, &s.GuiderExposureTime}, {settleBox, &s.SettleTime},    {coordXBox, &s.GuideStarX},
                       {coordYBox, &s.GuideStarY}};
    bool found = false;
    for (const TReal& r : reals)
      if (c == r.box) *r.value = r.box->GetValue(), found = true;
    // Not one of this pane's controls, so the event is left unstopped for the base class.
    if (!found) {
      view::CDBNodeView::ReceiveEvent(e);
      return;
    }
  }
  StopEvent(e);
}

// The pane

void CGuiderPane::Init(const vcom::CRect& r, CGuiderWindow* w) {
  view::CNodeView::Init(r);
  paramsW = Sx(256), paramsH = Sy(18 * 24 + 5 * 8);
  params = new CGuiderParamsPane;
  params->window = w;
  params->Init(Rect(0, 0, 256, 18 * 24 + 5 * 8));
  Register(params);
  imageView = new qimg::CImageView;
  imageView->Mode = qimg::vmSelect;  // the selection is what "Sel. frame" reads
  imageView->Init(Box(0, 0, paramsW, paramsW));
  // Gives the view an image before the first exposure arrives. The pane owns the view's pixels and
  // deletes them in Done.
  auto* placeholder = new qimg::CPixels;
  placeholder->Init(paramsW, paramsW, 2);
  imageView->Pixels = placeholder;
  scroller = new view::CScroller;
  scroller->InitScroller(Box(0, 0, 100, 100), imageView, 3);
  scroller->trackMode = TRUE;
  Register(scroller);
  history = new CGuiderHistoryPane;
  history->Init(Box(0, 0, 200, Sy(108)), FALSE);
  Register(history);
  toolbox = new vtool::CToolBox;
  const int32_t icon = Sx(24);
  toolbox->Init(Box(0, 0, 200, icon + Sy(8)), 0);
  toolbox->SetIconSize(icon, icon);
  // The toolbox sends its commands to this pane, whose ReceiveEvent saves or clears the log.
  toolbox->SetTarget(this);
  toolbox->AddButton(cmSaveLog, appcore::iconSaveAs, appcore::giconSaveAs, 13, "Save Log File");
  toolbox->AddButton(cmClearLog, appcore::iconDelEntry, appcore::giconDelEntry, 9, "Clear Log");
  Register(toolbox);
  log = new textdoc::CTextView;
  log->Init(Box(0, 0, 200, 100));
  logContainer = new vdata::CDataContainer;
  logContainer->Init(Box(0, 0, 200, 100), log);
  Register(logContainer);
  // Each bar reports its moves with itself as the event's data, by which ReceiveEvent tells the
  // two apart.
  for (qaddtool::CSplitView** b : {&bar1, &bar2}) {
    *b = new qaddtool::CSplitView;
    (*b)->orientation = 1;
    (*b)->Init(Box(0, 0, 200, qaddtool::SplitWidth));
    Register(*b);
  }
}

// The image view and the log are taken apart by hand before the rest, because a scroller and a
// container refer to them. The remaining children then go through ReleaseChildren, and the
// pointers are cleared for the null tests elsewhere in the class.
void CGuiderPane::Done() {
  if (imageView) {
    delete imageView->Pixels;
    imageView->Pixels = nullptr;
    if (scroller) {
      // The scroller must lose both its child entry and its content pointer before the view is
      // deleted, as it is itself released only later.
      scroller->Forget(imageView);
      scroller->content = nullptr;
    }
    imageView->Done();
    delete imageView;
    imageView = nullptr;
  }
  if (logContainer && log) {
    // The container was given the log at Init, so it goes before the log does.
    view::Release(logContainer);
    log->Done();
    delete log;
    log = nullptr;
  }
  ReleaseChildren(this);
  params = nullptr, history = nullptr, scroller = nullptr, toolbox = nullptr, bar1 = bar2 = nullptr;
  view::CNodeView::Done();
}

void CGuiderPane::NewRect(const vcom::CRect& r) {
  // Compared before the base call, which replaces rect. A move without a change of size needs no
  // new arrangement.
  const bool changed = r.width != rect.width || r.height != rect.height;
  view::CNodeView::NewRect(r);
  if (changed && appcore::PTAVO) {
    const appcore::TGuiderSettings& s = Settings();
    ArrangeViews(s.LeftPaneVisible, s.HorizontalSplitPosition1, s.HorizontalSplitPosition2, FALSE, TRUE);
  }
}

// Shows or hides everything but the parameter pane and places it all. Without force it acts only
// when the visibility changes, and only such a change resizes the window. dragged tells that the
// first bar is being moved and so takes precedence over the second.
void CGuiderPane::ArrangeViews(BOOLEAN visible, int32_t split1, int32_t split2, BOOLEAN dragged, BOOLEAN force) {
  appcore::TGuiderSettings& s = Settings();
  const bool change = (visible != 0) != (s.LeftPaneVisible != 0);
  if (!force && !change) return;
  auto* w = params ? params->window : nullptr;
  // Stored before the window is resized below: that resize can come back here through NewRect, and
  // the nested call must find no change, or it would resize the window again.
  s.LeftPaneVisible = visible;
  if (params) paramsW = std::max(Sx(256), params->NeededWidth());
  if (change && w) {
    w->SetMinSize(visible ? 2 * paramsW : paramsW, paramsH);
    vcom::CRect wr = w->rect;
    // What the window has beyond this pane in each direction, needed to convert between pane size
    // and window size.
    const int32_t frameW = wr.width - rect.width, frameH = wr.height - rect.height;
    if (visible) {
      // The right edge stays put and the window opens to the left: with the edge at 1000 and a
      // saved width of 800, the left goes to 200.
      const int32_t right = wr.left + wr.width;
      wr.width = s.Window.w, wr.height = s.Window.d;
      wr.left = right - wr.width;
    } else {
      // The full size is saved for the next showing, its height no less than the parameter pane
      // needs. The left edge then moves right by the width given up, so the controls stay where
      // they were on the screen.
      s.Window.w = wr.width;
      s.Window.d = wr.height < paramsH + frameH ? paramsH + frameH : wr.height;
      wr.left += wr.width - (paramsW + frameW);
      wr.width = paramsW + frameW, wr.height = paramsH + frameH;
    }
    w->NewRect(wr);
    w->InvalidateView();
  }
  auto place = [](view::CView* v, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!v) return;
    vcom::CRect r;
    r.Init(x, y, width < 1 ? 1 : width, height < 1 ? 1 : height);
    v->NewRect(r);
  };
  // The controls may have grown to this system's fonts.
  if (params) {
    paramsW = std::max(Sx(256), params->NeededWidth());
    paramsH = Sy(18 * 24 + 5 * 8);
  }
  const int32_t H = rect.height, B = qaddtool::SplitWidth, M = Sy(108);
  if (visible) {
    int32_t s1 = split1, s2 = split2;
    // Image, history and log each get at least M when there is room for three such parts and two
    // bars. With M 108, a bar of 6 and H 500, a first bar dragged to 50 stops at 108, and the
    // second is held between 222 and 386. Dragging the first bar pushes the second along; in the
    // other case the second bar limits the first.
    if (H >= 3 * M + 2 * B) {
      if (dragged) {
        s1 = split1 < M ? M : std::min(split1, H - 2 * (B + M));
        s2 = std::max(split2, B + M + s1);
        s2 = std::min(s2, H - (B + M));
      } else {
        s2 = std::min(std::max(split2, B + 2 * M), H - (B + M));
        s1 = split1 < M ? M : std::min(split1, s2 - (B + M));
      }
    } else {
      // Too low for three parts: history and log keep M each and the image takes what is left,
      // which may be less than M.
      s2 = H - B - M;
      s1 = H - 2 * B - 2 * M;
    }
    // The limited positions are saved, not those asked for, so the next arrangement starts from
    // what is on the screen.
    s.HorizontalSplitPosition1 = s1, s.HorizontalSplitPosition2 = s2;
    for (view::CView* v : {static_cast<view::CView*>(scroller), static_cast<view::CView*>(bar1),
                           static_cast<view::CView*>(history), static_cast<view::CView*>(bar2),
                           static_cast<view::CView*>(toolbox), static_cast<view::CView*>(logContainer)})
      if (v && !(v->state & view::vsVisible)) v->Show();
    const int32_t W = rect.width - paramsW;
    const int32_t toolH = toolbox ? toolbox->rect.height : Sy(32);
    place(scroller, 0, 0, W, s1);
    if (scroller && imageView) scroller->SetContentSize(imageView->rect.width, imageView->rect.height);
    place(bar1, 0, s1, W, B);
    place(history, 0, s1 + B, W, s2 - B - s1);
    if (history && history->plot) history->plot->UpdatePoints();
    place(bar2, 0, s2, W, B);
    place(toolbox, 0, s2 + B, W, toolH);
    place(logContainer, 0, s2 + B + toolH, W, H - (s2 + B + toolH));
    place(params, W, 0, paramsW, H);
    if (params) params->Fit(paramsW, H);
  } else {
    for (view::CView* v : {static_cast<view::CView*>(scroller), static_cast<view::CView*>(bar1),
                           static_cast<view::CView*>(history), static_cast<view::CView*>(bar2),
                           static_cast<view::CView*>(toolbox), static_cast<view::CView*>(logContainer)})
      if (v) {
        // The size is kept while the view is moved far out to the left and hidden.
        place(v, -v->rect.width - 10000, v->rect.top, v->rect.width, v->rect.height);
        v->Hide();
      }
    // The parameter pane is not made lower than paramsH, so its controls do not overlap in a low
    // window.
    place(params, 0, 0, paramsW, std::max(paramsH, H));
    if (params) params->Fit(paramsW, std::max(paramsH, H));
  }
  InvalidateView();
}

// Prepares the pixels for the screen in a fixed order: bit range, histogram, stretch, lookup
// table, and then the bitmap, which needs them all. Call it after the pixels have been replaced.
void CGuiderPane::ShowImage() {
  qimg::CPixels* p = imageView ? imageView->Pixels : nullptr;
  if (!p) return;
  p->CalculateBitsRange();
  p->CalculateHistogram();
  p->CalculateStretch(qimg::TAutoHistogram(appcore::PTAVO->settings.Histogram.AutoHistogramType));
  p->CalculateLookupTable();
  imageView->DeleteBitmap();
  imageView->CreateBitmap(0);
  // A frame of the same size leaves the view and the scroller as they are.
  if (imageView->rect.width != p->Width || imageView->rect.height != p->Depth) {
    imageView->NewRect(Box(0, 0, p->Width, p->Depth));
    if (scroller) {
      scroller->SetContentSize(p->Width, p->Depth);
      scroller->trackMode = TRUE;
    }
  }
  imageView->InvalidateView();
}

// Writes one time-stamped line to the log, to lastLine and to the status field. The text need not
// end in a zero byte within length, since the count stops at whichever comes first.
void CGuiderPane::GuiderMessage(uint32_t length, const char* text) {
  char time[64] = "";
  vcore::GetTimeStr(sizeof time - 1, time);
  char line[512];
  const int32_t head = snprintf(line, sizeof line, "[%s] ", time);
  const uint32_t n = uint32_t(strnlen(text, length));
  // One byte is kept for the closing zero: a head of 11 characters, as in "[12:34:56] ", leaves
  // 512 - 1 - 11 = 500.
  const uint32_t room = sizeof line - 1 - uint32_t(head);
  memcpy(line + head, text, n < room ? n : room);
  // Cuts the line to at most 255 bytes, so lastLine needs room for 256 with the closing zero.
  const uint32_t total = WholeCharacters(line, uint32_t(head) + (n < room ? n : room), 255);
  line[total] = 0;
  if (log) {
    log->InsertLine(total, line, 0x7fffffff);
    log->InvalidateView();
  }
  memcpy(lastLine, line, total + 1);
  if (params && params->statusText) {
    params->statusText->SetText(total, line);
    params->statusText->InvalidateView();
  }
}

// Works in binned pixels and leaves the binning alone: a chip 1280 wide at binning 2 gives a width
// of 640.
void CGuiderPane::FullFrame() {
  appcore::TCameraWork& g = Geometry();
  g.FrameX = g.FrameY = 0;
  g.FrameW = g.ChipW / (g.BinX > 0 ? g.BinX : 1);
  g.FrameD = g.ChipD / (g.BinY > 0 ? g.BinY : 1);
  if (params) params->ShowFrame();
}

void CGuiderPane::SelectedFrame() {
  appcore::TCameraWork& g = Geometry();
  qimg::CPixels* p = imageView ? imageView->Pixels : nullptr;
  const int32_t W = g.ChipW / (g.BinX > 0 ? g.BinX : 1), H = g.ChipD / (g.BinY > 0 ? g.BinY : 1);
  // With no image or no selection the button acts as "Full frame".
  if (!p || !imageView->Selected) return FullFrame();
  // Only a frame of the chip as it is binned now.
  if (int32_t(p->SensorWidth) != W || int32_t(p->SensorHeight) != H) return;
  vcom::CRect r;
  imageView->GetSelectImageRect(&r);
  // The selection counts from the corner of the shown frame, so that frame's own origin is added:
  // 20 in a frame taken at x 100 is 120 on the chip.
  int32_t x = r.left + int32_t(p->FrameX), y = r.top + int32_t(p->FrameY);
  int32_t w = r.width > W ? W : r.width, h = r.height > H ? H : r.height;
  // As in the frame boxes, the position gives way and the size is kept; negative positions are
  // then raised to 0.
  if (x + w > W) x = W - w;
  if (y + h > H) y = H - h;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  g.FrameX = x, g.FrameY = y, g.FrameW = w, g.FrameD = h;
  if (params) params->ShowFrame();
}

void CGuiderPane::ReceiveEvent(vcore::TEvent* e) {
  if ((e->type & vcore::evCommandMask) && !e->stopped) {
    const appcore::TGuiderSettings& s = Settings();
    switch (e->code) {
      // data2 carries the bar's new position. Only the first bar passes dragged as TRUE, which
      // lets it push the second one along. Both force the arrangement, as the visibility does not
      // change.
      case qaddtool::cmSplitMovedY:
        if (e->data == bar1) {
          StopEvent(e);
          return ArrangeViews(s.LeftPaneVisible, int32_t(e->data2), s.HorizontalSplitPosition2, TRUE, TRUE);
        }
        if (e->data == bar2) {
          StopEvent(e);
          return ArrangeViews(s.LeftPaneVisible, s.HorizontalSplitPosition1, int32_t(e->data2), FALSE, TRUE);
        }
        break;
      case cmGuiderFullFrame: StopEvent(e); return FullFrame();
      case cmGuiderSelFrame: StopEvent(e); return SelectedFrame();
      case cmSaveLog:
        StopEvent(e);
        // The log view does its own saving, with its own file dialog command.
        if (log) log->Send(vcore::evCommand, vdata::cmFileSaveAs, nullptr);
        return;
      case cmClearLog:
        StopEvent(e);
        if (log) log->ClearDoc();
        if (logContainer) logContainer->InvalidateView();
        return;
      default: break;
    }
  }
  view::CNodeView::ReceiveEvent(e);
}

}  // namespace qcamtool
