// The application repository on its own: constructs and their texts, names
// cut to their field, export files, and saving that keeps the changes when
// the files cannot be written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ide/repository.h"
#include "ide/util/ideutil.h"

namespace {

class Repository : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_repository_usable();
    ASSERT_EQ(repository_open(nullptr), 0);
  }
  void TearDown() override { repository_close(0, nullptr); }
  static std::string read(const char* name) {
    char* text = nullptr;
    if (repository_read_construct(name, &text, nullptr, nullptr) != 0) return "<none>";
    std::string s = text;
    delete[] text;
    return s;
  }
};

TEST_F(Repository, TextsAreStoredWholeAndNamesCutTo25UpperCase) {
  EXPECT_EQ(repository_modified_p(), 0);
  EXPECT_EQ(repository_has_export_files(), 0);
  std::string hundred(100, 'a');
  hundred[40] = 'b';
  hundred[41] = 'c';
  ASSERT_EQ(repository_store_construct("r1", hundred.c_str(), 1, kRuleType), 0);
  EXPECT_EQ(read("R1"), hundred);
  EXPECT_EQ(repository_modified_p(), 1);
  // A second store replaces the text and keeps the first file and kind.
  ASSERT_EQ(repository_store_construct("R1", "(defrule r1 =>)", 7, kFunctionType), 0);
  int16_t file = 0, type = 0;
  char* text = nullptr;
  ASSERT_EQ(repository_read_construct("r1", &text, &file, &type), 0);
  EXPECT_STREQ(text, "(defrule r1 =>)");
  delete[] text;
  EXPECT_EQ(file, 1);
  EXPECT_EQ(type, kRuleType);
  // Names agreeing in their first 25 characters share a record.
  ASSERT_EQ(repository_store_construct("abcdefghijklmnopqrstuvwxy12345", "one", 1, kRuleType), 0);
  ASSERT_EQ(repository_store_construct("ABCDEFGHIJKLMNOPQRSTUVWXYzzzzz", "two", 1, kRuleType), 0);
  EXPECT_EQ(read("abcdefghijklmnopqrstuvwxy"), "two");
  // A long construct is kept whole.
  std::string big(20000, 'x');
  ASSERT_EQ(repository_store_construct("big", big.c_str(), 1, kFunctionType), 0);
  EXPECT_EQ(read("big"), big);
  // Constructs of one kind come back in the order first stored.
  std::vector<std::string> rules;
  for (int first = 1;; first = 0) {
    char* t = nullptr;
    if (repository_next_construct(first, &t, nullptr, kRuleType) != 0) break;
    rules.push_back(t);
    delete[] t;
  }
  EXPECT_EQ(rules, (std::vector<std::string>{"(defrule r1 =>)", "two"}));
  int16_t old_file = 0;
  EXPECT_EQ(repository_delete_construct("r1", &old_file), 0);
  EXPECT_EQ(old_file, 1);
  EXPECT_EQ(read("r1"), "<none>");
  EXPECT_EQ(repository_delete_construct("r1", &old_file), -2);
}

TEST(RepositoryFiles, ADictionaryInTheCurrentFolderIsNeitherWrittenNorDeleted) {
  ASSERT_EQ(chdir(::testing::TempDir().c_str()), 0);
  { std::FILE* f = std::fopen("app.dbd", "w"); std::fputs("mine\n", f); std::fclose(f); }
  mark_repository_usable();
  ASSERT_EQ(repository_open(nullptr), 0);
  ASSERT_EQ(repository_close(0, nullptr), 0);
  std::FILE* f = std::fopen("app.dbd", "r");
  ASSERT_NE(f, nullptr);
  char line[16] = {};
  std::fgets(line, sizeof line, f);
  std::fclose(f);
  EXPECT_STREQ(line, "mine\n");
  std::remove("app.dbd");
}

// A save stages each file under a name of its own beside the target: a file
// that happens to be there is not overwritten, and the target keeps its
// permissions.
TEST_F(Repository, ASaveLeavesOtherFilesAloneAndKeepsThePermissions) {
  std::string base = ::testing::TempDir() + "repo_stage_app_" + std::to_string(getpid());
  { std::FILE* f = std::fopen((base + ".app.tmp").c_str(), "w"); std::fputs("other\n", f); std::fclose(f); }
  ASSERT_EQ(repository_store_construct("r", "(defrule r =>)", 1, kRuleType), 0);
  ASSERT_EQ(repository_close(1, base.c_str()), 0);
  mode_t mask = umask(0);
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat((base + ".app").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  ASSERT_EQ(chmod((base + ".app").c_str(), 0640), 0);
  ASSERT_EQ(repository_open(base.c_str()), 0);
  ASSERT_EQ(repository_store_construct("s", "(defrule s =>)", 1, kRuleType), 0);
  ASSERT_EQ(repository_close(1, nullptr), 0);
  ASSERT_EQ(stat((base + ".app").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  std::FILE* f = std::fopen((base + ".app.tmp").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[16] = {};
  std::fgets(line, sizeof line, f);
  std::fclose(f);
  EXPECT_STREQ(line, "other\n");
  for (const char* suffix : {".app", ".apk", ".app.tmp"}) std::remove((base + suffix).c_str());
  ASSERT_EQ(repository_open(nullptr), 0);
}

TEST_F(Repository, ExportFileIdsGrowAndAreNeverReused) {
  int16_t a = 0, b = 0, again = 0;
  ASSERT_EQ(repository_add_export_file("default.kel", &a), 0);
  ASSERT_EQ(repository_add_export_file("other.kel", &b), 0);
  ASSERT_EQ(repository_add_export_file("DEFAULT.KEL", &again), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(again, 1);
  EXPECT_EQ(repository_has_export_files(), 1);
  ASSERT_EQ(repository_rename_export_file("other.kel", "aaa.kel"), 0);
  std::vector<std::string> names;
  char name[13];
  int16_t id;
  for (int rc = repository_next_export_file(1, name, &id); rc == 0; rc = repository_next_export_file(0, name, &id))
    names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"AAA.KEL", "DEFAULT.KEL"}));
  EXPECT_EQ(repository_export_file_id("nope.kel", &id), -2);
}

TEST_F(Repository, SaveReopenAndAFailedSaveKeepsTheChanges) {
  std::string base = ::testing::TempDir() + "repo_test_app_" + std::to_string(getpid());
  ASSERT_EQ(repository_store_construct("f", "(defun f (x) x)", 1, kFunctionType), 0);
  EXPECT_EQ(repository_close(1, nullptr), -2);  // untitled, no name: still open
  EXPECT_EQ(repository_modified_p(), 1);
  // A folder that does not exist cannot take the files: reported, nothing lost.
  EXPECT_EQ(repository_close(1, "/nonexistent-folder/x"), -3);
  EXPECT_EQ(repository_modified_p(), 1);
  EXPECT_EQ(read("f"), "(defun f (x) x)");
  ASSERT_EQ(repository_close(1, base.c_str()), 0);
  EXPECT_EQ(repository_modified_p(), -1);
  EXPECT_EQ(repository_store_construct("g", "x", 1, 1), -1);
  ASSERT_EQ(repository_open(base.c_str()), 0);
  EXPECT_EQ(read("F"), "(defun f (x) x)");
  EXPECT_EQ(repository_open(base.c_str()), -5);  // already open
  repository_close(0, nullptr);
  EXPECT_EQ(repository_open((base + "-missing").c_str()), -1);
  ASSERT_EQ(repository_open(nullptr), 0);
  std::remove((base + ".app").c_str());
  std::remove((base + ".apk").c_str());
}

}  // namespace

namespace {

// Each construct of a version has that version's text: a save killed at
// any moment leaves the one version or the other, never a mix.
TEST(RepositoryKill, ASaveKilledAtAnyMomentLeavesOneWholeVersion) {
  std::string base = ::testing::TempDir() + "repo_kill_app_" + std::to_string(getpid());
  mark_repository_usable();
  ASSERT_EQ(repository_open(nullptr), 0);
  for (int i = 0; i < 40; ++i)
    ASSERT_EQ(repository_store_construct(("c" + std::to_string(i)).c_str(), "old", 1, kRuleType), 0);
  ASSERT_EQ(repository_close(1, base.c_str()), 0);
  int olds = 0, news = 0;
  for (int round = 0; round < 12; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (repository_open(base.c_str()) != 0) _exit(2);
      std::string text(200, round % 2 == 0 ? 'n' : 'o');
      for (int i = 0; i < 40; ++i) repository_store_construct(("c" + std::to_string(i)).c_str(), text.c_str(), 1, kRuleType);
      repository_store_construct("extra", text.c_str(), 1, kRuleType);
      repository_close(1, base.c_str());
      _exit(0);
    }
    usleep(static_cast<useconds_t>(1000 + round * round * 3000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(repository_open(base.c_str()), 0) << "round " << round;
    char* first = nullptr;
    ASSERT_EQ(repository_read_construct("c0", &first, nullptr, nullptr), 0);
    std::string version = first;
    delete[] first;
    for (int i = 1; i < 40; ++i) {
      char* t = nullptr;
      ASSERT_EQ(repository_read_construct(("c" + std::to_string(i)).c_str(), &t, nullptr, nullptr), 0);
      EXPECT_EQ(version, t) << "round " << round << " construct " << i;
      delete[] t;
    }
    char* extra = nullptr;
    bool has_extra = repository_read_construct("extra", &extra, nullptr, nullptr) == 0;
    if (has_extra) {
      EXPECT_EQ(version, extra);
    }
    delete[] extra;
    if (version == "old") {
      ++olds;
    } else {
      ++news;
    }
    // The next round starts from what is there now.
    repository_close(0, nullptr);
  }
  std::remove((base + ".app").c_str());
  std::remove((base + ".apk").c_str());
  // Whether a round got through depends on the timing; both are sound.
  EXPECT_EQ(olds + news, 12);
}

}  // namespace

namespace {

// Two programs with one application open each work on copies of their own:
// the later save wins whole, and the files stay a sound database.
TEST(RepositoryTwoOpeners, TheLaterSaveWinsWholeAndTheFileStaysSound) {
  std::string base = ::testing::TempDir() + "repo_two_app_" + std::to_string(getpid());
  mark_repository_usable();
  ASSERT_EQ(repository_open(nullptr), 0);
  ASSERT_EQ(repository_store_construct("shared", "first", 1, kRuleType), 0);
  ASSERT_EQ(repository_close(1, base.c_str()), 0);
  // The child opens once the parent has it open, and saves first.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte;
    if (read(ready[0], &byte, 1) != 1) _exit(4);
    if (repository_open(base.c_str()) != 0) _exit(2);
    repository_store_construct("shared", "child", 1, kRuleType);
    repository_store_construct("child-only", "child", 1, kRuleType);
    _exit(repository_close(1, base.c_str()) == 0 ? 0 : 3);
  }
  ASSERT_EQ(repository_open(base.c_str()), 0);
  ASSERT_EQ(write(ready[1], "x", 1), 1);
  close(ready[0]);
  close(ready[1]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(repository_store_construct("shared", "parent", 1, kRuleType), 0);
  ASSERT_EQ(repository_close(1, base.c_str()), 0);
  ASSERT_EQ(repository_open(base.c_str()), 0);
  char* text = nullptr;
  ASSERT_EQ(repository_read_construct("shared", &text, nullptr, nullptr), 0);
  EXPECT_STREQ(text, "parent");
  delete[] text;
  EXPECT_EQ(repository_read_construct("child-only", &text, nullptr, nullptr), -2);
  repository_close(0, nullptr);
  std::remove((base + ".app").c_str());
  std::remove((base + ".apk").c_str());
}

}  // namespace
