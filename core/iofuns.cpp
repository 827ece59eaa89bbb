// The host-call entries of the error, restart, stream and printer built-ins,
// which unpack their argument cells and call the modules' functions.
#include "core/iofuns.h"

#include "core/ex.h"
#include "core/io.h"
#include "core/print.h"
#include "core/restart.h"
#include "core/sysdata.h"

namespace {

// Guards against a short call: a cell at or past count is not read and yields null, so the module
// function sees a missing trailing argument as a null value. With count 1, v(a, 1, 1) fails the
// test 1 < 1 and gives null.
kel_object v(const HostCell* a, int32_t count, int i) { return i < count ? value_of_cell(a[i]) : nullptr; }
// Same bound check for text arguments, so a missing one is a null pointer and not an empty string.
const char* t(const HostCell* a, int32_t count, int i) { return i < count ? text_of_cell(a[i]) : nullptr; }
// A missing number comes back as 0, which the callee cannot tell from a 0 that was passed. A
// handler that needs another default must test the count itself, as h_kill_process does.
int32_t n(const HostCell* a, int32_t count, int i) { return i < count ? int_of_cell(a[i]) : 0; }

// The rest arguments from cell `first` on, as values.
const kel_object* rest(const HostCell* a, int32_t count, int first, int* rest_count) {
  *rest_count = count > first ? count - first : 0;
  // The cells are not copied: the result points into the caller's array and lasts no longer than
  // it does. The cast relies on a HostCell having the size and representation of a kel_object.
  // With count 5 and first 2 the callee gets a + 2 and a count of 3; with count 2 it gets null and
  // 0.
  return *rest_count > 0 ? reinterpret_cast<const kel_object*>(a + first) : nullptr;
}

// A :DUAL built-in called from KEL reads and clears the flag first.
void take_dual_flag() { dual_call_flag = 0; }

// Cell 0 is the exception, cell 1 the format text, and the format arguments start at cell 2. There
// is no return statement, so this relies on kel_error not coming back.
HostCell h_error(const HostCell* a, int32_t c) {
  // Has to stand before the kel_error call, since nothing placed after that call would run.
  take_dual_flag();
  int k;
  // A statement of its own, because rest is what sets k. Nested in the call below, it could be
  // evaluated after k is read, as C++ leaves the order of arguments open.
  const kel_object* r = rest(a, c, 2, &k);
  kel_error(v(a, c, 0), t(a, c, 1), r, k);
}
// Takes its cells as h_error does, but kel_cerror can return, and its integer result is reduced to
// a boolean cell.
HostCell h_cerror(const HostCell* a, int32_t c) {
  take_dual_flag();
  int k;
  const kel_object* r = rest(a, c, 2, &k);
  return cell_of_bool(kel_cerror(v(a, c, 0), t(a, c, 1), r, k) != 0);
}
// There is no exception argument here, so the format text is cell 0 and the rest begins at cell 1,
// one earlier than in h_error.
HostCell h_warning(const HostCell* a, int32_t c) {
  take_dual_flag();
  int k;
  const kel_object* r = rest(a, c, 1, &k);
  kel_warning(t(a, c, 0), r, k);
  // Handlers whose row says :VOID and that return at all give a zero cell, because the common
  // handler signature demands a value.
  return 0;
}
// With the third cell missing, the handler status is passed as 0.
HostCell h_add_exception(const HostCell* a, int32_t c) {
  a_add_exception(v(a, c, 0), v(a, c, 1), n(a, c, 2));
  return 0;
}
HostCell h_delete_exception(const HostCell* a, int32_t c) { return cell_of_bool(a_delete_exception(v(a, c, 0))); }
HostCell h_set_handler_status(const HostCell* a, int32_t c) {
  return cell_of_bool(a_set_handler_status(v(a, c, 0), n(a, c, 1)));
}
HostCell h_get_handler_status(const HostCell* a, int32_t c) { return cell_of_bool(a_get_handler_status(v(a, c, 0))); }
HostCell h_set_handler(const HostCell* a, int32_t c) { return cell_of_value(a_set_handler(v(a, c, 0), v(a, c, 1))); }
HostCell h_get_handler(const HostCell* a, int32_t c) { return cell_of_value(a_get_handler(v(a, c, 0))); }
HostCell h_set_global_handler(const HostCell* a, int32_t c) {
  return cell_of_value(a_set_global_handler(v(a, c, 0)));
}
// The getters without arguments leave their parameters unnamed but keep them, so that they fit the
// same function pointer field of the row.
HostCell h_get_global_handler(const HostCell*, int32_t) { return cell_of_value(a_get_global_handler()); }
HostCell h_set_continuous(const HostCell* a, int32_t c) { return cell_of_bool(a_set_continuous(n(a, c, 0))); }
HostCell h_get_continuous(const HostCell*, int32_t) { return cell_of_bool(a_get_continuous()); }
HostCell h_set_assert_errors(const HostCell* a, int32_t c) { return cell_of_bool(a_set_assert_errors(n(a, c, 0))); }
HostCell h_get_assert_errors(const HostCell*, int32_t) { return cell_of_bool(a_get_assert_errors()); }
HostCell h_set_print_errors(const HostCell* a, int32_t c) { return cell_of_bool(a_set_print_errors(n(a, c, 0))); }
HostCell h_get_print_errors(const HostCell*, int32_t) { return cell_of_bool(a_get_print_errors()); }
// The row names *STANDARD-ERROR* as the default stream, but it is not substituted here: without a
// cell, a_print_error_info receives null.
HostCell h_print_error_info(const HostCell* a, int32_t c) {
  a_print_error_info(v(a, c, 0));
  return 0;
}

HostCell h_compute_restarts(const HostCell*, int32_t) { return cell_of_value(a_compute_restarts()); }

HostCell h_open(const HostCell* a, int32_t c) {
  take_dual_flag();
  return cell_of_value(a_open(t(a, c, 0), t(a, c, 1)));
}
HostCell h_close(const HostCell* a, int32_t c) { return cell_of_bool(a_close(v(a, c, 0)) != 0); }
HostCell h_flush(const HostCell* a, int32_t c) {
  a_flush(v(a, c, 0));
  return 0;
}
HostCell h_open_string(const HostCell* a, int32_t c) { return cell_of_value(open_string_interface(v(a, c, 0), t(a, c, 1))); }
HostCell h_get_stream_string(const HostCell* a, int32_t c) { return cell_of_text(get_stream_string_interface(v(a, c, 0))); }
HostCell h_make_two_way(const HostCell* a, int32_t c) { return cell_of_value(make_two_way_interface(v(a, c, 0), v(a, c, 1))); }
HostCell h_make_echo(const HostCell* a, int32_t c) { return cell_of_value(make_echo_interface(v(a, c, 0), v(a, c, 1))); }
// All the cells are component streams, so the rest starts at 0. A call with no arguments passes a
// null pointer with count 0.
HostCell h_make_broadcast(const HostCell* a, int32_t c) {
  take_dual_flag();
  int k;
  const kel_object* r = rest(a, c, 0, &k);
  return cell_of_value(a_make_broadcast_stream(r, k));
}
HostCell h_make_concatenated(const HostCell* a, int32_t c) {
  take_dual_flag();
  int k;
  const kel_object* r = rest(a, c, 0, &k);
  return cell_of_value(a_make_concatenated_stream(r, k));
}
HostCell h_feof(const HostCell* a, int32_t c) { return cell_of_bool(a_feof(v(a, c, 0)) != 0); }
HostCell h_ferror(const HostCell* a, int32_t c) { return cell_of_bool(a_ferror(v(a, c, 0)) != 0); }
HostCell h_clearerr(const HostCell* a, int32_t c) {
  a_clearerr(v(a, c, 0));
  return 0;
}
// The character arrives as text in cell 0, and the stream follows it, the reverse of the
// stream-first order of h_printf and h_printout.
HostCell h_unread_char(const HostCell* a, int32_t c) {
  a_unread_char(t(a, c, 0), v(a, c, 1));
  return 0;
}
// The count is tested here because n would turn a missing exit code into 0. No cells gives -1, the
// default in the KILL-PROCESS row; one cell holding 3 gives 3. As in h_error, the missing return
// relies on the callee not coming back.
HostCell h_kill_process(const HostCell* a, int32_t c) { a_kill_process(c > 0 ? n(a, c, 0) : -1); }

HostCell h_terpri(const HostCell* a, int32_t c) {
  a_terpri(v(a, c, 0));
  return 0;
}
// Called with one argument, this passes a null stream, as do h_prin1 and h_princ.
HostCell h_print(const HostCell* a, int32_t c) { return cell_of_value(a_print(v(a, c, 0), v(a, c, 1))); }
HostCell h_prin1(const HostCell* a, int32_t c) { return cell_of_value(a_prin1(v(a, c, 0), v(a, c, 1))); }
HostCell h_princ(const HostCell* a, int32_t c) { return cell_of_value(a_princ(v(a, c, 0), v(a, c, 1))); }
// Takes rest arguments but leaves the dual flag alone, because its row lacks kFnDual; a variable
// argument count alone does not call for take_dual_flag.
HostCell h_printout(const HostCell* a, int32_t c) {
  int k;
  const kel_object* r = rest(a, c, 1, &k);
  printout(v(a, c, 0), r, k);
  return 0;
}
HostCell h_printf(const HostCell* a, int32_t c) {
  take_dual_flag();
  int k;
  const kel_object* r = rest(a, c, 2, &k);
  printf_from_kel(v(a, c, 0), t(a, c, 1), r, k);
  return 0;
}
// The format text is cell 0, as there is no stream, and the result is a value where h_printf
// returns a zero cell.
HostCell h_sprintf(const HostCell* a, int32_t c) {
  int k;
  const kel_object* r = rest(a, c, 1, &k);
  return cell_of_value(sprintf_from_kel(t(a, c, 0), r, k));
}

// Set in each row of the error and restart tables and in none of the stream, printer, CLOSE or
// KILL-PROCESS rows.
constexpr uint16_t NAD = kFnNonAdaDeployable;

}  // namespace

// Rows are filled by position, so the fields must keep the order of BUILTIN_DEF. An argument
// string must agree with its handler: type letter a is read with v or rest, s with t, b and i with
// n, and an argument marked 011100a is the one taken through rest. A row has kFnDual exactly when
// its handler calls take_dual_flag, so change both together. The second field need not be the
// function called: ERROR names a_error, while h_error calls kel_error.
const BUILTIN_DEF error_builtins[] = {
    {"ERROR", "a_error", ":VOID", ":MSC", "", "", h_error, "EXCEPTION 101100a FORMAT 101100s FORMAT-ARGS 011100a ",
     NAD | kFnDual},
    {"CERROR", "a_cerror", ":BOOLEAN", ":MSC", "", "", h_cerror,
     "EXCEPTION 101100a FORMAT 101100s FORMAT-ARGS 011100a ", NAD | kFnDual},
    {"WARNING", "a_warning", ":VOID", ":MSC", "", "", h_warning, "FORMAT 101100s FORMAT-ARGS 011100a ", NAD | kFnDual},
    {"ADD-EXCEPTION", "a_add_exception", ":VOID", ":MSC", "", "", h_add_exception,
     "EXCEPTION 101100a HANDLER 101100a HANDLER-STATUS 101100b ", NAD},
    {"DELETE-EXCEPTION", "a_delete_exception", ":BOOLEAN", ":MSC", "", "", h_delete_exception, "EXCEPTION 101100a ",
     NAD},
    {"SET-HANDLER-STATUS", "a_set_handler_status", ":BOOLEAN", ":MSC", "", "", h_set_handler_status,
     "EXCEPTION 101100a ACTIVE-P 101100b ", NAD},
    {"GET-HANDLER-STATUS", "a_get_handler_status", ":BOOLEAN", ":MSC", "", "", h_get_handler_status,
     "EXCEPTION 101100a ", NAD},
    {"SET-HANDLER", "a_set_handler", ":KEL-OBJECT", ":MSC", "", "", h_set_handler,
     "EXCEPTION 101100a HANDLER 101100a ", NAD},
    {"GET-HANDLER", "a_get_handler", ":KEL-OBJECT", ":MSC", "", "", h_get_handler, "EXCEPTION 101100a ", NAD},
    {"SET-GLOBAL-HANDLER", "a_set_global_handler", ":KEL-OBJECT", ":MSC", "", "", h_set_global_handler,
     "HANDLER 101100a ", NAD},
    {"GET-GLOBAL-HANDLER", "a_get_global_handler", ":KEL-OBJECT", ":MSC", "", "", h_get_global_handler, "", NAD},
    {"SET-CONTINUOUS", "a_set_continuous", ":BOOLEAN", ":MSC", "", "", h_set_continuous, "SWITCH 101100b ", NAD},
    {"GET-CONTINUOUS", "a_get_continuous", ":BOOLEAN", ":MSC", "", "", h_get_continuous, "", NAD},
    {"SET-ASSERT-ERRORS", "a_set_assert_errors", ":BOOLEAN", ":MSC", "", "", h_set_assert_errors, "TOGGLE 101100b ",
     NAD},
    {"GET-ASSERT-ERRORS", "a_get_assert_errors", ":BOOLEAN", ":MSC", "", "", h_get_assert_errors, "", NAD},
    {"SET-PRINT-ERRORS", "a_set_print_errors", ":BOOLEAN", ":MSC", "", "", h_set_print_errors, "SWITCH 101100b ",
     NAD | kFnBrowse},
    {"GET-PRINT-ERRORS", "a_get_print_errors", ":BOOLEAN", ":MSC", "", "", h_get_print_errors, "", NAD | kFnBrowse},
    {"PRINT-ERROR-INFO", "a_print_error_info", ":VOID", ":MSC", "", "", h_print_error_info,
     "OUTPUT-STREAM 001100a ?*STANDARD-ERROR* ", NAD | kFnBrowse},
};
// Computed from the array, so added rows are counted without an edit. A namespace-scope const is
// local to its source file by default; the extern declarations in the included header are what
// make the tables and counts linkable elsewhere.
const size_t error_builtin_count = sizeof error_builtins / sizeof error_builtins[0];

const BUILTIN_DEF restart_builtins[] = {
    {"COMPUTE-RESTARTS", "a_compute_restarts", ":KEL-OBJECT", ":MSC", "", "", h_compute_restarts, "", NAD},
};
// Written by hand, unlike the other counts, so it must be changed whenever a row is added above.
const size_t restart_builtin_count = 1;

const BUILTIN_DEF stream_builtins[] = {
    {"OPEN", "a_open", ":KEL-OBJECT", ":MSC", "", "", h_open, "FILE-NAME 101100s DIRECTION 101100s ", kFnDual},
    {"FINISH-OUTPUT", "a_flush", ":VOID", ":MSC", "", "", h_flush, "STREAM 001100a ?*STANDARD-OUTPUT* ", 0},
    {"OPEN-STRING", "open_string_interface", ":KEL-OBJECT", ":MSC", "", "", h_open_string,
     "OBJECT 101100a DIRECTION 101100s ", 0},
    {"GET-STREAM-STRING", "get_stream_string_interface", ":STRING", ":MSC", "", "", h_get_stream_string,
     "NIL 101100a ", 0},
    {"MAKE-TWO-WAY-STREAM", "make_two_way_interface", ":KEL-OBJECT", ":MSC", "", "", h_make_two_way,
     "NIL 101100a NIL 101100a ", 0},
    {"MAKE-ECHO-STREAM", "make_echo_interface", ":KEL-OBJECT", ":MSC", "", "", h_make_echo,
     "NIL 101100a NIL 101100a ", 0},
    {"MAKE-BROADCAST-STREAM", "a_make_broadcast_stream", ":KEL-OBJECT", ":MSC", "", "", h_make_broadcast,
     "NIL 011100a ", kFnDual},
    {"MAKE-CONCATENATED-STREAM", "a_make_concatenated_stream", ":KEL-OBJECT", ":MSC", "", "", h_make_concatenated,
     "NIL 011100a ", kFnDual},
    {"FEOF", "a_feof", ":BOOLEAN", ":MSC", "", "", h_feof, "NIL 101100a ", 0},
    {"FERROR", "a_ferror", ":BOOLEAN", ":MSC", "", "", h_ferror, "NIL 101100a ", 0},
    {"CLEARERR", "a_clearerr", ":VOID", ":MSC", "", "", h_clearerr, "NIL 101100a ", 0},
    {"UNREAD-CHAR", "a_unread_char", ":VOID", ":MSC", "", "", h_unread_char,
     "CHAR 101100s STREAM 001100a ?*STANDARD-INPUT* ", 0},
};
const size_t stream_builtin_count = sizeof stream_builtins / sizeof stream_builtins[0];

const BUILTIN_DEF close_builtin = {"CLOSE", "a_close", ":BOOLEAN", ":MSC", "", "", h_close, "STREAM 101100a ", 0};
// The default -1 stands both in this argument string and in h_kill_process; keep the two equal.
const BUILTIN_DEF kill_process_builtin = {"KILL-PROCESS", "a_kill_process", ":VOID", ":MSC", "", "",
                                          h_kill_process, "EXIT-CODE 001100i -1 ", 0};

// PRINTF names a_printf, but its handler calls printf_from_kel. It is the only row here with
// kFnDual, matching the only printer handler that clears the flag.
const BUILTIN_DEF printer_builtins[] = {
    {"TERPRI", "a_terpri", ":VOID", ":MSC", "", "", h_terpri, "STREAM 001100a ?*STANDARD-OUTPUT* ", 0},
    {"PRINT", "a_print", ":KEL-OBJECT", ":MSC", "", "", h_print, "NIL 101100a STREAM 001100a ?*STANDARD-OUTPUT* ",
     kFnBrowse},
    {"PRIN1", "a_prin1", ":KEL-OBJECT", ":MSC", "", "", h_prin1, "NIL 101100a STREAM 001100a ?*STANDARD-OUTPUT* ",
     kFnBrowse},
    {"PRINC", "a_princ", ":KEL-OBJECT", ":MSC", "", "", h_princ, "NIL 101100a STREAM 001100a ?*STANDARD-OUTPUT* ",
     kFnBrowse},
    {"PRINTOUT", "printout", ":VOID", ":MSC", "", "", h_printout, "STREAM 101100a ARGUMENTS 011100a ", kFnBrowse},
    {"PRINTF", "a_printf", ":VOID", ":MSC", "", "", h_printf, "STREAM 101100a FORMAT 101100s FORMAT-ARGS 011100a ",
     kFnBrowse | kFnDual},
    {"SPRINTF", "sprintf_from_kel", ":KEL-OBJECT", ":MSC", "", "", h_sprintf, "TO-STRING 101100s FORMAT-ARGS 011100a ",
     0},
};
const size_t printer_builtin_count = sizeof printer_builtins / sizeof printer_builtins[0];
