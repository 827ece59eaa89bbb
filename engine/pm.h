// The join network and the agenda.
//
// Each rule disjunct (RULEINFO) owns a tree-shaped chain of JOIN_NODEs: a
// top join holding one empty match, one join per pattern (positive or NOT)
// and an end join. A join remembers the partial matches that reached it
// from the left (LEFT_PART_MATCH) and the instantiations that reached it
// from the right (RIGHT_PART_MATCH wrapping an RHS_BIND), either in a
// memory slot of its own or hashed into 1009 buckets by the values its
// equality tests compare: its left matches in a shared table of buckets.
// Its right matches are in a RIGHT_MEMORY that the joins fed by one pattern
// node with the same key positions share (those made while it is empty):
// the memory holds one right match for each instantiation, marked with the
// joins that have it. Changes from the pattern network are queued and
// applied in order by flush_network_changes. Every left match that reaches
// an end join becomes an ACTIVATION on the agenda, ordered by salience,
// newest first among equal saliences.
//
// Memory lists are doubly linked. A left match of a memory-slot join is
// also kept in an index by its join and bindings (one of a hashed join is
// found in the run of its key values), a right match on a chain of its
// instantiation's right matches, so that a removal finds and unlinks its
// match without walking a memory; and a hashed join finds its own matches
// in a bucket without walking those of other joins.
//
// A new activation goes before the first one of salience less than or
// equal to its own, so the newest comes first among equal saliences, also
// among the activations that one network change makes: a join passes each
// new pair to its children in list order (the newest child first), and
// meets its candidates newest first.
#pragma once
#include <cstdint>
#include <vector>

#include "core/kelobj.h"

struct KEL_CODE;
struct PATTERN_NODE;
struct RHS_BIND;
struct RULEINFO;

// ---------------------------------------------------------------- rule sets and rules

struct RULESET {
  uint16_t flags;  // bit 0 enabled
  kel_object name;
  RULEINFO* first_rule;  // sorted by rule name
  RULESET* next;
};
constexpr uint16_t kRulesetEnabled = 0x0001;

// One per disjunct of a rule.
struct RULEINFO {
  kel_object name;           // SYMBOL ("# current query #" for a query)
  kel_object documentation;  // STRING or null; first disjunct only
  uint16_t flags;            // bit 0 breakpoint; bits 1-15 the disjunct number
  int32_t salience;
  RULESET* ruleset;
  KEL_CODE* salience_code;   // dynamic salience, or null
  KEL_CODE* rhs_code;        // :VOID, or null when the rule has no actions
  char* print_representation;  // or null; first disjunct only
  struct JOIN_NODE* end_join;
  struct JOIN_NODE* logical_join;  // or null
  RULEINFO* next;            // the rule set's list
  // Removed while a right-hand side of it runs: off its rule set and the
  // agenda, it makes no activation; its joins and record go when the last
  // such firing ends.
  bool removal_pending;
};
constexpr uint16_t kRuleBreakpoint = 0x0001;
inline int rule_disjunct(const RULEINFO* r) { return r->flags >> 1; }

// ---------------------------------------------------------------- joins

// Key table of a hashed join: count entries of three indexes, following the
// record.
struct VAR_MATCH_ENTRY {
  uint16_t left_binding;  // binding index in the left match (earlier pattern number - 1)
  uint16_t left_value;    // value index in that binding's RHS_BIND
  uint16_t right_value;   // value index in the right RHS_BIND
};
struct VAR_MATCH {
  uint16_t count;
  VAR_MATCH_ENTRY entries[1];  // count entries (see var_match_entries)
};
inline VAR_MATCH_ENTRY* var_match_entries(VAR_MATCH* v) { return reinterpret_cast<VAR_MATCH_ENTRY*>(&v->count + 1); }
inline const VAR_MATCH_ENTRY* var_match_entries(const VAR_MATCH* v) {
  return reinterpret_cast<const VAR_MATCH_ENTRY*>(&v->count + 1);
}
// A table of count entries (entries to be filled in) and its release.
VAR_MATCH* make_var_match(uint16_t count);
void free_var_match(VAR_MATCH* table);

// Flag bits of a JOIN_NODE.
constexpr uint16_t JN_MEMORY_SLOT = 0x0001;  // clear: hashed join
constexpr uint16_t JN_TOP = 0x0002;
constexpr uint16_t JN_POSITIVE = 0x0004;     // clear: NOT join
constexpr int kJoinDepthShift = 3;
constexpr uint16_t kJoinDepthMask = 0x1FF;   // bits 3-11
constexpr int kMaxJoinDepth = 511;
// A NOT join whose test and second test can neither act nor fail: nothing
// can tell how many right matches block a left match, so its count is only
// -1 (passed on), 0 (unblocked) or 1 (blocked by at least one), and a
// search for blockers stops at the first one. Set when the join is made.
constexpr uint16_t JN_PURE_TESTS = 0x1000;
// The join's test is a plain one (see plain_test_code). Set when the join is made.
constexpr uint16_t JN_PLAIN_TEST = 0x2000;
// A memory-slot join whose left matches are in the network's index of them
// (from its first removal of one on).
constexpr uint16_t JN_LEFT_INDEXED = 0x4000;
// An end join made as the first and only child of a NOT join: each of its
// left matches is found through the NOT join's match that passed it on (its
// passed cell), never in the index. Set when the join is made.
constexpr uint16_t JN_FOUND_BY_PARENT = 0x8000;

struct JOIN_NODE {
  uint16_t flags;
  uint16_t serial;     // low half of the join serial counter; seed of the hash key
  uint16_t depth;      // also in flags bits 3-11
  uint32_t number;     // the whole join serial counter when it was made
  void* test;          // KEL_CODE of the join test, or null; at an end join the RULEINFO
  KEL_CODE* second_test;  // NOT joins: on the left match alone; else null
  union {
    int32_t slot;           // memory-slot join: the slot index
    VAR_MATCH* var_match;   // hashed join: its key table
  };
  JOIN_NODE* next_sibling;
  JOIN_NODE* parent;
  JOIN_NODE* first_child;
  JOIN_NODE* next_join_of_node;  // next join fed by the same pattern node
  PATTERN_NODE* right_input;     // end node whose instantiations enter from the right, or null
  struct RIGHT_MEMORY* right_memory;  // with a right input: where its right matches are kept
  uint32_t right_bit;                 // its bit among the joins of that memory
};
inline int join_depth(const JOIN_NODE* j) { return j->depth; }
inline bool join_positive(const JOIN_NODE* j) { return (j->flags & JN_POSITIVE) != 0; }
inline bool join_memory_slot(const JOIN_NODE* j) { return (j->flags & JN_MEMORY_SLOT) != 0; }
inline bool join_pure_tests(const JOIN_NODE* j) { return (j->flags & JN_PURE_TESTS) != 0; }
inline bool join_plain_test(const JOIN_NODE* j) { return (j->flags & JN_PLAIN_TEST) != 0; }
inline KEL_CODE* join_test(const JOIN_NODE* j) { return static_cast<KEL_CODE*>(j->test); }
inline RULEINFO* join_rule(const JOIN_NODE* j) { return static_cast<RULEINFO*>(j->test); }

extern uint32_t join_serial_counter;

// ---------------------------------------------------------------- matches

struct ACTIVATION;

// depth bindings (one RHS_BIND per join level from the top; null at a NOT
// level) follow the record; at an end join the ACTIVATION follows them, at
// a hashed join a LeftRunTail; at a NOT join the passed cell comes last.
struct LEFT_PART_MATCH {
  int32_t count;       // NOT joins: consistent instantiations (at most 1 when the join's
                       // tests are pure), or -1 once passed on; else 0
  uint32_t chain;      // its bindings' identities, hashed in order (its key in the match index)
  JOIN_NODE* join;
  LEFT_PART_MATCH* next;
  LEFT_PART_MATCH* previous;  // in its memory list; null at the head
};
inline RHS_BIND** lpm_bindings(LEFT_PART_MATCH* m) { return reinterpret_cast<RHS_BIND**>(m + 1); }
inline ACTIVATION*& lpm_activation(LEFT_PART_MATCH* m) {
  return *reinterpret_cast<ACTIVATION**>(lpm_bindings(m) + join_depth(m->join));
}
// What the key values of a match at a hashed join give: their bucket, and
// the key of the join's run of left matches with those values.
struct KeyHashes {
  uint32_t bucket;
  uint32_t run;
};
// At a hashed join (never an end join) a left match's bindings are followed
// by its hashes, so that taking it off its lists needs no hashing, and by its
// links in the join's run of matches with the same key values.
struct LeftRunTail {
  KeyHashes hashes;
  LEFT_PART_MATCH* run_next;      // the next older match of the run
  LEFT_PART_MATCH* run_previous;  // the next newer one
};
inline LeftRunTail& lpm_run_tail(LEFT_PART_MATCH* m, int depth) {
  return *reinterpret_cast<LeftRunTail*>(lpm_bindings(m) + depth);
}
inline KeyHashes& lpm_hashes(LEFT_PART_MATCH* m) { return lpm_run_tail(m, join_depth(m->join)).hashes; }
static_assert(sizeof(KeyHashes) == sizeof(void*), "the hashes take one cell");
static_assert(sizeof(LeftRunTail) == 3 * sizeof(void*), "the tail takes three cells");
// The cells of a match of join j (end: whether it is taken as an end join).
inline size_t lpm_units(const JOIN_NODE* j, bool end) {
  return sizeof(LEFT_PART_MATCH) / sizeof(void*) + static_cast<size_t>(j->depth) + (end ? 1 : 0) +
         ((j->flags & JN_MEMORY_SLOT) ? 0 : 3) + ((j->flags & JN_POSITIVE) ? 0 : 1);
}
// A NOT join's match: what it passed on to a JN_FOUND_BY_PARENT child, or null.
inline LEFT_PART_MATCH*& lpm_passed(LEFT_PART_MATCH* m) {
  const JOIN_NODE* j = m->join;
  return *reinterpret_cast<LEFT_PART_MATCH**>(lpm_bindings(m) + j->depth + ((j->flags & JN_MEMORY_SLOT) ? 0 : 3));
}

// The right matches of the joins fed by one pattern node whose keys take
// the same values of its instantiations (or that have no keys): at most 32
// joins, each with a bit of its own. Without keys its right matches are one
// list; with keys they are hashed by the identities of the key values into
// buckets of their own (a power of two of them, at least as many as the
// matches), each a list. Lists are newest first.
struct RIGHT_MEMORY {
  uint32_t users;    // the bits of its joins
  int32_t count;     // right matches held
  uint32_t keys;     // key values of an instantiation (0: one list)
  uint32_t mask;     // with keys: buckets - 1
  struct RIGHT_PART_MATCH* list;    // without keys
  struct RIGHT_PART_MATCH** heads;  // with keys: the buckets
  uint16_t* positions;              // with keys: the value index of each key in an instantiation
};

// A right match has no count and no dependents. There is one for each pair
// of an instantiation and a right memory, and it is shared by those joins of
// the memory that have taken the instantiation from the right and not yet
// given it up.
struct RIGHT_PART_MATCH {
  RIGHT_PART_MATCH* previous;   // in its memory list; null at the head
  RIGHT_PART_MATCH* bind_next;  // the next older right match of the same instantiation
  RIGHT_MEMORY* memory;
  RIGHT_PART_MATCH* next;
  RHS_BIND* bind;
  uint32_t joins;  // the bits of the joins that have it
  uint32_t age;    // the right-match count when it was made
};
inline bool join_has_right(const JOIN_NODE* j, const RIGHT_PART_MATCH* r) { return (r->joins & j->right_bit) != 0; }

struct ACTIVATION {
  RULEINFO* rule;
  LEFT_PART_MATCH* match;
  int32_t salience;
  uint8_t flags;  // bit 0 traced individually
  ACTIVATION* next;
  ACTIVATION* previous;
};
constexpr uint8_t kActivationTraced = 0x01;

struct NETWORK_CHANGE {
  uint16_t flags;  // bit 0 add
  RHS_BIND* bind;
  JOIN_NODE* join;
  NETWORK_CHANGE* next;
};

// ---------------------------------------------------------------- storage

constexpr int kMatchBuckets = 1009;
extern LEFT_PART_MATCH** LEFT_PART_MATCH_HASH_TABLE;

// Memory slots: two cells per slot (left list, and a second cell left 0:
// the right matches are in the join's right memory); an index is that of
// the slot's first cell. A free slot's first cell holds -(next free index +
// 1), 0 at the end of the chain.
constexpr int32_t kMemorySlotCells = 500;
extern intptr_t* memory_slots;
extern int32_t memory_slot_capacity;  // cells
extern int32_t memory_slot_free;      // first free index, -1 none
inline LEFT_PART_MATCH*& slot_left(int32_t slot) { return reinterpret_cast<LEFT_PART_MATCH*&>(memory_slots[slot]); }

// Calls f on each of a join's left matches, in the order of its memory (its
// slot list, or by bucket, newest first), and gives their number. f must not
// take them off their lists.
template <class F>
int each_left_match(const JOIN_NODE* j, F f) {
  int count = 0;
  if (join_memory_slot(j)) {
    for (LEFT_PART_MATCH* m = slot_left(j->slot); m != nullptr; m = m->next, ++count) f(m);
    return count;
  }
  for (int b = 0; LEFT_PART_MATCH_HASH_TABLE != nullptr && b < kMatchBuckets; ++b)
    for (LEFT_PART_MATCH* m = LEFT_PART_MATCH_HASH_TABLE[b]; m != nullptr; m = m->next)
      if (m->join == j) {
        ++count;
        f(m);
      }
  return count;
}

extern NETWORK_CHANGE* network_changes_head;
extern NETWORK_CHANGE* network_changes_tail;

extern ACTIVATION* agenda;
extern ACTIVATION* last_break_activation;

// Made by make_tables: the match tables, the slots, the queue, the agenda.
void init_join_network(int32_t first_start);

// ---------------------------------------------------------------- operations

// Whether compiled join-test code can neither act nor fail: a plain test
// (plain_test_code: it reads only variables and constants and calls only
// the comparisons = /= > < >= <=). Null code is pure.
bool join_test_pure(const KEL_CODE* code);

// Makes a join: flags (depth from the parent), serial, tests; a memory-slot
// join gets a new slot (key ignored); pushed on the front of the parent's
// children and of the pattern node's join list.
JOIN_NODE* make_join_node(JOIN_NODE* parent, PATTERN_NODE* right_input, void* test, KEL_CODE* second_test,
                          VAR_MATCH* key, int32_t memory_slot, int32_t top, int32_t positive);
int32_t alloc_memory_slot();
void free_memory_slot(int32_t slot);

void queue_network_change(int32_t add, RHS_BIND* bind, JOIN_NODE* join);
// Whether the join's right memory holds the instantiation for it, and
// whether an addition of it to the join waits in the change queue.
bool join_holds_bind(const JOIN_NODE* join, const RHS_BIND* bind);
bool addition_queued_p(const RHS_BIND* bind, const JOIN_NODE* join);
// all = 0 (RESET): changes whose instantiation's first value is not a
// SYMBOL are dropped (their instantiations freed).
void flush_network_changes(int32_t all);

void join_right_activate(JOIN_NODE* join, RHS_BIND* bind);
void join_left_activate(RHS_BIND** parent_bindings, RHS_BIND* bind, JOIN_NODE* join);
// Priming: passes on to a join the bindings that a left match of a sibling
// join (a child of the same parent) received, as its parent passed them.
void join_left_activate_like(LEFT_PART_MATCH* sibling, JOIN_NODE* join);
void remove_rhs_bind_matches(RHS_BIND* bind);
void remove_left_part_match(RHS_BIND** prefix, RHS_BIND* last, JOIN_NODE* join);

ACTIVATION* add_activation(JOIN_NODE* end_join, LEFT_PART_MATCH* match);
void remove_activation(ACTIVATION* activation);

// A join's right matches in the order of its memory: by the join's bucket
// (a hashed join), newest first.
std::vector<RIGHT_PART_MATCH*> join_right_matches(const JOIN_NODE* join);
// The join gives up its right matches whose instantiation passes which (all
// with null); those no join has any more are freed.
void drop_right_matches(JOIN_NODE* join, bool (*which)(const RHS_BIND* bind));
// A join that is going gives up its place in its right memory (whose last
// join frees it); its right matches are dropped first.
void release_right_memory(JOIN_NODE* join);
// A JN_FOUND_BY_PARENT join that is going: its parent's matches forget what
// they passed on to it.
void forget_passed_matches(JOIN_NODE* join);

// Takes a match off its memory list (slot list or hash bucket) and out of
// the index; the record stays for the caller to free.
void unlink_left_part_match(LEFT_PART_MATCH* match);

// The agenda was reordered or saliences of activations on it were changed
// by other means than add_activation and remove_activation.
void agenda_order_changed();
// Takes an activation of the agenda out of its place, gives it the
// salience and links it in again before the first activation whose
// salience is not above it (first among its equals).
void place_activation(ACTIVATION* activation, int32_t salience);

// The one empty match of a top join (pushed on its left memory and passed
// on as a left activation), made once the disjunct's joins are all made.
LEFT_PART_MATCH* make_top_match(JOIN_NODE* top);
// Frees a match record (without unlinking or cascading).
void free_left_part_match(LEFT_PART_MATCH* match);

// The bucket of a hashed join's left match with these bindings (as many
// as the join's depth).
uint32_t left_match_bucket(const JOIN_NODE* join, RHS_BIND* const* bindings);

// Logical dependents of a removed match, installed by their owner.
extern void (*remove_log_dependents_hook)(LEFT_PART_MATCH* match);

// A match's first logical dependent (FACTDEP ...), or null. Few matches
// have any, so they are kept beside the matches rather than in each.
void* lpm_dependents(const LEFT_PART_MATCH* match);
void set_lpm_dependents(const LEFT_PART_MATCH* match, void* first);
// The match goes: its dependents (if any) lose it as their support.
inline void release_lpm_dependents(LEFT_PART_MATCH* match) {
  if (remove_log_dependents_hook != nullptr && lpm_dependents(match) != nullptr) remove_log_dependents_hook(match);
}

// Installs the network's services into the core's hook tables.
void install_network_services();
