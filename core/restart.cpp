// The restart stack (tagged frames and unwind-protect entries), its scope
// guards, and the handlers of the engine's signals.
#include "core/restart.h"

#include <csignal>
#include <cstdlib>

#include "core/check.h"
#include "core/ex.h"
#include "core/io.h"
#include "core/print.h"
#include "core/sysdata.h"
#include "core/sysdep.h"
#include "core/uihooks.h"

// Keeps one fixed array of frames through which errors unwind and on which cleanups are recorded,
// and turns signals into errors of the same kind. The scope guards push a frame and remember its
// index and serial; invoke_restart pops cleanup entries above a target and throws, and the guard's
// pop later removes the target itself. Signal handlers do no engine work: they store a flag that
// poll_interrupts turns into an error in ordinary code. init_restart_stack has to run before the
// first push, since the array is allocated there.
RESTART_FRAME* restart_stack = nullptr;
int16_t restart_depth = 0;
ERROR_CONTEXT* error_context = nullptr;

namespace {
// Starts at 1 because 0 is the serial of an empty or popped slot, so a live frame cannot be
// mistaken for one.
uint64_t next_serial = 1;

// Set by the signal handlers, read at the poll points.
volatile std::sig_atomic_t pending_interrupt = 0;
// Holds an engine signal number, 0 meaning none. There is one slot, so a second signal arriving
// before the next poll replaces the first.
volatile std::sig_atomic_t pending_signal = 0;

// Indexed by the engine's numbering rather than the host's: an abort is looked up at 22, whatever
// value SIGABRT has on the platform.
const char* const kSignalNames[32] = {
    "bogus signal: 0",
    "hangup",
    "interrupt",
    "quit",
    "illegal instruction",
    "trace trap",
    "IOT trap",
    "EMT trap (A-line or F-line op code)",
    "arithmetic exception",
    "kill",
    "bus error",
    "segmentation violation",
    "bad argument to system call",
    "write on a pipe with no one to read it",
    "alarm clock",
    "software termination signal",
    "urgent condition present on socket",
    "stop",
    "stop signal generated from keyboard",
    "continue after stop",
    "child status has changed",
    "background read attempted from control terminal",
    "abnormal termination triggered by abort call",
    "I/O is possible on a descriptor",
    "cpu time limit exceeded",
    "file size limit exceeded",
    "virtual time alarm",
    "profiling timer alarm",
    "window changed",
    "resource lost",
    "user-defined signal 1",
    "user-defined signal 2",
};

// The engine's numbers of the signals it handles (those of the original
// host library, which the texts and the handlers' SIGNAL argument use).
constexpr int kInterruptSignal = 2;
constexpr int kIllegalSignal = 4;
constexpr int kFloatingSignal = 8;
constexpr int kAbortSignal = 22;

int engine_signal_number(int host_signal) {
  switch (host_signal) {
    case SIGINT: return kInterruptSignal;
    case SIGILL: return kIllegalSignal;
    case SIGFPE: return kFloatingSignal;
    case SIGABRT: return kAbortSignal;
    default: return 0;
  }
}

void on_interrupt(int) { pending_interrupt = 1; }

// A fault raised by the processor cannot be resumed: the default action
// ends the process. A signal sent from outside becomes an error at the
// next poll point.
void on_fatal_signal(int host_signal, siginfo_t* info, void*) {
  // A positive si_code marks a signal raised by the kernel, such as a division fault. Returning
  // with the default action installed repeats the faulting instruction, and that second fault ends
  // the process. SIGABRT is excepted and takes the pending path below.
  if (info != nullptr && info->si_code > 0 && host_signal != SIGABRT) {
    std::signal(host_signal, SIG_DFL);
    return;
  }
  pending_signal = engine_signal_number(host_signal);
}

// Valid indexes are 0 to 49, so the push attempted at depth 50 is the one refused. This must run
// before fill, which writes its slot without a bounds check.
void check_overflow(int exit_code) {
  if (restart_depth < kRestartStackSize) return;
  report_restart_overflow();
  a_kill_process(exit_code);
}

RESTART_FRAME& fill(kel_object tag, const char* text, CleanupFn cleanup, void* argument) {
  RESTART_FRAME& f = restart_stack[restart_depth];
  f.tag = tag;
  f.text = text;
  f.cleanup = cleanup;
  f.argument = argument;
  // A fresh serial for each push lets a guard tell its own frame from a later one that reuses the
  // same index.
  f.serial = next_serial++;
  f.saved_stack_top = value_stack_top;
  f.saved_frame_base = frame_base;
  f.saved_function = current_function;
  ++restart_depth;
  return f;
}

// Pops every frame down to and including the one at index with serial
// (when it is still on the stack), running cleanups.
void pop_through(int16_t index, uint64_t serial) {
  // A frame already popped, by hand or by an unwinding, makes this a no-op. That is why a guard's
  // pop may be followed by its destructor: the slot's serial is then 0 or belongs to a newer push.
  if (restart_stack == nullptr || index < 0 || index >= restart_depth || restart_stack[index].serial != serial)
    return;
  while (restart_depth > index) pop_restart();
}
}  // namespace

void init_restart_stack() {
  // The depth is reset on each call, without running cleanups, while the allocations below happen
  // once.
  restart_depth = 0;
  if (restart_stack == nullptr) restart_stack = new RESTART_FRAME[kRestartStackSize]{};
  if (error_context == nullptr) error_context = new ERROR_CONTEXT{};
  init_error_info();
}

RESTART_FRAME* push_restart(kel_object tag, const char* text, int overflow_exit_code) {
  check_overflow(overflow_exit_code);
  return &fill(tag, text, nullptr, nullptr);
}

void push_unwind_protect(CleanupFn cleanup, void* argument, int overflow_exit_code) {
  check_overflow(overflow_exit_code);
  fill(nullptr, "unwind protect", cleanup, argument);
}

void pop_restart() {
  --restart_depth;
  if (restart_depth < 0) {
    restart_depth = 0;
    a_error(INTERNAL_ERROR_SYMBOL, "Internal Error: restart stack empty");
  }
  // The frame is copied and its slot given up before the cleanup runs, because the cleanup may
  // push frames into that slot. With the depth already lowered, an error inside the cleanup cannot
  // run the same cleanup again.
  RESTART_FRAME f = restart_stack[restart_depth];
  restart_stack[restart_depth].serial = 0;
  if (f.tag == nullptr && f.cleanup != nullptr) f.cleanup(f.argument);
}

int invoke_restart(kel_object tag, int code) {
  // Checked before anything is popped, so an unknown tag leaves the stack as it was and runs no
  // cleanup.
  if (tag != nullptr && !restart_exists(tag)) return 0;
  while (restart_depth >= 1) {
    RESTART_FRAME& top = restart_stack[restart_depth - 1];
    // With the target at index 0 and two cleanup entries above it, the loop pops twice and then
    // throws index 0 at depth 1. Other tagged frames lying above the target are popped on the way
    // too.
    if (tag != nullptr && top.tag == tag) throw RestartThrow{static_cast<int16_t>(restart_depth - 1), top.serial, code};
    if (tag == nullptr && top.tag != nullptr) return 1;
    pop_restart();
  }
  return 0;
}

kel_object find_restart(kel_object tag, kel_object alternative) {
  for (int i = restart_depth - 1; i >= 0; --i) {
    kel_object t = restart_stack[i].tag;
    // Cleanup entries have a null tag; the test skips them even when one of the arguments is null.
    if (t != nullptr && (t == tag || t == alternative)) return t;
  }
  return nullptr;
}

// A null tag would match cleanup entries here, so invoke_restart tests for null before asking.
int restart_exists(kel_object tag) {
  for (int i = restart_depth - 1; i >= 0; --i)
    if (restart_stack[i].tag == tag) return 1;
  return 0;
}

kel_object a_compute_restarts() {
  kel_object tags[kRestartStackSize];
  int n = 0;
  for (int i = restart_depth - 1; i >= 0; --i) {
    kel_object t = restart_stack[i].tag;
    tags[n++] = t != nullptr ? t : NIL_SYMBOL;
  }
  return intern_sequence(tags, static_cast<uint32_t>(n));
}

void set_error_context(int number, int subcode, int32_t value) {
  if (error_context == nullptr) return;
  error_context->signal_number = static_cast<int16_t>(number);
  error_context->signal_subcode = static_cast<int16_t>(subcode);
  error_context->value = value;
}

// ---------------------------------------------------------------------------
// Scope guards

RestartFrame::RestartFrame(kel_object tag, const char* text, int overflow_exit_code) {
  push_restart(tag, text, overflow_exit_code);
  index_ = static_cast<int16_t>(restart_depth - 1);
  // Both values are kept because the index alone does not identify the push once the slot is
  // reused.
  serial_ = restart_stack[index_].serial;
}

// Popping may run cleanups of entries left above this frame, and these may raise an error, so the
// destructor has to be allowed to throw.
RestartFrame::~RestartFrame() noexcept(false) { pop(); }

void RestartFrame::restore() const {
  // A throw to this frame has popped every frame above it and left it on
  // the stack.
  TELVOR_CHECK(restart_depth == index_ + 1 && restart_stack[index_].serial == serial_,
               "an unwinding leaves its target frame on top of the restart stack");
  if (index_ < restart_depth && restart_stack[index_].serial == serial_) {
    const RESTART_FRAME& f = restart_stack[index_];
    value_stack_top = f.saved_stack_top;
    frame_base = f.saved_frame_base;
    current_function = f.saved_function;
  }
}

void RestartFrame::pop() { pop_through(index_, serial_); }

UnwindProtect::UnwindProtect(CleanupFn cleanup, void* argument, int overflow_exit_code) {
  push_unwind_protect(cleanup, argument, overflow_exit_code);
  index_ = static_cast<int16_t>(restart_depth - 1);
  serial_ = restart_stack[index_].serial;
}

UnwindProtect::~UnwindProtect() noexcept(false) { pop(); }

void UnwindProtect::pop() { pop_through(index_, serial_); }

// ---------------------------------------------------------------------------
// Signals

void install_signal_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART resumes many interrupted system calls instead of letting them fail with EINTR.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);

  struct sigaction fatal {};
  fatal.sa_sigaction = on_fatal_signal;
  sigemptyset(&fatal.sa_mask);
  // SA_SIGINFO is what makes the system pass the siginfo_t that on_fatal_signal examines.
  fatal.sa_flags = SA_SIGINFO | SA_RESTART;
  sigaction(SIGILL, &fatal, nullptr);
  sigaction(SIGFPE, &fatal, nullptr);
  sigaction(SIGABRT, &fatal, nullptr);
}

void install_user_functions() {}

bool interrupt_pending() { return pending_interrupt != 0 || pending_signal != 0; }

void poll_interrupts() {
  if (pending_signal != 0) {
    // The flag is copied and cleared first because signal_interrupt does not return; left set, it
    // would raise the same error at the next poll. A keyboard interrupt pending at the same time
    // waits for a later poll.
    int number = pending_signal;
    pending_signal = 0;
    signal_interrupt(number, 0);
  }
  if (pending_interrupt != 0) {
    pending_interrupt = 0;
    keyboard_interrupt(kInterruptSignal);
  }
}

void HostWork::add(uint64_t units) {
  constexpr uint64_t kUnitsBetweenPolls = 1u << 16;
  done_ += units;
  if (done_ < kUnitsBetweenPolls) return;
  // The count restarts at zero and any excess is dropped: a single add of 70000 units polls once
  // and leaves 0, not 4464. The reset precedes the poll, which may leave by an exception.
  done_ = 0;
  ui_poll_events(0, 0);
  poll_interrupts();
}

// Unlike signal_interrupt, this is not declared noreturn, so code after a poll must be ready to
// continue.
void keyboard_interrupt(int signal_number) {
  set_error_context(signal_number, 0, 0);
  a_printf(standard_error(), "Keyboard interrupt received.\n");
  a_cerror(SIGNAL_ERROR_SYMBOL, nullptr);
}

void signal_interrupt(int signal_number, int subcode) {
  set_error_context(signal_number, subcode, 0);
  a_error(SIGNAL_ERROR_SYMBOL, "Interrupt: %s.\n", {signal_name(signal_number)});
}

const char* signal_name(int signal_number) {
  // Numbers outside the table give an empty text, never null, so the result can go straight into a
  // message.
  if (signal_number < 0 || signal_number >= 32) return "";
  return kSignalNames[signal_number];
}
