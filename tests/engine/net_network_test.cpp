// The pattern network, the join network and the agenda, driven through
// patterns and joins built by hand the way join construction builds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/gen.h"
#include "core/init.h"
#include "core/sysdata.h"
#include "core/uihooks.h"
#include "engine/db.h"
#include "engine/fpat.h"
#include "engine/pm.h"
#include "engine/vartable.h"
#include "run_fixture_test.h"

namespace {

using run_test::RunEngineTest;

// Drives facts through the pattern network, the joins and the agenda, and compares the results as
// short texts. Most tests build the network by hand: add_pattern gives an end node,
// two_pattern_rule or make_join_node hangs joins on it, and make_top_match starts the topmost join
// before facts arrive. One test uses real rule definitions to look at shared right memories.
// Assertions and retractions queue changes that flush_network_changes or the command loop applies,
// so the agenda is read only after that. Fact numbers in the expected texts follow from the order
// of assertion.
kel_object sym(const char* t) { return a_kel_symbol(t); }
kel_object num(int i) { return intern_integer(i); }
kel_object seq(std::initializer_list<kel_object> e) { return intern_sequence(e.begin(), static_cast<uint32_t>(e.size())); }

// Facts are shown by number and sequences recursively, so a fact holding A and the sequence (1)
// gives "(A (1))" as its proposition. Types not handled here become "?".
std::string text(kel_object v) {
  if (v == nullptr) return "null";
  switch (kel_type(v)) {
    case KT_SYMBOL: return v->u.text;
    case KT_INTEGER: return std::to_string(v->u.i);
    case KT_FACT: return "f-" + std::to_string(fact_number(object_fact(v)));
    case KT_SEQUENCE: {
      std::string s = "(";
      for (uint32_t i = 0; i < seq_count(v); ++i) s += (i ? " " : "") + text(seq_elements(v)[i]);
      return s + ")";
    }
    default: return "?";
  }
}

// Value 0 is the fact itself and the variables follow, so "f-2 1" reads as fact 2 with its first
// variable bound to 1.
std::string bind_text(const RHS_BIND* b) {
  std::string s;
  for (uint16_t i = 0; i < b->count; ++i) s += (i ? " " : "") + text(rhs_values(b)[i]);
  return s;
}

// The instantiations of a fact in the order they were made.
std::vector<std::string> instantiations(FACT* f) {
  std::vector<std::string> out;
  // New instantiations go to the head of the fact's list; inserting at the front of the vector
  // turns them back into the order of creation.
  for (RHS_BIND* b = f->instantiations; b != nullptr; b = b->next) out.insert(out.begin(), bind_text(b));
  return out;
}

// ------------------------------------------------ building patterns

EXPR_NODE* call(FCALL* f, EXPR_NODE* args = nullptr) { return make_expr_node(reinterpret_cast<kel_object>(f), args); }
EXPR_NODE* current_element() { return call(variable_function, make_variable_reference(nullptr, CURRENT_ELEMENT_NAME, 0, 0)); }
// Builds the test (eq element c). Arguments form a chain through next, so the constant is linked
// behind the element reference.
EXPR_NODE* eq_constant(kel_object c) {
  EXPR_NODE* v = current_element();
  v->next = make_expr_node(c);
  return call(eq_function, v);
}

// Constant, single variable, segment variable, single and segment
// wildcards, opening and closing of a nested sequence.
enum Kind { C, V, S, W, WS, OPEN, CLOSE };
struct Elem {
  // Left implicit so that a bare V or S can stand in an element list; only constants need K.
  Elem(Kind k, kel_object c = nullptr) : kind(k), constant(c) {}
  Kind kind;
  kel_object constant;
};
Elem K(kel_object c) { return {C, c}; }

// Describes each element twice: a variable entry with its position and flags, and an expression in
// the list headed by head. The two go together by position, so an element without a test still
// needs a nop call to hold its place.
PATTERN_NODE* add_pattern(int16_t pattern, std::vector<Elem> elements, int32_t priming = 0) {
  EXPR_NODE* head = nullptr;
  EXPR_NODE** tail = &head;
  // Counts from 1 because value 0 of an instantiation is the fact. In (A ?x B $?y), ?x gets 1 and
  // $?y gets 2.
  int16_t value_index = 1;
  for (size_t i = 0; i < elements.size(); ++i) {
    const Elem& e = elements[i];
    uint16_t flags = 0;
    switch (e.kind) {
      case C:
      // A constant has the same flags as a single wildcard; only its eq test sets it apart.
      case W: flags = kVarPlainElement | kVarSingle; break;
      case V: flags = kVarPlainElement | kVarSingle | kVarBindsValue; break;
      case S: flags = kVarPlainElement | kVarSegment | kVarBindsValue; break;
      case WS: flags = kVarPlainElement | kVarSegment; break;
      case OPEN: flags = kVarOpenBracket; break;
      case CLOSE: flags = kVarCloseBracket; break;
    }
    int16_t index = (flags & kVarBindsValue) ? value_index++ : 0;
    // Positions count from 1 and brackets take one too: A, OPEN, V, CLOSE are 1 to 4.
    VARIABLE_ENTRY* entry = make_variable_entry(nullptr, pattern, static_cast<int16_t>(i + 1), index);
    entry->flags = flags;
    add_variable_entry(entry);
    *tail = e.kind == C ? eq_constant(e.constant) : call(nop_function);
    tail = &(*tail)->next;
  }
  PATTERN_NODE* end = add_fact_pattern(head, pattern, priming);
  // The entries must live until add_fact_pattern has used them, and must be gone before the next
  // pattern is described.
  free_variable_tables(1);
  return end;
}

class NetworkTest : public RunEngineTest {
 protected:
  // Flushes at once, so that joins and agenda are up to date when the fact is returned.
  FACT* assert_now(std::initializer_list<kel_object> e) {
    FACT* f = assert_fact(seq(e));
    flush_network_changes(1);
    return f;
  }
  void retract_now(FACT* f) {
    retract_fact_hook(fact_object(f));
    flush_network_changes(1);
  }
};

// ------------------------------------------------ pattern network

TEST_F(NetworkTest, LengthMustMatchAndVariableFirstElementsSeeEveryFact) {
  PATTERN_NODE* keyed = add_pattern(1, {K(sym("A")), V});
  PATTERN_NODE* open = add_pattern(1, {V, V});
  // The leading constant A is the relation's key and has no node of its own: first_node takes ?x,
  // and its child is the end node.
  EXPECT_EQ(find_relation(sym("A"))->first_node->first_child, keyed);
  // With a variable in front there is no key, so both elements have nodes and the end node lies
  // one level deeper.
  EXPECT_EQ(variable_relation_nodes->first_child->first_child, open);
  FACT* short_fact = assert_now({sym("A")});
  FACT* long_fact = assert_now({sym("A"), num(1), num(2)});
  FACT* fits = assert_now({sym("A"), num(1)});
  FACT* other = assert_now({num(7), sym("B")});
  EXPECT_TRUE(instantiations(short_fact).empty());
  EXPECT_TRUE(instantiations(long_fact).empty());
  // Both patterns match, and the one filed under the relation A is tried first. The other also
  // binds A, hence its extra value.
  EXPECT_EQ(instantiations(fits), (std::vector<std::string>{"f-2 1", "f-2 A 1"}));
  EXPECT_EQ(instantiations(other), (std::vector<std::string>{"f-3 7 B"}));
}

TEST_F(NetworkTest, SharedLeadingElementsAndOneInstantiationPerEndNode) {
  PATTERN_NODE* e1 = add_pattern(1, {K(sym("A")), V, K(sym("B"))});
  PATTERN_NODE* e2 = add_pattern(1, {K(sym("A")), V, K(sym("C"))});
  PATTERN_NODE* e3 = add_pattern(2, {K(sym("A")), V, K(sym("B"))});
  // The pattern number is no part of a node's identity: pattern 2 with the same elements ends at
  // the same node.
  EXPECT_EQ(e1, e3);
  EXPECT_NE(e1, e2);
  // The node of ?x is shared; the two patterns part only at the third element.
  EXPECT_EQ(node_parent(node_parent(e1)), node_parent(node_parent(e2)));
  uint16_t f = node_parent(node_parent(e1))->flags;
  EXPECT_EQ(f, PN_FACT | PN_TOP | PN_SINGLE | PN_TAKES_ELEMENT | PN_BINDS | PN_NO_TEST);
  EXPECT_EQ(node_parent(e1)->flags, PN_FACT | PN_SINGLE | PN_TAKES_ELEMENT | PN_CONSTANT_TEST);
  EXPECT_EQ(e1->flags, PN_FACT | PN_END | PN_CLOSE);
  FACT* fact = assert_now({sym("A"), num(1), sym("B")});
  // Two patterns end at this node, yet the fact gets a single instantiation there.
  EXPECT_EQ(instantiations(fact), (std::vector<std::string>{"f-0 1"}));
}

TEST_F(NetworkTest, SegmentsTryTheShortestRunFirstAndTheLastTakesTheRest) {
  add_pattern(1, {K(sym("A")), S, K(sym("B")), S});
  FACT* fact = assert_now({sym("A"), sym("B"), sym("B"), sym("B")});
  // The first segment takes zero, one, then two B's, each time leaving one B for the constant and
  // the rest to the last segment. Taking all three would leave the constant nothing to match.
  EXPECT_EQ(instantiations(fact), (std::vector<std::string>{"f-0 () (B B)", "f-0 (B) (B)", "f-0 (B B) ()"}));
  RHS_BIND* last = fact->instantiations;
  // The newest instantiation heads the list, and its empty segment is bound to EMPTY_SEQUENCE, not
  // to null.
  EXPECT_EQ(rhs_values(last)[2], EMPTY_SEQUENCE);
}

TEST_F(NetworkTest, FactsLongerThanSixteenBitPositions) {
  add_pattern(1, {K(sym("BIG")), V, S});
  // More than 65535 elements, so a position kept in sixteen bits would wrap around.
  std::vector<kel_object> e(70001, num(1));
  e[0] = sym("BIG");
  FACT* f = assert_fact(intern_sequence(e.data(), static_cast<uint32_t>(e.size())));
  flush_network_changes(1);
  ASSERT_NE(f->instantiations, nullptr);
  // 70001 elements less BIG and the one taken by ?x.
  EXPECT_EQ(seq_count(rhs_values(f->instantiations)[2]), 69999u);
}

TEST_F(NetworkTest, NestedSequencesFailOnAtoms) {
  add_pattern(1, {K(sym("A")), OPEN, V, CLOSE});
  EXPECT_EQ(instantiations(assert_now({sym("A"), seq({num(1)})})), (std::vector<std::string>{"f-0 1"}));
  EXPECT_TRUE(instantiations(assert_now({sym("A"), num(1)})).empty());
  // The length must match inside the nested sequence as well: one variable cannot take two
  // elements.
  EXPECT_TRUE(instantiations(assert_now({sym("A"), seq({num(1), num(2)})})).empty());
}

TEST_F(NetworkTest, WhollyConstantPatternKeepsMatchingAfterALongerOneWithTheSamePrefix) {
  kel_object ab = seq({sym("A"), sym("B")});
  // A pattern that is a single constant sequence is compared with the whole proposition, so it
  // matches the fact (A B). In the next two patterns the same constant is only the first element.
  PATTERN_NODE* whole = add_pattern(1, {K(ab)});
  PATTERN_NODE* longer = add_pattern(1, {K(ab), K(sym("C"))});
  PATTERN_NODE* segment = add_pattern(1, {K(ab), S});
  EXPECT_NE(whole, longer);
  FACT* f = assert_now({sym("A"), sym("B")});
  ASSERT_EQ(instantiations(f).size(), 1u);
  EXPECT_EQ(f->instantiations->node, whole);
  FACT* g = assert_now({ab, sym("C")});
  std::vector<PATTERN_NODE*> ends;
  for (RHS_BIND* b = g->instantiations; b != nullptr; b = b->next) ends.push_back(b->node);
  // The longer pattern takes C as its constant, the segment pattern binds (C); the whole pattern
  // does not match ((A B) C).
  EXPECT_EQ(ends.size(), 2u);
  EXPECT_NE(std::find(ends.begin(), ends.end(), longer), ends.end());
  EXPECT_NE(std::find(ends.begin(), ends.end(), segment), ends.end());
  // A fact whose only element is that sequence is not equal to it.
  FACT* h = assert_now({ab});
  ASSERT_EQ(instantiations(h).size(), 1u);
  // Only the segment pattern is left, with an empty run: the longer one wants a C, and ((A B)) is
  // not (A B).
  EXPECT_EQ(h->instantiations->node, segment);
}

TEST_F(NetworkTest, PrimingReusesTheInstantiationOfAnOldEndNode) {
  PATTERN_NODE* end = add_pattern(1, {K(sym("A")), V});
  FACT* f = assert_now({sym("A"), num(1)});
  RHS_BIND* old = f->instantiations;
  ASSERT_NE(old, nullptr);
  // Adding an existing pattern with priming on gives back the old end node, but now listed as new.
  EXPECT_EQ(add_pattern(1, {K(sym("A")), V}, 1), end);
  EXPECT_TRUE(new_pattern_node_p(end));
  drive_fact(f, 1);
  // Driving the old fact through again must find its instantiation and not make a second one,
  // which would pair the fact twice.
  EXPECT_EQ(f->instantiations, old);
  EXPECT_EQ(old->next, nullptr);
  EXPECT_EQ(network_changes_head, nullptr);  // no new join to feed
  // No join construction follows that would dispose of the list, so the test frees it and clears
  // the pointer, lest the global point at freed cells.
  free_new_node_list(new_pattern_nodes);
  new_pattern_nodes = nullptr;
}

// ------------------------------------------------ joins and the agenda

RULESET ruleset{kRulesetEnabled, nullptr, nullptr, nullptr};

// Fields not set here are zero. The joins will store the rule's address, so they must be built
// from the caller's variable, which has to outlive its use by the agenda.
RULEINFO make_rule(const char* name, int32_t salience) {
  RULEINFO r{};
  r.name = sym(name);
  r.flags = 1 << 1;
  r.salience = salience;
  r.ruleset = &ruleset;
  return r;
}

// Shows one fact per join level down to this match. A NOT join has no fact to contribute and
// leaves a null binding, shown as "-".
std::string match_text(LEFT_PART_MATCH* m) {
  std::string s;
  int d = join_depth(m->join);
  for (int i = 0; i < d; ++i) {
    RHS_BIND* b = lpm_bindings(m)[i];
    s += (i ? " " : "") + (b != nullptr ? text(rhs_values(b)[0]) : std::string("-"));
  }
  return s;
}

// Lists from the head of the agenda, in the form "PQ:f-1 f-0": rule name, then the matched facts
// in pattern order.
std::vector<std::string> agenda_text() {
  std::vector<std::string> out;
  for (ACTIVATION* a = agenda; a != nullptr; a = a->next)
    out.push_back(std::string(a->rule->name->u.text) + ":" + match_text(a->match));
  return out;
}

// (p ?x) followed by (q ?x ...) joined on ?x: a hashed join, or a memory
// slot join without keys.
JOIN_NODE* two_pattern_rule(RULEINFO* rule, PATTERN_NODE* p, PATTERN_NODE* q, bool keyed, bool positive,
                            KEL_CODE* second_test = nullptr) {
  // Builds a chain of three: a top join taking p, the join with q that the tests are about, and an
  // end join that carries the rule.
  JOIN_NODE* top = make_join_node(nullptr, p, nullptr, nullptr, nullptr, 1, 1, 1);
  VAR_MATCH* vm = nullptr;
  if (keyed) {
    vm = make_var_match(1);
    // In both patterns ?x is the first variable and so value 1, value 0 being the fact.
    var_match_entries(vm)[0] = {0, 1, 1};
  }
  // Keys and a memory slot exclude each other here: without a key table the join asks for a slot.
  JOIN_NODE* j = make_join_node(top, q, nullptr, second_test, vm, keyed ? 0 : 1, 0, positive ? 1 : 0);
  // The end join has no pattern of its own; what reaches it becomes an activation of the rule.
  rule->end_join = make_join_node(j, nullptr, rule, nullptr, nullptr, 1, 0, 1);
  // The top join has no parent to feed it, so it gets its starting match here, once the chain
  // below is complete.
  make_top_match(top);
  return j;
}

TEST_F(NetworkTest, HashedJoinFromTheRightAndFromTheLeft) {
  RULEINFO r = make_rule("PQ", 0);
  PATTERN_NODE* p = add_pattern(1, {K(sym("P")), V});
  PATTERN_NODE* q = add_pattern(2, {K(sym("Q")), V});
  two_pattern_rule(&r, p, q, true, true);
  FACT* q1 = assert_now({sym("Q"), num(1)});  // f-0, waits on the right
  FACT* p1 = assert_now({sym("P"), num(1)});  // f-1, meets it from the left
  assert_now({sym("P"), num(2)});             // f-2
  assert_now({sym("Q"), num(2)});             // f-3, meets f-2 from the right
  assert_now({sym("Q"), num(3)});
  // Equal saliences stand newest first: the pair completed by f-3 came after the one completed by
  // f-1.
  EXPECT_EQ(agenda_text(), (std::vector<std::string>{"PQ:f-2 f-3", "PQ:f-1 f-0"}));
  retract_now(p1);
  EXPECT_EQ(agenda_text(), (std::vector<std::string>{"PQ:f-2 f-3"}));
  // The partner of (Q 1) is already gone, so no activation changes. Five facts have been made by
  // now, so (P 3) is f-5 and meets the waiting f-4.
  retract_now(q1);
  assert_now({sym("P"), num(3)});
  EXPECT_EQ(agenda_text(), (std::vector<std::string>{"PQ:f-5 f-4", "PQ:f-2 f-3"}));
}

TEST_F(NetworkTest, MemorySlotJoinPairsEverything) {
  RULEINFO r = make_rule("PR", 0);
  // With no key the values of the variables do not matter: (P 1) pairs with (R 2) as well as with
  // (R 1).
  two_pattern_rule(&r, add_pattern(1, {K(sym("P")), V}), add_pattern(2, {K(sym("R")), V}), false, true);
  FACT* p1 = assert_now({sym("P"), num(1)});
  assert_now({sym("R"), num(1)});
  assert_now({sym("P"), num(2)});
  assert_now({sym("R"), num(2)});
  // (R 2) meets the left matches newest first, and each activation goes in
  // front of its equals: the oldest left match's comes first.
  EXPECT_EQ(agenda_text(), (std::vector<std::string>{"PR:f-0 f-3", "PR:f-2 f-3", "PR:f-2 f-1", "PR:f-0 f-1"}));
  retract_now(p1);
  // Both pairs of f-0 leave the agenda, and the others keep their order.
  EXPECT_EQ(agenda_text(), (std::vector<std::string>{"PR:f-2 f-3", "PR:f-2 f-1"}));
}

TEST_F(NetworkTest, AgendaBySalienceNewestFirstAmongEquals) {
  RULEINFO low = make_rule("LOW", 0), high = make_rule("HIGH", 10), mid = make_rule("MID", 5);
  PATTERN_NODE* s = add_pattern(1, {K(sym("S")), V});
  // The rules are linked in the order low, high, mid, so the expected order can only come from
  // salience. All three top joins hang on the same end node.
  for (RULEINFO* r : {&low, &high, &mid}) {
    JOIN_NODE* top = make_join_node(nullptr, s, nullptr, nullptr, nullptr, 1, 1, 1);
    r->end_join = make_join_node(top, nullptr, r, nullptr, nullptr, 1, 0, 1);
    make_top_match(top);
  }
  assert_now({sym("S"), num(1)});
  assert_now({sym("S"), num(2)});
  EXPECT_EQ(agenda_text(), (std::vector<std::string>{"HIGH:f-1", "HIGH:f-0", "MID:f-1", "MID:f-0", "LOW:f-1", "LOW:f-0"}));
}

TEST_F(NetworkTest, NotJoinAppearsAndDisappears) {
  RULEINFO r = make_rule("NOQ", 0);
  // The negated pattern gets a negative number. Its wildcard lets two different facts, (Q 1 A) and
  // (Q 1 B), share one key; equal facts would be one and the same.
  JOIN_NODE* j = two_pattern_rule(&r, add_pattern(1, {K(sym("P")), V}), add_pattern(-2, {K(sym("Q")), V, W}), true,
                                  false);
  assert_now({sym("P"), num(1)});
  EXPECT_EQ(agenda_text(), (std::vector<std::string>{"NOQ:f-0 -"}));
  // Finds the first left match of the join in any hash bucket; -99 says there is none and cannot
  // be taken for a real count.
  auto count = [&] {
    for (int b = 0; b < kMatchBuckets; ++b)
      for (LEFT_PART_MATCH* m = LEFT_PART_MATCH_HASH_TABLE[b]; m != nullptr; m = m->next)
        if (m->join == j) return m->count;
    return -99;
  };
  // -1 marks a match that is not blocked and has been passed on; a positive count is the number of
  // blockers.
  EXPECT_EQ(count(), -1);
  FACT* qa = assert_now({sym("Q"), num(1), sym("A")});
  EXPECT_TRUE(agenda_text().empty());
  EXPECT_EQ(count(), 1);
  FACT* qb = assert_now({sym("Q"), num(1), sym("B")});
  assert_now({sym("Q"), num(2), sym("A")});
  // (Q 2 A) has another key and does not count, so only the two facts with 1 block (P 1).
  EXPECT_EQ(count(), 2);
  retract_now(qa);
  // One blocker is left, so the count falls to 1 and the activation must stay away until (Q 1 B)
  // goes as well.
  EXPECT_TRUE(agenda_text().empty());
  retract_now(qb);
  EXPECT_EQ(agenda_text(), (std::vector<std::string>{"NOQ:f-0 -"}));
  EXPECT_EQ(count(), -1);
}

TEST_F(NetworkTest, NotJoinWithASecondTestPassesOnlyWhenItHolds) {
  // The second tests are constants, NIL and T, so the two rules differ in nothing but the outcome
  // of that test.
  KEL_CODE* never = compile_expression(make_expr_node(NIL_SYMBOL), KW_BOOLEAN, 0);
  KEL_CODE* always = compile_expression(make_expr_node(T_SYMBOL), KW_BOOLEAN, 0);
  RULEINFO r1 = make_rule("NEVER", 0), r2 = make_rule("ALWAYS", 0);
  PATTERN_NODE* p = add_pattern(1, {K(sym("P")), V});
  PATTERN_NODE* q = add_pattern(-2, {K(sym("Q")), V});
  two_pattern_rule(&r1, p, q, true, false, never);
  two_pattern_rule(&r2, p, q, true, false, always);
  FACT* p1 = assert_now({sym("P"), num(1)});
  // No Q fact exists, yet NEVER does not appear: the absence of blockers is not enough when the
  // second test fails.
  EXPECT_EQ(agenda_text(), (std::vector<std::string>{"ALWAYS:f-0 -"}));
  FACT* q1 = assert_now({sym("Q"), num(1)});
  EXPECT_TRUE(agenda_text().empty());
  retract_now(q1);
  // Once the blocker is gone the second test decides again, and only ALWAYS returns.
  EXPECT_EQ(agenda_text(), (std::vector<std::string>{"ALWAYS:f-0 -"}));
  retract_now(p1);
  EXPECT_TRUE(agenda_text().empty());
}

TEST_F(NetworkTest, DisabledRuleSetActivationsStayInOrder) {
  // Flags of 0 leave out kRulesetEnabled, which the shared rule set has.
  RULESET off{0, sym("OFF"), nullptr, nullptr};
  RULEINFO quiet = make_rule("QUIET", 5), loud = make_rule("LOUD", 0);
  quiet.ruleset = &off;
  PATTERN_NODE* s = add_pattern(1, {K(sym("S")), V});
  for (RULEINFO* r : {&quiet, &loud}) {
    JOIN_NODE* top = make_join_node(nullptr, s, nullptr, nullptr, nullptr, 1, 1, 1);
    r->end_join = make_join_node(top, nullptr, r, nullptr, nullptr, 1, 0, 1);
    make_top_match(top);
  }
  // Asserted by KEL: the command loop applies the queued changes.
  EXPECT_EQ(run({"(PROGN (ASSERT (S 1)) 7)", "(PROGN (ASSERT (S 2)) 8)"}), "7\n8\n");
  // Activations of the disabled rule set are still put on the agenda by salience: QUIET with 5
  // stands before LOUD with 0.
  EXPECT_EQ(agenda_text(), (std::vector<std::string>{"QUIET:f-1", "QUIET:f-0", "LOUD:f-1", "LOUD:f-0"}));
}

TEST_F(NetworkTest, RightMemoriesAreSharedByAtMostThirtyTwoJoinsAndOutliveTheirRules) {
  // Forty rules whose second pattern takes the same key value (and whose
  // join tests differ, so that each has a join of its own): the joins it
  // feeds share right memories, thirty-two joins at most to one.
  for (int i = 0; i < 40; ++i) {
    std::string n = std::to_string(i);
    // The facts below have -1 for ?w, which is less than each bound from 0 to 39, so the differing
    // tests all succeed.
    std::string rule = "(defrule R" + n + " (a ?x ?w) (b ?x ?y&:(< ?w " + n + ")) =>)";
    ASSERT_EQ(run(rule.c_str()), "T\n");
  }
  std::vector<const JOIN_NODE*> fed;
  std::set<const RIGHT_MEMORY*> memories;
  for (int i = 0; i < 40; ++i) {
    std::string name = "R" + std::to_string(i);
    // Picks the join with keys, that is, the one of ?x with the second pattern; the rule's other
    // joins use memory slots.
    const JOIN_NODE* j = join_of_rule(name.c_str(), [](const JOIN_NODE* k) { return !join_memory_slot(k); });
    ASSERT_NE(j, nullptr);
    fed.push_back(j);
    memories.insert(j->right_memory);
  }
  // Forty joins fill one memory with thirty-two and leave eight for a second.
  EXPECT_EQ(memories.size(), 2u);
  auto agenda_length = [] {
    int n = 0;
    for (ACTIVATION* a = agenda; a != nullptr; a = a->next) ++n;
    return n;
  };
  run({"(assert (a 1 -1) (a 2 -1))", "(assert (b 1 p) (b 2 q) (b 1 r))"});
  // Each rule gets three pairs, (b 1 p) and (b 1 r) with (a 1 -1) and (b 2 q) with (a 2 -1); forty
  // rules make 120.
  EXPECT_EQ(agenda_length(), 120);
  // A right match is stored once for the memory, not once for each join that uses it.
  for (const RIGHT_MEMORY* m : memories) EXPECT_EQ(m->count, 3);
  for (const JOIN_NODE* j : fed) EXPECT_EQ(join_right_matches(j).size(), 3u);
  // Rules go: the others keep every right match, and the last join of a
  // memory takes it with it.
  for (int i = 0; i < 40; i += 2) run(("(undefrule R" + std::to_string(i) + ")").c_str());
  // Twenty rules remain with three activations each.
  EXPECT_EQ(agenda_length(), 60);
  for (size_t i = 1; i < fed.size(); i += 2) {
    ASSERT_EQ(join_right_matches(fed[i]).size(), 3u);
    // No right match may carry a bit for a join that is no longer among the memory's users.
    for (const RIGHT_PART_MATCH* r : join_right_matches(fed[i])) EXPECT_EQ(r->joins & ~fed[i]->right_memory->users, 0u);
  }
  // f-0 and f-1 are the a facts, so f-3 is (b 2 q): each of the twenty rules loses one activation.
  EXPECT_EQ(run("(retract (find-fact 3))"), "T\n");
  EXPECT_EQ(agenda_length(), 40);
  run("(assert (b 2 s))");
  // The new fact pairs with (a 2 -1) in all twenty rules, which shows that the shared memories
  // still take right matches.
  EXPECT_EQ(agenda_length(), 60);
  for (int i = 1; i < 40; i += 2) run(("(undefrule R" + std::to_string(i) + ")").c_str());
  EXPECT_EQ(agenda_length(), 0);
  // After a RESET a new rule is primed with the facts: its memory is filled
  // as they are driven through its pattern.
  run({"(reset)", "(assert (a 1 -1) (b 1 p) (b 1 q))", "(defrule again (a ?x ?w) (b ?x ?y) =>)"});
  // One a fact with two b facts, all asserted before the rule was defined.
  EXPECT_EQ(agenda_length(), 2);
  // Number 1 is (a 1 -1), on which both activations rest.
  run("(retract (find-fact 1))");  // f-0 is the initial fact
  EXPECT_EQ(agenda_length(), 0);
}

TEST_F(NetworkTest, MemorySlotsGrowByTwoHundredFiftyAndAreReused) {
  std::vector<int32_t> slots;
  int32_t capacity = memory_slot_capacity;
  for (int i = 0; i < 300; ++i) slots.push_back(alloc_memory_slot());
  // Three hundred slots must cost exactly one step of growth.
  EXPECT_EQ(memory_slot_capacity, capacity + kMemorySlotCells);
  // A slot covers two neighbouring cells, so fresh slot numbers rise by 2.
  for (size_t i = 1; i < slots.size(); ++i) EXPECT_EQ(slots[i], slots[i - 1] + 2);
  free_memory_slot(slots[10]);
  free_memory_slot(slots[20]);
  // Freed slots are handed out again last freed first: 20 comes back before 10.
  EXPECT_EQ(alloc_memory_slot(), slots[20]);
  EXPECT_EQ(alloc_memory_slot(), slots[10]);
  // A reused slot must start with an empty left memory.
  EXPECT_EQ(slot_left(slots[10]), nullptr);
}

}  // namespace
