// Opening a text document (8-bit or UTF-16, and the embedded record): any
// bytes open or fail with a message; what opens writes, and the written text
// opens and writes to the same bytes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_target.h"
#include "textdoc/textdoc.h"

namespace {

// Puts the input through two rounds of open and write on in-memory streams, then gives the same
// input to the record reader. Each round has its own document, so only the written bytes carry
// over from the first to the second.
class CMemStream : public textdoc::CTextStream {
 public:
  std::vector<uint8_t> data;
  uint64_t pos = 0;
  uint64_t Size() override { return data.size(); }
  uint64_t GetPos() override { return pos; }
  void SetPos(uint64_t p) override { pos = p; }
  uint64_t Read(uint32_t, void* b, uint64_t n) override {
    // Tests pos first because the unsigned subtraction would wrap past the end; with 10 bytes, pos
    // 8 and n 4, k is 2.
    const uint64_t k = pos < data.size() ? std::min<uint64_t>(n, data.size() - pos) : 0;
    if (k) std::memcpy(b, data.data() + pos, k);
    pos += k;
    return k;
  }
  uint64_t Write(uint32_t, const void* b, uint64_t n) override {
    const uint8_t* p = static_cast<const uint8_t*>(b);
    // Appends wherever pos stands and leaves pos unmoved.
    data.insert(data.end(), p, p + n);
    return n;
  }
  uint32_t LastError() override { return 0; }
};

std::vector<uint8_t> OpenAndWrite(const std::vector<uint8_t>& bytes, bool* opened) {
  textdoc::CTextDoc doc;
  doc.ClearDoc();
  CMemStream in;
  in.data = bytes;
  // Starts empty so that the check after a failed open can tell whether a message was written.
  char err[256] = "";
  *opened = doc.ReadText(&in, HIGH(err), err);
  tavo_fuzz::Check(*opened || err[0], "textdoc: a failed open gives a message");
  CMemStream out;
  if (*opened) tavo_fuzz::Check(doc.WriteText(&out, HIGH(err), err), "textdoc: an opened document writes");
  doc.DoneDoc();
  return out.data;
}

int FuzzTextDoc(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  bool opened = false;
  const std::vector<uint8_t> first = OpenAndWrite(bytes, &opened);
  if (opened) {
    const std::vector<uint8_t> second = OpenAndWrite(first, &opened);
    tavo_fuzz::Check(opened, "textdoc: written text opens");
    // Compares the two outputs, not the input, whose bytes the first write need not reproduce.
    tavo_fuzz::Check(first == second, "textdoc: open, write, open, write gives the same bytes");
  }
  textdoc::CTextDoc doc;
  doc.ClearDoc();
  CMemStream record;
  record.data = bytes;
  // No result is checked here; the call only has to return.
  doc.ReadDocRecord(&record);
  doc.DoneDoc();
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("textdoc", FuzzTextDoc)
