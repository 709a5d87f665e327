// The serial port base class and its worker thread.
#include "basetools/vcom_sys.h"
#include "basetools/vscan.h"
#include "serial/qcom.h"
#include "runlib/Str.h"
#include "win/clock.h"
#include "win/error.h"

namespace qcom {

namespace {

// Bits a character may take on the line: start, 8 data, parity, 2 stop.
constexpr uint64_t kBitsPerChar = 12;

bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

void CloseEvent(HANDLE* h) {
  if (*h) CloseHandle(*h);
  *h = nullptr;
}

}  // namespace

CSerial::CSerial()
    : UserHandle1(INVALID_HANDLE_VALUE),
      UserHandle2(INVALID_HANDLE_VALUE),
      PortHandle(INVALID_HANDLE_VALUE),
      WorkerThread(nullptr),
      QuitEvent(nullptr),
      CommandEvent(nullptr),
      Overlapped(),
      BaudRate(9600),
      DataBits(8),
      Timeout(3000),
      SendOverlapped(),
      ReceiveOverlapped(),
      CloseWake(nullptr),
      ClosedAck(nullptr),
      EventMask(0),
      WorkerId(0),
      WorkerRunning(0),
      CloseRequest(0),
      Deadline(0),
      Awaiting(0) {
  PortName[0] = 0;
  Str::CopyA(HIGH(Parity), Parity, HIGH("none"), "none");
  Str::CopyA(HIGH(StopBits), StopBits, HIGH("one"), "one");
  IniPath[0] = 0;
  ErrorText[0] = 0;
}

void CSerial::Init() {
  // The three events of the class first, then this class's own.
  HANDLE* events[] = {&QuitEvent, &CommandEvent, &Overlapped.hEvent, &SendOverlapped.hEvent,
                      &ReceiveOverlapped.hEvent, &CloseWake, &ClosedAck};
  const BOOL manual[] = {TRUE, TRUE, FALSE, TRUE, TRUE, FALSE, TRUE};
  for (size_t i = 0; i < sizeof events / sizeof events[0]; ++i) {
    *events[i] = CreateEventA(nullptr, manual[i], FALSE, nullptr);
    if (!*events[i]) {
      Str::CopyA(HIGH(ErrorText), ErrorText, HIGH("System internal error"), "System internal error");
      return;
    }
  }
  __atomic_store_n(&WorkerRunning, 1, __ATOMIC_SEQ_CST);
  WorkerThread = CreateThread(nullptr, 0, &CSerial::WorkerProc, this, 0, nullptr);
  if (!WorkerThread) {
    __atomic_store_n(&WorkerRunning, 0, __ATOMIC_SEQ_CST);
    Str::CopyA(HIGH(ErrorText), ErrorText, HIGH("System internal error"), "System internal error");
  }
}

void CSerial::Done() {
  if (QuitEvent && WorkerThread) {
    SetEvent(QuitEvent);
    WaitForSingleObject(WorkerThread, INFINITE);
    CloseHandle(WorkerThread);
    WorkerThread = nullptr;
  }
  CloseEvent(&Overlapped.hEvent);
  CloseEvent(&QuitEvent);
  CloseEvent(&CommandEvent);
  CloseEvent(&SendOverlapped.hEvent);
  CloseEvent(&ReceiveOverlapped.hEvent);
  CloseEvent(&CloseWake);
  CloseEvent(&ClosedAck);
}

void CSerial::AsyncProc() {}
void CSerial::CmdProc() {}
void CSerial::TimeoutProc() {}

DWORD CSerial::WorkerProc(void* self) {
  static_cast<CSerial*>(self)->Run();
  return 0;
}

void CSerial::Run() {
  __atomic_store_n(&WorkerId, GetCurrentThreadId(), __ATOMIC_SEQ_CST);
  bool arm = true;
  bool armed = false;
  for (;;) {
    ServeCloseRequest();
    if (!Valid(PortHandle)) {
      armed = false;  // a wait on a closed port has ended with it
      if (!OpenLink()) Wr2Str(HIGH("Open COM error: "), "Open COM error: ", HIGH(ErrorText), ErrorText);
      arm = true;
    } else if (arm) {
      // Input that completed the wait while a callback ran still has its event
      // set: a new wait would reset it and leave that input unserved.
      DWORD n = 0;
      const bool unserved = armed && GetOverlappedResult(PortHandle, &Overlapped, &n, FALSE) && EventMask != 0;
      if (!unserved) {
        SetCommMask(PortHandle, EV_RXCHAR | EV_RXFLAG);
        EventMask = 0;
        armed = WaitCommEvent(PortHandle, &EventMask, &Overlapped) || GetLastError() == ERROR_IO_PENDING;
      }
      arm = false;
    }
    // While a command's reply is awaited the time-out counts from the command
    // sent: a line of noise must not hold it off for ever. Otherwise it is a
    // quiet period, counted from the last input (a receiver that talks on its
    // own, and sends no commands, is not silent while it talks).
    const uint64_t now = GetTickCount64();
    uint64_t deadline = __atomic_load_n(&Deadline, __ATOMIC_SEQ_CST);
    if (deadline == 0) {
      deadline = now + Period();
      __atomic_store_n(&Deadline, deadline, __ATOMIC_SEQ_CST);
    }
    const HANDLE waits[] = {QuitEvent, CommandEvent, Overlapped.hEvent, CloseWake};
    const DWORD r = now >= deadline ? WAIT_TIMEOUT : WaitForMultipleObjects(4, waits, FALSE, DWORD(deadline - now));
    if (r == WAIT_OBJECT_0) break;
    if (r == WAIT_OBJECT_0 + 1) {
      ResetEvent(CommandEvent);
      CmdProc();
      arm = true;
    } else if (r == WAIT_OBJECT_0 + 2) {
      if (armed) {
        EventMask = 0;
        if (!__atomic_load_n(&Awaiting, __ATOMIC_SEQ_CST))
          __atomic_store_n(&Deadline, GetTickCount64() + Period(), __ATOMIC_SEQ_CST);
        AsyncProc();
        arm = true;
      }
    } else if (r == WAIT_OBJECT_0 + 3) {
      // served at the top of the loop
    } else if (r == WAIT_TIMEOUT) {
      __atomic_store_n(&Awaiting, 0, __ATOMIC_SEQ_CST);
      __atomic_store_n(&Deadline, GetTickCount64() + Period(), __ATOMIC_SEQ_CST);
      TimeoutProc();
    } else {
      break;
    }
  }
  __atomic_store_n(&WorkerRunning, 0, __ATOMIC_SEQ_CST);
  ServeCloseRequest();
  // No wait of the port may refer to this object once the worker is gone.
  if (Valid(PortHandle)) SetCommMask(PortHandle, 0);
}

void CSerial::ServeCloseRequest() {
  if (!__atomic_exchange_n(&CloseRequest, 0, __ATOMIC_SEQ_CST)) return;
  ClosePort();
  if (ClosedAck) SetEvent(ClosedAck);
}

void CSerial::ClosePort() {
  HANDLE h = __atomic_exchange_n(&PortHandle, INVALID_HANDLE_VALUE, __ATOMIC_SEQ_CST);
  if (Valid(h)) CloseHandle(h);
}

void CSerial::CloseLink() {
  if (!Valid(__atomic_load_n(&PortHandle, __ATOMIC_SEQ_CST))) return;
  const bool onWorker = GetCurrentThreadId() == __atomic_load_n(&WorkerId, __ATOMIC_SEQ_CST);
  if (onWorker && __atomic_load_n(&WorkerRunning, __ATOMIC_SEQ_CST)) {
    ClosePort();
    return;
  }
  // The worker may be reading or writing the port right now: only it closes,
  // so that its descriptor number is never used after another open took it.
  HANDLE ack = ClosedAck;
  if (ack) ResetEvent(ack);
  __atomic_store_n(&CloseRequest, 1, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&WorkerRunning, __ATOMIC_SEQ_CST)) {
    SetEvent(CloseWake);
    WaitForSingleObject(ack, CloseWaitMs);
    return;
  }
  if (__atomic_exchange_n(&CloseRequest, 0, __ATOMIC_SEQ_CST)) ClosePort();
}

void CSerial::SetSystemError(DWORD code) {
  char text[128];
  vcom::GetErrorMessageA(code, HIGH(text), text);
  Str::CopyA(HIGH(ErrorText), ErrorText, HIGH("(Win32: "), "(Win32: ");
  Str::AppendA(HIGH(ErrorText), ErrorText, HIGH(text), text);
  Str::AppendA(HIGH(ErrorText), ErrorText, HIGH(")"), ")");
}

// FALSE with ErrorText set when the settings cannot be used. A port name too
// long for PortName leaves it empty; the open then fails on it.
BOOLEAN CSerial::ReadSettings() {
  vscan::CTextScanner ini;
  const char* failure = nullptr;
  char value[300];
  if (!ini.Init(HIGH(IniPath), IniPath)) {
    failure = "Cannot open serial port configuration .INI file";
  } else if (!ini.SetSection(HIGH("comm"), "comm")) {
    failure = "\"[comm]\" section missing in serial port configuration .INI file";
  } else if (!ini.GetKeyStr(HIGH("port"), "port", HIGH(value), value) || value[0] == 0) {
    failure = "\"port\" parameter missing in serial port configuration .INI file";
  }
  if (failure) {
    ini.Done();
    Str::CopyA(HIGH(ErrorText), ErrorText, 255, failure);
    return FALSE;
  }
  if (Str::LengthA(HIGH(value), value) <= sizeof PortName) Str::CopyA(HIGH(PortName), PortName, HIGH(value), value);
  ini.GetKeyCard(HIGH("baudrate"), "baudrate", &BaudRate);
  if (ini.GetKeyStr(HIGH("parity"), "parity", HIGH(value), value))
    Str::CopyA(HIGH(Parity), Parity, HIGH(value), value);
  ini.GetKeyCard(HIGH("databits"), "databits", &DataBits);
  if (ini.GetKeyStr(HIGH("stopbits"), "stopbits", HIGH(value), value))
    Str::CopyA(HIGH(StopBits), StopBits, HIGH(value), value);
  ini.GetKeyCard(HIGH("timeout"), "timeout", &Timeout);
  ini.Done();
  return TRUE;
}

BOOLEAN CSerial::OpenLink() {
  if (Valid(PortHandle)) return TRUE;
  if (Str::LengthA(HIGH(PortName), PortName) == 0 && !ReadSettings()) return FALSE;
  // PortName may fill its buffer without a NUL.
  char name[sizeof PortName + 1];
  Str::CopyA(HIGH(name), name, HIGH(PortName), PortName);
  const DWORD access = GENERIC_READ | GENERIC_WRITE;
  const DWORD flags = FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL;
  DWORD error = ERROR_FILENAME_EXCED_RANGE;
  HANDLE h = INVALID_HANDLE_VALUE;
  // A port name is a path, opened as given at every retry (the Windows device
  // prefix is never put in front of it: the port may simply not be plugged in yet).
  if (name[0]) {
    h = CreateFileA(name, access, 0, nullptr, OPEN_EXISTING, flags, nullptr);
    error = GetLastError();
  }
  if (!Valid(h)) {
    SetSystemError(error);
    // Done must not wait for the pause.
    if (QuitEvent)
      WaitForSingleObject(QuitEvent, 3000);
    else
      Sleep(3000);
    return FALSE;
  }
  __atomic_store_n(&PortHandle, h, __ATOMIC_SEQ_CST);

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) return TRUE;
  if (BaudRate) dcb.BaudRate = BaudRate;  // 0 would hang the line up
  dcb.ByteSize = static_cast<BYTE>(DataBits);
  switch (Str::LowA(Parity[0])) {
    case 'e': dcb.Parity = EVENPARITY; break;
    case 'm': dcb.Parity = MARKPARITY; break;
    case 'n': dcb.Parity = NOPARITY; break;
    case 'o': dcb.Parity = ODDPARITY; break;
    case 's': dcb.Parity = SPACEPARITY; break;
    default: break;
  }
  Str::LowsA(HIGH(StopBits), StopBits);
  if (Str::SameA(HIGH(StopBits), StopBits, HIGH("one"), "one"))
    dcb.StopBits = ONESTOPBIT;
  else if (Str::SameA(HIGH(StopBits), StopBits, HIGH("oneandhalf"), "oneandhalf"))
    dcb.StopBits = ONE5STOPBITS;
  else if (Str::SameA(HIGH(StopBits), StopBits, HIGH("two"), "two"))
    dcb.StopBits = TWOSTOPBITS;
  if (!SetCommState(h, &dcb)) SetSystemError(GetLastError());

  COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 0};
  SetCommTimeouts(h, &t);
  return TRUE;
}

// Waits for an operation started on the record; TRUE when it succeeded.
BOOLEAN CSerial::Transfer(OVERLAPPED* ov, DWORD* count) {
  return GetOverlappedResult(PortHandle, ov, count, TRUE) ? TRUE : FALSE;
}

uint32_t CSerial::Send(const void* buffer, uint32_t count) {
  HANDLE port = PortHandle;
  if (!Valid(port) || count == 0) return 0;
  OVERLAPPED* ov = &SendOverlapped;
  HANDLE own = nullptr;
  if (!ov->hEvent) ov->hEvent = own = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD written = 0;
  // A command: the time-out for its reply starts now, and input no longer moves it.
  __atomic_store_n(&Deadline, GetTickCount64() + Period(), __ATOMIC_SEQ_CST);
  __atomic_store_n(&Awaiting, 1, __ATOMIC_SEQ_CST);
  if (!WriteFile(port, buffer, count, &written, ov)) {
    if (GetLastError() == ERROR_IO_PENDING) {
      const uint64_t baud = BaudRate ? BaudRate : 9600;
      const uint64_t bound = Timeout + (static_cast<uint64_t>(count) * kBitsPerChar * 1000 + baud - 1) / baud;
      const DWORD ms = bound >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(bound);
      if (WaitForSingleObject(ov->hEvent, ms) != WAIT_OBJECT_0) PurgeComm(port, PURGE_TXABORT);
      Transfer(ov, &written);
    }
  }
  if (own) {
    ov->hEvent = nullptr;
    CloseHandle(own);
  }
  return written;
}

uint32_t CSerial::Receive(void* buffer, uint32_t count) {
  HANDLE port = PortHandle;
  if (!Valid(port)) return 0;
  OVERLAPPED* ov = &ReceiveOverlapped;
  HANDLE own = nullptr;
  if (!ov->hEvent) ov->hEvent = own = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD got = 0;
  uint32_t result = 0;
  if (ReadFile(port, buffer, count, &got, ov)) {
    result = GetOverlappedResult(port, ov, &got, FALSE) ? got : 0;
  } else if (GetLastError() == ERROR_IO_PENDING) {
    result = Transfer(ov, &got) ? got : 0;
  }
  if (own) {
    ov->hEvent = nullptr;
    CloseHandle(own);
  }
  return result;
}

uint32_t CSerial::RxCount() {
  HANDLE port = PortHandle;
  if (!Valid(port)) return 0;
  DWORD errors = 0;
  COMSTAT stat{};
  return ClearCommError(port, &errors, &stat) ? stat.cbInQue : 0;
}

void CSerial::PurgeRxBuffer() {
  HANDLE port = PortHandle;
  if (Valid(port)) PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR);
}

void CSerial::PurgeTxBuffer() {
  HANDLE port = PortHandle;
  if (Valid(port)) PurgeComm(port, PURGE_TXABORT | PURGE_TXCLEAR);
}

void CSerial::SetComParams(uint32_t baud, uint32_t dataBits, uint32_t parity, uint32_t stopBits, uint32_t) {
  HANDLE port = PortHandle;
  if (!Valid(port)) return;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(port, &dcb)) return;
  if (baud) dcb.BaudRate = baud;  // 0 would hang the line up
  dcb.ByteSize = static_cast<BYTE>(dataBits);
  dcb.Parity = static_cast<BYTE>(parity);
  dcb.StopBits = static_cast<BYTE>(stopBits);
  SetCommState(port, &dcb);
}

void CSerial::SetDTR(BOOLEAN on) {
  HANDLE port = PortHandle;
  if (Valid(port)) EscapeCommFunction(port, on ? SETDTR : CLRDTR);
  Sleep(0);
}

void CSerial::SetRTS(BOOLEAN on) {
  HANDLE port = PortHandle;
  if (Valid(port)) EscapeCommFunction(port, on ? SETRTS : CLRRTS);
  Sleep(0);
}

BOOLEAN CSerial::GetCTS() {
  HANDLE port = PortHandle;
  DWORD status = 0;
  return Valid(port) && GetCommModemStatus(port, &status) && (status & MS_CTS_ON) ? TRUE : FALSE;
}

BOOLEAN CSerial::GetDSR() {
  HANDLE port = PortHandle;
  DWORD status = 0;
  return Valid(port) && GetCommModemStatus(port, &status) && (status & MS_DSR_ON) ? TRUE : FALSE;
}

}  // namespace qcom
