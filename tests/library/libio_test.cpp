// The engine library's formatted output writes a text of any length whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "library/libio.h"

namespace {

TEST(LibraryFprintf, ALineLongerThanAnyFixedBlockIsWrittenWhole) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::string line(20000, 'x');
  EXPECT_EQ(library_fprintf(f, "%s %d\n", line.c_str(), 7), 20003);
  std::rewind(f);
  std::string back(20010, '\0');
  size_t n = std::fread(back.data(), 1, back.size(), f);
  back.resize(n);
  EXPECT_EQ(back, line + " 7\n");
  std::fclose(f);
  EXPECT_EQ(library_fprintf(nullptr, "%d", 1), 0);
}

}  // namespace
