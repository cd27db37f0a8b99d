/*
 * Checks both outcomes of a Result, value and error text, through a small digit parser.
 */
#include "lib/result.h"

#include <gtest/gtest.h>

namespace {
using kelvora::Err;
using kelvora::Result;

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return Err(std::string("not a digit: ") + c);
  // Digit codes are consecutive, so '7' - '0' gives 7.
  return c - '0';
}

TEST(Result, CarriesValueOrErrorText) {
  auto good = parse_digit('7');
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  auto bad = parse_digit('x');
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "not a digit: x");
}
}  // namespace
