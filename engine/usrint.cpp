// The user commands: the listings, the pretty printers, ARGLIST,
// DOCUMENTATION, HELP and their kin.
#include "engine/usrint.h"

#include "core/ex.h"
#include "core/globvar.h"
#include "core/init.h"
#include "core/io.h"
#include "core/iodv.h"
#include "core/kelobjut.h"
#include "core/nodep.h"
#include "core/noedit.h"
#include "core/parsefun.h"
#include "core/print.h"
#include "core/sysdata.h"
#include "engine/db.h"
#include "engine/deffacts.h"
#include "engine/fpat.h"
#include "engine/global.h"
#include "engine/install.h"
#include "engine/pm.h"
#include "engine/ruledel.h"
#include "engine/run.h"
#include "engine/schemaseam.h"
#include "engine/uidebug.h"

// CONSERVE-MEM's switch: off at the first start, kept by CLEAR.
int32_t conserve_memory = 0;

// Rows supplied from elsewhere. register_usrint_functions puts them between its own rows and skips
// those that are null, so they must be filled in before it runs.
UserCommandRows user_command_rows;

namespace {

bool is_nil(kel_object v) { return v == nullptr || v == NIL_SYMBOL; }
bool is_symbol(kel_object v) { return v != nullptr && kel_type(v) == KT_SYMBOL; }
bool is_string(kel_object v) { return v != nullptr && kel_type(v) == KT_STRING; }
// Gives %s a C string in each case: a null, or a value that is neither symbol nor string, prints
// as nothing.
const char* text_of(kel_object v) { return v != nullptr && (is_symbol(v) || is_string(v)) ? v->u.text : ""; }

// The output stream of a command: null (standard output) for NIL, T or a
// value that is no stream.
STREAM* output_of(kel_object stream) { return resolve_stream(stream, debug_io()); }

// The counts PRINTF shows with %d are 16-bit.
int count16(int64_t n) { return static_cast<int16_t>(static_cast<uint16_t>(n)); }

// A function named by a SYMBOL: the function itself, else the init function
// of an iterator of that name.
FCALL* resolve_function(kel_object name) {
  // The function table is asked first, so a function hides an iterator of the same name. The
  // iterator's init_function may be the function object itself or a symbol that names it, and both
  // forms are followed.
  if (FCALL* f = find_function(name)) return f;
  if (ITERATOR_DEF* it = find_iterator(name)) {
    if (FCALL* f = as_fcall(it->init_function)) return f;
    if (is_symbol(it->init_function)) return find_function(it->init_function);
  }
  return nullptr;
}


// A missing argument comes back as null, not NIL, so that a command can tell an omitted argument
// from an explicit NIL. FUNCTIONS, for one, takes null as its user-defined default.
kel_object arg(const HostCell* args, int32_t count, int32_t i) {
  return i < count ? value_of_cell(args[i]) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- print forms

void print_fact(kel_object item, STREAM* s) {
  // A symbol stands for a schema and is printed by name; a value that is neither symbol nor fact
  // prints nothing. A fact's number is padded to five places so that the propositions line up. The
  // newline is left to the caller.
  if (is_symbol(item)) {
    a_printf(s, "Schema %s", {item->u.text});
    return;
  }
  if (!is_fact(item)) return;
  FACT* f = object_fact(item);
  a_printf(s, "f-%-5ld ", {static_cast<long>(fact_number(f))});
  kel_object p = f->proposition;
  if (p != nullptr) print_sequence(s, seq_elements(p), seq_count(p), 1);
}

void print_part_match_bindings(LEFT_PART_MATCH* m, STREAM* s) {
  if (m == nullptr || m->join == nullptr) return;
  // The join's depth gives the number of bindings to show, one for each pattern before the join.
  // With depth 3, facts 4 and 9 and no binding in the second place, the output is "f-4 N f-9 ".
  RHS_BIND** b = lpm_bindings(m);
  for (int i = 0; i < join_depth(m->join); ++i) {
    if (b[i] == nullptr) {
      a_printf(s, "N ");
      continue;
    }
    // The first value of a binding is the matched item. N marks a null binding only; a binding
    // without values prints nothing.
    kel_object v = b[i]->count > 0 ? rhs_values(b[i])[0] : nullptr;
    if (is_fact(v))
      a_printf(s, "f-%ld ", {static_cast<long>(fact_number(object_fact(v)))});
    else if (is_symbol(v))
      a_printf(s, "Schema %s ", {v->u.text});
  }
}

// Callers lean on both the leading space and the newline: the agenda and trace lines print their
// own part and leave the line open. A null match still gives the space and the newline.
void print_part_match(LEFT_PART_MATCH* m, STREAM* s) {
  a_printf(s, " ");
  print_part_match_bindings(m, s);
  a_printf(s, "\n");
}

// The warning needs warn to be exactly 1 and quiet to be 0. With other values a missing block
// shows in the null result alone.
DEFFACTS_BLOCK* find_deffacts(kel_object name, int32_t warn, int32_t quiet) {
  DEFFACTS_BLOCK* block = deffacts_block_named(name);
  if (block == nullptr && warn == 1 && quiet == 0) a_warning("Unable to find deffact %s", {text_of(name)});
  return block;
}

void print_deffacts(DEFFACTS_BLOCK* block, STREAM* s) {
  a_printf(s, "(DEFFACTS %s \n", {text_of(block->name)});
  // The documentation is written as the reader reads it back: quotes and
  // backslashes inside it escaped.
  if (is_string(block->documentation)) a_printf(s, "    %A \n", {block->documentation});
  // The newline goes between facts only, so the closing parenthesis directly follows the last one.
  for (LIST_CELL* c = block->facts; c != nullptr; c = c->next) {
    a_printf(s, "  %A", {c->value});
    if (c->next != nullptr) a_printf(s, "\n");
  }
  a_printf(s, ")\n");
}

// The comparison that walk_facts hands to sort_list. The result is 1 when a has the lower fact
// number: 3 against 7 gives 1, 7 against 3 gives -1. Comparing instead of subtracting rules out
// overflow.
int fact_greater_than_p(const kel_object* a, const kel_object* b) {
  if (a == nullptr || b == nullptr || !is_fact(*a) || !is_fact(*b)) {
    a_error(INTERNAL_ERROR_SYMBOL, "Internal Error: FACT_GREATER_THAN_P received bad fact.");
  }
  int32_t na = fact_number(object_fact(*a));
  int32_t nb = fact_number(object_fact(*b));
  if (na < nb) return 1;
  if (na > nb) return -1;
  return 0;
}

// A fact answers through its logical_support, and an integer through the fact with that number; a
// number without a fact gives 0, not an error. slot and value matter for schemas only.
int32_t logically_dependent_p(kel_object object, kel_object slot, kel_object value) {
  if (is_fact(object)) return object_fact(object)->logical_support != nullptr ? 1 : 0;
  if (object != nullptr && kel_type(object) == KT_INTEGER) {
    FACT* f = find_fact_by_number(object->u.i);
    return f != nullptr && f->logical_support != nullptr ? 1 : 0;
  }
  if (is_symbol(object)) {
    // Until the schema system supplies this service, a symbol counts as not dependent.
    if (schema_services.logically_dependent_p == nullptr) return 0;
    return schema_services.logically_dependent_p(object, slot, value);
  }
  a_error(DEFAULT_ERROR_SYMBOL, "Improper arguments for LOGICALLY-DEPENDENT-P.");
}

// A fact is reduced to its proposition, and a bare sequence is used as one. The blocks are
// searched in list order and the first that holds it wins, so a proposition listed in two blocks
// is credited to the one nearer the head of deffacts_list. When no block holds it the result is
// NIL, without a warning.
kel_object originating_deffacts(kel_object item) {
  kel_object proposition = nullptr;
  if (is_fact(item))
    proposition = object_fact(item)->proposition;
  else if (item != nullptr && kel_type(item) == KT_SEQUENCE)
    proposition = item;
  else {
    a_warning("Improper argument for ORIGINATING-DEFFACTS. Must be a sequence or a fact.");
    return NIL_SYMBOL;
  }
  for (DEFFACTS_BLOCK* b = deffacts_list; b != nullptr; b = b->next)
    if (list_member(b->facts, proposition)) return b->name;
  return NIL_SYMBOL;
}

// ---------------------------------------------------------------- features

bool a_featurep(kel_object object) { return is_symbol(object) && list_member(feature_list, object); }

// A null is passed over in silence; a value of another type gets the warning and leaves the list
// as it was.
void a_add_feature(kel_object feature) {
  if (is_symbol(feature))
    add_feature(feature);
  else if (feature != nullptr)
    a_warning("%A is not a symbol and thus not a legal feature.", {feature});
}

bool a_remove_feature(kel_object feature) {
  if (is_symbol(feature)) {
    // Tested first so that the result tells whether there was anything to remove.
    if (!list_member(feature_list, feature)) return false;
    // The removed cell may be the head of the list, so feature_list must take the list that comes
    // back.
    feature_list = remove_list_value(feature_list, feature);
    return true;
  }
  if (feature != nullptr) a_warning("%A is not a symbol and thus not a legal feature.", {feature});
  return false;
}

void a_features(kel_object stream) {
  STREAM* s = output_of(stream);
  a_printf(s, "Features Supported: \n");
  for (LIST_CELL* c = feature_list; c != nullptr; c = c->next) a_printf(s, "  %s \n", {text_of(c->value)});
}

// ---------------------------------------------------------------- switches and removers

void set_dump_file(kel_object file, kel_object function) {
  // The two names go together: two strings set them, two absent values pass nulls on, and a mix is
  // an error raised before set_glue_file_names is called.
  if (is_string(file) && is_string(function))
    set_glue_file_names(file->u.text, function->u.text);
  else if (is_nil(file) && is_nil(function))
    set_glue_file_names(nullptr, nullptr);
  else
    a_error(DEFAULT_ERROR_SYMBOL,
            "Invalid kel_object passed to set_def_user_fun_file.  Expected a string or nil.");
}

bool a_undeffacts(kel_object name) {
  // An unknown name gives false without a warning from here, and undefine_deffacts is called only
  // for a block that exists.
  if (!is_symbol(name) || deffacts_block_named(name) == nullptr) return false;
  return undefine_deffacts(name);
}

// Returns the old setting so that a caller can restore it: switching on from off gives false. The
// pretty printers do not consult this switch; they look at whether a print text was kept.
bool a_set_conserve_mem(bool flag) {
  bool previous = conserve_memory != 0;
  conserve_memory = flag ? 1 : 0;
  return previous;
}

bool a_get_conserve_mem() { return conserve_memory != 0; }

// ---------------------------------------------------------------- listings

void a_rulesets(kel_object stream) {
  STREAM* s = output_of(stream);
  long n = 0;
  for (RULESET* r = rulesets; r != nullptr; r = r->next, ++n) a_printf(s, "%s\n", {text_of(r->name)});
  if (n == 1)
    a_printf(s, "For a total of 1 ruleset.\n");
  else
    a_printf(s, "For a total of %ld rulesets.\n", {n});
}

void a_rules(kel_object ruleset, kel_object stream) {
  // NIL is a symbol and passes, meaning the current rule set. A null does not pass, so a C++
  // caller must give NIL to get that default.
  if (!is_symbol(ruleset)) {
    a_warning("RULES requires a symbol as the rule set name.");
    return;
  }
  STREAM* s = output_of(stream);
  bool all = ruleset == KW_ALL;
  kel_object wanted = ruleset == NIL_SYMBOL ? (current_ruleset ? current_ruleset->name : nullptr) : ruleset;
  // When DEFAULT is the only rule set its heading is left out. As soon as there is a second set,
  // each listed set gets its heading.
  bool lone_default = rulesets != nullptr && rulesets->next == nullptr && rulesets->name == DEFAULT_RULESET_SYMBOL;
  long sets = 0;
  bool found = false;
  for (RULESET* set = rulesets; set != nullptr; set = set->next) {
    if (!all && set->name != wanted) continue;
    found = true;
    ++sets;
    if (!lone_default) a_printf(s, "Rule Set %s:\n", {text_of(set->name)});
    long rules = 0;
    for (RULEINFO* r = set->first_rule; r != nullptr; r = r->next) {
      // There is one RULEINFO for each disjunct. Taking only the first shows and counts a rule
      // with three disjuncts once.
      if (rule_disjunct(r) != 1) continue;
      a_printf(s, "  %s\n", {text_of(r->name)});
      ++rules;
    }
    if (rules == 1)
      a_printf(s, "  For a total of 1 rule.\n\n");
    else
      a_printf(s, "  For a total of %ld rules.\n\n", {rules});
  }
  // For ALL, finding nothing is no error: the total line then reads 0 rule sets.
  if (!all && !found) a_warning("There is no such rule set %s.", {text_of(wanted)});
  if (all) {
    if (sets == 1)
      a_printf(s, "For a total of 1 rule set.\n");
    else
      a_printf(s, "For a total of %ld rule sets.\n", {sets});
  }
}

void a_functions(kel_object option, kel_object stream) {
  STREAM* s = output_of(stream);
  // The two option keywords are looked up by their text on each call. Either may be null if no
  // such symbol exists, hence the null tests in the comparisons below.
  kel_object user = find_symbol(":USER-DEFINED");
  kel_object system = find_symbol(":SYSTEM-DEFINED");
  // Each option switches off the kind it does not ask for. Both stay on for ALL, and also for an
  // option that is warned about, so that call lists both kinds.
  bool want_user = true, want_system = true;
  if (option == nullptr || (option == user && user != nullptr))
    want_system = false;
  else if (option == system && system != nullptr)
    want_user = false;
  else if (option != KW_ALL)
    a_warning("FUNCTIONS doesn't support the option %A.", {option});
  LIST_CELL* names = nullptr;
  for (int i = 0; i < kFunctionBuckets; ++i)
    for (FCALL* f = FUNCTION_HASH_TABLE[i]; f != nullptr; f = next_in_bucket(f)) {
      if ((f->flags & kFnInternal) != 0 || f->name == nullptr) continue;
      bool sys = (f->flags & kFnSystem) != 0;
      // System special forms are left out, while a user function is listed whatever its
      // kFnSpecialForm bit.
      if (sys ? (want_system && (f->flags & kFnSpecialForm) == 0) : want_user) names = make_list_cell(f->name, names);
    }
  // Iterators are kept in a list of their own, not in the function table, and count as
  // system-defined.
  if (want_system)
    for (ITERATOR_DEF* it = iterator_list; it != nullptr; it = it->next) names = make_list_cell(it->name, names);
  // The names were collected in bucket order, so they are sorted before printing.
  names = sort_list(names, kel_object_less_than);
  // Counted in 64 bits but shown through count16: totals up to 32767 print as they are, and 40000
  // would print as -25536.
  int64_t n = 0;
  for (LIST_CELL* c = names; c != nullptr; c = c->next, ++n) a_printf(s, "%s\n", {text_of(c->value)});
  free_list_cells(names);
  if (n == 1)
    a_printf(s, "For a total of 1 function.\n");
  else
    a_printf(s, "For a total of %d functions.\n", {count16(n)});
}

void a_list_deffacts(kel_object stream) {
  STREAM* s = output_of(stream);
  int64_t n = 0;
  for (DEFFACTS_BLOCK* b = deffacts_list; b != nullptr; b = b->next) {
    // The initial block is neither shown nor counted, so the total can be 0 while deffacts_list is
    // not empty.
    if (is_initial_deffacts(b)) continue;
    a_printf(s, "%s\n", {text_of(b->name)});
    ++n;
  }
  a_printf(s, "For a total of %d deffacts.\n", {count16(n)});
}

void a_agenda(kel_object stream) {
  STREAM* s = output_of(stream);
  int64_t n = 0;
  for (ACTIVATION* a = agenda; a != nullptr; a = a->next) {
    // Activations of a disabled rule set are skipped before the count, so the total agrees with
    // the lines shown.
    if (a->rule == nullptr || a->rule->ruleset == nullptr || (a->rule->ruleset->flags & kRulesetEnabled) == 0)
      continue;
    a_printf(s, "%-6ld %s ", {static_cast<long>(a->salience), text_of(a->rule->name)});
    print_part_match(a->match, s);
    ++n;
  }
  if (n == 1)
    a_printf(s, "For a total of 1 activation.\n");
  else
    a_printf(s, "For a total of %d activations.\n", {count16(n)});
}

// Gathers the facts into a list and sorts it by fact number before the first callback. The walk
// therefore does not follow hash chains that a callback could change by asserting facts, and facts
// added meanwhile are not visited.
int32_t walk_facts(int32_t (*callback)(kel_object fact, intptr_t argument), intptr_t argument) {
  LIST_CELL* facts = nullptr;
  if (FACT_HASH_TABLE != nullptr)
    for (int i = 0; i < kFactBuckets; ++i)
      for (FACT* f = FACT_HASH_TABLE[i]; f != nullptr; f = fact_next(f)) facts = make_list_cell(fact_object(f), facts);
  facts = sort_list(facts, fact_greater_than_p);
  // A callback result of 0 ends the walk. The loop is left with break, not return, so that the
  // list cells are still freed; the result is 1 either way.
  for (LIST_CELL* c = facts; c != nullptr; c = c->next)
    if (callback(c->value, argument) == 0) break;
  free_list_cells(facts);
  return 1;
}

void a_facts(kel_object stream) {
  // walk_facts takes a plain function pointer, so the lambda cannot capture anything. The stream
  // and the count reach it as the address of this local, which lives until the walk is over.
  struct Listing {
    STREAM* s;
    long n;
  } listing{output_of(stream), 0};
  walk_facts(
      [](kel_object fact, intptr_t argument) -> int32_t {
        auto* l = reinterpret_cast<Listing*>(argument);
        print_fact(fact, l->s);
        a_printf(l->s, "\n");
        ++l->n;
        return 1;
      },
      reinterpret_cast<intptr_t>(&listing));
  if (listing.n == 1)
    a_printf(listing.s, "For a total of 1 fact.\n");
  else
    a_printf(listing.s, "For a total of %ld facts.\n", {listing.n});
}

// ---------------------------------------------------------------- pretty printers

bool pprule(kel_object name, kel_object stream) {
  // Only disjunct 1 is asked for the kept text; the others are not looked at.
  RULEINFO* rule = find_rule(name, 1, 1);
  if (rule == nullptr) return false;
  // The text is kept from the definition, so switching CONSERVE-MEM off afterwards does not bring
  // it back.
  if (rule->print_representation == nullptr) {
    a_warning("DEFRULE %a has no print representation because CONSERVE-MEM was on.", {name});
    return false;
  }
  a_printf(output_of(stream), "%s\n", {rule->print_representation});
  return true;
}

bool a_ppdefglobal(kel_object name, kel_object stream) {
  // A value that is not a symbol and an unknown name end the same way, in false without a warning
  // printed here.
  GLOBAL_VAR* g = is_symbol(name) ? find_global_var(name) : nullptr;
  if (g == nullptr) return false;
  if (g->print_representation == nullptr) {
    a_warning("DEFGLOBAL %A has no print representation because CONSERVE-MEM was on.", {name});
    return false;
  }
  a_printf(output_of(stream), "%s\n", {g->print_representation});
  return true;
}

bool ppdeffacts(kel_object name, kel_object stream) {
  // find_deffacts prints the warning for an unknown name. Unlike a rule or a global, the block is
  // printed from its facts and not from kept text, so CONSERVE-MEM plays no part.
  DEFFACTS_BLOCK* block = find_deffacts(name, 1, 0);
  if (block == nullptr) return false;
  ReadableFloats readable;  // the facts are printed as source
  print_deffacts(block, output_of(stream));
  return true;
}

bool a_ppfun(kel_object function, kel_object stream) {
  // Takes a symbol or a function object. Through resolve_function the symbol may also name an
  // iterator.
  FCALL* f = nullptr;
  if (is_symbol(function)) {
    f = resolve_function(function);
    if (f == nullptr) {
      a_warning("PPFUN cannot output the unknown function %a.", {function});
      return false;
    }
  } else if ((f = as_fcall(function)) == nullptr) {
    a_warning("PPFUN expects a symbol or a function object, not %A.", {function});
    return false;
  }
  // Taken from the function and not from the argument: given the name of an iterator, the output
  // shows the name of its init function.
  kel_object name = f->name;
  if ((f->flags & kFnSpecialForm) != 0) {
    a_warning("PPFUN cannot output the system-defined macro %a.", {name});
    return false;
  }
  STREAM* s = output_of(stream);
  // A DEF-KEL-FUN is printed from its kept text. Without that text a stub with the same name
  // follows the warning, its body saying that the function is not defined, and the result is still
  // true.
  if ((f->flags & kFnKel) != 0) {
    if (f->print_representation != nullptr) {
      a_printf(s, "%s\n", {f->print_representation});
    } else {
      a_warning("DEF-KEL-FUN %a has no print representation because CONSERVE-MEM was on.", {name});
      a_printf(s, "(DEF-KEL-FUN %a () (warning \"Function %a not defined.\"))\n", {name, name});
    }
    return true;
  }
  // For the remaining functions the DEF-USER-FUN form is put together from the fields of the
  // FCALL.
  a_printf(s, "(DEF-USER-FUN %a", {name});
  if (is_string(f->documentation))
    a_printf(s, " %A\n", {f->documentation});
  else
    a_printf(s, "\n");
  a_printf(s, "      :EPNAME %A\n", {f->entry_point != nullptr ? f->entry_point : NIL_SYMBOL});
  // NIL is a symbol too, so it is tested separately. An empty name is also dropped, and :MODULE
  // below follows the same rule.
  if (is_symbol(f->compiler) && !is_nil(f->compiler) && f->compiler->u.text[0] != '\0')
    a_printf(s, "      :COMPILER %A\n", {f->compiler});
  if (is_symbol(f->module) && !is_nil(f->module) && f->module->u.text[0] != '\0')
    a_printf(s, "      :MODULE %A\n", {f->module});
  if ((f->flags & kFnNonAdaDeployable) != 0) a_printf(s, "      :NON-ADA-DEPLOYABLE\n");
  a_printf(s, "      :ARGS (");
  for (ARG_SPEC* a = f->parameters; a != nullptr; a = a->next) {
    // From the second parameter on, each starts a new line, indented to stand under the first.
    if (a != f->parameters) a_printf(s, "\n             ");
    kel_object type = a->type != nullptr ? a->type : NIL_SYMBOL;
    bool required = (a->flags & kArgRequired) != 0;
    bool by_value = (a->flags & kArgValue) != 0;
    // A required parameter passed by value and without a name is written as its bare type. Others
    // get parentheses: an optional :INTEGER named N, with default 5 and passed by value, becomes
    // (N :INTEGER (:OPTIONAL 5) :VALUE).
    if (required && by_value && is_nil(a->name)) {
      a_printf(s, "%A", {type});
      continue;
    }
    a_printf(s, "(");
    if (!is_nil(a->name)) a_printf(s, "%A ", {a->name});
    a_printf(s, "%A", {type});
    // Tested before the optional case, because a :REST parameter without the required bit would
    // otherwise be printed as :OPTIONAL.
    if ((a->flags & kArgRest) != 0)
      a_printf(s, " :REST");
    else if (!required) {
      if (is_nil(a->default_value))
        a_printf(s, " :OPTIONAL");
      else
        a_printf(s, " (:OPTIONAL %A)", {a->default_value});
    }
    // One passing mode is written for each parenthesized parameter; :OBJECT-POINTER is what
    // remains when neither bit is set. The closing parenthesis matches the one opened above.
    if (by_value)
      a_printf(s, " :VALUE)");
    else if ((a->flags & kArgValuePointer) != 0)
      a_printf(s, " :VALUE-POINTER)");
    else
      a_printf(s, " :OBJECT-POINTER)");
  }
  a_printf(s, ")\n");
  a_printf(s, "      :RETURNS %A)\n", {f->result_type != nullptr ? f->result_type : NIL_SYMBOL});
  return true;
}

bool a_arglist(kel_object function, kel_object stream) {
  FCALL* f = nullptr;
  // The kind of argument is checked first, then the stream, and a name is looked up last. f stays
  // null for a symbol until then, which is what the later test relies on. With several bad
  // arguments only the first gets a warning.
  if (!is_symbol(function) && (f = as_fcall(function)) == nullptr) {
    a_warning("Function argument must be a symbol or a function object in ARGLIST.");
    return false;
  }
  STREAM* s = resolve_stream(stream, debug_io());
  // The listings take a null from output_of as the standard output; here a null stream is refused.
  if (s == nullptr) {
    a_warning("Output argument must be a stream in ARGLIST.");
    return false;
  }
  if (f == nullptr) {
    f = resolve_function(function);
    if (f == nullptr) {
      a_warning("There is no function called %s.", {text_of(function)});
      return false;
    }
  }
  a_printf(s, "Function %s has the following arguments:\n", {text_of(f->name)});
  // Optional parameters are counted in the loop, while the number of required ones comes from
  // required_count.
  int64_t optional = 0;
  bool rest = false;
  for (ARG_SPEC* a = f->parameters; a != nullptr; a = a->next) {
    a_printf(s, "   %s  %s", {text_of(a->name), text_of(a->type)});
    if ((a->flags & kArgValuePointer) != 0)
      a_printf(s, "  :VALUE-POINTER");
    else if ((a->flags & kArgSixth) != 0)
      a_printf(s, "  :OBJECT-POINTER");
    if ((a->flags & kArgRequired) != 0) {
      a_printf(s, "\n");
    } else if ((a->flags & kArgRest) != 0) {
      rest = true;
      a_printf(s, "  :REST\n");
    } else {
      ++optional;
      a_printf(s, "  :OPTIONAL");
      // A default is printed as a value only when it is marked as evaluated. Otherwise the
      // placeholder <Form-Default> stands in for it.
      if (a->default_value == nullptr)
        a_printf(s, "\n");
      else if ((a->flags & kArgEvaluated) != 0)
        a_printf(s, " %A\n", {a->default_value});
      else
        a_printf(s, " <Form-Default>\n");
    }
  }
  a_printf(s, "\n");
  // With two required parameters, one optional and a rest parameter the line reads "For a total of
  // 2 required, 1 optional, and :REST arguments."
  a_printf(s, "  For a total of %d required", {count16(f->required_count)});
  if (optional > 0) a_printf(s, ", %d optional", {count16(optional)});
  if (rest) a_printf(s, ", and :REST");
  a_printf(s, " arguments.\n");
  return true;
}

kel_object a_documentation(kel_object object, kel_object doc_type) {
  // Stays null when the item is not found and also when it has no documentation; the last line
  // turns both into NIL.
  kel_object doc = nullptr;
  if (doc_type == nullptr || doc_type == DEFRULE_SYMBOL) {
    if (RULEINFO* r = find_rule(object, 1, 1)) doc = r->documentation;
  } else if (doc_type == DEFFACTS_SYMBOL) {
    if (DEFFACTS_BLOCK* b = find_deffacts(object, 1, 0)) doc = b->documentation;
  } else if (doc_type == DEFSCHEMA_SYMBOL) {
    // A service that is not installed and one that answers 0 are treated alike. The text comes
    // back through &doc.
    if (schema_services.documentation == nullptr || schema_services.documentation(object, &doc) == 0)
      a_warning("No such schema present.");
  } else {
    a_warning("No such documentation type known.");
  }
  return doc != nullptr ? doc : NIL_SYMBOL;
}

void a_help(kel_object stream) {
  STREAM* s = output_of(stream);
  a_printf(s, "\n%s Help Screen.\n", {"TELVOR"});
  a_printf(s, "Consult your reference manual for additional information.\n\n");
  a_printf(s, "(load \"filnam.ext\")  (reset)  (agenda)  (run) or (run n)  (clear)  (exit)\n\n");
  a_printf(s, "(deffacts ...) (list-deffacts) (ppdeffacts name) (undeffacts name)\n");
  a_printf(s, "(assert (fact))  (facts)  (query (pattern))  (retract (find-fact n))\n\n");
  a_printf(s, "(defrule ...) (rules) (pprule rule-name) (undefrule rule-name)\n");
  a_printf(s, "(break rule rule-name) (unbreak rule rule-name) (matches rule-name)\n\n");
  a_printf(s, "(trace facts | rules | activations | all [name])  (untrace all)\n");
  a_printf(s, "(status all | trace | justifications | memory | break)\n");
  a_printf(s, "(set-record-justifications t | nil) (justifications ...) (justifies ...)\n\n");
  a_printf(s, "(set-conserve-mem T | NIL)  (print-memory-usage)\n");
  a_printf(s, "(set-limit-default n)  (get-limit-default)\n");
  a_printf(s, "(set-salience-threshold n)  (get-salience-threshold)\n\n");
  a_printf(s, "(dribble \"filenam.ext\") or (dribble)\n");
}

// ---------------------------------------------------------------- host functions

namespace {

HostCell h_rules(const HostCell* args, int32_t count) {
  // RULES has a wrapper of its own because a_rules refuses a null rule set: a missing first
  // argument must arrive as NIL, while a missing stream stays null.
  a_rules(count > 0 ? value_of_cell(args[0]) : NIL_SYMBOL, arg(args, count, 1));
  return 0;
}
HostCell h_set_conserve_mem(const HostCell* args, int32_t count) {
  // Without an argument the switch is turned off.
  return cell_of_bool(a_set_conserve_mem(count > 0 && bool_of_cell(args[0])));
}
HostCell h_get_conserve_mem(const HostCell*, int32_t) { return cell_of_bool(a_get_conserve_mem()); }

constexpr uint16_t U = kFnUserInterface;
constexpr uint16_t P = kFnParser;
constexpr uint16_t B = kFnBrowse;
constexpr const char* kStreamSpec = "OUTPUT-STREAM 001100a ?*DEBUG-IO* ";

// Fills in the fields that are the same in each row built with it. An expression such as P | B is
// computed as int, so the cast brings it back to 16 bits.
#define ROW(name, entry, result, fn, spec, flags) \
  BUILTIN_DEF { name, entry, result, ":MSC", "", "", fn, spec, static_cast<uint16_t>(flags) }

// Rows stand alone or in arrays according to the order of registration: an array is a run with no
// foreign row in between. A new command goes where that order wants it.
const BUILTIN_DEF set_dump_file_row =
    ROW("SET-DUMP-FILE", "set_dump_file", ":VOID", host_call<set_dump_file>, "FILE 001100a NIL FUNCTION 001100a NIL ", P);
const BUILTIN_DEF feature_rows[] = {
    ROW("FEATUREP", "a_featurep", ":BOOLEAN", host_call<a_featurep>, "OBJECT 101100a ", P | B),
    ROW("ADD-FEATURE", "a_add_feature", ":VOID", host_call<a_add_feature>, "FEATURE 101100a ", P),
    ROW("REMOVE-FEATURE", "a_remove_feature", ":BOOLEAN", host_call<a_remove_feature>, "FEATURE 101100a ", P),
    ROW("FEATURES", "a_features", ":VOID", host_call<a_features>, kStreamSpec, P | B),
    ROW("FACTS", "a_facts", ":VOID", host_call<a_facts>, kStreamSpec, U | B),
    ROW("LIST-DEFFACTS", "a_list_deffacts", ":VOID", host_call<a_list_deffacts>, kStreamSpec, U | B),
    ROW("PPDEFFACTS", "ppdeffacts", ":BOOLEAN", host_call<ppdeffacts>,
        "DEFFACTS-NAME 101100a OUTPUT-STREAM 001100a ?*DEBUG-IO* ", U | B),
    ROW("RULES", "a_rules", ":VOID", h_rules, "RULESET 001100a NIL OUTPUT-STREAM 001100a ?*DEBUG-IO* ", U | B),
    ROW("RULESETS", "a_rulesets", ":VOID", host_call<a_rulesets>, kStreamSpec, U | B),
    ROW("FUNCTIONS", "a_functions", ":VOID", host_call<a_functions>,
        "OPTION 001100a :USER-DEFINED OUTPUT-STREAM 001100a ?*DEBUG-IO* ", U | B),
    ROW("PPRULE", "pprule", ":BOOLEAN", host_call<pprule>, "RULE-NAME 101100a OUTPUT-STREAM 001100a ?*DEBUG-IO* ", U | B),
    ROW("PPDEFGLOBAL", "a_ppdefglobal", ":BOOLEAN", host_call<a_ppdefglobal>,
        "GLOBAL-VAR-NAME 101100a OUTPUT-STREAM 001100a ?*DEBUG-IO* ", U | B),
    ROW("PPFUN", "a_ppfun", ":BOOLEAN", host_call<a_ppfun>, "FUNCTION 101100a OUTPUT-STREAM 001100a ?*DEBUG-IO* ", U | B),
};
const BUILTIN_DEF help_rows[] = {
    ROW("DOCUMENTATION", "a_documentation", ":KEL-OBJECT", host_call<a_documentation>,
        "OBJECT 101100a DOC-TYPE 001100a DEFRULE ", U | B),
    ROW("HELP", "a_help", ":VOID", host_call<a_help>, kStreamSpec, U | B),
    ROW("ARGLIST", "a_arglist", ":BOOLEAN", host_call<a_arglist>, "FUNCTION 101100a OUTPUT-STREAM 001100a ?*DEBUG-IO* ",
        U | B),
    ROW("AGENDA", "a_agenda", ":VOID", host_call<a_agenda>, kStreamSpec, U | B),
};
// The registry's DEFITERATOR, with the table's flags (:PARSER, :INTERNAL).
const BUILTIN_DEF defiterator_row = ROW("DEFITERATOR", "defiterator", ":VOID", host_defiterator,
                                        "ITERATOR-NAME 101100y INIT-FUNCTION-NAME 101100y "
                                        "INCREMENT-FUNCTION-NAME 101100y END-FUNCTION-NAME 101100y ",
                                        P | kFnInternal);
const BUILTIN_DEF undeffacts_row =
    ROW("UNDEFFACTS", "a_undeffacts", ":BOOLEAN", host_call<a_undeffacts>, "DEFFACTS-NAME 101100a ", P);
const BUILTIN_DEF conserve_rows[] = {
    ROW("SET-CONSERVE-MEM", "a_set_conserve_mem", ":BOOLEAN", h_set_conserve_mem, "SWITCH 101100b ", P),
    ROW("GET-CONSERVE-MEM", "a_get_conserve_mem", ":BOOLEAN", h_get_conserve_mem, "", P),
};
#undef ROW

void register_row(const BUILTIN_DEF* row) {
  // Null is accepted because the members of user_command_rows may not have been supplied.
  if (row != nullptr) register_builtins(row, 1);
}

}  // namespace

void register_usrint_functions() {
  // The calls give the order of the user-command table, in which the rows of this file, those of
  // uidebug.cpp and the supplied ones alternate. Moving a call moves its commands within that
  // order.
  register_load_function();
  register_row(user_command_rows.reset);
  register_row(&set_dump_file_row);
  register_builtins(feature_rows);
  register_row(user_command_rows.save_reset_state);
  register_row(&set_generate_options_builtin);
  register_row(&generate_builtin);
  register_row(&defiterator_row);
  register_builtins(help_rows);
  register_row(&trace_builtin);
  register_row(&untrace_builtin);
  register_row(&status_builtin);
  register_row(&break_builtin);
  register_row(&unbreak_builtin);
  register_row(&undefrule_builtin);
  register_row(&undeffacts_row);
  register_row(&undefglobal_builtin);
  register_row(&edit_builtin);
  register_row(&emacs_builtin);
  register_row(&matches_builtin);
  register_builtins(conserve_rows);
  register_row(user_command_rows.system_synopsis);
}

// Only stores the pointer. user_command_rows is read when the function runs, so its rows can still
// be filled in between this call and that one.
void install_user_commands() { engine_services.register_usrint_functions = register_usrint_functions; }
