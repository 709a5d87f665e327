// Test entry: the application object is made headless before any test runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "vtest/vtest.h"

// fontconfig keeps a few blocks for the life of the process, which the leak
// checker would otherwise report at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    if (strncmp(argv[i], "--gtest_list_tests", 18) == 0) listing = true;
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testing::InitGoogleTest(&argc, argv);
  if (!listing) vtest::InitApp(&argc, argv);
  return RUN_ALL_TESTS();
}
