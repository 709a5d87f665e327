// Terminal-device calls of the serial ports, kept apart from <termios.h>:
// the kernel's termios2 (any baud rate) cannot share a unit with it.
// Each returns 0 or an errno value.
#pragma once

#include <cstdint>

namespace wincomm_tty {

struct Line {
  uint32_t baud;
  uint8_t byteSize;  // 5 to 8
  uint8_t parity;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t stopBits;  // 0 one, 1 one and a half, 2 two
};

bool IsTerminal(int fd);
// Raw mode with CLOCAL and CREAD; the line settings stay.
int MakeRaw(int fd);
int GetLine(int fd, Line* line);
// Raw mode as MakeRaw, and the line; flow control is left as it was.
int SetLine(int fd, const Line& line);
int Flush(int fd, bool input, bool output);
int SetExclusive(int fd, bool on);
// Bytes in the device's output queue.
int OutQueue(int fd, uint32_t* bytes);
// Modem lines: cts, dsr, ring, carrier.
int GetModemLines(int fd, bool* cts, bool* dsr, bool* ring, bool* carrier);
int SetModemLine(int fd, bool dtr, bool on);  // dtr false: RTS

}  // namespace wincomm_tty
