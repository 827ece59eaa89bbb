// DEF-EXTERNAL-DATA in the engine library: a continuable error, and the
// rest of the form is not read.
#include "library/libextdata.h"

#include "core/ex.h"
#include "core/loop.h"
#include "core/sysdata.h"

namespace {

void refuse_def_external_data(STREAM*) {
  a_cerror(DEFAULT_ERROR_SYMBOL, "%s not configured with library: quorvex.", {"TELVOR"});
}

}  // namespace

void install_library_external_data() { top_level_services.parse_def_external_data = refuse_def_external_data; }
