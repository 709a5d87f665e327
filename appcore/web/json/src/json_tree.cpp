// The node tree and the document's builders and access operations.
#include <algorithm>
#include <new>

#include "json/qjson.h"
#include "runlib/Storage.h"
#include "runlib/Str.h"

namespace qjson {

namespace {
uint32_t initCount = 0;

// Null counts as no container, so AddChild can pass current without a check of its own.
inline bool IsContainer(const CJSONNode* n) { return n && (n->type == jtRecord || n->type == jtArray); }

// The block to free starts at the complete object, and dynamic_cast to void* gives that address
// whichever node class n really is. A node of the arena keeps its place until FreeArena, so
// removing one gives back no memory before that.
void FreeNode(CJSONNode* n) {
  if (n->pooled & 1) return;  // the arena's
  void* block = dynamic_cast<void*>(n);
  Storage::Free(&block);
}

// Frees a node's own data: its dynamic string; children are gone already.
void ReleaseValue(CJSONNode* n) {
  if (n->type != jtString) return;
  if (n->pooled & 2) {
    // An arena string lies inside a larger block, so it is only forgotten. The flag goes with it:
    // the node may live on and get a heap string, which a stale flag would keep from being freed.
    n->value.string = nullptr;
    n->pooled &= ~2u;
  } else if (n->value.string) {
    Storage::Free(&n->value.string);
  }
}

// nameHigh is the highest index of the caller's array, not a length, as HIGH gives it for the
// node's own name. A node without a name matches nothing, not even "".
BOOLEAN SameName(CJSONNode* n, uint32_t nameHigh, const char* name) {
  if (!n->IsNamed()) return FALSE;
  const auto* named = static_cast<CJSONNamedNode*>(n);
  return Str::CompareA(nameHigh, name, HIGH(named->name), named->name) == 0;
}

}  // namespace

void Init_() { ++initCount; }

// ---- nodes ----

BOOLEAN CJSONNode::IsNamed() { return FALSE; }
// SameName, Name and GetMember cast to CJSONNamedNode only after this answer, so TRUE must come
// only from nodes that really have the name field.
BOOLEAN CJSONNamedNode::IsNamed() { return TRUE; }

// Leaves first, without recursion (a tree built by hand may be of any depth),
// and without unlinking: the whole list goes.
void CJSONNode::Clear() {
  // For children a and X, where X holds b and c, the order is a, b, c, X: a has no children and
  // goes, its next X leads down to b, then c, and c has no next, so X follows.
  CJSONNode* n = static_cast<CJSONNode*>(children.first);
  while (n) {
    if (n->children.first) {
      n = static_cast<CJSONNode*>(n->children.first);
      continue;
    }
    // n has no children left: release it, then its parents whose last child
    // it was.
    for (;;) {
      // Both links are read before the node is freed; a heap node cannot be asked afterwards.
      CJSONNode* const next = static_cast<CJSONNode*>(n->next);
      CJSONNode* const up = n->parent;
      ReleaseValue(n);
      FreeNode(n);
      if (next) {
        n = next;
        break;
      }
      // The walk ends only when it meets this as a parent, so every node below must have its
      // parent set. The callers of NewNode do that right after creating one.
      if (up == this) {
        n = nullptr;
        break;
      }
      // The parent still points at the children just freed. It is therefore released in this inner
      // loop; the outer one would go down into them again.
      n = up;
    }
  }
  children.first = children.last = children.active = nullptr;
  children.count = 0;
  // ReleaseValue looks at the type to see whether there is a string, so the type changes only
  // after it.
  ReleaseValue(this);
  type = jtNull;
}

void CJSONNode::Rewind() { children.active = children.first; }

// A string of the arena cannot grow: the next change gets a record of its own.
void CJSONNode::OwnString() {
  // Become returns early for a node that is a string already and leaves an arena string in place,
  // so the string setters call this after it. A heap string stays for the copy to work on.
  if (pooled & 2) {
    value.string = nullptr;
    pooled &= ~2u;
  }
}

// A node that has the type already keeps its content: SetRecord on a record leaves its members
// there. For another type Clear runs before the setter stores its value, while the old type and
// string pointer are still there to free by.
void CJSONNode::Become(TJSONType t) {
  if (type == t) return;
  Clear();
  type = t;
  if (t == jtString) value.string = nullptr;
}

// On a node without a name, such as an array element, the name is dropped without an error and the
// value is still set.
void CJSONNode::Name(uint32_t nameHigh, const char* name) {
  if (IsNamed()) {
    auto* self = static_cast<CJSONNamedNode*>(this);
    Str::CopyA(HIGH(self->name), self->name, nameHigh, name);
  }
}

void CJSONNode::SetRecord() { Become(jtRecord); }
void CJSONNode::SetRecord(uint32_t nameHigh, const char* name) {
  Name(nameHigh, name);
  SetRecord();
}
void CJSONNode::SetArray() { Become(jtArray); }
void CJSONNode::SetArray(uint32_t nameHigh, const char* name) {
  Name(nameHigh, name);
  SetArray();
}
void CJSONNode::SetBool(BOOLEAN v) {
  Become(jtBoolean);
  // Any nonzero value is stored as TRUE, so 2 becomes 1.
  value.boolean = v ? TRUE : FALSE;
}
void CJSONNode::SetBool(uint32_t nameHigh, const char* name, BOOLEAN v) {
  Name(nameHigh, name);
  SetBool(v);
}
void CJSONNode::SetInteger(int64_t v) {
  Become(jtInteger);
  value.integer = v;
}
void CJSONNode::SetInteger(uint32_t nameHigh, const char* name, int64_t v) {
  Name(nameHigh, name);
  SetInteger(v);
}
void CJSONNode::SetReal(double v) {
  Become(jtReal);
  value.real = v;
}
void CJSONNode::SetReal(uint32_t nameHigh, const char* name, double v) {
  Name(nameHigh, name);
  SetReal(v);
}
void CJSONNode::SetString(const vdstr::TDStringA* v) {
  Become(jtString);
  OwnString();
  // A null v gives an empty string; the node's type is jtString either way, not jtNull.
  if (v) vdstr::CopyBufferToDStrA(&value.string, v->chars, v->length);
  else vdstr::CopyStrToDStrA(&value.string, 0, "");
}
void CJSONNode::SetString(uint32_t nameHigh, const char* name, const vdstr::TDStringA* v) {
  Name(nameHigh, name);
  SetString(v);
}
void CJSONNode::SetText(uint32_t high, const char* text) {
  Become(jtString);
  OwnString();
  vdstr::CopyStrToDStrA(&value.string, high, text);
}
void CJSONNode::SetText(uint32_t nameHigh, const char* name, uint32_t high, const char* text) {
  Name(nameHigh, name);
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
  // A new document is an empty record, so members can be added without a Reset first.
  root.SetRecord();
}

CJSONDocument::~CJSONDocument() {
  Unindex();
  // This comes before FreeArena: the walk reads nodes that lie in the arena, and such a node can
  // own a heap string that only Clear frees.
  root.Clear();
  FreeArena();
}

// Sizes are rounded up to 8, so a request for 12 bytes takes 16 and the next one starts aligned
// again. What is left of the old block when a new one begins is not used again.
void* CJSONDocument::Take(uint64_t size) {
  size = (size + 7) & ~uint64_t(7);
  if (uint64_t(arenaEnd - arenaNext) < size) {
    // Blocks double up to 8 MiB: few for a large text, small for a small one.
    arenaStep = arenaStep ? std::min<uint64_t>(2 * arenaStep, uint64_t(8) << 20) : uint64_t(16) << 10;
    // The 16 bytes are the head of the block, whose start links to the block before. A request
    // larger than the step gets a block of its own size. The steps run 16 KiB, 32 KiB and so on,
    // reaching 8 MiB with the tenth block.
    const uint64_t bytes = std::max(arenaStep, size + 16);
    // Grown from null the block skips the allocator's fill byte: the tree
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
  // This pointer is the only record of what is handed out. ParseString relies on that: it takes
  // room for the longest string, then sets the pointer back, which works only while nothing else
  // was taken in between.
  arenaNext += size;
  return p;
}

void CJSONDocument::FreeArena() {
  while (arenaBlocks) {
    void* block = arenaBlocks;
    // The link lies inside the block, so it is read before the block goes.
    arenaBlocks = *static_cast<void**>(block);
    Storage::Free(&block);
  }
  arenaNext = arenaEnd = nullptr;
  arenaStep = 0;
}

// Nodes are built in place and never freed one by one. The caller must set the parent and link the
// node into a list.
CJSONNode* CJSONDocument::NewNode(bool named) {
  CJSONNode* n;
  if (named) n = ::new (Take(sizeof(CJSONNamedNode))) CJSONNamedNode;
  else n = ::new (Take(sizeof(CJSONNode))) CJSONNode;
  // Bit 1 marks the node itself as the arena's, bit 2 its string. They are separate because an
  // arena node can hold a heap string.
  n->pooled = 1;
  return n;
}

void CJSONDocument::Unindex() {
  if (index) Storage::Free(&index);
  indexed = nullptr;
  indexCount = 0;
}

// Every node pointer taken from the document is invalid after this, so current goes back to root
// and the index is dropped. Root itself is a member of the document and only changes its type.
TJSONType CJSONDocument::Reset(BOOLEAN isArray) {
  Unindex();
  root.Clear();
  FreeArena();
  root.type = isArray ? jtArray : jtRecord;
  current = &root;
  return root.type;
}

void CJSONDocument::Clear() { Reset(FALSE); }

// Only root's cursor is set back; the Enter methods rewind a container when they step into it.
void CJSONDocument::Rewind() {
  current = &root;
  root.Rewind();
}

// At the root this returns FALSE and current stays, so a loop on Leave ends there.
BOOLEAN CJSONDocument::Leave() {
  if (!current || current == &root || !current->parent) return FALSE;
  current = current->parent;
  return TRUE;
}

// ---- builders ----

CJSONNode* CJSONDocument::AddChild(uint32_t nameHigh, const char* name, BOOLEAN first) {
  // Names are not compared with those already there: adding "a" twice gives two members, and a
  // lookup of any type finds the one nearer the start. In an array the name is ignored.
  if (!IsContainer(current)) return nullptr;
  CJSONNode* child = NewNode(current->type == jtRecord);
  if (current->type == jtRecord) {
    auto* named = static_cast<CJSONNamedNode*>(child);
    Str::CopyA(HIGH(named->name), named->name, nameHigh, name);
  }
  child->parent = current;
  if (current == indexed) Unindex();
  if (first) current->children.InsertBefore(child);
  else current->children.Append(child);
  return child;
}

// On success current is the new record, so what is added next goes inside it until Leave. The Add
// methods for plain values leave current alone.
BOOLEAN CJSONDocument::BeginRecord(uint32_t nameHigh, const char* name, BOOLEAN first) {
  CJSONNode* c = AddChild(nameHigh, name, first);
  if (!c) return FALSE;
  c->type = jtRecord;
  current = c;
  return TRUE;
}

BOOLEAN CJSONDocument::BeginArray(uint32_t nameHigh, const char* name, BOOLEAN first) {
  CJSONNode* c = AddChild(nameHigh, name, first);
  if (!c) return FALSE;
  c->type = jtArray;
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

CJSONNode* CJSONDocument::FindMember(uint32_t nameHigh, const char* name, BOOLEAN anyType, TJSONType type) {
  // The list's cursor is left on the member found, and Remove depends on that. The search is
  // linear.
  if (!current || current->type != jtRecord) return nullptr;
  CJSONNode* m = nullptr;
  // A member of the right name but another type does not end the search. With {"a":1,"a":true},
  // GetBool finds the second "a", while GetType reports the first as an integer.
  for (BOOLEAN more = current->children.GetFirst(&m); more; more = current->children.GetNext(&m))
    if (SameName(m, nameHigh, name) && (anyType || m->type == type)) return m;
  return nullptr;
}

// When nothing fits, current stays where it was, so a failed call needs no Leave.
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
  if (m) *v = m->value.boolean;
  return m != nullptr;
}

BOOLEAN CJSONDocument::GetInteger(uint32_t nameHigh, const char* name, int64_t* v) {
  CJSONNode* m = FindMember(nameHigh, name, FALSE, jtInteger);
  if (m) *v = m->value.integer;
  return m != nullptr;
}

// Numbers are not converted: a member holding the integer 5 is not found here, and v is left
// untouched.
BOOLEAN CJSONDocument::GetReal(uint32_t nameHigh, const char* name, double* v) {
  CJSONNode* m = FindMember(nameHigh, name, FALSE, jtReal);
  if (m) *v = m->value.real;
  return m != nullptr;
}

BOOLEAN CJSONDocument::GetString(uint32_t nameHigh, const char* name, vdstr::TDStringA** v) {
  CJSONNode* m = FindMember(nameHigh, name, FALSE, jtString);
  if (m) vdstr::CopyDStrToDStrA(v, m->value.string);
  return m != nullptr;
}

BOOLEAN CJSONDocument::GetText(uint32_t nameHigh, const char* name, uint32_t textHigh, char* text) {
  CJSONNode* m = FindMember(nameHigh, name, FALSE, jtString);
  if (m) vdstr::CopyDStrToStrA(textHigh, text, m->value.string);
  return m != nullptr;
}

BOOLEAN CJSONDocument::GetType(uint32_t nameHigh, const char* name, TJSONType* type) {
  CJSONNode* m = FindMember(nameHigh, name, TRUE, jtNull);
  if (m) *type = m->type;
  return m != nullptr;
}

BOOLEAN CJSONDocument::Remove(uint32_t nameHigh, const char* name) {
  CJSONNode* m = FindMember(nameHigh, name, TRUE, jtNull);
  if (!m) return FALSE;
  Unindex();  // it may hold the removed nodes
  // This takes out the element under the cursor, which FindMember has just set to m. Only after
  // the unlinking may m be cleared and freed. Of several members with the same name, one goes per
  // call.
  current->children.Remove();
  m->Clear();
  FreeNode(m);
  return TRUE;
}

BOOLEAN CJSONDocument::GetMember(uint32_t index, uint32_t nameHigh, char* name, TJSONType* type) {
  // The range check also covers an empty record, where every index fails, so GetFirst below has a
  // member to give.
  if (!current || current->type != jtRecord || index >= current->children.count) return FALSE;
  CJSONNode* m = nullptr;
  current->children.GetFirst(&m);
  // Members have no index like that of elements, so each call walks from the start. Reading 1000
  // members this way takes 499500 steps in all.
  for (uint32_t i = 0; i < index; ++i) current->children.GetNext(&m);
  if (!m->IsNamed()) return FALSE;
  const auto* named = static_cast<CJSONNamedNode*>(m);
  Str::CopyA(nameHigh, name, HIGH(named->name), named->name);
  *type = m->type;
  return TRUE;
}

BOOLEAN CJSONDocument::GetMemberCount(uint32_t* count) {
  if (!current || current->type != jtRecord) return FALSE;
  *count = current->children.count;
  return TRUE;
}

// ---- access by index ----

CJSONNode* CJSONDocument::ElementAt(uint32_t at) {
  // Past this check the count is at least 1. An index whose count matches the list therefore has a
  // first and a last entry to compare.
  if (!current || current->type != jtArray || at >= current->children.count) return nullptr;
  vlist::CList& list = current->children;
  // The index stands while the array keeps its ends and its count; changes
  // made through the document drop it.
  if (indexed != current || indexCount != list.count || index[0] != list.first ||
      index[indexCount - 1] != list.last) {
    Unindex();
    Storage::Allocate(&index, uint64_t(list.count) * sizeof(CJSONNode*));
    uint32_t i = 0;
    // The bound on i keeps the writes inside the allocation even if the list is longer than its
    // count says.
    for (vlist::CListElem* e = list.first; e && i < list.count; e = e->next) index[i++] = static_cast<CJSONNode*>(e);
    indexed = current;
    indexCount = i;
    // A list shorter than its count would leave entries unset, so the index is dropped and the
    // call fails.
    if (i != list.count) {
      Unindex();
      return nullptr;
    }
  }
  CJSONNode* e = index[at];
  list.active = e;  // the cursor where a walk from the start would have left it
  return e;
}

// The parameter hides the field of the same name here and in the other At methods; the field is
// used only through ElementAt and Unindex.
BOOLEAN CJSONDocument::EnterRecordAt(uint32_t index) {
  CJSONNode* e = ElementAt(index);
  if (!e || e->type != jtRecord) return FALSE;
  current = e;
  e->Rewind();
  return TRUE;
}

BOOLEAN CJSONDocument::EnterArrayAt(uint32_t index) {
  CJSONNode* e = ElementAt(index);
  if (!e || e->type != jtArray) return FALSE;
  current = e;
  e->Rewind();
  return TRUE;
}

BOOLEAN CJSONDocument::GetBoolAt(uint32_t index, BOOLEAN* v) {
  CJSONNode* e = ElementAt(index);
  if (!e || e->type != jtBoolean) return FALSE;
  *v = e->value.boolean;
  return TRUE;
}

BOOLEAN CJSONDocument::GetIntegerAt(uint32_t index, int64_t* v) {
  CJSONNode* e = ElementAt(index);
  if (!e || e->type != jtInteger) return FALSE;
  *v = e->value.integer;
  return TRUE;
}

BOOLEAN CJSONDocument::GetRealAt(uint32_t index, double* v) {
  CJSONNode* e = ElementAt(index);
  if (!e || e->type != jtReal) return FALSE;
  *v = e->value.real;
  return TRUE;
}

BOOLEAN CJSONDocument::GetStringAt(uint32_t index, vdstr::TDStringA** v) {
  CJSONNode* e = ElementAt(index);
  if (!e || e->type != jtString) return FALSE;
  vdstr::CopyDStrToDStrA(v, e->value.string);
  return TRUE;
}

BOOLEAN CJSONDocument::GetTextAt(uint32_t index, uint32_t textHigh, char* text) {
  CJSONNode* e = ElementAt(index);
  if (!e || e->type != jtString) return FALSE;
  vdstr::CopyDStrToStrA(textHigh, text, e->value.string);
  return TRUE;
}

BOOLEAN CJSONDocument::GetTypeAt(uint32_t index, TJSONType* type) {
  CJSONNode* e = ElementAt(index);
  if (!e) return FALSE;
  *type = e->type;
  return TRUE;
}

BOOLEAN CJSONDocument::RemoveAt(uint32_t index) {
  CJSONNode* e = ElementAt(index);
  if (!e) return FALSE;
  // The next access builds the index anew. Emptying an array of 1000 with RemoveAt(0) thus writes
  // 1000 + 999 + ... + 1 = 500500 entries.
  Unindex();
  // ElementAt has left the cursor on e, and that is the element this unlinks.
  current->children.Remove();
  e->Clear();
  FreeNode(e);
  return TRUE;
}

// An empty array gives TRUE and 0; FALSE means that current is not an array, and count is then not
// written.
BOOLEAN CJSONDocument::GetElementCount(uint32_t* count) {
  if (!current || current->type != jtArray) return FALSE;
  *count = current->children.count;
  return TRUE;
}

}  // namespace qjson
