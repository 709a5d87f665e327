// AVI recording of display bitmaps: uncompressed ("DIB ") or Motion JPEG
// ("MJPG"), one video stream, OpenDML (AVI 2.0) once a file passes 1 GiB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace moviefile {

inline constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}
inline constexpr uint32_t kHandlerDIB = FourCC('D', 'I', 'B', ' ');
inline constexpr uint32_t kHandlerMJPG = FourCC('M', 'J', 'P', 'G');

// What the caller sets of the video stream before the first frame.
struct TStreamInfo {
  uint32_t fccHandler = kHandlerDIB;
  uint32_t dwQuality = 7500;  // 0..10000; JPEG quality is a hundredth of it
  uint32_t dwScale = 1000;    // frames per second = dwRate / dwScale
  uint32_t dwRate = 10000;
};

// Results of AddFrame and CloseFile.
enum TError : int {
  errNone = 0,
  errNotOpen = 1,  // no file created
  errFormat = 2,   // a bitmap this codec does not take, or unlike the first frame
  errWrite = 3,    // the file could not be written
  errFull = 4,     // the OpenDML index has no room for another part
};

class CAVIFile {
 public:
  TStreamInfo StreamInfo;
  // Key-frame spacing and data rate of the codec; -1 leaves the codec's own
  // (every frame a key frame, no rate limit), the only ones these codecs have.
  int32_t KeyFrameEvery = -1;
  int32_t BytesPerSecond = -1;

  CAVIFile() = default;
  ~CAVIFile();
  CAVIFile(const CAVIFile&) = delete;
  CAVIFile& operator=(const CAVIFile&) = delete;

  void Init();
  // Creates (or truncates) the file; false with ErrorText() "Cannot create file".
  bool CreateFileA(const char* path);
  // Appends one packed device-independent bitmap (40-byte header, colour table,
  // bottom-up rows padded to 4 bytes; 8, 24 or 32 bits). Every frame must have
  // the first frame's size and depth.
  int AddFrame(const void* packedDib);
  // Writes the indexes and headers and closes the file.
  int CloseFile();
  // Closes an open file.
  void Done();

  bool IsOpen() const { return fd_ >= 0; }
  uint32_t FrameCount() const { return frames_; }
  const std::string& ErrorText() const { return error_; }

 private:
  struct TIndexEntry {
    uint64_t offset;  // of the chunk's data in the file
    uint32_t size;
  };
  bool WriteAt(uint64_t pos, const void* data, size_t size);
  bool Append(const void* data, size_t size);
  bool WriteHeaders();
  bool BeginPart();
  bool EndPart();
  int Fail(int error, const char* text);

  int fd_ = -1;
  std::string path_;
  std::string error_;
  bool failed_ = false;
  uint64_t end_ = 0;
  // The first frame's format.
  int32_t width_ = 0, height_ = 0;
  uint16_t bitCount_ = 0;
  std::vector<uint8_t> format_;  // the stream format chunk's body
  uint32_t frames_ = 0, firstPartFrames_ = 0, maxChunk_ = 0;
  // Where the current RIFF part and its movi list start.
  uint64_t partStart_ = 0, moviStart_ = 0, firstPartEnd_ = 0;
  int part_ = 0;
  std::vector<TIndexEntry> partIndex_;
  std::vector<TIndexEntry> legacyIndex_;  // the first part's frames, for idx1
  struct TSuperEntry {
    uint64_t offset;
    uint32_t size, duration;
  };
  std::vector<TSuperEntry> super_;
  std::vector<uint8_t> scratch_;
};

// The installed codecs by index: false past the last. "DIB " is not listed.
bool EnumCodec(uint32_t index, char* name, uint32_t nameSize, uint32_t* fourcc);

namespace testing {
// The size at which a RIFF part is closed and the next begun (default 1 GiB).
void SetPartLimit(uint64_t bytes);
}  // namespace testing

}  // namespace moviefile
