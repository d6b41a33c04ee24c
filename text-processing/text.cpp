/*
 * Provides the UTF-8, whitespace and number helpers that the text classes build on. Nearly all
 * scanning goes through next_code_point, which always moves forward, so the loops end on malformed
 * bytes too. Lowered keeps a lowercase copy together with a map back to source offsets, needed
 * because lowercasing can change byte lengths. The functions that return string views point into
 * the caller's text, which must outlive them.
 */
#include "text-processing/text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace dravo::text_processing {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Decodes the code point at `*at` and moves past it; ill-formed bytes give a negative value.
UChar32 next_code_point(std::string_view text, std::size_t* at) {
  // Bytes below 0x80 are complete characters and skip the decoder.
  const auto byte = static_cast<unsigned char>(text[*at]);
  if (byte < 0x80) {
    ++*at;
    return byte;
  }
  int32_t i = static_cast<int32_t>(*at);
  const auto length = static_cast<int32_t>(text.size());
  UChar32 c;
  // Advances the index past at least one byte and sets a negative value for an ill-formed
  // sequence.
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, length, c);
  *at = static_cast<std::size_t>(i);
  return c;
}

bool is_space_code_point(UChar32 c) {
  // Negative values from ill-formed bytes also take this branch and match neither test, so broken
  // bytes count as text, not space.
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return c > 0 && u_isUWhiteSpace(c);
}

void lower_ascii(std::string_view text, std::string* out) {
  out->resize(text.size());
  std::transform(text.begin(), text.end(), out->begin(), ascii_lower);
}

void lower_unicode(std::string_view text, std::string* out, icu::Edits* edits) {
  out->clear();
  icu::StringByteSink<std::string> sink(out, static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, edits,
                            status);
  if (U_FAILURE(status)) {
    // Only an allocation failure can get here; fall back to ASCII rules, lengths kept.
    lower_ascii(text, out);
    // The fallback keeps every length, so dropping the recorded edits leaves Lowered with its
    // one-to-one offset mapping, which is then correct.
    if (edits != nullptr) edits->reset();
  }
}

}  // namespace

bool is_white_space(char32_t c) { return is_space_code_point(static_cast<UChar32>(c)); }

bool is_upper_case(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_isUUppercase(static_cast<UChar32>(c));
}

char32_t code_point_at(std::string_view text, std::size_t at) {
  // The end of the text gives 0, so callers may pass an offset equal to the size.
  if (at >= text.size()) return 0;
  const UChar32 c = next_code_point(text, &at);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::string_view trim_start(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = at;
    if (!is_space_code_point(next_code_point(text, &next))) break;
    at = next;
  }
  return text.substr(at);
}

// Scans forward, since UTF-8 is decoded from the front, and remembers the end of the last
// character that is not a space. Text made only of spaces gives an empty view.
std::string_view trim_end(std::string_view text) {
  std::size_t end = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const UChar32 c = next_code_point(text, &at);
    if (!is_space_code_point(c)) end = at;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// A word opens at the first non-space and closes at the next space; runs of spaces therefore yield
// no empty words. The views are valid only as long as the text.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  std::size_t start = std::string_view::npos;
  while (at < text.size()) {
    const std::size_t here = at;
    const bool space = is_space_code_point(next_code_point(text, &at));
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, here - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = here;
    }
  }
  // The last word has no space after it to close it.
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

// Joins the half-open range from `from` to `to`, stopping early at the end of the list.
std::string join_words(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to && i < words.size(); ++i) {
    if (i > from) out.push_back(' ');
    out.append(words[i]);
  }
  return out;
}

std::string lowercase(std::string_view text) {
  std::string out;
  if (is_ascii(text)) {
    lower_ascii(text, &out);
  } else {
    lower_unicode(text, &out, nullptr);
  }
  return out;
}

Lowered::Lowered(std::string_view source) : source_size_(source.size()) {
  // For ASCII both texts line up byte for byte, so no segments are stored and offsets map to
  // themselves.
  if (is_ascii(source)) {
    lower_ascii(source, &lower_);
    return;
  }
  icu::Edits edits;
  lower_unicode(source, &lower_, &edits);
  bool lengths_kept = true;
  UErrorCode status = U_ZERO_ERROR;
  for (auto it = edits.getFineIterator(); it.next(status);) {
    const Segment segment{static_cast<std::size_t>(it.sourceIndex()), static_cast<std::size_t>(it.oldLength()),
                          static_cast<std::size_t>(it.destinationIndex()), static_cast<std::size_t>(it.newLength()),
                          it.hasChange() != 0};
    if (segment.changed && segment.source_length != segment.lower_length) lengths_kept = false;
    segments_.push_back(segment);
  }
  // Segments are kept only if some change altered a length. Otherwise, an empty list makes both
  // mappings the identity.
  if (lengths_kept || U_FAILURE(status)) segments_.clear();
}

const Lowered::Segment* Lowered::segment_of(std::size_t at) const {
  if (segments_.empty() || at >= lower_.size()) return nullptr;
  // Finds the first segment starting after `at` and steps back one. With starts 0, 4 and 7, offset
  // 5 finds 7 and so yields the segment at 4.
  auto it = std::upper_bound(segments_.begin(), segments_.end(), at,
                             [](std::size_t a, const Segment& s) { return a < s.lower_start; });
  return it == segments_.begin() ? nullptr : &*(it - 1);
}

// Maps a lowercase offset to the source, rounding down to the start of a changed character. If a
// two-byte letter became three bytes, offsets 1 and 2 both give 0, and offset 3 gives 2.
std::size_t Lowered::source_floor(std::size_t at) const {
  if (at >= lower_.size()) return source_size_;
  const Segment* s = segment_of(at);
  if (s == nullptr) return std::min(at, source_size_);
  if (!s->changed) return s->source_start + (at - s->lower_start);
  return s->source_start;
}

// The counterpart for range ends: an offset inside a changed character goes to its end, so with
// the same letter offsets 1 and 2 give 2. Start by source_floor and end by source_ceil cover whole
// characters.
std::size_t Lowered::source_ceil(std::size_t at) const {
  if (at >= lower_.size()) return source_size_;
  const Segment* s = segment_of(at);
  if (s == nullptr) return std::min(at, source_size_);
  if (!s->changed || at == s->lower_start) return s->source_start + (at - s->lower_start);
  return s->source_start + s->source_length;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (next_code_point(text, &at) < 0) return false;
  }
  return true;
}

// Copies well-formed characters byte for byte and writes one replacement character for each
// ill-formed sequence stepped over, so the result is valid UTF-8.
std::string repair_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    if (next_code_point(text, &at) < 0) {
      out.append(kReplacement);
    } else {
      out.append(text.substr(start, at - start));
    }
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string_view strip_suffixes(std::string_view text, std::string_view suffix) {
  // Every text ends with an empty suffix, so without this test the loop would never finish.
  if (suffix.empty()) return text;
  while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return text;
}

// Counts without overlap, since the search resumes after each match: "aa" occurs once in "aaa".
// `part` must not be empty, or the search would not advance.
std::size_t count_occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

std::string to_decimal(Int128 value) {
  const bool negative = value < 0;
  // Adding 1 before negating keeps the smallest value in range, as its magnitude does not fit the
  // signed type; the 1 is added back in the unsigned type.
  auto magnitude = negative ? static_cast<unsigned __int128>(-(value + 1)) + 1 : static_cast<unsigned __int128>(value);
  char digits[48];
  int n = 0;
  // Digits come out lowest first and are reversed below. The body runs at least once, so zero
  // gives "0".
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  std::string out;
  out.reserve(static_cast<std::size_t>(n) + 1);
  if (negative) out.push_back('-');
  while (n > 0) out.push_back(digits[--n]);
  return out;
}

std::string to_decimal_padded(std::int64_t value, int width) {
  std::string digits = to_decimal(value);
  // Zeros go after the sign, and the sign counts toward the width: -5 at width 3 is "-05".
  const std::size_t sign = value < 0 ? 1 : 0;
  // A number already as wide as `width` is never cut: 123 at width 2 stays "123".
  if (static_cast<int>(digits.size()) < width) {
    digits.insert(sign, static_cast<std::size_t>(width) - digits.size(), '0');
  }
  return digits;
}

std::optional<std::int64_t> to_i64(Int128 value) {
  // Compared in the wide type, before the narrowing cast could lose high bits.
  if (value < INT64_MIN || value > INT64_MAX) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  // The builtin reports whether the exact sum fits, so no signed overflow takes place.
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  // As in checked_add, a product that does not fit gives an empty result rather than a wrapped
  // number.
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

}  // namespace dravo::text_processing
