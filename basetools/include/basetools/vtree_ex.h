// Order-statistic AVL trees (ranks in logarithmic time) and locked AVL trees.
#pragma once

#include "basetools/vtree.h"

struct CRITICAL_SECTION;

namespace vtree_ex {

class CAVLTreeElemO : public vtree::CAVLTreeElem {
 public:
  uint32_t descendants;  // elements in both subtrees together

  CAVLTreeElemO() : descendants(0) {}
};

class CAVLTreeElemO2 : public vtree::CAVLTreeElem2 {
 public:
  uint32_t descendants1;
  uint32_t descendants2;

  CAVLTreeElemO2() : descendants1(0), descendants2(0) {}
};

// Elements must be CAVLTreeElemO (or derived from it). Ranks are 1-based.
class CAVLTreeO : public vtree::CAVLTree {
 public:
  using vtree::CAVLTree::GetElemOfOrder;
  using vtree::CAVLTree::Remove;

  BOOLEAN Remove(vtree::CAVLTreeElem* key, vtree::CAVLTreeElem** e) override;
  BOOLEAN Insert(vtree::CAVLTreeElem* e) override;
  BOOLEAN GetElemOfOrder(uint32_t order, vtree::CAVLTreeElem** e) override;
  void iBalanceL(vtree::CAVLTreeElem** p) override;
  void iBalanceR(vtree::CAVLTreeElem** p) override;
  // Rank of the element equal to key. Without one: FALSE, and the rank
  // holds where the descent stopped.
  virtual BOOLEAN GetOrderOfElem(vtree::CAVLTreeElem* key, uint32_t* order);
};

// Elements must be CAVLTreeElemO2 (or derived from it).
class CAVLTreeO2 : public vtree::CAVLTree2 {
 public:
  using vtree::CAVLTree2::GetElemOfOrder1;
  using vtree::CAVLTree2::GetElemOfOrder2;

  vtree::CAVLTreeElem2* iRemove1(vtree::CAVLTreeElem2* key) override;
  vtree::CAVLTreeElem2* iRemove2(vtree::CAVLTreeElem2* key) override;
  BOOLEAN Insert(vtree::CAVLTreeElem2* e) override;
  BOOLEAN GetElemOfOrder1(uint32_t order, vtree::CAVLTreeElem2** e) override;
  BOOLEAN GetElemOfOrder2(uint32_t order, vtree::CAVLTreeElem2** e) override;
  void iBalanceL1(vtree::CAVLTreeElem2** p) override;
  void iBalanceR1(vtree::CAVLTreeElem2** p) override;
  void iBalanceL2(vtree::CAVLTreeElem2** p) override;
  void iBalanceR2(vtree::CAVLTreeElem2** p) override;
  virtual BOOLEAN GetOrderOfElem1(vtree::CAVLTreeElem2* key, uint32_t* order);
  virtual BOOLEAN GetOrderOfElem2(vtree::CAVLTreeElem2* key, uint32_t* order);
};

// Every operation runs under a recursive critical section. Iterations and
// search-then-delete sequences hold Enter/Leave around the whole sequence.
// Until Init (and after Done) it is a plain tree.
class CSynchronizedTree : public vtree::CAVLTree {
 public:
  CRITICAL_SECTION* section;
  BOOLEAN ownSection;

  CSynchronizedTree() : section(nullptr), ownSection(FALSE) {}

  using vtree::CAVLTree::GetElemOfOrder;
  using vtree::CAVLTree::GetFirst;
  using vtree::CAVLTree::GetLast;
  using vtree::CAVLTree::GetNextElem;
  using vtree::CAVLTree::GetPrevElem;
  using vtree::CAVLTree::Remove;
  using vtree::CAVLTree::Search;

  // Null: the tree makes its own section. Otherwise it shares the caller's.
  void Init(CRITICAL_SECTION* cs);
  // Releases an own section; the elements are the owner's (DisposeTree first).
  void Done();
  void Enter();
  void Leave();

  BOOLEAN Delete(vtree::CAVLTreeElem* key) override;
  BOOLEAN Remove(vtree::CAVLTreeElem* key, vtree::CAVLTreeElem** e) override;
  BOOLEAN Insert(vtree::CAVLTreeElem* e) override;
  BOOLEAN Search(vtree::CAVLTreeElem* key, vtree::CAVLTreeElem** e) override;
  BOOLEAN GetElemOfOrder(uint32_t order, vtree::CAVLTreeElem** e) override;
  BOOLEAN GetPrevElem(vtree::CAVLTreeElem* e, vtree::CAVLTreeElem** prev) override;
  BOOLEAN GetNextElem(vtree::CAVLTreeElem* e, vtree::CAVLTreeElem** next) override;
  BOOLEAN GetFirst(vtree::CAVLTreeElem** e) override;
  BOOLEAN GetLast(vtree::CAVLTreeElem** e) override;
  void DisposeTree() override;
};

class CSynchronizedTree2 : public vtree::CAVLTree2 {
 public:
  CRITICAL_SECTION* section;
  BOOLEAN ownSection;

  CSynchronizedTree2() : section(nullptr), ownSection(FALSE) {}

  using vtree::CAVLTree2::GetElemOfOrder1;
  using vtree::CAVLTree2::GetElemOfOrder2;
  using vtree::CAVLTree2::GetFirst1;
  using vtree::CAVLTree2::GetFirst2;
  using vtree::CAVLTree2::GetLast1;
  using vtree::CAVLTree2::GetLast2;
  using vtree::CAVLTree2::GetNextElem1;
  using vtree::CAVLTree2::GetNextElem2;
  using vtree::CAVLTree2::GetPrevElem1;
  using vtree::CAVLTree2::GetPrevElem2;
  using vtree::CAVLTree2::Remove1;
  using vtree::CAVLTree2::Remove2;
  using vtree::CAVLTree2::Search1;
  using vtree::CAVLTree2::Search2;

  void Init(CRITICAL_SECTION* cs);
  void Done();
  void Enter();
  void Leave();

  BOOLEAN Delete1(vtree::CAVLTreeElem2* key) override;
  BOOLEAN Remove1(vtree::CAVLTreeElem2* key, vtree::CAVLTreeElem2** e) override;
  BOOLEAN Delete2(vtree::CAVLTreeElem2* key) override;
  BOOLEAN Remove2(vtree::CAVLTreeElem2* key, vtree::CAVLTreeElem2** e) override;
  BOOLEAN Insert(vtree::CAVLTreeElem2* e) override;
  BOOLEAN Search1(vtree::CAVLTreeElem2* key, vtree::CAVLTreeElem2** e) override;
  BOOLEAN Search2(vtree::CAVLTreeElem2* key, vtree::CAVLTreeElem2** e) override;
  BOOLEAN GetElemOfOrder1(uint32_t order, vtree::CAVLTreeElem2** e) override;
  BOOLEAN GetElemOfOrder2(uint32_t order, vtree::CAVLTreeElem2** e) override;
  BOOLEAN GetPrevElem1(vtree::CAVLTreeElem2* e, vtree::CAVLTreeElem2** prev) override;
  BOOLEAN GetPrevElem2(vtree::CAVLTreeElem2* e, vtree::CAVLTreeElem2** prev) override;
  BOOLEAN GetNextElem1(vtree::CAVLTreeElem2* e, vtree::CAVLTreeElem2** next) override;
  BOOLEAN GetNextElem2(vtree::CAVLTreeElem2* e, vtree::CAVLTreeElem2** next) override;
  BOOLEAN GetFirst1(vtree::CAVLTreeElem2** e) override;
  BOOLEAN GetFirst2(vtree::CAVLTreeElem2** e) override;
  BOOLEAN GetLast1(vtree::CAVLTreeElem2** e) override;
  BOOLEAN GetLast2(vtree::CAVLTreeElem2** e) override;
  void DisposeTree() override;
};

}  // namespace vtree_ex
