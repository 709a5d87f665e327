/*
 * Exercises the dynamic strings of vdstr, records with a capacity and a length that are reached
 * through a pointer variable, in a narrow (A) and a wide (W) form. The tests pass the variable's
 * address to the editing calls, which may create, replace or release the record, then read the
 * result back through Text. A null variable and a record of length 0 both count as empty text, but
 * the calls differ in which of the two they leave behind. Fixed character arrays are passed with
 * the index of their last element, not with their size.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "basetools/vdstr.h"
#include "runlib/Storage.h"

namespace {

using namespace vdstr;

std::string Text(const TDStringA* r) { return r ? std::string(r->chars, r->length) : std::string(); }
std::u16string Text(const TDStringW* r) { return r ? std::u16string(r->chars, r->length) : std::u16string(); }

// Owns one A and one W variable for a test and releases them at the end.
class DStrTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Free gets the variable's address and is also called for variables a test left null. Records
    // held in a test's local variables are not covered here and need their own Free.
    Storage::Free(&a);
    Storage::Free(&b);
    Storage::Free(&w);
    Storage::Free(&w2);
  }
  // strlen gives the index of the NUL, so the whole text including its terminator is in range and
  // the copy stops at the NUL. For "ab" the index is 2 and the record gets length 2.
  void SetA(TDStringA** v, const char* s) { CopyStrToDStrA(v, uint32_t(std::strlen(s)), s); }

  TDStringA* a = nullptr;
  TDStringA* b = nullptr;
  TDStringW* w = nullptr;
  TDStringW* w2 = nullptr;
};

TEST_F(DStrTest, NullVersusEmptyRecords) {
  // Copies leave a record even for an empty text.
  CopyStrToDStrA(&a, 0, "");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->capacity, 0u);
  EXPECT_EQ(a->length, 0u);
  EXPECT_TRUE(EmptyDStrA(&a));

  // Empty additions leave a null variable null.
  AppendStrToDStrA(&b, 0, "");
  PrependStrToDStrA(&b, 0, "");
  InsertStrToDStrA(&b, 0, "", 0);
  AppendDStrToDStrA(&b, a);
  EXPECT_EQ(b, nullptr);
  EXPECT_TRUE(EmptyDStrA(&b));

  // A null source releases; an empty one leaves an empty record.
  CopyDStrToDStrA(&b, a);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->length, 0u);
  CopyDStrToDStrA(&b, nullptr);
  EXPECT_EQ(b, nullptr);
  CopyBufferToDStrA(&b, "xyz", 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->length, 0u);
  // A null buffer releases the target even though the count is 5, whereas a real buffer with count
  // 0 leaves an empty record.
  CopyBufferToDStrA(&b, nullptr, 5);
  EXPECT_EQ(b, nullptr);

  // Null and empty compare equal and before any text.
  EXPECT_EQ(CompareDStrToDStrA(&a, &b), 0);
  // The index 3 admits four characters, but the text ends at the first NUL, so it counts as empty
  // and equals a null record.
  EXPECT_EQ(CompareDStrToStrA(nullptr, 3, "\0\0\0"), 0);
  SetA(&b, "x");
  EXPECT_EQ(CompareDStrToDStrA(&a, &b), -1);
  EXPECT_EQ(CompareDStrToDStrA(&b, &a), 1);
  EXPECT_EQ(LocaleCompareA(nullptr, b), -1);
  EXPECT_EQ(LocaleCompareA(b, a), 1);
  EXPECT_EQ(LocaleCompareA(a, nullptr), 0);

  // Slices and fields cut an existing target to length 0 but never release it.
  SliceDStrToDStrA(nullptr, &b, 0, 5);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->length, 0u);

  // Conversions of nothing release the target.
  SetA(&b, "x");
  A2U(b, &w);
  ASSERT_NE(w, nullptr);
  // The variable a holds an empty record, not null, and still the wide target is released.
  A2U(a, &w);
  EXPECT_EQ(w, nullptr);
  EXPECT_FALSE(CreateUFromTA(&w, nullptr));
}

TEST_F(DStrTest, GrowthIsExact) {
  SetA(&a, "ab");
  EXPECT_EQ(a->capacity, 2u);
  AppendStrToDStrA(&a, 2, "cde");
  EXPECT_EQ(a->capacity, 5u);
  EXPECT_EQ(a->length, 5u);
  EXPECT_EQ(Text(a), "abcde");
  // The arguments are start and count: three characters from index 1 go, leaving the first and the
  // last.
  DeleteDStrRangeA(&a, 1, 3);
  EXPECT_EQ(Text(a), "ae");
  EXPECT_EQ(a->capacity, 5u) << "records never shrink";
  PrependStrToDStrA(&a, 2, "xyz");  // fits: no growth
  EXPECT_EQ(Text(a), "xyzae");
  EXPECT_EQ(a->capacity, 5u);

  // A record that is full gets exactly one more for its NUL.
  char* p = nullptr;
  uint32_t len = 0;
  EnsureDStrZeroEndA(&a, &p, &len);
  EXPECT_EQ(a->capacity, 6u);
  EXPECT_EQ(len, 5u);
  EXPECT_STREQ(p, "xyzae");
  // A null variable gets a record of length 0 with room for just the NUL.
  EnsureDStrZeroEndA(&b, &p, &len);
  EXPECT_EQ(b->capacity, 1u);
  EXPECT_EQ(p[0], '\0');

  EnsureDStrLenA(&a, 4, &p, &len);
  EXPECT_EQ(a->capacity, 6u);
  EnsureDStrLenA(&a, 9, &p, &len);
  EXPECT_EQ(a->capacity, 9u);
  // An explicit ReAllocDStrA is the one call here that lowers a capacity. The requested 2 is
  // raised to the length 5, so the capacity drops from 9 to 5 and the text survives.
  ReAllocDStrA(&a, 2);  // never below the length
  EXPECT_EQ(a->capacity, 5u);
  EXPECT_EQ(Text(a), "xyzae");
}

TEST_F(DStrTest, EditingOperations) {
  struct Case {
    const char* name;
    void (*op)(TDStringA**);
    const char* start;
    std::string result;
  } cases[] = {
      {"delete to end", [](TDStringA** v) { DeleteDStrRangeA(v, 2, 0xFFFFFFFF); }, "abcdef", "ab"},
      {"delete at end", [](TDStringA** v) { DeleteDStrRangeA(v, 6, 1); }, "abcdef", "abcdef"},
      {"delete past end", [](TDStringA** v) { DeleteDStrRangeA(v, 4, 100); }, "abcdef", "abcd"},
      {"insert at length", [](TDStringA** v) { InsertStrToDStrA(v, 1, "XY", 3); }, "abc", "abcXY"},
      {"insert beyond", [](TDStringA** v) { InsertStrToDStrA(v, 1, "XY", 4); }, "abc", "abc"},
      {"insert middle", [](TDStringA** v) { InsertStrToDStrA(v, 1, "XY", 1); }, "abc", "aXYbc"},
      {"replace grows", [](TDStringA** v) { ReplaceStrInDStrA(v, 2, "123", 1, 1); }, "abc", "a123c"},
      {"replace cut", [](TDStringA** v) { ReplaceStrInDStrA(v, 0, "Z", 1, 99); }, "abc", "aZ"},
      {"replace empty deletes", [](TDStringA** v) { ReplaceStrInDStrA(v, 0, "", 0, 2); }, "abc", "c"},
      {"replace beyond", [](TDStringA** v) { ReplaceStrInDStrA(v, 0, "Z", 4, 1); }, "abc", "abc"},
      {"append self", [](TDStringA** v) { AppendDStrToDStrA(v, *v); }, "ab", "abab"},
      {"insert self", [](TDStringA** v) { InsertDStrToDStrA(v, *v, 1); }, "abc", "aabcbc"},
      {"slice self", [](TDStringA** v) { SliceDStrToDStrA(*v, v, 1, 2); }, "abcd", "bc"},
      {"buffer with NULs", [](TDStringA** v) { CopyBufferToDStrA(v, "a\0b", 3); }, "", std::string("a\0b", 3)},
  };
  // One variable runs through the cases, so each start text also overwrites the previous result.
  // In the self cases the source is the record being edited and must count as it was before the
  // edit: "abc" inserted into itself at 1 gives "a" + "abc" + "bc".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetA(&a, c.start);
    c.op(&a);
    EXPECT_EQ(Text(a), c.result);
  }

  // On a null variable a replacement at 0 inserts.
  ReplaceDStrInDStrA(&b, a, 0, 0);
  EXPECT_EQ(Text(b), Text(a));
}

TEST_F(DStrTest, SlicesAndFixedBuffers) {
  SetA(&a, "abcdef");
  // Start plus count, 2 + 0xFFFFFFFE, would wrap to 0 in 32 bits. The count has to be limited
  // against the characters left, here 4.
  SliceDStrToDStrA(a, &b, 2, 0xFFFFFFFE);
  EXPECT_EQ(Text(b), "cdef");
  SliceDStrToDStrA(a, &b, 6, 1);
  EXPECT_EQ(b->length, 0u);

  char buf[4];
  std::memset(buf, '#', sizeof buf);
  // After the last index of the buffer come start and count. A NUL is added when there is room for
  // one, so the result can be read as a C string here but not after the next call.
  SliceDStrToStrA(a, 3, buf, 1, 2);
  EXPECT_STREQ(buf, "bc");
  SliceDStrToStrA(a, 3, buf, 0, 0xFFFFFFFF);  // fills the buffer, no NUL
  EXPECT_EQ(std::string(buf, 4), "abcd");
  // With 2 as the last index, three characters are written and no NUL follows, hence the
  // comparison by length.
  CopyDStrToStrA(2, buf, a);
  EXPECT_EQ(std::string(buf, 3), "abc");
  buf[3] = '#';
  CopyDStrToStrA(3, buf, nullptr);
  EXPECT_EQ(buf[0], '\0');
}

TEST_F(DStrTest, ComparingAndSearching) {
  SetA(&a, "abc");
  EXPECT_EQ(CompareDStrToStrA(a, 4, "abcd"), -1);
  // The index 2 ends the array at "c" with no NUL in range, so the end of the array ends the text
  // as well.
  EXPECT_EQ(CompareDStrToStrA(a, 2, "abc"), 0);
  // 0xE9 is 233 when unsigned and sorts after "c", which is 99. As a signed char it would be -23
  // and the result would flip.
  EXPECT_EQ(CompareDStrToStrA(a, 2, "ab\xE9"), -1) << "unsigned characters";

  SetA(&a, "xxabab");
  EXPECT_EQ(PosStrInDStrA(a, 2, "abc"), NotFound) << "pattern runs past the end";
  SetA(&a, "xxab");
  EXPECT_EQ(PosStrInDStrA(a, 2, "abc"), NotFound);
  EXPECT_EQ(PosStrInDStrA(a, 1, "ab"), 2u);
  EXPECT_EQ(PosStrInDStrA(a, 0, ""), 0u);
  EXPECT_EQ(PosStrInDStrA(nullptr, 1, "ab"), NotFound);
  SetA(&a, "abab");
  SetA(&b, "ab");
  EXPECT_EQ(PosDStrInDStrA(a, b), 0u);
  // The search may begin in the middle of a match: from index 1 the first full "ab" is at 2, and
  // from 3 a single character is left.
  EXPECT_EQ(NextPosDStrInDStrA(a, b, 1), 2u);
  EXPECT_EQ(NextPosDStrInDStrA(a, b, 3), NotFound);
  EXPECT_EQ(NextPosStrInDStrA(a, 0, "b", 2), 3u);
  EXPECT_EQ(CountA(a, 'b'), 2u);
  EXPECT_EQ(CountA(nullptr, 'b'), 0u);
}

TEST_F(DStrTest, Fields) {
  SetA(&a, "  a, b,,c");
  char buf[8];
  struct Case {
    uint32_t n;
    const char* field;
  } cases[] = {{0, "a"}, {1, "b"}, {2, "c"}, {3, ""}};
  // Leading separators are skipped and a run of them counts as one, so ",," yields no empty field
  // between b and c. A field number past the last one gives an empty text.
  for (const auto& c : cases) {
    ItemSDStrToStrA(a, sizeof buf - 1, buf, 1, " ,", c.n);
    EXPECT_STREQ(buf, c.field) << c.n;
  }
  ItemSDStrToStrA(a, 7, buf, 0, "", 0);
  EXPECT_STREQ(buf, "") << "no separators";
  char tiny[2];
  SetA(&b, "wxyz q");
  // The array holds two characters, so the field "wxyz" is cut to "wx" and gets no NUL.
  ItemSDStrToStrA(b, 1, tiny, 0, " ", 0);
  EXPECT_EQ(std::string(tiny, 2), "wx");

  TDStringA* seps = nullptr;
  SetA(&seps, " ,");
  TDStringA* field = nullptr;
  ItemSDStrToDStrA(a, &field, seps, 1);
  EXPECT_EQ(Text(field), "b");
  // Fields grow their target in larger steps than the exact growth of the other calls: one
  // character takes 64, and 100 characters take 128.
  EXPECT_EQ(field->capacity, 64u);
  std::string longField(100, 'q');
  SetA(&b, (" " + longField).c_str());
  ItemSDStrToDStrA(b, &field, seps, 0);
  EXPECT_EQ(Text(field), longField);
  EXPECT_EQ(field->capacity, 128u);
  // Null separators mean no fields, yet the target record is kept with length 0.
  ItemSDStrToDStrA(b, &field, nullptr, 0);
  EXPECT_EQ(field->length, 0u);
  Storage::Free(&seps);
  Storage::Free(&field);
}

TEST_F(DStrTest, WideTwinsAndConversions) {
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80";  // Grüß € 😀
  SetA(&a, utf8.c_str());
  ASSERT_TRUE(CreateUFromTA(&w, a));
  // The text takes 15 bytes in UTF-8 and 9 units in UTF-16, because the last character needs a
  // surrogate pair. An exact capacity must count units, not bytes or characters.
  EXPECT_EQ(Text(w), u"Grüß € 😀");
  EXPECT_EQ(w->capacity, w->length) << "exact size";
  ASSERT_TRUE(CreateTFromUA(&b, w));
  EXPECT_EQ(Text(b), utf8);

  const WCHAR sep[] = u" ";
  AppendStrToDStrW(&w2, 2, u"ab");
  AppendDStrToDStrW(&w2, w);
  EXPECT_EQ(Text(w2), u"abGrüß € 😀");
  EXPECT_EQ(w2->capacity, w2->length);
  WCHAR buf[8];
  ItemSDStrToStrW(w2, 7, buf, 1, sep, 1);
  EXPECT_EQ(std::u16string(buf), u"€");
  EXPECT_EQ(PosStrInDStrW(w2, 1, u"ß"), 5u);
  DeleteDStrRangeW(&w2, 2, 0xFFFFFFFF);
  EXPECT_EQ(Text(w2), u"ab");
  EXPECT_EQ(CompareDStrToStrW(w2, 2, u"abc"), -1);

  // A field taken into the separators' own variable, and into the source's.
  TDStringW* seps = nullptr;
  CopyStrToDStrW(&seps, 1, u" ,");
  CopyStrToDStrW(&w2, 6, u"p q,,rs");
  // Source, separators and target may be the same variable. The field has to be found before the
  // target is overwritten, or the separators or the source text would be lost midway.
  ItemSDStrToDStrW(w2, &seps, seps, 2);
  EXPECT_EQ(Text(seps), u"rs");
  CopyStrToDStrW(&seps, 1, u" ,");
  ItemSDStrToDStrW(w2, &w2, seps, 1);
  EXPECT_EQ(Text(w2), u"q");
  Storage::Free(&seps);

  TDStringA* same = nullptr;
  // Source and target type are the same here, so no record is created: FALSE is returned and same
  // just points at a. It must not be freed, since TearDown already frees a.
  EXPECT_FALSE(CreateAFromTA(&same, a));
  EXPECT_EQ(same, a);
}

TEST_F(DStrTest, Numbers) {
  SetA(&a, "2500.5");
  EXPECT_DOUBLE_EQ(DStrToLongRealA(a), 2500.5);
  SetA(&a, "abc");
  // Text that is no number gives 0.0, the same as null, so a caller cannot tell it from a real
  // zero by the result.
  EXPECT_EQ(DStrToLongRealA(a), 0.0);
  EXPECT_EQ(DStrToLongRealA(nullptr), 0.0);
  for (double v : {0.1, -123.456, 1e-7, 6.02214076e23}) {
    LongRealToDStrA(v, &b);
    ASSERT_NE(b, nullptr);
    // EXPECT_DOUBLE_EQ accepts a few units in the last place, so the text has to carry nearly full
    // double precision but need not restore the exact bits.
    EXPECT_DOUBLE_EQ(DStrToLongRealA(b), v) << Text(b);
    LongRealToDStrW(v, &w);
    ASSERT_NE(w, nullptr);
    EXPECT_DOUBLE_EQ(DStrToLongRealW(w), v);
  }
}

}  // namespace
