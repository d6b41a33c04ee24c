/*
 * Compares release versions as number triples and advances the seen marker. record_seen relies on
 * parse_xyz and at_least before it writes, so a well-formed marker never moves back.
 */
#include "app/state/notes_seen.h"

#include <charconv>
#include <string>

namespace dravo::app::updater {
namespace {

// One piece of a version: digits only, fitting 64 bits.
std::optional<uint64_t> next_number(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
  // Digits alone can still overflow: 18446744073709551616 is one past the limit and gives an error
  // code.
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<std::array<uint64_t, 3>> parse_xyz(std::string_view text) {
  std::array<uint64_t, 3> out{};
  for (size_t i = 0; i < 3; ++i) {
    const size_t dot = text.find('.');
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    auto n = next_number(last ? text : text.substr(0, dot));
    if (!n) return std::nullopt;
    out[i] = *n;
    if (!last) text.remove_prefix(dot + 1);
  }
  return out;
}

bool at_least(const std::optional<std::string>& recorded, std::string_view version) {
  if (!recorded) return false;
  auto have = parse_xyz(*recorded);
  auto want = parse_xyz(version);
  // Arrays compare piece by piece as numbers, so 1.10.0 is above 1.9.9.
  return have && want && *have >= *want;
}

void record_seen(UpdaterState& state, std::string_view version) {
  if (!parse_xyz(version) || at_least(state.seen_notes_version, version)) return;
  state.seen_notes_version = std::string(version);
}

}  // namespace dravo::app::updater
