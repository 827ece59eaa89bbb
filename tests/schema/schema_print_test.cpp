// The DEFSCHEMA text of the printers read back: a generated hierarchy (slot
// schemata of every kind, classes over several parents, instances,
// documentation and string values with quotes and backslashes, numbers,
// symbols, sequences, relation values that name schemata further down the
// file) is saved with SAVE-RESET-STATE and with DUMP-SCHEMATA, the engine is
// cleared and the file loaded, and every schema is compared value by value
// with the data the generator asserted. Data made at run time is left out
// of both files. The trace marks of single items are tested here too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/print.h"
#include "core/uihooks.h"
#include "schema/schapi.h"
#include "schema/schema.h"
#include "schema/schreset.h"
#include "tests/engine/run_fixture_test.h"

namespace {

std::string value_text(kel_object v) {
  char buffer[400];
  print_to_string(buffer, sizeof buffer, "%A", {v});
  return std::to_string(kel_type(v)) + ":" + buffer;
}

// What one schema holds of its own, as the generator made it or as the
// store has it. The kind is "slot SINGLE YES" and the like for a slot
// schema, "class" or "instance" otherwise.
struct SchemaData {
  std::string kind;
  std::string documentation;
  std::set<std::string> parents;
  std::map<std::string, std::multiset<std::string>> slots;
  bool operator==(const SchemaData&) const = default;
};
using StoreData = std::map<std::string, SchemaData>;

std::ostream& operator<<(std::ostream& out, const SchemaData& d) {
  out << d.kind << " doc=" << d.documentation << " parents=";
  for (const std::string& p : d.parents) out << p << ",";
  for (const auto& [slot, values] : d.slots) {
    out << " (" << slot;
    for (const std::string& v : values) out << " " << v;
    out << ")";
  }
  return out;
}

// Every schema but the system slot schemata: its reset data (reset_only) or
// its own current data.
StoreData store_data(bool reset_only) {
  StoreData data;
  auto keep = [reset_only](uint16_t flags) {
    return reset_only ? (flags & kEntryReset) != 0 : (flags & kEntryInherited) == 0;
  };
  for (int b = 0; b < kSchemaBuckets; ++b)
    for (SYMBOL_SCHEMA_VALUE* c = SYMBOL_SCHEMA_VALUE_HASH_TABLE[b]; c != nullptr; c = c->next) {
      SCHEMA* s = c->schema;
      if (s == nullptr || is_system_slot_schema(s)) continue;
      if (reset_only && (s->flags & kSchemaHasResetData) == 0) continue;
      SchemaData& d = data[s->name->u.text];
      if (s->documentation != nullptr) d.documentation = value_text(s->documentation);
      SLOT_ENTRY* entries = schema_entries(s);
      if (is_slot_schema(s)) {
        d.kind = "slot";
        for (int i = 0; i < 3; ++i)
          if (SLOT_VALUE* v = entries[i].values; v != nullptr && (!reset_only || keep(v->flags)))
            d.kind += std::string(" ") + v->value->u.text;
        continue;
      }
      d.kind = is_class(s) ? "class" : "instance";
      for (SLOT_VALUE* v = entries[0].values; v != nullptr; v = v->next)
        if (keep(v->flags)) d.parents.insert(v->value->u.text);
      const SLOT_COMBINATION_NODE* combination = layout_combination(s);
      for (uint16_t i = 0; i < combination_count(combination); ++i) {
        SLOT_SCHEMATA* slot = slot_schema_by_id(sco_ids(combination)[i]);
        SLOT_ENTRY& entry = entries[schema_slot_index(s, slot->name)];
        if (!keep(entry.flags)) continue;
        std::multiset<std::string>& values = d.slots[slot->name->u.text];
        for (SLOT_VALUE* v = entry.values; v != nullptr; v = v->next)
          if (keep(v->flags)) values.insert(value_text(v->value));
      }
    }
  return data;
}

// A random hierarchy as DEFSCHEMA forms, with the data it defines.
struct Generated {
  std::vector<std::string> forms;
  StoreData data;
};

std::string doc_text(std::mt19937& random, int n) {
  static const char* const docs[] = {"plain words", "with \\\"quotes\\\" inside", "a back\\\\slash",
                                     "both \\\\\\\" together", ""};
  return std::string("\"") + docs[random() % 5] + " " + std::to_string(n) + "\"";
}

Generated generate(unsigned seed) {
  std::mt19937 random(seed);
  Generated g;
  // The value pool: the text in a DEFSCHEMA and its printed form.
  struct Value {
    const char* source;
    KelType type;
    const char* printed;
  };
  static const Value pool[] = {
      {"0", KT_INTEGER, "0"},          {"-5", KT_INTEGER, "-5"},
      {"100000", KT_INTEGER, "100000"}, {"2.5", KT_FLOAT, "2.5"},
      {"-0.125", KT_FLOAT, "-0.125"},  {"1.0e20", KT_FLOAT, nullptr},
      {"red", KT_SYMBOL, "RED"},       {"x-y", KT_SYMBOL, "X-Y"},
      {"\"plain\"", KT_STRING, "\"plain\""}, {"\"a \\\"q\\\" b\"", KT_STRING, "\"a \\\"q\\\" b\""},
      {"\"back\\\\slash\"", KT_STRING, "\"back\\\\slash\""}, {"\"\"", KT_STRING, "\"\""},
      {"(x \"y\" 3)", KT_SEQUENCE, "(X \"y\" 3)"},
  };
  constexpr int kPool = sizeof pool / sizeof pool[0];
  auto printed = [](const Value& v) {
    if (v.printed != nullptr) return std::to_string(v.type) + ":" + v.printed;
    char buffer[100];
    print_to_string(buffer, sizeof buffer, "%A", {intern_float(1.0e20)});
    return std::to_string(v.type) + ":" + buffer;
  };

  // Slot schemata: single-valued ones do not inherit, so that no schema
  // meets a second value from a parent.
  struct Slot {
    std::string name;
    bool single, relation;
  };
  std::vector<Slot> slots;
  for (int i = 0; i < 6; ++i) {
    Slot s{"slot-" + std::to_string(i), i % 3 == 0, i == 5};
    bool inherits = !s.single && random() % 2 == 0;
    std::string form = "(defschema " + s.name;
    if (random() % 2) form += " " + doc_text(random, i);
    form += std::string(" (instance-of ") + (s.relation ? "relation" : "slot") + ")";
    form += std::string(" (cardinality ") + (s.single ? "single" : "multiple") + ")";
    form += std::string(" (inherits ") + (inherits ? "yes" : "no") + "))";
    g.forms.push_back(form);
    std::string upper = s.name;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    SchemaData& slot_data = g.data[upper];
    slot_data.kind = std::string("slot ") + (s.relation ? "RELATION" : "SLOT") + (inherits ? " YES" : " NO") +
                     (s.single ? " SINGLE" : " MULTIPLE");
    if (form.find('"') != std::string::npos) {
      size_t a = form.find('"');
      size_t b = form.find("\" (instance-of");
      std::string text = form.substr(a, b - a + 1);
      slot_data.documentation = std::to_string(KT_STRING) + ":" + text;
    }
    slots.push_back(s);
  }

  // Classes over earlier classes, then instances; the names are chosen so
  // that relation values name schemata that come later in the files.
  std::vector<std::string> classes;
  for (int i = 0; i < 14; ++i) {
    bool instance = i >= 9;
    std::string name = (instance ? "inst-" : "class-") + std::to_string(i);
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    SchemaData& d = g.data[upper];
    d.kind = instance ? "instance" : "class";
    std::string form = "(defschema " + name;
    if (random() % 3 == 0) {
      std::string doc = doc_text(random, i);
      form += " " + doc;
      d.documentation = std::to_string(KT_STRING) + ":" + doc;
    }
    if (instance) {
      std::string parent = classes[random() % classes.size()];
      form += " (instance-of " + parent + ")";
      std::string p = parent;
      std::transform(p.begin(), p.end(), p.begin(), ::toupper);
      d.parents.insert(p);
    } else if (!classes.empty() && random() % 4 != 0) {
      form += " (is-a";
      int parents = 1 + static_cast<int>(random() % 2);
      for (int k = 0; k < parents; ++k) {
        std::string parent = classes[random() % classes.size()];
        std::string p = parent;
        std::transform(p.begin(), p.end(), p.begin(), ::toupper);
        if (!d.parents.insert(p).second) continue;
        form += " " + parent;
      }
      form += ")";
    }
    for (const Slot& s : slots) {
      if (random() % 2) continue;
      std::string upper_slot = s.name;
      std::transform(upper_slot.begin(), upper_slot.end(), upper_slot.begin(), ::toupper);
      std::multiset<std::string>& values = d.slots[upper_slot];
      form += " (" + s.name;
      int count = s.single ? 1 : static_cast<int>(random() % 4);
      std::set<int> taken;
      for (int k = 0; k < count; ++k) {
        if (s.relation) {
          std::string target = "class-" + std::to_string(random() % 9);
          std::string t = target;
          std::transform(t.begin(), t.end(), t.begin(), ::toupper);
          if (values.count(std::to_string(KT_SYMBOL) + ":" + t) != 0) continue;
          form += " " + target;
          values.insert(std::to_string(KT_SYMBOL) + ":" + t);
          continue;
        }
        int v = static_cast<int>(random() % kPool);
        if (!taken.insert(v).second) continue;
        form += std::string(" ") + pool[v].source;
        values.insert(printed(pool[v]));
      }
      form += ")";
    }
    form += ")";
    g.forms.push_back(form);
    if (!instance) classes.push_back(name);
  }
  return g;
}

// A file of this test process in the temporary folder, so that runs side
// by side never share one.
std::string scratch_file(const std::string& name) {
  return ::testing::TempDir() + "schema_print_" + std::to_string(getpid()) + "_" + name;
}

std::string file_text(const std::string& name, int skip_lines) {
  std::ifstream in(name);
  std::string line, text;
  while (std::getline(in, line))
    if (skip_lines > 0)
      --skip_lines;
    else
      text += line + "\n";
  return text;
}

class SchemaPrintTest : public run_test::RunEngineTest {
 protected:
  // LOAD without a warning or an error.
  void load_file(const std::string& name) {
    std::string printed = run(("(load \"" + name + "\")").c_str());
    EXPECT_EQ(printed.find(";;;"), std::string::npos) << printed;
    EXPECT_TRUE(printed.ends_with("]\nT\n")) << printed;
  }
  void expect_data(const StoreData& expected, bool reset_only, const std::string& step) {
    StoreData actual = store_data(reset_only);
    for (const auto& [name, data] : expected) {
      auto found = actual.find(name);
      if (found == actual.end()) {
        ADD_FAILURE() << step << ": " << name << " is missing";
        continue;
      }
      EXPECT_EQ(found->second, data) << step << ": " << name;
    }
    for (const auto& [name, data] : actual)
      EXPECT_TRUE(expected.count(name) != 0) << step << ": " << name << " is not expected: " << data;
  }
};

TEST_F(SchemaPrintTest, SavedAndDumpedHierarchiesLoadBackValueByValue) {
  for (unsigned seed : {1u, 7u, 42u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    top_level([] { clear_engine(); });
    Generated g = generate(seed);
    for (const std::string& form : g.forms) ASSERT_EQ(run(form.c_str()), "T\n") << form;
    expect_data(g.data, true, "as defined");
    // Data made at run time belongs to neither file; reset data taken out
    // of the current state only (a schema, a value) belongs to both.
    run({"(assert (schema run-time-only (slot-1 red)))", "(put-schema-value class-0 slot-1 not-saved)",
         "(schemac made-later)", "(schemad inst-12)"});
    ASSERT_EQ(get_symbol_schema(a_kel_symbol("INST-12")), nullptr);
    for (const auto& [name, data] : g.data) {
      auto symbol_value = std::find_if(data.slots.begin(), data.slots.end(), [](const auto& slot) {
        return !slot.second.empty() && slot.second.begin()->starts_with(std::to_string(KT_SYMBOL) + ":");
      });
      if (data.kind != "class" || symbol_value == data.slots.end()) continue;
      std::string value = symbol_value->second.begin()->substr(std::to_string(KT_SYMBOL).size() + 1);
      ASSERT_EQ(run(("(retract-schema-value " + name + " " + symbol_value->first + " " + value + ")").c_str()),
                "T\n");
      break;
    }

    const std::string saved = scratch_file("saved_" + std::to_string(seed) + ".kel");
    const std::string dumped = scratch_file("dumped_" + std::to_string(seed) + ".kel");
    ASSERT_EQ(run(("(save-reset-state \"" + saved + "\")").c_str()), "T\n");
    ASSERT_EQ(run(("(dump-schemata \"" + dumped + "\" t)").c_str()), "T\n");

    // RESET gives back the same data that the files hold.
    ASSERT_EQ(run("(reset)"), "T\n");
    expect_data(g.data, true, "reset data after RESET");
    expect_data(g.data, false, "current data after RESET");

    for (const std::string& file : {saved, dumped}) {
      SCOPED_TRACE(file);
      top_level([] { clear_engine(); });
      load_file(file);
      expect_data(g.data, true, "reset data after loading");
      expect_data(g.data, false, "current data after loading");
      ASSERT_EQ(run("(reset)"), "T\n");
      expect_data(g.data, false, "current data after loading and RESET");
    }
    // Saving the loaded state again writes the same file, but for its date.
    const std::string again = saved + ".again";
    ASSERT_EQ(run(("(save-reset-state \"" + again + "\")").c_str()), "T\n");
    EXPECT_EQ(file_text(again, 1), file_text(saved, 1));
    for (const std::string& file : {saved, dumped, again}) std::remove(file.c_str());
  }
}

// The reset definition is the record's reset data joined with what the
// reset table keeps of it; a schema that exists only in the reset table has
// a reset definition and no current state, and the saved file brings it
// back.
TEST_F(SchemaPrintTest, ResetDefinitionsJoinTheResetTableToTheRecord) {
  run({"(defschema colour (instance-of slot) (cardinality multiple))", "(defschema animal (colour brown))",
       "(defschema gone \"Was \\\\ \\\"here\\\"\" (is-a animal) (colour red \"dark\"))",
       "(defschema kept (colour green))"});
  auto sym = [](const char* name) { return a_kel_symbol(name); };
  // What the current state lost while the reset state kept it.
  SLOT_SCHEMATA* colour = find_slot_schema(sym("COLOUR"));
  SCHEMA* gone = get_symbol_schema(sym("GONE"));
  save_reset_slot_value(gone, as_slot_schema(is_a_slot_schema), sym("ANIMAL"));
  save_reset_slot_value(gone, colour, sym("RED"));
  save_reset_slot_value(gone, colour, a_kel_string("dark"));
  ASSERT_TRUE(top_level([&] { remove_schema(sym("GONE"), 1); }));
  ASSERT_EQ(get_symbol_schema(sym("GONE")), nullptr);
  save_reset_slot_value(get_symbol_schema(sym("KEPT")), colour, sym("BLUE"));

  const std::string gone_text = "(DEFSCHEMA GONE\n  \"Was \\\\ \\\"here\\\"\"\n  (IS-A ANIMAL)\n  (COLOUR \"dark\" RED))\n";
  EXPECT_EQ(run("(ppdefschema gone nil)"), gone_text + "T\n");
  EXPECT_EQ(run("(ppdefschema gone)"), ";;; WARNING: Schema GONE is not defined.\nT\n");
  EXPECT_EQ(run("(describe-schema gone)"), "Reset State:\n" + gone_text + "T\n");
  EXPECT_EQ(run("(ppdefschema kept nil)"), "(DEFSCHEMA KEPT\n  (COLOUR BLUE GREEN))\nT\n");
  EXPECT_EQ(run("(ppdefschema kept t)"), "(DEFSCHEMA KEPT\n  (COLOUR GREEN))\nT\n");
  EXPECT_EQ(run("(progn (bind ?s (open-string nil \"w\")) (dump-schemata ?s) (bind ?t (get-stream-string ?s)) "
                "(close ?s) ?t)"),
            "\"\\n;;; SLOT SCHEMATA \\n\\n(DEFSCHEMA COLOUR\\n  (INSTANCE-OF SLOT)\\n  (CARDINALITY MULTIPLE)\\n  "
            "(INHERITS YES))\\n\\n\\n;;; OTHER SCHEMATA \\n\\n(DEFSCHEMA ANIMAL\\n  (COLOUR BROWN))\\n\\n"
            "(DEFSCHEMA GONE\\n  \\\"Was \\\\\\\\ \\\\\\\"here\\\\\\\"\\\"\\n  (IS-A ANIMAL)\\n  (COLOUR \\\"dark\\\" RED))\\n\\n"
            "(DEFSCHEMA KEPT\\n  (COLOUR BLUE GREEN))\\n\\n\"\n");

  const std::string saved = scratch_file("reset_table.kel");
  ASSERT_EQ(run(("(save-reset-state \"" + saved + "\")").c_str()), "T\n");
  top_level([] { clear_engine(); });
  load_file(saved);
  EXPECT_EQ(run("(ppdefschema gone t)"), gone_text + "T\n");
  EXPECT_EQ(run("(ppdefschema kept t)"), "(DEFSCHEMA KEPT\n  (COLOUR BLUE GREEN))\nT\n");
  std::remove(saved.c_str());
}

// A full dump of the current state loads back as that state.
TEST_F(SchemaPrintTest, CurrentStateDumpLoadsBackAsTheCurrentState) {
  Generated g = generate(3);
  for (const std::string& form : g.forms) ASSERT_EQ(run(form.c_str()), "T\n") << form;
  run({"(put-schema-value class-0 slot-1 \"run \\\"time\\\"\")", "(schemac made-later)",
       "(slotc made-later slot-2)"});
  const StoreData before = store_data(false);
  const std::string dumped = scratch_file("current.kel");
  ASSERT_EQ(run(("(dump-schemas \"" + dumped + "\" nil)").c_str()), "T\n");
  top_level([] { clear_engine(); });
  load_file(dumped);
  expect_data(before, false, "after loading");
  std::remove(dumped.c_str());
}

// The trace hooks' calls of one test.
std::vector<std::string>* traced = nullptr;
void record(const char* what, kel_object schema, kel_object slot, kel_object value) {
  if (traced == nullptr) return;
  std::string line = std::string(what) + " " + schema->u.text;
  if (slot != nullptr) line += std::string(" ") + slot->u.text;
  if (value != nullptr) line += " " + value_text(value);
  traced->push_back(line);
}

TEST_F(SchemaPrintTest, TraceMarksMakeSingleItemsCallTheHooks) {
  run({"(defschema tags (instance-of slot) (cardinality multiple))", "(defschema box (tags a b) (size 1))",
       "(defschema other (tags a))"});
  auto sym = [](const char* name) { return a_kel_symbol(name); };
  EXPECT_EQ(set_schema_trace_mark(sym("NOSUCH"), nullptr, nullptr, 1), 0);
  EXPECT_EQ(set_schema_trace_mark(sym("BOX"), sym("WEIGHT"), nullptr, 1), 0);
  EXPECT_EQ(set_schema_trace_mark(sym("BOX"), sym("TAGS"), sym("Z"), 1), 0);
  EXPECT_EQ(set_schema_trace_mark(sym("BOX"), sym("TAGS"), sym("A"), 1), 1);

  std::vector<std::string> calls;
  traced = &calls;
  UiHooks hooks = ui_hooks;
  hooks.schema_slot_asserted = [](kel_object s, kel_object slot, kel_object v) { record("+", s, slot, v); };
  hooks.schema_slot_retracted = [](kel_object s, kel_object slot, kel_object v) { record("-", s, slot, v); };
  UiHooks saved = install_ui_hooks(hooks);
  ASSERT_EQ(trace_schemata_switch, 0);
  // Only the marked value reports: the switch is off.
  run({"(retract-schema-value box tags b)", "(retract-schema-value other tags a)", "(retract-schema-value box tags a)"});
  EXPECT_EQ(calls, (std::vector<std::string>{"- BOX TAGS " + value_text(sym("A"))}));
  // A marked slot reports every change of its values; unmarking ends it.
  calls.clear();
  EXPECT_EQ(set_schema_trace_mark(sym("BOX"), sym("TAGS"), nullptr, 1), 1);
  run({"(put-schema-value box tags c)", "(put-schema-value other tags c)"});
  EXPECT_EQ(calls, (std::vector<std::string>{"+ BOX TAGS " + value_text(sym("C"))}));
  calls.clear();
  EXPECT_EQ(set_schema_trace_mark(sym("BOX"), sym("TAGS"), nullptr, 0), 1);
  run({"(put-schema-value box tags d)"});
  EXPECT_TRUE(calls.empty());
  // A marked schema reports the changes of all its slots; only bit 0 of
  // the flag counts, and the other marks stay as they were.
  SCHEMA* box = get_symbol_schema(sym("BOX"));
  const uint16_t other_flags = box->flags & ~kSchemaTraced;
  EXPECT_EQ(set_schema_trace_mark(sym("BOX"), nullptr, nullptr, 0xFFFE), 1);
  EXPECT_EQ(box->flags & kSchemaTraced, 0);
  EXPECT_EQ(set_schema_trace_mark(sym("BOX"), nullptr, nullptr, 3), 1);
  EXPECT_EQ(get_symbol_schema(sym("BOX"))->flags & ~kSchemaTraced, other_flags);
  run({"(put-schema-value box tags e)", "(modify-schema-value box size 2)"});
  EXPECT_FALSE(calls.empty());
  for (const std::string& line : calls) EXPECT_NE(line.find(" BOX"), std::string::npos) << line;
  install_ui_hooks(saved);
  traced = nullptr;
}

}  // namespace
