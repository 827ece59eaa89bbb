// A fresh engine's data for each test.
#pragma once
#include <gtest/gtest.h>

#include "core/init.h"
#include "core/kelobj.h"

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { reinit_core_data(); }
  void TearDown() override { temporary_objects = 0; }
};
