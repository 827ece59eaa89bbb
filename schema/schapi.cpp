// The schema editing operations (SCHEMAC, SCHEMAD, SLOTC, SLOTD,
// PUT-SCHEMA-VALUE, RETRACT-SCHEMA-VALUE, RETRACT-ALL-SCHEMA-VALUES,
// MODIFY-SCHEMA-VALUE) as functions that other subsystems call directly,
// and the slot names of a schema.
#include "schema/schapi.h"

#include <algorithm>
#include <cstring>

#include "core/ex.h"
#include "core/print.h"
#include "core/kelobjut.h"
#include "core/sysdata.h"
#include "schema/schema.h"

namespace {

bool is_symbol(kel_object v) { return v != nullptr && kel_type(v) == KT_SYMBOL; }

// The argument checks the editing built-ins share, each a WARNING.
bool editing_args(const char* builtin, kel_object schema, const kel_object* slot, const kel_object* value,
                  bool want_value) {
  if (!is_symbol(schema)) {
    a_warning("%s expects a symbol as a schema name.", {builtin});
    return false;
  }
  if (slot != nullptr && !is_symbol(*slot)) {
    a_warning("%s expects a symbol as a slot name.", {builtin});
    return false;
  }
  if (want_value && (value == nullptr || *value == nullptr)) {
    a_warning("%s expects a valid value.", {builtin});
    return false;
  }
  return true;
}

}  // namespace

bool a_schemac(kel_object schema, bool reset) {
  if (!editing_args("SCHEMAC", schema, nullptr, nullptr, false)) return false;
  kel_object form[1] = {schema};
  return assert_schema_data(form, 1, 0, reset ? 1 : 0, 1, 0) != NIL_SYMBOL;
}

bool a_slotc(kel_object schema, kel_object slot, bool reset) {
  if (!editing_args("SLOTC", schema, &slot, nullptr, false)) return false;
  kel_object form[3] = {schema, SLOT_NAME, slot};
  return assert_schema_data(form, 3, 0, reset ? 1 : 0, 0, 1) != NIL_SYMBOL;
}

bool a_put_schema_value(kel_object schema, kel_object slot, kel_object value, bool reset) {
  if (!editing_args("PUT-SCHEMA-VALUE", schema, &slot, &value, true)) return false;
  return put_schema_value(schema, slot, value, reset ? 1 : 0) != 0;
}

bool a_schemad(kel_object schema, bool reset) {
  if (!editing_args("SCHEMAD", schema, nullptr, nullptr, false)) return false;
  kel_object form[1] = {schema};
  retract_schema_data(form, 1, reset ? 0 : 1);
  bool failed = schema_change_failed != 0;
  schema_change_failed = 0;
  // Gone from the reset state as well: so is what the reset table kept.
  if (!failed && reset) remove_reset_information(schema);
  return !failed;
}

bool a_retract_schema_value(kel_object schema, kel_object slot, kel_object value, bool reset) {
  if (!editing_args("RETRACT-SCHEMA-VALUE", schema, &slot, &value, true)) return false;
  kel_object form[4] = {schema, SLOT_NAME, slot, value};
  retract_schema_data(form, 4, reset ? 0 : 1);
  bool failed = schema_change_failed != 0;
  schema_change_failed = 0;
  if (!failed && reset) forget_reset_data(schema, slot, value, false);
  return !failed;
}

// The replacement is the modification run time's: the slot's own values
// give way to the one value (RESET-FLAG true: in the reset state as well).
bool a_modify_schema_value(kel_object schema, kel_object slot, kel_object value, bool reset) {
  if (!editing_args("MODIFY-SCHEMA-VALUE", schema, &slot, &value, true)) return false;
  kel_object form[4] = {schema, SLOT_NAME, slot, value};
  bool ok = modify_schema_data(form, 4, reset ? 1 : 0, reset ? 0 : 1, 0) != NIL_SYMBOL;
  if (ok && reset) forget_reset_data(schema, slot, nullptr, true);
  return ok;
}

LIST_CELL* schema_slot_names(kel_object schema) {
  SCHEMA* s = get_symbol_schema(schema);
  if (s == nullptr) return nullptr;
  LIST_CELL* list = nullptr;
  if (is_slot_schema(s)) {
    list = make_list_cell(INSTANCE_OF_SYMBOL, nullptr);
    list = make_list_cell(INHERITS_SYMBOL, list);
    return make_list_cell(CARDINALITY_SYMBOL, list);
  }
  if (is_instance(s))
    list = make_list_cell(INSTANCE_OF_SYMBOL, nullptr);
  else if (schema_entries(s)[0].values != nullptr)
    list = make_list_cell(IS_A_SYMBOL, nullptr);
  // The ids are stored with the highest first, so putting each in front
  // gives ascending slot ids.
  const SLOT_COMBINATION_NODE* c = layout_combination(s);
  for (uint16_t i = 0; i < combination_count(c); ++i) {
    SLOT_SCHEMATA* slot = slot_schema_by_id(sco_ids(c)[i]);
    TELVOR_CHECK(slot != nullptr, "every slot id of a combination names a slot schema");
    if (slot != nullptr) list = make_list_cell(slot->name, list);
  }
  return list;
}

bool schema_slot_name_vector(kel_object schema, std::vector<kel_object>* out) {
  out->clear();
  if (get_symbol_schema(schema) == nullptr) return false;
  LIST_CELL* names = schema_slot_names(schema);
  for (LIST_CELL* c = names; c != nullptr; c = c->next) out->push_back(c->value);
  free_list_cells(names);
  return true;
}

bool a_slotd(kel_object schema, kel_object slot, bool reset) {
  if (!editing_args("SLOTD", schema, &slot, nullptr, false)) return false;
  kel_object form[3] = {schema, SLOT_NAME, slot};
  retract_schema_data(form, 3, reset ? 0 : 1);
  bool failed = schema_change_failed != 0;
  schema_change_failed = 0;
  if (!failed && reset) forget_reset_data(schema, slot, nullptr, false);
  return !failed;
}

// The slot keeps no own value: the modification run time replaces the own
// values by none (RESET-FLAG true: in the reset state as well). Inherited
// values stay, as they come from the parents.
bool a_retract_all_schema_values(kel_object schema, kel_object slot, bool reset) {
  if (!editing_args("RETRACT-ALL-SCHEMA-VALUES", schema, &slot, nullptr, false)) return false;
  kel_object form[3] = {schema, SLOT_NAME, slot};
  bool ok = modify_schema_data(form, 3, 0, reset ? 0 : 1, 0) != NIL_SYMBOL;
  if (ok && reset) forget_reset_data(schema, slot, nullptr, true);
  return ok;
}
