// Counted global memory and the warning box over the platform's global
// memory and message boxes.
#include <gtest/gtest.h>

#include <cstring>

#include "core/globmem.h"
#include "platform/win/kernel.h"
#include "platform/win/msgbox.h"

TEST(CountedBlock, KeepsHandleAndRunningTotal) {
  // The total covers the whole process, so the test compares against a starting value instead of
  // zero.
  uint32_t before = global_memory_in_use();
  char* p = static_cast<char*>(ui_alloc(40));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(p[i], 0);
  uint16_t h;
  // The global handle lies in the two bytes just below the returned pointer, so only that exact
  // pointer can be resized or freed.
  std::memcpy(&h, p - 2, 2);
  EXPECT_NE(h, 0);
  // The total counts the size the platform granted, not the 40 bytes asked for.
  EXPECT_EQ(global_memory_in_use(), before + GlobalSize(h));
  std::strcpy(p, "kept");
  char* q = static_cast<char*>(ui_realloc(p, 40, 5000));
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(q, "kept");
  EXPECT_EQ(q[4999], 0);
  ui_free(q);
  EXPECT_EQ(global_memory_in_use(), before);
  EXPECT_EQ(ui_free(nullptr), 0);
}

TEST(CountedBlock, RefusalShowsBoxAndReturnsNull) {
  win::RecordingResponder rec;
  // Exactly one allocation is refused, and the recorder must already exist to catch the box.
  win::fail_next_global_allocs(1);
  EXPECT_EQ(ui_alloc(10), nullptr);
  ASSERT_EQ(rec.calls().size(), 1u);
  EXPECT_EQ(rec.calls()[0].text, "Insufficient memory for the desired operation. Exit TELVOR as soon as possible.");
  EXPECT_EQ(rec.calls()[0].caption, "TELVOR");
  EXPECT_EQ(rec.calls()[0].style, MB_ICONEXCLAMATION);
}

TEST(CountedBlock, FailedResizeKeepsOldBlock) {
  char* p = static_cast<char*>(ui_alloc(16));
  std::strcpy(p, "old");
  uint32_t held = global_memory_in_use();
  win::fail_next_global_allocs(1);
  // On failure the caller still owns the old block, with its contents and its share of the total,
  // and must free it.
  EXPECT_EQ(ui_realloc(p, 16, 4096), nullptr);
  EXPECT_STREQ(p, "old");
  EXPECT_EQ(global_memory_in_use(), held);
  ui_free(p);
}

TEST(WarningBox, GoesThroughResponder) {
  win::RecordingResponder rec({IDOK});
  EXPECT_EQ(warning_box(0, "Something odd."), IDOK);
  ASSERT_EQ(rec.calls().size(), 1u);
  EXPECT_EQ(rec.calls()[0].caption, "TELVOR Warning");
  EXPECT_EQ(rec.calls()[0].style, MB_ICONSTOP);
}
