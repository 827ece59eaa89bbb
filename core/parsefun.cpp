// DEF-USER-FUN and the glue file that declares the user's host functions.
#include "core/parsefun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/ex.h"
#include "core/funs.h"
#include "core/io.h"
#include "core/lexer.h"
#include "core/loop.h"
#include "core/mem.h"
#include "core/sysdata.h"

namespace {

// Reads a function declaration token by token, checks it, and rewrites a generated C file so that
// it declares and registers the function. parse_def_user_fun gathers the clauses into a
// Declaration, makes a short-lived function record from them and hands it to update_glue_file.
// That step loads the file or starts from a skeleton, splices the marked blocks into the text in
// memory, writes a temporary file, keeps a backup and renames the temporary into place. The chosen
// names and the file last backed up stay in static variables between calls, so whether a backup is
// made depends on earlier updates.
constexpr const char* kDefaultFileName = "initfuns.c";
constexpr const char* kDefaultFunctionName = "initfuns";
constexpr const char* kProtosEnd = "/*Protos-End.*/";
constexpr const char* kBodyEnd = "/*Body-End.*/";

std::string file_name_setting;
std::string function_name_setting;
bool names_set = false;
// Decides whether update_glue_file makes a backup. It changes only once the backup step has
// succeeded or was not needed, so a failed attempt is repeated at the next update.
std::string last_backed_up;

// ---------------------------------------------------------------- texts

bool is_c_identifier(const char* text, size_t max_length) {
  // The first character must be a letter, so a leading underscore is refused, and so are null and
  // the empty text. The casts keep a negative char from reaching the character tests, whose
  // behaviour would then be undefined.
  if (text == nullptr || !std::isalpha(static_cast<unsigned char>(*text))) return false;
  size_t n = 0;
  for (const char* p = text; *p != '\0'; ++p, ++n) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!std::isalnum(c) && c != '_') return false;
  }
  return n <= max_length;
}

// The size test comes first because size() - 2 would wrap round for a shorter name. The match is
// case-sensitive, so FUNS.C is handled as a file without a prototype section.
bool ends_with_c(const std::string& name) { return name.size() >= 2 && name.compare(name.size() - 2, 2, ".c") == 0; }

const char* text_of(kel_object v) { return v != nullptr ? v->u.text : ""; }

// ---------------------------------------------------------------- parsing

bool is_parameter_type(kel_object t) {
  return t == KW_SYMBOL || t == KW_STRING || t == KW_BOOLEAN || t == KW_FLOAT || t == KW_INTEGER ||
         t == KW_KEL_OBJECT || t == KW_EXTERNAL_POINTER;
}
bool is_result_type(kel_object t) { return is_parameter_type(t) || t == KW_VOID; }
bool is_compiler(kel_object t) { return t == KW_MSC || t == KW_ALSYS || t == KW_DEC_ADA || t == KW_VERDIX; }

// The records made while a declaration is parsed, given back on every way out.
struct Declaration {
  // The list belongs to this object until the destructor runs. tail points at the link to fill
  // next, at first this very member, so add needs no special case for an empty list and the object
  // has to stay where it was made.
  ARG_SPEC* parameters = nullptr;
  ARG_SPEC** tail = &parameters;
  FCALL* record = nullptr;
  ~Declaration() {
    // The record shares the parameter list with this object. Its pointer is cleared before the
    // record goes, so that free_arg_specs below is the one place here that frees the list. When no
    // record was made, as after a syntax error, the list is still freed.
    if (record != nullptr) {
      record->parameters = nullptr;
      mem_delete(record);
    }
    free_arg_specs(parameters);
  }
  void add(ARG_SPEC* a) {
    *tail = a;
    tail = &a->next;
  }
};

[[noreturn]] void multiply_specified(kel_object name, kel_object keyword) {
  a_error(DEFAULT_ERROR_SYMBOL, "DEF-USER-FUN %a has multiply-specified keyword %a.", {name, keyword});
}

// t is the token already read: a bare type makes a required parameter passed by value, while an
// opening parenthesis starts the long form of an optional name, a type and keywords. The long
// form's closing parenthesis is consumed here, so the caller can go straight on to the next
// parameter.
ARG_SPEC* parse_parameter(STREAM* reader, kel_object name, kel_object t) {
  int32_t required = 1, rest = 0, value = 1, value_pointer = 0, object_pointer = 0;
  kel_object parameter_name = nullptr;
  kel_object default_value = NIL_SYMBOL;
  kel_object type = nullptr;
  if (is_parameter_type(t)) {
    return make_arg_spec(required, rest, 1, value, value_pointer, object_pointer, nullptr, t, default_value);
  }
  if (t != LPAREN_TOKEN)
    a_error(TYPE_ERROR_SYMBOL, "DEF-USER-FUN %a has improper argument type of %a.", {name, t});
  t = next_token(reader);
  if (!is_parameter_type(t)) {
    if (kel_type(t) != KT_SYMBOL)
      a_error(TYPE_ERROR_SYMBOL, "DEF-USER-FUN %a has the invalid argument name %a.", {name, t});
    parameter_name = t;
    t = next_token(reader);
    if (!is_parameter_type(t))
      a_error(TYPE_ERROR_SYMBOL, "DEF-USER-FUN %a has improper argument type of %a.", {name, t});
  }
  type = t;
  for (t = next_token(reader); t != RPAREN_TOKEN; t = next_token(reader)) {
    if (t == KW_VALUE) {
      value = 1;
    } else if (t == KW_VALUE_POINTER) {
      value_pointer = 1;
    } else if (t == KW_OBJECT_POINTER) {
      object_pointer = 1;
    } else if (t == KW_OPTIONAL) {
      required = 0;
      rest = 0;
    } else if (t == KW_REST) {
      if (rest) multiply_specified(name, t);
      // A parameter already made optional cannot also collect the rest. At this point required is
      // 0 only after an optional keyword, as a repeated rest keyword was caught just above.
      if (!required) a_error(DEFAULT_ERROR_SYMBOL, "DEF-USER-FUN %a has conflicting parameter keywords.", {name});
      required = 0;
      rest = 1;
    } else if (t == LPAREN_TOKEN) {
      // The parenthesised form carries a default value: (:OPTIONAL 5) makes the parameter optional
      // with 5 as its default. The default is a single token, and the next one must close the
      // form.
      kel_object keyword = next_token(reader);
      if (keyword != KW_OPTIONAL)
        a_error(VALUE_ERROR_SYMBOL, "DEF-USER-FUN %a lacks the keyword :OPTIONAL in an argument specification.",
                {name});
      if (!required) multiply_specified(name, keyword);
      required = 0;
      rest = 0;
      default_value = next_token(reader);
      if (next_token(reader) != RPAREN_TOKEN)
        a_error(DEFAULT_ERROR_SYMBOL,
                "DEF-USER-FUN %a lacks a closing parentheses in an argument specification.", {name});
    } else {
      a_error(DEFAULT_ERROR_SYMBOL, "DEF-USER-FUN %a has illegal argument specification keyword %a.", {name, t});
    }
  }
  return make_arg_spec(required, rest, 1, value, value_pointer, object_pointer, parameter_name, type,
                       default_value);
}

// ---------------------------------------------------------------- the glue file

std::string marker(const FCALL* f, const char* kind, const char* end) {
  return "/*" + c_literal_text(text_of(f->name)) + ":" + kind + ":" + end + "*/";
}

std::string proto_block(const FCALL* f) {
  const char* result = c_type_name(text_of(f->result_type));
  std::string text = "extern ";
  text += result != nullptr ? result : "void";
  text += " \t\t";
  text += text_of(f->entry_point);
  text += "(";
  for (const ARG_SPEC* a = f->parameters; a != nullptr; a = a->next) {
    if (a != f->parameters) text += ", ";
    const char* type = c_type_name(text_of(a->type));
    text += type != nullptr ? type : "";
  }
  text += ");\n";
  return text;
}

std::string body_block(const FCALL* f) {
  STREAM* out = open_string_stream(nullptr, "w");
  mark_stream_private(out);
  char* spec = nullptr;
  try {
    spec = arg_specs_to_string(f->parameters, out);
  } catch (...) {
    close_stream(out);
    throw;
  }
  close_stream(out);
  std::string spec_text = spec;
  free_text_buffer(spec);
  auto q = [](const char* t) { return "\"" + c_literal_text(t) + "\""; };
  std::string text = "def_user_fun(";
  // The entry point is written twice, once as a string and once bare, as the address of the C
  // function, which is why it has to be an identifier.
  text += q(text_of(f->name)) + "," + q(text_of(f->entry_point)) + "," + q(text_of(f->result_type)) + "," +
          q(text_of(f->compiler)) + "," + q("") + "," + q(f->documentation ? text_of(f->documentation) : "") +
          ",(VOID_PTR) " + text_of(f->entry_point) + "," + q(spec_text.c_str());
  const uint16_t bits[] = {kFnUserInterface, kFnSchemaSystem, kFnParser, kFnNonAdaDeployable,
                           kFnBrowse,        kFnDual,         kFnInternal};
  for (uint16_t b : bits) text += (f->flags & b) ? ",1L" : ",0L";
  text += ");\n";
  return text;
}

std::string skeleton(bool c_file, const std::string& function) {
  std::string s = "/* This file was generated by def-user-fun. */\n\n";
  if (c_file) {
    s += "#include \"kel.h\"\n\n";
    s += "/*Protos.*/\n\n";
    s += kProtosEnd;
    s += "\n\n";
  }
  s += "/*Glue.*/\n\n/*Glue-End.*/\n\n";
  s += "void " + function + "()\n{\n";
  s += "/*Body.*/\n\n";
  s += kBodyEnd;
  s += "\n\n}\n";
  return s;
}

[[noreturn]] void corrupted(const std::string& file) {
  a_error(DEFAULT_ERROR_SYMBOL, "The file \"%s\" has been corrupted.\nPlease compare to initial state and restore.",
          {file.c_str()});
}

// The text with the block of kind K put in: replacing the function's block
// in place, or added just before the section's end marker. A missing end
// marker, a block without its end or a second block of the function is a
// corruption.
std::string update_section(const std::string& file, const std::string& text, const FCALL* f, const char* kind,
                           const char* end_marker, const std::string& block) {
  std::string start = marker(f, kind, "START");
  std::string stop = marker(f, kind, "END");
  size_t s = text.find(start);
  size_t e = text.find(end_marker);
  std::string result;
  size_t rest = 0;
  // A start marker counts only when it lies before the section's end marker. One that lies after
  // it falls to the next branch and is then caught by the last search as a second block.
  if (s != std::string::npos && (e == std::string::npos || s < e)) {
    size_t t = text.find(stop, s + start.size());
    // The stop marker must come before the section's end. Otherwise the replacement would swallow
    // the section marker and whatever stands between the two.
    if (t == std::string::npos || (e != std::string::npos && e < t)) corrupted(file);
    result = text.substr(0, s) + start + "\n" + block + stop;
    rest = t + stop.size();
  } else if (e != std::string::npos) {
    // The end marker is put back behind the new block, so the next new function is added after
    // this one and the blocks keep the order in which they were first declared.
    result = text.substr(0, e) + start + "\n" + block + stop + "\n\n" + end_marker;
    rest = e + std::strlen(end_marker);
  } else {
    corrupted(file);
  }
  if (text.find(start, rest) != std::string::npos) corrupted(file);
  return result + text.substr(rest);
}

bool read_whole_file(const std::string& name, std::string* text) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return !in.bad();
}

bool write_all(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// The folder part of a path, with its "/" ("" for a bare name).
std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Writes the text into a new temporary file beside the file; its name, or
// "" when it could not be written (nothing is left behind then).
std::string write_temporary(const std::string& file, const std::string& text) {
  std::string base = file.substr(folder_of(file).size());
  std::vector<char> name_template;
  // The temporary sits in the same folder because rename works only within one file system. For
  // src/initfuns.c the pattern is src/.initfuns.c.XXXXXX, and mkstemp fills in the last six
  // characters.
  std::string pattern = folder_of(file) + "." + base + ".XXXXXX";
  name_template.assign(pattern.begin(), pattern.end());
  name_template.push_back('\0');
  int fd = ::mkstemp(name_template.data());
  if (fd < 0) return "";
  std::string temp(name_template.data());
  // The file's own permissions, or those a new file gets.
  struct stat st {};
  mode_t mask = ::umask(0);
  ::umask(mask);
  mode_t mode = 0666 & ~mask;
  if (::stat(file.c_str(), &st) == 0) mode = st.st_mode & 07777;
  // mkstemp makes the file accessible to its owner alone, and without fchmod the rename would
  // leave the glue file with those narrower permissions. fsync comes before the caller's rename,
  // so that the final name is not given to a file whose content has yet to reach the disk.
  bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    std::remove(temp.c_str());
    return "";
  }
  return temp;
}

// Keeps the file's current version as the backup: a second name for it
// where the file system allows one, else a copy.
bool make_backup(const std::string& file, const std::string& backup) {
  // link fails when the new name already exists, so the old backup goes first.
  std::remove(backup.c_str());
  // The later rename replaces only the file's own name. The backup name still leads to the old
  // content, so no copy is needed.
  if (::link(file.c_str(), backup.c_str()) == 0) return true;
  std::string text;
  if (!read_whole_file(file, &text)) return false;
  std::string temp = write_temporary(backup, text);
  if (temp.empty()) return false;
  if (std::rename(temp.c_str(), backup.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- texts

std::string c_name_of_symbol(kel_object symbol) {
  std::string name = text_of(symbol);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    else if (c == '-')
      c = '_';
  }
  return name;
}

std::string c_literal_text(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '/': out += "\\057"; break;  // no "/*" or "*/" inside a block
      case '?': out += (p != text && p[-1] == '?') ? "\\?" : "?"; break;  // no trigraphs
      default:
        if (c < 0x20 || c == 0x7F) {
          char octal[5];
          // Three octal digits are written even for small codes, since C reads up to three: byte 1
          // followed by the digit 2 gives \0012, which reads back as two characters.
          std::snprintf(octal, sizeof octal, "\\%03o", c);
          out += octal;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

bool valid_entry_point_name(const char* text) { return is_c_identifier(text, 32); }

std::string glue_backup_name(const std::string& file_name) {
  size_t start = folder_of(file_name).size();
  // The search starts one past the first character of the last component, so neither a leading dot
  // nor a dot in a folder name is taken for an extension: src/.glue.c gives src/.glue.bak, and
  // a.b.c gives a.bak.
  size_t dot = start + 1 < file_name.size() ? file_name.find('.', start + 1) : std::string::npos;
  if (dot == std::string::npos) return file_name + ".bak";
  return file_name.substr(0, dot) + ".bak";
}

void set_glue_file_names(const char* file_name, const char* function_name) {
  // If either name is null both are dropped, so a chosen file name never goes with the default
  // function name.
  names_set = file_name != nullptr && function_name != nullptr;
  file_name_setting = names_set ? file_name : "";
  function_name_setting = names_set ? function_name : "";
}

const char* glue_file_name() { return names_set ? file_name_setting.c_str() : kDefaultFileName; }
const char* glue_function_name() { return names_set ? function_name_setting.c_str() : kDefaultFunctionName; }
const std::string& last_backed_up_file() { return last_backed_up; }

void install_glue_writer() {
  top_level_services.parse_def_user_fun = parse_def_user_fun;
  set_glue_file_names(nullptr, nullptr);
}

// ---------------------------------------------------------------- the construct

void parse_def_user_fun(STREAM* reader) {
  kel_object name = next_token(reader);
  if (name == nullptr || kel_type(name) != KT_SYMBOL)
    a_error(TYPE_ERROR_SYMBOL, "DEF-USER-FUN needs a symbol for a function name, not %A.",
            {name != nullptr ? name : NIL_SYMBOL});
  kel_object documentation = nullptr;
  kel_object t = next_token(reader);
  if (kel_type(t) == KT_STRING) {
    documentation = t;
    t = next_token(reader);
  }
  Declaration d;
  kel_object compiler = nullptr, entry_point = nullptr, result_type = nullptr;
  bool seen_args = false;
  int32_t flags[7] = {};
  const kel_object flag_keywords[7] = {KW_USER_INTERFACE, KW_SCHEMA_SYSTEM, KW_PARSER, KW_NON_ADA_DEPLOYABLE,
                                       KW_BROWSE,         KW_DUAL,          KW_INTERNAL};
  for (; t != RPAREN_TOKEN; t = next_token(reader)) {
    int flag = -1;
    for (int i = 0; i < 7; ++i)
      if (t == flag_keywords[i]) flag = i;
    if (flag >= 0) {
      if (flags[flag]) multiply_specified(name, t);
      flags[flag] = 1;
    } else if (t == KW_COMPILER) {
      if (compiler != nullptr) multiply_specified(name, t);
      compiler = next_token(reader);
      if (!is_compiler(compiler))
        a_error(VALUE_ERROR_SYMBOL, "DEF-USER-FUN %a has illegal compiler value %a.", {name, compiler});
    } else if (t == KW_EPNAME) {
      if (entry_point != nullptr) multiply_specified(name, t);
      entry_point = next_token(reader);
      if (kel_type(entry_point) != KT_STRING || !valid_entry_point_name(entry_point->u.text))
        a_error(VALUE_ERROR_SYMBOL, "DEF-USER-FUN %a has invalid entry point name of %A.", {name, entry_point});
    } else if (t == KW_RETURNS) {
      if (result_type != nullptr) multiply_specified(name, t);
      result_type = next_token(reader);
      if (!is_result_type(result_type))
        a_error(VALUE_ERROR_SYMBOL, "DEF-USER-FUN %a has invalid return data type %A.", {name, result_type});
    } else if (t == KW_ARGS) {
      if (seen_args) multiply_specified(name, t);
      seen_args = true;
      if (next_token(reader) != LPAREN_TOKEN)
        a_error(DEFAULT_ERROR_SYMBOL, "DEF-USER-FUN %a must have a parenthesized expression following :ARGS.",
                {name});
      for (kel_object p = next_token(reader); p != RPAREN_TOKEN; p = next_token(reader)) {
        if (p == STOP_TOKEN)
          a_error(TYPE_ERROR_SYMBOL, "DEF-USER-FUN %a has improper argument type of %a.", {name, p});
        d.add(parse_parameter(reader, name, p));
      }
    } else {
      a_error(DEFAULT_ERROR_SYMBOL, "DEF-USER-FUN %a has an illegal keyword %a.", {name, t});
    }
  }
  if (compiler == nullptr) compiler = KW_MSC;
  if (result_type == nullptr)
    a_error(DEFAULT_ERROR_SYMBOL, "DEF-USER-FUN %a does not include the mandatory keyword :RETURNS.", {name});
  if (entry_point == nullptr) {
    // The default entry point is written into the C code as it stands: it
    // must be a C identifier too.
    std::string c_name = c_name_of_symbol(name);
    entry_point = a_kel_string(c_name.c_str());
    // The name's own length is passed as the limit, so the 32-character bound on a written entry
    // point does not apply to the default.
    if (!is_c_identifier(c_name.c_str(), c_name.size()))
      a_error(VALUE_ERROR_SYMBOL, "DEF-USER-FUN %a has invalid entry point name of %A.", {name, entry_point});
  }
  if (find_function(name) != nullptr) a_warning("Redefining the function %s.", {name->u.text});
  // The record only describes the function to update_glue_file and is freed with d at the end of
  // this function. flags[0] to flags[6] follow the order of flag_keywords, so the two must be
  // changed together.
  d.record = make_function_record(nullptr, 1, 0, 0, nullptr, name, entry_point, result_type, compiler, nullptr,
                                  documentation, d.parameters, flags[0], flags[1], flags[2], flags[3], flags[4],
                                  flags[5], flags[6], 0);
  update_glue_file(d.record);
}

void update_glue_file(const FCALL* record) {
  std::string file = glue_file_name();
  std::string function = glue_function_name();
  bool c_file = ends_with_c(file);
  // The initialisation function's name is written into the C code as it
  // stands.
  if (!is_c_identifier(function.c_str(), function.size()))
    a_error(DEFAULT_ERROR_SYMBOL, "The initialisation function name %s of the glue file is not a C identifier.",
            {function.c_str()});
  std::string text;
  if (!read_whole_file(file, &text)) {
    // Only a file that is not there is made anew: one that cannot be read
    // is never overwritten.
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 || errno != ENOENT)
      a_error(DEFAULT_ERROR_SYMBOL, "Could not read the file %s.", {file.c_str()});
    text = skeleton(c_file, function);
    // The skeleton is put in place first, so that the backup step below has a file to keep. The
    // backup of a new glue file is therefore the skeleton without blocks.
    std::string made = write_temporary(file, text);
    if (made.empty() || std::rename(made.c_str(), file.c_str()) != 0) {
      if (!made.empty()) std::remove(made.c_str());
      a_error(DEFAULT_ERROR_SYMBOL, "Could not create file: %s", {file.c_str()});
    }
  }
  // Both blocks go in before anything is written, so that the file changes
  // in one step or not at all.
  if (c_file) text = update_section(file, text, record, "Proto", kProtosEnd, proto_block(record));
  text = update_section(file, text, record, "Body", kBodyEnd, body_block(record));
  std::string temp = write_temporary(file, text);
  if (temp.empty()) a_error(DEFAULT_ERROR_SYMBOL, "Cannot open temporary file.  Check directory protection.");
  // The backup holds the version from before the first of a run of updates to one file. Updating
  // A, A, B and A again makes backups at the first, third and fourth update.
  if (file != last_backed_up) {
    std::string backup = glue_backup_name(file);
    // For a glue file named x.bak the backup name is the same, and make_backup would begin by
    // removing the file itself, so the backup is skipped.
    if (backup != file && !make_backup(file, backup)) {
      std::remove(temp.c_str());
      a_error(DEFAULT_ERROR_SYMBOL, "Could not rename the file %s to %s.", {file.c_str(), backup.c_str()});
    }
    last_backed_up = file;
  }
  // The backup has to exist by now, since this rename takes the file's own name away from the old
  // version.
  if (std::rename(temp.c_str(), file.c_str()) != 0) {
    std::remove(temp.c_str());
    a_error(DEFAULT_ERROR_SYMBOL, "Could not rename the file %s to %s.", {temp.c_str(), file.c_str()});
  }
}
