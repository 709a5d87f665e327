// The filter configuration window, its filter sheet, the add-camera dialog and
// the registry layout the camera drivers read.
#include "filtcfg.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "basetools/vcom_sys.h"
#include "basetools/vscan.h"
#include "runlib/Str.h"
#include "views/vcore.h"
#include "views/vdlg.h"
#include "views/vfont.h"
#include "views/vmsg_.h"
#include "views/vstock.h"
#include "views/vtool.h"

#ifndef FILTCFG_VERSION
// Fallback text that About shows when the build does not define a version.
#define FILTCFG_VERSION "unknown"
#endif

namespace filtcfg {

// Sits under HKEY_CURRENT_USER and is shared by LoadCameras, SaveCameras and the window placement
// code. The default camera's values lie directly in this key, another camera's in a subkey named
// by its decimal id, and the window rectangle in the subkey "Window".
const char FilterKey[] = "Software\\Quorvane Zuvuzozavov\\Zelto Camera Filters";

namespace {
const char Title[] = "Zelto Camera Filter Configuration";

// Pairs a colour name, as written to the registry, with its value. The low byte is red and the
// third byte blue, so Blue is 0x7F0000 and Red is 0x00007F.
struct TColorName {
  const char* name;
  uint32_t value;
};
// The values are all different, so a value maps back to one name. The cell editor's colour list
// also takes its entries from here, in this order.
const TColorName Colors[16] = {
    {"Black", 0x000000},  {"Blue", 0x7F0000},    {"Green", 0x007F00},   {"Cyan", 0x7F7F00},
    {"Red", 0x00007F},    {"Magenta", 0x7F007F}, {"Yellow", 0x007F7F},  {"LGray", 0xBFBFBF},
    {"DGray", 0x7F7F7F},  {"LBlue", 0xFF0000},   {"LGreen", 0x00FF00},  {"LCyan", 0xFFFF00},
    {"LRed", 0x0000FF},   {"LMagenta", 0xFF00FF}, {"LYellow", 0x00FFFF}, {"White", 0xFFFFFF}};

// Text made only of blanks gives an empty string, because a runs up to b and the second loop then
// stops at once. The casts to unsigned char are needed since isspace is undefined for negative
// char values.
std::string Trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// A whole decimal number (signed when allowed); false for anything else.
bool Decimal(const std::string& s, bool sign, long long* out) {
  if (s.empty()) return false;
  size_t i = 0;
  if (sign && (s[0] == '-' || s[0] == '+')) i = 1;
  // A sign with no digit after it, such as "-", is refused here.
  if (i >= s.size()) return false;
  for (size_t k = i; k < s.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
  // At most 12 digits, leading zeros included, keeps strtoll far from overflow. The result can
  // still exceed 32 bits, so callers check the range themselves.
  if (s.size() - i > 12) return false;
  *out = std::strtoll(s.c_str(), nullptr, 10);
  return true;
}
}  // namespace

// A new filter has an empty name, colour 0 (Black) and offset 0; AddFilter and InsertFilter put it
// in the table in this state for the user to fill in.
CFilterListElem::CFilterListElem() : color(0), offset(0) { name[0] = 0; }

// Starts out as the default camera. LoadCameras keeps the first element like this, while other
// cameras get their id right after construction.
CCameraListElem::CCameraListElem() : id(DefaultCamera), micrometer(0) {}

// Unlinks and frees the filters one at a time from the front. DisposeCameras and DeleteCamera call
// it before they delete the camera itself.
void CCameraListElem::DisposeFilters() {
  while (filters.first) {
    auto* f = static_cast<CFilterListElem*>(filters.first);
    // Remove takes out the active element, so the first one is made active before each call, and
    // it is deleted only once it is off the list.
    filters.active = f;
    filters.Remove();
    delete f;
  }
  filters.ClearList();
}

// Writes the table name of a colour, or its decimal value if it has none: 0x0000FF gives "LRed",
// 0x123456 gives "1193046". ReadColor turns either form back into the same value. high is the last
// index of the caller's buffer, for example 15 for char[16].
void ColorText(uint32_t color, uint32_t high, char* text) {
  for (const TColorName& c : Colors)
    if (c.value == color) {
      Str::CopyA(high, text, 15, c.name);
      return;
    }
  char n[16];
  std::snprintf(n, sizeof n, "%u", color);
  Str::CopyA(high, text, 15, n);
}

// Accepts a decimal number up to 0xFFFFFFFF or a colour name in any letter case, with blanks
// around it ignored. So " lred " and "255" both give 0x0000FF. A null pointer counts as empty
// text.
uint32_t ReadColor(const char* text) {
  const std::string s = Trimmed(text ? text : "");
  long long v;
  if (Decimal(s, false, &v) && v <= 0xFFFFFFFFll) return uint32_t(v);
  std::string up = s;
  for (char& ch : up) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  for (const TColorName& c : Colors) {
    std::string n = c.name;
    for (char& ch : n) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    if (n == up) return c.value;
  }
  // Unknown names, empty text and numbers that are too large end up here as 0, which is also the
  // value of Black.
  return 0;
}

// Builds the registry form "name,colour,offset": a filter named Ha with colour 0x00007F and offset
// -12 becomes "Ha,Red,-12". ParseFilterValue splits at the commas, so the name must not contain
// one.
void FilterValue(const CFilterListElem* f, uint32_t high, char* text) {
  char color[16];
  ColorText(f->color, 15, color);
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s,%s,%d", f->name, color, f->offset);
  Str::CopyA(high, text, 127, buf);
}

// Reverse of FilterValue, tolerant of blanks and missing parts. "A, lred ,+5,x" gives name A,
// colour 0x0000FF and offset 5, and the fourth part is ignored. Plain "A" gives colour 0 and
// offset 0.
void ParseFilterValue(const char* text, CFilterListElem* f) {
  std::string s = text ? text : "";
  std::string items[3];
  int n = 0;
  size_t p = 0;
  // Takes up to three parts. Without a further comma the part runs to the end of the text and the
  // loop stops, leaving the remaining items empty.
  while (n < 3) {
    size_t q = s.find(',', p);
    items[n++] = s.substr(p, q == std::string::npos ? std::string::npos : q - p);
    if (q == std::string::npos) break;
    p = q + 1;
  }
  // Cutting to 31 characters leaves room for the terminating null that the copy below includes.
  const std::string name = Trimmed(items[0]).substr(0, 31);
  std::memcpy(f->name, name.c_str(), name.size() + 1);
  f->color = ReadColor(Trimmed(items[1]).substr(0, 15).c_str());
  long long v = 0;
  // Text that is not a whole number, or one outside the int32 range, becomes 0 instead of being
  // cut down to 32 bits.
  f->offset = Decimal(Trimmed(items[2]), true, &v) && v >= INT32_MIN && v <= INT32_MAX ? int32_t(v) : 0;
}

// Frees the cameras with their filters and leaves an empty list. Pointers to a camera or its
// filter list dangle afterwards, so Reload and Done first detach the sheet from them.
void DisposeCameras(vlist::CList* cameras) {
  while (cameras->first) {
    auto* c = static_cast<CCameraListElem*>(cameras->first);
    cameras->active = c;
    cameras->Remove();
    c->DisposeFilters();
    delete c;
  }
  cameras->ClearList();
}

// Replaces the list with what the registry holds. It works in two passes: the first collects the
// camera ids from the subkey names, the second visits each camera's section and reads its filters.
void LoadCameras(vlist::CList* cameras) {
  DisposeCameras(cameras);
  auto* def = new CCameraListElem;
  cameras->Append(def);
  vscan::CRegScannerA reg;
  if (!reg.Init(0, "", uint32_t(std::strlen(FilterKey)), FilterKey, HKEY_CURRENT_USER)) {
    reg.Done();
    return;
  }
  char name[256];
  for (uint32_t i = 0; reg.EnumKey(sizeof name, name, 1, i); ++i) {
    // Subkeys whose names are not plain decimal ids are passed over, which also keeps the "Window"
    // subkey from being taken for a camera. An id must be below 0xFFFFFFFF.
    if (std::strlen(name) > 15) continue;
    long long id;
    if (!Decimal(name, false, &id) || id > 0xFFFFFFFEll) continue;
    auto* c = new CCameraListElem;
    c->id = uint32_t(id);
    cameras->Append(c);
  }
  for (auto* e = cameras->first; e; e = e->next) {
    auto* c = static_cast<CCameraListElem*>(e);
    // Sections are entered from the root each time, since the previous camera may have left the
    // scanner in its own subkey. The default camera reads its values right there in the root.
    reg.SetRootSection();
    if (c->id != DefaultCamera) {
      char sub[16];
      std::snprintf(sub, sizeof sub, "%u", c->id);
      // A camera whose section cannot be entered stays in the list without filters.
      if (!reg.SetSection(15, sub)) continue;
    }
    BOOLEAN b = 0;
    // A missing value counts as off.
    c->micrometer = reg.GetKeyBool(22, "MicrometerFilterOffset", &b) && b;
    // Filters are values named "1", "2", "3" and so on, and the first missing number ends the
    // list. With "1", "2" and "4" present, "4" is not read. An empty value is skipped without
    // ending the list.
    for (uint32_t n = 1;; ++n) {
      char vn[16], text[80] = "";
      std::snprintf(vn, sizeof vn, "%u", n);
      if (!reg.GetKeyStr(15, vn, 79, text)) break;
      if (!text[0]) continue;
      auto* f = new CFilterListElem;
      ParseFilterValue(text, f);
      c->filters.Append(f);
    }
  }
  reg.Done();
}

namespace {
// Empties a key of its subkeys and values but keeps the key itself. It stops at the first error
// and returns it; SaveCameras then aborts the batch.
LSTATUS DeleteTree(HKEY key) {
  char name[256];
  for (;;) {
    DWORD size = sizeof name;
    // The index stays 0 because each round deletes the entry it found, which moves the next one to
    // the front. Counting upwards would skip entries.
    LSTATUS r = RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) return r;
    HKEY sub;
    if ((r = RegOpenKeyExA(key, name, 0, KEY_ALL_ACCESS, &sub)) != ERROR_SUCCESS) return r;
    // RegDeleteKeyA refuses a key that still has subkeys, so the subkey is emptied first, and its
    // handle is closed before it is deleted.
    r = DeleteTree(sub);
    RegCloseKey(sub);
    if (r != ERROR_SUCCESS) return r;
    if ((r = RegDeleteKeyA(key, name)) != ERROR_SUCCESS) return r;
  }
  for (;;) {
    DWORD size = sizeof name;
    LSTATUS r = RegEnumValueA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (r != ERROR_SUCCESS && r != ERROR_MORE_DATA) return r;
    if ((r = RegDeleteValueA(key, name)) != ERROR_SUCCESS) return r;
  }
}

// Writes one camera's flag and filters into an open key. Filters are numbered from 1 without gaps
// in list order, which is what the loading loop needs to find them all. The first failing write
// ends the loop and is returned.
LSTATUS WriteCamera(HKEY key, CCameraListElem* c) {
  const DWORD mic = c->micrometer ? 1 : 0;
  LSTATUS r = RegSetValueExA(key, "MicrometerFilterOffset", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mic), 4);
  uint32_t n = 1;
  for (auto* e = c->filters.first; e && r == ERROR_SUCCESS; e = e->next, ++n) {
    char vn[16], text[128];
    std::snprintf(vn, sizeof vn, "%u", n);
    // 79 matches the 80-byte buffer LoadCameras reads into. The longest value fits: 31 characters
    // of name, 10 of colour, 11 of offset and two commas make 54.
    FilterValue(static_cast<CFilterListElem*>(e), 79, text);
    r = RegSetValueExA(key, vn, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), DWORD(std::strlen(text) + 1));
  }
  return r;
}
}  // namespace

// Clears the key and writes the whole list anew, so cameras and filters deleted in the window also
// vanish from the registry. The "Window" subkey goes with them; CZeltoFwCf::Done writes it again
// on closing.
LSTATUS SaveCameras(vlist::CList* cameras) {
  // One batch: the drivers see the old filters or the new ones, never a cleared
  // key, and a failure anywhere leaves the store as it was.
  LSTATUS r = WinRegistryBeginBatch();
  if (r != ERROR_SUCCESS) return r;
  HKEY key = nullptr;
  r = RegCreateKeyExA(HKEY_CURRENT_USER, FilterKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (r == ERROR_SUCCESS) r = DeleteTree(key);
  for (auto* e = cameras->first; e && r == ERROR_SUCCESS; e = e->next) {
    auto* c = static_cast<CCameraListElem*>(e);
    if (c->id == DefaultCamera) {
      // The default camera has no subkey, its values go straight into the main key.
      r = WriteCamera(key, c);
      continue;
    }
    char sub[16];
    std::snprintf(sub, sizeof sub, "%u", c->id);
    HKEY k = nullptr;
    r = RegCreateKeyExA(key, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    if (r == ERROR_SUCCESS) {
      r = WriteCamera(k, c);
      RegCloseKey(k);
    }
  }
  // The key is closed on success and on failure alike, before the batch is committed or aborted.
  if (key) RegCloseKey(key);
  if (r != ERROR_SUCCESS) {
    WinRegistryAbortBatch();
    return r;
  }
  return WinRegistryCommitBatch();
}

// ---- the filter sheet ----

CFilterSheet::CFilterSheet() : filters(nullptr), window(nullptr) {}

// Finds a filter by its table row, counted from 1, by walking the list. It also makes the filter
// the list's active element. Returns null for row 0, for a row past the end and when no camera is
// attached.
CFilterListElem* CFilterSheet::Filter(uint32_t row) {
  if (!filters || row == 0) return nullptr;
  uint32_t i = 1;
  for (auto* e = filters->first; e; e = e->next, ++i)
    if (i == row) {
      filters->active = e;
      return static_cast<CFilterListElem*>(e);
    }
  return nullptr;
}

// Passes command 1020, sent when a cell edit changed a filter, on to the main window, which marks
// the configuration as modified. Without a window the event takes the normal path.
void CFilterSheet::ReceiveEvent(vcore::TEvent* e) {
  if ((e->type & vcore::evCommandMask) && e->code == 1020 && window) {
    window->Send(vcore::evCommand, 1020, this);
    StopEvent(e);
    return;
  }
  sheetdoc::CSheetDataView::ReceiveEvent(e);
}

// Nothing to do on notifications: the sheet reads straight from the filter list and keeps no copy
// of its own.
void CFilterSheet::DS_Notify(uint32_t, uint64_t, uint32_t, uint32_t) {}

// With no camera attached the table is empty, which is the state ShowCamera(nullptr) leaves it in.
uint32_t CFilterSheet::DS_ReadRowsCount(uint64_t) { return filters ? filters->count : 0; }

// Supplies the text of a cell: column 1 is the name, 2 the colour, 3 the offset. Row 0 succeeds
// with empty text, as does a detached sheet, while a row past the end of the list returns 0.
BOOLEAN CFilterSheet::DS_ReadDataString(uint64_t, uint32_t row, uint32_t column, uint32_t high, char* text,
                                        uint32_t* attribute, uint32_t* color) {
  *attribute = 0xFFFFFFFFu;
  *color = 0;
  text[0] = 0;
  if (row == 0 || !filters) return 1;
  CFilterListElem* f = Filter(row);
  if (!f) return 0;
  char buf[32];
  switch (column) {
    case 1:
      Str::CopyA(high, text, 31, f->name);
      break;
    case 2:
      ColorText(f->color, 15, buf);
      Str::CopyA(high, text, 15, buf);
      break;
    case 3:
      std::snprintf(buf, sizeof buf, "%d", f->offset);
      Str::CopyA(high, text, 15, buf);
      break;
  }
  return 1;
}

// Makes the editor that fits the column, filled with the current value. The result is 0 with a
// null editor when the row or column does not exist. DS_DoneCellEditor later casts by column
// number, so both methods must agree on the class for each column.
BOOLEAN CFilterSheet::DS_CreateCellEditor(uint64_t, uint32_t row, uint32_t column, view::CView** editor) {
  *editor = nullptr;
  CFilterListElem* f = Filter(row);
  if (!f) return 0;
  vcom::CRect r;
  r.Init(0, 0, 60, 20);
  if (column == 1) {
    auto* ed = new vcont::CEditBox;
    ed->Init(r, 31, f->name);
    // The drivers split the value at commas: a name must not hold one.
    ed->SetRefusedChars(",");
    *editor = ed;
  } else if (column == 2) {
    // The list offers names, but the box is editable and ReadColor also understands a decimal
    // number typed into it.
    auto* cb = new vcont::CComboBox;
    cb->Init(r, 15, vcont::cbTypedNames | vcont::cbEditable);
    for (int i = 0; i < 14; ++i)
      cb->AddItem(15, Colors[i].name, reinterpret_cast<void*>(uintptr_t(Colors[i].value)));
    char t[16];
    // A colour without a name appears as its number, so closing the editor untouched reads back
    // the same colour and counts as no change.
    ColorText(f->color, 15, t);
    cb->SetText(15, t);
    *editor = cb;
  } else if (column == 3) {
    auto* nb = new vcont::CIntegerCountBox;
    nb->Init(r, f->offset, 1, -999999, 999999);
    *editor = nb;
  }
  return *editor != nullptr;
}

// Takes over the editor's value unless cancelled, then disposes of the editor. The disposal also
// happens on cancel and when the row no longer exists. The caller's pointer is cleared first, so
// it does not keep referring to the deleted view.
void CFilterSheet::DS_DoneCellEditor(uint64_t, uint32_t row, uint32_t column, view::CView** editor, BOOLEAN cancel) {
  view::CView* ed = *editor;
  *editor = nullptr;
  if (!ed) return;
  CFilterListElem* f = Filter(row);
  BOOLEAN changed = 0;
  if (f && !cancel) {
    if (column == 1) {
      char t[32];
      static_cast<vcont::CEditBox*>(ed)->GetText(31, t);
      // Whatever the box took in, a comma never reaches the stored name.
      for (char* p = t; *p; ++p)
        if (*p == ',') *p = ' ';
      if (std::strcmp(t, f->name) != 0) {
        std::memcpy(f->name, t, sizeof t);
        changed = 1;
      }
    } else if (column == 2) {
      char t[64];
      static_cast<vcont::CComboBox*>(ed)->GetText(63, t);
      // Text that is neither a known name nor a number turns into colour 0.
      const uint32_t c = ReadColor(t);
      if (c != f->color) {
        f->color = c;
        changed = 1;
      }
    } else if (column == 3) {
      const int32_t v = int32_t(static_cast<vcont::CIntegerCountBox*>(ed)->GetValue());
      if (v != f->offset) {
        f->offset = v;
        changed = 1;
      }
    }
  }
  ed->Done();
  delete ed;
  // Sent only when the stored value really differs, so opening and leaving a cell does not mark
  // the configuration as modified. The editor is gone by then.
  if (changed) Send(vcore::evCommand, 1020, this);
}

// ---- add-camera dialog ----

CAddCameraDialog::CAddCameraDialog() : number(nullptr), label(nullptr) {}

// Releases the children before the base class finishes. The entered number has to be read before
// this call.
void CAddCameraDialog::Done() {
  view::Release(label);
  view::Release(number);
  view::Release(okButton);
  view::Release(cancelButton);
  vwin::COKCancelDialog::Done();
}

// Creates the dialog's controls; it must run before RunModal. The id box starts at 1 and is
// limited to 1 to 9999999, so an id from here stays well within the name length LoadCameras
// accepts for a subkey.
void CAddCameraDialog::Build() {
  vcom::CRect r;
  r.Init(0, 0, 184, 64);
  InitClient(r, 2819, "Add Camera");
  number = new vcont::CCardinalCountBox;
  r.Init(98, 8, 80, 20);
  number->Init(r, 1, 1, 1, 9999999);
  label = new vcont::CSelectableText;
  r.Init(8, 10, 86, 18);
  label->Init(r, 10, "Camera Id:", -1, number);
  Register(label);
  Register(number);
  auto* ok = new vcont::CButton;
  r.Init(8, 32, 80, 24);
  ok->Init(r, view::cmOK, 31, vmsg_::_OK, -1, vcont::bsDefault);
  Register(ok);
  auto* cancel = new vcont::CButton;
  r.Init(96, 32, 80, 24);
  cancel->Init(r, view::cmCancel, 31, vmsg_::_Cancel, -1);
  Register(cancel);
  okButton = ok;
  cancelButton = cancel;
  AdjustRectToSystemDPI();
}

// ---- the main window ----

CZeltoFwCf::CZeltoFwCf()
    : modified(0), cameraList(nullptr), sheet(nullptr), container(nullptr), check(nullptr), shown(nullptr) {}

CCameraListElem* CZeltoFwCf::CameraAt(uint32_t line) {
  uint32_t i = 1;
  for (auto* e = cameras.first; e; e = e->next, ++i)
    if (i == line) return static_cast<CCameraListElem*>(e);
  return nullptr;
}

// Attaches the sheet and check box to a camera, or detaches them when given null. Call it with
// null before freeing the camera on show, since both shown and the sheet's filter pointer refer
// into it.
void CZeltoFwCf::ShowCamera(CCameraListElem* c) {
  // Comes before the switch so that a value still being edited is stored in the filter of the old
  // camera and not in the same row of the new one.
  if (sheet) sheet->HideCellEditor(0);
  shown = c;
  if (!sheet) return;
  sheet->filters = c ? &c->filters : nullptr;
  sheet->UpdateTable(1);
  if (sheet->RowCount() && !sheet->selRow) sheet->SelCellNumber(1, 1);
  sheet->InvalidateView();
  if (check) check->SetCheck(c ? c->micrometer : 0);
}

// Rebuilds the list box from the camera list and shows the first camera. The lines carry camera
// pointers, so this has to follow a reload, which frees the old cameras.
void CZeltoFwCf::FillCameraList() {
  if (!cameraList) return;
  cameraList->Clear();
  for (auto* e = cameras.first; e; e = e->next) {
    auto* c = static_cast<CCameraListElem*>(e);
    char line[32];
    if (c->id == DefaultCamera)
      std::snprintf(line, sizeof line, "<default>");
    else
      std::snprintf(line, sizeof line, "Id: %u", c->id);
    cameraList->AddElem(31, line, nullptr, c);
  }
  cameraList->SetSelected(1);
  ShowCamera(static_cast<CCameraListElem*>(cameras.first));
}

// Does nothing once the interior exists. Build calls it early because it needs the interior's size
// to place the controls, and a later call must not create a second one.
void CZeltoFwCf::CreateInterior() {
  if (interior) return;
  vwin::CWindow::CreateInterior();
}

// Loads the cameras, then sets up the window and its controls. The order matters: the window must
// be initialised before the interior is measured, and the controls must exist before
// FillCameraList fills them.
void CZeltoFwCf::Build() {
  LoadCameras(&cameras);
  modified = 0;
  vcom::CRect r;
  // Default placement, replaced value by value with whatever the "Window" section holds.
  r.Init(100, 100, 560, 280);
  {
    vscan::CRegScannerA reg;
    if (reg.Init(0, "", uint32_t(std::strlen(FilterKey)), FilterKey, HKEY_CURRENT_USER) &&
        reg.SetSection(6, "Window")) {
      int32_t v;
      if (reg.GetKeyInt(4, "XPos", &v)) r.left = v;
      if (reg.GetKeyInt(4, "YPos", &v)) r.top = v;
      // A size of 0 or less would give a window nobody can see or grab.
      if (reg.GetKeyInt(5, "Width", &v) && v > 0) r.width = v;
      if (reg.GetKeyInt(5, "Depth", &v) && v > 0) r.height = v;
    }
    reg.Done();
  }
  auto* menu = new view::CMenuBar;
  struct TItem {
    const char* text;
    uint32_t command;
    int32_t access;
  };
  // Builds one menu whose items send their commands to this window. An item's icon number is its
  // command plus 1, so Reload with command 1001 uses icon 1002; the toolbox follows the same rule.
  auto addMenu = [&](const char* title, std::initializer_list<TItem> items) {
    auto* m = new view::CPopUpMenu;
    for (const TItem& i : items)
      m->AddItem(127, i.text, 0, "", i.access, ProgramIcon(i.command + 1, 16, 0),
                 ProgramIcon(i.command + 1, 16, 1), i.command);
    m->target = this;
    menu->AddMenu(127, title, 0, m);
  };
  addMenu("Configuration", {{"Reload", 1001, 0}, {"Save", 1002, 0}});
  addMenu("Camera", {{"Add camera (ID)", 1003, 0}, {"Delete camera", 1004, 0}});
  addMenu("Filter", {{"Add filter", 1005, 0},
                     {"Insert filter", 1006, 0},
                     {"Delete filter", 1007, 0},
                     {"Move filter Up", 1008, 12},
                     {"Move filter Down", 1009, 12}});
  {
    auto* help = new view::CPopUpMenu;
    help->AddItem(127, "About", 0, "", 0, nullptr, nullptr, 1010);
    help->target = this;
    menu->AddMenu(127, vmsg_::_Help, 0, help);
  }
  menu->target = this;
  auto* box = new vtool::CToolBox;
  vcom::CRect br;
  br.Init(0, 0, 400, 28);
  box->Init(br, 0);
  box->SetTarget(this);
  // 0 stands for a separator. The hints below list the nine buttons in the same order without the
  // separators, so hi advances only when a button is added.
  const uint32_t order[] = {1001, 1002, 0, 1003, 1004, 0, 1005, 1006, 1007, 0, 1008, 1009};
  const char* hints[] = {"Reload", "Save", "Add camera (ID)", "Delete camera", "Add filter",
                         "Insert filter", "Delete filter", "Move filter Up", "Move filter Down"};
  int hi = 0;
  for (uint32_t c : order) {
    if (!c) {
      box->AddSeparator(8);
      continue;
    }
    box->AddButton(c, ProgramIcon(c + 1, 16, 0), ProgramIcon(c + 1, 16, 1), 127, hints[hi++]);
  }
  options |= 0x80000000u;
  Init(r, 0x8000101Fu, Title, menu, box);
  SetWinIcon(ProgramIcon(0, 32, 0), ProgramIcon(0, 16, 0));
  CreateInterior();
  const vcom::CRect in = GetInterior();
  cameraList = new vcont::CListBox;
  r.Init(8, 8, 100, in.height - 16);
  cameraList->Init(r, 0);
  cameraList->align = view::alHeight;
  cameraList->SetReceiver(this);
  Register(cameraList);
  check = new vcont::CCheckBox;
  const int32_t ch = 20;
  r.Init(116, in.height - ch - 8, 240, ch);
  check->Init(r, 63, "Focusing offset in micrometers", -1, 0);
  check->align = view::alBottom;
  check->SetReceiver(this);
  Register(check);
  sheet = new CFilterSheet;
  sheet->window = this;
  // The width leaves out 116 on the left and 8 on the right. The height leaves out the check box
  // of 20 and three gaps of 8: in an interior 200 high the sheet is 156 high and ends at 164, and
  // the check box runs from 172 to 192.
  r.Init(0, 0, in.width - 124, in.height - ch - 24);
  sheet->Init(r, 12, 0, "");
  sheet->AddTable(1, sheetdoc::NoTable, 0, "", nullptr, nullptr, nullptr, 0, 0,
                  sheetdoc::tfNumbered | sheetdoc::tfTitles | sheetdoc::tfSelCell, 0, 0);
  const char* names[] = {"Filter Name", "Filter Color", "Focusing Offset"};
  for (const char* n : names)
    sheet->AddTableColumn(1, uint32_t(std::strlen(n)), n, 4, 0, 60, 120, 2, 0, 31, 0, 0, nullptr, 0);
  sheet->PrepareTable(1);
  container = new vdata::CDataContainer;
  r.Init(116, 8, in.width - 124, in.height - ch - 24);
  container->Init(r, sheet);
  container->align = view::alClient;
  Register(container);
  sheet->ShowTable(1);
  FillCameraList();
}

// Asks first only if there are unsaved changes. Any answer but yes leaves everything as it is.
void CZeltoFwCf::Reload() {
  if (modified &&
      vdlg::DoMessageBox(this, 2, vdlg::mbYesNo, 2, 0, "Configuration changed",
                         "Reloading configuration discards all changes", "performed in the configuration.",
                         "Do you want to continue?", vstock::piQMarkBlue32) != vdlg::anYes)
    return;
  // The sheet must let go of the current camera before LoadCameras frees it.
  ShowCamera(nullptr);
  LoadCameras(&cameras);
  FillCameraList();
  modified = 0;
}

// Saves after confirmation. On failure the reason is shown and modified stays set, so closing
// still warns about the unsaved changes.
void CZeltoFwCf::SaveConfiguration() {
  if (vdlg::DoMessageBox(this, 2, vdlg::mbYesNo, 1, 0, "Save configuration", "Saving of the configuration",
                         "will overwrite the current save.", "Do you want to continue?",
                         vstock::piQMarkBlue32) != vdlg::anYes)
    return;
  const LSTATUS r = SaveCameras(&cameras);
  if (r != ERROR_SUCCESS) {
    char why[256];
    vcom::GetErrorMessageA(uint32_t(r), 255, why);
    vdlg::DoMessageBox(this, 2, vdlg::mbOK, 1, 0, "Save configuration", "The configuration could not be saved:",
                       why, "Nothing was changed; the changes are still here.", vstock::piEMarkRed32);
    return;  // stays modified
  }
  const uint32_t line = cameraList ? cameraList->GetSelected() : 1;
  FillCameraList();
  if (cameraList && line > 1 && line <= cameraList->GetCount()) {
    cameraList->SetSelected(line);
    ShowCamera(CameraAt(line));
  }
  modified = 0;
  vdlg::DoMessageBox(this, 2, vdlg::mbOK, 1, 0, "Configuration Saved",
                     "Please note if there is any running program with a Zelto camera",
                     "connected, the updated filter configuration",
                     "will be used only after the program is restared.", vstock::piInfo32);
}

// Appends to the camera list and the list box together, which keeps line numbers and list
// positions equal. An id occurring twice would make two cameras write to the same registry subkey.
// Selecting a camera already listed does not count as a change.
void CZeltoFwCf::AddCamera(uint32_t id) {
  // A camera is listed once: adding a listed id selects its line.
  uint32_t line = 1;
  for (auto* e = cameras.first; e; e = e->next, ++line)
    if (static_cast<CCameraListElem*>(e)->id == id) {
      cameraList->SetSelected(line);
      ShowCamera(static_cast<CCameraListElem*>(e));
      return;
    }
  auto* c = new CCameraListElem;
  c->id = id;
  cameras.Append(c);
  char text[32];
  std::snprintf(text, sizeof text, "Id: %u", id);
  cameraList->AddElem(31, text, nullptr, c);
  cameraList->SetSelected(cameraList->GetCount());
  ShowCamera(c);
  modified = 1;
}

void CZeltoFwCf::DeleteCamera() {
  const uint32_t line = cameraList->GetSelected();
  if (line == 0) return;
  if (line == 1) {
    vdlg::DoMessageBox(this, 2, vdlg::mbOK, 1, 0, "Delete Camera", "Cannot delete", "<default> camera", nullptr,
                       vstock::piInfo32);
    return;
  }
  if (vdlg::DoMessageBox(this, 2, vdlg::mbYesNo, 2, 0, "Delete Camera", "Are you sure you want to delete",
                         "filter description for the selected camera?", nullptr,
                         vstock::piQMarkBlue32) != vdlg::anYes)
    return;
  CCameraListElem* c = CameraAt(line);
  if (!c) return;
  // Detaches the sheet and stores any open edit before the camera and its filters are freed.
  ShowCamera(nullptr);
  // Find makes the camera the active element, which is the one Remove takes out.
  cameras.Find(c);
  cameras.Remove();
  c->DisposeFilters();
  delete c;
  cameraList->RemoveElem(line);
  // The line at the same place, or the new last one when the last was deleted.
  const uint32_t next = std::min(line, cameraList->GetCount());
  cameraList->SetSelected(next);
  ShowCamera(CameraAt(next));
  modified = 1;
}

// The new filter is last, so its row equals the count. The table is updated first so that the row
// exists when it is selected; column 1 is used if none was selected.
void CZeltoFwCf::AddFilter() {
  if (!shown) return;
  shown->filters.Append(new CFilterListElem);
  sheet->UpdateTable(1);
  sheet->SelCellNumber(shown->filters.count, sheet->selColumn ? sheet->selColumn : 1);
  modified = 1;
}

// Puts an empty filter before the selected one: with row 2 of 3 selected the new filter becomes
// row 2 and the old one row 3. With no selection it goes to the front, and with a selected row
// that has no filter it goes to the end.
void CZeltoFwCf::InsertFilter() {
  modified = 1;
  if (!shown) return;
  auto* f = new CFilterListElem;
  const uint32_t row = sheet->selRow;
  CFilterListElem* at = row ? sheet->Filter(row) : nullptr;
  if (at) {
    shown->filters.Find(at);
    shown->filters.InsertBefore(f);
  } else if (row) {
    shown->filters.Append(f);
  } else {
    shown->filters.InsertFirst(f);
  }
  sheet->UpdateTable(1);
  // Counts the row from the list itself, which covers all three ways of inserting.
  uint32_t newRow = 1;
  for (auto* e = shown->filters.first; e && e != f; e = e->next) ++newRow;
  sheet->SelCellNumber(newRow, sheet->selColumn ? sheet->selColumn : 1);
  sheet->InvalidateView();
}

void CZeltoFwCf::DeleteFilter() {
  modified = 1;
  if (!shown) return;
  const uint32_t row = sheet->selRow;
  CFilterListElem* f = sheet->Filter(row);
  if (!f) return;
  shown->filters.Find(f);
  shown->filters.Remove();
  delete f;
  sheet->UpdateTable(1);
  // The selection stays on the same row, or moves to the new last row if the last filter was
  // deleted. An empty table gets no selection.
  if (sheet->RowCount()) sheet->SelCellNumber(std::min(row, sheet->RowCount()), sheet->selColumn);
  sheet->InvalidateView();
}

// Moves the selected filter one row up (-1) or down (1) by exchanging it with its neighbour. The
// selection follows the moved filter.
void CZeltoFwCf::MoveFilter(int32_t by) {
  modified = 1;
  if (!shown) return;
  const uint32_t row = sheet->selRow;
  const uint32_t rows = shown->filters.count;
  // Stops at both ends of the table. It also keeps row + by from wrapping below 1, as the sum is
  // unsigned.
  if (row == 0 || (by < 0 && row < 2) || (by > 0 && row >= rows)) return;
  CFilterListElem* a = sheet->Filter(row);
  CFilterListElem* b = sheet->Filter(row + by);
  if (!a || !b) return;
  // Only name, colour and offset are exchanged. The elements keep their places and links in the
  // list, so the copy's own link fields must not be written back.
  CFilterListElem tmp = *a;
  std::memcpy(a->name, b->name, sizeof a->name);
  a->color = b->color;
  a->offset = b->offset;
  std::memcpy(b->name, tmp.name, sizeof b->name);
  b->color = tmp.color;
  b->offset = tmp.offset;
  sheet->SelCellNumber(row + by, sheet->selColumn ? sheet->selColumn : 1);
  sheet->InvalidateView();
}

void CZeltoFwCf::About() {
  char version[64];
  std::snprintf(version, sizeof version, "Version: %s", FILTCFG_VERSION);
  vdlg::DoMessageBox(this, 2, vdlg::mbOK, 1, 0, "About configuration tool", Title, version,
                     "Filter names, colours and focusing offsets", ProgramIcon(1001, 40, 0));
}

// Handles the commands of menus and toolbox, the signals of the controls and the close request.
// Handled events are stopped; the rest, including a close that may go ahead, reach the base class.
void CZeltoFwCf::ReceiveEvent(vcore::TEvent* e) {
  const BOOLEAN command = (e->type & vcore::evCommandMask) != 0;
  if (command && !e->stopped) {
    // The window's own commands take the open cell's value over first; the
    // editor's own control events pass by untouched.
    const BOOLEAN own = (e->code >= 1001 && e->code <= 1010) || e->code == view::cmClose ||
                        (e->code == vcont::ceCheckChanged && e->data == check) ||
                        (e->code == vcont::ceSelChanged && e->data == cameraList);
    // Stores the open cell's value before the command acts, so that Save writes it and Delete or
    // Move works on finished data. Command 1020 is not among the window's own, so the change
    // signal sent while an editor closes does not hide the editor again.
    if (sheet && own) sheet->HideCellEditor(0);
    switch (e->code) {
      case view::cmClose:
        if (modified &&
            vdlg::DoMessageBox(this, 2, vdlg::mbYesNo, 2, 0, "Configuration changed",
                               "Do you want to close the Configuration tool",
                               "without saving of the current configuration?", nullptr,
                               vstock::piQMarkBlue32) != vdlg::anYes) {
          StopEvent(e);
          return;
        }
        break;
      case 1001: Reload(); StopEvent(e); return;
      case 1002: SaveConfiguration(); StopEvent(e); return;
      case 1003: {
        auto* d = new CAddCameraDialog;
        d->Build();
        const uint32_t a = d->RunModal(2);
        // The number is read before Done, which releases the box that holds it.
        const uint32_t id = uint32_t(d->number->GetValue());
        d->Done();
        if (a == view::cmOK) AddCamera(id);
        StopEvent(e);
        return;
      }
      case 1004: DeleteCamera(); StopEvent(e); return;
      case 1005: AddFilter(); StopEvent(e); return;
      case 1006: InsertFilter(); StopEvent(e); return;
      case 1007: DeleteFilter(); StopEvent(e); return;
      case 1008: MoveFilter(-1); StopEvent(e); return;
      case 1009: MoveFilter(1); StopEvent(e); return;
      case 1010: About(); StopEvent(e); return;
      // A cell edit changed a filter.
      case 1020: modified = 1; StopEvent(e); return;
      case vcont::ceCheckChanged:
        if (e->data == check) {
          // The check box acts on the shown camera at once; as with cell edits, the registry
          // changes only on saving.
          if (shown) shown->micrometer = check->GetCheck();
          modified = 1;
          StopEvent(e);
          return;
        }
        break;
      case vcont::ceSelChanged:
        if (e->data == cameraList) {
          // With no line selected CameraAt returns null, and the sheet is emptied.
          ShowCamera(CameraAt(cameraList->GetSelected()));
          StopEvent(e);
          return;
        }
        break;
    }
  }
  vwin::CWindow::ReceiveEvent(e);
}

// Cancels an open edit, frees the cameras, stores the window placement and takes the views apart.
// The configuration itself is not saved here; the question about unsaved changes belongs to the
// close command.
void CZeltoFwCf::Done() {
  if (sheet) {
    sheet->HideCellEditor(1);
    // Cleared before the cameras are freed, because the sheet still exists until further down and
    // would otherwise point into a deleted camera.
    sheet->filters = nullptr;
  }
  DisposeCameras(&cameras);
  shown = nullptr;
  vscan::CRegScannerA reg;
  // Creates the key and section if needed: they may not exist yet, and a save during this session
  // has removed the "Window" subkey.
  if (reg.Create(0, "", uint32_t(std::strlen(FilterKey)), FilterKey, HKEY_CURRENT_USER) &&
      reg.CreateSection(6, "Window") && reg.SetSection(6, "Window")) {
    // A maximized or minimized window stores its normal rectangle, so the next start opens with a
    // usable size.
    const vcom::CRect r = (IsMaximized() || IsMinimized()) ? restoreRect : rect;
    reg.SetKeyInt(4, "XPos", r.left);
    reg.SetKeyInt(4, "YPos", r.top);
    reg.SetKeyInt(5, "Width", r.width);
    reg.SetKeyInt(5, "Depth", r.height);
  }
  reg.Done();
  if (container) {
    // The owner drops the container first so that it keeps no pointer to a deleted view. The
    // container, which was set up around the sheet, goes before the sheet.
    if (container->owner) container->owner->Forget(container);
    container->Done();
    delete container;
    container = nullptr;
  }
  if (sheet) {
    sheet->Done();
    delete sheet;
    sheet = nullptr;
  }
  view::Release(cameraList);
  view::Release(check);
  // The bars leave the window before they are released.
  view::CMenuBar* menu = menuBar;
  // Both pointers are saved first, since the two Set calls below detach the bars from the window.
  view::CView* box = toolBox;
  SetToolBox(nullptr);
  SetMenuBar(nullptr);
  view::Release(box);
  if (menu) {
    menu->Done();
    delete menu;
  }
  vwin::CWindow::Done();
}

// Initialises the view modules and creates the background if there is none yet. It belongs before
// BuildMainWindow, which registers the window with that background.
void InitModules() {
  vcore::Init_();
  vgr::Init_();
  view::Init_();
  vtool::Init_();
  vcont::Init_();
  vwin::Init_();
  vdlg::Init_();
  vdata::Init_();
  vstock::Init_();
  sheetdoc::Init_();
  if (!view::PBackground) {
    auto* b = new view::CBackground;
    b->Init();
  }
}

// Builds and shows the main window and hands it to the caller. Values 2 and 6 of showCommand
// minimize it, 3 maximizes it, and others leave it at the placement Build read from the registry.
CZeltoFwCf* BuildMainWindow(int32_t showCommand) {
  auto* w = new CZeltoFwCf;
  w->Build();
  if (view::PBackground) view::PBackground->Register(w);
  w->Select();
  w->Show();
  if (showCommand == 2 || showCommand == 6)
    w->Minimize();
  else if (showCommand == 3)
    w->Maximize();
  return w;
}

}  // namespace filtcfg
