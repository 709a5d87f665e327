// The main program: the application shell of the system.
#include "tavo_start.h"

// fontconfig keeps a few blocks for the life of the process, which the leak
// checker of the test build would otherwise report at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) { return tavo::Run(argc, argv, tavo::ShowNormal); }
