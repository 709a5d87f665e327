#include "basetools/vlist.h"

namespace vlist {

namespace {

// The whole object goes back to the heap, also when the list element is not
// the first base of its most derived class. No destructor, no Done.
template <class E>
void ReleaseElement(E* e) {
  void* whole = dynamic_cast<void*>(e);
  Storage::Free(&whole);
}

}  // namespace

void CListElem::__virtual() {}
void CBListElem::__virtual() {}
void CList::__virtual() {}
void CBList::__virtual() {}

// ---- CList ----

void CList::Append(CListElem* e) {
  if (!e) return;
  e->next = nullptr;
  if (last)
    last->next = e;
  else
    first = e;
  last = e;
  active = e;
  ++count;
}

void CList::AppendList(CList* other) {
  if (!other || !other->first) return;
  if (last)
    last->next = other->first;
  else
    first = other->first;
  last = other->last;
  active = other->last;
  count += other->count;
}

void CList::InsertBefore(CListElem* e) {
  if (!e) return;
  if (!active) {
    Append(e);
    return;
  }
  e->next = active;
  if (active == first) {
    first = e;
  } else {
    CListElem* p = first;
    while (p->next != active) p = p->next;
    p->next = e;
  }
  active = e;
  ++count;
}

void CList::Remove() {
  if (!active) return;
  CListElem* e = active;
  CListElem* pred = nullptr;
  if (e == first) {
    first = e->next;
  } else {
    pred = first;
    while (pred->next != e) pred = pred->next;
    pred->next = e->next;
  }
  if (e == last) last = pred;
  active = e->next;
  --count;
}

BOOLEAN CList::Find(CListElem* e) {
  for (active = first; active; active = active->next)
    if (active == e) return TRUE;
  return FALSE;
}

BOOLEAN CList::GetFirst(CListElem** e) {
  active = first;
  if (!active) return FALSE;
  *e = active;
  return TRUE;
}

BOOLEAN CList::GetNext(CListElem** e) {
  if (active && active->next) {
    active = active->next;
    *e = active;
    return TRUE;
  }
  active = nullptr;
  return FALSE;
}

BOOLEAN CList::GetActive(CListElem** e) {
  if (!active) return FALSE;
  *e = active;
  return TRUE;
}

BOOLEAN CList::Empty() { return first == nullptr; }

void CList::ClearList() {
  first = last = active = nullptr;
  count = 0;
}

void CList::DisposeList() {
  active = first;
  while (active) {
    CListElem* e = active;
    active = e->next;
    ReleaseElement(e);
  }
  ClearList();
}

// ---- CBList ----

void CBList::Append(CBListElem* e) {
  if (!e) return;
  e->next = nullptr;
  e->prev = last;
  if (last)
    last->next = e;
  else
    first = e;
  last = e;
  active = e;
  ++count;
}

void CBList::AppendList(CBList* other) {
  if (!other || !other->first) return;
  other->first->prev = last;
  if (last)
    last->next = other->first;
  else
    first = other->first;
  last = other->last;
  active = other->last;
  count += other->count;
}

void CBList::InsertBefore(CBListElem* e) {
  if (!e) return;
  if (!active) {
    Append(e);
    return;
  }
  CBListElem* pred = (active == first) ? nullptr : active->prev;
  e->next = active;
  e->prev = pred;
  active->prev = e;
  if (pred)
    pred->next = e;
  else
    first = e;
  active = e;
  ++count;
}

void CBList::InsertFirst(CBListElem* e) {
  active = first;
  InsertBefore(e);
}

void CBList::Remove() {
  if (!active) return;
  CBListElem* e = active;
  CBListElem* pred = (e == first) ? nullptr : e->prev;
  if (pred)
    pred->next = e->next;
  else
    first = e->next;
  if (e->next)
    e->next->prev = pred;
  else
    last = pred;
  active = e->next;
  --count;
}

BOOLEAN CBList::Find(CBListElem* e) {
  for (active = first; active; active = active->next)
    if (active == e) return TRUE;
  return FALSE;
}

BOOLEAN CBList::GetFirst(CBListElem** e) {
  active = first;
  if (!active) return FALSE;
  *e = active;
  return TRUE;
}

BOOLEAN CBList::GetLast(CBListElem** e) {
  active = last;
  if (!active) return FALSE;
  *e = active;
  return TRUE;
}

BOOLEAN CBList::GetNext(CBListElem** e) {
  if (active && active->next) {
    active = active->next;
    *e = active;
    return TRUE;
  }
  active = nullptr;
  return FALSE;
}

BOOLEAN CBList::GetPrev(CBListElem** e) {
  if (active && active != first && active->prev) {
    active = active->prev;
    *e = active;
    return TRUE;
  }
  active = nullptr;
  return FALSE;
}

BOOLEAN CBList::GetActive(CBListElem** e) {
  if (!active) return FALSE;
  *e = active;
  return TRUE;
}

BOOLEAN CBList::Empty() { return first == nullptr; }

void CBList::ClearList() {
  first = last = active = nullptr;
  count = 0;
}

void CBList::DisposeList() {
  active = first;
  while (active) {
    CBListElem* e = active;
    active = e->next;
    ReleaseElement(e);
  }
  ClearList();
}

}  // namespace vlist
