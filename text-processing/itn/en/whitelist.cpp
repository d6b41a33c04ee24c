#include "text-processing/itn/en/whitelist.h"

#include <array>

#include "text-processing/text.h"

namespace dravo::text_processing::itn::en::whitelist {
namespace {

struct Entry {
  std::string_view spoken;
  std::string_view written;
  bool whole_span;  // applies only when it is the entire span
};

// WHITELIST, scanned from the top.
constexpr std::array<Entry, 12> kWhitelist{{
    {"l g a eleven fifty", "LGA 1150", false},
    {"p c i e x eight", "PCIe x8", true},
    {"s and p five hundred", "S&P 500", false},
    {"seven eleven", "7-eleven", false},
    {"cat five e", "CAT5e", true},
    {"c u d n n", "cuDNN", true},
    {"r t x", "RTX", true},
    {"for example", "e.g.", false},
    {"doctor", "dr.", false},
    {"misses", "mrs.", false},
    {"mister", "mr.", false},
    {"saint", "st.", false},
}};

// Replaces the first occurrence of `entry.spoken` in the lowercase form of `current`,
// capitalising the replacement where the replaced phrase began with a capital.
void replace_first(const Entry& entry, std::string* current) {
  const Lowered lowered(*current);
  const auto at = lowered.view().find(entry.spoken);
  if (at == std::string_view::npos) return;
  const std::size_t from = lowered.source_floor(at);
  const std::size_t to = lowered.source_ceil(at + entry.spoken.size());
  std::string replacement(entry.written);
  // Every written form starts with an ASCII character, whose full upper-case mapping is
  // its ASCII upper case.
  if (is_upper_case(code_point_at(*current, from))) replacement[0] = ascii_upper(replacement[0]);
  current->replace(from, to - from, replacement);
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
  const std::string lower = lowercase(text);
  const std::string_view key = trim(lower);
  std::string current(text);
  bool applied = false;
  for (const auto& entry : kWhitelist) {
    if (entry.whole_span) {
      if (key == entry.spoken) return std::string(entry.written);
      continue;
    }
    if (!contains(lower, entry.spoken)) continue;
    applied = true;
    replace_first(entry, &current);
  }
  if (!applied) return std::nullopt;
  return current;
}

}  // namespace dravo::text_processing::itn::en::whitelist
