// Sequences and templates: the sequence built-ins at their edges, reference
// counts and FREE$, the IN$ and COLLECT iterators, templates and the
// formatted proposition.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "core/evalglob.h"
#include "core/seq.h"
#include "tests/core/builtins_fixture.h"

namespace {

using builtin_tests::BuiltinTest;
using builtin_tests::capture;
using builtin_tests::error_of;
using builtin_tests::Outcome;

// Sequences, strings and symbols are interned, so equal contents are the same object and EXPECT_EQ
// on two pointers compares the values.
class SequenceTest : public BuiltinTest {
 protected:
  void SetUp() override {
    BuiltinTest::SetUp();
    A = Y("A");
    B = Y("B");
    C = Y("C");
    X = Y("X");
  }
  kel_object A, B, C, X;
};

TEST_F(SequenceTest, LengthAndNthAtEveryPosition) {
  kel_object abc = Q({A, B, C});
  // Lists, strings and symbols share one length and one numbering, which starts at 1.
  EXPECT_EQ(a_length(abc), 3);
  EXPECT_EQ(a_length(S("hello")), 5);
  EXPECT_EQ(a_length(Y("HELLO")), 5);
  EXPECT_EQ(a_length(EMPTY_SEQUENCE), 0);
  EXPECT_EQ(a_nth(abc, 1), A);
  EXPECT_EQ(a_nth(abc, 3), C);
  EXPECT_EQ(a_nth(S("abc"), 2), S("b"));
  EXPECT_EQ(a_nth(Y("ABC"), 2), S("B"));  // a STRING, never a SYMBOL

  // For three elements the valid indices are 1 to 3, so 0 and 4 are the nearest misses on either
  // side. The extremes would expose index arithmetic that wraps.
  const int32_t bad[] = {0, 4, -1, INT_MIN, INT_MAX};
  for (int32_t i : bad) {
    EXPECT_EQ(error_of([&] { a_nth(abc, i); }), "Improper index " + std::to_string(i) + " passed to NTH$.") << i;
    EXPECT_EQ(error_of([&] { a_nth(S("abc"), i); }), "Improper index " + std::to_string(i) + " passed to NTH$.");
  }
  // An empty text has no first character, so even index 1 is refused.
  EXPECT_EQ(error_of([&] { a_nth(S(""), 1); }), "Improper index 1 passed to NTH$.");
  EXPECT_EQ(error_of([&] { a_nth(I(5), 1); }), "Improper object 5 passed to NTH$.");
  EXPECT_EQ(error_of([&] { a_length(I(5)); }), "Improper object 5 passed to LENGTH$.");
  // A null pointer is reported under the host name A_LENGTH, while a wrong KEL object is reported
  // under the KEL name LENGTH$.
  EXPECT_EQ(error_of([&] { a_length(nullptr); }), "Improper value NULL passed to A_LENGTH.");
}

TEST_F(SequenceTest, PositionAndMember) {
  // The first match counts: B stands at 2 and 3 and the answer is 2. Zero means absent, which
  // cannot clash with a position because positions start at 1.
  EXPECT_EQ(a_position(B, Q({A, B, B})), 2);
  EXPECT_EQ(a_position(X, Q({A, B, B})), 0);
  // In a text the element is itself a text and is searched as a run of characters: "bc" begins at
  // character 2 of "abc".
  EXPECT_EQ(a_position(S("bc"), S("abc")), 2);
  EXPECT_EQ(a_position(Y("C"), Y("ABC")), 3);
  // An empty text is treated as not found, rather than as found at position 1.
  EXPECT_EQ(a_position(S(""), S("abc")), 0);
  EXPECT_EQ(a_position(S("abcd"), S("abc")), 0);
  EXPECT_EQ(a_position(S("cd"), S("abc")), 0);  // never reads past the end
  EXPECT_EQ(a_position(S("abc"), S("abc")), 1);
  EXPECT_TRUE(a_member(S("c"), S("abc")));
  EXPECT_FALSE(a_member(X, Q({A, B})));
  EXPECT_EQ(error_of([&] { a_position(I(1), S("abc")); }), "Improper element type 1 passed to POSITION$.");
  EXPECT_EQ(error_of([&] { a_position(A, I(1)); }), "Improper object 1 passed to POSITION$.");
  // MEMBER$ blames the container for this mismatch, while POSITION$ above blames the element for
  // the same pair of arguments.
  EXPECT_EQ(error_of([&] { a_member(I(1), S("abc")); }), "Improper object \"abc\" passed to MEMBER$.");
  EXPECT_EQ(error_of([&] { a_member(A, I(2)); }), "Improper object 2 passed to MEMBER$.");
}

TEST_F(SequenceTest, InsertPositions) {
  kel_object ab = Q({A, B});
  // The position is where the new element will stand, so length + 1 is valid and appends: with two
  // elements, 3 gives (A B X) and 4 is already out of bounds.
  EXPECT_EQ(a_insert(X, ab, I(3), false), Q({A, B, X}));
  EXPECT_EQ(a_insert(X, ab, I(1), false), Q({X, A, B}));
  EXPECT_EQ(a_insert(X, ab, KW_START, false), Q({X, A, B}));
  EXPECT_EQ(a_insert(X, ab, KW_END, false), Q({A, B, X}));
  EXPECT_EQ(a_insert(X, EMPTY_SEQUENCE, KW_END, false), Q({X}));
  const int32_t out[] = {0, 4, -1, INT_MAX, INT_MIN};
  for (int32_t p : out)
    EXPECT_EQ(error_of([&] { a_insert(X, ab, I(p), false); }),
              "INSERT$ received the out-of-bounds position argument " + std::to_string(p) + ".");
  EXPECT_EQ(error_of([&] { a_insert(X, ab, Y("MIDDLE"), false); }),
            "INSERT$ received the unknown position keyword MIDDLE.");
  // The name ":start" in lower case is a different symbol from the keyword, so it is unknown here.
  EXPECT_EQ(error_of([&] { a_insert(X, ab, Y(":start"), false); }),
            "INSERT$ received the unknown position keyword :start.");  // exact case only
  EXPECT_EQ(error_of([&] { a_insert(X, ab, S("x"), false); }),
            "INSERT$ received the improper position argument \"x\".");
  EXPECT_EQ(error_of([&] { a_insert(X, A, I(1), false); }), "INSERT$ received the improper sequence argument A.");
  EXPECT_EQ(error_of([&] { a_insert(nullptr, ab, I(1), false); }), "INSERT$ received an improper value argument.");
}

TEST_F(SequenceTest, RemoveAndFreeP) {
  // With this flag set, new sequences carry a reference count in aux. With it at 0 they are
  // permanent, as the FREE$ test shows, and no count could be observed.
  temporary_objects = 1;
  kel_object abc = Q({A, B, C});
  EXPECT_EQ(a_remove(B, abc, false), Q({A, C}));
  // Removing the only element gives the empty sequence, which stays distinct from the NIL that
  // reports an absent element.
  EXPECT_EQ(a_remove(A, Q({A}), false), EMPTY_SEQUENCE);
  // Absent: NIL, and the input is kept even with FREE-P.
  uint32_t refs = abc->aux;
  EXPECT_EQ(a_remove(X, abc, true), NIL_SYMBOL);
  EXPECT_EQ(abc->aux, refs);
  // Present with FREE-P: the input's reference goes back.
  kel_object held = Q({A, B, C});
  // Building the same contents again returns the same object with one more reference. The release
  // below then lowers the count without freeing the object, so aux can still be read.
  ASSERT_EQ(held, abc);
  // The count is read again because the second Q raised it; the earlier value would be one too
  // low.
  refs = abc->aux;
  a_remove(C, abc, true);
  EXPECT_EQ(abc->aux, refs - 1);
  EXPECT_EQ(error_of([&] { a_remove(A, S("abc"), false); }), "REMOVE$ received the improper sequence argument \"abc\".");
}

TEST_F(SequenceTest, SubseqEdges) {
  // With END the length is counted back from the last element: 5 - 3 + 1 = 3, so the part starts
  // at the first "l".
  EXPECT_EQ(a_subseq(S("hello"), KW_END, 3, false), S("llo"));
  // A part of a symbol's name comes back as a string, just as NTH$ on a symbol does.
  EXPECT_EQ(a_subseq(Y("HELLO"), I(2), 3, false), S("ELL"));
  EXPECT_EQ(a_subseq(S("hello"), KW_START, 5, false), S("hello"));
  EXPECT_EQ(a_subseq(Q({A, B, C}), I(2), 2, false), Q({B, C}));
  EXPECT_EQ(a_subseq(Q({A, B, C}), KW_END, 1, false), Q({C}));

  // Each row holds one failing call and its complete message, so the table also fixes which check
  // answers first when several could.
  struct Case {
    kel_object object;
    kel_object position;
    int32_t length;
    std::string error;
  };
  // A start beyond the object is reported as a position error and an end beyond it as a length
  // error. For "abc", position 4 fails on its own, while position 2 with length 3 would end at 2 +
  // 3 - 1 = 4 and fails on the length.
  const Case cases[] = {
      {EMPTY_SEQUENCE, KW_START, 1, "SUBSEQ$ received position 1 which is too large for object ()."},
      {EMPTY_SEQUENCE, KW_END, 1, "SUBSEQ$ received position 1 which is too large for object ()."},
      {S("abc"), I(4), 1, "SUBSEQ$ received position 4 which is too large for object \"abc\"."},
      {S("abc"), I(INT_MAX), 1, "SUBSEQ$ received position 2147483647 which is too large for object \"abc\"."},
      {S("abc"), I(0), 1, "SUBSEQ$ received improper position argument 0."},
      {S("abc"), I(-5), 1, "SUBSEQ$ received improper position argument -5."},
      {S("abc"), Y("MIDDLE"), 1, "SUBSEQ$ received improper position argument MIDDLE."},
      {S("abc"), I(1), 0, "SUBSEQ$ received the improper length 0 on object \"abc\"."},
      {S("abc"), I(1), INT_MIN, "SUBSEQ$ received the improper length -2147483648 on object \"abc\"."},
      {S("abc"), I(2), 3, "SUBSEQ$ received the length 3 which is larger than object \"abc\"."},
      // The end is checked without overflow: the sum would wrap negative.
      {S("abc"), I(2), INT_MAX, "SUBSEQ$ received the length 2147483647 which is larger than object \"abc\"."},
      {S("abc"), KW_END, 4, "SUBSEQ$ received the length 4 which is larger than object \"abc\"."},
      {Q({A}), KW_END, INT_MAX, "SUBSEQ$ received the length 2147483647 which is larger than object (A)."},
      {I(7), I(1), 1, "Improper object 7 passed to SUBSEQ$."},
      {nullptr, I(1), 1, "Improper object NULL passed to A_SUBSEQ."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of([&] { a_subseq(c.object, c.position, c.length, false); }), c.error) << c.error;
}

TEST_F(SequenceTest, EquivalentSets) {
  // Order and repetition do not matter: (A A B) and (B A) hold the same two members.
  EXPECT_TRUE(a_equivalent_set_p(Q({A, A, B}), Q({B, A})));
  EXPECT_TRUE(a_equivalent_set_p(EMPTY_SEQUENCE, EMPTY_SEQUENCE));
  EXPECT_FALSE(a_equivalent_set_p(Q({A, B}), Q({A, B, C})));
  EXPECT_FALSE(a_equivalent_set_p(Q({A, C}), Q({A, B})));
  // Arguments that are not sequences, null included, give false instead of an error.
  EXPECT_FALSE(a_equivalent_set_p(Q({A}), A));
  EXPECT_FALSE(a_equivalent_set_p(nullptr, Q({A})));
}

TEST_F(SequenceTest, CreateFromKelAndFromHost) {
  EXPECT_EQ(a_create_sequence(nullptr, 0), EMPTY_SEQUENCE);
  // The zero in the third cell is a null value in the middle of the array, so a reader that
  // honours the null never reaches C.
  HostCell cells[] = {cell_of_value(A), cell_of_value(B), 0, cell_of_value(C)};
  dual_call_flag = 1;  // a call from KEL: the count says how many
  kel_object all = value_of_cell(host_a_create_sequence(cells, 2));
  EXPECT_EQ(all, Q({A, B}));
  // The call itself clears the flag, so the next calls here count as host calls without any reset
  // in the test.
  EXPECT_EQ(dual_call_flag, 0);
  // A host call: the values end at the first null.
  EXPECT_EQ(value_of_cell(host_a_create_sequence(cells, 4)), Q({A, B}));
  // A count of 0 gives the empty sequence even though the first cell holds a value.
  EXPECT_EQ(value_of_cell(host_a_create_sequence(cells, 0)), EMPTY_SEQUENCE);
}

TEST_F(SequenceTest, FreeGivesBackReferencesAndNestedSequences) {
  temporary_objects = 1;
  kel_object inner = Q({A, B});
  kel_object outer = Q({inner, C});
  // The hashes are saved now because the objects must not be read once they have been freed;
  // interned() needs the bucket to look for the address.
  uint16_t inner_bucket = inner->hash, outer_bucket = outer->hash;
  EXPECT_EQ(inner->aux, 2u);  // its own and the outer one's
  // This finds the existing outer sequence and adds a reference to it, so outer goes to 2.
  kel_object again = Q({inner, C});
  ASSERT_EQ(again, outer);
  EXPECT_EQ(outer->aux, 2u);
  // The count of inner drops from 2 to 1, and what remains is the reference held by outer.
  a_free_sequence(inner);  // the test's own reference
  a_free_sequence(outer);
  EXPECT_TRUE(interned(outer, outer_bucket));  // held twice: only the second release frees it
  a_free_sequence(outer);
  EXPECT_FALSE(interned(outer, outer_bucket));
  EXPECT_FALSE(interned(inner, inner_bucket));  // released with it

  temporary_objects = 0;
  kel_object fixed = Q({X, X});
  ASSERT_TRUE(kel_permanent(fixed));
  // Releasing a permanent sequence has no effect, however often it is done: it is still interned
  // after two calls.
  a_free_sequence(fixed);
  a_free_sequence(fixed);
  EXPECT_TRUE(interned(fixed, fixed->hash));

  EXPECT_NE(capture([&] { a_free_sequence(A); }).output.find("FREE$ expects a sequence as argument, not A."),
            std::string::npos);
  // As with the other built-ins, null is reported under the host name and a wrong object under the
  // KEL name.
  EXPECT_NE(capture([&] { a_free_sequence(nullptr); }).output.find("A_FREE_SEQUENCE expects a sequence as argument, not NULL."),
            std::string::npos);
}

TEST_F(SequenceTest, FreeOfADeeplyNestedSequence) {
  temporary_objects = 1;
  kel_object s = Q({A});
  // Each round wraps the last sequence in a new one, giving 20000 levels. A release that called
  // itself once per level would need as many nested host calls.
  for (int i = 0; i < 20000; ++i) {
    kel_object next = Q({s});
    a_free_sequence(s);  // the outer one holds the only reference
    s = next;
  }
  // Saved before the release for the same reason as above: the object cannot be asked for its hash
  // afterwards.
  uint16_t bucket = s->hash;
  a_free_sequence(s);
  EXPECT_FALSE(interned(s, bucket));
  EXPECT_EQ(Q({A})->aux, 1u);  // made anew: the old one went with the chain
}

TEST_F(SequenceTest, InIteratorAndCollector) {
  kel_object ab = Q({A, B});
  kel_object it = init_seq_it(ab);
  EXPECT_TRUE(kel_permanent(it));
  EXPECT_EQ(inc_seq_it(it), A);
  EXPECT_EQ(inc_seq_it(it), B);
  EXPECT_EQ(inc_seq_it(it), END_ITERATION_SYMBOL);
  // An exhausted iterator stays exhausted, so asking again is harmless and gives the same end
  // mark.
  EXPECT_EQ(inc_seq_it(it), END_ITERATION_SYMBOL);
  // The address is taken before the stop, which removes the registration of the pointer; the
  // lookup after it must find nothing.
  void* address = it->u.p;
  stop_seq_it(it);
  EXPECT_EQ(lookup_external_pointer(address), nullptr);
  // Something that is no iterator behaves like one already at its end, so a loop over it stops at
  // once without an error.
  EXPECT_EQ(inc_seq_it(A), END_ITERATION_SYMBOL);
  EXPECT_EQ(inc_seq_it(nullptr), END_ITERATION_SYMBOL);
  stop_seq_it(A);  // ignored
  EXPECT_EQ(error_of([&] { init_seq_it(S("ab")); }), "Inappropriate argument for the iterator IN$.");

  kel_object c = init_collect();
  // A collector that received nothing gives the empty sequence, while the NIL further down marks
  // an object that is no collector.
  EXPECT_EQ(stop_collect(c), EMPTY_SEQUENCE);
  c = init_collect();
  incr_collect(c, C);
  incr_collect(c, A);
  incr_collect(c, C);
  incr_collect(A, B);  // ignored
  // The collector keeps the order of arrival and the duplicates.
  EXPECT_EQ(stop_collect(c), Q({C, A, C}));
  EXPECT_EQ(stop_collect(A), NIL_SYMBOL);
}

TEST_F(SequenceTest, Templates) {
  kel_object t = make_template(3);
  EXPECT_EQ(kel_type(t), KT_TEMPLATE);
  // A template is not reference counted and its aux stays 0; it is given back with free_template.
  EXPECT_EQ(t->aux, 0u);
  EXPECT_EQ(a_length(t), 3);
  // Slots that were never set read as NIL.
  EXPECT_EQ(template_to_sequence(t), Q({NIL_SYMBOL, NIL_SYMBOL, NIL_SYMBOL}));
  template_set(t, 1, A);
  template_set(t, 3, C);
  // 0x10002 & 0xFFFF is 2, so this sets the second slot.
  template_set(t, 0x10002, B);  // only the low 16 bits count
  EXPECT_EQ(template_to_sequence(t), Q({A, B, C}));
  EXPECT_EQ(a_nth(t, 2), B);
  EXPECT_EQ(a_position(C, t), 3);
  EXPECT_EQ(a_subseq(t, I(2), 2, true), Q({B, C}));  // FREE-P does nothing to a template
  // After the cut to 16 bits, 0x10000 becomes 0 and -1 becomes 65535; both lie outside 1 to 3,
  // like 0 and 4.
  for (int32_t i : {0, 4, -1, 0x10000})
    EXPECT_NE(error_of([&] { template_set(t, i, A); }), "") << i;
  free_template(t);
  EXPECT_EQ(template_to_sequence(make_template(0)), EMPTY_SEQUENCE);
  EXPECT_EQ(error_of([] { make_template(-1); }), "Impossible size.");
  EXPECT_EQ(error_of([] { make_template(kMaxTemplateSize + 1); }), "Impossible size.");
  EXPECT_EQ(error_of([&] { template_set(A, 1, A); }), "The object is not a template.");
  EXPECT_EQ(error_of([&] { free_template(nullptr); }), "The object is not a template.");
  Outcome o = capture([&] { template_to_sequence(Q({A})); });
  EXPECT_NE(o.output.find(";;; ERROR: The object is not a template.\n"), std::string::npos);
}

TEST_F(SequenceTest, FormattedProposition) {
  // Bare words become symbols and each directive takes the next argument in order.
  kel_object p = formatted_proposition("ERROR %d %a %a", {5, A, B});
  EXPECT_EQ(p, Q({Y("ERROR"), I(5), A, B}));
  // Bare words are put in upper case, while %y keeps the text as given, blank included. %b turns 1
  // into T and 0 into NIL, and blanks at either end are ignored.
  p = formatted_proposition("  point %f %b %b %s %y  ", {2.5, 1, 0, "text", "Mixed Case"});
  EXPECT_EQ(p, Q({Y("POINT"), F(2.5), T_SYMBOL, NIL_SYMBOL, S("text"), Y("Mixed Case")}));
  p = formatted_proposition("\"a b\" 12 x %q", {});
  EXPECT_EQ(p, Q({S("a b"), I(12), Y("X"), Y("Q")}));  // "%q" is no directive: the "%" is dropped
  EXPECT_EQ(formatted_proposition("", {}), EMPTY_SEQUENCE);
  // Null in gives null out, whereas an empty format is a valid proposition without elements.
  EXPECT_EQ(formatted_proposition(nullptr, {}), nullptr);
  // The format asks for two integers and gets one; the call below passes an integer where %s wants
  // a text. Both are errors.
  EXPECT_NE(error_of([] { formatted_proposition("x %d %d", {1}); }), "");
  EXPECT_NE(error_of([] { formatted_proposition("%s", {5}); }), "");
  std::string many;
  for (int i = 0; i < kMaxFormattedElements + 1; ++i) many += "a ";
  EXPECT_NE(error_of([&] { formatted_proposition(many.c_str(), {}); }), "");
  // Dropping the last two characters removes one "a ", so the same text goes from one element too
  // many to exactly the limit.
  many.resize(many.size() - 2);
  EXPECT_EQ(a_length(formatted_proposition(many.c_str(), {})), kMaxFormattedElements);
}

TEST_F(SequenceTest, AFactStandsForItsProposition) {
  // A stand-in fact: a FACT cell whose proposition the hook gives.
  static kel_object proposition;
  proposition = Q({A, B, C});
  KelObject fact{};
  fact.header = KT_FACT;
  // The hook is a plain function pointer, so the lambda cannot capture anything; that is why the
  // proposition is a static variable.
  sequence_fact_hooks.fact_proposition = [](kel_object) { return proposition; };
  EXPECT_EQ(a_length(&fact), 3);
  EXPECT_EQ(a_nth(&fact, 2), B);
  EXPECT_TRUE(a_member(C, &fact));
  EXPECT_EQ(a_subseq(&fact, KW_END, 2, false), Q({B, C}));
  sequence_fact_hooks.fact_proposition = nullptr;
  // Without the hook the proposition of a fact cannot be reached, and the same call is an error.
  EXPECT_NE(error_of([&] { a_length(&fact); }), "");
}

}  // namespace

namespace {

// A stand-in fact base: the fact takes a reference of its proposition.
kel_object asserted_proposition = nullptr;
KelObject stand_in_fact{};
// Counting its own reference here lets the test see whether the caller gave back the one it held
// while building the proposition.
kel_object stand_in_assert(kel_object proposition) {
  asserted_proposition = proposition;
  if (!kel_permanent(proposition)) ++proposition->aux;
  stand_in_fact.header = KT_FACT;
  return &stand_in_fact;
}

TEST_F(SequenceTest, TheAssertedFactHoldsTheOnlyReference) {
  sequence_fact_hooks.assert_fact = stand_in_assert;
  temporary_objects = 1;
  EXPECT_EQ(assert_formatted_fact("ERROR %d %a %a", {3, A, B}), &stand_in_fact);
  EXPECT_EQ(asserted_proposition, Q({Y("ERROR"), I(3), A, B}));
  // After the assertion the fact's reference is the only one left; the Q in the comparison just
  // above found the same object and made it 2.
  EXPECT_EQ(asserted_proposition->aux, 2u);  // the fact's and the test's own Q
  kel_object t = make_template(2);
  template_set(t, 1, C);
  template_set(t, 2, X);
  EXPECT_EQ(template_to_fact(t), &stand_in_fact);
  // No Q is used for this proposition, so the count is the fact's reference alone.
  EXPECT_EQ(asserted_proposition->aux, 1u);
  free_template(t);
  EXPECT_EQ(assert_formatted_fact(nullptr), NIL_SYMBOL);
  sequence_fact_hooks.assert_fact = nullptr;
}

}  // namespace
