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
      const char* method;
      const char* path;
      const char* status;
    } cases[] = {{"GET", "/index.html", "404"},   {"POST", "/v2/login", "404"},  {"GET", "/v1", "404"},
                 {"GET", "/v1/", "404"},          {"POST", "/v1/Login", "404"},  {"POST", "/v1xlogin", "404"},
                 {"POST", "/v4294967297/login", "404"},
                 {"GET", "/v1/storage", "404"},  // served only with the local storage on
                 {"GET", "/v1/control", "401"},   {"POST", "/v01/login", "200"}, {"POST", "/v1/login/extra", "200"},
                 {"POST", "/v1/login?lang=en", "200"}};
    for (const Case& c : cases) EXPECT_EQ(Status(v6, c.method, c.path, ""), c.status) << c.path;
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
  EXPECT_NE(Request(false, "POST", "/v1/login", "").find("JSON syntax error"), std::string::npos);
  // An escaped NUL cuts no name or password short: "ann\u0000x" is not ann.
  for (const char* body : {"{\"user\":\"ann\\u0000x\",\"password\":\"secret1\"}",
                           "{\"user\":\"ann\",\"password\":\"secret1\\u0000more\"}"}) {
    clock += 61000;
    EXPECT_NE(Request(false, "POST", "/v1/login", std::string("-d '") + body + "'").find("Wrong credentials"),
              std::string::npos)
        << body;
  }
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
  AddUser("con", "pw-con", "Controller", acControl);
  AddUser("adm", "pw-adm", "Admin", acAdministration);
  server->storageEnabled = TRUE;
  const std::string ann = Login("ann", "secret1"), nob = Login("nob", "pw-nob"), cid = Login("cid", "pw-cid");
  const std::string con = Login("con", "pw-con"), adm = Login("adm", "pw-adm");
  for (const std::string* t : {&ann, &nob, &cid, &con, &adm}) ASSERT_EQ(t->size(), 32u);
  const std::string bearer = "-H 'Authorization: Bearer ";
  struct Case {
    const char* path;
    std::string args;
    const char* reply;
  } cases[] = {
      {"/v1/control", "", "401\nWWW-Authenticate: Bearer\n"},
      {"/v1/control", "-H 'Authorization: Bearer 0123456789abcdef0123456789abcdef'", "401\nWWW-Authenticate: Bearer\n"},
      {"/v1/control", "-H 'Authorization: Basic " + adm + "'", "401\nWWW-Authenticate: Bearer\n"},
      {"/v1/imager", "-H 'authorization: bearer " + ann + "'", "204\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Request(true, "GET", c.path, c.args), c.reply) << c.path << " " << c.args;
  // Each level on each route: cameras from View on, commands and the local
  // storage from Full Control on; No Access and an unknown level nowhere.
  struct Level {
    const char* who;
    const std::string* token;
    const char* control;
    const char* imager;
    const char* guider;
    const char* context;
    const char* storage;
  } levels[] = {
      {"no access", &nob, "403", "403", "403", "403", "403"},
      {"level 7", &cid, "403", "403", "403", "403", "403"},
      {"view", &ann, "403", "204", "204", "204", "403"},
      {"control", &con, "204", "204", "204", "204", "204"},
      {"administration", &adm, "204", "204", "204", "204", "204"},
  };
  for (const Level& l : levels) {
    const std::string auth = bearer + *l.token + "'";
    const std::pair<const char*, const char*> routes[] = {{"/v1/control", l.control}, {"/v1/imager", l.imager},
                                                         {"/v1/guider", l.guider},   {"/v1/context", l.context},
                                                         {"/v1/storage", l.storage}};
    for (const auto& [path, status] : routes)
      for (const char* method : {"GET", "POST"})
        EXPECT_EQ(Status(false, method, path, auth), status) << l.who << " " << method << " " << path;
  }
  server->storageEnabled = FALSE;
  EXPECT_EQ(Status(false, "GET", "/v1/storage", bearer + adm + "'"), "404") << "no local storage, no route";
  // Every level may log out, with an empty body or none.
  for (const std::string* t : {&nob, &cid, &ann}) EXPECT_EQ(Status(false, "POST", "/v1/logout", bearer + *t + "'"), "204");
  EXPECT_EQ(Status(false, "POST", "/v1/logout", bearer + con + "' -d ''"), "204");
  EXPECT_EQ(Status(false, "POST", "/v1/logout", bearer + con + "'"), "401") << "the token ended";
  EXPECT_EQ(Status(false, "GET", "/v1/imager", bearer + ann + "'"), "401");
  EXPECT_EQ(Status(false, "GET", "/v1/control", bearer + adm + "'"), "204") << "others' sessions stay";

  // An hour without use ends a session.
  const std::string idle = Login("ann", "secret1");
  clock += SessionIdle;
  EXPECT_EQ(Status(false, "GET", "/v1/imager", bearer + idle + "'"), "401");
  EXPECT_EQ(Status(false, "GET", "/v1/imager", bearer + Login("ann", "secret1") + "'"), "204");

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

TEST_F(RestServer, BackOffKeysOnAddressAndNameNotOnNameAlone) {
  // Someone at 127.0.0.1 guesses ann's password ...
  for (int i = 0; i < 6; ++i)
    Request(false, "POST", "/v1/login", "-d '{\"user\":\"ann\",\"password\":\"guess\"}'");
  EXPECT_EQ(Status(false, "POST", "/v1/login", "-d '{\"user\":\"ann\",\"password\":\"secret1\"}'"), "429");
  // ... while ann at ::1 logs in with hers, and is not in back-off herself.
  const std::string r = Request(true, "POST", "/v1/login", "-d '{\"user\":\"ann\",\"password\":\"secret1\"}'");
  EXPECT_EQ(TokenOf(r).size(), 32u) << r;
}

TEST_F(RestServer, EachUserKeepsAtMostEightSessionsAndNeverEndsAnothers) {
  const std::string bearer = "-H 'Authorization: Bearer ";
  const std::string nob = Login("nob", "pw-nob");
  std::vector<std::string> ann;
  for (int i = 0; i < 9; ++i) ann.push_back(Login("ann", "secret1"));
  for (const std::string& t : ann) ASSERT_EQ(t.size(), 32u);
  EXPECT_EQ(Status(false, "GET", "/v1/imager", bearer + ann[0] + "'"), "401") << "ann's oldest gave way";
  for (int i = 1; i < 9; ++i) EXPECT_EQ(Status(false, "GET", "/v1/imager", bearer + ann[i] + "'"), "204") << i;
  EXPECT_EQ(Status(false, "POST", "/v1/logout", bearer + nob + "'"), "204") << "nob's session stayed";
}

TEST_F(RestServer, RequestsAnyHttpServerRefuses) {
  const std::string ann = Login("ann", "secret1");
  const std::string bearer = "-H 'Authorization: Bearer " + ann + "'";
  // Methods other than the route's, with the ones it takes.
  struct Method {
    const char* method;
    const char* path;
    const char* reply;
  } methods[] = {
      {"GET", "/v1/login", "405\nAllow: POST\n"},
      {"PUT", "/v1/login", "405\nAllow: POST\n"},
      {"GET", "/v1/logout", "405\nAllow: POST\n"},
      {"DELETE", "/v1/imager", "405\nAllow: GET, POST\n"},
      {"POST", "/", "405\nAllow: GET, HEAD\n"},
  };
  for (const Method& m : methods) EXPECT_EQ(Request(false, m.method, m.path, bearer), m.reply) << m.method << " " << m.path;
  // Routes are read from the path as it came; what an escape would hide is refused.
  struct Path {
    const char* path;
    const char* status;
  } paths[] = {
      {"/v1%2fimager", "400"}, {"/v1%2Fimager", "400"}, {"/v1/imager%00", "400"}, {"/v1/./imager", "400"},
      {"/v1/%2e%2e/v1/imager", "400"}, {"/v1/imager/..", "400"}, {"/v1%5cimager", "400"},
      {"/v1/imag%65r", "404"},  // no unescaping into a route name
      {"/v1/imager/a.b", "204"},
  };
  for (const Path& p : paths) EXPECT_EQ(Status(false, "GET", p.path, bearer), p.status) << p.path;
  // A body rule comes after the token: who may not use the route learns nothing of them.
  EXPECT_EQ(Status(false, "POST", "/v1/imager", "-d 'x' -H 'Content-Type: text/plain'"), "401");
  EXPECT_EQ(Status(false, "POST", "/v1/imager", bearer + " -d 'x' -H 'Content-Type: text/plain'"), "415");
  // Raw requests: two lengths that differ, an HTTP/1.1 request without Host.
  const char* data = getenv("TAVO_TEST_DATA");
  const std::string raw = std::string("python3 ") + (data ? data : ".") + "/raw_request.py 127.0.0.1 " +
                          std::to_string(Port(false)) + " ";
  struct Raw {
    const char* bytes;
    const char* status;
  } raws[] = {
      {"POST /v1/login HTTP/1.1\\r\\nHost: a\\r\\nContent-Type: application/json\\r\\nContent-Length: 2\\r\\n"
       "Content-Length: 40\\r\\n\\r\\n{}", "400"},
      {"GET / HTTP/1.1\\r\\n\\r\\n", "400"},
      {"GET / HTTP/1.1\\r\\nHost: a\\r\\n\\r\\n", "200"},
      {"GET / HTTP/1.0\\r\\n\\r\\n", "200"},
  };
  for (const Raw& r : raws) EXPECT_EQ(Shell(raw + "\"" + r.bytes + "\""), std::string(r.status) + "\n") << r.bytes;
}

TEST_F(RestServer, LoginsHashSideBySideAndOtherRoutesGoOn) {
  // Hashing that takes a while: the log-ins overlap, and the route that is
  // asked meanwhile does not wait for them.
  SetPasswordIterations(300000);
  AddUser("slow", "pw-slow", "Slow", acView);
  const std::string ann = Login("ann", "secret1");
  ASSERT_EQ(ann.size(), 32u);
  testsupport::CTempFolder tmp("qhttpd_logins");
  std::string started;
  for (int i = 0; i < 6; ++i)
    started += Python(false) + " POST /v1/login -d '{\"user\":\"slow\",\"password\":\"pw-slow\"}' "
               "-H 'Content-Type: application/json' > " + tmp.File(std::to_string(i)) + " 2>&1 & ";
  Shell("(" + started + " wait; touch " + tmp.File("done") + ") > /dev/null 2>&1 &");
  std::string during;
  for (int i = 0; i < 3; ++i) during += Status(false, "GET", "/v1/imager", "-H 'Authorization: Bearer " + ann + "'");
  const bool loginsStillRunning = testsupport::ReadFile(tmp.File("done")).empty() &&
                                  access(tmp.File("done").c_str(), F_OK) != 0;
  EXPECT_EQ(during, "204204204");
  EXPECT_TRUE(loginsStillRunning) << "the other route waited for the hashing";
  for (int i = 0; i < 3000 && access(tmp.File("done").c_str(), F_OK) != 0; ++i) usleep(10000);
  int served = 0, busy = 0;
  for (int i = 0; i < 6; ++i) {
    const std::string r = testsupport::ReadFile(tmp.File(std::to_string(i)));
    if (r.find("\"status\": \"success\"") != std::string::npos) ++served;
    else if (r == "503\nRetry-After: 1\n") ++busy;
    else ADD_FAILURE() << r;
  }
  EXPECT_EQ(served + busy, 6);
  EXPECT_GE(served, 1);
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
    netserve::TRequestInfo info{};
    snprintf(info.method, sizeof info.method, "POST");
    const uint32_t status = ds->OpenGet(9, "/v1/login", &info, &fields, &length, &response);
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
