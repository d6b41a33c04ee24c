/*
 * Works through the log in order and gives each edit its own place in the cleaned-up text. An edit
 * is first sought in its written form and, failing that, in its spoken form; the byte range found
 * is claimed so that no later edit can use it again. Replacements are only collected during this
 * pass and applied at the end, so all offsets refer to the unchanged input.
 */
#include "core/normalize/editlog.h"

#include <algorithm>

#include "core/base/ascii.h"
#include "core/base/unicode.h"

namespace dravo::normalize {
namespace {

bool is_alnum(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return unicode::is_alphanumeric(c);
}

using ascii::lower;

// The caller guarantees that `needle` fits into `hay` at `p`; the loop indexes without a check of
// its own. Letters are folded byte by byte, which covers ASCII case only.
bool matches_at(std::string_view hay, size_t p, std::string_view needle, bool ignore_case) {
  if (!ignore_case) return hay.compare(p, needle.size(), needle) == 0;
  for (size_t k = 0; k < needle.size(); ++k) {
    if (lower(hay[p + k]) != lower(needle[k])) return false;
  }
  return true;
}

// Ranges are half-open, so neighbours such as 0-3 and 3-5 do not overlap.
bool overlaps(const ByteRange& r, const std::vector<ByteRange>& claimed) {
  return std::any_of(claimed.begin(), claimed.end(),
                     [&](const ByteRange& c) { return r.start < c.end && c.start < r.end; });
}

// The character that ends just before byte `p` (a character boundary).
char32_t char_before(std::string_view s, size_t p) {
  // Needs `p` > 0. It steps back over UTF-8 continuation bytes, at most four bytes in all, the
  // longest encoding.
  size_t q = p - 1;
  while (q > 0 && (static_cast<unsigned char>(s[q]) & 0xC0) == 0x80 && p - q < 4) --q;
  unicode::Scalar c = unicode::decode_at(s, q);
  // If the character decoded there does not end exactly at `p`, the bytes are malformed and the
  // replacement character stands in for them.
  return c.offset + c.length == p ? c.value : unicode::kReplacement;
}

bool is_boundary(std::string_view s, size_t p) {
  return p == 0 || p >= s.size() || (static_cast<unsigned char>(s[p]) & 0xC0) != 0x80;
}

}  // namespace

bool is_word_char(char32_t c) {
  if (is_alnum(c)) return true;
  // These signs bind to a neighbouring number, so the "5" in "$5" or "5°" does not stand alone.
  // Full stop and comma are left out because they usually end a word; find_standalone looks at
  // them separately.
  switch (c) {
    case U'#':
    case U'$':
    case U'%':
    case U'&':
    case U'+':
    case U'-':
    case U'/':
    case U'@':
    case U'_':
    case U'£':
    case U'¥':
    case U'°':
    case U'₹':
    case U'€': return true;
    default: return false;
  }
}

std::optional<size_t> find_standalone(std::string_view hay, std::string_view needle,
                                      const std::vector<ByteRange>& claimed, bool ignore_case) {
  // An empty needle would match at every offset, so it is treated as not found.
  if (needle.empty() || needle.size() > hay.size()) return std::nullopt;
  for (size_t p = 0; p + needle.size() <= hay.size(); ++p) {
    if (!is_boundary(hay, p) || !matches_at(hay, p, needle, ignore_case)) continue;
    const size_t end = p + needle.size();
    if (!is_boundary(hay, end) || overlaps({p, end}, claimed)) continue;
    if (p > 0 && is_word_char(char_before(hay, p))) continue;
    if (end < hay.size()) {
      const unicode::Scalar after = unicode::decode_at(hay, end);
      if (is_word_char(after.value)) continue;
      // "3" is refused in "3.5" but accepted in "3." at the end of a sentence. Both marks are one
      // byte long, so `end + 1` is a character boundary.
      if ((after.value == U'.' || after.value == U',') && end + 1 < hay.size() &&
          is_alnum(unicode::decode_at(hay, end + 1).value)) {
        continue;
      }
    }
    return p;
  }
  return std::nullopt;
}

Reasserted reassert(std::string_view cleaned, const std::vector<NormalizedSpan>& log) {
  Reasserted out;
  std::vector<ByteRange> claimed;
  std::vector<std::pair<ByteRange, const std::string*>> replacements;
  for (const NormalizedSpan& edit : log) {
    // The written form is tried first, with exact case: if it is still there, nothing needs
    // repair.
    if (auto p = find_standalone(cleaned, edit.written, claimed, false)) {
      claimed.push_back({*p, *p + edit.written.size()});
      ++out.intact;
      continue;
    }
    if (edit.span_class == SpanClass::Snippet) {
      out.unrestorable.push_back(edit);
      continue;
    }
    // Case is ignored here because a spoken form may have been capitalised at the start of a
    // sentence.
    auto p = find_standalone(cleaned, edit.spoken, claimed, true);
    if (!p) {
      out.unrestorable.push_back(edit);
      continue;
    }
    const ByteRange range{*p, *p + edit.spoken.size()};
    claimed.push_back(range);
    // The pointer stays valid because the log is not changed during the call.
    replacements.emplace_back(range, &edit.written);
    out.restored.push_back(Restored{edit.spoken, edit.written, edit.kind, edit.span_class});
  }
  // Going from the last range to the first keeps the remaining offsets right when a replacement
  // changes the length of the text.
  std::sort(replacements.begin(), replacements.end(),
            [](const auto& a, const auto& b) { return a.first.start > b.first.start; });
  out.text = std::string(cleaned);
  for (const auto& [range, written] : replacements) out.text.replace(range.start, range.length(), *written);
  return out;
}

}  // namespace dravo::normalize
