// The schema iterators: the walks over all schemata (every schema, the slot
// schemata, the other schemata), over the slot names and the values of one
// schema, and over its parents, children, ancestors, descendents, instances
// and kinds; their host entries; and the callback walks that other
// subsystems use.
//
// Every walk works on a list taken when it starts (names, or copies of the
// values), never on a record or a value list of the store: a loop body may
// change or remove the schema it walks, records are replaced when they
// change, and the ancestor list is a cache that the next query replaces.
// The schema-table walks look each name up again before answering it, so a
// schema removed meanwhile is skipped; the value walks answer the values
// the slot held when the walk began (each SEQUENCE among them keeps one
// reference until the walk stops).
#include "core/ex.h"
#include "core/funs.h"
#include "core/kelobjut.h"
#include "core/sysdata.h"
#include "schema/schapi.h"
#include "schema/schema.h"
#include "schema/schhost.h"

namespace {

bool is_symbol(kel_object v) { return v != nullptr && kel_type(v) == KT_SYMBOL; }

// A list of the values in order, as a reference-list walk state.
LIST_CELL* list_of_slot_values(const SLOT_VALUE* values) {
  LIST_CELL* head = nullptr;
  LIST_CELL** tail = &head;
  for (const SLOT_VALUE* v = values; v != nullptr; v = v->next) {
    *tail = make_list_cell(v->value, nullptr);
    add_sequence_reference(v->value);
    tail = &(*tail)->next;
  }
  return head;
}

// ---------------------------------------------------------------- the schema table

// Every schema's name in bucket order, newest first within a bucket.
kel_object init_schema_it() {
  LIST_CELL* head = nullptr;
  LIST_CELL** tail = &head;
  if (SYMBOL_SCHEMA_VALUE_HASH_TABLE != nullptr)
    for (int b = 0; b < kSchemaBuckets; ++b)
      for (SYMBOL_SCHEMA_VALUE* c = SYMBOL_SCHEMA_VALUE_HASH_TABLE[b]; c != nullptr; c = c->next) {
        if (c->schema == nullptr) continue;
        *tail = make_list_cell(c->schema->name, nullptr);
        tail = &(*tail)->next;
      }
  return make_list_iterator(head);
}

enum class TableWalk { All, Slot, NonSlot };

bool accepted(const SCHEMA* s, TableWalk kind) {
  bool user_or_relation = !is_system_slot_schema(s) || s->name == IS_A_SYMBOL || s->name == INSTANCE_OF_SYMBOL;
  switch (kind) {
    case TableWalk::All:
      return user_or_relation;
    case TableWalk::Slot:
      return is_slot_schema(s) && user_or_relation;
    case TableWalk::NonSlot:
      return !is_slot_schema(s);
  }
  return false;
}

// The next name that still names an accepted schema.
kel_object inc_schema_walk(kel_object state, TableWalk kind) {
  for (;;) {
    kel_object name = inc_ref_data_it(state);
    if (name == END_ITERATION_SYMBOL) return name;
    SCHEMA* s = get_symbol_schema(name);
    if (s != nullptr && accepted(s, kind)) return name;
  }
}

// ---------------------------------------------------------------- one schema

// The schema of an iterator's argument, or null after the warning.
SCHEMA* walked_schema(const char* what, kel_object schema, const char* missing_format) {
  if (!is_symbol(schema)) {
    a_warning("%s expects a symbol as a schema name.", {what});
    return nullptr;
  }
  SCHEMA* s = get_symbol_schema(schema);
  if (s == nullptr) a_warning(missing_format, {schema_text(schema)});
  return s;
}

constexpr const char* kNotDefined = "The schema %s is not defined.";

kel_object init_slot_it(kel_object schema) {
  if (walked_schema("SLOTS", schema, kNotDefined) == nullptr) return NIL_SYMBOL;
  return make_list_iterator(schema_slot_names(schema));
}

kel_object init_schema_parents_it(kel_object schema) {
  SCHEMA* s = walked_schema("SCHEMA-PARENTS", schema, kNotDefined);
  if (s == nullptr) return NIL_SYMBOL;
  return make_list_iterator(list_of_slot_values(schema_entries(s)[0].values));
}

kel_object init_schema_children_it(kel_object schema) {
  SCHEMA* s = walked_schema("SCHEMA-CHILDREN", schema, kNotDefined);
  if (s == nullptr) return NIL_SYMBOL;
  if (is_slot_schema(s)) {
    a_warning("A slot schema such as %s cannot have children.", {schema_text(schema)});
    return NIL_SYMBOL;
  }
  if (is_instance(s)) {
    a_warning("An instance schema such as %s cannot have children.", {schema_text(schema)});
    return NIL_SYMBOL;
  }
  return make_list_iterator(merge_sorted_lists(as_normal(s)->children, nullptr));
}

kel_object init_schema_ancestors_it(kel_object schema) {
  SCHEMA* s = walked_schema("SCHEMA-ANCESTORS", schema, kNotDefined);
  if (s == nullptr) return NIL_SYMBOL;
  LIST_CELL* head = nullptr;
  LIST_CELL** tail = &head;
  for (const SLOT_VALUE* v = build_extended_parents(s); v != nullptr; v = v->next) {
    *tail = make_list_cell(v->value, nullptr);
    tail = &(*tail)->next;
  }
  return make_list_iterator(head);
}

// The descendents, with or without the classes or the instances among them.
enum class Descendents { All, Instances, Kinds };

kel_object descendents_walk(const char* what, kel_object schema, Descendents which) {
  SCHEMA* s = walked_schema(what, schema, kNotDefined);
  if (s == nullptr) return NIL_SYMBOL;
  LIST_CELL* list = build_extended_children(s);
  if (which != Descendents::All) {
    LIST_CELL** link = &list;
    while (*link != nullptr) {
      SCHEMA* d = get_symbol_schema((*link)->value);
      bool keep = d != nullptr && (which == Descendents::Kinds ? is_class(d) : is_instance(d));
      if (keep) {
        link = &(*link)->next;
        continue;
      }
      LIST_CELL* gone = *link;
      *link = gone->next;
      gone->next = nullptr;
      free_list_cells(gone);
    }
  }
  return make_list_iterator(list);
}

kel_object init_slot_value_it(kel_object schema, kel_object slot) {
  if (!is_symbol(schema)) {
    a_warning("SCHEMA-VALUES expects a symbol as a schema name.");
    return NIL_SYMBOL;
  }
  if (!is_symbol(slot)) {
    a_warning("SCHEMA-VALUES expects a symbol as a slot name.");
    return NIL_SYMBOL;
  }
  SCHEMA* s = get_symbol_schema(schema);
  if (s == nullptr) {
    a_warning("The schema %s does not exist.", {schema_text(schema)});
    return NIL_SYMBOL;
  }
  int32_t index = schema_slot_index(s, slot);
  if (index < 0) {
    a_warning("The slot %s is not present on the schema %s.", {schema_text(slot), schema_text(schema)});
    return NIL_SYMBOL;
  }
  // For the relation slot the values come from the shared ancestor cache:
  // they are copied at once, before anything else can replace it.
  return make_list_iterator(list_of_slot_values(get_slot_values(s, index)));
}

kel_object inc_slot_value_it(kel_object state) { return inc_ref_data_it(state); }

void stop_slot_value_it(kel_object state) {
  if (state == nullptr || kel_type(state) != KT_EXTERNAL_POINTER) return;
  for (LIST_CELL* c = static_cast<LIST_ITERATOR_STATE*>(state->u.p)->list; c != nullptr; c = c->next)
    drop_sequence_reference(c->value);
  stop_ref_data_it(state);
}

// ---------------------------------------------------------------- host entries

kel_object arg(const HostCell* args, int i) { return value_of_cell(args[i]); }

}  // namespace

HostCell host_init_schema_it(const HostCell*, int32_t) { return cell_of_value(init_schema_it()); }
HostCell host_inc_all_schema_it(const HostCell* a, int32_t) {
  return cell_of_value(inc_schema_walk(arg(a, 0), TableWalk::All));
}
HostCell host_inc_slot_schema_it(const HostCell* a, int32_t) {
  return cell_of_value(inc_schema_walk(arg(a, 0), TableWalk::Slot));
}
HostCell host_inc_nonslot_schema_it(const HostCell* a, int32_t) {
  return cell_of_value(inc_schema_walk(arg(a, 0), TableWalk::NonSlot));
}
HostCell host_stop_schema_it(const HostCell* a, int32_t) {
  stop_ref_data_it(arg(a, 0));
  return 0;
}
HostCell host_init_schema_parents_it(const HostCell* a, int32_t) {
  return cell_of_value(init_schema_parents_it(arg(a, 0)));
}
HostCell host_inc_slot_value_it(const HostCell* a, int32_t) { return cell_of_value(inc_slot_value_it(arg(a, 0))); }
HostCell host_stop_slot_value_it(const HostCell* a, int32_t) {
  stop_slot_value_it(arg(a, 0));
  return 0;
}
HostCell host_init_schema_children_it(const HostCell* a, int32_t) {
  return cell_of_value(init_schema_children_it(arg(a, 0)));
}
HostCell host_init_schema_ancestors_it(const HostCell* a, int32_t) {
  return cell_of_value(init_schema_ancestors_it(arg(a, 0)));
}
HostCell host_init_schema_descendents_it(const HostCell* a, int32_t) {
  return cell_of_value(descendents_walk("SCHEMA-DESCENDENTS", arg(a, 0), Descendents::All));
}
HostCell host_init_schema_has_instances_it(const HostCell* a, int32_t) {
  return cell_of_value(descendents_walk("SCHEMA-HAS-INSTANCES", arg(a, 0), Descendents::Instances));
}
HostCell host_init_schema_kinds_it(const HostCell* a, int32_t) {
  return cell_of_value(descendents_walk("SCHEMA-KINDS", arg(a, 0), Descendents::Kinds));
}
HostCell host_init_slot_it(const HostCell* a, int32_t) { return cell_of_value(init_slot_it(arg(a, 0))); }
HostCell host_init_slot_value_it(const HostCell* a, int32_t) {
  return cell_of_value(init_slot_value_it(arg(a, 0), arg(a, 1)));
}

namespace {

// A callback walk over a started iteration.
int32_t callback_walk(kel_object state, kel_object (*inc)(kel_object), void (*stop)(kel_object),
                      SchemaWalkCallback callback, int32_t data) {
  int32_t handed = 0;
  for (;;) {
    kel_object v = inc(state);
    if (v == END_ITERATION_SYMBOL) break;
    ++handed;
    if (callback != nullptr && callback(v, data) == 0) break;
  }
  stop(state);
  return handed;
}

kel_object inc_slot_schemata(kel_object state) { return inc_schema_walk(state, TableWalk::Slot); }
kel_object inc_nonslot_schemata(kel_object state) { return inc_schema_walk(state, TableWalk::NonSlot); }

}  // namespace

int32_t for_slot_schemata(SchemaWalkCallback callback, int32_t data) {
  return callback_walk(init_schema_it(), inc_slot_schemata, stop_ref_data_it, callback, data);
}

int32_t for_nonslot_schemata(SchemaWalkCallback callback, int32_t data) {
  return callback_walk(init_schema_it(), inc_nonslot_schemata, stop_ref_data_it, callback, data);
}

int32_t for_slots_of_schema(kel_object schema, SchemaWalkCallback callback, int32_t data) {
  return callback_walk(init_slot_it(schema), inc_ref_data_it, stop_ref_data_it, callback, data);
}
