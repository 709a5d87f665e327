// Streams: positions, reading back, and that a failed or short write is
// reported, never passed over; saving a data view keeps the old file on failure.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "testsupport/testsupport.h"
#include "views/vdata.h"
#include "views/vstream.h"
#include "win/error.h"

namespace {

// A file that can't be opened gives the marker text "<missing>", so a lost file fails a comparison
// differently from an empty one. Binary mode keeps the bytes exact.
std::string ReadFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string s;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

// Skips the "." and ".." entries, so a folder holding one file counts as 1 and a leftover
// temporary file shows up as an extra entry.
int CountEntries(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  int n = 0;
  while (dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) ++n;
  closedir(d);
  return n;
}

TEST(VStream, FileRoundTripAndPositions) {
  testsupport::CTempFolder tmp("vstream");
  std::string dir = tmp.Path(), path = dir + "/a.bin";
  vstream::CFileStream w;
  ASSERT_TRUE(w.Open(uint32_t(path.size()), path.c_str(), vstream::omCreate));
  EXPECT_EQ(w.Write(vstream::smText, "hello ", 6), 6u);
  EXPECT_EQ(w.Write(vstream::smBinary, "world", 5), 5u);
  EXPECT_EQ(w.GetPos(), 11u);
  EXPECT_TRUE(w.Close());
  EXPECT_EQ(w.GetLastError(), 0u);

  vstream::CFileStream r;
  ASSERT_TRUE(r.Open(uint32_t(path.size()), path.c_str(), vstream::omRead));
  EXPECT_EQ(r.Size(), 11u);
  // Position 6 is just past "hello ", so 5 of the 11 bytes remain for a request of 15. The zeroed
  // 16-byte buffer keeps the result terminated.
  r.SetPos(6);
  char buf[16] = {};
  EXPECT_EQ(r.Read(vstream::smText, buf, 15), 5u);  // short at the end, no error
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(r.GetLastError(), 0u);
  // The position is now 11, the end. ReadAll needs the full count, so here even one missing byte
  // is an error, while the short Read above was not.
  EXPECT_FALSE(r.ReadAll(vstream::smText, buf, 1));
  EXPECT_EQ(r.GetLastError(), ERROR_HANDLE_EOF);
  r.Close();
}

TEST(VStream, MissingFileGivesTheSystemError) {
  testsupport::CTempFolder tmp("vstream");
  std::string dir = tmp.Path(), path = dir + "/none";
  vstream::CFileStream r;
  EXPECT_FALSE(r.Open(uint32_t(path.size()), path.c_str(), vstream::omRead));
  EXPECT_EQ(r.GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(VStream, WriteToAFullDeviceIsReportedAndStays) {
  vstream::CFileStream s;
  // On Linux /dev/full opens normally but refuses writes with ENOSPC, which gives a full disk
  // without filling one. The 9 is the length of the path.
  ASSERT_TRUE(s.Open(9, "/dev/full", vstream::omCreate));
  char block[4096];
  memset(block, 'x', sizeof block);
  EXPECT_LT(s.Write(vstream::smBinary, block, sizeof block), sizeof block);
  uint32_t err = s.GetLastError();
  EXPECT_NE(err, 0u);
  EXPECT_EQ(ErrnoFromWinError(err), ENOSPC);
  EXPECT_FALSE(s.WriteAll(vstream::smBinary, "y", 1));
  EXPECT_EQ(s.GetLastError(), err);  // the first error is kept
  s.Close();
}

TEST(VStream, MemoryStreamShortWriteAtItsLimit) {
  vstream::CMemoryStream m;
  m.limit = 10;
  EXPECT_EQ(m.Write(vstream::smBinary, "0123456", 7), 7u);
  EXPECT_EQ(m.GetLastError(), 0u);
  // 7 of the 10 bytes are used, so only "789" fits and "abc" is dropped. The count returned is
  // what was stored, and the error is set in the same call.
  EXPECT_EQ(m.Write(vstream::smBinary, "789abc", 6), 3u);
  EXPECT_EQ(m.GetLastError(), ERROR_HANDLE_DISK_FULL);
  EXPECT_EQ(m.Size(), 10u);
  m.SetPos(0);
  char buf[11] = {};
  EXPECT_EQ(m.Read(vstream::smBinary, buf, 10), 10u);
  EXPECT_STREQ(buf, "0123456789");
}

// A document of one text; SaveStream can be told to fail half-way.
class CTextDoc : public vdata::CDataView {
 public:
  std::string text;
  bool failWrite = false;
  // Writes in two halves so that a failure comes when part of the data is already in the stream:
  // 17 characters go as 8, then 9. The single error check at the end covers both writes because
  // the stream keeps its first error.
  BOOLEAN SaveStream(vstream::CStream* s, uint32_t, char* err) override {
    s->Write(vstream::smText, text.data(), uint32_t(text.size() / 2));
    if (failWrite) {
      strcpy(err, "disk trouble");
      return 0;
    }
    s->Write(vstream::smText, text.data() + text.size() / 2, uint32_t(text.size() - text.size() / 2));
    return s->GetLastError() == 0;
  }
  // Sizes the text from the stream first, then requires exactly that many bytes, so a short read
  // makes the open fail.
  BOOLEAN OpenStream(vstream::CStream* s, uint32_t, char*) override {
    text.assign(size_t(s->Size()), 0);
    return s->ReadAll(vstream::smText, text.data(), uint32_t(text.size()));
  }
};

TEST(VStream, DataViewSaveReplacesOnlyAfterAFullWrite) {
  testsupport::CTempFolder tmp("vstream");
  std::string dir = tmp.Path(), path = dir + "/doc.txt";
  FILE* f = fopen(path.c_str(), "wb");
  fputs("old contents", f);
  fclose(f);
  // Sets a distinct mode, so the check after the save shows that the replaced file keeps its
  // permissions.
  chmod(path.c_str(), 0640);

  CTextDoc doc;
  doc.text = "new contents here";
  doc.failWrite = true;
  char err[128];
  std::string p = path;
  EXPECT_FALSE(doc.Save(uint32_t(p.size()), p.data(), sizeof err - 1, err));
  EXPECT_STREQ(err, "disk trouble");
  EXPECT_EQ(ReadFile(path), "old contents");
  EXPECT_EQ(CountEntries(dir), 1);  // no temporary file left behind

  doc.failWrite = false;
  // Marks the document as unsaved, so the IsSaved check below depends on the save itself.
  doc.SetSaved(0);
  EXPECT_TRUE(doc.Save(uint32_t(p.size()), p.data(), sizeof err - 1, err));
  EXPECT_EQ(ReadFile(path), "new contents here");
  EXPECT_TRUE(doc.IsSaved());
  EXPECT_STREQ(doc.fileName, path.c_str());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(CountEntries(dir), 1);

  CTextDoc back;
  EXPECT_TRUE(back.Open(uint32_t(p.size()), p.data(), sizeof err - 1, err));
  EXPECT_EQ(back.text, "new contents here");
  std::string missing = dir + "/gone.txt";
  EXPECT_FALSE(back.Open(uint32_t(missing.size()), missing.data(), sizeof err - 1, err));
  EXPECT_NE(err[0], 0);
}

TEST(VStream, DataViewSaveToAnUnwritableFolderFails) {
  CTextDoc doc;
  doc.text = "x";
  char err[128];
  // Folders can't be created by hand under /proc, so the save fails even when the tests run as
  // root.
  char path[] = "/proc/no-such-dir/doc.txt";
  EXPECT_FALSE(doc.Save(sizeof path - 1, path, sizeof err - 1, err));
  EXPECT_NE(err[0], 0);
}

TEST(VStream, OpenIdWalkOfADataView) {
  struct CKind : vdata::CDataView {
    // Copies four characters with no terminator, which is why the walk below compares this id by
    // length.
    void GetDataId(char* id) override { memcpy(id, ".SHT", 4); }
  } v;
  char id[8] = {};
  char desc[64];
  // The nil id starts the walk, and each call replaces the id with the next one: ".*", then the
  // view's own ".SHT", then nil again to end it.
  memcpy(id, vdata::NilId, 4);
  v.GetOpenId(7, id, 63, desc);
  EXPECT_STREQ(id, ".*");
  EXPECT_STREQ(desc, vdata_::_AllFiles);
  v.GetOpenId(7, id, 63, desc);
  EXPECT_EQ(std::string(id, 4), ".SHT");
  EXPECT_EQ(std::string(desc), std::string(vdata_::_DataViewFiles) + ".SHT)");
  v.GetOpenId(7, id, 63, desc);
  EXPECT_TRUE(vdata::IsNilId(id));
}

}  // namespace
