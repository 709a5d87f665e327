// qcom: the serial port base class of the serial mount and GPS drivers, and
// the trace lines they write to the debugger output.
//
// Derived classes live in other libraries and use the data members directly:
// the members up to ErrorText and the order of the virtual operations are
// fixed. What follows ErrorText is this class's own.
//
// A derived class sets PortName (or leaves it empty to read the section
// "comm" of IniPath), UserHandle1/2 and initialises Lock, then calls Init.
// The worker thread opens the port and calls AsyncProc when input has
// arrived, CmdProc when CommandEvent was signalled and TimeoutProc after
// Timeout ms without input, or Timeout ms after a command was sent whatever
// came in meanwhile; one at a time, also while the port is closed.
// On shutdown it calls Done, deletes Lock and calls CloseLink.
#pragma once

#include <cstdint>

#include "runlib/types.h"
#include "win/comm.h"
#include "win/sync.h"

namespace qcom {

class CSerial : public CLASS {
 public:
  CRITICAL_SECTION Lock;  // the derived class's; never taken here
  HANDLE UserHandle1;
  HANDLE UserHandle2;
  HANDLE PortHandle;  // INVALID_HANDLE_VALUE while closed
  HANDLE WorkerThread;
  HANDLE QuitEvent;     // manual reset
  HANDLE CommandEvent;  // manual reset; the derived class signals it
  OVERLAPPED Overlapped;  // the worker's port-event wait; hEvent is the auto-reset IoEvent
  char PortName[64];
  uint32_t BaudRate;
  char Parity[8];
  uint32_t DataBits;
  char StopBits[16];
  uint32_t Timeout;  // ms
  char IniPath[260];
  char ErrorText[128];

  CSerial();

  // Creates the events and starts the worker; a failure leaves
  // "System internal error" in ErrorText and no worker.
  void Init();
  // Ends the worker (waits for it) and closes the events; the port stays open.
  virtual void Done();
  virtual void AsyncProc();
  virtual void CmdProc();
  virtual void TimeoutProc();

  BOOLEAN OpenLink();
  // On the worker, or once the worker has ended, the port is closed at once.
  // From another thread while the worker runs, the worker closes it between
  // two callbacks and this call waits for that (at most CloseWaitMs).
  void CloseLink();
  // Writes every byte and returns the count written; a line that stalls
  // ends the write after Timeout ms plus the time the bytes need at BaudRate.
  uint32_t Send(const void* buffer, uint32_t count);
  // Up to count bytes of what has arrived.
  uint32_t Receive(void* buffer, uint32_t count);
  uint32_t RxCount();
  void PurgeRxBuffer();
  void PurgeTxBuffer();
  void SetComParams(uint32_t baud, uint32_t dataBits, uint32_t parity, uint32_t stopBits, uint32_t reserved);
  void SetDTR(BOOLEAN on);
  void SetRTS(BOOLEAN on);
  BOOLEAN GetCTS();
  BOOLEAN GetDSR();

  static constexpr DWORD CloseWaitMs = 5000;

 private:
  static DWORD WorkerProc(void* self);
  void Run();
  void ServeCloseRequest();
  void ClosePort();
  BOOLEAN ReadSettings();
  void SetSystemError(DWORD code);
  BOOLEAN Transfer(OVERLAPPED* ov, DWORD* count);

  OVERLAPPED SendOverlapped;
  OVERLAPPED ReceiveOverlapped;
  HANDLE CloseWake;  // auto reset: a close was asked for
  HANDLE ClosedAck;  // manual reset: the worker has served it
  DWORD EventMask;
  DWORD WorkerId;
  int WorkerRunning;
  int CloseRequest;
  uint64_t Deadline;  // GetTickCount64 of the next time-out; 0 before the first wait
  int Awaiting;       // a command was sent and its time-out has not yet passed
  DWORD Period() const { return Timeout ? Timeout : 1; }
};

void WrStr(uint32_t high, const char* text);
void Wr2Str(uint32_t high1, const char* text1, uint32_t high2, const char* text2);
void Wr2StrL(uint32_t high1, const char* text1, uint32_t high2, const void* bytes, uint32_t count);
void WrCard(uint32_t high, const char* text, uint32_t value);
void WrBuf(uint32_t high, const char* text, const void* bytes, uint32_t count);

void Init_();

}  // namespace qcom
