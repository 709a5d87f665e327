// The progress meter: a shaded frame with a bar whose filled part and the
// caption inside it are drawn inverted.
#include "imagesets/barmeter.h"

#include <cstring>

#include "shell/tavo.h"
#include "views/vcore.h"
#include "views/vgr.h"

namespace qimgset {

namespace {
// Keeps a value, a maximum and a caption, paints them as a bar and mirrors the progress to a
// taskbar button when a factory has been installed. The setters store the numbers, ask for a
// repaint and push the taskbar state; PaintView works out the filled width from them later. The
// caption's position is calculated ahead of painting, so a change of rectangle or text has to go
// through CalcTextPos.
TTaskbarFactory gTaskbarFactory = nullptr;

HWND MainWindowHandle() { return appcore::PTAVO ? appcore::PTAVO->hwnd : nullptr; }
}  // namespace

// Hands back the previous factory so that a caller can put it back afterwards.
TTaskbarFactory SetTaskbarFactory(TTaskbarFactory factory) {
  TTaskbarFactory old = gTaskbarFactory;
  gTaskbarFactory = factory;
  return old;
}

ITaskbarMirror* CreateTaskbarMirror() { return gTaskbarFactory ? gTaskbarFactory() : nullptr; }

// Capacity counts the terminator, and high is the index of the last byte that may be read, so text
// needs no terminator within that range. With capacity 4 and "ab" plus a two-byte character, the
// cut at 3 falls inside the character and moves back to 2, giving "ab". Null text gives an empty
// string.
void CopyCutUTF8(uint32_t capacity, char* out, uint32_t high, const char* text) {
  if (!capacity) return;
  size_t n = text ? strnlen(text, size_t(high) + 1) : 0;
  if (n > capacity - 1) {
    n = capacity - 1;
    // Back up over continuation bytes to the start of the cut sequence.
    size_t start = n;
    while (start > 0 && (uint8_t(text[start]) & 0xC0) == 0x80) --start;
    n = start;
  }
  if (n) std::memcpy(out, text, n);
  out[n] = 0;
}

CBarMeter::CBarMeter() : maximum(100), value(0), caption{}, captionX(0), captionY(0), taskbar(nullptr) {
  SetGContext(9);
}

void CBarMeter::Init(const vcom::CRect& r, BOOLEAN useTaskbar) {
  view::CView::Init(r);
  if (useTaskbar) CreateTaskbar();
  CalcTextPos();
}

void CBarMeter::CreateTaskbar() {
  if (taskbar) return;
  // Without a factory this stays null, and the later taskbar calls are skipped.
  taskbar = CreateTaskbarMirror();
  if (taskbar) taskbar->SetProgressState(MainWindowHandle(), TBPF_NOPROGRESS);
}

void CBarMeter::Done() {
  if (taskbar) {
    taskbar->SetProgressState(MainWindowHandle(), TBPF_NOPROGRESS);
    taskbar->Release();
    taskbar = nullptr;
  }
  view::CView::Done();
}

void CBarMeter::NewRect(const vcom::CRect& r) {
  view::CView::NewRect(r);
  CalcTextPos();
}

void CBarMeter::SetText(uint32_t high, const char* text) {
  CopyCutUTF8(sizeof caption, caption, high, text);
  CalcTextPos();
  InvalidateView();
}

void CBarMeter::SetValue(uint32_t v) {
  value = v;
  InvalidateView();
  UpdateTaskbarList();
}

void CBarMeter::SetValues(uint32_t max, uint32_t v) {
  maximum = max;
  value = v;
  InvalidateView();
  UpdateTaskbarList();
}

void CBarMeter::IncValue() {
  ++value;
  InvalidateView();
  UpdateTaskbarList();
}

void CBarMeter::CalcTextPos() {
  vfont::TFont* font = gc ? gc->font : nullptr;
  const int32_t w = caption[0] ? vgr::GetTextW(font, sizeof caption - 1, caption) : 0;
  const int32_t h = vgr::GetTextD(font);
  captionX = (rect.width - w) / 2;
  captionY = (rect.height - h) / 2;
}

void CBarMeter::UpdateTaskbarList() {
  if (!taskbar) return;
  if (value && maximum) {
    taskbar->SetProgressState(MainWindowHandle(), TBPF_NORMAL);
    taskbar->SetProgressValue(MainWindowHandle(), value, maximum);
  } else {
    taskbar->SetProgressState(MainWindowHandle(), TBPF_NOPROGRESS);
  }
}

void CBarMeter::PaintView(vgr::CDeviceContext* dc) {
  // IncValue has no upper check, so the value is limited here before it sizes the bar.
  if (value > maximum) value = maximum;
  // The bevel: this framework's button height would cover the whole bar.
  const int32_t b = vcore::HeightOfFrame;
  dc->ShadedFrameFill(0, 0, rect.width, rect.height, b);
  const int32_t iw = rect.width - 2 * b;
  // The product is formed in 64 bits: 25 of 100 over 200 pixels fills 50. A maximum of 0 fills the
  // whole bar and avoids the division.
  const int32_t filled = maximum ? int32_t(int64_t(value) * iw / int64_t(maximum)) : iw;
  dc->Rectangle(b, b, iw, rect.height - 2 * b);
  dc->OutTextXY(captionX, captionY, sizeof caption - 1, caption);
  // R2_NOT flips the pixels already there, so the caption must be drawn first.
  const uint32_t old = dc->SetROP2(R2_NOT);
  dc->Rectangle(b, b, filled, rect.height - 2 * b);
  dc->SetROP2(old);
}

}  // namespace qimgset
