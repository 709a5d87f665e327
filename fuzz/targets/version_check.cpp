// The version check's answer (the text of versions/tavo.txt): a version
// that reads compares with itself and formats a balloon text that ends.
#include <cstring>

#include "shell/version.h"
#include "fuzz_target.h"

namespace {

int FuzzVersionCheck(const uint8_t* data, size_t size) {
  if (size > appcore::VersionReplyHigh) return 0;  // the check reads no more
  const std::string reply(reinterpret_cast<const char*>(data), size);
  appcore::TVersion v{};
  if (appcore::ParseVersion(uint32_t(reply.size()), reply.c_str(), &v))
    tavo_fuzz::Check(appcore::CompareVersions(v, v) == 0, "version check: a version equals itself");
  appcore::IsNewerVersion(uint32_t(reply.size()), reply.c_str());
  char text[256];
  std::memset(text, 'x', sizeof text);
  appcore::FormatNewVersionText(uint32_t(reply.size()), reply.c_str(), 30, "http://example.org/tavo/download",
                                sizeof text - 1, text);
  tavo_fuzz::Check(std::memchr(text, 0, sizeof text) != nullptr, "version check: the balloon text ends");
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("version_check", FuzzVersionCheck)
