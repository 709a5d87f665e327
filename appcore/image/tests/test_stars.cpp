/*
 * Checks a star tree that keeps one set of stars in two orders, by position (y, x, serial) and by
 * falling flux, and also finds them by cell, by exact position and by sky position. A random run
 * drives the tree and two standard maps through the same inserts and removals, then compares ranks
 * and search results. Smaller tests fix the edges of the searches with hand-placed stars. The last
 * test needs no tree: it fills one record step by step, and each step changes which value its
 * texts and centres are taken from.
 */
#include "image/stars.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using qcat::CFluxes;
using qcat::CStarTree;
using qcat::CStarTreeElem;

namespace {

// X and Y lie a quarter pixel off the integer keys, so a search that mixes up cell and measured
// position gives a different answer. FluxSerial is left for InsertUnique to settle.
CStarTreeElem* NewStar(int x, int y, double flux, int serial = 0) {
  auto* s = new CStarTreeElem;
  s->KeyX = x;
  s->KeyY = y;
  s->KeySerial = serial;
  s->X = x + 0.25;
  s->Y = y - 0.25;
  s->Flux = flux;
  s->MaxPixel = 100;
  return s;
}

}  // namespace

// Both orders and their ranks, checked against ordered maps after random
// inserts and removals; the grid search against a brute-force scan.
TEST(StarTree, RandomizedAgainstModel) {
  std::mt19937 rng(7);
  CStarTree tree;
  using PosKey = std::tuple<int, int, int>;  // y, x, serial
  using FluxKey = std::pair<double, int>;    // -flux, serial
  std::map<PosKey, CStarTreeElem*> byPos;
  // The flux is negated so that the map's ascending order puts the brightest star first, as key 2
  // does.
  std::multimap<FluxKey, CStarTreeElem*> byFlux;
  std::uniform_int_distribution<int> coord(0, 40), fluxv(1, 12);
  for (int step = 0; step < 3000; step++) {
    // Three steps in four try to insert, so the tree grows while removals keep disturbing both
    // orders.
    if (rng() % 4 != 0 || byPos.empty()) {
      const int x = coord(rng), y = coord(rng);
      const int serial = rng() % 8 == 0 ? 1 : 0;
      if (byPos.count({y, x, serial})) continue;
      // Only twelve flux values exist, 100 to 1200, so ties are frequent and the serial has to
      // order them.
      auto* s = NewStar(x, y, fluxv(rng) * 100.0, serial);
      ASSERT_TRUE(tree.InsertUnique(s));
      byPos[{y, x, serial}] = s;
      // This must follow InsertUnique, because FluxSerial is part of the model's key and is not
      // final before the insert.
      byFlux.insert({{-s->Flux, s->FluxSerial}, s});
    } else {
      auto it = byPos.begin();
      std::advance(it, rng() % byPos.size());
      CStarTreeElem* s = it->second;
      // The entry is found by pointer, not by key, so a serial that changed after the insert
      // cannot hide here; the rank check below would then report it.
      for (auto f = byFlux.begin(); f != byFlux.end(); ++f)
        if (f->second == s) {
          byFlux.erase(f);
          break;
        }
      byPos.erase(it);
      // Both maps have dropped the star by now, so nothing in the model refers to it after the
      // removal.
      ASSERT_TRUE(tree.Delete1(s));
    }
  }
  ASSERT_EQ(tree.count, byPos.size());
  // Ranks count from 1 in both orders.
  uint32_t rank = 1;
  for (auto& [k, s] : byPos) {
    CStarTreeElem* e = nullptr;
    ASSERT_TRUE(tree.GetElemOfOrder1(rank, &e));
    ASSERT_EQ(e, s);
    uint32_t order = 0;
    ASSERT_TRUE(tree.GetOrderOfElem1(s, &order));
    ASSERT_EQ(order, rank);
    rank++;
  }
  rank = 1;
  for (auto& [k, s] : byFlux) {
    CStarTreeElem* e = nullptr;
    ASSERT_TRUE(tree.GetElemOfOrder2(rank, &e));
    ASSERT_EQ(e, s);
    // Fluxes of equal value carry distinct serials.
    ASSERT_EQ(k.second, s->FluxSerial);
    rank++;
  }
  // Brightest first in key 2.
  CStarTreeElem* first = nullptr;
  ASSERT_TRUE(tree.GetFirst2(&first));
  EXPECT_EQ(first, byFlux.begin()->second);

  for (int q = 0; q < 400; q++) {
    const int x = coord(rng), y = coord(rng), r = rng() % 7;
    CStarTreeElem* found = nullptr;
    const bool ok = tree.SearchXY(x, y, r, &found);
    // Brute force: exact hit, else nearest strictly inside r (serial 0 only).
    CStarTreeElem* expect = nullptr;
    // An exact hit counts even for r = 0, where the scan below could accept nothing.
    if (byPos.count({y, x, 0})) {
      expect = byPos[{y, x, 0}];
    } else {
      // Starting at r * r with a strict comparison keeps the rim out: for r = 3 an offset of (2,
      // 2) gives 8 and is taken, (3, 0) gives 9 and is not.
      int64_t best = static_cast<int64_t>(r) * r;
      for (auto& [k, s] : byPos) {
        if (std::get<2>(k) != 0) continue;
        const int64_t dx = s->KeyX - x, dy = s->KeyY - y, d2 = dx * dx + dy * dy;
        if (d2 < best) {
          best = d2;
          expect = s;
        }
      }
      if (found && expect && found != expect) {
        // Equal distances: either may be first in the visiting order.
        const int64_t fx = found->KeyX - x, fy = found->KeyY - y;
        const int64_t ex = expect->KeyX - x, ey = expect->KeyY - y;
        ASSERT_EQ(fx * fx + fy * fy, ex * ex + ey * ey);
        expect = found;
      }
    }
    ASSERT_EQ(ok, expect != nullptr);
    ASSERT_EQ(found, expect);
  }
  tree.DisposeTree();
  EXPECT_EQ(tree.count, 0u);
}

TEST(StarTree, GridSearchEdges) {
  CStarTree tree;
  tree.InsertUnique(NewStar(10, 10, 5));
  tree.InsertUnique(NewStar(13, 10, 5));  // same flux: serial 1
  tree.InsertUnique(NewStar(7, 10, 6));
  tree.InsertUnique(NewStar(20, 20, 1, 1));  // serial 1: invisible to the grid
  CStarTreeElem* s = nullptr;
  EXPECT_EQ(tree.AtCell(13, 10)->FluxSerial, 1);
  EXPECT_FALSE(tree.SearchXY(11, 11, 0, &s));
  EXPECT_EQ(s, nullptr);
  EXPECT_TRUE(tree.SearchXY(10, 10, 0, &s));
  // Distance exactly r^2 is not taken.
  EXPECT_FALSE(tree.SearchXY(10, 13, 3, &s));
  // (10, 10) is at squared distance 9, inside 16; the stars at x = 7 and x = 13 are at 18 and stay
  // outside.
  EXPECT_TRUE(tree.SearchXY(10, 13, 4, &s));
  EXPECT_EQ(s->KeyX, 10);
  // (7,10) and (13,10) are both 3 from (10,13)... (10,10) is nearer; from (10,7) too.
  // Equal distances: the first in the visiting order (row y-d first) wins.
  EXPECT_TRUE(tree.SearchXY(5, 8, 3, &s));
  // (7, 10) is 2 away on both axes, and 8 is below 9.
  EXPECT_EQ(s->KeyX, 7);
  EXPECT_FALSE(tree.SearchXY(20, 20, 2, &s));
  EXPECT_FALSE(tree.SearchRXRY(20, 20, 2, 20.25, 19.75, 1, 1, &s));
  // The measured position decides, not the nearest cell: (13, 10) has X = 13.25 and Y = 9.75, off
  // by 0.35 and 0.15, while the closer cell (10, 10) is off by 2.65 in x. Tolerances of 0.1 then
  // reject both.
  EXPECT_TRUE(tree.SearchRXRY(11, 10, 3, 12.9, 9.9, 1, 1, &s));
  EXPECT_EQ(s->KeyX, 13);
  EXPECT_FALSE(tree.SearchRXRY(11, 10, 3, 12.9, 9.9, 0.1, 0.1, &s));
  tree.DisposeTree();
}

TEST(StarTree, SearchRADecByNameAndSky) {
  CStarTree tree, catalog;
  const double ra0 = 1.0, dec0 = 0.5, pix = 1e-5;
  auto* named = NewStar(1, 1, 3);
  std::strcpy(named->Name, "0123-0456");
  catalog.InsertUnique(named);
  for (int i = 0; i < 3; i++) {
    auto* s = NewStar(5 + i, 5, 10 + i);
    s->RA = ra0 + i * pix;
    s->Dec = dec0;
    tree.InsertUnique(s);
  }
  tree.AtCell(7, 5)->CatalogStar = named;
  CStarTreeElem* s = nullptr;
  // The sky position given is exactly that of (5, 5), yet (7, 5) is returned: a matching catalogue
  // name outranks the sky.
  ASSERT_TRUE(tree.SearchRADec(6, 5, 2, ra0, dec0, ra0, dec0, 64, "0123-0456", 1, 1, &s));
  EXPECT_EQ(s->KeyX, 7);
  // No star bears this name, so the sky decides: (6, 5) is 0.1 pix away, (7, 5) 0.9 and (5, 5)
  // 1.1.
  ASSERT_TRUE(tree.SearchRADec(6, 5, 2, ra0 + 1.1 * pix, dec0, ra0, dec0, 64, "x", 1, 1, &s));
  EXPECT_EQ(s->KeyX, 6);
  EXPECT_FALSE(tree.SearchRADec(6, 5, 2, ra0 + 0.5, dec0, ra0, dec0, 64, "x", 1e-4, 1e-4, &s));
  // Without a designation the sky decides, not the first matched star of the box.
  for (uint32_t high : {0u, 64u}) {
    ASSERT_TRUE(tree.SearchRADec(6, 5, 2, ra0 + 1.1 * pix, dec0, ra0, dec0, high, "", 1, 1, &s)) << high;
    EXPECT_EQ(s->KeyX, 6) << high;
  }
  // A star in this tree points at one in the catalogue, so the catalogue goes last.
  tree.DisposeTree();
  catalog.DisposeTree();
}

TEST(StarRecord, TextsAndCentres) {
  CStarTreeElem s;
  s.KeyX = 10;
  s.KeyY = 20;
  s.X = 10.456;
  s.Y = 20.5;
  s.Flux = 1234.4;
  // Too large for a signed 32-bit integer, so the text must be formatted as unsigned.
  s.MaxPixel = 4000000000u;
  char t[64];
  const std::vector<std::pair<void (CStarTreeElem::*)(uint32_t, char*), std::string>> rows = {
      {&CStarTreeElem::GetXStr, "10.46"},
      {&CStarTreeElem::GetFluxStr, "1234"},
      {&CStarTreeElem::GetMaxPixelStr, "4000000000"},
      {&CStarTreeElem::GetRAStr, ""},
      {&CStarTreeElem::GetDecStr, ""},
      {&CStarTreeElem::GetMagStr, ""},
      {&CStarTreeElem::GetBackgroundStr, ""},
      {&CStarTreeElem::GetCatalogIdStr, ""},
  };
  for (auto& [f, want] : rows) {
    (s.*f)(sizeof t, t);
    EXPECT_EQ(std::string(t), want);
  }
  // Once set, the measured flux replaces Flux in the text, rounded to a whole number.
  s.MeasuredFlux = 99.6;
  s.GetFluxStr(sizeof t, t);
  EXPECT_STREQ(t, "100");
  // Text that does not fit the buffer is left out, never cut to a wrong number;
  // a name is cut to the buffer.
  s.GetXStr(6, t);
  // Five characters and the terminator just fill a size of 6.
  EXPECT_STREQ(t, "10.46");
  s.GetXStr(5, t);
  EXPECT_STREQ(t, "");
  std::snprintf(s.Name, sizeof s.Name, "UCAC4 123");
  s.GetNameStr(6, t);
  EXPECT_STREQ(t, "UCAC4");
  s.GetApertureStr(sizeof t, t, 3);
  EXPECT_STREQ(t, "");

  double x, y;
  int32_t ix, iy;
  s.GetRealCenter(&x, &y);
  EXPECT_EQ(x, 10.456);
  s.RefinedX = 11.0;
  s.RefinedY = 21.0;
  s.GetRealCenter(&x, &y);
  EXPECT_EQ(x, 11.0);
  s.GetIntCenter(&ix, &iy);
  // The refined position moves the real centre only; the integer centre stays at 10 until the
  // record has a centre, which is then rounded.
  EXPECT_EQ(ix, 10);
  s.Fluxes = new CFluxes;
  s.GetRealCenter(&x, &y);  // a record without a centre keeps the position
  EXPECT_EQ(x, 11.0);
  s.Fluxes->CentreX = 12.6;
  s.Fluxes->CentreY = 22.4;
  s.GetRealCenter(&x, &y);
  EXPECT_EQ(x, 12.6);
  s.GetIntCenter(&ix, &iy);
  EXPECT_EQ(ix, 13);
  EXPECT_EQ(iy, 22);

  for (int i = 0; i < 10; i++) s.Fluxes->ApertureFlux[i] = i * 1.5;
  s.Fluxes->ApertureFlux[4] = -1;
  s.Fluxes->AutoFlux = 77.125;
  s.GetApertureStr(sizeof t, t, 3);
  EXPECT_STREQ(t, "4.500");
  s.GetApertureStr(sizeof t, t, 4);
  EXPECT_STREQ(t, "saturated");
  // Index 10, one past the ten apertures, selects AutoFlux.
  s.GetApertureStr(sizeof t, t, 10);
  EXPECT_STREQ(t, "77.125");
  s.GetApertureStr(sizeof t, t, 11);
  EXPECT_STREQ(t, "");
  EXPECT_EQ(s.Fluxes->Flux(-1), -1.0);  // no aperture chosen yet
  // Flux also gives AutoFlux for 12, whereas the text for index 11 is empty.
  EXPECT_EQ(s.Fluxes->Flux(12), 77.125);
  // This star belongs to no tree, so its record is released by hand.
  s.Done();
  EXPECT_EQ(s.Fluxes, nullptr);
}
