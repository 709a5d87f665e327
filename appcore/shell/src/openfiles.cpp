// The recent-files list and its numbered items at the end of the File menu.
#include <cstring>

#include "shell/tavo.h"
#include "runlib/Storage.h"
#include "runlib/Str.h"
#include "views/vmsg_.h"

namespace appcore {

namespace {

vlist::CBList* RecentList() { return PTAVO ? &PTAVO->settings.MRUList : nullptr; }

// As the list's own dispose releases its elements.
void Release(vlist::CBListElem* e) {
  void* whole = dynamic_cast<void*>(e);
  Storage::Free(&whole);
}

}  // namespace

void UpdateMRUList(uint32_t high, const char* path, BOOLEAN add) {
  vlist::CBList* list = RecentList();
  if (!list || !path || !path[0]) return;
  char p[260];
  Str::CopyA(sizeof p - 1, p, high, path);
  for (list->active = list->first; list->active;) {
    auto* e = static_cast<CTextListElem*>(list->active);
    if (strncmp(e->text, p, 259) == 0) {
      list->Remove();
      Release(e);
    } else {
      list->active = e->next;
    }
  }
  if (!add) return;
  while (list->count >= 8) {
    list->active = list->last;
    vlist::CBListElem* e = list->last;
    list->Remove();
    Release(e);
  }
  auto* e = new CTextListElem;
  Str::CopyA(sizeof e->text - 1, e->text, sizeof p - 1, p);
  list->InsertFirst(e);
}

// Numbering twice never doubles the numbers: both the Open command and its
// job put them back after a run.
void AddMRUNumbers() {
  if (vlist::CBList* list = RecentList()) {
    UnnumberRecentFiles(list);
    NumberRecentFiles(list);
  }
}

void RemoveMRUNumbers() {
  if (vlist::CBList* list = RecentList()) UnnumberRecentFiles(list);
}

void CTAVO::MRUFilesToFileMenus() {
  if (!menuBar) return;
  view::TMenuItem* item = nullptr;
  for (uint32_t i = 0; i < menuBar->count; ++i)
    if (menuBar->items[i].id == 0 && menuBar->items[i].subMenu && strcmp(menuBar->items[i].text, vmsg_::_File) == 0)
      item = &menuBar->items[i];
  if (!item) return;
  view::CPopUpMenu* old = item->subMenu;
  view::CPopUpMenu* file = BuildFileMenu();
  uint32_t index = 0;
  for (auto* e = static_cast<CTextListElem*>(settings.MRUList.first); e;
       e = static_cast<CTextListElem*>(e->next), ++index) {
    if (index == 0) file->AddLine();
    file->AddItem(uint32_t(strnlen(e->text, 259)), e->text, 0, "", 0, nullptr, nullptr, cmRecentFile + index);
  }
  file->InitItems();
  item->subMenu = file;
  ++menuBar->changeCount;
  old->Done();
  delete old;
}

}  // namespace appcore
