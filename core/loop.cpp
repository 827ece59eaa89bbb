// The command loop, the break loop, LOAD and eval_string, through which every
// KEL text reaches the engine.
#include "core/loop.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "core/check.h"
#include "core/evalglob.h"
#include "core/ex.h"
#include "core/exprnode.h"
#include "core/funs.h"
#include "core/gen.h"
#include "core/globvar.h"
#include "core/init.h"
#include "core/interp.h"
#include "core/io.h"
#include "core/lexer.h"
#include "core/mem.h"
#include "core/print.h"
#include "core/restart.h"
#include "core/sysdata.h"
#include "core/sysdep.h"
#include "core/uihooks.h"

int32_t quiet_mode = 0;
int32_t compiling_string = 0;
int32_t loading_file = 0;
char prompt_text[16] = "=> ";
TopLevelServices top_level_services;
ExpressionParserServices expression_parser;
int32_t parse_error_flag = 0;

namespace {

// The variable tables of the form just parsed go (a no-op until the
// expression parser is installed).
void free_variable_tables(int32_t all) {
  if (expression_parser.free_variable_tables != nullptr) expression_parser.free_variable_tables(all);
}

const char* break_level_name() {
  return error_info != nullptr && error_info->signal_number != 0 ? "interrupt handler" : "debugger";
}

kel_object stream_variable(kel_object* cell) { return cell ? *cell : nullptr; }

// Closes the reader stream of a command loop however the loop ends.
void close_reader(void* reader) { close_stream(static_cast<STREAM*>(reader)); }

// A construct whose parser is not part of this build.
kel_object refuse_construct(kel_object symbol, STREAM* reader) {
  a_warning("%s is not available yet.", {a_symbol_value(symbol)});
  // The form is already whole in the token buffer; nothing more to read.
  skip_rest_of_line(reader);
  return NIL_SYMBOL;
}

void clean_up(STREAM* reader) {
  free_variable_tables(1);
  skip_rest_of_line(reader);
}

// The closing parenthesis of (CLEAR) and (EXIT).
void expect_close(STREAM* reader, const char* message) {
  if (next_token(reader) != RPAREN_TOKEN) a_error(DEFAULT_ERROR_SYMBOL, message);
}

// Reads the arguments of a call node with parse_expression until the
// closing parenthesis or an error.
void read_call_arguments(EXPR_NODE* node, STREAM* reader) {
  EXPR_NODE** tail = &node->first_arg;
  while (!parse_error_flag) {
    EXPR_NODE* arg = expression_parser.parse_expression(reader);
    if (arg == nullptr) break;
    *tail = arg;
    tail = &arg->next;
  }
}

kel_object finish_expression(EXPR_NODE* tree, STREAM* reader) {
  if (tree != nullptr && !parse_error_flag) expression_parser.resolve_variables(tree);
  if (tree == nullptr || parse_error_flag) {
    free_binding_list(tree);
    free_variable_tables(1);
    skip_rest_of_line(reader);
    return NIL_SYMBOL;
  }
  skip_rest_of_line(reader);
  return run_top_level_expression(tree);
}

kel_object token_buffer_error(const char* message, STREAM* reader) {
  char* text = print_token_buffer(reader, 0, 1);
  std::string copy = text ? text : "";
  free_text_buffer(text);
  a_error(DEFAULT_ERROR_SYMBOL, message, {copy.c_str()});
}

struct SavedFlags {
  int32_t quiet;
  int32_t loading;
};

void restore_flags(void* p) {
  auto* s = static_cast<SavedFlags*>(p);
  quiet_mode = s->quiet;
  loading_file = s->loading;
}

struct LoadState {
  STREAM* stream;
  kel_object saved_input;
  int32_t loading;
  int32_t quiet;
};

// The files being loaded by name, innermost first. While the command loop
// over a file's stream runs, its reader tells the current form's line;
// form_line keeps the line the reader had reached when it was closed.
struct LoadFrame {
  const char* name;
  STREAM* source;
  int32_t form_line;
  LoadFrame* outer;
  bool finished;             // set when the file has been read to its end
  STREAM* reader = nullptr;  // the command loop's reader over the file, while it is open
};
LoadFrame* innermost_load = nullptr;

// The load an error left last, until the front end takes it.
struct AbandonedLoad {
  bool set = false;
  char name[kLoadNameMax + 1] = "";
  int32_t line = 0;
};
AbandonedLoad abandoned_load;

// Closes a command loop's reader. A file being loaded through it keeps
// the line of the form it had reached.
void close_loop_reader(void* p) {
  auto* reader = static_cast<STREAM*>(p);
  for (LoadFrame* f = innermost_load; f != nullptr; f = f->outer)
    if (f->reader == reader) {
      f->form_line = reader_form_line(reader);
      f->reader = nullptr;
    }
  close_reader(reader);
}

// Makes the command loop's reader over the source, its lines counted on
// from LINES, and has the closer close it. While it is open, a file being
// loaded through it asks it for the current form's line, so that an error
// raised while a form is still being read (an unfinished last form) names
// that form's line, not the one before it.
STREAM* open_loop_reader(STREAM* source, int32_t lines, std::optional<UnwindProtect>& closer) {
  STREAM* reader = make_reader_stream(source);
  mark_stream_private(reader);
  set_reader_line(reader, lines);
  if (innermost_load != nullptr && innermost_load->source == source) innermost_load->reader = reader;
  closer.emplace(close_loop_reader, reader);
  return reader;
}

void pop_load_frame(void* p) {
  auto* frame = static_cast<LoadFrame*>(p);
  // Left by an error before its end (the restart runs this cleanup before
  // it unwinds): the innermost file left is the one that failed.
  if (!frame->finished && !abandoned_load.set) {
    abandoned_load.set = true;
    std::snprintf(abandoned_load.name, sizeof abandoned_load.name, "%s", frame->name);
    abandoned_load.line = frame->form_line;
  }
  innermost_load = frame->outer;
}

void finish_load(void* p) {
  auto* s = static_cast<LoadState*>(p);
  close_stream(s->stream);
  if (standard_input_cell != nullptr && *standard_input_cell == stream_value(s->stream))
    *standard_input_cell = s->saved_input;
  loading_file = s->loading;
  quiet_mode = s->quiet;
}


// CLEARs carried out so far: a command loop whose form loaded a file learns
// from it whether the engine's memory was re-carved meanwhile.
uint64_t clears_done = 0;

// Whether the form in the reader, whose first token (after the open
// parenthesis) is `token`, is (LOAD "file") calling the system's LOAD; its
// file name then goes to *name and the form is consumed. Such a form at the
// top level loads its file without an evaluation around it, so that the
// file's own top-level forms are at the top level too (CLEAR among them).
bool plain_top_level_load(kel_object token, STREAM* reader, std::string* name) {
  if (kel_type(token) != KT_SYMBOL || std::strcmp(token->u.text, "LOAD") != 0) return false;
  FCALL* f = find_function(token);
  if (f == nullptr || !(f->flags & kFnSystem) || !(f->flags & kFnHost)) return false;
  TOKEN_BUFFER* tb = reader_token_buffer(reader);
  if (tb == nullptr || tb->cursor + 1 >= tb->count) return false;
  kel_object file = tb->tokens[tb->cursor];
  if (kel_type(file) != KT_STRING || tb->tokens[tb->cursor + 1] != RPAREN_TOKEN) return false;
  *name = file->u.text != nullptr ? file->u.text : "";
  next_token(reader);
  next_token(reader);
  skip_rest_of_line(reader);
  return true;
}

}  // namespace

void skip_rest_of_line(STREAM* reader) {
  for (;;) {
    int c = read_stream_char(reader);
    if (c < 0) return;
    if (c == '\n') return;
    if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') {
      unread_stream_char(c, reader);
      return;
    }
  }
}

kel_object top_level_value(kel_object v) {
  if (v != nullptr && kel_type(v) == KT_BVAR) {
    kel_object name = v->u.p ? static_cast<kel_object>(v->u.p) : nullptr;
    mem_free(v, kAtomUnits);
    GLOBAL_VAR* g = name ? find_global_var(name) : nullptr;
    if (g == nullptr || g->value == nullptr) {
      a_cerror(NIL_SYMBOL, "Attempt to retrieve value from a nonexistent global variable.");
      return nullptr;
    }
    v = g->value;
  }
  if (!quiet_mode && v != nullptr) a_print(v, stream_variable(standard_output_cell));
  return v;
}

kel_object run_top_level_expression(EXPR_NODE* tree) {
  KEL_CODE* code = compile_expression(tree, KW_KEL_OBJECT, 0);
  free_binding_list(tree);
  if (code == nullptr) {
    free_variable_tables(1);
    return NIL_SYMBOL;
  }
  // The code object lives in the temporary area at the top of the block
  // for the length of the form.
  KEL_CODE* temporary = copy_code_object(code, 0, 0);
  free_code_object(code);
  int32_t saved = temporary_objects;
  temporary_objects = 1;
  VALUE_CELL v;
  try {
    v = eval(temporary, nullptr, nullptr);
  } catch (...) {
    temporary_objects = saved;
    throw;
  }
  temporary_objects = 0;
  free_variable_tables(1);
  return top_level_value(reinterpret_cast<kel_object>(static_cast<uintptr_t>(v)));
}

kel_object dispatch_top_level_form(kel_object symbol, STREAM* reader) {
  TopLevelServices& s = top_level_services;
  if (symbol == DEFFACTS_SYMBOL) {
    if (!s.parse_deffacts) return refuse_construct(symbol, reader);
    s.parse_deffacts(reader);
    clean_up(reader);
    return T_SYMBOL;
  }
  if (symbol == DEFRULE_SYMBOL) {
    if (!s.parse_rule) return refuse_construct(symbol, reader);
    s.parse_rule(reader, 0);
    skip_rest_of_line(reader);
    if (parse_error_flag) token_buffer_error("Parsing the rule: %s", reader);
    return T_SYMBOL;
  }
  if (symbol == DEFSCHEMA_SYMBOL) {
    if (!s.parse_defschema) return refuse_construct(symbol, reader);
    s.parse_defschema(reader);
    clean_up(reader);
    return T_SYMBOL;
  }
  if (symbol == DEFRELATION_SYMBOL) {
    skip_rest_of_line(reader);
    a_warning("DEFRELATION is not supported. It is ignored.");
    return NIL_SYMBOL;
  }
  if (symbol == DEF_USER_FUN_SYMBOL) {
    if (!s.parse_def_user_fun) return refuse_construct(symbol, reader);
    s.parse_def_user_fun(reader);
    clean_up(reader);
    return T_SYMBOL;
  }
  if (symbol == DEF_EXTERNAL_DATA_SYMBOL) {
    if (!s.parse_def_external_data) return refuse_construct(symbol, reader);
    s.parse_def_external_data(reader);
    clean_up(reader);
    return T_SYMBOL;
  }
  if (symbol == DEFGLOBAL_SYMBOL) {
    if (!s.parse_defglobal) return refuse_construct(symbol, reader);
    s.parse_defglobal(reader);
    clean_up(reader);
    return T_SYMBOL;
  }
  if (symbol == QUERY_SYMBOL) {
    if (!s.parse_query) return refuse_construct(symbol, reader);
    s.parse_query(reader);
    skip_rest_of_line(reader);
    if (parse_error_flag) token_buffer_error("Parsing the QUERY: %s", reader);
    return NIL_SYMBOL;
  }
  if (symbol == DEF_KEL_FUN_SYMBOL) {
    if (!s.parse_def_kel_fun) return refuse_construct(symbol, reader);
    s.parse_def_kel_fun(reader);
    skip_rest_of_line(reader);
    free_variable_tables(1);
    return T_SYMBOL;
  }

  EXPR_NODE* node = make_expr_node(nullptr);
  EXPR_NODE* tree = node;
  if (symbol == FOR_SYMBOL) {
    tree = expression_parser.parse_for(node, reader);
  } else if (symbol == ASSERT_SYMBOL) {
    tree = expression_parser.parse_assert(node, reader);
  } else if (symbol == MODIFY_SYMBOL) {
    tree = expression_parser.parse_modify_form(node, reader);
  } else if (symbol == BUILD_SYMBOL) {
    mem_free(node, kExprNodeUnits);
    tree = expression_parser.parse_build_subseq(reader, BUILD_SYMBOL, nullptr);
  } else if (symbol == RETRACT_SYMBOL || symbol == IF_SYMBOL || symbol == BIND_SYMBOL || symbol == PRINTOUT_SYMBOL) {
    node->op = fcall_value(find_function(symbol));
    if (symbol == RETRACT_SYMBOL)
      tree = expression_parser.parse_retract(node, reader);
    else if (symbol == IF_SYMBOL)
      tree = expression_parser.parse_if(node, reader);
    else if (symbol == BIND_SYMBOL)
      tree = expression_parser.parse_bind(node, reader);
    else
      tree = expression_parser.parse_call_arguments(node, reader);
  } else {
    FCALL* f = find_function(symbol);
    if (f == nullptr) {
      mem_free(node, kExprNodeUnits);
      skip_rest_of_line(reader);
      a_error(DEFAULT_ERROR_SYMBOL, "Missing function declaration for %s.", {a_symbol_value(symbol)});
    }
    if (f->flags & kFnInternal) {
      mem_free(node, kExprNodeUnits);
      skip_rest_of_line(reader);
      a_error(DEFAULT_ERROR_SYMBOL, "The function %s cannot be called directly by the user.",
              {a_symbol_value(symbol)});
    }
    node->op = fcall_value(f);
    read_call_arguments(node, reader);
  }
  return finish_expression(tree, reader);
}

kel_object break_level_call(kel_object symbol, STREAM* reader) {
  FCALL* f = find_function(symbol);
  if (f == nullptr) {
    a_warning("Missing function declaration for %s.", {a_symbol_value(symbol)});
    return NIL_SYMBOL;
  }
  if (!(f->flags & kFnBrowse)) {
    a_warning("%s is not supported while in the %s.", {a_symbol_value(symbol), break_level_name()});
    return NIL_SYMBOL;
  }
  EXPR_NODE* node = make_expr_node(fcall_value(f));
  read_call_arguments(node, reader);
  return finish_expression(node, reader);
}

kel_object command_loop(STREAM* source, void* break_context) {
  kel_object last = nullptr;
  int32_t saved_temporary = temporary_objects;
  int16_t saved_location = current_location;
  reset_platform_state(0);
  std::optional<UnwindProtect> closer;
  STREAM* reader = open_loop_reader(source, 0, closer);
  // Each form that returns normally leaves the value stack and the restart
  // stack as it found them.
  VALUE_CELL* const entry_top = value_stack_top;
  const int16_t entry_depth = restart_depth;
  void* mark = nullptr;
  for (;;) {
    if (top_level_services.flush_network_changes) top_level_services.flush_network_changes(1);
    ui_poll_events(1, 1);
    mark = mem_reset_top(mark);
    parse_error_flag = 0;
    current_location = 0;
    if (!quiet_mode) {
      const char* prompt = break_context ? "Break> " : (compiling_string ? nullptr : prompt_text);
      if (prompt) a_printf(standard_output(), "%s", {prompt});
    }
    temporary_objects = 0;
    read_expression(reader);
    temporary_objects = saved_temporary;
    kel_object token = next_token(reader);
    if (token == STOP_TOKEN) {
      if (print_messages && !trace_rules && quiet_mode && loading_file && !console_attached)
        a_printf(standard_output(), "\n");
      current_location = saved_location;
      return last;
    }
    if (break_context && top_level_services.debugger_command && kel_type(token) == KT_SYMBOL) {
      const char* name = token->u.s;
      if (std::strcmp(name, ":A") == 0 || std::strcmp(name, ":C") == 0 || std::strcmp(name, ":Q") == 0) {
        if (top_level_services.debugger_command(token, break_context) != nullptr) return token;
        continue;
      }
    }
    if (token != LPAREN_TOKEN) {
      last = top_level_value(token);
      continue;
    }
    token = next_token(reader);
    if (token == RPAREN_TOKEN) {
      last = top_level_value(EMPTY_SEQUENCE);
      continue;
    }
    if (kel_type(token) != KT_SYMBOL) a_error(DEFAULT_ERROR_SYMBOL, "Expected a command.\n");
    if (token == CLEAR_SYMBOL) {
      expect_close(reader, "CLEAR must be followed by a close paren.");
      if (break_context) {
        a_warning("CLEAR is not supported while in the %s.", {break_level_name()});
      } else if (eval_depth() > 0) {
        a_warning("CLEAR is not allowed while an evaluation is running. It is ignored.");
      } else if (top_level_services.clear_system == nullptr) {
        a_warning("%s is not available yet.", {"CLEAR"});
      } else {
        int32_t lines = reader_token_buffer(reader)->line;
        closer.reset();  // closes the reader: its tokens die with the engine's memory
        top_level_services.clear_system();
        ++clears_done;
        // The loop goes on over the same source with a fresh reader, which
        // goes on counting its lines.
        reader = open_loop_reader(source, lines, closer);
        mark = nullptr;
        last = nullptr;
      }
      continue;
    }
    std::string load_name;
    if (!break_context && eval_depth() == 0 && plain_top_level_load(token, reader, &load_name)) {
      // The reader's tokens would not outlive a CLEAR in the file: it is
      // closed for the load and made again over the same source after it.
      uint64_t clears_before = clears_done;
      int32_t lines = reader_token_buffer(reader)->line;
      closer.reset();
      {
        // LOAD is the current function, as when the form is evaluated; a
        // CLEAR in the file leaves none.
        struct During {
          kel_object saved = current_function;
          uint64_t clears;
          explicit During(kel_object name, uint64_t c) : clears(c) { current_function = name; }
          ~During() { current_function = clears_done == clears ? saved : nullptr; }
        } during(token, clears_before);
        a_load(load_name.c_str());
      }
      reader = open_loop_reader(source, lines, closer);
      if (clears_done != clears_before) mark = nullptr;
      last = top_level_value(T_SYMBOL);
      continue;
    }
    if (token == EXIT_SYMBOL) {
      expect_close(reader, "EXIT must be followed by a close paren.");
      if (break_context) {
        a_warning("EXIT is not supported while in the %s.  Use :C, :A or :Q.", {break_level_name()});
        continue;
      }
      closer.reset();
      if (console_attached) ui_exit_application(1);
      current_location = saved_location;
      return EXIT_SYMBOL;
    }
    temporary_objects = 0;
    last = break_context ? break_level_call(token, reader) : dispatch_top_level_form(token, reader);
    temporary_objects = saved_temporary;
    TELVOR_CHECK(entry_top == nullptr || value_stack_top == entry_top, "a top-level form leaves the value stack balanced");
    TELVOR_CHECK(restart_depth == entry_depth, "a top-level form leaves the restart stack as it found it");
  }
}

kel_object eval_string_at_level(const char* text, void* break_context) {
  STREAM* stream = open_string_stream(text ? text : "", "r");
  mark_stream_private(stream);
  SavedFlags saved{quiet_mode, loading_file};
  UnwindProtect restore(restore_flags, &saved);
  UnwindProtect closer(close_reader, stream);
  quiet_mode = 1;
  loading_file = 0;
  kel_object value = command_loop(stream, break_context);
  return value;
}

kel_object eval_string(const char* text) { return eval_string_at_level(text, nullptr); }

void load_stream(STREAM* stream, int32_t loading_flag) {
  LoadState state{stream, stream_variable(standard_input_cell), loading_file, quiet_mode};
  UnwindProtect finish(finish_load, &state);
  quiet_mode = 1;
  loading_file = loading_flag;
  if (standard_input_cell != nullptr) *standard_input_cell = stream_value(stream);
  command_loop(stream, nullptr);
}

void a_load(const char* file_name) {
  char name[kLoadNameMax + 1];
  const char* given = file_name ? file_name : "";
  if (std::strlen(given) > kLoadNameMax) {
    // An over-long name loads nothing, continued or not: its first 144
    // characters name some other file.
    a_cerror(NIL_SYMBOL, "File name %s too long for LOAD.", {given});
    return;
  }
  std::strcpy(name, given);
  STREAM* stream = open_stream(name, "r");
  if (stream == nullptr) {
    a_cerror(NIL_SYMBOL, "Unable to open file \"%s\"", {name});
    return;
  }
  ui_loading_file(name);
  {
    LoadFrame frame{name, stream, 0, innermost_load, false};
    innermost_load = &frame;
    UnwindProtect pop(pop_load_frame, &frame);
    load_stream(stream, 1);
    frame.finished = true;
  }
  ui_finished_loading_file(name);
}

bool loading_position(const char** file_name, int32_t* line) {
  if (innermost_load == nullptr) return false;
  *file_name = innermost_load->name;
  *line = innermost_load->reader != nullptr ? reader_form_line(innermost_load->reader) : innermost_load->form_line;
  return true;
}

bool take_abandoned_load(char* file_name, size_t size, int32_t* line) {
  if (!abandoned_load.set) return false;
  abandoned_load.set = false;
  std::snprintf(file_name, size, "%s", abandoned_load.name);
  *line = abandoned_load.line;
  return true;
}

char* compile_string(const char* text) {
  kel_object saved_output = stream_variable(standard_output_cell);
  kel_object saved_error = stream_variable(standard_error_cell);
  kel_object saved_input = stream_variable(standard_input_cell);
  STREAM* collected = open_string_stream(nullptr, "w");
  STREAM* input = make_file_stream(console_file);
  *standard_output_cell = stream_value(collected);
  *standard_error_cell = stream_value(collected);
  *standard_input_cell = stream_value(input);
  const char* failed = "Error occurred during compile.";
  std::string out;
  {
    if (restart_depth >= kRestartStackSize) {
      a_cerror(NIL_SYMBOL, "Internal Error: restart stack overflow\n");
      kill_process(0);
    }
    RestartFrame frame(DEFAULT_ERROR_SYMBOL, "compile string", 0);
    int32_t saved_compiling = compiling_string;
    compiling_string = 1;
    try {
      eval_string(text);
    } catch (const RestartThrow& t) {
      if (!frame.owns(t)) {
        compiling_string = saved_compiling;
        throw;
      }
      frame.restore();
      if (top_level_services.flush_network_changes) top_level_services.flush_network_changes(1);
    }
    compiling_string = saved_compiling;
    const char* t = string_stream_text(collected);
    out = t ? t : failed;
  }
  close_stream(collected);
  close_stream(input);
  *standard_output_cell = saved_output;
  *standard_error_cell = saved_error;
  *standard_input_cell = saved_input;
  char* result = static_cast<char*>(mem_alloc(text_units(out.size())));
  std::memcpy(result, out.c_str(), out.size() + 1);
  return result;
}
