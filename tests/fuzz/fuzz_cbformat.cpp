// The case-base text scanner and parser on arbitrary input: every input is
// parsed to its end, refused with a line, or stopped by the sink, and never
// reads outside the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "casebase/cbformat.h"

namespace {

struct Sink : LoadSink {
  size_t blocks = 0;
  bool setting(const LoadSetting& s) override { return ++blocks, !s.numbers.empty() || s.keyword != 0; }
  bool question(const LoadQuestion& q) override { return ++blocks, q.name.size() < 1000; }
  bool action(const LoadAction&) override { return ++blocks, true; }
  bool case_block(const LoadCase& c) override { return ++blocks, c.answers.size() < 10000; }
  uint32_t now() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Sink sink;
  std::string notes;
  uint32_t line = 0;
  int32_t column = 0;
  int r = parse_load_text(text, sink, (size & 1) != 0, &notes, &line, &column);
  if (r < 0 || r > 2) __builtin_trap();
  return 0;
}
