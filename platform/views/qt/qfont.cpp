// Fonts: LOGFONT records made into QFonts, metrics from QFontMetrics.
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QRect>

#include <cstring>
#include <strings.h>

#include "qtinternal.h"
#include "vbackend.h"

namespace vqt {

namespace {

// Turns LOGFONT records into QFonts and measures text with them. MakeFont chooses a family, size
// and weight, stores the QFont in f->backend and caches its metrics in the record; FreeFont
// deletes it again. The measuring functions reach their QFont through FontOf, so they also work
// for a record without a backend. Strings come as UTF-8 with a byte limit and end earlier at a
// zero byte. The family lookups and the fallback font are made on first use and kept for the rest
// of the process.
QString MonoFamily() {
  static QString fam;
  if (fam.isEmpty()) {
    const QStringList have = QFontDatabase::families();
    for (const char* f : {"Liberation Mono", "DejaVu Sans Mono", "Noto Mono", "FreeMono"}) {
      if (have.contains(QString::fromLatin1(f))) {
        fam = QString::fromLatin1(f);
        break;
      }
    }
    if (fam.isEmpty()) fam = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
  }
  return fam;
}

QString SansFamily() {
  static QString fam;
  if (fam.isEmpty()) {
    const QStringList have = QFontDatabase::families();
    for (const char* f : {"DejaVu Sans", "Liberation Sans", "Noto Sans"}) {
      if (have.contains(QString::fromLatin1(f))) {
        fam = QString::fromLatin1(f);
        break;
      }
    }
    if (fam.isEmpty()) fam = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  }
  return fam;
}

QFont* gFallback = nullptr;

}  // namespace

// Tries the font's own QFont, then the default font's, then a 12 pixel sans font created once and
// kept. The result is borrowed, so callers must not delete it.
QFont* FontOf(vfont::TFont* f) {
  if (f && f->backend) return static_cast<QFont*>(f->backend);
  if (vfont::DefaultFont && vfont::DefaultFont->backend) return static_cast<QFont*>(vfont::DefaultFont->backend);
  if (!gFallback) {
    gFallback = new QFont(SansFamily());
    gFallback->setPixelSize(12);
  }
  return gFallback;
}

}  // namespace vqt

namespace vbackqt {

BOOLEAN MakeFont(vfont::TFont* f) {
  const LOGFONTA& l = f->log;
  QString face = QString::fromUtf8(l.lfFaceName, static_cast<qsizetype>(strnlen(l.lfFaceName, LF_FACESIZE)));
  QString family;
  // The low two bits hold the pitch, where 1 is FIXED_PITCH, and the high four bits the family,
  // where 0x30 is FF_MODERN.
  bool mono = (l.lfPitchAndFamily & 0x3) == 1 || (l.lfPitchAndFamily & 0xF0) == 0x30;
  // These four names go to the substitute family before the installed ones are looked at, so an
  // installed Courier New is not used here.
  if (strcasecmp(l.lfFaceName, "Courier") == 0 || strcasecmp(l.lfFaceName, "Courier New") == 0 ||
      strcasecmp(l.lfFaceName, "Consolas") == 0 || strcasecmp(l.lfFaceName, "Lucida Console") == 0) {
    family = vqt::MonoFamily();
  } else if (!face.isEmpty() && QFontDatabase::families().contains(face, Qt::CaseInsensitive)) {
    family = face;
  } else {
    family = mono ? vqt::MonoFamily() : vqt::SansFamily();
  }
  auto* q = new QFont(family);
  int px;
  // A negative height is the character height itself: -13 gives 13 pixels. A positive 16 gives 64
  // / 5 = 12, and 1 gives 0, which is raised to 1 below because Qt rejects a pixel size of 0.
  if (l.lfHeight < 0) {
    px = -l.lfHeight;
  } else if (l.lfHeight > 0) {
    px = l.lfHeight * 4 / 5;  // a cell height: the character is about four fifths of it
  } else {
    px = 12;
  }
  if (px < 1) px = 1;
  q->setPixelSize(px);
  // Weight 0 means no preference and becomes 400, the normal weight.
  int weight = l.lfWeight ? static_cast<int>(l.lfWeight) : 400;
  if (weight < 100) weight = 100;
  if (weight > 900) weight = 900;
  q->setWeight(static_cast<QFont::Weight>(weight));
  q->setItalic(l.lfItalic != 0);
  q->setUnderline(l.lfUnderline != 0);
  q->setStrikeOut(l.lfStrikeOut != 0);
  if (mono || family == vqt::MonoFamily()) q->setStyleHint(QFont::Monospace);
  q->setKerning(false);
  QFontMetrics fm(*q);
  f->ascent = fm.ascent();
  f->descent = fm.descent();
  f->height = fm.height();
  f->avgWidth = fm.averageCharWidth();
  f->pixelSize = px;
  // QFontInfo describes the font Qt really matched, not the one asked for. TextWidth and CharWidth
  // choose their cell arithmetic by this flag.
  f->fixedPitch = QFontInfo(*q).fixedPitch();
  f->backend = q;
  return 1;
}

// Clearing the pointer makes a later FontOf fall back instead of using the deleted font.
void FreeFont(vfont::TFont* f) {
  delete static_cast<QFont*>(f->backend);
  f->backend = nullptr;
}

int32_t TextWidth(vfont::TFont* f, uint32_t count, const char* text) {
  QFontMetrics fm(*vqt::FontOf(f));
  QString s = QString::fromUtf8(text, static_cast<qsizetype>(strnlen(text, count)));
  if (f && f->fixedPitch) {
    // Monospace: whole cells, so that columns times the cell width is exact.
    int32_t cell = fm.horizontalAdvance(QLatin1Char(' ')), x = 0;
    // A surrogate pair counts as one cell, because its low half is skipped. With a cell of 7, a
    // tab at x = 21 moves to (21 / 56 + 1) * 56 = 56.
    for (int i = 0; i < s.size(); ++i) {
      if (s[i].isLowSurrogate()) continue;
      x = s[i] == QLatin1Char('\t') && cell > 0 ? (x / (cell * 8) + 1) * cell * 8 : x + cell;
    }
    return x;
  }
  // Tabs count as the painting lays them out.
  if (!s.contains(QLatin1Char('\t'))) return fm.horizontalAdvance(s);
  int32_t tab = fm.horizontalAdvance(QLatin1Char(' ')) * 8, x = 0;
  int start = 0;
  // The loop runs one step past the last character so that the text after the last tab is measured
  // too.
  for (int i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == QLatin1Char('\t')) {
      x += fm.horizontalAdvance(s.mid(start, i - start));
      if (i < s.size() && tab > 0) x = (x / tab + 1) * tab;
      start = i + 1;
    }
  }
  return x;
}

int32_t CharWidth(vfont::TFont* f, uint32_t character) {
  QFontMetrics fm(*vqt::FontOf(f));
  if (f && f->fixedPitch) return fm.horizontalAdvance(QLatin1Char(' '));
  return fm.horizontalAdvance(QChar(static_cast<char16_t>(character & 0xFFFF)));
}

int32_t ParagraphHeight(vfont::TFont* f, int32_t width, uint32_t count, const char* text) {
  QFontMetrics fm(*vqt::FontOf(f));
  QString s = QString::fromUtf8(text, static_cast<qsizetype>(strnlen(text, count)));
  // The huge height leaves the wrapped text room to grow, and the bounding rectangle then gives
  // the height it needs.
  QRect r = fm.boundingRect(QRect(0, 0, width > 0 ? width : 1, 100000), Qt::TextWordWrap, s);
  return r.height();
}

}  // namespace vbackqt
