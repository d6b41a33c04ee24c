// Release notes as they come with an update: the lenient reader of the manifest's notes
// text and the fix lines that apply between two versions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"

namespace dravo::app::updater {

inline constexpr std::string_view kFeatureIcons[] = {"server", "notes", "check", "mic",      "bolt",  "sparkle",
                                                     "shield", "bell",  "home",  "calendar", "record"};

struct ReleaseNoteFeature {
  std::string icon;  // one of kFeatureIcons
  std::string title;
  std::string body;
  std::optional<std::string> pane;  // a main-window page name
  bool operator==(const ReleaseNoteFeature&) const = default;
};

struct ReleaseNotes {
  std::string version;  // X.Y.Z
  std::string headline;
  std::vector<ReleaseNoteFeature> features;
  std::optional<std::string> also;
  std::map<std::string, std::vector<std::string>> fixes;
  bool operator==(const ReleaseNotes&) const = default;

  // At most 6 distinct fix lines of the keys above `lower` (when given) up to `upper`,
  // newest key first.
  std::vector<std::string> fixes_between(std::optional<std::string_view> lower, std::string_view upper) const;
};

// The notes text of an update, read leniently: unknown keys ignored, an unknown icon is
// "sparkle", an unknown pane none, fixes entries that are not string arrays dropped.
// None when it is no JSON object with a X.Y.Z "version", a "headline" and "features"
// of titled bodies.
std::optional<ReleaseNotes> parse_manifest_notes(std::string_view text);

// The reply form: "version", "headline", "features" ("icon", "title", "body", "pane"),
// "also"; no fixes.
json::Value notes_reply(const ReleaseNotes& notes);

}  // namespace dravo::app::updater
