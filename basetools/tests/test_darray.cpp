/*
 * Checks the slot containers of vdarray: CDynamicArray, which hands out slots in rising order, and
 * CArrayHeap, which also takes slots back and reuses them. Items built by MakeItem go in, come
 * back through CopyItem and are compared with a rebuilt copy. Init has to come first, growth
 * happens when BookItems or AllocateItems asks for it, and Done ends each test. A random run holds
 * the heap against a std::map with the expected contents.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>
#include <map>
#include <random>

#include "basetools/vdarray.h"

namespace {

struct Item {
  uint32_t a;
  uint16_t b;
  char tag[6];
};

Item MakeItem(uint32_t n) {
  // Value-initialisation zeroes the tag bytes behind the NUL, and the members fill 4 + 2 + 6 = 12
  // bytes without padding, so memcmp can compare two items made from the same n.
  Item it{};
  it.a = n;
  it.b = uint16_t(n * 7);
  std::snprintf(it.tag, sizeof it.tag, "%u", n % 10000);
  return it;
}

TEST(DArrayTest, InitRefusesItemSizeZeroAndCountZeroHasNoBlock) {
  vdarray::CDynamicArray a;
  EXPECT_FALSE(a.Init(0, 10));
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.TotalCount(), 0u);
  EXPECT_TRUE(a.Init(8, 0));
  EXPECT_EQ(a.data, nullptr);
  EXPECT_FALSE(a.BookItems(4));
  // Sizes whose product does not fit are refused, not wrapped.
  EXPECT_FALSE(a.Init(uint64_t(1) << 40, uint64_t(1) << 30));
  EXPECT_EQ(a.data, nullptr);
  a.Done();
}

TEST(DArrayTest, HandsOutSlotsInOrderAndGrowsOnRequest) {
  vdarray::CDynamicArray a;
  ASSERT_TRUE(a.Init(sizeof(Item), 3));
  for (uint64_t i = 0; i < 3; ++i) {
    uint64_t index = 99;
    const Item it = MakeItem(uint32_t(i));
    ASSERT_TRUE(a.InsertItem(&it, &index));
    EXPECT_EQ(index, i);
  }
  uint64_t index = 99;
  void* p = nullptr;
  EXPECT_FALSE(a.AllocateItem(&index, &p));
  EXPECT_EQ(index, 99u);
  EXPECT_EQ(a.AllocatedCount(), 3u);

  // BookItems asks for a number of free slots, not for extra ones: the full array of 3 grows to 5,
  // while the later request for 1 already finds 2 free.
  ASSERT_TRUE(a.BookItems(2));
  EXPECT_EQ(a.TotalCount(), 5u);
  EXPECT_EQ(a.FreeCount(), 2u);
  EXPECT_TRUE(a.BookItems(1));  // already enough
  EXPECT_EQ(a.TotalCount(), 5u);
  ASSERT_TRUE(a.AllocateItem(&index, &p));
  EXPECT_EQ(index, 3u);

  for (uint32_t i = 0; i < 3; ++i) {
    Item out{};
    const Item expected = MakeItem(i);
    ASSERT_TRUE(a.CopyItem(i, &out));
    EXPECT_EQ(std::memcmp(&out, &expected, sizeof(Item)), 0);
  }
  EXPECT_TRUE(a.GetItem(3, &p));
  EXPECT_FALSE(a.GetItem(4, &p)) << "not handed out yet";

  // Grown slots from AllocateItems can be handed out.
  uint64_t grown = 0;
  // One of the 5 slots is still free, so a request for 4 adds 3. Nothing is handed out by it,
  // which is why the next request, for 2, adds 0.
  ASSERT_TRUE(a.AllocateItems(4, &grown));
  EXPECT_EQ(grown, 3u);
  EXPECT_EQ(a.FreeCount(), 4u);
  ASSERT_TRUE(a.AllocateItems(2, &grown));
  EXPECT_EQ(grown, 0u);
  a.Done();
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.itemSize, 0u);
}

TEST(DArrayTest, HeapReusesReleasedSlots) {
  vdarray::CArrayHeap h;
  ASSERT_TRUE(h.Init(sizeof(Item), 6));
  EXPECT_EQ(h.itemSize, sizeof(Item) + 8);
  for (uint32_t i = 0; i < 6; ++i) {
    uint64_t index = 0;
    const Item it = MakeItem(i);
    ASSERT_TRUE(h.InsertItem(&it, &index));
    EXPECT_EQ(index, i);
  }
  ASSERT_TRUE(h.RemoveItem(3));
  void* p = nullptr;
  EXPECT_FALSE(h.GetItem(3, &p));
  EXPECT_FALSE(h.RemoveItem(3)) << "a free slot";
  EXPECT_FALSE(h.RemoveItem(6)) << "beyond total";
  uint64_t index = 0;
  const Item x = MakeItem(42);
  ASSERT_TRUE(h.InsertItem(&x, &index));
  EXPECT_EQ(index, 3u);
  Item out{};
  ASSERT_TRUE(h.CopyItem(3, &out));
  EXPECT_EQ(out.a, 42u);
  EXPECT_FALSE(h.InsertItem(&x, &index)) << "full";

  // Growth links the new slots in front of the free list.
  ASSERT_TRUE(h.RemoveItem(1));
  // Slot 1 is the one free slot here, so booking 3 adds two more, 6 and 7, and they come out
  // before slot 1.
  ASSERT_TRUE(h.BookItems(3));
  EXPECT_EQ(h.TotalCount(), 8u);
  std::vector<uint64_t> handed;
  while (h.InsertItemAddress(&index, &p)) handed.push_back(index);
  EXPECT_EQ(handed, (std::vector<uint64_t>{6, 7, 1}));
  h.Done();
}

TEST(DArrayTest, HeapAgainstModel) {
  vdarray::CArrayHeap h;
  ASSERT_TRUE(h.Init(sizeof(Item), 0));
  EXPECT_EQ(h.TotalCount(), 0u);
  std::map<uint64_t, uint32_t> model;  // occupied slot -> value
  std::mt19937 rng(5);
  // A heap made with no slots has no block: BookItems refuses, as for arrays.
  EXPECT_FALSE(h.BookItems(1));
  ASSERT_TRUE(h.Init(sizeof(Item), 1));
  for (int step = 0; step < 3000; ++step) {
    const uint32_t v = rng();
    if (rng() % 3 != 0) {
      // InsertItem fails on a full heap instead of growing it, so room must be booked first.
      if (h.FreeCount() == 0) {
        ASSERT_TRUE(h.BookItems(1 + rng() % 4));
      }
      uint64_t index = 0;
      const Item it = MakeItem(v);
      ASSERT_TRUE(h.InsertItem(&it, &index));
      ASSERT_EQ(model.count(index), 0u) << "slot handed out twice";
      model[index] = v;
    } else if (!model.empty()) {
      auto it = std::next(model.begin(), rng() % model.size());
      ASSERT_TRUE(h.RemoveItem(it->first));
      model.erase(it);
    }
    ASSERT_EQ(h.AllocatedCount(), model.size());
  }
  // The sweep includes free slots, where CopyItem has to fail.
  for (uint64_t i = 0; i < h.TotalCount(); ++i) {
    Item out{};
    const bool occupied = model.count(i) > 0;
    ASSERT_EQ(h.CopyItem(i, &out) != 0, occupied) << i;
    if (occupied) {
      const Item expected = MakeItem(model[i]);
      EXPECT_EQ(std::memcmp(&out, &expected, sizeof(Item)), 0);
    }
  }
  h.Done();
}

}  // namespace
