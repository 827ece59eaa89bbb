// An engine with the restart stack, the exceptions, the streams, the
// function registry, the special forms and the value stack, for the tests
// of the code generator and the interpreter. Expression trees are built by
// hand in the shapes the expression parser gives them.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/exprnode.h"
#include "core/funs.h"
#include "core/gen.h"
#include "core/globvar.h"
#include "core/interp.h"
#include "core/lexer.h"
#include "io_fixture.h"

class InterpTest : public IoEngineTest {
 protected:
  void SetUp() override {
    IoEngineTest::SetUp();
    init_read_table();
    init_function_registry();
    init_eval_stack();
    register_special_forms();
    eval_services = EvalServices{};
    current_function = nullptr;
    current_location = 0;
  }
  void TearDown() override {
    eval_services = EvalServices{};
    continuous_mode = 0;
    IoEngineTest::TearDown();
  }

  // Values
  static kel_object I(int32_t v) { return intern_integer(v); }
  static kel_object F(double v) { return intern_float(v); }
  static kel_object S(const char* t) { return a_kel_string(t); }
  static kel_object Y(const char* t) { return a_string_to_symbol(t); }
  static kel_object Seq(std::initializer_list<kel_object> values) {
    std::vector<kel_object> v(values);
    return intern_sequence(v.data(), static_cast<uint32_t>(v.size()));
  }

  // Trees
  static FCALL* fn(const char* name) { return find_function(Y(name)); }
  static EXPR_NODE* leaf(kel_object v) { return make_expr_node(v); }
  static EXPR_NODE* chain(std::initializer_list<EXPR_NODE*> nodes) {
    EXPR_NODE* first = nullptr;
    EXPR_NODE** tail = &first;
    for (EXPR_NODE* n : nodes) {
      *tail = n;
      tail = &n->next;
    }
    return first;
  }
  static EXPR_NODE* call(FCALL* f, std::initializer_list<EXPR_NODE*> args = {}) {
    return make_expr_node(fcall_value(f), chain(args));
  }
  static EXPR_NODE* call(const char* name, std::initializer_list<EXPR_NODE*> args = {}) {
    FCALL* f = fn(name);
    EXPECT_NE(f, nullptr) << name;
    return call(f, args);
  }
  // A variable of a right-hand side or a KEL function.
  static EXPR_NODE* rhs(const char* name) {
    return call("# variable #", {leaf(RHS_NAME), leaf(Y(name))});
  }
  // A value of the instantiation under test (pattern tests) or of the
  // right-hand input (join tests).
  static EXPR_NODE* pattern_var(const char* name, int32_t pattern, int32_t index) {
    return call("# variable #", {leaf(PATTERN_NAME), leaf(Y(name)), leaf(I(pattern)), leaf(I(index))});
  }
  static EXPR_NODE* join_var(const char* name, int32_t pattern, int32_t index) {
    return call("# variable #", {leaf(JOIN_NAME), leaf(Y(name)), leaf(I(pattern)), leaf(I(index))});
  }
  static EXPR_NODE* current_element() { return call("# variable #", {leaf(CURRENT_ELEMENT_NAME), leaf(NIL_SYMBOL)}); }
  static EXPR_NODE* global(GLOBAL_VAR* g) { return call("# global var #", {leaf(global_var_value_cell(g))}); }
  static EXPR_NODE* bind(EXPR_NODE* target, EXPR_NODE* form) { return call("BIND", {target, form}); }

  static FCALL* host(const char* name, const char* result, HostFunction f, const char* spec, int dual = 0) {
    return def_user_fun(name, name, result, ":MSC", "", "", f, spec, 0, 0, 0, 0, 0, dual, 0);
  }
  // A KEL function with parameters named in spec ("X 101100a Y 101100a ").
  static FCALL* kel_function(const char* name, const char* spec, std::initializer_list<const char*> params,
                             EXPR_NODE* body) {
    FCALL* f = make_function_record(nullptr, 0, 1, 0, nullptr, Y(name), S(name), KW_KEL_OBJECT, KW_MSC, NIL_SYMBOL,
                                    S(""), parse_arg_specs(spec), 0, 0, 0, 0, 0, 0, 0, 1);
    EXPR_NODE* plist = call("# arg_list #");
    EXPR_NODE** tail = &plist->first_arg;
    for (const char* p : params) {
      *tail = rhs(p);
      tail = &(*tail)->next;
    }
    compile_kel_fun(f, plist, body);
    return f;
  }

  // Compiles and runs under a DEFAULT-ERROR frame. `thrown` tells whether
  // an error reached that frame.
  VALUE_CELL run(EXPR_NODE* tree, kel_object type = KW_KEL_OBJECT, void* match = nullptr, void* item = nullptr,
                 int32_t context = 0) {
    VALUE_CELL result = 0;
    thrown = under_default([&] {
      KEL_CODE* code = compile_expression(tree, type, context);
      struct Free {
        KEL_CODE* c;
        ~Free() { free_code_object(c); }
      } guard{code};
      result = eval(code, match, item);
    }) != 0;
    return result;
  }
  kel_object value(EXPR_NODE* tree) { return object_of_cell(run(tree)); }

  // Compiles only; the code, or null after a compile error.
  KEL_CODE* compile(EXPR_NODE* tree, kel_object type = KW_KEL_OBJECT, int32_t context = 0) {
    KEL_CODE* code = nullptr;
    thrown = under_default([&] { code = compile_expression(tree, type, context); }) != 0;
    return code;
  }
  // The instruction cells of compiled code (from cell 4, RETURN included).
  static std::vector<CODE_CELL> body(const KEL_CODE* code) {
    return std::vector<CODE_CELL>(code->code + kCodeFirstInstruction, code->code + code->code[kCodeLengthCell]);
  }
  static CODE_CELL obj(kel_object v) { return cell_of_object(v); }

  bool error_says(const std::string& text) const { return err_text().find(text) != std::string::npos; }

  bool thrown = false;
};
