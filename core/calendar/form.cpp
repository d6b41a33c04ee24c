/*
 * Turns name and value pairs into form text and back, and encodes single path segments. The two
 * encoders differ over a space: encode writes "+", while path_segment escapes it.
 */
#include "core/calendar/form.h"

#include "core/base/hex.h"
#include "core/base/unicode.h"
#include "core/base/url.h"

namespace dravo::calendar::form {

namespace {

// Form encoding keeps "*-._" and writes a space as "+" (a "+" itself is escaped).
void encode_component(std::string& out, std::string_view s) {
  // The space is in the kept set only so that it comes through and can become "+"; a real "+" is
  // already %2B by then.
  for (char c : url::percent_encode(s, "*-._ ")) out.push_back(c == ' ' ? '+' : c);
}

}  // namespace

std::string encode(const Pairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    encode_component(out, name);
    out.push_back('=');
    encode_component(out, value);
  }
  return out;
}

std::string decode_component(std::string_view s) {
  std::string bytes;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      bytes.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, a "+" that is not looked at again and so stays a plus. A
      // cut-off escape such as "%4" is copied as it stands.
      bytes.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      bytes.push_back(s[i]);
    }
  }
  // Repaired only once the bytes are joined, as one character may span escapes: %C3%A9 is é.
  return unicode::from_utf8_lossy(bytes);
}

Pairs decode(std::string_view query) {
  Pairs out;
  size_t b = 0;
  // After a trailing "&", b equals the size, which substr still accepts; the empty piece is
  // skipped and the loop ends.
  while (b <= query.size()) {
    size_t amp = query.find('&', b);
    auto piece = query.substr(b, amp == std::string_view::npos ? std::string_view::npos : amp - b);
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      if (eq == std::string_view::npos) out.emplace_back(decode_component(piece), "");
      else out.emplace_back(decode_component(piece.substr(0, eq)), decode_component(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    b = amp + 1;
  }
  return out;
}

}  // namespace dravo::calendar::form

namespace dravo::calendar::form {
std::string path_segment(std::string_view s) { return url::percent_encode(s, "-._~"); }
}  // namespace dravo::calendar::form
