// The self-update flow of the application: the outcome of a check recorded in
// "updater-state.json", the update status the interface and the tray show, the check
// on demand and the install of a waiting update (download with progress, signature,
// staged program, swap, restart).
//
// Everything it needs of the application comes through `UpdaterEnv`, so tests run it
// against a loopback release server, a scratch installation and fake hooks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/updater_state.h"
#include "app/update/notes.h"
#include "core/base/json.h"
#include "core/base/runtime_task.h"
#include "core/update/check.h"
#include "core/update/download.h"
#include "core/update/install.h"

namespace dravo::app::updater {

inline constexpr std::string_view kMeetingWaits = "Dravo can install after this meeting.";
inline constexpr std::string_view kCaptureRefusal = "Finish the meeting or dictation first.";
inline constexpr std::string_view kInstallRunning = "An update is already being installed.";
inline constexpr std::string_view kNothingToInstall = "no update is available to install";

struct UpdaterEnv {
  std::optional<std::filesystem::path> state_file;  // none: the data folder is unknown
  std::string running;                              // the running version
  std::string base;                                 // the update host's base address; empty: none
  std::string release_page;                         // the download page
  std::string public_key;                           // the minisign key releases are signed with
  std::filesystem::path install_dir;                // the folder of the running program
  std::shared_ptr<const http::Client> client;
  std::function<bool()> meeting_busy;  // a meeting records or starts
  std::function<bool()> capture_busy;  // any capture or dictation runs
  std::function<void(std::string_view event, std::string payload)> emit;
  std::function<void(std::optional<std::string> label)> set_tray_label;
  std::function<void()> withdraw_update_notice;
  // Starts the installed program in place of this process; returns only on failure.
  std::function<std::string(const std::filesystem::path& program)> restart;
  std::function<uint64_t()> now;     // Unix seconds
  update::FileSystem* fs = nullptr;  // null: the real one
  update::DownloadLimits download_limits{};
};

struct AvailableUpdate {
  std::string version;
  std::string label;
  std::vector<std::string> fixes;
  std::optional<ReleaseNotes> notes;
};

void record_outcome(UpdaterState& state, const update::CheckOutcome& outcome, uint64_t now);
std::optional<AvailableUpdate> available_update(const UpdaterState& state, std::string_view running);
// The version when its notes read and are newer than `running`; none otherwise.
std::optional<std::string> reopen_for(std::string_view version, const std::optional<std::string>& notes,
                                      std::string_view running);

// The updater status object, keys in the interface's order. `checks` is false in a build
// without an update address: no check ever runs there.
json::Value status_value(const UpdaterState& state, std::string_view running, bool supports_install,
                         std::string_view release_page, std::optional<std::string_view> waits, bool checks = true);
json::Value current_status(const UpdaterEnv& env);
// The tray's update label and "updater-status-changed" with the current status.
void publish(const UpdaterEnv& env);

// The outcome recorded and published; the reply of `check_for_updates`. Without an update
// address nothing is asked and nothing recorded: the reply says it failed, the state stays.
rt::Task<json::Value> check_now(UpdaterEnv env);

// Installs the waiting update; answers the error text for the interface (on success the
// process has been replaced and this never returns).
rt::Task<std::string> install_update(UpdaterEnv env);

}  // namespace dravo::app::updater
