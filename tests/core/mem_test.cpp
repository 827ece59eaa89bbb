// Tests of the engine allocator: reuse, exact sizes, block remainders and
// large requests.
#include <gtest/gtest.h>

#include <cstring>

#include "core/globmem.h"
#include "core/mem.h"
#include "engine_fixture.h"
#include "platform/win/kernel.h"
#include "platform/win/msgbox.h"

using Memory = EngineTest;

// Sizes are given in units of kUnitBytes, and mem_free needs the size again. Freed pieces of one
// size are handed out again like a stack.
TEST_F(Memory, FreedPieceIsReusedFirst) {
  void* a = mem_alloc(5);
  void* b = mem_alloc(5);
  mem_free(a, 5);
  mem_free(b, 5);
  EXPECT_EQ(mem_alloc(5), b);  // last freed, first reused
  EXPECT_EQ(mem_alloc(5), a);
  void* c = mem_alloc(7);
  mem_free(c, 7);
  EXPECT_NE(mem_alloc(5), c);  // only for the same size
}

TEST_F(Memory, LargePiecesOnlyForExactSize) {
  void* big = mem_alloc(300);
  mem_free(big, 300);
  EXPECT_NE(mem_alloc(301), big);
  EXPECT_EQ(mem_alloc(300), big);
}

TEST_F(Memory, ExactRemainderMovesToNextBlockAndFreesTail) {
  size_t left = static_cast<size_t>(block_limit - bump_pointer) / kUnitBytes;
  // Guards the subtraction below: left is unsigned, and with fewer than 10 units left - 10 would
  // wrap to a huge request.
  ASSERT_GT(left, 20u);
  mem_alloc(left - 10);  // leaves exactly 10 units
  MEMORY_BLOCK* before = current_block;
  char* tail = bump_pointer;
  // A request for exactly what is left is not served from this block. The allocator moves on and
  // keeps the 10 units as a free piece, so they are not lost.
  void* p = mem_alloc(10);
  EXPECT_NE(current_block, before);
  EXPECT_EQ(free_lists[10], tail);  // the tail went to its free list
  EXPECT_EQ(mem_find_block(p), current_block);
}

TEST_F(Memory, RequestLargerThanABlockIsServed) {
  int64_t blocks, total, used;
  mem_statistics(&blocks, &total, &used);
  // Three times the usual block size in units, so no ordinary block could hold it.
  size_t huge = static_cast<size_t>(addl_block_size) * 3;
  char* p = static_cast<char*>(mem_alloc(huge));
  ASSERT_NE(p, nullptr);
  // Writes to the whole piece, which proves that all of it is really there; the unit count has to
  // be turned into bytes.
  std::memset(p, 0xAB, huge * kUnitBytes);
  EXPECT_NE(memory_reserve, nullptr);  // no false exhaustion
  // The large request must not change the size used for further blocks.
  EXPECT_EQ(addl_block_size, kDefaultBlockUnits);
  // Ordinary requests go on afterwards.
  EXPECT_NE(mem_alloc(3), nullptr);
}

TEST_F(Memory, ClearKeepsBlocksWithFewerUnitsInUse) {
  // 5000 pieces of 20 units make 100000 units, enough to force further blocks.
  for (int i = 0; i < 5000; ++i) mem_alloc(20);
  int64_t blocks, total, used;
  mem_statistics(&blocks, &total, &used);
  EXPECT_GT(blocks, 1);
  reinit_core_data();
  int64_t blocks2, total2, used2;
  mem_statistics(&blocks2, &total2, &used2);
  // Clearing keeps the blocks for reuse, so their number and total size stay and just the amount
  // in use falls.
  EXPECT_EQ(blocks2, blocks);
  EXPECT_EQ(total2, total);
  EXPECT_LT(used2, used);
}

TEST_F(Memory, StatisticsCountFreeLists) {
  int64_t b, t, used;
  mem_statistics(&b, &t, &used);
  void* p = mem_alloc(40);
  int64_t b2, t2, used2;
  mem_statistics(&b2, &t2, &used2);
  // Holds whether the piece came from a free list or from fresh space, because units on the free
  // lists do not count as used.
  EXPECT_EQ(used2, used + 40);
  mem_free(p, 40);
  mem_statistics(&b2, &t2, &used2);
  EXPECT_EQ(used2, used);
}

TEST_F(Memory, UsageTextSaysBlockOrBlocks) {
  char buf[160];
  mem_usage_text(buf, sizeof buf);
  int64_t blocks, total, used;
  mem_statistics(&blocks, &total, &used);
  char expect[160];
  // The statistics are in units and the text is in bytes, hence the factor 8.
  std::snprintf(expect, sizeof expect, "Total memory allocated: %ld bytes in %ld %s. %ld bytes in use.\n",
                static_cast<long>(total * 8), static_cast<long>(blocks), blocks == 1 ? "block" : "blocks",
                static_cast<long>(used * 8));
  EXPECT_STREQ(buf, expect);
}

// The temporary area is cut from the top of the current block: block_limit moves down by 50 units,
// and the old limit serves as the mark that undoes it.
TEST_F(Memory, TemporaryAreaIsGivenBack) {
  void* mark = block_limit;
  char* area = static_cast<char*>(mem_extend_stack(50));
  EXPECT_EQ(area, block_limit);
  EXPECT_EQ(static_cast<char*>(mark) - area, static_cast<long>(50 * kUnitBytes));
  mem_reset_top(mark);
  EXPECT_EQ(block_limit, mark);
}

TEST_F(Memory, TemporaryAreaInAnOlderBlockIsFreed) {
  char* mark = static_cast<char*>(mem_extend_stack(30));
  MEMORY_BLOCK* old = current_block;
  size_t left = static_cast<size_t>(block_limit - bump_pointer) / kUnitBytes;
  // Asking for all that is left makes the allocator leave the block, so the temporary area now
  // lies in a block that is no longer current.
  mem_alloc(left);  // moves on to a further block
  ASSERT_NE(current_block, old);
  // Taken before the reset, because the reset changes old->size. The block was shortened by the
  // area, so its present end is where the area starts.
  char* old_end = reinterpret_cast<char*>(old) + old->size * kUnitBytes;
  mem_reset_top(mark + 30 * kUnitBytes);
  EXPECT_EQ(reinterpret_cast<char*>(old) + old->size * kUnitBytes, mark + 30 * kUnitBytes);
  // The block gets its 30 units back in size, and the area itself becomes a free piece of 30 units
  // instead of moving block_limit.
  EXPECT_EQ(free_lists[30], old_end);
}

TEST_F(Memory, BlockSizeBuiltins) {
  EXPECT_EQ(a_get_init_block_size(), 16374);
  // The setter returns the size that was in force before, not the new one.
  EXPECT_EQ(a_set_addl_block_size(4000), 16374);
  EXPECT_EQ(a_get_addl_block_size(), 4000);
  a_set_addl_block_size(16374);
}

TEST_F(Memory, BlockOfSixtyFourKilobytesMustSucceedIsAnError) {
  // The second argument says whether the block must be had: with 0 a refusal gives null, with 1 it
  // raises an error.
  EXPECT_EQ(allocate_block(kMaxBlockUnits, 0), nullptr);
  EXPECT_ANY_THROW(allocate_block(kMaxBlockUnits, 1));
  void* b = allocate_block(100, 1);
  ASSERT_NE(b, nullptr);
  free_block(b);
}

TEST_F(Memory, RefusedBlocksHalveTheBlockSize) {
  // Carve on until the last block of the chain has only a few units left.
  for (;;) {
    size_t left = static_cast<size_t>(block_limit - bump_pointer) / kUnitBytes;
    // With 2 to 10 units left in the last block, the request for 10 below cannot be met without
    // asking for a new block.
    if (current_block->next == nullptr && left >= 2 && left <= 10) break;
    // Leaves five units in a roomy block. A smaller rest is asked for in full, which moves on to
    // the next block: 100 left becomes 5, and then the chain advances.
    mem_alloc(left > 10 ? left - 5 : left);
  }
  win::RecordingResponder boxes;
  win::fail_next_global_allocs(2);
  EXPECT_NE(mem_alloc(10), nullptr);
  // Each refusal halves the size and tries again, so two refusals leave a quarter and the third
  // attempt succeeds.
  EXPECT_EQ(addl_block_size, kDefaultBlockUnits / 4);
  EXPECT_EQ(boxes.calls().size(), 2u);  // one insufficient-memory box per refusal
  a_set_addl_block_size(16374);
}

// Runs without the fixture, so it sets up the engine memory itself.
TEST(MemoryBig, BigObjectsComeFromGlobalMemory) {
  reinit_core_data();
  uint16_t handle = 0;
  void* small = mem_alloc_big(10, &handle);
  // A handle of 0 marks a piece from the ordinary allocator. The handle has to go back to
  // mem_free_big, which needs it to tell the two sources apart.
  EXPECT_EQ(handle, 0);
  mem_free_big(small, 10, handle);
  size_t live = win::live_global_objects();
  void* big = mem_alloc_big(1000, &handle);
  EXPECT_NE(handle, 0);
  EXPECT_EQ(win::live_global_objects(), live + 1);
  mem_free_big(big, 1000, handle);
  EXPECT_EQ(win::live_global_objects(), live);
}
