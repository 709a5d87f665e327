// Exposure timing of the simulated camera on a clock the test sets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "exposure.h"

namespace {

using simcam::CExposure;

TEST(Exposure, StatesOnAClockThatWraps) {
  // Starts just before the 32-bit wrap, at 0 and at 0xFFFFFFFF: the markers of
  // the state are no special uptimes.
  for (uint32_t start : {0xFFFFFF00u, 0u, 0xFFFFFFFFu, 12345u}) {
    CExposure e;
    EXPECT_FALSE(e.Ready(start)) << "nothing started yet";
    ASSERT_TRUE(e.Start(start, 1000));
    EXPECT_EQ(e.State(), CExposure::Running);
    EXPECT_FALSE(e.Ready(start));
    EXPECT_FALSE(e.Ready(start + 999)) << start;
    EXPECT_FALSE(e.Start(start + 500, 10)) << "a running exposure refuses a second start";
    EXPECT_TRUE(e.Ready(start + 1000)) << start;
    EXPECT_EQ(e.State(), CExposure::Finished);
    EXPECT_TRUE(e.Ready(start + 1)) << "stays ready";
    EXPECT_TRUE(e.Start(start + 2000, 5));
  }
}

TEST(Exposure, AbortMakesReadyAndAnElapsedExposureMayRestart) {
  CExposure e;
  ASSERT_TRUE(e.Start(100, 60000));
  e.Abort();
  EXPECT_TRUE(e.Ready(101));
  CExposure f;
  ASSERT_TRUE(f.Start(0xFFFFFFF0u, 100));
  // Never polled, but its time has passed (across the wrap): a new start is taken.
  EXPECT_TRUE(f.Start(0x60u, 100));
  EXPECT_FALSE(f.Ready(0x61u));
  CExposure g;
  ASSERT_TRUE(g.Start(5, 0));
  EXPECT_TRUE(g.Ready(5)) << "zero length is ready at once";
  g.Reset();
  EXPECT_EQ(g.State(), CExposure::None);
  EXPECT_FALSE(g.Ready(5));
}

TEST(Exposure, LengthsOutsideTheCounterFail) {
  struct Case {
    double seconds;
    bool ok;
    uint32_t ms;
  } const cases[] = {
      {0.2, true, 200},
      {0.0004, true, 0},
      {0.0005, true, 1},
      {1.2345, true, 1235},
      {4294967.295, true, 4294967295u},
      {4294967.296, false, 0},
      {-0.001, false, 0},
      {-0.0, true, 0},
      {std::numeric_limits<double>::quiet_NaN(), false, 0},
      {std::numeric_limits<double>::infinity(), false, 0},
      {1e300, false, 0},
  };
  for (const Case& c : cases) {
    uint32_t ms = 7;
    EXPECT_EQ(CExposure::LengthOf(c.seconds, &ms), c.ok) << c.seconds;
    if (c.ok) {
      EXPECT_EQ(ms, c.ms) << c.seconds;
    }
  }
}

}  // namespace
