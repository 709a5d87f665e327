// The calibration window: its controls mirror the calibration settings, which
// every calibrating caller reads from the application object.
#include "tools/calibrate.h"

#include <cstring>
#include <utility>

#include "shell/tavo.h"
#include "image/pixels.h"
#include "imagesets/imageset.h"
#include "tools/batchcal.h"
#include "tools/createimage.h"
#include "views/vdlg.h"
#include "views/vlayout.h"

namespace qtool {

namespace {

// Shows the calibration settings and the frames in use as controls, and starts calibration jobs
// and the making of master frames from them. CreateInterior fills the controls from the settings;
// ticks and radio buttons then just enable, hide or swap other controls through the Update
// methods. ReadControls carries the values back to the application object, which happens when a
// calibration is started and when the window closes, so a change made in between is not yet in
// force. Image and set lists are refilled on the application's notifications. Item indices in the
// combos count from 1, with 0 for no choice.
constexpr uint32_t kStyle = 2915;  // tool caption, close box, in front, owned, on screen
constexpr int32_t kWidth = 512, kHeight = 484;

// The calibration window's rectangles are given at 96 dpi.
constexpr auto& Rect = vlayout::Scaled;

// N counts the terminator of the literal, hence N - 1 as the text length. The text is set 3 units
// lower than y so that a label can share its y with the box beside it.
template <size_t N>
vcont::CStaticText* Label(view::CNodeView* n, int32_t x, int32_t y, int32_t w, const char (&t)[N]) {
  auto* s = new vcont::CStaticText;
  s->Init(Rect(x, y + 3, w, 16), N - 1, t);
  n->Register(s);
  return s;
}

template <size_t N>
vcont::CCheckBox* Check(view::CNodeView* n, int32_t x, int32_t y, int32_t w, const char (&t)[N], BOOLEAN on) {
  auto* c = new vcont::CCheckBox;
  c->Init(Rect(x, y, w, 20), N - 1, t, -1, on);
  n->Register(c);
  return c;
}

vcont::CComboBox* Combo(view::CNodeView* n, int32_t x, int32_t y, int32_t w) {
  auto* c = new vcont::CComboBox;
  c->Init(Rect(x, y, w, 22), 80, 0);
  n->Register(c);
  return c;
}

vcont::CButton* Button(view::CNodeView* n, int32_t x, int32_t y, int32_t w, uint32_t command, const char* t) {
  auto* b = new vcont::CButton;
  b->Init(Rect(x, y, w, 22), command, uint32_t(std::strlen(t)), t, -1);
  n->Register(b);
  return b;
}

void ShowView(view::CView* v, BOOLEAN on) {
  if (v) v->SetVisible(on);
}

void EnableView(view::CView* v, BOOLEAN on) {
  if (v) v->SetEnabled(on);
}

// Dereferences the application object unchecked, so it may be used only while that object exists;
// Done tests for it first.
appcore::TCalibrationSettings& Settings() { return appcore::PTAVO->settings.Calibration; }

CToolWindow* MakeCalibrate(uint32_t) {
  auto* w = new CCalibrate;
  w->Init();
  return w;
}

// The constructor of this static object registers the factory at program start, so no other code
// has to name this window's class to open it.
struct TRegister {
  TRegister() { appcore::SetToolFactory(CalibrationTool, MakeCalibrate); }
} gRegister;

}  // namespace

CCalibrate::CCalibrate() = default;

void CCalibrate::Init() {
  const appcore::TWindowKeys& keys = Settings().Window;
  vcom::CRect r;
  r.Init(keys.x, keys.y, vlayout::ScaleX(kWidth), vlayout::ScaleY(kHeight));
  InitClient(ToolRect(keys, FALSE, r.width, r.height), kStyle, "Calibration");
}

// Builds the controls once; a second call returns at once. The settings supply the starting ticks
// and values, and the Update methods at the end derive from them what is enabled and visible.
void CCalibrate::CreateInterior() {
  if (interior) return;
  const uint32_t o = uint32_t(Settings().Options);
  vcom::CRect in = GetInterior();
  auto* n = new view::CNodeView;
  n->options &= ~view::voSelectable;
  n->Init(in);
  view::CNodeView::RegisterFirst(n);
  interior = n;

  darkBox = Check(n, 8, 6, 240, "Subtract Dark Frame", (o & caDark) != 0);
  twoDarksBox = Check(n, 300, 6, 204, "Use 2 (Hi/Lo-gain) Darks", (o & caTwoDarks) != 0);
  darkLabel = Label(n, 24, 30, 170, "Dark Frame image:");
  darkCombo = Combo(n, 196, 30, 228);
  createDark = Button(n, 430, 30, 74, cmCreateDark, "Create...");
  loDarkLabel = Label(n, 24, 56, 170, "Lo-Gain (16b) Dark Frame:");
  loDarkCombo = Combo(n, 196, 56, 228);
  createLoDark = Button(n, 430, 56, 74, cmCreateLoDark, "Create...");

  flatBox = Check(n, 8, 88, 240, "Flat Field correction", (o & caFlat) != 0);
  twoFlatsBox = Check(n, 300, 88, 204, "Use 2 (Hi/Lo-gain) Flats", (o & caTwoFlats) != 0);
  // The rows at 112 and 138 are used twice: the radio buttons with radius and offset for a single
  // flat, and the hi-gain and lo-gain labels, with the lo-gain combo and button, for two. The text
  // lengths of the radio buttons are counted by hand and must change with the texts.
  useFlatRadio = new vcont::CRadioButton;
  useFlatRadio->Init(Rect(24, 112, 170, 20), 21, "Use Flat Field image:", -1, 1, (o & caMedian) == 0);
  n->Register(useFlatRadio);
  hiFlatLabel = Label(n, 24, 112, 170, "Hi-Gain Flat Field:");
  flatCombo = Combo(n, 196, 112, 228);
  createFlat = Button(n, 430, 112, 74, cmCreateFlat, "Create...");
  medianRadio = new vcont::CRadioButton;
  medianRadio->Init(Rect(24, 138, 170, 20), 21, "Subtract Image Median", -1, 1, (o & caMedian) != 0);
  n->Register(medianRadio);
  radiusLabel = Label(n, 200, 138, 50, "Radius:");
  radiusBox = new vcont::CIntegerCountBox;
  radiusBox->Init(Rect(252, 138, 70, 22), Settings().MedianRadius, 1, 1, 50);
  n->Register(radiusBox);
  offsetLabel = Label(n, 336, 138, 50, "Offset:");
  offsetBox = new vcont::CIntegerCountBox;
  offsetBox->Init(Rect(390, 138, 90, 22), Settings().MedianOffset, 1, 0, 32768);
  n->Register(offsetBox);
  loFlatLabel = Label(n, 24, 138, 170, "Lo-Gain (16b) Flat Field:");
  loFlatCombo = Combo(n, 196, 138, 228);
  createLoFlat = Button(n, 430, 138, 74, cmCreateLoFlat, "Create...");
  // Starts in the single-flat layout. UpdateFlatField swaps only when the tick differs from
  // twoFlatLayout, so what is visible here has to agree with that field's starting value.
  for (view::CView* v : {static_cast<view::CView*>(hiFlatLabel), static_cast<view::CView*>(loFlatLabel),
                         static_cast<view::CView*>(loFlatCombo), static_cast<view::CView*>(createLoFlat)})
    ShowView(v, FALSE);

  cameraBox = Check(n, 8, 172, 496, "Immediately calibrate images read from camera", (o & caCamera) != 0);
  inSituBox = Check(n, 8, 194, 496, "Calibrate \"in situ\" (do not create new images)", (o & caInSitu) != 0);

  auto* group = new vcont::CGroupFrame;
  group->Init(Rect(4, 218, 504, 178));
  n->Register(group);
  Label(n, 12, 220, 300, "New calibrated image handling options");
  openBox = Check(n, 16, 242, 480, "Open calibrated image in new window", (o & caOpenWindow) != 0);
  appendBox = Check(n, 16, 264, 480, "Append calibrated image to image set", (o & caAppendSet) != 0);
  Label(n, 36, 288, 160, "Set of calibrated images:");
  targetSetCombo = Combo(n, 200, 288, 296);
  saveBox = Check(n, 16, 314, 488, "If original image is saved, save calibrated image with original name + suffix",
                  (o & caSave) != 0);
  Label(n, 36, 340, 130, "Destination folder:");
  folderBox = new vcont::CEditBox;
  folderBox->Init(Rect(170, 340, 326, 22), 259, Settings().SaveFolder);
  n->Register(folderBox);
  Label(n, 36, 366, 130, "File name suffix:");
  suffixBox = new vcont::CEditBox;
  suffixBox->Init(Rect(170, 366, 120, 22), 31, Settings().SaveNameSuffix);
  n->Register(suffixBox);
  overwriteBox = Check(n, 306, 366, 190, "Overwrite existing files", (o & caOverwrite) != 0);

  Label(n, 8, 408, 160, "Image to be calibrated:");
  imageCombo = Combo(n, 170, 408, 250);
  calibrateImage = Button(n, 430, 408, 74, cmCalibrateImage, "Calibrate");
  Label(n, 8, 438, 160, "Set to be calibrated:");
  sourceSetCombo = Combo(n, 170, 438, 250);
  calibrateSet = Button(n, 430, 438, 74, cmCalibrateSet, "Calibrate");

  // These come last because they use the controls without null tests. The flat field call also
  // switches to the two-flat layout when the settings ask for it.
  UpdateDarkFrame();
  UpdateFlatField();
  UpdateOpenCalibrated();
  UpdateAppendCalibrated();
  UpdateSaveCalibrated();
  FillImageCombos();
  FillSetCombos();
}

// The lo-gain controls need both ticks. Switching dark subtraction off only disables the second
// box and keeps its tick, so caTwoDarks can be stored without caDark. The label lengths 19 and 17
// belong to the two texts.
void CCalibrate::UpdateDarkFrame() {
  const BOOLEAN on = darkBox->GetCheck(), two = twoDarksBox->GetCheck();
  EnableView(twoDarksBox, on);
  EnableView(darkCombo, on);
  EnableView(createDark, on);
  darkLabel->SetText(two ? 19 : 17, two ? "Hi-Gain Dark Frame:" : "Dark Frame image:");
  EnableView(loDarkCombo, on && two);
  EnableView(createLoDark, on && two);
}

// Swaps the two layouts when the tick for two flats has changed, then enables what applies.
// flatCombo and createFlat serve both layouts and are never hidden; with two flats they stand for
// the hi-gain frame.
void CCalibrate::UpdateFlatField() {
  const BOOLEAN two = twoFlatsBox->GetCheck();
  if (two != twoFlatLayout) {
    twoFlatLayout = two;
    for (view::CView* v : {static_cast<view::CView*>(useFlatRadio), static_cast<view::CView*>(medianRadio),
                           static_cast<view::CView*>(radiusLabel), static_cast<view::CView*>(radiusBox),
                           static_cast<view::CView*>(offsetLabel), static_cast<view::CView*>(offsetBox)})
      ShowView(v, !two);
    for (view::CView* v : {static_cast<view::CView*>(hiFlatLabel), static_cast<view::CView*>(loFlatLabel),
                           static_cast<view::CView*>(loFlatCombo), static_cast<view::CView*>(createLoFlat)})
      ShowView(v, two);
    // The rows swap in place: repaint them whole.
    if (interior) interior->InvalidateView();
  }
  const BOOLEAN on = flatBox->GetCheck();
  EnableView(twoFlatsBox, on);
  if (two) {
    for (view::CView* v : {static_cast<view::CView*>(hiFlatLabel), static_cast<view::CView*>(loFlatLabel),
                           static_cast<view::CView*>(flatCombo), static_cast<view::CView*>(createFlat),
                           static_cast<view::CView*>(loFlatCombo), static_cast<view::CView*>(createLoFlat)})
      EnableView(v, on);
    // The radio buttons are hidden in this layout and keep their state, so caMedian can still be
    // stored together with caTwoFlats.
    return;
  }
  // One flat: either the image combo with its button or radius and offset are enabled, never both
  // groups, and neither when the correction is off.
  const BOOLEAN median = medianRadio->GetCheck();
  EnableView(useFlatRadio, on);
  EnableView(medianRadio, on);
  EnableView(flatCombo, on && !median);
  EnableView(createFlat, on && !median);
  for (view::CView* v : {static_cast<view::CView*>(radiusLabel), static_cast<view::CView*>(radiusBox),
                         static_cast<view::CView*>(offsetLabel), static_cast<view::CView*>(offsetBox)})
    EnableView(v, on && median);
}

void CCalibrate::UpdateOpenCalibrated() { EnableView(openBox, !inSituBox->GetCheck()); }

// In situ makes no new image, so the destinations are disabled. Their ticks stay as they were,
// which is why RunCalibration tests caInSitu besides caAppendSet.
void CCalibrate::UpdateAppendCalibrated() {
  const BOOLEAN free = !inSituBox->GetCheck();
  EnableView(appendBox, free);
  EnableView(targetSetCombo, free && appendBox->GetCheck());
}

void CCalibrate::UpdateSaveCalibrated() {
  const BOOLEAN on = !inSituBox->GetCheck() && saveBox->GetCheck();
  EnableView(saveBox, !inSituBox->GetCheck());
  EnableView(folderBox, on);
  EnableView(suffixBox, on);
  EnableView(overwriteBox, on);
}

void CCalibrate::FillImageCombos() {
  appcore::CTAVO* app = appcore::PTAVO;
  for (vcont::CComboBox* c : {darkCombo, loDarkCombo, flatCombo, loFlatCombo, imageCombo}) app->FillImages(c, 40);
  // A combo without a choice shows the frame in use, which is what calibration takes.
  const std::pair<vcont::CComboBox*, qimg::CPixels*> frames[] = {
      {darkCombo, app->darkFrame}, {loDarkCombo, app->loGainDarkFrame},
      {flatCombo, app->flatFrame}, {loFlatCombo, app->loGainFlatFrame}};
  for (const auto& [combo, frame] : frames) {
    // A choice already made is left alone, even when it differs from the frame in use, because
    // ReadControls has not yet carried it over.
    if (combo->GetSelIndex() || !frame) continue;
    for (uint32_t i = 1; i <= combo->GetCount(); ++i)
      if (combo->GetItemData(i) == frame) combo->SetSelIndex(i);
  }
}

void CCalibrate::FillSetCombos() {
  appcore::CTAVO* app = appcore::PTAVO;
  for (vcont::CComboBox* c : {targetSetCombo, sourceSetCombo}) app->FillSets(c);
}

// Copies the controls to the settings and the chosen frames to the application object, where the
// calibration finds them. Nothing happens when the interior was never created, as can be the case
// when Done calls this.
void CCalibrate::ReadControls() {
  if (!darkBox) return;
  appcore::CTAVO* app = appcore::PTAVO;
  appcore::TCalibrationSettings& s = app->settings.Calibration;
  // Starts from the stored word, so option bits without a control in this window survive. The
  // lambda sets or clears a single bit and leaves the others alone.
  uint32_t o = uint32_t(s.Options);
  auto bit = [&o](uint32_t b, BOOLEAN on) { o = on ? (o | b) : (o & ~b); };
  bit(caCamera, cameraBox->GetCheck());
  bit(caInSitu, inSituBox->GetCheck());
  bit(caDark, darkBox->GetCheck());
  bit(caTwoDarks, twoDarksBox->GetCheck());
  bit(caFlat, flatBox->GetCheck());
  bit(caTwoFlats, twoFlatsBox->GetCheck());
  bit(caMedian, medianRadio->GetCheck());
  s.MedianRadius = int32_t(radiusBox->GetValue());
  s.MedianOffset = int32_t(offsetBox->GetValue());
  bit(caOpenWindow, openBox->GetCheck());
  bit(caAppendSet, appendBox->GetCheck());
  bit(caSave, saveBox->GetCheck());
  bit(caOverwrite, overwriteBox->GetCheck());
  s.Options = int32_t(o);
  folderBox->GetText(sizeof s.SaveFolder - 1, s.SaveFolder);
  suffixBox->GetText(sizeof s.SaveNameSuffix - 1, s.SaveNameSuffix);
  // No choice leaves the frame as it is. An empty combo therefore does not take a frame out of
  // use; unticking the dark or flat box is what switches the correction off.
  auto chosen = [](vcont::CComboBox* c, qimg::CPixels** frame) {
    if (c->GetSelIndex()) *frame = static_cast<qimg::CPixels*>(c->GetItemData(c->GetSelIndex()));
  };
  chosen(darkCombo, &app->darkFrame);
  chosen(loDarkCombo, &app->loGainDarkFrame);
  chosen(flatCombo, &app->flatFrame);
  chosen(loFlatCombo, &app->loGainFlatFrame);
  if (targetSetCombo->GetSelIndex())
    app->calibrationSet = static_cast<qimgset::CImageSet*>(targetSetCombo->GetItemData(targetSetCombo->GetSelIndex()));
}

namespace {

void ErrorBox(view::CView* owner, const char* text) {
  vdlg::DoMessageBox(owner, 2, vdlg::mbOK, 1, 0, "Error", text, nullptr, nullptr, nullptr);
}

}  // namespace

// Checks the choices and runs the job modally, for a whole set or for the one chosen image. The
// controls are read first, so the job works with what the window shows now.
void CCalibrate::RunCalibration(BOOLEAN set) {
  ReadControls();
  const uint32_t o = uint32_t(Settings().Options);
  // A calibrated image would go nowhere.
  if (!(o & (caOpenWindow | caAppendSet | caSave | caInSitu))) return;
  qimgset::CPixelsListBox* source = nullptr;
  if (set) {
    void* p = nullptr;
    GetAdrFromCombo(sourceSetCombo, &p);
    // The pointer in the combo was stored as a CImageSet, so it must be turned back into exactly
    // that type before the step to the base class; a direct cast from void* would be wrong if the
    // base lies at another address.
    source = static_cast<qimgset::CPixelsListBox*>(static_cast<qimgset::CImageSet*>(p));
    if (!source) return ErrorBox(this, "No Source Image Set.");
    // The target matters just when results are really appended, so a set can be calibrated in situ
    // without one.
    if ((o & caAppendSet) && !(o & caInSitu)) {
      void* target = nullptr;
      GetAdrFromCombo(targetSetCombo, &target);
      if (!target) return ErrorBox(this, "No Target Image Set.");
      if (target == p) return ErrorBox(this, "Source and target Image Sets must be different.");
    }
  } else if (!imageCombo->GetSelIndex()) {
    return ErrorBox(this, "No Source Image.");
  }
  auto* job = new CBackgroundCalibrate;
  job->Init();
  // These fields have to be filled before RunModal, because the job's Exec reads them to choose
  // its images and its mode.
  job->owner = this;
  job->sourceSet = source;
  job->setMode = set ? 1 : 0;
  job->inSitu = (o & caInSitu) ? 1 : 0;
  job->SetOwnerWindow(this);
  job->RunModal(2);
  job->Done();
}

// Lets the user make a master frame in a modal dialog, opens it in a window and selects it in the
// combo that belongs to the command. The frame goes into use with the next ReadControls, not here.
void CCalibrate::CreateMasterFrame(uint32_t command) {
  auto* dialog = new CBackgroundCreateImage;
  dialog->Init();
  dialog->SetOwnerWindow(this);
  dialog->RunModal(2);
  // Taken before Done ends the dialog; null means no image was made, and the combos stay
  // unchanged.
  qimg::CPixels* image = dialog->result;
  dialog->Done();
  if (!image) return;
  appcore::CTAVO* app = appcore::PTAVO;
  app->OpenImageWindow(image);  // the window takes our reference
  vcont::CComboBox* combo = command == cmCreateDark     ? darkCombo
                            : command == cmCreateLoDark ? loDarkCombo
                            : command == cmCreateFlat   ? flatCombo
                                                        : loFlatCombo;
  // The refill on the creation notice may still be queued.
  FillImageCombos();
  // Looked up by address, not by name, so images with the same name cannot be confused.
  for (uint32_t i = 1; i <= combo->GetCount(); ++i)
    if (combo->GetItemData(i) == image) combo->ChooseItem(i);
}

// Control changes and buttons are handled here and cleared. Notifications are not cleared and go
// on to the base class after the lists have been refilled.
void CCalibrate::ReceiveEvent(vcore::TEvent* e) {
  if (e->type & vcore::evCommandMask) {
    switch (e->code) {
      case vcont::ceRadioChanged:
        UpdateFlatField();
        return vcore::ClearEvent(e);
      case vcont::ceCheckChanged:
        // data is the control that changed. A box that affects no other control, such as
        // cameraBox, matches none of the tests and is simply read later by ReadControls.
        if (e->data == darkBox || e->data == twoDarksBox) UpdateDarkFrame();
        if (e->data == flatBox || e->data == twoFlatsBox) UpdateFlatField();
        if (e->data == inSituBox) {
          UpdateOpenCalibrated();
          UpdateAppendCalibrated();
          UpdateSaveCalibrated();
        }
        if (e->data == appendBox) UpdateAppendCalibrated();
        if (e->data == saveBox) UpdateSaveCalibrated();
        return vcore::ClearEvent(e);
      case cmCreateDark:
      case cmCreateLoDark:
      case cmCreateFlat:
      case cmCreateLoFlat: {
        // The code is copied before the event is cleared, and the event is cleared before the
        // modal dialog runs, so nothing depends on the event once other messages are being
        // handled.
        const uint32_t which = e->code;
        vcore::ClearEvent(e);
        CreateMasterFrame(which);
        return;
      }
      case cmCalibrateImage:
      case cmCalibrateSet: {
        const BOOLEAN set = e->code == cmCalibrateSet;
        vcore::ClearEvent(e);
        RunCalibration(set);
        return;
      }
      default:
        break;
    }
  } else if (e->type == vcore::evNotification) {
    switch (e->code) {
      case appcore::ntImageRegistered:
      case appcore::ntImageFreed:
      case appcore::ntImageSaved:
        FillImageCombos();
        break;
      case appcore::ntSetRegistered:
      case appcore::ntSetForgotten:
      case qimgset::ntSetRenamed:
        FillSetCombos();
        break;
      default:
        break;
    }
  }
  CToolWindow::ReceiveEvent(e);
}

// The order matters: place and values are saved while the window and its controls still exist,
// then the controls are freed, and the base class ends the window last.
void CCalibrate::Done() {
  appcore::CTAVO* app = appcore::PTAVO;
  if (app) {
    SavePlace(&app->settings.Calibration.Window, FALSE);
    ReadControls();
  }
  ReportClosed(CalibrationTool);
  // The interior lets go of its controls; they are ours to free.
  if (auto* n = dynamic_cast<view::CNodeView*>(interior))
    while (n->childCount) {
      view::CView* c = n->children[n->childCount - 1];
      n->Forget(c);
      c->Done();
      delete c;
    }
  vwin::CWindow::Done();
}

}  // namespace qtool
