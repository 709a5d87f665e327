// The file: RIFF "AVI " { LIST hdrl { avih, LIST strl { strh, strf, indx },
// LIST odml { dmlh } }, LIST movi { 00dc ..., ix00 }, idx1 }, then for every
// further GiB RIFF "AVIX" { LIST movi { 00dc ..., ix00 } }. The headers are
// written with the first frame and written again, complete, on closing.
#include "moviefile/avifile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>

namespace moviefile {
namespace {

// Records packed bitmaps as an AVI file, raw or JPEG-compressed. CreateFileA opens the file and
// resets the state; the first AddFrame fixes the format, writes provisional headers and opens the
// first part. Each frame is parsed, encoded if needed and appended at end_, and its position is
// remembered in partIndex_. When a part would outgrow the limit, EndPart writes its indexes and
// BeginPart opens the next. CloseFile ends the last part and rewrites the headers, which by then
// have their final counts and sizes.
uint64_t gPartLimit = uint64_t(1) << 30;
// Slots reserved in the header for the super index, one per part. Raising it lengthens the header
// block by 16 bytes a slot.
constexpr uint32_t kSuperEntries = 256;
constexpr uint32_t kDmlhSize = 248;
// Serves twice: as the has-index flag in avih and as the key-frame flag of each idx1 entry, which
// share this value.
constexpr uint32_t kKeyFrame = 0x10;

// A view into the caller's packed bitmap: palette and bits point into that memory and own nothing,
// so the bitmap must outlive it.
struct TDib {
  int32_t width, height;
  uint16_t bitCount;
  uint32_t colors;  // colour-table entries
  const uint8_t* palette;
  const uint8_t* bits;
  uint32_t stride;
  uint32_t header;  // bytes before the bits
};

// memcpy allows a field at an unaligned address. Bytes are taken in host order, which matches the
// file format on little-endian machines.
uint32_t Rd32(const uint8_t* p) { uint32_t v; memcpy(&v, p, 4); return v; }
uint16_t Rd16(const uint8_t* p) { uint16_t v; memcpy(&v, p, 2); return v; }

// Checks the header and works out where the colour table and rows lie. No length is passed, so the
// caller must supply the complete header, table and rows.
bool ParseDib(const void* packed, TDib* d) {
  if (!packed) return false;
  const uint8_t* p = static_cast<const uint8_t*>(packed);
  uint32_t size = Rd32(p);
  d->width = int32_t(Rd32(p + 4));
  d->height = int32_t(Rd32(p + 8));
  d->bitCount = Rd16(p + 14);
  uint32_t compression = Rd32(p + 16);
  uint32_t clrUsed = Rd32(p + 32);
  // Only positive heights pass, so top-down bitmaps, which have a negative height, are refused;
  // EncodeJpeg relies on bottom-up rows.
  if (size != 40 || Rd16(p + 12) != 1 || d->width <= 0 || d->height <= 0 ||
      d->width > 32768 || d->height > 32768)
    return false;
  if (d->bitCount == 8) {
    if (compression != 0 || clrUsed > 256) return false;
    // A count of zero means the full table of 256, which puts the bits at 40 + 1024 = 1064.
    d->colors = clrUsed ? clrUsed : 256;
  } else if (d->bitCount == 24 || d->bitCount == 32) {
    if (compression != 0) return false;
    d->colors = 0;
  } else {
    return false;
  }
  d->palette = p + 40;
  d->header = 40 + 4 * d->colors;
  d->bits = p + d->header;
  // Rounds the row up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
  // words, so 16 bytes.
  d->stride = ((uint32_t(d->width) * d->bitCount + 31) / 32) * 4;
  return true;
}

void Put32(std::vector<uint8_t>& v, uint32_t x) {
  uint8_t b[4];
  memcpy(b, &x, 4);
  v.insert(v.end(), b, b + 4);
}
void Put16(std::vector<uint8_t>& v, uint16_t x) {
  uint8_t b[2];
  memcpy(b, &x, 2);
  v.insert(v.end(), b, b + 2);
}
void Put64(std::vector<uint8_t>& v, uint64_t x) {
  Put32(v, uint32_t(x));
  Put32(v, uint32_t(x >> 32));
}
void PutTag(std::vector<uint8_t>& v, const char* tag) { v.insert(v.end(), tag, tag + 4); }
// Overwrites in place and does not grow v, so at + 4 must not pass its end.
void Patch32(std::vector<uint8_t>& v, size_t at, uint32_t x) { memcpy(&v[at], &x, 4); }

// pub has to stay the first member: JpegErrorExit casts the library's pointer to it back to the
// whole JpegErr.
struct JpegErr {
  jpeg_error_mgr pub;
  jmp_buf jump;
};
// libjpeg requires that this handler not return, and its default one ends the process; the jump
// makes EncodeJpeg return false instead.
void JpegErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegErr*>(cinfo->err)->jump, 1); }
void JpegOutput(j_common_ptr) {}

// The bitmap as one baseline JPEG in out; false on a library error.
bool EncodeJpeg(const TDib& d, int quality, std::vector<uint8_t>& out) {
  jpeg_compress_struct cinfo;
  JpegErr jerr;
  // Zeroed so that jpeg_destroy_compress in the error branch finds a null memory manager if
  // creation itself fails.
  memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&jerr.pub);
  jerr.pub.error_exit = JpegErrorExit;
  jerr.pub.output_message = JpegOutput;
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  std::vector<uint8_t> row;
  // Has to come before the first library call that can fail, because JpegErrorExit jumps back
  // here.
  if (setjmp(jerr.jump)) {
    jpeg_destroy_compress(&cinfo);
    free(mem);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &mem, &memSize);
  cinfo.image_width = JDIMENSION(d.width);
  cinfo.image_height = JDIMENSION(d.height);
  cinfo.input_components = d.bitCount == 32 ? 4 : 3;
  // Bitmaps store blue first, so the libjpeg-turbo BGR layouts take 24- and 32-bit rows without
  // conversion, ignoring the fourth byte of the latter. 8-bit rows are expanded to BGR below.
  cinfo.in_color_space = d.bitCount == 32 ? JCS_EXT_BGRX : JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  if (d.bitCount == 8) row.resize(size_t(d.width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    // Bottom-up rows: the top row of the picture is the last in memory.
    const uint8_t* src = d.bits + size_t(d.height - 1 - int32_t(cinfo.next_scanline)) * d.stride;
    JSAMPROW line = const_cast<JSAMPROW>(src);
    if (d.bitCount == 8) {
      for (int32_t x = 0; x < d.width; x++) {
        // A pixel beyond the colour table takes entry 0: with 16 colours, value 200 becomes 0, so
        // the copy stays inside the table.
        uint32_t i = src[x] < d.colors ? src[x] : 0;
        memcpy(&row[size_t(x) * 3], d.palette + 4 * i, 3);
      }
      line = row.data();
    }
    jpeg_write_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_compress(&cinfo);
  // Copied out first, since mem was allocated by the library's memory destination and is freed
  // here.
  out.assign(mem, mem + memSize);
  jpeg_destroy_compress(&cinfo);
  free(mem);
  return true;
}

}  // namespace

namespace testing {
// Applies to the whole process, including files already open. A tiny limit gives each frame a part
// of its own, as AddFrame does not split before a part's first frame.
void SetPartLimit(uint64_t bytes) { gPartLimit = bytes; }
}  // namespace testing

// Finishes an open file but drops the result; call CloseFile to learn whether the recording was
// written.
CAVIFile::~CAVIFile() { Done(); }

// Closes first, because closing writes StreamInfo into the headers; resetting it earlier would
// record the defaults.
void CAVIFile::Init() {
  Done();
  StreamInfo = TStreamInfo();
  KeyFrameEvery = -1;
  BytesPerSecond = -1;
}

void CAVIFile::Done() {
  if (fd_ >= 0) CloseFile();
}

// Finishes any file still open, then clears the per-file state. StreamInfo is left alone, so
// settings made before this call hold for the new file.
bool CAVIFile::CreateFileA(const char* path) {
  Done();
  error_.clear();
  failed_ = false;
  fd_ = path ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666) : -1;
  if (fd_ < 0) {
    error_ = "Cannot create file";
    return false;
  }
  path_ = path;
  end_ = 0;
  width_ = height_ = 0;
  bitCount_ = 0;
  // An empty format_ marks that no frame has been accepted yet; AddFrame and CloseFile both test
  // it.
  format_.clear();
  frames_ = firstPartFrames_ = maxChunk_ = 0;
  partStart_ = moviStart_ = firstPartEnd_ = 0;
  part_ = 0;
  partIndex_.clear();
  legacyIndex_.clear();
  super_.clear();
  return true;
}

// Only a write error sets failed_, which blocks further frames. After errFormat or errFull the
// file can still be closed properly.
int CAVIFile::Fail(int error, const char* text) {
  error_ = text;
  if (error == errWrite) failed_ = true;
  return error;
}

// Loops because pwrite may write less than asked or be interrupted by a signal. It leaves end_
// alone, so it suits patching sizes in earlier data.
bool CAVIFile::WriteAt(uint64_t pos, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size) {
    ssize_t n = pwrite(fd_, p, size, off_t(pos));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    pos += uint64_t(n);
    size -= size_t(n);
  }
  return true;
}

bool CAVIFile::Append(const void* data, size_t size) {
  if (!WriteAt(end_, data, size)) return false;
  // Moves only after a complete write, so a failed append leaves end_ where it was.
  end_ += size;
  return true;
}

// The whole header block, of the same size every time it is written.
bool CAVIFile::WriteHeaders() {
  std::vector<uint8_t> h;
  // Microseconds per frame: scale 1000 and rate 10000 give 100000, which is 10 frames a second.
  // The product is taken in 64 bits, and a zero rate yields 0.
  uint32_t usPerFrame = StreamInfo.dwRate
      ? uint32_t(uint64_t(1000000) * StreamInfo.dwScale / StreamInfo.dwRate) : 0;
  PutTag(h, "RIFF");
  Put32(h, 0);  // patched below
  PutTag(h, "AVI ");
  PutTag(h, "LIST");
  size_t hdrlSize = h.size();
  Put32(h, 0);
  PutTag(h, "hdrl");
  PutTag(h, "avih");
  Put32(h, 56);
  Put32(h, usPerFrame);
  Put32(h, 0);                 // max bytes per second
  Put32(h, 0);                 // padding granularity
  Put32(h, kKeyFrame);         // has an idx1 index
  Put32(h, firstPartFrames_);  // frames of the first RIFF part
  Put32(h, 0);
  Put32(h, 1);  // streams
  Put32(h, maxChunk_);
  Put32(h, uint32_t(width_));
  Put32(h, uint32_t(height_));
  for (int i = 0; i < 4; i++) Put32(h, 0);
  PutTag(h, "LIST");
  size_t strlSize = h.size();
  Put32(h, 0);
  PutTag(h, "strl");
  PutTag(h, "strh");
  Put32(h, 56);
  PutTag(h, "vids");
  Put32(h, StreamInfo.fccHandler);
  Put32(h, 0);  // flags
  Put16(h, 0);  // priority
  Put16(h, 0);  // language
  Put32(h, 0);  // initial frames
  Put32(h, StreamInfo.dwScale);
  Put32(h, StreamInfo.dwRate);
  Put32(h, 0);  // start
  Put32(h, frames_);
  Put32(h, maxChunk_);
  Put32(h, StreamInfo.dwQuality);
  Put32(h, 0);  // sample size: frames vary
  Put16(h, 0);
  Put16(h, 0);
  Put16(h, uint16_t(width_));
  Put16(h, uint16_t(height_));
  PutTag(h, "strf");
  Put32(h, uint32_t(format_.size()));
  h.insert(h.end(), format_.begin(), format_.end());
  // OpenDML super index: one entry per RIFF part's ix00.
  PutTag(h, "indx");
  Put32(h, 24 + 16 * kSuperEntries);
  Put16(h, 4);  // longs per entry
  h.push_back(0);
  h.push_back(0);  // index of indexes
  Put32(h, uint32_t(super_.size()));
  PutTag(h, "00dc");
  for (int i = 0; i < 3; i++) Put32(h, 0);
  // Unused slots are written as zeros, so that the rewrite on closing has the same length and does
  // not run into the movi list behind it.
  for (uint32_t i = 0; i < kSuperEntries; i++) {
    TSuperEntry e = i < super_.size() ? super_[i] : TSuperEntry{0, 0, 0};
    Put64(h, e.offset);
    Put32(h, e.size);
    Put32(h, e.duration);
  }
  Patch32(h, strlSize, uint32_t(h.size() - strlSize - 4));
  PutTag(h, "LIST");
  Put32(h, 4 + 8 + kDmlhSize);
  PutTag(h, "odml");
  PutTag(h, "dmlh");
  Put32(h, kDmlhSize);
  Put32(h, frames_);
  h.resize(h.size() + kDmlhSize - 4, 0);
  Patch32(h, hdrlSize, uint32_t(h.size() - hdrlSize - 4));
  // Stays 0 until EndPart has closed the first part. A RIFF size leaves out its own 8-byte tag and
  // size.
  Patch32(h, 4, firstPartEnd_ ? uint32_t(firstPartEnd_ - 8) : 0);
  if (!WriteAt(0, h.data(), h.size())) return false;
  // Only the first write moves the end past the headers; on closing, end_ already lies behind the
  // frames and must stay there.
  if (end_ < h.size()) end_ = h.size();
  return true;
}

bool CAVIFile::BeginPart() {
  std::vector<uint8_t> h;
  // The first part gets no RIFF header here, as WriteHeaders has already written it at offset 0,
  // where partStart_ still points.
  if (part_ > 0) {
    partStart_ = end_;
    PutTag(h, "RIFF");
    Put32(h, 0);
    PutTag(h, "AVIX");
  }
  moviStart_ = end_ + h.size();
  PutTag(h, "LIST");
  Put32(h, 0);
  PutTag(h, "movi");
  partIndex_.clear();
  return Append(h.data(), h.size());
}

// Closes the movi list and the RIFF part with their indexes.
bool CAVIFile::EndPart() {
  std::vector<uint8_t> ix;
  PutTag(ix, "ix00");
  Put32(ix, uint32_t(24 + 8 * partIndex_.size()));
  Put16(ix, 2);  // longs per entry
  ix.push_back(0);
  ix.push_back(1);  // index of chunks
  Put32(ix, uint32_t(partIndex_.size()));
  PutTag(ix, "00dc");
  Put64(ix, partStart_);
  Put32(ix, 0);
  for (const TIndexEntry& e : partIndex_) {
    Put32(ix, uint32_t(e.offset - partStart_));
    Put32(ix, e.size);  // bit 31 clear: a key frame
  }
  // Recorded before the append, while end_ is still the offset of the ix00 chunk.
  super_.push_back({end_, uint32_t(ix.size()), uint32_t(partIndex_.size())});
  if (!Append(ix.data(), ix.size())) return false;
  uint32_t moviSize = uint32_t(end_ - moviStart_ - 8);
  if (!WriteAt(moviStart_ + 4, &moviSize, 4)) return false;
  if (part_ == 0) {
    std::vector<uint8_t> idx;
    PutTag(idx, "idx1");
    Put32(idx, uint32_t(16 * legacyIndex_.size()));
    for (const TIndexEntry& e : legacyIndex_) {
      PutTag(idx, "00dc");
      Put32(idx, kKeyFrame);
      // Old-style offsets count from the movi tag to the chunk header. The first frame's data lies
      // at moviStart_ + 20, so its entry is 20 - 8 - 8 = 4.
      Put32(idx, uint32_t(e.offset - 8 - (moviStart_ + 8)));
      Put32(idx, e.size);
    }
    if (!Append(idx.data(), idx.size())) return false;
    // Taken after idx1, which lies outside the movi list but inside the first RIFF part.
    firstPartEnd_ = end_;
    firstPartFrames_ = frames_;
    legacyIndex_.clear();
  } else {
    uint32_t riffSize = uint32_t(end_ - partStart_ - 8);
    if (!WriteAt(partStart_ + 4, &riffSize, 4)) return false;
  }
  part_++;
  return true;
}

int CAVIFile::AddFrame(const void* packedDib) {
  if (fd_ < 0) return Fail(errNotOpen, "No file open");
  if (failed_) return errWrite;
  TDib d;
  if (!ParseDib(packedDib, &d)) return Fail(errFormat, "Bitmap format not supported");
  bool mjpg = StreamInfo.fccHandler == kHandlerMJPG;
  if (format_.empty()) {
    if (!mjpg && StreamInfo.fccHandler != kHandlerDIB)
      return Fail(errFormat, "Codec not supported");
    width_ = d.width;
    height_ = d.height;
    bitCount_ = d.bitCount;
    std::vector<uint8_t> f(static_cast<const uint8_t*>(packedDib),
                           static_cast<const uint8_t*>(packedDib) + (mjpg ? 40 : d.header));
    if (mjpg) {
      // Writes four bytes and so also clears the low half of the compression field at 16; the
      // codec tag has to be set after it.
      Patch32(f, 14, 24);  // biPlanes 1, biBitCount 24
      f[12] = 1;
      f[13] = 0;
      Patch32(f, 16, kHandlerMJPG);
      Patch32(f, 20, uint32_t(d.width) * uint32_t(d.height) * 3);
      Patch32(f, 32, 0);
      Patch32(f, 36, 0);
    } else {
      Patch32(f, 20, d.stride * uint32_t(d.height));
      Patch32(f, 32, d.colors == 256 ? 0 : d.colors);
    }
    // Set before WriteHeaders, which copies it into the strf chunk.
    format_ = f;
    if (!WriteHeaders() || !BeginPart()) return Fail(errWrite, "Cannot write file");
  } else if (d.width != width_ || d.height != height_ || d.bitCount != bitCount_) {
    return Fail(errFormat, "Bitmap unlike the first frame");
  }
  const uint8_t* data = d.bits;
  size_t size = size_t(d.stride) * size_t(d.height);
  if (mjpg) {
    // 7500 becomes 75; anything below 100 would give 0 and is raised to 1.
    int quality = int(StreamInfo.dwQuality / 100);
    if (quality < 1) quality = 1;
    if (quality > 100) quality = 100;
    if (!EncodeJpeg(d, quality, scratch_)) return Fail(errFormat, "Bitmap format not supported");
    data = scratch_.data();
    size = scratch_.size();
  }
  uint64_t chunk = 8 + size + (size & 1);
  // Space the indexes will need with this frame included: 32 + 8 per frame for ix00, and in the
  // first part 8 + 16 per frame for idx1. The 100th frame there gives 832 + 1608 = 2440.
  uint64_t indexRoom = 32 + 8 * (partIndex_.size() + 1) + (part_ == 0 ? 16 * (frames_ + 1) + 8 : 0);
  if (!partIndex_.empty() && end_ - partStart_ + chunk + indexRoom > gPartLimit) {
    // The open part needs a slot too, so with 255 parts closed it is the last one and no further
    // part is begun.
    if (super_.size() + 1 >= kSuperEntries) return Fail(errFull, "File too large");
    if (!EndPart() || !BeginPart()) return Fail(errWrite, "Cannot write file");
  }
  uint8_t head[8];
  memcpy(head, "00dc", 4);
  uint32_t size32 = uint32_t(size);
  memcpy(head + 4, &size32, 4);
  static const uint8_t pad = 0;
  // Points at the frame data, past the 8-byte chunk header; ix00 uses it as it is.
  uint64_t at = end_ + 8;
  // Chunks start at even offsets, so odd data gets a pad byte that the stored size leaves out.
  if (!Append(head, 8) || !Append(data, size) || ((size & 1) && !Append(&pad, 1)))
    return Fail(errWrite, "Cannot write file");
  partIndex_.push_back({at, size32});
  if (part_ == 0) legacyIndex_.push_back({at, size32});
  frames_++;
  if (size32 > maxChunk_) maxChunk_ = size32;
  return errNone;
}

// Releases the descriptor even when an earlier write failed, so the object can be used for another
// file.
int CAVIFile::CloseFile() {
  if (fd_ < 0) return errNotOpen;
  bool ok = !failed_;
  if (ok && format_.empty()) {
    // No frame: an empty stream of 24-bit bitmaps.
    std::vector<uint8_t> f(40, 0);
    Patch32(f, 0, 40);
    f[12] = 1;
    f[14] = 24;
    if (StreamInfo.fccHandler == kHandlerMJPG) Patch32(f, 16, kHandlerMJPG);
    format_ = f;
    ok = WriteHeaders() && BeginPart();
  }
  // The order matters: EndPart fills in the super index, the first part's end and its frame count,
  // which WriteHeaders then stores. fsync comes last so that write errors reported late still
  // reach the caller.
  ok = ok && EndPart() && WriteHeaders() && fsync(fd_) == 0;
  if (close(fd_) != 0) ok = false;
  fd_ = -1;
  if (!ok) return Fail(errWrite, "Cannot write file");
  return errNone;
}

// Only index 0 exists, so a caller counts up until false. The name is cut to fit: a nameSize of 7
// yields "Motion". fourcc may be null.
bool EnumCodec(uint32_t index, char* name, uint32_t nameSize, uint32_t* fourcc) {
  if (index != 0 || !name || nameSize == 0) return false;
  snprintf(name, nameSize, "%s", "Motion JPEG");
  if (fourcc) *fourcc = kHandlerMJPG;
  return true;
}

}  // namespace moviefile
