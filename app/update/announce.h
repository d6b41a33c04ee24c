// Update announcements: a background task that checks for updates once a day and, each
// hour, tells the user about a waiting update with release notes newer than the running
// version, once per notes version, not when those notes were seen, at most once a week
// and never while a capture runs. What it decides is kept in "updater-state.json".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/update/updater.h"
#include "core/base/runtime_task.h"
#include "notice/notifier.h"

namespace dravo::app::updater {

inline constexpr uint64_t kCheckEverySecs = 86'400;
inline constexpr uint64_t kQuietSecs = 604'800;

struct Announcement {
  std::string label;          // the waiting version's label
  std::string notes_version;  // the version its notes describe
  bool operator==(const Announcement&) const = default;
};

std::optional<Announcement> should_announce(const UpdaterState& state, std::string_view running, uint64_t now);
// The background check is due: never checked, or a day since (a clock before 1970
// never makes it due once a check is on record).
bool check_due(const UpdaterState& state, uint64_t now);

struct AnnounceEnv {
  UpdaterEnv updater;
  std::shared_ptr<notice::Notifier> notifier;
  std::function<void()> on_click;                 // a click on the notice (posts What's new)
  std::function<void(uint32_t id)> notice_shown;  // records the id for its withdrawal
  std::optional<std::filesystem::path> thumbnail;
};

// The notice of an announcement, as the notice sender takes it.
notice::NoticeRequest update_notice(const Announcement& a, const AnnounceEnv& env);

// One decision (blocks on the notice sender): by the notice permission, shows the notice
// and records it (allowed, or unreadable: the showing says), records it unshown
// (denied), or starts the one permission request and leaves it for a later tick (not
// determined).
void announce(const AnnounceEnv& env);
// One tick: the check when due (recorded and published), then `announce` on the
// blocking pool.
rt::Task<void> tick(AnnounceEnv env);
// Starts the endless task: 10 s after start, then every hour.
void start_announcements(AnnounceEnv env);

}  // namespace dravo::app::updater
