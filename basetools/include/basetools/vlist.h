// Intrusive singly and doubly linked lists with a built-in cursor.
//
// The lists never own their elements: they link objects the caller made and
// release them only in DisposeList (Storage::Free, no destructor, no Done).
// Out parameters are written only on a TRUE result.
#pragma once

#include <cstdint>

#include "basetools/CLASS.h"
#include "win/base.h"

// Typed forms of the cursor operations, so that a caller's derived element
// pointer can be passed directly: list.GetFirst(&myElem).
#define VLIST_TYPED_CURSOR_OP(Name, Elem)          \
  template <class T>                               \
  BOOLEAN Name(T** e) {                            \
    Elem* p = nullptr;                             \
    if (!Name(&p)) return FALSE;                   \
    *e = static_cast<T*>(p);                       \
    return TRUE;                                   \
  }

namespace vlist {

class CListElem : public CLASS, public CStorageObject {
 public:
  CListElem* next;

  CListElem() : next(nullptr) {}
  virtual void __virtual();
};

class CBListElem : public CLASS, public CStorageObject {
 public:
  CBListElem* next;
  CBListElem* prev;

  CBListElem() : next(nullptr), prev(nullptr) {}
  virtual void __virtual();
};

class CList : public CLASS {
 public:
  CListElem* first;
  CListElem* last;
  CListElem* active;  // the cursor: null or a linked element
  uint32_t count;

  CList() : first(nullptr), last(nullptr), active(nullptr), count(0) {}
  virtual void __virtual();

  void Append(CListElem* e);
  void AppendList(CList* other);
  // Before the cursor; without a cursor at the end. The cursor moves to e.
  void InsertBefore(CListElem* e);
  // Unlinks the cursor element; the cursor moves to its follower.
  void Remove();
  BOOLEAN Find(CListElem* e);
  BOOLEAN GetFirst(CListElem** e);
  BOOLEAN GetNext(CListElem** e);
  BOOLEAN GetActive(CListElem** e);
  BOOLEAN Empty();
  void ClearList();
  void DisposeList();

  VLIST_TYPED_CURSOR_OP(GetFirst, CListElem)
  VLIST_TYPED_CURSOR_OP(GetNext, CListElem)
  VLIST_TYPED_CURSOR_OP(GetActive, CListElem)
};

class CBList : public CLASS {
 public:
  CBListElem* first;
  CBListElem* last;
  CBListElem* active;
  uint32_t count;

  CBList() : first(nullptr), last(nullptr), active(nullptr), count(0) {}
  virtual void __virtual();

  void Append(CBListElem* e);
  void AppendList(CBList* other);
  void InsertBefore(CBListElem* e);
  void InsertFirst(CBListElem* e);
  void Remove();
  BOOLEAN Find(CBListElem* e);
  BOOLEAN GetFirst(CBListElem** e);
  BOOLEAN GetLast(CBListElem** e);
  BOOLEAN GetNext(CBListElem** e);
  BOOLEAN GetPrev(CBListElem** e);
  BOOLEAN GetActive(CBListElem** e);
  BOOLEAN Empty();
  void ClearList();
  void DisposeList();

  VLIST_TYPED_CURSOR_OP(GetFirst, CBListElem)
  VLIST_TYPED_CURSOR_OP(GetLast, CBListElem)
  VLIST_TYPED_CURSOR_OP(GetNext, CBListElem)
  VLIST_TYPED_CURSOR_OP(GetPrev, CBListElem)
  VLIST_TYPED_CURSOR_OP(GetActive, CBListElem)
};

}  // namespace vlist
