// The stock icons, drawn as simple pictograms at start.
#include "views/vstock.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "vinternal.h"
#include "views/vcore.h"

namespace vstock {

// Init_ makes these icons and Done_ releases them; each is null before and after, and also when it
// could not be made. A gi icon is the grey version of the pi icon with the same name. Names
// without a number are 20 pixels square, the others 16 or 32.
vgr::TIcon* piNew = nullptr;
vgr::TIcon* giNew = nullptr;
vgr::TIcon* piNew16 = nullptr;
vgr::TIcon* giNew16 = nullptr;
vgr::TIcon* piOpen = nullptr;
vgr::TIcon* giOpen = nullptr;
vgr::TIcon* piOpen16 = nullptr;
vgr::TIcon* giOpen16 = nullptr;
vgr::TIcon* piSave = nullptr;
vgr::TIcon* giSave = nullptr;
vgr::TIcon* piSave16 = nullptr;
vgr::TIcon* giSave16 = nullptr;
vgr::TIcon* piPrint = nullptr;
vgr::TIcon* giPrint = nullptr;
vgr::TIcon* piPrint16 = nullptr;
vgr::TIcon* giPrint16 = nullptr;
vgr::TIcon* piCut = nullptr;
vgr::TIcon* giCut = nullptr;
vgr::TIcon* piCut16 = nullptr;
vgr::TIcon* giCut16 = nullptr;
vgr::TIcon* piCopy = nullptr;
vgr::TIcon* giCopy = nullptr;
vgr::TIcon* piCopy16 = nullptr;
vgr::TIcon* giCopy16 = nullptr;
vgr::TIcon* piPaste = nullptr;
vgr::TIcon* giPaste = nullptr;
vgr::TIcon* piPaste16 = nullptr;
vgr::TIcon* giPaste16 = nullptr;
vgr::TIcon* piDelete = nullptr;
vgr::TIcon* giDelete = nullptr;
vgr::TIcon* piDelete16 = nullptr;
vgr::TIcon* giDelete16 = nullptr;
vgr::TIcon* piFind = nullptr;
vgr::TIcon* giFind = nullptr;
vgr::TIcon* piReplace = nullptr;
vgr::TIcon* giReplace = nullptr;
vgr::TIcon* piStop = nullptr;
vgr::TIcon* giStop = nullptr;
vgr::TIcon* piInfo = nullptr;
vgr::TIcon* piInfo32 = nullptr;
vgr::TIcon* piQMarkBlue = nullptr;
vgr::TIcon* piQMarkBlue32 = nullptr;
vgr::TIcon* piEMarkRed = nullptr;
vgr::TIcon* piEMarkRed32 = nullptr;
vgr::TIcon* piCheckBoxChecked = nullptr;
vgr::TIcon* piCheckBoxChecked16 = nullptr;
vgr::TIcon* piCheckBoxUnchecked16 = nullptr;

namespace {

// Draws into an icon it does not own. Shapes take fractions of the icon's width, so one
// description serves sizes 16, 20 and 32; heights are scaled by the width too, which fits because
// Draw makes square icons.
struct TCanvas {
  vgr::TIcon* icon;
  void Px(int x, int y, uint32_t c) {
    // Points off the icon are dropped, so shapes need no clipping of their own: in size 20 a
    // coordinate of 1.0 gives column 20, one past the last.
    if (x < 0 || y < 0 || x >= icon->width || y >= icon->height) return;
    icon->pixels[y * icon->width + x] = c;
  }
  // The right and bottom edges are left out, so boxes that share an edge do not overlap. In size
  // 20 the box 0.25, 0.1 to 0.75, 0.9 covers columns 5 to 14 and rows 2 to 17.
  void Fill(double x0, double y0, double x1, double y1, uint32_t c) {
    int s = icon->width;
    for (int y = static_cast<int>(y0 * s); y < static_cast<int>(y1 * s); ++y)
      for (int x = static_cast<int>(x0 * s); x < static_cast<int>(x1 * s); ++x) Px(x, y, c);
  }
  // The 1 taken off the far edges puts the outline on the outermost pixels that Fill covers for
  // the same box, columns 5 and 14 for 0.25 to 0.75 in size 20.
  void Frame(double x0, double y0, double x1, double y1, uint32_t c) {
    int s = icon->width;
    int a = static_cast<int>(x0 * s), b = static_cast<int>(y0 * s), e = static_cast<int>(x1 * s) - 1,
        f = static_cast<int>(y1 * s) - 1;
    for (int x = a; x <= e; ++x) {
      Px(x, b, c);
      Px(x, f, c);
    }
    for (int y = b; y <= f; ++y) {
      Px(a, y, c);
      Px(e, y, c);
    }
  }
  // Tests the centre of each pixel, hence the 0.5. For the radius 0.42 around 0.5 in size 20,
  // column 1 has its centre at 0.075 and stays out, while column 2 at 0.125 is in on the middle
  // rows.
  void Disc(double cx, double cy, double r, uint32_t c) {
    int s = icon->width;
    for (int y = 0; y < s; ++y)
      for (int x = 0; x < s; ++x) {
        double dx = (x + 0.5) / s - cx, dy = (y + 0.5) / s - cy;
        if (dx * dx + dy * dy <= r * r) Px(x, y, c);
      }
  }
  void LineT(double x0, double y0, double x1, double y1, uint32_t c) {
    int s = icon->width;
    // Two steps per pixel of width: within the icon neither axis moves more than half a pixel per
    // step, so the line has no holes. Size 20 gives 41 points, some of them on the same pixel.
    int n = s * 2;
    for (int i = 0; i <= n; ++i) {
      double t = static_cast<double>(i) / n;
      Px(static_cast<int>((x0 + (x1 - x0) * t) * s), static_cast<int>((y0 + (y1 - y0) * t) * s), c);
    }
  }
};

// Only the ink differs between the looks; pictures without ink, such as Delete, Stop and EMark,
// come out the same in both.
constexpr uint32_t kInkLight = 0xFF303030, kInkDark = 0xFFD0D0D0, kPaper = 0xFFFFFFFF, kBlue = 0xFF2060C0, kYellow = 0xFFE8C040,
                   kRed = 0xFFC02020, kGreen = 0xFF20A040;

// Outlines follow the look: dark ink on a light face, light ink on a dark one.
uint32_t gInk = kInkLight;

// The caller owns the result and gets null when no icon could be made. Later shapes cover earlier
// ones, so the order within a branch matters. A name that matches no branch returns the icon with
// nothing drawn on it.
vgr::TIcon* Draw(const char* what, int size) {
  vgr::TIcon* icon = vgr::CreateIcon(size, size, nullptr);
  if (!icon) return nullptr;
  TCanvas c{icon};
  std::string_view w(what);
  if (w == "New") {
    c.Fill(0.25, 0.1, 0.75, 0.9, kPaper);
    c.Frame(0.25, 0.1, 0.75, 0.9, gInk);
  } else if (w == "Open") {
    c.Fill(0.1, 0.3, 0.9, 0.85, kYellow);
    c.Frame(0.1, 0.3, 0.9, 0.85, gInk);
    c.Fill(0.1, 0.2, 0.45, 0.3, kYellow);
  } else if (w == "Save") {
    c.Fill(0.15, 0.15, 0.85, 0.85, kBlue);
    c.Fill(0.3, 0.15, 0.7, 0.4, kPaper);
    // Drawn last because the label reaches the top edge and would cover part of the outline.
    c.Frame(0.15, 0.15, 0.85, 0.85, gInk);
  } else if (w == "Print") {
    c.Fill(0.1, 0.4, 0.9, 0.75, 0xFF909090);
    c.Fill(0.3, 0.15, 0.7, 0.4, kPaper);
    c.Frame(0.1, 0.4, 0.9, 0.75, gInk);
  } else if (w == "Cut") {
    c.LineT(0.3, 0.1, 0.65, 0.65, gInk);
    c.LineT(0.7, 0.1, 0.35, 0.65, gInk);
    c.Disc(0.3, 0.78, 0.12, kRed);
    c.Disc(0.7, 0.78, 0.12, kRed);
  } else if (w == "Copy") {
    c.Fill(0.15, 0.1, 0.6, 0.65, kPaper);
    c.Frame(0.15, 0.1, 0.6, 0.65, gInk);
    // The second sheet hides the lower right corner of the first, so it needs to come after it.
    c.Fill(0.4, 0.35, 0.85, 0.9, kPaper);
    c.Frame(0.4, 0.35, 0.85, 0.9, gInk);
  } else if (w == "Paste") {
    c.Fill(0.15, 0.15, 0.7, 0.9, 0xFFB08040);
    c.Fill(0.45, 0.4, 0.9, 0.9, kPaper);
    c.Frame(0.45, 0.4, 0.9, 0.9, gInk);
  } else if (w == "Delete") {
    c.LineT(0.2, 0.2, 0.8, 0.8, kRed);
    c.LineT(0.8, 0.2, 0.2, 0.8, kRed);
    c.LineT(0.25, 0.2, 0.85, 0.8, kRed);
    c.LineT(0.85, 0.2, 0.25, 0.8, kRed);
  } else if (w == "Find" || w == "Replace") {
    c.Disc(0.42, 0.42, 0.28, gInk);
    // The smaller disc leaves a ring of the ink one, 0.08 wide or 1.6 pixels in size 20.
    c.Disc(0.42, 0.42, 0.2, 0xFFC0E0FF);
    c.LineT(0.6, 0.6, 0.9, 0.9, gInk);
    if (w == "Replace") c.Fill(0.6, 0.1, 0.9, 0.3, kGreen);
  } else if (w == "Stop") {
    c.Disc(0.5, 0.5, 0.42, kRed);
    c.Fill(0.25, 0.43, 0.75, 0.57, kPaper);
  } else if (w == "Info" || w == "QMark") {
    // Info and QMark share one picture, a dot over a bar.
    c.Disc(0.5, 0.5, 0.45, kBlue);
    c.Fill(0.44, 0.42, 0.56, 0.8, kPaper);
    c.Fill(0.44, 0.22, 0.56, 0.33, kPaper);
  } else if (w == "EMark") {
    c.Disc(0.5, 0.5, 0.45, kRed);
    c.Fill(0.44, 0.2, 0.56, 0.6, kPaper);
    c.Fill(0.44, 0.68, 0.56, 0.8, kPaper);
  } else if (w == "Checked" || w == "Unchecked") {
    c.Fill(0.15, 0.15, 0.85, 0.85, kPaper);
    c.Frame(0.15, 0.15, 0.85, 0.85, gInk);
    if (w == "Checked") {
      c.LineT(0.28, 0.5, 0.45, 0.7, gInk);
      c.LineT(0.45, 0.7, 0.75, 0.3, gInk);
    }
  }
  return icon;
}

vgr::TIcon* Paint(const char* what, int size, bool grey) {
  vgr::TIcon* n = Draw(what, size);
  if (!grey || !n) return n;
  vgr::TIcon* g = vgr::CreateGreyIcon(n);
  // A grey icon is derived from the coloured one, which is then only a temporary and is released
  // here.
  vgr::DoneIcon(n);
  return g;
}

// The stock pictures made, to repaint in place (holders keep the pointers).
struct TMade {
  vgr::TIcon* icon;
  // Kept as a bare pointer, so names passed to Make must outlive the list; string literals do.
  const char* what;
  int size;
  bool grey;
};
std::vector<TMade> gMade;

vgr::TIcon* Make(const char* what, int size, bool grey) {
  vgr::TIcon* icon = Paint(what, size, grey);
  // Icons that failed are left out, so the repaint can rely on icon not being null.
  if (icon) gMade.push_back(TMade{icon, what, size, grey});
  return icon;
}

int gInit = 0;

}  // namespace

void Init_() {
  // Only the first call makes icons. Done_ sets the count back to 0 at once, however many calls
  // came before.
  if (gInit++) return;
  // Must come before the first Make, as Draw reads gInk.
  gInk = vcore::LightMode ? kInkLight : kInkDark;
  piNew = Make("New", 20, false);
  giNew = Make("New", 20, true);
  piNew16 = Make("New", 16, false);
  giNew16 = Make("New", 16, true);
  piOpen = Make("Open", 20, false);
  giOpen = Make("Open", 20, true);
  piOpen16 = Make("Open", 16, false);
  giOpen16 = Make("Open", 16, true);
  piSave = Make("Save", 20, false);
  giSave = Make("Save", 20, true);
  piSave16 = Make("Save", 16, false);
  giSave16 = Make("Save", 16, true);
  piPrint = Make("Print", 20, false);
  giPrint = Make("Print", 20, true);
  piPrint16 = Make("Print", 16, false);
  giPrint16 = Make("Print", 16, true);
  piCut = Make("Cut", 20, false);
  giCut = Make("Cut", 20, true);
  piCut16 = Make("Cut", 16, false);
  giCut16 = Make("Cut", 16, true);
  piCopy = Make("Copy", 20, false);
  giCopy = Make("Copy", 20, true);
  piCopy16 = Make("Copy", 16, false);
  giCopy16 = Make("Copy", 16, true);
  piPaste = Make("Paste", 20, false);
  giPaste = Make("Paste", 20, true);
  piPaste16 = Make("Paste", 16, false);
  giPaste16 = Make("Paste", 16, true);
  piDelete = Make("Delete", 20, false);
  giDelete = Make("Delete", 20, true);
  piDelete16 = Make("Delete", 16, false);
  giDelete16 = Make("Delete", 16, true);
  piFind = Make("Find", 20, false);
  giFind = Make("Find", 20, true);
  piReplace = Make("Replace", 20, false);
  giReplace = Make("Replace", 20, true);
  piStop = Make("Stop", 20, false);
  giStop = Make("Stop", 20, true);
  piInfo = Make("Info", 20, false);
  piInfo32 = Make("Info", 32, false);
  piQMarkBlue = Make("QMark", 20, false);
  piQMarkBlue32 = Make("QMark", 32, false);
  piEMarkRed = Make("EMark", 20, false);
  piEMarkRed32 = Make("EMark", 32, false);
  piCheckBoxChecked = Make("Checked", 20, false);
  piCheckBoxChecked16 = Make("Checked", 16, false);
  piCheckBoxUnchecked16 = Make("Unchecked", 16, false);
}

void RepaintForLook() {
  uint32_t ink = vcore::LightMode ? kInkLight : kInkDark;
  if (ink == gInk) return;
  gInk = ink;
  for (const TMade& m : gMade) {
    vgr::TIcon* fresh = Paint(m.what, m.size, m.grey);
    // Pixels are copied into the old icon, since holders keep its address. The size check keeps
    // the copy inside its buffer; if a check fails, the old picture stays.
    if (fresh && fresh->pixels && m.icon->pixels && fresh->width == m.icon->width &&
        fresh->height == m.icon->height)
      memcpy(m.icon->pixels, fresh->pixels, sizeof(uint32_t) * uint64_t(fresh->width) * uint64_t(fresh->height));
    vgr::DoneIcon(fresh);
  }
}

void Done_() {
  // The list holds the same pointers as the variables below; emptied here, it gives a later
  // RepaintForLook nothing to write to after the icons are released.
  gMade.clear();
  vgr::DoneIcon(piNew);
  piNew = nullptr;
  vgr::DoneIcon(giNew);
  giNew = nullptr;
  vgr::DoneIcon(piNew16);
  piNew16 = nullptr;
  vgr::DoneIcon(giNew16);
  giNew16 = nullptr;
  vgr::DoneIcon(piOpen);
  piOpen = nullptr;
  vgr::DoneIcon(giOpen);
  giOpen = nullptr;
  vgr::DoneIcon(piOpen16);
  piOpen16 = nullptr;
  vgr::DoneIcon(giOpen16);
  giOpen16 = nullptr;
  vgr::DoneIcon(piSave);
  piSave = nullptr;
  vgr::DoneIcon(giSave);
  giSave = nullptr;
  vgr::DoneIcon(piSave16);
  piSave16 = nullptr;
  vgr::DoneIcon(giSave16);
  giSave16 = nullptr;
  vgr::DoneIcon(piPrint);
  piPrint = nullptr;
  vgr::DoneIcon(giPrint);
  giPrint = nullptr;
  vgr::DoneIcon(piPrint16);
  piPrint16 = nullptr;
  vgr::DoneIcon(giPrint16);
  giPrint16 = nullptr;
  vgr::DoneIcon(piCut);
  piCut = nullptr;
  vgr::DoneIcon(giCut);
  giCut = nullptr;
  vgr::DoneIcon(piCut16);
  piCut16 = nullptr;
  vgr::DoneIcon(giCut16);
  giCut16 = nullptr;
  vgr::DoneIcon(piCopy);
  piCopy = nullptr;
  vgr::DoneIcon(giCopy);
  giCopy = nullptr;
  vgr::DoneIcon(piCopy16);
  piCopy16 = nullptr;
  vgr::DoneIcon(giCopy16);
  giCopy16 = nullptr;
  vgr::DoneIcon(piPaste);
  piPaste = nullptr;
  vgr::DoneIcon(giPaste);
  giPaste = nullptr;
  vgr::DoneIcon(piPaste16);
  piPaste16 = nullptr;
  vgr::DoneIcon(giPaste16);
  giPaste16 = nullptr;
  vgr::DoneIcon(piDelete);
  piDelete = nullptr;
  vgr::DoneIcon(giDelete);
  giDelete = nullptr;
  vgr::DoneIcon(piDelete16);
  piDelete16 = nullptr;
  vgr::DoneIcon(giDelete16);
  giDelete16 = nullptr;
  vgr::DoneIcon(piFind);
  piFind = nullptr;
  vgr::DoneIcon(giFind);
  giFind = nullptr;
  vgr::DoneIcon(piReplace);
  piReplace = nullptr;
  vgr::DoneIcon(giReplace);
  giReplace = nullptr;
  vgr::DoneIcon(piStop);
  piStop = nullptr;
  vgr::DoneIcon(giStop);
  giStop = nullptr;
  vgr::DoneIcon(piInfo);
  piInfo = nullptr;
  vgr::DoneIcon(piInfo32);
  piInfo32 = nullptr;
  vgr::DoneIcon(piQMarkBlue);
  piQMarkBlue = nullptr;
  vgr::DoneIcon(piQMarkBlue32);
  piQMarkBlue32 = nullptr;
  vgr::DoneIcon(piEMarkRed);
  piEMarkRed = nullptr;
  vgr::DoneIcon(piEMarkRed32);
  piEMarkRed32 = nullptr;
  vgr::DoneIcon(piCheckBoxChecked);
  piCheckBoxChecked = nullptr;
  vgr::DoneIcon(piCheckBoxChecked16);
  piCheckBoxChecked16 = nullptr;
  vgr::DoneIcon(piCheckBoxUnchecked16);
  piCheckBoxUnchecked16 = nullptr;
  // Lets a later Init_ make the icons again.
  gInit = 0;
}

}  // namespace vstock
