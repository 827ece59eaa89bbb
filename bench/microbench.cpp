// Micro-benchmarks of the engine's hot paths: interning, fact assertion
// through the pattern network, a join with many partial matches, removal
// from a join without shared variables, agenda insertion and the
// interpreter's call path. Run build-*/bin/telvor_microbench (Release build
// for figures worth comparing).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ex.h"
#include "core/io.h"
#include "core/kelobj.h"
#include "core/loop.h"
#include "core/mem.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "library/genui.h"
#include "platform/win/msgbox.h"
#include "system/system.h"

namespace {

// One engine for the program; its console output is captured and dropped.
void start_once() {
  if (mem_initialized()) return;
  win::set_message_box_responder([](const win::MessageBoxCall& call) { return win::default_button(call.style); });
  install_library_ui_hooks();
  start_engine(nullptr, [] { set_console_mode(1); }, nullptr);
}

// Evaluates a text as typed into the command window; an error that reaches
// the top level stops the benchmark.
bool run_text(benchmark::State& state, const std::string& text) {
  RestartFrame frame(DEFAULT_ERROR_SYMBOL, "bench", 0);
  try {
    eval_string(text.c_str());
  } catch (const RestartThrow& t) {
    if (!frame.owns(t)) throw;
    frame.restore();
    state.SkipWithError(("error in: " + text).c_str());
    return false;
  }
  return true;
}

// A fresh engine with the given constructs.
bool fresh(benchmark::State& state, const std::vector<std::string>& texts) {
  start_once();
  if (!run_text(state, "(CLEAR)")) return false;
  for (const auto& t : texts)
    if (!run_text(state, t)) return false;
  return true;
}

// Looking up existing symbols among many interned ones.
void BM_InternSymbol(benchmark::State& state) {
  start_once();
  CapturedConsole console;
  std::vector<std::string> names;
  for (int i = 0; i < state.range(0); ++i) names.push_back("SYM-" + std::to_string(i));
  for (const auto& n : names) a_kel_symbol(n.c_str());
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a_kel_symbol(names[i].c_str()));
    if (++i == names.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InternSymbol)->Arg(1000)->Arg(20000);

// Looking up existing three-element sequences (the shape of a fact) among
// many: every fact asserted interns one.
void BM_InternSequence(benchmark::State& state) {
  start_once();
  CapturedConsole console;
  kel_object head = a_kel_symbol("ANCESTOR");
  const int n = static_cast<int>(state.range(0));
  for (int i = 0; i < n; ++i) {
    kel_object e[] = {head, intern_integer(i / 100), intern_integer(i % 100)};
    intern_sequence(e, 3);
  }
  int i = 0;
  for (auto _ : state) {
    kel_object e[] = {head, intern_integer(i / 100), intern_integer(i % 100)};
    benchmark::DoNotOptimize(intern_sequence(e, 3));
    if (++i == n) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InternSequence)->Arg(1000)->Arg(100000);

// Asserting and retracting facts that pass a two-pattern rule's joins (each
// item finds its group): 1000 facts in and out per iteration.
void BM_AssertThroughNetwork(benchmark::State& state) {
  CapturedConsole console;
  if (!fresh(state, {"(DEFRULE grouped (item ?i ?g) (group ?g) =>)",
                     "(FOR ?g FROM 0 TO 9 DO (ASSERT (group ?g)))"}))
    return;
  for (auto _ : state) {
    if (!run_text(state, "(FOR ?i FROM 1 TO 1000 DO (ASSERT (item ?i = (MOD ?i 10))))")) return;
    if (!run_text(state, "(QUERY ?f <- (item ? ?) => (RETRACT ?f))")) return;
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_AssertThroughNetwork)->Unit(benchmark::kMillisecond);

// One fact on the right of a join whose left memory holds many partial
// matches: asserting it makes (and retracting it removes) every pair.
void BM_JoinManyPartialMatches(benchmark::State& state) {
  CapturedConsole console;
  const auto n = std::to_string(state.range(0));
  if (!fresh(state, {"(DEFRULE pairs (left ?i ?k) (right ?k) =>)",
                     "(FOR ?i FROM 1 TO " + n + " DO (ASSERT (left ?i 1)))"}))
    return;
  for (auto _ : state) {
    if (!run_text(state, "(ASSERT (right 1))")) return;
    if (!run_text(state, "(QUERY ?f <- (right ?) => (RETRACT ?f))")) return;
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_JoinManyPartialMatches)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// n items asserted, then retracted, each iteration, under the given rules.
void assert_and_retract_items(benchmark::State& state, const std::vector<std::string>& rules) {
  CapturedConsole console;
  const auto n = std::to_string(state.range(0));
  if (!fresh(state, rules)) return;
  for (auto _ : state) {
    if (!run_text(state, "(FOR ?i FROM 1 TO " + n + " DO (ASSERT (item ?i)))")) return;
    if (!run_text(state, "(QUERY ?f <- (item ?) => (RETRACT ?f))")) return;
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Retraction from a join whose patterns share no variable (a memory-slot
// join): each of n facts leaves a right memory of n, one after another.
void BM_RetractFromUnsharedJoin(benchmark::State& state) {
  assert_and_retract_items(state, {"(DEFRULE staged (stage ?s) (item ?i) =>)", "(ASSERT (stage 1))"});
}
BENCHMARK(BM_RetractFromUnsharedJoin)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Activations of three saliences on a long agenda: the low ones do not walk
// past the others.
void BM_AgendaInsertion(benchmark::State& state) {
  assert_and_retract_items(state, {"(DEFRULE high (DECLARE (SALIENCE 10)) (item ?i) =>)", "(DEFRULE mid (item ?i) =>)",
                                   "(DEFRULE low (DECLARE (SALIENCE -10)) (item ?i) =>)"});
}
BENCHMARK(BM_AgendaInsertion)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The interpreter's call path: a KEL function called 10000 times from a loop.
void BM_KelFunctionCalls(benchmark::State& state) {
  CapturedConsole console;
  if (!fresh(state, {"(DEF-KEL-FUN bench-add (?x ?y) (+ ?x ?y))", "(DEFGLOBAL ?*acc* = 0)"})) return;
  for (auto _ : state)
    if (!run_text(state, "(FOR ?i FROM 1 TO 10000 DO (BIND ?*acc* (bench-add ?i 1)))")) return;
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_KelFunctionCalls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
