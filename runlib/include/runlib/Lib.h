// Raw memory operations over bytes, 16-bit words and 32-bit long words.
// Moves take the SOURCE first; counts are in elements. Pointers are not checked.
// The process services of the Lib module are declared in runlib/LibProc.h.
#pragma once

#include "runlib/types.h"

namespace Lib {

void Move(const void* source, void* destination, uint64_t count);
void WordMove(const void* source, void* destination, uint64_t count);
void LongWordMove(const void* source, void* destination, uint64_t count);

void Fill(void* destination, uint64_t count, uint8_t value);
void WordFill(void* destination, uint64_t count, uint16_t value);
void LongWordFill(void* destination, uint64_t count, uint32_t value);

// Number of equal leading elements (count when equal).
uint64_t Compare(const void* first, const void* second, uint64_t count);
uint64_t WordCompare(const void* first, const void* second, uint64_t count);

// Forward scans: index of the first element equal (ScanR) or different
// (ScanNeR) from value, count when none.
uint64_t ScanR(const void* start, uint64_t count, uint8_t value);
uint64_t ScanNeR(const void* start, uint64_t count, uint8_t value);
// Backward scans from start down: elements passed before the first equal one
// (ScanL), number of leading equal ones (ScanNeL).
uint64_t ScanL(const void* start, uint64_t count, uint8_t value);
uint64_t ScanNeL(const void* start, uint64_t count, uint8_t value);

uint64_t WordScanR(const void* start, uint64_t count, uint16_t value);
uint64_t WordScanNeR(const void* start, uint64_t count, uint16_t value);
uint64_t WordScanL(const void* start, uint64_t count, uint16_t value);
uint64_t WordScanNeL(const void* start, uint64_t count, uint16_t value);

}  // namespace Lib
