/*
 * Ends the application without dropping a live meeting unannounced. quit_with_confirm either
 * requests the exit directly or leaves a callback with the dialog; a yes starts a thread that
 * stops the meeting, waits for its seal, polls the capture count and then requests the exit. The
 * callbacks hold their own copy of QuitEnv, so the caller's may go away, but the clock is a plain
 * pointer and must outlive the waits.
 */
#include "app/lifecycle/quit.h"

#include "core/base/log.h"
#include "core/base/thread.h"
#include "core/capture/capture.h"

namespace dravo::app::lifecycle {

namespace {

constexpr std::string_view kTarget = "dravo_app::window";

Status<std::string> start_detached(std::string name, std::function<void()> body) {
  auto started = spawn_thread(std::move(name), std::move(body));
  if (!started) return Err(started.error().to_string());
  return {};
}

std::optional<std::string> live_meeting(const commands::ManagedStates& states) {
  auto meeting = states.get<MeetingControl>();
  return meeting ? meeting->live_meeting() : std::nullopt;
}

void stop_and_exit(const QuitEnv& env) {
  stop_meeting_and_wait(*env.states);
  // The deadline is taken after the seal wait, so the budgets add up: at worst 4 s and then 15 s.
  // Once it passes, the exit is requested even if captures still run.
  const auto deadline = env.clock->now() + kQuitCaptureWait;
  while (env.meeting_captures() != 0) {
    if (env.clock->now() >= deadline) break;
    env.clock->sleep_for(kQuitCapturePoll);
  }
  env.request_exit(0);
}

}  // namespace

QuitEnv with_defaults(QuitEnv env) {
  if (!env.meeting_captures) env.meeting_captures = [] { return capture::MEETING_ACTIVE.load(); };
  if (!env.start_thread) env.start_thread = start_detached;
  if (!env.clock) env.clock = &Clock::system();
  return env;
}

void quit_with_confirm(const QuitEnv& env) {
  if (!live_meeting(*env.states)) {
    env.request_exit(0);
    return;
  }
  // A Recorder that cannot be shown is only logged; otherwise a broken window would make quitting
  // impossible.
  if (auto shown = env.show_window(shell::NavTarget::MeetingsRecorder); !shown)
    log::warn(kTarget, "could not show the Recorder before asking to quit", {{"err", shown.error()}});
  env.dialog->ask([env](bool stop_and_quit) {
    if (!stop_and_quit) return;  // the meeting keeps recording
    if (auto started = env.start_thread("quit-stop-meeting", [env] { stop_and_exit(env); }); !started)
      log::warn(kTarget, "could not stop the meeting to quit", {{"err", started.error()}});
  });
}

void stop_meeting_and_wait(const commands::ManagedStates& states) {
  auto meeting = states.get<MeetingControl>();
  if (!meeting) return;
  const std::optional<std::string> id = meeting->stop_meeting_for(StopReason::Stopped);
  // Without an id no meeting was stopped, so there is no seal to wait for.
  if (!id) return;
  const bool sealed = meeting->wait_sealed(*id, kQuitSealWait);
  log::info(kTarget, "the meeting was stopped to quit", {{"meeting_id", *id}, {"sealed", sealed}});
}

Status<std::string> exit_after_removal(const QuitEnv& env) {
  return env.start_thread("dravo-exit", [env] {
    env.clock->sleep_for(kExitAfterRemoval);
    env.request_exit(0);
  });
}

}  // namespace dravo::app::lifecycle
