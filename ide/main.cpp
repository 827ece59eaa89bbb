// telvor: the development environment.
#include <cstdio>
#include <cstring>

#include "core/init.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("TELVOR 2.5\n");
      return 0;
    }
  }
  reinit_core_data();
  std::fprintf(stderr, "TELVOR 2.5: the engine's data is ready; the command loop is not built yet.\n");
  return 0;
}
