// RESET of the schema system against its definition: whatever is changed
// at run time with RESET-FLAG false, RESET gives back exactly the store the
// definitions made (every schema, slot, value and mark), with the store
// and the reset table consistent after every step and the table empty
// afterwards. Also the reset-state test of a schema, slot or value, which
// looks at both the marks and the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <cctype>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/gc.h"
#include "core/kelobjut.h"
#include "core/mem.h"
#include "core/print.h"
#include "schema/schapi.h"
#include "schema/schema.h"
#include "schema/schreset.h"
#include "tests/engine/run_fixture_test.h"
#include "tests/schema/store_text.h"

namespace {

using store_text::marked_values_text;
using store_text::value_text;

// Every schema by name with its kind, its slots by name and their values,
// and each item's inherited and reset marks: two equal dumps mean equal
// stores.
std::string store_dump() {
  std::vector<kel_object> names = store_text::all_schema_names();
  std::sort(names.begin(), names.end(),
            [](kel_object a, kel_object b) { return std::string(a->u.text) < std::string(b->u.text); });
  std::string out;
  for (kel_object name : names) {
    SCHEMA* s = get_symbol_schema(name);
    out += std::string(name->u.text) + "[" + std::to_string(s->flags & (kSchemaKindMask | kSchemaFullLayout)) + "]" +
           (s->flags & kSchemaHasResetData ? "*" : "") + (s->documentation != nullptr ? " " + value_text(s->documentation) : "") + ":";
    if (is_slot_schema(s)) {
      for (int i = 0; i < 3; ++i)
        for (SLOT_VALUE* v = as_slot_schema(s)->entries[i].values; v != nullptr; v = v->next)
          out += " " + value_text(v->value) + (v->flags & kEntryReset ? "*" : "");
      out += "\n";
      continue;
    }
    std::vector<kel_object> slots;
    schema_slot_name_vector(name, &slots);
    // A slot schema that RESET makes again takes a new id, and with it a
    // new place in the slot order: the slots are compared by name.
    std::sort(slots.begin(), slots.end(),
              [](kel_object a, kel_object b) { return std::string(a->u.text) < std::string(b->u.text); });
    for (kel_object slot : slots) {
      int32_t i = schema_slot_index(s, slot);
      SLOT_ENTRY* entry = &schema_entries(s)[i];
      out += " " + std::string(slot->u.text) + (entry->flags & kEntryReset ? "*" : "") + "(" +
             marked_values_text(entry->values) + ")";
    }
    out += "\n";
  }
  return out;
}

int reset_records() {
  int n = 0;
  for_each_reset_information([&n](RESET_INFORMATION*) { ++n; });
  return n;
}

class SchemaResetTest : public store_text::SchemaStoreFixture {
 protected:
  // Slot schemata of every kind, a class hierarchy with an instance, a
  // relation slot between two schemata, sequence values, and implicit
  // roots.
  void define() {
    run({"(defschema colour (instance-of slot) (cardinality multiple))", "(defschema size (instance-of slot))",
         "(defschema owner (instance-of relation) (cardinality multiple))",
         "(defschema quiet (instance-of slot) (inherits no))",
         "(defschema tag (instance-of slot) (cardinality multiple))",
         "(defschema animal \"Anything alive.\" (colour brown) (size 3) (tag (a b) (c)))",
         "(defschema bird (is-a animal) (colour red) (quiet yes))", "(defschema penguin (is-a bird))",
         "(defschema tweety (instance-of bird) (size 1) (owner granny))", "(defschema granny (is-a person))",
         "(defschema pet (is-a nobody))", "(reset)"});
  }
};

// Run-time edits, each with RESET-FLAG false: what RESET must undo.
const char* const kEdits[] = {
    "(put-schema-value animal colour grey)",
    "(retract-schema-value animal colour brown)",
    "(modify-schema-value animal size 9)",
    "(modify-schema-value bird colour blue)",
    "(retract-all-schema-values bird colour)",
    "(slotd bird colour)",
    "(slotd tweety owner)",
    "(slotc penguin size)",
    "(put-schema-value penguin size 7)",
    "(put-schema-value penguin colour black)",
    "(schemad penguin)",
    "(schemad bird)",
    "(schemad granny)",
    "(schemad animal)",
    "(schemad pet)",
    "(schemac stray)",
    "(put-schema-value stray colour green)",
    "(put-schema-value stray owner tweety)",
    "(put-schema-value tweety owner visitor)",
    "(modify-schema-value tweety instance-of penguin)",
    "(modify-schema-value penguin is-a animal)",
    "(put-schema-value bird is-a pet)",
    "(retract-schema-value bird is-a animal)",
    "(copy-schema bird robin)",
    "(copy-schema tweety pip)",
    "(put-schema-value robin is-a bird)",
    "(modify-schema-value colour cardinality single)",
    "(modify-schema-value size inherits no)",
    "(schemad quiet)",
    "(schemad size)",
    "(assert (schema sparrow (is-a bird) (colour brown)))",
    "(assert (schema animal (colour white)))",
    "(slotc granny owner)",
    "(put-schema-value granny owner pet)",
    "(modify-schema-value owner instance-of slot)",
    "(schemad owner)",
    "(modify-schema-value quiet inherits yes)",
    "(retract-schema-value tweety owner granny)",
    "(schemad tweety)",
    "(slotd animal size)",
    "(put-schema-value pet colour pink)",
    "(schemad person)",
    "(schemad nobody)",
    "(copy-schema animal beast)",
    "(put-schema-value beast is-a person)",
    "(reset)",
    "(retract-schema-value animal tag (create$ a b))",
    "(put-schema-value animal tag (create$ x y))",
    "(modify-schema-value animal tag (create$ c))",
    "(put-schema-value bird tag (create$ a b))",
    "(slotd animal tag)",
};

TEST_F(SchemaResetTest, EachEditIsUndoneByReset) {
  for (const char* edit : kEdits) {
    SCOPED_TRACE(edit);
    top_level([] { clear_engine(); });
    define();
    std::string defined = store_dump();
    run({edit});
    expect_consistent("after the edit");
    run({"(reset)"});
    expect_consistent("after RESET");
    EXPECT_EQ(store_dump(), defined);
    EXPECT_EQ(reset_records(), 0);
  }
}

TEST_F(SchemaResetTest, RandomEditsAreUndoneByReset) {
  define();
  std::string defined = store_dump();
  std::mt19937 random(27);
  constexpr size_t kCount = sizeof kEdits / sizeof kEdits[0];
  for (int round = 0; round < 300; ++round) {
    std::string script;
    int steps = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < steps; ++i) {
      const char* edit = kEdits[random() % kCount];
      script += std::string(edit) + " ";
      run({edit});
      expect_consistent(script);
    }
    run({"(reset)"});
    expect_consistent(script + "(reset)");
    EXPECT_EQ(store_dump(), defined) << script;
    EXPECT_EQ(reset_records(), 0) << script;
  }
}

// Edits with RESET-FLAG true: what they make is the new reset state.
const char* const kResetEdits[] = {
    "(put-schema-value animal colour grey t)",
    "(retract-schema-value animal colour brown t)",
    "(modify-schema-value animal size 9 t)",
    "(modify-schema-value bird colour blue t)",
    "(retract-all-schema-values bird colour t)",
    "(retract-all-schema-values animal colour t)",
    "(slotd bird colour t)",
    "(slotd tweety owner t)",
    "(schemad penguin t)",
    "(schemad bird t)",
    "(copy-schema bird robin t)",
    "(retract-schema-value animal tag (create$ a b) t)",
    "(modify-schema-value colour cardinality single t)",
};

// Whatever was changed at run time before and after an edit with
// RESET-FLAG true, RESET gives back the state that the definitions and
// that edit alone make (when the edit answers the same both times).
TEST_F(SchemaResetTest, AnEditWithResetFlagMakesTheResetState) {
  std::mt19937 random(5);
  constexpr size_t kCount = sizeof kEdits / sizeof kEdits[0];
  int compared = 0;
  for (int round = 0; round < 200; ++round) {
    const char* edit = kResetEdits[random() % (sizeof kResetEdits / sizeof kResetEdits[0])];
    top_level([] { clear_engine(); });
    define();
    std::string answer = run({edit});
    // A schema made by reference only for run-time data stays until the
    // RESET after the one that took that data away: two RESETs each time.
    run({"(reset)", "(reset)"});
    std::string expected = store_dump();
    top_level([] { clear_engine(); });
    define();
    std::string script;
    int before = static_cast<int>(random() % 4), after = static_cast<int>(random() % 4);
    for (int i = 0; i < before; ++i) {
      const char* e = kEdits[random() % kCount];
      script += std::string(e) + " ";
      run({e});
    }
    script += std::string(edit) + " ";
    bool same = run({edit}) == answer;
    for (int i = 0; i < after; ++i) {
      const char* e = kEdits[random() % kCount];
      script += std::string(e) + " ";
      run({e});
    }
    run({"(reset)"});
    expect_consistent(script + "(reset)");
    run({"(reset)"});
    if (!same) continue;
    ++compared;
    EXPECT_EQ(store_dump(), expected) << script;
  }
  EXPECT_GT(compared, 100);
}

TEST_F(SchemaResetTest, ResetDataIsAskedOfMarksAndTable) {
  define();
  run({"(retract-schema-value animal colour brown)", "(put-schema-value animal colour grey)", "(schemad penguin)"});
  struct Case {
    const char* schema;
    const char* slot;  // null: NIL
    const char* value;
    int32_t expected;
  };
  const Case cases[] = {
      {"animal", nullptr, nullptr, 1},   {"animal", "COLOUR", nullptr, 1}, {"animal", "COLOUR", "BROWN", 1},
      {"animal", "COLOUR", "GREY", 0},   {"animal", "SIZE", "3", 1},       {"animal", "QUIET", nullptr, 0},
      {"penguin", nullptr, nullptr, 1},  {"penguin", "IS-A", "BIRD", 1},   {"penguin", "IS-A", "ANIMAL", 0},
      {"nothere", nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    kel_object slot = c.slot != nullptr ? sym(c.slot) : NIL_SYMBOL;
    kel_object value = NIL_SYMBOL;
    if (c.value != nullptr) value = std::isdigit(c.value[0]) ? intern_integer(std::atoi(c.value)) : sym(c.value);
    EXPECT_EQ(schema_reset_data_p(sym(c.schema), slot, value), c.expected)
        << c.schema << " " << (c.slot ? c.slot : "NIL") << " " << (c.value ? c.value : "NIL");
  }
}

// The collector keeps what only the reset table holds (names, the
// documentation, sequence values), and CLEAR empties the table.
TEST_F(SchemaResetTest, TheTableOutlivesACollectionAndNotAClear) {
  define();
  // Values made by a rule, as reset data: the collector frees them once
  // nothing holds them.
  run({"(defrule make => (put-schema-value animal colour (string-append \"made \" \"now\") t)"
       " (put-schema-value animal colour (gentemp) t))",
       "(reset)", "(run)", "(undefrule make)", "(reset)"});
  std::string defined = store_dump();
  run({"(schemad tweety)", "(schemad penguin)", "(schemad bird)", "(schemad animal)"});
  ASSERT_GT(reset_records(), 0);
  top_level([] { collect_garbage(); });
  run({"(create$ filler one two)", "(create$ more (create$ x y) z)", "(string-append \"Anything\" \" else\")"});
  run({"(reset)"});
  expect_consistent("after RESET");
  EXPECT_EQ(store_dump(), defined);
  // The restored string is the one the table kept: the same text interns
  // to it (a freed one would have left the intern table).
  SCHEMA* animal = get_symbol_schema(sym("animal"));
  kel_object made = nullptr;
  for (SLOT_VALUE* v = get_slot_values(animal, schema_slot_index(animal, sym("colour"))); v != nullptr; v = v->next)
    if (kel_type(v->value) == KT_STRING) made = v->value;
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made, a_kel_string("made now"));
  run({"(schemad animal)"});
  ASSERT_GT(reset_records(), 0);
  top_level([] { clear_engine(); });
  EXPECT_EQ(reset_records(), 0);
}

// A saved definition that cannot be restored is reported and kept whole
// for a later RESET: none of its slots is lost on the way.
TEST_F(SchemaResetTest, AFailedRestoreKeepsTheWholeRecord) {
  define();
  std::string defined = store_dump();
  run({"(schemad bird)"});
  RESET_INFORMATION* info = find_reset_information(sym("bird"));
  ASSERT_NE(info, nullptr);
  auto slot_names = [](RESET_INFORMATION* r) {
    std::vector<std::string> out;
    for (RESET_SLOT* slot = r->slots; slot != nullptr; slot = slot->next) out.push_back(slot->slot_name->u.text);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(slot_names(info), (std::vector<std::string>{"COLOUR", "IS-A", "QUIET"}));
  // A saved INSTANCE-OF beside the saved IS-A.
  RESET_SLOT* conflict = mem_new<RESET_SLOT>();
  conflict->slot_name = INSTANCE_OF_SYMBOL;
  conflict->values = make_list_cell(sym("animal"), nullptr);
  conflict->next = info->slots;
  info->slots = conflict;
  std::string printed = run({"(reset)"});
  EXPECT_NE(printed.find("The schema BIRD may not be simultaneously an instance and a class."), std::string::npos)
      << printed;
  expect_consistent("after the failed restore");
  info = find_reset_information(sym("bird"));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(slot_names(info), (std::vector<std::string>{"COLOUR", "INSTANCE-OF", "IS-A", "QUIET"}));
  // Without the conflict the next RESET restores all of it.
  info->slots = conflict->next;
  free_list_cells(conflict->values);
  mem_delete(conflict);
  run({"(reset)"});
  expect_consistent("after the restore");
  EXPECT_EQ(store_dump(), defined);
  EXPECT_EQ(reset_records(), 0);
}

// A run-time schema under a parent and under that parent's child goes with
// the first visit; the second finds it gone and passes on, in whichever
// order the parent lists its children.
TEST_F(SchemaResetTest, ARunTimeSchemaUnderTwoParentsGoesOnce) {
  for (bool middle_first : {false, true}) {
    SCOPED_TRACE(middle_first ? "middle first" : "bottom first");
    top_level([] { clear_engine(); });
    run({"(defschema top)", "(defschema middle (is-a top))", "(reset)", "(assert (schema bottom (is-a top middle)))"});
    LIST_CELL* children = as_normal(get_symbol_schema(sym("top")))->children;
    ASSERT_NE(children, nullptr);
    ASSERT_NE(children->next, nullptr);
    if ((children->value == sym("middle")) != middle_first) std::swap(children->value, children->next->value);
    std::string printed = run({"(reset)"});
    EXPECT_EQ(printed, "T\n");
    expect_consistent("after RESET");
    EXPECT_EQ(get_symbol_schema(sym("bottom")), nullptr);
    EXPECT_NE(get_symbol_schema(sym("middle")), nullptr);
  }
}

}  // namespace
