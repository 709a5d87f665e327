// Test entry: the application object is made headless before any test runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "vtest/vtest.h"
#include "win/clock.h"
#include "win/error.h"

// fontconfig keeps a few blocks for the life of the process, which the leak
// checker would otherwise report at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// No test sets the real clock: every clock change ends here, refused.
static DWORD RefuseClock(void*, ULONGLONG) { return ERROR_PRIVILEGE_NOT_HELD; }

int main(int argc, char** argv) {
  SetWinClockHook(RefuseClock, nullptr);
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    if (strncmp(argv[i], "--gtest_list_tests", 18) == 0) listing = true;
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testing::InitGoogleTest(&argc, argv);
  if (!listing) vtest::InitApp(&argc, argv);
  return RUN_ALL_TESTS();
}
