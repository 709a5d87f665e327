// File associations and command strings (see basetools/vassoc.h).
#include "basetools/vassoc.h"

#include <string>

#include "basetools/vscan.h"

namespace vscan {

namespace {

// Widens a plain ASCII literal to Ch, so that the templates can share one literal for both
// character types.
template <class Ch>
std::basic_string<Ch> Lit(const char* s) {
  std::basic_string<Ch> r;
  while (*s) r += Ch(*s++);
  return r;
}

// high is the last valid index, not a size. Text that fills the array without a zero gives high +
// 1, for example 256 for high = 255.
template <class Ch>
uint32_t Len(const Ch* s, uint32_t high) {
  uint32_t n = 0;
  while (n <= high && s[n]) ++n;
  return n;
}

template <class Ch>
BOOLEAN GetExecStr(uint32_t extHigh, const Ch* ext, uint32_t outHigh, Ch* out) {
  CRegScannerT<Ch> reg;
  const Ch empty[1] = {0};
  if (!reg.vfInit(0, empty, extHigh, ext, HKEY_CLASSES_ROOT)) return FALSE;
  Ch cls[256];
  if (!reg.GetKeyStr(0, empty, HIGH(cls), cls)) {
    reg.vfDone();
    return FALSE;
  }
  reg.vfDone();
  // The length is bounded by the array, so a class name that fills cls needs no terminator.
  std::basic_string<Ch> base(cls, Len(cls, HIGH(cls)));
  // The text found under the extension is used as the class key. If it is empty or no such key
  // opens, the extension's own key is searched for the command instead.
  if (base.empty() || !reg.vfInit(0, empty, uint32_t(base.size()), base.c_str(), HKEY_CLASSES_ROOT))
    base.assign(ext, Len(ext, extHigh));
  reg.vfDone();
  const std::basic_string<Ch> key = base + Lit<Ch>("\\shell\\Open\\command");
  if (!reg.vfInit(0, empty, uint32_t(key.size()), key.c_str(), HKEY_CLASSES_ROOT)) return FALSE;
  const BOOLEAN ok = reg.GetKeyStr(0, empty, outHigh, out);
  reg.vfDone();
  return ok;
}

// Returns 0xFFFFFFFF for an empty template, leaving out untouched, 0 for one without "%", and
// otherwise the number of substitutions plus one. out must have room for 256 characters.
template <class Ch>
uint32_t Complete(Ch* out, const Ch* templ, const Ch* const* args, uint32_t count) {
  constexpr uint32_t kHigh = 255;
  const uint32_t len = Len(templ, kHigh);
  if (len == 0) return 0xFFFFFFFFu;
  const std::basic_string<Ch> t(templ, len);
  size_t pct = t.find(Ch('%'));
  std::basic_string<Ch> r = t.substr(0, pct);
  uint32_t substituted = 0, position = 0;
  while (pct != std::basic_string<Ch>::npos) {
    size_t p = pct;
    while (p < t.size() && t[p] == Ch('%')) ++p;  // a run of "%" counts as one
    size_t next = t.find(Ch('%'), p);
    const std::basic_string<Ch> piece = t.substr(p, next == std::basic_string<Ch>::npos ? std::basic_string<Ch>::npos : next - p);
    // Counts every "%" run, substituted or not, and "%s" takes the argument with that number. In
    // "%d %s" the "%s" is second and takes args[1].
    ++position;
    uint32_t arg = 0;
    if (!piece.empty() && piece[0] >= Ch('1') && piece[0] <= Ch('9')) arg = uint32_t(piece[0] - Ch('0'));
    else if (!piece.empty() && (piece[0] == Ch('S') || piece[0] == Ch('s'))) arg = position;
    if (arg == 0) {
      r += Ch('%');  // not ours: left as it is
      r += piece;
    } else {
      // A missing argument ends the expansion: the text built so far is kept and the rest of the
      // template is dropped.
      if (arg > count || !args[arg - 1]) break;
      const Ch* a = args[arg - 1];
      while (*a) r += *a++;
      // Only one character is taken as the selector, so "%12" yields argument 1 followed by "2".
      r += piece.substr(1);
      ++substituted;
    }
    pct = next;
  }
  if (r.size() > kHigh + 1) r.resize(kHigh + 1);
  for (size_t i = 0; i < r.size(); ++i) out[i] = r[i];
  // A result of exactly 256 characters fills out and carries no terminator.
  if (r.size() <= kHigh) out[r.size()] = 0;
  if (t.find(Ch('%')) == std::basic_string<Ch>::npos) return 0;
  return substituted + 1;
}

}  // namespace

BOOLEAN GetExecStrByExtA(uint32_t extHigh, const char* ext, uint32_t outHigh, char* out) {
  return GetExecStr(extHigh, ext, outHigh, out);
}
BOOLEAN GetExecStrByExtW(uint32_t extHigh, const WCHAR* ext, uint32_t outHigh, WCHAR* out) {
  return GetExecStr(extHigh, ext, outHigh, out);
}
uint32_t CompleteExecStrA(char* out, const char* templ, const char* const* args, uint32_t count) {
  return Complete(out, templ, args, count);
}
uint32_t CompleteExecStrW(WCHAR* out, const WCHAR* templ, const WCHAR* const* args, uint32_t count) {
  return Complete(out, templ, args, count);
}

}  // namespace vscan
