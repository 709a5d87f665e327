// Shifts of listed images: marked stars with and without rotation, the
// automatic alignment taken over, clearing, and a canvas too large refused
// with the old copies kept.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "testkit/jobs_fixture.h"
#include "imagesets/addlist.h"

namespace {

using jobtest::JobTest;
constexpr double kPi = 3.14159265358979323846;

uint64_t gAvailable = 0;
BOOLEAN FakeMemory(uint64_t* available) {
  *available = gAvailable;
  return TRUE;
}

class Shifts : public JobTest {
 protected:
  qaddtool::CAddListBox* list = nullptr;
  appcore::CTAVO::TMemoryProbe probe = nullptr;
  qimg::CPixels* a = nullptr;
  qimg::CPixels* b = nullptr;
  void SetUp() override {
    JobTest::SetUp();
    probe = appcore::CTAVO::memoryProbe;
    gAvailable = uint64_t(1) << 40;
    appcore::CTAVO::memoryProbe = FakeMemory;
    list = new qaddtool::CAddListBox(qaddtool::amMono);
    vcom::CRect r;
    r.Init(0, 0, 200, 200);
    list->Init(r);
    list->SubPixelSteps = 1;
    a = Ramp(200, 150, 100);
    b = Ramp(160, 170, 300);
    list->AddPixels(a);
    list->AddPixels(b);
  }
  void TearDown() override {
    appcore::CTAVO::memoryProbe = probe;
    list->Done();
    delete list;
    JobTest::TearDown();
  }
  qaddtool::CImageListElem* E(uint32_t row) { return list->ImageElemAt(row); }
  void Activate(uint32_t row) { list->Elements.active = list->ElemAt(row); }
};

TEST_F(Shifts, MarkedStarsShiftTheOthersOntoTheFirst) {
  Activate(1);
  list->MarkStar1(100, 100);
  Activate(2);
  list->SetShift(7, 7, 0);
  list->MarkStar1(103, 98);  // clears the typed shift
  ASSERT_TRUE(list->ApplyShifts());
  EXPECT_DOUBLE_EQ(E(2)->OffsetX, -3);
  EXPECT_DOUBLE_EQ(E(2)->OffsetY, 2);
  // The canvas holds both frames: b sticks out 3 to the left and reaches
  // row 171, so everything moves 3 right.
  EXPECT_EQ(list->CanvasWidth, 203);
  EXPECT_EQ(list->CanvasHeight, 172);
  EXPECT_DOUBLE_EQ(a->ShiftTransform.C, 3);
  EXPECT_DOUBLE_EQ(b->ShiftTransform.C, 0);
  EXPECT_DOUBLE_EQ(b->ShiftTransform.F, 2);
  EXPECT_DOUBLE_EQ(b->ShiftInverse.F, -2);
  // Whole pixels: b's pixel (0, 0) is at (0, 2) of its copy, a's at (3, 0).
  EXPECT_EQ(static_cast<uint16_t*>(b->ShiftedData)[2 * 203 + 0], static_cast<uint16_t*>(b->Data)[0]);
  EXPECT_EQ(static_cast<uint16_t*>(a->ShiftedData)[3], static_cast<uint16_t*>(a->Data)[0]);
  // A mark on the second image alone is ignored while the first has none:
  // it keeps the offsets it has.
  Activate(1);
  list->SetShift(0, 0, 0);
  ASSERT_TRUE(list->ApplyShifts());
  EXPECT_DOUBLE_EQ(E(2)->OffsetX, -3);
  EXPECT_DOUBLE_EQ(a->ShiftTransform.C, 3);
}

TEST_F(Shifts, TwoMarkedStarsGiveTheRotationAndTheAlignmentIsTakenOver) {
  list->Options |= qimgset::aoRotation;
  const double angle = 2 * kPi / 180, c = std::cos(angle), s = std::sin(angle);
  auto turn = [&](double x, double y, double* ox, double* oy) {
    *ox = c * x - s * y + 5;
    *oy = s * x + c * y - 4;
  };
  Activate(1);
  list->MarkStar1(40, 50);
  list->MarkStar2(150, 120);
  Activate(2);
  double x1, y1, x2, y2;
  turn(40, 50, &x1, &y1);
  turn(150, 120, &x2, &y2);
  list->MarkStar1(x1, y1);
  list->MarkStar2(x2, y2);
  ASSERT_TRUE(list->ApplyShifts());
  EXPECT_NEAR(E(2)->Angle, -angle, 1e-9);
  // Each marked star of b lands where a's is, on the common canvas.
  double rx, ry, ax, ay;
  b->ShiftTransform.Transform(x2, y2, &rx, &ry);
  a->ShiftTransform.Transform(150, 120, &ax, &ay);
  EXPECT_NEAR(rx, ax, 1e-6);
  EXPECT_NEAR(ry, ay, 1e-6);
  // The automatic alignment's transform becomes the shift.
  b->ShiftTransform.SetTransformation(12.5, -3.25, 3.0);
  list->TakeAlignment();
  EXPECT_DOUBLE_EQ(E(2)->OffsetX, 12.5);
  EXPECT_DOUBLE_EQ(E(2)->OffsetY, -3.25);
  EXPECT_NEAR(E(2)->Angle, 3.0, 1e-12);
  EXPECT_EQ(E(2)->Star1X, 0);
  // Clearing every shift leaves the frames untransformed on the largest frame.
  list->ClearAllShifts();
  ASSERT_TRUE(list->ApplyShifts());
  EXPECT_EQ(list->CanvasWidth, 200);
  EXPECT_EQ(list->CanvasHeight, 170);
  EXPECT_TRUE(b->ShiftTransform.IsIdentity());
}

TEST_F(Shifts, ACanvasBeyondTheMemoryIsRefusedAndTheOldCopiesStay) {
  Activate(2);
  list->SetShift(4, 3, 0);
  ASSERT_TRUE(list->ApplyShifts());
  void* old = b->ShiftedData;
  const qcat::CAstrometryData oldT = b->ShiftTransform;
  ASSERT_NE(old, nullptr);
  // 10000 pixels each way: two copies of 10160 x 10150 pixels, 393 MiB.
  jobtest::Boxes().clear();
  gAvailable = 64ull << 20;
  list->SetShift(10000, -10000, 0);
  EXPECT_FALSE(list->ApplyShifts());
  EXPECT_EQ(b->ShiftedData, old);
  EXPECT_EQ(b->ShiftTransform.C, oldT.C);
  EXPECT_EQ(list->CanvasWidth, 200);
  ASSERT_EQ(jobtest::Boxes().size(), 1u);
  EXPECT_EQ(jobtest::Boxes()[0].rfind("1|Not enough memory for shifted images|A canvas of 10160 x 10150 pixels", 0),
            0u)
      << jobtest::Boxes()[0];
  // Within the memory, the same list shifts again.
  list->SetShift(-2, 1, 0);
  EXPECT_TRUE(list->ApplyShifts());
  EXPECT_EQ(list->CanvasWidth, 202);
}

}  // namespace
