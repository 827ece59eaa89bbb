// Tests of FormGatherer, which decides when a typed text is complete.
#include <gtest/gtest.h>

#include "ide/batch.h"

TEST(FormGatherer, CompleteWhenParenthesesBalance) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<bool> complete;  // after each line
  } cases[] = {
      {{"(+ 1 2)"}, {true}},
      {{"(defrule r", "  (a) => (b))"}, {false, true}},
      {{"\"no parens\""}, {false}},
      {{"(printout t \")\" t)"}, {true}},            // a parenthesis in a string does not count
      {{"(printout t \"\\\")\"", ")"}, {false, true}},  // nor one behind an escaped quote
      {{"(a ; comment )", ")"}, {false, true}},       // nor one in a comment
      {{"(a) (b"}, {false}},
      {{"(a))"}, {true}},
      // A pasted block comes as one line: its comment ends at its newline.
      {{"; load the rules\n(+ 1 2)"}, {true}},
      {{"(a ; open (\n b)"}, {true}},
  };
  for (const auto& c : cases) {
    FormGatherer g;
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(g.add_line(c.lines[i]), c.complete[i]) << c.lines[i];
  }
}

TEST(FormGatherer, TakeGivesTextAndStartsAfresh) {
  FormGatherer g;
  EXPECT_TRUE(g.blank());
  g.add_line("; only a comment");
  EXPECT_TRUE(g.blank());
  g.add_line("(foo");
  EXPECT_TRUE(g.add_line(" bar)"));
  EXPECT_FALSE(g.blank());
  EXPECT_EQ(g.take(), "; only a comment\n(foo\n bar)");
  EXPECT_TRUE(g.blank());
  EXPECT_FALSE(g.add_line("x"));
}

TEST(FormGatherer, UnfinishedWhileAListOrStringIsOpen) {
  struct Case {
    const char* text;
    bool unfinished;
  } cases[] = {
      {"(a (b)", true}, {"(printout t \"open", true}, {"?*x*", false}, {"; (", false}, {"(a))", false},
  };
  for (const auto& c : cases) {
    FormGatherer g;
    g.add_line(c.text);
    EXPECT_EQ(g.unfinished(), c.unfinished) << c.text;
  }
}
