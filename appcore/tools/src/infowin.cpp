// The image info window, its pane and the text pane base; the bit scale of the
// histogram window.
#include "tools/infowin.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "shell/tavo.h"
#include "fits/coords.h"
#include "catalog/geometry.h"
#include "fits/fitshead.h"
#include "image/imageview.h"
#include "views/vcore.h"
#include "views/vfont.h"
#include "views/vgr.h"
#include "toolkit.h"

namespace qtool {

namespace {

using kit::Rect;
using kit::Release;
using kit::ScaleX;
using kit::ScaleY;

constexpr uint32_t kInfoStyle = 611;
constexpr int32_t kInfoWidth = 170, kInfoHeight = 368;
constexpr int32_t kLabelX = 8;
constexpr uint32_t kShadow = 0x00A0A0A0u;

// PaintView indexes this with imageType after testing imageType <= 4, and PlaceAreas counts the
// line under the same test. A sixth entry needs both tests changed.
const char* const kImageTypes[5] = {"", "OBJECT", "DARK", "FLAT", "BIAS"};


// Cut to the buffer, never inside a UTF-8 character.
void Copy(char* to, uint32_t size, const char* from) {
  // A null source counts as empty text. size must be at least 1, because size - 1 is unsigned and
  // one byte is kept for the terminator.
  size_t n = from ? strnlen(from, size - 1) : 0;
  // A non-zero from[n] means the text was cut. With size 4 and the bytes 'a' 'b' C2 B0, n starts
  // at 3 on the continuation byte B0, steps back to 2, where C2 starts the character, and "ab" is
  // copied.
  if (from && from[n])
    while (n > 0 && (uint8_t(from[n]) & 0xC0) == 0x80) --n;
  if (n) std::memcpy(to, from, n);
  to[n] = 0;
}

// Constructed during static initialization, which pairs the InfoTool id with the function that
// makes the window.
const kit::TRegister gRegister(InfoTool, kit::Make<CInfoWindow>);

}  // namespace

// ---------------------------------------------------------------------------
// The text pane

CInfoPane::CInfoPane() {
  // The three bytes are the equals sign, the space and the terminator. OutStr puts this prefix
  // before each value.
  std::memcpy(valuePrefix, "= ", 3);
  dcId = vgr::dcRaster;
  SetGContext(7);
}

// The y cursor belongs to the caller, and each Out method moves it down by one line height. The
// order of the calls is therefore the order of the lines on the pane.
void CInfoPane::OutText(vgr::CDeviceContext* dc, int32_t x, int32_t lineHeight, int32_t* y, uint32_t high,
                        const char* text) {
  dc->OutTextXY(x, *y, high, text);
  *y += lineHeight;
}

// The caption font is set just for this line. The previous font goes back afterwards, so the lines
// that follow keep the normal face.
void CInfoPane::OutBoldText(vgr::CDeviceContext* dc, int32_t x, int32_t lineHeight, int32_t* y, uint32_t high,
                            const char* text) {
  vfont::TFont* old = dc->gc.font;
  dc->SetGCFont(vfont::CaptionFont);
  OutText(dc, x, lineHeight, y, high, text);
  dc->SetGCFont(old);
}

void CInfoPane::OutColorText(vgr::CDeviceContext* dc, int32_t x, int32_t lineHeight, int32_t* y, uint32_t high,
                             const char* text, uint32_t colour) {
  // The colour restored below comes from the pane's own graphic context if it has one, and from
  // the device context only otherwise.
  const uint32_t old = gc ? gc->textColor : dc->GetGCTextColor();
  dc->SetGCTextColor(colour);
  OutText(dc, x, lineHeight, y, high, text);
  dc->SetGCTextColor(old);
}

// Draws one label and value pair on the same line; the numeric variants below format their value
// and end up here. The value is cut to 31 bytes, and a null value prints as the bare prefix.
void CInfoPane::OutStr(vgr::CDeviceContext* dc, int32_t lx, int32_t vx, int32_t lineHeight, int32_t* y,
                       uint32_t high, const char* label, uint32_t valueHigh, const char* value) {
  // Two bytes of "= ", 31 of value and the terminator make 34. A longer prefix would push out the
  // end of the value.
  char v[34];
  const uint32_t n = valueHigh < 31 ? valueHigh : 31;
  std::snprintf(v, sizeof v, "%s%.*s", valuePrefix, int(n), value ? value : "");
  dc->OutTextXY(lx, *y, high, label);
  dc->OutTextXY(vx, *y, v);
  *y += lineHeight;
}

void CInfoPane::OutInt(vgr::CDeviceContext* dc, int32_t lx, int32_t vx, int32_t lineHeight, int32_t* y,
                       uint32_t high, const char* label, int32_t value) {
  // The longest result, "-2147483648", takes 11 characters and the terminator.
  char v[16];
  std::snprintf(v, sizeof v, "%d", value);
  OutStr(dc, lx, vx, lineHeight, y, high, label, sizeof v - 1, v);
}

// Unsigned counterpart of OutInt: counts above 2147483647 would print as negative numbers there.
void CInfoPane::OutCard(vgr::CDeviceContext* dc, int32_t lx, int32_t vx, int32_t lineHeight, int32_t* y,
                        uint32_t high, const char* label, uint32_t value) {
  char v[16];
  std::snprintf(v, sizeof v, "%u", value);
  OutStr(dc, lx, vx, lineHeight, y, high, label, sizeof v - 1, v);
}

void CInfoPane::OutReal(vgr::CDeviceContext* dc, int32_t lx, int32_t vx, int32_t lineHeight, int32_t* y,
                        uint32_t high, const char* label, double value) {
  // The three decimals and the point take four characters, which leaves 27 digits. 1e26 gives 31
  // characters and is printed; 1e27 gives 32 and turns into NaN.
  char v[32];
  // Values too large for 31 characters read as NaN, as infinities do.
  if (!std::isfinite(value) || std::snprintf(v, sizeof v, "%.3f", value) >= int(sizeof v)) std::strcpy(v, "NaN");
  OutStr(dc, lx, vx, lineHeight, y, high, label, sizeof v - 1, v);
}

// ---------------------------------------------------------------------------
// The image info pane

CImageInfoPane::CImageInfoPane()
    : valueColumn(ScaleX(80)),
      lineHeight(ScaleY(16)),
      imageName{},
      minimum(0),
      maximum(0),
      mean(0),
      sigma(0),
      imageType(0),
      exposure(0),
      exposureTime{},
      exposureDate{},
      temperature(0),
      filter{},
      pixelImageName{},
      pixelX(-1),
      pixelY(-1),
      pixelValue(0),
      pixelRA{},
      pixelDec{},
      lastPixelImage(nullptr),
      popUpCheck(nullptr),
      selection(0) {
  Copy(pixelRA, sizeof pixelRA, "N/A");
  Copy(pixelDec, sizeof pixelDec, "N/A");
}

// Returns the width the pane would like and, as a side effect, may move valueColumn. It doesn't
// resize anything itself; CInfoWindow::Init compares the result with the pane's width and widens
// the window.
int32_t CImageInfoPane::FitColumns() {
  // This system's fonts are wider than the 80 pixels the labels were made
  // for: the value column moves right of the widest label, and the pane asks
  // for the width its widest line needs.
  vfont::TFont* f = gc ? gc->font : vfont::DefaultFont;
  // Without a font nothing can be measured, so the current width is returned and the caller sees
  // no need to grow.
  if (!f) return rect.width;
  static const char* const labels[] = {"Minimum", "Maximum", "Difference", "Mean", "Std. dev.", "Image type",
                                       "Exposure [s]", "Exp. time UT", "Exp. date UT", "Sensor T [°C]", "Filter",
                                       "X coordinate", "Y coordinate", "Pixel value", "Pixel R.A.", "Pixel Dec."};
  int32_t widest = 0;
  for (const char* l : labels) {
    const int32_t w = vgr::GetTextW(f, 63, l);
    if (w > widest) widest = w;
  }
  const int32_t gap = ScaleX(6);
  // The column moves right only. With an unscaled column of 80, a widest label of 90 and a gap of
  // 6, it goes to 8 + 90 + 6 = 104; a widest label of 60 gives 74 and leaves it at 80.
  if (kLabelX + widest + gap > valueColumn) valueColumn = kLabelX + widest + gap;
  // Samples of long values, prefix included, stand in for the real ones, so the width doesn't
  // depend on the image shown. File names aren't measured.
  static const char* const values[] = {"= 00h 00m 00.000s", "= -00\xC2\xB0 00' 00.00\"", "= 4294967295",
                                       "= not calculated", "= 0000-00-00"};
  int32_t value = 0;
  for (const char* v : values) {
    const int32_t w = vgr::GetTextW(f, 63, v);
    if (w > value) value = w;
  }
  int32_t need = valueColumn + value + gap;
  // The title starts at the label column and runs across both columns, so it is measured on its
  // own and the larger need wins.
  const int32_t title = kLabelX + vgr::GetTextW(f, 63, "Statistics of selected area of:") + gap;
  // pixelArea starts at valueColumn, so the areas have to be placed again after the column has
  // moved.
  PlaceAreas();
  return need > title ? need : title;
}

// The base Init comes first because the check box is placed from the pane's rectangle and
// registered in it. Refill at the end gives the fields their values before the first painting.
void CImageInfoPane::Init(const vcom::CRect& r) {
  view::CNodeView::Init(r);
  const appcore::CTAVO* app = appcore::PTAVO;
  popUpCheck = new vcont::CCheckBox;
  vcom::CRect c;
  c.Init(4, r.height - ScaleY(20), r.width - 8, ScaleY(18));
  static const char text[] = "Show pixel pop-up";
  popUpCheck->Init(c, sizeof text - 1, text, -1, app ? app->settings.ImageInfo.ShowPixelPopUp : 0);
  Register(popUpCheck);
  Refill();
}

// The check box is taken out of the pane before it is deleted, so that the node view isn't left
// with a pointer to a freed child. Clearing the pointer makes the later null tests hold.
void CImageInfoPane::Done() {
  if (popUpCheck) {
    Forget(popUpCheck);
    popUpCheck->Done();
    delete popUpCheck;
    popUpCheck = nullptr;
  }
  view::CNodeView::Done();
}

void CImageInfoPane::ReceiveEvent(vcore::TEvent* e) {
  // Notifications are looked at but not stopped; they go on to the base class below.
  if (!e->stopped && e->type == vcore::evNotification) {
    if (e->code == appcore::ntActiveViewChanged) Refill();
    // A new image may later take a freed one's address: it must not inherit its name.
    if (e->code == appcore::ntImageFreed && e->data == lastPixelImage) lastPixelImage = nullptr;
  }
  // The check box reports its change as a command with itself as data. The new state goes straight
  // to the settings, and the event stops here.
  if (!e->stopped && (e->type & vcore::evCommandMask) && e->code == vcont::ceCheckChanged &&
      e->data == popUpCheck) {
    StopEvent(e);
    if (appcore::CTAVO* app = appcore::PTAVO) app->settings.ImageInfo.ShowPixelPopUp = popUpCheck->GetCheck() ? 1 : 0;
    return;
  }
  view::CNodeView::ReceiveEvent(e);
}

// Computes where the lower block starts without painting, by counting the lines PaintView draws
// above it. A line added to or removed from the upper block there has to be counted here too, or
// the separator, the pixel block and the invalidated areas no longer agree.
void CImageInfoPane::PlaceAreas() {
  // Title, name, three counts, two statistics, the type (when known), five facts.
  int32_t lines = 2 + 3 + 2 + (imageType <= 4 ? 1 : 0) + 5;
  // Unscaled, with a line height of 16 and a known type, there are 13 lines: 8 + 13 * 16 + 7 = 223
  // for the separator and 223 + 2 + 7 = 232 for the block below. An unknown type drops one line
  // and moves both up by 16.
  const int32_t separator = ScaleY(8) + lines * lineHeight + ScaleY(7);
  const int32_t top = separator + ScaleY(2) + ScaleY(7);
  nameArea.Init(0, top, rect.width, lineHeight * 7);
  // Skips the title and the name, and covers the five pixel values from the value column to the
  // right edge.
  pixelArea.Init(valueColumn, top + 2 * lineHeight, rect.width - valueColumn, lineHeight * 5);
}

// A new size changes just the widths of the two areas, since their tops follow from the line
// count. The check box is anchored to the bottom edge and has to move with it.
void CImageInfoPane::NewRect(const vcom::CRect& r) {
  view::CNodeView::NewRect(r);
  nameArea.width = rect.width;
  pixelArea.width = rect.width - pixelArea.left;
  if (popUpCheck) {
    vcom::CRect c;
    c.Init(4, rect.height - ScaleY(20), rect.width - 8, ScaleY(18));
    popUpCheck->NewRect(c);
  }
}

// Copies what the pane shows of the active image into its own fields, so that painting doesn't
// need the image. The pixel block isn't touched here; it keeps what ShowPixel stored last.
void CImageInfoPane::Refill() {
  appcore::CTAVO* app = appcore::PTAVO;
  auto* v = app ? static_cast<qimg::CImageView*>(app->activeImageView) : nullptr;
  qimg::CPixels* p = v ? v->Pixels : nullptr;
  if (!p) {
    minimum = maximum = 0;
    mean = sigma = 0;
    imageType = 0;
    exposure = 0;
    temperature = 0;
    exposureTime[0] = exposureDate[0] = 0;
    filter[0] = 0;
    Copy(imageName, sizeof imageName, "(No image selected)");
    selection = 0;
  } else {
    selection = v->Selected ? 1 : 0;
    // With a selection the statistics are calculated for its rectangle on each refill. Otherwise
    // the figures already stored in the image are taken.
    if (selection) {
      vcom::CRect s;
      v->GetSelectImageRect(&s);
      p->CalculateAreaStatistics(s.left, s.top, s.width, s.height, &minimum, &maximum, &mean, &sigma);
    } else {
      minimum = p->Minimum;
      maximum = p->Maximum;
      mean = p->Mean;
      sigma = p->Sigma;
    }
    imageType = p->ImageType;
    exposure = p->ExposureTime;
    temperature = p->Temperature;
    std::snprintf(filter, sizeof filter, "%.15s", p->Filter);
    // Emptied first, so that nothing of the previous image stays in front of the new text.
    exposureTime[0] = exposureDate[0] = 0;
    qimg::AppendTimeStr(sizeof exposureTime, exposureTime, p->ExposureBegin);
    qimg::AppendDateStr(sizeof exposureDate, exposureDate, p->ExposureEnd);
    char name[260];
    p->GetName(sizeof name, name);
    // Keeps what follows the last slash: "/data/m31.fits" shows as "m31.fits". A name without a
    // slash is taken whole.
    const char* slash = std::strrchr(name, '/');
    Copy(imageName, sizeof imageName, slash ? slash + 1 : name);
  }
  // Has to follow the assignment of imageType, which decides whether the upper block has 12 or 13
  // lines.
  PlaceAreas();
  InvalidateView();
}

// Called through CInfoWindow::NotifyPixel. A null image leaves the last pixel on display.
void CImageInfoPane::ShowPixel(qimg::CPixels* image, int32_t x, int32_t y) {
  if (!image) return;
  pixelX = x;
  pixelY = y;
  pixelValue = image->GetPixel(x, y);
  // Sky coordinates need both the match flag and the astrometry data. The pixel is first
  // transformed to xi and eta, and these are turned into right ascension and declination about the
  // image's own RA and Dec.
  if (image->CatalogMatched && image->Astrometry) {
    const qcat::CAstrometryData& t = *image->Astrometry;
    double xi, eta, ra, dec;
    t.Transform(x, y, &xi, &eta);
    qcat::XYToRADec(xi, eta, image->RA, image->Dec, &ra, &dec);
    qcat::RAToStr(ra, sizeof pixelRA, pixelRA, qcat::cfUnits);
    qcat::DecToStr(dec, sizeof pixelDec, pixelDec, qcat::cfUnits);
  } else {
    Copy(pixelRA, sizeof pixelRA, "N/A");
    Copy(pixelDec, sizeof pixelDec, "N/A");
  }
  // Repaints just the value part of the five pixel lines, as the labels beside them don't change.
  InvalidateRect(pixelArea);
  // The pointer serves as an identity and is compared, not followed. While it stays the same, the
  // name isn't fetched or repainted again for each pixel.
  if (image != lastPixelImage) {
    char name[260];
    image->GetName(sizeof name, name);
    const char* slash = std::strrchr(name, '/');
    Copy(pixelImageName, sizeof pixelImageName, slash ? slash + 1 : name);
    lastPixelImage = image;
    InvalidateRect(nameArea);
  }
}

// Paints from the stored fields alone. The upper block flows down from the top by the y cursor;
// the lower one starts at nameArea.top, as set by PlaceAreas.
void CImageInfoPane::PaintView(vgr::CDeviceContext* dc) {
  dc->Rectangle(0, 0, rect.width, rect.height);
  const int32_t L = lineHeight, V = valueColumn, X = kLabelX;
  const uint32_t H = 63;
  int32_t y = ScaleY(8);
  OutText(dc, X, L, &y, H, selection ? "Statistics of selected area of:" : "Statistics of image:");
  OutBoldText(dc, X, L, &y, sizeof imageName - 1, imageName);
  OutCard(dc, X, V, L, &y, H, "Minimum", minimum);
  OutCard(dc, X, V, L, &y, H, "Maximum", maximum);
  OutCard(dc, X, V, L, &y, H, "Difference", maximum - minimum);
  // A negative mean or sigma can't be a real result here and is taken as the mark for statistics
  // that haven't been made.
  if (mean < 0) OutStr(dc, X, V, L, &y, H, "Mean", 31, "not calculated");
  else OutReal(dc, X, V, L, &y, H, "Mean", mean);
  if (sigma < 0) OutStr(dc, X, V, L, &y, H, "Std. dev.", 31, "not calculated");
  else OutReal(dc, X, V, L, &y, H, "Std. dev.", sigma);
  if (imageType <= 4) OutStr(dc, X, V, L, &y, H, "Image type", 31, kImageTypes[imageType]);
  OutReal(dc, X, V, L, &y, H, "Exposure [s]", exposure);
  OutStr(dc, X, V, L, &y, H, "Exp. time UT", sizeof exposureTime - 1, exposureTime);
  OutStr(dc, X, V, L, &y, H, "Exp. date UT", sizeof exposureDate - 1, exposureDate);
  // Absolute zero is -273.15 °C, so -274 or less can't be a reading and is shown as missing.
  if (temperature <= -274) OutStr(dc, X, V, L, &y, H, "Sensor T [°C]", 31, "N/A");
  else OutReal(dc, X, V, L, &y, H, "Sensor T [°C]", temperature);
  OutStr(dc, X, V, L, &y, H, "Filter", sizeof filter - 1, filter);
  const uint32_t paper = dc->GetGCPaperColor();
  // Context 39's paper, unless it would not show on the pane's own.
  const vgr::TGContext* g = vgr::GetPGContext(39);
  // The separator is a rectangle filled with the paper colour, which is why the colour is changed
  // here and put back right after. kShadow steps in when context 39 is absent, has no colour or
  // has the same paper.
  dc->SetGCPaperColor(g && g->paperColor != paper && g->paperColor != vgr::NoColor ? g->paperColor : kShadow);
  dc->Rectangle(ScaleX(4), y + ScaleY(7), rect.width - 2 * ScaleX(4), ScaleY(2));
  dc->SetGCPaperColor(paper);
  // Drops the running cursor for the stored top, so the text lands inside the areas that ShowPixel
  // invalidates.
  y = nameArea.top;
  OutText(dc, X, L, &y, H, "Pixels of image:");
  OutBoldText(dc, X, L, &y, sizeof pixelImageName - 1, pixelImageName);
  OutInt(dc, X, V, L, &y, H, "X coordinate", pixelX);
  OutInt(dc, X, V, L, &y, H, "Y coordinate", pixelY);
  OutCard(dc, X, V, L, &y, H, "Pixel value", pixelValue);
  OutStr(dc, X, V, L, &y, H, "Pixel R.A.", sizeof pixelRA - 1, pixelRA);
  OutStr(dc, X, V, L, &y, H, "Pixel Dec.", sizeof pixelDec - 1, pixelDec);
}

// ---------------------------------------------------------------------------
// The window

void CInfoWindow::Init() {
  appcore::CTAVO* app = appcore::PTAVO;
  const appcore::TWindowKeys keys = app ? app->settings.ImageInfo.Window : appcore::TWindowKeys{};
  const vcom::CRect r = ToolRect(keys, FALSE, kInfoWidth, kInfoHeight);
  static const char title[] = "Image Info";
  InitClient(r, kInfoStyle, title);
  AdjustSizeToSystemDPI();
  if (pane) {
    // Measured after the DPI adjustment, when the pane has its final width. The window grows by
    // the shortfall alone: a pane of 160 that needs 200 adds 40 to the window. It isn't narrowed
    // when there is room to spare.
    const int32_t need = pane->FitColumns();
    if (need > pane->rect.width) {
      vcom::CRect wr = rect;
      wr.width += need - pane->rect.width;
      NewRect(wr);
    }
  }
}

// The pane itself is the interior, so pane and interior point to the same object. The test at the
// top keeps a second call from making another one.
void CInfoWindow::CreateInterior() {
  if (interior) return;
  pane = new CImageInfoPane;
  pane->options &= ~view::voSelectable;
  pane->Init(GetInterior());
  view::CNodeView::RegisterFirst(pane);
  interior = pane;
}

void CInfoWindow::Update() {
  if (pane) pane->Refill();
}

void CInfoWindow::NotifyPixel(qimg::CPixels* image, int32_t x, int32_t y) {
  if (pane) pane->ShowPixel(image, x, y);
}

void CInfoWindow::Done() {
  // The place is saved while the window still exists, ahead of the base Done.
  if (appcore::CTAVO* app = appcore::PTAVO) SavePlace(&app->settings.ImageInfo.Window, FALSE);
  ReportClosed(InfoTool);
  vwin::CWindow::Done();
}

// Returns the window already held in the tools table, or null if there is none or it is of another
// type. It doesn't create one.
CInfoWindow* OpenInfoWindow() {
  appcore::CTAVO* app = appcore::PTAVO;
  return app ? dynamic_cast<CInfoWindow*>(app->tools[InfoTool]) : nullptr;
}

// ---------------------------------------------------------------------------
// The bit scale

CBitsView::CBitsView() : bits32(0) { SetGContext(7); }

void CBitsView::PaintView(vgr::CDeviceContext* dc) {
  const int32_t s = ScaleX(17);
  // Fills a strip along the top and a column down the left side; the area to the right of the
  // column isn't painted here.
  dc->Rectangle(0, 0, rect.width, 25);
  dc->Rectangle(0, 25, s, rect.height - 25);
  // Right justification lines up the last digits of the numbers. The old setting is put back at
  // the end for whoever draws next.
  const uint32_t justify = dc->gc.justify;
  dc->SetGCTextJustify(vgr::jRight);
  // The numbers are centred on the slider's steps (the spacings are tops in
  // a 13-pixel font).
  const int32_t th = vgr::GetTextD(dc->gc.font);
  dc->OutTextXYWD(0, 0, rect.width - 1, th, 4, "Bits");
  char n[4];
  // The 32-bit scale has six marks from 32 down to 12, four bits and 16 units apart. The 16-bit
  // scale has seven from 16 down to 10, one bit and 13 units apart. Unscaled, i = 2 puts 24 at 25
  // + 32 - 5 = 52 in the first and 14 at 25 + 26 - 5 = 46 in the second.
  if (bits32) {
    for (int32_t i = 0; i < 6; ++i) {
      std::snprintf(n, sizeof n, "%d", 32 - 4 * i);
      dc->OutTextXYWD(0, ScaleY(25 + 16 * i) - ScaleY(5), s, th, 2, n);
    }
  } else {
    for (int32_t i = 0; i < 7; ++i) {
      std::snprintf(n, sizeof n, "%d", 16 - i);
      dc->OutTextXYWD(0, ScaleY(25 + 13 * i) - ScaleY(5), s, th, 2, n);
    }
  }
  dc->SetGCTextJustify(justify);
}

}  // namespace qtool
