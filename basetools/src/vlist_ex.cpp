/*
 * Lets several threads share one list by taking a lock around the operations of the base classes
 * CList and CBList. Init passes the caller's critical section and the members section and
 * ownSection to InitSection, and Done passes the same two members to DoneSection, so Init comes
 * before the first use and Done after the last. Each forwarding method builds a CLock on section
 * before it calls the base method. Enter and Leave open the same section to callers that need
 * several calls to act as one.
 */
#include "basetools/vlist_ex.h"

#include "vsection_impl.h"

namespace vlist_ex {

using vsection::CLock;
using vsection::DoneSection;
using vsection::InitSection;

// ---- CSynchronizedList ----

void CSynchronizedList::Init(CRITICAL_SECTION* cs) { InitSection(cs, &section, &ownSection); }
void CSynchronizedList::Done() { DoneSection(&section, &ownSection); }
// Holds the list across several calls, such as a GetFirst and GetNext walk, which would otherwise
// take the lock afresh at each step. The owning thread can enter a critical section again, so the
// list's own methods still work in between.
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
// Locks this list's section; other is a plain CList for which no lock is taken here.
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
// Does nothing while section is null, as does Leave, so a pair stays balanced if section does not
// change in between.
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
