// Locked AVL trees: every wrapped operation holds the (recursive) section, so
// a wrapped Delete may re-enter it through the virtual Remove.
#include "basetools/vtree_ex.h"

#include "vsection_impl.h"

namespace vtree_ex {

using vtree::CAVLTree;
using vtree::CAVLTree2;
using vtree::CAVLTreeElem;
using vtree::CAVLTreeElem2;

using vsection::CLock;
using vsection::DoneSection;
using vsection::InitSection;

// ---- CSynchronizedTree ----

void CSynchronizedTree::Init(CRITICAL_SECTION* cs) { InitSection(cs, &section, &ownSection); }
// Has to follow the last wrapped call, Enter or Leave, because they all work on the section that
// ends here.
void CSynchronizedTree::Done() { DoneSection(&section, &ownSection); }
// Lets a caller hold the tree over several calls. Wrapped methods then take the section again on
// the same thread, which a critical section permits, while other threads wait for the matching
// Leave.
void CSynchronizedTree::Enter() {
  if (section) EnterCriticalSection(section);
}
// Must run on the thread that called Enter, once per Enter. Each tests the pointer for itself, so
// section must not change in between: an Enter skipped on null, then a Leave on a real section,
// would release one never entered.
void CSynchronizedTree::Leave() {
  if (section) LeaveCriticalSection(section);
}

BOOLEAN CSynchronizedTree::Delete(CAVLTreeElem* key) {
  CLock l(section);
  // The class qualifier switches off virtual dispatch; a plain Delete(key) would call this
  // override again and recurse without end. The lock object lives until the closing brace, so the
  // base call finishes before the section is released.
  return CAVLTree::Delete(key);
}
BOOLEAN CSynchronizedTree::Remove(CAVLTreeElem* key, CAVLTreeElem** e) {
  CLock l(section);
  return CAVLTree::Remove(key, e);
}
BOOLEAN CSynchronizedTree::Insert(CAVLTreeElem* e) {
  CLock l(section);
  return CAVLTree::Insert(e);
}
// The section is released on return, so the element handed out through e is no longer guarded. If
// other threads may remove it, call Enter before the search and Leave after the last use.
BOOLEAN CSynchronizedTree::Search(CAVLTreeElem* key, CAVLTreeElem** e) {
  CLock l(section);
  return CAVLTree::Search(key, e);
}
BOOLEAN CSynchronizedTree::GetElemOfOrder(uint32_t order, CAVLTreeElem** e) {
  CLock l(section);
  return CAVLTree::GetElemOfOrder(order, e);
}
BOOLEAN CSynchronizedTree::GetPrevElem(CAVLTreeElem* e, CAVLTreeElem** prev) {
  CLock l(section);
  return CAVLTree::GetPrevElem(e, prev);
}
// Each step locks separately. A walk that starts with GetFirst needs Enter around the whole loop,
// or another thread can change the tree between two steps.
BOOLEAN CSynchronizedTree::GetNextElem(CAVLTreeElem* e, CAVLTreeElem** next) {
  CLock l(section);
  return CAVLTree::GetNextElem(e, next);
}
BOOLEAN CSynchronizedTree::GetFirst(CAVLTreeElem** e) {
  CLock l(section);
  return CAVLTree::GetFirst(e);
}
BOOLEAN CSynchronizedTree::GetLast(CAVLTreeElem** e) {
  CLock l(section);
  return CAVLTree::GetLast(e);
}
// One hold covers the whole disposal, so wrapped calls of other threads run entirely before or
// after it.
void CSynchronizedTree::DisposeTree() {
  CLock l(section);
  CAVLTree::DisposeTree();
}

// ---- CSynchronizedTree2 ----

void CSynchronizedTree2::Init(CRITICAL_SECTION* cs) { InitSection(cs, &section, &ownSection); }
void CSynchronizedTree2::Done() { DoneSection(&section, &ownSection); }
void CSynchronizedTree2::Enter() {
  if (section) EnterCriticalSection(section);
}
void CSynchronizedTree2::Leave() {
  if (section) LeaveCriticalSection(section);
}

// Methods ending in 1 and in 2 take the same section, so a Delete1 on one thread also keeps out a
// Search2 on another.
BOOLEAN CSynchronizedTree2::Delete1(CAVLTreeElem2* key) {
  CLock l(section);
  return CAVLTree2::Delete1(key);
}
BOOLEAN CSynchronizedTree2::Remove1(CAVLTreeElem2* key, CAVLTreeElem2** e) {
  CLock l(section);
  return CAVLTree2::Remove1(key, e);
}
BOOLEAN CSynchronizedTree2::Delete2(CAVLTreeElem2* key) {
  CLock l(section);
  return CAVLTree2::Delete2(key);
}
BOOLEAN CSynchronizedTree2::Remove2(CAVLTreeElem2* key, CAVLTreeElem2** e) {
  CLock l(section);
  return CAVLTree2::Remove2(key, e);
}
BOOLEAN CSynchronizedTree2::Insert(CAVLTreeElem2* e) {
  CLock l(section);
  return CAVLTree2::Insert(e);
}
BOOLEAN CSynchronizedTree2::Search1(CAVLTreeElem2* key, CAVLTreeElem2** e) {
  CLock l(section);
  return CAVLTree2::Search1(key, e);
}
BOOLEAN CSynchronizedTree2::Search2(CAVLTreeElem2* key, CAVLTreeElem2** e) {
  CLock l(section);
  return CAVLTree2::Search2(key, e);
}
BOOLEAN CSynchronizedTree2::GetElemOfOrder1(uint32_t order, CAVLTreeElem2** e) {
  CLock l(section);
  return CAVLTree2::GetElemOfOrder1(order, e);
}
BOOLEAN CSynchronizedTree2::GetElemOfOrder2(uint32_t order, CAVLTreeElem2** e) {
  CLock l(section);
  return CAVLTree2::GetElemOfOrder2(order, e);
}
BOOLEAN CSynchronizedTree2::GetPrevElem1(CAVLTreeElem2* e, CAVLTreeElem2** prev) {
  CLock l(section);
  return CAVLTree2::GetPrevElem1(e, prev);
}
BOOLEAN CSynchronizedTree2::GetPrevElem2(CAVLTreeElem2* e, CAVLTreeElem2** prev) {
  CLock l(section);
  return CAVLTree2::GetPrevElem2(e, prev);
}
BOOLEAN CSynchronizedTree2::GetNextElem1(CAVLTreeElem2* e, CAVLTreeElem2** next) {
  CLock l(section);
  return CAVLTree2::GetNextElem1(e, next);
}
BOOLEAN CSynchronizedTree2::GetNextElem2(CAVLTreeElem2* e, CAVLTreeElem2** next) {
  CLock l(section);
  return CAVLTree2::GetNextElem2(e, next);
}
BOOLEAN CSynchronizedTree2::GetFirst1(CAVLTreeElem2** e) {
  CLock l(section);
  return CAVLTree2::GetFirst1(e);
}
BOOLEAN CSynchronizedTree2::GetFirst2(CAVLTreeElem2** e) {
  CLock l(section);
  return CAVLTree2::GetFirst2(e);
}
BOOLEAN CSynchronizedTree2::GetLast1(CAVLTreeElem2** e) {
  CLock l(section);
  return CAVLTree2::GetLast1(e);
}
BOOLEAN CSynchronizedTree2::GetLast2(CAVLTreeElem2** e) {
  CLock l(section);
  return CAVLTree2::GetLast2(e);
}
void CSynchronizedTree2::DisposeTree() {
  CLock l(section);
  CAVLTree2::DisposeTree();
}

}  // namespace vtree_ex
