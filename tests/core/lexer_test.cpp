// The reader: raw tokens, whole forms, reader conditionals, the token
// cursor and the printed form of a token buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <cstdio>
#include <string>
#include <vector>

#include "core/ex.h"
#include "core/funs.h"
#include "core/io.h"
#include "core/kelobj.h"
#include "core/lexer.h"
#include "core/mem.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "tests/core/engine_fixture.h"

namespace {
using engine_tests::capture;
using engine_tests::Outcome;

// Turns one token into text so a whole read can be compared as one string. The prefixes keep apart
// kinds that would look alike: the symbol X gives "y:X", the string "s:X" and the variable "?X".
std::string describe(kel_object t) {
  if (t == nullptr) return "<null>";
  switch (kel_type(t)) {
    case KT_INTEGER: return "i:" + std::to_string(t->u.i);
    case KT_FLOAT: {
      char buf[64];
      // %g drops trailing zeros and a bare point, so the input 1. is expected as f:1 and 1.5e3 as
      // f:1500.
      std::snprintf(buf, sizeof buf, "f:%g", *t->u.f);
      return buf;
    }
    case KT_SYMBOL: return std::string("y:") + t->u.text;
    case KT_STRING: return std::string("s:") + t->u.text;
    // A variable cell has no text of its own. Its u.p points to the symbol that names it, hence
    // the second step to reach the name; segment variables work the same way.
    case KT_BVAR: return std::string("?") + static_cast<kel_object>(t->u.p)->u.text;
    case KT_BVARS: return std::string("$?") + static_cast<kel_object>(t->u.p)->u.text;
    // Punctuation such as ( or #' carries its own spelling, which is shown without a prefix.
    case KT_INTERNAL: return t->u.text;
    case KT_FCALL: return std::string("#'") + fcall_name_text(as_fcall(t));
    default: return "<type " + std::to_string(kel_type(t)) + ">";
  }
}

class ReaderTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine_tests::start_language();
  }
  void TearDown() override {
    // Front to back is the order that matters here: reader() puts its stream at the head of the
    // list, while input() appends.
    for (STREAM* s : streams_) close_stream(s);
    streams_.clear();
    EngineTest::TearDown();
  }

  STREAM* input(const std::string& text) {
    texts_.push_back(text);
    STREAM* s = open_string_stream(texts_.back().c_str(), "r");
    streams_.push_back(s);
    return s;
  }
  // Builds on input(), so both the source and the reader over it land in streams_ and tests need
  // not close either.
  STREAM* reader(const std::string& text) {
    STREAM* rs = make_reader_stream(input(text));
    streams_.insert(streams_.begin(), rs);  // closed before its source
    return rs;
  }

  // Every raw token of the text, blank-separated, up to #STOP#.
  std::string tokens(const std::string& text, int report = 1) {
    STREAM* s = input(text);
    std::string out;
    // The bound ends the loop even if #STOP# never comes, so a broken reader fails the comparison
    // instead of hanging the run.
    for (int i = 0; i < 1000; ++i) {
      kel_object t = read_token(s, report);
      if (t == STOP_TOKEN) break;
      if (!out.empty()) out += ' ';
      out += describe(t);
    }
    return out;
  }

  // The stored tokens of the next form, #STOP# not shown.
  static std::string form(STREAM* rs) {
    read_expression(rs);
    TOKEN_BUFFER* tb = reader_token_buffer(rs);
    std::string out;
    for (int32_t i = 0; tb->tokens[i] != STOP_TOKEN; ++i) {
      if (!out.empty()) out += ' ';
      out += describe(tb->tokens[i]);
    }
    return out;
  }

  std::vector<std::string> texts_;
  std::vector<STREAM*> streams_;
};

// One input with its expected text, used for raw tokens as well as for whole forms, where the
// expected text also has a | after each form.
struct TokenCase {
  const char* text;
  const char* tokens;
};

TEST_F(ReaderTest, RawTokens) {
  // A token is a number only if all of it reads as one, so 12abc is a symbol. An exponent needs
  // digits on both sides of the point and digits of its own: 1.5e3 is a float, but 1e5, 1.e5 and
  // 1.5e are symbols. Integers beyond 32 bits stop at the nearest limit instead of wrapping:
  // 9999999999 becomes 2147483647. A quote before a symbol leaves no token.
  const TokenCase cases[] = {
      {"abc", "y:ABC"},
      {"\\abc", "y:aBC"},
      {"a\\ b", "y:A B"},
      {"aBc|x", "y:ABC | y:X"},
      {"? x", "? y:X"},
      {"?x ?*debug-io*", "?X ?*DEBUG-IO*"},
      {"$? x", "$? y:X"},
      {"$?rest $x", "$?REST y:$X"},
      {"=> = =?x", "y:=> y:= y:= ?X"},
      {"<= <- << <", "y:<= y:<- y:< y:< y:<"},
      {"12 +5 -0 -7", "i:12 i:5 i:0 i:-7"},
      {"1.5 1. .5 -.5 1.5e3 1.5E-2", "f:1.5 f:1 f:0.5 f:-0.5 f:1500 f:0.015"},
      {"1e5 12abc + - ... 1.e5 1.5e", "y:1E5 y:12ABC y:+ y:- y:... y:1.E5 y:1.5E"},
      {"9999999999 -9999999999", "i:2147483647 i:-2147483648"},
      {"\"a\\tb\" \"\\q\\\"\\\\\"", "s:a\tb s:q\"\\"},
      {"\"Mixed Case\"", "s:Mixed Case"},
      {"'x ; a comment ( \n y", "y:X y:Y"},
      {"a(b)c", "y:A ( y:B ) y:C"},
      {"&|~", "& | ~"},
      {"#'f #+x #-y", "#' y:F #+ y:X #- y:Y"},
      {"caf\xC3\xA9", "y:CAF\xC3\xA9"},
      {"@^*{}>/_![]:", "y:@^*{}>/_![]:"},
      {"a\\(b", "y:A(B"},
      {"$\\x =\\? ?\\a", "y:$x y:=? ?a"},
      {"", ""},
  };
  for (const TokenCase& c : cases) EXPECT_EQ(tokens(c.text), c.tokens) << "input: " << c.text;
}

TEST_F(ReaderTest, PunctuationAndSymbolsAreTheSystemCells) {
  STREAM* s = input("( ) = ? $? & | ~");
  const kel_object expected[] = {LPAREN_TOKEN, RPAREN_TOKEN, EQUAL_SIGN_SYMBOL, QUESTION_TOKEN,
                                 SEGMENT_TOKEN, AMPERSAND_TOKEN, BAR_TOKEN, TILDE_TOKEN};
  // Compares the cells themselves, not their text: code that handles tokens may test for them with
  // ==, which works only while the reader hands out these shared cells.
  for (kel_object e : expected) EXPECT_EQ(read_token(s, 1), e);
  EXPECT_EQ(read_token(s, 1), STOP_TOKEN);
  // The end of the input can be read again and again; a second read must give #STOP# too.
  EXPECT_EQ(read_token(s, 1), STOP_TOKEN);
}

struct ErrorCase {
  const char* text;
  const char* tokens;   // what the read gives (report on)
  const char* message;  // in the output or in the error that ended the read
};

// None of these errors ends the read. The faulty prefix is dropped and the next token follows, so
// "$= x" gives just X, and a string cut off by the end of the input still gives the text collected
// so far.
TEST_F(ReaderTest, RawTokenErrors) {
  const ErrorCase cases[] = {
      {"$= x", "y:X", "'$= ...' is illegal. Segment restrictions are not supported."},
      {"#x y", "y:Y", "No macro dispatch function defined for x."},
      {"\"abc", "s:abc", "End of file encountered while reading string."},
  };
  for (const ErrorCase& c : cases) {
    std::string got;
    Outcome o = capture([&] { got = tokens(c.text); });
    EXPECT_EQ(got, c.tokens) << c.text;
    EXPECT_NE(o.output.find(c.message), std::string::npos) << c.text << " printed: " << o.output;
    // Without reporting the same inputs pass silently.
    Outcome quiet = capture([&] { got = tokens(c.text, 0); });
    // The tokens must be the same as in the reporting run: report decides on the message here, not
    // on what is read.
    EXPECT_EQ(got, c.tokens) << c.text;
    EXPECT_EQ(quiet.output, "") << c.text;
  }
}

TEST_F(ReaderTest, IllegalCharactersAreFatalOnlyWhenReporting) {
  for (const char* text : {"a%b", "a,b", "a`b"}) {
    Outcome o = capture([&] { tokens(text); });
    // to_string takes the char as an int, so the message holds the character and its code: for a%b
    // that is '%' and 37.
    std::string expected = std::string("'") + text[1] + "' Char #" + std::to_string(text[1]) +
                           ", is an illegal character.";
    // Searches the error and the output joined together, so the check does not depend on which of
    // the two carries the message.
    EXPECT_NE((o.error + o.output).find(expected), std::string::npos) << text;
    // With reporting off, the bad character merely separates tokens: a%b reads as the two symbols
    // A and B.
    EXPECT_EQ(tokens(text, 0), "y:A y:B") << text;
  }
  // An ERROR in the middle of a form leaves the buffer ended by #STOP#.
  STREAM* rs = reader("(a % b)");
  Outcome o = capture([&] { read_expression(rs); });
  // The text has to be in the error, not the output: the read was broken off here rather than
  // continued. What was stored before the % is then walked with the cursor.
  EXPECT_EQ(o.error, "'%' Char #37, is an illegal character.");
  EXPECT_EQ(describe(next_token(rs)), "(");
  EXPECT_EQ(describe(next_token(rs)), "y:A");
  EXPECT_EQ(next_token(rs), STOP_TOKEN);
}

TEST_F(ReaderTest, ANulInsideAStringIsLeftOutAndSaidSo) {
  // Read from a file: the bytes hold NULs, escaped and not, in one string.
  static const char bytes[] = "\"a\0b\\\0c\" d";
  // open_string_stream is given a bare char pointer without a length, which cannot carry text
  // beyond a NUL, so the bytes go through a file.
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // Takes one off sizeof to leave out the literal's own terminator; the two NULs inside are still
  // written.
  std::fwrite(bytes, 1, sizeof bytes - 1, f);
  std::rewind(f);
  STREAM* s = make_file_stream(f);
  std::string seen;
  Outcome o = capture([&] {
    for (kel_object t; (t = read_token(s, 1)) != STOP_TOKEN;) seen += describe(t) + " ";
  });
  // The escaped NUL takes its backslash with it, so a, b and c close up to abc, and the token
  // after the string is read as usual.
  EXPECT_EQ(seen, "s:abc y:D ");
  // Compared as a whole, so one warning covers both NULs of the string.
  EXPECT_EQ(o.output, ";;; WARNING: A NUL character inside a string was left out.\n");
  // This stream was not made by input(), so TearDown does not know it and the test closes it
  // itself.
  close_stream(s);
}

TEST_F(ReaderTest, VariableTokensAreFreshCellsNamedBySymbols) {
  STREAM* s = input("?x ?x");
  kel_object a = read_token(s, 1);
  kel_object b = read_token(s, 1);
  // Two readings of one name give two cells that share the symbol in u.p, so variables have to be
  // compared by that symbol and not by cell.
  EXPECT_NE(a, b);
  EXPECT_EQ(a->u.p, b->u.p);
  EXPECT_EQ(static_cast<kel_object>(a->u.p), a_string_to_symbol("X"));
}

// A conditional either disappears and leaves its form in place, or takes the whole next form with
// it: in (x #-:TELVOR (y (z)) w) the nested list goes as one unit and X and W remain. Conditions
// in a row must all hold for the form to stay, as with the x after #+:TELVOR #+:DOS #-:NOPE.
TEST_F(ReaderTest, WholeForms) {
  const TokenCase cases[] = {
      {"(a b) (c)", "( y:A y:B )|( y:C )|"},
      {"atom 12 \"s\"", "y:ATOM|i:12|s:s|"},
      {"#+:TELVOR (a) (b)", "( y:A )|( y:B )|"},
      {"#-:TELVOR (a) (b)", "( y:B )|"},
      {"#+:NOPE (a) (b)", "( y:B )|"},
      {"#+TELVOR (a) (b)", "( y:B )|"},  // features are the keywords on the feature list
      {"#-:NOPE (a)", "( y:A )|"},
      {"(x #-:TELVOR (y (z)) w)", "( y:X y:W )|"},
      {"(x #+:MSC y #+:NOPE z)", "( y:X y:Y )|"},
      {"#+:TELVOR #+:DOS #-:NOPE x", "y:X|"},
      {"(x #-:TELVOR )", "( y:X|"},
      {"(a ?x $?y)", "( y:A ?X $?Y )|"},
      {"()", "( )|"},
  };
  for (const TokenCase& c : cases) {
    STREAM* rs = reader(c.text);
    std::string all;
    // Ten rounds are more than any row needs; the empty form at the end of the input normally
    // leaves the loop.
    for (int i = 0; i < 10; ++i) {
      std::string f = form(rs);
      if (f.empty()) break;
      all += f + "|";
    }
    EXPECT_EQ(all, c.tokens) << "input: " << c.text;
  }
}

TEST_F(ReaderTest, FunctionQuoteStoresTheRecord) {
  // FOO has to be defined before the read, because the reader looks the function up while it
  // stores the token.
  FCALL* f = def_user_fun("FOO", "foo", ":VOID", ":MSC", "", "", host_defiterator, "", 0, 0, 0, 0, 0, 0, 0);
  STREAM* rs = reader("(funcall #'FOO)");
  EXPECT_EQ(form(rs), "( y:FUNCALL #'FOO )");
  // In a whole form, #' and the name become one token that holds the function record. The raw
  // reader gives them as two. Index 2 comes after ( and FUNCALL.
  EXPECT_EQ(reader_token_buffer(rs)->tokens[2], fcall_value(f));
}

// A continued error before anything of a form was stored goes on with the
// next form, so the rest of the input is read.
TEST_F(ReaderTest, ContinuedErrorsAtTopLevelKeepTheRestOfTheInput) {
  const ErrorCase cases[] = {
      {"#'UNDEFINED (a)", "( y:A )", "No function named UNDEFINED has been defined."},
      {"#'(x) (a)", "( y:A )", "Reader macro #' must take a symbol."},
      {"#+ 5 (a)", "( y:A )", "Reader macro #+ must take a symbol."},
      {"#- ?x (a)", "( y:A )", "Reader macro #- must take a symbol."},
      {"#-:TELVOR (a", "", "Unexpected end of expression."},
  };
  for (const ErrorCase& c : cases) {
    STREAM* rs = reader(c.text);
    std::string got;
    Outcome o = capture([&] { got = form(rs); });
    // In the #'(x) row the list (x) is used up together with the error; otherwise it would come
    // back here as a form of its own before (a). In the last row the end of the input falls inside
    // the skipped form, so nothing is stored.
    EXPECT_EQ(got, c.tokens) << c.text;
    EXPECT_NE(o.output.find(c.message), std::string::npos) << c.text << " printed: " << o.output;
    // A further read finds nothing, which shows that the form before was the last and that no part
    // of the input was left behind.
    EXPECT_EQ(form(rs), "") << c.text;
  }
}

// A stray ) is stored as a form of its own after the error, and reading
// goes on after it.
TEST_F(ReaderTest, StrayRightParenthesis) {
  STREAM* rs = reader(") (a)");
  std::string got;
  Outcome o = capture([&] { got = form(rs); });
  EXPECT_EQ(got, ")");
  EXPECT_NE(o.output.find("Improper right parenthesis at top-level."), std::string::npos) << o.output;
  EXPECT_EQ(form(rs), "( y:A )");
  EXPECT_EQ(form(rs), "");
}

TEST_F(ReaderTest, ErrorsInsideAForm) {
  // By the time the input ends, four tokens are stored: (, A, ( and B. That is enough for the
  // error to add a summary of the expression.
  STREAM* rs = reader("(a (b");
  std::string got;
  Outcome o = capture([&] { got = form(rs); });
  EXPECT_EQ(got, "( y:A ( y:B");
  EXPECT_NE(o.output.find("Unexpected end of expression."), std::string::npos);
  EXPECT_NE(o.output.find("Reading expression: ( A ("), std::string::npos) << o.output;

  // Three tokens or fewer: no summary.
  rs = reader("(a #'NOSUCH) (b)");
  o = capture([&] { got = form(rs); });
  // Inside a form the same kind of error ends the form with what was stored so far, unlike at top
  // level, where the reader moves on to the next form.
  EXPECT_EQ(got, "( y:A");
  EXPECT_EQ(o.output.find("Reading expression"), std::string::npos);
  // The rest of the form is read on: its ) is refused, then (b) follows.
  o = capture([&] { got = form(rs); });
  EXPECT_EQ(got, ")");
  EXPECT_NE(o.output.find("Improper right parenthesis at top-level."), std::string::npos);
  EXPECT_EQ(form(rs), "( y:B )");
}

TEST_F(ReaderTest, FormSizeLimit) {
  // Both parentheses count as tokens, so list_of(n) fills n + 2 places: 12798 atoms make exactly
  // 12800.
  auto list_of = [](int atoms) {
    std::string t = "(";
    for (int i = 0; i < atoms; ++i) t += "a ";
    return t + ")";
  };
  // 12800 tokens fit (the buffer grows 100, 200, ... 12800).
  STREAM* rs = reader(list_of(12798) + " (b)");
  read_expression(rs);
  TOKEN_BUFFER* tb = reader_token_buffer(rs);
  EXPECT_EQ(tb->count, 12800);
  EXPECT_EQ(tb->capacity, 12800);
  // The end mark lies one place beyond the capacity, so the storage behind tokens must always have
  // room for capacity + 1 entries.
  EXPECT_EQ(tb->tokens[12800], STOP_TOKEN);
  // A full buffer does not hinder the next read, which starts again from an empty one.
  EXPECT_EQ(form(rs), "( y:B )");

  // The 12801st token ends the read.
  rs = reader(list_of(12799));
  Outcome o = capture([&] { read_expression(rs); });
  EXPECT_NE(o.output.find("Form too large, check for unbalanced parentheses."), std::string::npos);
  // The summary arrives with the error that ended the read, while the message about the size was
  // printed; hence one check on each.
  EXPECT_NE(o.error.find("Reading expression: ( A A"), std::string::npos) << o.error;
}

// Skipped and conditional forms are read without recursion: deep nesting
// and long chains of conditionals cost no host stack.
TEST_F(ReaderTest, DeepSkippedFormsAndLongConditionalChains) {
  // Large enough that one host stack frame for each parenthesis or conditional would be likely to
  // overflow the stack.
  const int n = 200000;
  std::string deep = "#-:TELVOR " + std::string(n, '(') + std::string(n, ')') + " (ok)";
  STREAM* rs = reader(deep);
  EXPECT_EQ(form(rs), "( y:OK )");

  std::string chain;
  for (int i = 0; i < n; ++i) chain += "#+:TELVOR ";
  rs = reader(chain + "x");
  EXPECT_EQ(form(rs), "y:X");

  std::string unbalanced = "#-:TELVOR " + std::string(n, '(');
  rs = reader(unbalanced);
  // Preset to something other than the expected empty text, so the check below also proves that
  // form() returned and was not cut off by an error.
  std::string got = "x";
  Outcome o = capture([&] { got = form(rs); });
  EXPECT_EQ(got, "");
  EXPECT_NE(o.output.find("Unexpected end of expression."), std::string::npos);
}

// The cursor counts the tokens handed out. next_token moves it forward and unread_token back, and
// neither goes past the ends of the stored form.
TEST_F(ReaderTest, TokenCursor) {
  STREAM* rs = reader("(a ?x) (b)");
  read_expression(rs);
  TOKEN_BUFFER* tb = reader_token_buffer(rs);
  EXPECT_EQ(next_token(rs), LPAREN_TOKEN);
  EXPECT_EQ(describe(next_token(rs)), "y:A");
  kel_object x = next_token(rs);
  EXPECT_EQ(describe(x), "?X");
  EXPECT_NE(x, tb->tokens[2]);  // a copy of the stored token
  EXPECT_EQ(x->u.p, tb->tokens[2]->u.p);
  EXPECT_EQ(next_token(rs), RPAREN_TOKEN);
  EXPECT_EQ(next_token(rs), STOP_TOKEN);
  EXPECT_EQ(next_token(rs), STOP_TOKEN);
  // Four tokens were stored and the two reads of #STOP# did not count, so the cursor stays at 4.
  EXPECT_EQ(tb->cursor, 4);

  // Stepping back: twice in a row steps back two tokens.
  unread_token(rs);
  unread_token(rs);
  // From 4 back to 2, so the next token is the one at index 2, ?X again.
  EXPECT_EQ(tb->cursor, 2);
  kel_object again = next_token(rs);
  EXPECT_EQ(describe(again), "?X");
  unread_token(rs);  // gives that copy back
  unread_token(rs);
  unread_token(rs);
  EXPECT_EQ(tb->cursor, 0);
  // With the cursor at 0 nothing has been handed out, and current shows #STOP# instead of an old
  // token. One more step back changes nothing.
  EXPECT_EQ(tb->current, STOP_TOKEN);
  unread_token(rs);
  EXPECT_EQ(tb->cursor, 0);
  EXPECT_EQ(next_token(rs), LPAREN_TOKEN);

  EXPECT_EQ(form(rs), "( y:B )");
  EXPECT_EQ(form(rs), "");
  // A stream that is not a reader has no token buffer, and asking for it gives null rather than an
  // error.
  EXPECT_EQ(reader_token_buffer(input("x")), nullptr);
}

class PrintTokensTest : public ReaderTest {
 protected:
  // Reads one form and returns its printed text. A nonzero declare lets the ruleset be written
  // into the form, and a nonzero all prints the whole buffer instead of stopping at the cursor.
  std::string printed(const std::string& text, int declare, int all) {
    STREAM* rs = reader(text);
    read_expression(rs);
    char* p = print_token_buffer(rs, declare, all);
    // The printed text belongs to the caller, so it is copied before the buffer is given back.
    std::string out = p;
    free_text_buffer(p);
    return out;
  }
};

kel_object test_ruleset() { return a_string_to_symbol("CHECKS"); }

TEST_F(PrintTokensTest, Rule) {
  const char* rule = "(defrule r1 (a ?x) => (printout t ?x))";
  EXPECT_EQ(printed(rule, 0, 1), "\n(DEFRULE R1 \n    (A ?X) \n    => \n    (PRINTOUT T ?X)) \n");

  // The hook is a global. It supplies the ruleset name for the two prints below and is set back to
  // null at the end so that later tests print without it.
  current_ruleset_name_hook = test_ruleset;
  // This rule has no DECLARE, so one is made and placed after the rule's name, before the first
  // pattern.
  EXPECT_EQ(printed(rule, 1, 1),
            "\n(DEFRULE R1 \n    (DECLARE\n        (RULESET CHECKS))\n    (A ?X) \n    => \n    (PRINTOUT T ?X)) \n");
  // Here a DECLARE exists, so RULESET goes in as its first entry and SALIENCE stays behind it. The
  // string is printed with its backslashes put back, so the text can be read again.
  EXPECT_EQ(printed("(defrule r2 \"Say \\\"hi\\\" \\\\\" (declare (salience 10)) (a) => (b))", 1, 1),
            "\n(DEFRULE R2 \n    \"Say \\\"hi\\\" \\\\\" \n    (DECLARE \n        (RULESET CHECKS)\n"
            "        (SALIENCE 10)) \n    (A) \n    => \n    (B)) \n");
  current_ruleset_name_hook = nullptr;
}

TEST_F(PrintTokensTest, SpacingAndLineBreaks) {
  // #'defiterator in the text below needs its function registered before the form is read.
  register_builtins(&defiterator_builtin, 1);
  // A pattern bound with <- stays on the line of its variable. The connectives join what follows,
  // so "& : f" becomes &:F and "~ g" becomes ~G, but a : before a list keeps its blank. 2.0 keeps
  // its point and so reads back as a float.
  EXPECT_EQ(printed("(r ?f <- (a) (test (b)) (c : (d)) (e & : f) (~ g) \"x y\" 1.5 2.0 -3 $?z #'defiterator)", 0, 1),
            "\n(R \n    ?F <- (A) \n    (TEST (B)) \n    (C : (D)) \n    (E &:F) \n    (~G) \"x y\" 1.5 2.0 -3 $?Z "
            "#'DEFITERATOR) \n");
}

TEST_F(PrintTokensTest, OnlyTheWalkedTokensWithoutAll) {
  STREAM* rs = reader("(a b c)");
  read_expression(rs);
  // Each call moves the cursor on by one. After two, just ( and A count as walked, and B, C and
  // the closing parenthesis are not printed.
  next_token(rs);
  next_token(rs);
  char* p = print_token_buffer(rs, 0, 0);
  EXPECT_STREQ(p, "\n(A \n");
  free_text_buffer(p);
}

TEST_F(PrintTokensTest, UnknownTokenKindsAreReportedAndSkipped) {
  STREAM* rs = reader("(a b)");
  read_expression(rs);
  // Replaces the stored A with a sequence cell, a kind of token that the printer has no text for.
  reader_token_buffer(rs)->tokens[1] = intern_sequence(nullptr, 0);
  char* p = nullptr;
  Outcome o = capture([&] { p = print_token_buffer(rs, 0, 1); });
  EXPECT_NE(o.output.find("Undefined token SEQUENCE in print_token_buffer"), std::string::npos) << o.output;
  ASSERT_NE(p, nullptr);
  // The unknown token leaves no text, but the blank before B is still printed.
  EXPECT_STREQ(p, "\n( B) \n");
  free_text_buffer(p);
}

// The indentation is not bounded by a fixed buffer.
TEST_F(PrintTokensTest, DeepIndentation) {
  const int depth = 300;
  std::string text = std::string(depth, '(') + "x" + std::string(depth, ')');
  std::string out = printed(text, 0, 1);
  // Each level indents by four blanks, so the innermost of 300 parentheses comes after 4 * 299 =
  // 1196 of them.
  std::string deepest = "\n" + std::string(4 * (depth - 1), ' ') + "(X";
  EXPECT_NE(out.find(deepest), std::string::npos);
  // The last 302 characters are the 300 closing parentheses, which are not broken over lines, then
  // a blank and the newline.
  EXPECT_EQ(out.substr(out.size() - depth - 2), std::string(depth, ')') + " \n");
}

}  // namespace
