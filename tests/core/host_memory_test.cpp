// When the host's heap refuses the engine's own tables (the interning
// indexes above all), the program takes the road of the engine's memory: a
// continuable MEMORY-ERROR and a second try, then the end with code 0;
// never an uncaught exception.
#include <sys/resource.h>

#include <cstdio>
#include <new>

#include "core/globmem.h"
#include "core/mem.h"
#include "io_fixture.h"
#include "tests/under_asan.h"

namespace {

using HostMemoryTest = IoEngineTest;

TEST_F(HostMemoryTest, ARefusalReleasesTheReserveRaisesMemoryErrorAndTriesAgain) {
  ASSERT_NE(memory_reserve, nullptr);
  int tries = 0;
  int result = 0;
  EXPECT_EQ(under_default([&] {
              result = with_host_memory([&] {
                if (tries++ == 0) throw std::bad_alloc();
                return 7;
              });
            }),
            0);
  EXPECT_EQ(tries, 2);
  EXPECT_EQ(result, 7);
  EXPECT_EQ(memory_reserve, nullptr);
  EXPECT_EQ(err_text().rfind(";;; ERROR: ", 0), 0u) << err_text();
  EXPECT_TRUE(mem_alloc_reserve());
}

TEST_F(HostMemoryTest, ARefusalWithTheReserveGoneEndsTheProgramWithCodeZero) {
  EXPECT_EXIT(
      {
        ui_free(memory_reserve);
        memory_reserve = nullptr;
        with_host_memory([]() -> int { throw std::bad_alloc(); });
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

#ifndef TELVOR_UNDER_ASAN
// Half a gigabyte more than the process has, then integers interned until
// it is full; their index asks for the largest pieces.
void intern_past_the_limit() {
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  rlim_t limit = static_cast<rlim_t>(pages) * 4096 + (512u << 20);
  rlimit r{limit, limit};
  setrlimit(RLIMIT_AS, &r);
  temporary_objects = 1;
  for (int32_t i = 0; i < 200000000; ++i) intern_integer(i);
}

TEST_F(HostMemoryTest, InterningPastTheEndOfTheAddressSpaceEndsWithCodeZero) {
  EXPECT_EXIT(
      {
        under_default([] { intern_past_the_limit(); });
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
