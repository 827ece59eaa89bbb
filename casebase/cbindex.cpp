// The feature index: the editable form and its operations (slots, postings,
// cases, default weights), its making from a data block, the bucket grid of
// :NUMBER slots, the lookups on the data block, and the posting iterator
// with its four match functions.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "casebase/cbindex.h"

using namespace cbblock;

namespace {

// Each changing operation calls this before it uses s->edit. cb_expand_index sets s->edit before
// it defines any slot, so the calls from there back into this function do not expand a second
// time.
void touch(CB_STORE* s) {
  if (s->edit == nullptr) cb_expand_index(s);
  s->changed = true;
  s->written = false;
}

// The map entry is made empty by the lookup itself, so a null pointer marks a text seen for the
// first time. A text keeps its node and order number from then on, and slot values are keyed by
// that number. Nodes are held by pointer, so a rehash of the map does not move them.
CB_STRING_NODE* intern(CB_EDITABLE_FORM& e, const char* text) {
  auto& slot = e.strings[text];
  if (slot == nullptr) {
    slot = std::make_unique<CB_STRING_NODE>();
    slot->text = text;
    slot->order = e.next_string_order++;
  }
  return slot.get();
}

// Unlike intern, this adds nothing, so asking for an unknown name does not create a string.
CB_STRING_NODE* lookup(CB_EDITABLE_FORM& e, const char* text) {
  auto it = e.strings.find(text);
  return it == e.strings.end() ? nullptr : it->second.get();
}

// The search goes from text to string node and from node to slot. A text may be interned as a
// feature value without being a slot name, hence the second null answer.
CB_SLOT_NODE* find_slot_node(CB_EDITABLE_FORM& e, const char* name) {
  CB_STRING_NODE* n = lookup(e, name);
  if (n == nullptr) return nullptr;
  auto it = e.slot_by_name.find(n);
  return it == e.slot_by_name.end() ? nullptr : it->second;
}

// A changed index is rebuilt in memory without a new name and without writing the file. False
// means there is no data block to read.
bool ensure_built(CB_STORE* s) {
  if (s == nullptr) return false;
  if (s->changed) return cb_store_flush(s, nullptr, false) != 0;
  return !s->block.empty();
}

// The data block as matching reads it.
struct View {
  // These members point into the store's own block and header, so a View must not be kept across a
  // rebuild. The region array counts from 0: r[0] holds the slot records and r[8] the special
  // postings.
  const uint8_t* b;
  const uint64_t* r;
  const CB_FILE_HEADER& h;
  explicit View(const CB_STORE* s) : b(s->block.data()), r(s->region), h(s->current) {}
  // The index is widened to 64 bits before the multiplication, so large tables cannot wrap the
  // offset.
  const uint8_t* slot(uint32_t i) const { return b + r[0] + uint64_t{i} * kSlotRecord; }
  // A string index counts units, not bytes, which lets 16 bits reach further into the pool. With a
  // unit width of 4, index 10 is the string at byte 40.
  const char* text(uint16_t index) const {
    return reinterpret_cast<const char*>(b + r[4] + uint64_t{index} * h.unit_width);
  }
  // A slot record stores just the start of its entries; the end is the start in the next record.
  // The closing record gives the last real slot its end.
  uint32_t plain_first(uint32_t i) const { return rd32(slot(i) + 4); }
  uint32_t special_first(uint32_t i) const { return rd32(slot(i) + 8); }
  uint16_t flags(uint32_t i) const { return rd16(slot(i) + 12); }
  const uint8_t* plain_entry(uint32_t e) const { return b + r[3] + uint64_t{e} * kValueEntry; }
  const uint8_t* special_entry(uint32_t e) const { return b + r[7] + uint64_t{e} * kValueEntry; }
  const uint8_t* entry(bool special, uint32_t e) const { return special ? special_entry(e) : plain_entry(e); }
  // The first posting of an entry. Postings of entry e run up to posting_of(e + 1), which is why
  // each entry table needs its closing entry.
  uint32_t posting_of(bool special, uint32_t e) const { return rd32(entry(special, e) + 4); }
  uint16_t plain_key(uint32_t p) const { return rd16(b + r[2] + uint64_t{p} * 2); }
  const uint8_t* special_posting(uint32_t p) const { return b + r[8] + uint64_t{p} * kSpecialPosting; }
  CB_NUMBER_GRID grid(uint32_t n) const {
    const uint8_t* nr = b + r[1] + uint64_t{n} * kNumericRecord;
    CB_NUMBER_GRID g;
    g.width = rdf64(nr);
    g.origin = rdf64(nr + 8);
    g.minimum = rdf64(nr + 16);
    g.maximum = rdf64(nr + 24);
    g.delta = rdf64(nr + 32);
    g.radius = rd16(nr + 40);
    return g;
  }
  // The record of the slot, or -1.
  int64_t find_slot(const char* name) const {
    // Open addressing with linear probing: an empty place proves the name absent, and the count of
    // steps ends the search in a full table. From place 6 of 7 the next place is 0.
    uint32_t size = h.slot_hash_size;
    if (size == 0) return -1;
    uint32_t place = cb_string_hash(name, size);
    for (uint32_t n = 0; n < size; ++n) {
      uint16_t rec = rd16(b + r[5] + uint64_t{place} * 2);
      if (rec == kCbNoIndex) return -1;
      if (std::strcmp(text(rd16(slot(rec))), name) == 0) return rec;
      place = (place + 1) % size;
    }
    return -1;
  }
  // The entry in [lo, hi) whose text is the query, or -1.
  int64_t search(bool special, uint32_t lo, uint32_t hi, const char* query) const {
    // A binary search, correct only while the entries of a slot are sorted by strcmp order of
    // their texts.
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      int c = std::strcmp(query, text(rd16(entry(special, mid) + 2)));
      if (c == 0) return mid;
      if (c < 0)
        hi = mid;
      else
        lo = mid + 1;
    }
    return -1;
  }
  // Whether the case has a posting among the entries [from, to).
  bool has_case(bool special, uint32_t from, uint32_t to, uint16_t key) const {
    if (from >= to) return false;
    // Postings of neighbouring entries lie next to each other, so a run of entries is one run of
    // postings, scanned from its start.
    uint32_t p0 = posting_of(special, from), p1 = posting_of(special, to);
    for (uint32_t p = p0; p < p1; ++p)
      if ((special ? rd16(special_posting(p)) : plain_key(p)) == key) return true;
    return false;
  }
};


}  // namespace

// ---------------------------------------------------------------- editable form

void cb_expand_index(CB_STORE* s) {
  if (s->edit != nullptr) return;
  // The form must exist before cb_define_slot runs below, because touch would otherwise start
  // another expansion.
  s->edit = std::make_unique<CB_EDITABLE_FORM>();
  CB_EDITABLE_FORM& e = *s->edit;
  // Just the default weights are carried over. The key range starts empty and is widened by the
  // loop over the key totals.
  CB_FILE_HEADER fresh = cb_fresh_header();
  fresh.default_match = s->current.default_match;
  fresh.default_mismatch = s->current.default_mismatch;
  s->pending = fresh;
  s->changed = true;
  s->written = false;
  if (s->block.empty()) return;
  View v(s);
  uint32_t keys = cb_key_count(v.h);
  // A total of 0xFFFF marks a gap in the key range. With a lowest key of 10, place 3 belongs to
  // case 13.
  for (uint32_t i = 0; i < keys; ++i)
    if (rd16(v.b + v.r[6] + uint64_t{i} * 2) != kCbNoIndex) {
      uint16_t key = static_cast<uint16_t>(v.h.lowest_key + i);
      e.cases[key];
      s->pending.lowest_key = std::min(s->pending.lowest_key, key);
      s->pending.highest_key = std::max(s->pending.highest_key, key);
    }
  // The pool's strings are interned in the pool's order, so that an index
  // read and written again lays its pool out as before.
  std::vector<uint16_t> texts;
  // The closing record is not a slot. Adding 1 on the left, rather than subtracting on the right,
  // keeps a slot count of 0 from wrapping.
  for (uint32_t ri = 0; ri + 1 < v.h.slot_count; ++ri) {
    texts.push_back(rd16(v.slot(ri)));
    // Entries of a :NUMBER slot hold bucket numbers where text entries hold string indexes, so
    // they must not reach the pool lookup.
    if (((v.flags(ri) >> 2) & 7) == kCbTypeNumber) continue;
    for (uint32_t en = v.plain_first(ri); en < v.plain_first(ri + 1); ++en) texts.push_back(rd16(v.plain_entry(en) + 2));
    for (uint32_t en = v.special_first(ri); en < v.special_first(ri + 1); ++en)
      texts.push_back(rd16(v.special_entry(en) + 2));
  }
  // Sorting by string index gives pool order. Repeated indexes do no harm, since intern returns
  // the node it already has.
  std::sort(texts.begin(), texts.end());
  for (uint16_t t : texts) intern(e, v.text(t));
  for (uint32_t ri = 0; ri + 1 < v.h.slot_count; ++ri) {
    const uint8_t* rec = v.slot(ri);
    uint16_t flags = v.flags(ri);
    // Bits 2 to 4 of the flags hold the type and the bits from 5 up the numeric record. Flags of
    // 50 give type 4, :NUMBER, and numeric record 1.
    uint16_t type = (flags >> 2) & 7;
    CB_SLOT_NODE* slot = cb_define_slot(s, v.text(rd16(rec)), type, static_cast<int8_t>(rec[2]),
                                        static_cast<int8_t>(rec[3]));
    if (slot == nullptr) continue;  // a name twice in one file: its first record stands
    if (type == kCbTypeNumber) slot->grid = v.grid(flags >> 5);
    // Plain entries are read first and special ones second, so a special posting replaces a plain
    // one for the same value and case.
    for (int kind = 0; kind < 2; ++kind) {
      bool special = kind == 1;
      uint32_t first = special ? v.special_first(ri) : v.plain_first(ri);
      uint32_t end = special ? v.special_first(ri + 1) : v.plain_first(ri + 1);
      // The bound is tested before the decrement, so an empty range and a range starting at 0 both
      // end without wrapping below zero.
      for (uint32_t en = end; en-- > first;) {
        uint16_t value = rd16(v.entry(special, en) + 2);
        CB_VALUE_NODE* node;
        if (type == kCbTypeNumber) {
          node = &slot->values[value];
          node->bucket = value;
        } else {
          CB_STRING_NODE* t = intern(e, v.text(value));
          // The key is the interning order, not the string index from the file, to agree with
          // cb_index_add_feature.
          node = &slot->values[t->order];
          node->text = t;
        }
        for (uint32_t p = v.posting_of(special, en); p < v.posting_of(special, en + 1); ++p) {
          if (special) {
            const uint8_t* sp = v.special_posting(p);
            node->postings[rd16(sp)] = {static_cast<int8_t>(sp[2]), static_cast<int8_t>(sp[3])};
          } else {
            // The marker pair is stored instead of the slot's present weights, so these postings
            // follow a later change of the slot's weights.
            node->postings[v.plain_key(p)] = {kCbPlainMatch, kCbPlainMismatch};
          }
        }
      }
    }
  }
}

// Defining a known name again with the same type replaces its weights and keeps its values, grid
// and order. A different type gives null and leaves the slot as it was, because its values are
// keyed according to the type.
CB_SLOT_NODE* cb_define_slot(CB_STORE* s, const char* name, uint16_t type, int8_t match, int8_t mismatch) {
  touch(s);
  CB_EDITABLE_FORM& e = *s->edit;
  CB_STRING_NODE* n = intern(e, name);
  auto it = e.slot_by_name.find(n);
  CB_SLOT_NODE* slot;
  if (it != e.slot_by_name.end()) {
    slot = it->second;
    if (slot->type != type) return nullptr;
  } else {
    auto made = std::make_unique<CB_SLOT_NODE>();
    slot = made.get();
    slot->name = n;
    slot->order = e.next_slot_order++;
    e.slots.push_back(std::move(made));
    e.slot_by_name[n] = slot;
  }
  slot->type = type;
  slot->match = match;
  slot->mismatch = mismatch;
  return slot;
}

// Turns a number into its bucket, with values outside the range going to the end buckets 0 and
// 65534. With width 0.5, origin -1 and range 0 to 10, 2.3 gives floor(3.3 / 0.5) = 6.
uint16_t cb_bucket_of(const CB_NUMBER_GRID& g, double x) {
  if (!(x >= g.minimum)) return 0;  // below the minimum (or not a number)
  if (x > g.maximum) return kCbMaxKey;
  double b = std::floor((x - g.origin) / g.width);
  // The negated test also catches a quotient that is not a number, such as 0 / 0 on a grid not yet
  // set. Both bounds must be checked before the cast, which is undefined for values that do not
  // fit.
  if (!(b >= 0.0)) return 0;
  if (b > kCbMaxKey) return kCbMaxKey;
  return static_cast<uint16_t>(b);
}

// Sets the grid of a slot, or moves its range within the buckets it already has. Set it before
// adding numbers, since cb_index_add_feature stores buckets and they are not recomputed here.
int32_t cb_set_number_grid(CB_STORE* s, CB_SLOT_NODE* slot, double minimum, double maximum, double delta,
                           double radius) {
  if (slot == nullptr) return 0;
  // A grid needs a positive step over a range that runs upwards.
  if (!(delta > 0.0) || !std::isfinite(delta) || !std::isfinite(minimum) || !std::isfinite(maximum) ||
      !(maximum >= minimum) || !(radius >= 0.0) || !std::isfinite(radius))
    return 0;
  double range = maximum - minimum;
  // This limit keeps 65535 * delta / range above 1, so k below is at least 1 and the division by
  // it is valid.
  if (range / delta > 65534.0) return 0;
  touch(s);
  CB_NUMBER_GRID& g = slot->grid;
  if (g.width == 0.0) {
    // A range of no width has one value: a grid of one bucket per step
    // centred on it.
    double k = range > 0.0 ? std::floor(std::sqrt(65535.0 * delta / range)) : 1.0;
    // For range 0 to 100 and step 1, k is floor(sqrt(655.35)) = 25 and the width 0.04. The buckets
    // then span 2621.4, and centring the range puts the origin at -1260.7, leaving room on both
    // sides for a wider range later.
    g.width = delta / k;
    g.origin = minimum - (65535.0 * g.width - range) / 2.0;
  } else if (!(g.width <= delta && g.origin <= minimum && g.origin + 65534.0 * g.width >= maximum)) {
    return 0;
  }
  g.minimum = minimum;
  g.maximum = maximum;
  g.delta = delta;
  // The new minimum and maximum must already be in place, as cb_bucket_of reads them. On the grid
  // of 0 to 100 with width 0.04, a radius of 2 gives 31567 - 31517 = 50 buckets. A radius reaching
  // past the maximum counts up to bucket 65534.
  g.radius = static_cast<uint16_t>(cb_bucket_of(g, minimum + radius) - cb_bucket_of(g, minimum));
  return 1;
}

// Records that a case has a value in a slot. The slot must be defined beforehand; the case itself
// is registered by cb_index_add_case, not here. The slot's type decides how key is read, so a
// wrong pointer type is not noticed.
int32_t cb_index_add_feature(CB_STORE* s, const char* slot_name, const void* key, uint16_t case_key, int8_t match,
                             int8_t mismatch) {
  if (s == nullptr || key == nullptr) return 0;
  touch(s);
  CB_EDITABLE_FORM& e = *s->edit;
  CB_SLOT_NODE* slot = find_slot_node(e, slot_name);
  if (slot == nullptr) return 0;
  CB_VALUE_NODE* v;
  if (slot->type == kCbTypeNumber) {
    uint16_t bucket = cb_bucket_of(slot->grid, *static_cast<const double*>(key));
    v = &slot->values[bucket];
    v->bucket = bucket;
  } else {
    CB_STRING_NODE* t = intern(e, static_cast<const char*>(key));
    v = &slot->values[t->order];
    v->text = t;
  }
  // One posting per case per value; a posting with the slot's own weights
  // is plain, every other (weights 0 and 0 included) is special.
  CB_POSTING_NODE post{match, mismatch};
  if (match == slot->match && mismatch == slot->mismatch) post = {kCbPlainMatch, kCbPlainMismatch};
  // Adding the same value for the same case again replaces the earlier weights.
  v->postings[case_key] = post;
  return 1;
}

// Registers a case under the given key, or under a free one when key is -1, and returns the key
// used. A taken or out-of-range key, or a full range, gives -1.
int32_t cb_index_add_case(CB_STORE* s, int32_t key) {
  if (s == nullptr) return -1;
  touch(s);
  CB_EDITABLE_FORM& e = *s->edit;
  if (key == -1) {
    // The search starts at a remembered key instead of 0. With cases 0, 1 and 3 and a start of 0,
    // it returns 2 and the next search starts at 3, passing over it to 4. The 32-bit counter can
    // go past 65534 and end the loop.
    int32_t k = e.next_free_key;
    while (k <= kCbMaxKey && e.cases.count(static_cast<uint16_t>(k)) != 0) ++k;
    if (k > kCbMaxKey) return -1;
    key = k;
    e.next_free_key = static_cast<uint16_t>(k + 1);
  } else {
    if (key < 0 || key > kCbMaxKey || e.cases.count(static_cast<uint16_t>(key)) != 0) return -1;
    if (key < e.next_free_key) e.next_free_key = static_cast<uint16_t>(key);
  }
  uint16_t k16 = static_cast<uint16_t>(key);
  e.cases[k16] = CB_CASE_NODE{};
  if (s->pending.lowest_key == kCbNoIndex || k16 < s->pending.lowest_key) s->pending.lowest_key = k16;
  if (k16 > s->pending.highest_key) s->pending.highest_key = k16;
  return key;
}

int32_t cb_index_delete_case(CB_STORE* s, uint16_t key) {
  if (s == nullptr) return 0;
  touch(s);
  CB_EDITABLE_FORM& e = *s->edit;
  auto c = e.cases.find(key);
  if (c == e.cases.end()) return 0;
  // Postings are grouped by value, not by case, so every value of every slot has to be visited.
  for (auto& slot : e.slots)
    for (auto it = slot->values.begin(); it != slot->values.end();) {
      it->second.postings.erase(key);
      // A value left without postings is removed too, so cb_index_delete_slot can take an empty
      // value table to mean an unused slot. Using the iterator returned by erase keeps the loop
      // valid.
      it = it->second.postings.empty() ? slot->values.erase(it) : std::next(it);
    }
  e.cases.erase(c);
  // Lowering the start lets the freed key be handed out again.
  if (e.next_free_key > key) e.next_free_key = key;
  CB_FILE_HEADER& p = s->pending;
  if (e.cases.empty()) {
    p.lowest_key = kCbNoIndex;
    p.highest_key = 0;
  } else {
    // The case map is ordered by key, so its ends are the new limits, even when the deleted case
    // was one of them.
    p.lowest_key = e.cases.begin()->first;
    p.highest_key = e.cases.rbegin()->first;
  }
  return 1;
}

// A slot that does not exist counts as deleted and gives 1. A slot with values is refused with 0
// unless force is set.
int32_t cb_index_delete_slot(CB_STORE* s, const char* name, bool force) {
  if (s == nullptr) return 0;
  touch(s);
  CB_EDITABLE_FORM& e = *s->edit;
  CB_SLOT_NODE* slot = find_slot_node(e, name);
  if (slot == nullptr) return 1;
  if (!slot->values.empty() && !force) return 0;
  // The name entry must go first: erasing from e.slots frees the node, and slot->name is read from
  // it here.
  e.slot_by_name.erase(slot->name);
  e.slots.erase(std::find_if(e.slots.begin(), e.slots.end(), [&](auto& p) { return p.get() == slot; }));
  return 1;
}

void cb_set_default_weights(CB_STORE* s, int8_t match, int8_t mismatch) {
  if (s == nullptr) return;
  touch(s);
  s->pending.default_match = match;
  s->pending.default_mismatch = mismatch;
}

// Any of the three output pointers may be null. On a 0 answer none of them is written.
int32_t cb_get_slot(CB_STORE* s, const char* name, uint16_t* type, int8_t* match, int8_t* mismatch) {
  if (s == nullptr) return 0;
  // Without edits the data block answers: reading a slot makes no
  // editable form.
  if (s->edit == nullptr && !s->changed && !s->block.empty()) {
    View v(s);
    int64_t rec = v.find_slot(name);
    if (rec < 0) return 0;
    const uint8_t* r = v.slot(static_cast<uint32_t>(rec));
    if (type) *type = static_cast<uint16_t>((v.flags(static_cast<uint32_t>(rec)) >> 2) & 7);
    if (match) *match = static_cast<int8_t>(r[2]);
    if (mismatch) *mismatch = static_cast<int8_t>(r[3]);
    return 1;
  }
  // This is reached without an editable form when there is no usable data block, for example in an
  // empty store.
  if (s->edit == nullptr) cb_expand_index(s);
  CB_SLOT_NODE* slot = find_slot_node(*s->edit, name);
  if (slot == nullptr) return 0;
  if (type) *type = slot->type;
  if (match) *match = slot->match;
  if (mismatch) *mismatch = slot->mismatch;
  return 1;
}

void cb_get_default_weights(CB_STORE* s, int8_t* match, int8_t* mismatch) {
  // The pending header is filled in by cb_expand_index, so it is meaningful once the editable form
  // exists.
  const CB_FILE_HEADER& h = s->edit != nullptr ? s->pending : s->current;
  *match = h.default_match;
  *mismatch = h.default_mismatch;
}

// The weight moves in a straight line from match at distance 0 to mismatch at the radius. With
// radius 50, distance 10 and weights 10 and -10, (40 * 20 + 25) / 50 = 16, giving 6.
int8_t cb_interpolate_weight(const CB_NUMBER_GRID& g, uint16_t a, uint16_t b, int8_t match, int8_t mismatch) {
  int32_t d = std::abs(int32_t{a} - int32_t{b});
  int32_t R = g.radius;
  // Leaving here also keeps a radius of 0 away from the division below.
  if (d >= R) return mismatch;
  // In 32 bits: the product of a radius of thousands of buckets and a
  // weight difference does not fit 16. The quotient is taken downwards, so
  // that a match weight below the mismatch weight rounds as a larger one
  // does (equal buckets give the match weight either way).
  int32_t num = (R - d) * (int32_t{match} - mismatch) + R / 2;
  int32_t q = num / R;
  // C++ division rounds towards zero, so an inexact negative quotient needs one less. With weights
  // -10 and 10 at distance 10 of 50, -775 / 50 gives -15, corrected to -16, and the result is -6.
  if (num % R != 0 && num < 0) --q;
  return static_cast<int8_t>(mismatch + q);
}

// ---------------------------------------------------------------- queries

uint16_t cb_slot_type(CB_STORE* s, const char* name) {
  if (!ensure_built(s)) return 0;
  View v(s);
  int64_t rec = v.find_slot(name);
  return rec < 0 ? 0 : static_cast<uint16_t>((v.flags(static_cast<uint32_t>(rec)) >> 2) & 7);
}

int32_t cb_slot_weights(CB_STORE* s, const char* name, int8_t* match, int8_t* mismatch) {
  if (!ensure_built(s)) return 0;
  View v(s);
  int64_t rec = v.find_slot(name);
  if (rec < 0) return 0;
  const uint8_t* r = v.slot(static_cast<uint32_t>(rec));
  *match = static_cast<int8_t>(r[2]);
  *mismatch = static_cast<int8_t>(r[3]);
  return 1;
}

// With no case but a built index the lowest key is 65535 and the highest 0, so a loop from lowest
// to highest does nothing.
int32_t cb_min_key(CB_STORE* s) { return ensure_built(s) ? s->current.lowest_key : 0; }
int32_t cb_max_key(CB_STORE* s) { return ensure_built(s) ? s->current.highest_key : 0; }

uint16_t cb_case_weight_total(CB_STORE* s, int32_t key) {
  if (!ensure_built(s)) return kCbNoIndex;
  const CB_FILE_HEADER& h = s->current;
  // The totals table begins at the lowest key, so a key outside the range has no place in it. Key
  // 13 with a lowest key of 10 is read at byte 6 of the region.
  if (key < h.lowest_key || key > h.highest_key) return kCbNoIndex;
  return rd16(s->block.data() + s->region[6] + uint64_t(key - h.lowest_key) * 2);
}

void cb_iterator_reset(CB_STORE* s, CB_FEATURE_ITERATOR* it) {
  // The result is not needed here: cb_next_posting checks again when it meets a fresh iterator.
  ensure_built(s);
  *it = CB_FEATURE_ITERATOR{};
}

namespace {

// Places the iterator at its first posting and chooses the match function. False means there is
// nothing to walk, and the caller then exhausts the iterator.
bool start(const View& v, const char* slot_name, const void* query, CB_FEATURE_ITERATOR* it) {
  it->fresh = false;
  int64_t rec = v.find_slot(slot_name);
  if (rec < 0) return false;
  uint32_t r = static_cast<uint32_t>(rec);
  it->slot = r;
  uint32_t p0 = v.plain_first(r), p1 = v.plain_first(r + 1);
  uint32_t s0 = v.special_first(r), s1 = v.special_first(r + 1);
  // Without special entries the walk begins with the plain ones; without either kind it ends at
  // once.
  if (s0 == s1) {
    it->phase = 1;
    if (p0 == p1) return false;
  }
  it->plain_entry = p0;
  it->special_entry = s0;
  uint16_t flags = v.flags(r);
  uint16_t type = (flags >> 2) & 7;
  if (type == kCbTypeNone) {
    cb_console_message("ERROR: Illegal type of feature.\n");
    return false;
  }
  if (type == kCbTypeNumber) {
    it->numeric = flags >> 5;
    it->query_bucket = cb_bucket_of(v.grid(it->numeric), *static_cast<const double*>(query));
  } else {
    const char* q = static_cast<const char*>(query);
    // Both tables are searched, because one value can have plain postings for some cases and
    // special ones for others.
    it->plain_match = v.search(false, p0, p1, q);
    it->special_match = v.search(true, s0, s1, q);
  }
  // A number is weighed by distance and a mismatch weight goes to cases with other values, so both
  // need every posting of the slot. Otherwise the postings of the matching entries are enough.
  bool walk_all = type == kCbTypeNumber || (flags & 2) != 0;
  if (walk_all) {
    it->plain_posting = v.posting_of(false, p0);
    it->special_posting = v.posting_of(true, s0);
  } else {
    // A posting position left at 0 for a failed search is not used, as the exact branch tests the
    // match index first.
    if (it->plain_match >= 0) it->plain_posting = v.posting_of(false, static_cast<uint32_t>(it->plain_match));
    if (it->special_match >= 0)
      it->special_posting = v.posting_of(true, static_cast<uint32_t>(it->special_match));
  }
  // Bit 1 of the flags selects a mismatch walk for a text slot, and bit 0 then selects the form
  // for cases with several values.
  if (type == kCbTypeNumber)
    it->match = CB_FEATURE_ITERATOR::NUMBER;
  else if ((flags & 2) == 0)
    it->match = CB_FEATURE_ITERATOR::EXACT;
  else if ((flags & 1) == 0)
    it->match = CB_FEATURE_ITERATOR::MISMATCH;
  else
    it->match = CB_FEATURE_ITERATOR::MULTI_MISMATCH;
  return true;
}

// Later calls with this iterator return 0 until cb_iterator_reset clears it.
void exhaust(CB_FEATURE_ITERATOR* it) {
  it->exhausted = true;
  it->slot = it->plain_entry = 0xFFFFFFFFu;
  it->plain_match = -1;
}

// The next posting of the walk over every posting of the slot, special
// postings first: its entry and posting index.
bool walk(const View& v, CB_FEATURE_ITERATOR* it, bool* special, uint32_t* entry, uint32_t* posting) {
  uint32_t r = it->slot;
  if (it->phase == 0) {
    uint32_t s1 = v.special_first(r + 1);
    while (it->special_entry < s1) {
      if (it->special_posting < v.posting_of(true, it->special_entry + 1)) {
        *special = true;
        *entry = it->special_entry;
        *posting = it->special_posting++;
        return true;
      }
      ++it->special_entry;
      // The new start is loaded just for entries of this slot; at the end of its range the loop
      // stops instead.
      if (it->special_entry < s1) it->special_posting = v.posting_of(true, it->special_entry);
    }
    if (it->plain_entry >= v.plain_first(r + 1)) return false;
    it->phase = 1;
  }
  uint32_t p1 = v.plain_first(r + 1);
  while (it->plain_entry < p1) {
    if (it->plain_posting < v.posting_of(false, it->plain_entry + 1)) {
      *special = false;
      *entry = it->plain_entry;
      *posting = it->plain_posting++;
      return true;
    }
    ++it->plain_entry;
    if (it->plain_entry < p1) it->plain_posting = v.posting_of(false, it->plain_entry);
  }
  return false;
}

}  // namespace

// Hands out one posting for each call and returns 0 at the end. Slot name and query value are
// evaluated on the first call after a reset; later calls use the stored positions. Those positions
// index the data block, so the index must not be changed and rebuilt during a walk.
int32_t cb_next_posting(CB_STORE* s, const char* slot_name, const void* query, CB_FEATURE_ITERATOR* it,
                        uint16_t* case_key, int8_t* weight) {
  if (it->exhausted || s == nullptr || query == nullptr) return 0;
  if (it->fresh && !ensure_built(s)) return 0;
  View v(s);
  if (it->fresh && !start(v, slot_name, query, it)) {
    exhaust(it);
    return 0;
  }
  const uint8_t* rec = v.slot(it->slot);
  int8_t slot_match = static_cast<int8_t>(rec[2]), slot_mismatch = static_cast<int8_t>(rec[3]);
  if (it->match == CB_FEATURE_ITERATOR::EXACT) {
    // Exact matching gives the special postings of the query's value first, with their own
    // weights, then its plain ones with the slot's match weight.
    if (it->special_match >= 0 &&
        it->special_posting < v.posting_of(true, static_cast<uint32_t>(it->special_match) + 1)) {
      const uint8_t* sp = v.special_posting(it->special_posting++);
      *case_key = rd16(sp);
      *weight = static_cast<int8_t>(sp[2]);
      return 1;
    }
    if (it->plain_match >= 0 && it->plain_posting < v.posting_of(false, static_cast<uint32_t>(it->plain_match) + 1)) {
      *case_key = v.plain_key(it->plain_posting++);
      *weight = slot_match;
      return 1;
    }
    exhaust(it);
    return 0;
  }
  bool special;
  uint32_t entry, posting;
  if (!walk(v, it, &special, &entry, &posting)) {
    exhaust(it);
    return 0;
  }
  // Plain postings use the slot's weights; a special posting overrides both with its own pair.
  int8_t m = slot_match, mm = slot_mismatch;
  if (special) {
    const uint8_t* sp = v.special_posting(posting);
    *case_key = rd16(sp);
    m = static_cast<int8_t>(sp[2]);
    mm = static_cast<int8_t>(sp[3]);
  } else {
    *case_key = v.plain_key(posting);
  }
  if (it->match == CB_FEATURE_ITERATOR::NUMBER) {
    uint16_t bucket = rd16(v.entry(special, entry) + 2);
    *weight = cb_interpolate_weight(v.grid(it->numeric), bucket, it->query_bucket, m, mm);
    return 1;
  }
  // Entry numbers of the two tables overlap, so the posting's kind decides which match index to
  // compare. An index of -1 equals no entry.
  bool matching = (special ? it->special_match : it->plain_match) == int64_t{entry};
  if (matching) {
    *weight = m;
    return 1;
  }
  *weight = mm;
  if (it->match == CB_FEATURE_ITERATOR::MULTI_MISMATCH) {
    uint32_t r = it->slot;
    uint16_t key = *case_key;
    // The test for -1 must come before the cast, which would turn it into a huge entry number.
    auto in_entry = [&](bool sp, int64_t e) {
      return e >= 0 && v.has_case(sp, static_cast<uint32_t>(e), static_cast<uint32_t>(e) + 1, key);
    };
    uint32_t s0 = v.special_first(r), s1 = v.special_first(r + 1);
    uint32_t p0 = v.plain_first(r), p1 = v.plain_first(r + 1);
    bool other = in_entry(false, it->plain_match) || in_entry(true, it->special_match) ||
                 v.has_case(true, s0, special ? entry : s1, key) || v.has_case(false, p0, special ? p1 : entry, key);
    // A case that also has the query's value gets no mismatch weight for its other values. If case
    // 7 has blue and red and the query is red, its blue posting gives 0. The posting is still
    // handed out, so callers must accept a weight of 0.
    if (other) *weight = 0;
  }
  return 1;
}
