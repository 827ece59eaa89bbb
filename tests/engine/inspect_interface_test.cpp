// The inspection interface as a host program uses it: functions, global
// variables, facts groups, relations, facts, rule sets, rules, activations
// and instantiations defined through KEL text and enumerated through the
// host callbacks (with the early stop of a callback that returns 0), and
// the trace and debug marks set and cleared.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/ex.h"
#include "core/funs.h"
#include "core/globvar.h"
#include "core/kelobjut.h"
#include "core/sysdata.h"
#include "core/uihooks.h"
#include "engine/db.h"
#include "engine/fpat.h"
#include "engine/inspect.h"
#include "engine/pm.h"
#include "engine/run.h"
#include "run_fixture_test.h"

namespace {

// What the callbacks saw, and after how many calls they answer 0.
struct Recorder {
  std::vector<std::string> seen;
  int stop_after = -1;  // -1: never stop
  int32_t next(const std::string& item) {
    // The item is stored before the stop test, so the call that answers 0 is in the list as well:
    // stop_after = 1 leaves one item.
    seen.push_back(item);
    return stop_after >= 0 && static_cast<int>(seen.size()) >= stop_after ? 0 : 1;
  }
};
// Callbacks without an InspectArgument have no other way to their Recorder. The fixture points
// this at its own member before a test and clears it afterwards.
Recorder* recorder = nullptr;

std::string text_of(kel_object v) {
  // A missing value is an ordinary case here: a facts group without documentation is recorded as
  // "SECOND <null>".
  if (v == nullptr) return "<null>";
  char buffer[256];
  print_form(v, 1, buffer, sizeof buffer);
  return buffer;
}

// The argument carries the address of a Recorder, and arg below is the reverse cast. The Recorder
// has to live until the enumeration returns.
Recorder& of(InspectArgument a) { return *reinterpret_cast<Recorder*>(a); }
InspectArgument arg(Recorder& r) { return reinterpret_cast<InspectArgument>(&r); }

int32_t record_name(kel_object name, InspectArgument a) { return of(a).next(text_of(name)); }
int32_t record_symbol(kel_object symbol) { return recorder->next(text_of(symbol)); }
int32_t record_fact(FACT* fact) { return recorder->next(text_of(fact->proposition)); }
int32_t record_activation(ACTIVATION* a) {
  return recorder->next(text_of(a->rule->name) + " " + std::to_string(a->salience));
}
int32_t record_instantiation(RHS_BIND* b) {
  // An instantiation may be a fact or another value. The prefix keeps them apart, as in "fact
  // (COLOR RED)".
  kel_object data = INSTANTIATION_DATA(b);
  return recorder->next(is_fact(data) ? "fact " + text_of(object_fact(data)->proposition) : text_of(data));
}
int32_t record_parameter(kel_object function, kel_object name, kel_object type, int32_t zero, int32_t optional,
                         int32_t rest, InspectArgument a) {
  // The three flags are written as digits without spaces, in the order zero, optional, rest, so a
  // test can compare the last three characters: "001" is a rest parameter.
  return of(a).next(text_of(function) + " " + text_of(name) + " " + text_of(type) + " " + std::to_string(zero) +
                    std::to_string(optional) + std::to_string(rest));
}
int32_t record_global(kel_object name, const char* print, kel_object value, int32_t defined, int32_t reset,
                      InspectArgument a) {
  // The print text may be null and is then recorded as "-". The item ends with the value and the
  // two flags, so a variable of value 2 that is defined and has reset code ends in "2 11".
  return of(a).next(text_of(name) + " " + (print != nullptr ? print : "-") + " " + text_of(value) + " " +
                    std::to_string(defined) + std::to_string(reset));
}
int32_t record_group(kel_object name, kel_object documentation, InspectArgument a) {
  return of(a).next(text_of(name) + " " + text_of(documentation));
}
int32_t record_value(kel_object value, InspectArgument a) { return of(a).next(text_of(value)); }

class InspectTest : public run_test::RunEngineTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first. Messages are switched on for each test because the flag is
    // global and one test turns it off.
    RunEngineTest::SetUp();
    print_messages = 1;
    recorder = &shared;
    shared = Recorder{};
  }
  void TearDown() override {
    // The pointer must not outlive shared, which goes away with the fixture object. The trace
    // flags are global too and would carry over into the next test.
    recorder = nullptr;
    trace_facts = trace_rules = trace_activations = 0;
  }

  // Runs host code under a top-level frame with the warnings collected;
  // ok tells whether it ended without an error.
  template <class F>
  std::string host(F&& step, bool* ok = nullptr) {
    STREAM* out = open_string_stream(nullptr, "w");
    // The stream cell is global, so its old value is put back after the step whether the step
    // finished or failed. Without that, later warnings would go to a closed stream.
    kel_object saved = *standard_error_cell;
    *standard_error_cell = stream_value(out);
    // An error inside the step ends it here and comes back as false, so a test can go on and check
    // the message.
    bool finished = top_level(step);
    *standard_error_cell = saved;
    if (ok != nullptr) *ok = finished;
    const char* text = string_stream_text(out);
    // Copied before the stream is closed, so the result does not depend on the stream's buffer.
    std::string result = text != nullptr ? text : "";
    close_stream(out);
    return result;
  }

  static kel_object sym(const char* text) { return a_kel_symbol(text); }

  // Filled by the callbacks that take no argument. It keeps its items between enumerations, so
  // tests assign a fresh Recorder before they count again.
  Recorder shared;
};

// ---------------------------------------------------------------- functions

TEST_F(InspectTest, FunctionsEnumerateVisibleRecordsThenIterators) {
  run("(def-kel-fun my-fn (?a ?b) (+ ?a ?b))");
  // The expected numbers are counted straight from the hash table and the iterator list, so the
  // test holds however many built-ins there are.
  int32_t internal = 0, visible = 0, iterators = 0;
  for (int i = 0; i < kFunctionBuckets; ++i)
    for (FCALL* f = FUNCTION_HASH_TABLE[i]; f != nullptr; f = next_in_bucket(f)) ++((f->flags & kFnInternal) ? internal : visible);
  for (ITERATOR_DEF* it = iterator_list; it != nullptr; it = it->next) ++iterators;
  // Without at least one internal record the check that such records are left out would prove
  // nothing.
  ASSERT_GT(internal, 0);
  ASSERT_GT(iterators, 0);

  // A null callback only counts: no :INTERNAL record, every iterator.
  EXPECT_EQ(for_functions(nullptr, 0), visible + iterators);

  Recorder all;
  EXPECT_EQ(for_functions(record_name, arg(all)), visible + iterators);
  EXPECT_EQ(std::count(all.seen.begin(), all.seen.end(), "MY-FN"), 1);
  EXPECT_EQ(std::count(all.seen.begin(), all.seen.end(), "# constant #"), 0) << "internal names are left out";
  // The iterators come last, in list order.
  EXPECT_EQ(all.seen[static_cast<size_t>(visible)], text_of(iterator_list->name));

  Recorder first;
  first.stop_after = 1;
  // The call that stops the enumeration is counted, so the result is 1 and not 0.
  EXPECT_EQ(for_functions(record_name, arg(first)), 1);
  EXPECT_EQ(first.seen.size(), 1u);
}

TEST_F(InspectTest, FunctionArgumentsOfFunctionsAndIterators) {
  run("(def-kel-fun my-fn (?a ?b) (+ ?a ?b))");
  Recorder params;
  EXPECT_EQ(for_function_arguments(sym("MY-FN"), 12345, record_parameter, arg(params)), 2);
  ASSERT_EQ(params.seen.size(), 2u);
  EXPECT_EQ(params.seen[0].substr(0, 6), "MY-FN ");
  // A plain parameter has the type :KEL-OBJECT and none of the three flags set.
  EXPECT_NE(params.seen[0].find(":KEL-OBJECT 000"), std::string::npos) << params.seen[0];

  // Optional and rest flags: FORMAT-like built-ins with defaults.
  FCALL* synopsis = find_function(sym("PRINTOUT"));
  ASSERT_NE(synopsis, nullptr);
  Recorder printout;
  for_function_arguments(sym("PRINTOUT"), 0, record_parameter, arg(printout));
  ASSERT_FALSE(printout.seen.empty());
  // The last parameter of PRINTOUT takes the rest of the arguments, so its item ends in 001.
  EXPECT_EQ(printout.seen.back().substr(printout.seen.back().size() - 3), "001") << printout.seen.back();

  // An iterator: its init function's parameters under the iterator's name.
  ITERATOR_DEF* it = iterator_list;
  FCALL* init = find_function(it->init_function);
  ASSERT_NE(init, nullptr);
  // Counted from the init function's own parameter list, since the first iterator in the list may
  // have any number of them.
  int32_t expected = 0;
  for (ARG_SPEC* p = init->parameters; p != nullptr; p = p->next) ++expected;
  Recorder iterator;
  EXPECT_EQ(for_function_arguments(it->name, 0, record_parameter, arg(iterator)), expected);
  // A search from position 0 backwards can match only at the start, so this is a prefix test: the
  // reported name is the iterator's, not that of its init function.
  for (const std::string& s : iterator.seen) EXPECT_EQ(s.rfind(text_of(it->name) + " ", 0), 0u) << s;
  // A null callback counts the parameters without reporting them.
  EXPECT_EQ(for_function_arguments(it->name, 0, nullptr, 0), expected);

  // Stopping early.
  Recorder one;
  one.stop_after = 1;
  EXPECT_EQ(for_function_arguments(sym("MY-FN"), 0, record_parameter, arg(one)), 1);

  // Errors: nothing called.
  Recorder none;
  bool ok = true;
  // An unknown name and a name that is no symbol are both errors, not warnings: the step is broken
  // off and ok becomes false. The Recorder must still be empty after both.
  std::string text = host([&] { for_function_arguments(sym("NO-SUCH-FUNCTION"), 0, record_parameter, arg(none)); }, &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(text.find("FOR_FUNCTION_ARGUMENTS received an unknown function."), std::string::npos) << text;
  text = host([&] { for_function_arguments(intern_integer(3), 0, record_parameter, arg(none)); }, &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(text.find("FOR_FUNCTION_ARGUMENTS expected a symbol for the function name."), std::string::npos);
  EXPECT_TRUE(none.seen.empty());
}

TEST_F(InspectTest, FunctionTypeClassifiesAndDescribes) {
  run("(def-kel-fun my-fn (?a) ?a)");
  auto kw = [](const char* t) { return intern_system_data(t, 1); };
  kel_object fn = sym("MY-FN");
  // With NIL or T as the descriptor the answer is a classifying keyword, here :SYSTEM and
  // :KEL-FUN. A keyword that names a kind asks a yes or no question instead, answered with T or
  // NIL.
  EXPECT_EQ(function_type(sym("+"), NIL_SYMBOL), kw(":SYSTEM"));
  EXPECT_EQ(function_type(fn, T_SYMBOL), kw(":KEL-FUN"));
  EXPECT_EQ(function_type(fn, kw(":KEL-FUN")), T_SYMBOL);
  // A function defined in KEL text has no entry point name and no compiler to report, so these
  // descriptors give NIL.
  EXPECT_EQ(function_type(fn, KW_EPNAME), NIL_SYMBOL);
  EXPECT_EQ(function_type(fn, KW_COMPILER), NIL_SYMBOL);
  EXPECT_EQ(function_type(fn, kw(":C-FUN")), NIL_SYMBOL);
  // A function value is accepted as well as its name.
  EXPECT_EQ(function_type(fcall_value(find_function(sym("+"))), kw(":SYSTEM-FUN")), T_SYMBOL);
  EXPECT_EQ(function_type(sym("+"), kw(":C-FUN")), T_SYMBOL);
  EXPECT_EQ(function_type(sym("IF"), kw(":SYSTEM-MACRO")), T_SYMBOL);
  EXPECT_EQ(function_type(sym("IF"), KW_EPNAME), NIL_SYMBOL);
  // This descriptor answers with a string value, and text_of prints a string with its quotes,
  // hence the inner quotes in the expected text.
  EXPECT_EQ(text_of(function_type(sym("SYSTEM-SYNOPSIS"), KW_EPNAME)), "\"a_system_synopsis\"");
  EXPECT_EQ(function_type(sym("SYSTEM-SYNOPSIS"), KW_COMPILER), KW_MSC);
  EXPECT_EQ(function_type(sym("SYSTEM-SYNOPSIS"), KW_RETURNS), KW_VOID);
  EXPECT_EQ(function_type(sym("SYSTEM-SYNOPSIS"), KW_USER_INTERFACE), T_SYMBOL);
  EXPECT_EQ(function_type(sym("SYSTEM-SYNOPSIS"), KW_BROWSE), T_SYMBOL);
  EXPECT_EQ(function_type(sym("SYSTEM-SYNOPSIS"), KW_DUAL), NIL_SYMBOL);
  EXPECT_EQ(function_type(sym("SYSTEM-SYNOPSIS"), kw(":MODULE")), NIL_SYMBOL);
  // The iterator mark: only when the name named an iterator.
  EXPECT_EQ(function_type(iterator_list->name, kw(":ITERATOR")), T_SYMBOL);
  // An ordinary function answers NIL to the same question, which shows that the mark comes from
  // how the name was found.
  EXPECT_EQ(function_type(sym("+"), kw(":ITERATOR")), NIL_SYMBOL);

  // Each row has one bad argument, so the message tells which check refused the call. A null
  // function and a number get the same message; the last row pairs a valid function with a keyword
  // that is no descriptor.
  struct Case {
    kel_object function, descriptor;
    const char* message;
  } errors[] = {
      {intern_integer(1), NIL_SYMBOL, "FUNCTION_TYPE expected a symbol or a function object."},
      {nullptr, NIL_SYMBOL, "FUNCTION_TYPE expected a symbol or a function object."},
      {fn, intern_integer(1), "FUNCTION_TYPE expected a symbol for the type descriptor."},
      {sym("NO-SUCH-FUNCTION"), NIL_SYMBOL, "FUNCTION_TYPE expected a valid function."},
      {fn, kw(":NO-SUCH-DESCRIPTOR"), "FUNCTION_TYPE received an unknown type descriptor."},
  };
  for (const Case& c : errors) {
    bool ok = true;
    std::string text = host([&] { function_type(c.function, c.descriptor); }, &ok);
    EXPECT_FALSE(ok) << c.message;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
}

TEST_F(InspectTest, FunctionDebugMark) {
  run("(def-kel-fun my-fn (?a) ?a)");
  FCALL* f = find_function(sym("MY-FN"));
  debug_function(sym("MY-FN"), 1);
  // The mark is a bit in the header of the function's cell. It is set here through the name and
  // cleared below through the function value, so both reach the same record.
  EXPECT_TRUE(f->cell.header & kFnDebugMark);
  debug_function(fcall_value(f), 0);
  EXPECT_FALSE(f->cell.header & kFnDebugMark);
  // Only bit 0 of the flag counts.
  debug_function(sym("MY-FN"), 2);
  EXPECT_FALSE(f->cell.header & kFnDebugMark);

  FCALL* special = find_function(sym("IF"));
  // The whole header is saved, not just the mark, so the check below shows that a refused call
  // changes none of its bits.
  uint16_t before = special->cell.header;
  EXPECT_EQ(host([&] { debug_function(sym("IF"), 1); }), ";;; WARNING: DEBUG_FUNCTION can't debug system-defined macros.\n");
  EXPECT_EQ(special->cell.header, before);
  EXPECT_EQ(host([&] { debug_function(sym("NO-SUCH-FUNCTION"), 1); }),
            ";;; WARNING: DEBUG_FUNCTION received a nonexistent function argument.\n");
  EXPECT_EQ(host([&] { debug_function(intern_integer(4), 1); }),
            ";;; WARNING: DEBUG_FUNCTION received an incorrect function argument.\n");
  EXPECT_EQ(host([&] { debug_function(nullptr, 1); }),
            ";;; WARNING: DEBUG_FUNCTION received an incorrect function argument.\n");
  // Warnings follow SET-PRINT-MESSAGES.
  print_messages = 0;
  // The same call gave a warning just above; with messages off it is refused silently.
  EXPECT_EQ(host([&] { debug_function(nullptr, 1); }), "");
}

// ---------------------------------------------------------------- globals and facts groups

TEST_F(InspectTest, GlobalVariablesStreamVariablesFirst) {
  run("(defglobal ?*alpha* = 1 ?*beta* = (+ 1 1) :reset)");
  Recorder all;
  int32_t streams = 0;
  // The stream variables are counted from their own list. The two variables defined above are not
  // in it and come after it, which makes 5 + 2 = 7 calls.
  for (GLOBAL_VAR* g = stream_variable_list; g != nullptr; g = next_global_in_bucket(g)) ++streams;
  ASSERT_EQ(streams, 5);
  EXPECT_EQ(for_global_variables(record_global, arg(all)), streams + 2);
  ASSERT_EQ(all.seen.size(), 7u);
  // The last two characters are the defined and reset flags, and both are 0 for a stream variable.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(all.seen[static_cast<size_t>(i)].substr(all.seen[static_cast<size_t>(i)].size() - 2), "00");
  std::vector<std::string> defined(all.seen.begin() + 5, all.seen.end());
  // The test does not rely on the order in which the defined variables arrive, so they are sorted
  // by name first.
  std::sort(defined.begin(), defined.end());
  EXPECT_EQ(defined[0].substr(0, 8), "*ALPHA* ");
  // Value 1, defined, no reset code. *BETA* below ends in "2 11": its expression (+ 1 1) has been
  // evaluated to 2 and was given with :RESET.
  EXPECT_EQ(defined[0].substr(defined[0].size() - 4), "1 10");
  EXPECT_EQ(defined[1].substr(0, 7), "*BETA* ");
  EXPECT_EQ(defined[1].substr(defined[1].size() - 4), "2 11");
  EXPECT_EQ(for_global_variables(nullptr, 0), 7);

  Recorder six;
  // Six lies one past the stream variables, so the stop falls among the defined ones and the count
  // still includes the first part.
  six.stop_after = 6;
  EXPECT_EQ(for_global_variables(record_global, arg(six)), 6);
}

TEST_F(InspectTest, FactsGroupsWithoutTheInitialGroup) {
  EXPECT_EQ(for_deffacts(nullptr, 0), 0) << "after CLEAR only the internal group is left";
  run("(deffacts second (c 3))");
  run("(defglobal ?*g* = 5)");
  run("(deffacts first \"Two facts.\" (a 1) (b ?*g*))");
  Recorder groups;
  EXPECT_EQ(for_deffacts(record_group, arg(groups)), 2);
  // FIRST is reported before SECOND although it was defined after it.
  EXPECT_EQ(groups.seen, (std::vector<std::string>{"FIRST \"Two facts.\"", "SECOND <null>"}));
  Recorder one;
  one.stop_after = 1;
  EXPECT_EQ(for_deffacts(record_group, arg(one)), 1);

  Recorder facts;
  EXPECT_EQ(for_sequences_of_deffacts(sym("FIRST"), record_value, arg(facts)), 2);
  ASSERT_EQ(facts.seen.size(), 2u);
  // The text is compared for the constant fact; the one with the global variable is covered by the
  // count of 2 alone.
  EXPECT_EQ(facts.seen[0], "(A 1)");
  EXPECT_EQ(for_sequences_of_deffacts(sym("SECOND"), nullptr, 0), 1);

  bool ok = true;
  std::string text = host([&] { for_sequences_of_deffacts(sym("THIRD"), record_value, arg(facts)); }, &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(text.find("FOR_SEQUENCES_OF_DEFFACTS couldn't find the DEFFACTS THIRD."), std::string::npos) << text;

  run("(clear)");
  EXPECT_EQ(for_deffacts(record_group, arg(groups)), 0);
}

// ---------------------------------------------------------------- relations, rules, activations

class InspectRulesTest : public InspectTest {
 protected:
  void SetUp() override {
    InspectTest::SetUp();
    // The shared value RED joins COLOR and SIZE, so FIRST-RULE matches once. SECOND-RULE has two
    // disjuncts, each matched by one fact, and OTHER-RULE matches the SIZE fact, which gives four
    // activations. LOOSE matches no pattern, and the last fact begins with a number. The counts in
    // the tests below rest on this set, so a new rule or fact here changes them.
    run({"(defrule first-rule (color ?x) (size ?x) => (printout t ?x))",
         "(defrule second-rule (or (color ?c) (shape ?s)) =>)", "(defrule other-rule (declare (ruleset extra)) (size ?z) =>)",
         "(reset)", "(assert (color red))", "(assert (size red))", "(assert (shape round))", "(assert (loose end))",
         "(assert (42 x))"});
  }
};

TEST_F(InspectRulesTest, RelationsInOrderedSetOrder) {
  std::vector<std::string> expected;
  LIST_CELL* sorted = nullptr;
  // The expected order is built with insert_sorted instead of being written out, so the test makes
  // no assumption about how symbols compare.
  for (const char* name : {"COLOR", "SIZE", "SHAPE", "LOOSE"}) sorted = insert_sorted(sorted, sym(name));
  for (LIST_CELL* c = sorted; c != nullptr; c = c->next) expected.push_back(text_of(c->value));
  free_list_cells(sorted);
  // INITIAL-FACT is left out (no pattern is keyed by it), and so is the
  // non-symbolic first element.
  EXPECT_EQ(for_relations(record_symbol), 4);
  EXPECT_EQ(shared.seen, expected);
  // LOOSE is a relation through its fact alone, yet its symbol is permanent like one that a
  // pattern uses.
  EXPECT_TRUE(kel_permanent(sym("LOOSE")));

  shared = Recorder{};
  shared.stop_after = 1;
  EXPECT_EQ(for_relations(record_symbol), 1);
  // The count is checked inside the step and the warning outside it, so one call covers both.
  EXPECT_EQ(host([&] { EXPECT_EQ(for_relations(nullptr), 0); }), ";;; WARNING: FOR_RELATIONS received no callback.\n");
}

TEST_F(InspectRulesTest, FactsOfARelation) {
  EXPECT_EQ(for_facts_with_relation(record_fact, sym("COLOR")), 1);
  EXPECT_EQ(shared.seen, std::vector<std::string>{"(COLOR RED)"});
  // A symbol without facts simply gives 0. The number below gives 0 too, but with a warning,
  // although a fact beginning with 42 exists.
  EXPECT_EQ(for_facts_with_relation(record_fact, sym("NOTHING")), 0);
  EXPECT_EQ(host([&] { EXPECT_EQ(for_facts_with_relation(record_fact, intern_integer(42)), 0); }),
            ";;; WARNING: Non-symbolic relation passed to for_facts_with_relation\n");
}

TEST_F(InspectRulesTest, RuleSetsAndRules) {
  Recorder sets;
  EXPECT_EQ(for_rulesets(record_name, arg(sets)), 2);
  EXPECT_EQ(sets.seen, (std::vector<std::string>{":DEFAULT", "EXTRA"}));

  // A rule of two disjuncts: once in for_rules, twice in its rule set.
  EXPECT_EQ(for_rules(record_symbol), 3);
  EXPECT_EQ(shared.seen, (std::vector<std::string>{"FIRST-RULE", "SECOND-RULE", "OTHER-RULE"}));
  Recorder in_default;
  // Here the records of the rule set are walked, and a disjunct has a record of its own, so
  // SECOND-RULE appears twice and the count is 3 for two rules.
  EXPECT_EQ(for_rules_of_ruleset(DEFAULT_RULESET_SYMBOL, record_name, arg(in_default)), 3);
  EXPECT_EQ(in_default.seen, (std::vector<std::string>{"FIRST-RULE", "SECOND-RULE", "SECOND-RULE"}));
  EXPECT_EQ(for_rules_of_ruleset(sym("EXTRA"), nullptr, 0), 1);

  shared = Recorder{};
  shared.stop_after = 1;
  EXPECT_EQ(for_rules(record_symbol), 1);

  // A rule set that does not exist is a warning and a count of 0, while the null name below is an
  // error that breaks the step off.
  EXPECT_EQ(host([&] { EXPECT_EQ(for_rules_of_ruleset(sym("MISSING"), record_name, arg(in_default)), 0); }),
            ";;; WARNING: FOR_RULES_OF_RULESET couldn't find the ruleset MISSING.\n");
  bool ok = true;
  std::string text = host([&] { for_rules_of_ruleset(nullptr, record_name, arg(in_default)); }, &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(text.find("FOR_RULES_OF_RULESET received an invalid rule set name."), std::string::npos) << text;

  EXPECT_EQ(RULESET_OF_RULE(sym("OTHER-RULE")), sym("EXTRA"));
  EXPECT_EQ(RULESET_OF_RULE(sym("SECOND-RULE")), DEFAULT_RULESET_SYMBOL);
  // For an unknown rule the function warns and returns NIL, so the step still finishes.
  EXPECT_EQ(host([&] { EXPECT_EQ(RULESET_OF_RULE(sym("NO-RULE")), NIL_SYMBOL); }),
            ";;; WARNING: Rule NO-RULE not found in function RULESET_OF_RULE.\n");
}

TEST_F(InspectRulesTest, RulesOfARelation) {
  // COLOR feeds FIRST-RULE and disjunct 1 of SECOND-RULE; SIZE feeds
  // FIRST-RULE (through its second pattern) and OTHER-RULE.
  EXPECT_EQ(for_rules_of_relation(record_symbol, sym("COLOR")), 2);
  // Copied and sorted because only the set of rules matters here, not the order of the calls.
  std::vector<std::string> seen = shared.seen;
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"FIRST-RULE", "SECOND-RULE"}));
  shared = Recorder{};
  EXPECT_EQ(for_rules_of_relation(record_symbol, sym("SIZE")), 2);
  seen = shared.seen;
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"FIRST-RULE", "OTHER-RULE"}));

  // A callback that stops at once: the count of nonzero results, 0.
  shared = Recorder{};
  shared.stop_after = 1;
  // The count differs from that of for_rules: the call that answers 0 is not included, so the
  // result is 0 while one item was recorded.
  EXPECT_EQ(for_rules_of_relation(record_symbol, sym("COLOR")), 0);
  EXPECT_EQ(shared.seen.size(), 1u);
  EXPECT_EQ(for_rules_of_relation(record_symbol, sym("LOOSE")), 0) << "keys no pattern";
  EXPECT_EQ(for_rules_of_relation(record_symbol, intern_integer(1)), 0);
}

TEST_F(InspectRulesTest, ActivationsAndInstantiations) {
  // FIRST-RULE (COLOR RED)(SIZE RED), SECOND-RULE twice, OTHER-RULE in EXTRA.
  EXPECT_EQ(for_activations(record_activation), 4);
  // The activations have equal salience, and the test leaves open how they are ordered among
  // themselves, so the items are sorted.
  std::vector<std::string> seen = shared.seen;
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"FIRST-RULE 0", "OTHER-RULE 0", "SECOND-RULE 0", "SECOND-RULE 0"}));
  shared = Recorder{};
  EXPECT_EQ(for_activations_of_rule(record_activation, sym("SECOND-RULE")), 2);

  // A disabled rule set's activations are left out.
  run("(disable-ruleset extra)");
  shared = Recorder{};
  EXPECT_EQ(for_activations(record_activation), 3);
  // The rule still has its match, but the disabled rule set hides it from the enumeration by rule
  // as well.
  EXPECT_EQ(for_activations_of_rule(record_activation, sym("OTHER-RULE")), 0);
  run("(enable-ruleset extra)");

  shared = Recorder{};
  shared.stop_after = 1;
  EXPECT_EQ(for_activations(record_activation), 1);

  // The instantiations of FIRST-RULE's match, from the top.
  ACTIVATION* first = nullptr;
  // The agenda is searched by rule name because the position of this activation among equal
  // saliences is not fixed by the test.
  for (ACTIVATION* a = agenda; a != nullptr; a = a->next)
    if (a->rule->name == sym("FIRST-RULE")) first = a;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(activation_rule(first), first->rule);
  EXPECT_EQ(activation_match(first), first->match);
  EXPECT_EQ(activation_salience(first), 0);
  // The accessors accept null: the rule is then null and the salience 0.
  EXPECT_EQ(activation_rule(nullptr), nullptr);
  EXPECT_EQ(activation_salience(nullptr), 0);
  shared = Recorder{};
  // The facts come in the order of the rule's patterns, COLOR before SIZE.
  EXPECT_EQ(for_instantiations(record_instantiation, first->match), 2);
  ASSERT_EQ(shared.seen.size(), 2u);
  EXPECT_EQ(shared.seen, (std::vector<std::string>{"fact (COLOR RED)", "fact (SIZE RED)"}));
  // Index 1 of the bindings is the second pattern, which agrees with the order of the enumeration.
  EXPECT_EQ(text_of(object_fact(INSTANTIATION_DATA(lpm_bindings(first->match)[1]))->proposition), "(SIZE RED)");
  shared = Recorder{};
  shared.stop_after = 1;
  EXPECT_EQ(for_instantiations(record_instantiation, first->match), 1);
}

TEST_F(InspectRulesTest, ActivationSalienceAndMarks) {
  // The order is noted before anything moves. The pointers stay good afterwards because a change
  // of salience relinks the same records instead of making new ones.
  std::vector<ACTIVATION*> order;
  for (ACTIVATION* a = agenda; a != nullptr; a = a->next) order.push_back(a);
  ASSERT_EQ(order.size(), 4u);
  // To the salience of the others: it goes first among them.
  ACTIVATION* last = order.back();
  change_activation_salience(last, 0);
  EXPECT_EQ(agenda, last);
  EXPECT_EQ(last->previous, nullptr);
  // The former head must point back to the new one. Both directions of the list are checked after
  // each move, as a wrong back link would not show when walking forward.
  EXPECT_EQ(last->next, order[0]);
  EXPECT_EQ(order[0]->previous, last);
  // Below every other: at the end, linked both ways.
  change_activation_salience(last, -5);
  EXPECT_EQ(agenda, order[0]);
  EXPECT_EQ(order[2]->next, last);
  EXPECT_EQ(last->previous, order[2]);
  EXPECT_EQ(last->next, nullptr);
  // Between two.
  change_activation_salience(order[1], -2);
  // After the step above the agenda is order[0], order[2], order[1], last. Taking order[0] to -3
  // puts it between -2 and -5, which leaves order[2], order[1], order[0], last with the saliences
  // 0, -2, -3, -5.
  change_activation_salience(order[0], -3);
  std::vector<int32_t> saliences;
  for (ACTIVATION* a = agenda; a != nullptr; a = a->next) saliences.push_back(a->salience);
  EXPECT_EQ(saliences, (std::vector<int32_t>{0, -2, -3, -5}));
  // The head itself has moved away, so its successor must have lost its back link.
  EXPECT_EQ(agenda->previous, nullptr);

  debug_activation(order[2], 1);
  EXPECT_TRUE(order[2]->flags & kActivationTraced);
  debug_activation(order[2], 0);
  EXPECT_FALSE(order[2]->flags & kActivationTraced);

  // The rule's first record in list order gets the salience and the
  // breakpoint bit; the rule's other disjunct keeps its own.
  RULEINFO* first = nullptr;
  // Both records of SECOND-RULE are needed, since the calls below must change one and leave the
  // other.
  RULEINFO* other = nullptr;
  // The conditional picks the variable that is assigned: the first match goes to first and the
  // next one to other. The walk starts at the first rule set, which is :DEFAULT.
  for (RULEINFO* r = rulesets->first_rule; r != nullptr; r = r->next)
    if (r->name == sym("SECOND-RULE")) (first == nullptr ? first : other) = r;
  ASSERT_NE(other, nullptr);
  // The new salience is returned. For an unknown rule the result is 0, as checked further down.
  EXPECT_EQ(CHANGE_RULE_SALIENCE(sym("SECOND-RULE"), 77), 77);
  EXPECT_EQ(first->salience, 77);
  EXPECT_EQ(other->salience, 0);
  // Read before the breakpoint bit changes, so that a write which disturbs the disjunct number is
  // noticed.
  int disjunct = rule_disjunct(first);
  DEBUG_RULE(sym("SECOND-RULE"), 1);
  EXPECT_TRUE(first->flags & kRuleBreakpoint);
  EXPECT_FALSE(other->flags & kRuleBreakpoint);
  EXPECT_EQ(rule_disjunct(first), disjunct) << "the disjunct number is kept";
  DEBUG_RULE(sym("SECOND-RULE"), 0);
  EXPECT_FALSE(first->flags & kRuleBreakpoint);
  EXPECT_EQ(host([&] { DEBUG_RULE(sym("NO-RULE"), 1); }), ";;; WARNING: Rule NO-RULE not found in function DEBUG_RULE.\n");
  EXPECT_EQ(host([&] { EXPECT_EQ(CHANGE_RULE_SALIENCE(sym("NO-RULE"), 5), 0); }),
            ";;; WARNING: Rule NO-RULE not found in function CHANGE_RULE_SALIENCE.\n");
}

TEST_F(InspectRulesTest, InstantiationDataRefusesOtherValues) {
  // A record with room for one value, filled by hand, so that values which no match would give can
  // be tried.
  RHS_BIND* bind = make_rhs_bind(nullptr, 1);
  rhs_values(bind)[0] = intern_integer(7);
  // A start value that differs from null, so the null afterwards must come from the call. It also
  // shows that the call returned after its message instead of breaking off the step.
  kel_object result = sym("UNTOUCHED");
  std::string text = host([&] { result = INSTANTIATION_DATA(bind); });
  EXPECT_NE(text.find("Non-instantiation passed to INSTANTIATION_DATA: 7."), std::string::npos) << text;
  EXPECT_EQ(result, nullptr);
  // A symbol is accepted and handed back unchanged.
  rhs_values(bind)[0] = sym("A-SCHEMA");
  EXPECT_EQ(INSTANTIATION_DATA(bind), sym("A-SCHEMA"));
  free_rhs_bind(bind);
}

// ---------------------------------------------------------------- trace and debug marks

TEST_F(InspectRulesTest, TraceSwitchesAndFactMarks) {
  // The switches return the flag they were given, so 5 comes back as 5 and is not reduced to 1.
  EXPECT_EQ(debug_facts(5), 5);
  EXPECT_EQ(trace_facts, 5) << "the whole flag is stored";
  EXPECT_EQ(debug_rules(1), 1);
  EXPECT_EQ(debug_activations(1), 1);
  EXPECT_EQ(trace_rules + trace_activations, 2);
  EXPECT_EQ(debug_facts(0) + debug_rules(0) + debug_activations(0), 0);
  EXPECT_EQ(trace_facts | trace_rules | trace_activations, 0);

  // A fact that exists: its header bit.
  FACT* fact = nullptr;
  // The fact is found by its printed text because its number is not known here; the outer loop
  // ends with the bucket in which it turns up.
  for (int i = 0; i < kFactBuckets && fact == nullptr; ++i)
    for (FACT* f = FACT_HASH_TABLE[i]; f != nullptr; f = fact_next(f))
      if (text_of(f->proposition) == "(SHAPE ROUND)") fact = f;
  ASSERT_NE(fact, nullptr);
  debug_fact_number(fact_number(fact), 1);
  EXPECT_TRUE(fact->cell.header & kFactTracedBit);
  // For an existing fact the mark goes into its header, so the list of numbers stays empty. That
  // list is for numbers that have no fact yet.
  EXPECT_EQ(traced_fact_numbers, nullptr);
  debug_fact_number(fact_number(fact), 0);
  EXPECT_FALSE(fact->cell.header & kFactTracedBit);

  // A number without a fact: pushed every time, removed once per clear.
  auto occurrences = [](int32_t n) {
    int count = 0;
    // The comparison adds 1 or 0, so duplicates are counted and not just noticed.
    for (LIST_CELL* c = traced_fact_numbers; c != nullptr; c = c->next) count += list_value_number(c) == n;
    return count;
  };
  debug_fact_number(900, 1);
  debug_fact_number(900, 1);
  EXPECT_EQ(occurrences(900), 2);
  debug_fact_number(900, 0);
  EXPECT_EQ(occurrences(900), 1);
  debug_fact_number(900, 0);
  // One entry was left, which the clear before this one removed. This one finds nothing and must
  // do no harm.
  debug_fact_number(900, 0);
  EXPECT_EQ(occurrences(900), 0);

  // Relations.
  kel_object relation = a_kel_symbol("FRESH-RELATION");
  // The mark sits in the symbol's own header and would be lost together with the symbol, so
  // setting it also makes the symbol permanent.
  debug_relation(relation, 1);
  EXPECT_TRUE(relation->header & kRelationTracedBit);
  EXPECT_TRUE(kel_permanent(relation));
  debug_relation(relation, 0);
  EXPECT_FALSE(relation->header & kRelationTracedBit);
  EXPECT_TRUE(kel_permanent(relation)) << "the permanent bit stays";
  EXPECT_EQ(host([&] { debug_relation(intern_integer(3), 1); }),
            ";;; WARNING: Attempt to set debug flag on non-symbolic relation\n");
}

TEST_F(InspectRulesTest, ExternalDataAndMissingCallbacks) {
  // A null callback is refused with a warning here, unlike in for_functions or for_deffacts, where
  // it means counting only.
  EXPECT_EQ(host([&] { EXPECT_EQ(for_external_data(nullptr), 0); }),
            ";;; WARNING: FOR_EXTERNAL_DATA received no callback.\n");
  // This fixture declares no external data, so even a callback that would go on gives 0.
  EXPECT_EQ(for_external_data([](EXTERNAL_DATA_SPEC*) { return 1; }), 0);
  // Both calls run in one step: a warning does not end it, so the two messages are collected in
  // the order of the calls.
  EXPECT_EQ(host([&] {
              EXPECT_EQ(for_rules(nullptr), 0);
              EXPECT_EQ(for_activations(nullptr), 0);
            }),
            ";;; WARNING: FOR_RULES received no callback.\n;;; WARNING: FOR_ACTIVATIONS received no callback.\n");
}

}  // namespace
