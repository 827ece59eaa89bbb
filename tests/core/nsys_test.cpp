// Texts, GENTEMP, types, HALT, the global variables and the registration of
// the system built-ins.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "core/globvar.h"
#include "core/nsys.h"
#include "core/seq.h"
#include "tests/core/builtins_fixture.h"

namespace {

using builtin_tests::BuiltinTest;
using builtin_tests::error_of;

class SystemBuiltinTest : public BuiltinTest {
 protected:
  void SetUp() override {
    BuiltinTest::SetUp();
    reset_gentemp_counter();
    init_global_vars();
  }
  // An initializer_list gives only const elements, so they are copied into a vector to obtain the
  // plain array and count that str_cat takes. For an empty list the count is 0 and the pointer may
  // be null.
  static kel_object append(std::initializer_list<kel_object> values) {
    std::vector<kel_object> v(values);
    return str_cat(v.data(), static_cast<int32_t>(v.size()));
  }
};

TEST_F(SystemBuiltinTest, GentempSkipsTakenNames) {
  // G1 exists beforehand, so the counter steps over 1 and stops at 2. One counter serves every
  // prefix, which is why the next name is tmp3 and not tmp1.
  Y("G1");
  EXPECT_STREQ(a_gentemp("G")->u.s, "G2");
  EXPECT_EQ(gentemp_counter, 2u);
  kel_object lower = a_gentemp("tmp");
  EXPECT_STREQ(lower->u.s, "tmp3");  // the case of the prefix is kept
  EXPECT_EQ(lower, find_symbol("tmp3"));
  reset_gentemp_counter();
  EXPECT_STREQ(a_gentemp(nullptr)->u.s, "T1");
  // The next number is 4294967295, the largest 32-bit unsigned value; printed as signed it would
  // come out as -1.
  gentemp_counter = UINT32_MAX - 1;
  EXPECT_STREQ(a_gentemp("N")->u.s, "N4294967295");  // unsigned, no sign
}

TEST_F(SystemBuiltinTest, StringAppendAndCase) {
  // Strings and symbols may be mixed; the result is a string either way, and the letters keep
  // their case.
  EXPECT_EQ(append({S("ab"), Y("CD")}), S("abCD"));
  EXPECT_EQ(append({}), S(""));
  EXPECT_EQ(append({Y("X")}), S("X"));
  EXPECT_EQ(error_of([] { append({S("ab"), I(5)}); }), "Non-string passed to STRING-APPEND: 5");

  EXPECT_EQ(string_upper_case(Y("ABC")), S("ABC"));
  // The brace follows z directly in ASCII, so it shows that the letter range ends where it should.
  EXPECT_EQ(string_upper_case(S("aBc-z{")), S("ABC-Z{"));
  EXPECT_EQ(string_lower_case(Y("Hello World")), S("hello world"));
  // Bytes above 127 must pass unchanged whatever the locale says about them. The four ASCII
  // characters are the neighbours of the letter ranges: @ comes before A, [ after Z, the backquote
  // before a, and { after z. A range test that is off by one would alter one of them.
  const char high[] = "\x80\xe4\xff@[`{";
  EXPECT_EQ(string_upper_case(S(high)), S(high));
  EXPECT_EQ(string_lower_case(S(high)), S(high));
  EXPECT_EQ(error_of([] { string_upper_case(I(1)); }), "STRING-UPPER-CASE takes only strings or symbols, not 1.");
  EXPECT_EQ(error_of([] { string_lower_case(nullptr); }),
            "STRING-LOWER-CASE takes only strings or symbols, not <NULL>.");
}

TEST_F(SystemBuiltinTest, TextCuttersSpeakInTheWordsOfSubseq) {
  // Positions count from 1, so "ll" starts at 3 in "hello", and 0 is free to mean that there is no
  // position.
  EXPECT_EQ(string_index(S("hello"), S("ll")), 3);
  EXPECT_EQ(string_index(S("hello"), S("")), 0);
  EXPECT_EQ(string_prefix(S("hello"), 2), S("he"));
  EXPECT_EQ(string_suffix(Y("HELLO"), 2), S("LO"));
  // The last argument is a length and not an end position: three characters from position 2 give
  // "ell".
  EXPECT_EQ(string_substring(S("hello"), I(2), 3), S("ell"));
  EXPECT_EQ(error_of([] { string_prefix(S("ab"), 3); }),
            "SUBSEQ$ received the length 3 which is larger than object \"ab\".");
  EXPECT_EQ(error_of([] { string_suffix(S("ab"), INT_MAX); }),
            "SUBSEQ$ received the length 2147483647 which is larger than object \"ab\".");
  // Position plus length would overflow an int here. The position is the one reported, so it is
  // judged before the two are combined.
  EXPECT_EQ(error_of([] { string_substring(S("ab"), I(INT_MAX), INT_MAX); }),
            "SUBSEQ$ received position 2147483647 which is too large for object \"ab\".");
}

TEST_F(SystemBuiltinTest, TypesAndPredicates) {
  EXPECT_EQ(a_type_of(Q({Y("A")})), Y("SEQUENCE"));
  EXPECT_EQ(a_type_of(I(5)), Y("INTEGER"));
  EXPECT_EQ(a_type_of(S("x")), Y("STRING"));
  struct Row {
    uint16_t code;
    const char* name;
  };
  // The codes mix named types with gaps and with values past the last name, up to the largest
  // uint16_t. A code without a name must give the fallback text and not an access outside the
  // table.
  const Row rows[] = {{9, "NONEXISTENT TYPE"},  {30, "NONEXISTENT TYPE"}, {0, "NONEXISTENT TYPE"},
                      {24, "KEL_CODE"},         {20, "GLOBAL-VAR"},       {31, "SCHDEP"},
                      {36, "NONEXISTENT TYPE"}, {108, "NONEXISTENT TYPE"}, {111, "SEQ_HASH_TABLE"},
                      {121, "APPL_STRUCT"},     {122, "NONEXISTENT TYPE"}, {65535, "NONEXISTENT TYPE"}};
  for (const Row& r : rows) EXPECT_STREQ(type_name(r.code), r.name) << r.code;
  // The exact name, blanks and all.
  EXPECT_STREQ(a_type_of(nullptr)->u.s, "NONEXISTENT TYPE");

  // The order is integer, float, symbol, string, sequence, null; the six results in each row below
  // follow it.
  kel_object values[] = {I(1), F(1.0), Y("A"), S("a"), Q({Y("A")}), nullptr};
  using Pred = bool (*)(kel_object);
  struct Expect {
    Pred p;
    bool results[6];
  };
  // The last six predicates accept none of these values, null included. The template predicate
  // gets a value it accepts after the loop.
  const Expect table[] = {
      {a_integerp, {true, false, false, false, false, false}},
      {a_floatp, {false, true, false, false, false, false}},
      {a_numberp, {true, true, false, false, false, false}},
      {a_symbolp, {false, false, true, false, false, false}},
      {a_stringp, {false, false, false, true, false, false}},
      {a_sequencep, {false, false, false, false, true, false}},
      {a_factp, {false, false, false, false, false, false}},
      {a_streamp, {false, false, false, false, false, false}},
      {a_external_pointer_p, {false, false, false, false, false, false}},
      {a_io_buffer_p, {false, false, false, false, false, false}},
      {a_templatep, {false, false, false, false, false, false}},
  };
  // A failure names the row and the column, the row being the distance of the entry from the start
  // of the table.
  for (const Expect& e : table)
    for (int i = 0; i < 6; ++i) EXPECT_EQ(e.p(values[i]), e.results[i]) << (&e - table) << "/" << i;
  EXPECT_TRUE(a_templatep(make_template(1)));
  EXPECT_TRUE(a_identical_p(Y("A"), Y("A")));
  // Equal numbers of different types are different objects, so 1 and 1.0 are not identical.
  EXPECT_FALSE(a_identical_p(I(1), F(1.0)));
  EXPECT_EQ(error_of([] { a_fact_proposition(Q({Y("A")})); }), "Attempt to get the proposition of a non-fact.");
  EXPECT_EQ(error_of([] { a_fact_proposition(nullptr); }), "Attempt to get the proposition of a non-fact.");
}

TEST_F(SystemBuiltinTest, HaltOnlySetsTheFlag) {
  halt_requested = 0;
  a_halt();
  EXPECT_EQ(halt_requested, 1);
  // The flag is global, and a halt left pending would be visible to later tests.
  halt_requested = 0;
}

TEST_F(SystemBuiltinTest, GlobalVariables) {
  kel_object name = Y("*COUNT*");
  // Neither reading nor setting an unknown name creates the variable; both answer null, and the
  // lookup afterwards still finds nothing.
  EXPECT_EQ(global_var_value(name), nullptr);
  EXPECT_EQ(set_global_var_value(name, I(1)), nullptr);  // no such variable: nothing changes
  EXPECT_EQ(find_global_var(name), nullptr);

  GLOBAL_VAR* g = make_global_variable(name);
  g->value = I(0);
  // Setting returns the value that was replaced, here the 0 stored directly in the record.
  EXPECT_EQ(set_global_var_value(name, I(1)), I(0));
  EXPECT_EQ(global_var_value(name), I(1));
  EXPECT_EQ(error_of([&] { set_global_var_value(name, nullptr); }),
            "Setting the global variable *COUNT* to NULL is not allowed.");
  // The refused null leaves the earlier value in place.
  EXPECT_EQ(global_var_value(name), I(1));

  temporary_objects = 1;
  kel_object seq = Q({Y("A"), Y("B")});
  // The bucket is saved while the sequence is alive, because the last check runs after it may have
  // been freed, when its hash field can no longer be read.
  uint16_t bucket = seq->hash;
  set_global_var_value(name, seq);
  a_free_sequence(seq);  // the maker's reference: the variable keeps the other
  // Storing the sequence added the variable's reference to the maker's, and freeing it once took
  // the count from 2 back to 1.
  ASSERT_EQ(seq->aux, 1u);
  // Storing the value the variable alone holds keeps it alive.
  EXPECT_EQ(set_global_var_value(name, seq), seq);
  // The old and the new value are the same object with one reference. Dropping the old reference
  // before taking the new one would bring the count to 0 and free the sequence while it is being
  // stored.
  EXPECT_EQ(seq->aux, 1u);
  EXPECT_TRUE(interned(seq, bucket));
  // Replacing it gives the variable's reference back.
  set_global_var_value(name, I(2));
  EXPECT_FALSE(interned(seq, bucket));
}

TEST_F(SystemBuiltinTest, RegistrationOfTheSystemBuiltins) {
  system_loading = 1;
  register_system_iterators();
  system_loading = 0;
  // The count is asserted first, since the loop below indexes the rows and the names up to 72 and
  // must not run past either.
  ASSERT_EQ(system_function_row_count, 72u);
  const char* order[] = {
      "VERSION", "CM", "RETRACT", "GENTEMP", "SYMBOLP", "STRINGP", "NUMBERP", "INTEGERP", "FLOATP",
      "EXTERNAL-POINTER-P", "IO-BUFFER-P", "FACTP", "SEQUENCEP", "STREAMP", "HALT", "RUN", "KILL-PROCESS", "EXIT",
      "LENGTH$", "NTH$", "CREATE$", "MEMBER$", "POSITION$", "INSERT$", "REMOVE$", "SUBSEQ$", "EQUIVALENT-SET-P",
      "FREE$", "SYSTEM", "FUNCALL", "FIND-FACT", "FACT-NUMBER", "PRINT-MEMORY-USAGE", "STRING-APPEND",
      "STRING-UPPER-CASE", "STRING-LOWER-CASE", "STRING-TO-SYMBOL", "SYMBOL-TO-STRING", "STRING-INDEX",
      "STRING-SUBSTRING", "STRING-PREFIX", "STRING-SUFFIX", "FACT-PROPOSITION", "TYPE-OF", "CLOSE",
      "SET-CURRENT-RULESET", "GET-CURRENT-RULESET", "ENABLE-RULESET", "DISABLE-RULESET", "SET-ASYNCH-FUN",
      "GET-ASYNCH-FUN", "SET-LIMIT-DEFAULT", "GET-LIMIT-DEFAULT", "SET-PRINT-MESSAGES", "GET-PRINT-MESSAGES",
      "SET-SALIENCE-THRESHOLD", "GET-SALIENCE-THRESHOLD", "SET-HALT-WHEN-NO-ACTIVATIONS",
      "GET-HALT-WHEN-NO-ACTIVATIONS", "SET-INIT-BLOCK-SIZE", "GET-INIT-BLOCK-SIZE", "SET-ADDL-BLOCK-SIZE",
      "GET-ADDL-BLOCK-SIZE", "INIT_SEQ_IT", "INC_SEQ_IT", "STOP_SEQ_IT", "INIT_FACT_IT", "INC_FACT_IT",
      "STOP_FACT_IT", "INIT_COLLECT", "INCR_COLLECT", "STOP_COLLECT"};
  for (size_t i = 0; i < 72; ++i) {
    EXPECT_STREQ(system_function_rows[i].name, order[i]);
    FCALL* f = find_function(a_string_to_symbol(order[i]));
    ASSERT_NE(f, nullptr) << order[i];
    EXPECT_TRUE(f->flags & kFnSystem) << order[i];
    EXPECT_EQ(f->compiler, KW_MSC);
  }
  struct Flags {
    const char* name;
    uint16_t flags;
  };
  // The comparison is masked to the keyword flags, so the system flag that every built-in carries
  // does not disturb it. An entry with 0 states that no keyword flag is set.
  const Flags flags[] = {{"CREATE$", kFnDual},
                         {"FUNCALL", kFnDual},
                         {"SYSTEM", kFnBrowse},
                         {"VERSION", kFnBrowse},
                         {"PRINT-MEMORY-USAGE", kFnNonAdaDeployable | kFnBrowse},
                         {"GET-INIT-BLOCK-SIZE", kFnNonAdaDeployable},
                         {"INIT_COLLECT", kFnInternal},
                         {"INC_SEQ_IT", kFnInternal},
                         {"SUBSEQ$", 0},
                         {"EXIT", 0}};
  for (const Flags& e : flags)
    EXPECT_EQ(find_function(a_string_to_symbol(e.name))->flags & kFnKeywordFlags, e.flags) << e.name;
  FCALL* subseq = find_function(a_string_to_symbol("SUBSEQ$"));
  // Two of the four parameters are optional.
  EXPECT_EQ(subseq->required_count, 2);
  EXPECT_EQ(subseq->declared_count, 4);
  EXPECT_EQ(find_function(a_string_to_symbol("INSERT$"))->parameters->next->next->default_value, KW_START);
  EXPECT_EQ(find_function(a_string_to_symbol("GENTEMP"))->parameters->default_value, S("T"));
  EXPECT_EQ(find_function(a_string_to_symbol("RUN"))->parameters->default_value, I(-1));

  ITERATOR_DEF* in = find_iterator(a_string_to_symbol("IN$"));
  ASSERT_NE(in, nullptr);
  EXPECT_STREQ(in->init_function->u.s, "INIT_SEQ_IT");
  EXPECT_STREQ(in->end_function->u.s, "STOP_SEQ_IT");
  ASSERT_NE(find_iterator(a_string_to_symbol("IN-FACTS")), nullptr);
  // New definitions go to the front of the list, so the head is the iterator defined last.
  EXPECT_EQ(iterator_list->name, a_string_to_symbol("IN$"));  // defined last

  // Through the registry with cells.
  FCALL* nth = find_function(a_string_to_symbol("NTH$"));
  // The position counts from 1 here too, so 3 picks the last character of "abc".
  HostCell args[] = {cell_of_value(S("abc")), cell_of_int(3)};
  EXPECT_EQ(value_of_cell(nth->code.host(args, 2)), S("c"));
  FCALL* gentemp = find_function(a_string_to_symbol("GENTEMP"));
  HostCell prefix[] = {cell_of_text("tmp")};
  // The setup restarted the counter and nothing has generated a name since, so the number is 1.
  EXPECT_STREQ(value_of_cell(gentemp->code.host(prefix, 1))->u.s, "tmp1");
  FCALL* append = find_function(a_string_to_symbol("STRING-APPEND"));
  HostCell texts[] = {cell_of_value(S("a")), cell_of_value(Y("B")), cell_of_value(S("c"))};
  EXPECT_EQ(value_of_cell(append->code.host(texts, 3)), S("aBc"));
  // A built-in whose part is not there yet says so.
  FCALL* run = find_function(a_string_to_symbol("RUN"));
  HostCell limit[] = {cell_of_int(-1)};
  EXPECT_EQ(error_of([&] { run->code.host(limit, 1); }), "The built-in RUN is not available.");
  // A hook supplies the missing part: it receives the same cells and returns the limit plus one,
  // so -1 gives 0. The hook table outlives the test, hence the reset to null at the end.
  system_function_hooks[SF_RUN] = [](const HostCell* a, int32_t) -> HostCell { return cell_of_int(int_of_cell(a[0]) + 1); };
  EXPECT_EQ(int_of_cell(run->code.host(limit, 1)), 0);
  system_function_hooks[SF_RUN] = nullptr;
}

}  // namespace
