#include "basetools/vlist_ex.h"

#include "runlib/Storage.h"
#include "win/sync.h"

namespace vlist_ex {

namespace {

// Holds the section (if any) for the lifetime of one wrapped call.
class CLock {
 public:
  explicit CLock(CRITICAL_SECTION* cs) : cs_(cs) {
    if (cs_) EnterCriticalSection(cs_);
  }
  ~CLock() {
    if (cs_) LeaveCriticalSection(cs_);
  }
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;

 private:
  CRITICAL_SECTION* cs_;
};

void InitSection(CRITICAL_SECTION* cs, CRITICAL_SECTION** section, BOOLEAN* own) {
  if (cs) {
    *section = cs;
    *own = FALSE;
    return;
  }
  CRITICAL_SECTION* s = nullptr;
  Storage::Allocate(&s, sizeof(CRITICAL_SECTION));
  InitializeCriticalSection(s);
  *section = s;
  *own = TRUE;
}

void DoneSection(CRITICAL_SECTION** section, BOOLEAN* own) {
  if (*own && *section) {
    DeleteCriticalSection(*section);
    Storage::Free(section);
  }
  *own = FALSE;
  *section = nullptr;
}

}  // namespace

// ---- CSynchronizedList ----

void CSynchronizedList::Init(CRITICAL_SECTION* cs) { InitSection(cs, &section, &ownSection); }
void CSynchronizedList::Done() { DoneSection(&section, &ownSection); }
void CSynchronizedList::Enter() {
  if (section) EnterCriticalSection(section);
}
void CSynchronizedList::Leave() {
  if (section) LeaveCriticalSection(section);
}

void CSynchronizedList::Append(vlist::CListElem* e) {
  CLock l(section);
  CList::Append(e);
}
void CSynchronizedList::AppendList(vlist::CList* other) {
  CLock l(section);
  CList::AppendList(other);
}
void CSynchronizedList::ClearList() {
  CLock l(section);
  CList::ClearList();
}
void CSynchronizedList::DisposeList() {
  CLock l(section);
  CList::DisposeList();
}
BOOLEAN CSynchronizedList::Find(vlist::CListElem* e) {
  CLock l(section);
  return CList::Find(e);
}
BOOLEAN CSynchronizedList::GetActive(vlist::CListElem** e) {
  CLock l(section);
  return CList::GetActive(e);
}
BOOLEAN CSynchronizedList::GetFirst(vlist::CListElem** e) {
  CLock l(section);
  return CList::GetFirst(e);
}
BOOLEAN CSynchronizedList::GetNext(vlist::CListElem** e) {
  CLock l(section);
  return CList::GetNext(e);
}
void CSynchronizedList::InsertBefore(vlist::CListElem* e) {
  CLock l(section);
  CList::InsertBefore(e);
}
void CSynchronizedList::Remove() {
  CLock l(section);
  CList::Remove();
}

// ---- CSynchronizedBList ----

void CSynchronizedBList::Init(CRITICAL_SECTION* cs) { InitSection(cs, &section, &ownSection); }
void CSynchronizedBList::Done() { DoneSection(&section, &ownSection); }
void CSynchronizedBList::Enter() {
  if (section) EnterCriticalSection(section);
}
void CSynchronizedBList::Leave() {
  if (section) LeaveCriticalSection(section);
}

void CSynchronizedBList::Append(vlist::CBListElem* e) {
  CLock l(section);
  CBList::Append(e);
}
void CSynchronizedBList::AppendList(vlist::CBList* other) {
  CLock l(section);
  CBList::AppendList(other);
}
void CSynchronizedBList::ClearList() {
  CLock l(section);
  CBList::ClearList();
}
void CSynchronizedBList::DisposeList() {
  CLock l(section);
  CBList::DisposeList();
}
BOOLEAN CSynchronizedBList::Find(vlist::CBListElem* e) {
  CLock l(section);
  return CBList::Find(e);
}
BOOLEAN CSynchronizedBList::GetActive(vlist::CBListElem** e) {
  CLock l(section);
  return CBList::GetActive(e);
}
BOOLEAN CSynchronizedBList::GetFirst(vlist::CBListElem** e) {
  CLock l(section);
  return CBList::GetFirst(e);
}
BOOLEAN CSynchronizedBList::GetNext(vlist::CBListElem** e) {
  CLock l(section);
  return CBList::GetNext(e);
}
void CSynchronizedBList::InsertBefore(vlist::CBListElem* e) {
  CLock l(section);
  CBList::InsertBefore(e);
}
void CSynchronizedBList::Remove() {
  CLock l(section);
  CBList::Remove();
}
BOOLEAN CSynchronizedBList::GetLast(vlist::CBListElem** e) {
  CLock l(section);
  return CBList::GetLast(e);
}
BOOLEAN CSynchronizedBList::GetPrev(vlist::CBListElem** e) {
  CLock l(section);
  return CBList::GetPrev(e);
}
void CSynchronizedBList::InsertFirst(vlist::CBListElem* e) {
  CLock l(section);
  CBList::InsertFirst(e);
}

}  // namespace vlist_ex
