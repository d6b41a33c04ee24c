/*
 * Turns shortcut texts into chords and back into one canonical text. Parsing splits at "+", tries
 * each part against the modifier table and then against the key table, and gathers the flags and
 * one key row in a Chord. The validator runs that parser, then judges the table's own spelling of
 * the key, so its checks can compare letter case exactly. The functions share only constant
 * tables, so they need no set order of calls.
 */
#include "core/hotkey/x11/chord.h"

#include <fmt/format.h>

#include <array>

#include "core/base/ascii.h"
#include "core/hotkey/x11/keys.h"

namespace dravo::hotkey {
namespace {

struct ModName {
  std::string_view name;
  uint32_t flag;
};
// Canonical order first (shift, control, alt, super); the aliases follow.
constexpr std::array kModNames = std::to_array<ModName>({
    {"shift", kModShift},
    {"control", kModControl},
    {"alt", kModAlt},
    {"super", kModSuper},
    {"ctrl", kModControl},
    {"option", kModAlt},
    {"cmd", kModSuper},
    {"command", kModSuper},
    {"meta", kModSuper},
    {"cmdorctrl", kModControl},
    {"commandorcontrol", kModControl},
});

using ascii::lower;
using ascii::trim;

// Tries the token as a full code first, then as a shorthand: "7" becomes "Digit7", and "esc" and
// "return" in any letter case become Escape and Enter. Gives nullopt when no row matches.
std::optional<uint8_t> key_index(std::string_view token) {
  if (auto i = keys::index_of_code(token)) return i;
  if (token.size() == 1 && std::isalpha(static_cast<unsigned char>(token[0])))
    return keys::index_of_code(fmt::format("Key{}", token));
  if (token.size() == 1 && std::isdigit(static_cast<unsigned char>(token[0])))
    return keys::index_of_code(fmt::format("Digit{}", token));
  if (lower(token) == "esc") return keys::index_of_code("Escape");
  if (lower(token) == "return") return keys::index_of_code("Enter");
  return std::nullopt;
}

// F1 to F12.
bool is_low_function_key(std::string_view code) {
  // The length bound leaves one or two characters after the F, so n cannot overflow: "F12" gives
  // 1, then 12, while "F13" and "F0" fall outside the range.
  if (code.size() < 2 || code.size() > 3 || code[0] != 'F') return false;
  int n = 0;
  for (char c : code.substr(1)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 12;
}

}  // namespace

bool is_dictate_key(std::string_view code) {
  if (code.size() == 4 && code.substr(0, 3) == "Key") return true;
  if (code.size() == 6 && code.substr(0, 5) == "Digit") return true;
  if (code == "Space" || code == "Enter" || code == "Tab") return true;
  return is_low_function_key(code);
}

std::string_view Chord::code() const { return keys::row(key).code; }

std::string Chord::display() const {
  std::string out;
  // Only the first four rows: the aliases repeat their flags, so going further would print one
  // modifier under several names.
  for (size_t i = 0; i < 4; ++i)
    if (modifiers & kModNames[i].flag) out += fmt::format("{}+", kModNames[i].name);
  out += code();
  return out;
}

Result<Chord, std::string> parse_shortcut(std::string_view text) {
  if (trim(text).empty()) return Err(std::string("the shortcut is empty"));
  Chord chord;
  std::optional<std::string_view> key_token;
  size_t start = 0;
  for (;;) {
    size_t plus = text.find('+', start);
    // With no further "+", npos as the count takes the rest of the text. In "super++KeyA" the
    // second search starts at 6 and finds 6, so the part is empty; a trailing "+" ends the same
    // way.
    std::string_view token = trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (token.empty()) return Err(fmt::format("empty part in \"{}\"", text));
    const ModName* mod = nullptr;
    for (const auto& m : kModNames)
      if (m.name == lower(token)) mod = &m;
    if (mod) {
      // Repeats merge: "ctrl+control+KeyA" sets one flag and is no error.
      chord.modifiers |= mod->flag;
    } else if (key_token) {
      return Err(fmt::format("more than one key (\"{}\" and \"{}\")", *key_token, token));
    } else if (auto index = key_index(token)) {
      key_token = token;
      chord.key = *index;
    } else {
      return Err(fmt::format("unknown key \"{}\"", token));
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!key_token) return Err(fmt::format("no key in \"{}\"", text));
  return chord;
}

Result<Chord, std::string> parse_and_validate_dictate_shortcut(std::string_view text) {
  auto chord = parse_shortcut(text);
  if (!chord) return Err(fmt::format("could not parse shortcut \"{}\": {}", text, chord.error()));
  std::string_view code = chord->code();
  // Comes before the set check, which would refuse Escape too, but with the general message.
  if (code == "Escape")
    return Err(std::string("Escape is reserved for the Cancel gesture and cannot be used as the dictate key"));
  if (!is_dictate_key(code))
    return Err(
        fmt::format("{} is not a supported dictate key (letters, digits, F1-F12, space/enter/tab only -- the "
                    "same bounded set Windows hold mode's tier-1 hook supports, decision #12)",
                    code));
  // A grab of a plain key (or Shift plus one) would take that key from every
  // application; only the function keys may stand alone.
  if (!is_low_function_key(code) && (chord->modifiers & (kModControl | kModAlt | kModSuper)) == 0)
    return Err(std::string("Add Ctrl, Alt or Super to this key."));
  return chord;
}

// The dereference relies on the key table having an Escape row.
Chord escape_chord() { return Chord{0, *keys::index_of_code("Escape")}; }

}  // namespace dravo::hotkey
