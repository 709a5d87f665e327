// Top-level windows: a widget with the native menu bar and a canvas whose
// backing image the views paint into; input becomes event records.
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <QtMath>

#include <cstring>
#include <string>
#include <vector>

#include "qtinternal.h"
#include "qwindow.h"
#include "vbackend.h"
#include "vinternal.h"
#include "views/vcore.h"
#include "views/vgr.h"
#include "views/view.h"

namespace vqt {

namespace {

// Hosts the layer's top-level windows as Qt widgets. The vbackqt functions receive a peer, which
// is a TopWidget holding a menu bar and a Canvas. Invalidated areas collect in needPaint until a
// paint event lets the views draw them into the canvas image, which is then copied to the screen.
// Input goes the other way: Canvas turns Qt events into TEvent records and Deliver passes them to
// the core. gTops lists the existing TopWidgets, and gInHandler counts the handlers now running so
// that AfterRound can hold back deferred deletes.
std::vector<TopWidget*> gTops;
int gInHandler = 0;

// Marks a call into the core for as long as the scope lives. It is a count, not a flag, because a
// handler can run a nested event loop in which further handlers start and end.
struct HandlerScope {
  HandlerScope() { ++gInHandler; }
  ~HandlerScope() { --gInHandler; }
};

// Qt reads a single ampersand in a menu text as the mark of the access key, so literal ones are
// doubled first. A negative index, or one past the end, leaves the text without an access key.
QString MenuText(const view::TMenuItem& it) {
  QString t = QString::fromUtf8(it.text);
  t.replace(QLatin1Char('&'), QLatin1String("&&"));
  if (it.accessIndex >= 0) {
    // The index counts characters of the text before escaping.
    QString raw = QString::fromUtf8(it.text);
    if (it.accessIndex < raw.size()) {
      int pos = 0;
      // Each ampersand before the access character now takes two places. For "R&D" with index 2
      // the position is 1 + 2 = 3, which gives "R&&&D": a literal ampersand, then the mark before
      // D.
      for (int i = 0; i < it.accessIndex; ++i) pos += raw[i] == QLatin1Char('&') ? 2 : 1;
      t.insert(pos, QLatin1Char('&'));
    }
  }
  return t;
}

QIcon MenuIcon(const vgr::TIcon* icon) {
  if (!icon) return QIcon();
  return QIcon(QPixmap::fromImage(IconImage(icon)));
}

void FillMenu(QMenu* qm, view::CAbstractMenu* model, vwin::CWindow* window, bool popup);

// Name of the dynamic property through which AddItems hands an item's colour to ColorMenu.
constexpr const char* kTextColor = "vTextColor";

// A pop-up whose items may carry their own text colour; the highlighted item
// keeps the highlight's text colour so that it stays readable.
class ColorMenu : public QMenu {
 protected:
  void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override {
    QMenu::initStyleOption(option, action);
    // An item without a colour of its own has no such property and yields an invalid QVariant, so
    // it keeps the normal palette. Disabled items keep theirs as well.
    const QVariant c = action ? action->property(kTextColor) : QVariant();
    if (!c.isValid() || !(option->state & QStyle::State_Enabled) || (option->state & QStyle::State_Selected))
      return;
    const QColor color = Color(c.toUInt());
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
      for (QPalette::ColorRole r : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        option->palette.setColor(g, r, color);
  }
};

// Appends the model's items to qm. Items of a bar menu are connected to MenuCommand; those of a
// pop-up are not, because PopUpMenu reads the id from the action that exec returns.
void AddItems(QMenu* qm, view::CAbstractMenu* model, vwin::CWindow* window, bool popup) {
  QSize iconSize(model->iconWidth, model->iconHeight);
  (void)iconSize;
  for (uint32_t i = 0; i < model->count; ++i) {
    view::TMenuItem& it = model->items[i];
    if (it.line) {
      qm->addSeparator();
      continue;
    }
    if (it.subMenu) {
      QMenu* sub = qm->addMenu(MenuText(it));
      FillMenu(sub, it.subMenu, window, popup);
      continue;
    }
    QString text = MenuText(it);
    // QMenu shows the part after a tab in the shortcut column. It is display text here; no Qt
    // shortcut is registered for the key.
    if (it.shortcut[0]) text += QLatin1Char('\t') + QString::fromUtf8(it.shortcut);
    QAction* a = qm->addAction(text);
    a->setEnabled(it.enabled);
    if (it.checked) {
      a->setCheckable(true);
      a->setChecked(true);
    }
    if (it.icon) a->setIcon(MenuIcon(it.icon));
    if (it.textColor) a->setProperty(kTextColor, static_cast<uint>(it.textColor));
    a->setData(static_cast<uint>(it.id));
    if (!popup) {
      // The id is copied because the lambda outlives this loop. The window is looked up again when
      // the item is chosen, so a command for a window that has gone finds no widget and is
      // dropped.
      uint32_t id = it.id;
      QObject::connect(a, &QAction::triggered, [window, id] {
        HandlerScope scope;
        TopWidget* t = TopOf(window);
        if (t && t->window) vcorei::MenuCommand(t->window, id);
      });
    }
  }
}

// Sub-menus are rebuilt from the model each time they open, so that Enable and
// Check reach what the user sees.
void FillMenu(QMenu* qm, view::CAbstractMenu* model, vwin::CWindow* window, bool popup) {
  AddItems(qm, model, window, popup);
  // The lambda keeps the model as a plain pointer, so the model must live as long as this menu can
  // still open. With qm as the context object, the connection ends when the menu is deleted.
  QObject::connect(qm, &QMenu::aboutToShow, qm, [qm, model, window, popup] {
    qm->setPalette(LookPalette());
    qm->clear();
    AddItems(qm, model, window, popup);
  });
}

}  // namespace

// No window is needed, since with popup set the actions get no command connection.
void FillMenuForPopup(QMenu* qm, view::CAbstractMenu* model) { FillMenu(qm, model, nullptr, true); }

// The pointer is compared and not followed, so a window that no longer exists can be asked for and
// gives null.
TopWidget* TopOf(vwin::CWindow* w) {
  for (TopWidget* t : gTops)
    if (t->window == w) return t;
  return nullptr;
}

const std::vector<TopWidget*>& Tops() { return gTops; }

std::vector<PointerChange>& PointerLog() {
  static std::vector<PointerChange> log;
  return log;
}

// Notes the pointer shape together with the windows listed at this moment.
void LogPointer(uint32_t pointer) {
  PointerChange change{pointer, {}};
  for (TopWidget* t : gTops) change.windows.push_back(t->window);
  // Bounded: a program that never reads it keeps only the latest changes.
  std::vector<PointerChange>& log = PointerLog();
  if (log.size() >= 256) log.erase(log.begin());
  log.push_back(std::move(change));
}

// The opaque attribute spares Qt from clearing the background, which is possible because
// paintEvent covers its whole region from the image. Mouse tracking delivers moves while no button
// is held.
Canvas::Canvas(TopWidget* top) : QWidget(top), top(top) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAcceptDrops(true);
}

// Brings the backing image to the canvas size and does nothing when size and pixel ratio are
// unchanged, so it can be called before each use of the image. An empty canvas still gets an image
// of one logical pixel.
void Canvas::EnsureImage() {
  QSize s = size();
  if (s.width() < 1) s.setWidth(1);
  if (s.height() < 1) s.setHeight(1);
  // The image has the screen's device pixels; views draw in logical ones.
  qreal dpr = devicePixelRatioF();
  if (dpr <= 0) dpr = 1;
  // Rounded up so that the last partial pixel is covered: 101 logical pixels at a ratio of 1.5 are
  // 151.5, hence 152.
  QSize device(qCeil(s.width() * dpr), qCeil(s.height() * dpr));
  if (image.size() == device && image.devicePixelRatio() == dpr) return;
  QImage n(device, QImage::Format_RGB32);
  n.setDevicePixelRatio(dpr);
  n.fill(Qt::white);
  // The old picture is carried over, so the window does not flash white before the views have
  // painted again.
  if (!image.isNull()) {
    QPainter p(&n);
    p.drawImage(0, 0, image);
  }
  image = n;
  // Views lay out and draw for the new size, so the whole canvas becomes pending. No paint event
  // is requested here; that is left to Qt or to the caller.
  needPaint = QRegion(0, 0, s.width(), s.height());
}

// Maps logical to device pixels and rounds outwards, so no partly covered pixel is left out. At a
// ratio of 1.5, the rectangle (1, 0, 3, 3) becomes (1.5, 0, 4.5, 4.5) and then (1, 0, 5, 5).
QRect Canvas::DeviceRect(const QRect& r) const {
  qreal dpr = image.devicePixelRatio();
  return QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr).toAlignedRect();
}

// Lets the views draw what is pending into the image. When the window has already been detached,
// the region stays as it is and nothing is drawn.
void Canvas::PaintPending() {
  EnsureImage();
  if (needPaint.isEmpty() || !top->window) return;
  // Each dirty rectangle on its own: two small areas at opposite corners do
  // not repaint everything between them.
  QRegion todo = needPaint;
  // Emptied before the views run, so an area they invalidate while painting stays pending for the
  // next round instead of being wiped afterwards.
  needPaint = QRegion();
  CQtDC dc(&image);
  HandlerScope scope;
  for (const QRect& r : todo) {
    vcom::CRect cr;
    cr.Init(r.x(), r.y(), r.width(), r.height());
    vcorei::PaintTopWindow(top->window, &dc, cr);
  }
  dc.Done();
  ++paintRounds;
  // Counted in logical pixels, and widened before the multiplication so that the product cannot
  // overflow an int.
  for (const QRect& r : todo) paintedArea += uint64_t(r.width()) * uint64_t(r.height());
}

void Canvas::paintEvent(QPaintEvent* e) {
  PaintPending();
  QPainter p(this);
  // The target is in logical pixels, but the source rectangle of an image is in device pixels,
  // hence DeviceRect.
  for (const QRect& r : e->region()) p.drawImage(QRectF(r), image, QRectF(DeviceRect(r)));
}

void Canvas::resizeEvent(QResizeEvent*) {
  EnsureImage();
  // The canvas can change size while the top widget does not, as when the menu bar appears or
  // hides, so the geometry is reported from here too.
  top->GeometryToCore();
}

namespace {

uint32_t Modifiers(Qt::KeyboardModifiers m) {
  uint32_t r = 0;
  if (m & Qt::ShiftModifier) r |= vcore::kShift;
  if (m & Qt::ControlModifier) r |= vcore::kCtrl;
  if (m & Qt::AltModifier) r |= vcore::kAlt;
  return r;
}

uint8_t Buttons(Qt::MouseButtons b) {
  uint8_t r = 0;
  if (b & Qt::LeftButton) r |= vcore::mbLeft;
  if (b & Qt::RightButton) r |= vcore::mbRight;
  if (b & Qt::MiddleButton) r |= vcore::mbMiddle;
  return r;
}

}  // namespace

// Common way into the core for all canvas input. After DestroyTopWindow the window is null, and
// events that still arrive are dropped.
void Canvas::Deliver(vcore::TEvent* e) {
  if (!top->window) return;
  HandlerScope scope;
  vcorei::DeliverInput(top->window, e);
}

void Canvas::keyPressEvent(QKeyEvent* k) {
  uint32_t codes[8];
  int n = TranslateKey(k->key(), k->modifiers(), k->text().toUtf8(), codes, 8);
  // One key press can give several events, since text is sent byte by byte: "é" gives 0xC3 and
  // 0xA9. Deliver checks the window each time, so if the first event destroys it, the rest go
  // nowhere.
  for (int i = 0; i < n; ++i) {
    vcore::TEvent e;
    vcore::InitEvent(&e, k->isAutoRepeat() ? vcore::evKeyRepeat : vcore::evKey, codes[i], nullptr);
    Deliver(&e);
  }
  k->accept();
}

// Views get no event for a released key. Accepting it keeps Qt from passing it on to the parent
// widget.
void Canvas::keyReleaseEvent(QKeyEvent* k) { k->accept(); }

bool Canvas::event(QEvent* e) {
  // Tab and Backtab are keys of the views, not focus moves between widgets.
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
      keyPressEvent(k);
      return true;
    }
  }
  return QWidget::event(e);
}

// Builds the event for presses, releases and moves. The x position travels in the value given to
// InitEvent, and y has a field of its own.
void Canvas::MouseEvent(QMouseEvent* m, uint32_t type, uint8_t click) {
  vcore::TEvent e;
  vcore::InitEvent(&e, type, static_cast<uint32_t>(m->position().toPoint().x()), nullptr);
  e.y = m->position().toPoint().y();
  // Presses and releases name the button that changed, while moves carry all the buttons being
  // held.
  if (type == vcore::evButtonDown || type == vcore::evButtonUp) {
    e.button = Buttons(m->button());
  } else {
    e.button = Buttons(m->buttons());
  }
  e.click = click;
  // The field takes bits 16 to 23 of the modifier word.
  e.keyFlags = static_cast<uint8_t>(Modifiers(m->modifiers()) >> 16);
  Deliver(&e);
}

void Canvas::mousePressEvent(QMouseEvent* m) { MouseEvent(m, vcore::evButtonDown, 0); }
// Qt sends this in place of the second press of a double click, so it is passed on as a button
// press with click set to 1.
void Canvas::mouseDoubleClickEvent(QMouseEvent* m) { MouseEvent(m, vcore::evButtonDown, 1); }
void Canvas::mouseReleaseEvent(QMouseEvent* m) { MouseEvent(m, vcore::evButtonUp, 0); }
void Canvas::mouseMoveEvent(QMouseEvent* m) { MouseEvent(m, vcore::evMouseMove, 0); }

void Canvas::wheelEvent(QWheelEvent* w) {
  vcore::TEvent e;
  QPoint p = w->position().toPoint();
  vcore::InitEvent(&e, vcore::evWheel, static_cast<uint32_t>(p.x()), nullptr);
  e.y = p.y();
  int d = w->angleDelta().y();
  // Limited to the 16-bit range, because the cast below would otherwise turn a large step into one
  // with the wrong sign.
  if (d > 32767) d = 32767;
  if (d < -32768) d = -32768;
  e.delta = static_cast<int16_t>(d);
  e.button = Buttons(w->buttons());
  Deliver(&e);
  w->accept();
}

// Qt delivers moves and the drop only after the enter event was accepted, so data without URLs or
// text is refused here.
void Canvas::dragEnterEvent(QDragEnterEvent* d) {
  if (d->mimeData()->hasUrls() || d->mimeData()->hasText()) d->acceptProposedAction();
}

void Canvas::dropEvent(QDropEvent* d) {
  QPoint p = d->position().toPoint();
  const QMimeData* md = d->mimeData();
  std::string payload;
  uint32_t kind = 0;
  // URLs are preferred when the data also has text. Each local path ends in a zero byte and one
  // more ends the list, so /a and /b become "/a\0/b\0\0". URLs that are not local files are left
  // out.
  if (md->hasUrls()) {
    for (const QUrl& u : md->urls()) {
      if (!u.isLocalFile()) continue;
      payload += u.toLocalFile().toUtf8().toStdString();
      payload.push_back('\0');
    }
    payload.push_back('\0');
    kind = vcore::dropFiles;
  } else if (md->hasText()) {
    payload = md->text().toUtf8().toStdString();
    payload.push_back('\0');
    kind = vcore::dropText;
  }
  if (!kind) return;
  DropAt(p.x(), p.y(), kind, payload);
  d->acceptProposedAction();
}

// The event points straight into payload, which dropEvent destroys when it returns, so a receiver
// that wants to keep the data must copy it.
void Canvas::DropAt(int x, int y, uint32_t kind, const std::string& payload) {
  vcore::TEvent e;
  vcore::InitEvent(&e, vcore::evDrop, static_cast<uint32_t>(x), const_cast<char*>(payload.data()));
  e.y = y;
  e.kind = kind;
  Deliver(&e);
}

TopWidget::TopWidget(vwin::CWindow* w) : QWidget(nullptr), window(w) {
  // Closing must not delete the widget: it is the core's peer until DestroyTopWindow.
  setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  menuBar = new QMenuBar(this);
  // Keeps the bar inside the window on desktops with a global menu bar, as the layout and
  // MenuBarHeight expect.
  menuBar->setNativeMenuBar(false);
  menuBar->hide();
  layout->addWidget(menuBar);
  canvas = new Canvas(this);
  // A window opened during a wait shows the pointer the others show.
  canvas->setCursor(StockShape(vgr::GetStockMouse()));
  layout->addWidget(canvas, 1);
  // Focus given to the top widget goes to the canvas, where the key handlers are.
  setFocusProxy(canvas);
  // Listed before the pointer is logged, so that the log entry includes this window.
  gTops.push_back(this);
  if (vgr::GetStockMouse() != 0) LogPointer(vgr::GetStockMouse());
}

// Runs with the deferred delete. Until then the widget stays in gTops with a null window, which is
// why users of the list test window.
TopWidget::~TopWidget() {
  for (size_t i = 0; i < gTops.size(); ++i) {
    if (gTops[i] == this) {
      gTops.erase(gTops.begin() + static_cast<long>(i));
      break;
    }
  }
}

// Reports moves and resizes made by the user or the window manager. While applying is set the
// change came from the core itself and is not sent back to it.
void TopWidget::GeometryToCore() {
  if (!window || applying) return;
  QRect g = geometry();
  vcom::CRect c;
  c.Init(g.x(), g.y(), g.width(), g.height());
  HandlerScope scope;
  vcorei::TopWindowGeometryChanged(window, c);
}

void TopWidget::moveEvent(QMoveEvent*) { GeometryToCore(); }
void TopWidget::resizeEvent(QResizeEvent*) { GeometryToCore(); }

void TopWidget::closeEvent(QCloseEvent* e) {
  // Closing is a request: Qt's own close is refused, and the window stays until the core hides or
  // destroys it.
  e->ignore();
  if (!window) return;
  HandlerScope scope;
  vcorei::TopWindowCloseRequest(window);
}

void TopWidget::changeEvent(QEvent* e) {
  if (window && e->type() == QEvent::WindowStateChange) {
    Qt::WindowStates s = windowState();
    // A window that is both maximized and minimized is reported as maximized; 0 stands for the
    // normal state.
    uint32_t st = (s & Qt::WindowMaximized) ? view::vsMaximized : ((s & Qt::WindowMinimized) ? view::vsMinimized : 0);
    HandlerScope scope;
    vcorei::TopWindowStateChanged(window, st);
  } else if (window && e->type() == QEvent::ActivationChange) {
    HandlerScope scope;
    vcorei::TopWindowActivated(window, isActiveWindow());
  }
  QWidget::changeEvent(e);
}

namespace {

// Esc in a menu of the bar closes the menu and leaves the menu mode with it,
// as the desktop's menus do: the keys go back to the window at once.
class CEscLeavesMenuBar : public QObject {
 public:
  // The filter is a child of the menu and is deleted with it.
  CEscLeavesMenuBar(QMenu* menu, QMenuBar* bar) : QObject(menu), bar_(bar) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
      QPointer<QMenuBar> bar = bar_;
      // The filter returns false, so the menu handles Esc and closes first. The timer fires after
      // that, and if the bar still has an active item it gets an Esc of its own. The QPointer
      // covers a bar deleted in between.
      QTimer::singleShot(0, bar_, [bar] {
        if (!bar || !bar->activeAction()) return;
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(bar, &esc);
      });
    }
    return false;
  }

 private:
  QMenuBar* bar_;
};

}  // namespace

// Builds the bar afresh from the model, or hides it when there is none. Separators at the top
// level are skipped, and an item without a sub-menu becomes a button that sends its command
// directly.
void TopWidget::RebuildMenu() {
  menuBar->clear();
  if (!menu) {
    menuBar->hide();
    return;
  }
  for (uint32_t i = 0; i < menu->count; ++i) {
    view::TMenuItem& it = menu->items[i];
    if (it.subMenu) {
      QMenu* m = menuBar->addMenu(MenuText(it));
      m->installEventFilter(new CEscLeavesMenuBar(m, menuBar));
      FillMenu(m, it.subMenu, window, false);
    } else if (!it.line) {
      QAction* a = menuBar->addAction(MenuText(it));
      a->setEnabled(it.enabled);
      uint32_t id = it.id;
      vwin::CWindow* w = window;
      QObject::connect(a, &QAction::triggered, [w, id] {
        TopWidget* t = TopOf(w);
        if (t && t->window) vcorei::MenuCommand(t->window, id);
      });
    }
  }
  menuBar->show();
  // Remembering the count stops AfterRound from rebuilding again until the model changes.
  menuChange = menu->changeCount;
  ApplyLook();
}

// Recolours the bar and the menus below it without rebuilding them. The stamp tells AfterRound
// that this look has been applied.
void TopWidget::ApplyLook() {
  lookStamp = vcorei::LookStamp;
  QPalette pal = LookPalette();
  menuBar->setPalette(pal);
  for (QMenu* m : menuBar->findChildren<QMenu*>()) m->setPalette(pal);
}

// Translates a Qt key into key codes made of modifiers, a Windows virtual key and a character
// byte. Writes at most cap codes to out and returns how many; 0 means the key has no meaning for
// the views.
int TranslateKey(int key, Qt::KeyboardModifiers mods, const QByteArray& text, uint32_t* out, int cap) {
  uint32_t m = Modifiers(mods);
  bool keypad = (mods & Qt::KeypadModifier) != 0;
  uint32_t vk = 0, ch = 0;
  bool extended = false;
  // Qt numbers letters and digits by their ASCII values, as the Windows virtual keys do. Keypad
  // digits start at 0x60, so keypad 5 is 0x65, and function keys at 0x70, so F5 is 0x74.
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    vk = static_cast<uint32_t>(key);
  } else if (key >= Qt::Key_0 && key <= Qt::Key_9) {
    vk = keypad ? 0x60u + static_cast<uint32_t>(key - Qt::Key_0) : static_cast<uint32_t>(key);
  } else if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
    vk = 0x70u + static_cast<uint32_t>(key - Qt::Key_F1);
  } else {
    switch (key) {
      case Qt::Key_Tab:
      // Qt reports Shift+Tab as Key_Backtab. Both become the Tab key, and the Shift bit in m tells
      // them apart.
      case Qt::Key_Backtab: vk = 0x09; ch = 0x09; break;
      case Qt::Key_Backspace: vk = 0x08; ch = 0x08; break;
      case Qt::Key_Return: vk = 0x0D; ch = 0x0D; break;
      // Key_Enter is the one on the keypad. It shares its code with Return and differs by the
      // extended flag.
      case Qt::Key_Enter: vk = 0x0D; ch = 0x0D; extended = true; break;
      case Qt::Key_Escape: vk = 0x1B; ch = 0x1B; break;
      case Qt::Key_Space: vk = 0x20; ch = 0x20; break;
      // The navigation keys exist twice on a keyboard. The extended flag marks the separate block,
      // and without it the key came from the keypad.
      case Qt::Key_PageUp: vk = 0x21; extended = !keypad; break;
      case Qt::Key_PageDown: vk = 0x22; extended = !keypad; break;
      case Qt::Key_End: vk = 0x23; extended = !keypad; break;
      case Qt::Key_Home: vk = 0x24; extended = !keypad; break;
      case Qt::Key_Left: vk = 0x25; extended = !keypad; break;
      case Qt::Key_Up: vk = 0x26; extended = !keypad; break;
      case Qt::Key_Right: vk = 0x27; extended = !keypad; break;
      case Qt::Key_Down: vk = 0x28; extended = !keypad; break;
      case Qt::Key_Insert: vk = 0x2D; extended = !keypad; break;
      case Qt::Key_Delete: vk = 0x2E; extended = !keypad; break;
      case Qt::Key_Clear: vk = 0x0C; break;
      case Qt::Key_Shift: vk = 0x10; break;
      case Qt::Key_Control: vk = 0x11; break;
      case Qt::Key_Alt: vk = 0x12; break;
      case Qt::Key_Pause: vk = 0x13; break;
      case Qt::Key_CapsLock: vk = 0x14; break;
      case Qt::Key_Print: vk = 0x2C; extended = true; break;
      case Qt::Key_Menu: vk = 0x5D; extended = true; break;
      case Qt::Key_NumLock: vk = 0x90; extended = true; break;
      case Qt::Key_ScrollLock: vk = 0x91; break;
      // Qt names the symbol typed, while a virtual key names the physical key. Symbols are traced
      // back to their key on a US layout: an asterisk from the main block is the 8 key, 0x38.
      case Qt::Key_Asterisk: vk = keypad ? 0x6A : 0x38; break;
      case Qt::Key_Plus: vk = keypad ? 0x6B : 0xBB; break;
      case Qt::Key_Minus: vk = keypad ? 0x6D : 0xBD; break;
      case Qt::Key_Period: vk = keypad ? 0x6E : 0xBE; break;
      case Qt::Key_Slash: vk = keypad ? 0x6F : 0xBF; extended = keypad; break;
      case Qt::Key_Semicolon:
      case Qt::Key_Colon: vk = 0xBA; break;
      case Qt::Key_Equal: vk = 0xBB; break;
      case Qt::Key_Comma:
      case Qt::Key_Less: vk = 0xBC; break;
      case Qt::Key_Underscore: vk = 0xBD; break;
      case Qt::Key_Greater: vk = 0xBE; break;
      case Qt::Key_Question: vk = 0xBF; break;
      case Qt::Key_QuoteLeft:
      case Qt::Key_AsciiTilde: vk = 0xC0; break;
      case Qt::Key_BracketLeft:
      case Qt::Key_BraceLeft: vk = 0xDB; break;
      case Qt::Key_Backslash:
      case Qt::Key_Bar: vk = 0xDC; break;
      case Qt::Key_BracketRight:
      case Qt::Key_BraceRight: vk = 0xDD; break;
      case Qt::Key_Apostrophe:
      case Qt::Key_QuoteDbl: vk = 0xDE; break;
      case Qt::Key_Exclam: vk = '1'; break;
      case Qt::Key_At: vk = '2'; break;
      case Qt::Key_NumberSign: vk = '3'; break;
      case Qt::Key_Dollar: vk = '4'; break;
      case Qt::Key_Percent: vk = '5'; break;
      case Qt::Key_AsciiCircum: vk = '6'; break;
      case Qt::Key_Ampersand: vk = '7'; break;
      case Qt::Key_ParenLeft: vk = '9'; break;
      case Qt::Key_ParenRight: vk = '0'; break;
      default: break;
    }
  }
  if (extended) m |= vcore::kExtended;
  // The character: control characters for Ctrl with a letter, else the text.
  int n = 0;
  // Ctrl+C gives 0x43 - 0x41 + 1 = 3, the usual control character.
  if ((m & vcore::kCtrl) && vk >= 'A' && vk <= 'Z') {
    ch = vk - 'A' + 1;
  } else if (!ch && !text.isEmpty() && !(m & vcore::kCtrl)) {
    unsigned char c0 = static_cast<unsigned char>(text[0]);
    if (c0 >= 0x20 && c0 != 0x7F) {
      // Every byte of a UTF-8 sequence becomes one key event; the first has the key.
      for (int i = 0; i < text.size() && n < cap; ++i) {
        uint32_t b = static_cast<unsigned char>(text[i]);
        // For "€" the bytes 0xE2, 0x82 and 0xAC give three codes. The later ones have virtual key
        // 0, so the key is not taken for pressed three times.
        out[n++] = (i == 0) ? vcore::KeyCode(m, vk, b) : vcore::KeyCode(m & ~vcore::kExtended, 0, b);
      }
      return n;
    }
  }
  // Keys without a printable text end here. Arrows and function keys have a virtual key and
  // character 0; an unknown key gives no event.
  if (!vk && !ch) return 0;
  if (cap > 0) out[n++] = vcore::KeyCode(m, vk, ch);
  return n;
}

void AfterRound() {
  // Deletes widgets given to deleteLater, but not while a handler is on the stack, since it may
  // belong to the very widget to be deleted. Running before the loop, it also takes them out of
  // gTops.
  if (gInHandler == 0) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (TopWidget* t : gTops) {
    // A rebuild applies the look as well, so the cheaper ApplyLook is needed only when the items
    // are unchanged.
    if (t->window && t->menu && t->menu->changeCount != t->menuChange) t->RebuildMenu();
    else if (t->window && t->menu && t->lookStamp != vcorei::LookStamp) t->ApplyLook();
  }
}

// Maps the layer's pointer numbers to Qt shapes. Numbers without a case, 0 among them, show the
// arrow.
Qt::CursorShape StockShape(uint32_t cursor) {
  switch (cursor) {
    case 7: return Qt::IBeamCursor;
    case 11: return Qt::WaitCursor;
    case 12: return Qt::CrossCursor;
    case 13: return Qt::PointingHandCursor;
    case 14: return Qt::SizeFDiagCursor;
    case 15: return Qt::SizeVerCursor;
    case 16: return Qt::SizeBDiagCursor;
    case 17: return Qt::SizeHorCursor;
    case 18: return Qt::SizeFDiagCursor;  // the lower right corner of a frame
    case 19: return Qt::SizeVerCursor;    // the bottom edge of a frame
    case 20: return Qt::SizeBDiagCursor;  // the lower left corner of a frame
    case 21: return Qt::SizeHorCursor;    // the left edge of a frame
    case 22: return Qt::ClosedHandCursor;
    case 23: return Qt::SplitHCursor;  // a column border or an upright split bar
    case 24: return Qt::SplitVCursor;  // a row border or a lying split bar
    default: return Qt::ArrowCursor;
  }
}

}  // namespace vqt

namespace vbackqt {

using vqt::TopWidget;

// Returns the TopWidget as the peer for the other functions here. It is still hidden, so the flags
// can be set without a visible window being recreated.
void* CreateTopWindow(vwin::CWindow* window) {
  auto* t = new TopWidget(window);
  t->setWindowTitle(QString::fromUtf8(window->title));
  Qt::WindowFlags f = Qt::Window;
  // This assignment replaces the flags, so it has to come before the hints that are added with |=.
  if (window->style & vwin::wsToolCaption) f = Qt::Tool;
  if (window->style & vwin::wsStayInFront) f |= Qt::WindowStaysOnTopHint;
  // With neither box wanted, the explicit hints leave just a title and a close button. Otherwise
  // the boxes are added one by one below.
  if (!(window->style & vwin::wsMaximizeBox) && !(window->style & vwin::wsMinimizeBox))
    f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
  if (window->style & vwin::wsMaximizeBox) f |= Qt::WindowMaximizeButtonHint;
  if (window->style & vwin::wsMinimizeBox) f |= Qt::WindowMinimizeButtonHint;
  t->setWindowFlags(f);
  return t;
}

void DestroyTopWindow(void* peer) {
  auto* t = static_cast<TopWidget*>(peer);
  // Cleared before hide(), because hiding can cause activation and state events that must not
  // reach a window being destroyed. deleteLater is used as the call may come from one of this
  // widget's own handlers.
  t->window = nullptr;
  t->menu = nullptr;
  t->hide();
  t->deleteLater();
}

void ShowTopWindow(void* peer, BOOLEAN visible) {
  auto* t = static_cast<TopWidget*>(peer);
  if (visible) {
    // Showing a window that is already visible changes nothing and causes no repaint.
    if (!t->isVisible()) {
      t->show();
      // Showing a parentless widget drops the transient parent set before.
      if (t->transientOwner && t->windowHandle() && t->transientOwner->windowHandle())
        t->windowHandle()->setTransientParent(t->transientOwner->windowHandle());
      t->canvas->EnsureImage();
      // Everything is marked pending, so a window shown again does not present the picture from
      // before it was hidden.
      t->canvas->needPaint = QRegion(0, 0, t->canvas->width(), t->canvas->height());
      t->canvas->update();
    }
  } else {
    t->hide();
  }
}

void SetTopWindowGeometry(void* peer, const vcom::CRect& client) {
  auto* t = static_cast<TopWidget*>(peer);
  // Qt can send the move and resize events from within setGeometry, and the flag keeps them from
  // being reported back. Width and height are at least 1.
  t->applying = true;
  t->setGeometry(client.left, client.top, client.width > 1 ? client.width : 1,
                 client.height > 1 ? client.height : 1);
  t->applying = false;
  t->canvas->EnsureImage();
}

void SetTopWindowTitle(void* peer, const char* title) {
  static_cast<TopWidget*>(peer)->setWindowTitle(QString::fromUtf8(title));
}

void SetTopWindowIcon(void* peer, const vgr::TIcon* icon) {
  if (icon) static_cast<TopWidget*>(peer)->setWindowIcon(QIcon(QPixmap::fromImage(vqt::IconImage(icon))));
}

void SetTopWindowState(void* peer, uint32_t state) {
  auto* t = static_cast<TopWidget*>(peer);
  if (state & view::vsMaximized) {
    t->setWindowState(Qt::WindowMaximized);
  } else if (state & view::vsMinimized) {
    t->setWindowState(Qt::WindowMinimized);
  } else {
    t->setWindowState(Qt::WindowNoState);
  }
}

void SetTopWindowMinSize(void* peer, int32_t w, int32_t h) {
  static_cast<TopWidget*>(peer)->setMinimumSize(w > 0 ? w : 0, h > 0 ? h : 0);
}

void SetTopWindowEnabled(void* peer, BOOLEAN enabled) { static_cast<TopWidget*>(peer)->setEnabled(enabled); }

void SetTopWindowOpacity(void* peer, double opacity) {
  static_cast<TopWidget*>(peer)->setWindowOpacity(opacity);
}

void ActivateTopWindow(void* peer) {
  auto* t = static_cast<TopWidget*>(peer);
  // A hidden window is left alone; activating does not show it.
  if (t->isVisible()) {
    t->raise();
    t->activateWindow();
  }
}

void SetTopWindowOwner(void* peer, void* ownerPeer) {
  auto* t = static_cast<TopWidget*>(peer);
  auto* o = static_cast<TopWidget*>(ownerPeer);
  // A dialog: no minimise or maximise box, and the window manager keeps it
  // above its owner, so a click on the owner cannot hide it.
  if (!t->isVisible()) {
    Qt::WindowFlags f = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if (t->windowFlags() & Qt::WindowStaysOnTopHint) f |= Qt::WindowStaysOnTopHint;
    if (t->windowFlags() != f) t->setWindowFlags(f);
    // With an owner the dialog blocks that window and the ones above it; without one it blocks the
    // whole application.
    t->setWindowModality(o ? Qt::WindowModal : Qt::ApplicationModal);
  }
  // winId() forces the native window into being. Until then windowHandle() may be null and there
  // is nothing to attach the owner to.
  t->winId();
  if (o) o->winId();
  if (QWindow* h = t->windowHandle()) h->setTransientParent(o ? o->windowHandle() : nullptr);
}

void SetTopWindowTransient(void* peer, void* ownerPeer) {
  auto* t = static_cast<TopWidget*>(peer);
  auto* o = static_cast<TopWidget*>(ownerPeer);
  // WM_TRANSIENT_FOR: the window manager keeps it in front of its owner only.
  // X11 carries it for utility windows, not for plain ones.
  t->transientOwner = o;
  // Only a plain window changes its type; dialogs and tool windows keep theirs. setWindowFlags
  // hides the widget, so one that was visible is shown again.
  if (o && (t->windowFlags() & Qt::WindowType_Mask) == Qt::Window) {
    const bool shown = t->isVisible();
    t->setWindowFlags((t->windowFlags() & ~Qt::WindowType_Mask) | Qt::Tool);
    if (shown) t->show();
  }
  t->winId();
  if (o) o->winId();
  if (QWindow* h = t->windowHandle()) h->setTransientParent(o ? o->windowHandle() : nullptr);
}

void UpdateTopWindowMenu(void* peer, view::CMenuBar* menu) {
  auto* t = static_cast<TopWidget*>(peer);
  // Stored first, because RebuildMenu reads it. A null menu hides the bar.
  t->menu = menu;
  t->RebuildMenu();
}

int32_t MenuBarHeight(void* peer) {
  auto* t = static_cast<TopWidget*>(peer);
  if (!t->menu) return 0;
  // The size hint is available before the bar has been laid out or shown; HeightOfMenu steps in
  // when it is not positive.
  int h = t->menuBar->sizeHint().height();
  return h > 0 ? h : vcore::HeightOfMenu;
}

void InvalidateTop(void* peer, const vcom::CRect& r) {
  auto* t = static_cast<TopWidget*>(peer);
  QRect q(r.left, r.top, r.width, r.height);
  // needPaint tells the views what to redraw, while update() asks Qt for the paint event that does
  // it. Both are needed: update() by itself would copy the old pixels again.
  t->canvas->needPaint += q;
  t->canvas->update(q);
}

// Marks nothing as pending. It asks for a paint event, which copies this area from the image after
// painting whatever was already pending.
void FlushTop(void* peer, const vcom::CRect& r) {
  static_cast<TopWidget*>(peer)->canvas->update(QRect(r.left, r.top, r.width, r.height));
}

// Moves the pixels of an area within the image by (dx, dy). The strip uncovered by the move keeps
// its old pixels and is not marked here, so the caller has to invalidate it.
void ScrollTop(void* peer, const vcom::CRect& r, int32_t dx, int32_t dy) {
  auto* t = static_cast<TopWidget*>(peer);
  t->canvas->EnsureImage();
  QRect area(r.left, r.top, r.width, r.height);
  // Copied out first, because source and target overlap in the same image.
  QImage part = t->canvas->image.copy(t->canvas->DeviceRect(area));
  part.setDevicePixelRatio(t->canvas->image.devicePixelRatio());
  {
    QPainter p(&t->canvas->image);
    p.setClipRect(area);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(area.topLeft() + QPoint(dx, dy), part);
  }
  // Pending repaints move with the pixels.
  QRegion moved = t->canvas->needPaint.intersected(area).translated(dx, dy).intersected(area);
  // With an area of rows 0 to 100 and dy = -10, pending rows 50 to 60 become rows 40 to 50. Parts
  // moved out of the area are dropped, and pending regions outside it stay where they were.
  t->canvas->needPaint = t->canvas->needPaint.subtracted(area).united(moved);
  t->canvas->update(area);
}

// The context is created anew for each call and passes to the caller. It draws into the canvas
// image directly, so the peer must outlive it.
vgr::CDeviceContext* CanvasDC(void* peer) {
  auto* t = static_cast<TopWidget*>(peer);
  t->canvas->EnsureImage();
  return new vqt::CQtDC(&t->canvas->image);
}

void CaptureMouse(void* peer, BOOLEAN on) {
  auto* t = static_cast<TopWidget*>(peer);
  // Qt can grab the mouse only for a visible widget.
  if (!t->isVisible()) return;
  if (on) {
    t->canvas->grabMouse();
  } else {
    t->canvas->releaseMouse();
  }
}

void SetCursorShape(uint32_t cursor) {
  const Qt::CursorShape s = vqt::StockShape(cursor);
  // The pointer belongs to the whole layer, so every window gets it; TopWidget's constructor gives
  // it to windows opened later.
  for (TopWidget* t : vqt::Tops()) t->canvas->setCursor(s);
  vqt::LogPointer(cursor);
}

// The origin is the canvas corner, below the menu bar, not the corner of the window.
vcom::TPoint CanvasToScreen(void* peer, vcom::TPoint p) {
  QPoint q = static_cast<TopWidget*>(peer)->canvas->mapToGlobal(QPoint(p.x, p.y));
  return vcom::TPoint{q.x(), q.y()};
}

vcom::TPoint ScreenToCanvas(void* peer, vcom::TPoint p) {
  QPoint q = static_cast<TopWidget*>(peer)->canvas->mapFromGlobal(QPoint(p.x, p.y));
  return vcom::TPoint{q.x(), q.y()};
}

void SetMouseClip(int32_t, int32_t, int32_t, int32_t) {
  // Confining the pointer is not offered to applications by X11 or Wayland
  // window systems through Qt; drags clamp positions themselves.
}

uint32_t PopUpMenu(view::CPopUpMenu* menu, int32_t x, int32_t y) {
  if (!menu || !menu->count) return 0;
  vqt::ColorMenu qm;
  qm.setPalette(vqt::LookPalette());
  vqt::FillMenuForPopup(&qm, menu);
  // exec takes screen coordinates and runs its own event loop until the menu closes. Dismissing it
  // gives no action and so 0, which means an item with id 0 looks the same as no choice.
  QAction* a = qm.exec(QPoint(x, y));
  return a ? a->data().toUInt() : 0;
}

}  // namespace vbackqt
