// SYSTEM-SYNOPSIS: the report's layout line by line, with the counts that
// depend on the whole system (memory, the intern tables, the registered
// functions, the streams) masked, and every count of the rule network, the
// fact base and the tables exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/io.h"
#include "core/kelobj.h"
#include "core/mem.h"
#include "engine/db.h"
#include "engine/synopsis.h"
#include "run_fixture_test.h"
#include "schema/schservices.h"

namespace {

// Lines whose numbers belong to the whole system, not to the test.
const char* const kVolatile[] = {"  Total memory allocated:", "  Symbols:", "  Strings:", "  Integers:",
                                 "  Floats:", "  Sequences:", "  Functions:", "  Streams:"};

// Only lines that start with a volatile prefix are changed, and there each run of digits becomes
// one '#', so "  Symbols: 512. 98% are" reads "  Symbols: #. #% are" whatever the number of
// digits. All other lines stay exact, which is what lets the tests compare their counts.
std::string mask(const std::string& text) {
  std::istringstream in(text);
  std::string line, result;
  while (std::getline(in, line)) {
    bool masked = false;
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // starts-with test. The two leading spaces belong to the prefix.
    for (const char* prefix : kVolatile) masked |= line.rfind(prefix, 0) == 0;
    if (masked) {
      std::string out;
      // The header has no increment because both branches advance i themselves: past a whole digit
      // run, or past one copied character.
      for (size_t i = 0; i < line.size();) {
        // The cast is needed because isdigit is undefined for a negative char.
        if (std::isdigit(static_cast<unsigned char>(line[i]))) {
          out += '#';
          while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
        } else {
          out += line[i++];
        }
      }
      line = out;
    }
    // getline drops the newline, so it is put back. A last line that had none gains one, so a
    // masked text compares reliably only with another masked text or one that ends in a newline.
    result += line + "\n";
  }
  return result;
}

// The report up to its join list, and the join list's records (one text
// each); joins of equal importance may come in any order, so the records
// are checked for descending importance and compared as a sorted list.
struct Report {
  // Ends with the join list's heading line, so a test that compares it also checks that the
  // heading closes the fixed part.
  std::string head;
  std::vector<std::string> joins;
};
// Takes the text by value because it trims it. Without the heading it records a failure and
// returns an empty report.
Report split(std::string text) {
  // Text that came through run ends with the call's own result, "T" on a line of its own. Cutting
  // two characters drops "T\n" and keeps the newline before it; otherwise the T would be appended
  // to the last join record.
  if (text.size() >= 3 && text.compare(text.size() - 3, 3, "\nT\n") == 0) text.resize(text.size() - 2);
  const std::string heading = "  Join Nodes sorted by the product of their matches:\n";
  Report r;
  size_t at = text.find(heading);
  EXPECT_NE(at, std::string::npos) << text;
  // The expectation above does not stop the function, and npos plus the heading's length would
  // wrap round to a small offset, so it has to return here.
  if (at == std::string::npos) return r;
  r.head = text.substr(0, at + heading.size());
  std::istringstream in(text.substr(at + heading.size()));
  std::string line;
  // -1 stands for "no record seen yet", so the first importance is not compared with anything.
  long previous = -1;
  while (std::getline(in, line)) {
    if (line.rfind("    Importance:", 0) == 0) {
      // The prefix is 15 characters long. stol skips the blanks after it and stops at the full
      // stop, so "    Importance:    2." gives 2.
      long importance = std::stol(line.substr(15));
      if (previous >= 0) {
        // Equal values pass, since ties may come in any order.
        EXPECT_LE(importance, previous) << "not in descending order";
      }
      previous = importance;
      r.joins.emplace_back();
    }
    // A line ahead of the first importance line belongs to no record. It is reported here, and the
    // check below keeps back() from being called on an empty vector.
    EXPECT_FALSE(r.joins.empty()) << line;
    if (!r.joins.empty()) r.joins.back() += line + "\n";
  }
  // The descending order has been checked by now, so sorting by text loses nothing and makes the
  // comparison independent of how ties were ordered.
  std::sort(r.joins.begin(), r.joins.end());
  return r;
}

class SynopsisTest : public run_test::RunEngineTest {
 protected:
  void SetUp() override {
    RunEngineTest::SetUp();
    print_messages = 1;
  }
  // Both are process-wide variables that the tests change. Resetting them here also covers a test
  // that ended early on a fatal assertion.
  void TearDown() override {
    record_justifications = 0;
    synopsis_services = SynopsisServices{};
  }
  // The result still ends with the "T" that the call returns, which split removes and the
  // whole-text comparison spells out.
  std::string synopsis() { return mask(run("(system-synopsis)")); }
};

// The opening lines as mask leaves them. It stops before the external pointers, whose count is not
// volatile and is therefore compared exactly.
constexpr const char* kMasked =
    "Synopsis of System Characteristics:\n"
    "\n"
    "  Total memory allocated: # bytes in # blocks. # bytes in use.\n"
    "\n"
    "  Symbols: #. #% are permanent symbols.\n"
    "  Strings: #. #% are permanent strings.\n"
    "  Integers: #. #% are permanent integers.\n"
    "  Floats: #. #% are permanent floats.\n";

// With nothing defined, the percentages and averages of relations, patterns, joins and rules are
// missing altogether, since there is no count to divide by. One rule set is reported even without
// a rule.
TEST_F(SynopsisTest, AfterClearEverythingIsEmpty) {
  std::string text = synopsis();
  EXPECT_EQ(text, std::string(kMasked) +
                      "  External Pointers: 0.\n"
                      "  Sequences: #. #% are permanent sequences.\n"
                      "  Facts: 0. The last fact number is 0.\n"
                      "  Relations: 0.\n"
                      "  Functions: # system functions, # user functions.\n"
                      "  Registered kel-objects: 0.\n"
                      "  Streams: #.\n"
                      "  Global Variables: 0.\n"
                      "  DEF-EXTERNAL-DATA constructs: 0.\n"
                      "  DEF-EXTERNAL-DATA fields: 0.\n"
                      "  Features: 6.\n"
                      "  DEFFACTS constructs: 0.\n"
                      "  Schemata: \n"
                      "     4 system-defined, 0 user-defined slot schemata.\n"
                      "     0 other schemata.\n"
                      "  Schema Reset Records: 0.\n"
                      "  Justification Data Records: 0.\n"
                      "  Patterns: 0.\n"
                      "  Joins: 0.\n"
                      "  Partial Matches: 0 left partial matches, 0 right partial matches.\n"
                      "  Activations: 0.\n"
                      "  Rule Sets: 1\n"
                      "  Rules: 0.\n"
                      "  Join Nodes sorted by the product of their matches:\n"
                      "T\n");
}

// No reset is run, so the deffacts adds no fact: the six assertions are facts 0 to 5. (9 nine)
// starts with a number and counts for no relation, which leaves 5 facts over the relations a to f,
// or 0.833333. The activations are one of R1, two of R2 and one of R3's second disjunct.
TEST_F(SynopsisTest, NetworkCountsSharedJoinsOnce) {
  // R1 and R2 share their first pattern and its top join; R3 has two
  // disjuncts; R4's rule set is disabled, so its activation is left out.
  run({"(defglobal ?*limit* = 10 ?*other* = 2)", "(deffacts start (a 1))",
       "(defrule r1 (a ?x) (b ?x) => (printout t ?x))", "(defrule r2 (a ?x) (not (c ?x)) =>)",
       "(defrule r3 (or (d) (e ?y)) =>)", "(defrule r4 (declare (ruleset quiet)) (f) =>)",
       "(disable-ruleset quiet)", "(assert (a 1))", "(assert (a 2))", "(assert (b 1))", "(assert (e 5))",
       "(assert (f))", "(assert (9 nine))"});
  Report r = split(synopsis());
  // The lines before this point are masked and compared by the test of the cleared system, so only
  // the rest is checked here.
  std::string head = r.head.substr(r.head.find("  External Pointers:"));
  // The averages follow from the totals: 13 left matches over 11 joins give 1.181818, 5 right
  // matches give 0.454545, and the one NOT join is 9%. Patterns per rule counts distinct patterns:
  // the shared (a ?x) counts once, so 6 over 4 rules is 1.5.
  EXPECT_EQ(head,
            "  External Pointers: 0.\n"
            "  Sequences: #. #% are permanent sequences.\n"
            "  Facts: 6. The last fact number is 5.\n"
            "  Relations: 6. The average number of facts/relation is 0.833333.\n"
            "  Functions: # system functions, # user functions.\n"
            "  Registered kel-objects: 0.\n"
            "  Streams: #.\n"
            "  Global Variables: 2.\n"
            "  DEF-EXTERNAL-DATA constructs: 0.\n"
            "  DEF-EXTERNAL-DATA fields: 0.\n"
            "  Features: 6.\n"
            "  DEFFACTS constructs: 1.\n"
            "  Schemata: \n"
            "     4 system-defined, 0 user-defined slot schemata.\n"
            "     0 other schemata.\n"
            "  Schema Reset Records: 0.\n"
            "  Justification Data Records: 0.\n"
            "  Patterns: 6.\n"
            "    100% are fact patterns, 0% are schema patterns.\n"
            "    There are 5 pattern instantiations, with\n"
            "    an average of 0.833333 instantiations per pattern.\n"
            "  Joins: 11.\n"
            "    0% are logical joins, 9% are NOT joins.\n"
            "    There are 1.181818 left partial matches per join.\n"
            "    There are 0.454545 right partial matches per join.\n"
            "  Partial Matches: 13 left partial matches, 5 right partial matches.\n"
            "  Activations: 4.\n"
            "  Rule Sets: 2\n"
            "  Rules: 4 with 5 disjuncts.\n"
            "    There are 1.250000 disjuncts per rule.\n"
            "    There are 1.500000 patterns per rule.\n"
            "    There are 1.000000 activations per rule.\n"
            "  Join Nodes sorted by the product of their matches:\n");
  // Builds one record in the report's layout. Importance is the product of the two match counts,
  // for example 2 left times 1 right is 2, but it is passed in so that the expected value is
  // written out and not computed.
  auto record = [](int importance, int left, int right, const char* kind, const char* rules) {
    return "    Importance:    " + std::to_string(importance) + ".\n      Left Matches:  " + std::to_string(left) +
           "\n      Right Matches: " + std::to_string(right) + "\n      " + kind + "\n" + rules;
  };
  // Ten records for 11 joins: the end join of R3's first disjunct is not listed, as no (d) fact
  // exists and it has no left match. The left counts below add up to the 13 of the head, and the
  // right counts to its 5.
  std::vector<std::string> expected = {
      // The shared top join: pattern 1 of both rules, one line per rule.
      record(2, 1, 2, "Pattern #1 for:", "         Rule R2 Disjunct #1\n         Rule R1 Disjunct #1\n"),
      record(2, 2, 1, "Pattern #2 for:", "         Rule R1 Disjunct #1\n"),
      record(0, 1, 0, "End Join Node for: ", "         Rule R1 Disjunct #1\n"),
      record(0, 2, 0, "Pattern #2 for:", "         Rule R2 Disjunct #1\n"),
      record(0, 2, 0, "End Join Node for: ", "         Rule R2 Disjunct #1\n"),
      record(0, 1, 0, "Pattern #1 for:", "         Rule R3 Disjunct #1\n"),
      record(1, 1, 1, "Pattern #1 for:", "         Rule R3 Disjunct #2\n"),
      record(0, 1, 0, "End Join Node for: ", "         Rule R3 Disjunct #2\n"),
      record(1, 1, 1, "Pattern #1 for:", "         Rule R4 Disjunct #1\n"),
      record(0, 1, 0, "End Join Node for: ", "         Rule R4 Disjunct #1\n"),
  };
  // The same ordering that split applies to the records it returns.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(r.joins, expected);
}

// Each top-level assertion leaves one record for its fact, hence 2 records, all of them fact
// records.
TEST_F(SynopsisTest, JustificationsCountOnlyWhileRecorded) {
  run({"(set-record-justifications t)", "(assert (a 1))", "(assert (b 2))"});
  std::string on = synopsis();
  EXPECT_NE(on.find("  Justification Data Records: 2.\n    100% are fact records, 0% are schema records.\n"),
            std::string::npos)
      << on;
  // Switched off, the count is 0 and the percentages are left out.
  record_justifications = 0;
  std::string off = synopsis();
  // The patterns line following directly is what shows that the percentage line is gone.
  EXPECT_NE(off.find("  Justification Data Records: 0.\n  Patterns:"), std::string::npos) << off;
}

// The records are built by hand and linked straight into the tables the report reads, so no schema
// definition has to run.
TEST_F(SynopsisTest, SchemataAndResetRecordsFromTheirTables) {
  // Two schemas of the schema system's records, one of them an instance,
  // and a user slot schema; their slots come from the installed counter.
  SCHEMA* schemas[3];
  // One flag for each record: the class and the instance become the "2 other schemata", of which
  // the instance is 50%, and the third becomes the user-defined slot schema.
  uint16_t flags[3] = {kSchemaClass, kSchemaCleanInstance, kSchemaSlotSchema};
  const char* names[3] = {"ANIMAL", "REX", "LEGS"};
  for (int i = 0; i < 3; ++i) {
    // The memory comes from the engine's own allocator and is given its value by the assignment
    // that follows, before any field is set.
    schemas[i] = static_cast<SCHEMA*>(mem_alloc(units_of<SCHEMA>()));
    *schemas[i] = SCHEMA{};
    schemas[i]->flags = flags[i];
    schemas[i]->name = a_kel_symbol(names[i]);
    auto* entry = static_cast<SYMBOL_SCHEMA_VALUE*>(mem_alloc(units_of<SYMBOL_SCHEMA_VALUE>()));
    // The entry goes into the bucket that the name's hash selects.
    int bucket = schemas[i]->name->hash % kSchemaBuckets;
    *entry = SYMBOL_SCHEMA_VALUE{schemas[i], SYMBOL_SCHEMA_VALUE_HASH_TABLE[bucket]};
    // The entry already holds the old head as its next, so making it the head last keeps earlier
    // entries of the bucket reachable.
    SYMBOL_SCHEMA_VALUE_HASH_TABLE[bucket] = entry;
  }
  auto* reset = static_cast<RESET_INFORMATION*>(mem_alloc(units_of<RESET_INFORMATION>()));
  *reset = RESET_INFORMATION{0, schemas[0]->name, nullptr, nullptr, RESET_INFORMATION_TABLE[7]};
  // The bucket is picked freely and not derived from the schema name; the test expects the record
  // to be counted there all the same.
  RESET_INFORMATION_TABLE[7] = reset;
  // Each schema reports 3 slots and 2 values, so the averages are 3.000000 and 2/3, or 0.666667,
  // however many schemas are asked.
  synopsis_services.count_schema_slots = [](SCHEMA*, int32_t* slots, int32_t* values) {
    *slots = 3;
    *values = 2;
  };
  std::string text = synopsis();
  EXPECT_NE(text.find("  Schemata: \n"
                      "     4 system-defined, 1 user-defined slot schemata.\n"
                      "     2 other schemata. 50% are instance schemata.\n"
                      "     There are 3.000000 slots per schema.\n"
                      "     There are 0.666667 slot values per slot.\n"
                      "  Schema Reset Records: 1.\n"),
            std::string::npos)
      << text;
  // Without the counter, no slots: the slot-value line is left out.
  synopsis_services.count_schema_slots = nullptr;
  text = synopsis();
  EXPECT_NE(text.find("     There are 0.000000 slots per schema.\n  Schema Reset Records: 1.\n"), std::string::npos)
      << text;
}

// The same report is sent to an open stream and to a named file and the two are compared; after
// that come the arguments that are refused with a warning.
TEST_F(SynopsisTest, OutputGoesToAStreamOrAFile) {
  // A stream is written and stays open.
  STREAM* out = open_string_stream(nullptr, "w");
  top_level([&] { a_system_synopsis(stream_value(out)); });
  std::string to_stream = string_stream_text(out);
  EXPECT_EQ(to_stream.rfind("Synopsis of System Characteristics:\n\n", 0), 0u);
  EXPECT_NE(to_stream.find("  Join Nodes sorted by the product of their matches:\n"), std::string::npos);
  // The stream belongs to the caller, so the report must leave it open and the test closes it.
  EXPECT_NE(out->state, SS_CLOSED);
  close_stream(out);

  // A file name: created or truncated, written, closed.
  std::string path = ::testing::TempDir() + "synopsis_report.txt";
  {
    std::ofstream junk(path);
    // Much longer than the report, so a file that was overwritten without being truncated would
    // keep a tail of x's and fail the comparison. The enclosing block closes the file before the
    // report opens it.
    junk << std::string(100000, 'x');
  }
  int streams_before = 0, streams_after = 0;
  for (STREAM* s = stream_chain; s != nullptr; s = s->next) ++streams_before;
  std::string printed = run(("(system-synopsis \"" + path + "\")").c_str());
  for (STREAM* s = stream_chain; s != nullptr; s = s->next) ++streams_after;
  // Only the call's result is printed; the report itself went to the file.
  EXPECT_EQ(printed, "T\n");
  EXPECT_EQ(streams_after, streams_before) << "the file is closed";
  std::ifstream in(path);
  std::string in_file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Both sides are masked because the memory and stream figures may differ between the two calls.
  EXPECT_EQ(mask(in_file), mask(to_stream));
  std::remove(path.c_str());

  // Refused arguments write nothing.
  EXPECT_EQ(run("(system-synopsis 5)"), ";;; WARNING: SYSTEM-SYNOPSIS did not receive a proper output argument.\nT\n");
  EXPECT_EQ(run("(system-synopsis \"/nonexistent-directory/x.txt\")"),
            ";;; WARNING: Could not open /nonexistent-directory/x.txt for output.\nT\n");
  std::string null_text;
  {
    STREAM* err = open_string_stream(nullptr, "w");
    // This call does not go through run, so the error stream is swapped by hand to catch the
    // warning, and put back before anything else can print.
    kel_object saved = *standard_error_cell;
    *standard_error_cell = stream_value(err);
    top_level([] { a_system_synopsis(nullptr); });
    *standard_error_cell = saved;
    // The text has to be fetched before the stream is closed.
    null_text = string_stream_text(err);
    close_stream(err);
  }
  EXPECT_EQ(null_text, ";;; WARNING: SYSTEM-SYNOPSIS did not receive a proper output argument.\n");
}

// A report must leave the number of units in use as it found it, even when it has join records to
// list.
TEST_F(SynopsisTest, ReportGivesItsMemoryBack) {
  run({"(defrule r1 (a ?x) (b ?x) =>)", "(assert (a 1))", "(assert (b 1))", "(assert (a 2))"});
  // A first report ahead of the count, so that anything a first call sets up and keeps is not
  // mistaken for a leak.
  run("(system-synopsis)");
  // The output goes to memory outside the engine's allocator, so the growing text does not change
  // the units being compared.
  static char buffer[20000];
  STREAM* out = open_fixed_string_stream(buffer, sizeof buffer);
  // Taken after the stream is opened, and compared before it is closed, so the stream's own memory
  // is on both sides.
  int64_t before = units_in_use();
  top_level([&] { a_system_synopsis(stream_value(out)); });
  EXPECT_EQ(units_in_use(), before);
  // Two (a) facts on the left and one (b) fact on the right give 2, which shows that the join list
  // was really built during the measured call.
  EXPECT_NE(std::string(buffer).find("Importance:    2.\n      Left Matches:  2\n"), std::string::npos) << buffer;
  close_stream(out);
}

}  // namespace
