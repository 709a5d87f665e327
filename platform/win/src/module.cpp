// Libraries and plug-ins on dlopen; names of the system ("x.dll") map to our files.
#include "internal.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Maps module names to files beside the program, loads them with dlopen, and answers where a
// loaded module lives. LoadLibraryA and GetModuleHandleA both expand a bare name through
// Candidates, the first to try files on disk, the second to match what the loader already lists. A
// module handle is the dlopen handle itself, and the main program has one fixed handle from
// MainHandle that several calls compare against. Failed loads and lookups by name leave a code
// through SetLastError and return null.
std::string ProgramPath() {
  static const std::string* path = [] {
    char buf[PATH_MAX];
    auto* s = new std::string;
    if (realpath("/proc/self/exe", buf)) *s = buf;
    return s;
  }();
  return *path;
}

// A program directly under the root yields an empty string, so appending "/" and a name still
// gives a valid absolute path.
std::string ProgramDir() {
  std::string p = ProgramPath();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

bool EndsWithNoCase(const std::string& s, const char* tail) {
  size_t n = strlen(tail);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

// The cast matters: tolower is undefined for a negative char, which any byte of a UTF-8 sequence
// can be.
std::string LowerAscii(std::string s) {
  for (char& c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

// The file names a module name stands for, in the order they are tried.
std::vector<std::string> Candidates(const std::string& name) {
  std::vector<std::string> r;
  std::string stem;
  if (EndsWithNoCase(name, ".dll"))
    stem = name.substr(0, name.size() - 4);
  else if (name.find(".so") == std::string::npos && name.find('.') == std::string::npos)
    stem = name;  // no extension: the system would add ".dll"
  // "libx.so" or "x.1" has no stem and is tried only as written; so is a bare ".dll", whose stem
  // is empty.
  if (stem.empty()) {
    r.push_back(name);
    return r;
  }
  // "Foo.dll" and "Foo" both give libFoo.so, Foo.so, libfoo.so, foo.so. A name already in lower
  // case lists its two files twice, which costs only a repeated attempt.
  for (const std::string& s : {stem, LowerAscii(stem)}) {
    r.push_back("lib" + s + ".so");
    r.push_back(s + ".so");
  }
  return r;
}

// Opened once and kept for the life of the process, so that comparing a handle with this value
// identifies the main program.
HMODULE MainHandle() {
  static void* h = dlopen(nullptr, RTLD_NOW);
  return static_cast<HMODULE>(h);
}

std::string PathOfHandle(void* h) {
  if (h == MainHandle()) return ProgramPath();
  link_map* lm = nullptr;
  // The loader gives the main program an empty name, so an empty or unavailable name falls back to
  // the program's path.
  if (dlinfo(h, RTLD_DI_LINKMAP, &lm) != 0 || !lm || !lm->l_name || !*lm->l_name) return ProgramPath();
  char buf[PATH_MAX];
  return realpath(lm->l_name, buf) ? std::string(buf) : std::string(lm->l_name);
}

// Carries the search through the C callback. The names are borrowed and must outlive the
// iteration; found stays empty when nothing matches.
struct FindCtx {
  const std::vector<std::string>* names;
  std::string found;
};

int FindLoaded(dl_phdr_info* info, size_t, void* data) {
  auto* ctx = static_cast<FindCtx*>(data);
  // The main program is listed without a name; GetModuleHandleA has tested for it before the
  // iteration starts.
  if (!info->dlpi_name || !*info->dlpi_name) return 0;
  std::string path = info->dlpi_name;
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (const std::string& n : *ctx->names) {
    // A name with a slash must equal the whole path, any other only the last component. Returning
    // 1 ends the iteration, so the first loaded match wins.
    if (n.find('/') != std::string::npos ? n == path : n == base) {
      ctx->found = path;
      return 1;
    }
  }
  return 0;
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR fileName) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string name = fileName;
  std::vector<std::string> paths;
  // An absolute path is taken exactly as given, without the candidate names.
  if (name[0] == '/') {
    paths.push_back(name);
  } else if (name.find('/') != std::string::npos) {
    // Relative paths start at the program's folder, never at the current one.
    size_t slash = name.rfind('/');
    std::string dir = ProgramDir() + "/" + name.substr(0, slash);
    for (const std::string& c : Candidates(name.substr(slash + 1))) paths.push_back(dir + "/" + c);
  } else {
    std::string dir = ProgramDir();
    for (const std::string& c : Candidates(name)) paths.push_back(dir + "/" + c);
  }
  // Separates the two failures: no candidate file present, or at least one present that dlopen
  // refused.
  bool exists = false;
  for (const std::string& p : paths) {
    struct stat st;
    if (stat(p.c_str(), &st) != 0) continue;
    exists = true;
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call. A refused file does
    // not end the search; the next candidate is tried.
    if (void* h = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL)) return static_cast<HMODULE>(h);
  }
  SetLastError(exists ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE LoadLibraryW(LPCWSTR fileName) {
  std::string n = winimpl::Utf16ToUtf8(fileName);
  return LoadLibraryA(fileName ? n.c_str() : nullptr);
}

BOOL FreeLibrary(HMODULE module) {
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The shared main handle must stay valid, so freeing it succeeds without closing anything.
  if (module == MainHandle()) return TRUE;
  if (dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (reinterpret_cast<uintptr_t>(procName) < 0x10000) {  // ordinals: none here
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  dlerror();
  void* p = dlsym(module, procName);
  if (!p) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(p);
}

HMODULE GetModuleHandleA(LPCSTR moduleName) {
  if (!moduleName) return MainHandle();
  std::string name = moduleName;
  // The program's own name is compared as written, case included, while other modules are matched
  // through these candidates.
  std::vector<std::string> names = Candidates(name);
  if (name.find('/') == std::string::npos) {
    std::string base = ProgramPath().substr(ProgramPath().rfind('/') + 1);
    if (name == base) return MainHandle();
  } else if (name == ProgramPath()) {
    return MainHandle();
  }
  FindCtx ctx{&names, {}};
  dl_iterate_phdr(FindLoaded, &ctx);
  if (ctx.found.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // RTLD_NOLOAD yields a handle only if the module is still loaded, so a module unloaded since the
  // iteration counts as not found.
  void* h = dlopen(ctx.found.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  dlclose(h);  // no reference is taken; the module stays loaded by its owner
  return static_cast<HMODULE>(h);
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  if (!moduleName) return MainHandle();
  std::string n = winimpl::Utf16ToUtf8(moduleName);
  return GetModuleHandleA(n.c_str());
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  std::string path = module ? PathOfHandle(module) : ProgramPath();
  if (!fileName || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // For "/opt/app", 8 characters, a size of 9 fits and returns 8; a size of 8 stores "/opt/ap" and
  // also returns 8. A result equal to size therefore means truncation.
  if (path.size() >= size) {
    memcpy(fileName, path.data(), size - 1);
    fileName[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  memcpy(fileName, path.c_str(), path.size() + 1);
  return (DWORD)path.size();
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  std::string path = module ? PathOfHandle(module) : ProgramPath();
  std::u16string w = winimpl::Utf8ToUtf16(path.data(), path.size());
  if (!fileName || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Size and result count UTF-16 units, not bytes, hence the multiplication by sizeof(WCHAR) in
  // the copies.
  if (w.size() >= size) {
    memcpy(fileName, w.data(), (size - 1) * sizeof(WCHAR));
    fileName[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  memcpy(fileName, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
  return (DWORD)w.size();
}

HMODULE WinModuleFromAddress(const void* address) {
  Dl_info info;
  if (!dladdr(address, &info) || !info.dli_fname) return nullptr;
  if (ProgramPath() == info.dli_fname) return MainHandle();
  // Reopening without loading turns the file name into a handle. The extra reference is dropped
  // again, so the caller must not free the result.
  void* h = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (!h) return MainHandle();  // the main program is named as it was started
  dlclose(h);
  return static_cast<HMODULE>(h);
}
