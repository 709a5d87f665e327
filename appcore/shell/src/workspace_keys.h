// The key tables of the settings file: one per section, in writing order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace appcore {

enum TKeyType : uint8_t {
  ktBool,    // uint8_t; "TRUE"/"FALSE"
  ktInt,     // int32_t
  ktCard,    // uint32_t
  ktCard64,  // uint64_t
  ktReal,    // double, 17 significant digits
  ktFloat,   // float in the record, a real in the file
  ktStr,     // char[high + 1]
  ktMilli,   // double in the record, an integer of thousandths in the file
  ktAddr4,   // TListenAddress, an IPv4 text or "*"
  ktAddr6,   // TListenAddress, an IPv6 text or "*"
};

enum TKeyFlags : uint8_t {
  kfConst = 1,     // never read; always written with its default
  kfClearBits = 2,  // the bits of p1 are cleared when read
  kfClamp = 4,     // clamped to p1 ... p2 when read
  kfRange = 8,     // taken only when within p1 ... p2
  kfCurvature = 16,  // stored only while the field curvature is defined
};

struct TKey {
  const char* name;
  TKeyType type;
  uint8_t flags;
  uint32_t high;    // ktStr: the field's HIGH
  size_t offset;    // in the section's group struct
  double def;       // numeric default
  const char* text;  // ktStr default
  int64_t p1, p2;
};

struct TSectionTable {
  const char* name;
  const TKey* keys;
  uint32_t count;
  bool sizeable;
};

// Indexed by TSection; the recent-files section has no table (count 0).
extern const TSectionTable kSectionTables[];

// The field offset, with the field's type checked against the key type.
template <class Field, class Want>
constexpr size_t CheckedOffset(size_t offset) {
  static_assert(std::is_same_v<std::remove_cv_t<Field>, Want>, "field does not match its key type");
  return offset;
}

}  // namespace appcore
