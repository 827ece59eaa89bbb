// The external data specifications as the rule engine sees them: its walks
// of the list and of the field table, installed in its seam
// (engine/extdataseam.h).
#include "foreign/defext.h"

#include "engine/extdataseam.h"

namespace {

int32_t walk_specifications(int32_t (*visit)(EXTERNAL_DATA_SPEC* specification, void* context), void* context) {
  int32_t count = 0;
  for (EXTERNAL_DATA_SPEC* s = external_data_specs; s != nullptr; s = s->next) {
    ++count;
    if (visit(s, context) == 0) return count;
  }
  return count;
}

kel_object specification_name(const EXTERNAL_DATA_SPEC* specification) { return specification->name; }

int32_t field_count() {
  int32_t fields = 0;
  if (EXTERNAL_FIELD_TABLE != nullptr)
    for (int i = 0; i < kExternalFieldBuckets; ++i)
      for (EXTERNAL_FIELD* f = EXTERNAL_FIELD_TABLE[i]; f != nullptr; f = f->bucket_next) ++fields;
  return fields;
}

}  // namespace

void install_external_data() {
  external_data_services.walk_specifications = walk_specifications;
  external_data_services.specification_name = specification_name;
  external_data_services.field_count = field_count;
}
