// Named stars, the field description list and their ini-style file.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "basetools/vscan.h"
#include "field/field.h"
#include "runlib/FIO.h"
#include "runlib/FIOReplace.h"
#include "runlib/Str.h"
#include "runlib/StrConv.h"
#include "runlib/StrField.h"

namespace qpmtool {

namespace {

constexpr char kStars[] = "Stars";
constexpr char kVariables[] = "Variables";
constexpr char kDescription[] = "Description";
const char* const kCatalogs[] = {"undefined", "UCAC4", "USNO-A2.0", "USNO-B1.0", "UCAC5"};

uint32_t Len(const char* s) { return uint32_t(std::strlen(s)); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Field n of a value split at ';' (runs count as one), trimmed. The splitter
// skips leading separators, so an empty first field (the writer's "; ..." for
// an empty CMP0) would shift every name one place: a blank in front keeps it.
void Field(const char* value, uint32_t n, uint32_t high, char* out) {
  // A field that fills the 256 characters comes without its NUL.
  char t[257];
  const std::string padded = std::string(" ") + value;
  Str::ItemSA(255, t, uint32_t(padded.size()), padded.c_str(), 0, ";", n);
  t[256] = 0;
  Str::TrimA(255, t);
  CopyUTF8(high, out, t);
}

bool Number(const char* text, double* v) {
  if (!text[0]) return false;
  BOOLEAN ok = TRUE;
  const double r = Str::StrToRealA(Len(text), text, &ok);
  if (!ok) return false;
  *v = r;
  return true;
}

void AppendReal(std::string& s, double v) {
  char t[40];
  BOOLEAN ok = TRUE;
  Str::RealToStrA(v, 10, FALSE, 39, t, &ok);
  s += t;
}

// The trimmed name of at most 63 bytes, empty when it may not be used.
void CleanName(const char* text, char out[64]) {
  char t[256];
  CopyUTF8(255, t, text);
  Str::TrimA(255, t);
  CopyUTF8(63, out, t);
  // The cut may end on a blank, which the next reading would trim.
  Str::TrimA(63, out);
  if (out[0] && !StarNameAllowed(out)) out[0] = 0;
}

}  // namespace

int32_t CNamedStarTreeElem::Compare(vtree::CAVLTreeElem* other) {
  auto* o = static_cast<CNamedStarTreeElem*>(other);
  return Str::CompareA(63, o->Name, 63, Name);
}

bool StarNameAllowed(const char* name) {
  if (!name[0] || name[0] == '[') return false;
  for (const char* p = name; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == ';' || c == '=') return false;
  }
  return true;
}

void CopyUTF8(uint32_t high, char* out, const char* text) {
  size_t n = std::strlen(text);
  if (n > high) {
    n = high;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memmove(out, text, n);
  out[n] = 0;
}

int32_t CompareStarNames(const char* a, const char* b) {
  if (!a[0]) return -1;
  const size_t la = std::strlen(a), lb = std::strlen(b);
  if (la > 1 && lb > 1 && IsDigit(a[la - 1]) && IsDigit(b[lb - 1])) {
    size_t ia = la, ib = lb;
    while (ia > 0 && IsDigit(a[ia - 1])) --ia;
    while (ib > 0 && IsDigit(b[ib - 1])) --ib;
    if (ia == ib && std::memcmp(a, b, ia) == 0) {
      // Compared as numbers without overflow: leading zeros off, then length, then digits.
      const char* da = a + ia;
      const char* db = b + ib;
      while (*da == '0' && da[1]) ++da;
      while (*db == '0' && db[1]) ++db;
      const size_t na = std::strlen(da), nb = std::strlen(db);
      if (na != nb) return na < nb ? -1 : 1;
      const int c = std::strcmp(da, db);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
  }
  return Str::CompareA(63, a, 63, b);
}

void SortFieldDescription(vlist::CList* list, uint32_t key) {
  vlist::CList sorted;
  while (list->first) {
    vlist::CListElem* first = nullptr;
    list->GetFirst(&first);
    list->Remove();
    auto* e = static_cast<CFieldDescriptionElem*>(first);
    CFieldDescriptionElem* at = nullptr;
    bool found = sorted.GetFirst(&at);
    while (found) {
      const bool before = key == 0   ? CompareStarNames(at->Var, e->Var) >= 0
                          : key == 1 ? at->RA > e->RA
                                     : at->Dec > e->Dec;
      if (before) break;
      found = sorted.GetNext(&at);
    }
    // Without a place the cursor is on none and InsertBefore appends.
    sorted.InsertBefore(e);
  }
  list->first = sorted.first;
  list->last = sorted.last;
  list->active = nullptr;
  list->count = sorted.count;
  sorted.first = sorted.last = sorted.active = nullptr;
  sorted.count = 0;
}

bool VariablesLine(const CFieldDescriptionElem& e, uint32_t high, char* value) {
  std::string v;
  for (const auto& c : e.Cmp) {
    v += c;
    v += "; ";
  }
  v += e.Chk;
  CopyUTF8(high, value, v.c_str());
  return v.size() <= 255;
}

const char* CatalogTypeText(uint32_t type) { return kCatalogs[type < 5 ? type : 0]; }

bool ReadFieldDescription(const char* path, vtree::CAVLTree* named, vlist::CList* list) {
  vscan::CTextScanner s;
  if (!s.Init(Len(path), path)) return false;
  // One more than the reader fills, never written: a key or value that
  // fills its buffer still ends in a NUL.
  char key[81] = {}, value[4097] = {}, f[64];
  if (s.SetSection(Len(kStars), kStars)) {
    named->DisposeTree();
    for (bool more = s.GetFirstLine(79, key, 4095, value); more; more = s.GetNextLine(79, key, 4095, value)) {
      auto* n = new CNamedStarTreeElem;
      CleanName(key, n->Name);
      Field(value, 0, 63, f);
      const bool ra = Number(f, &n->RA);
      Field(value, 1, 63, f);
      const bool dec = Number(f, &n->Dec);
      if (!n->Name[0] || !ra || !dec) {
        delete n;
        continue;
      }
      Field(value, 2, 63, n->Designation);
      Field(value, 3, 63, f);
      if (!Number(f, &n->CatalogRA)) n->CatalogRA = -1.0;
      Field(value, 4, 63, f);
      if (!Number(f, &n->CatalogDec)) n->CatalogDec = 91.0;
      named->Insert(n);  // a repeated name keeps the first
    }
  }
  if (s.SetSection(Len(kVariables), kVariables)) {
    list->DisposeList();
    for (bool more = s.GetFirstLine(79, key, 4095, value); more; more = s.GetNextLine(79, key, 4095, value)) {
      auto* e = new CFieldDescriptionElem;
      CleanName(key, e->Var);
      if (!e->Var[0]) {
        delete e;
        continue;
      }
      for (uint32_t i = 0; i < 10; ++i) {
        Field(value, i, 63, f);
        CleanName(f, e->Cmp[i]);
      }
      Field(value, 10, 63, f);
      CleanName(f, e->Chk);
      list->Append(e);
    }
  }
  s.Done();
  return true;
}

bool WriteFieldDescription(const char* path, vtree::CAVLTree* named, vlist::CList* list,
                           uint32_t catalogType) {
  const std::string target = path;
  if (FIO::ExistsA(Len(path), path)) {
    // The backup is a copy: the file stays at its path until the new one replaces it.
    const size_t slash = target.rfind('/');
    const size_t dot = target.rfind('.');
    const std::string bak =
        (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? target.substr(0, dot) : target) +
        ".bak";
    if (bak != target) {
      std::ifstream in(target, std::ios::binary);
      const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (in.bad() || !FIO::ReplaceFileA(uint32_t(bak.size()), bak.c_str(), old.size(), old.data())) return false;
    }
  }
  vscan::CTextScanner s;
  s.Create(Len(kDescription), kDescription, Len(path), path);
  s.SetKeyStr(7, "version", 1, "1");
  const char* cat = CatalogTypeText(catalogType);
  s.SetKeyStr(7, "catalog", Len(cat), cat);
  s.CreateSection(Len(kStars), kStars);
  CNamedStarTreeElem* n = nullptr;
  for (bool more = named->GetFirst(&n); more; more = named->GetNextElem(n, &n)) {
    std::string v;
    AppendReal(v, n->RA);
    v += "; ";
    AppendReal(v, n->Dec);
    v += "; ";
    if (n->Designation[0]) {
      v += n->Designation;
      v += "; ";
      AppendReal(v, n->CatalogRA);
      v += "; ";
      AppendReal(v, n->CatalogDec);
    } else {
      v += "; ;";
    }
    s.AddLine(Len(n->Name), n->Name, uint32_t(v.size()), v.c_str());
  }
  s.CreateSection(Len(kVariables), kVariables);
  CFieldDescriptionElem* e = nullptr;
  char value[1024];
  for (bool more = list->GetFirst(&e); more; more = list->GetNext(&e)) {
    VariablesLine(*e, 1023, value);
    s.AddLine(Len(e->Var), e->Var, Len(value), value);
  }
  const bool ok = s.SaveModified() != 0;
  s.Done();
  return ok;
}

}  // namespace qpmtool
