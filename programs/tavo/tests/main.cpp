// Test entry: fontconfig keeps a few blocks for the life of the process, which
// the leak checker would otherwise report at exit.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "testsupport/testsupport.h"
#include "vtest/vtest.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // One configuration folder for the whole run: the registry store lives in it.
  testsupport::CPrivateSettings settings;
  if (settings.Path().empty()) return 2;
  vtest::InitApp(&argc, argv);
  return RUN_ALL_TESTS();
}
