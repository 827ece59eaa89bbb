// A long run keeps the engine's memory flat: a rule that retracts its fact
// and asserts the next one, making temporary strings, symbols, numbers and a
// global's value at every step, leaves the allocator as it found it after a
// warm-up, however many steps it takes.
#include <gtest/gtest.h>

#include <string>

#include "core/gc.h"
#include "core/globvar.h"
#include "core/nsys.h"
#include "core/kelobj.h"
#include "core/mem.h"
#include "engine/db.h"
#include "run_fixture_test.h"
#include "tests/under_asan.h"

namespace {

using run_test::RunEngineTest;

#ifdef TELVOR_UNDER_ASAN
constexpr int kSteps = 200000;
#else
constexpr int kSteps = 1000000;
#endif
constexpr int kWarmUp = 20000;

size_t atom_count() {
  size_t n = 0;
  for (kel_object* t : {SYMBOL_HASH_TABLE, STRING_HASH_TABLE, INT_HASH_TABLE, FLOAT_HASH_TABLE,
                        EXTERNAL_POINTER_HASH_TABLE})
    for (int i = 0; i < kInternBuckets; ++i)
      for (kel_object c = t[i]; c != nullptr; c = c->next) ++n;
  return n;
}

struct Totals {
  int64_t blocks, total, used;
  size_t atoms;
  int32_t waiting;
  bool operator==(const Totals&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Totals& t) {
  return o << "blocks " << t.blocks << " units " << t.total << " in use " << t.used << " atoms " << t.atoms
           << " waiting " << t.waiting;
}

Totals totals() {
  Totals t{};
  mem_statistics(&t.blocks, &t.total, &t.used);
  t.atoms = atom_count();
  t.waiting = retracted_records_waiting();
  return t;
}

class GcMemoryTest : public RunEngineTest {};

// Sets a global to a temporary integer, as a running form would.
void set_number(const char* global, int32_t value) {
  int32_t saved = temporary_objects;
  temporary_objects = 1;
  set_global_var_value(find_symbol(global), intern_integer(value));
  temporary_objects = saved;
}

TEST_F(GcMemoryTest, MillionsOfRetractionsAndTemporaryValuesLeaveTheAllocatorFlat) {
  // Both phases evaluate the same text, so that the permanent constants
  // reading makes are all there before the first snapshot.
  // A phase counts from ?*from* up to ?*limit*.
  run({"(defglobal ?*last* = nil)", "(defglobal ?*held* = nil)", "(defglobal ?*from* = 0)",
       "(defglobal ?*limit* = 0)",
       // The join and the pattern's test keep instantiations and partial
       // matches coming and going too.
       "(defrule step ?f <- (count ?n&:(>= ?n 0)) (go ?g) => (retract ?f) "
       "(if (< (+ ?n 1) ?*limit*) then (assert (count = (+ ?n 1)))) "
       "(bind ?*last* (string-to-symbol (string-append \"s-\" (sprintf \"%ld\" ?n)))) (* ?n 0.5))",
       // One retracted fact stays named all along.
       "(bind ?*held* (assert (held)))", "(retract ?*held*)", "(assert (go 1))"});
  const char* phase = "(progn (assert (count = ?*from*)) (run))";
  // Both bounds are temporary integers in both phases, and every name the
  // last step makes has as many digits as the warm-up's.
  constexpr int32_t kFirst = 1000000;
  set_number("*FROM*", kFirst);
  set_number("*LIMIT*", kFirst + kWarmUp);
  EXPECT_EQ(run(phase), std::to_string(kWarmUp) + "\n");
  collect_garbage();
  const Totals warm = totals();
  EXPECT_EQ(warm.waiting, 1);

  set_number("*FROM*", kFirst + kWarmUp);
  set_number("*LIMIT*", kFirst + kSteps);
  EXPECT_EQ(run(phase), std::to_string(kSteps - kWarmUp) + "\n");
  collect_garbage();
  EXPECT_EQ(totals(), warm);
  EXPECT_EQ(run("(progn ?*held*)"), "<f-0 ()>\n");
  EXPECT_EQ(run("(progn ?*last*)"), "s-" + std::to_string(kFirst + kSteps - 1) + "\n");
}

}  // namespace
