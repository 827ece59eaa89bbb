/* PELM11: the support library of the help-desk product (case bases, the
 * call-tracking database, its dialogs and utilities).
 *
 * Every export has C linkage and keeps its name, so that a host finds it with
 * dlsym or GetProcAddress.  Database exports take their handle last and
 * return a CB_STATUS: 0 success, 1 to 6 warnings, negative errors (the texts
 * of CBERROR and CTERROR).  Texts are NUL-terminated; lists of several items
 * are lines joined by CR LF.  This header is usable from C.
 */
#ifndef PELM_PELM11_H
#define PELM_PELM11_H

#include <stdint.h>

#include "platform/ndb/ndb.h"

#ifdef __cplusplus
#include "platform/win/wintypes.h"
extern "C" {
#else
typedef int BOOL;
typedef uint16_t UINT;
typedef uint16_t HWND;
typedef uint16_t WPARAM;
typedef int64_t LPARAM;
#endif

typedef int16_t CB_STATUS;
typedef uint32_t CB_FIELD_MASK;
typedef struct CB_HANDLE_BLOCK* CB_HANDLE;
typedef struct CT_HANDLE_BLOCK* CT_HANDLE;

/* Record kinds of a case base. */
enum {
  CB_ROOT_REC = 10000,     /* the settings (with ROOT2_REC) */
  CB_SCHEMA_REC = 10001,   /* the schema text */
  CB_SYSTEM_REC = 10002,
  CB_CASE_REC = 10006,
  CB_QUESTION_REC = 10012,
  CB_ACTION_REC = 10017,
  CB_ROOT2_REC = 10019
};

/* ---- library frame, memory and status texts ---- */
int16_t LibMain(uint16_t instance, uint16_t data_segment, uint16_t heap_size, const char* command_line);
int16_t WEP(int16_t exit_code);
void* WIALLOC(uint32_t bytes);
int16_t WIFREE(void* block);
void* WIREALLOC(void* block, uint32_t bytes);
uint32_t WIMEMINUSE(void);
int16_t MESSAGEBOXXY(HWND owner, const char* caption, const char* text, int16_t x, int16_t y,
                     const char* button1, const char* button2, const char* button3);
BOOL MESSAGEBOXXYPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
int16_t ASKBOXXY(HWND owner, const char* caption, const char* prompt, int16_t x, int16_t y, char* answer);
BOOL ASKBOXXYPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
int16_t CBERROR(HWND owner, CB_STATUS status);
int16_t CTERROR(HWND owner, CB_STATUS status);

/* ---- case-base store ---- */
void CBVISTAERROR(int16_t code, const char* message);
int16_t CBGETEXTENSION(char* buffer);
CB_STATUS CBOPEN(const char* path, const char* user_id, const char* system_dir, CB_HANDLE* out);
CB_STATUS CBCLOSE(CB_HANDLE h);
CB_STATUS CBCREATEDBD(const char* directory);
CB_STATUS CBCREATE(const char* path);
CB_STATUS CBLIST(HWND owner, int16_t kind, void* keys, int16_t multiple, int16_t max_count, CB_HANDLE h);
CB_STATUS CBLOCKINDEX(int16_t lock, int16_t which, CB_HANDLE h);
CB_STATUS CBENUMRECORDS(int16_t kind, int16_t first, void* key, CB_HANDLE h);
CB_STATUS CBTOUCHCASES(const char* names, CB_HANDLE h);
CB_STATUS CBREADLOCK(CB_HANDLE h);
CB_STATUS CBUNLOCK(CB_HANDLE h);

/* ---- case-base records and fields ---- */
CB_STATUS CBREADFIELD(void* buffer, CB_FIELD_MASK mask, int16_t kind, CB_HANDLE h);
CB_STATUS CBWRITEFIELD(const void* value, CB_FIELD_MASK mask, int16_t kind, CB_HANDLE h);
CB_STATUS CBFINDORCREATERECORD(int32_t key, int16_t kind, CB_HANDLE h);
CB_STATUS CBFINDRECORD(int32_t key, int16_t kind, CB_HANDLE h);
CB_STATUS CBFLUSHRECORD(int16_t kind, int16_t warn, int16_t force, CB_HANDLE h);
CB_STATUS CBDELETERECORD(int16_t kind, int16_t warn, int16_t force, CB_HANDLE h);
CB_STATUS CBISACTIONFREE(uint16_t key, CB_HANDLE h);
CB_STATUS CBISQUESTIONFREE(uint16_t key, CB_HANDLE h);

/* ---- search texts and text search ---- */
CB_STATUS CBBUILDSEARCH(char* expression, char* out_names, char* out_answers, const char* description,
                        const char* names, const char* answers, CB_HANDLE h);
CB_STATUS CBPARSEMATCH(int16_t order, const char* match, const char* answered_names, char* answers,
                       char* out_question_titles, char* out_question_names, char* out_case_lines,
                       char* out_case_names, char* out_action_lines, char* out_action_names, CB_HANDLE h);
/* NAMES, ANSWERS and MARKS are cut in place, line by line. */
char* BUILDCASESCHEMA(char* output, const char* case_name, const char* description, int16_t count, char* names,
                      char* answers, char* marks, char* out_marked, CB_HANDLE h);
int32_t CBGETKEY(const char* name);
CB_STATUS CBCLEARSEARCHFIELDS(CB_HANDLE h);
CB_STATUS CBWRITESEARCHFIELD(const void* value, int32_t field, int16_t mode, int16_t kind, CB_HANDLE h);
CB_STATUS CBSEARCHRECORD(int16_t kind, int16_t first, CB_HANDLE h);
int16_t CBINCLUDERECORDS(int16_t kind, int16_t flag);

/* ---- case-base report ---- */
CB_STATUS CBREPORT(const char* file_name, CB_HANDLE h);
/* FILE_NAME is a buffer with room for ".RPT" more. */
CB_STATUS CBIREPORTGENERATION(HWND owner, char* file_name, const char* search_text, const char* kind_digits,
                              const char* status_digits, CB_HANDLE h);

/* ---- help-desk dialogs ----
   Every box takes its owner window and a position (x, y) in the owner's
   client coordinates (screen coordinates when there is no owner). */
int16_t OVERWRITEBOX(HWND owner, int16_t x, int16_t y, const char* file_name);
BOOL OVERWRITEPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
/* File dialogs.  DIRECTORY is a buffer of 128 bytes and FILE_NAME of 13: on
   a choice they get the file's directory and its name without extension (a
   case-base text file keeps ".CDF").  The result is the file type (1 case
   base, 2 tracking base, 3 book, 4 case-base text file) or, for import and
   export, 1; 0 when cancelled.  CREATEBOX takes in DIRECTORY and FILE_NAME
   the open case base's and tracking base's directory and name as two lines. */
int16_t FILEOPENBOX(HWND owner, char* directory, char* file_name, int16_t x, int16_t y);
BOOL FILEOPENPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
int16_t SAVEASBOX(HWND owner, char* directory, char* file_name, int16_t x, int16_t y);
int16_t CREATEBOX(HWND owner, char* directory, char* file_name, int16_t x, int16_t y);
BOOL FILESAVEPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
/* MODE gets "1" for update, "0" for append (2 bytes). */
int16_t IMPORTBOX(HWND owner, char* directory, char* file_name, int16_t x, int16_t y, char* mode,
                  const char* case_base, int16_t warn);
BOOL IMPORTPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
/* INCLUDE gets cases 1 + actions 10 + questions 100 as "%03d" (4 bytes). */
int16_t EXPORTBOX(HWND owner, char* directory, char* file_name, int16_t x, int16_t y, char* include);
BOOL EXPORTPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
int16_t YESNOBOX(HWND owner, const char* question, int16_t x, int16_t y, int16_t current);
BOOL YESNOPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
int16_t NUMERICBOX(HWND owner, const char* question, int16_t x, int16_t y, char* answer, const char* minimum,
                   const char* maximum);
BOOL NUMERICPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
int16_t TEXTQBOX(HWND owner, const char* question, int16_t x, int16_t y, char* answer);
BOOL TEXTQPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
int16_t LISTQBOX(HWND owner, const char* question, int16_t x, int16_t y, const char* answers, char* answer);
BOOL LISTQPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
int16_t ABSOLUTEBOX(HWND owner, const char* question, int16_t x, int16_t y, int16_t current);
BOOL ABSOLUTEPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
int16_t PASSWORD1BOX(HWND owner, int16_t x, int16_t y, const char* search_password, const char* maintenance_password,
                     const char* name);
BOOL PASSWORD1PROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
int16_t PASSWORD2BOX(HWND owner, char* new_password, int16_t x, int16_t y, const char* name);
BOOL PASSWORD2PROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
int16_t PASSWORD3BOX(HWND owner, const char* prompt, int16_t x, int16_t y, const char* first, const char* second,
                     const char* name);
BOOL PASSWORD3PROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

int16_t ABOUTBOX(HWND owner, int16_t x, int16_t y);
BOOL ABOUTPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
/* The option texts are the caller's buffers of 129 bytes (the code 3). */
int16_t OPTIONBOX(HWND owner, int16_t x, int16_t y, char* acceptance, char* max_cases, char* min_score,
                  char* description_percent, char* absence_weight, char* match_weight, char* mismatch_weight,
                  char* unresolved_file, char* unresolved_code);
BOOL OPTIONPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
int16_t PREFERBOX(HWND owner, char* operator_name, int16_t x, int16_t y, char* user_id, char* search_index,
                  char* maint_index, char* case_base, char* tracking_base, char* options);
BOOL PREFERPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
int16_t CASERPTBOX(HWND owner, int16_t x, int16_t y, const char* case_base, char* report, char* search, char* display,
                   char* kinds, char* statuses, char* unused);
BOOL CASERPTPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
int16_t TRACKRPTBOX(HWND owner, int16_t x, int16_t y, const char* tracking_base, char* report, char* search,
                    char* field, char* display, char* dates, char* levels, char* statuses, char* unused,
                    char* include_text, char* unused2);
BOOL TRACKRPTPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

/* ---- call tracking ---- */
void CTVISTAERROR(int16_t code, const char* message);
int16_t CTGETEXTENSION(char* buffer);
CB_STATUS CTOPEN(const char* path, const char* user_id, const char* system_dir, CT_HANDLE* out);
CB_STATUS CTCLOSE(CT_HANDLE h);
CB_STATUS CTCREATEDBD(const char* directory);
CB_STATUS CTCREATE(const char* path);
CB_STATUS CTFINDORCREATERECORD(int32_t key, int16_t kind, CT_HANDLE h);
CB_STATUS CTFINDRECORD(const void* value, int32_t field, int16_t kind, int16_t exact, CT_HANDLE h);
CB_STATUS CTREADFIELD(void* buffer, int32_t field, int16_t kind, CT_HANDLE h);
CB_STATUS CTWRITEFIELD(const void* value, int32_t field, int16_t kind, CT_HANDLE h);
CB_STATUS CTFLUSHRECORD(int16_t kind, int16_t warn, int16_t force, CT_HANDLE h);
CB_STATUS CTNEXTRECORD(int16_t kind, CT_HANDLE h);
CB_STATUS CTPREVIOUSRECORD(int16_t kind, CT_HANDLE h);
CB_STATUS CTINVALIDATECUSTOMER(CT_HANDLE h);
CB_STATUS CTDELETERECORD(int16_t kind, int16_t warn, int16_t force, CT_HANDLE h);
CB_STATUS CTLISTCUSTOMERS(HWND owner, void* keys, int16_t multiple, int16_t max_count, CT_HANDLE h);
CB_STATUS CTLISTPENDINGCALLS(HWND owner, void* keys, int16_t multiple, int16_t max_count, CT_HANDLE h);
CB_STATUS CTREADLOCK(CT_HANDLE h);
CB_STATUS CTUNLOCK(CT_HANDLE h);

/* ---- tracking search and report ---- */
CB_STATUS CTCLEARSEARCHFIELDS(CT_HANDLE h);
CB_STATUS CTWRITESEARCHFIELD(const void* value, int32_t field, int16_t mode, int16_t kind, CT_HANDLE h);
CB_STATUS CTSEARCHRECORD(int16_t kind, int16_t first, CT_HANDLE h);
int16_t CTINCLUDECALLS(int16_t flag);
CB_STATUS CTREPORT(const char* file_name, CT_HANDLE h);
/* FILE_NAME is a buffer with room for ".RPT" more; DATES is "from" LF "to". */
CB_STATUS CTIREPORTGENERATION(HWND owner, char* file_name, const char* search_text, const char* field_name,
                              const char* dates, const char* level_digits, const char* status_digits,
                              const char* referred, const char* include_calls, CT_HANDLE h);

/* ---- index dialog and progress box ---- */
int16_t INDEXBOX(HWND owner, NDB_TASK* task, int16_t kind, void* keys, int16_t multiple, int16_t max_count,
                 int16_t* sort_type, int16_t* status_filter, void* handle);
BOOL INDEXBOXPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
HWND PBSHOW(HWND owner, const char* caption, const char* text, int16_t icon);
int16_t PBMODIFY(HWND progress, const char* text, int16_t count);
void PBHIDE(HWND progress);
BOOL PROGRESSDLGPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

/* ---- utilities ---- */
int16_t REMOVECRLF(char* destination, const char* source);
int16_t REMOVECRLFS(char* destination, const char* source);
void CONVERTLFTOCRLF(char* destination, const char* source);
void CONVERTCRLFTOLF(char* destination, const char* source);
void CLEANSTRING(char* destination, const char* source, const char* characters);
int16_t BREAKSTRING(const char* source, char* destination, int16_t start, int16_t max_count);
uint16_t CLEARMEMORY(void* buffer, uint16_t length);
int16_t ABBREVIATEANSWERS(HWND window, char* destination, const char* lines, int16_t width);
int16_t COPYFILE(const char* source, const char* destination);
int16_t FILEEXISTS(const char* path);
int16_t RENAMEFILE(const char* old_path, const char* new_path);
int16_t DELETEFILE(const char* path);
/* The working directory as "D:\\dir\\sub" (drive letter from the number, C for 0)
   into a buffer of 128 bytes; -1 and an empty text when it does not fit. */
int16_t GETCURRDIRECTORY(char* buffer, int16_t drive);
BOOL PELMRUNNING(HWND window, LPARAM value);
int16_t CHECKPELMRUNNING(void);
int16_t EMPTYEVENTQUEUE(void);
void PROFILESTART(void);
void PROFILESTOP(void);

#ifdef __cplusplus
}
#endif

#endif
