/*
 * Turns a comma-separated text of directives into a sorted list and decides from it whether an
 * event passes. from_env_value checks the bytes, parse splits the text and has each item read on
 * its own, and the constructor merges and sorts the result. allows depends on that sorting,
 * because it stops at the first directive that matches. A failure at any step ends in the default
 * filter, so a half-read value never takes effect.
 */
#include "core/telemetry/log_filter.h"

#include <algorithm>
#include <cctype>

#include "core/base/ascii.h"
#include "core/telemetry/log_names.h"

namespace dravo::logging {
namespace {

using ascii::trim;

// A name's index in kNames is its level, so "warn" and "2" both give 2; the names must stay in
// that order. "6", "-1" and "03" give nullopt.
std::optional<FilterLevel> parse_level(std::string_view s) {
  if (s.size() == 1 && s[0] >= '0' && s[0] <= '5') return static_cast<FilterLevel>(s[0] - '0');
  static constexpr std::string_view kNames[] = {"off", "error", "warn", "info", "debug", "trace"};
  for (size_t i = 0; i < std::size(kNames); ++i) {
    if (ascii::equal_ignoring_case(s, kNames[i])) return static_cast<FilterLevel>(i);
  }
  return std::nullopt;
}

// Target prefixes only: span and field-value directives ("a[span{f=1}]") are refused.
bool valid_target(std::string_view s) {
  return !s.empty() && std::none_of(s.begin(), s.end(), [](char c) {
    return ascii::is_space(c) || c == '[' || c == ']' || c == '{' || c == '}';
  });
}

std::optional<Directive> parse_directive(std::string_view item) {
  size_t eq = item.find('=');
  if (eq == std::string_view::npos) {
    // Levels are tried before targets, so a bare "debug" can't name a target. Other text, such as
    // "dravo_core", becomes a target at 5, which lets every level through.
    if (auto level = parse_level(item)) return Directive{"", *level};
    if (valid_target(item)) return Directive{std::string(item), 5};
    return std::nullopt;
  }
  std::string_view target = trim(item.substr(0, eq));
  auto level = parse_level(trim(item.substr(eq + 1)));
  if (!level || !valid_target(target)) return std::nullopt;
  return Directive{std::string(target), *level};
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else return false;
    // Checked before the continuation bytes are read, so a sequence cut off at the end can't lead
    // past the view.
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest code point that needs each length, indexed by len. The bytes C0 AF decode to
    // 0x2F with len 2, which is below 0x80 and so refused as overlong.
    static constexpr uint32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

Filter::Filter(std::vector<Directive> given) {
  // Later directives for the same target replace earlier ones.
  for (auto& d : given) {
    auto same =
        std::find_if(directives_.begin(), directives_.end(), [&](const Directive& e) { return e.target == d.target; });
    if (same != directives_.end()) {
      same->level = d.level;
    } else {
      directives_.push_back(std::move(d));
    }
  }
  // Longest first puts "dravo_core::asr" ahead of "dravo_core" and the empty target of a bare
  // level last, where it catches what is left.
  std::stable_sort(directives_.begin(), directives_.end(),
                   [](const auto& a, const auto& b) { return a.target.size() > b.target.size(); });
}

std::optional<Filter> Filter::parse(std::string_view value) {
  std::vector<Directive> directives;
  size_t start = 0;
  // After the last item start becomes size() + 1, which ends the loop. An empty value gives one
  // empty item, which is skipped.
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    std::string_view item = trim(value.substr(start, comma - start));
    start = comma + 1;
    if (item.empty()) continue;
    auto d = parse_directive(item);
    if (!d) return std::nullopt;
    directives.push_back(std::move(*d));
  }
  return Filter(std::move(directives));
}

Filter Filter::default_filter() {
  return Filter({{"", 3}, {std::string(kOnnxRuntimeTarget), 2}, {std::string(kModelHubTarget), 2}});
}

Filter Filter::from_env_value(const char* value) {
  if (value == nullptr || !valid_utf8(value)) return default_filter();
  if (auto parsed = parse(value)) return std::move(*parsed);
  return default_filter();
}

bool Filter::allows(log::Level level, std::string_view target) const {
  for (const Directive& d : directives_) {
    if (target.starts_with(d.target)) return static_cast<FilterLevel>(level) <= d.level;
  }
  return false;
}

FilterLevel Filter::max_level() const {
  FilterLevel most = kLevelOff;
  for (const Directive& d : directives_) most = std::max(most, d.level);
  return most;
}

bool excluded(std::string_view target) { return target.starts_with(kMcpToolkitPrefix); }

}  // namespace dravo::logging
