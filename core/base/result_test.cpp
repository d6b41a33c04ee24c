/*
 * Checks that a result carries either its value or an error that fmt renders through
 * `to_string()`.
 */
#include "core/base/result.h"

#include <gtest/gtest.h>

namespace dravo {
namespace {

Result<int, Error> half(int v) {
  if (v % 2 != 0) return Err(Error{fmt::format("{} is odd", v)});
  return v / 2;
}

TEST(Result, CarriesValueOrSentence) {
  EXPECT_EQ(half(4).value(), 2);
  auto odd = half(3);
  ASSERT_FALSE(odd.has_value());
  // Formatting the error object itself exercises the formatter declared by the macro.
  EXPECT_EQ(fmt::format("failed: {}", odd.error()), "failed: 3 is odd");
}

}  // namespace
}  // namespace dravo
