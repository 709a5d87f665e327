/*
 * Runs the linked lists of vlist and their locked forms from vlist_ex through the same checks.
 * Each list keeps first, last, count and one shared cursor, active, which GetFirst, GetNext and
 * Find set and which Remove and InsertBefore work on. A typed fixture repeats the common tests for
 * the four list kinds, and Walk checks the links after changes. Separate tests cover backward
 * links and the section that guards a locked list. Remove unlinks an element without releasing it,
 * while DisposeList releases what is still linked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "basetools/vlist.h"
#include "basetools/vlist_ex.h"
#include "win/sync.h"

namespace {

// Element for the singly linked kinds. It must be made with new whenever it stays linked, because
// DisposeList releases it.
class SElem final : public vlist::CListElem {
 public:
  explicit SElem(int i) : id(i) {}
  int id;
};

class BElem final : public vlist::CBListElem {
 public:
  explicit BElem(int i) : id(i) {}
  int id;
};

template <class List, class Elem>
struct ListKind {
  using L = List;
  using E = Elem;
  static constexpr bool kDouble = std::is_base_of_v<vlist::CBList, List>;
};

// Ids in list order, checking the structural invariants on the way.
template <class List>
std::vector<int> Walk(List& list) {
  std::vector<int> ids;
  uint32_t n = 0;
  // The type comes from the list itself, since the two families link different element types.
  decltype(list.first) prev = nullptr;
  for (auto e = list.first; e; e = e->next) {
    // Elements of a singly linked list have no prev member. With if constexpr the branch is
    // dropped for them, so the template still compiles.
    if constexpr (std::is_base_of_v<vlist::CBList, List>) {
      EXPECT_EQ(e->prev, prev) << "prev link of element " << n;
    }
    // The element without a follower has to be the one last points at, otherwise the next Append
    // would attach at the wrong place.
    if (!e->next) {
      EXPECT_EQ(list.last, e);
    }
    prev = e;
    ++n;
    if constexpr (std::is_base_of_v<vlist::CBList, List>)
      ids.push_back(static_cast<BElem*>(e)->id);
    else
      ids.push_back(static_cast<SElem*>(e)->id);
  }
  if (!list.first) {
    EXPECT_EQ(list.last, nullptr);
  }
  EXPECT_EQ(list.count, n);
  return ids;
}

template <class K>
class ListTest : public ::testing::Test {
 protected:
  using L = typename K::L;
  using E = typename K::E;

  // Releases what is still linked in the fixture's own list. A test that removes an element must
  // delete it or append it again, and one that uses a local list must dispose of that list itself.
  void TearDown() override { list.DisposeList(); }

  // Appends elements 1..n.
  void Fill(int n) {
    for (int i = 1; i <= n; ++i) list.Append(new E(i));
  }
  // Returns 0 when there is no cursor. Fill numbers its elements from 1 so that they differ from
  // this answer.
  int ActiveId() {
    E* e = nullptr;
    return list.GetActive(&e) ? e->id : 0;
  }

  L list;
};

using ListKinds = ::testing::Types<ListKind<vlist::CList, SElem>, ListKind<vlist::CBList, BElem>,
                                   ListKind<vlist_ex::CSynchronizedList, SElem>,
                                   ListKind<vlist_ex::CSynchronizedBList, BElem>>;
// The two locked kinds run here without Init, so these tests also show that they work with no
// section set.
TYPED_TEST_SUITE(ListTest, ListKinds);

TYPED_TEST(ListTest, NullInsertionsChangeNothing) {
  this->Fill(2);
  typename TestFixture::E* e = nullptr;
  ASSERT_TRUE(this->list.GetFirst(&e));
  this->list.Append(nullptr);
  this->list.InsertBefore(nullptr);
  EXPECT_EQ(this->ActiveId(), 1);
  EXPECT_EQ(Walk(this->list), (std::vector<int>{1, 2}));
}

TYPED_TEST(ListTest, GetFirstOnEmptyLeavesOutParameter) {
  // The address is never dereferenced. A value other than null is needed to tell an untouched out
  // parameter from one that was set to null.
  auto* sentinel = reinterpret_cast<typename TestFixture::E*>(0x1234);
  auto* e = sentinel;
  EXPECT_FALSE(this->list.GetFirst(&e));
  EXPECT_EQ(e, sentinel);
  EXPECT_EQ(this->list.active, nullptr);
  EXPECT_TRUE(this->list.Empty());
}

TYPED_TEST(ListTest, RemoveOnlyElement) {
  this->list.Append(new typename TestFixture::E(1));
  typename TestFixture::E* e = nullptr;
  ASSERT_TRUE(this->list.GetFirst(&e));
  this->list.Remove();
  EXPECT_EQ(this->list.first, nullptr);
  EXPECT_EQ(this->list.last, nullptr);
  EXPECT_EQ(this->list.active, nullptr);
  EXPECT_EQ(this->list.count, 0u);
  // The element was only unlinked, so it now belongs to the test and TearDown will not reach it.
  delete e;
}

TYPED_TEST(ListTest, RemoveLastOfSeveralMovesLastBack) {
  this->Fill(3);
  auto* third = this->list.last;
  // Find makes the element the active one, which is what Remove acts on.
  ASSERT_TRUE(this->list.Find(third));
  this->list.Remove();
  // The last element has no follower for the cursor to move to, so the cursor is cleared.
  EXPECT_EQ(this->list.active, nullptr);
  EXPECT_EQ(Walk(this->list), (std::vector<int>{1, 2}));
  EXPECT_EQ(static_cast<typename TestFixture::E*>(this->list.last)->id, 2);
  // The list is still appendable at the right place.
  this->list.Append(third);
  EXPECT_EQ(Walk(this->list), (std::vector<int>{1, 2, 3}));
}

TYPED_TEST(ListTest, RemoveInMiddleMovesCursorToFollower) {
  this->Fill(4);
  typename TestFixture::E* e = nullptr;
  ASSERT_TRUE(this->list.GetFirst(&e));
  ASSERT_TRUE(this->list.GetNext(&e));
  // GetNext made element 2 active. Remove takes it out and moves the cursor on to 3, while e still
  // points at 2 for the delete below.
  this->list.Remove();
  EXPECT_EQ(this->ActiveId(), 3);
  EXPECT_EQ(Walk(this->list), (std::vector<int>{1, 3, 4}));
  delete e;
  // Removing the first element as well.
  ASSERT_TRUE(this->list.GetFirst(&e));
  this->list.Remove();
  EXPECT_EQ(this->ActiveId(), 3);
  EXPECT_EQ(Walk(this->list), (std::vector<int>{3, 4}));
  delete e;
}

TYPED_TEST(ListTest, WithoutCursorInsertAppendsAndRemoveDoesNothing) {
  this->Fill(2);
  typename TestFixture::E* e = nullptr;
  ASSERT_TRUE(this->list.GetFirst(&e));
  ASSERT_TRUE(this->list.GetNext(&e));
  // Stepping past the last element returns false and clears the cursor, which sets up the state
  // the rest of the test needs.
  EXPECT_FALSE(this->list.GetNext(&e));
  EXPECT_EQ(this->list.active, nullptr);
  this->list.Remove();
  EXPECT_EQ(Walk(this->list), (std::vector<int>{1, 2}));
  // With no cursor there is nothing to insert before, so the element goes to the end and becomes
  // active.
  this->list.InsertBefore(new typename TestFixture::E(3));
  EXPECT_EQ(this->ActiveId(), 3);
  EXPECT_EQ(Walk(this->list), (std::vector<int>{1, 2, 3}));
  // Also on an empty list.
  typename TestFixture::L other;
  other.InsertBefore(new typename TestFixture::E(9));
  EXPECT_EQ(Walk(other), (std::vector<int>{9}));
  other.DisposeList();
}

TYPED_TEST(ListTest, InsertBeforeFirstAndInMiddle) {
  this->Fill(2);
  typename TestFixture::E* e = nullptr;
  auto* last = this->list.last;
  ASSERT_TRUE(this->list.GetFirst(&e));
  // The new element becomes active and the new first, while last must stay as it was.
  this->list.InsertBefore(new typename TestFixture::E(0));
  EXPECT_EQ(this->ActiveId(), 0);
  EXPECT_EQ(this->list.last, last);
  ASSERT_TRUE(this->list.Find(last));
  this->list.InsertBefore(new typename TestFixture::E(5));
  EXPECT_EQ(Walk(this->list), (std::vector<int>{0, 1, 5, 2}));
}

TYPED_TEST(ListTest, FindMissingOrNullLeavesNoCursor) {
  this->Fill(2);
  // Lives on the stack and must never be linked, since DisposeList would try to release it.
  typename TestFixture::E stranger(7);
  typename TestFixture::E* e = nullptr;
  ASSERT_TRUE(this->list.GetFirst(&e));
  EXPECT_FALSE(this->list.Find(&stranger));
  EXPECT_EQ(this->list.active, nullptr);
  ASSERT_TRUE(this->list.GetFirst(&e));
  EXPECT_FALSE(this->list.Find(nullptr));
  EXPECT_EQ(this->list.active, nullptr);
}

TYPED_TEST(ListTest, AppendList) {
  this->Fill(2);
  typename TestFixture::L empty, other;
  typename TestFixture::E* e = nullptr;
  ASSERT_TRUE(this->list.GetFirst(&e));
  this->list.AppendList(&empty);
  this->list.AppendList(nullptr);
  EXPECT_EQ(this->ActiveId(), 1);

  other.Append(new typename TestFixture::E(3));
  other.Append(new typename TestFixture::E(4));
  this->list.AppendList(&other);
  // AppendList links the other list's elements into this one but leaves the other list pointing at
  // them too. ClearList makes it forget them without releasing; DisposeList here would free
  // elements that the target still uses.
  other.ClearList();
  // Appending a list that has elements moves the cursor to the last of them, unlike the empty and
  // null lists above.
  EXPECT_EQ(this->ActiveId(), 4);
  EXPECT_EQ(Walk(this->list), (std::vector<int>{1, 2, 3, 4}));

  // Into an empty list.
  typename TestFixture::L target;
  other.Append(new typename TestFixture::E(5));
  target.AppendList(&other);
  other.ClearList();
  EXPECT_EQ(Walk(target), (std::vector<int>{5}));
  target.DisposeList();
}

TYPED_TEST(ListTest, TypedIterationAndDispose) {
  this->Fill(5);
  std::vector<int> seen;
  typename TestFixture::E* e = nullptr;
  // The loop depends on both calls returning false at the end of the list, so an empty list would
  // skip the body.
  for (bool ok = this->list.GetFirst(&e); ok; ok = this->list.GetNext(&e)) seen.push_back(e->id);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
  // Elements made with new go back through the list's release (ASan checks
  // that allocation and release match).
  this->list.DisposeList();
  EXPECT_EQ(this->list.count, 0u);
  EXPECT_TRUE(this->list.Empty());
  this->list.DisposeList();  // empty: only resets
}

TEST(BListTest, BackwardCursorAndInsertFirst) {
  vlist::CBList list;
  list.InsertFirst(new BElem(2));
  list.InsertFirst(new BElem(1));
  list.Append(new BElem(3));
  EXPECT_EQ(Walk(list), (std::vector<int>{1, 2, 3}));
  std::vector<int> back;
  BElem* e = nullptr;
  for (bool ok = list.GetLast(&e); ok; ok = list.GetPrev(&e)) back.push_back(e->id);
  EXPECT_EQ(back, (std::vector<int>{3, 2, 1}));
  // Stepping back past the first element clears the cursor, just as GetNext does at the other end.
  EXPECT_EQ(list.active, nullptr);
  // Removing the first element clears the new first's back link.
  ASSERT_TRUE(list.GetFirst(&e));
  list.Remove();
  EXPECT_EQ(list.first->prev, nullptr);
  delete e;
  list.DisposeList();
}

// An element whose list part is not its first base: DisposeList must hand
// the whole object back (ASan reports a bad free otherwise).
class Named {
 public:
  virtual ~Named() = default;
  char name[24] = "element";
};

class NamedElem final : public Named, public vlist::CBListElem {};

TEST(BListTest, DisposeReleasesWholeObjects) {
  vlist::CBList list;
  for (int i = 0; i < 10; ++i) list.Append(new NamedElem);
  list.DisposeList();
  EXPECT_EQ(list.count, 0u);
}

// ---- locked lists ----

TEST(SynchronizedListTest, EnterIsReentrantAndExcludesOtherThreads) {
  vlist_ex::CSynchronizedList list;
  // Passing null makes the list create a section of its own, which it then has to delete in Done.
  list.Init(nullptr);
  ASSERT_NE(list.section, nullptr);
  EXPECT_TRUE(list.ownSection);

  list.Enter();
  list.Enter();
  list.Append(new SElem(1));  // wrapped call inside the held section
  SElem* e = nullptr;
  ASSERT_TRUE(list.GetFirst(&e));

  std::atomic<bool> appended{false};
  std::thread other([&] {
    list.Append(new SElem(2));
    appended = true;
  });
  // The pause gives the other thread time to reach Append and block there. On a slow machine it
  // may not get that far, in which case the check passes without proving anything, but it does not
  // fail wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(appended.load());
  list.Leave();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(appended.load()) << "one Leave must not release a doubly entered section";
  // This balances the second Enter and lets the other thread in. It must come before join, or both
  // threads would wait for each other.
  list.Leave();
  other.join();
  EXPECT_TRUE(appended.load());
  EXPECT_EQ(list.count, 2u);

  list.DisposeList();
  list.Done();
  EXPECT_EQ(list.section, nullptr);
  EXPECT_FALSE(list.ownSection);
}

TEST(SynchronizedListTest, ConcurrentAppendsAndRemovals) {
  vlist_ex::CSynchronizedBList list;
  list.Init(nullptr);
  constexpr int kThreads = 4, kPerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        list.Append(new BElem(t * kPerThread + i));
        if (i % 2) {  // take one element out again under an explicit Enter
          // The cursor is shared by the threads, so GetFirst and Remove have to run under one
          // Enter. Otherwise another thread could move the cursor in between, and delete would
          // free an element that is still linked.
          list.Enter();
          BElem* e = nullptr;
          if (list.GetFirst(&e)) {
            list.Remove();
            delete e;
          }
          list.Leave();
        }
      }
    });
  for (auto& th : threads) th.join();
  // Each thread appends 500 elements and takes one out on every odd i, 250 times, so 4 * 250 =
  // 1000 remain. A removal always finds an element because its thread has just appended one. Walk
  // takes no lock, so the joins must come first.
  EXPECT_EQ(Walk(list).size(), size_t(kThreads * kPerThread / 2));
  list.DisposeList();
  list.Done();
}

TEST(SynchronizedListTest, SharedSectionSurvivesDone) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  vlist_ex::CSynchronizedList a;
  vlist_ex::CSynchronizedBList b;
  a.Init(&cs);
  b.Init(&cs);
  // A section passed to Init stays the caller's. Done then just drops the pointer, which lets two
  // lists share one section.
  EXPECT_FALSE(a.ownSection);
  a.Append(new SElem(1));
  b.Append(new BElem(2));
  a.DisposeList();
  b.DisposeList();
  a.Done();
  b.Done();
  EXPECT_EQ(a.section, nullptr);
  // The caller's section is still alive and usable.
  EnterCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  // Both lists had to let go of the section through Done before it may be deleted.
  DeleteCriticalSection(&cs);
  // After Done the lists work unlocked.
  a.Append(new SElem(3));
  EXPECT_EQ(a.count, 1u);
  a.DisposeList();
}

}  // namespace
