// The allocator settings the application applies at start-up, seen in what glibc then does
// with the blocks a match allocates. Built without the sanitizers in every tree (their
// allocator ignores glibc's settings), so the sanitizer tree runs it too.
#include <cstdlib>  // defines __GLIBC__ on glibc systems
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <gtest/gtest.h>

#include "perception/heap_tuning.h"

namespace {

#if defined(__GLIBC__)

constexpr std::size_t kMiB = 1024 * 1024;

// Bytes in blocks mapped on their own, and bytes of the main heap.
std::size_t mapped_bytes() { return mallinfo2().hblkhd; }
std::size_t heap_bytes() { return mallinfo2().arena; }

// Allocates and touches `bytes`, so the compiler keeps the block.
void* take(std::size_t bytes) {
  void* p = std::malloc(bytes);
  if (p) std::memset(p, 1, bytes);
  asm volatile("" : : "r"(p) : "memory");
  return p;
}

TEST(HeapTuning, KeepsMatchSizedBlocksInTheHeapAndTheHeapFromShrinking) {
  ASSERT_TRUE(perception::tune_heap_for_matching());
  EXPECT_TRUE(perception::tune_heap_for_matching());  // and may be applied again

  // A 24 MiB block (a 1080p correlation map is about 8 MiB) comes from the heap: glibc's
  // default maps every block above 128 KiB on its own and unmaps it when freed.
  const std::size_t mapped_before = mapped_bytes();
  void* block = take(24 * kMiB);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(mapped_bytes(), mapped_before);
  const std::size_t heap_with_block = heap_bytes();
  EXPECT_GE(heap_with_block, 24 * kMiB);
  // Freed, it stays in the heap for the next match: trimming starts above 512 MiB free.
  std::free(block);
  EXPECT_EQ(heap_bytes(), heap_with_block);

  // Above 32 MiB a block is still mapped on its own and given back when freed.
  void* large = take(40 * kMiB);
  ASSERT_NE(large, nullptr);
  EXPECT_GE(mapped_bytes(), mapped_before + 40 * kMiB);
  std::free(large);
  EXPECT_EQ(mapped_bytes(), mapped_before);
}

#else

TEST(HeapTuning, IsRefusedOffGlibc) { EXPECT_FALSE(perception::tune_heap_for_matching()); }

#endif

}  // namespace
