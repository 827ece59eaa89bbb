// The fact base: the facts, their numbers and table, assertion, retraction
// and the walks over them.
#include "engine/db.h"

#include <unordered_set>
#include <vector>

#include "core/check.h"
#include "core/ex.h"
#include "core/mem.h"
#include "core/seq.h"
#include "core/sysdata.h"
#include "core/uihooks.h"
#include "engine/fpat.h"
#include "engine/pm.h"

FACT** FACT_HASH_TABLE = nullptr;
int32_t fact_counter = -1;
LIST_CELL* traced_fact_numbers = nullptr;
FACT* retracted_facts = nullptr;
uint16_t facts_retracted_count = 0;
LEFT_PART_MATCH* current_logical_support = nullptr;
int32_t record_justifications = 0;
RetractHook retract_hook = retract_fact_hook;
FactSupportServices fact_support_services;

namespace {

// The facts of the base by proposition: an open-addressing index beside the
// bucket table (which keeps the order enumerations see), so that finding
// the fact of a proposition does not walk a bucket.
class PropositionIndex {
 public:
  void clear() {
    slots_.assign(kInitialSlots, nullptr);
    used_ = 0;
  }
  FACT* find(kel_object proposition) const {
    if (slots_.empty()) return nullptr;
    size_t mask = slots_.size() - 1;
    for (size_t i = home(proposition, mask);; i = (i + 1) & mask) {
      FACT* f = slots_[i];
      if (f == nullptr || f->proposition == proposition) return f;
    }
  }
  void insert(FACT* fact) {
    if (slots_.empty()) clear();
    if ((used_ + 1) * 2 > slots_.size()) grow();
    place(fact);
    ++used_;
  }
  void erase(FACT* fact) {
    if (slots_.empty()) return;
    size_t mask = slots_.size() - 1;
    size_t i = home(fact->proposition, mask);
    while (slots_[i] != fact) {
      if (slots_[i] == nullptr) return;
      i = (i + 1) & mask;
    }
    // Backward shift: later entries of the run move up into the gap.
    for (size_t j = (i + 1) & mask; slots_[j] != nullptr; j = (j + 1) & mask) {
      size_t k = home(slots_[j]->proposition, mask);
      bool movable = i <= j ? (k <= i || k > j) : (k <= i && k > j);
      if (movable) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = nullptr;
    --used_;
  }

 private:
  static constexpr size_t kInitialSlots = 1024;
  static size_t home(kel_object p, size_t mask) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(p) >> 3) * 0x9E3779B97F4A7C15ull >> 20) & mask;
  }
  void place(FACT* fact) {
    size_t mask = slots_.size() - 1;
    size_t i = home(fact->proposition, mask);
    while (slots_[i] != nullptr) i = (i + 1) & mask;
    slots_[i] = fact;
  }
  void grow() {
    std::vector<FACT*> old(slots_.size() * 2, nullptr);
    old.swap(slots_);
    for (FACT* f : old)
      if (f != nullptr) place(f);
  }
  std::vector<FACT*> slots_;
  size_t used_ = 0;

 public:
  size_t size() const { return used_; }
};

PropositionIndex fact_index;

// Records of retracted facts whose propositions are still held; the flush
// gives the propositions back and moves them to retracted_facts.
FACT* retracted_unflushed = nullptr;

// The records on retracted_facts, for the collector's checked marking (a
// stack cell is taken for one of them only when it is in this set), and
// their counts.
std::unordered_set<const FACT*> waiting_records;
int32_t records_since_collection = 0;

struct FACT_ITERATION {
  uint16_t bucket;
  FACT* current;
};

// The enumerations in progress: the record each stands on may be a
// retracted one, whose bucket link leads on to the rest of the bucket.
std::unordered_set<FACT_ITERATION*> live_iterations;

void mark_waiting(const FACT* f) {
  if (fact_retracted(f) && waiting_records.count(f) != 0) const_cast<FACT*>(f)->cell.header |= kMarkBit;
}

FACT* new_fact_record(kel_object proposition) {
  auto* f = static_cast<FACT*>(mem_alloc(units_of<FACT>()));
  f->cell.header = KT_FACT;
  f->cell.hash = proposition->hash;
  f->cell.aux = 0;
  f->cell.next = nullptr;
  fact_counter = static_cast<int32_t>(static_cast<uint32_t>(fact_counter) + 1u);
  f->cell.u.i = fact_counter;
  f->instantiations = nullptr;
  f->logical_support = nullptr;
  f->proposition = proposition;
  f->retracted_next = nullptr;
  f->bucket_previous = nullptr;
  hold_sequence(proposition);
  return f;
}

void free_fact_record(FACT* f) {
  if (f->proposition != nullptr) release_sequence(f->proposition);
  mem_free(f, units_of<FACT>());
}

bool traced_relation(kel_object proposition) {
  if (seq_count(proposition) == 0) return false;
  kel_object first = seq_elements(proposition)[0];
  return kel_type(first) == KT_SYMBOL && (first->header & kRelationTracedBit) != 0;
}

kel_object relation_of(const FACT* f) {
  return seq_count(f->proposition) > 0 ? seq_elements(f->proposition)[0] : NIL_SYMBOL;
}

}  // namespace

void release_sequence(kel_object s) {
  if (s == nullptr || kel_permanent(s)) return;
  TELVOR_CHECK(s->aux > 0, "a sequence released by the fact base still holds a reference");
  if (s->aux > 1 && s->aux != UINT32_MAX) {
    --s->aux;
    return;
  }
  a_free_sequence(s);
}

void init_fact_base(int32_t) {
  FACT_HASH_TABLE = static_cast<FACT**>(mem_alloc(kFactBuckets));
  for (int i = 0; i < kFactBuckets; ++i) FACT_HASH_TABLE[i] = nullptr;
  fact_counter = -1;
  traced_fact_numbers = nullptr;
  retracted_facts = nullptr;
  retracted_unflushed = nullptr;
  facts_retracted_count = 0;
  current_logical_support = nullptr;
  fact_index.clear();
  // The engine's memory has been carved again: every record is gone.
  waiting_records.clear();
  records_since_collection = 0;
  live_iterations.clear();
}

FACT* assert_fact(kel_object proposition) {
  if (proposition == nullptr) {
    a_warning("No fact may have a NULL proposition.");
    return nullptr;
  }
  if (kel_type(proposition) != KT_SEQUENCE)
    a_error(DEFAULT_ERROR_SYMBOL, "No fact may have a non-sequence proposition.");
  if (seq_count(proposition) == 0)
    a_error(DEFAULT_ERROR_SYMBOL, "No fact may have the empty sequence as the proposition.");
  if (seq_elements(proposition)[0] == SCHEMA_SYMBOL)
    a_error(DEFAULT_ERROR_SYMBOL, "No fact may begin with the symbol SCHEMA.");

  FACT** bucket = &FACT_HASH_TABLE[proposition->hash % kFactBuckets];
  if (FACT* f = fact_index.find(proposition)) {
    if (current_logical_support != nullptr) {
      // Asserted again under LOGICAL: the firing's match becomes a further
      // support (the first one of a fact that had none, which from now on
      // depends on it).
      if (fact_support_services.add_fact_log_sup) fact_support_services.add_fact_log_sup(f, &f->logical_support);
    } else if (f->logical_support != nullptr) {
      if (fact_support_services.free_log_support)
        fact_support_services.free_log_support(f, nullptr, nullptr, &f->logical_support);
    }
    if (record_justifications && fact_support_services.record_justification)
      fact_support_services.record_justification(f, nullptr, nullptr);
    return f;
  }

  FACT* f = new_fact_record(proposition);
  f->cell.next = fact_object(*bucket);
  if (*bucket != nullptr) (*bucket)->bucket_previous = f;
  *bucket = f;
  fact_index.insert(f);
  if (current_logical_support != nullptr && fact_support_services.add_fact_log_sup)
    fact_support_services.add_fact_log_sup(f, &f->logical_support);
  if (trace_facts || traced_relation(proposition)) ui_traced_fact_asserted(relation_of(f), fact_object(f));
  if (trace_facts) {
    ui_fact_asserted(fact_object(f));
  } else if (traced_fact_numbers != nullptr && list_member_value(traced_fact_numbers, fact_number(f))) {
    traced_fact_numbers = delete_list_value(traced_fact_numbers, fact_number(f));
    f->cell.header |= kFactTracedBit;
    ui_fact_asserted(fact_object(f));
  }
  if (record_justifications && fact_support_services.record_justification)
    fact_support_services.record_justification(f, nullptr, nullptr);
  drive_fact(f, 0);
  return f;
}

int16_t retract_fact(FACT* fact) {
  if (fact == nullptr || fact_retracted(fact)) return 0;
  FACT** head = &FACT_HASH_TABLE[fact->cell.hash % kFactBuckets];
  if (fact->bucket_previous == nullptr && *head != fact) return 0;
  FACT* next = fact_next(fact);
  if (fact->bucket_previous != nullptr)
    fact->bucket_previous->cell.next = fact_object(next);
  else
    *head = next;
  if (next != nullptr) next->bucket_previous = fact->bucket_previous;
  fact->bucket_previous = nullptr;
  fact_index.erase(fact);
  // The bucket link stays as it was, so that an enumeration standing on
  // this record goes on along the bucket.
  fact->cell.header |= kFactRetractedBit;
  if (trace_facts || traced_relation(fact->proposition))
    ui_traced_fact_retracted(relation_of(fact), fact_object(fact));
  if (trace_facts) {
    ui_fact_retracted(fact_object(fact));
  } else if ((fact->cell.header & kFactTracedBit) != 0) {
    traced_fact_numbers = make_list_cell(number_as_list_value(fact_number(fact)), traced_fact_numbers);
    ui_fact_retracted(fact_object(fact));
  }
  if (fact->logical_support != nullptr && fact_support_services.free_log_support)
    fact_support_services.free_log_support(fact, nullptr, nullptr, &fact->logical_support);
  return 1;
}

void retract_fact_hook(kel_object value) {
  if (value == nullptr || value == NIL_SYMBOL) return;
  if (!is_fact(value))
    a_error(DEFAULT_ERROR_SYMBOL, "Attempt to retract improper object. Expected a fact as argument.");
  FACT* fact = object_fact(value);
  if (retract_fact(fact) == 0) return;
  ++facts_retracted_count;
  int16_t saved_location = current_location;
  kel_object saved_fact = current_fact;
  current_location = 1;
  current_fact = value;
  for (RHS_BIND* b = fact->instantiations; b != nullptr;) {
    RHS_BIND* next = b->next;  // the flush frees b
    queue_network_change(0, b, nullptr);
    b = next;
  }
  fact->instantiations = nullptr;
  if (error_info != nullptr && error_info->fact == value) error_info->fact = nullptr;
  fact->retracted_next = retracted_unflushed;
  retracted_unflushed = fact;
  current_location = saved_location;
  current_fact = saved_fact;
}

// A retracted record gives its proposition back and waits on
// retracted_facts until a collection finds nothing naming it.
static void retire_record(FACT* f) {
  release_sequence(f->proposition);
  f->proposition = EMPTY_SEQUENCE;
  f->retracted_next = retracted_facts;
  retracted_facts = f;
  waiting_records.insert(f);
  ++records_since_collection;
}

// The end of a flush: the propositions of the facts retracted meanwhile go
// back; their records wait on retracted_facts for the collector.
void release_retracted_propositions() {
  while (retracted_unflushed != nullptr) {
    FACT* f = retracted_unflushed;
    retracted_unflushed = f->retracted_next;
    retire_record(f);
  }
}

void mark_fact_record(const KelObject* fact, bool) {
  // Checked or not, only a record of the waiting set is touched: the
  // others are either live facts, which the collector never frees, or not
  // facts at all.
  mark_waiting(reinterpret_cast<const FACT*>(fact));
}

void mark_fact_enumerations() {
  for (FACT_ITERATION* state : live_iterations)
    for (const FACT* f = state->current; f != nullptr && fact_retracted(f); f = fact_next(f)) mark_waiting(f);
}

void sweep_retracted_facts() {
  FACT** link = &retracted_facts;
  while (*link != nullptr) {
    FACT* f = *link;
    if ((f->cell.header & kMarkBit) != 0) {
      f->cell.header &= static_cast<uint16_t>(~kMarkBit);
      link = &f->retracted_next;
      continue;
    }
    *link = f->retracted_next;
    waiting_records.erase(f);
    f->proposition = nullptr;
    free_fact_record(f);
  }
  records_since_collection = 0;
}

int32_t retracted_records_since_collection() { return records_since_collection; }
int32_t live_fact_count() { return static_cast<int32_t>(fact_index.size()); }
int32_t retracted_records_waiting() { return static_cast<int32_t>(waiting_records.size()); }

FACT* find_fact_by_number(int32_t number) {
  for (int i = 0; i < kFactBuckets; ++i)
    for (FACT* f = FACT_HASH_TABLE[i]; f != nullptr; f = fact_next(f))
      if (fact_number(f) == number) return f;
  return nullptr;
}

void clear_fact_base() {
  fact_counter = -1;
  release_retracted_propositions();
  // Every fact leaves the base as if retracted, silently: its proposition
  // and instantiations go now, its record joins the waiting ones, so that a
  // value still naming it (a local of the evaluation that ran RESET, an
  // element of a sequence) reads a retracted fact and not a record handed
  // to one of the new facts. RESET's collection frees what nothing names.
  for (int i = 0; i < kFactBuckets; ++i) {
    FACT* f = FACT_HASH_TABLE[i];
    while (f != nullptr) {
      FACT* next = fact_next(f);
      for (RHS_BIND* b = f->instantiations; b != nullptr;) {
        RHS_BIND* nb = b->next;
        free_rhs_bind(b);
        b = nb;
      }
      f->instantiations = nullptr;
      f->logical_support = nullptr;
      f->cell.header |= kFactRetractedBit;
      f->cell.next = nullptr;
      f->bucket_previous = nullptr;
      retire_record(f);
      f = next;
    }
    FACT_HASH_TABLE[i] = nullptr;
  }
  fact_index.clear();
  // An enumeration in progress (a loop over the facts whose body ran
  // RESET) ends: the bucket walk it stood on is gone.
  for (FACT_ITERATION* state : live_iterations) {
    state->bucket = kFactBuckets - 1;
    state->current = nullptr;
  }
}

int32_t for_all_facts(FactCallback callback, void* argument) {
  kel_object state = init_fact_it();
  int32_t count = 0;
  for (;;) {
    kel_object v = inc_fact_it(state);
    if (v == END_ITERATION_SYMBOL) break;
    ++count;
    if (callback != nullptr && callback(object_fact(v), argument) == 0) break;
  }
  stop_fact_it(state);
  return count;
}

// ---------------------------------------------------------------- built-ins

void a_retract(kel_object value) { retract_hook(value); }

kel_object int_find_fact(int32_t number) {
  FACT* f = find_fact_by_number(number);
  return f != nullptr ? fact_object(f) : NIL_SYMBOL;
}

int32_t a_fact_number(kel_object fact) { return is_fact(fact) ? fact_number(object_fact(fact)) : -1; }

kel_object init_fact_it() {
  auto* state = static_cast<FACT_ITERATION*>(mem_alloc(units_of<FACT_ITERATION>()));
  state->bucket = 0;
  state->current = FACT_HASH_TABLE[0];
  live_iterations.insert(state);
  kel_object cell = intern_external_pointer(state);
  cell->header |= kPermanentBit;
  return cell;
}

kel_object inc_fact_it(kel_object state_cell) {
  if (state_cell == nullptr || kel_type(state_cell) != KT_EXTERNAL_POINTER || state_cell->u.p == nullptr)
    return END_ITERATION_SYMBOL;
  auto* state = static_cast<FACT_ITERATION*>(state_cell->u.p);
  for (;;) {
    while (state->current == nullptr && state->bucket < kFactBuckets - 1) {
      ++state->bucket;
      state->current = FACT_HASH_TABLE[state->bucket];
    }
    FACT* f = state->current;
    if (f == nullptr) return END_ITERATION_SYMBOL;
    state->current = fact_next(f);
    // A fact retracted during the enumeration is passed over.
    if (!fact_retracted(f)) return fact_object(f);
  }
}

void stop_fact_it(kel_object state_cell) {
  if (state_cell == nullptr || kel_type(state_cell) != KT_EXTERNAL_POINTER) return;
  auto* state = static_cast<FACT_ITERATION*>(state_cell->u.p);
  remove_external_pointer(state_cell);
  if (state != nullptr && live_iterations.erase(state) != 0) mem_free(state, units_of<FACT_ITERATION>());
}

HostCell host_a_retract(const HostCell* args, int32_t count) {
  a_retract(count > 0 ? value_of_cell(args[0]) : nullptr);
  return 0;
}
HostCell host_int_find_fact(const HostCell* args, int32_t count) {
  return cell_of_value(int_find_fact(count > 0 ? int_of_cell(args[0]) : -1));
}
HostCell host_a_fact_number(const HostCell* args, int32_t count) {
  return cell_of_int(a_fact_number(count > 0 ? value_of_cell(args[0]) : nullptr));
}
HostCell host_init_fact_it(const HostCell*, int32_t) { return cell_of_value(init_fact_it()); }
HostCell host_inc_fact_it(const HostCell* args, int32_t count) {
  return cell_of_value(inc_fact_it(count > 0 ? value_of_cell(args[0]) : nullptr));
}
HostCell host_stop_fact_it(const HostCell* args, int32_t count) {
  stop_fact_it(count > 0 ? value_of_cell(args[0]) : nullptr);
  return 0;
}
