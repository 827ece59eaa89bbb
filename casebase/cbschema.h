// Where case-based reasoning reads and writes the schemas it stands on: a
// case base's settings and word tables live in the slots of the schema
// named by the case-base symbol, and cases and queries are schemas whose
// slots give the features. Every such read or write goes through this one
// small table. At every start of the engine it holds the schema store's
// operations (cb_schema_store_access); tests may put schemas of their own
// making in its place.
#pragma once
#include <vector>

#include "core/kelobj.h"

struct CbSchemaAccess {
  // 0: no schema of that name; 1: a schema; 2: a slot schema.
  int (*schema_kind)(kel_object name) = nullptr;
  // The schema's slot names in the schema's order; false when there is no
  // such schema.
  bool (*slot_names)(kel_object name, std::vector<kel_object>* out) = nullptr;
  // The values of the schema's slot, in value order; false when the schema
  // or the slot does not exist.
  bool (*slot_values)(kel_object name, kel_object slot, std::vector<kel_object>* out) = nullptr;
  // The slot's values replaced by the one value, as reset data (the
  // schema and the slot must exist); false when refused.
  bool (*set_slot_value)(kel_object name, kel_object slot, kel_object value) = nullptr;
  // The value added to the slot's values, as reset data, when it is a
  // legal value of the slot (the schema and the slot must exist).
  bool (*put_slot_value)(kel_object name, kel_object slot, kel_object value) = nullptr;
  // The value taken out of the slot's values, as reset data, when the slot
  // holds it.
  bool (*retract_slot_value)(kel_object name, kel_object slot, kel_object value) = nullptr;
  // The slot added to the schema when it lacks it and its values replaced by
  // the one value, in the current state only.
  bool (*add_current_slot_value)(kel_object name, kel_object slot, kel_object value) = nullptr;
};

// The table over the schema store: its slot walk and values, and
// MODIFY-SCHEMA-VALUE and PUT-SCHEMA-VALUE with the reset flag set. A
// missing schema or slot answers false without a warning.
const CbSchemaAccess& cb_schema_store_access();

// Installs the table (a null entry keeps the answer "nothing there").
void cb_install_schema_access(const CbSchemaAccess& access);
const CbSchemaAccess& cb_schema_access();

// The same operations, answering "nothing there" for unset entries.
int cb_schema_kind(kel_object name);
bool cb_schema_slot_names(kel_object name, std::vector<kel_object>* out);
bool cb_schema_slot_values(kel_object name, kel_object slot, std::vector<kel_object>* out);
bool cb_set_schema_slot(kel_object name, kel_object slot, kel_object value);
bool cb_put_schema_slot(kel_object name, kel_object slot, kel_object value);
bool cb_retract_schema_slot(kel_object name, kel_object slot, kel_object value);
bool cb_add_current_schema_slot(kel_object name, kel_object slot, kel_object value);
// Whether the slot holds the value (SCHEMA-VALUE-P without a warning).
bool cb_schema_value_p(kel_object name, kel_object slot, kel_object value);
// The slot's value when it has exactly one, else null.
kel_object cb_single_slot_value(kel_object name, kel_object slot);
