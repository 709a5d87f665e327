// JSON text (the web server's requests): whatever the bytes, Parse ends with
// an answer; a document it accepts serialises to text that parses again to
// the same tree, and that text is stable from then on.
#include <cmath>
#include <cstring>
#include <string>

#include "fuzz_target.h"
#include "json/qjson.h"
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

const char* NameOf(qjson::CJSONNode* n) {
  return n->IsNamed() ? static_cast<qjson::CJSONNamedNode*>(n)->name : "";
}

// Same shape, names, types and values (reals to the bit), walked without
// recursion in step.
bool SameTree(qjson::CJSONNode* a, qjson::CJSONNode* b) {
  qjson::CJSONNode* const top = a;
  for (;;) {
    if (a->IsNamed() != b->IsNamed() || strncmp(NameOf(a), NameOf(b), 64) != 0) return false;
    // A real beyond a double's range reads as infinite, which JSON writes as null.
    const bool infinite = a->type == qjson::jtReal && !std::isfinite(a->value.real);
    if (infinite ? b->type != qjson::jtNull : a->type != b->type) return false;
    switch (a->type) {
      case qjson::jtBoolean: if (a->value.boolean != b->value.boolean) return false; break;
      case qjson::jtInteger: if (a->value.integer != b->value.integer) return false; break;
      case qjson::jtReal: if (!infinite && std::memcmp(&a->value.real, &b->value.real, 8) != 0) return false; break;
      case qjson::jtString: {
        const vdstr::TDStringA* x = a->value.string;
        const vdstr::TDStringA* y = b->value.string;
        const uint32_t nx = x ? x->length : 0, ny = y ? y->length : 0;
        if (nx != ny || (nx && std::memcmp(x->chars, y->chars, nx) != 0)) return false;
        break;
      }
      default: break;
    }
    if (a->children.count != b->children.count) return false;
    if (a->children.first) {
      a = static_cast<qjson::CJSONNode*>(a->children.first);
      b = static_cast<qjson::CJSONNode*>(b->children.first);
      continue;
    }
    while (a != top && !a->next) {
      a = a->parent;
      b = b->parent;
    }
    if (a == top) return true;
    a = static_cast<qjson::CJSONNode*>(a->next);
    b = static_cast<qjson::CJSONNode*>(b->next);
  }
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
    if (back) {
      tavo_fuzz::Check(SameTree(&d.root, &again.root), "json: the tree read back is the tree written");
      tavo_fuzz::Check(Text(&again) == once, "json: a second round gives the same text");
    }
    again.Clear();
    qjson::FreeText(&r2);
  }
  d.Clear();
  qjson::FreeText(&r);
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("json", FuzzJson)
