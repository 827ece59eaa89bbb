// The case-base index file reader: any bytes either are refused or give an
// index whose every query, posting walk, editable form and rebuilt file
// stay within bounds, and whose rebuilt file is read back.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "casebase/cbindex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CB_STORE* s = cb_store_from_bytes(data, size);
  if (s == nullptr) return 0;
  const CB_FILE_HEADER h = s->current;
  std::vector<std::string> names;
  for (uint32_t i = 0; i + 1 < h.slot_count; ++i) {
    const uint8_t* rec = s->block.data() + s->region[0] + uint64_t{i} * cbblock::kSlotRecord;
    const char* pool = reinterpret_cast<const char*>(s->block.data() + s->region[4]);
    names.emplace_back(pool + uint64_t{cbblock::rd16(rec)} * h.unit_width);
  }
  names.push_back("NO-SUCH-SLOT");
  for (const std::string& name : names) {
    int8_t m, mm;
    uint16_t type = cb_slot_type(s, name.c_str());
    cb_slot_weights(s, name.c_str(), &m, &mm);
    double number = 50.0;
    const void* queries[] = {"A", "", &number};
    for (const void* q : queries) {
      if ((type == kCbTypeNumber) != (q == &number)) continue;
      CB_FEATURE_ITERATOR it;
      cb_iterator_reset(s, &it);
      uint16_t key;
      int8_t w;
      for (int n = 0; n < 100000 && cb_next_posting(s, name.c_str(), q, &it, &key, &w); ++n) {
      }
    }
  }
  for (int32_t k = cb_min_key(s); k <= cb_max_key(s) && k - cb_min_key(s) < 70000; ++k) cb_case_weight_total(s, k);
  // The editable form and a rebuild; the new file must read back.
  cb_get_slot(s, "A", nullptr, nullptr, nullptr);
  cb_expand_index(s);
  std::vector<uint8_t> image = cb_store_image(s);
  if (!image.empty()) {
    CB_STORE* again = cb_store_from_bytes(image.data(), image.size());
    if (again == nullptr) __builtin_trap();
    cb_store_free(again);
  }
  cb_store_free(s);
  return 0;
}
