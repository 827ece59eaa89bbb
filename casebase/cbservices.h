// Case-based reasoning's services to the rest of the engine: the list of
// case-base contexts and the current case base, the registration of the
// case-base built-ins, the release of every context at CLEAR, and the
// fixed-point rendering of real numbers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/kelobj.h"

struct CASE_BASE;  // casebase/cbcontext.h

// The contexts, newest first, and the current one; both empty at the start
// and after CLEAR.
extern CASE_BASE* case_base_list;
extern CASE_BASE* current_case_base;

// Registers the case-base built-ins and the collector's marking of the
// contexts, and puts the schema store's operations into the schema table
// (at every start of the engine).
void register_case_base_functions();
// Releases every case base on the list (CLEAR, before re-initialisation).
void cb_free_all_case_bases();

// Enough room for the fixed-point text of any double.
constexpr size_t kFixedRealBufferSize = 320;
// The value brought to the nearest multiple of 0.000001, written without
// exponent: "-" for a negative value, the integer digits ("0" when there
// are none), ".", the decimals without trailing zeros but at least one
// (5.5, 5.0, 0.05, -1000000.0, 0.123457). The text is cut to fit `size`
// bytes with its NUL. Returns buffer.
char* format_fixed_real(double value, char* buffer, size_t size);
