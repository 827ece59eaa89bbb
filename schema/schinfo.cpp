// The schema queries: SCHEMAP, SLOTP, SLOT-GET-TYPE, SLOT-NULL,
// SCHEMA-VALUE-P, GET-SCHEMA-VALUE, IS-A-P and INSTANCE-OF-P with their
// silent internal forms; :CARDINALITY constraint checking
// (GET-CONSTRAINT-CHECKING, SET-CONSTRAINT-CHECKING, SLOT-LEGAL-VALUE-P);
// and their host entries.
#include "core/ex.h"
#include "core/funs.h"
#include "core/kelobjut.h"
#include "core/sysdata.h"
#include "schema/schapi.h"
#include "schema/schema.h"
#include "schema/schhost.h"

namespace {

// A null value counts as no symbol, so kel_type is not called on it here.
bool is_symbol(kel_object v) { return v != nullptr && kel_type(v) == KT_SYMBOL; }

// The common checks of the slot queries: a WARNING and false on failure.
bool slot_query_args(const char* builtin, kel_object schema, kel_object slot, SCHEMA** record, int32_t* index,
                     bool warn_missing_slot) {
  // The checks go from the two names to the record to the slot, and the first failure ends them,
  // so a call gives at most one warning. *record and *index may be used only after a true answer:
  // a missing slot leaves *index negative, and an earlier failure leaves it unset.
  if (!is_symbol(schema)) {
    a_warning("%s expects a symbol as a schema name.", {builtin});
    return false;
  }
  if (!is_symbol(slot)) {
    a_warning("%s expects a symbol as a slot name.", {builtin});
    return false;
  }
  *record = get_symbol_schema(schema);
  if (*record == nullptr) {
    a_warning("The schema %s does not exist.", {schema_text(schema)});
    return false;
  }
  *index = schema_slot_index(*record, slot);
  if (*index < 0) {
    // SLOTP passes false for this flag, because an absent slot is its ordinary answer and not a
    // mistake to report.
    if (warn_missing_slot)
      a_warning("The slot %s is not present on the schema %s.", {schema_text(slot), schema_text(schema)});
    return false;
  }
  return true;
}

bool a_schemap(kel_object schema) {
  if (!is_symbol(schema)) {
    a_warning("SCHEMAP expects a symbol as a schema name.");
    return false;
  }
  // An unknown name is a plain false without a warning; only a name that is not a symbol is
  // reported.
  return get_symbol_schema(schema) != nullptr;
}

bool a_slotp(kel_object schema, kel_object slot) {
  SCHEMA* s;
  int32_t i;
  // The outcome of the shared checks is the whole answer; s and i only give them somewhere to
  // write. A missing schema still warns.
  return slot_query_args("SLOTP", schema, slot, &s, &i, false);
}

bool a_slot_null(kel_object schema, kel_object slot) {
  SCHEMA* s;
  int32_t i;
  // Failed checks answer true, not false: after its warning, a slot that cannot be found counts as
  // having no values.
  if (!slot_query_args("SLOT-NULL", schema, slot, &s, &i, true)) return true;
  return get_slot_values(s, i) == nullptr;
}

bool a_schema_value_p(kel_object schema, kel_object slot, kel_object value) {
  SCHEMA* s;
  int32_t i;
  // False can mean failed checks or an absent value; the warning is what tells them apart.
  if (!slot_query_args("SCHEMA-VALUE-P", schema, slot, &s, &i, true)) return false;
  return slot_value_member_p(get_slot_values(s, i), value) != 0;
}

}  // namespace

kel_object a_get_schema_value(kel_object schema, kel_object slot) {
  SCHEMA* s;
  int32_t i;
  if (!slot_query_args("GET-SCHEMA-VALUE", schema, slot, &s, &i, true)) return NIL_SYMBOL;
  SLOT_VALUE* values = get_slot_values(s, i);
  // The kind of slot decides the shape of the answer, not the number of values held. With the one
  // value red, a single-valued slot gives red itself and a multiple one gives a sequence holding
  // red.
  bool single = false;
  // INHERITS and CARDINALITY are single without a lookup. IS-A and INSTANCE-OF take neither branch
  // and stay multiple, so even one parent comes back in a sequence.
  if (slot == INHERITS_SYMBOL || slot == CARDINALITY_SYMBOL) {
    single = true;
  } else if (slot != IS_A_SYMBOL && slot != INSTANCE_OF_SYMBOL) {
    SLOT_SCHEMATA* ss = find_slot_schema(slot);
    single = ss != nullptr && slot_single(ss);
  }
  // An empty single slot gives NIL, the same answer as failed checks.
  if (single) return values != nullptr ? values->value : NIL_SYMBOL;
  return intern_sequence_from_nodes(values);
}

namespace {

kel_object a_slot_get_type(kel_object slot, kel_object property) {
  if (!is_symbol(slot)) {
    a_warning("SLOT-GET-TYPE expects a symbol as a slot schema name.");
    return NIL_SYMBOL;
  }
  if (!is_symbol(property)) {
    a_warning("SLOT-GET-TYPE expects a symbol as the name of a slot property.");
    return NIL_SYMBOL;
  }
  SLOT_SCHEMATA* s = find_slot_schema(slot);
  if (s == nullptr) {
    a_warning("%s is not the name of a currently defined slot schema.", {schema_text(slot)});
    return NIL_SYMBOL;
  }
  // Each property has its own pair of answer symbols. :RELATION and :SLOT read the same flag from
  // opposite sides: for a relation the first gives T and the second NIL.
  if (property == KW_CARDINALITY) return slot_single(s) ? SINGLE_SYMBOL : MULTIPLE_SYMBOL;
  if (property == KW_INHERITS) return slot_inherits(s) ? YES_SYMBOL : NO_SYMBOL;
  if (property == a_kel_symbol(":RELATION")) return slot_is_relation(s) ? T_SYMBOL : NIL_SYMBOL;
  if (property == KW_SLOT) return slot_is_relation(s) ? NIL_SYMBOL : T_SYMBOL;
  a_warning("%s is not a valid property.", {schema_text(property)});
  return NIL_SYMBOL;
}

// IS-A-P and INSTANCE-OF-P, with or without their warnings.
bool is_a_p(kel_object a, kel_object b, bool warn) {
  if (!is_symbol(a) || !is_symbol(b)) {
    if (warn) a_warning("IS-A-P expects a symbol as a schema name.");
    return false;
  }
  SCHEMA* s = get_symbol_schema(a);
  SCHEMA* p = get_symbol_schema(b);
  // The names are reported separately, so two missing schemata give two warnings before the joint
  // test below answers false.
  if (warn) {
    if (s == nullptr) a_warning("The schema %s does not exist.", {schema_text(a)});
    if (p == nullptr) a_warning("The schema %s does not exist.", {schema_text(b)});
  }
  // inherits_from_p answers 1 for a schema's own name, so a == b is ruled out first; otherwise a
  // class would be IS-A itself.
  if (s == nullptr || p == nullptr || !is_class(s) || a == b) return false;
  return inherits_from_p(s, b) != 0;
}

bool instance_of_p(kel_object a, kel_object b, bool warn) {
  if (!is_symbol(a) || !is_symbol(b)) {
    if (warn) a_warning("INSTANCE-OF-P expects a symbol as a schema name.");
    return false;
  }
  SCHEMA* s = get_symbol_schema(a);
  // A slot schema is answered from the first value of its first entry, with no walk up the
  // hierarchy. The name b is not looked up, so an unknown b is false without a warning.
  if (s != nullptr && is_slot_schema(s)) {
    SLOT_VALUE* v = as_slot_schema(s)->entries[0].values;
    return v != nullptr && v->value == b;
  }
  // Past the slot schema case nothing is an instance of SLOT or RELATION. Since this comes before
  // the warnings, a missing first schema goes unreported for these two names.
  if (b == SLOT_SYMBOL || b == RELATION_SYMBOL) return false;
  SCHEMA* p = get_symbol_schema(b);
  if (warn) {
    if (s == nullptr) a_warning("The schema %s does not exist.", {schema_text(a)});
    if (p == nullptr) a_warning("The schema %s does not exist.", {schema_text(b)});
  }
  if (s == nullptr || p == nullptr || !is_instance(s) || a == b) return false;
  return inherits_from_p(s, b) != 0;
}

}  // namespace

// ---------------------------------------------------------------- host entries

HostCell host_schemap(const HostCell* args, int32_t) { return cell_of_bool(a_schemap(value_of_cell(args[0]))); }
HostCell host_slotp(const HostCell* args, int32_t) {
  return cell_of_bool(a_slotp(value_of_cell(args[0]), value_of_cell(args[1])));
}
HostCell host_slot_null(const HostCell* args, int32_t) {
  return cell_of_bool(a_slot_null(value_of_cell(args[0]), value_of_cell(args[1])));
}
HostCell host_schema_value_p(const HostCell* args, int32_t) {
  return cell_of_bool(a_schema_value_p(value_of_cell(args[0]), value_of_cell(args[1]), value_of_cell(args[2])));
}
HostCell host_get_schema_value(const HostCell* args, int32_t) {
  return cell_of_value(a_get_schema_value(value_of_cell(args[0]), value_of_cell(args[1])));
}
HostCell host_slot_get_type(const HostCell* args, int32_t) {
  return cell_of_value(a_slot_get_type(value_of_cell(args[0]), value_of_cell(args[1])));
}
HostCell host_is_a_p(const HostCell* args, int32_t) {
  return cell_of_bool(is_a_p(value_of_cell(args[0]), value_of_cell(args[1]), true));
}
HostCell host_instance_of_p(const HostCell* args, int32_t) {
  return cell_of_bool(instance_of_p(value_of_cell(args[0]), value_of_cell(args[1]), true));
}
// The internal form passes false for warn, so bad or missing names answer false silently.
HostCell host_internal_is_a_p(const HostCell* args, int32_t) {
  return cell_of_bool(internal_is_a_p(value_of_cell(args[0]), value_of_cell(args[1])) != 0);
}
HostCell host_internal_instance_of_p(const HostCell* args, int32_t) {
  return cell_of_bool(internal_instance_of_p(value_of_cell(args[0]), value_of_cell(args[1])) != 0);
}
HostCell host_inc_ref_data_it(const HostCell* args, int32_t) {
  return cell_of_value(inc_ref_data_it(value_of_cell(args[0])));
}
HostCell host_stop_ref_data_it(const HostCell* args, int32_t) {
  stop_ref_data_it(value_of_cell(args[0]));
  // There is no result to hand back, so the cell is plain zero.
  return 0;
}


int32_t internal_is_a_p(kel_object schema, kel_object ancestor) { return is_a_p(schema, ancestor, false) ? 1 : 0; }
int32_t internal_instance_of_p(kel_object schema, kel_object ancestor) {
  return instance_of_p(schema, ancestor, false) ? 1 : 0;
}

// ---------------------------------------------------------------- constraint checking

namespace {

bool cardinality_type(kel_object type) {
  if (type == KW_CARDINALITY) return true;
  a_warning("The only option allowed at present is :CARDINALITY.");
  return false;
}

}  // namespace

// NIL stands both for checking switched off and for a wrong option; only the latter warns.
kel_object a_get_constraint_checking(kel_object type) {
  if (!cardinality_type(type)) return NIL_SYMBOL;
  return cardinality_checking != 0 ? T_SYMBOL : NIL_SYMBOL;
}

// Returns the setting from before the change, so a caller can put it back later. A wrong option
// leaves the setting alone and answers false even while checking is on.
bool a_set_constraint_checking(kel_object type, bool check) {
  if (!cardinality_type(type)) return false;
  bool previous = cardinality_checking != 0;
  cardinality_checking = check ? 1 : 0;
  return previous;
}

bool a_slot_legal_value_p(kel_object schema, kel_object slot, kel_object value) {
  SCHEMA* s = get_symbol_schema(schema);
  // This test gives no warnings. The slot must name a schema of its own and also be present on
  // this schema.
  if (s == nullptr || get_symbol_schema(slot) == nullptr) return false;
  int32_t index = schema_slot_index(s, slot);
  if (index < 0) return false;
  bool symbol = is_symbol(value);
  // Only the type counts here: a symbol that names no schema is still legal.
  if (slot == IS_A_SYMBOL) return symbol;
  if (slot == INSTANCE_OF_SYMBOL) {
    if (!symbol) return false;
    // SLOT and RELATION belong to slot schemata and other names to the rest, so SLOT is legal for
    // a slot schema and illegal for an ordinary instance.
    bool kind = value == SLOT_SYMBOL || value == RELATION_SYMBOL;
    return is_slot_schema(s) ? kind : !kind;
  }
  if (slot == INHERITS_SYMBOL) return is_slot_schema(s) && (value == YES_SYMBOL || value == NO_SYMBOL);
  if (slot == CARDINALITY_SYMBOL) return is_slot_schema(s) && (value == SINGLE_SYMBOL || value == MULTIPLE_SYMBOL);
  SLOT_SCHEMATA* slot_schema = find_slot_schema(slot);
  if (slot_schema == nullptr) return false;
  if (single_value_rules(slot_schema)) {
    SLOT_VALUE* held = get_slot_values(s, index);
    // A filled single slot accepts just the value it already holds: with 5 held, 5 is legal and 6
    // is not. If several values are held, none is legal. An empty slot goes on to the last test.
    if (held != nullptr && (held->next != nullptr || held->value != value)) return false;
  }
  return !(slot_is_relation(slot_schema) && !symbol);
}

HostCell host_get_constraint_checking(const HostCell* args, int32_t) {
  return cell_of_value(a_get_constraint_checking(value_of_cell(args[0])));
}
HostCell host_set_constraint_checking(const HostCell* args, int32_t) {
  return cell_of_bool(a_set_constraint_checking(value_of_cell(args[0]), bool_of_cell(args[1])));
}
HostCell host_slot_legal_value_p(const HostCell* args, int32_t) {
  return cell_of_bool(a_slot_legal_value_p(value_of_cell(args[0]), value_of_cell(args[1]), value_of_cell(args[2])));
}
