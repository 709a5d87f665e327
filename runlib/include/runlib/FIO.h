// Files over system handles: opening, raw byte I/O, positions, names,
// directories, file times and directory searches, and typed text reading and
// writing in 8-bit (A) and UTF-16 (W) forms.
//
// A handle is the system's file descriptor carried in a pointer; every
// opening operation returns it, or INVALID_HANDLE_VALUE (-1) on failure.
// Descriptors are close-on-exec. Nothing is buffered. Each operation clears
// the thread's last error first, so IOresult() afterwards is 0 after success
// and the system's error code after a failure. Names longer than 259
// characters fail without calling the system and leave the last error alone.
// Wide names must convert to UTF-8 exactly, else the operation fails with
// ERROR_NO_UNICODE_TRANSLATION.
#pragma once

#include "runlib/types.h"
#include "win/file.h"

namespace FIO {

// 100 ns intervals since 1601-01-01 UTC.
typedef uint64_t FileTime;

// One directory search, owned by the caller.
struct DirEntryA {
  WIN32_FIND_DATAA data;  // the current entry
  HANDLE handle;          // the search; INVALID_HANDLE_VALUE once it has ended
  uint32_t mask;          // attribute mask of the search
};

// Set up the text variables; called once by the library start-up.
void InitModule();

// Opening by name. share is the Windows share mode (0 exclusive, 1 others may
// read); POSIX has no mandatory sharing, so it is accepted and not enforced.
HANDLE OpenA(uint32_t high, const char* name, uint32_t share);      // read/write, existing
HANDLE OpenW(uint32_t high, const WCHAR* name, uint32_t share);
HANDLE OpenReadA(uint32_t high, const char* name, uint32_t share);  // read only, existing
HANDLE OpenReadW(uint32_t high, const WCHAR* name, uint32_t share);
HANDLE CreateA(uint32_t high, const char* name, uint32_t share);    // created or truncated
HANDLE CreateW(uint32_t high, const WCHAR* name, uint32_t share);
HANDLE AppendA(uint32_t high, const char* name, uint32_t share);    // existing, at its end
HANDLE AppendW(uint32_t high, const WCHAR* name, uint32_t share);

void Close(HANDLE h);
void Flush(HANDLE h);  // does not clear the last error first
void Seek(HANDLE h, uint64_t pos);
uint64_t GetPos(HANDLE h);  // 0xFFFFFFFFFFFFFFFF on failure
uint64_t Size(HANDLE h);    // 0xFFFFFFFFFFFFFFFF on failure
void Truncate(HANDLE h);    // the file ends at the current position
// TRUE when the position equals the size (64-bit); FALSE when either is unknown.
BOOLEAN EndOfFile(HANDLE h);
// Reads up to n bytes into a buffer of high + 1 bytes; the number read, 0 at
// the end of the file or on failure. n beyond the buffer reads nothing
// (ERROR_INVALID_PARAMETER).
uint32_t RdBin(HANDLE h, uint32_t high, void* buffer, uint32_t n);
// Writes all n bytes or sets the last error (a full disk included); n beyond
// the buffer writes nothing (ERROR_INVALID_PARAMETER).
void WrBin(HANDLE h, uint32_t high, const void* buffer, uint32_t n);
uint32_t IOresult();

// Names.
BOOLEAN ExistsA(uint32_t high, const char* name);  // exists and is no directory
BOOLEAN ExistsW(uint32_t high, const WCHAR* name);
BOOLEAN ExistsDirA(uint32_t high, const char* name);
uint32_t GetFileAttrA(uint32_t high, const char* name);  // 0xFFFFFFFF on failure
void SetFileAttrA(uint32_t high, const char* name, uint32_t attributes);
void DeleteA(uint32_t high, const char* name);
// Fails (the last error ERROR_ALREADY_EXISTS) when the new name exists.
void RenameA(uint32_t highOld, const char* oldName, uint32_t highNew, const char* newName);
void MkDirA(uint32_t high, const char* name);
void RmDirA(uint32_t high, const char* name);
void ChDirA(uint32_t high, const char* name);

// Drives: paths here have none. GetDrive returns 0 (no drive), SetDrive
// fails (ERROR_INVALID_DRIVE); GetDirA with drive 0 gives the process's
// current directory, with another drive the empty text and ERROR_INVALID_DRIVE.
uint32_t GetDrive();
BOOLEAN SetDrive(uint32_t drive);
void GetDirA(uint32_t drive, uint32_t high, char* buffer);

// File times (UTC).
FileTime GetFileTime(HANDLE h);  // last write time; 0 on failure
void SetFileTime(HANDLE h, FileTime time);  // last access and last write
FileTime GetCurrentFileTime();
void GetFileTime2(HANDLE h, uint32_t* year, uint32_t* month, uint32_t* day, uint32_t* hour,
                  uint32_t* minute, uint32_t* second, uint32_t* millisecond);
void SetFileTime2(HANDLE h, uint32_t year, uint32_t month, uint32_t day, uint32_t hour,
                  uint32_t minute, uint32_t second, uint32_t millisecond);

// Directory search: pattern is a folder, '/', and a wildcard name. An entry
// matches when its attributes share a bit with the mask or are 0. The order
// is the system's. On every failure the entry's handle is INVALID_HANDLE_VALUE,
// and CloseEntryA is harmless after any result.
BOOLEAN ReadFirstEntryA(uint32_t high, const char* pattern, uint32_t mask, DirEntryA* entry);
BOOLEAN ReadNextEntryA(DirEntryA* entry);
void CloseEntryA(DirEntryA* entry);

// ---- Text reading and writing -------------------------------------------

extern char EOLA;              // ends a line for RdStrA (LF)
extern WCHAR EOLW;             // ends a line for RdStrW (LF)
extern uint8_t SeparatorsA[32];  // item separators of RdItemA (bit c of the set)
extern uint8_t SeparatorsW[16];  // item separators of RdItemW, units 0..127
extern char PrefixCharA;       // fill before right-aligned fields
extern WCHAR PrefixCharW;
extern char SuffixCharA;       // fill after left-aligned fields
extern WCHAR SuffixCharW;
extern BOOLEAN ChopOff;        // TRUE: a field too long for its width becomes '?'s
extern BOOLEAN Eng;            // exponents in multiples of 3 for WrReal*

char RdCharA(HANDLE h);   // 0 at the end of the file
WCHAR RdCharW(HANDLE h);
void WrCharA(HANDLE h, char ch);
void WrCharW(HANDLE h, WCHAR ch);
void WrCharRepA(HANDLE h, char ch, uint32_t count);
void WrCharRepW(HANDLE h, WCHAR ch, uint32_t count);
void WrStrA(HANDLE h, uint32_t high, const char* s);
void WrStrW(HANDLE h, uint32_t high, const WCHAR* s);
void WrLnA(HANDLE h);  // CR LF
void WrLnW(HANDLE h);
// One line: ends at EOL or Ctrl-Z (consumed), CR and LF are skipped. A line
// that fills the buffer returns at once without NUL; the rest stays unread.
void RdStrA(HANDLE h, uint32_t high, char* buffer);
void RdStrW(HANDLE h, uint32_t high, WCHAR* buffer);
// One item: a run of characters that are not separators.
void RdItemA(HANDLE h, uint32_t high, char* buffer);
void RdItemW(HANDLE h, uint32_t high, WCHAR* buffer);
// Aligned in a field: width > 0 right-aligns, < 0 left-aligns, 0 bare.
void WrStrAdjA(HANDLE h, uint32_t high, const char* s, int32_t width);
void WrStrAdjW(HANDLE h, uint32_t high, const WCHAR* s, int32_t width);
// UTF-16 (FF FE mark: TRUE, positioned after it; a first unit below 256:
// TRUE at 0) or ANSI (FALSE at 0).
BOOLEAN IsUnicodeFile(HANDLE h);

int8_t RdInt8A(HANDLE h, BOOLEAN* ok);
int8_t RdInt8W(HANDLE h, BOOLEAN* ok);
int16_t RdInt16A(HANDLE h, BOOLEAN* ok);
int16_t RdInt16W(HANDLE h, BOOLEAN* ok);
int32_t RdInt32A(HANDLE h, BOOLEAN* ok);
int32_t RdInt32W(HANDLE h, BOOLEAN* ok);
uint8_t RdCard8A(HANDLE h, BOOLEAN* ok);
uint8_t RdCard8W(HANDLE h, BOOLEAN* ok);
uint16_t RdCard16A(HANDLE h, BOOLEAN* ok);
uint16_t RdCard16W(HANDLE h, BOOLEAN* ok);
uint32_t RdCard32A(HANDLE h, BOOLEAN* ok);
uint32_t RdCard32W(HANDLE h, BOOLEAN* ok);
uint8_t RdHex8A(HANDLE h, BOOLEAN* ok);
uint8_t RdHex8W(HANDLE h, BOOLEAN* ok);
uint16_t RdHex16A(HANDLE h, BOOLEAN* ok);
uint16_t RdHex16W(HANDLE h, BOOLEAN* ok);
uint32_t RdHex32A(HANDLE h, BOOLEAN* ok);
uint32_t RdHex32W(HANDLE h, BOOLEAN* ok);
float RdRealA(HANDLE h, BOOLEAN* ok);
float RdRealW(HANDLE h, BOOLEAN* ok);
double RdLngRealA(HANDLE h, BOOLEAN* ok);
double RdLngRealW(HANDLE h, BOOLEAN* ok);
BOOLEAN RdBoolA(HANDLE h, BOOLEAN* ok);  // exactly "TRUE" or "FALSE"
BOOLEAN RdBoolW(HANDLE h, BOOLEAN* ok);

void WrInt8A(HANDLE h, int8_t value, int32_t width);
void WrInt8W(HANDLE h, int8_t value, int32_t width);
void WrInt16A(HANDLE h, int16_t value, int32_t width);
void WrInt16W(HANDLE h, int16_t value, int32_t width);
void WrInt32A(HANDLE h, int32_t value, int32_t width);
void WrInt32W(HANDLE h, int32_t value, int32_t width);
void WrCard8A(HANDLE h, uint8_t value, int32_t width);
void WrCard8W(HANDLE h, uint8_t value, int32_t width);
void WrCard16A(HANDLE h, uint16_t value, int32_t width);
void WrCard16W(HANDLE h, uint16_t value, int32_t width);
void WrCard32A(HANDLE h, uint32_t value, int32_t width);
void WrCard32W(HANDLE h, uint32_t value, int32_t width);
void WrHex8A(HANDLE h, uint8_t value, int32_t width);
void WrHex8W(HANDLE h, uint8_t value, int32_t width);
void WrHex16A(HANDLE h, uint16_t value, int32_t width);
void WrHex16W(HANDLE h, uint16_t value, int32_t width);
void WrHex32A(HANDLE h, uint32_t value, int32_t width);
void WrHex32W(HANDLE h, uint32_t value, int32_t width);
void WrRealA(HANDLE h, float value, uint32_t digits, int32_t width);
void WrRealW(HANDLE h, float value, uint32_t digits, int32_t width);
void WrLngRealA(HANDLE h, double value, uint32_t digits, int32_t width);
void WrLngRealW(HANDLE h, double value, uint32_t digits, int32_t width);
void WrFixRealA(HANDLE h, float value, uint32_t places, int32_t width);
void WrFixRealW(HANDLE h, float value, uint32_t places, int32_t width);
void WrFixLngRealA(HANDLE h, double value, uint32_t places, int32_t width);
void WrFixLngRealW(HANDLE h, double value, uint32_t places, int32_t width);
void WrBoolA(HANDLE h, BOOLEAN value, int32_t width);
void WrBoolW(HANDLE h, BOOLEAN value, int32_t width);

}  // namespace FIO
