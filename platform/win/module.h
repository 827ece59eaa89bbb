// Modules, resources and string tables.
//
// LoadLibrary looks first in the built-in modules (registered by name in the
// process: the program itself, PELM11, ...), then loads a shared library
// with dlopen: the name as given, libNAME.so and NAME.so, with or without
// ".DLL"/".EXE", ignoring case. A library may register itself as a
// built-in module when it is loaded; LoadLibrary then returns that module.
// Module handles are 32 and up; an error is a number below 32.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/win/wintypes.h"

HINSTANCE LoadLibrary(const char* name);
BOOL FreeLibrary(HINSTANCE m);
FARPROC GetProcAddress(HINSTANCE m, const char* name);
HMODULE GetModuleHandle(const char* name);
int GetModuleUsage(HINSTANCE m);

HRSRC FindResource(HINSTANCE m, const char* name, const char* type);
HGLOBAL LoadResource(HINSTANCE m, HRSRC r);  // a copy in global memory
void* LockResource(HGLOBAL h);
BOOL UnlockResource(HGLOBAL h);
BOOL FreeResource(HGLOBAL h);
DWORD SizeofResource(HINSTANCE m, HRSRC r);
int LoadString(HINSTANCE m, UINT id, char* buf, int max);

namespace win {
// Registers (or finds) a built-in module; procs are what GetProcAddress finds.
HINSTANCE register_module(const std::string& name, std::map<std::string, void*> procs = {});
void add_module_proc(HINSTANCE m, const std::string& name, void* proc);
// The program's own module (registered on first use as "TELVOR").
HINSTANCE program_instance();
void set_program_module_name(const std::string& name);
std::string module_name(HINSTANCE m);
// Resources of a module (0: the program). A name is text or "#n" for an id.
void register_resource(HINSTANCE m, const std::string& type, const std::string& name, std::vector<BYTE> data);
void register_strings(HINSTANCE m, const std::map<UINT, std::string>& table);
// Resource types given by number.
constexpr WORD RT_CURSOR = 1, RT_BITMAP = 2, RT_ICON = 3, RT_MENU = 4, RT_DIALOG = 5, RT_STRING = 6,
               RT_ACCELERATOR = 9, RT_RCDATA = 10;
}  // namespace win
