// The restart stack and the engine's signals.
//
// Every non-local exit of the engine goes through one stack of 50 frames.
// A tagged frame marks a place ERROR may unwind to; an unwind-protect frame
// records a cleanup that runs whenever the stack is popped past it.
//
// A frame's saved context is a C++ exception: invoke_restart runs the
// cleanups of the unwind-protect frames above the target, pops them, and
// throws a RestartThrow naming the target frame. The frame's owner catches
// exactly that (RestartFrame::owns) and goes on; the frame is still on the
// stack then, and the owner pops it. Frames are pushed and popped by the
// scope guards below, so both paths pop them.
//
//   RestartFrame frame(DEFAULT_ERROR_SYMBOL, "top level");
//   try {
//     work();
//   } catch (const RestartThrow& t) {
//     if (!frame.owns(t)) throw;
//     frame.restore();  // value-stack top, frame base, current function
//     ... error path ...
//   }
//   // the frame pops itself when it goes out of scope (or frame.pop())
#pragma once
#include <cstdint>

#include "core/evalglob.h"
#include "core/kelobj.h"

constexpr int kRestartStackSize = 50;

using CleanupFn = void (*)(void* argument);

struct RESTART_FRAME {
  kel_object tag;      // null: an unwind-protect entry
  const char* text;    // "unwind protect", "eval", or the owner's own text
  CleanupFn cleanup;   // unwind-protect entries only
  void* argument;
  uint64_t serial;     // identifies this push (a frame index is reused)
  VALUE_CELL* saved_stack_top;
  VALUE_CELL* saved_frame_base;
  kel_object saved_function;
};

extern RESTART_FRAME* restart_stack;
extern int16_t restart_depth;

// What invoke_restart throws: the target frame and the code.
struct RestartThrow {
  int16_t index;
  uint64_t serial;
  int code;
};

// ERROR_CONTEXT: the signal being handled (number 0: none).
struct ERROR_CONTEXT {
  int16_t signal_number;
  int16_t signal_subcode;
  int32_t value;
};
extern ERROR_CONTEXT* error_context;

// Allocates the stack, the ERROR_CONTEXT and the ERROR_INFO (once).
void init_restart_stack();

// Pushes a tagged frame and returns it. A full stack reports the overflow
// and ends the program with overflow_exit_code (3 for the engine's own
// pushes; the interpreter's and the string evaluator's pushes pass theirs).
RESTART_FRAME* push_restart(kel_object tag, const char* text, int overflow_exit_code = 3);
void push_unwind_protect(CleanupFn cleanup, void* argument, int overflow_exit_code = 3);
// Removes the innermost frame; an unwind-protect entry's cleanup runs
// after it is removed.
void pop_restart();
// With a tag: 0 when no frame has it; else pops down to the innermost such
// frame (running cleanups) and throws to it. With a null tag: runs the
// unwind-protect cleanups above the innermost tagged frame and returns 1
// (0 when it emptied the stack).
int invoke_restart(kel_object tag, int code);
// The tag of the innermost frame whose tag is either argument, or null.
kel_object find_restart(kel_object tag, kel_object alternative);
int restart_exists(kel_object tag);
// COMPUTE-RESTARTS: the tags innermost first, NIL for unwind-protect entries.
kel_object a_compute_restarts();

void set_error_context(int number, int subcode, int32_t value);

// A tagged frame for the length of a scope.
class RestartFrame {
 public:
  RestartFrame(kel_object tag, const char* text, int overflow_exit_code = 3);
  ~RestartFrame() noexcept(false);
  RestartFrame(const RestartFrame&) = delete;
  RestartFrame& operator=(const RestartFrame&) = delete;
  // True when the throw names this frame.
  bool owns(const RestartThrow& t) const { return t.index == index_ && t.serial == serial_; }
  // Puts back the value-stack top, the frame base and the current function
  // recorded when the frame was pushed.
  void restore() const;
  // Pops the frame now (and everything above it, should anything be left).
  void pop();
  int16_t index() const { return index_; }

 private:
  int16_t index_;
  uint64_t serial_;
};

// An unwind-protect entry for the length of a scope: on the normal path it
// is popped (and its cleanup runs) when the scope ends; an unwinding ERROR
// runs the cleanup on its way out.
class UnwindProtect {
 public:
  UnwindProtect(CleanupFn cleanup, void* argument, int overflow_exit_code = 3);
  ~UnwindProtect() noexcept(false);
  UnwindProtect(const UnwindProtect&) = delete;
  UnwindProtect& operator=(const UnwindProtect&) = delete;
  void pop();

 private:
  int16_t index_;
  uint64_t serial_;
};

// Signals. The interrupt signal only sets a flag; poll_interrupts raises the
// keyboard interrupt (or the error of a signal sent from outside) where the
// engine pumps events: eval entry, every 101st loop jump, every RUN cycle,
// console writes.
void install_signal_handlers();
void install_user_functions();
void poll_interrupts();
// Long work on the host side (printing a large value, the listing of a
// large definition) counts what it does on one of these, so that a pending
// interrupt gets its turn as in the evaluator's loops: every 64 Ki units
// the events are polled (ui_poll_events), which may raise the interrupt.
// Each piece of work counts on its own, so that only long ones poll; count
// only where an error may unwind.
class HostWork {
 public:
  void add(uint64_t units);

 private:
  uint64_t done_ = 0;
};
// True while an interrupt waits for the next poll point.
bool interrupt_pending();
void keyboard_interrupt(int signal_number);
[[noreturn]] void signal_interrupt(int signal_number, int subcode);
// The names of the host library's signals 0-31 ("bogus signal: 0", ...).
const char* signal_name(int signal_number);
