// SAVE-RESET-STATE (see engine/save.h).
#include "engine/save.h"

#include "core/ex.h"
#include "core/globvar.h"
#include "core/io.h"
#include "core/kelobjut.h"
#include "core/mem.h"
#include "core/print.h"
#include "core/sysdata.h"
#include "core/sysdep.h"
#include "engine/deffacts.h"
#include "engine/extdataseam.h"
#include "engine/global.h"
#include "engine/pm.h"
#include "engine/run.h"
#include "engine/schemaseam.h"
#include "engine/usrint.h"

// Writes the loaded constructs to a stream as source text that LOAD can read back.
// a_save_reset_state checks the output argument, gathers construct names into a NameLists and
// hands the lists to save_state, which sorts all but the global variables and prints section after
// section. Globals and functions are written twice, first as forward references and later in full,
// so definitions in between can mention them. Ownership of the list cells moves with the
// hand-over, and each side frees what it still holds if an error leaves the save.
SaveServices save_services;

namespace {

// The seven name lists of one save, given back however the save ends.
struct NameLists {
  LIST_CELL* facts_groups = nullptr;
  LIST_CELL* slot_schemata = nullptr;
  LIST_CELL* other_schemata = nullptr;
  LIST_CELL* global_variables = nullptr;
  LIST_CELL* external_data = nullptr;
  LIST_CELL* kel_functions = nullptr;
  LIST_CELL* rules = nullptr;
  // Frees whatever has not been handed on. Lists taken over by save_state have been set to null by
  // then, so no cell is freed twice.
  ~NameLists() {
    for (LIST_CELL* list :
         {facts_groups, slot_schemata, other_schemata, global_variables, external_data, kel_functions, rules})
      free_list_cells(list);
  }
};

// A list being written: its cells go back when the section is done, or
// when a printer's error leaves the save.
struct ListOwner {
  LIST_CELL* list;
  ~ListOwner() { free_list_cells(list); }
};

void collect_schemata(NameLists& lists) {
  // Without the schema service both schema lists stay empty and the rest of the save goes on.
  if (schema_services.walk_saved_schemata == nullptr) return;
  schema_services.walk_saved_schemata(
      [](kel_object name, int32_t slot_schema, void* context) {
        // The callback captures nothing, so the lists reach it through the context pointer.
        NameLists& l = *static_cast<NameLists*>(context);
        if (slot_schema)
          l.slot_schemata = insert_sorted(l.slot_schemata, name);
        else
          l.other_schemata = insert_sorted(l.other_schemata, name);
      },
      &lists);
}

void collect_names(NameLists& lists) {
  // Blocks that is_initial_deffacts recognises are left out of the saved names.
  for (DEFFACTS_BLOCK* b = deffacts_list; b != nullptr; b = b->next)
    if (!is_initial_deffacts(b)) lists.facts_groups = insert_sorted(lists.facts_groups, b->name);

  collect_schemata(lists);

  // The collected cells hold variable records, while the save needs names. New cells are made for
  // the names, and the collected ones are freed afterwards.
  LIST_CELL* globals = collect_global_variables(0);
  LIST_CELL** tail = &lists.global_variables;
  for (LIST_CELL* c = globals; c != nullptr; c = c->next) {
    *tail = make_list_cell(as_global_var(c->value)->name, nullptr);
    // Appending at the tail keeps the order in which the variables were collected. save_state
    // leaves this list out of its sorting, so that order reaches the output.
    tail = &(*tail)->next;
  }
  free_list_cells(globals);

  if (external_data_services.walk_specifications != nullptr)
    external_data_services.walk_specifications(
        [](EXTERNAL_DATA_SPEC* s, void* context) {
          NameLists& l = *static_cast<NameLists*>(context);
          l.external_data = insert_sorted(l.external_data, external_data_services.specification_name(s));
          return int32_t{1};
        },
        &lists);

  if (FUNCTION_HASH_TABLE != nullptr)
    for (int i = 0; i < kFunctionBuckets; ++i)
      for (FCALL* f = FUNCTION_HASH_TABLE[i]; f != nullptr; f = next_in_bucket(f))
        if ((f->flags & kFnKel) != 0 && f->name != nullptr)
          lists.kel_functions = insert_sorted(lists.kel_functions, f->name);

  // A rule with several disjuncts has a record for each. Taking only disjunct 1 lists its name
  // once: a rule with 3 disjuncts gives one entry.
  for (RULESET* set = rulesets; set != nullptr; set = set->next)
    for (RULEINFO* r = set->first_rule; r != nullptr; r = r->next)
      if (rule_disjunct(r) == 1) lists.rules = insert_sorted(lists.rules, r->name);
}

void section(STREAM* s, const char* heading) { a_printf(s, "\n\n;;; %s\n\n", {heading}); }

}  // namespace

int32_t save_state(LIST_CELL* facts_groups_list, LIST_CELL* slot_schemata_list, LIST_CELL* other_schemata_list,
                   LIST_CELL* global_variables_list, LIST_CELL* external_data_list,
                   LIST_CELL* kel_functions_list, LIST_CELL* rules_list, STREAM* s) {
  ReadableFloats readable;  // the file is read back by LOAD
  // Owned from here on: each list goes back once written, or on the way
  // out of an error.
  ListOwner facts_groups{facts_groups_list}, slot_schemata{slot_schemata_list},
      other_schemata{other_schemata_list}, global_variables{global_variables_list},
      external_data{external_data_list}, kel_functions{kel_functions_list}, rules{rules_list};
  // The global variables are missing from this list on purpose of order: they are written as
  // passed in, while the other six lists are sorted by symbol.
  for (ListOwner* owner : {&facts_groups, &slot_schemata, &other_schemata, &external_data, &kel_functions, &rules})
    owner->list = sort_list(owner->list, symbol_less_than_p);
  kel_object out = stream_value(s);
  // Setting the pointer to null after freeing keeps the owner's destructor from freeing the same
  // cells again.
  auto done = [](ListOwner& owner) {
    free_list_cells(owner.list);
    owner.list = nullptr;
  };

  char* calendar = date_time_string();
  a_printf(s, ";;; TELVOR source last updated %s\n\n", {calendar});
  // The text belongs to the caller of date_time_string and is returned with the size computed from
  // kDateTimeChars.
  mem_free(calendar, units_for(kDateTimeChars));

  a_printf(s, ";;; Forward references for DEFGLOBAL constructs:\n\n");
  // Each variable is first declared unbound, such as (DEFGLOBAL ?X = *UNBOUND*). The list is kept,
  // because the DEFGLOBAL section goes through it again.
  for (LIST_CELL* c = global_variables.list; c != nullptr; c = c->next)
    a_printf(s, "(DEFGLOBAL ?%A = *UNBOUND*)\n", {c->value});

  a_printf(s, "\n\n;;; Forward references for DEF-KEL-FUN constructs:\n\n");
  for (LIST_CELL* c = kel_functions.list; c != nullptr; c = c->next) {
    // The record is needed for the parameter list. A name without a function ends the save with an
    // internal error.
    FCALL* f = find_function(c->value);
    if (f == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: SAVE-STATE found illegal function.");
    // Writes a header without a body: a function F with parameters X and Y becomes (DEF-KEL-FUN F
    // ( ?X ?Y)). An unnamed parameter is written as ?NIL, so the number of parameters is kept.
    a_printf(s, "(DEF-KEL-FUN %A (", {c->value});
    for (ARG_SPEC* a = f->parameters; a != nullptr; a = a->next)
      a_printf(s, " ?%A", {a->name != nullptr ? a->name : NIL_SYMBOL});
    a_printf(s, "))\n");
  }

  section(s, "SLOT SCHEMATA");
  // Both schema lists share one loop; the second heading is written when the loop reaches the
  // second owner. Without a printer the headings still appear and the lists are still freed.
  for (ListOwner* owner : {&slot_schemata, &other_schemata}) {
    if (owner == &other_schemata) section(s, "OTHER SCHEMATA");
    for (LIST_CELL* c = owner->list; c != nullptr; c = c->next) {
      if (schema_services.print_reset_definition == nullptr) continue;
      schema_services.print_reset_definition(c->value, s);
      a_terpri(out);
    }
    done(*owner);
  }

  if (external_data_configured_p()) {
    section(s, "DEF-EXTERNAL-DATA");
    if (save_services.print_external_data != nullptr)
      for (LIST_CELL* c = external_data.list; c != nullptr; c = c->next) save_services.print_external_data(c->value, s);
  }
  // Stands outside the condition, so the list is freed even when external data is not configured
  // and no section is written.
  done(external_data);

  // Each construct of a section by its pretty printer, each followed by a
  // line end; the list goes back once the section is written.
  auto write_section = [&](const char* heading, ListOwner& owner, auto print) {
    section(s, heading);
    for (LIST_CELL* c = owner.list; c != nullptr; c = c->next) {
      print(c->value);
      a_terpri(out);
    }
    done(owner);
  };
  write_section("DEF-KEL-FUN", kel_functions, [&](kel_object name) { a_ppfun(name, out); });
  write_section("DEFGLOBAL", global_variables, [&](kel_object name) { a_ppdefglobal(name, out); });
  write_section("DEFFACTS", facts_groups, [&](kel_object name) { ppdeffacts(name, out); });
  write_section("RULES", rules, [&](kel_object name) {
    // A rule that cannot be printed does not stop the save. Two comment lines naming it are
    // written in its place, and the next rule follows.
    if (!pprule(name, out)) {
      a_printf(s, ";;; CAUTION: Rule %A does not have a print representation,\n", {name});
      a_printf(s, ";;; probably because CONSERVE-MEM has been on.\n");
    }
  });
  return 1;
}

bool a_save_reset_state(kel_object output) {
  OutputArgument target(output);
  STREAM* stream = target.checked_stream("Not a proper output argument (stream or string).");
  // Nothing has been collected yet, so a refused output argument returns false with no lists to
  // free.
  if (stream == nullptr) return false;
  NameLists lists;
  collect_names(lists);
  // save_state owns the lists from here on.
  auto take = [](LIST_CELL*& list) {
    // Empties the member while passing its list on, so the NameLists destructor finds nothing left
    // to free for it.
    LIST_CELL* taken = list;
    list = nullptr;
    return taken;
  };
  save_state(take(lists.facts_groups), take(lists.slot_schemata), take(lists.other_schemata),
             take(lists.global_variables), take(lists.external_data), take(lists.kel_functions), take(lists.rules),
             stream);
  return true;
}

HostCell host_a_save_reset_state(const HostCell* args, int32_t count) {
  return cell_of_bool(a_save_reset_state(count > 0 ? value_of_cell(args[0]) : nullptr));
}

const BUILTIN_DEF save_reset_state_builtin = {"SAVE-RESET-STATE", "a_save_reset_state", ":BOOLEAN", ":MSC", "", "",
                                              host_a_save_reset_state, "OUTPUT-STREAM 101100a ",
                                              kFnUserInterface | kFnBrowse};

// Stores the address of the static definition, which lasts as long as the program, so installing
// it again only repeats the assignment.
void install_state_saver() { user_command_rows.save_reset_state = &save_reset_state_builtin; }
