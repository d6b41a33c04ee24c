// The updater's record between runs, "updater-state.json" in the data folder: when it
// last checked and with what result, the newer version waiting, the notice last
// raised, the What's-new reopen mark and the newest release notes the user has seen.
//
// `load_state` and `save_state` are the file layer. Every change goes through
// `update_state`, which holds the process-wide updater lock for one load, compare and
// save, so read-modify-writes never interleave; plain reads take no lock (the rename
// makes a reader see either the whole old file or the whole new one). Safe from any
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/atomic_file.h"
#include "core/base/result.h"

namespace dravo::app {
class AppState;
}

namespace dravo::app::updater {

inline constexpr std::string_view kStateFile = "updater-state.json";
inline constexpr std::string_view kLogTarget = "dravo_app::updater";

struct UpdaterState {
  std::optional<uint64_t> last_check_unix_secs;
  std::optional<std::string> last_check_error;
  std::optional<std::string> available_version;
  std::optional<std::string> available_notes;
  std::optional<std::string> notified_version;
  std::optional<uint64_t> notified_at_unix_secs;
  std::optional<std::string> reopen_whats_new;
  std::optional<std::string> seen_notes_version;
  bool operator==(const UpdaterState&) const = default;
};

// The record of `text`: an object (unknown keys ignored) or an array of the eight
// fields in order; anything else, a repeated key, a value of the wrong type or trailing
// text gives the empty state.
UpdaterState parse_state(std::string_view text);
// One compact object, the eight keys in order, absent fields as null.
std::string state_json(const UpdaterState& state);

// The empty state when the file is missing, unreadable or not a valid state; never
// fails, never logs.
UpdaterState load_state(const std::filesystem::path& file);
// Creates the folder and its missing ancestors, then replaces the file whole; on
// failure the old file stays.
Status<FileError> save_state(const std::filesystem::path& file, const UpdaterState& state);

// "updater-state.json" in `data_dir`.
std::filesystem::path state_file(const std::filesystem::path& data_dir);
// The file in the settings state's data folder, or (without one) in the folder the
// environment names; none when no data folder can be resolved.
std::optional<std::filesystem::path> state_file_of(const AppState* state);

// The one read-modify-write: under the updater lock, load, apply `change` to a copy and
// save the copy only when it differs. A save failure is logged ("failed to save
// updater-state.json", field `err`) and the file keeps its contents. Returns whether
// a changed record was saved.
bool update_state(const std::filesystem::path& file, const std::function<void(UpdaterState&)>& change);

// At start-up: true when What's new is to reopen for `running_version`; a mark naming
// another version is cleared (through `update_state`).
bool settle_reopen_at_start(const std::filesystem::path& file, std::string_view running_version);

// `take_whats_new_reopen`: true exactly once when the reopen mark names
// `running_version` (the mark is then cleared); false otherwise, the mark left as is.
bool take_whats_new_reopen(const std::filesystem::path& file, std::string_view running_version);

}  // namespace dravo::app::updater
