/*
 * Runs the update work as a chain: start_announcements loops over `tick`, which checks for a
 * version when check_due says so and then runs `announce` on the blocking pool, where
 * should_announce decides whether to speak. The steps share their memory through the state file,
 * so `tick` writes the outcome of a check before `announce` reads it. A notice shown, a failed
 * attempt to show it and a denied permission are all recorded there, and each starts the quiet
 * period.
 */
#include "app/update/announce.h"

#include <atomic>

#include "app/state/notes_seen.h"
#include "core/base/log.h"
#include "core/base/runtime.h"

namespace dravo::app::updater {
namespace {

// 0 stands for an unknown time: once a check is on record check_due then holds back, and a
// recorded quiet period counts as not over.
uint64_t now_of(const UpdaterEnv& env) { return env.now ? env.now() : 0; }

// One permission request at a time in the process.
std::atomic<bool> permission_request_pending{false};

void record_notice(const UpdaterEnv& env, const std::string& notes_version) {
  if (!env.state_file) return;
  const uint64_t at = now_of(env);
  update_state(*env.state_file, [&](UpdaterState& s) {
    s.notified_version = notes_version;
    s.notified_at_unix_secs = at;
  });
}

}  // namespace

bool check_due(const UpdaterState& state, uint64_t now) {
  if (!state.last_check_unix_secs) return true;
  if (now == 0) return false;
  // A clock set back gives 0 instead of a huge unsigned difference. After a check at 1,000,000,
  // the time 1,086,399 is 86,399 s on and not due; one second later it is.
  const uint64_t passed = now > *state.last_check_unix_secs ? now - *state.last_check_unix_secs : 0;
  return passed >= kCheckEverySecs;
}

std::optional<Announcement> should_announce(const UpdaterState& state, std::string_view running, uint64_t now) {
  const auto available = available_update(state, running);
  if (!available || !available->notes) return std::nullopt;
  const std::string& notes_version = available->notes->version;
  // Compares the version of the notes, not of the update, so a newer build that carries the same
  // notes stays quiet.
  if (at_least(state.notified_version, notes_version)) return std::nullopt;
  if (at_least(state.seen_notes_version, notes_version)) return std::nullopt;
  if (state.notified_at_unix_secs) {
    const uint64_t passed = now > *state.notified_at_unix_secs ? now - *state.notified_at_unix_secs : 0;
    // The quiet period holds across versions: newer notes that arrive three days after a notice
    // (259,200 s) wait until 604,800 s have passed.
    if (passed < kQuietSecs) return std::nullopt;
  }
  return Announcement{available->label, notes_version};
}

notice::NoticeRequest update_notice(const Announcement& a, const AnnounceEnv& env) {
  notice::NoticeRequest r{"Dravo " + a.label + " is ready", "Click to see what's new.", std::nullopt,
                          std::string(notice::kUpdateIdentifier)};
  r.action = "See what's new";
  r.thumbnail = env.thumbnail;
  r.thread_id = std::string(notice::kUpdateIdentifier);
  r.on_click = env.on_click;
  return r;
}

void announce(const AnnounceEnv& env) {
  const UpdaterEnv& u = env.updater;
  const UpdaterState state = u.state_file ? load_state(*u.state_file) : UpdaterState{};
  const auto due = should_announce(state, u.running, now_of(u));
  if (!due) return;
  // A capture waits for the next tick.
  if (u.capture_busy && u.capture_busy()) return;
  if (!env.notifier) return;
  notice::NoticePermission permission = notice::NoticePermission::Unreadable;
  // A throw ends this run with nothing recorded, so a later tick tries again, whereas an
  // Unreadable answer goes on to show the notice.
  try {
    permission = env.notifier->permission();
  } catch (...) {
    log::warn(kLogTarget, "the notice permission could not be read",
              {{"err", rt::describe_exception(std::current_exception())}});
    return;
  }
  switch (permission) {
    case notice::NoticePermission::Denied:
      // Settled without a notice: the quiet period starts as if it had been shown.
      record_notice(u, due->notes_version);
      return;
    case notice::NoticePermission::NotDetermined:
      // Asked once at a time; a later tick decides with the answer.
      if (!permission_request_pending.exchange(true)) {
        (void)rt::Runtime::shared().spawn_blocking([notifier = env.notifier] {
          // The closure holds its own share of the notifier, as `announce` returns without waiting
          // for it. Catching here lets the flag be cleared after a failure too; left true, it
          // would stop later ticks from asking.
          try {
            notifier->request_permission();
          } catch (...) {
            log::warn(kLogTarget, "the notice permission request failed",
                      {{"err", rt::describe_exception(std::current_exception())}});
          }
          permission_request_pending.store(false);
        });
      }
      return;
    case notice::NoticePermission::Allowed:
    case notice::NoticePermission::Unreadable: break;
  }
  // Asked a second time because a capture may have begun while the permission was being read.
  if (u.capture_busy && u.capture_busy()) return;
  auto shown = env.notifier->show(update_notice(*due, env));
  if (shown) {
    log::info(kLogTarget, "announced an update", {{"version", due->notes_version}});
    if (env.notice_shown) env.notice_shown(*shown);
  } else if (shown.error().kind == notice::NoticeError::Kind::NoServer ||
             shown.error().kind == notice::NoticeError::Kind::NotAllowed) {
    log::debug(kLogTarget, "no update notice: not allowed or not supported here", {{"err", shown.error().message}});
  } else {
    log::warn(kLogTarget, "the update notice could not be shown", {{"err", shown.error().message}});
  }
  // Reached after a failed attempt as well, so the same error does not come back every hour.
  record_notice(u, due->notes_version);
}

rt::Task<void> tick(AnnounceEnv env) {
  const UpdaterEnv& u = env.updater;
  const UpdaterState state = u.state_file ? load_state(*u.state_file) : UpdaterState{};
  if (check_due(state, now_of(u))) {
    auto checking = update::check(u.client, u.base, u.running);
    const update::CheckAnswer answer = co_await std::move(checking);
    if (answer.outcome.kind == update::CheckOutcome::Kind::Failed)
      log::info(kLogTarget, "background update check failed", {{"error", answer.outcome.error}});
    // Read after the wait, so the outcome carries the time the check ended.
    const uint64_t now = now_of(u);
    if (u.state_file) update_state(*u.state_file, [&](UpdaterState& s) { record_outcome(s, answer.outcome, now); });
    publish(u);
  }
  // `announce` blocks, so it runs on a blocking thread with its own copy of `env`. Waiting for it
  // below keeps one tick from overlapping the next.
  auto handle = rt::Handle::current().spawn_blocking([env] { announce(env); });
  auto wait = handle.wait();
  if (auto joined = co_await std::move(wait); !joined)
    log::warn(kLogTarget, "the update notice task failed", {{"err", joined.error().to_string()}});
}

void start_announcements(AnnounceEnv env) {
  (void)rt::Runtime::shared().handle().spawn([env = std::move(env)]() -> rt::Task<void> {
    auto first = rt::sleep_for(std::chrono::seconds(10));
    co_await std::move(first);
    for (;;) {
      auto once = tick(env);
      co_await std::move(once);
      // Counted from the end of a tick, so a slow check moves the later ones back.
      auto pause = rt::sleep_for(std::chrono::seconds(3600));
      co_await std::move(pause);
    }
  });
}

}  // namespace dravo::app::updater
