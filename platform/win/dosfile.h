// DOS file names and the KERNEL file calls over them.
//
// dos_path: '\' becomes '/', a drive letter is dropped, and each component
// that exists with other letter case is found ignoring case (an exact match
// wins). Components that do not exist are kept as written.
#pragma once
#include <string>

#include "platform/win/wintypes.h"

struct OFSTRUCT {
  BYTE cBytes = 0;
  BYTE fFixedDisk = 0;
  UINT nErrCode = 0;
  BYTE reserved[4] = {};
  char szPathName[128] = {};
};

HFILE OpenFile(const char* name, OFSTRUCT* of, UINT mode);
HFILE _lopen(const char* name, int mode);
HFILE _lcreat(const char* name, int attrs);
UINT _lread(HFILE f, void* buf, UINT n);
UINT _lwrite(HFILE f, const void* buf, UINT n);
LONG _llseek(HFILE f, LONG offset, int origin);
HFILE _lclose(HFILE f);
int GetTempFileName(BYTE drive, const char* prefix, UINT unique, char* out);
int GetModuleFileName(HINSTANCE inst, char* buf, int max);
UINT GetWindowsDirectory(char* buf, UINT max);
UINT GetSystemDirectory(char* buf, UINT max);

// Code page 1252 letters and case.
BOOL IsCharAlpha(char c);
BOOL IsCharAlphaNumeric(char c);
BOOL IsCharUpper(char c);
BOOL IsCharLower(char c);
char* AnsiUpper(char* s);
char* AnsiLower(char* s);
int lstrcmpi(const char* a, const char* b);

namespace win {
std::string dos_path(const std::string& name);
// True when the name matches the DOS pattern ("*.APP", "A?C.*"), ignoring case.
bool dos_match(const std::string& pattern, const std::string& name);
char ansi_upper(char c);
char ansi_lower(char c);
bool equal_ignore_case(const std::string& a, const std::string& b);
}  // namespace win
