// The command loop, the break loop, LOAD and eval_string: every KEL text
// reaches the engine through here.
#pragma once
#include <cstdint>

#include "core/kelobj.h"

struct STREAM;
struct EXPR_NODE;

extern int32_t quiet_mode;
extern int32_t compiling_string;
extern int32_t loading_file;
extern char prompt_text[16];

// Construct parsers and network services that subsystems above the core
// install when they are built. Each takes the reader stream standing after
// the keyword. Until one is installed, its construct is refused with a
// WARNING and the rest of the form is skipped.
struct TopLevelServices {
  void (*parse_deffacts)(STREAM* reader) = nullptr;
  void (*parse_rule)(STREAM* reader, int32_t flag) = nullptr;
  void (*parse_query)(STREAM* reader) = nullptr;
  void (*parse_defschema)(STREAM* reader) = nullptr;
  void (*parse_def_user_fun)(STREAM* reader) = nullptr;
  void (*parse_def_external_data)(STREAM* reader) = nullptr;
  void (*parse_defglobal)(STREAM* reader) = nullptr;
  void (*parse_def_kel_fun)(STREAM* reader) = nullptr;
  void (*flush_network_changes)(int32_t flag) = nullptr;
  // The debugger's :A, :C and :Q at a break level: non-null ends the level.
  kel_object (*debugger_command)(kel_object token, void* break_context) = nullptr;
  // CLEAR: the whole system cleared and started again (clear_engine,
  // installed when the system starts). Until then CLEAR is refused.
  void (*clear_system)() = nullptr;
};
extern TopLevelServices top_level_services;

// The rule engine's expression parser, which the command loop uses for
// every form that is not a construct: the engine installs it when the
// system starts (install_expression_parser, engine/expr.h). The command
// loop must not read a form before; only free_variable_tables may be null
// until then (nothing is freed).
struct ExpressionParserServices {
  EXPR_NODE* (*parse_expression)(STREAM* reader) = nullptr;
  EXPR_NODE* (*parse_call_arguments)(EXPR_NODE* node, STREAM* reader) = nullptr;
  EXPR_NODE* (*parse_bind)(EXPR_NODE* node, STREAM* reader) = nullptr;
  EXPR_NODE* (*parse_if)(EXPR_NODE* node, STREAM* reader) = nullptr;
  EXPR_NODE* (*parse_for)(EXPR_NODE* node, STREAM* reader) = nullptr;
  EXPR_NODE* (*parse_assert)(EXPR_NODE* node, STREAM* reader) = nullptr;
  EXPR_NODE* (*parse_retract)(EXPR_NODE* node, STREAM* reader) = nullptr;
  EXPR_NODE* (*parse_modify_form)(EXPR_NODE* node, STREAM* reader) = nullptr;
  EXPR_NODE* (*parse_build_subseq)(STREAM* reader, kel_object context, kel_object slot) = nullptr;
  // Rewrites the variable leaves of a parsed tree in place.
  void (*resolve_variables)(EXPR_NODE* tree) = nullptr;
  // Frees the variable tables of the form just parsed (all: every level).
  void (*free_variable_tables)(int32_t all) = nullptr;
};
extern ExpressionParserServices expression_parser;

// Reads and runs the source's top-level forms. CLEAR runs only where no
// evaluation is running: in a loop at the top level, or in the file of a
// (LOAD "file") form given at the top level (such a form loads its file
// without an evaluation around it).
kel_object command_loop(STREAM* source, void* break_context);
kel_object dispatch_top_level_form(kel_object symbol, STREAM* reader);
kel_object break_level_call(kel_object symbol, STREAM* reader);
kel_object run_top_level_expression(EXPR_NODE* tree);
kel_object top_level_value(kel_object v);
void skip_rest_of_line(STREAM* reader);
kel_object eval_string(const char* text);
kel_object eval_string_at_level(const char* text, void* break_context);
void load_stream(STREAM* stream, int32_t loading_flag);
void a_load(const char* file_name);

// Where LOAD stands, for the front ends' reports. loading_position gives
// the innermost file being loaded by name and the line where its current
// form began; false when no named file is being loaded.
bool loading_position(const char** file_name, int32_t* line);
// When an error leaves a LOAD before its end, the innermost file it left
// and the line of the form that failed are kept here until taken; false
// when no load has been left so since the last call.
bool take_abandoned_load(char* file_name, size_t size, int32_t* line);
// The printed output of evaluating the text, in a new engine text (free it
// with free_text_buffer).
char* compile_string(const char* text);

constexpr size_t kLoadNameMax = 144;
