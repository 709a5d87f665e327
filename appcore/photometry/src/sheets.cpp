// The star sheet, the field sheet and the strip of star sheet tools.
#include "photometry/sheets.h"

#include <cstdio>
#include <cstring>

#include "shell/icons.h"
#include "shell/tavo.h"
#include "basetools/vcom_sys.h"
#include "internal.h"
#include "imagesets/splitview.h"
#include "fits/coords.h"
#include "image/stars.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "image/starmeasure.h"
#include "photometry/lightcurve.h"
#include "views/vstock.h"
#include "win/keys.h"

namespace qpmtool {

namespace {

// Provides the star sheet, the field sheet and the strip of search controls, and attaches them to
// the photometry pane. The sheets keep no cell texts: row counts and cells are read from the shown
// image or the pane's entry list on request, so UpdateTable is enough after a change of data. Row
// notifications go the other way and select stars in the image view. A typed star name is checked,
// stored and announced by commands, with the details left in Naming and OldName for the receiver.
// The free functions at the end build, replace or release these views.
struct TColumn {
  const char* title;
  int32_t minimum, width;
  uint32_t justify;  // 2 left, 8 right
};
constexpr uint32_t kLeft = 2, kRight = 8;
// The order is tied to the case numbers in DS_ReadDataString: the first entry is column 1, the
// last column 17. Moving a title means moving its case as well.
const TColumn kStarColumns[17] = {
    {"Name", 30, 100, kLeft},      {"X [px]", 30, 60, kRight},     {"Y [px]", 30, 60, kRight},
    {"ADU", 30, 60, kRight},       {"Max. Px", 30, 50, kRight},    {"R.A.", 40, 90, kRight},
    {"Dec.", 40, 80, kRight},      {"Catalog", 60, 70, kLeft},     {"Cat. Name", 60, 90, kLeft},
    {"Cat. R.A.", 40, 90, kRight}, {"Cat. Dec.", 40, 80, kRight},  {"Mag.", 30, 40, kRight},
    {"B-V", 30, 40, kRight},       {"J-K", 30, 40, kRight},        {"Back.", 40, 80, kRight},
    {"Back. dev.", 40, 80, kRight}, {"Auto Ap.", 40, 80, kRight},
};
// Column 1 is the variable, columns 2 to 11 are comparisons 0 to 9 and column 12 is the check
// star. The field sheet's reading and notification code both compute with these positions.
const char* const kFieldTitles[12] = {"Var",  "Cmp0", "Cmp1", "Cmp2", "Cmp3", "Cmp4",
                                      "Cmp5", "Cmp6", "Cmp7", "Cmp8", "Cmp9", "Chk"};
// Indexed by an entry's star state; the first colour also serves states outside 0 to 3.
constexpr uint32_t kStateColours[4] = {0xFFBFBFBFu, 0xFFFF0000u, 0xFF0000FFu, 0xFF000000u};

uint32_t Len(const char* s) { return uint32_t(std::strlen(s)); }

qimg::CPixels* Shown(qimg::CImageView* v) { return v ? v->Pixels : nullptr; }

// Strips blanks and tabs at both ends, so "  V1 " becomes "V1". Text of blanks alone becomes
// empty, which CStarSheet::Name takes as a request to remove the name.
void Trimmed(const char* in, char out[64]) {
  const char* a = in;
  while (*a == ' ' || *a == '\t') ++a;
  // Measured from the first character kept, so the backward loop cannot run past the start of the
  // text.
  size_t n = std::strlen(a);
  while (n > 0 && (a[n - 1] == ' ' || a[n - 1] == '\t')) --n;
  char t[256];
  // Leaves room for the terminator in t.
  if (n > 255) n = 255;
  std::memcpy(t, a, n);
  t[n] = 0;
  CopyUTF8(63, out, t);
}

}  // namespace

// --- the search box --------------------------------------------------------------

void CEnterEditBox::ReceiveEvent(vcore::TEvent* e) {
  // The key sits in bits 8 to 15 of the code. Enter counts only without Ctrl and Alt, and a box
  // whose Command is 0 treats it as an ordinary key.
  if (!e->stopped && Command && e->type == vcore::evKey && ((e->code >> 8) & 0xFF) == VK_RETURN &&
      (e->code & (vcore::kCtrl | vcore::kAlt)) == 0 && IsSelected()) {
    view::CView* to = owner ? static_cast<view::CView*>(owner) : this;
    // The key is consumed only if the command was handled; otherwise the edit box still receives
    // it.
    if (to->Send(vcore::evCommand, Command, this)) {
      StopEvent(e);
      return;
    }
  }
  vcont::CEditBox::ReceiveEvent(e);
}

// --- the star sheet ------------------------------------------------------------------

CStarSheet::CStarSheet() : Owner(nullptr), Apertures{}, Naming{}, OldName{}, Notify(TRUE), inSelect(FALSE) {}

// The radii must be copied before the columns are added, because the aperture titles are made from
// them. RefreshStarSheet later compares this copy with the settings.
void CStarSheet::Init(const vcom::CRect& r, qimg::CImageView* owner) {
  Owner = owner;
  sheetdoc::CSheetDataView::Init(r, 12, 0, "");
  AddTable(1, sheetdoc::NoTable, 0, "", nullptr, nullptr, nullptr, 0, 0,
           sheetdoc::tfNumbered | sheetdoc::tfTitles | sheetdoc::tfSelCell, 0, 0);
  if (appcore::PTAVO)
    for (uint32_t i = 0; i < 10; ++i) Apertures[i] = appcore::PTAVO->settings.Photometry.ApertureRadius[i];
  for (const TColumn& c : kStarColumns)
    AddTableColumn(1, Len(c.title), c.title, 4, 0, c.minimum, c.width, c.justify, 0, 63, 0, 0, nullptr, 0);
  // These follow the 17 fixed columns, so aperture n becomes column 17 + n. A first radius of 4.5
  // gives column 18 the title "Ap 1: 4.5px".
  for (uint32_t n = 1; n <= 10; ++n) {
    char title[16];
    std::snprintf(title, sizeof title, "Ap %u: %.1fpx", n, Apertures[n - 1]);
    AddTableColumn(1, Len(title), title, 4, 0, 40, 80, kRight, 0, 63, 0, 0, nullptr, 0);
  }
  PrepareTable(1);
  ShowTable(1);
}

// Rows count from 1 in the tree's second order, and row 0 stands for no star. The lookup is
// repeated on each call, since a row may mean another star once the tree changes.
qcat::CStarTreeElem* CStarSheet::StarOfRow(uint32_t row) const {
  qimg::CPixels* p = Shown(Owner);
  if (!p || row == 0) return nullptr;
  vtree::CAVLTreeElem2* e = nullptr;
  return p->Stars.GetElemOfOrder2(row, &e) ? static_cast<qcat::CStarTreeElem*>(e) : nullptr;
}

// Closes an open editor before the selection is given up. The inSelect flag keeps a nested call,
// arriving while the editor closes, from closing it again.
void CStarSheet::SetSelect(BOOLEAN selected) {
  if (!selected && !inSelect) {
    inSelect = TRUE;
    HideCellEditor(FALSE);
    inSelect = FALSE;
  }
  sheetdoc::CSheetDataView::SetSelect(selected);
}

uint32_t CStarSheet::DS_ReadRowsCount(uint64_t) {
  qimg::CPixels* p = Shown(Owner);
  return p ? p->Stars.count : 0;
}

// FALSE is returned for a missing star or an unknown column. A star without a catalogue match
// still returns TRUE, with its catalogue cells left empty.
BOOLEAN CStarSheet::DS_ReadDataString(uint64_t table, uint32_t row, uint32_t column, uint32_t high, char* text,
                                      uint32_t* attribute, uint32_t* color) {
  sheetdoc::CSheetDataView::DS_ReadDataString(table, row, column, high, text, attribute, color);
  // Clears whatever the base call left, so cases that write nothing yield an empty cell.
  text[0] = 0;
  qimg::CPixels* p = Shown(Owner);
  qcat::CStarTreeElem* s = StarOfRow(row);
  if (!p || !s) return FALSE;
  qcat::CStarTreeElem* c = s->CatalogStar;
  switch (column) {
    case 1: s->GetNameStr(high, text); break;
    case 2: s->GetXStr(high, text); break;
    case 3: s->GetYStr(high, text); break;
    case 4: s->GetFluxStr(high, text); break;
    case 5: s->GetMaxPixelStr(high, text); break;
    case 6: s->GetRAStr(high, text); break;
    case 7: s->GetDecStr(high, text); break;
    case 8:
      if (c) {
        // FromPrimary decides which catalogue's type is asked for; a type outside 1 to 4 leaves
        // the cell blank.
        const int32_t type = p->GetCatalogType(s->FromPrimary != 0);
        if (type > 0 && type < 5) CopyUTF8(high, text, CatalogTypeText(uint32_t(type)));
      }
      break;
    case 9: s->GetCatalogIdStr(high, text); break;
    case 10: if (c) c->GetRAStr(high, text); break;
    case 11: if (c) c->GetDecStr(high, text); break;
    case 12: if (c) c->GetMagStr(high, text); break;
    case 13: if (c) c->GetB_VStr(high, text); break;
    case 14: if (c) c->GetJ_KStr(high, text); break;
    case 15: s->GetBackgroundStr(high, text); break;
    case 16: s->GetBackgroundDevStr(high, text); break;
    // Index 10 lies just past the ten configured apertures, which use 0 to 9.
    case 17: s->GetApertureStr(high, text, 10); break;
    default:
      if (column < 18 || column > 27) return FALSE;
      // Column 20, for example, reads index 2, the aperture titled "Ap 3".
      s->GetApertureStr(high, text, column - 18);
      break;
  }
  return TRUE;
}

// Carries a row choice to the image view. Clearing Notify lets the sheet's selection move without
// touching the image.
void CStarSheet::DS_Notify(uint32_t code, uint64_t, uint32_t row, uint32_t) {
  if ((code != 2 && code != 5) || !Notify || !Shown(Owner)) return;
  qcat::CStarTreeElem* s = StarOfRow(row);
  if (!s) return;
  Owner->CenterStarInView(s);
  Owner->SelectStar(s, 0, 0);
}

// Only the name column can be edited. The box created here is destroyed in DS_DoneCellEditor.
BOOLEAN CStarSheet::DS_CreateCellEditor(uint64_t, uint32_t row, uint32_t column, view::CView** editor) {
  *editor = nullptr;
  qcat::CStarTreeElem* s = column == 1 ? StarOfRow(row) : nullptr;
  if (!s) return FALSE;
  auto* box = new vcont::CEditBox;
  box->Init(Rect(0, 0, 100, 20), 63, s->Name);
  *editor = box;
  return TRUE;
}

// Applies a typed name to a star of the shown image. Empty text removes the name, an unchanged
// name does nothing, and a new one must be allowed and unique within the image. On refusal the
// star keeps its name, and Naming.Name holds the rejected text when the command is sent.
void CStarSheet::Name(qcat::CStarTreeElem* star, const char* typed) {
  char name[64];
  Trimmed(typed, name);
  qimg::CPixels* p = Shown(Owner);
  if (name[0]) {
    if (std::strcmp(name, star->Name) == 0) return;
    // A name the file and the reports could not carry is refused, saying why.
    if (!StarNameAllowed(name)) {
      CopyUTF8(63, Naming.Name, name);
      Send(vcore::evCommand, evNameRefused, this);
      return;
    }
    vtree::CAVLTreeElem2* e = nullptr;
    // The whole tree is searched for a duplicate, skipping the star itself. The comparison is
    // exact, so "V1" and "v1" can coexist.
    for (bool more = p->Stars.GetFirst1(&e); more; more = p->Stars.GetNextElem1(e, &e)) {
      auto* other = static_cast<qcat::CStarTreeElem*>(e);
      if (other != star && std::strcmp(other->Name, name) == 0) {
        CopyUTF8(63, Naming.Name, name);
        Send(vcore::evCommand, evNameTaken, this);
        return;
      }
    }
    // A rename is announced as a removal followed by a naming: going from "A" to "B" sends
    // evStarUnnamed with "A" in OldName, then evStarNamed with "B" in Naming.Name. During the
    // first command the star still carries "A".
    if (star->Name[0]) {
      CopyUTF8(63, OldName, star->Name);
      Send(vcore::evCommand, evStarUnnamed, this);
      star->Name[0] = 0;
    }
    // Star and Naming are both filled before evStarNamed goes out, so its receiver can read
    // either.
    CopyUTF8(63, star->Name, name);
    CopyUTF8(63, Naming.Name, name);
    Naming.RA = star->RA;
    Naming.Dec = star->Dec;
    if (qcat::CStarTreeElem* c = star->CatalogStar) {
      CopyUTF8(63, Naming.Designation, c->Name);
      Naming.CatalogRA = c->RA;
      Naming.CatalogDec = c->Dec;
    } else {
      Naming.Designation[0] = 0;
      // Both values lie outside the range of real coordinates and so mark a missing catalogue
      // position.
      Naming.CatalogRA = -1.0;
      Naming.CatalogDec = 91.0;
    }
    Send(vcore::evCommand, evStarNamed, this);
  } else if (star->Name[0]) {
    // As in a rename, the command goes out before the star loses its name.
    CopyUTF8(63, OldName, star->Name);
    Send(vcore::evCommand, evStarUnnamed, this);
    star->Name[0] = 0;
  }
}

// Applies the edited text and destroys the editor. The last argument is ignored, so the text is
// taken whichever value it has. The box is deleted even when the row no longer leads to a star.
void CStarSheet::DS_DoneCellEditor(uint64_t, uint32_t row, uint32_t column, view::CView** editor, BOOLEAN) {
  view::CView* ed = *editor;
  *editor = nullptr;
  if (!ed) return;
  qcat::CStarTreeElem* s = column == 1 ? StarOfRow(row) : nullptr;
  if (s) {
    char t[256] = {};
    static_cast<vcont::CEditBox*>(ed)->GetText(255, t);
    Name(s, t);
  }
  ed->Done();
  delete ed;
}

// Copies the position of the selected row's star as text. The catalogue position is preferred over
// the measured one, and without a star the clipboard stays as it was.
void CStarSheet::CopyCoordinates() {
  uint32_t row = 0, column = 0;
  GetSelCellNumber(&row, &column);
  qcat::CStarTreeElem* s = StarOfRow(row);
  if (!s) return;
  const qcat::CStarTreeElem* from = s->CatalogStar ? s->CatalogStar : s;
  // At most 31 characters, a blank and 15 more make 47, which fits text with its terminator.
  char ra[32], dec[16], text[48];
  qcat::RAToStr(from->RA, 31, ra, qcat::cfBlanks);
  qcat::DecToStr(from->Dec, 15, dec, qcat::cfBlanks);
  std::snprintf(text, sizeof text, "%s %s", ra, dec);
  vcom::TextClipCopyA(text, Len(text));
}

// --- the field sheet -------------------------------------------------------------------

CFieldSheet::CFieldSheet() : Pane(nullptr), Notify(TRUE) {}

void CFieldSheet::Init(const vcom::CRect& r, CPhotometryPane* pane) {
  Pane = pane;
  sheetdoc::CSheetDataView::Init(r, 12, 0, "");
  AddTable(1, sheetdoc::NoTable, 0, "", nullptr, nullptr, nullptr, 0, 0,
           sheetdoc::tfNumbered | sheetdoc::tfTitles | sheetdoc::tfSelCell, 0, 0);
  for (const char* t : kFieldTitles) AddTableColumn(1, Len(t), t, 4, 0, 30, 60, kLeft, 0, 63, 0, 0, nullptr, 0);
  PrepareTable(1);
  ShowTable(1);
}

void CFieldSheet::SetSelect(BOOLEAN selected) {
  if (!selected) HideCellEditor(FALSE);
  sheetdoc::CSheetDataView::SetSelect(selected);
}

// One row per entry of the pane's list, and none before Init has set the pane.
uint32_t CFieldSheet::DS_ReadRowsCount(uint64_t) { return Pane ? Pane->FieldList.count : 0; }

namespace {

// Row 1 is the first entry. The list is walked from its head on each call, and a row past the end
// gives null.
CFieldDescriptionElem* EntryOfRow(CPhotometryPane* pane, uint32_t row) {
  if (!pane || row == 0) return nullptr;
  vlist::CListElem* e = pane->FieldList.first;
  for (uint32_t i = 1; e && i < row; ++i) e = e->next;
  return static_cast<CFieldDescriptionElem*>(e);
}

}  // namespace

BOOLEAN CFieldSheet::DS_ReadDataString(uint64_t table, uint32_t row, uint32_t column, uint32_t high, char* text,
                                       uint32_t* attribute, uint32_t* color) {
  sheetdoc::CSheetDataView::DS_ReadDataString(table, row, column, high, text, attribute, color);
  text[0] = 0;
  CFieldDescriptionElem* e = EntryOfRow(Pane, row);
  // The range check must come first, because the lines below use column - 2 as an index: column 5
  // reads Cmp[3], and anything outside 2 to 11 would miss the array apart from the two cases
  // handled separately.
  if (!e || column < 1 || column > 12) return FALSE;
  const char* name = column == 1 ? e->Var : column == 12 ? e->Chk : e->Cmp[column - 2];
  const uint32_t state = column == 1 ? e->VarState : column == 12 ? e->ChkState : e->CmpState[column - 2];
  CopyUTF8(high, text, name);
  if (color) *color = kStateColours[state < 4 ? state : 0];
  return TRUE;
}

// Applies a whole field entry to the shown image, one role after another, through the same name
// search as the find commands. An image without photometry is left alone.
void CFieldSheet::DS_Notify(uint32_t code, uint64_t, uint32_t row, uint32_t column) {
  if ((code != 2 && code != 5) || !Notify || row == 0 || !Pane) return;
  qimg::CImageView* v = Pane->ImageView;
  qimg::CPixels* p = Shown(v);
  if (!p || !p->Photometry) return;
  CFieldDescriptionElem* e = EntryOfRow(Pane, row);
  if (!e) return;
  // Other notifications, and clicks outside the 12 star columns, count as a choice of the
  // variable.
  const uint32_t clicked = code == 2 && column >= 1 && column <= 12 ? column : 1;
  const uint32_t mode = v->Mode;
  // With all role bits and rmNormal gone, apply can switch on one role at a time.
  v->Mode &= ~rmAllRoles & ~uint32_t(rmNormal);
  CPhotometryListBox* list = Pane->List;
  // While this is 0, the list's AssignSelectedStar leaves out its own light curve update; the
  // curve is then updated once, after all roles are done.
  list->RefreshLightCurve = 0;
  auto apply = [&](uint32_t c, bool centre) {
    // Yields the same bits as FindCommand: column 5 is comparison 3 and gives 1 << 23.
    const uint32_t bit = c == 1 ? uint32_t(rmVariable) : c == 12 ? uint32_t(rmCheck) : 1u << (20 + (c - 2));
    const char* name = c == 1 ? e->Var : c == 12 ? e->Chk : e->Cmp[c - 2];
    const uint32_t state = c == 1 ? e->VarState : c == 12 ? e->ChkState : e->CmpState[c - 2];
    v->Mode |= bit;
    const bool found = name[0] && state == fsFound && Pane->SelectStarByName(name, centre);
    // An empty name, a state other than fsFound or a name missing from the image makes a null
    // selection under this role's bit, so every role gets a selection call.
    if (!found) v->SelectStar(nullptr, 1, 1);
    v->Mode &= ~bit;
  };
  // The clicked column is left for last, so its star is the final selection and the only one the
  // view is centred on.
  for (uint32_t c = 1; c <= 12; ++c)
    if (c != clicked) apply(c, false);
  apply(clicked, true);
  // The user's mode comes back before the light curve is updated.
  v->Mode = mode;
  list->RefreshLightCurve = 1;
  list->UpdateLightCurve();
}

// --- the tools strip -----------------------------------------------------------------------

CStarSheetTools::CStarSheetTools()
    : Search(nullptr), ByName(nullptr), ByCatalog(nullptr), ByRADec(nullptr), LimitLabel(nullptr),
      LimitMag(nullptr) {}

// Places the controls from left to right by advancing x. The order of registration matters beyond
// this method, because NewRect wraps the children in that same order.
void CStarSheetTools::Init(const vcom::CRect& r, CPhotometryPane* pane) {
  view::CDBNodeView::Init(r);
  SetGContext(39);
  // Centres the controls vertically but never above the top edge: unscaled, a strip of height 30
  // with controls of 22 gives y = 4.
  const int32_t h = ScaleY(22), y = (r.height - h) / 2 > 0 ? (r.height - h) / 2 : 0;
  int32_t x = ScaleX(8);
  Search = new CEnterEditBox;
  // Enter in the box thus sends the same command as the first find button.
  Search->Command = cmFind;
  Search->Init(Rect(x, y, ScaleX(200), h), 63, "", vcont::efEmpty);
  Register(Search);
  x += ScaleX(200) + ScaleX(4);
  struct TButton {
    uint32_t command;
    vgr::TIcon* icon;
    vgr::TIcon* grey;
    const char* tip;
  };
  // x is captured by reference, so each button moves the start of the next one.
  auto button = [&](const TButton& b) {
    auto* c = new vcont::CIconButton;
    c->Init(Rect(x, y, h + ScaleX(2), h), b.command, b.icon, b.grey, Len(b.tip), b.tip);
    Register(c);
    x += h + ScaleX(4);
  };
  for (const TButton& b : {TButton{cmFind, vstock::piFind, vstock::giFind,
                                   "Find and select star according to defined VAR, CMPx, CHK options"},
                           TButton{cmFindVar, appcore::iconFindVar, appcore::giconFindVar, "Find star and select it as VAR"},
                           TButton{cmFindCmp, appcore::iconFindCmp, appcore::giconFindCmp, "Find star and select it as CMPx"},
                           TButton{cmFindChk, appcore::iconFindChk, appcore::giconFindChk, "Find star and select it as CHK"}})
    button(b);
  x += ScaleX(4);
  auto radio = [&](const char* text, BOOLEAN on) {
    auto* b = new vcont::CRadioButton;
    // The width is estimated from the text length: "Name" gives 4 * 7 + 26 = 54 before scaling.
    const int32_t w = ScaleX(int32_t(std::strlen(text)) * 7 + 26);
    b->Init(Rect(x, y, w, h), Len(text), text, -1, 1, on);
    Register(b);
    x += w + ScaleX(2);
    return b;
  };
  // FindCommand tests the other two buttons and otherwise searches by name, which agrees with this
  // default.
  ByName = radio("Name", TRUE);
  ByCatalog = radio("Catalog", FALSE);
  ByRADec = radio("RA Dec", FALSE);
  x += ScaleX(4);
  for (const TButton& b :
       {TButton{cmLookupCatalog, appcore::iconTextReport, appcore::giconTextReport,
                "Show all available catalog data of selected star"},
        TButton{cmVSXQuery, appcore::iconVSXQuery, appcore::giconVSXQuery,
                "Lookup stars registered in VSX (requires Internet connection)"},
        TButton{cmVSXClear, appcore::iconVSXClear, appcore::giconVSXClear, "Clear highlighting of stars found in VSX"}})
    button(b);
  x += ScaleX(4);
  LimitLabel = new vcont::CStaticText;
  LimitLabel->Init(Rect(x, y + ScaleY(3), ScaleX(56), h - ScaleY(3)), 8, "Lim.Mag:");
  Register(LimitLabel);
  x += ScaleX(56);
  LimitMag = new vcont::CRealCountBox;
  // A limit of 100 or more, also used when there is no application object, appears as an empty
  // box. The box starts with 0 in that case and its text is cleared afterwards.
  const double limit = appcore::PTAVO ? appcore::PTAVO->settings.Photometry.VSXLimitMag : 100.0;
  // The box's width is not scaled with the screen resolution.
  LimitMag->Init(Rect(x, y, 56, h), limit >= 100.0 ? 0.0 : limit, 1.0, -100.0, 100.0, 1);
  // 56 pixels do not hold "-100.0" and the arrows in this system's fonts.
  vcont::WidenToText(LimitMag);
  if (limit >= 100.0) LimitMag->edit->SetText(0, "");
  Register(LimitMag);
  (void)pane;
}

void CStarSheetTools::Done() {
  // Runs from the last child down and relies on Release taking the view out of children; otherwise
  // the loop would not end.
  while (childCount) {
    view::CView* c = children[childCount - 1];
    view::Release(c);
  }
  // These pointed at the children just released and must not outlive them.
  Search = nullptr;
  ByName = ByCatalog = ByRADec = nullptr;
  LimitLabel = nullptr;
  LimitMag = nullptr;
  view::CDBNodeView::Done();
}

// The height passed in is ignored and replaced by what the rows need, so the caller has to read
// the final height from rect.
void CStarSheetTools::NewRect(const vcom::CRect& r) {
  // Controls in their order, from the left margin, a new row where the next
  // one would pass the right edge; the strip is as high as its rows.
  const int32_t margin = ScaleX(8), gap = ScaleX(4), rowH = ScaleY(26), top = ScaleY(4);
  int32_t x = margin, y = top, rows = 1;
  for (uint32_t i = 0; i < childCount; ++i) {
    view::CView* c = children[i];
    int32_t w = c->rect.width;
    // The search box gives way on a narrow strip but keeps at least 40 pixels. Unscaled, a strip
    // of 150 leaves 134, while a strip of 50 would leave 34 and so gets 40.
    if (c == Search) w = r.width - 2 * margin < ScaleX(200) ? (r.width - 2 * margin > 40 ? r.width - 2 * margin : 40)
                                                            : ScaleX(200);
    const bool glued = c == LimitMag;  // stays beside its label
    // The label asks for its box's width too, so the two wrap together.
    const int32_t need = c == LimitLabel && LimitMag ? w + LimitMag->rect.width : w;
    // A control at the left margin is never wrapped, so one wider than the strip does not produce
    // an empty row.
    if (!glued && x > margin && x + need > r.width - margin) {
      x = margin;
      y += rowH;
      ++rows;
    }
    // Repeats the label's offset from Init, which sets it level with the taller controls.
    const int32_t dy = c == LimitLabel ? ScaleY(3) : 0;
    c->NewRect(Rect(x, y + dy, w, c->rect.height));
    x += w + (c == LimitLabel ? 0 : gap);
  }
  vcom::CRect own = r;
  // Unscaled, one row gives 26 + 8 - 4 = 30, the height BuildStarSheet starts with, and two rows
  // give 56.
  own.height = rows * rowH + 2 * top - ScaleY(4);
  view::CDBNodeView::NewRect(own);
}

void CStarSheetTools::PaintView(vgr::CDeviceContext* dc) {
  dc->ShadedFrameFill(0, 0, rect.width, rect.height, vcore::HeightOfMenu);
}

// --- building and showing ----------------------------------------------------------------

void BuildStarSheet(CPhotometryPane* pane) {
  view::Release(pane->SheetTools);
  view::Release(pane->StarSheet);
  auto* tools = new CStarSheetTools;
  tools->Init(Rect(0, 0, 100, ScaleY(30)), pane);
  pane->Register(tools);
  pane->Tools = tools;
  pane->SheetTools = tools;
  auto* sheet = new CStarSheet;
  sheet->Init(Rect(0, 0, 100, 100), pane->ImageView);
  auto* box = new vdata::CDataContainer;
  box->Init(Rect(0, 0, 100, 100), sheet);
  pane->Register(box);
  pane->Sheet = sheet;
  pane->StarSheet = box;
}

// Updates the rows in place while the aperture radii are unchanged. Otherwise the sheet is
// replaced, since its titles are written only in Init.
void RefreshStarSheet(CPhotometryPane* pane) {
  CStarSheet* old = pane->Sheet;
  auto* box = dynamic_cast<vdata::CDataContainer*>(pane->StarSheet);
  if (!old || !box) return;
  const double* radii = appcore::PTAVO->settings.Photometry.ApertureRadius;
  bool same = true;
  // Exact comparison of the radii works because the sheet holds plain copies of these same
  // settings.
  for (uint32_t i = 0; i < 10; ++i) same &= old->Apertures[i] == radii[i];
  if (same) {
    old->UpdateTable(1);
    return;
  }
  // The column titles name the radii: a new sheet in the old one's place.
  old->HideCellEditor(FALSE);
  auto* sheet = new CStarSheet;
  sheet->Init(old->rect, pane->ImageView);
  // The container and the pane both refer to the new sheet before the old one is deleted.
  box->ExchangeView(sheet);
  pane->Sheet = sheet;
  old->Done();
  delete old;
  pane->NewRect(pane->rect);
  // The replacement has to be shown explicitly, but only when the pane itself is visible.
  if (pane->IsVisible()) sheet->Show();
  pane->InvalidateView();
}

void UpdateSheets(CPhotometryPane* pane) {
  if (pane->Sheet) pane->Sheet->UpdateTable(1);
  if (pane->FieldSheet) pane->FieldSheet->UpdateTable(1);
}

// Opens or closes the field description section. FieldSheet serves as the open flag, so asking for
// the current state again does nothing.
void ShowFieldSection(CPhotometryPane* pane, BOOLEAN show) {
  appcore::TPhotometrySettings& s = appcore::PTAVO->settings.Photometry;
  if (!show) {
    if (!pane->FieldSheet) return;
    view::Release(pane->FieldTools);
    view::Release(pane->FieldTable);
    view::Release(pane->FieldSplit);
    view::Release(pane->FieldSheet);
    // The -1 takes the place of the position of the split that has just been removed.
    pane->Layout(s.VerticalSplitPosition1a, s.VerticalSplitPosition1b, s.HorizontalSplitPosition, -1,
                 s.VerticalSplitPosition2b, FALSE, FALSE);
    pane->InvalidateView();
    return;
  }
  if (pane->FieldSheet) return;
  auto* b = new vtool::CToolBox;
  b->Init(Rect(0, 0, 100, 100), vtool::tbWrap);
  b->SetIconSize(appcore::ToolIconSize, appcore::ToolIconSize);
  // The toolbar's commands go to the pane, which holds the entry list.
  b->SetTarget(pane);
  struct TItem {
    uint32_t command;
    vgr::TIcon* icon;
    vgr::TIcon* grey;
    const char* tip;
  };
  // An entry with command 0 becomes a separator in the loop below.
  const TItem items[] = {
      {cmFieldClear, vstock::piNew, vstock::giNew, "Clear field description"},
      {cmFieldOpen, vstock::piOpen16, vstock::giOpen16, "Open field description"},
      {cmFieldSave, vstock::piSave16, vstock::giSave16, "Save field description"},
      {cmFieldSaveAs, appcore::iconSaveAs, appcore::giconSaveAs, "Save field description As..."},
      {0, nullptr, nullptr, nullptr},
      {cmFieldAdd, appcore::iconAddEntry, appcore::giconAddEntry, "Add field description entry"},
      {cmFieldInsert, appcore::iconInsEntry, appcore::giconInsEntry, "Insert field description entry"},
      {cmFieldDelete, appcore::iconDelEntry, appcore::giconDelEntry, "Delete field description entry"},
      {0, nullptr, nullptr, nullptr},
      {cmFieldOverwrite, appcore::iconSetEntry, appcore::giconSetEntry, "Overwrite selected field description entry"},
      {0, nullptr, nullptr, nullptr},
      {cmFieldSortName, appcore::iconSortEntryName, appcore::giconSortEntryName, "Sort entries by star name"},
      {cmFieldSortRA, appcore::iconSortEntryRA, appcore::giconSortEntryRA, "Sort entries by R.A."},
      {cmFieldSortDec, appcore::iconSortEntryDec, appcore::giconSortEntryDec, "Sort entries by Dec."},
  };
  for (const TItem& i : items) {
    if (!i.command)
      b->AddSeparator(8);
    else
      b->AddButton(i.command, i.icon, i.grey, Len(i.tip), i.tip);
  }
  pane->Register(b);
  pane->FieldTools = b;
  auto* sheet = new CFieldSheet;
  sheet->Init(Rect(0, 0, 100, 100), pane);
  auto* box = new vdata::CDataContainer;
  box->Init(Rect(0, 0, 100, 100), sheet);
  pane->Register(box);
  pane->FieldTable = box;
  pane->FieldSheet = sheet;
  auto* split = new qaddtool::CSplitView;
  split->orientation = 0;
  split->Init(Rect(0, 0, qaddtool::SplitWidth, qaddtool::SplitWidth));
  pane->Register(split);
  pane->FieldSplit = split;
  // Measured before Layout runs, so this is the light curve's size without the field section.
  const int32_t W = pane->LightCurve->rect.width;
  const int32_t H = pane->LightCurve->rect.height + pane->CurveTools->rect.height;
  // Chooses the split from the shape of the curve area. With a curve 300 high and tools of 30, H
  // is 330: a width of 500 is below 660 and gives 340 - S, while a width of 1000 gives 1000 - 300
  // = 700. The result replaces the stored setting each time the section opens.
  s.VerticalSplitPosition2a = W < 2 * H ? W - pane->S - 160 : W - pane->LightCurve->rect.height;
  pane->Layout(s.VerticalSplitPosition1a, s.VerticalSplitPosition1b, s.HorizontalSplitPosition,
               s.VerticalSplitPosition2a, s.VerticalSplitPosition2b, FALSE, FALSE);
  // The new views were added to a pane that may already be on screen, so they are shown here.
  if (pane->IsVisible()) {
    b->Show();
    box->Show();
    split->Show();
  }
  pane->InvalidateView();
}

}  // namespace qpmtool
