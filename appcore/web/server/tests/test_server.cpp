// The REST server on loopback: the information page, routes, bodies, log-in,
// sessions, back-off and the log, through python's http.client and curl.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/rest.h"
#include "server_fixture.h"

namespace {

using namespace qhttpd;
using qhttpd_test::RestServer;
using qhttpd_test::Shell;

TEST_F(RestServer, InformationPageAndRoutesOnBothLoopbacks) {
  for (bool v6 : {false, true}) {
    SCOPED_TRACE(v6 ? "::1" : "127.0.0.1");
    testsupport::CTempFolder tmp("qhttpd_page");
    const std::string page =
        Shell("curl -s -D " + tmp.File("headers") + " --max-time 10 '" + Url(v6, "/") + "'");
    EXPECT_EQ(page,
              "<html><head><title>TAVO REST API Web Server</title></head><body><h2>TAVO REST API Web Server</h2>"
              "<p>TAVO Version  3.35 64bit (x64)</p></body></html>\r\n");
    EXPECT_EQ(page.size(), 150u);
    const std::string headers = testsupport::ReadFile(tmp.File("headers"));
    EXPECT_NE(headers.find("Content-Type: text/html"), std::string::npos) << headers;
    struct Case {
      const char* path;
      const char* status;
    } cases[] = {{"/index.html", "404"}, {"/v2/login", "404"}, {"/v1", "404"},          {"/v1/", "404"},
                 {"/v1/Login", "404"},   {"/v1xlogin", "404"}, {"/v4294967297/login", "404"},
                 {"/v1/storage", "401"}, {"/v1/control", "401"}, {"/v01/login", "200"}, {"/v1/login/extra", "200"},
                 {"/v1/login?lang=en", "200"}};
    for (const Case& c : cases) EXPECT_EQ(Status(v6, "GET", c.path, ""), c.status) << c.path;
  }
}

TEST_F(RestServer, LoginAnswersOneFlatJsonRecord) {
  const std::string ok = Request(false, "POST", "/v1/login", "-d '{\"user\":\"ann\",\"password\":\"secret1\"}'");
  EXPECT_NE(ok.find("200\nContent-Type: application/json\njson: {\"status\": \"success\", \"user_token\": \""),
            std::string::npos)
      << ok;
  EXPECT_NE(ok.find("\", \"user_name\": \"Ann \\\"Deep Sky\\\" Observer\", \"access\": \"view\"}"), std::string::npos)
      << ok;
  EXPECT_EQ(TokenOf(ok).size(), 32u);

  const std::string u64(64, 'u'), u65(65, 'u'), p127(127, 'p'), p128(128, 'p');
  struct Case {
    std::string body;
    const char* reply;  // the JSON record python reads, or a status
  } cases[] = {
      {"{\"user\":\"ann\",\"password\":\"SECRET1\"}", "wrong"},
      {"{\"password\":\"secret1\"}", "wrong"},
      {"{\"user\":\"emp\"}", "wrong"},  // a user without a password never logs in
      {"{\"user\":\"emp\",\"password\":\"\"}", "wrong"},
      {"{\"user\":\"\",\"password\":\"\"}", "wrong"},
      {"{\"user\":\"" + u64 + "\",\"password\":\"x\"}", "wrong"},
      {"{\"user\":\"" + u65 + "\",\"password\":\"x\"}", "syntax"},
      {"{\"user\":\"ann\",\"password\":\"" + p127 + "\"}", "wrong"},
      {"{\"user\":\"ann\",\"password\":\"" + p128 + "\"}", "syntax"},
      {"{\"user\":\"ann\",\"password\":\"secret1\",\"n\":5}", "syntax"},
      {"{}", "syntax"},
      {"[1]", "syntax"},
      {"{\"lang\":\"en\",\"user\":\"ann\",\"password\":\"secret1\"}", "success"},
      {"{\"user\":\"bob\",\"password\":\"secret1\",\"user\":\"ann\"}", "success"},
  };
  for (const Case& c : cases) {
    const std::string r = Request(false, "POST", "/v1/login", "-d '" + c.body + "'");
    const std::string want = std::string(c.reply) == "wrong"
                                 ? "json: {\"status\": \"failure\", \"error\": \"Wrong credentials\"}"
                             : std::string(c.reply) == "syntax"
                                 ? "json: {\"status\": \"failure\", \"error\": \"JSON syntax error\"}"
                                 : "json: {\"status\": \"success\"";
    EXPECT_NE(r.find(want), std::string::npos) << c.body << "\n" << r;
    clock += 61000;  // no back-off between the cases
  }
  // A level the table does not know answers "none".
  EXPECT_NE(Request(false, "POST", "/v1/login", "-d '{\"user\":\"cid\",\"password\":\"pw-cid\"}'")
                .find("\"access\": \"none\"}"),
            std::string::npos);
  // No body at all fails like an empty one.
  EXPECT_NE(Request(false, "GET", "/v1/login", "").find("JSON syntax error"), std::string::npos);
}

TEST_F(RestServer, BodiesMustBeJsonAndComplete) {
  const std::string body = "-d '{\"user\":\"ann\",\"password\":\"secret1\"}'";
  struct Case {
    std::string args;
    const char* status;
  } cases[] = {
      {body + " -H 'Content-Type: application/json; charset=utf-8'", "200"},
      {body + " -H 'Content-Type: Application/JSON'", "200"},
      {body + " -H 'Content-Type: text/plain'", "415"},
      {body + " -H 'Content-Type: application/json; charset=latin1'", "415"},
      {"-d '' -H 'Content-Type: application/json'", "400"},
  };
  for (const Case& c : cases) {
    const std::string r = Request(false, "POST", "/v1/login", c.args, false);
    EXPECT_EQ(r.substr(0, 3), c.status) << c.args << "\n" << r;
  }
  // 8 of 10 announced bytes, then the client stalls: nothing is answered from
  // a short body, the idle time-out ends it, and the server goes on serving.
  Stop();
  Start(1);
  EXPECT_EQ(Shell(Python(false) + " POST /v1/login -H 'Content-Type: application/json' --length 10 -d '{\"user\":1' "
                                  "--stall"),
            "closed\n");
  EXPECT_EQ(Status(false, "GET", "/", ""), "200");
}

TEST_F(RestServer, TokensOpenRoutesByLevelAndEndAtLogoutAndStop) {
  const std::string ann = Login("ann", "secret1"), nob = Login("nob", "pw-nob");
  ASSERT_EQ(ann.size(), 32u);
  ASSERT_EQ(nob.size(), 32u);
  const std::string bearer = "-H 'Authorization: Bearer ";
  struct Case {
    const char* path;
    std::string args;
    const char* reply;
  } cases[] = {
      {"/v1/control", "", "401\nWWW-Authenticate: Bearer\n"},
      {"/v1/control", "-H 'Authorization: Bearer 0123456789abcdef0123456789abcdef'", "401\nWWW-Authenticate: Bearer\n"},
      {"/v1/control", "-H 'Authorization: Basic " + ann + "'", "401\nWWW-Authenticate: Bearer\n"},
      {"/v1/control", bearer + ann + "'", "204\n"},
      {"/v1/imager", "-H 'authorization: bearer " + ann + "'", "204\n"},
      {"/v1/guider", bearer + ann + "'", "204\n"},
      {"/v1/context", bearer + ann + "'", "204\n"},
      {"/v1/storage", bearer + ann + "'", "204\n"},
      {"/v1/control", bearer + nob + "'", "403\n"},
      {"/v1/logout", "", "401\nWWW-Authenticate: Bearer\n"},
      {"/v1/logout", bearer + nob + "'", "204\n"},
      {"/v1/logout", bearer + nob + "'", "401\nWWW-Authenticate: Bearer\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Request(true, "GET", c.path, c.args), c.reply) << c.path << " " << c.args;

  // An hour without use ends a session.
  const std::string idle = Login("ann", "secret1");
  clock += SessionIdle;
  EXPECT_EQ(Status(false, "GET", "/v1/control", bearer + idle + "'"), "401");
  EXPECT_EQ(Status(false, "GET", "/v1/control", bearer + Login("ann", "secret1") + "'"), "204");

  // Every token ends with the server.
  const std::string before = Login("ann", "secret1");
  Restart();
  EXPECT_EQ(Status(false, "GET", "/v1/control", bearer + before + "'"), "401");
}

TEST_F(RestServer, FailedLoginsBackOff) {
  for (int i = 0; i < 5; ++i)
    EXPECT_NE(Request(false, "POST", "/v1/login", "-d '{\"user\":\"ann\",\"password\":\"nope\"}'")
                  .find("Wrong credentials"),
              std::string::npos);
  // Even the right password waits now, and so does another name from this address.
  EXPECT_EQ(Request(false, "POST", "/v1/login", "-d '{\"user\":\"ann\",\"password\":\"secret1\"}'"),
            "429\nRetry-After: 1\n");
  EXPECT_EQ(Request(false, "POST", "/v1/login", "-d '{\"user\":\"nob\",\"password\":\"pw-nob\"}'"),
            "429\nRetry-After: 1\n");
  clock += 1000;
  EXPECT_EQ(Login("ann", "secret1").size(), 32u);
}

TEST_F(RestServer, StartAndStopAreLogged) {
  EXPECT_EQ(Status(false, "GET", "/v2/login", ""), "404");
  Stop();
  std::vector<std::string> expect = {
      "--------------------------------", "START Web Server v 3.35", "  UseHTTP:         Yes",
      "  UseHTTPS:        No",            "  UseIPv4:         Yes",    "  IPv4 address:    127.0.0.1",
      "  UseIPv6:         Yes",           "  IPv6 address:    ::1",    "--------------------------------",
      "127.0.0.1 GET /v2/login 404",      "--------------------------------", "STOP",
      "--------------------------------"};
  ASSERT_EQ(log.size(), expect.size());
  for (size_t i = 0; i < expect.size(); ++i) {
    // "[date time] " in front of every line.
    ASSERT_GT(log[i].size(), 22u);
    EXPECT_EQ(log[i][0], '[');
    EXPECT_EQ(log[i].substr(20, 2), "] ") << log[i];
    EXPECT_EQ(log[i].substr(22), expect[i]);
  }
}

TEST(RestDataSource, BodiesOfTheWrongLengthAreDropped) {
  CTAVOWebServer server;
  struct Case {
    uint32_t announced;
    uint32_t sent;
    bool close;
  } cases[] = {{10, 12, true}, {10, 8, true}, {10, 10, true}};
  const char data[] = "{\"user\":\"\"}xx";
  for (const Case& c : cases) {
    CTAVODataSource* ds = server.CreateTAVODataSource();
    ds->OpenPost(c.announced, 16, "application/json");
    ds->Post(data, c.sent);
    ds->ClosePost();
    vlist::CList fields, response;
    uint32_t length = 0;
    const uint32_t status = ds->OpenGet(9, "/v1/login", nullptr, &fields, &length, &response);
    if (c.sent == c.announced) {
      // No handler before Init: nothing to send.
      EXPECT_EQ(status, uint32_t(netserve::dsNothing));
    } else {
      EXPECT_EQ(status, uint32_t(netserve::dsRefused)) << c.sent;
      EXPECT_EQ(ds->httpStatus, 400u);
    }
    response.DisposeList();
    delete ds;
  }
}

TEST(RestDataSource, RepliesGoOutInChunks) {
  CTAVOWebServer server;
  CTAVODataSource* ds = server.CreateTAVODataSource();
  std::string text(4998, 'x');
  qjson::WriteLine(&ds->reply, uint32_t(text.size()), text.c_str(), 0);
  ASSERT_EQ(ds->reply.length, 5000u);
  static char buf[4096];
  uint32_t count = 0;
  EXPECT_EQ(ds->Get(buf, 4096, &count), 0u);
  EXPECT_EQ(count, 4096u);
  EXPECT_EQ(ds->Get(buf, 4096, &count), 1u);
  EXPECT_EQ(count, 904u);
  EXPECT_EQ(ds->reply.buffer, nullptr) << "the last piece frees the reply";
  delete ds;
}

}  // namespace
