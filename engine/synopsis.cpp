// SYSTEM-SYNOPSIS (see engine/synopsis.h).
#include "engine/synopsis.h"

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "core/ex.h"
#include "core/globvar.h"
#include "core/init.h"
#include "core/io.h"
#include "core/kelobjut.h"
#include "core/mem.h"
#include "core/print.h"
#include "core/sysdata.h"
#include "engine/db.h"
#include "engine/deffacts.h"
#include "engine/extdataseam.h"
#include "engine/fpat.h"
#include "engine/install.h"
#include "engine/just.h"
#include "engine/pm.h"
#include "engine/run.h"
#include "engine/schemaseam.h"
#include "engine/usrint.h"

// Writes the system synopsis: one walk over the engine's tables and networks, with each section's
// counts gathered and then printed. a_system_synopsis turns the argument into a stream and hands
// it to write_report, which does the counting itself. The rule walk also collects the joins that
// have a right input, and the partial-match section needs that list, so the sections cannot be
// reordered freely. Match counts are kept in one JOIN_STATS record per join, found through
// join_stats_entry, then moved to a list, sorted by compare_join_importance and printed.
// install_system_synopsis hooks the command into the user-command rows and into re-initialisation.
SynopsisServices synopsis_services;

namespace {

// 100 x part / whole, truncated toward zero; 0 for an empty whole.
int32_t percent(int32_t part, int32_t whole) {
  // Callers print a percentage even for an empty table, so the zero whole is answered here. The
  // product is formed in 64 bits because 30,000,000 x 100 already exceeds a 32-bit integer. 2 of 3
  // gives 66, not 67.
  if (whole == 0) return 0;
  return static_cast<int32_t>(static_cast<int64_t>(part) * 100 / whole);
}
// Has no check for a zero whole, unlike percent: each caller tests the divisor first and leaves
// the line out when it is 0.
double ratio(int32_t part, int32_t whole) { return static_cast<double>(part) / static_cast<double>(whole); }
// The %ld directives of a_printf take a long, so every 32-bit count passes through here on its way
// into an argument list.
long l(int32_t v) { return static_cast<long>(v); }
// A 32-bit count of a 64-bit quantity (counts wrap as 32-bit integers).
int32_t count32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Unsigned, so that a large product wraps modulo 2^32 instead of being undefined signed overflow.
// A join with matches on one side only has importance 0.
uint32_t importance(const JOIN_STATS* s) {
  return static_cast<uint32_t>(s->left_matches) * static_cast<uint32_t>(s->right_matches);
}

// The counts of one 401-bucket intern table: cells and permanent cells.
struct TableCount {
  int32_t cells = 0;
  int32_t permanent = 0;
  void bucket(kel_object* table, int i) {
    // A table that does not exist counts as empty, so the report needs no test per table.
    if (table == nullptr) return;
    for (kel_object c = table[i]; c != nullptr; c = c->next) {
      ++cells;
      if (kel_permanent(c)) ++permanent;
    }
  }
};

// The join statistics table and the records hanging from it, given back
// on every way out of the report.
struct JoinStatsTable {
  // A record hangs either from a bucket in heads or from a cell of list. The destructor deletes
  // the records of both, so a record must leave one before the other is released.
  JOIN_STATS** heads = nullptr;
  LIST_CELL* list = nullptr;
  JoinStatsTable() {
    heads = static_cast<JOIN_STATS**>(mem_alloc(kJoinStatsBuckets));
    // The memory is cleared by hand, since join_stats_entry and the destructor both follow each
    // head until null.
    for (int i = 0; i < kJoinStatsBuckets; ++i) heads[i] = nullptr;
  }
  ~JoinStatsTable() {
    if (heads != nullptr) {
      for (int i = 0; i < kJoinStatsBuckets; ++i)
        for (JOIN_STATS* s = heads[i]; s != nullptr;) {
          // The link is read before the record that holds it is deleted.
          JOIN_STATS* next = s->next;
          mem_delete(s);
          s = next;
        }
      mem_free(heads, kJoinStatsBuckets);
    }
    // The cells' values are JOIN_STATS records cast to kel_object. They are deleted through the
    // cells first, because free_list_cells comes after and the cells are the only way to reach
    // them.
    for (LIST_CELL* c = list; c != nullptr; c = c->next) mem_delete(reinterpret_cast<JOIN_STATS*>(c->value));
    free_list_cells(list);
  }
  // A copy would own the same heads and list, and both destructors would free them.
  JoinStatsTable(const JoinStatsTable&) = delete;
  JoinStatsTable& operator=(const JoinStatsTable&) = delete;
};

// The file the report opened, closed on every way out.
void write_report(STREAM* out) {
  // Ends a line that was begun by an a_printf without a newline, when its optional second half
  // does not apply.
  auto terpri = [out] { a_printf(out, "\n"); };
  a_printf(out, "Synopsis of System Characteristics:\n\n");

  // 2. Memory.
  int64_t blocks = 0, total_units = 0, used_units = 0;
  // Read before the join statistics table further down is allocated, so the report's own table is
  // not in these figures.
  mem_statistics(&blocks, &total_units, &used_units);
  a_printf(out, "  Total memory allocated: %ld bytes in %ld %s. %ld bytes in use.\n",
           {l(count32(total_units * static_cast<int64_t>(kUnitBytes))), l(count32(blocks)),
            blocks == 1 ? "block" : "blocks", l(count32(used_units * static_cast<int64_t>(kUnitBytes)))});
  terpri();

  // 3. The 401-bucket tables, one pass.
  TableCount symbols, strings, integers, floats, sequences, pointers;
  int32_t facts = 0, last_fact_number = 0, relation_facts = 0, pattern_instantiations = 0;
  int32_t relations = 0, system_functions = 0, user_functions = 0;
  // One index serves all of these tables because they share the bucket count kInternBuckets. The
  // global variables have their own count, kGlobalBuckets, and so their own loop below.
  for (int i = 0; i < kInternBuckets; ++i) {
    symbols.bucket(SYMBOL_HASH_TABLE, i);
    strings.bucket(STRING_HASH_TABLE, i);
    integers.bucket(INT_HASH_TABLE, i);
    floats.bucket(FLOAT_HASH_TABLE, i);
    sequences.bucket(SEQ_HASH_TABLE, i);
    pointers.bucket(EXTERNAL_POINTER_HASH_TABLE, i);
    if (FACT_HASH_TABLE != nullptr)
      for (FACT* f = FACT_HASH_TABLE[i]; f != nullptr; f = fact_next(f)) {
        ++facts;
        // The highest number among the facts still held, not a count: with only facts 3 and 7
        // left, the report says 2 facts and last number 7. It stays 0 when there are no facts.
        if (fact_number(f) > last_fact_number) last_fact_number = fact_number(f);
        kel_object p = f->proposition;
        // Only a fact whose first element is a symbol enters the facts/relation average. The tests
        // run in this order so that a null proposition, an empty sequence or a null element is
        // never passed to kel_type.
        if (p != nullptr && seq_count(p) > 0 && seq_elements(p)[0] != nullptr &&
            kel_type(seq_elements(p)[0]) == KT_SYMBOL)
          ++relation_facts;
        // These are the fact patterns' instantiations only. The schemata's share is added in the
        // schema section, before the total is printed with the patterns.
        for (RHS_BIND* b = f->instantiations; b != nullptr; b = b->next) ++pattern_instantiations;
      }
    if (RELATION_HASH_TABLE != nullptr)
      for (RELATION* r = RELATION_HASH_TABLE[i]; r != nullptr; r = r->next) ++relations;
    if (FUNCTION_HASH_TABLE != nullptr)
      for (FCALL* f = FUNCTION_HASH_TABLE[i]; f != nullptr; f = next_in_bucket(f)) {
        if (f->flags & kFnSystem)
          ++system_functions;
        else
          ++user_functions;
      }
  }

  // 4. Their lines.
  auto optional_percent = [&](const TableCount& t, const char* kind) {
    // An empty table gets no percentage, only the end of its line. The symbol and integer lines do
    // without this and show 0% when empty.
    if (t.cells > 0)
      a_printf(out, " %ld%% are permanent %s.\n", {l(percent(t.permanent, t.cells)), kind});
    else
      terpri();
  };
  a_printf(out, "  Symbols: %ld. %ld%% are permanent symbols.\n",
           {l(symbols.cells), l(percent(symbols.permanent, symbols.cells))});
  a_printf(out, "  Strings: %ld.", {l(strings.cells)});
  optional_percent(strings, "strings");
  a_printf(out, "  Integers: %ld. %ld%% are permanent integers.\n",
           {l(integers.cells), l(percent(integers.permanent, integers.cells))});
  a_printf(out, "  Floats: %ld.", {l(floats.cells)});
  optional_percent(floats, "floats");
  a_printf(out, "  External Pointers: %ld.\n", {l(pointers.cells)});
  a_printf(out, "  Sequences: %ld.", {l(sequences.cells)});
  optional_percent(sequences, "sequences");
  a_printf(out, "  Facts: %ld. The last fact number is %ld.\n", {l(facts), l(last_fact_number)});
  a_printf(out, "  Relations: %ld.", {l(relations)});
  if (relations > 0)
    a_printf(out, " The average number of facts/relation is %f.\n", {ratio(relation_facts, relations)});
  else
    terpri();
  a_printf(out, "  Functions: %ld system functions, %ld user functions.\n", {l(system_functions), l(user_functions)});

  // 5-10.
  int32_t registered = 0;
  // The scan stops at the high-water mark or the capacity, whichever is lower, and skips null
  // entries, so gaps in the array are not counted.
  if (registered_values != nullptr)
    for (uint32_t i = 0; i < registered_high_water && i < registered_capacity; ++i)
      if (registered_values[i] != nullptr) ++registered;
  a_printf(out, "  Registered kel-objects: %ld.\n", {l(registered)});
  int32_t streams = 0;
  for (STREAM* s = stream_chain; s != nullptr; s = s->next) ++streams;
  a_printf(out, "  Streams: %ld.\n", {l(streams)});
  int32_t globals = 0;
  if (GLOBAL_HASH_TABLE != nullptr)
    for (int i = 0; i < kGlobalBuckets; ++i)
      for (GLOBAL_VAR* g = GLOBAL_HASH_TABLE[i]; g != nullptr; g = next_global_in_bucket(g)) ++globals;
  a_printf(out, "  Global Variables: %ld.\n", {l(globals)});
  int32_t specifications = 0, fields = 0;
  // The visitor ignores the specification and answers 1. The figure printed is the walk's own
  // return value, or 0 when no walk is installed.
  if (external_data_services.walk_specifications != nullptr)
    specifications = external_data_services.walk_specifications([](EXTERNAL_DATA_SPEC*, void*) { return int32_t{1}; },
                                                                nullptr);
  if (external_data_services.field_count != nullptr) fields = external_data_services.field_count();
  a_printf(out, "  DEF-EXTERNAL-DATA constructs: %ld.\n", {l(specifications)});
  a_printf(out, "  DEF-EXTERNAL-DATA fields: %ld.\n", {l(fields)});
  int32_t features = 0;
  for (LIST_CELL* c = feature_list; c != nullptr; c = c->next) ++features;
  a_printf(out, "  Features: %ld.\n", {l(features)});
  // Starts at -1 so that one block of the list is left out of the figure: three blocks print as 2.
  // The count relies on the list holding at least one block.
  int32_t groups = -1;
  for (DEFFACTS_BLOCK* b = deffacts_list; b != nullptr; b = b->next) ++groups;
  a_printf(out, "  DEFFACTS constructs: %ld.\n", {l(groups)});

  // 11. Schemas.
  SchemaSynopsisCounts schemata;
  // With no schema system installed the counts keep their zero defaults, and the tests on
  // other_schemata and slots below suppress the lines that would divide by them.
  if (schema_services.count_schemata != nullptr) schema_services.count_schemata(&schemata);
  pattern_instantiations += schemata.pattern_instantiations;
  const int32_t system_slot_schemata = schemata.system_slot_schemata;
  const int32_t user_slot_schemata = schemata.user_slot_schemata;
  const int32_t other_schemata = schemata.other_schemata;
  const int32_t instance_schemata = schemata.instance_schemata;
  const int32_t slots = schemata.slots, slot_values = schemata.slot_values;
  a_printf(out, "  Schemata: \n");
  a_printf(out, "     %ld system-defined, %ld user-defined slot schemata.\n",
           {l(system_slot_schemata), l(user_slot_schemata)});
  a_printf(out, "     %ld other schemata.", {l(other_schemata)});
  if (other_schemata > 0)
    a_printf(out, " %ld%% are instance schemata.\n", {l(percent(instance_schemata, other_schemata))});
  else
    terpri();
  if (other_schemata > 0) a_printf(out, "     There are %f slots per schema.\n", {ratio(slots, other_schemata)});
  if (slots > 0) a_printf(out, "     There are %f slot values per slot.\n", {ratio(slot_values, slots)});

  // 12. Schema reset records.
  a_printf(out, "  Schema Reset Records: %ld.\n", {l(schemata.reset_records)});

  // 13. Justification records, only while they are recorded.
  int32_t fact_records = 0, schema_records = 0;
  if (record_justifications && JUSTIFICATION_HASH_TABLE != nullptr)
    for (int i = 0; i < kJustBuckets; ++i)
      for (JUST_DATA* d = JUSTIFICATION_HASH_TABLE[i]; d != nullptr;) {
        // Fact and schema records share the bucket chains, but the link must be read through the
        // record's own type. That is why the loop header has no step and each branch advances d
        // itself.
        if (d->kind & SCHEMA_JUST) {
          ++schema_records;
          d = as_schema_just(d)->next;
        } else {
          ++fact_records;
          d = as_fact_just(d)->next;
        }
      }
  int32_t justifications = fact_records + schema_records;
  a_printf(out, "  Justification Data Records: %ld.\n", {l(justifications)});
  if (justifications > 0) {
    // The second share is taken as 100 - p so that the two add up to 100. For 1 of 3 that gives 33
    // and 67, where truncating both would give 33 and 66.
    int32_t p = percent(fact_records, justifications);
    a_printf(out, "    %ld%% are fact records, %ld%% are schema records.\n", {l(p), l(100 - p)});
  }

  // 14. The rule walk.
  int32_t rule_sets = 0, disjuncts = 0, rules = 0, pattern_sum = 0;
  // The joins with a right input, gathered once each by the walk below. The partial-match section
  // reads right matches from this list, so a duplicate here would count a join's matches twice.
  std::vector<JOIN_NODE*> fed_joins;
  int32_t joins = 0, not_joins = 0, logical_joins = 0, patterns = 0, fact_patterns = 0;
  for (RULESET* set = rulesets; set != nullptr; set = set->next) {
    ++rule_sets;
    for (RULEINFO* r = set->first_rule; r != nullptr; r = r->next) {
      ++disjuncts;
      // The disjunct number sits above the lowest flag bit (see print_join_rules), so 2 without
      // the breakpoint bit is disjunct 1. A rule with three disjuncts thus adds 3 to disjuncts and
      // 1 to rules, and its pattern depth is taken from the first disjunct alone.
      if ((r->flags & ~kRuleBreakpoint) == 2) {
        ++rules;
        if (r->end_join != nullptr) pattern_sum += (r->end_join->flags >> kJoinDepthShift) & kJoinDepthMask;
      }
      // Upward from the end join; a join is counted from its first child
      // only, so every shared join and pattern is counted once.
      JOIN_NODE* previous = nullptr;
      // With previous null at the start, the end join must have no child for the walk to begin. If
      // join A has children B and then C, the climb from B goes on through A, while the climb from
      // C stops there because A's first child is B.
      for (JOIN_NODE* j = r->end_join; j != nullptr && j->first_child == previous; previous = j, j = j->parent) {
        ++joins;
        if (j->right_input != nullptr) fed_joins.push_back(j);
        if (!join_positive(j)) ++not_joins;
        if (j == r->logical_join) ++logical_joins;
        // A pattern may feed several joins, so it is counted only at the one its first_join names.
        // End joins, which have no child, are left out.
        if (j->first_child != nullptr && j->right_input != nullptr && j->right_input->first_join == j) {
          ++patterns;
          if (j->right_input->flags & PN_FACT) ++fact_patterns;
        }
      }
    }
  }
  a_printf(out, "  Patterns: %ld.\n", {l(patterns)});
  if (patterns > 0) {
    int32_t p = percent(fact_patterns, patterns);
    a_printf(out, "    %ld%% are fact patterns, %ld%% are schema patterns.\n", {l(p), l(100 - p)});
    a_printf(out, "    There are %ld pattern instantiations, with\n", {l(pattern_instantiations)});
    a_printf(out, "    an average of %f instantiations per pattern.\n", {ratio(pattern_instantiations, patterns)});
  }

  // 15. Partial matches, per join.
  JoinStatsTable table;
  int32_t left_matches = 0, right_matches = 0;
  // One chain can mix matches of different joins, as in a hash bucket, so the record is looked up
  // for each match and not once per chain.
  auto left = [&](LEFT_PART_MATCH* m) {
    for (; m != nullptr; m = m->next) {
      ++left_matches;
      ++join_stats_entry(table.heads, m->join)->left_matches;
    }
  };
  auto right = [&](JOIN_NODE* j) {
    auto held = static_cast<int32_t>(join_right_matches(j).size());
    // Leaving early keeps join_stats_entry from making a record for a join that holds nothing,
    // which would then appear in the final list.
    if (held == 0) return;
    right_matches += held;
    join_stats_entry(table.heads, j)->right_matches += held;
  };
  // The memory-slot joins by slot, each slot's left matches then its
  // join's right ones; then the hashed joins' left and right matches.
  std::unordered_map<int32_t, JOIN_NODE*> slot_joins;
  // Lets the slot loop below find a slot's join from its index. Joins without a memory slot are
  // taken separately after the hashed left matches.
  for (JOIN_NODE* j : fed_joins)
    if (join_memory_slot(j)) slot_joins[j->slot] = j;
  if (memory_slots != nullptr)
    for (int32_t i = 0; i < memory_slot_capacity; i += 2) {
      intptr_t cell = memory_slots[i];
      if (cell > 0) left(reinterpret_cast<LEFT_PART_MATCH*>(cell));  // else empty, or a free slot's link
      auto fed = slot_joins.find(i);
      if (fed != slot_joins.end()) right(fed->second);
    }
  for (int i = 0; i < kMatchBuckets; ++i)
    if (LEFT_PART_MATCH_HASH_TABLE != nullptr) left(LEFT_PART_MATCH_HASH_TABLE[i]);
  for (JOIN_NODE* j : fed_joins)
    if (!join_memory_slot(j)) right(j);
  a_printf(out, "  Joins: %ld.\n", {l(joins)});
  if (joins > 0) {
    a_printf(out, "    %ld%% are logical joins, %ld%% are NOT joins.\n",
             {l(percent(logical_joins, joins)), l(percent(not_joins, joins))});
    a_printf(out, "    There are %f left partial matches per join.\n", {ratio(left_matches, joins)});
    a_printf(out, "    There are %f right partial matches per join.\n", {ratio(right_matches, joins)});
  }
  a_printf(out, "  Partial Matches: %ld left partial matches, %ld right partial matches.\n",
           {l(left_matches), l(right_matches)});

  // 16-18.
  int32_t activations = 0;
  // Activations of rules in disabled rule sets stay on the agenda but are not counted, so this
  // figure can be smaller than the agenda's length.
  for (ACTIVATION* a = agenda; a != nullptr; a = a->next)
    if (a->rule != nullptr && a->rule->ruleset != nullptr && (a->rule->ruleset->flags & kRulesetEnabled)) ++activations;
  a_printf(out, "  Activations: %ld.\n", {l(activations)});
  a_printf(out, "  Rule Sets: %ld\n", {l(rule_sets)});
  a_printf(out, "  Rules: %ld", {l(rules)});
  if (disjuncts > rules)
    a_printf(out, " with %ld disjuncts.\n", {l(disjuncts)});
  else
    a_printf(out, ".\n");
  if (rules > 0) {
    a_printf(out, "    There are %f disjuncts per rule.\n", {ratio(disjuncts, rules)});
    a_printf(out, "    There are %f patterns per rule.\n", {ratio(pattern_sum, rules)});
    a_printf(out, "    There are %f activations per rule.\n", {ratio(activations, rules)});
  }

  // 19. The join list, most important first.
  for (int i = 0; i < kJoinStatsBuckets; ++i) {
    // The list borrows the kel_object type to carry the records, so its values may only go to code
    // that casts them back, as the comparator and the print loop do.
    for (JOIN_STATS* s = table.heads[i]; s != nullptr; s = s->next)
      table.list = make_list_cell(reinterpret_cast<kel_object>(s), table.list);
    table.heads[i] = nullptr;  // the records now hang from the list
  }
  table.list = sort_list(table.list, compare_join_importance);
  a_printf(out, "  Join Nodes sorted by the product of their matches:\n");
  while (table.list != nullptr) {
    LIST_CELL* cell = table.list;
    auto* s = reinterpret_cast<JOIN_STATS*>(cell->value);
    a_printf(out, "    Importance:    %ld.\n", {l(static_cast<int32_t>(importance(s)))});
    a_printf(out, "      Left Matches:  %ld\n", {l(s->left_matches)});
    a_printf(out, "      Right Matches: %ld\n", {l(s->right_matches)});
    // Depth counts from 0, so a join of depth 0 is shown as pattern #1. A join without children is
    // an end join and gets the other heading.
    if (s->join->first_child != nullptr)
      a_printf(out, "      Pattern #%d for:\n", {join_depth(s->join) + 1});
    else
      a_printf(out, "      End Join Node for: \n");
    print_join_rules(s->join, out);
    // The cell stays at the head of the list until its lines are written, so the destructor still
    // finds it if printing is left early. It is then unlinked and its next cleared, because
    // free_list_cells frees a whole chain and would take the unprinted cells along.
    table.list = cell->next;
    cell->next = nullptr;
    free_list_cells(cell);
    mem_delete(s);
  }
}

}  // namespace

// The table must have kJoinStatsBuckets heads, each null or a valid chain. Serials 5 and 1005
// share bucket 5, so the match is decided by the join pointer. A new record belongs to the table,
// whose owner deletes it.
JOIN_STATS* join_stats_entry(JOIN_STATS** table, JOIN_NODE* join) {
  // The serial is the join's identity that stays the same from run to run.
  int bucket = join->serial % kJoinStatsBuckets;
  for (JOIN_STATS* s = table[bucket]; s != nullptr; s = s->next)
    if (s->join == join) return s;
  JOIN_STATS* s = mem_new<JOIN_STATS>();
  s->join = join;
  s->left_matches = 0;
  s->right_matches = 0;
  s->next = table[bucket];
  table[bucket] = s;
  return s;
}

// Each argument points to a list cell's value, which is a JOIN_STATS record in disguise. The
// values are compared and not subtracted, because an unsigned difference such as 3,000,000,000
// would turn negative as an int and reverse the order.
int compare_join_importance(const kel_object* first, const kel_object* second) {
  uint32_t a = importance(reinterpret_cast<const JOIN_STATS*>(*first));
  uint32_t b = importance(reinterpret_cast<const JOIN_STATS*>(*second));
  if (a < b) return 1;
  if (a == b) return 0;
  return -1;
}

// Descends through all children to the end joins, so a join shared by several rules yields a line
// for each, in sibling order.
void print_join_rules(JOIN_NODE* join, STREAM* stream) {
  if (join->first_child != nullptr) {
    for (JOIN_NODE* c = join->first_child; c != nullptr; c = c->next_sibling) print_join_rules(c, stream);
    return;
  }
  RULEINFO* rule = join_rule(join);
  // An end join without a rule, or with a name that is not a symbol, still gets its line, with an
  // empty name. Without a rule the disjunct is shown as 0.
  const char* name = rule != nullptr && rule->name != nullptr && kel_type(rule->name) == KT_SYMBOL ? rule->name->u.text : "";
  // Drops the lowest flag bit: flags of 2 or 3 both give disjunct 1, and 4 gives 2.
  long disjunct = rule != nullptr ? static_cast<long>(rule->flags >> 1) : 0;
  a_printf(stream, "         Rule %s Disjunct #%ld\n", {name, disjunct});
}

void a_system_synopsis(kel_object output) {
  // The stream is obtained from target, so target must stay in scope until the report is written.
  // A null stream means the argument gave no usable output, and nothing is written.
  OutputArgument target(output);
  STREAM* stream = target.checked_stream("SYSTEM-SYNOPSIS did not receive a proper output argument.");
  if (stream != nullptr) write_report(stream);
}

HostCell host_a_system_synopsis(const HostCell* args, int32_t count) {
  // A call without arguments is passed on as null and so ends in the same warning as any other
  // improper argument.
  a_system_synopsis(count > 0 ? value_of_cell(args[0]) : nullptr);
  return 0;
}

// One row serves both the user-command table and the fallback registration below, which also looks
// the command up by this row's name.
const BUILTIN_DEF system_synopsis_builtin = {"SYSTEM-SYNOPSIS", "a_system_synopsis", ":VOID", ":MSC", "", "",
                                             host_a_system_synopsis, "OUTPUT-STREAM 001100a ?*DEBUG-IO* ",
                                             kFnUserInterface | kFnBrowse};

namespace {
// The hook that was installed before this one. It is kept so that the chain of after_reinit hooks
// is not cut.
void (*previous_after_reinit)() = nullptr;

// The user-command table registers SYSTEM-SYNOPSIS; when it has not (or
// not yet), it is registered here, at the end of every re-initialisation,
// as a system function.
void register_synopsis_when_missing() {
  // The earlier hook runs first, so a SYSTEM-SYNOPSIS that it registers is found by the lookup
  // below and not registered again.
  if (previous_after_reinit != nullptr) previous_after_reinit();
  // Both switches are global, so their values are saved and put back. Left changed, they would
  // also govern whatever is defined after the re-initialisation.
  int32_t saved_loading = system_loading;
  int32_t saved_temporary = temporary_objects;
  system_loading = 1;
  temporary_objects = 0;
  if (find_function(a_kel_symbol(system_synopsis_builtin.name)) == nullptr)
    register_builtins(&system_synopsis_builtin, 1);
  system_loading = saved_loading;
  temporary_objects = saved_temporary;
}
}  // namespace

void install_system_synopsis() {
  // A second pass would store register_synopsis_when_missing as its own predecessor, and the hook
  // would then call itself without end.
  static bool installed = false;
  if (installed) return;
  installed = true;
  user_command_rows.system_synopsis = &system_synopsis_builtin;
  // The old hook must be saved before the next line overwrites it.
  previous_after_reinit = engine_services.after_reinit;
  engine_services.after_reinit = register_synopsis_when_missing;
}
