/*
 * Checks the program's message texts and the error-string function. A table generated from the
 * text list lets one loop test every entry for length and termination, while a second test
 * compares chosen texts word for word. The last test covers how an error string is cut to fit its
 * buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "shell/qerr.h"
#include "shell/qmsg.h"

namespace {

struct Entry {
  const char* name;
  const char* text;
  size_t size;
};

// The include expands each QMSG line into one entry. sizeof gives the text length plus one only
// because the texts are arrays; with pointers it would give the pointer size.
const Entry kAll[] = {
#define QMSG(name, literal) {#name, qmsg::name, sizeof(qmsg::name)},
#include "shell/qmsg_texts.inc"
#undef QMSG
};

}  // namespace

TEST(QMsg, EveryTextIsWholeTerminatedAndOfAllowedLength) {
  // The constant and the generated table are checked separately, so adding or removing a text
  // means changing the number in both lines.
  EXPECT_EQ(qmsg::Count, 1579u);
  EXPECT_EQ(sizeof(kAll) / sizeof(kAll[0]), 1579u);
  std::set<std::string> names;
  for (const Entry& e : kAll) {
    SCOPED_TRACE(e.name);
    // insert reports false for a name already in the set, which exposes a duplicate.
    EXPECT_TRUE(names.insert(e.name).second);
    // The array is its text and one NUL, so HIGH (size - 1) is the length.
    EXPECT_EQ(strlen(e.text), e.size - 1);
    EXPECT_GE(e.size - 1, 2u);
    EXPECT_LE(e.size - 1, 400u);
  }
}

TEST(QMsg, QuotedTextsStandAsTheyAre) {
  const struct {
    const char* text;
    uint32_t high;
    const char* expected;
  } cases[] = {
      {qmsg::CannotOpenFile, qmsg::High(qmsg::CannotOpenFile), "Cannot open file"},
      {qmsg::CannotCreateFile, qmsg::High(qmsg::CannotCreateFile), "Cannot create file"},
      {qmsg::WrongPaletteFile, qmsg::High(qmsg::WrongPaletteFile), "Corrupted palette file"},
      {qmsg::QPFFiles, qmsg::High(qmsg::QPFFiles), "TAVO Palette Files (*.qpf)"},
      {qmsg::TitleError, qmsg::High(qmsg::TitleError), "Error"},
      {qmsg::TitleWarning, qmsg::High(qmsg::TitleWarning), "Warning"},
      {qmsg::TitleInfo, qmsg::High(qmsg::TitleInfo), "Info"},
      {qmsg::UnsavedPixels1, qmsg::High(qmsg::UnsavedPixels1), "Closing TAVO will destroy images,"},
      {qmsg::UnsavedPixels2, qmsg::High(qmsg::UnsavedPixels2), "which are not saved on disk."},
      {qmsg::UnsavedPixels3, qmsg::High(qmsg::UnsavedPixels3), "Do you want to close TAVO anyway?"},
      {qmsg::FindWindowTitle, qmsg::High(qmsg::FindWindowTitle), "Find"},
      {qmsg::NewTAVOVerionAvailable, qmsg::High(qmsg::NewTAVOVerionAvailable),
       "New version of TAVO is available"},
      {qmsg::SyncTime1, qmsg::High(qmsg::SyncTime1), "TAVO must be run with administrative priviledges"},
      {qmsg::QFDFiles, qmsg::High(qmsg::QFDFiles), "TAVO (Photometry) Field Description files (*.qfd)"},
      {qmsg::WebServerWindowTitle, qmsg::High(qmsg::WebServerWindowTitle), "TAVO Web Server"},
  };
  for (const auto& c : cases) {
    // Takes exactly High characters, so a High that is too large would bring the NUL into the
    // string and fail the comparison.
    EXPECT_EQ(std::string(c.text, c.high), c.expected);
    EXPECT_EQ(c.high, strlen(c.expected));
  }
  EXPECT_EQ(qmsg::High(qmsg::CannotOpenFile), 16u);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(std::string(qmsg::DownloadVersion).rfind(" is available at\r\n", 0), 0u);
}

TEST(QErr, GivesTheCodeAndTheOneTextCutToHigh) {
  // high is the buffer's last index, and the NUL must fit within it. With high 10, ten characters
  // remain, "5: Error n", and the NUL goes to index 10; with high 0 there is room for the NUL
  // alone.
  const struct {
    uint32_t code, high;
    const char* expected;
  } cases[] = {
      {5, 255, "5: Error not determined"},
      {5, 10, "5: Error n"},
      {0, 255, "0: Error not determined"},
      {4294967295u, 255, "4294967295: Error not determined"},
      {123, 0, ""},
      {123, 3, "123"},
  };
  for (const auto& c : cases) {
    char buffer[300];
    // The fill makes a stray write visible: the byte just after index high must still be 'x'.
    memset(buffer, 'x', sizeof(buffer));
    qerr::GetErrorString(c.code, c.high, buffer);
    EXPECT_STREQ(buffer, c.expected) << c.code << " " << c.high;
    EXPECT_EQ(buffer[c.high + 1], 'x') << "wrote past the buffer";
  }
  // A null buffer must be accepted; returning without a crash is the whole check.
  qerr::GetErrorString(1, 10, nullptr);
}
