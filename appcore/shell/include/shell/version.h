// The check for a newer release: one HTTP GET of the version text from the
// update server on a thread of its own, ended by message 1227 to the main
// window, whose handler compares the versions and shows a tray balloon.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "shell/workspace.h"
#include "runlib/types.h"
#include "win/base.h"

namespace appcore {

// The working version is qmsg::Version, a blank and the number (" 3.35").
constexpr UINT WM_VERSIONCHECKED = 1227;
constexpr uint32_t VersionReplyHigh = 255;  // longer replies are refused

// Up to four numeric fields of a version text, the rest 0.
struct TVersion {
  uint32_t field[4];
};

// Trims blanks, tabs, CR and LF; then the text must be non-empty and hold only
// digits and dots, each field fitting 32 bits (runs of dots count as one, leading
// dots are skipped, fields beyond the fourth are ignored). FALSE otherwise.
BOOLEAN ParseVersion(uint32_t high, const char* text, TVersion* version);
// -1, 0 or 1, field by field.
int32_t CompareVersions(const TVersion& a, const TVersion& b);
// TRUE when the reply is a valid version above the built-in one.
BOOLEAN IsNewerVersion(uint32_t replyHigh, const char* reply);

// The balloon (titled qmsg::NewTAVOVerionAvailable): "Working TAVO version is 3.35." CR LF "Version x is available at"
// CR LF and the download address, cut to 255 characters.
void FormatNewVersionText(uint32_t replyHigh, const char* reply, uint32_t addressHigh,
                          const char* address, uint32_t high, char* text);

class CVersionCheck {
 public:
  char reply[VersionReplyHigh + 1];  // written by the thread, read after 1227
  uint32_t connectTimeoutMs;
  uint32_t transferTimeoutMs;

  CVersionCheck();
  ~CVersionCheck();
  // Starts the thread that asks http://host/versions/tavo.txt and then posts 1227
  // to window. Nothing starts (no network access at all) for an empty host, a host
  // that is no plain name or address with an optional port, or while a check runs.
  BOOLEAN Start(HWND window, uint32_t hostHigh, const char* host);
  // The start-up check: only with "Check version" on, with the "Update host".
  BOOLEAN StartFromSettings(HWND window, const TMainSettings& settings);
  BOOLEAN Running() const { return running.load(); }
  // The 1227 handler: TRUE when the reply is newer and the balloon was shown.
  BOOLEAN Finished(uint32_t addressHigh, const char* downloadAddress);
  // Ends a running check at once (its 1227 is still posted) and waits for it.
  void Done();

 private:
  std::atomic<bool> running;
  std::atomic<bool> cancel;
  std::thread thread;
  HWND target;
  char url[320];
  void Run();
};

// A host text the check accepts: letters, digits, '-', '.', an optional ":port",
// or a bracketed IPv6 address; at most 255 characters.
BOOLEAN IsPlainHost(uint32_t high, const char* host);

}  // namespace appcore
