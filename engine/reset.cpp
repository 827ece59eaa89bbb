#include "engine/reset.h"

#include "core/ex.h"
#include "core/interp.h"
#include "core/sysdata.h"
#include "engine/db.h"
#include "engine/fpat.h"
#include "engine/pm.h"

int32_t knowledge_base_reset = 0;

void init_drive(JOIN_NODE* top) {
  if (top == nullptr || !(top->flags & JN_TOP) || !join_memory_slot(top))
    a_error(DEFAULT_ERROR_SYMBOL, "Internal error: INIT_DRIVE received improper join.");
  // The network's top match is activated as it is made: a NOT top join
  // has already passed it on (or been blocked), so reset_drive is not run
  // on it a second time.
  make_top_match(top);
}

void reset_drive(LEFT_PART_MATCH* match) {
  if (match == nullptr || match->join == nullptr || join_positive(match->join))
    a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: RESET_DRIVE found improper data.");
  JOIN_NODE* join = match->join;
  match->count = 0;
  if (join->second_test == nullptr || eval(join->second_test, lpm_bindings(match), nullptr) != 0) {
    match->count = -1;
    for (JOIN_NODE* k = join->first_child; k != nullptr; k = k->next_sibling)
      join_left_activate(lpm_bindings(match), nullptr, k);
  }
}

namespace {

// A left match passed on to the new join as the existing join passes it:
// its bindings without the last level, and that level.
void pass_match(LEFT_PART_MATCH* m, JOIN_NODE* fresh) {
  int depth = join_depth(m->join);
  RHS_BIND** bindings = lpm_bindings(m);
  RHS_BIND* last = depth > 0 ? bindings[depth - 1] : nullptr;
  join_left_activate(bindings, last, fresh);
}

}  // namespace

void prime_from_sibling_join(JOIN_NODE* existing, JOIN_NODE* fresh) {
  if (existing == nullptr || fresh == nullptr) return;
  if (join_memory_slot(existing)) {
    for (LEFT_PART_MATCH* m = slot_left(existing->slot); m != nullptr; m = m->next) pass_match(m, fresh);
    return;
  }
  for (int b = 0; b < kMatchBuckets; ++b)
    for (LEFT_PART_MATCH* m = LEFT_PART_MATCH_HASH_TABLE[b]; m != nullptr; m = m->next)
      if (m->join == existing) pass_match(m, fresh);
}

// Priming from the schemas' instantiations belongs to the schema system;
// until it supplies them there are no schema instantiations to feed.
void prime_joins_from_schemas(LIST_CELL*) {}

namespace {

int32_t drive_again(FACT* fact, void*) {
  drive_fact(fact, 1);
  return 1;
}

}  // namespace

void prime_new_joins_with_facts() { for_all_facts(drive_again, nullptr); }
