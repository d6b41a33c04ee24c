// The release notes this program carries for its own minor version, their strict check,
// and what the What's new sheet is given (`get_release_notes`).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/update/notes.h"
#include "core/base/result.h"

namespace dravo::app::updater {

// The strict form: exactly the known keys, every rule of the sheet (headline 1-48
// characters, 1-4 features, titles 1-32, bodies, "also" and fix lines 1-90, fixes keys
// of the notes' own minor version with at most 3 lines each); the first failure's text.
Result<ReleaseNotes, std::string> check_notes(std::string_view text);

// The built-in notes, none when they fail the check (read anew on every call).
std::optional<ReleaseNotes> bundled();
std::string_view bundled_text();

struct CurrentNotes {
  std::string running_label;
  std::vector<std::string> fixes;
  std::optional<ReleaseNotes> notes;
  std::optional<std::string> label;
  bool seen = true;
};
CurrentNotes current_notes(const std::optional<ReleaseNotes>& notes, const std::optional<std::string>& seen,
                           std::string_view running);
// The `get_release_notes` reply: "notes", "label", "runningLabel", "fixes", "seen".
json::Value current_notes_reply(const CurrentNotes& current);

}  // namespace dravo::app::updater
