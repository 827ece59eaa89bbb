// The schema store under a whole engine: the inheritance code sequence, the
// ancestor cache held across nested calls, the release of a replaced
// single value, the re-put of every value after a slot-schema change, and
// random hierarchies whose ancestry answers are checked against a
// brute-force model after every step, with the store's consistency checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/db.h"
#include "schema/schema.h"
#include "engine/expr.h"
#include "engine/lhs.h"
#include "tests/engine/run_fixture_test.h"
#include "tests/engine/tree_print.h"
#include "tests/schema/store_text.h"

namespace {

using SchemaStoreTest = store_text::SchemaStoreFixture;

std::string code_text(const INHERITANCE_VECTOR* v) {
  std::string s;
  for (uint16_t i = 0; i < v->length; ++i) s += "0123456789ABCDEF"[inh_nibble(v, i)];
  return s;
}

// The holders of a schema pattern, written out: structure nodes as
// (KIND children...), terms as their values with "|", "&" and "~", the
// positions of a sequence one after the other.
std::string show_terms(const LHS_NODE* n);
std::string show_lhs(const LHS_NODE* n) {
  std::string out;
  for (; n != nullptr; n = n->next) {
    if (!out.empty()) out += " ";
    std::string head = n->head == SLOT_NAME ? "#SLOT#" : kel_type(n->head) == KT_SYMBOL ? n->head->u.text : "?";
    if (n->head == TEST_NAME) {
      out += "(#TEST# " + tree_print::show(n->expression) + ")";
    } else if (n->head == SLOT_NAME || n->head == AND_SYMBOL) {
      out += "(" + head + " " + (n->head == AND_SYMBOL && n->first != nullptr && n->first->connective != 0
                                     ? show_terms(n->first)
                                     : n->head == SLOT_NAME ? show_terms(n->first) : show_lhs(n->first)) + ")";
    } else {
      out += "(" + head + " " + show_lhs(n->first) + ")";
    }
  }
  return out;
}
std::string show_terms(const LHS_NODE* position) {
  std::string out;
  for (; position != nullptr; position = position->first) {
    if (!out.empty()) out += " ";
    for (const LHS_NODE* t = position; t != nullptr; t = t->connective == '|' || t->connective == '&' ? t->next : nullptr) {
      if (t->negation == 'n') out += "~";
      out += tree_print::show_value(t->head);
      if (t->connective == '|' || t->connective == '&') out += t->connective;
    }
  }
  return out;
}

TEST_F(SchemaStoreTest, SchemaPatternsParseIntoTheirHolders) {
  struct Case {
    const char* text;  // after "(SCHEMA"
    const char* tree;  // "<null>" when refused
    const char* printed;
  };
  const Case cases[] = {
      {"?s (colour red|blue) (not (size big)) (test (> ?n 3)))",
       "(AND ?S) (#SLOT# COLOUR RED|BLUE) (NOT (#SLOT# SIZE BIG)) (#TEST# (> ?N 3))", ""},
      {"fido (is-a dog) (legs))", "(AND FIDO) (#SLOT# IS-A DOG) (#SLOT# LEGS)", ""},
      {"?s (or (a 1) (and (b ?x) (c ~2))))", "(AND ?S) (OR (#SLOT# A 1) (AND (#SLOT# B ?X) (#SLOT# C ~2)))", ""},
      {"?s (and))", "<null>",
       ";;; WARNING: AND, OR, NOT and LOGICAL in the LHS must include at least one pattern.\n"
       ";;; WARNING: Error parsing slot pattern.\n"},
      {"?s colour)", "<null>", ";;; WARNING: Error parsing slot.\n"},
      {"?s (test (> ?n 3) x))", "<null>",
       ";;; WARNING: Missing closing ')' for test construct.\n;;; WARNING: Error parsing slot pattern.\n"},
      {"?s (not (or)))", "<null>",
       ";;; WARNING: AND, OR, NOT and LOGICAL in the LHS must include at least one pattern.\n"
       ";;; WARNING: Error parsing slot pattern.\n;;; WARNING: Error parsing slot pattern.\n"},
  };
  for (const Case& c : cases) {
    std::string text = std::string("(SCHEMA ") + c.text;
    STREAM* in = open_string_stream(text.c_str(), "r");
    STREAM* rs = make_reader_stream(in);
    read_expression(rs);
    next_token(rs);  // (
    next_token(rs);  // SCHEMA
    parse_error_flag = 0;
    LHS_NODE* tree = nullptr;
    std::string printed;
    {
      run_test::PrintedText out;
      top_level([&] { tree = parse_schema_pattern(rs); });
      printed = out.text();
    }
    EXPECT_EQ(tree != nullptr ? show_lhs(tree) : "<null>", c.tree) << c.text;
    EXPECT_EQ(printed, c.printed) << c.text;
    free_binding_tree(tree);
    parse_error_flag = 0;
    close_stream(rs);
    close_stream(in);
  }
  // An empty slot pattern is a continuable error.
  std::string text = "(SCHEMA ?s ())";
  STREAM* in = open_string_stream(text.c_str(), "r");
  STREAM* rs = make_reader_stream(in);
  read_expression(rs);
  next_token(rs);
  next_token(rs);
  run_test::PrintedText out;
  top_level([&] { free_binding_tree(parse_schema_pattern(rs)); });
  EXPECT_NE(out.text().find("Empty slots are not allowed."), std::string::npos) << out.text();
  parse_error_flag = 0;
  close_stream(rs);
  close_stream(in);
}

TEST_F(SchemaStoreTest, SiblingCodesFollowThePrefixFreeSequence) {
  // Successive roots: 0 .. 7, then the two-nibble digits, then F70 after FF.
  std::vector<std::string> codes;
  INHERITANCE_VECTOR* v = first_child_inh_code(nullptr);
  for (int i = 0; i < 82; ++i) {
    codes.push_back(code_text(v));
    INHERITANCE_VECTOR* next = next_inh_code(v);
    free_inh_vec(v);
    v = next;
  }
  free_inh_vec(v);
  EXPECT_EQ(codes[0], "0");
  EXPECT_EQ(codes[7], "7");
  EXPECT_EQ(codes[8], "88");
  EXPECT_EQ(codes[9], "89");
  EXPECT_EQ(codes[15], "8F");
  EXPECT_EQ(codes[16], "98");
  EXPECT_EQ(codes[71], "FF");
  EXPECT_EQ(codes[72], "F70");
  EXPECT_EQ(codes[79], "F77");
  EXPECT_EQ(codes[80], "F788");
  // No code is a prefix of another.
  for (size_t i = 0; i < codes.size(); ++i)
    for (size_t j = 0; j < codes.size(); ++j) {
      if (i != j) {
        EXPECT_NE(codes[j].rfind(codes[i], 0), 0u) << codes[i] << " / " << codes[j];
      }
    }

  // Children of the root coded 3: 30, 31, ..., the ninth 388.
  run({"(defschema r0)", "(defschema r1)", "(defschema r2)", "(defschema r3)"});
  for (int i = 0; i < 9; ++i) run(("(defschema k" + std::to_string(i) + " (is-a r3))").c_str());
  EXPECT_EQ(code_text(as_normal(schema("R3"))->inh_vecs), "3");
  EXPECT_EQ(code_text(as_normal(schema("K0"))->inh_vecs), "30");
  EXPECT_EQ(code_text(as_normal(schema("K1"))->inh_vecs), "31");
  EXPECT_EQ(code_text(as_normal(schema("K8"))->inh_vecs), "388");
}

TEST_F(SchemaStoreTest, SlotIdsAndSharedCombinations) {
  const char* system[] = {"IS-A", "INSTANCE-OF", "INHERITS", "CARDINALITY"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(find_slot_schema(sym(system[i]))->slot_id, i + 1) << system[i];
  run({"(defschema a (x 1) (y 2))", "(defschema b (y 3) (x 4))", "(defschema c (x 5))", "(defschema d (z 1) (x 2))"});
  SLOT_SCHEMATA* x = find_slot_schema(sym("X"));
  SLOT_SCHEMATA* y = find_slot_schema(sym("Y"));
  SLOT_SCHEMATA* z = find_slot_schema(sym("Z"));
  EXPECT_EQ(x->slot_id, 5);
  EXPECT_EQ(y->slot_id, 6);
  EXPECT_EQ(z->slot_id, 7);
  // One record per slot set, the highest id first; extensions in id order.
  SLOT_COMBINATION_NODE* xy = as_normal(schema("A"))->sco;
  EXPECT_EQ(as_normal(schema("B"))->sco, xy);
  ASSERT_EQ(xy->count, 2);
  EXPECT_EQ(sco_ids(xy)[0], 6);
  EXPECT_EQ(sco_ids(xy)[1], 5);
  EXPECT_EQ(as_normal(schema("C"))->sco, x->sco);
  SLOT_COMBINATION_NODE* xz = as_normal(schema("D"))->sco;
  EXPECT_EQ(sco_ids(xz)[0], 7);
  EXPECT_EQ(x->sco->first_extension, xy);
  EXPECT_EQ(xy->next_sibling, xz);
  EXPECT_EQ(x->sco->next_sibling, y->sco);  // the roots' chain in id order
  EXPECT_EQ(schema_slot_index(schema("A"), sym("Y")), 1);
  EXPECT_EQ(schema_slot_index(schema("A"), sym("X")), 2);
  EXPECT_EQ(schema_slot_index(schema("A"), sym("INSTANCE-OF")), -1);
  // An instance with its class's slots shares the class's layout.
  run({"(defschema i (instance-of a))", "(defschema j (instance-of a) (w 1))"});
  EXPECT_TRUE(is_clean_instance(schema("I")));
  EXPECT_TRUE(is_normal_layout(schema("J")) && is_instance(schema("J")));
  EXPECT_EQ(run("(get-schema-value i y)"), "2\n");
  // The table grows by 500 past 200 ids; every slot schema is still found.
  std::string big = "(defschema big";
  for (int i = 0; i < 200; ++i) big += " (s" + std::to_string(i) + " 1)";
  run((big + ")").c_str());
  EXPECT_EQ(SLOT_SCHEMA_TABLE.capacity, 700u);
  for (int i = 0; i < 200; ++i) {
    SLOT_SCHEMATA* s = find_slot_schema(sym(("S" + std::to_string(i)).c_str()));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(slot_schema_by_id(s->slot_id), s);
  }
  expect_consistent("after the big schema");
}

// What the editing run times rely on: assert_schema_data without may-create
// or may-add-slots, and a sequence's references in slots.
TEST_F(SchemaStoreTest, TheRunTimeFlagsAndSequenceReferences) {
  run({"(defschema known (colour red))"});
  struct Case {
    std::vector<const char*> form;  // the name, then "#SLOT#", slot, values
    int32_t may_create, may_add_slots;
    const char* result;
    const char* printed;
  };
  const Case cases[] = {
      {{"ABSENT", "#SLOT#", "FRESH"}, 0, 1, "NIL", ";;; WARNING: The schema ABSENT does not exist.\n"},
      {{"KNOWN", "#SLOT#", "SIZE", "3"}, 0, 0, "NIL", ";;; WARNING: The schema KNOWN does not contain the slot SIZE.\n"},
      {{"KNOWN", "#SLOT#", "COLOUR", "BLUE"}, 0, 0, "NIL",
       ";;; WARNING: Cardinality overflow in slot COLOUR in schema KNOWN.\n"},
      {{"KNOWN", "#SLOT#", "SIZE"}, 0, 1, "KNOWN", ""},
      {{"KNOWN", "#SLOT#", "SIZE", "3"}, 0, 0, "KNOWN", ""},
  };
  for (const Case& c : cases) {
    std::vector<kel_object> values;
    for (const char* v : c.form)
      values.push_back(std::string(v) == "#SLOT#" ? SLOT_NAME
                       : std::isdigit(static_cast<unsigned char>(v[0])) ? intern_integer(std::atoi(v))
                                                                        : sym(v));
    run_test::PrintedText out;
    kel_object r = assert_schema_data(values.data(), static_cast<int32_t>(values.size()), 0, 0, c.may_create,
                                      c.may_add_slots);
    EXPECT_STREQ(r->u.text, c.result) << c.form[0] << " " << c.form[2];
    EXPECT_EQ(out.text(), c.printed) << c.form[0] << " " << c.form[2];
  }
  // The slot schema a failed SLOTC named stays declared.
  EXPECT_NE(find_slot_schema(sym("FRESH")), nullptr);
  EXPECT_EQ(run("(get-schema-value known size)"), "3\n");

  // A sequence in two slots holds two references; one deletion leaves it.
  // (A sequence made at run time: one read from the text is permanent.)
  int32_t saved = temporary_objects;
  temporary_objects = 1;
  kel_object xy = intern_sequence(std::vector<kel_object>{sym("X"), sym("Y")}.data(), 2);
  temporary_objects = saved;
  ASSERT_FALSE(kel_permanent(xy));
  uint32_t ours = xy->aux;
  for (const char* name : {"Q1", "Q2"}) {
    kel_object form[4] = {sym(name), SLOT_NAME, sym("PAIR"), xy};
    assert_schema_data(form, 4, 0, 0, 1, 1);
  }
  EXPECT_EQ(xy->aux, ours + 2);
  kel_object retract_form[4] = {sym("Q1"), SLOT_NAME, sym("PAIR"), xy};
  retract_schema_data(retract_form, 4, 0);
  EXPECT_EQ(xy->aux, ours + 1);
  EXPECT_EQ(run("(get-schema-value q2 pair)"), "(X Y)\n");
  // Deleting a value the slot does not hold is an internal error.
  SCHEMA* q2 = schema("Q2");
  LIST_CELL* absent = make_list_cell(sym("NOPE"), nullptr);
  bool failed = !top_level([&] {
    run_test::PrintedText out;
    delete_slot_values(q2, find_slot_schema(sym("PAIR")), &schema_entries(q2)[schema_slot_index(q2, sym("PAIR"))],
                       absent, 0, 0, 0, 0);
  });
  free_list_cells(absent);
  EXPECT_TRUE(failed);
  expect_consistent("after the run-time forms");
}

TEST_F(SchemaStoreTest, AncestorListsSurviveNestedCallsWhileHeld) {
  run({"(defschema g)", "(defschema p (is-a g))", "(defschema c (is-a p))", "(defschema other (is-a g))"});
  {
    AncestorCacheHold hold;
    SLOT_VALUE* of_c = build_extended_parents(schema("C"));
    ASSERT_NE(of_c, nullptr);
    // A nested query rebuilds the cache; the list handed out before stays.
    SLOT_VALUE* of_other = build_extended_parents(schema("OTHER"));
    ASSERT_NE(of_other, nullptr);
    EXPECT_EQ(of_c->value, sym("G"));
    ASSERT_NE(of_c->next, nullptr);
    EXPECT_EQ(of_c->next->value, sym("P"));
    EXPECT_EQ(of_c->next->next, nullptr);
  }
  // Without a hold the cache is rebuilt each time, as before.
  EXPECT_EQ(build_extended_parents(schema("P"))->value, sym("G"));
}

TEST_F(SchemaStoreTest, AReplacedSingleValueLeavesNoRegistrationBehind) {
  run({"(defschema boss (instance-of relation) (cardinality single))", "(defschema ann)", "(defschema bob)",
       "(defschema team (boss ann))"});
  ASSERT_NE(schema("ANN")->relation_support, nullptr);
  // Replace the local value directly: the cardinality-overflow path of
  // the single-value rules takes the old value out.
  SCHEMA* team = schema("TEAM");
  int32_t p = schema_slot_index(team, sym("BOSS"));
  LIST_CELL* candidate = make_list_cell(sym("BOB"), nullptr);
  {
    run_test::PrintedText printed;
    free_slot_group_list(insert_slot_values_single(team, find_slot_schema(sym("BOSS")), &schema_entries(team)[p],
                                                   candidate, 0, 0));
    EXPECT_EQ(printed.text(), ";;; WARNING: Cardinality overflow in slot BOSS in schema TEAM.\n");
  }
  free_list_cells(candidate);
  EXPECT_EQ(schema("ANN")->relation_support, nullptr);
  // Removing ANN later finds nothing dangling.
  EXPECT_EQ(run("(retract (schema ann))"), "T\n");
  expect_consistent("after removing ANN");
}

TEST_F(SchemaStoreTest, ASlotSchemaChangePutsEveryValueBack) {
  run({"(defschema tags (instance-of slot) (cardinality multiple))", "(defschema item (tags a b c))",
       "(defschema sub (is-a item))"});
  EXPECT_EQ(run("(get-schema-value item tags)"), "(A B C)\n");
  EXPECT_EQ(run("(get-schema-value sub tags)"), "(A B C)\n");
  // INHERITS NO: every class value stays, the child loses the slot.
  run("(defschema tags (instance-of slot) (inherits no) (cardinality multiple))");
  EXPECT_EQ(run("(get-schema-value item tags)"), "(A B C)\n");
  EXPECT_EQ(run("(slotp sub tags)"), "NIL\n");
  expect_consistent("after INHERITS NO");
  run("(defschema tags (instance-of slot) (inherits yes) (cardinality multiple))");
  EXPECT_EQ(run("(get-schema-value sub tags)"), "(A B C)\n");
  expect_consistent("after INHERITS YES");
}

// Random schema forms, well and badly formed, of every kind this system
// reads: whatever each says, the store stays consistent.
TEST_F(SchemaStoreTest, RandomFormsLeaveTheStoreConsistent) {
  const std::vector<std::string> names = {"a", "b", "c", "d", "e", "colour", "size", "is-a", "instance-of",
                                          "inherits", "cardinality", "slot", "relation", "yes", "no", "single",
                                          "multiple", "share-value", "nothing", "slot-what", "slot-how-many"};
  std::vector<std::string> values = names;
  for (const char* v : {"1", "2.5", "\"s\"", "(x y)", "(slot-how-many multiple-values)", "(slot-what nothing)",
                        "= (+ 1 2)"})
    values.push_back(v);
  std::mt19937 rng(7);
  auto any = [&](const std::vector<std::string>& from, size_t limit) { return from[rng() % std::min(limit, from.size())]; };
  for (int i = 0; i < 1500; ++i) {
    std::string body = any(names, 8);
    for (int g = static_cast<int>(rng() % 4); g > 0; --g) {
      body += " (" + any(names, names.size());
      for (int v = static_cast<int>(rng() % 4); v > 0; --v) body += " " + any(values, values.size());
      body += ")";
    }
    static const char* shapes[] = {"(defschema %s)", "(assert (schema %s))", "(retract (schema %s))"};
    std::string shape = shapes[rng() % 3];
    std::string form = shape.substr(0, shape.find("%s")) + body + shape.substr(shape.find("%s") + 2);
    run(form.c_str());
    const char* problem = check_schema_store();
    ASSERT_EQ(problem, nullptr) << "form " << i << " " << form << ": " << (problem ? problem : "");
  }
}

// Random hierarchies: classes with several parents, instances, values;
// parents added and removed, classes removed, slot schemata changed and
// removed. After every step the store
// is consistent and IS-A-P and INSTANCE-OF-P agree with the ancestry of a
// model kept beside it.
TEST_F(SchemaStoreTest, RandomHierarchiesAnswerAncestryLikeAModel) {
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    SetUp();
    std::mt19937 rng(seed);
    std::map<std::string, std::vector<std::string>> parents;  // name -> parents, in order
    std::set<std::string> classes, instances;
    auto pick = [&](const std::set<std::string>& from) {
      auto it = from.begin();
      std::advance(it, rng() % from.size());
      return *it;
    };
    auto ancestors = [&](const std::string& n) {
      std::set<std::string> seen;
      std::vector<std::string> todo = parents[n];
      while (!todo.empty()) {
        std::string x = todo.back();
        todo.pop_back();
        if (!seen.insert(x).second) continue;
        for (const auto& p : parents[x]) todo.push_back(p);
      }
      return seen;
    };
    int made = 0;
    for (int step = 0; step < 150; ++step) {
      int op = static_cast<int>(rng() % 12);
      std::string form;
      if (classes.size() < 3 || op <= 2) {
        std::string name = "C" + std::to_string(made++);
        std::vector<std::string> ps;
        for (int k = 0; k < static_cast<int>(rng() % 3) && !classes.empty(); ++k) {
          std::string p = pick(classes);
          if (std::find(ps.begin(), ps.end(), p) == ps.end()) ps.push_back(p);
        }
        form = "(defschema " + name + (ps.empty() ? "" : " (is-a");
        for (const auto& p : ps) form += " " + p;
        if (!ps.empty()) form += ")";
        form += " (s" + std::to_string(rng() % 4) + " v" + std::to_string(rng() % 3) + "))";
        parents[name] = ps;
        classes.insert(name);
      } else if (op == 3) {
        std::string name = "I" + std::to_string(made++);
        std::string c = pick(classes);
        form = "(defschema " + name + " (instance-of " + c + "))";
        parents[name] = {c};
        instances.insert(name);
      } else if (op <= 5) {
        std::string c = pick(classes), p = pick(classes);
        if (c == p || ancestors(p).count(c) || std::find(parents[c].begin(), parents[c].end(), p) != parents[c].end())
          continue;
        form = "(assert (schema " + c + " (is-a " + p + ")))";
        parents[c].push_back(p);
      } else if (op <= 7) {
        std::string c = pick(classes);
        if (parents[c].empty()) continue;
        std::string p = parents[c][rng() % parents[c].size()];
        form = "(retract (schema " + c + " (is-a " + p + ")))";
        parents[c].erase(std::find(parents[c].begin(), parents[c].end(), p));
      } else if (op == 8) {
        std::string c = pick(classes);
        form = "(assert (schema " + c + " (s" + std::to_string(rng() % 4) + " w" + std::to_string(rng() % 3) + ")))";
      } else if (op == 10) {
        // A slot schema's INHERITS flips: every schema with the slot is re-fitted.
        form = "(defschema s" + std::to_string(rng() % 4) + " (instance-of slot) (inherits " +
               (rng() % 2 ? "yes" : "no") + "))";
      } else if (op == 11) {
        if (rng() % 4 != 0) continue;
        form = "(retract (schema s" + std::to_string(rng() % 4) + "))";
      } else {
        std::string c = pick(classes);
        if (classes.size() < 4) continue;
        form = "(retract (schema " + c + "))";
        classes.erase(c);
        parents.erase(c);
        for (auto& [n, ps] : parents) {
          auto it = std::find(ps.begin(), ps.end(), c);
          if (it != ps.end()) ps.erase(it);
        }
      }
      run(form.c_str());
      std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " " + form;
      const char* problem = check_schema_store();
      ASSERT_EQ(problem, nullptr) << where << ": " << (problem ? problem : "");
      for (const auto& [n, ps] : parents) {
        std::set<std::string> anc = ancestors(n);
        bool is_instance = instances.count(n) != 0;
        for (const auto& c : classes) {
          bool expected = anc.count(c) != 0;
          int32_t is_a = internal_is_a_p(sym(n.c_str()), sym(c.c_str()));
          int32_t inst = internal_instance_of_p(sym(n.c_str()), sym(c.c_str()));
          ASSERT_EQ(is_a, !is_instance && expected) << where << ": IS-A-P " << n << " " << c;
          ASSERT_EQ(inst, is_instance && expected) << where << ": INSTANCE-OF-P " << n << " " << c;
        }
      }
    }
  }
}

}  // namespace
