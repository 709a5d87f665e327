// Processes, the environment and the command line.
#pragma once

#include "win/base.h"

struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
typedef STARTUPINFOA* LPSTARTUPINFOA;

struct PROCESS_INFORMATION {
  HANDLE hProcess;  // signalled when the process ends; the caller closes it
  HANDLE hThread;   // the process's main thread: a second handle to the same process
  DWORD dwProcessId;
  DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;

#define STARTF_USESHOWWINDOW 0x00000001u
#define STARTF_USESTDHANDLES 0x00000100u
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

#define CREATE_NEW_CONSOLE 0x00000010u
#define CREATE_NO_WINDOW 0x08000000u
#define DETACHED_PROCESS 0x00000008u
#define NORMAL_PRIORITY_CLASS 0x00000020u

// Starts a program without a shell. The command line is split into argv by the
// Windows rules (quotes, backslashes before quotes). applicationName, when given, is
// the program run (argv[0] still comes from the command line); otherwise the first
// word of the command line is the program, searched in PATH when it holds no '/'.
// environment: a block as GetEnvironmentStringsA gives, or null for ours.
// currentDirectory: null for ours. Handles are never inherited apart from 0, 1, 2;
// with STARTF_USESTDHANDLES those come from the file handles (descriptors) given.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                    DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                    LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION processInformation);
void GetStartupInfoA(LPSTARTUPINFOA startupInfo);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);  // STILL_ACTIVE while it runs
// Kills the process (SIGKILL); its exit code becomes exitCode.
BOOL TerminateProcess(HANDLE process, UINT exitCode);
// Flushes the C streams and ends the process at once with exit status exitCode & 0xFF
// (ExitProcess((UINT)-1) gives 255).
[[noreturn]] void ExitProcess(UINT exitCode);
DWORD GetCurrentProcessId();
DWORD GetProcessId(HANDLE process);

// Splits a command line by the Windows rules into its words (used by CreateProcessA,
// exported for the runtime and tests).
// Returns the number of words written to argv (each NUL-terminated, pointing into
// buffer, which must hold strlen(commandLine) + 1 bytes), at most maxArgs.
DWORD WinSplitCommandLine(LPCSTR commandLine, char* buffer, char** argv, DWORD maxArgs);

// Environment.
// Returns the length without NUL; when size is too small, the size needed with the
// NUL (and nothing copied); 0 with ERROR_ENVVAR_NOT_FOUND when absent.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
// A null value removes the variable.
BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value);
// A copy of the environment: "name=value" texts, each NUL-terminated, then one more NUL.
LPSTR GetEnvironmentStringsA();
BOOL FreeEnvironmentStringsA(LPSTR block);

// The process's command line, rebuilt from /proc/self/cmdline with each word
// quoted by the Windows rules where needed (so that splitting gives it back).
// Valid for the life of the process.
LPSTR GetCommandLineA();
LPWSTR GetCommandLineW();
