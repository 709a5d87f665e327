// The desktop clipboard through QClipboard, hooked to the platform layer's
// clipboard store: opening the clipboard fetches what another program put
// there, closing it after a change publishes the store.
#include <QApplication>
#include <QByteArray>
#include <QClipboard>
#include <QMimeData>
#include <QThread>

#include <unistd.h>

#include "views/vclip.h"
#include "win/clipboard.h"

namespace {

// Mirrors a process-local clipboard store to and from the desktop clipboard through two callbacks,
// Fetch and Publish, which share the store and one owner tag. Publish marks its data with this
// process's id, and Fetch skips data with that mark, so the program's own formats are not reloaded
// from their converted copies. Both callbacks do nothing outside the GUI thread or without a
// QApplication.
const char kOwnerMime[] = "application/x-tavo-owner";

QClipboard* Board() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
  if (QThread::currentThread() != qApp->thread()) return nullptr;  // worker threads see the store
  return QGuiApplication::clipboard();
}

QByteArray OwnerTag() { return QByteArray::number(qint64(getpid())); }

QString Mime(uint32_t format) {
  char mime[300];
  if (!vclip::GetFormatMime(format, sizeof mime - 1, mime)) return QString();
  return QString::fromLatin1(mime);
}

void Publish(void*) {
  QClipboard* cb = Board();
  if (!cb) return;
  auto* m = new QMimeData;
  m->setData(kOwnerMime, OwnerTag());
  UINT n = WinClipboardStoreCount();
  for (UINT i = 0; i < n; ++i) {
    UINT f = 0;
    const void* d = nullptr;
    SIZE_T size = 0;
    if (!WinClipboardStoreGet(i, &f, &d, &size)) continue;
    if (f == CF_TEXT) {
      QByteArray b(static_cast<const char*>(d), qsizetype(size));
      int end = b.indexOf('\0');
      if (end >= 0) b.truncate(end);
      m->setText(QString::fromUtf8(b));
    } else if (f == CF_UNICODETEXT) {
      // CF_TEXT wins whatever the store's order: it overwrites text set here, and this check keeps
      // text it set earlier.
      if (!m->hasText()) {
        const char16_t* w = static_cast<const char16_t*>(d);
        qsizetype units = qsizetype(size / 2);
        while (units > 0 && w[units - 1] == 0) --units;
        m->setText(QString::fromUtf16(w, units));
      }
    } else {
      QString mime = Mime(f);
      if (!mime.isEmpty()) m->setData(mime, QByteArray(static_cast<const char*>(d), qsizetype(size)));
    }
  }
  // QClipboard takes ownership of the object, so it is not deleted here.
  cb->setMimeData(m);
}

void Fetch(void*) {
  QClipboard* cb = Board();
  if (!cb) return;
  const QMimeData* m = cb->mimeData();
  if (!m || m->data(kOwnerMime) == OwnerTag()) return;  // ours: the store already has it
  if (m->formats().isEmpty()) return;
  // Cleared only after the early returns, so an empty or own clipboard leaves the store as it was.
  WinClipboardStoreClear();
  if (m->hasText()) {
    QByteArray b = m->text().toUtf8();
    // The stored size counts this terminator: "abc" is put as 4 bytes.
    b.append('\0');
    WinClipboardStorePut(CF_TEXT, b.constData(), SIZE_T(b.size()));
  }
  for (const QString& f : m->formats()) {
    if (!f.startsWith(QLatin1String("application/x-tavo-")) || f == QLatin1String(kOwnerMime)) continue;
    // a registered format whose MIME type this is; else register the name
    UINT format = 0;
    char name[256];
    // Stops at the first number with no name, which relies on formats being numbered without gaps.
    for (UINT c = vclip::cfFirstPrivate; c < vclip::cfFirstPrivate + 4096; ++c) {
      if (GetClipboardFormatNameA(c, name, sizeof name) <= 0) break;
      if (Mime(c) == f) {
        format = c;
        break;
      }
    }
    // 19 is the length of the prefix, so application/x-tavo-foo registers as foo.
    if (!format) format = RegisterClipboardFormatA(f.mid(19).toUtf8().constData());
    if (!format) continue;
    QByteArray data = m->data(f);
    WinClipboardStorePut(format, data.constData(), SIZE_T(data.size()));
  }
}

const WinClipboardHook kHook = {nullptr, Fetch, Publish};

struct Register {
  Register() { WinSetClipboardHook(&kHook); }
} gRegister;

}  // namespace
