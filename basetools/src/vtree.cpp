// Plain and order-statistic AVL trees. One set of algorithms serves all four
// tree classes through small accessors: which links, balance and (for the
// order-statistic trees) subtree counts an element uses, and which virtual
// rotation slot the tree calls, so that derived trees see every rotation.
#include "basetools/vtree.h"

#include <initializer_list>

#include "basetools/vtree_ex.h"
#include "runlib/Storage.h"

namespace vtree {

namespace {

using vtree_ex::CAVLTreeElemO;
using vtree_ex::CAVLTreeElemO2;

// Accessor for the one-order trees. Counted decides at compile time whether the algorithms
// maintain D, so a plain tree never touches a count its elements may not have.
template <bool Counted>
struct Acc1 {
  using E = CAVLTreeElem;
  static constexpr bool kCounted = Counted;
  CAVLTree* tree;

  static E*& L(E* e) { return e->left; }
  static E*& R(E* e) { return e->right; }
  static int32_t& B(E* e) { return e->balance; }
  static int32_t Cmp(E* a, E* b) { return a->Compare(b); }
  // The cast is unchecked: every element put into a counted tree must really be a CAVLTreeElemO.
  static uint32_t& D(E* e) { return static_cast<CAVLTreeElemO*>(e)->descendants; }
  // Rebalancing goes through the tree and not straight to RotateLeftHeavy, because the counted
  // trees repair their counts in their own version of this slot.
  void BalL(E** p) const { tree->iBalanceL(p); }
  void BalR(E** p) const { tree->iBalanceR(p); }
};

// Accessor for one order of a two-order tree. Each element carries separate links, balance and
// count for both orders, so it sits in two independent trees at once and work on one order leaves
// the other's fields alone.
template <bool Counted>
struct Acc2 {
  using E = CAVLTreeElem2;
  static constexpr bool kCounted = Counted;
  CAVLTree2* tree;
  bool second;  // false: first order, true: second order

  E*& L(E* e) const { return second ? e->left2 : e->left1; }
  E*& R(E* e) const { return second ? e->right2 : e->right1; }
  int32_t& B(E* e) const { return second ? e->balance2 : e->balance1; }
  int32_t Cmp(E* a, E* b) const { return second ? a->Compare2(b) : a->Compare1(b); }
  uint32_t& D(E* e) const {
    auto* o = static_cast<CAVLTreeElemO2*>(e);
    return second ? o->descendants2 : o->descendants1;
  }
  void BalL(E** p) const { second ? tree->iBalanceL2(p) : tree->iBalanceL1(p); }
  void BalR(E** p) const { second ? tree->iBalanceR2(p) : tree->iBalanceR1(p); }
};

// Size of a subtree in an order-statistic tree.
template <class A, class E>
uint32_t Size(const A& a, E* e) {
  // D counts the descendants without the element itself, hence the + 1; a leaf has size 1 and an
  // empty subtree 0.
  return e ? a.D(e) + 1 : 0;
}

// The element's memory goes back to the heap block it came from, also when
// the element is not the first base of its most derived class.
template <class E>
void Release(E* e) {
  // Must come before Done, while the object is still intact, because the cast reads its run-time
  // type. No destructor runs here, so Done is the place for an element's own cleanup.
  void* whole = dynamic_cast<void*>(e);
  e->Done();
  Storage::Free(&whole);
}

// Repairs a subtree whose left side is two levels taller than its right. Balance is the right
// height minus the left one, so -1 means left-tall. A left child of -1 or 0 needs a single
// rotation, one of 1 a double rotation; p is redirected to the new subtree root.
template <class A, class E>
void RotateLeftHeavy(const A& a, E** p) {
  E* P = *p;
  E* L = a.L(P);
  switch (a.B(L)) {
    case -1:
    case 0: {
      // A left child in balance occurs here only after a removal on the right. If the right side
      // has height h, both subtrees of L have h + 1; afterwards P is left-tall, L is right-tall
      // and the whole keeps its height h + 3.
      const bool removal = a.B(L) == 0;
      a.L(P) = a.R(L);
      a.R(L) = P;
      a.B(L) = removal ? 1 : 0;
      a.B(P) = removal ? -1 : 0;
      *p = L;
      break;
    }
    case 1: {
      // M rises above both L and P and hands its left subtree to L and its right one to P.
      E* M = a.R(L);
      a.R(L) = a.L(M);
      a.L(M) = L;
      a.L(P) = a.R(M);
      a.R(M) = P;
      // Both lines must read M's balance before it is cleared. If M was left-tall, its shorter
      // right subtree goes to P, which becomes right-tall, while L ends up even.
      a.B(P) = a.B(M) == -1 ? 1 : 0;
      a.B(L) = a.B(M) == 1 ? -1 : 0;
      a.B(M) = 0;
      *p = M;
      break;
    }
    default:
      break;
  }
}

// Mirror image of RotateLeftHeavy, for a right side two levels too tall: a right child of 1 or 0
// takes the single rotation, one of -1 the double rotation.
template <class A, class E>
void RotateRightHeavy(const A& a, E** p) {
  E* P = *p;
  E* R = a.R(P);
  switch (a.B(R)) {
    case 1:
    case 0: {
      // As on the other side, an even child means a removal, and the subtree then keeps its
      // height.
      const bool removal = a.B(R) == 0;
      a.R(P) = a.L(R);
      a.L(R) = P;
      a.B(R) = removal ? -1 : 0;
      a.B(P) = removal ? 1 : 0;
      *p = R;
      break;
    }
    case -1: {
      E* M = a.L(R);
      a.L(R) = a.R(M);
      a.R(M) = R;
      a.R(P) = a.L(M);
      a.L(M) = P;
      a.B(P) = a.B(M) == 1 ? -1 : 0;
      a.B(R) = a.B(M) == -1 ? 1 : 0;
      a.B(M) = 0;
      *p = M;
      break;
    }
    default:
      break;
  }
}

// After a rotation around the old subtree root: the new root keeps the old
// root's count (the subtree kept its size), its children are recounted.
template <class A, class E>
void FixCountsAfterRotation(const A& a, E* newRoot, uint32_t oldCount) {
  // The grandchildren's counts are untouched by the rotation, so both children can be recounted
  // from them. For a chain 3, 2, 1 the old root 3 has count 2; afterwards 2 has count 2, and 1 and
  // 3 have 0.
  for (E* c : {a.L(newRoot), a.R(newRoot)})
    if (c) a.D(c) = Size(a, a.L(c)) + Size(a, a.R(c));
  a.D(newRoot) = oldCount;
}

template <class A, class E>
void CountedRotation(const A& a, E** p, bool leftHeavy) {
  E* old = *p;
  // Read before the rotation, which changes *p. Insertion and removal adjust the counts on the
  // path before they rebalance, so this value is already up to date.
  const uint32_t count = a.D(old);
  if (leftHeavy)
    RotateLeftHeavy(a, p);
  else
    RotateRightHeavy(a, p);
  // An unchanged root means that the rotation declined to act, and the counts then still hold.
  if (*p != old) FixCountsAfterRotation(a, *p, count);
}

// The element is not equal to any member (same descent as the insertion).
template <class A, class E>
bool Fits(const A& a, E* n, E* e) {
  while (n) {
    const int32_t c = a.Cmp(e, n);
    if (c == -1)
      n = a.L(n);
    else if (c == 1)
      n = a.R(n);
    else
      return false;
  }
  return true;
}

template <class A, class E>
bool InsertAt(const A& a, E** p, E* e, bool& grew) {
  E* n = *p;
  if (!n) {
    // The links are reset because a removed element still carries those of its former place.
    a.L(e) = nullptr;
    a.R(e) = nullptr;
    a.B(e) = 0;
    // Plain trees skip this at compile time, as their elements need not have a count.
    if constexpr (A::kCounted) a.D(e) = 0;
    *p = e;
    grew = true;
    return true;
  }
  const int32_t c = a.Cmp(e, n);
  if (c == -1) {
    // A refused duplicate returns before any count or balance on the path has changed, so the tree
    // stays as it was.
    if (!InsertAt(a, &a.L(n), e, grew)) return false;
    if constexpr (A::kCounted) ++a.D(n);
    // grew says whether the subtree just below became one level taller. It travels upwards until a
    // balance absorbs it or a rotation brings the subtree back to its former height.
    if (grew) {
      switch (a.B(n)) {
        case -1:
          a.BalL(p);
          grew = false;
          break;
        case 0:
          // The subtree was even and is now left-tall, so it grew as well and the parent must look
          // too.
          a.B(n) = -1;
          break;
        case 1:
          // The new level filled the shorter side, so the height seen from above is unchanged.
          a.B(n) = 0;
          grew = false;
          break;
      }
    }
    return true;
  }
  if (c == 1) {
    if (!InsertAt(a, &a.R(n), e, grew)) return false;
    if constexpr (A::kCounted) ++a.D(n);
    if (grew) {
      switch (a.B(n)) {
        case 1:
          // Inserting 1, 2, 3 ends here: 1 is already right-tall when its right side grows again,
          // and the rotation makes 2 the root.
          a.BalR(p);
          grew = false;
          break;
        case 0:
          a.B(n) = 1;
          break;
        case -1:
          a.B(n) = 0;
          grew = false;
          break;
      }
    }
    return true;
  }
  return false;  // equal (or an unusable comparison): a duplicate
}

// Called after the left subtree of *p lost a level, with shrunk true. It stays true if the subtree
// at *p became shorter as well, so that the caller goes on one level up.
template <class A, class E>
void RemoveBalanceL(const A& a, E** p, bool& shrunk) {
  E* n = *p;
  switch (a.B(n)) {
    case -1:
      a.B(n) = 0;
      break;
    case 0:
      // The right side still sets the height, so the removal is absorbed here.
      a.B(n) = 1;
      shrunk = false;
      break;
    case 1:
      // Must be tested before the rotation, which changes both the balance and *p. An even right
      // child means that the rotation keeps the height.
      if (a.B(a.R(n)) == 0) shrunk = false;
      a.BalR(p);
      break;
  }
}

// Mirror image of RemoveBalanceL, for a right subtree that lost a level.
template <class A, class E>
void RemoveBalanceR(const A& a, E** p, bool& shrunk) {
  E* n = *p;
  switch (a.B(n)) {
    case 1:
      a.B(n) = 0;
      break;
    case 0:
      a.B(n) = -1;
      shrunk = false;
      break;
    case -1:
      if (a.B(a.L(n)) == 0) shrunk = false;
      a.BalL(p);
      break;
  }
}

// Unlinks the rightmost element of the non-empty subtree at p.
template <class A, class E>
E* FindPredecessor(const A& a, E** p, bool& shrunk) {
  E* n = *p;
  // Nothing larger is left, so the left child, or null, takes the place of n. The unlinked element
  // keeps stale links, which RemoveAt overwrites.
  if (!a.R(n)) {
    *p = a.L(n);
    shrunk = true;
    return n;
  }
  E* r = FindPredecessor(a, &a.R(n), shrunk);
  // One element leaves from below each node on the way, so its count drops before any rotation
  // reads it.
  if constexpr (A::kCounted) --a.D(n);
  if (shrunk) RemoveBalanceR(a, p, shrunk);
  return r;
}

template <class A, class E>
E* RemoveAt(const A& a, E** p, E* key, bool& shrunk) {
  E* n = *p;
  if (!n) {
    shrunk = false;
    return nullptr;
  }
  const int32_t c = a.Cmp(key, n);
  // Any result other than -1 or 1 counts as a match, so key may be a separate object that merely
  // compares equal.
  if (c == -1 || c == 1) {
    E* r = RemoveAt(a, c == -1 ? &a.L(n) : &a.R(n), key, shrunk);
    if (r) {
      if constexpr (A::kCounted) --a.D(n);
      if (shrunk) {
        if (c == -1)
          RemoveBalanceL(a, p, shrunk);
        else
          RemoveBalanceR(a, p, shrunk);
      }
    }
    return r;
  }
  // With at most one child, that child moves up into the slot and the subtree loses a level.
  if (!a.R(n)) {
    *p = a.L(n);
    shrunk = true;
  } else if (!a.L(n)) {
    *p = a.R(n);
    shrunk = true;
  } else {
    // With two children the in-order predecessor takes the place of n. It is unlinked first,
    // because that may change the left link of n, which is copied afterwards.
    E* pred = FindPredecessor(a, &a.L(n), shrunk);
    a.L(pred) = a.L(n);
    a.R(pred) = a.R(n);
    a.B(pred) = a.B(n);
    // The predecessor now stands for n, with one descendant fewer.
    if constexpr (A::kCounted) a.D(pred) = a.D(n) - 1;
    *p = pred;
    // Runs last, because it works on *p, which by now must be the predecessor with its balance
    // filled in.
    if (shrunk) RemoveBalanceL(a, p, shrunk);
  }
  return n;
}

template <class A, class E>
BOOLEAN SearchIn(const A& a, E* n, E* key, E** e) {
  *e = nullptr;
  while (n) {
    const int32_t c = a.Cmp(key, n);
    // Only an exact 0 is a hit; a result other than -1, 0 or 1 ends the search with FALSE and a
    // null *e.
    if (c == 0) {
      *e = n;
      return TRUE;
    }
    if (c == 1)
      n = a.R(n);
    else if (c == -1)
      n = a.L(n);
    else
      break;
  }
  return FALSE;
}

template <class A, class E>
BOOLEAN Extreme(const A& a, E* n, E** e, bool rightmost) {
  // An empty subtree yields a null *e and FALSE.
  if (n)
    while (E* c = rightmost ? a.R(n) : a.L(n)) n = c;
  *e = n;
  return n != nullptr;
}

template <class A, class E>
BOOLEAN Neighbour(const A& a, E* root, E* e, E** out, bool next) {
  *out = nullptr;
  if (!e) return FALSE;
  // Reads the links of e itself, so e must be a linked member of this tree. The next element is
  // the leftmost of its right subtree, the previous one the rightmost of its left subtree.
  if (E* sub = next ? a.R(e) : a.L(e)) return Extreme(a, sub, out, !next);
  E* candidate = nullptr;
  // Elements have no parent link, so the neighbour above e is found by descending from the root.
  // The last node at which the path turned away is the nearest: with root 4 over 2 and 6, the
  // element after 2 is 4.
  for (E* n = root; n;) {
    const int32_t c = a.Cmp(e, n);
    if (next ? c < 0 : c >= 1) {
      candidate = n;
      n = next ? a.L(n) : a.R(n);
    } else {
      n = next ? a.R(n) : a.L(n);
    }
  }
  *out = candidate;
  return candidate != nullptr;
}

// In-order walk: counts k down to 0 and returns the element reached there.
template <class A, class E>
E* NthInOrder(const A& a, E* n, uint32_t& k) {
  if (!n) return nullptr;
  if (E* r = NthInOrder(a, a.L(n), k)) return r;
  // k is shared by the whole recursion, so the left subtree has already been counted off. It must
  // start at 1 or more, as 0 would wrap around; the callers refuse order 0.
  if (--k == 0) return n;
  return NthInOrder(a, a.R(n), k);
}

template <class A, class E>
BOOLEAN ElemOfRank(const A& a, E* n, uint32_t r, E** e) {
  // Ranks start at 1. Each step uses the subtree counts instead of visiting the elements, so the
  // cost follows the height of the tree. *e is written only on success.
  if (r == 0) return FALSE;
  while (n) {
    if (E* l = a.L(n)) {
      const uint32_t s = a.D(l) + 1;
      if (s >= r) {
        n = l;
        continue;
      }
      // Drops the left subtree and n itself. With 3 elements on the left, rank 4 becomes 0 and
      // means n, while rank 5 becomes rank 1 in the right subtree.
      r -= s + 1;
    } else {
      r -= 1;
    }
    if (r == 0) {
      *e = n;
      return TRUE;
    }
    n = a.R(n);
  }
  return FALSE;
}

template <class A, class E>
BOOLEAN RankOfElem(const A& a, E* n, E* key, uint32_t* order) {
  if (!key || !n) return FALSE;
  // r is the rank of the largest element in the current subtree, so going right leaves it
  // unchanged.
  uint32_t r = a.D(n) + 1;
  while (n) {
    const int32_t c = a.Cmp(key, n);
    if (c == -1) {
      // Going left excludes n and everything to its right.
      r -= 1 + Size(a, a.R(n));
      n = a.L(n);
    } else if (c == 1) {
      n = a.R(n);
    } else {
      r -= Size(a, a.R(n));
      *order = r;
      return TRUE;
    }
  }
  *order = r;
  // On a miss *order holds the number of members smaller than key: for 10, 20, 30 and key 25 it is
  // 2. With a null key or an empty tree it is not written.
  return FALSE;
}

template <class A, class E>
void DisposeFrom(const A& a, E* n) {
  if (!n) return;
  // Children go first, because Release frees the memory that holds the links of n.
  DisposeFrom(a, a.L(n));
  DisposeFrom(a, a.R(n));
  Release(n);
}

// Remove and Insert of the plain and the counted trees, which differ only in
// the accessor.
template <class A>
BOOLEAN RemoveFromTree(const A& a, CAVLTreeElem* key, CAVLTreeElem** e) {
  if (!key) return FALSE;
  bool shrunk = false;
  CAVLTreeElem* r = RemoveAt(a, &a.tree->root, key, shrunk);
  if (!r) return FALSE;
  // The element is only unlinked, and *e hands it to the caller, who now has to dispose of it. On
  // failure *e is left as it was.
  --a.tree->count;
  *e = r;
  return TRUE;
}

template <class A>
BOOLEAN InsertIntoTree(const A& a, CAVLTreeElem* e) {
  if (!e) return FALSE;
  bool grew = false;
  if (!InsertAt(a, &a.tree->root, e, grew)) {
    // The tree takes over the element even when it refuses it, so after FALSE the caller must not
    // use a non-null e again.
    Release(e);
    return FALSE;
  }
  ++a.tree->count;
  return TRUE;
}

// Unlinks from one order of a two-order tree only.
template <class A>
CAVLTreeElem2* RemoveFromOrder(const A& a, CAVLTreeElem2* key) {
  // The tree's count is left alone, as the element may still be linked in the other order; Remove1
  // and Remove2 adjust it once both are done.
  if (!key) return nullptr;
  bool shrunk = false;
  return RemoveAt(a, a.second ? &a.tree->root2 : &a.tree->root1, key, shrunk);
}

template <bool Counted>
BOOLEAN InsertIntoTree2(CAVLTree2* t, CAVLTreeElem2* e) {
  if (!e) return FALSE;
  const Acc2<Counted> a1{t, false}, a2{t, true};
  // Both orders are checked before the element is linked anywhere, so a
  // refusal by the second order never leaves it in the first tree.
  if (!Fits(a1, t->root1, e) || !Fits(a2, t->root2, e)) {
    Release(e);
    return FALSE;
  }
  bool grew = false;
  // The result can be ignored, because Fits has just made the same comparisons along the same
  // path.
  InsertAt(a1, &t->root1, e, grew);
  grew = false;
  InsertAt(a2, &t->root2, e, grew);
  // Counted once, although the element is linked in two orders.
  ++t->count;
  return TRUE;
}

}  // namespace

// ---- elements ----

int32_t CAVLTreeElem::Compare(CAVLTreeElem*) { return 0; }
void CAVLTreeElem::Done() {}
// The default calls all elements equal, so a tree of elements without an override accepts just
// one.
int32_t CAVLTreeElem2::Compare1(CAVLTreeElem2*) { return 0; }
int32_t CAVLTreeElem2::Compare2(CAVLTreeElem2*) { return 0; }
void CAVLTreeElem2::Done() {}

// ---- CAVLTree ----

BOOLEAN CAVLTree::Delete(CAVLTreeElem* key) {
  CAVLTreeElem* e = nullptr;
  if (!Remove(key, &e) || !e) return FALSE;
  // Frees the member that matched, which need not be the object passed as key.
  Release(e);
  return TRUE;
}

BOOLEAN CAVLTree::Remove(CAVLTreeElem* key, CAVLTreeElem** e) {
  return RemoveFromTree(Acc1<false>{this}, key, e);
}

BOOLEAN CAVLTree::Insert(CAVLTreeElem* e) { return InsertIntoTree(Acc1<false>{this}, e); }

BOOLEAN CAVLTree::Search(CAVLTreeElem* key, CAVLTreeElem** e) {
  return SearchIn(Acc1<false>{this}, root, key, e);
}

BOOLEAN CAVLTree::GetElemOfOrder(uint32_t order, CAVLTreeElem** e) {
  // Ranks start at 1; 0 is refused before the walk, whose counter would wrap around.
  if (order == 0) return FALSE;
  *e = nullptr;
  uint32_t k = order;
  *e = NthInOrder(Acc1<false>{this}, root, k);
  return *e != nullptr;
}

BOOLEAN CAVLTree::GetPrevElem(CAVLTreeElem* e, CAVLTreeElem** prev) {
  return Neighbour(Acc1<false>{this}, root, e, prev, false);
}

BOOLEAN CAVLTree::GetNextElem(CAVLTreeElem* e, CAVLTreeElem** next) {
  return Neighbour(Acc1<false>{this}, root, e, next, true);
}

BOOLEAN CAVLTree::GetFirst(CAVLTreeElem** e) { return Extreme(Acc1<false>{this}, root, e, false); }
BOOLEAN CAVLTree::GetLast(CAVLTreeElem** e) { return Extreme(Acc1<false>{this}, root, e, true); }

void CAVLTree::DisposeTree() {
  DisposeFrom(Acc1<false>{this}, root);
  root = nullptr;
  count = 0;
}

void CAVLTree::iBalanceL(CAVLTreeElem** p) { RotateLeftHeavy(Acc1<false>{this}, p); }
void CAVLTree::iBalanceR(CAVLTreeElem** p) { RotateRightHeavy(Acc1<false>{this}, p); }

// Wraps the shared algorithm for the BOOLEAN interface. shrunk is output only here, while the
// iRemoveBalance methods also read it.
CAVLTreeElem* CAVLTree::iFindPredecessor(CAVLTreeElem** p, BOOLEAN* shrunk) {
  bool s = false;
  CAVLTreeElem* r = FindPredecessor(Acc1<false>{this}, p, s);
  *shrunk = s;
  return r;
}

void CAVLTree::iRemoveBalanceL(CAVLTreeElem** p, BOOLEAN* shrunk) {
  bool s = *shrunk != 0;
  RemoveBalanceL(Acc1<false>{this}, p, s);
  *shrunk = s;
}

void CAVLTree::iRemoveBalanceR(CAVLTreeElem** p, BOOLEAN* shrunk) {
  bool s = *shrunk != 0;
  RemoveBalanceR(Acc1<false>{this}, p, s);
  *shrunk = s;
}

// ---- CAVLTree2 ----

CAVLTreeElem2* CAVLTree2::iRemove1(CAVLTreeElem2* key) {
  return RemoveFromOrder(Acc2<false>{this, false}, key);
}

CAVLTreeElem2* CAVLTree2::iRemove2(CAVLTreeElem2* key) {
  return RemoveFromOrder(Acc2<false>{this, true}, key);
}

BOOLEAN CAVLTree2::Remove1(CAVLTreeElem2* key, CAVLTreeElem2** e) {
  CAVLTreeElem2* r = iRemove1(key);
  *e = r;
  if (!r) return FALSE;
  // Uses the element found, not key, so key needs to be comparable only in the first order.
  iRemove2(r);
  --count;
  return TRUE;
}

BOOLEAN CAVLTree2::Remove2(CAVLTreeElem2* key, CAVLTreeElem2** e) {
  CAVLTreeElem2* r = iRemove2(key);
  *e = r;
  if (!r) return FALSE;
  iRemove1(r);
  --count;
  return TRUE;
}

BOOLEAN CAVLTree2::Delete1(CAVLTreeElem2* key) {
  CAVLTreeElem2* e = nullptr;
  if (!Remove1(key, &e) || !e) return FALSE;
  // Safe to free only now that Remove1 has unlinked it from both orders.
  Release(e);
  return TRUE;
}

BOOLEAN CAVLTree2::Delete2(CAVLTreeElem2* key) {
  CAVLTreeElem2* e = nullptr;
  if (!Remove2(key, &e) || !e) return FALSE;
  Release(e);
  return TRUE;
}

BOOLEAN CAVLTree2::Insert(CAVLTreeElem2* e) { return InsertIntoTree2<false>(this, e); }

BOOLEAN CAVLTree2::Search1(CAVLTreeElem2* key, CAVLTreeElem2** e) {
  return SearchIn(Acc2<false>{this, false}, root1, key, e);
}
BOOLEAN CAVLTree2::Search2(CAVLTreeElem2* key, CAVLTreeElem2** e) {
  return SearchIn(Acc2<false>{this, true}, root2, key, e);
}

BOOLEAN CAVLTree2::GetElemOfOrder1(uint32_t order, CAVLTreeElem2** e) {
  *e = nullptr;
  if (order == 0) return FALSE;
  uint32_t k = order;
  *e = NthInOrder(Acc2<false>{this, false}, root1, k);
  return *e != nullptr;
}

BOOLEAN CAVLTree2::GetElemOfOrder2(uint32_t order, CAVLTreeElem2** e) {
  *e = nullptr;
  if (order == 0) return FALSE;
  uint32_t k = order;
  *e = NthInOrder(Acc2<false>{this, true}, root2, k);
  return *e != nullptr;
}

BOOLEAN CAVLTree2::GetPrevElem1(CAVLTreeElem2* e, CAVLTreeElem2** prev) {
  return Neighbour(Acc2<false>{this, false}, root1, e, prev, false);
}
BOOLEAN CAVLTree2::GetPrevElem2(CAVLTreeElem2* e, CAVLTreeElem2** prev) {
  return Neighbour(Acc2<false>{this, true}, root2, e, prev, false);
}
BOOLEAN CAVLTree2::GetNextElem1(CAVLTreeElem2* e, CAVLTreeElem2** next) {
  return Neighbour(Acc2<false>{this, false}, root1, e, next, true);
}
BOOLEAN CAVLTree2::GetNextElem2(CAVLTreeElem2* e, CAVLTreeElem2** next) {
  return Neighbour(Acc2<false>{this, true}, root2, e, next, true);
}

BOOLEAN CAVLTree2::GetFirst1(CAVLTreeElem2** e) { return Extreme(Acc2<false>{this, false}, root1, e, false); }
BOOLEAN CAVLTree2::GetFirst2(CAVLTreeElem2** e) { return Extreme(Acc2<false>{this, true}, root2, e, false); }
BOOLEAN CAVLTree2::GetLast1(CAVLTreeElem2** e) { return Extreme(Acc2<false>{this, false}, root1, e, true); }
BOOLEAN CAVLTree2::GetLast2(CAVLTreeElem2** e) { return Extreme(Acc2<false>{this, true}, root2, e, true); }

void CAVLTree2::DisposeTree() {
  // Both orders link the same elements, so walking the first one frees each of them once. The
  // second root would then point to freed memory and is cleared as well.
  DisposeFrom(Acc2<false>{this, false}, root1);
  root1 = nullptr;
  root2 = nullptr;
  count = 0;
}

void CAVLTree2::iBalanceL1(CAVLTreeElem2** p) { RotateLeftHeavy(Acc2<false>{this, false}, p); }
void CAVLTree2::iBalanceR1(CAVLTreeElem2** p) { RotateRightHeavy(Acc2<false>{this, false}, p); }
void CAVLTree2::iBalanceL2(CAVLTreeElem2** p) { RotateLeftHeavy(Acc2<false>{this, true}, p); }
void CAVLTree2::iBalanceR2(CAVLTreeElem2** p) { RotateRightHeavy(Acc2<false>{this, true}, p); }

CAVLTreeElem2* CAVLTree2::iFindPredecessor1(CAVLTreeElem2** p, BOOLEAN* shrunk) {
  bool s = false;
  CAVLTreeElem2* r = FindPredecessor(Acc2<false>{this, false}, p, s);
  *shrunk = s;
  return r;
}

CAVLTreeElem2* CAVLTree2::iFindPredecessor2(CAVLTreeElem2** p, BOOLEAN* shrunk) {
  bool s = false;
  CAVLTreeElem2* r = FindPredecessor(Acc2<false>{this, true}, p, s);
  *shrunk = s;
  return r;
}

void CAVLTree2::iRemoveBalanceL1(CAVLTreeElem2** p, BOOLEAN* shrunk) {
  bool s = *shrunk != 0;
  RemoveBalanceL(Acc2<false>{this, false}, p, s);
  *shrunk = s;
}
void CAVLTree2::iRemoveBalanceL2(CAVLTreeElem2** p, BOOLEAN* shrunk) {
  bool s = *shrunk != 0;
  RemoveBalanceL(Acc2<false>{this, true}, p, s);
  *shrunk = s;
}
void CAVLTree2::iRemoveBalanceR1(CAVLTreeElem2** p, BOOLEAN* shrunk) {
  bool s = *shrunk != 0;
  RemoveBalanceR(Acc2<false>{this, false}, p, s);
  *shrunk = s;
}
void CAVLTree2::iRemoveBalanceR2(CAVLTreeElem2** p, BOOLEAN* shrunk) {
  bool s = *shrunk != 0;
  RemoveBalanceR(Acc2<false>{this, true}, p, s);
  *shrunk = s;
}

}  // namespace vtree

// ---- order-statistic trees ----

namespace vtree_ex {

using vtree::CAVLTreeElem;
using vtree::CAVLTreeElem2;
using vtree::Acc1;
using vtree::Acc2;

// Differs from the plain version in lowering the subtree counts along the path, on which the rank
// methods rely.
BOOLEAN CAVLTreeO::Remove(CAVLTreeElem* key, CAVLTreeElem** e) {
  return vtree::RemoveFromTree(Acc1<true>{this}, key, e);
}

BOOLEAN CAVLTreeO::Insert(CAVLTreeElem* e) { return vtree::InsertIntoTree(Acc1<true>{this}, e); }

BOOLEAN CAVLTreeO::GetElemOfOrder(uint32_t order, CAVLTreeElem** e) {
  return vtree::ElemOfRank(Acc1<true>{this}, root, order, e);
}

// Takes the place of the plain rotation, so each rebalancing step of an insertion or removal also
// repairs the counts.
void CAVLTreeO::iBalanceL(CAVLTreeElem** p) { vtree::CountedRotation(Acc1<true>{this}, p, true); }
void CAVLTreeO::iBalanceR(CAVLTreeElem** p) { vtree::CountedRotation(Acc1<true>{this}, p, false); }

BOOLEAN CAVLTreeO::GetOrderOfElem(CAVLTreeElem* key, uint32_t* order) {
  return vtree::RankOfElem(Acc1<true>{this}, root, key, order);
}

// Keeps the counts of the first order only; those of the second change in iRemove2.
CAVLTreeElem2* CAVLTreeO2::iRemove1(CAVLTreeElem2* key) {
  return vtree::RemoveFromOrder(Acc2<true>{this, false}, key);
}

CAVLTreeElem2* CAVLTreeO2::iRemove2(CAVLTreeElem2* key) {
  return vtree::RemoveFromOrder(Acc2<true>{this, true}, key);
}

// Uses the counting accessors for both orders, so the elements must be CAVLTreeElemO2.
BOOLEAN CAVLTreeO2::Insert(CAVLTreeElem2* e) { return vtree::InsertIntoTree2<true>(this, e); }

BOOLEAN CAVLTreeO2::GetElemOfOrder1(uint32_t order, CAVLTreeElem2** e) {
  return vtree::ElemOfRank(Acc2<true>{this, false}, root1, order, e);
}
BOOLEAN CAVLTreeO2::GetElemOfOrder2(uint32_t order, CAVLTreeElem2** e) {
  return vtree::ElemOfRank(Acc2<true>{this, true}, root2, order, e);
}

void CAVLTreeO2::iBalanceL1(CAVLTreeElem2** p) { vtree::CountedRotation(Acc2<true>{this, false}, p, true); }
void CAVLTreeO2::iBalanceR1(CAVLTreeElem2** p) { vtree::CountedRotation(Acc2<true>{this, false}, p, false); }
void CAVLTreeO2::iBalanceL2(CAVLTreeElem2** p) { vtree::CountedRotation(Acc2<true>{this, true}, p, true); }
void CAVLTreeO2::iBalanceR2(CAVLTreeElem2** p) { vtree::CountedRotation(Acc2<true>{this, true}, p, false); }

// Ranks by the first order, so the same element may have another rank in GetOrderOfElem2.
BOOLEAN CAVLTreeO2::GetOrderOfElem1(CAVLTreeElem2* key, uint32_t* order) {
  return vtree::RankOfElem(Acc2<true>{this, false}, root1, key, order);
}
BOOLEAN CAVLTreeO2::GetOrderOfElem2(CAVLTreeElem2* key, uint32_t* order) {
  return vtree::RankOfElem(Acc2<true>{this, true}, root2, key, order);
}

}  // namespace vtree_ex
