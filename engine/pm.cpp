// The join network (joins, their left and right memories, network changes)
// and the agenda.
#include "engine/pm.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/check.h"
#include "core/ex.h"
#include "core/funs.h"
#include "core/interp.h"
#include "core/math.h"
#include "core/mem.h"
#include "core/sysdata.h"
#include "core/uihooks.h"
#include "engine/db.h"
#include "engine/fpat.h"
#include "engine/netcheck.h"

LEFT_PART_MATCH** LEFT_PART_MATCH_HASH_TABLE = nullptr;
intptr_t* memory_slots = nullptr;
int32_t memory_slot_capacity = 0;
int32_t memory_slot_free = -1;
NETWORK_CHANGE* network_changes_head = nullptr;
NETWORK_CHANGE* network_changes_tail = nullptr;
ACTIVATION* agenda = nullptr;
ACTIVATION* last_break_activation = nullptr;
uint32_t join_serial_counter = 0;
void (*remove_log_dependents_hook)(LEFT_PART_MATCH* match) = nullptr;

namespace {

// Chains the cells [from, to) of the slot array as free slots, the last
// one pointing at `then` (-1: none).
void chain_free_slots(int32_t from, int32_t to, int32_t then) {
  for (int32_t i = from; i < to; i += 2) {
    int32_t next = i + 2 < to ? i + 2 : then;
    memory_slots[i] = next >= 0 ? -(static_cast<intptr_t>(next) + 1) : 0;
    memory_slots[i + 1] = 0;
  }
}

// Switches current_join for the extent of one activation.
struct JoinScope {
  JOIN_NODE* saved;
  explicit JoinScope(JOIN_NODE* j) : saved(current_join) { current_join = j; }
  ~JoinScope() { current_join = saved; }
};

// ---------------------------------------------------------------- the match indexes

// Keys are identities only: a left match's key is its join and bindings.
// A step only multiplies (the low half of the result depends on the low
// halves alone, where addresses differ); key_end mixes the halves.
inline uint64_t key_step(uint64_t h, const void* p) {
  return (h ^ static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p))) * 0x9E3779B97F4A7C15ull;
}
inline uint32_t key_end(uint64_t h) {
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  return static_cast<uint32_t>(h ^ (h >> 32));
}
// A left match's chain: the identities of its bindings, hashed in order,
// so that a match passed on takes its parent's chain one step further.
// Bindings passed on are always those of a left match (null only for the
// top join's own match).
inline const LEFT_PART_MATCH* match_of_bindings(RHS_BIND* const* bindings) {
  return reinterpret_cast<const LEFT_PART_MATCH*>(bindings) - 1;
}
uint32_t chain_of(const JOIN_NODE* j, RHS_BIND* const* prefix, RHS_BIND* last) {
  if (j->depth == 0) return 0;
  return static_cast<uint32_t>(key_step(match_of_bindings(prefix)->chain, last));
}
// The key of a left match of join j with this chain.
inline uint32_t left_key(const JOIN_NODE* j, uint32_t chain) { return key_end(key_step(chain, j)); }

// An open-addressed table of entries (linear probing, a power of two of
// places, at most kFullQuarters quarters full: half full where keys are
// often looked up in vain). Traits: key(entry) (32 bits),
// empty(entry), and a null entry as Entry{}. A table keeps its size (see
// erase).
template <class Entry, class Traits, int kFullQuarters = 2>
class OpenTable {
 public:
  void reset() {
    places_.reset();
    size_ = mask_ = count_ = 0;
  }
  // The first entry along the probe of this key for which same(entry)
  // holds, or null.
  template <class Same>
  Entry* find(uint32_t key, Same same) {
    if (size_ == 0) return nullptr;
    for (size_t i = home(key);; i = (i + 1) & mask_) {
      Entry& e = places_[i];
      if (Traits::empty(e)) return nullptr;
      if (same(e)) return &e;
    }
  }
  // Adds an entry; pointers to entries are invalid afterwards.
  void insert(const Entry& entry) {
    if ((count_ + 1) * 4 > size_ * kFullQuarters) grow();
    place(entry);
    ++count_;
  }
  // Removes the entry found by find.
  void erase(Entry* found) {
    size_t i = static_cast<size_t>(found - places_.get());
    // Later entries of the run move back where their probe allows it.
    for (size_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
      if (Traits::empty(places_[j])) break;
      size_t h = home(Traits::key(places_[j]));
      bool movable = i <= j ? (h <= i || h > j) : (h <= i && h > j);
      if (movable) {
        places_[i] = places_[j];
        i = j;
      }
    }
    places_[i] = Entry{};
    --count_;
    // The table keeps its size, as the engine's memory keeps the matches'
    // room: a memory that fills and empties over and over (the matches under
    // a fact replaced at every step) is then never rehashed.
  }

 private:
  size_t home(uint32_t key) const { return (static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull >> 32) & mask_; }
  void place(const Entry& entry) {
    size_t i = home(Traits::key(entry));
    while (!Traits::empty(places_[i])) i = (i + 1) & mask_;
    places_[i] = entry;
  }
  static constexpr size_t kLeastPlaces = 1024;
  void grow() { rehash(size_ == 0 ? kLeastPlaces : size_ * 2); }
  void rehash(size_t places) {
    std::unique_ptr<Entry[]> old(new Entry[places]());
    old.swap(places_);
    size_t old_size = size_;
    size_ = places;
    mask_ = places - 1;
    for (size_t i = 0; i < old_size; ++i)
      if (!Traits::empty(old[i])) place(old[i]);
  }
  std::unique_ptr<Entry[]> places_;
  size_t size_ = 0;  // places
  size_t mask_ = 0;
  size_t count_ = 0;
};

// An index entry that carries its match's key, so that a probe passes
// over other keys without reading their matches. Packed to three words of
// four bytes: more entries to a cache line.
template <class Match>
struct __attribute__((packed, aligned(4))) Keyed {
  Match* match;
  uint32_t key;
};
template <class Match>
struct KeyedTraits {
  static uint32_t key(const Keyed<Match>& e) { return e.key; }
  static bool empty(const Keyed<Match>& e) { return e.match == nullptr; }
};

// The matches with logical dependents: the first one of each.
std::unordered_map<const LEFT_PART_MATCH*, void*> dependents_table;
void forget_dependents(const LEFT_PART_MATCH* m) {
  if (!dependents_table.empty()) dependents_table.erase(m);
}

// The left matches of the memory-slot joins that have had one looked for,
// by their join and bindings (one of a hashed join is found in its run). A
// join enters the index at its first removal of a left match: until then
// (and often for good, as at an end join whose facts all stay) its matches
// cost the index nothing.
OpenTable<Keyed<LEFT_PART_MATCH>, KeyedTraits<LEFT_PART_MATCH>, 3> left_index;
inline bool join_left_indexed(const JOIN_NODE* j) { return (j->flags & JN_LEFT_INDEXED) != 0; }
void index_left(LEFT_PART_MATCH* m) { left_index.insert({m, left_key(m->join, m->chain)}); }

// Runs of a hashed join's left matches: the newest one of each join with
// each key (the identities of its key values, hashed: see left_hashes); the
// others follow through run_next.
struct RunEntry {
  LEFT_PART_MATCH* head;
  uint32_t join;  // the join's number
  uint32_t key;
};
inline uint32_t run_key(uint32_t join, uint32_t key) {
  return key_end((static_cast<uint64_t>(join) << 32 | key) * 0x9E3779B97F4A7C15ull);
}
struct RunTraits {
  static uint32_t key(const RunEntry& e) { return run_key(e.join, e.key); }
  static bool empty(const RunEntry& e) { return e.head == nullptr; }
};
OpenTable<RunEntry, RunTraits, 2> left_run_index;
// The number of right matches made (their ages).
uint32_t right_match_counter = 0;

// The run of join j's left matches with this key, or null.
RunEntry* find_run(const JOIN_NODE* j, uint32_t key) {
  uint32_t n = j->number;
  return left_run_index.find(run_key(n, key), [&](const RunEntry& e) { return e.join == n && e.key == key; });
}
// The list of a right memory where the instantiations whose key values
// have these identities (hashed: the run key of KeyHashes) are: the bucket
// of run, or the one list of a memory without keys.
inline RIGHT_PART_MATCH*& memory_list(RIGHT_MEMORY* memory, uint32_t run) {
  return memory->keys == 0 ? memory->list : memory->heads[run & memory->mask];
}
// The right matches a hashed join meets with keys hashed to run (all of a
// join without keys), newest first; others of its memory's bucket (and those
// other joins of the memory have and it has not yet) are among them.
inline RIGHT_PART_MATCH* right_candidates(const JOIN_NODE* j, uint32_t run) {
  return j->right_memory != nullptr ? memory_list(j->right_memory, run) : nullptr;
}
LEFT_PART_MATCH* left_run_head(const JOIN_NODE* j, uint32_t key) {
  RunEntry* e = find_run(j, key);
  return e != nullptr ? e->head : nullptr;
}

// A hashed join's new left match, newest of its run.
void link_left_run(LEFT_PART_MATCH* m, uint32_t key) {
  int d = m->join->depth;
  LeftRunTail& t = lpm_run_tail(m, d);
  t.run_previous = nullptr;
  if (RunEntry* run = find_run(m->join, key)) {
    t.run_next = run->head;
    lpm_run_tail(run->head, d).run_previous = m;
    run->head = m;
  } else {
    t.run_next = nullptr;
    left_run_index.insert(RunEntry{m, m->join->number, key});
  }
}

// run: the entry of the match's run, when the caller has found it.
void unlink_left_run(LEFT_PART_MATCH* m, uint32_t key, RunEntry* run = nullptr) {
  int d = m->join->depth;
  LeftRunTail& t = lpm_run_tail(m, d);
  if (t.run_previous != nullptr) {
    lpm_run_tail(t.run_previous, d).run_next = t.run_next;
  } else {
    if (run == nullptr) run = find_run(m->join, key);
    if (run == nullptr || run->head != m)
      a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: a partial match is not on its memory list.");
    if (t.run_next != nullptr)
      run->head = t.run_next;
    else
      left_run_index.erase(run);
  }
  if (t.run_next != nullptr) lpm_run_tail(t.run_next, d).run_previous = t.run_previous;
  t.run_next = t.run_previous = nullptr;
}

// Whether a left match of a join of depth d has these bindings.
bool has_bindings(LEFT_PART_MATCH* m, int d, RHS_BIND* const* prefix, RHS_BIND* last) {
  RHS_BIND** b = lpm_bindings(m);
  if (d >= 1 && b[d - 1] != last) return false;
  return d <= 1 || std::memcmp(b, prefix, static_cast<size_t>(d - 1) * sizeof(RHS_BIND*)) == 0;
}

// The index entry of memory-slot join j's left match with these bindings,
// or null.
Keyed<LEFT_PART_MATCH>* indexed_left(const JOIN_NODE* j, RHS_BIND* const* prefix, RHS_BIND* last) {
  uint32_t key = left_key(j, chain_of(j, prefix, last));
  return left_index.find(key, [&](const Keyed<LEFT_PART_MATCH>& e) {
    return e.key == key && e.match->join == j && has_bindings(e.match, j->depth, prefix, last);
  });
}

// Hashed join j's left match with these bindings, found in the run of its
// key values, or null; run: that run's entry.
LEFT_PART_MATCH* run_left(const JOIN_NODE* j, RHS_BIND* const* prefix, RHS_BIND* last, uint32_t key,
                          RunEntry*& run) {
  run = find_run(j, key);
  if (run == nullptr) return nullptr;
  uint32_t chain = chain_of(j, prefix, last);
  int d = j->depth;
  for (LEFT_PART_MATCH* m = run->head; m != nullptr; m = lpm_run_tail(m, d).run_next)
    if (m->chain == chain && has_bindings(m, d, prefix, last)) return m;
  return nullptr;
}

void forget_left(LEFT_PART_MATCH* m) {
  if (!join_memory_slot(m->join) || !join_left_indexed(m->join)) return;
  Keyed<LEFT_PART_MATCH>* found =
      left_index.find(left_key(m->join, m->chain), [m](const Keyed<LEFT_PART_MATCH>& e) { return e.match == m; });
  if (found != nullptr) left_index.erase(found);
}

// Takes a right match out of its instantiation's chain.
void forget_right(RIGHT_PART_MATCH* r) {
  RIGHT_PART_MATCH*& newest = r->bind->newest_right;
  if (newest == r) {
    newest = r->bind_next;
  } else {
    for (RIGHT_PART_MATCH* p = newest; p != nullptr; p = p->bind_next)
      if (p->bind_next == r) {
        p->bind_next = r->bind_next;
        break;
      }
  }
  r->bind_next = nullptr;
}

// Pushes a match on the front of a memory list.
template <class T>
void push_match(T*& head, T* m) {
  m->previous = nullptr;
  m->next = head;
  if (head != nullptr) head->previous = m;
  head = m;
}

// Takes a match off its memory list; head() gives the list's head cell,
// needed only when the match is first.
template <class T, class Head>
void unlink_match(T* m, Head head) {
  if (m->previous != nullptr) {
    m->previous->next = m->next;
  } else {
    T*& first = head();
    if (first != m) a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: a partial match is not on its memory list.");
    first = m->next;
  }
  if (m->next != nullptr) m->next->previous = m->previous;
  m->next = m->previous = nullptr;
}

// ---------------------------------------------------------------- the agenda's index

// The agenda in groups of equal salience, highest first: each group's first
// and last activation.
struct SalienceGroup {
  ACTIVATION* head;
  ACTIVATION* tail;
};
std::map<int32_t, SalienceGroup, std::greater<int32_t>> salience_groups;
// Set when the agenda was changed behind the index: it is built again from
// the agenda before it is used.
bool groups_stale = false;

// Builds the groups from the agenda; false (the groups left stale) when
// the agenda is not in descending order of salience.
bool rebuild_salience_groups() {
  salience_groups.clear();
  for (ACTIVATION* a = agenda; a != nullptr; a = a->next) {
    if (a->previous != nullptr && a->previous->salience < a->salience) {
      salience_groups.clear();
      groups_stale = true;
      return false;
    }
    auto [it, fresh] = salience_groups.try_emplace(a->salience, SalienceGroup{a, a});
    if (!fresh) it->second.tail = a;
  }
  groups_stale = false;
  return true;
}

// Links the activation after `after` (null: at the front of the agenda).
void link_activation_after(ACTIVATION* a, ACTIVATION* after) {
  ACTIVATION* before = after != nullptr ? after->next : agenda;
  a->previous = after;
  a->next = before;
  if (before != nullptr) before->previous = a;
  if (after != nullptr) {
    after->next = a;
  } else {
    agenda = a;
    last_break_activation = nullptr;
  }
}

// Where the activation goes: before the first one of salience not above
// its own, so that the newest comes first among equal saliences.
void insert_activation(ACTIVATION* a) {
  int32_t s = a->salience;
  if (!groups_stale || rebuild_salience_groups()) {
    auto it = salience_groups.find(s);
    bool fresh = it == salience_groups.end();
    if (fresh) it = salience_groups.emplace(s, SalienceGroup{nullptr, nullptr}).first;
    ACTIVATION* after = it == salience_groups.begin() ? nullptr : std::prev(it)->second.tail;
    // The groups agree with the agenda around the place found.
    ACTIVATION* before = after != nullptr ? after->next : agenda;
    bool agrees = (after == nullptr || after->salience > s) && (before == nullptr || before->salience <= s) &&
                  (fresh ? before == nullptr || before->salience < s : before == it->second.head);
    if (agrees) {
      SalienceGroup& g = it->second;
      link_activation_after(a, after);
      g.head = a;
      if (g.tail == nullptr) g.tail = a;
      return;
    }
    if (fresh) salience_groups.erase(it);
    groups_stale = true;
  }
  // No usable index: the place is found by walking the agenda.
  ACTIVATION* after = nullptr;
  for (ACTIVATION* x = agenda; x != nullptr && x->salience > s; x = x->next) after = x;
  link_activation_after(a, after);
}

// Takes the activation out of its group (before it is unlinked).
void drop_from_group(ACTIVATION* a) {
  if (groups_stale) return;
  auto it = salience_groups.find(a->salience);
  if (it == salience_groups.end()) {
    groups_stale = true;
    return;
  }
  SalienceGroup& g = it->second;
  int32_t s = a->salience;
  if (g.head == a) g.head = a->next != nullptr && a->next->salience == s ? a->next : nullptr;
  if (g.tail == a) g.tail = a->previous != nullptr && a->previous->salience == s ? a->previous : nullptr;
  if (g.head == nullptr || g.tail == nullptr) salience_groups.erase(it);
}

inline uint32_t mix(uint32_t h, kel_object v) {
  h = ((h << 3) | (h >> 29)) & 0x3FFFFFFFu;
  return h + (v != nullptr ? v->hash : 0u);
}

// The bucket of a hashed join's key values in an instantiation on its right
// (matches that the keys pair share it). The run keys of those values are
// right_run's.
uint32_t right_bucket(const JOIN_NODE* j, const RHS_BIND* b) {
  uint32_t h = j->serial;
  if (const VAR_MATCH* vm = j->var_match) {
    const VAR_MATCH_ENTRY* e = var_match_entries(vm);
    for (uint16_t i = 0; i < vm->count; ++i) h = mix(h, rhs_values(b)[e[i].right_value]);
  }
  return h % kMatchBuckets;
}

// The value of a key entry in a left match given as a prefix of d - 1
// bindings and a last binding.
inline kel_object left_value(RHS_BIND* const* prefix, RHS_BIND* last, int depth, const VAR_MATCH_ENTRY& e) {
  RHS_BIND* b = e.left_binding + 1 < depth ? prefix[e.left_binding] : last;
  return b != nullptr ? rhs_values(b)[e.left_value] : nullptr;
}

KeyHashes left_hashes(const JOIN_NODE* j, RHS_BIND* const* prefix, RHS_BIND* last) {
  uint32_t h = j->serial;
  uint64_t k = 0;
  if (const VAR_MATCH* vm = j->var_match) {
    const VAR_MATCH_ENTRY* e = var_match_entries(vm);
    for (uint16_t i = 0; i < vm->count; ++i) {
      kel_object v = left_value(prefix, last, j->depth, e[i]);
      h = mix(h, v);
      k = key_step(k, v);
    }
  }
  return {h % kMatchBuckets, key_end(k)};
}
// The run key alone (of KeyHashes), which reads no value.
uint32_t left_run_key(const JOIN_NODE* j, RHS_BIND* const* prefix, RHS_BIND* last) {
  uint64_t k = 0;
  if (const VAR_MATCH* vm = j->var_match) {
    const VAR_MATCH_ENTRY* e = var_match_entries(vm);
    for (uint16_t i = 0; i < vm->count; ++i) k = key_step(k, left_value(prefix, last, j->depth, e[i]));
  }
  return key_end(k);
}
uint32_t left_bucket(const JOIN_NODE* j, RHS_BIND* const* prefix, RHS_BIND* last) {
  return left_hashes(j, prefix, last).bucket;
}

// Whether the left bindings and the instantiation agree on every key.
bool keys_equal(const JOIN_NODE* j, RHS_BIND* const* bindings, const RHS_BIND* b) {
  const VAR_MATCH* vm = j->var_match;
  if (vm == nullptr) return true;
  const VAR_MATCH_ENTRY* e = var_match_entries(vm);
  for (uint16_t i = 0; i < vm->count; ++i) {
    RHS_BIND* l = bindings[e[i].left_binding];
    if (l == nullptr || rhs_values(l)[e[i].left_value] != rhs_values(b)[e[i].right_value]) return false;
  }
  return true;
}

// Whether a join meets a right match among its candidates: the join has it
// and (hashed) its keys agree with the left bindings.
inline bool meets(const JOIN_NODE* j, bool hashed, RHS_BIND* const* bindings, const RIGHT_PART_MATCH* r) {
  return join_has_right(j, r) && (!hashed || keys_equal(j, bindings, r->bind));
}

inline bool passes(const JOIN_NODE* j, const KEL_CODE* test, RHS_BIND** bindings, RHS_BIND* b) {
  return test == nullptr || test_holds(test, join_plain_test(j), bindings, b);
}

bool rule_set_enabled(const RULEINFO* r) {
  return r != nullptr && r->ruleset != nullptr && (r->ruleset->flags & kRulesetEnabled) != 0;
}

void pass_on(RHS_BIND** bindings, RHS_BIND* b, JOIN_NODE* j) {
  for (JOIN_NODE* k = j->first_child; k != nullptr; k = k->next_sibling) join_left_activate(bindings, b, k);
}

void retract_passed(RHS_BIND** bindings, RHS_BIND* b, JOIN_NODE* j) {
  for (JOIN_NODE* k = j->first_child; k != nullptr; k = k->next_sibling) remove_left_part_match(bindings, b, k);
}

// At a positive join, the retraction of what a left match and an
// instantiation may have passed on. A plain test reads only the values of
// both and gives the same answer as when they met, so a pair it rejects
// passed on nothing and is not looked for. (One that no longer runs plainly
// is not run again: its answer could have changed.)
void retract_pair(JOIN_NODE* j, const KEL_CODE* test, RHS_BIND** bindings, RHS_BIND* b) {
  VALUE_CELL held;
  if (test != nullptr && join_plain_test(j) && run_plain_test(test, bindings, b, &held, false) && held == 0) return;
  retract_passed(bindings, b, j);
}

// Whether a left match of a NOT join is to be passed on once its count is 0.
bool not_satisfied(const JOIN_NODE* j, RHS_BIND** bindings) {
  return j->second_test == nullptr || eval(j->second_test, bindings, nullptr) != 0;
}

// Whether a right match from r on (the join's memory list, or its run in
// the left match's bucket) is consistent with the left bindings: the
// first one found settles it.
bool blocked(const JOIN_NODE* j, RHS_BIND** bindings, RIGHT_PART_MATCH* r) {
  const KEL_CODE* test = join_test(j);
  bool hashed = !join_memory_slot(j);
  for (; r != nullptr; r = r->next) {
    if (!meets(j, hashed, bindings, r)) continue;
    if (passes(j, test, bindings, r->bind)) return true;
  }
  return false;
}

LEFT_PART_MATCH* new_left_match(JOIN_NODE* j, RHS_BIND** prefix, RHS_BIND* last, uint32_t chain) {
  int d = j->depth;
  bool end = j->first_child == nullptr;
  auto* m = static_cast<LEFT_PART_MATCH*>(mem_alloc(lpm_units(j, end)));
  m->count = 0;
  m->chain = chain;
  m->join = j;
  m->next = nullptr;
  m->previous = nullptr;
  RHS_BIND** b = lpm_bindings(m);
  if (d > 1) std::memcpy(b, prefix, static_cast<size_t>(d - 1) * sizeof(RHS_BIND*));
  if (d >= 1) b[d - 1] = last;
  if (end) b[d] = nullptr;
  if (!join_positive(j)) lpm_passed(m) = nullptr;
  return m;
}

}  // namespace

// ---------------------------------------------------------------- set-up

void init_join_network(int32_t) {
  LEFT_PART_MATCH_HASH_TABLE = static_cast<LEFT_PART_MATCH**>(mem_alloc(kMatchBuckets));
  for (int i = 0; i < kMatchBuckets; ++i) LEFT_PART_MATCH_HASH_TABLE[i] = nullptr;
  memory_slot_capacity = kMemorySlotCells;
  memory_slots = static_cast<intptr_t*>(mem_alloc(static_cast<size_t>(memory_slot_capacity)));
  chain_free_slots(0, memory_slot_capacity, -1);
  memory_slot_free = 0;
  network_changes_head = network_changes_tail = nullptr;
  agenda = nullptr;
  last_break_activation = nullptr;
  join_serial_counter = 0;
  current_join = nullptr;
  // The engine's memory was carved again: the old records are gone.
  left_index.reset();
  dependents_table.clear();
  left_run_index.reset();
  right_match_counter = 0;
  salience_groups.clear();
  groups_stale = false;
}

VAR_MATCH* make_var_match(uint16_t count) {
  size_t bytes = sizeof(uint16_t) + count * sizeof(VAR_MATCH_ENTRY);
  auto* v = static_cast<VAR_MATCH*>(mem_alloc(units_for(bytes)));
  v->count = count;
  return v;
}

void free_var_match(VAR_MATCH* table) {
  if (table == nullptr) return;
  mem_free(table, units_for(sizeof(uint16_t) + table->count * sizeof(VAR_MATCH_ENTRY)));
}

int32_t alloc_memory_slot() {
  if (memory_slot_free < 0) {
    // The array doubles (by 500 cells at least): each copy is paid for by
    // the slots taken since the last, and the arrays given back are a
    // fixed share of the one in use.
    int32_t old = memory_slot_capacity;
    int32_t grown = old + std::max(kMemorySlotCells, old);
    auto* cells = static_cast<intptr_t*>(mem_alloc(static_cast<size_t>(grown)));
    std::memcpy(cells, memory_slots, static_cast<size_t>(old) * sizeof(intptr_t));
    mem_free(memory_slots, static_cast<size_t>(old));
    memory_slots = cells;
    memory_slot_capacity = grown;
    chain_free_slots(old, grown, -1);
    memory_slot_free = old;
  }
  int32_t slot = memory_slot_free;
  intptr_t link = memory_slots[slot];
  memory_slot_free = link == 0 ? -1 : static_cast<int32_t>(-link - 1);
  memory_slots[slot] = 0;
  memory_slots[slot + 1] = 0;
  return slot;
}

void free_memory_slot(int32_t slot) {
  memory_slots[slot] = memory_slot_free >= 0 ? -(static_cast<intptr_t>(memory_slot_free) + 1) : 0;
  memory_slots[slot + 1] = 0;
  memory_slot_free = slot;
}

bool join_test_pure(const KEL_CODE* code) { return code == nullptr || plain_test_code(code); }

namespace {
void take_right_memory(JOIN_NODE* j);
}  // namespace

JOIN_NODE* make_join_node(JOIN_NODE* parent, PATTERN_NODE* right_input, void* test, KEL_CODE* second_test,
                          VAR_MATCH* key, int32_t memory_slot, int32_t top, int32_t positive) {
  int depth = parent != nullptr ? parent->depth + 1 : 0;
  if (depth > kMaxJoinDepth)
    a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: MAKE_JOIN_NODE found a rule with more than %d levels.",
            {kMaxJoinDepth});
  auto* j = mem_new<JOIN_NODE>();
  j->flags = static_cast<uint16_t>((memory_slot ? JN_MEMORY_SLOT : 0) | (top ? JN_TOP : 0) |
                                   (positive ? JN_POSITIVE : 0) | ((depth & kJoinDepthMask) << kJoinDepthShift));
  ++join_serial_counter;
  j->serial = static_cast<uint16_t>(join_serial_counter);
  j->number = join_serial_counter;
  j->depth = static_cast<uint16_t>(depth);
  j->test = test;
  j->second_test = second_test;
  bool plain = right_input != nullptr && plain_test_code(static_cast<KEL_CODE*>(test));
  if (plain) j->flags |= JN_PLAIN_TEST;
  if (!positive && plain && join_test_pure(second_test)) j->flags |= JN_PURE_TESTS;
  if (memory_slot)
    j->slot = alloc_memory_slot();
  else
    j->var_match = key;
  j->parent = parent;
  j->first_child = nullptr;
  j->right_input = right_input;
  j->right_memory = nullptr;
  j->right_bit = 0;
  if (parent != nullptr && !join_positive(parent) && parent->first_child == nullptr && right_input == nullptr &&
      !top && memory_slot)
    j->flags |= JN_FOUND_BY_PARENT;
  if (parent != nullptr) {
    j->next_sibling = parent->first_child;
    parent->first_child = j;
  } else {
    j->next_sibling = nullptr;
  }
  if (right_input != nullptr) {
    j->next_join_of_node = right_input->first_join;
    right_input->first_join = j;
    take_right_memory(j);
  } else {
    j->next_join_of_node = nullptr;
  }
  return j;
}

// ---------------------------------------------------------------- the change queue

void queue_network_change(int32_t add, RHS_BIND* bind, JOIN_NODE* join) {
  auto* c = mem_new<NETWORK_CHANGE>();
  c->flags = add ? 1 : 0;
  c->bind = bind;
  c->join = join;
  c->next = nullptr;
  if (network_changes_tail != nullptr)
    network_changes_tail->next = c;
  else
    network_changes_head = c;
  network_changes_tail = c;
}

bool join_holds_bind(const JOIN_NODE* join, const RHS_BIND* bind) {
  for (const RIGHT_PART_MATCH* r = bind->newest_right; r != nullptr; r = r->bind_next)
    if (r->memory == join->right_memory && join_has_right(join, r)) return true;
  return false;
}

bool addition_queued_p(const RHS_BIND* bind, const JOIN_NODE* join) {
  for (const NETWORK_CHANGE* c = network_changes_head; c != nullptr; c = c->next)
    if ((c->flags & 1) && c->bind == bind && c->join == join) return true;
  return false;
}

void flush_network_changes(int32_t all) {
  while (network_changes_head != nullptr) {
    NETWORK_CHANGE* c = network_changes_head;
    network_changes_head = c->next;
    if (network_changes_head == nullptr) network_changes_tail = nullptr;
    bool add = (c->flags & 1) != 0;
    RHS_BIND* bind = c->bind;
    JOIN_NODE* join = c->join;
    mem_delete(c);
    if (!all && (bind->count == 0 || kel_type(rhs_values(bind)[0]) != KT_SYMBOL)) continue;
    if (add)
      join_right_activate(join, bind);
    else
      remove_rhs_bind_matches(bind);
  }
  network_changes_tail = nullptr;
  release_retracted_propositions();
}

// ---------------------------------------------------------------- right matches on their lists

namespace {

// The run key of an instantiation's key values in a memory (0 without keys).
uint32_t right_run(const RIGHT_MEMORY* memory, const RHS_BIND* b) {
  uint64_t k = 0;
  for (uint32_t i = 0; i < memory->keys; ++i) k = key_step(k, rhs_values(b)[memory->positions[i]]);
  return memory->keys == 0 ? 0 : key_end(k);
}

// A keyed memory's buckets: a power of two of them, doubled when it holds
// more right matches than it has buckets.
constexpr uint32_t kLeastRightBuckets = 8;

void set_right_buckets(RIGHT_MEMORY* memory, uint32_t buckets) {
  RIGHT_PART_MATCH** old = memory->heads;
  uint32_t old_buckets = old != nullptr ? memory->mask + 1 : 0;
  memory->heads = static_cast<RIGHT_PART_MATCH**>(mem_alloc(buckets));
  for (uint32_t b = 0; b < buckets; ++b) memory->heads[b] = nullptr;
  memory->mask = buckets - 1;
  // Each old list goes on its new lists oldest first, so that they stay
  // newest first.
  for (uint32_t b = 0; b < old_buckets; ++b) {
    RIGHT_PART_MATCH* r = old[b];
    while (r != nullptr && r->next != nullptr) r = r->next;
    while (r != nullptr) {
      RIGHT_PART_MATCH* newer = r->previous;
      push_match(memory_list(memory, right_run(memory, r->bind)), r);
      r = newer;
    }
  }
  if (old != nullptr) mem_free(old, old_buckets);
}

// Puts a new right match on its memory and its instantiation's chain.
void link_right(RIGHT_PART_MATCH* r, uint32_t run) {
  RIGHT_MEMORY* memory = r->memory;
  ++memory->count;
  if (memory->keys != 0 && static_cast<uint32_t>(memory->count) > memory->mask + 1)
    set_right_buckets(memory, (memory->mask + 1) * 2);
  push_match(memory_list(memory, run), r);
  r->bind_next = r->bind->newest_right;
  r->bind->newest_right = r;
}

// Takes a right match off its memory (not off its instantiation's chain).
void unlink_right(RIGHT_PART_MATCH* r, uint32_t run) {
  RIGHT_MEMORY* memory = r->memory;
  --memory->count;
  unlink_match(r, [memory, run]() -> RIGHT_PART_MATCH*& { return memory_list(memory, run); });
}

// The right match of an instantiation in a memory, or null.
RIGHT_PART_MATCH* bind_right_match(const RHS_BIND* b, const RIGHT_MEMORY* memory) {
  for (RIGHT_PART_MATCH* r = b->newest_right; r != nullptr; r = r->bind_next)
    if (r->memory == memory) return r;
  return nullptr;
}

// A join gives up a right match: off its memory and freed once no join has it.
void give_up_right(const JOIN_NODE* j, RIGHT_PART_MATCH* r) {
  r->joins &= ~j->right_bit;
  if (r->joins != 0) return;
  unlink_right(r, right_run(r->memory, r->bind));
  forget_right(r);
  mem_delete(r);
}

// Whether two joins' keys take the same values of an instantiation, in the
// same order (so that the identities hashed are the same).
bool same_right_keys(const JOIN_NODE* a, const JOIN_NODE* b) {
  if (join_memory_slot(a) != join_memory_slot(b)) return false;
  if (join_memory_slot(a)) return true;
  const VAR_MATCH* x = a->var_match;
  const VAR_MATCH* y = b->var_match;
  uint16_t n = x != nullptr ? x->count : 0;
  if (n != (y != nullptr ? y->count : 0)) return false;
  for (uint16_t i = 0; i < n; ++i)
    if (var_match_entries(x)[i].right_value != var_match_entries(y)[i].right_value) return false;
  return true;
}

// A new join's right memory: that of another join of its node with the same
// keys, while the memory is empty, no change waits and it has a free bit;
// else one of its own.
void take_right_memory(JOIN_NODE* j) {
  for (JOIN_NODE* k = network_changes_head == nullptr ? j->right_input->first_join : nullptr; k != nullptr;
       k = k->next_join_of_node) {
    RIGHT_MEMORY* memory = k->right_memory;
    if (k == j || memory == nullptr || memory->count != 0) continue;
    if (memory->users == ~0u || !same_right_keys(j, k)) continue;
    j->right_memory = memory;
    j->right_bit = ~memory->users & (memory->users + 1);
    memory->users |= j->right_bit;
    return;
  }
  auto* memory = mem_new<RIGHT_MEMORY>();
  memory->users = 1;
  memory->count = 0;
  memory->keys = join_memory_slot(j) || j->var_match == nullptr ? 0 : j->var_match->count;
  memory->mask = 0;
  memory->list = nullptr;
  memory->heads = nullptr;
  memory->positions = nullptr;
  if (memory->keys != 0) {
    memory->positions = static_cast<uint16_t*>(mem_alloc(units_for(memory->keys * sizeof(uint16_t))));
    for (uint32_t i = 0; i < memory->keys; ++i) memory->positions[i] = var_match_entries(j->var_match)[i].right_value;
    set_right_buckets(memory, kLeastRightBuckets);
  }
  j->right_memory = memory;
  j->right_bit = 1;
}

}  // namespace

std::vector<RIGHT_PART_MATCH*> join_right_matches(const JOIN_NODE* j) {
  std::vector<RIGHT_PART_MATCH*> all;
  const RIGHT_MEMORY* memory = j->right_memory;
  if (memory == nullptr || memory->count == 0) return all;
  auto take = [&](RIGHT_PART_MATCH* r) {
    for (; r != nullptr; r = r->next)
      if (join_has_right(j, r)) all.push_back(r);
  };
  if (memory->keys == 0) {
    take(memory->list);
    return all;
  }
  for (uint32_t b = 0; b <= memory->mask; ++b) take(memory->heads[b]);
  // By the join's own buckets; newest first (ages are compared as the
  // distance back from the newest, so that the counter may wrap).
  std::vector<std::pair<uint32_t, RIGHT_PART_MATCH*>> keyed;
  keyed.reserve(all.size());
  for (RIGHT_PART_MATCH* r : all) keyed.emplace_back(right_bucket(j, r->bind), r);
  uint32_t newest = right_match_counter;
  std::stable_sort(keyed.begin(), keyed.end(), [newest](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first < y.first;
    return newest - x.second->age < newest - y.second->age;
  });
  for (size_t i = 0; i < keyed.size(); ++i) all[i] = keyed[i].second;
  return all;
}

void drop_right_matches(JOIN_NODE* j, bool (*which)(const RHS_BIND*)) {
  std::vector<RIGHT_PART_MATCH*> mine = join_right_matches(j);
  for (RIGHT_PART_MATCH* r : mine)
    if (which == nullptr || which(r->bind)) give_up_right(j, r);
}

void forget_passed_matches(JOIN_NODE* k) {
  if (!(k->flags & JN_FOUND_BY_PARENT) || k->parent == nullptr) return;
  each_left_match(k->parent, [](LEFT_PART_MATCH* m) { lpm_passed(m) = nullptr; });
}

void release_right_memory(JOIN_NODE* j) {
  RIGHT_MEMORY* memory = j->right_memory;
  if (memory == nullptr) return;
  drop_right_matches(j, nullptr);
  memory->users &= ~j->right_bit;
  j->right_memory = nullptr;
  j->right_bit = 0;
  if (memory->users == 0) {
    if (memory->heads != nullptr) mem_free(memory->heads, memory->mask + 1);
    if (memory->positions != nullptr) mem_free(memory->positions, units_for(memory->keys * sizeof(uint16_t)));
    mem_delete(memory);
  }
}

// ---------------------------------------------------------------- activations from the right and the left

void join_right_activate(JOIN_NODE* j, RHS_BIND* b) {
  // A join that is going (its rule deleted) takes nothing more.
  if (j->right_memory == nullptr) return;
  JoinScope scope(j);
  const KEL_CODE* test = join_test(j);
  bool positive = join_positive(j);
  bool pure = join_pure_tests(j);
  bool hashed = !join_memory_slot(j);
  // Only the identities of the key values matter here (not their hashes).
  uint32_t run = right_run(j->right_memory, b);
  // Another join of the memory may have taken the instantiation already.
  RIGHT_PART_MATCH* r = bind_right_match(b, j->right_memory);
  if (r == nullptr) {
    r = mem_new<RIGHT_PART_MATCH>();
    r->previous = nullptr;
    r->bind_next = nullptr;
    r->memory = j->right_memory;
    r->next = nullptr;
    r->bind = b;
    r->joins = 0;
    r->age = ++right_match_counter;
    link_right(r, run);
  }
  if (join_has_right(j, r))
    a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: an instantiation entered a join from the right twice.");
  r->joins |= j->right_bit;
  for (LEFT_PART_MATCH* m = hashed ? left_run_head(j, run) : slot_left(j->slot); m != nullptr;
       m = hashed ? lpm_run_tail(m, j->depth).run_next : m->next) {
    if (hashed && !keys_equal(j, lpm_bindings(m), b)) continue;
    RHS_BIND** bindings = lpm_bindings(m);
    // Already blocked: one more blocker changes nothing.
    if (pure && m->count >= 1) continue;
    if (!passes(j, test, bindings, b)) continue;
    if (positive) {
      pass_on(bindings, b, j);
    } else if (m->count == 0 || m->count == -1) {
      retract_passed(bindings, nullptr, j);
      m->count = 1;
    } else {
      ++m->count;
    }
  }
}

namespace {
void activate_left(RHS_BIND** parent_bindings, RHS_BIND* b, JOIN_NODE* j, uint32_t chain);
}  // namespace

void join_left_activate(RHS_BIND** parent_bindings, RHS_BIND* b, JOIN_NODE* j) {
  activate_left(parent_bindings, b, j, chain_of(j, parent_bindings, b));
}

void join_left_activate_like(LEFT_PART_MATCH* sibling, JOIN_NODE* j) {
  int d = join_depth(sibling->join);
  RHS_BIND** bindings = lpm_bindings(sibling);
  activate_left(bindings, d > 0 ? bindings[d - 1] : nullptr, j, sibling->chain);
}

namespace {

void activate_left(RHS_BIND** parent_bindings, RHS_BIND* b, JOIN_NODE* j, uint32_t chain) {
  JoinScope scope(j);
  LEFT_PART_MATCH* m = new_left_match(j, parent_bindings, b, chain);
  RHS_BIND** bindings = lpm_bindings(m);
  bool hashed = !join_memory_slot(j);
  RIGHT_PART_MATCH* r;
  if (!hashed) {
    push_match(slot_left(j->slot), m);
    r = right_candidates(j, 0);
  } else {
    KeyHashes keys = left_hashes(j, parent_bindings, b);
    lpm_run_tail(m, j->depth).hashes = keys;
    push_match(LEFT_PART_MATCH_HASH_TABLE[keys.bucket], m);
    link_left_run(m, keys.run);
    r = right_candidates(j, keys.run);
  }
  if (!hashed && join_left_indexed(j)) index_left(m);
  if (j->flags & JN_FOUND_BY_PARENT) lpm_passed(const_cast<LEFT_PART_MATCH*>(match_of_bindings(parent_bindings))) = m;
  if (j->first_child == nullptr) {
    lpm_activation(m) = add_activation(j, m);
    return;
  }
  const KEL_CODE* test = join_test(j);
  if (join_positive(j)) {
    for (; r != nullptr; r = r->next) {
      if (!meets(j, hashed, bindings, r)) continue;
      if (passes(j, test, bindings, r->bind)) pass_on(bindings, r->bind, j);
    }
    return;
  }
  int32_t count = 0;
  if (join_pure_tests(j)) {
    count = blocked(j, bindings, r) ? 1 : 0;
  } else {
    for (; r != nullptr; r = r->next) {
      if (!meets(j, hashed, bindings, r)) continue;
      if (passes(j, test, bindings, r->bind)) ++count;
    }
  }
  m->count = count;
  if (count == 0 && not_satisfied(j, bindings)) {
    m->count = -1;
    pass_on(bindings, nullptr, j);
  }
}

}  // namespace

LEFT_PART_MATCH* make_top_match(JOIN_NODE* top) {
  join_left_activate(nullptr, nullptr, top);
  return join_memory_slot(top) ? slot_left(top->slot) : nullptr;
}

// ---------------------------------------------------------------- unlinking

namespace {

// Takes a left match off its memory list (and its run, whose entry the
// caller may have found), not out of the index.
void unlink_left_lists(LEFT_PART_MATCH* m, RunEntry* run = nullptr) {
  JOIN_NODE* j = m->join;
  if (join_memory_slot(j)) {
    unlink_match(m, [j]() -> LEFT_PART_MATCH*& { return slot_left(j->slot); });
  } else {
    KeyHashes keys = lpm_hashes(m);
    uint32_t bucket = keys.bucket;
    unlink_match(m, [bucket]() -> LEFT_PART_MATCH*& { return LEFT_PART_MATCH_HASH_TABLE[bucket]; });
    unlink_left_run(m, keys.run, run);
  }
}

}  // namespace

void unlink_left_part_match(LEFT_PART_MATCH* m) {
  unlink_left_lists(m);
  forget_left(m);
}

// ---------------------------------------------------------------- removal

void remove_rhs_bind_matches(RHS_BIND* b) {
  // The instantiation's right matches: one a right memory of its node.
  RIGHT_PART_MATCH* few[32];
  std::vector<RIGHT_PART_MATCH*> many;
  RIGHT_PART_MATCH** mine = few;
  size_t count = 0;
  for (RIGHT_PART_MATCH* r = b->newest_right; r != nullptr; r = r->bind_next) {
    if (count == 32 && many.empty()) many.assign(few, few + 32);
    if (count >= 32)
      many.push_back(r);
    else
      few[count] = r;
    ++count;
  }
  b->newest_right = nullptr;
  if (count > 32) mine = many.data();
  for (JOIN_NODE* j = b->node != nullptr ? b->node->first_join : nullptr; j != nullptr; j = j->next_join_of_node) {
    JoinScope scope(j);
    RIGHT_PART_MATCH* r = nullptr;
    for (size_t i = 0; i < count && r == nullptr; ++i)
      if (mine[i]->memory == j->right_memory) r = mine[i];
    // A join that never took the instantiation (one made before the first
    // RESET, after the fact, is not primed with it) has nothing of it.
    if (r == nullptr || !join_has_right(j, r)) continue;
    bool hashed = !join_memory_slot(j);
    uint32_t run = right_run(j->right_memory, b);
    // The join gives it up; the memory's last join takes it off the list.
    r->joins &= ~j->right_bit;
    if (r->joins == 0) unlink_right(r, run);
    const KEL_CODE* test = join_test(j);
    bool positive = join_positive(j);
    bool pure = join_pure_tests(j);
    for (LEFT_PART_MATCH* m = hashed ? left_run_head(j, run) : slot_left(j->slot); m != nullptr;
         m = hashed ? lpm_run_tail(m, j->depth).run_next : m->next) {
      if (hashed && !keys_equal(j, lpm_bindings(m), b)) continue;
      RHS_BIND** bindings = lpm_bindings(m);
      if (positive) {
        retract_pair(j, test, bindings, b);
        continue;
      }
      if (pure) {
        // A match this instantiation may have blocked looks again among
        // the others (the join has given it up already).
        if (m->count >= 1 && passes(j, test, bindings, b)) {
          if (!blocked(j, bindings, right_candidates(j, run))) m->count = 0;
        }
      } else if (passes(j, test, bindings, b) && m->count > 0) {
        --m->count;
      }
      if (m->count == 0 && not_satisfied(j, bindings)) {
        m->count = -1;
        pass_on(bindings, nullptr, j);
      }
    }
  }
  // Every join of a memory is fed by the node, so all have given them up.
  for (size_t i = 0; i < count; ++i) {
    if (mine[i]->joins != 0)
      a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: REMOVE_RHS_BIND_MATCHES couldn't find proper match.");
    mem_delete(mine[i]);
  }
  free_rhs_bind(b);
}

void remove_left_part_match(RHS_BIND** prefix, RHS_BIND* last, JOIN_NODE* j) {
  LEFT_PART_MATCH* m;
  if (j->flags & JN_FOUND_BY_PARENT) {
    LEFT_PART_MATCH*& passed = lpm_passed(const_cast<LEFT_PART_MATCH*>(match_of_bindings(prefix)));
    m = passed;
    if (m == nullptr) return;
    passed = nullptr;
    unlink_left_lists(m);
  } else if (join_memory_slot(j)) {
    if (!join_left_indexed(j)) {
      j->flags |= JN_LEFT_INDEXED;
      for (LEFT_PART_MATCH* k = slot_left(j->slot); k != nullptr; k = k->next) index_left(k);
    }
    Keyed<LEFT_PART_MATCH>* entry = indexed_left(j, prefix, last);
    if (entry == nullptr) return;
    m = entry->match;
    unlink_left_lists(m);
    left_index.erase(entry);
  } else {
    RunEntry* run;
    m = run_left(j, prefix, last, left_run_key(j, prefix, last), run);
    if (m == nullptr) return;
    unlink_left_lists(m, run);
  }
  JoinScope scope(j);
  RHS_BIND** bindings = lpm_bindings(m);
  if (j->first_child != nullptr) {
    if (join_positive(j)) {
      bool hashed = !join_memory_slot(j);
      RIGHT_PART_MATCH* r = right_candidates(j, hashed ? lpm_hashes(m).run : 0);
      const KEL_CODE* test = join_test(j);
      for (; r != nullptr; r = r->next) {
        if (!meets(j, hashed, bindings, r)) continue;
        retract_pair(j, test, bindings, r->bind);
      }
    } else if (m->count == -1) {
      retract_passed(bindings, nullptr, j);
    }
  } else if (lpm_activation(m) != nullptr) {
    remove_activation(lpm_activation(m));
  }
  release_lpm_dependents(m);
  free_left_part_match(m);
}

void free_left_part_match(LEFT_PART_MATCH* m) {
  const JOIN_NODE* j = m->join;
  forget_dependents(m);
  mem_free(m, lpm_units(j, j->first_child == nullptr));
}

void* lpm_dependents(const LEFT_PART_MATCH* match) {
  if (dependents_table.empty()) return nullptr;
  auto it = dependents_table.find(match);
  return it != dependents_table.end() ? it->second : nullptr;
}

void set_lpm_dependents(const LEFT_PART_MATCH* match, void* first) {
  if (first != nullptr)
    dependents_table[match] = first;
  else
    forget_dependents(match);
}


// ---------------------------------------------------------------- the agenda

ACTIVATION* add_activation(JOIN_NODE* end_join, LEFT_PART_MATCH* match) {
  RULEINFO* rule = join_rule(end_join);
  if (rule != nullptr && rule->removal_pending) return nullptr;
  auto* a = mem_new<ACTIVATION>();
  a->rule = rule;
  a->match = match;
  a->salience = rule != nullptr ? rule->salience : 0;
  a->flags = 0;
  insert_activation(a);
  TELVOR_CHECK((a->previous == nullptr || a->previous->salience >= a->salience) &&
                   (a->next == nullptr || a->next->salience <= a->salience),
               "a new activation stands among those of its salience");
#if TELVOR_CHECKS_ON
  // The whole agenda is walked again only after as many additions as it
  // was long at the last walk (at least 64), so that the checks cost each
  // addition a constant share however long the agenda grows.
  static uint64_t added = 0, next_walk = 64;
  if (++added >= next_walk) {
    uint64_t length = 0;
    std::string disagreement = agenda_disagreement(a, &length);
    TELVOR_CHECK(disagreement.empty(), disagreement.c_str());
    next_walk = added + std::max<uint64_t>(64, length);
  }
#endif
  if (rule_set_enabled(rule)) {
    if (trace_activations) ui_activation_added(a);
    if (trace_rules || (rule->flags & kRuleBreakpoint)) ui_traced_rule_activated(rule->name);
  }
  return a;
}

void remove_activation(ACTIVATION* a) {
  TELVOR_CHECK((a->previous != nullptr ? a->previous->next == a : agenda == a) &&
                   (a->next == nullptr || a->next->previous == a),
               "an activation leaves the agenda from its place on it");
  drop_from_group(a);
  if (a->previous != nullptr) {
    a->previous->next = a->next;
  } else {
    agenda = a->next;
    last_break_activation = nullptr;
  }
  if (a->next != nullptr) a->next->previous = a->previous;
  // The stopped activation may sit behind others: its record is freed here,
  // and a new activation at the same address must still stop.
  if (a == last_break_activation) last_break_activation = nullptr;
  if (rule_set_enabled(a->rule) && (trace_activations || (a->flags & kActivationTraced))) ui_activation_removed(a);
  if (a->match != nullptr) lpm_activation(a->match) = nullptr;
  mem_delete(a);
}

void agenda_order_changed() { groups_stale = true; }

void place_activation(ACTIVATION* a, int32_t salience) {
  drop_from_group(a);
  if (a->previous != nullptr)
    a->previous->next = a->next;
  else if (agenda == a)
    agenda = a->next;
  if (a->next != nullptr) a->next->previous = a->previous;
  a->next = a->previous = nullptr;
  a->salience = salience;
  insert_activation(a);
}

#if TELVOR_CHECKS_ON
std::string agenda_disagreement(const ACTIVATION* being_added, uint64_t* length) {
  uint64_t walked = 0;
  for (ACTIVATION* a = agenda; a != nullptr; a = a->next, ++walked) {
    if ((a->previous != nullptr ? a->previous->next != a : a != agenda) ||
        (a->next != nullptr && a->next->previous != a))
      return "the agenda's links do not run both ways";
    if (a->match != nullptr && a != being_added && lpm_activation(a->match) != a)
      return "an activation's match names another activation";
    if (a->match != nullptr && a->match->join->first_child != nullptr) return "an activation's match is not at an end join";
  }
  if (length != nullptr) *length = walked;
  if (groups_stale) return "";
  for (ACTIVATION* a = agenda; a != nullptr; a = a->next)
    if (a->previous != nullptr && a->previous->salience < a->salience) return "the saliences rise along the agenda";
  for (const auto& [salience, g] : salience_groups) {
    if (g.head == nullptr || g.tail == nullptr || g.head->salience != salience || g.tail->salience != salience)
      return "a salience group names activations of another salience";
    if (g.head->previous != nullptr && g.head->previous->salience == salience)
      return "a salience group's first activation has one of its salience before it";
    if (g.tail->next != nullptr && g.tail->next->salience == salience)
      return "a salience group's last activation has one of its salience after it";
  }
  for (ACTIVATION* a = agenda; a != nullptr; a = a->next)
    if (salience_groups.find(a->salience) == salience_groups.end()) return "an activation's salience has no group";
  return "";
}
#endif

uint32_t left_match_bucket(const JOIN_NODE* join, RHS_BIND* const* bindings) {
  int d = join_depth(join);
  return left_bucket(join, bindings, d >= 1 ? bindings[d - 1] : nullptr);
}
