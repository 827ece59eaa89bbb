/* KELCALLS, the engine as a shared library (libkelcalls.so): the call
   interface for host programs, in C.

   A host calls AINITIALIZE once to start the engine, hands KEL text to
   AEVALUATESTRING and gets the printed value of the text's last form back
   as a new string, which it returns with AFREEEVALUATESTRING. A later
   AINITIALIZE clears the engine (rules, facts, schemas and globals go).
   An evaluation before the first AINITIALIZE starts the engine first.

   An error in the text shows the box "Error in TELVOR." and gives "NIL";
   the engine stays usable. Boxes go to the window layer, whose default is
   a line on standard error. The library leaves the host's signal handlers
   alone unless the environment variable KELCALLS_SIGNALS is "1" when the
   engine starts: then it handles SIGINT (the keyboard interrupt ends the
   evaluation with an error) and reports SIGILL, SIGFPE and SIGABRT. */
#ifndef TELVOR_KELCALLS_H
#define TELVOR_KELCALLS_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0 on the first call; a later call clears the engine (its value means
   nothing then). */
short AINITIALIZE(void);
/* The printed value of the text's last form, or NULL when no memory was
   left for it. */
char* AEVALUATESTRING(const char* text);
/* Frees a result of AEVALUATESTRING (NULL does nothing); 0. */
short AFREEEVALUATESTRING(char* result);

#ifdef __cplusplus
}
#endif

#endif
