// The node tree: builders, the cursor rules, access by name and by index.
#include <gtest/gtest.h>

#include <string>

#include "describe.h"
#include "json/qjson.h"

using namespace qjson;
using jsontest::Describe;

namespace {

// Clears the document when the scope ends, also when a failed ASSERT returns from the test early.
struct Doc {
  CJSONDocument d;
  ~Doc() { d.Clear(); }
  std::string Tree() { return Describe(&d.root); }
};

}  // namespace

TEST(JsonTree, NewDocumentIsAnEmptyRecord) {
  Doc t;
  // Starts at 99 so that the 0 below can only come from the call.
  uint32_t n = 99;
  EXPECT_TRUE(t.d.GetMemberCount(&n));
  EXPECT_EQ(n, 0u);
  // The root has no parent to go back to, so Leave refuses there.
  EXPECT_FALSE(t.d.Leave());
  EXPECT_FALSE(t.d.GetElementCount(&n));
  EXPECT_EQ(t.d.reader, nullptr);
  EXPECT_EQ(t.d.writer, nullptr);
  EXPECT_EQ(t.d.Reset(TRUE), jtArray);
  EXPECT_TRUE(t.d.GetElementCount(&n));
  EXPECT_FALSE(t.d.GetMemberCount(&n));
  EXPECT_EQ(t.d.Reset(FALSE), jtRecord);
}

TEST(JsonTree, FirstInsertsBeforeTheCursor) {
  Doc t;
  // The number before a text is its last index, not its length: 1 for the two characters of "m1".
  ASSERT_TRUE(t.d.AddInteger(1, "m1", 1, FALSE));
  ASSERT_TRUE(t.d.BeginRecord(1, "r0", FALSE));
  ASSERT_TRUE(t.d.AddInteger(1, "x", 0, FALSE));
  ASSERT_TRUE(t.d.AddInteger(1, "y", 0, FALSE));
  ASSERT_TRUE(t.d.Leave());
  t.d.Rewind();
  ASSERT_TRUE(t.d.EnterRecord(1, "r0"));  // its cursor on x
  ASSERT_TRUE(t.d.BeginRecord(1, "n1", TRUE));
  ASSERT_TRUE(t.d.AddInteger(1, "v", 5, FALSE));  // goes into the new record
  ASSERT_TRUE(t.d.Leave());
  ASSERT_TRUE(t.d.BeginRecord(1, "n2", TRUE));  // before n1: the cursor stays on it
  ASSERT_TRUE(t.d.Leave());
  ASSERT_TRUE(t.d.Leave());
  EXPECT_EQ(t.d.current, &t.d.root);
  // The last Leave went back to the root with r0 as its last member, so m2 follows r0.
  ASSERT_TRUE(t.d.AddInteger(1, "m2", 2, FALSE));
  // Names in hex: m1 6d31, r0 7230, n1 6e31, n2 6e32, v 76, x 78, y 79, m2 6d32.
  EXPECT_EQ(t.Tree(), "{k6d31=i1,k7230={k6e32={},k6e31={k76=i5},k78=i0,k79=i0},k6d32=i2}");
}

TEST(JsonTree, ArraysIgnoreNamesAndMembersAreAlwaysNamed) {
  Doc t;
  ASSERT_TRUE(t.d.BeginArray(1, "ar", FALSE));
  ASSERT_TRUE(t.d.AddText(3, "name", 2, "abc", FALSE));
  ASSERT_TRUE(t.d.AddReal(3, "name", 2.5, FALSE));
  // The elements so far are the text and the real; inserting before the real gives text, boolean,
  // real, and the record then goes last.
  ASSERT_TRUE(t.d.AddBool(0, "", TRUE, TRUE));  // before the cursor: the real
  ASSERT_TRUE(t.d.BeginRecord(0, "", FALSE));
  ASSERT_TRUE(t.d.Leave());
  EXPECT_EQ(t.d.current->children.count, 4u);
  // Names were passed for the text and the real, yet no element of an array may carry one.
  for (auto* e = t.d.current->children.first; e; e = e->next) EXPECT_FALSE(static_cast<CJSONNode*>(e)->IsNamed());
  ASSERT_TRUE(t.d.Leave());
  EXPECT_EQ(t.Tree(), "{k6172=[s616263,t,r4004000000000000,{}]}");
  char name[8];
  TJSONType type;
  // Members are read by position here: 0 is "ar", and 1 fails below because the root has one
  // member.
  EXPECT_TRUE(t.d.GetMember(0, HIGH(name), name, &type));
  EXPECT_STREQ(name, "ar");
  EXPECT_EQ(type, jtArray);
  EXPECT_FALSE(t.d.GetMember(1, HIGH(name), name, &type));
}

// Two members may share a name. A typed getter passes over those of another type, while GetType
// and Remove take the first one whatever it holds.
TEST(JsonTree, LookupsTakeTheFirstMemberOfTheWantedType) {
  Doc t;
  t.d.AddInteger(0, "a", 7, FALSE);
  t.d.AddText(0, "a", 4, "hello", FALSE);
  char text[4];
  // HIGH(text) is 3, so four characters fill the buffer and no NUL follows; the comparison
  // therefore gives the length itself.
  EXPECT_TRUE(t.d.GetText(0, "a", HIGH(text), text));
  EXPECT_EQ(std::string(text, 4), "hell");  // cut to the buffer
  int64_t i = 0;
  EXPECT_TRUE(t.d.GetInteger(0, "a", &i));
  EXPECT_EQ(i, 7);
  double r;
  EXPECT_FALSE(t.d.GetReal(0, "a", &r));
  EXPECT_EQ(t.d.root.children.active, nullptr);  // a failed lookup leaves the cursor on none
  TJSONType type;
  EXPECT_TRUE(t.d.GetType(0, "a", &type));
  EXPECT_EQ(type, jtInteger);
  // Takes out the integer, the first "a", which leaves the string as the first match for GetType.
  EXPECT_TRUE(t.d.Remove(0, "a"));
  EXPECT_TRUE(t.d.GetType(0, "a", &type));
  EXPECT_EQ(type, jtString);
  vdstr::TDStringA* s = nullptr;
  EXPECT_TRUE(t.d.GetString(0, "a", &s));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(s->chars, s->length), "hello");
  // GetString hands out a string of its own that the caller has to free.
  Storage::Free(&s);
  EXPECT_FALSE(t.d.GetType(0, "A", &type));  // names are case-sensitive
  EXPECT_FALSE(t.d.Remove(0, "b"));
}

TEST(JsonTree, AccessByIndex) {
  Doc t;
  t.d.Reset(TRUE);
  t.d.AddReal(0, "", 1.5, FALSE);
  t.d.BeginArray(0, "", FALSE);
  t.d.Leave();
  t.d.AddInteger(0, "", -3, FALSE);
  int64_t i;
  // A real is not converted: the read fails when the element's type is not the one asked for.
  EXPECT_FALSE(t.d.GetIntegerAt(0, &i));  // a real
  EXPECT_TRUE(t.d.GetIntegerAt(2, &i));
  EXPECT_EQ(i, -3);
  EXPECT_FALSE(t.d.GetIntegerAt(3, &i));
  // A refused Enter must leave the document where it was, or the calls after it would work on the
  // wrong node.
  CJSONNode* before = t.d.current;
  EXPECT_FALSE(t.d.EnterRecordAt(1));
  EXPECT_EQ(t.d.current, before);
  EXPECT_TRUE(t.d.EnterArrayAt(1));
  EXPECT_TRUE(t.d.Leave());
  TJSONType type;
  EXPECT_TRUE(t.d.GetTypeAt(1, &type));
  EXPECT_EQ(type, jtArray);
  EXPECT_TRUE(t.d.RemoveAt(0));
  uint32_t n;
  EXPECT_TRUE(t.d.GetElementCount(&n));
  EXPECT_EQ(n, 2u);
  // With the real removed, element 0 is the inner array, so there is no boolean to read.
  EXPECT_FALSE(t.d.GetBoolAt(0, nullptr));
  EXPECT_FALSE(t.d.EnterRecord(0, ""));  // by name only in records
}

TEST(JsonTree, AccessByIndexFollowsChanges) {
  // Reads by index go through an index of the array; every change made
  // between reads shows in the next one.
  Doc t;
  t.d.Reset(TRUE);
  for (int i = 0; i < 1000; ++i) t.d.AddInteger(0, "", i, FALSE);
  int64_t v = -1;
  // Gives -2 for a refused read, since -1 is itself stored as an element further down.
  auto at = [&](uint32_t index) {
    v = -1;
    return t.d.GetIntegerAt(index, &v) ? v : int64_t(-2);
  };
  EXPECT_EQ(at(999), 999);
  EXPECT_EQ(at(0), 0);
  EXPECT_EQ(at(1000), -2);
  t.d.AddInteger(0, "", 1000, FALSE);
  EXPECT_EQ(at(1000), 1000);
  t.d.AddInteger(0, "", -1, TRUE);  // before the cursor, left at 1000
  // The order at the end is now 999, -1, 1000: the new element took index 1000 and pushed the old
  // one to 1001.
  EXPECT_EQ(at(1000), -1);
  EXPECT_EQ(at(1001), 1000);
  ASSERT_TRUE(t.d.RemoveAt(0));
  EXPECT_EQ(at(0), 1);
  // Removing the 0 moved each element down by one, so -1 went from index 1000 to 999.
  EXPECT_EQ(at(999), -1);
  // Another array by index, then back.
  ASSERT_TRUE(t.d.BeginArray(0, "", FALSE));
  t.d.AddInteger(0, "", 7, FALSE);
  // The outer array was the last one read by index; its positions must not answer for the inner
  // one, nor the other way round after Leave.
  EXPECT_EQ(at(0), 7);
  ASSERT_TRUE(t.d.Leave());
  EXPECT_EQ(at(0), 1);
  uint32_t n = 0;
  ASSERT_TRUE(t.d.GetElementCount(&n));
  EXPECT_TRUE(t.d.EnterArrayAt(n - 1));
  EXPECT_EQ(at(0), 7);
  ASSERT_TRUE(t.d.Leave());
  // The array emptied through its node, then filled again.
  t.d.current->Clear();
  // Clear leaves the node as jtNull, so the type has to be set again before it can serve as an
  // array.
  t.d.current->type = jtArray;
  EXPECT_EQ(at(0), -2);
  t.d.AddInteger(0, "", 42, FALSE);
  EXPECT_EQ(at(0), 42);
  t.d.Reset(TRUE);
  // The 42 that was at index 0 must not be found again after the reset.
  EXPECT_EQ(at(0), -2);
}

TEST(JsonTree, SettersKeepOrClear) {
  CJSONNode n;
  n.SetRecord();
  CJSONDocument d;
  // Points the cursor at a node outside the document's own tree, so that the builders fill n
  // directly.
  d.current = &n;
  d.AddInteger(1, "a1", 1, FALSE);
  // Setting the type a node already has keeps its children; SetInteger below changes the type and
  // drops them.
  n.SetRecord();
  EXPECT_EQ(n.children.count, 1u);
  n.SetInteger(5);
  EXPECT_EQ(n.children.count, 0u);
  EXPECT_EQ(n.type, jtInteger);
  n.SetText(2, "abc");
  n.SetText(1, "xy");  // the same string node, its text replaced
  EXPECT_EQ(jsontest::Describe(&n), "s7879");
  n.SetReal(1.0);
  EXPECT_EQ(n.type, jtReal);
  n.Clear();
  EXPECT_EQ(n.type, jtNull);
  CJSONNamedNode named;
  // The last index 4 takes in the NUL behind the four letters, so the stored name can be compared
  // as a C string.
  named.SetBool(4, "flag", TRUE);
  EXPECT_STREQ(named.name, "flag");
  EXPECT_EQ(named.value.boolean, 1);
}

TEST(JsonTree, NamesOfSixtyFourCharacters) {
  Doc t;
  const std::string name(64, 'n');
  ASSERT_TRUE(t.d.AddInteger(63, name.c_str(), 1, FALSE));
  auto* m = static_cast<CJSONNamedNode*>(t.d.root.children.first);
  EXPECT_EQ(std::memcmp(m->name, name.data(), 64), 0);  // no room for a NUL
  int64_t v = 0;
  EXPECT_TRUE(t.d.GetInteger(63, name.c_str(), &v));
  // One character fewer is a different name: a lookup compares the whole name and does not accept
  // a prefix.
  EXPECT_FALSE(t.d.GetInteger(62, name.c_str(), &v));
}

TEST(JsonTree, DeepTreesClearWithoutRecursion) {
  Doc t;
  // Alternates records and arrays, 200000 levels deep. On the 64 KB stack below that leaves less
  // than one byte per level, so a Clear that called itself for each level would overflow it.
  for (int i = 0; i < 200000; ++i) ASSERT_TRUE(i % 2 ? t.d.BeginArray(0, "", FALSE) : t.d.BeginRecord(1, "r", FALSE));
  t.d.AddText(1, "s", 2, "abc", FALSE);
  jsontest::OnSmallStack(64 * 1024, [&] { t.d.Clear(); });
  uint32_t n = 1;
  EXPECT_TRUE(t.d.GetMemberCount(&n));
  EXPECT_EQ(n, 0u);
}
