// Random rules, facts, rule deletions and RESETs against a plain matcher:
// after every step from the first RESET on, the agenda (nothing runs) holds
// exactly the complete matches of every rule over the facts there are, each
// once; before it, matches of the facts there are, each once.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/db.h"
#include "engine/fpat.h"
#include "engine/netcheck.h"
#include "engine/pm.h"
#include "agenda_text.h"
#include "run_fixture_test.h"

namespace {

using run_test::RunEngineTest;

constexpr int kValues = 3;
const char* const kRelations[] = {"a", "b", "c"};
const char* const kVariables[] = {"?x", "?y", "?z", "?w"};

// One field of a pattern: a constant, a variable (bound here or earlier),
// a variable that differs from an earlier one (a join test), or, in a NOT
// pattern only, anything.
struct Field {
  enum Kind { Constant, Variable, VariableNot, Any } kind;
  int value;     // Constant
  int variable;  // Variable, VariableNot
  int other;     // VariableNot: the earlier variable it differs from
};
struct Pattern {
  bool negated;
  int relation;
  Field fields[2];
};
struct Rule {
  std::string name;
  std::vector<Pattern> patterns;
};
struct Fact {
  int relation;
  int values[2];
};

std::string field_text(const Field& f) {
  switch (f.kind) {
    case Field::Constant: return std::to_string(f.value);
    case Field::Variable: return kVariables[f.variable];
    case Field::VariableNot: return std::string(kVariables[f.variable]) + "&~" + kVariables[f.other];
    case Field::Any: return "?";
  }
  return "";
}

std::string rule_text(const Rule& r) {
  std::string s = "(defrule " + r.name;
  for (const Pattern& p : r.patterns) {
    std::string body = std::string("(") + kRelations[p.relation] + " " + field_text(p.fields[0]) + " " +
                       field_text(p.fields[1]) + ")";
    s += " " + (p.negated ? "(not " + body + ")" : body);
  }
  return s + " =>)";
}

Rule random_rule(std::mt19937& random, int number) {
  Rule r;
  r.name = "R" + std::to_string(number);
  int count = 1 + static_cast<int>(random() % 3);
  std::vector<bool> bound(4, false);
  for (int i = 0; i < count; ++i) {
    Pattern p{};
    p.negated = i > 0 && random() % 3 == 0;
    p.relation = static_cast<int>(random() % 3);
    std::vector<bool> now = bound;
    for (Field& f : p.fields) {
      int pick = static_cast<int>(random() % 10);
      int v = static_cast<int>(random() % 4);
      std::vector<int> earlier;
      for (int k = 0; k < 4; ++k)
        if (bound[k] && k != v) earlier.push_back(k);
      if (pick < 3) {
        f = {Field::Constant, static_cast<int>(random() % kValues), 0, 0};
      } else if (pick < 5 && !p.negated && !now[v] && !earlier.empty()) {
        f = {Field::VariableNot, 0, v, earlier[random() % earlier.size()]};
        now[v] = true;
      } else if (p.negated && !bound[v]) {
        f = {Field::Any, 0, 0, 0};  // a NOT pattern binds nothing
      } else {
        f = {Field::Variable, 0, v, 0};
        now[v] = true;
      }
    }
    if (!p.negated) bound = now;
    r.patterns.push_back(p);
  }
  return r;
}

// Every complete match of the rule over the facts (by number), as the
// agenda shows it: a fact number a positive pattern, "N" a NOT pattern.
void plain_matches(const Rule& r, const std::map<int, Fact>& facts, size_t at, std::vector<int>& values,
                   std::vector<bool>& bound, std::string text, std::vector<std::string>& out) {
  if (at == r.patterns.size()) {
    out.push_back(r.name + ":" + text);
    return;
  }
  const Pattern& p = r.patterns[at];
  auto fits = [&](const Fact& fact, std::vector<int>& vals, std::vector<bool>& bnd) {
    if (fact.relation != p.relation) return false;
    for (int i = 0; i < 2; ++i) {
      const Field& f = p.fields[i];
      int v = fact.values[i];
      switch (f.kind) {
        case Field::Constant:
          if (v != f.value) return false;
          break;
        case Field::Any: break;
        case Field::VariableNot:
          if (v == vals[f.other]) return false;
          [[fallthrough]];
        case Field::Variable:
          if (bnd[f.variable]) {
            if (vals[f.variable] != v) return false;
          } else {
            bnd[f.variable] = true;
            vals[f.variable] = v;
          }
          break;
      }
    }
    return true;
  };
  std::string sep = at == 0 ? "" : " ";
  if (p.negated) {
    for (const auto& [number, fact] : facts) {
      std::vector<int> vals = values;
      std::vector<bool> bnd = bound;
      if (fits(fact, vals, bnd)) return;
    }
    plain_matches(r, facts, at + 1, values, bound, text + sep + "N", out);
    return;
  }
  for (const auto& [number, fact] : facts) {
    std::vector<int> vals = values;
    std::vector<bool> bnd = bound;
    if (fits(fact, vals, bnd)) plain_matches(r, facts, at + 1, vals, bnd, text + sep + std::to_string(number), out);
  }
}

class RandomNetworkTest : public RunEngineTest {
 protected:

  // One script of random steps. After a RESET a new rule is primed with
  // the facts there are, and the agenda holds exactly the plain matches.
  // Before the first RESET a new rule sees only what its shared joins hold
  // (reset_first false): the agenda holds matches, each once, of the facts
  // there are, and nothing of a fact that is gone.
  void random_script(unsigned seed, bool reset_first) {
    top_level([] { clear_engine(); });
    std::mt19937 random(seed);
    bool reset = reset_first;
    if (reset_first) run("(reset)");
    std::map<int, Fact> facts;
    std::vector<Rule> rules;
    int made = 0;
    for (int step = 0; step < 300; ++step) {
      int op = static_cast<int>(random() % 20);
      std::string what;
      if (op < 3 || rules.empty()) {
        Rule r = random_rule(random, made++);
        what = rule_text(r);
        ASSERT_EQ(run(what.c_str()), "T\n") << what;
        rules.push_back(r);
      } else if (op < 4) {
        size_t i = random() % rules.size();
        what = "(undefrule " + rules[i].name + ")";
        run(what.c_str());
        rules.erase(rules.begin() + static_cast<long>(i));
      } else if (op < 5) {
        what = "(reset)";
        run(what.c_str());
        facts.clear();
        reset = true;
      } else if (op < 13 || facts.empty()) {
        Fact f{static_cast<int>(random() % 3), {static_cast<int>(random() % kValues), static_cast<int>(random() % kValues)}};
        bool known = false;
        for (const auto& [n, g] : facts)
          known = known || (g.relation == f.relation && g.values[0] == f.values[0] && g.values[1] == f.values[1]);
        if (known) continue;
        what = std::string("(assert (") + kRelations[f.relation] + " " + std::to_string(f.values[0]) + " " +
               std::to_string(f.values[1]) + "))";
        std::string printed = run(what.c_str());
        ASSERT_EQ(printed.rfind("<f-", 0), 0u) << what << " printed " << printed;
        facts[std::stoi(printed.substr(3))] = f;
      } else {
        auto it = facts.begin();
        std::advance(it, static_cast<long>(random() % facts.size()));
        what = "(retract (find-fact " + std::to_string(it->first) + "))";
        std::string printed = run(what.c_str());
        ASSERT_EQ(printed.find("ERROR"), std::string::npos) << what << " printed " << printed;
        facts.erase(it);
      }
      std::vector<std::string> expected;
      for (const Rule& r : rules) {
        std::vector<int> values(4, 0);
        std::vector<bool> bound(4, false);
        plain_matches(r, facts, 0, values, bound, "", expected);
      }
      std::sort(expected.begin(), expected.end());
      std::vector<std::string> held = run_test::agenda_match_texts();
      if (reset) {
        ASSERT_EQ(held, expected) << "after step " << step << ": " << what;
      } else {
        ASSERT_EQ(std::adjacent_find(held.begin(), held.end()), held.end()) << "after step " << step << ": " << what;
        for (const std::string& h : held) {
          std::istringstream numbers(h.substr(h.find(':') + 1));
          for (std::string n; numbers >> n;) {
            if (n == "N") continue;
            ASSERT_EQ(facts.count(std::stoi(n)), 1u) << h << " after step " << step << ": " << what;
          }
        }
      }
#if TELVOR_CHECKS_ON
      ASSERT_EQ(join_network_disagreement(), "") << "after step " << step << ": " << what;
#endif
    }
  }
};

TEST_F(RandomNetworkTest, TheAgendaHoldsEveryMatchOnceThroughAssertsRetractsRulesAndResets) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    random_script(seed, true);
    if (HasFatalFailure()) return;
  }
}

TEST_F(RandomNetworkTest, BeforeTheFirstResetTheAgendaHoldsOnlyMatchesOfFactsThereAre) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    random_script(seed, false);
    if (HasFatalFailure()) return;
  }
}

#if TELVOR_CHECKS_ON
// The walker itself: it finds a memory whose count is off and an
// activation whose match has forgotten it.
TEST_F(RandomNetworkTest, TheWalkerFindsAMiscountedMemoryAndAForgottenActivation) {
  top_level([] { clear_engine(); });
  run("(defrule pair (a ?x) (b ?x) =>)");
  run("(assert (a 1))");
  run("(assert (b 1))");
  ASSERT_NE(agenda, nullptr);
  EXPECT_EQ(join_network_disagreement(), "");
  RIGHT_MEMORY* memory = agenda->match->join->parent->right_memory;
  ASSERT_NE(memory, nullptr);
  ++memory->count;
  EXPECT_NE(join_network_disagreement().find("count"), std::string::npos);
  --memory->count;
  LEFT_PART_MATCH* match = agenda->match;
  lpm_activation(match) = nullptr;
  EXPECT_NE(join_network_disagreement().find("activation"), std::string::npos);
  lpm_activation(match) = agenda;
  EXPECT_EQ(join_network_disagreement(), "");
}
#endif

}  // namespace
