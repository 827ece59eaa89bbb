/* embed_host.c: a C program that uses the engine library.

   It starts the engine, defines a rule, asserts facts, runs the rule and
   prints each text it evaluated beside the printed value it got back. The
   engine's boxes (an error, here) come on standard error, as the window
   layer shows them to a program that has no windows of its own. Build it
   against build/lib/libkelcalls.so, for example:

     cc -I. examples/embed_host.c -Lbuild/lib -lkelcalls -Wl,-rpath,build/lib -o embed_host

   (CMake builds it as build/bin/embed_host; CTest runs it.) */
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "library/kelcalls.h"

static volatile sig_atomic_t interrupted = 0;
static void on_interrupt(int signal_number) {
  (void)signal_number;
  interrupted = 1;
}

/* Evaluates one text and prints it with its value. */
static void show(const char* text) {
  char* value = AEVALUATESTRING(text);
  printf("%s\n  => %s\n", text, value != NULL ? value : "(no memory)");
  fflush(stdout);
  AFREEEVALUATESTRING(value);
}

int main(void) {
  struct sigaction mine, now;
  memset(&mine, 0, sizeof mine);
  mine.sa_handler = on_interrupt;
  sigemptyset(&mine.sa_mask);
  sigaction(SIGINT, &mine, NULL);

  if (AINITIALIZE() != 0) {
    fprintf(stderr, "embed_host: the engine did not start\n");
    return 1;
  }
  show("(defrule greet (person ?name) => (assert (greeted ?name)))");
  show("(assert (person ann)) (assert (person bob))");
  show("(run)");
  show("(/ 3.0 2)");
  show("(no-such-function 1)"); /* an error: the box, and NIL */
  show("(* 6 7)");
  AINITIALIZE(); /* clears the engine */
  show("(run)");

  sigaction(SIGINT, NULL, &now);
  printf("the host's SIGINT handler is %s\n", now.sa_handler == on_interrupt ? "still its own" : "replaced");
  return now.sa_handler == on_interrupt ? 0 : 1;
}
