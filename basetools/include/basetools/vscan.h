// Configuration scanners: ini-style text files and registry keys.
//
// Strings are fixed-buffer strings (HIGH, pointer) as in runlib's Str;
// copies into the caller's buffers cut silently. Results are one-byte booleans.
//
// Text files: "[section]" header lines and "name = value" lines, read whole
// into a list of lines in file order (see CTextScannerT). Lines are kept whole:
// a line of any length is read as one line and written back unchanged apart
// from the normalised blanks around "=". Saving writes a temporary file in the
// same folder and renames it over the old one; the old file survives any
// failure.
#pragma once

#include <cstdint>

#include "basetools/vcom.h"
#include "basetools/vlist.h"
#include "runlib/types.h"
#include "win/registry.h"

namespace vscan {

// One line of a text file. `name` and `value` hold the first 80 and 256
// characters; a text that does not fit whole is kept in full in fullName /
// fullValue (Storage blocks with a NUL, null otherwise), which writing uses.
template <class Ch>
class TDataListElemT : public vlist::CListElem {
 public:
  BOOLEAN isSection;
  BOOLEAN noEquals;
  Ch name[80];
  Ch value[256];
  Ch* fullName;
  Ch* fullValue;

  TDataListElemT() : isSection(FALSE), noEquals(FALSE), fullName(nullptr), fullValue(nullptr) {
    name[0] = 0;
    value[0] = 0;
  }
};

typedef TDataListElemT<char> CDataListElem;
typedef TDataListElemT<WCHAR> CDataListElemW;

// The text scanner over 8-bit (char) or UTF-16 (WCHAR) names and values.
// Names compare exactly (case-sensitive) on their first 80 characters; a
// name longer than 80 characters never matches.
template <class Ch>
class CTextScannerT : public CLASS {
 public:
  typedef TDataListElemT<Ch> Elem;

  Ch fileName[260];
  vlist::CList lines;   // of Elem, owned
  Elem* section;        // the current section line, or null
  Elem* cursor;         // the next line of GetNextLine / GetNextKeyStr, or null
  BOOLEAN modified;
  BOOLEAN readUnicode;  // the file was read as UTF-16 (W scanner only)
  BOOLEAN saveUnicode;  // save as UTF-16 (W scanner only)
  BOOLEAN utf8Xlat;     // kept, read by nothing

  CTextScannerT();
  // Frees the lines (owners normally call Done first).
  ~CTextScannerT();
  CTextScannerT(const CTextScannerT&) = delete;
  CTextScannerT& operator=(const CTextScannerT&) = delete;

  // Reads the file: ANSI (UTF-8), or UTF-16LE with the mark FF FE or with a
  // first unit below 256. FALSE, with an empty list, when it cannot be read.
  BOOLEAN Init(uint32_t nameHigh, const Ch* name);
  // Starts a new list: a non-empty section name becomes its only line.
  BOOLEAN Create(uint32_t sectionHigh, const Ch* sectionName, uint32_t nameHigh, const Ch* name);
  // Writes the file when something changed; FALSE when it could not be
  // written whole (the old file is then untouched). TRUE when nothing to do.
  BOOLEAN SaveModified();
  void Done();

  BOOLEAN SetSection(uint32_t high, const Ch* name);
  void CreateSection(uint32_t high, const Ch* name);
  void ClearSection(uint32_t high, const Ch* name);
  void DeleteSection(uint32_t high, const Ch* name);

  BOOLEAN GetKeyStr(uint32_t keyHigh, const Ch* key, uint32_t bufHigh, Ch* buf);
  BOOLEAN GetFirstKeyStr(uint32_t keyHigh, const Ch* key, uint32_t bufHigh, Ch* buf);
  BOOLEAN GetNextKeyStr(uint32_t keyHigh, const Ch* key, uint32_t bufHigh, Ch* buf);
  BOOLEAN GetFirstLine(uint32_t nameHigh, Ch* name, uint32_t valueHigh, Ch* value);
  BOOLEAN GetNextLine(uint32_t nameHigh, Ch* name, uint32_t valueHigh, Ch* value);
  BOOLEAN SetKeyStr(uint32_t keyHigh, const Ch* key, uint32_t valueHigh, const Ch* value);
  void AddLine(uint32_t keyHigh, const Ch* key, uint32_t valueHigh, const Ch* value);

  // Typed values; a getter leaves *value alone unless it returns TRUE.
  BOOLEAN GetKeyInt(uint32_t keyHigh, const Ch* key, int32_t* value);
  BOOLEAN SetKeyInt(uint32_t keyHigh, const Ch* key, int32_t value);
  BOOLEAN GetKeyCard(uint32_t keyHigh, const Ch* key, uint32_t* value);
  BOOLEAN SetKeyCard(uint32_t keyHigh, const Ch* key, uint32_t value);
  BOOLEAN GetKeyInt64(uint32_t keyHigh, const Ch* key, int64_t* value);
  BOOLEAN SetKeyInt64(uint32_t keyHigh, const Ch* key, int64_t value);
  BOOLEAN GetKeyCard64(uint32_t keyHigh, const Ch* key, uint64_t* value);
  BOOLEAN SetKeyCard64(uint32_t keyHigh, const Ch* key, uint64_t value);
  BOOLEAN GetKeyCardPtr(uint32_t keyHigh, const Ch* key, uintptr_t* value);
  BOOLEAN SetKeyCardPtr(uint32_t keyHigh, const Ch* key, uintptr_t value);
  BOOLEAN GetKeyReal(uint32_t keyHigh, const Ch* key, double* value);
  // 17 significant digits: every double reads back exactly.
  BOOLEAN SetKeyReal(uint32_t keyHigh, const Ch* key, double value);
  // "0"/"FALSE" and "1"/"TRUE" in any case; writes "TRUE" or "FALSE".
  BOOLEAN GetKeyBool(uint32_t keyHigh, const Ch* key, BOOLEAN* value);
  BOOLEAN SetKeyBool(uint32_t keyHigh, const Ch* key, BOOLEAN value);
  // Four integers separated by blanks, commas or semicolons; writes "l, t, w, h".
  BOOLEAN GetKeyRect(uint32_t keyHigh, const Ch* key, vcom::CRect* value);
  BOOLEAN SetKeyRect(uint32_t keyHigh, const Ch* key, const vcom::CRect* value);

 protected:
  void FreeLines();
  Elem* FindSection(uint32_t high, const Ch* name);
  Elem* FindKey(uint32_t high, const Ch* key);
  Elem* SectionEnd();  // the last line of the current section (or the section line)
  void InsertAfter(Elem* where, Elem* e);
  void Unlink(Elem* e);
  BOOLEAN ReadFile();
  BOOLEAN WriteFile();
};

class CTextScanner : public CTextScannerT<char> {};

// UTF-16 twin. Reads ANSI files too (converted); saves as UTF-16 (with the
// mark FF FE) when the file was UTF-16, after SetSaveUnicode(TRUE), or once
// AddLine, a new header of CreateSection or a new line of SetKeyStr was made.
class CTextScannerW : public CTextScannerT<WCHAR> {
 public:
  void SetSaveUnicode(BOOLEAN flag) { saveUnicode = flag; }
  void SetUTF8Xlat(BOOLEAN flag) { utf8Xlat = flag; }
};

extern template class CTextScannerT<char>;
extern template class CTextScannerT<WCHAR>;

// ---- registry scanner ----

// Settings under one registry key: the key opened by Init or Create is the
// root, its subkeys (names may hold '\') are the sections, the values of the
// current section the keys. Typed values are stored as:
//   Str, IntS: REG_SZ with NUL; Int, Card, Bool: REG_DWORD; CardPtr: REG_QWORD;
//   Real: REG_BINARY 8 bytes; Rect: REG_BINARY 16 bytes; Bin: REG_BINARY.
// Getters succeed only on the right type and size and leave the output alone
// otherwise. Owners call Done before discarding a scanner.
template <class Ch>
class CRegScannerT : public CLASS {
 public:
  HKEY root;
  HKEY section;

  CRegScannerT() : root(nullptr), section(nullptr) {}
  virtual ~CRegScannerT() {}

  BOOLEAN Init(uint32_t computerHigh, const Ch* computer, uint32_t pathHigh, const Ch* path, HKEY predefined) {
    return vfInit(computerHigh, computer, pathHigh, path, predefined);
  }
  BOOLEAN Create(uint32_t computerHigh, const Ch* computer, uint32_t pathHigh, const Ch* path,
                 HKEY predefined) {
    return vfCreate(computerHigh, computer, pathHigh, path, predefined);
  }
  void Done() { vfDone(); }

  virtual BOOLEAN vfInit(uint32_t computerHigh, const Ch* computer, uint32_t pathHigh, const Ch* path,
                         HKEY predefined);
  virtual BOOLEAN vfCreate(uint32_t computerHigh, const Ch* computer, uint32_t pathHigh, const Ch* path,
                           HKEY predefined);
  virtual void vfDone();
  virtual BOOLEAN SetRootSection();
  virtual BOOLEAN SetSection(uint32_t high, const Ch* name);
  virtual BOOLEAN CreateSection(uint32_t high, const Ch* name);
  virtual BOOLEAN ClearSection(uint32_t high, const Ch* name);
  virtual BOOLEAN DeleteSection(uint32_t high, const Ch* name);
  virtual BOOLEAN DeleteKey(uint32_t high, const Ch* name);
  virtual BOOLEAN TryBackupKey(uint32_t high, const Ch* name);
  virtual BOOLEAN TryRecoverKey(uint32_t high, const Ch* name);
  // size: the buffer's bytes on entry, the value's on return.
  virtual BOOLEAN GetKeyData(uint32_t high, const Ch* name, void* buffer, uint32_t* size, uint32_t* type);
  virtual BOOLEAN SetKeyData(uint32_t high, const Ch* name, const void* data, uint32_t size, uint32_t type);
  // Names of up to high - 1 characters fit. Past the last: empty, FALSE.
  virtual BOOLEAN EnumKey(uint32_t high, Ch* buffer, BOOLEAN subkeys, uint32_t index);

  BOOLEAN GetKeyStr(uint32_t high, const Ch* name, uint32_t bufHigh, Ch* buf);
  BOOLEAN SetKeyStr(uint32_t high, const Ch* name, uint32_t textHigh, const Ch* text);
  BOOLEAN GetKeyInt(uint32_t high, const Ch* name, int32_t* value);
  BOOLEAN SetKeyInt(uint32_t high, const Ch* name, int32_t value);
  BOOLEAN GetKeyCard(uint32_t high, const Ch* name, uint32_t* value);
  BOOLEAN SetKeyCard(uint32_t high, const Ch* name, uint32_t value);
  BOOLEAN GetKeyBool(uint32_t high, const Ch* name, BOOLEAN* value);
  BOOLEAN SetKeyBool(uint32_t high, const Ch* name, BOOLEAN value);
  BOOLEAN GetKeyCardPtr(uint32_t high, const Ch* name, uint64_t* value);
  BOOLEAN SetKeyCardPtr(uint32_t high, const Ch* name, uint64_t value);
  BOOLEAN GetKeyReal(uint32_t high, const Ch* name, double* value);
  BOOLEAN SetKeyReal(uint32_t high, const Ch* name, double value);
  BOOLEAN GetKeyRect(uint32_t high, const Ch* name, vcom::CRect* value);
  BOOLEAN SetKeyRect(uint32_t high, const Ch* name, const vcom::CRect* value);
  BOOLEAN GetKeyBin(uint32_t high, const Ch* name, void* buffer, uint32_t* size);
  BOOLEAN SetKeyBin(uint32_t high, const Ch* name, const void* data, uint32_t size);
  // Returns the converter's flag; *value gets its result even when FALSE.
  BOOLEAN GetKeyIntS(uint32_t high, const Ch* name, int32_t* value, uint32_t base);
  BOOLEAN SetKeyIntS(uint32_t high, const Ch* name, int32_t value, uint32_t base);

 protected:
  void CloseSection();
  BOOLEAN GetExact(uint32_t high, const Ch* name, void* out, uint32_t size, uint32_t type);
};

class CRegScannerA : public CRegScannerT<char> {};
class CRegScannerW : public CRegScannerT<WCHAR> {};

extern template class CRegScannerT<char>;
extern template class CRegScannerT<WCHAR>;

}  // namespace vscan
