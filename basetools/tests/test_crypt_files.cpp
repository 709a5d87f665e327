// File encipherment in pieces, in place and into new files, and the MACs and
// checksums of files.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "basetools/vcrypt.h"
#include "testsupport/testsupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The two keys differ in length, 8 and 18 bytes, so a call that mixed up the keys or their lengths
// would not go unnoticed.
const Bytes kKey1 = {'f', 'i', 'l', 'e', ' ', 'k', 'e', 'y'};
const Bytes kKey2 = {'s', 'e', 'c', 'o', 'n', 'd', ' ', 'k', 'e', 'y', ' ', 'o', 'f', ' ', 'f', 'i', 'v', 'e'};

// The term i >> 7 goes up by one every 128 bytes. Without it the bytes would repeat every 256, and
// a piece read twice or put in the wrong place could look right. A size of 0 gives an empty
// vector.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 97 + (i >> 7));
  return b;
}

class CryptFiles : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. With an empty dir_, Path would yield
  // "/name" and the tests would write to the root folder.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Tests compare the exact number of entries to detect leftover temporary files, so each extra
  // file a test creates changes the count it must expect. A folder that can't be opened gives an
  // empty list.
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
      closedir(d);
    }
    return out;
  }
  static void Write(const std::string& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  // A file that can't be opened also reads as empty; use Exists where that difference matters.
  static Bytes Read(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  static bool Exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

  // Name lengths are passed as the highest index, not as a count: size() covers the characters
  // plus the terminating zero. Key lengths are plain counts. In-place calls pass an empty dst.
  static uint32_t CF(uint32_t type, const std::string& src, const std::string& dst, bool inPlace,
                     const Bytes& k1 = kKey1, const Bytes& k2 = kKey2) {
    return vcrypt::CFileA(type, uint32_t(k1.size()), k1.data(), uint32_t(k2.size()), k2.data(), uint32_t(src.size()),
                          src.c_str(), uint32_t(dst.size()), dst.c_str(), inPlace);
  }
  static uint32_t DF(uint32_t type, const std::string& src, const std::string& dst, bool inPlace) {
    return vcrypt::DFileA(type, uint32_t(kKey1.size()), kKey1.data(), uint32_t(kKey2.size()), kKey2.data(),
                          uint32_t(src.size()), src.c_str(), uint32_t(dst.size()), dst.c_str(), inPlace);
  }
  // What the buffer operations give: one call, or one call per piece for type 1.
  static Bytes Expected(uint32_t type, Bytes b) {
    // One prepared key serves all pieces, because it carries the chain from one call to the next.
    // A fresh key per piece would restart the chain and no longer match the file result.
    vcrypt::PKey k = vcrypt::InitKey(1, type, uint32_t(kKey1.size()), kKey1.data(), uint32_t(kKey2.size()),
                                     kKey2.data());
    for (size_t off = 0; off < b.size(); off += vcrypt::kFilePiece) {
      uint32_t n = uint32_t(std::min<size_t>(vcrypt::kFilePiece, b.size() - off));
      vcrypt::CBuffer2(b.data() + off, n, k);
    }
    vcrypt::DoneKey(&k);
    return b;
  }

  // folder_ must stay declared before dir_: members are initialised in declaration order, and dir_
  // takes its value from folder_.
  testsupport::CTempFolder folder_{"tavo_crypt"};
  std::string dir_ = folder_.Path();
};

}  // namespace

TEST_F(CryptFiles, NewFileRoundTripAroundThePieceSize) {
  // All 14 × 8 = 112 rounds reuse the same three names, so from the second round on the
  // destinations already exist and must be replaced completely, also by shorter content.
  const size_t sizes[] = {0, 1, 7, 8, 20479, 20480, 20481, 100000};
  for (uint32_t type = 1; type <= 14; ++type) {
    for (size_t size : sizes) {
      SCOPED_TRACE(testing::Message() << "type " << type << " size " << size);
      Bytes plain = Pattern(size, uint8_t(type));
      Write(Path("plain"), plain);
      ASSERT_EQ(CF(type, Path("plain"), Path("enc"), false), vcrypt::stDone);
      Bytes enc = Read(Path("enc"));
      EXPECT_EQ(enc, Expected(type, plain));
      // Type 1 is left out because its block counter starts anew with each call, so one call over
      // the whole data differs from several pieces. Size 0 is left out because an empty vector may
      // have no buffer to pass.
      if (type != vcrypt::ctOwn && size > 0) {
        Bytes whole = plain;
        vcrypt::CBuffer(type, whole.data(), uint32_t(size), uint32_t(kKey1.size()), kKey1.data(),
                        uint32_t(kKey2.size()), kKey2.data());
        EXPECT_EQ(enc, whole);
      }
      ASSERT_EQ(DF(type, Path("enc"), Path("dec"), false), vcrypt::stDone);
      EXPECT_EQ(Read(Path("dec")), plain);
    }
  }
  // Only the three files remain: no temporary files are left behind.
  EXPECT_EQ(Entries().size(), 3u);
}

TEST_F(CryptFiles, InPlaceKeepsModeAndTime) {
  const std::string p = Path("data");
  Bytes plain = Pattern(50000, 4);
  Write(p, plain);
  // Read-only for everyone: an ordinary user can't open this file for writing, yet the in-place
  // call must succeed and leave the mode as it was.
  chmod(p.c_str(), 0444);
  // The first entry is the access time, the second the modification time. They are set after
  // Write, which would otherwise move them. Only the modification time is checked below, since
  // Read may change the other.
  struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  ASSERT_EQ(CF(vcrypt::ctCAST128, p, "", true), vcrypt::stDone);
  Bytes enc = Read(p);
  EXPECT_EQ(enc, Expected(vcrypt::ctCAST128, plain));
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500);
  ASSERT_EQ(DF(vcrypt::ctCAST128, p, "", true), vcrypt::stDone);
  EXPECT_EQ(Read(p), plain);
  EXPECT_EQ(Entries().size(), 1u);
}

TEST_F(CryptFiles, SourceAsDestinationIsRefused) {
  // Used to truncate the source before reading it.
  Bytes plain = Pattern(3000, 5);
  Write(Path("same"), plain);
  EXPECT_EQ(CF(vcrypt::ctDES, Path("same"), Path("same"), false), vcrypt::stNotCreated);
  // The same file under another spelling, and below through a symbolic link: comparing the name
  // strings would not catch either.
  EXPECT_EQ(CF(vcrypt::ctDES, Path("same"), dir_ + "/./same", false), vcrypt::stNotCreated);
  ASSERT_EQ(symlink(Path("same").c_str(), Path("link").c_str()), 0);
  EXPECT_EQ(CF(vcrypt::ctDES, Path("same"), Path("link"), false), vcrypt::stNotCreated);
  EXPECT_EQ(Read(Path("same")), plain);
}

TEST_F(CryptFiles, OpenFailuresAndRefusals) {
  Write(Path("src"), Pattern(100, 1));
  EXPECT_EQ(CF(vcrypt::ctDES, Path("missing"), Path("out"), false), vcrypt::stNull);
  EXPECT_FALSE(Exists(Path("out")));
  EXPECT_EQ(CF(vcrypt::ctDES, Path("missing"), "", true), vcrypt::stNull);
  EXPECT_EQ(CF(vcrypt::ctDES, Path("src"), Path("nofolder/out"), false), vcrypt::stNotCreated);
  for (uint32_t type : {0u, 15u}) {
    EXPECT_EQ(CF(type, Path("src"), Path("out"), false), vcrypt::stUnsupported);
    EXPECT_FALSE(Exists(Path("out")));
  }
  EXPECT_EQ(CF(vcrypt::ctDES, Path("src"), Path("out"), false, Bytes{}), vcrypt::stEmptyKey);
  // The first key is valid here; the refusal comes from the empty second key, which this type
  // needs.
  EXPECT_EQ(CF(vcrypt::ctDES2, Path("src"), Path("out"), false, kKey1, Bytes{}), vcrypt::stEmptyKey);
  EXPECT_FALSE(Exists(Path("out")));
  EXPECT_EQ(Read(Path("src")), Pattern(100, 1));
  // The name is a fixed buffer: the text ends at HIGH + 1 characters.
  std::string longer = Path("src") + "XYZ";
  // HIGH is size() - 1, so the name ends after "src" and the "XYZ" behind it is ignored. No file
  // with the longer name exists, so reading on would fail to open the source.
  EXPECT_EQ(vcrypt::CFileA(vcrypt::ctDES, 3, "key", 0, nullptr, uint32_t(Path("src").size() - 1), longer.c_str(),
                           uint32_t(Path("o2").size()), Path("o2").c_str(), 0),
            vcrypt::stDone);
  EXPECT_TRUE(Exists(Path("o2")));
}

TEST_F(CryptFiles, WriteFailureMidwayLeavesFilesIntact) {
  const Bytes plain = Pattern(3 * vcrypt::kFilePiece + 100, 6);
  const Bytes oldDst = Pattern(10, 9);
  Write(Path("data"), plain);
  Write(Path("dst"), oldDst);
  // Files may not grow beyond one and a half pieces: the second write fails.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with an error that the code can report.
  auto prev = signal(SIGXFSZ, SIG_IGN);
  // Copying the old limits keeps the hard limit, so the soft one can be raised again afterwards
  // without privileges.
  struct rlimit lim = old;
  lim.rlim_cur = vcrypt::kFilePiece + vcrypt::kFilePiece / 2;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  // Results are only stored here and checked once the limit is lifted, so that test output isn't
  // subject to it. The limit is restored before the signal handler; the other way round, a large
  // write in between could end the process.
  uint32_t inPlace = CF(vcrypt::ctTwofish, Path("data"), "", true);
  uint32_t newFile = CF(vcrypt::ctTwofish, Path("data"), Path("dst"), false);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, prev);
  EXPECT_EQ(inPlace, vcrypt::stWriteError);
  EXPECT_EQ(newFile, vcrypt::stWriteError);
  EXPECT_EQ(Read(Path("data")), plain);
  EXPECT_EQ(Read(Path("dst")), oldDst);
  EXPECT_EQ(Entries().size(), 2u);  // the temporary files are gone
}

TEST_F(CryptFiles, FileMacsAndChecksums) {
  for (size_t size : {size_t(0), size_t(5), size_t(20480), size_t(20481), size_t(50000)}) {
    SCOPED_TRACE(size);
    Bytes data = Pattern(size, 2);
    Write(Path("m"), data);
    const std::string p = Path("m");
    // Types 3, 6 and 8 have no MAC and are checked as refusals below; type 1 has its own block.
    for (uint32_t type : {2u, 4u, 5u, 7u, 9u, 10u, 11u, 12u, 13u, 14u}) {
      // 99 is a marker: it would remain if the call failed to set the status.
      uint32_t st = 99;
      uint32_t mac = vcrypt::MACFileA(type, uint32_t(p.size()), p.c_str(), uint32_t(kKey1.size()), kKey1.data(), 0,
                                      nullptr, &st);
      EXPECT_EQ(st, vcrypt::stDone);
      EXPECT_EQ(mac, vcrypt::MACBuffer(type, data.data(), uint32_t(size), uint32_t(kKey1.size()), kKey1.data()));
    }
    {
      // Type 1 counts its blocks within each piece: the MAC fed piece by piece.
      vcrypt::PKey k = vcrypt::InitKey(1, vcrypt::ctOwn, uint32_t(kKey1.size()), kKey1.data(), 0, nullptr);
      uint32_t expect = 0;  // an empty file gives the zero start
      // Each call overwrites expect, so the value after the last piece counts; the prepared key is
      // the only link between the calls.
      for (size_t off = 0; off < size; off += vcrypt::kFilePiece)
        expect = vcrypt::MACBuffer2(data.data() + off, uint32_t(std::min<size_t>(vcrypt::kFilePiece, size - off)), k);
      vcrypt::DoneKey(&k);
      uint32_t st = 99;
      EXPECT_EQ(vcrypt::MACFileA(vcrypt::ctOwn, uint32_t(p.size()), p.c_str(), uint32_t(kKey1.size()), kKey1.data(), 0,
                                 nullptr, &st),
                expect);
      EXPECT_EQ(st, vcrypt::stDone);
    }
    for (uint32_t sel : {1u, 2u, 3u, 4u, 9u}) {
      uint32_t st = 99;
      EXPECT_EQ(vcrypt::MDCFileA(sel, uint32_t(p.size()), p.c_str(), 0xFFFF, &st),
                vcrypt::MDCBuffer(sel, data.data(), uint32_t(size), 0xFFFF));
      EXPECT_EQ(st, vcrypt::stDone);
    }
  }
  // "m" still holds the 50000 bytes of the last round, so the refusals below are not due to a
  // missing or empty file.
  const std::string p = Path("m"), missing = Path("nothing");
  uint32_t st = 0;
  EXPECT_EQ(vcrypt::MACFileA(2, uint32_t(missing.size()), missing.c_str(), 3, "abc", 0, nullptr, &st), 0u);
  EXPECT_EQ(st, vcrypt::stNotOpened);
  for (uint32_t type : {3u, 6u, 8u}) {
    EXPECT_EQ(vcrypt::MACFileA(type, uint32_t(p.size()), p.c_str(), 3, "abc", 0, nullptr, &st), 0u);
    EXPECT_EQ(st, vcrypt::stUnsupported);
  }
  EXPECT_EQ(vcrypt::MACFileA(2, uint32_t(p.size()), p.c_str(), 0, "", 0, nullptr, &st), 0u);
  EXPECT_EQ(st, vcrypt::stEmptyKey);
  // On failure the checksum returns its start value, here 77, whereas the MAC returns 0. Only the
  // status tells a failure from a real result.
  EXPECT_EQ(vcrypt::MDCFileA(1, uint32_t(missing.size()), missing.c_str(), 77, &st), 77u);
  EXPECT_EQ(st, vcrypt::stNotOpened);
  EXPECT_EQ(vcrypt::MDCFileA(5, uint32_t(p.size()), p.c_str(), 77, &st), 77u);
  EXPECT_EQ(st, vcrypt::stUnsupported);
}
