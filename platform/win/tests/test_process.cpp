// Processes, the command line, the environment and process exit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "win/windows.h"

namespace {

// Starts real programs through the Windows-style process calls and checks exit codes, word
// splitting, environment and output, then the environment store, process exit and message boxes.
// RunProgram copies the command into a writable string, waits up to ten seconds and puts the exit
// code in *code; a failed start returns the error and leaves *code alone. Capture takes the same
// path but reads the child's output through a pipe. The exit tests use child processes, since
// ExitProcess would otherwise end the test run.
DWORD RunProgram(const char* app, const char* cmd, DWORD* code, STARTUPINFOA* si = nullptr) {
  std::string line = cmd;
  PROCESS_INFORMATION pi{};
  STARTUPINFOA own{};
  GetStartupInfoA(&own);
  if (!CreateProcessA(app, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, si ? si : &own, &pi))
    return GetLastError();
  EXPECT_NE(pi.dwProcessId, 0u);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, code));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}

TEST(Processes, ExitCodesOfTrueAndFalse) {
  DWORD code = 1234;
  ASSERT_EQ(RunProgram("/bin/true", "true", &code), 0u);
  EXPECT_EQ(code, 0u);
  // With no program path, the first word of the command line names the program, given here as a
  // full path.
  ASSERT_EQ(RunProgram(nullptr, "/bin/false", &code), 0u);
  EXPECT_EQ(code, 1u);
  ASSERT_EQ(RunProgram(nullptr, "false", &code), 0u);  // searched in PATH
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(RunProgram("/no/such/program", "x", &code), ERROR_FILE_NOT_FOUND);
}

TEST(Processes, QuotedArgumentsArriveAsOneWordWithoutAShell) {
  DWORD code = 99;
  // test(1) answers 0 only when it receives exactly the three words.
  ASSERT_EQ(RunProgram("/usr/bin/test", "test \"a b\" = \"a b\"", &code), 0u);
  EXPECT_EQ(code, 0u);
  // The words still arrive whole but now differ, so test(1) answers 1. This shows that the 0 above
  // came from a real comparison.
  ASSERT_EQ(RunProgram("/usr/bin/test", "test \"a b\" = \"a c\"", &code), 0u);
  EXPECT_EQ(code, 1u);
  // Shell syntax is just text.
  ASSERT_EQ(RunProgram("/usr/bin/test", "test \"$(false)\" = \"$(false)\"", &code), 0u);
  EXPECT_EQ(code, 0u);
}

// Runs a program with its output into a pipe; returns the output.
std::string Capture(const char* app, const char* cmd, void* env = nullptr, const char* dir = nullptr) {
  int fds[2];
  // Failures come back as text, so the caller's comparison with the expected output fails and
  // shows the reason.
  if (pipe(fds) != 0) return "pipe failed";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  // The standard output handle is the pipe's descriptor number cast to HANDLE; intptr_t widens the
  // int to pointer size first.
  si.hStdOutput = reinterpret_cast<HANDLE>((intptr_t)fds[1]);
  std::string line = cmd;
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessA(app, line.data(), nullptr, nullptr, FALSE, 0, env, dir, &si, &pi);
  // The parent must drop its write end before reading. While any copy stays open, read never
  // reports end of file and the loop below would hang.
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while (ok && (n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
  close(fds[0]);
  // A failed start leaves no process to wait for and no handles to close. Otherwise the output is
  // drained before the wait, because a child that fills the pipe blocks until someone reads.
  if (!ok) return "not started";
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return out;
}

TEST(Processes, ArgvArrivesAsSplitByTheWindowsRules) {
  // After C unescaping the line is: printf [%s] "a b" c\"d "e\\" "". The backslash keeps the quote
  // in c"d, the pair before a closing quote becomes one backslash, and "" is an empty word. printf
  // repeats its format for each word, so the brackets show the borders.
  EXPECT_EQ(Capture("/usr/bin/printf", "printf [%s] \"a b\" c\\\"d \"e\\\\\" \"\""), "[a b][c\"d][e\\][]");
}

TEST(Processes, EnvironmentBlockAndDirectoryArePassed) {
  // Each entry ends in a NUL and an empty entry ends the block. The literal's own closing NUL
  // supplies that second one.
  const char env[] = "TAVO_X=1\0TAVO_Y=a b\0";
  // Exactly two lines also shows that nothing of the parent's environment is mixed in.
  EXPECT_EQ(Capture("/usr/bin/env", "env", const_cast<char*>(env)), "TAVO_X=1\nTAVO_Y=a b\n");
  EXPECT_EQ(Capture("/bin/pwd", "pwd", nullptr, "/"), "/\n");
}

TEST(Processes, TerminateSetsTheExitCode) {
  std::string line = "sleep 30";
  PROCESS_INFORMATION pi{};
  STARTUPINFOA si{};
  ASSERT_TRUE(CreateProcessA("/bin/sleep", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  // STILL_ACTIVE is what the exit code query answers while the process runs, so a final code needs
  // the wait below first.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10), WAIT_TIMEOUT);
  EXPECT_TRUE(TerminateProcess(pi.hProcess, 3));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 3u);
  EXPECT_FALSE(TerminateProcess(pi.hProcess, 4));  // ended: nothing to signal
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

TEST(CommandLine, SplitsByTheWindowsRules) {
  // Backslashes count only before a quote: a\\"b c" gives one backslash and opens a quoted part,
  // while a\\b keeps both. Inside quotes a doubled quote stands for one quote.
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"  \"C:/my prog\" x", {"C:/my prog", "x"}},
      {"p \"a b\"c d", {"p", "a bc", "d"}},
      {"p a\\\"b", {"p", "a\"b"}},
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},
      {"p a\\\\b", {"p", "a\\\\b"}},
      {"p \"\"", {"p", ""}},
      {"p \"a\"\"b\"", {"p", "a\"b"}},
      {"p \"unclosed x", {"p", "unclosed x"}},
      {"p\ta\t\tb", {"p", "a", "b"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    // The line's length plus one is enough: splitting only drops characters, and each word's NUL
    // fits where a separator or the line's end was.
    std::vector<char> buf(strlen(c.line) + 1);
    std::vector<char*> argv(16);
    DWORD n = WinSplitCommandLine(c.line, buf.data(), argv.data(), 16);
    ASSERT_EQ(n, c.words.size()) << c.line;
    for (DWORD i = 0; i < n; ++i) EXPECT_EQ(argv[i], c.words[i]) << c.line;
  }
}

TEST(CommandLine, OwnCommandLineSplitsBackToArgv) {
  std::string line = GetCommandLineA();
  ASSERT_FALSE(line.empty());
  std::vector<char> buf(line.size() + 1);
  std::vector<char*> argv(line.size() + 1);
  DWORD n = WinSplitCommandLine(line.c_str(), buf.data(), argv.data(), (DWORD)argv.size());
  ASSERT_GE(n, 1u);
  char exe[4096] = {};
  ASSERT_GT(GetModuleFileNameA(nullptr, exe, sizeof exe), 0u);
  // Only the file names are compared, as argv[0] may be a relative path. Without a slash rfind
  // gives npos, and npos + 1 wraps to 0, which keeps the whole string.
  std::string first = argv[0];
  EXPECT_EQ(first.substr(first.rfind('/') + 1), std::string(exe).substr(std::string(exe).rfind('/') + 1));
  std::u16string w = GetCommandLineW();
  EXPECT_EQ(w.size(), line.size());  // ASCII here
}

TEST(Environment, GetSetAndTheBlock) {
  ASSERT_TRUE(SetEnvironmentVariableA("TAVO_TEST_VAR", "abc"));
  char buf[8];
  // The result has two meanings: the length without the NUL when the value fits (3), or the size
  // needed with the NUL when it does not (4).
  EXPECT_EQ(GetEnvironmentVariableA("TAVO_TEST_VAR", buf, sizeof buf), 3u);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(GetEnvironmentVariableA("TAVO_TEST_VAR", buf, 3), 4u);  // size needed
  EXPECT_EQ(GetEnvironmentVariableA("TAVO_TEST_VAR", nullptr, 0), 4u);
  char* block = GetEnvironmentStringsA();
  ASSERT_NE(block, nullptr);
  bool found = false;
  for (char* e = block; *e; e += strlen(e) + 1)
    if (strcmp(e, "TAVO_TEST_VAR=abc") == 0) found = true;
  EXPECT_TRUE(found);
  FreeEnvironmentStringsA(block);
  // A null value deletes the variable.
  ASSERT_TRUE(SetEnvironmentVariableA("TAVO_TEST_VAR", nullptr));
  EXPECT_EQ(GetEnvironmentVariableA("TAVO_TEST_VAR", buf, sizeof buf), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  EXPECT_FALSE(SetEnvironmentVariableA("A=B", "x"));
}

TEST(ExitProcess, MinusOneGivesStatus255) {
  // The status keeps the low eight bits of the code, so 0xFFFFFFFF arrives as 255.
  EXPECT_EXIT(ExitProcess((UINT)-1), ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(ExitProcess(3), ::testing::ExitedWithCode(3), "");
}

TEST(ExitProcess, OutOfMemoryPathShowsTheBoxOnStderrThenEnds) {
  EXPECT_EXIT(
      {
        MessageBoxA(nullptr, "Not enough memory", "Critical Error", MB_OK | MB_ICONEXCLAMATION);
        ExitProcess((UINT)-1);
      },
      ::testing::ExitedWithCode(255), "Critical Error: Not enough memory");
}

TEST(MessageBox, HookAnswersAndWithoutOneStderrSaysOk) {
  struct Seen {
    std::string text, caption;
    UINT type = 0;
  } seen;
  auto hook = [](void* ctx, HWND, const char* text, const char* caption, UINT type) -> int {
    auto* s = static_cast<Seen*>(ctx);
    s->text = text;
    s->caption = caption;
    s->type = type;
    // IDNO differs from the IDOK given without a hook, so the result proves that the hook
    // answered.
    return IDNO;
  };
  EXPECT_EQ(SetMessageBoxHook(hook, &seen), nullptr);
  EXPECT_EQ(MessageBoxW(nullptr, u"Sm\u00e9t", u"Q", MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(seen.text, "Sm\xc3\xa9t");
  EXPECT_EQ(seen.caption, "Q");
  EXPECT_EQ(seen.type, (UINT)(MB_YESNO | MB_ICONQUESTION));
  // The hook holds a pointer to the local seen, so it must go before the test returns; the next
  // call also needs the path without a hook.
  SetMessageBoxHook(nullptr, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", MB_YESNO), IDOK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "caption: text\n");
}

}  // namespace
