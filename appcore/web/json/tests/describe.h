// The description of a tree in the form of data/describe.py, so that a
// parsed tree can be compared with python's reading of the same text.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "json/qjson.h"

namespace jsontest {

inline std::string Hex(const char* s, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string Describe(qjson::CJSONNode* n) {
  switch (n->type) {
    case qjson::jtNull: return "n";
    case qjson::jtBoolean: return n->value.boolean ? "t" : "f";
    case qjson::jtInteger: return std::string(1, 'i').append(std::to_string(n->value.integer));
    case qjson::jtReal: {
      uint64_t bits;
      std::memcpy(&bits, &n->value.real, 8);
      char text[24];
      std::snprintf(text, sizeof text, "r%016llx", static_cast<unsigned long long>(bits));
      return text;
    }
    case qjson::jtString: {
      const vdstr::TDStringA* s = n->value.string;
      return std::string(1, 's').append(s ? Hex(s->chars, s->length) : std::string());
    }
    case qjson::jtRecord:
    case qjson::jtArray: {
      const bool record = n->type == qjson::jtRecord;
      std::string out = record ? "{" : "[";
      for (auto* e = n->children.first; e; e = e->next) {
        auto* c = static_cast<qjson::CJSONNode*>(e);
        if (e != n->children.first) out += ",";
        if (record) {
          const char* name = c->IsNamed() ? static_cast<qjson::CJSONNamedNode*>(c)->name : "";
          out.append(1, 'k').append(Hex(name, strnlen(name, 64))).append(1, '=');
        }
        out += Describe(c);
      }
      return out + (record ? "}" : "]");
    }
  }
  return "?";
}

// A reader record over a copy of the bytes in a block of exactly their size,
// so that AddressSanitizer sees any read past the end.
inline void LoadText(qjson::TJSONText* r, const char* data, size_t n) {
  qjson::InitText(r);
  if (n) {
    Storage::Allocate(&r->text, n);
    std::memcpy(r->text, data, n);
  }
  r->length = static_cast<uint32_t>(n);
}

inline void LoadText(qjson::TJSONText* r, const std::string& s) { LoadText(r, s.data(), s.size()); }

inline std::string Written(const qjson::TJSONWriter& w) { return std::string(w.buffer ? w.buffer : "", w.length); }

}  // namespace jsontest

#include <pthread.h>

namespace jsontest {

// Runs f on a thread with a stack of the given size, to show that an
// operation does not recurse with the depth of its input.
template <class F>
void OnSmallStack(size_t bytes, F f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    (*static_cast<F*>(p))();
    return nullptr;
  };
  if (pthread_create(&thread, &attr, run, &f) == 0) pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace jsontest
