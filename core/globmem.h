// Counted global memory and the warning box.
//
// A COUNTED_BLOCK is zero-filled global memory that carries its own handle
// in the two bytes just before the address the caller sees. The block is
// kept locked while it is held. The running total is the sum of the sizes
// the platform reports for every block currently held.
#pragma once
#include <cstdint>
#include "platform/win/wintypes.h"

// Bytes in front of the caller's address: the handle sits in the last two,
// the rest keeps the address aligned for any record stored in the block.
constexpr uint32_t kCountedBlockHeader = 16;

void* ui_alloc(uint32_t bytes);
int ui_free(void* p);
void* ui_realloc(void* p, uint32_t old_size, uint32_t new_size);
uint32_t global_memory_in_use();
void* lock_counted_block(HGLOBAL h);
HGLOBAL unlock_counted_block(void* p);

// The stop box through which warnings and errors are shown when no
// console is attached.
int warning_box(HWND owner, const char* text);
