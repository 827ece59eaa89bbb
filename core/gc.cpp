// The collector of temporary atoms: marking from every root and sweeping
// the intern tables.
#include "core/gc.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "core/evalglob.h"
#include "core/ex.h"
#include "core/funs.h"
#include "core/globvar.h"
#include "core/interp.h"
#include "core/io.h"
#include "core/kelobjut.h"
#include "core/lexer.h"
#include "core/mem.h"
#include "core/restart.h"
#include "core/sysdata.h"

GcHooks gc_hooks;

namespace {

constexpr int32_t kTemporaryAtomThreshold = 1000;
constexpr int64_t kRetractionProductThreshold = 100000;
// Our own trigger: retracted records waiting to be proved unreferenced.
constexpr int32_t kWaitingRecordThreshold = 1000;
// A collection walks everything alive. Up to this many live cells (a fresh
// system has about half as many) the two thresholds above stand as they
// are; past it they grow with the live set (the product with its square, as
// both of its factors do), so that the work of the collections stays in
// proportion to the atoms made between them however large the live set
// grows.
constexpr int64_t kLiveCellsBase = 2000;

// What the current collection has found alive so far (see gc_live_cells).
int64_t cells_alive = 0;

// The registered value holders and their marking functions.
std::unordered_map<const void*, HolderMark>& holders() {
  static std::unordered_map<const void*, HolderMark> table;
  return table;
}

bool is_atom_type(uint16_t t) {
  return t == KT_INTEGER || t == KT_FLOAT || t == KT_SYMBOL || t == KT_STRING || t == KT_EXTERNAL_POINTER;
}

// The end of the engine block that holds [p, p + bytes), or null when no
// block holds all of it. With aligned set, p must also lie on a unit
// boundary of the block (where every cell starts).
const char* block_holding(const void* p, size_t bytes, bool aligned) {
  if (p == nullptr) return nullptr;
  MEMORY_BLOCK* b = mem_find_block(p);
  if (b == nullptr) return nullptr;
  const char* base = reinterpret_cast<const char*>(b);
  const char* first = base + kUnitBytes * kBlockHeaderUnits;
  const char* end = base + kUnitBytes * static_cast<size_t>(b->allocated_size);
  const char* c = static_cast<const char*>(p);
  if (c < first || c >= end || bytes > static_cast<size_t>(end - c)) return nullptr;
  if (aligned && (static_cast<size_t>(c - base) % kUnitBytes) != 0) return nullptr;
  return end;
}

// A NUL-terminated text that lies wholly inside one engine block.
bool text_in_block(const char* text) {
  const char* end = block_holding(text, 1, false);
  return end != nullptr && std::memchr(text, '\0', static_cast<size_t>(end - text)) != nullptr;
}

// The exact lookup of a cell's content in its table: no case change, no
// blank removal, nothing made, no flag changed.
kel_object lookup_same(const KelObject* c) {
  switch (kel_type(c)) {
    case KT_INTEGER:
      return lookup_integer(c->u.i);
    case KT_FLOAT:
      return lookup_float(*c->u.f);
    case KT_SYMBOL:
      return find_symbol(c->u.s);
    case KT_STRING:
      return lookup_string(c->u.s);
    case KT_EXTERNAL_POINTER:
      return lookup_external_pointer(c->u.p);
    default:
      return nullptr;
  }
}

void mark_list_cells(const LIST_CELL* list) {
  for (; list != nullptr; list = list->next) mark_value(list->value);
}

void mark_global_record(const GLOBAL_VAR* g, bool with_value) {
  mark_value(g->name);
  if (with_value) mark_atom(g->value);
}

// Step 6, with the stream variables.
void mark_global_variables() {
  if (GLOBAL_HASH_TABLE != nullptr)
    for (int i = 0; i < kGlobalBuckets; ++i)
      for (const GLOBAL_VAR* g = GLOBAL_HASH_TABLE[i]; g != nullptr; g = next_global_in_bucket(g))
        mark_global_record(g, true);
  for (const GLOBAL_VAR* g = stream_variable_list; g != nullptr; g = next_global_in_bucket(g))
    mark_global_record(g, true);
}

// Step 7.
void mark_registered_values() {
  if (registered_values == nullptr) return;
  for (uint32_t i = 0; i < registered_high_water && i < registered_capacity; ++i)
    if (registered_values[i] != nullptr) mark_atom(registered_values[i]);
}

// Step 8: every cell an evaluation in progress still holds, the first cell
// of the stack excepted (it never holds a value).
void mark_value_stack() {
  VALUE_CELL* top = value_stack_top;
  if (top == nullptr || top < value_stack || top >= value_stack + kValueStackCells) return;
  for (VALUE_CELL* p = top; p > value_stack; --p)
    mark_atom(reinterpret_cast<const void*>(static_cast<uintptr_t>(*p)));
}

// Step 9.
void mark_sequence_elements() {
  if (SEQ_HASH_TABLE == nullptr) return;
  for (int i = 0; i < kInternBuckets; ++i)
    for (kel_object s = SEQ_HASH_TABLE[i]; s != nullptr; s = s->next) {
      kel_object* elements = seq_elements(s);
      for (uint32_t k = 0; k < seq_count(s); ++k) mark_value(elements[k]);
      cells_alive += seq_count(s);
    }
}

// The feature list, the exception entries, the global handler and the
// error state.
void mark_error_tables() {
  mark_list_cells(feature_list);
  for (const EXCEPTION_ENTRY* e = exception_list; e != nullptr; e = e->next) {
    mark_value(e->name);
    mark_atom(e->value);
    mark_value(e->handler);
  }
  mark_atom(global_handler);
  // The snapshot of the last error and the context globals may name values
  // that the program no longer holds; they are read again by the error
  // built-ins, so they are checked and kept.
  if (error_info != nullptr) {
    mark_atom(error_info->exception);
    mark_atom(error_info->fact);
    mark_atom(error_info->schema);
    mark_atom(error_info->function);
    mark_atom(error_info->rule_name);
  }
  mark_atom(current_function);
  mark_atom(current_fact);
  mark_atom(current_schema);
  // The restart frames put their tag and function name back when an error
  // unwinds to them.
  if (restart_stack != nullptr)
    for (int16_t i = 0; i < restart_depth; ++i) {
      mark_atom(restart_stack[i].tag);
      mark_atom(restart_stack[i].saved_function);
    }
}

// The function records and the iterator definitions.
void mark_function_records() {
  if (FUNCTION_HASH_TABLE != nullptr) {
    for (int i = 0; i < kFunctionBuckets; ++i)
      for (const FCALL* f = FUNCTION_HASH_TABLE[i]; f != nullptr; f = next_in_bucket(f)) {
        mark_value(f->name);
        mark_value(f->entry_point);
        mark_value(f->result_type);
        mark_value(f->compiler);
        mark_value(f->module);
        mark_value(f->documentation);
        for (const ARG_SPEC* a = f->parameters; a != nullptr; a = a->next) {
          mark_value(a->name);
          mark_value(a->type);
          mark_atom(a->default_value);
        }
      }
  }
  for (const ITERATOR_DEF* d = iterator_list; d != nullptr; d = d->next) {
    mark_value(d->name);
    mark_atom(d->init_function);
    mark_atom(d->increment_function);
    mark_atom(d->end_function);
  }
}

// The tokens of every open reader stream (the forms being evaluated).
void mark_reader_tokens() {
  for (STREAM* s = stream_chain; s != nullptr; s = s->next) {
    const TOKEN_BUFFER* b = reader_token_buffer(s);
    if (b == nullptr) continue;
    mark_atom(b->current);
    if (b->tokens == nullptr) continue;
    for (int32_t i = 0; i < b->count && i < b->capacity; ++i) mark_atom(b->tokens[i]);
  }
}

void mark_holders() {
  for (const auto& [record, mark] : holders()) mark(record);
}

void free_atom(kel_object c) {
  switch (kel_type(c)) {
    case KT_SYMBOL:
    case KT_STRING:
      free_text_buffer(c->u.s);
      break;
    case KT_FLOAT:
      mem_free(c->u.f, kFloatUnits);
      break;
    default:
      break;  // what an EXTERNAL-POINTER points to belongs to its owner
  }
  mem_free(c, kAtomUnits);
}

void sweep_chain(kel_object* link) {
  while (*link != nullptr) {
    kel_object c = *link;
    if ((c->header & (kPermanentBit | kMarkBit)) != 0) {
      c->header &= static_cast<uint16_t>(~kMarkBit);
      link = &c->next;
      ++cells_alive;
      continue;
    }
    *link = c->next;
    forget_interned_atom(c);
    free_atom(c);
    --new_temporary_atoms;
  }
}

}  // namespace

void mark_atom(const void* bits) {
  if (block_holding(bits, sizeof(KelObject), true) == nullptr) return;
  const auto* c = static_cast<const KelObject*>(bits);
  if ((c->header & (kPermanentBit | kMarkBit)) != 0) return;
  uint16_t t = kel_type(c);
  if (t == KT_FACT) {
    if (gc_hooks.mark_fact != nullptr) gc_hooks.mark_fact(c, true);
    return;
  }
  if (!is_atom_type(t)) return;
  if (t == KT_SYMBOL || t == KT_STRING) {
    if (!text_in_block(c->u.s)) return;
  } else if (t == KT_FLOAT) {
    if (block_holding(c->u.f, sizeof(double), false) == nullptr) return;
  }
  kel_object found = lookup_same(c);
  if (found != c) return;
  found->header |= kMarkBit;
}

void mark_fact_value(kel_object fact) {
  if (gc_hooks.mark_fact != nullptr) gc_hooks.mark_fact(fact, false);
}

void gc_add_holder(const void* record, HolderMark mark) {
  if (record != nullptr && mark != nullptr) holders()[record] = mark;
}

void gc_remove_holder(const void* record) { holders().erase(record); }

void gc_forget_holders() { holders().clear(); }

void mark_schema_data() {
  if (gc_hooks.mark_schema_data != nullptr) gc_hooks.mark_schema_data();
}

void mark_justification_data() {
  if (gc_hooks.mark_justification_data != nullptr) gc_hooks.mark_justification_data();
}

void mark_case_base_data() {
  if (gc_hooks.mark_case_base_data != nullptr) gc_hooks.mark_case_base_data();
}

void sweep_temporary_objects() {
  kel_object* tables[] = {SYMBOL_HASH_TABLE, STRING_HASH_TABLE, INT_HASH_TABLE, FLOAT_HASH_TABLE,
                          EXTERNAL_POINTER_HASH_TABLE};
  for (kel_object* t : tables)
    if (t == nullptr) return;
  for (int i = 0; i < kInternBuckets; ++i)
    for (kel_object* t : tables) sweep_chain(&t[i]);
}

void collect_garbage() {
  if (!mem_initialized() || SYMBOL_HASH_TABLE == nullptr) return;
  cells_alive = gc_hooks.live_facts != nullptr ? gc_hooks.live_facts() : 0;
  // First the instantiations of every fact are marked, and the count of
  // retractions goes back to 0.
  if (gc_hooks.mark_facts != nullptr) gc_hooks.mark_facts();
  // Then the values that the schema system, justifications, case bases,
  // the engine's tables and the running firings hold.
  mark_schema_data();
  mark_justification_data();
  mark_case_base_data();
  if (gc_hooks.mark_engine_data != nullptr) gc_hooks.mark_engine_data();
  if (gc_hooks.mark_run_data != nullptr) gc_hooks.mark_run_data();
  mark_holders();
  // Then global variables, registered values, the value stack and the
  // elements of live sequences.
  mark_global_variables();
  mark_registered_values();
  mark_value_stack();
  mark_sequence_elements();
  // The other tables of the core that keep program values.
  mark_error_tables();
  mark_function_records();
  mark_reader_tokens();
  // Last, every temporary value left unmarked is freed, and the counts that
  // decide when the next collection runs start again.
  sweep_temporary_objects();
  surviving_temporary_atoms = new_temporary_atoms;
  new_temporary_atoms = 0;
  gc_live_cells = cells_alive;
  if (gc_hooks.sweep_facts != nullptr) gc_hooks.sweep_facts();
}

bool gc_wanted() {
  // The thresholds times live / kLiveCellsBase once the live set is larger.
  const double scale = static_cast<double>(std::max(gc_live_cells, kLiveCellsBase)) / kLiveCellsBase;
  if (new_temporary_atoms > kTemporaryAtomThreshold * scale) return true;
  int64_t retracted = gc_hooks.facts_retracted != nullptr ? gc_hooks.facts_retracted() : 0;
  int64_t atoms = static_cast<int64_t>(new_temporary_atoms) + surviving_temporary_atoms;
  if (static_cast<double>(atoms * retracted) > kRetractionProductThreshold * scale * scale) return true;
  // Retracted records are freed only by a collection, which walks the whole
  // base: one is due once more records wait than the base holds facts (and
  // at least the threshold), so that its cost stays in proportion.
  if (gc_hooks.records_waiting == nullptr) return false;
  int32_t live = gc_hooks.live_facts != nullptr ? gc_hooks.live_facts() : 0;
  return gc_hooks.records_waiting() > std::max(kWaitingRecordThreshold, live);
}
