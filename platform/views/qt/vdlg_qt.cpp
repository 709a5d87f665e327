// The GUI side of the standard dialogs and tray balloons: Qt's own dialogs.
#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontDialog>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "views/vcore.h"
#include "views/vdlg.h"
#include "views/vstock.h"

namespace {

// The cast gives null both without an application object and for a plain QCoreApplication, which
// cannot show widgets.
bool HaveGui() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// Headless platforms have nobody to answer a modal dialog: it would wait forever.
bool Headless() {
  QString p = QGuiApplication::platformName();
  return p == QLatin1String("offscreen") || p == QLatin1String("minimal");
}

QWidget* Parent() { return QApplication::activeWindow(); }

// False when the path does not fit: it is refused, never cut.
bool CopyOut(const QString& s, uint32_t high, char* out) {
  // The size is compared in UTF-8 bytes, not characters. A path of exactly high bytes still fits,
  // with its zero at out[high], so the buffer needs high + 1 bytes.
  QByteArray b = s.toUtf8();
  if (uint64_t(b.size()) > high) return false;
  memcpy(out, b.constData(), size_t(b.size()));
  out[b.size()] = 0;
  return true;
}

// Builds Qt's filter string, one "description (patterns)" entry for each mask, joined by ";;". Qt
// separates patterns with spaces, so "*.jpg;*.png" becomes "*.jpg *.png". Show splits the same
// string again to find the number of the chosen filter.
QString Filters(vlist::CList* masks) {
  QStringList list;
  if (masks) {
    vdlg::CFileMaskElem* e = nullptr;
    for (BOOLEAN ok = masks->GetFirst(&e); ok; ok = masks->GetNext(&e)) {
      QString m = QString::fromUtf8(e->mask).replace(';', ' ');
      list << QString::fromUtf8(e->description) + " (" + m + ")";
    }
  }
  return list.join(";;");
}

uint32_t MessageBox(vdlg::TDialogRequest* r) {
  QMessageBox box(Parent());
  // A dialog: a close box, no minimise or maximise.
  box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  box.setWindowTitle(QString::fromUtf8(r->caption));
  QStringList lines;
  for (const char* l : r->lines)
    if (l && *l) lines << QString::fromUtf8(l);
  box.setText(lines.join('\n'));
  // The framework's message glyphs become the desktop style's own icons.
  QMessageBox::Icon standard = QMessageBox::NoIcon;
  // Stock icons are recognised by pointer, not by their pixels. The test of r->icon keeps a
  // request without an icon from matching a stock entry that is null itself.
  if (r->icon && (r->icon == vstock::piInfo || r->icon == vstock::piInfo32)) standard = QMessageBox::Information;
  if (r->icon && (r->icon == vstock::piQMarkBlue || r->icon == vstock::piQMarkBlue32)) standard = QMessageBox::Question;
  if (r->icon && (r->icon == vstock::piEMarkRed || r->icon == vstock::piEMarkRed32)) standard = QMessageBox::Warning;
  if (r->icon && (r->icon == vstock::piStop || r->icon == vstock::giStop)) standard = QMessageBox::Critical;
  if (standard != QMessageBox::NoIcon) {
    box.setIcon(standard);
  } else if (r->icon && r->icon->pixels && r->icon->width > 0 && r->icon->height > 0) {
    // The image refers to the caller's pixels, taken as rows without padding; copy() gives it data
    // of its own before the pixmap is made.
    QImage img(reinterpret_cast<const uchar*>(r->icon->pixels), r->icon->width, r->icon->height,
               QImage::Format_ARGB32);
    box.setIconPixmap(QPixmap::fromImage(img.copy()));
  }
  uint32_t answers[4];
  uint32_t n = vdlg::ButtonAnswers(r->buttons, answers);
  // buttons[i] belongs to answers[i]; the clicked button is turned back into an answer through
  // this pairing.
  QAbstractButton* buttons[4] = {};
  for (uint32_t i = 0; i < n; ++i) {
    // Qt has no standard button for this answer, so it gets a button with its own text.
    if (answers[i] == vdlg::anNoForAll) {
      buttons[i] = box.addButton(QString::fromUtf8(vdlg_::_NoForAll), QMessageBox::NoRole);
      continue;
    }
    QMessageBox::StandardButton b = answers[i] == vdlg::anOK       ? QMessageBox::Ok
                                    : answers[i] == vdlg::anCancel ? QMessageBox::Cancel
                                    : answers[i] == vdlg::anYes    ? QMessageBox::Yes
                                                                   : QMessageBox::No;
    buttons[i] = box.addButton(b);
  }
  // defaultButton counts from 1. Zero, or a number beyond n, leaves the choice of default to Qt.
  if (r->defaultButton >= 1 && r->defaultButton <= n)
    box.setDefaultButton(static_cast<QPushButton*>(buttons[r->defaultButton - 1]));
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  for (uint32_t i = 0; i < n; ++i)
    if (clicked == buttons[i]) return answers[i];
  // Reached when the clicked button is none of ours. A box with a single button can mean nothing
  // but its acknowledgement, so it counts as OK, and the others count as cancelled.
  return n == 1 ? vdlg::anOK : vdlg::anCancel;
}

// An empty path gives no proposal, and a folder is returned as it is. Any other path is returned
// whole, with its last part also put in name if the caller asks for it.
QString StartDir(const char* path, QString* name) {
  QString p = QString::fromUtf8(path);
  QFileInfo fi(p);
  if (p.isEmpty()) return QString();
  if (fi.isDir()) return p;
  if (name) *name = fi.fileName();
  return p;  // Qt takes a path with a file name as the proposal
}

// A return of 0 means no dialog was shown. A return of 1 means the request was dealt with and
// *answer holds the outcome, and a cancel is such an outcome too.
BOOLEAN Show(vdlg::TDialogRequest* r, uint32_t* answer) {
  if (!HaveGui()) return 0;
  if (Headless()) {
    // Message boxes leave a trace in the output, so that a run without a screen shows what would
    // have been asked.
    if (r->kind == vdlg::dkMessageBox) {
      char line[900];
      snprintf(line, sizeof line, "%s: %s %s %s", r->caption, r->lines[0], r->lines[1], r->lines[2]);
      vcore::OutputStr("message box (headless, default answer)", line);
    }
    return 0;
  }
  QString title = QString::fromUtf8(r->caption);
  *answer = vdlg::anCancel;
  switch (r->kind) {
    case vdlg::dkMessageBox: *answer = MessageBox(r); return 1;
    case vdlg::dkOpenFile:
    case vdlg::dkSaveFile: {
      QString selected;
      QString start = StartDir(r->path, nullptr);
      QFileDialog::Options opts;
      // Bit 0 of flags asks for the overwrite question; without it Qt's own prompt is switched
      // off.
      if (r->kind == vdlg::dkSaveFile && !(r->flags & 1)) opts |= QFileDialog::DontConfirmOverwrite;
      QString chosen = r->kind == vdlg::dkOpenFile
                           ? QFileDialog::getOpenFileName(Parent(), title, start, Filters(r->masks), &selected, opts)
                           : QFileDialog::getSaveFileName(Parent(), title, start, Filters(r->masks), &selected, opts);
      if (chosen.isEmpty()) return 1;
      // A path that is too long leaves *answer at anCancel and the caller's buffer as it was.
      if (!CopyOut(chosen, r->pathHigh, r->path)) return 1;
      // Filter numbers count from 1: the second filter is found at i = 1 and reported as 2. A
      // filter that is not found is reported as 1.
      if (r->filterIndex) {
        QStringList all = Filters(r->masks).split(";;");
        int i = all.indexOf(selected);
        *r->filterIndex = i >= 0 ? uint32_t(i + 1) : 1;
      }
      *answer = vdlg::anOK;
      return 1;
    }
    case vdlg::dkMultipleFiles: {
      QStringList files = QFileDialog::getOpenFileNames(Parent(), title, StartDir(r->path, nullptr),
                                                        Filters(r->masks));
      if (files.isEmpty()) return 1;
      // folder NUL name NUL ... NUL
      QByteArray out = QFileInfo(files[0]).absolutePath().toUtf8();
      out.append('\0');
      // Offset of the first name behind the folder. For "/a" with x.txt and y.txt the bytes are
      // "/a", zero, "x.txt", zero, "y.txt", zero, zero, and first is 3.
      uint32_t first = uint32_t(out.size());
      for (const QString& f : files) {
        out.append(QFileInfo(f).fileName().toUtf8());
        out.append('\0');
      }
      out.append('\0');
      // The sum is made in 64 bits so that the largest pathHigh does not wrap to 0.
      if (uint64_t(out.size()) > uint64_t(r->pathHigh) + 1) return 1;  // does not fit: cancelled
      memcpy(r->path, out.constData(), size_t(out.size()));
      // For this kind filterIndex carries the byte offset of the first name, not a filter number.
      if (r->filterIndex) *r->filterIndex = first;
      *answer = vdlg::anOK;
      return 1;
    }
    case vdlg::dkFolder: {
      QString dir = QFileDialog::getExistingDirectory(Parent(), title, QString::fromUtf8(r->path));
      if (dir.isEmpty()) return 1;
      if (!CopyOut(dir, r->pathHigh, r->path)) return 1;
      *answer = vdlg::anOK;
      return 1;
    }
    case vdlg::dkFont: {
      QFont start(QString::fromUtf8(r->font->lfFaceName));
      // Both signs of lfHeight are taken as the same pixel size, and 0 keeps Qt's default size.
      if (r->font->lfHeight) start.setPixelSize(r->font->lfHeight < 0 ? -r->font->lfHeight : r->font->lfHeight);
      // Weights are reduced to two steps: 600 and above is bold, the rest normal. The result below
      // is written as 700 or 400 to match.
      start.setWeight(QFont::Weight(r->font->lfWeight >= 600 ? QFont::Bold : QFont::Normal));
      start.setItalic(r->font->lfItalic != 0);
      bool ok = false;
      QFont f = QFontDialog::getFont(&ok, start, Parent(), title);
      if (!ok) return 1;
      snprintf(r->font->lfFaceName, sizeof r->font->lfFaceName, "%s", f.family().toUtf8().constData());
      // pixelSize() is -1 for a font chosen in points, which is then converted at 96 dpi: 12 pt
      // gives 12 * 96 / 72 = 16 pixels.
      int px = f.pixelSize() > 0 ? f.pixelSize() : int(f.pointSizeF() * 96.0 / 72.0 + 0.5);
      // A negative lfHeight stands for the character height without the internal leading, as in a
      // Windows LOGFONT.
      r->font->lfHeight = -px;
      r->font->lfWeight = f.bold() ? 700 : 400;
      r->font->lfItalic = f.italic() ? 1 : 0;
      r->font->lfUnderline = f.underline() ? 1 : 0;
      r->font->lfStrikeOut = f.strikeOut() ? 1 : 0;
      *answer = vdlg::anOK;
      return 1;
    }
    case vdlg::dkColor: {
      // The colour is packed with red in the low byte, so 0x0000FF is pure red; the result is
      // packed back the same way.
      uint32_t c = *r->color;
      QColor q = QColorDialog::getColor(QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)),
                                        Parent(), title);
      // An invalid colour is Qt's sign of a cancel; the caller's colour stays untouched.
      if (!q.isValid()) return 1;
      *r->color = uint32_t(q.red()) | (uint32_t(q.green()) << 8) | (uint32_t(q.blue()) << 16);
      *answer = vdlg::anOK;
      return 1;
    }
  }
  return 0;
}

QSystemTrayIcon* gTray = nullptr;
QTimer* gTrayTimer = nullptr;  // takes the entry away once the balloon's time is up

// Callers may be on any thread; the tray icon lives on the GUI thread.
template <class F>
void OnGuiThread(F f) {
  // On the GUI thread f has run when this returns. From another thread it is queued and runs
  // later, so f must hold copies of what it needs, not pointers into the caller's data.
  if (QThread::currentThread() == qApp->thread())
    f();
  else
    QMetaObject::invokeMethod(qApp, f, Qt::QueuedConnection);
}

void HideTray() {
  if (gTrayTimer) gTrayTimer->stop();
  if (gTray) gTray->hide();
}

BOOLEAN Balloon(const char* title, const char* text, uint32_t iconKind, uint32_t timeout) {
  if (!HaveGui() || !QSystemTrayIcon::isSystemTrayAvailable()) return 0;
  // Converted before the hand-over, because the caller's strings may be gone when a queued call
  // runs.
  const QString t = QString::fromUtf8(title), m = QString::fromUtf8(text);
  // A timeout of 0 stands for ten seconds.
  const int ms = int(timeout ? timeout : 10000);
  const QSystemTrayIcon::MessageIcon icon = iconKind == 1   ? QSystemTrayIcon::Information
                                            : iconKind == 2 ? QSystemTrayIcon::Warning
                                            : iconKind == 3 ? QSystemTrayIcon::Critical
                                                            : QSystemTrayIcon::NoIcon;
  OnGuiThread([t, m, ms, icon] {
    // The icon and its timer are made together on the first balloon and then reused, so one test
    // covers both. The application object owns them.
    if (!gTray) {
      gTray = new QSystemTrayIcon(qApp->windowIcon(), qApp);
      gTrayTimer = new QTimer(qApp);
      gTrayTimer->setSingleShot(true);
      QObject::connect(gTrayTimer, &QTimer::timeout, [] { HideTray(); });
      QObject::connect(gTray, &QSystemTrayIcon::messageClicked, [] { HideTray(); });
    }
    gTray->show();
    gTray->showMessage(t, m, icon, ms);
    // Starting a running timer restarts it, so a second balloon gets its full time instead of what
    // the first had left.
    gTrayTimer->start(ms);
  });
  // Tells that the balloon was handed over; from another thread it may not be on the screen yet.
  return 1;
}

void RemoveTray() {
  if (!HaveGui()) return;
  OnGuiThread([] { HideTray(); });
}

const vdlg::TDialogBackend kBackend = {Show};
const vdlg::TBalloonBackend kBalloon = {Balloon, RemoveTray};

struct Register {
  Register() {
    vdlg::SetDialogBackend(&kBackend);
    vdlg::SetBalloonBackend(&kBalloon);
  }
} gRegister;

}  // namespace
