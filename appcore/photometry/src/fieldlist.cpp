// The pane's field description: applying it to the shown image, the entries
// made from the roles, the list commands, the file and its dialogs, and the
// naming events of the star sheet.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "shell/tavo.h"
#include "internal.h"
#include "fits/coords.h"
#include "catalog/geometry.h"
#include "image/stars.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "image/starmeasure.h"
#include "photometry/sheets.h"
#include "views/vcore.h"
#include "views/vdlg.h"
#include "views/vstock.h"

namespace qpmtool {

namespace {

constexpr char kNoImage[] = "No selected image";
constexpr char kNoAstrometry[] = "No astrometry solution of selected image";
constexpr char kNoPhotometry[] = "No photometry performed on selected image";
constexpr char kCannotApply[] = "Cannot apply field description";
constexpr char kCannotCreate[] = "Cannot create star description";
constexpr char kCannotSave[] = "Cannot save field description";

// The message and dialog calls here take text as a length and a pointer, so each line is measured
// on the spot; s must not be null.
uint32_t Len(const char* s) { return uint32_t(std::strlen(s)); }

// Shows up to three lines and does nothing when no application object exists. It returns void, so
// a void caller can write "return Error(...)" and a BOOLEAN one "return Error(...), FALSE".
void Error(const char* l1, const char* l2, const char* l3 = nullptr) {
  if (appcore::CTAVO* app = appcore::PTAVO)
    app->Message(appcore::mtError, Len(l1), l1, l2 ? Len(l2) : 0, l2, l3 ? Len(l3) : 0, l3);
}

// Only an explicit Yes counts as consent; every other answer of the dialog leaves things as they
// are.
bool Ask(CPhotometryPane* pane, const char* l1, const char* l2) {
  return vdlg::DoMessageBox(pane, 0, vdlg::mbYesNo, 1, 0, "Warning", l1, l2, nullptr, vstock::piQMarkBlue) ==
         vdlg::anYes;
}

bool Solved(const qimg::CPixels* p) { return p && p->Astrometry && !p->Astrometry->Empty(); }

// Keeps the folder part of the path in the settings, where the open and save dialogs start.
// "/a/b.qfd" gives "/a", "/b.qfd" gives "/" (the root keeps its slash), and a bare "b.qfd" gives
// an empty folder.
void FolderOf(const char* path) {
  appcore::CTAVO* app = appcore::PTAVO;
  if (!app) return;
  std::string s = path;
  const size_t slash = s.rfind('/');
  s = slash == std::string::npos ? std::string() : s.substr(0, slash == 0 ? 1 : slash);
  CopyUTF8(259, app->settings.Photometry.FieldDescriptionFolder, s.c_str());
}

// Rows count from 1, as in the sheet. Row 0 means no selection and gives null, and so does a row
// past the end of the list, which the commands treat as "no entry".
CFieldDescriptionElem* EntryAt(CPhotometryPane* pane, uint32_t row) {
  vlist::CListElem* e = pane->FieldList.first;
  for (uint32_t i = 1; e && i < row; ++i) e = e->next;
  return row ? static_cast<CFieldDescriptionElem*>(e) : nullptr;
}

uint32_t SelectedFieldRow(CPhotometryPane* pane) {
  uint32_t row = 0, column = 0;
  if (pane->FieldSheet) pane->FieldSheet->GetSelCellNumber(&row, &column);
  return row;
}

// The table is updated first so that a row just added exists when it is selected. Notify is off
// during the selection, so that this programmatic change is not announced like one of the user's.
void SelectFieldRow(CPhotometryPane* pane, uint32_t row) {
  if (!pane->FieldSheet) return;
  pane->FieldSheet->UpdateTable(1);
  pane->FieldSheet->Notify = FALSE;
  pane->FieldSheet->SelRowNumber(row);
  pane->FieldSheet->Notify = TRUE;
}

void Repaint(CPhotometryPane* pane) {
  if (pane->FieldSheet) pane->FieldSheet->UpdateTable(1);
  if (pane->Sheet) pane->Sheet->InvalidateView();
}

}  // namespace

// The pixel position where a sky position falls on the image, as the field
// description and the coordinate search predict it.
bool PredictPixel(qimg::CPixels* p, double ra, double dec, int32_t* x, int32_t* y, double* tx, double* ty) {
  // m is the longer side; it scales the curvature terms below, which work on positions relative to
  // the centre.
  const int32_t w = p->Width, h = p->Depth, m = w > h ? w : h;
  qcat::CAstrometryData inv;
  // A solution that cannot be inverted ends the prediction here, before any of the four outputs is
  // written.
  if (!qcat::InverseTransformationToCorner(*p->Astrometry, &inv, w / 2.0, h / 2.0)) return false;
  double sx = 0, sy = 0;
  p->Astrometry->GetSecPix(&sx, &sy);
  *tx = 3 * sx;
  *ty = 3 * sy;
  double xi = 0, eta = 0, px = 0, py = 0;
  // The sky position is first projected to plane coordinates about the image's own RA and Dec,
  // then carried to pixels by the inverted solution.
  qcat::RADecToXY2(ra, dec, p->RA, 0, std::sin(p->Dec), std::cos(p->Dec), &xi, &eta);
  inv.Transform(xi, eta, &px, &py);
  // The curvature shift is found in units of the longer side and scaled back. On a 3000 x 2000
  // image, px = 3000 enters as (3000 - 1500) / 3000 = 0.5, and a dx of 0.001 moves the star by 3
  // pixels.
  if (p->FieldCurvature && !p->FieldCurvature->Empty()) {
    double dx = 0, dy = 0;
    p->FieldCurvature->Transform((px - w / 2.0) / m, (py - h / 2.0) / m, &dx, &dy);
    px += dx * m;
    py += dy * m;
  }
  // Rounding goes to 32-bit integers, so values that are not finite or lie beyond 1e9 are refused
  // before the conversion can overflow. By then tx and ty are already set, but x and y are not.
  if (!std::isfinite(px) || !std::isfinite(py) || std::fabs(px) > 1e9 || std::fabs(py) > 1e9) return false;
  *x = qcat::Round(px);
  *y = qcat::Round(py);
  return true;
}

// Works in three steps: wipe the names of the image's stars, name those that match a named star,
// then derive the state of every role in the list from the result. All refusals come before the
// first change, so a refused call leaves names and states alone.
void ApplyFieldDescription(CPhotometryPane* pane) {
  qimg::CPixels* p = pane->ImageView ? pane->ImageView->Pixels : nullptr;
  if (!p) return Error(kCannotApply, kNoImage);
  if (!Solved(p)) return Error(kCannotApply, kNoAstrometry);
  if (!p->Photometry) return Error(kCannotApply, kNoPhotometry);
  vtree::CAVLTreeElem2* e = nullptr;
  // Names of an earlier description must go first; the collision test below also relies on a
  // non-empty name having been set in this run.
  for (bool more = p->Stars.GetFirst1(&e); more; more = p->Stars.GetNextElem1(e, &e))
    static_cast<qcat::CStarTreeElem*>(e)->Name[0] = 0;
  CNamedStarTreeElem* n = nullptr;
  for (bool more = pane->NamedStars.GetFirst(&n); more; more = pane->NamedStars.GetNextElem(n, &n)) {
    // A CatalogRA of -1.0 means that no catalogue position is known. When there is one it is
    // preferred to the position stored with the name.
    const bool cat = n->CatalogRA != -1.0;
    const double ra = cat ? n->CatalogRA : n->RA, dec = cat ? n->CatalogDec : n->Dec;
    int32_t x = 0, y = 0;
    double tx = 0, ty = 0;
    qcat::CStarTreeElem* s = nullptr;
    // The search runs only with a predicted pixel, and the match must also yield a star. Found is
    // kept in the element because the role states below are read from it.
    n->Found = PredictPixel(p, ra, dec, &x, &y, &tx, &ty) &&
               p->Stars.SearchRADec(x, y, 4, ra, dec, p->RA, p->Dec, Len(n->Designation), n->Designation, tx, ty,
                                    &s) &&
               s;
    if (!n->Found) continue;
    // Two named stars can land on the same image star. The later one in tree order wins and the
    // replacement is logged, while both stay marked as found.
    if (s->Name[0]) {
      const std::string t =
          std::string("ApplyFieldDescription \"") + s->Name + "\" replaced with \"" + n->Name + "\"";
      char line[128];
      CopyUTF8(127, line, t.c_str());
      vcore::Output(line);
    }
    CopyUTF8(63, s->Name, n->Name);
  }
  // Maps a role's name to its state: an empty name is fsNone, a name missing from the tree
  // fsUnknown, a named star without a match in this image fsNotFound. A position is handed out for
  // the last two outcomes, found or not found, so an unknown name leaves the entry's old RA and
  // Dec in place.
  auto state = [&](const char* name, double* ra, double* dec) -> uint32_t {
    if (!name[0]) return fsNone;
    CNamedStarTreeElem key;
    CopyUTF8(63, key.Name, name);
    CNamedStarTreeElem* found = nullptr;
    if (!pane->NamedStars.Search(&key, &found) || !found) return fsUnknown;
    if (ra) {
      *ra = found->RA;
      *dec = found->Dec;
    }
    return found->Found ? fsFound : fsNotFound;
  };
  CFieldDescriptionElem* f = nullptr;
  for (bool more = pane->FieldList.GetFirst(&f); more; more = pane->FieldList.GetNext(&f)) {
    f->VarState = state(f->Var, &f->RA, &f->Dec);
    // An entry needs a variable, so an empty one is shown as unknown, whereas an empty comparison
    // or check slot is simply unused.
    if (!f->Var[0]) f->VarState = fsUnknown;
    for (uint32_t i = 0; i < 10; ++i) f->CmpState[i] = state(f->Cmp[i], nullptr, nullptr);
    f->ChkState = state(f->Chk, nullptr, nullptr);
  }
}

// Updates the entries for one name without going through the image again, and tells the caller
// whether a repaint is needed. The name must not be empty, since an empty one equals every unused
// slot. Only the variable role stores a position.
BOOLEAN CPhotometryPane::MarkFieldEntries(const char* name, double ra, double dec, uint32_t state) {
  BOOLEAN any = FALSE;
  CFieldDescriptionElem* f = nullptr;
  for (bool more = FieldList.GetFirst(&f); more; more = FieldList.GetNext(&f)) {
    // There is no early exit: one star may serve in several entries, and in different roles.
    if (std::strncmp(f->Var, name, 63) == 0) {
      f->VarState = state;
      f->RA = ra;
      f->Dec = dec;
      any = TRUE;
    }
    for (uint32_t i = 0; i < 10; ++i)
      if (std::strncmp(f->Cmp[i], name, 63) == 0) {
        f->CmpState[i] = state;
        any = TRUE;
      }
    if (std::strncmp(f->Chk, name, 63) == 0) {
      f->ChkState = state;
      any = TRUE;
    }
  }
  return any;
}

// The folder is remembered even if reading fails, so the next dialog opens there again. The image
// is not touched; the caller has to run ApplyFieldDescription afterwards to fill names and states.
BOOLEAN LoadFieldDescription(CPhotometryPane* pane, const char* path) {
  FolderOf(path);
  if (!ReadFieldDescription(path, &pane->NamedStars, &pane->FieldList)) {
    // Unreadable: the old parts, path and flag stay, so that a later save does
    // not write them over this file.
    Error("Cannot open file", path);
    return FALSE;
  }
  pane->ListModified = 0;
  CopyUTF8(259, pane->FieldPath, path);
  return TRUE;
}

// The modified flag, the path and the folder change only after a successful write, so after a
// failure the edits still count as unsaved. Without an application object the catalogue type is
// written as 0.
BOOLEAN SaveFieldDescription(CPhotometryPane* pane, const char* path) {
  const uint32_t type = appcore::PTAVO ? uint32_t(appcore::PTAVO->settings.Astrometry.CatalogType) : 0;
  if (!WriteFieldDescription(path, &pane->NamedStars, &pane->FieldList, type)) {
    Error("Cannot create file", path);
    return FALSE;
  }
  pane->ListModified = 0;
  CopyUTF8(259, pane->FieldPath, path);
  FolderOf(path);
  return TRUE;
}

namespace {

void Masks(vlist::CList* masks) {
  vdlg::AddFileMask(masks, "TAVO (Photometry) Field Description files (*.qfd)", "*.qfd");
  vdlg::AddFileMask(masks, "All Files (*.*)", "*.*");
}

}  // namespace

// A cancelled dialog leaves the description as it was. The mask list belongs to this function and
// is disposed of before the answer is used.
void OpenFieldDescription(CPhotometryPane* pane) {
  char path[260] = {};
  if (appcore::PTAVO) CopyUTF8(259, path, appcore::PTAVO->settings.Photometry.FieldDescriptionFolder);
  vlist::CList masks;
  Masks(&masks);
  const uint32_t answer = vdlg::GetInFileName(pane, vdlg_::_OpenTitle, 259, path, &masks, nullptr);
  masks.DisposeList();
  if (answer == vdlg::anOK) LoadFieldDescription(pane, path);
}

// Asks for a shown image with an astrometry solution before it offers the dialog; a save to a path
// already known goes straight to SaveFieldDescription.
void SaveFieldDescriptionAs(CPhotometryPane* pane) {
  qimg::CPixels* p = pane->ImageView ? pane->ImageView->Pixels : nullptr;
  if (!p) return Error(kCannotSave, kNoImage);
  if (!Solved(p)) return Error(kCannotSave, kNoAstrometry);
  char path[260] = {};
  if (appcore::PTAVO) CopyUTF8(259, path, appcore::PTAVO->settings.Photometry.FieldDescriptionFolder);
  vlist::CList masks;
  Masks(&masks);
  const uint32_t answer = vdlg::GetOutFileName(pane, vdlg_::_SaveTitle, 259, path, &masks, nullptr, TRUE);
  masks.DisposeList();
  if (answer == vdlg::anOK) SaveFieldDescription(pane, path);
}

// Turns the roles set on the shown image into a new list entry. On success the caller owns it; on
// every refusal *entry stays null and a message has been shown.
BOOLEAN CreateFieldDescriptionElem(CPhotometryPane* pane, CFieldDescriptionElem** entry) {
  *entry = nullptr;
  qimg::CPixels* p = pane->ImageView ? pane->ImageView->Pixels : nullptr;
  const qimg::CPhotometryData* ph = p ? p->Photometry : nullptr;
  if (!ph) return Error(kCannotCreate, kNoImage), FALSE;
  if (!ph->Variable) return Error(kCannotCreate, "Undefined VAR star"), FALSE;
  if (!ph->Variable->Name[0]) return Error(kCannotCreate, "Undefined VAR star name"), FALSE;
  // An entry refers to its stars by name alone, so each star in a role must have one. The array
  // also holds empty slots, which are passed over here.
  for (const qcat::CStarTreeElem* c : ph->Comparison)
    if (c && !c->Name[0]) return Error(kCannotCreate, "Undefined CMPx star name"), FALSE;
  if (!ph->ComparisonCount) return Error(kCannotCreate, "Undefined CMP star"), FALSE;
  if (ph->Check && !ph->Check->Name[0]) return Error(kCannotCreate, "Undefined CHK star name"), FALSE;
  auto* e = new CFieldDescriptionElem;
  CopyUTF8(63, e->Var, ph->Variable->Name);
  e->VarState = fsFound;
  // The matched catalogue star's position is preferred to the measured one.
  const qcat::CStarTreeElem* at = ph->Variable->CatalogStar ? ph->Variable->CatalogStar : ph->Variable;
  e->RA = at->RA;
  e->Dec = at->Dec;
  // Slots keep their numbers: comparisons in slots 0 and 3 fill Cmp[0] and Cmp[3], and the gap
  // between them is not closed.
  for (uint32_t i = 0; i < 10; ++i)
    if (ph->Comparison[i]) {
      CopyUTF8(63, e->Cmp[i], ph->Comparison[i]->Name);
      e->CmpState[i] = fsFound;
    }
  if (ph->Check) {
    CopyUTF8(63, e->Chk, ph->Check->Name);
    e->ChkState = fsFound;
  }
  // The text is built only to learn whether the entry fits on one line of at most 1023 bytes; it
  // is then dropped.
  char value[1024];
  if (!VariablesLine(*e, 1023, value)) {
    delete e;
    return Error(kCannotCreate, "Names too long for one line"), FALSE;
  }
  *entry = e;
  return TRUE;
}

// Copies the sheet's naming record into a new tree element, which the tree holds from then on.
void AddNamedStar(CPhotometryPane* pane, CStarSheet* sheet) {
  auto* n = new CNamedStarTreeElem;
  const TNamingRecord& r = sheet->Naming;
  CopyUTF8(63, n->Name, r.Name);
  n->RA = r.RA;
  n->Dec = r.Dec;
  CopyUTF8(63, n->Designation, r.Designation);
  n->CatalogRA = r.CatalogRA;
  n->CatalogDec = r.CatalogDec;
  pane->NamedStars.Insert(n);
}

// The tree is searched by name, so a temporary key with only Name filled is enough.
void RemoveNamedStar(CPhotometryPane* pane, CStarSheet* sheet) {
  CNamedStarTreeElem key;
  CopyUTF8(63, key.Name, sheet->OldName);
  pane->NamedStars.Delete(&key);
}

// The list commands 16800 to 16810 and the naming events; true when handled.
BOOLEAN FieldCommand(CPhotometryPane* pane, uint32_t code, void* data) {
  // The naming events come with the star sheet in data; the list commands below make no use of
  // data.
  switch (code) {
    case evStarNamed: {
      auto* sheet = static_cast<CStarSheet*>(data);
      AddNamedStar(pane, sheet);
      if (pane->MarkFieldEntries(sheet->Naming.Name, sheet->Naming.RA, sheet->Naming.Dec, fsFound) &&
          pane->FieldSheet)
        pane->FieldSheet->InvalidateView();
      return TRUE;
    }
    case evStarUnnamed: {
      auto* sheet = static_cast<CStarSheet*>(data);
      // -1.0 and 91.0 lie outside the valid ranges and stand for "no position", as in the checks
      // of the plate solution.
      if (pane->MarkFieldEntries(sheet->OldName, -1.0, 91.0, fsUnknown) && pane->FieldSheet)
        pane->FieldSheet->InvalidateView();
      RemoveNamedStar(pane, sheet);
      return TRUE;
    }
    case evNameRefused: {
      auto* sheet = static_cast<CStarSheet*>(data);
      vdlg::DoMessageBox(pane, 0, vdlg::mbOK, 1, 0, "Error", "Star name not allowed:", sheet->Naming.Name,
                         "A name cannot begin with '[' nor hold ';', '=' or control characters.", vstock::piStop);
      return TRUE;
    }
    case evNameTaken: {
      auto* sheet = static_cast<CStarSheet*>(data);
      vdlg::DoMessageBox(pane, 0, vdlg::mbOK, 1, 0, "Error", "Star name already exists:", sheet->Naming.Name,
                         "Use different name or delete existing name.", vstock::piStop);
      return TRUE;
    }
    default:
      break;
  }
  // Codes outside the range are left to the caller. The default case of the next switch depends on
  // this test, because it takes whatever remains for a sort command.
  if (code < cmFieldClear || code > cmFieldSortDec) return FALSE;
  if (pane->Sheet) pane->Sheet->HideCellEditor(FALSE);
  switch (code) {
    case cmFieldClear:
    case cmFieldOpen:
      // Both commands discard the present list, so unsaved changes need a Yes first. A No still
      // counts as handled.
      if (pane->ListModified &&
          !Ask(pane, txt::FieldModified, txt::FieldModified1))
        return TRUE;
      if (code == cmFieldClear) {
        pane->FieldList.DisposeList();
        pane->NamedStars.DisposeTree();
        pane->FieldPath[0] = 0;
      } else {
        // The description is applied whatever the dialog gave; after a cancel or a failed read,
        // the kept one is simply applied again.
        OpenFieldDescription(pane);
        ApplyFieldDescription(pane);
      }
      Repaint(pane);
      return TRUE;
    case cmFieldSave:
      if (pane->FieldPath[0])
        SaveFieldDescription(pane, pane->FieldPath);
      else
        SaveFieldDescriptionAs(pane);
      return TRUE;
    case cmFieldSaveAs:
      SaveFieldDescriptionAs(pane);
      return TRUE;
    case cmFieldAdd:
    case cmFieldInsert:
    case cmFieldOverwrite: {
      CFieldDescriptionElem* e = nullptr;
      // Only a change marks the list modified: a refused entry or a No leaves it.
      if (CreateFieldDescriptionElem(pane, &e)) {
        uint32_t row = SelectedFieldRow(pane);
        CFieldDescriptionElem* at = code == cmFieldAdd ? nullptr : EntryAt(pane, row);
        // Adding always appends, and so do inserting and overwriting when no entry is selected.
        // The row becomes the new count, so that the appended entry gets selected.
        if (!at) {
          pane->FieldList.Append(e);
          row = pane->FieldList.count;
          pane->ListModified = 1;
        } else if (code == cmFieldInsert) {
          // InsertBefore works at the list's own current position, which GetFirst and GetNext
          // move. For row 3 two steps are taken from the first entry; the new entry becomes row 3
          // and the old one row 4.
          pane->FieldList.GetFirst(&at);
          for (uint32_t i = 1; i < row; ++i) pane->FieldList.GetNext(&at);
          pane->FieldList.InsertBefore(e);
          pane->ListModified = 1;
        } else {
          if (Ask(pane, "Are you sure you want to overwrite", "the existing Field Description item?")) {
            // The assignment copies the link as well, which would cut off the rest of the list, so
            // the old link is saved and put back.
            vlist::CListElem* next = at->next;
            *at = *e;
            at->next = next;
            pane->ListModified = 1;
          }
          // The entry was only a source for the copy and is not in the list, so it is freed after
          // a Yes and a No alike.
          delete e;
        }
        SelectFieldRow(pane, row);
      }
      return TRUE;
    }
    case cmFieldDelete: {
      const uint32_t row = SelectedFieldRow(pane);
      if (CFieldDescriptionElem* at = EntryAt(pane, row))
        if (Ask(pane, "Are you sure you want to delete", "the existing Field Description item?")) {
          CFieldDescriptionElem* cur = nullptr;
          // Remove unlinks the list's current element, so the position is first walked to the
          // entry. The entry is freed only after it is out of the list.
          pane->FieldList.GetFirst(&cur);
          while (cur && cur != at) pane->FieldList.GetNext(&cur);
          pane->FieldList.Remove();
          delete at;
          if (pane->FieldSheet) pane->FieldSheet->UpdateTable(1);
          pane->ListModified = 1;
        }
      return TRUE;
    }
    default:
      // The sort key is the distance from cmFieldSortName, so the sort commands must keep
      // consecutive codes. The new order counts as a change to be saved.
      SortFieldDescription(&pane->FieldList, code - cmFieldSortName);
      if (pane->FieldSheet) pane->FieldSheet->UpdateTable(1);
      pane->ListModified = 1;
      return TRUE;
  }
}

}  // namespace qpmtool
