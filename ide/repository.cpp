// The application repository over the database library: the open and close
// of NAME.app / NAME.apk through private working copies, the constructs with
// their print forms in 41-character text lines, and the export files.
//
// The working copies and the dictionary live in a private temporary folder,
// so that nothing in the current directory is written or deleted. A save
// writes each file beside its target and renames it into place, so a save
// cut short leaves the files as they were.
#include "ide/repository.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cctype>
#include <new>
#include <string>

#include "ide/ide.h"
#include "ide/util/ideutil.h"
#include "platform/ndb/ndb.h"

namespace {

constexpr int32_t kHomeRec = 10000;
constexpr int32_t kTextRec = 10001;
constexpr int32_t kTypeRec = 10002;
constexpr int32_t kFileRec = 10003;
constexpr int32_t kConstructRec = 10004;
constexpr int32_t kPreviousFileId = 0;
constexpr int32_t kLine = 1000;
constexpr int32_t kTypeFlags = 2000;
constexpr int32_t kFileIdDef = 3000;
constexpr int32_t kFileName = 3001;
constexpr int32_t kUniqueName = 4002;
constexpr int32_t kTypeSet = 20000;
constexpr int32_t kPrintFormSet = 20001;
constexpr int kLinePiece = 41;
constexpr int kFileNameWidth = 12;
constexpr int kConstructNameWidth = 25;

#pragma pack(push, 1)
struct ConstructRecord {
  int16_t file_id;
  int16_t type;
  char name[26];
};
struct FileRecord {
  int16_t id;
  char name[13];
};
#pragma pack(pop)

struct Repository {
  bool usable = false;
  bool open = false;
  bool untitled = true;
  bool modified = false;
  std::string name;  // the name it was opened with, without an extension
  std::string folder, data, keys;
  NDB_TASK task{};
};
Repository repo;

int repository_error(int, const char* message) {
  ide_message_box(ide_windows.frame, message, TRUE);
  return 0;
}

// The name cut to the field's width and upper-cased, as every key holds it.
std::string key_name(const char* name, int width) {
  std::string k(name != nullptr ? name : "");
  if (static_cast<int>(k.size()) > width) k.resize(static_cast<size_t>(width));
  for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return k;
}

// The field's value as the key search wants it: NUL-padded to the width.
template <size_t N>
void fill_name(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

bool write_whole_file(const std::string& path, const char* text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  size_t n = std::strlen(text);
  bool ok = std::fwrite(text, 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}

// Copies SOURCE over TARGET through a file beside the target that is
// flushed to disk and then renamed into place. The staged file is a new
// one of a name no other file has, so that nothing else is overwritten;
// it gets the target's permissions (a new target the usual ones).
bool replace_file(const std::string& source, const std::string& target) {
  std::string staged = target + ".XXXXXX";
  int made = mkstemp(staged.data());
  if (made < 0) return false;
  struct stat old {};
  mode_t mode = 0;
  if (::stat(target.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  bool ready = ::fchmod(made, mode) == 0;
  ::close(made);
  if (!ready || !copy_file(source.c_str(), staged.c_str())) {
    std::remove(staged.c_str());
    return false;
  }
  int fd = ::open(staged.c_str(), O_RDONLY);
  bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced || std::rename(staged.c_str(), target.c_str()) != 0) {
    std::remove(staged.c_str());
    return false;
  }
  return true;
}

void remove_working_files() {
  for (const std::string* p : {&repo.data, &repo.keys}) std::remove(p->c_str());
  std::remove((repo.folder + "/app.dbd").c_str());
  if (!repo.folder.empty()) ::rmdir(repo.folder.c_str());
  repo.folder.clear();
  repo.data.clear();
  repo.keys.clear();
}

// Opens the database on the working copies.
int open_database() {
  NDB_TASK* t = &repo.task;
  std::memset(t, 0, sizeof *t);
  if (ndb_task_open(t) != NDB_OK) return -3;
  ndb_options_off(t, 0, 2);
  ndb_options_on(t, 0, 64);
  ndb_set_error_callback(t, 0, repository_error);
  ndb_set_dictionary_dir(t, 0, repo.folder.c_str());
  ndb_map_file(t, 0, "app", 0, repo.data.c_str());
  ndb_map_file(t, 0, "app", 1, repo.keys.c_str());
  if (ndb_open(t, 0, "app", "o") != NDB_OK) {
    ndb_task_close(t);
    return -2;
  }
  return 0;
}

void close_database() {
  ndb_close(&repo.task, 0);
  ndb_task_close(&repo.task);
}

// One change made durable as a whole: a store or delete cut short leaves
// the working copy as it was before it.
struct Change {
  Change() { ndb_begin(&repo.task, 0, "change"); }
  ~Change() { ndb_end(&repo.task, 0); }
};

// Makes the construct of that name the current record: 0, or -2.
int find_construct(const char* name) {
  ConstructRecord r{};
  fill_name(r.name, key_name(name, kConstructNameWidth));
  return ndb_key_find(&repo.task, 0, kUniqueName, r.name) == NDB_OK ? 0 : -2;
}

// Deletes every text line of the current construct; the construct stays current.
void delete_text_lines() {
  NDB_TASK* t = &repo.task;
  NDB_ADDR construct = 0;
  ndb_current_address(t, 0, &construct);
  for (;;) {
    ndb_set_current_address(t, 0, construct);
    ndb_owner_from_current(t, 0, kPrintFormSet);
    // Deleting a line takes it out of the set as well.
    if (ndb_member_first(t, 0, kPrintFormSet) != NDB_OK || ndb_record_delete(t, 0) != NDB_OK) break;
  }
  ndb_set_current_address(t, 0, construct);
}

// The current construct's kind, file and joined text (a new block).
int read_current(char** text, int16_t* file_id, int16_t* type) {
  NDB_TASK* t = &repo.task;
  ConstructRecord r{};
  if (ndb_record_read(t, 0, &r) != NDB_OK) return -2;
  if (file_id != nullptr) *file_id = r.file_id;
  if (type != nullptr) *type = r.type;
  NDB_ADDR construct = 0;
  ndb_current_address(t, 0, &construct);
  std::string joined;
  ndb_owner_from_current(t, 0, kPrintFormSet);
  for (int st = ndb_member_first(t, 0, kPrintFormSet); st == NDB_OK; st = ndb_member_next(t, 0, kPrintFormSet)) {
    char line[42] = {};
    if (ndb_field_read(t, 0, kLine, line) != NDB_OK) break;
    joined.append(line, strnlen(line, sizeof line));
  }
  ndb_set_current_address(t, 0, construct);
  if (text != nullptr) {
    char* block = new (std::nothrow) char[joined.size() + 1];
    if (block == nullptr) return -4;
    std::memcpy(block, joined.c_str(), joined.size() + 1);
    *text = block;
  }
  return 0;
}

}  // namespace

int mark_repository_usable() {
  repo.usable = true;
  return 0;
}

bool repository_is_open() { return repo.open; }

int repository_open(const char* name) {
  if (!repo.usable || repo.open) return -5;
  std::string base = name != nullptr ? name : "";
  if (!base.empty()) {
    std::FILE* a = std::fopen((base + ".app").c_str(), "rb");
    std::FILE* k = std::fopen((base + ".apk").c_str(), "rb");
    bool both = a != nullptr && k != nullptr;
    if (a != nullptr) std::fclose(a);
    if (k != nullptr) std::fclose(k);
    if (!both) return -1;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/~kelXXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return -4;
  repo.folder = pattern;
  repo.data = repo.folder + "/~keld";
  repo.keys = repo.folder + "/~kelk";
  bool ready = write_whole_file(repo.folder + "/app.dbd", ndb_builtin_dictionary("app"));
  if (ready && !base.empty()) {
    ready = copy_file((base + ".app").c_str(), repo.data.c_str()) && copy_file((base + ".apk").c_str(), repo.keys.c_str());
  } else if (ready) {
    ready = ndb_write_empty_file(repo.data.c_str()) == 0 && ndb_write_empty_file(repo.keys.c_str()) == 0;
  }
  if (!ready) {
    remove_working_files();
    return -4;
  }
  int rc = open_database();
  if (rc != 0) {
    remove_working_files();
    return rc;
  }
  // A save cut short between its two renames leaves a key file of the
  // other version: the keys are always rebuilt from the data file.
  if (!base.empty() && ndb_rebuild_keys(&repo.task, 0) != NDB_OK) {
    close_database();
    remove_working_files();
    return -2;
  }
  repo.untitled = base.empty();
  // A later save goes back to these files, even when a file dialog has
  // moved the current folder since.
  char cwd[4096];
  if (!base.empty() && base[0] != '/' && getcwd(cwd, sizeof cwd) != nullptr)
    base = std::string(cwd) + "/" + base;
  repo.name = base;
  repo.open = true;
  repo.modified = false;
  NDB_TASK* t = &repo.task;
  if (ndb_record_first(t, 0, kHomeRec) != NDB_OK) {
    int16_t zero = 0;
    ndb_record_create(t, 0, kHomeRec, &zero);
    for (int16_t type = 1; type <= 6; ++type) ndb_record_create(t, 0, kTypeRec, &type);
  }
  return 0;
}

int repository_close(int save, const char* name) {
  if (!repo.open) return -1;
  std::string target = name != nullptr && *name != '\0' ? name : repo.name;
  if (save && target.empty()) return -2;
  close_database();
  if (save) {
    // The data file goes last: it alone decides which version a later open sees.
    bool saved = replace_file(repo.keys, target + ".apk") && replace_file(repo.data, target + ".app");
    if (!saved) {
      // The working copies hold the only copy of the changes: keep them open.
      if (open_database() != 0) {
        repo.open = false;
        remove_working_files();
      }
      return -3;
    }
  }
  repo.open = false;
  remove_working_files();
  return 0;
}

const char* repository_name() { return repo.open ? repo.name.c_str() : ""; }

int repository_modified_p() { return repo.open ? (repo.modified ? 1 : 0) : -1; }

int repository_store_construct(const char* name, const char* text, int16_t file_id, int16_t type) {
  if (!repo.open) return -1;
  NDB_TASK* t = &repo.task;
  repo.modified = true;
  Change change;
  if (find_construct(name) != 0) {
    ConstructRecord r{};
    r.file_id = file_id;
    r.type = type;
    fill_name(r.name, key_name(name, kConstructNameWidth));
    if (ndb_record_create(t, 0, kConstructRec, &r) != NDB_OK) return -2;
  }
  NDB_ADDR construct = 0;
  ndb_current_address(t, 0, &construct);
  delete_text_lines();
  ndb_owner_from_current(t, 0, kPrintFormSet);
  const char* p = text != nullptr ? text : "";
  size_t left = std::strlen(p);
  while (left > 0) {
    char line[42] = {};
    size_t n = std::min(left, static_cast<size_t>(kLinePiece));
    std::memcpy(line, p, n);
    if (ndb_record_create(t, 0, kTextRec, line) != NDB_OK || ndb_connect(t, 0, kPrintFormSet) != NDB_OK) return -2;
    p += n;
    left -= n;
  }
  int16_t flags = type;
  if (ndb_key_find(t, 0, kTypeFlags, &flags) != NDB_OK) return -2;
  ndb_owner_from_current(t, 0, kTypeSet);
  ndb_set_current_address(t, 0, construct);
  if (ndb_is_connected(t, 0, kTypeSet) != NDB_OK) ndb_connect(t, 0, kTypeSet);
  return 0;
}

int repository_delete_construct(const char* name, int16_t* file_id) {
  if (!repo.open) return -1;
  if (find_construct(name) != 0) return -2;
  NDB_TASK* t = &repo.task;
  repo.modified = true;
  Change change;
  ConstructRecord r{};
  ndb_record_read(t, 0, &r);
  if (file_id != nullptr) *file_id = r.file_id;
  delete_text_lines();
  if (find_construct(name) == 0) ndb_record_delete(t, 0);
  return 0;
}

int repository_set_construct_file(const char* name, int16_t file_id, int16_t) {
  if (!repo.open) return -1;
  if (find_construct(name) != 0) return -2;
  repo.modified = true;
  return ndb_field_write(&repo.task, 0, 4000, &file_id) == NDB_OK ? 0 : -2;
}

int repository_read_construct(const char* name, char** text, int16_t* file_id, int16_t* type) {
  if (!repo.open) return -1;
  if (find_construct(name) != 0) return -2;
  return read_current(text, file_id, type);
}

int repository_next_construct(int first, char** text, int16_t* file_id, int16_t type) {
  if (!repo.open) return -1;
  NDB_TASK* t = &repo.task;
  if (first) {
    int16_t flags = type;
    if (ndb_key_find(t, 0, kTypeFlags, &flags) != NDB_OK) return -3;
    ndb_owner_from_current(t, 0, kTypeSet);
    if (ndb_member_first(t, 0, kTypeSet) != NDB_OK) return -2;
  } else if (ndb_member_next(t, 0, kTypeSet) != NDB_OK) {
    return -2;
  }
  // Reading the text moves the print-form set only; the type set's place stays.
  return read_current(text, file_id, nullptr);
}

int repository_add_export_file(const char* name, int16_t* id) {
  if (!repo.open) return -1;
  if (repository_export_file_id(name, id) == 0) return 0;
  NDB_TASK* t = &repo.task;
  int16_t previous = 0;
  if (ndb_record_first(t, 0, kHomeRec) != NDB_OK || ndb_field_read(t, 0, kPreviousFileId, &previous) != NDB_OK)
    return -1;
  ++previous;
  if (ndb_field_write(t, 0, kPreviousFileId, &previous) != NDB_OK) return -1;
  FileRecord r{};
  r.id = previous;
  fill_name(r.name, key_name(name, kFileNameWidth));
  if (ndb_record_create(t, 0, kFileRec, &r) != NDB_OK) return -1;
  repo.modified = true;
  if (id != nullptr) *id = previous;
  return 0;
}

int repository_export_file_id(const char* name, int16_t* id) {
  if (!repo.open) return -1;
  FileRecord r{};
  fill_name(r.name, key_name(name, kFileNameWidth));
  if (ndb_key_find(&repo.task, 0, kFileName, r.name) != NDB_OK) return -2;
  if (ndb_record_read(&repo.task, 0, &r) != NDB_OK) return -1;
  if (id != nullptr) *id = r.id;
  return 0;
}

int repository_next_export_file(int first, char* name, int16_t* id) {
  if (!repo.open) return -1;
  NDB_TASK* t = &repo.task;
  if (first ? ndb_key_first(t, 0, kFileName) != NDB_OK : false) return -2;
  if (!first && ndb_key_next(t, 0, kFileName) != NDB_OK) return -3;
  FileRecord r{};
  if (ndb_record_read(t, 0, &r) != NDB_OK) return -1;
  if (name != nullptr) std::memcpy(name, r.name, sizeof r.name);
  if (id != nullptr) *id = r.id;
  return 0;
}

int repository_rename_export_file(const char* old_name, const char* new_name) {
  if (!repo.open) return -1;
  FileRecord r{};
  fill_name(r.name, key_name(old_name, kFileNameWidth));
  if (ndb_key_find(&repo.task, 0, kFileName, r.name) != NDB_OK) return -2;
  fill_name(r.name, key_name(new_name, kFileNameWidth));
  if (ndb_field_write(&repo.task, 0, kFileName, r.name) != NDB_OK) return -1;
  repo.modified = true;
  return 0;
}

int repository_has_export_files() {
  return repo.open && ndb_record_first(&repo.task, 0, kFileRec) == NDB_OK ? 1 : 0;
}
