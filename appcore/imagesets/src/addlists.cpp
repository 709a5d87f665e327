// The blink and combine lists as the user drives them: selection shows an
// image in the preview, the flag toggles, stepping and blinking, alignment,
// the tool boxes, and the combine list's preview sum.
#include <cstring>

#include "shell/icons.h"
#include "shell/tavo.h"
#include "imagesets/addlist.h"
#include "imagesets/addwindow.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "views/vcont.h"
#include "views/vtool.h"

namespace qaddtool {

namespace {

// Drives the image lists and the preview beside them. A selection, step or timer tick ends in
// ShowPixels, which hands zoom and stretch on to the next image, resizes the preview and then
// notifies the pane and the window. The combine list puts a sum of its flagged images in between,
// built by ShowPreviewSum, and falls back to the single image when there is nothing to add up. The
// blink list adds only a timer, which steps through the flagged rows. The active element has to be
// set before ShowPixels runs, because the notified pane reads its shift. Static tables describe
// the tool box buttons.
struct TButton {
  uint32_t command;  // 0: a gap of 8 pixels
  vgr::TIcon** icon;
  vgr::TIcon** grey;
  bool toggle;
  const char* tip;
};

// Adds the rows in table order. A row with command 0 becomes a separator and its other fields are
// not read, which is why a gap may hold null pointers.
void AddButtons(vtool::CToolBox* box, const TButton* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (!b[i].command) {
      box->AddSeparator(8);
      continue;
    }
    // The icons are reached through the address of the icon variable and read only here, so the
    // tables can be constants even though the variables get their icons at run time.
    const uint32_t len = uint32_t(std::strlen(b[i].tip));
    if (b[i].toggle) box->AddCheckButton(b[i].command, *b[i].icon, *b[i].grey, len, b[i].tip);
    else box->AddButton(b[i].command, *b[i].icon, *b[i].grey, len, b[i].tip);
  }
}

// One name yields both icons by token pasting: Blink becomes iconBlink and giconBlink, so both
// variables must exist for each name used.
#define B(cmd, name, toggle, tip) {cmd, &appcore::icon##name, &appcore::gicon##name, toggle, tip}
#define GAP {0, nullptr, nullptr, false, nullptr}

// Shared by both lists: alignment, shifts, star marks (the blink groups 3 to 6).
const TButton kAlignButtons[] = {
    GAP,
    B(qimgset::cmAlign, MatchPixels, false, "Automatically align images"),
    B(cmStarSearch, SearchParams, false, "Parameters for star search"),
    GAP,
    B(cmToggleStars, ToggleStars, true, "Toggle detected stars highlighting"),
    GAP,
    B(cmClearShift, ClearOffset, false, "Clear selected image shift"),
    B(cmClearShifts, ClearOffsets, false, "Clear shifts of all images"),
    GAP,
    B(cmAllowRotation, AllowRotation, true, "Allow image rotation"),
    B(cmMarkStar1, MarkStar1, true, "Mark 1st star"),
    B(cmMarkStar2, MarkStar2, true, "Mark 2nd star"),
};
const TButton kStretchButtons[] = {
    GAP,
    B(cmAutoStretch, AutoStretch, true,
      "Calculate next image stretch using Histogram and Stretch selected \"Auto type\""),
    B(cmForwardStretch, FwdStretch, true, "Apply actual image stretch to next image"),
};
const TButton kBlinkButtons[] = {
    GAP,
    B(cmBlink, Blink, true, "Start/Stop blinking"),
    GAP,
    B(cmShowNext, ShowNext, false, "Show next image"),
    B(cmShowPrev, ShowPrev, false, "Show previous image"),
};

#undef B
#undef GAP

// The row count comes from the array's type, gaps included, so a table can grow without a count to
// keep in step.
template <size_t N>
void Add(vtool::CToolBox* box, const TButton (&b)[N]) {
  AddButtons(box, b, N);
}

// A component without a pair of its own falls to the default and gets the same two icons as a row
// of the blink list.
vgr::TIcon* ComponentIcon(uint32_t component, bool checked) {
  switch (component) {
    case cmpLuminance: return checked ? appcore::iconLightCheck : appcore::iconLightUnCheck;
    case cmpRed: return checked ? appcore::iconRedCheck : appcore::iconRedUnCheck;
    case cmpGreen: return checked ? appcore::iconGreenCheck : appcore::iconGreenUnCheck;
    case cmpBlue: return checked ? appcore::iconBlueCheck : appcore::iconBlueUnCheck;
    case cmpRGB: return checked ? appcore::iconRGBCheck : appcore::iconRGBUnCheck;
    default: return checked ? appcore::iconImageBlink : appcore::iconSkipBlink;
  }
}

}  // namespace

vgr::TIcon* CAddListElem::GetIcon() { return ComponentIcon(Component, Flag != 0); }

vgr::TIcon* CBlinkListElem::GetIcon() { return Flag ? appcore::iconImageBlink : appcore::iconSkipBlink; }

// Puts an image, or nothing for null, into the preview. Both lists and the pane come through here,
// also to refresh the image already shown after its shifted data changed.
void CImageListBox::ShowPixels(qimg::CPixels* image) {
  if (!Preview) return;
  Preview->DeleteBitmap();
  qimg::CPixels* shown = Preview->Pixels;
  // Zoom and stretch pass on only from one image to a different one. The first image shown, and a
  // refresh of the same image, keep their own values.
  if (image && shown && shown != image) {
    image->Zoom = shown->Zoom;
    // The automatic stretch wins over the forwarded one when both are set.
    if (GetAutoStretch()) {
      const appcore::CTAVO* app = appcore::PTAVO;
      int32_t preset = app ? app->settings.Histogram.AutoHistogramType : int32_t(qimg::ahGalaxy);
      // A preset outside 1 to 6 is replaced, so a stored 0 or 9 works as ahGalaxy.
      if (preset < 1 || preset > 6) preset = qimg::ahGalaxy;
      image->CalculateStretch(qimg::TAutoHistogram(preset));
      image->CalculateLookupTable();
    } else if (GetForwardStretch() &&
               (image->Low != shown->Low || image->High != shown->High || image->Curve != shown->Curve)) {
      // The limits are copied after the histogram is calculated with the new curve, and the lookup
      // table comes last, when curve and limits are all in place.
      image->Curve = shown->Curve;
      image->CalculateHistogram();
      image->Low = shown->Low;
      image->High = shown->High;
      image->CalculateLookupTable();
    }
  }
  Preview->Pixels = image;
  // The size of the empty preview, used when there is no image.
  int32_t zw = 100, zd = 100;
  if (image) {
    Preview->ShowShifted = image->ShiftedData != nullptr;
    int32_t w, d;
    // If GetWD reports failure, the view takes w and d in place of the zoomed size.
    if (!image->GetWD(Preview->ShowShifted, image->Zoom, &w, &d, &zw, &zd)) zw = w, zd = d;
  }
  vcom::CRect r;
  r.Init(0, 0, zw, zd);
  Preview->NewRect(r);
  if (Preview->Scroller) Preview->Scroller->SetContentSize(zw, zd);
  Preview->InvalidateView();
  if (appcore::PTAVO) appcore::PTAVO->SetActiveImageView(image ? Preview : nullptr);
  if (owner) {
    // The pane answers cmShiftShown by filling its offset and angle boxes from the active element;
    // one level up the window answers cmImageShown by updating its status bar.
    owner->Send(vcore::evCommand, cmShiftShown, this);
    if (owner->owner) owner->owner->Send(vcore::evCommand, cmImageShown, this);
  }
}

// The shown row becomes the active element: typed shifts and marked stars
// go to it, also while the combine list's preview shows a sum.
void CImageListBox::ShowImage(uint32_t row) {
  // Rows count from 1; row 0 means that nothing is selected and leaves the preview alone.
  CImageListElem* e = row >= 1 ? ImageElemAt(row) : nullptr;
  if (!e) return;
  Elements.active = e;
  ShowPixels(e->Pixels);
}

// Steps to the next or previous flagged row, or to the neighbouring row whatever its flag when all
// is set. It wraps around at both ends.
void CImageListBox::ShowNextImage(BOOLEAN forward, BOOLEAN all) {
  if (!GetCount()) return;
  // Stays 0 when no row holds the shown image, as when the preview is empty or shows a sum.
  // Stepping then starts at row 1 forward or at the last row backward.
  uint32_t from = 0;
  for (uint32_t row = 1; row <= GetCount(); ++row)
    if (Preview && ImageElemAt(row) && ImageElemAt(row)->Pixels == Preview->Pixels) from = row;
  uint32_t to = 0;
  if (!from) {
    to = forward ? 1 : GetCount();
  } else {
    // Stops one short of a full circle, so the shown row is no candidate and a list of one image
    // stays as it is.
    for (uint32_t step = 1; step < GetCount() && !to; ++step) {
      // With 5 rows and row 4 shown, forward steps try 5, then (4 - 1 + 2) % 5 + 1 = 1. Backward
      // from row 1 the first try is (1 - 1 + 5 - 1) % 5 + 1 = 5; adding the count keeps the
      // unsigned value from going below zero.
      const uint32_t row = forward ? (from - 1 + step) % GetCount() + 1 : (from - 1 + GetCount() - step) % GetCount() + 1;
      CImageListElem* e = ImageElemAt(row);
      if (e && (all || e->Flag)) to = row;
    }
    if (!to) return;  // back at the shown one
  }
  if (from) SetSelectionStatus(from, FALSE);
  SetSelected(to);
  SetSelectionStatus(to, TRUE);
  Elements.active = ElemAt(to);
  InvalidateView();
  // Calls ShowPixels and not ShowImage, so this step itself builds no sum in the combine list.
  ShowPixels(ImageElemAt(to)->Pixels);
}

void CImageListBox::RemovePixels(BOOLEAN all, BOOLEAN quiet) {
  qimgset::CPixelsListBox::RemovePixels(all, quiet);
  if (!Preview) return;
  // Checked after the base class has removed its rows. A shown sum belongs to no row, so it is
  // taken off the preview as well; the combine list's own RemovePixels then builds it again.
  bool shownLeft = false;
  for (uint32_t row = 1; row <= GetCount(); ++row)
    if (ImageElemAt(row) && ImageElemAt(row)->Pixels == Preview->Pixels) shownLeft = true;
  if (!shownLeft) ShowPixels(nullptr);
}

// Lets go of the bitmap and the pointer before the base class handles the removal, so the preview
// no longer refers to an image that is going away.
void CImageListBox::NotifyPixelsRemoved(qimg::CPixels* image) {
  if (Preview && Preview->Pixels == image) {
    Preview->DeleteBitmap();
    Preview->Pixels = nullptr;
  }
  qimgset::CPixelsListBox::NotifyPixelsRemoved(image);
}

void CImageListBox::ReceiveEvent(vcore::TEvent* e) {
  if (e->stopped) return;
  // A tick of the blink timer: one step forward among the flagged rows.
  if (e->type == vcore::evTimer) {
    StopEvent(e);
    ShowNextImage(TRUE, FALSE);
    return;
  }
  if (e->type & vcore::evCommandMask) {
    // The sender is compared because only the list's own notifications count here; those of other
    // views go on to the base class.
    if (e->data == this && e->code == vcont::ceSelChanged) {
      StopEvent(e);
      ShowImage(GetSelected());
      return;
    }
    if (e->data == this && e->code == vcont::ceActivated) {
      StopEvent(e);
      const uint32_t row = GetSelected();
      CImageListElem* el = ImageElemAt(row);
      if (!el) return;
      // Activating a row flips whether it takes part in blinking or in the sum. The line's icon is
      // set as well, since the line holds its own copy.
      el->Flag = !el->Flag;
      if (vcont::CListBoxElem* line = GetElem(row)) line->icon = el->GetIcon();
      ListUpdated();
      // The row number was taken before the update, so the same row is selected again whatever the
      // update did to the selection.
      SetSelected(row);
      // The flag decides which images enter the sum, so the combine list has to add up anew.
      if (auto* add = dynamic_cast<CAddListBox*>(this)) add->ShowPreviewSum();
      return;
    }
    if (e->code == cmShowNext || e->code == cmShowPrev) {
      StopEvent(e);
      ShowNextImage(e->code == cmShowNext, FALSE);
      return;
    }
    if (e->code == qimgset::cmAlign) {
      StopEvent(e);
      if (!ImageCount()) return;
      // Ticks dispatched inside the job's modal loop would rebuild the preview
      // from shifted copies the worker is replacing.
      auto* blink = dynamic_cast<CBlinkListBox*>(this);
      const bool paused = blink && blink->Blinking;
      if (paused) view::ForgetTimer(this);
      // The event was stopped above, and a handler that tests stopped would ignore it. The base
      // class therefore gets a copy with the mark cleared.
      vcore::TEvent job = *e;
      job.stopped = 0;
      qimgset::CPixelsListBox::ReceiveEvent(&job);
      // Takes over the result once the job has returned, before the first row is shown with it.
      TakeAlignment();
      if (GetCount()) {
        ClearSelection();
        SetSelected(1);
        Elements.active = ElemAt(1);
        ShowImage(1);
      }
      // Blinking stayed set during the job, so only the timer has to be started again.
      if (paused) view::RegisterTimer(this, blink->Period);
      return;
    }
  }
  qimgset::CPixelsListBox::ReceiveEvent(e);
}

// --- the combine list --------------------------------------------------------

vtool::CToolBox* CAddListBox::InitToolBar() {
  // The buttons depend on the mode: partial results and GIFs exist for monochrome only, channel
  // marks for LRGB only, and LRGB lacks the median and the other statistical methods. The window
  // checks the mode again when the monochrome and channel commands arrive.
  vtool::CToolBox* box = qimgset::CPixelsListBox::InitToolBar();
  auto button = [&](uint32_t c, vgr::TIcon* i, vgr::TIcon* g, bool toggle, const char* tip) {
    const uint32_t n = uint32_t(std::strlen(tip));
    if (toggle) box->AddCheckButton(c, i, g, n, tip);
    else box->AddButton(c, i, g, n, tip);
  };
  using namespace appcore;
  box->AddSeparator(8);
  button(cmSum, iconNewImageSum, giconNewImageSum, false, "New image as Sum");
  if (Mode == amMono)
    button(cmPartialSums, iconNewImagePartialSum, giconNewImagePartialSum, false, "New image set with Partial Sums");
  button(cmForce32, iconPixelSize, giconPixelSize, true, "Always create image with 32-bit pixels");
  button(cmAuto32, iconAutoPixelSize, giconAutoPixelSize, true,
         "Create image with 32-bit pixels if sum of brightest pixels exceeds 16-bit value");
  if (Mode != amLRGB) {
    box->AddSeparator(8);
    button(cmMedian, iconNewImageMedian, giconNewImageMedian, false, "New image as Median");
    if (Mode == amMono)
      button(cmPartialMedians, iconNewImagePartialMed, giconNewImagePartialMed, false,
             "New image set with Partial Medians");
    button(cmMaximum, iconNewImageMaximum, giconNewImageMaximum, false, "New image as Maximum");
    button(cmMinimum, iconNewImageMinimum, giconNewImageMinimum, false, "New image as Minimum");
    button(cmSumNoExtremes, iconNewImageSumNoEx, giconNewImageSumNoEx, false, "New image as Sum excluding extremes");
    button(cmMeanNonZero, iconNewImageMean, giconNewImageMean, false, "New image as Mean except zero pixels");
    button(cmLevel, iconLevelAverage, giconLevelAverage, true, "Level image means");
  }
  box->AddSeparator(8);
  button(cmCrop, iconCrop, giconCrop, true, "Crop resulting image to greatest common rectangle");
  if (Mode == amMono) {
    box->AddSeparator(8);
    button(cmSaveGIFs, iconSaveSeries, giconSaveSeries, false, "Save images as GIFs");
  }
  Add(box, kAlignButtons);
  if (Mode == amLRGB) {
    box->AddSeparator(8);
    button(cmMarkLuminance, iconMarkLight20, giconMarkLight20, false, "Mark Highlighted Pixels as Luminance");
    button(cmMarkRed, iconMarkRed20, giconMarkRed20, false, "Mark Highlighted Pixels as Red");
    button(cmMarkGreen, iconMarkGreen20, giconMarkGreen20, false, "Mark Highlighted Pixels as Green");
    button(cmMarkBlue, iconMarkBlue20, giconMarkBlue20, false, "Mark Highlighted Pixels as Blue");
  }
  Add(box, kStretchButtons);
  return box;
}

BOOLEAN CAddListBox::GetForwardStretch() { return GetAddToolSettings(Mode).ForwardStretchLimits; }
BOOLEAN CAddListBox::GetAutoStretch() { return GetAddToolSettings(Mode).AutomaticStretchLimits; }

// The active element is set even when a sum gets shown, so that the shift boxes and star marks
// apply to the selected row.
void CAddListBox::ShowImage(uint32_t row) {
  if (row >= 1 && ElemAt(row)) Elements.active = ElemAt(row);
  if (!ShowPreviewSum()) CImageListBox::ShowImage(row);
}

void CAddListBox::RemovePixels(BOOLEAN all, BOOLEAN quiet) {
  CImageListBox::RemovePixels(all, quiet);
  ShowPreviewSum();
}

// The sum is made from the shifted data, so it is stale after the shifts change. On failure the
// preview and the boxes stay as they are.
BOOLEAN CAddListBox::ApplyShifts() {
  const BOOLEAN ok = CImageListBox::ApplyShifts();
  if (ok) {
    ShowPreviewSum();
    if (owner) owner->Send(vcore::evCommand, cmShiftShown, this);
  }
  return ok;
}

// Builds the sum in two stages: PartialSum takes the flagged rows without the selected one,
// PreviewSum adds the selected one whatever its flag. With rows 1, 2 and 4 flagged and row 3
// selected, PartialSum is 1+2+4 and PreviewSum is 1+2+4+3. Returns FALSE when no other flagged row
// has pixels, and the caller then shows the single image.
BOOLEAN CAddListBox::ShowPreviewSum() {
  if (!PartialSum || !PreviewSum) return FALSE;
  const uint32_t selectedRow = GetSelected();
  CAddListElem* selected = selectedRow ? AddElemAt(selectedRow) : nullptr;
  const bool force = appcore::PTAVO && appcore::PTAVO->settings.ImageAdd.Force32Bits;
  int32_t w = 0, h = 0;
  // At least 2 bytes per pixel, so images of 1 byte are added up in a wider type.
  uint32_t bpp = force ? 4 : 2;
  for (uint32_t row = 1; row <= GetCount(); ++row) {
    CAddListElem* e = AddElemAt(row);
    if (!e || row == selectedRow || !e->Flag || !e->Pixels || !e->Pixels->HasPixels()) continue;
    qimg::CPixels* p = e->Pixels;
    // Width and depth grow separately: 1000 x 800 together with a shifted 1010 x 790 gives 1010 x
    // 800.
    w = std::max(w, p->ShiftedData ? int32_t(p->ShiftedWidth) : p->Width);
    h = std::max(h, p->ShiftedData ? int32_t(p->ShiftedDepth) : p->Depth);
    bpp = std::max(bpp, p->BytesPerPixel);
  }
  // Nothing to add to the selected image. Star marking, switched off while a sum is shown, comes
  // back with the bits kept in MarkMode.
  if (!w || !h) {
    PreviewSum->ClearData(0, 0, 0);
    if (Preview) Preview->Mode = (Preview->Mode & ~uint32_t(qimg::vmMark1 | qimg::vmMark2)) | MarkMode;
    CAddListElem* a = static_cast<CAddListElem*>(GetActiveElem());
    if (!a && selected) a = selected;
    if (a && Preview && Preview->Pixels != a->Pixels) ShowPixels(a->Pixels);
    return FALSE;
  }
  PartialSum->Init(w, h, bpp);
  for (uint32_t row = 1; row <= GetCount(); ++row) {
    CAddListElem* e = AddElemAt(row);
    if (e && row != selectedRow && e->Flag && e->Pixels) AddPixelsInto(PartialSum, e->Pixels);
  }
  PartialSum->CalculateNewProperties();
  // Starts from the size of the partial sum and only grows, so both the partial sum and the
  // selected image fit.
  int32_t sw = w, sh = h;
  uint32_t sb = bpp;
  if (selected && selected->Pixels && selected->Pixels->HasPixels()) {
    qimg::CPixels* p = selected->Pixels;
    sw = std::max(sw, p->ShiftedData ? int32_t(p->ShiftedWidth) : p->Width);
    sh = std::max(sh, p->ShiftedData ? int32_t(p->ShiftedDepth) : p->Depth);
    sb = std::max(sb, p->BytesPerPixel);
    PreviewSum->Palette = p->Palette;
  }
  PreviewSum->Init(sw, sh, sb);
  AddPixelsInto(PreviewSum, PartialSum);
  if (selected && selected->Pixels) AddPixelsInto(PreviewSum, selected->Pixels);
  PreviewSum->CalculateNewProperties();
  if (Preview) Preview->Mode &= ~uint32_t(qimg::vmMark1 | qimg::vmMark2);
  ShowPixels(PreviewSum);
  return TRUE;
}

// --- the blink list ----------------------------------------------------------

CBlinkListBox::CBlinkListBox() {
  SubPixelSteps = 64;
  Options = qimgset::aoMeanBackground | qimgset::aoShift;
}

// Stops the timer before the list is torn down, so no tick can reach it afterwards.
void CBlinkListBox::Done() {
  SetBlinking(FALSE);
  CImageListBox::Done();
}

qimgset::CPixelsListElem* CBlinkListBox::NewPPixelsListElem(qimg::CPixels* image) {
  return new CBlinkListElem(image);
}

vtool::CToolBox* CBlinkListBox::InitToolBar() {
  vtool::CToolBox* box = qimgset::CPixelsListBox::InitToolBar();
  Add(box, kBlinkButtons);
  Add(box, kAlignButtons);
  Add(box, kStretchButtons);
  return box;
}

BOOLEAN CBlinkListBox::GetForwardStretch() {
  return appcore::PTAVO && appcore::PTAVO->settings.Blink.ForwardStretchLimits;
}
BOOLEAN CBlinkListBox::GetAutoStretch() {
  return appcore::PTAVO && appcore::PTAVO->settings.Blink.AutomaticStretchLimits;
}

void CBlinkListBox::SetBlinking(BOOLEAN on) {
  // Without this test a second start would register the timer again. Both sides are compared as
  // truth values, so 1 and another nonzero value count as the same state.
  if ((Blinking != 0) == (on != 0)) return;
  Blinking = on ? 1 : 0;
  if (on) view::RegisterTimer(this, Period);
  else view::ForgetTimer(this);
}

void CBlinkListBox::SetPeriod(uint32_t ms) {
  // A period of 0 becomes 1 ms. A running timer is registered anew to take the period up; a
  // stopped one gets it at the next start.
  Period = ms ? ms : 1;
  if (Blinking) {
    view::ForgetTimer(this);
    view::RegisterTimer(this, Period);
  }
}

}  // namespace qaddtool
