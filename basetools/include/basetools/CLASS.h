// The root class CLASS and the heap allocation of container elements.
//
// CLASS itself (empty, no virtual operations) is defined by the runtime library
// so that every library shares one root. The containers release elements they
// are told to dispose of with Storage::Free (the C heap's free), never with
// operator delete; an element made with plain `new` must therefore come from
// the same heap. CStorageObject gives its derived classes an operator new and
// delete over Storage, so `new` / Storage::Free / `delete` all pair up.
// Elements get the C heap's alignment (16 bytes); none is over-aligned.
#pragma once

#include <cstddef>
#include <new>

#include "runlib/Storage.h"
#include "runlib/types.h"

class CStorageObject {
 public:
  // Never returns null: Storage ends the process when memory runs out.
  static void* operator new(std::size_t size) {
    void* p = nullptr;
    Storage::Allocate(&p, size ? size : 1);
    return p;
  }
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return operator new(size);
  }
  static void operator delete(void* p) noexcept { Storage::Free(&p); }
  static void operator delete(void* p, const std::nothrow_t&) noexcept { Storage::Free(&p); }

  // Placement forms stay usable (a class-scope operator new hides the global ones).
  static void* operator new(std::size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}
};
