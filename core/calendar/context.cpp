/*
 * Turns titles, descriptions and attendee lists into short plain text, without shared state. Most
 * helpers work on UTF-32, so the public functions decode first and encode last, and limits count
 * characters, not bytes; tag removal and character references are handled on the UTF-8 bytes
 * before that. A description goes through plain_text, then loses joining details line by line,
 * then addresses, and is cut to length last. The attendee line is built from people_names, which
 * asks display_name for each person.
 */
#include "core/calendar/context.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "core/base/ascii.h"
#include "core/base/unicode.h"

namespace dravo::calendar::context {

namespace {

using U32 = std::u32string;

// Yields one element per scalar value, so an index into the result is a character position;
// find_email relies on this to map positions back to bytes.
U32 decode(std::string_view s) {
  U32 out;
  out.reserve(s.size());
  for (auto c : unicode::scalars(s)) out.push_back(c.value);
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) unicode::append_utf8(out, c);
  return out;
}

bool white(char32_t c) { return unicode::is_white_space(c); }
// The line feed is left out so that skipping blanks around a removed address can't join two lines.
bool blank(char32_t c) { return c != U'\n' && white(c); }
bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
bool in_set(char32_t c, std::u32string_view set) { return set.find(c) != U32::npos; }

// The words of a text (runs of non-white-space) joined by single spaces.
U32 squeeze(std::u32string_view s) {
  U32 out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && white(s[i])) ++i;
    if (i == s.size()) break;
    if (!out.empty()) out.push_back(U' ');
    while (i < s.size() && !white(s[i])) out.push_back(s[i++]);
  }
  return out;
}

std::u32string_view trim(std::u32string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && white(s[b])) ++b;
  while (e > b && white(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Lines split at line feeds, a carriage return before each dropped.
std::vector<std::u32string_view> lines_of(std::u32string_view s) {
  // There is at least one line, even for empty text, and "a\n" gives "a" and "". The views point
  // into `s`, which must outlive them.
  std::vector<std::u32string_view> out;
  size_t b = 0;
  while (true) {
    size_t nl = s.find(U'\n', b);
    auto line = s.substr(b, nl == U32::npos ? U32::npos : nl - b);
    // A carriage return at the very end of the text, with no line feed after it, stays.
    if (nl != U32::npos && !line.empty() && line.back() == U'\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == U32::npos) break;
    b = nl + 1;
  }
  return out;
}

size_t word_count(std::u32string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if (!white(s[i]) && (i == 0 || white(s[i - 1]))) ++n;
  return n;
}

bool alnum(char32_t c) { return unicode::is_alphanumeric(c); }

// The end of a valid domain starting at `from`, or none.
std::optional<size_t> domain_end(std::u32string_view t, size_t from) {
  // Takes the longest run of domain characters, then gives back trailing "-" and ".", so a full
  // stop after an address stays in the sentence: "example.com-." ends after "com".
  size_t e = from;
  while (e < t.size() && (alnum(t[e]) || t[e] == U'-' || t[e] == U'.')) ++e;
  while (e > from && (t[e - 1] == U'-' || t[e - 1] == U'.')) --e;
  auto d = t.substr(from, e - from);
  size_t dot = d.rfind(U'.');
  if (dot == U32::npos) return std::nullopt;
  auto tld = d.substr(dot + 1);
  // The part after the last dot needs two or more letters, of any script: "b.c" and "b.c0m" are
  // refused.
  if (tld.size() < 2) return std::nullopt;
  for (char32_t c : tld)
    if (!unicode::is_alphabetic(c)) return std::nullopt;
  return e;
}

// Finds an "@" and grows the address both ways from it. The result is a half-open range of
// character positions, and the local part never reaches back before `start`.
std::optional<std::pair<size_t, size_t>> find_in(std::u32string_view t, size_t start) {
  size_t search = start;
  while (true) {
    size_t at = t.find(U'@', search);
    if (at == U32::npos) return std::nullopt;
    size_t b = at;
    while (b > start && (alnum(t[b - 1]) || in_set(t[b - 1], U"._%+'-"))) --b;
    auto end = domain_end(t, at + 1);
    if (b == at || !end) {
      // Only the search point moves on; `start` stays the limit for the local part of later
      // candidates.
      search = at + 1;
      continue;
    }
    size_t e = *end;
    while (e < t.size() && t[e] == U'@') {
      auto more = domain_end(t, e + 1);
      if (!more) break;
      e = *more;
    }
    return std::pair{b, e};
  }
}

bool ends_with_mailto(std::u32string_view s) {
  constexpr std::u32string_view kMailto = U"mailto:";
  if (s.size() < kMailto.size()) return false;
  auto tail = s.substr(s.size() - kMailto.size());
  for (size_t i = 0; i < kMailto.size(); ++i)
    if (ascii_lower(tail[i]) != kMailto[i]) return false;
  return true;
}

// Squeezes each line on its own, which keeps empty lines inside the text; the trim removes them at
// both ends.
U32 normalize_lines(std::u32string_view s) {
  U32 out;
  bool first = true;
  for (auto line : lines_of(s)) {
    if (!first) out.push_back(U'\n');
    first = false;
    out += squeeze(line);
  }
  return U32(trim(out));
}

// Copies the text between addresses to `out` and repairs the seam at each removal: the "mailto:"
// before it, brackets around it and the spacing. `pos` moves past everything consumed, so each
// round makes progress.
U32 strip_in(std::u32string_view t) {
  U32 out;
  size_t pos = 0;
  while (true) {
    auto found = find_in(t, pos);
    if (!found) {
      out += t.substr(pos);
      break;
    }
    auto before = t.substr(pos, found->first - pos);
    // 7 is the length of "mailto:".
    if (ends_with_mailto(before)) before.remove_suffix(7);
    out += before;
    size_t cur = found->second;
    auto skip_blanks = [&] {
      while (cur < t.size() && blank(t[cur])) ++cur;
    };
    while (true) {
      skip_blanks();
      // Looks past blanks without removing them, since they must stay if no pair matches.
      size_t last = out.size();
      while (last > 0 && blank(out[last - 1])) --last;
      if (last == 0 || cur >= t.size()) break;
      char32_t open = out[last - 1], close = t[cur];
      if ((open == U'[' && close == U']') || (open == U'<' && close == U'>') || (open == U'(' && close == U')')) {
        // Drops the opening bracket together with the blanks after it.
        out.resize(last - 1);
        ++cur;
      } else {
        break;
      }
    }
    skip_blanks();
    if (cur < t.size() && (t[cur] == U',' || t[cur] == U'.')) {
      while (!out.empty() && blank(out.back())) out.pop_back();
    } else {
      // Keeps the words on either side apart; normalize_lines reduces surplus spaces to one.
      out.push_back(U' ');
    }
    pos = cur;
  }
  return normalize_lines(out);
}

U32 limit_in(std::u32string_view text) {
  auto t = trim(text);
  // Text within both limits keeps its inner spacing and line feeds; only the ends are trimmed.
  if (word_count(t) <= kMaxWords && t.size() <= kMaxChars) return U32(t);
  size_t words = 0, keep = 0;
  for (size_t i = 0; i < t.size();) {
    while (i < t.size() && white(t[i])) ++i;
    if (i == t.size()) break;
    size_t e = i;
    while (e < t.size() && !white(t[e])) ++e;
    // One character is reserved for the ellipsis, so the last word kept may end at 999 at most and
    // the result never exceeds 1000.
    if (words + 1 > kMaxWords || e > kMaxChars - 1) break;
    ++words;
    keep = e;
    i = e;
  }
  // A first word that is too long gives an empty result, not a word cut in half or a lone
  // ellipsis.
  if (words == 0) return {};
  U32 out(t.substr(0, keep));
  out.push_back(U'\u2026');
  return out;
}

// Pass 1 of plain_text: tags out, line feeds after block tags.
std::string drop_tags(std::string_view s) {
  static constexpr std::array<std::string_view, 16> kBlock = {
      "p", "br", "li", "ul", "ol", "tr", "h1", "h2", "h3", "h4", "h5", "h6", "hr", "div", "table", "blockquote"};
  // Lowers only the text, so `needle` must already be in lower case.
  auto find_ci = [&](std::string_view needle, size_t from) -> size_t {
    for (size_t i = from; i + needle.size() <= s.size(); ++i) {
      bool same = true;
      for (size_t k = 0; k < needle.size() && same; ++k)
        same = ascii_lower(static_cast<unsigned char>(s[i + k])) == static_cast<unsigned char>(needle[k]);
      if (same) return i;
    }
    return std::string_view::npos;
  };
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, lt - i));
    if (s.substr(lt).starts_with("<!--")) {
      size_t end = s.find("-->", lt + 4);
      // A comment that is never closed swallows the rest of the text.
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    unsigned char next = lt + 1 < s.size() ? s[lt + 1] : 0;
    size_t gt = s.find('>', lt + 1);
    // "<" opens a tag only before a letter, "/" or "!" and with a ">" somewhere later. Otherwise
    // it is copied as text, which keeps "a < b" whole.
    if (!(ascii_letter(next) || next == '/' || next == '!') || gt == std::string_view::npos) {
      out.push_back('<');
      i = lt + 1;
      continue;
    }
    // Skipping the slashes gives opening and closing tags the same name, so "</p>" ends a line
    // just as "<p>" does. Surplus line feeds do no harm because plain_text drops empty lines.
    size_t n = lt + 1;
    while (n < gt && s[n] == '/') ++n;
    std::string name;
    while (n < gt && (ascii_letter(static_cast<unsigned char>(s[n])) || ascii_digit(static_cast<unsigned char>(s[n]))))
      name.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(s[n++]))));
    i = gt + 1;
    if (std::find(kBlock.begin(), kBlock.end(), name) != kBlock.end()) {
      out.push_back('\n');
    } else if (next != '/' && (name == "style" || name == "script")) {
      // The content of these elements is not prose, so it is skipped up to the end of the closing
      // tag. Without a closing tag the rest is dropped. A stray "</script>" doesn't get here and
      // is merely removed.
      size_t close = find_ci(name == "style" ? "</style" : "</script", i);
      size_t end = close == std::string_view::npos ? close : s.find('>', close);
      if (end == std::string_view::npos) return out;
      i = end + 1;
    }
  }
  return out;
}

// Reads "#233", "#xE9" and "#+233" alike as U+00E9; a single plus sign is accepted before the
// digits.
std::optional<char32_t> numeric_reference(std::string_view name) {
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  int base = 10;
  size_t p = 1;
  if (name[p] == 'x' || name[p] == 'X') {
    base = 16;
    ++p;
  }
  if (p < name.size() && name[p] == '+') ++p;
  if (p == name.size()) return std::nullopt;
  uint64_t v = 0;
  for (; p < name.size(); ++p) {
    char c = name[p];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * base + d;
    // Checked after each digit, so `v` can't overflow however many digits follow.
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  // Surrogates and values above U+10FFFF are not characters; the caller then leaves the reference
  // as written.
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(v);
}

// Pass 2 of plain_text: character references.
std::string decode_references(std::string_view s) {
  // Makes a single pass and never rereads its output, so "&amp;lt;" becomes "&lt;" and stays that
  // way.
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, amp - i));
    // Set before the checks: on failure just the "&" is copied and scanning resumes right after
    // it, so an unknown reference comes out unchanged.
    i = amp + 1;
    size_t semi = s.find(';', amp + 1);
    // Names of 1 to 10 bytes are considered, which keeps a lone "&" from pairing with a semicolon
    // far away.
    if (semi == std::string_view::npos || semi - amp - 1 < 1 || semi - amp - 1 > 10) {
      out.push_back('&');
      continue;
    }
    auto name = s.substr(amp + 1, semi - amp - 1);
    std::optional<char32_t> c;
    // Names are matched by exact case, so "&AMP;" is left alone.
    if (name == "lt") c = U'<';
    else if (name == "gt") c = U'>';
    else if (name == "amp") c = U'&';
    else if (name == "quot") c = U'"';
    else if (name == "apos") c = U'\'';
    else if (name == "nbsp") c = U' ';
    else c = numeric_reference(name);
    if (!c) {
      out.push_back('&');
      continue;
    }
    unicode::append_utf8(out, *c);
    i = semi + 1;
  }
  return out;
}

bool is_link_word(std::u32string_view w) {
  constexpr std::u32string_view kWrap = U"<>()[]{}\"',.;:";
  while (!w.empty() && in_set(w.front(), kWrap)) w.remove_prefix(1);
  while (!w.empty() && in_set(w.back(), kWrap)) w.remove_suffix(1);
  U32 l(w);
  for (auto& c : l) c = ascii_lower(c);
  if (l.find(U"://") != U32::npos || l.starts_with(U"www.") || l.starts_with(U"mailto:")) return true;
  size_t slash = l.find(U'/');
  if (slash == U32::npos) return false;
  size_t dot = std::u32string_view(l).substr(0, slash).rfind(U'.');
  if (dot == U32::npos || dot == 0 || slash - dot - 1 < 2) return false;
  for (size_t k = dot + 1; k < slash; ++k)
    if (!ascii_letter(l[k])) return false;
  return true;
}

// Five or more characters from the set, at least one of them "-" or "_": "------" is a separator,
// "~~~~~" is not.
bool is_separator(std::u32string_view line) {
  auto t = trim(line);
  if (t.size() < 5) return false;
  bool dash = false;
  for (char32_t c : t) {
    if (!in_set(c, U"_-~:")) return false;
    dash |= c == U'-' || c == U'_';
  }
  return dash;
}

// Expects text already in lower case and matches anywhere in it. "password:" and "pin:" need their
// colon, so a sentence that merely mentions a password is kept.
bool is_dial_in(std::string_view lower) {
  static constexpr std::string_view kWords[] = {"meeting id", "meeting-id",    "conference id", "passcode",
                                                "password:",  "pin:",          "dial-in",       "dial in",
                                                "dial by",    "one tap mobile"};
  for (auto w : kWords)
    if (lower.find(w) != std::string_view::npos) return true;
  return false;
}

// Needs a plus sign directly before a digit and seven digits in the whole line. "Room +1 only" has
// too few digits and "Code 1234567" has no plus sign.
bool is_phone_line(std::u32string_view line) {
  bool plus = false;
  for (size_t i = 0; i + 1 < line.size() && !plus; ++i) plus = line[i] == U'+' && ascii_digit(line[i + 1]);
  return plus && std::count_if(line.begin(), line.end(), ascii_digit) >= 7;
}

std::vector<std::u32string_view> words_of(std::u32string_view s) {
  std::vector<std::u32string_view> out;
  for (size_t i = 0; i < s.size();) {
    while (i < s.size() && white(s[i])) ++i;
    size_t b = i;
    while (i < s.size() && !white(s[i])) ++i;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

// Upper-casing may lengthen the first letter: "ßtrauss" becomes "SStrauss".
std::string capitalised(std::u32string_view piece) {
  return unicode::to_upper(encode(piece.substr(0, 1))) + unicode::to_lower(encode(piece.substr(1)));
}

}  // namespace

std::optional<std::pair<size_t, size_t>> find_email(std::string_view text, size_t start) {
  // Character positions from byte positions and back.
  std::vector<size_t> offsets;
  for (auto c : unicode::scalars(text)) offsets.push_back(c.offset);
  // The extra entry lets an address that ends with the text map to a byte position.
  offsets.push_back(text.size());
  // A `start` inside a multi-byte character moves up to the next one; a `start` beyond the text
  // finds nothing.
  size_t first = std::lower_bound(offsets.begin(), offsets.end(), start) - offsets.begin();
  auto found = find_in(decode(text), first);
  if (!found) return std::nullopt;
  return std::pair{offsets[found->first], offsets[found->second]};
}

std::string strip_emails(std::string_view text) { return encode(strip_in(decode(text))); }

std::string limit_length(std::string_view text) { return encode(limit_in(decode(text))); }

std::string plain_text(std::string_view text) {
  // Tags must go before references are decoded, or an escaped "&lt;b&gt;" would turn into a tag
  // and vanish.
  U32 t = decode(decode_references(drop_tags(text)));
  U32 out;
  for (auto line : lines_of(t)) {
    U32 s = squeeze(line);
    if (s.empty()) continue;
    if (!out.empty()) out.push_back(U'\n');
    out += s;
  }
  return encode(out);
}

std::string invite_description(std::string_view description) {
  // Held in a variable because the lines below are views into it.
  U32 plain = decode(plain_text(description));
  U32 kept;
  for (auto line : lines_of(plain)) {
    // A separator or a joining headline ends the description, and all that follows is dropped.
    // Dial-in and phone lines further down lose only themselves.
    if (is_separator(line)) break;
    std::string lower = unicode::to_lower(encode(line));
    if (lower.starts_with("join zoom meeting") || lower.starts_with("microsoft teams meeting") ||
        lower.starts_with("join with google meet"))
      break;
    if (is_dial_in(lower) || is_phone_line(line)) continue;
    U32 joined;
    for (auto w : words_of(line)) {
      if (is_link_word(w)) continue;
      if (!joined.empty()) joined.push_back(U' ');
      joined += w;
    }
    U32 clean = strip_in(joined);
    // A line left with nothing but links or addresses leaves no empty line behind.
    if (clean.empty()) continue;
    if (!kept.empty()) kept.push_back(U'\n');
    kept += clean;
  }
  return encode(limit_in(kept));
}

std::string invite_text(std::optional<std::string_view> title, std::string_view attendee_line) {
  U32 out;
  if (title) {
    // strip_in keeps line feeds, so squeeze is needed to put a title of several lines on one.
    U32 t = squeeze(strip_in(decode(*title)));
    // A title made up of just an address yields no "Title:" line.
    if (!t.empty()) out = U"Title: " + t;
  }
  U32 line(trim(decode(attendee_line)));
  if (!line.empty()) {
    if (!out.empty()) out.push_back(U'\n');
    out += line;
  }
  return encode(limit_in(out));
}

std::optional<std::string> display_name(std::optional<std::string_view> name, std::optional<std::string_view> email) {
  U32 trimmed(trim(decode(name.value_or(""))));
  auto whole = find_in(trimmed, 0);
  bool name_is_address = whole && whole->first == 0 && whole->second == trimmed.size();
  if (!name_is_address) {
    U32 s = squeeze(strip_in(trimmed));
    if (!s.empty()) return encode(s);
    if (!email) return std::nullopt;
  }
  U32 address = email ? decode(*email) : trimmed;
  size_t at = address.find(U'@');
  if (at == U32::npos) return std::nullopt;
  std::u32string_view local = std::u32string_view(address).substr(0, at);
  std::vector<std::u32string_view> pieces;
  size_t b = 0;
  // Runs one step past the end so that the last piece is stored as well.
  for (size_t i = 0; i <= local.size(); ++i) {
    if (i == local.size() || in_set(local[i], U"._-")) {
      pieces.push_back(local.substr(b, i - b));
      b = i + 1;
    }
  }
  // Only two or three purely alphabetic pieces are taken for a name. "ann" alone, "ann.l2e" and
  // "ann..lee" give none.
  if (pieces.size() < 2 || pieces.size() > 3) return std::nullopt;
  for (auto p : pieces) {
    if (p.empty()) return std::nullopt;
    for (char32_t c : p)
      if (!ascii_letter(c) && !unicode::is_alphabetic(c)) return std::nullopt;
  }
  std::string out;
  for (auto p : pieces) {
    if (!out.empty()) out.push_back(' ');
    out += capitalised(p);
  }
  return out;
}

std::vector<std::string> people_names(std::span<const Attendee> attendees) {
  std::vector<std::string> names;
  // Views into the attendees' own strings, valid while the span is unchanged.
  std::vector<std::string_view> seen;
  for (const auto& a : attendees) {
    if (a.is_self || a.is_resource) continue;
    if (a.email) {
      if (std::find(seen.begin(), seen.end(), *a.email) != seen.end()) continue;
      // Recorded before a name is sought, so the first entry with an address decides, whether or
      // not it yields a name.
      seen.push_back(*a.email);
    }
    auto n = display_name(a.name ? std::optional<std::string_view>(*a.name) : std::nullopt,
                          a.email ? std::optional<std::string_view>(*a.email) : std::nullopt);
    if (!n) continue;
    // Catches the same person listed without an address or under a second one, whatever the case:
    // "ANN" after "Ann" is dropped.
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& m) { return ascii::equal_ignoring_case(m, *n); }))
      names.push_back(std::move(*n));
  }
  return names;
}

std::string invite_names(std::span<const Attendee> attendees) {
  auto names = people_names(attendees);
  if (names.empty()) return {};
  std::string line = "Attendees: ";
  size_t added = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i == kMaxNamed) break;
    std::string candidate = line + (i == 0 ? "" : ", ") + names[i];
    // Measures the line with the longest ending it could get. The count finally printed is smaller
    // than names.size(), so the result can't exceed what was tested here.
    U32 probe = decode(fmt::format("{} and {} more", candidate, names.size()));
    auto t = trim(probe);
    if (word_count(t) > kNamesMaxWords || t.size() > kNamesMaxChars) break;
    line = std::move(candidate);
    ++added;
  }
  // If even the first name doesn't fit, the line is left out altogether instead of showing a bare
  // label.
  if (added == 0) return {};
  if (added == names.size()) return line;
  return fmt::format("{} and {} more", line, names.size() - added);
}

}  // namespace dravo::calendar::context
