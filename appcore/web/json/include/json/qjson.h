// JSON for the REST server and the plug-ins: a streaming reader and writer
// over plain records, and a node tree with a document that builds, walks,
// parses and serialises it.
//
// The reader takes RFC 8259 JSON: strings decode every standard escape into
// UTF-8, numbers follow the JSON grammar and are read correctly rounded.
// The writer escapes what JSON needs escaped and writes reals with enough
// digits to read back exactly; what it writes always reads back as the same
// text. Texts are fixed buffers (HIGH, pointer) as in runlib's Str.
#pragma once

#include <cstdint>

#include "basetools/vdstr.h"
#include "basetools/vlist.h"
#include "runlib/types.h"

namespace qjson {

void Init_();

// ---------------------------------------------------------------------------
// Streaming layer

struct TJSONText {
  char* text;         // Storage block, not NUL-terminated
  uint32_t length;    // bytes of text
  uint32_t position;  // next byte to read
  char error[128];    // filled by a failing operation (HIGH 127)
};

struct TJSONWriter {
  char* buffer;  // Storage block, no terminating NUL
  uint64_t capacity;
  uint64_t length;
  uint64_t indent;
  BOOLEAN separator;  // ": " between a quoted name and its value
  BOOLEAN lineEnd;    // CR LF after every line
};

enum TJSONToken : uint32_t {
  tkNone = 0,
  tkString = 1,
  tkNumber = 2,
  tkRecordBegin = 3,
  tkRecordEnd = 4,
  tkArrayBegin = 5,
  tkArrayEnd = 6,
  tkTrue = 7,
  tkFalse = 8,
  tkNull = 9
};

// Deepest nesting of records and arrays that Parse accepts.
constexpr uint32_t MaxNesting = 512;

void InitText(TJSONText* r);
void FreeText(TJSONText* r);
void InitWriter(TJSONWriter* w);
void ClearWriter(TJSONWriter* w);
void Indent(TJSONWriter* w);
void Outdent(TJSONWriter* w);  // never below 0

// Reading. Every operation skips blanks (TAB, LF, CR, space) first. The
// record forms fill r->error on failure; the silent forms take the text, its
// length and the position (read and advanced) and report nothing.
BOOLEAN PeekToken(TJSONText* r, TJSONToken* kind);
BOOLEAN ExpectRecordBegin(TJSONText* r);
BOOLEAN ExpectRecordEnd(TJSONText* r);
BOOLEAN ExpectArrayBegin(TJSONText* r);
BOOLEAN ExpectArrayEnd(TJSONText* r);
BOOLEAN ExpectColon(TJSONText* r);
BOOLEAN ExpectCommaOrRecordEnd(TJSONText* r, BOOLEAN* more);
BOOLEAN ExpectCommaOrArrayEnd(TJSONText* r, BOOLEAN* more);
// A string longer than HIGH + 1 bytes stops with the buffer full (no NUL)
// and the position inside the string, so that the next expectation fails.
BOOLEAN ReadQuotedString(TJSONText* r, uint32_t high, char* text);
// *count (when not null) receives the bytes stored, NUL bytes of \u0000 included.
BOOLEAN ReadQuotedString(TJSONText* r, uint32_t high, char* text, uint32_t* count);
BOOLEAN ReadNumber(TJSONText* r, double* value, BOOLEAN* isInteger);
// *integer holds the exact value when *isInteger is set (a literal without
// "." and exponent inside signed 64 bits); larger literals are reals.
BOOLEAN ReadNumber(TJSONText* r, double* value, BOOLEAN* isInteger, int64_t* integer);
BOOLEAN ReadIdentifier(TJSONText* r, uint32_t high, char* text);
BOOLEAN ReadBool(TJSONText* r, BOOLEAN* value);
BOOLEAN ReadWord(TJSONText* r, uint32_t high, char* text);
BOOLEAN SkipString(TJSONText* r);

BOOLEAN PeekToken(const char* text, uint32_t length, uint32_t* position, TJSONToken* kind);
BOOLEAN ExpectRecordBegin(const char* text, uint32_t length, uint32_t* position);
BOOLEAN ExpectRecordEnd(const char* text, uint32_t length, uint32_t* position);
BOOLEAN ExpectArrayBegin(const char* text, uint32_t length, uint32_t* position);
BOOLEAN ExpectArrayEnd(const char* text, uint32_t length, uint32_t* position);
BOOLEAN ExpectColon(const char* text, uint32_t length, uint32_t* position);
BOOLEAN ExpectCommaOrRecordEnd(const char* text, uint32_t length, uint32_t* position, BOOLEAN* more);
BOOLEAN ExpectCommaOrArrayEnd(const char* text, uint32_t length, uint32_t* position, BOOLEAN* more);
BOOLEAN ReadQuotedString(const char* text, uint32_t length, uint32_t* position, uint32_t high, char* out,
                         uint32_t* count = nullptr);
BOOLEAN ReadNumber(const char* text, uint32_t length, uint32_t* position, double* value, BOOLEAN* isInteger,
                   int64_t* integer = nullptr);
BOOLEAN ReadIdentifier(const char* text, uint32_t length, uint32_t* position, uint32_t high, char* out);
BOOLEAN ReadWord(const char* text, uint32_t length, uint32_t* position, uint32_t high, char* out);
BOOLEAN SkipString(const char* text, uint32_t length, uint32_t* position);

// Writing: each operation appends one line (indent tabs, the text, the
// trailing character when not 0, CR LF when lineEnd is set).
void WriteLine(TJSONWriter* w, uint32_t high, const char* text, char trailing);
void WriteNamedValue(TJSONWriter* w, uint32_t nameHigh, const char* name, uint32_t valueHigh, const char* value,
                     char trailing);
void WriteNamedBool(TJSONWriter* w, uint32_t nameHigh, const char* name, BOOLEAN value, char trailing);
void WriteNamedCardinal(TJSONWriter* w, uint32_t nameHigh, const char* name, uint64_t value, char trailing);
void WriteNamedInteger(TJSONWriter* w, uint32_t nameHigh, const char* name, int64_t value, char trailing);
// Shortest text that reads back as the same double; null for NaN and infinities.
void WriteNamedReal(TJSONWriter* w, uint32_t nameHigh, const char* name, double value, char trailing);
// Fixed point with the decimals; a value whose text would exceed 32
// characters is written as by WriteNamedReal.
void WriteNamedRealDecimals(TJSONWriter* w, uint32_t nameHigh, const char* name, double value, uint32_t decimals,
                            char trailing);
void WriteNamedString(TJSONWriter* w, uint32_t nameHigh, const char* name, const vdstr::TDStringA* value,
                      char trailing);
void WriteNamedText(TJSONWriter* w, uint32_t nameHigh, const char* name, uint32_t textHigh, const char* text,
                    char trailing);
// The quoted, escaped form of the text, at most 4096 characters and never
// more than the buffer: a text that does not fit is shortened by whole
// characters and still closed by its quote.
void QuoteText(uint32_t high, char* out, uint32_t textHigh, const char* text);

// ---------------------------------------------------------------------------
// Node tree

enum TJSONType : uint32_t {
  jtNull = 0,
  jtBoolean = 1,
  jtInteger = 2,
  jtReal = 3,
  jtString = 4,
  jtRecord = 5,
  jtArray = 6
};

union TJSONValue {
  BOOLEAN boolean;
  int64_t integer;
  double real;
  vdstr::TDStringA* string;
};

class CJSONNode : public vlist::CListElem {
 public:
  CJSONNode* parent;
  TJSONType type;
  // Set for a node (1) or its string (2) that lives in its document's arena:
  // released with the document's tree, never on its own.
  uint32_t pooled;
  TJSONValue value;
  vlist::CList children;

  CJSONNode() : parent(nullptr), type(jtNull), pooled(0) { value.integer = 0; }
  virtual BOOLEAN IsNamed();

  void SetRecord();
  void SetRecord(uint32_t nameHigh, const char* name);
  void SetArray();
  void SetArray(uint32_t nameHigh, const char* name);
  void SetBool(BOOLEAN v);
  void SetBool(uint32_t nameHigh, const char* name, BOOLEAN v);
  void SetInteger(int64_t v);
  void SetInteger(uint32_t nameHigh, const char* name, int64_t v);
  void SetReal(double v);
  void SetReal(uint32_t nameHigh, const char* name, double v);
  void SetString(const vdstr::TDStringA* v);
  void SetString(uint32_t nameHigh, const char* name, const vdstr::TDStringA* v);
  void SetText(uint32_t high, const char* text);
  void SetText(uint32_t nameHigh, const char* name, uint32_t high, const char* text);
  // Frees the children (at any depth) or the dynamic string; type null.
  void Clear();
  void Rewind();

 private:
  void Become(TJSONType t);
  void Name(uint32_t nameHigh, const char* name);
  void OwnString();
};

class CJSONNamedNode : public CJSONNode {
 public:
  char name[64];  // HIGH 63; 64 characters fill it without NUL

  CJSONNamedNode() { name[0] = 0; }
  BOOLEAN IsNamed() override;
};

// The nodes of a document's tree, parsed or built, and the strings it parses
// come from its arena: blocks taken in a few large steps and released whole
// when the tree is cleared or the document goes. A node removed from the tree
// keeps its room until then.
class CJSONDocument {
 public:
  CJSONNode root;
  CJSONNode* current;
  TJSONText* reader;
  TJSONWriter* writer;

  CJSONDocument();
  ~CJSONDocument();
  CJSONDocument(const CJSONDocument&) = delete;
  CJSONDocument& operator=(const CJSONDocument&) = delete;

  TJSONType Reset(BOOLEAN isArray);
  void Clear();
  void Rewind();
  BOOLEAN Leave();

  BOOLEAN BeginRecord(uint32_t nameHigh, const char* name, BOOLEAN first);
  BOOLEAN BeginArray(uint32_t nameHigh, const char* name, BOOLEAN first);
  BOOLEAN AddBool(uint32_t nameHigh, const char* name, BOOLEAN v, BOOLEAN first);
  BOOLEAN AddInteger(uint32_t nameHigh, const char* name, int64_t v, BOOLEAN first);
  BOOLEAN AddReal(uint32_t nameHigh, const char* name, double v, BOOLEAN first);
  BOOLEAN AddString(uint32_t nameHigh, const char* name, const vdstr::TDStringA* v, BOOLEAN first);
  BOOLEAN AddText(uint32_t nameHigh, const char* name, uint32_t textHigh, const char* text, BOOLEAN first);

  BOOLEAN EnterRecord(uint32_t nameHigh, const char* name);
  BOOLEAN EnterArray(uint32_t nameHigh, const char* name);
  BOOLEAN GetBool(uint32_t nameHigh, const char* name, BOOLEAN* v);
  BOOLEAN GetInteger(uint32_t nameHigh, const char* name, int64_t* v);
  BOOLEAN GetReal(uint32_t nameHigh, const char* name, double* v);
  BOOLEAN GetString(uint32_t nameHigh, const char* name, vdstr::TDStringA** v);
  BOOLEAN GetText(uint32_t nameHigh, const char* name, uint32_t textHigh, char* text);
  BOOLEAN GetType(uint32_t nameHigh, const char* name, TJSONType* type);
  BOOLEAN Remove(uint32_t nameHigh, const char* name);
  BOOLEAN GetMember(uint32_t index, uint32_t nameHigh, char* name, TJSONType* type);
  BOOLEAN GetMemberCount(uint32_t* count);

  BOOLEAN EnterRecordAt(uint32_t index);
  BOOLEAN EnterArrayAt(uint32_t index);
  BOOLEAN GetBoolAt(uint32_t index, BOOLEAN* v);
  BOOLEAN GetIntegerAt(uint32_t index, int64_t* v);
  BOOLEAN GetRealAt(uint32_t index, double* v);
  BOOLEAN GetStringAt(uint32_t index, vdstr::TDStringA** v);
  BOOLEAN GetTextAt(uint32_t index, uint32_t textHigh, char* text);
  BOOLEAN GetTypeAt(uint32_t index, TJSONType* type);
  BOOLEAN RemoveAt(uint32_t index);
  BOOLEAN GetElementCount(uint32_t* count);

  // Text form. Parse reads records and arrays at most MaxNesting deep.
  BOOLEAN Parse(TJSONText* r);
  BOOLEAN Serialize(TJSONWriter* w);
  BOOLEAN ParseRecord(CJSONNode* node);
  BOOLEAN ParseArray(CJSONNode* node);
  BOOLEAN ParseValue(CJSONNode* node);
  void WriteRecord(CJSONNode* node, BOOLEAN named, BOOLEAN more);
  void WriteArray(CJSONNode* node, BOOLEAN named, BOOLEAN more);
  void WriteValue(CJSONNode* node, BOOLEAN named, BOOLEAN more);

 private:
  CJSONNode* AddChild(uint32_t nameHigh, const char* name, BOOLEAN first);
  CJSONNode* FindMember(uint32_t nameHigh, const char* name, BOOLEAN anyType, TJSONType type);
  CJSONNode* ElementAt(uint32_t index);
  void Unindex();

  // The elements of one array by position, made on its first access by
  // index so that reads by index take constant time.
  CJSONNode* indexed;
  CJSONNode** index;
  uint32_t indexCount;
  BOOLEAN ParseRecord(CJSONNode* node, uint32_t depth);
  BOOLEAN ParseArray(CJSONNode* node, uint32_t depth);
  BOOLEAN ParseValue(CJSONNode* node, uint32_t depth);
  BOOLEAN ParseString(CJSONNode* node);
  CJSONNode* NewNode(bool named);
  void* Take(uint64_t size);
  void FreeArena();

  void* arenaBlocks;  // each block starts with the address of the one before
  char* arenaNext;
  char* arenaEnd;
  uint64_t arenaStep;
};

// Replaces the reader's text by its 8-bit form: UTF-16 (isUTF16 set) or
// UTF-8 text to the ANSI code page. Invalid UTF-8 is left as it is.
void ConvertText(TJSONText* r, BOOLEAN isUTF16);

}  // namespace qjson
