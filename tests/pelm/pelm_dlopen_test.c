/* Loads libpelm11.so with dlopen and drives it through its exports, the way
 * the help-desk front end does: memory, status texts, a case base created,
 * filled, read back by a second handle and by a second process, the
 * progress box, the index dialog and the string and file utilities.
 *
 * Run without arguments; it runs itself with "child DIR" as the second
 * process. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pelm/pelm11.h"

/* Handed to posix_spawn, so that the second process runs in the same environment as this one. */
extern char** environ;

/* Set once at the start of main and not closed, so the pointers taken from it stay valid until the
   process ends. */
static void* lib;
/* Counts failed checks in this process alone. The child has its own count, and the parent learns
   of it only through the exit status. */
static int failures;

/* A failed check is reported and counted, and the run goes on. Code that cannot continue after a
   failure must test for that itself, as child does with its handle. The conditions contain the
   calls being tested, so unlike assert this may not be compiled out. */
#define CHECK(cond)                                                         \
  do {                                                                      \
    if (!(cond)) {                                                          \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                           \
    }                                                                       \
  } while (0)

/* A missing name ends the run with status 2, because a later call through a null pointer would
   crash without naming the export. The library must have been loaded before. */
static void* sym(const char* name) {
  void* p = dlsym(lib, name);
  if (!p) {
    fprintf(stderr, "missing export %s\n", name);
    exit(2);
  }
  return p;
}

/* The type is taken from the prototype in the header, so a pointer cannot drift from the declared
   signature. The name is not evaluated inside __typeof__, so the program needs no link to the
   library. */
#define DECLARE(name) static __typeof__(name)* p_##name
#define BIND(name) p_##name = (__typeof__(name)*)sym(#name)

/* Each name declared here needs a BIND in bind_all as well. The pointers start as null, and
   calling an unbound one would crash. */
DECLARE(WIALLOC); DECLARE(WIFREE); DECLARE(WIREALLOC); DECLARE(WIMEMINUSE); DECLARE(WEP);
DECLARE(CBERROR); DECLARE(CTERROR);
DECLARE(CBCREATEDBD); DECLARE(CBCREATE); DECLARE(CBOPEN); DECLARE(CBCLOSE); DECLARE(CBGETEXTENSION);
DECLARE(CBFINDORCREATERECORD); DECLARE(CBFINDRECORD); DECLARE(CBWRITEFIELD); DECLARE(CBREADFIELD);
DECLARE(CBFLUSHRECORD); DECLARE(CBDELETERECORD); DECLARE(CBENUMRECORDS); DECLARE(CBLOCKINDEX);
DECLARE(CBREADLOCK); DECLARE(CBUNLOCK); DECLARE(CBLIST); DECLARE(CBTOUCHCASES);
DECLARE(CBISQUESTIONFREE); DECLARE(CBISACTIONFREE);
DECLARE(PBSHOW); DECLARE(PBMODIFY); DECLARE(PBHIDE);
DECLARE(REMOVECRLF); DECLARE(BREAKSTRING); DECLARE(COPYFILE); DECLARE(FILEEXISTS); DECLARE(DELETEFILE);

static void bind_all(void) {
  BIND(WIALLOC); BIND(WIFREE); BIND(WIREALLOC); BIND(WIMEMINUSE); BIND(WEP);
  BIND(CBERROR); BIND(CTERROR);
  BIND(CBCREATEDBD); BIND(CBCREATE); BIND(CBOPEN); BIND(CBCLOSE); BIND(CBGETEXTENSION);
  BIND(CBFINDORCREATERECORD); BIND(CBFINDRECORD); BIND(CBWRITEFIELD); BIND(CBREADFIELD);
  BIND(CBFLUSHRECORD); BIND(CBDELETERECORD); BIND(CBENUMRECORDS); BIND(CBLOCKINDEX);
  BIND(CBREADLOCK); BIND(CBUNLOCK); BIND(CBLIST); BIND(CBTOUCHCASES);
  BIND(CBISQUESTIONFREE); BIND(CBISACTIONFREE);
  BIND(PBSHOW); BIND(PBMODIFY); BIND(PBHIDE);
  BIND(REMOVECRLF); BIND(BREAKSTRING); BIND(COPYFILE); BIND(FILEEXISTS); BIND(DELETEFILE);
  /* The rest of the exports must be there too. */
  static const char* const others[] = {
      "LibMain", "MESSAGEBOXXY", "MESSAGEBOXXYPROC", "ASKBOXXY", "ASKBOXXYPROC", "CBVISTAERROR",
      "INDEXBOX", "INDEXBOXPROC", "PROGRESSDLGPROC", "REMOVECRLFS", "CONVERTLFTOCRLF", "CONVERTCRLFTOLF",
      "CLEANSTRING", "CLEARMEMORY", "ABBREVIATEANSWERS", "RENAMEFILE", "GETCURRDIRECTORY", "PELMRUNNING",
      "CHECKPELMRUNNING", "EMPTYEVENTQUEUE", "PROFILESTART", "PROFILESTOP"};
  /* Only the lookup matters here, so the address is dropped. A missing name ends the process
     inside sym. */
  for (size_t i = 0; i < sizeof others / sizeof others[0]; ++i) sym(others[i]);
}

/* Field masks above the low 16 bits are written as a multiple of this: HI * 8 is 524288, bit 19. */
enum { HI = 65536 };
/* The two paths differ in form: dir_path ends with a slash, while base_path names the case base
   without its extension, so the file on disk is helpdesk.cbd. */
static char base_path[512], dir_path[512];

/* The result lies in one static buffer and is overwritten by the next call, so it has to be
   compared at once. Emptying the buffer first makes a failed read give an empty text and not the
   previous field. */
static const char* read_text(CB_HANDLE h, int kind, uint32_t mask) {
  static char buf[4096];
  buf[0] = 0;
  CHECK(p_CBREADFIELD(buf, mask, (int16_t)kind, h) == 0);
  return buf;
}

/* The case the parent stores and both readers check. */
static const char* const kAnswers = "Paper is stuck\r\nYes";
/* CBFINDRECORD makes a record current for its kind on this handle, and the reads that follow take
   their fields from it. This is run on handles other than the one that wrote the case, so the
   values have to come from what was stored. */
static void check_case(CB_HANDLE h) {
  uint32_t id = 0;
  uint16_t type = 0;
  CHECK(p_CBFINDRECORD(1, 10006, h) == 0);
  CHECK(p_CBREADFIELD(&id, 1, 10006, h) == 0 && id == 1);
  CHECK(strcmp(read_text(h, 10006, 2), "Printer jams") == 0);
  CHECK(strcmp(read_text(h, 10006, 16384), kAnswers) == 0);
  CHECK(strcmp(read_text(h, 10006, 32768), "123") == 0);
  CHECK(strcmp(read_text(h, 10006, HI * 1), "-1") == 0);
  CHECK(strcmp(read_text(h, 10006, HI * 8), "Question1") == 0);
  CHECK(strcmp(read_text(h, 10006, HI * 4), "Action1") == 0);
  /* The parent does not write fields 8192 and 4096 of the case. Their texts come from question 1
     and action 1, which the case refers to by number. */
  CHECK(strcmp(read_text(h, 10006, 8192), "Is the paper stuck?") == 0);
  CHECK(strcmp(read_text(h, 10006, 4096), "Open the tray and pull the paper out gently") == 0);
  /* This field is a 16-bit number and not text, so the variable must have exactly that width. */
  CHECK(p_CBREADFIELD(&type, 2048, 10006, h) == 0 && type == 2);
  CHECK(p_CBFINDRECORD(1, 10012, h) == 0);
  CHECK(strcmp(read_text(h, 10012, 4), "Look into the printer.") == 0);
}

/* The child is a fresh process whose static paths are empty, so it builds the path again from the
   directory it was given. It closes its handle and reports through its exit status. */
static int child(const char* dir) {
  CB_HANDLE h = NULL;
  snprintf(base_path, sizeof base_path, "%s/helpdesk", dir);
  CHECK(p_CBOPEN(base_path, "CHILD", dir, &h) == 0);
  if (!h) return 1;
  check_case(h);
  /* A question of its own, for the parent to find. */
  CHECK(p_CBFINDORCREATERECORD(0, 10012, h) == 0);
  CHECK(p_CBWRITEFIELD("From the second process", 2, 10012, h) == 0);
  CHECK(p_CBFLUSHRECORD(10012, 0, 1, h) == 0);
  CHECK(p_CBCLOSE(h) == 0);
  printf("child: case read back\n");
  return failures ? 1 : 0;
}

static void status_texts(void) {
  /* Without a responder the boxes go to standard error as "caption: text". */
  char name[] = "/tmp/pelm_boxes_XXXXXX";
  int fd = mkstemp(name);
  /* A copy of the standard error descriptor is kept so that it can be put back after the boxes
     have been caught in the file. */
  int saved = dup(2);
  fflush(stderr);
  /* From here until the descriptor is restored, anything written to standard error lands in the
     file and is counted as a box. A CHECK that failed in between would upset the line count, so
     none is used there. */
  dup2(fd, 2);
  for (int code = -40; code <= 7; ++code) {
    p_CBERROR(0, (CB_STATUS)code);
    p_CTERROR(0, (CB_STATUS)code);
  }
  /* Flushed before the descriptor is switched back, so that text still buffered goes into the file
     and not to the real standard error. */
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  FILE* f = fopen(name, "r");
  char line[512];
  int lines = 0, found = 0;
  /* Each box must be exactly one line shorter than the buffer, or the number of lines would not
     match. If the file could not be opened, both counts stay 0 and the checks below fail. */
  while (f && fgets(line, sizeof line, f)) {
    ++lines;
    if (strcmp(line, "Pelmora: Case base was made by a version other than 1.1.\n") == 0) ++found;
    if (strcmp(line, "Pelmora: Unknown case base error or warning.\n") == 0) ++found;
    if (strcmp(line, "Pelmora: Unknown tracking error.\n") == 0) ++found;
    if (strcmp(line, "Pelmora: Can't write lock tracking database.  Wait a few seconds and try again.  "
                     "Make sure SHARE is installed.\n") == 0)
      ++found;
  }
  if (f) fclose(f);
  close(fd);
  unlink(name);
  /* The codes from -40 to 7 are 48, and each is shown once by either family, which makes 96 lines. */
  CHECK(lines == 2 * 48);
  /* -39 once; unknown case-base codes: -40, 0, 7, -11, -12, -24, -25, -26 (8); unknown tracking
     codes: -40, 0, 7, -31 to -39 (12); -1 of the tracking family once. */
  CHECK(found == 1 + 8 + 12 + 1);
}

/* Every entry point of the library is exported under its own name, and
 * nothing of the layers linked into it is. */
static const char* const exports[] = {
    "WEP", "WIALLOC", "WIFREE", "WIREALLOC", "WIMEMINUSE", "MESSAGEBOXXY", "MESSAGEBOXXYPROC", "ASKBOXXY",
    "ASKBOXXYPROC", "CBERROR", "CTERROR", "CBVISTAERROR", "CBGETEXTENSION", "CBOPEN", "CBCLOSE",
    "CBCREATEDBD", "CBCREATE", "CBLIST", "CBLOCKINDEX", "CBENUMRECORDS", "CBTOUCHCASES", "CBREADLOCK",
    "CBUNLOCK", "CBREADFIELD", "CBWRITEFIELD", "CBFINDORCREATERECORD", "CBFINDRECORD", "CBFLUSHRECORD",
    "CBDELETERECORD", "CBISACTIONFREE", "CBISQUESTIONFREE", "CBBUILDSEARCH", "CBPARSEMATCH",
    "BUILDCASESCHEMA", "CBGETKEY", "CBCLEARSEARCHFIELDS", "CBWRITESEARCHFIELD", "CBSEARCHRECORD",
    "CBINCLUDERECORDS", "CBREPORT", "CBIREPORTGENERATION", "FILEOPENBOX", "FILEOPENPROC", "SAVEASBOX",
    "FILESAVEPROC", "CREATEBOX", "IMPORTBOX", "IMPORTPROC", "EXPORTBOX", "EXPORTPROC", "OVERWRITEBOX",
    "OVERWRITEPROC", "YESNOBOX",
    "YESNOPROC", "NUMERICBOX", "NUMERICPROC", "TEXTQBOX", "TEXTQPROC", "LISTQBOX", "LISTQPROC", "ABSOLUTEBOX",
    "ABSOLUTEPROC", "PASSWORD1BOX", "PASSWORD1PROC", "PASSWORD2BOX", "PASSWORD2PROC", "PASSWORD3BOX",
    "PASSWORD3PROC", "ABOUTBOX", "ABOUTPROC", "OPTIONBOX", "OPTIONPROC", "PREFERBOX", "PREFERPROC",
    "CASERPTBOX", "CASERPTPROC", "TRACKRPTBOX", "TRACKRPTPROC", "CTVISTAERROR", "CTGETEXTENSION", "CTOPEN",
    "CTCLOSE", "CTCREATEDBD", "CTCREATE", "CTFINDORCREATERECORD", "CTFINDRECORD", "CTREADFIELD",
    "CTWRITEFIELD", "CTFLUSHRECORD", "CTNEXTRECORD", "CTPREVIOUSRECORD", "CTINVALIDATECUSTOMER",
    "CTDELETERECORD", "CTLISTCUSTOMERS", "CTLISTPENDINGCALLS", "CTREADLOCK", "CTUNLOCK",
    "CTCLEARSEARCHFIELDS", "CTWRITESEARCHFIELD", "CTSEARCHRECORD", "CTINCLUDECALLS", "CTREPORT",
    "CTIREPORTGENERATION", "INDEXBOX", "INDEXBOXPROC", "PBSHOW", "PBMODIFY", "PBHIDE", "PROGRESSDLGPROC",
    "REMOVECRLF", "REMOVECRLFS", "CONVERTLFTOCRLF", "CONVERTCRLFTOLF", "CLEANSTRING", "BREAKSTRING",
    "CLEARMEMORY", "ABBREVIATEANSWERS", "COPYFILE", "FILEEXISTS", "RENAMEFILE", "DELETEFILE",
    "GETCURRDIRECTORY", "PELMRUNNING", "CHECKPELMRUNNING", "EMPTYEVENTQUEUE", "PROFILESTART", "PROFILESTOP",
};

/* Unlike sym, this counts a missing name and carries on, so one run lists all that are absent. */
static void export_list(void) {
  for (size_t i = 0; i < sizeof exports / sizeof exports[0]; ++i)
    if (!dlsym(lib, exports[i])) {
      fprintf(stderr, "missing export %s\n", exports[i]);
      ++failures;
    }
  CHECK(dlsym(lib, "LibMain") != NULL);
  /* Names of the inner layers must stay hidden, a plain C one and a mangled C++ one alike.
     Searching a handle also covers the libraries it depends on, so none of those may offer them
     either. */
  CHECK(dlsym(lib, "ndb_open") == NULL);
  CHECK(dlsym(lib, "_ZN4pelm8instanceEv") == NULL);
}

int main(int argc, char** argv) {
  /* RTLD_NOW resolves the library's undefined functions at once, so one that is absent fails here
     and not at some later call. RTLD_LOCAL keeps its names from being used by objects loaded
     afterwards. */
  lib = dlopen(PELM11_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  bind_all();
  /* Both processes need the pointers, so the split comes after binding. The child leaves here and
     does none of the parent's checks. */
  if (argc == 3 && strcmp(argv[1], "child") == 0) return child(argv[2]);
  export_list();

  /* Memory. */
  uint32_t start = p_WIMEMINUSE();
  char* block = p_WIALLOC(50);
  CHECK(block && block[49] == 0 && p_WIMEMINUSE() >= start + 52);
  block = p_WIREALLOC(block, 500);
  CHECK(block != NULL);
  CHECK(p_WIFREE(block) == 0 && p_WIMEMINUSE() == start);
  /* The library goes on being used after this call, so WEP must leave it in working order. */
  CHECK(p_WEP(0) == 1);

  status_texts();

  /* A case base created and filled. */
  char tmpl[] = "/tmp/pelm_dlopen_XXXXXX";
  CHECK(mkdtemp(tmpl) != NULL);
  snprintf(dir_path, sizeof dir_path, "%s/", tmpl);
  snprintf(base_path, sizeof base_path, "%s/helpdesk", tmpl);
  char ext[8];
  CHECK(p_CBGETEXTENSION(ext) == 0 && strcmp(ext, "cbd") == 0);
  CHECK(p_CBCREATEDBD(dir_path) == 0);
  CHECK(p_CBCREATE(base_path) == 0);
  CB_HANDLE h1 = NULL, h2 = NULL;
  CHECK(p_CBOPEN(base_path, "FRONT", tmpl, &h1) == 0 && h1 != NULL);
  /* The question and the action are stored before the case because the case refers to them by
     number. Each is the first of its kind and gets number 1. A record is created, its fields are
     written, and the flush then stores it. */
  CHECK(p_CBFINDORCREATERECORD(0, 10012, h1) == 0);
  CHECK(p_CBWRITEFIELD("Is the paper stuck?", 2, 10012, h1) == 0);
  CHECK(p_CBWRITEFIELD("Look into the printer.", 4, 10012, h1) == 0);
  CHECK(p_CBFLUSHRECORD(10012, 0, 1, h1) == 0);
  CHECK(p_CBFINDORCREATERECORD(0, 10017, h1) == 0);
  CHECK(p_CBWRITEFIELD("Open the tray and pull the paper out gently", 2, 10017, h1) == 0);
  CHECK(p_CBFLUSHRECORD(10017, 0, 1, h1) == 0);
  CHECK(p_CBFINDORCREATERECORD(0, 10006, h1) == 0);
  /* Passed by address as a 16-bit number, the form in which check_case reads it back. */
  uint16_t unresolved = 2;
  CHECK(p_CBWRITEFIELD("Printer jams", 2, 10006, h1) == 0);
  CHECK(p_CBWRITEFIELD(kAnswers, 16384, 10006, h1) == 0);
  CHECK(p_CBWRITEFIELD("123", 32768, 10006, h1) == 0);
  CHECK(p_CBWRITEFIELD("-1", HI * 1, 10006, h1) == 0);
  CHECK(p_CBWRITEFIELD("Question1", HI * 8, 10006, h1) == 0);
  CHECK(p_CBWRITEFIELD("Action1", HI * 4, 10006, h1) == 0);
  CHECK(p_CBWRITEFIELD(&unresolved, 2048, 10006, h1) == 0);
  CHECK(p_CBFLUSHRECORD(10006, 0, 1, h1) == 0);
  /* Status 5 says that a case refers to the record. After the case is deleted below, the same
     question gives 0. */
  CHECK(p_CBISQUESTIONFREE(1, h1) == 5);
  CHECK(p_CBTOUCHCASES("CASE1", h1) == 0);

  /* Read back by a second handle and by a second process. */
  CHECK(p_CBOPEN(base_path, "SECOND", tmpl, &h2) == 0 && h2 != NULL);
  check_case(h2);
  pid_t pid;
  /* The directory is passed without a slash, since the child appends one. posix_spawn does not
     search PATH, so argv[0] has to be a usable path to this program. */
  char* child_argv[] = {argv[0], "child", tmpl, NULL};
  CHECK(posix_spawn(&pid, argv[0], NULL, NULL, child_argv, environ) == 0);
  int status = 0;
  /* Waiting makes sure the child has stored its question before the parent looks for it. The exit
     status has a meaning only if the child ended normally, hence the order of the tests. */
  CHECK(waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  /* This handle was open before the child wrote its record, so an open handle has to notice
     additions made by another process. */
  CHECK(p_CBFINDRECORD(2, 10012, h2) == 0);
  CHECK(strcmp(read_text(h2, 10012, 2), "From the second process") == 0);
  uint16_t key = 0;
  /* A 1 starts from the first record and a 0 goes on from the last one returned. The handle sees
     1, then the child's 2, and then status 3 because no record is left. */
  CHECK(p_CBENUMRECORDS(10012, 1, &key, h1) == 0 && key == 1);
  CHECK(p_CBENUMRECORDS(10012, 0, &key, h1) == 0 && key == 2);
  CHECK(p_CBENUMRECORDS(10012, 0, &key, h1) == 3);
  /* While h1 holds the index, h2 is refused with -38 although both belong to one process. The last
     call, with 0 in first place, is accepted from h2 even though h1 took the lock. */
  CHECK(p_CBLOCKINDEX(1, 1, h1) == 0 && p_CBLOCKINDEX(1, 1, h2) == -38 && p_CBLOCKINDEX(0, 1, h2) == 0);
  /* A read lock held by h1 does not keep h2 from finding a record. It is released before the
     deletion below. */
  CHECK(p_CBREADLOCK(h1) == 0 && p_CBFINDRECORD(1, 10006, h2) == 0 && p_CBUNLOCK(h1) == 0);

  /* The index dialog: no one at the screen, so it is cancelled. */
  uint16_t keys[4] = {0};
  CHECK(p_CBLIST(0, 1, keys, 0, 4, h1) == 0);
  /* A second argument of 5 is refused as invalid with -33. */
  CHECK(p_CBLIST(0, 5, keys, 0, 4, h1) == -33);

  /* Delete and close. */
  CHECK(p_CBFINDRECORD(1, 10006, h1) == 0 && p_CBDELETERECORD(10006, 0, 1, h1) == 0);
  CHECK(p_CBISQUESTIONFREE(1, h2) == 0 && p_CBISACTIONFREE(1, h2) == 0);
  CHECK(p_CBCLOSE(h2) == 0);
  CHECK(p_CBCLOSE(h1) == 0);
  CHECK(p_CBCLOSE(NULL) == -7);
  /* Compared only after both handles are closed and before the progress box is shown, so nothing
     opened in between is still counted. */
  CHECK(p_WIMEMINUSE() == start);

  /* Progress box and utilities. */
  HWND pb = p_PBSHOW(0, "Pelmora", "Loading", 112);
  CHECK(pb != 0);
  /* The result tells whether the item number was accepted: item 1 gives nonzero, item 2 gives 0. */
  CHECK(p_PBMODIFY(pb, "Case :", 1) != 0 && p_PBMODIFY(pb, "Case :", 2) == 0);
  p_PBHIDE(pb);
  char out[64];
  CHECK(p_REMOVECRLF(out, "AB\r\n") == 2 && strcmp(out, "AB") == 0);
  /* The copy starts at offset 3, counted from zero, and takes at most 10 characters. Only LO is
     left of HELLO there, so the result is 2. */
  CHECK(p_BREAKSTRING("HELLO", out, 3, 10) == 2 && strcmp(out, "LO") == 0);
  char src[600], dst[600];
  snprintf(src, sizeof src, "%s/helpdesk.cbd", tmpl);
  snprintf(dst, sizeof dst, "%s/copy.cbd", tmpl);
  CHECK(p_COPYFILE(src, dst) == 1 && p_FILEEXISTS(dst));
  /* These files have to go before rmdir, which removes only an empty directory. The bound of the
     loop must follow the length of this list. */
  const char* const names[] = {"helpdesk.cbd", "helpdesk.cbk", "copy.cbd", "cb11.dbd"};
  for (int i = 0; i < 4; ++i) {
    snprintf(dst, sizeof dst, "%s/%s", tmpl, names[i]);
    CHECK(p_DELETEFILE(dst) == 1);
  }
  rmdir(tmpl);
  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  else printf("pelm_dlopen_test: all checks passed\n");
  /* In the spawned run this point is not reached, as child returns its own status by the same
     rule. */
  return failures ? 1 : 0;
}
