/*
 * Parses an absolute URL into its parts, or returns nothing when it is malformed, and joins the
 * parts back into text. parse cleans the input, reads the scheme, splits off fragment and query,
 * then takes the authority and the path. The scheme comes first because it decides whether the URL
 * is special, and that selects the separators, the query encode set and the way the host is read.
 * Parts are stored already percent-encoded, so href and origin only concatenate them.
 */
#include "core/base/url.h"

#include <unicode/uidna.h>

#include <memory>
#include <vector>

#include "core/base/ascii.h"
#include "core/base/hex.h"
#include "core/base/unicode.h"

namespace dravo::url {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return hex_value(c) >= 0; }

// The percent-encode sets of the standard, over bytes.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// Returns whether a byte must be escaped. Every byte above 0x7E is in every set, so a non-ASCII
// character becomes one escape per UTF-8 byte. "%" is in none of them, so escapes already in the
// input pass through without being doubled.
bool in_set(unsigned char b, Set set) {
  if (b < 0x20 || b > 0x7E) return true;
  if (set == Set::C0) return false;
  // Not a step in the chain below: it has the backtick, which Query lacks, and lacks "#", which
  // Query has.
  if (set == Set::Fragment) return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
  const bool query = b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
  if (set == Set::Query) return query;
  if (set == Set::SpecialQuery) return query || b == '\'';
  const bool path = query || b == '?' || b == '`' || b == '{' || b == '}';
  if (set == Set::Path) return path;
  // The range from "[" to "]" also takes in the backslash.
  return path || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= ']') || b == '|';
}

void encode_into(std::string& out, std::string_view text, Set set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (in_set(b, set)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += ch;
    }
  }
}
std::string encode(std::string_view text, Set set) {
  std::string out;
  encode_into(out, text, set);
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits after the "%"; otherwise the "%" is copied as it stands.
    // "%41" gives 4*16+1 = 0x41, "A". Decoding is a single pass, so "%2541" gives "%41" and not
    // "A".
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}
// "%" is refused only here: domains are checked after decoding, while an opaque host keeps its
// escapes and may contain it.
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F; }

// An IPv4 number part: decimal, "0x" hexadecimal or "0" octal; none when invalid.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // A bare "0x" leaves no digits and counts as 0. "010" is 8, "08" is invalid, and a lone "0"
  // stays decimal because the octal branch needs two characters.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : part) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    // Capping keeps a long digit string from wrapping round to a small, valid-looking number. The
    // next step, at most 2^40*16+15, still fits in 64 bits.
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;  // beyond any valid address
  }
  return value;
}

// Returns at least one part, so callers may use back(): "" gives one empty part, and "a." gives
// "a" and an empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Decides whether a host has to be an IPv4 address. The all-digits test is separate because
// ipv4_number refuses "08": a host ending in ".08" must count as numeric and then fail in
// parse_ipv4, not pass as a name. One trailing dot is ignored.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

std::string serialise_ipv4(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
         "." + std::to_string(a & 0xFF);
}

std::string serialise_ipv6(const std::array<uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is compressed.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // Starting best_len at 1 leaves a single zero piece uncompressed, and the strict comparison
    // keeps the first of two equal runs. Pieces 1,0,0,2,0,0,3,4 give "[1::2:0:0:3:4]".
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // The piece before the run has already written one colon, so a second completes the "::"; a
      // run at the start has to write both.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    uint16_t v = a[i];
    // Runs at least once, so a zero piece is written as "0".
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// Domain to ASCII with the standard's options: no hyphen or length checks, no STD3 rules,
// non-transitional processing, bidi and joiner checks on.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool plain = true;
  for (char c : domain)
    if (static_cast<unsigned char>(c) >= 0x80) plain = false;
  const std::string lowered = ascii::lower(domain);
  // Plain ASCII needs only lowercasing. A name containing "xn--" goes to ICU even when it is
  // ASCII, because its encoded labels have to be checked.
  if (plain && lowered.find("xn--") == std::string::npos) return lowered;

  UErrorCode status = U_ZERO_ERROR;
  const uint32_t options =
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
  std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(uidna_openUTS46(options, &status), &uidna_close);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t len = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
  // The first buffer is a guess. On overflow ICU returns the full length, and the call is repeated
  // with exactly that much room; status must be cleared first or the second call would do nothing.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<size_t>(len), '\0');
    info = UIDNA_INFO_INITIALIZER;
    len = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                 static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                           UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // ICU reports faults in the name through info.errors and not through status, so both are tested.
  // Masking out the length, hyphen and empty-label bits is what leaves those checks off.
  if (info.errors & ~ignored) return std::nullopt;
  out.resize(static_cast<size_t>(len));
  return out;
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::nullopt;
    return serialise_ipv6(*v6);
  }
  // The host of a non-special scheme is opaque: it is not decoded, lowercased or read as IPv4,
  // only escaped.
  if (!special) {
    for (char c : input)
      if (forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
    return encode(input, Set::C0);
  }
  // The order matters: escapes are decoded, the bytes repaired to UTF-8, the name mapped to ASCII,
  // and only then are forbidden characters looked for. So "%2F" is caught as "/", and "ex%41mple"
  // becomes "example".
  const std::string domain = unicode::from_utf8_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii || ascii->empty()) return std::nullopt;
  for (char c : *ascii)
    if (forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return serialise_ipv4(*v4);
  }
  return ascii;
}

bool single_dot(std::string_view s) { return s == "." || ascii::lower(s) == "%2e"; }
bool double_dot(std::string_view s) {
  // The path encode set leaves "%" alone, so the escaped spellings of a dot reach this test
  // unchanged.
  const std::string l = ascii::lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The path state over `input` (which starts after any leading separator).
std::vector<std::string> parse_path(std::string_view input, bool special) {
  std::vector<std::string> path;
  std::string buffer;
  // Runs one step past the input so that the last segment is flushed too. Empty input therefore
  // yields one empty segment.
  for (size_t i = 0;; ++i) {
    const bool end = i == input.size();
    const char c = end ? '\0' : input[i];
    const bool sep = !end && (c == '/' || (special && c == '\\'));
    if (end || sep) {
      // ".." drops the previous segment, or nothing at the root. When a dot segment comes last, an
      // empty segment is added to keep the trailing slash: "a/.." ends as "/" and "a/." as "/a/",
      // while "a/../b" ends as "/b".
      if (double_dot(buffer)) {
        if (!path.empty()) path.pop_back();
        if (!sep) path.emplace_back();
      } else if (single_dot(buffer)) {
        if (!sep) path.emplace_back();
      } else {
        path.push_back(buffer);
      }
      buffer.clear();
      if (end) break;
    } else {
      encode_into(buffer, std::string_view(&input[i], 1), Set::Path);
    }
  }
  return path;
}

}  // namespace

// Works from a list of what stays, unlike the sets above, so "%" is escaped too unless it is in
// kept: "a%20" with nothing kept becomes "a%2520". Text should go through it once.
std::string percent_encode(std::string_view text, std::string_view kept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        kept.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// This table also defines which schemes are special, so adding one here changes how its slashes,
// host, query and path are parsed.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const { return default_port(scheme).has_value(); }

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path starting with "//" would be read back as an authority. Scheme "a"
    // with path "//b" is written "a:/.//b", and parsing that drops the dot segment and restores
    // "//b".
    out += "/.";
  }
  out += path;
  // A query that is present but empty still writes its "?"; the fragment and its "#" behave the
  // same way.
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  // An empty string means there is no origin to compare, so two empty results do not show that two
  // URLs share one.
  if (!special() || !host) return "";
  std::string out = scheme + "://" + *host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::optional<uint32_t> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  // One trailing dot is allowed. An empty host keeps its single empty part, which ipv4_number then
  // refuses, so numbers is not empty below.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last part fills all the bytes the earlier ones leave: with four parts it must be below
  // 2^8, with one below 2^32. For "1.2" the limit is 2^24 and the value is (1 << 24) + 2, which is
  // 1.0.0.2.
  const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t v = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(v);
}

// piece is the index of the next piece to fill, and compress the index just after the zero piece
// that "::" stands for, or empty when none was seen. Pieces are stored from the left as they are
// read and moved into place at the end.
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> a{};
  int piece = 0;
  std::optional<int> compress;
  size_t p = 0;
  // Reading past the end gives NUL, which lets the code look ahead without a bounds check at each
  // place.
  auto at = [&](size_t i) { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    // The colon after a piece is consumed further down, so one found here is the second of a "::".
    // Only one "::" is allowed, since two would leave the length of each gap open.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    uint32_t value = 0;
    int length = 0;
    while (length < 4 && p < in.size() && is_hex(at(p))) {
      value = value * 16 + static_cast<uint32_t>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.' && p < in.size()) {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal are really the first decimal part of an embedded IPv4
      // address, so go back and read them again.
      p -= static_cast<size_t>(length);
      // The embedded address fills two pieces, so 6 is the last index at which it can start.
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (p < in.size()) {
        std::optional<uint32_t> v4;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return std::nullopt;
        }
        if (p >= in.size() || !is_digit(at(p))) return std::nullopt;
        while (p < in.size() && is_digit(at(p))) {
          const auto n = static_cast<uint32_t>(at(p) - '0');
          if (!v4) v4 = n;
          else if (*v4 == 0) return std::nullopt;
          else v4 = *v4 * 10 + n;
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share one piece, the first as its high byte: 1.2 gives 1*0x100+2 =
        // 0x0102. piece moves on after the second and fourth parts.
        a[piece] = static_cast<uint16_t>(a[piece] * 0x100 + *v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      // Leaves the outer loop, because the pieces are already stored and the assignment below
      // would write over them.
      break;
    } else if (p < in.size() && at(p) == ':') {
      ++p;
      // An address cannot end in a single colon; "1::" passes because another colon follows the
      // first.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    a[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces read after the gap to the end, last one first, and brings zeros into the
    // gap. "::1" arrives with the 1 at index 1, compress 1 and piece 2, so one swap puts it at
    // index 7.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return a;
}

std::optional<Url> parse(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, and tabs and newlines anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string cleaned;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  const std::string text = unicode::from_utf8_lossy(cleaned);
  // rest, body and authority are views into text, so it has to stay alive and unchanged until the
  // end; the Url gets strings of its own.
  std::string_view in(text);

  // There is no base URL to resolve against, so input without a scheme is refused.
  if (in.empty() || !is_alpha(in[0])) return std::nullopt;
  size_t colon = 1;
  while (colon < in.size() &&
         (is_alpha(in[colon]) || is_digit(in[colon]) || in[colon] == '+' || in[colon] == '-' || in[colon] == '.'))
    ++colon;
  if (colon >= in.size() || in[colon] != ':') return std::nullopt;
  Url url;
  // Lowercased before use, since default_port compares exact lower-case names.
  url.scheme = ascii::lower(in.substr(0, colon));
  if (url.scheme == "file") return std::nullopt;  // not needed here
  const bool special = url.special();
  std::string_view rest = in.substr(colon + 1);

  // Query and fragment split off first: neither can hold the other's start.
  std::string_view before_fragment = rest;
  // "#" is searched for first, so a "?" after it belongs to the fragment: "a:b#c?d" has fragment
  // "c?d" and no query.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = encode(rest.substr(hash + 1), Set::Fragment);
    before_fragment = rest.substr(0, hash);
  }
  std::string_view body = before_fragment;
  if (size_t q = before_fragment.find('?'); q != std::string_view::npos) {
    url.query = encode(before_fragment.substr(q + 1), special ? Set::SpecialQuery : Set::Query);
    body = before_fragment.substr(0, q);
  }

  auto is_sep = [&](char c) { return c == '/' || (special && c == '\\'); };
  bool has_authority = false;
  if (special) {
    while (!body.empty() && is_sep(body.front())) body.remove_prefix(1);
    has_authority = true;
  } else if (body.size() >= 2 && body[0] == '/' && body[1] == '/') {
    body.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    size_t end = 0;
    while (end < body.size() && !is_sep(body[end])) ++end;
    std::string_view authority = body.substr(0, end);
    body.remove_prefix(end);
    // The last "@" ends the credentials, and earlier ones are escaped into them: "u@v@h" has
    // username "u%40v" and host "h". The first colon splits name from password, so later colons
    // stay in the password.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view creds = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      if (authority.empty()) return std::nullopt;
      size_t split = creds.find(':');
      url.username = encode(creds.substr(0, split), Set::Userinfo);
      if (split != std::string_view::npos) url.password = encode(creds.substr(split + 1), Set::Userinfo);
    }
    // host [":" port], a colon inside brackets belonging to the host
    size_t port_colon = std::string_view::npos;
    bool brackets = false;
    for (size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') brackets = true;
      else if (authority[i] == ']') brackets = false;
      else if (authority[i] == ':' && !brackets) {
        port_colon = i;
        break;
      }
    }
    std::string_view host_text = authority.substr(0, port_colon);
    if (port_colon != std::string_view::npos) {
      // A port needs a host, even for schemes that allow an empty one. A colon with nothing after
      // it is accepted as no port.
      if (host_text.empty()) return std::nullopt;
      std::string_view port_text = authority.substr(port_colon + 1);
      if (!port_text.empty()) {
        uint32_t port = 0;
        for (char c : port_text) {
          if (!is_digit(c)) return std::nullopt;
          port = port * 10 + static_cast<uint32_t>(c - '0');
          // Checked at each digit, so the value cannot overflow however long the text is.
          if (port > 65535) return std::nullopt;
        }
        if (default_port(url.scheme) != port) url.port = static_cast<uint16_t>(port);
      }
    }
    if (host_text.empty()) {
      if (special) return std::nullopt;
      // Empty but present: href still writes "//", which it would not do for a missing host.
      url.host = "";
    } else {
      auto host = parse_host(host_text, special);
      if (!host) return std::nullopt;
      url.host = std::move(*host);
    }
  }

  if (!special && !has_authority && (body.empty() || body.front() != '/')) {
    // Kept as one string: dot segments are not resolved, and spaces inside it are not escaped.
    url.path = encode(body, Set::C0);  // an opaque path
    return url;
  }
  std::vector<std::string> segments;
  // The leading separator is removed because each segment gets its "/" back below. A special URL
  // with nothing after the authority still goes through parse_path, whose one empty segment makes
  // the path "/"; for other schemes the path stays empty.
  if (!body.empty() && is_sep(body.front())) segments = parse_path(body.substr(1), special);
  else if (special) segments = parse_path(body, special);
  for (const std::string& s : segments) url.path += "/" + s;
  return url;
}

}  // namespace dravo::url
