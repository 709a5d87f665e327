// The typed text readers over a file and over a pipe: every read ends, and a
// bounded number of reads reaches the end of any input.
#include <fcntl.h>
#include <unistd.h>

#include "fuzz_target.h"
#include "runlib/FIO.h"
#include "win/file.h"

namespace {

// One typed read chosen by k; each consumes at least one unit before the end.
void ReadOne(HANDLE h, unsigned k, bool wide) {
  BOOLEAN ok = FALSE;
  char a[96];
  WCHAR w[96];
  switch (k % 8) {
    case 0: wide ? void(FIO::RdInt32W(h, &ok)) : void(FIO::RdInt32A(h, &ok)); break;
    case 1: wide ? void(FIO::RdCard32W(h, &ok)) : void(FIO::RdCard32A(h, &ok)); break;
    case 2: wide ? void(FIO::RdHex32W(h, &ok)) : void(FIO::RdHex32A(h, &ok)); break;
    case 3: wide ? void(FIO::RdLngRealW(h, &ok)) : void(FIO::RdLngRealA(h, &ok)); break;
    case 4: wide ? void(FIO::RdBoolW(h, &ok)) : void(FIO::RdBoolA(h, &ok)); break;
    case 5: wide ? FIO::RdItemW(h, 7, w) : FIO::RdItemA(h, 7, a); break;
    case 6: wide ? FIO::RdStrW(h, 90, w) : FIO::RdStrA(h, 90, a); break;
    default: wide ? void(FIO::RdRealW(h, &ok)) : void(FIO::RdRealA(h, &ok)); break;
  }
}

int FuzzTextReaders(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned choice = data[0];
  const bool wide = choice & 1;
  ++data;
  --size;
  const std::string path = tavo_fuzz::WriteScratch("typed.txt", data, size);
  HANDLE h = FIO::OpenReadA(uint32_t(path.size()), path.c_str(), 1);
  tavo_fuzz::Check(h != INVALID_HANDLE_VALUE, "text readers: scratch file opens");
  size_t reads = 0;
  while (!FIO::EndOfFile(h) && reads <= size + 1) ReadOne(h, choice / 2 + unsigned(reads++), wide);
  tavo_fuzz::Check(FIO::EndOfFile(h), "text readers: the end is reached");
  FIO::Close(h);

  // The same over a pipe whose writer has closed: a read of nothing is the end.
  if (size <= 16384) {
    int fds[2];
    tavo_fuzz::Check(pipe(fds) == 0, "text readers: pipe");
    tavo_fuzz::Check(write(fds[1], data, size) == ssize_t(size), "text readers: pipe filled");
    close(fds[1]);
    const HANDLE p = winfile::HandleFromFd(fds[0]);
    for (size_t i = 0; i <= size + 1; ++i) ReadOne(p, choice / 2 + unsigned(i), wide);
    close(fds[0]);
  }
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("text_readers", FuzzTextReaders)
