// The collectors read a schema's own data back: the reset data that
// DEFSCHEMA gave, apart from the current data asserted later, and neither
// holds what the schema inherits; and a slot schema's properties.
#include <gtest/gtest.h>

#include <string>

#include "schema/schcollect.h"
#include "schema/schema.h"
#include "tests/engine/run_fixture_test.h"

namespace {

class SchemaCollectTest : public run_test::RunEngineTest {};

// Each value gets a leading space, so an empty list adds nothing. A value that is not a symbol is
// read as an integer, so the schemata here may hold only symbols and integers.
std::string names(const LIST_CELL* values) {
  std::string s;
  for (; values != nullptr; values = values->next) {
    kel_object v = values->value;
    s += " " + (kel_type(v) == KT_SYMBOL ? std::string(v->u.text) : std::to_string(v->u.i));
  }
  return s;
}

// Runs one collector and joins its four results with bars: the reset flag, the relation groups,
// the slot names and the value groups. A schema with only a parent gives "0 | INSTANCE-OF CAR |
// |".
std::string form(SLOT_GROUP* (*collect)(SCHEMA*, int32_t*, SLOT_GROUP**, SLOT_REF**), const char* name) {
  int32_t has_reset = 0;
  SLOT_GROUP* relation = nullptr;
  SLOT_REF* slots = nullptr;
  SLOT_GROUP* groups = collect(get_symbol_schema(a_kel_symbol(name)), &has_reset, &relation, &slots);
  std::string s = std::to_string(has_reset) + " |";
  for (SLOT_GROUP* g = relation; g != nullptr; g = g->next) s += " " + std::string(g->slot->name->u.text) + names(g->values);
  s += " |";
  for (SLOT_REF* r = slots; r != nullptr; r = r->next) s += " " + std::string(r->slot->name->u.text);
  s += " |";
  for (SLOT_GROUP* g = groups; g != nullptr; g = g->next) s += " " + std::string(g->slot->name->u.text) + names(g->values);
  // The collected lists belong to the caller; the text already holds copies of the names.
  free_slot_group_list(relation);
  free_slot_group_list(groups);
  free_slot_ref_list(slots);
  return s;
}

TEST_F(SchemaCollectTest, ResetAndCurrentDataAreReadBackApart) {
  run("(defschema colour (instance-of slot) (cardinality multiple))");
  run("(defschema vehicle (wheels 4))");
  run("(defschema car (is-a vehicle) (speed 0) (colour red))");
  run("(assert (schema car (colour blue) (doors 2)))");
  // WHEELS is missing because CAR only inherits it.
  EXPECT_EQ(form(collect_reset_schema_data, "CAR"), "1 | IS-A VEHICLE | COLOUR SPEED | COLOUR RED SPEED 0");
  // The flag stays 1 since CAR has a definition, though current data is collected. COLOUR came
  // with that definition, so only DOORS counts as a new slot, while BLUE is listed without RED.
  EXPECT_EQ(form(collect_current_schema_data, "CAR"), "1 | | DOORS | COLOUR BLUE DOORS 2");
  // Made by assertion alone, so the flag is 0.
  run("(assert (schema runtime (instance-of car)))");
  EXPECT_EQ(form(collect_current_schema_data, "RUNTIME"), "0 | INSTANCE-OF CAR | |");

  SLOT_SCHEMATA* slot = find_slot_schema(a_kel_symbol("COLOUR"));
  ASSERT_NE(slot, nullptr);
  int32_t has_reset = 0;
  kel_object instance_of, inherits, cardinality;
  reset_slot_schema_properties(slot, &has_reset, &instance_of, &inherits, &cardinality);
  EXPECT_EQ(has_reset, 1);
  EXPECT_EQ(instance_of, a_kel_symbol("SLOT"));
  EXPECT_EQ(cardinality, a_kel_symbol("MULTIPLE"));
  current_slot_schema_properties(slot, &has_reset, &instance_of, &inherits, &cardinality);
  // Nothing was asserted about COLOUR after its definition, so its current properties are null.
  EXPECT_EQ(instance_of, nullptr);
  EXPECT_EQ(cardinality, nullptr);
}

}  // namespace
