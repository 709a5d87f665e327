// Authorization field values: a token read is written back as text that
// reads as the same token.
#include <cstring>
#include <string>

#include "fuzz_target.h"
#include "server/rest.h"

namespace {

int FuzzAuthorization(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string value(reinterpret_cast<const char*>(data), size);
  qhttpd::TToken token{};
  if (!qhttpd::ParseAuthorization(uint32_t(size), value.c_str(), &token)) return 0;
  char text[33];
  tavo_fuzz::Check(qhttpd::TokenToText(token, 32, text) && std::strlen(text) == 32, "authorization: 32 digits");
  const std::string again = std::string("Bearer ") + text;
  qhttpd::TToken back{};
  tavo_fuzz::Check(qhttpd::ParseAuthorization(uint32_t(again.size()), again.c_str(), &back) &&
                       std::memcmp(back.bytes, token.bytes, 16) == 0,
                   "authorization: the text reads back as the token");
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("rest_authorization", FuzzAuthorization)
