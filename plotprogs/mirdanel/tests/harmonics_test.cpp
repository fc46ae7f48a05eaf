#include <gtest/gtest.h>
TEST(Harmonics, Placeholder) {}
