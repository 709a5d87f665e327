// Cipher toolkit: fourteen block and stream ciphers chosen by type id, CBC
// chaining without padding, prepared keys, file encipherment, CBC-MACs and
// checksums, a small shift-register generator and byte-line arithmetic.
//
// These ciphers exist to read and write the system's legacy enciphered data
// (the web users file among them). They are not a security boundary: nothing
// new may rely on them for secrecy or integrity.
#pragma once

#include <cstdint>

namespace vcrypt {

// Type ids.
enum : uint32_t {
  ctOwn = 1,       // own cipher of the GOST structure
  ctDES = 2,
  ctDES2 = 3,      // two-key triple DES
  ctBlowfish = 4,  // modified Blowfish
  ctIDEA = 5,
  ctIDEA2 = 6,     // IDEA with two keys
  ctRC5 = 7,
  ctRC4 = 8,
  ctCAST128 = 9,
  ctSkipjack = 10,
  ctCAST256 = 11,
  ctTwofish = 12,
  ctRC6 = 13,
  ctRC2 = 14,
};

// Status codes.
enum : uint32_t {
  stDone = 0,
  stNull = 1,          // null buffer or key; source file not opened
  stNotCreated = 2,    // destination file not created (or the same file as the source)
  stReadError = 3,
  stWriteError = 4,
  stNotOpened = 5,     // file of a MAC or checksum not opened
  stUnsupported = 8,   // type id not supported by the operation
  stEmptyKey = 9,      // a key the type needs is empty
};

constexpr uint32_t kFilePiece = 20480;  // piece size of the file operations

// Block size of a type: 16 for types 11 to 13, 1 for RC4, 8 for the others; 0 for no type.
uint32_t BlockSize(uint32_t type);

// ---- buffers -----------------------------------------------------------------
// The output always has the length of the input. key2 is read by types 3 and 6
// only. Every key a type reads must be non-empty (stEmptyKey otherwise).
uint32_t CBuffer(uint32_t type, void* buf, uint32_t len, uint32_t keyLen, const void* key,
                 uint32_t key2Len, const void* key2);
uint32_t DBuffer(uint32_t type, void* buf, uint32_t len, uint32_t keyLen, const void* key,
                 uint32_t key2Len, const void* key2);

// ---- prepared keys -----------------------------------------------------------
struct TKeyRecord;
using PKey = TKeyRecord*;

// flag non-zero: for enciphering and MACs; zero: for deciphering (types 5 and 6;
// the record here serves both directions). Null for an unsupported type or an
// empty key.
PKey InitKey(uint8_t flag, uint32_t type, uint32_t keyLen, const void* key, uint32_t key2Len,
             const void* key2);
// Continue the key's chains; only the last piece of a message may have a tail.
uint32_t CBuffer2(void* buf, uint32_t len, PKey key);
uint32_t DBuffer2(void* buf, uint32_t len, PKey key);
// Wipes and releases the record and clears the variable; a null variable does nothing.
void DoneKey(PKey* key);
uint32_t KeyType(PKey key);  // 0 for null

// ---- files -------------------------------------------------------------------
// File names are fixed-buffer strings (HIGH = index of the buffer's last
// element). The result is written to a temporary file beside the target and
// renamed over it on success, so a failure leaves every existing file as it was.
// In place the file keeps its permission bits and last-write time. With
// inPlace = 0 a destination that is the source itself gives stNotCreated.
uint32_t CFileA(uint32_t type, uint32_t keyLen, const void* key, uint32_t key2Len, const void* key2,
                uint32_t srcHigh, const char* src, uint32_t dstHigh, const char* dst, uint8_t inPlace);
uint32_t DFileA(uint32_t type, uint32_t keyLen, const void* key, uint32_t key2Len, const void* key2,
                uint32_t srcHigh, const char* src, uint32_t dstHigh, const char* dst, uint8_t inPlace);

// ---- MACs and checksums ------------------------------------------------------
// MAC types: 1, 2, 4, 5, 7, 9 to 14. 0 for another type or an empty key.
uint32_t MACBuffer(uint32_t type, const void* data, uint32_t len, uint32_t keyLen, const void* key);
// MAC over everything fed to the prepared key so far; 1 for null data or key.
uint32_t MACBuffer2(const void* data, uint32_t len, PKey key);
// status: 0, 3, 5, 8 or 9 (empty key).
uint32_t MACFileA(uint32_t type, uint32_t high, const char* name, uint32_t keyLen, const void* key,
                  uint32_t key2Len, const void* key2, uint32_t* status);

// Checksum selectors.
enum : uint32_t {
  mdCRC16 = 1,         // poly 0x1021, MSB first (XMODEM with start 0)
  mdCRC16A001 = 2,     // reflected 0x8005 (ARC with start 0, MODBUS with 0xFFFF)
  mdCRC32 = 3,         // reflected 0xEDB88320, no inversions
  mdFletcher = 4,      // Fletcher-16 with a check byte
  mdCRC16CCITT = 9,    // reflected 0x8408 (KERMIT with start 0)
};
uint32_t MDCBuffer(uint32_t selector, const void* data, uint32_t len, uint32_t start);
uint32_t MDCFileA(uint32_t selector, uint32_t high, const char* name, uint32_t start, uint32_t* status);

// ---- DES operations ----------------------------------------------------------
// 8-byte DES key from a key of any non-empty length; the first argument is
// ignored. An empty key gives stEmptyKey and a zero key in out.
uint32_t MakeDESKey(uint8_t first, const void* key, uint32_t keyLen, void* out);
// DES in CBC over a long buffer with a rotating key line. 0 done, 1 null
// buffer, stEmptyKey for an empty key.
uint32_t CDEShuge(uint32_t len, void* buf, uint32_t keyLen, const void* key);
uint32_t DDEShuge(uint32_t len, void* buf, uint32_t keyLen, const void* key);

// ---- generator ---------------------------------------------------------------
// One process-wide state (W, H). Key fitting does not touch it.
uint32_t RND32();
uint16_t RND16();
uint8_t RND8();
void SetRND(uint32_t w, uint16_t h);
void GetRND(uint32_t* w, uint16_t* h);
void InitRND();  // seeds from the local date and time
void InitModule();  // the fixed seed; called when the library loads

// ---- byte lines --------------------------------------------------------------
// A line of n bytes is one number, the top bit of byte 0 most significant.
void RotateLineLeft(void* line, uint32_t bytes);
void RotateLineRight(void* line, uint32_t bytes);
void ShiftLineLeft(void* line, uint32_t bytes);
void ShiftLineRight(void* line, uint32_t bytes);
void MRotateLeft(void* line, uint32_t bits, uint32_t bytes);
void MRotateRight(void* line, uint32_t bits, uint32_t bytes);
void MShiftLeft(void* line, uint32_t bits, uint32_t bytes);
void MShiftRight(void* line, uint32_t bits, uint32_t bytes);
// dst[k] op= src[p], p walking the ring of srcLen bytes from pos.
void AddBlock(void* dst, const void* src, uint32_t pos, uint32_t count, uint32_t srcLen);
void SubBlock(void* dst, const void* src, uint32_t pos, uint32_t count, uint32_t srcLen);
void XorBlock(void* dst, const void* src, uint32_t pos, uint32_t count, uint32_t srcLen);

}  // namespace vcrypt
