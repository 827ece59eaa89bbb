// Profile strings. WIN.INI is the file named by $TELVOR_INI, else
// $XDG_CONFIG_HOME/telvor/win.ini, else ~/.config/telvor/win.ini. Sections
// and keys are found ignoring case; values lose surrounding blanks and one
// pair of surrounding quotes. A private profile named without a directory
// lives next to WIN.INI.
#pragma once
#include <string>

#include "platform/win/wintypes.h"

int GetProfileString(const char* app, const char* key, const char* def, char* buf, int size);
UINT GetProfileInt(const char* app, const char* key, int def);
BOOL WriteProfileString(const char* app, const char* key, const char* value);
int GetPrivateProfileString(const char* app, const char* key, const char* def, char* buf, int size,
                            const char* file);
UINT GetPrivateProfileInt(const char* app, const char* key, int def, const char* file);
BOOL WritePrivateProfileString(const char* app, const char* key, const char* value, const char* file);

namespace win {
std::string win_ini_path();
std::string private_profile_path(const char* file);
}  // namespace win
