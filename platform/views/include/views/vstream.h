// Byte streams of the views framework: the data views read and write their
// documents through them, the encoders write pictures into them.
#pragma once

#include <cstdint>

#include "runlib/types.h"
#include "win/base.h"

namespace vstream {

// Transfer modes. They tell the stream what the bytes are; every mode moves the
// bytes unchanged (UTF-16 text is little-endian as it lies in memory).
constexpr uint32_t smText = 0;     // 8-bit text
constexpr uint32_t smUnicode = 2;  // UTF-16LE text
constexpr uint32_t smIdRead = 4;   // a 4-character data id
constexpr uint32_t smIdWrite = 5;
constexpr uint32_t smBinary = 8;   // numbers, little-endian

// Opening modes of CFileStream::Open.
constexpr uint32_t omRead = 1;       // existing file, read only
constexpr uint32_t omCreate = 2;     // created or truncated, write only
constexpr uint32_t omReadWrite = 3;  // existing file
constexpr uint32_t omAppend = 4;     // existing file, writes at its end

// The base keeps the last error (a system error code, 0 when none). A failed or
// short write sets it and it stays set until ClearError, so a caller may check it
// once after a run of writes.
class CStream : public CLASS {
 public:
  uint32_t lastError;

  CStream();
  virtual ~CStream();
  virtual void Done();
  virtual uint64_t Size();
  virtual uint64_t GetPos();
  virtual void SetPos(uint64_t pos);
  // The number of bytes read; fewer than count at the end or on an error.
  virtual uint32_t Read(uint32_t mode, void* buffer, uint32_t count);
  // The number of bytes written; fewer than count only with lastError set.
  virtual uint32_t Write(uint32_t mode, const void* buffer, uint32_t count);
  // Pushes written data to the device; false (lastError set) on failure.
  virtual BOOLEAN Flush();

  uint32_t GetLastError() const { return lastError; }
  void ClearError() { lastError = 0; }
  void SetError(uint32_t code);  // keeps the first error
  BOOLEAN ReadAll(uint32_t mode, void* buffer, uint32_t count);   // exactly count
  BOOLEAN WriteAll(uint32_t mode, const void* buffer, uint32_t count);
};

// A stream on a file handle (a descriptor of the platform layer).
class CFileStream : public CStream {
 public:
  HANDLE handle;
  BOOLEAN ownsHandle;  // Close closes it

  CFileStream();
  ~CFileStream() override;
  // Uses an open handle; the caller keeps it and closes it.
  BOOLEAN Init(HANDLE h);
  // Opens a file by name (om* mode); false with lastError set on failure.
  BOOLEAN Open(uint32_t high, const char* name, uint32_t mode);
  // Closes a file this stream opened; a failing close sets lastError and gives false.
  BOOLEAN Close();
  void Done() override;
  uint64_t Size() override;
  uint64_t GetPos() override;
  void SetPos(uint64_t pos) override;
  uint32_t Read(uint32_t mode, void* buffer, uint32_t count) override;
  uint32_t Write(uint32_t mode, const void* buffer, uint32_t count) override;
  BOOLEAN Flush() override;
};

// A growing stream in memory (clipboard blocks, embedded documents, tests).
class CMemoryStream : public CStream {
 public:
  uint8_t* data;
  uint64_t size;
  uint64_t capacity;
  uint64_t pos;
  uint64_t limit;  // writes beyond it fail with ERROR_HANDLE_DISK_FULL; 0: none

  CMemoryStream();
  ~CMemoryStream() override;
  // Starts with a copy of the bytes (may be null with count 0).
  BOOLEAN Init(const void* bytes, uint64_t count);
  void Done() override;
  uint64_t Size() override;
  uint64_t GetPos() override;
  void SetPos(uint64_t pos) override;
  uint32_t Read(uint32_t mode, void* buffer, uint32_t count) override;
  uint32_t Write(uint32_t mode, const void* buffer, uint32_t count) override;
};

void Init_();

}  // namespace vstream
