/*
 * Opens a help document in the desktop's viewer. Display records the request, checks that the path
 * names a regular file, then hands it to the launcher installed with SetLauncher or, when none is
 * set, starts xdg-open as a child process. The launcher and its context are globals shared by
 * every CDocControl.
 */
#include "views/vhelp.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "vcont_util.h"

extern char** environ;

namespace vhelp {
namespace {

TLauncher gLauncher = nullptr;
void* gContext = nullptr;

// xdg-open with the path as its one argument, no shell in between.
BOOLEAN Spawn(const char* path, int* err) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child sees end of file on its standard input instead of sharing the program's terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", 0, 0);
  pid_t pid = 0;
  char arg0[] = "xdg-open";
  char* argv[] = {arg0, const_cast<char*>(path), nullptr};
  int r = posix_spawnp(&pid, "xdg-open", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (r != 0) {
    *err = r;
    return 0;
  }
  // Some desktops keep xdg-open running with the viewer: reap it aside.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 1;
}

}  // namespace

TLauncher SetLauncher(TLauncher launcher, void* context) {
  TLauncher old = gLauncher;
  gLauncher = launcher;
  gContext = context;
  return old;
}

CDocControl::CDocControl() : lastCommand(0), topic(0), lastError(0) { fileName[0] = 0; }

void CDocControl::Init() {
  fileName[0] = 0;
  lastCommand = topic = 0;
  lastError = 0;
}

void CDocControl::Done() {}

BOOLEAN CDocControl::Display(uint32_t high, const char* path, uint32_t command, uint32_t t) {
  vcont::CopyText(fileName, sizeof fileName, high, path);
  lastCommand = command;
  topic = t;
  lastError = 0;
  if (command == dcClose) return 1;
  struct stat st;
  // stat follows symbolic links, so a link to a regular file passes; a directory is reported as
  // ENOENT too.
  if (!fileName[0] || stat(fileName, &st) != 0 || !S_ISREG(st.st_mode)) {
    lastError = ENOENT;
    return 0;
  }
  // A name starting with '-' would read as an option of the viewer.
  char full[300];
  const char* arg = fileName;
  if (fileName[0] == '-') {
    snprintf(full, sizeof full, "./%s", fileName);
    arg = full;
  }
  // A launcher reports failure by its return value alone; lastError stays 0.
  if (gLauncher) return gLauncher(gContext, arg);
  int err = 0;
  if (!Spawn(arg, &err)) {
    lastError = err;
    return 0;
  }
  return 1;
}

void Init_() {}

}  // namespace vhelp
