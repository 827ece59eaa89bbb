// Tests of the collector: what lives, what goes, permanent atoms, stack
// cells and checked marking.
#include "core/gc.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/ex.h"
#include "core/evalglob.h"
#include "core/globvar.h"
#include "core/interp.h"
#include "core/kelobjut.h"
#include "core/mem.h"
#include "core/sysdata.h"
#include "engine/db.h"
#include "engine/fpat.h"
#include "engine/run.h"
#include "session_fixture.h"

namespace {

std::vector<kel_object> all_atoms() {
  kel_object* tables[] = {SYMBOL_HASH_TABLE, STRING_HASH_TABLE, INT_HASH_TABLE, FLOAT_HASH_TABLE,
                          EXTERNAL_POINTER_HASH_TABLE};
  std::vector<kel_object> out;
  for (kel_object* t : tables)
    for (int i = 0; i < kInternBuckets; ++i)
      for (kel_object c = t[i]; c != nullptr; c = c->next) out.push_back(c);
  return out;
}

kel_object global_value(const char* name) {
  GLOBAL_VAR* g = find_global_var(find_symbol(name));
  return g ? g->value : nullptr;
}

// Makes a value with temporary_objects on, as evaluation does.
template <class F>
kel_object temporary(F make) {
  int32_t saved = temporary_objects;
  temporary_objects = 1;
  kel_object v = make();
  temporary_objects = saved;
  return v;
}

// An instantiation chain of the layout the fact base uses.
struct FakeBind {
  FakeBind* next;
  uint16_t count;
  kel_object values[3];
};
const kel_object* rhs_values(const FakeBind* b) { return b->values; }

// The fact base's walk, as the fact base installs it.
void mark_fact_base() {
  for (int i = 0; i < kFactBuckets; ++i)
    for (FACT* f = FACT_HASH_TABLE[i]; f != nullptr; f = fact_next(f)) mark_list(f->instantiations);
  facts_retracted_count = 0;
}

FakeBind* fake_chain = nullptr;
void mark_fake_facts() { mark_list(fake_chain); }

class GcTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    saved_hooks_ = gc_hooks;
  }
  void TearDown() override {
    gc_hooks = saved_hooks_;
    SessionTest::TearDown();
  }
  GcHooks saved_hooks_;
};

TEST_F(GcTest, ValuesHeldByAGlobalLiveAndDieWhenItChanges) {
  eval("(defglobal ?*gc-a* = 0)");
  eval("(defglobal ?*gc-b* = 0)");
  eval("(defglobal ?*gc-c* = 0)");
  eval("(bind ?*gc-a* (string-append \"gc-\" \"held\"))");
  eval("(bind ?*gc-b* (string-to-symbol \"gc lower Sym\"))");
  eval("(bind ?*gc-c* (create$ 1 (string-append \"gc-\" \"in-seq\") (+ 123450 6)))");
  eval("(string-append \"gc-\" \"dropped\")");
  kel_object held = lookup_string("gc-held");
  ASSERT_NE(held, nullptr);
  EXPECT_FALSE(kel_permanent(held));
  ASSERT_NE(lookup_string("gc-dropped"), nullptr);

  collect_garbage();
  EXPECT_EQ(lookup_string("gc-held"), held);
  EXPECT_EQ(global_value("*GC-A*"), held);
  kel_object sym = find_symbol("gc lower Sym");
  ASSERT_NE(sym, nullptr);
  EXPECT_FALSE(kel_permanent(sym));
  // Only the interned sequence holds these two.
  EXPECT_NE(lookup_string("gc-in-seq"), nullptr);
  EXPECT_NE(lookup_integer(123456), nullptr);
  EXPECT_EQ(lookup_string("gc-dropped"), nullptr);

  eval("(bind ?*gc-a* 0)");
  int32_t before = new_temporary_atoms;
  collect_garbage();
  EXPECT_EQ(lookup_string("gc-held"), nullptr);
  EXPECT_LT(surviving_temporary_atoms, before);
  EXPECT_EQ(new_temporary_atoms, 0);
  EXPECT_EQ(find_symbol("gc lower Sym"), sym);
}

TEST_F(GcTest, PermanentAtomsAreNeverFreedAndNoMarkIsLeft) {
  std::vector<kel_object> permanent;
  for (kel_object c : all_atoms())
    if (kel_permanent(c)) permanent.push_back(c);
  eval("(progn (bind ?x 0) (while (< ?x 300) do (bind ?x (+ ?x 1)) (* ?x 0.25) (sprintf \"p%d\" ?x)))");
  collect_garbage();
  collect_garbage();
  std::unordered_set<kel_object> after;
  for (kel_object c : all_atoms()) {
    after.insert(c);
    EXPECT_EQ(c->header & kMarkBit, 0) << "a mark outlived the collection";
  }
  for (kel_object c : permanent) EXPECT_TRUE(after.count(c)) << "a permanent atom was freed";
  for (int32_t i = kFirstPermanentInteger; i <= kLastPermanentInteger; ++i) {
    kel_object v = lookup_integer(i);
    ASSERT_NE(v, nullptr) << i;
    EXPECT_TRUE(kel_permanent(v));
  }
  EXPECT_EQ(find_symbol("NIL"), NIL_SYMBOL);
  EXPECT_EQ(find_symbol("T"), T_SYMBOL);
  EXPECT_EQ(find_symbol("STACK-OVERFLOW"), STACK_OVERFLOW_SYMBOL);
}

TEST_F(GcTest, StackCellsKeepOnlyAtomsTheLookupFindsAgain) {
  kel_object held_int = temporary([] { return intern_integer(777001); });
  kel_object held_float = temporary([] { return intern_float(0.123456789); });
  kel_object held_text = temporary([] { return a_kel_string("gc-stack-held"); });
  kel_object held_sym = temporary([] { return a_string_to_symbol("gc-stack-sym"); });
  kel_object held_ptr = temporary([] { return intern_external_pointer(reinterpret_cast<void*>(0x5150)); });
  kel_object dropped = temporary([] { return a_kel_string("gc-stack-dropped"); });
  temporary([] { return intern_float(2.5e7); });

  // A copy of the dropped cell elsewhere in an engine block: its content
  // is found in the table, but not as this cell.
  auto* copy = static_cast<KelObject*>(mem_alloc(kAtomUnits));
  std::memcpy(copy, dropped, sizeof(KelObject));
  // A cell whose text pointer leaves the engine's memory.
  static const char host_text[] = "gc-stack-held";
  auto* outside = static_cast<KelObject*>(mem_alloc(kAtomUnits));
  std::memcpy(outside, held_text, sizeof(KelObject));
  outside->u.text = host_text;
  int local = 0;
  const std::vector<VALUE_CELL> cells = {
      cell_of_object(held_int),
      cell_of_object(held_float),
      cell_of_object(held_text),
      cell_of_object(held_sym),
      cell_of_object(held_ptr),
      42,
      0xFFFFFFFFu,
      std::bit_cast<VALUE_CELL>(2.5e7),
      std::bit_cast<VALUE_CELL>(2.5e7) >> 32,
      reinterpret_cast<uintptr_t>(dropped) + 8,
      reinterpret_cast<uintptr_t>(dropped) + 1,
      reinterpret_cast<uintptr_t>(dropped->u.s),
      reinterpret_cast<uintptr_t>(copy),
      reinterpret_cast<uintptr_t>(outside),
      reinterpret_cast<uintptr_t>(&local),
      reinterpret_cast<uintptr_t>(value_stack),
      ~static_cast<VALUE_CELL>(0) - 7,
  };
  VALUE_CELL* saved_top = value_stack_top;
  ASSERT_EQ(saved_top, value_stack);
  for (size_t i = 0; i < cells.size(); ++i) value_stack[i + 1] = cells[i];
  value_stack_top = value_stack + cells.size();
  const uint16_t copy_header = copy->header;
  collect_garbage();
  value_stack_top = saved_top;

  EXPECT_EQ(lookup_integer(777001), held_int);
  EXPECT_EQ(lookup_float(0.123456789), held_float);
  EXPECT_EQ(lookup_string("gc-stack-held"), held_text);
  EXPECT_EQ(find_symbol("gc-stack-sym"), held_sym);
  EXPECT_EQ(lookup_external_pointer(reinterpret_cast<void*>(0x5150)), held_ptr);
  EXPECT_EQ(lookup_string("gc-stack-dropped"), nullptr);
  EXPECT_EQ(lookup_float(2.5e7), nullptr);
  EXPECT_EQ(copy->header, copy_header);
  EXPECT_EQ(outside->header, held_text->header);
  mem_free(copy, kAtomUnits);
  mem_free(outside, kAtomUnits);

  // Nothing on the stack any more: they go at the next collection.
  collect_garbage();
  EXPECT_EQ(lookup_integer(777001), nullptr);
  EXPECT_EQ(lookup_string("gc-stack-held"), nullptr);
}

TEST_F(GcTest, CheckedMarkingIgnoresBitsThatAreNoValue) {
  for (uintptr_t bits : {uintptr_t{0}, uintptr_t{1}, uintptr_t{8}, uintptr_t{0xDEADBEEF}, ~uintptr_t{0},
                         ~uintptr_t{0} - 23, uintptr_t{1} << 47})
    mark_atom(reinterpret_cast<const void*>(bits));
  kel_object permanent = lookup_integer(5);
  uint16_t header = permanent->header;
  mark_atom(permanent);
  EXPECT_EQ(permanent->header, header);
}

TEST_F(GcTest, EngineTablesKeepTheirTemporaryValues) {
  // A feature, an exception and the global handler made from symbols that
  // evaluation made; a registered value.
  kel_object feature = temporary([] { return a_string_to_symbol("gc-feature"); });
  add_feature(feature);
  eval("(add-exception (string-to-symbol \"gc-exception\") nil t)");
  eval("(set-global-handler (string-to-symbol \"gc-handler\"))");
  kel_object registered = temporary([] { return a_kel_string("gc-registered"); });
  register_value(registered);
  kel_object exception = find_symbol("gc-exception");
  ASSERT_NE(exception, nullptr);
  ASSERT_FALSE(kel_permanent(exception));

  collect_garbage();
  EXPECT_EQ(find_symbol("gc-feature"), feature);
  EXPECT_NE(list_member(feature_list, feature), 0);
  EXPECT_EQ(find_symbol("gc-exception"), exception);
  EXPECT_NE(find_exception(exception), nullptr);
  EXPECT_EQ(find_symbol("gc-handler"), global_handler);
  EXPECT_EQ(lookup_string("gc-registered"), registered);
  EXPECT_EQ(eval("(get-global-handler)"), "gc-handler");

  unregister_value(registered);
  global_handler = NIL_SYMBOL;
  collect_garbage();
  EXPECT_EQ(lookup_string("gc-registered"), nullptr);
  EXPECT_EQ(find_symbol("gc-handler"), nullptr);
}

TEST_F(GcTest, TheFactBaseMarksThroughItsHook) {
  static int host_record = 0;
  kel_object bound = temporary([] { return a_kel_string("gc-bound"); });
  kel_object bound2 = temporary([] { return intern_integer(880088); });
  kel_object loose = temporary([] { return a_kel_string("gc-unbound"); });
  FakeBind second{nullptr, 2, {reinterpret_cast<kel_object>(&host_record), bound2, nullptr}};
  FakeBind first{&second, 2, {nullptr, bound, nullptr}};
  fake_chain = &first;
  gc_hooks.mark_facts = mark_fake_facts;
  collect_garbage();
  EXPECT_EQ(lookup_string("gc-bound"), bound);
  EXPECT_EQ(lookup_integer(880088), bound2);
  EXPECT_EQ(lookup_string("gc-unbound"), nullptr);
  (void)loose;
  fake_chain = nullptr;
}

TEST_F(GcTest, RunCollectsBetweenFiringsAndTheRunningFormKeepsItsLocals) {
  auto saved = run_services.collect_garbage;
  if (run_services.collect_garbage == nullptr) run_services.collect_garbage = collect_garbage;
  if (gc_hooks.mark_facts == nullptr) gc_hooks.mark_facts = mark_fact_base;
  eval("(defglobal ?*gc-seen* = 0)");
  eval("(defrule gc-rule (gc-go ?x) => (bind ?*gc-seen* (string-append \"gc-\" \"fired\")))");
  eval("(assert (gc-go 1))");
  // More than 1000 temporary atoms before the first firing: RUN collects
  // while the form that called it holds ?keep on the value stack.
  std::string result = eval(
      "(progn (bind ?keep (string-append \"gc-\" \"outer\")) (bind ?i 0) "
      "(while (< ?i 1100) do (bind ?i (+ ?i 1)) (+ ?i 500000)) (run) ?keep)");
  run_services.collect_garbage = saved;
  EXPECT_EQ(result, "\"gc-outer\"");
  EXPECT_EQ(lookup_integer(500001), nullptr);
  kel_object seen = global_value("*GC-SEEN*");
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen, lookup_string("gc-fired"));
}

TEST_F(GcTest, RunCollectsPastTheThresholds) {
  int32_t saved_new = new_temporary_atoms, saved_surviving = surviving_temporary_atoms;
  int64_t saved_live = gc_live_cells;
  static int32_t retracted = 0;
  gc_hooks.facts_retracted = [] { return retracted; };
  struct Case {
    int64_t live;
    int32_t fresh, surviving, retracted;
    bool wanted;
  };
  const Case cases[] = {
      // A small live set: the thresholds as they stand.
      {0, 1000, 0, 0, false}, {0, 1001, 0, 0, true}, {0, 300, 200, 200, false}, {0, 301, 200, 200, true},
      {0, -600, 500, 5000, false}, {0, 0, 0, 5000, false}, {0, 1001, -2000, 0, true}, {2000, 1001, 0, 0, true},
      // Ten times as much alive: ten times as many new atoms, a product a
      // hundred times as large.
      {20000, 10000, 0, 0, false}, {20000, 10001, 0, 0, true}, {20000, 3000, 2000, 2000, false},
      {20000, 3001, 2000, 2000, true},
  };
  for (const Case& c : cases) {
    gc_live_cells = c.live;
    new_temporary_atoms = c.fresh;
    surviving_temporary_atoms = c.surviving;
    retracted = c.retracted;
    EXPECT_EQ(gc_wanted(), c.wanted) << c.live << " " << c.fresh << " " << c.surviving << " " << c.retracted;
  }
  new_temporary_atoms = saved_new;
  surviving_temporary_atoms = saved_surviving;
  gc_live_cells = saved_live;
}

TEST_F(GcTest, ACollectionMeasuresWhatIsAlive) {
  // Ten thousand strings held by a global's sequence: each is an atom the
  // sweep keeps and an element the sequence walk passes.
  eval("(defglobal ?*gc-many* = nil)");
  eval("(bind ?*gc-many* (for ?i from 1 to 10000 collect$ (sprintf \"many-%d\" ?i)))");
  collect_garbage();
  const int64_t with = gc_live_cells;
  EXPECT_GE(with, 20000);
  // The sequence keeps a reference of its own besides the global's.
  eval("(free$ ?*gc-many*)");
  eval("(bind ?*gc-many* nil)");
  collect_garbage();
  EXPECT_LE(gc_live_cells, with - 20000);
}

TEST_F(GcTest, AMillionTemporaryValuesLeaveTheAllocatorFlat) {
  eval("(defglobal ?*gc-k* = 0)");
  // Each round makes 1000 integers, floats, strings (two) and symbols that
  // nothing keeps, then collects.
  // The base of the round's numbers lives in a global, so that the text
  // itself carries no new constant (constants read are permanent).
  const std::string text =
      "(progn (bind ?*gc-k* (+ ?*gc-k* 1000)) (bind ?x 0) (while (< ?x 1000) do (bind ?x (+ ?x 1)) "
      "(bind ?y (+ ?x ?*gc-k*)) (* ?y 0.5) (string-to-symbol (string-append \"s\" (sprintf \"%d\" ?y)))))";
  auto round = [&](int) {
    eval(text);
    ASSERT_GE(new_temporary_atoms, 5000);
    collect_garbage();
  };
  // After the first round the global holds the constant 1000 of the text
  // (permanent); from the second on it holds a temporary integer.
  round(0);
  round(0);
  int64_t blocks0, total0, used0;
  mem_statistics(&blocks0, &total0, &used0);
  size_t atoms0 = all_atoms().size();
  constexpr int kRounds = 200;  // 5 values per step: a million in all
  for (int k = 1; k <= kRounds; ++k) round(k);
  int64_t blocks1, total1, used1;
  mem_statistics(&blocks1, &total1, &used1);
  EXPECT_EQ(blocks1, blocks0);
  EXPECT_EQ(total1, total0);
  EXPECT_EQ(used1, used0);
  EXPECT_EQ(all_atoms().size(), atoms0);
  EXPECT_EQ(lookup_integer(kRounds * 1000 + 500), nullptr);
  kel_object base = global_value("*GC-K*");  // the global's value lives
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(lookup_integer(a_integer_value(base)), base);
}

}  // namespace
