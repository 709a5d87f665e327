/*
 * Gives tool windows their common behaviour: they cannot be minimized, Escape stops the sound
 * player, and their place travels between the settings and the screen. ToolRect turns stored
 * numbers into a rectangle pulled onto a monitor, and SavePlace writes the current numbers back.
 * Escape has an effect on sound only after SetWavePlayer has handed over a player.
 */
#include "shell/toolwin.h"

#include <atomic>

#include "shell/qerr.h"
#include "shell/qmsg.h"
#include "textdoc/textview.h"
#include "views/vdata.h"
#include "views/vdlg.h"
#include "views/vfont.h"
#include "views/vgr.h"
#include "views/vstock.h"
#include "views/vtab.h"
#include "win/message.h"

namespace qtool {

namespace {
vsound::CWavePlayer* gPlayer = nullptr;
constexpr WPARAM kScMinimize = 61472;
}  // namespace

void SetWavePlayer(vsound::CWavePlayer* player) { gPlayer = player; }
vsound::CWavePlayer* GetWavePlayer() { return gPlayer; }

CToolWindow::CToolWindow() {}

BOOLEAN CToolWindow::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  // Windows uses the low four bits of wParam internally for this message, so they are masked off
  // before comparing.
  if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == kScMinimize) {
    if (result) *result = 0;
    return TRUE;
  }
  return vwin::CWindow::ReceiveMsg(message, wParam, lParam, result);
}

void CToolWindow::ReceiveEvent(vcore::TEvent* event) {
  if (event->type == vcore::evKey && (event->code & 0xFF) == 27 && gPlayer) gPlayer->Stop();
  if (!event->stopped) vwin::CWindow::ReceiveEvent(event);
}

void CToolWindow::Minimize() {}

vcom::CRect CToolWindow::ToolRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  vcom::CRect r;
  r.Init(x, y, width, height);
  EnsureOnScreen(&r);
  return r;
}

void CToolWindow::SavePlace(int32_t* x, int32_t* y, int32_t* w, int32_t* d, BOOLEAN* maximized) const {
  const BOOLEAN max = IsMaximized();
  // While maximized, a caller that asks for a size gets the restored rectangle; one that asks for
  // the position alone gets the current one.
  const vcom::CRect& r = max && (w || d) ? restoreRect : rect;
  if (x) *x = r.left;
  if (y) *y = r.top;
  if (w) *w = r.width;
  if (d) *d = r.height;
  if (maximized) *maximized = max;
}

vcom::CRect CToolWindow::ToolRect(const appcore::TWindowKeys& keys, BOOLEAN sizeable, int32_t fixedWidth,
                                  int32_t fixedHeight) {
  return sizeable ? ToolRect(keys.x, keys.y, keys.w, keys.d) : ToolRect(keys.x, keys.y, fixedWidth, fixedHeight);
}

void CToolWindow::SavePlace(appcore::TWindowKeys* keys, BOOLEAN sizeable) const {
  if (sizeable)
    SavePlace(&keys->x, &keys->y, &keys->w, &keys->d, &keys->Maximized);
  else
    SavePlace(&keys->x, &keys->y);
}

// Only the size is scaled; the corner is put back before the screen check.
void CToolWindow::AdjustSizeToSystemDPI() {
  vcom::CRect r = rect;
  r.AdjustRectToDPI();
  r.left = rect.left;
  r.top = rect.top;
  EnsureOnScreen(&r);
  NewRect(r);
}

void CToolWindow::ReportClosed(uint32_t tool) {
  if (vwin::CWindow* app = vwin::MainWindow()) app->Send(vcore::evRequest, cmToolClosed + tool, this);
}

// Right and bottom go first, so the left and top edges win when the window is too large: on a
// monitor from 0 to 1000, left 300 with width 1200 becomes -200, then 0.
void EnsureOnMonitor(const vcom::CRect& m, vcom::CRect* r) {
  if (r->left + r->width > m.left + m.width) r->left = m.left + m.width - r->width;
  if (r->top + r->height > m.top + m.height) r->top = m.top + m.height - r->height;
  if (r->left < m.left) r->left = m.left;
  if (r->top < m.top) r->top = m.top;
}

void EnsureOnScreen(vcom::CRect* r) {
  vcom::CRect m;
  if (vgr::GetMonitorRect(r->left, r->top, &m)) EnsureOnMonitor(m, r);
}

void GetAdrFromCombo(vcont::CComboBox* combo, void** address) {
  *address = nullptr;
  // An index below 1 yields null.
  if (combo && combo->GetSelIndex() >= 1) *address = combo->GetItemData(combo->GetSelIndex());
}

namespace {
std::atomic<uint32_t> gInitCount{0};
}

void Init_() {
  // Every call counts, but only the first one initializes.
  if (gInitCount.fetch_add(1) != 0) return;
  vgr::Init_();
  vfont::Init_();
  vcore::Init_();
  view::Init_();
  vcont::Init_();
  vtool::Init_();
  vtab::Init_();
  vdlg::Init_();
  vwin::Init_();
  textdoc::Init_();
  vdata::Init_();
  // The image model, catalogue and set modules join here as they arrive.
  vdata_::Init_();
  vstock::Init_();
  qmsg::Init_();
  qerr::Init_();
}

}  // namespace qtool
