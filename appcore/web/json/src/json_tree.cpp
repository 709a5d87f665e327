// The node tree and the document's builders and access operations.
#include <algorithm>
#include <new>

#include <cstring>

#include "json_impl.h"
#include "runlib/Storage.h"
#include "runlib/Str.h"

namespace qjson {

namespace {
uint32_t initCount = 0;

// The arena's blocks double up to this: few for a large text, and large
// enough for huge pages.
constexpr uint64_t kArenaLargest = uint64_t(8) << 20;

using A = CJSONNodeAccess;

// Bytes of a name as it is stored: up to its NUL, at most 64.
uint32_t StoredLength(uint32_t high, const char* name) {
  if (!name) return 0;
  const uint32_t n = Str::LengthA(high, name);
  return n < 64 ? n : 64;
}

}  // namespace

void Init_() { ++initCount; }

// ---- nodes ----

CJSONNode::CJSONNode() : next_(nullptr), parent_(nullptr), type_(jtNull), flags_(0), nameLength_(0) {
  value_.integer = 0;
}

CJSONNamedNode::CJSONNamedNode() {
  flags_ |= kNamed;
  name_.text_ = nullptr;
}

CJSONNamedNode::~CJSONNamedNode() {
  if (flags_ & kHeapName) Storage::Free(&name_.text_);
}

// Leaves first, without recursion (a tree built by hand may be of any depth),
// and without unlinking: the whole list goes.
void CJSONNode::Clear() {
  CJSONNode* n = First();
  while (n) {
    if (CJSONNode* down = n->First()) {
      n = down;
      continue;
    }
    // n has no children left: release it, then its parents whose last child
    // it was.
    for (;;) {
      CJSONNode* const next = n->next_;
      CJSONNode* const up = n->parent_;
      A::ReleaseNode(n);
      if (next) {
        n = next;
        break;
      }
      if (up == this) {
        n = nullptr;
        break;
      }
      n = up;
    }
  }
  A::ReleaseValue(this);
  type_ = jtNull;
  value_.integer = 0;
}

void CJSONNode::Rewind() {
  if (IsContainer()) list_->active = list_->first;
}

// A string of the arena cannot grow: the next change gets a record of its own.
void CJSONNode::OwnString() {
  if (flags_ & kArenaString) {
    value_.string = nullptr;
    flags_ &= uint8_t(~kArenaString);
  }
}

void CJSONNode::Become(TJSONType t) {
  if (type_ == t) return;
  Clear();
  type_ = uint8_t(t);
  if (A::IsContainerType(t)) {
    Storage::Allocate(&list_, sizeof(TJSONChildren));
    *list_ = TJSONChildren{nullptr, nullptr, nullptr, 0};
    flags_ |= kHeapList;
  }
}

void CJSONNode::Rename(uint32_t nameHigh, const char* name) {
  if (!IsNamed()) return;
  auto* self = static_cast<CJSONNamedNode*>(this);
  const uint32_t n = StoredLength(nameHigh, name);
  if (n > sizeof self->name_.inline_) {
    if (!(flags_ & kHeapName)) {
      Storage::Allocate(&self->name_.text_, 64);
      flags_ |= kHeapName;
    }
    std::memcpy(self->name_.text_, name, n);
  } else {
    if (flags_ & kHeapName) Storage::Free(&self->name_.text_);
    flags_ &= uint8_t(~kHeapName);
    if (n) std::memcpy(self->name_.inline_, name, n);
  }
  nameLength_ = uint8_t(n);
}

void CJSONNode::SetRecord() { Become(jtRecord); }
void CJSONNode::SetRecord(uint32_t nameHigh, const char* name) {
  Rename(nameHigh, name);
  SetRecord();
}
void CJSONNode::SetArray() { Become(jtArray); }
void CJSONNode::SetArray(uint32_t nameHigh, const char* name) {
  Rename(nameHigh, name);
  SetArray();
}
void CJSONNode::SetBool(BOOLEAN v) {
  Become(jtBoolean);
  value_.integer = 0;
  value_.boolean = v ? TRUE : FALSE;
}
void CJSONNode::SetBool(uint32_t nameHigh, const char* name, BOOLEAN v) {
  Rename(nameHigh, name);
  SetBool(v);
}
void CJSONNode::SetInteger(int64_t v) {
  Become(jtInteger);
  value_.integer = v;
}
void CJSONNode::SetInteger(uint32_t nameHigh, const char* name, int64_t v) {
  Rename(nameHigh, name);
  SetInteger(v);
}
void CJSONNode::SetReal(double v) {
  Become(jtReal);
  value_.real = v;
}
void CJSONNode::SetReal(uint32_t nameHigh, const char* name, double v) {
  Rename(nameHigh, name);
  SetReal(v);
}
void CJSONNode::SetString(const vdstr::TDStringA* v) {
  Become(jtString);
  OwnString();
  if (v) vdstr::CopyBufferToDStrA(&value_.string, v->chars, v->length);
  else vdstr::CopyStrToDStrA(&value_.string, 0, "");
}
void CJSONNode::SetString(uint32_t nameHigh, const char* name, const vdstr::TDStringA* v) {
  Rename(nameHigh, name);
  SetString(v);
}
void CJSONNode::SetText(uint32_t high, const char* text) {
  Become(jtString);
  OwnString();
  vdstr::CopyStrToDStrA(&value_.string, high, text);
}
void CJSONNode::SetText(uint32_t nameHigh, const char* name, uint32_t high, const char* text) {
  Rename(nameHigh, name);
  SetText(high, text);
}

// ---- document lifecycle and navigation ----

CJSONDocument::CJSONDocument()
    : current(&root),
      reader(nullptr),
      writer(nullptr),
      indexed(nullptr),
      index(nullptr),
      indexCount(0),
      arenaBlocks(nullptr),
      arenaNext(nullptr),
      arenaEnd(nullptr),
      arenaStep(0) {
  root.SetRecord();
}

CJSONDocument::~CJSONDocument() {
  Unindex();
  root.Clear();
  FreeArena();
}

void* CJSONDocument::Take(uint64_t size) {
  size = (size + 7) & ~uint64_t(7);
  if (uint64_t(arenaEnd - arenaNext) < size) {
    arenaStep = arenaStep ? std::min<uint64_t>(2 * arenaStep, kArenaLargest) : uint64_t(16) << 10;
    const uint64_t bytes = std::max(arenaStep, size + 16);
    // Grown from null the block skips the runtime's fill byte: the tree
    // writes every byte it hands out, so a fill would only touch it twice.
    void* block = nullptr;
    Storage::Reallocate(&block, bytes);
    Storage::PreferHugePages(block, bytes);
    *static_cast<void**>(block) = arenaBlocks;
    arenaBlocks = block;
    arenaNext = static_cast<char*>(block) + 16;
    arenaEnd = static_cast<char*>(block) + bytes;
  }
  void* p = arenaNext;
  arenaNext += size;
  return p;
}

void CJSONDocument::ArenaHint(uint64_t bytes) {
  if (arenaBlocks) return;
  uint64_t step = uint64_t(16) << 10;
  while (step < bytes && step < kArenaLargest) step *= 2;
  arenaStep = step / 2;  // the first block doubles it
}

void CJSONDocument::FreeArena() {
  while (arenaBlocks) {
    void* block = arenaBlocks;
    arenaBlocks = *static_cast<void**>(block);
    Storage::Free(&block);
  }
  arenaNext = arenaEnd = nullptr;
  arenaStep = 0;
}

CJSONNode* CJSONDocument::NewNode(bool named) {
  if (named) return ::new (Take(sizeof(CJSONNamedNode))) CJSONNamedNode;
  return ::new (Take(sizeof(CJSONNode))) CJSONNode;
}

// A fresh node of the tree becomes an empty record or array.
void CJSONDocument::MakeContainer(CJSONNode* n, TJSONType t) {
  n->type_ = uint8_t(t);
  n->list_ = static_cast<TJSONChildren*>(Take(sizeof(TJSONChildren)));
  *n->list_ = TJSONChildren{nullptr, nullptr, nullptr, 0};
}

// A named node of the tree gets n bytes of name (at most 64): in the node
// when they fit, else in the arena.
void CJSONDocument::NameNode(CJSONNode* node, const char* name, uint32_t n) {
  auto* m = static_cast<CJSONNamedNode*>(node);
  char* to = m->name_.inline_;
  if (n > sizeof m->name_.inline_) to = m->name_.text_ = static_cast<char*>(Take(n));
  if (n) std::memcpy(to, name, n);
  m->nameLength_ = uint8_t(n);
}

void CJSONDocument::Unindex() {
  if (index) Storage::Free(&index);
  indexed = nullptr;
  indexCount = 0;
}

TJSONType CJSONDocument::Reset(BOOLEAN isArray) {
  Unindex();
  root.Clear();
  FreeArena();
  root.Become(isArray ? jtArray : jtRecord);
  current = &root;
  return root.Type();
}

void CJSONDocument::Clear() { Reset(FALSE); }

void CJSONDocument::Rewind() {
  current = &root;
  root.Rewind();
}

BOOLEAN CJSONDocument::Leave() {
  if (!current || current == &root || !current->Parent()) return FALSE;
  current = current->Parent();
  return TRUE;
}

// ---- builders ----

CJSONNode* CJSONDocument::AddChild(uint32_t nameHigh, const char* name, BOOLEAN first) {
  if (!current || !current->IsContainer()) return nullptr;
  const bool record = current->type_ == jtRecord;
  CJSONNode* child = NewNode(record);
  if (record) NameNode(child, name, StoredLength(nameHigh, name));
  child->parent_ = current;
  if (current == indexed) Unindex();
  TJSONChildren* l = current->list_;
  if (first && l->active) {  // before the cursor, which moves to the child
    child->next_ = l->active;
    if (l->active == l->first) {
      l->first = child;
    } else {
      CJSONNode* p = l->first;
      while (p->next_ != l->active) p = p->next_;
      p->next_ = child;
    }
    l->active = child;
    ++l->count;
  } else {
    A::Append(l, child);
  }
  return child;
}

BOOLEAN CJSONDocument::BeginRecord(uint32_t nameHigh, const char* name, BOOLEAN first) {
  CJSONNode* c = AddChild(nameHigh, name, first);
  if (!c) return FALSE;
  MakeContainer(c, jtRecord);
  current = c;
  return TRUE;
}

BOOLEAN CJSONDocument::BeginArray(uint32_t nameHigh, const char* name, BOOLEAN first) {
  CJSONNode* c = AddChild(nameHigh, name, first);
  if (!c) return FALSE;
  MakeContainer(c, jtArray);
  current = c;
  return TRUE;
}

BOOLEAN CJSONDocument::AddBool(uint32_t nameHigh, const char* name, BOOLEAN v, BOOLEAN first) {
  CJSONNode* c = AddChild(nameHigh, name, first);
  if (c) c->SetBool(v);
  return c != nullptr;
}

BOOLEAN CJSONDocument::AddInteger(uint32_t nameHigh, const char* name, int64_t v, BOOLEAN first) {
  CJSONNode* c = AddChild(nameHigh, name, first);
  if (c) c->SetInteger(v);
  return c != nullptr;
}

BOOLEAN CJSONDocument::AddReal(uint32_t nameHigh, const char* name, double v, BOOLEAN first) {
  CJSONNode* c = AddChild(nameHigh, name, first);
  if (c) c->SetReal(v);
  return c != nullptr;
}

BOOLEAN CJSONDocument::AddString(uint32_t nameHigh, const char* name, const vdstr::TDStringA* v, BOOLEAN first) {
  CJSONNode* c = AddChild(nameHigh, name, first);
  if (c) c->SetString(v);
  return c != nullptr;
}

BOOLEAN CJSONDocument::AddText(uint32_t nameHigh, const char* name, uint32_t textHigh, const char* text,
                               BOOLEAN first) {
  CJSONNode* c = AddChild(nameHigh, name, first);
  if (c) c->SetText(textHigh, text);
  return c != nullptr;
}

// ---- access by name ----

// The first member of that name (and type), the cursor left on it; without
// one the cursor stands on none.
CJSONNode* CJSONDocument::FindMember(uint32_t nameHigh, const char* name, BOOLEAN anyType, TJSONType type) {
  if (!current || current->type_ != jtRecord || !current->list_) return nullptr;
  const uint32_t n = name ? Str::LengthA(nameHigh, name) : 0;
  TJSONChildren* l = current->list_;
  for (l->active = l->first; l->active; l->active = l->active->next_) {
    CJSONNode* m = l->active;
    if (m->IsNamed() && m->nameLength_ == n && (n == 0 || std::memcmp(m->Name(), name, n) == 0) &&
        (anyType || m->type_ == type))
      return m;
  }
  return nullptr;
}

BOOLEAN CJSONDocument::EnterRecord(uint32_t nameHigh, const char* name) {
  CJSONNode* m = FindMember(nameHigh, name, FALSE, jtRecord);
  if (!m) return FALSE;
  current = m;
  m->Rewind();
  return TRUE;
}

BOOLEAN CJSONDocument::EnterArray(uint32_t nameHigh, const char* name) {
  CJSONNode* m = FindMember(nameHigh, name, FALSE, jtArray);
  if (!m) return FALSE;
  current = m;
  m->Rewind();
  return TRUE;
}

BOOLEAN CJSONDocument::GetBool(uint32_t nameHigh, const char* name, BOOLEAN* v) {
  CJSONNode* m = FindMember(nameHigh, name, FALSE, jtBoolean);
  if (m) *v = m->Bool();
  return m != nullptr;
}

BOOLEAN CJSONDocument::GetInteger(uint32_t nameHigh, const char* name, int64_t* v) {
  CJSONNode* m = FindMember(nameHigh, name, FALSE, jtInteger);
  if (m) *v = m->Integer();
  return m != nullptr;
}

BOOLEAN CJSONDocument::GetReal(uint32_t nameHigh, const char* name, double* v) {
  CJSONNode* m = FindMember(nameHigh, name, FALSE, jtReal);
  if (m) *v = m->Real();
  return m != nullptr;
}

BOOLEAN CJSONDocument::GetString(uint32_t nameHigh, const char* name, vdstr::TDStringA** v) {
  CJSONNode* m = FindMember(nameHigh, name, FALSE, jtString);
  if (m) vdstr::CopyDStrToDStrA(v, m->value_.string);
  return m != nullptr;
}

BOOLEAN CJSONDocument::GetText(uint32_t nameHigh, const char* name, uint32_t textHigh, char* text) {
  CJSONNode* m = FindMember(nameHigh, name, FALSE, jtString);
  if (m) vdstr::CopyDStrToStrA(textHigh, text, m->value_.string);
  return m != nullptr;
}

BOOLEAN CJSONDocument::GetType(uint32_t nameHigh, const char* name, TJSONType* type) {
  CJSONNode* m = FindMember(nameHigh, name, TRUE, jtNull);
  if (m) *type = m->Type();
  return m != nullptr;
}

// Unlinks the child under the container's cursor and releases it; the
// cursor moves to its follower.
void CJSONDocument::RemoveActive(CJSONNode* container) {
  TJSONChildren* l = container->list_;
  CJSONNode* e = l->active;
  CJSONNode* pred = nullptr;
  if (e == l->first) {
    l->first = e->next_;
  } else {
    pred = l->first;
    while (pred->next_ != e) pred = pred->next_;
    pred->next_ = e->next_;
  }
  if (e == l->last) l->last = pred;
  l->active = e->next_;
  --l->count;
  e->Clear();
  A::ReleaseNode(e);
}

BOOLEAN CJSONDocument::Remove(uint32_t nameHigh, const char* name) {
  CJSONNode* m = FindMember(nameHigh, name, TRUE, jtNull);
  if (!m) return FALSE;
  Unindex();  // it may hold the removed nodes
  RemoveActive(current);
  return TRUE;
}

BOOLEAN CJSONDocument::GetMember(uint32_t index, uint32_t nameHigh, char* name, TJSONType* type) {
  if (!current || current->type_ != jtRecord || index >= current->Count()) return FALSE;
  TJSONChildren* l = current->list_;
  l->active = l->first;
  for (uint32_t i = 0; i < index; ++i) l->active = l->active->next_;
  CJSONNode* m = l->active;
  if (!m->IsNamed()) return FALSE;
  char stored[65];
  std::memcpy(stored, m->Name(), m->nameLength_);
  stored[m->nameLength_] = 0;
  Str::CopyA(nameHigh, name, HIGH(stored), stored);
  *type = m->Type();
  return TRUE;
}

BOOLEAN CJSONDocument::GetMemberCount(uint32_t* count) {
  if (!current || current->type_ != jtRecord) return FALSE;
  *count = current->Count();
  return TRUE;
}

// ---- access by index ----

CJSONNode* CJSONDocument::ElementAt(uint32_t at) {
  if (!current || current->type_ != jtArray || at >= current->Count()) return nullptr;
  TJSONChildren& list = *current->list_;
  // The index stands while the array keeps its ends and its count; changes
  // made through the document drop it.
  if (indexed != current || indexCount != list.count || index[0] != list.first ||
      index[indexCount - 1] != list.last) {
    Unindex();
    Storage::Allocate(&index, uint64_t(list.count) * sizeof(CJSONNode*));
    uint32_t i = 0;
    for (CJSONNode* e = list.first; e && i < list.count; e = e->next_) index[i++] = e;
    indexed = current;
    indexCount = i;
    if (i != list.count) {
      Unindex();
      return nullptr;
    }
  }
  CJSONNode* e = index[at];
  list.active = e;  // the cursor where a walk from the start would have left it
  return e;
}

BOOLEAN CJSONDocument::EnterRecordAt(uint32_t index) {
  CJSONNode* e = ElementAt(index);
  if (!e || e->type_ != jtRecord) return FALSE;
  current = e;
  e->Rewind();
  return TRUE;
}

BOOLEAN CJSONDocument::EnterArrayAt(uint32_t index) {
  CJSONNode* e = ElementAt(index);
  if (!e || e->type_ != jtArray) return FALSE;
  current = e;
  e->Rewind();
  return TRUE;
}

BOOLEAN CJSONDocument::GetBoolAt(uint32_t index, BOOLEAN* v) {
  CJSONNode* e = ElementAt(index);
  if (!e || e->type_ != jtBoolean) return FALSE;
  *v = e->Bool();
  return TRUE;
}

BOOLEAN CJSONDocument::GetIntegerAt(uint32_t index, int64_t* v) {
  CJSONNode* e = ElementAt(index);
  if (!e || e->type_ != jtInteger) return FALSE;
  *v = e->Integer();
  return TRUE;
}

BOOLEAN CJSONDocument::GetRealAt(uint32_t index, double* v) {
  CJSONNode* e = ElementAt(index);
  if (!e || e->type_ != jtReal) return FALSE;
  *v = e->Real();
  return TRUE;
}

BOOLEAN CJSONDocument::GetStringAt(uint32_t index, vdstr::TDStringA** v) {
  CJSONNode* e = ElementAt(index);
  if (!e || e->type_ != jtString) return FALSE;
  vdstr::CopyDStrToDStrA(v, e->value_.string);
  return TRUE;
}

BOOLEAN CJSONDocument::GetTextAt(uint32_t index, uint32_t textHigh, char* text) {
  CJSONNode* e = ElementAt(index);
  if (!e || e->type_ != jtString) return FALSE;
  vdstr::CopyDStrToStrA(textHigh, text, e->value_.string);
  return TRUE;
}

BOOLEAN CJSONDocument::GetTypeAt(uint32_t index, TJSONType* type) {
  CJSONNode* e = ElementAt(index);
  if (!e) return FALSE;
  *type = e->Type();
  return TRUE;
}

BOOLEAN CJSONDocument::RemoveAt(uint32_t index) {
  CJSONNode* e = ElementAt(index);
  if (!e) return FALSE;
  Unindex();
  RemoveActive(current);
  return TRUE;
}

BOOLEAN CJSONDocument::GetElementCount(uint32_t* count) {
  if (!current || current->type_ != jtArray) return FALSE;
  *count = current->Count();
  return TRUE;
}

}  // namespace qjson
