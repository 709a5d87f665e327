// Typed text reading and writing over file handles.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sets/sets.h"
#include "runlib/FIO.h"
#include "testsupport/testsupport.h"
#include "win/error.h"
#include "win/file.h"

namespace {

// Drives the FIO text routines through real handles and compares values, success flags, positions
// and bytes. For reading, With writes a string to a fresh file and opens it at the start; for
// writing, Written runs a callback on a new file and returns the bytes it left. The separators,
// line end, padding and number format are global variables in FIO, so SetUp and TearDown both call
// InitModule to keep one test's changes out of the next.
class FioTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    FIO::InitModule();
  }
  void TearDown() override {
    // h_ holds the handle of the last With call only; Written closes its own.
    if (h_ != INVALID_HANDLE_VALUE) FIO::Close(h_);
    FIO::InitModule();
  }
  // A file holding content, opened for reading at 0.
  HANDLE With(const std::string& content) {
    // A test may call With many times, so the previous handle is closed first. A handle kept from
    // an earlier call is therefore dead after the next one.
    if (h_ != INVALID_HANDLE_VALUE) FIO::Close(h_);
    const std::string name = dir_ + "/f" + std::to_string(n_++);
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The string's size is used, so content with embedded NULs, such as UTF-16 text, reaches the
    // file whole.
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    h_ = FIO::OpenReadA(static_cast<uint32_t>(name.size()), name.c_str(), 1);
    EXPECT_NE(h_, INVALID_HANDLE_VALUE);
    return h_;
  }
  // What the writer puts into a new file.
  std::string Written(const std::function<void(HANDLE)>& writer) {
    const std::string name = dir_ + "/w" + std::to_string(n_++);
    const HANDLE h = FIO::CreateA(static_cast<uint32_t>(name.size()), name.c_str(), 0);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    writer(h);
    const uint64_t size = FIO::Size(h);
    std::string s(static_cast<size_t>(size), '\0');
    // The writer leaves the position behind its output, so go back to the start before reading.
    FIO::Seek(h, 0);
    // RdBin takes the highest index of the buffer, not its size: for 5 bytes it gets 4. An empty
    // file must skip the call, because 0 - 1 would wrap to the largest unsigned value.
    if (size) FIO::RdBin(h, static_cast<uint32_t>(size - 1), s.data(), static_cast<uint32_t>(size));
    FIO::Close(h);
    return s;
  }
  // Gives the raw bytes of the code units in the machine's own order, two for each unit, without
  // adding a mark.
  static std::string Utf16(const std::u16string& s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
  }

  // Must stay above dir_: members are initialised in order of declaration, and dir_ takes its path
  // from this one.
  testsupport::CTempFolder folder_{"fiotext"};
  std::string dir_ = folder_.Path();
  HANDLE h_ = INVALID_HANDLE_VALUE;
  // Numbers the files of With and Written alike, so names don't repeat within a test.
  int n_ = 0;
};

TEST_F(FioTextTest, TypedReaders) {
  struct Case {
    const char* content;
    // A double holds every 32-bit integer exactly, so one result type serves all the readers in
    // the table.
    std::function<double(HANDLE, BOOLEAN*)> read;
    double value;  // NAN: not compared
    bool ok;
  };
  auto i8 = [](HANDLE h, BOOLEAN* ok) { return double(FIO::RdInt8A(h, ok)); };
  auto i16 = [](HANDLE h, BOOLEAN* ok) { return double(FIO::RdInt16A(h, ok)); };
  auto i32 = [](HANDLE h, BOOLEAN* ok) { return double(FIO::RdInt32A(h, ok)); };
  auto c8 = [](HANDLE h, BOOLEAN* ok) { return double(FIO::RdCard8A(h, ok)); };
  auto c16 = [](HANDLE h, BOOLEAN* ok) { return double(FIO::RdCard16A(h, ok)); };
  auto c32 = [](HANDLE h, BOOLEAN* ok) { return double(FIO::RdCard32A(h, ok)); };
  auto x8 = [](HANDLE h, BOOLEAN* ok) { return double(FIO::RdHex8A(h, ok)); };
  auto x32 = [](HANDLE h, BOOLEAN* ok) { return double(FIO::RdHex32A(h, ok)); };
  auto r32 = [](HANDLE h, BOOLEAN* ok) { return double(FIO::RdRealA(h, ok)); };
  auto r64 = [](HANDLE h, BOOLEAN* ok) { return FIO::RdLngRealA(h, ok); };
  auto b = [](HANDLE h, BOOLEAN* ok) { return double(FIO::RdBoolA(h, ok)); };
  const Case cases[] = {
      {"12", i32, 12, true},
      {"-2147483648", i32, -2147483648.0, true},
      {"200", i8, NAN, false},
      {"-128", i8, -128, true},
      {"32768", i16, NAN, false},
      {"255", c8, 255, true},
      {"256", c8, NAN, false},
      {"65535", c16, 65535, true},
      {"-5", c32, NAN, false},
      {"4294967295", c32, 4294967295.0, true},
      {"ff", x8, 255, true},
      {"1FF", x8, NAN, false},
      {"DEADBEEF", x32, 3735928559.0, true},
      {"1.5E3", r64, 1500, true},
      {"-0.25", r32, -0.25, true},
      {"1e39", r32, NAN, false},
      {"1e39", r64, 1e39, true},
      {"TRUE", b, 1, true},
      {"FALSE", b, 0, true},
      {"true", b, 0, false},
      {"12x", i32, NAN, false},
      {"", i32, NAN, false},
      {"   \t\r\n", c8, NAN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // 2 is neither TRUE nor FALSE, so a reader that leaves the flag untouched fails the check.
    BOOLEAN ok = 2;
    const double v = c.read(With(c.content), &ok);
    EXPECT_EQ(ok, c.ok ? TRUE : FALSE);
    // NAN equals nothing, itself included, so such rows check the flag alone. The row "true" does
    // compare: it is refused and still yields 0.
    if (!std::isnan(c.value)) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST_F(FioTextTest, ItemsAcrossBlanksAndLineEnds) {
  HANDLE h = With("  7\r\n8");
  BOOLEAN ok1 = FALSE, ok2 = FALSE, ok3 = TRUE;
  EXPECT_EQ(FIO::RdCard8A(h, &ok1), 7);
  // The 8 is ended by the end of the file, not by a separator, and still counts as a good value.
  // Only the third read, which finds no characters, fails.
  EXPECT_EQ(FIO::RdCard8A(h, &ok2), 8);
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
  FIO::RdCard8A(h, &ok3);
  EXPECT_FALSE(ok3);

  // The literal is split because a hex escape takes every hex digit after it: "\x1Ae" would be
  // read as one number. Ctrl-Z separates items here and does not end the file.
  h = With("a\tbb  c\r\nd\x1A" "e");
  const char* items[] = {"a", "bb", "c", "d", "e", ""};
  for (const char* want : items) {
    char buf[16];
    // 15 is the highest index of buf, not its size. After the fifth item the file is used up and
    // the result is the empty string.
    FIO::RdItemA(h, 15, buf);
    EXPECT_STREQ(buf, want);
  }

  // An item longer than its buffer: the buffer fills without NUL and the
  // rest stays for the next call.
  h = With("abcdefg hi");
  char small[4];
  // Highest index 3 means four characters, "abcd", which leaves no room for a NUL; hence the
  // comparison by length below.
  FIO::RdItemA(h, 3, small);
  EXPECT_EQ(std::string(small, 4), "abcd");
  char rest[8];
  FIO::RdItemA(h, 7, rest);
  EXPECT_STREQ(rest, "efg");
}

TEST_F(FioTextTest, BytesFrom128UpCanBeSeparators) {
  // The set is a bit map of 32 bytes, one bit for each of the 256 character values. TearDown puts
  // the default set back.
  SetIncl(FIO::SeparatorsA, 0xA0, 32);
  SetIncl(FIO::SeparatorsA, 0xFF, 32);
  // Two 0xFF in a row make one gap, not an empty item between them. 0xE9 was not added to the set,
  // so it stays part of its item although it is above 127.
  HANDLE h = With("ab\xA0" "cd\xFF\xFF" "ef \xE9g");
  const char* items[] = {"ab", "cd", "ef", "\xE9g"};
  for (const char* want : items) {
    char buf[16];
    FIO::RdItemA(h, 15, buf);
    EXPECT_STREQ(buf, want);
  }
  BOOLEAN ok = FALSE;
  h = With("12\xA0" "34");
  EXPECT_EQ(FIO::RdInt32A(h, &ok), 12);
  EXPECT_TRUE(ok);
  EXPECT_EQ(FIO::RdInt32A(h, &ok), 34);
}

TEST_F(FioTextTest, OverlongNumberIsNoValue) {
  // 100 digits do not fit the 80-character item of a typed reader: the value
  // is refused as a whole and the next value is read intact.
  const std::string digits = std::string(99, '0') + "1";
  // The digits are 99 zeros and a 1, a value that would fit easily. The refusal thus comes from
  // the length and not from a numeric overflow.
  HANDLE h = With(digits + " 42");
  BOOLEAN ok = TRUE;
  FIO::RdInt32A(h, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(FIO::RdInt32A(h, &ok), 42);
  EXPECT_TRUE(ok);

  // Exactly 80 characters still fit the item; 81 do not.
  struct Case {
    size_t length;
    bool wide;
    bool ok;
  };
  for (const Case c : {Case{80, false, true}, Case{80, true, true}, Case{81, false, false},
                       Case{81, true, false}}) {
    SCOPED_TRACE(std::to_string(c.length) + (c.wide ? " wide" : ""));
    // For length 80 this is 78 zeros and "42", then a blank and the 7 that the second read must
    // find.
    const std::string item = std::string(c.length - 2, '0') + "42 7";
    h = With(c.wide ? Utf16(std::u16string(item.begin(), item.end())) : item);
    // Starts as the opposite of the expected flag, so the reader has to set it.
    ok = !c.ok;
    const int32_t v = c.wide ? FIO::RdInt32W(h, &ok) : FIO::RdInt32A(h, &ok);
    EXPECT_EQ(ok, c.ok ? TRUE : FALSE);
    if (c.ok) {
      EXPECT_EQ(v, 42);
    }
    // Whether the first item was taken or refused, it has been consumed to its end: the next read
    // starts at the 7, not at leftover digits.
    EXPECT_EQ(c.wide ? FIO::RdInt32W(h, &ok) : FIO::RdInt32A(h, &ok), 7);
    EXPECT_TRUE(ok);
  }
}

TEST_F(FioTextTest, Lines) {
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> lines;  // read with a buffer of 5 characters
  };
  const Case cases[] = {
      {"CR LF", "ab\r\ncd\r\n", {"ab", "cd"}},
      {"last line without LF", "ab\ncd", {"ab", "cd"}},
      {"Ctrl-Z ends the line", std::string("ab\x1A" "cd\n", 6), {"ab", "cd"}},
      {"empty lines", "\n\nx\n", {"", "", "x"}},
      {"over-long line", "abcdefg\nh\n", {"abcde", "fg", "h"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE h = With(c.content);
    for (const std::string& want : c.lines) {
      char buf[5];
      // The filler makes a missing NUL visible: a short line without one would come back with X
      // characters at its end.
      std::memset(buf, 'X', sizeof buf);
      FIO::RdStrA(h, 4, buf);
      // A line that fills the buffer has no NUL, so the search stops at 5. "abcdefg" comes back as
      // "abcde" and then "fg", and the line end after "fg" does not produce an extra empty line.
      EXPECT_EQ(std::string(buf, strnlen(buf, 5)), want);
    }
    EXPECT_TRUE(FIO::EndOfFile(h));
  }

  // A changed line end: LF no longer ends a line but is still skipped.
  FIO::EOLA = ';';
  // With ';' as line end the first line is "a", a skipped LF, and "b", giving "ab". The "c" is
  // ended by the end of the file.
  HANDLE h = With("a\nb;c");
  char buf[16];
  FIO::RdStrA(h, 15, buf);
  EXPECT_STREQ(buf, "ab");
  FIO::RdStrA(h, 15, buf);
  EXPECT_STREQ(buf, "c");
}

TEST_F(FioTextTest, UnicodeLinesAndItems) {
  HANDLE h = With(Utf16(u"\uFEFFab\r\n\u017Ed\n12 -7"));
  // The check also moves the position past the mark; otherwise the first line would begin with
  // U+FEFF.
  ASSERT_TRUE(FIO::IsUnicodeFile(h));
  WCHAR buf[16];
  FIO::RdStrW(h, 15, buf);
  EXPECT_EQ(std::u16string(buf), u"ab");
  FIO::RdStrW(h, 15, buf);
  EXPECT_EQ(std::u16string(buf), u"\u017Ed");
  BOOLEAN ok = FALSE;
  // Line and item readers share one file position, so the numbers are picked up right where the
  // second RdStrW stopped.
  EXPECT_EQ(FIO::RdInt32W(h, &ok), 12);
  EXPECT_TRUE(ok);
  EXPECT_EQ(FIO::RdInt16W(h, &ok), -7);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(FIO::EndOfFile(h));
}

TEST_F(FioTextTest, IsUnicodeFile) {
  struct Case {
    const char* what;
    std::string bytes;
    bool unicode;
    // Position after the check: 2 when a mark was consumed, 0 when there was none, even if the
    // text was recognised as Unicode without it.
    uint64_t pos;
  };
  const Case cases[] = {
      {"FF FE mark", std::string("\xFF\xFE" "A\0", 4), true, 2},
      {"FE FF (big-endian mark)", std::string("\xFE\xFF\0A", 4), false, 0},
      {"41 00", std::string("A\0B\0", 4), true, 0},
      {"ANSI", "AB", false, 0},
      {"one byte", "A", false, 0},
      {"empty", "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE h = With(c.bytes);
    EXPECT_EQ(FIO::IsUnicodeFile(h), c.unicode ? TRUE : FALSE);
    EXPECT_EQ(FIO::GetPos(h), c.pos);
  }
  HANDLE h = With(std::string("\xFF\xFE" "A\0", 4));
  FIO::IsUnicodeFile(h);
  EXPECT_EQ(FIO::RdCharW(h), u'A');
  EXPECT_EQ(FIO::RdCharW(h), 0);  // at the end
}

TEST_F(FioTextTest, TypedWriters) {
  struct Case {
    const char* what;
    std::function<void(HANDLE)> write;
    std::string bytes;
  };
  // The last argument of the number writers is a width: positive pads on the left, negative on the
  // right, and a longer value is written in full. The string writers take the highest index
  // instead, so 1 writes "ab", and they stop early at a NUL.
  const Case cases[] = {
      {"int width 5", [](HANDLE h) { FIO::WrInt32A(h, 42, 5); }, "   42"},
      {"int width -5", [](HANDLE h) { FIO::WrInt32A(h, 42, -5); }, "42   "},
      {"int width 1", [](HANDLE h) { FIO::WrInt32A(h, 42, 1); }, "42"},
      {"negative int8", [](HANDLE h) { FIO::WrInt8A(h, -128, 0); }, "-128"},
      {"too wide, not chopped", [](HANDLE h) { FIO::WrInt32A(h, 123456, 3); }, "123456"},
      {"hex 16", [](HANDLE h) { FIO::WrHex16A(h, 255, 0); }, "FF"},
      {"hex 32", [](HANDLE h) { FIO::WrHex32A(h, 0xDEADBEEF, -10); }, "DEADBEEF  "},
      {"card 32", [](HANDLE h) { FIO::WrCard32A(h, 4294967295u, 0); }, "4294967295"},
      {"bool", [](HANDLE h) { FIO::WrBoolA(h, TRUE, 6); }, "  TRUE"},
      {"bool false", [](HANDLE h) { FIO::WrBoolA(h, FALSE, 0); }, "FALSE"},
      {"fixed", [](HANDLE h) { FIO::WrFixLngRealA(h, 3.14159, 2, 0); }, "3.14"},
      {"fixed NaN writes nothing", [](HANDLE h) { FIO::WrFixRealA(h, NAN, 2, 5); }, ""},
      {"real", [](HANDLE h) { FIO::WrLngRealA(h, 12345.678, 6, 0); }, "1.23457E+4"},
      {"line end", [](HANDLE h) { FIO::WrLnA(h); }, "\r\n"},
      {"string", [](HANDLE h) { FIO::WrStrA(h, 9, "abc\0def"); }, "abc"},
      {"string without NUL", [](HANDLE h) { FIO::WrStrA(h, 1, "abc"); }, "ab"},
      {"repeat 200", [](HANDLE h) { FIO::WrCharRepA(h, '-', 200); }, std::string(200, '-')},
      {"repeat 0", [](HANDLE h) { FIO::WrCharRepA(h, '-', 0); }, ""},
      {"char", [](HANDLE h) { FIO::WrCharA(h, 'z'); }, "z"},
      {"wide line", [](HANDLE h) { FIO::WrStrW(h, 2, u"a\u017E"); FIO::WrLnW(h); },
       std::string("a\0\x7E\x01\r\0\n\0", 8)},
      {"wide int", [](HANDLE h) { FIO::WrInt32W(h, -7, 3); }, std::string(" \0-\0" "7\0", 6)},
      {"wide repeat", [](HANDLE h) { FIO::WrCharRepW(h, u'x', 170); }, Utf16(std::u16string(170, u'x'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Written(c.write), c.bytes);
  }
}

TEST_F(FioTextTest, Variables) {
  // With ChopOff set, a value wider than its field becomes question marks, as many as the width
  // and whatever its sign. Width 0 sets no limit, so the number appears in full.
  FIO::ChopOff = TRUE;
  EXPECT_EQ(Written([](HANDLE h) { FIO::WrInt32A(h, 123456, 3); }), "???");
  EXPECT_EQ(Written([](HANDLE h) { FIO::WrInt32A(h, 123456, -3); }), "???");
  EXPECT_EQ(Written([](HANDLE h) { FIO::WrInt32A(h, 123456, 0); }), "123456");
  FIO::ChopOff = FALSE;
  // The prefix character fills on the left and the suffix character on the right: 7 in width 3
  // gives "007", in width -3 "7..".
  FIO::PrefixCharA = '0';
  FIO::SuffixCharA = '.';
  EXPECT_EQ(Written([](HANDLE h) { FIO::WrInt32A(h, 7, 3); }), "007");
  EXPECT_EQ(Written([](HANDLE h) { FIO::WrInt32A(h, 7, -3); }), "7..");
  // Eng keeps the exponent a multiple of three: 12345.678 with six digits becomes 12.3457E+3 where
  // the default form is 1.23457E+4.
  FIO::Eng = TRUE;
  EXPECT_EQ(Written([](HANDLE h) { FIO::WrLngRealA(h, 12345.678, 6, 0); }), "12.3457E+3");
  // EOLA matters to the readers only; WrLnA goes on writing CR LF.
  FIO::EOLA = ';';
  EXPECT_EQ(Written([](HANDLE h) { FIO::WrLnA(h); }), "\r\n");
  FIO::InitModule();
  EXPECT_EQ(FIO::EOLA, '\n');
  EXPECT_EQ(FIO::PrefixCharA, ' ');
  EXPECT_FALSE(FIO::Eng);
  for (int c : {9, 10, 13, 26, 32}) {
    // Character c is bit c % 8 of byte c / 8: 26 is bit 2 of byte 3. The wide set is laid out the
    // same way for these characters.
    EXPECT_TRUE(FIO::SeparatorsA[c / 8] & (1 << (c % 8))) << c;
    EXPECT_TRUE(FIO::SeparatorsW[c / 8] & (1 << (c % 8))) << c;
  }
}

TEST_F(FioTextTest, WritersReportAFullDisk) {
  // Linux lets this device be opened but fails each write with "no space left", which gives a full
  // disk without filling one. The 9 is the length of the path.
  const HANDLE h = FIO::OpenA(9, "/dev/full", 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FIO::WrStrA(h, 3, "text");
  EXPECT_EQ(FIO::IOresult(), ERROR_DISK_FULL);
  FIO::WrLnA(h);
  EXPECT_EQ(FIO::IOresult(), ERROR_DISK_FULL);
  FIO::WrInt32A(h, 42, 10);  // the padding fails first; the error stays
  EXPECT_EQ(FIO::IOresult(), ERROR_DISK_FULL);
  FIO::Close(h);
}

}  // namespace

namespace {

// A lone CR ends an item and keeps the next character; CR LF is one line end.
TEST_F(FioTextTest, CarriageReturnEndsAnItemAlone) {
  struct Case {
    std::string content;
    std::vector<int32_t> values;
  } cases[] = {
      {"12\r34\r56\r", {12, 34, 56}},  // the reproducer
      {"12\r\n34\r\n56", {12, 34, 56}},
      {"1\r\r2\n\r3", {1, 2, 3}},
  };
  for (const Case& c : cases) {
    for (bool wide : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(c.content) + (wide ? " wide" : ""));
      // The characters are all ASCII, so widening them one by one gives the same text in UTF-16.
      HANDLE h = With(wide ? Utf16(std::u16string(c.content.begin(), c.content.end())) : c.content);
      // In the third case the reader passes over several line-end characters in a row without
      // reporting an empty value between them.
      for (int32_t want : c.values) {
        BOOLEAN ok = FALSE;
        EXPECT_EQ(wide ? FIO::RdInt32W(h, &ok) : FIO::RdInt32A(h, &ok), want);
        EXPECT_TRUE(ok);
      }
    }
  }
  // The LF of a CR LF after a value belongs to it: the next line is whole.
  HANDLE h = With("7\r\nnext line\r\n");
  BOOLEAN ok = FALSE;
  EXPECT_EQ(FIO::RdInt32A(h, &ok), 7);
  char line[32];
  // If the LF were still unread, this call would return an empty line.
  FIO::RdStrA(h, 31, line);
  EXPECT_STREQ(line, "next line");
}

// On a pipe the end is a read of nothing: no reader waits for more once the
// writer has closed.
TEST_F(FioTextTest, PipesEndWhenTheWriterCloses) {
  struct Case {
    std::string sent;
    // Expected value and flag of each read in turn; where the flag is false the value is not
    // compared.
    std::vector<std::pair<int32_t, bool>> reads;
  } cases[] = {
      {"", {{0, false}}},
      {"12\r34\r56\r", {{12, true}, {34, true}, {56, true}, {0, false}}},
      {std::string(100, '9') + " 5", {{0, false}, {5, true}, {0, false}}},
      {std::string(100, '9'), {{0, false}, {0, false}}},
  };
  alarm(60);  // a reader that waits for ever fails the test instead of hanging it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent.substr(0, 12));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Everything is sent before the first read. That works in one thread because these short
    // strings fit into the pipe's buffer, so write does not block.
    ASSERT_EQ(write(fds[1], c.sent.data(), c.sent.size()), ssize_t(c.sent.size()));
    // As long as a write end is open, reading an empty pipe waits. Closing it first turns that
    // wait into an end of file.
    close(fds[1]);
    const HANDLE h = winfile::HandleFromFd(fds[0]);
    for (const auto& [value, good] : c.reads) {
      BOOLEAN ok = !good;
      // For the 100 nines the reader must discard the rest of the item, and with nothing behind
      // them that runs into the end of the pipe. The read after that must fail too, not wait.
      const int32_t v = FIO::RdInt32A(h, &ok);
      EXPECT_EQ(ok, good ? TRUE : FALSE);
      if (good) {
        EXPECT_EQ(v, value);
      }
    }
    // The descriptor is closed directly; h never goes into h_, so TearDown does not close it
    // again.
    close(fds[0]);
  }
  // Cancels the timer, which would otherwise end the process during a later test.
  alarm(0);
}

}  // namespace
