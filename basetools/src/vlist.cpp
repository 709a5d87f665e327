/*
 * Links caller-made elements into singly or doubly linked lists without allocating anything, since
 * the links sit in the elements. Each list keeps a cursor, active, which the Get and Find methods
 * set and at which InsertBefore and Remove work. An element can therefore be in one list at a
 * time, and stays the caller's to free unless DisposeList is used.
 */
#include "basetools/vlist.h"

namespace vlist {

namespace {

// The whole object goes back to the heap, also when the list element is not
// the first base of its most derived class. No destructor, no Done.
template <class E>
void ReleaseElement(E* e) {
  // dynamic_cast to void* yields the start of the complete object, which is the address the heap
  // needs.
  void* whole = dynamic_cast<void*>(e);
  Storage::Free(&whole);
}

// The cursor operations the singly and the doubly linked list share.
template <class L, class E>
BOOLEAN FindIn(L* l, E* e) {
  // Compares addresses, not contents. The cursor ends on e, or nowhere when e is not in the list.
  for (l->active = l->first; l->active; l->active = l->active->next)
    if (l->active == e) return TRUE;
  return FALSE;
}

// Puts the cursor on `at` (null: no cursor) and hands it out.
template <class E>
BOOLEAN CursorAt(E*& active, E* at, E** e) {
  // The cursor moves even on failure; *e is then left untouched.
  active = at;
  if (!active) return FALSE;
  *e = active;
  return TRUE;
}

// Links the chain head..tail of n elements behind the last element; the
// cursor goes to tail.
template <class L, class E>
void LinkAtEnd(L* l, E* head, E* tail, uint32_t n) {
  if (l->last)
    l->last->next = head;
  else
    l->first = head;
  l->last = tail;
  l->active = tail;
  l->count += n;
}

template <class L>
void ClearIn(L* l) {
  // Forgets the elements without freeing them or resetting their links.
  l->first = l->last = l->active = nullptr;
  l->count = 0;
}

template <class L>
void DisposeIn(L* l) {
  l->active = l->first;
  while (l->active) {
    auto* e = l->active;
    // The link must be read before the element holding it is released.
    l->active = e->next;
    ReleaseElement(e);
  }
  ClearIn(l);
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
  LinkAtEnd(this, e, e, 1);
}

void CList::AppendList(CList* other) {
  if (!other || !other->first) return;
  // The other list keeps its pointers to the same elements, so only one of the two may dispose of
  // them. It must not be this list, as the chain would become a ring.
  LinkAtEnd(this, other->first, other->last, other->count);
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
    // There are no back links, so the predecessor is found by walking from the front.
    CListElem* p = first;
    while (p->next != active) p = p->next;
    p->next = e;
  }
  // The cursor goes to the new element, so inserting A and then B before X gives B, A, X.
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
  // pred is null when the only element goes, which leaves last null too.
  if (e == last) last = pred;
  // The successor becomes current, so repeated calls remove a run of elements; after the last one
  // there is no cursor.
  active = e->next;
  --count;
}

BOOLEAN CList::Find(CListElem* e) { return FindIn(this, e); }

BOOLEAN CList::GetFirst(CListElem** e) { return CursorAt(active, first, e); }

// Without a cursor this fails and does not start again at the front.
BOOLEAN CList::GetNext(CListElem** e) { return CursorAt(active, active ? active->next : nullptr, e); }

BOOLEAN CList::GetActive(CListElem** e) { return CursorAt(active, active, e); }

BOOLEAN CList::Empty() { return first == nullptr; }

void CList::ClearList() { ClearIn(this); }

void CList::DisposeList() { DisposeIn(this); }

// ---- CBList ----

void CBList::Append(CBListElem* e) {
  if (!e) return;
  e->next = nullptr;
  // Must precede LinkAtEnd, which moves last on to e.
  e->prev = last;
  LinkAtEnd(this, e, e, 1);
}

void CBList::AppendList(CBList* other) {
  if (!other || !other->first) return;
  other->first->prev = last;
  LinkAtEnd(this, other->first, other->last, other->count);
}

void CBList::InsertBefore(CBListElem* e) {
  if (!e) return;
  if (!active) {
    Append(e);
    return;
  }
  // The front is recognised by first, so the first element's prev is not relied on.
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
  // In an empty list this leaves no cursor, and InsertBefore then appends.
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

BOOLEAN CBList::Find(CBListElem* e) { return FindIn(this, e); }

BOOLEAN CBList::GetFirst(CBListElem** e) { return CursorAt(active, first, e); }

BOOLEAN CBList::GetLast(CBListElem** e) { return CursorAt(active, last, e); }

BOOLEAN CBList::GetNext(CBListElem** e) { return CursorAt(active, active ? active->next : nullptr, e); }

BOOLEAN CBList::GetPrev(CBListElem** e) {
  // Stepping back from the first element drops the cursor.
  return CursorAt(active, active && active != first ? active->prev : nullptr, e);
}

BOOLEAN CBList::GetActive(CBListElem** e) { return CursorAt(active, active, e); }

BOOLEAN CBList::Empty() { return first == nullptr; }

void CBList::ClearList() { ClearIn(this); }

void CBList::DisposeList() { DisposeIn(this); }

}  // namespace vlist
