// The photometry pane: the image, the image list with its tools and the
// information pane, the light-curve row, the split bars between them, and the
// routing of the list keys and commands.
#include <cstring>

#include "shell/icons.h"
#include "shell/tavo.h"
#include "internal.h"
#include "imagesets/splitview.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "photometry/lightcurve.h"
#include "photometry/photometry.h"
#include "photometry/sheets.h"

namespace qpmtool {

namespace {

// The tip's length is measured here, so the tip must not be null. A check button keeps a state
// that SetCommandChecked can set; a plain one just sends its command.
void Push(vtool::CToolBox* b, uint32_t command, vgr::TIcon* icon, vgr::TIcon* grey, const char* tip, bool check) {
  if (check)
    b->AddCheckButton(command, icon, grey, uint32_t(std::strlen(tip)), tip);
  else
    b->AddButton(command, icon, grey, uint32_t(std::strlen(tip)), tip);
}

// The height starts at 0 because a wrapping strip finds its own once Layout has given it a width.
// The target receives the buttons' commands.
vtool::CToolBox* NewBox(view::CEventHandler* target) {
  auto* b = new vtool::CToolBox;
  b->Init(Rect(0, 0, 100, 0), vtool::tbWrap);
  b->SetIconSize(appcore::ToolIconSize, appcore::ToolIconSize);
  b->SetTarget(target);
  return b;
}

// A place held for a pane that another part of the tool fills.
class CPlace : public view::CView {
 public:
  void PaintView(vgr::CDeviceContext* dc) override {
    dc->SetGCInkColor(0xFFFFFFFFu);
    dc->BoxFill(0, 0, rect.width, rect.height, FALSE);
  }
};

// Orientation 0 is used for the bars between columns and 1 for the bar between the two rows; it is
// set before Init runs.
qaddtool::CSplitView* NewSplit(uint8_t orientation) {
  auto* s = new qaddtool::CSplitView;
  s->orientation = orientation;
  s->Init(Rect(0, 0, qaddtool::SplitWidth, qaddtool::SplitWidth));
  return s;
}

}  // namespace

// The starting sizes follow the same sums as in Init with a bar of 6, such as 2 * 6 + 480 = 492
// for MW3. Init works them out again from the real bar width.
CPhotometryPane::CPhotometryPane()
    : Scroller(nullptr), ImageView(nullptr), ListTools(nullptr), List(nullptr), Info(nullptr), CurveTools(nullptr),
      LightCurve(nullptr), SheetTools(nullptr), StarSheet(nullptr), VarTools(nullptr), VarPane(nullptr),
      VarSplit(nullptr), FieldTools(nullptr), FieldTable(nullptr), FieldSplit(nullptr), ImageSplit(nullptr),
      RowSplit(nullptr), SheetSplit(nullptr), FieldPath{}, ListModified(0), WindowMinimising(0), Network(nullptr),
      LearningSet(nullptr), S(6), MW3(492), MH(326), M1(166), MW2(332), M2(326), Sheet(nullptr), Tools(nullptr),
      FieldSheet(nullptr), Query(nullptr), QuerySerial(0) {}

// Gives null while the pane is not inside a photometry window, so callers have to test the result.
CPhotometryWindow* CPhotometryPane::Window() const { return dynamic_cast<CPhotometryWindow*>(GetWindow()); }

void CPhotometryPane::Init(const vcom::CRect& r) {
  // The limits rest on a least pane size of 160. MW3 is three panes and two bars, MH two rows and
  // a bar, M1 one pane and a bar, MW2 two panes and two bars, M2 two panes and one bar. Layout
  // clamps against these sums, so they must change together.
  S = qaddtool::SplitWidth;
  MW3 = 2 * S + 480;
  MH = S + 320;
  M1 = S + 160;
  MW2 = 2 * S + 320;
  M2 = S + 320;
  view::CNodeView::Init(r);
  appcore::CTAVO* app = appcore::PTAVO;
  // Without an application 73 is used, which has both bits tested below set. Bit 1 passes through
  // as it is, while bit 8 brings in 64 as well, so 73 gives 73 again.
  const uint32_t paint = app ? uint32_t(app->settings.Main.PaintOptions) : 73;

  ImageView = new qimg::CImageView;
  ImageView->Mode = 193;
  ImageView->PaintOptions = ((paint & 1) ? 1u : 0u) | ((paint & 8) ? 8u | 64u : 0u);
  ImageView->Init(Rect(0, 0, 100, 100));
  Scroller = new view::CScroller;
  Scroller->InitScroller(Rect(0, 0, 100, 100), ImageView, 3);
  Scroller->trackMode = 1;
  // The scroller and the image view now point at each other; Done has to cut both links before
  // either is released.
  ImageView->Scroller = Scroller;
  Register(Scroller);

  ListTools = NewBox(this);
  Push(ListTools, cmUseAll, appcore::iconSelectAll, appcore::giconSelectAll, "Select all images in list  (Ctrl+A)",
       false);
  Push(ListTools, cmUseNone, appcore::iconDeselectAll, appcore::giconDeselectAll, "Deselect all images in list", false);
  Push(ListTools, cmUseHighlighted, appcore::iconSelectHighlighted, appcore::giconSelectHighlighted,
       "Select highlighted images in list", false);
  Push(ListTools, cmUnuseHighlighted, appcore::iconDeselectHighlighted, appcore::giconDeselectHighlighted,
       "Deselect highlighted images in list (Ctrl+U)", false);
  Push(ListTools, cmShowFirst, appcore::iconSelectFirst, appcore::giconSelectFirst,
       "Select first image in list (Ctrl+F)", false);
  Push(ListTools, cmShowLast, appcore::iconSelectLast, appcore::giconSelectLast, "Select last image in list (Ctrl+L)",
       false);
  Register(ListTools);

  List = new CPhotometryListBox;
  // The list gets its way back to the pane before its Init runs.
  List->Pane = this;
  List->Init(Rect(0, 0, 100, 100));
  Register(List);

  Info = new CImageInfoPane;
  // These three go before Init because the height is worked out from them: with a line of 16 and a
  // gap of 2 it is 2 * (3 * 16 + 2) = 100. Layout treats that height as fixed and lets the list
  // above give way.
  Info->ValueColumn = ScaleX(60);
  Info->TopGap = ScaleY(2);
  Info->LineHeight = ScaleY(16);
  Info->Init(Rect(0, 0, 100, 2 * (3 * Info->LineHeight + Info->TopGap)));
  Register(Info);

  CurveTools = NewBox(this);
  Push(CurveTools, 16521, appcore::iconChartVarCmp, appcore::giconChartVarCmp, "Show VAR-CMP light curve", true);
  Push(CurveTools, 16522, appcore::iconChartVarChk, appcore::giconChartVarChk, "Show VAR-CHK light curve", true);
  Push(CurveTools, 16523, appcore::iconChartCmpChk, appcore::giconChartCmpChk, "Show CMP-CHK light curve", true);
  CurveTools->AddSeparator(8);
  Push(CurveTools, 16524, appcore::iconChartAirMass, appcore::giconChartAirMass, "Show air mass curve", true);
  Push(CurveTools, 16525, appcore::iconChartFWHMX, appcore::giconChartFWHMX, "Show FWHM of variable star in X-axis",
       true);
  Push(CurveTools, 16526, appcore::iconChartFWHMY, appcore::giconChartFWHMY, "Show FWHM of variable star in Y-axis",
       true);
  CurveTools->AddSeparator(8);
  Push(CurveTools, 16541, appcore::iconChartShowDev, appcore::giconChartShowDev, "Show point uncertainties", true);
  CurveTools->AddSeparator(8);
  Push(CurveTools, 16543, appcore::iconChartFluxMag, appcore::giconChartFluxMag, "Use Flux insted of Magnitude", true);
  CurveTools->AddSeparator(8);
  Push(CurveTools, 16542, appcore::iconChartLegend, appcore::giconChartLegend, "Show light curve legend", true);
  if (app) {
    const appcore::TPhotometrySettings& ps = app->settings.Photometry;
    // The VAR-CMP curve starts shown whatever the settings say. The VAR-CHK and CMP-CHK buttons
    // are not set here, and the rest follow the saved choices.
    CurveTools->SetCommandChecked(16521, TRUE);
    CurveTools->SetCommandChecked(16524, ps.ShowAirMass);
    CurveTools->SetCommandChecked(16525, ps.ShowFWHMX);
    CurveTools->SetCommandChecked(16526, ps.ShowFWHMY);
    CurveTools->SetCommandChecked(16541, ps.ShowDeviation);
    CurveTools->SetCommandChecked(16543, ps.UseFlux);
    CurveTools->SetCommandChecked(16542, ps.ShowLegend);
  }
  Register(CurveTools);

  LightCurve = new CLightCurvePane;
  LightCurve->Target = this;
  LightCurve->Init(Rect(0, 0, 100, 100));
  Register(LightCurve);
  // Layout uses both of these views without a null test, so places are put in before anything can
  // ask for a layout.
  for (view::CView** p : {&SheetTools, &StarSheet}) {
    *p = new CPlace;
    (*p)->Init(Rect(0, 0, 100, p == &SheetTools ? ScaleY(26) : 100));
    Register(*p);
  }
  // Done before the first layout, which reads the heights of the sheet and its tools when it
  // divides the rows.
  BuildStarSheet(this);
  ImageSplit = NewSplit(0);
  RowSplit = NewSplit(1);
  SheetSplit = NewSplit(0);
  for (view::CView* v : {static_cast<view::CView*>(ImageSplit), static_cast<view::CView*>(RowSplit),
                         static_cast<view::CView*>(SheetSplit)})
    Register(v);
  LayoutFromSettings();
}

// Layout writes the clamped positions back to these same settings, so they hold the layout as last
// shown.
void CPhotometryPane::LayoutFromSettings() {
  const appcore::TPhotometrySettings& s = appcore::PTAVO->settings.Photometry;
  Layout(s.VerticalSplitPosition1a, s.VerticalSplitPosition1b, s.HorizontalSplitPosition, s.VerticalSplitPosition2a,
         s.VerticalSplitPosition2b, FALSE, FALSE);
}

// The 1 positions belong to the upper row and the 2 positions to the lower. An a position counts
// only while its optional pane is open, and may be -1 otherwise. The drag flags say that the user
// is moving the a bar, which decides which bar gives way.
void CPhotometryPane::Layout(int32_t p1a, int32_t p1b, int32_t h, int32_t p2a, int32_t p2b, BOOLEAN dragTop,
                             BOOLEAN dragBottom) {
  const int32_t W = rect.width, Hp = rect.height;
  // One row's columns: a, b are the optional and the fixed split positions.
  auto columns = [&](bool optional, bool drag, int32_t* a, int32_t* b) {
    // With two panes there is one bar, kept at least 160 from the left edge and with 160 left
    // beyond it on the right.
    if (!optional) {
      *b = *b < 160 ? 160 : (*b < W - M1 ? *b : W - M1);
      return;
    }
    // A row too narrow for three full panes gives the first two 160 each and the last what is
    // left. Otherwise the bar not being dragged gives way. With W 1000, S 6, a 500 and b 600, a
    // normal layout keeps b at 600 and pulls a back to 434, while a drag keeps a at 500 and pushes
    // b to 666.
    if (W <= MW3) {
      *a = 160;
      *b = S + 320;
    } else if (!drag) {
      *b = *b < M2 ? M2 : (*b < W - M1 ? *b : W - M1);
      *a = *a < 160 ? 160 : (*a < *b - M1 ? *a : *b - M1);
    } else {
      *a = *a < 160 ? 160 : (*a < W - MW2 ? *a : W - MW2);
      *b = *b < *a + M1 ? *a + M1 : (*b < W - M1 ? *b : W - M1);
    }
  };
  const bool var = VarPane != nullptr, field = FieldTable != nullptr;
  columns(var, dragTop != 0, &p1a, &p1b);
  columns(field, dragBottom != 0, &p2a, &p2b);
  // Without its optional pane, the image or the light curve reaches right up to the fixed bar.
  const int32_t imageW = var ? p1a : p1b, listW = W - S - p1b;
  const int32_t curveW = field ? p2a : p2b, sheetW = W - S - p2b;
  // The tool strips take their columns' widths first: how they wrap sets
  // their heights, and with them what each row needs.
  ListTools->NewRect(Rect(p1b + S, 0, listW, ListTools->rect.height));
  // The old top is kept for now, since the row's place is not known until h is settled; the strips
  // are placed again further down.
  CurveTools->NewRect(Rect(0, CurveTools->rect.top, curveW, CurveTools->rect.height));
  SheetTools->NewRect(Rect(p2b + S, SheetTools->rect.top, sheetW, SheetTools->rect.height));
  if (var) VarTools->NewRect(Rect(p1a + S, 0, p1b - S - p1a, VarTools->rect.height));
  if (field) FieldTools->NewRect(Rect(p2a + S, FieldTools->rect.top, p2b - S - p2a, FieldTools->rect.height));
  // These are the least heights; RowNeeds can raise them but not lower them.
  int32_t top = 160, low = 160;
  RowNeeds(&top, &low);
  // Low panes are halved. Where both needs fit, h is clamped: with Hp 606, S 6, top 200 and low
  // 300, an h of 100 becomes 200 and one of 400 becomes 300. Where they do not fit, the height is
  // shared in proportion: needs of 400 and 350 in 600 give 320 to the top. The 64-bit product
  // keeps the multiplication from overflowing.
  if (Hp <= MH)
    h = (Hp - S) / 2;
  else if (Hp - S >= top + low)
    h = h < top ? top : (h < Hp - S - low ? h : Hp - S - low);
  else
    h = int32_t(int64_t(Hp - S) * top / (top + low));
  const int32_t bottom = Hp - S - h;
  Scroller->NewRect(Rect(0, 0, imageW, h));
  // An open variability pane must come with its tools and its bar, as neither is tested for null.
  // The field table below has the same rule.
  if (var) {
    VarSplit->NewRect(Rect(p1a, 0, S, h));
    const int32_t vw = p1b - S - p1a;
    VarTools->NewRect(Rect(p1a + S, 0, vw, VarTools->rect.height));
    VarPane->NewRect(Rect(p1a + S, VarTools->rect.height, vw, h - VarTools->rect.height));
  }
  ImageSplit->NewRect(Rect(p1b, 0, S, h));
  ListTools->NewRect(Rect(p1b + S, 0, listW, ListTools->rect.height));
  const int32_t toolsH = ListTools->rect.height, infoH = Info->rect.height;
  // The information pane keeps its height and the list takes the rest, down to 0 when the row is
  // too low.
  const int32_t listH = h - infoH - toolsH > 0 ? h - infoH - toolsH : 0;
  List->NewRect(Rect(p1b + S, toolsH, listW, listH));
  Info->NewRect(Rect(p1b + S, toolsH + listH, listW, infoH));
  RowSplit->NewRect(Rect(0, h, W, S));
  const int32_t y0 = h + S;
  CurveTools->NewRect(Rect(0, y0, curveW, CurveTools->rect.height));
  const int32_t curveTop = y0 + CurveTools->rect.height;
  LightCurve->NewRect(Rect(0, curveTop, curveW, Hp - curveTop > 0 ? Hp - curveTop : 0));
  if (field) {
    FieldSplit->NewRect(Rect(p2a, y0, S, bottom));
    const int32_t fw = p2b - S - p2a;
    FieldTools->NewRect(Rect(p2a + S, y0, fw, FieldTools->rect.height));
    FieldTable->NewRect(Rect(p2a + S, y0 + FieldTools->rect.height, fw, bottom - FieldTools->rect.height));
  }
  SheetSplit->NewRect(Rect(p2b, y0, S, bottom));
  SheetTools->NewRect(Rect(p2b + S, y0, sheetW, SheetTools->rect.height));
  StarSheet->NewRect(Rect(p2b + S, y0 + SheetTools->rect.height, sheetW, bottom - SheetTools->rect.height));
  // What is saved is the result after clamping, which the bar commands and LayoutFromSettings
  // start from. The a position of an absent pane is stored as it came in; a -1 becomes 160 once
  // the pane is there and the row is laid out without a drag.
  if (appcore::CTAVO* app = appcore::PTAVO) {
    appcore::TPhotometrySettings& s = app->settings.Photometry;
    s.VerticalSplitPosition1a = p1a;
    s.VerticalSplitPosition1b = p1b;
    s.HorizontalSplitPosition = h;
    s.VerticalSplitPosition2a = p2a;
    s.VerticalSplitPosition2b = p2b;
  }
}

// Raises the two heights where a pane needs more, so the caller must fill them with its own
// minimum first.
void CPhotometryPane::RowNeeds(int32_t* top, int32_t* bottom) const {
  // Below its tool strip each pane keeps room to be read: the list three rows
  // above the information, the plots a plot, the sheets their titles, two
  // rows and the scroll bar.
  auto more = [](int32_t* need, int32_t h) {
    if (h > *need) *need = h;
  };
  // With tools of 30, rows of 18 and information of 100 this asks for 30 + 54 + 4 + 100 = 188,
  // which lifts a top of 160 to 188.
  more(top, ListTools->rect.height + 3 * List->rowHeight + 4 + Info->rect.height);
  if (VarTools) more(top, VarTools->rect.height + ScaleY(100));
  more(bottom, CurveTools->rect.height + ScaleY(110));
  auto sheet = [&](const view::CView* tools, const sheetdoc::CSheetDataView* s) {
    // A sheet adds its need only when both it and its tools exist, so a closed field table asks
    // for nothing.
    if (tools && s) more(bottom, tools->rect.height + s->titleRowHeight + 2 * s->rowHeight + vcore::ScrollBarSize + 2);
  };
  sheet(SheetTools, Sheet);
  sheet(FieldTools, FieldSheet);
}

// On a resize the panes right of the image and of the light curve keep their widths, and the lower
// row normally keeps its height, so the image takes most of the change.
void CPhotometryPane::NewRect(const vcom::CRect& r) {
  if (r.left == rect.left && r.top == rect.top && r.width == rect.width && r.height == rect.height) return;
  // The old sizes, and the test for an even split below, have to be taken before the base class
  // replaces the rectangle.
  const int32_t listW = List ? List->rect.width : 0, sheetW = StarSheet ? StarSheet->rect.width : 0;
  const int32_t varW = VarPane ? VarPane->rect.width : 0, fieldW = FieldTable ? FieldTable->rect.width : 0;
  const int32_t bottom = LightCurve ? LightCurve->rect.height + CurveTools->rect.height : 0;
  // Rows that shared a low pane evenly (or lower than they need) had no height
  // of their own to keep: they go on sharing it, so a window that opens small
  // and is maximised does not leave the light curve a strip.
  int32_t top = 160, low = 160;
  if (List) RowNeeds(&top, &low);
  const bool even = rect.height <= MH || rect.height - S < top + low;
  view::CNodeView::NewRect(r);
  // No layout is made before the list exists. Nor is one made while the window is minimising, as
  // it would save the squeezed positions in the settings.
  if (!List || WindowMinimising) return;
  const int32_t W = rect.width;
  // Turns the kept widths back into bar positions, the reverse of the sums in Layout. With S 6 and
  // a list of 200, going from 800 to 1000 wide moves the bar from 594 to 794 and the list stays at
  // 200. The -1 stands for an optional pane that is not open.
  Layout(VarPane ? W - 2 * S - varW - listW : -1, W - listW - S, even ? (rect.height - S) / 2 : rect.height - bottom - S,
         FieldTable ? W - 2 * S - fieldW - sheetW : -1, W - sheetW - S, FALSE, FALSE);
}

BOOLEAN CPhotometryPane::StepKey(uint32_t code) {
  // The dedicated navigation keys carry their own flag here.
  const uint32_t k = code & ~vcore::kExtended & 0xFFFFFF00u;
  const bool up = k == 0x2600, down = k == 0x2800;
  const bool back = k == 0x2500 || k == 0x2100, forth = k == 0x2700 || k == 0x2200;
  if (!(up || down || back || forth)) return FALSE;
  // The first argument is the direction, forward for down and forth. The second tells the up and
  // down keys from the back and forth ones.
  List->SelectNextImage(down || forth, up || down);
  return TRUE;
}

// Keys step through the images only while the list or the image has the selection, so the other
// panes keep these keys for themselves.
BOOLEAN CPhotometryPane::RoutesKeys() const {
  return selected == List || selected == Scroller;
}

// The order decides who gets an event: image stepping keys first, then the sheets, then the pane's
// own commands, then CurveEvent, and the base class last. An event already stopped goes straight
// to the base class.
void CPhotometryPane::ReceiveEvent(vcore::TEvent* e) {
  if (e->stopped) {
    view::CNodeView::ReceiveEvent(e);
    return;
  }
  if ((e->type & vcore::evKeyMask) && RoutesKeys() && StepKey(e->code)) {
    StopEvent(e);
    return;
  }
  if (SheetsReceiveEvent(this, e)) return;
  if (e->type & vcore::evCommandMask) {
    switch (e->code) {
      case cmUseAll:
      case cmUseHighlighted:
        StopEvent(e);
        // One case serves two commands: the code decides between the whole list and the
        // highlighted rows, and the last argument between selecting and deselecting.
        List->SetUse(e->code == cmUseAll, TRUE);
        LightCurve->EraseBand();
        return;
      case cmUseNone:
      case cmUnuseHighlighted:
        StopEvent(e);
        List->SetUse(e->code == cmUseNone, FALSE);
        LightCurve->EraseBand();
        return;
      case cmShowFirst:
        StopEvent(e);
        // Images are numbered from 1 here, so the last one is GetCount itself; on an empty list
        // cmShowLast passes 0.
        List->SelectImage(1, FALSE);
        LightCurve->EraseBand();
        return;
      case cmShowLast:
        StopEvent(e);
        List->SelectImage(int32_t(List->GetCount()), FALSE);
        LightCurve->EraseBand();
        return;
      case qaddtool::cmSplitMovedX: {
        StopEvent(e);
        const appcore::TPhotometrySettings& s = appcore::PTAVO->settings.Photometry;
        const int32_t at = int32_t(e->data2);
        // Starts from the saved positions and replaces the one whose bar moved, so Layout can
        // clamp it against its neighbours.
        int32_t p[5] = {s.VerticalSplitPosition1a, s.VerticalSplitPosition1b, s.HorizontalSplitPosition,
                        s.VerticalSplitPosition2a, s.VerticalSplitPosition2b};
        BOOLEAN top = FALSE, bottomDrag = FALSE, any = TRUE;
        // The null test matters: without it an event with null data would match a bar that is not
        // there. Only the two optional bars set a drag flag.
        if (VarSplit && e->data == VarSplit) {
          p[0] = at;
          top = TRUE;
        } else if (e->data == ImageSplit) {
          p[1] = at;
        } else if (FieldSplit && e->data == FieldSplit) {
          p[3] = at;
          bottomDrag = TRUE;
        } else if (e->data == SheetSplit) {
          p[4] = at;
        } else {
          // A bar that is not one of the pane's own changes no position, though its event is still
          // stopped.
          any = FALSE;
        }
        if (any) Layout(p[0], p[1], p[2], p[3], p[4], top, bottomDrag);
        InvalidateView();
        return;
      }
      case qaddtool::cmSplitMovedY:
        // Only the bar between the rows is handled; a move of another bar goes on to the base
        // class.
        if (e->data == RowSplit) {
          StopEvent(e);
          const appcore::TPhotometrySettings& s = appcore::PTAVO->settings.Photometry;
          Layout(s.VerticalSplitPosition1a, s.VerticalSplitPosition1b, int32_t(e->data2), s.VerticalSplitPosition2a,
                 s.VerticalSplitPosition2b, FALSE, FALSE);
          InvalidateView();
          return;
        }
        break;
      case cmShownChanged:
        StopEvent(e);
        // Moves the mark in the light curve to the point of the image now shown.
        LightCurve->Selected = List->CurrentPointIndex();
        LightCurve->InvalidateView();
        // The variability pane belongs to the image shown before, so the window is asked by an
        // event to close it; nothing is sent if the pane is in no photometry window.
        if (VarPane)
          if (CPhotometryWindow* w = Window()) w->MakeEvent(vcore::evRequest, cmCloseVariability, this);
        return;
      default:
        // Commands not listed above go to CurveEvent, and reach the base class only if it returns
        // FALSE.
        if (CurveEvent(e)) return;
        break;
    }
  }
  view::CNodeView::ReceiveEvent(e);
}

BOOLEAN CPhotometryPane::ReceiveMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  // The sheets see a window message first; one they take is answered with 0 and does not reach the
  // base class.
  if (SheetsReceiveMsg(this, message, wParam, lParam)) {
    *result = 0;
    return TRUE;
  }
  return view::CNodeView::ReceiveMsg(message, wParam, lParam, result);
}

// Links between objects are cut before the objects are released, so that nothing reaches a view
// that has gone.
void CPhotometryPane::Done() {
  DoneSheets(this);
  if (ImageView) {
    appcore::CTAVO* app = appcore::PTAVO;
    // The application must not keep an active image view that is about to be released.
    if (app && app->activeImageView == ImageView) app->SetActiveImageView(nullptr);
    ImageView->DeleteBitmap();
    // The view lets go of its image here without freeing it.
    ImageView->Pixels = nullptr;
    ImageView->Scroller = nullptr;
  }
  // The scroller forgets its content because the image view is released on its own, after it.
  if (Scroller) Scroller->content = nullptr;
  // The list lets go of its images first; nothing is shown any more.
  view::Release(List);
  view::Release(ListTools);
  view::Release(Info);
  view::Release(CurveTools);
  view::Release(LightCurve);
  view::Release(SheetTools);
  view::Release(StarSheet);
  view::Release(VarTools);
  view::Release(VarPane);
  view::Release(VarSplit);
  view::Release(FieldTools);
  view::Release(FieldTable);
  view::Release(FieldSplit);
  view::Release(ImageSplit);
  view::Release(RowSplit);
  view::Release(SheetSplit);
  view::Release(Scroller);
  view::Release(ImageView);
  // The network and learning set are not views, so they are freed separately, before the base
  // class finishes.
  ReleaseNetwork();
  view::CNodeView::Done();
}

}  // namespace qpmtool
