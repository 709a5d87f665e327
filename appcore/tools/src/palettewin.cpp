// The colour palette window, its palette strip and the colour well.
#include "tools/palettewin.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "shell/icons.h"
#include "shell/imagedlg.h"
#include "shell/palette.h"
#include "shell/tavo.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "tools/histogram.h"
#include "views/vcore.h"
#include "views/vdlg.h"
#include "views/vlayout.h"
#include "views/vmsg_.h"
#include "toolkit.h"

namespace qtool {

namespace {

using kit::Rect;
using kit::Release;
using kit::ScaleX;
using kit::ScaleY;

constexpr uint32_t kPaletteStyle = 4707;
constexpr uint32_t kLightGrey = 0xFFBFBFBFu;

// The palettes taken out of the list, released when the program ends.
struct TRetired {
  // Ownership sits here until static destruction. Because the memory is never given back earlier,
  // a new palette cannot receive the address of a retired one, and InList, which compares
  // addresses alone, depends on that.
  std::vector<std::unique_ptr<qimg::CPaletteListElem>> palettes;
} gRetired;

// Null while there is no application object; InList then answers as if the list were empty.
vlist::CList* Palettes() { return appcore::PTAVO ? &appcore::PTAVO->palettes : nullptr; }

// Compares addresses and never reads through p, so a pointer that may have left the list can be
// tested. Null gives false, which spares callers a test of their own.
bool InList(qimg::CPaletteListElem* p) {
  vlist::CList* l = Palettes();
  if (!l || !p) return false;
  for (vlist::CListElem* e = l->first; e; e = e->next)
    if (e == p) return true;
  return false;
}

// The bitmap was rendered with the earlier palette, so it is dropped before the view is
// invalidated. An image without a window or a view is skipped, since nothing of it is on screen.
void RedrawImage(qimg::CPixels* p) {
  if (!p || !p->Window) return;
  if (qimg::CImageView* v = static_cast<qimg::CImageWindow*>(p->Window)->View) {
    v->DeleteBitmap();
    v->InvalidateView();
  }
}

const kit::TRegister gRegister(PaletteTool, kit::Make<CPaletteWindow>);

}  // namespace

// Takes ownership of an element that the caller has already unlinked. Images or the strip may
// still point at it, so it is kept rather than deleted.
void RetirePalette(qimg::CPaletteListElem* palette) {
  if (palette) gRetired.palettes.emplace_back(palette);
}

// Empties the list without freeing an element. The four list fields are reset by hand at the end
// because the elements are cut loose directly, not through the list's own removal.
void RetirePalettes(vlist::CList* list) {
  vlist::CListElem* e = list->first;
  while (e) {
    // Read before the link is cleared; afterwards the rest of the chain could not be reached.
    vlist::CListElem* next = e->next;
    e->next = nullptr;
    RetirePalette(static_cast<qimg::CPaletteListElem*>(e));
    e = next;
  }
  list->first = list->last = list->active = nullptr;
  list->count = 0;
}

// ---------------------------------------------------------------------------
// The colour well and the palette strip

CColorWell::CColorWell() { SetGContext(7); }

void CColorWell::PaintView(vgr::CDeviceContext* dc) {
  dc->SetGCPaperColor(color & 0x00FFFFFFu);
  dc->RoundedBoxFill(0, 0, rect.width, rect.height, vlayout::ScaleX(4), TRUE);
}

void CColorWell::ReceiveEvent(vcore::TEvent* e) {
  if (!e->stopped && e->type == vcore::evButtonDown && (e->button & vcore::mbLeft)) {
    StopEvent(e);
    // The dialog works on a local copy, so any answer but cmOK leaves the well as it was. A new
    // colour changes no palette yet: Interpolate reads the wells later.
    uint32_t c = color & 0x00FFFFFFu;
    if (vdlg::GetColor(this, "Color", &c) == view::cmOK) {
      color = c & 0x00FFFFFFu;
      InvalidateView();
    }
    return;
  }
  view::CView::ReceiveEvent(e);
}

CPaletteView::CPaletteView() {
  dcId = vgr::dcRaster;
  SetGContext(7);
}

void CPaletteView::PaintView(vgr::CDeviceContext* dc) {
  // The strip holds a bare pointer that it does not own, and the palette may have been retired
  // since the last paint. It is checked here before its colours are read, and a missing one gives
  // a plain grey strip.
  if (palette && !InList(palette)) palette = nullptr;
  if (!palette) {
    dc->SetGCPaperColor(kLightGrey);
    dc->Rectangle(0, 0, rect.width, rect.height);
    return;
  }
  for (int32_t x = 0; x < rect.width; ++x) {
    // Spreads the 256 entries over the width. With 512 columns, x = 511 gives 511 * 255 / 511 =
    // 255 and x = 100 gives 25500 / 511 = 49. A strip one pixel wide divides by 1 instead of by 0.
    const uint32_t i = rect.width == 256 ? uint32_t(x) : uint32_t(x * 255 / (rect.width > 1 ? rect.width - 1 : 1));
    // Palette entries hold red and blue in the opposite order to the device colours, and their
    // high byte is no part of the colour.
    dc->SetGCPaperColor(SwapRedBlue(palette->colors[i]) & 0x00FFFFFFu);
    dc->Rectangle(x, 0, 1, rect.height);
  }
}

// ---------------------------------------------------------------------------
// The window

void CPaletteWindow::Init() {
  appcore::CTAVO* app = appcore::PTAVO;
  const appcore::TWindowKeys keys = app ? app->settings.Palette.Window : appcore::TWindowKeys{};
  box = new vtool::CToolBox;
  box->Init(Rect(0, 0, 272, appcore::ToolIconSize + 8), vtool::tbWrap);
  box->SetIconSize(appcore::ToolIconSize, appcore::ToolIconSize);
  box->AddButton(cmPaletteOpen, appcore::iconReload, appcore::giconReload, 17, "Open palette file");
  box->AddButton(cmPaletteAppend, appcore::iconOpenAdd, appcore::giconOpenAdd, 19, "Append palette file");
  box->AddButton(cmPaletteSave, appcore::iconSaveAs, appcore::giconSaveAs, 17, "Save palette file");
  box->AddButton(cmPaletteSaveAs, appcore::iconSaveSeries, appcore::giconSaveSeries, 24,
                 "Save palette as new file");
  box->AddButton(cmPaletteRestore, appcore::iconPalette, appcore::giconPalette, 23, "Restore dafault palette");
  box->AddSeparator(8);
  box->AddButton(cmPaletteAdd, appcore::iconAddEntry, appcore::giconAddEntry, 17, "Add palette entry");
  box->AddButton(cmPaletteInsert, appcore::iconInsEntry, appcore::giconInsEntry, 20, "Insert palette entry");
  box->AddButton(cmPaletteDelete, appcore::iconDelEntry, appcore::giconDelEntry, 20, "Delete palette entry");
  box->AddSeparator(8);
  box->AddButton(cmPaletteRename, appcore::iconSetEntry, appcore::giconSetEntry, 20, "Rename palette entry");
  // The button commands come back to this window, where the switch in ReceiveEvent gives each its
  // method.
  box->SetTarget(this);
  InitClient(ToolRect(keys, FALSE, 272, 138), kPaletteStyle, "Color Palette");
  SetToolBox(box);
  // The client keeps its 272 x 138 below the tool box.
  vcom::CRect r = rect;
  r.height += box->rect.height;
  NewRect(r);

  combo = new vcont::CComboBox;
  combo->Init(Rect(8, 8, 256, 20), 63, 0);
  // The start values 255 and 0 have to agree with the field texts below and with
  // UpdateColorWells(0, 255) at the end of this method. The sliders may later pass each other;
  // Range sorts them out.
  upper = new vcont::CSlider;
  upper->Init(Rect(3, 40, 266, 16), FALSE, 0, 255, 255);
  paletteView = new CPaletteView;
  paletteView->Init(Rect(8, 56, 256, 32));
  lower = new vcont::CSlider;
  lower->Init(Rect(3, 88, 266, 16), FALSE, 0, 255, 0);
  startField = new vcont::CStaticText;
  startField->Init(Rect(8, 108, 40, 24), 1, "0", vgr::jVCenter);
  startWell = new CColorWell;
  startWell->Init(Rect(56, 108, 52, 24));
  interpolate = new vcont::CIconButton;
  interpolate->Init(Rect(120, 108, 32, 24), cmPaletteInterpolate, appcore::iconInterpolate,
                    appcore::giconInterpolate, 18, "Interpolate colors");
  endField = new vcont::CStaticText;
  endField->Init(Rect(164, 108, 40, 24), 3, "255", vgr::jVCenter);
  endWell = new CColorWell;
  endWell->Init(Rect(212, 108, 52, 24));
  for (view::CView* v : std::initializer_list<view::CView*>{combo, upper, paletteView, lower, startField, startWell,
                                                            interpolate, endField, endWell})
    Register(v);
  // The rectangles above are in unscaled units, so the scaling comes after the children are
  // registered.
  AdjustSizeToSystemDPI();
  UpdateWindowTitle();
  FillComboBox();
  auto* current = app ? static_cast<qimg::CPaletteListElem*>(app->palettes.active) : nullptr;
  // UpdateColorWells reads the palette through the strip, so the strip gets it first.
  paletteView->palette = current;
  UpdateColorWells(0, 255);
}

void CPaletteWindow::Done() {
  // The place is stored while the window still has one, before the base class takes it down.
  if (appcore::CTAVO* app = appcore::PTAVO) SavePlace(&app->settings.Palette.Window, FALSE);
  ReportClosed(PaletteTool);
  // The window lets go of the tool box before the box is released.
  SetToolBox(nullptr);
  Release(box);
  Release(combo);
  Release(upper);
  Release(paletteView);
  Release(lower);
  Release(startField);
  Release(startWell);
  Release(interpolate);
  Release(endField);
  Release(endWell);
  vwin::CWindow::Done();
}

// Stores each element's address beside its name. The address is what GetAdrFromCombo returns and
// what identifies a palette, because two may carry the same name.
void CPaletteWindow::FillComboBox() {
  appcore::CTAVO* app = appcore::PTAVO;
  combo->Clear();
  if (!app) return;
  // Entries count from 1 here, so chosen = 0 means that no name matched and the selection is left
  // alone.
  uint32_t chosen = 0, i = 0;
  for (vlist::CListElem* e = app->palettes.first; e; e = e->next) {
    auto* p = static_cast<qimg::CPaletteListElem*>(e);
    ++i;
    combo->AddItem(uint32_t(strnlen(p->name, 63)), p->name, p);
    // The current palette first: names need not differ.
    if (e == app->palettes.active && std::strncmp(p->name, app->settings.Palette.ActivePalette, 63) == 0) chosen = i;
    // The first entry with the remembered name is the fallback. If entries 1 and 3 share that name
    // and 3 is current, this picks 1 and the test above then replaces it with 3. If neither is
    // current, 1 stays.
    if (!chosen && app->settings.Palette.ActivePalette[0] &&
        std::strncmp(p->name, app->settings.Palette.ActivePalette, 63) == 0)
      chosen = i;
  }
  if (chosen) combo->SetSelIndex(chosen);
  combo->InvalidateView();
}

// Both values index colors directly and must lie in 0 to 255, which the slider ranges ensure.
// Without a listed palette the wells keep their last colours and are only repainted.
void CPaletteWindow::UpdateColorWells(uint32_t start, uint32_t end) {
  auto* p = paletteView->palette;
  if (p && InList(p)) {
    startWell->color = SwapRedBlue(p->colors[start]) & 0x00FFFFFFu;
    endWell->color = SwapRedBlue(p->colors[end]) & 0x00FFFFFFu;
  }
  startWell->InvalidateView();
  endWell->InvalidateView();
}

void CPaletteWindow::UpdateWindowTitle() {
  appcore::CTAVO* app = appcore::PTAVO;
  char t[128] = "Color Palette";
  if (app && app->settings.Palette.PaletteFilePath[0]) {
    const char* path = app->settings.Palette.PaletteFilePath;
    const size_t n = std::strlen(path);
    // Long paths keep their end, where the file name is.
    if (n > 39) std::snprintf(t, sizeof t, "Color Palette - ...%s", path + n - 36);
    else std::snprintf(t, sizeof t, "Color Palette - %s", path);
  }
  SetWinTitle(uint32_t(std::strlen(t)), t);
}

// The common path for a change of palette or of its colours: the strip, the active image, the
// histogram, the remembered name and the list's current element are brought into line. A palette
// outside the list is refused before anything changes.
void CPaletteWindow::SelectPalette(qimg::CPaletteListElem* palette) {
  appcore::CTAVO* app = appcore::PTAVO;
  if (!app || !palette || !InList(palette)) return;
  paletteView->palette = palette;
  paletteView->InvalidateView();
  if (auto* v = static_cast<qimg::CImageView*>(app->activeImageView); v && v->Pixels) {
    v->Pixels->Palette = palette;
    v->DeleteBitmap();
    v->InvalidateView();
  }
  // The cast gives null both for an empty slot and for a tool of another type, so a closed
  // histogram is simply passed over.
  if (auto* h = dynamic_cast<CHistogramWindow*>(app->tools[HistogramTool]); h && h->histogram)
    h->histogram->InvalidateView();
  // FillComboBox looks for this name, so it must be stored before the combo is filled again.
  std::snprintf(app->settings.Palette.ActivePalette, sizeof app->settings.Palette.ActivePalette, "%.63s",
                palette->name);
  // Called to make the palette the list's current one; the result is not needed. Rename and an
  // inserting NewEntry work from that current element.
  app->palettes.Find(palette);
}

// Orders the two slider values, so callers can rely on start <= end. Upper at 40 and lower at 200
// give 40 and 200, and so does the reverse.
void CPaletteWindow::Range(uint32_t* start, uint32_t* end) const {
  const uint32_t a = uint32_t(upper->GetValue()), b = uint32_t(lower->GetValue());
  *start = a < b ? a : b;
  *end = a < b ? b : a;
}

void CPaletteWindow::SlidersMoved() {
  uint32_t s, e;
  Range(&s, &e);
  std::snprintf(startText_, sizeof startText_, "%u", s);
  std::snprintf(endText_, sizeof endText_, "%u", e);
  startField->SetText(uint32_t(std::strlen(startText_)), startText_);
  endField->SetText(uint32_t(std::strlen(endText_)), endText_);
  // The wells are loaded from the palette again, so a colour picked in a well but not yet
  // interpolated is replaced when a slider moves.
  UpdateColorWells(s, e);
}

void CPaletteWindow::Interpolate() {
  auto* p = paletteView->palette;
  if (!p || !InList(p)) return;
  uint32_t s, e;
  Range(&s, &e);
  const uint32_t a = SwapRedBlue(startWell->color), b = SwapRedBlue(endWell->color);
  // Written outside the loop, so with both sliders on one entry that entry takes the start colour
  // and no division by e - s takes place. The high byte of an entry is kept.
  p->colors[s] = (p->colors[s] & 0xFF000000u) | (a & 0x00FFFFFFu);
  for (uint32_t i = s + 1; i <= e; ++i) {
    const double t = double(i - s) / double(e - s);
    uint32_t c = p->colors[i] & 0xFF000000u;
    for (uint32_t shift : {0u, 8u, 16u}) {
      const int32_t from = int32_t((a >> shift) & 0xFF), to = int32_t((b >> shift) & 0xFF);
      // Signed values let a channel fall as well as rise, and the step is cut toward zero. From 10
      // to 20 over entries 0 to 4, entry 1 has t = 0.25 and gets 10 + 2 = 12; the last entry has t
      // = 1 and gets 20 exactly.
      c |= uint32_t(from + int32_t(t * (to - from))) << shift;
    }
    p->colors[i] = c;
  }
  // Selecting the same palette again redraws what shows its changed colours.
  SelectPalette(p);
}

void CPaletteWindow::NewEntry(bool insert) {
  appcore::CTAVO* app = appcore::PTAVO;
  if (!app) return;
  auto* p = new qimg::CPaletteListElem;
  std::snprintf(p->name, sizeof p->name, "new entry");
  // 65793 is 0x010101, so i goes into all three colour bytes: entry 128 becomes 0x808080. A new
  // palette is thus a ramp from black to white.
  for (uint32_t i = 0; i < 256; ++i) p->colors[i] = i * 65793u;
  // Inserting needs a current element to stand before; without one the entry goes to the end.
  if (insert && app->palettes.active) app->palettes.InsertBefore(p);
  else app->palettes.Append(p);
  // Comes before FillComboBox, which picks its selection by the current element and the remembered
  // name set here.
  SelectPalette(p);
  FillComboBox();
  uint32_t s, e;
  Range(&s, &e);
  UpdateColorWells(s, e);
}

// Run after palettes have left the list, so that no image keeps a retired one. Every image gets
// the first palette, even one that was using a palette still listed; with an empty list they get
// null.
void CPaletteWindow::FirstPaletteToImages() {
  appcore::CTAVO* app = appcore::PTAVO;
  if (!app) return;
  auto* first = static_cast<qimg::CPaletteListElem*>(app->palettes.first);
  for (vlist::CListElem* e = app->images.first; e; e = e->next) {
    auto* img = static_cast<qimg::CPixels*>(e);
    img->Palette = first;
    RedrawImage(img);
  }
  if (first) SelectPalette(first);
  uint32_t s, e;
  Range(&s, &e);
  UpdateColorWells(s, e);
}

void CPaletteWindow::Delete() {
  appcore::CTAVO* app = appcore::PTAVO;
  // The last palette cannot be deleted, so the images have one to fall back on.
  if (!app || app->palettes.count < 2) return;
  void* item = nullptr;
  GetAdrFromCombo(combo, &item);
  auto* p = static_cast<qimg::CPaletteListElem*>(item);
  // Remove takes no argument and works on the list's current element, so Find has to succeed
  // first.
  if (!p || !app->palettes.Find(p)) return;
  app->palettes.Remove();
  RetirePalette(p);
  combo->DeleteItem(combo->GetSelIndex());
  // The strip must not keep the retired palette; FirstPaletteToImages then gives it the first of
  // the list.
  if (paletteView->palette == p) paletteView->palette = nullptr;
  FirstPaletteToImages();
  FillComboBox();
}

void CPaletteWindow::Rename() {
  appcore::CTAVO* app = appcore::PTAVO;
  auto* p = app ? static_cast<qimg::CPaletteListElem*>(app->palettes.active) : nullptr;
  if (!p) return;
  auto* d = new appcore::CGetNameDialog;
  std::snprintf(d->name, sizeof d->name, "%.63s", p->name);
  static const char title[] = "Palette Entry Name";
  d->Init(sizeof title - 1, title);
  if (d->RunModal(1) == view::cmOK) {
    std::snprintf(p->name, sizeof p->name, "%.63s", d->name);
    // The remembered name has to follow the new one, or FillComboBox would not find the entry it
    // should select.
    std::snprintf(app->settings.Palette.ActivePalette, sizeof app->settings.Palette.ActivePalette, "%.63s", p->name);
    FillComboBox();
  }
  d->Done();
}

void CPaletteWindow::OpenFile(bool append) {
  appcore::CTAVO* app = appcore::PTAVO;
  if (!app) return;
  vlist::CList masks;
  vdlg::AddFileMask(&masks, "TAVO Palette Files (*.qpf)", "*.qpf");
  vdlg::AddFileMask(&masks, "All Files (*.*)", "*.*");
  char path[260] = "*.qpf";
  const uint32_t a = vdlg::GetInFileName(this, vmsg_::_FileOpen, sizeof path - 1, path, &masks, nullptr);
  masks.DisposeList();
  if (a != view::cmOK) return;
  appcore::TPaletteSettings& s = app->settings.Palette;
  // Appending leaves the existing palettes, the strip and the images untouched. A file that does
  // not load leaves the remembered path alone too.
  if (append) {
    if (appcore::LoadPalettes(&app->palettes, sizeof path - 1, path))
      std::snprintf(s.PaletteFilePath, sizeof s.PaletteFilePath, "%s", path);
  } else {
    vlist::CList loaded;
    // Read first: a file that does not load brings back the built-in palettes.
    const BOOLEAN ok = appcore::LoadPalettes(&loaded, sizeof path - 1, path);
    // Done only after the read, whose result decides what refills the list. The images still point
    // at these palettes until FirstPaletteToImages runs below.
    RetirePalettes(&app->palettes);
    if (ok) {
      app->palettes.AppendList(&loaded);
      app->palettes.active = app->palettes.first;
      std::snprintf(s.PaletteFilePath, sizeof s.PaletteFilePath, "%s", path);
    } else {
      appcore::InitPalettes(&app->palettes, 0, "");
      // The built-in palettes belong to no file, and with an empty path the next Save asks for a
      // name.
      s.PaletteFilePath[0] = 0;
    }
    paletteView->palette = nullptr;
    FirstPaletteToImages();
  }
  UpdateWindowTitle();
  FillComboBox();
}

void CPaletteWindow::Save(bool asNew) {
  appcore::CTAVO* app = appcore::PTAVO;
  if (!app) return;
  appcore::TPaletteSettings& s = app->settings.Palette;
  // A plain save goes straight to the remembered file. Without one it goes on to the dialog, just
  // as saving under a new name does.
  if (!asNew && s.PaletteFilePath[0]) {
    appcore::SavePalettes(&app->palettes, sizeof s.PaletteFilePath - 1, s.PaletteFilePath);
    return;
  }
  vlist::CList masks;
  vdlg::AddFileMask(&masks, "TAVO Palette Files (*.qpf)", "*.qpf");
  char path[260];
  std::snprintf(path, sizeof path, "%s", s.PaletteFilePath);
  if (char* slash = std::strrchr(path, '/')) std::snprintf(slash + 1, sizeof path - size_t(slash + 1 - path), "*.qpf");
  else std::snprintf(path, sizeof path, "*.qpf");
  const uint32_t a = vdlg::GetOutFileName(this, "Save As", sizeof path - 1, path, &masks, nullptr, TRUE);
  masks.DisposeList();
  if (a != view::cmOK) return;
  // A write that failed leaves the file, the path and the title as they were.
  if (!appcore::SavePalettes(&app->palettes, sizeof path - 1, path)) return;
  std::snprintf(s.PaletteFilePath, sizeof s.PaletteFilePath, "%s", path);
  UpdateWindowTitle();
}

void CPaletteWindow::Restore() {
  appcore::CTAVO* app = appcore::PTAVO;
  if (!app) return;
  app->settings.Palette.PaletteFilePath[0] = 0;
  // The order matters: retire the old palettes, build the new ones, then move the images over.
  // Filling the combo comes last because it reads the list and the name chosen on the way.
  RetirePalettes(&app->palettes);
  appcore::InitPalettes(&app->palettes, 0, "");
  paletteView->palette = nullptr;
  FirstPaletteToImages();
  FillComboBox();
  UpdateWindowTitle();
}

void CPaletteWindow::ReceiveEvent(vcore::TEvent* e) {
  if (!e->stopped && (e->type & vcore::evCommandMask)) {
    // The controls share one change code, so the sender in e->data tells a slider from the combo.
    if (e->code == vcont::ceValueChanged && (e->data == upper || e->data == lower)) {
      StopEvent(e);
      SlidersMoved();
      return;
    }
    if (e->code == vcont::ceValueChanged && e->data == combo) {
      StopEvent(e);
      void* item = nullptr;
      GetAdrFromCombo(combo, &item);
      auto* p = static_cast<qimg::CPaletteListElem*>(item);
      // The address comes from the combo, which may be out of step with the list; InList turns
      // away null and palettes no longer listed.
      if (InList(p)) SelectPalette(p);
      uint32_t s, en;
      Range(&s, &en);
      UpdateColorWells(s, en);
      return;
    }
    switch (e->code) {
      case cmPaletteOpen: StopEvent(e); OpenFile(false); return;
      case cmPaletteAppend: StopEvent(e); OpenFile(true); return;
      case cmPaletteSave: StopEvent(e); Save(false); return;
      case cmPaletteSaveAs: StopEvent(e); Save(true); return;
      case cmPaletteRestore: StopEvent(e); Restore(); return;
      case cmPaletteAdd: StopEvent(e); NewEntry(false); return;
      case cmPaletteInsert: StopEvent(e); NewEntry(true); return;
      case cmPaletteDelete: StopEvent(e); Delete(); return;
      case cmPaletteInterpolate: StopEvent(e); Interpolate(); return;
      case cmPaletteRename: StopEvent(e); Rename(); return;
      default: break;
    }
  }
  CToolWindow::ReceiveEvent(e);
}

}  // namespace qtool
