// Serial ports: each open port has a receiver thread that drains the device
// into the receive queue, continues writes the device could not take at once
// and completes pending operations. Every operation on a port runs under the
// port's lock, and the descriptor is closed only after the receiver has
// ended, so no call touches a descriptor number after it was closed.
#include "win/comm.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "comm_tty.h"
#include "internal.h"
#include "win/file.h"
#include "win/sync.h"

namespace {

// A ceiling for the receive queue: once it holds this much, Receiver stops asking poll for input
// and Drain stops reading, so further bytes stay with the device.
constexpr size_t kRxCapacity = 64 * 1024;
constexpr ULONGLONG kNever = ~0ULL;

// One queued read or write. The event handle is copied from the record at the start, because a
// caller may let go of the record as soon as its status is no longer pending.
struct Op {
  OVERLAPPED* ov = nullptr;
  HANDLE event = nullptr;
  uint8_t* in = nullptr;         // reads
  const uint8_t* out = nullptr;  // writes
  DWORD count = 0;
  DWORD done = 0;
  bool firstBytes = false;       // read ends with the first bytes
  ULONGLONG deadline = kNever;   // total time-out
  DWORD interval = 0;            // read interval time-out (0: none)
  // Starts the interval time-out and is renewed whenever the read takes bytes; it counts only once
  // done is above 0, so a read still waiting for its first byte cannot end by interval.
  ULONGLONG lastByte = 0;
};

// State shared by the calling threads and the receiver. The lock m guards everything that changes
// after CreateFileA has set the port up. Shared ownership keeps the object alive for a call that
// found it just before ClosePort took it off the map.
struct Port {
  int fd = -1;
  // An eventfd that ends the receiver's poll early when a call has changed what there is to wait
  // for.
  int wake = -1;
  // False for a port opened for writing only: ReadFile then refuses, and the receiver watches the
  // device for errors without reading from it.
  bool readable = true;
  std::mutex m;
  std::condition_variable done;  // an operation completed
  std::deque<uint8_t> rx;
  bool rxNew = false;  // bytes arrived since the last completed wait
  DWORD mask = 0;
  // Non-null while a wait is pending. There is room for one, so WaitCommEvent refuses a second
  // until CompleteWait clears this.
  OVERLAPPED* waitOv = nullptr;
  HANDLE waitEvent = nullptr;
  DWORD* waitMask = nullptr;
  std::deque<Op> reads, writes;
  COMMTIMEOUTS timeouts{};
  int broken = 0;  // errno of a device that went away
  bool closing = false;
  std::thread receiver;

  // The eventfd keeps its count until it is read, so a wake sent while the receiver is not yet in
  // poll still ends the next poll, and several wakes merge into one.
  void Wake() {
    uint64_t one = 1;
    ssize_t r = write(wake, &one, sizeof one);
    (void)r;
  }
};

// Guards the map only, not the ports in it. It is released before a port's own lock is taken, so
// the two are never held together.
std::mutex gPortsLock;
// The map is allocated once and never destroyed, so a thread still running while static objects
// are torn down at exit can go on using it.
std::unordered_map<int, std::shared_ptr<Port>>& Ports() {
  static auto* p = new std::unordered_map<int, std::shared_ptr<Port>>;
  return *p;
}

// Returns a shared reference, so the port outlives its removal from the map for as long as the
// caller works with it. Sets ERROR_INVALID_HANDLE when the handle is not an open port.
std::shared_ptr<Port> Find(HANDLE h) {
  const int fd = winfile::FdFromHandle(h);
  if (fd >= 0) {
    std::lock_guard<std::mutex> g(gPortsLock);
    auto it = Ports().find(fd);
    if (it != Ports().end()) return it->second;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

// As Find, for calls whose out or in argument must not be null.
std::shared_ptr<Port> FindFor(HANDLE h, const void* argument) {
  auto p = Find(h);
  if (p && !argument) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return p;
}

// With the port's lock held. The event is set last, so that a caller woken
// by it finds the result in the record.
void Complete(Port& p, OVERLAPPED* ov, HANDLE event, DWORD status, DWORD count) {
  // The count is stored before the status. GetOverlappedResult may look at the status without the
  // lock, and once it sees a final one the count must already be there. After the status is stored
  // the record is not touched again.
  __atomic_store_n(&ov->InternalHigh, (ULONG_PTR)count, __ATOMIC_RELEASE);
  __atomic_store_n(&ov->Internal, (ULONG_PTR)status, __ATOMIC_RELEASE);
  p.done.notify_all();
  if (event) SetEvent(event);
}

// Must run before the operation can complete, or it would wipe out the result. The calls check
// their arguments first, so a refused call leaves the caller's record and event as they were.
void Start(OVERLAPPED* ov) {
  ov->InternalHigh = 0;
  __atomic_store_n(&ov->Internal, (ULONG_PTR)STATUS_PENDING, __ATOMIC_RELEASE);
  if (ov->hEvent) ResetEvent(ov->hEvent);
}

DWORD Code(int err) { return WinErrorFromErrno(err); }

// Ends the pending wait, if there is one. The caller's mask is written before Complete publishes
// the status, and the slot is cleared so that the wait cannot be completed twice.
void CompleteWait(Port& p, DWORD status, DWORD events) {
  if (!p.waitOv) return;
  *p.waitMask = events;
  OVERLAPPED* ov = p.waitOv;
  HANDLE ev = p.waitEvent;
  p.waitOv = nullptr;
  p.waitMask = nullptr;
  Complete(p, ov, ev, status, 0);
}

// Bytes must be both new and still queued: a read may have taken them since they arrived, and then
// there is nothing to report.
bool WaitSatisfied(const Port& p) { return (p.mask & EV_RXCHAR) && p.rxNew && !p.rx.empty(); }

void ServeWait(Port& p) {
  if (!p.waitOv) return;
  // Arrived bytes are reported ahead of a lost device. Clearing rxNew uses up the arrival, so the
  // next wait needs further bytes even if these are still unread.
  if (WaitSatisfied(p)) {
    p.rxNew = false;
    CompleteWait(p, 0, EV_RXCHAR);
  } else if (p.broken) {
    CompleteWait(p, Code(p.broken), 0);
  }
}

// Moves out as many bytes as there are, up to want, and never blocks: with 3 queued and 10 wanted
// it returns 3 and leaves the queue empty.
DWORD Take(Port& p, uint8_t* to, DWORD want) {
  const DWORD n = (DWORD)std::min<size_t>(want, p.rx.size());
  std::copy(p.rx.begin(), p.rx.begin() + n, to);
  p.rx.erase(p.rx.begin(), p.rx.begin() + n);
  return n;
}

// Reads are served in order: only the first one takes bytes.
void ServeReads(Port& p, ULONGLONG now) {
  while (!p.reads.empty()) {
    Op& r = p.reads.front();
    // Bytes are taken before the time-outs are tested, so data already queued at the deadline
    // still goes to the read. A read of 10 that finds 4 keeps done at 4 and continues at offset 4
    // next time.
    if (DWORD n = Take(p, r.in + r.done, r.count - r.done)) {
      r.done += n;
      r.lastByte = now;
    }
    const bool full = r.done == r.count;
    const bool first = r.firstBytes && r.done > 0;
    const bool total = now >= r.deadline;
    // With an interval of 20 and the last byte at 1000, the read ends at 1020 or later with what
    // it has. Time-outs complete with status 0, even when no byte came.
    const bool interval = r.interval && r.done > 0 && now >= r.lastByte + r.interval;
    if (full || first || total || interval) {
      Complete(p, r.ov, r.event, 0, r.done);
    } else if (p.broken) {
      // Bytes received before the device was lost are delivered as a success; a read that got none
      // carries the error. The loop then goes on, so a broken port empties the whole queue of
      // reads.
      Complete(p, r.ov, r.event, r.done ? 0 : Code(p.broken), r.done);
    } else {
      return;
    }
    p.reads.pop_front();
  }
}

// Writes what the device takes now; a write it cannot take stays first in line.
void ServeWrites(Port& p, ULONGLONG now) {
  while (!p.writes.empty()) {
    Op& w = p.writes.front();
    // A port already known as broken fails its writes without touching the device. An error met
    // below ends only the current write and does not mark the port as broken.
    int err = p.broken;
    while (!err && w.done < w.count) {
      ssize_t n = write(p.fd, w.out + w.done, w.count - w.done);
      if (n > 0) {
        w.done += (DWORD)n;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // The device is full for now. The write keeps its progress in done and goes on when poll
        // reports room, unless its deadline has passed.
        break;
      } else {
        err = n < 0 ? errno : EIO;
      }
    }
    if (err) {
      Complete(p, w.ov, w.event, Code(err), w.done);
    } else if (w.done == w.count || now >= w.deadline) {
      // A write that times out also completes with status 0; the caller sees the shortfall only in
      // the count. A write of 0 bytes ends here at once.
      Complete(p, w.ov, w.event, 0, w.done);
    } else {
      return;
    }
    p.writes.pop_front();
  }
}

// The next moment at which the receiver must act without any input. Only the first read and the
// first write count, since those behind them are not served until they move up.
ULONGLONG Earliest(const Port& p) {
  ULONGLONG t = kNever;
  if (!p.reads.empty()) {
    const Op& r = p.reads.front();
    t = std::min(t, r.deadline);
    if (r.interval && r.done > 0) t = std::min(t, r.lastByte + r.interval);
  }
  if (!p.writes.empty()) t = std::min(t, p.writes.front().deadline);
  return t;
}

// Moves what the device holds into the queue; marks the port broken when the
// device has gone (hang-up, end of input, I/O error).
void Drain(Port& p, short revents) {
  uint8_t buf[4096];
  while (p.rx.size() < kRxCapacity) {
    // Limits the last read to the free room, so the queue never grows past kRxCapacity.
    const size_t room = std::min(sizeof buf, kRxCapacity - p.rx.size());
    ssize_t n = read(p.fd, buf, room);
    if (n > 0) {
      p.rx.insert(p.rx.end(), buf, buf + n);
      p.rxNew = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The device is empty and has hung up, so nothing more will come. Testing this only after
      // EAGAIN lets the bytes that arrived before the hang-up be queued first.
      if (revents & (POLLHUP | POLLERR)) p.broken = EIO;
      return;
    }
    // In raw mode with VMIN at 1 an idle device gives EAGAIN, so a read of 0 bytes means the end
    // of input and not a pause.
    p.broken = n < 0 ? errno : EIO;
    return;
  }
  // A full queue no longer polls for input; a hang-up would be reported forever.
  if (revents & (POLLHUP | POLLERR)) p.broken = EIO;
}

// Thread body of a port; its own reference keeps the port alive until it returns. Each round
// serves what can complete, then sleeps in poll without the lock until the device, a wake or the
// earliest deadline ends the sleep.
void Receiver(std::shared_ptr<Port> port) {
  Port& p = *port;
  std::unique_lock<std::mutex> g(p.m);
  for (;;) {
    if (p.closing) return;
    const ULONGLONG now = winimpl::NowMs();
    // Reads go before the wait, so bytes that a pending read uses up are not also announced as
    // EV_RXCHAR.
    ServeReads(p, now);
    ServeWrites(p, now);
    ServeWait(p);
    pollfd fds[2] = {{p.wake, POLLIN, 0}, {p.fd, 0, 0}};
    if (!p.broken) {
      if (p.readable && p.rx.size() < kRxCapacity) fds[1].events |= POLLIN;
      // Asked for only while a write is queued; an idle device nearly always has room, and poll
      // would return at once every time.
      if (!p.writes.empty()) fds[1].events |= POLLOUT;
    }
    // poll reports a hang-up even when no events are asked for, so a broken device is left out
    // altogether; otherwise the loop would spin.
    const nfds_t count = p.broken ? 1 : 2;
    const ULONGLONG until = Earliest(p);
    int ms = -1;
    // The cap keeps the value within an int. A deadline 200000 ms away just takes several rounds,
    // each of which works out the rest anew; with no deadline, -1 sleeps until something happens.
    if (until != kNever) ms = until <= now ? 0 : (int)std::min<ULONGLONG>(until - now, 60000);
    g.unlock();
    int r = poll(fds, count, ms);
    g.lock();
    if (r < 0) continue;
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      // Resets the eventfd count; left unread, it would make every later poll return at once.
      ssize_t n = read(p.wake, &v, sizeof v);
      (void)n;
    }
    // Tested again because ClosePort may have run while the lock was released for poll.
    if (p.closing) return;
    if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (p.readable)
        Drain(p, fds[1].revents);
      else if (fds[1].revents & (POLLHUP | POLLERR))
        p.broken = EIO;
    }
  }
}

// Runs a port call without a record: waits for its end.
template <class F>
BOOL Synchronous(HANDLE file, LPDWORD transferred, F start) {
  // The record carries no event, so the wait goes through GetOverlappedResult and the port's
  // condition variable.
  OVERLAPPED ov{};
  DWORD n = 0;
  BOOL ok = start(&ov, &n);
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(file, &ov, &n, TRUE);
  if (transferred) *transferred = n;
  return ok;
}

// Ends an operation that finished within the call.
// A call that fails at once leaves the event alone, as the system does.
BOOL Finished(Port& p, OVERLAPPED* ov, DWORD status, DWORD count, LPDWORD transferred) {
  Complete(p, ov, status ? nullptr : ov->hEvent, status, count);
  if (transferred) *transferred = count;
  if (status) {
    SetLastError(status);
    return FALSE;
  }
  return TRUE;
}

// The new operation may bring an earlier deadline or a need for POLLOUT, so the receiver has to
// work out its poll again. Synchronous recognises a started operation by this error code.
BOOL Pending(Port& p) {
  p.Wake();
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

// Absolute end time of an operation: multiplier 2, constant 100 and count 50 give 200 ms from now.
// Both values at 0 mean no limit. The product is taken in 64 bits, as two large DWORDs would
// overflow.
ULONGLONG Total(DWORD multiplier, DWORD constant, DWORD count) {
  if (multiplier == 0 && constant == 0) return kNever;
  return winimpl::NowMs() + (ULONGLONG)multiplier * count + constant;
}

}  // namespace

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD, HANDLE) {
  if (!name || sharing != 0 || disposition != OPEN_EXISTING || !(access & (GENERIC_READ | GENERIC_WRITE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = name;
  // The device prefix is replaced, so \\.\ttyS0 opens /dev/ttyS0; any other name is used as a path
  // unchanged.
  if (path.compare(0, 4, "\\\\.\\") == 0) path = "/dev/" + path.substr(4);
  int flags = (access & GENERIC_READ) && (access & GENERIC_WRITE) ? O_RDWR
              : (access & GENERIC_READ)                          ? O_RDONLY
                                                                 : O_WRONLY;
  // O_NONBLOCK is essential: Drain and ServeWrites call the device with the port's lock held and
  // count on EAGAIN instead of blocking. O_NOCTTY keeps the port from becoming the controlling
  // terminal of the process.
  const int fd = open(path.c_str(), flags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno();
    return INVALID_HANDLE_VALUE;
  }
  // The error code is passed as an argument, so errno is read before close can change it.
  auto fail = [fd](int err) {
    close(fd);
    SetLastError(Code(err));
    return INVALID_HANDLE_VALUE;
  };
  if (!wincomm_tty::IsTerminal(fd)) return fail(ENOTTY);
  // TIOCEXCL keeps out everyone but root; the lock keeps out root too.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    close(fd);
    SetLastError(e == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : Code(e));
    return INVALID_HANDLE_VALUE;
  }
  wincomm_tty::SetExclusive(fd, true);
  if (int e = wincomm_tty::MakeRaw(fd)) return fail(e);
  auto port = std::make_shared<Port>();
  port->fd = fd;
  port->readable = (access & GENERIC_READ) != 0;
  port->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (port->wake < 0) return fail(errno);
  {
    std::lock_guard<std::mutex> g(gPortsLock);
    Ports()[fd] = port;
  }
  // Started last, when the descriptors and the access mode are in place, since the thread uses
  // them from its first round.
  port->receiver = std::thread(Receiver, port);
  SetLastError(ERROR_SUCCESS);
  return winfile::HandleFromFd(fd);
}

namespace wincomm {

// Returns false when the descriptor is not a port. Otherwise it aborts all pending operations and
// ends the receiver, but leaves fd itself open. Taking the port off the map first makes later
// lookups fail.
bool ClosePort(int fd) {
  std::shared_ptr<Port> p;
  {
    std::lock_guard<std::mutex> g(gPortsLock);
    auto it = Ports().find(fd);
    if (it == Ports().end()) return false;
    p = std::move(it->second);
    Ports().erase(it);
  }
  {
    std::lock_guard<std::mutex> g(p->m);
    // Set under the lock, so a call that had already found the port sees it and starts no new
    // read, write or wait.
    p->closing = true;
    for (Op& r : p->reads) Complete(*p, r.ov, r.event, ERROR_OPERATION_ABORTED, r.done);
    for (Op& w : p->writes) Complete(*p, w.ov, w.event, ERROR_OPERATION_ABORTED, w.done);
    p->reads.clear();
    p->writes.clear();
    CompleteWait(*p, ERROR_OPERATION_ABORTED, 0);
    p->Wake();
  }
  // Joined after the lock is released: the receiver needs that lock to see closing, and holding it
  // here would deadlock. The wake descriptor is closed afterwards because the receiver polls it.
  if (p->receiver.joinable()) p->receiver.join();
  wincomm_tty::SetExclusive(fd, false);
  close(p->wake);
  return true;
}

}  // namespace wincomm

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD transferred, LPOVERLAPPED ov) {
  if (!ov) {
    return Synchronous(file, transferred,
                       [&](OVERLAPPED* o, DWORD* n) { return ReadFile(file, buffer, count, n, o); });
  }
  auto port = Find(file);
  if (!port) return FALSE;
  Port& p = *port;
  std::lock_guard<std::mutex> g(p.m);
  if (p.closing || !p.readable || (count && !buffer)) {
    SetLastError(p.closing ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Start(ov);
  const COMMTIMEOUTS& t = p.timeouts;
  // With this combination a read returns what is queued, even nothing, instead of waiting.
  const bool atOnce = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                      t.ReadTotalTimeoutConstant == 0;
  // The second special combination: the read ends with the first bytes, however few, or after the
  // constant. A constant of 500 allows 500 ms, and the multiplier is then not used as a factor.
  const bool firstBytes = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
                          t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != MAXDWORD;
  auto* in = static_cast<uint8_t*>(buffer);
  DWORD n = 0;
  if (p.reads.empty()) {  // else the earlier reads take the bytes first
    n = Take(p, in, count);
    if (n == count || atOnce || (firstBytes && n > 0) || p.broken) {
      // Queued bytes are still handed out after the device is lost; the error is reported once a
      // read finds none.
      const bool failed = n == 0 && count > 0 && p.broken;
      return Finished(p, ov, failed ? Code(p.broken) : 0, n, transferred);
    }
  }
  const ULONGLONG now = winimpl::NowMs();
  Op r;
  r.ov = ov;
  r.event = ov->hEvent;
  r.in = in;
  r.count = count;
  r.done = n;
  r.lastByte = now;
  r.firstBytes = firstBytes;
  r.deadline = firstBytes ? now + t.ReadTotalTimeoutConstant
                          : Total(t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant, count);
  r.interval = t.ReadIntervalTimeout == MAXDWORD ? 0 : t.ReadIntervalTimeout;
  p.reads.push_back(r);
  return Pending(p);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD transferred, LPOVERLAPPED ov) {
  if (!ov) {
    return Synchronous(file, transferred,
                       [&](OVERLAPPED* o, DWORD* n) { return WriteFile(file, buffer, count, n, o); });
  }
  auto port = Find(file);
  if (!port) return FALSE;
  Port& p = *port;
  std::lock_guard<std::mutex> g(p.m);
  if (p.closing || (count && !buffer)) {
    SetLastError(p.closing ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Start(ov);
  if (p.broken) return Finished(p, ov, Code(p.broken), 0, transferred);
  Op w;
  w.ov = ov;
  w.event = ov->hEvent;
  w.out = static_cast<const uint8_t*>(buffer);
  w.count = count;
  w.deadline = Total(p.timeouts.WriteTotalTimeoutMultiplier, p.timeouts.WriteTotalTimeoutConstant, count);
  // Only a write with nothing ahead of it may go to the device from this thread; otherwise its
  // bytes would overtake those of earlier writes.
  const bool first = p.writes.empty();
  p.writes.push_back(w);
  if (first) {
    ServeWrites(p, winimpl::NowMs());
    if (p.writes.empty()) {
      // Completed (or failed) within the call.
      const DWORD status = (DWORD)__atomic_load_n(&ov->Internal, __ATOMIC_ACQUIRE);
      // This was the only write in the queue, so an empty queue means that its result is in the
      // record.
      const DWORD n = (DWORD)ov->InternalHigh;
      if (transferred) *transferred = n;
      if (status) {
        SetLastError(status);
        return FALSE;
      }
      return TRUE;
    }
  }
  return Pending(p);
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED ov, LPDWORD transferred, BOOL wait) {
  if (!ov) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto status = [ov] { return (DWORD)__atomic_load_n(&ov->Internal, __ATOMIC_ACQUIRE); };
  // A finished record is answered without looking up the port, so its result can still be fetched
  // after the port was closed.
  if (status() == STATUS_PENDING) {
    auto port = Find(file);
    if (port) {
      // Complete runs under this same lock, so a completion cannot slip in between the test and
      // the sleep. All waiters share one condition variable, and each checks its own record.
      std::unique_lock<std::mutex> g(port->m);
      if (wait)
        port->done.wait(g, [&] { return status() != STATUS_PENDING; });
    }
  }
  const DWORD s = status();
  if (transferred) *transferred = (DWORD)__atomic_load_n(&ov->InternalHigh, __ATOMIC_ACQUIRE);
  if (s == STATUS_PENDING) {
    SetLastError(ERROR_IO_INCOMPLETE);
    return FALSE;
  }
  if (s != 0) {
    SetLastError(s);
    return FALSE;
  }
  return TRUE;
}

BOOL GetCommState(HANDLE file, LPDCB dcb) {
  auto port = FindFor(file, dcb);
  if (!port) return FALSE;
  std::lock_guard<std::mutex> g(port->m);
  wincomm_tty::Line line;
  if (int e = wincomm_tty::GetLine(port->fd, &line)) {
    SetLastErrorFromErrno(e);
    return FALSE;
  }
  dcb->DCBlength = sizeof(DCB);
  dcb->BaudRate = line.baud;
  dcb->ByteSize = line.byteSize;
  dcb->Parity = line.parity;
  dcb->StopBits = line.stopBits;
  return TRUE;
}

BOOL SetCommState(HANDLE file, LPDCB dcb) {
  auto port = Find(file);
  if (!port) return FALSE;
  // The range of ByteSize matters beyond this call: SetLine uses it as an index into a table of
  // four sizes.
  if (!dcb || dcb->BaudRate == 0 || dcb->ByteSize < 5 || dcb->ByteSize > 8 || dcb->Parity > SPACEPARITY ||
      dcb->StopBits > TWOSTOPBITS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(port->m);
  wincomm_tty::Line line{dcb->BaudRate, dcb->ByteSize, dcb->Parity, dcb->StopBits};
  if (int e = wincomm_tty::SetLine(port->fd, line)) {
    SetLastErrorFromErrno(e);
    return FALSE;
  }
  return TRUE;
}

BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
  auto port = FindFor(file, timeouts);
  if (!port) return FALSE;
  std::lock_guard<std::mutex> g(port->m);
  // Reads and writes work out their deadlines when they start, so those already pending keep the
  // old time-outs.
  port->timeouts = *timeouts;
  return TRUE;
}

BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
  auto port = FindFor(file, timeouts);
  if (!port) return FALSE;
  std::lock_guard<std::mutex> g(port->m);
  *timeouts = port->timeouts;
  return TRUE;
}

BOOL SetCommMask(HANDLE file, DWORD mask) {
  auto port = Find(file);
  if (!port) return FALSE;
  std::lock_guard<std::mutex> g(port->m);
  port->mask = mask;
  // A new mask ends a pending wait successfully with an event mask of 0. The mark for new bytes
  // stays, so earlier arrivals can satisfy the next wait.
  CompleteWait(*port, 0, 0);
  return TRUE;
}

BOOL GetCommMask(HANDLE file, LPDWORD mask) {
  auto port = FindFor(file, mask);
  if (!port) return FALSE;
  std::lock_guard<std::mutex> g(port->m);
  *mask = port->mask;
  return TRUE;
}

BOOL WaitCommEvent(HANDLE file, LPDWORD mask, LPOVERLAPPED ov) {
  if (!ov) {
    return Synchronous(file, nullptr, [&](OVERLAPPED* o, DWORD*) { return WaitCommEvent(file, mask, o); });
  }
  auto port = Find(file);
  if (!port) return FALSE;
  Port& p = *port;
  std::lock_guard<std::mutex> g(p.m);
  if (!mask || p.mask == 0 || p.waitOv || p.closing) {
    SetLastError(p.closing ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Start(ov);
  if (p.broken) {
    *mask = 0;
    return Finished(p, ov, Code(p.broken), 0, nullptr);
  }
  if (WaitSatisfied(p)) {
    p.rxNew = false;
    *mask = EV_RXCHAR;
    return Finished(p, ov, 0, 0, nullptr);
  }
  p.waitOv = ov;
  p.waitEvent = ov->hEvent;
  // The receiver writes through this pointer later, so the caller's variable must stay valid until
  // the wait completes.
  p.waitMask = mask;
  return Pending(p);
}

BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT stat) {
  auto port = Find(file);
  if (!port) return FALSE;
  std::lock_guard<std::mutex> g(port->m);
  if (errors) *errors = 0;
  if (stat) {
    stat->cbInQue = (DWORD)port->rx.size();
    uint32_t out = 0;
    if (!port->broken) wincomm_tty::OutQueue(port->fd, &out);
    // Adds what the device has not been given yet: with 100 bytes in the device and a write of 500
    // that has handed over 200, the result is 400.
    for (const Op& w : port->writes) out += w.count - w.done;
    stat->cbOutQue = out;
  }
  return TRUE;
}

BOOL PurgeComm(HANDLE file, DWORD flags) {
  auto port = Find(file);
  if (!port) return FALSE;
  Port& p = *port;
  std::lock_guard<std::mutex> g(p.m);
  if (flags & PURGE_RXABORT) {
    for (Op& r : p.reads) Complete(p, r.ov, r.event, ERROR_OPERATION_ABORTED, r.done);
    p.reads.clear();
  }
  if (flags & PURGE_TXABORT) {
    for (Op& w : p.writes) Complete(p, w.ov, w.event, ERROR_OPERATION_ABORTED, w.done);
    p.writes.clear();
  }
  // The queue and the device's own input are cleared under one hold of the lock, so the receiver
  // cannot move old bytes from one to the other in between.
  if (flags & PURGE_RXCLEAR) p.rx.clear();
  if (!p.broken) wincomm_tty::Flush(p.fd, flags & PURGE_RXCLEAR, flags & PURGE_TXCLEAR);
  p.Wake();
  return TRUE;
}

BOOL EscapeCommFunction(HANDLE file, DWORD function) {
  auto port = Find(file);
  if (!port) return FALSE;
  // The range test relies on the four line functions having consecutive codes, from SETRTS to
  // CLRDTR.
  if (function < SETRTS || function > CLRDTR) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(port->m);
  const bool dtr = function == SETDTR || function == CLRDTR;
  const bool on = function == SETDTR || function == SETRTS;
  if (int e = wincomm_tty::SetModemLine(port->fd, dtr, on)) {
    SetLastErrorFromErrno(e);
    return FALSE;
  }
  return TRUE;
}

BOOL GetCommModemStatus(HANDLE file, LPDWORD status) {
  auto port = FindFor(file, status);
  if (!port) return FALSE;
  std::lock_guard<std::mutex> g(port->m);
  bool cts, dsr, ring, carrier;
  if (int e = wincomm_tty::GetModemLines(port->fd, &cts, &dsr, &ring, &carrier)) {
    SetLastErrorFromErrno(e);
    return FALSE;
  }
  *status = (cts ? MS_CTS_ON : 0) | (dsr ? MS_DSR_ON : 0) | (ring ? MS_RING_ON : 0) | (carrier ? MS_RLSD_ON : 0);
  return TRUE;
}
