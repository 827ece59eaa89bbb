// LOAD of a whole file: the input is written to a file of its own, bytes
// as they are (NULs included), and loaded as a program is: the reader, the
// parser of every construct and the evaluation of each form, with a step
// budget so that an endless loop ends the input, not the run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/loop.h"
#include "fuzz_engine.h"

namespace {

int steps = 0;
constexpr int kStepBudget = 2000;

void count_step() {
  if (++steps == kStepBudget) a_error(DEFAULT_ERROR_SYMBOL, "Step budget exhausted.");
}

// One file for the whole run, in a folder of its own, removed at exit.
const std::string& input_file() {
  static std::string path = [] {
    char folder[] = "/tmp/telvor-fuzz-load-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    static std::string dir = folder;
    std::atexit([] {
      std::remove((dir + "/input.kel").c_str());
      rmdir(dir.c_str());
    });
    return dir + "/input.kel";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::start_once();
  const std::string& path = input_file();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  steps = 0;
  set_poll_hook(count_step);
  fuzz::at_top_level([&] { a_load(path.c_str()); });
  set_poll_hook(nullptr);
  fuzz::at_top_level([] { clear_engine(); });
  return 0;
}
