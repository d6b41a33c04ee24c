// Test helper: runs a class parser over a table of spoken inputs and their expected
// written forms (nothing meaning the class declines).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::text_processing::itn::en::testing {

struct ClassCase {
  std::string input;
  std::optional<std::string> expected;  // nothing: the class declines
};

inline constexpr std::nullopt_t kDeclined = std::nullopt;

template <typename Parse>
void expect_cases(Parse parse, const std::vector<ClassCase>& cases) {
  for (const auto& c : cases) {
    const std::optional<std::string> got = parse(std::string_view(c.input));
    EXPECT_EQ(got, c.expected) << "input: \"" << c.input << "\"";
  }
}

}  // namespace dravo::text_processing::itn::en::testing
