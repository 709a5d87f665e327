/*
 * Checks AVL trees with one and with two sort orders, in plain, counting and locked forms, by
 * running the same typed tests on each form. Random runs compare the tree with a standard
 * container and recompute heights, balances and counts from the links. Ownership is followed
 * through Done, which adds to gReleased: Insert releases an element it refuses, Delete and
 * DisposeTree release members, and Remove hands the member to the caller, who calls Done and
 * deletes it. The fixture resets the shared release counts and tie-break flag, but ids keep
 * counting, so a test remembers where its own began.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "basetools/vtree.h"
#include "basetools/vtree_ex.h"
#include "win/sync.h"

namespace {

using vtree::CAVLTreeElem;
using vtree::CAVLTreeElem2;

// How often each element id went through Done: every element must be
// released exactly once over its life.
std::map<int, int> gReleased;
// Ids start at 1 and are never reused, also across tests; 0 is left for probes.
int gNextId = 0;

// The tree orders by key; id tells apart two elements with the same key, such as a member and a
// refused duplicate. Done only counts, the memory is freed by a separate delete.
class Key final : public vtree_ex::CAVLTreeElemO {
 public:
  // A probe is a search key on the stack: it never enters a tree.
  explicit Key(int k, bool probe = false) : key(k), id(probe ? 0 : ++gNextId) {}
  int32_t Compare(CAVLTreeElem* other) override {
    const int o = static_cast<Key*>(other)->key;
    return key < o ? -1 : (key > o ? 1 : 0);
  }
  void Done() override { ++gReleased[id]; }
  int key;
  int id;
};

// Second order: by k2 alone (refusals in either order) or by k2 with k1 as tie
// breaker (the second order then holds equal k2 values).
bool gSecondOrderTieBreak = false;

// One element hangs in two trees at once, ordered by k1 in the first and by k2 in the second.
class Pair final : public vtree_ex::CAVLTreeElemO2 {
 public:
  Pair(int a, int b, bool probe = false) : k1(a), k2(b), id(probe ? 0 : ++gNextId) {}
  int32_t Compare1(CAVLTreeElem2* other) override {
    const int o = static_cast<Pair*>(other)->k1;
    return k1 < o ? -1 : (k1 > o ? 1 : 0);
  }
  // For (1, 5) against (3, 5) the result is 0 with the flag off, so the later one is refused, and
  // -1 with it on, so both stay. The flag must not change while a tree holds elements, or their
  // places may no longer match the order.
  int32_t Compare2(CAVLTreeElem2* other) override {
    auto* p = static_cast<Pair*>(other);
    if (k2 != p->k2) return k2 < p->k2 ? -1 : 1;
    if (!gSecondOrderTieBreak || k1 == p->k1) return 0;
    return k1 < p->k1 ? -1 : 1;
  }
  void Done() override { ++gReleased[id]; }
  int k1;
  int k2;
  int id;
};

class TreeTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    gReleased.clear();
    gSecondOrderTieBreak = false;
  }
  // Every element made so far was released exactly once.
  void ExpectAllReleasedOnce(int firstId) {
    // Call it after the tree is emptied. An id that never reached Done is created by the lookup
    // with count 0 and fails the check, as does a count of 2.
    for (int id = firstId; id <= gNextId; ++id) EXPECT_EQ(gReleased[id], 1) << "element " << id;
  }
};

// Checks AVL balance, order and (optionally) subtree counts of one order of
// a tree; returns the height and appends the keys in order.
template <class E, class Links>
int CheckSubtree(E* n, const Links& links, bool counted, std::vector<int>& keys, uint32_t& size) {
  if (!n) {
    size = 0;
    return 0;
  }
  uint32_t ls = 0, rs = 0;
  // Visits left, node, right, so the keys are appended in tree order and a caller can compare them
  // with a sorted container.
  const int lh = CheckSubtree(links.left(n), links, counted, keys, ls);
  keys.push_back(links.key(n));
  const int rh = CheckSubtree(links.right(n), links, counted, keys, rs);
  // The stored balance is right height minus left height: a node with only a right leaf has 1 - 0
  // = 1.
  EXPECT_EQ(links.balance(n), rh - lh) << "balance of key " << links.key(n);
  EXPECT_LE(std::abs(rh - lh), 1) << "unbalanced at key " << links.key(n);
  if (counted) {
    // The element itself is not in its count: the root of 10, 20, 30 has 1 + 1 = 2, while size
    // goes up to the parent as 3.
    EXPECT_EQ(links.descendants(n), ls + rs) << "descendants of key " << links.key(n);
  }
  size = ls + rs + 1;
  return std::max(lh, rh) + 1;
}

// The casts need a tree that holds Key elements. descendants is asked for only with counted set,
// as the plain tree need not keep that field current.
struct KeyLinks {
  CAVLTreeElem* left(CAVLTreeElem* e) const { return e->left; }
  CAVLTreeElem* right(CAVLTreeElem* e) const { return e->right; }
  int balance(CAVLTreeElem* e) const { return e->balance; }
  int key(CAVLTreeElem* e) const { return static_cast<Key*>(e)->key; }
  uint32_t descendants(CAVLTreeElem* e) const { return static_cast<Key*>(e)->descendants; }
};

struct PairLinks {
  bool second;
  CAVLTreeElem2* left(CAVLTreeElem2* e) const { return second ? e->left2 : e->left1; }
  CAVLTreeElem2* right(CAVLTreeElem2* e) const { return second ? e->right2 : e->right1; }
  int balance(CAVLTreeElem2* e) const { return second ? e->balance2 : e->balance1; }
  int key(CAVLTreeElem2* e) const { return second ? static_cast<Pair*>(e)->k2 : static_cast<Pair*>(e)->k1; }
  uint32_t descendants(CAVLTreeElem2* e) const {
    return second ? static_cast<Pair*>(e)->descendants2 : static_cast<Pair*>(e)->descendants1;
  }
};

std::vector<int> CheckTree(vtree::CAVLTree& t, bool counted) {
  std::vector<int> keys;
  uint32_t size = 0;
  CheckSubtree(t.root, KeyLinks{}, counted, keys, size);
  EXPECT_EQ(size, t.count);
  return keys;
}

// ---- plain and order-statistic single-order trees ----

template <class Tree>
class TreeModelTest : public TreeTestBase {};

using SingleTrees = ::testing::Types<vtree::CAVLTree, vtree_ex::CAVLTreeO, vtree_ex::CSynchronizedTree>;
TYPED_TEST_SUITE(TreeModelTest, SingleTrees);

TYPED_TEST(TreeModelTest, RandomOperationsAgainstSet) {
  // Only CAVLTreeO is asked for subtree counts and the rank of an element; if constexpr keeps the
  // rank call from being compiled for the other two types.
  constexpr bool kCounted = std::is_same_v<TypeParam, vtree_ex::CAVLTreeO>;
  const int firstId = gNextId + 1;
  TypeParam tree;
  if constexpr (std::is_same_v<TypeParam, vtree_ex::CSynchronizedTree>) tree.Init(nullptr);
  std::set<int> model;
  std::mt19937 rng(20261216);
  int twoChildRemovals = 0;

  for (int step = 0; step < 4000; ++step) {
    const int k = int(rng() % 300);
    // Of ten values, 0 to 4 insert, 5 to 7 take a member out by Remove, and 8 and 9 by Delete.
    const unsigned op = rng() % 10;
    if (op < 5) {
      auto* e = new Key(k);
      const int id = e->id;
      const bool fresh = model.insert(k).second;
      EXPECT_EQ(tree.Insert(e) != 0, fresh);
      // A refused duplicate is released at once; an inserted one not yet.
      EXPECT_EQ(gReleased[id], fresh ? 0 : 1);
    } else {
      Key key(k, true);
      Key* member = nullptr;
      // Looks up the member first: its address is needed to prove that Remove returns the member,
      // and a member with two children is the harder case counted here.
      if (tree.Search(&key, &member)) {
        ASSERT_EQ(member->key, k);
        if (member->left && member->right) ++twoChildRemovals;
      }
      const bool present = model.erase(k) > 0;
      ASSERT_EQ(member != nullptr, present);
      if (op < 8) {
        Key* out = nullptr;
        EXPECT_EQ(tree.Remove(&key, &out) != 0, present);
        if (present) {
          EXPECT_EQ(out, member) << "the member comes back, not the key";
          out->Done();
          delete out;
        } else {
          EXPECT_EQ(out, nullptr);
        }
      } else {
        // Read before Delete, which releases the member and leaves the pointer unusable.
        const int id = present ? member->id : 0;
        EXPECT_EQ(tree.Delete(&key) != 0, present);
        if (present) {
          EXPECT_EQ(gReleased[id], 1);
        }
      }
    }
    const std::vector<int> keys = CheckTree(tree, kCounted);
    ASSERT_EQ(keys, std::vector<int>(model.begin(), model.end())) << "after step " << step;

    if (step % 97 == 0) {
      uint32_t rank = 0;
      for (int expected : model) {
        ++rank;
        Key* e = nullptr;
        ASSERT_TRUE(tree.GetElemOfOrder(rank, &e));
        EXPECT_EQ(e->key, expected);
        if constexpr (kCounted) {
          uint32_t r = 0;
          EXPECT_TRUE(tree.GetOrderOfElem(e, &r));
          EXPECT_EQ(r, rank);
        }
      }
      Key* e = nullptr;
      EXPECT_FALSE(tree.GetElemOfOrder(rank + 1, &e));
      EXPECT_FALSE(tree.GetElemOfOrder(0, &e));
      // Walks in both directions.
      std::vector<int> forward, backward;
      for (bool ok = tree.GetFirst(&e); ok; ok = tree.GetNextElem(e, &e)) forward.push_back(e->key);
      for (bool ok = tree.GetLast(&e); ok; ok = tree.GetPrevElem(e, &e)) backward.push_back(e->key);
      EXPECT_EQ(forward, std::vector<int>(model.begin(), model.end()));
      EXPECT_EQ(backward, std::vector<int>(model.rbegin(), model.rend()));
    }
  }
  // Guards the test itself: with few two-child removals the run could pass without trying that
  // path.
  EXPECT_GT(twoChildRemovals, 50);
  tree.DisposeTree();
  EXPECT_EQ(tree.root, nullptr);
  EXPECT_EQ(tree.count, 0u);
  this->ExpectAllReleasedOnce(firstId);
  if constexpr (std::is_same_v<TypeParam, vtree_ex::CSynchronizedTree>) tree.Done();
}

TYPED_TEST(TreeModelTest, EdgeCases) {
  const int firstId = gNextId + 1;
  // The locked tree takes part here without Init, so it must work unlocked as well.
  TypeParam tree;
  // A non-null start value makes it visible that GetFirst sets the result to null on an empty
  // tree. It is never dereferenced.
  Key* e = reinterpret_cast<Key*>(0x10);

  // Empty tree.
  EXPECT_FALSE(tree.GetFirst(&e));
  EXPECT_EQ(e, nullptr);
  tree.DisposeTree();
  EXPECT_EQ(tree.count, 0u);

  for (int k : {20, 10, 30}) ASSERT_TRUE(tree.Insert(new Key(k)));
  auto* dup = new Key(10);
  const int dupId = dup->id;
  EXPECT_FALSE(tree.Insert(dup));
  EXPECT_EQ(gReleased[dupId], 1);
  EXPECT_EQ(tree.count, 3u);

  // Neighbours at the ends.
  Key* last = nullptr;
  ASSERT_TRUE(tree.GetLast(&last));
  e = last;
  EXPECT_FALSE(tree.GetNextElem(last, &e));
  EXPECT_EQ(e, nullptr);
  Key* first = nullptr;
  ASSERT_TRUE(tree.GetFirst(&first));
  e = first;
  EXPECT_FALSE(tree.GetPrevElem(first, &e));
  EXPECT_EQ(e, nullptr);
  EXPECT_FALSE(tree.GetNextElem(nullptr, &e));

  // Order count is the largest; count + 1 and 0 find nothing.
  ASSERT_TRUE(tree.GetElemOfOrder(3, &e));
  EXPECT_EQ(e->key, 30);
  EXPECT_FALSE(tree.GetElemOfOrder(4, &e));

  // Removing the root of a three-element tree (two children) leaves a valid tree.
  Key rootKey(20, true);
  EXPECT_TRUE(tree.Delete(&rootKey));
  EXPECT_EQ(CheckTree(tree, std::is_same_v<TypeParam, vtree_ex::CAVLTreeO>), (std::vector<int>{10, 30}));
  // Of 10, 20, 30 the 20 is removed; 10 moves up and keeps 30 as its right child, balance 1.
  EXPECT_EQ(static_cast<Key*>(tree.root)->key, 10) << "the in-order predecessor takes the place";
  tree.DisposeTree();
  this->ExpectAllReleasedOnce(firstId);
}

TEST_F(TreeTestBase, BaseElementsCompareEqualSoOnlyTheFirstStays) {
  vtree::CAVLTree tree;
  auto* first = new vtree::CAVLTreeElem;
  EXPECT_TRUE(tree.Insert(first));
  EXPECT_FALSE(tree.Insert(new vtree::CAVLTreeElem));
  EXPECT_FALSE(tree.Insert(new vtree::CAVLTreeElem));
  EXPECT_EQ(tree.count, 1u);
  EXPECT_EQ(tree.root, first);
  tree.DisposeTree();
}

// An element whose tree part is not the first base: the tree must release the
// whole object (ASan reports a bad free otherwise).
class Payload {
 public:
  virtual ~Payload() = default;
  double weight = 1.5;
};

// With Payload as first base, the CAVLTreeElem part usually lies further inside the object, so its
// address differs from the one new returned. The delete must go through the virtual destructor,
// and the cast in Compare must adjust the pointer.
class Mixed final : public Payload, public vtree::CAVLTreeElem {
 public:
  explicit Mixed(int k) : key(k) {}
  int32_t Compare(CAVLTreeElem* other) override {
    const int o = static_cast<Mixed*>(other)->key;
    return key < o ? -1 : (key > o ? 1 : 0);
  }
  // Negative numbers keep these counts apart from the positive ids of Key and Pair.
  void Done() override { ++gReleased[-key]; }
  int key;
};

TEST_F(TreeTestBase, ElementsAreReleasedAsWholeObjects) {
  vtree::CAVLTree tree;
  for (int k = 1; k <= 50; ++k) ASSERT_TRUE(tree.Insert(new Mixed(k)));
  EXPECT_FALSE(tree.Insert(new Mixed(7)));
  // The stack element with key 8 is only the search key; a count of 1 under -8 shows that the
  // member was released and the key was not.
  Mixed key(8);
  EXPECT_TRUE(tree.Delete(&key));
  tree.DisposeTree();
  EXPECT_EQ(gReleased[-7], 2);  // the member and the refused duplicate
  for (int k = 1; k <= 50; ++k)
    if (k != 7) {
      EXPECT_EQ(gReleased[-k], 1) << k;
    }
}

// Every rotation goes through the virtual slots, so a derived tree can keep
// its own data in step.
class CountingTree : public vtree::CAVLTree {
 public:
  // Counts the call, then names the base class to reach its version; an unqualified call would
  // call itself again.
  void iBalanceL(CAVLTreeElem** p) override {
    ++rotations;
    CAVLTree::iBalanceL(p);
  }
  void iBalanceR(CAVLTreeElem** p) override {
    ++rotations;
    CAVLTree::iBalanceR(p);
  }
  int rotations = 0;
};

TEST_F(TreeTestBase, RotationsUseTheVirtualSlots) {
  CountingTree tree;
  for (int k = 1; k <= 64; ++k) tree.Insert(new Key(k));
  const int afterInsert = tree.rotations;
  EXPECT_GT(afterInsert, 30);
  for (int k = 1; k <= 40; ++k) {
    Key key(k, true);
    tree.Delete(&key);
  }
  EXPECT_GT(tree.rotations, afterInsert);
  CheckTree(tree, false);
  tree.DisposeTree();
}

// ---- two-order trees ----

std::vector<int> CheckTree2(vtree::CAVLTree2& t, bool second, bool counted) {
  std::vector<int> keys;
  uint32_t size = 0;
  CheckSubtree(second ? t.root2 : t.root1, PairLinks{second}, counted, keys, size);
  EXPECT_EQ(size, t.count);
  return keys;
}

template <class Tree>
class Tree2ModelTest : public TreeTestBase {};

using DoubleTrees = ::testing::Types<vtree::CAVLTree2, vtree_ex::CAVLTreeO2, vtree_ex::CSynchronizedTree2>;
TYPED_TEST_SUITE(Tree2ModelTest, DoubleTrees);

TYPED_TEST(Tree2ModelTest, RefusalBySecondOrderLeavesBothTreesUnchanged) {
  const int firstId = gNextId + 1;
  TypeParam tree;
  ASSERT_TRUE(tree.Insert(new Pair(1, 5)));
  ASSERT_TRUE(tree.Insert(new Pair(2, 6)));
  auto* clash = new Pair(3, 5);  // new in the first order, a duplicate in the second
  const int clashId = clash->id;
  // k1 = 3 is new beside 1 and 2, but k2 = 5 is taken. No trace of the element may stay in the
  // first order, which Search1 and both key lists below confirm.
  EXPECT_FALSE(tree.Insert(clash));
  EXPECT_EQ(gReleased[clashId], 1);
  EXPECT_EQ(tree.count, 2u);
  Pair key(3, 0, true);
  Pair* found = nullptr;
  EXPECT_FALSE(tree.Search1(&key, &found));
  EXPECT_EQ(CheckTree2(tree, false, false), (std::vector<int>{1, 2}));
  EXPECT_EQ(CheckTree2(tree, true, false), (std::vector<int>{5, 6}));
  // A duplicate in the first order is refused too.
  EXPECT_FALSE(tree.Insert(new Pair(2, 9)));
  EXPECT_EQ(tree.count, 2u);
  tree.DisposeTree();
  EXPECT_EQ(tree.root1, nullptr);
  EXPECT_EQ(tree.root2, nullptr);
  this->ExpectAllReleasedOnce(firstId);
}

TYPED_TEST(Tree2ModelTest, RandomOperationsAgainstSets) {
  constexpr bool kCounted = std::is_same_v<TypeParam, vtree_ex::CAVLTreeO2>;
  for (bool tieBreak : {false, true}) {
    SCOPED_TRACE(tieBreak ? "second order with ties broken" : "second order unique");
    // Set while the tree is still empty, and the tree is emptied before the loop changes it, so
    // one order holds for its whole life.
    gSecondOrderTieBreak = tieBreak;
    const int firstId = gNextId + 1;
    TypeParam tree;
    if constexpr (std::is_same_v<TypeParam, vtree_ex::CSynchronizedTree2>) tree.Init(nullptr);
    std::map<int, int> byK1;       // k1 -> k2 of the members
    std::multiset<int> secondKeys;  // k2 of the members
    std::mt19937 rng(tieBreak ? 7 : 11);

    for (int step = 0; step < 3000; ++step) {
      // With ties, 40 values of k2 are spread over up to 200 members, so equal ones are frequent;
      // without ties, 400 values leave room for inserts while clashes still occur.
      const int k1 = int(rng() % 200), k2 = int(rng() % (tieBreak ? 40 : 400));
      const unsigned op = rng() % 10;
      if (op < 5) {
        auto* e = new Pair(k1, k2);
        const int id = e->id;
        // A k1 in use is refused in both modes, a k2 in use only when ties are not broken.
        const bool fresh = !byK1.count(k1) && (tieBreak || !secondKeys.count(k2));
        EXPECT_EQ(tree.Insert(e) != 0, fresh) << "step " << step;
        EXPECT_EQ(gReleased[id], fresh ? 0 : 1);
        if (fresh) {
          byK1[k1] = k2;
          secondKeys.insert(k2);
        }
      } else {
        // Remove by the first or the second order.
        const bool bySecond = op >= 8;
        auto it = byK1.find(k1);
        const bool present = it != byK1.end();
        // Members have k2 from 0 up, so -1 matches none and Remove2 fails for an absent k1, just
        // as Remove1 does.
        const int memberK2 = present ? it->second : -1;
        Pair key(k1, memberK2, true);
        Pair* out = nullptr;
        const bool removed = bySecond ? tree.Remove2(&key, &out) : tree.Remove1(&key, &out);
        EXPECT_EQ(removed, present);
        if (present) {
          ASSERT_NE(out, nullptr);
          EXPECT_EQ(out->k1, k1);
          out->Done();
          delete out;
          // Erases one copy through its iterator; erase by value would take out all entries with
          // that k2.
          secondKeys.erase(secondKeys.find(memberK2));
          byK1.erase(it);
        } else {
          EXPECT_EQ(out, nullptr);
        }
      }
      std::vector<int> first;
      for (auto& [k, v] : byK1) first.push_back(k);
      ASSERT_EQ(CheckTree2(tree, false, kCounted), first) << "step " << step;
      ASSERT_EQ(CheckTree2(tree, true, kCounted), std::vector<int>(secondKeys.begin(), secondKeys.end()))
          << "step " << step;

      if (step % 101 == 0 && tree.count) {
        // Ranks in each order agree with that order.
        for (uint32_t r = 1; r <= tree.count; ++r) {
          Pair* a = nullptr;
          Pair* b = nullptr;
          ASSERT_TRUE(tree.GetElemOfOrder1(r, &a));
          ASSERT_TRUE(tree.GetElemOfOrder2(r, &b));
          EXPECT_EQ(a->k1, std::next(byK1.begin(), r - 1)->first);
          EXPECT_EQ(b->k2, *std::next(secondKeys.begin(), r - 1));
          if constexpr (kCounted) {
            uint32_t r1 = 0, r2 = 0;
            EXPECT_TRUE(tree.GetOrderOfElem1(a, &r1));
            EXPECT_TRUE(tree.GetOrderOfElem2(b, &r2));
            EXPECT_EQ(r1, r);
            EXPECT_EQ(r2, r);
          }
        }
        Pair* e = nullptr;
        EXPECT_FALSE(tree.GetElemOfOrder1(tree.count + 1, &e));
        EXPECT_FALSE(tree.GetElemOfOrder2(0, &e));
        std::vector<int> walk;
        for (bool ok = tree.GetFirst2(&e); ok; ok = tree.GetNextElem2(e, &e)) walk.push_back(e->k2);
        EXPECT_EQ(walk, std::vector<int>(secondKeys.begin(), secondKeys.end()));
      }
    }
    tree.DisposeTree();
    this->ExpectAllReleasedOnce(firstId);
    if constexpr (std::is_same_v<TypeParam, vtree_ex::CSynchronizedTree2>) tree.Done();
  }
}

// ---- order-statistic details ----

TEST_F(TreeTestBase, RankQueriesOnEmptyTreeAndForStrangers) {
  vtree_ex::CAVLTreeO tree;
  Key key(5, true);
  uint32_t rank = 77;
  Key* e = nullptr;
  EXPECT_FALSE(tree.GetOrderOfElem(&key, &rank));
  EXPECT_FALSE(tree.GetOrderOfElem(nullptr, &rank));
  EXPECT_FALSE(tree.GetElemOfOrder(1, &e));
  for (int k : {10, 20, 30}) tree.Insert(new Key(k));
  EXPECT_FALSE(tree.GetOrderOfElem(&key, &rank));
  EXPECT_FALSE(tree.GetElemOfOrder(0, &e));
  EXPECT_FALSE(tree.GetElemOfOrder(4, &e));
  EXPECT_EQ(e, nullptr) << "out element untouched";
  // A removed element keeps its links; inserting it again starts it as a leaf.
  Key k20(20, true);
  Key* removed = nullptr;
  ASSERT_TRUE(tree.Remove(&k20, &removed));
  ASSERT_TRUE(tree.Insert(removed));
  EXPECT_EQ(CheckTree(tree, true), (std::vector<int>{10, 20, 30}));
  tree.DisposeTree();
  gReleased.clear();
}

// ---- locked trees ----

TEST_F(TreeTestBase, SynchronizedTreeConcurrentInsertsAndReentrantDelete) {
  vtree_ex::CSynchronizedTree tree;
  tree.Insert(new Key(-1));  // before Init: a plain tree
  tree.Init(nullptr);
  ASSERT_TRUE(tree.ownSection);
  constexpr int kThreads = 4, kPerThread = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Thread t inserts t * 300 to t * 300 + 299, so no key is refused and the total is 4 * 300 +
      // 1 = 1201, the 1 being the key -1.
      for (int i = 0; i < kPerThread; ++i) tree.Insert(new Key(t * kPerThread + i));
    });
  // Joined before count and links are read, as CheckTree reads them without the lock.
  for (auto& th : threads) th.join();
  EXPECT_EQ(tree.count, uint32_t(kThreads * kPerThread + 1));
  CheckTree(tree, false);

  // Search-then-delete under one Enter; Delete re-enters through Remove.
  tree.Enter();
  Key key(5, true);
  Key* e = nullptr;
  // Holding the section from Search to Delete keeps other threads from removing e in between. It
  // works since a thread may enter a critical section it already holds, with one Leave for each
  // Enter.
  ASSERT_TRUE(tree.Search(&key, &e));
  EXPECT_TRUE(tree.Delete(e));
  tree.Leave();

  tree.DisposeTree();
  tree.Done();
  EXPECT_EQ(tree.section, nullptr);
  gReleased.clear();
}

TEST_F(TreeTestBase, SynchronizedTreesShareACallersSection) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  vtree_ex::CSynchronizedTree a;
  vtree_ex::CSynchronizedTree2 b;
  a.Init(&cs);
  b.Init(&cs);
  EXPECT_FALSE(a.ownSection);
  EXPECT_FALSE(b.ownSection);
  a.Insert(new Key(1));
  b.Insert(new Pair(1, 1));
  Pair key(1, 1, true);
  EXPECT_TRUE(b.Delete2(&key));
  a.DisposeTree();
  b.DisposeTree();
  // ownSection is false, so Done lets go of the section without deleting it; the caller deletes it
  // after both trees are done.
  a.Done();
  b.Done();
  EnterCriticalSection(&cs);  // still alive
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
  gReleased.clear();
}

}  // namespace
