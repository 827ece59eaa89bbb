// The application repository: one application's constructs with their
// source texts, kinds and export files, kept in NAME.app (data) and NAME.apk
// (keys) over the database library. While it is open the database works on
// two private temporary copies; a save writes them back.
#pragma once
#include <cstdint>

// Construct kinds as the repository stores them.
enum ConstructType : int16_t {
  kRuleType = 1,
  kFactsType = 2,
  kExtDataType = 3,
  kSchemaType = 4,
  kFunctionType = 5,
  kGlobalType = 6,
};

int mark_repository_usable();
// 0; -1 NAME.app and NAME.apk are not both there; -2 the database did not
// open; -3 no task; -4 no memory; -5 not usable or already open.
int repository_open(const char* name);
// 0; -1 not open; -2 saving an untitled application without a name
// (nothing is closed); -3 the files could not be written: the repository
// stays open with every change, and the files on disk are as before.
int repository_close(int save, const char* name);
int repository_modified_p();
// The files' name without extension (with its folder), empty while untitled or closed.
const char* repository_name();
bool repository_is_open();
int repository_store_construct(const char* name, const char* text, int16_t file_id, int16_t type);
int repository_delete_construct(const char* name, int16_t* file_id);
int repository_set_construct_file(const char* name, int16_t file_id, int16_t type);
// The text is a new block the caller frees with delete[].
int repository_read_construct(const char* name, char** text, int16_t* file_id, int16_t* type);
int repository_next_construct(int first, char** text, int16_t* file_id, int16_t type);
int repository_add_export_file(const char* name, int16_t* id);
int repository_export_file_id(const char* name, int16_t* id);
// The name is written into a buffer of at least 13 characters.
int repository_next_export_file(int first, char* name, int16_t* id);
int repository_rename_export_file(const char* old_name, const char* new_name);
int repository_has_export_files();
