// The storage of the rules' schema patterns: one strand per top node of a
// schema pattern path, holding every pattern that starts there, and the
// patterns themselves. Patterns and strands of removed rules are freed
// with the rule's nodes.
#include <cstdint>

#include "core/check.h"
#include "core/ex.h"
#include "core/kelobjut.h"
#include "core/mem.h"
#include "core/sysdata.h"
#include "engine/analysis.h"
#include "engine/fpat.h"
#include "engine/lhs.h"
#include "schema/schema.h"
#include "schema/schpat.h"

namespace {

void* create_schema_strand(PATTERN_NODE* top) {
  auto* t = mem_new<SCHEMA_STRAND>();
  t->top_node = top;
  t->patterns = nullptr;
  t->next = schema_strands;
  schema_strands = t;
  return t;
}

void* schema_end_value(int16_t) { return nullptr; }

LIST_CELL* copy_list(const LIST_CELL* list) {
  LIST_CELL* head = nullptr;
  LIST_CELL** tail = &head;
  for (; list != nullptr; list = list->next) {
    *tail = make_list_cell(list->value, nullptr);
    tail = &(*tail)->next;
  }
  return head;
}

void free_schema_pattern(SCHEMA_PATTERN* p) {
  free_list_cells(p->ancestors);
  free_list_cells(p->classes);
  free_list_cells(p->slot_names);
  mem_delete(p);
}

// Takes the front description of the left-hand-side analysis (one per
// schema pattern, in pattern order) and stores the pattern on the strand.
// A slot name that names no schema is declared a slot schema; one naming a
// schema that is not a slot schema stops the rule.
void add_schema_pattern(void* strand, int16_t, PATTERN_NODE* end) {
  SCHEMA_PATTERN_INFO* info = schema_pattern_infos;
  TELVOR_CHECK(strand != nullptr, "a schema pattern is stored on its strand");
  // The slot names are checked before anything is stored: an error here
  // unwinds the rule, whose nodes go with it.
  for (LIST_CELL* c = info != nullptr ? info->slot_names : nullptr; c != nullptr; c = c->next) {
    SCHEMA* s = get_symbol_schema(c->value);
    if (s == nullptr) {
      declare_slot_schema(c->value, nullptr, nullptr, nullptr);
      s = get_symbol_schema(c->value);
    }
    if (s == nullptr || !is_slot_schema(s))
      a_error(DEFAULT_ERROR_SYMBOL, "The non-slot schema %s was used in a slot pattern.", {schema_text(c->value)});
  }
  auto* p = mem_new<SCHEMA_PATTERN>();
  p->flags = 1;
  p->strand = static_cast<SCHEMA_STRAND*>(strand);
  p->name = nullptr;
  p->ancestors = p->classes = p->slot_names = nullptr;
  p->end = end;
  if (info != nullptr) {
    schema_pattern_infos = info->next;
    p->name = info->schema_name;
    p->ancestors = copy_list(info->is_a);
    p->classes = copy_list(info->instance_of);
    p->slot_names = copy_list(info->slot_names);
    free_schema_pattern_info(info);
  }
  note_schema_pattern_stored();
  auto* ref = mem_new<SCHEMA_PATTERN_REF>();
  ref->pattern = p;
  ref->next = p->strand->patterns;
  p->strand->patterns = ref;
}

void* first_strand() { return schema_strands; }
PATTERN_NODE* strand_top(void* strand) { return static_cast<SCHEMA_STRAND*>(strand)->top_node; }
void* strand_next(void* strand) { return static_cast<SCHEMA_STRAND*>(strand)->next; }

// The patterns that end at the node go with it.
void drop_patterns_ending_at(PATTERN_NODE* end) {
  for (SCHEMA_STRAND* t = schema_strands; t != nullptr; t = t->next)
    for (SCHEMA_PATTERN_REF** link = &t->patterns; *link != nullptr;) {
      SCHEMA_PATTERN_REF* ref = *link;
      if (ref->pattern->end != end) {
        link = &ref->next;
        continue;
      }
      *link = ref->next;
      free_schema_pattern(ref->pattern);
      mem_delete(ref);
    }
}

void strand_removed(void* strand) {
  for (SCHEMA_STRAND** link = &schema_strands; *link != nullptr; link = &(*link)->next) {
    if (*link != strand) continue;
    SCHEMA_STRAND* t = *link;
    *link = t->next;
    while (t->patterns != nullptr) {
      SCHEMA_PATTERN_REF* next = t->patterns->next;
      free_schema_pattern(t->patterns->pattern);
      mem_delete(t->patterns);
      t->patterns = next;
    }
    mem_delete(t);
    return;
  }
  a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: a removed schema strand was not stored.");
}


}  // namespace

// Defined with the drive.
void drop_schema_instantiations_of(PATTERN_NODE* end);
void prime_schema_patterns();
int32_t schema_instantiation_held(const RHS_BIND* bind);
void walk_schema_instantiations(void (*visit)(RHS_BIND* bind, void* context), void* context);
void schema_pat_drive(int16_t level, PATTERN_NODE* node, uint16_t value_count, void* schema, void* remaining_values,
                      int32_t priming, intptr_t segment_flag, intptr_t slot_variable_flag);

namespace {
void end_node_removed(PATTERN_NODE* end) {
  drop_schema_instantiations_of(end);
  drop_patterns_ending_at(end);
}
}  // namespace

bool strand_may_match(const SCHEMA_STRAND* strand, SCHEMA* s) {
  if (strand->patterns == nullptr) return true;
  for (const SCHEMA_PATTERN_REF* r = strand->patterns; r != nullptr; r = r->next) {
    const SCHEMA_PATTERN* p = r->pattern;
    if (p->name != nullptr && p->name != s->name) continue;
    bool slots = true;
    for (const LIST_CELL* c = p->slot_names; c != nullptr && slots; c = c->next)
      if (schema_slot_index(s, c->value) < 0) slots = false;
    if (slots) return true;
  }
  return false;
}

void install_schema_pattern_services() {
  SchemaPatternServices& s = schema_pattern_services;
  s.create_schema_strand = create_schema_strand;
  s.schema_end_value = schema_end_value;
  s.add_schema_pattern = add_schema_pattern;
  s.first_strand = first_strand;
  s.strand_top = strand_top;
  s.strand_next = strand_next;
  s.end_node_removed = end_node_removed;
  s.strand_removed = strand_removed;
  s.prime_new_patterns = prime_schema_patterns;
  s.instantiation_held = schema_instantiation_held;
  s.walk_instantiations = walk_schema_instantiations;
  schema_pat_drive_hook = schema_pat_drive;
  schema_pattern_parser = parse_schema_pattern;
}
