// DEFFACTS: reading the groups, keeping them in name order, asserting them.
#include "engine/deffacts.h"

#include <cstring>
#include <exception>

#include "core/ex.h"
#include "core/globvar.h"
#include "core/init.h"
#include "core/lexer.h"
#include "core/loop.h"
#include "core/mem.h"
#include "core/nameindex.h"
#include "core/sysdata.h"
#include "core/uihooks.h"
#include "engine/db.h"
#include "engine/expr.h"
#include "engine/global.h"
#include "engine/install.h"
#include "engine/reset.h"

// Reads DEFFACTS forms into named blocks of interned sequences and asserts those sequences on
// request. parse_deffacts drives the reading: name, optional text, then each fact through a
// recursive literal reader, which warns and raises parse_error_flag on bad input while the list
// builders give back what was read so far. A stored fact keeps its global variables as records;
// substitute_globals replaces them on each assertion and hands its caller one reference to
// release. deffacts_list and the index behind groups() describe the same blocks, so both have to
// change together.
DEFFACTS_BLOCK* deffacts_list = nullptr;
int32_t asserting_deffacts = 0;

namespace {

bool is_sequence(kel_object v) { return v != nullptr && kel_type(v) == KT_SEQUENCE; }

bool is_literal_atom(kel_object t) {
  if (t == nullptr) return false;
  uint16_t type = kel_type(t);
  return type == KT_INTEGER || type == KT_FLOAT || type == KT_SYMBOL || type == KT_STRING;
}

// The facts read so far, given back when the group is abandoned.
void free_fact_list(LIST_CELL* facts) {
  for (LIST_CELL* c = facts; c != nullptr; c = c->next) release_sequence(c->value);
  free_list_cells(facts);
}

// A list under construction, freed (with the sequences it holds when asked)
// unless it is taken.
struct ListBuilder {
  LIST_CELL* head = nullptr;
  LIST_CELL* tail = nullptr;
  bool owns_sequences = false;
  ~ListBuilder() {
    if (owns_sequences)
      free_fact_list(head);
    else
      free_list_cells(head);
  }
  // Takes no reference: with owns_sequences set, the list takes over the one the caller holds.
  void append(kel_object v) {
    LIST_CELL* c = make_list_cell(v, nullptr);
    if (tail == nullptr)
      head = c;
    else
      tail->next = c;
    tail = c;
  }
  LIST_CELL* take() {
    LIST_CELL* l = head;
    head = tail = nullptr;
    return l;
  }
};

// The index of deffacts_list (one group a name).
SortedNameList<DEFFACTS_BLOCK>& groups() {
  static SortedNameList<DEFFACTS_BLOCK> list;
  return list;
}

void insert_in_name_order(DEFFACTS_BLOCK* block) { groups().link(deffacts_list, block); }

// The substitution itself: the original element when nothing in it names a
// global variable (no reference taken), else a new value holding one
// reference of its own.
kel_object substitute(kel_object v, bool* changed) {
  // A variable's value is used as it stands, without a search inside it. With *x* = 1 and *y* = (2
  // 3), the fact (a ?*x* (b ?*y*)) becomes (a 1 (b (2 3))), and the outer call's made then holds
  // just (b (2 3)).
  if (GLOBAL_VAR* g = as_global_var(v)) {
    if (g->value == nullptr)
      a_error(TYPE_ERROR_SYMBOL, "The global variable %A is not properly defined.", {g->name});
    *changed = true;
    if (is_sequence(g->value)) hold_sequence(g->value);
    return g->value;
  }
  if (!is_sequence(v)) return v;
  uint32_t count = seq_count(v);
  const kel_object* e = seq_elements(v);
  bool any = false;
  ListBuilder parts;
  // The nested values made here, each released once the result holds it.
  ListBuilder made;
  // Declared after made, so it is destroyed first and still finds the cells; it also runs when a
  // nested call leaves by an exception. made itself does not own sequences, so nothing is released
  // twice.
  struct ReleaseMade {
    ListBuilder& made;
    ~ReleaseMade() {
      for (LIST_CELL* c = made.head; c != nullptr; c = c->next) release_sequence(c->value);
    }
  } release_made{made};
  for (uint32_t i = 0; i < count; ++i) {
    bool element_changed = false;
    kel_object r = substitute(e[i], &element_changed);
    // An unchanged nested sequence came back without a reference and still belongs to the stored
    // fact, so it must not be released here.
    if (element_changed && is_sequence(r)) made.append(r);
    any = any || element_changed;
    parts.append(r);
  }
  if (!any) return v;
  *changed = true;
  // The result is interned before the local destructors run, so the nested sequences are still
  // held at this point.
  return intern_sequence_from_list(parts.head);
}

// Clears the flag in the destructor, so an exception out of an assertion cannot leave it at 1.
struct AssertingDeffacts {
  AssertingDeffacts() { asserting_deffacts = 1; }
  ~AssertingDeffacts() { asserting_deffacts = 0; }
};

}  // namespace

bool is_initial_deffacts(const DEFFACTS_BLOCK* block) {
  return block != nullptr && block->name != nullptr && std::strcmp(block->name->u.text, kInitialDeffactsName) == 0;
}

// ---------------------------------------------------------------- reading

kel_object parse_sequence_literal(STREAM* reader) {
  ListBuilder elements;
  // Nested sequences read here hold a reference until the result holds its own.
  ListBuilder nested;
  nested.owns_sequences = true;
  for (;;) {
    kel_object token = next_token(reader);
    if (token == RPAREN_TOKEN) break;
    if (token == LPAREN_TOKEN) {
      kel_object inner = parse_sequence_literal(reader);
      // The inner call has already warned and set the flag; nested gives back the sequences read
      // before it.
      if (inner == nullptr) return nullptr;
      nested.append(inner);
      elements.append(inner);
    } else if (is_literal_atom(token)) {
      elements.append(token);
    } else if (token != nullptr && kel_type(token) == KT_BVAR) {
      kel_object name = static_cast<kel_object>(token->u.p);
      drop_token(token);
      GLOBAL_VAR* g = find_global_var(name);
      if (g == nullptr) {
        a_warning("The global variable %s used was not known.", {name->u.text});
        parse_error_flag = 1;
        return nullptr;
      }
      // The record goes in, not its value: a variable that is 1 now and 5 at the next assertion
      // gives a fact with 5.
      elements.append(&g->cell);
    } else {
      drop_token(token);
      a_warning("Expected a ')' to close sequence definition.");
      parse_error_flag = 1;
      return nullptr;
    }
  }
  return intern_sequence_from_list(elements.head);
}

// A null result is ambiguous, because a group without facts also gives an empty list; the caller
// has to test parse_error_flag.
LIST_CELL* parse_deffacts_facts(STREAM* reader, kel_object block_name) {
  ListBuilder facts;
  facts.owns_sequences = true;
  kel_object token;
  for (token = next_token(reader); token == LPAREN_TOKEN; token = next_token(reader)) {
    kel_object fact = parse_sequence_literal(reader);
    if (fact == nullptr) return nullptr;
    if (seq_count(fact) == 0) {
      // Not in the list yet, so the builder would not give this one back.
      release_sequence(fact);
      a_warning("DEFFACTS %a cannot have an empty fact.", {block_name});
      parse_error_flag = 1;
      return nullptr;
    }
    if (seq_elements(fact)[0] == SCHEMA_SYMBOL) {
      release_sequence(fact);
      a_warning("DEFFACTS %a cannot have a fact with the beginning symbol SCHEMA.", {block_name});
      parse_error_flag = 1;
      return nullptr;
    }
    facts.append(fact);
  }
  drop_token(token);
  if (token != RPAREN_TOKEN) {
    a_warning("Expected a '(' to begin a new fact or ')' to close DEFFACTS %s.", {block_name->u.text});
    parse_error_flag = 1;
    return nullptr;
  }
  return facts.take();
}

void parse_deffacts(STREAM* reader) {
  kel_object name = next_token(reader);
  if (name == nullptr || kel_type(name) != KT_SYMBOL) {
    drop_token(name);
    a_warning("Missing DEFFACTS name.");
    parse_error_flag = 1;
    return;
  }
  // The old group goes before the new facts are read, so a redefinition that then fails leaves no
  // group of this name.
  if (undefine_deffacts(name)) a_warning("Redefining DEFFACTS block %s.", {name->u.text});

  kel_object documentation = nullptr;
  kel_object token = next_token(reader);
  if (token != nullptr && kel_type(token) == KT_STRING) {
    if (!conserve_memory) documentation = token;
  } else if (token != STOP_TOKEN) {
    // Usually the opening parenthesis of the first fact, which parse_deffacts_facts expects to
    // read itself.
    unread_token(reader);
  }

  LIST_CELL* facts = parse_deffacts_facts(reader, name);
  if (parse_error_flag) return;

  // The block outlives the form: its name and text must not be collected.
  name->header |= kPermanentBit;
  if (documentation != nullptr) documentation->header |= kPermanentBit;
  auto* block = mem_new<DEFFACTS_BLOCK>();
  block->name = name;
  block->documentation = documentation;
  block->facts = facts;
  block->next = nullptr;
  insert_in_name_order(block);

  if (knowledge_base_reset) assert_deffacts(block);
  ui_deffacts_defined(name->u.text);
}

// ---------------------------------------------------------------- the list

DEFFACTS_BLOCK* deffacts_block_named(kel_object name) { return groups().first(name); }

bool undefine_deffacts(kel_object name) {
  DEFFACTS_BLOCK* block = groups().first(name);
  if (block == nullptr) return false;
  groups().unlink(deffacts_list, block);
  free_fact_list(block->facts);
  mem_delete(block);
  ui_deffacts_removed(name->u.text);
  return true;
}

// ---------------------------------------------------------------- asserting

kel_object substitute_globals(kel_object proposition, int32_t* changed) {
  bool any = false;
  kel_object result = substitute(proposition, &any);
  if (changed != nullptr) *changed = any ? 1 : 0;
  // substitute took no reference for an unchanged fact; adding one here lets the caller release
  // the result in both cases.
  if (!any && is_sequence(result)) hold_sequence(result);
  return result;
}

void assert_deffacts(DEFFACTS_BLOCK* block) {
  if (block == nullptr) return;
  AssertingDeffacts flag;
  for (LIST_CELL* c = block->facts; c != nullptr; c = c->next) {
    // Releases the reference from substitute_globals after each assertion, also on an exception;
    // the fact record holds its own.
    struct Held {
      kel_object seq;
      ~Held() { release_sequence(seq); }
    } held{substitute_globals(c->value, nullptr)};
    assert_fact(held.seq);
  }
}

void assert_all_deffacts() {
  // A group's facts cannot remove a group, so the walk may hold the link.
  for (DEFFACTS_BLOCK* b = deffacts_list; b != nullptr; b = b->next) assert_deffacts(b);
}

// ---------------------------------------------------------------- start-up

void make_initial_fact() {
  // The allocator has just been emptied: the old blocks are gone with it.
  deffacts_list = nullptr;
  // The index must be emptied with the list, or it would go on naming blocks of the abandoned
  // memory.
  groups().clear();
  asserting_deffacts = 0;
  kel_object name = a_string_to_symbol(kInitialDeffactsName);
  name->header |= kPermanentBit;
  kel_object initial = a_string_to_symbol("INITIAL-FACT");
  initial->header |= kPermanentBit;
  kel_object fact = intern_sequence(&initial, 1);
  // hold_sequence skips permanent values, so assertions take no reference of this one.
  fact->header |= kPermanentBit;
  auto* block = mem_new<DEFFACTS_BLOCK>();
  block->name = name;
  block->documentation = nullptr;
  block->facts = make_list_cell(fact, nullptr);
  block->next = nullptr;
  insert_in_name_order(block);
}

void install_deffacts() {
  top_level_services.parse_deffacts = parse_deffacts;
  engine_services.make_initial_fact = make_initial_fact;
}
