/*
 * Parses semantic version texts and puts them in a total order, from which the update flow gets
 * its labels and its answer to "is this newer". parse_version() peels off the build part, then the
 * pre-release, and leaves three plain numbers. compare() relies on the form that parsing
 * guarantees, above all on numeric identifiers having no leading zeros. label_of() and is_newer()
 * take raw text and treat a failed parse as an ordinary result.
 */
#include "core/update/version.h"

#include <charconv>

namespace dravo::update {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A number without a leading zero that fits 64 bits.
std::optional<uint64_t> number(std::string_view s) {
  // "0" passes and "02" does not.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits alone can still be too large: 18446744073709551616 is one past the 64-bit range and
  // gives none.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Dot-separated non-empty identifiers of [0-9A-Za-z-]; numeric ones without a leading
// zero when `strict_numbers`.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool strict_numbers) {
  std::vector<std::string> out;
  size_t at = 0;
  while (true) {
    const size_t dot = s.find('.', at);
    const std::string_view part = s.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    // Catches empty text as well as a leading, trailing or doubled dot.
    if (part.empty()) return std::nullopt;
    for (char c : part)
      if (!identifier_char(c)) return std::nullopt;
    // "01" is refused, but "0" and "01a" pass.
    if (strict_numbers && all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return out;
}

int compare_identifier(const std::string& a, const std::string& b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Without leading zeros the longer number is the larger, so "10" beats "9". Comparing digits
    // as text also avoids overflow, as these identifiers have no length limit.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  // A numeric identifier orders before a text one: "1" comes before "alpha".
  if (na != nb) return na ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::string Version::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
  if (!build.empty()) out += "+" + build;
  return out;
}

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  // The build part goes first because it may contain a dash: in "1.0.0+a-b" that dash starts no
  // pre-release.
  const size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    if (!identifiers(build, false)) return std::nullopt;
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  const size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  const size_t d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  const size_t d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto major = number(text.substr(0, d1));
  auto minor = number(text.substr(d1 + 1, d2 - d1 - 1));
  auto patch = number(text.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // With equal numbers, the version without a pre-release is the later one: 2.11.0-rc.1 comes
  // before 2.11.0.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
    if (int c = compare_identifier(a.pre[i], b.pre[i])) return c;
  // All shared identifiers are equal here, so the shorter list comes first: "alpha" before
  // "alpha.1".
  if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
  // An empty build part sorts first, so is_newer() accepts "2.10.4+abc" over "2.10.4".
  const int c = a.build.compare(b.build);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::optional<std::string> label_of(std::string_view text) {
  auto v = parse_version(text);
  if (!v) return std::nullopt;
  std::string out = std::to_string(v->major) + "." + std::to_string(v->minor);
  if (v->patch != 0) out += "." + std::to_string(v->patch);
  return out;
}

bool is_newer(std::string_view text, std::string_view running) {
  auto a = parse_version(text);
  auto b = parse_version(running);
  return a && b && compare(*a, *b) > 0;
}

}  // namespace dravo::update
