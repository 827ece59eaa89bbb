// SAVE-RESET-STATE where transcripts cannot reach: the schema and external
// data sections (their records put in the tables here, their printers
// installed through the saver's hooks), the switch that leaves external
// data out of the engine library, and the streams and memory the save
// leaves behind, also when a printer's error ends it.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/kelobjut.h"
#include "engine/extdataseam.h"
#include "engine/save.h"
#include "engine/schemaseam.h"
#include "foreign/defext.h"
#include "run_fixture_test.h"
#include "schema/schservices.h"

namespace {

std::vector<std::string> printed;

void print_schema(kel_object name, STREAM* s) {
  printed.push_back(name->u.text);
  a_printf(s, "(DEFSCHEMA %s)", {name->u.text});
}

void print_external(kel_object name, STREAM* s) {
  printed.push_back(name->u.text);
  a_printf(s, "(DEF-EXTERNAL-DATA %s)\n", {name->u.text});
}

void failing_printer(kel_object, STREAM*) { a_error(DEFAULT_ERROR_SYMBOL, "Schema printer failed."); }

int count_streams() {
  int n = 0;
  for (STREAM* s = stream_chain; s != nullptr; s = s->next) ++n;
  return n;
}

class SaveStateTest : public run_test::RunEngineTest {
 protected:
  void SetUp() override {
    RunEngineTest::SetUp();
    printed.clear();
    saved_schema_printer_ = schema_services.print_reset_definition;
  }
  void TearDown() override {
    // The records made here leave the tables before the next CLEAR.
    for (SYMBOL_SCHEMA_VALUE* v : schema_entries_) {
      SYMBOL_SCHEMA_VALUE** link = &SYMBOL_SCHEMA_VALUE_HASH_TABLE[0];
      while (*link != nullptr && *link != v) link = &(*link)->next;
      if (*link == v) *link = v->next;
    }
    for (RESET_INFORMATION* r : reset_entries_) {
      RESET_INFORMATION** link = &RESET_INFORMATION_TABLE[0];
      while (*link != nullptr && *link != r) link = &(*link)->next;
      if (*link == r) *link = r->next;
    }
    if (is_a_slot_schema != nullptr) is_a_slot_schema->flags = saved_is_a_flags_;
    external_data_specs = nullptr;
    external_data_services = ExternalDataServices{};
    save_services = SaveServices{};
    schema_services.print_reset_definition = saved_schema_printer_;
  }

  // A schema record of the symbol-to-schema table.
  void add_schema(const char* name, uint16_t flags) {
    SCHEMA& s = schemata_.emplace_back();
    s.flags = flags;
    s.name = a_kel_symbol(name);
    SYMBOL_SCHEMA_VALUE& v = values_.emplace_back();
    v.schema = &s;
    v.next = SYMBOL_SCHEMA_VALUE_HASH_TABLE[0];
    SYMBOL_SCHEMA_VALUE_HASH_TABLE[0] = &v;
    schema_entries_.push_back(&v);
  }
  // A reset definition without a schema record.
  void add_reset_definition(const char* name, uint16_t flags) {
    RESET_INFORMATION& r = reset_.emplace_back();
    r.flags = flags;
    r.name = a_kel_symbol(name);
    r.next = RESET_INFORMATION_TABLE[0];
    RESET_INFORMATION_TABLE[0] = &r;
    reset_entries_.push_back(&r);
  }
  void add_external_data(const char* name) {
    EXTERNAL_DATA_SPEC& e = specs_.emplace_back();
    e.name = a_kel_symbol(name);
    e.next = external_data_specs;
    external_data_specs = &e;
  }
  void keep_is_a_flags() {
    if (is_a_slot_schema != nullptr) saved_is_a_flags_ = is_a_slot_schema->flags;
  }

  // What the save writes into a string stream, from the line after the
  // dated header on; the stream must still be open afterwards.
  std::string saved_text() {
    STREAM* s = open_string_stream(nullptr, "w");
    bool ok = false;
    EXPECT_TRUE(top_level([&] { ok = a_save_reset_state(stream_value(s)); }));
    EXPECT_TRUE(ok);
    EXPECT_NE(s->state, SS_CLOSED);
    const char* text = string_stream_text(s);
    std::string all = text != nullptr ? text : "";
    close_stream(s);
    EXPECT_EQ(all.rfind(";;; TELVOR source last updated ", 0), 0u) << all;
    size_t eol = all.find('\n');
    return eol == std::string::npos ? "" : all.substr(eol + 1);
  }
  // The text between a heading and the next one.
  static std::string section(const std::string& text, const std::string& heading) {
    size_t at = text.find("\n\n;;; " + heading + "\n\n");
    if (at == std::string::npos) return "<missing>";
    at += heading.size() + 8;
    size_t end = text.find("\n\n;;; ", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }

 private:
  std::deque<SCHEMA> schemata_;
  std::deque<SYMBOL_SCHEMA_VALUE> values_;
  std::deque<RESET_INFORMATION> reset_;
  std::deque<EXTERNAL_DATA_SPEC> specs_;
  std::vector<SYMBOL_SCHEMA_VALUE*> schema_entries_;
  std::vector<RESET_INFORMATION*> reset_entries_;
  uint16_t saved_is_a_flags_ = 0;
  void (*saved_schema_printer_)(kel_object, STREAM*) = nullptr;
};

TEST_F(SaveStateTest, SchemataComeFromBothTablesSortedAndOnce) {
  schema_services.print_reset_definition = print_schema;
  keep_is_a_flags();
  ASSERT_NE(is_a_slot_schema, nullptr);
  is_a_slot_schema->flags |= kSchemaHasResetData;  // a system slot schema is never written
  add_schema("WEIGHT", kSchemaSlotSchema | kSchemaHasResetData);
  add_schema("CAR", kSchemaClass | kSchemaHasResetData);
  add_schema("TEMPORARY", kSchemaClass);  // made at run time: no reset definition
  add_reset_definition("COLOR", kSchemaSlotSchema);
  add_reset_definition("BOAT", 0);  // deleted since the last RESET
  add_reset_definition("CAR", 0);   // in both tables

  std::string text = saved_text();
  EXPECT_EQ(section(text, "SLOT SCHEMATA"), "(DEFSCHEMA COLOR)\n(DEFSCHEMA WEIGHT)\n");
  EXPECT_EQ(section(text, "OTHER SCHEMATA"), "(DEFSCHEMA BOAT)\n(DEFSCHEMA CAR)\n");
  EXPECT_EQ(printed, (std::vector<std::string>{"COLOR", "WEIGHT", "BOAT", "CAR"}));
}

TEST_F(SaveStateTest, ExternalDataOnlyInTheMainProgram) {
  save_services.print_external_data = print_external;
  add_external_data("ZETA-REC");
  add_external_data("ALPHA-REC");

  // The engine library: no heading, the specifications are not printed.
  std::string library = saved_text();
  EXPECT_EQ(library.find("DEF-EXTERNAL-DATA"), std::string::npos) << library;
  EXPECT_NE(library.find(";;; OTHER SCHEMATA\n\n\n\n;;; DEF-KEL-FUN\n"), std::string::npos) << library;
  EXPECT_TRUE(printed.empty());

  install_external_data();  // the program, which has external data
  std::string program = saved_text();
  EXPECT_EQ(section(program, "DEF-EXTERNAL-DATA"), "(DEF-EXTERNAL-DATA ALPHA-REC)\n(DEF-EXTERNAL-DATA ZETA-REC)\n");
  EXPECT_LT(program.find(";;; OTHER SCHEMATA"), program.find(";;; DEF-EXTERNAL-DATA"));
  EXPECT_LT(program.find(";;; DEF-EXTERNAL-DATA"), program.find(";;; DEF-KEL-FUN\n"));
}

TEST_F(SaveStateTest, FileIsWrittenWholeAndClosed) {
  const std::string name = ::testing::TempDir() + "save_state_test_file.kel";
  {
    std::ofstream old(name);
    old << "old text, longer than nothing\n";
  }
  run("(def-kel-fun sq (?x) (* ?x ?x))");
  const std::string save = "(save-reset-state \"" + name + "\")";
  EXPECT_EQ(run(save.c_str()), "T\n");  // the first save interns the name
  int streams = count_streams();
  int64_t units = units_in_use();
  EXPECT_EQ(run(save.c_str()), "T\n");
  EXPECT_EQ(count_streams(), streams);
  EXPECT_EQ(units_in_use(), units);

  std::ifstream in(name);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  EXPECT_EQ(s.rfind(";;; TELVOR source last updated ", 0), 0u) << s;
  EXPECT_EQ(s.find("old text"), std::string::npos) << s;
  EXPECT_NE(s.find("(DEF-KEL-FUN SQ ( ?X))\n"), std::string::npos) << s;
  EXPECT_EQ(s.substr(s.size() - 12), "\n;;; RULES\n\n") << s;
  std::remove(name.c_str());
}

TEST_F(SaveStateTest, PrinterErrorLeavesTheSaveWithTheFileClosedAndNothingKept) {
  const std::string name = ::testing::TempDir() + "save_state_test_error.kel";
  schema_services.print_reset_definition = failing_printer;
  add_reset_definition("BOAT", 0);
  run({"(def-kel-fun sq (?x) (* ?x ?x))", "(defglobal ?*g* = 1)", "(deffacts f (a))", "(defrule r (a) =>)"});
  const std::string save = "(save-reset-state \"" + name + "\")";
  run(save.c_str());  // the first save interns the name and the message
  int streams = count_streams();
  int64_t units = units_in_use();
  std::string out = run(save.c_str());
  EXPECT_NE(out.find("Schema printer failed."), std::string::npos) << out;
  EXPECT_EQ(out.find("\nT\n"), std::string::npos) << out;
  EXPECT_EQ(count_streams(), streams);
  EXPECT_EQ(units_in_use(), units);
  std::remove(name.c_str());
}

}  // namespace
