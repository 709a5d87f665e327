// The icon and bitmap caches.
#include <gtest/gtest.h>

#include <vector>

#include "plus_fixture.h"

namespace {

// Checks that repeated draws of an icon reuse one converted bitmap, that the icon key order is
// strict, and that the bitmap cache makes an element for an id it lacks. The tests look straight
// into the caches, at element counts and bitmap pointers, because a second conversion would not
// show in the pixels.
TEST(PlusCaches, AnIconIsConvertedOnceAndDrawnScaled) {
  TFreeContext c(40, 40);
  uint32_t px[4 * 4];
  for (uint32_t& p : px) p = 0xFFFF0000u;  // 0xAARRGGBB red
  vgr::TIcon* icon = vgr::CreateIcon(4, 4, px);
  ASSERT_NE(icon, nullptr);
  c.dc->PutIconBitmap(icon, 0, 0, 8, 8, 4, 4);
  ASSERT_EQ(c.dc->icons.count, 1u);
  plusdraw::CIconTreeElem* e = nullptr;
  ASSERT_TRUE(c.dc->icons.GetFirst(&e));
  gdip::GpBitmap* first = e->bitmap;
  ASSERT_NE(first, nullptr);
  c.dc->PutIconBitmap(icon, 10, 10, 8, 8, 4, 4);
  EXPECT_EQ(e->bitmap, first);  // a hit: no second conversion
  EXPECT_EQ(c.dc->icons.count, 1u);
  TPixels t = Read(c.dc);
  EXPECT_EQ(t.at(4, 4), 0xFFFF0000u);
  EXPECT_EQ(t.at(14, 14), 0xFFFF0000u);
  EXPECT_EQ(t.at(30, 30), 0u);

  // Another record with the same key takes the element over and rebuilds it each call.
  vgr::TIcon* twin = vgr::CreateIcon(4, 4, px);
  // Same size and resource id, but another record: the lookup finds the element already there, and
  // the count stays 1.
  twin->resourceId = icon->resourceId;
  c.dc->PutIconBitmap(twin, 20, 0, 4, 4, 4, 4);
  EXPECT_EQ(c.dc->icons.count, 1u);
  EXPECT_EQ(e->icon, icon);
  EXPECT_EQ(Read(c.dc).at(21, 1), 0xFFFF0000u);
  vgr::DoneIcon(twin);
  vgr::DoneIcon(icon);
}

// Icons whose keys differ in several fields at once: each is converted once
// however often all are drawn, and the key order is a strict one.
TEST(PlusCaches, ManyIconsStayOneElementEach) {
  TFreeContext c(40, 40);
  std::vector<uint32_t> px(12 * 12, 0xFF00FF00u);
  std::vector<vgr::TIcon*> icons;
  for (int size : {4, 6, 8, 10, 12})
    for (uint32_t id = 1; id <= 8; ++id) {
      vgr::TIcon* i = vgr::CreateIcon(size, 16 - size, px.data());
      // For ids 1 to 8 this gives 7, 3, 10, 6, 2, 9, 5, 1: distinct values that do not arrive in
      // order. With 5 sizes and a grey twin each, that makes 5 * 8 * 2 = 80 keys.
      i->resourceId = id * 7 % 11;
      icons.push_back(i);
      vgr::TIcon* g = vgr::CreateGreyIcon(i);
      g->resourceId = i->resourceId;
      icons.push_back(g);
    }
  ASSERT_EQ(icons.size(), 80u);
  std::vector<gdip::GpBitmap*> first;
  for (int round = 0; round < 3; ++round) {
    for (vgr::TIcon* i : icons) c.dc->PutIconBitmap(i, 0, 0, i->width, i->height, i->width, i->height);
    ASSERT_EQ(c.dc->icons.count, 80u) << round;
    std::vector<gdip::GpBitmap*> now;
    plusdraw::CIconTreeElem* e = nullptr;
    // The walk follows the tree, so comparing the two lists checks the order as well as the
    // bitmaps.
    for (bool more = c.dc->icons.GetFirst(&e); more; more = c.dc->icons.GetNextElem(e, &e)) now.push_back(e->bitmap);
    if (round == 0) first = now;
    EXPECT_EQ(now, first) << "converted again in round " << round;
  }
  std::vector<plusdraw::CIconTreeElem*> all;
  plusdraw::CIconTreeElem* e = nullptr;
  for (bool more = c.dc->icons.GetFirst(&e); more; more = c.dc->icons.GetNextElem(e, &e)) all.push_back(e);
  for (auto* x : all)
    for (auto* y : all) {
      // Zero is allowed for an element against itself alone, and swapping the sides must give the
      // exact negative.
      EXPECT_EQ(x->Compare(y), x == y ? 0 : -y->Compare(x));
      for (auto* z : all)
        if (x->Compare(y) > 0 && y->Compare(z) > 0) {
          EXPECT_GT(x->Compare(z), 0);
        }
    }
  for (vgr::TIcon* i : icons) vgr::DoneIcon(i);
}

TEST(PlusCaches, BitmapCacheFindsOrMakesById) {
  plusdraw::CBitmapManager m;
  // A non-null start value shows that Find itself clears the pointer for the refused id.
  plusdraw::CBitmapTreeElem* e = reinterpret_cast<plusdraw::CBitmapTreeElem*>(1);
  EXPECT_FALSE(m.Find(0xFFFFFFFFu, &e));
  EXPECT_EQ(e, nullptr);
  EXPECT_FALSE(m.Find(7, &e));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->id, 7u);
  plusdraw::CBitmapTreeElem* again = nullptr;
  EXPECT_TRUE(m.Find(7, &again));
  EXPECT_EQ(again, e);
  EXPECT_FALSE(m.Find(3, &again));
  // Ids 7 and 3; the refused 0xFFFFFFFF left no element.
  EXPECT_EQ(m.count, 2u);
  m.Done();
  EXPECT_EQ(m.count, 0u);
}

}  // namespace
