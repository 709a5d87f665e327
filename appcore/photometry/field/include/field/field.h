// The photometry tool's named stars and field description list with their
// file (.qfd), the coordinate texts the star search accepts, and the reader
// of the variable-star index answer. Qt-free: readers of outside input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "basetools/vlist.h"
#include "basetools/vtree.h"
#include "runlib/types.h"

namespace qcat {
class CStarTreeElem;
}

namespace qpmtool {

// States of a name in a field description entry.
enum : uint32_t { fsNone = 0, fsUnknown = 1, fsNotFound = 2, fsFound = 3 };

class CNamedStarTreeElem final : public vtree::CAVLTreeElem {
 public:
  char Name[64] = {};
  double RA = -1.0, Dec = 91.0;
  char Designation[64] = {};
  double CatalogRA = -1.0, CatalogDec = 91.0;
  uint8_t Found = 0;

  // Greater names first: every walk visits them in descending byte order.
  int32_t Compare(vtree::CAVLTreeElem* other) override;
};

class CFieldDescriptionElem final : public vlist::CListElem {
 public:
  double RA = -1.0, Dec = 91.0;
  char Var[64] = {};
  char Cmp[10][64] = {};
  char Chk[64] = {};
  uint32_t VarState = 0;
  uint32_t CmpState[10] = {};
  uint32_t ChkState = 0;
};

// One star of the variable-star index answer.
class CVSXStar final : public vlist::CListElem {
 public:
  char Name[64] = {};
  char Coordinates[64] = {};
  char Type[16] = {};
  char Period[16] = {};
  qcat::CStarTreeElem* Found = nullptr;
};

// --- names --------------------------------------------------------------------

// A name the file and the report rows can carry: not empty, no ';', '=' or
// control character, not starting with '['. The caller trims it first.
bool StarNameAllowed(const char* name);
// At most high bytes of text into out (high + 1 bytes), never cut inside a
// UTF-8 character.
void CopyUTF8(uint32_t high, char* out, const char* text);
// Names ending in digits with equal leading texts compare by number (V9
// before V10), others byte by byte; an empty first name is smaller.
int32_t CompareStarNames(const char* a, const char* b);
// Sorts by VAR name (key 0), R.A. (1) or Dec. (2).
void SortFieldDescription(vlist::CList* list, uint32_t key);
// The value of the entry's line in the file; false when it is longer than the
// 255 characters a line holds.
bool VariablesLine(const CFieldDescriptionElem& e, uint32_t high, char* value);

// --- the file -------------------------------------------------------------------

// Reads the file into the tree and the list: a section "Stars" replaces the
// named stars, a section "Variables" the list. false, both unchanged, when the
// file cannot be read.
bool ReadFieldDescription(const char* path, vtree::CAVLTree* named, vlist::CList* list);
// Writes both parts; an existing file is first copied to the same name with
// extension "bak". false, the old file kept, when it cannot be written.
bool WriteFieldDescription(const char* path, vtree::CAVLTree* named, vlist::CList* list,
                           uint32_t catalogType);
// The catalogue type names, indexed by type (0 to 4).
const char* CatalogTypeText(uint32_t type);

// --- coordinate texts -------------------------------------------------------------

bool ParseDecimal(const char* text, double* value);
double HMSToRA(const char* h, const char* m, const char* s);
double DMSToDec(const char* d, const char* m, const char* s);
double ParseRA(const char* token);
double ParseDec(const char* token);
// R.A. and Dec. in radians from the text; false when it is refused.
bool ParseCoordinates(const char* text, double* ra, double* dec);

// --- the variable-star index ----------------------------------------------------

// Position of pattern at or after start, -1 when none before the end or a NUL.
int64_t FindText(const char* buffer, size_t length, const char* pattern, int64_t start);
// Moves past blanks and whole tags; false at the end or at a tag left open.
bool SkipBlanksAndTags(const char* buffer, size_t length, int64_t* position);
// Appends the rows of the answer to list; limit 100.0 keeps every magnitude.
void ParseVSXResults(const char* buffer, size_t length, double limitMagnitude, vlist::CList* list);
// The request path and query for a field: centre in radians, size in pixels,
// scales in arc seconds per pixel.
void VSXRequestPath(double ra, double dec, int32_t width, int32_t height, double secPixX,
                    double secPixY, uint32_t high, char* path);
// The label drawn beside a found index star (at most 63 bytes).
void VSXLabel(const CVSXStar& star, uint32_t high, char* label);

}  // namespace qpmtool
