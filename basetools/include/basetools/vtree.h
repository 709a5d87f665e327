// AVL trees ordered by their elements' virtual comparisons.
//
// Trees own their elements: an inserted element is released by Delete or
// DisposeTree (its Done, then Storage::Free), and an element refused as a
// duplicate is released at once, so the caller must not use it after Insert
// unless it is found in the tree. CAVLTree2 links every element into two
// trees at once, one per order.
#pragma once

#include <cstdint>

#include "basetools/CLASS.h"
#include "win/base.h"

namespace vtree {

// Calls f(&p) with a base-class out pointer and hands the result on to a
// caller's derived-class pointer, writing it only when f wrote.
template <class Elem, class T, class F>
BOOLEAN TypedOut(T** out, F f) {
  char marker;
  Elem* const untouched = reinterpret_cast<Elem*>(&marker);
  Elem* p = untouched;
  BOOLEAN r = f(&p);
  if (p != untouched) *out = p ? static_cast<T*>(p) : nullptr;
  return r;
}

}  // namespace vtree

// Typed forms of the out-parameter operations: tree.Search(&key, &myElem).
#define VTREE_TYPED_OUT(Name, Elem)                                                   \
  template <class T>                                                                  \
  BOOLEAN Name(T** e) {                                                               \
    return vtree::TypedOut<Elem>(e, [&](Elem** p) { return Name(p); });               \
  }
#define VTREE_TYPED_OUT_ARG(Name, Elem, Arg)                                          \
  template <class T>                                                                  \
  BOOLEAN Name(Arg a, T** e) {                                                        \
    return vtree::TypedOut<Elem>(e, [&](Elem** p) { return Name(a, p); });            \
  }

namespace vtree {

class CAVLTreeElem : public CLASS, public CStorageObject {
 public:
  CAVLTreeElem* left;
  CAVLTreeElem* right;
  int32_t balance;  // height(right) - height(left)

  CAVLTreeElem() : left(nullptr), right(nullptr), balance(0) {}
  // -1 when this orders before other, 1 after it, 0 equal.
  virtual int32_t Compare(CAVLTreeElem* other);
  // Called just before the tree releases the element.
  virtual void Done();
};

class CAVLTreeElem2 : public CLASS, public CStorageObject {
 public:
  CAVLTreeElem2* left1;
  CAVLTreeElem2* right1;
  CAVLTreeElem2* left2;
  CAVLTreeElem2* right2;
  int32_t balance1;
  int32_t balance2;

  CAVLTreeElem2()
      : left1(nullptr), right1(nullptr), left2(nullptr), right2(nullptr), balance1(0), balance2(0) {}
  virtual int32_t Compare1(CAVLTreeElem2* other);
  virtual int32_t Compare2(CAVLTreeElem2* other);
  virtual void Done();
};

class CAVLTree : public CLASS {
 public:
  CAVLTreeElem* root;
  uint32_t count;

  CAVLTree() : root(nullptr), count(0) {}

  // Removes the element equal to key and releases it; TRUE when one was.
  virtual BOOLEAN Delete(CAVLTreeElem* key);
  // Unlinks (does not release) the element equal to key.
  virtual BOOLEAN Remove(CAVLTreeElem* key, CAVLTreeElem** e);
  virtual BOOLEAN Insert(CAVLTreeElem* e);
  virtual BOOLEAN Search(CAVLTreeElem* key, CAVLTreeElem** e);
  // 1-based rank; a walk in order (linear time).
  virtual BOOLEAN GetElemOfOrder(uint32_t order, CAVLTreeElem** e);
  virtual BOOLEAN GetPrevElem(CAVLTreeElem* e, CAVLTreeElem** prev);
  virtual BOOLEAN GetNextElem(CAVLTreeElem* e, CAVLTreeElem** next);
  virtual BOOLEAN GetFirst(CAVLTreeElem** e);
  virtual BOOLEAN GetLast(CAVLTreeElem** e);
  virtual void DisposeTree();
  // Rotations on the link p that holds a subtree root.
  virtual void iBalanceL(CAVLTreeElem** p);
  virtual void iBalanceR(CAVLTreeElem** p);

  CAVLTreeElem* iFindPredecessor(CAVLTreeElem** p, BOOLEAN* shrunk);
  void iRemoveBalanceL(CAVLTreeElem** p, BOOLEAN* shrunk);
  void iRemoveBalanceR(CAVLTreeElem** p, BOOLEAN* shrunk);

  VTREE_TYPED_OUT_ARG(Remove, CAVLTreeElem, CAVLTreeElem*)
  VTREE_TYPED_OUT_ARG(Search, CAVLTreeElem, CAVLTreeElem*)
  VTREE_TYPED_OUT_ARG(GetElemOfOrder, CAVLTreeElem, uint32_t)
  VTREE_TYPED_OUT_ARG(GetPrevElem, CAVLTreeElem, CAVLTreeElem*)
  VTREE_TYPED_OUT_ARG(GetNextElem, CAVLTreeElem, CAVLTreeElem*)
  VTREE_TYPED_OUT(GetFirst, CAVLTreeElem)
  VTREE_TYPED_OUT(GetLast, CAVLTreeElem)
};

class CAVLTree2 : public CLASS {
 public:
  CAVLTreeElem2* root1;
  CAVLTreeElem2* root2;
  uint32_t count;

  CAVLTree2() : root1(nullptr), root2(nullptr), count(0) {}

  // Unlink the element equal to key from one tree only; count unchanged.
  virtual CAVLTreeElem2* iRemove1(CAVLTreeElem2* key);
  virtual CAVLTreeElem2* iRemove2(CAVLTreeElem2* key);
  virtual BOOLEAN Delete1(CAVLTreeElem2* key);
  virtual BOOLEAN Remove1(CAVLTreeElem2* key, CAVLTreeElem2** e);
  virtual BOOLEAN Delete2(CAVLTreeElem2* key);
  virtual BOOLEAN Remove2(CAVLTreeElem2* key, CAVLTreeElem2** e);
  // Links the element into both trees, or into neither: an element equal to
  // a member in either order is released and the trees stay unchanged.
  virtual BOOLEAN Insert(CAVLTreeElem2* e);
  virtual BOOLEAN Search1(CAVLTreeElem2* key, CAVLTreeElem2** e);
  virtual BOOLEAN Search2(CAVLTreeElem2* key, CAVLTreeElem2** e);
  virtual BOOLEAN GetElemOfOrder1(uint32_t order, CAVLTreeElem2** e);
  virtual BOOLEAN GetElemOfOrder2(uint32_t order, CAVLTreeElem2** e);
  virtual BOOLEAN GetPrevElem1(CAVLTreeElem2* e, CAVLTreeElem2** prev);
  virtual BOOLEAN GetPrevElem2(CAVLTreeElem2* e, CAVLTreeElem2** prev);
  virtual BOOLEAN GetNextElem1(CAVLTreeElem2* e, CAVLTreeElem2** next);
  virtual BOOLEAN GetNextElem2(CAVLTreeElem2* e, CAVLTreeElem2** next);
  virtual BOOLEAN GetFirst1(CAVLTreeElem2** e);
  virtual BOOLEAN GetFirst2(CAVLTreeElem2** e);
  virtual BOOLEAN GetLast1(CAVLTreeElem2** e);
  virtual BOOLEAN GetLast2(CAVLTreeElem2** e);
  virtual void DisposeTree();
  virtual void iBalanceL1(CAVLTreeElem2** p);
  virtual void iBalanceR1(CAVLTreeElem2** p);
  virtual void iBalanceL2(CAVLTreeElem2** p);
  virtual void iBalanceR2(CAVLTreeElem2** p);

  CAVLTreeElem2* iFindPredecessor1(CAVLTreeElem2** p, BOOLEAN* shrunk);
  CAVLTreeElem2* iFindPredecessor2(CAVLTreeElem2** p, BOOLEAN* shrunk);
  void iRemoveBalanceL1(CAVLTreeElem2** p, BOOLEAN* shrunk);
  void iRemoveBalanceL2(CAVLTreeElem2** p, BOOLEAN* shrunk);
  void iRemoveBalanceR1(CAVLTreeElem2** p, BOOLEAN* shrunk);
  void iRemoveBalanceR2(CAVLTreeElem2** p, BOOLEAN* shrunk);

  VTREE_TYPED_OUT_ARG(Remove1, CAVLTreeElem2, CAVLTreeElem2*)
  VTREE_TYPED_OUT_ARG(Remove2, CAVLTreeElem2, CAVLTreeElem2*)
  VTREE_TYPED_OUT_ARG(Search1, CAVLTreeElem2, CAVLTreeElem2*)
  VTREE_TYPED_OUT_ARG(Search2, CAVLTreeElem2, CAVLTreeElem2*)
  VTREE_TYPED_OUT_ARG(GetElemOfOrder1, CAVLTreeElem2, uint32_t)
  VTREE_TYPED_OUT_ARG(GetElemOfOrder2, CAVLTreeElem2, uint32_t)
  VTREE_TYPED_OUT_ARG(GetPrevElem1, CAVLTreeElem2, CAVLTreeElem2*)
  VTREE_TYPED_OUT_ARG(GetPrevElem2, CAVLTreeElem2, CAVLTreeElem2*)
  VTREE_TYPED_OUT_ARG(GetNextElem1, CAVLTreeElem2, CAVLTreeElem2*)
  VTREE_TYPED_OUT_ARG(GetNextElem2, CAVLTreeElem2, CAVLTreeElem2*)
  VTREE_TYPED_OUT(GetFirst1, CAVLTreeElem2)
  VTREE_TYPED_OUT(GetFirst2, CAVLTreeElem2)
  VTREE_TYPED_OUT(GetLast1, CAVLTreeElem2)
  VTREE_TYPED_OUT(GetLast2, CAVLTreeElem2)
};

}  // namespace vtree
