// REST request paths and media types: whatever the bytes, the route is one of
// the table's, and a route found reads the same from its plain form.
#include <string>

#include "fuzz_target.h"
#include "server/rest.h"

namespace {

const char* const kNames[] = {"login", "logout", "control", "imager", "guider", "context", "storage"};

int FuzzRoute(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string path(reinterpret_cast<const char*>(data), size);
  uint32_t version = 0;
  qhttpd::TRoute route = 0;
  qhttpd::ParseRoute(uint32_t(size), path.c_str(), &version, &route);
  tavo_fuzz::Check(route >= qhttpd::rtNone && route <= qhttpd::rtStorage, "route: within the table");
  if (route >= qhttpd::rtLogin) {
    const std::string plain = "/v" + std::to_string(version) + "/" + kNames[route - 1];
    uint32_t v2 = 0;
    qhttpd::TRoute r2 = 0;
    qhttpd::ParseRoute(uint32_t(plain.size()), plain.c_str(), &v2, &r2);
    tavo_fuzz::Check(r2 == route && v2 == version, "route: the plain form reads the same");
    tavo_fuzz::Check(path.compare(0, 2, "/v") == 0, "route: only under /v");
  }
  qhttpd::IsJSONMediaType(uint32_t(size), path.c_str());
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("rest_route", FuzzRoute)
