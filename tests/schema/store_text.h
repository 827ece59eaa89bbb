// What the schema store tests share: a fixture with names, schemata and the
// store walker at hand, and the reading of the store back as text (a value
// as %A prints it, the values of a slot with their inherited (^) and reset
// (*) marks, and the names of every schema, slot schemata first).
#pragma once

#include <string>
#include <vector>

#include "core/print.h"
#include "schema/schapi.h"
#include "schema/schema.h"
#include "tests/engine/run_fixture_test.h"

namespace store_text {

// A running engine with the schema system, and the store walker's verdict
// checked after a step.
class SchemaStoreFixture : public run_test::RunEngineTest {
 protected:
  static kel_object sym(const char* name) { return a_kel_symbol(name); }
  static SCHEMA* schema(const char* name) { return get_symbol_schema(sym(name)); }
  static void expect_consistent(const std::string& step) {
    const char* problem = check_schema_store();
    EXPECT_EQ(problem, nullptr) << step << ": " << (problem ? problem : "");
  }
};

inline std::string value_text(kel_object v) {
  char buffer[400];
  print_to_string(buffer, sizeof buffer, "%A", {v});
  return buffer;
}

// The values of one slot entry in their order, blank-separated, each
// followed by ^ when it is inherited and * when it carries the reset mark.
inline std::string marked_values_text(const SLOT_VALUE* v) {
  std::string out;
  for (; v != nullptr; v = v->next) {
    out += value_text(v->value);
    if (v->flags & kEntryInherited) out += "^";
    if (v->flags & kEntryReset) out += "*";
    if (v->next != nullptr) out += " ";
  }
  return out;
}

// The names a callback walk hands out, gathered into the vector it is given.
inline std::vector<kel_object>*& walked_names() {
  static std::vector<kel_object>* walked = nullptr;
  return walked;
}
inline int32_t collect_name(kel_object v, int32_t) {
  walked_names()->push_back(v);
  return 1;
}

// Every schema's name: the slot schemata, then the others, in walk order.
inline std::vector<kel_object> all_schema_names() {
  std::vector<kel_object> names;
  walked_names() = &names;
  for_slot_schemata(collect_name, 0);
  for_nonslot_schemata(collect_name, 0);
  walked_names() = nullptr;
  return names;
}

}  // namespace store_text
