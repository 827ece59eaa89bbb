// A whole engine for the tests of the run loop, the rule sets and the
// forms that build facts, sequences and loops: started once per program,
// cleared before each test. Texts are evaluated as the command window
// evaluates them, one form at a time, with everything the engine prints
// (values with "%A\n", warnings, errors, listings) collected in one text.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/ex.h"
#include "core/exprnode.h"
#include "core/funs.h"
#include "core/globvar.h"
#include "core/io.h"
#include "core/kelobj.h"
#include "core/lexer.h"
#include "core/loop.h"
#include "core/mem.h"
#include "core/print.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "engine/pm.h"
#include "engine/run.h"
#include "library/genui.h"
#include "platform/win/msgbox.h"
#include "system/system.h"

namespace run_test {

inline int quiet_box(const win::MessageBoxCall& call) { return win::default_button(call.style); }
inline void quiet_user_init() { set_console_mode(1); }

// While it lives, the standard stream variables (by default standard output
// and error, ?*DEBUG-IO* and ?*TERMINAL-IO*) print into one String stream;
// text() is what they printed so far.
class PrintedText {
 public:
  PrintedText() : PrintedText({standard_output_cell, standard_error_cell, debug_io_cell, terminal_io_cell}) {}
  explicit PrintedText(std::initializer_list<kel_object*> cells) : out_(open_string_stream(nullptr, "w")) {
    for (kel_object* cell : cells) {
      saved_.push_back({cell, *cell});
      *cell = stream_value(out_);
    }
  }
  ~PrintedText() {
    for (const auto& [cell, value] : saved_) *cell = value;
    close_stream(out_);
  }
  PrintedText(const PrintedText&) = delete;
  PrintedText& operator=(const PrintedText&) = delete;
  STREAM* stream() const { return out_; }
  std::string text() const {
    const char* t = string_stream_text(out_);
    return t != nullptr ? t : "";
  }

 private:
  STREAM* out_;
  std::vector<std::pair<kel_object*, kel_object>> saved_;
};

class RunEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool started = false;
    if (started) return;
    started = true;
    win::set_message_box_responder(quiet_box);
    install_library_ui_hooks();
    start_engine(nullptr, quiet_user_init, nullptr);
  }
  void SetUp() override {
    top_level([] { clear_engine(); });
  }

  // Runs one step under a top-level frame; false when an error left it.
  template <class F>
  static bool top_level(F&& step) {
    RestartFrame frame(DEFAULT_ERROR_SYMBOL, "test top level", 0);
    try {
      step();
      return true;
    } catch (const RestartThrow& t) {
      if (!frame.owns(t)) throw;
      frame.restore();
      set_error_context(0, 0, 0);
      return false;
    }
  }

  // Evaluates each form of the text (one per line or balanced group, as
  // given in the list) and returns everything printed.
  std::string run(std::initializer_list<const char*> forms) {
    PrintedText printed;
    for (const char* form : forms) {
      kel_object value = nullptr;
      if (top_level([&] { value = eval_string(form); }) && value != nullptr)
        a_printf(printed.stream(), "%A\n", {value});
    }
    return printed.text();
  }
  std::string run(const char* form) { return run({form}); }

  // The rule's first join, from its end join up, for which pick holds; null
  // when none does (or there is no such rule).
  template <class Pick>
  static JOIN_NODE* join_of_rule(const char* rule, Pick pick) {
    for (RULESET* set = rulesets; set != nullptr; set = set->next)
      for (RULEINFO* r = set->first_rule; r != nullptr; r = r->next)
        if (std::strcmp(r->name->u.text, rule) == 0)
          for (JOIN_NODE* j = r->end_join; j != nullptr; j = j->parent)
            if (pick(j)) return j;
    return nullptr;
  }

  static int64_t units_in_use() {
    int64_t blocks, total, used;
    mem_statistics(&blocks, &total, &used);
    return used;
  }
};

}  // namespace run_test
