// telvor: the development environment. The command line is read here; the
// front ends themselves are in batch.cpp (the run) and terminal.cpp (the
// line editor).
//
//   telvor [OPTION ...] [FILE ...]   the command loop in a terminal, with a
//                                    banner, prompts and line editing
//   telvor --batch [FILE ...]        the same without them, for scripts and tests
//   telvor --send EXPR               evaluates EXPR in a running telvor
//   telvor --gui[=PORT] [FILE ...]   the program's windows served to a browser
#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "core/init.h"
#include "foreign/dde.h"
#include "foreign/defext.h"
#include "ide/batch.h"
#include "ide/gui_option.h"

namespace {

const char kUsage[] =
    "Usage: telvor [OPTION]... [FILE]...\n"
    "Load each FILE, then read KEL text from standard input: a text is evaluated\n"
    "as soon as it holds a \"(\" and its parentheses balance, and its value is printed.\n"
    "In a terminal telvor shows a banner and prompts and edits lines; a FILE named\n"
    "\"-\" reads standard input at its place.\n"
    "\n"
    "      --batch     no banner, prompts or line editing; values on standard output,\n"
    "                  messages on standard error. With FILEs and a terminal on\n"
    "                  standard input, standard input is read only where \"-\" is named\n"
    "      --send=EXPR evaluate EXPR in the telvor of this user that started last\n"
    "                  and print its value (at most 255 characters; status 1 when\n"
    "                  no telvor answers)\n"
    "      --gui[=PORT] the program's windows served to a browser on 127.0.0.1:PORT\n"
    "                  (0 or none: a free port); it prints the address to open\n"
    "  -h, --help      show this help and exit\n"
    "  -V, --version   show the version and exit\n"
    "  --              end of options: every later argument is a FILE\n"
    "\n"
    "Exit status: 0 when all went well; 1 when an error reached the top level;\n"
    "2 for a bad option; 3 when a FILE could not be opened or one of its forms\n"
    "failed; 4 when the input ended inside an unfinished form; 130 when SIGINT\n"
    "ended a run whose standard input is not a terminal. (EXIT) ends the run with\n"
    "the status so far, (KILL-PROCESS n) with n.\n";

// Every option of the program: one table, so that a new one is one line
// here and one case below.
constexpr option kOptions[] = {
    {"batch", no_argument, nullptr, 'b'},  // long only
    {"send", required_argument, nullptr, 's'},  // long only
    {"gui", optional_argument, nullptr, 'g'},  // long only
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int main(int argc, char** argv) {
  install_external_data();  // the program has external data; the engine library has not
  FrontEndOptions options;
  bool gui = false;
  const char* gui_port = nullptr;
  opterr = 0;  // the messages below name the program as users call it
  int option;
  while ((option = getopt_long(argc, argv, ":hV", kOptions, nullptr)) != -1) {
    switch (option) {
      case 'b': options.batch = true; break;
      case 's': options.send = optarg; break;
      case 'g':
        gui = true;
        gui_port = optarg;
        break;
      case 'h': std::fputs(kUsage, stdout); return kExitOk;
      case 'V': std::printf("TELVOR %d.%d\n", engine_major_version, engine_minor_version); return kExitOk;
      case ':':
        std::fprintf(stderr, "telvor: option '%s' needs an argument\n", argv[optind - 1]);
        std::fputs("Try 'telvor --help' for more information.\n", stderr);
        return kExitUsage;
      default:
        if (optopt != 0)
          std::fprintf(stderr, "telvor: unknown option '-%c'\n", optopt);
        else
          std::fprintf(stderr, "telvor: unknown option '%s'\n", argv[optind - 1]);
        std::fputs("Try 'telvor --help' for more information.\n", stderr);
        return kExitUsage;
    }
  }
  for (int i = optind; i < argc; ++i) options.files.push_back(argv[i]);
  // The program serves other programs through DDE; a run that only sends
  // to another telvor does not.
  if (!options.send) install_dde_server_window();
  if (gui) return run_gui_option(gui_port, options.files);
  return run_front_end(options);
}
