// Path names: split, join, expand, normalise, extensions, wildcard tails.
#include <cstring>
#include <string>

#include "runlib/FIO.h"
#include "runlib/FIOR.h"
#include "runlib/Str.h"
#include "runlib/StrField.h"
#include "win/error.h"

namespace FIOR {

namespace {

// Measured on the normalised result, never on the raw input, so a long path whose ".." parts
// shrink it to 259 characters still passes. With its NUL such a path just fills a 260-character
// buffer.
constexpr size_t kPathMax = 259;  // longest path the file layer accepts

// high is the last index of the buffer, not its size, and the text may fill the buffer with no
// NUL. Null gives empty text. The result is a copy, which is what lets callers write their answer
// back into the buffer they read from.
template <class C>
std::basic_string<C> Text(uint32_t high, const C* s) {
  if (!s) return {};
  // Counted in 64 bits: with high at 0xFFFFFFFF a 32-bit n could never exceed it and would wrap to
  // 0.
  uint64_t n = 0;
  while (n <= high && s[n] != 0) ++n;
  return std::basic_string<C>(s, static_cast<size_t>(n));
}

// Destination rule of the string library: cut at the buffer, NUL if room.
template <class C>
void Put(uint32_t high, C* dst, const std::basic_string<C>& s) {
  if (!dst) return;
  // Widened before adding 1, or the largest high would give a room of 0.
  const uint64_t room = static_cast<uint64_t>(high) + 1;
  const size_t n = s.size() < room ? s.size() : static_cast<size_t>(room);
  std::memmove(dst, s.data(), n * sizeof(C));
  // With high 3, "abc" gets its NUL at index 3, while "abcd" fills all four places and gets none.
  if (n < room) dst[n] = 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Text made up of blanks alone ends with a == b, so the result is empty.
std::string Trimmed(std::string s) {
  size_t a = 0, b = s.size();
  while (a < b && IsBlank(s[a])) ++a;
  while (b > a && IsBlank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// Resolves "." and ".." of rest onto start. start is the empty text, "/" or
// a directory ending in '/'; ".." never removes the root or climbs above an
// empty start.
std::string Normalise(std::string result, const std::string& rest) {
  size_t i = 0;
  while (i < rest.size()) {
    // Empty components are kept, not merged: "a//b" comes out unchanged.
    const size_t slash = rest.find('/', i);
    const bool more = slash != std::string::npos;
    const std::string comp = rest.substr(i, more ? slash - i : std::string::npos);
    // The last component has no slash after it, so "a/b" and "a/b/" stay distinct in the result.
    i = more ? slash + 1 : rest.size();
    if (comp == ".") continue;
    if (comp == "..") {
      if (result.empty() || result == "/") continue;
      // A doubled slash at the end stands for an empty component, so ".." takes back just that
      // one: "a//" becomes "a/".
      if (result.size() >= 2 && result[result.size() - 1] == '/' && result[result.size() - 2] == '/') {
        result.pop_back();
        continue;
      }
      // The closing slash goes first so that rfind meets the one before it: "/usr/lib/" becomes
      // "/usr/lib", is cut after index 4 and leaves "/usr/". With no slash left, as in "a/", the
      // result becomes empty.
      if (result.back() == '/') result.pop_back();
      const size_t cut = result.rfind('/');
      result.erase(cut == std::string::npos ? 0 : cut + 1);
      continue;
    }
    result += comp;
    if (more) result += '/';
  }
  return result;
}

// Returns false so that a caller can set the error and fail in one statement.
bool TooLong() {
  SetLastError(ERROR_FILENAME_EXCED_RANGE);
  return false;
}

// The absolute (or, against an empty base, relative) normalised path.
bool Expand(const std::string& path, bool useCurrentDir, const char* baseDir, std::string& out) {
  // Blanks are trimmed from the path only; the base directory is taken as it stands.
  const std::string work = Trimmed(path);
  std::string start;
  size_t from = 0;
  // A rooted path ignores both bases. Its slash is already in start, so from skips it to avoid
  // doubling it.
  if (!work.empty() && work[0] == '/') {
    start = "/";
    from = 1;
  } else if (useCurrentDir) {
    char cwd[4096];
    // IOresult reports on this call, so it has to be read before any other file operation.
    FIO::GetDirA(0, sizeof cwd - 1, cwd);
    // Without a current directory there is no sound result: fail rather
    // than take the root in its place.
    if (FIO::IOresult() != 0) return false;
    start = Text(sizeof cwd - 1, cwd);
  } else {
    start = Text(259, baseDir);
  }
  // Normalise needs the closing slash. An empty start must stay empty, or a relative path would
  // turn into one under the root. An empty path therefore expands to its base with a slash at the
  // end.
  if (!start.empty() && start.back() != '/') start += '/';
  out = Normalise(start, work.substr(from));
  if (out.size() > kPathMax) return TooLong();
  return true;
}

// Unlike Put, this refuses to cut, since a shortened path would name something else. A text of
// exactly highOut + 1 characters is accepted and stored without a NUL; one more empties out and
// sets the error.
template <class C>
bool PutPath(uint32_t highOut, C* out, const std::basic_string<C>& s) {
  if (s.size() > static_cast<uint64_t>(highOut) + 1) {
    Put(highOut, out, std::basic_string<C>());
    return TooLong();
  }
  Put(highOut, out, s);
  return true;
}

// Leaves the last error alone, so the code set by TooLong still reaches the caller.
bool Fail(uint32_t highOut, char* out) {
  Put(highOut, out, std::string());
  return false;
}

// Index of the extension's dot, or npos: a '.' after the last '/'.
size_t ExtensionDot(const std::string& p) {
  const size_t dot = p.rfind('.');
  if (dot == std::string::npos) return dot;
  const size_t slash = p.rfind('/');
  // The dot belongs to a directory: "dir.d/file" has its dot at 3 and its slash at 5, hence no
  // extension. A leading dot does count, so ".profile" has the extension "profile".
  if (slash != std::string::npos && slash > dot) return std::string::npos;
  return dot;
}

// Cuts at the last slash and drops it: "/usr/lib" gives "/usr" and "lib", "usr/" gives "usr" and
// an empty name. Parts too long for their buffers are cut without notice, and a null destination
// is skipped.
template <class C>
void Split(uint32_t highPath, const C* path, uint32_t highDir, C* dir, uint32_t highName, C* name) {
  const std::basic_string<C> p = Text(highPath, path);
  const size_t last = p.rfind(C('/'));
  std::basic_string<C> d, n;
  if (last == std::basic_string<C>::npos) {
    n = p;
  } else if (last == 0) {
    // Without this case "/etc" would give an empty directory and look like a relative name.
    d = p.substr(0, 1);  // the root keeps its '/'
    n = p.substr(1);
  } else {
    d = p.substr(0, last);
    n = p.substr(last + 1);
  }
  Put(highDir, dir, d);
  Put(highName, name, n);
}

}  // namespace

// ---- Members ----------------------------------------------------------------

void CRed1A::SplitPath(uint32_t highPath, const char* path, uint32_t highDir, char* dir, uint32_t highName,
                       char* name) {
  Split(highPath, path, highDir, dir, highName, name);
}

void CRed1A::SplitPath(uint32_t highPath, const WCHAR* path, uint32_t highDir, WCHAR* dir, uint32_t highName,
                       WCHAR* name) {
  Split(highPath, path, highDir, dir, highName, name);
}

// With useCurrentDir false a relative path is put under baseDir, or stays relative while baseDir
// is empty. On failure out is emptied.
BOOLEAN CRed1A::ExpandPath2(uint32_t highPath, const char* path, uint32_t highOut, char* out,
                            BOOLEAN useCurrentDir) {
  std::string r;
  if (!Expand(Text(highPath, path), useCurrentDir != 0, baseDir, r)) return Fail(highOut, out);
  return PutPath(highOut, out, r);
}

BOOLEAN CRed1A::ExpandPath(uint32_t highPath, const char* path, uint32_t highOut, char* out) {
  return ExpandPath2(highPath, path, highOut, out, TRUE);
}

BOOLEAN CRed1A::MakePath2(uint32_t highOut, char* out, uint32_t highDir, const char* dir, uint32_t highName,
                          const char* name, BOOLEAN useCurrentDir) {
  const std::string n = Text(highName, name);
  std::string r;
  // A rooted name replaces the directory altogether, so dir is not even expanded and cannot cause
  // a failure.
  if (!n.empty() && n[0] == '/') {
    if (!Expand(n, useCurrentDir != 0, baseDir, r)) return Fail(highOut, out);
    return PutPath(highOut, out, r);
  }
  std::string d;
  // The directory must pass the length limit by itself, even if ".." in the name would shorten the
  // whole.
  if (!Expand(Text(highDir, dir), useCurrentDir != 0, baseDir, d)) return Fail(highOut, out);
  // An empty directory adds nothing (a '/' would make the name absolute).
  if (!d.empty() && d.back() != '/') d += '/';
  // The second pass resolves dots in the name: "/a/b" with "../c" gives "/a/c". As d is rooted
  // whenever the base was, the base is not added twice.
  if (!Expand(d + n, useCurrentDir != 0, baseDir, r)) return Fail(highOut, out);
  return PutPath(highOut, out, r);
}

BOOLEAN CRed1A::MakePath(uint32_t highOut, char* out, uint32_t highDir, const char* dir, uint32_t highName,
                         const char* name) {
  return MakePath2(highOut, out, highDir, dir, highName, name, TRUE);
}

void CRed1A::GetExtension(uint32_t highPath, const char* path, uint32_t highOut, char* out) {
  const std::string p = Text(highPath, path);
  const size_t dot = ExtensionDot(p);
  // The dot is left out, so "a" and "a." both give empty text.
  Put(highOut, out, dot == std::string::npos ? std::string() : p.substr(dot + 1));
}

// Turns ext into a pattern, "txt" into "*.TXT", and raises both sides to capitals so that case
// does not count. ext is given without its dot.
BOOLEAN CRed1A::IsExtension(uint32_t highPath, const char* path, uint32_t highExt, const char* ext) {
  std::string p = Text(highPath, path);
  std::string pattern = "*." + Text(highExt, ext);
  for (char& c : p) c = Str::CapA(c);
  for (char& c : pattern) c = Str::CapA(c);
  // size() is the index of the closing NUL in c_str(), which makes it a valid high even for empty
  // text.
  return Str::MatchA(static_cast<uint32_t>(p.size()), p.c_str(), static_cast<uint32_t>(pattern.size()),
                     pattern.c_str());
}

void CRed1A::AddExtension(uint32_t highPath, char* path, uint32_t highExt, const char* ext) {
  const std::string p = Text(highPath, path);
  // A bare dot at the end counts as an extension, so "a." is left as it is.
  if (ExtensionDot(p) != std::string::npos) return;
  Put(highPath, path, p + "." + Text(highExt, ext));
}

void CRed1A::ChangeExtension(uint32_t highPath, char* path, uint32_t highExt, const char* ext) {
  std::string p = Text(highPath, path);
  // Names that stand for a directory are left alone, as are texts ending in "..". The test for
  // empty text also keeps the back() call below valid.
  if (p.empty() || p == "." || p == "/") return;
  if (p.size() >= 2) {
    const std::string tail = p.substr(p.size() - 2);
    if (tail == ".." || tail == "./" || tail == "/." || tail == "//") return;
  }
  const size_t dot = ExtensionDot(p);
  if (dot != std::string::npos) {
    // The dot stays and only what follows is replaced: "a.txt" becomes "a." before the new
    // extension is added.
    p.erase(dot + 1);
  } else {
    // "dir/" becomes "dir." first, so the extension lands on the directory's name and not after
    // the slash.
    if (p.back() == '/') p.pop_back();
    p += '.';
  }
  Put(highPath, path, p + Text(highExt, ext));
}

void CRed1A::RemoveExtension(uint32_t highPath, char* path) {
  const std::string p = Text(highPath, path);
  const size_t dot = ExtensionDot(p);
  // Only the last extension goes: "a.tar.gz" becomes "a.tar". A null path reads as empty text and
  // has no dot, so nothing is written.
  if (dot != std::string::npos) path[dot] = 0;
}

void CRed1A::WildcardTail(uint32_t highPath, char* path) {
  const std::string p = Text(highPath, path);
  const size_t slash = p.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // Happens when the text fills the buffer and ends in '/': with highPath 3, "abc/" puts nameStart
  // at 4.
  if (nameStart > highPath) return;  // no room for the '*'
  const std::string name = p.substr(nameStart);
  const size_t dot = name.rfind('.');
  std::string r = p.substr(0, nameStart) + "*";
  // "a.txt" becomes "*.txt", but a name whose only dot comes first, like ".profile", becomes a
  // plain "*".
  if (dot != std::string::npos && dot > 0) r += name.substr(dot);
  Put(highPath, path, r);
}

// ---- Free functions ----------------------------------------------------------

void SplitPathA(uint32_t highPath, const char* path, uint32_t highDir, char* dir, uint32_t highName,
                char* name) {
  Split(highPath, path, highDir, dir, highName, name);
}

void SplitPathW(uint32_t highPath, const WCHAR* path, uint32_t highDir, WCHAR* dir, uint32_t highName,
                WCHAR* name) {
  Split(highPath, path, highDir, dir, highName, name);
}

// The directory keeps its closing slash and the extension its dot, so the parts put together give
// the path again: "a/b.tar.gz" splits into "a/", "b.tar" and ".gz". The drive part is set to empty
// text.
void SplitAllPathA(uint32_t highPath, const char* path, uint32_t highDrive, char* drive, uint32_t highDir,
                   char* dir, uint32_t highName, char* name, uint32_t highExt, char* ext) {
  const std::string p = Text(highPath, path);
  const size_t slash = p.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string part = p.substr(nameStart);
  size_t dot = std::string::npos;
  for (size_t i = part.size(); i-- > 0;) {
    if (part[i] == '.' && (i + 1 == part.size() || part[i + 1] != '.')) {
      dot = i;
      break;
    }
  }
  Put(highDrive, drive, std::string());
  Put(highDir, dir, p.substr(0, nameStart));
  Put(highName, name, dot == std::string::npos ? part : part.substr(0, dot));
  Put(highExt, ext, dot == std::string::npos ? std::string() : part.substr(dot));
}

BOOLEAN MakePathA(uint32_t highOut, char* out, uint32_t highDir, const char* dir, uint32_t highName,
                  const char* name) {
  return DefaultObject().MakePath(highOut, out, highDir, dir, highName, name);
}

// Joins by text alone: neither the current directory nor baseDir is used, so relative input stays
// relative, and "a/b" with "../c" gives "a/c".
BOOLEAN JoinPathA(uint32_t highOut, char* out, uint32_t highDir, const char* dir, uint32_t highName,
                  const char* name) {
  const std::string n = Text(highName, name);
  std::string joined;
  if (!n.empty() && n[0] == '/') {
    joined = n;
  } else {
    // Trimmed before the slash test, or a blank after "a/" would lead to a second slash.
    joined = Trimmed(Text(highDir, dir));
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += n;
  }
  joined = Trimmed(joined);
  // Tested after trimming, because leading blanks would hide the slash.
  const bool rooted = !joined.empty() && joined[0] == '/';
  const std::string r = Normalise(rooted ? "/" : "", joined.substr(rooted ? 1 : 0));
  if (r.size() > kPathMax) {
    TooLong();
    return Fail(highOut, out);
  }
  return PutPath(highOut, out, r);
}

// Adds a slash or dot only where one is lacking: "a", "b" and "txt" give "a/b.txt". Dots are not
// resolved, and a result too long for out is cut with no error.
void MakeAllPathA(uint32_t highOut, char* out, uint32_t highDrive, const char* drive, uint32_t highDir,
                  const char* dir, uint32_t highName, const char* name, uint32_t highExt, const char* ext) {
  std::string r = Text(highDrive, drive);
  const std::string d = Text(highDir, dir);
  if (!d.empty()) {
    r += d;
    if (d.back() != '/') r += '/';
  }
  r += Text(highName, name);
  const std::string e = Text(highExt, ext);
  if (!e.empty()) {
    if (e[0] != '.') r += '.';
    r += e;
  }
  Put(highOut, out, r);
}

BOOLEAN ExpandPathA(uint32_t highPath, const char* path, uint32_t highOut, char* out) {
  return DefaultObject().ExpandPath(highPath, path, highOut, out);
}

// The extension calls read nothing from the default object, so its redirection table has no effect
// on them.
void GetExtensionA(uint32_t highPath, const char* path, uint32_t highOut, char* out) {
  DefaultObject().GetExtension(highPath, path, highOut, out);
}

BOOLEAN IsExtensionA(uint32_t highPath, const char* path, uint32_t highExt, const char* ext) {
  return DefaultObject().IsExtension(highPath, path, highExt, ext);
}

void AddExtensionA(uint32_t highPath, char* path, uint32_t highExt, const char* ext) {
  DefaultObject().AddExtension(highPath, path, highExt, ext);
}

void ChangeExtensionA(uint32_t highPath, char* path, uint32_t highExt, const char* ext) {
  DefaultObject().ChangeExtension(highPath, path, highExt, ext);
}

void RemoveExtensionA(uint32_t highPath, char* path) { DefaultObject().RemoveExtension(highPath, path); }

void WildcardTailA(uint32_t highPath, char* path) { DefaultObject().WildcardTail(highPath, path); }

}  // namespace FIOR
