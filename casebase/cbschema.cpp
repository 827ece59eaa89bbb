// The table through which case-based reasoning reaches schemas, the reads
// and writes over it, and the table that reads and writes the schema store.
#include "casebase/cbschema.h"

#include "schema/schapi.h"
#include "schema/schema.h"

namespace {
CbSchemaAccess access_table;

// The schema and its slot, found without a word (SCHEMAP and SLOTP).
SCHEMA* schema_with_slot(kel_object name, kel_object slot, int32_t* index) {
  SCHEMA* s = get_symbol_schema(name);
  if (s == nullptr || slot == nullptr || kel_type(slot) != KT_SYMBOL) return nullptr;
  *index = schema_slot_index(s, slot);
  return *index >= 0 ? s : nullptr;
}

int store_schema_kind(kel_object name) {
  SCHEMA* s = get_symbol_schema(name);
  if (s == nullptr) return 0;
  return is_slot_schema(s) ? 2 : 1;
}

bool store_slot_values(kel_object name, kel_object slot, std::vector<kel_object>* out) {
  int32_t index;
  SCHEMA* s = schema_with_slot(name, slot, &index);
  if (s == nullptr) return false;
  for (SLOT_VALUE* v = get_slot_values(s, index); v != nullptr; v = v->next) out->push_back(v->value);
  return true;
}

bool store_set_slot_value(kel_object name, kel_object slot, kel_object value) {
  int32_t index;
  return schema_with_slot(name, slot, &index) != nullptr && a_modify_schema_value(name, slot, value, true);
}

// A value is put only where the slot takes it (SLOT-LEGAL-VALUE-P): a second
// value of a single-valued slot under cardinality checking, or a non-symbol
// in a relation slot, is refused before the store is touched.
bool store_put_slot_value(kel_object name, kel_object slot, kel_object value) {
  int32_t index;
  return schema_with_slot(name, slot, &index) != nullptr && a_slot_legal_value_p(name, slot, value) &&
         a_put_schema_value(name, slot, value, true);
}
bool store_retract_slot_value(kel_object name, kel_object slot, kel_object value) {
  int32_t index;
  SCHEMA* s = schema_with_slot(name, slot, &index);
  if (s == nullptr || !slot_value_member_p(get_slot_values(s, index), value)) return false;
  return a_retract_schema_value(name, slot, value, true);
}

bool store_add_current_slot_value(kel_object name, kel_object slot, kel_object value) {
  int32_t index;
  if (schema_with_slot(name, slot, &index) == nullptr && !a_slotc(name, slot, false)) return false;
  return a_modify_schema_value(name, slot, value, false);
}
}  // namespace

const CbSchemaAccess& cb_schema_store_access() {
  static const CbSchemaAccess store = [] {
    CbSchemaAccess a;
    a.schema_kind = store_schema_kind;
    a.slot_names = schema_slot_name_vector;
    a.slot_values = store_slot_values;
    a.set_slot_value = store_set_slot_value;
    a.put_slot_value = store_put_slot_value;
    a.retract_slot_value = store_retract_slot_value;
    a.add_current_slot_value = store_add_current_slot_value;
    return a;
  }();
  return store;
}

void cb_install_schema_access(const CbSchemaAccess& access) { access_table = access; }
const CbSchemaAccess& cb_schema_access() { return access_table; }

int cb_schema_kind(kel_object name) {
  if (name == nullptr || kel_type(name) != KT_SYMBOL || access_table.schema_kind == nullptr) return 0;
  return access_table.schema_kind(name);
}

bool cb_schema_slot_names(kel_object name, std::vector<kel_object>* out) {
  out->clear();
  return access_table.slot_names != nullptr && cb_schema_kind(name) != 0 && access_table.slot_names(name, out);
}

bool cb_schema_slot_values(kel_object name, kel_object slot, std::vector<kel_object>* out) {
  out->clear();
  return access_table.slot_values != nullptr && cb_schema_kind(name) != 0 && slot != nullptr &&
         access_table.slot_values(name, slot, out);
}

namespace {

// One change to a slot of a schema through the installed entry: false when
// the entry is not installed, the name is not a schema, or the change fails.
bool change_slot(bool (*entry)(kel_object, kel_object, kel_object), kel_object name, kel_object slot,
                 kel_object value) {
  return entry != nullptr && cb_schema_kind(name) != 0 && entry(name, slot, value);
}

}  // namespace

bool cb_set_schema_slot(kel_object name, kel_object slot, kel_object value) {
  return change_slot(access_table.set_slot_value, name, slot, value);
}

bool cb_put_schema_slot(kel_object name, kel_object slot, kel_object value) {
  return change_slot(access_table.put_slot_value, name, slot, value);
}

bool cb_retract_schema_slot(kel_object name, kel_object slot, kel_object value) {
  return change_slot(access_table.retract_slot_value, name, slot, value);
}

bool cb_add_current_schema_slot(kel_object name, kel_object slot, kel_object value) {
  return change_slot(access_table.add_current_slot_value, name, slot, value);
}

bool cb_schema_value_p(kel_object name, kel_object slot, kel_object value) {
  std::vector<kel_object> values;
  if (!cb_schema_slot_values(name, slot, &values)) return false;
  for (kel_object v : values)
    if (v == value) return true;
  return false;
}

kel_object cb_single_slot_value(kel_object name, kel_object slot) {
  std::vector<kel_object> values;
  if (!cb_schema_slot_values(name, slot, &values) || values.size() != 1) return nullptr;
  return values[0];
}
