// The imager window: its pages, its commands and control changes, and the
// control states that follow the camera and the exposure.
#include <cstdio>
#include "camkit.h"
#include <cstring>

#include "shell/tavo.h"
#include "moviefile/avifile.h"
#include "devices/camdrv.h"
#include "camera/imager.h"
#include "camera/guider.h"
#include "camera/imagerviews.h"
#include "camera/focusviews.h"
#include "image/imageview.h"
#include "camera/selectcam.h"
#include "shell/icons.h"
#include "camera/seriessheet.h"
#include "runlib/FIOR.h"
#include "tablegrid/tablegrid.h"
#include "devices/gpsdrv.h"
#include "image/pixels.h"
#include "imagesets/barmeter.h"
#include "imagesets/imageset.h"
#include "textdoc/textview.h"
#include "views/vcolorcombo.h"
#include "views/vdata.h"
#include "views/vdlg.h"
#include "views/vstock.h"
#include "win/message.h"
#include "win/sync.h"

namespace qcamtool {

namespace {

constexpr uint32_t kStyle = 2915;  // tool caption, close box, in front, owned, on screen
// The Guiding page's right column needs the width, the autofocus messages
// three lines under their buttons the height.
constexpr int32_t kWidth = 464, kHeight = 400;

appcore::TImagerSettings& Settings() { return appcore::PTAVO->settings.Imager; }
appcore::TCameraWork& Geometry() { return appcore::PTAVO->settings.ImagerCamera; }

// The text is 16 high and starts 3 lower than y, which centres it beside a box 22 high at the same
// y. bound is the control the text belongs to; captions that need no underlined letter pass -1 for
// underline.
void Caption(view::CNodeView* n, int32_t x, int32_t y, int32_t w, const char* text, int32_t underline,
             view::CView* bound) {
  auto* s = new vcont::CSelectableText;
  s->Init(Rect(x, y + 3, w, 16), uint32_t(strlen(text)), text, underline, bound);
  n->Register(s);
}

// Like the helpers below, this makes the control on the heap and hands it to the page. The page
// does not free it: Done takes the controls off each page and deletes them.
vcont::CCheckBox* Check(view::CNodeView* n, int32_t x, int32_t y, int32_t w, const char* text, int32_t underline,
                        BOOLEAN on) {
  auto* c = new vcont::CCheckBox;
  c->Init(Rect(x, y, w, 20), uint32_t(strlen(text)), text, underline, on);
  n->Register(c);
  return c;
}

vcont::CComboBox* Combo(view::CNodeView* n, int32_t x, int32_t y, int32_t w) {
  auto* c = new vcont::CComboBox;
  c->Init(Rect(x, y, w, 22), 127, 0);
  n->Register(c);
  return c;
}

vcont::CIntegerCountBox* IntBox(view::CNodeView* n, int32_t x, int32_t y, int32_t w, int64_t v, int64_t lo,
                                int64_t hi) {
  auto* b = new vcont::CIntegerCountBox;
  b->Init(Rect(x, y, w, 22), v, 1, lo, hi);
  n->Register(b);
  return b;
}

vcont::CRealCountBox* RealBox(view::CNodeView* n, int32_t x, int32_t y, int32_t w, double v, double lo,
                              double hi) {
  auto* b = new vcont::CRealCountBox;
  b->Init(Rect(x, y, w, 22), v, 1, lo, hi, 3);
  n->Register(b);
  return b;
}

vcont::CButton* Button(view::CNodeView* n, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t command,
                       const char* text, int32_t underline) {
  auto* b = new vcont::CButton;
  b->Init(Rect(x, y, w, h), command, uint32_t(strlen(text)), text, underline);
  n->Register(b);
  return b;
}

// The pages may not be built yet when the camera's state changes, so a control that does not exist
// is passed over.
void Enable(view::CView* v, BOOLEAN on) {
  if (v) v->SetEnabled(on);
}

appcore::TFrameKind& KindOf(uint32_t type) {
  appcore::TImagerSettings& s = Settings();
  switch (type) {
    case etFlat: return s.Flat;
    case etDark: return s.Dark;
    case etBias: return s.Bias;
    case etStream: return s.Stream;
    default: return s.Light;
  }
}

qtool::CToolWindow* MakeImager(uint32_t) {
  auto* w = new CImagerWindow;
  w->Init();
  return w;
}

// Init puts this in closeConditions[0] and Done takes it out. With no imager window the cast of a
// null pointer gives null and the answer is FALSE.
BOOLEAN ImagerRunning(appcore::CTAVO* app) {
  auto* w = dynamic_cast<CImagerWindow*>(app->tools[ImagerTool]);
  return w && w->IsExposureRunning();
}

// The constructor of this file-level object registers the factory during static initialisation, so
// that the window can be made by its tool number without a call into this file by name.
struct TRegister {
  TRegister() { appcore::SetToolFactory(ImagerTool, MakeImager); }
} gRegister;

}  // namespace

// Pages count from 1, so 2 is Series. The window answers the command by closing an open cell
// editor of the sheet. The change of page is never refused.
BOOLEAN CImagerTab::TabChanging(uint32_t newIndex) {
  if (newIndex == 2) MakeEvent(vcore::evCommand, cmSeriesTab, this);
  return TRUE;
}

void FillReadModeCombo(vcont::CComboBox* combo, qcamdrv::CDriver* d) {
  if (!combo || !d) return;
  combo->Clear();
  char t[64];
  for (uint32_t i = 0; d->EnumerateReadModes(i, sizeof t - 1, t); ++i) combo->AddItem(uint32_t(strlen(t)), t, nullptr);
  combo->InvalidateView();
}

// The list is rebuilt from the driver's filters in their order, so an item's position is the
// filter's index plus one: position 3 is filter 2, counted from 0. Code that reads the selection
// takes one off again, and position 0, nothing selected, becomes -1. Without a driver the old list
// stays.
void FillFilterCombo(vcont::CComboBox* combo) {
  qcamdrv::CDriver* d = appcore::PTAVO ? appcore::PTAVO->imagerDriver : nullptr;
  if (!combo || !d) return;
  combo->Clear();
  char name[32];
  uint32_t colour = 0;
  int32_t offset = 0;
  for (uint32_t i = 0; d->EnumerateFilters(i, sizeof name - 1, name, &colour, &offset); ++i) {
    char t[40];
    snprintf(t, sizeof t, "%c:%s", char('1' + i), name);
    if (auto* coloured = dynamic_cast<vcont::CColorComboBox*>(combo))
      coloured->AddColorItem(uint32_t(strlen(t)), t, colour);
    else
      combo->AddItem(uint32_t(strlen(t)), t, nullptr);
  }
  combo->InvalidateView();
}

// The codec's code travels as the item's data pointer. "<uncompressed>" is added first so that it
// is item 1, the one SetExpType falls back on. The list is not cleared, so a second call on the
// same combo would repeat that item. Codec names that are empty or already listed are left out.
void FillCodecCombo(vcont::CComboBox* combo) {
  if (!combo) return;
  combo->AddItem(14, "<uncompressed>", reinterpret_cast<void*>(uintptr_t(moviefile::kHandlerDIB)));
  char name[128];
  uint32_t fourcc = 0;
  for (uint32_t i = 0; moviefile::EnumCodec(i, name, sizeof name, &fourcc); ++i)
    if (name[0] && !combo->FindItem(name))
      combo->AddItem(uint32_t(strlen(name)), name, reinterpret_cast<void*>(uintptr_t(fourcc)));
}

CImagerWindow::CImagerWindow() = default;

// Only the window itself is made here; the controls come with CreateInterior. stopEvent is made
// auto-reset and unsignalled, and Done closes it.
void CImagerWindow::Init() {
  stopEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  const appcore::TWindowKeys& keys = Settings().Window;
  InitClient(ToolRect(keys, FALSE, Sx(kWidth), Sy(kHeight)), kStyle, "Imager: ");
  appcore::CTAVO::closeConditions[0] = ImagerRunning;
  MeasureShutterDelay();
  UpdateWindowTitle();
}

// Builds the seven pages once; an existing tab means it has run. The control states are updated
// after the last page is built, because that step fills the filter and read mode lists and sets
// ranges on several pages.
void CImagerWindow::CreateInterior() {
  if (tab) return;
  vcom::CRect in = GetInterior();
  tab = new CImagerTab;
  tab->Init(in, vtab::tfNoFrame, 16, 16);
  view::CNodeView::RegisterFirst(tab);
  interior = tab;
  const char* names[] = {"Exposure", "Series", "Frame", "Focus", "Cooling", "Guiding", "Camera"};
  view::CNodeView* pages[7];
  for (int i = 0; i < 7; ++i) {
    pages[i] = new view::CNodeView;
    pages[i]->options &= ~view::voSelectable;
    pages[i]->Init(tab->GetInterior());
    tab->AddPage(uint32_t(strlen(names[i])), names[i], nullptr, pages[i]);
  }
  BuildExposurePage(pages[0]);
  BuildSeriesPage(pages[1]);
  BuildFramePage(pages[2]);
  BuildFocusPage(pages[3]);
  BuildCoolingPage(pages[4]);
  BuildGuidingPage(pages[5]);
  BuildCameraPage(pages[6]);
  tab->SelectPage(1);
  UpdateImagerControlStates(cuCamera);
  view::RegisterTimerId(this, 15000, vtIdleClear);
}

// The left column holds what is exposed, the right one what becomes of the frame. The frame type's
// boxes on the right are made empty and unticked: SetExpType, called last, fills them from the
// settings of the chosen type and needs all of them to exist.
void CImagerWindow::BuildExposurePage(view::CNodeView* n) {
  appcore::TImagerSettings& s = Settings();
  appcore::CTAVO* app = appcore::PTAVO;
  typeCombo = Combo(n, 68, 8, 84);
  // An item's position, counted from 1, is the frame type, so the order must match the type
  // constants. The "-" at position 5 is only a divider; ReceiveEvent puts the old selection back
  // when it is chosen.
  for (const char* t : {"Light", "Flat", "Dark", "Bias", "-", "Stream"}) typeCombo->AddItem(uint32_t(strlen(t)), t, nullptr);
  typeCombo->SetSelIndex(uint32_t(s.FrameType));
  Caption(n, 8, 8, 58, "Exposure:", 0, typeCombo);
  timeBox = RealBox(n, 68, 32, 84, s.ExposureTime, 0, 3600);
  Caption(n, 8, 32, 58, "Time [s]:", 0, timeBox);
  modeCombo = Combo(n, 68, 56, 84);
  Caption(n, 8, 56, 58, "Mode:", 0, modeCombo);
  gainBox = new vcont::CCardinalCountBox;
  gainBox->Init(Rect(68, 80, 84, 22), 0, 1, 0, 100);
  n->Register(gainBox);
  Caption(n, 8, 80, 58, "Gain:", 0, gainBox);
  filterCombo = new vcont::CColorComboBox;
  filterCombo->Init(Rect(68, 104, 84, 22), 127, 0);
  n->Register(filterCombo);
  Caption(n, 8, 104, 58, "Filter:", 0, filterCombo);
  refocusBox = Check(n, 8, 130, 144, "Refocus on new filter", 5, (uint32_t(s.Options) & ioRefocus) != 0);
  refocusBox->SetEnabled(FocuserReady());
  repeatBox = IntBox(n, 68, 152, 84, 1, 1, 32767);
  Caption(n, 8, 152, 58, "Repeat:", 0, repeatBox);
  foreverBox = Check(n, 8, 178, 66, "Forever", 0, FALSE);
  untilBox = Check(n, 76, 178, 76, "Until:", 0, FALSE);
  untilPicker = new vcalcon::CDateTimePicker;
  untilPicker->Init(Rect(8, 200, 144, 22));
  n->Register(untilPicker);
  untilPicker->SetEnabled(FALSE);
  // As wide as the time box above: "3600.000".
  preflashBox = RealBox(n, 76, 224, 84, s.PreflashTime, 0, 3600);
  Caption(n, 8, 224, 66, "Preflash [s]:", 0, preflashBox);
  clearsBox = IntBox(n, 76, 248, 84, s.PreflashNumClears, 1, 32767);
  Caption(n, 8, 248, 66, "Num. clear:", 0, clearsBox);
  expView = new CExpView;
  expView->Init(Rect(8, 284, 144, 34));
  n->Register(expView);
  stateBar = new qimgset::CBarMeter;
  stateBar->Init(Rect(8, 318, 144, 24), TRUE);
  n->Register(stateBar);
  stateBar->SetText(4, "Idle");

  // The right column reaches kRight: the next ordinal's box holds "2147483647".
  constexpr int32_t kRight = 434;
  // The codec and quality controls lie where the replace and add-to-set boxes are; SetExpType
  // shows one group and hides the other, depending on whether the type is a stream.
  codecCombo = Combo(n, 238, 32, kRight - 238);
  FillCodecCombo(codecCombo);
  codecLabel = new vcont::CStaticText;
  codecLabel->Init(Rect(168, 35, 68, 16), 10, "AVI codec:");
  n->Register(codecLabel);
  qualityBox = IntBox(n, kRight - 80, 56, 80, s.StreamQuality, 1, 100);
  qualityLabel = new vcont::CStaticText;
  qualityLabel->Init(Rect(168, 59, kRight - 80 - 2 - 168, 16), 20, "Compression quality:");
  n->Register(qualityLabel);
  openBox = Check(n, 168, 10, kRight - 168, "Open new Light image window", 0, FALSE);
  replaceBox = Check(n, 168, 34, kRight - 168, "Overwrite image in selected window", 4, FALSE);
  addBox = Check(n, 168, 58, 130, "Add Light to set:", 0, FALSE);
  setCombo = Combo(n, 300, 56, kRight - 300);
  const BOOLEAN sets = app->FillSets(setCombo);
  (void)sets;
  saveBox = Check(n, 168, 82, kRight - 168, "Save Light image to file", 2, FALSE);
  nameEdit = new vcont::CEditBox;
  nameEdit->Init(Rect(232, 104, kRight - 232, 22), 259, "");
  n->Register(nameEdit);
  Caption(n, 168, 104, 62, "File name:", 0, nameEdit);
  folderBox = new qtool::CDirNameBox;
  folderBox->Init(Rect(232, 128, kRight - 232, 22), 259, "");
  n->Register(folderBox);
  Caption(n, 168, 128, 62, "Folder:", 1, folderBox);
  dateBox = Check(n, 168, 154, 160, "Append date and time", 16, FALSE);
  filterNameBox = Check(n, 168, 178, 160, "Append filter", 1, FALSE);
  ordinalCheck = Check(n, 168, 202, 160, "Append ordinal number", 8, FALSE);
  ordinalBox = IntBox(n, kRight - 100, 200, 100, 0, 0, 2147483647);
  overwriteBox = Check(n, 168, 226, 160, "Overwrite existing files", 4, FALSE);
  soundBox = Check(n, 168, 260, 130, "Light read sound:", 3, FALSE);
  soundFileBox = new qtool::CSoundFilePathBox;
  soundFileBox->Init(Rect(300, 258, kRight - 300, 22), 259, "");
  n->Register(soundFileBox);
  // Half of the right column less a gap of 4: (434 - 168 - 4) / 2 = 131. The second control of a
  // pair is placed from the right edge, at 434 - 131 = 303, four beyond the end of the first at
  // 299.
  constexpr int32_t kHalf = (kRight - 168 - 4) / 2;
  readAbortedBox = Check(n, 168, 284, kHalf, "Read if aborted", 0, (uint32_t(s.Options) & ioReadAborted) != 0);
  saveAbortedBox =
      Check(n, kRight - kHalf, 284, kHalf, "Save if aborted", 5, (uint32_t(s.Options) & ioSaveAborted) != 0);
  startButton = Button(n, 168, 308, kHalf, 34, cmStartExposure, "Start Exposure", 0);
  stopButton = Button(n, kRight - kHalf, 308, kHalf, 34, cmStopExposure, "Stop Exposure", 1);
  stopButton->SetEnabled(FALSE);
  expType = uint32_t(s.FrameType);
  SetExpType(uint32_t(s.FrameType), FALSE);
}

// Laid out in screen pixels from the page's size, so that the sheet takes the height the controls
// below leave. On a page 360 high at 96 dpi the sheet ends at 8 + 266 = 274, the sound row starts
// at 280 and the buttons at 330.
void CImagerWindow::BuildSeriesPage(view::CNodeView* n) {
  appcore::TImagerSettings& s = Settings();
  const vcom::CRect page = n->rect;
  const int32_t right = page.width - Sx(8), bottom = page.height;
  sheet = new CSeriesSheet;
  sheet->Init(Rect(0, 0, 100, 100));
  sheetScroller = new tablegrid::CSheetScroller;
  vcom::CRect sr;
  sr.Init(Sx(8), Sy(8), right - Sx(8), bottom - Sy(86) - Sy(8));
  sheetScroller->Init(sr, sheet);
  n->Register(sheetScroller);
  sheet->Rebuild();
  const int32_t below = sr.top + sr.height + Sy(6);
  seriesSoundBox = new vcont::CCheckBox;
  vcom::CRect r;
  r.Init(Sx(8), below, Sx(150), Sy(20));
  seriesSoundBox->Init(r, 20, "Sound on series end:", 0, (uint32_t(s.Options) & ioSeriesSound) != 0);
  n->Register(seriesSoundBox);
  seriesSoundFileBox = new qtool::CSoundFilePathBox;
  r.Init(Sx(160), below - Sy(1), right - Sx(160), Sy(22));
  seriesSoundFileBox->Init(r, 259, s.SeriesSoundFile);
  n->Register(seriesSoundFileBox);
  seriesSoundFileBox->SetEnabled(seriesSoundBox->GetCheck());
  seriesText = new vcont::CStaticText;
  r.Init(Sx(8), below + Sy(26), right - Sx(8), Sy(18));
  seriesText->Init(r, uint32_t(strlen(seriesStatus)), seriesStatus);
  n->Register(seriesText);
  const int32_t row = below + Sy(50), h = Sy(24), bw = Sx(46), gap = Sx(50);
  // Buttons are counted from the right edge: index 0 is the outermost, and each next one starts 50
  // further left and is 46 wide, which leaves a gap of 4.
  auto button = [&](int32_t index, uint32_t command, const char* text, int32_t underline) {
    auto* b = new vcont::CButton;
    vcom::CRect br;
    br.Init(right - bw - index * gap, row, bw, h);
    b->Init(br, command, uint32_t(strlen(text)), text, underline);
    n->Register(b);
    return b;
  };
  seriesSave = button(0, cmSeriesSave, "Save", 1);
  seriesLoad = button(1, cmSeriesLoad, "Load", 0);
  seriesStop = button(2, cmSeriesStop, "Stop", 1);
  seriesStart = button(3, cmSeriesStart, "Start", 0);
  seriesStop->SetEnabled(FALSE);
  // The exposure view as wide as the Exposure page's: at 112 "Elapsed" ran
  // into "Remaining" and the two times into each other.
  const int32_t expW = Sx(144);
  seriesBar = new qimgset::CBarMeter;
  // The bar fills what is left between the exposure view and Start, so Start must already have its
  // place when this is worked out.
  r.Init(Sx(8) + expW + Sx(8), row, seriesStart->rect.left - Sx(8) - (Sx(8) + expW + Sx(8)), h);
  seriesBar->Init(r, TRUE);
  n->Register(seriesBar);
  seriesBar->SetText(4, "Idle");
  seriesExpView = new CExpView;
  r.Init(Sx(8), row - Sy(4), expW, Sy(34));
  seriesExpView->Init(r);
  n->Register(seriesExpView);
}

// The sheet is copied, so edits made while a series runs do not touch the running one. An empty
// series ends here before an exposure is stopped. Otherwise a running exposure is stopped,
// RunStarts arms the ordinal scan again unless a number was typed, and the first frame starts at
// once or, if it has to wait, through a 100 ms timer.
void CImagerWindow::StartSeries() {
  if (!sheet) return;
  // An open cell editor is closed first, so that the copy is taken of a sheet no longer being
  // edited.
  sheet->HideCellEditor(0);
  if (!series) series = new CSeriesList;
  series->CopyFrom(&sheet->root);
  NumberSeries(series);
  if (!series->count) {
    delete series;
    series = nullptr;
    return;
  }
  RewindSeries(series);
  if (IsExposureRunning()) Stop(light, FALSE, TRUE, FALSE);
  RunStarts();
  if (NextFrameWaits()) return void(SetTimer(hwnd, tmNextSeries, 100, nullptr));
  Start(ceSeries);
}

namespace {

void SeriesMasks(vlist::CList* masks) {
  vdlg::AddFileMask(masks, "TAVO Series Files (*.qsf)", "*.qsf");
  vdlg::AddFileMask(masks, "All Files (*.*)", "*.*");
}

// The message lines of a series read or write, in an error box.
void SeriesError(view::CView* owner, const std::string& message) {
  // At most three lines are shown and the rest is dropped; missing lines stay empty. For "a", a
  // line break and "b", the first pass takes "a" and moves at to 2, the second takes "b", finds no
  // further line break and stops.
  std::string l[3];
  size_t at = 0;
  for (int i = 0; i < 3 && at <= message.size(); ++i) {
    size_t nl = message.find('\n', at);
    l[i] = message.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  vdlg::DoMessageBox(owner, 2, vdlg::mbOK, 1, 0, "Error", l[0].c_str(), l[1].c_str(), l[2].c_str(), nullptr);
}

// Keeps the folder part alone, so that the next Load or Save dialog starts from the folder last
// used.
void KeepFolder(const char* path) {
  char folder[260], name[260];
  FIOR::SplitPathA(259, path, 259, folder, 259, name);
  snprintf(Settings().SeriesPath, sizeof Settings().SeriesPath, "%s", folder);
}

}  // namespace

// A failed load neither rebuilds the sheet nor changes the remembered folder, and it is reported
// only if there is a message. The open cell editor is closed before the list is read, since its
// cell may not exist afterwards.
void CImagerWindow::LoadSeries() {
  if (!sheet) return;
  vlist::CList masks;
  SeriesMasks(&masks);
  char path[260];
  snprintf(path, sizeof path, "%s", Settings().SeriesPath);
  const uint32_t answer = vdlg::GetInFileName(this, vdlg_::_OpenTitle, 259, path, &masks, nullptr);
  masks.DisposeList();
  if (answer != view::cmOK) return;
  sheet->HideCellEditor(1);
  std::string message;
  if (!sheet->root.Load(path, &message)) {
    if (!message.empty()) SeriesError(this, message);
    return;
  }
  sheet->Rebuild();
  KeepFolder(path);
}

void CImagerWindow::SaveSeries() {
  if (!sheet) return;
  vlist::CList masks;
  SeriesMasks(&masks);
  char path[260];
  snprintf(path, sizeof path, "%s", Settings().SeriesPath);
  const uint32_t answer = vdlg::GetOutFileName(this, vdlg_::_SaveTitle, 259, path, &masks, nullptr, TRUE);
  masks.DisposeList();
  if (answer != view::cmOK) return;
  // A name without extension gets the one the open dialog lists.
  const char* name = strrchr(path, '/');
  name = name ? name + 1 : path;
  // The four characters and the terminator must fit in 260 bytes: a path of 255 becomes 259 and
  // still fits, one of 256 is left as it is. A name with a dot anywhere counts as having an
  // extension.
  if (*name && !strchr(name, '.') && strlen(path) + 4 < sizeof path) strcat(path, ".qsf");
  sheet->HideCellEditor(0);
  std::string message;
  if (!sheet->root.Save(path, &message)) return SeriesError(this, message);
  KeepFolder(path);
}

// Positions and sizes are in binned pixels, so their ranges shrink with the binning: a sensor 4000
// wide binned by 2 allows x from 0 to 1999 and a width from 1 to 2000. The XY box shows the
// smaller of the two binnings and is limited by the smaller maximum. A binning of zero counts as
// 1.
void CImagerWindow::BuildFramePage(view::CNodeView* n) {
  const appcore::TCameraWork& g = Geometry();
  const int32_t bx = g.BinX > 0 ? g.BinX : 1, by = g.BinY > 0 ? g.BinY : 1;
  binBox = IntBox(n, 96, 8, 64, bx < by ? bx : by, 1, g.MaxBinX < g.MaxBinY ? g.MaxBinX : g.MaxBinY);
  Caption(n, 8, 8, 86, "XY-binning:", 3, binBox);
  binXBox = IntBox(n, 96, 32, 64, bx, 1, g.MaxBinX);
  Caption(n, 8, 32, 86, "X-binning:", 3, binXBox);
  binYBox = IntBox(n, 96, 56, 64, by, 1, g.MaxBinY);
  Caption(n, 8, 56, 86, "Y-binning:", 4, binYBox);
  char t[32];
  snprintf(t, sizeof t, "%d", g.ChipW);
  sensorWEdit = new vcont::CEditBox;
  sensorWEdit->Init(Rect(96, 80, 64, 22), 31, t, vcont::efReadOnly);
  n->Register(sensorWEdit);
  Caption(n, 8, 80, 86, "Sensor width:", -1, sensorWEdit);
  snprintf(t, sizeof t, "%d", g.ChipD);
  sensorDEdit = new vcont::CEditBox;
  sensorDEdit->Init(Rect(96, 104, 64, 22), 31, t, vcont::efReadOnly);
  n->Register(sensorDEdit);
  Caption(n, 8, 104, 86, "Sensor height:", -1, sensorDEdit);
  frameXBox = IntBox(n, 96, 128, 64, g.FrameX, 0, g.ChipW / bx - 1);
  Caption(n, 8, 128, 86, "Frame x:", 6, frameXBox);
  frameYBox = IntBox(n, 96, 152, 64, g.FrameY, 0, g.ChipD / by - 1);
  Caption(n, 8, 152, 86, "Frame y:", 6, frameYBox);
  frameWBox = IntBox(n, 96, 176, 64, g.FrameW, 1, g.ChipW / bx);
  Caption(n, 8, 176, 86, "Frame w:", 6, frameWBox);
  frameDBox = IntBox(n, 96, 200, 64, g.FrameD, 1, g.ChipD / by);
  Caption(n, 8, 200, 86, "Frame h:", 6, frameDBox);
  Button(n, 8, 226, 136, 25, cmFullFrame, "Full Frame", 0);
  Button(n, 8, 257, 136, 25, cmSelectedFrame, "Selected Frame", 0);
  Button(n, 8, 288, 136, 25, cmFocusFrame, "Focus Frame", 1);
  Button(n, 8, 319, 136, 25, cmAdjustFrame, "Adjust Frame", 0);
  frameView = new CFrameView;
  vcom::CRect fr;
  fr.Init(Sx(168), Sy(8), n->rect.width - Sx(168) - Sx(8), n->rect.height - Sy(16));
  frameView->Init(fr);
  n->Register(frameView);
  frameView->UpdateGeometry();
}

// focusW and focusD, set first, are the visible focus area in screen pixels; the focus frame's
// measurement and the Focus Frame button use them later. The scroller is made larger by the width
// of its bars, so that these do not take part of the area.
void CImagerWindow::BuildFocusPage(view::CNodeView* n) {
  appcore::TImagerSettings& s = Settings();
  focusW = Sx(192), focusD = Sy(192);
  const int32_t bar = vcore::ScrollBarSize;
  focusView = new qimg::CImageView;
  focusView->Mode = 0;
  focusView->Init(Rect(0, 0, 192, 192));
  focusScroller = new view::CScroller;
  vcom::CRect r;
  r.Init(Sx(8), Sy(20), focusW + bar, focusD + bar);
  focusScroller->InitScroller(r, focusView, 3);
  focusScroller->trackMode = TRUE;
  n->Register(focusScroller);
  Caption(n, 8, 2, 192, "Focus area", -1, focusScroller);
  profileView = new CProfileView;
  // The left column's texts may grow at the font's size, pushing this column
  // right; leave them room so that the views keep inside the page.
  const int32_t px = r.left + r.width + Sx(16);
  r.Init(px, Sy(20), n->rect.width - px - Sx(8), Sy(96));
  profileView->Init(r);
  n->Register(profileView);
  auto* pc = new vcont::CStaticText;
  pc->Init(Rect(px * 96 / vcore::ScreenHDPI, 2, 180, 16), 23, "Brightest pixel profile");
  n->Register(pc);
  historyView = new CHistoryView;
  r.Init(px, Sy(20) + Sy(96) + Sy(30), n->rect.width - px - Sx(8), Sy(60));
  historyView->Init(r);
  historyView->NewRect(r);
  n->Register(historyView);
  // Rect takes units of 96 dpi and scales them itself, so a place already in screen pixels is
  // turned back first: at 120 dpi, 300 pixels become 300 * 96 / 120 = 240.
  const int32_t lx = px * 96 / vcore::ScreenHDPI;
  for (int i = 0; i < 4; ++i) {
    focusTexts[i] = new CBoldStaticText;
    focusTexts[i]->Init(Rect(lx, 210 + i * 16, 196, 16), 0, "");
    n->Register(focusTexts[i]);
  }
  maxPixelRadio = new vcont::CRadioButton;
  maxPixelRadio->Init(Rect(lx, 120, 104, 20), 13, "Use Max.Pixel", 4, 1, !s.FocusByFWHM);
  n->Register(maxPixelRadio);
  fwhmRadio = new vcont::CRadioButton;
  fwhmRadio->Init(Rect(lx + 106, 120, 90, 20), 8, "Use FWHM", 4, 1, s.FocusByFWHM);
  n->Register(fwhmRadio);
  // The top of the block below the focus area, scroll bar included, again turned back to 96 dpi
  // units, with a gap of 8.
  const int32_t by = (Sy(20) + focusD + bar) * 96 / vcore::ScreenVDPI + 8;
  // The caption takes the column's width: its box, holding "3600.000", goes
  // below it.
  focusTimeBox = RealBox(n, 8, by + 20, 84, s.FocusExposureTime, 0, 3600);
  Caption(n, 8, by - 2, 192, "Focus Exposure Time [s]:", 0, focusTimeBox);
  focusStart = Button(n, 8, by + 48, 108, 24, cmStartFocus, "Start Focus Exp.", 1);
  focusStop = Button(n, 120, by + 48, 108, 24, cmStopFocus, "Stop Focus Exp.", 0);
  focusStop->SetEnabled(FALSE);
  focusStepsBox = IntBox(n, lx + 150, 278, 64, s.AutofocusSteps, 1, 10000);
  Caption(n, lx, 278, 148, "Focuser steps per move:", 10, focusStepsBox);
  autofocusStart = Button(n, lx, 304, 96, 24, cmStartAutofocus, "Start Autofocus", 2);
  autofocusStop = Button(n, lx + 100, 304, 96, 24, cmStopAutofocus, "Stop Autofocus", 3);
  autofocusStart->SetEnabled(FocuserReady());
  autofocusStop->SetEnabled(FALSE);
  autofocusText = new vcont::CStaticText;
  // The longest messages ("Searching initial direction, at last 9 samples
  // needed to determine direction") break into three lines.
  autofocusText->Init(Rect(lx, 330, n->rect.width * 96 / vcore::ScreenHDPI - lx - 8, 44),
                      uint32_t(strlen(autoFocusMessage)), autoFocusMessage, vgr::jWordBreak);
  n->Register(autofocusText);
}

// The table rows tie a pair of boxes to their settings by pointer. The pairs are kept in
// guideBoxes, through which an edited box finds its setting, and a calibrated speed or angle finds
// its box.
void CImagerWindow::BuildGuidingPage(view::CNodeView* n) {
  appcore::TImagerSettings& s = Settings();
  appcore::TGuideParams& p = s.Guide;
  guideBetweenBox = Check(n, 8, 8, 220, "Guide between Imager frames", 0, FALSE);
  struct TRow {
    const char* caption;
    int32_t underline;
    double *ra, *dec;
    double lo, hi, step;
    const char* unit;
  } const rows[] = {
      {"RA/Dec speed:", 0, &p.ScaleRA, &p.ScaleDec, 0, 1000, 1, "px/s"},
      {"RA/Dec angle:", 1, &p.AngleRA, &p.AngleDec, -180, 360, 1, "\xC2\xB0"},
      {"RA/Dec backl.:", 3, &p.BacklashRA, &p.BacklashDec, 0, 10, 0.5, "s"},
      {"RA/Dec min. p.:", 4, &p.MinPulseRA, &p.MinPulseDec, 0, 99, 0.1, "s"},
      {"RA/Dec max. p.:", 5, &p.MaxPulseRA, &p.MaxPulseDec, 0, 99, 1, "s"},
  };
  // The boxes hold their ranges' widest values ("1000.00", "-180.00"); the
  // right block starts beyond their units.
  constexpr int32_t kLabelW = 98, kX1 = 108, kBoxW = 74, kX2 = 186, kUnit = 262, kBlock = 296;
  int32_t y = 32;
  guideBoxes.clear();
  for (const TRow& r : rows) {
    // Two decimals, as the calibration writes them.
    auto* ra = new vcont::CRealCountBox;
    ra->Init(Rect(kX1, y, kBoxW, 22), *r.ra, r.step, r.lo, r.hi, 2);
    n->Register(ra);
    auto* dec = new vcont::CRealCountBox;
    dec->Init(Rect(kX2, y, kBoxW, 22), *r.dec, r.step, r.lo, r.hi, 2);
    n->Register(dec);
    Caption(n, 8, y, kLabelW, r.caption, r.underline, ra);
    auto* unit = new vcont::CStaticText;
    unit->Init(Rect(kUnit, y + 3, 30, 16), uint32_t(strlen(r.unit)), r.unit);
    n->Register(unit);
    guideBoxes.push_back({ra, r.ra});
    guideBoxes.push_back({dec, r.dec});
    y += 24;
    // The aggressivity row goes in after the backlash row, which is recognised by its pointer. The
    // rows then stand at 32, 56, 80, 104 for this one, 128 and 152, and the Calibrate button
    // follows at 176.
    if (r.ra == &p.BacklashRA) {
      aggressivityBox = IntBox(n, kX1, y, kBoxW, p.Aggressivity, 10, 100);
      aggressivityBox->SetStep(10);
      Caption(n, 8, y, kLabelW, "Aggressivity:", 1, aggressivityBox);
      y += 24;
    }
  }
  calibrateButton = Button(n, 8, y, 84, 22, cmImagerCalibrate, "Calibrate", 0);
  newDecButton = Button(n, kX1, y, kBoxW, 22, cmImagerNewDec, "New Dec.", 0);
  pierFlipBox = Check(n, kX2, y + 2, 90, "Pier flip", 0, p.GEMSwap);
  calDecEdit = new vcont::CEditBox;
  calDecEdit->Init(Rect(kX1, y + 24, kX2 + kBoxW - kX1, 22), 81, "", vcont::efReadOnly);
  n->Register(calDecEdit);
  Caption(n, 8, y + 26 - 3, kLabelW, "Calibration Dec:", -1, nullptr);
  ShowCalibrationDec();
  // box points at the member that is to hold the new control, so one loop can make the three boxes
  // and fill the members.
  struct TDecBox {
    vcont::CIntegerCountBox** box;
    int32_t x, w, lo, hi;
    const char* unit;
  } const decBoxes[] = {{&newDecDegBox, kX1, 48, -89, 89, "\xC2\xB0"},
                        {&newDecMinBox, kX1 + 58, 44, 0, 59, "'"},
                        {&newDecSecBox, kX1 + 112, 44, 0, 59, "\""}};
  for (const TDecBox& b : decBoxes) {
    *b.box = IntBox(n, b.x, y + 48, b.w, 0, b.lo, b.hi);
    auto* unit = new vcont::CStaticText;
    unit->Init(Rect(b.x + b.w + 1, y + 51, 8, 16), uint32_t(strlen(b.unit)), b.unit);
    n->Register(unit);
  }
  Caption(n, 8, y + 48, kLabelW, "New Dec.:", 4, newDecDegBox);
  TelescopeDecToNewDecControls();
  showLogRadio = new vcont::CRadioButton;
  showLogRadio->Init(Rect(8, y + 74, 84, 20), 8, "Show Log", 5, 1, TRUE);
  n->Register(showLogRadio);
  showHistoryRadio = new vcont::CRadioButton;
  showHistoryRadio->Init(Rect(kX1, y + 74, 104, 20), 12, "Show History", 5, 1, FALSE);
  n->Register(showHistoryRadio);
  constexpr int32_t kBlockW = 152;  // "Sound if stars missing"
  guidingFrameCombo = Combo(n, kBlock, 8, kBlockW);
  for (const char* t : {"Use full frame", "Use center 1/2 frame", "Use center 1/4 frame", "Use center 1/8 frame"})
    guidingFrameCombo->AddItem(uint32_t(strlen(t)), t, nullptr);
  // The selection counts from 1; a stored value outside 1 to 4 falls back to the full frame. The
  // dithering list below is guarded in the same way and falls back to None.
  guidingFrameCombo->SetSelIndex(s.GuidingFrame >= 1 && s.GuidingFrame <= 4 ? s.GuidingFrame : 1);
  const uint32_t o = uint32_t(s.Options);
  // The two sound bits are written as numbers here and again in ReceiveEvent's check box branch;
  // both places must agree.
  starsMissingBox = Check(n, kBlock, 34, kBlockW, "Sound if stars missing", 0, (o & 0x200) != 0);
  starLostBox = IntBox(n, kBlock + kBlockW - 80, 56, 80, p.StarLostCount, 1, 99);
  Caption(n, kBlock, 56, 60, "Count:", 0, starLostBox);
  starLostBox->SetEnabled(starsMissingBox->GetCheck());
  longPulseSoundBox = Check(n, kBlock, 82, kBlockW, "Sound if Pulse > Max.", 3, (o & 0x800) != 0);
  longPulseBox = IntBox(n, kBlock + kBlockW - 80, 104, 80, p.LongPulseCount, 1, 99);
  Caption(n, kBlock, 104, 60, "Count:", 1, longPulseBox);
  longPulseBox->SetEnabled(longPulseSoundBox->GetCheck());
  guideSoundBox = new qtool::CSoundFilePathBox;
  guideSoundBox->Init(Rect(kBlock, 152, kBlockW, 22), 259, p.GuideSoundFile);
  n->Register(guideSoundBox);
  Caption(n, kBlock, 130, kBlockW, "Sound file:", 0, guideSoundBox);
  ditherCombo = Combo(n, kBlock, 200, kBlockW);
  for (const char* t : {"None", "Rows, then Columns", "Columns, then Rows", "Random"})
    ditherCombo->AddItem(uint32_t(strlen(t)), t, nullptr);
  ditherCombo->SetSelIndex(p.DitheringMethod >= 1 && p.DitheringMethod <= 4 ? p.DitheringMethod : 1);
  Caption(n, kBlock, 180, kBlockW, "Dithering:", 3, ditherCombo);
  ditherRangeBox = IntBox(n, kBlock + 60, 224, 64, p.DitheringRange, 3, 100);
  Caption(n, kBlock, 224, 58, "Range:", 0, ditherRangeBox);
  ditherStepBox = IntBox(n, kBlock + 60, 248, 64, p.DitheringStep, 1, 20);
  Caption(n, kBlock, 248, 58, "Step:", 0, ditherStepBox);
  // The log and the history share the lower area; the log shows first.
  vcom::CRect hr;
  hr.Init(Sx(8), Sy(276), n->rect.width - Sx(16), n->rect.height - Sy(280));
  guideLogView = new textdoc::CTextView;
  guideLogView->Init(hr);
  for (const std::string& line : guideLog) guideLogView->InsertLine(uint32_t(line.size()), line.c_str(), 0x7fffffff);
  guideLogContainer = new vdata::CDataContainer;
  guideLogContainer->Init(hr, guideLogView);
  n->Register(guideLogContainer);
  guideHistory = new CGuiderHistoryPane;
  guideHistory->Init(hr, TRUE);
  n->Register(guideHistory);
  ShowGuideLog(TRUE);
}

// The slider stands right of the plot and reaches 6 beyond it at top and bottom. Temperature,
// heating and fan each have a box and a slider that ReceiveEvent keeps together;
// ApplyControlStates enables them and sets the heating and fan ranges once a camera is known.
void CImagerWindow::BuildCoolingPage(view::CNodeView* n) {
  appcore::TImagerSettings& s = Settings();
  tempView = new CTempHistoryView;
  vcom::CRect r;
  r.Init(0, Sy(8), Sx(282), n->rect.height - Sy(10));
  tempView->Init(r);
  n->Register(tempView);
  const vcom::CRect& plot = tempView->plot;
  tempSlider = new vcont::CSlider;
  r.Init(plot.left + plot.width + Sx(4), r.top + plot.top - Sy(6), Sx(16), plot.height + Sy(12));
  tempSlider->Init(r, TRUE, -75, 50, int32_t(s.SetTemperature + 0.5));
  tempSlider->inverted = TRUE;
  tempSlider->SetReceiver(this);
  n->Register(tempSlider);
  const int32_t cx = (r.left + r.width) * 96 / vcore::ScreenHDPI + 8;
  auto label = [&](int32_t y, const char* text, view::CView* bound) {
    auto* c = new vcont::CSelectableText;
    c->Init(Rect(cx, y, 100, 16), uint32_t(strlen(text)), text, bound ? 0 : -1, bound);
    n->Register(c);
  };
  auto display = [&](int32_t y) {
    auto* e = new vcont::CEditBox;
    e->Init(Rect(cx, y, 100, 22), 31, "", vcont::efReadOnly);
    n->Register(e);
    return e;
  };
  setTempBox = RealBox(n, cx, 24, 100, s.SetTemperature, -75, 50);
  label(8, "Set temp. [\xC2\xB0""C]", setTempBox);
  sensorTempEdit = display(64);
  label(48, "Sensor temp.", nullptr);
  cameraTempEdit = display(104);
  label(88, "Camera temp.", nullptr);
  voltageEdit = display(144);
  label(128, "Supply voltage", nullptr);
  coolingBar = new qimgset::CBarMeter;
  coolingBar->Init(Rect(cx, 184, 100, 22), FALSE);
  n->Register(coolingBar);
  coolingBar->SetValues(100, 0);
  label(168, "Cooling utilization", nullptr);
  maxDTBox = RealBox(n, cx, 224, 100, s.MaxDT, 1, 30);
  label(208, "Max. dT [\xC2\xB0""C/min]:", maxDTBox);
  heatingBox = IntBox(n, cx + 50, 250, 50, s.Heating, 0, 100);
  Caption(n, cx, 250, 48, "Heating:", 0, heatingBox);
  heatingSlider = new vcont::CSlider;
  heatingSlider->Init(Rect(cx, 274, 100, 20), FALSE, 0, 100, s.Heating);
  heatingSlider->SetReceiver(this);
  n->Register(heatingSlider);
  fanBox = IntBox(n, cx + 50, 298, 50, s.Fan, 0, 100);
  Caption(n, cx, 298, 48, "Fan:", -1, fanBox);
  fanSlider = new vcont::CSlider;
  fanSlider->Init(Rect(cx, 322, 100, 20), FALSE, 0, 100, s.Fan);
  fanSlider->SetReceiver(this);
  n->Register(fanSlider);
  // With a camera already present the history is updated and the readings are asked for now, not
  // only at the first tick of the 10 second timer. The driver's finished requests come back to
  // ReceiveEvent as cmRequestDone.
  if (qcamdrv::CDriver* d = Camera()) {
    tempView->Update(d);
    d->GetValue(this, 19, 10);
  }
  view::RegisterTimerId(this, 10000, vtCooling);
}

void CImagerWindow::BuildCameraPage(view::CNodeView* n) {
  infoPane = new CCameraInfoPane;
  infoPane->Init(Rect(8, 8, 396, 0));
  n->Register(infoPane);
  // The shared icons are the tool box's size; the button's own are drawn at
  // the button size.
  vgr::TIcon *icon = appcore::iconSelectedCamera, *grey = appcore::giconSelectedCamera;
  // If icons of the button's size can be made they replace the shared ones; selectIcon and
  // selectGreyIcon are this window's own and are freed in Done, the shared pair is not.
  if (ButtonIcons(icon, appcore::ButtonIconSize > 0 ? appcore::ButtonIconSize : 16, &selectIcon, &selectGreyIcon))
    icon = selectIcon, grey = selectGreyIcon;
  selectButton = new vcont::CIconButton;
  selectButton->Init(Rect(8, 300, 140, 26), cmSelectImager, icon, grey, 13, "Select Imager");
  selectButton->SetText(13, "Select Imager");
  selectButton->accessIndex = 7;
  n->Register(selectButton);
  filterWheelButton = new vcont::CIconButton;
  filterWheelButton->Init(Rect(156, 300, 140, 26), cmInitFilterWheel, appcore::iconRefresh, appcore::giconRefresh, 17,
                          "Init filter wheel");
  filterWheelButton->SetText(17, "Init filter wheel");
  filterWheelButton->accessIndex = 0;
  n->Register(filterWheelButton);
  filterWheelButton->SetEnabled(Camera() != nullptr);
  infoPane->SetCamera(Camera());
}

void CImagerWindow::UpdateTempHistory() {
  qcamdrv::CDriver* d = Camera();
  if (!d) return;
  if (tempView) tempView->Update(d);
  d->GetValue(this, 19, 10);
}

// The dragged frame goes into the settings first, then into the boxes, and the view is then laid
// out again from the stored numbers. frameXBox stands for all four boxes, as BuildFramePage makes
// them together.
void CImagerWindow::FrameDragged() {
  if (!frameView) return;
  appcore::TCameraWork& g = Geometry();
  int32_t x, y, w, h;
  frameView->FrameToSensor(&x, &y, &w, &h);
  g.FrameX = x, g.FrameY = y, g.FrameW = w, g.FrameD = h;
  if (frameXBox) {
    frameXBox->SetValue(x), frameYBox->SetValue(y), frameWBox->SetValue(w), frameDBox->SetValue(h);
  }
  frameView->UpdateGeometry();
}

void CImagerWindow::SelectImager() {
  auto* d = new CSelectImagerDialog;
  d->owner = this;
  d->Init();
  d->RunModal(2);
  d->Done();
}

// Makes type the current frame type and shows its settings. With store TRUE the choice is written
// to the settings, with FALSE the type list is moved to it instead. Before the Exposure page
// exists the rest is skipped once expType is set; BuildExposurePage calls again at its end.
void CImagerWindow::SetExpType(uint32_t type, BOOLEAN store) {
  appcore::TImagerSettings& s = Settings();
  if (store)
    s.FrameType = int32_t(type);
  else if (typeCombo) {
    typeCombo->SetSelIndex(type);
    typeCombo->InvalidateView();
  }
  if (!openBox) {
    expType = type;
    return;
  }
  const BOOLEAN toStream = type == etStream, wasStream = expType == etStream;
  expType = type;
  for (view::CView* v : {static_cast<view::CView*>(codecCombo), static_cast<view::CView*>(codecLabel),
                         static_cast<view::CView*>(qualityBox), static_cast<view::CView*>(qualityLabel)}) {
    v->SetEnabled(toStream);
    v->SetVisible(toStream);
  }
  for (view::CView* v : {static_cast<view::CView*>(replaceBox), static_cast<view::CView*>(addBox),
                         static_cast<view::CView*>(setCombo)}) {
    v->SetEnabled(!toStream);
    v->SetVisible(!toStream);
  }
  (void)wasStream;
  const appcore::TFrameKind& k = KindOf(type);
  nameEdit->SetText(uint32_t(strlen(k.FileName)), k.FileName);
  folderBox->edit->SetText(uint32_t(strlen(k.Directory)), k.Directory);
  soundFileBox->SetFilePath(uint32_t(strlen(k.SoundFile)), k.SoundFile);
  struct TCaptions {
    const char *open, *add, *save, *sound;
  };
  static const TCaptions captions[] = {
      {"Open new Light image window", "Add Light to set:", "Save Light image to file", "Light read sound:"},
      {"Open new Flat field window", "Add Flat to set:", "Save Flat field to file", "Flat read sound:"},
      {"Open new Dark frame window", "Add Dark to set:", "Save Dark frame to file", "Dark read sound:"},
      {"Open new Bias frame window", "Add Bias to set:", "Save Bias frame to file", "Bias read sound:"},
      {"Show stream in window", "", "Save AVI stream to file", "AVI read sound:"},
  };
  // The row order is that of the type list: types 1 to 4 take rows 0 to 3, the stream takes row 4,
  // and an unexpected value shows the Light texts.
  const TCaptions& c = captions[type == etStream ? 4 : (type >= 1 && type <= 4 ? type - 1 : 0)];
  openBox->SetText(uint32_t(strlen(c.open)), c.open);
  addBox->SetText(uint32_t(strlen(c.add)), c.add);
  saveBox->SetText(uint32_t(strlen(c.save)), c.save);
  soundBox->SetText(uint32_t(strlen(c.sound)), c.sound);
  if (toStream) {
    qualityBox->SetValue(s.StreamQuality);
    // The codec is stored by name. A name no longer in the list selects nothing, and item 1,
    // uncompressed, is then taken if the list has no selection yet.
    if (s.StreamCodec[0])
      if (uint32_t i = codecCombo->FindItem(s.StreamCodec)) codecCombo->SetSelIndex(i);
    if (!codecCombo->GetSelIndex()) codecCombo->SetSelIndex(1);
  }
  Enable(filterCombo, type != etDark && type != etBias && filterCombo->GetCount() > 0);
  Enable(timeBox, type != etBias);
  uint32_t o = uint32_t(k.Options);
  // o is a copy: for a stream the replace box is ticked and the set box unticked without changing
  // the stored options.
  if (toStream) o = (o | foReplace) & ~foAddToSet;
  openBox->SetCheck((o & foOpenWindow) != 0);
  replaceBox->SetCheck((o & foReplace) != 0);
  if (toStream) replaceBox->SetEnabled(FALSE);
  addBox->SetCheck((o & foAddToSet) != 0);
  saveBox->SetCheck((o & foSave) != 0);
  dateBox->SetCheck((o & foDateTime) != 0);
  filterNameBox->SetCheck((o & foFilter) != 0);
  ordinalCheck->SetCheck((o & foOrdinal) != 0);
  overwriteBox->SetCheck((o & foOverwrite) != 0);
  soundBox->SetCheck((o & foReadSound) != 0);
  // The naming boxes matter only when the frame is saved, so they follow the save tick. Dark and
  // bias frames get no filter in their name, and the ordinal's value is open only with its own
  // tick set too.
  const BOOLEAN save = saveBox->GetCheck();
  for (view::CView* v : {static_cast<view::CView*>(nameEdit), static_cast<view::CView*>(folderBox),
                         static_cast<view::CView*>(dateBox), static_cast<view::CView*>(ordinalCheck),
                         static_cast<view::CView*>(overwriteBox)})
    v->SetEnabled(save);
  filterNameBox->SetEnabled(save && type != etDark && type != etBias);
  ordinalBox->SetEnabled(save && ordinalCheck->GetCheck());
  // These lines narrow the enabling done further up for types other than stream: replacing needs
  // the open-window tick, and adding needs at least one set in the list. They must therefore come
  // after it.
  if (!toStream) {
    replaceBox->SetEnabled(openBox->GetCheck());
    setCombo->SetEnabled(addBox->GetCheck() && setCombo->GetCount() > 0);
    addBox->SetEnabled(setCombo->GetCount() > 0);
  }
  soundFileBox->SetEnabled(soundBox->GetCheck());
  if (interior) interior->InvalidateView();
}

// Writes a changed box into the options of the current frame type and opens or closes the controls
// that depend on it. A box not named here is ignored.
void CImagerWindow::ApplyOptionBox(vcont::CCheckBox* box) {
  int32_t& o = *FrameOptionsField();
  auto bit = [&o, box](uint32_t b) { o = box->GetCheck() ? int32_t(uint32_t(o) | b) : int32_t(uint32_t(o) & ~b); };
  if (box == openBox) {
    bit(foOpenWindow);
    if (expType != etStream) replaceBox->SetEnabled(box->GetCheck());
  } else if (box == replaceBox) {
    bit(foReplace);
  } else if (box == addBox) {
    bit(foAddToSet);
    setCombo->SetEnabled(box->GetCheck());
  } else if (box == saveBox) {
    bit(foSave);
    // The bit must be stored before this call: SetExpType reloads the boxes from the options and
    // would otherwise undo the tick. It is called here to enable or disable the name, folder and
    // other file controls.
    SetExpType(expType, TRUE);
  } else if (box == ordinalCheck) {
    bit(foOrdinal);
    ordinalBox->SetEnabled(box->GetCheck());
  } else if (box == filterNameBox) {
    bit(foFilter);
  } else if (box == dateBox) {
    bit(foDateTime);
  } else if (box == overwriteBox) {
    bit(foOverwrite);
  } else if (box == soundBox) {
    bit(foReadSound);
    soundFileBox->SetEnabled(box->GetCheck());
  }
}

// Keeps the sub-frame on the same part of the sensor when the binning changes; an x or y of zero
// or less leaves that axis as it is. The stored frame is converted straight from the old binned
// units to the new ones, then limited to the new size and put into the boxes.
void CImagerWindow::UpdateBinning(int32_t x, int32_t y) {
  appcore::TCameraWork& g = Geometry();
  const int32_t bx = g.BinX > 0 ? g.BinX : 1, by = g.BinY > 0 ? g.BinY : 1;
  const int32_t nx = x > 0 ? x : bx, ny = y > 0 ? y : by;
  if (nx == bx && ny == by) return;
  int32_t fx = g.FrameX * bx / nx, fy = g.FrameY * by / ny;
  // One is added before multiplying and taken off before dividing, so that going from binning 1 to
  // 2 and back does not shrink the frame: 201 becomes (202 * 1 - 1) / 2 = 100, and then (101 * 2 -
  // 1) / 1 = 201. A full width of 4000 comes back as 4001, which the limit below cuts to 4000.
  int32_t fw = ((g.FrameW + 1) * bx - 1) / nx, fd = ((g.FrameD + 1) * by - 1) / ny;
  g.BinX = nx, g.BinY = ny;
  const int32_t W = g.ChipW / nx, H = g.ChipD / ny;
  if (fx + fw > W) fw = W - fx;
  if (fy + fd > H) fd = H - fy;
  g.FrameX = fx, g.FrameY = fy, g.FrameW = fw, g.FrameD = fd;
  char t[32];
  if (sensorWEdit) {
    snprintf(t, sizeof t, "%d", W);
    sensorWEdit->SetText(uint32_t(strlen(t)), t);
    snprintf(t, sizeof t, "%d", H);
    sensorDEdit->SetText(uint32_t(strlen(t)), t);
  }
  if (frameXBox) {
    // The range goes first, so that the new value is set against the new limits and not those of
    // the old binning.
    frameXBox->SetRange(0, W - 1), frameXBox->SetValue(fx);
    frameYBox->SetRange(0, H - 1), frameYBox->SetValue(fy);
    frameWBox->SetRange(1, W), frameWBox->SetValue(fw);
    frameDBox->SetRange(1, H), frameDBox->SetValue(fd);
  }
  if (frameView) frameView->UpdateGeometry();
}

// Also run when a camera connects, which can be before the Frame page is built: the settings are
// written in any case, the boxes only if they exist. One box is tested for all, as they are made
// together.
void CImagerWindow::FullFrame() {
  appcore::TCameraWork& g = Geometry();
  const int32_t bx = g.BinX > 0 ? g.BinX : 1, by = g.BinY > 0 ? g.BinY : 1;
  const int32_t W = g.ChipW / bx, H = g.ChipD / by;
  g.FrameX = g.FrameY = 0, g.FrameW = W, g.FrameD = H;
  if (!frameXBox) return;
  char t[32];
  snprintf(t, sizeof t, "%d", W);
  sensorWEdit->SetText(uint32_t(strlen(t)), t);
  snprintf(t, sizeof t, "%d", H);
  sensorDEdit->SetText(uint32_t(strlen(t)), t);
  const int32_t maxB = g.MaxBinX < g.MaxBinY ? g.MaxBinX : g.MaxBinY;
  binBox->SetRange(1, maxB), binBox->SetValue(bx < by ? bx : by);
  binXBox->SetRange(1, g.MaxBinX), binXBox->SetValue(bx);
  binYBox->SetRange(1, g.MaxBinY), binYBox->SetValue(by);
  frameXBox->SetRange(0, W - 1), frameXBox->SetValue(0);
  frameYBox->SetRange(0, H - 1), frameYBox->SetValue(0);
  frameWBox->SetRange(1, W), frameWBox->SetValue(W);
  frameDBox->SetRange(1, H), frameDBox->SetValue(H);
  if (frameView) frameView->UpdateGeometry();
}

// The size is limited first and the origin then moved to fit it: with W = 2000, a width of 500 and
// x = 1800, x becomes 1500. As w is at most W, this does not push the origin below zero. The
// corrected values go back to the boxes as well as to the settings.
void CImagerWindow::FrameBoxEdited() {
  appcore::TCameraWork& g = Geometry();
  const int32_t W = g.ChipW / (g.BinX > 0 ? g.BinX : 1), H = g.ChipD / (g.BinY > 0 ? g.BinY : 1);
  int32_t w = int32_t(frameWBox->GetValue()), h = int32_t(frameDBox->GetValue());
  if (w > W) w = W;
  if (h > H) h = H;
  int32_t x = int32_t(frameXBox->GetValue()), y = int32_t(frameYBox->GetValue());
  if (x > W - w) x = W - w;
  if (y > H - h) y = H - h;
  frameWBox->SetValue(w), frameDBox->SetValue(h), frameXBox->SetValue(x), frameYBox->SetValue(y);
  g.FrameX = x, g.FrameY = y, g.FrameW = w, g.FrameD = h;
  if (frameView) frameView->UpdateGeometry();
}

// The way in for changes of state: ApplyControlStates sets the plain buttons, and the autofocus
// buttons are then derived from the focus buttons as it left them, so the two steps cannot be
// swapped.
void CImagerWindow::UpdateImagerControlStates(TControlsUpdate what) {
  ApplyControlStates(what);
  // The autofocus buttons follow the focus buttons, with a focuser besides.
  const auto on = [](const view::CView* v) { return v && !(v->state & view::vsDisabled); };
  Enable(autofocusStart, on(focusStart) && FocuserReady());
  // Stop Autofocus only while an autofocus searches; a plain focus loop has Stop Focus.
  Enable(autofocusStop, on(focusStop) && (AutoFocusState == afFindingSlope || AutoFocusState == afFindingMaximum));
  // A camera change settles the autofocus state only when it is off or lacks a focuser; a search
  // under way is left alone.
  if (what == cuCamera && (AutoFocusState == afOff || AutoFocusState == afFocuserDisconnected))
    SetAutoFocusState(FocuserReady() ? afOff : afFocuserDisconnected);
}

// Without a connected camera the start and stop buttons go off whatever was asked, and on cuCamera
// the camera's option controls too. With one, cuCamera reads the camera's abilities again,
// cuExposing leaves just the stop button of the running kind, cuReading changes no button and
// cuIdle opens the start buttons.
void CImagerWindow::ApplyControlStates(TControlsUpdate what) {
  qcamdrv::CDriver* d = Camera();
  const BOOLEAN camera = d && d->IsConnected();
  if (!camera) {
    for (view::CView* v : {static_cast<view::CView*>(startButton), static_cast<view::CView*>(stopButton),
                           static_cast<view::CView*>(seriesStart), static_cast<view::CView*>(seriesStop),
                           static_cast<view::CView*>(focusStart), static_cast<view::CView*>(focusStop),
                           static_cast<view::CView*>(calibrateButton)})
      Enable(v, FALSE);
    if (stateBar) {
      stateBar->SetValues(100, 0);
      stateBar->SetText(4, "Idle");
    }
    SetExpText(0, 0);
    if (what == cuCamera) {
      Enable(modeCombo, FALSE);
      Enable(gainBox, FALSE);
      Enable(filterCombo, FALSE);
      Enable(preflashBox, FALSE);
      Enable(clearsBox, FALSE);
      for (view::CView* v : {static_cast<view::CView*>(setTempBox), static_cast<view::CView*>(tempSlider),
                             static_cast<view::CView*>(heatingBox), static_cast<view::CView*>(heatingSlider),
                             static_cast<view::CView*>(fanBox), static_cast<view::CView*>(fanSlider)})
        Enable(v, FALSE);
    }
    return;
  }
  // The frame may be dragged only while nothing is exposed: PrepareFrame takes the frame's
  // position from the boxes when the picture has arrived, and a drag in between would record a
  // position that was not the one exposed.
  if (frameView) frameView->editable = what == cuCamera || what == cuIdle;
  switch (what) {
    case cuCamera: {
      Enable(startButton, TRUE);
      Enable(calibrateButton, TRUE);
      Enable(seriesStart, TRUE);
      Enable(focusStart, TRUE);
      Enable(focusStop, FALSE);
      Enable(stopButton, FALSE);
      Enable(seriesStop, FALSE);
      if (filterCombo) {
        FillFilterCombo(filterCombo);
        Enable(filterCombo, filterCombo->GetCount() > 0 && expType != etDark && expType != etBias);
        // With filters present one is always selected here, as an empty selection would give the
        // image header and the file no filter name.
        if (filterCombo->GetCount() && !filterCombo->GetSelIndex()) filterCombo->SetSelIndex(1);
      }
      if (modeCombo) {
        const BOOLEAN modes = Bool(d, 2);
        if (modes) FillReadModeCombo(modeCombo, d);
        Enable(modeCombo, modes);
      }
      if (gainBox) {
        int32_t maxGain = 0;
        const BOOLEAN gain = Bool(d, 13);
        if (gain && !d->GetIntegerParameter(16, &maxGain)) maxGain = 0;
        // The range runs to the camera's maximum gain, or from 0 to 0 when that cannot be told;
        // without gain control the box is disabled and keeps a range of 0 to 100.
        gainBox->SetRange(0, gain ? uint64_t(maxGain > 0 ? maxGain : 0) : 100);
        Enable(gainBox, gain);
      }
      const BOOLEAN preflash = Bool(d, 9);
      Enable(preflashBox, preflash);
      Enable(clearsBox, preflash);
      const BOOLEAN regulated = Bool(d, 4);
      Enable(setTempBox, regulated);
      Enable(tempSlider, regulated);
      // Heating and fan: the camera's range, the setting cut to it and sent;
      // without the control or a known maximum nothing is sent.
      appcore::TImagerSettings& s = Settings();
      // Shared by heating and fan. It returns TRUE only when the camera has the control and
      // reports a maximum of zero or more, and the caller sends the value only then. A maximum of
      // 1000 is cut to 255, and a stored setting of 300 then becomes 255 too, in the settings as
      // in the box and slider.
      auto level = [d](uint32_t has, uint32_t maxIndex, int32_t* setting, vcont::CIntegerCountBox* box,
                       vcont::CSlider* slider) -> BOOLEAN {
        int32_t most = -1;
        const BOOLEAN on = Bool(d, has) && d->GetIntegerParameter(maxIndex, &most) && most >= 0;
        if (on) {
          if (most > 255) most = 255;  // sent as a byte
          *setting = *setting < 0 ? 0 : *setting > most ? most : *setting;
          if (box) box->SetRange(0, most), box->SetValue(*setting);
          if (slider) slider->SetRange(0, most), slider->SetValue(*setting);
        }
        Enable(box, on);
        Enable(slider, on);
        return on;
      };
      if (level(8, 14, &s.Heating, heatingBox, heatingSlider)) d->SetWindowHeating(nullptr, 0, uint8_t(s.Heating));
      if (level(5, 15, &s.Fan, fanBox, fanSlider)) d->SetFan(nullptr, 0, uint8_t(s.Fan));
      break;
    }
    // The stop button to enable is chosen by kind, so kind must be set before this state is asked
    // for.
    case cuExposing:
      Enable(startButton, FALSE);
      Enable(calibrateButton, FALSE);
      Enable(seriesStart, FALSE);
      Enable(focusStart, FALSE);
      Enable(focusStop, kind == ceFocus);
      Enable(stopButton, kind == ceSingle);
      Enable(seriesStop, kind == ceSeries);
      break;
    case cuReading:
      break;
    case cuIdle:
      Enable(stopButton, FALSE);
      Enable(seriesStop, FALSE);
      Enable(focusStart, TRUE);
      Enable(focusStop, FALSE);
      Enable(startButton, TRUE);
      Enable(seriesStart, TRUE);
      Enable(calibrateButton, TRUE);
      // The meters are cleared by kind as well: a caller that sets kind to ceIdle first, as the
      // calibration does, leaves their text alone. A stream's bar is not reset here.
      if (kind == ceSingle && Settings().FrameType != etStream && stateBar) {
        stateBar->SetValues(100, 0);
        stateBar->SetText(4, "Idle");
      }
      if (kind == ceSeries && seriesBar) {
        seriesBar->SetValues(100, 0);
        seriesBar->SetText(4, "Idle");
      }
      break;
  }
}

void CImagerWindow::UpdateWindowTitle() {
  qcamdrv::CDriver* d = Camera();
  char t[256];
  if (!d) {
    snprintf(t, sizeof t, "Imager: No camera selected");
  } else {
    // Until the camera's information is read it goes by its driver's name.
    const char* name = d->InfoRead && d->Description[0] ? d->Description : d->ClassName;
    // The name is cut at 127 bytes, which leaves room in the 256 for the fixed text around it.
    snprintf(t, sizeof t, "Imager: %.127s%s", name, d->IsConnected() ? " (connected)" : " (unplugged)");
  }
  SetWinTitle(uint32_t(strlen(t)), t);
}

// The close request is looked at first, then timers, notifications, and last commands and control
// changes; what is not stopped on the way goes to the base class. Timer events end here even when
// their code is unknown.
void CImagerWindow::ReceiveEvent(vcore::TEvent* e) {
  appcore::TImagerSettings& s = Settings();
  // Any answer but Yes stops the close request. On Yes it runs on to the base class, and the
  // exposure itself is ended by Done.
  if (e->type == vcore::evRequest && e->code == view::cmClose && IsExposureRunning()) {
    if (vdlg::DoMessageBox(this, 2, vdlg::mbYesNo, 2, 0, "Imager exposure running", "Imager Camera tool window close",
                           "will terminate the exposure.", "Do you want to close the window?",
                           vstock::piQMarkBlue32) != vdlg::anYes)
      return StopEvent(e);
  }
  if (e->type == vcore::evViewTimer) {
    switch (e->code) {
      case vtSingleProgress:
      case vtSeriesProgress:
        ProgressTick(e->code);
        break;
      case vtIdleClear:
        IdleClear();
        break;
      case vtReadyPoll:
        // A poll is one shot: the timer is dropped before the driver is asked again, and a pollId
        // of zero means there is nothing to ask for.
        view::ForgetTimerId(this, vtReadyPoll);
        if (pollId) {
          if (qcamdrv::CDriver* d = Camera()) d->ImageReady(this, pollId);
        }
        break;
      case vtShutter:
        // The measurement opens the shutter: under an exposure begun since
        // (a dark frame) it waits, ticking again, until the imager is idle.
        if (IsExposureRunning()) break;
        view::ForgetTimerId(this, vtShutter);
        if (qcamdrv::CDriver* d = Camera()) {
          // The tick count is taken just before the shutter opens. Open is given no receiver,
          // while Close names this window and id 23, so the pair gives one answer, after the
          // closing.
          shutterTicks1 = GetTickCount();
          d->Open(nullptr, 0);
          d->Close(this, 23);
        }
        break;
      case vtCooling:
        UpdateTempHistory();
        break;
      case gtGuidePulse:
        InterImagePulseTest();
        break;
      case gtCalibrate1:
      case gtCalibrate2:
      case gtCalibrate3:
      case gtCalibrate4:
        CalibrationTimer(e->code);
        break;
      default:
        break;
    }
    return StopEvent(e);
  }
  if (e->type == vcore::evNotification) {
    switch (e->code) {
      case appcore::ntImagerConnected:
        // A newly connected camera starts afresh: a frame still held is freed, the sub-frame is
        // set to the whole sensor, and then the controls are filled from the driver. The
        // parameters are read before FullFrame, which works from the sensor size in the settings.
        SetAutoFocusState(afOff);
        autoFocusFinished = FALSE;
        appcore::PTAVO->ReadImagerParameters();
        kind = ceIdle;
        light = stopping = stopAgain = FALSE;
        if (image) appcore::PTAVO->FreePixels(&image, nullptr, TRUE);
        FullFrame();
        UpdateImagerControlStates(cuCamera);
        UpdateWindowTitle();
        if (infoPane) infoPane->SetCamera(Camera());
        if (filterWheelButton) filterWheelButton->SetEnabled(Camera() != nullptr);
        break;
      case appcore::ntImagerDisconnected:
        if (IsExposureRunning()) ImagerSurpriseStop();
        UpdateImagerControlStates(cuCamera);
        UpdateWindowTitle();
        break;
      case appcore::ntActiveViewChanged:
        // A full-sensor image made active shows on the Frame page as the
        // sensor's picture.
        if (frameView && tab && tab->GetSelected() == 3) {
          auto* v = static_cast<qimg::CImageView*>(appcore::PTAVO->activeImageView);
          const appcore::TCameraWork& g = appcore::PTAVO->settings.ImagerCamera;
          if (v && v->Pixels && v->Pixels->Width == g.ChipW && v->Pixels->Depth == g.ChipD) {
            if (!v->DIB) v->CreateDIB();
            frameView->TakePicture(v->DIB);
          }
        }
        break;
      case ntFocuserConnected:
        SetAutoFocusState(afOff);
        UpdateImagerControlStates(IsExposureRunning() ? cuExposing : cuIdle);
        if (refocusBox) {
          refocusBox->SetCheck((uint32_t(s.Options) & ioRefocus) != 0);
          Enable(refocusBox, TRUE);
        }
        break;
      case ntFocuserDisconnected:
        // Asked before the state is overwritten below. Losing the focuser ends an autofocus
        // search, but a plain focus loop goes on, as it does not move the focuser.
        if (kind == ceFocus && (AutoFocusState == afFindingSlope || AutoFocusState == afFindingMaximum))
          Stop(light, FALSE, TRUE, FALSE);
        SetAutoFocusState(afFocuserDisconnected);
        UpdateImagerControlStates(IsExposureRunning() ? cuExposing : cuIdle);
        Enable(refocusBox, FALSE);
        break;
      case appcore::ntSetRegistered:
      case appcore::ntSetForgotten:
      case qimgset::ntSetRenamed:
        // The list is refilled after a set is registered, renamed or forgotten. With none left the
        // add tick is cleared and both controls close; for a stream the add box stays closed in
        // any case.
        if (setCombo) {
          const BOOLEAN any = appcore::PTAVO->FillSets(setCombo) || setCombo->GetCount() > 0;
          if (!any) addBox->SetCheck(FALSE);
          addBox->SetEnabled(any && expType != etStream);
          setCombo->SetEnabled(any && addBox->GetCheck());
        }
        break;
      default:
        break;
    }
  }
  if (e->type & vcore::evCommandMask) {
    auto stopRunning = [this] {
      if (IsExposureRunning()) Stop(light, FALSE, TRUE, FALSE);
    };
    switch (e->code) {
      case qcamdrv::cmRequestDone:
        if (e->type == vcore::evRequest) {
          HandleAsyncDriverCommand(static_cast<qcamdrv::CDriver*>(e->data));
          return StopEvent(e);
        }
        break;
      case cmStartExposure:
        StopEvent(e);
        stopRunning();
        // A frame must have at least one destination: a window, a set or a file. The check comes
        // after a running exposure was stopped, so that one has ended even if no new one begins.
        if (!openBox->GetCheck() && !addBox->GetCheck() && !saveBox->GetCheck()) {
          vdlg::DoMessageBox(this, 2, vdlg::mbOK, 1, 0, "Information", "Image is not to be displayed",
                             "Image is not to be added to set", "Image is not to be saved to file", nullptr);
          return;
        }
        // The first frame waits as every next one does: a frame must not
        // replace an image the inter-image worker is still reading.
        RunStarts();
        if (NextFrameWaits()) return void(SetTimer(hwnd, tmNextSingle, 100, nullptr));
        return Start(ceSingle);
      case cmImagerCalibrate:
        StopEvent(e);
        return StartInterImageCalibration();
      case cmImagerNewDec:
        StopEvent(e);
        return NewDeclination();
      case cmStopExposure:
        StopEvent(e);
        if (kind == ceSingle) Stop(light, FALSE, TRUE, (uint32_t(s.Options) & ioReadAborted) != 0);
        return;
      case cmStartFocus:
        StopEvent(e);
        stopRunning();
        SetAutoFocusState(FocuserReady() ? afOff : afFocuserDisconnected);
        autoFocusFinished = FALSE;
        if (historyView) historyView->Clear();
        if (profileView) profileView->Clear();
        return Start(ceFocus);
      case cmStartAutofocus:
        StopEvent(e);
        stopRunning();
        // The search state is set before Start, and only with a focuser; without one the same
        // exposure loop is started but no search is begun. The old curve and profile are cleared
        // so that the new run's views start empty.
        if (FocuserReady()) SetAutoFocusState(afFindingSlope);
        autoFocusFinished = FALSE;
        if (historyView) historyView->Clear();
        if (profileView) profileView->Clear();
        return Start(ceFocus);
      case cmStopFocus:
      case cmStopAutofocus:
        StopEvent(e);
        if (kind == ceFocus) Stop(light, FALSE, TRUE, FALSE);
        SetAutoFocusState(FocuserReady() ? afOff : afFocuserDisconnected);
        return;
      case cmFullFrame:
        StopEvent(e);
        return FullFrame();
      case cmFrameDragged:
        StopEvent(e);
        return FrameDragged();
      case cmSelectedFrame: {
        StopEvent(e);
        appcore::TCameraWork& g = Geometry();
        const int32_t W = g.ChipW / (g.BinX > 0 ? g.BinX : 1), H = g.ChipD / (g.BinY > 0 ? g.BinY : 1);
        auto* v = static_cast<qimg::CImageView*>(appcore::PTAVO->activeImageView);
        qimg::CPixels* p = v ? v->Pixels : nullptr;
        // Only a camera frame of the sensor as it is binned now.
        if (!p || !IsCameraFrame(p) || int32_t(p->SensorWidth) != W || int32_t(p->SensorHeight) != H) return;
        if (!v->Selected) return FullFrame();
        vcom::CRect r;
        v->GetSelectImageRect(&r);
        // The selection counts from the corner of its image, which may be a sub-frame itself, so
        // that image's own origin is added: a sub-frame at x = 300 with a selection at 50 gives
        // 350. The size is cut to the sensor and the origin then moved back to fit, but not below
        // zero.
        int32_t x = r.left + int32_t(p->FrameX), y = r.top + int32_t(p->FrameY);
        const int32_t fw = r.width < W ? r.width : W, fh = r.height < H ? r.height : H;
        if (x > W - fw) x = W - fw;
        if (y > H - fh) y = H - fh;
        g.FrameX = x < 0 ? 0 : x, g.FrameY = y < 0 ? 0 : y, g.FrameW = fw, g.FrameD = fh;
        frameXBox->SetValue(g.FrameX), frameYBox->SetValue(g.FrameY);
        frameWBox->SetValue(g.FrameW), frameDBox->SetValue(g.FrameD);
        if (frameView) frameView->UpdateGeometry();
        return;
      }
      case cmFocusFrame: {
        StopEvent(e);
        // The focus area's size, the origin moved back only as far as needed.
        appcore::TCameraWork& g = Geometry();
        const int32_t W = g.ChipW / (g.BinX > 0 ? g.BinX : 1), H = g.ChipD / (g.BinY > 0 ? g.BinY : 1);
        // With W = 2000, a focus area of 192 and x = 1900, x moves back to 1808; an x of 500
        // stays.
        g.FrameW = focusW < W ? focusW : W;
        g.FrameD = focusD < H ? focusD : H;
        if (g.FrameX > W - g.FrameW) g.FrameX = W - g.FrameW;
        if (g.FrameY > H - g.FrameD) g.FrameY = H - g.FrameD;
        frameXBox->SetValue(g.FrameX), frameYBox->SetValue(g.FrameY);
        frameWBox->SetValue(g.FrameW), frameDBox->SetValue(g.FrameD);
        if (frameView) frameView->UpdateGeometry();
        return;
      }
      case cmAdjustFrame: {
        StopEvent(e);
        qcamdrv::CDriver* d = Camera();
        if (!d || !d->IsConnected()) return;
        appcore::TCameraWork& g = Geometry();
        const int32_t bx = g.BinX > 0 ? g.BinX : 1, by = g.BinY > 0 ? g.BinY : 1;
        // The driver is asked in unbinned sensor pixels, so the frame is multiplied by the binning
        // and the answer divided again. At binning 2 an x of 101 goes out as 202; if the driver
        // makes it 200, 100 is stored. When it refuses, nothing changes.
        int32_t x = g.FrameX * bx, y = g.FrameY * by, fw = g.FrameW * bx, fh = g.FrameD * by;
        if (!d->AdjustSubFrame(&x, &y, &fw, &fh)) return;
        g.FrameX = x / bx, g.FrameY = y / by, g.FrameW = fw / bx, g.FrameD = fh / by;
        frameXBox->SetValue(g.FrameX), frameYBox->SetValue(g.FrameY);
        frameWBox->SetValue(g.FrameW), frameDBox->SetValue(g.FrameD);
        if (frameView) frameView->UpdateGeometry();
        return;
      }
      case cmSelectImager:
        StopEvent(e);
        return SelectImager();
      case cmInitFilterWheel:
        StopEvent(e);
        if (qcamdrv::CDriver* d = Camera()) d->ReinitFilterWheel(this, 24);
        return;
      case cmSeriesStart:
        StopEvent(e);
        return StartSeries();
      case cmSeriesLoad:
        StopEvent(e);
        return LoadSeries();
      case cmSeriesSave:
        StopEvent(e);
        return SaveSeries();
      case cmSeriesTab:
        StopEvent(e);
        if (sheet) sheet->HideCellEditor(0);
        return;
      case cmSeriesStop:
        StopEvent(e);
        if (kind == ceSeries) Stop(light, FALSE, TRUE, (uint32_t(s.Options) & ioReadAborted) != 0);
        return;
      case vcont::ceRadioChanged:
        if (e->data == maxPixelRadio || e->data == fwhmRadio) {
          s.FocusByFWHM = fwhmRadio->GetCheck();
          return StopEvent(e);
        }
        if (e->data == showLogRadio || e->data == showHistoryRadio) {
          ShowGuideLog(showLogRadio->GetCheck());
          return StopEvent(e);
        }
        break;
      case vcont::ceCheckChanged: {
        auto* box = static_cast<vcont::CCheckBox*>(e->data);
        if (box == seriesSoundBox) {
          s.Options = box->GetCheck() ? (s.Options | int32_t(ioSeriesSound)) : (s.Options & ~int32_t(ioSeriesSound));
          seriesSoundFileBox->SetEnabled(box->GetCheck());
        } else if (box == foreverBox) {
          // Repeat count, Forever and Until exclude each other: ticking one box closes the other
          // two controls and clears the other tick.
          Enable(repeatBox, !box->GetCheck());
          Enable(untilBox, !box->GetCheck());
          if (box->GetCheck()) untilBox->SetCheck(FALSE);
        } else if (box == untilBox) {
          Enable(repeatBox, !box->GetCheck());
          Enable(foreverBox, !box->GetCheck());
          if (box->GetCheck()) foreverBox->SetCheck(FALSE);
          untilPicker->SetEnabled(box->GetCheck());
          untilPicker->InvalidateView();
        } else if (box == readAbortedBox) {
          s.Options = box->GetCheck() ? (s.Options | int32_t(ioReadAborted)) : (s.Options & ~int32_t(ioReadAborted));
          Enable(saveAbortedBox, box->GetCheck());
        } else if (box == saveAbortedBox) {
          s.Options = box->GetCheck() ? (s.Options | int32_t(ioSaveAborted)) : (s.Options & ~int32_t(ioSaveAborted));
        } else if (box == guideBetweenBox) {
          GuideBetweenToggled();
        } else if (box == pierFlipBox) {
          s.Guide.GEMSwap = box->GetCheck();
        } else if (box == starsMissingBox || box == longPulseSoundBox) {
          const int32_t bit = box == starsMissingBox ? 0x200 : 0x800;
          s.Options = box->GetCheck() ? (s.Options | bit) : (s.Options & ~bit);
          Enable(box == starsMissingBox ? starLostBox : longPulseBox, box->GetCheck());
        } else if (box == refocusBox) {
          s.Options = box->GetCheck() ? (s.Options | int32_t(ioRefocus)) : (s.Options & ~int32_t(ioRefocus));
        } else {
          // Boxes not named above belong to the frame type's options; ApplyOptionBox ignores one
          // it does not know.
          ApplyOptionBox(box);
        }
        return StopEvent(e);
      }
      case vcont::ceValueChanged: case vcont::ceCountUp: case vcont::ceCountDown: {
        void* c = e->data;
        // The branches tell the sender by its pointer. A typed ordinal is not stored in the
        // settings but sets ordinalTyped, so that the next RunStarts leaves out the scan for used
        // numbers once and the next file takes the number as typed.
        if (c == timeBox) s.ExposureTime = timeBox->GetValue();
        else if (c == preflashBox) s.PreflashTime = preflashBox->GetValue();
        else if (c == clearsBox) s.PreflashNumClears = int32_t(clearsBox->GetValue());
        else if (c == qualityBox) s.StreamQuality = int32_t(qualityBox->GetValue());
        else if (c == ordinalBox) ordinalTyped = TRUE, ordinalScan = FALSE;
        else if (c == binXBox || c == binYBox) {
          UpdateBinning(int32_t(binXBox->GetValue()), int32_t(binYBox->GetValue()));
          binBox->SetValue(binXBox->GetValue() < binYBox->GetValue() ? binXBox->GetValue() : binYBox->GetValue());
        } else if (c == binBox) {
          // One box sets both axes. UpdateBinning returns at once when nothing changes, so the
          // boxes can be set again afterwards without the frame being converted twice.
          UpdateBinning(int32_t(binBox->GetValue()), int32_t(binBox->GetValue()));
          binXBox->SetValue(binBox->GetValue());
          binYBox->SetValue(binBox->GetValue());
        } else if (c == frameXBox || c == frameYBox || c == frameWBox || c == frameDBox) {
          FrameBoxEdited();
        } else if (c == aggressivityBox) {
          s.Guide.Aggressivity = int32_t(aggressivityBox->GetValue());
        } else if (c == starLostBox) {
          s.Guide.StarLostCount = int32_t(starLostBox->GetValue());
        } else if (c == longPulseBox) {
          s.Guide.LongPulseCount = int32_t(longPulseBox->GetValue());
        } else if (c == ditherRangeBox) {
          s.Guide.DitheringRange = int32_t(ditherRangeBox->GetValue());
        } else if (c == ditherStepBox) {
          s.Guide.DitheringStep = int32_t(ditherStepBox->GetValue());
        } else if (c == guidingFrameCombo) {
          s.GuidingFrame = guidingFrameCombo->GetSelIndex();
        } else if (c == ditherCombo) {
          s.Guide.DitheringMethod = ditherCombo->GetSelIndex();
        } else if (c == guideSoundBox || (guideSoundBox && c == guideSoundBox->edit)) {
          guideSoundBox->GetFilePath(259, s.Guide.GuideSoundFile);
        } else if (c == focusTimeBox) {
          s.FocusExposureTime = focusTimeBox->GetValue();
        } else if (c == focusStepsBox) {
          s.AutofocusSteps = int32_t(focusStepsBox->GetValue());
        } else if (c == setTempBox) {
          tempSlider->SetValue(int32_t(setTempBox->GetValue() + 0.5));
        } else if (c == tempSlider) {
          setTempBox->SetValue(tempSlider->GetValue());
        } else if (c == heatingBox || c == heatingSlider || c == fanBox || c == fanSlider) {
          // The box holds the camera's range: what goes out is cut to it.
          const BOOLEAN heating = c == heatingBox || c == heatingSlider;
          vcont::CIntegerCountBox* box = heating ? heatingBox : fanBox;
          vcont::CSlider* slider = heating ? heatingSlider : fanSlider;
          // The value comes from whichever of the two was moved, is cut to the box's range, which
          // ApplyControlStates took from the camera, and goes to the setting and both controls.
          // With a maximum of 100, a slider at 120 gives 100 in all three.
          int64_t v = c == box ? box->GetValue() : slider->GetValue();
          v = v < box->minimum ? box->minimum : v > box->maximum ? box->maximum : v;
          (heating ? s.Heating : s.Fan) = int32_t(v);
          box->SetValue(v);
          slider->SetValue(int32_t(v));
          qcamdrv::CDriver* d = Camera();
          // The value is sent only if the box is enabled and the camera has the control; the
          // setting is kept in any case and goes out at the next cuCamera update that finds the
          // control.
          if (d && d->IsConnected() && !(box->state & view::vsDisabled) && Bool(d, heating ? 8 : 5)) {
            if (heating) d->SetWindowHeating(nullptr, 0, uint8_t(v));
            else d->SetFan(nullptr, 0, uint8_t(v));
          }
        } else if (c == untilPicker) {
        } else if (c == typeCombo) {
          const uint32_t t = typeCombo->GetSelIndex();
          // The divider and an empty selection are no frame types, so the list goes back to the
          // current one.
          if (t == 5 || t == 0) {
            typeCombo->SetSelIndex(expType);
          } else {
            qcamdrv::CDriver* d = Camera();
            // Light, flat and stream need light on the sensor, dark and bias do not. A camera
            // without a shutter cannot make that change itself, so the user is asked to, but only
            // when the new type crosses from one group to the other: flat after light asks
            // nothing.
            const bool wasOpen = expType == etLight || expType == etFlat || expType == etStream;
            const bool nowOpen = t == etLight || t == etFlat || t == etStream;
            if (d && !Bool(d, 3) && wasOpen != nowOpen)
              vdlg::DoMessageBox(this, 2, vdlg::mbOK, 1, 0, "Selected camera has no shutter",
                                 nowOpen ? "Uncover the telescope before" : "Cover the telescope before",
                                 nowOpen ? "exposing light or flat image, please." : "exposing dark frame, please.",
                                 nullptr, nullptr);
            SetExpType(t, TRUE);
          }
        } else if (c == nameEdit) {
          nameEdit->GetText(259, KindOf(expType).FileName);
        } else if (c == folderBox || (folderBox && c == folderBox->edit)) {
          folderBox->GetDirName(259, KindOf(expType).Directory);
        } else if (c == seriesSoundFileBox || (seriesSoundFileBox && c == seriesSoundFileBox->edit)) {
          seriesSoundFileBox->GetFilePath(259, s.SeriesSoundFile);
        } else if (c == soundFileBox || (soundFileBox && c == soundFileBox->edit)) {
          soundFileBox->GetFilePath(259, KindOf(expType).SoundFile);
        } else if (c == codecCombo && codecCombo->GetSelIndex()) {
          snprintf(s.StreamCodec, sizeof s.StreamCodec, "%s", codecCombo->GetItemText(codecCombo->GetSelIndex()));
        } else {
          // What is left is looked up among the Guiding page's pairs. If no pair matches, the
          // event is not stopped here and goes on to the base class.
          bool guide = false;
          for (const TGuideBox& g : guideBoxes)
            if (c == g.box) {
              *g.value = g.box->GetValue();
              guide = true;
              // A speed typed in is the calibration at the declination shown.
              if (g.value == &s.Guide.ScaleRA) SaveCalibrateRAScale();
            }
          if (!guide) break;
        }
        return StopEvent(e);
      }
      default:
        // Other codes above cmStartExposure, up to 11070, are stopped here, so they do not reach
        // the base class.
        if (e->code > cmStartExposure && e->code <= 11070) return StopEvent(e);
        break;
    }
  }
  qtool::CToolWindow::ReceiveEvent(e);
}

// What is active goes first: exposure, timing thread and guiding are stopped, then the driver is
// told to forget this window and the timers are removed, so that none of these calls in while the
// images and controls below are being freed.
void CImagerWindow::Done() {
  appcore::CTAVO* app = appcore::PTAVO;
  if (IsExposureRunning()) Stop(light, FALSE, TRUE, FALSE);
  StopTimingThread();
  StopInterImageGuiding();
  if (qcamdrv::CDriver* d = Camera()) d->ForgetReceiver(this);
  KillTimer(hwnd, tmNextSingle);
  KillTimer(hwnd, tmNextFocus);
  KillTimer(hwnd, tmNextSeries);
  KillTimer(hwnd, tmNextCalibrate);
  view::ForgetAllTimers(this);
  if (stopEvent) CloseHandle(stopEvent);
  stopEvent = nullptr;
  // This touches the Exposure page's controls if they were built, so it must come before they are
  // deleted; it also leaves Light as the stored type.
  SetExpType(etLight, TRUE);
  if (app) SavePlace(&app->settings.Imager.Window, FALSE);
  delete series;
  series = nullptr;
  if (stream) {
    stream->CloseFile();
    delete stream;
    stream = nullptr;
  }
  if (image && app) app->FreePixels(&image, nullptr, TRUE);
  delete focusImage;
  focusImage = nullptr;
  interImage.Done();
  // The slot is compared before the window reports itself closed, and the condition is taken out
  // only if this window still holds the slot; another imager window's condition would otherwise be
  // lost.
  if (app && app->tools[ImagerTool] == this) appcore::CTAVO::closeConditions[0] = nullptr;
  ReportClosed(ImagerTool);
  // The pages let go of their controls; they are ours to free.
  if (focusScroller && focusView) {
    focusScroller->Forget(focusView);
    focusScroller->content = nullptr;
    // focusImage was deleted above, so the view must not keep its pointer when its own Done runs.
    // The view has first been taken out of the scroller, which would otherwise still refer to it
    // when the page's controls are freed.
    focusView->Pixels = nullptr;
    focusView->Done();
    delete focusView;
    focusView = nullptr;
  }
  if (sheet) {
    sheet->HideCellEditor(1);
    if (sheetScroller) {
      // Same order as for the focus view: the sheet is taken out of the scroller, then finished
      // and deleted, as the scroller itself is freed with its page.
      sheetScroller->Forget(sheet);
      sheetScroller->sheet = nullptr;
    }
    sheet->Done();
    delete sheet;
    sheet = nullptr;
  }
  if (tab)
    while (tab->GetCount()) {
      // Pages and controls are removed from the last to the first, so the counts shrink to zero
      // and no index goes stale. A control is forgotten by its page before it is deleted, or the
      // page would keep a dead pointer.
      auto* page = static_cast<view::CNodeView*>(tab->RemovePage(tab->GetCount()));
      if (!page) continue;
      while (page->childCount) {
        view::CView* c = page->children[page->childCount - 1];
        page->Forget(c);
        c->Done();
        delete c;
      }
      page->Done();
      delete page;
    }
  // Freed only now, after the button that draws them is gone.
  for (vgr::TIcon** i : {&selectIcon, &selectGreyIcon}) {
    if (*i) vgr::DoneIcon(*i);  // with its detail
    *i = nullptr;
  }
  // Its container let it go with the page.
  if (guideLogView) {
    // The text view sat inside guideLogContainer, which the loop above has deleted; the
    // container's pointer is therefore only cleared.
    guideLogView->Done();
    delete guideLogView;
    guideLogView = nullptr;
    guideLogContainer = nullptr;
  }
  vwin::CWindow::Done();
}

}  // namespace qcamtool
