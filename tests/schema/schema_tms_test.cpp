// Truth maintenance of schema data where the language cannot reach: the
// consistency failures of the support operations, supports taken off one match at a time, the validation of
// schema instantiations (through the ancestry of IS-A and INSTANCE-OF, with
// items under test, without touching the shared list of extended parents),
// the C-level walks and item test over justification data, and random
// edits under LOGICAL rules and RESET, after each of which the relation
// registrations agree with the values and every logical support of schema
// data is named back by its match.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/kelobjut.h"
#include "core/seq.h"
#include "engine/db.h"
#include "engine/fpat.h"
#include "engine/just.h"
#include "engine/justusr.h"
#include "engine/log.h"
#include "engine/pm.h"
#include "schema/schapi.h"
#include "schema/schema.h"
#include "schema/schtms.h"
#include "tests/engine/run_fixture_test.h"
#include "tests/schema/store_text.h"

namespace {

class SchemaTmsTest : public store_text::SchemaStoreFixture {
 protected:
  void TearDown() override {
    for (RHS_BIND* b : binds_) free_rhs_bind(b);
    binds_.clear();
  }
  template <class F>
  std::string capture(F&& step) {
    run_test::PrintedText printed;
    top_level(step);
    return printed.text();
  }
  // A schema instantiation of the values (a SEQUENCE among them holds one
  // reference, which the instantiation gives back when it is freed).
  RHS_BIND* bind_of(std::vector<kel_object> values) {
    RHS_BIND* b = make_rhs_bind(nullptr, static_cast<uint16_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
      rhs_values(b)[i] = values[i];
      if (kel_type(values[i]) == KT_SEQUENCE) hold_sequence(values[i]);
    }
    binds_.push_back(b);
    return b;
  }
  // The value record of the schema's slot (index 0: its relation slot).
  static SLOT_VALUE* value_record(const char* name, int32_t index, const char* value) {
    for (SLOT_VALUE* v = schema_entries(schema(name))[index].values; v != nullptr; v = v->next)
      if (v->value == sym(value)) return v;
    return nullptr;
  }

 private:
  std::vector<RHS_BIND*> binds_;
};

TEST_F(SchemaTmsTest, ConsistencyFailuresRaiseTheirInternalErrors) {
  run({"(defschema colour (instance-of slot) (cardinality multiple))",
       "(defschema friend (instance-of relation) (cardinality multiple))", "(defschema size (instance-of slot))",
       "(defschema box (colour red) (size 2))", "(set-record-justifications t)"});
  int dummy = 0;
  auto* m = reinterpret_cast<LEFT_PART_MATCH*>(&dummy);
  kel_object box = sym("BOX"), nobody = sym("NOBODY"), colour = sym("COLOUR"), red = sym("RED");
  RHS_BIND* segment = bind_of({box, SLOT_NAME, colour, INTERNED_SEQ_NAME, red});
  GROWABLE_VECTOR* records = make_vector(1);
  uint16_t count = 0;
  struct Case {
    const char* what;
    std::function<void()> step;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"schema without a schema", [&] { subtract_schema_log_sup(nobody, m); },
       "SUBTRACT_SCHEMA_LOG_SUP did not receive proper schema."},
      {"schema without support", [&] { subtract_schema_log_sup(box, m); },
       "SUBTRACT_SCHEMA_LOG_SUP did not receive proper schema."},
      {"slot without a schema", [&] { subtract_slot_log_sup(nobody, colour, m); },
       "SUBTRACT_SLOT_LOG_SUP did not receive proper schema."},
      {"slot not in the schema", [&] { subtract_slot_log_sup(box, sym("FRIEND"), m); },
       "SUBTRACT_SLOT_LOG_SUP received bad data."},
      {"slot without support", [&] { subtract_slot_log_sup(box, colour, m); },
       "SUBTRACT_SLOT_LOG_SUP does not have proper slot."},
      {"value not in the slot", [&] { subtract_slot_value_log_sup(box, colour, sym("BLUE"), m); },
       "SUBTRACT_SLOT_VALUE_LOG_SUP did not find proper value."},
      {"value without support", [&] { subtract_slot_value_log_sup(box, colour, red, m); },
       "SUBTRACT_SLOT_VALUE_LOG_SUP did not find proper value."},
      {"validated schema missing", [&] { validate_schema(nobody, nullptr); },
       "VALIDATE_SCHEMA received bad schema."},
      {"validated slot missing", [&] { validate_slot(box, sym("FRIEND"), nullptr); },
       "VALIDATE_SLOT received bad slot."},
      {"validated value missing", [&] { validate_slot_value(box, colour, sym("BLUE"), nullptr); },
       "VALIDATE_SLOT_VALUE received bad slot value."},
      {"segment without a sequence", [&] { validate_schema_bind(segment, nullptr); },
       "VALIDATE_SCHEMA_BIND found bad segment variable."},
      {"justified segment without a sequence", [&] { construct_schema_just(records, &count, segment); },
       "CONSTRUCT_SCHEMA_JUST found bad segment variable."},
  };
  for (const Case& c : cases) {
    std::string text = capture(c.step);
    EXPECT_NE(text.find(std::string(";;; ERROR: Internal Error: ") + c.text), std::string::npos)
        << c.what << ": " << text;
  }
  free_vector(records);
  EXPECT_EQ(check_schema_store(), nullptr);
}

// One match's support goes at a time; the mark stays until the validation
// finds no support left, and a match that is not listed is an error.
TEST_F(SchemaTmsTest, SupportsAreTakenOffOneMatchAtATime) {
  run({"(defschema colour (instance-of slot) (cardinality multiple))", "(defschema box (colour blue))",
       "(defrule paint (logical (paint ?s ?c ?n)) => (assert (schema ?s (colour ?c))))",
       "(assert (paint box red 1) (paint box red 2))", "(run)"});
  SLOT_VALUE* v = value_record("BOX", 1, "RED");
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->log_support, nullptr);
  ASSERT_NE(v->log_support->next, nullptr);
  LEFT_PART_MATCH* first = v->log_support->support;
  LEFT_PART_MATCH* second = v->log_support->next->support;
  kel_object box = sym("BOX"), colour = sym("COLOUR"), red = sym("RED");
  EXPECT_EQ(validate_slot_value(box, colour, red, nullptr), 1);
  subtract_slot_value_log_sup(box, colour, red, first);
  EXPECT_EQ(v->log_support->support, second);
  EXPECT_EQ(v->log_support->next, nullptr);
  EXPECT_EQ(validate_slot_value(box, colour, red, nullptr), 1);
  std::string text = capture([&] { subtract_slot_value_log_sup(box, colour, red, first); });
  EXPECT_NE(text.find("SUBTRACT_SLOT_VALUE_LOG_SUP did not find proper support."), std::string::npos) << text;
  subtract_slot_value_log_sup(box, colour, red, second);
  EXPECT_EQ(v->log_support, nullptr);
  EXPECT_NE(v->flags & kEntryLogical, 0);
  EXPECT_EQ(validate_slot_value(box, colour, red, nullptr), 0);
  // The unconditional value and the schema stand as they are.
  EXPECT_EQ(validate_slot_value(box, colour, sym("BLUE"), nullptr), 1);
  EXPECT_EQ(validate_schema(box, nullptr), 1);
  // The matches still name the value as their dependent: put the supports
  // back, so that CLEAR finds the store as the matches describe it.
  LOG_SUPPORT* a = mem_new<LOG_SUPPORT>();
  LOG_SUPPORT* b = mem_new<LOG_SUPPORT>();
  *a = {first, b};
  *b = {second, nullptr};
  v->log_support = a;
}

// An instantiation of IS-A or INSTANCE-OF names ancestors; each stands on
// the parent value that names it: the schema's own for a parent, the
// nearest ancestor's for an ancestor further up.
TEST_F(SchemaTmsTest, InstantiationsAreValidatedThroughTheAncestry) {
  run({"(defschema colour (instance-of slot) (cardinality multiple))", "(defschema thing)",
       "(defschema vehicle (is-a thing) (colour red))",
       "(defrule build (logical (build ?s)) => (assert (schema ?s (is-a vehicle) (colour green))))",
       "(assert (build car))", "(run)"});
  kel_object car = sym("CAR"), is_a = IS_A_SYMBOL, colour = sym("COLOUR");
  SLOT_VALUE* link = value_record("CAR", 0, "VEHICLE");
  ASSERT_NE(link, nullptr);
  ASSERT_NE(link->flags & kEntryLogical, 0);
  LIST_CELL guard{reinterpret_cast<kel_object>(link), nullptr};
  kel_object both = intern_sequence(std::vector<kel_object>{sym("GREEN"), sym("RED")}.data(), 2);
  struct Case {
    const char* what;
    RHS_BIND* bind;
    int32_t plain, guarded;
  };
  const std::vector<Case> cases = {
      {"the schema alone", bind_of({car}), 1, 1},
      {"a grandparent, on the parent's own link", bind_of({car, SLOT_NAME, is_a, sym("THING")}), 1, 1},
      {"the parent itself", bind_of({car, SLOT_NAME, is_a, sym("VEHICLE")}), 1, 0},
      {"no ancestor", bind_of({car, SLOT_NAME, is_a, sym("COLOUR")}), 0, 0},
      {"a slot without values", bind_of({car, SLOT_NAME, colour}), 1, 1},
      {"a segment of values", bind_of({car, SLOT_NAME, colour, INTERNED_SEQ_NAME, both}), 1, 1},
      {"a nested stretch is passed over",
       bind_of({car, SLOT_NAME, colour, sym("RED"), IGNORE_NAME, sym("NOTHING"), END_IGNORE_NAME}), 1, 1},
      {"a value the slot lacks", bind_of({car, SLOT_NAME, colour, sym("BLUE")}), 0, 0},
      {"a slot the schema lacks", bind_of({car, SLOT_NAME, sym("SIZE")}), 0, 0},
      {"no schema", bind_of({sym("NOBODY")}), 0, 0},
  };
  // The shared list of extended parents outlives the validations.
  SLOT_VALUE* ancestors = build_extended_parents(schema("VEHICLE"));
  for (const Case& c : cases) {
    EXPECT_EQ(validate_schema_bind(c.bind, nullptr), c.plain) << c.what;
    EXPECT_EQ(validate_schema_bind(c.bind, &guard), c.guarded) << c.what;
  }
  ASSERT_NE(ancestors, nullptr);
  EXPECT_EQ(ancestors->value, sym("THING"));
  // The support goes: the schema made under LOGICAL goes with it.
  run("(retract (find-fact 0))");
  EXPECT_EQ(schema("CAR"), nullptr);
  EXPECT_EQ(check_schema_store(), nullptr);
}

std::vector<kel_object>* walked = nullptr;
int32_t keep(kel_object item, void*) {
  walked->push_back(item);
  return 1;
}
int32_t first_only(kel_object item, void*) {
  walked->push_back(item);
  return 0;
}

TEST_F(SchemaTmsTest, JustificationDataIsWalkedAndTestedPerItem) {
  run({"(defschema colour (instance-of slot) (cardinality multiple))", "(defschema size (instance-of slot))",
       "(set-record-justifications t)", "(defschema box (colour red blue) (size 2))",
       "(defrule look (schema ?s (colour $?c) (size ?z)) (go) => (assert (seen ?s)))", "(assert (go))", "(run)"});
  // The justification of fact 1 and the data state on its first support.
  kel_object justs = init_justifications_of_it(intern_integer(1), NIL_SYMBOL, NIL_SYMBOL);
  ASSERT_EQ(inc_just_ref_state_it(justs), justs);
  kel_object data = init_just_data_of_it(justs);
  ASSERT_EQ(inc_just_data_state_it(data), data);
  kel_object box = sym("BOX"), colour = sym("COLOUR"), size = sym("SIZE");
  EXPECT_EQ(just_data_is_item_p(data, box, NIL_SYMBOL, NIL_SYMBOL), 1);
  EXPECT_EQ(just_data_is_item_p(data, box, colour, NIL_SYMBOL), 1);
  EXPECT_EQ(just_data_is_item_p(data, box, colour, sym("BLUE")) + just_data_is_item_p(data, box, colour, sym("RED")),
            1);
  EXPECT_EQ(just_data_is_item_p(data, box, size, NIL_SYMBOL), 0);
  EXPECT_EQ(just_data_is_item_p(data, sym("NOBODY"), NIL_SYMBOL, NIL_SYMBOL), 0);
  EXPECT_EQ(just_data_is_item_p(data, intern_integer(0), NIL_SYMBOL, NIL_SYMBOL), 0);
  std::vector<kel_object> items;
  walked = &items;
  EXPECT_EQ(for_slot_just_data(data, nullptr, nullptr), 2);  // COLOUR, SIZE
  EXPECT_EQ(for_slot_just_data(data, first_only, nullptr), 1);
  EXPECT_EQ(for_slot_just_data(data, keep, nullptr), 2);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(for_slot_value_just_data(data, keep, nullptr), 0);  // not slot data
  // The values of the first slot.
  kel_object slots = schema_init_slot_just_data_of_it(data);
  ASSERT_EQ(inc_just_data_state_it(slots), slots);
  items.clear();
  EXPECT_EQ(for_slot_value_just_data(slots, keep, nullptr), 2);
  EXPECT_EQ(items.size(), 2u);
  stop_just_data_state_it(slots);
  // The next data item is fact 0: nothing to walk, and it is that fact.
  ASSERT_EQ(inc_just_data_state_it(data), data);
  EXPECT_EQ(just_data_is_item_p(data, intern_integer(0), NIL_SYMBOL, NIL_SYMBOL), 1);
  EXPECT_EQ(just_data_is_item_p(data, box, NIL_SYMBOL, NIL_SYMBOL), 0);
  EXPECT_EQ(for_slot_just_data(data, keep, nullptr), 0);
  walked = nullptr;
  stop_just_data_state_it(data);
  stop_just_ref_state_it(justs);
}

// The first schema item whose logical support disagrees with the matches:
// a supported item (its mark set) has supports, each of whose matches lists
// the item among its dependents; an unsupported one has none.
std::string support_disagreement() {
  auto named_back = [](LOG_SUPPORT* list, uint8_t kind, kel_object schema, kel_object slot, kel_object value) {
    for (LOG_SUPPORT* l = list; l != nullptr; l = l->next) {
      bool found = false;
      for (auto* r = static_cast<DEP_RECORD*>(lpm_dependents(l->support)); r != nullptr && !found; r = r->next) {
        if (r->item != schema || is_fact(r->item)) continue;
        auto* d = static_cast<SCHDEP*>(r);
        if (!(d->flags & kind)) continue;
        if (kind == kSchemaDep) found = true;
        else if (static_cast<SLOTDEP*>(d)->slot != slot) continue;
        else found = kind == kSlotDep || static_cast<SLOTVALDEP*>(d)->value == value;
      }
      if (!found) return false;
    }
    return true;
  };
  auto check = [&](bool logical, LOG_SUPPORT* list, uint8_t kind, kel_object schema, kel_object slot,
                   kel_object value) -> std::string {
    std::string item = std::string(schema->u.text) + (slot ? std::string(" ") + slot->u.text : "");
    if (!logical) return list == nullptr ? "" : item + ": supports without the mark";
    if (list == nullptr) return item + ": the mark without supports";
    return named_back(list, kind, schema, slot, value) ? "" : item + ": a support that does not name it";
  };
  for (int b = 0; b < kSchemaBuckets; ++b)
    for (SYMBOL_SCHEMA_VALUE* c = SYMBOL_SCHEMA_VALUE_HASH_TABLE[b]; c != nullptr; c = c->next) {
      SCHEMA* s = c->schema;
      if (s == nullptr) continue;
      std::string p = check(s->flags & kSchemaLogicalSupport, s->log_support, kSchemaDep, s->name, nullptr, nullptr);
      if (!p.empty()) return p;
      std::vector<kel_object> slots;
      schema_slot_name_vector(s->name, &slots);
      for (kel_object slot : slots) {
        SLOT_ENTRY* e = &schema_entries(s)[schema_slot_index(s, slot)];
        p = check(e->flags & kEntryLogical, e->log_support, kSlotDep, s->name, slot, nullptr);
        if (!p.empty()) return p;
        for (SLOT_VALUE* v = e->values; v != nullptr; v = v->next) {
          p = check(v->flags & kEntryLogical, v->log_support, kSlotValueDep, s->name, slot, v->value);
          if (!p.empty()) return p;
        }
      }
    }
  return "";
}

// Random edits of relation and other values (by the top level, by MODIFY of
// a single-valued relation, by LOGICAL rules whose support comes and goes),
// slot and schema removals, hierarchy changes, COPY-SCHEMA and RESET: after
// every step no consistency failure was raised, the store is sound, every
// relation registration stands for a local value and the other way round,
// and every logical support of schema data is named back by its match.
TEST_F(SchemaTmsTest, RegistrationsAndSupportsFollowTheData) {
  const char* const setup[] = {
      "(defschema pal (instance-of relation) (cardinality multiple) (inherits yes))",
      "(defschema boss (instance-of relation) (cardinality single) (inherits yes))",
      "(defschema tag (instance-of slot) (cardinality multiple))",
      "(defschema mark (instance-of slot) (cardinality multiple))",
      "(defrule lp (logical (lp ?s ?t)) => (assert (schema ?s (pal ?t))))",
      "(defrule lb (logical (lb ?s ?t)) => (assert (schema ?s (boss ?t))))",
      "(defrule lk (logical (schema ?s (pal ?t))) => (assert (schema ?t (tag ?s))))",
      "(defrule li (logical (li ?s ?t)) => (assert (schema ?s (is-a ?t))))",
      "(defrule lv (logical (schema ?s (is-a a) (tag $?x))) => (assert (schema ?s (mark v))) (assert (deep ?s)))",
      "(defrule ln (logical (ln ?s)) => (assert (schema ?s (tag ?s))))"};
  const char* const names[] = {"a", "b", "c", "d", "e"};
  for (unsigned seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    top_level([] { clear_engine(); });
    for (const char* form : setup) run(form);
    std::mt19937 random(seed);
    for (int step = 0; step < 120; ++step) {
      std::string x = names[random() % 5], y = names[random() % 5];
      std::string form;
      switch (random() % 19) {
        case 0: form = "(defschema " + x + ")"; break;
        case 1: form = "(defschema " + x + " (is-a " + y + "))"; break;
        case 2: form = "(defschema " + x + " (pal " + y + "))"; break;
        case 3: form = "(assert (schema " + x + " (pal " + y + ")))"; break;
        case 4: form = "(retract (schema " + x + " (pal " + y + ")))"; break;
        case 5: form = "(modify (schema " + x + " (boss " + y + ")))"; break;
        case 6: form = "(schemad " + x + ")"; break;
        case 7: form = "(retract-schema-value " + x + " pal " + y + " t)"; break;
        case 8: form = "(reset)"; break;
        case 9: form = "(assert (lp " + x + " " + y + "))"; break;
        case 10: form = "(assert (lb " + x + " " + y + "))"; break;
        case 11: form = "(retract (find-fact " + std::to_string(random() % 10) + "))"; break;
        case 12: form = "(run)"; break;
        case 13: form = "(copy-schema " + x + " " + y + std::to_string(step) + ")"; break;
        case 14: form = "(assert (li " + x + " " + y + "))"; break;
        case 15: form = "(assert (ln " + x + "))"; break;
        case 16: form = "(slotd " + x + " tag)"; break;
        case 17: form = "(assert (schema " + x + " (tag " + y + ")))"; break;
        default: form = "(retract (schema " + x + " (is-a " + y + ")))"; break;
      }
      std::string printed = run(form.c_str());
      ASSERT_EQ(printed.find("Internal Error"), std::string::npos) << "step " << step << ": " << form << "\n" << printed;
      const char* registrations = check_relation_registrations();
      ASSERT_EQ(registrations, nullptr) << "step " << step << ": " << form << ": " << registrations;
      const char* store = check_schema_store();
      ASSERT_EQ(store, nullptr) << "step " << step << ": " << form << ": " << store;
      ASSERT_EQ(support_disagreement(), "") << "step " << step << ": " << form;
    }
  }
}

}  // namespace
