// Text conventions shared by every class of the inverse text normalisation: Unicode
// trimming and word splitting, full lower-casing with a map back to the source bytes,
// and checked integer helpers. All functions are pure and safe to call from any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::text_processing {

using Int128 = __int128;

// True when `c` has the Unicode White_Space property.
bool is_white_space(char32_t c);
// True when `c` has the Unicode Uppercase property.
bool is_upper_case(char32_t c);

// The code point starting at byte `at` of `text` (U+FFFD for an ill-formed sequence).
char32_t code_point_at(std::string_view text, std::size_t at);

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// The maximal runs of non-white-space characters.
std::vector<std::string_view> split_words(std::string_view text);
// Words [from, to) joined with single spaces.
std::string join_words(const std::vector<std::string_view>& words, std::size_t from, std::size_t to);
inline std::string join_words(const std::vector<std::string_view>& words, std::size_t from = 0) {
  return join_words(words, from, words.size());
}

// Full Unicode lower-case form (locale independent).
std::string lowercase(std::string_view text);

// A lower-case copy of a text that can map byte offsets of the copy back to the source.
// Lower-casing may change byte lengths (U+0130, U+212A...), so offsets found in the copy
// are moved to character boundaries of the source: never inside a character.
class Lowered {
 public:
  explicit Lowered(std::string_view source);

  const std::string& str() const { return lower_; }
  std::string_view view() const { return lower_; }
  // Source offset of the character boundary at or before copy offset `at`.
  std::size_t source_floor(std::size_t at) const;
  // Source offset of the character boundary at or after copy offset `at`.
  std::size_t source_ceil(std::size_t at) const;

 private:
  struct Segment {
    std::size_t source_start, source_length, lower_start, lower_length;
    bool changed;
  };
  const Segment* segment_of(std::size_t at) const;

  std::size_t source_size_;
  std::string lower_;
  std::vector<Segment> segments_;  // empty when offsets map one to one
};

// Whether `text` is well-formed UTF-8; and a copy with every ill-formed sequence
// replaced by U+FFFD.
bool is_valid_utf8(std::string_view text);
std::string repair_utf8(std::string_view text);

bool contains(std::string_view text, std::string_view part);

// True when `word` is one of the entries of a fixed word list.
template <typename List>
bool is_listed(const List& list, std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
// Removes `suffix` from the end of `text` as often as it repeats there.
std::string_view strip_suffixes(std::string_view text, std::string_view suffix);
std::size_t count_occurrences(std::string_view text, std::string_view part);

// Plain decimal digits with a leading "-" when negative.
std::string to_decimal(Int128 value);
// Decimal zero-filled on the left to at least `width` characters, sign included.
std::string to_decimal_padded(std::int64_t value, int width);
// The value as a signed 64-bit integer, or nothing when it does not fit.
std::optional<std::int64_t> to_i64(Int128 value);

// Checked arithmetic: nothing on overflow.
std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b);
std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b);

}  // namespace dravo::text_processing
