// The compile-time variable table of the construct being compiled.
#include "engine/vartable.h"

#include "core/mem.h"
#include "core/sysdata.h"

// Records which variable occurs at which pattern and position of a construct, and builds the
// expression nodes that refer to them. Entries are made first, then linked into one global
// two-level list; the lookups scan it pattern by pattern, so the earliest match wins. The table
// owns its linked entries until free_variable_tables deletes them.
VARIABLE_ENTRY* variable_table = nullptr;

VARIABLE_ENTRY* make_variable_entry(kel_object name, int16_t pattern, int16_t position, int16_t value_index) {
  VARIABLE_ENTRY* e = mem_new<VARIABLE_ENTRY>();
  e->name = name;
  e->pattern = pattern;
  e->position = position;
  e->value_index = value_index;
  e->flags = kVarPlainElement;
  e->next_pattern = nullptr;
  e->next_entry = nullptr;
  return e;
}

void add_variable_entry(VARIABLE_ENTRY* entry) {
  // Trails the walk, so it ends on the null link to fill: variable_table itself when the table is
  // empty, else the last pattern entry's next_pattern.
  VARIABLE_ENTRY** link = &variable_table;
  for (VARIABLE_ENTRY* p = variable_table; p != nullptr; p = p->next_pattern) {
    if (p->pattern == entry->pattern) {
      VARIABLE_ENTRY* last = p;
      while (last->next_entry != nullptr) last = last->next_entry;
      last->next_entry = entry;
      return;
    }
    link = &p->next_pattern;
  }
  *link = entry;
}

namespace {

template <class Match>
VARIABLE_ENTRY* first_entry(Match match) {
  for (VARIABLE_ENTRY* p = variable_table; p != nullptr; p = p->next_pattern)
    for (VARIABLE_ENTRY* e = p; e != nullptr; e = e->next_entry)
      if (match(e)) return e;
  return nullptr;
}

void free_pattern_entries(VARIABLE_ENTRY* p) {
  while (p != nullptr) {
    // Read before the inner loop, whose first deletion is p itself.
    VARIABLE_ENTRY* next_pattern = p->next_pattern;
    for (VARIABLE_ENTRY* e = p; e != nullptr;) {
      VARIABLE_ENTRY* next = e->next_entry;
      mem_delete(e);
      e = next;
    }
    p = next_pattern;
  }
}

}  // namespace

VARIABLE_ENTRY* find_variable_entry(kel_object name, int16_t pattern) {
  // If a name is both a local (0) and in pattern 2, this pass returns the pattern 2 entry even
  // when the local comes first.
  if (pattern == 0) {
    if (VARIABLE_ENTRY* e = first_entry([&](VARIABLE_ENTRY* e) { return e->name == name && e->pattern > 0; }))
      return e;
  }
  // For pattern -2 this accepts entries of -2 and of positive patterns, but not those of -1.
  return first_entry([&](VARIABLE_ENTRY* e) { return e->name == name && (e->pattern > 0 || e->pattern == pattern); });
}

VARIABLE_ENTRY* find_position_entry(int16_t pattern, int16_t position) {
  return first_entry([&](VARIABLE_ENTRY* e) { return e->pattern == pattern && e->position == position; });
}

EXPR_NODE* make_variable_reference(kel_object name, kel_object kind, int32_t pattern, int32_t index) {
  EXPR_NODE* head = make_expr_node(kind);
  EXPR_NODE* name_node = make_expr_node(name != nullptr ? name : NIL_SYMBOL);
  head->next = name_node;
  if (kind != RHS_NAME && kind != CURRENT_ELEMENT_NAME) {
    EXPR_NODE* index_node = make_expr_node(intern_integer(index));
    name_node->next = make_expr_node(intern_integer(pattern), nullptr, index_node);
  }
  return head;
}

void free_variable_tables(int32_t all) {
  if (all == 0 && variable_table != nullptr && variable_table->pattern == 0) {
    free_pattern_entries(variable_table->next_pattern);
    // Cut the link, or later walks would follow it into deleted entries.
    variable_table->next_pattern = nullptr;
    return;
  }
  free_pattern_entries(variable_table);
  variable_table = nullptr;
}
