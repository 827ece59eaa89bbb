// The table through which case-based reasoning reaches schemas, and the
// reads and writes over it.
#include "casebase/cbschema.h"

namespace {
CbSchemaAccess access_table;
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

bool cb_set_schema_slot(kel_object name, kel_object slot, kel_object value) {
  return access_table.set_slot_value != nullptr && cb_schema_kind(name) != 0 &&
         access_table.set_slot_value(name, slot, value);
}

bool cb_put_schema_slot(kel_object name, kel_object slot, kel_object value) {
  return access_table.put_slot_value != nullptr && cb_schema_kind(name) != 0 &&
         access_table.put_slot_value(name, slot, value);
}

kel_object cb_single_slot_value(kel_object name, kel_object slot) {
  std::vector<kel_object> values;
  if (!cb_schema_slot_values(name, slot, &values) || values.size() != 1) return nullptr;
  return values[0];
}
