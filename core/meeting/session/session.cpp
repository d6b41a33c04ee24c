/*
 * Starts a meeting on its own thread and hands its owner the means to steer it and to fetch its
 * report. `start` first obtains a claim or refuses, then builds the command channel, bus and seal
 * latch that the handle shares with the thread, and moves the claim and config into it. Commands
 * flow one way through the channel, and the report comes back through the join in `stop`. A
 * process-wide count and a list of activity guards follow the live sessions.
 */
#include "core/meeting/session/session.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "core/asr/lifecycle.h"
#include "core/base/log.h"
#include "core/base/thread.h"
#include "core/crash_report/activity_guard.h"
#include "core/meeting/session/session_thread.h"

namespace dravo::meeting {
namespace {

// Changed under `g_guards_mu` together with the guards, but atomic so that `live_meeting_sessions`
// can read it without the lock.
std::atomic<uint64_t> g_live_sessions{0};

// One meeting guard of the activity marker per live session, so a crash while a meeting
// records is told as one.
std::mutex g_guards_mu;
// Allocated once and never freed, so the guards are not destroyed by static destruction while a
// session thread may still run at exit.
std::vector<crash_report::activity::ActivityGuard>& meeting_guards() {
  static auto* guards = new std::vector<crash_report::activity::ActivityGuard>();
  return *guards;
}

}  // namespace

namespace detail {

// A positive `delta` adds one session and anything else removes one, whatever its size. The count
// stops at zero instead of wrapping, and since all guards mark the same activity, it does not
// matter whose is popped.
void count_live_session(int delta) {
  std::lock_guard lock(g_guards_mu);
  if (delta > 0) {
    g_live_sessions.fetch_add(1, std::memory_order_acq_rel);
    meeting_guards().emplace_back(crash_report::activity::Activity::Meeting);
  } else {
    uint64_t cur = g_live_sessions.load(std::memory_order_acquire);
    while (cur > 0 && !g_live_sessions.compare_exchange_weak(cur, cur - 1, std::memory_order_acq_rel)) {
    }
    if (!meeting_guards().empty()) meeting_guards().pop_back();
  }
}

}  // namespace detail

uint64_t live_meeting_sessions() { return g_live_sessions.load(std::memory_order_acquire); }

void Handle::send(SessionCommand command) const {
  // A handle without a valid sender ignores the command.
  if (commands_.valid()) (void)commands_.try_send(command);
}

Result<MeetingSession, StartRefusal> MeetingSession::start(MeetingConfig config) {
  if (!config.asr_lifecycle) std::abort();  // a programming error: the engine owner is required
  auto claim = check_start(config.refusal, config.busy, *config.asr_lifecycle);
  if (!claim) return Err(claim.error());

  auto [tx, rx] = rt::unbounded_channel<SessionCommand>();
  Handle handle;
  handle.commands_ = std::move(tx);
  // The id and the opener are copied here because `config` is moved into the startup below.
  handle.meeting_id_ = config.meeting_id;
  handle.bus_ = std::make_shared<SessionBus>();
  handle.opener_ = config.opener;
  handle.seal_ = std::make_shared<SealLatch>();

  // The claim travels with the thread; when the thread cannot start, it is dropped here,
  // which lowers the meeting mark and the engine claim before the fatal report.
  auto startup = std::make_shared<detail::SessionStartup>(
      detail::SessionStartup{std::move(config), std::move(rx), handle.seal_, handle.bus_, std::move(*claim)});
  auto thread =
      spawn_thread("dravo-meeting-session", [startup]() mutable { return detail::run_session(std::move(*startup)); });
  if (!thread) {
    startup.reset();
    log::error("dravo_core::meeting", "the meeting session thread could not be spawned",
               {{"error", thread.error().to_string()}});
    std::abort();
  }
  return MeetingSession(std::move(handle), std::move(*thread));
}

MeetingSession& MeetingSession::operator=(MeetingSession&& o) noexcept {
  if (this != &o) {
    // The meeting being replaced is told to stop, as in the destructor, but is not waited for.
    if (thread_) handle_.stop();
    handle_ = std::move(o.handle_);
    thread_ = std::move(o.thread_);
  }
  return *this;
}

MeetingSession::~MeetingSession() {
  if (thread_) handle_.stop();
}

MeetingReport MeetingSession::stop() {
  handle_.stop();
  // A second call finds no thread and gets an empty report that carries only the meeting id.
  if (!thread_) {
    MeetingReport none;
    none.meeting_id = handle_.meeting_id_;
    return none;
  }
  auto thread = std::move(*thread_);
  // Moving out of an optional leaves it engaged, so it is reset; otherwise the destructor would
  // take the thread as still owned and send another stop.
  thread_.reset();
  auto joined = thread.join();
  if (joined) return std::move(*joined);
  log::error("dravo_core::meeting", "the meeting session thread panicked",
             {{"meeting_id", handle_.meeting_id_}, {"panic", joined.error().message}});
  MeetingReport report;
  report.meeting_id = handle_.meeting_id_;
  report.outcomes.push_back(
      MeetingOutcome{MeetingOutcome::Interrupted{InterruptReason{InterruptReason::Kind::AppCrash}}});
  return report;
}

}  // namespace dravo::meeting
