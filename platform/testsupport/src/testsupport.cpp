#include "testsupport/testsupport.h"

#include <sys/wait.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "win/registry.h"

namespace testsupport {

CTempFolder::CTempFolder(const char* prefix) {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + (prefix ? prefix : "tavo") + "_XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) return;
  char real[PATH_MAX];
  path_ = realpath(buf.data(), real) ? real : buf.data();
}

CTempFolder::~CTempFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

CPrivateSettings::CPrivateSettings() : folder_("tavo_settings") {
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
  const int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

int ExitCode(const std::string& command) {
  int status = -1;
  Run(command, &status);
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::string& text) {
  std::string q = "'";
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
  f.close();
  return bool(f);
}

}  // namespace testsupport
