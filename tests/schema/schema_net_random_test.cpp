// Random rules over schemata and facts against a plain matcher, and random
// hierarchies under rules against a plain matcher of their own: schema
// patterns (by variable or constant name, on one of two multi-valued
// slots) and fact patterns joined on shared variables; after every random
// DEFSCHEMA, MODIFY, value retraction, schema removal, fact assertion or
// retraction, RESET (which gives the schemata back their definitions), rule
// addition or removal, the agenda (nothing runs) holds
// exactly the complete matches of every rule, each once. In a second run the
// rules are LOGICAL as a whole and assert a value into a slot of one of
// three target schemata; after every step and a RUN, each target holds
// exactly the values of the complete matches that derive one, so that truth
// maintenance keeps what is supported and retracts what is not. With
// checks on, the pattern indexes are checked against a recomputation after
// every step; one small case checks how strands and indexes are shared.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/check.h"
#include "engine/db.h"
#include "engine/fpat.h"
#include "engine/netcheck.h"
#include "engine/pm.h"
#include "schema/schema.h"
#include "schema/schpat.h"
#include "tests/engine/agenda_text.h"
#include "tests/engine/run_fixture_test.h"

namespace {

constexpr int kValues = 3;
constexpr int kSchemata = 4;
const char* const kSlots[] = {"p", "q"};
const char* const kVariables[] = {"?x", "?y", "?z"};

// A pattern: a fact (a T1 T2) or a schema (schema NAME (SLOT T1)); a term
// is a constant or a variable.
struct Term {
  bool variable;
  int value;  // the constant, or the variable's number
};
struct Pattern {
  bool schema;
  int name;  // schema patterns: -1 for a variable name (its own variable ?sN)
  int slot;
  Term terms[2];
};
struct Rule {
  std::string name;
  std::vector<Pattern> patterns;
  // LOGICAL rules: the value (a constant, or a variable the patterns bind)
  // asserted into the slot r of the schema tN.
  int target = -1;
  Term derived{false, 0};
};
constexpr int kTargets = 3;
struct Schema {
  std::set<int> values[2];
};
struct Fact {
  int values[2];
};

std::string term_text(const Term& t) { return t.variable ? kVariables[t.value] : std::to_string(t.value); }

std::string rule_text(const Rule& r) {
  std::string s = "(defrule " + r.name;
  for (size_t i = 0; i < r.patterns.size(); ++i) {
    const Pattern& p = r.patterns[i];
    if (p.schema) {
      std::string name = p.name < 0 ? "?s" + std::to_string(i) : "o" + std::to_string(p.name);
      s += " (schema " + name + " (" + kSlots[p.slot] + " " + term_text(p.terms[0]) + "))";
    } else {
      s += " (a " + term_text(p.terms[0]) + " " + term_text(p.terms[1]) + ")";
    }
  }
  if (r.target < 0) return s + " =>)";
  size_t head = std::string("(defrule ").size() + r.name.size();
  return s.substr(0, head) + " (logical" + s.substr(head) + ") => (assert (schema t" + std::to_string(r.target) +
         " (r " + term_text(r.derived) + "))))";
}

Term random_term(std::mt19937& random) {
  if (random() % 3 == 0) return {false, static_cast<int>(random() % kValues)};
  return {true, static_cast<int>(random() % 3)};
}

Rule random_rule(std::mt19937& random, int number, bool logical) {
  Rule r;
  r.name = "R" + std::to_string(number);
  int count = 1 + static_cast<int>(random() % 3);
  std::vector<int> bound;
  for (int i = 0; i < count; ++i) {
    Pattern p{};
    p.schema = random() % 3 != 0;
    p.name = random() % 3 == 0 ? static_cast<int>(random() % kSchemata) : -1;
    p.slot = static_cast<int>(random() % 2);
    p.terms[0] = random_term(random);
    p.terms[1] = random_term(random);
    for (int k = 0; k < (p.schema ? 1 : 2); ++k)
      if (p.terms[k].variable) bound.push_back(p.terms[k].value);
    r.patterns.push_back(p);
  }
  if (logical) {
    r.target = static_cast<int>(random() % kTargets);
    r.derived = bound.empty() || random() % 4 == 0 ? Term{false, static_cast<int>(random() % kValues)}
                                                   : Term{true, bound[random() % bound.size()]};
  }
  return r;
}

struct World {
  std::map<int, Schema> schemata;  // by number: oN
  std::map<int, Schema> defined;   // the reset state: each schema's last definition
  std::map<int, Fact> facts;       // by fact number
};

bool bind(const Term& t, int v, std::vector<int>& values, std::vector<bool>& bound) {
  if (!t.variable) return t.value == v;
  if (bound[t.value]) return values[t.value] == v;
  bound[t.value] = true;
  values[t.value] = v;
  return true;
}

// Every complete match of the rule, as the agenda shows it: per pattern
// the fact number or the schema name.
// With derived given, the value each match derives goes there too.
void plain_matches(const Rule& r, const World& w, size_t at, std::vector<int> values, std::vector<bool> bound,
                   const std::string& text, std::vector<std::string>& out, std::vector<int>* derived = nullptr) {
  if (at == r.patterns.size()) {
    out.push_back(r.name + ":" + text);
    if (derived != nullptr) derived->push_back(r.derived.variable ? values[r.derived.value] : r.derived.value);
    return;
  }
  const Pattern& p = r.patterns[at];
  std::string sep = at == 0 ? "" : " ";
  if (p.schema) {
    for (const auto& [number, s] : w.schemata) {
      if (p.name >= 0 && p.name != number) continue;
      for (int v : s.values[p.slot]) {
        std::vector<int> vals = values;
        std::vector<bool> bnd = bound;
        if (bind(p.terms[0], v, vals, bnd))
          plain_matches(r, w, at + 1, vals, bnd, text + sep + "O" + std::to_string(number), out, derived);
      }
    }
    return;
  }
  for (const auto& [number, f] : w.facts) {
    std::vector<int> vals = values;
    std::vector<bool> bnd = bound;
    if (bind(p.terms[0], f.values[0], vals, bnd) && bind(p.terms[1], f.values[1], vals, bnd))
      plain_matches(r, w, at + 1, vals, bnd, text + sep + std::to_string(number), out, derived);
  }
}

std::string values_text(const std::set<int>& values) {
  std::string s;
  for (int v : values) s += " " + std::to_string(v);
  return s;
}

// Random hierarchies under rules: classes k0..k3 (parents among the lower
// classes), instances i0..i2 of one or two classes; the slot p (on every
// schema, its values inherited), q (inherited, never with values, so only
// whether a schema has it counts) and r (not inherited). Rules use constant
// or variable names, IS-A and INSTANCE-OF constraints (on a class, or on the
// schema the first pattern matched) and the three slots;
// parents change, slots come and go, schemata and rules are added and
// removed, and after every step the agenda holds every match once.
constexpr int kClasses = 4;
constexpr int kInstances = 3;

struct HSchema {
  bool instance = false;
  std::vector<int> parents;  // class numbers
  std::set<int> p, r;
  bool q = false;
};
struct HPattern {
  int name;        // -1: a variable
  int constraint;  // 0 none, 1 IS-A, 2 INSTANCE-OF
  int ancestor;    // the class of the constraint
  bool by_first;   // the constraint names the schema the first pattern matched (?s0)
  int slot;        // 0 p, 1 r, 2 q, 3 none
  Term term;
};
struct HRule {
  std::string name;
  std::vector<HPattern> patterns;
};
using HWorld = std::map<int, HSchema>;  // 0..3 classes, 4.. instances

std::string h_name(int n) { return n < kClasses ? "k" + std::to_string(n) : "i" + std::to_string(n - kClasses); }

std::string h_rule_text(const HRule& r) {
  std::string s = "(defrule " + r.name;
  for (size_t i = 0; i < r.patterns.size(); ++i) {
    const HPattern& p = r.patterns[i];
    s += " (schema " + (p.name < 0 ? "?s" + std::to_string(i) : h_name(p.name));
    if (p.constraint != 0)
      s += std::string(p.constraint == 1 ? " (is-a " : " (instance-of ") + (p.by_first ? "?s0" : h_name(p.ancestor)) +
           ")";
    if (p.slot == 0) s += " (p " + term_text(p.term) + ")";
    if (p.slot == 1) s += " (r " + term_text(p.term) + ")";
    if (p.slot == 2) s += " (q $?q" + std::to_string(i) + ")";
    s += ")";
  }
  return s + " =>)";
}

HRule h_random_rule(std::mt19937& random, int number) {
  HRule r;
  r.name = "H" + std::to_string(number);
  int count = 1 + static_cast<int>(random() % 2);
  for (int i = 0; i < count; ++i) {
    HPattern p{};
    p.name = random() % 4 == 0 ? static_cast<int>(random() % (kClasses + kInstances)) : -1;
    p.constraint = static_cast<int>(random() % 3);
    p.ancestor = static_cast<int>(random() % kClasses);
    p.slot = static_cast<int>(random() % 4);
    if (p.slot == 3 && p.constraint == 0) p.slot = 0;
    p.by_first = i > 0 && p.constraint != 0 && r.patterns[0].name < 0 && random() % 2 == 0;
    p.term = random_term(random);
    r.patterns.push_back(p);
  }
  return r;
}

std::set<int> h_ancestors(const HWorld& w, int n) {
  std::set<int> out;
  std::vector<int> todo = w.at(n).parents;
  while (!todo.empty()) {
    int c = todo.back();
    todo.pop_back();
    if (!out.insert(c).second) continue;
    for (int g : w.at(c).parents) todo.push_back(g);
  }
  return out;
}

std::set<int> h_p(const HWorld& w, int n) {
  std::set<int> out = w.at(n).p;
  for (int c : h_ancestors(w, n)) out.insert(w.at(c).p.begin(), w.at(c).p.end());
  return out;
}

bool h_q(const HWorld& w, int n) {
  if (w.at(n).q) return true;
  for (int c : h_ancestors(w, n))
    if (w.at(c).q) return true;
  return false;
}

void h_matches(const HRule& r, const HWorld& w, size_t at, std::vector<int> values, std::vector<bool> bound,
               const std::string& text, std::vector<std::string>& out, int first = -1) {
  if (at == r.patterns.size()) {
    out.push_back(r.name + ":" + text);
    return;
  }
  const HPattern& p = r.patterns[at];
  std::string sep = at == 0 ? "" : " ";
  for (const auto& [n, s] : w) {
    if (p.name >= 0 && p.name != n) continue;
    int ancestor = p.by_first ? first : p.ancestor;
    if (p.constraint != 0 && (s.instance != (p.constraint == 2) || h_ancestors(w, n).count(ancestor) == 0)) continue;
    int chosen = at == 0 ? n : first;
    std::string next = text + sep + "K" + h_name(n).substr(1);
    if (s.instance) next = text + sep + "I" + h_name(n).substr(1);
    if (p.slot == 2 && !h_q(w, n)) continue;
    if (p.slot >= 2) {
      h_matches(r, w, at + 1, values, bound, next, out, chosen);
      continue;
    }
    for (int v : p.slot == 0 ? h_p(w, n) : s.r) {
      std::vector<int> vals = values;
      std::vector<bool> bnd = bound;
      if (bind(p.term, v, vals, bnd)) h_matches(r, w, at + 1, vals, bnd, next, out, chosen);
    }
  }
}

class SchemaNetworkTest : public run_test::RunEngineTest {
 protected:

  // The parents text of a schema: classes below the number (for a class),
  // any class for an instance (at least one).
  static std::vector<int> h_random_parents(std::mt19937& random, const HWorld& w, int n) {
    std::vector<int> out;
    bool instance = n >= kClasses;
    int limit = instance ? kClasses : n;
    for (int c = 0; c < limit; ++c)
      if (w.count(c) && random() % 3 == 0) out.push_back(c);
    if (instance && out.empty())
      for (int c = 0; c < kClasses && out.empty(); ++c)
        if (w.count(c)) out.push_back(c);
    return out;
  }

  static std::string h_parents_text(const HSchema& s) {
    std::string t = s.instance ? "(instance-of" : "(is-a";
    for (int c : s.parents) t += " " + h_name(c);
    return t + ")";
  }

  void hierarchy_script(unsigned seed) {
    top_level([] { clear_engine(); });
    run("(defschema p (instance-of slot) (cardinality multiple))");
    run("(defschema q (instance-of slot) (cardinality multiple))");
    run("(defschema r (instance-of slot) (cardinality multiple) (inherits no))");
    run("(reset)");
    std::mt19937 random(seed);
    HWorld w;
    std::vector<HRule> rules;
    int made = 0;
    std::string script;
    for (int step = 0; step < 150; ++step) {
      int op = static_cast<int>(random() % 16);
      int n = static_cast<int>(random() % (kClasses + kInstances));
      int value = static_cast<int>(random() % kValues);
      bool exists = w.count(n) != 0;
      bool instance = n >= kClasses;
      std::string name = h_name(n);
      std::string what;
      if (op < 2 || rules.empty()) {
        HRule r = h_random_rule(random, made++);
        what = h_rule_text(r);
        ASSERT_EQ(run(what.c_str()), "T\n") << what;
        rules.push_back(r);
      } else if (op < 3) {
        size_t i = random() % rules.size();
        what = "(undefrule " + rules[i].name + ")";
        run(what.c_str());
        rules.erase(rules.begin() + static_cast<long>(i));
      } else if (op < 6 && !exists) {
        if (instance && w.empty()) continue;
        bool any_class = false;
        for (int c = 0; c < kClasses; ++c) any_class = any_class || w.count(c) != 0;
        if (instance && !any_class) continue;
        HSchema s;
        s.instance = instance;
        s.parents = h_random_parents(random, w, n);
        if (random() % 2) s.p.insert(value);
        s.q = random() % 3 == 0;
        if (random() % 3 == 0) s.r.insert(value);
        // Without values the slot p is left to inheritance now and then.
        bool own_p = !s.p.empty() || random() % 2 == 0;
        what = "(defschema " + name + " " + h_parents_text(s) + (own_p ? " (p" + values_text(s.p) + ")" : "") +
               (s.q ? " (q)" : "") +
               (s.r.empty() ? "" : " (r" + values_text(s.r) + ")") + ")";
        w[n] = s;
        run(what.c_str());
      } else if (op < 6) {
        // New parents.
        HSchema& s = w[n];
        s.parents = h_random_parents(random, w, n);
        what = "(modify (schema " + name + " " + h_parents_text(s) + "))";
        run(what.c_str());
      } else if (op < 8 && exists) {
        // A p value the schema does not hold yet, or an r value.
        if (random() % 2) {
          if (h_p(w, n).count(value)) continue;
          w[n].p.insert(value);
          what = "(assert (schema " + name + " (p " + std::to_string(value) + ")))";
        } else {
          w[n].r.insert(value);
          what = "(assert (schema " + name + " (r " + std::to_string(value) + ")))";
        }
        run(what.c_str());
      } else if (op < 10 && exists) {
        // A local p value no parent gives, or the whole r slot.
        HSchema& s = w[n];
        std::set<int> given;
        for (int c : s.parents) {
          std::set<int> g = h_p(w, c);
          given.insert(g.begin(), g.end());
        }
        if (random() % 2 && !s.p.empty() && !given.count(*s.p.begin())) {
          int v = *s.p.begin();
          s.p.erase(v);
          what = "(retract (schema " + name + " (p " + std::to_string(v) + ")))";
        } else if (!s.r.empty()) {
          s.r.clear();
          what = "(retract (schema " + name + " (r)))";
        } else {
          continue;
        }
        run(what.c_str());
      } else if (op < 12 && exists) {
        // The q slot: given where no parent gives it, or taken where the
        // schema has it itself and no parent gives it.
        HSchema& s = w[n];
        bool given = false;
        for (int c : s.parents) given = given || h_q(w, c);
        if (given) continue;
        s.q = !s.q;
        what = std::string(s.q ? "(assert" : "(retract") + " (schema " + name + " (q)))";
        run(what.c_str());
      } else if (op < 13 && exists) {
        // A class goes only while no instance depends on it alone.
        bool needed = false;
        for (const auto& [m, t] : w)
          needed = needed || (t.instance && t.parents.size() == 1 && t.parents[0] == n);
        if (needed) continue;
        w.erase(n);
        for (auto& [m, t] : w) t.parents.erase(std::remove(t.parents.begin(), t.parents.end(), n), t.parents.end());
        what = "(retract (schema " + name + "))";
        run(what.c_str());
      } else {
        continue;
      }
      script += what + "\n";
      std::vector<std::string> expected;
      for (const HRule& r : rules) h_matches(r, w, 0, std::vector<int>(3, 0), std::vector<bool>(3, false), "", expected);
      std::sort(expected.begin(), expected.end());
      ASSERT_EQ(run_test::agenda_match_texts(), expected) << "after step " << step << ": " << what << "\nthe steps:\n" << script;
#if TELVOR_CHECKS_ON
      ASSERT_EQ(join_network_disagreement(), "") << "after step " << step << ": " << what;
      const char* problem = check_schema_store();
      ASSERT_EQ(problem, nullptr) << "after step " << step << ": " << what << ": " << problem << "\nthe steps:\n"
                                  << script;
#endif
    }
  }

  // The values of the slot r of each target schema.
  static std::vector<std::set<int>> derived_values() {
    std::vector<std::set<int>> out(kTargets);
    for (int t = 0; t < kTargets; ++t) {
      SCHEMA* s = get_symbol_schema(a_kel_symbol(("T" + std::to_string(t)).c_str()));
      int32_t index = s != nullptr ? schema_slot_index(s, a_kel_symbol("R")) : -1;
      if (index < 0) continue;
      for (SLOT_VALUE* v = schema_entries(s)[index].values; v != nullptr; v = v->next) out[t].insert(v->value->u.i);
    }
    return out;
  }

  void random_script(unsigned seed, bool logical = false) {
    top_level([] { clear_engine(); });
    run("(defschema p (instance-of slot) (cardinality multiple))");
    run("(defschema q (instance-of slot) (cardinality multiple))");
    if (logical) {
      run("(defschema r (instance-of slot) (cardinality multiple))");
      for (int t = 0; t < kTargets; ++t) run(("(defschema t" + std::to_string(t) + ")").c_str());
    }
    run("(reset)");
    std::mt19937 random(seed);
    World w;
    std::vector<Rule> rules;
    int made = 0;
    for (int step = 0; step < 200; ++step) {
      int op = static_cast<int>(random() % 20);
      int o = static_cast<int>(random() % kSchemata);
      int slot = static_cast<int>(random() % 2);
      int value = static_cast<int>(random() % kValues);
      std::string name = "o" + std::to_string(o);
      std::string what;
      if (op < 3 || rules.empty()) {
        Rule r = random_rule(random, made++, logical);
        what = rule_text(r);
        ASSERT_EQ(run(what.c_str()), "T\n") << what;
        rules.push_back(r);
      } else if (op < 4) {
        size_t i = random() % rules.size();
        what = "(undefrule " + rules[i].name + ")";
        run(what.c_str());
        rules.erase(rules.begin() + static_cast<long>(i));
      } else if (op < 7) {
        // A new schema (DEFSCHEMA), or more values for one there is (ASSERT).
        bool known = w.schemata.count(o) != 0;
        Schema& s = w.schemata[o];
        std::set<int> added = {value, (value + 1) % kValues};
        s.values[slot].insert(added.begin(), added.end());
        // A definition is the schema's whole reset state.
        if (!known) w.defined[o] = s;
        what = (known ? "(assert (schema " : "(defschema ") + name + " (" + kSlots[slot] + values_text(added) + "))" +
               (known ? ")" : "");
        run(what.c_str());
      } else if (op < 10 && w.schemata.count(o)) {
        // MODIFY: the slot's values replaced by one or none.
        Schema& s = w.schemata[o];
        s.values[slot].clear();
        if (random() % 4 != 0) s.values[slot].insert(value);
        what = "(modify (schema " + name + " (" + kSlots[slot] + values_text(s.values[slot]) + ")))";
        ASSERT_EQ(run(what.c_str()), "O" + std::to_string(o) + "\n")
            << what;
      } else if (op < 12 && w.schemata.count(o) && !w.schemata[o].values[slot].empty()) {
        Schema& s = w.schemata[o];
        int v = *s.values[slot].begin();
        s.values[slot].erase(v);
        what = "(retract (schema " + name + " (" + kSlots[slot] + " " + std::to_string(v) + ")))";
        run(what.c_str());
      } else if (op < 13 && w.schemata.count(o)) {
        w.schemata.erase(o);
        what = "(retract (schema " + name + "))";
        run(what.c_str());
      } else if (op < 14 && step % 5 == 0) {
        // RESET takes the facts and gives every defined schema back the
        // data of its definition; the other schemata go.
        what = "(reset)";
        run(what.c_str());
        w.facts.clear();
        w.schemata = w.defined;
      } else if (op < 17 || w.facts.empty()) {
        Fact f{{static_cast<int>(random() % kValues), static_cast<int>(random() % kValues)}};
        bool known = false;
        for (const auto& [n, g] : w.facts) known = known || (g.values[0] == f.values[0] && g.values[1] == f.values[1]);
        if (known) continue;
        what = "(assert (a " + std::to_string(f.values[0]) + " " + std::to_string(f.values[1]) + "))";
        std::string printed = run(what.c_str());
        ASSERT_EQ(printed.rfind("<f-", 0), 0u) << what << " printed " << printed;
        w.facts[std::stoi(printed.substr(3))] = f;
      } else {
        auto it = w.facts.begin();
        std::advance(it, static_cast<long>(random() % w.facts.size()));
        what = "(retract (find-fact " + std::to_string(it->first) + "))";
        run(what.c_str());
        w.facts.erase(it);
      }
      std::vector<std::string> expected;
      std::vector<std::set<int>> derived(kTargets);
      for (const Rule& r : rules) {
        std::vector<int> values;
        plain_matches(r, w, 0, std::vector<int>(3, 0), std::vector<bool>(3, false), "", expected, &values);
        if (r.target >= 0) derived[r.target].insert(values.begin(), values.end());
      }
      std::sort(expected.begin(), expected.end());
      if (logical) {
        run("(run)");
        ASSERT_EQ(agenda, nullptr) << "after step " << step << ": " << what;
        ASSERT_EQ(derived_values(), derived) << "after step " << step << ": " << what;
      } else {
        ASSERT_EQ(run_test::agenda_match_texts(), expected) << "after step " << step << ": " << what;
      }
#if TELVOR_CHECKS_ON
      ASSERT_EQ(join_network_disagreement(), "") << "after step " << step << ": " << what;
      const char* problem = check_schema_store();
      ASSERT_EQ(problem, nullptr) << "after step " << step << ": " << what << ": " << problem;
#endif
    }
  }
};

TEST_F(SchemaNetworkTest, TheAgendaHoldsEverySchemaAndFactMatchOnce) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    random_script(seed);
    if (HasFatalFailure()) return;
  }
}

TEST_F(SchemaNetworkTest, LogicalRulesKeepExactlyTheSupportedSchemaValues) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    random_script(seed, true);
    if (HasFatalFailure()) return;
  }
}

TEST_F(SchemaNetworkTest, HierarchiesUnderRulesMatchLikeAPlainMatcher) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    hierarchy_script(seed);
    if (HasFatalFailure()) return;
  }
}

// A rule's schema patterns, strands and instantiations go with the rule:
// defining and removing the same rules again and again takes no memory.
// The pattern index: patterns that begin alike share a strand; a pattern
// naming a schema sits among that schema's own strands only; a child with
// its parent's slots shares the parent's index until a pattern names it.
TEST_F(SchemaNetworkTest, TheIndexSharesStrandsAndIndexesAsThePatternsAllow) {
  run("(defschema colour (instance-of slot) (cardinality multiple))");
  run("(defschema robot (colour red))");
  run("(defschema r2 (is-a robot))");
  ASSERT_EQ(run("(defrule a (schema ?s (colour ?c)) =>)"), "T\n");
  ASSERT_EQ(run("(defrule a2 (schema ?s (colour blue)) =>)"), "T\n");
  ASSERT_EQ(run("(defrule b (schema robot (colour red)) =>)"), "T\n");
  auto record = [](const char* name) { return as_normal(get_symbol_schema(a_kel_symbol(name))); };
  auto refs = [](const SCHEMA_STRAND* t) {
    int n = 0;
    for (const SCHEMA_PATTERN_REF* r = t->patterns; r != nullptr; r = r->next) ++n;
    return n;
  };
  std::vector<SCHEMA_STRAND*> strands;
  for (SCHEMA_STRAND* t = schema_strands; t != nullptr; t = t->next) strands.push_back(t);
  ASSERT_EQ(strands.size(), 2u);
  SCHEMA_STRAND* named = strands[0];  // newest first: rule b's
  SCHEMA_STRAND* shared = strands[1];
  EXPECT_EQ(refs(shared), 2);
  EXPECT_EQ(refs(named), 1);
  auto* robot_spc = static_cast<SPC_NODE*>(record("robot")->spc);
  ASSERT_NE(robot_spc, nullptr);
  EXPECT_NE(record("robot")->flags & kSchemaOwnsSpc, 0);
  EXPECT_EQ(robot_spc->own != nullptr ? reinterpret_cast<SCHEMA_STRAND*>(robot_spc->own->value) : nullptr, named);
  EXPECT_EQ(record("r2")->spc, robot_spc);
  EXPECT_EQ(record("r2")->flags & kSchemaOwnsSpc, 0);
  std::vector<SCHEMA_STRAND*> driven;
  collect_schema_strands(record("r2"), &driven);
  EXPECT_EQ(driven, std::vector<SCHEMA_STRAND*>{shared});
  collect_schema_strands(record("robot"), &driven);
  EXPECT_EQ(driven, (std::vector<SCHEMA_STRAND*>{named, shared}));
  // A pattern naming r2 gives it an index of its own, linked to robot's.
  ASSERT_EQ(run("(defrule c (schema r2 (colour ?c)) =>)"), "T\n");
  auto* r2_spc = static_cast<SPC_NODE*>(record("r2")->spc);
  ASSERT_NE(r2_spc, record("robot")->spc);
  EXPECT_NE(record("r2")->flags & kSchemaOwnsSpc, 0);
  EXPECT_EQ(r2_spc->link, record("robot")->spc);
  collect_schema_strands(record("r2"), &driven);
  ASSERT_EQ(driven.size(), 2u);
  EXPECT_EQ(driven[1], shared);
  EXPECT_EQ(run("(agenda)"),
            "0      C  Schema R2 \n0      B  Schema ROBOT \n0      A  Schema ROBOT \n0      A  Schema R2 \n"
            "For a total of 4 activations.\nT\n");
}

TEST_F(SchemaNetworkTest, RemovedRulesLeaveNoSchemaPatternsBehind) {
  run("(defschema colour (instance-of slot) (cardinality multiple))");
  run("(defschema thing (colour red blue) (size 3))");
  run("(reset)");
  auto define_and_remove = [&] {
    EXPECT_EQ(run("(defrule a (schema ?s (colour ?c)) (schema thing (size ?n)) =>)"), "T\n");
    EXPECT_EQ(run("(defrule b (schema ?s (colour red $?rest)) =>)"), "T\n");
    EXPECT_EQ(run("(defrule c (schema ?s (is-a thing) (colour ?c)) =>)"), "T\n");
    EXPECT_NE(agenda, nullptr);
    run("(undefrule a)");
    run("(undefrule b)");
    run("(undefrule c)");
    EXPECT_EQ(agenda, nullptr);
  };
  define_and_remove();
  int64_t before = units_in_use();
  for (int i = 0; i < 20; ++i) define_and_remove();
  EXPECT_EQ(units_in_use(), before);
  EXPECT_EQ(schema_strands, nullptr);
}

}  // namespace
