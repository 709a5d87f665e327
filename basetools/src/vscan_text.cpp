// The ini-style text scanner (see basetools/vscan.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "basetools/vscan.h"
#include "runlib/FIO.h"
#include "runlib/Storage.h"
#include "runlib/Str.h"
#include "basetools/vscan_str.h"
#include "win/atomicfile.h"

namespace vscan {

namespace {

// The last index of the 80 characters by which section and key names are compared.
constexpr uint32_t kNameHigh = 79;
constexpr uint64_t kMaxFile = 1ull << 30;  // a settings file is never near this

template <class Ch>
using Text = std::basic_string<Ch>;

// CR and LF count as blanks too, although SplitLines has already removed them from lines read from
// a file.
template <class Ch>
bool IsBlank(Ch c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

template <class Ch>
Text<Ch> Trimmed(const Text<Ch>& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Keeps a copy of the whole text when the field cannot hold it.
template <class Ch, size_t N>
void Store(Ch (&field)[N], Ch** full, const Text<Ch>& text) {
  // Whole prefers the full copy to the field, so an old copy has to go before a shorter text is
  // stored, or the old text would still be read.
  if (*full) Storage::Free(full);
  const size_t n = text.size() < N ? text.size() : N;
  if (n) memcpy(field, text.data(), n * sizeof(Ch));
  // A text of exactly N characters fills the field with no terminator and gets no full copy; at N
  // + 1 the copy is made. Code that reads the field must therefore stop at N, as Whole does.
  if (n < N) field[n] = 0;
  if (text.size() > N) {
    Storage::Allocate(full, (text.size() + 1) * sizeof(Ch));
    memcpy(*full, text.data(), text.size() * sizeof(Ch));
    (*full)[text.size()] = 0;
  }
}

// The counterpart of Store: gives back the text uncut, from the full copy if there is one.
template <class Ch, size_t N>
Text<Ch> Whole(const Ch (&field)[N], const Ch* full) {
  if (full) return Text<Ch>(full);
  size_t n = 0;
  while (n < N && field[n]) ++n;
  return Text<Ch>(field, n);
}

// The element must be out of the list already, since nothing here repairs the links or the
// scanner's section and cursor.
template <class Ch>
void FreeElem(TDataListElemT<Ch>* e) {
  if (e->fullName) Storage::Free(&e->fullName);
  if (e->fullValue) Storage::Free(&e->fullValue);
  Storage::Free(&e);  // trivially destructible; pairs with CStorageObject::new
}

// Turns one line into a new element that the caller owns: a section header, a bare line without
// "=", or a name and value. Blank lines give null and so are not kept.
template <class Ch>
TDataListElemT<Ch>* ParseLine(const Text<Ch>& raw) {
  const Text<Ch> line = Trimmed(raw);
  if (line.empty()) return nullptr;
  auto* e = new TDataListElemT<Ch>();
  if (line[0] == '[') {
    // The first "]" ends the name: in "[Main] x" it is at index 5, substr(1, 4) gives "Main", and
    // the rest is dropped.
    const size_t close = line.find(Ch(']'));
    if (close == Text<Ch>::npos) {  // "[x" without "]" is no line at all
      FreeElem(e);
      return nullptr;
    }
    e->isSection = TRUE;
    Store(e->name, &e->fullName, line.substr(1, close - 1));
    return e;
  }
  // The first "=" splits the line, so "opt = a=b" has the name "opt" and the value "a=b".
  const size_t eq = line.find(Ch('='));
  if (eq == Text<Ch>::npos) {
    // A bare line, such as a remark, keeps its whole text in value, from which it is saved; name
    // gets the start of it so that FindKey can match it too.
    e->noEquals = TRUE;
    Store(e->name, &e->fullName, line.substr(0, 80));
    Store(e->value, &e->fullValue, line);
    return e;
  }
  // The matching name is the first 80 characters, trimmed; the whole name is kept.
  const Text<Ch> before = line.substr(0, eq);
  const Text<Ch> cut = Trimmed(before.substr(0, 80));
  const Text<Ch> whole = Trimmed(before);
  Store(e->name, &e->fullName, cut);
  // With a name of 100 characters cut holds 80 and whole 100, so the long form is kept beside the
  // field for saving. Store saw just the cut text and cannot do this itself.
  if (whole != cut) {
    if (e->fullName) Storage::Free(&e->fullName);
    Storage::Allocate(&e->fullName, (whole.size() + 1) * sizeof(Ch));
    memcpy(e->fullName, whole.data(), whole.size() * sizeof(Ch));
    e->fullName[whole.size()] = 0;
  }
  Store(e->value, &e->fullValue, Trimmed(line.substr(eq + 1)));
  return e;
}

// Returns the file's bytes, or false for a missing file, a directory, a read error or a file over
// kMaxFile. out may hold part of the data after a failure.
bool ReadWhole(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return false;
  }
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal can interrupt a read before any data arrives; that is no error, so the read is
      // tried again.
      if (errno == EINTR) continue;
      close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
    if (out.size() > kMaxFile) {
      close(fd);
      return false;
    }
  }
  close(fd);
  return true;
}

// Splits raw units into lines: a line ends at eol or Ctrl-Z, CR and LF are dropped.
template <class U, class F>
void SplitLines(const U* p, size_t n, U eol, F&& each) {
  std::basic_string<U> line;
  for (size_t i = 0; i < n; ++i) {
    const U c = p[i];
    // Tested before CR and LF are dropped, because eol may be one of them. "a\r\nb" gives "a" and
    // "b" with either as eol. Ctrl-Z ends a line but not the reading: what follows it starts a new
    // line.
    if (c == eol || c == U(26)) {
      each(line);
      line.clear();
    } else if (c != U('\r') && c != U('\n')) {
      line += c;
    }
  }
  // The last line may lack its eol; an empty rest is not reported.
  if (!line.empty()) each(line);
}

// Joins bytes into UTF-16 units, low byte first: 41 00 becomes 0x0041. An odd byte at the end is
// dropped by the division. start must not be past the end of bytes.
std::u16string Units(const std::string& bytes, size_t start) {
  std::u16string u((bytes.size() - start) / 2, u'\0');
  for (size_t i = 0; i < u.size(); ++i)
    u[i] = char16_t(uint8_t(bytes[start + 2 * i]) | (uint8_t(bytes[start + 2 * i + 1]) << 8));
  return u;
}

// Writes the bytes to a new file beside path and renames it over path.
bool ReplaceFile(const std::string& path, const std::string& bytes) {
  return winfile::WriteFileAtomic(path.c_str(), bytes.data(), bytes.size()) == 0;
}

void Put(std::string& out, const std::string& s) { out += s; }
// Low byte first, to match Units and the FF FE mark that WriteFile puts in front.
void Put(std::string& out, const std::u16string& s) {
  for (char16_t c : s) {
    out += char(c & 0xFF);
    out += char(c >> 8);
  }
}

}  // namespace

template <class Ch>
CTextScannerT<Ch>::CTextScannerT()
    : section(nullptr), cursor(nullptr), modified(FALSE), readUnicode(FALSE), saveUnicode(FALSE),
      utf8Xlat(FALSE) {
  fileName[0] = 0;
}

// Frees the lines without saving them; changes not written by SaveModified before this are lost.
template <class Ch>
CTextScannerT<Ch>::~CTextScannerT() {
  FreeLines();
}

template <class Ch>
void CTextScannerT<Ch>::FreeLines() {
  vlist::CListElem* e = lines.first;
  while (e) {
    // Read before the element is freed, as its link is gone afterwards.
    vlist::CListElem* next = e->next;
    FreeElem(static_cast<Elem*>(e));
    e = next;
  }
  lines.first = lines.last = lines.active = nullptr;
  lines.count = 0;
  // Both point into the list, so they may not outlive it. The file name and the flags are left for
  // the callers to deal with.
  section = cursor = nullptr;
}

// A null where means the front. Passing lines.last therefore appends in either case: in an empty
// list it is null, and the new element becomes both first and last.
template <class Ch>
void CTextScannerT<Ch>::InsertAfter(Elem* where, Elem* e) {
  if (!where) {  // at the front
    e->next = lines.first;
    lines.first = e;
    if (!lines.last) lines.last = e;
  } else {
    e->next = where->next;
    where->next = e;
    if (lines.last == where) lines.last = e;
  }
  ++lines.count;
}

// The list is linked one way, so it is walked from the start to find the element before e. The
// element is taken out but not freed, and section and cursor are not adjusted: a caller that
// removes what they point at must set them anew.
template <class Ch>
void CTextScannerT<Ch>::Unlink(Elem* e) {
  vlist::CListElem* prev = nullptr;
  for (vlist::CListElem* p = lines.first; p; prev = p, p = p->next) {
    if (p != e) continue;
    if (prev) prev->next = p->next;
    else lines.first = p->next;
    if (lines.last == p) lines.last = prev;
    if (lines.active == p) lines.active = p->next;
    --lines.count;
    p->next = nullptr;
    return;
  }
}

// The first of several sections with the same name wins, so later ones are not reached by name.
template <class Ch>
typename CTextScannerT<Ch>::Elem* CTextScannerT<Ch>::FindSection(uint32_t high, const Ch* name) {
  for (vlist::CListElem* p = lines.first; p; p = p->next) {
    Elem* e = static_cast<Elem*>(p);
    if (e->isSection && ScanStr<Ch>::Compare(kNameHigh, e->name, high, name) == 0) return e;
  }
  return nullptr;
}

// Searches the lines behind the section's first element up to the next header. With duplicate
// names the first is found; GetNextKeyStr reaches the others. Bare lines can match by their name
// as well.
template <class Ch>
typename CTextScannerT<Ch>::Elem* CTextScannerT<Ch>::FindKey(uint32_t high, const Ch* key) {
  if (!section) return nullptr;
  for (vlist::CListElem* p = section->next; p; p = p->next) {
    Elem* e = static_cast<Elem*>(p);
    if (e->isSection) break;
    if (ScanStr<Ch>::Compare(kNameHigh, e->name, high, key) == 0) return e;
  }
  return nullptr;
}

// Returns the line after which a new one belongs to the current section; in an empty section that
// is the header itself. section must not be null.
template <class Ch>
typename CTextScannerT<Ch>::Elem* CTextScannerT<Ch>::SectionEnd() {
  Elem* last = section;
  for (vlist::CListElem* p = section->next; p; p = p->next) {
    Elem* e = static_cast<Elem*>(p);
    if (e->isSection) break;
    last = e;
  }
  return last;
}

// Appends what it reads to the list, so the caller empties the list first.
template <class Ch>
BOOLEAN CTextScannerT<Ch>::ReadFile() {
  std::string bytes;
  if (!ReadWhole(ScanStr<Ch>::Path(HIGH(fileName), fileName), bytes)) return FALSE;
  bool unicode = false;
  size_t start = 0;
  if (bytes.size() >= 2) {
    const uint8_t b0 = uint8_t(bytes[0]), b1 = uint8_t(bytes[1]);
    if (b0 == 0xFF && b1 == 0xFE) {
      unicode = true;
      start = 2;
    } else if (b1 == 0) {
      unicode = true;
    }
    if constexpr (sizeof(Ch) == 2) readUnicode = unicode ? TRUE : FALSE;
  } else if constexpr (sizeof(Ch) == 2) {
    // Fewer than two bytes tell nothing about the encoding, so a wide scanner goes by what it
    // found the last time.
    unicode = readUnicode;
  }
  // Names and values are NUL-terminated texts: a NUL ends what the line can
  // hold, so that what is saved is what was read.
  auto add = [this](const Text<Ch>& line) {
    const size_t nul = line.find(Ch(0));
    // Appending at lines.last keeps the order of the file. Lines for which ParseLine returns null
    // are skipped, so blank lines vanish here and WriteFile puts in its own.
    if (Elem* e = ParseLine(nul == Text<Ch>::npos ? line : line.substr(0, nul)))
      InsertAfter(static_cast<Elem*>(lines.last), e);
  };
  if (unicode) {
    const std::u16string u = Units(bytes, start);
    SplitLines(u.data(), u.size(), char16_t(FIO::EOLW),
               [&](const std::u16string& l) { add(ScanStr<Ch>::FromUnits(l)); });
    // A file read as UTF-16 by a wide scanner is written as UTF-16 again. The narrow scanner
    // converts to Ch and writes bytes.
    if constexpr (sizeof(Ch) == 2) saveUnicode = TRUE;
  } else {
    SplitLines(bytes.data(), bytes.size(), char(FIO::EOLA),
               [&](const std::string& l) { add(ScanStr<Ch>::FromBytes(l)); });
  }
  return TRUE;
}

// Builds the whole file in memory and then replaces the old one in a single step, in UTF-16 with a
// mark only for a wide scanner with saveUnicode set.
template <class Ch>
BOOLEAN CTextScannerT<Ch>::WriteFile() {
  const bool wide = sizeof(Ch) == 2 && saveUnicode;
  std::string out;
  if (wide) out = "\xFF\xFE";
  bool firstWritten = true;
  auto line = [&](const Text<Ch>& s) {
    if (wide) Put(out, ScanStr<Ch>::ToUnits(s) + u"\r\n");
    else Put(out, ScanStr<Ch>::ToBytes(s) + "\r\n");
  };
  // Spelled as characters to fit both types of Ch; the 0 ends the text for the + operator.
  const Ch eq[] = {' ', '=', ' ', 0};
  for (vlist::CListElem* p = lines.first; p; p = p->next) {
    Elem* e = static_cast<Elem*>(p);
    if (e->isSection) {
      // Puts an empty line before each header except at the top of the file. Reading drops empty
      // lines, so they do not pile up over repeated saves.
      if (!firstWritten) line(Text<Ch>());
      line(Text<Ch>(1, Ch('[')) + Whole(e->name, e->fullName) + Ch(']'));
    } else if (e->noEquals) {
      line(Whole(e->value, e->fullValue));  // the whole line, never cut
    } else {
      line(Whole(e->name, e->fullName) + eq + Whole(e->value, e->fullValue));
    }
    firstWritten = false;
  }
  // An ANSI file that starts with FF FE would be read back as UTF-16; an
  // empty first line is dropped on reading and keeps it ANSI.
  if (!wide && out.size() >= 2 && uint8_t(out[0]) == 0xFF && uint8_t(out[1]) == 0xFE) out.insert(0, "\r\n");
  return ReplaceFile(ScanStr<Ch>::Path(HIGH(fileName), fileName), out) ? TRUE : FALSE;
}

// Replaces the contents with those of the named file. After a failure the list is empty but the
// name is kept, so a caller can still add sections and save them as a new file.
template <class Ch>
BOOLEAN CTextScannerT<Ch>::Init(uint32_t nameHigh, const Ch* name) {
  FreeLines();
  ScanStr<Ch>::Copy(HIGH(fileName), fileName, nameHigh, name);
  if (!ReadFile()) {
    FreeLines();
    modified = FALSE;
    return FALSE;
  }
  modified = FALSE;
  // The file's first line becomes the current section, even when it is not a header; GetFirstLine
  // allows for that.
  section = static_cast<Elem*>(lines.first);
  cursor = section ? static_cast<Elem*>(section->next) : nullptr;
  return TRUE;
}

// Starts a new text in memory without looking at the disk; SaveModified then writes it over any
// file of that name. With an empty section name no section is current, and SetKeyStr fails until
// CreateSection is called.
template <class Ch>
BOOLEAN CTextScannerT<Ch>::Create(uint32_t sectionHigh, const Ch* sectionName, uint32_t nameHigh,
                                  const Ch* name) {
  FreeLines();
  ScanStr<Ch>::Copy(HIGH(fileName), fileName, nameHigh, name);
  const uint32_t n = ScanStr<Ch>::Length(sectionHigh, sectionName);
  if (n) {
    auto* e = new Elem();
    e->isSection = TRUE;
    Store(e->name, &e->fullName, Text<Ch>(sectionName, n));
    InsertAfter(nullptr, e);
    section = e;
  }
  cursor = nullptr;
  modified = TRUE;
  return TRUE;
}

template <class Ch>
BOOLEAN CTextScannerT<Ch>::SaveModified() {
  if (!modified) return TRUE;
  return WriteFile();
}

// Drops unsaved changes. The encoding flags are reset too, so the next file does not inherit the
// encoding of this one.
template <class Ch>
void CTextScannerT<Ch>::Done() {
  FreeLines();
  modified = FALSE;
  readUnicode = FALSE;
  saveUnicode = FALSE;
}

// Selects a section and sets the cursor to its first line. If the name is not found the result is
// FALSE, the first line of the file becomes current and the cursor stays where it was.
template <class Ch>
BOOLEAN CTextScannerT<Ch>::SetSection(uint32_t high, const Ch* name) {
  if (Elem* e = FindSection(high, name)) {
    section = e;
    cursor = static_cast<Elem*>(e->next);
    return TRUE;
  }
  section = static_cast<Elem*>(lines.first);
  return FALSE;
}

template <class Ch>
void CTextScannerT<Ch>::CreateSection(uint32_t high, const Ch* name) {
  // An existing section is merely selected; nothing is marked as modified then.
  if (SetSection(high, name)) return;
  auto* e = new Elem();
  e->isSection = TRUE;
  Store(e->name, &e->fullName, Text<Ch>(name, ScanStr<Ch>::Length(high, name)));
  InsertAfter(static_cast<Elem*>(lines.last), e);
  section = e;
  cursor = nullptr;
  modified = TRUE;
  // Adding a section or a line through a wide scanner switches the file to UTF-16, even if it was
  // read as bytes. Changing an existing value does not.
  if constexpr (sizeof(Ch) == 2) saveUnicode = TRUE;
}

template <class Ch>
void CTextScannerT<Ch>::ClearSection(uint32_t high, const Ch* name) {
  if (!SetSection(high, name)) return;
  // The loop stops at the next header or the end, and leaves the section's own header in place.
  // section->next is read afresh each time, because Unlink moves it on to the following line.
  while (section->next && !static_cast<Elem*>(section->next)->isSection) {
    Elem* e = static_cast<Elem*>(section->next);
    Unlink(e);
    FreeElem(e);
  }
  // The cursor may have pointed at a line just freed, so it has to be set again.
  cursor = static_cast<Elem*>(section->next);
  modified = TRUE;
}

template <class Ch>
void CTextScannerT<Ch>::DeleteSection(uint32_t high, const Ch* name) {
  if (!SetSection(high, name)) return;
  // Leaves section on the emptied header, since the same name finds the same first match; the
  // header can then be removed by itself.
  ClearSection(high, name);
  Elem* header = section;
  Unlink(header);
  FreeElem(header);
  // section pointed at the header just freed, so the first line takes its place, or null if the
  // file is now empty.
  section = static_cast<Elem*>(lines.first);
  cursor = section ? static_cast<Elem*>(section->next) : nullptr;
  modified = TRUE;
}

// buf is emptied first, so a missing key gives FALSE and an empty string.
template <class Ch>
BOOLEAN CTextScannerT<Ch>::GetKeyStr(uint32_t keyHigh, const Ch* key, uint32_t bufHigh, Ch* buf) {
  buf[0] = 0;
  Elem* e = FindKey(keyHigh, key);
  if (!e) return FALSE;
  const Text<Ch> v = Whole(e->value, e->fullValue);
  // The size is passed as the high index, which in c_str() is the place of the terminator.
  ScanStr<Ch>::Copy(bufHigh, buf, uint32_t(v.size()), v.c_str());
  return TRUE;
}

// Starts a walk over lines that share one name. The cursor it sets is also used by GetFirstLine
// and GetNextLine and is moved by SetSection, so two walks cannot be mixed.
template <class Ch>
BOOLEAN CTextScannerT<Ch>::GetFirstKeyStr(uint32_t keyHigh, const Ch* key, uint32_t bufHigh, Ch* buf) {
  cursor = section ? static_cast<Elem*>(section->next) : nullptr;
  return GetNextKeyStr(keyHigh, key, bufHigh, buf);
}

template <class Ch>
BOOLEAN CTextScannerT<Ch>::GetNextKeyStr(uint32_t keyHigh, const Ch* key, uint32_t bufHigh, Ch* buf) {
  buf[0] = 0;
  while (cursor && !cursor->isSection) {
    Elem* e = cursor;
    // Moved on before the comparison, so the next call starts behind a match. With lines "inc =
    // a", "x = 1" and "inc = b", asking for inc gives "a", then "b", then FALSE.
    cursor = static_cast<Elem*>(e->next);
    if (ScanStr<Ch>::Compare(kNameHigh, e->name, keyHigh, key) == 0) {
      const Text<Ch> v = Whole(e->value, e->fullValue);
      ScanStr<Ch>::Copy(bufHigh, buf, uint32_t(v.size()), v.c_str());
      return TRUE;
    }
  }
  return FALSE;
}

template <class Ch>
BOOLEAN CTextScannerT<Ch>::GetFirstLine(uint32_t nameHigh, Ch* name, uint32_t valueHigh, Ch* value) {
  name[0] = 0;
  value[0] = 0;
  cursor = section;
  // A header is stepped over, but when the file starts without one, section is itself the first
  // line to report.
  if (cursor && cursor->isSection) cursor = static_cast<Elem*>(cursor->next);
  return GetNextLine(nameHigh, name, valueHigh, value);
}

template <class Ch>
BOOLEAN CTextScannerT<Ch>::GetNextLine(uint32_t nameHigh, Ch* name, uint32_t valueHigh, Ch* value) {
  name[0] = 0;
  value[0] = 0;
  // The cursor stays at the following header, so further calls keep returning FALSE.
  if (!cursor || cursor->isSection) return FALSE;
  Elem* e = cursor;
  // A bare line is reported in full as both name and value, because its name field may hold just
  // its start.
  const Text<Ch> n = e->noEquals ? Whole(e->value, e->fullValue) : Whole(e->name, e->fullName);
  const Text<Ch> v = Whole(e->value, e->fullValue);
  ScanStr<Ch>::Copy(nameHigh, name, uint32_t(n.size()), n.c_str());
  ScanStr<Ch>::Copy(valueHigh, value, uint32_t(v.size()), v.c_str());
  cursor = static_cast<Elem*>(e->next);
  return TRUE;
}

// Changes the first line with this name, or adds one at the end of the section if there is none.
// Fails when no section is current.
template <class Ch>
BOOLEAN CTextScannerT<Ch>::SetKeyStr(uint32_t keyHigh, const Ch* key, uint32_t valueHigh, const Ch* value) {
  if (!section) return FALSE;
  // Values of any length are kept whole, as they are read: a path is never cut.
  const Text<Ch> v(value, ScanStr<Ch>::Length(valueHigh, value));
  if (Elem* e = FindKey(keyHigh, key)) {
    if (e->noEquals) {  // the bare line becomes the key's name, else saving would keep only the value
      // Setting the bare line "verbose" to "1" thus saves "verbose = 1". The text has to be taken
      // from value before value is overwritten below.
      Store(e->name, &e->fullName, Whole(e->value, e->fullValue));
      e->noEquals = FALSE;
    }
    Store(e->value, &e->fullValue, v);
    modified = TRUE;
    return TRUE;
  }
  AddLine(keyHigh, key, valueHigh, value);
  return TRUE;
}

// Adds a line without looking for one of the same name, which is how repeated keys are made.
// Without a current section nothing happens, and no error is reported.
template <class Ch>
void CTextScannerT<Ch>::AddLine(uint32_t keyHigh, const Ch* key, uint32_t valueHigh, const Ch* value) {
  if (!section) return;
  auto* e = new Elem();
  const Text<Ch> k(key, ScanStr<Ch>::Length(keyHigh, key));
  Store(e->name, &e->fullName, k.substr(0, 80));
  // Store was given at most 80 characters, so a longer name is kept whole here, as ParseLine does
  // for names it reads.
  if (k.size() > 80) {
    Storage::Allocate(&e->fullName, (k.size() + 1) * sizeof(Ch));
    memcpy(e->fullName, k.data(), k.size() * sizeof(Ch));
    e->fullName[k.size()] = 0;
  }
  Store(e->value, &e->fullValue,
        Text<Ch>(value, ScanStr<Ch>::Length(valueHigh, value)));
  InsertAfter(SectionEnd(), e);
  modified = TRUE;
  if constexpr (sizeof(Ch) == 2) saveUnicode = TRUE;
}

// ---- typed values ----

namespace {

// Integers are stored in decimal; a getter leaves *value alone on failure.
template <class Ch, class T>
BOOLEAN GetDecimal(CTextScannerT<Ch>& s, uint32_t keyHigh, const Ch* key, T* value,
                   T (*parse)(uint32_t, const Ch*, uint32_t, BOOLEAN*)) {
  // The longest 64-bit numbers take 20 characters, sign included, so 31 and a terminator are
  // plenty.
  Ch buf[32];
  if (!s.GetKeyStr(keyHigh, key, HIGH(buf), buf)) return FALSE;
  BOOLEAN ok = FALSE;
  const T v = parse(HIGH(buf), buf, 10, &ok);
  if (ok) *value = v;
  return ok;
}

// Formats first and stores afterwards, so a failed conversion leaves the old value in place.
template <class Ch, class T>
BOOLEAN SetDecimal(CTextScannerT<Ch>& s, uint32_t keyHigh, const Ch* key, T value,
                   void (*format)(T, uint32_t, Ch*, uint32_t, BOOLEAN*)) {
  Ch buf[32];
  BOOLEAN ok = FALSE;
  format(value, HIGH(buf), buf, 10, &ok);
  return ok ? s.SetKeyStr(keyHigh, key, HIGH(buf), buf) : FALSE;
}

}  // namespace

template <class Ch>
BOOLEAN CTextScannerT<Ch>::GetKeyInt(uint32_t keyHigh, const Ch* key, int32_t* value) {
  return GetDecimal(*this, keyHigh, key, value, &ScanStr<Ch>::ToInt);
}

template <class Ch>
BOOLEAN CTextScannerT<Ch>::SetKeyInt(uint32_t keyHigh, const Ch* key, int32_t value) {
  return SetDecimal(*this, keyHigh, key, value, &ScanStr<Ch>::FromInt);
}

template <class Ch>
BOOLEAN CTextScannerT<Ch>::GetKeyCard(uint32_t keyHigh, const Ch* key, uint32_t* value) {
  return GetDecimal(*this, keyHigh, key, value, &ScanStr<Ch>::ToCard);
}

template <class Ch>
BOOLEAN CTextScannerT<Ch>::SetKeyCard(uint32_t keyHigh, const Ch* key, uint32_t value) {
  return SetDecimal(*this, keyHigh, key, value, &ScanStr<Ch>::FromCard);
}

template <class Ch>
BOOLEAN CTextScannerT<Ch>::GetKeyInt64(uint32_t keyHigh, const Ch* key, int64_t* value) {
  return GetDecimal(*this, keyHigh, key, value, &ScanStr<Ch>::ToInt64);
}

template <class Ch>
BOOLEAN CTextScannerT<Ch>::SetKeyInt64(uint32_t keyHigh, const Ch* key, int64_t value) {
  return SetDecimal(*this, keyHigh, key, value, &ScanStr<Ch>::FromInt64);
}

template <class Ch>
BOOLEAN CTextScannerT<Ch>::GetKeyCard64(uint32_t keyHigh, const Ch* key, uint64_t* value) {
  return GetDecimal(*this, keyHigh, key, value, &ScanStr<Ch>::ToCard64);
}

template <class Ch>
BOOLEAN CTextScannerT<Ch>::SetKeyCard64(uint32_t keyHigh, const Ch* key, uint64_t value) {
  return SetDecimal(*this, keyHigh, key, value, &ScanStr<Ch>::FromCard64);
}

template <class Ch>
BOOLEAN CTextScannerT<Ch>::GetKeyCardPtr(uint32_t keyHigh, const Ch* key, uintptr_t* value) {
  return GetDecimal(*this, keyHigh, key, value, &ScanStr<Ch>::ToCardPtr);
}

template <class Ch>
BOOLEAN CTextScannerT<Ch>::SetKeyCardPtr(uint32_t keyHigh, const Ch* key, uintptr_t value) {
  return SetDecimal(*this, keyHigh, key, value, &ScanStr<Ch>::FromCardPtr);
}

// Keeps *value unchanged when the key is missing or its text is no number, like the integer
// getters.
template <class Ch>
BOOLEAN CTextScannerT<Ch>::GetKeyReal(uint32_t keyHigh, const Ch* key, double* value) {
  Ch buf[32];
  if (!GetKeyStr(keyHigh, key, HIGH(buf), buf)) return FALSE;
  BOOLEAN ok = FALSE;
  const double v = ScanStr<Ch>::ToReal(HIGH(buf), buf, &ok);
  if (ok) *value = v;
  return ok;
}

template <class Ch>
BOOLEAN CTextScannerT<Ch>::SetKeyReal(uint32_t keyHigh, const Ch* key, double value) {
  Ch buf[40];
  BOOLEAN ok = FALSE;
  ScanStr<Ch>::FromReal(value, 17, FALSE, HIGH(buf), buf, &ok);
  // Nothing is stored unless the conversion worked.
  if (!ok) return FALSE;
  ScanStr<Ch>::Trim(HIGH(buf), buf);
  return SetKeyStr(keyHigh, key, HIGH(buf), buf);
}

// The result says whether the text was understood, and *value carries the answer. Raising to
// capitals makes "true" and "True" equal; other words, such as "yes", return FALSE and leave
// *value alone.
template <class Ch>
BOOLEAN CTextScannerT<Ch>::GetKeyBool(uint32_t keyHigh, const Ch* key, BOOLEAN* value) {
  Ch buf[32];
  if (!GetKeyStr(keyHigh, key, HIGH(buf), buf)) return FALSE;
  ScanStr<Ch>::Caps(HIGH(buf), buf);
  const Text<Ch> t(buf, ScanStr<Ch>::Length(HIGH(buf), buf));
  // Written as single characters because a string literal would fit just one of the two types of
  // Ch.
  static const Ch kZero[] = {'0', 0}, kOne[] = {'1', 0};
  static const Ch kFalse[] = {'F', 'A', 'L', 'S', 'E', 0}, kTrue[] = {'T', 'R', 'U', 'E', 0};
  if (t == kZero || t == kFalse) {
    *value = FALSE;
    return TRUE;
  }
  if (t == kOne || t == kTrue) {
    *value = TRUE;
    return TRUE;
  }
  return FALSE;
}

template <class Ch>
BOOLEAN CTextScannerT<Ch>::SetKeyBool(uint32_t keyHigh, const Ch* key, BOOLEAN value) {
  static const Ch kFalse[] = {'F', 'A', 'L', 'S', 'E', 0}, kTrue[] = {'T', 'R', 'U', 'E', 0};
  // HIGH of these arrays is the index of their terminator, 4 for TRUE and 5 for FALSE.
  return value ? SetKeyStr(keyHigh, key, HIGH(kTrue), kTrue) : SetKeyStr(keyHigh, key, HIGH(kFalse), kFalse);
}

// Reads left, top, width and height from one text. value is set after all four have parsed, so a
// failure leaves it unchanged.
template <class Ch>
BOOLEAN CTextScannerT<Ch>::GetKeyRect(uint32_t keyHigh, const Ch* key, vcom::CRect* value) {
  Ch buf[80];
  if (!GetKeyStr(keyHigh, key, HIGH(buf), buf)) return FALSE;
  const uint32_t n = ScanStr<Ch>::Length(HIGH(buf), buf);
  int32_t v[4];
  uint32_t found = 0, i = 0;
  auto sep = [](Ch c) { return c == ' ' || c == ',' || c == ';' || c == '\t'; };
  // Runs of separators count as one, so "10, 20;300 400" gives 10, 20, 300 and 400. Text after the
  // fourth number is not looked at.
  while (found < 4) {
    while (i < n && sep(buf[i])) ++i;
    if (i >= n) break;
    uint32_t j = i;
    while (j < n && !sep(buf[j])) ++j;
    Ch item[32];
    // Keeps the copy and its terminator inside item, whose last index is 31.
    if (j - i > HIGH(item)) return FALSE;
    memcpy(item, buf + i, (j - i) * sizeof(Ch));
    item[j - i] = 0;
    BOOLEAN ok = FALSE;
    v[found] = ScanStr<Ch>::ToInt(HIGH(item), item, 10, &ok);
    if (!ok) return FALSE;
    ++found;
    i = j;
  }
  if (found < 4) return FALSE;
  value->Init(v[0], v[1], v[2], v[3]);
  return TRUE;
}

// Writes a text such as "10, 20, 300, 400", which GetKeyRect reads back. Four numbers of up to 11
// characters and three separators of 2 make at most 50, within the 80 that GetKeyRect has room
// for.
template <class Ch>
BOOLEAN CTextScannerT<Ch>::SetKeyRect(uint32_t keyHigh, const Ch* key, const vcom::CRect* value) {
  Text<Ch> t;
  const int32_t v[4] = {value->left, value->top, value->width, value->height};
  for (int k = 0; k < 4; ++k) {
    // Enough for the longest value, -2147483648, with 11 characters.
    Ch buf[16];
    BOOLEAN ok = FALSE;
    ScanStr<Ch>::FromInt(v[k], HIGH(buf), buf, 10, &ok);
    if (!ok) return FALSE;
    if (k) {
      t += Ch(',');
      t += Ch(' ');
    }
    t += Text<Ch>(buf, ScanStr<Ch>::Length(HIGH(buf), buf));
  }
  return SetKeyStr(keyHigh, key, uint32_t(t.size()), t.c_str());
}

// Builds the scanner for both character types; its member bodies are in this file, so other files
// rely on these instances.
template class CTextScannerT<char>;
template class CTextScannerT<WCHAR>;

}  // namespace vscan
