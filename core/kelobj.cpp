// Value cells and interning: making and finding integers, floats, symbols,
// strings and sequences in their intern tables.
#include "core/kelobj.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/ex.h"
#include "core/kelobjut.h"
#include "core/mem.h"
#include "core/sysdata.h"

kel_object* INT_HASH_TABLE = nullptr;
kel_object* FLOAT_HASH_TABLE = nullptr;
kel_object* SYMBOL_HASH_TABLE = nullptr;
kel_object* STRING_HASH_TABLE = nullptr;
kel_object* EXTERNAL_POINTER_HASH_TABLE = nullptr;
kel_object* SEQ_HASH_TABLE = nullptr;
kel_object* INTERNAL_HASH_TABLE = nullptr;

int32_t temporary_objects = 0;
int32_t new_temporary_atoms = 0;
int32_t surviving_temporary_atoms = 0;
int64_t gc_live_cells = 0;

kel_object* registered_values = nullptr;
uint32_t registered_capacity = 0;
uint32_t registered_high_water = 0;
uint32_t registered_next_free = 0;

unsigned char reader_case_map[256] = {};

namespace {

kel_object* new_table(int buckets) {
  auto* t = static_cast<kel_object*>(mem_alloc(static_cast<size_t>(buckets)));
  for (int i = 0; i < buckets; ++i) t[i] = nullptr;
  return t;
}

kel_object new_atom(uint16_t type, uint32_t bucket) {
  auto* c = static_cast<KelObject*>(mem_alloc(kAtomUnits));
  c->header = type;
  c->hash = static_cast<uint16_t>(bucket);
  c->aux = 0;
  c->next = nullptr;
  c->u.p = nullptr;
  return c;
}

void push(kel_object* table, uint32_t bucket, kel_object c) {
  c->next = table[bucket];
  table[bucket] = c;
}

// A value made or looked up while temporary_objects is off becomes permanent.
kel_object settle(kel_object c) {
  if (!temporary_objects) c->header |= kPermanentBit;
  return c;
}

void count_new_atom() {
  if (temporary_objects) ++new_temporary_atoms;
}

char* copy_text(const char* text, size_t length) {
  char* buf = static_cast<char*>(mem_alloc(text_units(length)));
  std::memcpy(buf, text, length);
  buf[length] = '\0';
  return buf;
}

bool same_double(double a, double b) {
  // NaNs are keyed by their bits, so each NaN pattern is one cell.
  if (std::isnan(a) || std::isnan(b)) return std::memcmp(&a, &b, sizeof a) == 0;
  return a == b;
}

// Lookup indexes beside the intern tables (all but the small INTERNAL one).
// The bucket chains, their order and the cells' hash words are what
// listings and the collector walk, so they stay exactly as they are; an
// index only finds the cell of a content without walking a chain. Each
// index holds exactly the cells linked into its table: a cell enters when
// it is pushed on its chain and leaves when it is unlinked
// (forget_interned_atom, forget_interned_sequence), and CLEAR's fresh
// tables start empty indexes. A table holds at most one cell of any content
// (every insertion looks first), so an index maps a content to one cell.
// Their memory is the host's, not the engine allocator's, so the
// allocator's figures do not see it.
//
// The table under the indexes: open addressing with linear probing over
// slots that keep their key's full hash (Slot::key_hash), so probes compare
// contents only on a hash match; removal shifts later slots of the run back
// (no tombstones).
template <class Slot>
class ProbeTable {
 public:
  // The slot whose key has hash h and satisfies match, or null.
  template <class Match>
  Slot* find(size_t h, Match match) {
    if (count_ == 0) return nullptr;
    for (size_t i = home(h);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.empty()) return nullptr;
      if (match(s)) return &s;
    }
  }
  // Makes sure that the next insert takes no memory: callers that change
  // the chains first make room, so that a want of memory stops them before
  // anything changed (with_host_memory).
  void make_room() {
    if ((count_ + 1) * 4 > slots_.size() * 3) with_host_memory([this] { grow(); });
  }
  // Puts a slot in (its key not yet in the table).
  void insert(const Slot& slot) {
    make_room();
    place(slot);
    ++count_;
  }
  // Takes out the slot with hash h that satisfies match; false when none.
  template <class Match>
  bool erase(size_t h, Match match) {
    if (count_ == 0) return false;
    size_t i = home(h);
    while (!match(slots_[i])) {
      if (slots_[i].empty()) return false;
      i = (i + 1) & mask_;
    }
    // Shift back every later slot of the run that may move into the hole.
    for (size_t j = (i + 1) & mask_; !slots_[j].empty(); j = (j + 1) & mask_) {
      size_t k = home(slots_[j].key_hash());
      bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
      if (stays) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i] = Slot{};
    --count_;
    return true;
  }
  void clear() {
    std::vector<Slot>().swap(slots_);
    count_ = 0;
    mask_ = 0;
    shift_ = 64;
  }
  size_t size() const { return count_; }

 private:
  size_t home(size_t h) const {
    // Fibonacci hashing spreads keys whose low bits repeat (integers, addresses).
    return shift_ >= 64 ? 0 : static_cast<size_t>((static_cast<uint64_t>(h) * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  void place(const Slot& slot) {
    size_t i = home(slot.key_hash());
    while (!slots_[i].empty()) i = (i + 1) & mask_;
    slots_[i] = slot;
  }
  // The new slots are taken before the old ones are touched: a refusal
  // leaves the table as it was.
  void grow() {
    size_t capacity = slots_.empty() ? 64 : slots_.size() * 2;
    std::vector<Slot> old(capacity, Slot{});
    old.swap(slots_);
    mask_ = capacity - 1;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
    for (const Slot& s : old)
      if (!s.empty()) place(s);
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
  size_t mask_ = 0;
  unsigned shift_ = 64;
};

template <class Traits>
class CellIndex {
 public:
  template <class Key>
  kel_object find(const Key& key) const {
    size_t h = Traits::hash(key);
    const Slot* s = table_.find(h, [&](const Slot& x) { return x.hash == h && Traits::equal(key, x.cell); });
    return s != nullptr ? s->cell : nullptr;
  }
  void make_room() { table_.make_room(); }
  void insert(kel_object cell) { table_.insert(Slot{Traits::hash_cell(cell), cell}); }
  // Takes out this very cell (by identity); false when it is not indexed.
  bool erase(kel_object cell) {
    return table_.erase(Traits::hash_cell(cell), [cell](const Slot& x) { return x.cell == cell; });
  }
  void clear() { table_.clear(); }
  size_t size() const { return table_.size(); }

 private:
  struct Slot {
    size_t hash = 0;
    kel_object cell = nullptr;
    bool empty() const { return cell == nullptr; }
    size_t key_hash() const { return hash; }
  };
  mutable ProbeTable<Slot> table_;
};

// Symbols and strings: keyed by the exact text (no case change, no blank
// removal; the callers that fold do it before they look).
struct TextKeys {
  // Names are short: eight bytes at a time, then the last few one by one.
  static size_t hash(std::string_view text) {
    const char* p = text.data();
    size_t n = text.size();
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 29;
    }
    uint64_t tail = 0;
    for (size_t i = 0; i < n; ++i) tail |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    return static_cast<size_t>(h ^ (h >> 32));
  }
  static size_t hash_cell(kel_object c) { return hash(std::string_view(c->u.s)); }
  // The cell's text stops at its NUL, so it is compared no further.
  static bool equal(std::string_view text, kel_object c) {
    return std::strncmp(c->u.s, text.data(), text.size()) == 0 && c->u.s[text.size()] == '\0';
  }
};

struct IntegerKeys {
  static size_t hash(int32_t v) { return static_cast<uint32_t>(v); }
  static size_t hash_cell(kel_object c) { return hash(c->u.i); }
  static bool equal(int32_t v, kel_object c) { return c->u.i == v; }
};

// Floats are equal as the chains compare them: 0.0 and -0.0 are one key,
// each NaN pattern its own.
struct FloatKeys {
  static size_t hash(double x) { return x == 0 ? 0 : std::bit_cast<uint64_t>(x); }
  static size_t hash_cell(kel_object c) { return hash(*c->u.f); }
  static bool equal(double x, kel_object c) { return same_double(*c->u.f, x); }
};

struct PointerKeys {
  static size_t hash(const void* p) { return reinterpret_cast<uintptr_t>(p); }
  static size_t hash_cell(kel_object c) { return hash(c->u.p); }
  static bool equal(const void* p, kel_object c) { return c->u.p == p; }
};

CellIndex<TextKeys>& symbol_index() {
  static auto* index = new CellIndex<TextKeys>();
  return *index;
}
CellIndex<TextKeys>& string_index() {
  static auto* index = new CellIndex<TextKeys>();
  return *index;
}
CellIndex<IntegerKeys>& integer_index() {
  static auto* index = new CellIndex<IntegerKeys>();
  return *index;
}
CellIndex<FloatKeys>& float_index() {
  static auto* index = new CellIndex<FloatKeys>();
  return *index;
}
CellIndex<PointerKeys>& pointer_index() {
  static auto* index = new CellIndex<PointerKeys>();
  return *index;
}

// The indexed symbol and string tables: the cell of exactly this text.
CellIndex<TextKeys>* text_index_of(const kel_object* table) {
  if (table == SYMBOL_HASH_TABLE) return &symbol_index();
  if (table == STRING_HASH_TABLE) return &string_index();
  return nullptr;
}

kel_object find_text(kel_object* table, uint32_t bucket, const char* text) {
  if (CellIndex<TextKeys>* index = text_index_of(table)) return index->find(std::string_view(text));
  for (kel_object c = table[bucket]; c != nullptr; c = c->next)
    if (std::strcmp(c->u.s, text) == 0) return c;
  return nullptr;
}

void push_text(kel_object* table, uint32_t bucket, kel_object c) {
  if (CellIndex<TextKeys>* index = text_index_of(table)) index->make_room();
  push(table, bucket, c);
  if (CellIndex<TextKeys>* index = text_index_of(table)) index->insert(c);
}

// The symbol or string of exactly this text (the bucket is hashed only for
// a new cell).
kel_object intern_text(kel_object* table, CellIndex<TextKeys>& index, uint16_t type, const char* text) {
  std::string_view key(text);
  kel_object c = index.find(key);
  if (c == nullptr) {
    index.make_room();
    uint32_t bucket = hash_string(text, kInternBuckets);
    c = new_atom(type, bucket);
    c->u.s = copy_text(text, key.size());
    push(table, bucket, c);
    index.insert(c);
    count_new_atom();
  }
  return settle(c);
}

kel_object find_float(double x) { return float_index().find(x); }

// The sequence table has an index of the same kind. A sequence is keyed by
// its count and its elements' identities (they are interned themselves).
struct SequenceKey {
  const kel_object* elements;
  uint32_t count;
};

struct SequenceKeys {
  static size_t mix(const kel_object* e, uint32_t n) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    for (uint32_t i = 0; i < n; ++i) {
      h ^= reinterpret_cast<uintptr_t>(e[i]);
      h *= 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
    }
    return static_cast<size_t>(h);
  }
  static size_t hash(const SequenceKey& k) { return mix(k.elements, k.count); }
  static size_t hash_cell(kel_object c) { return mix(seq_elements(c), seq_count(c)); }
  static bool equal(const SequenceKey& k, kel_object c) {
    return k.count == seq_count(c) &&
           (k.count == 0 || std::memcmp(k.elements, seq_elements(c), k.count * sizeof(kel_object)) == 0);
  }
};

CellIndex<SequenceKeys>& sequence_index() {
  static auto* index = new CellIndex<SequenceKeys>();
  return *index;
}

// The cell of this content in its bucket, or null. A sequence is interned
// once, so the chain holds at most one cell of any content.
kel_object find_sequence(uint32_t bucket, const kel_object* elements, uint32_t count, kel_object except) {
  kel_object found = sequence_index().find(SequenceKey{elements, count});
  if (found == nullptr || found == except || found->hash != bucket) return nullptr;
  return found;
}

// The cell before each sequence on its bucket chain (null for a chain's
// first), so that a freed sequence leaves its chain without a walk along
// it; keyed by the cell's address.
class ChainPredecessors {
 public:
  kel_object get(kel_object cell, bool* found) {
    const Slot* s = table_.find(key(cell), [cell](const Slot& x) { return x.cell == cell; });
    *found = s != nullptr;
    return s != nullptr ? s->previous : nullptr;
  }
  void set(kel_object cell, kel_object previous) {
    Slot* s = table_.find(key(cell), [cell](const Slot& x) { return x.cell == cell; });
    if (s != nullptr)
      s->previous = previous;
    else
      table_.insert(Slot{cell, previous});
  }
  void erase(kel_object cell) { table_.erase(key(cell), [cell](const Slot& x) { return x.cell == cell; }); }
  void clear() { table_.clear(); }
  void make_room() { table_.make_room(); }

 private:
  static size_t key(kel_object cell) { return reinterpret_cast<uintptr_t>(cell); }
  struct Slot {
    kel_object cell = nullptr;
    kel_object previous = nullptr;
    bool empty() const { return cell == nullptr; }
    size_t key_hash() const { return key(cell); }
  };
  ProbeTable<Slot> table_;
};

ChainPredecessors& sequence_predecessors() {
  static auto* links = new ChainPredecessors();
  return *links;
}

void push_sequence(uint32_t bucket, kel_object cell) {
  sequence_index().make_room();
  sequence_predecessors().make_room();
  kel_object old_first = SEQ_HASH_TABLE[bucket];
  push(SEQ_HASH_TABLE, bucket, cell);
  sequence_index().insert(cell);
  sequence_predecessors().set(cell, nullptr);
  if (old_first != nullptr) sequence_predecessors().set(old_first, cell);
}

kel_object new_sequence_cell(uint32_t count) {
  auto* c = static_cast<KelObject*>(mem_alloc(seq_units(count)));
  c->header = KT_SEQUENCE;
  c->hash = 0;
  c->aux = 1;
  c->next = nullptr;
  c->u.count = count;
  return c;
}

void raise_ref(kel_object seq) {
  if (seq->aux != UINT32_MAX) ++seq->aux;
}

// A found sequence gains a reference when it is not permanent and the
// value is being made at run time.
kel_object settle_found_sequence(kel_object s) {
  if (!kel_permanent(s) && temporary_objects) raise_ref(s);
  return settle(s);
}

// Builds a complete new cell, then interns it (or returns the cell to the
// allocator when an equal sequence exists).
kel_object intern_built_sequence(kel_object cell) {
  uint32_t count = seq_count(cell);
  uint32_t bucket = hash_sequence_key(seq_elements(cell), count);
  kel_object found = find_sequence(bucket, seq_elements(cell), count, nullptr);
  if (found != nullptr) {
    mem_free(cell, seq_units(count));
    return settle_found_sequence(found);
  }
  cell->hash = static_cast<uint16_t>(bucket);
  push_sequence(bucket, cell);
  update_component_sequences(cell);
  return settle(cell);
}

}  // namespace

size_t text_units(size_t length) { return units_for(length + 1); }

void free_text_buffer(char* text) {
  if (text != nullptr) mem_free(text, text_units(std::strlen(text)));
}

void init_intern_tables() {
  INT_HASH_TABLE = new_table(kInternBuckets);
  FLOAT_HASH_TABLE = new_table(kInternBuckets);
  SYMBOL_HASH_TABLE = new_table(kInternBuckets);
  STRING_HASH_TABLE = new_table(kInternBuckets);
  EXTERNAL_POINTER_HASH_TABLE = new_table(kInternBuckets);
  SEQ_HASH_TABLE = new_table(kInternBuckets);
  sequence_index().clear();
  sequence_predecessors().clear();
  symbol_index().clear();
  string_index().clear();
  integer_index().clear();
  float_index().clear();
  pointer_index().clear();
  INTERNAL_HASH_TABLE = new_table(kInternalBuckets);
  new_temporary_atoms = 0;
  surviving_temporary_atoms = 0;
  gc_live_cells = 0;
  registered_values = nullptr;
  registered_capacity = registered_high_water = registered_next_free = 0;
  for (int c = 0; c < 256; ++c)
    reader_case_map[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

uint32_t hash_string(const char* text, uint32_t table_size) {
  uint32_t h = 0, p = 1;
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text); *s; ++s, ++p)
    h = (h + *s * (p % 16)) & 0x1FFF;
  return h % table_size;
}

uint32_t hash_integer_key(int32_t v) {
  uint32_t key = v >= 0 ? static_cast<uint32_t>(v) : static_cast<uint32_t>(-(static_cast<int64_t>(v) + 1));
  return key % kInternBuckets;
}

uint32_t hash_pointer_key(const void* p) {
  // The low 32 bits of the address stand for the far pointer.
  return hash_integer_key(static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p))));
}

uint32_t hash_float_key(double x) {
  double y = std::fabs(x);
  if (std::isnan(y) || std::isinf(y)) return 0;
  while (y != 0 && !(8388608.0 <= y && y < 2147483648.0)) {
    if (y >= 2147483648.0)
      y /= 256;
    else
      y *= 256;
  }
  uint32_t key = static_cast<uint32_t>(static_cast<int64_t>(y)) & 0x7FFFFFFF;
  return key % kInternBuckets;
}

uint32_t hash_sequence_key(const kel_object* elements, uint32_t count) {
  uint32_t h = 0;
  for (uint32_t i = 0; i < count; ++i) h = ((h % (1u << 27)) * 8) + (h / (1u << 29)) + elements[i]->hash;
  return h % kInternBuckets;
}

kel_object make_cell(int32_t payload, uint16_t type) {
  kel_object c = new_atom(type | kPermanentBit, 0);
  c->u.i = payload;
  return c;
}

kel_object make_pointer_cell(void* payload, uint16_t type) {
  kel_object c = new_atom(type | kPermanentBit, 0);
  c->u.p = payload;
  return c;
}

kel_object lookup_integer(int32_t v) { return integer_index().find(v); }

kel_object intern_integer(int32_t v) {
  kel_object c = lookup_integer(v);
  if (c == nullptr) {
    integer_index().make_room();
    uint32_t bucket = hash_integer_key(v);
    c = new_atom(KT_INTEGER, bucket);
    c->u.i = v;
    push(INT_HASH_TABLE, bucket, c);
    integer_index().insert(c);
    count_new_atom();
  }
  return settle(c);
}

kel_object lookup_float(double x) { return find_float(x); }

kel_object intern_float(double x) {
  kel_object c = find_float(x);
  if (c == nullptr) {
    float_index().make_room();
    uint32_t bucket = hash_float_key(x);
    c = static_cast<KelObject*>(alloc_float_cell(kAtomUnits));
    c->header = KT_FLOAT;
    c->hash = static_cast<uint16_t>(bucket);
    c->aux = 0;
    *c->u.f = x;
    push(FLOAT_HASH_TABLE, bucket, c);
    float_index().insert(c);
    count_new_atom();
  }
  return settle(c);
}

kel_object a_kel_symbol(const char* text) {
  if (text == nullptr) a_error(VALUE_ERROR_SYMBOL, "A_KEL_SYMBOL received a null string.");
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') --n;
  // Room in the index first: a want of memory stops here, before anything
  // is made.
  symbol_index().make_room();
  char* buf = static_cast<char*>(mem_alloc(text_units(n)));
  for (size_t i = 0; i < n; ++i) buf[i] = static_cast<char>(reader_case_map[static_cast<unsigned char>(text[i])]);
  buf[n] = '\0';
  // The case map sends no character to NUL, so the name is all n characters.
  kel_object c = symbol_index().find(std::string_view(buf, n));
  if (c != nullptr) {
    mem_free(buf, text_units(n));
  } else {
    uint32_t bucket = hash_string(buf, kInternBuckets);
    c = new_atom(KT_SYMBOL, bucket);
    c->u.s = buf;
    push(SYMBOL_HASH_TABLE, bucket, c);
    symbol_index().insert(c);
    count_new_atom();
  }
  return settle(c);
}

kel_object a_string_to_symbol(const char* text) {
  if (text == nullptr) a_error(VALUE_ERROR_SYMBOL, "STRING-TO-SYMBOL received a null string.");
  return intern_text(SYMBOL_HASH_TABLE, symbol_index(), KT_SYMBOL, text);
}

kel_object find_symbol(const char* text) {
  if (text == nullptr) return nullptr;
  return symbol_index().find(std::string_view(text));
}

kel_object lookup_string(const char* text) {
  return string_index().find(std::string_view(text));
}

kel_object a_kel_string(const char* text) {
  if (text == nullptr) a_error(VALUE_ERROR_SYMBOL, "A_KEL_STRING received a null string");
  return intern_text(STRING_HASH_TABLE, string_index(), KT_STRING, text);
}

kel_object a_symbol_to_string(kel_object v) {
  if (v == nullptr || kel_type(v) != KT_SYMBOL) {
    a_warning("SYMBOL-TO-STRING must have a symbol as an argument.");
    return NIL_SYMBOL;
  }
  return a_kel_string(v->u.s);
}

kel_object lookup_external_pointer(const void* p) { return pointer_index().find(p); }

kel_object intern_external_pointer(void* p) {
  kel_object c = lookup_external_pointer(p);
  if (c == nullptr) {
    pointer_index().make_room();
    uint32_t bucket = hash_pointer_key(p);
    c = new_atom(KT_EXTERNAL_POINTER, bucket);
    c->u.p = p;
    push(EXTERNAL_POINTER_HASH_TABLE, bucket, c);
    pointer_index().insert(c);
    count_new_atom();
  }
  return settle(c);
}

void remove_external_pointer(kel_object cell) {
  kel_object* link = &EXTERNAL_POINTER_HASH_TABLE[cell->hash % kInternBuckets];
  for (; *link != nullptr; link = &(*link)->next) {
    if (*link == cell) {
      *link = cell->next;
      pointer_index().erase(cell);
      mem_free(cell, kAtomUnits);
      return;
    }
  }
  a_error(INTERNAL_ERROR_SYMBOL, "Internal Error: REMOVE_EXTERNAL_POINTER couldn't find expected pointer.");
}

kel_object intern_system_data(const char* text, int32_t symbol_flag) {
  if (text == nullptr) a_error(INTERNAL_ERROR_SYMBOL, "Internal Error: INTERN_SYSTEM_DATA received a null string.");
  kel_object* table = symbol_flag ? SYMBOL_HASH_TABLE : INTERNAL_HASH_TABLE;
  uint32_t bucket = hash_string(text, symbol_flag ? kInternBuckets : kInternalBuckets);
  kel_object c = find_text(table, bucket, text);
  if (c == nullptr) {
    c = new_atom(symbol_flag ? KT_SYMBOL : KT_INTERNAL, bucket);
    c->u.text = text;
    push_text(table, bucket, c);
  }
  c->header |= kPermanentBit;
  return c;
}

kel_object intern_sequence(const kel_object* elements, uint32_t count) {
  uint32_t bucket = hash_sequence_key(elements, count);
  kel_object found = find_sequence(bucket, elements, count, nullptr);
  if (found != nullptr) return settle_found_sequence(found);
  kel_object c = new_sequence_cell(count);
  c->hash = static_cast<uint16_t>(bucket);
  kel_object* dst = seq_elements(c);
  for (uint32_t i = count; i-- > 0;) {
    dst[i] = elements[i];
    if (kel_type(elements[i]) == KT_SEQUENCE && !kel_permanent(elements[i])) raise_ref(elements[i]);
  }
  push_sequence(bucket, c);  // the elements first: the index hashes them
  return settle(c);
}

kel_object intern_sequence_from_list(LIST_CELL* list) {
  uint32_t count = 0;
  for (LIST_CELL* c = list; c != nullptr; c = c->next) ++count;
  kel_object cell = new_sequence_cell(count);
  kel_object* dst = seq_elements(cell);
  for (LIST_CELL* c = list; c != nullptr; c = c->next) *dst++ = c->value;
  return intern_built_sequence(cell);
}

kel_object intern_sequence_from_nodes(SLOT_VALUE* chain) {
  uint32_t count = 0;
  for (SLOT_VALUE* v = chain; v != nullptr; v = v->next) ++count;
  kel_object cell = new_sequence_cell(count);
  kel_object* dst = seq_elements(cell);
  for (SLOT_VALUE* v = chain; v != nullptr; v = v->next) *dst++ = v->value;
  return intern_built_sequence(cell);
}

void forget_interned_atom(kel_object cell) {
  if (cell == nullptr) return;
  switch (kel_type(cell)) {
    case KT_SYMBOL:
      symbol_index().erase(cell);
      break;
    case KT_STRING:
      string_index().erase(cell);
      break;
    case KT_INTEGER:
      integer_index().erase(cell);
      break;
    case KT_FLOAT:
      float_index().erase(cell);
      break;
    case KT_EXTERNAL_POINTER:
      pointer_index().erase(cell);
      break;
    default:
      break;
  }
}

void forget_interned_sequence(kel_object seq) {
  if (seq != nullptr) sequence_index().erase(seq);
}

bool unlink_interned_sequence(kel_object seq) {
  bool found = false;
  kel_object previous = sequence_predecessors().get(seq, &found);
  kel_object* head = &SEQ_HASH_TABLE[seq->hash % kInternBuckets];
  if (!found || (previous == nullptr ? *head != seq : previous->next != seq)) return false;
  kel_object next = seq->next;
  if (previous == nullptr)
    *head = next;
  else
    previous->next = next;
  if (next != nullptr) sequence_predecessors().set(next, previous);
  sequence_predecessors().erase(seq);
  forget_interned_sequence(seq);
  return true;
}

void update_component_sequences(kel_object seq) {
  if (seq == nullptr || kel_type(seq) != KT_SEQUENCE)
    a_error(INTERNAL_ERROR_SYMBOL, "Internal Error: UPDATE_COMPONENT_SEQUENCES received bad value.");
  kel_object* e = seq_elements(seq);
  for (uint32_t i = 0; i < seq_count(seq); ++i)
    if (kel_type(e[i]) == KT_SEQUENCE && !kel_permanent(e[i])) raise_ref(e[i]);
}

namespace {
[[noreturn]] void bad_argument(const char* message, kel_object v) {
  a_error(VALUE_ERROR_SYMBOL, message, {v ? MsgArg(v) : MsgArg(NIL_SYMBOL)});
}
}  // namespace

const char* a_symbol_value(kel_object v) {
  if (v == nullptr || kel_type(v) != KT_SYMBOL) bad_argument("A_SYMBOL_VALUE received bad argument: %A.", v);
  return v->u.s;
}

const char* a_string_value(kel_object v) {
  if (v == nullptr || kel_type(v) != KT_STRING) bad_argument("A_STRING_VALUE received bad argument: %A.", v);
  return v->u.s;
}

int32_t a_integer_value(kel_object v) {
  if (v == nullptr || kel_type(v) != KT_INTEGER) bad_argument("A_INTEGER_VALUE received bad argument: %A.", v);
  return v->u.i;
}

double a_float_value(kel_object v) {
  if (v == nullptr || kel_type(v) != KT_FLOAT) bad_argument("A_FLOAT_VALUE received bad argument: %A.", v);
  return *v->u.f;
}

void* a_external_pointer_value(kel_object v) {
  if (v == nullptr || kel_type(v) != KT_EXTERNAL_POINTER)
    bad_argument("A_EXTERNAL_POINTER_VALUE received bad argument: %A.", v);
  return v->u.p;
}

kel_object register_value(kel_object v) {
  if (registered_capacity == registered_high_water) {
    uint32_t capacity = registered_capacity + 100;
    auto* slots = static_cast<kel_object*>(mem_alloc(capacity));
    for (uint32_t i = 0; i < capacity; ++i) slots[i] = i < registered_capacity ? registered_values[i] : nullptr;
    if (registered_values != nullptr) mem_free(registered_values, registered_capacity);
    registered_values = slots;
    registered_capacity = capacity;
  }
  uint32_t i = registered_next_free;
  while (i < registered_capacity && registered_values[i] != nullptr) ++i;
  if (i == registered_capacity) {
    // Every slot up to the capacity is taken: grow once more.
    registered_high_water = registered_capacity;
    return register_value(v);
  }
  registered_values[i] = v;
  registered_next_free = i + 1;
  if (i >= registered_high_water) registered_high_water = i + 1;
  return v;
}

int32_t unregister_value(kel_object v) {
  // The search starts at the last slot ever filled, one below the mark.
  for (uint32_t i = registered_high_water; i-- > 0;) {
    if (registered_values[i] == v) {
      registered_values[i] = nullptr;
      if (i < registered_next_free) registered_next_free = i;
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

kel_object make_unique_external_pointer() {
  auto* state = static_cast<ITERATION_STATE*>(mem_alloc(units_of<ITERATION_STATE>()));
  state->index = state->w1 = state->w2 = state->w3 = 0;
  state->data = nullptr;
  int32_t saved = temporary_objects;
  temporary_objects = 0;
  kel_object p = intern_external_pointer(state);
  temporary_objects = saved;
  return p;
}

kel_object next_registered_value(kel_object state) {
  if (state == nullptr || kel_type(state) != KT_EXTERNAL_POINTER) return END_ITERATION_SYMBOL;
  auto* s = static_cast<ITERATION_STATE*>(state->u.p);
  uint32_t i = s->index;
  while (i < registered_high_water && registered_values[i] == nullptr) ++i;
  if (i >= registered_high_water) {
    s->index = static_cast<uint16_t>(i > 0xFFFF ? 0xFFFF : i);
    return END_ITERATION_SYMBOL;
  }
  s->index = static_cast<uint16_t>(i + 1);
  return registered_values[i];
}

void free_iteration_state(kel_object state) {
  if (state == nullptr || kel_type(state) != KT_EXTERNAL_POINTER) return;
  mem_free(state->u.p, units_of<ITERATION_STATE>());
  remove_external_pointer(state);
}

int32_t map_registered_values(RegisteredValueFn fn, int32_t arg) {
  kel_object it = make_unique_external_pointer();
  int32_t count = 0;
  for (kel_object v = next_registered_value(it); v != END_ITERATION_SYMBOL; v = next_registered_value(it)) {
    ++count;
    if (fn != nullptr && fn(v, arg) == 0) break;
  }
  free_iteration_state(it);
  return count;
}

char* huge_strcpy(char* dest, const char* src) {
  size_t n = std::strlen(src);
  std::memcpy(dest, src, n + 1);
  return dest + n + 1;
}

int huge_strcmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return static_cast<signed char>(*a) - static_cast<signed char>(*b);
    if (*a == '\0') return 0;
  }
}
