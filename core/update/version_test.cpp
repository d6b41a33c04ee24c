/*
 * Checks labels, ordering and printing of versions with tables of texts, through the public
 * functions only. Malformed texts sit among the valid ones, since they must give no label and
 * never count as newer.
 */
#include "core/update/version.h"

#include <gtest/gtest.h>

namespace dravo::update {
namespace {

TEST(Versions, LabelsLeaveOutAZeroPatchAndThePreRelease) {
  // The texts without a label each break one rule: a missing number, a letter in front, a leading
  // zero, an empty or zero-led pre-release, or no text at all.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"2.11.0", "2.11"},          {"2.11.3", "2.11.3"},      {"2.11.0-beta.1", "2.11"}, {"2.10.4+abc1234", "2.10.4"},
      {"2.11", std::nullopt},      {"v2.11.0", std::nullopt}, {"02.11.0", std::nullopt}, {"2.11.0-", std::nullopt},
      {"2.11.0-01", std::nullopt}, {"", std::nullopt}};
  for (const auto& [text, label] : cases) EXPECT_EQ(label_of(text), label) << text;
}

// The order as npm's semver package gives it (semver.gt).
TEST(Versions, NewerFollowsSemanticVersionOrder) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  // The pairs 10 against 9 would come out reversed if numbers were compared as text.
  const Case cases[] = {
      {"2.11.0", "2.10.4", true},
      {"2.10.4", "2.10.4", false},
      {"2.10.10", "2.10.9", true},
      {"2.11.0-rc.1", "2.11.0", false},
      {"2.11.0", "2.11.0-rc.1", true},
      {"2.11.0-rc.2", "2.11.0-rc.1", true},
      {"2.11.0-rc.10", "2.11.0-rc.9", true},
      {"2.11.0-beta", "2.11.0-alpha.1", true},
      {"2.11.0-alpha.1", "2.11.0-alpha", true},
      {"2.11.0-alpha", "2.11.0-1", true},
      {"2.11.0-beta.1", "2.10.4", true},
      {"3.0.0", "2.99.99", true},
      {"nonsense", "2.10.4", false},
      {"2.11.0", "nonsense", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(Versions, TextRoundTrips) {
  // The last text has both optional parts, so it covers the "-", "." and "+" separators together.
  for (const char* text : {"2.10.4", "2.11.0-beta.1", "1.0.0-rc.1+build.5"})
    EXPECT_EQ(parse_version(text)->to_string(), text);
}

}  // namespace
}  // namespace dravo::update
