/*
 * Holds the built-in release notes and turns them into the reply for the What's new sheet.
 * check_notes() works in two stages: the JSON readers settle keys and types, then the length,
 * count and version rules run on the finished notes, and the first failure is returned as text.
 * bundled() puts the built-in text through that same check. current_notes() then combines the
 * notes with the running version and the last version seen, and current_notes_reply() writes the
 * result as JSON.
 */
#include "app/update/bundled_notes.h"

#include <fmt/format.h>
#include <glib.h>

#include <iterator>
#include <vector>

#include "app/state/notes_seen.h"
#include "core/update/version.h"
#include "notice/notifier.h"

namespace dravo::app::updater {
namespace {

// Must pass check_notes(), or bundled() returns none and the sheet has no notes. Edits are tight:
// the headline is exactly at its limit of 48 characters. Keys under "fixes" must keep the major
// and minor number of "version", here 2.10.
constexpr std::string_view kBundled = R"({
  "version": "2.10.0",
  "headline": "Cleanup sized to your computer, clearer speakers",
  "features": [
    {"icon": "sparkle", "title": "Cleanup that fits your computer",
     "body": "Dravo picks the cleanup model your computer can run quickly, and tells you why.",
     "pane": "settings_models"},
    {"icon": "notes", "title": "Fix who said it",
     "body": "Move words to the right speaker in a past meeting, and the notes follow.",
     "pane": "meetings_past"},
    {"icon": "mic", "title": "Fewer Unknown speakers",
     "body": "Voices you have named are recognised in more of your meetings.", "pane": "meetings_past"},
    {"icon": "check", "title": "Check pasting",
     "body": "Dravo checks that your words arrived and offers to paste them again.", "pane": "home"}
  ],
  "also": "Speaker names need no download, and How to use is under Settings › About.",
  "fixes": {
    "2.10.4": [
      "Transcripts with accents or emoji no longer crash a meeting while it is saved.",
      "A line no longer starts with the end of the previous speaker's word.",
      "The microphone test no longer reads as silent after a pause."
    ]
  }
})";

std::string quote_text(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// 1..limit Unicode scalar values and not blank.
Status<std::string> text_rule(std::string_view word, size_t limit, const std::string& text) {
  // Counts code points, not bytes, so "é" takes one place of the limit although it is two bytes
  // long. GLib expects valid UTF-8 here.
  const glong count = g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size()));
  bool blank = true;
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p))
    if (!g_unichar_isspace(g_utf8_get_char(p))) blank = false;
  // One character that is not a space clears `blank`, so "   " is refused although its count of 3
  // is within the limit.
  if (count < 1 || static_cast<size_t>(count) > limit || blank)
    return Err(fmt::format("{} must be 1-{} characters, not {}: {}", word, limit, count, quote_text(text)));
  return {};
}

// The words an icon or a pane may be: the feature icons and the main window's pages, in
// their code order. Either is the bare word or a one-key object of it with a null value;
// any other word is refused with the word and every accepted one.
std::vector<json::Word<uint8_t>> icon_words() {
  std::vector<json::Word<uint8_t>> words;
  // The code equals the word's position in the list, and decode_name() depends on that when it
  // uses the code as an index.
  for (uint8_t i = 0; i < std::size(kFeatureIcons); ++i) words.push_back({kFeatureIcons[i], i});
  return words;
}
std::vector<json::Word<uint8_t>> page_words() {
  std::vector<json::Word<uint8_t>> words;
  // Page codes run from 0 without gaps; the first code without a name ends the list.
  for (uint8_t code = 0; auto page = notice::page_name(code); ++code) words.push_back({*page, code});
  return words;
}

json::Result<std::string> decode_name(const json::Value& v, const std::vector<json::Word<uint8_t>>& words) {
  auto code = json::decode_unit_enum<uint8_t>(v, words);
  if (!code) return Err(code.error());
  // Returns the plain word for both accepted forms, so later code does not need to know which one
  // was written.
  return std::string(words[*code].word);
}

json::Result<ReleaseNoteFeature> decode_feature(const json::Value& v) {
  json::ObjectReader r(v, "ReleaseNoteFeature", 4);
  r.deny_unknown_fields();
  ReleaseNoteFeature f;
  // Built on the first call and kept. Being static, the lists can be used by the lambdas below
  // without a capture.
  static const auto icons = icon_words();
  static const auto pages = page_words();
  r.field("icon", json::ObjectReader::Presence::Required, f.icon,
          [](const json::Value& x) { return decode_name(x, icons); });
  r.required("title", f.title);
  r.required("body", f.body);
  std::optional<std::string> pane;
  r.field("pane", json::ObjectReader::Presence::Optional, pane,
          [](const json::Value& x) -> json::Result<std::optional<std::string>> {
            // A null pane means the same as a missing one: the feature opens no page.
            if (x.is_null()) return std::optional<std::string>();
            auto n = decode_name(x, pages);
            if (!n) return Err(n.error());
            return std::optional<std::string>(*n);
          });
  f.pane = pane;
  return r.finish(std::move(f));
}

// Checks just the shape. Whether a key fits the notes' version is left to check_notes(), which
// knows that version.
json::Result<std::map<std::string, std::vector<std::string>>> decode_fixes(const json::Value& v) {
  const json::Object* o = v.as_object();
  if (!o) return Err(json::invalid_type(v, "a map"));
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& m : *o) {
    auto lines = json::Codec<std::vector<std::string>>::decode(m.value);
    if (!lines) return Err(lines.error());
    out[m.key] = std::move(*lines);  // a repeated key keeps its last value
  }
  return out;
}

json::Result<std::vector<ReleaseNoteFeature>> decode_features(const json::Value& v) {
  const json::Array* items = v.as_array();
  if (!items) return Err(json::invalid_type(v, "a sequence"));
  std::vector<ReleaseNoteFeature> out;
  for (const auto& item : *items) {
    auto f = decode_feature(item);
    // One bad feature refuses the whole list, unlike an unknown icon in the lenient reader, which
    // is replaced.
    if (!f) return Err(f.error());
    out.push_back(std::move(*f));
  }
  return out;
}

}  // namespace

Result<ReleaseNotes, std::string> check_notes(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return Err(parsed.error().to_string());
  json::ObjectReader r(*parsed, "ReleaseNotes", 5);
  r.deny_unknown_fields();
  ReleaseNotes n;
  r.required("version", n.version);
  r.required("headline", n.headline);
  r.field("features", json::ObjectReader::Presence::Required, n.features, &decode_features);
  r.optional("also", n.also);
  r.field("fixes", json::ObjectReader::Presence::Defaulted, n.fixes, &decode_fixes);
  // The field calls above return nothing that is looked at; a wrong, missing or unknown field
  // comes out here, so no rule below sees half-read notes.
  auto read = r.finish(std::move(n));
  if (!read) return Err(read.error().to_string());
  ReleaseNotes notes = std::move(*read);
  // Kept for the fixes keys further down, which are compared with its major and minor numbers.
  auto xyz = parse_xyz(notes.version);
  if (!xyz) return Err(fmt::format("version {} is not X.Y.Z", quote_text(notes.version)));
  if (auto ok = text_rule("headline", 48, notes.headline); !ok) return Err(ok.error());
  if (notes.features.empty() || notes.features.size() > 4)
    return Err(fmt::format("features must hold 1-{} items, not {}", 4, notes.features.size()));
  for (const auto& f : notes.features) {
    if (auto ok = text_rule("title", 32, f.title); !ok) return Err(ok.error());
    if (auto ok = text_rule("body", 90, f.body); !ok) return Err(ok.error());
  }
  if (notes.also)
    if (auto ok = text_rule("also", 90, *notes.also); !ok) return Err(ok.error());
  for (const auto& [key, lines] : notes.fixes) {
    auto k = parse_xyz(key);
    // The patch number is free: notes for 2.10.0 accept the key "2.10.4" and refuse "2.11.0".
    if (!k || (*k)[0] != (*xyz)[0] || (*k)[1] != (*xyz)[1])
      return Err(fmt::format("fixes key {} is not a {}.{}.Z", quote_text(key), (*xyz)[0], (*xyz)[1]));
    // There is no lower limit, so a key with an empty list passes.
    if (lines.size() > 3)
      return Err(fmt::format("fixes for {} must hold at most {} lines, not {}", key, 3, lines.size()));
    for (const auto& line : lines)
      if (auto ok = text_rule("fix", 90, line); !ok) return Err(ok.error());
  }
  return notes;
}

std::string_view bundled_text() { return kBundled; }

std::optional<ReleaseNotes> bundled() {
  auto checked = check_notes(kBundled);
  // The reason is dropped here; check_notes(bundled_text()) gives it.
  if (!checked) return std::nullopt;
  return std::move(*checked);
}

CurrentNotes current_notes(const std::optional<ReleaseNotes>& notes, const std::optional<std::string>& seen,
                           std::string_view running) {
  CurrentNotes out;
  // A running version that yields no label is shown as it is written.
  out.running_label = update::label_of(running).value_or(std::string(running));
  // `seen` keeps its default of true, so a program without notes does not claim to have unseen
  // ones.
  if (!notes) return out;
  out.notes = notes;
  out.label = update::label_of(notes->version);
  out.seen = at_least(seen, notes->version);
  // No lower limit is given, so fixes of earlier patches are included and later ones left out.
  // With the built-in notes, 2.10.4 gets its three lines and 2.10.3 gets none.
  out.fixes = notes->fixes_between(std::nullopt, running);
  return out;
}

json::Value current_notes_reply(const CurrentNotes& c) {
  json::Value v = json::Value::object();
  // Missing notes and labels are sent as null, so the reply has the same keys in both cases.
  v.set("notes", c.notes ? notes_reply(*c.notes) : json::Value(nullptr));
  v.set("label", c.label ? json::Value(*c.label) : json::Value(nullptr));
  v.set("runningLabel", c.running_label);
  json::Value fixes = json::Value::array();
  for (const auto& f : c.fixes) fixes.push_back(f);
  v.set("fixes", std::move(fixes));
  v.set("seen", c.seen);
  return v;
}

}  // namespace dravo::app::updater
