// SPRINTF: the first line of the input is the format, the rest is read as
// KEL values for its arguments.
#include <vector>

#include "core/lexer.h"
#include "core/print.h"
#include "core/seq.h"
#include "core/sysdata.h"
#include "fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::start_once();
  std::string text = fuzz::text_of(data, size);
  size_t eol = text.find('\n');
  std::string format = text.substr(0, eol);
  // Without a newline the whole input is the format. The check matters because npos + 1 wraps to
  // 0, which would read the format again as arguments.
  std::string rest = eol == std::string::npos ? "" : text.substr(eol + 1);
  int32_t saved = temporary_objects;
  temporary_objects = 1;
  STREAM* source = open_string_stream(rest.c_str(), "r");
  fuzz::at_top_level([&] {
    std::vector<kel_object> args;
    while (args.size() < 12) {
      kel_object token = read_token(source, 0);
      if (token == STOP_TOKEN) break;
      if (kel_type(token) == KT_BVAR || kel_type(token) == KT_BVARS) continue;
      args.push_back(token);
    }
    sprintf_from_kel(format.c_str(), args.data(), static_cast<int>(args.size()));
  });
  // An error in reading or formatting ends inside at_top_level, so the stream is still closed and
  // the saved flag put back before the next input.
  close_stream(source);
  temporary_objects = saved;
  fuzz::clear_now_and_then();
  return 0;
}
