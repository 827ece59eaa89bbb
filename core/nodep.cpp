// The deployment stubs (GENERATE, SET-GENERATE-OPTIONS) and the version
// built-ins VERSION and CM.
#include "core/nodep.h"

#include "core/ex.h"
#include "core/globvar.h"
#include "core/io.h"
#include "core/nsys.h"
#include "core/print.h"
#include "core/sysdata.h"

// Prints the version lines and the deployment notice on the stream held by ?*DEBUG-IO*, which is
// looked up anew for each command. The h_ adapters unpack the argument cells and turn results into
// cells. VERSION and CM are reached through system_function_hooks, so install_version_functions
// has to run before they can be called; GENERATE and SET-GENERATE-OPTIONS carry their adapters in
// their own BUILTIN_DEF rows.
const char* const product_name_text = "TELVOR";
const char* const platform_text = "Windows";
const char* const edition_text = " Commercial";
const int16_t version_major = 2;
const int16_t version_minor = 5;
const char* const release_text = "";
const int16_t bug_tracking_number = 75;
const int16_t kernel_number = 54;
const int16_t atelion_number = 13;

namespace {

// The stream the notices go to: the value of ?*DEBUG-IO*, refused as
// PRINTF refuses a value that is no stream.
STREAM* notice_stream() {
  // A missing cell and a cell holding null both give a null value here; the error below names
  // NIL_SYMBOL for it, so that %A has an object to print.
  kel_object v = debug_io_cell != nullptr ? *debug_io_cell : nullptr;
  STREAM* s = as_stream(v);
  if (s == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "PRINTF not passed a valid stream: %A", {v != nullptr ? v : NIL_SYMBOL});
  return s;
}

void deployment_notice() {
  // Looked up once, so that all four lines go to the same stream.
  STREAM* s = notice_stream();
  a_printf(s, "\nTo deploy an application, you must first build (via BILDOR) a development");
  a_printf(s, "\nAtelion which contains the deployment compiler and only those TELVOR features");
  a_printf(s, "\nyou desire in your deployed application.  Please see the chapter on");
  a_printf(s, "\nDeployment in \"TELVOR in the DOS Environment\" of the Reference Manual.\n\n");
}

HostCell h_version(const HostCell*, int32_t) {
  a_version();
  return 0;
}
HostCell h_cm(const HostCell*, int32_t) {
  a_cm();
  return 0;
}
// Without an argument the entry gets null. The 0 it returns becomes a false cell.
HostCell h_generate(const HostCell* a, int32_t c) { return cell_of_bool(a_generate(c > 0 ? text_of_cell(a[0]) : nullptr) != 0); }
HostCell h_set_generate_options(const HostCell* a, int32_t c) {
  return cell_of_bool(a_set_generate_options(c > 0 ? value_of_cell(a[0]) : nullptr,
                                             c > 1 ? value_of_cell(a[1]) : nullptr) != 0);
}

}  // namespace

void a_version() {
  // The blank before "Commercial" comes from edition_text, not from the format: "TELVOR/Windows
  // Commercial version 2.5".
  a_printf(notice_stream(), "%s/%s%s version %d.%d%s\n",
           {product_name_text, platform_text, edition_text, version_major, version_minor, release_text});
}

void a_cm() {
  // An empty release_text is replaced by " R0" here, while a_version prints it unchanged.
  const char* mark = *release_text != '\0' ? release_text : " R0";
  // The major and minor numbers are passed twice, because the tracking line repeats them: 2.5.75.
  a_printf(notice_stream(), "%s/%s%s version %d.%d%s\n Bug Tracking: %d.%d.%d\n Kernel: %d\n Atelion: %d\n",
           {product_name_text, platform_text, edition_text, version_major, version_minor, mark, version_major,
            version_minor, bug_tracking_number, kernel_number, atelion_number});
}

int32_t a_generate(const char*) {
  deployment_notice();
  return 0;
}

int32_t a_set_generate_options(kel_object, kel_object) {
  deployment_notice();
  return 0;
}

int32_t generate_flag_hook() { return 1; }

void install_version_functions() {
  system_function_hooks[SF_VERSION] = h_version;
  system_function_hooks[SF_CM] = h_cm;
}

const BUILTIN_DEF set_generate_options_builtin = {"SET-GENERATE-OPTIONS", "a_set_generate_options", ":BOOLEAN",
                                                  ":MSC", "", "", h_set_generate_options,
                                                  "FEATURE 101100a VALUE 101100a ", kFnParser};
const BUILTIN_DEF generate_builtin = {"GENERATE", "a_generate", ":BOOLEAN", ":MSC", "", "", h_generate,
                                      "OUTPUT-FILE 101100s ", kFnParser};
