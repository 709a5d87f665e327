// The photometry task dialog: folder, mask, calibration and reference files,
// six pages of parameter overrides, and the buttons that load, save and run.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "shell/tavo.h"
#include "internal.h"
#include "image/pixels.h"
#include "photometry/dialogs.h"
#include "runlib/Str.h"
#include "views/vdlg.h"

namespace qpmtool {

namespace {

constexpr uint32_t kDialogStyle = 2819;
constexpr double kPi = 3.14159265358979323846;

// A stopped event no longer counts as a command, so ReceiveEvent passes it to the base class
// untouched.
BOOLEAN IsCommand(const vcore::TEvent* e) { return !e->stopped && (e->type & vcore::evCommandMask); }

void SetBrowseFolder(qtool::CFilePathBox* b, const char* folder) {
  std::snprintf(b->initialMask, sizeof b->initialMask, "%s", folder ? folder : "");
}

// The folder part of a path: no final '/', except the root's.
void FolderOf(const char* path, uint32_t high, char* folder) {
  // "/a/b.fits" gives "/a", "/b.fits" gives "/", and a name without a slash gives an empty folder.
  // The result is cut to high characters plus a closing 0, so the buffer needs high + 1 bytes.
  const char* slash = std::strrchr(path, '/');
  size_t n = slash ? size_t(slash - path) : 0;
  if (slash && n == 0) n = 1;
  if (n > high) n = high;
  std::memcpy(folder, path, n);
  folder[n] = 0;
}

}  // namespace

void CFITSFilePathBox::GetMask(uint32_t high, char* defaultMask, vlist::CList* masks) {
  // The 6 is the length of "*.fits" and has to change with the text; the two classes below pass 5
  // for their shorter masks. The default mask is a single pattern, while the first filter entry
  // also takes .fit and .fts.
  Str::CopyA(high, defaultMask, 6, "*.fits");
  vdlg::AddFileMask(masks, "FITS files (*.fits, *.fit, *.fts)", "*.fits;*.fit;*.fts");
  vdlg::AddFileMask(masks, "All Files (*.*)", "*.*");
}

void CQFDFilePathBox::GetMask(uint32_t high, char* defaultMask, vlist::CList* masks) {
  Str::CopyA(high, defaultMask, 5, "*.qfd");
  vdlg::AddFileMask(masks, "TAVO (Photometry) Field Description files (*.qfd)", "*.qfd");
  vdlg::AddFileMask(masks, "All Files (*.*)", "*.*");
}

void CQFCFilePathBox::GetMask(uint32_t high, char* defaultMask, vlist::CList* masks) {
  Str::CopyA(high, defaultMask, 5, "*.qfc");
  vdlg::AddFileMask(masks, "TAVO Field Curvature description files (*.qfc)", "*.qfc");
  vdlg::AddFileMask(masks, "All Files (*.*)", "*.*");
}

// Creates the controls from top to bottom, then the six pages, and only then connects the page
// controls to the dialog and sets which are enabled. The defaults come from the shell's settings,
// and each "Define" group starts unchecked.
void CPhotometryTaskDialog::Init() {
  appcore::CTAVO* app = appcore::PTAVO;
  // The scales are derived from pixel size, binning and focal length before any control exists,
  // because the scale boxes take them as starting values.
  scaleX = qimg::GetScale(pixelX, binX, focal);
  scaleY = qimg::GetScale(pixelY, binY, focal);
  // Wider than 600: the six tab captions need 620 in this system's fonts.
  InitClient(Rect(0, 0, 640, 456), kDialogStyle, "Photometry task");
  // Without the shell there are no settings to fill the boxes from, so no controls are made. Exec
  // tests the folder box for this case and returns cmCancel.
  if (!app) return;
  const appcore::TMainSettings& m = app->settings.Main;
  const appcore::TAstrometrySettings& a = app->settings.Astrometry;
  const appcore::TPhotometrySettings& ps = app->settings.Photometry;

  qamtool::CDialogBuilder top(this, &owned);
  // Places one labelled file box and makes the dialog its receiver. The box comes back with its
  // own type, so the same helper serves the FITS and the field description boxes.
  auto path = [&](auto* box, int32_t y, const char* label, const char* browse) {
    top.Label(10, y, 148, label);
    box->Init(vlayout::Scaled(160, y, 470, 20), 259, browse);
    top.Add(box);
    box->SetReceiver(this);
    return box;
  };
  top.Label(10, 10, 148, "Photomery files directory:");
  folder = new qtool::CDirNameBox;
  folder->Init(vlayout::Scaled(160, 10, 470, 20), 259, ps.PhotometryTaskFolder);
  top.Add(folder);
  folder->SetReceiver(this);
  top.Label(10, 34, 148, "Photomery files mask:");
  mask = new vcont::CEditBox;
  mask->Init(vlayout::Scaled(160, 34, 470, 20), 259, "*.fits");
  top.Add(mask);
  dark = path(new CFITSFilePathBox, 58, "Subtract dark frame:", ps.PhotometryTaskFolder);
  flat = path(new CFITSFilePathBox, 82, "Apply flat field:", ps.PhotometryTaskFolder);
  reference = path(new CFITSFilePathBox, 106, "Align reference file:", ps.PhotometryTaskFolder);
  fieldDescription = path(new CQFDFilePathBox, 130, "Load field description:", ps.FieldDescriptionFolder);

  tabs = new vtab::CTab;
  tabs->Init(vlayout::Scaled(0, 154, 640, 256), 0, 16, 16);
  top.Add(tabs);
  static const char* const names[6] = {"Star Search", "Field Curvature", "Plate Parameters",
                                       "Catalogs", "Match Parameters", "HDR Calibration"};
  for (uint32_t i = 0; i < 6; ++i) {
    pages[i] = new view::CNodeView;
    pages[i]->options &= ~view::voSelectable;
    pages[i]->Init(tabs->GetInterior());
    tabs->AddPage(uint32_t(std::strlen(names[i])), names[i], nullptr, pages[i]);
    // Pages are not made through the builder, so they are entered in owned by hand. The tab strip
    // holds them as well, which is why Done takes them off the strip before owned is released.
    owned.views.push_back(pages[i]);
  }
  // Marks where the page controls begin in owned.views; the receiver loop near the end starts here
  // and so leaves out the pages and the controls above them.
  const size_t firstPageView = owned.views.size();

  // Star Search.
  qamtool::CDialogBuilder b(pages[0], &owned);
  defineSearch = b.Check(8, 8, 300, "Specify star search parametrs for task", FALSE);
  b.Label(8, 32, 150, "Aperture:");
  // The setting is a half-width and the box shows the full width: 3 is shown as 7. Starting from
  // an odd value, with a step of 2 and limits of 3 and 51, the arrows stay on odd widths.
  aperture = b.Integer(160, 32, 60, 2 * int64_t(m.Aperture) + 1, 2, 3, 51);
  useSecond = b.Check(8, 56, 150, "Use 2nd Aperture", (m.SearchOptions & 2) != 0);
  // The lower limit is the next odd width above the first aperture: with a setting of 3 the first
  // is 7 wide and the second starts at 9.
  aperture2 = b.Integer(160, 56, 60, 2 * int64_t(m.Aperture2) + 1, 2, 2 * int64_t(m.Aperture) + 3, 51);
  b.Label(8, 80, 150, "Std. dev. count:");
  sigma = b.Real(160, 80, 80, m.DeviationCount, 0.5, 0.0, 10.0, 3);
  b.Label(8, 104, 150, "Number of pixels:");
  pixels = b.Integer(160, 104, 60, m.NumberOfStarPixels, 1, 0, 8);

  // Field Curvature.
  b = qamtool::CDialogBuilder(pages[1], &owned);
  defineCurvature = b.Check(8, 8, 300, "Define field curvature", FALSE);
  b.Label(8, 32, 150, "Field curvature file:");
  curvature = new CQFCFilePathBox;
  curvature->Init(vlayout::Scaled(160, 32, 460, 20), 259, a.FieldCurvatureFolder);
  b.Add(curvature);

  // Plate Parameters.
  b = qamtool::CDialogBuilder(pages[2], &owned);
  definePlate = b.Check(8, 8, 260, "Define 1st image plate parameters", FALSE);
  forwardPlate = b.Check(290, 8, 290, "Use 1st image plate parameters for all images", FALSE);
  // Makes the three boxes of one angle and keeps them in boxes. Declination takes whole degrees
  // from -89 to 89, right ascension hours from 0 to 23; minutes and seconds have the same ranges
  // in both.
  auto angle = [&](qamtool::TAngleBoxes* boxes, BOOLEAN declination, int32_t y) {
    boxes->whole = declination ? b.Integer(160, y, 56, 0, 1, -89, 89) : b.Integer(160, y, 56, 0, 1, 0, 23);
    b.Label(218, y, 14, declination ? "\xC2\xB0" : "h");
    boxes->minutes = b.Integer(236, y, 56, 0, 1, 0, 59);
    b.Label(294, y, 14, declination ? "'" : "m");
    boxes->seconds = b.Real(312, y, 90, 0, 1, 0, 59.99, 5);
    b.Label(404, y, 14, declination ? "\"" : "s");
  };
  b.Label(8, 32, 150, "R.A.:");
  angle(&raBoxes, FALSE, 32);
  b.Label(8, 56, 150, "Dec.:");
  angle(&decBoxes, TRUE, 56);
  b.Label(8, 80, 150, "X pixel scale:");
  scaleXBox = b.Real(160, 80, 110, scaleX, 1, 0, 100, 5);
  b.Label(274, 80, 50, "arcsec");
  b.Label(8, 104, 150, "Y pixel scale:");
  scaleYBox = b.Real(160, 104, 110, scaleY, 1, 0, 100, 5);
  b.Label(274, 104, 50, "arcsec");
  b.Label(8, 128, 150, "X pixel size:");
  pixelXBox = b.Real(160, 128, 110, pixelX, 1, 0, 50, 5);
  b.Label(274, 128, 30, "um");
  b.Label(330, 128, 80, "X binning:");
  // Binning starts at 1, so the scale is never worked out from a binning of 0 entered here.
  binXBox = b.Cardinal(412, 128, 60, binX, 1, 1, 16);
  b.Label(8, 152, 150, "Y pixel size:");
  pixelYBox = b.Real(160, 152, 110, pixelY, 1, 0, 50, 5);
  b.Label(274, 152, 30, "um");
  b.Label(330, 152, 80, "Y binning:");
  binYBox = b.Cardinal(412, 152, 60, binY, 1, 1, 16);
  b.Label(8, 176, 150, "Focal length:");
  focalBox = b.Real(160, 176, 130, focal, 1, 0, 100000, 7);
  b.Label(294, 176, 30, "mm");

  // Catalogs.
  b = qamtool::CDialogBuilder(pages[3], &owned);
  defineCatalogs = b.Check(8, 8, 300, "Define astrometry catalogs", FALSE);
  static const char* const catalogLabels[2][3] = {{"Catalog type:", "Catalog folder:", "Limit Mag.:"},
                                                  {"2nd catalog type:", "2nd catalog folder:", "2nd limit Mag.:"}};
  const int32_t types[2] = {a.CatalogType, a.CatalogType2};
  const char* const folders[2] = {a.CatalogPath, a.CatalogPath2};
  const double limits[2] = {a.CatalogLimitMagnitude, a.CatalogLimitMagnitude2};
  for (uint32_t k = 0; k < 2; ++k) {
    // Each catalog takes three rows of 24, hence 72: the first has rows at 32, 56 and 80, the
    // second at 104, 128 and 152.
    const int32_t y = 32 + 72 * int32_t(k);
    b.Label(8, y, 150, catalogLabels[k][0]);
    catalogType[k] = new vcont::CComboBox;
    catalogType[k]->Init(vlayout::Scaled(160, y, 140, 20), 31, 0);
    b.Add(catalogType[k]);
    // The list has to be filled before the type from the settings can be selected in it.
    qamtool::FillCatalogTypes(catalogType[k]);
    qamtool::SetectCatalogType(catalogType[k], uint32_t(types[k]));
    b.Label(8, y + 24, 150, catalogLabels[k][1]);
    catalogFolder[k] = new qtool::CDirNameBox;
    catalogFolder[k]->Init(vlayout::Scaled(160, y + 24, 460, 20), 259, folders[k]);
    b.Add(catalogFolder[k]);
    b.Label(8, y + 48, 150, catalogLabels[k][2]);
    limit[k] = b.Real(160, y + 48, 90, limits[k], 1, -100, 100, 4);
    limit[k]->edit->SetText(0, "");  // no limit until one is typed
  }

  // Match Parameters.
  b = qamtool::CDialogBuilder(pages[4], &owned);
  defineMatch = b.Check(8, 8, 300, "Define matching pareameters", FALSE);
  b.Label(8, 32, 300, "Number of brightest image stars used for matching:");
  // Matching compares triangles, so at least three image stars are needed, and likewise three
  // catalog stars below.
  imageStars = b.Integer(310, 32, 60, m.FittedStars, 1, 3, 50);
  b.Label(8, 56, 300, "Number of brightest catalog stars used for matching:");
  catalogStars = b.Integer(310, 56, 60, m.FittedCatalogStars, 1, 3, 50);
  b.Label(8, 80, 300, "Maximum number of skipped brightest catalog stars:");
  skipped = b.Integer(310, 80, 60, m.SkippedCatalogStars, 1, 0, 10);
  b.Label(8, 104, 300, "Limit to consider triangles similar:");
  distance = b.Real(310, 104, 80, m.DistanceLimit, 0.001, 0.0, 1.0, 3);
  b.Label(8, 128, 300, "Span of catalog plate (in image angular size):");
  span = b.Real(310, 128, 80, m.CatalogPlateSpan, 1, 1.0, 10.0, 1);

  // HDR Calibration.
  b = qamtool::CDialogBuilder(pages[5], &owned);
  // These boxes start without a browse folder; SetPhotometryFolder gives them one as soon as a
  // folder or a file is chosen.
  auto hdr = [&](int32_t y, const char* label) {
    b.Label(8, y, 150, label);
    auto* box = new CFITSFilePathBox;
    box->Init(vlayout::Scaled(160, y, 460, 20), 259, "");
    b.Add(box);
    return box;
  };
  hdrDarks = b.Check(8, 8, 300, "Define Hi-gain and Lo-gain dark frames", FALSE);
  hiDark = hdr(32, "Hi-Gain Dark Frame:");
  loDark = hdr(56, "Lo-Gain (16b) Dark Frame:");
  hdrFlats = b.Check(8, 88, 300, "Define Hi-gain and Lo-gain flat fields", FALSE);
  hiFlat = hdr(112, "Hi-Gain Flat Field:");
  loFlat = hdr(136, "Lo-Gain (16b) Flat Field:");

  // The pages' controls report to the dialog, not to their page.
  for (size_t i = firstPageView; i < owned.views.size(); ++i) {
    view::CView* v = owned.views[i];
    // Two casts are tried because a control may derive from either class, each with its own
    // SetReceiver; views of neither kind are left alone. A page control created after this loop
    // would not report to the dialog.
    if (auto* c = dynamic_cast<vcont::CControl*>(v)) c->SetReceiver(this);
    if (auto* c = dynamic_cast<vcont::CNodeViewControl*>(v)) c->SetReceiver(this);
  }

  top.Button(10, 420, 100, cmLoadTask, "Load task file");
  top.Button(120, 420, 100, cmSaveTask, "Save task file");
  top.Button(230, 420, 250, view::cmOK, "Run photometry task", vcont::bsDefault);
  top.Button(530, 420, 100, view::cmClose, "Close");
  // Pages are numbered from 1, so this shows "Star Search".
  tabs->SelectPage(1);
  // Must come after all pages are built, since it uses the controls of each group without testing
  // them.
  UpdateGroups();
  AdjustRectToSystemDPI();
}

void CPhotometryTaskDialog::EnableSearch(BOOLEAN on) {
  aperture->SetEnabled(on);
  useSecond->SetEnabled(on);
  // The second aperture needs both checks, its group's and its own. ReceiveEvent therefore calls
  // this method for a change of either box.
  aperture2->SetEnabled(on && useSecond->GetCheck());
  sigma->SetEnabled(on);
  pixels->SetEnabled(on);
}

void CPhotometryTaskDialog::EnablePlate(BOOLEAN on) {
  // The boxes are of different classes, so each pointer is cast to the common base to form one
  // list. The check for using the plate in all images is not part of the group and stays as it is.
  for (view::CView* v : {static_cast<view::CView*>(raBoxes.whole), static_cast<view::CView*>(raBoxes.minutes),
                         static_cast<view::CView*>(raBoxes.seconds), static_cast<view::CView*>(decBoxes.whole),
                         static_cast<view::CView*>(decBoxes.minutes), static_cast<view::CView*>(decBoxes.seconds),
                         static_cast<view::CView*>(scaleXBox), static_cast<view::CView*>(scaleYBox),
                         static_cast<view::CView*>(pixelXBox), static_cast<view::CView*>(binXBox),
                         static_cast<view::CView*>(pixelYBox), static_cast<view::CView*>(binYBox),
                         static_cast<view::CView*>(focalBox)})
    v->SetEnabled(on);
}

void CPhotometryTaskDialog::EnableCatalogs(BOOLEAN on) {
  for (uint32_t k = 0; k < 2; ++k) {
    catalogType[k]->SetEnabled(on);
    catalogFolder[k]->SetEnabled(on);
    limit[k]->SetEnabled(on);
  }
}

void CPhotometryTaskDialog::EnableMatch(BOOLEAN on) {
  for (view::CView* v : {static_cast<view::CView*>(imageStars), static_cast<view::CView*>(catalogStars),
                         static_cast<view::CView*>(skipped), static_cast<view::CView*>(distance),
                         static_cast<view::CView*>(span)})
    v->SetEnabled(on);
}

// Brings all groups in line with their checks at once. Later clicks are handled one group at a
// time in ReceiveEvent, so a control added to the curvature or HDR groups has to be entered in
// both places.
void CPhotometryTaskDialog::UpdateGroups() {
  EnableSearch(defineSearch->GetCheck());
  curvature->SetEnabled(defineCurvature->GetCheck());
  EnablePlate(definePlate->GetCheck());
  EnableCatalogs(defineCatalogs->GetCheck());
  EnableMatch(defineMatch->GetCheck());
  hiDark->SetEnabled(hdrDarks->GetCheck());
  loDark->SetEnabled(hdrDarks->GetCheck());
  hiFlat->SetEnabled(hdrFlats->GetCheck());
  loFlat->SetEnabled(hdrFlats->GetCheck());
}

// Hours become radians: 24 h are a full circle, so 6 h give pi/2. Declination is in degrees, where
// 45 gives pi/4.
double CPhotometryTaskDialog::PlateRA() const { return raBoxes.Value() * (kPi / 12.0); }
double CPhotometryTaskDialog::PlateDec() const { return decBoxes.Value() * (kPi / 180.0); }

// Copies the plate fields to their boxes, the opposite way to PlateChanged. Code that sets the
// fields directly has to call this for the dialog to show them. Right ascension and declination
// are not touched, as they are read straight from their boxes.
void CPhotometryTaskDialog::ShowPlate() {
  scaleXBox->SetValue(scaleX);
  scaleYBox->SetValue(scaleY);
  pixelXBox->SetValue(pixelX);
  pixelYBox->SetValue(pixelY);
  binXBox->SetValue(binX);
  binYBox->SetValue(binY);
  focalBox->SetValue(focal);
  for (view::CView* v : {static_cast<view::CView*>(scaleXBox), static_cast<view::CView*>(scaleYBox),
                         static_cast<view::CView*>(pixelXBox), static_cast<view::CView*>(pixelYBox),
                         static_cast<view::CView*>(binXBox), static_cast<view::CView*>(binYBox),
                         static_cast<view::CView*>(focalBox)})
    v->InvalidateView();
}

// Keeps scale, pixel size, binning and focal length consistent after one box has changed. The
// sender's pointer tells which value is new and so which one is recomputed; a sender that is none
// of the plate boxes changes nothing.
void CPhotometryTaskDialog::PlateChanged(const void* d) {
  if (d == scaleXBox || d == scaleYBox) {
    // The last changed scale decides the focal length; the other axis keeps its scale.
    if (d == scaleXBox) {
      scaleX = scaleXBox->GetValue();
      focal = qimg::GetFocalLength(pixelX, scaleX, binX);
    } else {
      scaleY = scaleYBox->GetValue();
      focal = qimg::GetFocalLength(pixelY, scaleY, binY);
    }
    focalBox->SetValue(focal);
    focalBox->InvalidateView();
  } else if (d == pixelXBox || d == binXBox) {
    // Pixel size and binning are both read again whichever of them changed. Only this axis gets a
    // new scale; the focal length and the other axis keep their values.
    pixelX = pixelXBox->GetValue();
    binX = uint32_t(binXBox->GetValue());
    scaleX = qimg::GetScale(pixelX, binX, focal);
    scaleXBox->SetValue(scaleX);
    scaleXBox->InvalidateView();
  } else if (d == pixelYBox || d == binYBox) {
    pixelY = pixelYBox->GetValue();
    binY = uint32_t(binYBox->GetValue());
    scaleY = qimg::GetScale(pixelY, binY, focal);
    scaleYBox->SetValue(scaleY);
    scaleYBox->InvalidateView();
  } else if (d == focalBox) {
    // Both axes share the focal length, so this is the one change that recomputes two scales.
    focal = focalBox->GetValue();
    scaleX = qimg::GetScale(pixelX, binX, focal);
    scaleY = qimg::GetScale(pixelY, binY, focal);
    scaleXBox->SetValue(scaleX);
    scaleYBox->SetValue(scaleY);
    scaleXBox->InvalidateView();
    scaleYBox->InvalidateView();
  }
}

// Makes one folder the starting point for browsing in the seven frame and reference boxes and
// remembers it in the settings. The field description and curvature boxes are left out because
// they start from folder settings of their own.
void CPhotometryTaskDialog::SetPhotometryFolder(uint32_t high, const char* text) {
  char f[260];
  Str::CopyA(sizeof f - 1, f, high, text);
  Str::TrimA(sizeof f - 1, f);
  // A blank text is ignored, so clearing a box keeps the last folder for browsing and in the
  // settings.
  if (!f[0]) return;
  for (qtool::CFilePathBox* box : {static_cast<qtool::CFilePathBox*>(dark), static_cast<qtool::CFilePathBox*>(flat),
                                   static_cast<qtool::CFilePathBox*>(reference),
                                   static_cast<qtool::CFilePathBox*>(hiDark), static_cast<qtool::CFilePathBox*>(loDark),
                                   static_cast<qtool::CFilePathBox*>(hiFlat), static_cast<qtool::CFilePathBox*>(loFlat)})
    SetBrowseFolder(box, f);
  char shown[260];
  folder->GetDirName(sizeof shown - 1, shown);
  // A folder already entered is not replaced. Choosing the dark "/data/cal/d.fits" fills an empty
  // folder box with "/data/cal"; if it holds "/data/m31" it keeps that, while the browse folders
  // and the setting still become "/data/cal".
  if (!shown[0]) {
    // Set without its event: this is that event's handling.
    folder->edit->SetText(sizeof f - 1, f);
    folder->edit->InvalidateView();
  }
  if (appcore::PTAVO)
    std::snprintf(appcore::PTAVO->settings.Photometry.PhotometryTaskFolder,
                  sizeof appcore::PTAVO->settings.Photometry.PhotometryTaskFolder, "%s", f);
}

// Events that are not commands, check changes and unknown codes end in the base class. The
// dialog's own buttons and the value changes are stopped here and go no further.
void CPhotometryTaskDialog::ReceiveEvent(vcore::TEvent* e) {
  if (!IsCommand(e)) {
    qtool::CToolWindow::ReceiveEvent(e);
    return;
  }
  const void* d = e->data;
  switch (e->code) {
    case view::cmClose:
      StopEvent(e);
      // Close is turned into cmCancel because Exec only accepts cmOK or cmCancel as an end and
      // would otherwise start again.
      MakeEvent(vcore::evCommand, view::cmCancel, nullptr);
      return;
    case cmLoadTask:
      StopEvent(e);
      LoadPhotometryTask(this);
      return;
    case cmSaveTask:
      StopEvent(e);
      SavePhotometryTask(this);
      return;
    case vcont::ceCheckChanged:
      // The group's check is passed even when the second aperture's check was the sender, so that
      // its box cannot be enabled while the whole group is off.
      if (d == defineSearch || d == useSecond) EnableSearch(defineSearch->GetCheck());
      if (d == defineCurvature) curvature->SetEnabled(defineCurvature->GetCheck());
      if (d == definePlate) EnablePlate(definePlate->GetCheck());
      if (d == defineCatalogs) EnableCatalogs(defineCatalogs->GetCheck());
      if (d == defineMatch) EnableMatch(defineMatch->GetCheck());
      if (d == hdrDarks) {
        hiDark->SetEnabled(hdrDarks->GetCheck());
        loDark->SetEnabled(hdrDarks->GetCheck());
      }
      if (d == hdrFlats) {
        hiFlat->SetEnabled(hdrFlats->GetCheck());
        loFlat->SetEnabled(hdrFlats->GetCheck());
      }
      break;
    // Typed values and steps of the up and down arrows are handled alike; the sender in d decides
    // what follows.
    case vcont::ceValueChanged:
    case vcont::ceCountUp:
    case vcont::ceCountDown:
      if (d == folder) {
        char f[260];
        folder->GetDirName(sizeof f - 1, f);
        SetPhotometryFolder(sizeof f - 1, f);
      } else if (d == dark || d == flat || d == reference || d == hiDark || d == loDark || d == hiFlat ||
                 d == loFlat) {
        char p[260], f[260];
        // The cast from the plain pointer is not checked, so the condition above may list only
        // boxes derived from CFilePathBox.
        static_cast<qtool::CFilePathBox*>(const_cast<void*>(d))->GetFilePath(sizeof p - 1, p);
        // An empty path or a bare file name gives an empty folder here, which SetPhotometryFolder
        // ignores.
        FolderOf(p, sizeof f - 1, f);
        SetPhotometryFolder(sizeof f - 1, f);
      } else {
        // Boxes outside the plate group also arrive here, such as the star search values.
        // PlateChanged finds no match for them, and the event is just stopped.
        PlateChanged(d);
      }
      StopEvent(e);
      return;
    default:
      break;
  }
  qtool::CToolWindow::ReceiveEvent(e);
}

uint32_t CPhotometryTaskDialog::Exec() {
  if (!folder) return view::cmCancel;
  uint32_t r;
  // Any other result opens the dialog again, so callers only have to tell cmOK from cmCancel.
  do {
    r = qtool::CToolWindow::Exec();
  } while (r != view::cmOK && r != view::cmCancel);
  return r;
}

void CPhotometryTaskDialog::Done() {
  // The pages belong to the strip until they are taken back.
  if (tabs)
    while (tabs->GetCount()) tabs->RemovePage(tabs->GetCount());
  // Comes after the pages have left the strip, since owned lists them too. They are removed from
  // the last to the first, so the numbers of the remaining pages do not shift. The base class is
  // closed last.
  owned.Release();
  qtool::CToolWindow::Done();
}

}  // namespace qpmtool
