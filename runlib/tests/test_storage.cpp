// Heap blocks, raw memory operations and floating-point control.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "runlib/Lib.h"
#include "runlib/SEH.h"
#include "runlib/Storage.h"

namespace {

TEST(Storage, AllocateFillsAndNullRules) {
  // Starts as a non-null dummy, never dereferenced, so that the null after a size of 0 is known to
  // have been written by Allocate.
  uint8_t* p = reinterpret_cast<uint8_t*>(1);
  Storage::Allocate(&p, 0);
  EXPECT_EQ(p, nullptr) << "size 0 leaves the variable null";

  Storage::Allocate(&p, 16);
  ASSERT_NE(p, nullptr);
  // New blocks arrive filled with 0xCD, not with zeros, so callers must initialise them.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0xCD) << i;
  // Takes the address of the variable, not the block, which lets it release the block and clear
  // the variable in one call.
  Storage::Free(&p);
  EXPECT_EQ(p, nullptr);
  Storage::Free(&p);  // a null variable is left alone
  EXPECT_EQ(p, nullptr);

  // The debug form follows the same rules: all 3 bytes carry the fill, and the block can be
  // released with the plain Deallocate.
  Storage::_DbgAllocate(&p, 3, 7, "file.cpp", 12);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0xCD);
  EXPECT_EQ(p[2], 0xCD);
  Storage::Deallocate(&p, 3);
  EXPECT_EQ(p, nullptr);
}

TEST(Storage, ReallocateKeepsContentAndReleasesAtZero) {
  char* p = nullptr;
  Storage::Reallocate(&p, 10);  // from null: a new block
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "0123456789", 10);
  // Growing may move the block, so the variable is passed by address and updated; the first 10
  // bytes must survive.
  Storage::Reallocate(&p, 100000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p, "0123456789", 10), 0);
  // After shrinking, just the first 4 bytes belong to the block, so no more than those are
  // compared.
  Storage::Reallocate(&p, 4);
  EXPECT_EQ(std::memcmp(p, "0123", 4), 0);
  Storage::Reallocate(&p, 0);
  EXPECT_EQ(p, nullptr);
  Storage::Reallocate(&p, 0);  // null stays null
  EXPECT_EQ(p, nullptr);

  // Walks the debug forms through the same cycle: null to a new block, size 0 back to null, then
  // allocate and free.
  Storage::_DbgReallocate(&p, 8, 0, "", 0);
  ASSERT_NE(p, nullptr);
  Storage::_DbgReallocate(&p, 0, 0, "", 0);
  EXPECT_EQ(p, nullptr);
  Storage::_DbgAllocate(&p, 8, 0, "", 0);
  Storage::_DbgFree(&p, 0, "", 0);
  EXPECT_EQ(p, nullptr);
}

class StorageDeath : public ::testing::Test {
 protected:
  // This style runs the child by starting the test program again rather than merely forking, which
  // is more reliable when threads may exist.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A size no heap can give must take the out-of-memory path: one box, then
// exit code -1. (Sizes the allocator merely refuses would make a sanitizer
// abort instead, so the sizes are beyond any address space.)
TEST_F(StorageDeath, OutOfMemoryShowsBoxAndExits255) {
  // The exit status keeps the low 8 bits, so -1 is seen as 255. The pattern is matched against
  // what the child writes to standard error.
  EXPECT_EXIT(
      {
        void* p = nullptr;
        Storage::Allocate(&p, UINT64_MAX);
      },
      ::testing::ExitedWithCode(255), "Critical Error: Not enough memory");
  // Same path from Reallocate, this time with a live block of 8 bytes; the size asked for is 2^63,
  // one above PTRDIFF_MAX.
  EXPECT_EXIT(
      {
        char* p = nullptr;
        Storage::Allocate(&p, 8);
        Storage::Reallocate(&p, uint64_t(PTRDIFF_MAX) + 1);
      },
      ::testing::ExitedWithCode(255), "Critical Error: Not enough memory");
  // The size is 2^64 - 16, so adding 16 to it in 64-bit arithmetic would wrap to 0 and look like a
  // tiny request.
  EXPECT_EXIT(
      {
        void* p = nullptr;
        Storage::_DbgReallocate(&p, UINT64_MAX - 15, 0, "", 0);
      },
      ::testing::ExitedWithCode(255), "Not enough memory");
}

#if !defined(__SANITIZE_ADDRESS__)
// A real refusal of the heap, with the address space limited in the child.
TEST_F(StorageDeath, HeapRefusalTakesTheSamePath) {
  // The request is 8 GiB against a limit of 4 GiB, an ordinary number that the system itself has
  // to turn down. The limit is set inside the statement, so it binds the child and not the test
  // process.
  EXPECT_EXIT(
      {
        struct rlimit rl;
        getrlimit(RLIMIT_AS, &rl);
        rl.rlim_cur = rlim_t(1) << 32;  // 4 GiB of address space
        setrlimit(RLIMIT_AS, &rl);
        void* p = nullptr;
        Storage::Allocate(&p, uint64_t(8) << 30);
      },
      ::testing::ExitedWithCode(255), "Critical Error: Not enough memory");
}
#endif

TEST(Storage, MemoryOperations) {
  char buf[16];
  std::memcpy(buf, "abcdefghijklmnop", 16);
  // Source first, destination second. A plain ascending byte copy would overwrite c and d before
  // reading them and repeat "ab" all along; the result must instead hold the original ten letters
  // from index 2.
  Storage::MemoryMove(buf, buf + 2, 10);  // overlapping, upwards
  EXPECT_EQ(std::string(buf, 16), "ababcdefghijmnop");
  // Ten letters return to the front; indexes 10 and 11 are not written and keep the i and j of the
  // first move.
  Storage::MemoryMove(buf + 2, buf, 10);  // and back down
  EXPECT_EQ(std::string(buf, 12), "abcdefghijij");
  // Exactly 3 bytes are copied without a NUL, so the old d follows directly.
  Storage::MemoryCopy("XYZ", buf, 3);
  EXPECT_EQ(std::string(buf, 4), "XYZd");
  Storage::MemoryFill(buf, 4, '#');
  EXPECT_EQ(std::string(buf, 5), "####e");
  // Clears bytes 1 and 2; the checks on 0 and 3 show that neither neighbour is touched.
  Storage::MemoryZero(buf + 1, 2);
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(buf[1], 0);
  EXPECT_EQ(buf[2], 0);
  EXPECT_EQ(buf[3], '#');
}

TEST(Storage, MemoryStatusAndPointerTests) {
  Storage::TMemoryStatus st{};
  Storage::GetMemoryStatus(&st);
  EXPECT_GT(st.TotalPhys, 0u);
  EXPECT_LE(st.AvailPhys, st.TotalPhys);
  EXPECT_LE(st.MemoryLoad, 100u);
  EXPECT_GT(st.TotalVirtual, 0u);

  const long page = sysconf(_SC_PAGESIZE);
  // Two adjacent pages, so that changing the second one's protection puts a sharp border at bytes
  // + page.
  void* m = mmap(nullptr, size_t(page) * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  auto* bytes = static_cast<char*>(m);
  // Five bytes: the word and its NUL, which stops the string test long before its limit of 100.
  std::memcpy(bytes, "text", 5);
  ASSERT_EQ(mprotect(bytes + page, size_t(page), PROT_READ), 0);
  EXPECT_FALSE(Storage::TestBadReadPtr(bytes, uint64_t(page) * 2));
  EXPECT_FALSE(Storage::TestBadWritePtr(bytes, uint64_t(page)));
  // The two bytes straddle the border: the first is writable and the second is not, so testing the
  // first byte alone would miss it.
  EXPECT_TRUE(Storage::TestBadWritePtr(bytes + page - 1, 2)) << "the second byte is read-only";
  EXPECT_FALSE(Storage::TestBadStringPtr(bytes, 100));
  ASSERT_EQ(mprotect(bytes + page, size_t(page), PROT_NONE), 0);
  // Four readable bytes followed by four that are not; one bad byte makes the whole range bad.
  EXPECT_TRUE(Storage::TestBadReadPtr(bytes + page - 4, 8));
  std::memset(bytes, 'x', size_t(page));  // no NUL before the inaccessible page
  // With no NUL in the first page, the scan runs into the inaccessible one. The next call stops at
  // its limit, exactly at the border, and so reports nothing bad.
  EXPECT_TRUE(Storage::TestBadStringPtr(bytes, uint64_t(page) * 2));
  EXPECT_FALSE(Storage::TestBadStringPtr(bytes, uint64_t(page)));
  munmap(m, size_t(page) * 2);
}

// Moves take the source first and never smear on overlap.
TEST(Lib, OverlappingMoves) {
  uint8_t b[12];
  for (int i = 0; i < 12; ++i) b[i] = uint8_t('a' + i);
  // Writes "abcdefghij" at indexes 1 to 10; the k is overwritten and the l at index 11 stays.
  Lib::Move(b, b + 1, 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 12), "aabcdefghijl");
  Lib::Move(b + 1, b, 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 12), "abcdefghijjl");
  Lib::Move(b, b + 5, 0);  // count 0 touches nothing
  EXPECT_EQ(b[5], 'f');

  uint16_t w[6] = {1, 2, 3, 4, 5, 6};
  // The count is in 16-bit elements, not bytes: four elements land at indexes 1 to 4 and the 6 is
  // left alone.
  Lib::WordMove(w, w + 1, 4);
  EXPECT_EQ(std::vector<uint16_t>(w, w + 6), (std::vector<uint16_t>{1, 1, 2, 3, 4, 6}));
  Lib::WordMove(w + 2, w, 4);
  EXPECT_EQ(std::vector<uint16_t>(w, w + 6), (std::vector<uint16_t>{2, 3, 4, 6, 4, 6}));

  uint32_t l[5] = {10, 20, 30, 40, 50};
  // The count is in 32-bit elements here, and the source 10, 20, 30 overlaps the destination at
  // index 2.
  Lib::LongWordMove(l, l + 2, 3);
  EXPECT_EQ(std::vector<uint32_t>(l, l + 5), (std::vector<uint32_t>{10, 20, 10, 20, 30}));
  Lib::LongWordMove(l + 1, l, 4);
  EXPECT_EQ(std::vector<uint32_t>(l, l + 5), (std::vector<uint32_t>{20, 10, 20, 30, 30}));
}

TEST(Lib, Fills) {
  // Eight 32-bit values take 32 bytes; starting at index 1, they leave index 0 and index 33 as
  // guards.
  uint8_t raw[4 * 8 + 2];
  std::memset(raw, 0xEE, sizeof raw);
  // Unaligned destinations, both the memset and the element-wise path.
  Lib::LongWordFill(raw + 1, 8, 0x11223344u);
  for (int i = 0; i < 8; ++i) {
    uint32_t v;
    // Copied out with memcpy because the address is unaligned and must not be read through a
    // uint32_t pointer.
    std::memcpy(&v, raw + 1 + 4 * i, 4);
    EXPECT_EQ(v, 0x11223344u) << i;
  }
  EXPECT_EQ(raw[0], 0xEE);
  EXPECT_EQ(raw[33], 0xEE);
  // All four bytes are equal here, so the result can be checked byte by byte.
  Lib::LongWordFill(raw + 1, 8, 0x7F7F7F7Fu);
  for (int i = 1; i <= 32; ++i) EXPECT_EQ(raw[i], 0x7F) << i;
  EXPECT_EQ(raw[33], 0xEE);

  // Three words cover bytes 1 to 6. The last one starts at 5, and byte 7 must still hold the
  // earlier fill.
  Lib::WordFill(raw + 1, 3, 0xABCDu);
  uint16_t w;
  std::memcpy(&w, raw + 5, 2);
  EXPECT_EQ(w, 0xABCDu);
  EXPECT_EQ(raw[7], 0x7F);
  // Four words are 8 bytes, so byte 8 is the first that must stay unchanged.
  Lib::WordFill(raw, 4, 0xFFFFu);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(raw[i], 0xFF);
  EXPECT_EQ(raw[8], 0x7F);
  Lib::Fill(raw, 3, 0x01);
  EXPECT_EQ(raw[2], 0x01);
  EXPECT_EQ(raw[3], 0xFF);
}

TEST(Lib, CompareAndScans) {
  struct Case {
    const char* name;
    uint64_t got;
    uint64_t want;
  };
  // The R scans run upwards from the pointer and the L scans downwards, so an L scan is given the
  // address of the last element. From a00 + 2, looking for 'a' passes two zeros and returns 2.
  const char* a00 = "a00";
  const char* text = "xxabcabc";
  const uint16_t words[] = {7, 7, 7, 9, 7};
  const uint16_t wordsB[] = {7, 7, 8, 9, 7};
  std::string longA(100, 'q'), longB(100, 'q');
  // The only difference lies deep inside the text, so the exact index 77 is wanted, not just the
  // fact of a difference.
  longB[77] = 'r';
  // Compare and the scans return the distance to the first hit, or the full count when there is
  // none; a result equal to the count therefore means "equal" or "not found".
  const Case cases[] = {
      {"Compare abcd/abxd", Lib::Compare("abcd", "abxd", 4), 2},
      {"Compare equal", Lib::Compare("abcd", "abcd", 4), 4},
      {"Compare count 0", Lib::Compare("a", "b", 0), 0},
      {"Compare long", Lib::Compare(longA.data(), longB.data(), 100), 77},
      {"Compare first differs", Lib::Compare("xbc", "abc", 3), 0},
      {"WordCompare", Lib::WordCompare(words, wordsB, 5), 2},
      {"WordCompare equal", Lib::WordCompare(words, words, 5), 5},
      {"ScanR hit", Lib::ScanR(text, 8, 'c'), 4},
      {"ScanR absent", Lib::ScanR(text, 8, 'z'), 8},
      {"ScanR count 0", Lib::ScanR(text, 0, 'x'), 0},
      {"ScanNeR", Lib::ScanNeR(text, 8, 'x'), 2},
      {"ScanNeR all equal", Lib::ScanNeR("xxx", 3, 'x'), 3},
      {"ScanL a00", Lib::ScanL(a00 + 2, 3, 'a'), 2},
      {"ScanL absent", Lib::ScanL(a00 + 2, 3, 'z'), 3},
      {"ScanNeL a00 trailing zeros", Lib::ScanNeL(a00 + 2, 3, '0'), 2},
      {"ScanNeL none", Lib::ScanNeL(a00 + 2, 3, 'a'), 0},
      {"ScanL count 0", Lib::ScanL(a00 + 2, 0, '0'), 0},
      {"WordScanR", Lib::WordScanR(words, 5, 9), 3},
      {"WordScanR absent", Lib::WordScanR(words, 5, 1), 5},
      {"WordScanNeR", Lib::WordScanNeR(words, 5, 7), 3},
      {"WordScanL", Lib::WordScanL(words + 4, 5, 9), 1},
      {"WordScanNeL", Lib::WordScanNeL(words + 2, 3, 7), 3},
      {"WordScanNeL stop", Lib::WordScanNeL(words + 4, 5, 7), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(SEH, ControlWordRoundTrip) {
  const uint32_t start = SEH::GetFloatExceptionsMask();
  // A set bit masks, that is, silences its exception.
  EXPECT_EQ(start & SEH::MCW_EM, SEH::MCW_EM) << "all exceptions masked by default";
  EXPECT_EQ(start & 0x300u, 0u) << "round to nearest";

  const uint32_t prev = SEH::SetFloatExceptionsMask(SEH::EM_INEXACT | SEH::EM_UNDERFLOW);
  // The setter returns the previous control word, which is what the caller passes back later to
  // restore it.
  EXPECT_EQ(prev, start);
  const uint32_t now = SEH::GetFloatExceptionsMask();
  EXPECT_EQ(now & SEH::MCW_EM, SEH::EM_INEXACT | SEH::EM_UNDERFLOW);
  // Rounding and the other control bits share the word with the masks and must come through
  // unchanged.
  EXPECT_EQ(now & ~SEH::MCW_EM, start & ~SEH::MCW_EM) << "only mask bits change";

  EXPECT_EQ(SEH::SetFloatExceptionsMask(prev), now);
  EXPECT_EQ(SEH::GetFloatExceptionsMask(), start);

  EXPECT_EQ(SEH::EnableFloatExceptions(), start);
  // Enabling leaves the inexact exception masked, as it would otherwise fire on almost any rounded
  // result.
  EXPECT_EQ(SEH::GetFloatExceptionsMask() & SEH::MCW_EM, SEH::EM_INEXACT);
  EXPECT_EQ(SEH::DisableFloatExceptions() & SEH::MCW_EM, SEH::EM_INEXACT);
  EXPECT_EQ(SEH::GetFloatExceptionsMask() & SEH::MCW_EM, SEH::MCW_EM);
  // The control word belongs to the thread, so it is restored for the tests that follow.
  SEH::SetFloatExceptionsMask(start);
}

TEST(SEH, UnmaskedDivisionTraps) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        SEH::EnableFloatExceptions();
        volatile double zero = 0.0;
        volatile double r = 1.0 / zero;
        (void)r;
      },
      "");
}

// Code that faults outside a call needs -fnon-call-exceptions to be caught.
__attribute__((optimize("non-call-exceptions"), noinline)) uint32_t ReadAndCatch(volatile int* p) {
  try {
    // The volatile read cannot be dropped. Without a fault the function returns the value read, so
    // callers recognise a fault by comparing the result with an exception code.
    return uint32_t(*p);
  } catch (uint32_t code) {
    return code;
  }
}

__attribute__((optimize("non-call-exceptions"), noinline)) uint32_t DivideAndCatch(double x) {
  try {
    // The volatile copies keep the division, and with it the trap, inside the try block.
    volatile double divisor = x;
    volatile double r = 1.0 / divisor;
    return uint32_t(r);
  } catch (uint32_t code) {
    return code;
  }
}

// Each step leaves with its own status from 1 to 5, so a failure names the step; 0 means that all
// passed. Reads and divisions are each done twice, since a handler that worked once could leave
// the signal blocked or the exceptions masked.
TEST(SEH, EnableSEHTranslatesFaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a child: the translator stays installed for the rest of the process.
  EXPECT_EXIT(
      {
        SEH::EnableSEH();
        const long page = sysconf(_SC_PAGESIZE);
        void* m = mmap(nullptr, size_t(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (ReadAndCatch(static_cast<volatile int*>(m)) != SEH::EXCEPTION_ACCESS_VIOLATION) _exit(1);
        // A second fault is translated as well.
        if (ReadAndCatch(static_cast<volatile int*>(m)) != SEH::EXCEPTION_ACCESS_VIOLATION) _exit(2);
        SEH::EnableFloatExceptions();
        if (DivideAndCatch(0.0) != SEH::EXCEPTION_FLT_DIVIDE_BY_ZERO) _exit(3);
        // The thread keeps its control word across the translated trap.
        if ((SEH::GetFloatExceptionsMask() & SEH::MCW_EM) != SEH::EM_INEXACT) _exit(4);
        if (DivideAndCatch(0.0) != SEH::EXCEPTION_FLT_DIVIDE_BY_ZERO) _exit(5);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
