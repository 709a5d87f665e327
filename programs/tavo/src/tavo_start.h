// The start of the main program: the help text, the framework's background
// object and the application object with its window shown.
#pragma once

#include <cstdio>

#include "shell/tavo.h"

namespace tavo {

// "?", "/?", "-?", "help", "/help" and "-help", exactly.
bool IsHelpParam(const char* param);
// The product line and the three switch lines.
void WriteHelp(FILE* out);
// Show commands of the desktop entry (the values of the system's own).
constexpr int ShowNormal = 1, ShowMinimized = 2, ShowMaximized = 3, ShowMinimize = 6;
// Initialises the modules, creates the background and the application object,
// runs its start-up and shows the main window as the settings left it.
appcore::CTAVO* Start(int argc, const char* const* argv, int showCommand);
// The whole program: the help text or the application; returns the exit code.
int Run(int argc, const char* const* argv, int showCommand);

}  // namespace tavo
