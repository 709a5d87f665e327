// Control parts drawn by the application's QStyle into a small image that the
// device context then puts into the window's image.
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <qdrawutil.h>
#include <QtMath>

#include <algorithm>
#include <cstring>

#include "views/vcont.h"
#include "views/vcore.h"
#include "qtinternal.h"

namespace {

// Draws buttons, fields, sliders, tabs and similar parts with the running QStyle, and measures the
// room that captioned buttons and check or radio boxes need. A static object registers Paint and
// Measure with the control layer, which hands them a control description. Paint turns that
// description into a state, font, caption and palette, draws into a temporary image and puts the
// image on the device context. Measure uses the same font helper, so its sizes agree with what is
// drawn. Both return 0 when they cannot serve a part, and Paint does so before anything reaches
// the device context.
QColor FromGC(uint32_t c) {
  // 0xAABBGGRR; a top byte of 0 counts as opaque
  int a = int(c >> 24);
  // Red is in the low byte, so 0x00FF0000 gives opaque blue and 0x80000000 gives black at alpha
  // 128.
  return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF), a == 0 ? 255 : a);
}

// Each flag pair is exclusive here: not pressed means Raised, not checked means Off. Paint adds
// further flags for single parts afterwards.
QStyle::State StateOf(const vcont::TControlLook* l) {
  QStyle::State s = QStyle::State_None;
  if (!(l->state & vcont::psDisabled)) s |= QStyle::State_Enabled;
  if (l->state & vcont::psPressed) s |= QStyle::State_Sunken;
  else s |= QStyle::State_Raised;
  if (l->state & vcont::psChecked) s |= QStyle::State_On;
  else s |= QStyle::State_Off;
  if (l->state & vcont::psFocused) s |= QStyle::State_HasFocus;
  if (l->state & vcont::psHot) s |= QStyle::State_MouseOver;
  return s;
}

// Starts from the application font and overrides only what the control's font sets: a positive
// pixel size, a non-empty face name, a weight of 600 or more. Lighter weights leave the
// application font's own weight in place.
QFont FontOf(const vcont::TControlLook* l) {
  QFont f = QApplication::font();
  if (l->font && l->font->pixelSize > 0) f.setPixelSize(l->font->pixelSize);
  if (l->font && l->font->log.lfFaceName[0]) f.setFamily(QString::fromUtf8(l->font->log.lfFaceName));
  if (l->font && l->font->log.lfWeight >= 600) f.setBold(true);
  return f;
}

// Text with the access character marked by '&' (and '&' itself doubled).
QString Mnemonic(const char* text, int32_t underline) {
  if (!text) return QString();
  size_t n = strlen(text);
  // Doubling is done on the pieces before the marker goes between them, or the marker would be
  // doubled too. "R&D" with underline 2 becomes "R&&&D": a literal '&', then an underlined D.
  auto part = [](const char* b, size_t len) { return QString::fromUtf8(b, qsizetype(len)).replace('&', "&&"); };
  // The underline is a byte offset into the UTF-8 text, so it must fall on the start of a
  // character. A negative offset or one past the end means no access character.
  if (underline < 0 || size_t(underline) >= n) return part(text, n);
  return part(text, size_t(underline)) + '&' + part(text + underline, n - size_t(underline));
}

// The style's colours come from the layer's current look, not from the
// platform's palette, so that fields and faces follow a dark look too.
QPalette LookPalette() {
  const uint32_t* W = vcore::WindowsColor;
  QPalette pal = QApplication::palette();
  // Fills Active and Inactive alike, so that a control looks the same when its window loses focus.
  // The Disabled group is set apart below, since its text takes another colour.
  auto set = [&](QPalette::ColorRole role, uint32_t index) {
    pal.setColor(QPalette::Active, role, FromGC(W[index]));
    pal.setColor(QPalette::Inactive, role, FromGC(W[index]));
  };
  set(QPalette::Window, 15);
  set(QPalette::WindowText, 18);
  set(QPalette::Button, 15);
  set(QPalette::ButtonText, 18);
  set(QPalette::Base, 5);
  set(QPalette::AlternateBase, 15);
  set(QPalette::Text, 8);
  set(QPalette::Highlight, 13);
  set(QPalette::HighlightedText, 14);
  set(QPalette::Light, 20);
  set(QPalette::Midlight, 22);
  set(QPalette::Mid, 16);
  set(QPalette::Dark, 21);
  set(QPalette::Shadow, 21);
  set(QPalette::ToolTipBase, 24);
  set(QPalette::ToolTipText, 23);
  set(QPalette::PlaceholderText, 17);
  pal.setColor(QPalette::Disabled, QPalette::Window, FromGC(W[15]));
  pal.setColor(QPalette::Disabled, QPalette::Button, FromGC(W[15]));
  pal.setColor(QPalette::Disabled, QPalette::Base, FromGC(W[15]));
  pal.setColor(QPalette::Disabled, QPalette::WindowText, FromGC(W[17]));
  pal.setColor(QPalette::Disabled, QPalette::ButtonText, FromGC(W[17]));
  pal.setColor(QPalette::Disabled, QPalette::Text, FromGC(W[17]));
  return pal;
}

}  // namespace

namespace vqt {
// The leading :: is needed: without it the name would find this function itself and recurse
// without end.
QPalette LookPalette() { return ::LookPalette(); }
}  // namespace vqt

namespace {

BOOLEAN Paint(vgr::CDeviceContext* dc, const vcont::TControlLook* l) {
  // The cast fails without an application object and for one that has no widget styles; asking
  // QApplication for a style would then be wrong.
  QStyle* style = qobject_cast<QApplication*>(QCoreApplication::instance()) ? QApplication::style() : nullptr;
  if (!style) return 0;
  const int w = l->rect.width, h = l->rect.height;
  // Drawn at the screen's device pixels, so that the controls stay sharp.
  auto* qdc = dynamic_cast<vqt::CQtDC*>(dc);
  qreal dpr = qdc ? qdc->PixelRatio() : 1.0;
  // Rounded up so that a fractional size loses no edge: 75 by 23 at ratio 1.5 gives 113 by 35
  // pixels. With the ratio set on the image, the drawing below stays in logical units.
  QImage img(qCeil(w * dpr), qCeil(h * dpr), QImage::Format_ARGB32);
  img.setDevicePixelRatio(dpr);
  if (l->part == vcont::cpGroupFrame) {
    // Only the outline is put, over the controls of the group, so the image
    // stays clear inside; other device contexts draw the plain form.
    if (!qdc) return 0;
    img.fill(Qt::transparent);
  } else {
    // The paper colour shows wherever the style leaves gaps, such as outside rounded corners.
    img.fill(FromGC(l->paper));
  }
  QPainter p(&img);
  p.setFont(FontOf(l));
  QPalette pal = LookPalette();
  // The control's text colour is its enabled one; a disabled control keeps
  // the look's disabled colours, and the styles draw from the current group.
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
    pal.setColor(g, QPalette::ButtonText, FromGC(l->textColor));
    pal.setColor(g, QPalette::WindowText, FromGC(l->textColor));
  }
  // Without a group argument this sets the role in all groups, so disabled controls get the paper
  // colour as well.
  pal.setColor(QPalette::Window, FromGC(l->paper));
  // From here on, pal.color(role) without a group reads the Disabled colours.
  if (l->state & vcont::psDisabled) pal.setCurrentColorGroup(QPalette::Disabled);
  QRect r(0, 0, w, h);
  QString text = Mnemonic(l->text, l->underline);
  bool done = true;
  switch (l->part) {
    case vcont::cpButton:
    case vcont::cpToolButton: {
      // A flat button gets its raised look back while it is hot, pressed or checked.
      bool flat = (l->state & vcont::psFlat) &&
                  !(l->state & (vcont::psHot | vcont::psPressed | vcont::psChecked));
      QStyleOptionButton o;
      o.rect = r;
      o.state = StateOf(l);
      o.palette = pal;
      o.fontMetrics = p.fontMetrics();
      if (l->state & vcont::psChecked) o.state |= QStyle::State_Sunken;
      if (l->state & vcont::psDefault) o.features |= QStyleOptionButton::DefaultButton;
      if (flat) o.features |= QStyleOptionButton::Flat;
      // A flat tool button at rest draws no bevel at all, while a flat push button still goes to
      // the style with the Flat feature set.
      if (!flat || l->part == vcont::cpButton) style->drawControl(QStyle::CE_PushButtonBevel, &o, &p);
      if (l->icon && l->icon->pixels) {
        // This QImage wraps the icon's pixels without copying them, so they must stay valid until
        // drawImage is done. Rows are taken as tightly packed, 4 bytes a pixel.
        QImage icon(reinterpret_cast<const uchar*>(l->icon->pixels), l->icon->width, l->icon->height,
                    QImage::Format_ARGB32);
        // Large icons are scaled down to leave 2 pixels at each side: a 24 by 24 icon in a 20 by
        // 20 button is drawn 16 by 16 at (2, 2).
        int iw = l->icon->width < w - 4 ? l->icon->width : w - 4;
        int ih = l->icon->height < h - 4 ? l->icon->height : h - 4;
        if (!text.isEmpty()) {
          // Icon at the left, the caption centred in the rest.
          const int gap = vcont::kIconCaptionGap;
          p.drawImage(QRect(gap, (h - ih) / 2, iw, ih), icon);
          // The caption gets what is left after the icon and a gap on both sides of it, the same
          // amount that Measure adds to the width.
          o.rect = QRect(gap + iw + gap, 0, w - (gap + iw + gap), h);
          o.text = text;
          style->drawControl(QStyle::CE_PushButtonLabel, &o, &p);
        } else {
          p.drawImage(QRect((w - iw) / 2, (h - ih) / 2, iw, ih), icon);
        }
      } else if (!text.isEmpty()) {
        o.text = text;
        style->drawControl(QStyle::CE_PushButtonLabel, &o, &p);
      }
      break;
    }
    case vcont::cpCheckBox:
    case vcont::cpRadioButton: {
      QStyleOptionButton o;
      o.rect = r;
      o.state = StateOf(l);
      o.state &= ~QStyle::State_Raised;
      o.palette = pal;
      o.fontMetrics = p.fontMetrics();
      o.text = text;
      style->drawControl(l->part == vcont::cpCheckBox ? QStyle::CE_CheckBox : QStyle::CE_RadioButton, &o, &p);
      break;
    }
    case vcont::cpEditFrame:
    case vcont::cpListFrame: {
      QStyleOptionFrame o;
      o.rect = r;
      o.state = StateOf(l) | QStyle::State_Sunken;
      o.palette = pal;
      o.lineWidth = style->pixelMetric(QStyle::PM_DefaultFrameWidth);
      o.midLineWidth = 0;
      // The frame primitive draws only the border, so the field is filled first, one pixel in from
      // each edge; the paper stays visible at the corners.
      p.fillRect(r.adjusted(1, 1, -1, -1), (l->state & vcont::psDisabled) ? pal.color(QPalette::Window)
                                                                          : pal.color(QPalette::Base));
      style->drawPrimitive(QStyle::PE_FrameLineEdit, &o, &p);
      break;
    }
    case vcont::cpComboBox: {
      QStyleOptionComboBox o;
      o.rect = r;
      o.state = StateOf(l);
      o.palette = pal;
      // A null text means an editable box, whose text is not drawn here. An empty string still
      // counts as a fixed, blank choice.
      o.editable = !l->text;
      o.frame = true;
      o.subControls = QStyle::SC_All;
      style->drawComplexControl(QStyle::CC_ComboBox, &o, &p);
      if (l->text) {
        // Uses the raw text, since a combo box label marks no access character and a doubled '&'
        // would show twice.
        o.currentText = QString::fromUtf8(l->text);
        style->drawControl(QStyle::CE_ComboBoxLabel, &o, &p);
      }
      break;
    }
    case vcont::cpSpinButtons: {
      // The box is always 60 wide and ends at the image's right edge; what sticks out at the left
      // is clipped. With w = 16 it starts at x = -44, so only its last 16 pixels, with the arrows,
      // are seen.
      QStyleOptionSpinBox o;
      // the style draws the arrows at the right of a whole spin box
      o.rect = QRect(w - 60, 0, 60, h);
      o.state = StateOf(l);
      o.palette = pal;
      o.frame = false;
      o.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
      // Both arrows are offered as enabled whatever the value, so reaching a limit does not grey
      // one here.
      o.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
      if (l->state & vcont::psUpPressed) o.activeSubControls = QStyle::SC_SpinBoxUp;
      // If both flags are set, the down arrow wins, because this assignment comes second.
      if (l->state & vcont::psDownPressed) o.activeSubControls = QStyle::SC_SpinBoxDown;
      if (l->state & (vcont::psUpPressed | vcont::psDownPressed)) o.state |= QStyle::State_Sunken;
      style->drawComplexControl(QStyle::CC_SpinBox, &o, &p);
      break;
    }
    case vcont::cpSlider: {
      QStyleOptionSlider o;
      o.rect = r;
      o.state = StateOf(l);
      o.palette = pal;
      o.orientation = (l->state & vcont::psVertical) ? Qt::Vertical : Qt::Horizontal;
      o.minimum = l->minimum;
      o.maximum = l->maximum;
      o.sliderPosition = o.sliderValue = l->value;
      // Qt's vertical sliders need this set to have the minimum at the bottom and the maximum at
      // the top.
      o.upsideDown = o.orientation == Qt::Vertical;
      o.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
      if (o.orientation == Qt::Horizontal) o.state |= QStyle::State_Horizontal;
      style->drawComplexControl(QStyle::CC_Slider, &o, &p);
      break;
    }
    case vcont::cpTab: {
      // The styles draw tabs only for a QTabBar; this is the plain tab shape.
      bool sel = l->state & vcont::psChecked;
      // The half-pixel offset puts the one-pixel outline on whole pixels. The extra height pushes
      // the bottom edge out of the image, so the tab stays open towards its page: with h = 24 that
      // edge lies at 26.5.
      QRectF shape(0.5, 0.5, w - 1.0, h + 2.0);
      // The selected tab takes the paper colour set above; the others are slightly darker than the
      // button face.
      QColor face = sel ? pal.color(QPalette::Window) : pal.color(QPalette::Button).darker(106);
      p.setRenderHint(QPainter::Antialiasing, true);
      p.setPen(pal.color(QPalette::Mid));
      p.setBrush(face);
      p.drawRoundedRect(shape, 3, 3);
      p.setRenderHint(QPainter::Antialiasing, false);
      int x = 6;
      if (l->icon && l->icon->pixels) {
        QImage icon(reinterpret_cast<const uchar*>(l->icon->pixels), l->icon->width, l->icon->height,
                    QImage::Format_ARGB32);
        p.drawImage(QPoint(x, (h - l->icon->height) / 2), icon);
        // The text starts after the icon and a gap of 4: a 16 pixel icon moves it from 6 to 26.
        // Tab icons are not scaled.
        x += l->icon->width + 4;
      }
      p.setPen((l->state & vcont::psDisabled) ? pal.color(QPalette::Disabled, QPalette::WindowText)
                                               : FromGC(l->textColor));
      p.drawText(QRect(x, 0, w - x - 2, h), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic, text);
      break;
    }
    case vcont::cpTabFrame: {
      QStyleOptionTabWidgetFrame o;
      o.rect = r;
      o.state = StateOf(l);
      o.palette = pal;
      o.shape = QTabBar::RoundedNorth;
      style->drawPrimitive(QStyle::PE_FrameTabWidget, &o, &p);
      break;
    }
    case vcont::cpGroupFrame:
      // the etched box of the look's dark and light colours; the styles'
      // group-box frames leave room for a title and tint the inside
      qDrawShadeRect(&p, r, pal, true, 1, 0, nullptr);
      break;
    // The longer side gives the direction, and a square counts as horizontal. A dark line with a
    // light one just after it looks engraved: at 100 by 4 they lie at y = 2 and y = 3.
    case vcont::cpShadedLine: {
      QStyleOption o;
      o.rect = r;
      o.palette = pal;
      o.state = StateOf(l);
      if (w >= h) o.state |= QStyle::State_Horizontal;
      p.setPen(pal.color(QPalette::Mid));
      if (w >= h) p.drawLine(0, h / 2, w - 1, h / 2);
      else p.drawLine(w / 2, 0, w / 2, h - 1);
      p.setPen(pal.color(QPalette::Light));
      if (w >= h) p.drawLine(0, h / 2 + 1, w - 1, h / 2 + 1);
      else p.drawLine(w / 2 + 1, 0, w / 2 + 1, h - 1);
      break;
    }
    case vcont::cpTreeBranch: {
      // grey shows on light and dark fields alike; the shadow colours do not
      p.setPen(pal.color(QPalette::Disabled, QPalette::Text));
      p.fillRect(r.adjusted(0, 0, -1, -1), pal.color(QPalette::Base));
      // drawRect's outline covers one pixel more than the rectangle's size, hence the -1: a 9 by 9
      // box is outlined from 0 to 8.
      p.drawRect(r.adjusted(0, 0, -1, -1));
      p.setPen(pal.color(QPalette::Text));
      p.drawLine(2, h / 2, w - 3, h / 2);
      // The upright stroke turns the minus into a plus for a closed branch. In a 9 by 9 box both
      // strokes run from 2 to 6 and cross at 4.
      if (!(l->state & vcont::psOpen)) p.drawLine(w / 2, 2, w / 2, h - 3);
      break;
    }
    case vcont::cpItemBack:
      p.fillRect(r, (l->state & vcont::psFocused) ? pal.color(QPalette::Highlight)
                                                   : pal.color(QPalette::Midlight));
      break;
    default: done = false;
  }
  // The painter must be finished before the image's pixels are handed on.
  p.end();
  if (!done) return 0;
  if (qdc) {
    qdc->PutQImage(l->rect.left, l->rect.top, img);
    return 1;
  }
  // Without a CQtDC the ratio stayed 1, so the image is exactly w by h. The stride is passed in
  // pixels, not bytes.
  dc->PutBitmap(l->rect.left, l->rect.top, w, h, w, h, reinterpret_cast<const uint32_t*>(img.constBits()),
                uint32_t(img.bytesPerLine() / 4));
  return 1;
}

// The room the style's parts need around their texts.
BOOLEAN Measure(const vcont::TControlLook* l, int32_t* width, int32_t* height) {
  QStyle* style = qobject_cast<QApplication*>(QCoreApplication::instance()) ? QApplication::style() : nullptr;
  // On each return of 0 the outputs are left unset, so the caller must check the result before
  // using them.
  if (!style || !l->text) return 0;
  QFontMetrics fm(FontOf(l));
  QString text = QString::fromUtf8(l->text);
  int tw = 0, lines = 0;
  // The widest line sets the width and the line count the height. An empty text still splits into
  // one line, so it keeps a full line's height.
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    tw = std::max(tw, fm.horizontalAdvance(line));
    ++lines;
  }
  int th = fm.height() * lines;
  switch (l->part) {
    case vcont::cpButton:
    case vcont::cpToolButton: {
      // With a text width of 40, a margin of 6 and a frame of 2, the width is 40 + 6 + 4 = 50. The
      // height is the text's alone, with no margin and no regard to the icon.
      int m = style->pixelMetric(QStyle::PM_ButtonMargin) + 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth);
      *width = tw + m;
      if (l->icon) *width += 2 * vcont::kIconCaptionGap + l->icon->width;
      *height = th;
      return 1;
    }
    case vcont::cpCheckBox:
    case vcont::cpRadioButton: {
      bool check = l->part == vcont::cpCheckBox;
      // Check boxes and radio buttons have separate metrics in a style. A 13 pixel indicator, a
      // gap of 6 and 40 of text give a width of 59.
      int iw = style->pixelMetric(check ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth);
      int ih = style->pixelMetric(check ? QStyle::PM_IndicatorHeight : QStyle::PM_ExclusiveIndicatorHeight);
      int gap = style->pixelMetric(check ? QStyle::PM_CheckBoxLabelSpacing : QStyle::PM_RadioButtonLabelSpacing);
      *width = iw + gap + tw;
      *height = std::max(ih, th);
      return 1;
    }
    default: return 0;
  }
}

// Runs during static initialisation, when no application need exist yet; that is why Paint and
// Measure look up the style on each call.
struct Register {
  Register() {
    vcont::SetControlPainter(Paint);
    vcont::SetPartMeasure(Measure);
  }
} gRegister;

}  // namespace
