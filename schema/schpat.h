// The rules' schema patterns as the schema system keeps them, and the
// drive of changed schemata through them: the strands and patterns, the
// per-schema pattern index (SPC) that says which strands a schema is driven
// through, the schemata waiting to be matched again, the instantiations of
// a schema and their withdrawal.
#pragma once
#include <cstdint>
#include <vector>

#include "core/kelobj.h"
#include "schema/schema.h"
#include "schema/schservices.h"

struct SLOT_COMBINATION_NODE;
struct SCHEMA;

// One schema pattern of a rule: the constant schema name (or null), the
// ancestors and classes the pattern's IS-A and INSTANCE-OF slots require,
// the combination of the user slots it mentions (null for a featureless
// pattern, which is on the featureless list instead), and the end node of
// its path. The flags word comes first in patterns and combinations alike,
// so that lists holding both can tell them apart by bit 0.
struct SCHEMA_PATTERN {
  uint16_t flags;  // bit 0 always set
  SCHEMA_STRAND* strand;
  kel_object name;
  LIST_CELL* ancestors;
  LIST_CELL* classes;
  SLOT_COMBINATION_NODE* sco;
  PATTERN_NODE* end;
};
struct SCHEMA_PATTERN_REF {
  SCHEMA_PATTERN* pattern;
  SCHEMA_PATTERN_REF* next;
};

// The pattern index of a class, of an instance in full layout or of a
// slot schema: the strands it is driven through when it changes, chained to
// the index of its first parent (whose lists it does not repeat), and the
// candidates (patterns and slot combinations) that did not apply to it and
// are handed on to its children. Strand lists are LIST_CELLs whose values
// are SCHEMA_STRANDs, each strand at most once. The pending candidates
// follow the record.
struct SPC_NODE {
  SPC_NODE* link;
  LIST_CELL* general;        // for every schema using this index
  LIST_CELL* class_strands;  // only for classes
  LIST_CELL* own;            // only for the schema that owns the index
  LIST_CELL* instance;       // only for instances and slot schemata
  uint16_t pending_count;
};
inline void** spc_pending(SPC_NODE* a) { return reinterpret_cast<void**>(a + 1); }

// What classifying found for one schema while its index is made.
struct SPC_DELTA {
  LIST_CELL* general;
  LIST_CELL* instance;
  LIST_CELL* own;
  LIST_CELL* pending;  // the candidates handed on, newest first
  uint16_t pending_count;
  SCHEMA* schema;
};

// A new index for the schema: the candidates are the parent index's
// pending ones (or, without one, the featureless patterns) and the root
// combinations of the slots given. The delta keeps the three strand lists
// found; its pending list is freed.
SPC_NODE* make_spc(SCHEMA* s, SPC_NODE* parent, const SLOT_REF* slots, SPC_DELTA* delta);
// 1 when the candidate is handed on, 0 when it was used up here.
int32_t classify_spc_candidate(void* candidate, SPC_DELTA* delta);
// Completes a new index from its delta: the lists keep only what the
// indexes reached through the link do not already give the schema (general
// L0, class L8, instance L16, own L12), so that each applicable strand is
// driven once.
void install_spc(SCHEMA* s, SPC_NODE* spc, SPC_DELTA* delta);
// Gives a class or an instance in full layout a new or shared index from
// its present parents and slots; the indexes below that pointed to its old
// one are pointed at the new.
void update_spc(SCHEMA* s);
// The index of a slot schema made again (system slot schemata have none).
void update_slot_schema_spc(SCHEMA* s);
// 1 when a pending pattern of the index names the schema (as its constant
// name or as a required ancestor or class).
int32_t needs_owns_spc_p(SPC_NODE* spc, kel_object name);
void delete_spc(SPC_NODE* spc);

// The strands the schema is driven through, each once: its own strands
// when it owns its index, then down the link chain the general strands and
// the instance or class strands; a clean instance uses its class's index.
void collect_schema_strands(SCHEMA* s, std::vector<SCHEMA_STRAND*>* out);

// Upkeep of the indexes. A record made or replaced is noted; before the
// next drive its index and those of everything below it are made again,
// parents first (refresh_stale_spcs). When patterns are stored every index
// is made again; when patterns or combinations are freed every index is
// dropped at once (invalidate_all_spcs) and made again before the next
// drive. RESET and the incremental reset may call these directly.
void refresh_stale_spcs();
void invalidate_all_spcs();
void mark_all_spcs_stale();
// Whether schema patterns were stored that no priming has seen yet (the
// new-pattern list is not empty), and the strands of those patterns, each
// once (the list is emptied).
bool new_schema_patterns_waiting();
std::vector<SCHEMA_STRAND*> take_new_pattern_strands();
// The indexes against a recomputation from the strands (null when they
// agree); part of the store's consistency check.
const char* check_spc_lists();
// CLEAR: the pattern lists and the upkeep state are forgotten.
void forget_schema_index();

// Installs the pattern services, the drive hook and the rule parser's
// schema-pattern parser (at start-up).
void install_schema_pattern_services();
// CLEAR: the strands, patterns and waiting schemata are forgotten (their
// memory goes with the engine's).
void forget_schema_patterns();

// A rule stored a schema pattern: the next priming matches every schema
// against the strands (prime_schema_patterns, after the rule is complete).
void note_schema_pattern_stored();

// The schema, and every schema below it, is matched again once the
// outermost change under way ends.
void note_schema_changed(kel_object name);
// Matches every waiting schema again: withdraws its instantiations that no
// longer hold, then drives it through the strands.
void drive_changed_schemata();
// Withdraws the schema's instantiations: all of them, or those that no
// longer hold. Each goes to the change queue for removal.
void schema_rhs_bind_retract(kel_object name, int32_t all);

// A change of schema data: the schema named and its descendants are noted
// before and after; when the outermost scope ends normally the waiting
// schemata are driven.
class SchemaChangeScope {
 public:
  explicit SchemaChangeScope(kel_object name);
  ~SchemaChangeScope() noexcept(false);
  SchemaChangeScope(const SchemaChangeScope&) = delete;
  SchemaChangeScope& operator=(const SchemaChangeScope&) = delete;

 private:
  kel_object name_;
  int uncaught_;
};
