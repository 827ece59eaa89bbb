// Propagation down the hierarchy: a new schema takes over its parents'
// values, and a change of a class (values added or removed, inheriting
// slots gained or lost, parents replaced) reaches every descendant at once,
// re-laying records whose slot sets change and rebuilding inheritance codes
// from the top down.
#include "core/ex.h"
#include "core/sysdata.h"
#include "schema/schema.h"

namespace {

// The value changes of one level applied to one record: removed values
// that no parent gives any more go, added values come in as inherited
// values. The groups of what really changed come back.
void apply_value_changes(SCHEMA* s, const SLOT_COMBINATION_NODE* layout, const SLOT_GROUP* removed,
                         const SLOT_GROUP* added, SLOT_GROUP** removed_out, SLOT_GROUP** added_out) {
  for (const SLOT_GROUP* r = removed; r != nullptr; r = r->next) {
    int32_t p = sco_slot_position(layout, r->slot->slot_id);
    if (p <= 0) continue;
    SLOT_GROUP* g = delete_slot_values(s, r->slot, &schema_entries(s)[p], r->values, 1, 0, 1, 0);
    *removed_out = chain_slot_groups(*removed_out, g);
  }
  for (const SLOT_GROUP* a = added; a != nullptr; a = a->next) {
    int32_t p = sco_slot_position(layout, a->slot->slot_id);
    if (p <= 0) continue;
    SLOT_GROUP* g = insert_slot_values(s, a->slot, &schema_entries(s)[p], a->values, 1, 0);
    *added_out = chain_slot_groups(*added_out, g);
  }
}

SLOT_REF* slot_refs_of(const SLOT_COMBINATION_NODE* c) { return create_slot_ref_list(c); }

}  // namespace

SLOT_GROUP* inherit_class_values(SCHEMA* instance, NORMAL_SCHEMATA* class_record) {
  if (class_record == nullptr || class_record->sco == nullptr) return nullptr;
  SLOT_GROUP* result = nullptr;
  const SLOT_COMBINATION_NODE* c = class_record->sco;
  for (uint16_t i = 0; i < c->count; ++i) {
    SLOT_SCHEMATA* slot = slot_schema_by_id(sco_ids(c)[i]);
    SLOT_ENTRY* from = &schema_entries(class_record)[i + 1];
    if (slot == nullptr || !slot_inherits(slot) || from->values == nullptr) continue;
    LIST_CELL* values = nullptr;
    collect_slot_values(from->values, &values);
    SLOT_GROUP* g = insert_slot_values(instance, slot, &schema_entries(instance)[i + 1], values, 1, 0);
    result = chain_slot_groups(result, g);
    free_list_cells(values);
  }
  return result;
}

SLOT_GROUP* inherit_parent_values(SCHEMA* s, const LIST_CELL* parent_names) {
  SLOT_GROUP* working = nullptr;
  for (const LIST_CELL* p = parent_names; p != nullptr; p = p->next) {
    SCHEMA* ps = get_symbol_schema(p->value);
    if (ps == nullptr) continue;
    const SLOT_COMBINATION_NODE* c = layout_combination(ps);
    for (int32_t i = combination_count(c) - 1; i >= 0; --i) {
      SLOT_SCHEMATA* slot = slot_schema_by_id(sco_ids(c)[i]);
      SLOT_ENTRY* from = &schema_entries(ps)[i + 1];
      if (slot == nullptr || !slot_inherits(slot) || from->values == nullptr) continue;
      SLOT_GROUP* g;
      working = find_or_add_slot_group(working, slot, &g);
      collect_slot_values(from->values, &g->values);
    }
  }
  SLOT_GROUP* result = nullptr;
  const SLOT_COMBINATION_NODE* layout = layout_combination(s);
  for (SLOT_GROUP* g = working; g != nullptr; g = g->next) {
    int32_t pos = sco_slot_position(layout, g->slot->slot_id);
    if (pos <= 0) continue;
    result = chain_slot_groups(result, insert_slot_values(s, g->slot, &schema_entries(s)[pos], g->values, 1, 0));
  }
  free_slot_group_list(working);
  return result;
}

void propagate_values(kel_object name, SCHEMA* parent, const SLOT_GROUP* removed, const SLOT_GROUP* added,
                      int32_t parents_changed) {
  SCHEMA* s = get_symbol_schema(name);
  if (s == nullptr) return;
  if (is_clean_instance(s) && parent != nullptr &&
      (schema_entries(s)[0].values == nullptr || schema_entries(s)[0].values->value != parent->name)) {
    // An instance whose class went is re-laid on its own.
    propagate_slot_changes(name, parent, layout_combination(parent), nullptr, nullptr, removed, added, 1);
    return;
  }
  if (parents_changed && !is_clean_instance(s)) {
    free_inh_vecs(as_normal(s));
    remove_parent_references(s);
    as_normal(s)->inh_vecs = construct_inh_vec(as_normal(s));
    insert_parent_references(s);
  }
  const SLOT_COMBINATION_NODE* layout =
      is_clean_instance(s) ? (parent != nullptr ? layout_combination(parent) : nullptr) : layout_combination(s);
  SLOT_GROUP* removed_here = nullptr;
  SLOT_GROUP* added_here = nullptr;
  apply_value_changes(s, layout, removed, added, &removed_here, &added_here);
  if (is_class(s) && (removed_here != nullptr || added_here != nullptr || parents_changed))
    propagate_to_children(s, as_normal(s)->sco, nullptr, nullptr, removed_here, added_here, parents_changed);
  free_slot_group_list(removed_here);
  free_slot_group_list(added_here);
}

void propagate_slot_changes(kel_object name, SCHEMA* parent, SLOT_COMBINATION_NODE* class_old_combination,
                            const SLOT_REF* lost, const SLOT_REF* gained, const SLOT_GROUP* removed,
                            const SLOT_GROUP* added, int32_t parents_changed) {
  SCHEMA* s = get_symbol_schema(name);
  if (s == nullptr) return;
  bool clean = is_clean_instance(s);
  SLOT_COMBINATION_NODE* current = clean ? class_old_combination : as_normal(s)->sco;
  LIST_CELL* parents = schema_parent_names(s);
  SLOT_REF* lost_here = nullptr;
  for (const SLOT_REF* l = lost; l != nullptr; l = l->next) {
    int32_t p = sco_slot_position(current, l->slot->slot_id);
    if (p <= 0 || (schema_entries(s)[p].flags & kEntryInherited) == 0) continue;
    if (clean || !slot_inherited_from_parents_p(parents, l->slot)) lost_here = insert_slot_ref(lost_here, l->slot);
  }
  free_list_cells(parents);
  SLOT_REF* gained_here = nullptr;
  for (const SLOT_REF* g = gained; g != nullptr; g = g->next)
    if (sco_slot_position(current, g->slot->slot_id) == -1) gained_here = insert_slot_ref(gained_here, g->slot);
  SLOT_COMBINATION_NODE* combination = current;
  if (lost_here != nullptr || gained_here != nullptr) {
    if (lost_here == nullptr && current != nullptr && gained_here->slot->slot_id > sco_ids(current)[0]) {
      combination = find_extended_sco(current, gained_here);
    } else {
      SLOT_REF* slots = slot_refs_of(current);
      slots = remove_slot_refs(slots, lost_here);
      SLOT_REF* all = merge_slot_ref_lists(slots, gained_here);
      combination = find_slot_combination(all);
      free_slot_ref_list(slots);
      free_slot_ref_list(all);
    }
  }
  free_slot_group_list(delete_modified_slots(s, current, lost_here, 1, 0));
  // Re-lay the record.
  SLOT_COMBINATION_NODE* parent_combination = parent != nullptr ? layout_combination(parent) : nullptr;
  bool still_of_parent = clean && schema_entries(s)[0].values != nullptr && parent != nullptr &&
                         schema_entries(s)[0].values->value == parent->name;
  bool parent_non_inheriting = parent_combination != nullptr && (parent_combination->flags & kScoNonInheriting);
  // A clean instance with a slot of its own that its class no longer has
  // (an inheriting slot the class lost, or one that does not inherit and
  // that the class gave up) keeps the slot, in a layout of its own.
  bool keeps_own_slot = false;
  for (uint16_t i = 0; clean && i < combination_count(current) && !keeps_own_slot; ++i) {
    uint16_t id = sco_ids(current)[i];
    int32_t p = sco_slot_position(current, id);
    keeps_own_slot = sco_slot_position(parent_combination, id) == -1 &&
                     (schema_entries(s)[p].flags & kEntryInherited) == 0;
  }
  if (clean && still_of_parent && !parent_non_inheriting && !keeps_own_slot) {
    s = convert_to_clean_instance(s, as_normal(parent), current, nullptr, gained_here, nullptr, 0);
  } else if (parents_changed || lost_here != nullptr || gained_here != nullptr || clean) {
    s = init_copied_normal(s, combination, current, nullptr, nullptr, gained_here, nullptr, nullptr, 0,
                           parents_changed || (clean && !still_of_parent), 0);
  }
  const SLOT_COMBINATION_NODE* layout = is_clean_instance(s) ? parent_combination : layout_combination(s);
  SLOT_GROUP* removed_here = nullptr;
  SLOT_GROUP* added_here = nullptr;
  apply_value_changes(s, layout, removed, added, &removed_here, &added_here);
  lost_here = keep_inheriting_slot_refs(lost_here);
  gained_here = keep_inheriting_slot_refs(gained_here);
  removed_here = keep_inheriting_groups(removed_here);
  added_here = keep_inheriting_groups(added_here);
  if (is_class(s))
    propagate_to_children(s, current, lost_here, gained_here, removed_here, added_here, parents_changed);
  free_slot_ref_list(lost_here);
  free_slot_ref_list(gained_here);
  free_slot_group_list(removed_here);
  free_slot_group_list(added_here);
}

void propagate_to_children(SCHEMA* parent, SLOT_COMBINATION_NODE* old_combination, const SLOT_REF* lost,
                           const SLOT_REF* gained, const SLOT_GROUP* removed, const SLOT_GROUP* added,
                           int32_t parents_changed) {
  if (!is_class(parent)) return;
  NORMAL_SCHEMATA* p = as_normal(parent);
  // A clean instance is laid out by its class's combination: when that
  // changed, each one is re-laid even if no inheriting slot travels.
  bool relaid = old_combination != p->sco;
  bool slots = lost != nullptr || gained != nullptr;
  if (!slots && !relaid && removed == nullptr && added == nullptr && !parents_changed) return;
  SLOT_REF* lost_i = keep_inheriting_slot_refs(copy_slot_ref_list(lost));
  SLOT_REF* gained_i = keep_inheriting_slot_refs(copy_slot_ref_list(gained));
  SLOT_GROUP* removed_i = keep_inheriting_groups(merge_slot_group_lists(removed, nullptr));
  SLOT_GROUP* added_i = keep_inheriting_groups(merge_slot_group_lists(added, nullptr));
  slots = lost_i != nullptr || gained_i != nullptr;
  // When codes are rebuilt, the children list is taken off and rebuilt
  // while the children are visited: each goes back at the head and takes
  // the code after the one visited before it, so the newest child holds
  // the highest code, as a new child's code requires. Otherwise the list
  // stays as it is (the codes stay too) and the children are visited from
  // a copy of it: a child re-laid in full layout takes a new code after all
  // its siblings' and goes to the head.
  auto visit = [&](kel_object child) {
    SCHEMA* cs = get_symbol_schema(child);
    if (slots || (relaid && cs != nullptr && is_clean_instance(cs)))
      propagate_slot_changes(child, parent, old_combination, lost_i, gained_i, removed_i, added_i, parents_changed);
    else if (removed_i != nullptr || added_i != nullptr || parents_changed)
      propagate_values(child, parent, removed_i, added_i, parents_changed);
  };
  if (parents_changed) {
    LIST_CELL* children = p->children;
    p->children = nullptr;
    while (children != nullptr) {
      LIST_CELL* cell = children;
      children = cell->next;
      cell->next = p->children;
      p->children = cell;
      visit(cell->value);
    }
  } else {
    LIST_CELL* names = nullptr;
    LIST_CELL** tail = &names;
    for (LIST_CELL* c = p->children; c != nullptr; c = c->next) {
      *tail = make_list_cell(c->value, nullptr);
      tail = &(*tail)->next;
    }
    for (LIST_CELL* c = names; c != nullptr; c = c->next) visit(c->value);
    free_list_cells(names);
  }
  free_slot_ref_list(lost_i);
  free_slot_ref_list(gained_i);
  free_slot_group_list(removed_i);
  free_slot_group_list(added_i);
}
