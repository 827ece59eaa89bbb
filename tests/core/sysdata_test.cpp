// Tests of the system data and of the host services.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/sysdata.h"
#include "core/sysdep.h"
#include "engine_fixture.h"

using SystemData = EngineTest;

TEST_F(SystemData, TypedNamesAreTheEnginesCells) {
  EXPECT_EQ(a_kel_symbol("defrule"), DEFRULE_SYMBOL);
  EXPECT_EQ(a_string_to_symbol("# standard end of the iteration #"), END_ITERATION_SYMBOL);
  EXPECT_EQ(a_string_to_symbol("Top Assert"), TOP_ASSERT_SYMBOL);
  EXPECT_STREQ(a_symbol_value(KW_MSC), ":MSC");
  EXPECT_EQ(kel_type(LPAREN_TOKEN), KT_INTERNAL);
  EXPECT_EQ(kel_type(STOP_TOKEN), KT_INTERNAL);
  // An internal name has a token of its own: looking up "(" as a symbol gives a different result
  // than LPAREN_TOKEN, so code must compare against the token.
  EXPECT_NE(find_symbol("("), LPAREN_TOKEN);  // internal names are not symbols
  EXPECT_TRUE(kel_permanent(intern_integer(0)));
}

TEST_F(SystemData, FeaturesComeBackAfterClear) {
  kel_object telvor = a_kel_symbol(":TELVOR");
  EXPECT_TRUE(list_member(feature_list, telvor));
  int n = 0;
  for (LIST_CELL* c = feature_list; c; c = c->next) ++n;
  EXPECT_EQ(n, 6);
  // The new head has to be stored back into feature_list. Taking the feature out first also
  // matters: without it the last check would pass even if reinit_core_data rebuilt nothing.
  feature_list = remove_list_value(feature_list, telvor);
  EXPECT_FALSE(list_member(feature_list, telvor));
  reinit_core_data();
  EXPECT_TRUE(list_member(feature_list, a_kel_symbol(":TELVOR")));
}

TEST_F(SystemData, SystemJoinsTextsAndRunsNothing) {
  const char* texts[] = {"dir", "/w"};
  EXPECT_EQ(my_system(texts, 2), 1);
  EXPECT_STREQ(last_system_command(), "dir/w");
  // 255 characters is the longest command accepted here. The second command joins 200 and 56
  // characters, which makes 256, one too many.
  std::string exact(255, 'x');
  const char* one[] = {exact.c_str()};
  EXPECT_EQ(my_system(one, 1), 1);
  std::string over(200, 'y');
  const char* two[] = {over.c_str(), "12345678901234567890123456789012345678901234567890123456"};
  testing::internal::CaptureStderr();
  EXPECT_EQ(my_system(two, 2), 0);  // 256 characters: refused
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Command buffer overflow in system function"),
            std::string::npos);
  // A refused command must leave the last accepted one in place, so the 255 x's are still
  // reported.
  EXPECT_EQ(std::string(last_system_command()), exact);
}

TEST(HostServices, ClockAndDate) {
  reinit_core_data();
  uint32_t a = clock_ms();
  uint32_t b = clock_ms();
  // Unsigned subtraction stays right when the counter wraps between the two readings: from
  // 0xFFFFFFFE to 3 it gives 5.
  EXPECT_LE(b - a, 1000u);
  char* text = date_time_string();
  EXPECT_EQ(std::strlen(text), 25u);
  EXPECT_EQ(text[24], '\n');
  EXPECT_EQ(text[3], ' ');
}
