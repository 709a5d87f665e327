/*
 * Helpers that let test programs work in throwaway folders, private settings and child processes.
 * CTempFolder is the base: CPrivateSettings holds one as a member, and CaptureFolder makes one on
 * first use unless the environment names a folder. ExitCode is built on Run, which carries a
 * command through popen to its wait status. Failures come back as empty strings, false or -1.
 */
#include "testsupport/testsupport.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "win/registry.h"

namespace testsupport {

namespace {
// Opens up the folders below path so that their entries can go.
void MakeWritable(const std::string& path) {
  // Listing a folder needs read permission and removing its entries needs write and search, so the
  // mode changes before opendir.
  chmod(path.c_str(), 0700);
  DIR* d = opendir(path.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const std::string p = path + "/" + name;
    // lstat does not follow links, so a link to a folder outside the tree is neither entered nor
    // changed.
    if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) MakeWritable(p);
  }
  closedir(d);
}
}  // namespace

CTempFolder::CTempFolder(const char* prefix, const char* base) {
  if (!base || !*base) base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + (prefix ? prefix : "tavo") + "_XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer with its own terminating
  // zero.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) return;
  char real[PATH_MAX];
  path_ = realpath(buf.data(), real) ? real : buf.data();
}

CTempFolder::~CTempFolder() {
  if (path_.empty() || keep_) return;
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor; modes are
  // changed only when this first try fails.
  std::filesystem::remove_all(path_, ec);
  if (!ec) return;
  MakeWritable(path_);
  std::filesystem::remove_all(path_, ec);
}

CPrivateSettings::CPrivateSettings() : folder_("tavo_settings") {
  // The old value is copied before setenv replaces it. hadXdg_ tells a variable that was set but
  // empty from one that was not set.
  if (const char* x = getenv("XDG_CONFIG_HOME")) {
    hadXdg_ = true;
    xdg_ = x;
  }
  setenv("XDG_CONFIG_HOME", folder_.Path().c_str(), 1);
  WinRegistrySetConfigFolder(folder_.Path().c_str());
}

CPrivateSettings::~CPrivateSettings() {
  // The store lets go of the folder before it goes.
  if (hadXdg_)
    setenv("XDG_CONFIG_HOME", xdg_.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  WinRegistrySetConfigFolder(nullptr);
}

const std::string& CaptureFolder() {
  // Removed at exit by the process that made it, never by a forked child.
  struct TFolder {
    pid_t owner = getpid();
    std::string path;
    CTempFolder* temp = nullptr;
    TFolder() {
      const char* keep = getenv("TAVO_CAPTURE_DIR");
      if (keep && *keep) {
        std::error_code ec;
        std::filesystem::create_directories(keep, ec);
        path = keep;
      } else {
        temp = new CTempFolder("tavo_captures");
        path = temp->Path();
      }
    }
    ~TFolder() {
      // Keep only stops the folder's removal; the delete below still frees the child's copy of the
      // object.
      if (temp && getpid() != owner) temp->Keep();
      delete temp;
    }
  };
  // Built on the first call, so a later change of TAVO_CAPTURE_DIR has no effect.
  static TFolder folder;
  return folder.path;
}

std::string CaptureFile(const std::string& name) { return CaptureFolder() + "/" + name; }

std::string SourceFolder(const char* file) {
  std::filesystem::path p(file ? file : "");
  if (p.is_relative()) p = std::filesystem::path(TAVO_BUILD_ROOT) / p;
  // Normalising works on the text alone: "/b/t/../src/a.cpp" becomes "/b/src/a.cpp" and gives
  // "/b/src".
  return p.lexically_normal().parent_path().string();
}

std::string Run(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // Output is read to its end first, so the command cannot block on a full pipe while pclose waits
  // for it.
  const int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

int ExitCode(const std::string& command) {
  int status = -1;
  Run(command, &status);
  // An exit code of 3 arrives as wait status 768 and gives 3; death by a signal gives -1.
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::string& text) {
  std::string q = "'";
  // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  // Closing flushes the buffer, so a late write error still shows in the result.
  f.close();
  return bool(f);
}

long PeakResidentKb(bool reset) {
  // The temporary stream is flushed and closed at the end of this statement, before the status
  // file is read.
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace testsupport
