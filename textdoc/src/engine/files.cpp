// Text files (8-bit and UTF-16LE), the embedded-document record and the saved state.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runlib/FIO.h"
#include "runlib/Str.h"
#include "textdoc/textdoc.h"
#include "win/atomicfile.h"
#include "win/codepage.h"
#include "win/error.h"
#include "win/file.h"

namespace textdoc {

// Moves the document's text between its gap buffer and byte streams. A load puts the whole text
// behind the gap, from gapEnd + 1 up to capacity, and AfterRead then rebuilds the cursor, line
// data and scroll position from it. A store sends the bytes before the gap and then those after
// it. The toUnicode option, set or cleared when text is read, decides whether a store converts to
// UTF-16LE. Failures travel as Windows error codes, which are turned into text for the caller's
// errText.
void ErrorMessageA(uint32_t code, uint32_t high, char* text) {
  char buf[256];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                           sizeof(buf), nullptr);
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' ')) --n;
  // An unknown code, or a message made up only of blanks and line ends, leaves n at 0; code 5000
  // would then read "Error 5000".
  if (n == 0) n = uint32_t(std::snprintf(buf, sizeof(buf), "Error %u", code));
  buf[n] = 0;
  Str::CopyA(high, text, HIGH(buf), buf);
}

// ---- File stream over FIO handles ----

CFileTextStream::CFileTextStream() : handle(INVALID_HANDLE_VALUE), error(0) {}

BOOLEAN CFileTextStream::OpenRead(uint32_t high, const char* path) {
  handle = FIO::OpenReadA(high, path, 1);
  // A failed open without an I/O code still gets a nonzero error, so the caller has something to
  // report.
  error = handle == INVALID_HANDLE_VALUE ? (FIO::IOresult() ? FIO::IOresult() : ERROR_FILE_NOT_FOUND) : 0;
  return handle != INVALID_HANDLE_VALUE;
}

BOOLEAN CFileTextStream::Create(uint32_t high, const char* path) {
  handle = FIO::CreateA(high, path, 0);
  error = handle == INVALID_HANDLE_VALUE ? (FIO::IOresult() ? FIO::IOresult() : ERROR_ACCESS_DENIED) : 0;
  return handle != INVALID_HANDLE_VALUE;
}

// A second call does nothing and returns 1. The result speaks for this close alone, while error
// keeps the first failure seen on the stream.
BOOLEAN CFileTextStream::Close() {
  if (handle == INVALID_HANDLE_VALUE) return 1;
  FIO::Close(handle);
  uint32_t e = FIO::IOresult();
  handle = INVALID_HANDLE_VALUE;
  if (e && !error) error = e;
  return e == 0;
}

uint64_t CFileTextStream::Size() { return handle == INVALID_HANDLE_VALUE ? 0 : FIO::Size(handle); }
uint64_t CFileTextStream::GetPos() { return handle == INVALID_HANDLE_VALUE ? 0 : FIO::GetPos(handle); }
void CFileTextStream::SetPos(uint64_t pos) {
  if (handle != INVALID_HANDLE_VALUE) FIO::Seek(handle, pos);
}

// Reads in pieces of at most 1 GiB, since RdBin takes a 32-bit count: 2.5 GiB needs at least three
// calls. A short piece is not the end, only a piece of 0 bytes is. A result below count with error
// still 0 means the data ran out.
uint64_t CFileTextStream::Read(uint32_t, void* buffer, uint64_t count) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < count) {
    uint64_t chunk = count - done;
    if (chunk > 0x40000000) chunk = 0x40000000;
    uint32_t n = FIO::RdBin(handle, uint32_t(chunk - 1), p + done, uint32_t(chunk));
    if (n == 0) {
      if (FIO::IOresult()) error = FIO::IOresult();
      break;
    }
    done += n;
  }
  return done;
}

uint64_t CFileTextStream::Write(uint32_t, const void* buffer, uint64_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < count) {
    uint64_t chunk = count - done;
    if (chunk > 0x40000000) chunk = 0x40000000;
    FIO::WrBin(handle, uint32_t(chunk - 1), p + done, uint32_t(chunk));
    // WrBin's outcome is known only through IOresult. A failed piece is not added to done, so the
    // result stays below count even if part of that piece was written.
    if (FIO::IOresult()) {
      error = FIO::IOresult();
      break;
    }
    done += chunk;
  }
  return done;
}

// ---- Reading ----

BOOLEAN CTextDoc::IsUnicodeStreamT(CTextStream* s, uint64_t* size) {
  uint64_t pos = s->GetPos();
  uint8_t b[2];
  // Fewer than two bytes cannot show a mark, so the stream is rewound and treated as 8-bit text.
  if (s->Read(0, b, 2) < 2) {
    s->SetPos(pos);
    return 0;
  }
  // The stream stays behind the mark and the size shrinks to match: a 10-byte file leaves 8 bytes
  // to read.
  if (b[0] == 0xFF && b[1] == 0xFE) {
    *size -= 2;
    return 1;
  }
  // Without a mark both bytes are text and must be read again. A zero second byte is taken as
  // UTF-16LE, as in 41 00 for "A".
  s->SetPos(pos);
  return b[1] == 0;
}

// Expects the whole text behind the gap, as the loaders leave it. The cursor fields are set
// directly, which is right only while nothing stands before the gap.
void CTextDoc::AfterRead() {
  // A final Ctrl-Z, the old DOS end-of-file mark, becomes a blank, so the length does not change.
  if (length && buffer[capacity - 1] == 0x1A) buffer[capacity - 1] = ' ';
  cursorLine = cursorOffset = cursorColumn = cursorX = desiredX = 0;
  const uint8_t* p = buffer + gapEnd + 1;
  uint32_t n = uint32_t(length > 0xFFFFFFFFu ? 0xFFFFFFFFu : length);
  lineLength = CalcLineLen(p, n);
  const void* lf = std::memchr(p, 10, size_t(length));
  // The first line feed decides for the whole document. The test for lf == p comes first because
  // the byte before p belongs to the gap.
  bareLF = lf && (lf == p || static_cast<const uint8_t*>(lf)[-1] != 13);
  int32_t w = DocTextWidth(reinterpret_cast<const char*>(p), lineLength);
  // Widths are rounded up past the next multiple of 8 and kept at 128 or more: 1000 gives 126 and
  // so 128, 2000 gives 251.
  uint32_t wx = uint32_t((w + 8) / 8);
  SetLogDim(wx > 128 ? wx : 128, CountLines(p, length));
  logX = logY = -1;  // force the move
  ScrollTo(0, 0);
}

// The size of a read may not exceed what the line count and memory allow.
static BOOLEAN TooManyLines(const uint8_t* p, uint64_t n) {
  // A shorter text cannot hold 0xFFFFFFFF line feeds, so the scan is spent on huge texts only.
  if (n < 0xFFFFFFFFull) return 0;
  uint64_t k = 0;
  const uint8_t* end = p + n;
  while (p < end) {
    const void* lf = std::memchr(p, 10, size_t(end - p));
    if (!lf) break;
    if (++k >= 0xFFFFFFFFull) return 1;
    p = static_cast<const uint8_t*>(lf) + 1;
  }
  return 0;
}

// The old text is dropped before anything is read, so a failed load leaves an empty document, not
// the previous one. An empty stream counts as success.
BOOLEAN CTextDoc::ReadText(CTextStream* s, uint32_t errHigh, char* errText) {
  if (errText) errText[0] = 0;
  ClearDoc();
  if (!buffer) {
    if (errText) ErrorMessageA(ERROR_NOT_ENOUGH_MEMORY, errHigh, errText);
    return 0;
  }
  uint64_t total = s->Size(), pos = s->GetPos();
  uint64_t size = total > pos ? total - pos : 0;
  uint32_t code = 0;
  if (size == 0) {
    SetSaved(1);
    DocBusy(0);
    return 1;
  }
  if (IsUnicodeStreamT(s, &size)) {
    options |= toUnicode;
    if (size == 0) {
      // Only the byte-order mark: an empty UTF-16 document.
      SetSaved(1);
      DocBusy(0);
      return 1;
    }
    // UTF-16 units take two bytes, so an odd size is refused. The unit count must also fit the int
    // that WideCharToMultiByte takes.
    if (size & 1) {
      code = ERROR_INVALID_DATA;
    } else if (size / 2 > 0x7FFFFFFFull) {
      code = ERROR_NOT_ENOUGH_MEMORY;
    } else {
      uint8_t* block = nullptr;
      if (!AllocHeap(size, &block)) {
        code = ERROR_NOT_ENOUGH_MEMORY;
      } else {
        DocBusy(1);
        uint64_t got = s->Read(2, block, size);
        if (got < size) {
          code = s->LastError() ? s->LastError() : ERROR_HANDLE_EOF;
        } else {
          const WCHAR* w = reinterpret_cast<const WCHAR*>(block);
          int units = int(size / 2);
          // Cleared first so that a code left by some earlier call is not reported as the reason
          // for this failure.
          SetLastError(0);
          // The first call only measures; the second converts straight into the document buffer
          // and must yield the same count.
          int n = WideCharToMultiByte(CP_ACP, 0, w, units, nullptr, 0, nullptr, nullptr);
          if (n <= 0) {
            code = GetLastError() ? GetLastError() : ERROR_INVALID_DATA;
          } else if (!InsertTextInternal(nullptr, uint64_t(n))) {
            code = GetLastError() ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
          } else {
            gapEnd = capacity - uint64_t(n) - 1;
            if (WideCharToMultiByte(CP_ACP, 0, w, units, reinterpret_cast<char*>(buffer + gapEnd + 1), n,
                                    nullptr, nullptr) != n)
              code = GetLastError() ? GetLastError() : ERROR_INVALID_DATA;
          }
        }
        std::free(block);
      }
    }
  } else {
    options &= ~toUnicode;
    if (!InsertTextInternal(nullptr, size)) {
      code = GetLastError() ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
    } else {
      // Puts the text at the very end of the buffer: with capacity 1000 and size 300, gapEnd is
      // 699 and the text fills 700 to 999.
      gapEnd = capacity - size - 1;
      DocBusy(1);
      uint64_t got = s->Read(0, buffer + gapEnd + 1, size);
      if (got < size) code = s->LastError() ? s->LastError() : ERROR_HANDLE_EOF;
    }
  }
  if (!code && TooManyLines(buffer + gapEnd + 1, length)) code = ERROR_NOT_ENOUGH_MEMORY;
  if (code) {
    SetSaved(1);
    ClearDoc();
    if (errText) ErrorMessageA(code, errHigh, errText);
    DocBusy(0);
    return 0;
  }
  AfterRead();
  SetSaved(1);
  DocBusy(0);
  return 1;
}

// Converts n bytes to UTF-16 and writes them, in pieces that end on character starts.
static uint32_t WriteWide(CTextStream* s, const uint8_t* p, uint64_t n) {
  uint64_t done = 0;
  while (done < n) {
    uint64_t chunk = n - done;
    // Pieces of 16 MiB at most keep the count within an int and the temporary block small. The cut
    // moves back while the byte behind it has the form 10xxxxxx, so a UTF-8 character stays whole;
    // that byte exists because more text follows.
    if (chunk > 0x1000000) {
      chunk = 0x1000000;
      while (chunk > 1 && (p[done + chunk] & 0xC0) == 0x80) --chunk;
    }
    const char* src = reinterpret_cast<const char*>(p + done);
    int units = MultiByteToWideChar(CP_ACP, 0, src, int(chunk), nullptr, 0);
    if (units <= 0) return GetLastError() ? GetLastError() : ERROR_INVALID_DATA;
    WCHAR* w = static_cast<WCHAR*>(std::malloc(size_t(units) * 2));
    if (!w) return ERROR_NOT_ENOUGH_MEMORY;
    MultiByteToWideChar(CP_ACP, 0, src, int(chunk), w, units);
    uint64_t bytes = uint64_t(units) * 2;
    uint64_t put = s->Write(2, w, bytes);
    std::free(w);
    if (s->LastError()) return s->LastError();
    if (put != bytes) return ERROR_WRITE_FAULT;
    done += chunk;
  }
  return 0;
}

static uint32_t WritePlain(CTextStream* s, uint32_t mode, const void* p, uint64_t n) {
  uint64_t put = s->Write(mode, p, n);
  if (s->LastError()) return s->LastError();
  if (put != n) return ERROR_WRITE_FAULT;
  return 0;
}

// The document is marked saved only when every part was written.
BOOLEAN CTextDoc::WriteText(CTextStream* s, uint32_t errHigh, char* errText) {
  if (errText) errText[0] = 0;
  DocBusy(1);
  uint32_t code = 0;
  uint64_t after = buffer ? BytesAfter() : 0;
  if (options & toUnicode) {
    static const uint8_t bom[2] = {0xFF, 0xFE};
    // The mark is written even for an empty document, and ReadText takes a stream with nothing
    // else as an empty UTF-16 text.
    code = WritePlain(s, 2, bom, 2);
    if (!code && buffer && gapStart) code = WriteWide(s, buffer, gapStart);
    if (!code && after) code = WriteWide(s, buffer + gapEnd + 1, after);
  } else {
    if (buffer && gapStart) code = WritePlain(s, 0, buffer, gapStart);
    if (!code && after) code = WritePlain(s, 0, buffer + gapEnd + 1, after);
  }
  DocBusy(0);
  if (code) {
    if (errText) ErrorMessageA(code, errHigh, errText);
    return 0;
  }
  SetSaved(1);
  return 1;
}

// A record is ".TXT", two 32-bit scroll positions, a 32-bit length and the text, so 100 bytes of
// text take 116. The header is checked before ClearDoc, and a bad one leaves the current document
// alone.
BOOLEAN CTextDoc::ReadDocRecord(CTextStream* s) {
  uint8_t id[4];
  int32_t lp[2];
  uint32_t len = 0;
  if (s->Read(4, id, 4) < 4 || std::memcmp(id, ".TXT", 4) != 0) return 0;
  if (s->Read(8, lp, 8) < 8) return 0;
  if (s->Read(8, &len, 4) < 4) return 0;
  uint64_t total = s->Size(), pos = s->GetPos();
  // The length must fit in what the stream really holds.
  if (pos > total || len > total - pos) return 0;
  ClearDoc();
  if (len == 0) return 1;
  BOOLEAN ok = InsertTextInternal(nullptr, len);
  if (ok) {
    gapEnd = capacity - len - 1;
    DocBusy(1);
    ok = s->Read(0, buffer + gapEnd + 1, len) == len;
  }
  if (!ok) {
    DocBusy(0);
    SetSaved(1);
    ClearDoc();
    DocStatusPos();
    return 0;
  }
  AfterRead();
  // Must follow AfterRead, which sets the dimensions and scrolls to 0, 0.
  ScrollTo(lp[0], lp[1]);
  SetSaved(1);
  DocBusy(0);
  return 1;
}

BOOLEAN CTextDoc::WriteDocRecord(CTextStream* s) {
  // The length field has 32 bits, so a longer text is refused before anything is written.
  if (length > 0xFFFFFFFFull) return 0;
  int32_t lp[2] = {logX, logY};
  uint32_t len = uint32_t(length);
  uint32_t code = WritePlain(s, 5, ".TXT", 4);
  if (!code) code = WritePlain(s, 8, lp, 8);
  if (!code) code = WritePlain(s, 8, &len, 4);
  if (!code && buffer && gapStart) code = WritePlain(s, 0, buffer, gapStart);
  if (!code && buffer && BytesAfter()) code = WritePlain(s, 0, buffer + gapEnd + 1, BytesAfter());
  DocBusy(0);
  if (code) return 0;
  SetSaved(1);
  return 1;
}

BOOLEAN CTextDoc::LoadFile(uint32_t high, const char* path, uint32_t errHigh, char* errText) {
  CFileTextStream f;
  // A file that cannot be opened leaves the current document untouched, because the clearing
  // happens in ReadText.
  if (!f.OpenRead(high, path)) {
    if (errText) ErrorMessageA(f.error, errHigh, errText);
    return 0;
  }
  BOOLEAN ok = ReadText(&f, errHigh, errText);
  f.Close();
  return ok;
}

BOOLEAN CTextDoc::StoreFile(uint32_t high, const char* path, uint32_t errHigh, char* errText) {
  // The file names of this system hold at most 259 characters.
  const size_t length = path ? strnlen(path, size_t(high) + 1) : 0;
  // A null or empty path gives ERROR_INVALID_NAME, one of 260 characters or more
  // ERROR_FILENAME_EXCED_RANGE.
  if (length == 0 || length >= 260) {
    if (errText) ErrorMessageA(length ? ERROR_FILENAME_EXCED_RANGE : ERROR_INVALID_NAME, errHigh, errText);
    return 0;
  }
  const std::string target(path, length);
  winfile::CAtomicFile out;
  if (const int err = out.Begin(target.c_str())) {
    if (errText) ErrorMessageA(WinErrorFromErrno(err), errHigh, errText);
    return 0;
  }
  // The document writes through a stream over the writer's descriptor; the
  // writer alone closes it.
  CFileTextStream f;
  f.handle = winfile::HandleFromFd(out.Fd());
  // WriteText marks the document saved before Commit has run, so the earlier state is kept to be
  // restored if Commit fails.
  BOOLEAN wasSaved = docSaved;
  BOOLEAN ok = WriteText(&f, errHigh, errText);
  f.handle = INVALID_HANDLE_VALUE;
  uint32_t code = 0;
  if (ok) {
    if (const int err = out.Commit()) code = WinErrorFromErrno(err);
  }
  if (!ok || code) {
    out.Abort();
    // Only a failed Commit sets code here; a failed WriteText has already filled errText.
    if (code && errText) ErrorMessageA(code, errHigh, errText);
    SetSaved(wasSaved);
    return 0;
  }
  return 1;
}

}  // namespace textdoc
