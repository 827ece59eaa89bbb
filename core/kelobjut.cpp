// Lists of values, the order of values, and growable vectors.
#include "core/kelobjut.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/ex.h"
#include "core/gc.h"
#include "core/mem.h"
#include "core/sysdata.h"

namespace {
constexpr size_t kListCellUnits = units_of<LIST_CELL>();

int text_compare(kel_object a, kel_object b) { return std::strcmp(a->u.s, b->u.s); }

uintptr_t address_of(kel_object v) { return reinterpret_cast<uintptr_t>(v); }

// The rank of a kind in the order across kinds; -1 for kinds outside it.
int kind_rank(uint16_t type) {
  switch (type) {
    case KT_INTEGER: return 0;
    case KT_FLOAT: return 1;
    case KT_STRING: return 2;
    case KT_SYMBOL: return 3;
    case KT_STREAM: return 4;
    case KT_EXTERNAL_POINTER: return 5;
    case KT_FACT: return 6;
    case KT_SEQUENCE: return 7;
    case KT_GLOBAL_VAR: return 8;
    default: return -1;
  }
}

template <class T>
int compare3(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}
}  // namespace

LIST_CELL* make_list_cell(kel_object value, LIST_CELL* next) {
  auto* c = static_cast<LIST_CELL*>(mem_alloc(kListCellUnits));
  c->value = value;
  c->next = next;
  return c;
}

int list_member(const LIST_CELL* list, kel_object value) {
  for (; list != nullptr; list = list->next)
    if (list->value == value) return 1;
  return 0;
}

int list_member_value(const LIST_CELL* list, int32_t number) {
  return list_member(list, number_as_list_value(number));
}

namespace {

// The first pair of elements of two sequences that are not the same value:
// true with *a and *b set to them; false when one sequence begins the
// other.
bool first_difference(kel_object* a, kel_object* b) {
  uint32_t na = seq_count(*a), nb = seq_count(*b);
  uint32_t n = na < nb ? na : nb;
  const kel_object* ea = seq_elements(*a);
  const kel_object* eb = seq_elements(*b);
  for (uint32_t i = 0; i < n; ++i) {
    if (ea[i] == eb[i]) continue;
    *a = ea[i];
    *b = eb[i];
    return true;
  }
  return false;
}

}  // namespace

int ao_value_less_than(kel_object a, kel_object b) {
  switch (kel_type(a)) {
    case KT_INTEGER:
    case KT_FACT: return a->u.i < b->u.i;
    case KT_FLOAT: return *a->u.f < *b->u.f;
    case KT_SYMBOL:
    case KT_STRING: return text_compare(a, b) < 0;
    case KT_STREAM: return address_of(a) < address_of(b);
    case KT_EXTERNAL_POINTER: return address_of(b) < address_of(a);
    case KT_SEQUENCE: {
      kel_object x = a, y = b;
      if (!first_difference(&x, &y)) return seq_count(a) < seq_count(b);
      return ordered_set_before(x, y) ? 1 : 0;
    }
    default:
      a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: AO_VALUE_LESS_THAN called with an illegal kel-object.");
  }
}

bool ordered_set_before(kel_object x, kel_object y) {
  // Two sequences are ordered by their first elements that differ: the
  // walk goes down those, however deep they nest, in a loop.
  for (;;) {
    uint16_t tx = kel_type(x), ty = kel_type(y);
    if (tx != ty) return tx < ty;
    if (x->hash != y->hash) return x->hash < y->hash;
    if (tx != KT_SEQUENCE) return ao_value_less_than(x, y) != 0;
    kel_object a = x, b = y;
    if (!first_difference(&x, &y)) return seq_count(a) < seq_count(b);
  }
}

LIST_CELL* insert_sorted(LIST_CELL* list, kel_object v) {
  LIST_CELL** link = &list;
  for (LIST_CELL* c = list; c != nullptr; link = &c->next, c = c->next) {
    if (c->value == v) return list;
    if (ordered_set_before(v, c->value)) break;
  }
  *link = make_list_cell(v, *link);
  return list;
}

LIST_CELL* merge_sorted_lists(const LIST_CELL* a, const LIST_CELL* b) {
  LIST_CELL* result = nullptr;
  LIST_CELL** tail = &result;
  while (a != nullptr || b != nullptr) {
    kel_object v;
    if (b == nullptr || (a != nullptr && a->value != b->value && ordered_set_before(a->value, b->value))) {
      v = a->value;
      a = a->next;
    } else {
      v = b->value;
      if (a != nullptr && a->value == b->value) a = a->next;
      b = b->next;
    }
    *tail = make_list_cell(v, nullptr);
    tail = &(*tail)->next;
  }
  return result;
}

LIST_CELL* remove_list_value(LIST_CELL* list, kel_object value) {
  for (LIST_CELL** link = &list; *link != nullptr; link = &(*link)->next) {
    if ((*link)->value == value) {
      LIST_CELL* dead = *link;
      *link = dead->next;
      mem_free(dead, kListCellUnits);
      break;
    }
  }
  return list;
}

LIST_CELL* delete_list_value(LIST_CELL* list, int32_t number) {
  return remove_list_value(list, number_as_list_value(number));
}

void free_list_cells(LIST_CELL* list) {
  while (list != nullptr) {
    LIST_CELL* next = list->next;
    mem_free(list, kListCellUnits);
    list = next;
  }
}

LIST_CELL* sort_list(LIST_CELL* list, ValueComparator cmp) {
  if (list == nullptr || list->next == nullptr) return list;
  size_t n = 0;
  for (LIST_CELL* c = list; c != nullptr; c = c->next) ++n;
  auto* values = static_cast<kel_object*>(mem_alloc(n));
  size_t i = 0;
  for (LIST_CELL* c = list; c != nullptr; c = c->next) values[i++] = c->value;
  // qsort tolerates comparators that are not strict weak orders.
  std::qsort(values, n, sizeof(kel_object), reinterpret_cast<int (*)(const void*, const void*)>(cmp));
  i = 0;
  for (LIST_CELL* c = list; c != nullptr; c = c->next) c->value = values[i++];
  mem_free(values, n);
  return list;
}

namespace {

// The order of two values that are not both sequences, or 0 when they are
// (their order is their elements'): the value order's rules for one pair.
// Kinds outside the order end the comparison at once: *done is set then.
int compare_one(kel_object a, kel_object b, bool* done) {
  *done = false;
  if (a == b) return 0;
  uint16_t ta = kel_type(a), tb = kel_type(b);
  int ra = kind_rank(ta), rb = kind_rank(tb);
  *done = true;
  if (ra < 0) return 1;  // any other kind as the first argument sorts last
  if (ta == KT_GLOBAL_VAR || tb == KT_GLOBAL_VAR) {
    if (ta != tb) return ta < tb ? -1 : 1;
    return compare3(static_cast<uint32_t>(a->u.i), static_cast<uint32_t>(b->u.i)) < 0 ? -1 : 1;
  }
  if (rb < 0) return -1;
  if (ra != rb) return ra < rb ? -1 : 1;
  *done = false;
  switch (ta) {
    case KT_INTEGER:
    case KT_FACT: return compare3(a->u.i, b->u.i);
    case KT_FLOAT: return compare3(*a->u.f, *b->u.f);
    case KT_STRING:
    case KT_SYMBOL: return text_compare(a, b);
    case KT_STREAM: return compare3(address_of(a), address_of(b));
    case KT_EXTERNAL_POINTER: return compare3(reinterpret_cast<uintptr_t>(a->u.p), reinterpret_cast<uintptr_t>(b->u.p));
    default: return 0;
  }
}

}  // namespace

int kel_object_less_than(const kel_object* pa, const kel_object* pb) {
  kel_object a = *pa, b = *pb;
  if (a == nullptr || b == nullptr)
    a_error(INTERNAL_ERROR_SYMBOL, "Internal Error: KEL_OBJECT_LESS_THAN found illegitimate data.");
  // Sequences compare element by element, and their elements may be
  // sequences nested to any depth: the pairs being compared are kept on a
  // stack of our own. An element pair that compares equal (0) lets the
  // walk go on to the next pair of the sequences around it.
  struct Open {
    kel_object a, b;
    uint32_t next;
  };
  std::vector<Open> open;
  for (;;) {
    bool done = false;
    int c = compare_one(a, b, &done);
    if (done) return c;
    if (c == 0 && a != b && kel_type(a) == KT_SEQUENCE) {
      open.push_back({a, b, 0});
    } else if (c != 0) {
      return c < 0 ? -1 : 1;
    }
    // The next pair of elements that differ, or the end of a sequence.
    bool found = false;
    while (!open.empty() && !found) {
      Open& o = open.back();
      uint32_t na = seq_count(o.a), nb = seq_count(o.b);
      uint32_t n = na < nb ? na : nb;
      while (o.next < n && seq_elements(o.a)[o.next] == seq_elements(o.b)[o.next]) ++o.next;
      if (o.next < n) {
        a = seq_elements(o.a)[o.next];
        b = seq_elements(o.b)[o.next];
        ++o.next;
        found = true;
      } else {
        open.pop_back();
        if (na != nb) return na < nb ? -1 : 1;
      }
    }
    if (!found) return 0;
  }
}

int symbol_less_than_p(const kel_object* pa, const kel_object* pb) {
  if (pa == nullptr || pb == nullptr || *pa == nullptr || *pb == nullptr || kel_type(*pa) != KT_SYMBOL ||
      kel_type(*pb) != KT_SYMBOL)
    a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: SYMBOL_LESS_THAN_P received bad symbol.");
  if (*pa == *pb) return 0;
  return text_compare(*pa, *pb) < 0 ? -1 : 1;
}

namespace {
size_t short_units(uint32_t capacity) { return units_for(capacity * sizeof(uint16_t)); }

GROWABLE_VECTOR* make_handle(void* elements, uint32_t capacity) {
  auto* v = mem_new<GROWABLE_VECTOR>();
  v->elements = elements;
  v->capacity = capacity;
  return v;
}

void check_growth(const GROWABLE_VECTOR* v) {
  if (v->capacity > kMaxVectorCapacity / 2)
    a_error(MEMORY_ERROR_SYMBOL, "A vector cannot grow beyond %ld elements.", {static_cast<long>(kMaxVectorCapacity)});
}
}  // namespace

GROWABLE_VECTOR* make_vector(uint32_t capacity) {
  if (capacity == 0) capacity = 1;
  return make_handle(mem_alloc(capacity), capacity);
}

GROWABLE_VECTOR* make_short_vector(uint32_t capacity) {
  if (capacity == 0) capacity = 1;
  return make_handle(mem_alloc(short_units(capacity)), capacity);
}

int grow_vector(GROWABLE_VECTOR* v) {
  check_growth(v);
  uint32_t capacity = v->capacity * 2;
  void* elements = mem_alloc(capacity);
  std::memcpy(elements, v->elements, v->capacity * sizeof(void*));
  mem_free(v->elements, v->capacity);
  v->elements = elements;
  v->capacity = capacity;
  return 1;
}

int grow_short_vector(GROWABLE_VECTOR* v) {
  check_growth(v);
  uint32_t capacity = v->capacity * 2;
  void* elements = mem_alloc(short_units(capacity));
  std::memcpy(elements, v->elements, v->capacity * sizeof(uint16_t));
  mem_free(v->elements, short_units(v->capacity));
  v->elements = elements;
  v->capacity = capacity;
  return 1;
}

void free_vector(GROWABLE_VECTOR* v) {
  mem_free(v->elements, v->capacity);
  mem_delete(v);
}

void free_short_vector(GROWABLE_VECTOR* v) {
  mem_free(v->elements, short_units(v->capacity));
  mem_delete(v);
}

// The values a walk still has to answer stay alive while its loop body runs
// (a body may RUN, and a collection may come between two values).
static void mark_list_iterator_state(const void* record) {
  for (const LIST_CELL* c = static_cast<const LIST_ITERATOR_STATE*>(record)->cursor; c != nullptr; c = c->next)
    mark_value(c->value);
}

kel_object make_list_iterator(LIST_CELL* list) {
  auto* s = mem_new<LIST_ITERATOR_STATE>();
  s->list = list;
  s->cursor = list;
  gc_add_holder(s, mark_list_iterator_state);
  // The state lives until its stop function removes it, whether or not a
  // collection finds it held anywhere.
  kel_object state = intern_external_pointer(s);
  state->header |= kPermanentBit;
  return state;
}

kel_object inc_ref_data_it(kel_object state) {
  if (state == nullptr || kel_type(state) != KT_EXTERNAL_POINTER) return END_ITERATION_SYMBOL;
  auto* s = static_cast<LIST_ITERATOR_STATE*>(state->u.p);
  if (s->cursor == nullptr) return END_ITERATION_SYMBOL;
  kel_object v = s->cursor->value;
  s->cursor = s->cursor->next;
  return v;
}

void stop_ref_data_it(kel_object state) {
  if (state == nullptr || kel_type(state) != KT_EXTERNAL_POINTER) return;
  auto* s = static_cast<LIST_ITERATOR_STATE*>(state->u.p);
  gc_remove_holder(s);
  free_list_cells(s->list);
  mem_delete(s);
  remove_external_pointer(state);
}
