/*
 * Copies the process environment into name/value pairs and writes the matching ones into a JSON
 * settings tree. A name is lowered, stripped of its prefix and split into a path; its value is
 * kept as text or typed by its spelling, depending on a key set built once from AppConfig's member
 * types. Keys are not checked against the known fields here.
 */
#include "core/config/detail/env_overlay.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>
#include <type_traits>

#include <fmt/format.h>

#include "core/base/ascii.h"
#include "core/config/detail/app_config_fields.h"

// POSIX leaves this declaration to the program. It must stay outside the namespace to name the C
// library's variable.
extern char** environ;

namespace dravo::config::detail {
namespace {

constexpr std::string_view kPrefix = "dravo__";
constexpr std::string_view kSeparator = "__";

template <typename T>
struct is_text : std::bool_constant<std::is_same_v<T, std::string> || std::is_enum_v<T> ||
                                    std::is_same_v<T, DictationModelChoice>> {};
template <typename T>
struct is_text<std::optional<T>> : is_text<T> {};

// Keys (nested ones joined by "__") whose values are text in the settings file.
const std::set<std::string, std::less<>>& text_keys() {
  static const std::set<std::string, std::less<>> keys = [] {
    // The walk below sees top-level members only, so text inside nested objects is named by hand.
    // Without own_server__model here, a model called "70" would become a number.
    std::set<std::string, std::less<>> out{"own_server__base_url", "own_server__model", "setup_step__step",
                                           "dictation_model__picked"};
    AppConfig probe;
    visit_app_config(probe, [&](std::string_view key, auto& member, Presence) {
      if constexpr (is_text<std::decay_t<decltype(member)>>::value) out.emplace(key);
    });
    return out;
  }();
  return keys;
}

Result<json::Value, std::string> typed_value(std::string_view name, const std::string& raw) {
  std::string lowered = ascii::lower(raw);
  if (lowered == "true") return json::Value(true);
  if (lowered == "false") return json::Value(false);
  int64_t n = 0;
  // The whole string must be consumed: "12" is an integer, "12ab" is not. 9223372036854775808, one
  // past the maximum, is out of range and falls through to the double branch.
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), n);
  if (!raw.empty() && ec == std::errc() && end == raw.data() + raw.size()) return json::Value(n);
  // strtod skips leading space and stops at once on an empty string, so without these tests " 5"
  // would become 5.0 and "" would become 0.0 instead of staying text.
  if (!raw.empty() && !std::isspace(static_cast<unsigned char>(raw.front()))) {
    char* stop = nullptr;
    errno = 0;
    double d = std::strtod(raw.c_str(), &stop);
    if (stop == raw.c_str() + raw.size()) {
      // Catches overflow such as "1e999" as well as the spellings "inf" and "nan", which strtod
      // accepts.
      if (!std::isfinite(d)) return Err(fmt::format("environment variable {}: {} is not a finite number", name, raw));
      return json::Value(d);
    }
  }
  return json::Value(raw);
}

}  // namespace

Environment process_environment() {
  Environment out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    // Splits at the first '=', so "A=b=c" gives the value "b=c".
    out.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return out;
}

Status<std::string> apply_environment(json::Value& tree, const Environment& env) {
  for (const auto& [name, raw] : env) {
    std::string key = ascii::lower(name);
    if (!key.starts_with(kPrefix) || key.size() == kPrefix.size()) continue;
    key.erase(0, kPrefix.size());

    std::vector<std::string> path;
    for (size_t start = 0;;) {
      size_t sep = key.find(kSeparator, start);
      path.push_back(key.substr(start, sep - start));
      if (sep == std::string::npos) break;
      start = sep + kSeparator.size();
    }
    if (std::any_of(path.begin(), path.end(), [](const std::string& p) { return p.empty(); })) continue;

    json::Value value;
    if (text_keys().contains(key)) {
      value = json::Value(raw);
    } else {
      auto typed = typed_value(name, raw);
      // Variables handled before this one are already in the tree, so a failed call leaves it
      // partly changed.
      if (!typed) return Err(std::move(typed.error()));
      value = std::move(*typed);
    }
    json::Value* node = &tree;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
      json::Value* child = node->find(path[i]);
      // A parent that is missing or not an object is replaced by an empty object, dropping its old
      // value, then looked up again because `child` does not point to the new one.
      if (!child || !child->is_object()) {
        node->set(path[i], json::Value::object());
        child = node->find(path[i]);
      }
      node = child;
    }
    node->set(path.back(), std::move(value));
  }
  return {};
}

}  // namespace dravo::config::detail
