// A fresh engine for the value built-ins, with what a body printed and the
// error that left it.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/ex.h"
#include "core/funs.h"
#include "core/io.h"
#include "core/kelobj.h"
#include "core/lexer.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "tests/core/engine_fixture.h"

namespace builtin_tests {

using engine_tests::capture;
using engine_tests::Outcome;

// The message of the error the body raises ("" when it raises none).
inline std::string error_of(const std::function<void()>& body) { return capture(body).error; }

class BuiltinTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine_tests::start_language();
    print_messages = 1;
  }

  static kel_object I(int32_t v) { return intern_integer(v); }
  static kel_object F(double v) { return intern_float(v); }
  static kel_object Y(const char* t) { return a_string_to_symbol(t); }
  static kel_object S(const char* t) { return a_kel_string(t); }
  static kel_object Q(std::initializer_list<kel_object> values) {
    std::vector<kel_object> v(values);
    return intern_sequence(v.data(), static_cast<uint32_t>(v.size()));
  }
  // True when the cell is in its bucket of the sequence table.
  static bool interned(kel_object seq, uint16_t bucket) {
    for (kel_object c = SEQ_HASH_TABLE[bucket]; c != nullptr; c = c->next)
      if (c == seq) return true;
    return false;
  }
};

}  // namespace builtin_tests
