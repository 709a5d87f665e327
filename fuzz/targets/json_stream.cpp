// The streaming JSON reader (the plug-ins' and the REST routes' own walks):
// token after token as the next one says, with a string buffer whose size the
// first byte picks. Every step ends, moves forward within the text, and the
// silent forms walk the same way as the record forms.
#include <cstring>
#include <vector>

#include "fuzz_target.h"
#include "json/qjson.h"
#include "runlib/Storage.h"

namespace {

// One step of the walk by either form; false when it stops.
bool Step(qjson::TJSONText* r, const char* text, uint32_t length, uint32_t* position, bool silent, uint32_t high,
          char* buffer) {
  qjson::TJSONToken kind = qjson::tkNone;
  const bool peeked = silent ? qjson::PeekToken(text, length, position, &kind) : qjson::PeekToken(r, &kind);
  if (!peeked) return false;
  BOOLEAN more = FALSE, isInteger = FALSE;
  double value = 0;
  int64_t integer = 0;
  uint32_t count = 0;
  switch (kind) {
    case qjson::tkString:
      return silent ? qjson::ReadQuotedString(text, length, position, high, buffer, &count)
                    : qjson::ReadQuotedString(r, high, buffer, &count);
    case qjson::tkNumber:
      return silent ? qjson::ReadNumber(text, length, position, &value, &isInteger, &integer)
                    : qjson::ReadNumber(r, &value, &isInteger, &integer);
    case qjson::tkRecordBegin:
      return silent ? qjson::ExpectRecordBegin(text, length, position) : qjson::ExpectRecordBegin(r);
    case qjson::tkArrayBegin:
      return silent ? qjson::ExpectArrayBegin(text, length, position) : qjson::ExpectArrayBegin(r);
    case qjson::tkRecordEnd:
      return silent ? qjson::ExpectCommaOrRecordEnd(text, length, position, &more)
                    : qjson::ExpectCommaOrRecordEnd(r, &more);
    case qjson::tkArrayEnd:
      return silent ? qjson::ExpectCommaOrArrayEnd(text, length, position, &more)
                    : qjson::ExpectCommaOrArrayEnd(r, &more);
    case qjson::tkTrue:
    case qjson::tkFalse:
    case qjson::tkNull:
      return silent ? qjson::ReadWord(text, length, position, high, buffer) : qjson::ReadWord(r, high, buffer);
    default:
      // Neither a value nor a bracket: a separator, read as the walk expects one.
      return silent ? (qjson::ExpectColon(text, length, position) ||
                       qjson::ExpectCommaOrArrayEnd(text, length, position, &more))
                    : (qjson::ExpectColon(r) || qjson::ExpectCommaOrArrayEnd(r, &more));
  }
}

int FuzzJsonStream(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const uint32_t high = data[0];
  ++data;
  --size;
  qjson::TJSONText r;
  qjson::InitText(&r);
  if (size) {
    Storage::Allocate(&r.text, size);
    std::memcpy(r.text, data, size);
  }
  r.length = uint32_t(size);
  std::vector<char> a(high + 1), b(high + 1);
  uint32_t position = 0;
  for (uint32_t steps = 0; steps <= r.length; ++steps) {
    const uint32_t before = r.position;
    const bool ok = Step(&r, nullptr, 0, nullptr, false, high, a.data());
    const bool silentOk = Step(nullptr, r.text, r.length, &position, true, high, b.data());
    tavo_fuzz::Check(r.position <= r.length, "json stream: the position stays within the text");
    tavo_fuzz::Check(ok == silentOk && position == r.position, "json stream: both forms walk alike");
    if (!ok || r.position == before) break;
  }
  qjson::FreeText(&r);
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("json_stream", FuzzJsonStream)
