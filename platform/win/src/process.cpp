// Processes (posix_spawn, never a shell), the environment and the command line.
#include "internal.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

// Starts child programs, follows them through the shared handle table, and serves the environment
// and the command line. CreateProcessA splits its line with WinSplitCommandLine, spawns the child
// and leaves a detached Reap thread to collect the exit code and signal the object. Reap,
// TerminateProcess and the exit code query meet under Lock(), while gEnvLock covers the
// environment calls and the spawn. CommandLine rebuilds the process's own line once, quoting words
// so that the splitter can undo it.
extern char** environ;

using namespace winimpl;

namespace {

std::mutex gEnvLock;

struct ProcessObj : Object {
  ProcessObj() : Object(kProcess) {}
  pid_t pid = 0;
  bool exited = false;  // reaped or about to be: the pid must not be signalled
  bool terminated = false;
  // Has meaning only while terminated is true.
  DWORD terminateCode = 0;
  DWORD exitCode = STILL_ACTIVE;
};

void Reap(std::shared_ptr<ProcessObj> p) {
  siginfo_t info{};
  // Wait without reaping first, so that TerminateProcess never signals a reused pid.
  while (waitid(P_PID, (id_t)p->pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  WakeList wl;
  {
    // Marking the child as exited and reaping it happen under the lock TerminateProcess holds
    // while it signals, so the pid cannot be released in between.
    Guard g(Lock());
    p->exited = true;
    int status = 0;
    pid_t r;
    while ((r = waitpid(p->pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // A child ended by signal 9 reports 128 + 9 = 137. After TerminateProcess with code 5 the
    // result is 5 instead. If waitpid fails, the code stays 0 unless a termination was requested.
    DWORD code = 0;
    if (r == p->pid) {
      if (WIFEXITED(status))
        code = (DWORD)WEXITSTATUS(status);
      else if (WIFSIGNALED(status))
        code = 128u + (DWORD)WTERMSIG(status);
    }
    if (p->terminated) code = p->terminateCode;
    p->exitCode = code;
    p->Signal(&wl);
  }
  wl.Run();
}

// With the lock held; a missing handle or one of another kind sets
// ERROR_INVALID_HANDLE (the last error is the thread's own).
std::shared_ptr<ProcessObj> FindProcess(HANDLE h) {
  auto o = FindHandle(h);
  if (!o || o->kind != Object::kProcess) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<ProcessObj>(o);
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

// Quotes one word so that WinSplitCommandLine gives it back.
std::string QuoteWord(const std::string& w, bool first) {
  // An empty word must be quoted too, or it would vanish when the line is split.
  bool needs = w.empty() || w.find_first_of(" \t\"") != std::string::npos;
  if (!needs) return w;
  if (first) return "\"" + w + "\"";  // the program name has no escapes
  std::string r = "\"";
  size_t backslashes = 0;
  for (char c : w) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      r.append(backslashes * 2 + 1, '\\');
    } else {
      r.append(backslashes, '\\');
    }
    backslashes = 0;
    r += c;
  }
  r.append(backslashes * 2, '\\');
  r += '"';
  return r;
}

const std::string& CommandLine() {
  static const std::string* line = [] {
    auto* s = new std::string;
    FILE* f = fopen("/proc/self/cmdline", "re");
    // Without the file the line stays empty for the life of the process, as this runs only once.
    if (!f) return s;
    std::string raw;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) raw.append(buf, n);
    fclose(f);
    size_t start = 0;
    bool first = true;
    while (start < raw.size()) {
      // Arguments are separated by NUL, so two in a row mean an empty argument, which comes out as
      // "".
      size_t end = raw.find('\0', start);
      if (end == std::string::npos) end = raw.size();
      if (!first) *s += ' ';
      *s += QuoteWord(raw.substr(start, end - start), first);
      first = false;
      start = end + 1;
    }
    return s;
  }();
  return *line;
}

}  // namespace

// The buffer needs room for the line's length plus one, as each word's NUL takes the place of a
// blank or of the line's end. argv needs maxArgs entries and gets no closing null. Words beyond
// maxArgs are dropped.
DWORD WinSplitCommandLine(LPCSTR line, char* buffer, char** argv, DWORD maxArgs) {
  if (!line || !buffer || !argv) return 0;
  const char* p = line;
  char* out = buffer;
  DWORD count = 0;
  // The program name: up to the closing quote, or up to a blank; no escapes.
  while (Blank(*p)) ++p;
  if (*p && count < maxArgs) {
    argv[count++] = out;
    if (*p == '"') {
      ++p;
      while (*p && *p != '"') *out++ = *p++;
      if (*p == '"') ++p;
    }
    // Text right after a closing quote still belongs to the name: "a b"c gives the single word a
    // bc.
    while (*p && !Blank(*p)) {
      if (*p == '"') {
        ++p;
        while (*p && *p != '"') *out++ = *p++;
        if (*p == '"') ++p;
      } else {
        *out++ = *p++;
      }
    }
    *out++ = '\0';
  }
  for (;;) {
    while (Blank(*p)) ++p;
    if (!*p || count >= maxArgs) break;
    argv[count++] = out;
    bool quoted = false;
    while (*p && (quoted || !Blank(*p))) {
      if (*p == '\\') {
        size_t n = 0;
        while (*p == '\\') ++n, ++p;
        // Backslashes are special only before a quote: three and a quote give one backslash and a
        // literal quote, two and a quote give one backslash and toggle quoting. In c:\dir the
        // backslash is kept.
        if (*p == '"') {
          for (size_t i = 0; i < n / 2; ++i) *out++ = '\\';
          if (n % 2) *out++ = *p++;  // an escaped quote
        } else {
          for (size_t i = 0; i < n; ++i) *out++ = '\\';
        }
      } else if (*p == '"') {
        ++p;
        if (quoted && *p == '"') {
          *out++ = *p++;  // "" inside quotes is a quote
        } else {
          quoted = !quoted;
        }
      } else {
        *out++ = *p++;
      }
    }
    *out++ = '\0';
  }
  return count;
}

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID environment, LPCSTR currentDirectory,
                    LPSTARTUPINFOA si, LPPROCESS_INFORMATION pi) {
  std::string line = commandLine ? commandLine : "";
  std::vector<char> buffer(line.size() + 1);
  // Words need a blank between them, so "a b c", 5 characters, holds at most 3. The vector gets 5
  // / 2 + 2 = 4 entries, one of them for the closing null.
  std::vector<char*> argv(line.size() / 2 + 2);
  DWORD argc = WinSplitCommandLine(line.c_str(), buffer.data(), argv.data(), (DWORD)argv.size() - 1);
  std::string app = applicationName ? applicationName : "";
  if (argc == 0) {
    if (app.empty()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // With no command line the application name also serves as the only argument.
    argv[0] = app.data();
    argc = 1;
  }
  argv[argc] = nullptr;
  std::string program = app.empty() ? std::string(argv[0]) : app;

  std::vector<char*> envp;
  char** env = environ;
  if (environment) {
    // The block is a run of NUL-terminated strings ended by an empty one. The pointers lead into
    // the caller's memory, which must stay valid until the spawn.
    for (char* e = static_cast<char*>(environment); *e; e += strlen(e) + 1) envp.push_back(e);
    envp.push_back(nullptr);
    env = envp.data();
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (si && (si->dwFlags & STARTF_USESTDHANDLES)) {
    // Descriptors of the file layer; a null handle keeps ours.
    HANDLE std3[3] = {si->hStdInput, si->hStdOutput, si->hStdError};
    for (int i = 0; i < 3; ++i) {
      int fd = winfile::FdFromHandle(std3[i]);
      if (std3[i] && fd >= 0 && fd != i) posix_spawn_file_actions_adddup2(&fa, fd, i);
    }
  }
  // Must follow the dup2 actions, since it closes the descriptors they copy from. The child keeps
  // only 0, 1 and 2.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (currentDirectory && *currentDirectory) posix_spawn_file_actions_addchdir_np(&fa, currentDirectory);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals would otherwise pass on to the child; it starts with an empty mask
  // and default handling.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int rc;
  {
    // Keeps SetEnvironmentVariableA from changing environ while the spawn reads it. Only a program
    // name without a slash is searched for in PATH.
    std::lock_guard<std::mutex> g(gEnvLock);
    if (program.find('/') == std::string::npos)
      rc = posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), env);
    else
      rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), env);
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    SetLastErrorFromErrno(rc);
    return FALSE;
  }
  auto p = std::make_shared<ProcessObj>();
  p->pid = pid;
  // The thread owns a reference, so the child is reaped even if the caller closes both handles at
  // once.
  std::thread(Reap, p).detach();
  Guard g(Lock());
  // Process and thread handle share one object: a wait on either ends when the process does, and
  // each must be closed.
  HANDLE hp = InsertHandle(p);
  HANDLE ht = InsertHandle(p);
  g.unlock();
  if (pi) {
    pi->hProcess = hp;
    pi->hThread = ht;
    pi->dwProcessId = (DWORD)pid;
    pi->dwThreadId = (DWORD)pid;
  } else {
    CloseHandle(hp);
    CloseHandle(ht);
  }
  return TRUE;
}

void GetStartupInfoA(LPSTARTUPINFOA si) {
  if (!si) return;
  memset(si, 0, sizeof *si);
  si->cb = sizeof *si;
  si->wShowWindow = SW_SHOWDEFAULT;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (process == GetCurrentProcess()) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  Guard g(Lock());
  auto p = FindProcess(process);
  if (!p) return FALSE;
  *exitCode = p->signaled ? p->exitCode : STILL_ACTIVE;
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  if (process == GetCurrentProcess()) {
    fflush(nullptr);
    // _exit skips atexit handlers and static destructors, hence the flush before it. Only the low
    // 8 bits reach the parent, so 256 arrives as 0.
    _exit((int)(exitCode & 0xFF));
  }
  Guard g(Lock());
  auto p = FindProcess(process);
  if (!p) return FALSE;
  if (p->exited) {
    g.unlock();
    SetLastError(ERROR_ACCESS_DENIED);  // as for a process that has ended
    return FALSE;
  }
  // The first caller's code is kept if several terminate the same process. The call returns
  // without waiting for the end.
  if (!p->terminated) {
    p->terminated = true;
    p->terminateCode = exitCode;
  }
  kill(p->pid, SIGKILL);
  return TRUE;
}

void ExitProcess(UINT exitCode) {
  fflush(nullptr);
  _exit((int)(exitCode & 0xFF));
}

DWORD GetCurrentProcessId() { return (DWORD)getpid(); }

DWORD GetProcessId(HANDLE process) {
  if (process == GetCurrentProcess()) return (DWORD)getpid();
  Guard g(Lock());
  auto p = FindProcess(process);
  if (!p) return 0;
  return (DWORD)p->pid;
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  if (!name || !*name || strchr(name, '=')) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  // Held until the value is copied, because a change to the environment may invalidate the pointer
  // from getenv.
  std::lock_guard<std::mutex> g(gEnvLock);
  const char* v = getenv(name);
  if (!v) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  size_t n = strlen(v);
  if (n >= 0xFFFFFFFFu) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // For the value "abc" a size of 4 copies it and returns 3; a size of 3 leaves the buffer alone
  // and returns 4, the size needed.
  if (!buffer || size <= n) return (DWORD)n + 1;
  memcpy(buffer, v, n + 1);
  return (DWORD)n;
}

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  if (!name || !*name || strchr(name, '=')) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(gEnvLock);
  // A null value removes the variable, while an empty string keeps it with an empty value.
  int rc = value ? setenv(name, value, 1) : unsetenv(name);
  if (rc != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

LPSTR GetEnvironmentStringsA() {
  std::lock_guard<std::mutex> g(gEnvLock);
  // Measuring and copying happen under one lock, so the sizes agree. A=1 and B=2 need 4 + 4 + 1 =
  // 9 bytes. The caller returns the block to FreeEnvironmentStringsA.
  size_t total = 1;
  for (char** e = environ; e && *e; ++e) total += strlen(*e) + 1;
  if (total == 1) total = 2;  // an empty block is two NULs
  char* block = static_cast<char*>(malloc(total));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  char* out = block;
  for (char** e = environ; e && *e; ++e) {
    size_t n = strlen(*e) + 1;
    memcpy(out, *e, n);
    out += n;
  }
  if (out == block) *out++ = '\0';
  *out = '\0';
  return block;
}

BOOL FreeEnvironmentStringsA(LPSTR block) {
  free(block);
  return TRUE;
}

LPSTR GetCommandLineA() { return const_cast<LPSTR>(CommandLine().c_str()); }

LPWSTR GetCommandLineW() {
  // Converted once and kept, so every call returns the same buffer, which the caller must not
  // free.
  static std::u16string* w = [] {
    const std::string& a = CommandLine();
    return new std::u16string(Utf8ToUtf16(a.c_str(), a.size()));
  }();
  return w->data();
}
