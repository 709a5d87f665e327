// Serial ports on pseudo-terminal pairs: the test holds the master side.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "testsupport/tty_record.h"
#include "win/windows.h"

namespace {

struct Pair {
  int master = -1;
  int slave = -1;  // kept open: its termios are the port's
  std::string path;
  Pair() {
    char name[64];
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
  }
  ~Pair() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  std::string Prefixed() const { return "\\\\.\\" + path.substr(5); }  // "\\.\pts/N"
  void Put(const std::string& s) const { ASSERT_EQ(write(master, s.data(), s.size()), (ssize_t)s.size()); }
  std::string Get(size_t n, int ms = 2000) const {
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 20) == 1) {
        char buf[4096];
        ssize_t r = read(master, buf, std::min(sizeof buf, n - out.size()));
        if (r > 0) out.append(buf, r);
      }
    }
    return out;
  }
};

HANDLE Open(const std::string& name) {
  return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

struct Ov {
  OVERLAPPED ov{};
  Ov() { ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
  ~Ov() { CloseHandle(ov.hEvent); }
  bool Signalled(DWORD ms = 0) { return WaitForSingleObject(ov.hEvent, ms) == WAIT_OBJECT_0; }
};

void SetTimeouts(HANDLE h, DWORD interval, DWORD mult, DWORD constant) {
  COMMTIMEOUTS t{interval, mult, constant, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(h, &t));
}

// Waits until the port's receiver has queued n bytes.
bool Queued(HANDLE h, DWORD n) {
  for (int i = 0; i < 200; ++i) {
    COMSTAT st{};
    if (ClearCommError(h, nullptr, &st) && st.cbInQue >= n) return true;
    Sleep(5);
  }
  return false;
}

TEST(Comm, OpensTerminalsOnlyExclusivelyAndMapsTheDevicePrefix) {
  Pair pair;
  ASSERT_FALSE(pair.path.empty());
  char file[] = "/tmp/commXXXXXX";
  int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  close(fd);
  for (const char* notTty : {"/dev/null", (const char*)file}) {
    SCOPED_TRACE(notTty);
    EXPECT_EQ(Open(notTty), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_BAD_DEVICE);
  }
  unlink(file);
  EXPECT_EQ(Open("\\\\.\\"), INVALID_HANDLE_VALUE);  // the folder /dev/
  EXPECT_EQ(Open("\\\\.\\no-such-port"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  HANDLE h = Open(pair.Prefixed());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const int flags = fcntl(winfile::FdFromHandle(h), F_GETFD);
  EXPECT_TRUE(flags & FD_CLOEXEC);
  EXPECT_EQ(Open(pair.path), INVALID_HANDLE_VALUE);  // taken, also for root
  const DWORD err = GetLastError();
  EXPECT_TRUE(err == ERROR_SHARING_VIOLATION || err == ERROR_BUSY) << err;
  EXPECT_TRUE(CloseHandle(h));
  h = Open(pair.path);  // free again
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST(Comm, LineSettingsReachTheTerminalRawAndWhole) {
  Pair pair;
  termios before;
  ASSERT_EQ(tcgetattr(pair.slave, &before), 0);
  before.c_lflag |= ICANON | ECHO | ISIG;
  before.c_iflag |= ICRNL | IXON;
  before.c_oflag |= OPOST;
  before.c_cflag |= CRTSCTS;
  ASSERT_EQ(tcsetattr(pair.slave, TCSANOW, &before), 0);
  HANDLE h = Open(pair.path);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);

  struct Case {
    DWORD baud;
    BYTE size, parity, stop;
    speed_t code;
    tcflag_t cflags;  // of CSIZE | PARENB | PARODD | CMSPAR | CSTOPB
  } cases[] = {
      {19200, 7, ODDPARITY, TWOSTOPBITS, B19200, CS7 | PARENB | PARODD | CSTOPB},
      {9600, 8, NOPARITY, ONESTOPBIT, B9600, CS8},
      {115200, 5, EVENPARITY, ONE5STOPBITS, B115200, CS5 | PARENB | CSTOPB},
      {4800, 6, MARKPARITY, ONESTOPBIT, B4800, CS6 | PARENB | CMSPAR | PARODD},
      {300, 8, SPACEPARITY, ONESTOPBIT, B300, CS8 | PARENB | CMSPAR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    DCB dcb{};
    ASSERT_TRUE(GetCommState(h, &dcb));
    dcb.BaudRate = c.baud;
    dcb.ByteSize = c.size;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stop;
    ASSERT_TRUE(SetCommState(h, &dcb));
    termios t;
    ASSERT_EQ(tcgetattr(pair.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.code);
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR | CSTOPB), c.cflags & (PARODD | CMSPAR | CSTOPB));
    // The terminal keeps CS8 without PARENB: those two are read from the request.
    unsigned asked = 0;
    ASSERT_TRUE(ttyrecord::LastCflag(winfile::FdFromHandle(h), &asked));
    EXPECT_EQ(asked & ttyrecord::CSize(), ttyrecord::Cs(c.size));
    EXPECT_EQ((asked & ttyrecord::Parenb()) != 0, (c.cflags & PARENB) != 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), (tcflag_t)(CLOCAL | CREAD));
    EXPECT_TRUE(t.c_cflag & CRTSCTS);  // flow control is not a field of ours
    DCB back{};
    ASSERT_TRUE(GetCommState(h, &back));
    EXPECT_EQ(back.BaudRate, c.baud);
    EXPECT_EQ(back.StopBits, c.stop == ONE5STOPBITS ? TWOSTOPBITS : c.stop);
  }

  DCB odd{};
  ASSERT_TRUE(GetCommState(h, &odd));
  odd.BaudRate = 250000;  // no B constant: termios2
  ASSERT_TRUE(SetCommState(h, &odd));
  ASSERT_TRUE(GetCommState(h, &odd));
  EXPECT_EQ(odd.BaudRate, 250000u);

  // Refused values change nothing; baud 0 would hang the line up.
  for (auto bad : {+[](DCB& d) { d.BaudRate = 0; }, +[](DCB& d) { d.ByteSize = 9; },
                   +[](DCB& d) { d.ByteSize = 4; }, +[](DCB& d) { d.Parity = 5; },
                   +[](DCB& d) { d.StopBits = 3; }}) {
    DCB d{};
    ASSERT_TRUE(GetCommState(h, &d));
    bad(d);
    EXPECT_FALSE(SetCommState(h, &d));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DCB now{};
    ASSERT_TRUE(GetCommState(h, &now));
    EXPECT_EQ(now.BaudRate, 250000u);
  }
  CloseHandle(h);
}

TEST(Comm, ReadsReturnAtOnceOrByTheirTimeOuts) {
  Pair pair;
  HANDLE h = Open(pair.path);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Ov o;
  char buf[64];
  DWORD n = 99;

  SetTimeouts(h, MAXDWORD, 0, 0);  // at once, with what has arrived
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, &o.ov));
  EXPECT_EQ(n, 0u);
  pair.Put("abcdef");
  ASSERT_TRUE(Queued(h, 6));
  EXPECT_TRUE(ReadFile(h, buf, 4, &n, &o.ov));
  EXPECT_TRUE(o.Signalled());
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, &o.ov));
  EXPECT_EQ(std::string(buf, n), "ef");

  // A total time-out ends a short read with what came.
  SetTimeouts(h, 0, 0, 150);
  EXPECT_FALSE(ReadFile(h, buf, 10, &n, &o.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(GetOverlappedResult(h, &o.ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  pair.Put("xyz");
  EXPECT_TRUE(GetOverlappedResult(h, &o.ov, &n, TRUE));
  EXPECT_EQ(std::string(buf, n), "xyz");

  // A full read ends at once; a synchronous read (no record) waits for it.
  SetTimeouts(h, 0, 0, 0);
  std::thread later([&] {
    Sleep(50);
    pair.Put("12345");
  });
  EXPECT_TRUE(ReadFile(h, buf, 5, &n, nullptr));
  later.join();
  EXPECT_EQ(std::string(buf, n), "12345");

  // Interval MAXDWORD with a constant: the first bytes end the read.
  SetTimeouts(h, MAXDWORD, MAXDWORD, 2000);
  EXPECT_FALSE(ReadFile(h, buf, 10, &n, &o.ov));
  pair.Put("q");
  EXPECT_TRUE(GetOverlappedResult(h, &o.ov, &n, TRUE));
  EXPECT_EQ(std::string(buf, n), "q");

  // The interval between two bytes ends a read, once bytes have come.
  SetTimeouts(h, 50, 0, 0);
  EXPECT_FALSE(ReadFile(h, buf, 10, &n, &o.ov));
  EXPECT_FALSE(o.Signalled(150));
  pair.Put("ab");
  EXPECT_TRUE(GetOverlappedResult(h, &o.ov, &n, TRUE));
  EXPECT_EQ(std::string(buf, n), "ab");

  // Closing ends what is pending.
  SetTimeouts(h, 0, 0, 0);
  EXPECT_FALSE(ReadFile(h, buf, 10, &n, &o.ov));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_TRUE(o.Signalled());
  EXPECT_EQ(o.ov.Internal, ERROR_OPERATION_ABORTED);
}

TEST(Comm, PortEventFiresOncePerArrivalAndEndsWithANewMask) {
  Pair pair;
  HANDLE h = Open(pair.path);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetTimeouts(h, MAXDWORD, 0, 0);
  Ov o;
  DWORD mask = 0;
  EXPECT_FALSE(WaitCommEvent(h, &mask, &o.ov));  // no mask yet
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(SetCommMask(h, EV_RXCHAR | EV_RXFLAG));
  EXPECT_FALSE(WaitCommEvent(h, &mask, &o.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  DWORD other = 0;
  Ov o2;
  EXPECT_FALSE(WaitCommEvent(h, &other, &o2.ov));  // one wait at a time
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(o.Signalled(50));
  pair.Put("hi");
  EXPECT_TRUE(o.Signalled(2000));
  EXPECT_EQ(mask, EV_RXCHAR);

  // The same bytes do not fire again; new ones do, also while old ones wait.
  EXPECT_FALSE(WaitCommEvent(h, &mask, &o.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(o.Signalled(100));
  pair.Put("!");
  EXPECT_TRUE(o.Signalled(2000));
  char buf[8];
  DWORD n = 0;
  Ov r;
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, &r.ov));
  EXPECT_EQ(std::string(buf, n), "hi!");

  // Bytes that came between two waits complete the next one at once.
  pair.Put("z");
  ASSERT_TRUE(Queued(h, 1));
  mask = 0;
  EXPECT_TRUE(WaitCommEvent(h, &mask, &o.ov));
  EXPECT_TRUE(o.Signalled());
  EXPECT_EQ(mask, EV_RXCHAR);

  // A new mask ends a pending wait with no events; the next wait resets the event.
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, &r.ov));
  EXPECT_FALSE(WaitCommEvent(h, &mask, &o.ov));
  EXPECT_TRUE(SetCommMask(h, EV_RXCHAR));
  EXPECT_TRUE(o.Signalled());
  EXPECT_EQ(mask, 0u);
  EXPECT_FALSE(WaitCommEvent(h, &mask, &o.ov));
  EXPECT_FALSE(o.Signalled());
  CloseHandle(h);
  EXPECT_TRUE(o.Signalled());
}

TEST(Comm, StalledWritesPendAbortAndPurge) {
  Pair pair;
  HANDLE h = Open(pair.path);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::string big(256 * 1024, 'w');  // more than the terminal buffers
  Ov o;
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(h, big.data(), (DWORD)big.size(), &n, &o.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(o.Signalled(100));
  COMSTAT st{};
  ASSERT_TRUE(ClearCommError(h, nullptr, &st));
  EXPECT_GT(st.cbOutQue, 0u);
  ASSERT_TRUE(PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR));
  EXPECT_TRUE(o.Signalled());
  EXPECT_FALSE(GetOverlappedResult(h, &o.ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, big.size());

  // A write the reader keeps up with completes whole, in order.
  std::string text;
  for (int i = 0; text.size() < 100000; ++i) text += std::to_string(i) + ",";
  tcflush(pair.master, TCIFLUSH);
  std::string got;
  std::thread reader([&] { got = pair.Get(text.size(), 10000); });
  EXPECT_TRUE(WriteFile(h, text.data(), (DWORD)text.size(), &n, nullptr));
  reader.join();
  EXPECT_EQ(n, text.size());
  EXPECT_EQ(got.size(), text.size());
  EXPECT_TRUE(got == text);

  // Purging input drops the queue.
  pair.Put("stale");
  ASSERT_TRUE(Queued(h, 5));
  ASSERT_TRUE(PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR));
  ASSERT_TRUE(ClearCommError(h, nullptr, &st));
  EXPECT_EQ(st.cbInQue, 0u);
  CloseHandle(h);
}

TEST(Comm, AVanishedDeviceFailsWithoutSpinningAndModemLinesFailOnPtys) {
  auto* pair = new Pair;
  HANDLE h = Open(pair->path);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD status = 0;
  EXPECT_FALSE(GetCommModemStatus(h, &status));
  EXPECT_FALSE(EscapeCommFunction(h, SETDTR));
  SetTimeouts(h, MAXDWORD, 0, 0);
  ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
  Ov o;
  DWORD mask = 0;
  EXPECT_FALSE(WaitCommEvent(h, &mask, &o.ov));
  pair->Put("last");
  ASSERT_TRUE(o.Signalled(2000));
  close(pair->master);
  pair->master = -1;
  // The wait after the hang-up fails, at once or when the receiver sees it.
  mask = 0;
  if (WaitCommEvent(h, &mask, &o.ov) || GetLastError() == ERROR_IO_PENDING) {
    ASSERT_TRUE(o.Signalled(2000));
    DWORD n;
    EXPECT_FALSE(GetOverlappedResult(h, &o.ov, &n, FALSE));
  }
  for (int i = 0; i < 100 && WaitCommEvent(h, &mask, &o.ov); ++i) Sleep(10);
  EXPECT_NE(GetLastError(), ERROR_IO_PENDING);
  // What had arrived can still be read, then reads fail; writes fail.
  char buf[16];
  DWORD n = 0;
  Ov r;
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, &r.ov));
  EXPECT_EQ(std::string(buf, n), "last");
  EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &n, &r.ov));
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, &r.ov));
  EXPECT_TRUE(CloseHandle(h));
  delete pair;
}

}  // namespace
