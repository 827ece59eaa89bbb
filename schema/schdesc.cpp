// The listing, printing and description of schemata: SCHEMATA (SCHEMAS),
// PPSCHEMA, PPDEFSCHEMA, DUMP-SCHEMATA (DUMP-SCHEMAS), DESCRIBE-SCHEMA and
// DESCRIBE-SLOT, with their host entries.
//
// The DEFSCHEMA text that PPDEFSCHEMA writes is read back by the schema
// parser: SAVE-RESET-STATE, DUMP-SCHEMATA and the development environment's
// exported sources are made of it. Names of schemata and slots print in
// alphabetical order, slot values in the printer's value order (by kind,
// then numbers by magnitude and texts alphabetically); strings, the
// documentation among them, print in their escaped form, so that quotes and
// backslashes in them read back as they were.
#include <algorithm>
#include <vector>

#include "core/ex.h"
#include "core/io.h"
#include "core/kelobjut.h"
#include "core/print.h"
#include "core/sysdata.h"
#include "schema/schapi.h"
#include "schema/schema.h"
#include "schema/schhost.h"
#include "schema/schreset.h"

namespace {

// The null test must come before kel_type, which reads the object. Callers use this check to
// reject bad arguments before any name lookup.
bool is_symbol(kel_object v) { return v != nullptr && kel_type(v) == KT_SYMBOL; }

// The stream a printer writes to: the one given, the standard output for
// anything that is not a stream (T among them).
STREAM* printer_stream(kel_object stream) { return resolve_stream(stream, debug_io()); }

void sort_names(std::vector<kel_object>& names) {
  // symbol_less_than_p gives a three-way result through pointers, so only a negative value means
  // "before". Using the bare result as a truth value would also accept "after" and break the
  // strict ordering std::sort requires.
  std::sort(names.begin(), names.end(),
            [](kel_object a, kel_object b) { return symbol_less_than_p(&a, &b) < 0; });
}

void sort_values(std::vector<kel_object>& values) {
  // This has the same three-way convention as sort_names, but the comparison is over values of
  // mixed kinds rather than symbols alone.
  std::sort(values.begin(), values.end(),
            [](kel_object a, kel_object b) { return kel_object_less_than(&a, &b) < 0; });
}

void add_once(std::vector<kel_object>& values, kel_object v) {
  // Equality here is identity of the object pointer, not a comparison of contents. The first
  // occurrence keeps its place, and the search is linear.
  if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
}

// The documentation line of a DEFSCHEMA text.
void print_documentation(STREAM* s, const char* lead, kel_object documentation) {
  a_printf(s, "%s%A", {lead, documentation});
}

// The slot names of the record's combination (a clean instance's class's),
// alphabetically.
std::vector<kel_object> combination_slot_names(SCHEMA* s) {
  std::vector<kel_object> names;
  const SLOT_COMBINATION_NODE* c = layout_combination(s);
  for (uint16_t i = 0; i < combination_count(c); ++i) {
    // The combination stores slot ids, so each one is turned into a slot schema to reach its name.
    // An id without a slot schema adds nothing to the result.
    SLOT_SCHEMATA* slot = slot_schema_by_id(sco_ids(c)[i]);
    TELVOR_CHECK(slot != nullptr, "every slot id of a combination names a slot schema");
    if (slot != nullptr) names.push_back(slot->name);
  }
  sort_names(names);
  return names;
}

kel_object relation_slot_name(SCHEMA* s) { return is_class(s) ? IS_A_SYMBOL : INSTANCE_OF_SYMBOL; }

// One slot line of a DEFSCHEMA text being gathered.
struct SlotGroup {
  kel_object slot;
  std::vector<kel_object> values;
};

SlotGroup& group_of(std::vector<SlotGroup>& groups, kel_object slot) {
  // Groups are searched linearly and a missing one is appended empty, so asking for a group also
  // creates it. The returned reference points into the vector: a later call that appends may move
  // the elements, so finish with one reference before asking for the next.
  for (SlotGroup& g : groups)
    if (g.slot == slot) return g;
  groups.push_back({slot, {}});
  return groups.back();
}

}  // namespace

// ---------------------------------------------------------------- SCHEMATA

void kel_internal_schemata(kel_object option, kel_object stream) {
  STREAM* s = printer_stream(stream);
  // An option that is none of the three keywords leaves all three flags false. Every schema is
  // then filtered out and only the total line is printed, with a count of 0.
  bool all = option == KW_ALL;
  bool slots_only = option == KW_SLOTS;
  bool nonslots_only = option == KW_NONSLOTS;
  std::vector<kel_object> slot_names, other_names;
  long count = 0;
  if (SYMBOL_SCHEMA_VALUE_HASH_TABLE != nullptr)
    for (int b = 0; b < kSchemaBuckets; ++b)
      for (SYMBOL_SCHEMA_VALUE* c = SYMBOL_SCHEMA_VALUE_HASH_TABLE[b]; c != nullptr; c = c->next) {
        SCHEMA* r = c->schema;
        if (r == nullptr) continue;
        // System slot schemata are left out of both the list and the total, except for the two
        // relation slots.
        if (is_system_slot_schema(r) && r->name != IS_A_SYMBOL && r->name != INSTANCE_OF_SYMBOL) continue;
        bool slot = is_slot_schema(r);
        if (!(all || (slots_only && slot) || (nonslots_only && !slot))) continue;
        ++count;
        (slot ? slot_names : other_names).push_back(r->name);
      }
  sort_names(slot_names);
  sort_names(other_names);
  // The filter has already kept unwanted names out of the vectors; these tests only decide which
  // headings appear. With KW_SLOTS, for example, the nonslot heading is left out altogether
  // instead of standing over an empty list.
  if (all || slots_only) {
    a_printf(s, "Slot Schemata:\n");
    for (kel_object n : slot_names) a_printf(s, "  %s\n", {schema_text(n)});
  }
  if (all || nonslots_only) {
    if (all) a_printf(s, "\n");
    a_printf(s, "Nonslot Schemata:\n");
    for (kel_object n : other_names) a_printf(s, "  %s\n", {schema_text(n)});
  }
  a_printf(s, "For a total of %ld schemata.\n", {count});
}

// ---------------------------------------------------------------- PPSCHEMA

bool a_ppschema(kel_object schema, STREAM* s) {
  if (!is_symbol(schema)) {
    a_warning("PPSCHEMA expects a symbol as a schema name.");
    return false;
  }
  SCHEMA* r = get_symbol_schema(schema);
  if (r == nullptr) {
    a_warning("Schema %s is not defined.", {schema_text(schema)});
    return false;
  }
  a_printf(s, "(DEFSCHEMA %s", {schema_text(schema)});
  if (r->documentation != nullptr) print_documentation(s, "  ", r->documentation);
  SLOT_ENTRY* entries = schema_entries(r);
  if (is_slot_schema(r)) {
    // A slot schema keeps its properties at fixed entries: 0 is INSTANCE-OF, 1 is INHERITS and 2
    // is CARDINALITY. Only the first value of an entry is shown, and an empty entry prints as NIL.
    // The lines below print in the order 0, 2, 1, which is alphabetical after the relation.
    auto first = [&](int i) {
      SLOT_VALUE* v = entries[i].values;
      return v != nullptr ? schema_text(v->value) : "NIL";
    };
    a_printf(s, "\n  (INSTANCE-OF %s)\n", {first(0)});
    a_printf(s, "  (CARDINALITY %s)\n", {first(2)});
    a_printf(s, "  (INHERITS %s))\n", {first(1)});
    return true;
  }
  std::vector<kel_object> ancestors;
  // Ancestors come from the extended parent list, not from entry 0 as in a_ppdefschema, which
  // prints only the parents recorded there.
  for (SLOT_VALUE* v = build_extended_parents(r); v != nullptr; v = v->next) ancestors.push_back(v->value);
  sort_names(ancestors);
  if (!ancestors.empty()) {
    a_printf(s, is_instance(r) ? "\n  (INSTANCE-OF" : "\n  (IS-A");
    for (kel_object a : ancestors) a_printf(s, " %s", {schema_text(a)});
    a_printf(s, ")");
  }
  for (kel_object slot : combination_slot_names(r)) {
    a_printf(s, "\n  (%s", {schema_text(slot)});
    std::vector<kel_object> values;
    // No mark is tested here, so inherited values print beside the schema's own. That is the
    // difference from a_ppdefschema, which filters by the entry and value flags.
    for (SLOT_VALUE* v = get_slot_values(r, schema_slot_index(r, slot)); v != nullptr; v = v->next)
      values.push_back(v->value);
    sort_values(values);
    for (kel_object v : values) a_printf(s, " %A", {v});
    a_printf(s, ")");
  }
  a_printf(s, ")\n");
  return true;
}

// ---------------------------------------------------------------- PPDEFSCHEMA

bool a_ppdefschema(kel_object schema, bool current_state, STREAM* s) {
  if (!is_symbol(schema)) {
    a_warning("PPDEFSCHEMA expects a symbol as a schema name.");
    return false;
  }
  SCHEMA* r = get_symbol_schema(schema);
  const RESET_INFORMATION* reset = find_reset_information(schema);
  // The current state of a schema that no longer exists is not defined
  // either, even when its reset data is kept.
  if (r == nullptr && (reset == nullptr || current_state)) {
    a_warning("Schema %s is not defined.", {schema_text(schema)});
    return false;
  }
  // r cannot be null when its flags are read: this part is reached only with reset null, and the
  // test above has already returned for a null r with no reset information. Reordering the two
  // tests would lose that guarantee.
  if (!current_state && reset == nullptr && (r->flags & kSchemaHasResetData) == 0) {
    a_warning("Schema %s has no reset definition.", {schema_text(schema)});
    return false;
  }
  ReadableFloats readable;  // the text is read back
  // An item is printed when it is current data of the schema's own, or (in
  // either state) reset data.
  auto passes = [current_state](uint16_t flags) {
    return (current_state && (flags & kEntryInherited) == 0) || (flags & kEntryReset) != 0;
  };
  std::vector<SlotGroup> groups;
  // This stays null only when there is no live record. The first test then guarantees that reset
  // information exists, so the relation can be taken from its flags further down.
  kel_object relation = nullptr;
  if (r != nullptr) {
    SLOT_ENTRY* entries = schema_entries(r);
    if (is_slot_schema(r)) {
      // The order of these names must match the entry order of a slot schema, since the same index
      // i picks both the name and the entry.
      const kel_object names[3] = {INSTANCE_OF_SYMBOL, INHERITS_SYMBOL, CARDINALITY_SYMBOL};
      relation = INSTANCE_OF_SYMBOL;
      for (int i = 0; i < 3; ++i) {
        SLOT_VALUE* v = entries[i].values;
        if (v != nullptr && (current_state || passes(v->flags))) add_once(group_of(groups, names[i]).values, v->value);
      }
    } else {
      relation = relation_slot_name(r);
      // The relation group is created even if no parent passes; the empty test before printing
      // then suppresses its line. This reference is last used before the slot loop calls group_of
      // again, which may move the groups.
      SlotGroup& parents = group_of(groups, relation);
      for (SLOT_VALUE* v = entries[0].values; v != nullptr; v = v->next)
        if (current_state || passes(v->flags)) add_once(parents.values, v->value);
      for (kel_object slot : combination_slot_names(r)) {
        SLOT_ENTRY& entry = entries[schema_slot_index(r, slot)];
        // Filtering happens twice, first on the slot and then on each value. A slot that fails
        // makes no group and prints no line. A slot of the schema's own holding A without marks
        // and B with only the inherited mark prints just A in the current state, and one whose
        // values all fail still prints as a bare slot name.
        if (!passes(entry.flags)) continue;
        SlotGroup& g = group_of(groups, slot);
        for (SLOT_VALUE* v = entry.values; v != nullptr; v = v->next)
          if (passes(v->flags)) add_once(g.values, v->value);
      }
    }
  }
  // The kept reset data is merged into the groups gathered from the live record, so a slot found
  // in both prints once with its values united. If the live slot gives A and the kept one gives A
  // and B, the line holds A and B.
  if (!current_state && reset != nullptr)
    for (const RESET_SLOT* slot = reset->slots; slot != nullptr; slot = slot->next) {
      SlotGroup& g = group_of(groups, slot->slot_name);
      for (const LIST_CELL* c = slot->values; c != nullptr; c = c->next) add_once(g.values, c->value);
    }
  // A removed schema's relation slot is the one of its kind when it went.
  if (relation == nullptr) relation = (reset->flags & kResetClass) != 0 ? IS_A_SYMBOL : INSTANCE_OF_SYMBOL;

  a_printf(s, "(DEFSCHEMA %s", {schema_text(schema)});
  kel_object documentation = r != nullptr ? r->documentation : nullptr;
  // Documentation on the live record takes precedence; the kept text is used only when the record
  // has none or no longer exists.
  if (documentation == nullptr && reset != nullptr) documentation = reset->documentation;
  if (documentation != nullptr) print_documentation(s, "\n  ", documentation);

  std::vector<kel_object> parents;
  std::vector<SlotGroup> slots;
  // This loop moves the values out of groups, which must not be read afterwards. The relation
  // group is set apart because it prints first and its values are names, sorted as symbols, while
  // the other groups use the general value order. For a slot schema, INHERITS and CARDINALITY are
  // treated as ordinary slots here.
  for (SlotGroup& g : groups) {
    if (g.slot == relation) {
      parents = std::move(g.values);
    } else {
      sort_values(g.values);
      slots.push_back(std::move(g));
    }
  }
  sort_names(parents);
  // Sorting again is needed although combination names arrive sorted: slots found only in the kept
  // reset data were appended after them.
  std::sort(slots.begin(), slots.end(),
            [](const SlotGroup& a, const SlotGroup& b) { return symbol_less_than_p(&a.slot, &b.slot) < 0; });
  if (!parents.empty()) {
    a_printf(s, "\n  (%s", {schema_text(relation)});
    for (kel_object p : parents) a_printf(s, " %s", {schema_text(p)});
    a_printf(s, ")");
  }
  for (const SlotGroup& g : slots) {
    a_printf(s, "\n  (%s", {schema_text(g.slot)});
    for (kel_object v : g.values) a_printf(s, " %A", {v});
    a_printf(s, ")");
  }
  a_printf(s, ")\n");
  return true;
}

// ---------------------------------------------------------------- DUMP-SCHEMATA

void walk_dumped_schemata(bool reset_only, void (*visit)(kel_object name, int32_t slot_schema, void* context),
                          void* context) {
  // The visitor runs while the bucket chain is being walked, and c->next is read after it returns,
  // so it must not add or remove schemata.
  if (SYMBOL_SCHEMA_VALUE_HASH_TABLE != nullptr)
    for (int b = 0; b < kSchemaBuckets; ++b)
      for (SYMBOL_SCHEMA_VALUE* c = SYMBOL_SCHEMA_VALUE_HASH_TABLE[b]; c != nullptr; c = c->next) {
        SCHEMA* r = c->schema;
        if (r == nullptr || r->name == nullptr || is_system_slot_schema(r)) continue;
        if (reset_only && (r->flags & kSchemaHasResetData) == 0) continue;
        visit(r->name, is_slot_schema(r) ? 1 : 0, context);
      }
  // Removed schemata with kept reset data are no longer in the table and are found only here. A
  // schema with both a live record and kept data is visited twice, so visitors must tolerate
  // repeated names.
  if (reset_only)
    for_each_reset_information([&](RESET_INFORMATION* r) {
      if (r->name != nullptr) visit(r->name, (r->flags & kResetSlotSchema) != 0 ? 1 : 0, context);
    });
}

bool a_dump_schemata(kel_object output, bool reset_only) {
  OutputArgument target(output);
  if (target.bad_argument()) {
    a_warning("Not a proper output argument (stream or string).");
    return false;
  }
  // Unsuitable arguments were rejected above, so a null stream means that opening the named output
  // failed, and the object's text can be used in the warning.
  if (target.stream() == nullptr) {
    a_warning("Could not open %s for output.", {output->u.text});
    return false;
  }
  STREAM* s = target.stream();
  struct Names {
    std::vector<kel_object> slots, others;
  } names;
  // Names are gathered before anything is printed, which lets them be sorted and split into two
  // sections. The lambda captures nothing because the walker takes a plain function pointer; the
  // lists reach it through the context. add_once absorbs the names that the walker reports twice.
  walk_dumped_schemata(
      reset_only,
      [](kel_object name, int32_t slot_schema, void* context) {
        Names& n = *static_cast<Names*>(context);
        add_once(slot_schema ? n.slots : n.others, name);
      },
      &names);
  sort_names(names.slots);
  sort_names(names.others);
  a_printf(s, "\n;;; SLOT SCHEMATA \n\n");
  for (kel_object n : names.slots) {
    // The flag is inverted because a_ppdefschema asks for the current state, while this function
    // is told to write reset data only. Slot schemata are written first, so a reader of the text
    // meets them before the schemata that use them.
    a_ppdefschema(n, !reset_only, s);
    a_printf(s, "\n");
  }
  a_printf(s, "\n;;; OTHER SCHEMATA \n\n");
  for (kel_object n : names.others) {
    a_ppdefschema(n, !reset_only, s);
    a_printf(s, "\n");
  }
  return true;
}

// ---------------------------------------------------------------- DESCRIBE-SCHEMA and DESCRIBE-SLOT

void a_describe_schema(kel_object schema, STREAM* s) {
  if (!is_symbol(schema)) {
    a_warning("DESCRIBE-SCHEMA expects a symbol as a schema name.");
    return;
  }
  SCHEMA* r = get_symbol_schema(schema);
  // Reset data may be kept by name or marked on the live record. This covers the first source, and
  // the flag test below adds the second, so that together they match the condition under which
  // a_ppdefschema accepts the reset state.
  bool reset = find_reset_information(schema) != nullptr;
  if (r == nullptr && !reset) {
    a_warning("Schema %s is not defined.", {schema_text(schema)});
    return;
  }
  // A removed schema with kept reset data skips both current sections, which would only give
  // warnings, and prints its reset state alone.
  if (r != nullptr) {
    a_printf(s, "Complete Current State (includes inherited data):\n");
    a_ppschema(schema, s);
    a_printf(s, "\nCurrent State without inherited data:\n");
    a_ppdefschema(schema, true, s);
    a_printf(s, "\n");
    reset = reset || (r->flags & kSchemaHasResetData) != 0;
  }
  a_printf(s, "Reset State:\n");
  if (reset)
    a_ppdefschema(schema, false, s);
  else
    a_printf(s, "  None\n");
}

// A name that is no slot schema is taken as a slot that no schema uses.
void a_describe_slot(kel_object slot, kel_object schema, STREAM* s) {
  if (!is_symbol(slot)) {
    a_warning("DESCRIBE-SLOT expects a symbol as a slot schema name.");
    return;
  }
  if (get_symbol_schema(slot) == nullptr) {
    a_warning("Slot Schema %s is not defined.", {schema_text(slot)});
    return;
  }
  // Both null and the symbol NIL mean that no schema was given. The schema is validated before any
  // output, so a bad second argument gives a warning without a half-printed description.
  bool with_schema = schema != nullptr && schema != NIL_SYMBOL;
  if (with_schema) {
    if (!is_symbol(schema)) {
      a_warning("DESCRIBE-SLOT expects a symbol as a schema name.");
      return;
    }
    if (get_symbol_schema(schema) == nullptr) {
      a_warning("Schema %s is not defined.", {schema_text(schema)});
      return;
    }
  }
  a_printf(s, "Global Slot Definition:\n");
  a_ppschema(slot, s);
  if (!with_schema) return;
  SCHEMA* r = get_symbol_schema(schema);
  SLOT_SCHEMATA* slot_schema = find_slot_schema(slot);
  // A slot schema has no combination of slots to search, so it is ruled out before
  // layout_combination is called. A position above 0 means the slot is present. When it is, the
  // whole schema is printed, not just the slot's line; otherwise the warning follows the global
  // definition already written.
  if (slot_schema != nullptr && !is_slot_schema(r) &&
      sco_slot_position(layout_combination(r), slot_schema->slot_id) > 0) {
    a_printf(s, "\nLocal Slot Use:\n");
    a_ppschema(schema, s);
  } else {
    a_warning("Slot %s is not defined on schema %s", {schema_text(slot), schema_text(schema)});
  }
}

// ---------------------------------------------------------------- host entries

HostCell host_schemata(const HostCell* args, int32_t count) {
  // Arguments are optional from the right: without an option only nonslot schemata are listed, and
  // a null stream is resolved to the default by the callee.
  kel_internal_schemata(count > 0 ? value_of_cell(args[0]) : KW_NONSLOTS,
                        count > 1 ? value_of_cell(args[1]) : nullptr);
  return 0;
}
HostCell host_ppschema(const HostCell* args, int32_t count) {
  // The first argument is read without looking at count, so the caller must pass at least one. The
  // printer's success flag is dropped, and failure shows only as a warning.
  a_ppschema(value_of_cell(args[0]), printer_stream(count > 1 ? value_of_cell(args[1]) : nullptr));
  return 0;
}
HostCell host_ppdefschema(const HostCell* args, int32_t count) {
  // Without a second argument the current state is printed.
  a_ppdefschema(value_of_cell(args[0]), count > 1 ? bool_of_cell(args[1]) : true,
                printer_stream(count > 2 ? value_of_cell(args[2]) : nullptr));
  return 0;
}
HostCell host_dump_schemata(const HostCell* args, int32_t count) {
  // Without a second argument only reset data is dumped, the opposite leaning from
  // host_ppdefschema. This is also the one host entry here that hands its success flag back to the
  // caller.
  return cell_of_bool(a_dump_schemata(value_of_cell(args[0]), count > 1 ? bool_of_cell(args[1]) : true));
}
HostCell host_describe_schema(const HostCell* args, int32_t count) {
  a_describe_schema(value_of_cell(args[0]), printer_stream(count > 1 ? value_of_cell(args[1]) : nullptr));
  return 0;
}
HostCell host_describe_slot(const HostCell* args, int32_t count) {
  // The stream is the third argument, so a caller who wants one without naming a schema passes NIL
  // in second place.
  a_describe_slot(value_of_cell(args[0]), count > 1 ? value_of_cell(args[1]) : nullptr,
                  printer_stream(count > 2 ? value_of_cell(args[2]) : nullptr));
  return 0;
}
