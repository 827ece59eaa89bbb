// The language-level view of justifications: predicates and iterators over
// the justification graph.
#include "engine/justusr.h"

#include <unordered_set>

#include "core/ex.h"
#include "core/io.h"
#include "core/mem.h"
#include "core/print.h"
#include "core/sysdata.h"
#include "engine/db.h"
#include "engine/just.h"
#include "engine/pm.h"
#include "engine/run.h"

namespace {

// Set in a state whose records went away: it yields nothing more.
constexpr uint8_t kStateDead = 0x80;

// The live states. A pointer cell is trusted only when its address is one
// of these.
std::unordered_set<JUST_REF_STATE*> live_ref_states;
std::unordered_set<JUST_DATA_STATE*> live_data_states;

// An absent argument can arrive as a null pointer or as the symbol NIL. Both count as not given.
bool is_nil(kel_object v) { return v == nullptr || v == NIL_SYMBOL; }
bool is_pointer(kel_object v) { return v != nullptr && kel_type(v) == KT_EXTERNAL_POINTER; }
kel_object nil_if_null(kel_object v) { return v != nullptr ? v : NIL_SYMBOL; }
// Gives an empty string for null or for anything but a symbol, so it can be handed to %s without a
// check.
const char* text_of(kel_object v) { return v != nullptr && kel_type(v) == KT_SYMBOL ? v->u.text : ""; }

// Each entry point asks this before it looks up records. The table is tested as well as the switch
// because the rule iterators index it directly.
bool recording_or_warn() {
  if (record_justifications && JUSTIFICATION_HASH_TABLE != nullptr) return true;
  a_warning("Justification data has not been recorded.");
  return false;
}

// The cell is marked permanent, so it is the stop functions that take it away, through
// remove_external_pointer.
kel_object wrap(void* state) {
  kel_object cell = intern_external_pointer(state);
  cell->header |= kPermanentBit;
  return cell;
}

// True when the justifications of the record, or of anything under it,
// satisfy the test.
template <class Test>
bool any_justification(JUST_DATA* d, Test test) {
  // Tests the justifications of one record only. The code below decides which records under d are
  // asked too.
  auto on = [&](JUST_DATA* r) {
    for (JUST_REF* j = r->justifications; j != nullptr; j = j->next)
      if (test(j->just)) return true;
    return false;
  };
  if (on(d)) return true;
  auto values = [&](SLOT_JUST_DATA* s) {
    for (SLOT_VALUE_JUST_DATA* v = s->values; v != nullptr; v = v->next)
      if (on(&v->head)) return true;
    return false;
  };
  // A slot also answers for its values, and a schema for its slots and their values. A fact or a
  // single value answers for itself alone.
  if (d->kind == SLOT_JUST) return values(as_slot_just(d));
  if (d->kind == SCHEMA_JUST)
    for (SLOT_JUST_DATA* s = as_schema_just(d)->slots; s != nullptr; s = s->next)
      if (on(&s->head) || values(s)) return true;
  return false;
}

// Both names start out null and stay so unless get_schema_just_data_names fills them in. Callers
// treat a null schema as belonging to no run.
kel_object schema_of(JUST_DATA* d) {
  kel_object schema = nullptr, slot = nullptr;
  get_schema_just_data_names(d, &schema, &slot);
  return schema;
}
kel_object slot_of(JUST_DATA* d) {
  kel_object schema = nullptr, slot = nullptr;
  get_schema_just_data_names(d, &schema, &slot);
  return slot;
}

// The state takes over the collected list and stop_just_ref_state_it frees it. current is null
// until the first increment, so the accessors have nothing to report before that. An empty list is
// allowed and ends at the first increment.
kel_object new_ref_state(uint8_t flags, JUST_REF* collected) {
  auto* st = mem_new<JUST_REF_STATE>();
  st->flags = flags;
  st->collected = collected;
  st->current = nullptr;
  st->cursor = collected;
  live_ref_states.insert(st);
  return wrap(st);
}

// A nonzero which collects the JUSTs that justify the record, zero those that the record supports.
// The choice is also kept as a flag in the state, because init_just_data_of_it later needs it to
// pick the side of the JUST to walk. NIL means there is no record or no recording, while a record
// without JUSTs still gets a state.
kel_object init_item_iteration(kel_object object, kel_object slot, kel_object value, int32_t which,
                               const char* warning) {
  if (!recording_or_warn()) return NIL_SYMBOL;
  JUST_DATA* d = find_just_data(object, slot, value, 0);
  if (d == nullptr) {
    a_warning(warning);
    return NIL_SYMBOL;
  }
  return new_ref_state(which ? kJustRefFollowJustifications : 0, collect_item_justs(d, which, 0));
}

kel_object init_rule_iteration(kel_object name, int32_t which, const char* improper) {
  if (!recording_or_warn()) return NIL_SYMBOL;
  // The kind of the argument is settled before find_rule and text_of see it, so each warning fits
  // its own mistake.
  if (name == nullptr || kel_type(name) != KT_SYMBOL) {
    a_warning(improper);
    return NIL_SYMBOL;
  }
  if (find_rule(name, 1, 0) == nullptr) {
    a_warning("%s is not the name of a rule.", {text_of(name)});
    return NIL_SYMBOL;
  }
  JUST_REF* out = nullptr;
  for (int b = 0; b < kJustBuckets; ++b) {
    // There is no index by rule, so the records of each bucket are visited. The link depends on
    // the kind, since a bucket mixes facts and schemas.
    for (JUST_DATA* d = JUSTIFICATION_HASH_TABLE[b]; d != nullptr;
         d = d->kind == FACT_JUST ? as_fact_just(d)->next : as_schema_just(d)->next) {
      // mine is a temporary list for this one record. Matching JUSTs are added to out before it is
      // freed, and only out passes to the new state.
      JUST_REF* mine = collect_item_justs(d, which, 0);
      // A JUST made by a rule carries the rule's name in kind, and the symbols are compared by
      // address.
      for (JUST_REF* r = mine; r != nullptr; r = r->next)
        if (r->just->kind == name) out = add_just_ref(out, r->just);
      free_just_ref_list(mine);
    }
  }
  return new_ref_state(which ? kJustRefFollowJustifications : 0, out);
}

// The record a data state would take next, or null.
JUST_DATA* peek_next(JUST_DATA_STATE* st) {
  // A dead state has no JUST and so nothing to come. Otherwise supports are an array read by index
  // and justified items a linked list, and the flag tells which one this state walks. With count 3
  // the indexes 0 to 2 yield a record and 3 ends the walk.
  if (st->just == nullptr) return nullptr;
  if (st->flags & kJustDataSupports)
    return st->next_index >= 0 && st->next_index < st->just->count ? just_supports(st->just)[st->next_index]
                                                                    : nullptr;
  return st->next != nullptr ? st->next->record : nullptr;
}
void skip_next(JUST_DATA_STATE* st) {
  // Both positions move, though only the one chosen by the flag is read. The list pointer simply
  // stays null once it has run out.
  ++st->next_index;
  if (st->next != nullptr) st->next = st->next->next;
}

// The accessor's state: a data iterator that is not a slot or slot value
// iterator, else null after the warning.
JUST_DATA_STATE* plain_data_state_or_warn(kel_object data, const char* warning) {
  JUST_DATA_STATE* st = just_data_state_of(data);
  // The result may be null. Callers pass it on to just_data_state_record, which accepts null, and
  // so end with false or NIL.
  if (st == nullptr || (st->flags & (kJustDataSlot | kJustDataSlotValue))) {
    a_warning(warning);
    return nullptr;
  }
  return st;
}

// ---------------------------------------------------------------- printing

void print_grouped_item(JUST_DATA* d, JUST_DATA* next, kel_object* last_schema, kel_object* last_slot, STREAM* s) {
  // Prints one slot or value and uses the next record to decide which parentheses to close.
  // last_schema and last_slot carry what is still open from call to call, null meaning nothing.
  // The values (S (a 1)), (S (a 2)), (S (b 3)) come out on one line as (SCHEMA S (a 1 2) (b 3)).
  kel_object schema = schema_of(d);
  kel_object slot = slot_of(d);
  bool schema_changed = schema != *last_schema;
  if (schema_changed) {
    a_printf(s, "     (SCHEMA %s ", {text_of(schema)});
    *last_slot = nullptr;
  }
  bool is_slot = d->kind == SLOT_JUST;
  // A slot record gets parentheses of its own even when the slot was just printed. A value opens a
  // new group only if its schema or slot differs from the open one.
  if (is_slot || schema_changed || slot != *last_slot) {
    a_printf(s, "(%s", {text_of(slot)});
    if (!is_slot) a_printf(s, " ");
  }
  *last_schema = schema;
  *last_slot = slot;
  // A run ends at the end of the list, before a fact or a whole schema, and before another schema.
  // This is the only place where the schema's parenthesis is closed, so looking ahead is what
  // keeps the line balanced.
  bool ends_run = next == nullptr || next->kind == FACT_JUST || next->kind == SCHEMA_JUST || schema_of(next) != schema;
  // Only value records have a value, so a slot record must not go through as_slot_value_just.
  kel_object value = is_slot ? nullptr : as_slot_value_just(d)->value;
  if (ends_run) {
    if (is_slot)
      a_printf(s, ")) \n");
    else
      a_printf(s, "%A)) \n", {value});
    *last_schema = nullptr;
    *last_slot = nullptr;
  } else if (is_slot) {
    // Only the slot is closed and the schema stays open. Forgetting the slot makes a following
    // value of the same slot open its own group.
    a_printf(s, ") ");
    *last_slot = nullptr;
  } else if (next->kind == SLOT_JUST || slot_of(next) != slot) {
    // The next record belongs to the same schema but not to this slot's group, so one parenthesis
    // closes here.
    a_printf(s, "%A) ", {value});
    *last_slot = nullptr;
  } else {
    // The group stays open and last_slot keeps its name, so the next value is added without
    // printing the slot again.
    a_printf(s, "%A ", {value});
  }
}

// One record of a list of supports or items: a fact or a schema on a line
// of its own; slots and values grouped under their schema and slot.
void print_listed_item(JUST_DATA* d, JUST_DATA* next, kel_object* last_schema, kel_object* last_slot, STREAM* s) {
  // The record before this one has already closed its line, because print_grouped_item treats a
  // fact or a schema as the end of a run. Clearing the two names makes the next slot or value
  // start afresh.
  if (d->kind == FACT_JUST || d->kind == SCHEMA_JUST) {
    a_printf(s, "     ");
    print_just_item(d, s);
    a_printf(s, "\n");
    *last_schema = nullptr;
    *last_slot = nullptr;
  } else {
    print_grouped_item(d, next, last_schema, last_slot, s);
  }
}

void print_supports(JUST* j, STREAM* s) {
  // Checked before the array is touched. The caller still prints its rule line and blank line.
  if (j->count == 0) return;
  JUST_DATA** supports = just_supports(j);
  // The records are walked by position: a record may stand twice.
  kel_object last_schema = nullptr, last_slot = nullptr;
  for (uint16_t i = 0; i < j->count; ++i)
    print_listed_item(supports[i], i + 1 < j->count ? supports[i + 1] : nullptr, &last_schema, &last_slot, s);
}

void print_items(JUST* j, STREAM* s) {
  kel_object last_schema = nullptr, last_slot = nullptr;
  // The same printing as for supports, but the next record comes from the list link instead of an
  // index.
  for (JUST_ITEM_REF* r = j->justified; r != nullptr; r = r->next)
    print_listed_item(r->record, r->next != nullptr ? r->next->record : nullptr, &last_schema, &last_slot, s);
}

STREAM* output_of(kel_object stream) {
  // The debug stream stands in twice: as the default handed to resolve_stream, and again if that
  // returns null.
  STREAM* s = resolve_stream(stream, debug_io());
  return s != nullptr ? s : debug_io();
}

void print_no_record(kel_object object, kel_object slot, kel_object value, STREAM* s) {
  // Facts can be named by number or by the fact object, and both are reported by number. object
  // must not be null here, which proper_item has already ensured.
  if (kel_type(object) == KT_INTEGER || kel_type(object) == KT_FACT) {
    int32_t n = kel_type(object) == KT_INTEGER ? object->u.i : fact_number(object_fact(object));
    a_printf(s, "There is no justification data stored about Fact %ld.\n", {static_cast<long>(n)});
    return;
  }
  a_printf(s, "There is no justification data stored about (SCHEMA %s", {text_of(object)});
  // The value is looked at only when a slot was given. With slot a and no value the text ends in
  // (SCHEMA S (a)). and with value 1 in (SCHEMA S (a 1)).
  if (!is_nil(slot)) {
    a_printf(s, " (%s", {text_of(slot)});
    if (is_nil(value))
      a_printf(s, ")");
    else
      a_printf(s, " %A)", {value});
  }
  a_printf(s, ").\n");
}

bool proper_item(kel_object object, kel_object slot) {
  // An object is required, while the slot may be left out. The value is not checked, since any
  // kind of object can be a slot value.
  if (object == nullptr || object == NIL_SYMBOL) return false;
  uint16_t t = kel_type(object);
  if (t != KT_INTEGER && t != KT_SYMBOL && t != KT_FACT) return false;
  return slot == nullptr || kel_type(slot) == KT_SYMBOL;
}

// ---------------------------------------------------------------- host adapters

HostCell host_get_record(const HostCell*, int32_t) { return cell_of_bool(a_get_record_justifications()); }
HostCell host_set_record(const HostCell* args, int32_t count) {
  // A missing argument counts as false and turns recording off.
  return cell_of_bool(a_set_record_justifications(count > 0 && bool_of_cell(args[0])));
}

HostFunction or_default(HostFunction installed, HostFunction fallback) {
  return installed != nullptr ? installed : fallback;
}

constexpr const char* kItemSpec = "OBJECT 101100a SLOT-NAME 001100a NIL VALUE 001100a NIL ";
constexpr const char* kDataSpec = "DATA 101100a ";
constexpr const char* kStateSpec = "NIL 101100a ";
constexpr const char* kPrintSpec =
    "OBJECT 101100a SLOT-NAME 001100a NIL VALUE 001100a NIL OUTPUT-STREAM 001100a ?*DEBUG-IO* ";

}  // namespace

// ---------------------------------------------------------------- states

JUST_REF_STATE* just_ref_state_of(kel_object value) {
  if (!is_pointer(value)) return nullptr;
  auto* st = static_cast<JUST_REF_STATE*>(value->u.p);
  // The address is only looked up in the set and not followed, so a cell whose state was stopped,
  // or a pointer of another kind, gives null.
  return live_ref_states.count(st) != 0 ? st : nullptr;
}

JUST_DATA_STATE* just_data_state_of(kel_object value) {
  if (!is_pointer(value)) return nullptr;
  auto* st = static_cast<JUST_DATA_STATE*>(value->u.p);
  return live_data_states.count(st) != 0 ? st : nullptr;
}

// The record the state stands on. Null covers no state, a dead one, and one not yet stepped, where
// current_index is -1 and current is null.
JUST_DATA* just_data_state_record(JUST_DATA_STATE* st) {
  if (st == nullptr || st->just == nullptr || (st->flags & kStateDead)) return nullptr;
  if (st->flags & kJustDataSupports)
    return st->current_index >= 0 && st->current_index < st->just->count ? just_supports(st->just)[st->current_index]
                                                                          : nullptr;
  return st->current != nullptr ? st->current->record : nullptr;
}

// The caller supplies both positions, as an index and as a list item, and flags tells which pair
// is meant. The JUST is borrowed: invalidate_just_states clears the pointer before the JUST is
// freed.
kel_object wrap_just_data_state(uint8_t flags, int16_t current_index, JUST_ITEM_REF* current, int16_t next_index,
                                JUST_ITEM_REF* next, JUST* just) {
  auto* st = mem_new<JUST_DATA_STATE>();
  st->flags = flags;
  st->current_index = current_index;
  st->current = current;
  st->next_index = next_index;
  st->next = next;
  st->just = just;
  live_data_states.insert(st);
  return wrap(st);
}

void invalidate_just_states() {
  // States are marked and emptied but stay in the set, so their stop functions can still find and
  // free them. The collected list is kept for the same reason.
  for (JUST_REF_STATE* st : live_ref_states) {
    st->flags |= kStateDead;
    st->current = nullptr;
    st->cursor = nullptr;
  }
  for (JUST_DATA_STATE* st : live_data_states) {
    st->flags |= kStateDead;
    st->current = nullptr;
    st->next = nullptr;
    st->just = nullptr;
  }
}

void forget_just_states() {
  // From here on the lookups return null for cells handed out earlier, so incrementing one ends at
  // once and stopping one does nothing.
  live_ref_states.clear();
  live_data_states.clear();
}

// ---------------------------------------------------------------- predicates

bool a_justified_by_deffacts_p(kel_object object) {
  if (!recording_or_warn()) return false;
  JUST_DATA* d = find_just_data(object, nullptr, nullptr, 0);
  if (d == nullptr) {
    a_warning("No justification data recorded for this fact.");
    return false;
  }
  // A number or fact object should lead to a fact record, but a symbol can find a schema here, and
  // that is refused.
  if (d->kind != FACT_JUST) {
    a_warning("JUSTIFIED-BY-DEFFACTS-P takes a fact as an argument.");
    return false;
  }
  // There is one shared JUST for deffacts, so comparing addresses is enough.
  for (JUST_REF* r = d->justifications; r != nullptr; r = r->next)
    if (r->just == deffacts_justification) return true;
  return false;
}

bool a_justified_by_top_assert_p(kel_object object, kel_object slot, kel_object value) {
  if (!recording_or_warn()) return false;
  JUST_DATA* d = find_just_data(object, slot, value, 0);
  if (d == nullptr) {
    a_warning("No justification data recorded for this data.");
    return false;
  }
  // For a schema or slot the answer is true as soon as one slot or value under it was asserted at
  // top level.
  return any_justification(d, [](JUST* j) { return j == top_assert_justification; });
}

bool a_justified_by_unknown_p(kel_object object, kel_object slot, kel_object value) {
  if (!recording_or_warn()) return false;
  JUST_DATA* d = find_just_data(object, slot, value, 0);
  if (d == nullptr) {
    a_warning("No justification data recorded for this data.");
    // Unlike the other predicates, this one answers true when there is no record, since data
    // without a record has no known justification.
    return true;
  }
  // Unknown means that neither the record nor anything under it has a single justification. One
  // justified value is enough to make its whole schema known.
  return !any_justification(d, [](JUST*) { return true; });
}

bool a_justified_by_defschema_p(kel_object object, kel_object slot, kel_object value) {
  if (!recording_or_warn()) return false;
  JUST_DATA* d = find_just_data(object, slot, value, 0);
  if (d == nullptr) {
    a_warning("No justification data recorded for this schema data.");
    return false;
  }
  // A fact record is a wrong argument rather than a plain no, hence the warning.
  if (d->kind == FACT_JUST) {
    a_warning("JUSTIFIED-BY-DEFSCHEMA-P must have a schema name as an argument.");
    return false;
  }
  return any_justification(d, [](JUST* j) { return j == defschema_justification; });
}

// ---------------------------------------------------------------- accessors

kel_object a_just_rule_name(kel_object data) {
  JUST_REF_STATE* st = just_ref_state_of(data);
  if (st == nullptr) {
    a_warning("Incorrect argument for JUSTIFICATION-RULE-NAME.");
    return NIL_SYMBOL;
  }
  // NIL before the first increment and after the data was invalidated. A fixed JUST answers with
  // its own kind in place of a rule name.
  return st->current != nullptr ? nil_if_null(st->current->kind) : NIL_SYMBOL;
}

bool a_fact_just_data_p(kel_object data) {
  JUST_DATA_STATE* st = plain_data_state_or_warn(data, "Incorrect argument for FACT-JUSTIFICATION-DATA-P.");
  JUST_DATA* d = just_data_state_record(st);
  return d != nullptr && d->kind == FACT_JUST;
}

kel_object a_fact_of_just_data(kel_object data) {
  JUST_DATA_STATE* st = plain_data_state_or_warn(data, "Incorrect argument for FACT-OF-JUSTIFICATION-DATA.");
  JUST_DATA* d = just_data_state_record(st);
  // The fact is returned as its number. A record of another kind, or no record, gives NIL without
  // a further warning.
  return d != nullptr && d->kind == FACT_JUST ? intern_integer(as_fact_just(d)->number) : NIL_SYMBOL;
}

bool a_schema_just_data_p(kel_object data) {
  JUST_DATA_STATE* st = plain_data_state_or_warn(data, "Incorrect argument for SCHEMA-JUSTIFICATION-DATA-P.");
  JUST_DATA* d = just_data_state_record(st);
  // Any record that is not a fact counts, so slots and slot values answer true as well.
  return d != nullptr && d->kind != FACT_JUST;
}

kel_object a_schema_name_of_just_data(kel_object data) {
  // All data iterators are accepted here, unlike in the predicates above, because the slot
  // iterators also need to tell their schema.
  JUST_DATA_STATE* st = just_data_state_of(data);
  if (st == nullptr) {
    a_warning("Incorrect argument for SCHEMA-NAME-OF-JUSTIFICATION-DATA.");
    return NIL_SYMBOL;
  }
  JUST_DATA* d = just_data_state_record(st);
  return d != nullptr && d->kind != FACT_JUST ? nil_if_null(schema_of(d)) : NIL_SYMBOL;
}

kel_object a_slot_name_of_just_data(kel_object data) {
  JUST_DATA_STATE* st = just_data_state_of(data);
  if (st == nullptr) {
    a_warning("Incorrect argument for SLOT-NAME-OF-JUSTIFICATION-DATA.");
    return NIL_SYMBOL;
  }
  JUST_DATA* d = just_data_state_record(st);
  // A whole schema has no slot to name, so its record gives NIL just as a fact does.
  return d != nullptr && (d->kind == SLOT_JUST || d->kind == SLOT_VALUE_JUST) ? nil_if_null(slot_of(d)) : NIL_SYMBOL;
}

// ---------------------------------------------------------------- justification iterators

kel_object init_justifications_of_it(kel_object object, kel_object slot, kel_object value) {
  // 1 asks for the JUSTs behind the item, so a data iterator opened on one of them will walk its
  // supports.
  return init_item_iteration(object, slot, value, 1,
                             "The given data for IN-JUSTIFICATIONS-OF has no recorded justification data.");
}

kel_object init_items_justified_by_it(kel_object object, kel_object slot, kel_object value) {
  // 0 asks for the JUSTs the item takes part in, so a data iterator opened on one of them will
  // walk the items it justifies.
  return init_item_iteration(object, slot, value, 0,
                             "The given data for IN-ITEMS-JUSTIFIED-BY has no recorded justification data.");
}

kel_object init_justifications_of_rule_it(kel_object rule_name) {
  return init_rule_iteration(rule_name, 1, "Improper arguments for IN-JUSTIFICATIONS-OF-RULE.");
}

kel_object init_items_justified_by_rule_it(kel_object rule_name) {
  return init_rule_iteration(rule_name, 0, "Improper arguments for IN-ITEMS-JUSTIFIED-BY-RULE.");
}

kel_object inc_just_ref_state_it(kel_object iterator) {
  JUST_REF_STATE* st = just_ref_state_of(iterator);
  // An unknown cell, a dead state and a finished walk end alike. At a normal end current is left
  // on the last JUST, so the accessors still answer for it.
  if (st == nullptr || (st->flags & kStateDead) || st->cursor == nullptr) return END_ITERATION_SYMBOL;
  // The same cell is returned for each step and only its current JUST changes. A caller that wants
  // to keep a JUST's data must read it before the next increment.
  st->current = st->cursor->just;
  st->cursor = st->cursor->next;
  return iterator;
}

void stop_just_ref_state_it(kel_object iterator) {
  JUST_REF_STATE* st = just_ref_state_of(iterator);
  // NIL from a failed init passes through here without effect, so callers can stop whatever init
  // returned.
  if (st == nullptr) return;
  // The state leaves the set before its memory is freed, so no later lookup can match the old
  // address.
  live_ref_states.erase(st);
  free_just_ref_list(st->collected);
  mem_delete(st);
  remove_external_pointer(iterator);
}

// ---------------------------------------------------------------- data iterators

kel_object init_just_data_of_it(kel_object data) {
  JUST_REF_STATE* from = just_ref_state_of(data);
  // The outer iterator must have been stepped at least once, as current is the JUST whose data is
  // to be walked.
  if (from == nullptr || from->current == nullptr || (from->flags & kStateDead)) {
    a_warning("Not proper justification item for IN-JUSTIFICATION-DATA-OF.");
    return NIL_SYMBOL;
  }
  // When the outer walk went back to the reasons of an item, the supports are of interest,
  // otherwise the items that were justified. kJustDataOf marks the state as one that a slot
  // iterator may be opened on.
  uint8_t flags = static_cast<uint8_t>((from->flags & kJustRefFollowJustifications ? kJustDataSupports : 0) | kJustDataOf);
  // Both starting points are filled in, index 0 and the first justified item. The new state refers
  // to the JUST and not to the outer state, which may therefore be stopped first.
  return wrap_just_data_state(flags, -1, nullptr, 0, from->current->justified, from->current);
}

kel_object init_slot_just_data_of_it(kel_object data) {
  // An installed schema service takes the call over completely, so the checks below apply only to
  // the built-in walk.
  if (just_schema_services.init_slot_just_data_of_it != nullptr) {
    HostCell cell = cell_of_value(data);
    return value_of_cell(just_schema_services.init_slot_just_data_of_it(&cell, 1));
  }
  JUST_DATA_STATE* from = just_data_state_of(data);
  JUST_DATA* d = just_data_state_record(from);
  // from is tested before its flags are read. The outer iterator must be one over the data of a
  // JUST and must stand on a slot or a value.
  if (from == nullptr || !(from->flags & kJustDataOf) || d == nullptr ||
      (d->kind != SLOT_JUST && d->kind != SLOT_VALUE_JUST)) {
    a_warning("Not proper justification item for IN-SLOT-JUSTIFICATION-DATA-OF.");
    return NIL_SYMBOL;
  }
  uint8_t flags = static_cast<uint8_t>((from->flags & kJustDataSupports) | kJustDataSlot);
  // The new walk begins on the record where the outer one stands. If that is supports[2],
  // next_index is 2 and current_index is -1, so the first step yields supports[2] itself.
  return wrap_just_data_state(flags, -1, nullptr, from->current_index, from->current, from->just);
}

kel_object init_slot_value_just_data_of_it(kel_object data) {
  if (just_schema_services.init_slot_value_just_data_of_it != nullptr) {
    HostCell cell = cell_of_value(data);
    return value_of_cell(just_schema_services.init_slot_value_just_data_of_it(&cell, 1));
  }
  JUST_DATA_STATE* from = just_data_state_of(data);
  JUST_DATA* d = just_data_state_record(from);
  // This is the innermost of the three nested walks: it opens only on a slot iterator, and only
  // while that stands on a value. A bare slot record has no values to list.
  if (from == nullptr || !(from->flags & kJustDataSlot) || d == nullptr || d->kind != SLOT_VALUE_JUST) {
    a_warning("Not proper justification item for IN-SLOT-VALUE-JUSTIFICATION-DATA-OF.");
    return NIL_SYMBOL;
  }
  uint8_t flags = static_cast<uint8_t>((from->flags & kJustDataSupports) | kJustDataSlotValue);
  // As in the slot walk, starting on the outer position makes the first value part of the result.
  return wrap_just_data_state(flags, -1, nullptr, from->current_index, from->current, from->just);
}

// Takes one step for the three kinds of data walk. For fact 1, (S (a 1)), (S (a 2)), (S (b 3)),
// fact 2, the outer walk stops at fact 1, S and fact 2, a slot walk on S stops at a and b, and a
// value walk on a yields 1 and 2.
kel_object inc_just_data_state_it(kel_object state) {
  JUST_DATA_STATE* st = just_data_state_of(state);
  if (st == nullptr || (st->flags & kStateDead)) return END_ITERATION_SYMBOL;
  JUST_DATA* next = peek_next(st);
  if (next == nullptr) return END_ITERATION_SYMBOL;
  JUST_DATA* current = just_data_state_record(st);
  bool slot_walk = (st->flags & kJustDataSlot) != 0;
  bool value_walk = (st->flags & kJustDataSlotValue) != 0;
  if (slot_walk || value_walk) {
    // The slot iterators stay within their schema (and slot).
    if (next->kind != SLOT_JUST && next->kind != SLOT_VALUE_JUST) return END_ITERATION_SYMBOL;
    // A slot record has no value to return, so it ends a value walk even within the same slot.
    if (value_walk && next->kind != SLOT_VALUE_JUST) return END_ITERATION_SYMBOL;
    // On the first step there is no current record and nothing to compare. That step fixes the
    // schema, and for values the slot, that later steps must match.
    if (current != nullptr) {
      if (schema_of(next) != schema_of(current)) return END_ITERATION_SYMBOL;
      if (value_walk && slot_of(next) != slot_of(current)) return END_ITERATION_SYMBOL;
    }
  }
  // The position changes only after each check has passed, so a walk that has ended keeps its last
  // record and ends again if it is stepped once more.
  st->current_index = st->next_index;
  st->current = st->next;
  skip_next(st);
  current = next;
  if (st->flags & kJustDataOf) {
    // One step per item: the rest of a schema's run is passed over.
    kel_object schema = schema_of(current);
    // Facts have no schema name. Without this test two facts in a row would compare equal, null to
    // null, and the second would be skipped.
    if (schema != nullptr)
      for (JUST_DATA* n = peek_next(st); n != nullptr && schema_of(n) == schema; n = peek_next(st)) skip_next(st);
  } else if (slot_walk) {
    kel_object schema = schema_of(current);
    kel_object slot = slot_of(current);
    // Only values of the same slot are passed over. They remain reachable through a value walk,
    // which starts from current and not from the position after the skip.
    for (JUST_DATA* n = peek_next(st);
         n != nullptr && n->kind == SLOT_VALUE_JUST && schema_of(n) == schema && slot_of(n) == slot; n = peek_next(st))
      skip_next(st);
  }
  // A value walk hands out the slot value itself. The other walks return the state, on which the
  // accessors or an inner iterator can be used.
  if (value_walk) return as_slot_value_just(current)->value;
  return state;
}

void stop_just_data_state_it(kel_object state) {
  JUST_DATA_STATE* st = just_data_state_of(state);
  // As with the other stop function, NIL or a cell stopped before is ignored. There is no list to
  // free, since this state owns nothing but itself.
  if (st == nullptr) return;
  live_data_states.erase(st);
  mem_delete(st);
  remove_external_pointer(state);
}

// ---------------------------------------------------------------- printing

void print_just_item(JUST_DATA* d, STREAM* s) {
  // Each form ends in a blank so that the caller can carry on the line, as JUSTIFICATIONS does
  // with its verb.
  switch (d->kind) {
    case FACT_JUST: a_printf(s, "Fact %ld ", {static_cast<long>(as_fact_just(d)->number)}); break;
    case SCHEMA_JUST: a_printf(s, "(SCHEMA %s) ", {text_of(as_schema_just(d)->name)}); break;
    case SLOT_JUST:
      a_printf(s, "(SCHEMA %s (%s)) ", {text_of(schema_of(d)), text_of(slot_of(d))});
      break;
    default:
      // The kinds above are all named, so what is left is a slot value, printed with its schema
      // and slot around it.
      a_printf(s, "(SCHEMA %s (%s %A)) ", {text_of(schema_of(d)), text_of(slot_of(d)), as_slot_value_just(d)->value});
      break;
  }
}

void print_justifications(JUST_REF* list, STREAM* s) {
  // No justification at all is reported as unknown data, in line with JUSTIFIED-BY-UNKNOWN-P.
  if (list == nullptr) {
    a_printf(s, "%s\n", {"Unknown Data"});
    return;
  }
  for (; list != nullptr; list = list->next) {
    JUST* j = list->just;
    // A fixed JUST does not come from a rule, so its kind is printed alone and no supports follow.
    if (fixed_just_p(j)) {
      a_printf(s, "%s\n\n", {text_of(j->kind)});
      continue;
    }
    a_printf(s, "In rule %s: \n", {text_of(j->kind)});
    print_supports(j, s);
    a_printf(s, "\n");
  }
}

void print_justified_items(JUST_REF* list, STREAM* s) {
  for (; list != nullptr; list = list->next) {
    JUST* j = list->just;
    a_printf(s, "In rule %s: \n", {text_of(j->kind)});
    // This prints what the JUST led to, where print_justifications prints what it relied on.
    print_items(j, s);
    a_printf(s, "\n");
  }
}

namespace {

// What JUSTIFICATIONS and JUSTIFIES share: the argument checks, the item's
// record and its printed name; null when nothing more is to be printed.
JUST_DATA* reported_item(const char* improper, kel_object object, kel_object slot, kel_object value,
                         kel_object stream, STREAM** s) {
  // Bad arguments are reported before the recording state. This also keeps a null object away from
  // print_no_record, which reads its type.
  if (!proper_item(object, slot)) {
    a_warning(improper);
    return nullptr;
  }
  if (!recording_or_warn()) return nullptr;
  *s = output_of(stream);
  JUST_DATA* d = find_just_data(object, slot, value, 0);
  if (d == nullptr) {
    print_no_record(object, slot, value, *s);
    return nullptr;
  }
  // The name is printed without a line end. The caller completes the sentence once it knows
  // whether there is anything to list.
  print_just_item(d, *s);
  return d;
}

}  // namespace

void a_justifications(kel_object object, kel_object slot, kel_object value, kel_object stream) {
  STREAM* s = nullptr;
  JUST_DATA* d = reported_item("Improper arguments to JUSTIFICATIONS.", object, slot, value, stream, &s);
  if (d == nullptr) return;
  a_printf(s, "is justified by:\n\n");
  // The list belongs to this call and is freed after printing. The JUSTs in it still belong to the
  // graph. An empty list is passed on as null and printed as unknown data.
  JUST_REF* list = collect_item_justs(d, 1, 1);
  print_justifications(list, s);
  free_just_ref_list(list);
}

void a_justifies(kel_object object, kel_object slot, kel_object value, kel_object stream) {
  STREAM* s = nullptr;
  JUST_DATA* d = reported_item("Improper arguments to JUSTIFIES.", object, slot, value, stream, &s);
  if (d == nullptr) return;
  JUST_REF* list = collect_item_justs(d, 0, 1);
  // An empty list is answered here, and as it is null there is nothing to free on this path.
  if (list == nullptr) {
    a_printf(s, "does not justify anything.\n");
    return;
  }
  a_printf(s, "justifies:\n\n");
  print_justified_items(list, s);
  free_just_ref_list(list);
}

// ---------------------------------------------------------------- for embedding programs

int32_t run_just_iteration(kel_object state, kel_object (*inc)(kel_object), void (*stop)(kel_object),
                           JustCallback callback, void* argument) {
  int32_t count = 0;
  for (;;) {
    kel_object v = inc(state);
    // A failed init gives NIL, for which the increment ends at once, so the count is 0. The same
    // end is reached if the callback changed the justification data and so made the state dead.
    if (v == END_ITERATION_SYMBOL) break;
    ++count;
    // The item on which the callback returns 0 is counted: stopping at the second of three items
    // gives 2. Without a callback the items are only counted.
    if (callback != nullptr && callback(v, argument) == 0) break;
  }
  // Reached on each way out of the loop, so the state is freed here and must not be used by the
  // caller afterwards.
  stop(state);
  return count;
}

int32_t for_justifications_of(kel_object object, kel_object slot, kel_object value, JustCallback callback,
                              void* argument) {
  // Returns 0 after a single warning, before an iterator is set up.
  if (!recording_or_warn()) return 0;
  return run_just_iteration(init_justifications_of_it(object, slot, value), inc_just_ref_state_it, stop_just_ref_state_it,
                       callback, argument);
}
int32_t for_items_justified_by(kel_object object, kel_object slot, kel_object value, JustCallback callback,
                               void* argument) {
  if (!recording_or_warn()) return 0;
  return run_just_iteration(init_items_justified_by_it(object, slot, value), inc_just_ref_state_it, stop_just_ref_state_it,
                       callback, argument);
}
int32_t for_justifications_of_rule(kel_object rule_name, JustCallback callback, void* argument) {
  if (!recording_or_warn()) return 0;
  return run_just_iteration(init_justifications_of_rule_it(rule_name), inc_just_ref_state_it, stop_just_ref_state_it,
                       callback, argument);
}
int32_t for_items_justified_by_rule(kel_object rule_name, JustCallback callback, void* argument) {
  if (!recording_or_warn()) return 0;
  return run_just_iteration(init_items_justified_by_rule_it(rule_name), inc_just_ref_state_it, stop_just_ref_state_it,
                       callback, argument);
}
int32_t for_just_data_of(kel_object data, JustCallback callback, void* argument) {
  // data must be a justification iterator that stands on a JUST, such as the one a callback of the
  // functions above receives. Anything else makes init warn, and the count is 0.
  return run_just_iteration(init_just_data_of_it(data), inc_just_data_state_it, stop_just_data_state_it, callback,
                       argument);
}

// ---------------------------------------------------------------- registration

void register_just_functions() {
  // Four rows below pick the schema service over the built-in function at this moment, so a
  // service installed later does not reach them. The two slot iterators look at their service on
  // each call instead.
  const JustSchemaServices& sch = just_schema_services;
  const BUILTIN_DEF table[] = {
      {"GET-RECORD-JUSTIFICATIONS", "a_get_record_justifications", ":BOOLEAN", ":MSC", "", "", host_get_record, "",
       0},
      {"SET-RECORD-JUSTIFICATIONS", "a_set_record_justifications", ":BOOLEAN", ":MSC", "", "", host_set_record,
       "SWITCH 101100b ", 0},
      {"JUSTIFIED-BY-DEFFACTS-P", "a_justified_by_deffacts_p", ":BOOLEAN", ":MSC", "", "", host_call<a_justified_by_deffacts_p>,
       "OBJECT 101100a ", 0},
      {"JUSTIFIED-BY-TOP-ASSERT-P", "a_justified_by_top_assert_p", ":BOOLEAN", ":MSC", "", "", host_call<a_justified_by_top_assert_p>,
       kItemSpec, 0},
      {"JUSTIFIED-BY-UNKNOWN-P", "a_justified_by_unknown_p", ":BOOLEAN", ":MSC", "", "", host_call<a_justified_by_unknown_p>, kItemSpec,
       0},
      {"JUSTIFICATION-RULE-NAME", "a_just_rule_name", ":KEL-OBJECT", ":MSC", "", "", host_call<a_just_rule_name>, kDataSpec, 0},
      {"FACT-JUSTIFICATION-DATA-P", "a_fact_just_data_p", ":BOOLEAN", ":MSC", "", "", host_call<a_fact_just_data_p>, kDataSpec, 0},
      {"FACT-OF-JUSTIFICATION-DATA", "a_fact_of_just_data", ":KEL-OBJECT", ":MSC", "", "", host_call<a_fact_of_just_data>,
       kDataSpec, 0},
      {"INIT_JUSTIFICATIONS_OF_IT", "init_justifications_of_it", ":KEL-OBJECT", ":MSC", "", "", host_call<init_justifications_of_it>,
       kItemSpec, 0},
      {"INIT_ITEMS_JUSTIFIED_BY_IT", "init_items_justified_by_it", ":KEL-OBJECT", ":MSC", "", "", host_call<init_items_justified_by_it>,
       kItemSpec, 0},
      {"INIT_JUSTIFICATIONS_OF_RULE_IT", "init_justifications_of_rule_it", ":KEL-OBJECT", ":MSC", "", "",
       host_call<init_justifications_of_rule_it>, "RULE-NAME 101100a ", 0},
      {"INIT_ITEMS_JUSTIFIED_BY_RULE_IT", "init_items_justified_by_rule_it", ":KEL-OBJECT", ":MSC", "", "",
       host_call<init_items_justified_by_rule_it>, "RULE-NAME 101100a ", 0},
      {"INC_JUST_REF_STATE_IT", "inc_just_ref_state_it", ":KEL-OBJECT", ":MSC", "", "", host_call<inc_just_ref_state_it>, kStateSpec, 0},
      {"STOP_JUST_REF_STATE_IT", "stop_just_ref_state_it", ":VOID", ":MSC", "", "", host_call<stop_just_ref_state_it>, kStateSpec, 0},
      {"INIT_JUST_DATA_OF_IT", "init_just_data_of_it", ":KEL-OBJECT", ":MSC", "", "", host_call<init_just_data_of_it>, kDataSpec,
       0},
      {"INC_JUST_DATA_STATE_IT", "inc_just_data_state_it", ":KEL-OBJECT", ":MSC", "", "", host_call<inc_just_data_state_it>, kStateSpec,
       0},
      {"STOP_JUST_DATA_STATE_IT", "stop_just_data_state_it", ":VOID", ":MSC", "", "", host_call<stop_just_data_state_it>, kStateSpec, 0},
      {"JUSTIFIED-BY-DEFSCHEMA-P", "a_justified_by_defschema_p", ":BOOLEAN", ":MSC", "", "",
       or_default(sch.justified_by_defschema_p, host_call<a_justified_by_defschema_p>), kItemSpec, 0},
      {"SCHEMA-JUSTIFICATION-DATA-P", "a_schema_just_data_p", ":BOOLEAN", ":MSC", "", "",
       or_default(sch.schema_just_data_p, host_call<a_schema_just_data_p>), kDataSpec, 0},
      {"SCHEMA-NAME-OF-JUSTIFICATION-DATA", "a_schema_name_of_just_data", ":KEL-OBJECT", ":MSC", "", "",
       or_default(sch.schema_name_of_just_data, host_call<a_schema_name_of_just_data>), kDataSpec, 0},
      {"SLOT-NAME-OF-JUSTIFICATION-DATA", "a_slot_name_of_just_data", ":KEL-OBJECT", ":MSC", "", "",
       or_default(sch.slot_name_of_just_data, host_call<a_slot_name_of_just_data>), kDataSpec, 0},
      {"INIT_SLOT_JUST_DATA_OF_IT", "init_slot_just_data_of_it", ":KEL-OBJECT", ":MSC", "", "",
       host_call<init_slot_just_data_of_it>, kDataSpec, 0},
      {"INIT_SLOT_VALUE_JUST_DATA_OF_IT", "init_slot_value_just_data_of_it", ":KEL-OBJECT", ":MSC", "", "",
       host_call<init_slot_value_just_data_of_it>, kDataSpec, 0},
  };
  // The iterator definitions below name their init, increment and stop functions by the strings
  // registered here, so the spellings must agree.
  register_builtins(table);
  defiterator("IN-SLOT-VALUE-JUSTIFICATION-DATA-OF", "INIT_SLOT_VALUE_JUST_DATA_OF_IT", "INC_JUST_DATA_STATE_IT",
              "STOP_JUST_DATA_STATE_IT");
  defiterator("IN-SLOT-JUSTIFICATION-DATA-OF", "INIT_SLOT_JUST_DATA_OF_IT", "INC_JUST_DATA_STATE_IT",
              "STOP_JUST_DATA_STATE_IT");
  // The three data iterators differ only in how they start. They share one increment and one stop
  // function, which tell the walks apart by the flags in the state.
  defiterator("IN-JUSTIFICATION-DATA-OF", "INIT_JUST_DATA_OF_IT", "INC_JUST_DATA_STATE_IT", "STOP_JUST_DATA_STATE_IT");
  defiterator("IN-ITEMS-JUSTIFIED-BY-RULE", "INIT_ITEMS_JUSTIFIED_BY_RULE_IT", "INC_JUST_REF_STATE_IT",
              "STOP_JUST_REF_STATE_IT");
  defiterator("IN-JUSTIFICATIONS-OF-RULE", "INIT_JUSTIFICATIONS_OF_RULE_IT", "INC_JUST_REF_STATE_IT",
              "STOP_JUST_REF_STATE_IT");
  defiterator("IN-ITEMS-JUSTIFIED-BY", "INIT_ITEMS_JUSTIFIED_BY_IT", "INC_JUST_REF_STATE_IT", "STOP_JUST_REF_STATE_IT");
  // The four JUST iterators likewise share their increment and stop functions, because init has
  // already collected the whole list.
  defiterator("IN-JUSTIFICATIONS-OF", "INIT_JUSTIFICATIONS_OF_IT", "INC_JUST_REF_STATE_IT", "STOP_JUST_REF_STATE_IT");
  // The two printing commands are kept apart since they carry the user interface flag and take an
  // output stream.
  const BUILTIN_DEF commands[] = {
      {"JUSTIFICATIONS", "a_justifications", ":VOID", ":MSC", "", "", host_call<a_justifications>, kPrintSpec,
       kFnUserInterface},
      {"JUSTIFIES", "a_justifies", ":VOID", ":MSC", "", "", host_call<a_justifies>, kPrintSpec, kFnUserInterface},
  };
  register_builtins(commands);
}
