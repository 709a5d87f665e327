// The context camera window: the exposure loop, the frame processing and the
// two panes (live image, parameters).
#include "camera/context.h"
#include "camkit.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "shell/icons.h"
#include "shell/tavo.h"
#include "moviefile/avifile.h"
#include "devices/camdrv.h"
#include "camera/imager.h"
#include "camera/selectcam.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "views/vdlg.h"
#include "views/vstock.h"
#include "win/message.h"
#include "win/sync.h"

namespace qcamtool {

namespace {

// Caption, close box, sizeable with a maximise box, in front, owned, on screen.
constexpr uint32_t kStyle = 2915 | vwin::wsSizeable | vwin::wsMaximizeBox;

// The live settings record, not a copy: a change made through it is what the next exposure reads.
// The application object must exist before this is called.
appcore::TContextSettings& Settings() { return appcore::PTAVO->settings.Context; }
appcore::TCameraWork& Chip() { return appcore::PTAVO->settings.ContextCamera; }

// A null view is passed over, so callers need not check whether a control was built.
void Enable(view::CView* v, BOOLEAN on) {
  if (v) v->SetEnabled(on);
}

// The text is 16 high and set 3 lower, which centres it on a box 22 high (3 + 16 + 3). The bound
// view is handed over here, so callers create the box before its caption.
void Caption(view::CNodeView* n, int32_t x, int32_t y, int32_t w, const char* text, view::CView* bound) {
  auto* s = new vcont::CSelectableText;
  s->Init(Rect(x, y + 3, w, 16), uint32_t(strlen(text)), text, bound ? 0 : -1, bound);
  n->Register(s);
}

// The value is brought into lo..hi before Init, so a saved setting outside the range starts at the
// nearer end: 9 for a range of 1 to 4 shows 4.
vcont::CIntegerCountBox* IntBox(view::CNodeView* n, int32_t x, int32_t y, int32_t w, int64_t v, int64_t lo,
                                int64_t hi) {
  auto* b = new vcont::CIntegerCountBox;
  b->Init(Rect(x, y, w, 22), v < lo ? lo : v > hi ? hi : v, 1, lo, hi);
  n->Register(b);
  return b;
}

// Unlike IntBox, the value goes to Init as it is; the step is 1 and three decimals are shown.
vcont::CRealCountBox* RealBox(view::CNodeView* n, int32_t x, int32_t y, int32_t w, double v, double lo, double hi) {
  auto* b = new vcont::CRealCountBox;
  b->Init(Rect(x, y, w, 22), v, 1, lo, hi, 3);
  n->Register(b);
  return b;
}

vcont::CButton* Button(view::CNodeView* n, int32_t x, int32_t y, int32_t w, uint32_t command, const char* text) {
  auto* b = new vcont::CButton;
  b->Init(Rect(x, y, w, 24), command, uint32_t(strlen(text)), text, 0);
  n->Register(b);
  return b;
}

// The receiver is set explicitly: Build passes the window, whose ReceiveEvent turns slider moves
// into brightness, contrast and gamma. The start value is brought into lo..hi first.
vcont::CSlider* Slider(view::CNodeView* n, int32_t y, int32_t lo, int32_t hi, int32_t v, view::CEventHandler* to) {
  auto* s = new vcont::CSlider;
  s->Init(Rect(92, y, kContextPaneWidth - 8 - 92, 20), FALSE, lo, hi, v < lo ? lo : v > hi ? hi : v);
  s->SetReceiver(to);
  n->Register(s);
  return s;
}

// Frees the views a node holds, deepest first.
void FreeChildren(view::CNodeView* n) {
  // The loop ends through Forget, which must take the child out of the node's list. Forget also
  // comes before Done and delete, so the list does not hold a view that is gone.
  while (n && n->childCount) {
    view::CView* c = n->children[n->childCount - 1];
    n->Forget(c);
    c->Done();
    delete c;
  }
}

// Measures the exposure in its own thread, for instance 2.5 s as a wait of 2500 ms on stopEvent. A
// wait that runs out posts WM_CONTEXTDONE, so ContextStop runs in the window's thread; a signalled
// event ends the thread without a message. As the message is posted and not sent, the thread does
// not wait for the window, which may itself be waiting for the thread in StopContextThread.
DWORD ContextTimingThread(LPVOID p) {
  auto* w = static_cast<CContextWindow*>(p);
  const DWORD ms = DWORD(w->expTime * 1000.0);
  if (WaitForSingleObject(w->stopEvent, ms) == WAIT_TIMEOUT) PostMessageA(w->hwnd, WM_CONTEXTDONE, 0, 0);
  return 0;
}

// The factory's argument is not used. Init runs here, so the caller receives a window that is
// already set up.
qtool::CToolWindow* MakeContext(uint32_t) {
  auto* w = new CContextWindow;
  w->Init();
  return w;
}

// The constructor of this static object registers the factory during static initialisation, so
// SetToolFactory has to work before main is entered.
struct TRegister {
  TRegister() { appcore::SetToolFactory(ContextTool, MakeContext); }
} gRegister;

}  // namespace

// Splits a binning into a factor for the camera and one for the software, where total is wanted
// and max is the camera's limit. Total 4 with max 3 gives 3 - 1 = 2 in the camera and 4 / 2 = 2 in
// software; total 3 with max 2 gives 1 and 3. For the totals of 1 to 4 that the boxes offer, the
// product is the total.
void SplitBinning(int32_t total, int32_t max, int32_t* hardware, int32_t* software) {
  // Values below 1 count as 1, which also keeps the remainder and the division below from dividing
  // by zero.
  if (total < 1) total = 1;
  if (max < 1) max = 1;
  if (total <= max) {
    *hardware = total;
    *software = 1;
    return;
  }
  *hardware = max - total % max;
  *software = total / *hardware;
}

// Converts one axis of the frame from old to new binned pixels; limit is the sensor's size at the
// new binning. From 1 to 2, x 100 and w 200 become 50 and (201 * 1 - 1) / 2 = 100. From 2 to 1, w
// 100 becomes 101 * 2 - 1 = 201, which turns back into 100 on the way to 2, so switching to and
// fro does not shrink the frame.
void RescaleFrame(int32_t oldBin, int32_t newBin, int32_t* x, int32_t* w, int32_t limit) {
  if (oldBin < 1) oldBin = 1;
  if (newBin < 1) newBin = 1;
  *x = *x * oldBin / newBin;
  *w = ((*w + 1) * oldBin - 1) / newBin;
  // The width is settled before the start: a frame that sticks out is moved left, and keeps its
  // width unless that alone exceeds the limit.
  if (*w < 1) *w = 1;
  if (*w > limit) *w = limit;
  if (*x + *w > limit) *x = limit - *w;
  if (*x < 0) *x = 0;
}

// ---------------------------------------------------------------- the panes

void CContextParamsPane::Build(CContextWindow* w) {
  // The controls take their first values from the settings. What depends on the camera (gain, read
  // mode, frame limits) gets a placeholder here and is set later by UpdateContextControlStates and
  // SetFrameBoxes.
  appcore::TContextSettings& s = Settings();
  // Two columns of boxes reaching the pane's right edge kRight; the mean box
  // holds "4294967295", the others "3600.000".
  constexpr int32_t kRight = kContextPaneWidth - 8, kX1 = 112, kBoxW = 84, kX2 = kRight - kBoxW;
  // Two buttons of kHalf with a gap of 8 between them fill the row from 8 to kRight; kWide is the
  // same row as one piece.
  constexpr int32_t kHalf = (kRight - 8 - 8) / 2, kWide = kRight - 8;
  cameraEdit = new vcont::CEditBox;
  cameraEdit->Init(Rect(8, 4, kRight - 36 - 8, 22), 255, "", vcont::efReadOnly);
  Register(cameraEdit);
  selectButton = new vcont::CIconButton;
  selectButton->Init(Rect(kRight - 30, 2, 30, 26), cmContextSelect, appcore::iconSelectedContext,
                     appcore::giconSelectedContext, 14, "Select Context");
  Register(selectButton);
  timeBox = RealBox(this, kX1, 30, kBoxW, s.ExposureTime, 0, 60);
  delayBox = RealBox(this, kX2, 30, kBoxW, s.ExposureDelay, 0, 3600);
  Caption(this, 8, 30, 100, "Exp/delay time:", timeBox);
  autoBox = new vcont::CCheckBox;
  autoBox->Init(Rect(8, 54, kWide, 20), 23, "Automatic exposure time", 0, s.AutoExposureTime);
  Register(autoBox);
  autoText = new vcont::CStaticText;
  autoText->Init(Rect(kX1, 81, kBoxW, 16), 0, "");
  Register(autoText);
  maxTimeBox = RealBox(this, kX2, 78, kBoxW, s.MaximumAutoExposureTime, 0, 60);
  Caption(this, 8, 78, 100, "Auto/max. time:", maxTimeBox);
  meanBox = new vcont::CCardinalCountBox;
  // The range starts at 1 because a target of 0 would propose an exposure time of 0; a stored 0 is
  // shown as 1. The upper end is the largest value of the 32-bit setting it is written to.
  meanBox->Init(Rect(kRight - 100, 102, 100, 22), s.AutoExposureMean ? s.AutoExposureMean : 1, 1, 1, 4294967295ull);
  Register(meanBox);
  Caption(this, 8, 102, kRight - 100 - 2 - 8, "Mean value of auto exposure:", meanBox);
  gainBox = new vcont::CCardinalCountBox;
  // Disabled, with 0 to 100 as a stand-by range, until a connected driver reports its own maximum.
  gainBox->Init(Rect(kX2, 126, kBoxW, 22), 0, 1, 0, 100);
  gainBox->SetEnabled(FALSE);
  Register(gainBox);
  Caption(this, 8, 126, 100, "Gain:", gainBox);
  startButton = Button(this, 8, 152, kHalf, cmContextStart, "Start Exp.");
  stopButton = Button(this, kRight - kHalf, 152, kHalf, cmContextStop, "Stop Exp.");
  // The setting runs from -1 to 1 and the slider from -100 to 100. Rounding matters: 0.29 * 100 is
  // slightly below 29 in floating point, and a plain cast would give 28.
  brightnessSlider = Slider(this, 180, -100, 100, int32_t(std::lround(s.Brightness * 100)), w);
  Caption(this, 8, 180, 82, "Brightness:", brightnessSlider);
  contrastSlider = Slider(this, 204, -100, 100, int32_t(std::lround(s.Contrast * 100)), w);
  Caption(this, 8, 204, 82, "Contrast:", contrastSlider);
  gammaSlider = Slider(this, 228, -6, 6, s.Gamma, w);
  Caption(this, 8, 228, 82, "Gamma:", gammaSlider);
  aviBox = new vcont::CCheckBox;
  // The box starts unchecked whatever was recorded before, so a recording has to be asked for anew
  // in each new window.
  aviBox->Init(Rect(8, 252, kWide, 20), 25, "Save frames to AVI stream", 0, FALSE);
  Register(aviBox);
  fileBox = new qtool::CStreamFilePathBox;
  fileBox->Init(Rect(74, 276, kRight - 74, 22), 259, s.StreamFileName);
  Register(fileBox);
  Caption(this, 8, 276, 64, "AVI file:", fileBox);
  codecCombo = new vcont::CComboBox;
  codecCombo->Init(Rect(74, 300, kRight - 74, 22), 127, 0);
  Register(codecCombo);
  FillCodecCombo(codecCombo);
  // An index of 0 stands for no item, since the items count from 1. An unset or unknown codec name
  // therefore falls back to the first entry.
  const uint32_t found = s.StreamCodec[0] ? codecCombo->FindItem(s.StreamCodec) : 0;
  codecCombo->SetSelIndex(found ? found : 1);
  Caption(this, 8, 300, 64, "AVI codec:", codecCombo);
  qualityBox = IntBox(this, kX2, 324, kBoxW, s.StreamQuality, 1, 100);
  Caption(this, 8, 324, kX2 - 2 - 8, "AVI compression quality:", qualityBox);
  modeCombo = new vcont::CComboBox;
  modeCombo->Init(Rect(92, 348, kRight - 92, 22), 127, 0);
  modeCombo->SetEnabled(FALSE);
  Register(modeCombo);
  Caption(this, 8, 348, 82, "Read mode:", modeCombo);
  binXBox = IntBox(this, kX1, 372, kBoxW, s.BinningX, 1, 4);
  binYBox = IntBox(this, kX2, 372, kBoxW, s.BinningY, 1, 4);
  Caption(this, 8, 372, 100, "Binning:", binXBox);
  // The wide range lets a saved frame through uncut; SetFrameBoxes narrows it to the binned sensor
  // once the pane is complete.
  frameXBox = IntBox(this, kX1, 396, kBoxW, s.FrameX, 0, 1 << 20);
  frameYBox = IntBox(this, kX2, 396, kBoxW, s.FrameY, 0, 1 << 20);
  Caption(this, 8, 396, 100, "Frame x, y:", frameXBox);
  frameWBox = IntBox(this, kX1, 420, kBoxW, s.FrameW, 1, 1 << 20);
  frameDBox = IntBox(this, kX2, 420, kBoxW, s.FrameD, 1, 1 << 20);
  Caption(this, 8, 420, 100, "Frame w, h:", frameWBox);
  fullButton = Button(this, 8, 446, kHalf, cmContextFullFrame, "Full frame");
  selButton = Button(this, kRight - kHalf, 446, kHalf, cmContextSelFrame, "Sel. frame");
  // The label names what the next click does, so it has to follow LeftPaneVisible; TogglePane
  // changes both.
  paneButton = Button(this, 8, 470, kWide, cmContextPane, s.LeftPaneVisible ? ">>> Hide Pane" : "<<< Show Pane");
}

// Needs paneW and paneH, which the window's Init works out. It creates the image view, its
// scroller and the parameter pane, and calls SetFrameBoxes and Layout last because both return
// early while the pointers they use are null.
void CContextPane::Build(CContextWindow* w) {
  window = w;
  const int32_t side = w->paneW;
  liveImage = new qimg::CPixels;
  // A square image as wide as the parameter pane stands in until the first frame; ShowFrame then
  // adapts the view to the real size.
  liveImage->Init(side, side, 2);
  live = new qimg::CImageView;
  live->Mode = 0;
  vcom::CRect r;
  r.Init(0, 0, side, side);
  live->Init(r);
  // The view borrows the image and the pane owns it, so Done has to part the two before either is
  // freed.
  live->Pixels = liveImage;
  scroller = new view::CScroller;
  // Width and height are held at 1 or more, as the pane may be no larger than the parameter pane,
  // or still be empty.
  r.Init(0, 0, rect.width > side ? rect.width - side : 1, rect.height > 0 ? rect.height : 1);
  scroller->InitScroller(r, live, 3);
  scroller->trackMode = TRUE;
  scroller->SetContentSize(side, side);
  Register(scroller);
  params = new CContextParamsPane;
  r.Init(0, 0, w->paneW, w->paneH);
  params->Init(r);
  Register(params);
  params->Build(w);
  SetFrameBoxes();
  Layout();
}

// The parameter pane keeps its fixed size at the right edge and the scroller takes the rest. With
// a width of 1000 and paneW 300, the parameters start at 700 and the image gets 0 to 700. With the
// image hidden, or no room beside the parameters, they start at 0.
void CContextPane::Layout() {
  // A resize can arrive before Build has set these pointers, or after Done has cleared them.
  if (!params || !scroller || !window) return;
  const BOOLEAN visible = Settings().LeftPaneVisible;
  const int32_t pw = window->paneW;
  const int32_t left = visible && rect.width > pw ? rect.width - pw : 0;
  vcom::CRect r;
  r.Init(left, 0, pw, window->paneH);
  params->NewRect(r);
  scroller->SetVisible(visible);
  r.Init(0, 0, left > 0 ? left : 1, rect.height > 0 ? rect.height : 1);
  scroller->NewRect(r);
}

// The base class has to store the new rectangle first, because Layout reads it.
void CContextPane::NewRect(const vcom::CRect& r) {
  view::CNodeView::NewRect(r);
  Layout();
}

void CContextPane::Done() {
  // A second call returns here; the state bit is the guard.
  if (state & view::vsDone) return;
  // The image view is taken out of the scroller and freed by hand. Its Pixels pointer is cleared
  // first, because the image belongs to this pane and is deleted further down.
  if (scroller && live) {
    scroller->Forget(live);
    scroller->content = nullptr;
    live->Pixels = nullptr;
    live->Done();
    delete live;
    live = nullptr;
  }
  // FreeChildren handles the direct children of one node, so the parameter pane is emptied before
  // the call on this pane frees the parameter pane itself.
  if (params) FreeChildren(params);
  FreeChildren(this);
  // Both views were freed by FreeChildren, so the pointers are cleared; Layout and SetFrameBoxes
  // test them.
  scroller = nullptr;
  params = nullptr;
  delete liveImage;
  liveImage = nullptr;
  view::CNodeView::Done();
}

// Copies the frame into liveImage and rebuilds the bitmap, so the caller may clear or refill its
// own frame afterwards. The stretch and the lookup table have to be worked out before the call.
void CContextPane::ShowFrame(qimg::CPixels* f) {
  if (!f || !live || !liveImage) return;
  // Compared with the view's present size, so it has to be settled before the view is changed.
  const BOOLEAN resized = live->rect.width != f->Width || live->rect.height != f->Depth;
  // TogglePane passes liveImage itself when it shows the kept frame; there is nothing to copy
  // then.
  if (f != liveImage) liveImage->Copy(f);
  live->Pixels = liveImage;
  if (resized) {
    vcom::CRect r;
    r.Init(0, 0, liveImage->Width, liveImage->Depth);
    live->NewRect(r);
    scroller->SetContentSize(liveImage->Width, liveImage->Depth);
    scroller->trackMode = TRUE;
  }
  // The bitmap was made from the earlier pixels, so it is dropped and made again even when the
  // size is unchanged.
  live->DeleteBitmap();
  live->CreateBitmap(0);
  live->InvalidateView();
}

// The sensor's size in binned pixels, rounded down: 1391 pixels at binning 2 give 695. A binning
// below 1 counts as 1, and the result is at least 1 even when the chip size is not known yet.
void CContextPane::BinnedSize(int32_t* w, int32_t* h) const {
  const appcore::TContextSettings& s = Settings();
  const appcore::TCameraWork& c = Chip();
  *w = c.ChipW / (s.BinningX > 0 ? s.BinningX : 1);
  *h = c.ChipD / (s.BinningY > 0 ? s.BinningY : 1);
  if (*w < 1) *w = 1;
  if (*h < 1) *h = 1;
}

// Writes the settings back into the boxes; the functions that change the frame or the binning end
// with it, so the boxes show the corrected values.
void CContextPane::SetFrameBoxes() {
  if (!params) return;
  const appcore::TContextSettings& s = Settings();
  int32_t W, H;
  BinnedSize(&W, &H);
  // Ranges come before values, so the new values meet the limits of the current binning. At a
  // width of 640, x runs from 0 to 639 and the width from 1 to 640.
  params->frameXBox->SetRange(0, W - 1);
  params->frameYBox->SetRange(0, H - 1);
  params->frameWBox->SetRange(1, W);
  params->frameDBox->SetRange(1, H);
  params->frameXBox->SetValue(s.FrameX);
  params->frameYBox->SetValue(s.FrameY);
  params->frameWBox->SetValue(s.FrameW);
  params->frameDBox->SetValue(s.FrameD);
  params->binXBox->SetValue(s.BinningX);
  params->binYBox->SetValue(s.BinningY);
  for (view::CView* v : {static_cast<view::CView*>(params->frameXBox), static_cast<view::CView*>(params->frameYBox),
                         static_cast<view::CView*>(params->frameWBox), static_cast<view::CView*>(params->frameDBox),
                         static_cast<view::CView*>(params->binXBox), static_cast<view::CView*>(params->binYBox)})
    v->InvalidateView();
}

// Keeps the frame on the same part of the sensor when the binning changes. The new binning is
// stored before BinnedSize is called, because that reads the settings, while the old one is kept
// for RescaleFrame. On a chip 1000 wide going from 1 to 2, x 200 and w 400 become 100 and 200.
void CContextPane::BinningChanged() {
  appcore::TContextSettings& s = Settings();
  const int32_t nx = int32_t(params->binXBox->GetValue()), ny = int32_t(params->binYBox->GetValue());
  if (nx == s.BinningX && ny == s.BinningY) return;
  const int32_t ox = s.BinningX, oy = s.BinningY;
  s.BinningX = nx, s.BinningY = ny;
  int32_t W, H;
  BinnedSize(&W, &H);
  RescaleFrame(ox, nx, &s.FrameX, &s.FrameW, W);
  RescaleFrame(oy, ny, &s.FrameY, &s.FrameD, H);
  SetFrameBoxes();
}

// The size takes precedence over the position: the width is cut to the sensor, then the start is
// moved so that the frame fits. At a sensor width of 640, x 600 with w 200 becomes x 440.
void CContextPane::FrameBoxEdited() {
  appcore::TContextSettings& s = Settings();
  int32_t W, H;
  BinnedSize(&W, &H);
  int32_t x = int32_t(params->frameXBox->GetValue()), y = int32_t(params->frameYBox->GetValue());
  int32_t w = int32_t(params->frameWBox->GetValue()), h = int32_t(params->frameDBox->GetValue());
  if (w > W) w = W;
  if (h > H) h = H;
  if (x > W - w) x = W - w;
  if (y > H - h) y = H - h;
  s.FrameX = x < 0 ? 0 : x, s.FrameY = y < 0 ? 0 : y, s.FrameW = w, s.FrameD = h;
  SetFrameBoxes();
}

void CContextPane::FullFrame() {
  appcore::TContextSettings& s = Settings();
  int32_t W, H;
  BinnedSize(&W, &H);
  s.FrameX = s.FrameY = 0, s.FrameW = W, s.FrameD = H;
  SetFrameBoxes();
}

// Makes the rectangle selected in the live image the new frame. Without a usable selection it
// falls back to the full frame.
void CContextPane::SelectedFrame() {
  appcore::TContextSettings& s = Settings();
  int32_t W, H;
  BinnedSize(&W, &H);
  qimg::CPixels* p = live ? live->Pixels : nullptr;
  // Only a selection in a frame of the sensor as it is binned now.
  if (!p || !live->Selected || int32_t(p->SensorWidth) != W || int32_t(p->SensorHeight) != H) return FullFrame();
  vcom::CRect r;
  live->GetSelectImageRect(&r);
  // The selection is counted from the corner of the image shown, which may itself be a part of the
  // sensor, so the frame's own start is added: 10 within a frame that starts at 100 is 110.
  int32_t x = r.left + int32_t(p->FrameX), y = r.top + int32_t(p->FrameY);
  const int32_t w = r.width < W ? r.width : W, h = r.height < H ? r.height : H;
  if (x > W - w) x = W - w;
  if (y > H - h) y = H - h;
  s.FrameX = x < 0 ? 0 : x, s.FrameY = y < 0 ? 0 : y, s.FrameW = w < 1 ? 1 : w, s.FrameD = h < 1 ? 1 : h;
  SetFrameBoxes();
}

// Brings a saved frame into line with the sensor of the present camera. It runs when the window
// opens with a camera held already and, through cmContextParams, after one has connected.
void CContextPane::CameraParameters() {
  appcore::TContextSettings& s = Settings();
  int32_t W, H;
  BinnedSize(&W, &H);
  auto fit = [](int32_t& x, int32_t& w, int32_t limit) {
    // A start beyond the sensor cannot belong to this camera, so the axis is reset to its full
    // length.
    if (x > limit) {
      x = 0;
      w = limit;
    } else if (x > limit / 2) {
      x = limit - x;
    }
    // Here the start stays and the width gives way: with a limit of 1000, x 300 and w 800 end as w
    // 700.
    if (w > limit) w = limit;
    if (x + w > limit) w = limit - x;
    if (w < 1) w = 1;
  };
  fit(s.FrameX, s.FrameW, W);
  fit(s.FrameY, s.FrameD, H);
  SetFrameBoxes();
}

// Takes the frame and binning controls; the other controls are left to the window's ReceiveEvent.
// Events handled here are stopped so that they are not treated a second time.
void CContextPane::ReceiveEvent(vcore::TEvent* e) {
  if ((e->type & vcore::evCommandMask) && params) {
    switch (e->code) {
      case cmContextFullFrame:
        StopEvent(e);
        return FullFrame();
      case cmContextSelFrame:
        StopEvent(e);
        return SelectedFrame();
      case cmContextParams:
        StopEvent(e);
        return CameraParameters();
      case vcont::ceValueChanged: case vcont::ceCountUp: case vcont::ceCountDown:
        if (e->data == params->binXBox || e->data == params->binYBox) {
          StopEvent(e);
          return BinningChanged();
        }
        if (e->data == params->frameXBox || e->data == params->frameYBox || e->data == params->frameWBox ||
            e->data == params->frameDBox) {
          StopEvent(e);
          return FrameBoxEdited();
        }
        break;
      default:
        break;
    }
  }
  view::CNodeView::ReceiveEvent(e);
}

// ---------------------------------------------------------------- the window

qcamdrv::CDriver* CContextWindow::Camera() const { return appcore::PTAVO ? appcore::PTAVO->contextDriver : nullptr; }

void CContextWindow::Init() {
  // An auto-reset event, not signalled at first; StopContextThread uses it to end the timing
  // thread early.
  stopEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // The pane is sized here because the window's rectangle, its minimum size and later the pane's
  // Build depend on it.
  paneW = Sx(kContextPaneWidth), paneH = Sy((10 * 24 + 8) * 2);
  const appcore::TContextSettings& s = Settings();
  const appcore::TWindowKeys& k = s.Window;
  int32_t w = paneW, h = paneH;
  // The saved size counts only while the image is shown, and then with at least as much room for
  // the image as for the parameters. With the image hidden the window opens at the parameter
  // pane's size.
  if (s.LeftPaneVisible) {
    w = k.w > 2 * paneW ? k.w : 2 * paneW;
    h = k.d > paneH ? k.d : paneH;
  }
  InitClient(ToolRect(k.x, k.y, w, h), kStyle, "Context camera: ");
  SetMinSize(s.LeftPaneVisible ? 2 * paneW : paneW, paneH);
  UpdateWindowTitle();
}

// Builds the pane once; a repeated call returns at the first line. Maximising waits until the pane
// is built, so that NewRect has something to lay out.
void CContextWindow::CreateInterior() {
  if (pane) return;
  pane = new CContextPane;
  pane->Init(GetInterior());
  view::CNodeView::RegisterFirst(pane);
  interior = pane;
  pane->Build(this);
  if (Settings().Window.Maximized) Maximize();
  UpdateContextControlStates(0);
  UpdateWindowTitle();
  // A camera held already when the window opens has its frame fitted here, without waiting for a
  // connect notification.
  if (qcamdrv::CDriver* d = Camera()) {
    pane->CameraParameters();
    (void)d;
  }
}

void CContextWindow::NewRect(const vcom::CRect& r) {
  qtool::CToolWindow::NewRect(r);
  // The pane is null until CreateInterior has run.
  if (pane) pane->NewRect(GetInterior());
}

// Ends the timing thread and waits for it, whether it is still counting or has already posted its
// message. Afterwards timingThread is null, which HandleAsyncDriverCommand requires before it
// starts another.
void CContextWindow::StopContextThread() {
  if (!timingThread) return;
  SetEvent(stopEvent);
  WaitForSingleObject(timingThread, INFINITE);
  // A thread that had already run out did not consume the signal. Left set, it would end the next
  // exposure's thread at once, and that exposure would get no WM_CONTEXTDONE.
  ResetEvent(stopEvent);
  CloseHandle(timingThread);
  timingThread = nullptr;
}

// Works out the area to ask of the camera, in pixels of the hardware binning, so SplitBinning must
// have set the factors. With a binning of 4 split into 2 and 2, a frame at x 50 and w 100 is
// requested as 100 and 200. If the driver's boolean parameter 1 is not true, the whole sensor is
// requested and ProcessContextImage crops it.
void CContextWindow::RequestFrame(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
  const appcore::TContextSettings& s = Settings();
  const appcore::TCameraWork& c = Chip();
  if (Bool(Camera(), 1)) {
    *x = s.FrameX * swBinX, *y = s.FrameY * swBinY, *w = s.FrameW * swBinX, *h = s.FrameD * swBinY;
  } else {
    *x = *y = 0;
    *w = c.ChipW / hwBinX;
    *h = c.ChipD / hwBinY;
  }
  if (*w < 1) *w = 1;
  if (*h < 1) *h = 1;
}

// Begins one exposure and picks the way it is run. Mode 1 opens and closes the exposure under the
// timing thread, mode 2 exposes and reads in one call, and mode 3 starts the exposure and asks the
// camera whether it is ready. Whichever is used, the cycle ends in FrameRead, which schedules the
// next start.
void CContextWindow::ContextStart(TContextExp k) {
  qcamdrv::CDriver* d = Camera();
  const appcore::TContextSettings& s = Settings();
  kind = k;
  UpdateContextControlStates(1);
  if (!d) return;
  // The last read still fills the frame: the start follows its answer.
  if (readPending) {
    // FrameRead finds this flag and calls ContextStart again, so the buffer is not cleared while
    // the driver still writes to it.
    startAfterRead = TRUE;
    return;
  }
  // Read mode and gain are taken from the controls at each start and sent when they differ from
  // the driver's present values. Combo entry 1 is read mode 0, hence the minus 1.
  CContextParamsPane* p = pane ? pane->params : nullptr;
  if (p && Bool(d, 2) && p->modeCombo->GetSelIndex() >= 1 &&
      p->modeCombo->GetSelIndex() - 1 != d->CurrentReadMode)
    d->SetReadMode(nullptr, 0, p->modeCombo->GetSelIndex() - 1);
  if (p && Bool(d, 13) && uint32_t(p->gainBox->GetValue()) != d->CurrentGain)
    d->SetGain(nullptr, 0, int32_t(p->gainBox->GetValue()));
  // The automatic time was proposed from the previous frame; the maximum is applied here and not
  // when the proposal is made.
  if (s.AutoExposureTime)
    expTime = autoTime < s.MaximumAutoExposureTime ? autoTime : s.MaximumAutoExposureTime;
  else
    expTime = s.ExposureTime;
  // A camera with nothing but the one-call style takes it for any time.
  const BOOLEAN oneCallOnly = d->HasSingleCall && !d->HasStartAndPoll && !d->HasClearAndRead;
  if (d->HasSingleCall && (expTime <= OneCallLimit || oneCallOnly)) {
    // No timing thread is needed, since the exposure takes place inside the read call. Posting the
    // message at once leads through ContextStop straight to that read.
    mode = 2;
    PostMessageA(hwnd, WM_CONTEXTDONE, 0, 0);
  } else if (!d->HasStartAndPoll) {
    if (d->HasClearAndRead) {
      mode = 1;
      // The timing thread is started by the answer to rqCtxBegin or rqCtxOpen, not here.
      if (d->Procs.BeginExposure) {
        d->BeginExposure(this, rqCtxBegin, 1);
      } else {
        d->ClearSensor(nullptr, 0);
        d->Open(this, rqCtxOpen);
      }
    }
  } else {
    // The binning goes out before the exposure, because the frame passed to StartExposure is
    // counted in binned pixels. ReadContextImage does not send it again in this mode.
    mode = 3;
    SplitBinning(s.BinningX, Chip().MaxBinX, &hwBinX, &swBinX);
    SplitBinning(s.BinningY, Chip().MaxBinY, &hwBinY, &swBinY);
    int32_t x, y, w, h;
    RequestFrame(&x, &y, &w, &h);
    d->SetBinning(nullptr, 0, uint32_t(hwBinX), uint32_t(hwBinY));
    d->StartExposure(this, rqCtxStart, expTime, 1, x, y, w, h);
  }
}

// Runs when WM_CONTEXTDONE arrives and ends the exposure by the means of its mode. A message left
// over after the run was stopped finds kind at cxNone and does nothing.
void CContextWindow::ContextStop() {
  qcamdrv::CDriver* d = Camera();
  if (kind == cxNone || !d) return;
  // The thread has normally finished by now; this closes its handle so that the next exposure can
  // start one.
  StopContextThread();
  // Without an EndExposure call, the driver's boolean parameter 14 decides the order: Close goes
  // out before the read when it is false, and after the read has been requested when it is true.
  if (mode == 1) {
    if (d->Procs.EndExposure)
      d->EndExposure(nullptr, 0, 1, 0);
    else if (!Bool(d, 14))
      d->Close(nullptr, 0);
  } else if (mode == 3) {
    // The read waits for the camera's answer: HandleAsyncDriverCommand goes on to ContextStop2
    // once it reports ready.
    d->ImageReady(this, rqCtxReady);
    return;
  }
  ContextStop2();
  if (mode == 1 && Bool(d, 14) && !d->Procs.EndExposure) d->Close(nullptr, 0);
}

void CContextWindow::ContextStop2() {
  if (kind == cxLight) ReadContextImage(rqCtxRead, &frame);
}

// Requests the image into a buffer that is kept from one read to the next. The answer arrives
// later as id; when no request could be made, FrameRead is called directly so that the loop goes
// on.
void CContextWindow::ReadContextImage(uint32_t id, qimg::CPixels** image) {
  qcamdrv::CDriver* d = Camera();
  if (!d) return;
  const appcore::TContextSettings& s = Settings();
  // Modes 1 and 2 have not split the binning yet, and RequestFrame depends on the result.
  SplitBinning(s.BinningX, Chip().MaxBinX, &hwBinX, &swBinX);
  SplitBinning(s.BinningY, Chip().MaxBinY, &hwBinY, &swBinY);
  int32_t x, y, w, h;
  RequestFrame(&x, &y, &w, &h);
  qimg::CPixels*& p = *image;
  if (!p) {
    p = new qimg::CPixels;
    p->Init(w, h, 2);
  } else if (p->Width == w && p->Depth == h && p->BytesPerPixel == 2) {
    // A buffer of the right shape is reused. Software binning or cropping may have changed it
    // since the last read, and then it is set up again.
    p->ClearData(w, h, 2);
  } else {
    p->Init(w, h, 2);
  }
  if (!p->Data) return FrameRead(FALSE);
  if (mode != 3) d->SetBinning(nullptr, 0, uint32_t(hwBinX), uint32_t(hwBinY));
  // Two bytes a pixel, so 4000 by 3000 gives 24000000 bytes. The product is formed in 64 bits
  // because the 32-bit signed multiplication could overflow.
  const uint32_t size = uint32_t(uint64_t(w) * uint64_t(h) * 2);
  uint8_t queued = 0;
  if (mode == 1)
    queued = d->GetImage(this, id, x, y, w, h, size, p->Data);
  else if (mode == 2)
    queued = d->GetImageExposure(this, id, expTime, 1, x, y, w, h, size, p->Data);
  else
    queued = d->ReadImage(this, id, size, p->Data);
  // A refused request brings no answer, so the failure is reported here.
  if (!queued) return FrameRead(FALSE);
  // From here until the answer the driver owns the contents of the buffer; ContextStart holds back
  // while this is set.
  readPending = TRUE;
}

// Turns the raw read into the frame the user asked for, then prepares it for display and proposes
// the next exposure time. The steps depend on each other: binning, crop, histogram, stretch,
// lookup table.
void CContextWindow::ProcessContextImage(qimg::CPixels* image) {
  const appcore::TContextSettings& s = Settings();
  const appcore::TCameraWork& c = Chip();
  // Software binning precedes the crop, because the frame settings count pixels of the total
  // binning.
  if (swBinX > 1 || swBinY > 1) image->Bin(swBinX, swBinY);
  int32_t W = c.ChipW / (s.BinningX > 0 ? s.BinningX : 1), H = c.ChipD / (s.BinningY > 0 ? s.BinningY : 1);
  // Needed when the camera delivered the whole sensor although a smaller frame is set;
  // RequestFrame tests the same driver parameter.
  if (!Bool(Camera(), 1) && (s.FrameX > 0 || s.FrameY > 0 || s.FrameW < W || s.FrameD < H))
    image->CropFrame(s.FrameX, s.FrameY, s.FrameW, s.FrameD);
  image->XBinning = uint32_t(hwBinX * swBinX);
  image->YBinning = uint32_t(hwBinY * swBinY);
  // SelectedFrame relies on these four values to place a selection on the sensor and to recognise
  // a frame taken at another binning.
  image->FrameX = uint32_t(s.FrameX), image->FrameY = uint32_t(s.FrameY);
  image->SensorWidth = uint32_t(W), image->SensorHeight = uint32_t(H);
  image->Bits = image->BytesPerPixel == 2 ? 16 : 32;
  image->ExposureTime = expTime;
  image->CalculateHistogram();
  const uint32_t modeValue = image->Mode;
  image->CalculateStretch2(s.Contrast, s.Brightness);
  image->Curve = s.Gamma;
  image->CalculateLookupTable();
  // A frame shown now makes an older kept one obsolete. With the image hidden the processed copy
  // waits in liveImage until TogglePane shows it.
  if (s.LeftPaneVisible && pane) {
    pane->ShowFrame(image);
    kept = nullptr;
  } else if (pane && pane->liveImage) {
    // Kept as a copy: the frame itself is cleared for the next read.
    pane->liveImage->Copy(image);
    kept = pane->liveImage;
  }
  // A frame without a mode (all black, or no histogram) proposes no time:
  // the one before is kept rather than an infinite or zero time.
  if (modeValue > 0) {
    // Assumes brightness grows in proportion to time: a target of 20000 with a mode of 10000 after
    // 2 s proposes 4 s. It is worked out even when the automatic time is switched off, as the text
    // box shows it.
    const double proposal = double(s.AutoExposureMean) * expTime / double(modeValue);
    if (std::isfinite(proposal) && proposal > 0) autoTime = proposal;
  }
  ShowAutoTime();
}

// Shows the bare proposal, which may be longer than the maximum that ContextStart applies.
void CContextWindow::ShowAutoTime() {
  if (!pane || !pane->params) return;
  char t[32];
  snprintf(t, sizeof t, "%.3f s", autoTime);
  pane->params->autoText->SetText(uint32_t(strlen(t)), t);
  pane->params->autoText->InvalidateView();
}

// The answer of the image read: processed and recorded when it holds a frame;
// either way the next frame follows after the delay.
void CContextWindow::FrameRead(BOOLEAN ok) {
  // Cleared before anything else; ContextStart below would otherwise put the start off again.
  readPending = FALSE;
  // The run was stopped and started again while this read was under way, so its frame is dropped
  // and the new run begins.
  if (startAfterRead) {
    startAfterRead = FALSE;
    return ContextStart(cxLight);
  }
  // Stopped while the read ran: the run is over.
  if (kind == cxNone) return;
  if (ok && frame) {
    ProcessContextImage(frame);
    // The processed frame is recorded, with binning and crop applied. A DIB that could not be made
    // counts as a format error, and one that was made is released with free.
    if (stream) {
      vimage::TBitmapInfoHeader* dib = frame->CreateDIB(FALSE, 0);
      const int r = dib ? stream->AddFrame(dib) : moviefile::errFormat;
      if (dib) free(dib);
      if (r != moviefile::errNone)
        vdlg::DoMessageBox(this, 2, vdlg::mbOK, 1, 0, "Error", "Cannot write AVI file:", streamPath,
                           "Selected codec does not support bitmap format", nullptr);
    }
  }
  // The delay is in seconds and the timer in milliseconds: 0.5 becomes 500. Until vtContextNext
  // fires kind is cxNone, so it is this timer, and not kind, that keeps the run alive;
  // ContextSurpriseStop has to remove it.
  view::RegisterTimerId(this, uint32_t(std::lround(Settings().ExposureDelay * 1000.0)), vtContextNext);
  kind = cxNone;
  if (!ok) SayCannotRead();
}

// Once per run, with the camera's own reason under it when it gives one.
void CContextWindow::SayCannotRead() {
  // The flag is reset by StartCommand, so a camera that fails frame after frame raises one message
  // box per run.
  if (readFailShown) return;
  readFailShown = TRUE;
  // One byte longer than the length given to the driver, and zeroed, so the text is terminated and
  // stays empty when there is no reason to show.
  char why[qdrv::ErrorTextLength + 1] = "";
  if (qcamdrv::CDriver* d = Camera()) d->GetLastError(qdrv::ErrorTextLength, why);
  vdlg::DoMessageBox(this, 2, vdlg::mbOK, 1, 0, "Error", "Cannot read image from camera", why[0] ? why : nullptr,
                     nullptr, nullptr);
}

void CContextWindow::HandleAsyncDriverCommand(qcamdrv::CDriver* d) {
  // A completion from a camera the window no longer holds is not read.
  if (!d || d != Camera()) return;
  // The request just finished; its RequestId tells which step of the exposure cycle comes next.
  qcamdrv::CDriverCommandElem* q = d->CurrentRequest;
  if (!q) return;
  const uint8_t ok = q->Result;
  switch (q->RequestId) {
    case rqCtxStart: case rqCtxOpen: case rqCtxBegin:
      // The exposure time counts from the camera's answer. A stopped run gets no thread, and a
      // second answer does not start another beside the first.
      if (kind == cxNone || timingThread) return;
      timingThread = CreateThread(nullptr, 0, ContextTimingThread, this, 0, nullptr);
      // A high priority keeps the end of the exposure close to the time that was set.
      if (timingThread) SetThreadPriority(timingThread, THREAD_PRIORITY_HIGHEST);
      return;
    case rqCtxReady: case rqCtxReadyAgain:
      if (kind == cxNone) return;
      if (!ok) {
        // A failing camera is asked again after a pause, not at once for ever.
        view::RegisterTimerId(this, ReadyRetryMs, vtContextReadyAgain);
        return SayCannotRead();
      }
      // Not ready yet, so the question is put again at once; the pause applies to failed requests.
      if (!q->OutFlag) return void(d->ImageReady(this, rqCtxReadyAgain));
      return ContextStop2();
    case rqCtxRead:
      return FrameRead(ok);
    default:
      return;
  }
}

void CContextWindow::CloseStream() {
  if (!stream) return;
  // The file is closed before the object goes.
  stream->CloseFile();
  delete stream;
  stream = nullptr;
}

// Opens the recording if one is wanted, resets the automatic time and starts the run. When the
// recording is declined or its file cannot be created, the exposures start all the same.
void CContextWindow::StartCommand() {
  appcore::TContextSettings& s = Settings();
  CContextParamsPane* p = pane ? pane->params : nullptr;
  if (p && p->aviBox->GetCheck() && !stream) {
    char path[260];
    p->fileBox->GetFilePath(sizeof path - 1, path);
    // The name is stored as it stands in the box, before AskRecordingPath may change path.
    snprintf(s.StreamFileName, sizeof s.StreamFileName, "%s", path);
    struct stat st;
    BOOLEAN go = TRUE;
    if (!AskRecordingPath(this, sizeof path - 1, path)) {
      go = FALSE;
      p->aviBox->SetCheck(FALSE);
    }
    if (path[0] && stat(path, &st) == 0)
      go = vdlg::DoMessageBox(this, 2, vdlg::mbYesNo, 1, 0, "File exists", "File of this name exists:", path,
                              "Overwrite this file?", vstock::piQMarkBlue32) == vdlg::anYes;
    if (go) {
      stream = new moviefile::CAVIFile;
      stream->Init();
      if (path[0] && stream->CreateFileA(path)) {
        // The combo's item data carries the codec's four-character code in a pointer; without one
        // the stream uses kHandlerDIB.
        void* codec = p->codecCombo->GetSelIndex() ? p->codecCombo->GetItemData(p->codecCombo->GetSelIndex()) : nullptr;
        stream->StreamInfo.fccHandler = codec ? uint32_t(uintptr_t(codec)) : moviefile::kHandlerDIB;
        // The box holds 1 to 100 and AVI counts quality up to 10000, so 75 becomes 7500.
        stream->StreamInfo.dwQuality = uint32_t(s.StreamQuality * 100);
        // AVI's frame rate is dwRate / dwScale, here 10000 / 1000 = 10 frames a second, whatever
        // the real delay between exposures.
        stream->StreamInfo.dwScale = 1000;
        stream->StreamInfo.dwRate = 10000;
        stream->KeyFrameEvery = -1;
        stream->BytesPerSecond = -1;
        // Kept for the error message in FrameRead, since the box may be edited during the run.
        snprintf(streamPath, sizeof streamPath, "%s", path);
      } else {
        // With stream null, FrameRead goes on without recording.
        delete stream;
        stream = nullptr;
        vdlg::DoMessageBox(this, 2, vdlg::mbOK, 1, 0, "Error", "Cannot create file", path, nullptr, nullptr);
        p->aviBox->SetCheck(FALSE);
      }
    }
  }
  // The first exposure of a run uses the set time, as there is no frame yet to derive one from.
  expTime = autoTime = s.ExposureTime;
  ShowAutoTime();
  readFailShown = FALSE;
  ContextStart(cxLight);
}

// The run ends before the file is closed. A read still under way finds kind at cxNone in FrameRead
// and returns before it reaches the stream.
void CContextWindow::StopCommand() {
  ContextSurpriseStop();
  CloseStream();
}

// Stops the run at whatever point it is: the exposure, the thread, a waiting restart and both
// timers. It leaves readPending alone, because a request already with the driver still fills the
// buffer and ContextStart has to know.
void CContextWindow::ContextSurpriseStop() {
  qcamdrv::CDriver* d = Camera();
  if (mode == 3 && d) d->AbortExposure(nullptr, 0, 0);
  if (mode == 3) mode = 0;
  StopContextThread();
  startAfterRead = FALSE;
  // 3 selects the last branch of UpdateContextControlStates, which frees the start button without
  // filling the read modes and the gain range again.
  UpdateContextControlStates(d && d->IsConnected() ? 3 : 0);
  kind = cxNone;
  view::ForgetTimerId(this, vtContextNext);
  view::ForgetTimerId(this, vtContextReadyAgain);
}

// The argument is 0 to set up the controls for an idle camera, 1 while a run is on, and another
// value after it has stopped. A camera that is absent or not connected overrides it.
void CContextWindow::UpdateContextControlStates(uint32_t what) {
  CContextParamsPane* p = pane ? pane->params : nullptr;
  if (!p) return;
  qcamdrv::CDriver* d = Camera();
  auto avi = [p](BOOLEAN on) {
    Enable(p->aviBox, on);
    Enable(p->fileBox, on);
    Enable(p->codecCombo, on);
    Enable(p->qualityBox, on);
  };
  if (!d || !d->IsConnected()) {
    for (view::CView* v : {static_cast<view::CView*>(p->startButton), static_cast<view::CView*>(p->stopButton),
                           static_cast<view::CView*>(p->fullButton), static_cast<view::CView*>(p->selButton)})
      Enable(v, FALSE);
    // Recording can be set up without a camera, though not while an exposure is marked as running.
    avi(kind == cxNone);
  } else if (what == 0) {
    Enable(p->startButton, TRUE);
    Enable(p->stopButton, FALSE);
    Enable(p->fullButton, TRUE);
    Enable(p->selButton, TRUE);
    avi(TRUE);
    if (Bool(d, 2)) {
      FillReadModeCombo(p->modeCombo, d);
      // Entry 1 stands for read mode 0; ContextStart subtracts the 1 again.
      p->modeCombo->SetSelIndex(d->CurrentReadMode + 1);
      Enable(p->modeCombo, TRUE);
    } else {
      Enable(p->modeCombo, FALSE);
    }
    int32_t maxGain = 0;
    // The range comes from the driver's integer parameter 16, with a negative maximum taken as 0.
    // If the driver cannot say, the box returns to its disabled stand-by state.
    if (Bool(d, 13) && d->GetIntegerParameter(16, &maxGain)) {
      p->gainBox->SetRange(0, uint64_t(maxGain > 0 ? maxGain : 0));
      Enable(p->gainBox, TRUE);
    } else {
      p->gainBox->SetRange(0, 100);
      Enable(p->gainBox, FALSE);
    }
  } else if (what == 1) {
    Enable(p->startButton, FALSE);
    Enable(p->stopButton, TRUE);
    avi(FALSE);
  } else {
    Enable(p->startButton, TRUE);
    Enable(p->stopButton, FALSE);
    avi(TRUE);
  }
  p->InvalidateView();
}

// With no camera line stays empty, which clears the camera box. Text that is too long is cut by
// snprintf to the size of its buffer.
void CContextWindow::UpdateWindowTitle() {
  qcamdrv::CDriver* d = Camera();
  char t[256], line[300] = "";
  if (!d) {
    snprintf(t, sizeof t, "No camera selected");
  } else {
    // Until the camera's information is read it goes by its driver's name.
    const char* name = d->InfoRead && d->Description[0] ? d->Description : d->ClassName;
    snprintf(t, sizeof t, "Context camera: %s%s", name, d->IsConnected() ? " (connected)" : " (unplugged)");
    snprintf(line, sizeof line, "%s (Id %s)", name, d->DeviceText);
  }
  SetWinTitle(uint32_t(strlen(t)), t);
  if (pane && pane->params) {
    pane->params->cameraEdit->SetText(uint32_t(strlen(line)), line);
    pane->params->cameraEdit->InvalidateView();
  }
}

// Shows or hides the image and resizes the window towards the left, so the parameters keep their
// place. The interior's size is remembered on hiding and used again on showing.
void CContextWindow::TogglePane() {
  appcore::TContextSettings& s = Settings();
  const vcom::CRect in = GetInterior();
  vcom::CRect r = rect;
  // The border and caption around the interior, added back because the window's rectangle includes
  // them.
  const int32_t frameW = rect.width - in.width, frameH = rect.height - in.height;
  if (s.LeftPaneVisible) {
    s.Window.w = in.width, s.Window.d = in.height;
    s.LeftPaneVisible = FALSE;
    // The minimum is lowered before the window shrinks below the old one.
    SetMinSize(paneW, paneH);
    // The parameter pane stays where it is on the screen.
    r.left += in.width - paneW;
    r.width = paneW + frameW;
    r.height = paneH + frameH;
  } else {
    s.LeftPaneVisible = TRUE;
    const int32_t w = s.Window.w > 2 * paneW ? s.Window.w : 2 * paneW;
    const int32_t h = s.Window.d > paneH ? s.Window.d : paneH;
    SetMinSize(2 * paneW, paneH);
    // The window grows to the left by the missing width, but its left edge stops at 0, and then
    // the parameters do move to the right.
    const int32_t grow = w - in.width;
    r.left = r.left - grow > 0 ? r.left - grow : 0;
    r.width = w + frameW;
    r.height = h + frameH;
  }
  NewRect(r);
  if (pane && pane->params) {
    const char* label = s.LeftPaneVisible ? ">>> Hide Pane" : "<<< Show Pane";
    pane->params->paneButton->SetText(uint32_t(strlen(label)), label);
    pane->params->paneButton->InvalidateView();
  }
  // Shows the last frame processed while the image was hidden, without waiting for a new one.
  if (s.LeftPaneVisible && kept && pane) {
    pane->ShowFrame(kept);
    kept = nullptr;
  }
  InvalidateView();
}

// Selecting the window makes its live image the application's active view, provided there are
// pixels to work on.
void CContextWindow::SetSelect(BOOLEAN selected) {
  qtool::CToolWindow::SetSelect(selected);
  if (selected && pane && pane->live && pane->live->Pixels && pane->liveImage && pane->liveImage->Data &&
      appcore::PTAVO)
    appcore::PTAVO->SetActiveImageView(pane->live);
}

void CContextWindow::ReceiveEvent(vcore::TEvent* e) {
  appcore::TContextSettings& s = Settings();
  if (e->type == vcore::evViewTimer && e->code == vtContextNext) {
    // Forgetting the timer makes it fire once; FrameRead registers it again after the next frame.
    view::ForgetTimerId(this, vtContextNext);
    if (Camera()) ContextStart(cxLight);
    return StopEvent(e);
  }
  if (e->type == vcore::evViewTimer && e->code == vtContextReadyAgain) {
    view::ForgetTimerId(this, vtContextReadyAgain);
    // The run may have ended during the pause, so its state is tested again before the camera is
    // asked.
    if (qcamdrv::CDriver* d = Camera(); d && kind != cxNone && mode == 3) d->ImageReady(this, rqCtxReadyAgain);
    return StopEvent(e);
  }
  if (e->type == vcore::evNotification) {
    if (e->code == appcore::ntContextConnected) {
      // The camera's parameters are read before the pane fits the frame and the controls are set
      // up. The notification itself is not stopped and still reaches the base class.
      appcore::PTAVO->ReadContextParameters();
      if (pane) pane->Send(vcore::evCommand, cmContextParams, nullptr);
      UpdateContextControlStates(0);
      UpdateWindowTitle();
      int32_t fan = 0;
      if (qcamdrv::CDriver* d = Camera())
        if (d->GetIntegerParameter(15, &fan)) d->SetFan(nullptr, 0, uint8_t(fan & 0xFF));
    } else if (e->code == appcore::ntContextDisconnected) {
      ContextSurpriseStop();
      UpdateContextControlStates(0);
      UpdateWindowTitle();
    }
  }
  if (e->type & vcore::evCommandMask) {
    CContextParamsPane* p = pane ? pane->params : nullptr;
    switch (e->code) {
      case qcamdrv::cmRequestDone:
        // The code is accepted with the request type alone, because data is taken as a driver
        // below.
        if (e->type == vcore::evRequest) {
          HandleAsyncDriverCommand(static_cast<qcamdrv::CDriver*>(e->data));
          return StopEvent(e);
        }
        break;
      case cmContextStart:
        StopEvent(e);
        return StartCommand();
      case cmContextStop:
        StopEvent(e);
        return StopCommand();
      case cmContextPane:
        StopEvent(e);
        return TogglePane();
      case cmContextSelect: {
        StopEvent(e);
        auto* dlg = new CSelectContextDialog;
        dlg->owner = this;
        dlg->Init();
        dlg->RunModal(2);
        dlg->Done();
        // Done whether or not another camera was chosen, as the title shows the driver's present
        // state.
        UpdateWindowTitle();
        return;
      }
      case vcont::ceCheckChanged:
        if (p && e->data == p->autoBox) {
          s.AutoExposureTime = p->autoBox->GetCheck();
          return StopEvent(e);
        }
        // Nothing to store: StartCommand reads the box when a run begins.
        if (p && e->data == p->aviBox) return StopEvent(e);
        break;
      // Values go straight into the settings, so a change made during a run applies from the next
      // exposure, or at the next start for the recording options.
      case vcont::ceValueChanged: case vcont::ceCountUp: case vcont::ceCountDown: {
        if (!p) break;
        void* c = e->data;
        if (c == p->timeBox) s.ExposureTime = p->timeBox->GetValue();
        else if (c == p->delayBox) s.ExposureDelay = p->delayBox->GetValue();
        else if (c == p->maxTimeBox) s.MaximumAutoExposureTime = p->maxTimeBox->GetValue();
        else if (c == p->meanBox) s.AutoExposureMean = uint32_t(p->meanBox->GetValue());
        else if (c == p->qualityBox) s.StreamQuality = int32_t(p->qualityBox->GetValue());
        else if (c == p->codecCombo && p->codecCombo->GetSelIndex())
          snprintf(s.StreamCodec, sizeof s.StreamCodec, "%s", p->codecCombo->GetItemText(p->codecCombo->GetSelIndex()));
        else if (c == p->fileBox || c == p->fileBox->edit)
          p->fileBox->GetFilePath(sizeof s.StreamFileName - 1, s.StreamFileName);
        else if (c == p->brightnessSlider || c == p->contrastSlider || c == p->gammaSlider) {
          // Slider steps become -1 to 1 again, so 29 gives 0.29; the limits guard the settings
          // against values outside the range.
          auto limit = [](double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; };
          if (c == p->brightnessSlider) s.Brightness = limit(p->brightnessSlider->GetValue() / 100.0, -1, 1);
          else if (c == p->contrastSlider) s.Contrast = limit(p->contrastSlider->GetValue() / 100.0, -1, 1);
          else s.Gamma = int32_t(limit(p->gammaSlider->GetValue(), -6, 6));
          // The image on show is stretched anew at once. Its pixels are unchanged, so the
          // histogram is not computed again.
          if (pane && pane->live && pane->liveImage && pane->liveImage->Data) {
            pane->liveImage->CalculateStretch2(s.Contrast, s.Brightness);
            pane->liveImage->Curve = s.Gamma;
            pane->liveImage->CalculateLookupTable();
            pane->live->DeleteBitmap();
            pane->live->CreateBitmap(0);
            pane->live->InvalidateView();
          }
        } else if (c != p->modeCombo && c != p->gainBox) {
          break;
        }
        // Read mode and gain arrive here without being stored, because ContextStart reads them
        // from their controls. Controls not known here have left the switch for the base class.
        return StopEvent(e);
      }
      default:
        break;
    }
  }
  qtool::CToolWindow::ReceiveEvent(e);
}

// WM_CONTEXTDONE comes from the timing thread or, in mode 2, from ContextStart itself; both mean
// that the exposure may be ended and read.
BOOLEAN CContextWindow::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_CONTEXTDONE) {
    ContextStop();
    *result = 0;
    return TRUE;
  }
  return qtool::CToolWindow::ReceiveMsg(message, wParam, lParam, result);
}

void CContextWindow::Done() {
  appcore::CTAVO* app = appcore::PTAVO;
  // First, because the timing thread holds a pointer to this window and uses stopEvent, which is
  // closed below.
  ContextSurpriseStop();
  // The application must not keep a pointer to a view that goes with the pane.
  if (app && pane && app->activeImageView == pane->live) app->SetActiveImageView(nullptr);
  // Takes the window off the driver's list of receivers before its buffer is deleted.
  if (qcamdrv::CDriver* d = Camera()) d->ForgetReceiver(this);
  readPending = FALSE;
  view::ForgetAllTimers(this);
  if (stopEvent) CloseHandle(stopEvent);
  stopEvent = nullptr;
  delete frame;
  frame = nullptr;
  // It points at the pane's liveImage and owns nothing, so it is cleared and not deleted.
  kept = nullptr;
  CloseStream();
  if (app) {
    appcore::TContextSettings& s = app->settings.Context;
    s.Window.Maximized = IsMaximized();
    // A maximised window saves the position it would return to, not the one that fills the screen.
    const vcom::CRect& r = IsMaximized() ? restoreRect : rect;
    s.Window.x = r.left, s.Window.y = r.top;
    // The size is saved only when it is one the user gave the image; with the image hidden, the
    // size stored by TogglePane stays.
    if (s.LeftPaneVisible && !IsMaximized()) {
      const vcom::CRect in = GetInterior();
      s.Window.w = in.width, s.Window.d = in.height;
    }
  }
  ReportClosed(ContextTool);
  // The pane is the interior: the window frees it.
  vwin::CWindow::Done();
}

}  // namespace qcamtool
