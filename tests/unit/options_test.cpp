#include <gtest/gtest.h>
#include "app/options.hpp"
TEST(Options, Placeholder) { EXPECT_EQ(app::parseOptions("p", {}).exitCode, -1); }
