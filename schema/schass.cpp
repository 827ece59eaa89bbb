// Assertion and removal of schema data: assert_schema_data (DEFSCHEMA,
// ASSERT of schema data, the editing run times) checks a flat data vector
// completely and then creates, rebuilds or extends one schema, or declares
// a slot schema; retract_schema_data removes a whole schema, slots,
// parents or values; both pass the change on to the descendants.
#include <vector>

#include "core/ex.h"
#include "core/interp.h"
#include "core/mem.h"
#include "core/sysdata.h"
#include "core/uihooks.h"
#include "engine/db.h"
#include "engine/just.h"
#include "engine/log.h"
#include "schema/schema.h"
#include "schema/schtms.h"
#include "schema/schpat.h"

namespace {

bool is_symbol(kel_object v) { return v != nullptr && kel_type(v) == KT_SYMBOL; }
const char* text(kel_object symbol) { return schema_text(symbol); }

// Any name other than INSTANCE-OF gives the IS-A slot schema, so callers must pass one of the two
// relation names.
SLOT_SCHEMATA* relation_slot_schema(kel_object name) {
  return as_slot_schema(name == INSTANCE_OF_SYMBOL ? instance_of_slot_schema : is_a_slot_schema);
}

// The parent names of a relation group (SLOT and RELATION stand for kinds,
// not parents).
LIST_CELL* group_parents(const SLOT_GROUP* relation) {
  // Builds a fresh list in the written order, which the caller frees. The values SLOT, A, B give
  // A, B; a null relation, or one that holds kinds alone, gives null, which callers read as "no
  // new parents".
  LIST_CELL* result = nullptr;
  LIST_CELL** tail = &result;
  if (relation != nullptr)
    for (const LIST_CELL* c = relation->values; c != nullptr; c = c->next) {
      if (c->value == SLOT_SYMBOL || c->value == RELATION_SYMBOL) continue;
      *tail = make_list_cell(c->value, nullptr);
      tail = &(*tail)->next;
    }
  return result;
}

// Values appended in the order given (relation groups keep the order in
// which the parents were written: the first is the first parent).
void append_unique(LIST_CELL** list, kel_object v) {
  // Walks to the address of the final null link, so an empty list needs no special case. Values
  // are compared by identity, and one that is already present leaves the list as it is.
  LIST_CELL** tail = list;
  while (*tail != nullptr) {
    if ((*tail)->value == v) return;
    tail = &(*tail)->next;
  }
  *tail = make_list_cell(v, nullptr);
}

// Logical support is recorded for current data asserted from a logical right-hand side. Reset data
// gets none, even when the assertion comes from there.
void support_schema(SCHEMA* s, int32_t reset) {
  if (inside_logical_rhs() && !reset) {
    add_schema_log_sup(s->name, &s->log_support);
    s->flags |= kSchemaLogicalSupport;
  }
}

// A change of an existing schema: its support follows the change.
void refresh_schema_support(SCHEMA* s, int32_t reset) {
  // A schema without logical support stays without it. One that has it gains a further support
  // from a logical right-hand side, while a reset change or a change from elsewhere drops the
  // support, and the schema then no longer depends on it.
  if ((s->flags & kSchemaLogicalSupport) == 0) return;
  if (inside_logical_rhs() && !reset) {
    add_schema_log_sup(s->name, &s->log_support);
  } else {
    free_log_support(s->name, nullptr, nullptr, &s->log_support);
    s->flags &= static_cast<uint16_t>(~kSchemaLogicalSupport);
  }
}

// The merge with null gives a separate list, so the filter leaves the caller's groups alone.
// Callers free the result themselves, apart from the groups they passed in.
SLOT_GROUP* inheriting_copy(const SLOT_GROUP* groups) { return keep_inheriting_groups(merge_slot_group_lists(groups, nullptr)); }

// ---------------------------------------------------------------- creating and extending

void create_schema_from_data(kel_object name, kel_object documentation, SLOT_GROUP* relation,
                             const SLOT_REF* new_slots, const SLOT_GROUP* groups, int32_t reset) {
  if (trace_schemata_switch) ui_schema_slot_asserted(name, nullptr, nullptr);
  LIST_CELL* parents = group_parents(relation);
  // Without parents there is nothing to collect. The inherited slots stay apart from the form's
  // own ones because the record constructors take the two lists separately, while the combination
  // is looked up from their union.
  SLOT_REF* inherited = parents != nullptr ? collect_inherited_slots(nullptr, new_slots, parents, nullptr) : nullptr;
  SLOT_REF* all = merge_slot_ref_lists(inherited, new_slots);
  SLOT_COMBINATION_NODE* combination = find_slot_combination(all);
  SCHEMA* record = nullptr;
  NORMAL_SCHEMATA* class_record = nullptr;
  // An instance can share its class's layout when it has exactly one parent, that parent is a
  // class with the very same combination, and the instance needs no spc of its own. One extra slot
  // in the form gives another combination and so a normal record.
  if (relation != nullptr && relation->slot->name == INSTANCE_OF_SYMBOL && parents != nullptr &&
      parents->next == nullptr) {
    SCHEMA* c = get_symbol_schema(parents->value);
    if (c != nullptr && is_class(c) && as_normal(c)->sco == combination && !instance_needs_own_spc_p(as_normal(c), name))
      class_record = as_normal(c);
  }
  if (class_record != nullptr) {
    record = create_clean_instance(name, class_record, inherited, new_slots, documentation, reset);
  } else {
    // A relation group without values counts as no relation here, so a form with an empty IS-A
    // builds a schema without parents.
    SLOT_GROUP* rel = relation != nullptr && relation->values != nullptr ? relation : nullptr;
    record = create_normal_schema(name, combination, rel, inherited, new_slots, documentation, reset);
  }
  if (record_justifications) record_justification(name, nullptr, nullptr);
  support_schema(record, reset);
  // The form's own values go in before the inherited ones are taken over. A clean instance takes
  // them from its class record, other schemata from their parents. The groups returned are just
  // freed, because a new schema has no children to pass them on to.
  insert_slot_value_groups(record, layout_combination(record), groups, reset);
  SLOT_GROUP* taken = class_record != nullptr ? inherit_class_values(record, class_record)
                      : parents != nullptr    ? inherit_parent_values(record, parents)
                                              : nullptr;
  free_slot_group_list(taken);
  free_list_cells(parents);
  free_slot_ref_list(inherited);
  free_slot_ref_list(all);
}

void restructure_schema_with_data(kel_object name, kel_object documentation, SLOT_GROUP* relation,
                                  const SLOT_REF* new_slots, const SLOT_GROUP* groups, int32_t reset) {
  SCHEMA* s = get_symbol_schema(name);
  SLOT_COMBINATION_NODE* old_combination = layout_combination(s);
  LIST_CELL* new_parents = group_parents(relation);
  // Slots can arrive in two ways, from new parents and from the form itself. Their union is what
  // the layout grows by, and it is also what the children are told about further down.
  SLOT_REF* inherited_added =
      new_parents != nullptr ? collect_inherited_slots(old_combination, new_slots, new_parents, nullptr) : nullptr;
  SLOT_REF* added = merge_slot_ref_lists(inherited_added, new_slots);
  if (relation != nullptr && relation->slot->name == INSTANCE_OF_SYMBOL && !is_clean_instance(s))
    s->flags |= kSchemaFullLayout;
  // The old combination is kept when no slot is added. Ids are stored highest first, so element 0
  // is the highest: with old ids 9, 5, 2 a leading added id of 12 extends the old combination,
  // while 7 needs a full merge and a new lookup.
  SLOT_COMBINATION_NODE* combination = old_combination;
  if (added != nullptr) {
    if (old_combination == nullptr) {
      combination = find_slot_combination(added);
    } else if (added->slot->slot_id > sco_ids(old_combination)[0]) {
      combination = find_extended_sco(old_combination, added);
    } else {
      SLOT_REF* old_slots = create_slot_ref_list(old_combination);
      SLOT_REF* merged = merge_slot_ref_lists(old_slots, added);
      combination = find_slot_combination(merged);
      free_slot_ref_list(old_slots);
      free_slot_ref_list(merged);
    }
  }
  int32_t parents_changed = new_parents != nullptr;
  // The rest of the function works on the returned record r and not on s. The old combination is
  // passed along because the entries of s are still laid out by it.
  NORMAL_SCHEMATA* r = init_copied_normal(s, combination, old_combination, new_parents, nullptr, inherited_added,
                                          new_slots, documentation, reset, parents_changed, 0);
  insert_slot_value_groups(r, combination, groups, reset);
  // New parents give all their values; a slot that is new to the schema
  // takes the values its parents already hold in it.
  SLOT_GROUP* taken = nullptr;
  if (new_parents != nullptr) {
    taken = inherit_parent_values(r, new_parents);
  } else if (new_slots != nullptr) {
    LIST_CELL* parents = schema_parent_names(r);
    taken = inherit_parent_values(r, parents);
    free_list_cells(parents);
  }
  if (record_justifications) record_justification(name, nullptr, nullptr);
  refresh_schema_support(r, reset);
  // A class hands its children the inheriting part of the form's values together with what it has
  // just taken from its parents. Chaining makes the taken groups part of the passed list, so the
  // pointer is cleared to keep the free below from releasing them twice.
  if (is_class(r)) {
    SLOT_GROUP* passed = chain_slot_groups(inheriting_copy(groups), taken);
    taken = nullptr;
    propagate_to_children(r, old_combination, nullptr, added, nullptr, passed, parents_changed);
    free_slot_group_list(passed);
  }
  free_slot_group_list(taken);
  free_list_cells(new_parents);
  free_slot_ref_list(inherited_added);
  free_slot_ref_list(added);
}

// The case without new slots or parents: the layout stays as it is and the record is changed in
// place. Children therefore get the unchanged combination and a list of added values, with no
// added or removed slots.
void add_schema_values(kel_object name, const SLOT_GROUP* groups, int32_t reset) {
  SCHEMA* s = get_symbol_schema(name);
  refresh_schema_support(s, reset);
  insert_slot_value_groups(s, layout_combination(s), groups, reset);
  if (is_class(s)) {
    SLOT_GROUP* passed = inheriting_copy(groups);
    propagate_to_children(s, as_normal(s)->sco, nullptr, nullptr, nullptr, passed, 0);
    free_slot_group_list(passed);
  }
}

// ---------------------------------------------------------------- connections of a redefined schema

struct SCHEMA_CONNECTION {
  // Whether the link was reset data, kept so that it can be put back with the same status.
  int32_t reset;
  // The schema whose slot names the redefined one: a child through IS-A or INSTANCE-OF, or another
  // schema through a relation slot.
  kel_object referrer;
  kel_object slot;
  SCHEMA_CONNECTION* next;
};

// Must run before remove_schema, which empties both sources read here, the children list and the
// relation supports. If class B is a child of A, redefining A stores the referrer B with the slot
// IS-A; an instance of A is stored with INSTANCE-OF.
SCHEMA_CONNECTION* store_schema_connections(SCHEMA* s) {
  SCHEMA_CONNECTION* list = nullptr;
  SCHEMA_CONNECTION** tail = &list;
  auto add = [&](kel_object referrer, kel_object slot) {
    SCHEMA_CONNECTION* c = mem_new<SCHEMA_CONNECTION>();
    c->reset = schema_reset_data_p(referrer, slot, s->name);
    c->referrer = referrer;
    c->slot = slot;
    c->next = nullptr;
    *tail = c;
    tail = &c->next;
  };
  if (is_class(s))
    for (LIST_CELL* c = as_normal(s)->children; c != nullptr; c = c->next) {
      SCHEMA* child = get_symbol_schema(c->value);
      if (child == nullptr)
        a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: Bad schema child found in STORE_SCHEMA_CONNECTIONS.");
      add(c->value, is_instance(child) ? INSTANCE_OF_SYMBOL : IS_A_SYMBOL);
    }
  for (RELATION_SUPPORT* r = s->relation_support; r != nullptr; r = r->next) add(r->referrer, r->slot);
  return list;
}

// Uses up the list: the next pointer is read before each cell is freed. Every link goes through
// put_schema_value, so it passes the ordinary checks and is handed on to descendants like any
// other assertion. An empty list gives 1.
int32_t restore_schema_connections(kel_object name, SCHEMA_CONNECTION* list) {
  int32_t result = 1;
  while (list != nullptr) {
    SCHEMA_CONNECTION* next = list->next;
    result = put_schema_value(list->referrer, list->slot, name, list->reset);
    mem_delete(list);
    list = next;
  }
  return result;
}

// ---------------------------------------------------------------- the working state of one assertion

struct AssertState {
  // Holds the one IS-A or INSTANCE-OF group of the form; the scan refuses a form that names both.
  // A group without values is possible and means that the relation was named and brought no new
  // parent.
  SLOT_GROUP* relation = nullptr;
  // Slots the form names that the schema does not have yet, whether or not values follow them. A
  // slot that the schema already has is left out, so a null list means the layout need not grow
  // for the form's own slots.
  SLOT_REF* new_slots = nullptr;
  SLOT_GROUP* groups = nullptr;
  // Null until the form names the property. A set value in either of these two fields marks the
  // form as the definition of a slot schema.
  kel_object inherits = nullptr;
  kel_object cardinality = nullptr;
  // Frees the collected lists on whichever path the assertion returns. The functions that receive
  // them must therefore not keep or free them.
  ~AssertState() {
    free_slot_group_list(relation);
    free_slot_ref_list(new_slots);
    free_slot_group_list(groups);
  }
};

// Tells which kind of slot the values after a #SLOT# marker belong to. Each marker sets it anew,
// and values read under None are passed over.
enum class Mode { None, Relation, Inherits, Cardinality, Ordinary };

// The two properties of a slot schema that take one of two values, each
// also written as its synonym.
struct SlotProperty {
  const char* slot_name;
  // Each synonym belongs to the value named right after it, and property_value answers with the
  // value and never with the synonym.
  kel_object synonym1, value1, synonym2, value2;
};
SlotProperty inherits_property() {
  return {"INHERITS", SHARE_VALUE_SYMBOL, YES_SYMBOL, NOTHING_SYMBOL, NO_SYMBOL};
}
SlotProperty cardinality_property() {
  return {"CARDINALITY", SINGLE_VALUE_SYMBOL, SINGLE_SYMBOL, MULTIPLE_VALUES_SYMBOL, MULTIPLE_SYMBOL};
}

// The property's value that v names, given the value the form already
// named (or null). A value that names neither, or a second value that
// differs from the first, is refused with a warning and gives null.
kel_object property_value(const SlotProperty& p, kel_object v, kel_object held) {
  // With SINGLE already held, SINGLE-VALUE is turned into SINGLE and accepted as a repeat, while
  // MULTIPLE-VALUES becomes MULTIPLE and is refused. Comparing after the translation is what makes
  // the two spellings equal.
  kel_object x = v == p.synonym1 ? p.value1 : v == p.synonym2 ? p.value2 : v;
  if (x != p.value1 && x != p.value2) {
    a_warning("%A is an inappropriate value for the slot %s.", {v, p.slot_name});
    return nullptr;
  }
  if (held != nullptr && held != x) {
    a_warning("The slot %s is a single-valued slot.", {p.slot_name});
    return nullptr;
  }
  return x;
}

}  // namespace

void scan_schema_data_marks(SCHEMA* s, int32_t* has_reset, int32_t* has_current) {
  *has_reset = 0;
  *has_current = 0;
  // Entry 0 holds the relation, so a schema with four slots has five entries to look at. A slot
  // schema has a fixed three.
  uint16_t n = is_slot_schema(s) ? 3 : static_cast<uint16_t>(combination_count(layout_combination(s)) + 1);
  SLOT_ENTRY* entries = schema_entries(s);
  for (uint16_t i = 0; i < n && !(*has_reset && *has_current); ++i) {
    // The reset mark wins: data marked both reset and inherited counts as reset. Data that is
    // inherited and not reset counts as neither, since it is not the schema's own.
    auto look = [&](uint16_t flags) {
      if (flags & kEntryReset)
        *has_reset = 1;
      else if ((flags & kEntryInherited) == 0)
        *has_current = 1;
    };
    // The entry's own flags count too, so an empty slot is found although it has no values to look
    // at.
    look(entries[i].flags);
    for (SLOT_VALUE* v = entries[i].values; v != nullptr; v = v->next) look(v->flags);
  }
}

// Passes 0 for creating and for adding slots, so the schema and the slot must both exist already.
// Anything else ends in a warning and the answer 0.
int32_t put_schema_value(kel_object schema, kel_object slot, kel_object value, int32_t reset) {
  kel_object form[4] = {schema, SLOT_NAME, slot, value};
  return assert_schema_data(form, 4, 0, reset, 0, 0) != NIL_SYMBOL ? 1 : 0;
}

// Reads the vector as a name, an optional documentation string, then groups of #SLOT#, slot name
// and values. The scan collects everything in AssertState, and the schema itself is changed after
// the scan has passed. Slots and parents that do not exist yet are made during the scan. The
// answer is the name, or NIL on failure.
kel_object assert_schema_data(const kel_object* values, int32_t count, int32_t defschema, int32_t reset,
                              int32_t may_create, int32_t may_add_slots) {
  schema_change_failed = 0;
  if (count <= 0) return NIL_SYMBOL;
  kel_object name = values[0];
  SchemaChangeScope change(name);
  int32_t i = 1;
  kel_object documentation = nullptr;
  // A string counts as documentation in a DEFSCHEMA alone, and then right after the name. For FOO,
  // "text", #SLOT#, COLOR, RED the scan then starts at index 2.
  if (defschema && i < count && values[i] != nullptr && kel_type(values[i]) == KT_STRING) documentation = values[i++];
  if (!is_symbol(name)) {
    a_warning("%A is not a proper schema name. A schema must have a symbol as its name.", {name});
    return NIL_SYMBOL;
  }
  SCHEMA* s = get_symbol_schema(name);
  if (s != nullptr && is_system_slot_schema(s)) {
    a_warning("It is impossible to change the system slot schema %s.", {text(name)});
    return NIL_SYMBOL;
  }
  // A definition replaces the whole reset definition: what the reset table
  // kept of an earlier one goes.
  if (defschema) remove_reset_information(name);
  SCHEMA_CONNECTION* connections = nullptr;
  bool restore = false;
  if (defschema && s != nullptr) {
    // This flag silences both warnings of a redefinition; the replacement itself goes the same
    // way.
    bool by_reference = (s->flags & kSchemaByReference) != 0;
    if (!by_reference) a_warning("Redefining defschema %s.", {text(name)});
    // A slot schema is not removed here, as define_slot_schema later receives the existing record.
    // Any other schema is taken out completely, and s is cleared so that the form is then handled
    // as one for a new schema. The links from other schemata are stored first because the removal
    // destroys them.
    if (!is_slot_schema(s)) {
      connections = store_schema_connections(s);
      restore = true;
      int32_t has_reset, has_current;
      scan_schema_data_marks(s, &has_reset, &has_current);
      if (has_current && !by_reference) a_warning("%s's current nonreset data removed.", {text(name)});
      remove_schema(name, 0);
      s = nullptr;
    }
  }
  const SLOT_COMBINATION_NODE* combination = s != nullptr ? layout_combination(s) : nullptr;
  AssertState st;
  bool error = false;
  Mode mode = Mode::None;
  SLOT_SCHEMATA* slot = nullptr;
  SLOT_GROUP* group = nullptr;
  // Reports and marks the error without leaving the loop. A break inside the switch leaves just
  // the switch; the loop ends because its condition tests the flag.
  auto fail = [&](const char* format, MsgArgs args) {
    a_warning(format, args);
    error = true;
  };
  for (; i < count && !error; ++i) {
    kel_object v = values[i];
    if (v == SLOT_NAME) {
      mode = Mode::None;
      kel_object slot_name = i + 1 < count ? values[++i] : NIL_SYMBOL;
      if (!is_symbol(slot_name)) {
        fail("%A is not a proper slot name. A slot must have a symbol as its name.", {slot_name});
        break;
      }
      // Looked up again for each group, because the scan can itself create a schema under this
      // name, for example when the form uses its own name as a slot.
      s = get_symbol_schema(name);
      if (slot_name == IS_A_SYMBOL) {
        // Entry 0 holds the parents of either relation. With the full layout flag set they are
        // INSTANCE-OF parents, which rules out IS-A; a clean instance and a slot schema are ruled
        // out as well.
        bool instance_values = s != nullptr && (s->flags & kSchemaFullLayout) && schema_entries(s)[0].values != nullptr;
        if ((st.relation != nullptr && st.relation->slot->name == INSTANCE_OF_SYMBOL) ||
            (s != nullptr && (is_clean_instance(s) || is_slot_schema(s) || instance_values))) {
          if (s != nullptr && is_slot_schema(s))
            fail("It is forbidden to add the slot IS-A to the slot schema %s.", {text(name)});
          else
            fail("It is forbidden to combine IS-A and INSTANCE-OF slots in the schema %s.", {text(name)});
          break;
        }
        // A second IS-A group in the same form adds to the first one instead of starting over.
        if (st.relation == nullptr) find_or_add_slot_group(nullptr, relation_slot_schema(IS_A_SYMBOL), &st.relation);
        mode = Mode::Relation;
      } else if (slot_name == INSTANCE_OF_SYMBOL) {
        bool class_values = s != nullptr && is_class(s) && schema_entries(s)[0].values != nullptr;
        if ((st.relation != nullptr && st.relation->slot->name == IS_A_SYMBOL) || class_values) {
          fail("It is forbidden to combine IS-A and INSTANCE-OF slots in the schema %s.", {text(name)});
          break;
        }
        if (st.relation == nullptr)
          find_or_add_slot_group(nullptr, relation_slot_schema(INSTANCE_OF_SYMBOL), &st.relation);
        mode = Mode::Relation;
      } else if (slot_name == INHERITS_SYMBOL || slot_name == SLOT_WHAT_SYMBOL) {
        mode = Mode::Inherits;
      } else if (slot_name == CARDINALITY_SYMBOL || slot_name == SLOT_HOW_MANY_SYMBOL) {
        mode = Mode::Cardinality;
      } else {
        SCHEMA* named = get_symbol_schema(slot_name);
        if (named != nullptr && !is_slot_schema(named)) {
          fail("The non-slot schema %s cannot be used as a slot name.", {text(slot_name)});
          break;
        }
        // An unknown slot name is declared on the spot with no properties given. This comes after
        // the check above, so the name of an ordinary schema is not turned into a slot.
        if (named == nullptr) declare_slot_schema(slot_name, nullptr, nullptr, nullptr);
        slot = find_slot_schema(slot_name);
        if (slot == nullptr) {
          error = true;
          break;
        }
        // Position -1 means the schema's layout lacks the slot. For a schema that does not exist
        // yet, each ordinary slot of the form is new.
        if (s == nullptr || sco_slot_position(combination, slot->slot_id) == -1)
          st.new_slots = insert_slot_ref(st.new_slots, slot);
        // The value group is made when the first value arrives. A slot without values thus appears
        // among the new slots at most, and adds no empty group that would count as a value change.
        group = nullptr;
        mode = Mode::Ordinary;
      }
      continue;
    }
    switch (mode) {
      case Mode::None:
        break;
      case Mode::Relation: {
        kel_object relation_name = st.relation->slot->name;
        if (!is_symbol(v)) {
          fail("%A is not an acceptable value for the relation %s.", {v, text(relation_name)});
          break;
        }
        // A schema named as its own IS-A parent is passed over silently, while INSTANCE-OF itself
        // is an error.
        if (v == name) {
          if (relation_name == INSTANCE_OF_SYMBOL) fail("Schema %s cannot be an instance of itself.", {text(name)});
          break;
        }
        // These two names state the kind of a slot schema and are no parents. They are kept in the
        // relation group so that the checks after the scan can see that a slot schema is meant.
        if (v == SLOT_SYMBOL || v == RELATION_SYMBOL) {
          s = get_symbol_schema(name);
          if (s != nullptr && !is_slot_schema(s)) {
            fail("%s cannot be a parent of schema %s.", {text(v), text(name)});
            break;
          }
          append_unique(&st.relation->values, v);
          break;
        }
        SCHEMA* p = get_symbol_schema(v);
        // A parent that does not exist yet is created, so a child may be defined before its
        // parent. The test that follows lets classes through and refuses slot schemata and both
        // forms of instance.
        if (p == nullptr) p = make_schema(v);
        if (p == nullptr || is_clean_instance(p) || is_slot_schema(p) || (p->flags & kSchemaFullLayout)) {
          fail("Schema %s may not be a parent of schema %s.", {text(v), text(name)});
          break;
        }
        // If B is already below A, a form that gives A the parent B is refused here, because B
        // inherits from A.
        s = get_symbol_schema(name);
        // A descendant of the schema cannot become its parent: the
        // hierarchy stays free of cycles.
        if (s != nullptr && !is_slot_schema(s) && inherits_from_p(p, name)) {
          fail("Schema %s may not be a parent of schema %s.", {text(v), text(name)});
          break;
        }
        // A parent the schema already has is dropped. A form that repeats existing parents and
        // nothing else leaves the group empty and so causes no rebuild.
        if (s != nullptr && !is_slot_schema(s) && slot_value_member_p(schema_entries(s)[0].values, v)) break;
        append_unique(&st.relation->values, v);
        break;
      }
      case Mode::Inherits:
        if (kel_object x = property_value(inherits_property(), v, st.inherits))
          st.inherits = x;
        else
          error = true;
        break;
      case Mode::Cardinality:
        if (kel_object x = property_value(cardinality_property(), v, st.cardinality))
          st.cardinality = x;
        else
          error = true;
        break;
      case Mode::Ordinary: {
        if (group == nullptr) st.groups = find_or_add_slot_group(st.groups, slot, &group);
        // A repeated value is no overflow: RED RED passes and RED BLUE fails. The value held in
        // the schema is compared as well, but just for the first value of the group. An inherited
        // value is no obstacle, since the test looks at own values.
        if (single_value_rules(slot)) {
          bool overflow = group->values != nullptr && (group->values->value != v || group->values->next != nullptr);
          s = get_symbol_schema(name);
          if (!overflow && group->values == nullptr && s != nullptr && !is_slot_schema(s)) {
            int32_t p = sco_slot_position(layout_combination(s), slot->slot_id);
            SLOT_VALUE* first = p > 0 ? schema_entries(s)[p].values : nullptr;
            overflow = first != nullptr && (first->flags & kEntryInherited) == 0 && first->value != v;
          }
          if (overflow) {
            fail("Cardinality overflow in slot %s in schema %s.", {text(slot->name), text(name)});
            break;
          }
        }
        if (slot_is_relation(slot)) {
          if (!is_symbol(v)) {
            fail("%A is not an acceptable value for the relation %s in schema %s.", {v, text(slot->name), text(name)});
            break;
          }
          // A relation slot may name a schema that does not exist yet; it is created so that the
          // value refers to something.
          if (get_symbol_schema(v) == nullptr) make_schema(v);
        }
        // Slot values are kept sorted, unlike the parents above, whose written order matters.
        group->values = insert_sorted(group->values, v);
        break;
      }
    }
  }
  // Looked up once more: a relation slot whose value is the schema's own name can have created the
  // schema during the scan. The form then continues as a change of an existing schema.
  s = get_symbol_schema(name);
  if (!error) {
    // These two checks wait until the scan is over, since they depend on the whole form. They are
    // what makes PUT-SCHEMA-VALUE demand an existing schema and slot, while SLOTC may add a slot
    // but not create a schema.
    if (!may_create && s == nullptr) {
      fail("The schema %s does not exist.", {text(name)});
    } else if (!may_add_slots && st.new_slots != nullptr) {
      fail("The schema %s does not contain the slot %s.", {text(name), text(st.new_slots->slot->name)});
    }
  }
  if (!error) {
    bool kind_values = false;
    if (st.relation != nullptr)
      for (LIST_CELL* c = st.relation->values; c != nullptr; c = c->next)
        kind_values = kind_values || c->value == SLOT_SYMBOL || c->value == RELATION_SYMBOL;
    // Any one of these signs makes the form a slot schema definition: an existing slot schema of
    // that name, a property, or SLOT or RELATION as a parent. Such a form may hold no ordinary
    // slots, and its relation must be INSTANCE-OF with at most one value.
    if ((s != nullptr && is_slot_schema(s)) || st.inherits != nullptr || st.cardinality != nullptr || kind_values) {
      bool relation_ok = st.relation == nullptr || (st.relation->slot->name == INSTANCE_OF_SYMBOL &&
                                                    (st.relation->values == nullptr || st.relation->values->next == nullptr));
      bool ok = st.groups == nullptr && st.new_slots == nullptr && relation_ok && (s == nullptr || is_slot_schema(s));
      // A slot schema has no ordinary parents. INSTANCE-OF SLOT passes, while INSTANCE-OF some
      // class is refused as incompatible.
      if (ok && st.relation != nullptr && st.relation->values != nullptr &&
          st.relation->values->value != SLOT_SYMBOL && st.relation->values->value != RELATION_SYMBOL)
        ok = false;
      if (!ok) {
        fail("Incompatible properties on the slot schema %s.", {text(name)});
      } else {
        // The kind is SLOT unless the form names RELATION, so a form that gives just INHERITS
        // defines a plain slot.
        kel_object kind = st.relation != nullptr && st.relation->values != nullptr &&
                                  st.relation->values->value == RELATION_SYMBOL
                              ? RELATION_SYMBOL
                              : SLOT_SYMBOL;
        define_slot_schema(name, documentation, s != nullptr ? as_slot_schema(s) : nullptr, kind, st.inherits,
                           st.cardinality, reset, 0);
      }
    } else if (s == nullptr) {
      // The three ways on, from the largest change to the smallest: build a record, rebuild it for
      // new parents or slots, or add values in place. A form that brings nothing new reaches none
      // of them and still succeeds.
      create_schema_from_data(name, documentation, st.relation, st.new_slots, st.groups, reset);
    } else if ((st.relation != nullptr && st.relation->values != nullptr) || st.new_slots != nullptr) {
      restructure_schema_with_data(name, documentation, st.relation, st.new_slots, st.groups, reset);
    } else if (st.groups != nullptr) {
      add_schema_values(name, st.groups, reset);
    }
  }
  if (restore) {
    // Each link put back runs a whole assertion of its own, which clears schema_change_failed at
    // its start. The flag is saved so that it still speaks for the definition itself. This runs
    // after an error too, as the old record and its links are already gone by then.
    int32_t failed_before = schema_change_failed;
    if (restore_schema_connections(name, connections) == 0) error = true;
    schema_change_failed = failed_before;
  }
  if (error || schema_change_failed) return NIL_SYMBOL;
  if (defschema) ui_schema_defined(text(name));
  return name;
}


// ---------------------------------------------------------------- removal

namespace {

// The counterpart of add_schema_values: the layout stays, and the inheriting groups go to the
// children in the argument for removed values instead of the one for added values.
void remove_schema_values(kel_object name, const SLOT_GROUP* groups, int32_t propagate, int32_t current_only) {
  SCHEMA* s = get_symbol_schema(name);
  delete_slot_value_groups(s, s, groups, current_only);
  if (propagate && is_class(s)) {
    SLOT_GROUP* passed = inheriting_copy(groups);
    propagate_to_children(s, as_normal(s)->sco, nullptr, nullptr, passed, nullptr, 0);
    free_slot_group_list(passed);
  }
}

void restructure_retracted_schema(kel_object name, SLOT_GROUP* relation, const SLOT_REF* slots,
                                  const SLOT_GROUP* groups, int32_t parents_changed, int32_t current_only) {
  SCHEMA* s = get_symbol_schema(name);
  SLOT_COMBINATION_NODE* old_combination = layout_combination(s);
  LIST_CELL* removed_parents = nullptr;
  // Naming the relation without values takes away all parents. Otherwise a separate copy of the
  // named ones is made, because the relation group is freed by the caller and this list at the end
  // of the function.
  if (relation != nullptr) {
    if (relation->values == nullptr)
      removed_parents = schema_parent_names(s);
    else
      removed_parents = merge_sorted_lists(relation->values, nullptr);
  }
  SLOT_REF* lost = removed_parents != nullptr
                       ? collect_lost_inherited_slots(s, old_combination, slots, removed_parents)
                       : nullptr;
  SLOT_REF* removed = merge_slot_ref_lists(lost, slots);
  // The slots are emptied while the record still has its old layout, and the new layout is worked
  // out afterwards. With slots A, B, C, retracting B and losing C along with a parent leaves a
  // combination of A alone.
  SLOT_GROUP* removed_values = delete_modified_slots(s, old_combination, removed, 1, current_only);
  SLOT_REF* remaining = remove_slot_refs(create_slot_ref_list(old_combination), removed);
  SLOT_COMBINATION_NODE* combination = find_slot_combination(remaining);
  int32_t changed = removed_parents != nullptr || parents_changed;
  NORMAL_SCHEMATA* r = init_copied_normal(s, combination, old_combination, nullptr, removed_parents, nullptr, nullptr,
                                          nullptr, 0, changed, current_only);
  SCHEMA* now = r;
  // After the removal an instance may fit its class exactly again. With a single parent, the same
  // combination, no children and no need for an spc of its own it becomes a clean instance, by the
  // same rule as at creation. Its parent references are taken out before the conversion and
  // entered again for the new record.
  if ((r->flags & kSchemaFullLayout) && schema_entries(r)[0].values != nullptr &&
      schema_entries(r)[0].values->next == nullptr) {
    SCHEMA* c = get_symbol_schema(schema_entries(r)[0].values->value);
    if (c != nullptr && is_class(c) && as_normal(c)->sco == combination && r->children == nullptr &&
        !instance_needs_own_spc_p(as_normal(c), r->name)) {
      remove_parent_references(r);
      now = convert_to_clean_instance(r, as_normal(c), combination, nullptr, nullptr, nullptr, 0);
      insert_parent_references(now);
    }
  }
  // Works on the record in its final form, whether converted or not.
  if (groups != nullptr) delete_slot_value_groups(now, now, groups, current_only);
  // Fewer own values or parents can leave inherited values without a source. Those go as well and
  // join the removed values, so that the children hear of them too.
  if (groups != nullptr || removed_parents != nullptr)
    removed_values = chain_slot_groups(removed_values, retract_inherited_values(now, layout_combination(now)));
  if (is_class(now)) {
    // The copies leave the removed values intact for the free below, and the filter keeps
    // non-inheriting slots away from the children.
    SLOT_GROUP* passed = chain_slot_groups(inheriting_copy(groups), inheriting_copy(removed_values));
    propagate_to_children(now, old_combination, removed, nullptr, passed, nullptr, changed);
    free_slot_group_list(passed);
  }
  free_slot_group_list(removed_values);
  free_slot_ref_list(remaining);
  free_slot_ref_list(removed);
  free_slot_ref_list(lost);
  free_list_cells(removed_parents);
}

// Retraction from a slot schema: its properties (a retracted value makes
// the property take its other value) or the slot schema as a whole.
void retract_slot_schema_data(SLOT_SCHEMATA* s, const kel_object* values, int32_t count, int32_t current_only) {
  kel_object name = s->name;
  bool error = false;
  auto fail = [&](const char* format, MsgArgs args) {
    a_warning(format, args);
    error = true;
  };
  Mode mode = Mode::None;
  // These flags record that a property was named, the pointers further down which value was given.
  // Named without a value means removing the property itself, which a slot schema does not allow.
  bool relation_named = false, inherits_named = false, cardinality_named = false;
  LIST_CELL* relation_values = nullptr;
  kel_object inherits = nullptr, cardinality = nullptr;
  for (int32_t i = 1; i < count && !error; ++i) {
    kel_object v = values[i];
    if (v == SLOT_NAME) {
      kel_object slot_name = i + 1 < count ? values[++i] : NIL_SYMBOL;
      if (slot_name == IS_A_SYMBOL) {
        fail("The slot IS-A is not present in the schema %s.", {text(name)});
      } else if (slot_name == INSTANCE_OF_SYMBOL) {
        relation_named = true;
        mode = Mode::Relation;
      } else if (slot_name == INHERITS_SYMBOL || slot_name == SLOT_WHAT_SYMBOL) {
        inherits_named = true;
        mode = Mode::Inherits;
      } else if (slot_name == CARDINALITY_SYMBOL || slot_name == SLOT_HOW_MANY_SYMBOL) {
        cardinality_named = true;
        mode = Mode::Cardinality;
      } else if (!is_symbol(slot_name) || get_symbol_schema(slot_name) == nullptr) {
        fail("There does not exist a slot called %s.", {is_symbol(slot_name) ? text(slot_name) : "NIL"});
      } else {
        fail("The slot schema %s does not have the slot %s.", {text(name), text(slot_name)});
      }
      continue;
    }
    if (mode == Mode::Relation) {
      // A slot schema has exactly one kind, so that kind is the one value that can be taken out of
      // INSTANCE-OF.
      kel_object present = slot_is_relation(s) ? RELATION_SYMBOL : SLOT_SYMBOL;
      if (!is_symbol(v))
        fail("%A cannot be a parent schema. A schema must have a symbol as its name.", {v});
      else if (v == name)
        fail("The schema %s is not a parent of itself.", {text(name)});
      else if (v != present)
        fail("Schema %s is not a parent of schema %s.", {text(v), text(name)});
      else if (!list_member(relation_values, v))
        relation_values = make_list_cell(v, relation_values);
    } else if (mode == Mode::Inherits) {
      // Just the value in force can be retracted. If the slot inherits, SHARE-VALUE is read as YES
      // and accepted, and NOTHING is read as NO and refused.
      kel_object x = property_value(inherits_property(), v, inherits);
      if (x == nullptr)
        error = true;
      else if (x != (slot_inherits(s) ? YES_SYMBOL : NO_SYMBOL))
        fail("The slot INHERITS does not contain the value %s", {text(x)});
      else
        inherits = x;
    } else if (mode == Mode::Cardinality) {
      kel_object x = property_value(cardinality_property(), v, cardinality);
      if (x == nullptr)
        error = true;
      else if (x != (slot_single(s) ? SINGLE_SYMBOL : MULTIPLE_SYMBOL))
        fail("The slot CARDINALITY does not contain the value %s.", {text(x)});
      else
        cardinality = x;
    }
  }
  if (!error) {
    // The name alone removes the slot schema as a whole. In the other cases a null argument to
    // retract_slot_schema_values stands for a property the form did not name.
    if (count == 1) {
      remove_slot_schema(s, current_only);
    } else if (relation_named && relation_values == nullptr) {
      fail("It is impossible to remove the slot INSTANCE-OF from the slot schema %s.", {text(name)});
    } else if (relation_values != nullptr && relation_values->next != nullptr) {
      fail("The slot schema %s does not have multiple parents.", {text(name)});
    } else if (inherits_named && inherits == nullptr) {
      fail("It is impossible to remove the slot INHERITS from the slot schema %s.", {text(name)});
    } else if (cardinality_named && cardinality == nullptr) {
      fail("It is impossible to remove the slot CARDINALITY from the slot schema %s.", {text(name)});
    } else {
      retract_slot_schema_values(s, relation_values != nullptr ? relation_values->value : nullptr, inherits,
                                 cardinality, current_only, 0);
    }
  }
  free_list_cells(relation_values);
  // The function returns nothing, so callers such as SLOTD learn of a failure through this flag.
  if (error) schema_change_failed = 1;
}

}  // namespace

// Removes an ordinary schema; a slot schema or an unknown name is left alone. With current_only
// set, what belongs to the reset state is saved before it goes, otherwise it disappears from both
// states.
void remove_schema(kel_object name, int32_t current_only) {
  SCHEMA* s = get_symbol_schema(name);
  if (s == nullptr || is_slot_schema(s)) return;
  if (s->flags & kSchemaLogicalSupport) {
    free_log_support(name, nullptr, nullptr, &s->log_support);
    s->flags &= static_cast<uint16_t>(~kSchemaLogicalSupport);
  }
  // The values that name this schema in other schemata's relation slots go
  // first (each retraction unregisters one).
  remove_relation_values(name);
  // The rules' instantiations of the schema are withdrawn before its record goes.
  schema_rhs_bind_retract(name, 1);
  // The steps above can change or remove the schema, so the earlier pointer is no longer relied
  // on.
  s = get_symbol_schema(name);
  if (s == nullptr) return;
  // The retractions made above use the same flag, so it is cleared for the removal proper.
  schema_change_failed = 0;
  s = get_symbol_schema(name);
  bool has_reset = (s->flags & kSchemaHasResetData) != 0;
  bool traced = (s->flags & kSchemaTraced) != 0;
  // A schema of the reset state that leaves the current state only is kept
  // in the reset table: the record (with its kind and documentation), its
  // parents of the reset state here, its slots and values as they go below.
  if (current_only && has_reset) {
    save_reset_schema(s);
    SLOT_SCHEMATA* relation = relation_slot_schema(is_class(s) ? IS_A_SYMBOL : INSTANCE_OF_SYMBOL);
    // The mask picks parents that are reset data and not inherited. With both marks set the
    // comparison fails and the parent is not saved.
    for (SLOT_VALUE* v = schema_entries(s)[0].values; v != nullptr; v = v->next)
      if ((v->flags & (kEntryReset | kEntryInherited)) == kEntryReset) save_reset_slot_value(s, relation, v->value);
  }
  // From here on the name no longer leads to the record, but the record itself stays in use until
  // the last line.
  delete_symbol_schema(name);
  SLOT_COMBINATION_NODE* layout = nullptr;
  kel_object relation_name;
  // A clean instance has no layout of its own, so the slots are listed from its class. It also has
  // no children, and the groups of removed values can be freed at once.
  if (is_clean_instance(s)) {
    NORMAL_SCHEMATA* c = instance_class(s);
    layout = c != nullptr ? c->sco : nullptr;
    remove_parent_references(s);
    SLOT_REF* slots = create_slot_ref_list(layout);
    free_slot_group_list(delete_modified_slots(s, layout, slots, 1, current_only));
    free_slot_ref_list(slots);
    relation_name = INSTANCE_OF_SYMBOL;
  } else {
    NORMAL_SCHEMATA* n = as_normal(s);
    layout = n->sco;
    remove_parent_references(s);
    free_inh_vecs(n);
    SLOT_REF* slots = create_slot_ref_list(layout);
    SLOT_GROUP* removed = delete_modified_slots(s, layout, slots, 1, current_only);
    detach_children(n, n->spc);
    // The children lose just those slots that are inherited. The filter works on a copy because
    // the full list is still to be freed on its own.
    SLOT_REF* lost = keep_inheriting_slot_refs(copy_slot_ref_list(slots));
    // Runs while the children list is still there; the list is freed and cleared right after.
    propagate_to_children(s, layout, lost, nullptr, removed, nullptr, 1);
    free_slot_ref_list(lost);
    free_slot_group_list(removed);
    free_slot_ref_list(slots);
    free_list_cells(n->children);
    n->children = nullptr;
    // An instance that carries its own layout is told from a class by this flag, so entry 0 is
    // released under the right relation.
    relation_name = (s->flags & kSchemaFullLayout) ? INSTANCE_OF_SYMBOL : IS_A_SYMBOL;
  }
  SLOT_ENTRY* entry0 = &schema_entries(s)[0];
  // Read before the entry's values are freed, because the trace message comes after.
  bool entry_traced = schema_traced(s, entry0);
  free_entry_values(s, relation_slot_schema(relation_name), entry0);
  if (entry_traced) ui_schema_slot_retracted(name, relation_name, nullptr);
  // Reported when the schema leaves the reset state too; a removal from the current state alone is
  // not.
  if (!current_only && has_reset) ui_schema_removed(text(name));
  if (trace_schemata_switch || traced) ui_schema_slot_retracted(name, nullptr, nullptr);
  while (s->relation_support != nullptr) {
    RELATION_SUPPORT* next = s->relation_support->next;
    mem_delete(s->relation_support);
    s->relation_support = next;
  }
  // The spc is released while the record still exists. The layout is passed along because a clean
  // instance's own record has none to tell how many entries it has.
  release_schema_spc(s);
  free_schema_record(s, layout);
}

// Uses the same vector form as assert_schema_data, without documentation. Nothing is returned:
// callers read schema_change_failed, which is cleared here first and set again on any refusal.
void retract_schema_data(const kel_object* values, int32_t count, int32_t current_only) {
  schema_change_failed = 0;
  if (count <= 0) return;
  kel_object name = values[0];
  SchemaChangeScope change(name);
  if (!is_symbol(name)) {
    a_warning("%A is not the name of a schema. A schema must have a symbol as its name.", {name});
    schema_change_failed = 1;
    return;
  }
  SCHEMA* s = get_symbol_schema(name);
  if (s == nullptr) {
    a_warning("The schema %s is not present in the system.", {text(name)});
    schema_change_failed = 1;
    return;
  }
  if (is_system_slot_schema(s)) {
    a_warning("It is impossible to change the system slot schema %s.", {text(name)});
    schema_change_failed = 1;
    return;
  }
  if (is_slot_schema(s)) {
    retract_slot_schema_data(as_slot_schema(s), values, count, current_only);
    return;
  }
  SLOT_GROUP* relation = nullptr;
  SLOT_REF* slots = nullptr;
  SLOT_GROUP* groups = nullptr;
  bool error = false;
  Mode mode = Mode::None;
  SLOT_SCHEMATA* slot = nullptr;
  SLOT_GROUP* group = nullptr;
  auto fail = [&](const char* format, MsgArgs args) {
    a_warning(format, args);
    error = true;
  };
  // The scan only collects. One bad name or value ends it before anything has been removed, so a
  // refused form leaves the schema unchanged.
  for (int32_t i = 1; i < count && !error; ++i) {
    kel_object v = values[i];
    if (v == SLOT_NAME) {
      kel_object slot_name = i + 1 < count ? values[++i] : NIL_SYMBOL;
      // A slot name with no value after it asks for the whole slot: FOO, #SLOT#, COLOR removes
      // COLOR, while FOO, #SLOT#, COLOR, RED takes out RED and leaves the slot.
      bool alone = i + 1 >= count || values[i + 1] == SLOT_NAME;
      if (slot_name == IS_A_SYMBOL) {
        if (!is_class(s)) {
          fail("The slot IS-A is not present in the schema %s.", {text(name)});
          break;
        }
        // The group is made even if no parent follows, since a relation group without values means
        // that all parents go.
        if (relation == nullptr) find_or_add_slot_group(nullptr, relation_slot_schema(IS_A_SYMBOL), &relation);
        mode = Mode::Relation;
      } else if (slot_name == INSTANCE_OF_SYMBOL) {
        if (is_class(s)) {
          fail("The slot INSTANCE-OF is not present in the schema %s.", {text(name)});
          break;
        }
        if (relation == nullptr)
          find_or_add_slot_group(nullptr, relation_slot_schema(INSTANCE_OF_SYMBOL), &relation);
        mode = Mode::Relation;
      } else if (slot_name == INHERITS_SYMBOL || slot_name == SLOT_WHAT_SYMBOL || slot_name == CARDINALITY_SYMBOL ||
                 slot_name == SLOT_HOW_MANY_SYMBOL) {
        fail("The slot schema %s does not have the slot %s.", {text(name), text(slot_name)});
        break;
      } else {
        slot = is_symbol(slot_name) ? find_slot_schema(slot_name) : nullptr;
        if (slot == nullptr) {
          fail("There does not exist a slot called %s.", {is_symbol(slot_name) ? text(slot_name) : "NIL"});
          break;
        }
        // Index 0 belongs to the relation entry, so an ordinary slot that is present has an index
        // above 0.
        if (schema_slot_index(s, slot_name) <= 0) {
          fail("The slot %s is not present on the schema %s.", {text(slot_name), text(name)});
          break;
        }
        if (alone) slots = insert_slot_ref(slots, slot);
        group = nullptr;
        mode = Mode::Ordinary;
      }
      continue;
    }
    if (mode == Mode::Relation) {
      if (!is_symbol(v)) {
        fail("%A cannot be a parent schema. A schema must have a symbol as its name.", {v});
      } else if (v == name) {
        fail("The schema %s is not a parent of itself.", {text(name)});
      } else if (!slot_value_member_p(schema_entries(s)[0].values, v)) {
        fail("Schema %s is not a parent of schema %s.", {text(v), text(name)});
      } else {
        // Kept sorted, as the list is later copied with merge_sorted_lists.
        relation->values = insert_sorted(relation->values, v);
      }
    } else if (mode == Mode::Ordinary) {
      int32_t p = schema_slot_index(s, slot->name);
      if (!slot_value_member_p(schema_entries(s)[p].values, v)) {
        fail("The value %A is not present in the slot %s in the schema %s.", {v, text(slot->name), text(name)});
      } else {
        if (group == nullptr) groups = find_or_add_slot_group(groups, slot, &group);
        group->values = insert_sorted(group->values, v);
      }
    }
  }
  // The name alone removes the schema. A whole slot or a relation changes the layout or the
  // parents and needs the rebuild, whereas single values are taken out in place.
  if (!error) {
    bool alone = count == 1;
    if (alone)
      remove_schema(name, current_only);
    else if (slots != nullptr || relation != nullptr)
      restructure_retracted_schema(name, relation, slots, groups, 0, current_only);
    else if (groups != nullptr)
      remove_schema_values(name, groups, 1, current_only);
  }
  free_slot_group_list(relation);
  free_slot_ref_list(slots);
  free_slot_group_list(groups);
  if (error) schema_change_failed = 1;
}
