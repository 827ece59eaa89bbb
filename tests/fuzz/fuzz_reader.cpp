// The reader: any text read form by form into the token buffer, and each
// form printed back as source text.
#include "core/lexer.h"
#include "core/sysdata.h"
#include "fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::start_once();
  std::string text = fuzz::text_of(data, size);
  int32_t saved = temporary_objects;
  temporary_objects = 1;
  STREAM* source = open_string_stream(text.c_str(), "r");
  STREAM* reader = make_reader_stream(source);
  fuzz::at_top_level([&] {
    for (int forms = 0; forms < 1000; ++forms) {
      read_expression(reader);
      kel_object first = next_token(reader);
      if (first == STOP_TOKEN) break;
      unread_token(reader);
      free_text_buffer(print_token_buffer(reader, 0, 1));
    }
  });
  close_stream(reader);
  close_stream(source);
  temporary_objects = saved;
  fuzz::clear_now_and_then();
  return 0;
}
