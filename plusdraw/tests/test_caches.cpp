// The icon and bitmap caches.
#include <gtest/gtest.h>

#include "plus_fixture.h"

namespace {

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
  twin->resourceId = icon->resourceId;
  c.dc->PutIconBitmap(twin, 20, 0, 4, 4, 4, 4);
  EXPECT_EQ(c.dc->icons.count, 1u);
  EXPECT_EQ(e->icon, icon);
  EXPECT_EQ(Read(c.dc).at(21, 1), 0xFFFF0000u);
  vgr::DoneIcon(twin);
  vgr::DoneIcon(icon);
}

TEST(PlusCaches, BitmapCacheFindsOrMakesById) {
  plusdraw::CBitmapManager m;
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
  EXPECT_EQ(m.count, 2u);
  m.Done();
  EXPECT_EQ(m.count, 0u);
}

}  // namespace
