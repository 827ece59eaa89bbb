// The case-base text tools: CB-LOAD, CB-CLEAR-LOADER and CB-DUMP.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// CB-LOAD: the text file parsed into the case base (made when there is
// none); true when the whole file was parsed and stored.
bool load_case_base(const char* user_id, const char* system_dir, const char* case_base, const char* file_name,
                    bool trace, bool create_index, bool merge, int32_t parent_window);
// CB-DUMP: the records of the type (":CASES", ":QUESTIONS", ":ACTIONS",
// ":GLOBALS") written to the file; true only when all were written.
bool cb_dump(const char* user_id, const char* system_dir, const char* case_base, const char* file_name,
             const char* type, bool report, bool append, int32_t parent_window);
// REINDEX-CASE-BASE: the index of the case base CASE-BASES rebuilt from the
// records (user mode 1 search, 2 maintenance); always 0.
int32_t reindex_case_base(const char* case_base, const char* user_id, const char* system_dir, int32_t user_mode,
                          int32_t use_title, int32_t parent_window);
// True for the status 0; any other status of the case base is shown in its
// message box (CBERROR) and gives false, which stops a load or a dump.
bool cb_status_ok(int16_t status);
// CB-CLEAR-LOADER: the name tables of earlier loads forgotten.
void clear_cb_loader();
// The lines of a multi-line record field, cut at each CR LF; a last line
// without one is kept, and an empty field gives no lines.
std::vector<std::string> split_field_lines(const std::string& s);
