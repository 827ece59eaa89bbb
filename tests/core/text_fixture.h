// KEL text read, parsed, resolved, compiled and run form by form, for the
// tests that state their cases as source text.
#pragma once
#include <string>
#include <vector>

#include "core/io.h"
#include "core/lexer.h"
#include "engine/expr.h"
#include "engine/vartable.h"
#include "interp_fixture.h"

class TextEvalTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    init_token_text();
    free_variable_tables(1);
    parse_error_flag = 0;
  }
  void TearDown() override {
    free_variable_tables(1);
    parse_error_flag = 0;
    for (STREAM* s : streams_) close_stream(s);
    streams_.clear();
    InterpTest::TearDown();
  }

  // Parses, resolves, compiles and runs the text's first form; null when
  // the parser refused it or an error left it (the error's text is then in
  // err_text(), and `thrown` is set).
  kel_object eval_text(const std::string& text) {
    texts_.push_back(text);
    STREAM* in = open_string_stream(texts_.back().c_str(), "r");
    STREAM* rs = make_reader_stream(in);
    streams_.insert(streams_.begin(), rs);
    streams_.push_back(in);
    read_expression(rs);
    EXPR_NODE* tree = nullptr;
    under_default([&] {
      tree = parse_expression(rs);
      if (tree != nullptr && !parse_error_flag) resolve_variables(tree);
    });
    if (tree == nullptr || parse_error_flag) {
      parse_error_flag = 0;
      free_binding_list(tree);
      free_variable_tables(1);
      return nullptr;
    }
    kel_object result = value(tree);
    free_binding_list(tree);
    free_variable_tables(1);
    return thrown ? nullptr : result;
  }

 private:
  std::vector<std::string> texts_;
  std::vector<STREAM*> streams_;
};
