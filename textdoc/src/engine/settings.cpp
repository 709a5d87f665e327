// Registry settings of the stand-alone editor's view and the recent-files list.
#include <cstdio>
#include <cstring>

#include "basetools/vscan.h"
#include "runlib/Storage.h"
#include "runlib/Str.h"
#include "textdoc/textdoc.h"

namespace textdoc {

namespace {
// Keeps find-window positions, search histories and the recent-files list in the registry under
// the current user, and maintains that list in memory. List entries are stored under one-character
// names, "0" to "9" and then "A" onwards. In memory the recent files carry a number and a blank in
// front, but in the registry they do not. Code that compares or stores these names therefore
// strips the numbers first and adds them again afterwards.
void ValueName(uint32_t i, char name[2]) {
  name[0] = char(i < 10 ? '0' + i : 'A' + (i - 10));
  name[1] = 0;
}

void ReadTextList(vscan::CRegScannerA& reg, const char* sub, vlist::CBList* list, uint32_t count) {
  reg.SetRootSection();
  // Without the section the list in memory stays as it is; it is emptied only once there is
  // something to read from.
  if (!reg.SetSection(Str::LengthA(255, sub), sub)) return;
  list->DisposeList();
  for (uint32_t i = 0; i < count; ++i) {
    char name[2];
    ValueName(i, name);
    // A missing name is skipped, not taken as the end, so entries behind a hole are still read.
    char buf[260];
    // The entries were written with HIGH 259: read them back whole.
    if (!reg.GetKeyStr(1, name, HIGH(buf), buf)) continue;
    CTextListElem* e = new CTextListElem();
    Str::CopyA(HIGH(e->text), e->text, HIGH(buf), buf);
    list->Append(e);
  }
}

void WriteTextList(vscan::CRegScannerA& reg, const char* sub, vlist::CBList* list) {
  // An empty list writes nothing and leaves the stored section alone.
  if (list->Empty()) return;
  uint32_t n = Str::LengthA(255, sub);
  reg.SetRootSection();
  if (!reg.SetSection(n, sub)) {
    reg.SetRootSection();
    reg.CreateSection(n, sub);
    reg.SetRootSection();
    // A new section is selected again from the root, and the list is given up if that fails.
    if (!reg.SetSection(n, sub)) return;
  }
  uint32_t i = 0;
  for (vlist::CBListElem* e = list->first; e; e = e->next, ++i) {
    char name[2];
    ValueName(i, name);
    CTextListElem* t = static_cast<CTextListElem*>(e);
    reg.SetKeyStr(1, name, HIGH(t->text), t->text);
  }
}
}  // namespace

void CTextDoc::ReadSettings() {
  if (!(options & toEditorSettings) || registryPath[0] == 0) return;
  vscan::CRegScannerA reg;
  if (!reg.Init(0, "", HIGH(registryPath), registryPath, HKEY_CURRENT_USER)) {
    reg.Done();
    return;
  }
  int32_t v;
  // The field changes only when the value was read, so a missing value keeps the present position.
  if (reg.GetKeyInt(HIGH("Find Window X"), "Find Window X", &v)) findWindowX = v;
  if (reg.GetKeyInt(HIGH("Find Window Y"), "Find Window Y", &v)) findWindowY = v;
  ReadTextList(reg, "Find Text", &findHistory, HistoryMax);
  ReadTextList(reg, "Replace Text", &replaceHistory, HistoryMax);
  if (options & toRecentFiles) {
    ReadTextList(reg, "MRU Files", &recentFiles, RecentFilesMax);
    AddMRUNumbers();
  }
  reg.Done();
}

void CTextDoc::WriteSettings() {
  if (!(options & toEditorSettings) || registryPath[0] == 0) return;
  vscan::CRegScannerA reg;
  if (!reg.Create(0, "", HIGH(registryPath), registryPath, HKEY_CURRENT_USER)) {
    reg.Done();
    return;
  }
  reg.SetRootSection();
  reg.SetKeyInt(HIGH("Find Window X"), "Find Window X", findWindowX);
  reg.SetKeyInt(HIGH("Find Window Y"), "Find Window Y", findWindowY);
  WriteTextList(reg, "Find Text", &findHistory);
  WriteTextList(reg, "Replace Text", &replaceHistory);
  if (options & toRecentFiles) {
    // The order matters: numbers off, write, numbers on again, so that the registry gets bare
    // names.
    RemoveMRUNumbers();
    WriteTextList(reg, "MRU Files", &recentFiles);
    AddMRUNumbers();
  }
  reg.Done();
}

// Expects bare names; a second run without RemoveMRUNumbers would number them twice.
void CTextDoc::AddMRUNumbers() {
  uint32_t n = 1;
  for (vlist::CBListElem* e = recentFiles.first; e;) {
    CTextListElem* t = static_cast<CTextListElem*>(e);
    // Fetched now because the entry may be freed below.
    vlist::CBListElem* next = e->next;
    char buf[272];
    int prefix = std::snprintf(buf, sizeof(buf), "%u ", n);
    uint32_t length = Str::LengthA(HIGH(t->text), t->text);
    // The number, blank and name may fill the array exactly: with a HIGH of 259, "1 " and 258
    // characters fit, 259 do not.
    if (prefix < 0 || uint64_t(prefix) + length > uint64_t(HIGH(t->text)) + 1) {
      // A name that does not fit with its number is dropped, never cut: a cut
      // name would open another file.
      recentFiles.Find(e);
      recentFiles.Remove();
      Storage::Free(&t);
      e = next;
      continue;
    }
    Str::AppendA(HIGH(buf), buf, HIGH(t->text), t->text);
    Str::CopyA(HIGH(t->text), t->text, HIGH(buf), buf);
    e = next;
    // Counts only the entries that were kept, so the numbers have no holes.
    ++n;
  }
}

// Cuts each entry through its first blank: "2 my notes.txt" becomes "my notes.txt". Run on a bare
// name it would leave "notes.txt", so the list must be numbered.
void CTextDoc::RemoveMRUNumbers() {
  for (vlist::CBListElem* e = recentFiles.first; e; e = e->next) {
    CTextListElem* t = static_cast<CTextListElem*>(e);
    uint32_t p = Str::CharPosA(HIGH(t->text), t->text, ' ');
    if (p != Str::NotFound) Str::DeleteA(HIGH(t->text), t->text, 0, p + 1);
  }
}

// Puts the name at the front: an equal entry is removed, the oldest ones go until there is room
// for one more, and the rest is renumbered.
void CTextDoc::AddRecentFile(uint32_t high, const char* name) {
  if (!(options & toRecentFiles) || Str::LengthA(high, name) == 0) return;
  RemoveMRUNumbers();
  vlist::CBListElem* e = recentFiles.first;
  while (e) {
    vlist::CBListElem* next = e->next;
    CTextListElem* t = static_cast<CTextListElem*>(e);
    if (Str::CompareA(HIGH(t->text), t->text, high, name) == 0) {
      recentFiles.Find(e);
      recentFiles.Remove();
      Storage::Free(&t);
    }
    e = next;
  }
  while (recentFiles.count >= RecentFilesMax) {
    vlist::CBListElem* last = recentFiles.last;
    recentFiles.Find(last);
    recentFiles.Remove();
    Storage::Free(&last);
  }
  CTextListElem* n = new CTextListElem();
  Str::CopyA(HIGH(n->text), n->text, high, name);
  if (recentFiles.first)
    recentFiles.InsertFirst(n);
  else
    recentFiles.Append(n);
  AddMRUNumbers();
  DocRecentChanged();
}

BOOLEAN CTextDoc::DocOpenPath(uint32_t high, const char* path, uint32_t errHigh, char* errText) {
  // A file that fails to load does not enter the list.
  if (!LoadFile(high, path, errHigh, errText)) return 0;
  AddRecentFile(high, path);
  return 1;
}

// Returns 0 only when no entry has this index; a cancelled or failed open also returns 1.
BOOLEAN CTextDoc::OpenRecentFile(uint32_t index) {
  // Unsaved text is settled first; the entry is looked up afterwards.
  if (!docSaved) {
    // Answer 5 gives up, 6 saves first, and other answers go on without saving.
    uint32_t a = DocAsk(akSaveFirst, nullptr, nullptr);
    if (a == 5) return 1;
    // A save that failed or was cancelled keeps the document: do not replace it.
    if (a == 6 && !DocSaveCommand()) return 1;
  }
  vlist::CBListElem* e = recentFiles.first;
  for (uint32_t i = 0; e && i < index; ++i) e = e->next;
  if (!e) return 0;
  // A copy is needed because AddRecentFile frees the matching entry before it copies the name.
  char path[260];
  const char* text = static_cast<CTextListElem*>(e)->text;
  uint32_t p = Str::CharPosA(259, text, ' ');
  if (p != Str::NotFound)
    Str::SliceA(HIGH(path), path, 259, text, p + 1, 10000);
  else
    Str::CopyA(HIGH(path), path, 259, text);
  char err[128];
  err[0] = 0;
  if (DocOpenPath(HIGH(path), path, HIGH(err), err)) {
    DocInvalidateAll();
    return 1;
  }
  DocAsk(akOpenFailed, path, err);
  DocInvalidateAll();
  return 1;
}

}  // namespace textdoc
