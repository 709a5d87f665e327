// The photometry window's tool bar, built by its image list.
#include <cstring>

#include "shell/icons.h"
#include "shell/tavo.h"
#include "internal.h"
#include "photometry/photometry.h"
#include "views/vstock.h"

namespace qpmtool {

namespace {

// Adds a plain button, one that only sends its command. The tip must not be null, since its length
// is measured here.
void Push(vtool::CToolBox* b, uint32_t command, vgr::TIcon* icon, vgr::TIcon* grey, const char* tip) {
  b->AddButton(command, icon, grey, uint32_t(std::strlen(tip)), tip);
}
// Adds a button that also holds a checked state. The states that come from the settings are
// applied at the end of InitToolBar, once the buttons exist.
void Check(vtool::CToolBox* b, uint32_t command, vgr::TIcon* icon, vgr::TIcon* grey, const char* tip) {
  b->AddCheckButton(command, icon, grey, uint32_t(std::strlen(tip)), tip);
}

}  // namespace

// Extends the bar made by the base class. Buttons and boxes appear in the order they are added, so
// moving a call moves the control. Filling the combos, widening icons and setting checks come last
// because they work on controls already in place. The application object must exist, as it is used
// without a test.
vtool::CToolBox* CPhotometryListBox::InitToolBar() {
  using namespace appcore;
  vtool::CToolBox* b = qimgset::CPixelsListBox::InitToolBar();
  // A read-only view of the live settings, not a copy. The one setting changed further down is
  // therefore written through PTAVO.
  const CWorkspace& s = PTAVO->settings;
  const TPhotometrySettings& ph = s.Photometry;
  b->AddSeparator(8);
  Check(b, cmAddCameraImages, iconAddCameraImage, giconAddCameraImage, "Add images read from camera in real time");
  b->AddSeparator(8);
  Push(b, cmFindStars, iconCpuFindStars, giconCpuFindStars, "Find stars on all images");
  Push(b, cmSearchParams, iconSearchParams, giconSearchParams, "Parameters for star search");
  Push(b, cmFindStarsShown, iconCpuFindStars1, giconCpuFindStars1, "Test-Find stars on selected image only");
  b->AddSeparator(8);
  Push(b, qimgset::cmAlign, iconMatchPixels, giconMatchPixels, "Calculate mutual position");
  b->AddSeparator(8);
  Push(b, cmAstrometry, iconCalcAstrometry, giconCalcAstrometry, "Calculate astrometry");
  Push(b, cmPlateParams, iconPlateParams, giconPlateParams, "Plate parameters");
  Push(b, cmCatalogParams, iconCatalogParams, giconCatalogParams, "Catalog parameters");
  Push(b, cmMatchParams, iconMatchParams, giconMatchParams, "Match parameters");
  Push(b, cmAstrometryFirst, iconCalcAstrometry1, giconCalcAstrometry1,
       "Test-Calculate astrometry of the first image only");
  // A check button because it stands for a lasting setting, ForwardPlateParameters, and not for an
  // action.
  Check(b, cmForwardPlate, iconFwdPlateParams, giconFwdPlateParams,
        "Copy plate parameters from first image to all images");
  b->AddSeparator(8);
  Push(b, cmPhotometry, iconCalcPhotometry, giconCalcPhotometry, "Calculate photometry");
  Push(b, cmPhotometryParams, iconPhotometryParams, giconPhotometryParams, "Parameters for photometry calculations");
  b->AddSeparator(8);
  Push(b, cmBatch, iconPhotometryBatch, giconPhotometryBatch,
       "Photometry Batch: Find stars, align images, calculate astrometry and photometry");
  b->AddSeparator(8);
  Push(b, cmTaskDialog, iconPhotometryTask, giconPhotometryTask,
       "Photometry Task: Load and calibrate images, find stars, align images, calculate astrometry and photometry");
  b->AddSeparator(8);
  Check(b, cmMarkVar, iconMarkVar, giconMarkVar, "Mark star as Variable");
  // Each call appends a new combo at the present end of the bar, so the place of the call decides
  // which role button it stands beside. Its events come to this list box.
  auto combo = [&]() {
    auto* c = new CApertureComboBox;
    // "9: 13.4px" and the arrow need more than 64 pixels in this system's fonts.
    c->Init(Rect(0, 0, ScaleX(84), ScaleY(22)), 31, 0);
    c->SetReceiver(this);
    b->AddView(c);
    return c;
  };
  // All three are reset first, because not every mode creates them. With OneAperture set, only
  // VarAperture is made and the other two stay null, so code that uses them has to allow for that.
  // Otherwise each role button gets its own combo right behind it.
  VarAperture = CmpAperture = ChkAperture = nullptr;
  if (!ph.OneAperture) VarAperture = combo();
  Check(b, cmMarkCmp, iconMarkCmp, giconMarkCmp, "Mark star as Comparison");
  ComparisonSlot = new vcont::CCardinalCountBox;
  ComparisonSlot->Init(Rect(0, 0, ScaleX(32), ScaleY(22)), 0, 1, 0, 9);
  // Changes of the slot number are reported to this list box, as with the combos.
  ComparisonSlot->SetReceiver(this);
  b->AddView(ComparisonSlot);
  if (!ph.OneAperture) CmpAperture = combo();
  Check(b, cmMarkChk, iconMarkChk, giconMarkChk, "Mark star as Check");
  // In one-aperture mode the single combo follows the last role button, since it serves VAR, CMP
  // and CHK together; the same member, VarAperture, holds it in both modes.
  if (ph.OneAperture)
    VarAperture = combo();
  else
    ChkAperture = combo();
  Check(b, cmOneAperture, iconOneAperture, giconOneAperture, "Use one aperture for VAR, CMP and CHK");
  b->AddSeparator(8);
  Push(b, cmReport, iconPhotometryReport, giconPhotometryReport, "Save light curve and map (Ctrl+R)");
  Push(b, cmCSV, iconPhotometryCSV, giconPhotometryCSV, "Save star sheet as CSV file");
  b->AddSeparator(8);
  Check(b, cmShowFieldTable, iconFieldDescription, giconFieldDescription, "Show field description table");
  b->AddSeparator(8);
  Check(b, cmShowVariability, iconFindVarVDI, giconFindVarVDI, "Show graph of series Variability Indexes");
  RMSStars = new vcont::CCardinalCountBox;
  // Starts with the star count kept in the settings, so the choice carries over when the bar is
  // built again.
  RMSStars->Init(Rect(0, 0, ScaleX(64), ScaleY(22)), ph.RMSPaneNumStars, 100, 100, 100000);
  RMSStars->SetReceiver(this);
  b->AddView(RMSStars);
  Push(b, cmOpenNetwork, iconNNOpenNet, giconNNOpenNet, "Open Neural Network");
  // Tested only while the bar is built. Switching the setting later neither adds nor removes these
  // buttons until InitToolBar runs again.
  if (ph.NeuralNetworkLearning) {
    Push(b, cmSaveNetwork, iconNNSaveNet, giconNNSaveNet, "Save Neural Network");
    b->AddSeparator(8);
    Push(b, cmOpenLearningSet, vstock::piOpen16, vstock::giOpen16, "Open Learning Set");
    Push(b, cmSaveLearningSet, vstock::piSave16, vstock::giSave16, "Save Learning Set");
    Push(b, cmTrainNetwork, iconDisplayXYOffset, giconDisplayXYOffset, "Train Neural Network");
    Push(b, cmTestNetwork, iconPhotometryReport, giconPhotometryReport, "Test Neural Network");
    b->AddSeparator(8);
    Push(b, cmLearnVar, iconNNTypeVAR, giconNNTypeVAR, "[Y] Add VAR light curve");
    Push(b, cmLearnNoVar, iconNNTypeNO, giconNNTypeNO, "[N] Add NO-VAR light curve");
    Push(b, cmLearnDelete, vstock::piDelete16, vstock::giDelete16, "[D] Delete last light curve");
  }
  b->AddSeparator(8);
  Check(b, cmToggleStars, iconToggleStars, giconToggleStars, "Toggle detected stars highlighting");
  Check(b, cmToggleCatalog, iconToggleCatalog, giconToggleCatalog, "Toggle catalog stars highlighting");
  Check(b, cmAutoStretch, iconAutoStretch, giconAutoStretch,
        "Calculate next image stretch using Histogram and Stretch selected \"Auto type\"");
  Check(b, cmForwardStretch, iconFwdStretch, giconFwdStretch, "Apply actual image stretch to next image");
  Push(b, cmSetColors, iconSetColors, giconSetColors, "Set colors used for individual types of stars (var, cmp, chk)");
  // Must follow the last call of combo, when the three members have their final values, with two
  // of them null in one-aperture mode.
  FillApertureCombos();
  // The batch, the task and the role buttons have wide icons.
  for (uint32_t c : {cmBatch, cmTaskDialog, cmMarkVar, cmMarkCmp, cmMarkChk}) b->SetItemIconWidth(c, ToolIconSizeW);

  // From here on the buttons take their state from the settings. The three role buttons are not
  // among them, so no marking mode is switched on here.
  b->SetCommandChecked(cmAddCameraImages, ph.AddCameraImages);
  b->SetCommandChecked(cmOneAperture, ph.OneAperture);
  // The bits work in reverse: a set bit in PaintOptions leaves the button up. With PaintOptions at
  // 8, the star button is down and the catalog button is up; at 0 both are down.
  b->SetCommandChecked(cmToggleStars, !(s.Main.PaintOptions & 1));
  b->SetCommandChecked(cmToggleCatalog, !(s.Main.PaintOptions & 8));
  b->SetCommandChecked(cmForwardPlate, ph.ForwardPlateParameters);
  // Automatic and forwarded stretch exclude each other, and automatic wins. The stored forward
  // setting is cleared along with disabling its button, so the setting and what the bar shows do
  // not drift apart.
  if (ph.AutomaticStretchLimits) {
    b->SetCommandChecked(cmAutoStretch, TRUE);
    PTAVO->settings.Photometry.ForwardStretchLimits = 0;
    b->SetCommandEnabled(cmForwardStretch, FALSE);
  } else {
    // Only without automatic stretch does the stored forward setting decide the button, which then
    // stays enabled.
    b->SetCommandChecked(cmForwardStretch, ph.ForwardStretchLimits);
  }
  return b;
}

}  // namespace qpmtool
