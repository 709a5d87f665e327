// One thread's share of a result's statistics (ValueSums), gathered from
// rows that were just made and are still in the cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "numwork/frame.h"

namespace numwork::gather {

// The histogram's shift for a range up to max: bits of max, at least 12, less 9.
uint32_t ShiftFor(uint32_t max);

// Sets total up to receive the threads' shares.
void Start(ValueSums* total);

class Rows {
 public:
  // Bins in the thread's own tables: one Rows at a time per thread.
  Rows();
  void Add(const uint16_t* v, size_t n);
  // Values below 2^19 (sums of at most 8 16-bit pixels).
  void Add(const uint32_t* v, size_t n);
  // Adds this share into total; each thread's call is under one lock.
  void AddTo(ValueSums* total) const;

  // For loops that count as they make their values: values up to max follow
  // (the bins widen to its shift; max need not be reached, but it must not
  // pass the maximum of the whole result), then their range and exact sums
  // and their bins, kTables tables of 512 at Shift(), the k-th value of a
  // run into table k % kTables.
  static constexpr size_t kTables = 8;  // equal bins in a row wait on one counter in eight
  void Bound(uint32_t max);
  uint32_t Shift() const { return shift_; }
  uint32_t* Tables() { return t_; }
  void AddStats(uint32_t min, uint32_t max, unsigned __int128 sum, unsigned __int128 squares);

 private:
  void Widen(uint32_t shift);
  void Count(const uint16_t* idx, size_t n);
  uint32_t* t_;  // kTables tables of 512 bins
  uint32_t min_ = kSaturated32, max_ = 0, shift_ = 3;
  unsigned __int128 sum_ = 0, squares_ = 0;
  bool used_ = false;
};

}  // namespace numwork::gather
