// Modules (built-in and loaded with dlopen), resources and string tables.
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "platform/win/dosfile.h"
#include "platform/win/internal.h"
#include "platform/win/kernel.h"
#include "platform/win/module.h"
#include "platform/win/user.h"

namespace fs = std::filesystem;
using win::detail::iequal;

namespace win::detail {
// Keeps a registry of modules under small numeric handles, together with the resources and strings
// that belong to each handle. LoadLibrary tries the registered names first, then shared libraries,
// then a file of dialog templates, and counts references that FreeLibrary gives back. The register
// functions fill the tables that GetProcAddress, FindResource and LoadString search. Handle 0
// stands for the program's own module in most lookups, through norm. All of it lives in the one
// object returned by mods.
void register_system_modules();
void forget_module_templates(HINSTANCE m);
}

namespace {

struct Module {
  std::string name;   // upper-case base name ("PELM11")
  std::string path;   // file of a loaded library
  // Null for a module made from dialog templates and for a built-in with no library behind it.
  void* dl = nullptr;
  int refs = 0;       // LoadLibrary count; built-ins stay registered at 0
  bool builtin = false;
  std::map<std::string, void*> procs;
};

struct Resource {
  HINSTANCE module;
  std::string type;
  std::string name;
  std::vector<BYTE> data;
};

struct Modules {
  std::map<HINSTANCE, Module> by_handle;
  HINSTANCE next = 32;
  HINSTANCE program = 0;
  std::string program_name = "TELVOR";
  std::vector<Resource> resources;  // index + 1 is the HRSRC
  std::map<HINSTANCE, std::map<UINT, std::string>> strings;
  std::map<HGLOBAL, bool> loaded;   // LoadResource copies
};

Modules& mods() {
  // Created on first use, so a library's static initialisers can register modules, and never
  // deleted, so it stays usable while other statics are destroyed.
  static auto* m = new Modules;
  return *m;
}

std::string upper(std::string s) {
  for (char& c : s) c = win::ansi_upper(c);
  return s;
}

// "C:\DIR\PELM11.DLL" -> "PELM11"
std::string base_name(const std::string& n) {
  std::string s = n;
  size_t cut = s.find_last_of("\\/:");
  if (cut != std::string::npos) s = s.substr(cut + 1);
  std::string u = upper(s);
  for (const char* ext : {".DLL", ".EXE", ".SO"}) {
    size_t len = std::strlen(ext);
    // The name must be longer than the extension, so a bare ".DLL" stays as it is.
    if (u.size() > len && u.compare(u.size() - len, len, ext) == 0) {
      s.resize(s.size() - len);
      break;
    }
  }
  // The LIB prefix goes only from shared library names: "libpelm11.so" becomes "PELM11", while
  // "LIBRARY.DLL" becomes "LIBRARY".
  if (upper(s).rfind("LIB", 0) == 0 && s.size() > 3 && u.find(".SO") != std::string::npos) s = s.substr(3);
  return upper(s);
}

// The comparison is exact, so base must already have gone through base_name.
HINSTANCE find_named(const std::string& base) {
  for (auto& [h, m] : mods().by_handle)
    if (m.name == base) return h;
  return 0;
}

// Handles run from 32 to 0xFFF0, skipping those in use. The counter moves on after each one, so a
// freed number is not handed out again until the range wraps round.
HINSTANCE add_module(Module m) {
  Modules& ms = mods();
  while (ms.by_handle.count(ms.next) || ms.next < 32) ms.next = ms.next >= 0xFFF0 ? 32 : ms.next + 1;
  HINSTANCE h = ms.next;
  ms.next = ms.next >= 0xFFF0 ? 32 : ms.next + 1;
  ms.by_handle[h] = std::move(m);
  return h;
}

HINSTANCE norm(HINSTANCE m) { return m == 0 ? win::program_instance() : m; }

// Numbers name resources as "#n"; "n" written as text means the same.
std::string number_name(const std::string& s) {
  if (!s.empty() && s.find_first_not_of("0123456789") == std::string::npos) return "#" + s;
  return s;
}

std::string resource_name(const char* name) {
  // Such a name is a small number in place of a pointer: the value 5 becomes "#5", which also
  // matches a resource registered as "5".
  if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<uintptr_t>(name));
  return number_name(name);
}

// Candidate files for a library name: as given, libNAME.so, NAME.so, with and
// without the DOS extension, and each found ignoring case.
std::vector<std::string> candidates(const std::string& given) {
  std::string p = win::dos_path(given);
  std::string dir, file = p;
  size_t slash = p.rfind('/');
  if (slash != std::string::npos) {
    dir = p.substr(0, slash + 1);
    file = p.substr(slash + 1);
  }
  std::vector<std::string> stems = {file};
  std::string u = upper(file);
  // The full name stays first in the list, so "PELM11.DLL" is tried in all its forms before
  // "PELM11".
  if (u.size() > 4 && (u.compare(u.size() - 4, 4, ".DLL") == 0 || u.compare(u.size() - 4, 4, ".EXE") == 0))
    stems.push_back(file.substr(0, file.size() - 4));
  std::vector<std::string> names;
  for (const std::string& s : stems) {
    names.push_back(s);
    names.push_back("lib" + s + ".so");
    names.push_back(s + ".so");
    std::string lower = s;
    for (char& c : lower) c = win::ansi_lower(c);
    names.push_back("lib" + lower + ".so");
    names.push_back(lower + ".so");
  }
  std::vector<std::string> out;
  for (const std::string& n : names) {
    if (!dir.empty()) {
      out.push_back(win::dos_path(dir + n));
    } else {
      std::error_code ec;
      std::string local = win::dos_path(n);
      // The "./" matters because dlopen searches the library path for a name without a slash. A
      // file in the current directory therefore comes before the search path.
      if (fs::exists(local, ec)) out.push_back("./" + local);
      out.push_back(n);  // the loader's search path
    }
  }
  return out;
}

}  // namespace

HINSTANCE LoadLibrary(const char* name) {
  if (!name || !*name) return 2;
  // Must come before the lookup, so that a system module is found by name before any file is
  // tried.
  win::detail::register_system_modules();
  Modules& ms = mods();
  std::string base = base_name(name);
  // A module already known is only counted once more; nothing is loaded again.
  if (HINSTANCE h = find_named(base)) {
    ++ms.by_handle[h].refs;
    return h;
  }
  void* dl = nullptr;
  std::string path;
  for (const std::string& c : candidates(name)) {
    // RTLD_NOW makes a library with unresolved symbols fail here rather than at a later call, and
    // RTLD_LOCAL keeps its symbols from being used to resolve those of other libraries.
    dl = ::dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (dl) {
      path = c;
      break;
    }
  }
  if (!dl) {
    // No library: a file of dialog templates of that name makes a module.
    std::string dlg = win::dos_path(name);
    size_t slash = dlg.rfind('/');
    size_t dot = dlg.rfind('.');
    // The dot counts only after the last slash, so a dot in a directory name is left alone:
    // "DIR/MENU.DLL" gives "DIR/MENU.dlg".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) dlg = dlg.substr(0, dot);
    dlg = win::dos_path(dlg + ".dlg");
    std::error_code ec;
    if (!fs::is_regular_file(dlg, ec)) return 2;  // file not found
    Module m;
    m.name = base;
    m.path = dlg;
    m.refs = 1;
    // The module needs its handle before the file is read, because the templates are loaded under
    // that handle. A failed load takes the entry out again.
    HINSTANCE h = add_module(std::move(m));
    if (win::load_dialog_file(h, dlg) < 0) {
      ms.by_handle.erase(h);
      return 11;  // not a valid module
    }
    return h;
  }
  // A library may have registered itself as a built-in module while loading.
  if (HINSTANCE h = find_named(base)) {
    Module& m = ms.by_handle[h];
    // Attaching the library to the module it registered lets GetProcAddress fall back to dlsym for
    // names missing from the table.
    if (!m.dl) {
      m.dl = dl;
      m.path = path;
    } else {
      ::dlclose(dl);
    }
    ++m.refs;
    return h;
  }
  Module m;
  m.name = base;
  m.path = path;
  m.dl = dl;
  m.refs = 1;
  return add_module(std::move(m));
}

BOOL FreeLibrary(HINSTANCE h) {
  Modules& ms = mods();
  auto it = ms.by_handle.find(h);
  // A built-in that was never loaded has a count of 0, so freeing it fails and the count cannot go
  // negative.
  if (it == ms.by_handle.end() || it->second.refs <= 0) return 0;
  if (--it->second.refs > 0) return 1;
  if (it->second.builtin) {
    // Built-in modules stay; a library behind one stays loaded too, since
    // its code registered the module.
    return 1;
  }
  if (it->second.dl) ::dlclose(it->second.dl);
  ms.by_handle.erase(it);
  // What the module brought goes with it, so that a later module given the
  // same number does not find it.
  win::detail::forget_module_templates(h);
  auto& rs = ms.resources;
  // Entries are blanked, not erased, because an HRSRC is a position plus one: erasing the first
  // entry would make every later handle point at its neighbour. The number 0xFFFF is outside the
  // range add_module gives out.
  for (auto& r : rs)
    if (r.module == h) r = Resource{0xFFFF, "", "", {}};
  ms.strings.erase(h);
  return 1;
}

FARPROC GetProcAddress(HINSTANCE h, const char* name) {
  if (!name) return nullptr;
  auto it = mods().by_handle.find(norm(h));
  if (it == mods().by_handle.end()) return nullptr;
  Module& m = it->second;
  std::string n = resource_name(name);
  // Looks for the exact name in the table, then ignores case, and only then asks the library
  // itself, where case counts. A number is looked up as "#n" in the table alone.
  auto p = m.procs.find(n);
  if (p == m.procs.end()) {
    for (auto& [k, v] : m.procs)
      if (iequal(k, n)) return reinterpret_cast<FARPROC>(v);
  } else {
    return reinterpret_cast<FARPROC>(p->second);
  }
  if (m.dl && !IS_INTRESOURCE(name)) return reinterpret_cast<FARPROC>(::dlsym(m.dl, name));
  return nullptr;
}

// Does not touch the reference count, so the result needs no FreeLibrary. An unknown name gives 0.
HMODULE GetModuleHandle(const char* name) {
  if (!name) return win::program_instance();
  win::detail::register_system_modules();
  HINSTANCE h = find_named(base_name(name));
  return h;
}

int GetModuleUsage(HINSTANCE h) {
  auto it = mods().by_handle.find(h);
  return it == mods().by_handle.end() ? 0 : it->second.refs;
}

int GetModuleFileName(HINSTANCE h, char* buf, int max) {
  if (buf && max > 0) buf[0] = 0;
  auto it = mods().by_handle.find(norm(h));
  if (it == mods().by_handle.end()) return 0;
  std::string path = it->second.path;
  if (path.empty()) {
    // The program has no stored path, so the running executable is looked up; other modules
    // without a path report their name.
    if (h == 0 || h == mods().program) {
      std::error_code ec;
      path = fs::read_symlink("/proc/self/exe", ec).string();
    } else {
      path = it->second.name;
    }
  } else {
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    if (!ec) path = abs.string();
  }
  int n;
  win::detail::copy_out(path, buf, max, &n);
  return n;
}

HRSRC FindResource(HINSTANCE m, const char* name, const char* type) {
  if (!name || !type) return 0;
  HINSTANCE mod = norm(m);
  std::string n = resource_name(name), t = resource_name(type);
  auto& rs = mods().resources;
  // The bound keeps the handle, i + 1, at 0xFFFE or below.
  for (size_t i = 0; i < rs.size() && i < 0xFFFE; ++i)
    if (rs[i].module == mod && iequal(rs[i].type, t) && iequal(rs[i].name, n)) return static_cast<HRSRC>(i + 1);
  return 0;
}

HGLOBAL LoadResource(HINSTANCE m, HRSRC r) {
  auto& rs = mods().resources;
  // A handle is good only together with the module it was found in.
  if (r == 0 || r > rs.size() || rs[r - 1].module != norm(m)) return 0;
  const std::vector<BYTE>& data = rs[r - 1].data;
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, static_cast<DWORD>(data.size()));
  if (!h) return 0;
  if (!data.empty()) {
    void* p = GlobalLock(h);
    std::memcpy(p, data.data(), data.size());
    GlobalUnlock(h);
  }
  // Remembered so that the lock, unlock and free calls below act only on blocks made here.
  mods().loaded[h] = true;
  return h;
}

void* LockResource(HGLOBAL h) { return mods().loaded.count(h) ? GlobalLock(h) : nullptr; }
BOOL UnlockResource(HGLOBAL h) { return mods().loaded.count(h) ? GlobalUnlock(h) : 0; }

BOOL FreeResource(HGLOBAL h) {
  auto& l = mods().loaded;
  if (!l.count(h)) return 1;
  l.erase(h);
  // Releases any locks the caller still holds before the block is freed.
  while (GlobalUnlock(h)) {
  }
  return GlobalFree(h) == 0 ? 0 : 1;  // 0 on success
}

DWORD SizeofResource(HINSTANCE m, HRSRC r) {
  auto& rs = mods().resources;
  if (r == 0 || r > rs.size() || rs[r - 1].module != norm(m)) return 0;
  // The size of the registered data, which does not depend on what GlobalAlloc reserved for a
  // copy.
  return static_cast<DWORD>(rs[r - 1].data.size());
}

int LoadString(HINSTANCE m, UINT id, char* buf, int max) {
  // Leaves an empty string behind when the module or the id is not found.
  if (buf && max > 0) buf[0] = 0;
  auto it = mods().strings.find(norm(m));
  if (it == mods().strings.end()) return 0;
  auto s = it->second.find(id);
  if (s == it->second.end()) return 0;
  int n;
  win::detail::copy_out(s->second, buf, max, &n);
  return n;
}

namespace win {

HINSTANCE register_module(const std::string& name, std::map<std::string, void*> procs) {
  std::string base = base_name(name);
  if (HINSTANCE h = find_named(base)) {
    // Registering a known name keeps its handle and merges the procedures, the new one winning for
    // an equal name. Marking it built-in stops FreeLibrary from removing it.
    Module& m = mods().by_handle[h];
    m.builtin = true;
    for (auto& [k, v] : procs) m.procs[k] = v;
    return h;
  }
  Module m;
  m.name = base;
  m.builtin = true;
  m.procs = std::move(procs);
  return add_module(std::move(m));
}

void add_module_proc(HINSTANCE h, const std::string& name, void* proc) {
  auto it = mods().by_handle.find(norm(h));
  if (it != mods().by_handle.end()) it->second.procs[name] = proc;
}

HINSTANCE program_instance() {
  Modules& ms = mods();
  // norm calls this for handle 0, so register_module must not go through norm with 0 or the two
  // would recurse.
  if (ms.program == 0 || !ms.by_handle.count(ms.program)) ms.program = register_module(ms.program_name);
  return ms.program;
}

void set_program_module_name(const std::string& name) {
  Modules& ms = mods();
  ms.program_name = name;
  // Renames the module in place, so handles already given out stay valid. Before first use only
  // the stored name changes.
  if (ms.program && ms.by_handle.count(ms.program)) ms.by_handle[ms.program].name = base_name(name);
}

std::string module_name(HINSTANCE h) {
  auto it = mods().by_handle.find(norm(h));
  return it == mods().by_handle.end() ? std::string() : it->second.name;
}

void register_resource(HINSTANCE m, const std::string& type_given, const std::string& name_given,
                       std::vector<BYTE> data) {
  HINSTANCE mod = norm(m);
  std::string type = number_name(type_given), name = number_name(name_given);
  for (auto& r : mods().resources) {
    if (r.module == mod && iequal(r.type, type) && iequal(r.name, name)) {
      // Replacing the data in place keeps the HRSRC valid; copies already made by LoadResource
      // keep the old bytes.
      r.data = std::move(data);
      return;
    }
  }
  mods().resources.push_back(Resource{mod, type, name, std::move(data)});
}

void register_strings(HINSTANCE m, const std::map<UINT, std::string>& table) {
  auto& t = mods().strings[norm(m)];
  // Adds to the strings already there; an id given again takes the new text.
  for (auto& [k, v] : table) t[k] = v;
}

}  // namespace win
