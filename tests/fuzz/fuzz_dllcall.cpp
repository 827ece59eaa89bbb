// The call builder of DLL-CALL: random type-code texts, random argument
// lists and random handles (live, freed, made up) against the test
// library's procedures that take and give plain numbers. Whatever the
// codes say, an argument is converted by its code or refused, a call with
// the wrong number of arguments is refused, and a stale handle gives NIL.
// Result code C is left out: it reads a text at whatever address the
// procedure returns, and these procedures return numbers.
#include <string>
#include <vector>

#include "core/funs.h"
#include "core/loop.h"
#include "foreign/dllcall.h"
#include "foreign/install.h"
#include "fuzz_engine.h"

namespace {

const char* const procedures[] = {"kt_add",      "kt_difference16", "kt_echo16",      "kt_minus_one",
                                  "kt_not",      "kt_high_half",    "kt_same_address", "kt_identity",
                                  "kt_made_up_pointer"};

void start() {
  static bool started = false;
  if (started) return;
  started = true;
  win::set_message_box_responder(fuzz::quiet_box);
  install_library_ui_hooks();
  start_engine(nullptr, [] {
    fuzz::quiet_user_init();
    init_foreign_interfaces(true);
  }, nullptr);
}

// Reads the input a byte at a time; 0 once it is used up.
struct Bytes {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t next() { return at < size ? data[at++] : 0; }
};

kel_object eval_text(const char* text) {
  kel_object v = nullptr;
  fuzz::at_top_level([&] { v = eval_string(text); });
  return v;
}

// Calls a built-in by name with values; null when it raised an error.
kel_object call(const char* name, HostCell cell) {
  kel_object v = nullptr;
  FCALL* f = find_function(a_string_to_symbol(name));
  if (f == nullptr) return nullptr;
  fuzz::at_top_level([&] { v = value_of_cell(f->code.host(&cell, 1)); });
  return v;
}

// A value of every kind the codes convert, live and stale.
std::vector<kel_object> value_pool() {
  std::vector<kel_object> pool = {intern_integer(0),        intern_integer(-1),   intern_integer(70000),
                                  intern_integer(INT32_MIN), intern_float(1.5),   a_kel_string("text"),
                                  T_SYMBOL,                  NIL_SYMBOL,          a_string_to_symbol("FOO")};
  if (kel_object f = eval_text("#'kt-fuzz")) pool.push_back(f);
  // ALLOC-GMEM takes its size as a value, ALLOC-SIZED-BUFFER as an integer.
  pool.push_back(call("ALLOC-GMEM", cell_of_value(intern_integer(8))));
  kel_object block = call("ALLOC-GMEM", cell_of_value(intern_integer(4)));
  call("FREE-GMEM", cell_of_value(block));
  pool.push_back(block);
  pool.push_back(call("ALLOC-SIZED-BUFFER", cell_of_int(8)));
  kel_object buffer = call("ALLOC-SIZED-BUFFER", cell_of_int(4));
  call("FREE-BUFFER", cell_of_value(buffer));
  pool.push_back(buffer);
  std::erase(pool, nullptr);
  for (kel_object v : pool) register_value(v);
  return pool;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  start();
  static bool defined = false;
  if (!defined) {
    defined = true;
    eval_text("(def-kel-fun kt-fuzz (?a) ?a)");
  }
  static std::vector<kel_object> pool = value_pool();
  Bytes in{data, size};
  const char* procedure = procedures[in.next() % std::size(procedures)];
  std::string codes;
  size_t n = in.next() % 20;
  for (size_t i = 0; i < n; ++i) codes += static_cast<char>(in.next() % 2 ? 'A' + in.next() % 16 : 1 + in.next() % 255);
  if (!codes.empty() && codes[0] == 'C') codes[0] = 'J';
  std::vector<kel_object> args;
  size_t count = in.next() % 19;
  for (size_t i = 0; i < count; ++i) args.push_back(pool[in.next() % pool.size()]);
  fuzz::at_top_level([&] {
    kel_object handle = a_dll_locate(a_kel_string(KELTEST_LIBRARY), a_kel_string(procedure), a_kel_string(codes.c_str()));
    switch (in.next() % 4) {
      case 0: handle = intern_integer(static_cast<int32_t>(in.next()) * 7919); break;
      case 1:
        if (handle != NIL_SYMBOL) a_dll_free(handle);
        break;
      default: break;
    }
    if (handle == NIL_SYMBOL) handle = intern_integer(0);
    fuzz::at_top_level([&] { a_dll_call(handle, args.data(), static_cast<int32_t>(args.size())); });
    a_dll_free(handle);
  });
  return 0;
}
