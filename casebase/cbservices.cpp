// The case-base list, the registration of the case-base built-ins in their
// order, and the fixed-point rendering of real numbers.
#include "casebase/cbservices.h"

#include <cstdio>
#include <cstring>

#include "casebase/cbcontext.h"
#include "casebase/cbload.h"
#include "casebase/cbschema.h"
#include "core/funs.h"
#include "core/gc.h"

// Connects the case-base functions to the engine's table of built-ins. A call arrives as an array
// of cells and a count; a wrapper unpacks the cells, fills in what the caller left out, runs the
// typed function and packs its result into one cell. The tables pair each built-in's name, result
// type and argument text with its wrapper, and registration hands them over once the symbols and
// the schema table are ready. The list head and current case base defined here start empty. The
// rendering of reals stands apart and needs none of this state.
CASE_BASE* case_base_list = nullptr;
CASE_BASE* current_case_base = nullptr;

namespace {

// An argument past the count reads as null, so the wrappers can ask for any position without
// checking first.
kel_object arg(const HostCell* args, int32_t count, int32_t i) {
  return i < count ? value_of_cell(args[i]) : nullptr;
}
HostCell host_cb_match(const HostCell* args, int32_t count) {
  return cell_of_int(cb_match(arg(args, count, 0), arg(args, count, 1)));
}
// A :KEL-OBJECT built-in: the refusals that the code gives as null are NIL.
template <auto F>
HostCell host_value(const HostCell* args, int32_t count) {
  // A zero cell is a null object. It is turned into NIL here so that KEL code receives a proper
  // value, which is why the :KEL-OBJECT entries use this wrapper and the :BOOLEAN ones use
  // host_call directly.
  HostCell c = host_call<F>(args, count);
  return c != 0 ? c : cell_of_value(cb_sym.nil);
}
// Positions count from 1 when left out, in agreement with the "1" after POSITION in the argument
// texts. The two defaults must be changed together.
int32_t position(const HostCell* args, int32_t count, int32_t i) { return i < count ? int_of_cell(args[i]) : 1; }
// Written out by hand because host_value has no place for the default position.
HostCell host_cb_retrieve_match(const HostCell* args, int32_t count) {
  kel_object v = cb_retrieve_match(arg(args, count, 0), position(args, count, 1));
  return cell_of_value(v != nullptr ? v : cb_sym.nil);
}
HostCell host_cb_retrieve_match_score(const HostCell* args, int32_t count) {
  return cell_of_double(cb_retrieve_match_score(arg(args, count, 0), position(args, count, 1)));
}
// The slot comes second here, so the position is argument 2, not 1 as in the two wrappers above.
HostCell host_cb_retrieve_slot_score(const HostCell* args, int32_t count) {
  return cell_of_double(
      cb_retrieve_slot_score(arg(args, count, 0), arg(args, count, 1), position(args, count, 2)));
}

// Shared by CB-ADD and CB-MODIFY, which take the same nine values after the case base. VALUE2 to
// VALUE9 carry NIL as their default.
constexpr const char* kEditingArgs =
    "CASE-BASE 101100a VALUE1 101100a VALUE2 001100a NIL VALUE3 001100a NIL VALUE4 001100a NIL VALUE5 001100a NIL "
    "VALUE6 001100a NIL VALUE7 001100a NIL VALUE8 001100a NIL VALUE9 001100a NIL ";

// The built-ins of case-based reasoning, in the order of registration.
const BUILTIN_DEF case_base_functions[] = {
    {"CB-SET", "cb_set", ":KEL-OBJECT", ":MSC", "", "", host_value<cb_set>,
     "CASE-BASE 101100a TYPE 101100a VALUE 101100a ", 0},
    {"CB-GET", "cb_get", ":KEL-OBJECT", ":MSC", "", "", host_value<cb_get>, "CASE-BASE 101100a TYPE 101100a ", 0},
    {"CB-INIT", "cb_init", ":BOOLEAN", ":MSC", "", "", host_call<cb_init>, "CASE-BASE 101100a ", 0},
    {"CB-TERMINATE", "cb_terminate", ":BOOLEAN", ":MSC", "", "", host_call<cb_terminate>, "CASE-BASE 101100a ", 0},
    {"CB-READ", "cb_read", ":BOOLEAN", ":MSC", "", "", host_call<cb_read>, "CASE-BASE 101100a FILE 001100a NIL ", 0},
    {"CB-WRITE", "cb_write", ":BOOLEAN", ":MSC", "", "", host_call<cb_write>, "CASE-BASE 101100a FILE 001100a NIL ",
     0},
    {"CB-ADD", "cb_add", ":BOOLEAN", ":MSC", "", "", host_call<cb_add>, kEditingArgs, 0},
    {"CB-MODIFY", "cb_modify", ":BOOLEAN", ":MSC", "", "", host_call<cb_modify>, kEditingArgs, 0},
    {"CB-DELETE", "cb_delete", ":BOOLEAN", ":MSC", "", "", host_call<cb_delete>,
     "CASE-BASE 101100a VALUE1 101100a VALUE2 001100a NIL VALUE3 001100a NIL VALUE4 001100a NIL ", 0},
    {"CB-MATCH", "cb_match", ":INTEGER", ":MSC", "", "", host_cb_match, "CASE-BASE 101100a CASE 101100a ", 0},
    {"CB-RETRIEVE-MATCH", "cb_retrieve_match", ":KEL-OBJECT", ":MSC", "", "", host_cb_retrieve_match,
     "CASE-BASE 101100a POSITION 001100i 1 ", 0},
    {"CB-RETRIEVE-MATCH-SCORE", "cb_retrieve_match_score", ":FLOAT", ":MSC", "", "", host_cb_retrieve_match_score,
     "CASE-BASE 101100a POSITION 001100i 1 ", 0},
    {"CB-RETRIEVE-SLOT-SCORE", "cb_retrieve_slot_score", ":FLOAT", ":MSC", "", "", host_cb_retrieve_slot_score,
     "CASE-BASE 101100a SLOT 101100a POSITION 001100i 1 ", 0},
    {"CB-FINISH-MATCH", "cb_finish_match", ":BOOLEAN", ":MSC", "", "", host_call<cb_finish_match>,
     "CASE-BASE 101100a ", 0},
    {"CB-DISPLAY-MATCHES", "cb_display_matches", ":VOID", ":MSC", "", "", host_call<cb_display_matches>,
     "CASE-BASE 101100a CASE 101100a OUTPUT-STREAM 001100a ?*DEBUG-IO* ", 0},
    {"PHONETIC-STRING", "phonetic_string", ":KEL-OBJECT", ":MSC", "", "", host_value<phonetic_string>,
     "CASE-BASE 101100a STRING 101100a ", 0},
    {"REMOVE-IGNORED-STRINGS", "remove_ignored_strings", ":KEL-OBJECT", ":MSC", "", "",
     host_value<remove_ignored_strings>, "CASE-BASE 101100a STRING 101100a ", 0},
    {"REMOVE-SUFFIXES", "remove_suffixes", ":KEL-OBJECT", ":MSC", "", "", host_value<remove_suffixes>,
     "CASE-BASE 101100a STRING 101100a ", 0},
    {"REPLACE-GLOBAL-SYNONYMS", "replace_global_synonyms", ":KEL-OBJECT", ":MSC", "", "",
     host_value<replace_global_synonyms>, "CASE-BASE 101100a STRING 101100a ", 0},
    {"REPLACE-SLOT-SYNONYMS", "replace_slot_synonyms", ":KEL-OBJECT", ":MSC", "", "",
     host_value<replace_slot_synonyms>, "CASE-BASE 101100a STRING 101100a SLOT 101100a ", 0},
    {"DEFAULT-PREPROCESSOR", "default_preprocessor", ":KEL-OBJECT", ":MSC", "", "", host_value<default_preprocessor>,
     "CASE-BASE 101100a STRING 101100a SLOT 101100a ", 0},
};

// Like arg, but for arguments passed as C text: a missing one gives a null pointer, not an empty
// string.
const char* text_arg(const HostCell* args, int32_t count, int32_t i) {
  return i < count ? text_of_cell(args[i]) : nullptr;
}
// The entry is declared :KEL-OBJECT, so the yes or no is returned as the symbol T or NIL, not as a
// boolean cell.
HostCell host_pelm_start(const HostCell* args, int32_t count) {
  return cell_of_value(a_pelm_start(arg(args, count, 0), text_arg(args, count, 1)) ? cb_sym.t : cb_sym.nil);
}
HostCell host_pelm_stop(const HostCell* args, int32_t count) {
  kel_object v = a_pelm_stop(arg(args, count, 0));
  return cell_of_value(v != nullptr ? v : cb_sym.nil);
}
HostCell host_pelm_search(const HostCell* args, int32_t count) {
  kel_object v = a_pelm_search(arg(args, count, 0), text_arg(args, count, 1));
  return cell_of_value(v != nullptr ? v : cb_sym.nil);
}

// The argument order follows the CB-LOAD text below. With only the four texts given, tracing is
// off, the case index is created, nothing is merged and the parent window is 0.
HostCell host_cb_load(const HostCell* args, int32_t count) {
  // The default is passed in for each flag because CREATE-CASE-INDEX is true when left out while
  // the other two are false.
  auto flag = [&](int32_t i, bool otherwise) { return i < count ? bool_of_cell(args[i]) : otherwise; };
  return cell_of_bool(load_case_base(text_arg(args, count, 0), text_arg(args, count, 1), text_arg(args, count, 2),
                                     text_arg(args, count, 3), flag(4, false), flag(5, true), flag(6, false),
                                     count > 7 ? int_of_cell(args[7]) : 0));
}
HostCell host_cb_dump(const HostCell* args, int32_t count) {
  auto flag = [&](int32_t i) { return i < count && bool_of_cell(args[i]); };
  // The type arrives as a symbol and is handed on as its text. Null is tested before the kind is
  // asked for, and anything but a symbol becomes an empty name.
  kel_object type = arg(args, count, 4);
  const char* type_name = type != nullptr && kel_type(type) == KT_SYMBOL ? type->u.text : "";
  return cell_of_bool(cb_dump(text_arg(args, count, 0), text_arg(args, count, 1), text_arg(args, count, 2),
                              text_arg(args, count, 3), type_name, flag(5), flag(6),
                              count > 7 ? int_of_cell(args[7]) : 0));
}
// A missing number reads as 0. For the reindexing, user mode 0 means a threshold of -1.0 and no
// counter raised, and a use-title of 0 leaves the titles out of the descriptions.
HostCell host_reindex(const HostCell* args, int32_t count) {
  auto number = [&](int32_t i) { return i < count ? int_of_cell(args[i]) : 0; };
  return cell_of_int(reindex_case_base(text_arg(args, count, 0), text_arg(args, count, 1), text_arg(args, count, 2),
                                       number(3), number(4), number(5)));
}
// The function gives nothing back, so the cell is a plain 0 to suit the :VOID entry.
HostCell host_clear_cb_loader(const HostCell*, int32_t) {
  clear_cb_loader();
  return 0;
}

// The case-base text tools.
const BUILTIN_DEF case_base_tools[] = {
    {"CB-LOAD", "load_case_base", ":BOOLEAN", ":MSC", "", "", host_cb_load,
     "USER-ID 101100s SYSTEM-DIR 101100s CASE-BASE 101100s FILE-NAME 101100s TRACE-ON 001100b NIL "
     "CREATE-CASE-INDEX 001100b T MERGE 001100b NIL PARENT-WINDOW 101100i ",
     0},
    {"CB-CLEAR-LOADER", "clear_cb_loader", ":VOID", ":MSC", "", "", host_clear_cb_loader, "", 0},
    {"CB-DUMP", "cb_dump", ":BOOLEAN", ":MSC", "", "", host_cb_dump,
     "USER-ID 101100s SYSTEM-DIR 101100s CASE-BASE 101100s FILE-NAME 101100s DUMP_TYPE 101100a REPORTP 001100b NIL "
     "FILE-APPENDP 001100b NIL PARENT-WINDOW 101100i ",
     0},
    {"REINDEX-CASE-BASE", "reindex_case_base", ":INTEGER", ":MSC", "", "", host_reindex,
     "CASE-BASE 101100s USER-ID 101100s SYSTEM-DIR 101100s USER-MODE 101100i USE-TITLE 101100i PARENT-WINDOW 101100i ",
     0},
};

// The help-desk search built-ins, registered after the others.
const BUILTIN_DEF pelm_search_functions[] = {
    {"PELM-START", "a_pelm_start", ":KEL-OBJECT", ":MSC", "", "", host_pelm_start,
     "CASE-BASE-NAME 101100a CASE-BASE 101100s ", 0},
    {"PELM-STOP", "a_pelm_stop", ":KEL-OBJECT", ":MSC", "", "", host_pelm_stop, "CASE-BASE-NAME 101100a ", 0},
    {"PELM-SEARCH", "a_pelm_search", ":KEL-OBJECT", ":MSC", "", "", host_pelm_search,
     "CASE-BASE-NAME 101100a CURRENT-SCHEMA 101100s ", 0},
};

}  // namespace

// The symbols come first because the wrappers answer with cb_sym.nil and cb_sym.t. The tables go
// in as main functions, help-desk search, then text tools, which is not the order they are written
// in above.
void register_case_base_functions() {
  cb_intern_symbols();
  // Until this is done the entries of the schema table are null, and cb_schema_kind answers 0 for
  // every name.
  cb_install_schema_access(cb_schema_store_access());
  register_builtins(case_base_functions);
  register_builtins(pelm_search_functions);
  register_builtins(case_base_tools);
  // Lets the collector mark the objects that the case-base contexts hold, so that they are not
  // reclaimed while a context still uses them.
  gc_hooks.mark_case_base_data = mark_case_bases;
}

// Works in a local text first, then trims it and copies what is left, so the caller's buffer only
// receives the finished form. A null buffer or a size of 0 is returned untouched.
char* format_fixed_real(double value, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  char text[kFixedRealBufferSize + 8];
  // Six decimals do the rounding: 0.1234567 becomes 0.123457. The largest double needs 309 integer
  // digits, which still fits.
  std::snprintf(text, sizeof text, "%.6f", value);
  char* point = std::strchr(text, '.');
  if (point != nullptr) {
    // Zeros are cut from the end but never the digit right after the point: 2.250000 becomes 2.25
    // and 7.000000 becomes 7.0. Infinities and NaN have no point and skip this.
    char* end = point + std::strlen(point) - 1;
    while (end > point + 1 && *end == '0') *end-- = '\0';
  }
  // A value that rounds to zero is written without its sign.
  const char* out = text;
  // The sign is dropped when only zeros and the point follow it: -0.0000001 is rendered as
  // -0.000000, trimmed to -0.0 and written as 0.0, while -0.5 keeps its sign.
  if (text[0] == '-' && std::strspn(text + 1, "0.") == std::strlen(text + 1)) out = text + 1;
  std::snprintf(buffer, size, "%s", out);
  return buffer;
}
