// eval_string on a fresh engine, with a step budget so that an endless loop
// ends the input, not the run.
#include "core/loop.h"
#include "fuzz_engine.h"

namespace {
int steps = 0;
constexpr int kStepBudget = 2000;

void count_step() {
  if (++steps == kStepBudget) a_error(DEFAULT_ERROR_SYMBOL, "Step budget exhausted.");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::start_once();
  std::string text = fuzz::text_of(data, size);
  steps = 0;
  set_poll_hook(count_step);
  fuzz::at_top_level([&] { eval_string(text.c_str()); });
  set_poll_hook(nullptr);
  fuzz::at_top_level([] { clear_engine(); });
  return 0;
}
