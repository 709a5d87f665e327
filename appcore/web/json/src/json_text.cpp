// The tree as JSON text: recursive descent over the token reader (depth
// bounded by MaxNesting), the layout of the line writer, and the
// conversion of a reader's text to the 8-bit code page.
#include <charconv>
#include <climits>
#include <cstring>

#include "json_impl.h"
#include "runlib/Storage.h"
#include "runlib/Str.h"
#include "win/codepage.h"

namespace qjson {
namespace {

static_assert(MaxNesting == 512, "the error text names the limit");
const char TooDeep[] = "Nesting deeper than 512 levels at ";

// The texts of the next expectation after a value, by its container.
const char* AfterValue(const CJSONNode* n) {
  return n->parent && n->parent->type == jtArray ? "Expected , or ] instead of " : "Expected , or } instead of ";
}

// Bytes of a node's name; names are short, and a call costs more than the loop.
uint32_t NameLength(const char* name) {
  uint32_t k = 0;
  while (k < 64 && name[k]) ++k;
  return k;
}

// One line for a value that is not a container: a record member with its
// name (an empty name too), an element bare. Values are formatted in place.
void WriteScalar(TJSONWriter* w, CJSONNode* n, const char* name, bool named, char trailing) {
  const uint32_t nameLength = named ? NameLength(name) : 0;
  if (n->type == jtString) {
    const vdstr::TDStringA* s = n->value.string;
    impl::WriteMemberQuotedWhole(w, named, name, nameLength, s ? s->chars : nullptr, s ? s->length : 0, trailing);
    return;
  }
  if (n->type > jtString) return;
  constexpr uint32_t kRoom = 40;  // the longest real or integer, and the words
  char* d = impl::BeginMember(w, named, name, nameLength, kRoom);
  switch (n->type) {
    case jtNull: std::memcpy(d, "null", 4), d += 4; break;
    case jtBoolean:
      if (n->value.boolean) std::memcpy(d, "true", 4), d += 4;
      else std::memcpy(d, "false", 5), d += 5;
      break;
    case jtInteger: d = std::to_chars(d, d + kRoom, n->value.integer).ptr; break;
    default: d += impl::FormatReal(n->value.real, d); break;
  }
  impl::EndMember(w, d, trailing);
}

// The tree below top written without recursion (a tree built by hand may be
// of any depth); top is written as topType, its children as their own types.
void WriteTree(TJSONWriter* w, CJSONNode* top, bool named, bool more, TJSONType topType) {
  auto typeOf = [&](CJSONNode* x) { return x == top ? topType : x->type; };
  // Members of records always carry their name, also an empty one; the top
  // node only when it is asked for and has one. The name of a node that is
  // not written with one is "".
  auto nameOf = [&](CJSONNode* x, bool* isNamed) {
    *isNamed = false;
    if (!x->IsNamed()) return "";
    const char* name = static_cast<CJSONNamedNode*>(x)->name;
    *isNamed = x == top ? named && name[0] != 0 : typeOf(x->parent) == jtRecord;
    return name;
  };
  auto trailingOf = [&](CJSONNode* x) { return (x == top ? more : x->next != nullptr) ? ',' : char(0); };
  auto close = [&](CJSONNode* x) {
    Outdent(w);
    impl::WriteMemberWhole(w, false, "", 0, typeOf(x) == jtRecord ? "}" : "]", 1, trailingOf(x));
  };
  CJSONNode* n = top;
  for (;;) {
    const TJSONType t = typeOf(n);
    bool isNamed;
    const char* name = nameOf(n, &isNamed);
    if (t == jtRecord || t == jtArray) {
      impl::WriteMemberWhole(w, isNamed, name, isNamed ? NameLength(name) : 0, t == jtRecord ? "{" : "[", 1, 0);
      Indent(w);
      if (n->children.first) {
        n = static_cast<CJSONNode*>(n->children.first);
        continue;
      }
      close(n);
    } else {
      WriteScalar(w, n, name, isNamed, trailingOf(n));
    }
    while (n != top && !n->next) {
      n = n->parent;
      close(n);
    }
    if (n == top) break;
    n = static_cast<CJSONNode*>(n->next);
  }
}

}  // namespace

// ---- reading ----

// Read straight into the arena, with room for the longest string the tree
// takes; what it did not use goes back at once.
BOOLEAN CJSONDocument::ParseString(CJSONNode* node) {
  constexpr uint32_t kLongest = 4095;
  constexpr uint64_t kHead = sizeof(vdstr::TDStringA);
  auto* s = static_cast<vdstr::TDStringA*>(Take(kHead + kLongest + 1));
  uint32_t count = 0;
  bool cut = false;
  const BOOLEAN ok = impl::ReadString(reader, kLongest, s->chars, &count, &cut);
  if (!ok) {
    arenaNext = reinterpret_cast<char*>(s);
    return FALSE;
  }
  arenaNext = reinterpret_cast<char*>(s) + ((kHead + count + 7) & ~uint64_t(7));
  s->capacity = count;
  s->length = count;
  node->Clear();
  node->type = jtString;
  node->value.string = s;
  node->pooled |= 2;
  // A longer string stops inside; the expectation after it fails there.
  if (cut) impl::FailHere(reader, AfterValue(node));
  return !cut;
}

BOOLEAN CJSONDocument::Parse(TJSONText* r) {
  if (!r) return FALSE;
  if (impl::TextLength(r) == 0) {
    static const char message[] = "No JSON data";
    Str::CopyA(HIGH(r->error), r->error, HIGH(message), message);
    return FALSE;
  }
  reader = r;
  BOOLEAN ok = FALSE;
  TJSONToken kind;
  if (PeekToken(r, &kind)) {
    if (kind == tkRecordBegin) {
      Reset(FALSE);
      ok = ParseRecord(&root, 1);
    } else if (kind == tkArrayBegin) {
      Reset(TRUE);
      ok = ParseArray(&root, 1);
    } else {
      static const char message[] = "Top level JSON structure must be Record {} or Array []";
      Str::CopyA(HIGH(r->error), r->error, HIGH(message), message);
    }
  }
  reader = nullptr;
  Rewind();
  return ok;
}

BOOLEAN CJSONDocument::ParseRecord(CJSONNode* node) { return reader && node ? ParseRecord(node, 1) : FALSE; }
BOOLEAN CJSONDocument::ParseArray(CJSONNode* node) { return reader && node ? ParseArray(node, 1) : FALSE; }
BOOLEAN CJSONDocument::ParseValue(CJSONNode* node) { return reader && node ? ParseValue(node, 1) : FALSE; }

BOOLEAN CJSONDocument::ParseRecord(CJSONNode* node, uint32_t depth) {
  if (!ExpectRecordBegin(reader)) return FALSE;
  node->SetRecord();
  TJSONToken kind;
  if (!PeekToken(reader, &kind)) return FALSE;
  if (kind == tkRecordEnd) return ExpectRecordEnd(reader);
  BOOLEAN more = TRUE;
  while (more) {
    auto* member = static_cast<CJSONNamedNode*>(NewNode(true));
    member->parent = node;
    node->children.Append(member);
    bool cut = false;
    uint32_t count = 0;
    const uint32_t start = reader->position;
    if (!impl::ReadString(reader, HIGH(member->name), member->name, &count, &cut)) return FALSE;
    if (cut) {  // a longer name stops inside; the colon is not there
      impl::FailHere(reader, "Expected : instead of ");
      return FALSE;
    }
    // Names are kept up to their first NUL: two names would become one.
    bool nul = false;
    for (uint32_t i = 0; i < count; ++i) nul |= member->name[i] == 0;
    if (nul) {
      member->name[0] = 0;
      reader->position = start;
      impl::FailHere(reader, "NUL in a record name: ");
      return FALSE;
    }
    if (!ExpectColon(reader) || !ParseValue(member, depth)) return FALSE;
    if (!ExpectCommaOrRecordEnd(reader, &more)) return FALSE;
  }
  return TRUE;
}

BOOLEAN CJSONDocument::ParseArray(CJSONNode* node, uint32_t depth) {
  if (!ExpectArrayBegin(reader)) return FALSE;
  node->SetArray();
  TJSONToken kind;
  if (!PeekToken(reader, &kind)) return FALSE;
  if (kind == tkArrayEnd) return ExpectArrayEnd(reader);
  BOOLEAN more = TRUE;
  while (more) {
    auto* element = NewNode(false);
    element->parent = node;
    node->children.Append(element);
    if (!ParseValue(element, depth)) return FALSE;
    if (!ExpectCommaOrArrayEnd(reader, &more)) return FALSE;
  }
  return TRUE;
}

BOOLEAN CJSONDocument::ParseValue(CJSONNode* node, uint32_t depth) {
  TJSONToken kind;
  if (!PeekToken(reader, &kind)) return FALSE;
  switch (kind) {
    case tkString:
      return ParseString(node);
    case tkNumber: {
      double real = 0;
      BOOLEAN isInteger = FALSE;
      int64_t integer = 0;
      if (!ReadNumber(reader, &real, &isInteger, &integer)) return FALSE;
      if (isInteger) node->SetInteger(integer);
      else node->SetReal(real);
      return TRUE;
    }
    case tkRecordBegin:
    case tkArrayBegin:
      if (depth >= MaxNesting) {
        impl::FailHere(reader, TooDeep);
        return FALSE;
      }
      return kind == tkRecordBegin ? ParseRecord(node, depth + 1) : ParseArray(node, depth + 1);
    case tkTrue:
    case tkFalse:
    case tkNull: {
      char word[8];
      if (!ReadIdentifier(reader, HIGH(word), word)) return FALSE;
      if (kind == tkNull) node->Clear();
      else node->SetBool(kind == tkTrue);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// ---- writing ----

BOOLEAN CJSONDocument::Serialize(TJSONWriter* w) {
  if (!w) return FALSE;
  writer = w;
  WriteValue(&root, FALSE, FALSE);
  writer = nullptr;
  Rewind();
  return TRUE;
}

void CJSONDocument::WriteRecord(CJSONNode* node, BOOLEAN named, BOOLEAN more) {
  if (writer && node) WriteTree(writer, node, named, more, jtRecord);
}

void CJSONDocument::WriteArray(CJSONNode* node, BOOLEAN named, BOOLEAN more) {
  if (writer && node) WriteTree(writer, node, named, more, jtArray);
}

void CJSONDocument::WriteValue(CJSONNode* node, BOOLEAN named, BOOLEAN more) {
  if (writer && node) WriteTree(writer, node, named, more, node->type);
}

// ---- code pages ----

void ConvertText(TJSONText* r, BOOLEAN isUTF16) {
  if (!r || !r->text || r->length > INT_MAX) return;
  if (!isUTF16) {
    if (!Str::IsUTF8(r->text, r->length)) return;
    const int units = MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, r->text, int(r->length), nullptr, 0);
    WCHAR* wide = nullptr;
    Storage::Allocate(&wide, uint64_t(units > 0 ? units : 0) * sizeof(WCHAR));
    const int done = units > 0 ? MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, r->text, int(r->length), wide, units) : 0;
    Storage::Free(&r->text);
    r->text = reinterpret_cast<char*>(wide);
    r->length = uint32_t(done > 0 ? done : 0) * uint32_t(sizeof(WCHAR));
    if (!r->text) return;
  }
  const uint32_t units = r->length / 2;
  WCHAR* wide = nullptr;
  Storage::Allocate(&wide, uint64_t(units) * sizeof(WCHAR));
  if (units) std::memcpy(wide, r->text, uint64_t(units) * sizeof(WCHAR));
  const int bytes = units ? WideCharToMultiByte(CP_ACP, 0, wide, int(units), nullptr, 0, nullptr, nullptr) : 0;
  char* ansi = nullptr;
  Storage::Allocate(&ansi, uint64_t(bytes > 0 ? bytes : 0));
  const int done = bytes > 0 ? WideCharToMultiByte(CP_ACP, 0, wide, int(units), ansi, bytes, nullptr, nullptr) : 0;
  Storage::Free(&wide);
  Storage::Free(&r->text);
  r->text = ansi;
  r->length = uint32_t(done > 0 ? done : 0);
}

}  // namespace qjson
