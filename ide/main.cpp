// telvor: the development environment.
//
//   telvor [FILE ...]          the command loop in a terminal, with a prompt
//                              and line editing
//   telvor --batch [FILE ...]  the same without prompts, for scripts and tests
//   telvor --gui[=PORT] [FILE ...]
//                              the program served to a browser on 127.0.0.1
//   telvor --version
#include <cstdio>
#include <cstring>

#include "foreign/defext.h"
#include "ide/batch.h"
#include "ide/gui_option.h"

int main(int argc, char** argv) {
  install_external_data();  // the program has external data; the engine library has not
  BatchOptions options;
  options.interactive = true;
  const char* gui = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--batch") == 0) {
      options.interactive = false;
    } else if (is_gui_option(argv[i])) {
      gui = argv[i];
    } else if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("TELVOR 2.5\n");
      return 0;
    } else if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: telvor [--batch | --gui[=PORT]] [FILE ...]\n");
      return 0;
    } else {
      options.files.push_back(argv[i]);
    }
  }
  if (gui) return run_gui_option(gui, options.files);
  return run_batch(options, stdin);
}
