// The fixed-point rendering of real numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "casebase/cbservices.h"

namespace {

// Checks that format_fixed_real() writes a double in plain decimal notation, through a helper
// whose buffer has room for the largest value.
std::string fixed(double v) {
  char buf[kFixedRealBufferSize];
  return format_fixed_real(v, buf, sizeof buf);
}

TEST(FormatFixedReal, WritesAtMostSixDecimalsWithoutExponent) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {5.5, "5.5"},          {5.0, "5.0"},           {0.05, "0.05"},        {-1000000.0, "-1000000.0"},
      {0.1234567, "0.123457"}, {0.0, "0.0"},          {-0.0, "0.0"},         {-0.0000001, "0.0"},
      {0.0000006, "0.000001"}, {-2.25, "-2.25"},      {1e20, "100000000000000000000.0"},
      {123456.000001, "123456.000001"},
  };
  // Values are rounded at the sixth decimal: 0.0000006 goes up to 0.000001, and -0.0000001 becomes
  // zero and loses its sign.
  for (const auto& c : cases) EXPECT_EQ(fixed(c.value), c.text) << c.value;
}

TEST(FormatFixedReal, TheLargestValuesFitAndSmallBuffersAreNotOverrun) {
  std::string big = fixed(-1.7976931348623157e308);
  // A minus sign, 309 digits and ".0".
  EXPECT_EQ(big.size(), 1 + 309 + 2u);
  EXPECT_EQ(big.substr(0, 4), "-179");
  EXPECT_EQ(big.substr(big.size() - 2), ".0");

  char small[8];
  std::memset(small, 'x', sizeof small);
  // A size of 6 leaves five characters and the terminator.
  EXPECT_STREQ(format_fixed_real(1234567.25, small, 6), "12345");
  EXPECT_EQ(small[6], 'x');
}

}  // namespace
