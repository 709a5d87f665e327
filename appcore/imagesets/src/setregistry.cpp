// The application object's set list: numbering, lookup, the combo box of sets
// and the making of set windows.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "shell/setlist.h"
#include "shell/tavo.h"
#include "imagesets/imageset.h"
#include "win/wingeom.h"
#include "views/vlayout.h"

namespace appcore {

namespace {
// Sets register from the GUI thread, but the list is read by job threads too.
std::recursive_mutex setLock;

CImageSetListElem* FindElem(vlist::CList* list, qimgset::CImageSet* set) {
  CImageSetListElem* e = nullptr;
  for (bool more = list->GetFirst(&e); more; more = list->GetNext(&e))
    if (e->Set == set) return e;
  return nullptr;
}
}  // namespace

void CTAVO::RegisterSet(qimgset::CImageSet* set) {
  if (!set) return;
  {
    std::lock_guard<std::recursive_mutex> hold(setLock);
    if (FindElem(&imageSets, set)) return;  // once only
    uint32_t number = 1;
    for (bool taken = true; taken; ) {
      taken = false;
      CImageSetListElem* e = nullptr;
      for (bool more = imageSets.GetFirst(&e); more; more = imageSets.GetNext(&e))
        if (e->Set->SetNumber == number) {
          ++number;
          taken = true;
          break;
        }
    }
    set->SetNumber = number;
    imageSets.Append(new CImageSetListElem(set));
  }
  BroadcastNotification(set, ntSetRegistered);
}

void CTAVO::ForgetSet(qimgset::CImageSet* set) {
  CImageSetListElem* e;
  {
    std::lock_guard<std::recursive_mutex> hold(setLock);
    e = FindElem(&imageSets, set);
    if (e) {
      imageSets.Find(e);
      imageSets.Remove();
    }
  }
  delete e;
  // Announced in every case: whoever held the set lets go of it.
  BroadcastNotification(set, ntSetForgotten);
}

BOOLEAN CTAVO::FillSets(vcont::CComboBox* box) {
  char old[260] = "";
  if (box->GetSelIndex()) std::snprintf(old, sizeof old, "%s", box->GetItemText(box->GetSelIndex()));
  box->Clear();
  std::lock_guard<std::recursive_mutex> hold(setLock);
  CImageSetListElem* e = nullptr;
  for (bool more = imageSets.GetFirst(&e); more; more = imageSets.GetNext(&e)) {
    char name[260];
    e->Set->GetName(sizeof name - 1, name);
    box->AddItem(uint32_t(std::strlen(name)), name, e->Set);
  }
  if (!box->GetCount()) return FALSE;
  // The old selection again when it is still there; else nothing selected.
  if (const uint32_t at = old[0] ? box->FindItem(old) : 0) box->SetSelIndex(at);
  box->InvalidateView();
  return TRUE;
}

qimgset::CImageSet* CTAVO::FindSet(uint32_t high, const char* name, BOOLEAN withoutToolBarOnly) {
  const size_t n = strnlen(name, high < 259 ? high : 259);
  std::lock_guard<std::recursive_mutex> hold(setLock);
  CImageSetListElem* e = nullptr;
  for (bool more = imageSets.GetFirst(&e); more; more = imageSets.GetNext(&e)) {
    if (withoutToolBarOnly && !e->Set->WithoutToolBar) continue;
    char own[260];
    e->Set->GetName(sizeof own - 1, own);
    if (std::strlen(own) == n && std::memcmp(own, name, n) == 0) return e->Set;
  }
  return nullptr;
}

qimgset::CSetWindow* CTAVO::NewSetWindow(BOOLEAN withoutToolBar) {
  auto* w = new qimgset::CSetWindow;
  w->WithoutToolBar = withoutToolBar ? 1 : 0;
  vcom::CRect r;
  r.Init(cascadeX, cascadeY, vlayout::ScaleX(256), vlayout::ScaleY(320));
  cascadeX += 20;
  cascadeY += 20;
  if (cascadeX > 100) cascadeX = 0;
  if (cascadeY > 100) cascadeY = 0;
  w->Init(r);
  return w;
}

void CTAVO::RegisterSetWindow(qimgset::CSetWindow* window) {
  if (!window) return;
  // Inside the main window when it is up, else (and in the tabbed image mode,
  // whose strip holds images only) a window of its own.
  if (interior && peerMade && !settings.Main.ShowTabs)
    Register(window);
  else if (view::PBackground)
    view::PBackground->Register(window);
  window->Select();
  window->Show();
}

}  // namespace appcore
