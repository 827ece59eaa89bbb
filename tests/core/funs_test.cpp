// The function registry: argument specifications, records, flags, lookups,
// redefinition and iterators.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/funs.h"
#include "core/io.h"
#include "core/kelobj.h"
#include "core/lexer.h"
#include "core/mem.h"
#include "core/sysdata.h"
#include "tests/core/engine_fixture.h"


namespace {

using engine_tests::capture;
using engine_tests::Outcome;

// Two stubs with the same signature. The tests compare their addresses, never their results, so a
// record's code.host shows which definition it holds.
HostCell nothing(const HostCell*, int32_t) { return 0; }
HostCell other(const HostCell*, int32_t) { return 1; }
int32_t no_generator(CODE_BUFFER*, int32_t index, EXPR_NODE*, kel_object) { return index; }

// Starts the language for each test and keeps the global system_loading at 0 outside the lines
// that set it themselves.
class RegistryTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine_tests::start_language();
    // While system_loading is 1, new records also get kFnSystem. The tests compare whole flag
    // words, so it has to be 0 before the first definition.
    system_loading = 0;
  }
  void TearDown() override {
    // The flag is global and outlives the fixture, so it is cleared here even if a test body ended
    // before doing so.
    system_loading = 0;
    EngineTest::TearDown();
  }
  static kel_object sym(const char* t) { return a_string_to_symbol(t); }

  // The argument-specification string of a parsed list, as arg_specs_to_string gives it.
  static std::string round_trip(const char* spec) {
    ARG_SPEC* list = parse_arg_specs(spec);
    STREAM* out = open_string_stream(nullptr, "w");
    char* text = arg_specs_to_string(list, out);
    // The text is copied before free_text_buffer releases it. The stream and the list are also
    // owned here, and are released below.
    std::string s = text;
    free_text_buffer(text);
    EXPECT_EQ(string_stream_length(out), 0);  // left rewound
    close_stream(out);
    free_arg_specs(list);
    return s;
  }
};

TEST_F(RegistryTest, ParsesSpecificationStrings) {
  // Each parameter is a name, six flag characters with a type letter, and a default if it is
  // optional. The flags stand for required, rest, evaluated, value, value pointer and sixth, in
  // that order. So 101100s is a required, evaluated string value, and 001100i is the same without
  // "required", as an integer with default 2.
  ARG_SPEC* a = parse_arg_specs("NIL 101100s LENGTH 001100i 2 ");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->name, NIL_SYMBOL);
  EXPECT_EQ(a->flags, kArgRequired | kArgEvaluated | kArgValue);
  EXPECT_EQ(a->type, KW_STRING);
  // A required parameter reads no default: the next word, LENGTH, starts the second parameter, and
  // the field holds NIL_SYMBOL rather than null.
  EXPECT_EQ(a->default_value, NIL_SYMBOL);
  ARG_SPEC* b = a->next;
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->name, sym("LENGTH"));
  EXPECT_EQ(b->flags, kArgEvaluated | kArgValue);
  EXPECT_EQ(b->type, KW_INTEGER);
  // This compares pointers. It works because equal integers are interned as one cell.
  EXPECT_EQ(b->default_value, intern_integer(2));
  EXPECT_EQ(b->next, nullptr);

  // The record refers to the list through its parameters field, so this test does not call
  // free_arg_specs on it.
  FCALL* f = make_function_record(nullptr, 1, 0, 0, reinterpret_cast<void*>(nothing), sym("SUBSTRING-X"),
                                  a_kel_string("x"), KW_STRING, KW_MSC, sym(""), a_kel_string(""), a, 0, 0, 0, 0, 0,
                                  0, 0, 1);
  // Both counts are worked out from the list: one parameter carries kArgRequired, and there are
  // two in all.
  EXPECT_EQ(f->required_count, 1);
  EXPECT_EQ(f->declared_count, 2);
}

TEST_F(RegistryTest, SpecialFormSpecificationsAndOddCharacters) {
  // Special forms: nothing evaluated, no trailing blank, "nil" read as NIL.
  ARG_SPEC* a = parse_arg_specs("VARIABLE 100100a FORM 100100a");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->next, nullptr);
  EXPECT_EQ(a->flags, kArgRequired | kArgValue);
  EXPECT_EQ(a->next->name, sym("FORM"));
  EXPECT_EQ(a->next->next, nullptr);
  free_arg_specs(a);

  a = parse_arg_specs("nil 010100a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->name, NIL_SYMBOL);
  EXPECT_EQ(a->flags, kArgRest | kArgValue);
  free_arg_specs(a);

  // Any character other than 1 clears a flag; all six flags count.
  a = parse_arg_specs("P x1x111f ");
  ASSERT_NE(a, nullptr);
  // In x1x111 the first and third characters are not 1, so required and evaluated stay clear;
  // positions two, four, five and six are set.
  EXPECT_EQ(a->flags, kArgRest | kArgValue | kArgValuePointer | kArgSixth);
  EXPECT_EQ(a->type, KW_FLOAT);
  EXPECT_EQ(a->default_value, NIL_SYMBOL);  // a rest parameter reads no default
  free_arg_specs(a);

  a = parse_arg_specs("X 001100a");
  ASSERT_NE(a, nullptr);
  // An optional parameter whose text ends before a default gets NIL_SYMBOL, just as if NIL had
  // been written.
  EXPECT_EQ(a->default_value, NIL_SYMBOL);
  free_arg_specs(a);

  // Empty and null specifications both mean "no parameters" and give a null list without an error.
  EXPECT_EQ(parse_arg_specs(""), nullptr);
  EXPECT_EQ(parse_arg_specs(nullptr), nullptr);
}

TEST_F(RegistryTest, GlobalVariableDefaultsStayVariableTokens) {
  ARG_SPEC* a = parse_arg_specs("OUTPUT-STREAM 001100a ?*DEBUG-IO* ");
  ASSERT_NE(a, nullptr);
  // The default is kept as a KT_BVAR cell pointing to the variable's name without the question
  // mark, not as the value the variable has while parsing.
  ASSERT_EQ(kel_type(a->default_value), KT_BVAR);
  EXPECT_EQ(static_cast<kel_object>(a->default_value->u.p), sym("*DEBUG-IO*"));
  free_arg_specs(a);
}

TEST_F(RegistryTest, SpecificationStringsRoundTrip) {
  // These strings are already in the form the writer produces: upper-case names, a default after
  // each optional parameter, and a blank after every item including the last. Only such text can
  // come back unchanged.
  for (const char* spec : {"OUTPUT-STREAM 001100a ?*DEBUG-IO* ", "NIL 101100s LENGTH 001100i 2 ",
                           "FUNCTION 101100a ARGUMENTS 011100a ", "X 001100f 2.5 Y 001100s \"a b\" Z 001100y FOO ",
                           "EXIT-CODE 001100i -1 ", "OBJ 001111a NIL "})
    EXPECT_EQ(round_trip(spec), spec);
  // Other input is normalised: nil becomes NIL and the final blank is added.
  EXPECT_EQ(round_trip("nil 100100a"), "NIL 100100a ");
  EXPECT_EQ(round_trip(""), "");
}

TEST_F(RegistryTest, BadTypeLettersAndKeywords) {
  // The first parameter is valid, so the error has to come from the second one's letter, q.
  Outcome o = capture([] { parse_arg_specs("X 101100a Y 101100q "); });
  EXPECT_EQ(o.error, "Internal error: CHAR_TYPE detected an invalid type code q.");
  o = capture([] { type_char(a_string_to_symbol(":WIDGET")); });
  EXPECT_EQ(o.error, "Internal error: TYPE_CHAR detected the invalid type code :WIDGET.");

  const char letters[] = "abcfisy";
  // For parameter letters, type_char undoes char_type. The letter v below works in one direction
  // only.
  for (const char* p = letters; *p; ++p) EXPECT_EQ(type_char(char_type(*p)), *p);
  EXPECT_EQ(type_char(KW_VOID), 'v');
  o = capture([] { char_type('v'); });  // v exists only for results
  EXPECT_NE(o.error, "");
}

TEST_F(RegistryTest, ResultTypeTable) {
  EXPECT_STREQ(c_type_name(":SYMBOL"), "char *");
  EXPECT_STREQ(c_type_name(":INTEGER"), "long");
  EXPECT_STREQ(c_type_name(":BOOLEAN"), "boolean");
  EXPECT_STREQ(c_type_name(":KEL-OBJECT"), "kel_object");
  EXPECT_STREQ(c_type_name(":EXTERNAL-POINTER"), "void *");
  EXPECT_STREQ(c_type_name(":VOID"), "void");
  // A keyword without a row gives null. :UNKNOWN is still accepted as the result type of special
  // forms, so having no row here does not make a keyword invalid.
  EXPECT_EQ(find_type_entry(":UNKNOWN", result_type_table), nullptr);
  int rows = 0;
  while (result_type_table[rows].keyword != nullptr) ++rows;
  // The table ends at a row with a null keyword. Adding or removing a result type means changing
  // this count.
  EXPECT_EQ(rows, 8);
}

TEST_F(RegistryTest, RegistersABuiltIn) {
  // The seven integers at the end are separate flags; the sixth one sets kFnDual.
  FCALL* f = def_user_fun("FUNCALL", "a_funcall", ":KEL-OBJECT", ":MSC", "", "", nothing,
                          "FUNCTION 101100a ARGUMENTS 011100a ", 0, 0, 0, 0, 0, 1, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->flags, kFnHost | kFnDual);
  EXPECT_EQ(f->required_count, 1);
  // ARGUMENTS is a rest parameter, so the number of arguments has no upper limit and
  // declared_count is -1. It does not add to required_count either.
  EXPECT_EQ(f->declared_count, -1);
  EXPECT_EQ(f->code.host, nothing);
  EXPECT_EQ(f->name, sym("FUNCALL"));
  EXPECT_STREQ(f->entry_point->u.text, "a_funcall");
  EXPECT_EQ(f->result_type, KW_KEL_OBJECT);
  EXPECT_EQ(f->compiler, KW_MSC);
  EXPECT_EQ(f->module, sym(""));
  EXPECT_EQ(f->documentation, a_kel_string(""));
  EXPECT_EQ(f->print_representation, nullptr);

  // The record is its own value, with the cell prefix of every value.
  kel_object v = fcall_value(f);
  EXPECT_EQ(kel_type(v), KT_FCALL);
  EXPECT_TRUE(kel_permanent(v));
  EXPECT_EQ(v->hash, 0);
  EXPECT_EQ(v->header & (kMarkBit | kFnDebugMark), 0);
  EXPECT_EQ(as_fcall(v), f);
  ASSERT_NE(f->function_cell, nullptr);
  EXPECT_EQ(kel_type(f->function_cell), KT_FCALL);
  EXPECT_EQ(as_fcall(f->function_cell), f);

  EXPECT_EQ(find_function(sym("FUNCALL")), f);
  // The bucket index is the hash already stored in the name's symbol, and the newest record stands
  // at the head.
  EXPECT_EQ(FUNCTION_HASH_TABLE[sym("FUNCALL")->hash], f);
  EXPECT_EQ(find_function(sym("funcall")), nullptr);  // names are exact
  EXPECT_EQ(symbol_function(sym("FUNCALL")), v);
}

TEST_F(RegistryTest, KeywordFlagsSystemFlagAndAda) {
  struct Case {
    int flag;
    uint16_t bit;
  };
  // Pairs the position of each integer flag with the bit it must set.
  const Case cases[] = {{0, kFnUserInterface}, {1, kFnSchemaSystem}, {2, kFnParser}, {3, kFnNonAdaDeployable},
                        {4, kFnBrowse},        {5, kFnDual},         {6, kFnInternal}};
  for (const Case& c : cases) {
    int32_t f[7] = {0, 0, 0, 0, 0, 0, 0};
    f[c.flag] = 1;
    // Each pass needs a name of its own, F0 to F6, because defining a name twice is an error.
    std::string name = "F" + std::to_string(c.flag);
    FCALL* r = def_user_fun(name.c_str(), "f", ":VOID", ":MSC", "", "", nothing, "", f[0], f[1], f[2], f[3], f[4],
                            f[5], f[6]);
    EXPECT_EQ(r->flags, kFnHost | c.bit) << c.flag;
    EXPECT_EQ(r->required_count, 0);
    EXPECT_EQ(r->declared_count, 0);
    EXPECT_EQ(r->parameters, nullptr);
  }
  system_loading = 1;
  EXPECT_EQ(def_user_fun("SYS", "s", ":VOID", ":MSC", "", "", nothing, "", 0, 0, 0, 0, 0, 0, 0)->flags,
            kFnHost | kFnSystem);
  system_loading = 0;
  // The Ada bit comes from the compiler keyword alone; no flag argument asks for it.
  for (const char* compiler : {":ALSYS", ":DEC-ADA", ":VERDIX"}) {
    std::string name = std::string("ADA") + compiler;
    EXPECT_EQ(def_user_fun(name.c_str(), "a", ":INTEGER", compiler, "M", "", nothing, "", 0, 0, 0, 0, 0, 0, 0)->flags,
              kFnHost | kFnAda)
        << compiler;
  }
}

TEST_F(RegistryTest, RedefinitionIsRefused) {
  FCALL* first = def_user_fun("LENGTH$", "length", ":INTEGER", ":MSC", "", "", nothing, "NIL 101100a ", 0, 0, 0, 0,
                              0, 0, 0);
  Outcome o = capture([] {
    // The second definition differs in entry point, result type, code and parameters, so anything
    // it overwrote would show in the checks below.
    def_user_fun("LENGTH$", "other", ":VOID", ":MSC", "", "", other, "", 0, 0, 0, 0, 0, 0, 0);
  });
  EXPECT_EQ(o.error, "Attempt to redefine the function LENGTH$.");
  // Special forms and host functions share one set of names, so this is refused as well.
  o = capture([] { def_special_form("LENGTH$", "gen", ":UNKNOWN", no_generator, "", 0, 0, 0); });
  EXPECT_EQ(o.error, "Attempt to redefine the function LENGTH$.");
  FCALL* now = find_function(sym("LENGTH$"));
  EXPECT_EQ(now, first);
  EXPECT_EQ(now->code.host, nothing);
  EXPECT_EQ(now->declared_count, 1);
  // A different case is a different name.
  EXPECT_NE(def_user_fun("length$", "l", ":VOID", ":MSC", "", "", other, "", 0, 0, 0, 0, 0, 0, 0), nullptr);
}

TEST_F(RegistryTest, SpecialForms) {
  FCALL* f = def_special_form("BIND", "gen_bind", ":UNKNOWN", no_generator, "VARIABLE 100100a FORM 100100a", 0, 0, 1);
  // The last three arguments set kFnSchemaSystem, kFnBrowse and kFnInternal. kFnParser and
  // kFnNonAdaDeployable are set although no argument asks for them.
  EXPECT_EQ(f->flags, kFnSpecialForm | kFnParser | kFnNonAdaDeployable | kFnInternal);
  EXPECT_EQ(f->code.generator, no_generator);
  EXPECT_STREQ(f->entry_point->u.text, "gen_bind");
  EXPECT_EQ(f->result_type, KW_UNKNOWN);
  // def_special_form takes neither a compiler nor a module, so both fields are NIL_SYMBOL.
  EXPECT_EQ(f->compiler, NIL_SYMBOL);
  EXPECT_EQ(f->module, NIL_SYMBOL);
  EXPECT_EQ(f->documentation, a_kel_string(""));
  EXPECT_EQ(f->required_count, 2);
  EXPECT_EQ(f->declared_count, 2);
  FCALL* g = def_special_form("OR", "gen_or", ":UNKNOWN", no_generator, "CONDITION 010100a", 1, 1, 0);
  EXPECT_EQ(g->flags, kFnSpecialForm | kFnSchemaSystem | kFnParser | kFnNonAdaDeployable | kFnBrowse);
  EXPECT_EQ(g->declared_count, -1);
  EXPECT_EQ(g->required_count, 0);
}

TEST_F(RegistryTest, BucketsAndReuse) {
  // Records of one bucket: newest first, each found by its own name.
  FCALL* a = def_user_fun("AB", "x", ":VOID", ":MSC", "", "", nothing, "", 0, 0, 0, 0, 0, 0, 0);
  kel_object name = sym("AB");
  kel_object twin = nullptr;
  // Tries two-letter names until one hashes to the bucket of AB. The characters a and b hide the
  // record a inside the loops.
  for (char a = 'A'; a <= 'Z' && twin == nullptr; ++a)
    for (char b = 'A'; b <= 'Z' && twin == nullptr; ++b) {
      const char t[3] = {a, b, '\0'};
      if (std::string(t) != "AB" && hash_string(t, kInternBuckets) == name->hash) twin = sym(t);
    }
  ASSERT_NE(twin, nullptr);
  {
    FCALL* b = def_user_fun(twin->u.text, "y", ":VOID", ":MSC", "", "", other, "", 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(FUNCTION_HASH_TABLE[name->hash], b);
    EXPECT_EQ(next_in_bucket(b), a);
    EXPECT_EQ(find_function(name), a);
    EXPECT_EQ(find_function(twin), b);
  }
  // Rewriting in place keeps the record and its place in the bucket.
  FCALL* head = FUNCTION_HASH_TABLE[name->hash];
  kel_object cell = a->function_cell;
  // Passing an existing record rewrites it instead of allocating one. The arguments 0, 1, 0 make
  // it a kFnKel function, where 1, 0, 0 made a host function.
  FCALL* r = make_function_record(a, 0, 1, 0, nullptr, name, a_kel_string("k"), KW_KEL_OBJECT, NIL_SYMBOL,
                                  NIL_SYMBOL, a_kel_string(""), parse_arg_specs("X 101100a "), 0, 0, 0, 0, 0, 0, 0, 1);
  EXPECT_EQ(r, a);
  EXPECT_EQ(r->flags, kFnKel);
  EXPECT_EQ(r->function_cell, cell);
  EXPECT_EQ(r->declared_count, 1);
  EXPECT_EQ(FUNCTION_HASH_TABLE[name->hash], head);
  EXPECT_EQ(find_function(name), a);
  int count = 0;
  for (FCALL* f = FUNCTION_HASH_TABLE[name->hash]; f != nullptr; f = next_in_bucket(f)) ++count;
  // Still two: the link flag was 1 in the rewrite, but a record already in the bucket is not
  // linked again.
  EXPECT_EQ(count, 2);

  // A record made without the link flag is not in the table.
  FCALL* loose = make_function_record(nullptr, 1, 0, 0, reinterpret_cast<void*>(nothing), sym("LOOSE"),
                                      a_kel_string(""), KW_VOID, KW_MSC, sym(""), a_kel_string(""), nullptr, 0, 0, 0,
                                      0, 0, 0, 0, 0);
  EXPECT_NE(loose, nullptr);
  EXPECT_EQ(find_function(sym("LOOSE")), nullptr);
}

TEST_F(RegistryTest, SymbolFunctionWarnings) {
  // A kFnKel record with no code: the lookup finds it, yet SYMBOL-FUNCTION has nothing external to
  // return.
  make_function_record(nullptr, 0, 1, 0, nullptr, sym("EMPTY-FN"), a_kel_string(""), KW_KEL_OBJECT, NIL_SYMBOL,
                       NIL_SYMBOL, a_kel_string(""), nullptr, 0, 0, 0, 0, 0, 0, 0, 1);
  struct Case {
    kel_object value;
    const char* message;
  };
  const Case cases[] = {
      {intern_integer(3), "Improper argument passed to SYMBOL-FUNCTION."},
      {a_kel_string("FOO"), "Improper argument passed to SYMBOL-FUNCTION."},
      {sym("NO-SUCH"), "No function named NO-SUCH has been defined."},
      {sym("EMPTY-FN"), "The function EMPTY-FN is not defined by an external function."},
  };
  for (const Case& c : cases) {
    // Starts as null, so the NIL_SYMBOL checked below must come from the call. These are warnings:
    // the text is in the output, and a value is still returned.
    kel_object r = nullptr;
    Outcome o = capture([&] { r = symbol_function(c.value); });
    EXPECT_EQ(r, NIL_SYMBOL);
    EXPECT_NE(o.output.find(c.message), std::string::npos) << o.output;
  }
}

TEST_F(RegistryTest, Iterators) {
  ITERATOR_DEF* a = defiterator("IN-THINGS", "THINGS-INIT", "THINGS-NEXT", "THINGS-END");
  EXPECT_EQ(a->name, sym("IN-THINGS"));
  EXPECT_EQ(a->init_function, sym("THINGS-INIT"));
  EXPECT_EQ(a->increment_function, sym("THINGS-NEXT"));
  EXPECT_EQ(a->end_function, sym("THINGS-END"));
  ITERATOR_DEF* b = defiterator("IN-OTHERS", "I", "N", "E");
  // New iterators go to the front of the list.
  EXPECT_EQ(iterator_list, b);
  EXPECT_EQ(b->next, a);
  EXPECT_EQ(find_iterator(sym("IN-THINGS")), a);
  EXPECT_EQ(find_iterator(sym("in-things")), nullptr);
  // Only the symbol itself matches; a string with the same text does not.
  EXPECT_EQ(find_iterator(a_kel_string("IN-THINGS")), nullptr);
  EXPECT_EQ(find_iterator(intern_integer(1)), nullptr);
  Outcome o = capture([] { defiterator("IN-THINGS", "A", "B", "C"); });
  EXPECT_EQ(o.error, "Attempt to redefine the iterator IN-THINGS.");
  EXPECT_EQ(find_iterator(sym("IN-THINGS"))->init_function, sym("THINGS-INIT"));

  init_function_registry();
  EXPECT_EQ(iterator_list, nullptr);
  EXPECT_EQ(find_function(sym("FUNCALL")), nullptr);
}

TEST_F(RegistryTest, RegistrationTables) {
  // Here the flags are one mask of bits instead of seven integers. Registration adds kFnHost, and
  // kFnSystem while system_loading is 1.
  static const BUILTIN_DEF rows[] = {
      {"ROW-ONE", "row_one", ":INTEGER", ":MSC", "", "first", nothing, "A 101100i B 001100f 1.0 ", kFnBrowse},
      {"ROW-TWO", "row_two", ":BOOLEAN", ":MSC", "MOD", "", other, "", kFnDual | kFnInternal},
  };
  system_loading = 1;
  register_builtins(rows);
  register_builtins(&defiterator_builtin, 1);
  system_loading = 0;
  FCALL* one = find_function(sym("ROW-ONE"));
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->flags, kFnHost | kFnSystem | kFnBrowse);
  EXPECT_EQ(one->result_type, KW_INTEGER);
  EXPECT_EQ(one->documentation, a_kel_string("first"));
  EXPECT_EQ(one->required_count, 1);
  EXPECT_EQ(one->declared_count, 2);
  EXPECT_EQ(one->parameters->next->default_value, intern_float(1.0));
  FCALL* two = find_function(sym("ROW-TWO"));
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->flags, kFnHost | kFnSystem | kFnDual | kFnInternal);
  EXPECT_EQ(two->module, sym("MOD"));

  // DEFITERATOR through its host function, by the calling convention.
  FCALL* d = find_function(sym("DEFITERATOR"));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->result_type, KW_VOID);
  EXPECT_EQ(d->required_count, 4);
  // One cell for each parameter, in the order name, init, increment, end. The count is passed
  // separately.
  const HostCell args[] = {cell_of_text("IN-X"), cell_of_text("XI"), cell_of_text("XN"), cell_of_text("XE")};
  d->code.host(args, 4);
  ASSERT_NE(find_iterator(sym("IN-X")), nullptr);
  EXPECT_EQ(find_iterator(sym("IN-X"))->end_function, sym("XE"));
}

TEST_F(RegistryTest, CellsOfTheCallingConvention) {
  EXPECT_EQ(int_of_cell(cell_of_int(-5)), -5);
  EXPECT_EQ(double_of_cell(cell_of_double(2.5)), 2.5);
  EXPECT_EQ(value_of_cell(cell_of_value(NIL_SYMBOL)), NIL_SYMBOL);
  EXPECT_STREQ(text_of_cell(cell_of_text("abc")), "abc");
  EXPECT_TRUE(bool_of_cell(cell_of_bool(true)));
  // A float counts as 2 here, although a single HostCell carried the double above.
  EXPECT_EQ(cells_of_type(KW_FLOAT), 2);
  EXPECT_EQ(cells_of_type(KW_INTEGER), 1);
  EXPECT_EQ(sizeof(HostCell), 8u);
}

}  // namespace
