// The serial port class against pseudo-terminal pairs, driven as a derived
// driver class drives it.
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <thread>

#include "fixture.h"
#include "testsupport/testsupport.h"
#include "testsupport/tty_record.h"
#include "win/clock.h"
#include "win/error.h"

namespace {

using qtest::Device;
using qtest::SetText;
using qtest::TempCwd;
using qtest::Trace;
using qtest::WaitFor;

// A driver as the plug-ins write them: a command queue under Lock, commands
// written in CmdProc, input read in AsyncProc.
class Port : public qcom::CSerial {
 public:
  std::atomic<int> async{0}, commands{0}, timeouts{0};
  std::atomic<int> closedInCallback{0};
  std::atomic<int> offWorker{0};  // callbacks on another thread than the worker's
  std::atomic<uint32_t> lastSent{0};
  std::atomic<bool> readInput{true};

  Port() {
    Timeout = 100;
    InitializeCriticalSection(&Lock);
  }
  void Done() override {
    qcom::CSerial::Done();
    DeleteCriticalSection(&Lock);
  }
  void Shutdown() {
    Done();
    CloseLink();
    EXPECT_EQ(offWorker, 0);
    EXPECT_NE(worker_, GetCurrentThreadId());
  }
  void Queue(const std::string& s) {
    EnterCriticalSection(&Lock);
    queue_.push_back(s);
    LeaveCriticalSection(&Lock);
    SetEvent(CommandEvent);
  }
  std::string Received() {
    EnterCriticalSection(&Lock);
    std::string r = received_;
    LeaveCriticalSection(&Lock);
    return r;
  }
  size_t ReceivedSize() { return Received().size(); }
  bool Open() const { return PortHandle != INVALID_HANDLE_VALUE; }

  void OnWorker() {
    DWORD expected = 0;
    if (!worker_.compare_exchange_strong(expected, GetCurrentThreadId()) && expected != GetCurrentThreadId())
      ++offWorker;
  }
  void AsyncProc() override {
    OnWorker();
    ++async;
    const HANDLE h = PortHandle;
    if (h == INVALID_HANDLE_VALUE || !readInput) return;
    while (uint32_t n = RxCount()) {
      std::string b(n, '\0');
      const uint32_t got = Receive(b.data(), n);
      EnterCriticalSection(&Lock);
      received_.append(b.data(), got);
      LeaveCriticalSection(&Lock);
      if (got == 0) break;
    }
    if (PortHandle != h) ++closedInCallback;
  }
  void CmdProc() override {
    OnWorker();
    ++commands;
    for (;;) {
      EnterCriticalSection(&Lock);
      if (queue_.empty()) {
        LeaveCriticalSection(&Lock);
        return;
      }
      std::string s = queue_.front();
      queue_.pop_front();
      LeaveCriticalSection(&Lock);
      if (PortHandle == INVALID_HANDLE_VALUE) continue;
      lastSent = Send(s.data(), (uint32_t)s.size());
    }
  }
  void TimeoutProc() override {
    OnWorker();
    ++timeouts;
  }

 private:
  std::atomic<DWORD> worker_{0};
  std::deque<std::string> queue_;
  std::string received_;
};

std::string Text(const char* buf, size_t size) { return std::string(buf, strnlen(buf, size)); }

std::string SystemText(DWORD code) {
  char text[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, text, sizeof text, nullptr);
  std::string s = text;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return "(Win32: " + s + ")";
}

TEST(Serial, SettingsFailuresKeepThePortClosedWithoutAPause) {
  TempCwd cwd;
  struct Case {
    const char* file;  // null: no file
    const char* error;
  } cases[] = {
      {nullptr, "Cannot open serial port configuration .INI file"},
      {"[other]\nport=pts/1\n", "\"[comm]\" section missing in serial port configuration .INI file"},
      {"[Comm]\nport=pts/1\n", "\"[comm]\" section missing in serial port configuration .INI file"},
      {"[comm]\nbaudrate=9600\n", "\"port\" parameter missing in serial port configuration .INI file"},
      {"[comm]\nPort=pts/1\n", "\"port\" parameter missing in serial port configuration .INI file"},
      {"[comm]\nport=\n", "\"port\" parameter missing in serial port configuration .INI file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Trace trace;
    Port p;
    std::string ini = c.file ? cwd.Write("port.ini", c.file) : "/nonexistent/port.ini";
    SetText(p.IniPath, sizeof p.IniPath, ini);
    p.Init();
    // With the 3-second pause after each failed open, four passes would take
    // at least 9 s; without it they take well under 6 s even on a busy machine.
    ASSERT_TRUE(WaitFor([&] { return p.timeouts >= 4; }, 6000));
    p.Queue("lost");  // CmdProc runs while closed, too
    EXPECT_TRUE(WaitFor([&] { return p.commands == 1; }, 6000));
    p.Shutdown();
    EXPECT_FALSE(p.Open());
    EXPECT_EQ(Text(p.ErrorText, sizeof p.ErrorText), c.error);
    EXPECT_EQ(Text(p.PortName, sizeof p.PortName), "");
    const std::string line = std::string("Open COM error: ") + c.error + "\r\n";
    size_t lines = 0;
    for (const std::string& l : trace.Lines()) {
      EXPECT_EQ(l, line);
      ++lines;
    }
    // One line per pass; each pass ends in TimeoutProc or CmdProc.
    const size_t passes = (size_t)p.timeouts + (size_t)p.commands;
    EXPECT_LE(passes, lines);
    EXPECT_LE(lines, passes + 1);
    EXPECT_EQ(p.async, 0);
    EXPECT_EQ(p.commands, 1);
  }
}

TEST(Serial, SettingsFromTheIniReachTheLine) {
  TempCwd cwd;
  struct Case {
    const char* keys;
    bool priorTwoStops;
    bool parenb, parodd, cmspar, cstopb;
    uint32_t dataBits;
  } cases[] = {
      {"baudrate=19200\nparity=Odd\ndatabits=7\nstopbits=Two\n", false, true, true, false, true, 7},
      {"parity=E\nstopbits=one\n", true, true, false, false, false, 8},
      {"parity=even\nstopbits=OneAndHalf\n", false, true, false, false, true, 8},
      {"parity=x\nstopbits=1\n", true, false, false, false, true, 8},  // both kept
      {"parity=mark\nstopbits=TWO\ndatabits=5\n", false, true, true, true, true, 5},
      {"parity=space\nstopbits=oneandhalfx\n", false, true, false, true, false, 8},
      {"parity=n\ndatabits=6\n", true, false, false, false, false, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Device dev;
    termios prior;
    ASSERT_EQ(tcgetattr(dev.slave, &prior), 0);
    cfsetspeed(&prior, B4800);
    if (c.priorTwoStops)
      prior.c_cflag |= CSTOPB;
    else
      prior.c_cflag &= ~CSTOPB;
    prior.c_lflag |= ICANON | ECHO | ISIG;
    prior.c_iflag |= ICRNL;
    ASSERT_EQ(tcsetattr(dev.slave, TCSANOW, &prior), 0);

    Port p;
    SetText(p.IniPath, sizeof p.IniPath,
            cwd.Write("port.ini", "[comm]\nport=" + dev.path + "\ntimeout=50\n" + c.keys));
    p.Init();
    ASSERT_TRUE(WaitFor([&] { return p.Open(); }));
    ASSERT_TRUE(WaitFor([&] { return p.timeouts >= 2; }));
    termios t;
    ASSERT_EQ(tcgetattr(dev.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), strstr(c.keys, "19200") ? B19200 : B9600);
    EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parodd);
    EXPECT_EQ((t.c_cflag & CMSPAR) != 0, c.cmspar);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.cstopb);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & ICRNL, 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), (tcflag_t)(CLOCAL | CREAD));
    // A pseudo-terminal keeps CS8 without PARENB: those are read from the request.
    unsigned asked = 0;
    ASSERT_TRUE(ttyrecord::LastCflag(winfile::FdFromHandle(p.PortHandle), &asked));
    EXPECT_EQ(asked & ttyrecord::CSize(), ttyrecord::Cs(c.dataBits));
    EXPECT_EQ((asked & ttyrecord::Parenb()) != 0, c.parenb);
    EXPECT_EQ(p.Timeout, 50u);
    EXPECT_EQ(p.DataBits, c.dataBits);
    EXPECT_EQ(Text(p.PortName, sizeof p.PortName), dev.path);
    EXPECT_EQ(Text(p.ErrorText, sizeof p.ErrorText), "");
    // No modem lines on a pseudo-terminal: silent.
    p.SetDTR(TRUE);
    p.SetRTS(FALSE);
    EXPECT_FALSE(p.GetCTS());
    EXPECT_FALSE(p.GetDSR());
    p.Shutdown();
    EXPECT_FALSE(p.Open());
  }
}

TEST(Serial, BadNumbersKeepTheLineUsable) {
  TempCwd cwd;
  Device dev;
  termios prior;
  ASSERT_EQ(tcgetattr(dev.slave, &prior), 0);
  cfsetspeed(&prior, B4800);
  ASSERT_EQ(tcsetattr(dev.slave, TCSANOW, &prior), 0);
  {
    // Baud 0 would hang the line up: the rate stays; timeout 0 waits 1 ms.
    Port p;
    SetText(p.IniPath, sizeof p.IniPath,
            cwd.Write("a.ini", "[comm]\nport=" + dev.path + "\nbaudrate=0\ntimeout=0\ndatabits=x7\n"));
    p.Init();
    ASSERT_TRUE(WaitFor([&] { return p.Open(); }));
    const int before = p.timeouts;
    Sleep(200);
    const int periods = p.timeouts - before;
    EXPECT_GE(periods, 5);
    EXPECT_LE(periods, 210);
    termios t;
    ASSERT_EQ(tcgetattr(dev.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B4800);
    EXPECT_EQ(p.DataBits, 8u);  // "x7" does not parse
    p.Shutdown();
  }
  {
    // Data bits the line cannot take: reported, the port is used anyway.
    Port p;
    SetText(p.IniPath, sizeof p.IniPath, cwd.Write("b.ini", "[comm]\nport=" + dev.path + "\ndatabits=9\n"));
    p.Init();
    ASSERT_TRUE(WaitFor([&] { return p.Open(); }));
    ASSERT_TRUE(WaitFor([&] { return p.timeouts >= 1; }));
    EXPECT_EQ(Text(p.ErrorText, sizeof p.ErrorText), SystemText(ERROR_INVALID_PARAMETER));
    dev.Put("still here");
    EXPECT_TRUE(WaitFor([&] { return p.Received() == "still here"; }));
    p.Shutdown();
  }
}

TEST(Serial, APortIsOpenedAsGivenAndTakenOnce) {
  TempCwd cwd;
  Device dev;
  Trace trace;
  const std::string notFound = "Open COM error: " + SystemText(ERROR_FILE_NOT_FOUND);
  // "pts/N" is a path relative to this folder, where there is none: it is
  // retried as it stands, never under another name.
  Port relative;
  SetText(relative.PortName, sizeof relative.PortName, dev.Name());
  relative.Init();
  ASSERT_TRUE(WaitFor([&] { return trace.Count(notFound) >= 2; }, 8000));
  EXPECT_FALSE(relative.Open());
  EXPECT_EQ(Text(relative.PortName, sizeof relative.PortName), dev.Name());
  relative.Shutdown();

  Port p;
  SetText(p.PortName, sizeof p.PortName, dev.path);
  p.Init();
  ASSERT_TRUE(WaitFor([&] { return p.Open(); }));
  EXPECT_EQ(Text(p.PortName, sizeof p.PortName), dev.path);

  // A second port object on the same device does not open; Done does not wait
  // for the pause after the failed open.
  const size_t errors = trace.Count("Open COM error");
  Port second;
  SetText(second.PortName, sizeof second.PortName, dev.path);
  second.Init();
  ASSERT_TRUE(WaitFor([&] { return trace.Count("Open COM error") > errors; }));
  EXPECT_FALSE(second.Open());
  const std::string taken = Text(second.ErrorText, sizeof second.ErrorText);
  EXPECT_TRUE(taken == SystemText(ERROR_SHARING_VIOLATION) || taken == SystemText(ERROR_BUSY)) << taken;
  auto start = std::chrono::steady_clock::now();
  second.Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  p.Shutdown();

  // A missing device: retried under its own name, which stays as it was.
  Port missing;
  SetText(missing.PortName, sizeof missing.PortName, "/dev/pts/987654");
  missing.Init();
  const size_t before = trace.Count(notFound);
  ASSERT_TRUE(WaitFor([&] { return trace.Count(notFound) >= before + 2; }, 8000));
  EXPECT_EQ(Text(missing.PortName, sizeof missing.PortName), "/dev/pts/987654");
  EXPECT_EQ(Text(missing.ErrorText, sizeof missing.ErrorText), SystemText(ERROR_FILE_NOT_FOUND));
  EXPECT_GE(missing.timeouts, 1);
  start = std::chrono::steady_clock::now();
  missing.Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

// A user who starts the program before plugging the mount in: the port is
// opened once it appears, under the name it was given.
TEST(Serial, ADeviceThatAppearsLaterIsOpenedOnALaterPass) {
  testsupport::CTempFolder folder("qcomlate");
  ASSERT_FALSE(folder.Path().empty());
  const std::string link = folder.File("port");
  Trace trace;
  Port p;
  SetText(p.PortName, sizeof p.PortName, link);
  p.Init();
  ASSERT_TRUE(WaitFor([&] { return trace.Count("Open COM error") >= 2; }, 8000));
  EXPECT_FALSE(p.Open());
  Device dev;
  ASSERT_EQ(symlink(dev.path.c_str(), link.c_str()), 0);
  EXPECT_TRUE(WaitFor([&] { return p.Open(); }, 8000));
  EXPECT_EQ(Text(p.PortName, sizeof p.PortName), link);
  dev.Put("here");
  EXPECT_TRUE(WaitFor([&] { return p.Received() == "here"; }));
  p.Shutdown();
}

TEST(Serial, NamesThatDoNotFitAreNeverCut) {
  TempCwd cwd;
  Port p;
  p.QuitEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);  // the pause ends at once
  const std::string tooLong = SystemText(ERROR_FILENAME_EXCED_RANGE);

  // A name that fills PortName without a NUL is tried whole, and kept whole.
  memset(p.PortName, 'q', sizeof p.PortName);
  EXPECT_FALSE(p.OpenLink());
  EXPECT_EQ(std::string(p.PortName, sizeof p.PortName), std::string(64, 'q'));
  EXPECT_EQ(p.BaudRate, 9600u);
  EXPECT_EQ(Text(p.ErrorText, sizeof p.ErrorText), SystemText(ERROR_FILE_NOT_FOUND));

  SetText(p.PortName, sizeof p.PortName, std::string(61, 'r'));
  EXPECT_FALSE(p.OpenLink());
  EXPECT_EQ(Text(p.PortName, sizeof p.PortName), std::string(61, 'r'));
  EXPECT_EQ(Text(p.ErrorText, sizeof p.ErrorText), SystemText(ERROR_FILE_NOT_FOUND));

  // A "port" value longer than PortName is not opened cut.
  memset(p.PortName, 0, sizeof p.PortName);
  SetText(p.IniPath, sizeof p.IniPath, cwd.Write("long.ini", "[comm]\nport=" + std::string(70, 't') + "\n"));
  EXPECT_FALSE(p.OpenLink());
  EXPECT_EQ(Text(p.PortName, sizeof p.PortName), "");
  EXPECT_EQ(Text(p.ErrorText, sizeof p.ErrorText), tooLong);
  p.Done();  // no worker: closes the event that exists
  EXPECT_EQ(p.QuitEvent, nullptr);
}

TEST(Serial, AnEchoDriverMovesLargeBlocksBothWaysIntact) {
  Device dev;
  std::string block;
  for (int i = 0; block.size() < 64 * 1024; ++i) block += std::to_string(i * 7919 % 100003) + ";";
  std::atomic<bool> stop{false};
  std::string echoed;
  // The device reads slowly and sends back what it got.
  std::thread device([&] {
    while (!stop && echoed.size() < block.size()) {
      std::string got = dev.Get(block.size() - echoed.size(), 50, 512, 1);
      echoed += got;
      dev.Put(got);
    }
  });
  Port p;
  SetText(p.PortName, sizeof p.PortName, dev.path);
  p.Init();
  ASSERT_TRUE(WaitFor([&] { return p.Open(); }));
  p.Queue(block);
  EXPECT_TRUE(WaitFor([&] { return p.ReceivedSize() >= block.size(); }, 60000));
  stop = true;
  device.join();
  EXPECT_EQ(p.lastSent, block.size());
  EXPECT_TRUE(echoed == block);
  EXPECT_TRUE(p.Received() == block);
  EXPECT_GE(p.commands, 1);
  p.Shutdown();
}

// A device that answers while CmdProc still runs: the answer must reach
// AsyncProc at once, not after a quiet period.
class SlowCommand : public Port {
 public:
  void CmdProc() override {
    Port::CmdProc();
    Sleep(100);
  }
};

TEST(Serial, InputThatArrivesDuringACallbackIsServedAtOnce) {
  Device dev;
  SlowCommand p;
  p.Timeout = 3000;
  SetText(p.PortName, sizeof p.PortName, dev.path);
  p.Init();
  ASSERT_TRUE(WaitFor([&] { return p.Open(); }));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string question = "Q" + std::to_string(i), answer = "A" + std::to_string(i);
    const size_t before = p.ReceivedSize();
    p.Queue(question);
    ASSERT_EQ(dev.Get(question.size(), 2000), question);
    dev.Put(answer);  // while CmdProc sleeps
    EXPECT_TRUE(WaitFor([&] { return p.ReceivedSize() == before + answer.size(); }, 1500));
  }
  EXPECT_EQ(p.timeouts, 0);
  EXPECT_EQ(p.Received(), "A0A1A2");
  p.Shutdown();
}

TEST(Serial, PurgeDropsWaitingInputAndAStalledLineEndsSend) {
  Device dev;
  Port p;
  p.readInput = false;
  SetText(p.PortName, sizeof p.PortName, dev.path);
  p.BaudRate = 4000000;
  p.Init();
  ASSERT_TRUE(WaitFor([&] { return p.Open(); }));
  dev.Put("stale input");
  ASSERT_TRUE(WaitFor([&] { return p.RxCount() == 11; }));
  p.PurgeRxBuffer();
  EXPECT_EQ(p.RxCount(), 0u);
  dev.Put("fresh");
  ASSERT_TRUE(WaitFor([&] { return p.RxCount() == 5; }));
  char buf[16] = {};
  EXPECT_EQ(p.Receive(buf, sizeof buf), 5u);
  EXPECT_EQ(std::string(buf), "fresh");

  // Nobody reads: Send gives up after its bound with what went out.
  const std::string big(1 << 20, 'x');
  p.lastSent = ~0u;
  p.Queue(big);
  ASSERT_TRUE(WaitFor([&] { return p.lastSent != ~0u; }, 20000));
  EXPECT_GT(p.lastSent, 0u);
  EXPECT_LT(p.lastSent, big.size());
  EXPECT_EQ(dev.Get(p.lastSent + 1, 2000).size(), (size_t)p.lastSent);
  p.PurgeTxBuffer();
  p.Shutdown();
  EXPECT_EQ(p.Send("x", 1), 0u);
  EXPECT_EQ(p.Receive(buf, 1), 0u);
  EXPECT_EQ(p.RxCount(), 0u);
}

// Input does not hold the time-out off: a reply's time-out counts from its
// command, so a line that sends noise now and then, or a device that talks
// on its own from the start, still times out a command it never answers.
// A command's reply time-out holds whatever comes in meanwhile; without a
// command input is not silence: a device that talks on its own gets no time-out
// while it talks, one that goes quiet gets one a period later.
TEST(Serial, InputDoesNotHoldAReplyTimeOutOffAndIsNotSilence) {
  struct Case {
    const char* what;
    int everyMs;
  };
  for (const Case c : {Case{"a byte of noise every 200 ms", 200}, Case{"a device streaming from the start", 5}}) {
    SCOPED_TRACE(c.what);
    Device dev;
    std::atomic<bool> talking{true};
    std::thread noise([&] {
      while (talking) {
        dev.Put(c.everyMs > 100 ? "~" : "$GPGSV,3,1,12*7A\r\n");
        Sleep(DWORD(c.everyMs));
      }
    });
    Port p;
    p.Timeout = 500;
    SetText(p.PortName, sizeof p.PortName, dev.path);
    p.Init();
    ASSERT_TRUE(WaitFor([&] { return p.Open(); }));
    ASSERT_TRUE(WaitFor([&] { return p.ReceivedSize() > 0; }));
    // Talking, with no command: three periods without a time-out.
    Sleep(100);
    int before = p.timeouts;
    Sleep(1500);
    EXPECT_EQ(p.timeouts, before);
    // Each command still times out in time while the input goes on.
    for (int round = 0; round < 3; round++) {
      before = p.timeouts;
      p.Queue(":GR#");
      const DWORD start = GetTickCount();
      ASSERT_TRUE(WaitFor([&] { return p.timeouts > before; }, 3000));
      EXPECT_LE(GetTickCount() - start, 1000u);
      Sleep(100);
      EXPECT_EQ(p.timeouts, before + 1) << "one time-out per command, not one per period";
    }
    // Quiet: a time-out one period after the last input.
    talking = false;
    noise.join();
    Sleep(50);
    before = p.timeouts;
    const DWORD quiet = GetTickCount();
    ASSERT_TRUE(WaitFor([&] { return p.timeouts > before; }, 3000));
    EXPECT_LE(GetTickCount() - quiet, 1000u);
    p.Shutdown();
  }
}

TEST(Serial, AVanishedDeviceGivesNothingAndDoesNotSpin) {
  auto* dev = new Device;
  Port p;
  SetText(p.PortName, sizeof p.PortName, dev->path);
  p.Init();
  ASSERT_TRUE(WaitFor([&] { return p.Open(); }));
  dev->Put("before");
  ASSERT_TRUE(WaitFor([&] { return p.Received() == "before"; }));
  dev->Vanish();
  Sleep(150);
  const int async = p.async, timeouts = p.timeouts;
  Sleep(500);
  EXPECT_LE(p.async - async, 2);
  EXPECT_GE(p.timeouts - timeouts, 3);
  char buf[8];
  EXPECT_EQ(p.Receive(buf, sizeof buf), 0u);
  // The driver's way out: close; the worker then retries the open.
  p.CloseLink();
  const int after = p.timeouts;
  EXPECT_TRUE(WaitFor([&] { return p.timeouts > after; }, 8000));
  p.Shutdown();
  delete dev;
}

TEST(Serial, CloseLinkFromAnotherThreadIsServedBetweenCallbacks) {
  Device dev;
  std::atomic<bool> stop{false};
  std::thread device([&] {
    const std::string chunk(4096, 'm');
    for (size_t sent = 0; !stop && sent < (1u << 20); sent += chunk.size()) dev.Put(chunk);
  });
  Port p;
  SetText(p.PortName, sizeof p.PortName, dev.path);
  p.Init();
  ASSERT_TRUE(WaitFor([&] { return p.ReceivedSize() > 100000; }));
  p.CloseLink();
  // Whatever descriptor number a new open gets, the worker never touches it.
  Device other;
  HANDLE h = CreateFileA(other.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  COMMTIMEOUTS t{0, 0, 2000, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(h, &t));
  other.Put("marker");
  char buf[6];
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "marker");
  EXPECT_TRUE(WaitFor([&] { return p.Open(); }));  // reopened by the worker
  stop = true;
  device.join();
  p.Shutdown();
  EXPECT_EQ(p.closedInCallback, 0);
  const std::string got = p.Received();
  EXPECT_EQ((size_t)std::count(got.begin(), got.end(), 'm'), got.size());
  CloseHandle(h);
}

// Derived classes in other libraries rely on the member order and on the
// slots of the virtual operations.
TEST(Serial, MembersAndVirtualSlotsKeepTheirOrder) {
  qcom::CSerial s;
  auto at = [&](const void* member) { return (const char*)member - (const char*)&s; };
  const ptrdiff_t offsets[] = {at(&s.Lock),         at(&s.UserHandle1), at(&s.UserHandle2), at(&s.PortHandle),
                               at(&s.WorkerThread), at(&s.QuitEvent),   at(&s.CommandEvent), at(&s.Overlapped),
                               at(&s.PortName),     at(&s.BaudRate),    at(&s.Parity),      at(&s.DataBits),
                               at(&s.StopBits),     at(&s.Timeout),     at(&s.IniPath),     at(&s.ErrorText)};
  EXPECT_EQ(offsets[0], (ptrdiff_t)sizeof(void*));  // behind the table of virtual operations
  for (size_t i = 1; i < sizeof offsets / sizeof offsets[0]; ++i) EXPECT_LT(offsets[i - 1], offsets[i]) << i;
  EXPECT_EQ(sizeof s.PortName, 64u);
  EXPECT_EQ(sizeof s.Parity, 8u);
  EXPECT_EQ(sizeof s.IniPath, 260u);
  EXPECT_EQ(sizeof s.ErrorText, 128u);
  EXPECT_GE(sizeof s.StopBits, sizeof "oneandhalf");
  // A pointer to a virtual member holds 1 + the slot's byte offset (Itanium C++ ABI).
  auto slot = [](void (qcom::CSerial::*pm)()) {
    uintptr_t raw[2];
    static_assert(sizeof pm == sizeof raw);
    memcpy(raw, &pm, sizeof raw);
    return (raw[0] - 1) / sizeof(void*);
  };
  EXPECT_EQ(slot(&qcom::CSerial::Done), 0u);
  EXPECT_EQ(slot(&qcom::CSerial::AsyncProc), 1u);
  EXPECT_EQ(slot(&qcom::CSerial::CmdProc), 2u);
  EXPECT_EQ(slot(&qcom::CSerial::TimeoutProc), 3u);
  // Initial values.
  EXPECT_EQ(s.UserHandle1, INVALID_HANDLE_VALUE);
  EXPECT_EQ(s.UserHandle2, INVALID_HANDLE_VALUE);
  EXPECT_EQ(s.PortHandle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(s.WorkerThread, nullptr);
  EXPECT_EQ(s.Overlapped.hEvent, nullptr);
  EXPECT_EQ(s.BaudRate, 9600u);
  EXPECT_EQ(s.DataBits, 8u);
  EXPECT_EQ(s.Timeout, 3000u);
  EXPECT_EQ(Text(s.Parity, sizeof s.Parity), "none");
  EXPECT_EQ(Text(s.StopBits, sizeof s.StopBits), "one");
  EXPECT_EQ(Text(s.PortName, sizeof s.PortName) + Text(s.IniPath, sizeof s.IniPath) +
                Text(s.ErrorText, sizeof s.ErrorText), "");
}

TEST(Serial, DoneAfterAFailedInitClosesWhatExists) {
  Port never;
  never.Done();  // nothing made, nothing done
  Port p;
  p.QuitEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  p.CommandEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  p.Done();  // no worker: no wait
  EXPECT_EQ(p.QuitEvent, nullptr);
  EXPECT_EQ(p.CommandEvent, nullptr);
  EXPECT_EQ(p.Overlapped.hEvent, nullptr);
  EXPECT_EQ(p.WorkerThread, nullptr);
  qcom::Init_();
  qcom::Init_();
}

}  // namespace
