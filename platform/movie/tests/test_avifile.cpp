/*
 * Feeds synthetic bitmaps to moviefile::CAVIFile and lets outside readers judge the AVI it writes:
 * ffprobe, ffmpeg and a Python script. MakeDib gives each frame in two forms, the DIB handed to
 * AddFrame and the RGB picture a reader should get back from it. The parameterised test takes one
 * file through Init, CreateFileA, the stream settings, five AddFrame calls, CloseFile and Done,
 * and reads it only after the close. The plain test covers refusals, a file without frames and the
 * codec list. The part limit is set by a free function, not on the file object, so the fixture
 * puts it back after each case.
 */
#include "moviefile/avifile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

using testsupport::Quote;
// Without a status pointer the caller can judge the command by its output alone.
std::string Sh(const std::string& command, int* status = nullptr) {
  return testsupport::Run(command, status);
}

// The path is built from __FILE__, so the script has to stay in the folder of this source.
const std::string kChecker = testsupport::SourceFolder(__FILE__) + "/check_avi.py";

// A packed bottom-up DIB; the picture (top-down RGB) it shows goes to rgb.
std::vector<uint8_t> MakeDib(int w, int h, int bits, int frame, std::vector<uint8_t>* rgb) {
  // An 8-bit DIB carries the full table of 256 colours. The colour count in its header stays 0,
  // which stands for just that.
  uint32_t colors = bits == 8 ? 256 : 0;
  // Rows are padded to a multiple of 4 bytes: 61 pixels of 24 bits are 1464 bits, which gives 46
  // words or 184 bytes, one more than the 183 used.
  uint32_t stride = ((uint32_t(w) * bits + 31) / 32) * 4;
  std::vector<uint8_t> dib(40 + 4 * colors + size_t(stride) * h, 0);
  // The height is positive, which marks the rows as bottom-up.
  uint32_t v32[] = {40, uint32_t(w), uint32_t(h)};
  memcpy(dib.data(), v32, 12);
  uint16_t planes = 1, bc = uint16_t(bits);
  memcpy(&dib[12], &planes, 2);
  memcpy(&dib[14], &bc, 2);
  for (uint32_t i = 0; i < colors; i++) {  // a false-colour map, not a grey ramp
    dib[40 + 4 * i] = uint8_t(255 - i);  // blue
    dib[40 + 4 * i + 1] = uint8_t(i);
    dib[40 + 4 * i + 2] = uint8_t(i / 2 + 64);
  }
  rgb->assign(size_t(w) * h * 3, 0);
  uint8_t* bitsPtr = dib.data() + 40 + 4 * colors;
  for (int y = 0; y < h; y++) {
    uint8_t* row = bitsPtr + size_t(h - 1 - y) * stride;  // top row last
    for (int x = 0; x < w; x++) {
      // Gradients and a star that moves from frame to frame, as a sky looks.
      double d2 = std::pow(x - 10.0 - 8 * frame, 2) + std::pow(y - 12.0, 2);
      // Up to frame 4 base is at most 126 + 63 + 40 = 229, so b cannot fall below 26. Only r, with
      // up to 120 added for the star, needs the clamp.
      int base = x * 127 / w + y * 64 / h + frame * 10;
      int r = std::min(255, base + int(120 * std::exp(-d2 / 8))), g = y * 255 / h, b = 255 - base;
      uint8_t* out = &(*rgb)[(size_t(y) * w + x) * 3];
      if (bits == 8) {
        // The red value serves as palette index, and the expected picture takes the colour behind
        // it: index 100 shows as red 114, green 100, blue 155.
        uint8_t i = uint8_t(r);
        row[x] = i;
        out[0] = dib[40 + 4 * i + 2];
        out[1] = dib[40 + 4 * i + 1];
        out[2] = dib[40 + 4 * i];
      } else {
        int px = bits / 8;
        // DIB pixels are stored blue first. With 32 bits the fourth byte keeps its 0.
        row[x * px] = uint8_t(b);
        row[x * px + 1] = uint8_t(g);
        row[x * px + 2] = uint8_t(r);
        out[0] = uint8_t(r);
        out[1] = uint8_t(g);
        out[2] = uint8_t(b);
      }
    }
  }
  return dib;
}

struct StreamCase {
  const char* name;
  uint32_t handler;
  int bits;
  int width, height;  // odd widths pad the rows
  uint64_t partLimit;  // small: several OpenDML parts
};

class AviStream : public ::testing::TestWithParam<StreamCase> {
 protected:
  // Runs even when an ASSERT leaves the test body early, so a small limit cannot reach the next
  // test.
  void TearDown() override { moviefile::testing::SetPartLimit(uint64_t(1) << 30); }
};

TEST_P(AviStream, FfprobeAndOpenCvReadEveryFrame) {
  const StreamCase& c = GetParam();
  moviefile::testing::SetPartLimit(c.partLimit);
  testsupport::CTempFolder tmp;
  std::string avi = tmp.File("stream.avi");
  moviefile::CAVIFile file;
  file.Init();
  ASSERT_TRUE(file.CreateFileA(avi.c_str()));
  file.StreamInfo.fccHandler = c.handler;
  file.StreamInfo.dwQuality = 100 * 90;
  // Rate over scale is the frame rate: 10000 / 1000 = 10, checked below as "10/1" by ffprobe and
  // "fps 10.000" by the script.
  file.StreamInfo.dwScale = 1000;
  file.StreamInfo.dwRate = 10000;
  file.KeyFrameEvery = -1;
  file.BytesPerSecond = -1;
  std::string frames;
  for (int i = 0; i < 5; i++) {
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> dib = MakeDib(c.width, c.height, c.bits, i, &rgb);
    ASSERT_EQ(file.AddFrame(dib.data()), moviefile::errNone);
    std::string name = tmp.File("f" + std::to_string(i) + ".rgb");
    ASSERT_TRUE(testsupport::WriteFile(name, std::string(rgb.begin(), rgb.end())));
    frames += " " + Quote(name);
  }
  ASSERT_EQ(file.CloseFile(), moviefile::errNone);
  file.Done();

  int status = 0;
  // With -count_frames ffprobe decodes the stream, so nb_read_frames is what could be read, not a
  // number taken from the file's header.
  std::string probe = Sh("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                          "stream=codec_name,width,height,r_frame_rate,nb_read_frames "
                          "-of default=noprint_wrappers=1 " + Quote(avi) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << probe;
  EXPECT_NE(probe.find(c.handler == moviefile::kHandlerMJPG ? "codec_name=mjpeg" : "codec_name=rawvideo"),
            std::string::npos) << probe;
  EXPECT_NE(probe.find("width=" + std::to_string(c.width)), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=" + std::to_string(c.height)), std::string::npos) << probe;
  EXPECT_NE(probe.find("r_frame_rate=10/1"), std::string::npos) << probe;
  EXPECT_NE(probe.find("nb_read_frames=5"), std::string::npos) << probe;
  // Decodes the whole file and discards the pictures. At this log level any output is a complaint,
  // so the text must be empty.
  std::string errs = Sh("ffmpeg -v error -i " + Quote(avi) + " -f null - 2>&1");
  EXPECT_EQ(errs, "");

  // Uncompressed frames must come back unchanged. JPEG loses detail, so those frames need only
  // reach a value of 35.
  bool exact = c.handler == moviefile::kHandlerDIB;
  std::string out = Sh("/usr/bin/python3 " + Quote(kChecker) + " " + Quote(avi) + " " +
                        std::to_string(c.width) + " " + std::to_string(c.height) +
                        (exact ? " exact" : " psnr") + frames + " 2>&1");
  std::vector<std::string> lines;
  // Takes only lines that end in a newline; a tail without one is dropped.
  for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(out.substr(at, nl - at));
  // One line for the rate, five for the frames and the closing "end". A fatal check, since the
  // code below indexes up to lines[6].
  ASSERT_EQ(lines.size(), 7u) << out;
  EXPECT_EQ(lines[0], "fps 10.000");
  for (int i = 1; i <= 5; i++) {
    if (exact)
      EXPECT_EQ(lines[i], "equal") << "frame " << i;
    else
      EXPECT_GE(std::stod(lines[i]), 35.0) << "frame " << i;
  }
  EXPECT_EQ(lines[6], "end");
}

// A dib24 frame takes 184 * 40 = 7360 bytes, so a limit of 20000 has room for two (14720) but not
// for three (22080). The case names become part of the test names: they must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Streams, AviStream,
    ::testing::Values(StreamCase{"dib24", moviefile::kHandlerDIB, 24, 61, 40, uint64_t(1) << 30},
                      StreamCase{"dib8", moviefile::kHandlerDIB, 8, 64, 40, uint64_t(1) << 30},
                      StreamCase{"dib32", moviefile::kHandlerDIB, 32, 48, 32, uint64_t(1) << 30},
                      StreamCase{"mjpg24", moviefile::kHandlerMJPG, 24, 61, 40, uint64_t(1) << 30},
                      StreamCase{"mjpg8", moviefile::kHandlerMJPG, 8, 64, 40, uint64_t(1) << 30},
                      // Two frames per RIFF part: the OpenDML path past the first part.
                      StreamCase{"dib24_parts", moviefile::kHandlerDIB, 24, 61, 40, 20000},
                      StreamCase{"mjpg_parts", moviefile::kHandlerMJPG, 24, 61, 40, 2000}),
    [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

// One object goes through a failed create, a file with refused frames and a file with none, so
// each stage also shows that the one before left it usable.
TEST(AviFile, UncreatableFileAndRejectedFrames) {
  testsupport::CTempFolder tmp;
  moviefile::CAVIFile file;
  file.Init();
  EXPECT_FALSE(file.CreateFileA(tmp.File("no/such/folder/x.avi").c_str()));
  EXPECT_EQ(file.ErrorText(), "Cannot create file");
  std::vector<uint8_t> rgb;
  std::vector<uint8_t> dib = MakeDib(16, 8, 24, 0, &rgb);
  EXPECT_EQ(file.AddFrame(dib.data()), moviefile::errNotOpen);

  // A frame of another size is refused; the next good one is still taken.
  std::string avi = tmp.File("x.avi");
  ASSERT_TRUE(file.CreateFileA(avi.c_str()));
  EXPECT_EQ(file.AddFrame(dib.data()), moviefile::errNone);
  // Same depth and height, but 8 pixels wide where the first accepted frame had 16.
  std::vector<uint8_t> other = MakeDib(8, 8, 24, 0, &rgb);
  EXPECT_EQ(file.AddFrame(other.data()), moviefile::errFormat);
  std::vector<uint8_t> bad = dib;
  // Byte 14 is the low byte of the bit count; the high byte is already 0.
  bad[14] = 16;  // 16-bit bitmaps are not taken
  EXPECT_EQ(file.AddFrame(bad.data()), moviefile::errFormat);
  EXPECT_EQ(file.AddFrame(dib.data()), moviefile::errNone);
  EXPECT_EQ(file.CloseFile(), moviefile::errNone);
  // Four frames were offered and two refused; the count, read after the close, holds only those
  // accepted.
  EXPECT_EQ(file.FrameCount(), 2u);
  EXPECT_NE(Sh("ffprobe -v error -count_frames -show_entries stream=nb_read_frames " + Quote(avi))
                .find("nb_read_frames=2"), std::string::npos);

  // Closed without a frame: still a file the tools open.
  ASSERT_TRUE(file.CreateFileA(avi.c_str()));
  EXPECT_EQ(file.CloseFile(), moviefile::errNone);
  int status = 0;
  Sh("ffprobe -v error " + Quote(avi) + " 2>&1", &status);
  EXPECT_EQ(status, 0);

  char name[128];
  uint32_t fourcc = 0;
  ASSERT_TRUE(moviefile::EnumCodec(0, name, sizeof name, &fourcc));
  EXPECT_EQ(fourcc, moviefile::kHandlerMJPG);
  // The list ends after index 0: MJPG is its one entry, and the uncompressed format is not listed.
  EXPECT_FALSE(moviefile::EnumCodec(1, name, sizeof name, &fourcc));
}

}  // namespace
