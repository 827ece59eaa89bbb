// The schema system's services as the core finds them at start-up: the
// system slot schemata, the switches and the registered functions.
#include <gtest/gtest.h>

#include <cstring>

#include <functional>
#include <string>

#include "core/ex.h"
#include "core/funs.h"
#include "core/io.h"
#include "core/kelobjut.h"
#include "core/lexer.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "engine/expr.h"
#include "schema/schema.h"
#include "tests/core/engine_fixture.h"

namespace {

// Checks the schema system's global tables, switches and function registry from C++, without
// running any program text. The fixture starts the language and empties the schema tables, so each
// test begins from the state that a full reinitialisation leaves. From there a test builds the
// system slot schemata, reinitialises again, or registers the functions, and then reads the
// globals directly. Registration is bracketed by system_loading, which has to be lowered again by
// hand. Because all this state is global, the teardown resets what the tests may leave behind
// before the base fixture takes over.
class SchemaServicesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine_tests::start_language();
    parse_error_flag = 0;
    reinit_schema_tables(1);
  }
  void TearDown() override {
    modify_parser = nullptr;
    parse_error_flag = 0;
    EngineTest::TearDown();
  }

  std::string capture(const std::function<void()>& body) { return engine_tests::printed_by(body); }
};

TEST_F(SchemaServicesTest, SystemSlotSchemataFillTheTables) {
  // The ids 1 to 4 are reserved before any schema exists: last_id is already 4 while the entries
  // are still null. Building the system schemata fills those places, so last_id must not move.
  EXPECT_EQ(SLOT_SCHEMA_TABLE.last_id, 4);
  EXPECT_EQ(SLOT_SCHEMA_TABLE.entries[0], nullptr);
  make_system_slot_schemata();
  EXPECT_EQ(SLOT_SCHEMA_TABLE.capacity, 200);
  EXPECT_EQ(SLOT_SCHEMA_TABLE.last_id, 4);
  SCHEMA* expected[] = {is_a_slot_schema, instance_of_slot_schema, inherits_slot_schema, cardinality_slot_schema};
  kel_object names[] = {IS_A_SYMBOL, INSTANCE_OF_SYMBOL, INHERITS_SYMBOL, CARDINALITY_SYMBOL};
  uint16_t properties[] = {kSlotRelation | kSlotInheritsYes, kSlotRelation, kSlotCardinalitySingle,
                           kSlotCardinalitySingle};
  for (int i = 0; i < 4; ++i) {
    SCHEMA* s = expected[i];
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SLOT_SCHEMA_TABLE.entries[i], s);
    // Ids count from one and table entries from zero: IS-A has id 1 in entries[0], CARDINALITY id
    // 4 in entries[3].
    EXPECT_EQ(as_slot_schema(s)->slot_id, i + 1);
    EXPECT_EQ(s->name, names[i]);
    EXPECT_EQ(s->flags & kSchemaKindMask, kSchemaSlotSchema);
    EXPECT_TRUE(s->flags & kSchemaSystemSlot);
    EXPECT_TRUE(s->flags & kSchemaHasResetData);
    // Masking with all three property bits also catches a bit too many: INSTANCE-OF must be a
    // relation and must not have kSlotInheritsYes.
    EXPECT_EQ(s->flags & (kSlotRelation | kSlotInheritsYes | kSlotCardinalitySingle), properties[i]);
    bool bound = false;
    // Different names can share a bucket, so the schema may stand anywhere in the chain.
    for (SYMBOL_SCHEMA_VALUE* c = SYMBOL_SCHEMA_VALUE_HASH_TABLE[names[i]->hash % kSchemaBuckets]; c; c = c->next)
      bound = bound || c->schema == s;
    EXPECT_TRUE(bound) << names[i]->u.text;
  }
  EXPECT_EQ(as_slot_schema(is_a_slot_schema)->entries[0].values->value, RELATION_SYMBOL);
  EXPECT_EQ(as_slot_schema(inherits_slot_schema)->entries[2].values->value, SINGLE_SYMBOL);
  EXPECT_EQ(SLOT_SCHEMA_TABLE.entries[4], nullptr);
  EXPECT_EQ(get_symbol_schema(IS_A_SYMBOL), is_a_slot_schema);
  // The system schemata carry kSchemaHasResetData, yet building them leaves every reset bucket
  // empty.
  for (int i = 0; i < kSchemaBuckets; ++i) EXPECT_EQ(RESET_INFORMATION_TABLE[i], nullptr);
  EXPECT_EQ(schema_strands, nullptr);
}

TEST_F(SchemaServicesTest, SwitchesOnReinitialisation) {
  // Both switches start opposite to their reinitialised values, so a call that did nothing would
  // fail. Argument 0 restores cardinality checking but keeps tracing; argument 1 clears tracing
  // too.
  set_trace_schemata(1);
  cardinality_checking = 0;
  reinit_schema_tables(0);
  EXPECT_EQ(trace_schemata_switch, 1);  // kept by CLEAR
  EXPECT_EQ(cardinality_checking, 1);
  reinit_schema_tables(1);
  EXPECT_EQ(trace_schemata_switch, 0);
}

TEST_F(SchemaServicesTest, RegistersTheFunctionsTheCompilerNeeds) {
  system_loading = 1;
  define_schema_system();
  system_loading = 0;
  for (const char* name : {"INTERNAL-IS-A-P", "INTERNAL-INSTANCE-OF-P", "INC_REF_DATA_IT", "STOP_REF_DATA_IT"}) {
    FCALL* f = find_function(find_symbol(name));
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->flags & (kFnInternal | kFnSchemaSystem | kFnSystem), kFnInternal | kFnSchemaSystem | kFnSystem);
  }
  FCALL* is_a = find_function(find_symbol("INTERNAL-IS-A-P"));
  EXPECT_EQ(is_a->result_type, KW_BOOLEAN);
  EXPECT_EQ(is_a->required_count, 2);
  HostCell args[2] = {cell_of_value(IS_A_SYMBOL), cell_of_value(IS_A_SYMBOL)};
  EXPECT_EQ(is_a->code.host(args, 2), 0u);

  // The reference-list walk answers the list's values, then the end marker.
  FCALL* inc = find_function(find_symbol("INC_REF_DATA_IT"));
  FCALL* stop = find_function(find_symbol("STOP_REF_DATA_IT"));
  kel_object state = make_list_iterator(make_list_cell(IS_A_SYMBOL, nullptr));
  HostCell s[1] = {cell_of_value(state)};
  EXPECT_EQ(value_of_cell(inc->code.host(s, 1)), IS_A_SYMBOL);
  // Both calls get the same cell, so the position lives in the iterator object: the one-element
  // list is used up by the first call and the second gives the end marker.
  EXPECT_EQ(value_of_cell(inc->code.host(s, 1)), END_ITERATION_SYMBOL);
  stop->code.host(s, 1);
}

// Every registration carries :SCHEMA-SYSTEM and the further flags of its
// group; the twenty iterators are defined over registered functions.
TEST_F(SchemaServicesTest, RegistrationsCarryTheirGroupsFlags) {
  system_loading = 1;
  define_schema_system();
  system_loading = 0;
  struct Row {
    const char* name;
    uint16_t flags;
  };
  const Row rows[] = {
      {"SCHEMAP", kFnBrowse},           {"GET-SCHEMA-VALUE", kFnBrowse},
      {"GET-CONSTRAINT-CHECKING", kFnBrowse}, {"SLOT-LEGAL-VALUE-P", kFnBrowse},
      {"INTERNAL-IS-A-P", kFnInternal}, {"INIT_SLOT_VALUE_IT", kFnInternal},
      {"SCHEMAC", 0},                   {"MODIFY-SCHEMA-VALUE", 0},
      {"SET-CONSTRAINT-CHECKING", 0},   {"SEND", kFnDual},
      {"SCHEMATA", kFnUserInterface | kFnBrowse}, {"SCHEMAS", kFnUserInterface | kFnBrowse},
      {"PPSCHEMA", kFnUserInterface | kFnBrowse}, {"PPDEFSCHEMA", kFnUserInterface | kFnBrowse},
      {"DESCRIBE-SCHEMA", kFnUserInterface | kFnBrowse}, {"DESCRIBE-SLOT", kFnUserInterface | kFnBrowse},
      {"DUMP-SCHEMATA", kFnUserInterface}, {"DUMP-SCHEMAS", kFnUserInterface},
      {"EXPUNGE-SCHEMA", kFnParser},    {"UNDEFSCHEMA", kFnParser},
  };
  for (const Row& row : rows) {
    FCALL* f = find_function(find_symbol(row.name));
    ASSERT_NE(f, nullptr) << row.name;
    // Equality over all keyword flags rejects extra flags as well as missing ones; SCHEMAC, with 0
    // in its row, must carry kFnSchemaSystem alone.
    EXPECT_EQ(f->flags & kFnKeywordFlags, row.flags | kFnSchemaSystem) << row.name;
  }
  int iterators = 0;
  for (ITERATOR_DEF* it = iterator_list; it != nullptr; it = it->next) {
    const char* name = it->name->u.text;
    if (std::strstr(name, "SCHEM") == nullptr && std::strstr(name, "SLOT") == nullptr) continue;
    ++iterators;
    for (kel_object function : {it->init_function, it->increment_function, it->end_function})
      EXPECT_NE(as_fcall(function) != nullptr ? as_fcall(function) : find_function(function), nullptr) << name;
  }
  // The exact count also keeps the loop from passing emptily if the name filter matched nothing.
  EXPECT_EQ(iterators, 20);
}

}  // namespace
