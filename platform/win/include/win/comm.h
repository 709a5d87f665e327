// Serial ports on termios: open, line settings, time-outs, overlapped I/O,
// port events, queues and modem lines.
//
// A port handle is the descriptor of a terminal device (win/file.h); it is
// closed with CloseHandle. Each open port has a receiver of its own that
// drains the device into the port's receive queue (64 KiB; when it is full
// the device keeps what follows) and completes pending operations. The port
// is always raw: no canonical mode, echo, CR/LF mapping, flow control
// characters or signals; CLOCAL and CREAD are set.
//
// Overlapped operations reset the record's event when they start and set it
// when they complete, also when they complete at once. A record must not be
// reused before its operation has completed. Closing the port completes every
// pending operation with ERROR_OPERATION_ABORTED.
#pragma once

#include "win/base.h"
#include "win/file.h"

#define FILE_FLAG_OVERLAPPED 0x40000000u

// Opens a terminal device for reading and writing: the name as given, with
// the prefix "\\.\" standing for "/dev/". sharing must be 0 and disposition
// OPEN_EXISTING: the port is taken for exclusive use (TIOCEXCL and a flock on
// the device, so that a second opener fails with ERROR_SHARING_VIOLATION or
// ERROR_BUSY also under root). A name that is not a terminal device is refused
// with ERROR_BAD_DEVICE; other failures set the errno's code. The descriptor
// is close-on-exec and no controlling terminal. INVALID_HANDLE_VALUE on failure.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);

struct OVERLAPPED {
  ULONG_PTR Internal;      // status: 0 done, STATUS_PENDING, else the error code
  ULONG_PTR InternalHigh;  // bytes transferred
  DWORD Offset;            // not used by ports
  DWORD OffsetHigh;
  HANDLE hEvent;
};
typedef OVERLAPPED* LPOVERLAPPED;

#define STATUS_PENDING 0x00000103u

// Port handles only: other handles fail with ERROR_INVALID_HANDLE.
// Without a record (null) the call waits for the operation to end. With one,
// TRUE when the operation completed at once (count set), else FALSE with
// ERROR_IO_PENDING while it runs, or another error. On failure the count
// holds the bytes transferred before it.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD transferred, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD transferred,
               LPOVERLAPPED overlapped);
// The result of an overlapped operation; wait makes it wait for the end.
// FALSE with ERROR_IO_INCOMPLETE while it runs (no wait), or the operation's
// own error; the count holds the bytes transferred in either case.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait);

// Line settings. Fields as the system's DCB where this layer uses them.
#define NOPARITY 0
#define ODDPARITY 1
#define EVENPARITY 2
#define MARKPARITY 3
#define SPACEPARITY 4
#define ONESTOPBIT 0
#define ONE5STOPBITS 1  // two stop bits on this system
#define TWOSTOPBITS 2

struct DCB {
  DWORD DCBlength;
  DWORD BaudRate;  // any rate the device takes; 0 is refused (it would hang up)
  BYTE ByteSize;   // 5 to 8
  BYTE Parity;     // NOPARITY ... SPACEPARITY
  BYTE StopBits;   // ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS
};
typedef DCB* LPDCB;

// What the device holds: pseudo-terminals keep 8 data bits without parity
// whatever they are told (they do keep the rate, odd/mark and the stop bits).
BOOL GetCommState(HANDLE file, LPDCB dcb);
// ERROR_INVALID_PARAMETER for values out of range; nothing is changed then.
BOOL SetCommState(HANDLE file, LPDCB dcb);

#define MAXDWORD 0xFFFFFFFFu

// Read time-outs as the system defines them: interval MAXDWORD with both
// totals 0 returns at once with what has arrived; interval and total
// MAXDWORD multiplier with a constant returns with the first bytes or after
// the constant; otherwise a read ends when it is full, after the total
// (multiplier per byte plus constant, none when both are 0) or when the
// interval passes between two bytes (none when 0). Write time-outs: a total
// as for reads; 0 waits until every byte has gone out.
struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};
typedef COMMTIMEOUTS* LPCOMMTIMEOUTS;

BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);

// Port events. EV_RXCHAR: bytes have arrived since the last completed wait (or
// since the port was opened) and are waiting in the receive queue. No event
// character is set, so EV_RXFLAG never fires by itself.
#define EV_RXCHAR 0x0001u
#define EV_RXFLAG 0x0002u

// A new mask ends a pending wait (its mask out becomes 0, success).
BOOL SetCommMask(HANDLE file, DWORD mask);
BOOL GetCommMask(HANDLE file, LPDWORD mask);
// mask receives the events when the wait completes (it must stay valid until
// then). ERROR_INVALID_PARAMETER without a mask set or with a wait pending;
// a device that has gone away fails with its error.
BOOL WaitCommEvent(HANDLE file, LPDWORD mask, LPOVERLAPPED overlapped);

struct COMSTAT {
  DWORD cbInQue;   // bytes in the receive queue
  DWORD cbOutQue;  // bytes not yet sent
};
typedef COMSTAT* LPCOMSTAT;

// errors (may be null) receives 0: this layer records no line errors.
BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT stat);

#define PURGE_TXABORT 0x0001u  // pending writes end with ERROR_OPERATION_ABORTED
#define PURGE_RXABORT 0x0002u  // pending reads end with ERROR_OPERATION_ABORTED
#define PURGE_TXCLEAR 0x0004u
#define PURGE_RXCLEAR 0x0008u
BOOL PurgeComm(HANDLE file, DWORD flags);

// Modem lines; devices without them (pseudo-terminals) fail.
#define SETRTS 3u
#define CLRRTS 4u
#define SETDTR 5u
#define CLRDTR 6u
BOOL EscapeCommFunction(HANDLE file, DWORD function);

#define MS_CTS_ON 0x0010u
#define MS_DSR_ON 0x0020u
#define MS_RING_ON 0x0040u
#define MS_RLSD_ON 0x0080u
BOOL GetCommModemStatus(HANDLE file, LPDWORD status);

namespace wincomm {
// Called by CloseHandle for a descriptor: a port is stopped, its pending
// operations aborted and its exclusive use released before the descriptor
// is closed. FALSE when the descriptor is no port (nothing done).
bool ClosePort(int fd);
}  // namespace wincomm
