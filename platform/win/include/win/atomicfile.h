// The one way to write a file that a crash or a failed write must not
// destroy. The new content goes to a temporary file made with O_EXCL under an
// unpredictable name in the target's folder; every write, the fsync and the
// close are checked; the old file's mode and (where the process may set it)
// its owner and group are kept; a symbolic link stays a link and the file it
// names is replaced; then rename and fsync of the folder. On any failure the
// temporary file is removed and the old file is untouched.
//
// A writable file in a folder we may not write is rewritten in place
// (write, truncate, fsync): not atomic, but the only way to save it, and
// every failure is reported.
//
// Temporary files carry the writer's process id (".<name>.~<pid>-" and 12
// letters). Each save removes the temporaries in its folder, of any target,
// whose process no longer runs (left by a killed save); files of the older
// pattern without an id (".<name>.~" and 12 letters) go when the same target
// is saved again a few minutes later.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace winfile {

class CAtomicFile {
 public:
  CAtomicFile() = default;
  CAtomicFile(const CAtomicFile&) = delete;
  CAtomicFile& operator=(const CAtomicFile&) = delete;
  // An uncommitted file is abandoned: the old file stays as it was.
  ~CAtomicFile() { Abort(); }

  // Starts replacing path. newMode is the mode of a file that does not exist
  // yet (less the umask); an existing file keeps its own. With exactMode the
  // file gets newMode itself, whatever the old one had and whatever the
  // umask, from the temporary's creation on (files that hold secrets); such a
  // file is never rewritten in place. With replace off only a new file is
  // made: an existing one gives EEXIST, here or at Commit when it appeared
  // meanwhile. 0 or an errno value.
  int Begin(const char* path, mode_t newMode = 0666, bool exactMode = false, bool replace = true);
  // Writes all of the bytes (after a failure every later call fails too).
  int Write(const void* data, size_t size);
  // Makes the new content the file's: 0 or an errno value. Abandoned on failure.
  int Commit();
  void Abort();

  // The descriptor being written (-1 when none), for writers that need one.
  int Fd() const { return fd_; }
  // The file really replaced (the end of a chain of symbolic links).
  const std::string& Target() const { return target_; }
  bool InPlace() const { return inPlace_; }

 private:
  int fd_ = -1;
  int error_ = 0;
  bool inPlace_ = false;
  bool replace_ = true;
  off_t written_ = 0;
  std::string target_;
  std::string temp_;
};

// The whole file in one call: 0 or an errno value.
int WriteFileAtomic(const char* path, const void* data, size_t size, mode_t newMode = 0666,
                    bool exactMode = false, bool replace = true);

// Renames from to to only when to does not exist (EEXIST otherwise), also on
// file systems without RENAME_NOREPLACE. 0 or an errno value.
int RenameNoReplace(const char* from, const char* to);

// Removes the temporaries of processes that no longer run from folder, as a
// save into it does; for the folders a program writes, at its start.
void RemoveDeadTemporaries(const char* folder);

// The end of a chain of symbolic links from path (at most 40), whether or not
// that file exists.
std::string FinalLinkTarget(const std::string& path);

namespace testing {
// Fault injection for tests: the next calls of one operation fail with err.
enum class Op { Create, Write, Fsync, Close, Rename, FolderSync };
// after: how many calls succeed first.
void FailNext(Op op, int err, int after = 0);
void ClearFaults();
// Replaces the source of the random part of temporary names (nullptr: the
// system's getrandom), so that tests can plant files at the names used.
void SetRandomSource(unsigned long long (*source)());
}  // namespace testing

}  // namespace winfile
