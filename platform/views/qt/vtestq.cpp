// The test driver: synthetic input through Qt, pumping, finding views,
// scripted dialog answers, timers and captures.
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <QWheelEvent>

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qtinternal.h"
#include "vcont_util.h"
#include "qwindow.h"
#include "vbackend.h"
#include "vinternal.h"
#include "views/vcont.h"
#include "views/vcore.h"
#include "views/vfont.h"
#include "views/vgr.h"
#include "views/vstock.h"
#include "views/vtool.h"
#include "vtest/vtest.h"
#include "win/message.h"

namespace vtest {

namespace {

// A reply waiting for the next dialog of its kind. It is removed once it has been used.
struct TAnswer {
  uint32_t kind;
  int32_t answer;
  std::string text;
};

// Guards the script with its context, the queued answers and the record of the last dialog, as
// dialogs may be asked for on other threads.
std::mutex gLock;
TDialogScript gScript = nullptr;
void* gScriptContext = nullptr;
std::deque<TAnswer> gAnswers;
uint32_t gLastKind = 0;
std::string gLastText;

// Turns a point in the view into one on its window's canvas. The result is null while the view has
// no top window, or that window no widget, and at is then left unset. A null at asks for the
// canvas alone.
vqt::Canvas* CanvasOf(view::CView* v, QPoint* at, int32_t x, int32_t y) {
  vwin::CWindow* top = vcorei::TopWindowOf(v);
  if (!top) return nullptr;
  vqt::TopWidget* t = vqt::TopOf(top);
  if (!t) return nullptr;
  vcom::TPoint p = vcorei::CanvasPos(v);
  if (at) *at = QPoint(p.x + x, p.y + y);
  return t->canvas;
}

// Right is tested before middle, and anything else counts as left, 0 included. MakeMouse therefore
// handles 0 itself before calling this.
Qt::MouseButton QtButton(uint8_t b) {
  if (b & vcore::mbRight) return Qt::RightButton;
  if (b & vcore::mbMiddle) return Qt::MiddleButton;
  return Qt::LeftButton;
}

Qt::KeyboardModifiers QtMods(uint32_t m) {
  Qt::KeyboardModifiers r = Qt::NoModifier;
  if (m & vcore::kShift) r |= Qt::ShiftModifier;
  if (m & vcore::kCtrl) r |= Qt::ControlModifier;
  if (m & vcore::kAlt) r |= Qt::AltModifier;
  // This bit marks a key of the numeric keypad; QtKey gives keypad digits the same key codes as
  // the top row, so the modifier is what tells them apart.
  if (m & 0x1000000u) r |= Qt::KeypadModifier;
  return r;
}

// Takes a Windows virtual key code and returns 0 for one it does not know. The ranges map by
// offset: 0x61 becomes Key_1, and 0x87 becomes Key_F1 + 23, which is F24.
int QtKey(uint32_t vk, bool shift) {
  if (vk >= 'A' && vk <= 'Z') return static_cast<int>(vk);
  if (vk >= '0' && vk <= '9') return static_cast<int>(vk);
  if (vk >= 0x60 && vk <= 0x69) return Qt::Key_0 + static_cast<int>(vk - 0x60);
  if (vk >= 0x70 && vk <= 0x87) return Qt::Key_F1 + static_cast<int>(vk - 0x70);
  switch (vk) {
    case 0x08: return Qt::Key_Backspace;
    // Qt reports Shift+Tab as a key of its own, not as Tab with a modifier.
    case 0x09: return shift ? Qt::Key_Backtab : Qt::Key_Tab;
    case 0x0D: return Qt::Key_Return;
    case 0x1B: return Qt::Key_Escape;
    case 0x20: return Qt::Key_Space;
    case 0x21: return Qt::Key_PageUp;
    case 0x22: return Qt::Key_PageDown;
    case 0x23: return Qt::Key_End;
    case 0x24: return Qt::Key_Home;
    case 0x25: return Qt::Key_Left;
    case 0x26: return Qt::Key_Up;
    case 0x27: return Qt::Key_Right;
    case 0x28: return Qt::Key_Down;
    case 0x2D: return Qt::Key_Insert;
    case 0x2E: return Qt::Key_Delete;
    case 0x6A: return Qt::Key_Asterisk;
    case 0x6B: return Qt::Key_Plus;
    case 0x6D: return Qt::Key_Minus;
    case 0x6E: return Qt::Key_Period;
    case 0x6F: return Qt::Key_Slash;
    case 0xBA: return Qt::Key_Semicolon;
    case 0xBB: return Qt::Key_Equal;
    case 0xBC: return Qt::Key_Comma;
    case 0xBD: return Qt::Key_Minus;
    case 0xBE: return Qt::Key_Period;
    case 0xBF: return Qt::Key_Slash;
    default: return 0;
  }
}

}  // namespace

// Both arguments are ignored. The modules are set up before the background is made, and a
// background that exists already is kept, since the top windows are looked up among its children.
void InitApp(int*, char**) {
  vcore::Init_();
  view::Init_();
  vwin::Init_();
  vstock::Init_();
  if (!view::PBackground) {
    auto* b = new view::CBackground();
    b->Init();
  }
}

BOOLEAN AppReady() { return QApplication::instance() != nullptr; }

namespace {
// Work is left while a visible window has an unpainted region, while framework events are queued,
// or while posted or sent messages wait.
bool Busy() {
  for (vqt::TopWidget* t : vqt::Tops()) {
    if (t->window && t->isVisible() && !t->canvas->needPaint.isEmpty()) return true;
  }
  if (vcore::QueuedEventCount()) return true;
  // The high word tells what is in the queue now; the low word tells what has arrived since the
  // last call.
  if (GetQueueStatus(QS_POSTMESSAGE | QS_SENDMESSAGE) >> 16) return true;
  return false;
}
}  // namespace

// Stops after three quiet rounds in a row, since handling one event may bring up the next. A busy
// round starts the count again. The time is checked after a round, so even maxMs 0 runs one. The
// result is the number of busy rounds, not a sign of whether idle was reached.
uint32_t PumpUntilIdle(uint32_t maxMs) {
  QElapsedTimer clock;
  clock.start();
  uint32_t rounds = 0;
  int quiet = 0;
  while (quiet < 3) {
    vback::ProcessOnce(0, 0);
    // Paints directly instead of waiting for a paint event, so that Busy below finds the regions
    // empty unless painting caused more.
    for (vqt::TopWidget* t : vqt::Tops())
      if (t->window && t->isVisible()) t->canvas->PaintPending();
    if (Busy()) {
      quiet = 0;
      ++rounds;
    } else {
      ++quiet;
    }
    if (static_cast<uint64_t>(clock.elapsed()) >= maxMs) break;
  }
  return rounds;
}

void PumpFor(uint32_t ms) {
  QElapsedTimer clock;
  clock.start();
  while (static_cast<uint64_t>(clock.elapsed()) < ms) {
    uint32_t left = ms - static_cast<uint32_t>(clock.elapsed());
    // Waits in slices of at most 10 ms so the end is not overshot by much. A remainder of 0,
    // possible as the clock is read twice, becomes 1.
    vback::ProcessOnce(1, left > 10 ? 10 : (left ? left : 1));
  }
  // Settles what the wait has set off, so the whole call can last up to about 200 ms longer than
  // asked.
  PumpUntilIdle(200);
}

// The condition is tested before any pumping, so one that holds already returns at once. When the
// time is up it is asked a last time, as the final round may have fulfilled it.
BOOLEAN PumpUntil(BOOLEAN (*pred)(void* context), void* context, uint32_t ms) {
  QElapsedTimer clock;
  clock.start();
  while (!pred(context)) {
    if (static_cast<uint64_t>(clock.elapsed()) >= ms) return pred(context);
    vback::ProcessOnce(1, 5);
  }
  return 1;
}

namespace {
// Sends a press and a release with the text a keyboard would give. An explicit ch wins over the
// derived text. With Ctrl there is no derived text, and a shifted digit has none either, as its
// character depends on the keyboard layout; the caller passes ch for those.
void KeyTo(QWidget* c, uint32_t vk, uint32_t modifiers, uint32_t ch) {
  bool shift = (modifiers & vcore::kShift) != 0;
  int key = QtKey(vk, shift);
  QString text;
  if (ch) {
    text = QString(QChar(static_cast<char16_t>(ch)));
  } else if (!(modifiers & vcore::kCtrl)) {
    // Virtual key codes of letters are the capitals, so adding 32 gives the small letter: 65 'A'
    // becomes 97 'a'.
    if (vk >= 'A' && vk <= 'Z') text = QString(QChar(static_cast<char16_t>(shift ? vk : vk + 32)));
    else if (vk >= '0' && vk <= '9' && !shift) text = QString(QChar(static_cast<char16_t>(vk)));
    else if (vk == 0x20) text = QStringLiteral(" ");
    else if (vk == 0x0D) text = QStringLiteral("\r");
    else if (vk == 0x09) text = QStringLiteral("\t");
    else if (vk == 0x08) text = QStringLiteral("\b");
    else if (vk == 0x1B) text = QString(QChar(0x1B));
  }
  QKeyEvent press(QEvent::KeyPress, key, QtMods(modifiers), text);
  QApplication::sendEvent(c, &press);
  QKeyEvent release(QEvent::KeyRelease, key, QtMods(modifiers), text);
  QApplication::sendEvent(c, &release);
}
}  // namespace

// Goes to the canvas of the view's window whether or not it has Qt's focus; KeyToFocus is the way
// to reach the widget that has.
void Key(view::CView* v, uint32_t vk, uint32_t modifiers, uint32_t ch) {
  vqt::Canvas* c = CanvasOf(v, nullptr, 0, 0);
  if (c) KeyTo(c, vk, modifiers, ch);
}

BOOLEAN KeyToFocus(uint32_t vk, uint32_t modifiers, uint32_t ch) {
  QWidget* f = QApplication::focusWidget();
  if (!f) return 0;
  KeyTo(f, vk, modifiers, ch);
  return 1;
}

// Falls back on the active window when no widget has the focus. The result is null if the window
// found is not one of the framework's.
vwin::CWindow* FocusWindow() {
  QWidget* f = QApplication::focusWidget();
  QWidget* top = f ? f->window() : QApplication::activeWindow();
  for (vqt::TopWidget* t : vqt::Tops())
    if (t == top && t->window) return t->window;
  return nullptr;
}

// Returns the window that has the focus in the end, which after a timeout may be another one or
// null, so the caller must compare.
vwin::CWindow* WaitForFocus(vwin::CWindow* window, uint32_t ms) {
  PumpUntilIdle(200);
  QElapsedTimer clock;
  clock.start();
  while (FocusWindow() != window && static_cast<uint64_t>(clock.elapsed()) < ms) vback::ProcessOnce(1, 5);
  return FocusWindow();
}

// Sends the close event that a click on the title bar's close box would cause, so the widget's own
// close handling decides what happens.
void CloseBox(vwin::CWindow* window) {
  vqt::TopWidget* t = vqt::TopOf(window);
  if (!t) return;
  QCloseEvent e;
  QApplication::sendEvent(t, &e);
}

namespace {
// Keys held during the clicks of ClickWith.
uint32_t gMouseModifiers = 0;

// button is the one that changed, 0 for a move; held is what is down after the event. The caller
// owns the result: SendMouse keeps it in a unique_ptr, while postEvent takes ownership.
QMouseEvent* MakeMouse(vqt::Canvas* c, QPoint p, QEvent::Type type, uint8_t button, uint8_t held) {
  Qt::MouseButtons buttons = Qt::NoButton;
  if (held & vcore::mbLeft) buttons |= Qt::LeftButton;
  if (held & vcore::mbRight) buttons |= Qt::RightButton;
  if (held & vcore::mbMiddle) buttons |= Qt::MiddleButton;
  Qt::MouseButton b = button ? QtButton(button) : Qt::NoButton;
  return new QMouseEvent(type, QPointF(p), c->mapToGlobal(QPointF(p)), b, buttons, QtMods(gMouseModifiers));
}

void SendMouse(view::CView* v, QEvent::Type type, int32_t x, int32_t y, uint8_t button, uint8_t held) {
  QPoint p;
  vqt::Canvas* c = CanvasOf(v, &p, x, y);
  if (!c) return;
  std::unique_ptr<QMouseEvent> e(MakeMouse(c, p, type, button, held));
  // A grabbed canvas gets it as the window system would deliver it.
  QApplication::sendEvent(c, e.get());
}

// An event to be queued behind a press, with its point relative to the view, like the press
// itself.
struct TPending {
  QEvent::Type type;
  int32_t x, y;
  uint8_t button, held;
};

// A press whose handler may track the mouse in a nested loop until the button
// goes up: what follows the press is already waiting in the queue, as on a
// desktop, and whatever the handler left unread is delivered before returning.
void PressWithPending(view::CView* v, QEvent::Type pressType, int32_t x, int32_t y, uint8_t button,
                      const TPending* after, size_t count) {
  QPoint p;
  vqt::Canvas* c = CanvasOf(v, &p, x, y);
  if (!c) return;
  // Canvas position of the view's corner. With the view at (100,50), a press at (5,5) lands on
  // (105,55) and the origin is (100,50) again, to which the later points are added.
  QPoint origin = p - QPoint(x, y);
  // Becomes null if the press handler destroys the canvas, for instance by closing the window.
  QPointer<vqt::Canvas> guard(c);
  // These must be posted before the press is sent, because the handler may not return until it has
  // read the release.
  for (size_t i = 0; i < count; ++i)
    QCoreApplication::postEvent(
        c, MakeMouse(c, origin + QPoint(after[i].x, after[i].y), after[i].type, after[i].button, after[i].held));
  std::unique_ptr<QMouseEvent> press(MakeMouse(c, p, pressType, button, button));
  QApplication::sendEvent(c, press.get());
  // Posted events of a canvas that went away went with it.
  if (!guard) return;
  // Delivered by type, so that leftover moves arrive before the release and other posted events
  // stay in the queue.
  QCoreApplication::sendPostedEvents(c, QEvent::MouseMove);
  QCoreApplication::sendPostedEvents(c, QEvent::MouseButtonRelease);
}
}  // namespace

// Nothing is queued behind this press. For a view that tracks the mouse inside its press handler
// use Click or Drag, which queue the release first.
void MouseDown(view::CView* v, int32_t x, int32_t y, uint8_t button) {
  SendMouse(v, QEvent::MouseButtonPress, x, y, button, button);
}
void MouseUp(view::CView* v, int32_t x, int32_t y, uint8_t button) {
  // No button is reported as held, since Qt's state for a release leaves out the button that went
  // up.
  SendMouse(v, QEvent::MouseButtonRelease, x, y, button, 0);
}
void MouseMove(view::CView* v, int32_t x, int32_t y, uint8_t buttons) {
  SendMouse(v, QEvent::MouseMove, x, y, 0, buttons);
}
void Click(view::CView* v, int32_t x, int32_t y, uint8_t button) {
  TPending up{QEvent::MouseButtonRelease, x, y, button, 0};
  PressWithPending(v, QEvent::MouseButtonPress, x, y, button, &up, 1);
}
// Walks the middle row of the box pixel by pixel and counts each change to another item, from 0.
// Index 1 is thus the second item met from the left, whatever number ItemAt gives it. Items that
// do not cross the middle row are not counted.
bool ClickToolButton(vtool::CToolBox* box, uint32_t index) {
  const int32_t y = box->rect.height / 2;
  int32_t seen = -1, last = -1;
  for (int32_t x = 0; x < box->rect.width; ++x) {
    const int32_t item = box->ItemAt(x, y);
    if (item >= 0 && item != last) {
      ++seen;
      last = item;
      if (uint32_t(seen) == index) {
        // x is the item's first pixel on the row; four pixels further keeps the click off its
        // edge.
        Click(box, x + 4, y);
        return true;
      }
    }
  }
  return false;
}
void ClickWith(view::CView* v, int32_t x, int32_t y, uint32_t modifiers, uint8_t button) {
  // MakeMouse reads this for the press and for the queued release alike. It is cleared afterwards
  // so that later clicks carry no modifiers.
  gMouseModifiers = modifiers;
  Click(v, x, y, button);
  gMouseModifiers = 0;
}
// Gives the sequence Qt itself delivers: press, release, double-click press, release. The second
// press comes as MouseButtonDblClick in place of a plain press.
void DoubleClick(view::CView* v, int32_t x, int32_t y, uint8_t button) {
  Click(v, x, y, button);
  TPending up{QEvent::MouseButtonRelease, x, y, button, 0};
  PressWithPending(v, QEvent::MouseButtonDblClick, x, y, button, &up, 1);
}
void Drag(view::CView* v, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t button, uint32_t steps) {
  // At least one step is needed, both for the division below and to have a move that reaches the
  // end point.
  if (steps == 0) steps = 1;
  if (steps > 256) steps = 256;
  std::vector<TPending> after;
  after.reserve(steps + 1);
  for (uint32_t i = 1; i <= steps; ++i) {
    // Computed in 64 bits, as the product may exceed 32. From 10 to 30 in 4 steps the moves go to
    // 15, 20, 25 and 30, so the last move is already where the button is released.
    int64_t x = x0 + (int64_t(x1) - x0) * i / steps, y = y0 + (int64_t(y1) - y0) * i / steps;
    after.push_back(TPending{QEvent::MouseMove, int32_t(x), int32_t(y), 0, button});
  }
  after.push_back(TPending{QEvent::MouseButtonRelease, x1, y1, button, 0});
  PressWithPending(v, QEvent::MouseButtonPress, x0, y0, button, after.data(), after.size());
}

// delta goes in as the vertical angle in Qt's eighths of a degree, where 120 is one notch of a
// common wheel.
void Wheel(view::CView* v, int32_t x, int32_t y, int32_t delta) {
  QPoint p;
  vqt::Canvas* c = CanvasOf(v, &p, x, y);
  if (!c) return;
  QWheelEvent e(QPointF(p), c->mapToGlobal(QPointF(p)), QPoint(0, 0), QPoint(0, delta), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(c, &e);
}

// The paths are packed with a zero after each and one more at the end: "/a" and "/b" give "/a",
// zero, "/b", zero, zero. The payload goes straight to the canvas, without Qt's drag events.
void DropFiles(view::CView* v, int32_t x, int32_t y, uint32_t count, const char* const* paths) {
  QPoint p;
  vqt::Canvas* c = CanvasOf(v, &p, x, y);
  if (!c) return;
  std::string payload;
  for (uint32_t i = 0; i < count; ++i) {
    payload += paths[i];
    payload.push_back('\0');
  }
  payload.push_back('\0');
  c->DropAt(p.x(), p.y(), vcore::dropFiles, payload);
}

void DropText(view::CView* v, int32_t x, int32_t y, const char* text) {
  QPoint p;
  vqt::Canvas* c = CanvasOf(v, &p, x, y);
  if (!c) return;
  // A null text is dropped as an empty one. The zero added below is part of the payload's length.
  std::string payload = text ? text : "";
  payload.push_back('\0');
  c->DropAt(p.x(), p.y(), vcore::dropText, payload);
}

uint32_t LastKeyCode() { return vcorei::LastKeyCode; }

// Counts the background's children that are windows and skips the rest, by the same test as
// TopWindow, so the indexes from 0 to the count less 1 are valid there.
uint32_t TopWindowCount() {
  if (!view::PBackground) return 0;
  uint32_t n = 0;
  for (uint32_t i = 0; i < view::PBackground->childCount; ++i)
    if (dynamic_cast<vwin::CWindow*>(view::PBackground->children[i])) ++n;
  return n;
}

// Looks up the owner the window system has been told of. A widget has no windowHandle() until its
// native window is made, and the result is null until then.
vwin::CWindow* TransientOwner(vwin::CWindow* window) {
  vqt::TopWidget* t = vqt::TopOf(window);
  QWindow* parent = t && t->windowHandle() ? t->windowHandle()->transientParent() : nullptr;
  if (!parent) return nullptr;
  for (uint32_t i = 0; i < TopWindowCount(); ++i) {
    vqt::TopWidget* o = vqt::TopOf(TopWindow(i));
    if (o && o->windowHandle() == parent) return TopWindow(i);
  }
  return nullptr;
}

vwin::CWindow* TopWindow(uint32_t index) {
  if (!view::PBackground) return nullptr;
  for (uint32_t i = 0; i < view::PBackground->childCount; ++i) {
    auto* w = dynamic_cast<vwin::CWindow*>(view::PBackground->children[i]);
    // The index goes down for windows alone: the test of w comes first, so other children do not
    // use it up.
    if (w && index-- == 0) return w;
  }
  return nullptr;
}

// The title must match exactly, and among equal titles the first in TopWindow's order is returned.
vwin::CWindow* FindWindowByTitle(const char* title) {
  for (uint32_t i = 0; i < TopWindowCount(); ++i) {
    vwin::CWindow* w = TopWindow(i);
    if (w && title && strcmp(w->title, title) == 0) return w;
  }
  return nullptr;
}

view::CView* FindViewAt(vwin::CWindow* window, int32_t x, int32_t y) {
  if (!window) return nullptr;
  vcom::TPoint o = vcorei::CanvasOrigin(window);
  return window->FindView(x + o.x, y + o.y);
}

view::CView* SelectedView(vwin::CWindow* window) { return window ? vcorei::FocusOf(window) : nullptr; }

// Goes back from the cursor's shape to a pointer number. If several numbers share a shape the
// lowest is returned, and 0 also stands for no widget or no match.
uint32_t PointerShown(vwin::CWindow* window) {
  vqt::TopWidget* t = vqt::TopOf(window);
  if (!t) return 0;
  const Qt::CursorShape shown = t->canvas->cursor().shape();
  for (uint32_t n = 0; n <= 24; ++n)
    if (vqt::StockShape(n) == shown) return n;
  return 0;
}

// Counts the logged changes to this pointer; a null window counts them wherever they took place.
uint32_t PointerSetOver(uint32_t pointer, vwin::CWindow* window) {
  uint32_t n = 0;
  for (const vqt::PointerChange& c : vqt::PointerLog())
    if (c.pointer == pointer &&
        (!window || std::find(c.windows.begin(), c.windows.end(), window) != c.windows.end()))
      ++n;
  return n;
}

// Searches from the newest change back. The result is a copy, so clearing the log later does not
// affect it.
std::vector<vwin::CWindow*> WindowsAtPointer(uint32_t pointer) {
  const std::vector<vqt::PointerChange>& log = vqt::PointerLog();
  for (auto c = log.rbegin(); c != log.rend(); ++c)
    if (c->pointer == pointer) return c->windows;
  return {};
}

void ClearPointerLog() { vqt::PointerLog().clear(); }

BOOLEAN IsShown(vwin::CWindow* window) {
  vqt::TopWidget* t = vqt::TopOf(window);
  return t && t->isVisible();
}

// Joins the titles with '|' and drops the '&' of the shortcuts, so "&File" and "&Edit" give
// "File|Edit". A longer text is cut at high bytes, and out must hold high + 1. The result is the
// length written.
uint32_t MenuBarTitles(vwin::CWindow* window, uint32_t high, char* out) {
  if (!out) return 0;
  out[0] = 0;
  vqt::TopWidget* t = vqt::TopOf(window);
  if (!t) return 0;
  QStringList titles;
  for (QAction* a : t->menuBar->actions()) titles << a->text().remove(QLatin1Char('&'));
  QByteArray b = titles.join(QLatin1Char('|')).toUtf8();
  size_t n = static_cast<size_t>(b.size()) < high ? static_cast<size_t>(b.size()) : high;
  memcpy(out, b.constData(), n);
  out[n] = 0;
  return static_cast<uint32_t>(n);
}

// Runs the command directly, without opening the menu on the screen. An unknown or disabled item
// is refused, as a user could not choose it either.
BOOLEAN ChooseMenuCommand(vwin::CWindow* window, uint32_t id) {
  if (!window || !window->menuBar) return 0;
  view::TMenuItem* it = window->menuBar->FindItem(id);
  if (!it || !it->enabled) return 0;
  vcorei::MenuCommand(window, id);
  return 1;
}

namespace {
TMenuScript gMenuScript = nullptr;
void* gMenuContext = nullptr;
// Set just while the menu script runs. At other times the OpenMenu functions see a null menu and
// give zero, an empty text or an empty rectangle.
QPointer<QMenu> gOpenMenu;

// Lists what a user can see and pick, without separators and hidden entries. Script answers and
// the index parameters below count from 1 in this list. A null menu gives an empty list.
std::vector<QAction*> MenuItems(QMenu* m) {
  std::vector<QAction*> out;
  if (m)
    for (QAction* a : m->actions())
      if (!a->isSeparator() && a->isVisible()) out.push_back(a);
  return out;
}

void PointMenuItem(QMenu* m, QAction* a) {
  const QPoint p = m->actionGeometry(a).center();
  QMouseEvent move(QEvent::MouseMove, QPointF(p), m->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(m, &move);
}

void ClickMenuItem(QMenu* m, QAction* a) {
  // The pointer is moved first, so the menu has the item as its current one when the press
  // arrives.
  PointMenuItem(m, a);
  const QPoint p = m->actionGeometry(a).center();
  const QPointF g = m->mapToGlobal(QPointF(p));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(p), g, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(m, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(p), g, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(m, &release);
}

// Runs the script once a menu is on the screen, inside the menu's own loop.
class MenuWatch : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    // The event is watched, not consumed: false is returned on each path, so the menu still gets
    // it.
    if (e->type() != QEvent::Show || !gMenuScript) return false;
    auto* m = qobject_cast<QMenu*>(o);
    if (!m) return false;
    QPointer<QMenu> menu(m);
    // The Show event comes before the menu's loop is running, so the script is put off to that
    // loop. With m as context the call is dropped if the menu is deleted first.
    QTimer::singleShot(0, m, [menu] {
      if (!menu || !menu->isVisible() || !gMenuScript) return;
      gOpenMenu = menu;
      const uint32_t answer = gMenuScript(gMenuContext);
      gOpenMenu = nullptr;
      // The script may have closed the menu itself, or brought about its deletion.
      if (!menu || !menu->isVisible()) return;
      std::vector<QAction*> items = MenuItems(menu);
      // Answers count from 1. Zero, or a number beyond the items, sends Escape, so that the menu's
      // loop ends rather than waiting for a user.
      if (answer >= 1 && answer <= items.size()) {
        ClickMenuItem(menu, items[answer - 1]);
      } else {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(menu, &esc);
      }
    });
    return false;
  }
};
}  // namespace

void SetMenuScript(TMenuScript script, void* context) {
  static MenuWatch* watch = nullptr;
  // The filter is installed once and stays; a null script makes it idle. Called before the
  // application exists, this just stores the script, and a later call installs the filter.
  if (!watch && QApplication::instance()) {
    watch = new MenuWatch;
    QApplication::instance()->installEventFilter(watch);
  }
  gMenuScript = script;
  gMenuContext = context;
}

uint32_t OpenMenuItemCount() { return uint32_t(MenuItems(gOpenMenu).size()); }

std::string OpenMenuItemText(uint32_t index) {
  std::vector<QAction*> items = MenuItems(gOpenMenu);
  if (index < 1 || index > items.size()) return std::string();
  return items[index - 1]->text().toStdString();
}

// The rectangle is in device pixels of the menu's own picture, as saved by CaptureOpenMenu: at a
// ratio of 1.5 an item at x 10 is given as 15. An invalid index gives an empty rectangle.
vcom::CRect OpenMenuItemRect(uint32_t index) {
  vcom::CRect r;
  r.Init(0, 0, 0, 0);
  std::vector<QAction*> items = MenuItems(gOpenMenu);
  if (index < 1 || index > items.size()) return r;
  const qreal dpr = gOpenMenu->devicePixelRatioF();
  const QRect g = gOpenMenu->actionGeometry(items[index - 1]);
  r.Init(int32_t(g.x() * dpr), int32_t(g.y() * dpr), int32_t(g.width() * dpr), int32_t(g.height() * dpr));
  return r;
}

void PointOpenMenuItem(uint32_t index) {
  std::vector<QAction*> items = MenuItems(gOpenMenu);
  if (index >= 1 && index <= items.size()) PointMenuItem(gOpenMenu, items[index - 1]);
}

BOOLEAN CaptureOpenMenu(const char* pngPath) {
  if (!gOpenMenu || !pngPath) return 0;
  QPixmap p = gOpenMenu->grab();
  if (p.isNull()) return 0;
  return p.toImage().save(QString::fromUtf8(pngPath), "PNG") ? 1 : 0;
}

void SetDialogScript(TDialogScript script, void* context) {
  // Both values change under one lock, so a dialog on another thread cannot see the new script
  // with the old context.
  std::lock_guard<std::mutex> lock(gLock);
  gScript = script;
  gScriptContext = context;
}

// Returns -1 when there is no answer to give. A script has precedence: while one is set, the
// queued answers are neither used nor removed.
int32_t AskDialogScript(TDialogRequest* request) {
  if (!request) return -1;
  TDialogScript fn;
  void* ctx;
  {
    std::lock_guard<std::mutex> lock(gLock);
    // Recorded before an answer is looked for, so LastDialogKind and LastDialogText also know of
    // dialogs that got none.
    gLastKind = request->kind;
    gLastText = request->text ? request->text : "";
    fn = gScript;
    ctx = gScriptContext;
    if (!fn) {
      for (auto it = gAnswers.begin(); it != gAnswers.end(); ++it) {
        // The oldest answer of the same kind is taken and the others keep their places. With kinds
        // 2, 1, 1 queued, a request of kind 1 uses the second entry.
        if (it->kind != request->kind) continue;
        int32_t a = it->answer;
        if (request->resultText && request->resultHigh) {
          // The text is cut to resultHigh bytes and the zero comes on top, so the buffer must hold
          // resultHigh + 1.
          size_t n = it->text.size() < request->resultHigh ? it->text.size() : request->resultHigh;
          memcpy(request->resultText, it->text.data(), n);
          request->resultText[n] = 0;
        }
        gAnswers.erase(it);
        return a;
      }
      return -1;
    }
  }
  // Called after the lock is released: the script may itself use QueueAnswer or LastDialogText,
  // which take the same non-recursive mutex.
  return fn(ctx, request);
}

namespace {
// The framework's dialogs and message boxes ask the script through this.
int32_t FromFramework(vback::TScriptRequest* r) {
  // The fields are filled by position, so this list must follow the order in TDialogRequest. The
  // result buffer is passed through, and an answer's text is written straight into the
  // framework's.
  TDialogRequest q{r->kind, r->title, r->text, r->buttons, r->resultText, r->resultHigh};
  return AskDialogScript(&q);
}
// Registers the hook while static objects are constructed, and takes it back at exit so that no
// later dialog calls into this module.
struct TRegisterScript {
  TRegisterScript() { vback::SetScriptHook(FromFramework); }
  ~TRegisterScript() { vback::SetScriptHook(nullptr); }
} gRegisterScript;
}  // namespace

void QueueAnswer(uint32_t kind, int32_t answer, const char* text) {
  std::lock_guard<std::mutex> lock(gLock);
  gAnswers.push_back(TAnswer{kind, answer, text ? text : ""});
}

void ClearAnswers() {
  std::lock_guard<std::mutex> lock(gLock);
  gAnswers.clear();
}

// What is left after a run are the answers that no dialog asked for.
uint32_t PendingAnswers() {
  std::lock_guard<std::mutex> lock(gLock);
  return static_cast<uint32_t>(gAnswers.size());
}

uint32_t LastDialogKind() {
  std::lock_guard<std::mutex> lock(gLock);
  return gLastKind;
}

const char* LastDialogText() {
  static std::string copy;
  std::lock_guard<std::mutex> lock(gLock);
  // The copy outlives the lock, so the pointer stays good until the next call, even if another
  // dialog changes the record meanwhile.
  copy = gLastText;
  return copy.c_str();
}

uint32_t TimerCount() { return view::ListTimers(nullptr, 0); }

// An id of 0 matches a timer of any id. The loop is also bounded by 256, so a count above the
// array's size cannot lead past its end.
BOOLEAN HasTimer(view::CEventHandler* handler, uint32_t type, uint32_t id) {
  view::TTimerInfo list[256];
  uint32_t n = view::ListTimers(list, 256);
  for (uint32_t i = 0; i < n && i < 256; ++i)
    if (list[i].handler == handler && list[i].type == type && (id == 0 || list[i].id == id)) return 1;
  return 0;
}

namespace {

// Describes a view for the reports by its real class, its text if it is a static text or button,
// and its place in its owner, such as: vcont::CButton "OK" (10,10 80x24).
std::string Name(const view::CView* v) {
  int status = 0;
  char* d = abi::__cxa_demangle(typeid(*v).name(), nullptr, nullptr, &status);
  std::string n = d && status == 0 ? d : typeid(*v).name();
  // __cxa_demangle returns memory from malloc, or null on failure, when the raw type name is used
  // instead; free accepts both.
  std::free(d);
  const char* text = nullptr;
  if (auto* s = dynamic_cast<const vcont::CStaticText*>(v)) text = s->text;
  if (auto* b = dynamic_cast<const vcont::CButton*>(v)) text = b->text;
  char r[96];
  snprintf(r, sizeof r, " (%d,%d %dx%d)", v->rect.left, v->rect.top, v->rect.width, v->rect.height);
  return n + (text && *text ? std::string(" \"") + text + "\"" : std::string()) + r;
}

// Controls are what the check is about: other views may lie over each other
// by design (a background view and what is drawn on it).
bool IsControl(const view::CView* v) {
  return dynamic_cast<const vcont::CControl*>(v) || dynamic_cast<const vcont::CNodeViewControl*>(v);
}

// Looks at the view's own flag alone. The checks do not descend into a hidden view, so its
// children need no test of their owners.
bool Shown(const view::CView* v) { return (v->state & view::vsVisible) != 0; }

// A group frame may enclose controls, as long as they keep off its outline.
bool Encloses(const view::CView* frame, const view::CView* v) {
  if (!dynamic_cast<const vcont::CGroupFrame*>(frame)) return false;
  const vcom::CRect& f = frame->rect;
  const vcom::CRect& r = v->rect;
  // The width kept free for the outline: in a frame of 100x50 at the owner's corner a control must
  // lie within 2 to 98 across and 2 to 48 down.
  const int32_t line = 2;
  return r.left >= f.left + line && r.top >= f.top + line && r.left + r.width <= f.left + f.width - line &&
         r.top + r.height <= f.top + f.height - line;
}

// A tool box's buttons are not views: each must lie inside the box, or the
// user cannot reach it.
void CheckToolBox(const vtool::CToolBox* box, std::string* out) {
  for (uint32_t i = 0; i < box->count; ++i) {
    const vtool::TToolItem& it = box->items[i];
    if (it.kind != vtool::tkButton && it.kind != vtool::tkCheckButton) continue;
    // Item rectangles count from the box's own corner, so they are compared with its width and
    // height, not with its position.
    const vcom::CRect& r = it.rect;
    if (r.left < 0 || r.top < 0 || r.left + r.width > box->rect.width || r.top + r.height > box->rect.height) {
      char b[64];
      snprintf(b, sizeof b, " %u (%d,%d %dx%d)", it.command, r.left, r.top, r.width, r.height);
      *out += "tool-box button beyond its box: " + Name(box) + b + "\n";
    }
  }
}

// A file or folder path has no widest value: the window manager cuts a title
// that holds one, as any program's, and an edit box shows the path's end, the
// file's or folder's own name. Such a path starts a word with '/' and runs to
// the end of the text, or to the bracket or quote that opened before it.
bool StartsPath(const std::string& t, size_t i) {
  // A slash at the end of the text or before a space is punctuation, as in "a / b". The next test
  // likewise rules out one inside a word, as in "and/or".
  if (t[i] != '/' || i + 1 >= t.size() || t[i + 1] == ' ') return false;
  return i == 0 || std::strchr(" ([\"':", t[i - 1]) != nullptr;
}

// The title as the caption must show it: each path in it cut to an ellipsis.
std::string WithoutPaths(const std::string& t) {
  std::string out;
  for (size_t i = 0; i < t.size();) {
    if (!StartsPath(t, i)) {
      out += t[i++];
      continue;
    }
    // The character before the path decides where it ends: a bracket or quote runs to its partner,
    // anything else to the end of the text.
    const char open = i ? t[i - 1] : ' ';
    const char close = open == '(' ? ')' : open == '[' ? ']' : (open == '"' || open == '\'') ? open : 0;
    const size_t end = close ? t.find(close, i) : std::string::npos;
    out += "\u2026";
    // The closing character itself is kept: "Open (/tmp/a b) now" becomes "Open (…) now". Without
    // a closing partner the rest of the text goes.
    i = end == std::string::npos ? t.size() : end;
  }
  return out;
}

// Texts the user must read whole: an edit box's text, a count box's widest
// value.
void CheckEditText(const view::CView* c, std::string* out) {
  const vcont::CEditBox* e = nullptr;
  std::string text;
  int32_t width = 0;
  if (auto* box = dynamic_cast<const vcont::CCountBoxBase*>(c)) {
    if (!box->edit) return;
    e = box->edit;
    char widest[64];
    // A count box is measured by the widest text it may have to show, not by its present one, so
    // the result does not depend on the current value.
    vcont::WidestCountText(const_cast<vcont::CCountBoxBase*>(box), sizeof widest, widest, &width);
    text = widest;
  } else if ((e = dynamic_cast<const vcont::CEditBox*>(c))) {
    // The edit box inside a count box is measured through its owner above. A password box is left
    // out.
    if (dynamic_cast<const vcont::CCountBoxBase*>(e->owner) || (e->editFlags & vcont::efPassword)) return;
    text.assign(e->text ? e->text : "", e->length);
    if (!text.empty() && StartsPath(text, 0)) return;
    width = vcont::EditTextWidth(e);
  } else {
    return;
  }
  const int32_t room = vcont::EditTextRoom(e);
  if (width > room) {
    // What the whole control needs (a count box's arrows included).
    char need[64];
    // The control has to grow by what is lacking: one 80 wide with a text of 70 and room for 60
    // needs 80 + 70 - 60 = 90.
    snprintf(need, sizeof need, " needs %d for \"%s\"", c->rect.width + width - room, text.c_str());
    *out += "text does not fit: " + Name(c) + need + "\n";
  }
}

// A device window's title names the device as the device names itself, of
// any length ("Context camera: <name> (connected)"): the window manager cuts
// it like any program's, so the name counts as an ellipsis.
std::string WithoutDeviceName(const std::string& t) {
  for (const char* state : {" (connected)", " (unplugged)"}) {
    const size_t n = strlen(state), colon = t.find(": ");
    // The name must not be empty, and it starts at the first ": ", so a name with a colon of its
    // own is replaced whole: "Camera: A: B (connected)" becomes "Camera: … (connected)".
    if (t.size() > n && t.compare(t.size() - n, n, state) == 0 && colon != std::string::npos &&
        colon + 2 < t.size() - n)
      return t.substr(0, colon + 2) + "\u2026" + state;
  }
  return t;
}

// The caption shows the whole title beside the window manager's icon and buttons.
void CheckTitle(const vwin::CWindow* w, std::string* out) {
  // Nothing to check on a layer, a window without a caption or an empty title.
  if (w->IsLayer() || !(w->style & vwin::wsCaption) || !w->title[0]) return;
  QFont f = QApplication::font();
  // The title is measured in the application's font made bold, as a stand-by for the caption's
  // font, which is not asked for here.
  f.setBold(true);
  const int32_t tw = QFontMetrics(f).horizontalAdvance(QString::fromUtf8(WithoutPaths(WithoutDeviceName(w->title)).c_str()));
  int32_t buttons = 1;
  if (w->style & vwin::wsMaximizeBox) ++buttons;
  if (w->style & vwin::wsMinimizeBox) ++buttons;
  // Takes off 24 for each button, 24 for the icon and 16 for spacing. A window 300 wide with all
  // three buttons leaves 300 - 72 - 24 - 16 = 188 for the title.
  const int32_t room = w->rect.width - 24 * buttons - 24 - 16;
  if (tw > room) {
    char need[64];
    // The same sum turned round: a title of 200 with three buttons needs a window of 200 + 72 + 40
    // = 312.
    snprintf(need, sizeof need, " (%d wide) needs %d", w->rect.width, tw + 24 * buttons + 40);
    *out += std::string("title does not fit: \"") + w->title + "\"" + need + "\n";
  }
}

// Goes down through the visible views at all depths; a hidden view is passed over together with
// what it holds.
void CheckTexts(const view::CNodeView* node, std::string* out) {
  for (uint32_t i = 0; i < node->childCount; ++i) {
    const view::CView* c = node->children[i];
    if (!Shown(c)) continue;
    if (IsControl(c)) CheckEditText(c, out);
    if (auto* n = dynamic_cast<const view::CNodeView*>(c)) CheckTexts(n, out);
  }
}

// vis: the part of node its owners leave visible, in node's coordinates.
void CheckNode(const view::CNodeView* node, const vcom::CRect& vis, std::string* out) {
  // Children are placed in their owner's rectangle, and in the part of it
  // that the owner's owners show.
  const int32_t w = node->rect.width, h = node->rect.height;
  if (auto* box = dynamic_cast<const vtool::CToolBox*>(node)) CheckToolBox(box, out);
  // What a scroller holds may reach beyond it, since the user can scroll there, so its children
  // are not tested for being cut off.
  bool scrolled = dynamic_cast<const view::CScroller*>(node) != nullptr;
  for (uint32_t i = 0; i < node->childCount; ++i) {
    const view::CView* c = node->children[i];
    if (!Shown(c)) continue;
    const vcom::CRect& r = c->rect;
    // Any view the user is shown must be shown whole, a control or not (a
    // plot, a page, a pane); a window inside another goes where the user
    // moves it.
    const bool placed = !scrolled && !dynamic_cast<const vwin::CWindow*>(c);
    // The owner's rectangle is tested before the visible part of it, and the second test is an
    // else, so a view cut by both is reported once.
    if (placed && (r.left < 0 || r.top < 0 || r.left + r.width > w || r.top + r.height > h))
      *out += "clipped by its owner: " + Name(c) + " in " + Name(node) + "\n";
    else if (placed && (r.left < vis.left || r.top < vis.top || r.left + r.width > vis.left + vis.width ||
                        r.top + r.height > vis.top + vis.height))
      *out += "cut off by the window: " + Name(c) + "\n";
    if (IsControl(c)) {
      // Starting at i + 1 compares each pair of siblings once. Controls with different owners are
      // not compared.
      for (uint32_t j = i + 1; j < node->childCount; ++j) {
        const view::CView* d = node->children[j];
        if (!Shown(d) || !IsControl(d)) continue;
        const vcom::CRect& q = d->rect;
        // The comparisons are strict, so controls that merely touch do not overlap: one may end at
        // 50 where the next begins at 50. Encloses is asked both ways, as either of the two may be
        // the frame.
        if (r.left < q.left + q.width && q.left < r.left + r.width && r.top < q.top + q.height &&
            q.top < r.top + r.height && !Encloses(c, d) && !Encloses(d, c))
          *out += "overlap: " + Name(c) + " and " + Name(d) + "\n";
      }
      // Edit and count boxes are checked with the texts they show (CheckTexts).
      const bool edit = dynamic_cast<const vcont::CEditBox*>(c) || dynamic_cast<const vcont::CCountBoxBase*>(c);
      int32_t nw = 0, nh = 0;
      if (!edit && vcont::NeededSize(c, &nw, &nh) && (nw > r.width || nh > r.height)) {
        char need[48];
        snprintf(need, sizeof need, " needs %dx%d", nw, nh);
        *out += "text does not fit: " + Name(c) + need + "\n";
      }
    }
    if (auto* n = dynamic_cast<const view::CNodeView*>(c)) {
      vcom::CRect sub;
      if (scrolled) {
        // Inside a scroller the visible part counts as practically unlimited, from -2^28 to 2^28,
        // so that nothing deeper is reported as cut off by the window. The test against the direct
        // owner still applies there.
        sub.Init(-(1 << 28), -(1 << 28), 1 << 29, 1 << 29);
      } else {
        const int32_t l = std::max(vis.left, r.left), t = std::max(vis.top, r.top);
        const int32_t rr = std::min(vis.left + vis.width, r.left + r.width);
        const int32_t b = std::min(vis.top + vis.height, r.top + r.height);
        // Intersects the visible part with the child and shifts it into the child's coordinates.
        // With 100x100 visible, a child of 50x20 at (80,10) gets (0,0 20x20). The lower bound of 0
        // keeps a child wholly out of sight from getting a negative size.
        sub.Init(l - r.left, t - r.top, std::max(0, rr - l), std::max(0, b - t));
      }
      CheckNode(n, sub, out);
    }
  }
}

}  // namespace

// Gives one line for each finding, and an empty string if there is none. Pending events and paints
// are settled first, as they may still move views.
std::string LayoutReport(vwin::CWindow* window) {
  std::string out;
  if (!window) return "no window\n";
  PumpUntilIdle(200);
  vcom::CRect all;
  all.Init(0, 0, window->rect.width, window->rect.height);
  CheckNode(window, all, &out);
  CheckTitle(window, &out);
  CheckTexts(window, &out);
  return out;
}

// The part of LayoutReport that concerns the title and the texts of edit and count boxes, without
// the tests of placement and overlap.
std::string TextFitReport(vwin::CWindow* window) {
  std::string out;
  if (!window) return "no window\n";
  PumpUntilIdle(200);
  CheckTitle(window, &out);
  CheckTexts(window, &out);
  return out;
}

BOOLEAN CaptureWindow(vwin::CWindow* window, const char* pngPath) {
  vqt::TopWidget* t = vqt::TopOf(window);
  if (!t || !pngPath) return 0;
  PumpUntilIdle(500);
  // PumpUntilIdle may have stopped at its time limit, so what is still unpainted is painted now.
  t->canvas->PaintPending();
  QPixmap p = t->grab();
  if (p.isNull()) return 0;
  return p.toImage().save(QString::fromUtf8(pngPath), "PNG") ? 1 : 0;
}

// Takes logical coordinates and scales them to the image: x 10 at a ratio of 1.5 reads column 15.
// The colour has red in the low byte and a zero top byte, so 0xFFFFFFFF for a missing widget or a
// point outside cannot be mistaken for a colour.
uint32_t PixelAt(vwin::CWindow* window, int32_t x, int32_t y) {
  vqt::TopWidget* t = vqt::TopOf(window);
  if (!t) return 0xFFFFFFFFu;
  t->canvas->PaintPending();
  const QImage& img = t->canvas->image;
  qreal dpr = img.devicePixelRatio();
  int dx = int(x * dpr), dy = int(y * dpr);
  if (x < 0 || y < 0 || dx >= img.width() || dy >= img.height()) return 0xFFFFFFFFu;
  QRgb c = img.pixel(dx, dy);
  return static_cast<uint32_t>(qRed(c)) | (static_cast<uint32_t>(qGreen(c)) << 8) |
         (static_cast<uint32_t>(qBlue(c)) << 16);
}

// As PixelAt, but x and y are device pixels already, which reaches the pixels that logical
// coordinates skip at a ratio above 1.
uint32_t DevicePixelAt(vwin::CWindow* window, int32_t x, int32_t y) {
  vqt::TopWidget* t = vqt::TopOf(window);
  if (!t) return 0xFFFFFFFFu;
  t->canvas->PaintPending();
  const QImage& img = t->canvas->image;
  if (x < 0 || y < 0 || x >= img.width() || y >= img.height()) return 0xFFFFFFFFu;
  QRgb c = img.pixel(x, y);
  return static_cast<uint32_t>(qRed(c)) | (static_cast<uint32_t>(qGreen(c)) << 8) |
         (static_cast<uint32_t>(qBlue(c)) << 16);
}

vcom::TPoint ViewOrigin(const view::CView* v) { return v ? vcorei::CanvasPos(v) : vcom::TPoint{0, 0}; }

double DevicePixelRatio(vwin::CWindow* window) {
  vqt::TopWidget* t = vqt::TopOf(window);
  if (!t) return 0;
  // The ratio is read from the canvas image, so that has to exist first. A window without a widget
  // gives 0.
  t->canvas->EnsureImage();
  return t->canvas->image.devicePixelRatio();
}

void PaintStats(vwin::CWindow* window, uint32_t* rounds, uint64_t* area) {
  vqt::TopWidget* t = vqt::TopOf(window);
  if (rounds) *rounds = t ? t->canvas->paintRounds : 0;
  if (area) *area = t ? t->canvas->paintedArea : 0;
}

// A file that cannot be read gives a null image: the sizes are still written, as 0, and the result
// is 0xFFFFFFFF, as it is for a point outside.
uint32_t PngPixel(const char* pngPath, int32_t x, int32_t y, int32_t* width, int32_t* height) {
  QImage img(QString::fromUtf8(pngPath ? pngPath : ""));
  if (width) *width = img.width();
  if (height) *height = img.height();
  if (img.isNull() || x < 0 || y < 0 || x >= img.width() || y >= img.height()) return 0xFFFFFFFFu;
  QRgb c = img.pixel(x, y);
  return static_cast<uint32_t>(qRed(c)) | (static_cast<uint32_t>(qGreen(c)) << 8) |
         (static_cast<uint32_t>(qBlue(c)) << 16);
}

// CaptureWindow saves the whole top widget, while view positions count from the canvas. This is
// the canvas's corner in that widget, in logical units, to be added when looking for a view in a
// capture.
vcom::TPoint ClientOffsetInCapture(vwin::CWindow* window) {
  vqt::TopWidget* t = vqt::TopOf(window);
  if (!t) return vcom::TPoint{0, 0};
  QPoint p = t->canvas->mapTo(t, QPoint(0, 0));
  return vcom::TPoint{p.x(), p.y()};
}

}  // namespace vtest
