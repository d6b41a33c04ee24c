// Semantic versions as the update flow reads them: major.minor.patch, an optional
// pre-release ("-beta.1") and build part ("+abc"). Order: the three numbers, then a
// pre-release before the same version without one, pre-release identifiers compared by
// the semantic-versioning rules (numeric ones numerically and before text ones), and
// finally the build part as text. A text that does not parse is never newer.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::update {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers
  std::string build;             // build metadata, without "+"

  std::string to_string() const;
  bool operator==(const Version&) const = default;
};

std::optional<Version> parse_version(std::string_view text);
// <0, 0, >0 as a orders before, with or after b.
int compare(const Version& a, const Version& b);

// major.minor when the patch number is 0, otherwise major.minor.patch; pre-release and
// build parts left out. None when `text` is not a semantic version.
std::optional<std::string> label_of(std::string_view text);
// Whether `text` is a semantic version newer than `running`.
bool is_newer(std::string_view text, std::string_view running);

}  // namespace dravo::update
