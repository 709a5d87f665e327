// What requests bring, read without a server: paths, Authorization fields and
// media types; and the bookkeeping of sessions and back-off on a test clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/rest.h"

namespace {

using namespace qhttpd;

TEST(ParseRoute, PathsNameTheirRoutes) {
  const std::string long64 = "/v1/" + std::string(64, 'a'), long65 = "/v1/" + std::string(65, 'a');
  struct Case {
    std::string path;
    TRoute route;
    uint32_t version;
  } cases[] = {
      {"", rtInfo, 0},
      {"/", rtInfo, 0},
      {"/index.html", rtNone, 0},
      {"/v1/login", rtLogin, 1},
      {"/v2/login", rtLogin, 2},  // the caller refuses version 2
      {"/v01/login", rtLogin, 1},
      {"/v1", rtNone, 0},
      {"/v1/", rtNone, 1},
      {"/v1/login?lang=en", rtLogin, 1},
      {"/v1/login/extra", rtLogin, 1},
      {"/v1/logout", rtLogout, 1},
      {"/v1/control", rtControl, 1},
      {"/v1/imager", rtImager, 1},
      {"/v1/guider", rtGuider, 1},
      {"/v1/context", rtContext, 1},
      {"/v1/storage", rtStorage, 1},
      {"/v1/Login", rtNone, 1},
      {"/v1xlogin", rtNone, 0},            // the separator is '/' and nothing else
      {"/v1?login", rtNone, 0},
      {"/v/login", rtNone, 0},
      {"/v999999999/login", rtLogin, 999999999},
      {"/v4294967297/login", rtNone, 0},   // would wrap to 1
      {"/v0000000001/login", rtNone, 0},   // ten digits are no version
      {long64, rtNone, 1},
      {long65, rtNone, 1},
      {"v1/login", rtNone, 0},
  };
  for (const Case& c : cases) {
    uint32_t version = 77;
    TRoute route = 77;
    ParseRoute(uint32_t(c.path.size()), c.path.c_str(), &version, &route);
    EXPECT_EQ(route, c.route) << c.path;
    if (c.route != rtNone) {
      EXPECT_EQ(version, c.version) << c.path;
    }
  }
  // The length given bounds the path, not its NUL.
  uint32_t version;
  TRoute route;
  ParseRoute(8, "/v1/loginXYZ", &version, &route);
  EXPECT_EQ(route, rtLogin);
}

TEST(ParseAuthorization, OnlyBearerWithThirtyTwoDigits) {
  const std::string hex = "00112233445566778899AaBbCcDdEeFf";
  struct Case {
    std::string value;
    bool ok;
  } cases[] = {
      {"Bearer " + hex, true},
      {"bearer   " + hex, true},
      {"BEARER\t" + hex + "  ", true},
      {"Basic " + hex, false},
      {"Bearer", false},
      {"Bearer " + hex.substr(1), false},
      {"Bearer " + hex + "0", false},
      {"Bearer +" + hex.substr(1), false},
      {"Bearer " + hex.substr(0, 31) + "g", false},
      {"Bearer " + hex + " extra", false},
      {"Bearer 1234", false},  // old 64-bit tokens are no longer tokens
      {"", false},
  };
  for (const Case& c : cases) {
    TToken t{};
    EXPECT_EQ(bool(ParseAuthorization(uint32_t(c.value.size()), c.value.c_str(), &t)), c.ok) << c.value;
    if (c.ok) {
      char text[33];
      ASSERT_TRUE(TokenToText(t, 32, text));
      EXPECT_STREQ(text, "00112233445566778899AABBCCDDEEFF");
    }
  }
  char small[16] = "x";
  EXPECT_FALSE(TokenToText(TToken{}, 15, small));
  EXPECT_STREQ(small, "");
}

TEST(ParseAuthorization, FirstFieldOfAnyCaseCounts) {
  vlist::CList fields;
  auto add = [&](const char* name, const char* value) {
    auto* f = new netserve::CRequestFieldListElem;
    strcpy(f->name, name);
    strcpy(f->value, value);
    fields.Append(f);
  };
  add("Host:", "x");
  add("authorization:", "Basic abc");
  add("Authorization:", "Bearer 00112233445566778899aabbccddeeff");
  TToken t;
  EXPECT_FALSE(FindBearerToken(&fields, &t)) << "only the first Authorization field counts";
  fields.DisposeList();
}

TEST(IsJSONMediaType, Rfc9110Forms) {
  struct Case {
    const char* type;
    bool ok;
  } cases[] = {
      {"application/json", true},
      {"Application/JSON", true},
      {"application/json; charset=utf-8", true},
      {"application/json;charset=UTF-8", true},
      {"application/json ; charset=\"utf-8\"", true},
      {"application/json; charset=latin1", false},
      {"application/json; boundary=x", false},
      {"application/jsonx", false},
      {"text/json", false},
      {"application/json; charset=utf-8; x=y", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(bool(IsJSONMediaType(uint32_t(strlen(c.type)), c.type)), c.ok) << c.type;
}

uint64_t g_now = 0;
uint64_t TestClock() { return g_now; }

class TestClockTest : public testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000000;
    old_ = SetClock(TestClock);
  }
  void TearDown() override { SetClock(old_); }
  TClock old_ = nullptr;
};

using Sessions = TestClockTest;

TEST_F(Sessions, ExpireWhenIdleOrOldAndEndAtClose) {
  auto* table = new CSessionTable;
  TToken a, b, c;
  ASSERT_TRUE(table->Open("ann", acView, &a));
  ASSERT_TRUE(table->Open("bob", acControl, &b));
  EXPECT_NE(memcmp(a.bytes, b.bytes, 16), 0);
  TSession s;
  ASSERT_TRUE(table->Find(b, &s));
  EXPECT_STREQ(s.loginName, "bob");
  EXPECT_EQ(s.access, uint32_t(acControl));

  // Use keeps a session alive up to its lifetime; idleness ends it after an hour.
  for (int hour = 0; hour < 12; ++hour) {
    g_now += SessionIdle - 1;
    EXPECT_TRUE(table->Find(a, &s)) << hour;
  }
  EXPECT_FALSE(table->Find(b, &s)) << "idle for hours";
  g_now += SessionLifetime - 12 * (SessionIdle - 1) - 1;
  EXPECT_TRUE(table->Find(a, &s));
  g_now += 1;
  EXPECT_FALSE(table->Find(a, &s)) << "past twelve hours";

  ASSERT_TRUE(table->Open("cid", acView, &c));
  table->Close(c);
  EXPECT_FALSE(table->Find(c, &s));
  EXPECT_EQ(table->Count(), 0u);
  delete table;
}

TEST_F(Sessions, FullTableDropsTheLeastRecentlyUsed) {
  auto* table = new CSessionTable;
  TToken first, t;
  table->Open("u0", acView, &first);
  for (uint32_t i = 1; i < MaxSessions; ++i) {
    g_now += 1;
    table->Open("u", acView, &t);
  }
  g_now += 1;
  TSession s;
  TToken second;
  table->Open("u", acView, &second);  // full: the least recently used goes
  EXPECT_FALSE(table->Find(first, &s));
  EXPECT_EQ(table->Count(), MaxSessions);
  delete table;
}

using Backoff = TestClockTest;

TEST_F(Backoff, FiveFailuresThenDoublingToAMinute) {
  auto* b = new CBackoff;
  for (int i = 0; i < 4; ++i) {
    b->Failed("127.0.0.1", "ann");
    EXPECT_EQ(b->Blocked("127.0.0.1", "ann"), 0u) << i;
  }
  // From the fifth failure on: 1, 2, 4, ... 60 seconds, by address or by name.
  const uint32_t waits[] = {1, 2, 4, 8, 16, 32, 60, 60};
  for (uint32_t w : waits) {
    b->Failed("127.0.0.1", "ann");
    EXPECT_EQ(b->Blocked("127.0.0.1", "zed"), w) << "by address";
    EXPECT_EQ(b->Blocked("::1", "ann"), w) << "by name";
    EXPECT_EQ(b->Blocked("::1", "zed"), 0u);
    g_now += uint64_t(w) * 1000;
    EXPECT_EQ(b->Blocked("127.0.0.1", "ann"), 0u);
  }
  b->Succeeded("127.0.0.1", "ann");
  b->Failed("127.0.0.1", "ann");
  EXPECT_EQ(b->Blocked("127.0.0.1", "ann"), 0u) << "a success starts the count afresh";
  delete b;
}

}  // namespace
