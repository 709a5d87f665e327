// The help viewer of the views framework: help files open in the desktop's own
// viewer (xdg-open), started directly, never through a shell.
#pragma once

#include <cstdint>

#include "runlib/types.h"

namespace vhelp {

// Display commands.
constexpr uint32_t dcTopic = 1;
constexpr uint32_t dcContents = 2;
constexpr uint32_t dcIndex = 3;
constexpr uint32_t dcClose = 18;

// Starts the viewer for the file; tests replace it. Returns true when started.
typedef BOOLEAN (*TLauncher)(void* context, const char* path);
TLauncher SetLauncher(TLauncher launcher, void* context);

class CDocControl : public CLASS {
 public:
  char fileName[260];
  uint32_t lastCommand;
  uint32_t topic;
  int32_t lastError;  // errno of the last failed start, 0 when none

  CDocControl();
  void Init();
  void Done();
  // Opens the help file (command 2 contents, 1 with a topic id). The path must
  // name an existing file; false otherwise or when the viewer cannot be started.
  BOOLEAN Display(uint32_t high, const char* path, uint32_t command, uint32_t topic = 0);
};

void Init_();

}  // namespace vhelp
