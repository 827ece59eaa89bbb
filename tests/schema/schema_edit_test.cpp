// The schema editing built-ins, SEND and the iterators where the language
// cannot reach: refused edits leave the whole store as it was, RESET-FLAG
// marks what an edit makes, SEND cuts its arguments at forty, the callback
// walks count what they hand out, and walks outlive changes of what they
// walk (values removed meanwhile, a collection between two steps).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/gc.h"
#include "core/print.h"
#include "core/seq.h"
#include "schema/schapi.h"
#include "schema/schema.h"
#include "tests/engine/run_fixture_test.h"
#include "tests/schema/store_text.h"

namespace {

class SchemaEditTest : public store_text::SchemaStoreFixture {
 protected:
  void hierarchy() {
    run({"(defschema colour (instance-of slot) (cardinality multiple))", "(defschema size (instance-of slot))",
         "(defschema weight (instance-of slot))",
         "(defschema animal (colour brown) (size 3))", "(defschema bird (is-a animal) (colour red))",
         "(defschema penguin (is-a bird))", "(defschema tweety (instance-of bird) (size 1))"});
  }
};

using store_text::collect_name;
using store_text::marked_values_text;
using store_text::value_text;
int32_t stop_at_third(kel_object, int32_t) {
  static int32_t seen = 0;
  return ++seen == 3 ? 0 : 1;
}

// Calls an internal function's host code directly (the language refuses to).
kel_object call_internal(const char* name, std::vector<kel_object> args) {
  FCALL* f = find_function(a_kel_symbol(name));
  std::vector<HostCell> cells;
  for (kel_object a : args) cells.push_back(cell_of_value(a));
  return value_of_cell(f->code.host(cells.data(), static_cast<int32_t>(cells.size())));
}

// Every schema with its slots and values, and each item's inherited and
// reset marks: two equal dumps mean an unchanged store.
std::string store_dump() {
  std::vector<kel_object> names = store_text::all_schema_names();
  std::string out;
  for (kel_object name : names) {
    SCHEMA* s = get_symbol_schema(name);
    out += std::string(name->u.text) + (s->flags & kSchemaHasResetData ? "*" : "") + ":";
    std::vector<kel_object> slots;
    schema_slot_name_vector(name, &slots);
    for (kel_object slot : slots) {
      int32_t i = schema_slot_index(s, slot);
      const SLOT_VALUE* v = i == 0 ? schema_entries(s)[0].values : get_slot_values(s, i);
      out += " " + std::string(slot->u.text) + "(" + marked_values_text(v) + ")";
    }
    out += "\n";
  }
  return out;
}

TEST_F(SchemaEditTest, RefusedEditsChangeNothing) {
  hierarchy();
  struct Case {
    const char* call;
    const char* printed;
  };
  const Case cases[] = {
      {"(schemac \"x\")", ";;; WARNING: SCHEMAC expects a symbol as a schema name.\nNIL\n"},
      {"(schemad 1)", ";;; WARNING: SCHEMAD expects a symbol as a schema name.\nNIL\n"},
      {"(slotc bird 2)", ";;; WARNING: SLOTC expects a symbol as a slot name.\nNIL\n"},
      {"(slotc nothere size)", ";;; WARNING: The schema NOTHERE does not exist.\nNIL\n"},
      {"(slotd bird \"c\")", ";;; WARNING: SLOTD expects a symbol as a slot name.\nNIL\n"},
      {"(put-schema-value 1 colour red)", ";;; WARNING: PUT-SCHEMA-VALUE expects a symbol as a schema name.\nNIL\n"},
      {"(put-schema-value penguin weight 3)",
       ";;; WARNING: The schema PENGUIN does not contain the slot WEIGHT.\nNIL\n"},
      {"(put-schema-value animal size 4)", ";;; WARNING: Cardinality overflow in slot SIZE in schema ANIMAL.\nNIL\n"},
      {"(retract-schema-value bird 1.5 red)",
       ";;; WARNING: RETRACT-SCHEMA-VALUE expects a symbol as a slot name.\nNIL\n"},
      {"(retract-all-schema-values nothere colour)",
       ";;; WARNING: The schema NOTHERE is not present in the schema system.\nNIL\n"},
      {"(retract-all-schema-values bird weight)",
       ";;; WARNING: The schema BIRD does not contain the slot WEIGHT.\nNIL\n"},
      {"(retract-all-schema-values is-a inherits)",
       ";;; WARNING: It is impossible to change the system slot schema IS-A.\nNIL\n"},
      {"(modify-schema-value bird (create$ a) red)",
       ";;; WARNING: MODIFY-SCHEMA-VALUE expects a symbol as a slot name.\nNIL\n"},
      {"(copy-schema bird 3)", ";;; WARNING: COPY-SCHEMA expects a symbol as a schema name.\nNIL\n"},
      {"(copy-schema bird bird)", ";;; WARNING: A schema BIRD already exists in the schema system.\nNIL\n"},
      {"(copy-schema dodo bird2)", ";;; WARNING: The schema DODO is not defined in the schema system.\nNIL\n"},
      {"(send colour nobody)", ";;; WARNING: SEND received nonexistent schema NOBODY as receiver.\nNIL\n"},
      {"(send weight bird)", ";;; WARNING: SEND found no message handler for WEIGHT on the schema BIRD.\nNIL\n"},
      {"(send colour bird)", ";;; WARNING: SEND found no function matching the message handler value BROWN on the "
                             "schema BIRD.\nNIL\n"},
  };
  const std::string before = store_dump();
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.call), c.printed) << c.call;
    EXPECT_EQ(store_dump(), before) << c.call;
  }
  // The wrong arity is the caller's refusal, before the built-in runs.
  EXPECT_NE(run("(slotc bird)").find("ERROR"), std::string::npos);
  EXPECT_EQ(store_dump(), before);
  expect_consistent("after the refused edits");
}

TEST_F(SchemaEditTest, ResetFlagMarksWhatAnEditMakes) {
  hierarchy();
  run({"(schemac cage t)", "(slotc cage colour t)", "(put-schema-value cage colour green t)",
       "(put-schema-value cage colour grey)", "(schemac hutch)", "(slotc hutch size)"});
  EXPECT_NE(schema("CAGE")->flags & kSchemaHasResetData, 0);
  EXPECT_EQ(schema("HUTCH")->flags & kSchemaHasResetData, 0);
  std::string dump = store_dump();
  EXPECT_NE(dump.find("CAGE*: COLOUR(GREEN* GREY)"), std::string::npos) << dump;
  EXPECT_NE(dump.find("HUTCH: SIZE()"), std::string::npos) << dump;
  // A copy takes the reset data as reset data only when asked to.
  EXPECT_EQ(run({"(copy-schema cage cage2 t)", "(copy-schema cage cage3)"}), "T\nT\n");
  dump = store_dump();
  EXPECT_NE(dump.find("CAGE2*: COLOUR(GREEN* GREY)"), std::string::npos) << dump;
  EXPECT_NE(dump.find("CAGE3: COLOUR(GREEN GREY)"), std::string::npos) << dump;
  // The copy keeps the documentation.
  run({"(defschema pen \"Holds birds.\" (colour blue))", "(copy-schema pen pen2)"});
  ASSERT_NE(schema("PEN2"), nullptr);
  ASSERT_NE(schema("PEN2")->documentation, nullptr);
  EXPECT_STREQ(schema("PEN2")->documentation->u.text, "Holds birds.");
  // The copy of a slot schema is a slot schema with the same properties.
  EXPECT_EQ(run({"(copy-schema colour hue)", "(slot-get-type hue :cardinality)"}), "T\nMULTIPLE\n");
  // Only the current state: the reset mark of the value stays.
  EXPECT_EQ(run({"(retract-schema-value cage colour green)", "(get-schema-value cage colour)"}), "T\n(GREY)\n");
  EXPECT_EQ(run({"(retract-all-schema-values cage colour t)", "(get-schema-value cage colour)"}), "T\n()\n");
  expect_consistent("after the reset-flag edits");
}

// A copy whose data the assertion refuses is not reported as made.
TEST_F(SchemaEditTest, ACopyThatFailsAnswersNil) {
  hierarchy();
  cardinality_checking = 0;
  EXPECT_EQ(run("(put-schema-value animal size 4)"), "T\n");
  cardinality_checking = 1;
  EXPECT_EQ(run("(copy-schema animal beast)"), ";;; WARNING: Cardinality overflow in slot SIZE in schema BEAST.\nNIL\n");
  EXPECT_EQ(schema_change_failed, 0);
  // The second value was only allowed while checking was off.
  EXPECT_EQ(run("(retract-schema-value animal size 4)"), "T\n");
  expect_consistent("after the failed copy");
}

TEST_F(SchemaEditTest, SendPassesAtMostFortyArguments) {
  hierarchy();
  run({"(defschema handler (instance-of slot) (cardinality multiple))", "(defschema obj (handler create$))"});
  std::vector<kel_object> args;
  for (int i = 1; i <= 45; ++i) args.push_back(intern_integer(i));
  kel_object result = nullptr;
  // Forty message arguments are passed on and the rest dropped; with the
  // receiver that is one more than a call can take, which the call refuses.
  {
    run_test::PrintedText out;
    top_level([&] { result = a_send(sym("HANDLER"), sym("OBJ"), args.data(), 45); });
    EXPECT_EQ(out.text().rfind(";;; ERROR: SEND with function CREATE$ has 41 arguments. Only 40 are supported.", 0),
              0u)
        << out.text();
  }
  ASSERT_TRUE(top_level([&] { result = a_send(sym("HANDLER"), sym("OBJ"), args.data(), 39); }));
  ASSERT_EQ(kel_type(result), KT_SEQUENCE);
  EXPECT_EQ(a_length(result), 40);
  EXPECT_EQ(a_nth(result, 1), sym("OBJ"));
  EXPECT_EQ(a_nth(result, 40), intern_integer(39));
  // The arguments up to the first null, when no count is given.
  args[3] = nullptr;
  ASSERT_TRUE(top_level([&] { result = a_send(sym("HANDLER"), sym("OBJ"), args.data(), -1); }));
  EXPECT_EQ(a_length(result), 4);
  // A hidden function is refused as a handler.
  run("(put-schema-value obj handler inc_ref_data_it)");
  EXPECT_EQ(run("(send handler obj)"),
            ";;; WARNING: The message handler value INC_REF_DATA_IT on the schema OBJ cannot be called directly "
            "by SEND.\nNIL\n");
}

TEST_F(SchemaEditTest, CallbackWalksCountWhatTheyHandOut) {
  hierarchy();
  EXPECT_EQ(for_slot_schemata(nullptr, 0), 5);  // COLOUR, SIZE, WEIGHT, IS-A, INSTANCE-OF
  EXPECT_EQ(for_nonslot_schemata(stop_at_third, 0), 3);
  std::vector<kel_object> names;
  store_text::walked_names() = &names;
  EXPECT_EQ(for_slots_of_schema(sym("TWEETY"), collect_name, 0), 3);
  store_text::walked_names() = nullptr;
  EXPECT_EQ(names, (std::vector<kel_object>{sym("COLOUR"), sym("SIZE"), INSTANCE_OF_SYMBOL}));
  run_test::PrintedText out;
  EXPECT_EQ(for_slots_of_schema(sym("NOTHERE"), collect_name, 0), 0);
  EXPECT_EQ(out.text(), ";;; WARNING: The schema NOTHERE is not defined.\n");
}

// Values removed while a walk is between two steps, and a collection
// there, leave the walk's values whole (run under the sanitizers).
TEST_F(SchemaEditTest, ValueWalksOutliveTheirValues) {
  hierarchy();
  int32_t saved = temporary_objects;
  temporary_objects = 1;
  kel_object pair = intern_sequence(std::vector<kel_object>{sym("X"), sym("Y")}.data(), 2);
  kel_object label = a_kel_string("made at run time");
  temporary_objects = saved;
  ASSERT_TRUE(a_put_schema_value(sym("BIRD"), sym("COLOUR"), pair, false));
  ASSERT_TRUE(a_put_schema_value(sym("BIRD"), sym("COLOUR"), label, false));
  kel_object state = nullptr;
  ASSERT_TRUE(top_level([&] { state = call_internal("INIT_SLOT_VALUE_IT", {sym("PENGUIN"), sym("COLOUR")}); }));
  ASSERT_EQ(kel_type(state), KT_EXTERNAL_POINTER);
  ASSERT_TRUE(a_schemad(sym("BIRD"), false));
  ASSERT_TRUE(a_schemad(sym("PENGUIN"), false));
  collect_garbage();
  std::vector<std::string> seen;
  ASSERT_TRUE(top_level([&] {
    for (kel_object v; (v = call_internal("INC_SLOT_VALUE_IT", {state})) != END_ITERATION_SYMBOL;)
      seen.push_back(value_text(v));
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"BROWN", "RED", "\"made at run time\"", "(X Y)"}));
  ASSERT_TRUE(top_level([&] { call_internal("STOP_SLOT_VALUE_IT", {state}); }));
  expect_consistent("after the walk");
}

}  // namespace
