// Ten thousand requests from wrk on loopback, on the page and on a route
// with a token: not one error of any kind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "server_fixture.h"

namespace {

using qhttpd_test::RestServer;
using qhttpd_test::Shell;

TEST_F(RestServer, TenThousandRequestsWithoutAnError) {
  const std::string token = Login("ann", "secret1");
  ASSERT_EQ(token.size(), 32u);
  const char* data = getenv("TAVO_TEST_DATA");
  const std::string script = std::string(data ? data : ".") + "/bounded.lua";
  struct Case {
    bool v6;
    const char* path;
    std::string token;
  } cases[] = {{false, "/", ""}, {true, "/v1/imager", token}};
  for (const Case& c : cases) {
    const std::string out = Shell("LIMIT=10000 TOKEN=" + c.token + " wrk -t1 -c4 -d60s --timeout 2s -s " + script +
                                  " '" + Url(c.v6, c.path) + "' 2>&1");
    const size_t at = out.find("requests=");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string counts = out.substr(at);
    EXPECT_NE(counts.find(" connect=0 read=0 write=0 status=0 timeout=0"), std::string::npos) << out;
    EXPECT_GE(std::stoul(counts.substr(9)), 10000u) << out;
  }
}

}  // namespace
