// JSON text (the web server's requests): whatever the bytes, Parse ends with
// an answer; a document it accepts serialises to text that parses again to
// the same text.
#include <cstring>
#include <string>

#include "fuzz_target.h"
#include "qjson/qjson.h"
#include "runlib/Storage.h"

namespace {

bool ParseInto(qjson::CJSONDocument* d, const char* data, size_t n, qjson::TJSONText* r) {
  qjson::InitText(r);
  if (n) {
    Storage::Allocate(&r->text, n);
    std::memcpy(r->text, data, n);
  }
  r->length = static_cast<uint32_t>(n);
  return d->Parse(r) != 0;
}

std::string Text(qjson::CJSONDocument* d) {
  qjson::TJSONWriter w;
  qjson::InitWriter(&w);
  const bool ok = d->Serialize(&w) != 0;
  std::string s = ok ? std::string(w.buffer ? w.buffer : "", w.length) : std::string("\x01");
  qjson::ClearWriter(&w);
  return s;
}

int FuzzJson(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  qjson::CJSONDocument d;
  qjson::TJSONText r;
  if (ParseInto(&d, reinterpret_cast<const char*>(data), size, &r)) {
    const std::string once = Text(&d);
    qjson::CJSONDocument again;
    qjson::TJSONText r2;
    const bool back = ParseInto(&again, once.data(), once.size(), &r2);
    tavo_fuzz::Check(back, "json: what Serialize wrote parses again");
    if (back) tavo_fuzz::Check(Text(&again) == once, "json: a second round gives the same text");
    again.Clear();
    qjson::FreeText(&r2);
  }
  d.Clear();
  qjson::FreeText(&r);
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("json", FuzzJson)
