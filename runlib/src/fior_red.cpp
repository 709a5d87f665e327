// Path redirection: tables of name patterns and directories read from a
// redirection file, and lookups and opens through them.
#include <cstring>

#include "runlib/FIO.h"
#include "runlib/FIOR.h"
#include "runlib/Storage.h"
#include "runlib/Str.h"
#include "runlib/StrField.h"
#include "win/error.h"

namespace FIOR {

namespace {

// An index, not a count. Line buffers hold two units more than this, 1026, so that a line of 1025
// still leaves a place for its NUL.
constexpr uint32_t kLineHigh = 1024;  // lines of up to 1025 characters

bool IsAbsolute(const char* name) { return name && name[0] == '/'; }

// An entry without directories matches nothing. FindNewPath relies on this when it uses e->dirs
// without a test.
bool Matches(const CRed1A::Entry* e, uint32_t highName, const char* name) {
  return e->dirs && Str::MatchA(highName, name, HIGH(e->pattern), e->pattern);
}

// The rest of a line that did not fit.
void SkipLine(HANDLE h, bool unicode) {
  // Reads up to and including the line's end, so the next ReadLine starts on a fresh line. Code 26
  // also ends it.
  while (!FIO::EndOfFile(h)) {
    if (unicode) {
      const WCHAR c = FIO::RdCharW(h);
      if (c == FIO::EOLW || c == 26) return;
    } else {
      const char c = FIO::RdCharA(h);
      if (c == FIO::EOLA || c == 26) return;
    }
  }
}

// One line as 8-bit text; false for a line that is skipped: one too long
// (its cut directories would name other folders), or UTF-16 that does not
// convert. Reading one unit more than a line may hold tells the two apart.
bool ReadLine(HANDLE h, bool unicode, char (&line)[4 * (kLineHigh + 2)]) {
  if (unicode) {
    WCHAR w[kLineHigh + 2];
    FIO::RdStrW(h, kLineHigh + 1, w);
    // A length of 1026 means that the whole buffer filled without a NUL, so the line was longer
    // than the 1025 allowed.
    if (Str::LengthW(kLineHigh + 1, w) > kLineHigh + 1) {
      SkipLine(h, true);
      return false;
    }
    // A blank line is never passed to U2A, so the empty result has to be set here.
    line[0] = 0;
    // An unpaired surrogate has no exact 8-bit form.
    for (uint32_t i = 0; i <= kLineHigh + 1 && w[i] != 0; ++i) {
      if (w[i] >= 0xDC00 && w[i] <= 0xDFFF) return false;
      if (w[i] >= 0xD800 && w[i] <= 0xDBFF) {
        // A high half must be followed by a low half. The index is tested first because w[i + 1]
        // would lie outside the array at its last place; the increment then steps over the low
        // half.
        if (i == kLineHigh + 1 || w[i + 1] < 0xDC00 || w[i + 1] > 0xDFFF) return false;
        ++i;
      }
    }
    return w[0] == 0 || Str::U2A(kLineHigh + 1, w, HIGH(line), line) != 0;
  }
  FIO::RdStrA(h, kLineHigh + 1, line);
  if (Str::LengthA(kLineHigh + 1, line) > kLineHigh + 1) {
    SkipLine(h, false);
    return false;
  }
  return true;
}

}  // namespace

// While baseDir is empty, paths resolved against it stay relative.
CRed1A::CRed1A() : list(nullptr) { baseDir[0] = 0; }

CRed1A::~CRed1A() { ClearList(); }

// The object owns its entries and their directory items. Each link is read before its node is
// freed, and list ends up null, so a repeated call does nothing. baseDir is kept.
void CRed1A::ClearList() {
  while (list) {
    Entry* e = list;
    list = e->next;
    while (e->dirs) {
      DirItem* d = e->dirs;
      e->dirs = d->next;
      Storage::Free(&d);
    }
    Storage::Free(&e);
  }
}

void CRed1A::Done() { ClearList(); }

// Loads a new table in place of the old one. The old entries go even if the name cannot be
// expanded or the file cannot be opened; baseDir changes only once the file is open.
void CRed1A::Init(uint32_t high, const char* name) {
  char path[1025];
  // The name is resolved against the current directory, not the baseDir left by an earlier Init.
  const BOOLEAN expanded = ExpandPath2(high, name, HIGH(path), path, TRUE);
  ClearList();
  if (!expanded) return;
  const HANDLE h = FIO::OpenReadA(HIGH(path), path, 1);
  if (h == INVALID_HANDLE_VALUE) return;
  const bool unicode = FIO::IsUnicodeFile(h) != 0;

  // baseDir becomes the folder of the redirection file, which is where its relative directories
  // start. "/etc/app/x" has its last slash at 8 and gives "/etc/app"; a slash at 0 needs its own
  // case, as a slice of length 0 would lose the root.
  const uint32_t slash = Str::RCharPosA(HIGH(path), path, '/');
  if (slash == 0)
    Str::CopyA(HIGH(baseDir), baseDir, 1, "/");
  else if (slash != Str::NotFound)
    Str::SliceA(HIGH(baseDir), baseDir, HIGH(path), path, 0, slash);

  // tail points at the link to fill next, so entries keep the order of the file. Lookups depend on
  // it: earlier lines are tried first.
  Entry** tail = &list;
  if (FIO::Size(h) != 0) {
    char line[4 * (kLineHigh + 2)];
    while (!FIO::EndOfFile(h)) {
      const uint64_t before = FIO::GetPos(h);
      const bool usable = ReadLine(h, unicode, line);
      // A file whose end cannot be told (no position, or a read error) stops
      // here instead of yielding empty lines for ever.
      if (FIO::GetPos(h) == before || before == ~0ULL) break;
      if (!usable) continue;
      const uint32_t len = Str::LengthA(HIGH(line), line);
      if (len == 0) continue;
      const uint32_t eq = Str::CharPosA(HIGH(line), line, '=');
      char pattern[1025 * 4];
      // Starts as the whole line, so a line without '=' serves as both pattern and directory list.
      const char* dirs = line;
      uint32_t dirsHigh = HIGH(line);
      if (eq != Str::NotFound) {
        Str::SliceA(HIGH(pattern), pattern, HIGH(line), line, 0, eq);
        dirs = line + eq + 1;
        // Lowered by the same eq + 1 that dirs moved forward, so both still end at the last place
        // of line: with eq 5, dirs starts at 6 and the high drops by 6.
        dirsHigh = HIGH(line) - eq - 1;
      } else {
        Str::CopyA(HIGH(pattern), pattern, HIGH(line), line);
      }
      Str::TrimA(HIGH(pattern), pattern);
      // A cut pattern would match other names than the one written.
      if (Str::LengthA(HIGH(pattern), pattern) > 260) continue;
      // A cut directory would name another folder: the line is dropped.
      bool dirsFit = true;
      // A first pass that only measures. Nothing is allocated yet, so a dropped line leaves
      // nothing to free.
      for (uint32_t n = 0; dirsFit; ++n) {
        char part[1025 * 4];
        Str::ItemSA(HIGH(part), part, dirsHigh, dirs, 0, ";", n);
        Str::TrimA(HIGH(part), part);
        // The first blank item ends the list; the pass below must stop by the same rule.
        if (part[0] == 0) break;
        dirsFit = Str::LengthA(HIGH(part), part) <= 260;
      }
      if (!dirsFit) continue;

      Entry* e = nullptr;
      Storage::Allocate(&e, sizeof(Entry));
      std::memset(e->pattern, 0, sizeof e->pattern);
      Str::CopyA(HIGH(e->pattern), e->pattern, HIGH(pattern), pattern);
      // Both links must be null before the entry joins the list, as Matches and ClearList follow
      // them.
      e->dirs = nullptr;
      e->next = nullptr;
      DirItem** dtail = &e->dirs;
      // Splits exactly as the measuring pass did, so each item copied here has already met the
      // length limit.
      for (uint32_t n = 0;; ++n) {
        char part[1025 * 4];
        Str::ItemSA(HIGH(part), part, dirsHigh, dirs, 0, ";", n);
        Str::TrimA(HIGH(part), part);
        if (part[0] == 0) break;
        DirItem* d = nullptr;
        Storage::Allocate(&d, sizeof(DirItem));
        std::memset(d->dir, 0, sizeof d->dir);
        Str::CopyA(HIGH(d->dir), d->dir, HIGH(part), part);
        d->next = nullptr;
        *dtail = d;
        dtail = &d->next;
      }
      *tail = e;
      tail = &e->next;
    }
  }
  // Skipped lines continue the loop and a stalled read breaks out of it, so each way out after a
  // successful open passes here.
  FIO::Close(h);
}

// Looks in a fixed order: the name as given, if existsFirst is set, then the table in file order.
// An absolute name never reaches the table.
BOOLEAN CRed1A::FindPathInternal(BOOLEAN existsFirst, uint32_t highName, const char* name, uint32_t highOut,
                                 char* out) {
  if (existsFirst && FIO::ExistsA(highName, name)) return ExpandPath2(highName, name, highOut, out, TRUE);
  if (IsAbsolute(name)) {
    if (!FIO::ExistsA(highName, name)) return FALSE;
    const uint32_t len = Str::LengthA(highName, name);
    // A text of exactly highOut + 1 characters still fits, without a NUL.
    if (static_cast<uint64_t>(len) > static_cast<uint64_t>(highOut) + 1) return FALSE;
    Str::CopyA(highOut, out, highName, name);
    return TRUE;
  }
  for (const Entry* e = list; e; e = e->next) {
    if (!Matches(e, highName, name)) continue;
    for (const DirItem* d = e->dirs; d; d = d->next) {
      char joined[260];
      // FALSE puts relative directories under baseDir. A path that cannot be built only rules out
      // this directory; the search goes on with the next one and then with later matching entries.
      if (!MakePath2(HIGH(joined), joined, HIGH(d->dir), d->dir, highName, name, FALSE)) continue;
      if (!FIO::ExistsA(HIGH(joined), joined)) continue;
      const uint32_t len = Str::LengthA(HIGH(joined), joined);
      // A file found whose path does not fit out is passed over in the same way.
      if (static_cast<uint64_t>(len) > static_cast<uint64_t>(highOut) + 1) continue;
      Str::CopyA(highOut, out, HIGH(joined), joined);
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN CRed1A::FindPath(uint32_t highName, const char* name, uint32_t highOut, char* out) {
  return FindPathInternal(TRUE, highName, name, highOut, out);
}

// Picks a place for a file that need not exist, so nothing is looked up on disk. The first
// directory of the first matching entry decides, and if that path cannot be built the call fails
// without trying others.
BOOLEAN CRed1A::FindNewPath(uint32_t highName, const char* name, uint32_t highOut, char* out) {
  if (!IsAbsolute(name)) {
    for (const Entry* e = list; e; e = e->next) {
      if (Matches(e, highName, name))
        return MakePath2(highOut, out, HIGH(e->dirs->dir), e->dirs->dir, highName, name, FALSE);
    }
  }
  // Unmatched names go under baseDir, whereas FindPath tries the current directory first.
  return ExpandPath2(highName, name, highOut, out, FALSE);
}

HANDLE CRed1A::Open(uint32_t high, const char* name, uint32_t share) {
  char path[260];
  if (FindPath(high, name, HIGH(path), path)) return FIO::OpenA(HIGH(path), path, share);
  // When nothing is found the plain name is still tried, so the caller gets the file layer's own
  // result.
  return FIO::OpenA(high, name, share);
}

HANDLE CRed1A::OpenRead(uint32_t high, const char* name, uint32_t share) {
  char path[260];
  if (FindPath(high, name, HIGH(path), path)) return FIO::OpenReadA(HIGH(path), path, share);
  return FIO::OpenReadA(high, name, share);
}

// Has no such fallback: if no path can be built, nothing is created.
HANDLE CRed1A::Create(uint32_t high, const char* name, uint32_t share) {
  char path[260];
  if (!FindNewPath(high, name, HIGH(path), path)) return INVALID_HANDLE_VALUE;
  return FIO::CreateA(HIGH(path), path, share);
}

// Follows the search order of FindPath, so a file of that name in the current directory is deleted
// before one in a table directory.
void CRed1A::Delete(uint32_t high, const char* name) {
  char path[260];
  if (FindPath(high, name, HIGH(path), path))
    FIO::DeleteA(HIGH(path), path);
  else
    FIO::DeleteA(high, name);
}

// The entries are freed by the base destructor, which runs after this one.
CRed2A::~CRed2A() = default;

// The lookup behind this class's FindPath, Open, OpenRead and Delete, so a change here reaches all
// four.
BOOLEAN CRed2A::FindPath2(uint32_t highName, const char* name, uint32_t highOut, char* out) {
  return FindPathInternal(TRUE, highName, name, highOut, out);
}

BOOLEAN CRed2A::FindPath(uint32_t highName, const char* name, uint32_t highOut, char* out) {
  return FindPath2(highName, name, highOut, out);
}

HANDLE CRed2A::Open(uint32_t high, const char* name, uint32_t share) {
  char path[260];
  if (FindPath2(high, name, HIGH(path), path)) return FIO::OpenA(HIGH(path), path, share);
  return FIO::OpenA(high, name, share);
}

HANDLE CRed2A::OpenRead(uint32_t high, const char* name, uint32_t share) {
  char path[260];
  if (FindPath2(high, name, HIGH(path), path)) return FIO::OpenReadA(HIGH(path), path, share);
  return FIO::OpenReadA(high, name, share);
}

void CRed2A::Delete(uint32_t high, const char* name) {
  char path[260];
  if (FindPath2(high, name, HIGH(path), path))
    FIO::DeleteA(HIGH(path), path);
  else
    FIO::DeleteA(high, name);
}

// Built on first use and shared by the free functions, so a table loaded through InitA serves them
// all. InitA and Done free the entries that a lookup walks and must not run during one.
CRed2A& DefaultObject() {
  static CRed2A object;
  return object;
}

void InitA(uint32_t high, const char* name) { DefaultObject().Init(high, name); }
// Empties the table but keeps baseDir, so FindNewPathA still puts relative names there.
void Done() { DefaultObject().ClearList(); }
BOOLEAN FindPathA(uint32_t highName, const char* name, uint32_t highOut, char* out) {
  return DefaultObject().FindPathInternal(TRUE, highName, name, highOut, out);
}
BOOLEAN FindNewPathA(uint32_t highName, const char* name, uint32_t highOut, char* out) {
  return DefaultObject().FindNewPath(highName, name, highOut, out);
}
HANDLE OpenA(uint32_t high, const char* name, uint32_t share) { return DefaultObject().Open(high, name, share); }
HANDLE OpenReadA(uint32_t high, const char* name, uint32_t share) {
  return DefaultObject().OpenRead(high, name, share);
}
HANDLE CreateA(uint32_t high, const char* name, uint32_t share) {
  return DefaultObject().Create(high, name, share);
}
void DeleteA(uint32_t high, const char* name) { DefaultObject().Delete(high, name); }

}  // namespace FIOR
