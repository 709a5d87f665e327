// Linked lists whose every operation runs under a (recursive) critical section.
//
// The cursor is shared list state: a thread that iterates or searches and then
// removes holds Enter before its first call and Leave after its last one.
// Until Init (and after Done) a locked list is a plain list.
#pragma once

#include "basetools/vlist.h"

struct CRITICAL_SECTION;

namespace vlist_ex {

class CSynchronizedList : public vlist::CList {
 public:
  CRITICAL_SECTION* section;
  BOOLEAN ownSection;  // the list made the section and deletes it in Done

  CSynchronizedList() : section(nullptr), ownSection(FALSE) {}

  // Null: the list makes its own section. Otherwise it shares the caller's.
  void Init(CRITICAL_SECTION* cs);
  // Releases an own section; the elements are the owner's business.
  void Done();
  void Enter();
  void Leave();

  void Append(vlist::CListElem* e);
  void AppendList(vlist::CList* other);
  void ClearList();
  void DisposeList();
  BOOLEAN Find(vlist::CListElem* e);
  BOOLEAN GetActive(vlist::CListElem** e);
  BOOLEAN GetFirst(vlist::CListElem** e);
  BOOLEAN GetNext(vlist::CListElem** e);
  void InsertBefore(vlist::CListElem* e);
  void Remove();

  VLIST_TYPED_CURSOR_OP(GetFirst, vlist::CListElem)
  VLIST_TYPED_CURSOR_OP(GetNext, vlist::CListElem)
  VLIST_TYPED_CURSOR_OP(GetActive, vlist::CListElem)
};

class CSynchronizedBList : public vlist::CBList {
 public:
  CRITICAL_SECTION* section;
  BOOLEAN ownSection;

  CSynchronizedBList() : section(nullptr), ownSection(FALSE) {}

  void Init(CRITICAL_SECTION* cs);
  void Done();
  void Enter();
  void Leave();

  void Append(vlist::CBListElem* e);
  void AppendList(vlist::CBList* other);
  void ClearList();
  void DisposeList();
  BOOLEAN Find(vlist::CBListElem* e);
  BOOLEAN GetActive(vlist::CBListElem** e);
  BOOLEAN GetFirst(vlist::CBListElem** e);
  BOOLEAN GetNext(vlist::CBListElem** e);
  void InsertBefore(vlist::CBListElem* e);
  void Remove();
  BOOLEAN GetLast(vlist::CBListElem** e);
  BOOLEAN GetPrev(vlist::CBListElem** e);
  void InsertFirst(vlist::CBListElem* e);

  VLIST_TYPED_CURSOR_OP(GetFirst, vlist::CBListElem)
  VLIST_TYPED_CURSOR_OP(GetLast, vlist::CBListElem)
  VLIST_TYPED_CURSOR_OP(GetNext, vlist::CBListElem)
  VLIST_TYPED_CURSOR_OP(GetPrev, vlist::CBListElem)
  VLIST_TYPED_CURSOR_OP(GetActive, vlist::CBListElem)
};

}  // namespace vlist_ex
