// Top-level window widgets of the Qt backend.
#pragma once

#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QRegion>
#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

#include "views/view.h"
#include "views/vwin.h"

namespace vqt {

class TopWidget;

class Canvas : public QWidget {
 public:
  TopWidget* top;
  QImage image;       // what the views painted
  QRegion needPaint;  // where the views must paint again (logical pixels)
  uint32_t paintRounds = 0;  // paints done, for tests
  uint64_t paintedArea = 0;  // logical pixels repainted, for tests

  explicit Canvas(TopWidget* top);
  void EnsureImage();
  QRect DeviceRect(const QRect& logical) const;  // in image pixels
  void PaintPending();
  void DropAt(int x, int y, uint32_t kind, const std::string& payload);
  void Deliver(vcore::TEvent* e);

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* k) override;
  void keyReleaseEvent(QKeyEvent* k) override;
  void mousePressEvent(QMouseEvent* m) override;
  void mouseDoubleClickEvent(QMouseEvent* m) override;
  void mouseReleaseEvent(QMouseEvent* m) override;
  void mouseMoveEvent(QMouseEvent* m) override;
  void wheelEvent(QWheelEvent* w) override;
  void dragEnterEvent(QDragEnterEvent* d) override;
  void dropEvent(QDropEvent* d) override;

 private:
  void MouseEvent(QMouseEvent* m, uint32_t type, uint8_t click);
};

class TopWidget : public QWidget {
 public:
  vwin::CWindow* window;
  QMenuBar* menuBar;
  Canvas* canvas;
  view::CMenuBar* menu = nullptr;
  uint32_t menuChange = 0;
  uint32_t lookStamp = 0;  // the look the menu bar was given
  bool applying = false;
  QPointer<TopWidget> transientOwner;  // kept in front of it (set again once shown)

  explicit TopWidget(vwin::CWindow* w);
  ~TopWidget() override;
  void RebuildMenu();
  // The menu bar and its menus take the layer's look.
  void ApplyLook();
  void GeometryToCore();

 protected:
  void moveEvent(QMoveEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
};

TopWidget* TopOf(vwin::CWindow* w);
const std::vector<TopWidget*>& Tops();
// Each stock pointer set, with the windows that showed it then (tests read it
// through vtest, so a pointer shown only inside a short job is still seen).
struct PointerChange {
  uint32_t pointer;
  std::vector<vwin::CWindow*> windows;
};
std::vector<PointerChange>& PointerLog();
void LogPointer(uint32_t pointer);
// The Qt pointer shape of a stock mouse pointer number.
Qt::CursorShape StockShape(uint32_t cursor);
void FillMenuForPopup(QMenu* qm, view::CAbstractMenu* model);
// Qt key to key codes (one per UTF-8 byte of typed text); returns the count.
int TranslateKey(int key, Qt::KeyboardModifiers mods, const QByteArray& text, uint32_t* out, int cap);

}  // namespace vqt
