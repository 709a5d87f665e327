// What test programs share: a temporary folder that goes with its contents, a
// private settings folder, and running a program for what it prints.
#pragma once

#include <string>

namespace testsupport {

// A fresh folder in base (null: TMPDIR, else /tmp), removed with everything in
// it by the destructor, read-only folders inside included. Path() is empty when
// no folder could be made. The path is the real one, as the loader and
// realpath report it.
class CTempFolder {
 public:
  explicit CTempFolder(const char* prefix = "tavo", const char* base = nullptr);
  ~CTempFolder();
  CTempFolder(const CTempFolder&) = delete;
  CTempFolder& operator=(const CTempFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Leaves the folder in place, to look at by hand.
  void Keep() { keep_ = true; }

 private:
  std::string path_;
  bool keep_ = false;
};

// Settings of the test's own: while the object lives XDG_CONFIG_HOME and the
// registry store name a fresh temporary folder (the store is then
// Path()/TAVO/registry). The destructor points both back where they were and
// removes the folder.
class CPrivateSettings {
 public:
  CPrivateSettings();
  ~CPrivateSettings();
  CPrivateSettings(const CPrivateSettings&) = delete;
  CPrivateSettings& operator=(const CPrivateSettings&) = delete;

  const std::string& Path() const { return folder_.Path(); }
  std::string File(const std::string& name) const { return folder_.File(name); }

 private:
  CTempFolder folder_;
  bool hadXdg_ = false;
  std::string xdg_;
};

// Where tests put window captures: TAVO_CAPTURE_DIR when set (made if
// missing, kept), else one temporary folder of the test program's, removed
// when the program exits. CaptureFile(name) is a file in it.
const std::string& CaptureFolder();
std::string CaptureFile(const std::string& name);

// The folder of a source file as __FILE__ names it, without a trailing slash.
// A relative name (ccache's base_dir makes them so) is relative to the top of
// the build tree, where the compiler ran.
std::string SourceFolder(const char* file);

// Runs a command line through the shell and returns what it wrote on standard
// output. status, when given, receives the wait status (-1: it did not start).
std::string Run(const std::string& command, int* status = nullptr);
// The exit code of the command line (output dropped); -1 when it did not start
// or did not exit normally.
int ExitCode(const std::string& command);
// text in single quotes for the shell, any ' inside kept.
std::string Quote(const std::string& text);

// A file's whole content ("" when it cannot be read).
std::string ReadFile(const std::string& path);
// Writes a file whole; false when it cannot.
bool WriteFile(const std::string& path, const std::string& content);

// The process's peak resident size in kB (-1 when it cannot be read); reset
// starts the peak again from the present size first, as Linux does on "5".
long PeakResidentKb(bool reset = false);

}  // namespace testsupport
