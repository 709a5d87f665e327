// Heap sort and quicksort over elements 1..n reached only through callbacks.
#include "runlib/LibProc.h"

namespace Lib {

namespace {

struct PlainProcs {
  LessProc less;
  SwapProc swap;
};

BOOLEAN PlainLess(void* c, uint32_t i, uint32_t j) { return static_cast<PlainProcs*>(c)->less(i, j); }
void PlainSwap(void* c, uint32_t i, uint32_t j) { static_cast<PlainProcs*>(c)->swap(i, j); }

// Indexes are 64-bit inside so that 2p and j - 1 never wrap for n near 2^32.
struct Sorter {
  void* ctx;
  LessCtxProc lessFn;
  SwapCtxProc swapFn;

  bool Less(uint64_t i, uint64_t j) const {
    return lessFn(ctx, static_cast<uint32_t>(i), static_cast<uint32_t>(j)) != 0;
  }
  void Swap(uint64_t i, uint64_t j) const { swapFn(ctx, static_cast<uint32_t>(i), static_cast<uint32_t>(j)); }

  void Heap(uint64_t n) const {
    for (uint64_t p0 = n / 2; p0 >= 1; --p0) {
      uint64_t p = p0;
      while (2 * p <= n) {
        uint64_t c = 2 * p;
        if (c < n && Less(c, c + 1)) ++c;
        if (!Less(p, c)) break;
        Swap(p, c);
        p = c;
      }
    }
    while (n > 0) {
      Swap(1, n);
      --n;
      if (n >= 2) {
        // Bottom-up: sink the hole to a leaf, then lift the element back up.
        uint64_t p = 1;
        uint64_t c = 2;
        while (c <= n) {
          if (c < n && Less(c, c + 1)) ++c;
          Swap(p, c);
          p = c;
          c = 2 * c;
        }
        while (p >= 2 && Less(p / 2, p)) {
          Swap(p, p / 2);
          p /= 2;
        }
      }
    }
  }

  void Quick(uint64_t lo, uint64_t hi) const {
    if (hi <= lo) return;
    uint64_t end = hi;
    while (end > lo) {
      uint64_t i = lo + 1;
      uint64_t j = end;
      bool stopped = false;
      while (i <= j) {
        if (Less(lo, i)) {
          while (Less(lo, j)) {
            --j;
            if (j < i) {
              stopped = true;
              break;
            }
          }
          if (stopped) break;
          Swap(i, j);
          --j;
        }
        ++i;
      }
      if (j != lo) Swap(j, lo);
      // Recurse into the smaller side, loop on the larger one.
      if (2 * j > lo + end) {
        Quick(j + 1, end);
        end = j - 1;
      } else {
        Quick(lo, j - 1);
        lo = j + 1;
      }
    }
  }
};

}  // namespace

void HSortCtx(uint32_t n, void* ctx, LessCtxProc less, SwapCtxProc swap) {
  if (n < 2) return;
  Sorter{ctx, less, swap}.Heap(n);
}

void QSortCtx(uint32_t n, void* ctx, LessCtxProc less, SwapCtxProc swap) {
  if (n < 2) return;
  Sorter{ctx, less, swap}.Quick(1, n);
}

void HSort(uint32_t n, LessProc less, SwapProc swap) {
  PlainProcs p{less, swap};
  HSortCtx(n, &p, &PlainLess, &PlainSwap);
}

void QSort(uint32_t n, LessProc less, SwapProc swap) {
  PlainProcs p{less, swap};
  QSortCtx(n, &p, &PlainLess, &PlainSwap);
}

}  // namespace Lib
