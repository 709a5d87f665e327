// Frames: pen widths, rings, fills and the anti-aliasing mode they leave.
#include <gtest/gtest.h>

#include "plus_fixture.h"

namespace {

// Draws frames and bevels into small contexts and compares pixels at known rows and columns, for
// the bevels with four distinct greys. Bevel puts these greys into the context's colour fields for
// the calls that read them there, while the WindowsFrame calls take them as arguments; Argb turns
// them into the form read back from the buffer. Other checks cover what a call leaves in the
// context: ink width, paper colour and anti-aliasing mode.
const uint32_t T = 0x00FFFFFFu, Bc = 0x00404040u, TA = 0x00E0E0E0u, BA = 0x00808080u;

void Bevel(vgr::CDeviceContext* dc) {
  dc->gc.lightColor = T;
  dc->gc.shadowColor = Bc;
  dc->gc.lightColor2 = TA;
  dc->gc.shadowColor2 = BA;
}

uint32_t Argb(uint32_t bgr) { return plusdraw::ToArgb(bgr, 0); }

// A pen of 3 on both long sides would need 6 rows where there are 4, so the pen becomes 4 / 2 = 2.
// Its centre line runs from 0.5 to 8.5 across and 0.5 to 2.5 down; one pixel to either side of it
// reaches columns 0 to 9 and rows 0 to 3.
TEST(PlusFrames, FrameNarrowerThanItsWidthUsesHalfTheHeight) {
  TFreeContext c(14, 8);
  c.dc->Frame(0, 0, 10, 4, 3);  // pen 2, rectangle (0.5, 0.5, 8, 2): the whole 10 x 4
  TPixels t = Read(c.dc);
  int covered = 0, outside = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 14; ++x) {
      bool in = x < 10 && y < 4;
      if (in && t.at(x, y) >> 24 == 0xFF) ++covered;
      if (!in && t.at(x, y) >> 24 > 0x20) ++outside;
    }
  EXPECT_EQ(covered, 40);
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(c.dc->gc.inkWidth, 1);  // restored
}

TEST(PlusFrames, WidthZeroDrawsNoOutline) {
  TFreeContext c(20, 20);
  c.dc->FrameF(2, 2, 10, 10, 0);
  EXPECT_EQ(Read(c.dc).Coverage(), 0.0);
  c.dc->SetGCInkColor(0x000000FFu);
  c.dc->SetGCPaperColor(0xFF00FF00u);
  c.dc->FrameFillF(2, 2, 10, 10, 0);
  TPixels t = Read(c.dc);
  EXPECT_EQ(t.at(6, 6), 0xFF00FF00u);
  for (uint32_t p : t.p) EXPECT_NE(p & 0x00FF0000u, 0x00FF0000u);  // no red ink anywhere
}

TEST(PlusFrames, BorderFrameRingsAndColours) {
  // Flag 0x08 swaps the light and shadow sides, and 0x01 swaps the outer and inner ring. A single
  // ring uses T and Bc, which two rings without flags have on the inside. A 0 in the table stands
  // for a pixel that must stay untouched.
  struct TCase {
    int32_t h, depth;
    uint32_t flags;
    uint32_t rows[4];  // colour at x = 10 in rows 0 .. 3
  } cases[] = {
      // Depth 3 on 4 pixels: two rings, outer then inner colours.
      {4, 3, 0x00, {TA, T, Bc, BA}},
      {4, 3, 0x08, {BA, Bc, T, TA}},
      {4, 3, 0x01, {T, TA, BA, Bc}},
      {4, 1, 0x00, {T, 0, 0, Bc}},
  };
  for (const TCase& k : cases) {
    TFreeContext c(20, 8);
    Bevel(c.dc);
    c.dc->BorderFrame(0, 0, 20, k.h, k.depth, k.flags);
    TPixels t = Read(c.dc);
    for (int y = 0; y < 4; ++y) {
      uint32_t want = k.rows[y] ? Argb(k.rows[y]) : 0;
      EXPECT_EQ(t.at(10, y), want) << "flags " << k.flags << " depth " << k.depth << " row " << y;
    }
    EXPECT_TRUE(c.dc->GetAntialiasMode());
  }
}

TEST(PlusFrames, BorderFrameOfDepthZeroOnlyFills) {
  TFreeContext c(20, 20);
  Bevel(c.dc);
  c.dc->SetGCPaperColor(0xFF0000FFu);
  c.dc->BorderFrame(2, 2, 10, 10, 0, 0x04);
  TPixels t = Read(c.dc);
  EXPECT_EQ(t.at(2, 2), 0xFFFF0000u);
  EXPECT_EQ(t.at(11, 11), 0xFFFF0000u);
  EXPECT_EQ(t.at(12, 12), 0u);
}

TEST(PlusFrames, WindowsFrameFillLeavesThePaperOpaque) {
  TFreeContext c(30, 30);
  c.dc->SetGCPaperColor(0x00102030u);
  c.dc->WindowsFrameFill(0, 0, 20, 20, T, Bc, TA, BA);
  // The call leaves the stored paper with alpha 0xFF, so later fills in the same context are
  // opaque even though the caller had set alpha 0.
  EXPECT_EQ(c.dc->gc.paperColor, 0xFF102030u);
  TPixels t = Read(c.dc);
  EXPECT_EQ(t.at(5, 0), Argb(T));
  EXPECT_EQ(t.at(5, 19), Argb(Bc));
  EXPECT_EQ(t.at(5, 1), Argb(TA));
  EXPECT_EQ(t.at(5, 18), Argb(BA));
  EXPECT_EQ(t.at(8, 8), 0xFF302010u);
}

TEST(PlusFrames, ShadedFrameDrawsTheSidesPixelExact) {
  TFreeContext c(30, 30);
  Bevel(c.dc);
  c.dc->ShadedFrame(0, 0, 20, 20, 2);
  TPixels t = Read(c.dc);
  EXPECT_EQ(t.at(10, 0), Argb(T));
  EXPECT_EQ(t.at(0, 10), Argb(T));
  EXPECT_EQ(t.at(10, 19), Argb(Bc));
  EXPECT_EQ(t.at(19, 10), Argb(Bc));
  EXPECT_EQ(t.at(10, 1), Argb(TA));
  EXPECT_EQ(t.at(10, 18), Argb(BA));
  EXPECT_EQ(t.at(10, 10), 0u);
  EXPECT_EQ(t.PartPixels(), 0u);
}

TEST(PlusFrames, EveryFrameLeavesTheAntialiasingModeAsFound) {
  for (BOOLEAN mode : {BOOLEAN(0), BOOLEAN(1)}) {
    TFreeContext c(40, 40);
    Bevel(c.dc);
    std::function<void(vgr::CDeviceContext*)> ops[] = {
        [](vgr::CDeviceContext* d) { d->Frame(1, 1, 20, 20, 2); },
        [](vgr::CDeviceContext* d) { d->FrameFill(1, 1, 20, 20, 2); },
        [](vgr::CDeviceContext* d) { d->ShadedFrame(1, 1, 20, 20, 3); },
        [](vgr::CDeviceContext* d) { d->ShadedFrameFill(1, 1, 20, 20, -3); },
        [](vgr::CDeviceContext* d) { d->ShadedFrameFillRotate(1, 1, 20, 20, 2, 1); },
        [](vgr::CDeviceContext* d) { d->WindowsFrame(1, 1, 20, 20, T, Bc, TA, BA); },
        [](vgr::CDeviceContext* d) { d->WindowsFrameFill(1, 1, 20, 20, T, Bc, TA, BA); },
        [](vgr::CDeviceContext* d) { d->BorderFrame(1, 1, 20, 20, 3, 0x06); },
        [](vgr::CDeviceContext* d) { d->BoxFill(1, 1, 20, 20, 1); },
    };
    for (auto& op : ops) {
      // Set again before each operation, so that one which leaves the wrong mode does not disturb
      // the check of the next.
      c.dc->SetAntialiasMode(mode);
      op(c.dc);
      EXPECT_EQ(c.dc->GetAntialiasMode(), mode);
    }
  }
}

}  // namespace
