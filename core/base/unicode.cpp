/*
 * Classifies code points with ICU property lookups and does its own UTF-8 work. Decoding has a
 * single source, decode_at: trimming calls it directly, while validation, repair, counting,
 * cutting and case mapping reach it through scalars(), which is why they agree on where a
 * malformed piece begins and ends. append_utf8 is the matching encoder. Case mapping runs UTF-8 to
 * UTF-16, through ICU, and back through append_utf8. The functions that return a string_view
 * return part of their argument, so the caller's buffer must outlive the result.
 */
#include "core/base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <vector>

namespace dravo::unicode {

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

// Scans forward only, since a character's start is known only by decoding from the left; e
// remembers the end of the last character that was not white space. For "  a b " b stops at 2, e
// moves to 3 and then 5, and the result is the 3 bytes "a b". A malformed piece decodes to U+FFFD,
// which is not white space, so it is kept.
std::string_view trim_white_space(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    auto c = decode_at(s, b);
    if (!is_white_space(c.value)) break;
    b += c.length;
  }
  size_t e = b;
  for (size_t i = b; i < s.size();) {
    auto c = decode_at(s, i);
    i += c.length;
    if (!is_white_space(c.value)) e = i;
  }
  return s.substr(b, e - b);
}
bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool is_uppercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool is_lowercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }

namespace {

bool in_categories(char32_t c, uint32_t mask) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & mask) != 0; }

}  // namespace

bool is_letter(char32_t c) { return in_categories(c, U_GC_L_MASK); }
bool is_numeric(char32_t c) { return in_categories(c, U_GC_N_MASK); }
bool is_digit(char32_t c) { return in_categories(c, U_GC_ND_MASK); }
bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

Scalar decode_at(std::string_view s, size_t offset) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(offset);
  if (lead < 0x80) return {offset, 1, lead, true};
  // The allowed range of the second byte depends on the lead (no overlong forms, no
  // surrogates, nothing past U+10FFFF); later bytes are plain continuations.
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, value = lead & 0x0F;
    // After E0 a second byte below A0 would spell a value under U+0800, which fits in two bytes;
    // after ED one above 9F would spell a surrogate.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, value = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    // Stray continuations, C0, C1 and F5 upwards cannot start a character. They still span one
    // byte, so a scan advances.
    return {offset, 1, kReplacement, false};
  }
  size_t len = 1;
  for (; len <= need; ++len) {
    if (offset + len >= s.size()) return {offset, len, kReplacement, false};
    const unsigned char b = byte(offset + len);
    // The byte that does not fit is left out of len, because it may start the next character: E2
    // 82 41 gives a malformed piece of length 2, then "A".
    if (b < lo || b > hi) return {offset, len, kReplacement, false};
    value = (value << 6) | (b & 0x3F);
    // Only the second byte has a narrowed range.
    lo = 0x80, hi = 0xBF;
  }
  return {offset, len, value, true};
}

ScalarRange::iterator::iterator(std::string_view s, size_t offset) : s_(s), offset_(offset) {
  // The end iterator decodes nothing, as decode_at would read past the text.
  if (offset_ < s_.size()) current_ = decode_at(s_, offset_);
}

ScalarRange::iterator& ScalarRange::iterator::operator++() {
  offset_ += current_.length;
  if (offset_ < s_.size()) current_ = decode_at(s_, offset_);
  return *this;
}

bool is_valid_utf8(std::string_view s) {
  // Tests the flag and not the value, since a U+FFFD really present in the text is valid.
  for (Scalar c : scalars(s))
    if (!c.valid) return false;
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string from_utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (Scalar c : scalars(s)) {
    if (c.valid) out.append(s.substr(c.offset, c.length));
    else append_utf8(out, kReplacement);
  }
  return out;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (auto it = scalars(s).begin(), end = scalars(s).end(); it != end; ++it) ++n;
  return n;
}

std::string_view truncate_chars(std::string_view s, size_t max_chars) {
  size_t n = 0;
  for (Scalar c : scalars(s)) {
    // Checked before counting, so the cut falls at the start of the first surplus character and a
    // limit of 0 gives an empty view.
    if (n == max_chars) return s.substr(0, c.offset);
    ++n;
  }
  return s;
}

std::string_view truncate_bytes(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  size_t end = 0;
  for (Scalar c : scalars(s)) {
    if (c.offset + c.length > max_bytes) break;
    end = c.offset + c.length;
  }
  return s.substr(0, end);
}

namespace {

using CaseMap = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::string map_case(std::string_view utf8, CaseMap map) {
  std::vector<UChar> in;
  in.reserve(utf8.size());
  for (Scalar c : scalars(utf8)) {
    const auto cp = static_cast<UChar32>(c.value);
    if (U_IS_BMP(cp)) {
      in.push_back(static_cast<UChar>(cp));
    } else {
      in.push_back(U16_LEAD(cp));
      in.push_back(U16_TRAIL(cp));
    }
  }
  // Full mappings can grow the text (one "ß" becomes "SS"): measure, then map.
  UErrorCode status = U_ZERO_ERROR;
  // With no buffer ICU returns the length needed and sets an overflow status. That status must be
  // reset before the second call, because ICU functions do nothing when handed a failure.
  const int32_t need = map(nullptr, 0, in.data(), static_cast<int32_t>(in.size()), "", &status);
  std::vector<UChar> mapped(static_cast<size_t>(need) + 1);
  status = U_ZERO_ERROR;
  const int32_t got =
      map(mapped.data(), static_cast<int32_t>(mapped.size()), in.data(), static_cast<int32_t>(in.size()), "", &status);
  std::string out;
  out.reserve(static_cast<size_t>(got) + utf8.size() / 2);
  for (int32_t i = 0; i < got;) {
    UChar32 cp;
    // Joins surrogate pairs; appended one by one, the halves would each become U+FFFD.
    U16_NEXT(mapped.data(), i, got, cp);
    append_utf8(out, static_cast<char32_t>(cp));
  }
  return out;
}

}  // namespace

std::string to_lower(std::string_view utf8) { return map_case(utf8, u_strToLower); }
std::string to_upper(std::string_view utf8) { return map_case(utf8, u_strToUpper); }

}  // namespace dravo::unicode
