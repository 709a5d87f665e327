// Terminal-device calls on termios2.
#include "comm_tty.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace wincomm_tty {

namespace {

struct Speed {
  uint32_t rate;
  unsigned code;
};

// Rates with a fixed code in the kernel. Others are still possible: SetLine falls back to BOTHER
// and gives the rate as a number.
const Speed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

int Get(int fd, termios2* t) { return ioctl(fd, TCGETS2, t) == 0 ? 0 : errno; }
// TCSETS2 applies the settings at once, without waiting for queued output to be sent.
int Set(int fd, const termios2* t) { return ioctl(fd, TCSETS2, t) == 0 ? 0 : errno; }

// Turns off everything that would alter, echo or interpret bytes. CLOCAL makes the driver ignore
// the carrier line, and CREAD enables the receiver.
void Raw(termios2* t) {
  t->c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY |
                  INPCK | IUCLC | IMAXBEL);
  t->c_oflag &= ~OPOST;
  t->c_lflag &= ~(ECHO | ECHONL | ECHOE | ECHOK | ECHOCTL | ECHOKE | ICANON | ISIG | IEXTEN | TOSTOP);
  t->c_cflag |= CLOCAL | CREAD;
  // Drain depends on this: with VMIN at 0 an idle device could return 0 bytes, which would be
  // taken for the end of input.
  t->c_cc[VMIN] = 1;
  t->c_cc[VTIME] = 0;
}

}  // namespace

// Any failure to read the settings counts as not being a terminal.
bool IsTerminal(int fd) {
  termios2 t;
  return Get(fd, &t) == 0;
}

int MakeRaw(int fd) {
  termios2 t;
  if (int e = Get(fd, &t)) return e;
  Raw(&t);
  return Set(fd, &t);
}

int GetLine(int fd, Line* line) {
  termios2 t;
  if (int e = Get(fd, &t)) return e;
  const unsigned code = t.c_cflag & CBAUD;
  // The numeric speed is the fallback for a code that is not in the table: B9600 gives 9600, while
  // BOTHER with a speed of 250000 gives 250000.
  line->baud = t.c_ospeed;
  for (const Speed& s : kSpeeds)
    if (s.code == code) line->baud = s.rate;
  switch (t.c_cflag & CSIZE) {
    case CS5: line->byteSize = 5; break;
    case CS6: line->byteSize = 6; break;
    case CS7: line->byteSize = 7; break;
    default: line->byteSize = 8; break;
  }
  // CMSPAR turns odd and even into mark and space, so PARODD gives 3 with it and 1 without it.
  if (!(t.c_cflag & PARENB))
    line->parity = 0;
  else if (t.c_cflag & CMSPAR)
    line->parity = (t.c_cflag & PARODD) ? 3 : 4;
  else
    line->parity = (t.c_cflag & PARODD) ? 1 : 2;
  line->stopBits = (t.c_cflag & CSTOPB) ? 2 : 0;
  return 0;
}

int SetLine(int fd, const Line& line) {
  termios2 t;
  if (int e = Get(fd, &t)) return e;
  Raw(&t);
  unsigned code = BOTHER;
  for (const Speed& s : kSpeeds)
    if (s.rate == line.baud) code = s.code;
  // The input speed bits are cleared too; at zero the input follows the output speed.
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= code;
  t.c_ospeed = t.c_ispeed = line.baud;
  static const unsigned kSizes[] = {CS5, CS6, CS7, CS8};
  // The caller must ensure 5 to 8, as the index is not checked here: 8 gives index 3, CS8.
  t.c_cflag = (t.c_cflag & ~CSIZE) | kSizes[line.byteSize - 5];
  // All parity bits are cleared first, or a change from mark to even would leave PARODD and CMSPAR
  // set.
  t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
  switch (line.parity) {
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    case 3: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 4: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (line.stopBits == 0)
    t.c_cflag &= ~CSTOPB;
  else
    t.c_cflag |= CSTOPB;  // one and a half stop bits are two here
  return Set(fd, &t);
}

int Flush(int fd, bool input, bool output) {
  if (!input && !output) return 0;
  const int what = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
  return ioctl(fd, TCFLSH, what) == 0 ? 0 : errno;
}

int SetExclusive(int fd, bool on) { return ioctl(fd, on ? TIOCEXCL : TIOCNXCL) == 0 ? 0 : errno; }

// On failure the caller's value stays untouched, so ClearCommError keeps its initial 0.
int OutQueue(int fd, uint32_t* bytes) {
  int n = 0;
  if (ioctl(fd, TIOCOUTQ, &n) != 0) return errno;
  *bytes = n < 0 ? 0 : static_cast<uint32_t>(n);
  return 0;
}

int GetModemLines(int fd, bool* cts, bool* dsr, bool* ring, bool* carrier) {
  int bits = 0;
  if (ioctl(fd, TIOCMGET, &bits) != 0) return errno;
  *cts = (bits & TIOCM_CTS) != 0;
  *dsr = (bits & TIOCM_DSR) != 0;
  *ring = (bits & TIOCM_RNG) != 0;
  *carrier = (bits & TIOCM_CAR) != 0;
  return 0;
}

int SetModemLine(int fd, bool dtr, bool on) {
  // The two requests change only the bits given, so switching DTR leaves RTS alone and the
  // reverse.
  int bit = dtr ? TIOCM_DTR : TIOCM_RTS;
  return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0 ? 0 : errno;
}

}  // namespace wincomm_tty
