// The main program: the application shell of the system.
#include <cstdlib>

#include "tavo_start.h"

// The threads of a parallel region wait for the next one passively: on a
// busy machine spinning waiters make small regions slower than one thread.
// libgomp reads its setting while it loads, before main; the program's
// pre-initialisers run before any library's initialisers. A setting of the
// user's own stays.
static void PassiveWait(int, char**, char**) { setenv("OMP_WAIT_POLICY", "PASSIVE", 0); }
__attribute__((section(".preinit_array"), used)) static void (*passiveWait)(int, char**, char**) = PassiveWait;

// fontconfig keeps a few blocks for the life of the process, which the leak
// checker of the test build would otherwise report at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) { return tavo::Run(argc, argv, tavo::ShowNormal); }
