// System symbols, internal names, features and the SYSTEM built-in.
#include "core/sysdata.h"

#include <cstring>
#include <string>

#include "core/ex.h"
#include "core/sysdep.h"

// Fills the globals that hold interned symbols and names, keeps the feature list, and joins pieces
// of text into a command line. One list, sysdata.def, is expanded under different macro
// definitions: here to define the globals, later to assign them, so definitions and assignments
// cannot drift apart. Until the init functions run, the globals are null.
#define SYSTEM_SYMBOL(g, t) kel_object g = nullptr;
#define INTERNAL_NAME(g, t) kel_object g = nullptr;
#include "core/sysdata.def"

kel_object EMPTY_SEQUENCE = nullptr;
LIST_CELL* feature_list = nullptr;

namespace {
std::string last_command;
}

void init_system_data() {
  for (int32_t i = kFirstPermanentInteger; i <= kLastPermanentInteger; ++i) intern_integer(i);
#define SYSTEM_SYMBOL(g, t) g = intern_system_data(t, 1);
#include "core/sysdata.def"
}

void init_system_symbols() {
  EMPTY_SEQUENCE = intern_sequence(nullptr, 0);
  EMPTY_SEQUENCE->header |= kPermanentBit;
#define INTERNAL_NAME(g, t) g = intern_system_data(t, 0);
#include "core/sysdata.def"
}

void add_feature(kel_object feature) { feature_list = insert_sorted(feature_list, feature); }

void generate_hook() {}

void init_features() {
  feature_list = nullptr;  // the cells went with the engine memory they lived in
  static const char* const features[] = {":TELVOR", ":TELVOR25", ":WINDOWS", ":PC", ":MSC", ":DOS"};
  for (const char* f : features) add_feature(intern_system_data(f, 1));
  generate_hook();
}

int my_system(const char* const* texts, int count) {
  std::string line;
  for (int i = 0; i < count; ++i) {
    line += texts[i] ? texts[i] : "";
    // Tested after each append, so a total of 255 characters passes and 256 stops with 0, leaving
    // last_command as it was.
    if (line.size() > kSystemCommandMax) {
      a_cerror(NIL_SYMBOL, "Command buffer overflow in system function");
      return 0;
    }
  }
  last_command = line;
  run_system_command(last_command.c_str());
  return 1;
}

const char* last_system_command() { return last_command.c_str(); }
