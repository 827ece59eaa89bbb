/* embed.c: the engine library measured through its C interface, as a
   host uses it.

     embed eval [N]               N calls (default 1000000) of
                                  AEVALUATESTRING("(+ 1 2)"), each result
                                  checked to be "3" and freed
     embed run RULES FACTS [-n]   LOAD of the rules and of the facts through
                                  AEVALUATESTRING, then "(run)"; -n loads but
                                  does not run (to count the run's
                                  instructions alone)

   It prints what it measured on one line of NAME=VALUE words. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "library/kelcalls.h"

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int evaluations(long n) {
  AINITIALIZE();
  double start = now();
  for (long i = 0; i < n; ++i) {
    char* value = AEVALUATESTRING("(+ 1 2)");
    if (value == NULL || strcmp(value, "3") != 0) {
      fprintf(stderr, "embed: evaluation %ld gave %s\n", i, value != NULL ? value : "NULL");
      return 1;
    }
    AFREEEVALUATESTRING(value);
  }
  double seconds = now() - start;
  printf("evaluations=%ld seconds=%.3f per_second=%.0f us_each=%.3f\n", n, seconds,
         seconds > 0 ? (double)n / seconds : 0.0, n > 0 ? seconds * 1e6 / (double)n : 0.0);
  return 0;
}

/* Evaluates a text whose value is wanted, and gives it back (to be freed). */
static char* value_of(const char* text) {
  char* value = AEVALUATESTRING(text);
  if (value == NULL) {
    fprintf(stderr, "embed: no memory for the value of %s\n", text);
    exit(1);
  }
  return value;
}

static int load(const char* file) {
  char text[4200];
  if (strlen(file) > 4096 || strchr(file, '"') != NULL || strchr(file, '\\') != NULL) {
    fprintf(stderr, "embed: cannot name %s in a LOAD\n", file);
    return 0;
  }
  snprintf(text, sizeof text, "(load \"%s\")", file);
  char* value = value_of(text);
  int ok = strcmp(value, "NIL") != 0;
  if (!ok) fprintf(stderr, "embed: LOAD of %s failed\n", file);
  AFREEEVALUATESTRING(value);
  return ok;
}

static int program(const char* rules, const char* facts, int run) {
  AINITIALIZE();
  double start = now();
  if (!load(rules) || !load(facts)) return 1;
  double loaded = now();
  long fired = 0;
  if (run) {
    char* value = value_of("(run)");
    fired = strtol(value, NULL, 10);
    AFREEEVALUATESTRING(value);
  }
  double ran = now();
  printf("load_seconds=%.3f run_seconds=%.3f fired=%ld\n", loaded - start, ran - loaded, fired);
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "eval") == 0) return evaluations(argc >= 3 ? strtol(argv[2], NULL, 10) : 1000000);
  if (argc >= 4 && strcmp(argv[1], "run") == 0)
    return program(argv[2], argv[3], !(argc >= 5 && strcmp(argv[4], "-n") == 0));
  fprintf(stderr, "usage: embed eval [N] | embed run RULES FACTS [-n]\n");
  return 2;
}
