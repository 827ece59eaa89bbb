// Sequences and templates.
#include "core/seq.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "core/evalglob.h"
#include "core/gc.h"
#include "core/interp.h"
#include "core/io.h"
#include "core/kelobjut.h"
#include "core/lexer.h"
#include "core/mem.h"
#include "core/print.h"
#include "core/sysdata.h"

// Builds, searches, edits and frees interned sequences, using templates as the writable work area:
// an edit fills a template, interns its slots and frees the template. Lookups go through one
// borrowed view of elements, so sequences, templates and facts share the same code, while strings
// and symbols are handled as bytes. Freeing counts references down and destroys a sequence at the
// last one. Loop and collector states are heap blocks wrapped in external pointers, which need an
// init call, any number of steps and a stop call. The host_ functions at the end unpack cells and
// fill in defaults.
SequenceFactHooks sequence_fact_hooks;

namespace {

// ---------------------------------------------------------------- readers

bool is_text(kel_object v) { return v != nullptr && (kel_type(v) == KT_STRING || kel_type(v) == KT_SYMBOL); }
bool is_sequence(kel_object v) { return v != nullptr && kel_type(v) == KT_SEQUENCE; }
bool is_integer(kel_object v) { return v != nullptr && kel_type(v) == KT_INTEGER; }
bool is_symbol(kel_object v) { return v != nullptr && kel_type(v) == KT_SYMBOL; }

// Lengths and positions of text are counted in bytes, up to the terminating zero.
size_t text_length(kel_object v) { return std::strlen(v->u.s); }

// A borrowed view: it owns nothing and is usable only while the object it was taken from is alive.
struct Elements {
  const kel_object* items = nullptr;
  uint32_t count = 0;
};

// The fact base's services: the hooks of this file, else the ones it gives
// the printer and the interpreter.
kel_object (*proposition_service())(kel_object) {
  // The result may be null when neither hook is set, so the caller has to test it; assert_service
  // does that test itself.
  return sequence_fact_hooks.fact_proposition != nullptr ? sequence_fact_hooks.fact_proposition
                                                         : printer_hooks.fact_proposition;
}
kel_object (*assert_service())(kel_object) {
  kel_object (*f)(kel_object) =
      sequence_fact_hooks.assert_fact != nullptr ? sequence_fact_hooks.assert_fact : eval_services.assert_fact;
  if (f == nullptr) a_error(INTERNAL_ERROR_SYMBOL, "Internal Error: the fact base is not available.");
  return f;
}

kel_object proposition_of(kel_object fact) {
  kel_object (*f)(kel_object) = proposition_service();
  if (f == nullptr) a_error(INTERNAL_ERROR_SYMBOL, "Internal Error: the fact base is not available.");
  kel_object p = f(fact);
  // Callers read the result with seq_elements and seq_count without a further check, so anything
  // but a sequence is stopped here.
  if (!is_sequence(p))
    a_error(INTERNAL_ERROR_SYMBOL, "Internal Error: a fact without a proposition sequence.");
  return p;
}

// The elements of a SEQUENCE, TEMPLATE or FACT; false for anything else.
bool elements_of(kel_object v, Elements* out) {
  if (v == nullptr) return false;
  switch (kel_type(v)) {
    case KT_SEQUENCE:
    case KT_TEMPLATE:
      out->items = seq_elements(v);
      out->count = seq_count(v);
      return true;
    // A fact has no elements of its own here; the view points into its proposition.
    case KT_FACT: {
      kel_object p = proposition_of(v);
      out->items = seq_elements(p);
      out->count = seq_count(p);
      return true;
    }
    default: return false;
  }
}

// The 1-based position of the first element identical to the element, 0
// when none is.
int32_t find_element(const Elements& e, kel_object element) {
  // Elements are compared by pointer, not by content. Position 0 is free to mean "not found"
  // because counting starts at 1.
  for (uint32_t i = 0; i < e.count; ++i)
    if (e.items[i] == element) return static_cast<int32_t>(i + 1);
  return 0;
}

// The 1-based position of the first occurrence of needle's text in the
// object's text; an empty needle is found nowhere.
int32_t find_text(kel_object needle, kel_object object) {
  const char* n = needle->u.s;
  const char* m = object->u.s;
  size_t nl = std::strlen(n), ml = std::strlen(m);
  // Besides the empty needle, this rejects one longer than the text, for which the unsigned ml -
  // nl below would wrap to a huge bound.
  if (nl == 0 || nl > ml) return 0;
  // Looking for "na" in "banana" first matches at i = 2 and gives 3. The first byte is compared
  // before memcmp is called, and for a one-byte needle memcmp gets length 0 and agrees.
  for (size_t i = 0; i <= ml - nl; ++i)
    if (m[i] == n[0] && std::memcmp(m + i + 1, n + 1, nl - 1) == 0) return static_cast<int32_t>(i + 1);
  return 0;
}

// A STRING of length bytes of text.
kel_object string_of_bytes(const char* text, size_t length) {
  // The copy is needed to place a terminator, since the bytes wanted may lie in the middle of a
  // longer text. mem_free must be given the same unit count as the allocation.
  char* buf = static_cast<char*>(mem_alloc(text_units(length)));
  std::memcpy(buf, text, length);
  buf[length] = '\0';
  kel_object s = a_kel_string(buf);
  mem_free(buf, text_units(length));
  return s;
}

// The :START and :END keywords, exact case.
kel_object start_keyword() { return KW_START; }
kel_object end_keyword() { return KW_END; }

// ---------------------------------------------------------------- iteration states

// The state of IN$: the elements handed out so far and the sequence.
struct SEQ_ITERATION {
  uint32_t index;
  kel_object sequence;
};
// The state of the collector: the values collected so far.
struct COLLECT_STATE {
  LIST_CELL* first;
  // Points to the final cell so that appending does not walk the list; it has a meaning only while
  // first is not null.
  LIST_CELL* last;
};

kel_object wrap_state(void* state) {
  kel_object p = intern_external_pointer(state);
  // The handle is marked permanent; the stop functions end its life explicitly with
  // remove_external_pointer.
  p->header |= kPermanentBit;
  return p;
}

// Tests for an external pointer with a non-null address, not for the kind of block behind it. A
// state must therefore go back to the family of functions that created it, iterator or collector.
bool is_state(kel_object v) { return v != nullptr && kel_type(v) == KT_EXTERNAL_POINTER && v->u.p != nullptr; }

// The values a collection in progress gathered live until STOP_COLLECT
// (a RUN inside the loop may collect meanwhile).
void mark_collected_values(const void* state) {
  // Run by the collector through gc_add_holder. The list cells are reachable only from the state
  // block, so their values have to be marked from here.
  for (const LIST_CELL* c = static_cast<const COLLECT_STATE*>(state)->first; c != nullptr; c = c->next)
    mark_value(c->value);
}

// ---------------------------------------------------------------- host cells

kel_object value_arg(const HostCell* args, int32_t count, int32_t i, kel_object missing = nullptr) {
  // A missing trailing argument becomes null unless the caller names a default; most of the
  // functions behind the adapters reject null with their own error.
  return i < count ? value_of_cell(args[i]) : missing;
}
int32_t int_arg(const HostCell* args, int32_t count, int32_t i, int32_t missing) {
  return i < count ? int_of_cell(args[i]) : missing;
}
bool bool_arg(const HostCell* args, int32_t count, int32_t i) { return i < count && bool_of_cell(args[i]); }

// Closes an engine-private String stream on every path out of a scope.
class ScopedStream {
 public:
  // Takes over the stream: the destructor closes it, also when an error is thrown out of the
  // scope, so nobody else may close it.
  explicit ScopedStream(STREAM* s) : s_(s) { mark_stream_private(s_); }
  ~ScopedStream() { close_stream(s_); }
  ScopedStream(const ScopedStream&) = delete;
  ScopedStream& operator=(const ScopedStream&) = delete;
  STREAM* get() const { return s_; }

 private:
  STREAM* s_;
};

}  // namespace

kel_object fact_proposition_of(kel_object fact) { return proposition_of(fact); }

// ---------------------------------------------------------------- templates

kel_object make_template(int32_t size) {
  // The limit is tested before the size is converted to unsigned, so a negative size cannot turn
  // into a huge allocation.
  if (size < 0 || size > kMaxTemplateSize) a_error(DEFAULT_ERROR_SYMBOL, "Impossible size.");
  auto* t = static_cast<KelObject*>(mem_alloc(seq_units(static_cast<uint32_t>(size))));
  t->header = KT_TEMPLATE;
  t->hash = 0;
  t->aux = 0;
  t->next = nullptr;
  t->u.count = static_cast<uint32_t>(size);
  kel_object* slots = template_slots(t);
  // Slots start as NIL rather than null, so a partly filled template can still be measured,
  // searched and interned.
  for (int32_t i = 0; i < size; ++i) slots[i] = NIL_SYMBOL;
  return t;
}

kel_object template_set(kel_object tmpl, int32_t index, kel_object value) {
  if (!is_template(tmpl)) a_error(DEFAULT_ERROR_SYMBOL, "The object is not a template.");
  // Only the low 16 bits select the slot: 65537 addresses slot 1, and -1 becomes 65535. The
  // message below shows the index as it was passed.
  uint32_t i = static_cast<uint32_t>(index) & 0xFFFFu;
  if (i < 1 || i > template_size(tmpl))
    a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: TEMPLATE_SET received the index %ld outside the template.",
            {static_cast<long>(index)});
  // Keeps null out of the slots, because they are later handed to intern_sequence as they stand.
  if (value == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: TEMPLATE_SET received a null value.");
  template_slots(tmpl)[i - 1] = value;
  return value;
}

kel_object template_to_sequence(kel_object tmpl) {
  if (!is_template(tmpl)) a_error(DEFAULT_ERROR_SYMBOL, "The object is not a template.\n");
  // The slots are interned and the template stays as it was; the caller still has to free it.
  return intern_sequence(template_slots(tmpl), template_size(tmpl));
}

kel_object template_to_fact(kel_object tmpl) {
  if (!is_template(tmpl)) a_error(DEFAULT_ERROR_SYMBOL, "The object is not a template.");
  // The service is fetched before the sequence is interned, so its failure leaves no reference
  // behind. The a_free_sequence afterwards gives up this function's own reference; the template
  // remains the caller's.
  kel_object (*assert_fact)(kel_object) = assert_service();
  kel_object seq = intern_sequence(template_slots(tmpl), template_size(tmpl));
  kel_object fact = assert_fact(seq);
  a_free_sequence(seq);
  return fact;
}

void free_template(kel_object tmpl) {
  if (!is_template(tmpl)) a_error(DEFAULT_ERROR_SYMBOL, "The object is not a template.");
  // The size is read from the template itself to compute the units, so its count must not change
  // between make_template and this call.
  mem_free(tmpl, seq_units(template_size(tmpl)));
}

// ---------------------------------------------------------------- formatted facts

kel_object formatted_proposition(const char* format, MsgArgs args) {
  if (format == nullptr) return nullptr;
  kel_object elements[kMaxFormattedElements];
  int32_t n = 0;
  const MsgArg* next_arg = args.begin();
  // Consumes the arguments strictly in order and checks each one's kind before use. Running out of
  // arguments or meeting a wrong kind raises an error; arguments left over at the end are ignored.
  auto take = [&](bool ok_kind(const MsgArg&)) -> const MsgArg& {
    if (next_arg == args.end() || !ok_kind(*next_arg))
      a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: ASSERT_FORMATTED_FACT lacks an argument for the format %s.",
              {format});
    return *next_arg++;
  };
  auto store = [&](kel_object v) {
    // The elements live in a fixed array on the stack, so the bound is tested before each write.
    if (n == kMaxFormattedElements)
      a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: ASSERT_FORMATTED_FACT found more than %d elements in %s.",
              {kMaxFormattedElements, format});
    elements[n++] = v;
  };
  {
    // The inner block closes the stream before the elements are interned. Errors from take and
    // store leave through it as well and close it the same way.
    ScopedStream in(open_string_stream(format, "r"));
    for (;;) {
      int c = read_escaped_char(in.get());
      if (c < 0) break;
      if (std::isspace(c)) continue;
      if (c == '%') {
        int d = read_escaped_char(in.get());
        switch (d) {
          case 'a':
            store(take([](const MsgArg& a) { return a.kind == MsgArg::VALUE && a.value != nullptr; }).value);
            break;
          case 'b':
            // Any non-zero integer gives T and zero gives NIL, so the element is a symbol and not
            // a number.
            store(take([](const MsgArg& a) { return a.kind == MsgArg::INT || a.kind == MsgArg::LONG; }).integer != 0
                      ? T_SYMBOL
                      : NIL_SYMBOL);
            break;
          case 'd':
            // The argument may be a long; it is narrowed to 32 bits before being interned.
            store(intern_integer(static_cast<int32_t>(
                take([](const MsgArg& a) { return a.kind == MsgArg::INT || a.kind == MsgArg::LONG; }).integer)));
            break;
          case 'f':
            store(intern_float(take([](const MsgArg& a) { return a.kind == MsgArg::DOUBLE; }).real));
            break;
          case 's':
            store(a_kel_string(take([](const MsgArg& a) { return a.kind == MsgArg::TEXT && a.text != nullptr; }).text));
            break;
          case 'y':
            store(a_string_to_symbol(
                take([](const MsgArg& a) { return a.kind == MsgArg::TEXT && a.text != nullptr; }).text));
            break;
          default:
            // Not a directive: the "%" is dropped and the character read
            // again as part of the text.
            if (d >= 0) unread_stream_char(d, in.get());
            break;
        }
        continue;
      }
      // The character was read only to look for blanks and "%". It is put back so that read_token
      // sees the token from its first character.
      unread_stream_char(c, in.get());
      kel_object token = read_token(in.get(), 1);
      // The end of the input or a stop token ends the format quietly, and the elements gathered so
      // far form the result. A format without any yields an empty sequence.
      if (token == nullptr || token == STOP_TOKEN) break;
      store(token);
    }
  }
  return intern_sequence(elements, static_cast<uint32_t>(n));
}

kel_object assert_formatted_fact(const char* format, MsgArgs args) {
  if (format == nullptr) return NIL_SYMBOL;
  // Looked up first, so that a missing fact base is reported before any argument is converted or
  // any sequence interned.
  kel_object (*assert_fact)(kel_object) = assert_service();
  kel_object seq = formatted_proposition(format, args);
  kel_object fact = assert_fact(seq);
  a_free_sequence(seq);
  return fact;
}

// ---------------------------------------------------------------- built-ins

int32_t a_length(kel_object object) {
  if (object == nullptr) a_error(DEFAULT_ERROR_SYMBOL, "Improper value NULL passed to A_LENGTH.");
  Elements e;
  if (elements_of(object, &e)) return static_cast<int32_t>(e.count);
  if (is_text(object)) return static_cast<int32_t>(text_length(object));
  if (kel_type(object) == KT_IO_BUFFER) {
    // The data block: bytes initialised, bytes allocated, then the bytes.
    const auto* data = static_cast<const int32_t*>(object->u.p);
    // The length of a buffer is its allocated size, data[1], not the number of bytes initialised;
    // a buffer with no data block has length 0.
    return data != nullptr ? data[1] : 0;
  }
  a_error(TYPE_ERROR_SYMBOL, "Improper object %A passed to LENGTH$.", {object});
}

kel_object a_nth(kel_object object, int32_t index) {
  Elements e;
  if (elements_of(object, &e)) {
    // The test for index < 1 comes first, so the cast to unsigned sees only positive values. An
    // empty sequence rejects every index.
    if (index < 1 || static_cast<uint32_t>(index) > e.count)
      a_error(DEFAULT_ERROR_SYMBOL, "Improper index %ld passed to NTH$.", {static_cast<long>(index)});
    return e.items[index - 1];
  }
  if (is_text(object)) {
    if (index < 1 || static_cast<size_t>(index) > text_length(object))
      a_error(DEFAULT_ERROR_SYMBOL, "Improper index %ld passed to NTH$.", {static_cast<long>(index)});
    // The result is a new one-byte STRING even when the object is a SYMBOL: index 2 of "abc" gives
    // "b".
    return string_of_bytes(object->u.s + (index - 1), 1);
  }
  a_error(DEFAULT_ERROR_SYMBOL, "Improper object %A passed to NTH$.", {object});
}

kel_object a_create_sequence(const kel_object* values, int32_t count) {
  // No values, a negative count or a null array all give the empty sequence instead of an error.
  if (count <= 0 || values == nullptr) return intern_sequence(nullptr, 0);
  return intern_sequence(values, static_cast<uint32_t>(count));
}

int32_t a_position(kel_object element, kel_object object) {
  Elements e;
  if (elements_of(object, &e)) return find_element(e, element);
  if (is_text(object)) {
    // In text the element has to be text as well and is searched as a substring, whereas in a
    // sequence any value may be looked for.
    if (!is_text(element))
      a_error(TYPE_ERROR_SYMBOL, "Improper element type %A passed to POSITION$.", {element});
    return find_text(element, object);
  }
  a_error(DEFAULT_ERROR_SYMBOL, "Improper object %A passed to POSITION$.", {object});
}

bool a_member(kel_object element, kel_object object) {
  // The arguments are checked here although a_position has its own checks, so that a bad one is
  // reported under the name MEMBER$. The kinds listed must stay in step with those elements_of
  // accepts.
  bool sequence_like = object != nullptr && (kel_type(object) == KT_SEQUENCE || kel_type(object) == KT_TEMPLATE ||
                                             kel_type(object) == KT_FACT);
  if (element == nullptr || object == nullptr || !(sequence_like || is_text(object)) ||
      (is_text(object) && !is_text(element)))
    a_error(DEFAULT_ERROR_SYMBOL, "Improper object %A passed to MEMBER$.", {object});
  return a_position(element, object) != 0;
}

kel_object a_insert(kel_object value, kel_object seq, kel_object position, bool free_p) {
  if (value == nullptr) a_error(TYPE_ERROR_SYMBOL, "INSERT$ received an improper value argument.");
  if (!is_sequence(seq)) a_error(TYPE_ERROR_SYMBOL, "INSERT$ received the improper sequence argument %A.", {seq});
  if (!is_integer(position) && !is_symbol(position))
    a_error(TYPE_ERROR_SYMBOL, "INSERT$ received the improper position argument %A.", {position});
  uint32_t count = seq_count(seq);
  uint32_t k = 0;
  if (is_integer(position)) {
    // One past the last element is allowed and appends: for three elements the positions 1 to 4
    // give k = 0 to 3. The comparison is made in 64 bits so that count + 1 cannot overflow.
    int64_t p = position->u.i;
    if (p < 1 || p > static_cast<int64_t>(count) + 1)
      a_error(VALUE_ERROR_SYMBOL, "INSERT$ received the out-of-bounds position argument %A.", {position});
    k = static_cast<uint32_t>(p - 1);
  } else if (position == start_keyword()) {
    k = 0;
  } else if (position == end_keyword()) {
    k = count;
  } else {
    a_error(VALUE_ERROR_SYMBOL, "INSERT$ received the unknown position keyword %A.", {position});
  }
  // Tested before the conversion to int32_t; from here on count + 1 is at most kMaxTemplateSize.
  if (count >= static_cast<uint32_t>(kMaxTemplateSize)) a_error(DEFAULT_ERROR_SYMBOL, "Impossible size.");
  kel_object t = make_template(static_cast<int32_t>(count + 1));
  kel_object* slots = template_slots(t);
  const kel_object* e = seq_elements(seq);
  // Inserting x at position 2 of (a b c) has k = 1: slot 0 takes a, slot 1 takes x, and slots 2
  // and 3 take e[1] and e[2], giving (a x b c).
  for (uint32_t i = 0; i <= count; ++i) slots[i] = i < k ? e[i] : (i == k ? value : e[i - 1]);
  kel_object result = template_to_sequence(t);
  free_template(t);
  // Must follow the interning of the result: freeing seq also releases its nested sequences, which
  // the result shares. With free_p the caller gives up its reference to seq.
  if (free_p) a_free_sequence(seq);
  return result;
}

kel_object a_remove(kel_object value, kel_object seq, bool free_p) {
  if (value == nullptr) a_error(TYPE_ERROR_SYMBOL, "REMOVE$ received an improper value argument.");
  if (!is_sequence(seq)) a_error(TYPE_ERROR_SYMBOL, "REMOVE$ received the improper sequence argument %A.", {seq});
  Elements e{seq_elements(seq), seq_count(seq)};
  int32_t found = find_element(e, value);
  // Without a match the answer is NIL, not the unchanged sequence, and seq is not released even
  // when free_p is set. The caller then still holds its reference.
  if (found == 0) return NIL_SYMBOL;
  uint32_t at = static_cast<uint32_t>(found - 1);
  // A match proves that there is at least one element, so count - 1 cannot go below zero.
  kel_object t = make_template(static_cast<int32_t>(e.count - 1));
  kel_object* slots = template_slots(t);
  // Skips a single index, so later duplicates of the value stay: removing a from (a b a) gives (b
  // a).
  for (uint32_t i = 0, j = 0; i < e.count; ++i)
    if (i != at) slots[j++] = e.items[i];
  kel_object result = template_to_sequence(t);
  free_template(t);
  if (free_p) a_free_sequence(seq);
  return result;
}

kel_object a_subseq(kel_object object, kel_object position, int32_t length, bool free_p) {
  int64_t start = 0;
  // For :END the start stays 0 during the checks, which then just require the length to fit the
  // object. The real offset is computed once the length is known to be valid.
  bool from_end = false;
  if (is_integer(position) && position->u.i > 0) {
    start = static_cast<int64_t>(position->u.i) - 1;
  } else if (position != nullptr && position == start_keyword()) {
    start = 0;
  } else if (position != nullptr && position == end_keyword()) {
    from_end = true;
  } else {
    a_error(TYPE_ERROR_SYMBOL, "SUBSEQ$ received improper position argument %A.", {position});
  }
  if (object == nullptr) a_error(TYPE_ERROR_SYMBOL, "Improper object NULL passed to A_SUBSEQ.");
  Elements e;
  bool text = false;
  int64_t n = 0;
  if (is_text(object)) {
    text = true;
    n = static_cast<int64_t>(text_length(object));
  } else if (elements_of(object, &e)) {
    n = e.count;
  } else {
    a_error(TYPE_ERROR_SYMBOL, "Improper object %A passed to SUBSEQ$.", {object});
  }
  // The checks are made in 64 bits, so no length can carry the end past
  // the object.
  if (start > n - 1)
    a_error(VALUE_ERROR_SYMBOL, "SUBSEQ$ received position %ld which is too large for object %A.",
            {static_cast<long>(start + 1), object});
  // An empty object does not get this far, as the start check above fails for it with n = 0. A
  // length of zero is refused, so this function does not produce empty results.
  if (length <= 0)
    a_error(VALUE_ERROR_SYMBOL, "SUBSEQ$ received the improper length %ld on object %A.",
            {static_cast<long>(length), object});
  if (start + length > n)
    a_error(VALUE_ERROR_SYMBOL, "SUBSEQ$ received the length %ld which is larger than object %A.",
            {static_cast<long>(length), object});
  // In "abcde", :END with length 2 gives first = 3 and "de"; position 2 with length 3 gives first
  // = 1 and "bcd".
  int64_t first = from_end ? n - length : start;
  if (text) return string_of_bytes(object->u.s + first, static_cast<size_t>(length));
  kel_object result = intern_sequence(e.items + first, static_cast<uint32_t>(length));
  // Only a sequence is released: text has already returned above, and a template or fact stays
  // with its owner even when free_p is set. The result is interned first because it may share
  // nested sequences with the object.
  if (free_p && is_sequence(object)) a_free_sequence(object);
  return result;
}

bool a_equivalent_set_p(kel_object sequence1, kel_object sequence2) {
  // Anything but two sequences, templates and facts included, is simply not equivalent; no error
  // is raised.
  if (!is_sequence(sequence1) || !is_sequence(sequence2)) return false;
  LIST_CELL* a = nullptr;
  LIST_CELL* b = nullptr;
  // Putting both sides through insert_sorted takes the original order out of the comparison, so
  // the two lists can be walked in step and compared by identity.
  for (uint32_t i = 0; i < seq_count(sequence1); ++i) a = insert_sorted(a, seq_elements(sequence1)[i]);
  for (uint32_t i = 0; i < seq_count(sequence2); ++i) b = insert_sorted(b, seq_elements(sequence2)[i]);
  const LIST_CELL* x = a;
  const LIST_CELL* y = b;
  while (x != nullptr && y != nullptr && x->value == y->value) {
    x = x->next;
    y = y->next;
  }
  // Both lists must run out together; a cell left on either side means that one has an element the
  // other lacks.
  bool same = x == nullptr && y == nullptr;
  free_list_cells(a);
  free_list_cells(b);
  return same;
}

void a_free_sequence(kel_object sequence) {
  if (sequence == nullptr) {
    // Bad arguments cause a warning and a return, not an error, unlike a damaged reference count
    // further down.
    a_warning("A_FREE_SEQUENCE expects a sequence as argument, not NULL.");
    return;
  }
  if (!is_sequence(sequence)) {
    a_warning("FREE$ expects a sequence as argument, not %A.", {sequence});
    return;
  }
  // Released sequences whose elements are still to be released: a work
  // list, so that deeply nested sequences need no deep recursion.
  // (The list takes heap memory only once a nested sequence is met.)
  std::vector<kel_object> pending;
  auto release = [&pending](kel_object s) {
    // Permanent sequences are not counted at all, so freeing one has no effect, and its nested
    // sequences are left alone too.
    if (kel_permanent(s)) return;
    if (s->aux == 0)
      a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: A_FREE_SEQUENCE tried to free an invalid sequence.");
    // aux is the reference count. With 2 this call leaves 1 and the sequence stays interned; going
    // from 1 to 0 continues with its destruction.
    if (--s->aux > 0) return;
    // Unlinked before the memory is freed, so that a later interning cannot find a dead block.
    if (!unlink_interned_sequence(s))
      a_error(DEFAULT_ERROR_SYMBOL, "Internal Error: A_FREE_SEQUENCE failed to find sequence.");
    uint32_t count = seq_count(s);
    const kel_object* e = seq_elements(s);
    // Pushed from last to first because the list is taken from its back, so nested sequences are
    // released in element order. They are collected before mem_free, after which the elements may
    // no longer be read.
    for (uint32_t i = count; i-- > 0;)
      if (is_sequence(e[i])) pending.push_back(e[i]);
    mem_free(s, seq_units(count));
  };
  release(sequence);
  while (!pending.empty()) {
    kel_object s = pending.back();
    pending.pop_back();
    release(s);
  }
}

// ---------------------------------------------------------------- IN$ and COLLECT

kel_object init_seq_it(kel_object sequence) {
  if (!is_sequence(sequence)) a_error(DEFAULT_ERROR_SYMBOL, "Inappropriate argument for the iterator IN$.");
  auto* state = static_cast<SEQ_ITERATION*>(mem_alloc(units_of<SEQ_ITERATION>()));
  state->index = 0;
  // Just the pointer is stored and aux is not raised, so the sequence has to stay alive until the
  // loop has ended.
  state->sequence = sequence;
  return wrap_state(state);
}

kel_object inc_seq_it(kel_object state) {
  if (!is_state(state)) return END_ITERATION_SYMBOL;
  auto* s = static_cast<SEQ_ITERATION*>(state->u.p);
  // At the end the index no longer moves, so further calls keep returning the end symbol. A state
  // that is not valid ends the loop in the same way.
  if (!is_sequence(s->sequence) || s->index >= seq_count(s->sequence)) return END_ITERATION_SYMBOL;
  return seq_elements(s->sequence)[s->index++];
}

void stop_seq_it(kel_object state) {
  if (!is_state(state)) return;
  // The block is freed while the handle still holds its address; only then is the handle removed.
  // Calling this with something that is no state does nothing.
  mem_free(state->u.p, units_of<SEQ_ITERATION>());
  remove_external_pointer(state);
}

kel_object init_collect() {
  auto* state = static_cast<COLLECT_STATE*>(mem_alloc(units_of<COLLECT_STATE>()));
  state->first = nullptr;
  state->last = nullptr;
  // Registered after both fields are set, since mark_collected_values follows first as soon as a
  // collection runs.
  gc_add_holder(state, mark_collected_values);
  return wrap_state(state);
}

void incr_collect(kel_object state, kel_object value) {
  // A null value is dropped silently, so the finished sequence contains no null.
  if (!is_state(state) || value == nullptr) return;
  auto* s = static_cast<COLLECT_STATE*>(state->u.p);
  LIST_CELL* cell = make_list_cell(value, nullptr);
  if (s->first == nullptr)
    s->first = cell;
  else
    s->last->next = cell;
  s->last = cell;
}

kel_object stop_collect(kel_object state) {
  if (!is_state(state)) return NIL_SYMBOL;
  auto* s = static_cast<COLLECT_STATE*>(state->u.p);
  // The values are interned while the state is still a registered holder, and the cells are freed
  // afterwards. The holder has to be removed before the state block is freed, or a later
  // collection would read it.
  kel_object result = intern_sequence_from_list(s->first);
  free_list_cells(s->first);
  gc_remove_holder(s);
  mem_free(s, units_of<COLLECT_STATE>());
  remove_external_pointer(state);
  return result;
}

// ---------------------------------------------------------------- host adapters

HostCell host_a_length(const HostCell* args, int32_t count) {
  // An absent argument arrives as null, which a_length rejects with its own message.
  return cell_of_int(a_length(value_arg(args, count, 0)));
}

HostCell host_a_nth(const HostCell* args, int32_t count) {
  // A missing index becomes 0, which lies below the first position and so raises the index error.
  return cell_of_value(a_nth(value_arg(args, count, 0), int_arg(args, count, 1, 0)));
}

HostCell host_a_create_sequence(const HostCell* args, int32_t count) {
  bool from_kel = dual_call_flag != 0;
  // The flag is read and cleared at once, so it applies to this call alone and cannot affect a
  // later one that comes from the host.
  dual_call_flag = 0;
  int32_t n = count;
  if (!from_kel) {
    // A host caller ends its values with a null.
    n = 0;
    while (n < count && args[n] != 0) ++n;
  }
  HostValues values(args, n);
  // A call from KEL uses all count values, while a host call uses those before the first zero
  // cell: of the cells x, y, 0, z only x and y are taken.
  return cell_of_value(a_create_sequence(values.data(), n));
}

HostCell host_a_member(const HostCell* args, int32_t count) {
  return cell_of_bool(a_member(value_arg(args, count, 0), value_arg(args, count, 1)));
}

HostCell host_a_position(const HostCell* args, int32_t count) {
  return cell_of_int(a_position(value_arg(args, count, 0), value_arg(args, count, 1)));
}

HostCell host_a_insert(const HostCell* args, int32_t count) {
  // Without a position the value goes to the front, and without a fourth argument seq is kept.
  return cell_of_value(a_insert(value_arg(args, count, 0), value_arg(args, count, 1),
                                value_arg(args, count, 2, KW_START), bool_arg(args, count, 3)));
}

HostCell host_a_remove(const HostCell* args, int32_t count) {
  return cell_of_value(a_remove(value_arg(args, count, 0), value_arg(args, count, 1), bool_arg(args, count, 2)));
}

HostCell host_a_subseq(const HostCell* args, int32_t count) {
  // The length defaults to 1. The position has no default: a missing one arrives as null and is
  // rejected as an improper position.
  return cell_of_value(a_subseq(value_arg(args, count, 0), value_arg(args, count, 1), int_arg(args, count, 2, 1),
                                bool_arg(args, count, 3)));
}

HostCell host_a_equivalent_set_p(const HostCell* args, int32_t count) {
  return cell_of_bool(a_equivalent_set_p(value_arg(args, count, 0), value_arg(args, count, 1)));
}

HostCell host_a_free_sequence(const HostCell* args, int32_t count) {
  a_free_sequence(value_arg(args, count, 0));
  // The function behind has no result, so the cell returned is a plain 0 and carries no value.
  return 0;
}

HostCell host_init_seq_it(const HostCell* args, int32_t count) {
  return cell_of_value(init_seq_it(value_arg(args, count, 0)));
}

HostCell host_inc_seq_it(const HostCell* args, int32_t count) {
  return cell_of_value(inc_seq_it(value_arg(args, count, 0)));
}

HostCell host_stop_seq_it(const HostCell* args, int32_t count) {
  stop_seq_it(value_arg(args, count, 0));
  return 0;
}

// Takes no arguments. The handle returned must be passed to each collecting step and finally to
// the stop call, which frees the state and yields the sequence.
HostCell host_init_collect(const HostCell*, int32_t) { return cell_of_value(init_collect()); }

HostCell host_incr_collect(const HostCell* args, int32_t count) {
  incr_collect(value_arg(args, count, 0), value_arg(args, count, 1));
  return 0;
}

HostCell host_stop_collect(const HostCell* args, int32_t count) {
  return cell_of_value(stop_collect(value_arg(args, count, 0)));
}
