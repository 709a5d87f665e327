// Path names and path redirection.
//
// Paths are POSIX: the separator is '/', the root is "/", there are no drive
// letters and no UNC names; a backslash is an ordinary character. Paths are
// fixed-buffer strings (HIGH, pointer) of 8-bit text; operations that change a
// path change it in place and cut at its HIGH. Extensions are passed and
// returned without their dot.
//
// The expanding operations (ExpandPath, MakePath, JoinPath, FindNewPath)
// never hand out a cut path: when the result does not fit (259 characters, or
// the caller's buffer) they return FALSE, leave the empty text and set the
// last error to ERROR_FILENAME_EXCED_RANGE.
//
// Redirection: a table read from a redirection file, one rule a line:
//   pattern = directory; directory; ...
// Names matching the pattern (wildcards '*' and '?', case-insensitive, the
// whole name) are looked up in the directories in order; relative
// directories count from the redirection file's folder.
#pragma once

#include "runlib/types.h"

namespace FIOR {

class CRed1A : public CLASS {
 public:
  struct DirItem {
    char dir[260];
    DirItem* next;
  };
  struct Entry {
    char pattern[260];
    DirItem* dirs;
    Entry* next;
  };

  // Folder of the redirection file last read, without a trailing '/' (except
  // the root itself); empty at construction.
  char baseDir[260];
  Entry* list;

  CRed1A();
  ~CRed1A();
  CRed1A(const CRed1A&) = delete;
  CRed1A& operator=(const CRed1A&) = delete;

  // Reads a redirection file (expanded against the current directory); the
  // table is emptied first. A file that cannot be opened leaves the table
  // empty and the base directory as it was.
  void Init(uint32_t high, const char* name);
  void ClearList();
  void Done();  // as ClearList; the base directory stays

  // An existing file: the name itself (with existsFirst, when it exists
  // relative to the current directory), an absolute name as given when it
  // exists, else the first existing directory/name of the matching rules.
  BOOLEAN FindPathInternal(BOOLEAN existsFirst, uint32_t highName, const char* name, uint32_t highOut,
                           char* out);
  BOOLEAN FindPath(uint32_t highName, const char* name, uint32_t highOut, char* out);
  // Where a new file of that name goes: the first directory of the first
  // matching rule, else the name against the base directory.
  BOOLEAN FindNewPath(uint32_t highName, const char* name, uint32_t highOut, char* out);
  HANDLE Open(uint32_t high, const char* name, uint32_t share);
  HANDLE OpenRead(uint32_t high, const char* name, uint32_t share);
  HANDLE Create(uint32_t high, const char* name, uint32_t share);
  void Delete(uint32_t high, const char* name);

  // Path operations. useCurrentDir TRUE makes relative paths absolute against
  // the current directory; FALSE against baseDir (so that they stay relative,
  // only normalised, while baseDir is empty).
  void SplitPath(uint32_t highPath, const char* path, uint32_t highDir, char* dir, uint32_t highName,
                 char* name);
  void SplitPath(uint32_t highPath, const WCHAR* path, uint32_t highDir, WCHAR* dir, uint32_t highName,
                 WCHAR* name);
  BOOLEAN MakePath(uint32_t highOut, char* out, uint32_t highDir, const char* dir, uint32_t highName,
                   const char* name);
  BOOLEAN MakePath2(uint32_t highOut, char* out, uint32_t highDir, const char* dir, uint32_t highName,
                    const char* name, BOOLEAN useCurrentDir);
  BOOLEAN ExpandPath(uint32_t highPath, const char* path, uint32_t highOut, char* out);
  BOOLEAN ExpandPath2(uint32_t highPath, const char* path, uint32_t highOut, char* out, BOOLEAN useCurrentDir);
  void GetExtension(uint32_t highPath, const char* path, uint32_t highOut, char* out);
  BOOLEAN IsExtension(uint32_t highPath, const char* path, uint32_t highExt, const char* ext);
  void AddExtension(uint32_t highPath, char* path, uint32_t highExt, const char* ext);
  void ChangeExtension(uint32_t highPath, char* path, uint32_t highExt, const char* ext);
  void RemoveExtension(uint32_t highPath, char* path);
  void WildcardTail(uint32_t highPath, char* path);
};

class CRed2A : public CRed1A {
 public:
  virtual ~CRed2A();
  // The lookup of Open, OpenRead, Delete and FindPath; by default
  // FindPathInternal with existsFirst TRUE.
  virtual BOOLEAN FindPath2(uint32_t highName, const char* name, uint32_t highOut, char* out);
  BOOLEAN FindPath(uint32_t highName, const char* name, uint32_t highOut, char* out);
  HANDLE Open(uint32_t high, const char* name, uint32_t share);
  HANDLE OpenRead(uint32_t high, const char* name, uint32_t share);
  void Delete(uint32_t high, const char* name);
};

// The module's default object (empty until InitA reads a file).
CRed2A& DefaultObject();

// Path operations (on the default object).
// Splits at the last '/': "/a/b" gives "/a" and "b", "/b" gives "/" and "b",
// "b" gives "" and "b", "a/" gives "a" and "".
void SplitPathA(uint32_t highPath, const char* path, uint32_t highDir, char* dir, uint32_t highName,
                char* name);
void SplitPathW(uint32_t highPath, const WCHAR* path, uint32_t highDir, WCHAR* dir, uint32_t highName,
                WCHAR* name);
// Drive (always empty here), directory with its trailing '/', name, extension with its dot.
void SplitAllPathA(uint32_t highPath, const char* path, uint32_t highDrive, char* drive, uint32_t highDir,
                   char* dir, uint32_t highName, char* name, uint32_t highExt, char* ext);
BOOLEAN MakePathA(uint32_t highOut, char* out, uint32_t highDir, const char* dir, uint32_t highName,
                  const char* name);
// Joins and normalises without making the result absolute; ".." never climbs
// above the start of the directory.
BOOLEAN JoinPathA(uint32_t highOut, char* out, uint32_t highDir, const char* dir, uint32_t highName,
                  const char* name);
void MakeAllPathA(uint32_t highOut, char* out, uint32_t highDrive, const char* drive, uint32_t highDir,
                  const char* dir, uint32_t highName, const char* name, uint32_t highExt, const char* ext);
BOOLEAN ExpandPathA(uint32_t highPath, const char* path, uint32_t highOut, char* out);
void GetExtensionA(uint32_t highPath, const char* path, uint32_t highOut, char* out);
BOOLEAN IsExtensionA(uint32_t highPath, const char* path, uint32_t highExt, const char* ext);
void AddExtensionA(uint32_t highPath, char* path, uint32_t highExt, const char* ext);
void ChangeExtensionA(uint32_t highPath, char* path, uint32_t highExt, const char* ext);
void RemoveExtensionA(uint32_t highPath, char* path);
// The file name before its extension becomes "*": "/img/m31.fit" gives "/img/*.fit".
void WildcardTailA(uint32_t highPath, char* path);

// Redirection on the default object.
void InitA(uint32_t high, const char* name);
void Done();
BOOLEAN FindPathA(uint32_t highName, const char* name, uint32_t highOut, char* out);
BOOLEAN FindNewPathA(uint32_t highName, const char* name, uint32_t highOut, char* out);
HANDLE OpenA(uint32_t high, const char* name, uint32_t share);
HANDLE OpenReadA(uint32_t high, const char* name, uint32_t share);
HANDLE CreateA(uint32_t high, const char* name, uint32_t share);
void DeleteA(uint32_t high, const char* name);

}  // namespace FIOR
