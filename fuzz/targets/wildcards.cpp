// Wildcard matching: a pattern and a text split at the first NUL; any pair
// ends, a text matches itself when it holds no wildcard and "*" matches all.
#include <cstring>
#include <string>

#include "fuzz_target.h"
#include "runlib/StrField.h"

namespace {

int FuzzWildcards(const uint8_t* data, size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  const size_t cut = all.find('\0');
  const std::string pattern = all.substr(0, cut);
  const std::string text = cut == std::string::npos ? std::string() : all.substr(cut + 1);
  const std::string t = text.substr(0, text.find('\0'));
  auto high = [](const std::string& s) { return uint32_t(s.size()); };  // room for the NUL
  Str::MatchA(high(t), t.c_str(), high(pattern), pattern.c_str());
  Str::MatchCSA(high(t), t.c_str(), high(pattern), pattern.c_str());
  const std::u16string wt(t.begin(), t.end()), wp(pattern.begin(), pattern.end());
  Str::MatchW(high(t), reinterpret_cast<const WCHAR*>(wt.c_str()), high(pattern),
              reinterpret_cast<const WCHAR*>(wp.c_str()));
  if (t.find_first_of("*?[]") == std::string::npos && t.size() < 200) {
    tavo_fuzz::Check(Str::MatchCSA(high(t), t.c_str(), high(t), t.c_str()), "wildcards: a text matches itself");
  }
  tavo_fuzz::Check(Str::MatchA(high(t), t.c_str(), 1, "*"), "wildcards: * matches any text");
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("wildcards", FuzzWildcards)
