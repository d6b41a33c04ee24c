// User rules for the inverse text normalisation: a process-wide ordered list of
// (spoken, written) pairs looked up before every built-in class. Lookups take the shared
// side of a reader-writer lock and never wait for each other; replacing the list takes
// the exclusive side. Safe for concurrent use without external synchronisation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::text_processing::custom_rules {

struct CustomRule {
  std::string spoken;   // a lowercase, trimmed spoken phrase
  std::string written;  // the text returned when `spoken` matches
};

// The written form of the first rule whose spoken phrase equals the lowercased, trimmed
// text byte for byte, or nothing.
std::optional<std::string> parse(std::string_view text);

// Replaces the whole list; the first matching rule wins, so order matters.
void replace_all(std::vector<CustomRule> rules);

}  // namespace dravo::text_processing::custom_rules
