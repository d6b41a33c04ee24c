/*
 * Reads the notes that arrive with an update, picks fix lines for a range of versions and writes
 * notes as a reply. The reader is lenient where a newer release may know more than this program:
 * unknown icons, panes and keys do not cost the user the notes. It still refuses notes without the
 * parts the sheet needs. Fix keys are stored unchecked, and fixes_between() skips the ones that
 * are not versions.
 */
#include "app/update/notes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "app/state/notes_seen.h"
#include "core/update/version.h"
#include "notice/notifier.h"

namespace dravo::app::updater {
namespace {

bool known_pane(std::string_view name) {
  // Codes are tried from 0 until one has no name, which marks the end of the pages.
  for (uint8_t code = 0; auto page = notice::page_name(code); ++code)
    if (*page == name) return true;
  return false;
}

bool known_icon(std::string_view name) {
  return std::find(std::begin(kFeatureIcons), std::end(kFeatureIcons), name) != std::end(kFeatureIcons);
}

// A name given as a string, or as an object with that one key and a null value.
std::optional<std::string> name_of(const nlohmann::json* v) {
  if (!v) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  // The object form {"mic": null} reads as "mic"; a second key or a value other than null makes it
  // no name.
  if (v->is_object() && v->size() == 1 && v->begin().value().is_null()) return v->begin().key();
  return std::nullopt;
}

// The pointer leads into `o` and is valid while `o` lives. Null means the key is missing; a key
// holding JSON null gives a real pointer.
const nlohmann::json* member(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// An X.Y.Z key as a semantic version (leading zeros read as numbers).
std::optional<update::Version> xyz_version(std::string_view text) {
  auto parts = parse_xyz(text);
  if (!parts) return std::nullopt;
  update::Version v;
  v.major = (*parts)[0];
  v.minor = (*parts)[1];
  v.patch = (*parts)[2];
  return v;
}

}  // namespace

std::vector<std::string> ReleaseNotes::fixes_between(std::optional<std::string_view> lower,
                                                     std::string_view upper) const {
  std::vector<std::string> out;
  const auto top = update::parse_version(upper);
  if (!top) return out;
  std::optional<update::Version> bottom;
  if (lower) {
    bottom = update::parse_version(*lower);
    // A lower limit that cannot be read gives no lines. Treating it as absent would list fixes the
    // user may already have.
    if (!bottom) return out;
  }
  // Points into `fixes` to avoid copying the lines; the map is not changed while this is in use.
  std::vector<std::pair<update::Version, const std::vector<std::string>*>> kept;
  for (const auto& [key, lines] : fixes) {
    auto v = xyz_version(key);
    if (!v) continue;
    // The lower limit is excluded and the upper included: from 2.10.1 to 2.10.4 the keys 2.10.2,
    // 2.10.3 and 2.10.4 are kept.
    if (bottom && update::compare(*v, *bottom) <= 0) continue;
    if (update::compare(*v, *top) > 0) continue;
    kept.emplace_back(*v, &lines);
  }
  // The map orders its keys as text, which puts "2.10.10" before "2.10.9", so they are sorted
  // again by number.
  std::sort(kept.begin(), kept.end(),
            [](const auto& a, const auto& b) { return update::compare(a.first, b.first) > 0; });
  std::set<std::string> taken;
  for (const auto& [v, lines] : kept)
    for (const auto& line : *lines) {
      // The limit counts lines across keys, so the oldest fixes are the ones cut off.
      if (out.size() == 6) return out;
      // A line repeated under an older key is dropped and keeps its place under the newest.
      if (taken.insert(line).second) out.push_back(line);
    }
  return out;
}

std::optional<ReleaseNotes> parse_manifest_notes(std::string_view text) {
  // With exceptions turned off, bad JSON comes back as a discarded value, which has to be tested
  // before use.
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  const auto* version = member(j, "version");
  const auto* headline = member(j, "headline");
  const auto* features = member(j, "features");
  if (!version || !version->is_string() || !headline || !headline->is_string() || !features || !features->is_array())
    return std::nullopt;
  ReleaseNotes notes;
  notes.version = version->get<std::string>();
  if (!parse_xyz(notes.version)) return std::nullopt;
  notes.headline = headline->get<std::string>();
  if (const auto* also = member(j, "also"); also && !also->is_null()) {
    // Null counts as absent, but another type refuses the notes as a whole.
    if (!also->is_string()) return std::nullopt;
    notes.also = also->get<std::string>();
  }
  for (const auto& f : *features) {
    if (!f.is_object()) return std::nullopt;
    const auto* title = member(f, "title");
    const auto* body = member(f, "body");
    // One feature without a title or body refuses the notes, while an empty feature list is
    // accepted.
    if (!title || !title->is_string() || !body || !body->is_string()) return std::nullopt;
    ReleaseNoteFeature feature;
    feature.title = title->get<std::string>();
    feature.body = body->get<std::string>();
    auto icon = name_of(member(f, "icon"));
    // A missing or malformed icon takes the same fallback as an unknown one.
    feature.icon = icon && known_icon(*icon) ? *icon : "sparkle";
    auto pane = name_of(member(f, "pane"));
    if (pane && known_pane(*pane)) feature.pane = *pane;
    notes.features.push_back(std::move(feature));
  }
  // Fixes of the wrong type are ignored, since the notes are usable without them.
  if (const auto* fixes = member(j, "fixes"); fixes && fixes->is_object()) {
    for (const auto& [key, lines] : fixes->items()) {
      if (!lines.is_array()) continue;
      std::vector<std::string> kept;
      bool all_text = true;
      for (const auto& line : lines) {
        if (!line.is_string()) {
          // One line that is not text drops the whole entry, so a version is not shown with part
          // of its fixes.
          all_text = false;
          break;
        }
        kept.push_back(line.get<std::string>());
      }
      if (all_text) notes.fixes[key] = std::move(kept);
    }
  }
  return notes;
}

json::Value notes_reply(const ReleaseNotes& notes) {
  json::Value out = json::Value::object();
  out.set("version", notes.version);
  out.set("headline", notes.headline);
  json::Value features = json::Value::array();
  for (const auto& f : notes.features) {
    json::Value v = json::Value::object();
    v.set("icon", f.icon);
    v.set("title", f.title);
    v.set("body", f.body);
    // A feature without a page sends null, so the key is present in both cases.
    v.set("pane", f.pane ? json::Value(*f.pane) : json::Value(nullptr));
    features.push_back(std::move(v));
  }
  out.set("features", std::move(features));
  out.set("also", notes.also ? json::Value(*notes.also) : json::Value(nullptr));
  return out;
}

}  // namespace dravo::app::updater
