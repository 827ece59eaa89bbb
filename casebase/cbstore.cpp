// The index file and the data block: the header, the layout of the nine
// regions, reading a file (with the checks that keep a damaged or foreign
// file from being used), making a new index, rebuilding the data block
// from the editable form, and writing the file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "casebase/cbindex.h"
#include "core/check.h"

const uint8_t kCbSignature[16] = {0x69, 0x76, 0x6C, 0x45, 0x65, 0x65, 0x4E, 0x73,
                                  0x6F, 0x42, 0x73, 0x64, 0x00, 0x73, 0x74, 0x61};

CbConsoleSink cb_console_sink = nullptr;

void cb_console_message(const char* text) {
  if (cb_console_sink != nullptr) cb_console_sink(text);
}

namespace cbblock {
double rdf64(const uint8_t* p) {
  double d;
  std::memcpy(&d, p, sizeof d);  // the host is little-endian, as the file is
  return d;
}
}  // namespace cbblock

using namespace cbblock;

namespace {

void wr16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void wr32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void wrf64(uint8_t* p, double d) { std::memcpy(p, &d, sizeof d); }

uint64_t round8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

// The byte sizes of the nine regions before rounding.
void region_sizes(const CB_FILE_HEADER& h, uint64_t sizes[9]) {
  sizes[0] = uint64_t{h.slot_count} * kSlotRecord;
  sizes[1] = uint64_t{h.numeric_count} * kNumericRecord;
  sizes[2] = uint64_t{h.plain_posting_count} * 2;
  sizes[3] = uint64_t{h.plain_entry_count} * kValueEntry;
  sizes[4] = h.pool_size;
  sizes[5] = uint64_t{h.slot_hash_size} * 2;
  sizes[6] = uint64_t{cb_key_count(h)} * 2;
  sizes[7] = uint64_t{h.special_entry_count} * kValueEntry;
  sizes[8] = uint64_t{h.special_posting_count} * kSpecialPosting;
}

void set_regions(CB_STORE* s, const CB_FILE_HEADER& h) { cb_region_starts(h, s->region); }

}  // namespace

CB_FILE_HEADER cb_fresh_header() {
  CB_FILE_HEADER h{};
  h.unit_width = 1;
  h.lowest_key = kCbNoIndex;
  h.highest_key = 0;
  return h;
}

uint32_t cb_key_count(const CB_FILE_HEADER& h) {
  return h.highest_key >= h.lowest_key ? uint32_t{h.highest_key} - h.lowest_key + 1 : 0;
}

void cb_encode_header(const CB_FILE_HEADER& h, uint8_t out[kCbHeaderSize]) {
  std::memcpy(out, h.signature, 16);
  const uint32_t words[9] = {h.data_size,           h.pool_size,           h.slot_hash_size,
                             h.slot_count,          h.numeric_count,       h.plain_entry_count,
                             h.special_entry_count, h.plain_posting_count, h.special_posting_count};
  for (int i = 0; i < 9; ++i) wr32(out + 16 + 4 * i, words[i]);
  wr16(out + 52, h.unit_width);
  wr16(out + 54, h.lowest_key);
  wr16(out + 56, h.highest_key);
  out[58] = static_cast<uint8_t>(h.default_match);
  out[59] = static_cast<uint8_t>(h.default_mismatch);
}

CB_FILE_HEADER cb_decode_header(const uint8_t in[kCbHeaderSize]) {
  CB_FILE_HEADER h{};
  std::memcpy(h.signature, in, 16);
  uint32_t* words[9] = {&h.data_size,           &h.pool_size,           &h.slot_hash_size,
                        &h.slot_count,          &h.numeric_count,       &h.plain_entry_count,
                        &h.special_entry_count, &h.plain_posting_count, &h.special_posting_count};
  for (int i = 0; i < 9; ++i) *words[i] = rd32(in + 16 + 4 * i);
  h.unit_width = rd16(in + 52);
  h.lowest_key = rd16(in + 54);
  h.highest_key = rd16(in + 56);
  h.default_match = static_cast<int8_t>(in[58]);
  h.default_mismatch = static_cast<int8_t>(in[59]);
  return h;
}

uint64_t cb_layout_size(const CB_FILE_HEADER& h) {
  uint64_t sizes[9];
  region_sizes(h, sizes);
  uint64_t total = 0;
  for (uint64_t s : sizes) total += round8(s);
  return total;
}

void cb_region_starts(const CB_FILE_HEADER& h, uint64_t starts[9]) {
  uint64_t sizes[9];
  region_sizes(h, sizes);
  uint64_t at = 0;
  for (int i = 0; i < 9; ++i) {
    starts[i] = at;
    at += round8(sizes[i]);
  }
}

uint32_t cb_next_prime(uint32_t n) {
  uint32_t p = std::max<uint32_t>(n, 1007) | 1u;
  for (;; p += 2) {
    bool prime = true;
    uint32_t limit = static_cast<uint32_t>(std::sqrt(static_cast<double>(p)));
    for (uint32_t i = 3; i <= limit; i += 2)
      if (p % i == 0) {
        prime = false;
        break;
      }
    if (prime) return p;
  }
}

uint32_t cb_string_hash(const char* text, uint32_t size) {
  uint32_t h = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    h = ((h << 3) | (h >> 29)) & 0x3FFFFFFFu;
    // The byte counts as a signed byte: bytes from 128 up set the high bits.
    h ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*c)));
  }
  return size == 0 ? 0 : h % size;
}

CB_STORE* cb_store_create(const char* file_name) {
  CB_STORE* s = new CB_STORE;
  s->current = cb_fresh_header();
  s->pending = cb_fresh_header();
  s->file_name = file_name != nullptr ? file_name : "";
  return s;
}

void cb_store_free(CB_STORE* store) { delete store; }

// ---------------------------------------------------------------- reading

namespace {

// Every index that matching or the editable form follows must stay inside
// its region or the pool; a file that breaks any of these is refused.
bool check_block(const CB_FILE_HEADER& h, const std::vector<uint8_t>& block, const uint64_t* r, std::string* why) {
  auto fail = [&](const char* text) {
    if (why != nullptr) *why = text;
    return false;
  };
  if (h.unit_width != 1 && h.unit_width != 2 && h.unit_width != 4 && h.unit_width != 8)
    return fail("unit width");
  if (h.slot_count < 1 || h.plain_entry_count < 1 || h.special_entry_count < 1) return fail("closing records");
  if (h.slot_count - 1 >= kCbNoIndex) return fail("slot count");
  if (h.slot_hash_size < h.slot_count) return fail("slot hash size");
  if (h.lowest_key != kCbNoIndex && h.highest_key > kCbMaxKey) return fail("key range");
  const uint8_t* b = block.data();
  const uint8_t* pool = b + r[4];
  auto pool_text_ok = [&](uint32_t index) {
    uint64_t at = uint64_t{index} * h.unit_width;
    return at < h.pool_size && std::memchr(pool + at, '\0', h.pool_size - at) != nullptr;
  };
  uint32_t numeric_used = 0;
  const uint32_t slots = h.slot_count - 1;
  for (uint32_t i = 0; i <= slots; ++i) {
    const uint8_t* rec = b + r[0] + uint64_t{i} * kSlotRecord;
    uint32_t plain = rd32(rec + 4), special = rd32(rec + 8);
    if (plain >= h.plain_entry_count || special >= h.special_entry_count) return fail("entry index");
    if (i == slots) {
      if (rd16(rec) != kCbNoIndex || plain != h.plain_entry_count - 1 || special != h.special_entry_count - 1)
        return fail("closing slot record");
      break;
    }
    const uint8_t* next = rec + kSlotRecord;
    if (rd32(next + 4) < plain || rd32(next + 8) < special || rd32(next + 4) >= h.plain_entry_count ||
        rd32(next + 8) >= h.special_entry_count)
      return fail("entry order");
    if (!pool_text_ok(rd16(rec))) return fail("slot name");
    uint16_t flags = rd16(rec + 12);
    uint16_t type = (flags >> 2) & 7;
    if (type > kCbTypeNumber) return fail("slot type");
    if (type == kCbTypeNumber) {
      if ((flags >> 5) >= h.numeric_count) return fail("numeric record");
      const uint8_t* nr = b + r[1] + uint64_t{static_cast<uint32_t>(flags >> 5)} * kNumericRecord;
      double width = rdf64(nr), origin = rdf64(nr + 8), lo = rdf64(nr + 16), hi = rdf64(nr + 24);
      if (!(width > 0.0) || !std::isfinite(width) || !std::isfinite(origin) || !std::isfinite(lo) ||
          !std::isfinite(hi) || lo > hi)
        return fail("numeric record");
      ++numeric_used;
    } else {
      for (uint32_t e = plain; e < rd32(next + 4); ++e)
        if (!pool_text_ok(rd16(b + r[3] + uint64_t{e} * kValueEntry + 2))) return fail("value text");
      for (uint32_t e = special; e < rd32(next + 8); ++e)
        if (!pool_text_ok(rd16(b + r[7] + uint64_t{e} * kValueEntry + 2))) return fail("value text");
    }
  }
  if (numeric_used > h.numeric_count) return fail("numeric records");
  // Postings: each entry's first posting within its region and in order;
  // the closing entry ends at the region's end.
  const struct {
    uint64_t start;
    uint32_t entries, postings;
  } kinds[2] = {{r[3], h.plain_entry_count, h.plain_posting_count},
                {r[7], h.special_entry_count, h.special_posting_count}};
  for (const auto& k : kinds) {
    uint32_t last = 0;
    for (uint32_t e = 0; e < k.entries; ++e) {
      uint32_t first = rd32(b + k.start + uint64_t{e} * kValueEntry + 4);
      if (first < last || first > k.postings) return fail("posting index");
      last = first;
    }
    if (last != k.postings) return fail("closing entry");
  }
  // The slot hash table: record indexes or empty places, at least one empty.
  bool empty_place = false;
  for (uint32_t i = 0; i < h.slot_hash_size; ++i) {
    uint16_t v = rd16(b + r[5] + uint64_t{i} * 2);
    if (v == kCbNoIndex)
      empty_place = true;
    else if (v >= slots)
      return fail("slot hash table");
  }
  if (!empty_place) return fail("slot hash table");
  return true;
}

CB_STORE* store_from_parts(const uint8_t* header, const uint8_t* data, size_t data_available, bool exact,
                           std::string* why) {
  CB_FILE_HEADER h = cb_decode_header(header);
  if (std::memcmp(h.signature, kCbSignature, 16) != 0) {
    if (why != nullptr) *why = "signature";
    return nullptr;
  }
  if (data_available < h.data_size) {
    if (why != nullptr) *why = "truncated";
    return nullptr;
  }
  if (cb_layout_size(h) != h.data_size) {
    if (why != nullptr) *why = "region sizes";
    return nullptr;
  }
  CB_STORE* s = cb_store_create(nullptr);
  s->block.assign(data, data + h.data_size);
  if (!exact) s->block.reserve(round8(h.data_size));
  s->current = h;
  set_regions(s, h);
  if (!check_block(h, s->block, s->region, why)) {
    cb_store_free(s);
    return nullptr;
  }
  s->changed = false;
  s->written = true;
  return s;
}

}  // namespace

CB_STORE* cb_store_from_bytes(const uint8_t* bytes, size_t size, std::string* why) {
  if (bytes == nullptr || size < kCbHeaderSize) {
    if (why != nullptr) *why = "truncated";
    return nullptr;
  }
  return store_from_parts(bytes, bytes + kCbHeaderSize, size - kCbHeaderSize, true, why);
}

CB_STORE* cb_store_open(const char* file_name, bool exact, std::string* why) {
  if (file_name == nullptr) return nullptr;
  std::FILE* f = std::fopen(file_name, "rb");
  if (f == nullptr) {
    if (why != nullptr) *why = "cannot open";
    return nullptr;
  }
  uint8_t header[kCbHeaderSize];
  CB_STORE* s = nullptr;
  if (std::fread(header, 1, kCbHeaderSize, f) == kCbHeaderSize) {
    uint32_t size = cb_decode_header(header).data_size;
    // Never more than the file holds, whatever the header claims.
    long here = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    long end = std::ftell(f);
    std::fseek(f, here, SEEK_SET);
    size_t available = end > here ? static_cast<size_t>(end - here) : 0;
    std::vector<uint8_t> data(std::min<size_t>(size, available));
    if (std::fread(data.data(), 1, data.size(), f) == data.size())
      s = store_from_parts(header, data.data(), data.size(), exact, why);
  } else if (why != nullptr) {
    *why = "truncated";
  }
  std::fclose(f);
  if (s != nullptr) s->file_name = file_name;
  return s;
}

CB_STORE* cb_store_new(const char* file_name) {
  if (file_name == nullptr || *file_name == '\0') return nullptr;
  if (std::FILE* f = std::fopen(file_name, "rb")) {
    std::fclose(f);
    return nullptr;
  }
  // The name must be one that a file can be made under; the probe leaves
  // nothing behind.
  std::FILE* f = std::fopen(file_name, "wbx");
  if (f == nullptr) return nullptr;
  std::fclose(f);
  std::remove(file_name);
  CB_STORE* s = cb_store_create(file_name);
  cb_expand_index(s);
  return s;
}

// ---------------------------------------------------------------- rebuilding

namespace {

struct Posting {
  uint16_t key;
  int8_t match, mismatch;
};

bool rebuild(CB_STORE* s) {
  CB_EDITABLE_FORM& e = *s->edit;
  CB_FILE_HEADER& p = s->pending;
  // 1. The strings in use.
  for (auto& slot : e.slots) {
    slot->name->used = true;
    if (slot->type != kCbTypeNumber)
      for (auto& [k, v] : slot->values) v.text->used = true;
  }
  std::vector<CB_STRING_NODE*> used;
  for (auto& [text, node] : e.strings)
    if (node->used) used.push_back(node.get());
  std::sort(used.begin(), used.end(), [](auto* a, auto* b) { return a->order < b->order; });
  // 2. The pool: the narrowest unit width that keeps string indexes in 16 bits.
  uint16_t width = 0;
  uint64_t units = 0;
  for (uint16_t w : {1, 2, 4, 8}) {
    units = 0;
    for (auto* n : used) units += n->text.size() / w + 1;
    if (units < 65536) {
      width = w;
      break;
    }
  }
  if (width == 0) return false;
  uint32_t number_slots = 0;
  for (auto& slot : e.slots) number_slots += slot->type == kCbTypeNumber;
  if (e.slots.size() >= kCbNoIndex || number_slots > 0x7FF) return false;
  units = 0;
  for (auto* n : used) {
    n->index = static_cast<uint16_t>(units);
    units += n->text.size() / width + 1;
  }
  // 3-4. The counts of the editable form.
  struct SlotPlan {
    CB_SLOT_NODE* slot;
    std::vector<const CB_VALUE_NODE*> values;
  };
  std::vector<SlotPlan> plan;
  p.unit_width = width;
  p.pool_size = static_cast<uint32_t>(units * width);
  p.slot_count = static_cast<uint32_t>(e.slots.size()) + 1;
  p.numeric_count = number_slots;
  p.plain_entry_count = p.special_entry_count = 1;
  p.plain_posting_count = p.special_posting_count = 0;
  for (auto& slot : e.slots) {
    SlotPlan sp{slot.get(), {}};
    for (auto& [k, v] : slot->values) {
      bool plain = false, special = false;
      for (auto& [key, post] : v.postings) {
        bool is_plain = post.match == kCbPlainMatch && post.mismatch == kCbPlainMismatch;
        (is_plain ? plain : special) = true;
        ++(is_plain ? p.plain_posting_count : p.special_posting_count);
      }
      p.plain_entry_count += plain;
      p.special_entry_count += special;
      sp.values.push_back(&v);
    }
    if (slot->type == kCbTypeNumber)
      std::sort(sp.values.begin(), sp.values.end(), [](auto* a, auto* b) { return a->bucket < b->bucket; });
    else
      std::sort(sp.values.begin(), sp.values.end(), [](auto* a, auto* b) {
        return std::strcmp(a->text->text.c_str(), b->text->text.c_str()) < 0;
      });
    plan.push_back(std::move(sp));
  }
  p.slot_hash_size = cb_next_prime(3 * p.slot_count / 2);
  // 5. The block.
  uint64_t size = cb_layout_size(p);
  if (size > UINT32_MAX) return false;
  p.data_size = static_cast<uint32_t>(size);
  std::vector<uint8_t>& block = s->block;
  if (block.capacity() < size) {
    uint64_t cap = 256;
    while (cap < round8(size)) cap *= 2;
    block.reserve(cap);
  }
  block.assign(size, 0);
  set_regions(s, p);
  const uint64_t* r = s->region;
  uint8_t* b = block.data();
  // 6. Slot records, numeric records, entries and postings, and the weight
  // total of every case.
  uint32_t plain_entry = 0, special_entry = 0, plain_post = 0, special_post = 0, numeric = 0;
  int8_t default_match = p.default_match;
  for (uint32_t ri = 0; ri < plan.size(); ++ri) {
    CB_SLOT_NODE* slot = plan[ri].slot;
    slot->multi_valued = false;
    slot->mismatch_in_use = slot->mismatch != 0;
    for (const CB_VALUE_NODE* v : plan[ri].values)
      for (auto& [key, post] : v->postings) {
        bool is_plain = post.match == kCbPlainMatch && post.mismatch == kCbPlainMismatch;
        int8_t m = is_plain ? slot->match : post.match;
        int8_t mm = is_plain ? slot->mismatch : post.mismatch;
        if (!is_plain && mm != 0) slot->mismatch_in_use = true;
        if (m == kCbSelect) m = slot->match == kCbSelect ? default_match : slot->match;
        int8_t w = std::max<int8_t>({m, mm, 0});
        auto c = e.cases.find(key);
        if (c == e.cases.end()) {
          char text[128];
          std::snprintf(text, sizeof text, "ERROR: Case %d in feature %s but not in cases.\n", key,
                        slot->name->text.c_str());
          cb_console_message(text);
          continue;
        }
        CB_CASE_NODE& cn = c->second;
        if (cn.last_slot != slot) {
          cn.total += w;
          cn.last_slot = slot;
          cn.counted = w;
        } else {
          slot->multi_valued = true;
          if (w < cn.counted) {
            cn.total -= cn.counted - w;
            cn.counted = w;
          }
        }
      }
    uint8_t* rec = b + r[0] + uint64_t{ri} * kSlotRecord;
    wr16(rec, slot->name->index);
    rec[2] = static_cast<uint8_t>(slot->match);
    rec[3] = static_cast<uint8_t>(slot->mismatch);
    wr32(rec + 4, plain_entry);
    wr32(rec + 8, special_entry);
    uint16_t flags = static_cast<uint16_t>((slot->type & 7) << 2);
    if (slot->multi_valued) flags |= 1;
    if (slot->mismatch_in_use) flags |= 2;
    if (slot->type == kCbTypeNumber) {
      uint8_t* nr = b + r[1] + uint64_t{numeric} * kNumericRecord;
      wrf64(nr, slot->grid.width);
      wrf64(nr + 8, slot->grid.origin);
      wrf64(nr + 16, slot->grid.minimum);
      wrf64(nr + 24, slot->grid.maximum);
      wrf64(nr + 32, slot->grid.delta);
      wr16(nr + 40, slot->grid.radius);
      flags = static_cast<uint16_t>(flags | (numeric << 5));
      ++numeric;
    }
    wr16(rec + 12, flags);
    for (const CB_VALUE_NODE* v : plan[ri].values) {
      uint16_t value = slot->type == kCbTypeNumber ? v->bucket : v->text->index;
      uint32_t first_plain = plain_post, first_special = special_post;
      for (auto& [key, post] : v->postings) {
        if (post.match == kCbPlainMatch && post.mismatch == kCbPlainMismatch) {
          wr16(b + r[2] + uint64_t{plain_post++} * 2, key);
        } else {
          uint8_t* sp = b + r[8] + uint64_t{special_post++} * kSpecialPosting;
          wr16(sp, key);
          sp[2] = static_cast<uint8_t>(post.match);
          sp[3] = static_cast<uint8_t>(post.mismatch);
        }
      }
      if (plain_post > first_plain) {
        uint8_t* en = b + r[3] + uint64_t{plain_entry++} * kValueEntry;
        wr16(en + 2, value);
        wr32(en + 4, first_plain);
      }
      if (special_post > first_special) {
        uint8_t* en = b + r[7] + uint64_t{special_entry++} * kValueEntry;
        wr16(en + 2, value);
        wr32(en + 4, first_special);
      }
    }
  }
  // Every region was filled exactly as counted.
  TELVOR_CHECK(plain_entry + 1 == p.plain_entry_count && special_entry + 1 == p.special_entry_count,
               "rebuilt value entries differ from their count");
  TELVOR_CHECK(plain_post == p.plain_posting_count && special_post == p.special_posting_count,
               "rebuilt postings differ from their count");
  TELVOR_CHECK(numeric == p.numeric_count, "rebuilt numeric records differ from their count");
  // 7. The closing records.
  uint8_t* closing = b + r[0] + uint64_t{plan.size()} * kSlotRecord;
  wr16(closing, kCbNoIndex);
  wr32(closing + 4, plain_entry);
  wr32(closing + 8, special_entry);
  wr16(b + r[3] + uint64_t{plain_entry} * kValueEntry + 2, kCbNoIndex);
  wr32(b + r[3] + uint64_t{plain_entry} * kValueEntry + 4, plain_post);
  wr16(b + r[7] + uint64_t{special_entry} * kValueEntry + 2, kCbNoIndex);
  wr32(b + r[7] + uint64_t{special_entry} * kValueEntry + 4, special_post);
  // 8. The pool and the slot hash table.
  for (auto* n : used) std::memcpy(b + r[4] + uint64_t{n->index} * width, n->text.c_str(), n->text.size() + 1);
  for (uint32_t i = 0; i < p.slot_hash_size; ++i) wr16(b + r[5] + uint64_t{i} * 2, kCbNoIndex);
  for (uint32_t ri = 0; ri < plan.size(); ++ri) {
    uint32_t place = cb_string_hash(plan[ri].slot->name->text.c_str(), p.slot_hash_size);
    while (rd16(b + r[5] + uint64_t{place} * 2) != kCbNoIndex) place = (place + 1) % p.slot_hash_size;
    wr16(b + r[5] + uint64_t{place} * 2, static_cast<uint16_t>(ri));
  }
  // 9. Key totals; the cases' counters are cleared for the next rebuild.
  uint32_t keys = cb_key_count(p);
  for (uint32_t i = 0; i < keys; ++i) {
    auto c = e.cases.find(static_cast<uint16_t>(p.lowest_key + i));
    wr16(b + r[6] + uint64_t{i} * 2, c == e.cases.end() ? kCbNoIndex : static_cast<uint16_t>(c->second.total));
  }
  for (auto& [k, c] : e.cases) {
    c.total = 0;
    c.last_slot = nullptr;
  }
  // 10.
  std::memcpy(p.signature, kCbSignature, 16);
  s->current = p;
  s->changed = false;
  s->written = false;
  return true;
}

bool write_file(const CB_STORE* s) {
  uint8_t header[kCbHeaderSize];
  cb_encode_header(s->current, header);
  // The old file stays whole until the new one is complete on disk.
  std::string temp;
  std::FILE* f = nullptr;
  for (int i = 0; i < 100 && f == nullptr; ++i) {
    temp = s->file_name + ".tmp" + (i == 0 ? std::string() : std::to_string(i));
    f = std::fopen(temp.c_str(), "wbx");
  }
  if (f == nullptr) return false;
  bool ok = std::fwrite(header, 1, kCbHeaderSize, f) == kCbHeaderSize &&
            std::fwrite(s->block.data(), 1, s->current.data_size, f) == s->current.data_size &&
            std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
  if (std::fclose(f) != 0) ok = false;
  if (ok && std::rename(temp.c_str(), s->file_name.c_str()) == 0) return true;
  std::remove(temp.c_str());
  return false;
}

}  // namespace

int32_t cb_store_flush(CB_STORE* store, const char* file_name, bool write) {
  if (store == nullptr) return 0;
  if (file_name != nullptr && store->file_name != file_name) store->file_name = file_name;
  if (store->changed && store->edit != nullptr) {
    if (!rebuild(store)) return 0;
    // The data block now holds all the editable form held: the tables go,
    // and the next edit makes them again from the block.
    store->edit.reset();
  }
  if (write && !store->written) {
    if (store->file_name.empty() || !write_file(store)) return 0;
    store->written = true;
  }
  return 1;
}

std::vector<uint8_t> cb_store_image(CB_STORE* store) {
  if (cb_store_flush(store, nullptr, false) == 0) return {};
  std::vector<uint8_t> bytes(kCbHeaderSize);
  cb_encode_header(store->current, bytes.data());
  bytes.insert(bytes.end(), store->block.begin(), store->block.begin() + store->current.data_size);
  return bytes;
}
