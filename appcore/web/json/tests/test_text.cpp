// The tree as text: Parse, Serialize with its layout, and ConvertText.
#include <gtest/gtest.h>

#include <string>

#include "describe.h"
#include "json/qjson.h"

using namespace qjson;
using jsontest::Describe;
using jsontest::LoadText;
using jsontest::Written;

namespace {

struct Parsed {
  CJSONDocument d;
  TJSONText r;
  BOOLEAN ok;
  explicit Parsed(const std::string& s) {
    LoadText(&r, s);
    ok = d.Parse(&r);
  }
  ~Parsed() {
    FreeText(&r);
    d.Clear();
  }
  std::string Error() const { return std::string(r.error, strnlen(r.error, sizeof r.error)); }
  std::string Tree() { return Describe(&d.root); }
};

std::string Serialized(CJSONDocument* d, BOOLEAN separator = TRUE, BOOLEAN lineEnd = TRUE) {
  TJSONWriter w;
  InitWriter(&w);
  w.separator = separator;
  w.lineEnd = lineEnd;
  EXPECT_TRUE(d->Serialize(&w));
  std::string s = Written(w);
  ClearWriter(&w);
  return s;
}

}  // namespace

TEST(JsonText, ParseCases) {
  struct Case {
    std::string text;
    bool ok;
    const char* tree;
    const char* error;
  } cases[] = {
      {"[]", true, "[]", ""},
      {"{}", true, "{}", ""},
      {"{}  and more", true, "{}", ""},  // the rest is not looked at
      {"5", false, "{}", "Top level JSON structure must be Record {} or Array []"},
      {"", false, "{}", "No JSON data"},
      {"   ", false, "{}", ""},
      {"{\"n\":12}", true, "{k6e=i12}", ""},
      {"{\"n\":12.0}", true, "{k6e=r4028000000000000}", ""},
      {"{\"n\":1e1}", true, "{k6e=r4024000000000000}", ""},
      {"{\"n\":-7}", true, "{k6e=i-7}", ""},
      {"[1,]", false, "[i1,n]", ""},  // fails at the bracket, no new text
      {"{\"a\":1,}", false, "{k61=i1,k7d=n}", "Expected quoted string: }"},
      {"{\"a\" 1}", false, "{k61=n}", "Expected : instead of 1}"},
      {"{\"a\":1,\"b\":x}", false, "{k61=i1,k62=n}", ""},
      {"[true,false,null]", true, "[t,f,n]", ""},
      {"[01]", false, "[n]", "Expected number: 01]"},
      {"[\"a\\qb\"]", false, "[n]", "Expected quoted string: \"a\\qb\"]"},
      {"[\"abc", false, "[n]", "Expected quoted string: \"abc"},
      // A name longer than its 64 bytes, or a string value longer than 4096,
      // stops inside; the expectation after it fails there.
      {"{\"" + std::string(70, 'a') + ":1}\":2}", false, nullptr, "Expected : instead of aaaaaa:1}\":2}"},
      {"[\"" + std::string(5000, 's') + "\"]", false, nullptr, nullptr},
      // A name is kept up to its first NUL, so one holding \u0000 is refused
      // rather than merged with another; string values keep their NULs.
      {"{\"a\\u0000b\":1,\"a\\u0000c\":2}", false, "{k=n}", "NUL in a record name: \"a\\u0000b\":1,\"a\\u0000c\":2}"},
      {"{\"x\":1, \"\\u0000\":2}", false, "{k78=i1,k=n}", "NUL in a record name: \"\\u0000\":2}"},
      {"{\"a\":\"x\\u0000y\"}", true, "{k61=s780079}", ""},
  };
  for (const Case& c : cases) {
    Parsed p(c.text);
    EXPECT_EQ(p.ok, c.ok) << c.text;
    if (c.tree) {
      EXPECT_EQ(p.Tree(), c.tree) << c.text;
    }
    if (c.error) {
      EXPECT_EQ(p.Error(), c.error) << c.text;
    }
    EXPECT_EQ(p.d.current, &p.d.root);
    EXPECT_EQ(p.d.reader, nullptr);
  }
  Parsed big("[\"" + std::string(5000, 's') + "\"]");
  EXPECT_EQ(big.Error(), "Expected , or ] instead of " + std::string(64, 's'));
}

TEST(JsonText, NestingIsBounded) {
  jsontest::OnSmallStack(512 * 1024, [] {
  const std::string deepest = std::string(MaxNesting, '[') + std::string(MaxNesting, ']');
  Parsed ok(deepest);
  EXPECT_TRUE(ok.ok);
  Parsed over("[" + deepest + "]");
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.Error().rfind("Nesting deeper than 512 levels at [", 0), 0u) << over.Error();
  std::string records;
  for (int i = 0; i < 100000; ++i) records += "{\"a\":";
  Parsed deep(records);
  EXPECT_FALSE(deep.ok);
  Parsed brackets(std::string(100000, '['));
  EXPECT_FALSE(brackets.ok);
  });
}

TEST(JsonText, LayoutOfTheWrittenTree) {
  CJSONDocument d;
  d.AddInteger(0, "a", 1, FALSE);
  d.BeginArray(0, "b", FALSE);
  d.AddBool(0, "", TRUE, FALSE);
  d.AddText(0, "", 0, "x", FALSE);
  d.Leave();
  EXPECT_EQ(Serialized(&d), "{\r\n\t\"a\": 1,\r\n\t\"b\": [\r\n\t\ttrue,\r\n\t\t\"x\"\r\n\t]\r\n}\r\n");
  EXPECT_EQ(Serialized(&d, FALSE, FALSE), "{\t\"a\"1,\t\"b\"[\t\ttrue,\t\t\"x\"\t]}");
  d.Clear();
  d.AddBool(0, "a", TRUE, FALSE);
  EXPECT_EQ(Serialized(&d), "{\r\n\t\"a\": true\r\n}\r\n");
  d.Reset(TRUE);
  EXPECT_EQ(Serialized(&d), "[\r\n]\r\n");
  d.BeginRecord(0, "", FALSE);
  d.Leave();
  d.AddReal(0, "", 0.5, FALSE);
  EXPECT_EQ(Serialized(&d), "[\r\n\t{\r\n\t},\r\n\t0.5\r\n]\r\n");
  // A parsed null is written back as null.
  Parsed p("{\"n\":null,\"s\":\"q\\\"\"}");
  EXPECT_EQ(Serialized(&p.d), "{\r\n\t\"n\": null,\r\n\t\"s\": \"q\\\"\"\r\n}\r\n");
  d.Clear();
  EXPECT_FALSE(d.Serialize(nullptr));
  EXPECT_FALSE(d.Parse(nullptr));
}

TEST(JsonText, StringsAreWrittenWhole) {
  // The longest string the reader takes, escapes that double or sextuple
  // it, multi-byte characters, and one longer than any reader limit.
  const std::string longest(4095, 'a'), quotes(600, '"'), controls(4095, '\x01');
  std::string accents;
  for (int i = 0; i < 2000; ++i) accents += "\xC3\xA9";
  const std::string huge(100000, 'h');
  for (const std::string* text : {&longest, &quotes, &controls, const_cast<const std::string*>(&accents), &huge}) {
    for (const BOOLEAN inArray : {FALSE, TRUE}) {
      CJSONDocument d;
      d.Reset(inArray);
      d.AddText(0, "s", uint32_t(text->size() - 1), text->c_str(), FALSE);
      d.AddInteger(0, "after", 1, FALSE);
      const std::string tree = Describe(&d.root);
      const std::string written = Serialized(&d);
      d.Clear();
      if (text == &huge) {
        EXPECT_NE(written.find("\"" + huge + "\""), std::string::npos);
        continue;
      }
      Parsed back(written);
      EXPECT_TRUE(back.ok) << back.Error();
      EXPECT_EQ(back.Tree(), tree) << text->size() << " bytes, in an array: " << int(inArray);
    }
  }
}

TEST(JsonText, ParsedTreesChangeLikeBuiltOnes) {
  // Parsed nodes and strings live in the document's arena; changing them
  // through the node and document operations must not touch it.
  CJSONDocument d;
  for (int round = 0; round < 2; ++round) {
    TJSONText r;
    LoadText(&r, std::string("{\"a\":\"xyz\",\"b\":[1,\"s\",{\"c\":true}],\"d\":\"gone\"}"));
    ASSERT_TRUE(d.Parse(&r));
    FreeText(&r);
    auto* a = static_cast<CJSONNode*>(d.root.children.first);
    const std::string longer(5000, 'L');
    a->SetText(uint32_t(longer.size() - 1), longer.c_str());  // outgrows the parsed string
    a->SetText(0, "x");
    ASSERT_TRUE(d.Remove(0, "d"));
    ASSERT_TRUE(d.EnterArray(0, "b"));
    ASSERT_TRUE(d.RemoveAt(0));
    auto* s = static_cast<CJSONNode*>(d.current->children.first);
    s->SetInteger(7);  // a parsed string becomes a number
    ASSERT_TRUE(d.AddText(0, "", 0, "t", FALSE));
    ASSERT_TRUE(d.EnterRecordAt(1));
    d.current->Clear();  // a parsed record emptied through its node
    d.current->type = jtRecord;
    ASSERT_TRUE(d.AddInteger(0, "e", 2, FALSE));
    d.Rewind();
    EXPECT_EQ(Describe(&d.root), "{k61=s78,k62=[i7,{k65=i2},s74]}");
    EXPECT_EQ(Serialized(&d, TRUE, FALSE), "{\t\"a\": \"x\",\t\"b\": [\t\t7,\t\t{\t\t\t\"e\": 2\t\t},\t\t\"t\"\t]}");
    if (round == 0) d.Clear();
  }
}

TEST(JsonText, DeepTreesSerializeAndClearWithoutRecursion) {
  // Deep enough that one stack frame per level would not fit the stack
  // (each line is indented once per level, so the text grows as the square).
  const int depth = 4000;
  CJSONDocument d;
  for (int i = 0; i < depth; ++i) d.BeginArray(0, "x", FALSE);
  TJSONWriter w;
  InitWriter(&w);
  w.lineEnd = FALSE;
  w.capacity = uint64_t(depth) * (depth + 8);  // room for it all: no regrowth
  Storage::Allocate(&w.buffer, w.capacity);
  jsontest::OnSmallStack(128 * 1024, [&] {
    EXPECT_TRUE(d.Serialize(&w));
    d.Clear();
  });
  uint64_t opens = 0, closes = 0;
  for (uint64_t i = 0; i < w.length; ++i) {
    opens += w.buffer[i] == '[';
    closes += w.buffer[i] == ']';
  }
  EXPECT_EQ(opens, uint64_t(depth));
  EXPECT_EQ(closes, uint64_t(depth));
  EXPECT_EQ(w.indent, 0u);
  ClearWriter(&w);
  EXPECT_EQ(d.root.children.count, 0u);
}

TEST(JsonText, ConvertText) {
  struct Case {
    std::string text;
    BOOLEAN utf16;
    std::string ansi;
  } cases[] = {
      {"{\"\xC3\xA9\"}", FALSE, "{\"\xC3\xA9\"}"},
      {"\xC3", FALSE, "\xC3"},  // not UTF-8: unchanged
      {std::string("[\0\"\0\xE9\0\x3D\xD8\x00\xDE\"\0]\0", 14), TRUE, "[\"\xC3\xA9\xF0\x9F\x98\x80\"]"},
      {std::string("\x00\xD8", 2), TRUE, "\xEF\xBF\xBD"},  // a lone surrogate: the default character
      {std::string("a\0b", 3), TRUE, "a"},                 // an odd byte is dropped
  };
  for (const Case& c : cases) {
    TJSONText r;
    LoadText(&r, c.text);
    r.position = 1;
    ConvertText(&r, c.utf16);
    EXPECT_EQ(std::string(r.text ? r.text : "", r.length), c.ansi);
    EXPECT_EQ(r.position, 1u);
    FreeText(&r);
  }
}
